// The audit policy calls: the server's policy opened for one query or set of class 2, and the
// answer copied into one block the caller frees with NetApiBufferFree.
#include "netstub/audit.h"

#include <string.h>

#include "core/alloc.h"
#include "core/ntstatus.h"
#include "ledger/lsa.h"
#include "netstub/lsa.h"
#include "netstub/netapi32.h"

namespace {

constexpr uint32_t kInvalidLevel = 124, kNoMemory = 8;

} // namespace

extern "C" {

uint32_t NetAuditPolicyGetInfo(const char *server, uint32_t level, void **buffer) {
    *buffer = nullptr;
    if (level != 1)
        return kInvalidLevel;
    LSAPR_HANDLE policy = nullptr;
    NTSTATUS st = OpenPolicy(server, 0x3, &policy);
    if (st)
        return NtStatusToApiStatus(st);
    VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
    st = LsaQueryInformationPolicy(policy, PolicyAuditEventsInformation, &info);
    LsaClose(&policy);
    if (st)
        return NtStatusToApiStatus(st);
    const LSAPR_POLICY_AUDIT_EVENTS_INFO &events = info->PolicyAuditEventsInfo;
    uint32_t count = events.EventAuditingOptions ? events.MaximumAuditEventCount : 0;
    size_t size = sizeof(LSAPR_POLICY_AUDIT_EVENTS_INFO) + (size_t)count * sizeof(uint32_t);
    auto *out = static_cast<LSAPR_POLICY_AUDIT_EVENTS_INFO *>(lmcalloc(1, size));
    uint32_t rc = 0;
    if (!out) {
        rc = kNoMemory;
    } else {
        out->AuditingMode = events.AuditingMode;
        out->MaximumAuditEventCount = count;
        out->EventAuditingOptions = count ? reinterpret_cast<uint32_t *>(out + 1) : nullptr;
        if (count)
            memcpy(out->EventAuditingOptions, events.EventAuditingOptions,
                   count * sizeof(uint32_t));
        *buffer = out;
    }
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(PolicyAuditEventsInformation, info);
    return rc;
}

uint32_t NetAuditPolicySetInfo(const char *server, uint32_t level, const void *buffer) {
    if (level != 1)
        return kInvalidLevel;
    LSAPR_HANDLE policy = nullptr;
    NTSTATUS st = OpenPolicy(server, 0x100, &policy);
    if (st)
        return NtStatusToApiStatus(st);
    VOR_LSAPR_POLICY_INFORMATION info{};
    info.PolicyAuditEventsInfo = *static_cast<const LSAPR_POLICY_AUDIT_EVENTS_INFO *>(buffer);
    st = LsaSetInformationPolicy(policy, PolicyAuditEventsInformation, &info);
    LsaClose(&policy);
    return st ? NtStatusToApiStatus(st) : 0;
}

} // extern "C"
