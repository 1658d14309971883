// The share calls: enumeration, information, changes, additions and removals on a server.
#include "netapipriv.h"

using namespace netapi;

namespace {

const Level kShare[] = {
    {0, "B13", sizeof(share_info_0)},
    {1, "B13BWz", sizeof(share_info_1)},
    {2, "B13BWzWWWzB9B", sizeof(share_info_2)},
};

} // namespace

extern "C" {

unsigned NetShareEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                      uint16_t *read, uint16_t *total) {
    if (read)
        *read = 0;
    if (total)
        *total = 0;
    const Level *l = find_level(kShare, level);
    if (!l)
        return kBadLevel;
    return NetRemoteApi(0, "WrLeh", l->desc, nullptr, l->size, 0, server, level, buf, buflen, read,
                        total);
}

unsigned NetShareGetInfo(const char *server, const char *share, unsigned level, char *buf,
                         unsigned buflen, uint16_t *needed) {
    const Level *l = find_level(kShare, level);
    if (!l)
        return kBadLevel;
    uint16_t need = 0;
    unsigned rc = NetRemoteApi(1, "zWrLh", l->desc, nullptr, l->size, 0, server, share, level, buf,
                               buflen, &need);
    rc = info_result(rc, *l, buflen, &need);
    if (needed)
        *needed = need;
    return rc;
}

unsigned NetShareSetInfo(const char *server, const char *share, unsigned level, const char *buf,
                         unsigned buflen, int parmnum) {
    if (level != 1 && level != 2)
        return kBadLevel;
    if (buflen == 0)
        return kBufTooSmall;
    const Level *l = find_level(kShare, level);
    if (parmnum < 0)
        return kBadParameter;
    if (parmnum == 0) {
        if (buflen < l->size)
            return kBufTooSmall;
    } else if (level == 1 ? parmnum != 4
                          : parmnum != 4 && parmnum != 5 && parmnum != 6 && parmnum != 9)
        return kBadParameter;
    return NetRemoteApi(2, "zWsTP", l->desc, nullptr, l->size, 0, server, share, level, buf, buflen,
                        (unsigned)parmnum);
}

unsigned NetShareAdd(const char *server, unsigned level, const char *buf, unsigned buflen) {
    if (level != 2)
        return kBadLevel;
    const Level *l = find_level(kShare, level);
    return NetRemoteApi(3, "WsT", l->desc, nullptr, l->size, 0, server, level, buf, buflen);
}

unsigned NetShareDel(const char *server, const char *share, unsigned reserved) {
    return NetRemoteApi(4, "zW", nullptr, nullptr, 0, 0, server, share, reserved);
}

unsigned NetShareCheck(const char *server, const char *device, uint16_t *type) {
    return NetRemoteApi(5, "zh", nullptr, nullptr, 0, 0, server, device, type);
}

} // extern "C"
