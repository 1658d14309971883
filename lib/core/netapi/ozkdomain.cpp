// The domain calls: the domain controller's name and the logons of a server.
#include "netapipriv.h"

using namespace netapi;

extern "C" {

unsigned NetGetDCName(const char *server, const char *domain, char *buf, unsigned buflen) {
    return NetRemoteApi(119, "zrL", "B18", nullptr, 1, 0, server, domain, buf, buflen);
}

unsigned NetLogonEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                      uint16_t *read, uint16_t *total) {
    static const Level kLogon[] = {
        {0, "B21B", sizeof(logon_info_0)},
        {2, "B21BzzzD", sizeof(logon_info_2)},
    };
    if (read)
        *read = 0;
    if (total)
        *total = 0;
    const Level *l = find_level(kLogon, level);
    if (!l)
        return kBadLevel;
    return NetRemoteApi(134, "WrLeh", l->desc, nullptr, l->size, 0, server, level, buf, buflen,
                        read, total);
}

} // extern "C"
