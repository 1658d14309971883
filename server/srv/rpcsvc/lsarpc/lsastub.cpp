// The lsarpc server stubs: the stub kit's server frame over the interface's description, with
// the managers in operation-number order and the LSAPR_HANDLE rundown. The three queries whose
// [out] union has no arm for the requested class are refused here with the engine's 1733 before
// their manager runs, as marshalling such a reply would be.
#include <vector>

#include "lsarpc.h"
#include "rpc/exception.h"

namespace {

using namespace lsarpc;
using ndrstub::manager;

void refuse_class(uint32_t info_class, uint32_t last) {
    if (info_class == 0 || info_class > last)
        RpcRaiseException(RPC_S_INVALID_TAG);
}

uint32_t query_policy(LSAPR_HANDLE policy, uint32_t info_class,
                      VOR_LSAPR_POLICY_INFORMATION **buffer) {
    refuse_class(info_class, PolicyAuditFullQueryInformation);
    return LsarQueryInformationPolicy(policy, info_class, buffer);
}
uint32_t query_trusted(LSAPR_HANDLE trusted, uint32_t info_class,
                       VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer) {
    refuse_class(info_class, TrustedPasswordInformation);
    return LsarQueryInfoTrustedDomain(trusted, info_class, buffer);
}
uint32_t query_trusted_by_sid(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                              VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer) {
    refuse_class(info_class, TrustedPasswordInformation);
    return LsarQueryTrustedDomainInfo(policy, sid, info_class, buffer);
}

std::vector<ndrstub::Manager> managers() {
    std::vector<ndrstub::Manager> m(OperationCount);
    m[LsarClose_op] = manager<LsarClose>;
    m[LsarDelete_op] = manager<LsarDelete>;
    m[LsarEnumeratePrivileges_op] = manager<LsarEnumeratePrivileges>;
    m[LsarQuerySecurityObject_op] = manager<LsarQuerySecurityObject>;
    m[LsarSetSecurityObject_op] = manager<LsarSetSecurityObject>;
    m[LsarChangePassword_op] = manager<LsarChangePassword>;
    m[LsarOpenPolicy_op] = manager<LsarOpenPolicy>;
    m[LsarQueryInformationPolicy_op] = manager<query_policy>;
    m[LsarSetInformationPolicy_op] = manager<LsarSetInformationPolicy>;
    m[LsarClearAuditLog_op] = manager<LsarClearAuditLog>;
    m[LsarCreateAccount_op] = manager<LsarCreateAccount>;
    m[LsarEnumerateAccounts_op] = manager<LsarEnumerateAccounts>;
    m[LsarCreateTrustedDomain_op] = manager<LsarCreateTrustedDomain>;
    m[LsarEnumerateTrustedDomains_op] = manager<LsarEnumerateTrustedDomains>;
    m[LsarLookupNames_op] = manager<LsarLookupNames>;
    m[LsarLookupSids_op] = manager<LsarLookupSids>;
    m[LsarCreateSecret_op] = manager<LsarCreateSecret>;
    m[LsarOpenAccount_op] = manager<LsarOpenAccount>;
    m[LsarEnumeratePrivilegesAccount_op] = manager<LsarEnumeratePrivilegesAccount>;
    m[LsarAddPrivilegesToAccount_op] = manager<LsarAddPrivilegesToAccount>;
    m[LsarRemovePrivilegesFromAccount_op] = manager<LsarRemovePrivilegesFromAccount>;
    m[LsarGetQuotasForAccount_op] = manager<LsarGetQuotasForAccount>;
    m[LsarSetQuotasForAccount_op] = manager<LsarSetQuotasForAccount>;
    m[LsarGetSystemAccessAccount_op] = manager<LsarGetSystemAccessAccount>;
    m[LsarSetSystemAccessAccount_op] = manager<LsarSetSystemAccessAccount>;
    m[LsarOpenTrustedDomain_op] = manager<LsarOpenTrustedDomain>;
    m[LsarQueryInfoTrustedDomain_op] = manager<query_trusted>;
    m[LsarSetInformationTrustedDomain_op] = manager<LsarSetInformationTrustedDomain>;
    m[LsarOpenSecret_op] = manager<LsarOpenSecret>;
    m[LsarSetSecret_op] = manager<LsarSetSecret>;
    m[LsarQuerySecret_op] = manager<LsarQuerySecret>;
    m[LsarLookupPrivilegeValue_op] = manager<LsarLookupPrivilegeValue>;
    m[LsarLookupPrivilegeName_op] = manager<LsarLookupPrivilegeName>;
    m[LsarLookupPrivilegeDisplayName_op] = manager<LsarLookupPrivilegeDisplayName>;
    m[LsarDeleteObject_op] = manager<LsarDeleteObject>;
    m[LsarEnumerateAccountsWithUserRight_op] = manager<LsarEnumerateAccountsWithUserRight>;
    m[LsarEnumerateAccountRights_op] = manager<LsarEnumerateAccountRights>;
    m[LsarAddAccountRights_op] = manager<LsarAddAccountRights>;
    m[LsarRemoveAccountRights_op] = manager<LsarRemoveAccountRights>;
    m[LsarQueryTrustedDomainInfo_op] = manager<query_trusted_by_sid>;
    m[LsarSetTrustedDomainInfo_op] = manager<LsarSetTrustedDomainInfo>;
    m[LsarDeleteTrustedDomain_op] = manager<LsarDeleteTrustedDomain>;
    m[LsarStorePrivateData_op] = manager<LsarStorePrivateData>;
    m[LsarRetrievePrivateData_op] = manager<LsarRetrievePrivateData>;
    m[LsarOpenPolicy2_op] = manager<LsarOpenPolicy2>;
    m[LsarGetUserName_op] = manager<LsarGetUserName>;
    return m;
}

} // namespace

ndrstub::Server &lsarpc_server() {
    static bool rundown = (lsarpc::set_handle_rundown(LSAPR_HANDLE_rundown), true);
    (void)rundown;
    static ndrstub::Server s(lsarpc::stubs(), lsarpc::ClientRecord, managers());
    return s;
}
