// The netlogon description: the logon, validation, delta and logon-control records over the
// accounts library's local forms, their unions, the user delta's logon-hours expression and the
// 20 operations. The validation records of levels 2 and 3 are allocate-all-nodes: the conversion
// hands each out as one block.
#include "rpcifs/netlogon.h"

#include <stddef.h>

using namespace ndrdesc;
using ndrstub::in;
using ndrstub::inout;
using ndrstub::out;
using ndrstub::result;

namespace netlogon {

const RpcInterfaceRecord ClientRecord = {
    sizeof(RpcInterfaceRecord),
    {{0x12345678, 0x1234, 0xabcd, 0xef, 0x00, {0x01, 0x23, 0x45, 0x67, 0xcf, 0xfb}}, 1, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "netlogon"};

namespace {

// The logon hours that travel: (units per week + 7) / 8 bytes of the 1260-byte array.
void logon_hours_length(NdrStubMessage *msg) {
    const auto *h = reinterpret_cast<const SAMPR_LOGON_HOURS *>(msg->stack_top);
    msg->max_count = ((uint32_t)h->UnitsPerWeek + 7) / 8;
    msg->offset = 0;
}
const NdrExprFn Expressions[] = {logon_hours_length};

#define F(S, m, t) NDRDESC_FIELD(S, m, t)

const Type *u8() {
    return simple(FC_BYTE);
}
const Type *u16() {
    return simple(FC_USHORT);
}
const Type *u32() {
    return simple(FC_ULONG);
}
const Type *bytes(uint32_t n) {
    return fixed_array(u8(), n);
}
const Type *str() {
    static const Type *t = unique(wstring());
    return t;
}

// RPC_UNICODE_STRING over a counted string: UTF-16 passed through unconverted.
const Type *ustring() {
    static const Type *t = NDRDESC_STRUCT(
        MBSCHAR_STRING, F(MBSCHAR_STRING, Length, u16()), F(MBSCHAR_STRING, MaximumLength, u16()),
        F(MBSCHAR_STRING, Buffer,
          unique(conformant_varying_array(simple(FC_WCHAR), field("MaximumLength").div2(),
                                          field("Length").div2()))));
    return t;
}
// STRING: a counted byte string (the network logon's responses).
const Type *bstring() {
    static const Type *t = structure(
        "STRING", sizeof(MBSCHAR_STRING), alignof(MBSCHAR_STRING),
        {F(MBSCHAR_STRING, Length, u16()), F(MBSCHAR_STRING, MaximumLength, u16()),
         F(MBSCHAR_STRING, Buffer,
           unique(conformant_varying_array(u8(), field("MaximumLength"), field("Length"))))});
    return t;
}
const Type *sid() {
    static const Type *t = structure(
        "RPC_SID", sizeof(SID), alignof(SID),
        {F(SID, Revision, u8()), F(SID, SubAuthorityCount, u8()),
         Field{"IdentifierAuthority", offsetof(SID, IdentifierAuthority), 6, 1, false, bytes(6)},
         Field{"SubAuthority", offsetof(SID, SubAuthority), 0, 4, false,
               conformant_array(u32(), field("SubAuthorityCount"))}});
    return t;
}
const Type *psid() {
    static const Type *t = unique(sid());
    return t;
}
// OLD_LARGE_INTEGER: two 32-bit words, low first, aligned to 4 on the wire.
const Type *old_time() {
    static const Type *t = NDRDESC_STRUCT(OLD_LARGE_INTEGER, F(OLD_LARGE_INTEGER, LowPart, u32()),
                                          F(OLD_LARGE_INTEGER, HighPart, simple(FC_LONG)));
    return t;
}
// A LARGE_INTEGER of the local form that travels as an OLD_LARGE_INTEGER.
const Type *old_count() {
    static const Type *t =
        structure("OLD_LARGE_INTEGER", sizeof(LARGE_INTEGER), alignof(LARGE_INTEGER),
                  {Field{"LowPart", 0, 4, 4, false, u32()},
                   Field{"HighPart", 4, 4, 4, true, simple(FC_LONG)}});
    return t;
}
const Type *sr_descriptor() {
    static const Type *t =
        NDRDESC_STRUCT(SAMPR_SR_SECURITY_DESCRIPTOR, F(SAMPR_SR_SECURITY_DESCRIPTOR, Length, u32()),
                       F(SAMPR_SR_SECURITY_DESCRIPTOR, SecurityDescriptor,
                         unique(conformant_array(u8(), field("Length")))));
    return t;
}
const Type *credential() {
    static const Type *t =
        NDRDESC_STRUCT(NETLOGON_CREDENTIAL, F(NETLOGON_CREDENTIAL, data, bytes(8)));
    return t;
}
const Type *authenticator() {
    static const Type *t =
        NDRDESC_STRUCT(NETLOGON_AUTHENTICATOR, F(NETLOGON_AUTHENTICATOR, Credential, credential()),
                       F(NETLOGON_AUTHENTICATOR, Timestamp, u32()));
    return t;
}
const Type *modified_count() {
    static const Type *t =
        NDRDESC_STRUCT(NLPR_MODIFIED_COUNT, F(NLPR_MODIFIED_COUNT, LowPart, u32()),
                       F(NLPR_MODIFIED_COUNT, HighPart, u32()));
    return t;
}
const Type *uas_info_0() {
    static const Type *t =
        NDRDESC_STRUCT(UAS_INFO_0, F(UAS_INFO_0, ComputerName, bytes(16)),
                       F(UAS_INFO_0, TimeCreated, u32()), F(UAS_INFO_0, SerialNumber, u32()));
    return t;
}
const Type *quota_limits() {
    static const Type *t = NDRDESC_STRUCT(
        QUOTA_LIMITS, F(QUOTA_LIMITS, PagedPoolLimit, u32()),
        F(QUOTA_LIMITS, NonPagedPoolLimit, u32()), F(QUOTA_LIMITS, MinimumWorkingSetSize, u32()),
        F(QUOTA_LIMITS, MaximumWorkingSetSize, u32()), F(QUOTA_LIMITS, PagefileLimit, u32()),
        F(QUOTA_LIMITS, TimeLimit, old_time()));
    return t;
}

// ---- Logon --------------------------------------------------------------------------------

const Type *identity() {
    static const Type *t = NDRDESC_STRUCT(
        NETLOGON_LOGON_IDENTITY_INFO, F(NETLOGON_LOGON_IDENTITY_INFO, LogonDomainName, ustring()),
        F(NETLOGON_LOGON_IDENTITY_INFO, ParameterControl, u32()),
        F(NETLOGON_LOGON_IDENTITY_INFO, LogonId, old_time()),
        F(NETLOGON_LOGON_IDENTITY_INFO, UserName, ustring()),
        F(NETLOGON_LOGON_IDENTITY_INFO, Workstation, ustring()));
    return t;
}
const Type *interactive() {
    static const Type *t = NDRDESC_STRUCT(NETLOGON_INTERACTIVE_INFO,
                                          F(NETLOGON_INTERACTIVE_INFO, Identity, identity()),
                                          F(NETLOGON_INTERACTIVE_INFO, LmOwfPassword, bytes(16)),
                                          F(NETLOGON_INTERACTIVE_INFO, NtOwfPassword, bytes(16)));
    return t;
}
const Type *network() {
    static const Type *t =
        NDRDESC_STRUCT(NETLOGON_NETWORK_INFO, F(NETLOGON_NETWORK_INFO, Identity, identity()),
                       F(NETLOGON_NETWORK_INFO, LmChallenge, bytes(8)),
                       F(NETLOGON_NETWORK_INFO, NtChallengeResponse, bstring()),
                       F(NETLOGON_NETWORK_INFO, LmChallengeResponse, bstring()));
    return t;
}
const Type *group_membership() {
    static const Type *t =
        NDRDESC_STRUCT(SAMPR_GROUP_MEMBERSHIP, F(SAMPR_GROUP_MEMBERSHIP, RelativeId, u32()),
                       F(SAMPR_GROUP_MEMBERSHIP, Attributes, u32()));
    return t;
}
const Type *sid_and_attributes() {
    static const Type *t =
        NDRDESC_STRUCT(NETLOGON_SID_AND_ATTRIBUTES, F(NETLOGON_SID_AND_ATTRIBUTES, Sid, psid()),
                       F(NETLOGON_SID_AND_ATTRIBUTES, Attributes, u32()));
    return t;
}
const Type *sam_info() {
    using S = NETLOGON_VALIDATION_SAM_INFO;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, LogonTime, old_time()), F(S, LogoffTime, old_time()), F(S, KickOffTime, old_time()),
        F(S, PasswordLastSet, old_time()), F(S, PasswordCanChange, old_time()),
        F(S, PasswordMustChange, old_time()), F(S, EffectiveName, ustring()),
        F(S, FullName, ustring()), F(S, LogonScript, ustring()), F(S, ProfilePath, ustring()),
        F(S, HomeDirectory, ustring()), F(S, HomeDirectoryDrive, ustring()),
        F(S, LogonCount, u16()), F(S, BadPasswordCount, u16()), F(S, UserId, u32()),
        F(S, PrimaryGroupId, u32()), F(S, GroupCount, u32()),
        F(S, GroupIds, unique(conformant_array(group_membership(), field("GroupCount")))),
        F(S, UserFlags, u32()), F(S, UserSessionKey, bytes(16)), F(S, LogonServer, ustring()),
        F(S, LogonDomainName, ustring()), F(S, LogonDomainId, psid()),
        F(S, ExpansionRoom, fixed_array(u32(), 10)));
    return t;
}
const Type *sam_info2() {
    using S = NETLOGON_VALIDATION_SAM_INFO2;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, Sam, sam_info()), F(S, SidCount, u32()),
        F(S, ExtraSids, unique(conformant_array(sid_and_attributes(), field("SidCount")))));
    return t;
}
const Type *uas_validation() {
    using S = NETLOGON_VALIDATION_UAS_INFO;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, usrlog1_eff_name, str()), F(S, usrlog1_priv, u32()),
                       F(S, usrlog1_auth_flags, u32()), F(S, usrlog1_num_logons, u32()),
                       F(S, usrlog1_bad_pw_count, u32()), F(S, usrlog1_last_logon, u32()),
                       F(S, usrlog1_last_logoff, u32()), F(S, usrlog1_logoff_time, u32()),
                       F(S, usrlog1_kickoff_time, u32()), F(S, usrlog1_password_age, u32()),
                       F(S, usrlog1_pw_can_change, u32()), F(S, usrlog1_pw_must_change, u32()),
                       F(S, usrlog1_computer, str()), F(S, usrlog1_domain, str()),
                       F(S, usrlog1_script_path, str()), F(S, usrlog1_reserved1, u32()));
    return t;
}
const Type *uas_logoff() {
    static const Type *t =
        NDRDESC_STRUCT(NETLOGON_LOGOFF_UAS_INFO, F(NETLOGON_LOGOFF_UAS_INFO, Duration, u32()),
                       F(NETLOGON_LOGOFF_UAS_INFO, LogonCount, u16()));
    return t;
}

