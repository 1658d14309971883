// The access-list API: resource names parsed into server, share and path; descriptors read and
// stored through the server service client; ACEs turned into access-list entries and back with
// the account names the server's LSA gives; the access-list buffers with their relocation.
#include "netstub/access.h"

#include <string.h>

#include <string>

#include "core/alloc.h"
#include "core/ntsd.h"
#include "core/ntstatus.h"
#include "core/redir.h"
#include "ledger/lsa.h"
#include "netstub/lsa.h"
#include "netstub/srvsvc.h"
#include "rpcifs/srvsvc.h"
#include "secstore/security.h"

namespace {

constexpr uint32_t kNoMemory = 8, kInvalidParameter = 87, kInvalidLevel = 124, kBadPath = 161,
                   kMoreData = 234, kInvalidData = 13, kInternalError = 2140, kUserNotFound = 2221,
                   kSomeNotMapped = 6427, kTooManyEntries = 6429;
constexpr uint32_t kBufferMax = 65535;
constexpr uint32_t kHeaderWire = 20, kEntryWire = 12, kAceRoom = 76;

uint32_t (*Reserve)(BUFFER_DESCRIPTOR *, int, uint32_t, uint32_t, NETP_RELOCATE_ROUTINE,
                    uint32_t) = NetpAllocateEnumBuffer;
int (*FileAttrs)(const char *, uint16_t *) = qfileattrs;

// ---- Small owners -----------------------------------------------------------------------------

struct Text {
    char *p = nullptr;
    ~Text() { lmfree(p); }
};

struct Policy {
    LSAPR_HANDLE h = nullptr;
    ~Policy() {
        if (h)
            LsaClose(&h);
    }
};

void free_domains(LSAPR_REFERENCED_DOMAIN_LIST *d) {
    if (!d)
        return;
    for (uint32_t i = 0; d->Domains && i < d->Entries; i++) {
        lmfree(d->Domains[i].Name.Buffer);
        lmfree(d->Domains[i].Sid);
    }
    lmfree(d->Domains);
    lmfree(d);
}

// S-1-5-32.
PSID builtin_sid() {
    static const uint8_t sid[] = {1, 1, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0};
    return const_cast<uint8_t *>(sid);
}

// The SID without its last sub-authority equals prefix.
bool in_domain(PSID sid, PSID prefix) {
    auto *s = static_cast<uint8_t *>(sid);
    auto *p = static_cast<uint8_t *>(prefix);
    return s[1] >= 1 && s[1] - 1 == p[1] && memcmp(s + 2, p + 2, 6) == 0 &&
           memcmp(s + 8, p + 8, 4u * p[1]) == 0;
}

std::string counted(const MBSCHAR_STRING &s) {
    return s.Buffer ? std::string(s.Buffer, strnlen(s.Buffer, s.Length)) : std::string();
}

// ---- Accounts ---------------------------------------------------------------------------------

// The account name ("domain\name" or "name") and use of a SID.
uint32_t get_ug_name(LSAPR_HANDLE policy, PSID sid, const std::string &account_domain,
                     std::string *name, uint32_t *use) {
    LSAPR_REFERENCED_DOMAIN_LIST *domains = nullptr;
    LSAPR_TRANSLATED_NAME *names = nullptr;
    uint32_t mapped = 0;
    NTSTATUS st = LsaICLookupSids(policy, 1, &sid, &domains, &names, 1, &mapped);
    uint32_t rc = 0;
    if (NT_ERROR(st) || !names) {
        rc = NT_ERROR(st) ? NtStatusToApiStatus(st) : kUserNotFound;
    } else if (names[0].Use == 6 || names[0].Use == 8) {
        rc = kInvalidData;
    } else if (names[0].DomainIndex < 0 || !domains || !domains->Domains ||
               (uint32_t)names[0].DomainIndex >= domains->Entries) {
        rc = kUserNotFound;
    } else {
        std::string domain = counted(domains->Domains[names[0].DomainIndex].Name);
        if (names[0].Use == 4 && in_domain(sid, builtin_sid()))
            domain = account_domain;
        if (names[0].Use == 5 || RtlEqualSid(sid, builtin_sid()))
            domain.clear();
        std::string account = counted(names[0].Name);
        *name = domain.empty() ? account : domain + "\\" + account;
        *use = names[0].Use;
    }
    if (names)
        lmfree(names[0].Name.Buffer);
    lmfree(names);
    free_domains(domains);
    return rc;
}

// The SID of an account name (a new lmmalloc SID).
uint32_t api_name_to_sid(LSAPR_HANDLE policy, const char *name, const std::string &builtin_name,
                         PSID *sid) {
    *sid = nullptr;
    std::string given = name;
    std::string alternative;
    size_t slash = given.find('\\');
    bool two = slash != std::string::npos && !builtin_name.empty();
    if (two)
        alternative = builtin_name + "\\" + given.substr(slash + 1);
    MBSCHAR_STRING names[2] = {
        {(uint16_t)given.size(), (uint16_t)(given.size() + 1), given.data()},
        {(uint16_t)alternative.size(), (uint16_t)(alternative.size() + 1), alternative.data()}};
    LSAPR_REFERENCED_DOMAIN_LIST *domains = nullptr;
    LSA_TRANSLATED_SID *sids = nullptr;
    uint32_t mapped = 0;
    NTSTATUS st = LsaICLookupNames(policy, two ? 2 : 1, names, &domains, &sids, 1, &mapped);
    uint32_t rc = 0;
    if (st == 0xC0000073) {
        // None mapped: the LSA does not know the name.
        rc = kUserNotFound;
    } else if ((NT_ERROR(st) && mapped == 0) || !sids) {
        rc = kInternalError;
    } else {
        const LSA_TRANSLATED_SID &t = two && sids[1].RelativeId != 0 ? sids[1] : sids[0];
        bool usable = t.Use == 1 || t.Use == 2 || t.Use == 4 || t.Use == 5;
        if (!usable || t.DomainIndex < 0 || !domains || !domains->Domains ||
            (uint32_t)t.DomainIndex >= domains->Entries ||
            !RtlValidSid(domains->Domains[t.DomainIndex].Sid))
            rc = kUserNotFound;
        else if (NTSTATUS b =
                     RtlBuildExtendedSid(sid, domains->Domains[t.DomainIndex].Sid, t.RelativeId))
            rc = NtStatusToApiStatus(b);
    }
    lmfree(sids);
    free_domains(domains);
    return rc;
}

// The server's policy, its account domain's name and the builtin domain's name.
uint32_t open_lookups(const char *server, Policy *policy, std::string *account_domain) {
    NTSTATUS st = OpenPolicy(server, 0x801, &policy->h);
    if (st)
        return NtStatusToApiStatus(st);
    VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
    st = LsaQueryInformationPolicy(policy->h, PolicyAccountDomainInformation, &info);
    if (st)
        return NtStatusToApiStatus(st);
    *account_domain = counted(info->PolicyAccountDomainInfo.DomainName);
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(PolicyAccountDomainInformation, info);
    return 0;
}

// ---- Buffers ----------------------------------------------------------------------------------

// Appends a header or an entry; the status of a reservation or a copy that failed.
uint32_t fill(BUFFER_DESCRIPTOR *d, uint32_t kind, const void *record) {
    if (kind == 1) {
        auto *r = static_cast<const ACCESS_INFO *>(record);
        const char *names[2] = {r->ResourceName ? r->ResourceName : "",
                                r->OwnerName ? r->OwnerName : ""};
        uint64_t need = sizeof(ACCESS_INFO) + strlen(names[0]) + 1 + strlen(names[1]) + 1;
        if (need > kBufferMax)
            return kInternalError;
        if (uint32_t st = Reserve(d, 0, kBufferMax, (uint32_t)need, AccessRelocationRoutine, 0))
            return st;
        auto *h = reinterpret_cast<ACCESS_INFO *>(d->FixedDataEnd);
        d->FixedDataEnd += sizeof(ACCESS_INFO);
        if (!NetpCopyStringToBuffer(names[0], (uint32_t)strlen(names[0]), d->FixedDataEnd,
                                    &d->EndOfVariableData, &h->ResourceName) ||
            !NetpCopyStringToBuffer(names[1], (uint32_t)strlen(names[1]), d->FixedDataEnd,
                                    &d->EndOfVariableData, &h->OwnerName))
            return kInternalError;
        h->PermissionCount = r->PermissionCount;
        h->AuditCount = r->AuditCount;
        h->ResourceType = r->ResourceType;
        return 0;
    }
    if (kind == 2) {
        auto *r = static_cast<const ACCESS_LIST_ENTRY *>(record);
        const char *name = r->AccountName ? r->AccountName : "";
        uint64_t need = sizeof(ACCESS_LIST_ENTRY) + strlen(name) + 1;
        if (need > kBufferMax)
            return kInternalError;
        if (uint32_t st = Reserve(d, 0, kBufferMax, (uint32_t)need, AccessRelocationRoutine, 0))
            return st;
        auto *e = reinterpret_cast<ACCESS_LIST_ENTRY *>(d->FixedDataEnd);
        d->FixedDataEnd += sizeof(ACCESS_LIST_ENTRY);
        if (!NetpCopyStringToBuffer(name, (uint32_t)strlen(name), d->FixedDataEnd,
                                    &d->EndOfVariableData, &e->AccountName))
            return kInternalError;
        e->Access = r->Access;
        e->Flags = r->Flags;
        return 0;
    }
    return kInvalidLevel;
}

// ---- Kinds ------------------------------------------------------------------------------------

uint32_t security_information(uint16_t parts) {
    uint32_t info = 0;
    if (parts & ACCESS_PART_PERMISSIONS)
        info |= 4;
    if (parts & ACCESS_PART_AUDITING)
        info |= 8;
    if (parts & ACCESS_PART_OWNER)
        info |= 1;
    return info;
}

// A file that is a directory gets kind 4.
uint32_t determine_resource_type(const char *server, const char *name, uint32_t kind,
                                 uint32_t *out) {
    *out = kind;
    size_t n = strlen(name);
    if (n && name[n - 1] == '\\') {
        *out = ACCESS_KIND_DIRECTORY;
        return 0;
    }
    if (kind != ACCESS_KIND_FILE)
        return 0;
    std::string path = name;
    if (name[0] == '\\' && name[1] != '\\') {
        // "\share\path": the share's directory on the server, joined with the path.
        const char *second = strchr(name + 1, '\\');
        if (!second)
            return kBadPath;
        std::string share(name + 1, second);
        uint8_t *buf = nullptr;
        uint32_t st = C_NetpShareGetInfo(server, share.c_str(), 502, &buf);
        if (st)
            return st;
        auto *r = reinterpret_cast<srvsvc::SHARE_INFO_502 *>(buf);
        path = std::string(r->shi502_path ? r->shi502_path : "") + second;
        lmfree(buf);
    }
    uint16_t attrs = 0;
    if (int rc = FileAttrs(path.c_str(), &attrs))
        return (uint32_t)rc;
    if (attrs & 0x10)
        *out = ACCESS_KIND_DIRECTORY;
    return 0;
}

// ---- Descriptor to list -----------------------------------------------------------------------

struct AceView {
    uint8_t type, flags;
    uint32_t mask;
    PSID sid;
};

AceView ace_at(PACL acl, uint32_t i) {
    void *a = nullptr;
    RtlGetAce(acl, i, &a);
    auto *b = static_cast<uint8_t *>(a);
    AceView v{b[0], b[1], 0, b + 8};
    memcpy(&v.mask, b + 4, 4);
    return v;
}

uint16_t ace_count(PACL acl) {
    uint16_t n;
    memcpy(&n, reinterpret_cast<uint8_t *>(acl) + 4, 2);
    return n;
}

// One entry for an ACE: 0, or a status that ends the whole conversion (memory). Entries whose
// account cannot be named, or that no longer fit, are left out.
uint32_t set_access_list_entry(BUFFER_DESCRIPTOR *d, LSAPR_HANDLE policy,
                               const std::string &account_domain, uint32_t kind, bool audit,
                               const AceView &ace, bool *added) {
    *added = false;
    std::string name;
    uint32_t use = 0;
    if (get_ug_name(policy, ace.sid, account_domain, &name, &use))
        return 0;
    uint32_t access;
    if (kind == ACCESS_KIND_PRINTQ)
        access =
            audit ? SpoolAuditMaskToApiAudit(ace.flags, ace.mask) : SpoolMaskToApiAccess(ace.mask);
    else
        access = AccessMaskToApiAccess(ace.mask);
    if (use == 2 || use == 4 || use == 5)
        access |= ACCESS_GROUP;
    ACCESS_LIST_ENTRY e{name.data(), access, ace.flags};
    uint32_t st = fill(d, 2, &e);
    if (st == kNoMemory || (st && !d->Buffer))
        return st;
    *added = st == 0;
    return 0;
}

uint32_t sd_to_access_info(const char *server, const char *resource, uint32_t kind, void *sd,
                           void **out) {
    *out = nullptr;
    BOOLEAN present = 0, defaulted = 0;
    PACL dacl = nullptr, sacl = nullptr;
    PSID owner = nullptr;
    BOOLEAN dacl_present = 0, sacl_present = 0;
    RtlGetDaclSecurityDescriptor(sd, &dacl_present, &dacl, &defaulted);
    RtlGetSaclSecurityDescriptor(sd, &sacl_present, &sacl, &defaulted);
    RtlGetOwnerSecurityDescriptor(sd, &owner, &defaulted);
    (void)present;
    Policy policy;
    std::string account_domain;
    if (uint32_t st = open_lookups(server, &policy, &account_domain))
        return st;
    std::string owner_name;
    uint32_t use = 0;
    if (!owner || !RtlValidSid(owner) ||
        get_ug_name(policy.h, owner, account_domain, &owner_name, &use))
        owner_name.clear();

    BUFFER_DESCRIPTOR d{};
    struct Owner {
        BUFFER_DESCRIPTOR *d;
        ~Owner() { lmfree(d->Buffer); }
    } guard{&d};
    ACCESS_INFO head{const_cast<char *>(resource), owner_name.data(), 0, 0, kind};
    if (uint32_t st = fill(&d, 1, &head))
        return st == kNoMemory ? st : kInternalError;
    uint32_t refined = kind;
    if (uint32_t st = determine_resource_type(server, resource, kind, &refined))
        return st;
    uint32_t perms = 0, audits = 0;
    for (uint32_t i = 0; dacl_present && dacl && i < ace_count(dacl); i++) {
        AceView a = ace_at(dacl, i);
        if (a.type != 0 && a.type != 1)
            continue;
        if (a.type == 1)
            a.mask = 0;
        bool added = false;
        if (uint32_t st =
                set_access_list_entry(&d, policy.h, account_domain, refined, false, a, &added))
            return st;
        perms += added;
    }
    for (uint32_t i = 0; sacl_present && sacl && i < ace_count(sacl); i++) {
        AceView a = ace_at(sacl, i);
        if (a.type != 2 || (a.flags & 0x08))
            continue;
        bool added = false;
        if (uint32_t st =
                set_access_list_entry(&d, policy.h, account_domain, refined, true, a, &added))
            return st;
        audits += added;
    }
    // Only now, with the buffer known to be alive, is the header completed.
    auto *h = reinterpret_cast<ACCESS_INFO *>(d.Buffer);
    h->PermissionCount = perms;
    h->AuditCount = audits;
    h->ResourceType = refined;
    *out = d.Buffer;
    d.Buffer = nullptr;
    return 0;
}

// ---- List to descriptor -----------------------------------------------------------------------

// An absolute descriptor whose parts are separate blocks, all freed with it.
struct AbsoluteSd {
    SECURITY_DESCRIPTOR sd{};
    PSID owner = nullptr;
    PACL dacl = nullptr, sacl = nullptr;
    ~AbsoluteSd() {
        lmfree(owner);
        lmfree(dacl);
        lmfree(sacl);
    }
};

uint32_t kind_mask(uint32_t kind, uint32_t access) {
    if (kind == ACCESS_KIND_PRINTQ)
        return ApiAccessToSpoolMask(access);
    if (kind == ACCESS_KIND_SHARE)
        return ApiAccessToShareMask(access);
    return ApiAccessToAccessMask(access);
}

uint32_t access_info_to_sd(const char *server, const ACCESS_INFO *info, uint32_t kind,
                           uint32_t secinfo, AbsoluteSd *out, bool *skipped) {
    *skipped = false;
    if (NTSTATUS st = RtlCreateSecurityDescriptor(&out->sd, 1))
        return NtStatusToApiStatus(st);
    Policy policy;
    std::string account_domain, builtin_name;
    if (uint32_t st = open_lookups(server, &policy, &account_domain))
        return st;
    uint32_t use = 0;
    if (get_ug_name(policy.h, builtin_sid(), account_domain, &builtin_name, &use))
        builtin_name.clear();
    auto *entries = reinterpret_cast<const ACCESS_LIST_ENTRY *>(info + 1);
    const ACCESS_LIST_ENTRY *audits = entries + info->PermissionCount;

    if ((secinfo & 1) && info->OwnerName && *info->OwnerName) {
        if (uint32_t st = api_name_to_sid(policy.h, info->OwnerName, builtin_name, &out->owner))
            return st;
        RtlSetOwnerSecurityDescriptor(&out->sd, out->owner, 0);
    }
    auto translate = [&](const ACCESS_LIST_ENTRY &e, PSID *sid) {
        if (api_name_to_sid(policy.h, e.AccountName ? e.AccountName : "", builtin_name, sid)) {
            *skipped = true;
            return false;
        }
        return true;
    };
    if (secinfo & 4) {
        uint64_t size = (uint64_t)kAceRoom * info->PermissionCount + 8;
        if (size > kBufferMax)
            return kTooManyEntries;
        out->dacl = static_cast<PACL>(lmcalloc(1, (size_t)size));
        if (!out->dacl)
            return kNoMemory;
        RtlCreateAcl(out->dacl, (uint32_t)size, 2);
        // Denials first, then the grants.
        for (int pass = 0; pass < 2; pass++)
            for (uint32_t i = 0; i < info->PermissionCount; i++) {
                const ACCESS_LIST_ENTRY &e = entries[i];
                bool deny = (e.Access & ACCESS_ALL_BITS) == 0;
                if (deny != (pass == 0))
                    continue;
                PSID sid = nullptr;
                if (!translate(e, &sid))
                    continue;
                uint32_t mask = kind_mask(kind, deny ? ACCESS_ALL_BITS : e.Access);
                NTSTATUS st =
                    deny ? RtlAddAccessDeniedAceWithFlags(out->dacl, 2, mask, sid, e.Flags & 0xFF)
                         : RtlAddAccessAllowedAceWithFlags(out->dacl, 2, mask, sid, e.Flags & 0xFF);
                lmfree(sid);
                if (st)
                    return NtStatusToApiStatus(st);
            }
        RtlSetDaclSecurityDescriptor(&out->sd, 1, out->dacl, 0);
    }
    if (secinfo & 8) {
        uint64_t size = (uint64_t)kAceRoom * info->AuditCount + 8;
        if (size > kBufferMax)
            return kTooManyEntries;
        if (info->AuditCount) {
            out->sacl = static_cast<PACL>(lmcalloc(1, (size_t)size));
            if (!out->sacl)
                return kNoMemory;
            RtlCreateAcl(out->sacl, (uint32_t)size, 2);
            for (uint32_t i = 0; i < info->AuditCount; i++) {
                const ACCESS_LIST_ENTRY &e = audits[i];
                PSID sid = nullptr;
                if (!translate(e, &sid))
                    continue;
                uint32_t mask = kind == ACCESS_KIND_PRINTQ ? ApiAuditToSpoolMask(e.Access & 0xFFFF)
                                                           : ApiAuditToAuditMask(e.Access);
                NTSTATUS st =
                    RtlAddAuditAccessAceWithFlags(out->sacl, 2, mask, sid, e.Flags & 0xFF,
                                                  (e.Flags & 0x40) != 0, (e.Flags & 0x80) != 0);
                lmfree(sid);
                if (st)
                    return NtStatusToApiStatus(st);
            }
            RtlSetSaclSecurityDescriptor(&out->sd, 1, out->sacl, 0);
        } else {
            RtlSetSaclSecurityDescriptor(&out->sd, 0, nullptr, 0);
        }
    }
    return 0;
}

} // namespace

