// The user accounts layer: reading user records (levels, enumeration).
#include "accpriv.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "core/alloc.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "core/ntstatus.h"
#include "ledger/sam.h"
#include "netstub/userlevels.h"
#include "secstore/security.h"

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
} // namespace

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

constexpr uint32_t kCountBatch = 0xFFFF;
} // namespace

void free_batch(SAMPR_ENUMERATION_BUFFER *b) {
    for (uint32_t i = 0; b && b->Buffer && i < b->EntriesRead; i++)
        lmfree(b->Buffer[i].Name.Buffer);
    if (b)
        lmfree(b->Buffer);
    lmfree(b);
}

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
