// The winsif endpoint of ozk.wins: the security context, the two endpoints (\pipe\WinsPipe, tried
// ten times 30 s apart, and a dynamic TCP port), the listener thread that registers the last
// binding with the endpoint mapper, registers the interface and NTLMSSP and runs the RPC server
// with the stop and version pipes in its poll loop, and the retry that sets it all up again once
// listening has ended.
#include "wins/winsrpc.h"

#include <stdlib.h>

#include "core/nmpipe.h"
#include "svc/svcreport.h"
#include "wins/nms.h"
#include "wins/nmsdb.h"
#include "wins/winscnf.h"
#include "wins/winsevt.h"
#include "wins/winsintf.h"

namespace {

void start_listener_thread() {
    UxCreateThread(nullptr, 150000, RpcListenerThread, nullptr, 0, nullptr);
}

void report_running() {
    svc_report("WINS", NMS_STATUS_RUNNING);
}

void register_own_names() {
    RegisterOwnNames(1);
}

uint32_t watch_pipes() {
    return rpc_stop_pipe_watch() == 0 && version_pipe_watch() == 0 ? 0 : 1;
}

// The stop signals WinsTermEvt (manual reset): a wait ends with it.
void wait_or_stop(uint32_t milliseconds) {
    if (WinsTermEvt)
        UxWaitForObject(WinsTermEvt, (int32_t)milliseconds);
    else
        UxSleep(milliseconds);
}

int stopping() {
    return NmsServerState() == WINS_SERVER_TERMINATING;
}

void audit(int with_shared_memory) {
    UxRegisterEventSource(with_shared_memory ? 1 : 0);
}

// The session raises on failure: the listener's own frame takes it.
uint32_t start_session() {
    uint32_t r = 0;
    ExcEnter {
        NameDbStartSession(NMSDB_KIND_ADMIN);
    }
    ExcLeave {
        r = 1;
    }
    return r;
}

void end_session() {
    ExcEnter {
        NameDbEndSession();
    }
    ExcLeave {}
}

// Uncounts the listener; the last counted thread but the main one signals the main's stop.
void uncount_thread() {
    wins_rpc_env.end_session();
    int32_t left;
    {
        UxLockHolder hold(&WinsThreadCountLock);
        left = --WinsCountedThreads;
    }
    if (left <= 1 && WinsMainTermEvt)
        MscSignal(WinsMainTermEvt);
}

// The server stops: the thread leaves the count and the main thread's wait ends.
uint32_t stop_server() {
    wins_rpc_env.end_session();
    {
        UxLockHolder hold(&WinsThreadCountLock);
        --WinsCountedThreads;
    }
    if (WinsMainTermEvt)
        MscSignal(WinsMainTermEvt);
    return 1;
}

// A mapper that does not answer yet (no connection, or the call broke) is waited for; what the
// mapper itself answers is final.
bool mapper_unreachable(RPC_STATUS st) {
    return st == RPC_S_NO_BINDINGS || st == RPC_S_SERVER_UNAVAILABLE || st == RPC_S_CALL_FAILED ||
           st == RPC_S_CALL_FAILED_DNE || st == RPC_T_CONN_BROKEN;
}

RPC_STATUS register_with_mapper(RPC_BINDING_VECTOR *last) {
    RPC_STATUS st = RPC_S_OK;
    for (int i = 0; i < WINS_RPC_MAPPER_TRIES; i++) {
        st = wins_rpc_env.ep_register(WinsIfServerIfHandle, last, nullptr, "");
        if (st == RPC_S_OK || !mapper_unreachable(st) || wins_rpc_env.stopping())
            break;
        if (i + 1 < WINS_RPC_MAPPER_TRIES)
            wins_rpc_env.sleep(WINS_RPC_MAPPER_WAIT_MS);
    }
    return st;
}

} // namespace

WinsRpcEnv wins_rpc_env = {
    RpcServerUseProtseqEp,
    RpcServerUseProtseq,
    RpcServerInqBindings,
    RpcBindingVectorFree,
    RpcEpRegister,
    RpcEpUnregister,
    RpcServerRegisterIf,
    RpcServerRegisterAuthInfo,
    RpcServerListen,
    UxLockEventLog,
    UxUnlockEventLog,
    sec_init,
    sec_reset,
    watch_pipes,
    audit,
    wait_or_stop,
    stopping,
    start_listener_thread,
    report_running,
    register_own_names,
    start_session,
    end_session,
};

uint32_t InitAudit(int with_shared_memory) {
    wins_rpc_env.audit(with_shared_memory);
    return 1;
}

uint32_t InitSecurityContext(void) {
    // Reports wait while the shared memory and the stores are set up. The audit start-up
    // enables the reports under the same lock, so it comes after.
    wins_rpc_env.event_log_lock();
    uint32_t ready = wins_rpc_env.security();
    wins_rpc_env.event_log_unlock();
    InitAudit(ready != 0);
    return ready;
}

