// The samr description: the counted strings, SIDs, descriptors, arrays and information records
// of the interface over the accounts library's memory structures, and its 54 operations. A
// logon-hours record is described field by field inside each record that holds one, so that its
// byte count comes from that record's own expression routine.
#include "rpcifs/samr.h"

#include <stddef.h>
#include <string.h>

using namespace ndrdesc;
using ndrstub::in;
using ndrstub::inout;
using ndrstub::out;
using ndrstub::result;

namespace samr {

const RpcInterfaceRecord ClientRecord = {
    sizeof(RpcInterfaceRecord),
    {{0x12345778, 0x1234, 0xabcd, 0xef, 0x00, {0x01, 0x23, 0x45, 0x67, 0x89, 0xac}}, 1, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "samr"};

namespace {

// ---- Logon hours --------------------------------------------------------------------------

constexpr uint32_t kLogonHoursBytes = 1260;

// The bytes that travel: (units per week + 7) / 8 of the units at offset within the record.
template <size_t Offset> void logon_hours_length(NdrStubMessage *msg) {
    uint16_t units;
    memcpy(&units, msg->stack_top + Offset, sizeof units);
    msg->max_count = ((uint32_t)units + 7u) / 8u;
}

} // namespace

const NdrExprFn LogonHoursExpressions[5] = {
    logon_hours_length<offsetof(SAMPR_LOGON_HOURS, UnitsPerWeek)>,
    logon_hours_length<offsetof(SAMPR_USER_LOGON_INFORMATION, LogonHours.UnitsPerWeek)>,
    logon_hours_length<offsetof(SAMPR_USER_ACCOUNT_INFORMATION, LogonHours.UnitsPerWeek)>,
    logon_hours_length<offsetof(VOR_SAMPR_USER_ALL_INFORMATION, LogonHours.UnitsPerWeek)>,
    logon_hours_length<offsetof(VOR_SAMPR_USER_INTERNAL4_INFORMATION, I1.LogonHours.UnitsPerWeek)>,
};

namespace {

enum LogonHoursRoutine : uint16_t {
    kHoursClass4,
    kHoursClass3,
    kHoursClass5,
    kHoursAll,
    kHoursInternal4
};

NdrRundownFn HandleRundown;

void handle_rundown(void *user) {
    if (HandleRundown)
        HandleRundown(user);
}

RPC_BINDING_HANDLE (*BindByName)(void *server);
void (*UnbindByName)(void *server, RPC_BINDING_HANDLE binding);

RPC_BINDING_HANDLE bind_name(void *server) {
    return BindByName ? BindByName(server) : nullptr;
}
void unbind_name(void *server, RPC_BINDING_HANDLE binding) {
    if (UnbindByName)
        UnbindByName(server, binding);
}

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
    return fixed_array(simple(FC_BYTE), n);
}

// ---- Strings, times, SIDs, descriptors ------------------------------------------------------

// RPC_UNICODE_STRING: [size_is(MaximumLength / 2), length_is(Length / 2), unique] wide text,
// passed through unconverted.
const Type *ustring() {
    static const Type *t = NDRDESC_STRUCT(
        MBSCHAR_STRING, F(MBSCHAR_STRING, Length, u16()), F(MBSCHAR_STRING, MaximumLength, u16()),
        F(MBSCHAR_STRING, Buffer,
          unique(conformant_varying_array(simple(FC_WCHAR), field("MaximumLength").div2(),
                                          field("Length").div2()))));
    return t;
}
// RPC_STRING: 8-bit counted text (the OEM display entries).
const Type *oem_string() {
    static const Type *t = NDRDESC_STRUCT(
        MBSCHAR_STRING, F(MBSCHAR_STRING, Length, u16()), F(MBSCHAR_STRING, MaximumLength, u16()),
        F(MBSCHAR_STRING, Buffer,
          unique(
              conformant_varying_array(simple(FC_CHAR), field("MaximumLength"), field("Length")))));
    return t;
}
const Type *old_large_integer() {
    static const Type *t = NDRDESC_STRUCT(OLD_LARGE_INTEGER, F(OLD_LARGE_INTEGER, LowPart, u32()),
                                          F(OLD_LARGE_INTEGER, HighPart, simple(FC_LONG)));
    return t;
}
// A count kept in a LARGE_INTEGER travels as the same two words.
const Type *count64() {
    return old_large_integer();
}
const Type *authority() {
    static const Type *t =
        NDRDESC_STRUCT(SID_IDENTIFIER_AUTHORITY, F(SID_IDENTIFIER_AUTHORITY, Value, bytes(6)));
    return t;
}
const Type *rpc_sid() {
    static const Type *t =
        NDRDESC_STRUCT(SID, F(SID, Revision, u8()), F(SID, SubAuthorityCount, u8()),
                       F(SID, IdentifierAuthority, authority()),
                       F(SID, SubAuthority, conformant_array(u32(), field("SubAuthorityCount"))));
    return t;
}
const Type *sr_security_descriptor() {
    static const Type *t =
        NDRDESC_STRUCT(SAMPR_SR_SECURITY_DESCRIPTOR, F(SAMPR_SR_SECURITY_DESCRIPTOR, Length, u32()),
                       F(SAMPR_SR_SECURITY_DESCRIPTOR, SecurityDescriptor,
                         unique(conformant_array(u8(), field("Length")))));
    return t;
}
const Type *owf_password() {
    static const Type *t =
        NDRDESC_STRUCT(ENCRYPTED_OWF_PASSWORD, F(ENCRYPTED_OWF_PASSWORD, data, bytes(16)));
    return t;
}
const Type *encrypted_user_password() {
    static const Type *t = NDRDESC_STRUCT(SAMPR_ENCRYPTED_USER_PASSWORD,
                                          F(SAMPR_ENCRYPTED_USER_PASSWORD, Buffer, bytes(516)));
    return t;
}
// The logon-hours bitmap: 1260 bytes reserved, the routine's count from offset 0.
const Type *hours_bitmap(uint16_t routine) {
    return unique(conformant_varying_array(u8(), constant(kLogonHoursBytes), expr(routine)));
}

// ---- Arrays -----------------------------------------------------------------------------------

const Type *rid_enumeration() {
    static const Type *t =
        NDRDESC_STRUCT(SAMPR_RID_ENUMERATION, F(SAMPR_RID_ENUMERATION, RelativeId, u32()),
                       F(SAMPR_RID_ENUMERATION, Name, ustring()));
    return t;
}
const Type *enumeration_buffer() {
    static const Type *t =
        NDRDESC_STRUCT(SAMPR_ENUMERATION_BUFFER, F(SAMPR_ENUMERATION_BUFFER, EntriesRead, u32()),
                       F(SAMPR_ENUMERATION_BUFFER, Buffer,
                         unique(conformant_array(rid_enumeration(), field("EntriesRead")))));
    return t;
}
const Type *sid_information() {
    static const Type *t = NDRDESC_STRUCT(SAMPR_SID_INFORMATION,
                                          F(SAMPR_SID_INFORMATION, SidPointer, unique(rpc_sid())));
    return t;
}
// The array and the SIDs it points to are one block.
const Type *psid_array() {
    static const Type *t = NDRDESC_STRUCT(
        SAMPR_PSID_ARRAY, F(SAMPR_PSID_ARRAY, Count, u32()),
        F(SAMPR_PSID_ARRAY, Sids,
          unique(conformant_array(sid_information(), field("Count")), FC_ALLOCATE_ALL_NODES)));
    return t;
}
const Type *ulong_array() {
    static const Type *t = NDRDESC_STRUCT(
        SAMPR_ULONG_ARRAY, F(SAMPR_ULONG_ARRAY, Count, u32()),
        F(SAMPR_ULONG_ARRAY, Element, unique(conformant_array(u32(), field("Count")))));
    return t;
}
const Type *ustring_array() {
    static const Type *t =
        NDRDESC_STRUCT(SAMPR_RETURNED_USTRING_ARRAY, F(SAMPR_RETURNED_USTRING_ARRAY, Count, u32()),
                       F(SAMPR_RETURNED_USTRING_ARRAY, Element,
                         unique(conformant_array(ustring(), field("Count")))));
    return t;
}
const Type *get_members_buffer() {
    static const Type *t = NDRDESC_STRUCT(
        SAMPR_GET_MEMBERS_BUFFER, F(SAMPR_GET_MEMBERS_BUFFER, MemberCount, u32()),
        F(SAMPR_GET_MEMBERS_BUFFER, Members, unique(conformant_array(u32(), field("MemberCount")))),
        F(SAMPR_GET_MEMBERS_BUFFER, Attributes,
          unique(conformant_array(u32(), field("MemberCount")))));
    return t;
}
const Type *group_membership() {
    static const Type *t =
        NDRDESC_STRUCT(SAMPR_GROUP_MEMBERSHIP, F(SAMPR_GROUP_MEMBERSHIP, RelativeId, u32()),
                       F(SAMPR_GROUP_MEMBERSHIP, Attributes, u32()));
    return t;
}
const Type *get_groups_buffer() {
    static const Type *t =
        NDRDESC_STRUCT(SAMPR_GET_GROUPS_BUFFER, F(SAMPR_GET_GROUPS_BUFFER, MembershipCount, u32()),
                       F(SAMPR_GET_GROUPS_BUFFER, Groups,
                         unique(conformant_array(group_membership(), field("MembershipCount")))));
    return t;
}
const Type *user_domain_password_information() {
    static const Type *t =
        NDRDESC_STRUCT(USER_DOMAIN_PASSWORD_INFORMATION,
                       F(USER_DOMAIN_PASSWORD_INFORMATION, MinPasswordLength, u16()),
                       F(USER_DOMAIN_PASSWORD_INFORMATION, PasswordProperties, u32()));
    return t;
}

// ---- Domain information -------------------------------------------------------------------

const Type *domain_password() {
    using S = VOR_SAMPR_DOMAIN_PASSWORD_INFORMATION;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, MinPasswordLength, u16()), F(S, PasswordHistoryLength, u16()),
                       F(S, PasswordProperties, u32()), F(S, MaxPasswordAge, old_large_integer()),
                       F(S, MinPasswordAge, old_large_integer()));
    return t;
}
const Type *domain_general() {
    using S = VOR_SAMPR_DOMAIN_GENERAL_INFORMATION;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, ForceLogoff, old_large_integer()), F(S, OemInformation, ustring()),
        F(S, DomainName, ustring()), F(S, ReplicaSource, ustring()), F(S, ModifiedCount, count64()),
        F(S, ServerState, u32()), F(S, ServerRole, u32()), F(S, UasCompatibilityRequired, u8()),
        F(S, UserCount, u32()), F(S, GroupCount, u32()), F(S, AliasCount, u32()));
    return t;
}
const Type *domain_general2() {
    using S = VOR_SAMPR_DOMAIN_GENERAL_INFORMATION2;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, I1, domain_general()), F(S, LockoutDuration, old_large_integer()),
        F(S, LockoutObservationWindow, old_large_integer()), F(S, LockoutThreshold, u16()));
    return t;
}
const Type *domain_lockout() {
    using S = VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION;
    static const Type *t = NDRDESC_STRUCT(S, F(S, LockoutDuration, old_large_integer()),
                                          F(S, LockoutObservationWindow, old_large_integer()),
                                          F(S, LockoutThreshold, u16()));
    return t;
}
const Type *domain_modified() {
    using S = VOR_SAMPR_DOMAIN_MODIFIED_INFORMATION;
    static const Type *t = NDRDESC_STRUCT(S, F(S, DomainModifiedCount, count64()),
                                          F(S, CreationTime, old_large_integer()));
    return t;
}
const Type *domain_modified2() {
    using S = VOR_SAMPR_DOMAIN_MODIFIED_INFORMATION2;
    static const Type *t = NDRDESC_STRUCT(S, F(S, DomainModifiedCount, count64()),
                                          F(S, CreationTime, old_large_integer()),
                                          F(S, ModifiedCountAtLastPromotion, count64()));
    return t;
}

