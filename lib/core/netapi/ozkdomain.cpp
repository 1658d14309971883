// The domain calls: the domain controller's name, the logons of a server, profiles and the
// server's networks.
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

unsigned NetProfileSave(const char *server, const char *name, uint32_t value, unsigned flags) {
    return NetRemoteApi(87, "zDW", nullptr, nullptr, 0, 0, server, name, value, flags);
}

unsigned NetProfileLoad(const char *server, const char *name, uint32_t value, char *buf,
                        unsigned buflen, uint32_t reserved) {
    if (buflen < sizeof(profile_load_info))
        return kBufTooSmall;
    if (reserved)
        return kBadParameter;
    return NetRemoteApi(88, "zDrLD", "WDzD", nullptr, sizeof(profile_load_info), 0, server, name,
                        value, buf, buflen, (uint32_t)0);
}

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
