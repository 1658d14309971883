// The NetBIOS calls: the networks of a server.
#include "netapipriv.h"

using namespace netapi;

extern "C" {

unsigned NetBiosEnum(const char *server, unsigned level, char *buf, unsigned buflen, uint16_t *read,
                     uint16_t *total) {
    static const Level kNet[] = {
        {0, "B17", sizeof(netbios_info_0)},
        {1, "B17B9BBWWDWWW", sizeof(netbios_info_1)},
    };
    if (read)
        *read = 0;
    if (total)
        *total = 0;
    const Level *l = find_level(kNet, level);
    if (!l)
        return kBadLevel;
    return NetRemoteApi(92, "WrLeh", l->desc, nullptr, l->size, 0, server, level, buf,
                        buflen & 0xFFFF, read, total);
}

unsigned NetBiosGetInfo(const char *server, const char *net, unsigned level, char *buf,
                        unsigned buflen, uint16_t *needed) {
    static const Level kNet[] = {
        {0, "B17", sizeof(netbios_info_0)},
        {1, "B17B9BBWWDWWW", sizeof(netbios_info_1)},
    };
    const Level *l = find_level(kNet, level);
    if (!l)
        return kBadLevel;
    return NetRemoteApi(93, "zWrLh", l->desc, nullptr, l->size, 0, server, net, level, buf, buflen,
                        needed);
}

} // extern "C"
