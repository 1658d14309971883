// The user accounts layer of the remote-administration handlers of users and groups.
#include "srvtrans/accounts.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "core/alloc.h"
#include "core/crypto.h"
#include "core/names.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "core/ntstatus.h"
#include "ledger/ledger_types.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "netstub/userlevels.h"
#include "secstore/security.h"

namespace {

constexpr size_t kDefaultSize = 64000;
constexpr NTSTATUS kNoneMapped = 0xC0000073;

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

// The one-way forms of a clear password field of 16 bytes (the text ends at its first NUL).
struct OwfPair {
    BOOLEAN nt = 0, lm = 0;
    unsigned char ntowf[16], lmowf[16];
    ~OwfPair() {
        explicit_bzero(ntowf, sizeof ntowf);
        explicit_bzero(lmowf, sizeof lmowf);
    }
};

NTSTATUS owf_of(const unsigned char field[16], OwfPair *f) {
    char text[17];
    size_t n = strnlen(reinterpret_cast<const char *>(field), 16);
    memcpy(text, field, n);
    text[n] = 0;
    MBSCHAR_STRING t{uint16_t(n), uint16_t(n + 1), text};
    NTSTATUS s = ComputeOwfPasswords(&t, &f->nt, f->ntowf, &f->lm, f->lmowf);
    explicit_bzero(text, sizeof text);
    return s;
}

// A clear change made as a remote client would: the old password proved by its LM form, the
// new LM form in the LM pair and the new NT form encrypted with the new LM form, so that the
// library stores both. Without an LM form of the new password the NT pair carries the change.
NTSTATUS change_clear(SAMPR_HANDLE user, const unsigned char old[16], const unsigned char now[16]) {
    OwfPair o, n;
    NTSTATUS s = owf_of(old, &o);
    if (s == 0)
        s = owf_of(now, &n);
    if (s)
        return s;
    unsigned char a[16], b[16], cross[16];
    if (o.lm && n.lm) {
        SystemFunction012(o.lmowf, n.lmowf, a);
        SystemFunction012(n.lmowf, o.lmowf, b);
        SystemFunction014(n.ntowf, n.lmowf, cross);
        s = VorSamrChangePasswordUser(user, 1, a, b, 0, nullptr, nullptr, n.nt, cross, 0, nullptr);
    } else {
        SystemFunction014(o.ntowf, n.ntowf, a);
        SystemFunction014(n.ntowf, o.ntowf, b);
        s = VorSamrChangePasswordUser(user, 0, nullptr, nullptr, 1, a, b, 0, nullptr, 0, nullptr);
    }
    explicit_bzero(a, sizeof a);
    explicit_bzero(b, sizeof b);
    explicit_bzero(cross, sizeof cross);
    return s;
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

// ---- Reading user records ----------------------------------------------------------------

namespace {

// Where each word of a record comes from.
enum Source {
    S_NAME,
    S_PASSWORD,
    S_PWLASTSET,
    S_PRIV,
    S_HOMEDIR,
    S_ADMINCOMMENT,
    S_FLAGS,
    S_SCRIPT,
    S_AUTH,
    S_FULLNAME,
    S_USRCOMMENT,
    S_PARMS,
    S_WKSTA,
    S_LASTLOGON,
    S_LASTLOGOFF,
    S_EXPIRES,
    S_MAXSTORAGE,
    S_UNITS,
    S_HOURS,
    S_BADPW,
    S_NUMLOGONS,
    S_LOGONSERVER,
    S_COUNTRY,
    S_CODEPAGE,
};

// Level 2 word by word; level 1 is its first eight words.
constexpr Source kLevel2[] = {
    S_NAME,  S_PASSWORD,  S_PWLASTSET,  S_PRIV,        S_HOMEDIR,    S_ADMINCOMMENT,
    S_FLAGS, S_SCRIPT,    S_AUTH,       S_FULLNAME,    S_USRCOMMENT, S_PARMS,
    S_WKSTA, S_LASTLOGON, S_LASTLOGOFF, S_EXPIRES,     S_MAXSTORAGE, S_UNITS,
    S_HOURS, S_BADPW,     S_NUMLOGONS,  S_LOGONSERVER, S_COUNTRY,    S_CODEPAGE,
};
constexpr Source kLevel10[] = {S_NAME, S_ADMINCOMMENT, S_USRCOMMENT, S_FULLNAME};
constexpr Source kLevel11[] = {
    S_NAME,    S_ADMINCOMMENT, S_USRCOMMENT, S_FULLNAME,   S_PRIV,  S_AUTH,      S_PWLASTSET,
    S_HOMEDIR, S_PARMS,        S_LASTLOGON,  S_LASTLOGOFF, S_BADPW, S_NUMLOGONS, S_LOGONSERVER,
    S_COUNTRY, S_WKSTA,        S_MAXSTORAGE, S_UNITS,      S_HOURS, S_CODEPAGE,
};
static_assert(sizeof kLevel2 / sizeof kLevel2[0] == UR_WORDS);
static_assert(sizeof kLevel10 / sizeof kLevel10[0] == U10_WORDS);
static_assert(sizeof kLevel11 / sizeof kLevel11[0] == U11_WORDS);

// What reading a level takes: the user access, the fields the library must give, the words.
struct ReadLevel {
    int level;
    uint32_t access, fields;
    const Source *words;
    size_t nwords;
};
constexpr ReadLevel kReadLevels[] = {
    {0, 0x1, 0x1, kLevel2, 1},
    {1, 0x20119, 0x140151, kLevel2, UR1_WORDS},
    {2, 0x2011B, 0xFCFD73, kLevel2, UR_WORDS},
    {10, 0x1, 0x33, kLevel10, U10_WORDS},
    {11, 0x11B, 0xE4FC73, kLevel11, U11_WORDS},
};

const ReadLevel *read_level(int level) {
    for (const ReadLevel &r : kReadLevels)
        if (r.level == level)
            return &r;
    return nullptr;
}

constexpr size_t kHoursBytes = 21;
constexpr uint32_t kDaclPart = 4; // the DACL of a security descriptor
constexpr char kLogonServer[] = "\\\\*";

const MBSCHAR_STRING *string_of(const VOR_SAMPR_USER_ALL_INFORMATION &u, Source s) {
    switch (s) {
    case S_NAME:
        return &u.UserName;
    case S_HOMEDIR:
        return &u.HomeDirectory;
    case S_ADMINCOMMENT:
        return &u.AdminComment;
    case S_SCRIPT:
        return &u.ScriptPath;
    case S_FULLNAME:
        return &u.FullName;
    case S_USRCOMMENT:
        return &u.UserComment;
    case S_PARMS:
        return &u.Parameters;
    case S_WKSTA:
        return &u.WorkStations;
    default:
        return nullptr;
    }
}

// The bytes the record and everything it points at take in a listing buffer.
size_t record_room(const ReadLevel &r, const VOR_SAMPR_USER_ALL_INFORMATION &u) {
    size_t n = 4 * r.nwords;
    for (size_t i = 0; i < r.nwords; i++) {
        if (const MBSCHAR_STRING *s = string_of(u, r.words[i]))
            n += acc_strsize(s->Length);
        else if (r.words[i] == S_LOGONSERVER)
            n += acc_strsize(sizeof kLogonServer - 1);
        else if (r.words[i] == S_HOURS && u.LogonHours.LogonHours)
            n += acc_strsize(kHoursBytes);
    }
    return n;
}

// The DACL of a user's security descriptor (an lmmalloc'd copy, null when it has none).
int acc_getdacl(SAMPR_HANDLE user, PACL *dacl) {
    *dacl = nullptr;
    SAMPR_SR_SECURITY_DESCRIPTOR *sd = nullptr;
    NTSTATUS s = VorSamrQuerySecurityObject(user, kDaclPart, &sd);
    if (s)
        return int(NtStatusToApiStatus(s));
    int st = 0;
    BOOLEAN present = 0, defaulted = 0;
    PACL acl = nullptr;
    if (!sd || !sd->SecurityDescriptor ||
        !RtlValidSelfRelativeSDLength(sd->SecurityDescriptor, sd->Length) ||
        RtlGetDaclSecurityDescriptor(sd->SecurityDescriptor, &present, &acl, &defaulted) != 0) {
        st = 2140;
    } else if (present && acl) {
        *dacl = static_cast<PACL>(lmmalloc(acl->AclSize));
        if (*dacl)
            memcpy(*dacl, acl, acl->AclSize);
        else
            st = 8;
    }
    if (sd)
        lmfree(sd->SecurityDescriptor);
    lmfree(sd);
    return st;
}

} // namespace

size_t acc_recsize(int level) {
    const ReadLevel *r = read_level(level);
    return r ? 4 * r->nwords : 0;
}

uint32_t acc_recword(const unsigned char *rec, int word) {
    const unsigned char *p = rec + 4 * word;
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

const char *acc_recstr(const UserInfoBuffer *buf, const unsigned char *rec, int word) {
    uint32_t off = acc_recword(rec, word);
    return off && off < buf->size ? reinterpret_cast<const char *>(buf->base + off) : nullptr;
}

int acc_usergetinfo(SAMPR_HANDLE domain, PSID domain_sid, SAMPR_HANDLE builtin, uint32_t rid,
                    int level, UserInfoBuffer *buf, uint32_t filter) {
    const ReadLevel *r = read_level(level);
    if (!r)
        return 124;
    uint32_t access = r->access, fields = r->fields;
    if (filter) {
        access |= USER_READ_ACCOUNT;
        fields |= USER_ALL_USERACCOUNTCONTROL;
    }
    SAMPR_HANDLE user = nullptr;
    VOR_SAMPR_USER_INFO_BUFFER *info = nullptr;
    PACL dacl = nullptr;
    uint32_t priv = 0, auth_flags = 0;
    int st = 0;
    NTSTATUS s = VorSamrOpenUser(domain, access, rid, &user);
    if (s == 0)
        s = VorSamrQueryInformationUser(user, 21, &info);
    if (s)
        st = int(NtStatusToApiStatus(s));
    const VOR_SAMPR_USER_ALL_INFORMATION *u = info ? &info->All : nullptr;
    bool wanted = true;
    if (st == 0 && (u->WhichFields & fields) != fields)
        st = 5;
    if (st == 0 && filter && !(u->UserAccountControl & filter))
        wanted = false;
    if (st == 0 && wanted && record_room(*r, *u) > acc_bufroom(buf))
        st = 234;
    if (st == 0 && wanted && (level == 1 || level == 2))
        st = acc_getdacl(user, &dacl);
    if (st == 0 && wanted && (level == 1 || level == 2 || level == 11))
        st = acc_userpriv(builtin, user, rid, domain_sid, &priv, &auth_flags);

    if (st == 0 && wanted) {
        // Strings first, from the top, then the record: the room was checked above.
        uint32_t words[UR_WORDS] = {};
        for (size_t i = 0; i < r->nwords; i++) {
            uint32_t &w = words[i];
            switch (Source src = r->words[i]) {
            case S_PASSWORD:
                w = 0;
                break;
            case S_PWLASTSET:
                w = u->PasswordLastSet.LowPart;
                break;
            case S_PRIV:
                w = priv;
                break;
            case S_AUTH:
                w = auth_flags;
                break;
            case S_FLAGS:
                w = NetpAccountControlToFlags(u->UserAccountControl, dacl);
                break;
            case S_LASTLOGON:
                w = u->LastLogon.LowPart;
                break;
            case S_LASTLOGOFF:
                w = u->LastLogoff.LowPart;
                break;
            case S_EXPIRES:
                w = u->AccountExpires.LowPart;
                break;
            case S_MAXSTORAGE:
                w = 0xFFFFFFFF;
                break;
            case S_UNITS:
                w = u->LogonHours.UnitsPerWeek;
                break;
            case S_HOURS:
                if (u->LogonHours.LogonHours) {
                    char hours[kHoursBytes] = {};
                    size_t have = (size_t(u->LogonHours.UnitsPerWeek) + 7) / 8;
                    memcpy(hours, u->LogonHours.LogonHours,
                           have < kHoursBytes ? have : kHoursBytes);
                    w = uint32_t(acc_strput(buf, hours, kHoursBytes));
                }
                break;
            case S_BADPW:
                w = u->BadPasswordCount;
                break;
            case S_NUMLOGONS:
                w = u->LogonCount;
                break;
            case S_LOGONSERVER:
                w = uint32_t(acc_strput(buf, kLogonServer, sizeof kLogonServer - 1));
                break;
            case S_COUNTRY:
                w = u->CountryCode;
                break;
            case S_CODEPAGE:
                w = u->CodePage;
                break;
            default: {
                const MBSCHAR_STRING *t = string_of(*u, src);
                w = uint32_t(
                    acc_strput(buf, t->Buffer ? t->Buffer : "", t->Buffer ? t->Length : 0));
                break;
            }
            }
        }
        unsigned char *rec = acc_recput(buf, 4 * r->nwords);
        for (size_t i = 0; i < r->nwords; i++)
            put32(rec + 4 * i, words[i]);
    }
    lmfree(dacl);
    SamIFree_VOR_SAMPR_USER_INFO_BUFFER(info, 21);
    if (user)
        VorSamrCloseHandle(&user);
    return st;
}

namespace {

// The account-control bits of a filter word of the downlevel listing.
uint32_t control_filter(uint32_t word) {
    constexpr struct {
        uint32_t word, control;
    } kMap[] = {{0x1, 0x8}, {0x2, 0x10}, {0x8, 0x40}, {0x10, 0x80}, {0x20, 0x100}};
    uint32_t f = 0;
    for (const auto &m : kMap)
        if (word & m.word)
            f |= m.control;
    return f;
}

constexpr NTSTATUS kMoreEntries = 0x105;
constexpr NTSTATUS kNoMoreEntries = 0x8000001A;
constexpr uint32_t kCountBatch = 0xFFFF;

void free_batch(SAMPR_ENUMERATION_BUFFER *b) {
    for (uint32_t i = 0; b && b->Buffer && i < b->EntriesRead; i++)
        lmfree(b->Buffer[i].Name.Buffer);
    if (b)
        lmfree(b->Buffer);
    lmfree(b);
}

} // namespace

int acc_userenum(int level, uint32_t filter, uint32_t preferred, uint32_t *resume,
                 UserInfoBuffer *buf, uint32_t *count, uint32_t *total) {
    buf->base = nullptr;
    buf->size = buf->top = buf->bottom = 0;
    *count = *total = 0;
    if (!read_level(level))
        return 124;
    const uint32_t control = control_filter(filter);
    SAMPR_HANDLE account = nullptr, builtin = nullptr;
    PSID dsid = nullptr;
    int st = acc_opendomain(nullptr, DOMAIN_LIST_ACCOUNTS | 0x4, ACC_ACCOUNT, &account, &dsid);
    if (st == 0 && (level == 1 || level == 2 || level == 11))
        st = acc_opendomain(nullptr, DOMAIN_GET_ALIAS_MEMBERSHIP, ACC_BUILTIN, &builtin, nullptr);
    if (st == 0)
        st = acc_bufinit(buf, preferred);
    const uint32_t start = resume ? *resume : 0;

    // Counting pass: the matching accounts from the key on. The key counts every account, the
    // filtered listing only the matching ones; both run in relative-id order, so the matching
    // accounts from the key on are those at or above the relative id the key stands at.
    uint32_t counted = 0, key = start, from_rid = 0;
    bool none_left = false;
    if (st == 0 && start) {
        SAMPR_ENUMERATION_BUFFER *b = nullptr;
        uint32_t n = 0;
        NTSTATUS s = VorSamrEnumerateUsersInDomain(account, &key, 0, &b, 1, &n);
        if (s == kNoMoreEntries || ((s == 0 || s == kMoreEntries) && (!b || !b->EntriesRead)))
            none_left = true;
        else if (s == 0 || s == kMoreEntries)
            from_rid = b->Buffer[0].RelativeId;
        else
            st = int(NtStatusToApiStatus(s));
        free_batch(b);
    }
    key = 0;
    for (NTSTATUS s = kMoreEntries; st == 0 && !none_left && s == kMoreEntries;) {
        SAMPR_ENUMERATION_BUFFER *b = nullptr;
        uint32_t n = 0;
        s = VorSamrEnumerateUsersInDomain(account, &key, control, &b, kCountBatch, &n);
        if (s == 0 || s == kMoreEntries) {
            for (uint32_t i = 0; b && i < b->EntriesRead; i++)
                counted += b->Buffer[i].RelativeId >= from_rid;
        } else if (s != kNoMoreEntries) {
            st = int(NtStatusToApiStatus(s));
        }
        free_batch(b);
    }

    // Building pass: every account from the key on, the filter applied record by record.
    uint32_t next = start;
    key = start;
    for (NTSTATUS s = kMoreEntries; st == 0 && s == kMoreEntries;) {
        SAMPR_ENUMERATION_BUFFER *b = nullptr;
        uint32_t n = 0;
        s = VorSamrEnumerateUsersInDomain(account, &key, 0, &b, preferred ? preferred : 1, &n);
        if (s != 0 && s != kMoreEntries && s != kNoMoreEntries)
            st = int(NtStatusToApiStatus(s));
        for (uint32_t i = 0; st == 0 && b && i < b->EntriesRead; i++) {
            size_t before = buf->bottom;
            st = acc_usergetinfo(account, dsid, builtin, b->Buffer[i].RelativeId, level, buf,
                                 control);
            if (st)
                break;
            next++;
            if (buf->bottom != before)
                ++*count;
        }
        free_batch(b);
    }

    if (st == 0 || st == 234) {
        *total = counted > *count ? counted : *count;
        if (resume)
            *resume = next;
    } else {
        acc_buffree(buf);
        *count = 0;
    }
    if (builtin)
        VorSamrCloseHandle(&builtin);
    if (account)
        VorSamrCloseHandle(&account);
    lmfree(dsid);
    return st;
}

int acc_userget(const char *name, int level, UserInfoBuffer *buf) {
    buf->base = nullptr;
    buf->size = buf->top = buf->bottom = 0;
    SAMPR_HANDLE account = nullptr, builtin = nullptr;
    PSID dsid = nullptr;
    uint32_t rid = 0;
    int st = read_level(level) ? 0 : 124;
    if (st == 0)
        st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_ACCOUNT, &account, &dsid);
    if (st == 0)
        st = acc_opendomain(nullptr, DOMAIN_GET_ALIAS_MEMBERSHIP, ACC_BUILTIN, &builtin, nullptr);
    if (st == 0)
        st = acc_finduser(account, 0, name, nullptr, &rid);
    if (st == 0)
        st = acc_bufinit(buf, 10000);
    if (st == 0)
        st = acc_usergetinfo(account, dsid, builtin, rid, level, buf, 0);
    if (st)
        acc_buffree(buf);
    if (builtin)
        VorSamrCloseHandle(&builtin);
    if (account)
        VorSamrCloseHandle(&account);
    lmfree(dsid);
    return st;
}

// ---- Writing user records ----------------------------------------------------------------

namespace {

enum SetKind {
    K_CLEAR,
    K_OWF,
    K_PRIV,
    K_AUTH,
    K_STRING,
    K_CREATE_NAME,
    K_FLAGS,
    K_EXPIRES,
    K_STORAGE,
    K_HOURS,
    K_U16
};

// One row of the level table: the record field, how it is taken, the levels that carry it
// (whole-record levels as bits, the single-field level by number), the library field's
// WhichFields bit and the user access writing it needs.
struct SetRow {
    SetKind kind;
    unsigned levels; // bit 0 level 1, bit 1 level 2, bit 2 level 21, bit 3 level 22
    int single;
    uint32_t bit, access;
    const char *UserRecord::*text;
    MBSCHAR_STRING VOR_SAMPR_USER_ALL_INFORMATION::*to;
    uint32_t UserRecord::*value;
    uint16_t VOR_SAMPR_USER_ALL_INFORMATION::*to16;
};
constexpr unsigned L1 = 1, L2 = 2, L21 = 4, L22 = 8;
using R = UserRecord;
using A = VOR_SAMPR_USER_ALL_INFORMATION;
const SetRow kSetRows[] = {
    {K_CLEAR, L1 | L2, 1003, USER_ALL_NTPASSWORDPRESENT, USER_FORCE_PASSWORD_CHANGE, &R::password,
     &A::NtOwfPassword, nullptr, nullptr},
    {K_OWF, L21 | L22, 0, USER_ALL_LMPASSWORDPRESENT | USER_ALL_OWFPASSWORD,
     USER_FORCE_PASSWORD_CHANGE, nullptr, nullptr, nullptr, nullptr},
    {K_PRIV, L1 | L2 | L22, 1005, 0, USER_LIST_GROUPS, nullptr, nullptr, &R::priv, nullptr},
    {K_STRING, L1 | L2 | L22, 1006, USER_ALL_HOMEDIRECTORY, USER_WRITE_ACCOUNT, &R::home_dir,
     &A::HomeDirectory, nullptr, nullptr},
    {K_STRING, L1 | L2 | L22, 1007, USER_ALL_ADMINCOMMENT, USER_WRITE_ACCOUNT, &R::comment,
     &A::AdminComment, nullptr, nullptr},
    {K_FLAGS, L1 | L2 | L22, 1008, USER_ALL_USERACCOUNTCONTROL, 0x60030, nullptr, nullptr,
     &R::flags, nullptr},
    {K_STRING, L1 | L2 | L22, 1009, USER_ALL_SCRIPTPATH, USER_WRITE_ACCOUNT, &R::script_path,
     &A::ScriptPath, nullptr, nullptr},
    {K_AUTH, L2 | L22, 1010, 0, USER_LIST_GROUPS, nullptr, nullptr, &R::auth_flags, nullptr},
    {K_CREATE_NAME, L1, 0, USER_ALL_FULLNAME, USER_WRITE_ACCOUNT, &R::name, &A::FullName, nullptr,
     nullptr},
    {K_STRING, L2 | L22, 1011, USER_ALL_FULLNAME, USER_WRITE_ACCOUNT, &R::full_name, &A::FullName,
     nullptr, nullptr},
    {K_STRING, L2 | L22, 1012, USER_ALL_USERCOMMENT, USER_WRITE_PREFERENCES, &R::usr_comment,
     &A::UserComment, nullptr, nullptr},
    {K_STRING, L2 | L22, 1013, USER_ALL_PARAMETERS, USER_WRITE_ACCOUNT, &R::parms, &A::Parameters,
     nullptr, nullptr},
    {K_STRING, L2 | L22, 1014, USER_ALL_WORKSTATIONS, USER_WRITE_ACCOUNT, &R::workstations,
     &A::WorkStations, nullptr, nullptr},
    {K_EXPIRES, L2 | L22, 1017, USER_ALL_ACCOUNTEXPIRES, USER_WRITE_ACCOUNT, nullptr, nullptr,
     &R::acct_expires, nullptr},
    {K_STORAGE, 0, 1018, 0, USER_READ_GENERAL, nullptr, nullptr, &R::max_storage, nullptr},
    {K_HOURS, L2 | L22, 1020, USER_ALL_LOGONHOURS, USER_WRITE_ACCOUNT, nullptr, nullptr, nullptr,
     nullptr},
    {K_U16, L2 | L22, 1024, USER_ALL_COUNTRYCODE, USER_WRITE_PREFERENCES, nullptr, nullptr,
     &R::country_code, &A::CountryCode},
    {K_U16, L2 | L22, 1025, USER_ALL_CODEPAGE, USER_WRITE_PREFERENCES, nullptr, nullptr,
     &R::code_page, &A::CodePage},
};

unsigned level_bit(int level) {
    switch (level) {
    case 1:
        return L1;
    case 2:
        return L2;
    case 21:
        return L21;
    case 22:
        return L22;
    }
    return 0;
}

constexpr uint32_t kWorldOrUserRight = USER_CHANGE_PASSWORD;
constexpr uint32_t kTypeBits = 0x1D8;
constexpr uint32_t kTrustBits = 0x40 | 0x80 | 0x100;

bool flags_valid(uint32_t flags) {
    uint32_t types = flags & 0x3B00;
    return (flags & 0x1) && !(flags & ~uint32_t(0x13B6B)) && (types & (types - 1)) == 0;
}

// The account control that the user flags make of the current one.
int control_of(uint32_t flags, uint32_t current, bool creating, uint32_t *out) {
    uint32_t c = current & ~uint32_t(0x1 | 0x2 | 0x4);
    if (flags & 0x2)
        c |= 0x1;
    if (flags & 0x8)
        c |= 0x2;
    if (flags & 0x20)
        c |= 0x4;
    constexpr struct {
        uint32_t flag, type;
    } kTypes[] = {{0x100, 0x8}, {0x200, 0x10}, {0x800, 0x40}, {0x1000, 0x80}, {0x2000, 0x100}};
    uint32_t type = 0;
    for (const auto &t : kTypes)
        if (flags & t.flag) {
            type = t.type;
            break;
        }
    if (type) {
        if (!creating && (current & kTypeBits) != type &&
            ((current & kTrustBits) || (type & kTrustBits)))
            return 87;
        c = (c & ~kTypeBits) | type;
    } else if (!(c & kTypeBits)) {
        c |= USER_NORMAL_ACCOUNT;
    }
    *out = c;
    return 0;
}

// Writes a DACL as the user's whole DACL.
int acc_setdacl(SAMPR_HANDLE user, PACL dacl) {
    alignas(8) unsigned char abs[128] = {}; // the absolute form, with its pointers
    if (RtlCreateSecurityDescriptor(abs, SECURITY_DESCRIPTOR_REVISION) != 0 ||
        RtlSetDaclSecurityDescriptor(abs, 1, dacl, 0) != 0)
        return 2140;
    uint32_t len = 0;
    RtlMakeSelfRelativeSD(abs, nullptr, &len);
    unsigned char *rel = static_cast<unsigned char *>(lmmalloc(len ? len : 1));
    if (!rel)
        return 8;
    int st = 0;
    if (RtlMakeSelfRelativeSD(abs, rel, &len) != 0) {
        st = 2140;
    } else {
        SAMPR_SR_SECURITY_DESCRIPTOR sd{len, rel};
        NTSTATUS s = VorSamrSetSecurityObject(user, kDaclPart, &sd);
        if (s)
            st = int(NtStatusToApiStatus(s));
    }
    lmfree(rel);
    return st;
}

// Gives or takes the change-password right in the ACEs of the world and of the user; true when
// an ACE changed.
bool set_change_right(PACL dacl, PSID usid, bool cannot) {
    bool changed = false;
    for (uint32_t i = 0; dacl && i < dacl->AceCount; i++) {
        void *p = nullptr;
        if (RtlGetAce(dacl, i, &p) != 0 || !p)
            break;
        KNOWN_ACE *ace = static_cast<KNOWN_ACE *>(p);
        if (ace->Header.AceType > ACCESS_DENIED_ACE_TYPE)
            continue;
        if (!RtlEqualSid(&ace->SidStart, SeWorldSid) && !RtlEqualSid(&ace->SidStart, usid))
            continue;
        uint32_t mask = cannot ? ace->Mask & ~kWorldOrUserRight : ace->Mask | kWorldOrUserRight;
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && mask != ace->Mask) {
            ace->Mask = mask;
            changed = true;
        }
    }
    return changed;
}

MBSCHAR_STRING text_of(const char *s) {
    return s ? mbs(s) : MBSCHAR_STRING{0, 1, const_cast<char *>("")};
}

} // namespace

int acc_usersetinfo(SAMPR_HANDLE domain, PSID domain_sid, SAMPR_HANDLE user, SAMPR_HANDLE builtin,
                    uint32_t rid, const char *name, int level, const UserRecord *rec) {
    const bool creating = user != nullptr;
    const unsigned lbit = level_bit(level);
    VOR_SAMPR_USER_INFO_BUFFER b{};
    A &all = b.All;
    uint32_t access = 0, which = 0;
    bool taken = false, flags_given = false, priv_given = false, auth_given = false;
    unsigned char owf[16];
    for (const SetRow &row : kSetRows) {
        const bool whole = (row.levels & lbit) != 0;
        if (!whole && row.single != level)
            continue;
        if (row.kind == K_CREATE_NAME && !creating)
            continue;
        uint32_t v = row.value ? rec->*row.value : 0;
        switch (row.kind) {
        case K_CLEAR:
        case K_STRING:
        case K_CREATE_NAME: {
            const char *t = rec->*row.text;
            if (!t && whole)
                continue;
            all.*row.to = text_of(t);
            break;
        }
        case K_OWF:
            memcpy(owf, rec->password_owf, sizeof owf);
            all.LmOwfPassword = MBSCHAR_STRING{16, 16, reinterpret_cast<char *>(owf)};
            all.LmPasswordPresent = 1;
            all.NtPasswordPresent = 0;
            break;
        case K_PRIV:
            if (v >= 4)
                return 87;
            priv_given = true;
            break;
        case K_AUTH:
            if (v >= 128)
                return 87;
            auth_given = true;
            break;
        case K_FLAGS:
            if (!flags_valid(v))
                return 87;
            flags_given = true;
            break;
        case K_EXPIRES:
            all.AccountExpires.LowPart = v == 0xFFFFFFFF ? 0 : v;
            break;
        case K_STORAGE:
            if (v != 0xFFFFFFFF)
                return 87;
            break;
        case K_HOURS:
            if (!rec->logon_hours)
                continue;
            all.LogonHours = SAMPR_LOGON_HOURS{168, const_cast<uint8_t *>(rec->logon_hours)};
            break;
        case K_U16:
            if (v > 0xFFFF)
                return 87;
            all.*row.to16 = uint16_t(v);
            break;
        }
        taken = true;
        which |= row.bit;
        access |= row.access;
    }
    if (!taken)
        return 87;
    const bool cannot_change = flags_given && (rec->flags & 0x40);
    const bool dacl_due = (flags_given && !creating) || cannot_change;
    if (dacl_due)
        access |= READ_CONTROL | WRITE_DAC;

    SAMPR_HANDLE opened = nullptr;
    int st = 0;
    if (!creating) {
        st = acc_finduser(domain, access, name, &opened, &rid);
        user = opened;
    }
    NTSTATUS s = 0;
    if (st == 0 && flags_given) {
        VOR_SAMPR_USER_INFO_BUFFER *cur = nullptr;
        s = VorSamrQueryInformationUser(user, 16, &cur);
        if (s)
            st = int(NtStatusToApiStatus(s));
        else
            st = control_of(rec->flags, cur->Control, creating, &all.UserAccountControl);
        SamIFree_VOR_SAMPR_USER_INFO_BUFFER(cur, 16);
    }
    if (st == 0 && (priv_given || auth_given)) {
        uint32_t priv = 1, auth = 0;
        if (!creating)
            st = acc_userpriv(builtin, user, rid, domain_sid, &priv, &auth);
        if (st == 0 &&
            ((priv_given && rec->priv != priv) || (auth_given && rec->auth_flags != auth)))
            st = 87;
    }
    PACL old_dacl = nullptr, new_dacl = nullptr;
    PSID usid = nullptr;
    bool dacl_written = false;
    if (st == 0 && dacl_due) {
        if (RtlBuildExtendedSid(&usid, domain_sid, rid) != 0)
            st = 8;
        if (st == 0)
            st = acc_getdacl(user, &old_dacl);
        if (st == 0 && old_dacl) {
            new_dacl = static_cast<PACL>(lmmalloc(old_dacl->AclSize));
            if (!new_dacl) {
                st = 8;
            } else {
                memcpy(new_dacl, old_dacl, old_dacl->AclSize);
                if (set_change_right(new_dacl, usid, cannot_change)) {
                    st = acc_setdacl(user, new_dacl);
                    dacl_written = st == 0;
                }
            }
        }
    }
    if (st == 0 && which) {
        all.WhichFields = which;
        s = SamSetInformationUser(user, 21, &b);
        if (s)
            st = int(NtStatusToApiStatus(s));
    }
    if (st && dacl_written)
        acc_setdacl(user, old_dacl);
    explicit_bzero(owf, sizeof owf);
    lmfree(new_dacl);
    lmfree(old_dacl);
    lmfree(usid);
    if (opened)
        VorSamrCloseHandle(&opened);
    return st;
}

int acc_useradd(int level, const UserRecord *rec) {
    if (level != 1 && level != 2 && level != 22)
        return 124;
    if (!rec->name)
        return 87;
    SAMPR_HANDLE account = nullptr, builtin = nullptr, user = nullptr;
    PSID dsid = nullptr;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP | DOMAIN_CREATE_USER | 0x1, ACC_ACCOUNT,
                            &account, &dsid);
    if (st == 0)
        st = acc_opendomain(nullptr, DOMAIN_GET_ALIAS_MEMBERSHIP, ACC_BUILTIN, &builtin, nullptr);
    if (st == 0) {
        uint32_t r = 0, use = 0;
        NTSTATUS s = lookup_one(builtin, rec->name, &r, &use);
        if (s == 0)
            st = 2224;
        else if (s != kNoneMapped)
            st = int(NtStatusToApiStatus(s));
    }
    uint32_t rid = 0;
    if (st == 0) {
        MBSCHAR_STRING n = mbs(rec->name);
        NTSTATUS s = VorSamrCreateUserInDomain(account, &n, 0xE00500B0, &user, &rid);
        if (s)
            st = int(NtStatusToApiStatus(s));
        else if ((st = acc_usersetinfo(account, dsid, user, builtin, rid, rec->name, level, rec)) !=
                 0)
            VorSamrDeleteUser(&user);
    }
    if (user)
        VorSamrCloseHandle(&user);
    if (builtin)
        VorSamrCloseHandle(&builtin);
    if (account)
        VorSamrCloseHandle(&account);
    lmfree(dsid);
    return st;
}

