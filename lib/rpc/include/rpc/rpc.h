// The public RPC API of libwirecall: UUIDs, string bindings, binding handles, the interface and
// object registries, protocol sequences and the poll primitive of cooperative tasks. Every call
// returns an RPC status (0 success, 1700 and up, and the few general numbers below).
#pragma once

#include <poll.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int RPC_STATUS;

// General statuses.
#define RPC_S_OK 0
#define RPC_S_NOT_FOUND 2
#define RPC_S_ACCESS_DENIED 5
#define RPC_S_INVALID_HANDLE 6
#define RPC_S_OUT_OF_MEMORY 14

// Transport statuses the connection-oriented layers act on.
#define RPC_T_CONN_BROKEN 1008
#define RPC_T_RECEIVE_FAILED 1009
#define RPC_T_SEND_FAILED 1010

#define RPC_S_INVALID_STRING_BINDING 1700
#define RPC_S_WRONG_KIND_OF_BINDING 1701
#define RPC_S_INVALID_BINDING 1702
#define RPC_S_PROTSEQ_NOT_SUPPORTED 1703
#define RPC_S_INVALID_RPC_PROTSEQ 1704
#define RPC_S_INVALID_STRING_UUID 1705
#define RPC_S_INVALID_ENDPOINT_FORMAT 1706
#define RPC_S_INVALID_NET_ADDR 1707
#define RPC_S_NO_ENDPOINT_FOUND 1708
#define RPC_S_INVALID_TIMEOUT 1709
#define RPC_S_OBJECT_NOT_FOUND 1710
#define RPC_S_ALREADY_REGISTERED 1711
#define RPC_S_TYPE_ALREADY_REGISTERED 1712
#define RPC_S_ALREADY_LISTENING 1713
#define RPC_S_NO_PROTSEQS_REGISTERED 1714
#define RPC_S_NOT_LISTENING 1715
#define RPC_S_UNKNOWN_MGR_TYPE 1716
#define RPC_S_UNKNOWN_IF 1717
#define RPC_S_NO_BINDINGS 1718
#define RPC_S_NO_PROTSEQS 1719
#define RPC_S_CANT_CREATE_ENDPOINT 1720
#define RPC_S_OUT_OF_RESOURCES 1721
#define RPC_S_SERVER_UNAVAILABLE 1722
#define RPC_S_SERVER_TOO_BUSY 1723
#define RPC_S_NO_CALL_ACTIVE 1725
#define RPC_S_CALL_FAILED 1726
#define RPC_S_CALL_FAILED_DNE 1727
#define RPC_S_PROTOCOL_ERROR 1728
#define RPC_S_UNKNOWN_AUTHN_SERVICE 1741
#define RPC_S_MAX_CALLS_TOO_SMALL 1742
#define RPC_S_PROTSEQ_NOT_FOUND 1744
#define RPC_S_PROCNUM_OUT_OF_RANGE 1745
#define RPC_S_NO_ENTRY_NAME 1735
#define RPC_S_INVALID_NAME_SYNTAX 1736
#define RPC_S_UUID_NO_ADDRESS 1739
#define RPC_S_DUPLICATE_ENDPOINT 1740
#define RPC_S_BINDING_HAS_NO_AUTH 1746
#define RPC_S_STRING_TOO_LONG 1751
#define RPC_S_NO_ENDPOINTS_LOOKUP 1752
#define RPC_S_ENDPOINT_NOT_REGISTERED 1753
#define RPC_S_INTERNAL_ERROR 1766
#define RPC_S_INVALID_OBJECT 1900

// A UUID in host byte order.
typedef struct UUID {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint8_t clock_seq_hi_and_reserved;
    uint8_t clock_seq_low;
    uint8_t node[6];
} UUID;

// An interface or transfer-syntax identity: UUID and version.
typedef struct RpcSyntaxId {
    UUID uuid;
    uint16_t major;
    uint16_t minor;
} RpcSyntaxId;

