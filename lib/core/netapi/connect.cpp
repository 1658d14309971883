// The connection calls: the connections to a server's shares.
#include "netapipriv.h"

using namespace netapi;

extern "C" {

unsigned NetConnectionEnum(const char *server, const char *qualifier, unsigned level, char *buf,
                           unsigned buflen, uint16_t *read, uint16_t *total) {
    static const Level kConn[] = {
        {0, "W", sizeof(connection_info_0)},
        {1, "WWWWDzz", sizeof(connection_info_1)},
    };
    if (read)
        *read = 0;
    if (total)
        *total = 0;
    const Level *l = find_level(kConn, level);
    if (!l)
        return kBadLevel;
    return NetRemoteApi(9, "zWrLeh", l->desc, nullptr, l->size, 0, server, qualifier, level, buf,
                        buflen, read, total);
}

} // extern "C"