int acc_userset(const char *name, int level, const UserRecord *rec) {
    SAMPR_HANDLE account = nullptr, builtin = nullptr;
    PSID dsid = nullptr;
    uint32_t rid = 0;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP | 0x1, ACC_ACCOUNT, &account, &dsid);
    if (st == 0)
        st = acc_opendomain(nullptr, DOMAIN_GET_ALIAS_MEMBERSHIP, ACC_BUILTIN, &builtin, nullptr);
    if (st == 0)
        st = acc_finduser(account, 0, name, nullptr, &rid);
    if (st == 0)
        st = acc_usersetinfo(account, dsid, nullptr, builtin, rid, name, level, rec);
    if (builtin)
        VorSamrCloseHandle(&builtin);
    if (account)
        VorSamrCloseHandle(&account);
    lmfree(dsid);
    return st;
}

int acc_usergroups(const char *name, int level, uint32_t bufsize, UserInfoBuffer *buf,
                   uint32_t *count, uint32_t *total) {
    buf->base = nullptr;
    buf->size = buf->top = buf->bottom = 0;
    *count = *total = 0;
    if (level != 0 && level != 1)
        return 124;
    const size_t entry = level == 0 ? 4 : 8;
    SAMPR_HANDLE account = nullptr, user = nullptr;
    SAMPR_GET_GROUPS_BUFFER *groups = nullptr;
    SAMPR_RETURNED_USTRING_ARRAY names{};
    uint32_t rid = 0, n = 0;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_ACCOUNT, &account, nullptr);
    if (st == 0)
        st = acc_finduser(account, USER_LIST_GROUPS, name, &user, &rid);
    if (st == 0) {
        NTSTATUS s = VorSamrGetGroupsForUser(user, &groups);
        n = s == 0 && groups ? groups->MembershipCount : 0;
        if (s == 0 && n) {
            uint32_t *rids = static_cast<uint32_t *>(lmcalloc(n, sizeof(uint32_t)));
            if (!rids) {
                st = 8;
            } else {
                for (uint32_t i = 0; i < n; i++)
                    rids[i] = groups->Groups[i].RelativeId;
                SAMPR_ULONG_ARRAY use{};
                s = VorSamrLookupIdsInDomain(account, n, rids, &names, &use);
                lmfree(use.Element);
                lmfree(rids);
                if (s == 0 && names.Count < n)
                    s = 0xC0000001;
            }
        }
        if (st == 0 && s)
            st = int(NtStatusToApiStatus(s));
    }
    // The caller's size rounded up to 4 bounds the packing (the allocation may be larger).
    const size_t limit = bufsize ? (size_t(bufsize) + 3) & ~size_t(3) : 4;
    if (st == 0)
        st = acc_bufinit(buf, limit);
    if (st == 0)
        buf->size = buf->top = limit;
    for (uint32_t i = 0; st == 0 && i < n; i++) {
        const MBSCHAR_STRING &g = names.Element[i];
        if (acc_bufroom(buf) < entry + acc_strsize(g.Length))
            break;
        unsigned char *rec = acc_recput(buf, entry);
        put32(rec, uint32_t(acc_strput(buf, g.Buffer ? g.Buffer : "", g.Length)));
        if (level == 1)
            put32(rec + 4, groups->Groups[i].Attributes);
        ++*count;
    }
    if (st == 0)
        *total = n;
    else
        acc_buffree(buf);
    free_names(&names);
    free_groups(groups);
    if (user)
        VorSamrCloseHandle(&user);
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}

