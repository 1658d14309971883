// Trusts between domains: on the trusted side the interdomain trust account DOMAIN$ of the
// trusting domain, on the trusting side the LSA trusted-domain object and the secret G$$NAME
// holding the same password; the listings of both halves.
#include "netstub/machacct.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "core/alloc.h"
#include "core/netapi.h"
#include "core/ntstatus.h"
#include "core/redir.h"
#include "core/wksta.h"
#include "ledger/lsa.h"
#include "netstub/lsa.h"
#include "netstub/netapi32.h"
#include "netstub/sam.h"
#include "enumpage.h"
#include "samnames.h"

namespace {

using netapi32::GoodString;

constexpr uint32_t kBadParameter = 87, kInvalidLevel = 124, kInternal = 2140, kNotFound = 2,
                   kWrongPassword = 86, kMoreData = 234, kBufferTooSmall = 2123,
                   kNoTrustAccount = 1355, kLookupNotFound = 2220, kOwnDomain = 6428,
                   kNotPermitted = 6506, kNotStored = 6536;
constexpr uint32_t kAllAccess = 0xF07FF, kControlClass = 16, kPasswordClass = 15, kNameClass = 5;
constexpr uint32_t kCleared = 0x1 | 0x4 | 0x1D8, kInterdomain = 0x40;
constexpr uint32_t kAddAccess = 0x17, kDelAccess = 0x204, kListAccess = 0x304, kCheckAccess = 0x300;
constexpr uint32_t kPolicyView = 0x1, kAddPolicyAccess = 0x29, kDelPolicyAccess = 0x809,
                   kSecretAccess = 0xF0003, kTrustedAll = 0xF001F;
constexpr uint32_t kDelBatch = 4096;
constexpr size_t kDomainChars = 15, kPasswordChars = 256;

uint32_t Api(NTSTATUS status) {
    return NtStatusToApiStatus(status);
}

bool DomainName(const char *domain) {
    size_t n = domain ? strlen(domain) : 0;
    return n > 0 && n <= kDomainChars;
}

// DOMAIN$ in its work area; false for a name that is no domain name.
bool AccountName(const char *domain, char (&area)[kDomainChars + 2], MBSCHAR_STRING *name) {
    if (!DomainName(domain))
        return false;
    size_t n = strlen(domain);
    memcpy(area, domain, n);
    area[n] = '$';
    area[n + 1] = '\0';
    *name = {static_cast<uint16_t>(n + 1), static_cast<uint16_t>(n + 2), area};
    return true;
}

bool SameName(const MBSCHAR_STRING &a, const char *b) {
    return GoodString(a) && a.Buffer && a.Length == strlen(b) &&
           strncasecmp(a.Buffer, b, a.Length) == 0;
}

// The trust password as a counted string over a copy of its own, wiped when it goes.
class Password {
public:
    explicit Password(const char *text) {
        size_t n = text ? strlen(text) : 0;
        ok_ = n <= kPasswordChars;
        if (!ok_)
            return;
        memcpy(text_, text ? text : "", n);
        text_[n] = '\0';
        s_ = {static_cast<uint16_t>(n), static_cast<uint16_t>(n + 1), text_};
    }
    ~Password() { explicit_bzero(text_, sizeof text_); }
    Password(const Password &) = delete;
    Password &operator=(const Password &) = delete;
    bool ok() const { return ok_; }
    const char *text() const { return text_; }
    MBSCHAR_STRING *counted() { return &s_; }

private:
    char text_[kPasswordChars + 1] = {};
    MBSCHAR_STRING s_{};
    bool ok_ = false;
};

// The caller's network logon while a null logon is tried; put back when this goes, so every
// path out of the call restores it.
class SavedLogon {
public:
    SavedLogon() = default;
    ~SavedLogon() { Restore(); }
    SavedLogon(const SavedLogon &) = delete;
    SavedLogon &operator=(const SavedLogon &) = delete;
    // Saves the logon and switches to the null one (no user, no password); false when refused.
    bool SwitchToNull() {
        owf_ = logoninfo(user_, &uid_, password_, server_, domain_, computer_, LOGON_GET) == 1;
        saved_ = true;
        char none[1] = {0};
        uint32_t uid = uid_;
        return logoninfo(none, &uid, none, none, none, none, LOGON_SET) == 0;
    }
    void Restore() {
        if (!saved_)
            return;
        logoninfo(user_, &uid_, password_, server_, domain_, computer_,
                  LOGON_SET | (owf_ ? LOGON_OWF : 0));
        explicit_bzero(password_, sizeof password_);
        saved_ = false;
    }

private:
    char user_[LOGON_USERLEN] = {}, password_[LOGON_PWLEN + 1] = {}, server_[LOGON_SRVLEN] = {},
         domain_[LOGON_DOMLEN] = {}, computer_[LOGON_CNAMELEN] = {};
    uint32_t uid_ = 0;
    bool owf_ = false, saved_ = false;
};

void CloseUser(SAMPR_HANDLE user, bool remove) {
    // A deletion that fails leaves the handle to close.
    if (!remove || C_SamDeleteUser(user) != STATUS_SUCCESS)
        C_SamCloseHandle(user);
}

void CloseOrDelete(LSAPR_HANDLE handle, bool remove) {
    if (!remove || LsaDelete(handle) != STATUS_SUCCESS)
        LsaClose(&handle);
}

// 6428 when the account domain is the named one, else 0 or the failure.
uint32_t OwnDomainCheck(SAMPR_HANDLE domain, const char *name) {
    VOR_SAMPR_DOMAIN_INFO_BUFFER *info = nullptr;
    NTSTATUS status = C_SamQueryInformationDomain(domain, kNameClass, &info);
    if (status != STATUS_SUCCESS)
        return Api(status);
    uint32_t result = SameName(info->Name, name) ? kOwnDomain : 0;
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(info, kNameClass);
    return result;
}

// The new trust account's password and type; 0 or the first failure.
NTSTATUS SetUpTrustAccount(SAMPR_HANDLE user, Password &password) {
    VOR_SAMPR_USER_INFO_BUFFER *control = nullptr;
    NTSTATUS status = C_SamQueryInformationUser(user, kControlClass, &control);
    if (status != STATUS_SUCCESS)
        return status;
    uint32_t bits = control->Control;
    SamIFree_VOR_SAMPR_USER_INFO_BUFFER(control, kControlClass);
    VOR_SAMPR_USER_INFO_BUFFER set{};
    set.SetPassword.Password = *password.counted();
    set.SetPassword.PasswordExpired = 0;
    status = C_SamSetInformationUser(user, kPasswordClass, &set);
    explicit_bzero(&set, sizeof set);
    if (status != STATUS_SUCCESS)
        return status;
    VOR_SAMPR_USER_INFO_BUFFER account{};
    account.Control = (bits & ~kCleared) | kInterdomain;
    return C_SamSetInformationUser(user, kControlClass, &account);
}

// ---- Listings ---------------------------------------------------------------------------------

// A listing's state between calls: trusted domains from the LSA policy, or permitted domains
// from the interdomain trust accounts of the account domain.
struct TrustContext {
    bool permitted;
    LSAPR_HANDLE policy;
    SAMPR_HANDLE domain;
    PSID domain_sid;
    uint32_t position;
    LSAPR_TRUST_INFORMATION *trusts;
    SAMPR_RID_ENUMERATION *accounts;
    uint32_t batch_position, count, remaining;
    bool done;
};

void FreeBatch(TrustContext *c) {
    if (c->trusts) {
        LSAPR_TRUSTED_ENUM_BUFFER b{c->count, c->trusts};
        LsaIFree_LSAPR_TRUSTED_ENUM_BUFFER(&b);
    }
    for (uint32_t i = 0; c->accounts && i < c->count; i++)
        lmfree(c->accounts[i].Name.Buffer);
    lmfree(c->accounts);
    c->trusts = nullptr;
    c->accounts = nullptr;
    c->count = c->batch_position = 0;
}

void FreeContext(TrustContext *c) {
    if (!c)
        return;
    FreeBatch(c);
    if (c->policy)
        LsaClose(&c->policy);
    if (c->domain)
        UaspCloseDomain(c->domain);
    lmfree(c->domain_sid);
    lmfree(c);
}

uint32_t NextBatch(TrustContext *c, uint32_t pref_max) {
    FreeBatch(c);
    NTSTATUS status =
        c->permitted
            ? C_SamEnumerateUsersInDomain(c->domain, &c->position, kInterdomain, &c->accounts,
                                          pref_max, &c->count)
            : LsaEnumerateTrustedDomains(c->policy, &c->position, &c->trusts, pref_max, &c->count);
    if (NT_ERROR(status)) {
        FreeBatch(c);
        return Api(status);
    }
    if (c->count && !c->accounts && !c->trusts) {
        c->count = 0;
        return kInternal;
    }
    if (c->remaining < c->count)
        c->remaining = c->count;
    if (status != STATUS_MORE_ENTRIES)
        c->done = true;
    else if (c->count == 0)
        return kBufferTooSmall;
    return 0;
}

// The current entry's name and SID (a new lmmalloc copy at level 1); false for an entry the
// server sent malformed.
bool EntryOf(const TrustContext *c, uint32_t level, const char **name, uint32_t *length,
             PSID *sid) {
    *sid = nullptr;
    if (c->permitted) {
        const SAMPR_RID_ENUMERATION &e = c->accounts[c->batch_position];
        // The account's name without its "$".
        if (!GoodString(e.Name) || e.Name.Length < 2)
            return false;
        *name = e.Name.Buffer;
        *length = e.Name.Length - 1u;
        return level == 0 || RtlBuildExtendedSid(sid, c->domain_sid, e.RelativeId) == 0;
    }
    const LSAPR_TRUST_INFORMATION &t = c->trusts[c->batch_position];
    if (!GoodString(t.Name) || t.Name.Length == 0)
        return false;
    *name = t.Name.Buffer;
    *length = t.Name.Length;
    if (level == 0)
        return true;
    if (!t.Sid || !RtlValidSid(t.Sid))
        return false;
    uint32_t n = RtlLengthRequiredSid(static_cast<SID *>(t.Sid)->SubAuthorityCount);
    *sid = lmmalloc(n);
    if (*sid)
        memcpy(*sid, t.Sid, n);
    return *sid != nullptr;
}

uint32_t Enumerate(TrustContext *c, uint32_t level, void **buffer, uint32_t pref_max,
                   uint32_t *entries_read, uint32_t *total_entries, uintptr_t *resume_handle) {
    if (resume_handle)
        *resume_handle = 0;
    size_t fixed = level == 0 ? sizeof(TRUST_INFO_0) : sizeof(TRUST_INFO_1);
    BUFFER_DESCRIPTOR d{};
    uint32_t read = 0, result = 0;
    while (result == 0) {
        if (c->batch_position >= c->count) {
            if (c->done)
                break;
            result = NextBatch(c, pref_max);
            continue;
        }
        const char *name = nullptr;
        uint32_t length = 0;
        PSID sid = nullptr;
        if (!EntryOf(c, level, &name, &length, &sid)) {
            lmfree(sid);
            result = kInternal;
            break;
        }
        uint32_t sid_length =
            sid ? RtlLengthRequiredSid(static_cast<SID *>(sid)->SubAuthorityCount) : 0;
        uint32_t need = static_cast<uint32_t>(fixed) + length + 1 + (sid ? sid_length + 3 : 0);
        result = NetpAllocateEnumBuffer(&d, 0, pref_max, need, TrustRelocationRoutine, level);
        if (result == 0) {
            auto *r = reinterpret_cast<TRUST_INFO_1 *>(d.FixedDataEnd);
            d.FixedDataEnd += fixed;
            uint8_t *packed = nullptr;
            if (!NetpCopyStringToBuffer(name, length, d.FixedDataEnd, &d.EndOfVariableData,
                                        &r->trui1_name) ||
                (sid && !NetpCopyDataToBuffer(sid, sid_length, d.FixedDataEnd, &d.EndOfVariableData,
                                              &packed, 4)))
                result = kInternal;
            else if (sid)
                r->trui1_sid = packed;
        }
        lmfree(sid);
        if (result != 0)
            break;
        read++;
        c->batch_position++;
        if (c->remaining)
            c->remaining--;
    }
    result =
        HandOverPage(result, d, read, read + c->remaining, buffer, entries_read, total_entries);
    if (result == kMoreData && resume_handle)
        *resume_handle = reinterpret_cast<uintptr_t>(c);
    else
        FreeContext(c);
    return result;
}

uint32_t NewContext(const char *server, bool permitted, TrustContext **out) {
    *out = static_cast<TrustContext *>(lmcalloc(1, sizeof(TrustContext)));
    if (!*out)
        return 8;
    TrustContext *c = *out;
    c->permitted = permitted;
    uint32_t result = permitted ? UaspOpenDomain(server, kListAccess, 1, &c->domain, &c->domain_sid)
                                : Api(OpenPolicy(server, kPolicyView, &c->policy));
    if (result != 0) {
        FreeContext(c);
        *out = nullptr;
    }
    return result;
}

uint32_t EnumerateTrusts(const char *server, bool permitted, uint32_t level, void **buffer,
                         uint32_t pref_max, uint32_t *entries_read, uint32_t *total_entries,
                         uintptr_t *resume_handle) {
    if (!buffer || !entries_read || !total_entries)
        return kBadParameter;
    *buffer = nullptr;
    *entries_read = *total_entries = 0;
    if (level > 1)
        return kInvalidLevel;
    // A resume handle from a 234 carries the listing on; else a new one starts.
    TrustContext *c = resume_handle && *resume_handle
                          ? reinterpret_cast<TrustContext *>(*resume_handle)
                          : nullptr;
    if (!c) {
        uint32_t result = NewContext(server, permitted, &c);
        if (result != 0)
            return result;
    }
    return Enumerate(c, level, buffer, pref_max, entries_read, total_entries, resume_handle);
}

// ---- The trusting side --------------------------------------------------------------------

// This server's account-domain name (at most 15 characters) from its policy.
uint32_t OwnDomainName(LSAPR_HANDLE policy, char (&own)[kDomainChars + 1]) {
    VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
    NTSTATUS status = LsaQueryInformationPolicy(policy, PolicyAccountDomainInformation, &info);
    if (status != STATUS_SUCCESS)
        return Api(status);
    const MBSCHAR_STRING &n = info->PolicyAccountDomainInfo.DomainName;
    uint32_t result = kInternal;
    if (GoodString(n) && n.Buffer && n.Length > 0 && n.Length <= kDomainChars &&
        !memchr(n.Buffer, 0, n.Length)) {
        memcpy(own, n.Buffer, n.Length);
        own[n.Length] = '\0';
        result = 0;
    }
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(PolicyAccountDomainInformation, info);
    return result;
}

// Asks the controller whether it permits the trust: a logon there as TRUSTED\OWN$ with the
// password. 0 with *final the call's result, or the status that ends the call.
uint32_t CheckAtController(const char *dc, const char *trusted, const char *own, Password &password,
                           uint32_t *final) {
    char account[2 * kDomainChars + 3];
    snprintf(account, sizeof account, "%s\\%s$", trusted, own);
    NTSTATUS check = I_NetUserCheck(dc, account, password.text());
    if (check == STATUS_NOLOGON_INTERDOMAIN_TRUST_ACCOUNT) {
        *final = 0;
        return 0;
    }
    if (check == STATUS_SUCCESS) {
        // An ordinary account of that name: the other side has no trust account for us.
        *final = kNotPermitted;
        return 0;
    }
    if (check != STATUS_LOGON_FAILURE)
        return Api(check);
    // Refused: a wrong password when the trust account exists there. The caller's logon may
    // mean nothing to the other domain: the null logon is tried as for its policy.
    SavedLogon saved;
    SAMPR_HANDLE domain = nullptr;
    uint32_t result = UaspOpenDomain(dc, kCheckAccess, 1, &domain, nullptr);
    if (result != 0 && saved.SwitchToNull())
        result = UaspOpenDomain(dc, kCheckAccess, 1, &domain, nullptr);
    if (result != 0)
        return result;
    char name[kDomainChars + 2];
    snprintf(name, sizeof name, "%s$", own);
    bool found = UserpOpenUser(domain, 0, name, nullptr, nullptr) == 0;
    UaspCloseDomain(domain);
    if (found)
        return kWrongPassword;
    *final = kNotPermitted;
    return 0;
}

// The trusted domain's SID from its controller's primary-domain information, in a new lmmalloc
// block. When the controller refuses the caller's logon, once more with the null logon.
uint32_t TrustedDomainSid(const char *dc, PSID *sid) {
    *sid = nullptr;
    SavedLogon saved;
    LSAPR_HANDLE policy = nullptr;
    NTSTATUS status = OpenPolicy(dc, kPolicyView, &policy);
    if (status != STATUS_SUCCESS && saved.SwitchToNull())
        status = OpenPolicy(dc, kPolicyView, &policy);
    if (status != STATUS_SUCCESS)
        return Api(status);
    VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
    status = LsaQueryInformationPolicy(policy, PolicyPrimaryDomainInformation, &info);
    uint32_t result = Api(status);
    if (status == STATUS_SUCCESS) {
        PSID s = info->PolicyPrimaryDomainInfo.Sid;
        result = kInternal;
        if (s && RtlValidSid(s)) {
            uint32_t n = RtlLengthRequiredSid(static_cast<SID *>(s)->SubAuthorityCount);
            *sid = lmmalloc(n);
            result = *sid ? 0 : 8;
            if (*sid)
                memcpy(*sid, s, n);
        }
        LsaIFree_VOR_LSAPR_POLICY_INFORMATION(PolicyPrimaryDomainInformation, info);
    }
    LsaClose(&policy);
    return result;
}

void SecretName(const char *domain, char (&area)[kDomainChars + 4], MBSCHAR_STRING *name) {
    int n = snprintf(area, sizeof area, "G$$%s", domain);
    *name = {static_cast<uint16_t>(n), static_cast<uint16_t>(n + 1), area};
}

// The secret with the password as both values, then the trusted-domain object; the secret goes
// again when the object cannot be made.
uint32_t CreateTrustObjects(LSAPR_HANDLE policy, const char *domain, PSID sid, Password &password) {
    char area[kDomainChars + 4];
    MBSCHAR_STRING name;
    SecretName(domain, area, &name);
    LSAPR_HANDLE secret = nullptr;
    NTSTATUS status = LsaCreateSecret(policy, &name, kSecretAccess, &secret);
    if (status == STATUS_SUCCESS) {
        status = LsaSetSecret(secret, password.counted(), password.counted());
        if (status == STATUS_SUCCESS) {
            LSAPR_TRUST_INFORMATION info{};
            netapi32::Counted(domain, &info.Name);
            info.Sid = sid;
            LSAPR_HANDLE trusted = nullptr;
            status = LsaCreateTrustedDomain(policy, &info, 0, &trusted);
            if (status == STATUS_SUCCESS)
                LsaClose(&trusted);
        }
        CloseOrDelete(secret, status != STATUS_SUCCESS);
    }
    if (status == STATUS_UNKNOWN_REVISION)
        return kNotStored;
    return Api(status);
}

// The SID of the trusted domain of that name (a new lmmalloc copy) and the name as the object
// has it, or 2 when there is none.
uint32_t FindTrustedDomain(LSAPR_HANDLE policy, const char *domain, PSID *sid,
                           char (&stored)[kDomainChars + 1]) {
    *sid = nullptr;
    uint32_t context = 0;
    for (;;) {
        LSAPR_TRUST_INFORMATION *batch = nullptr;
        uint32_t count = 0;
        NTSTATUS status = LsaEnumerateTrustedDomains(policy, &context, &batch, kDelBatch, &count);
        if (NT_ERROR(status))
            return Api(status);
        if (count && !batch)
            return kInternal;
        uint32_t result = kNotFound;
        for (uint32_t i = 0; i < count && result == kNotFound; i++) {
            if (!SameName(batch[i].Name, domain))
                continue;
            memcpy(stored, batch[i].Name.Buffer, batch[i].Name.Length);
            stored[batch[i].Name.Length] = '\0';
            PSID s = batch[i].Sid;
            result = kInternal;
            if (s && RtlValidSid(s)) {
                uint32_t n = RtlLengthRequiredSid(static_cast<SID *>(s)->SubAuthorityCount);
                *sid = lmmalloc(n);
                result = *sid ? 0 : 8;
                if (*sid)
                    memcpy(*sid, s, n);
            }
        }
        LSAPR_TRUSTED_ENUM_BUFFER b{count, batch};
        LsaIFree_LSAPR_TRUSTED_ENUM_BUFFER(&b);
        if (result != kNotFound || status != STATUS_MORE_ENTRIES || count == 0)
            return result;
    }
}

} // namespace

