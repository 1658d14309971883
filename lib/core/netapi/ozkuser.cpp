// The user calls: accounts, their groups, the account policy and logon validation on a server.
#include "core/lmaccess.h"

#include "netapipriv.h"

#include <ctype.h>
#include <string.h>
#include <unistd.h>

#include <vector>

using namespace netapi;

namespace {

constexpr unsigned kInvalidApi = 2142;
constexpr unsigned kBadUsername = 2202;
constexpr unsigned kBadUserInGroup = 2221;
constexpr unsigned kPasswordTooLong = 86;
constexpr unsigned kAccessDenied = 5;
constexpr unsigned kMaxPassword = 14;
constexpr unsigned kMaxUser = 20;

const Level kUser[] = {
    {0, "B21", sizeof(user_info_0)},
    {1, "B21BB16DWzzWz", sizeof(user_info_1)},
    {2, "B21BB16DWzzWzDzzzzDDDDWb21WWzWW", sizeof(user_info_2)},
    {10, "B21Bzzz", sizeof(user_info_10)},
    {11, "B21BzzzWDDzzDDWWzWzDWb21W", sizeof(user_info_11)},
};
const Level kModals[] = {
    {0, "WDDDWW", sizeof(user_modals_info_0)},
    {1, "Wz", sizeof(user_modals_info_1)},
    {100, "B50", sizeof(user_modals_info_100)},
    {101, "zDDzDD", sizeof(user_modals_info_101)},
};
const Level kValidate = {1, "WB21BWDWWDDDDDDDzzzD", sizeof(user_logon_info_1)};
constexpr size_t kPasswordAt = 22; // the password of user records 1 and 2
constexpr size_t kBlock = 62;      // validation block: user at 0, password at 22, workstation 46

void clear_enum(uint16_t *read, uint16_t *total) {
    if (read)
        *read = 0;
    if (total)
        *total = 0;
}

// A member list: the head (name, count) and count entries of 21 bytes. Cleared when freed.
struct MemberList {
    std::vector<char> b;
    MemberList(const char *name, const char *entries, size_t bytes, unsigned count)
        : b(sizeof(group_users_info_0) + bytes, 0) {
        auto *h = (group_users_info_0 *)b.data();
        strncpy(h->grui0_name, name ? name : "", sizeof h->grui0_name - 1);
        h->grui0_count = (uint16_t)count;
        if (bytes)
            memcpy(b.data() + sizeof(group_users_info_0), entries, bytes);
    }
    ~MemberList() { explicit_bzero(b.data(), b.size()); }
};

} // namespace