typedef struct RpcInterfaceRecord RpcInterfaceRecord;
typedef struct RpcBindingRecord RpcBindingRecord;
typedef RpcBindingRecord *RPC_BINDING_HANDLE;

typedef struct RPC_BINDING_VECTOR {
    uint32_t count;
    RPC_BINDING_HANDLE binding[];
} RPC_BINDING_VECTOR;

#ifndef RPC_UUID_VECTOR_DEFINED
#define RPC_UUID_VECTOR_DEFINED
typedef struct UUID_VECTOR {
    uint32_t count;
    UUID *uuid[];
} UUID_VECTOR;
#endif

typedef struct RPC_PROTSEQ_VECTOR {
    uint32_t count;
    char *protseq[];
} RPC_PROTSEQ_VECTOR;

// Maps an object UUID that the object table lacks to its type.
typedef void (*RpcObjectInqFn)(const UUID *object, UUID *type, RPC_STATUS *status);

extern const UUID uuid_g_nil_uuid;

RPC_STATUS UuidCreate(UUID *uuid);
RPC_STATUS UuidToString(const UUID *uuid, char **text);
RPC_STATUS UuidFromString(const char *text, UUID *uuid);

RPC_STATUS RpcStringBindingCompose(const char *object, const char *protseq, const char *netaddr,
                                   const char *endpoint, const char *options, char **out);
RPC_STATUS RpcStringBindingParse(const char *binding, char **object, char **protseq, char **netaddr,
                                 char **endpoint, char **options);
RPC_STATUS RpcStringFree(char **text);

RPC_STATUS RpcServerRegisterIf(RpcInterfaceRecord *record, const UUID *type, void *epv);
RPC_STATUS RpcServerUnregisterIf(RpcInterfaceRecord *record, const UUID *type);
RPC_STATUS RpcServerInqIf(RpcInterfaceRecord *record, const UUID *type, void **epv);
RPC_STATUS RpcIfInqId(const RpcInterfaceRecord *record, RpcSyntaxId *id);
RPC_STATUS RpcServerRegisterDebug(RpcInterfaceRecord *record, const char *name, uint32_t proc_count,
                                  const char **proc_names, uint32_t *counters);
RPC_STATUS RpcObjectSetType(const UUID *object, const UUID *type);
RPC_STATUS RpcObjectInqType(const UUID *object, UUID *type);
RPC_STATUS RpcObjectSetInqFn(RpcObjectInqFn fn);

RPC_STATUS RpcNetworkInqProtseqs(RPC_PROTSEQ_VECTOR **vector);
RPC_STATUS RpcNetworkIsProtseqValid(const char *protseq);
RPC_STATUS RpcProtseqVectorFree(RPC_PROTSEQ_VECTOR **vector);

RPC_STATUS RpcBindingFromStringBinding(const char *text, RPC_BINDING_HANDLE *binding);
RPC_STATUS RpcBindingToStringBinding(RPC_BINDING_HANDLE binding, char **text);
RPC_STATUS RpcBindingCopy(RPC_BINDING_HANDLE binding, RPC_BINDING_HANDLE *copy);
RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE *binding);
RPC_STATUS RpcBindingFreeLater(RPC_BINDING_HANDLE binding);
RPC_STATUS RpcBindingReset(RPC_BINDING_HANDLE binding);
RPC_STATUS RpcBindingVectorFree(RPC_BINDING_VECTOR **vector);
RPC_STATUS RpcBindingInqObject(RPC_BINDING_HANDLE binding, UUID *object);
RPC_STATUS RpcBindingSetObject(RPC_BINDING_HANDLE binding, const UUID *object);

// The endpoint map: completing a client binding's endpoint from the mapper of its host, and a
// server's registration of its bindings there (replacing older entries of the interface, adding
// to them, or deleting them).
RPC_STATUS RpcEpResolveBinding(RPC_BINDING_HANDLE binding, RpcInterfaceRecord *record);
RPC_STATUS RpcEpRegister(RpcInterfaceRecord *record, RPC_BINDING_VECTOR *bindings,
                         UUID_VECTOR *objects, const char *annotation);