// 0 when both protocol sequences are in use. An endpoint still registered from an earlier
// round is in use.
uint32_t SetUpRpcEndpoints(void) {
    bool pipe = false;
    for (int i = 0; i < WINS_RPC_PIPE_TRIES && !pipe && !wins_rpc_env.stopping(); i++) {
        RPC_STATUS st =
            wins_rpc_env.use_protseq_ep("ncacn_np", WINS_RPC_MAX_CALLS, WINS_RPC_PIPE, nullptr);
        pipe = st == RPC_S_OK || st == RPC_S_DUPLICATE_ENDPOINT;
        if (!pipe)
            wins_rpc_env.sleep(WINS_RPC_PIPE_WAIT_MS);
    }
    if (!pipe)
        return 1;
    return wins_rpc_env.use_protseq("ncacn_ip_tcp", WINS_RPC_MAX_CALLS, nullptr) == RPC_S_OK ? 0
                                                                                             : 1;
}

uint32_t RpcListenerThread(void *) {
    ExcThreadInit();
    // The thread's database session; without one the server stops, as for its other threads.
    if (wins_rpc_env.start_session() != 0) {
        if (WinsMainTermEvt)
            MscSignal(WinsMainTermEvt);
        return 1;
    }
    {
        UxLockHolder hold(&WinsThreadCountLock);
        WinsCountedThreads++;
    }
    RPC_BINDING_VECTOR *all = nullptr;
    if (wins_rpc_env.inq_bindings(&all) != RPC_S_OK || !all || all->count == 0) {
        if (all)
            wins_rpc_env.vector_free(&all);
        return stop_server();
    }
    // Only the last binding goes to the mapper: the TCP endpoint, the one clients map to.
    auto *last = static_cast<RPC_BINDING_VECTOR *>(
        calloc(1, sizeof(RPC_BINDING_VECTOR) + sizeof(RPC_BINDING_HANDLE)));
    if (!last) {
        wins_rpc_env.vector_free(&all);
        return stop_server();
    }
    last->count = 1;
    last->binding[0] = all->binding[all->count - 1];
    auto release = [&] {
        free(last);
        wins_rpc_env.vector_free(&all);
    };
    if (register_with_mapper(last) != RPC_S_OK) {
        release();
        return stop_server();
    }
    // A second round finds the interface registered by the first.
    RPC_STATUS st = wins_rpc_env.register_if(WinsIfServerIfHandle, nullptr, nullptr);
    if (st != RPC_S_OK && st != RPC_S_TYPE_ALREADY_REGISTERED) {
        wins_rpc_env.ep_unregister(WinsIfServerIfHandle, last, nullptr);
        release();
        uncount_thread();
        return 0; // the server goes on without winsif
    }
    if (wins_rpc_env.register_auth(WINS_RPC_PRINCIPAL, RPC_C_AUTHN_WINNT, nullptr, nullptr) !=
            RPC_S_OK ||
        wins_rpc_env.watch_pipes() != 0) {
        wins_rpc_env.ep_unregister(WinsIfServerIfHandle, last, nullptr);
        release();
        return stop_server();
    }
    InitAudit(1);
    UxEnterCriticalSection(&CnfRegistryWriteLock);
    st = wins_rpc_env.listen(1, WINS_RPC_MAX_CALLS, 0);
    wins_rpc_env.security_reset();
    if (wins_rpc_env.stopping()) {
        // The stop: listening may end after the main thread gave up waiting and the process is
        // exiting, so no call goes out (ozk.ep, stopped with ozk.wins, forgets the registration
        // with it).
        UxLeaveCriticalSection(&CnfRegistryWriteLock);
        release();
        uncount_thread();
        return 0;
    }
    wins_rpc_env.ep_unregister(WinsIfServerIfHandle, last, nullptr);
    if (st != RPC_S_OK) {
        UxLeaveCriticalSection(&CnfRegistryWriteLock);
        release();
        return stop_server();
    }
    close_ctrl_pipe();
    UxLeaveCriticalSection(&CnfRegistryWriteLock);
    release();
    uncount_thread();
    if (WinsMainQvuRetryEvt)
        MscSignal(WinsMainQvuRetryEvt);
    return 0;
}

int RetrySecurityAndRpc(void) {
    if (!InitSecurityContext())
        return 0;
    if (SetUpRpcEndpoints()) {
        EvtLog(WINS_EXC_FAILURE, EVT_TYPE_WARNING, NMS_EVT_RPC_SETUP, __FILE__, __LINE__, nullptr);
        if (WinsMainTermEvt)
            MscSignal(WinsMainTermEvt);
        return 0;
    }
    wins_rpc_env.start_listener();
    wins_rpc_env.report_running();
    wins_rpc_env.register_own_names();
    return 1;
}
