// The winsif endpoint of ozk.wins, the least of it: the security context, the two endpoints
// (\pipe\WinsPipe and a dynamic TCP port) and the listener thread that registers the interface
// and runs the RPC server with the stop and version pipes in its poll loop. The endpoint
// mapper's registration and the set-up again after listening ends are still to come.
#include "rpc/rpc.h"
#include "wins/nms.h"
#include "wins/winscnf.h"
#include "wins/winsintf.h"

#define WINS_RPC_MAX_CALLS 5u
#define WINS_RPC_PIPE "\\pipe\\WinsPipe"
#define WINS_RPC_PRINCIPAL "Wins"
#define WINS_RPC_AUTHN_WINNT 10u

uint32_t InitSecurityContext(void) {
    return sec_init();
}

// 0 when both protocol sequences are in use.
uint32_t SetUpRpcEndpoints(void) {
    if (RpcServerUseProtseqEp("ncacn_np", WINS_RPC_MAX_CALLS, WINS_RPC_PIPE, nullptr) != RPC_S_OK)
        return 1;
    return RpcServerUseProtseq("ncacn_ip_tcp", WINS_RPC_MAX_CALLS, nullptr) == RPC_S_OK ? 0 : 1;
}

uint32_t RpcListenerThread(void *) {
    {
        UxLockHolder hold(&WinsThreadCountLock);
        WinsCountedThreads++;
    }
    bool served = RpcServerRegisterIf(WinsIfServerIfHandle, nullptr, nullptr) == RPC_S_OK &&
                  RpcServerRegisterAuthInfo(WINS_RPC_PRINCIPAL, WINS_RPC_AUTHN_WINNT, nullptr,
                                            nullptr) == RPC_S_OK &&
                  rpc_stop_pipe_watch() == 0 && version_pipe_watch() == 0;
    if (served) {
        UxEnterCriticalSection(&CnfRegistryWriteLock);
        RpcServerListen(1, WINS_RPC_MAX_CALLS, 0);
        UxLeaveCriticalSection(&CnfRegistryWriteLock);
        sec_reset();
    }
    int32_t left;
    {
        UxLockHolder hold(&WinsThreadCountLock);
        left = --WinsCountedThreads;
    }
    if ((left <= 1 || !served) && WinsMainTermEvt)
        MscSignal(WinsMainTermEvt);
    return 0;
}

// Until the endpoint unit sets the interface up again, nothing is retried.
void RetrySecurityAndRpc(void) {}
