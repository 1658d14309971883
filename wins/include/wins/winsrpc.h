// The winsif RPC server of ozk.wins: the security context, the two endpoints, the listener
// thread and the set-up again after listening ends. Everything it asks of the RPC run time and
// of the rest of the process goes through one table, so tests run the cycle with fakes.
#pragma once

#include <stdint.h>

#include "rpc/rpc.h"

#define WINS_RPC_MAX_CALLS 5u
#define WINS_RPC_PIPE "\\pipe\\WinsPipe"
#define WINS_RPC_PRINCIPAL "Wins"
#define WINS_RPC_PIPE_TRIES 10
#define WINS_RPC_PIPE_WAIT_MS 30000u
// ozk.wins starts ozk.ep just before its own start-up: the mapper is given this long to answer.
#define WINS_RPC_MAPPER_TRIES 30
#define WINS_RPC_MAPPER_WAIT_MS 1000u

struct WinsRpcEnv {
    RPC_STATUS(*use_protseq_ep)
    (const char *protseq, uint32_t max_calls, const char *endpoint, void *secdesc);
    RPC_STATUS (*use_protseq)(const char *protseq, uint32_t max_calls, void *secdesc);
    RPC_STATUS (*inq_bindings)(RPC_BINDING_VECTOR **vector);
    RPC_STATUS (*vector_free)(RPC_BINDING_VECTOR **vector);
    RPC_STATUS(*ep_register)
    (RpcInterfaceRecord *record, RPC_BINDING_VECTOR *bindings, UUID_VECTOR *objects,
     const char *annotation);
    RPC_STATUS(*ep_unregister)
    (RpcInterfaceRecord *record, RPC_BINDING_VECTOR *bindings, UUID_VECTOR *objects);
    RPC_STATUS (*register_if)(RpcInterfaceRecord *record, const UUID *type, void *epv);
    RPC_STATUS(*register_auth)
    (const char *principal, uint32_t service, RpcAuthKeyFn key_fn, void *arg);
    RPC_STATUS (*listen)(uint32_t min_calls, uint32_t max_calls, uint32_t dont_wait);
    // The event-log lock, held around sec_init (InitAudit takes it itself, after).
    void (*event_log_lock)(void);
    void (*event_log_unlock)(void);
    uint32_t (*security)(void);    // sec_init
    void (*security_reset)(void);  // sec_reset
    uint32_t (*watch_pipes)(void); // the stop and version pipes into this thread's poll loop
    void (*audit)(int with_shared_memory);
    // Waits, ending early once the server stops; stopping tells whether it does.
    void (*sleep)(uint32_t milliseconds);
    int (*stopping)(void);
    // The listener thread; the retry starts it with a 150000-byte stack.
    void (*start_listener)(void);
    void (*report_running)(void); // svc_report("WINS", 19)
    void (*register_own_names)(void);
    // The listener's database session (kind 10: the listener counts itself); 0 when it began.
    uint32_t (*start_session)(void);
    void (*end_session)(void);
};

extern WinsRpcEnv wins_rpc_env;

// 1: AdtInitialize with the shared-memory header (and the event reports enabled), else without.
uint32_t InitAudit(int with_shared_memory);