// NETLOGON_LEVEL switched by the 16-bit logon level at index at: 1 and 3 interactive, 2
// network, any other level no data.
const Type *logon_level(uint16_t at) {
    return union_of(
        sizeof(NETLOGON_LEVEL), alignof(NETLOGON_LEVEL), FC_USHORT, param(at),
        {{1, unique(interactive())}, {2, unique(network())}, {3, unique(interactive())}},
        Default::Empty);
}
// NETLOGON_VALIDATION switched by the 16-bit validation level at index at.
const Type *validation(uint16_t at) {
    return union_of(sizeof(NETLOGON_VALIDATION), alignof(NETLOGON_VALIDATION), FC_USHORT, param(at),
                    {{2, unique(sam_info(), FC_ALLOCATE_ALL_NODES)},
                     {3, unique(sam_info2(), FC_ALLOCATE_ALL_NODES)}},
                    Default::Empty);
}

// ---- Deltas -------------------------------------------------------------------------------

#define SPARE_STRINGS(S)                                                                           \
    F(S, DummyString1, ustring()), F(S, DummyString2, ustring()), F(S, DummyString3, ustring()),   \
        F(S, DummyString4, ustring())
#define SPARE_LONGS(S)                                                                             \
    F(S, DummyLong1, u32()), F(S, DummyLong2, u32()), F(S, DummyLong3, u32()),                     \
        F(S, DummyLong4, u32())
