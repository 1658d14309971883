// The lsarpc description: the LSAPR_* records over the accounts library's local forms, the
// policy and trusted-domain unions (no default arm: another class is the engine's 1733), the
// ACL's size expression and the 46 operations. A structure holding a 64-bit time is aligned to
// 8 on the wire although its local form keeps the time as two 32-bit words.
#include "rpcifs/lsarpc.h"

#include <stddef.h>

#include <algorithm>

#include "rpc/exception.h"

using namespace ndrdesc;
using ndrstub::in;
using ndrstub::inout;
using ndrstub::out;
using ndrstub::result;

namespace lsarpc {

const RpcInterfaceRecord ClientRecord = {
    sizeof(RpcInterfaceRecord),
    {{0x12345778, 0x1234, 0xabcd, 0xef, 0x00, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab}}, 0, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "lsarpc"};

namespace {

NdrRundownFn HandleRundown;

void handle_rundown(void *user) {
    if (HandleRundown)
        HandleRundown(user);
}

// The ACL's body: AclSize less its 4-byte header; a size below the header is refused. The
// engine gives the routine the body's own place, which follows the header.
void acl_body(NdrStubMessage *msg) {
    const auto *acl =
        reinterpret_cast<const LSAPR_ACL *>(msg->stack_top - offsetof(LSAPR_ACL, Dummy1));
    if (acl->AclSize < 4)
        RpcRaiseException(RPC_X_INVALID_BOUND);
    msg->max_count = acl->AclSize - 4u;
    msg->offset = 0;
}
const NdrExprFn Expressions[] = {acl_body};

#define F(S, m, t) NDRDESC_FIELD(S, m, t)

// A structure whose wire alignment (8 for a time) may exceed its local alignment: the engine
// walks memory by the field offsets, so only the declared alignment is raised.
template <class S> const Type *wide_struct(const char *name, std::initializer_list<Field> fields) {
    return structure(name, sizeof(S), std::max<size_t>(alignof(S), 8), fields);
}

const Type *u8() {
    return simple(FC_BYTE);
}
const Type *u16() {
    return simple(FC_SHORT);
}
const Type *u32() {
    return simple(FC_ULONG);
}
const Type *i32() {
    return simple(FC_LONG);
}
const Type *e16() {
    return simple(FC_ENUM16);
}
// LARGE_INTEGER: 8 bytes aligned to 8, converted as a floating-point value.
const Type *time64() {
    return simple(FC_DOUBLE);
}

// RPC_UNICODE_STRING over a counted string: [size_is(Max/2), length_is(Length/2)] wide
// characters, passed through unconverted.
const Type *ustring() {
    static const Type *t = NDRDESC_STRUCT(
        MBSCHAR_STRING, F(MBSCHAR_STRING, Length, u16()), F(MBSCHAR_STRING, MaximumLength, u16()),
        F(MBSCHAR_STRING, Buffer,
          unique(conformant_varying_array(simple(FC_WCHAR), field("MaximumLength").div2(),
                                          field("Length").div2()))));
    return t;
}
// STRING: the same header over bytes.
const Type *bstring() {
    static const Type *t = structure(
        "STRING", sizeof(MBSCHAR_STRING), alignof(MBSCHAR_STRING),
        {F(MBSCHAR_STRING, Length, u16()), F(MBSCHAR_STRING, MaximumLength, u16()),
         F(MBSCHAR_STRING, Buffer,
           unique(conformant_varying_array(u8(), field("MaximumLength"), field("Length"))))});
    return t;
}
const Type *sid() {
    static const Type *t =
        structure("RPC_SID", sizeof(SID), alignof(SID),
                  {F(SID, Revision, u8()), F(SID, SubAuthorityCount, u8()),
                   Field{"IdentifierAuthority", offsetof(SID, IdentifierAuthority), 6, 1, false,
                         fixed_array(u8(), 6)},
                   Field{"SubAuthority", offsetof(SID, SubAuthority), 0, 4, false,
                         conformant_array(u32(), field("SubAuthorityCount"))}});
    return t;
}
const Type *psid() {
    static const Type *t = unique(sid());
    return t;
}
const Type *acl() {
    static const Type *t = structure("LSAPR_ACL", sizeof(LSAPR_ACL), 4, // an ACL block is 4-aligned
                                     {F(LSAPR_ACL, AclRevision, u8()), F(LSAPR_ACL, Sbz1, u8()),
                                      F(LSAPR_ACL, AclSize, u16()),
                                      Field{"Dummy1", offsetof(LSAPR_ACL, Dummy1), 0, 1, false,
                                            conformant_array(u8(), expr(0))}});
    return t;
}
const Type *security_descriptor() {
    static const Type *t = NDRDESC_STRUCT(
        LSAPR_SECURITY_DESCRIPTOR, F(LSAPR_SECURITY_DESCRIPTOR, Revision, u8()),
        F(LSAPR_SECURITY_DESCRIPTOR, Sbz1, u8()), F(LSAPR_SECURITY_DESCRIPTOR, Control, u16()),
        F(LSAPR_SECURITY_DESCRIPTOR, Owner, psid()), F(LSAPR_SECURITY_DESCRIPTOR, Group, psid()),
        F(LSAPR_SECURITY_DESCRIPTOR, Sacl, unique(acl())),
        F(LSAPR_SECURITY_DESCRIPTOR, Dacl, unique(acl())));
    return t;
}
const Type *qos() {
    static const Type *t =
        NDRDESC_STRUCT(SECURITY_QUALITY_OF_SERVICE, F(SECURITY_QUALITY_OF_SERVICE, Length, u32()),
                       F(SECURITY_QUALITY_OF_SERVICE, ImpersonationLevel, u16()),
                       F(SECURITY_QUALITY_OF_SERVICE, ContextTrackingMode, u8()),
                       F(SECURITY_QUALITY_OF_SERVICE, EffectiveOnly, u8()));
    return t;
}
const Type *object_attributes() {
    static const Type *t = NDRDESC_STRUCT(
        LSAPR_OBJECT_ATTRIBUTES, F(LSAPR_OBJECT_ATTRIBUTES, Length, u32()),
        F(LSAPR_OBJECT_ATTRIBUTES, RootDirectory, unique(u8())),
        F(LSAPR_OBJECT_ATTRIBUTES, ObjectName, unique(bstring())),
        F(LSAPR_OBJECT_ATTRIBUTES, Attributes, u32()),
        F(LSAPR_OBJECT_ATTRIBUTES, SecurityDescriptor, unique(security_descriptor())),
        F(LSAPR_OBJECT_ATTRIBUTES, SecurityQualityOfService, unique(qos())));
    return t;
}
const Type *luid() {
    static const Type *t = NDRDESC_STRUCT(LUID, F(LUID, LowPart, u32()), F(LUID, HighPart, i32()));
    return t;
}
const Type *luid_and_attributes() {
    static const Type *t = NDRDESC_STRUCT(LUID_AND_ATTRIBUTES, F(LUID_AND_ATTRIBUTES, Luid, luid()),
                                          F(LUID_AND_ATTRIBUTES, Attributes, u32()));
    return t;
}
const Type *privilege_set() {
    static const Type *t = structure(
        "LSAPR_PRIVILEGE_SET", sizeof(LSAPR_PRIVILEGE_SET), alignof(LSAPR_PRIVILEGE_SET),
        {F(LSAPR_PRIVILEGE_SET, PrivilegeCount, u32()), F(LSAPR_PRIVILEGE_SET, Control, u32()),
         Field{"Privilege", offsetof(LSAPR_PRIVILEGE_SET, Privilege), 0, 4, false,
               conformant_array(luid_and_attributes(), field("PrivilegeCount"))}});
    return t;
}
const Type *sr_descriptor() {
    static const Type *t =
        NDRDESC_STRUCT(SAMPR_SR_SECURITY_DESCRIPTOR, F(SAMPR_SR_SECURITY_DESCRIPTOR, Length, u32()),
                       F(SAMPR_SR_SECURITY_DESCRIPTOR, SecurityDescriptor,
                         unique(conformant_array(u8(), field("Length")))));
    return t;
}
const Type *cipher() {
    static const Type *t = NDRDESC_STRUCT(
        LSAPR_CR_CIPHER_VALUE, F(LSAPR_CR_CIPHER_VALUE, Length, u32()),
        F(LSAPR_CR_CIPHER_VALUE, MaximumLength, u32()),
        F(LSAPR_CR_CIPHER_VALUE, Buffer,
          unique(conformant_varying_array(u8(), field("MaximumLength"), field("Length")))));
    return t;
}
// A cipher value that the library hands out: the record and its bytes are one block.
const Type *cipher_block() {
    static const Type *t = unique(cipher(), FC_ALLOCATE_ALL_NODES);
    return t;
}
const Type *trust_information() {
    static const Type *t =
        NDRDESC_STRUCT(LSAPR_TRUST_INFORMATION, F(LSAPR_TRUST_INFORMATION, Name, ustring()),
                       F(LSAPR_TRUST_INFORMATION, Sid, psid()));
    return t;
}
const Type *privilege_def() {
    static const Type *t =
        NDRDESC_STRUCT(LSAPR_POLICY_PRIVILEGE_DEF, F(LSAPR_POLICY_PRIVILEGE_DEF, Name, ustring()),
                       F(LSAPR_POLICY_PRIVILEGE_DEF, LocalValue, luid()));
    return t;
}
const Type *privilege_enum() {
    static const Type *t =
        NDRDESC_STRUCT(LSAPR_PRIVILEGE_ENUM_BUFFER, F(LSAPR_PRIVILEGE_ENUM_BUFFER, Entries, u32()),
                       F(LSAPR_PRIVILEGE_ENUM_BUFFER, Privileges,
                         unique(conformant_array(privilege_def(), field("Entries")))));
    return t;
}
const Type *account_information() {
    static const Type *t =
        NDRDESC_STRUCT(LSAPR_ACCOUNT_INFORMATION, F(LSAPR_ACCOUNT_INFORMATION, Sid, psid()));
    return t;
}
const Type *account_enum() {
    static const Type *t =
        NDRDESC_STRUCT(LSAPR_ACCOUNT_ENUM_BUFFER, F(LSAPR_ACCOUNT_ENUM_BUFFER, EntriesRead, u32()),
                       F(LSAPR_ACCOUNT_ENUM_BUFFER, Information,
                         unique(conformant_array(account_information(), field("EntriesRead")))));
    return t;
}
const Type *trusted_enum() {
    static const Type *t =
        NDRDESC_STRUCT(LSAPR_TRUSTED_ENUM_BUFFER, F(LSAPR_TRUSTED_ENUM_BUFFER, EntriesRead, u32()),
                       F(LSAPR_TRUSTED_ENUM_BUFFER, Information,
                         unique(conformant_array(trust_information(), field("EntriesRead")))));
    return t;
}
const Type *referenced_domains() {
    static const Type *t = NDRDESC_STRUCT(
        LSAPR_REFERENCED_DOMAIN_LIST, F(LSAPR_REFERENCED_DOMAIN_LIST, Entries, u32()),
        F(LSAPR_REFERENCED_DOMAIN_LIST, Domains,
          unique(conformant_array(trust_information(), field("Entries")))),
        F(LSAPR_REFERENCED_DOMAIN_LIST, MaxEntries, u32()));
    return t;
}
const Type *translated_sid() {
    static const Type *t = NDRDESC_STRUCT(LSA_TRANSLATED_SID, F(LSA_TRANSLATED_SID, Use, u16()),
                                          F(LSA_TRANSLATED_SID, RelativeId, u32()),
                                          F(LSA_TRANSLATED_SID, DomainIndex, i32()));
    return t;
}
const Type *translated_sids() {
    static const Type *t =
        NDRDESC_STRUCT(LSAPR_TRANSLATED_SIDS, F(LSAPR_TRANSLATED_SIDS, Entries, u32()),
                       F(LSAPR_TRANSLATED_SIDS, Sids,
                         unique(conformant_array(translated_sid(), field("Entries")))));
    return t;
}
const Type *translated_name() {
    static const Type *t = NDRDESC_STRUCT(
        LSAPR_TRANSLATED_NAME, F(LSAPR_TRANSLATED_NAME, Use, u16()),
        F(LSAPR_TRANSLATED_NAME, Name, ustring()), F(LSAPR_TRANSLATED_NAME, DomainIndex, i32()));
    return t;
}
const Type *translated_names() {
    static const Type *t =
        NDRDESC_STRUCT(LSAPR_TRANSLATED_NAMES, F(LSAPR_TRANSLATED_NAMES, Entries, u32()),
                       F(LSAPR_TRANSLATED_NAMES, Names,
                         unique(conformant_array(translated_name(), field("Entries")))));
    return t;
}
const Type *sid_information() {
    static const Type *t =
        NDRDESC_STRUCT(LSAPR_SID_INFORMATION, F(LSAPR_SID_INFORMATION, Sid, psid()));
    return t;
}
const Type *sid_enum() {
    static const Type *t =
        NDRDESC_STRUCT(LSAPR_SID_ENUM_BUFFER, F(LSAPR_SID_ENUM_BUFFER, Entries, u32()),
                       F(LSAPR_SID_ENUM_BUFFER, SidInfo,
                         unique(conformant_array(sid_information(), field("Entries")))));
    return t;
}
const Type *user_rights() {
    static const Type *t = NDRDESC_STRUCT(
        LSAPR_USER_RIGHT_SET, F(LSAPR_USER_RIGHT_SET, Entries, u32()),
        F(LSAPR_USER_RIGHT_SET, UserRights, unique(conformant_array(ustring(), field("Entries")))));
    return t;
}
const Type *quota_limits() {
    static const Type *t = wide_struct<QUOTA_LIMITS>(
        "QUOTA_LIMITS",
        {F(QUOTA_LIMITS, PagedPoolLimit, u32()), F(QUOTA_LIMITS, NonPagedPoolLimit, u32()),
         F(QUOTA_LIMITS, MinimumWorkingSetSize, u32()),
         F(QUOTA_LIMITS, MaximumWorkingSetSize, u32()), F(QUOTA_LIMITS, PagefileLimit, u32()),
         F(QUOTA_LIMITS, TimeLimit, time64())});
    return t;
}

// ---- Information classes ----------------------------------------------------------------------

const Type *audit_log() {
    static const Type *t = wide_struct<POLICY_AUDIT_LOG_INFO>(
        "POLICY_AUDIT_LOG_INFO", {F(POLICY_AUDIT_LOG_INFO, AuditLogPercentFull, u32()),
                                  F(POLICY_AUDIT_LOG_INFO, MaximumLogSize, u32()),
                                  F(POLICY_AUDIT_LOG_INFO, AuditRetentionPeriod, time64()),
                                  F(POLICY_AUDIT_LOG_INFO, AuditLogFullShutdownInProgress, u8()),
                                  F(POLICY_AUDIT_LOG_INFO, TimeToShutdown, time64()),
                                  F(POLICY_AUDIT_LOG_INFO, NextAuditRecordId, u32())});
    return t;
}
const Type *audit_events() {
    static const Type *t = NDRDESC_STRUCT(
        LSAPR_POLICY_AUDIT_EVENTS_INFO, F(LSAPR_POLICY_AUDIT_EVENTS_INFO, AuditingMode, u8()),
        F(LSAPR_POLICY_AUDIT_EVENTS_INFO, EventAuditingOptions,
          unique(conformant_array(u32(), field("MaximumAuditEventCount")))),
        F(LSAPR_POLICY_AUDIT_EVENTS_INFO, MaximumAuditEventCount, u32()));
    return t;
}
const Type *primary_domain() {
    static const Type *t = NDRDESC_STRUCT(LSAPR_POLICY_PRIMARY_DOM_INFO,
                                          F(LSAPR_POLICY_PRIMARY_DOM_INFO, Name, ustring()),
                                          F(LSAPR_POLICY_PRIMARY_DOM_INFO, Sid, psid()));
    return t;
}
const Type *pd_account() {
    static const Type *t = NDRDESC_STRUCT(LSAPR_POLICY_PD_ACCOUNT_INFO,
                                          F(LSAPR_POLICY_PD_ACCOUNT_INFO, Name, ustring()));
    return t;
}
const Type *account_domain() {
    static const Type *t = NDRDESC_STRUCT(LSAPR_POLICY_ACCOUNT_DOM_INFO,
                                          F(LSAPR_POLICY_ACCOUNT_DOM_INFO, DomainName, ustring()),
                                          F(LSAPR_POLICY_ACCOUNT_DOM_INFO, DomainSid, psid()));
    return t;
}
const Type *server_role() {
    static const Type *t = NDRDESC_STRUCT(POLICY_LSA_SERVER_ROLE_INFO,
                                          F(POLICY_LSA_SERVER_ROLE_INFO, LsaServerRole, u16()));
    return t;
}
const Type *replica_source() {
    static const Type *t = NDRDESC_STRUCT(
        LSAPR_POLICY_REPLICA_SRCE_INFO, F(LSAPR_POLICY_REPLICA_SRCE_INFO, ReplicaSource, ustring()),
        F(LSAPR_POLICY_REPLICA_SRCE_INFO, ReplicaAccountName, ustring()));
    return t;
}
const Type *default_quota() {
    static const Type *t = wide_struct<POLICY_DEFAULT_QUOTA_INFO>(
        "POLICY_DEFAULT_QUOTA_INFO", {F(POLICY_DEFAULT_QUOTA_INFO, QuotaLimits, quota_limits())});
    return t;
}
const Type *modification() {
    static const Type *t =
        NDRDESC_STRUCT(POLICY_MODIFICATION_INFO, F(POLICY_MODIFICATION_INFO, ModifiedId, time64()),
                       F(POLICY_MODIFICATION_INFO, DatabaseCreationTime, time64()));
    return t;
}
const Type *audit_full_set() {
    static const Type *t = NDRDESC_STRUCT(POLICY_AUDIT_FULL_SET_INFO,
                                          F(POLICY_AUDIT_FULL_SET_INFO, ShutDownOnFull, u8()));
    return t;
}
const Type *audit_full_query() {
    static const Type *t = NDRDESC_STRUCT(POLICY_AUDIT_FULL_QUERY_INFO,
                                          F(POLICY_AUDIT_FULL_QUERY_INFO, ShutDownOnFull, u8()),
                                          F(POLICY_AUDIT_FULL_QUERY_INFO, LogIsFull, u8()));
    return t;
}

// LSAPR_POLICY_INFORMATION switched by the class parameter at index 1.
const Type *policy_information() {
    static const Type *t = union_of(sizeof(VOR_LSAPR_POLICY_INFORMATION),
                                    alignof(VOR_LSAPR_POLICY_INFORMATION), FC_ENUM16, param(1),
                                    {{1, audit_log()},
                                     {2, audit_events()},
                                     {3, primary_domain()},
                                     {4, pd_account()},
                                     {5, account_domain()},
                                     {6, server_role()},
                                     {7, replica_source()},
                                     {8, default_quota()},
                                     {9, modification()},
                                     {10, audit_full_set()},
                                     {11, audit_full_query()}},
                                    Default::None);
    return t;
}

const Type *trusted_name() {
    static const Type *t = NDRDESC_STRUCT(LSAPR_TRUSTED_DOMAIN_NAME_INFO,
                                          F(LSAPR_TRUSTED_DOMAIN_NAME_INFO, Name, ustring()));
    return t;
}
const Type *trusted_controllers() {
    static const Type *t = NDRDESC_STRUCT(LSAPR_TRUSTED_CONTROLLERS_INFO,
                                          F(LSAPR_TRUSTED_CONTROLLERS_INFO, Entries, u32()),
                                          F(LSAPR_TRUSTED_CONTROLLERS_INFO, Names,
                                            unique(conformant_array(ustring(), field("Entries")))));
    return t;
}
const Type *posix_offset() {
    static const Type *t =
        NDRDESC_STRUCT(TRUSTED_POSIX_OFFSET_INFO, F(TRUSTED_POSIX_OFFSET_INFO, Offset, u32()));
    return t;
}
// Both values are single blocks as the library hands them out.
const Type *trusted_password() {
    static const Type *t = NDRDESC_STRUCT(
        LSAPR_TRUSTED_PASSWORD_INFO, F(LSAPR_TRUSTED_PASSWORD_INFO, Password, cipher_block()),
        F(LSAPR_TRUSTED_PASSWORD_INFO, OldPassword, cipher_block()));
    return t;
}

const Type *trusted_domain_info(uint16_t at) {
    return union_of(sizeof(VOR_LSAPR_TRUSTED_DOMAIN_INFO), alignof(VOR_LSAPR_TRUSTED_DOMAIN_INFO),
                    FC_ENUM16, param(at),
                    {{1, trusted_name()},
                     {2, trusted_controllers()},
                     {3, posix_offset()},
                     {4, trusted_password()}},
                    Default::None);
}

// ---- Operations -----------------------------------------------------------------------------

RPC_BINDING_HANDLE (*BindByName)(void *server);
void (*UnbindByName)(void *server, RPC_BINDING_HANDLE binding);

RPC_BINDING_HANDLE bind_name(void *server) {
    return BindByName ? BindByName(server) : nullptr;
}
void unbind_name(void *server, RPC_BINDING_HANDLE binding) {
    if (UnbindByName)
        UnbindByName(server, binding);
}

// Operation 6 sends one wide character of its server name; the client's bind routine reads the
// whole NUL-terminated UTF-16 name the caller passed.
RPC_BINDING_HANDLE (*BindByWideName)(void *server);
void (*UnbindByWideName)(void *server, RPC_BINDING_HANDLE binding);

RPC_BINDING_HANDLE bind_wide_name(void *server) {
    return BindByWideName ? BindByWideName(server) : nullptr;
}
void unbind_wide_name(void *server, RPC_BINDING_HANDLE binding) {
    if (UnbindByWideName)
        UnbindByWideName(server, binding);
}

RPC_BINDING_HANDLE *ImplicitBinding;

ndrstub::Definition definition() {
    ndrstub::Definition d;
    d.name = "lsarpc";
    d.record = &ClientRecord;
    d.expressions = Expressions;
    d.implicit_handle = ImplicitBinding;
    const Type *h = context_handle(0x40);
    const Type *h_out = context_handle(0xA0);
    const Type *h_io = context_handle(0xE0);
    const Type *value = u32();
    const Type *cls = e16();
    const Type *ref32 = ref(u32());
    const Type *sid_in = ref(sid());
    const Type *text_in = ref(ustring());
    const Type *text_out = ref(unique(ustring()));
    const Type *oa = ref(object_attributes());
    const Type *cipher_in = unique(cipher());
    const ndrstub::Binding by_name{ndrstub::BindFrom::Routine, 0, bind_name, unbind_name};
    const ndrstub::Binding by_wide_name{ndrstub::BindFrom::Routine, 0, bind_wide_name,
                                        unbind_wide_name};
    const ndrstub::Binding by_implicit{ndrstub::BindFrom::Implicit, 0};
    auto op = [&](const char *n, std::vector<ndrstub::Parameter> p,
                  const ndrstub::Binding &b = {ndrstub::BindFrom::Context, 0}) {
        p.push_back(result());
        d.ops.emplace_back(n, std::move(p), b, handle_rundown);
    };

    op("LsarClose", {inout(h_io)});
    op("LsarDelete", {in(h)});
    op("LsarEnumeratePrivileges", {in(h), inout(ref32), out(ref(privilege_enum())), in(value)});
    op("LsarQuerySecurityObject", {in(h), in(value), out(ref(unique(sr_descriptor())))});
    op("LsarSetSecurityObject", {in(h), in(value), in(ref(sr_descriptor()))});
    op("LsarChangePassword", {in(text_in), in(text_in), in(text_in), in(text_in), in(text_in)},
       by_implicit);
    op("LsarOpenPolicy", {in(unique(simple(FC_WCHAR))), in(oa), in(value), out(h_out)},
       by_wide_name);
    op("LsarQueryInformationPolicy", {in(h), in(cls), out(ref(unique(policy_information())), 1)});
    op("LsarSetInformationPolicy", {in(h), in(cls), in(ref(policy_information()), 1)});
    op("LsarClearAuditLog", {in(h)});
    op("LsarCreateAccount", {in(h), in(sid_in), in(value), out(h_out)});
    op("LsarEnumerateAccounts", {in(h), inout(ref32), out(ref(account_enum())), in(value)});
    op("LsarCreateTrustedDomain", {in(h), in(ref(trust_information())), in(value), out(h_out)});
    op("LsarEnumerateTrustedDomains", {in(h), inout(ref32), out(ref(trusted_enum())), in(value)});
    op("LsarLookupNames", {in(h), in(value), in(conformant_array(ustring(), param(1)), 1),
                           out(ref(unique(referenced_domains()))), inout(ref(translated_sids())),
                           in(cls), inout(ref32)});
    op("LsarLookupSids", {in(h), in(ref(sid_enum())), out(ref(unique(referenced_domains()))),
                          inout(ref(translated_names())), in(cls), inout(ref32)});
    op("LsarCreateSecret", {in(h), in(text_in), in(value), out(h_out)});
    op("LsarOpenAccount", {in(h), in(sid_in), in(value), out(h_out)});
    op("LsarEnumeratePrivilegesAccount", {in(h), out(ref(unique(privilege_set())))});
    op("LsarAddPrivilegesToAccount", {in(h), in(ref(privilege_set()))});
    op("LsarRemovePrivilegesFromAccount", {in(h), in(u8()), in(unique(privilege_set()))});
    op("LsarGetQuotasForAccount", {in(h), out(ref(quota_limits()))});
    op("LsarSetQuotasForAccount", {in(h), in(ref(quota_limits()))});
    op("LsarGetSystemAccessAccount", {in(h), out(ref32)});
    op("LsarSetSystemAccessAccount", {in(h), in(value)});
    op("LsarOpenTrustedDomain", {in(h), in(sid_in), in(value), out(h_out)});
    op("LsarQueryInfoTrustedDomain", {in(h), in(cls), out(ref(unique(trusted_domain_info(1))), 1)});
    op("LsarSetInformationTrustedDomain", {in(h), in(cls), in(ref(trusted_domain_info(1)), 1)});
    op("LsarOpenSecret", {in(h), in(text_in), in(value), out(h_out)});
    op("LsarSetSecret", {in(h), in(cipher_in), in(cipher_in)});
    // The values in the [in, out] slots are separate nodes: the managers hand them out so.
    op("LsarQuerySecret", {in(h), inout(unique(unique(cipher()))), inout(unique(time64())),
                           inout(unique(unique(cipher()))), inout(unique(time64()))});
    op("LsarLookupPrivilegeValue", {in(h), in(text_in), out(ref(luid()))});
    op("LsarLookupPrivilegeName", {in(h), in(ref(luid())), out(text_out)});
    op("LsarLookupPrivilegeDisplayName",
       {in(h), in(text_in), in(u16()), in(u16()), out(text_out), out(ref(u16()))});
    op("LsarDeleteObject", {inout(h_io)});
    op("LsarEnumerateAccountsWithUserRight",
       {in(h), in(unique(ustring())), out(ref(account_enum()))});
    op("LsarEnumerateAccountRights", {in(h), in(sid_in), out(ref(user_rights()))});
    op("LsarAddAccountRights", {in(h), in(sid_in), in(ref(user_rights()))});
    op("LsarRemoveAccountRights", {in(h), in(sid_in), in(u8()), in(ref(user_rights()))});
    op("LsarQueryTrustedDomainInfo",
       {in(h), in(sid_in), in(cls), out(ref(unique(trusted_domain_info(2))), 2)});
    op("LsarSetTrustedDomainInfo",
       {in(h), in(sid_in), in(cls), in(ref(trusted_domain_info(2)), 2)});
    op("LsarDeleteTrustedDomain", {in(h), in(sid_in)});
    op("LsarStorePrivateData", {in(h), in(text_in), in(cipher_in)});
    op("LsarRetrievePrivateData", {in(h), in(text_in), inout(ref(unique(cipher())))});
    op("LsarOpenPolicy2", {in(unique(wstring())), in(oa), in(value), out(h_out)}, by_name);
    op("LsarGetUserName",
       {in(unique(wstring())), inout(ref(unique(ustring()))), inout(unique(unique(ustring())))},
       by_name);
    return d;
}

} // namespace

ndrstub::Stubs &stubs() {
    static ndrstub::Stubs &s = *new ndrstub::Stubs(definition);
    return s;
}

void set_handle_rundown(NdrRundownFn rundown) {
    HandleRundown = rundown;
}

void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                        void (*unbind)(void *server, RPC_BINDING_HANDLE binding)) {
    BindByName = bind;
    UnbindByName = unbind;
}

void set_client_wide_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                             void (*unbind)(void *server, RPC_BINDING_HANDLE binding)) {
    BindByWideName = bind;
    UnbindByWideName = unbind;
}

void set_implicit_binding(RPC_BINDING_HANDLE *variable) {
    ImplicitBinding = variable;
}

const Type *object_attributes_type() {
    return object_attributes();
}

const Type *policy_information_type() {
    return policy_information();
}

const Type *acl_type() {
    return acl();
}

} // namespace lsarpc
