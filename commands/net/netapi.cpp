// The table through which net reaches the Net API, filled with the real calls.
#include "net/netapi_seam.h"

#include "core/lmaccess.h"
#include "core/lmprint.h"
#include "core/lmsvc.h"
#include "core/names.h"
#include "core/netbios.h"
#include "core/netapi.h"
#include "core/redir.h"
#include "core/shmem.h"
#include "core/ntacl.h"
#include "core/wksta.h"
#include "ledger/lsa.h"
#include "ledger/netlogon.h"
#include "netstub/access.h"
#include "netstub/brclient.h"
#include "netstub/lsa.h"
#include "netstub/netapi32.h"
#include "netstub/machacct.h"
#include "netstub/netapibuf.h"
#include "netstub/srvsvc32.h"
#include "netstub/wkclient.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

// The NT-style session and connection enumerations of the RPC client library, on the server
// net acts on (this server while none is named).
const char *target_server() {
    return active_server && *active_server ? active_server : nullptr;
}

uint32_t sessions_on_target(const char *client, const char *user, uint32_t level, void **buf,
                            uint32_t prefmax, uint32_t *read, uint32_t *total, uint32_t *resume) {
    return NetSessionEnum32(target_server(), client, user, level, reinterpret_cast<uint8_t **>(buf),
                            prefmax, read, total, resume);
}

uint32_t connections_on_target(const char *qualifier, uint32_t level, void **buf, uint32_t prefmax,
                               uint32_t *read, uint32_t *total, uint32_t *resume) {
    return NetConnectionEnum32(target_server(), qualifier, level, reinterpret_cast<uint8_t **>(buf),
                               prefmax, read, total, resume);
}

// The domain's controller by the accounts library's primary query, answered on a mailslot of
// this process: 0 with "\\" and its name (name holds at least 18 bytes), nonzero when none
// answers.
int getdc_of_domain(const char *domain, char *name, int flags, int *available) {
    static const bool wired = (NlSetDiscoveryTransport(NlMailslotTransport()), true);
    (void)wired;
    char found[16] = {};
    uint32_t kind = 0;
    bool ok = domain && getdc(domain, found, (uint32_t)flags, &kind) == 0 && found[0];
    if (name) {
        if (ok)
            snprintf(name, 18, "\\\\%.15s", found);
        else
            name[0] = '\0';
    }
    if (available)
        *available = ok ? 1 : 0;
    return ok ? 0 : 1;
}

// The enumerations whose resume handle is a pointer-sized position: net always takes the whole
// list in one buffer, so the position starts at 0 and is dropped.
uint32_t group_enum(const char *server, uint32_t level, void **buf, uint32_t prefmax,
                    uint32_t *read, uint32_t *total) {
    uintptr_t resume = 0;
    return NetGroupEnum32(server, level, buf, prefmax, read, total, &resume);
}

uint32_t group_users(const char *server, const char *name, uint32_t level, void **buf,
                     uint32_t prefmax, uint32_t *read, uint32_t *total) {
    uintptr_t resume = 0;
    return NetGroupGetUsers32(server, name, level, buf, prefmax, read, total, &resume);
}

uint32_t alias_enum(const char *server, uint32_t level, void **buf, uint32_t prefmax,
                    uint32_t *read, uint32_t *total) {
    uintptr_t resume = 0;
    return NetLocalGroupEnum(server, level, buf, prefmax, read, total, &resume);
}

uint32_t alias_members(const char *server, const char *name, uint32_t level, void **buf,
                       uint32_t prefmax, uint32_t *read, uint32_t *total) {
    uintptr_t resume = 0;
    return NetLocalGroupGetMembers(server, name, level, buf, prefmax, read, total, &resume);
}

// The share and file lists of the RPC client library in a buffer of its own.
uint32_t share_enum(const char *server, uint32_t level, void **buf, uint32_t prefmax,
                    uint32_t *read, uint32_t *total, uint32_t *resume) {
    return NetShareEnum32(server, level, reinterpret_cast<uint8_t **>(buf), prefmax, read, total,
                          resume);
}

uint32_t file_enum(const char *server, const char *base, const char *user, uint32_t level,
                   void **buf, uint32_t prefmax, uint32_t *read, uint32_t *total,
                   uint32_t *resume) {
    return NetFileEnum32(server, base, user, level, reinterpret_cast<uint8_t **>(buf), prefmax,
                         read, total, resume);
}

uint32_t lookup_sid(const char *server, void *sid, char *name, uint32_t *namesize, char *domain,
                    uint32_t *domainsize, uint32_t *use) {
    return NetLookupAccountSid(server, sid, name, namesize, domain, domainsize, use);
}

uint32_t add_member(const char *server, const char *name, void *sid) {
    return NetLocalGroupAddMember(server, name, sid);
}

uint32_t del_member(const char *server, const char *name, void *sid) {
    return NetLocalGroupDelMember(server, name, sid);
}