// Switched by the class parameter at index at. Class 7 is a 16-bit enumeration, class 9 one
// 8-byte value aligned to 8.
const Type *make_domain_info(uint16_t at);
// Switched by the class parameter, the second of each operation that has one.
const Type *domain_info() {
    static const Type *t = make_domain_info(1);
    return t;
}
const Type *make_domain_info(uint16_t at) {
    using U = VOR_SAMPR_DOMAIN_INFO_BUFFER;
    static_assert(alignof(U) == 8, "the domain union holds class 9's 8-byte value");
    return union_of(sizeof(U), alignof(U), FC_ENUM16, param(at),
                    {{1, domain_password()},
                     {2, domain_general()},
                     {3, old_large_integer()},
                     {4, ustring()},
                     {5, ustring()},
                     {7, simple(FC_ENUM16)},
                     {6, ustring()},
                     {8, domain_modified()},
                     {9, simple(FC_HYPER)},
                     {11, domain_general2()},
                     {12, domain_lockout()},
                     {13, domain_modified2()}});
}

// ---- Group and alias information ------------------------------------------------------------

const Type *group_general() {
    using S = SAMPR_GROUP_GENERAL_INFORMATION;
    static const Type *t = NDRDESC_STRUCT(S, F(S, Name, ustring()), F(S, Attributes, u32()),
                                          F(S, MemberCount, u32()), F(S, AdminComment, ustring()));
    return t;
}
const Type *make_group_info(uint16_t at);
// Switched by the class parameter, the second of each operation that has one.
const Type *group_info() {
    static const Type *t = make_group_info(1);
    return t;
}
const Type *make_group_info(uint16_t at) {
    using U = SAMPR_GROUP_INFO_BUFFER;
    return union_of(sizeof(U), alignof(U), FC_ENUM16, param(at),
                    {{1, group_general()}, {2, ustring()}, {3, u32()}, {4, ustring()}});
}
const Type *alias_general() {
    using S = SAMPR_ALIAS_GENERAL_INFORMATION;
    static const Type *t = NDRDESC_STRUCT(S, F(S, Name, ustring()), F(S, MemberCount, u32()),
                                          F(S, AdminComment, ustring()));
    return t;
}
const Type *make_alias_info(uint16_t at);
// Switched by the class parameter, the second of each operation that has one.
const Type *alias_info() {
    static const Type *t = make_alias_info(1);
    return t;
}
const Type *make_alias_info(uint16_t at) {
    using U = SAMPR_ALIAS_INFO_BUFFER;
    return union_of(sizeof(U), alignof(U), FC_ENUM16, param(at),
                    {{1, alias_general()}, {2, ustring()}, {3, ustring()}});
}