extern "C" {

void TrustRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *descriptor, ptrdiff_t offset) {
    size_t fixed = level == 0 ? sizeof(TRUST_INFO_0) : sizeof(TRUST_INFO_1);
    for (uint8_t *p = descriptor->Buffer; p + fixed <= descriptor->FixedDataEnd; p += fixed) {
        auto *r = reinterpret_cast<TRUST_INFO_1 *>(p);
        if (r->trui1_name)
            r->trui1_name += offset;
        if (level == 1 && r->trui1_sid)
            r->trui1_sid = static_cast<uint8_t *>(r->trui1_sid) + offset;
    }
}

uint32_t NetTrustAddPermittedToTrustDomain(const char *server, const char *domain,
                                           const char *password) {
    char area[kDomainChars + 2];
    MBSCHAR_STRING name;
    if (!AccountName(domain, area, &name))
        return kBadParameter;
    Password pw(password);
    if (!pw.ok())
        return kBadParameter;
    SAMPR_HANDLE account = nullptr;
    uint32_t result = UaspOpenDomain(server, kAddAccess, 1, &account, nullptr);
    if (result != 0)
        return result;
    result = OwnDomainCheck(account, domain);
    if (result == 0) {
        SAMPR_HANDLE user = nullptr;
        uint32_t rid = 0;
        NTSTATUS status = C_SamCreateUserInDomain(account, &name, kAllAccess, &user, &rid);
        if (status == STATUS_SUCCESS) {
            status = SetUpTrustAccount(user, pw);
            // A half-made trust account does not stay.
            CloseUser(user, status != STATUS_SUCCESS);
        }
        result = Api(status);
    }
    UaspCloseDomain(account);
    return result;
}