int acc_passwordset(const char *name, const unsigned char old[16], const unsigned char new_[16],
                    int encrypted) {
    SAMPR_HANDLE account = nullptr, user = nullptr;
    int st = acc_opendomain(nullptr, 0x20000000, ACC_ACCOUNT, &account, nullptr);
    if (st == 0)
        st = acc_finduser(account, USER_CHANGE_PASSWORD, name, &user, nullptr);
    if (st == 0) {
        NTSTATUS s =
            encrypted ? SamiLmChangePasswordUser(user, old, new_) : change_clear(user, old, new_);
        if (s)
            st = int(NtStatusToApiStatus(s));
    }
    if (user)
        VorSamrCloseHandle(&user);
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}

// ---- Account policy ---------------------------------------------------------------------

namespace {

constexpr uint32_t kUnlimited = 0x80000000;

// A policy time as the library keeps it: negated seconds, 0x80000000 for unlimited.
uint32_t acc_deltatime(uint32_t seconds) {
    return int32_t(seconds) < 0 ? kUnlimited : uint32_t(-int32_t(seconds));
}
uint32_t acc_fromdelta(uint32_t low, bool unlimited_ok) {
    if (unlimited_ok && low == kUnlimited)
        return 0xFFFFFFFF;
    return uint32_t(-int32_t(low));
}

// The server's role in the LSA policy and in the builtin domain, kept in step with the account
// domain's.
NTSTATUS get_rolepolicy(uint16_t *role) {
    VOR_LSAPR_POLICY_INFORMATION *p = nullptr;
    NTSTATUS s = VorSamrQueryInformationPolicy(SePolicyHandle, PolicyLsaServerRoleInformation, &p);
    if (s == 0)
        *role = p->PolicyServerRoleInfo.LsaServerRole;
    lmfree(p);
    return s;
}
NTSTATUS acc_rolepolicy(uint32_t role) {
    VOR_LSAPR_POLICY_INFORMATION p{};
    p.PolicyServerRoleInfo.LsaServerRole = uint16_t(role);
    return VorSamrSetInformationPolicy(SePolicyHandle, PolicyLsaServerRoleInformation, &p);
}
NTSTATUS get_rolebuiltin(uint32_t *role) {
    VOR_SAMPR_DOMAIN_INFO_BUFFER *b = nullptr;
    NTSTATUS s = VorSamrQueryInformationDomain(SeBuiltinDomainHandle, 7, &b);
    if (s == 0)
        *role = b->Role;
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, 7);
    return s;
}
NTSTATUS acc_rolebuiltin(uint32_t role) {
    VOR_SAMPR_DOMAIN_INFO_BUFFER b{};
    b.Role = role;
    return VorSamrSetInformationDomain(SeBuiltinDomainHandle, 7, &b);
}

} // namespace

