// Connection-oriented client: association set-up (connect and bind, or alter context), the call
// with its request fragments, reply reassembly, faults, callbacks from the server and one new
// association for a call whose connection turned out to be dead.
#include <string.h>

#include "core/alloc.h"
#include "ncacn.h"
#include "rpcpriv.h"

namespace rpc {

namespace {

constexpr uint32_t kBindLen = 72;

RpcPresContext *nth_pcontext(RpcAssocGroup *g, RpcInterfaceRecord *r, uint16_t *id) {
    uint16_t n = 1;
    for (auto *p = static_cast<RpcPresContext *>(g->pcontexts.next);
         p != reinterpret_cast<RpcPresContext *>(&g->pcontexts); p = p->next, n++) {
        if (p->record == r ||
            (p->record &&
             memcmp(&p->record->interface_id, &r->interface_id, sizeof(RpcSyntaxId)) == 0 &&
             memcmp(&p->record->transfer_syntax, &r->transfer_syntax, sizeof(RpcSyntaxId)) == 0)) {
            *id = n;
            return p;
        }
    }
    return nullptr;
}

uint16_t pcontext_count(RpcAssocGroup *g) {
    uint16_t n = 0;
    for (auto *p = static_cast<RpcPresContext *>(g->pcontexts.next);
         p != reinterpret_cast<RpcPresContext *>(&g->pcontexts); p = p->next)
        n++;
    return n;
}

void drop_assoc(RpcAssociation *a) {
    list_remove(a);
    a->next = a->prev = nullptr;
    a->group = nullptr;
    a->busy = 0;
    rpc__ncacn_unlink_assoc(a);
}

RPC_STATUS send_counted(RpcAssociation *a, const void *p, uint32_t n) {
    RPC_STATUS st = a->xport->send(a->fd, p, n);
    if (st == RPC_S_OK)
        rpc_g_server_pkts_out++;
    return st;
}

// Sends the last PDU of an exchange and, on a transport with sendreceive (a pipe transaction),
// takes the answer's start in the same exchange into *answer (a fresh buffer of the receive
// size; null on other transports, whose answer is received on its own).
RPC_STATUS send_last(RpcAssociation *a, const void *p, uint32_t n, RpcMsgBuffer **answer) {
    *answer = nullptr;
    if (!a->xport->sendreceive)
        return send_counted(a, p, n);
    RpcMsgBuffer *b = rpc__msg_alloc(a->max_recv);
    if (!b)
        return RPC_S_OUT_OF_MEMORY;
    uint32_t got = a->max_recv;
    RPC_STATUS st = a->xport->sendreceive(a->fd, p, n, b->data, &got);
    if (st != RPC_S_OK) {
        rpc__msg_free(b);
        return st;
    }
    rpc_g_server_pkts_out++;
    rpc_g_server_pkts_in++;
    b->length = got;
    *answer = b;
    return RPC_S_OK;
}

// Receives one whole fragment into a fresh buffer of the association's receive size, or
// completes the one whose start came with the request (*out not null).
RPC_STATUS receive_one(RpcAssociation *a, RpcMsgBuffer **out, RpcCoHeader *h) {
    RpcMsgBuffer *b = *out ? *out : rpc__msg_alloc(a->max_recv);
    *out = nullptr;
    if (!b)
        return RPC_S_OUT_OF_MEMORY;
    RPC_STATUS st = rpc__ncacn_recv_fragment(a, b, h);
    if (st != RPC_S_OK) {
        rpc__msg_free(b);
        return st == RPC_S_PROTOCOL_ERROR ? st : RPC_S_CALL_FAILED_DNE;
    }
    *out = b;
    return RPC_S_OK;
}

} // namespace

} // namespace rpc

using namespace rpc;

