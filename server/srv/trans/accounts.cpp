// The user accounts layer of the remote-administration handlers of users and groups: the
// listing buffer, the domains and accounts, the downlevel statuses and the helpers the units of
// the layer share (accpriv.h).
#include "accpriv.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "core/alloc.h"
#include "core/names.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "core/ntstatus.h"
#include "ledger/sam.h"
#include "secstore/security.h"

namespace {

constexpr size_t kDefaultSize = 64000;

// Statuses with a downlevel equivalent of their own; others pass through or become 59.
struct StatusMap {
    int in;
    int out;
};
constexpr StatusMap kDownlevel[] = {
    {1051, 2191}, {1212, 2320}, {1317, 2221}, {1324, 86},   {2246, 86},   {1325, 2244},
    {1327, 2246}, {1330, 2242}, {1907, 2242}, {1331, 5},    {1367, 87},   {1371, 87},
    {1372, 87},   {1373, 87},   {1379, 2223}, {1801, 2150}, {2185, 2184}, {6118, 0},
};

} // namespace

MBSCHAR_STRING mbs(const char *s) {
    size_t n = strlen(s);
    if (n > 0xFFFE)
        n = 0xFFFE;
    return MBSCHAR_STRING{uint16_t(n), uint16_t(n + 1), const_cast<char *>(s)};
}

void put32(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void free_groups(SAMPR_GET_GROUPS_BUFFER *g) {
    if (g) {
        lmfree(g->Groups);
        lmfree(g);
    }
}

void free_names(SAMPR_RETURNED_USTRING_ARRAY *n) {
    for (uint32_t i = 0; n->Element && i < n->Count; i++)
        lmfree(n->Element[i].Buffer);
    lmfree(n->Element);
    n->Element = nullptr;
    n->Count = 0;
}

// One name looked up in a domain: its relative id and use.
NTSTATUS lookup_one(SAMPR_HANDLE domain, const char *name, uint32_t *rid, uint32_t *use) {
    MBSCHAR_STRING n = mbs(name);
    SAMPR_ULONG_ARRAY rids{}, uses{};
    NTSTATUS s = VorSamrLookupNamesInDomain(domain, 1, &n, &rids, &uses);
    if (s == 0 && (rids.Count < 1 || uses.Count < 1 || !rids.Element || !uses.Element))
        s = kNoneMapped;
    if (s == 0) {
        *rid = rids.Element[0];
        *use = uses.Element[0];
    }
    lmfree(rids.Element);
    lmfree(uses.Element);
    return s;
}

// ---- Listing buffer -----------------------------------------------------------------------

int acc_bufinit(UserInfoBuffer *buf, size_t size) {
    if (size == 0)
        size = kDefaultSize;
    size = (size + 7) & ~size_t(7);
    buf->base = static_cast<unsigned char *>(lmcalloc(1, size));
    if (!buf->base) {
        buf->size = buf->top = buf->bottom = 0;
        return 8;
    }
    buf->size = size;
    buf->top = size;
    buf->bottom = 0;
    return 0;
}

void acc_buffree(UserInfoBuffer *buf) {
    if (buf->base)
        lmfree(buf->base);
    buf->base = nullptr;
    buf->size = buf->top = buf->bottom = 0;
}

size_t acc_strsize(size_t len) {
    return (len + 2) & ~size_t(1);
}

size_t acc_bufroom(const UserInfoBuffer *buf) {
    return buf->top > buf->bottom ? buf->top - buf->bottom : 0;
}

unsigned char *acc_recput(UserInfoBuffer *buf, size_t n) {
    if (n > acc_bufroom(buf))
        return nullptr;
    unsigned char *rec = buf->base + buf->bottom;
    memset(rec, 0, n);
    buf->bottom += n;
    return rec;
}

long acc_strput(UserInfoBuffer *buf, const char *s, size_t len) {
    if (len + 1 > buf->top)
        return -1;
    size_t at = (buf->top - len - 1) & ~size_t(1);
    if (at < buf->bottom)
        return -1;
    if (len)
        memcpy(buf->base + at, s, len);
    buf->base[at + len] = 0;
    buf->top = at;
    return long(at);
}

// ---- Domains and accounts ----------------------------------------------------------------

int acc_opendomain(const char *server, uint32_t access, int which, SAMPR_HANDLE *domain,
                   PSID *sid) {
    *domain = nullptr;
    if (sid)
        *sid = nullptr;
    if (server && *server &&
        (server[0] != '\\' || server[1] != '\\' ||
         WI_NetNameValidate(nullptr, server + 2, NAMETYPE_COMPUTER, 0) != 0))
        return 2351;
    PSID dsid = which == ACC_ACCOUNT ? SeAccountDomainSid : SeBuiltinDomainSid;
    if (!dsid)
        return 2140;
    SAMPR_HANDLE conn = nullptr;
    NTSTATUS s = VorSamrConnect(&conn, SAM_SERVER_LOOKUP_DOMAIN);
    if (s == 0)
        s = VorSamrOpenDomain(conn, access | DOMAIN_LOOKUP, dsid, domain);
    if (conn)
        VorSamrCloseHandle(&conn);
    if (s) {
        if (*domain)
            VorSamrCloseHandle(domain);
        return int(NtStatusToApiStatus(s));
    }
    if (sid) {
        uint32_t len = RtlLengthRequiredSid(*RtlSubAuthorityCountSid(dsid));
        *sid = lmmalloc(len);
        if (!*sid || RtlCopySid(len, *sid, dsid) != 0) {
            lmfree(*sid);
            *sid = nullptr;
            VorSamrCloseHandle(domain);
            return 2140;
        }
    }
    return 0;
}

int acc_finduser(SAMPR_HANDLE domain, uint32_t access, const char *name, SAMPR_HANDLE *user,
                 uint32_t *rid) {
    uint32_t r = 0, use = 0;
    NTSTATUS s = lookup_one(domain, name, &r, &use);
    if (s == kNoneMapped || (s == 0 && use != SidTypeUser))
        return 2221;
    if (s)
        return int(NtStatusToApiStatus(s));
    if (rid)
        *rid = r;
    if (access && user) {
        s = VorSamrOpenUser(domain, access, r, user);
        if (s)
            return int(NtStatusToApiStatus(s));
    }
    return 0;
}

int acc_findgroup(SAMPR_HANDLE domain, uint32_t access, const char *name, SAMPR_HANDLE *group,
                  uint32_t *rid) {
    uint32_t r = 0, use = 0;
    NTSTATUS s = lookup_one(domain, name, &r, &use);
    if (s)
        return int(NtStatusToApiStatus(s));
    if (use != SidTypeGroup)
        return 2220;
    if (rid)
        *rid = r;
    if (access && group) {
        s = VorSamrOpenGroup(domain, access, r, group);
        if (s)
            return int(NtStatusToApiStatus(s));
    }
    return 0;
}

int acc_userdel(const char *name) {
    SAMPR_HANDLE account = nullptr, builtin = nullptr, user = nullptr;
    PSID dsid = nullptr, usid = nullptr;
    uint32_t rid = 0;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_ACCOUNT, &account, &dsid);
    if (st == 0)
        st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_BUILTIN, &builtin, nullptr);
    if (st == 0)
        st = acc_finduser(account, SAM_DELETE, name, &user, &rid);
    if (st == 0 && RtlBuildExtendedSid(&usid, dsid, rid) != 0)
        st = 8;
    if (st == 0) {
        NTSTATUS s = VorSamrRemoveMemberFromForeignDomain(builtin, usid);
        if (s == 0)
            s = VorSamrDeleteUser(&user);
        if (s)
            st = int(NtStatusToApiStatus(s));
    }
    if (user)
        VorSamrCloseHandle(&user);
    if (builtin)
        VorSamrCloseHandle(&builtin);
    if (account)
        VorSamrCloseHandle(&account);
    lmfree(usid);
    lmfree(dsid);
    return st;
}

