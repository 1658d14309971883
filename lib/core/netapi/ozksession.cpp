// The session calls: the clients connected to a server.
#include "netapipriv.h"

#include <string.h>

using namespace netapi;

namespace {

const Level kSession[] = {
    {0, "z", sizeof(session_info_0)},
    {1, "zzWWWDDD", sizeof(session_info_1)},
    {2, "zzWWWDDDz", sizeof(session_info_2)},
    {10, "zzDD", sizeof(session_info_10)},
};

} // namespace

extern "C" {

unsigned NetSessionEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                        uint16_t *read, uint16_t *total) {
    if (read)
        *read = 0;
    if (total)
        *total = 0;
    const Level *l = find_level(kSession, level);
    if (!l)
        return kBadLevel;
    return NetRemoteApi(6, "WrLeh", l->desc, nullptr, l->size, 0, server, level, buf, buflen, read,
                        total);
}

unsigned NetSessionGetInfo(const char *server, const char *client, unsigned level, char *buf,
                           unsigned buflen, uint16_t *needed) {
    if (needed)
        *needed = 0;
    const Level *l = find_level(kSession, level);
    if (!l)
        return kBadLevel;
    uint16_t need = 0;
    unsigned rc = NetRemoteApi(7, "zWrLh", l->desc, nullptr, l->size, 0, server, client, level, buf,
                               buflen, &need);
    rc = info_result(rc, *l, buflen, &need);
    if (needed)
        *needed = need;
    return rc;
}

unsigned NetSessionDel(const char *server, const char *client, unsigned reserved) {
    if (reserved || !client || client[0] != '\\' || client[1] != '\\' ||
        strnlen(client + 2, 16) > 15)
        return kBadParameter;
    return NetRemoteApi(8, "zW", nullptr, nullptr, 0, 0, server, client, reserved);
}

} // extern "C"