// The account domain's SID of a server: its LSA policy opened with a dynamic impersonation
// quality of service, the account-domain class read, the handle closed again.
uint32_t account_domain_sid(const char *server, void **sid) {
    *sid = nullptr;
    lsarpc::SECURITY_QUALITY_OF_SERVICE qos = {};
    qos.Length = 12;
    qos.ImpersonationLevel = 2;
    qos.ContextTrackingMode = 1;
    qos.EffectiveOnly = 0;
    LSA_OBJECT_ATTRIBUTES attributes = {};
    attributes.Length = 24;
    attributes.SecurityQualityOfService = &qos;
    LSAPR_HANDLE policy = nullptr;
    NTSTATUS status = LsaOpenPolicy(server, &attributes, 0x02000000, &policy);
    if (status)
        return status;
    VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
    status = LsaQueryInformationPolicy(policy, PolicyAccountDomainInformation, &info);
    LsaClose(&policy);
    if (status)
        return status;
    const auto *dsid = static_cast<const uint8_t *>(info->PolicyAccountDomainInfo.DomainSid);
    if (!dsid) {
        LsaIFree_VOR_LSAPR_POLICY_INFORMATION(PolicyAccountDomainInformation, info);
        return 0xC0000225; // not found
    }
    const uint32_t length = 8 + 4u * dsid[1];
    status = NetApiBufferAllocate(length, sid) ? 0xC000009A : 0;
    if (!status)
        memcpy(*sid, dsid, length);
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(PolicyAccountDomainInformation, info);
    return status;
}

// The trust listings: net takes each whole list in one buffer, so no resume handle is kept.
uint32_t trusted_domains(const char *server, uint32_t level, void **buf, uint32_t prefmax,
                         uint32_t *read, uint32_t *total) {
    return NetTrustEnumTrustedDomains(server, level, buf, prefmax, read, total, nullptr);
}

uint32_t permitted_domains(const char *server, uint32_t level, void **buf, uint32_t prefmax,
                           uint32_t *read, uint32_t *total) {
    return NetTrustEnumPermittedToTrustDomains(server, level, buf, prefmax, read, total, nullptr);
}

void sleep_seconds(unsigned s) {
    while (s)
        s = sleep(s);
}

// clang-format off
const NetApiSeam real_calls = {
    OZKLogonContinue, NetApiBufferFree,  NetWkstaGetInfo,  NetUserModalsGet,
    NetGetDCName,     NetServerEnum2,    NetServerGetInfo, NetShareGetInfo,
    uxkillconns,      NetLookupAccountName, I_NetPathType,
    // Access lists.
    NetAccessGetInfoAny, NetAccessSetInfoAny,
    // Transports and the browse list.
    NetWkstaTransportEnum, I_BrowserServerEnum,
    // Services, print destinations and the time of day.
    NetServiceInstall, NetServiceControl, NetServiceEnum, NetConfigGetAll, NetSessionEnum,
    DosPrintDestControl, DosPrintDestEnum, NetRemoteTOD, clock_settime,
    // Sessions.
    sessions_on_target, connections_on_target, NetSessionGetInfo, NetSessionDel,
    nb_connect_name,
    // Views, devices, files and connections.
    NetServerEnum, share_enum, file_enum, NetFileGetInfo2, NetFileClose2, NetShareCheck,
    DosPrintDestGetInfo, NetUseAdd, NetUseDel, NetUseEnum,
    // Logon, logoff and messages.
    NetWkstaSetUID2, NetMessageBufferSend, NetGroupGetUsers, NetUserPasswordSet, I_NetNameValidate,
    logon_set, getdc_of_domain,
    // Accounts, policy and lookups.
    NetUserEnum32, NetUserGetInfo32, NetUserAdd32, NetUserSetInfo32, NetUserDel32,
    NetUserGetGroups32, NetUserGetLocalGroups, NetUserModalsGet32, NetUserModalsSet32,
    AddUserToDefaultAlias, lookup_sid, account_domain_sid,
    NetUserModalsSet, NetAccountsReplicate, NetUserGetInfo, logoninfo, ChangeLoggedonPassword,
    // Global and local groups.
    group_enum, NetGroupGetInfo32, NetGroupAdd32, NetGroupSetInfo32, NetGroupDel32, group_users,
    NetGroupAddUser32, NetGroupDelUser32,
    alias_enum, NetLocalGroupGetInfo, NetLocalGroupAdd, NetLocalGroupSetInfo, NetLocalGroupDel,
    alias_members, add_member, del_member,
    // Trusts and machine accounts.
    trusted_domains, permitted_domains, NetTrustAddTrustedDomain,
    NetTrustAddPermittedToTrustDomain, NetTrustDelTrustedDomain,
    NetTrustDelPermittedToTrustDomain, NetDomainComputerAdd, NetDomainComputerDel,
    // Access records, redirections and remote commands.
    NetAccessEnum, NetAccessGetInfo, NetAccessSetInfo, NetAccessAdd, NetAccessDel, NetUseGetInfo,
    NetServerAdminCommand,
    // Statistics and server settings.
    NetStatisticsGet2, NetServerSetInfo,
    // Shares and print queues.
    NetShareAdd, NetShareSetInfo, NetShareDel, DosPrintQEnum, DosPrintQGetInfo, DosPrintQAdd,
    Shmem_attach,
    // Print queues and jobs.
    DosPrintQSetInfo, DosPrintQDel, DosPrintQPause, DosPrintQContinue, DosPrintQPurge,
    DosPrintJobEnum, DosPrintJobGetInfo, DosPrintJobSetInfo, DosPrintJobDel, DosPrintJobPause,
    DosPrintJobContinue,
};
// clang-format on
NetApiSeam in_use = real_calls;

} // namespace

extern "C" {

NetApiSeam *net_api = &in_use;
NetMsgHook net_msg_hook;
void (*net_sleep)(unsigned seconds) = sleep_seconds;

const NetApiSeam *net_api_real(void) {
    return &real_calls;
}

} // extern "C"