int acc_modalsget(int level, void *rec) {
    if (level != 0 && level != 1)
        return 124;
    SAMPR_HANDLE d = nullptr;
    uint32_t access = level == 0 ? DOMAIN_READ_PASSWORD_PARAMETERS | DOMAIN_READ_OTHER_PARAMETERS
                                 : DOMAIN_READ_OTHER_PARAMETERS;
    int st = acc_opendomain(nullptr, access, ACC_ACCOUNT, &d, nullptr);
    if (st)
        return st;
    VOR_SAMPR_DOMAIN_INFO_BUFFER *a = nullptr, *b = nullptr;
    uint32_t ca = level == 0 ? 1 : 7, cb = level == 0 ? 3 : 6;
    NTSTATUS s = VorSamrQueryInformationDomain(d, ca, &a);
    if (s == 0)
        s = VorSamrQueryInformationDomain(d, cb, &b);
    if (s) {
        st = int(NtStatusToApiStatus(s));
    } else if (level == 0) {
        UserModals0 *m = static_cast<UserModals0 *>(rec);
        m->min_passwd_len = a->Password.MinPasswordLength;
        m->password_hist_len = a->Password.PasswordHistoryLength;
        m->max_passwd_age = acc_fromdelta(a->Password.MaxPasswordAge.LowPart, true);
        m->min_passwd_age = acc_fromdelta(a->Password.MinPasswordAge.LowPart, false);
        m->force_logoff = acc_fromdelta(b->Logoff.LowPart, true);
    } else if (a->Role != 2 && a->Role != 3) {
        st = 2140;
    } else {
        UserModals1 *m = static_cast<UserModals1 *>(rec);
        m->role = a->Role;
        m->primary = static_cast<char *>(lmmalloc(size_t(b->Replication.Length) + 1));
        if (!m->primary) {
            st = 8;
        } else {
            if (b->Replication.Length)
                memcpy(m->primary, b->Replication.Buffer, b->Replication.Length);
            m->primary[b->Replication.Length] = 0;
        }
    }
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(a, ca);
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, cb);
    VorSamrCloseHandle(&d);
    return st;
}

