// The computer-browser interface (browser 0.0): its records, containers and unions as memory
// structures and its one description for the stub kit. Strings are multibyte text in memory
// ([string] wide strings on the wire); container arrays are allocate-all-nodes, so one free
// releases an array with its strings. The interface has no context handles; every operation
// binds through its first parameter, the server name.
#pragma once

#include <stdint.h>

#include "core/rpcopnames.h"
#include "rpc/ndrstub.h"

namespace browser {

struct SERVER_INFO_100 {
    uint32_t sv100_platform_id;
    char *sv100_name;
};
struct SERVER_INFO_101 {
    uint32_t sv101_platform_id;
    char *sv101_name;
    uint32_t sv101_version_major;
    uint32_t sv101_version_minor;
    uint32_t sv101_type;
    char *sv101_comment;
};

template <class R> struct Container {
    uint32_t EntriesRead;
    R *Buffer;
};
typedef Container<SERVER_INFO_100> SERVER_INFO_100_CONTAINER;
typedef Container<SERVER_INFO_101> SERVER_INFO_101_CONTAINER;

struct SERVER_ENUM_STRUCT {
    uint32_t Level;
    union {
        SERVER_INFO_100_CONTAINER *Level100;
        SERVER_INFO_101_CONTAINER *Level101;
    } ServerInfo;
};

// The browser statistics: 64-bit values as 8 bytes aligned to 8 (typed as 8-byte floating point
// on the wire, so another floating-point representation converts them as such).
struct BROWSER_STATISTICS {
    uint64_t StatisticsStartTime;
    uint64_t NumberOfServerAnnouncements;
    uint64_t NumberOfDomainAnnouncements;
    uint32_t Counts[15];
    uint64_t NumberOfMissedGetBrowserServerListRequests;
};

// The records of the statistics-get levels, as bytes.
struct BROWSER_STATISTICS_100 {
    unsigned char Bytes[48];
};
struct BROWSER_STATISTICS_101 {
    unsigned char Bytes[88];
};
typedef Container<BROWSER_STATISTICS_100> BROWSER_STATISTICS_100_CONTAINER;
typedef Container<BROWSER_STATISTICS_101> BROWSER_STATISTICS_101_CONTAINER;
struct BROWSER_STATISTICS_STRUCT {
    uint32_t Level;
    union {
        BROWSER_STATISTICS_100_CONTAINER *Level100;
        BROWSER_STATISTICS_101_CONTAINER *Level101;
    } Statistics;
};

struct BROWSER_EMULATED_DOMAIN {
    char *DomainName;
    char *EmulatedServerName;
    uint32_t Role;
};
typedef Container<BROWSER_EMULATED_DOMAIN> BROWSER_EMULATED_DOMAIN_CONTAINER;

enum Opnum : uint32_t {
    I_BrowserrServerEnum_op = 0,
    I_BrowserrDebugCall_op,
    I_BrowserrQueryOtherDomains_op,
    I_BrowserrResetNetlogonState_op,
    I_BrowserrDebugTrace_op,
    I_BrowserrQueryStatistics_op,
    I_BrowserrResetStatistics_op,
    NetrBrowserStatisticsClear_op,
    NetrBrowserStatisticsGet_op,
    I_BrowserrSetNetlogonState_op,
    I_BrowserrQueryEmulatedDomains_op,
    I_BrowserrServerEnumEx_op,
    OperationCount
};

// The operation names in number order, for the debug trace.
inline constexpr const auto &OperationNames = rpcopnames::browser;
static_assert(sizeof OperationNames / sizeof OperationNames[0] == OperationCount);

// The interface record of the client side (the server builds its own over the same identity).
extern const RpcInterfaceRecord ClientRecord;

ndrstub::Stubs &stubs();
// Client calls bind through their server name (set by the client library).
void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                        void (*unbind)(void *server, RPC_BINDING_HANDLE binding));

} // namespace browser