RPC_STATUS RpcEpRegisterNoReplace(RpcInterfaceRecord *record, RPC_BINDING_VECTOR *bindings,
                                  UUID_VECTOR *objects, const char *annotation);
RPC_STATUS RpcEpUnregister(RpcInterfaceRecord *record, RPC_BINDING_VECTOR *bindings,
                           UUID_VECTOR *objects);

// The Net API client's binding to a server's named pipe; NT statuses.
uint32_t NetpBindRpc(const char *server, const char *pipe, const char *options,
                     RPC_BINDING_HANDLE *binding);
RPC_STATUS NetpUnbindRpc(RPC_BINDING_HANDLE binding);
int NetpInitRpcBindCache(void);
int NetpCloseRpcBindCache(void);

// ---- Server API ----

typedef struct RPC_STATS_VECTOR {
    uint32_t count;
    uint32_t stats[]; // calls in, calls out, packets in, packets out
} RPC_STATS_VECTOR;

#define RPC_C_LISTEN_MAX_CALLS_DEFAULT 1234
#define RPC_C_AUTHN_WINNT 10
#define RPC_C_AUTHN_LEVEL_CONNECT 2
#define RPC_C_AUTHN_LEVEL_PKT 4

RPC_STATUS RpcServerUseProtseqEp(const char *protseq, uint32_t max_calls, const char *endpoint,
                                 void *secdesc);
RPC_STATUS RpcServerUseProtseq(const char *protseq, uint32_t max_calls, void *secdesc);
RPC_STATUS RpcServerUseAllProtseqs(uint32_t max_calls, void *secdesc);
RPC_STATUS RpcServerUseAllProtseqsIf(uint32_t max_calls, RpcInterfaceRecord *record, void *secdesc);
RPC_STATUS RpcServerUseProtseqIf(const char *protseq, uint32_t max_calls,
                                 RpcInterfaceRecord *record, void *secdesc);
RPC_STATUS RpcServerInqBindings(RPC_BINDING_VECTOR **vector);
RPC_STATUS RpcServerListen(uint32_t min_calls, uint32_t max_calls, uint32_t dont_wait);
RPC_STATUS RpcMgmtWaitServerListen(void);
RPC_STATUS RpcMgmtStopServerListening(void);
RPC_STATUS RpcMgmtIsServerListening(void);
RPC_STATUS RpcMgmtInqStats(RPC_BINDING_HANDLE binding, RPC_STATS_VECTOR **stats);
RPC_STATUS RpcMgmtStatsVectorFree(RPC_STATS_VECTOR **stats);
RPC_STATUS RpcMgmtInqComTimeout(RPC_BINDING_HANDLE binding, uint32_t *timeout);
RPC_STATUS RpcMgmtSetComTimeout(RPC_BINDING_HANDLE binding, uint32_t timeout);
RPC_STATUS RpcMgmtSetServerStackSize(uint32_t size);
// A null binding: the call running in this task.
RPC_STATUS RpcBindingInqAuthClient(RPC_BINDING_HANDLE binding, void **privileges,
                                   char **server_principal, uint32_t *level, uint32_t *service,
                                   uint32_t *authz_service);
typedef void (*RpcAuthKeyFn)(void *arg, const char *principal, uint32_t key_version, void **key,
                             RPC_STATUS *status);
RPC_STATUS RpcServerRegisterAuthInfo(const char *principal, uint32_t service, RpcAuthKeyFn key_fn,
                                     void *arg);

// Waits for the entries inside a task (other tasks run meanwhile); timeout in milliseconds, the
// wait in a task lasting whole seconds; negative: no limit. Number of ready entries, or -1.
int RpcPoll(struct pollfd *entries, unsigned count, int timeout);

// Zeroed memory for stubs; raises 14 when none is left.
void *midl_allocate(size_t size);

#ifdef __cplusplus
}
#endif
