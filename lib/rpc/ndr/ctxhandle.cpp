// Context handles: the 20-byte wire token, the client's records (token and binding copy), the
// server's records on the association group's list with their rundown at the group's end, the
// stub-level wrappers and the table routines of format character 0x30.
#include <string.h>
#include <sys/random.h>

#include "core/alloc.h"
#include "ndrpriv.h"
#include "rpc/ndrhandle.h"

using ndr::raise;

namespace {

bool little_endian(uint32_t data_rep) {
    return (data_rep & 0xF0) == 0x10;
}

uint32_t swap32(uint32_t v) {
    return __builtin_bswap32(v);
}

uint16_t swap16(uint16_t v) {
    return (uint16_t)__builtin_bswap16(v);
}

// The received 20 bytes in local order: a big-endian sender's attributes and the UUID's first
// three fields are reversed, its last 8 bytes kept.
void to_local(unsigned char *out, const unsigned char *in, uint32_t data_rep) {
    memcpy(out, in, NDR_CONTEXT_WIRE_SIZE);
    if (little_endian(data_rep))
        return;
    uint32_t a, tl;
    uint16_t tm, th;
    memcpy(&a, in, 4);
    memcpy(&tl, in + 4, 4);
    memcpy(&tm, in + 8, 2);
    memcpy(&th, in + 10, 2);
    a = swap32(a);
    tl = swap32(tl);
    tm = swap16(tm);
    th = swap16(th);
    memcpy(out, &a, 4);
    memcpy(out + 4, &tl, 4);
    memcpy(out + 8, &tm, 2);
    memcpy(out + 10, &th, 2);
}

void uuid_to_wire(unsigned char *out, const UUID &u) {
    memcpy(out, &u.time_low, 4);
    memcpy(out + 4, &u.time_mid, 2);
    memcpy(out + 6, &u.time_hi_and_version, 2);
    out[8] = u.clock_seq_hi_and_reserved;
    out[9] = u.clock_seq_low;
    memcpy(out + 10, u.node, 6);
}

void server_wire(unsigned char *out, const RpcServerContext *c) {
    memcpy(out, &c->attributes, 4);
    uuid_to_wire(out + 4, c->uuid);
}

// A random (version 4) UUID: handle tokens must not be guessable from the clock or the host.
void random_uuid(UUID *u) {
    unsigned char r[16];
    size_t got = 0;
    while (got < sizeof r) {
        ssize_t n = getrandom(r + got, sizeof r - got, 0);
        if (n <= 0)
            raise(RPC_S_OUT_OF_RESOURCES);
        got += (size_t)n;
    }
    memcpy(&u->time_low, r, 4);
    memcpy(&u->time_mid, r + 4, 2);
    memcpy(&u->time_hi_and_version, r + 6, 2);
    u->time_hi_and_version = (uint16_t)((u->time_hi_and_version & 0x0FFF) | 0x4000);
    u->clock_seq_hi_and_reserved = (uint8_t)((r[8] & 0x3F) | 0x80);
    u->clock_seq_low = r[9];
    memcpy(u->node, r + 10, 6);
}

void unlink_record(RpcServerContextList *list, RpcServerContext *c) {
    c->prev->next = c->next;
    c->next->prev = c->prev;
    c->next = c->prev = c;
    if (list && list->count)
        list->count--;
}

RpcServerContext *as_record(RpcServerContextList *list) {
    return reinterpret_cast<RpcServerContext *>(list);
}

RpcServerContextList *context_list(bool create) {
    auto *list = static_cast<RpcServerContextList *>(rpc__association_get_context(nullptr));
    if (list || !create)
        return list;
    list = static_cast<RpcServerContextList *>(lmcalloc(1, sizeof *list));
    if (!list)
        raise(RPC_S_OUT_OF_MEMORY);
    list->next = list->prev = as_record(list);
    rpc__association_monitor(DestoryContext, list);
    if (rpc__association_get_context(nullptr) != list) {
        // Not inside a served call: no association to keep contexts with.
        lmfree(list);
        raise(RPC_S_NO_CALL_ACTIVE);
    }
    return list;
}

// The number of the context-handle parameter a 0x30 format stands for.
uint32_t handle_number(NdrStubMessage *msg, const unsigned char *format) {
    if (msg->descriptor && msg->descriptor->version == NDR_STUB_VERSION)
        return msg->param_number;
    return format[3];
}

void rx_wire(NdrStubMessage *msg, const unsigned char **wire) {
    ndr::rx_align(msg, 3);
    ndr::rx_need(msg, NDR_CONTEXT_WIRE_SIZE);
    *wire = msg->buffer;
    msg->buffer += NDR_CONTEXT_WIRE_SIZE;
}

unsigned char *tx_wire(NdrStubMessage *msg) {
    unsigned char *to = ndr::align(msg->buffer, 3);
    ndr::need(msg, (uint64_t)(to - msg->buffer) + NDR_CONTEXT_WIRE_SIZE);
    memset(msg->buffer, 0, (size_t)(to - msg->buffer));
    msg->buffer = to + NDR_CONTEXT_WIRE_SIZE;
    return to;
}

} // namespace