int acc_modalsset(int level, const void *rec) {
    // The classes of the level in the order they are written, with the access each needs.
    struct Class {
        uint32_t number, access;
        VOR_SAMPR_DOMAIN_INFO_BUFFER *old = nullptr;
        VOR_SAMPR_DOMAIN_INFO_BUFFER now{};
        bool written = false;
    };
    Class classes[2];
    int nclasses = 0;
    const UserModals0 *m0 = static_cast<const UserModals0 *>(rec);
    const UserModals1 *m1 = static_cast<const UserModals1 *>(rec);
    if (level == 0) {
        if (m0->min_passwd_len > 0xFFFF || m0->password_hist_len > 0xFFFF)
            return 87;
        classes[0].number = 1;
        classes[0].access = DOMAIN_READ_PASSWORD_PARAMETERS | DOMAIN_WRITE_PASSWORD_PARAMS;
        classes[1].number = 3;
        classes[1].access = DOMAIN_READ_OTHER_PARAMETERS | DOMAIN_WRITE_OTHER_PARAMETERS;
        nclasses = 2;
    } else if (level == 1) {
        if (m1->role != 2 && m1->role != 3)
            return 87;
        classes[0].number = 7;
        classes[0].access = DOMAIN_ADMINISTER_SERVER | DOMAIN_READ_OTHER_PARAMETERS;
        nclasses = 1;
        if (m1->primary) {
            classes[1].number = 6;
            classes[1].access = classes[0].access;
            nclasses = 2;
        }
    } else {
        return 124;
    }
    uint32_t access = 0;
    for (int i = 0; i < nclasses; i++)
        access |= classes[i].access;
    SAMPR_HANDLE d = nullptr;
    int st = acc_opendomain(nullptr, access, ACC_ACCOUNT, &d, nullptr);
    if (st)
        return st;

    NTSTATUS s = 0;
    for (int i = 0; s == 0 && i < nclasses; i++) {
        Class &c = classes[i];
        s = VorSamrQueryInformationDomain(d, c.number, &c.old);
        if (s)
            break;
        c.now = *c.old;
        switch (c.number) {
        case 1:
            c.now.Password.MinPasswordLength = uint16_t(m0->min_passwd_len);
            c.now.Password.PasswordHistoryLength = uint16_t(m0->password_hist_len);
            c.now.Password.MaxPasswordAge.LowPart = acc_deltatime(m0->max_passwd_age);
            c.now.Password.MinPasswordAge.LowPart = acc_deltatime(m0->min_passwd_age);
            break;
        case 3:
            c.now.Logoff.LowPart = acc_deltatime(m0->force_logoff);
            break;
        case 6: {
            size_t n = strlen(m1->primary);
            c.now.Replication = MBSCHAR_STRING{uint16_t(n > 0xFFFE ? 0xFFFF : n),
                                               uint16_t(n > 0xFFFE ? 0xFFFF : n + 1), m1->primary};
            break;
        }
        case 7:
            c.now.Role = m1->role;
            break;
        }
    }

    // The role goes to the LSA policy and the builtin domain first; what they held is kept so
    // that a failure leaves all three agreeing.
    uint16_t old_policy = 0;
    uint32_t old_builtin = 0;
    bool policy_set = false, builtin_set = false;
    for (int i = 0; s == 0 && i < nclasses; i++) {
        Class &c = classes[i];
        if (c.number == 7) {
            s = get_rolepolicy(&old_policy);
            if (s == 0)
                s = get_rolebuiltin(&old_builtin);
            if (s == 0 && (s = acc_rolepolicy(c.now.Role)) == 0)
                policy_set = true;
            if (s == 0 && (s = acc_rolebuiltin(c.now.Role)) == 0)
                builtin_set = true;
            if (s)
                break;
        }
        s = VorSamrSetInformationDomain(d, c.number, &c.now);
        c.written = s == 0;
    }
    if (s) {
        st = int(NtStatusToApiStatus(s));
        for (int i = nclasses - 1; i >= 0; i--)
            if (classes[i].written)
                VorSamrSetInformationDomain(d, classes[i].number, classes[i].old);
        if (builtin_set)
            acc_rolebuiltin(old_builtin);
        if (policy_set)
            acc_rolepolicy(old_policy);
    }
    for (int i = 0; i < nclasses; i++)
        SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(classes[i].old, classes[i].number);
    VorSamrCloseHandle(&d);
    return st;
}