uint32_t NetTrustDelPermittedToTrustDomain(const char *server, const char *domain) {
    char area[kDomainChars + 2];
    MBSCHAR_STRING name;
    if (!AccountName(domain, area, &name))
        return kBadParameter;
    SAMPR_HANDLE account = nullptr;
    PSID domain_sid = nullptr;
    uint32_t result = UaspOpenDomain(server, kDelAccess, 1, &account, &domain_sid);
    if (result != 0)
        return result;
    SAMPR_HANDLE user = nullptr;
    uint32_t rid = 0;
    result = netapi32::OpenByName(account, kAllAccess, area, 1, kLookupNotFound, C_SamOpenUser,
                                  &user, &rid);
    VOR_SAMPR_USER_INFO_BUFFER *control = nullptr;
    if (result == 0)
        result = Api(C_SamQueryInformationUser(user, kControlClass, &control));
    bool removed = false;
    if (result == 0) {
        uint32_t bits = control->Control;
        SamIFree_VOR_SAMPR_USER_INFO_BUFFER(control, kControlClass);
        if (!(bits & kInterdomain)) {
            result = kNoTrustAccount;
        } else {
            PSID sid = nullptr;
            NTSTATUS status = RtlBuildExtendedSid(&sid, domain_sid, rid);
            if (status == STATUS_SUCCESS)
                status = C_SamRemoveMemberFromForeignDomain(account, sid);
            if (status == STATUS_SUCCESS)
                status = C_SamDeleteUser(user);
            lmfree(sid);
            removed = status == STATUS_SUCCESS;
            result = Api(status);
        }
    }
    if (user && !removed)
        C_SamCloseHandle(user);
    lmfree(domain_sid);
    UaspCloseDomain(account);
    return result;
}

