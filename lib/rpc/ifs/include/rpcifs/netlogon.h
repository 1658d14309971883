// The netlogon interface (1.0): the wire records that the accounts library's local forms
// (ledger/nl_info.h) do not already give, and the one description for the stub kit. Names are
// [string] wide strings that the engine hands over as multibyte text; counted strings inside
// records (RPC_UNICODE_STRING) travel as UTF-16 that the managers convert; 64-bit times travel as
// two 32-bit words. The client and the server stubs share the description.
#pragma once

#include <stdint.h>

#include "ledger/nl_info.h"
#include "core/rpcopnames.h"
#include "rpc/ndrstub.h"

namespace netlogon {

// ---- Records the library has no local form of -------------------------------------------

// The down-level logon's validation record: one block with its strings.
struct NETLOGON_VALIDATION_UAS_INFO {
    char *usrlog1_eff_name;
    uint32_t usrlog1_priv;
    uint32_t usrlog1_auth_flags;
    uint32_t usrlog1_num_logons;
    uint32_t usrlog1_bad_pw_count;
    uint32_t usrlog1_last_logon;
    uint32_t usrlog1_last_logoff;
    uint32_t usrlog1_logoff_time;
    uint32_t usrlog1_kickoff_time;
    uint32_t usrlog1_password_age;
    uint32_t usrlog1_pw_can_change;
    uint32_t usrlog1_pw_must_change;
    char *usrlog1_computer;
    char *usrlog1_domain;
    char *usrlog1_script_path;
    uint32_t usrlog1_reserved1;
};

struct NETLOGON_LOGOFF_UAS_INFO {
    uint32_t Duration;
    uint16_t LogonCount;
};

struct UAS_INFO_0 {
    uint8_t ComputerName[16];
    uint32_t TimeCreated;
    uint32_t SerialNumber;
};

// The trusted domains' names: UTF-16, each ended by a NUL, the list by one more.
struct DOMAIN_NAME_BUFFER {
    uint32_t DomainNameByteCount;
    uint8_t *DomainNames;
};

// ---- Operations -----------------------------------------------------------------------------

enum Opnum : uint32_t {
    NetrLogonUasLogon_op = 0,
    NetrLogonUasLogoff_op,
    NetrLogonSamLogon_op,
    NetrLogonSamLogoff_op,
    NetrServerReqChallenge_op,
    NetrServerAuthenticate_op,
    NetrServerPasswordSet_op,
    NetrDatabaseDeltas_op,
    NetrDatabaseSync_op,
    NetrAccountDeltas_op,
    NetrAccountSync_op,
    NetrGetDCName_op,
    NetrLogonControl_op,
    NetrGetAnyDCName_op,
    NetrLogonControl2_op,
    NetrServerAuthenticate2_op,
    NetrDatabaseSync2_op,
    NetrDatabaseRedo_op,
    NetrLogonControl2Ex_op,
    NetrEnumerateTrustedDomains_op,
    OperationCount
};

inline constexpr const auto &OperationNames = rpcopnames::netlogon;
static_assert(sizeof OperationNames / sizeof OperationNames[0] == OperationCount);

// The interface record of the client side (the server builds its own over the same identity).
extern const RpcInterfaceRecord ClientRecord;

// The one description: operations in number order, no context handles.
ndrstub::Stubs &stubs();
// Client calls bind through their server name (set by the client library).
void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                        void (*unbind)(void *server, RPC_BINDING_HANDLE binding));

// Types that the tests look at by name.
const ndrdesc::Type *delta_user_type();
const ndrdesc::Type *validation_type();
const ndrdesc::Type *delta_enum_array_type();

} // namespace netlogon