// ---- User information -----------------------------------------------------------------------

// The logon-hours record as its own record (class 4).
const Type *logon_hours() {
    static const Type *t =
        NDRDESC_STRUCT(SAMPR_LOGON_HOURS, F(SAMPR_LOGON_HOURS, UnitsPerWeek, u16()),
                       F(SAMPR_LOGON_HOURS, LogonHours, hours_bitmap(kHoursClass4)));
    return t;
}

#define HOURS_FIELDS(S, routine)                                                                   \
    F(S, LogonHours.UnitsPerWeek, u16()), F(S, LogonHours.LogonHours, hours_bitmap(routine))

const Type *user_general() {
    using S = SAMPR_USER_GENERAL_INFORMATION;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, UserName, ustring()), F(S, FullName, ustring()), F(S, PrimaryGroupId, u32()),
        F(S, AdminComment, ustring()), F(S, UserComment, ustring()));
    return t;
}
const Type *user_preferences() {
    using S = SAMPR_USER_PREFERENCES_INFORMATION;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, UserComment, ustring()), F(S, Reserved1, ustring()),
                       F(S, CountryCode, u16()), F(S, CodePage, u16()));
    return t;
}
const Type *user_logon() {
    using S = SAMPR_USER_LOGON_INFORMATION;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, UserName, ustring()), F(S, FullName, ustring()), F(S, UserId, u32()),
        F(S, PrimaryGroupId, u32()), F(S, HomeDirectory, ustring()),
        F(S, HomeDirectoryDrive, ustring()), F(S, ScriptPath, ustring()),
        F(S, ProfilePath, ustring()), F(S, WorkStations, ustring()),
        F(S, LastLogon, old_large_integer()), F(S, LastLogoff, old_large_integer()),
        F(S, PasswordLastSet, old_large_integer()), F(S, PasswordCanChange, old_large_integer()),
        F(S, PasswordMustChange, old_large_integer()), HOURS_FIELDS(S, kHoursClass3),
        F(S, BadPasswordCount, u16()), F(S, LogonCount, u16()), F(S, UserAccountControl, u32()));
    return t;
}
const Type *user_account() {
    using S = SAMPR_USER_ACCOUNT_INFORMATION;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, UserName, ustring()), F(S, FullName, ustring()), F(S, UserId, u32()),
        F(S, PrimaryGroupId, u32()), F(S, HomeDirectory, ustring()),
        F(S, HomeDirectoryDrive, ustring()), F(S, ScriptPath, ustring()),
        F(S, ProfilePath, ustring()), F(S, AdminComment, ustring()), F(S, WorkStations, ustring()),
        F(S, LastLogon, old_large_integer()), F(S, LastLogoff, old_large_integer()),
        HOURS_FIELDS(S, kHoursClass5), F(S, BadPasswordCount, u16()), F(S, LogonCount, u16()),
        F(S, PasswordLastSet, old_large_integer()), F(S, AccountExpires, old_large_integer()),
        F(S, UserAccountControl, u32()));
    return t;
}
const Type *user_name() {
    using S = SAMPR_USER_NAME_INFORMATION;
    static const Type *t = NDRDESC_STRUCT(S, F(S, UserName, ustring()), F(S, FullName, ustring()));
    return t;
}
const Type *user_home() {
    using S = SAMPR_USER_HOME_INFORMATION;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, HomeDirectory, ustring()), F(S, HomeDirectoryDrive, ustring()));
    return t;
}
const Type *user_internal1() {
    using S = SAMPR_USER_INTERNAL1_INFORMATION;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, EncryptedNtOwfPassword, bytes(16)), F(S, EncryptedLmOwfPassword, bytes(16)),
        F(S, NtPasswordPresent, u8()), F(S, LmPasswordPresent, u8()), F(S, PasswordExpired, u8()));
    return t;
}
const Type *user_internal2() {
    using S = SAMPR_USER_INTERNAL2_INFORMATION;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, StatisticsToApply, u32()), F(S, LastLogon, old_large_integer()),
                       F(S, LastLogoff, old_large_integer()), F(S, BadPasswordCount, u16()),
                       F(S, LogonCount, u16()));
    return t;
}
// The all-information record with the logon-hours routine of the record that holds it.
const Type *make_user_all(uint16_t routine) {
    using S = VOR_SAMPR_USER_ALL_INFORMATION;
    return NDRDESC_STRUCT(
        S, F(S, LastLogon, old_large_integer()), F(S, LastLogoff, old_large_integer()),
        F(S, PasswordLastSet, old_large_integer()), F(S, AccountExpires, old_large_integer()),
        F(S, PasswordCanChange, old_large_integer()), F(S, PasswordMustChange, old_large_integer()),
        F(S, UserName, ustring()), F(S, FullName, ustring()), F(S, HomeDirectory, ustring()),
        F(S, HomeDirectoryDrive, ustring()), F(S, ScriptPath, ustring()),
        F(S, ProfilePath, ustring()), F(S, AdminComment, ustring()), F(S, WorkStations, ustring()),
        F(S, UserComment, ustring()), F(S, Parameters, ustring()), F(S, LmOwfPassword, ustring()),
        F(S, NtOwfPassword, ustring()), F(S, PrivateData, ustring()),
        F(S, SecurityDescriptor, sr_security_descriptor()), F(S, UserId, u32()),
        F(S, PrimaryGroupId, u32()), F(S, UserAccountControl, u32()), F(S, WhichFields, u32()),
        HOURS_FIELDS(S, routine), F(S, BadPasswordCount, u16()), F(S, LogonCount, u16()),
        F(S, CountryCode, u16()), F(S, CodePage, u16()), F(S, LmPasswordPresent, u8()),
        F(S, NtPasswordPresent, u8()), F(S, PasswordExpired, u8()),
        F(S, PrivateDataSensitive, u8()));
}
const Type *user_all() {
    static const Type *t = make_user_all(kHoursAll);
    return t;
}
const Type *user_internal3() {
    using S = VOR_SAMPR_USER_INTERNAL3_INFORMATION;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, I1, user_all()), F(S, LastBadPasswordTime, simple(FC_HYPER)));
    return t;
}
const Type *user_internal4() {
    using S = VOR_SAMPR_USER_INTERNAL4_INFORMATION;
    static const Type *all = make_user_all(kHoursInternal4);
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, I1, all), F(S, UserPassword, encrypted_user_password()));
    return t;
}
const Type *user_internal5() {
    using S = SAMPR_USER_INTERNAL5_INFORMATION;
    static const Type *t = NDRDESC_STRUCT(S, F(S, UserPassword, encrypted_user_password()),
                                          F(S, PasswordExpired, u8()));
    return t;
}