uint32_t NetTrustEnumPermittedToTrustDomains(const char *server, uint32_t level, void **buffer,
                                             uint32_t pref_max, uint32_t *entries_read,
                                             uint32_t *total_entries, uintptr_t *resume_handle) {
    return EnumerateTrusts(server, true, level, buffer, pref_max, entries_read, total_entries,
                           resume_handle);
}

uint32_t NetTrustEnumTrustedDomains(const char *server, uint32_t level, void **buffer,
                                    uint32_t pref_max, uint32_t *entries_read,
                                    uint32_t *total_entries, uintptr_t *resume_handle) {
    return EnumerateTrusts(server, false, level, buffer, pref_max, entries_read, total_entries,
                           resume_handle);
}

uint32_t NetTrustAddTrustedDomain(const char *server, const char *domain, const char *password) {
    if (!DomainName(domain))
        return kBadParameter;
    Password pw(password);
    if (!pw.ok())
        return kBadParameter;
    char dc[18] = {};
    uint32_t result = NetGetDCName(server, domain, dc, sizeof dc);
    if (result != 0)
        return result;
    dc[sizeof dc - 1] = '\0';
    LSAPR_HANDLE policy = nullptr;
    NTSTATUS status = OpenPolicy(server, kAddPolicyAccess, &policy);
    if (status != STATUS_SUCCESS)
        return Api(status);
    char own[kDomainChars + 1] = {};
    result = OwnDomainName(policy, own);
    if (result == 0 && strcasecmp(own, domain) == 0)
        result = kOwnDomain;
    uint32_t final = 0;
    if (result == 0)
        result = CheckAtController(dc, domain, own, pw, &final);
    PSID sid = nullptr;
    if (result == 0)
        result = TrustedDomainSid(dc, &sid);
    if (result == 0)
        result = CreateTrustObjects(policy, domain, sid, pw);
    lmfree(sid);
    LsaClose(&policy);
    return result != 0 ? result : final;
}

