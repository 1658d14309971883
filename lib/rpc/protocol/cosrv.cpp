// Connection-oriented server: endpoints and their connect task, the data routine that call
// workers run for an association, the bind, alter-context, request and unknown-PDU handlers,
// the end of an association, and the entry points through which ozk.srv feeds its own pipes in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "core/alloc.h"
#include "ncacn.h"
#include "rpcpriv.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

extern "C" {
RPC_STATUS rpc_g_server_status_code;
TaskQueue *CONNECTQ;
RpcAuthProcessFn rpc_g_auth_process;
}

namespace rpc {

namespace {

bool Initialized;

bool pollable(RpcTransportOps *x, intptr_t fd) {
    return x && !x->nopoll && fd >= 0 && fd <= FPOLL_MAX_FD;
}

// The association's readiness feeds "CALLQ".
void watch_assoc(RpcAssociation *a) {
    if (pollable(a->xport, a->fd))
        fpoll_add((int)a->fd, queue_put, rpc_g_server_callq, reinterpret_cast<intptr_t>(a), POLLIN);
}

void unwatch(RpcTransportOps *x, intptr_t fd) {
    if (pollable(x, fd))
        fpoll_delete((int)fd);
}

void watch_listen(RpcBindingRecord *b) {
    if (pollable(b->xport, b->listen_fd))
        fpoll_add((int)b->listen_fd, queue_put, CONNECTQ, reinterpret_cast<intptr_t>(b), POLLIN);
}

void stop_endpoint(RpcBindingRecord *b) {
    unwatch(b->xport, b->listen_fd);
    if (b->listen_fd != -1 && b->xport->unbind)
        b->xport->unbind(b->listen_fd);
    b->listen_fd = -1;
}

// Who is connected, for the rule that only the same peer may join a group: the address of a
// TCP peer, else the pipe's user (or nothing).
char *peer_of(RpcBindingRecord *listen, RpcBindingRecord *call, RpcTransportOps *x, intptr_t fd) {
    char text[64];
    // Without a network peer the call binding names the endpoint (the pipe).
    if (!pollable(x, fd) && listen->xaddr && call->xaddr) {
        if (x->addr_size) {
            memcpy(call->xaddr, listen->xaddr, x->addr_size);
        } else if (x->dupaddr) {
            if (void *copy = x->dupaddr(listen->xaddr)) {
                if (x->freeaddr)
                    x->freeaddr(call->xaddr);
                call->xaddr = copy;
            }
        }
    }
    if (pollable(x, fd)) {
        struct sockaddr_in sin = {};
        socklen_t len = sizeof sin;
        if (getpeername((int)fd, reinterpret_cast<struct sockaddr *>(&sin), &len) == 0 &&
            sin.sin_family == AF_INET) {
            char ip[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &sin.sin_addr, ip, sizeof ip);
            char port[8];
            snprintf(port, sizeof port, "%u", ntohs(sin.sin_port));
            if (call->xaddr && x->setaddr)
                x->setaddr(call->xaddr, ip, port);
            snprintf(text, sizeof text, "ip:%s", ip);
            return lmstrdup(text);
        }
    }
    char *user = nullptr;
    if (x->sec_hook && x->sec_hook(fd, &user) == RPC_S_OK && user) {
        size_t n = strlen(user) + 6;
        char *p = static_cast<char *>(lmmalloc(n));
        if (p)
            snprintf(p, n, "user:%s", user);
        lmfree(user);
        return p;
    }
    return lmstrdup("");
}

void connect_task() {
    name_rpc_task(RPC_TASK_KIND_CONNECT);
    for (;;) {
        intptr_t v1 = 0, v2 = 0;
        queue_get(CONNECTQ, &v1, &v2);
        auto *b = reinterpret_cast<RpcBindingRecord *>(v1);
        intptr_t events = v2;
        unwatch(b->xport, b->listen_fd);
        if (b->listen_fd == -1)
            continue;
        if (events & (POLLERR | POLLHUP | POLLNVAL)) {
            stop_endpoint(b);
            continue;
        }
        intptr_t fd = -1;
        RPC_STATUS st = b->xport->receive_connection(&b->listen_fd, b->xaddr, &fd);
        if (st != RPC_S_OK) {
            // An in-process transport refuses one connection (no slot free); its endpoint
            // stays for the next, as no kernel descriptor failed.
            if (!b->xport->nopoll)
                stop_endpoint(b);
            rpc__set_async_error(st);
            continue;
        }
        RpcAssocGroup *g = rpc__ncacn_new_group();
        if (!g) {
            b->xport->close(fd);
            stop_endpoint(b);
            rpc__set_async_error(RPC_S_OUT_OF_MEMORY);
            continue;
        }
        RpcBindingAllocInfo info = {RPC_BINDING_SERVER, b->protseq, nullptr, nullptr, nullptr};
        RpcBindingRecord *call = nullptr;
        st = rpc__binding_alloc(&info, &call, b->xport);
        if (st != RPC_S_OK) {
            b->xport->close(fd);
            rpc__ncacn_unlink_group(g);
            rpc__set_async_error(st);
            continue;
        }
        auto *a = static_cast<RpcAssociation *>(call->proto_object);
        a->fd = fd;
        a->call_binding = call;
        a->xport = b->xport;
        uint16_t frag = (uint16_t)(b->xport->max_frag & 0xFFFF);
        a->max_xmit = a->max_recv = frag ? frag : RPC_CO_DEFAULT_FRAG;
        a->listen_binding = b;
        a->group = g;
        a->peer = peer_of(b, call, b->xport, fd);
        list_append(&g->assocs, a);
        list_append(&b->groups, g);
        b->active_connections++;
        if (b->active_connections < b->max_calls) {
            st = b->xport->listen ? b->xport->listen(b->listen_fd, b->max_calls) : RPC_S_OK;
            if (st != RPC_S_OK) {
                rpc__set_async_error(st);
                watch_assoc(a);
                continue;
            }
            watch_listen(b);
        }
        rpc__set_async_error(0);
        watch_assoc(a);
    }
}

RPC_STATUS ncacn_init() {
    if (Initialized)
        return RPC_S_OK;
    if (!CONNECTQ && !(CONNECTQ = queue_alloc("NCACN_CONNECT")))
        return RPC_S_INTERNAL_ERROR;
    if (!task_create(connect_task, nullptr, 0, 0))
        return RPC_S_CALL_FAILED;
    Initialized = true;
    return RPC_S_OK;
}

void free_frags(RpcAssociation *a) {
    while (!list_empty(&a->frags)) {
        auto *f = static_cast<RpcMsgBuffer *>(a->frags.next);
        list_remove(f);
        rpc__msg_free(f);
    }
    a->accum_length = 0;
}

// Frees an association that its group has let go of, once no worker holds it.
bool reap(RpcAssociation *a) {
    if (a->group || a->busy || a->inwork)
        return false;
    rpc__binding_free(a->call_binding);
    return true;
}

// Minimum length of each PDU type's fixed part.
uint16_t fixed_len(uint8_t type) {
    switch (type) {
    case RPC_PDU_REQUEST:
    case RPC_PDU_RESPONSE:
        return RPC_CO_REQ_HDR;
    case RPC_PDU_BIND:
    case RPC_PDU_ALTER:
        return 28;
    case RPC_PDU_AUTH3:
        return 20;
    default:
        return RPC_CO_HDR;
    }
}

bool send_reply(RpcAssociation *a, RpcMsgBuffer *r) {
    unsigned char *p = r->data;
    wr16(p + 8, (uint16_t)r->length);
    RPC_STATUS st = a->xport->send(a->fd, p, r->length);
    if (st == RPC_S_OK)
        rpc_g_server_pkts_out++;
    return st == RPC_S_OK;
}

// Answers a protocol violation before or after the first bind.
void reject(RpcAssociation *a, const RpcCoHeader *h, RpcMsgBuffer **r, uint16_t nak) {
    if (a->group && a->group->group_id)
        rpc__ncacn_marshall_fault(r, h, 0, NCA_S_PROTO_ERROR);
    else
        rpc__ncacn_marshall_bind_nak(r, nak);
}

RpcPresContext *find_pcontext(RpcAssocGroup *g, uint16_t id) {
    for (auto *p = static_cast<RpcPresContext *>(g->pcontexts.next);
         p != reinterpret_cast<RpcPresContext *>(&g->pcontexts); p = p->next)
        if (p->context_id == id)
            return p;
    return nullptr;
}

bool same_peer(RpcAssocGroup *g, const char *peer) {
    for (auto *x = static_cast<RpcAssociation *>(g->assocs.next);
         x != reinterpret_cast<RpcAssociation *>(&g->assocs); x = x->next)
        return x->peer && peer && strcmp(x->peer, peer) == 0;
    return false;
}

RpcAssocGroup *find_group(RpcBindingRecord *b, uint32_t id) {
    if (!b)
        return nullptr;
    for (auto *g = static_cast<RpcAssocGroup *>(b->groups.next);
         g != reinterpret_cast<RpcAssocGroup *>(&b->groups); g = g->next)
        if (g->group_id == id)
            return g;
    return nullptr;
}

} // namespace

} // namespace rpc

