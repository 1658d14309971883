// The name server administration interface (winsif 1.0): its records as memory structures and
// its one description for the stub kit. Texts are NUL-terminated byte strings unless noted;
// version numbers are 64-bit values aligned to 8 on the wire; the 16-bit enumerations are 32-bit
// words in memory. Operations bind through the interface's implicit binding variable, except 6
// (the caller's binding) and 17 (a bind routine on its WINSIF_HANDLE record). The client and,
// later, the name server's stubs share the description.
#pragma once

#include <stdint.h>

#include "rpc/ndrstub.h"

namespace winsif {

struct WINSIF_HANDLE {
    uint32_t fTcpIp; // not 0: TCP/IP; 0: a named pipe
    char *pServerAdd;
    char *pPipeName;
};

struct WINSINTF_ADD_T {
    uint8_t Type;
    uint32_t Len;
    uint32_t IPAdd;
};

struct WINSINTF_RECORD_ACTION_T {
    uint32_t Cmd_e; // a 16-bit enumeration on the wire
    uint8_t *pName; // NameLen bytes
    uint32_t NameLen;
    uint32_t TypOfRec_e;
    uint32_t NoOfAdds;
    WINSINTF_ADD_T *pAdd; // NoOfAdds entries
    WINSINTF_ADD_T Add;
    uint64_t VersNo;
    uint8_t NodeTyp;
    uint32_t OwnerId;
    uint32_t State_e;
    uint32_t fStatic;
    uint32_t TimeStamp;
};

struct WINSINTF_RECS_T {
    uint32_t BuffSize;
    WINSINTF_RECORD_ACTION_T *pRow; // NoOfRecs entries
    uint32_t NoOfRecs;
    uint32_t TotalNoOfRecs;
};

struct WINSINTF_BROWSER_INFO_T {
    uint32_t dwNameLen;
    char *pName;
};
struct WINSINTF_BROWSER_NAMES_T {
    uint32_t EntriesRead;
    WINSINTF_BROWSER_INFO_T *pInfo; // EntriesRead entries
};

struct SYSTEMTIME {
    uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

struct WINSINTF_RPL_PNR_T {
    WINSINTF_ADD_T Add;
    uint32_t NoOfRpls;
    uint32_t NoOfCommFails;
};

struct WINSINTF_STAT_T {
    uint32_t Counters[12];
    SYSTEMTIME Times[11];
    uint32_t NoOfPnrs;
    WINSINTF_RPL_PNR_T *pRplPnrs; // NoOfPnrs entries
};

struct WINSINTF_ADD_VERS_MAP_T {
    WINSINTF_ADD_T Add;
    uint64_t VersNo;
};

constexpr uint32_t kMaxOwners = 25;

struct WINSINTF_RESULTS_T {
    uint32_t NoOfOwners;
    WINSINTF_ADD_VERS_MAP_T AddVersMaps[kMaxOwners];
    uint64_t MyMaxVersNo;
    uint32_t Config[6]; // refresh, tombstone, tombstone timeout, verify, priority class, workers
    WINSINTF_STAT_T WinsStat;
};

struct WINSINTF_RESULTS_NEW_T {
    uint32_t NoOfOwners;
    WINSINTF_ADD_VERS_MAP_T *pAddVersMaps; // NoOfOwners entries
    uint64_t MyMaxVersNo;
    uint32_t Config[6];
    WINSINTF_STAT_T WinsStat;
};

enum Opnum : uint32_t {
    WinsRecordAction_op = 0,
    WinsStatus_op,
    WinsTrigger_op,
    WinsDoStaticInit_op,
    WinsDoScavenging_op,
    WinsGetDbRecs_op,
    WinsTerm_op,
    WinsBackup_op,
    WinsDelDbRecs_op,
    WinsPullRange_op,
    WinsSetPriorityClass_op,
    WinsResetCounters_op,
    WinsWorkerThdUpd_op,
    WinsGetNameAndAdd_op,
    WinsGetBrowserNames_Old_op,
    WinsDeleteWins_op,
    WinsSetFlags_op,
    WinsGetBrowserNames_op,
    WinsGetDbRecsByName_op,
    WinsStatusNew_op,
    OperationCount
};

// The operation names in number order, for the debug trace.
extern const char *const OperationNames[OperationCount];

// The interface record of the client side (the server builds its own over the same identity).
extern const RpcInterfaceRecord ClientRecord;

ndrstub::Stubs &stubs();
// The implicit binding variable (before first use) and operation 17's bind routines on its
// WINSIF_HANDLE record (set by the client library).
void set_implicit_binding(RPC_BINDING_HANDLE *variable);
void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *handle),
                        void (*unbind)(void *handle, RPC_BINDING_HANDLE binding));

// Types that the tests look at by name.
const ndrdesc::Type *record_action_type();
const ndrdesc::Type *results_type();

} // namespace winsif