#define SPARES(S) SPARE_STRINGS(S), SPARE_LONGS(S)
#define SECURITY(S) F(S, SecurityInformation, u32()), F(S, SecurityDescriptor, sr_descriptor())

const Type *ulongs(const char *count) {
    return unique(conformant_array(u32(), field(count)));
}

const Type *delta_domain() {
    using S = NETLOGON_DELTA_DOMAIN;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, DomainName, ustring()), F(S, OemInformation, ustring()),
                       F(S, ForceLogoff, old_time()), F(S, MinPasswordLength, u16()),
                       F(S, PasswordHistoryLength, u16()), F(S, MaxPasswordAge, old_time()),
                       F(S, MinPasswordAge, old_time()), F(S, DomainModifiedCount, old_count()),
                       F(S, DomainCreationTime, old_time()), SECURITY(S), SPARES(S));
    return t;
}
const Type *delta_group() {
    using S = NETLOGON_DELTA_GROUP;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, Name, ustring()), F(S, RelativeId, u32()), F(S, Attributes, u32()),
                       F(S, AdminComment, ustring()), SECURITY(S), SPARES(S));
    return t;
}
const Type *delta_rename() {
    using S = NETLOGON_DELTA_RENAME;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, OldName, ustring()), F(S, NewName, ustring()), SPARES(S));
    return t;
}
const Type *logon_hours() {
    static const Type *t =
        NDRDESC_STRUCT(SAMPR_LOGON_HOURS, F(SAMPR_LOGON_HOURS, UnitsPerWeek, u16()),
                       F(SAMPR_LOGON_HOURS, LogonHours,
                         unique(conformant_varying_array(u8(), constant(1260), expr(0)))));
    return t;
}
const Type *private_info() {
    using S = NETLOGON_USER_PRIVATE_INFO;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, SensitiveData, u8()), F(S, DataLength, u32()),
                       F(S, Data, unique(conformant_array(u8(), field("DataLength")))));
    return t;
}
const Type *delta_user() {
    using S = NETLOGON_DELTA_USER;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, UserName, ustring()), F(S, FullName, ustring()), F(S, UserId, u32()),
        F(S, PrimaryGroupId, u32()), F(S, HomeDirectory, ustring()),
        F(S, HomeDirectoryDrive, ustring()), F(S, ScriptPath, ustring()),
        F(S, Description, ustring()), F(S, WorkStations, ustring()), F(S, LastLogon, old_time()),
        F(S, LastLogoff, old_time()), F(S, LogonHours, logon_hours()),
        F(S, BadPasswordCount, u16()), F(S, LogonCount, u16()), F(S, PasswordLastSet, old_time()),
        F(S, AccountExpires, old_time()), F(S, UserAccountControl, u32()),
        F(S, EncryptedNtOwfPassword, bytes(16)), F(S, EncryptedLmOwfPassword, bytes(16)),
        F(S, NtPasswordPresent, u8()), F(S, LmPasswordPresent, u8()), F(S, PasswordExpired, u8()),
        F(S, UserComment, ustring()), F(S, Parameters, ustring()), F(S, CountryCode, u16()),
        F(S, CodePage, u16()), F(S, PrivateData, private_info()), SECURITY(S), SPARES(S));
    return t;
}
const Type *delta_group_member() {
    using S = NETLOGON_DELTA_GROUP_MEMBER;
    static const Type *t = NDRDESC_STRUCT(S, F(S, Members, ulongs("MemberCount")),
                                          F(S, Attributes, ulongs("MemberCount")),
                                          F(S, MemberCount, u32()), SPARE_LONGS(S));
    return t;
}
const Type *delta_alias() {
    using S = NETLOGON_DELTA_ALIAS;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, Name, ustring()), F(S, RelativeId, u32()), SECURITY(S), SPARES(S));
    return t;
}
const Type *sid_array() {
    static const Type *info =
        NDRDESC_STRUCT(SAMPR_SID_INFORMATION, F(SAMPR_SID_INFORMATION, SidPointer, psid()));
    static const Type *t =
        NDRDESC_STRUCT(SAMPR_PSID_ARRAY, F(SAMPR_PSID_ARRAY, Count, u32()),
                       F(SAMPR_PSID_ARRAY, Sids, unique(conformant_array(info, field("Count")))));
    return t;
}
const Type *delta_alias_member() {
    using S = NETLOGON_DELTA_ALIAS_MEMBER;
    static const Type *t = NDRDESC_STRUCT(S, F(S, Members, sid_array()), SPARE_LONGS(S));
    return t;
}
const Type *delta_policy() {
    using S = NETLOGON_DELTA_POLICY;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, MaximumLogSize, u32()), F(S, AuditRetentionPeriod, old_time()),
                       F(S, AuditingMode, u8()), F(S, MaximumAuditEventCount, u32()),
                       F(S, EventAuditingOptions, ulongs("MaximumAuditEventCount")),
                       F(S, PrimaryDomainName, ustring()), F(S, PrimaryDomainSid, psid()),
                       F(S, QuotaLimits, quota_limits()), F(S, ModifiedId, old_count()),
                       F(S, DatabaseCreationTime, old_time()), SECURITY(S), SPARES(S));
    return t;
}
const Type *delta_trusted_domains() {
    using S = NETLOGON_DELTA_TRUSTED_DOMAINS;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, DomainName, ustring()), F(S, NumControllerEntries, u32()),
        F(S, ControllerNames, unique(conformant_array(ustring(), field("NumControllerEntries")))),
        SECURITY(S), SPARES(S));
    return t;
}
const Type *delta_accounts() {
    using S = NETLOGON_DELTA_ACCOUNTS;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, PrivilegeEntries, u32()), F(S, PrivilegeControl, u32()),
        F(S, PrivilegeAttributes, ulongs("PrivilegeEntries")),
        F(S, PrivilegeNames, unique(conformant_array(ustring(), field("PrivilegeEntries")))),
        F(S, QuotaLimits, quota_limits()), F(S, SystemAccessFlags, u32()), SECURITY(S), SPARES(S));
    return t;
}
const Type *cipher() {
    static const Type *t = NDRDESC_STRUCT(
        NLPR_CR_CIPHER_VALUE, F(NLPR_CR_CIPHER_VALUE, Length, u32()),
        F(NLPR_CR_CIPHER_VALUE, MaximumLength, u32()),
        F(NLPR_CR_CIPHER_VALUE, Buffer,
          unique(conformant_varying_array(u8(), field("MaximumLength"), field("Length")))));
    return t;
}
const Type *delta_secret() {
    using S = NETLOGON_DELTA_SECRET;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, CurrentValue, cipher()), F(S, CurrentValueSetTime, old_time()),
        F(S, OldValue, cipher()), F(S, OldValueSetTime, old_time()), SECURITY(S), SPARES(S));
    return t;
}

