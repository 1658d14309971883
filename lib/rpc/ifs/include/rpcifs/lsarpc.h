// The local security authority interface (lsarpc 0.0): the wire records that the accounts
// library's local forms (ledger/lsa_info.h) do not already give, and the one description for the
// stub kit. A record keeps one layout in two forms: counted strings (RPC_UNICODE_STRING) travel
// as UTF-16 that the engine passes through unconverted, so the managers convert them; 64-bit
// times travel as 8-byte floating-point values aligned to 8. The client and the server stubs
// share the description.
#pragma once

#include <stdint.h>

#include "ledger/lsa_info.h"
#include "core/rpcopnames.h"
#include "rpc/ndrstub.h"

namespace lsarpc {

// ---- Records the library has no local form of -------------------------------------------

// The ACL of a descriptor on the wire: its 4-byte header, then AclSize - 4 bytes.
struct LSAPR_ACL {
    uint8_t AclRevision;
    uint8_t Sbz1;
    uint16_t AclSize;
    uint8_t Dummy1[1];
};

struct LSAPR_SECURITY_DESCRIPTOR {
    uint8_t Revision;
    uint8_t Sbz1;
    uint16_t Control;
    PSID Owner;
    PSID Group;
    LSAPR_ACL *Sacl;
    LSAPR_ACL *Dacl;
};

struct SECURITY_QUALITY_OF_SERVICE {
    uint32_t Length;
    uint16_t ImpersonationLevel;
    uint8_t ContextTrackingMode;
    uint8_t EffectiveOnly;
};

// Not passed to the library: the stubs take it in and free it.
struct LSAPR_OBJECT_ATTRIBUTES {
    uint32_t Length;
    uint8_t *RootDirectory;
    MBSCHAR_STRING *ObjectName; // a STRING: bytes, not UTF-16
    uint32_t Attributes;
    LSAPR_SECURITY_DESCRIPTOR *SecurityDescriptor;
    SECURITY_QUALITY_OF_SERVICE *SecurityQualityOfService;
};

// The self-relative descriptor of the security-object calls, as the samr ones carry it.
using LSAPR_SR_SECURITY_DESCRIPTOR = SAMPR_SR_SECURITY_DESCRIPTOR;

// ---- Operations -----------------------------------------------------------------------------

enum Opnum : uint32_t {
    LsarClose_op = 0,
    LsarDelete_op,
    LsarEnumeratePrivileges_op,
    LsarQuerySecurityObject_op,
    LsarSetSecurityObject_op,
    LsarChangePassword_op,
    LsarOpenPolicy_op,
    LsarQueryInformationPolicy_op,
    LsarSetInformationPolicy_op,
    LsarClearAuditLog_op,
    LsarCreateAccount_op,
    LsarEnumerateAccounts_op,
    LsarCreateTrustedDomain_op,
    LsarEnumerateTrustedDomains_op,
    LsarLookupNames_op,
    LsarLookupSids_op,
    LsarCreateSecret_op,
    LsarOpenAccount_op,
    LsarEnumeratePrivilegesAccount_op,
    LsarAddPrivilegesToAccount_op,
    LsarRemovePrivilegesFromAccount_op,
    LsarGetQuotasForAccount_op,
    LsarSetQuotasForAccount_op,
    LsarGetSystemAccessAccount_op,
    LsarSetSystemAccessAccount_op,
    LsarOpenTrustedDomain_op,
    LsarQueryInfoTrustedDomain_op,
    LsarSetInformationTrustedDomain_op,
    LsarOpenSecret_op,
    LsarSetSecret_op,
    LsarQuerySecret_op,
    LsarLookupPrivilegeValue_op,
    LsarLookupPrivilegeName_op,
    LsarLookupPrivilegeDisplayName_op,
    LsarDeleteObject_op,
    LsarEnumerateAccountsWithUserRight_op,
    LsarEnumerateAccountRights_op,
    LsarAddAccountRights_op,
    LsarRemoveAccountRights_op,
    LsarQueryTrustedDomainInfo_op,
    LsarSetTrustedDomainInfo_op,
    LsarDeleteTrustedDomain_op,
    LsarStorePrivateData_op,
    LsarRetrievePrivateData_op,
    LsarOpenPolicy2_op,
    LsarGetUserName_op,
    OperationCount
};

// One name per operation number, for the run time's debug trace.
inline constexpr const auto &OperationNames = rpcopnames::lsarpc;
static_assert(sizeof OperationNames / sizeof OperationNames[0] == OperationCount);

// The interface record of the client side (the server builds its own over the same identity).
extern const RpcInterfaceRecord ClientRecord;

// The one description: operations in number order. Every operation that returns or ends an
// LSAPR_HANDLE names the handle rundown given here (set by the server before first use; null on
// a client).
ndrstub::Stubs &stubs();
void set_handle_rundown(NdrRundownFn rundown);
// Client calls without a handle bind through their server name (set by the client library).
void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                        void (*unbind)(void *server, RPC_BINDING_HANDLE binding));
// Operation 6 binds through these on its server name, a NUL-terminated UTF-16 text of which only
// the first character travels.
void set_client_wide_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                             void (*unbind)(void *server, RPC_BINDING_HANDLE binding));
// Operation 5 binds through the implicit binding variable given here (before first use).
void set_implicit_binding(RPC_BINDING_HANDLE *variable);

// Types that the tests look at by name.
const ndrdesc::Type *object_attributes_type();
const ndrdesc::Type *policy_information_type();
const ndrdesc::Type *acl_type();

} // namespace lsarpc
