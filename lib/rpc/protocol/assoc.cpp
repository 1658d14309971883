// Association groups and associations of connection-oriented RPC, and the protocol routines
// that bindings call to create, share and release them.
#include <stdio.h>
#include <stdlib.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "ncacn.h"
#include "rpcpriv.h"
#include "tasks/task.h"

namespace rpc {

namespace {

void sec_free_default(void *context) {
    lmfree(context);
}

// An internal error of the run time: one line in the debug log and on standard error, then the
// process ends.
[[noreturn]] void fatal(const char *line) {
    int nolock = 1;
    if (RawDebug_filter(__FILE_NAME__, __LINE__, 1, &nolock)) {
        fputs(line, _lg);
        RawDebug_flush(nolock);
    }
    fputs(line, stderr);
    abort();
}

} // namespace

} // namespace rpc

using namespace rpc;

extern "C" {

void (*rpc_g_sec_context_free)(void *context) = sec_free_default;
uint32_t rpc_g_assoc_group_id = 1;

RpcAssocGroup *rpc__ncacn_new_group(void) {
    auto *g = static_cast<RpcAssocGroup *>(lmcalloc(1, sizeof(RpcAssocGroup)));
    if (!g)
        return nullptr;
    g->signature = RPC_GROUP_SIGNATURE;
    g->refcount = 1;
    g->next_call_id = 1;
    list_init(&g->assocs);
    list_init(&g->pcontexts);
    return g;
}

RpcAssocGroup *rpc__ncacn_link_group(RpcAssocGroup *group) {
    group->refcount++;
    return group;
}

void rpc__ncacn_unlink_group(RpcAssocGroup *group) {
    if (!group || --group->refcount > 0)
        return;
    group->signature = RPC_FREED_SIGNATURE;
    if (group->assoc_rundown)
        group->assoc_rundown(group->assoc_context);
    while (!list_empty(&group->assocs)) {
        auto *a = static_cast<RpcAssociation *>(group->assocs.next);
        list_remove(a);
        a->group = nullptr;
        rpc__ncacn_unlink_assoc(a);
    }
    while (!list_empty(&group->pcontexts)) {
        void *p = group->pcontexts.next;
        list_remove(p);
        lmfree(p);
    }
    list_remove(group); // from a listening binding's groups
    lmfree(group);
}

uint32_t rpc__ncacn_new_group_id(void) {
    return rpc_g_assoc_group_id++;
}

RpcAssociation *rpc__ncacn_new_assoc(void) {
    auto *a = static_cast<RpcAssociation *>(lmcalloc(1, sizeof(RpcAssociation)));
    if (!a)
        return nullptr;
    a->signature = RPC_ASSOC_SIGNATURE;
    a->max_xmit = a->max_recv = 1432;
    a->fd = -1;
    list_init(&a->frags);
    return a;
}

void rpc__ncacn_unlink_assoc(RpcAssociation *association) {
    if (!association || association->busy)
        return;
    list_remove(association);
    if (association->fd != -1 && association->xport && association->xport->close)
        association->xport->close(association->fd);
    association->fd = -1;
    if (association->sec_context && rpc_g_sec_context_free)
        rpc_g_sec_context_free(association->sec_context);
    while (!list_empty(&association->frags)) {
        auto *b = static_cast<RpcMsgBuffer *>(association->frags.next);
        list_remove(b);
        rpc__msg_free(b);
    }
    if (association->cur_frag)
        rpc__msg_free(association->cur_frag);
    association->signature = RPC_FREED_SIGNATURE;
    lmfree(association->peer);
    void *closer = association->closer;
    lmfree(association);
    if (closer)
        task_enable(static_cast<Task *>(closer));
}

void *rpc__ncacn_alloc(RpcBindingRecord *binding) {
    switch (binding->kind) {
    case RPC_BINDING_CLIENT:
        return rpc__ncacn_new_group();
    case RPC_BINDING_SERVER: {
        RpcAssociation *a = rpc__ncacn_new_assoc();
        if (a)
            a->call_binding = binding;
        return a;
    }
    case RPC_BINDING_LISTEN:
        return RPC_LISTEN_MARKER;
    default:
        fatal("not a valid binding type\n");
    }
}

void *rpc__ncacn_link(RpcBindingRecord *binding) {
    if (binding->kind != RPC_BINDING_CLIENT)
        fatal("cannot link this binding CB\n");
    return rpc__ncacn_link_group(static_cast<RpcAssocGroup *>(binding->proto_object));
}

void rpc__ncacn_free(RpcBindingRecord *binding) {
    switch (binding->kind) {
    case RPC_BINDING_CLIENT:
        rpc__ncacn_unlink_group(static_cast<RpcAssocGroup *>(binding->proto_object));
        break;
    case RPC_BINDING_SERVER:
        rpc__ncacn_unlink_assoc(static_cast<RpcAssociation *>(binding->proto_object));
        break;
    case RPC_BINDING_LISTEN:
        break;
    default:
        fatal("not a valid binding type\n");
    }
    binding->proto_object = nullptr;
}

int rpc__ncacn_is_dirty(RpcBindingRecord *binding) {
    if (binding->kind != RPC_BINDING_CLIENT || !binding->proto_object)
        return 0;
    return !list_empty(&static_cast<RpcAssocGroup *>(binding->proto_object)->assocs);
}

void rpc__check_group(void) {}

RpcProtocolOps rpc__ncacn_info = {
    0x0B,
    0,
    0,
    rpc__ncacn_alloc,
    rpc__ncacn_link,
    rpc__ncacn_free,
    rpc__ncacn_getbuffer,
    rpc__ncacn_freebuffer,
    rpc__ncacn_sendreceive,
    rpc__ncacn_listen,
    rpc__ncacn_shutdown,
    rpc__ncacn_datawork,
    rpc__ncacn_is_dirty,
    nullptr, // inq_auth_client
};

} // extern "C"
