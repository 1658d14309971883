// The print destination calls: enumeration, information, control, additions, changes and
// removal of a server's printers.
#include "spoolpriv.h"

using namespace netapi;

namespace {

const Level kDest[] = {
    {0, "B9", sizeof(prd_info_0)},
    {1, "B9B21WWzW", sizeof(prd_info_1)},
    {2, "z", sizeof(prd_info_2)},
    {3, "zzzWWzzzWW", sizeof(prd_info_3)},
};

// The in-memory record size passed to the engine: 0 (records as laid out) for levels 0 and 2.
unsigned dsize(const Level &l) {
    return l.level == 1 || l.level == 3 ? l.size : 0;
}

} // namespace

extern "C" {

unsigned DosPrintDestEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                          uint16_t *read, uint16_t *total) {
    if (read)
        *read = 0;
    if (total)
        *total = 0;
    const Level *l = find_level(kDest, level);
    if (!l)
        return kBadLevel;
    unsigned rc = NetRemoteApi(84, "WrLeh", l->desc, nullptr, dsize(*l), 0, server, level, buf,
                               buflen, read, total);
    if (rc == kBufTooSmall) {
        if (read)
            *read = 0;
        rc = kMoreData;
    }
    return rc;
}

unsigned DosPrintDestGetInfo(const char *server, const char *name, unsigned level, char *buf,
                             unsigned buflen, uint16_t *needed) {
    if (needed)
        *needed = 0;
    const Level *l = find_level(kDest, level);
    if (!l)
        return kBadLevel;
    uint16_t need = 0;
    unsigned rc = NetRemoteApi(85, "zWrLh", l->desc, nullptr, dsize(*l), 0, server, name, level,
                               buf, buflen, &need);
    rc = info_result(rc, *l, buflen, &need);
    if (needed)
        *needed = need;
    return rc;
}

unsigned DosPrintDestControl(const char *server, const char *name, unsigned control) {
    return NetRemoteApi(86, "zW", nullptr, nullptr, 0, 0, server, name, control);
}

unsigned DosPrintDestAdd(const char *server, unsigned level, char *buf, unsigned buflen) {
    if (level != 3)
        return kBadLevel;
    if (!buf || buflen < sizeof(prd_info_3))
        return kBufTooSmall;
    return NetRemoteApi(143, "WsT", kDest[3].desc, nullptr, sizeof(prd_info_3), 0, server, level,
                        buf, buflen);
}

unsigned DosPrintDestSetInfo(const char *server, const char *name, unsigned level, char *buf,
                             unsigned buflen, unsigned parmnum) {
    if (level != 3)
        return kBadLevel;
    if (parmnum != 0 && parmnum != PRD_LOGADDR_PARMNUM && parmnum != PRD_COMMENT_PARMNUM &&
        parmnum != PRD_DRIVERS_PARMNUM)
        return kBadParameter;
    if (parmnum == 0 && (!buf || buflen < sizeof(prd_info_3)))
        return kBufTooSmall;
    return NetRemoteApi(144, "zWsTP", kDest[3].desc, nullptr, parmnum ? 0 : sizeof(prd_info_3), 0,
                        server, name, level, buf, buflen, parmnum);
}

unsigned DosPrintDestDel(const char *server, const char *name) {
    return NetRemoteApi(145, "z", nullptr, nullptr, 0, 0, server, name);
}

} // extern "C"