extern "C" {

const unsigned char ndr_g_nil_context[NDR_CONTEXT_WIRE_SIZE] = {};

// ---- Client side ----------------------------------------------------------------------------

void NDRCContextMarshall(void *ccontext, void *destination) {
    auto *c = static_cast<RpcClientContext *>(ccontext);
    memcpy(destination, c ? c->wire : ndr_g_nil_context, NDR_CONTEXT_WIRE_SIZE);
}

RPC_STATUS NDRCContextUnmarshall(void **ccontext, RPC_BINDING_HANDLE binding, const void *source,
                                 uint32_t data_rep) {
    unsigned char wire[NDR_CONTEXT_WIRE_SIZE];
    to_local(wire, static_cast<const unsigned char *>(source), data_rep);
    auto *c = static_cast<RpcClientContext *>(*ccontext);
    // The record's binding may be the one this call goes out on: that one is released with the
    // call's buffer, never under it.
    auto drop_binding = [&](RpcClientContext *r) {
        if (!r->binding)
            return;
        if (r->binding == binding)
            RpcBindingFreeLater(r->binding);
        else
            RpcBindingFree(&r->binding);
        r->binding = nullptr;
    };
    if (!memcmp(wire, ndr_g_nil_context, NDR_CONTEXT_WIRE_SIZE)) {
        if (c) {
            drop_binding(c);
            c->signature = 0;
            lmfree(c);
        }
        *ccontext = nullptr;
        return RPC_S_OK;
    }
    if (c) {
        if (!memcmp(c->wire, wire, NDR_CONTEXT_WIRE_SIZE))
            return RPC_S_OK;
        drop_binding(c);
    } else {
        c = static_cast<RpcClientContext *>(lmcalloc(1, sizeof *c));
        if (!c)
            raise(RPC_S_OUT_OF_MEMORY);
        c->signature = NDR_CCONTEXT_SIGNATURE;
        *ccontext = c;
    }
    memcpy(c->wire, wire, NDR_CONTEXT_WIRE_SIZE);
    return RpcBindingCopy(binding, &c->binding);
}

RPC_BINDING_HANDLE NDRCContextBinding(void *ccontext) {
    auto *c = static_cast<RpcClientContext *>(ccontext);
    if (!c || c->signature != NDR_CCONTEXT_SIGNATURE)
        raise(RPC_X_SS_CONTEXT_MISMATCH);
    return c->binding;
}

void RpcSsDestroyClientContext(void **ccontext) {
    if (!ccontext || !*ccontext)
        return;
    auto *c = static_cast<RpcClientContext *>(*ccontext);
    NDRCContextBinding(c);
    if (c->binding)
        RpcBindingFree(&c->binding);
    c->signature = 0;
    lmfree(c);
    *ccontext = nullptr;
}

// ---- Server side ----------------------------------------------------------------------------

RpcServerContext *NDRSContextUnmarshall(const void *source, uint32_t data_rep) {
    RpcServerContextList *list = context_list(true);
    unsigned char wire[NDR_CONTEXT_WIRE_SIZE];
    if (source)
        to_local(wire, static_cast<const unsigned char *>(source), data_rep);
    if (!source || !memcmp(wire, ndr_g_nil_context, NDR_CONTEXT_WIRE_SIZE)) {
        auto *c = static_cast<RpcServerContext *>(lmcalloc(1, sizeof(RpcServerContext)));
        if (!c)
            raise(RPC_S_OUT_OF_MEMORY);
        c->attributes = -1;
        RpcServerContext *head = as_record(list);
        c->next = head;
        c->prev = head->prev;
        head->prev->next = c;
        head->prev = c;
        list->count++;
        return c;
    }
    RpcServerContext *head = as_record(list);
    RpcServerContext *c = head->next;
    unsigned char have[NDR_CONTEXT_WIRE_SIZE];
    for (uint32_t i = 0; c != head && i < list->count; i++, c = c->next) {
        server_wire(have, c);
        if (memcmp(have, wire, NDR_CONTEXT_WIRE_SIZE))
            continue;
        if (i >= NDR_CONTEXT_FRONT) {
            c->prev->next = c->next;
            c->next->prev = c->prev;
            c->next = head->next;
            c->prev = head;
            head->next->prev = c;
            head->next = c;
        }
        return c;
    }
    raise(RPC_X_SS_CONTEXT_MISMATCH);
}

void NDRSContextMarshall(RpcServerContext *c, void *destination, NdrRundownFn rundown) {
    if (!c->user_context) {
        unlink_record(context_list(false), c);
        lmfree(c);
        memcpy(destination, ndr_g_nil_context, NDR_CONTEXT_WIRE_SIZE);
        return;
    }
    if (c->attributes == -1) {
        c->rundown = rundown;
        c->attributes = 0;
        random_uuid(&c->uuid);
    }
    server_wire(static_cast<unsigned char *>(destination), c);
}

void NDRSContextRelease(RpcServerContext *c) {
    if (!c || c->attributes != -1)
        return;
    unlink_record(context_list(false), c);
    lmfree(c);
}

void DestoryContext(void *p) {
    auto *list = static_cast<RpcServerContextList *>(p);
    if (!list)
        return;
    RpcServerContext *head = as_record(list);
    RpcServerContext *c = head->next;
    while (c != head) {
        RpcServerContext *next = c->next;
        if (c->rundown && c->user_context)
            c->rundown(c->user_context);
        lmfree(c);
        c = next;
    }
    lmfree(list);
}

// ---- Stub-level wrappers --------------------------------------------------------------------

void NdrClientContextMarshall(NdrStubMessage *msg, void *ccontext, int null_is_error) {
    if (!ccontext && null_is_error)
        raise(RPC_X_SS_HANDLES_MISMATCH);
    NDRCContextMarshall(ccontext, tx_wire(msg));
}

void NdrClientContextUnmarshall(NdrStubMessage *msg, void **ccontext, RPC_BINDING_HANDLE binding) {
    const unsigned char *wire;
    rx_wire(msg, &wire);
    NDRCContextUnmarshall(ccontext, binding, wire, msg->message->data_rep);
}

void NdrServerContextMarshall(NdrStubMessage *msg, RpcServerContext *scontext,
                              NdrRundownFn rundown) {
    NDRSContextMarshall(scontext, tx_wire(msg), rundown);
}

RpcServerContext *NdrServerContextUnmarshall(NdrStubMessage *msg) {
    const unsigned char *wire;
    rx_wire(msg, &wire);
    RpcServerContext *c = NDRSContextUnmarshall(wire, msg->message->data_rep);
    if (!c)
        raise(RPC_X_SS_CONTEXT_MISMATCH);
    return c;
}

// ---- Table routines of 0x30 -----------------------------------------------------------------

NDR_MARSHALL(NdrMarshallHandle) {
    unsigned char *to = tx_wire(msg);
    if (msg->is_client) {
        void *c = memory;
        if (format[1] & 0x80)
            c = memory ? *(void **)memory : nullptr;
        if (!c && !(format[1] & 0x20))
            raise(RPC_X_SS_HANDLES_MISMATCH);
        NDRCContextMarshall(c, to);
        return nullptr;
    }
    uint32_t n = handle_number(msg, format);
    if (!msg->saved_contexts || !msg->saved_contexts[n])
        raise(RPC_X_SS_CONTEXT_MISMATCH);
    const NdrRundownFn *rundowns = msg->descriptor ? msg->descriptor->rundowns : nullptr;
    NDRSContextMarshall(static_cast<RpcServerContext *>(msg->saved_contexts[n]), to,
                        rundowns ? rundowns[format[2]] : nullptr);
    msg->saved_contexts[n] = nullptr;
    return nullptr;
}

unsigned char *NdrUnmarshallHandle(NdrStubMessage *msg, unsigned char **memory,
                                   const unsigned char *format, unsigned char) {
    if (msg->is_client) {
        void **var = reinterpret_cast<void **>(memory);
        if (format[1] & 0x80)
            var = *reinterpret_cast<void ***>(memory);
        if (!var)
            raise(RPC_X_NULL_REF_POINTER);
        if (!(format[1] & 0x40))
            *var = nullptr;
        NdrClientContextUnmarshall(msg, var, msg->saved_binding);
        return nullptr;
    }
    RpcServerContext *c = NdrServerContextUnmarshall(msg);
    NdrSaveContextHandle(msg, c, memory, format);
    return nullptr;
}

void NdrSaveContextHandle(NdrStubMessage *msg, RpcServerContext *scontext, unsigned char **out,
                          const unsigned char *format) {
    if (msg->saved_contexts)
        msg->saved_contexts[handle_number(msg, format)] = scontext;
    if (format[1] & 0x80)
        *out = reinterpret_cast<unsigned char *>(&scontext->user_context);
    else
        *out = static_cast<unsigned char *>(scontext->user_context);
}

} // extern "C"