extern "C" {

#ifdef NETSTUB_TEST_HOOKS
void netstub_test_access_reserve(uint32_t (*reserve)(BUFFER_DESCRIPTOR *, int, uint32_t, uint32_t,
                                                     NETP_RELOCATE_ROUTINE, uint32_t)) {
    Reserve = reserve ? reserve : NetpAllocateEnumBuffer;
}
void netstub_test_access_attrs(int (*attrs)(const char *, uint16_t *)) {
    FileAttrs = attrs ? attrs : qfileattrs;
}
#endif

// ---- Mappings ---------------------------------------------------------------------------------

uint32_t ApiAccessToAccessMask(uint32_t a) {
    uint32_t m = 0;
    if (a & 0x01)
        m |= 0x120089;
    if (a & 0x02)
        m |= 0x120116;
    if (a & 0x08)
        m |= 0x1200A0;
    if (a & 0x10)
        m |= 0x10000;
    if (a & 0x40)
        m |= 0x40000;
    if (a & 0x80)
        m |= 0x80000;
    if ((a & ACCESS_ALL_BITS) == ACCESS_ALL_BITS)
        m |= 0x1F01FF;
    return m;
}

uint32_t ApiAccessToShareMask(uint32_t a) {
    uint32_t m = 0;
    if (a & (0x01 | 0x08))
        m |= 0x1200A9;
    if (a & (0x02 | 0x10))
        m |= 0x1301BF;
    if (a & (0x40 | 0x80))
        m |= 0x1F01FF;
    return m;
}

uint32_t ApiAccessToSpoolMask(uint32_t a) {
    uint32_t m = 0;
    if (a & 0x04)
        m |= 0x20000000;
    if (a & 0x40)
        m |= 0x10040000;
    return m;
}

uint32_t ApiAuditToAuditMask(uint32_t a) {
    uint32_t m = 0;
    if (a & 0x01)
        m |= 0x1120089;
    if (a & 0x02)
        m |= 0x1120116;
    if (a & 0x08)
        m |= 0x1200A0;
    if (a & 0x10)
        m |= 0x10000;
    if (a & 0x40)
        m |= 0x40000;
    if (a & 0x80)
        m |= 0x80000;
    return m;
}

uint32_t ApiAuditToSpoolMask(uint32_t a) {
    uint32_t m = 0;
    if (a & (0x01 | 0x100))
        m |= 0x08;
    if (a & (0x20 | 0x200))
        m |= 0x04;
    if (a & (0x10 | 0x1000))
        m |= 0x10000;
    if (a & (0x40 | 0x4000))
        m |= 0x40000;
    return m;
}

uint32_t AccessMaskToApiAccess(uint32_t m) {
    uint32_t a = 0;
    if (m & 0x80000001)
        a |= 0x01;
    if (m & 0x40000002)
        a |= 0x02;
    if (m & 0x20000020)
        a |= 0x08;
    if (m & 0x10000)
        a |= 0x10;
    if (m & 0x40000)
        a |= 0x40;
    if (m & 0x80000)
        a |= 0x80;
    if ((m & 0x10000000) || (m & 0x1F01FF) == 0x1F01FF)
        a |= ACCESS_ALL_BITS;
    return a;
}

uint32_t SpoolMaskToApiAccess(uint32_t m) {
    uint32_t a = 0;
    if (m & 0x04)
        a |= 0x40;
    if (m & 0x08)
        a |= 0x04;
    return a;
}

uint32_t SpoolAuditMaskToApiAudit(uint32_t flags, uint32_t m) {
    uint32_t bits = 0;
    if (m & 0x40000)
        bits |= 0x40;
    if (m & 0x08)
        bits |= 0x01;
    if (m & 0x10000)
        bits |= 0x10;
    if (m & 0x04)
        bits |= 0x02;
    uint32_t a = 0;
    if (flags & 0x40)
        a |= bits;
    if (flags & 0x80)
        a |= bits << 8;
    return a;
}

// ---- ACEs -------------------------------------------------------------------------------------

NTSTATUS RtlAddAuditAccessAceWithFlags(PACL acl, uint32_t revision, ACCESS_MASK mask, PSID sid,
                                       uint32_t flags, BOOLEAN audit_success,
                                       BOOLEAN audit_failure) {
    if (!RtlValidSid(sid))
        return 0xC0000078;
    auto *a = reinterpret_cast<uint8_t *>(acl);
    if (a[0] != 2 || revision != 2)
        return 0xC0000059;
    void *free_ace = nullptr;
    if (!RtlFirstFreeAce(acl, &free_ace))
        return 0xC0000077;
    uint16_t acl_size;
    memcpy(&acl_size, a + 2, 2);
    uint32_t ace_size = 16 + 4u * static_cast<uint8_t *>(sid)[1];
    auto *at = static_cast<uint8_t *>(free_ace);
    if (!at || at + ace_size > a + acl_size)
        return 0xC0000099;
    uint8_t f = (uint8_t)flags;
    if (audit_success)
        f |= 0x40;
    if (audit_failure)
        f |= 0x80;
    at[0] = 2;
    at[1] = f;
    uint16_t size = (uint16_t)ace_size;
    memcpy(at + 2, &size, 2);
    memcpy(at + 4, &mask, 4);
    memcpy(at + 8, sid, ace_size - 8);
    uint16_t count;
    memcpy(&count, a + 4, 2);
    count++;
    memcpy(a + 4, &count, 2);
    return 0;
}

// ---- Names ------------------------------------------------------------------------------------

uint32_t ParseResourceName(char *name, char **server, char **share, char **path, uint32_t *kind) {
    *server = *share = *path = nullptr;
    *kind = 0;
    for (char *p = name; *p; p++)
        if (*p == '/')
            *p = '\\';
    // A drive path: the local server's file.
    if (name[0] && name[1] == ':' && name[2] == '\\') {
        *path = name + 2;
        *kind = ACCESS_KIND_FILE;
        return 0;
    }
    char *rest = name;
    if (name[0] == '\\' && name[1] == '\\') {
        char *end = strchr(name + 2, '\\');
        if (!end)
            return kBadPath;
        *server = static_cast<char *>(lmmalloc((size_t)(end - name) + 1));
        if (!*server)
            return kNoMemory;
        memcpy(*server, name, (size_t)(end - name));
        (*server)[end - name] = 0;
        rest = end;
    }
    bool printq = strncmp(rest, "\\PRINT\\", 7) == 0;
    const char *share_start = rest[0] == '\\' ? rest + 1 : rest;
    char *next = strchr(const_cast<char *>(share_start), '\\');
    size_t share_len = next ? (size_t)(next - share_start) : strlen(share_start);
    *share = static_cast<char *>(lmmalloc(share_len + 1));
    if (!*share) {
        lmfree(*server);
        *server = nullptr;
        return kNoMemory;
    }
    memcpy(*share, share_start, share_len);
    (*share)[share_len] = 0;
    if (next) {
        *path = next;
        *kind = printq ? ACCESS_KIND_PRINTQ : ACCESS_KIND_FILE;
    } else {
        *kind = ACCESS_KIND_SHARE;
    }
    return 0;
}

uint32_t CreateDefaultAcl(void **sd) {
    *sd = nullptr;
    if (!SeWorldSid && !SepVariableInitialization())
        return kNoMemory;
    SECURITY_DESCRIPTOR abs{};
    RtlCreateSecurityDescriptor(&abs, 1);
    uint8_t dacl[84] = {};
    RtlCreateAcl(reinterpret_cast<PACL>(dacl), sizeof dacl, 2);
    if (NTSTATUS st = RtlAddAccessAllowedAce(reinterpret_cast<PACL>(dacl), 2, 0x1F01FF, SeWorldSid))
        return NtStatusToApiStatus(st);
    RtlSetDaclSecurityDescriptor(&abs, 1, reinterpret_cast<PACL>(dacl), 1);
    uint32_t len = 0;
    RtlMakeSelfRelativeSD(&abs, nullptr, &len);
    void *out = lmmalloc(len);
    if (!out)
        return kNoMemory;
    if (NTSTATUS st = RtlMakeSelfRelativeSD(&abs, out, &len)) {
        lmfree(out);
        return NtStatusToApiStatus(st);
    }
    *sd = out;
    return 0;
}

// ---- Buffers ----------------------------------------------------------------------------------

uint32_t NetAccessInitBuffer(BUFFER_DESCRIPTOR **state) {
    *state = static_cast<BUFFER_DESCRIPTOR *>(lmcalloc(1, sizeof(BUFFER_DESCRIPTOR)));
    return *state ? 0 : kNoMemory;
}

uint32_t NetAccessFillBuffer(BUFFER_DESCRIPTOR *state, uint32_t kind, const void *record,
                             void **buffer) {
    uint32_t st = fill(state, kind, record);
    *buffer = state->Buffer;
    return st;
}

uint32_t NetAccessCloseBuffer(BUFFER_DESCRIPTOR **state) {
    if (state && *state) {
        lmfree((*state)->Buffer);
        lmfree(*state);
        *state = nullptr;
    }
    return 0;
}

void AccessRelocationRoutine(uint32_t, BUFFER_DESCRIPTOR *d, ptrdiff_t offset) {
    size_t fixed = (size_t)(d->FixedDataEnd - d->Buffer);
    if (fixed < sizeof(ACCESS_INFO))
        return;
    auto move = [&](char *&p) {
        if (p)
            p += offset;
    };
    auto *h = reinterpret_cast<ACCESS_INFO *>(d->Buffer);
    move(h->ResourceName);
    move(h->OwnerName);
    auto *e = reinterpret_cast<ACCESS_LIST_ENTRY *>(h + 1);
    size_t n = (fixed - sizeof(ACCESS_INFO)) / sizeof(ACCESS_LIST_ENTRY);
    for (size_t i = 0; i < n; i++)
        move(e[i].AccountName);
}

// ---- Get and set ------------------------------------------------------------------------------

uint32_t NetAccessGetInfoAny(char *resource, uint32_t level, uint16_t parts, void **info) {
    *info = nullptr;
    if (level != 2)
        return kInvalidLevel;
    Text server, share;
    char *path = nullptr;
    uint32_t kind = 0;
    if (uint32_t st = ParseResourceName(resource, &server.p, &share.p, &path, &kind))
        return st;
    uint32_t secinfo = security_information(parts);
    if (!secinfo)
        return kInvalidParameter;
    void *sd = nullptr;
    uint8_t *share_info = nullptr;
    uint32_t st = 0;
    if (kind == ACCESS_KIND_FILE || kind == ACCESS_KIND_PRINTQ) {
        uint32_t length = 0;
        st = C_NetpGetFileSecurity(server.p, share.p, path, secinfo, &sd, &length);
    } else if (kind == ACCESS_KIND_SHARE) {
        st = C_NetpShareGetInfo(server.p, share.p, 502, &share_info);
        if (st == 0) {
            auto *r = reinterpret_cast<srvsvc::SHARE_INFO_502 *>(share_info);
            if (r->shi502_security_descriptor)
                sd = r->shi502_security_descriptor;
            else
                st = CreateDefaultAcl(&sd);
        }
    } else {
        st = kBadPath;
    }
    if (st == 0)
        st = sd_to_access_info(server.p, resource, kind, sd, info);
    if (!share_info ||
        sd != reinterpret_cast<srvsvc::SHARE_INFO_502 *>(share_info)->shi502_security_descriptor)
        lmfree(sd);
    lmfree(share_info);
    return st;
}

uint32_t NetAccessSetInfoAny(char *resource, uint32_t level, uint16_t parts, const void *info) {
    if (level != 2)
        return kInvalidLevel;
    Text server, share;
    char *path = nullptr;
    uint32_t kind = 0;
    if (uint32_t st = ParseResourceName(resource, &server.p, &share.p, &path, &kind))
        return st;
    uint32_t secinfo = security_information(parts);
    if (!secinfo)
        return kInvalidParameter;
    if (kind == ACCESS_KIND_SHARE && secinfo != 4)
        return kInvalidParameter;
    if (kind != ACCESS_KIND_FILE && kind != ACCESS_KIND_PRINTQ && kind != ACCESS_KIND_SHARE)
        return kBadPath;
    AbsoluteSd sd;
    bool skipped = false;
    if (uint32_t st = access_info_to_sd(server.p, static_cast<const ACCESS_INFO *>(info), kind,
                                        secinfo, &sd, &skipped))
        return st;
    uint32_t st;
    if (kind == ACCESS_KIND_SHARE) {
        srvsvc::SHARE_INFO_1501 r{0, reinterpret_cast<unsigned char *>(&sd.sd)};
        st = C_NetpShareSetInfo(server.p, share.p, 1501, reinterpret_cast<uint8_t *>(&r));
    } else {
        st = C_NetpSetFileSecurity(server.p, share.p, path, secinfo, &sd.sd);
    }
    return skipped ? kSomeNotMapped : st;
}

} // extern "C"
