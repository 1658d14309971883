// The server API: endpoints, listening and its loop, statistics, communication time-outs and
// the question who called.
#include <string.h>

#include "core/alloc.h"
#include "rpcpriv.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"

extern "C" {
int rpc_g_server_is_waiting;
}

namespace rpc {

namespace {

bool stops_at_once(RPC_STATUS st) {
    return st == RPC_S_OUT_OF_MEMORY || st == 1338 || st == RPC_S_OUT_OF_RESOURCES;
}

RPC_STATUS use_protseq_ep(const char *protseq, uint32_t max_calls, const char *endpoint,
                          void *secdesc, RpcTransportOps *xport) {
    if (!protseq)
        return RPC_S_INVALID_RPC_PROTSEQ;
    RpcBindingAllocInfo info = {RPC_BINDING_LISTEN, protseq, nullptr, nullptr, endpoint};
    RpcBindingRecord *b = nullptr;
    RPC_STATUS st = rpc__binding_alloc(&info, &b, xport);
    if (st != RPC_S_OK)
        return st;
    st = rpc__binding_bind(b, secdesc, max_calls, !endpoint || !*endpoint);
    if (st != RPC_S_OK) {
        rpc__binding_free(b);
        return st;
    }
    rpc__binding_add(b);
    return RPC_S_OK;
}

// The listen loop: the calling task becomes the scheduler until nothing is registered.
RPC_STATUS t0() {
    rpc_g_server_is_waiting = 1;
    task_create(nullptr, nullptr, 0, 1);
    task_start();
    task_set_name("T0");
    while (fpoll_poll() > 0)
        task_swtch();
    rpc_g_server_is_waiting = 0;
    rpc_g_server_is_listening = 0;
    return rpc_g_server_status_code;
}

} // namespace

} // namespace rpc

using namespace rpc;