namespace {

// One group of a membership replacement.
enum GroupStep { STEP_ADD, STEP_KEEP, STEP_CHANGE, STEP_REMOVE };
struct GroupEntry {
    uint32_t rid;
    uint32_t attributes; // to give (add, change)
    uint32_t old;        // held before (change, remove)
    GroupStep step;
    bool done;
    SAMPR_HANDLE handle;
};

int by_rid(const void *a, const void *b) {
    uint32_t x = static_cast<const GroupEntry *>(a)->rid,
             y = static_cast<const GroupEntry *>(b)->rid;
    return x < y ? -1 : x > y;
}

constexpr NTSTATUS kMemberRefused = 0xC00000A4;

} // namespace

int acc_usersetgroups(const char *name, int level, const char *const *groups,
                      const uint32_t *attributes, uint32_t count) {
    if (level != 0 && level != 1)
        return 124;
    SAMPR_HANDLE account = nullptr, user = nullptr;
    SAMPR_GET_GROUPS_BUFFER *current = nullptr;
    uint32_t urid = 0, n = 0;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_ACCOUNT, &account, nullptr);
    if (st == 0)
        st = acc_finduser(account, USER_LIST_GROUPS, name, &user, &urid);
    NTSTATUS s = 0;
    if (st == 0 && (s = VorSamrGetGroupsForUser(user, &current)) != 0)
        st = int(NtStatusToApiStatus(s));
    uint32_t ncur = current ? current->MembershipCount : 0;
    GroupEntry *list = nullptr;
    if (st == 0) {
        list = static_cast<GroupEntry *>(lmcalloc(size_t(count) + ncur + 1, sizeof(GroupEntry)));
        if (!list)
            st = 8;
    }
    // The requested groups, sorted by relative id without duplicates.
    for (uint32_t i = 0; st == 0 && i < count; i++) {
        uint32_t rid = 0;
        st = acc_findgroup(account, 0, groups[i], nullptr, &rid);
        if (st == 0)
            list[n++] =
                GroupEntry{rid, level == 1 ? attributes[i] : 7u, 0, STEP_ADD, false, nullptr};
    }
    if (st == 0 && n) {
        qsort(list, n, sizeof(GroupEntry), by_rid);
        uint32_t k = 1;
        for (uint32_t i = 1; i < n; i++)
            if (list[i].rid != list[k - 1].rid)
                list[k++] = list[i];
        n = k;
    }
    // What each current group becomes: kept, given other attributes, or removed.
    const uint32_t requested = n;
    for (uint32_t i = 0; st == 0 && i < ncur; i++) {
        const SAMPR_GROUP_MEMBERSHIP &g = current->Groups[i];
        GroupEntry *e = nullptr;
        for (uint32_t j = 0; j < requested && !e; j++)
            if (list[j].rid == g.RelativeId)
                e = &list[j];
        bool twice = false;
        for (uint32_t j = requested; j < n; j++)
            twice |= list[j].rid == g.RelativeId;
        if (twice || (e && e->step != STEP_ADD)) {
            st = 2140;
        } else if (e) {
            e->old = g.Attributes;
            e->step = level == 1 && e->attributes != g.Attributes ? STEP_CHANGE : STEP_KEEP;
        } else {
            list[n++] = GroupEntry{g.RelativeId, 0, g.Attributes, STEP_REMOVE, false, nullptr};
        }
    }
    for (uint32_t i = 0; st == 0 && i < n; i++) {
        if (list[i].step == STEP_KEEP)
            continue;
        s = VorSamrOpenGroup(account, GROUP_ADD_MEMBER | GROUP_REMOVE_MEMBER, list[i].rid,
                             &list[i].handle);
        if (s)
            st = int(NtStatusToApiStatus(s));
    }
    // Adds first, then removes and attribute changes.
    for (int pass = 0; st == 0 && pass < 2; pass++) {
        for (uint32_t i = 0; st == 0 && i < n; i++) {
            GroupEntry &e = list[i];
            if ((pass == 0) != (e.step == STEP_ADD) || e.step == STEP_KEEP)
                continue;
            if (e.step == STEP_ADD) {
                s = VorSamrAddMemberToGroup(e.handle, urid, e.attributes);
                if (s == kMemberRefused && level == 0)
                    s = VorSamrAddMemberToGroup(e.handle, urid, e.attributes = 6);
            } else if (e.step == STEP_REMOVE) {
                s = VorSamrRemoveMemberFromGroup(e.handle, urid);
            } else {
                s = VorSamrSetMemberAttributesOfGroup(e.handle, urid, e.attributes);
            }
            if (s)
                st = int(NtStatusToApiStatus(s));
            else
                e.done = true;
        }
    }
    // Undo what was done, in the reverse order.
    for (uint32_t i = n; st && i-- > 0;) {
        const GroupEntry &e = list[i];
        if (!e.done)
            continue;
        if (e.step == STEP_ADD)
            VorSamrRemoveMemberFromGroup(e.handle, urid);
        else if (e.step == STEP_REMOVE)
            VorSamrAddMemberToGroup(e.handle, urid, e.old);
        else
            VorSamrSetMemberAttributesOfGroup(e.handle, urid, e.old);
    }
    for (uint32_t i = 0; i < n; i++)
        if (list[i].handle)
            VorSamrCloseHandle(&list[i].handle);

    if (list)
        lmfree(list);
    free_groups(current);
    if (user)
        VorSamrCloseHandle(&user);
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}

