// The group calls: groups of a server and their members.
#include "core/lmaccess.h"

#include "netapipriv.h"

#include <string.h>

#include <vector>

using namespace netapi;

namespace {

constexpr unsigned kBadGroupName = 2220;
constexpr unsigned kNoMemory = 2119;

const Level kGroup[] = {
    {0, "B21", sizeof(group_info_0)},
    {1, "B21Bz", sizeof(group_info_1)},
};

bool name_too_long(const char *group) {
    return group && strnlen(group, 21) > 20;
}

} // namespace

extern "C" {

unsigned NetGroupEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                      uint16_t *read, uint16_t *total) {
    if (read)
        *read = 0;
    if (total)
        *total = 0;
    const Level *l = find_level(kGroup, level);
    if (!l)
        return kBadLevel;
    return NetRemoteApi(47, "WrLeh", l->desc, nullptr, l->size, 0, server, level, buf, buflen, read,
                        total);
}

unsigned NetGroupAdd(const char *server, unsigned level, const char *buf, unsigned buflen) {
    const Level *l = find_level(kGroup, level);
    if (!l)
        return kBadLevel;
    return NetRemoteApi(48, "WsT", l->desc, nullptr, l->size, 0, server, level, buf, buflen);
}

unsigned NetGroupDel(const char *server, const char *group) {
    return NetRemoteApi(49, "z", nullptr, nullptr, 0, 0, server, group);
}

unsigned NetGroupAddUser(const char *server, const char *group, const char *user) {
    return NetRemoteApi(50, "zz", nullptr, nullptr, 0, 0, server, group, user);
}

unsigned NetGroupDelUser(const char *server, const char *group, const char *user) {
    return NetRemoteApi(51, "zz", nullptr, nullptr, 0, 0, server, group, user);
}

unsigned NetGroupGetUsers(const char *server, const char *group, unsigned level, char *buf,
                          unsigned buflen, uint16_t *read, uint16_t *total) {
    if (read)
        *read = 0;
    if (total)
        *total = 0;
    if (level != 0)
        return kBadLevel;
    return NetRemoteApi(52, "zWrLeh", "B21", nullptr, sizeof(group_info_0), 0, server, group, level,
                        buf, buflen, read, total);
}

unsigned NetGroupGetInfo(const char *server, const char *group, unsigned level, char *buf,
                         unsigned buflen, uint16_t *needed) {
    if (needed)
        *needed = 0;
    if (name_too_long(group))
        return kBadGroupName;
    const Level *l = find_level(kGroup, level);
    if (!l)
        return kBadLevel;
    uint16_t need = 0;
    unsigned rc = NetRemoteApi(106, "zWrLh", l->desc, nullptr, l->size, 0, server, group, level,
                               buf, buflen, &need);
    rc = info_result(rc, *l, buflen, &need);
    if (needed)
        *needed = need;
    return rc;
}

unsigned NetGroupSetInfo(const char *server, const char *group, unsigned level, const char *buf,
                         unsigned buflen, int parmnum) {
    if (level != 1)
        return kBadLevel;
    if (buflen == 0)
        return kBufTooSmall;
    if (name_too_long(group))
        return kBadGroupName;
    if (parmnum < 0)
        return kBadParameter;
    // One field: the comment, the second field behind the name and its pad taken as one.
    const char *desc = parmnum ? "B22z" : "B21Bz";
    if (parmnum == 0 && buflen < sizeof(group_info_1))
        return kBufTooSmall;
    return NetRemoteApi(107, "zWsTP", desc, nullptr, sizeof(group_info_1), 0, server, group, level,
                        buf, buflen, (unsigned)parmnum);
}

unsigned NetGroupSetUsers(const char *server, const char *group, unsigned level,
                          const char *entries, unsigned buflen, unsigned count) {
    if (level != 0)
        return kBadLevel;
    std::vector<char> b;
    try {
        b.assign(sizeof(group_users_info_0) + buflen, 0);
    } catch (...) {
        return kNoMemory;
    }
    auto *h = (group_users_info_0 *)b.data();
    strncpy(h->grui0_name, group ? group : "", sizeof h->grui0_name - 1);
    h->grui0_count = (uint16_t)count;
    if (buflen && entries)
        memcpy(b.data() + sizeof(group_users_info_0), entries, buflen);
    unsigned rc =
        NetRemoteApi(108, "zWsTW", "B21BN", "B21", sizeof(group_users_info_0), sizeof(group_info_0),
                     server, group, level, b.data(), (unsigned)b.size(), count);
    return rc;
}

} // extern "C"