uint32_t NetTrustDelTrustedDomain(const char *server, const char *domain) {
    if (!DomainName(domain))
        return kBadParameter;
    LSAPR_HANDLE policy = nullptr;
    NTSTATUS status = OpenPolicy(server, kDelPolicyAccess, &policy);
    if (status != STATUS_SUCCESS)
        return Api(status);
    PSID sid = nullptr;
    char stored[kDomainChars + 1] = {};
    uint32_t result = FindTrustedDomain(policy, domain, &sid, stored);
    bool removed = false;
    if (result == 0) {
        LSAPR_HANDLE trusted = nullptr;
        status = LsaOpenTrustedDomain(policy, sid, kTrustedAll, &trusted);
        if (status == STATUS_SUCCESS) {
            status = LsaDelete(trusted);
            if (status != STATUS_SUCCESS)
                LsaClose(&trusted);
        }
        removed = status == STATUS_SUCCESS;
        result = Api(status);
    }
    lmfree(sid);
    // The secret goes whatever became of the object (named as the object is when there is
    // one); its failure is the answer.
    char area[kDomainChars + 4];
    MBSCHAR_STRING name;
    SecretName(stored[0] ? stored : domain, area, &name);
    LSAPR_HANDLE secret = nullptr;
    status = LsaOpenSecret(policy, &name, kSecretAccess, &secret);
    if (status == STATUS_SUCCESS) {
        status = LsaDelete(secret);
        if (status != STATUS_SUCCESS)
            LsaClose(&secret);
    }
    // Deleting the object takes its secret with it on servers that keep them together: a
    // secret already gone then is no failure.
    if (status != STATUS_SUCCESS && !(removed && status == STATUS_OBJECT_NAME_NOT_FOUND))
        result = Api(status);
    LsaClose(&policy);
    return result;
}

} // extern "C"