// ---- Global groups ------------------------------------------------------------------------

namespace {

void free_group_info(SAMPR_GROUP_INFO_BUFFER *b, uint32_t info_class) {
    if (!b)
        return;
    if (info_class == 1) {
        lmfree(b->General.Name.Buffer);
        lmfree(b->General.AdminComment.Buffer);
    } else if (info_class == 2 || info_class == 4) {
        lmfree(b->Name.Buffer);
    }
    lmfree(b);
}

void free_members(SAMPR_GET_MEMBERS_BUFFER *m) {
    if (m) {
        lmfree(m->Members);
        lmfree(m->Attributes);
        lmfree(m);
    }
}

bool reserved_group(const char *name) {
    static const char *const kReserved[] = {"users", "guests", "admins", "local"};
    for (const char *r : kReserved)
        if (strcasecmp(name, r) == 0)
            return true;
    return false;
}

// A group's name and comment (class 1), opened with read access from the account domain.
int group_info(SAMPR_HANDLE domain, uint32_t rid, SAMPR_GROUP_INFO_BUFFER **info) {
    SAMPR_HANDLE g = nullptr;
    NTSTATUS s = VorSamrOpenGroup(domain, GROUP_READ_INFORMATION, rid, &g);
    if (s == 0)
        s = VorSamrQueryInformationGroup(g, 1, info);
    if (g)
        VorSamrCloseHandle(&g);
    return s ? int(NtStatusToApiStatus(s)) : 0;
}

// Places the strings of one entry (the comment first, so that the name lies lowest) and writes
// their offsets; false, with nothing written, when the entry and its strings do not fit.
bool put_group(UserInfoBuffer *buf, size_t entry, const MBSCHAR_STRING &name,
               const MBSCHAR_STRING *comment) {
    const size_t lens[2] = {comment ? size_t(comment->Length) : 0, name.Length};
    size_t top = buf->top, bottom = buf->bottom + entry;
    for (int i = comment ? 0 : 1; i < 2; i++) {
        if (lens[i] + 1 > top || ((top - lens[i] - 1) & ~size_t(1)) < bottom)
            return false;
        top = (top - lens[i] - 1) & ~size_t(1);
    }
    unsigned char *rec = acc_recput(buf, entry);
    if (comment)
        put32(rec + 4,
              uint32_t(acc_strput(buf, comment->Buffer ? comment->Buffer : "", comment->Length)));
    put32(rec, uint32_t(acc_strput(buf, name.Buffer ? name.Buffer : "", name.Length)));
    return true;
}

// A buffer bounded by the caller's size rounded up to 4 (the allocation may be larger).
int bounded_buffer(UserInfoBuffer *buf, uint32_t bufsize) {
    const size_t limit = bufsize ? (size_t(bufsize) + 3) & ~size_t(3) : 4;
    int st = acc_bufinit(buf, limit);
    if (st == 0)
        buf->size = buf->top = limit;
    return st;
}

} // namespace

int acc_groupadd(int level, const GroupRecord *rec) {
    if (level != 0 && level != 1)
        return 124;
    if (!rec->name)
        return 87;
    if (reserved_group(rec->name))
        return 2234;
    SAMPR_HANDLE account = nullptr, builtin = nullptr, group = nullptr;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP | DOMAIN_CREATE_GROUP, ACC_ACCOUNT, &account,
                            nullptr);
    if (st == 0)
        st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_BUILTIN, &builtin, nullptr);
    if (st == 0) {
        uint32_t r = 0, use = 0;
        NTSTATUS s = lookup_one(builtin, rec->name, &r, &use);
        if (s == 0)
            st = 2223;
        else if (s != kNoneMapped)
            st = int(NtStatusToApiStatus(s));
    }
    if (st == 0) {
        MBSCHAR_STRING n = mbs(rec->name);
        uint32_t rid = 0;
        NTSTATUS s =
            VorSamrCreateGroupInDomain(account, &n, SAM_DELETE | GROUP_WRITE_ACCOUNT, &group, &rid);
        if (s == 0 && level == 1 && rec->comment) {
            SAMPR_GROUP_INFO_BUFFER b{};
            b.AdminComment = mbs(rec->comment);
            s = VorSamrSetInformationGroup(group, 4, &b);
            if (s)
                VorSamrDeleteGroup(&group);
        }
        if (s)
            st = int(NtStatusToApiStatus(s));
    }
    if (group)
        VorSamrCloseHandle(&group);
    if (builtin)
        VorSamrCloseHandle(&builtin);
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}

int acc_groupenum(int level, uint32_t bufsize, UserInfoBuffer *buf, uint32_t *count,
                  uint32_t *total) {
    buf->base = nullptr;
    buf->size = buf->top = buf->bottom = 0;
    *count = *total = 0;
    if (level != 0 && level != 1)
        return 124;
    const size_t entry = level == 0 ? 4 : 8;
    SAMPR_HANDLE account = nullptr;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP | DOMAIN_LIST_ACCOUNTS | 0x4, ACC_ACCOUNT,
                            &account, nullptr);
    if (st == 0)
        st = bounded_buffer(buf, bufsize);
    uint32_t remaining = 0;
    if (st == 0) {
        VOR_SAMPR_DOMAIN_INFO_BUFFER *d = nullptr;
        NTSTATUS s = VorSamrQueryInformationDomain(account, 2, &d);
        if (s == 0)
            remaining = d->General.GroupCount;
        else
            st = int(NtStatusToApiStatus(s));
        SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(d, 2);
    }
    // Batches from the start of the domain each request; the total is what was packed plus
    // what is left, however the count of the domain and the batches disagree.
    int result = 0;
    uint32_t key = 0;
    bool finished = false;
    while (st == 0 && result != 234 && !finished) {
        SAMPR_ENUMERATION_BUFFER *b = nullptr;
        uint32_t n = 0;
        NTSTATUS s = VorSamrEnumerateGroupsInDomain(account, &key, &b, uint32_t(buf->size), &n);
        if (s != 0 && s != kMoreEntries && s != kNoMoreEntries) {
            st = int(NtStatusToApiStatus(s));
            free_batch(b);
            break;
        }
        uint32_t got = b ? b->EntriesRead : 0;
        finished = s != kMoreEntries || got == 0;
        if (remaining < got)
            remaining = got;
        for (uint32_t i = 0; st == 0 && i < got; i++) {
            const SAMPR_RID_ENUMERATION &e = b->Buffer[i];
            SAMPR_GROUP_INFO_BUFFER *info = nullptr;
            if (level == 1)
                st = group_info(account, e.RelativeId, &info);
            if (st == 0 &&
                !put_group(buf, entry, e.Name, level == 1 ? &info->General.AdminComment : nullptr))
                result = 234;
            free_group_info(info, 1);
            if (st || result)
                break;
            ++*count;
            remaining--;
        }
        free_batch(b);
    }
    if (st == 0) {
        *total = *count + remaining;
        st = result;
    } else {
        acc_buffree(buf);
        *count = 0;
    }
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}

int acc_groupgetinfo(const char *name, int level, UserInfoBuffer *buf) {
    buf->base = nullptr;
    buf->size = buf->top = buf->bottom = 0;
    if (level != 0 && level != 1)
        return 124;
    SAMPR_HANDLE account = nullptr;
    SAMPR_GROUP_INFO_BUFFER *info = nullptr;
    uint32_t rid = 0;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_ACCOUNT, &account, nullptr);
    if (st == 0)
        st = acc_findgroup(account, 0, name, nullptr, &rid);
    if (st == 0)
        st = group_info(account, rid, &info);
    if (st == 0) {
        const MBSCHAR_STRING &n = info->General.Name, &c = info->General.AdminComment;
        size_t room = level == 0 ? n.Length + 5 : n.Length + c.Length + 14;
        st = acc_bufinit(buf, (room + 1) & ~size_t(1));
        if (st == 0 && !put_group(buf, level == 0 ? 4 : 8, n, level == 1 ? &c : nullptr))
            st = 8;
    }
    if (st)
        acc_buffree(buf);
    free_group_info(info, 1);
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}

int acc_groupsetinfo(const char *name, int level, const GroupRecord *rec) {
    const char *value = level == 0 ? rec->name : rec->comment;
    if (level != 0 && level != 1 && level != 1002)
        return 124;
    SAMPR_HANDLE account = nullptr, group = nullptr;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_ACCOUNT, &account, nullptr);
    if (st == 0)
        st = acc_findgroup(account, GROUP_READ_INFORMATION | GROUP_WRITE_ACCOUNT, name, &group,
                           nullptr);
    if (st == 0 && value) {
        SAMPR_GROUP_INFO_BUFFER b{};
        b.Name = mbs(value); // the name and the comment share the union's first member
        NTSTATUS s = VorSamrSetInformationGroup(group, level == 0 ? 2 : 4, &b);
        if (s)
            st = int(NtStatusToApiStatus(s));
    }
    if (group)
        VorSamrCloseHandle(&group);
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}