// Classes 1 to 14 and 16 to 24; 15 and 25 never travel.
const Type *make_user_info(uint16_t at);
// Switched by the class parameter, the second of each operation that has one.
const Type *user_info() {
    static const Type *t = make_user_info(1);
    return t;
}
const Type *make_user_info(uint16_t at) {
    using U = VOR_SAMPR_USER_INFO_BUFFER;
    return union_of(sizeof(U), alignof(U), FC_ENUM16, param(at),
                    {{1, user_general()},
                     {2, user_preferences()},
                     {3, user_logon()},
                     {4, logon_hours()},
                     {5, user_account()},
                     {6, user_name()},
                     {7, ustring()},
                     {8, ustring()},
                     {9, u32()},
                     {10, user_home()},
                     {11, ustring()},
                     {12, ustring()},
                     {13, ustring()},
                     {14, ustring()},
                     {16, u32()},
                     {17, old_large_integer()},
                     {18, user_internal1()},
                     {19, user_internal2()},
                     {20, ustring()},
                     {21, user_all()},
                     {22, user_internal3()},
                     {23, user_internal4()},
                     {24, user_internal5()}});
}

// ---- Display information ------------------------------------------------------------------

const Type *display_user() {
    using S = SAMPR_DOMAIN_DISPLAY_USER;
    static const Type *t = NDRDESC_STRUCT(S, F(S, Index, u32()), F(S, Rid, u32()),
                                          F(S, AccountControl, u32()), F(S, AccountName, ustring()),
                                          F(S, AdminComment, ustring()), F(S, FullName, ustring()));
    return t;
}
const Type *display_machine() {
    using S = SAMPR_DOMAIN_DISPLAY_MACHINE;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, Index, u32()), F(S, Rid, u32()), F(S, AccountControl, u32()),
                       F(S, AccountName, ustring()), F(S, AdminComment, ustring()));
    return t;
}
const Type *display_group() {
    using S = SAMPR_DOMAIN_DISPLAY_GROUP;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, Index, u32()), F(S, Rid, u32()), F(S, Attributes, u32()),
                       F(S, AccountName, ustring()), F(S, AdminComment, ustring()));
    return t;
}
const Type *display_oem() {
    using S = SAMPR_DOMAIN_DISPLAY_OEM;
    static const Type *t = NDRDESC_STRUCT(S, F(S, Index, u32()), F(S, OemName, oem_string()));
    return t;
}
// {entries read, [size_is(entries read), unique] entries} of one class.
const Type *display_buffer(const Type *entry) {
    using S = VOR_SAMPR_DISPLAY_INFO_BUFFER;
    return NDRDESC_STRUCT(S, F(S, EntriesRead, u32()),
                          F(S, Buffer, unique(conformant_array(entry, field("EntriesRead")))));
}
const Type *make_display_info(uint16_t at);
// Switched by the class parameter, the second of each operation that has one.
const Type *display_info() {
    static const Type *t = make_display_info(1);
    return t;
}
const Type *make_display_info(uint16_t at) {
    using U = VOR_SAMPR_DISPLAY_INFO_BUFFER;
    static const Type *users = display_buffer(display_user());
    static const Type *machines = display_buffer(display_machine());
    static const Type *groups = display_buffer(display_group());
    static const Type *oem = display_buffer(display_oem());
    return union_of(sizeof(U), alignof(U), FC_ENUM16, param(at),
                    {{1, users}, {2, machines}, {3, groups}, {4, oem}, {5, oem}});
}

