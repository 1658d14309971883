// The user accounts layer: writing user records (add, set, password change) and the listing of
// a user's groups.
#include "accpriv.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "core/alloc.h"
#include "core/crypto.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "core/ntstatus.h"
#include "ledger/ledger_types.h"
#include "ledger/sam.h"
#include "secstore/security.h"

namespace {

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
