// The SAM interface (samr 1.0): its one description for the stub kit over the accounts
// library's records (ledger/sam_info.h), which keep one layout in the local and the wire form:
// a counted string keeps its header (RPC_UNICODE_STRING on the wire, its UTF-16 text passed
// through unconverted), a time slot its 8 bytes (OLD_LARGE_INTEGER, two 32-bit words, 4-aligned).
// Information unions accept exactly the classes the interface serves and have no default arm,
// so another class is refused while the request is unmarshalled (1733). The client and the
// server stubs share the description.
#pragma once

#include <stdint.h>

#include "ledger/sam_info.h"
#include "core/rpcopnames.h"
#include "rpc/ndrstub.h"

namespace samr {

// A 16-byte one-way password encrypted with another.
struct ENCRYPTED_OWF_PASSWORD {
    uint8_t data[16];
};

enum Opnum : uint32_t {
    SamrConnect_op = 0,
    SamrCloseHandle_op,
    SamrSetSecurityObject_op,
    SamrQuerySecurityObject_op,
    SamrShutdownSamServer_op,
    SamrLookupDomainInSamServer_op,
    SamrEnumerateDomainsInSamServer_op,
    SamrOpenDomain_op,
    SamrQueryInformationDomain_op,
    SamrSetInformationDomain_op,
    SamrCreateGroupInDomain_op,
    SamrEnumerateGroupsInDomain_op,
    SamrCreateUserInDomain_op,
    SamrEnumerateUsersInDomain_op,
    SamrCreateAliasInDomain_op,
    SamrEnumerateAliasesInDomain_op,
    SamrGetAliasMembership_op,
    SamrLookupNamesInDomain_op,
    SamrLookupIdsInDomain_op,
    SamrOpenGroup_op,
    SamrQueryInformationGroup_op,
    SamrSetInformationGroup_op,
    SamrAddMemberToGroup_op,
    SamrDeleteGroup_op,
    SamrRemoveMemberFromGroup_op,
    SamrGetMembersInGroup_op,
    SamrSetMemberAttributesOfGroup_op,
    SamrOpenAlias_op,
    SamrQueryInformationAlias_op,
    SamrSetInformationAlias_op,
    SamrDeleteAlias_op,
    SamrAddMemberToAlias_op,
    SamrRemoveMemberFromAlias_op,
    SamrGetMembersInAlias_op,
    SamrOpenUser_op,
    SamrDeleteUser_op,
    SamrQueryInformationUser_op,
    SamrSetInformationUser_op,
    SamrChangePasswordUser_op,
    SamrGetGroupsForUser_op,
    SamrQueryDisplayInformation_op,
    SamrGetDisplayEnumerationIndex_op,
    SamrTestPrivateFunctionsDomain_op,
    SamrTestPrivateFunctionsUser_op,
    SamrGetUserDomainPasswordInformation_op,
    SamrRemoveMemberFromForeignDomain_op,
    SamrQueryInformationDomain2_op,
    SamrQueryInformationUser2_op,
    SamrQueryDisplayInformation2_op,
    SamrGetDisplayEnumerationIndex2_op,
    SamrCreateUser2InDomain_op,
    SamrQueryDisplayInformation3_op,
    SamrAddMultipleMembersToAlias_op,
    SamrRemoveMultipleMembersFromAlias_op,
    OperationCount
};

// The operation names in number order, for the debug trace.
inline constexpr const auto &OperationNames = rpcopnames::samr;
static_assert(sizeof OperationNames / sizeof OperationNames[0] == OperationCount);

// The interface record of the client side (the server builds its own over the same identity).
extern const RpcInterfaceRecord ClientRecord;

// The logon-hours length routines in descriptor order: the records of user classes 4, 3, 5,
// 21 and 22, and 23. Each reads the units per week of its own record: (units + 7) / 8 bytes
// travel of the 1260 reserved, computed in 32 bits.
extern const NdrExprFn LogonHoursExpressions[5];

// Whether the information union of the operation accepts the class: the [out] unions are
// switched by an [in] class, which the server stubs check before the manager runs (1733
// otherwise). True for an operation without an information class.
bool accepts_class(uint32_t opnum, uint32_t info_class);

ndrstub::Stubs &stubs();
// The SAMPR_HANDLE rundown (set by the server before first use; null on a client).
void set_handle_rundown(NdrRundownFn rundown);
// SamrConnect binds through its server name with these routines (set by the client library);
// every other operation binds through its handle.
void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                        void (*unbind)(void *server, RPC_BINDING_HANDLE binding));

// Types that the tests look at by name.
const ndrdesc::Type *user_all_information_type();
const ndrdesc::Type *user_info_union_type();
const ndrdesc::Type *domain_info_union_type();
const ndrdesc::Type *display_info_union_type();

} // namespace samr