// ---- Operations -----------------------------------------------------------------------------

ndrstub::Definition definition() {
    ndrstub::Definition d;
    d.name = "samr";
    d.record = &ClientRecord;
    d.expressions = LogonHoursExpressions;
    const Type *h = context_handle(0x40);       // [in] SAMPR_HANDLE
    const Type *h_out = context_handle(0xA0);   // [out] SAMPR_HANDLE *
    const Type *h_inout = context_handle(0xE0); // [in, out] SAMPR_HANDLE *
    const Type *value = u32();
    const Type *info_class = simple(FC_ENUM16);
    const Type *ref32 = ref(u32());
    const Type *name = ref(ustring());
    const Type *sid = ref(rpc_sid());
    const Type *sids = ref(psid_array());
    const Type *ulongs = ref(ulong_array());
    const Type *owf = unique(owf_password());
    const ndrstub::Binding by_handle{ndrstub::BindFrom::Context, 0};
    auto op = [&](const char *n, std::vector<ndrstub::Parameter> p) {
        d.ops.emplace_back(n, std::move(p), by_handle, handle_rundown);
    };
    // Operations with one parameter list name the same types, so they share an entry.
    const Type *enum_out = ref(unique(enumeration_buffer()));
    const Type *domain_out = ref(unique(domain_info()));
    const Type *user_out = ref(unique(user_info()));
    const Type *display_out = ref(display_info());
    const std::vector<ndrstub::Parameter> enumerate = {in(h),     inout(ref32), out(enum_out),
                                                       in(value), out(ref32),   result()};
    const std::vector<ndrstub::Parameter> create = {in(h),      in(name),   in(value),
                                                    out(h_out), out(ref32), result()};
    const std::vector<ndrstub::Parameter> open = {in(h), in(value), in(value), out(h_out),
                                                  result()};
    const std::vector<ndrstub::Parameter> close = {inout(h_inout), result()};
    const std::vector<ndrstub::Parameter> query_domain = {in(h), in(info_class), out(domain_out, 1),
                                                          result()};
    const std::vector<ndrstub::Parameter> query_user = {in(h), in(info_class), out(user_out, 1),
                                                        result()};
    const std::vector<ndrstub::Parameter> query_display = {
        in(h),      in(info_class), in(value),           in(value), in(value),
        out(ref32), out(ref32),     out(display_out, 1), result()};
    const std::vector<ndrstub::Parameter> display_index = {in(h), in(info_class), in(name),
                                                           out(ref32), result()};
    const std::vector<ndrstub::Parameter> handle_only = {in(h), result()};
    const std::vector<ndrstub::Parameter> member_sid = {in(h), in(sid), result()};
    const std::vector<ndrstub::Parameter> member_sids = {in(h), in(sids), result()};

    d.ops.emplace_back("SamrConnect",
                       std::vector<ndrstub::Parameter>{in(unique(simple(FC_WCHAR))), out(h_out),
                                                       in(value), result()},
                       ndrstub::Binding{ndrstub::BindFrom::Routine, 0, bind_name, unbind_name},
                       handle_rundown);
    op("SamrCloseHandle", close);
    op("SamrSetSecurityObject", {in(h), in(value), in(ref(sr_security_descriptor())), result()});
    op("SamrQuerySecurityObject",
       {in(h), in(value), out(ref(unique(sr_security_descriptor()))), result()});
    op("SamrShutdownSamServer", handle_only);
    op("SamrLookupDomainInSamServer", {in(h), in(name), out(ref(unique(rpc_sid()))), result()});
    op("SamrEnumerateDomainsInSamServer", enumerate);
    op("SamrOpenDomain", {in(h), in(value), in(sid), out(h_out), result()});
    op("SamrQueryInformationDomain", query_domain);
    op("SamrSetInformationDomain", {in(h), in(info_class), in(ref(domain_info()), 1), result()});
    op("SamrCreateGroupInDomain", create);
    op("SamrEnumerateGroupsInDomain", enumerate);
    op("SamrCreateUserInDomain", create);
    op("SamrEnumerateUsersInDomain",
       {in(h), inout(ref32), in(value), out(enum_out), in(value), out(ref32), result()});
    op("SamrCreateAliasInDomain", create);
    op("SamrEnumerateAliasesInDomain", enumerate);
    op("SamrGetAliasMembership", {in(h), in(sids), out(ulongs), result()});
    // [in, size_is(1000), length_is(count)]: at most 1000 travel.
    op("SamrLookupNamesInDomain",
       {in(h), in(value), in(conformant_varying_array(ustring(), constant(1000), param(1)), -1, 1),
        out(ulongs), out(ulongs), result()});
    op("SamrLookupIdsInDomain",
       {in(h), in(value), in(conformant_varying_array(u32(), constant(1000), param(1)), -1, 1),
        out(ref(ustring_array())), out(ulongs), result()});
    op("SamrOpenGroup", open);
    op("SamrQueryInformationGroup",
       {in(h), in(info_class), out(ref(unique(group_info())), 1), result()});
    op("SamrSetInformationGroup", {in(h), in(info_class), in(ref(group_info()), 1), result()});
    op("SamrAddMemberToGroup", {in(h), in(value), in(value), result()});
    op("SamrDeleteGroup", close);
    op("SamrRemoveMemberFromGroup", {in(h), in(value), result()});
    op("SamrGetMembersInGroup", {in(h), out(ref(unique(get_members_buffer()))), result()});
    op("SamrSetMemberAttributesOfGroup", {in(h), in(value), in(value), result()});
    op("SamrOpenAlias", open);
    op("SamrQueryInformationAlias",
       {in(h), in(info_class), out(ref(unique(alias_info())), 1), result()});
    op("SamrSetInformationAlias", {in(h), in(info_class), in(ref(alias_info()), 1), result()});
    op("SamrDeleteAlias", close);
    op("SamrAddMemberToAlias", member_sid);
    op("SamrRemoveMemberFromAlias", member_sid);
    op("SamrGetMembersInAlias", {in(h), out(sids), result()});
    op("SamrOpenUser", open);
    op("SamrDeleteUser", close);
    op("SamrQueryInformationUser", query_user);
    op("SamrSetInformationUser", {in(h), in(info_class), in(ref(user_info()), 1), result()});
    op("SamrChangePasswordUser", {in(h), in(u8()), in(owf), in(owf), in(u8()), in(owf), in(owf),
                                  in(u8()), in(owf), in(u8()), in(owf), result()});
    op("SamrGetGroupsForUser", {in(h), out(ref(unique(get_groups_buffer()))), result()});
    op("SamrQueryDisplayInformation", query_display);
    op("SamrGetDisplayEnumerationIndex", display_index);
    op("SamrTestPrivateFunctionsDomain", handle_only);
    op("SamrTestPrivateFunctionsUser", handle_only);
    op("SamrGetUserDomainPasswordInformation",
       {in(h), out(ref(user_domain_password_information())), result()});
    op("SamrRemoveMemberFromForeignDomain", member_sid);
    op("SamrQueryInformationDomain2", query_domain);
    op("SamrQueryInformationUser2", query_user);
    op("SamrQueryDisplayInformation2", query_display);
    op("SamrGetDisplayEnumerationIndex2", display_index);
    op("SamrCreateUser2InDomain",
       {in(h), in(name), in(value), in(value), out(h_out), out(ref32), out(ref32), result()});
    op("SamrQueryDisplayInformation3", query_display);
    op("SamrAddMultipleMembersToAlias", member_sids);
    op("SamrRemoveMultipleMembersFromAlias", member_sids);
    return d;
}

} // namespace

bool accepts_class(uint32_t opnum, uint32_t c) {
    switch (opnum) {
    case SamrQueryInformationDomain_op:
    case SamrSetInformationDomain_op:
    case SamrQueryInformationDomain2_op:
        return c >= 1 && c <= 13 && c != 10;
    case SamrQueryInformationGroup_op:
    case SamrSetInformationGroup_op:
        return c >= 1 && c <= 4;
    case SamrQueryInformationAlias_op:
    case SamrSetInformationAlias_op:
        return c >= 1 && c <= 3;
    case SamrQueryInformationUser_op:
    case SamrSetInformationUser_op:
    case SamrQueryInformationUser2_op:
        return c >= 1 && c <= 24 && c != 15;
    case SamrQueryDisplayInformation_op:
    case SamrQueryDisplayInformation2_op:
    case SamrQueryDisplayInformation3_op:
        return c >= 1 && c <= 5;
    default:
        return true;
    }
}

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

const Type *user_all_information_type() {
    return user_all();
}
const Type *user_info_union_type() {
    return user_info();
}
const Type *domain_info_union_type() {
    return domain_info();
}
const Type *display_info_union_type() {
    return display_info();
}

} // namespace samr