int acc_groupmember(const char *group_name, const char *user_name, int add) {
    SAMPR_HANDLE account = nullptr, group = nullptr;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_ACCOUNT, &account, nullptr);
    if (st == 0)
        st = acc_findgroup(account, add ? GROUP_ADD_MEMBER : GROUP_REMOVE_MEMBER, group_name,
                           &group, nullptr);
    uint32_t rid = 0, use = 0;
    if (st == 0) {
        NTSTATUS s = lookup_one(account, user_name, &rid, &use);
        if (s == kNoneMapped || (s == 0 && use != SidTypeUser))
            st = 2221;
        else if (s)
            st = int(NtStatusToApiStatus(s));
    }
    if (st == 0) {
        NTSTATUS s;
        if (add) {
            s = VorSamrAddMemberToGroup(group, rid, 7);
            if (s == kMemberRefused)
                s = VorSamrAddMemberToGroup(group, rid, 6);
        } else {
            s = VorSamrRemoveMemberFromGroup(group, rid);
        }
        if (s)
            st = int(NtStatusToApiStatus(s));
    }
    if (group)
        VorSamrCloseHandle(&group);
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}

namespace {

// The members of an open group that are users: relative ids, attributes and names. 2220 when
// the names of the members cannot be had, else the mapped status.
struct Members {
    SAMPR_GET_MEMBERS_BUFFER *ids = nullptr;
    SAMPR_RETURNED_USTRING_ARRAY names{};
    SAMPR_ULONG_ARRAY use{};
    ~Members() {
        free_members(ids);
        free_names(&names);
        lmfree(use.Element);
    }
    uint32_t size() const { return ids ? ids->MemberCount : 0; }
    bool user(uint32_t i) const { return i < use.Count && use.Element[i] == SidTypeUser; }
};

int members_of(SAMPR_HANDLE account, SAMPR_HANDLE group, Members *m, int unmapped) {
    NTSTATUS s = VorSamrGetMembersInGroup(group, &m->ids);
    if (s == 0 && m->size()) {
        s = VorSamrLookupIdsInDomain(account, m->size(), m->ids->Members, &m->names, &m->use);
        if (s == kNoneMapped)
            return unmapped;
        if (s == 0 && (m->names.Count < m->size() || m->use.Count < m->size()))
            s = 0xC0000001;
    }
    return s ? int(NtStatusToApiStatus(s)) : 0;
}

} // namespace

int acc_groupmembers(const char *name, int level, UserInfoBuffer *buf, uint32_t *count,
                     uint32_t *total) {
    buf->base = nullptr;
    buf->size = buf->top = buf->bottom = 0;
    *count = *total = 0;
    if (level != 0 && level != 1)
        return 124;
    const size_t entry = level == 0 ? 4 : 8;
    SAMPR_HANDLE account = nullptr, group = nullptr;
    Members m;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_ACCOUNT, &account, nullptr);
    if (st == 0)
        st = acc_findgroup(account, GROUP_LIST_MEMBERS, name, &group, nullptr);
    if (st == 0)
        st = members_of(account, group, &m, 2220);
    if (st == 0)
        st = acc_bufinit(buf, (entry + 22) * (m.size() + 1));
    for (uint32_t i = 0; st == 0 && i < m.size(); i++) {
        if (!m.user(i))
            continue;
        const MBSCHAR_STRING &n = m.names.Element[i];
        unsigned char *rec = acc_recput(buf, entry);
        long at = rec ? acc_strput(buf, n.Buffer ? n.Buffer : "", n.Length) : -1;
        if (at < 0) {
            st = 8;
            break;
        }
        put32(rec, uint32_t(at));
        if (level == 1)
            put32(rec + 4, m.ids->Attributes[i]);
        ++*count;
    }
    if (st == 0)
        *total = *count;
    else {
        acc_buffree(buf);
        *count = 0;
    }
    if (group)
        VorSamrCloseHandle(&group);
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}

int acc_groupsetusers(const char *name, int level, const char *const *users,
                      const uint32_t *attributes, uint32_t count, int del) {
    if (level != 0 && level != 1)
        return 124;
    SAMPR_HANDLE account = nullptr, group = nullptr;
    const uint32_t access = 0x1D | (del ? SAM_DELETE : 0);
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_ACCOUNT, &account, nullptr);
    if (st == 0)
        st = acc_findgroup(account, access, name, &group, nullptr);
    uint32_t base_attr = 7;
    if (st == 0 && level == 0) {
        SAMPR_GROUP_INFO_BUFFER *a = nullptr;
        NTSTATUS s = VorSamrQueryInformationGroup(group, 3, &a);
        if (s == 0)
            base_attr = (a->Attributes & 1) | 6;
        else
            st = int(NtStatusToApiStatus(s));
        free_group_info(a, 3);
    }
    Members m;
    if (st == 0)
        st = members_of(account, group, &m, 2140);
    GroupEntry *list = nullptr;
    if (st == 0) {
        list =
            static_cast<GroupEntry *>(lmcalloc(size_t(count) + m.size() + 1, sizeof(GroupEntry)));
        if (!list)
            st = 8;
    }
    // The requested users, sorted by relative id without duplicates.
    uint32_t n = 0;
    for (uint32_t i = 0; st == 0 && i < count; i++) {
        uint32_t rid = 0, use = 0;
        NTSTATUS s = lookup_one(account, users[i], &rid, &use);
        if (s == kNoneMapped || (s == 0 && use != SidTypeUser))
            st = 2221;
        else if (s)
            st = int(NtStatusToApiStatus(s));
        else
            list[n++] = GroupEntry{
                rid, level == 1 ? attributes[i] : base_attr, 0, STEP_ADD, false, nullptr};
    }
    if (st == 0 && n) {
        qsort(list, n, sizeof(GroupEntry), by_rid);
        uint32_t k = 1;
        for (uint32_t i = 1; i < n; i++)
            if (list[i].rid != list[k - 1].rid)
                list[k++] = list[i];
        n = k;
    }
    // What each current member becomes: kept, given other attributes, or removed.
    const uint32_t requested = n;
    for (uint32_t i = 0; st == 0 && i < m.size(); i++) {
        if (!m.user(i))
            continue;
        const uint32_t rid = m.ids->Members[i], held = m.ids->Attributes[i];
        GroupEntry *e = nullptr;
        for (uint32_t j = 0; j < requested && !e; j++)
            if (list[j].rid == rid)
                e = &list[j];
        bool twice = false;
        for (uint32_t j = requested; j < n; j++)
            twice |= list[j].rid == rid;
        if (twice || (e && e->step != STEP_ADD)) {
            st = 2140;
        } else if (e) {
            e->old = held;
            e->step = level == 1 && e->attributes != held ? STEP_CHANGE : STEP_KEEP;
        } else {
            list[n++] = GroupEntry{rid, 0, held, STEP_REMOVE, false, nullptr};
        }
    }
    // Adds first, then removes and attribute changes, then the group itself when deleting.
    NTSTATUS s = 0;
    for (int pass = 0; st == 0 && pass < 2; pass++) {
        for (uint32_t i = 0; st == 0 && i < n; i++) {
            GroupEntry &e = list[i];
            if ((pass == 0) != (e.step == STEP_ADD) || e.step == STEP_KEEP)
                continue;
            if (e.step == STEP_ADD)
                s = VorSamrAddMemberToGroup(group, e.rid, e.attributes);
            else if (e.step == STEP_REMOVE)
                s = VorSamrRemoveMemberFromGroup(group, e.rid);
            else
                s = VorSamrSetMemberAttributesOfGroup(group, e.rid, e.attributes);
            if (s)
                st = int(NtStatusToApiStatus(s));
            else
                e.done = true;
        }
    }
    if (st == 0 && del && (s = VorSamrDeleteGroup(&group)) != 0)
        st = int(NtStatusToApiStatus(s));
    // Undo what was done, in the reverse order.
    for (uint32_t i = n; st && group && i-- > 0;) {
        const GroupEntry &e = list[i];
        if (!e.done)
            continue;
        if (e.step == STEP_ADD)
            VorSamrRemoveMemberFromGroup(group, e.rid);
        else if (e.step == STEP_REMOVE)
            VorSamrAddMemberToGroup(group, e.rid, e.old);
        else
            VorSamrSetMemberAttributesOfGroup(group, e.rid, e.old);
    }
    lmfree(list);
    if (group)
        VorSamrCloseHandle(&group);
    if (account)
        VorSamrCloseHandle(&account);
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