extern "C" {

RPC_STATUS CreateAssociation(RpcBindingRecord *binding, RpcInterfaceRecord *record,
                             RpcAssociation **assoc, uint16_t *context_id) {
    auto *g = static_cast<RpcAssocGroup *>(binding->proto_object);
    RpcAssociation *a = *assoc;
    bool fresh = a == nullptr;
    if (fresh) {
        // The contexts of a group whose connections are gone were bound on those connections.
        while (!list_empty(&g->pcontexts)) {
            void *p = g->pcontexts.next;
            list_remove(p);
            lmfree(p);
        }
        intptr_t fd = -1;
        RPC_STATUS st = binding->xport->open(&fd, binding->xaddr);
        if (st != RPC_S_OK)
            return st;
        a = rpc__ncacn_new_assoc();
        if (!a) {
            binding->xport->close(fd);
            return RPC_S_OUT_OF_MEMORY;
        }
        a->fd = fd;
        a->xport = binding->xport;
        *context_id = 1;
    } else {
        *context_id = (uint16_t)(1 + pcontext_count(g));
    }
    auto fail = [&](RPC_STATUS st, RpcMsgBuffer *b) {
        rpc__msg_free(b);
        if (fresh)
            rpc__ncacn_unlink_assoc(a);
        return st;
    };
    RpcMsgBuffer *b = rpc__msg_alloc(a->max_recv > kBindLen ? a->max_recv : kBindLen);
    if (!b)
        return fail(RPC_S_OUT_OF_MEMORY, nullptr);
    unsigned char *p = b->data;
    memset(p, 0, kBindLen);
    rpc__ncacn_encode_header(p, fresh ? RPC_PDU_BIND : RPC_PDU_ALTER, RPC_PFC_FIRST | RPC_PFC_LAST,
                             kBindLen, 0, 0);
    uint16_t frag = (uint16_t)(binding->xport->max_frag & 0xFFFF);
    wr16(p + 16, frag);
    wr16(p + 18, frag);
    wr32(p + 20, g->group_id);
    p[24] = 1;
    wr16(p + 28, *context_id);
    p[30] = 1;
    wr_syntax(p + 32, &record->interface_id);
    wr_syntax(p + 52, &record->transfer_syntax);
    RpcMsgBuffer *answer = nullptr;
    if (send_last(a, p, kBindLen, &answer) != RPC_S_OK)
        return fail(RPC_S_CALL_FAILED_DNE, b);
    b->length = 0;
    if (answer) {
        memcpy(b->data, answer->data, answer->length);
        b->length = answer->length;
        rpc__msg_free(answer);
    }
    RpcCoHeader h;
    RPC_STATUS st = rpc__ncacn_recv_fragment(a, b, &h);
    if (st != RPC_S_OK)
        return fail(st == RPC_S_PROTOCOL_ERROR ? st : RPC_S_CALL_FAILED_DNE, b);
    bool le = drep_le(h.drep);
    p = b->data;
    uint32_t n = h.frag_len;
    if (h.type == RPC_PDU_BIND_NAK && fresh) {
        if (n < 18)
            return fail(RPC_S_PROTOCOL_ERROR, b);
        switch (rd16(p + 16, le)) {
        case 1:
        case 2:
            return fail(RPC_S_SERVER_TOO_BUSY, b);
        case 4:
            return fail(RPC_S_PROTOCOL_ERROR, b);
        case 8:
            return fail(RPC_S_UNKNOWN_AUTHN_SERVICE, b);
        default:
            return fail(RPC_S_CALL_FAILED_DNE, b);
        }
    }
    if (h.type != (fresh ? RPC_PDU_BIND_ACK : RPC_PDU_ALTER_RESP) || n > RPC_CO_DEFAULT_FRAG ||
        n < 26)
        return fail(RPC_S_PROTOCOL_ERROR, b);
    uint16_t srv_xmit = rd16(p + 16, le), srv_recv = rd16(p + 18, le);
    uint32_t gid = rd32(p + 20, le);
    uint32_t pos = 26 + rd16(p + 24, le);
    pos = (pos + 3) & ~3u;
    if (pos + 4 > n)
        return fail(RPC_S_PROTOCOL_ERROR, b);
    unsigned results = p[pos];
    pos += 4;
    bool accepted = false;
    for (unsigned i = 0; i < results; i++, pos += 24) {
        if (pos + 24 > n)
            return fail(RPC_S_PROTOCOL_ERROR, b);
        RpcSyntaxId ts;
        rd_syntax(p + pos + 4, le, &ts);
        if (rd16(p + pos, le) == 0 &&
            memcmp(&ts.uuid, &record->transfer_syntax.uuid, sizeof(UUID)) == 0 &&
            ts.major == record->transfer_syntax.major && ts.minor == record->transfer_syntax.minor)
            accepted = true;
    }
    // An alter_context_resp may carry group id 0: the group keeps its id.
    if (fresh && gid == 0)
        return fail(RPC_S_PROTOCOL_ERROR, b);
    if (!accepted)
        return fail(RPC_S_CALL_FAILED_DNE, b);
    rpc__msg_free(b);
    auto *pc = static_cast<RpcPresContext *>(lmcalloc(1, sizeof(RpcPresContext)));
    if (!pc)
        return fresh ? (rpc__ncacn_unlink_assoc(a), RPC_S_OUT_OF_MEMORY) : RPC_S_OUT_OF_MEMORY;
    pc->record = record;
    pc->context_id = *context_id;
    list_append(&g->pcontexts, pc);
    if (fresh) {
        a->max_recv = srv_xmit ? srv_xmit : RPC_CO_DEFAULT_FRAG;
        a->max_xmit = srv_recv ? srv_recv : RPC_CO_DEFAULT_FRAG;
        a->group = g;
        list_append(&g->assocs, a);
        g->group_id = gid;
        *assoc = a;
    }
    return RPC_S_OK;
}

namespace {

// Sends stub data of length bytes, which has room for a 24-byte header (and the object UUID)
// in front, as fragments of the association's transmit size. first_failed: the first fragment
// could not be sent because the connection was dead (1008).
RPC_STATUS send_fragments(RpcAssociation *a, uint8_t type, unsigned char *stub, uint32_t length,
                          uint32_t call_id, uint16_t ctx, uint16_t opnum, const UUID *object,
                          bool *first_failed, RpcMsgBuffer **answer = nullptr) {
    uint32_t obj = object ? 16 : 0;
    unsigned char *f = stub - obj - RPC_CO_REQ_HDR;
    if (object) {
        unsigned char tmp[20];
        RpcSyntaxId id = {*object, 0, 0};
        wr_syntax(tmp, &id);
        memcpy(stub - 16, tmp, 16);
    }
    uint8_t flags = (uint8_t)(RPC_PFC_FIRST | (object ? RPC_PFC_OBJECT : 0));
    uint32_t left = length + obj + RPC_CO_REQ_HDR; // header included
    bool first = true;
    *first_failed = false;
    for (;;) {
        bool last = left <= a->max_xmit;
        uint32_t n = last ? left : a->max_xmit;
        unsigned char saved[RPC_CO_REQ_HDR];
        if (!first)
            memcpy(saved, f, sizeof saved);
        rpc__ncacn_encode_header(f, type, (uint8_t)(flags | (last ? RPC_PFC_LAST : 0)), (uint16_t)n,
                                 0, call_id);
        wr32(f + 16, length);
        wr16(f + 20, ctx);
        if (type == RPC_PDU_REQUEST)
            wr16(f + 22, opnum);
        else
            f[22] = f[23] = 0;
        RPC_STATUS st;
        if (last && answer) {
            st = send_last(a, f, n, answer);
        } else {
            st = a->xport->send(a->fd, f, n);
            if (st == RPC_S_OK)
                rpc_g_server_pkts_out++;
        }
        if (!first)
            memcpy(f, saved, sizeof saved);
        if (st != RPC_S_OK) {
            *first_failed = first && st == RPC_T_CONN_BROKEN;
            return last || *first_failed ? RPC_S_CALL_FAILED_DNE : st;
        }
        if (last)
            return RPC_S_OK;
        first = false;
        flags = 0;
        f += n - RPC_CO_REQ_HDR;
        left -= n - RPC_CO_REQ_HDR;
    }
}

RPC_STATUS receive_exact(RpcAssociation *a, unsigned char *p, uint32_t n) {
    while (n > 0) {
        uint32_t got = n;
        RPC_STATUS st = a->xport->receive(a->fd, p, &got);
        if (st != RPC_S_OK || got == 0)
            return RPC_S_CALL_FAILED_DNE;
        rpc_g_server_pkts_in++;
        p += got;
        n -= got;
    }
    return RPC_S_OK;
}

// Receives the rest of a multi-fragment reply behind the first fragment's stub data: the
// buffer is sized from the allocation hint (at most 16 MiB) and each further fragment's stub
// data is received straight into place.
RPC_STATUS reassemble(RpcAssociation *a, const RpcCoHeader *first, RpcMsgBuffer **buf,
                      uint32_t *length) {
    RpcMsgBuffer *acc = *buf;
    uint32_t have = *length; // stub bytes at acc->data + 24
    uint32_t hint = rd32(acc->data + 16, drep_le(first->drep));
    if (hint > RPC_CO_MAX_CALL_DATA)
        hint = RPC_CO_MAX_CALL_DATA;
    for (;;) {
        unsigned char hdr[RPC_CO_REQ_HDR];
        RPC_STATUS st = receive_exact(a, hdr, RPC_CO_HDR);
        if (st != RPC_S_OK)
            return st;
        RpcCoHeader h;
        rpc__ncacn_decode_header(hdr, &h);
        if (h.frag_len > a->max_recv || h.type != RPC_PDU_RESPONSE || h.frag_len < RPC_CO_REQ_HDR ||
            (h.flags & RPC_PFC_FIRST) || h.call_id != first->call_id ||
            (h.auth_len && (uint32_t)h.auth_len + 8 + RPC_CO_REQ_HDR > h.frag_len))
            return RPC_S_PROTOCOL_ERROR;
        if ((st = receive_exact(a, hdr + RPC_CO_HDR, RPC_CO_REQ_HDR - RPC_CO_HDR)) != RPC_S_OK)
            return st;
        uint32_t body = h.frag_len - RPC_CO_REQ_HDR;
        uint32_t n = body - (h.auth_len ? h.auth_len + 8u : 0u);
        if ((uint64_t)have + n > RPC_CO_MAX_CALL_DATA)
            return RPC_S_PROTOCOL_ERROR;
        uint32_t room = acc->capacity - (uint32_t)(acc->data - rpc__msg_area(acc));
        if (RPC_CO_REQ_HDR + have + body > room) {
            uint32_t want = RPC_CO_REQ_HDR + (hint > have + body ? hint : have + body);
            if (want < room * 2 && hint <= have + body)
                want = room * 2;
            acc->length = RPC_CO_REQ_HDR + have;
            RpcMsgBuffer *g = rpc__msg_realloc(acc, want);
            if (!g)
                return RPC_S_OUT_OF_MEMORY;
            *buf = acc = g;
        }
        if ((st = receive_exact(a, acc->data + RPC_CO_REQ_HDR + have, body)) != RPC_S_OK)
            return st;
        have += n;
        if (h.flags & RPC_PFC_LAST) {
            *length = have;
            return RPC_S_OK;
        }
    }
}

// The call itself; the request's buffer stays with the message when it fails.
RPC_STATUS send_receive(RpcBindingRecord *binding, RpcMessage *m) {
    RpcAssociation *a = nullptr;
    uint16_t ctx = 0;
    uint32_t call_id = 0;
    bool callback = binding->kind == RPC_BINDING_SERVER;
    RpcInterfaceRecord *record = m->interface_info;
    if (!record)
        return RPC_S_UNKNOWN_IF;
    for (int attempt = 0;; attempt++) {
        if (callback) {
            a = static_cast<RpcAssociation *>(binding->proto_object);
            ctx = a->pcontext_id;
            call_id = a->call_id;
            rpc_g_server_calls_out++;
        } else {
            auto *g = static_cast<RpcAssocGroup *>(binding->proto_object);
            if (list_empty(&g->assocs)) {
                if (binding->ep_unresolved) {
                    RPC_STATUS st = RpcEpResolveBinding(binding, record);
                    if (st != RPC_S_OK)
                        return st;
                }
                g->group_id = 0;
                a = nullptr;
                RPC_STATUS st = CreateAssociation(binding, record, &a, &ctx);
                if (st != RPC_S_OK)
                    return st;
            } else {
                a = static_cast<RpcAssociation *>(g->assocs.next);
                if (a->busy)
                    return RPC_S_INTERNAL_ERROR;
                if (!nth_pcontext(g, record, &ctx)) {
                    RPC_STATUS st = CreateAssociation(binding, record, &a, &ctx);
                    if (st != RPC_S_OK)
                        return st;
                }
            }
            call_id = g->next_call_id++;
        }
        UUID obj = binding->object;
        RPC_STATUS ignored;
        bool has_object = !callback && !uuid__is_nil(&obj, &ignored);
        bool first_failed = false;
        if (!callback)
            a->busy = 1;
        RpcMsgBuffer *answer = nullptr;
        RPC_STATUS st = send_fragments(a, RPC_PDU_REQUEST, static_cast<unsigned char *>(m->buffer),
                                       m->buffer_length, call_id, ctx, (uint16_t)m->proc_num,
                                       has_object ? &obj : nullptr, &first_failed, &answer);
        if (st != RPC_S_OK) {
            if (callback)
                return st;
            drop_assoc(a);
            if (first_failed && attempt == 0)
                continue; // the connection was dead: once more on a new one
            return RPC_S_CALL_FAILED_DNE;
        }
        // Replies, and callbacks from the server until the reply comes.
        for (;;) {
            RpcMsgBuffer *r = answer;
            answer = nullptr;
            RpcCoHeader h;
            st = receive_one(a, &r, &h);
            auto failed = [&](RPC_STATUS s) {
                rpc__msg_free(r);
                if (!callback) {
                    if (s != RPC_S_OK && s != RPC_S_PROTOCOL_ERROR)
                        drop_assoc(a);
                    else
                        a->busy = 0;
                }
                return s;
            };
            if (st != RPC_S_OK)
                return failed(st);
            bool le = drep_le(h.drep);
            if (h.type == RPC_PDU_FAULT) {
                if (h.frag_len < RPC_CO_FAULT_LEN)
                    return failed(RPC_S_PROTOCOL_ERROR);
                // A fault ends the call only: the association and the context handles the
                // server keeps with it stay for the next calls.
                RPC_STATUS fs = rpc__ncacn_map_from_nca_status_code(rd32(r->data + 24, le));
                failed(RPC_S_OK);
                return fs;
            }
            if ((h.type != RPC_PDU_RESPONSE && h.type != RPC_PDU_REQUEST) ||
                !(h.flags & RPC_PFC_FIRST) || h.frag_len < RPC_CO_REQ_HDR ||
                (h.type == RPC_PDU_RESPONSE && h.call_id != call_id) ||
                (h.auth_len && (uint32_t)h.auth_len + 8 + RPC_CO_REQ_HDR > h.frag_len))
                return failed(RPC_S_PROTOCOL_ERROR);
            uint32_t len = h.frag_len - RPC_CO_REQ_HDR - (h.auth_len ? h.auth_len + 8u : 0u);
            if (!(h.flags & RPC_PFC_LAST)) {
                st = reassemble(a, &h, &r, &len);
                if (st != RPC_S_OK)
                    return failed(st);
            }
            if (h.type == RPC_PDU_RESPONSE) {
                rpc__ncacn_freebuffer(binding, m);
                memcpy(&m->data_rep, h.drep, 4);
                m->reserved = r;
                m->buffer = r->data + RPC_CO_REQ_HDR;
                m->buffer_length = len;
                if (!callback)
                    a->busy = 0;
                return RPC_S_OK;
            }
            // A callback: run it here and answer it, then wait on.
            unsigned char *stub = r->data + RPC_CO_REQ_HDR;
            if (h.flags & RPC_PFC_OBJECT) {
                if (len < 16)
                    return failed(RPC_S_PROTOCOL_ERROR);
                stub += 16;
                len -= 16;
            }
            RpcMessage cb = {};
            cb.binding = binding;
            memcpy(&cb.data_rep, h.drep, 4);
            cb.buffer = stub;
            cb.buffer_length = len;
            cb.proc_num = r->data[22];
            cb.transfer_syntax = &record->transfer_syntax;
            cb.interface_info = record;
            cb.reserved = r;
            rpc_g_server_avail_calls++; // a callback runs in this call's place
            RPC_STATUS cs = rpc__call_put(&cb);
            rpc_g_server_avail_calls--;
            RpcMsgBuffer *out = cb.reserved;
            bool built = out != r;
            rpc__msg_free(r);
            r = nullptr;
            if (!built)
                out = nullptr;
            if (cs != RPC_S_OK) {
                rpc__msg_free(out);
                RpcMsgBuffer *fb = nullptr;
                if (rpc__ncacn_marshall_fault(&fb, &h, ctx, rpc__ncacn_map_to_nca_status_code(cs)) <
                    0)
                    return failed(RPC_S_OUT_OF_MEMORY);
                st = send_counted(a, fb->data, fb->length);
                rpc__msg_free(fb);
            } else {
                bool dead = false;
                if (!out) { // nothing built: an empty reply
                    out = rpc__msg_alloc(64);
                    if (!out)
                        return failed(RPC_S_OUT_OF_MEMORY);
                    cb.buffer = out->data + RPC_CO_STUB_OFFSET;
                    cb.buffer_length = 0;
                }
                st = send_fragments(a, RPC_PDU_RESPONSE, static_cast<unsigned char *>(cb.buffer),
                                    cb.buffer_length, h.call_id, ctx, 0, nullptr, &dead);
                rpc__msg_free(out);
            }
            if (st != RPC_S_OK)
                return failed(RPC_S_CALL_FAILED_DNE);
        }
    }
}

} // namespace

// A failed call releases the request's buffer: the stub frame marks it invalid before sending
// and never frees it after a failure.
RPC_STATUS rpc__ncacn_sendreceive(RpcBindingRecord *binding, RpcMessage *m) {
    RPC_STATUS st = send_receive(binding, m);
    if (st != RPC_S_OK)
        rpc__ncacn_freebuffer(binding, m);
    return st;
}

unsigned char *rpc__UserSessionKey(RpcBindingRecord *binding) {
    if (!binding || binding->kind != RPC_BINDING_CLIENT || !binding->proto_object)
        return nullptr;
    auto *g = static_cast<RpcAssocGroup *>(binding->proto_object);
    if (list_empty(&g->assocs))
        return nullptr;
    auto *a = static_cast<RpcAssociation *>(g->assocs.next);
    if (a->xport != &np::ops)
        return nullptr;
    return np::session_key(a->fd);
}

} // extern "C"
