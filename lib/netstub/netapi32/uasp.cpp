// Server names, the LSA policy and the two SAM domains every Net API call starts from.
#include <string.h>

#include "core/alloc.h"
#include "core/ntstatus.h"
#include "ledger/lsa.h"
#include "netstub/lsa.h"
#include "netstub/netapi32.h"
#include "netstub/sam.h"
#include "samnames.h"

namespace {

constexpr uint32_t kPolicyViewLocal = 0x1;
constexpr uint32_t kSamLookupDomain = 0x20;
constexpr uint32_t kDomainLookup = 0x200;
constexpr uint32_t kAccountDomainClass = 5;

} // namespace

extern "C" {

NTSTATUS MakeUncServerName(const char *server, char **unc, uint8_t *allocated) {
    *allocated = 0;
    *unc = nullptr;
    if (!server)
        return STATUS_SUCCESS;
    if (server[0] == '\\' && server[1] == '\\') {
        *unc = const_cast<char *>(server);
        return STATUS_SUCCESS;
    }
    size_t len = strlen(server);
    char *copy = static_cast<char *>(lmmalloc(len + 3));
    if (!copy)
        return STATUS_INSUFFICIENT_RESOURCES;
    copy[0] = copy[1] = '\\';
    memcpy(copy + 2, server, len + 1);
    *unc = copy;
    *allocated = 1;
    return STATUS_SUCCESS;
}

NTSTATUS OpenPolicy(const char *server, uint32_t access, LSAPR_HANDLE *policy) {
    *policy = nullptr;
    char *unc = nullptr;
    uint8_t allocated = 0;
    NTSTATUS status = MakeUncServerName(server, &unc, &allocated);
    if (status != STATUS_SUCCESS)
        return status;
    lsarpc::SECURITY_QUALITY_OF_SERVICE qos = {};
    qos.Length = 12;
    qos.ImpersonationLevel = 2;  // impersonation
    qos.ContextTrackingMode = 1; // dynamic
    qos.EffectiveOnly = 0;
    LSA_OBJECT_ATTRIBUTES attributes = {};
    attributes.Length = 24;
    attributes.SecurityQualityOfService = &qos;
    status = LsaOpenPolicy(unc, &attributes, access, policy);
    if (allocated)
        lmfree(unc);
    return status;
}

uint32_t UaspOpenDomain(const char *server, uint32_t access, int account_domain,
                        SAMPR_HANDLE *domain, PSID *sid) {
    *domain = nullptr;
    if (sid)
        *sid = nullptr;
    char *unc = nullptr;
    uint8_t allocated = 0;
    NTSTATUS status = MakeUncServerName(server, &unc, &allocated);
    if (status != STATUS_SUCCESS)
        return NtStatusToApiStatus(status);

    uint32_t result = 0;
    LSAPR_HANDLE policy = nullptr;
    VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
    SAMPR_HANDLE sam = nullptr;
    PSID builtin = nullptr;
    PSID domain_sid = nullptr;
    MBSCHAR_STRING name = {};

    status = OpenPolicy(unc, kPolicyViewLocal, &policy);
    if (status == STATUS_SUCCESS)
        status = LsaQueryInformationPolicy(policy, kAccountDomainClass, &info);
    if (status == STATUS_SUCCESS && (!unc || netapi32::Counted(unc, &name)))
        status = C_SamConnect(unc ? &name : nullptr, &sam, kSamLookupDomain, nullptr);
    else if (status == STATUS_SUCCESS)
        status = STATUS_INVALID_PARAMETER;
    if (status == STATUS_SUCCESS) {
        if (account_domain) {
            domain_sid = info ? info->PolicyAccountDomainInfo.DomainSid : nullptr;
        } else {
            char text[] = "Builtin";
            MBSCHAR_STRING builtin_name = {7, 8, text};
            status = C_SamLookupDomainInSamServer(sam, &builtin_name, &builtin);
            domain_sid = builtin;
        }
    }
    if (status != STATUS_SUCCESS) {
        result = NtStatusToApiStatus(status);
    } else if (!RtlValidSid(domain_sid)) {
        // The server named a domain without a usable SID.
        result = 2140;
    } else {
        status = C_SamOpenDomain(sam, access | kDomainLookup, domain_sid, domain);
        if (status != STATUS_SUCCESS) {
            *domain = nullptr;
            result = NtStatusToApiStatus(status);
        }
    }
    if (result == 0 && sid) {
        uint32_t length = RtlLengthRequiredSid(static_cast<SID *>(domain_sid)->SubAuthorityCount);
        PSID copy = lmmalloc(length);
        if (!copy)
            result = 8;
        else if (RtlCopySid(length, copy, domain_sid) != STATUS_SUCCESS) {
            lmfree(copy);
            result = 2140;
        } else
            *sid = copy;
    }
    if (result != 0 && *domain) {
        C_SamCloseHandle(*domain);
        *domain = nullptr;
    }
    if (builtin)
        C_SamFreeMemory(builtin);
    if (sam)
        C_SamCloseHandle(sam);
    if (info)
        LsaIFree_VOR_LSAPR_POLICY_INFORMATION(kAccountDomainClass, info);
    if (policy)
        LsaClose(&policy);
    if (allocated)
        lmfree(unc);
    return result;
}

void UaspCloseDomain(SAMPR_HANDLE domain) {
    if (domain)
        C_SamCloseHandle(domain);
}

} // extern "C"
