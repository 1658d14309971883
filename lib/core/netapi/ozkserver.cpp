// The server calls: information on a server and the lists of servers it knows.
#include "netapipriv.h"

using namespace netapi;

namespace {

const Level kServer[] = {
    {0, "B16", sizeof(server_info_0)},
    {1, "B16BBDz", sizeof(server_info_1)},
    {2, "B16BBDzDDDWWzWWWWWWWB21BzWWWWWWWWWWWWWWWWWWWWWWz", sizeof(server_info_2)},
    {3, "B16BBDzDDDWWzWWWWWWWB21BzWWWWWWWWWWWWWWWWWWWWWWzDWz", sizeof(server_info_3)},
};

// The enumerations turn the server's 2123 into 234 with nothing read.
unsigned enum_result(unsigned rc, uint16_t *read) {
    if (rc == kBufTooSmall) {
        if (read)
            *read = 0;
        return kMoreData;
    }
    return rc;
}

} // namespace

extern "C" {

unsigned NetServerGetInfo(const char *server, unsigned level, char *buf, unsigned buflen,
                          uint16_t *needed) {
    const Level *l = find_level(kServer, level);
    if (!l)
        return kBadLevel;
    uint16_t need = 0;
    unsigned rc =
        NetRemoteApi(13, "WrLh", l->desc, nullptr, l->size, 0, server, level, buf, buflen, &need);
    rc = info_result(rc, *l, buflen, &need);
    if (needed)
        *needed = need;
    return rc;
}

unsigned NetServerSetInfo(const char *server, unsigned level, const char *buf, unsigned buflen,
                          int parmnum) {
    const Level *l = find_level(kServer, level);
    if (!l || level == 0)
        return kBadLevel;
    if (parmnum == 0 && buflen < l->size)
        return kBufTooSmall;
    return NetRemoteApi(14, "WsTP", l->desc, nullptr, l->size, 0, server, level, buf, buflen,
                        (unsigned)parmnum);
}

unsigned NetServerDiskEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                           uint16_t *read, uint16_t *total) {
    if (read)
        *read = 0;
    if (total)
        *total = 0;
    if (level != 0)
        return kBadLevel;
    return enum_result(
        NetRemoteApi(15, "WrLeh", "B3", nullptr, 1, 0, server, level, buf, buflen, read, total),
        read);
}

unsigned NetServerAdminCommand(const char *server, const char *command, uint16_t *result, char *buf,
                               unsigned buflen, uint16_t *returned, uint16_t *available) {
    return NetRemoteApi(16, "zhrLeh", "B", nullptr, 1, 0, server, command, result, buf, buflen,
                        returned, available);
}

unsigned NetServerEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                       uint16_t *read, uint16_t *total) {
    if (read)
        *read = 0;
    if (total)
        *total = 0;
    const Level *l = find_level(kServer, level);
    if (!l)
        return kBadLevel;
    return enum_result(NetRemoteApi(94, "WrLeh", l->desc, nullptr, l->size, 0, server, level, buf,
                                    buflen, read, total),
                       read);
}

unsigned NetServerEnum2(const char *server, unsigned level, char *buf, unsigned buflen,
                        uint16_t *read, uint16_t *total, uint32_t type, const char *domain) {
    if (read)
        *read = 0;
    if (total)
        *total = 0;
    const Level *l = find_level(kServer, level);
    if (!l)
        return kBadLevel;
    return enum_result(NetRemoteApi(104, "WrLehDz", l->desc, nullptr, l->size, 0, server, level,
                                    buf, buflen, read, total, type, domain),
                       read);
}

} // extern "C"