extern "C" {

unsigned NetUserEnum(const char *server, unsigned level, char *buf, unsigned buflen, uint16_t *read,
                     uint16_t *total) {
    clear_enum(read, total);
    const Level *l = find_level(kUser, level);
    if (!l || level == 11)
        return kBadLevel;
    return NetRemoteApi(53, "WrLeh", l->desc, nullptr, l->size, 0, server, level, buf, buflen, read,
                        total);
}

unsigned NetUserAdd(const char *server, unsigned level, const char *buf, unsigned buflen) {
    if (level != 1 && level != 2)
        return kBadLevel;
    const Level *l = find_level(kUser, level);
    if (!buf || buflen < l->size)
        return kBufTooSmall;
    if (strnlen(buf, kMaxUser + 1) > kMaxUser)
        return kBadUsername;
    size_t pw = strnlen(buf + kPasswordAt, 16);
    if (pw > kMaxPassword)
        return kBadParameter;
    unsigned rc = NetRemoteApi(113, "WsTWW", l->desc, nullptr, l->size, 0, server, level, buf,
                               buflen, 0u, (unsigned)pw);
    if (rc == kInvalidApi)
        rc = NetRemoteApi(54, "WsTW", l->desc, nullptr, l->size, 0, server, level, buf, buflen, 0u);
    return rc;
}

unsigned NetUserDel(const char *server, const char *user) {
    return NetRemoteApi(55, "z", nullptr, nullptr, 0, 0, server, user);
}

unsigned NetUserGetInfo(const char *server, const char *user, unsigned level, char *buf,
                        unsigned buflen, uint16_t *needed) {
    if (needed)
        *needed = 0;
    const Level *l = find_level(kUser, level);
    if (!l)
        return kBadLevel;
    uint16_t need = 0;
    unsigned rc = NetRemoteApi(56, "zWrLh", l->desc, nullptr, l->size, 0, server, user, level, buf,
                               buflen, &need);
    rc = info_result(rc, *l, buflen, &need);
    if (needed)
        *needed = need;
    return rc;
}

unsigned NetUserSetInfo(const char *server, const char *user, unsigned level, const char *buf,
                        unsigned buflen, int parmnum) {
    if (level != 1 && level != 2)
        return kBadLevel;
    const Level *l = find_level(kUser, level);
    if (parmnum == 0) {
        if (!buf || buflen < l->size)
            return kBufTooSmall;
        if (strnlen(buf + kPasswordAt, 16) > kMaxPassword)
            return kBadParameter;
    } else {
        // What one field's value needs: a text with its NUL, or a number of bytes.
        unsigned need = 0;
        bool text = false;
        switch (parmnum) {
        case 3:
        case 6:
        case 7:
        case 9:
            text = true;
            break;
        case 11:
        case 12:
        case 13:
        case 14:
        case 23:
            text = level == 2;
            break;
        case 5:
        case 8:
            need = 2;
            break;
        case 24:
        case 25:
            need = level == 2 ? 2 : 0;
            break;
        case 10:
        case 17:
        case 18:
            need = level == 2 ? 4 : 0;
            break;
        case 20:
            need = level == 2 ? 21 : 0;
            break;
        }
        if (text) {
            if (!buf || buflen == 0)
                return kBufTooSmall;
            if (!memchr(buf, 0, buflen))
                return kBadParameter;
            if (parmnum == 3 && strlen(buf) > kMaxPassword)
                return kBadParameter;
        } else if (need == 0)
            return kBadParameter;
        else if (!buf || buflen < need)
            return kBufTooSmall;
    }
    return NetRemoteApi(57, "zWsTPW", l->desc, nullptr, l->size, 0, server, user, level, buf,
                        buflen, (unsigned)parmnum, 0u);
}

unsigned NetUserPasswordSet(const char *server, const char *user, const char *oldpw,
                            const char *newpw) {
    size_t no = oldpw ? strnlen(oldpw, kMaxPassword + 1) : 0;
    size_t nn = newpw ? strnlen(newpw, kMaxPassword + 1) : 0;
    if (no > kMaxPassword || nn > kMaxPassword)
        return kPasswordTooLong;
    unsigned char o[16] = {}, n[16] = {};
    memcpy(o, oldpw ? oldpw : "", no);
    memcpy(n, newpw ? newpw : "", nn);
    unsigned rc = NetRemoteApi(115, "zb16b16WW", nullptr, nullptr, 0, 0, server, user, o, n, 0u,
                               (unsigned)nn);
    if (rc == kInvalidApi)
        rc = NetRemoteApi(58, "zb16b16W", nullptr, nullptr, 0, 0, server, user, o, n, 0u);
    explicit_bzero(o, sizeof o);
    explicit_bzero(n, sizeof n);
    return rc;
}

unsigned NetUserGetGroups(const char *server, const char *user, unsigned level, char *buf,
                          unsigned buflen, uint16_t *read, uint16_t *total) {
    clear_enum(read, total);
    if (level != 0)
        return kBadLevel;
    return NetRemoteApi(59, "zWrLeh", "B21", nullptr, sizeof(group_info_0), 0, server, user, level,
                        buf, buflen, read, total);
}

unsigned NetUserSetGroups(const char *server, const char *user, unsigned level, const char *entries,
                          unsigned buflen, unsigned count) {
    if (level != 0)
        return kBadLevel;
    if (!user || strnlen(user, kMaxUser + 1) > kMaxUser)
        return kBadUserInGroup;
    if (buflen / sizeof(group_info_0) < count)
        return kBufTooSmall;
    if (count >= 3120)
        return kBadParameter;
    MemberList m(user, entries, (size_t)count * sizeof(group_info_0), count);
    return NetRemoteApi(109, "zWsTW", "B21BN", "B21", sizeof(group_users_info_0),
                        sizeof(group_info_0), server, user, level, m.b.data(), (unsigned)m.b.size(),
                        count);
}

unsigned NetUserModalsGet(const char *server, unsigned level, char *buf, unsigned buflen,
                          uint16_t *needed) {
    if (needed)
        *needed = 0;
    const Level *l = find_level(kModals, level);
    if (!l)
        return kBadLevel;
    uint16_t need = 0;
    unsigned rc =
        NetRemoteApi(110, "WrLh", l->desc, nullptr, l->size, 0, server, level, buf, buflen, &need);
    rc = info_result(rc, *l, buflen, &need);
    if (needed)
        *needed = need;
    return rc;
}

unsigned NetUserModalsSet(const char *server, unsigned level, const char *buf, unsigned buflen,
                          int parmnum) {
    const Level *l = find_level(kModals, level);
    if (!l)
        return kBadLevel;
    unsigned need = 0;
    uint16_t w = 0;
    if (level == 0) {
        static const unsigned sizes[] = {sizeof(user_modals_info_0), 2, 4, 4, 4, 2};
        if (parmnum < 0 || parmnum > 5)
            return kBadParameter;
        need = sizes[parmnum];
        if (!buf || buflen < need)
            return kBufTooSmall;
        if (parmnum == 0) {
            user_modals_info_0 m;
            memcpy(&m, buf, sizeof m);
            if (m.usrmod0_min_passwd_len > kMaxPassword || m.usrmod0_password_hist_len > 8 ||
                m.usrmod0_max_passwd_age < m.usrmod0_min_passwd_age)
                return kBadParameter;
        } else if (parmnum == 1 || parmnum == 5) {
            memcpy(&w, buf, 2);
            if (w > (parmnum == 1 ? kMaxPassword : 8u))
                return kBadParameter;
        }
    } else if (level == 1) {
        if (parmnum < 0 || parmnum > 2)
            return kBadParameter;
        if (parmnum == 2) {
            if (!buf || buflen == 0)
                return kBufTooSmall;
            if (!memchr(buf, 0, buflen))
                return kBadParameter;
        } else {
            need = parmnum == 0 ? sizeof(user_modals_info_1) : 2;
            if (!buf || buflen < need)
                return kBufTooSmall;
            memcpy(&w, buf, 2);
            if (w > 3)
                return kBadParameter;
        }
    } else if (!buf || buflen < l->size)
        return kBufTooSmall;
    return NetRemoteApi(111, "WsTP", l->desc, nullptr, l->size, 0, server, level, buf, buflen,
                        (unsigned)parmnum);
}

unsigned I_NetUserEnum2(const char *server, unsigned level, char *buf, unsigned buflen,
                        uint32_t resume, uint32_t *next, uint16_t *read, uint16_t *total) {
    clear_enum(read, total);
    const Level *l = find_level(kUser, level == 201 ? 2 : level);
    if (!l || level == 11)
        return kBadLevel;
    return NetRemoteApi(131, "WrLDieh", l->desc, nullptr, l->size, 0, server, level, buf, buflen,
                        resume, next, read, total);
}

unsigned I_NetUserValidate2(const char *server, unsigned level, const char *block,
                            unsigned blocklen, unsigned w1, char *buf, unsigned buflen,
                            uint16_t *needed, unsigned w2, unsigned w3) {
    uint16_t need = 0;
    if (needed)
        *needed = 0;
    if (!block || blocklen < kBlock)
        return kBufTooSmall;
    unsigned rc = NetRemoteApi(146, "Wb62WWrLhWW", kValidate.desc, nullptr, kValidate.size, 0,
                               server, level, block, blocklen, w1, buf, buflen, &need, w2, w3);
    if (rc == 0 || rc == kMoreData || rc == kBufTooSmall)
        need = (uint16_t)(need + (kValidate.size - packed_size(kValidate.desc)));
    if (needed)
        *needed = need;
    if (buflen != 0 && buflen < kValidate.size)
        return kBufTooSmall;
    if (rc)
        return rc;
    return buflen < need ? kMoreData : 0;
}

unsigned NetUserValidate2(const char *server, unsigned level, char *record, unsigned buflen,
                          unsigned reserved, uint16_t *needed) {
    if (needed)
        *needed = 0;
    if (!record && buflen == 0)
        return kBufTooSmall;
    if (reserved)
        return kBadParameter;
    if (level != 1)
        return kBadLevel;
    if (!record || buflen < sizeof(user_validate_in))
        return kBufTooSmall;
    user_validate_in in;
    memcpy(&in, record, sizeof in);
    size_t nu = strnlen(in.uv_name, sizeof in.uv_name);
    size_t np = strnlen(in.uv_password, sizeof in.uv_password);
    size_t nw = in.uv_workstation ? strnlen(in.uv_workstation, 16) : 0;
    unsigned rc;
    if (nu <= kMaxUser && np <= kMaxPassword && nw <= 15) {
        char block[kBlock] = {};
        memcpy(block, in.uv_name, nu);
        memcpy(block + kPasswordAt, in.uv_password, np);
        if (nw)
            memcpy(block + 46, in.uv_workstation, nw);
        for (char &c : block)
            c = (char)toupper((unsigned char)c);
        explicit_bzero(&in, sizeof in);
        rc = I_NetUserValidate2(server, 1, block, kBlock, 1, record, buflen, needed, 0, reserved);
        explicit_bzero(block, sizeof block);
        if (rc == 65)
            rc = kAccessDenied;
        // A refused logon answers no sooner than a bad name does.
        if (rc == kAccessDenied && buflen >= sizeof(user_logon_info_1) &&
            ((user_logon_info_1 *)record)->usrlog1_code == kAccessDenied)
            sleep(3);
        return rc;
    }
    explicit_bzero(&in, sizeof in);
    sleep(3);
    if (buflen >= sizeof(user_logon_info_1))
        ((user_logon_info_1 *)record)->usrlog1_code = kAccessDenied;
    return kAccessDenied;
}

unsigned NetUserPwCheck(const char *server, const char *user, const unsigned char *block24,
                        const unsigned char *block8) {
    return NetRemoteApi(159, "zb24b8", nullptr, nullptr, 0, 0, server, user, block24, block8);
}

unsigned NetAccountsReplicate(const char *server, uint32_t value) {
    return NetRemoteApi(212, "D", nullptr, nullptr, 0, 0, server, value);
}

} // extern "C"
