// The workstation service interface (wkssvc 1.0): its records, unions and containers as memory
// structures and its one description for the stub kit. Strings are multibyte text in memory
// ([string] wide strings on the wire); enumeration arrays and information arms are
// allocate-all-nodes, so one free releases a record or an array with its strings.
#pragma once

#include <stdint.h>

#include "core/rpcopnames.h"
#include "rpc/ndrstub.h"

namespace wkssvc {

// ---- Records ------------------------------------------------------------------------------

struct WKSTA_INFO_100 {
    uint32_t wki100_platform_id;
    char *wki100_computername;
    char *wki100_langroup;
    uint32_t wki100_ver_major;
    uint32_t wki100_ver_minor;
};
struct WKSTA_INFO_101 {
    uint32_t wki101_platform_id;
    char *wki101_computername;
    char *wki101_langroup;
    uint32_t wki101_ver_major;
    uint32_t wki101_ver_minor;
    char *wki101_lanroot;
};
struct WKSTA_INFO_102 {
    uint32_t wki102_platform_id;
    char *wki102_computername;
    char *wki102_langroup;
    uint32_t wki102_ver_major;
    uint32_t wki102_ver_minor;
    char *wki102_lanroot;
    uint32_t wki102_logged_on_users;
};
struct WKSTA_INFO_502 {
    uint32_t wki502_values[35];
};
static_assert(sizeof(WKSTA_INFO_502) == 140);
// Levels 1010 to 1062: one 32-bit value.
struct WKSTA_INFO_VALUE {
    uint32_t value;
};

union WKSTA_INFO {
    WKSTA_INFO_100 *WkstaInfo100;
    WKSTA_INFO_101 *WkstaInfo101;
    WKSTA_INFO_102 *WkstaInfo102;
    WKSTA_INFO_502 *WkstaInfo502;
    WKSTA_INFO_VALUE *WkstaInfoValue;
};

struct WKSTA_USER_INFO_0 {
    char *wkui0_username;
};
struct WKSTA_USER_INFO_1 {
    char *wkui1_username;
    char *wkui1_logon_domain;
    char *wkui1_oth_domains;
    char *wkui1_logon_server;
};
struct WKSTA_USER_INFO_1101 {
    char *wkui1101_oth_domains;
};
union WKSTA_USER_INFO {
    WKSTA_USER_INFO_0 *UserInfo0;
    WKSTA_USER_INFO_1 *UserInfo1;
    WKSTA_USER_INFO_1101 *UserInfo1101;
};

struct WKSTA_TRANSPORT_INFO_0 {
    uint32_t wkti0_quality_of_service;
    uint32_t wkti0_number_of_vcs;
    char *wkti0_transport_name;
    char *wkti0_transport_address;
    uint32_t wkti0_wan_ish;
};

struct USE_INFO_0 {
    char *ui0_local;
    char *ui0_remote;
};
struct USE_INFO_1 {
    char *ui1_local;
    char *ui1_remote;
    char *ui1_password;
    uint32_t ui1_status;
    uint32_t ui1_asg_type;
    uint32_t ui1_refcount;
    uint32_t ui1_usecount;
};
struct USE_INFO_2 {
    char *ui2_local;
    char *ui2_remote;
    char *ui2_password;
    uint32_t ui2_status;
    uint32_t ui2_asg_type;
    uint32_t ui2_refcount;
    uint32_t ui2_usecount;
    char *ui2_username;
    char *ui2_domainname;
};
union USE_INFO {
    USE_INFO_0 *UseInfo0;
    USE_INFO_1 *UseInfo1;
    USE_INFO_2 *UseInfo2;
};

// The statistics record: 13 64-bit counters (the first the statistics start time as NT time),
// then 27 32-bit counters.
struct STAT_WORKSTATION_0 {
    uint64_t StatisticsStartTime;
    uint64_t BytesReceived;
    uint64_t SmbsReceived;
    uint64_t PagingReadBytesRequested;
    uint64_t NonPagingReadBytesRequested;
    uint64_t CacheReadBytesRequested;
    uint64_t NetworkReadBytesRequested;
    uint64_t BytesTransmitted;
    uint64_t SmbsTransmitted;
    uint64_t PagingWriteBytesRequested;
    uint64_t NonPagingWriteBytesRequested;
    uint64_t CacheWriteBytesRequested;
    uint64_t NetworkWriteBytesRequested;
    uint32_t Counts[27];
};

// ---- Containers and enumeration structures ------------------------------------------------

template <class R> struct Container {
    uint32_t EntriesRead;
    R *Buffer;
};
typedef Container<WKSTA_USER_INFO_0> WKSTA_USER_INFO_0_CONTAINER;
typedef Container<WKSTA_USER_INFO_1> WKSTA_USER_INFO_1_CONTAINER;
typedef Container<WKSTA_TRANSPORT_INFO_0> WKSTA_TRANSPORT_INFO_0_CONTAINER;
typedef Container<USE_INFO_0> USE_INFO_0_CONTAINER;
typedef Container<USE_INFO_1> USE_INFO_1_CONTAINER;
typedef Container<USE_INFO_2> USE_INFO_2_CONTAINER;

struct WKSTA_USER_ENUM_STRUCT {
    uint32_t Level;
    union {
        WKSTA_USER_INFO_0_CONTAINER *Level0;
        WKSTA_USER_INFO_1_CONTAINER *Level1;
    } WkstaUserInfo;
};
struct WKSTA_TRANSPORT_ENUM_STRUCT {
    uint32_t Level;
    union {
        WKSTA_TRANSPORT_INFO_0_CONTAINER *Level0;
    } WkstaTransportInfo;
};
struct USE_ENUM_STRUCT {
    uint32_t Level;
    union {
        USE_INFO_0_CONTAINER *Level0;
        USE_INFO_1_CONTAINER *Level1;
        USE_INFO_2_CONTAINER *Level2;
    } UseInfo;
};

enum Opnum : uint32_t {
    NetrWkstaGetInfo_op = 0,
    NetrWkstaSetInfo_op,
    NetrWkstaUserEnum_op,
    NetrWkstaUserGetInfo_op,
    NetrWkstaUserSetInfo_op,
    NetrWkstaTransportEnum_op,
    NetrWkstaTransportAdd_op,
    NetrWkstaTransportDel_op,
    NetrUseAdd_op,
    NetrUseGetInfo_op,
    NetrUseDel_op,
    NetrUseEnum_op,
    NetrMessageBufferSend_op,
    NetrWorkstationStatisticsGet_op,
    I_NetrLogonDomainNameAdd_op,
    I_NetrLogonDomainNameDel_op,
    OperationCount
};

// The operation names in number order, for the debug trace.
inline constexpr const auto &OperationNames = rpcopnames::wkssvc;
static_assert(sizeof OperationNames / sizeof OperationNames[0] == OperationCount);

// The levels 1010 to 1062 of the workstation information union.
extern const uint32_t ValueLevels[];
extern const uint32_t ValueLevelCount;

// The interface record of the client side (the server builds its own over the same identity).
extern const RpcInterfaceRecord ClientRecord;

ndrstub::Stubs &stubs();
// Client calls bind through their first string (set by the client library).
void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                        void (*unbind)(void *server, RPC_BINDING_HANDLE binding));

// Types that the tests look at by name.
const ndrdesc::Type *wksta_info_502_type();
const ndrdesc::Type *statistics_type();

} // namespace wkssvc
