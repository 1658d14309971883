// The samr server stubs: the stub kit's server frame over the interface's description, with
// the 54 managers in operation-number order. Every handle the frame returns or ends runs down
// through the accounts library.
#include <vector>

#include "rpc/exception.h"
#include "samrsvc.h"

namespace {

using namespace samr;
using ndrstub::manager;

// An operation whose [out] union is switched by its [in] class (the second parameter): a class
// the union has no arm for is refused before the manager runs, as an [in] union's would be.
template <auto F, Opnum Op> uint32_t classed(void **args) {
    if (!accepts_class(Op, *static_cast<uint32_t *>(args[1])))
        RpcRaiseException(RPC_S_INVALID_TAG);
    return manager<F>(args);
}

std::vector<ndrstub::Manager> managers() {
    std::vector<ndrstub::Manager> m(OperationCount);
    m[SamrConnect_op] = manager<SamrConnect>;
    m[SamrCloseHandle_op] = manager<SamrCloseHandle>;
    m[SamrSetSecurityObject_op] = manager<SamrSetSecurityObject>;
    m[SamrQuerySecurityObject_op] = manager<SamrQuerySecurityObject>;
    m[SamrShutdownSamServer_op] = manager<SamrShutdownSamServer>;
    m[SamrLookupDomainInSamServer_op] = manager<SamrLookupDomainInSamServer>;
    m[SamrEnumerateDomainsInSamServer_op] = manager<SamrEnumerateDomainsInSamServer>;
    m[SamrOpenDomain_op] = manager<SamrOpenDomain>;
    m[SamrQueryInformationDomain_op] =
        classed<SamrQueryInformationDomain, SamrQueryInformationDomain_op>;
    m[SamrSetInformationDomain_op] = manager<SamrSetInformationDomain>;
    m[SamrCreateGroupInDomain_op] = manager<SamrCreateGroupInDomain>;
    m[SamrEnumerateGroupsInDomain_op] = manager<SamrEnumerateGroupsInDomain>;
    m[SamrCreateUserInDomain_op] = manager<SamrCreateUserInDomain>;
    m[SamrEnumerateUsersInDomain_op] = manager<SamrEnumerateUsersInDomain>;
    m[SamrCreateAliasInDomain_op] = manager<SamrCreateAliasInDomain>;
    m[SamrEnumerateAliasesInDomain_op] = manager<SamrEnumerateAliasesInDomain>;
    m[SamrGetAliasMembership_op] = manager<SamrGetAliasMembership>;
    m[SamrLookupNamesInDomain_op] = manager<SamrLookupNamesInDomain>;
    m[SamrLookupIdsInDomain_op] = manager<SamrLookupIdsInDomain>;
    m[SamrOpenGroup_op] = manager<SamrOpenGroup>;
    m[SamrQueryInformationGroup_op] =
        classed<SamrQueryInformationGroup, SamrQueryInformationGroup_op>;
    m[SamrSetInformationGroup_op] = manager<SamrSetInformationGroup>;
    m[SamrAddMemberToGroup_op] = manager<SamrAddMemberToGroup>;
    m[SamrDeleteGroup_op] = manager<SamrDeleteGroup>;
    m[SamrRemoveMemberFromGroup_op] = manager<SamrRemoveMemberFromGroup>;
    m[SamrGetMembersInGroup_op] = manager<SamrGetMembersInGroup>;
    m[SamrSetMemberAttributesOfGroup_op] = manager<SamrSetMemberAttributesOfGroup>;
    m[SamrOpenAlias_op] = manager<SamrOpenAlias>;
    m[SamrQueryInformationAlias_op] =
        classed<SamrQueryInformationAlias, SamrQueryInformationAlias_op>;
    m[SamrSetInformationAlias_op] = manager<SamrSetInformationAlias>;
    m[SamrDeleteAlias_op] = manager<SamrDeleteAlias>;
    m[SamrAddMemberToAlias_op] = manager<SamrAddMemberToAlias>;
    m[SamrRemoveMemberFromAlias_op] = manager<SamrRemoveMemberFromAlias>;
    m[SamrGetMembersInAlias_op] = manager<SamrGetMembersInAlias>;
    m[SamrOpenUser_op] = manager<SamrOpenUser>;
    m[SamrDeleteUser_op] = manager<SamrDeleteUser>;
    m[SamrQueryInformationUser_op] = classed<SamrQueryInformationUser, SamrQueryInformationUser_op>;
    m[SamrSetInformationUser_op] = manager<SamrSetInformationUser>;
    m[SamrChangePasswordUser_op] = manager<SamrChangePasswordUser>;
    m[SamrGetGroupsForUser_op] = manager<SamrGetGroupsForUser>;
    m[SamrQueryDisplayInformation_op] =
        classed<SamrQueryDisplayInformation, SamrQueryDisplayInformation_op>;
    m[SamrGetDisplayEnumerationIndex_op] = manager<SamrGetDisplayEnumerationIndex>;
    m[SamrTestPrivateFunctionsDomain_op] = manager<SamrTestPrivateFunctionsDomain>;
    m[SamrTestPrivateFunctionsUser_op] = manager<SamrTestPrivateFunctionsUser>;
    m[SamrGetUserDomainPasswordInformation_op] = manager<SamrGetUserDomainPasswordInformation>;
    m[SamrRemoveMemberFromForeignDomain_op] = manager<SamrRemoveMemberFromForeignDomain>;
    m[SamrQueryInformationDomain2_op] =
        classed<SamrQueryInformationDomain2, SamrQueryInformationDomain2_op>;
    m[SamrQueryInformationUser2_op] =
        classed<SamrQueryInformationUser2, SamrQueryInformationUser2_op>;
    m[SamrQueryDisplayInformation2_op] =
        classed<SamrQueryDisplayInformation2, SamrQueryDisplayInformation2_op>;
    m[SamrGetDisplayEnumerationIndex2_op] = manager<SamrGetDisplayEnumerationIndex2>;
    m[SamrCreateUser2InDomain_op] = manager<SamrCreateUser2InDomain>;
    m[SamrQueryDisplayInformation3_op] =
        classed<SamrQueryDisplayInformation3, SamrQueryDisplayInformation3_op>;
    m[SamrAddMultipleMembersToAlias_op] = manager<SamrAddMultipleMembersToAlias>;
    m[SamrRemoveMultipleMembersFromAlias_op] = manager<SamrRemoveMultipleMembersFromAlias>;
    return m;
}

} // namespace

ndrstub::Server &samr_server() {
    static bool rundown = (samr::set_handle_rundown(SAMPR_HANDLE_rundown), true);
    (void)rundown;
    static ndrstub::Server s(samr::stubs(), samr::ClientRecord, managers());
    return s;
}