const Type *delta_enum() {
    using S = NETLOGON_DELTA_ENUM;
    static const Type *id =
        union_of(sizeof(NETLOGON_DELTA_ID_UNION), alignof(NETLOGON_DELTA_ID_UNION), FC_ENUM16,
                 field("DeltaType"),
                 {{1, u32()},
                  {2, u32()},
                  {3, u32()},
                  {4, u32()},
                  {5, u32()},
                  {6, u32()},
                  {7, u32()},
                  {8, u32()},
                  {9, u32()},
                  {10, u32()},
                  {11, u32()},
                  {12, u32()},
                  {13, psid()},
                  {14, psid()},
                  {15, psid()},
                  {16, psid()},
                  {17, psid()},
                  {18, str()},
                  {19, str()}},
                 Default::Empty);
    static const Type *body = union_of(sizeof(NETLOGON_DELTA_UNION), alignof(NETLOGON_DELTA_UNION),
                                       FC_ENUM16, field("DeltaType"),
                                       {{1, unique(delta_domain())},
                                        {2, unique(delta_group())},
                                        {4, unique(delta_rename())},
                                        {5, unique(delta_user())},
                                        {7, unique(delta_rename())},
                                        {8, unique(delta_group_member())},
                                        {9, unique(delta_alias())},
                                        {11, unique(delta_rename())},
                                        {12, unique(delta_alias_member())},
                                        {13, unique(delta_policy())},
                                        {14, unique(delta_trusted_domains())},
                                        {16, unique(delta_accounts())},
                                        {18, unique(delta_secret())}},
                                       Default::Empty);
    static const Type *t = NDRDESC_STRUCT(S, F(S, DeltaType, simple(FC_ENUM16)), F(S, DeltaID, id),
                                          F(S, DeltaUnion, body));
    return t;
}
const Type *delta_array() {
    static const Type *t = NDRDESC_STRUCT(
        NETLOGON_DELTA_ENUM_ARRAY, F(NETLOGON_DELTA_ENUM_ARRAY, CountReturned, u32()),
        F(NETLOGON_DELTA_ENUM_ARRAY, Deltas,
          unique(conformant_array(delta_enum(), field("CountReturned")))));
    return t;
}