using namespace rpc;

extern "C" {

RPC_STATUS rpc__set_async_error(RPC_STATUS status) {
    if (rpc_g_server_status_code == 0 || status == 0)
        rpc_g_server_status_code = status;
    return status;
}

int local_callback_task_enable(void *task, intptr_t, intptr_t) {
    task_enable(static_cast<Task *>(task));
    return 0;
}

RPC_STATUS rpc__ncacn_listen(RpcBindingRecord *b, uint32_t max_calls) {
    RPC_STATUS st = ncacn_init();
    if (st != RPC_S_OK)
        return st;
    watch_listen(b);
    return b->xport->listen ? b->xport->listen(b->listen_fd, max_calls) : RPC_S_OK;
}

RPC_STATUS rpc__ncacn_shutdown(RpcBindingRecord *b) {
    stop_endpoint(b);
    while (!list_empty(&b->groups)) {
        auto *g = static_cast<RpcAssocGroup *>(b->groups.next);
        if (list_empty(&g->assocs)) {
            list_remove(g);
            rpc__ncacn_unlink_group(g);
            continue;
        }
        AbortAssociation(static_cast<RpcAssociation *>(g->assocs.next));
    }
    return RPC_S_OK;
}

void AbortAssociation(RpcAssociation *a) {
    if (!a->group && !a->listen_binding)
        return;
    unwatch(a->xport, a->fd);
    if (rpc_g_server_callq)
        queue_flush(rpc_g_server_callq, reinterpret_cast<intptr_t>(a));
    RpcBindingRecord *b = a->listen_binding;
    a->listen_binding = nullptr;
    if (b) {
        bool was_full = b->active_connections >= b->max_calls;
        if (b->active_connections)
            b->active_connections--;
        if (was_full && b->listen_fd != -1 &&
            (!b->xport->listen || b->xport->listen(b->listen_fd, b->max_calls) == RPC_S_OK))
            watch_listen(b);
    }
    if (a->cur_frag) {
        rpc__msg_free(a->cur_frag);
        a->cur_frag = nullptr;
    }
    a->cur_received = 0;
    if (a->sec_context && rpc_g_sec_context_free)
        rpc_g_sec_context_free(a->sec_context);
    a->sec_context = nullptr;
    RpcAssocGroup *g = a->group;
    list_remove(a);
    a->next = a->prev = nullptr;
    a->group = nullptr;
    if (a->waiter) {
        task_enable(static_cast<Task *>(a->waiter));
        a->waiter = nullptr;
    }
    reap(a); // else the worker holding it frees it (and wakes a closer) when done
    if (g && list_empty(&g->assocs)) {
        list_remove(g);
        rpc__ncacn_unlink_group(g);
    }
}

// ---- Bind and alter context -----------------------------------------------------------------

// Answers a bind (alter 0) or alter_context in *out. -1 when a presentation context could not
// be allocated (the caller answers that).
int rpc__ncacn_process_bind(RpcAssociation *a, const RpcCoHeader *h, RpcMsgBuffer *in,
                            RpcMsgBuffer **out, int alter) {
    const unsigned char *p = in->data;
    bool le = drep_le(h->drep);
    uint16_t last_ctx = 0;
    auto rejection = [&]() {
        if (alter)
            rpc__ncacn_marshall_fault(out, h, last_ctx, NCA_S_PROTO_ERROR);
        else
            rpc__ncacn_marshall_bind_nak(out, RPC_NAK_NOT_SPECIFIED);
        return 0;
    };
    if (h->frag_len < 28 || h->frag_len > RPC_CO_DEFAULT_FRAG)
        return rejection();
    if (!list_empty(&a->frags)) {
        RpcCoHeader ch = *h;
        ch.call_id = a->call_id;
        rpc__ncacn_marshall_fault(out, &ch, a->pcontext_id, NCA_S_PROTO_ERROR);
        return 0;
    }
    uint32_t end = h->frag_len - (h->auth_len ? h->auth_len + 8u : 0u);
    uint16_t cl_xmit = rd16(p + 16, le), cl_recv = rd16(p + 18, le);
    uint32_t gid = rd32(p + 20, le);
    unsigned nctx = p[24];
    if (nctx == 0)
        return rejection();
    RpcAssocGroup *g = a->group;
    if (!alter) {
        if (g->group_id) {
            if (gid != 0 && gid != g->group_id)
                return rejection();
        } else if (gid != 0) {
            RpcAssocGroup *found = find_group(a->listen_binding, gid);
            if (!found || found == g || !same_peer(found, a->peer))
                return rejection();
            list_remove(a);
            list_remove(g);
            rpc__ncacn_unlink_group(g);
            list_append(&found->assocs, a);
            a->group = g = found;
        }
        // 0, or a size below the fragment every peer takes (smaller would not even hold a
        // header), counts as that fragment size.
        if (cl_xmit < RPC_CO_DEFAULT_FRAG)
            cl_xmit = RPC_CO_DEFAULT_FRAG;
        if (cl_recv < RPC_CO_DEFAULT_FRAG)
            cl_recv = RPC_CO_DEFAULT_FRAG;
        if (cl_xmit < a->max_recv)
            a->max_recv = cl_xmit;
        if (cl_recv < a->max_xmit)
            a->max_xmit = cl_recv;
    } else if (!g->group_id) {
        rpc__ncacn_marshall_bind_nak(out, RPC_NAK_VERSION);
        return 0;
    }
    uint32_t need = 32 + 24 * nctx;
    RpcMsgBuffer *r = *out ? *out : rpc__msg_alloc(need + 512);
    if (!r || !(r = rpc__msg_realloc(r, need + 512)))
        return -1;
    *out = r;
    unsigned char *o = r->data;
    memset(o, 0, need);
    bool accepted = false;
    uint32_t pos = 28;
    for (unsigned i = 0; i < nctx; i++) {
        if (pos + 24 > end)
            return rejection();
        uint16_t ctx_id = rd16(p + pos, le);
        last_ctx = ctx_id;
        unsigned nts = p[pos + 2];
        RpcSyntaxId abstract;
        rd_syntax(p + pos + 4, le, &abstract);
        pos += 24;
        if (nts == 0)
            return rejection();
        unsigned char *res = o + 32 + 24 * i;
        RpcInterfaceEntry *entry = nullptr;
        bool known = false;
        RpcSyntaxId ts = {};
        for (unsigned t = 0; t < nts; t++) {
            if (pos + 20 > end)
                return rejection();
            rd_syntax(p + pos, le, &ts);
            pos += 20;
            if (entry)
                continue;
            int abstract_known = 0;
            entry = rpc__interface_lookup(&abstract, &ts, &abstract_known);
            known = known || abstract_known;
            if (entry) {
                RpcPresContext *pc = find_pcontext(g, ctx_id);
                if (!pc) {
                    pc = static_cast<RpcPresContext *>(lmcalloc(1, sizeof(RpcPresContext)));
                    if (!pc)
                        return -1;
                    pc->context_id = ctx_id;
                    list_append(&g->pcontexts, pc);
                }
                pc->record = entry->record;
                pc->entry = entry;
                wr16(res, 0);
                wr16(res + 2, 0);
                wr_syntax(res + 4, &ts);
                accepted = true;
            }
        }
        if (!entry) {
            wr16(res, 2);
            wr16(res + 2, known ? 2 : 1);
            wr_syntax(res + 4, &ts);
        }
    }
    // A whole PDU answering the bind's own call: clients that match replies to calls (Samba's)
    // refuse a bind_ack with another call id or without the first and last fragment flags.
    rpc__ncacn_encode_header(o, alter ? RPC_PDU_ALTER_RESP : RPC_PDU_BIND_ACK,
                             RPC_PFC_FIRST | RPC_PFC_LAST, (uint16_t)need, 0, h->call_id);
    // An alter_context_resp carries the association's sizes too: clients take them as given,
    // and zero sizes would leave them no room to send.
    wr16(o + 16, a->max_xmit);
    wr16(o + 18, a->max_recv);
    if (!alter) {
        if (!g->group_id)
            g->group_id = rpc__ncacn_new_group_id();
        wr32(o + 20, g->group_id);
    }
    o[28] = (unsigned char)nctx;
    r->length = need;
    return accepted ? 0 : 1; // 1: nothing accepted, no authentication follows
}

// ---- Requests -------------------------------------------------------------------------------

namespace {

// Sends the reply stub data of a call as response fragments, each header written in the 24
// bytes in front of its data.
void send_response(RpcAssociation *a, const RpcCoHeader *h, RpcMessage *m) {
    unsigned char *data = static_cast<unsigned char *>(m->buffer);
    uint32_t total = m->buffer_length;
    uint32_t left = total;
    uint32_t chunk = a->max_xmit - RPC_CO_REQ_HDR;
    uint8_t flags = RPC_PFC_FIRST;
    for (;;) {
        bool last = left < chunk;
        uint32_t n = last ? left : chunk;
        unsigned char *f = data - RPC_CO_REQ_HDR;
        unsigned char saved[RPC_CO_REQ_HDR];
        bool restore = flags != RPC_PFC_FIRST;
        if (restore)
            memcpy(saved, f, sizeof saved);
        rpc__ncacn_encode_header(f, RPC_PDU_RESPONSE, (uint8_t)(flags | (last ? RPC_PFC_LAST : 0)),
                                 (uint16_t)(n + RPC_CO_REQ_HDR), 0, h->call_id);
        wr32(f + 16, total);
        wr16(f + 20, a->pcontext_id);
        f[22] = f[23] = 0;
        RPC_STATUS st = a->xport->send(a->fd, f, n + RPC_CO_REQ_HDR);
        if (restore)
            memcpy(f, saved, sizeof saved);
        if (st != RPC_S_OK) {
            AbortAssociation(a);
            return;
        }
        rpc_g_server_pkts_out++;
        if (last)
            return;
        flags = 0;
        data += n;
        left -= n;
    }
}

// Runs a complete request. The buffer holds the stub data at stub; it is consumed.
void dispatch(RpcAssociation *a, const RpcCoHeader *h, RpcMsgBuffer *req, unsigned char *stub,
              uint32_t length, RpcMsgBuffer **reply) {
    RpcAssocGroup *g = a->group;
    if (!g->group_id) {
        rpc__msg_free(req);
        rpc__ncacn_marshall_bind_nak(reply, RPC_NAK_VERSION);
        return;
    }
    RpcPresContext *pc = find_pcontext(g, a->pcontext_id);
    if (!pc) {
        rpc__msg_free(req);
        rpc__ncacn_marshall_fault(reply, h, a->pcontext_id, NCA_S_UNK_IF);
        return;
    }
    RpcMessage m = {};
    m.binding = a->call_binding;
    memcpy(&m.data_rep, h->drep, 4);
    m.buffer = stub;
    m.buffer_length = length;
    m.proc_num = a->opnum;
    m.transfer_syntax = &pc->record->transfer_syntax;
    m.interface_info = pc->record;
    m.reserved = req;
    UUID type = uuid_g_nil_uuid;
    RPC_STATUS st = RpcObjectInqType(&a->object, &type);
    if (st == RPC_S_OK || st == RPC_S_OBJECT_NOT_FOUND)
        st = rpc__interface_lookup_epv(pc->entry, &type, &m.manager_epv);
    if (st != RPC_S_OK) {
        rpc__msg_free(req);
        rpc__ncacn_marshall_fault(reply, h, a->pcontext_id, rpc__ncacn_map_to_nca_status_code(st));
        return;
    }
    rpc_g_server_calls_in++;
    auto *ctx = static_cast<RpcTaskContext *>(task_QueryRpcM());
    RpcTaskContext saved = {};
    if (ctx) {
        saved = *ctx;
        ctx->assoc_context = g->assoc_context;
        ctx->assoc_rundown = g->assoc_rundown;
        ctx->call_binding = a->call_binding;
    }
    a->busy = 1;
    st = rpc__call_put(&m);
    a->busy = 0;
    if (ctx) {
        if (a->group) {
            a->group->assoc_context = ctx->assoc_context;
            a->group->assoc_rundown = ctx->assoc_rundown;
        }
        ctx->assoc_context = saved.assoc_context;
        ctx->assoc_rundown = saved.assoc_rundown;
        ctx->call_binding = saved.call_binding;
    }
    RpcMsgBuffer *out = m.reserved;
    if (out != req)
        rpc__msg_free(req);
    if (!a->group) { // ended while the call ran: nothing goes out
        rpc__msg_free(out);
        return;
    }
    if (st != RPC_S_OK) {
        rpc__msg_free(out);
        rpc__ncacn_marshall_fault(reply, h, a->pcontext_id, rpc__ncacn_map_to_nca_status_code(st));
        return;
    }
    if (out == req) { // the manager built no reply: an empty one
        m.reserved = out = rpc__msg_alloc(64);
        if (!out) {
            rpc__ncacn_marshall_fault(reply, h, a->pcontext_id, RPC_S_OUT_OF_MEMORY);
            return;
        }
        m.buffer = out->data + RPC_CO_STUB_OFFSET;
        m.buffer_length = 0;
    }
    send_response(a, h, &m);
    rpc__msg_free(out);
}

} // namespace

bool rpc__ncacn_process_request(RpcAssociation *a, const RpcCoHeader *h, RpcMsgBuffer *in,
                                RpcMsgBuffer **reply) {
    bool le = drep_le(h->drep);
    unsigned char *p = in->data;
    uint32_t end = h->frag_len;
    if (h->auth_len) {
        if ((uint32_t)h->auth_len + 8 + RPC_CO_REQ_HDR > h->frag_len || h->auth_len > 16) {
            rpc__msg_free(in);
            rpc__ncacn_marshall_fault(reply, h, 0, NCA_S_PROTO_ERROR);
            return false;
        }
        end -= h->auth_len + 8u;
    }
    if (list_empty(&a->frags)) {
        if (h->frag_len < RPC_CO_REQ_HDR || !(h->flags & RPC_PFC_FIRST)) {
            rpc__msg_free(in);
            rpc__ncacn_marshall_fault(reply, h, 0, NCA_S_PROTO_ERROR);
            return false;
        }
        if (a->busy) {
            rpc__msg_free(in);
            rpc__ncacn_marshall_fault(reply, h, 0, NCA_S_SERVER_TOO_BUSY);
            return false;
        }
        a->call_id = h->call_id;
        a->alloc_hint = rd32(p + 16, le);
        a->pcontext_id = rd16(p + 20, le);
        a->opnum = rd16(p + 22, le);
        a->auth_len = h->auth_len ? h->auth_len + 8u : 0u;
        if (a->auth_len)
            memcpy(a->auth, p + end, a->auth_len);
        uint32_t off = RPC_CO_REQ_HDR;
        a->object = uuid_g_nil_uuid;
        if (h->flags & RPC_PFC_OBJECT) {
            if (off + 16 > end) {
                rpc__msg_free(in);
                rpc__ncacn_marshall_fault(reply, h, a->pcontext_id, NCA_S_PROTO_ERROR);
                return false;
            }
            RpcSyntaxId id;
            unsigned char tmp[20] = {};
            memcpy(tmp, p + off, 16);
            rd_syntax(tmp, le, &id);
            a->object = id.uuid;
            off += 16;
        }
        if (h->flags & RPC_PFC_LAST) {
            dispatch(a, h, in, p + off, end - off, reply);
            return false;
        }
        // Start of a multi-fragment call: the stub data moves to the front of the buffer,
        // which then grows with the data received.
        uint32_t n = end - off;
        RpcMsgBuffer *grown = rpc__msg_realloc(in, RPC_CO_STUB_OFFSET + n);
        if (!grown) {
            rpc__msg_free(in);
            rpc__ncacn_marshall_fault(reply, h, a->pcontext_id, RPC_S_OUT_OF_MEMORY);
            return false;
        }
        in = grown;
        p = in->data;
        memmove(p + RPC_CO_STUB_OFFSET, p + off, n);
        in->length = RPC_CO_STUB_OFFSET + n;
        a->accum_length = n;
        list_append(&a->frags, in);
        return false;
    }
    // A further fragment of the call being received.
    if ((h->flags & RPC_PFC_FIRST) || h->call_id != a->call_id || h->frag_len < RPC_CO_REQ_HDR) {
        RpcCoHeader ch = *h;
        ch.call_id = a->call_id;
        rpc__msg_free(in);
        free_frags(a);
        rpc__ncacn_marshall_fault(reply, &ch, a->pcontext_id, NCA_S_PROTO_ERROR);
        return false;
    }
    uint32_t n = end - RPC_CO_REQ_HDR;
    auto *acc = static_cast<RpcMsgBuffer *>(a->frags.next);
    if ((uint64_t)a->accum_length + n > RPC_CO_MAX_CALL_DATA) {
        rpc__msg_free(in);
        free_frags(a);
        rpc__ncacn_marshall_fault(reply, h, a->pcontext_id, RPC_S_OUT_OF_MEMORY);
        return true; // the association ends once the fault is out
    }
    uint32_t want = RPC_CO_STUB_OFFSET + a->accum_length + n;
    uint32_t room = acc->capacity - (uint32_t)(acc->data - rpc__msg_area(acc));
    if (want > room) {
        uint32_t grow = room * 2 > want ? room * 2 : want;
        list_remove(acc);
        RpcMsgBuffer *bigger = rpc__msg_realloc(acc, grow);
        if (!bigger) {
            rpc__msg_free(acc);
            rpc__msg_free(in);
            free_frags(a);
            rpc__ncacn_marshall_fault(reply, h, a->pcontext_id, RPC_S_OUT_OF_MEMORY);
            return false;
        }
        acc = bigger;
        list_append(&a->frags, acc);
    }
    memcpy(acc->data + RPC_CO_STUB_OFFSET + a->accum_length, p + RPC_CO_REQ_HDR, n);
    a->accum_length += n;
    acc->length = RPC_CO_STUB_OFFSET + a->accum_length;
    rpc__msg_free(in);
    if (h->flags & RPC_PFC_LAST) {
        list_remove(acc);
        uint32_t len = a->accum_length;
        a->accum_length = 0;
        dispatch(a, h, acc, acc->data + RPC_CO_STUB_OFFSET, len, reply);
    }
    return false;
}

void rpc__ncacn_process_unknown(RpcAssociation *a, const RpcCoHeader *h, RpcMsgBuffer **reply) {
    if (a->group && a->group->group_id) {
        RpcCoHeader ch = *h;
        if (!list_empty(&a->frags))
            ch.call_id = a->call_id;
        rpc__ncacn_marshall_fault(reply, &ch, 0, NCA_S_PROTO_ERROR);
    } else {
        rpc__ncacn_marshall_bind_nak(reply, RPC_NAK_VERSION);
    }
}

// ---- The data routine -----------------------------------------------------------------------

// Handles one complete PDU (the buffer is consumed). false when the association has ended.
bool rpc__ncacn_handle_pdu(RpcAssociation *a, const RpcCoHeader *h, RpcMsgBuffer *in) {
    RpcMsgBuffer *reply = nullptr;
    bool end_after = false;
    if (h->version != 5 || h->minor != 0) {
        rpc__msg_free(in);
        reject(a, h, &reply, RPC_NAK_VERSION);
    } else if (h->frag_len < fixed_len(h->type) ||
               (h->auth_len && (uint32_t)h->auth_len + 8 + fixed_len(h->type) > h->frag_len)) {
        rpc__msg_free(in);
        reject(a, h, &reply, RPC_NAK_NOT_SPECIFIED);
        end_after = true;
    } else if (!rpc_g_server_is_listening) {
        rpc__msg_free(in);
        rpc__ncacn_marshall_fault(&reply, h, 0, NCA_S_SERVER_TOO_BUSY);
    } else {
        switch (h->type) {
        case RPC_PDU_BIND:
        case RPC_PDU_ALTER: {
            bool alter = h->type == RPC_PDU_ALTER;
            int rc = rpc__ncacn_process_bind(a, h, in, &reply, alter);
            if (rc < 0) {
                if (alter)
                    rpc__ncacn_marshall_fault(&reply, h, 0, RPC_S_OUT_OF_MEMORY);
                else
                    rpc__ncacn_marshall_bind_nak(&reply, RPC_NAK_LOCAL_LIMIT);
            } else if (rc == 0 && !alter && h->auth_len && reply &&
                       reply->data[2] == RPC_PDU_BIND_ACK) {
                if (!rpc_g_auth_process) {
                    rpc__ncacn_marshall_bind_nak(&reply, RPC_NAK_AUTH_TYPE);
                } else {
                    // The exchange sends the bind_ack itself and waits for the auth3.
                    int st = rpc_g_auth_process(a, h, in, &reply);
                    rpc__msg_free(in);
                    if (st > 0)
                        return a->group != nullptr; // nothing more to send
                    if (st < 0) {
                        rpc__msg_free(reply);
                        AbortAssociation(a);
                        return false;
                    }
                    in = nullptr;
                }
            }
            rpc__msg_free(in);
            break;
        }
        case RPC_PDU_REQUEST:
            end_after = rpc__ncacn_process_request(a, h, in, &reply);
            if (!a->group) {
                rpc__msg_free(reply);
                return false;
            }
            break;
        default:
            rpc__msg_free(in);
            rpc__ncacn_process_unknown(a, h, &reply);
            break;
        }
    }
    if (!reply)
        return true;
    bool ok = send_reply(a, reply);
    rpc__msg_free(reply);
    if (!ok || end_after) {
        free_frags(a);
        AbortAssociation(a);
        return false;
    }
    return true;
}

// Receives what is there of the next fragment into the association's receive buffer; 1 when a
// fragment is complete (its header in *h, the buffer handed over in *out), 0 when more must
// arrive, -1 when the association has ended.
int rpc__ncacn_receive_pdu(RpcAssociation *a, RpcCoHeader *h, RpcMsgBuffer **out, bool wait) {
    if (!a->cur_frag) {
        a->cur_frag = rpc__msg_alloc(a->max_recv);
        if (!a->cur_frag) {
            AbortAssociation(a);
            return -1;
        }
        a->cur_received = 0;
    }
    RpcMsgBuffer *b = a->cur_frag;
    for (bool first = true;; first = false) {
        uint32_t have = b->length;
        uint32_t want;
        if (have < RPC_CO_HDR) {
            want = RPC_CO_HDR - have;
        } else {
            rpc__ncacn_decode_header(b->data, h);
            if (h->frag_len > a->max_recv || h->frag_len < RPC_CO_HDR) {
                // Answer, then end: the rest of the stream cannot be framed any more.
                RpcMsgBuffer *r = nullptr;
                if (h->frag_len > a->max_recv)
                    reject(a, h, &r, RPC_NAK_LOCAL_LIMIT);
                else
                    reject(a, h, &r, RPC_NAK_NOT_SPECIFIED);
                if (r) {
                    send_reply(a, r);
                    rpc__msg_free(r);
                }
                AbortAssociation(a);
                return -1;
            }
            if (have >= h->frag_len) {
                a->cur_frag = nullptr;
                a->cur_received = 0;
                *out = b;
                return 1;
            }
            want = h->frag_len - have;
        }
        if (!first && !wait && pollable(a->xport, a->fd)) {
            struct pollfd pf = {(int)a->fd, POLLIN, 0};
            if (poll(&pf, 1, 0) <= 0)
                return 0;
        }
        uint32_t n = want;
        RPC_STATUS st = a->xport->receive(a->fd, b->data + have, &n);
        // Nothing there yet (an in-process pipe until its next write, a non-blocking pipe
        // instance whose readiness was the pipe API's own note): wait for the next readiness.
        if (st == RPC_S_OK && n == 0)
            return 0;
        if (st != RPC_S_OK || n == 0) {
            AbortAssociation(a);
            return -1;
        }
        rpc_g_server_pkts_in++;
        b->length += n;
        a->cur_received += n;
    }
}

void rpc__ncacn_datawork(RpcAssociation *a, intptr_t events) {
    if (!a || a->signature != RPC_ASSOC_SIGNATURE)
        return;
    if (a->waiter) { // a worker waits for this association itself
        if (events & POLLHUP)
            AbortAssociation(a);
        else
            rpc__ozksrv_dataind(a);
        return;
    }
    a->inwork++;
    unwatch(a->xport, a->fd);
    bool alive = true;
    if ((events & POLLHUP) && !(events & POLLIN)) {
        AbortAssociation(a);
        alive = false;
    } else if (events & (POLLERR | POLLNVAL)) {
        AbortAssociation(a);
        alive = false;
    } else {
        RpcCoHeader h;
        RpcMsgBuffer *in = nullptr;
        int rc = rpc__ncacn_receive_pdu(a, &h, &in, false);
        if (rc < 0)
            alive = false;
        else if (rc > 0)
            alive = rpc__ncacn_handle_pdu(a, &h, in);
    }
    a->inwork--;
    if (!a->group) {
        reap(a);
        return;
    }
    if (alive)
        watch_assoc(a);
}

// Waits for the association's next complete PDU for at most seconds; 1 with the PDU, 0 on time
// out, -1 when the association ended.
int rpc__ncacn_wait_pdu(RpcAssociation *a, int seconds, RpcCoHeader *h, RpcMsgBuffer **out) {
    for (;;) {
        if (!a->group)
            return -1;
        if (pollable(a->xport, a->fd)) {
            struct pollfd pf = {(int)a->fd, POLLIN, 0};
            int n = RpcPoll(&pf, 1, seconds * 1000);
            if (n <= 0)
                return n < 0 ? -1 : 0;
            int rc = rpc__ncacn_receive_pdu(a, h, out, false);
            if (rc != 0)
                return rc;
            continue;
        }
        // In-process pipes: dataind wakes this task; a callout ends the wait.
        Task *me = task_get_taskid();
        a->waiter = me;
        Callout *c =
            callout_add([](void *t) { task_enable(static_cast<Task *>(t)); }, me, seconds, 0);
        task_pause();
        callout_deleteid(c);
        bool timed_out = a->waiter == me; // dataind and the end of the association clear it
        a->waiter = nullptr;
        if (!a->group)
            return -1;
        if (timed_out)
            return 0;
        int rc = rpc__ncacn_receive_pdu(a, h, out, true);
        if (rc != 0)
            return rc;
    }
}

// ---- ozk.srv's pipes ------------------------------------------------------------------------

intptr_t rpc__ozksrv_getfd(RpcBindingRecord *b) {
    return b->listen_fd;
}

void rpc__ozksrv_connectind(RpcBindingRecord *b) {
    if (CONNECTQ)
        queue_put(CONNECTQ, reinterpret_cast<intptr_t>(b), 0);
}

RpcAssociation *rpc__ozksrv_lookup_assoc(RpcBindingRecord *b, intptr_t fd) {
    for (auto *g = static_cast<RpcAssocGroup *>(b->groups.next);
         g != reinterpret_cast<RpcAssocGroup *>(&b->groups); g = g->next)
        for (auto *a = static_cast<RpcAssociation *>(g->assocs.next);
             a != reinterpret_cast<RpcAssociation *>(&g->assocs); a = a->next)
            if (a->fd == fd)
                return a;
    return nullptr;
}

void rpc__ozksrv_dataind(RpcAssociation *a) {
    if (a->waiter) {
        Task *t = static_cast<Task *>(a->waiter);
        a->waiter = nullptr;
        task_enable(t);
        return;
    }
    queue_put(rpc_g_server_callq, reinterpret_cast<intptr_t>(a), 0);
}

void rpc__ozksrv_disconnect(RpcAssociation *a) {
    a->closer = task_get_taskid();
    queue_put(rpc_g_server_callq, reinterpret_cast<intptr_t>(a), POLLHUP);
    task_pause();
}

} // extern "C"