extern "C" {

RPC_STATUS RpcServerUseProtseqEp(const char *protseq, uint32_t max_calls, const char *endpoint,
                                 void *secdesc) {
    RPC_INIT();
    return use_protseq_ep(protseq, max_calls, endpoint, secdesc, nullptr);
}

RPC_STATUS rpc__server_use_my_protseq_ep(const char *protseq, uint32_t max_calls,
                                         const char *endpoint, void *secdesc,
                                         RpcTransportOps *xport) {
    RPC_INIT();
    return use_protseq_ep(protseq, max_calls, endpoint, secdesc, xport);
}

RPC_STATUS RpcServerUseProtseq(const char *protseq, uint32_t max_calls, void *secdesc) {
    return RpcServerUseProtseqEp(protseq, max_calls, nullptr, secdesc);
}

RPC_STATUS RpcServerUseAllProtseqs(uint32_t max_calls, void *secdesc) {
    RPC_PROTSEQ_VECTOR *v = nullptr;
    RPC_STATUS st = RpcNetworkInqProtseqs(&v);
    if (st != RPC_S_OK)
        return st;
    bool any = false;
    RPC_STATUS last = RPC_S_NO_PROTSEQS;
    for (uint32_t i = 0; i < v->count; i++) {
        st = RpcServerUseProtseq(v->protseq[i], max_calls, secdesc);
        if (stops_at_once(st)) {
            RpcProtseqVectorFree(&v);
            return st;
        }
        if (st == RPC_S_OK)
            any = true;
        else
            last = st;
    }
    RpcProtseqVectorFree(&v);
    return any ? RPC_S_OK : last;
}

RPC_STATUS RpcServerUseAllProtseqsIf(uint32_t max_calls, RpcInterfaceRecord *record,
                                     void *secdesc) {
    RPC_INIT();
    bool any = false;
    RPC_STATUS last = RPC_S_PROTSEQ_NOT_SUPPORTED;
    for (uint32_t i = 0; record && i < record->endpoint_count; i++) {
        const RpcProtseqEndpoint &pe = record->endpoints[i];
        RPC_STATUS st = RpcServerUseProtseqEp(pe.protseq, max_calls, pe.endpoint, secdesc);
        if (stops_at_once(st))
            return st;
        if (st == RPC_S_OK)
            any = true;
        else
            last = st;
    }
    if (any)
        return RPC_S_OK;
    return last == RPC_S_PROTSEQ_NOT_SUPPORTED ? RPC_S_NO_PROTSEQS : last;
}

RPC_STATUS RpcServerUseProtseqIf(const char *protseq, uint32_t max_calls,
                                 RpcInterfaceRecord *record, void *secdesc) {
    RPC_INIT();
    bool found = false;
    for (uint32_t i = 0; record && protseq && i < record->endpoint_count; i++) {
        const RpcProtseqEndpoint &pe = record->endpoints[i];
        if (!pe.protseq || strcmp(pe.protseq, protseq) != 0)
            continue;
        found = true;
        RPC_STATUS st = RpcServerUseProtseqEp(pe.protseq, max_calls, pe.endpoint, secdesc);
        if (st != RPC_S_OK)
            return st;
    }
    return found ? RPC_S_OK : RPC_S_PROTSEQ_NOT_FOUND;
}

RPC_STATUS RpcServerInqBindings(RPC_BINDING_VECTOR **vector) {
    RPC_INIT();
    RPC_STATUS st = rpc__binding_enum(vector);
    if (st == RPC_S_OK && (!*vector || (*vector)->count == 0)) {
        if (*vector)
            RpcBindingVectorFree(vector);
        return RPC_S_NO_BINDINGS;
    }
    return st == RPC_S_OK ? st : RPC_S_NO_BINDINGS;
}

RPC_STATUS RpcServerListen(uint32_t min_calls, uint32_t max_calls, uint32_t dont_wait) {
    RPC_INIT();
    if (max_calls == 0 || max_calls < min_calls)
        return RPC_S_MAX_CALLS_TOO_SMALL;
    if (rpc_g_server_is_listening)
        return RPC_S_ALREADY_LISTENING;
    if (rpc__binding_count() == 0)
        return RPC_S_NO_PROTSEQS_REGISTERED;
    RPC_STATUS st = rpc__call_init(max_calls);
    if (st != RPC_S_OK)
        return st;
    rpc_g_server_status_code = 0;
    if (dont_wait)
        return RPC_S_OK;
    return t0();
}

RPC_STATUS RpcMgmtWaitServerListen(void) {
    RPC_INIT();
    if (!rpc_g_server_is_listening)
        return RPC_S_NOT_LISTENING;
    if (rpc_g_server_is_waiting)
        return RPC_S_ALREADY_LISTENING;
    return t0();
}

RPC_STATUS RpcMgmtStopServerListening(void) {
    RPC_INIT();
    if (!rpc_g_server_is_listening)
        return RPC_S_NOT_LISTENING;
    rpc_g_server_status_code = 0;
    rpc_g_server_is_listening = 0;
    rpc__binding_shutdown();
    return RPC_S_OK;
}

RPC_STATUS RpcMgmtIsServerListening(void) {
    RPC_INIT();
    return rpc_g_server_is_listening ? RPC_S_OK : RPC_S_NOT_LISTENING;
}

RPC_STATUS RpcMgmtInqStats(RPC_BINDING_HANDLE binding, RPC_STATS_VECTOR **stats) {
    RPC_INIT();
    if (binding)
        return RPC_S_INVALID_BINDING;
    auto *v =
        static_cast<RPC_STATS_VECTOR *>(lmmalloc(sizeof(RPC_STATS_VECTOR) + 4 * sizeof(uint32_t)));
    if (!v)
        return RPC_S_OUT_OF_MEMORY;
    v->count = 4;
    v->stats[0] = rpc_g_server_calls_in;
    v->stats[1] = rpc_g_server_calls_out;
    v->stats[2] = rpc_g_server_pkts_in;
    v->stats[3] = rpc_g_server_pkts_out;
    *stats = v;
    return RPC_S_OK;
}

RPC_STATUS RpcMgmtStatsVectorFree(RPC_STATS_VECTOR **stats) {
    if (stats) {
        lmfree(*stats);
        *stats = nullptr;
    }
    return RPC_S_OK;
}

RPC_STATUS RpcMgmtInqComTimeout(RPC_BINDING_HANDLE binding, uint32_t *timeout) {
    RPC_INIT();
    if (!rpc__binding_valid(binding))
        return RPC_S_INVALID_BINDING;
    *timeout = binding->com_timeout;
    return RPC_S_OK;
}

RPC_STATUS RpcMgmtSetComTimeout(RPC_BINDING_HANDLE binding, uint32_t timeout) {
    RPC_INIT();
    if (!rpc__binding_valid(binding))
        return RPC_S_INVALID_BINDING;
    if (timeout > 10)
        return RPC_S_INVALID_TIMEOUT;
    binding->com_timeout = timeout;
    return RPC_S_OK;
}

RPC_STATUS RpcMgmtSetServerStackSize(uint32_t size) {
    task_set_stack_size((int)size);
    return RPC_S_OK;
}

RPC_STATUS RpcBindingInqAuthClient(RPC_BINDING_HANDLE binding, void **privileges,
                                   char **server_principal, uint32_t *level, uint32_t *service,
                                   uint32_t *authz_service) {
    RPC_INIT();
    if (!binding) {
        binding = I_RpcGetCurrentCallHandle();
        if (!binding)
            return RPC_S_NO_CALL_ACTIVE; // outside a call there is nobody to ask about
    } else if (!rpc__binding_valid(binding)) {
        return RPC_S_INVALID_BINDING;
    }
    if (binding->kind != RPC_BINDING_SERVER)
        return RPC_S_WRONG_KIND_OF_BINDING;
    if (!binding->proto->inq_auth_client)
        return RPC_S_BINDING_HAS_NO_AUTH;
    return binding->proto->inq_auth_client(binding, privileges, server_principal, level, service,
                                           authz_service);
}

} // extern "C"