int acc_userpriv(SAMPR_HANDLE builtin, SAMPR_HANDLE user, uint32_t rid, PSID domain_sid,
                 uint32_t *priv, uint32_t *auth_flags) {
    SAMPR_GET_GROUPS_BUFFER *groups = nullptr;
    NTSTATUS s = VorSamrGetGroupsForUser(user, &groups);
    if (s)
        return int(NtStatusToApiStatus(s));
    uint32_t n = groups ? groups->MembershipCount : 0;
    SAMPR_SID_INFORMATION *sids =
        static_cast<SAMPR_SID_INFORMATION *>(lmcalloc(n + 1, sizeof(SAMPR_SID_INFORMATION)));
    int st = sids ? 0 : 8;
    for (uint32_t i = 0; st == 0 && i <= n; i++) {
        uint32_t r = i == 0 ? rid : groups->Groups[i - 1].RelativeId;
        if (RtlBuildExtendedSid(&sids[i].SidPointer, domain_sid, r) != 0)
            st = 8;
    }
    if (st == 0) {
        SAMPR_PSID_ARRAY in{n + 1, sids};
        SAMPR_ULONG_ARRAY aliases{};
        s = VorSamrGetAliasMembership(builtin, &in, &aliases);
        if (s == 0)
            AliasMemberToPriv(aliases.Count, aliases.Element, priv, auth_flags);
        else
            st = int(NtStatusToApiStatus(s));
        lmfree(aliases.Element);
    }
    for (uint32_t i = 0; sids && i <= n; i++)
        lmfree(sids[i].SidPointer);
    lmfree(sids);
    free_groups(groups);
    return st;
}

// ---- Downlevel statuses -----------------------------------------------------------------

int rap_downlevelerror(int status) {
    for (const StatusMap &m : kDownlevel)
        if (m.in == status)
            return m.out;
    if ((status >= 0 && status <= 240) || (status >= 2100 && status <= 2999))
        return status;
    return 59;
}