// ---- Logon control --------------------------------------------------------------------------

const Type *info1() {
    static const Type *t = NDRDESC_STRUCT(NETLOGON_INFO_1, F(NETLOGON_INFO_1, netlog1_flags, u32()),
                                          F(NETLOGON_INFO_1, netlog1_pdc_connection_status, u32()));
    return t;
}
const Type *info2() {
    static const Type *t = NDRDESC_STRUCT(NETLOGON_INFO_2, F(NETLOGON_INFO_2, netlog2_flags, u32()),
                                          F(NETLOGON_INFO_2, netlog2_pdc_connection_status, u32()),
                                          F(NETLOGON_INFO_2, netlog2_trusted_dc_name, str()),
                                          F(NETLOGON_INFO_2, netlog2_tc_connection_status, u32()));
    return t;
}
const Type *info3() {
    using S = NETLOGON_INFO_3;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, netlog3_flags, u32()), F(S, netlog3_logon_attempts, u32()),
                       F(S, netlog3_reserved1, u32()), F(S, netlog3_reserved2, u32()),
                       F(S, netlog3_reserved3, u32()), F(S, netlog3_reserved4, u32()),
                       F(S, netlog3_reserved5, u32()));
    return t;
}
const Type *info4() {
    static const Type *t =
        NDRDESC_STRUCT(NETLOGON_INFO_4, F(NETLOGON_INFO_4, netlog4_trusted_dc_name, str()),
                       F(NETLOGON_INFO_4, netlog4_trusted_domain_name, str()));
    return t;
}
const Type *query_information(uint16_t at) {
    return union_of(
        sizeof(NETLOGON_CONTROL_QUERY_INFORMATION), alignof(NETLOGON_CONTROL_QUERY_INFORMATION),
        FC_ULONG, param(at),
        {{1, unique(info1())}, {2, unique(info2())}, {3, unique(info3())}, {4, unique(info4())}},
        Default::Empty);
}
// A string only for functions 5, 6 and 8, a word only for 65534.
const Type *control_data(uint16_t at) {
    return union_of(sizeof(NETLOGON_CONTROL_DATA_INFORMATION),
                    alignof(NETLOGON_CONTROL_DATA_INFORMATION), FC_ULONG, param(at),
                    {{5, str()}, {6, str()}, {8, str()}, {65534, u32()}}, Default::Empty);
}
const Type *domain_name_buffer() {
    static const Type *t =
        NDRDESC_STRUCT(DOMAIN_NAME_BUFFER, F(DOMAIN_NAME_BUFFER, DomainNameByteCount, u32()),
                       F(DOMAIN_NAME_BUFFER, DomainNames,
                         unique(conformant_array(u8(), field("DomainNameByteCount")))));
    return t;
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

const Type *validation_union() {
    static const Type *t = validation(6);
    return t;
}

ndrstub::Definition definition() {
    ndrstub::Definition d;
    d.name = "netlogon";
    d.record = &ClientRecord;
    d.expressions = Expressions;
    const Type *name = wstring();
    const Type *value = u32();
    const Type *half = u16();
    const Type *ref32 = ref(u32());
    const Type *auth_in = ref(authenticator());
    const Type *auth_io = ref(authenticator());
    const Type *cred_in = ref(credential());
    const Type *deltas_out = ref(unique(delta_array()));
    const Type *query = ref(query_information(2));
    const Type *control = ref(control_data(1));
    const ndrstub::Binding by_name{ndrstub::BindFrom::Routine, 0, bind_name, unbind_name};
    auto op = [&](const char *n, std::vector<ndrstub::Parameter> p) {
        p.push_back(result());
        d.ops.emplace_back(n, std::move(p), by_name);
    };

    op("NetrLogonUasLogon",
       {in(str()), in(name), in(name), out(ref(unique(uas_validation(), FC_ALLOCATE_ALL_NODES)))});
    op("NetrLogonUasLogoff", {in(str()), in(name), in(name), out(ref(uas_logoff()))});
    const Type *logon = ref(logon_level(4));
    op("NetrLogonSamLogon",
       {in(str()), in(str()), in(unique(authenticator())), inout(unique(authenticator())), in(half),
        in(logon, 4), in(half), out(ref(validation_union()), 6), out(ref(u8()))});
    op("NetrLogonSamLogoff", {in(str()), in(str()), in(unique(authenticator())),
                              inout(unique(authenticator())), in(half), in(logon, 4)});
    op("NetrServerReqChallenge", {in(str()), in(name), in(cred_in), out(ref(credential()))});
    op("NetrServerAuthenticate",
       {in(str()), in(name), in(half), in(name), in(cred_in), out(ref(credential()))});
    op("NetrServerPasswordSet", {in(str()), in(name), in(half), in(name), in(auth_in),
                                 out(ref(authenticator())), in(ref(bytes(16)))});
    op("NetrDatabaseDeltas", {in(name), in(name), in(auth_in), inout(auth_io), in(value),
                              inout(ref(modified_count())), out(deltas_out), in(value)});
    op("NetrDatabaseSync", {in(name), in(name), in(auth_in), inout(auth_io), in(value),
                            inout(ref32), out(deltas_out), in(value)});
    op("NetrAccountDeltas",
       {in(str()), in(name), in(auth_in), inout(auth_io), in(ref(uas_info_0())), in(value),
        in(value), out(conformant_array(u8(), param(8)), 8), in(value), out(ref32), out(ref32),
        out(ref(uas_info_0()))});
    op("NetrAccountSync", {in(str()), in(name), in(auth_in), inout(auth_io), in(value), in(value),
                           out(conformant_array(u8(), param(7)), 7), in(value), out(ref32),
                           out(ref32), out(ref32), out(ref(uas_info_0()))});
    op("NetrGetDCName", {in(name), in(str()), out(ref(unique(wstring())))});
    op("NetrLogonControl", {in(str()), in(value), in(value), out(query, 2)});
    op("NetrGetAnyDCName", {in(str()), in(str()), out(ref(unique(wstring())))});
    op("NetrLogonControl2", {in(str()), in(value), in(value), in(control, 1), out(query, 2)});
    op("NetrServerAuthenticate2", {in(str()), in(name), in(half), in(name), in(cred_in),
                                   out(ref(credential())), inout(ref32)});
    op("NetrDatabaseSync2", {in(name), in(name), in(auth_in), inout(auth_io), in(value), in(half),
                             inout(ref32), out(deltas_out), in(value)});
    op("NetrDatabaseRedo", {in(name), in(name), in(auth_in), inout(auth_io),
                            in(conformant_array(u8(), param(5)), 5), in(value), out(deltas_out)});
    op("NetrLogonControl2Ex", {in(str()), in(value), in(value), in(control, 1), out(query, 2)});
    op("NetrEnumerateTrustedDomains", {in(str()), out(ref(domain_name_buffer()))});
    return d;
}

} // namespace

ndrstub::Stubs &stubs() {
    static ndrstub::Stubs &s = *new ndrstub::Stubs(definition);
    return s;
}

void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                        void (*unbind)(void *server, RPC_BINDING_HANDLE binding)) {
    BindByName = bind;
    UnbindByName = unbind;
}

const Type *delta_user_type() {
    return delta_user();
}

const Type *validation_type() {
    return validation_union();
}

const Type *delta_enum_array_type() {
    return delta_array();
}

} // namespace netlogon
