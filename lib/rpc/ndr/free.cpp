// Freeing: releases the pointees unmarshalling allocated below a value. Memory inside the
// received buffer is never released; formats without pointees have empty slots.
#include "ndrpriv.h"

using ndr::raise;

namespace {

bool in_received_buffer(NdrStubMessage *msg, const unsigned char *p) {
    return msg->buffer_start && p >= msg->buffer_start && p <= msg->buffer_end;
}

} // namespace

extern "C" {

void NdrUDTSimpleTypeFree(NdrStubMessage *, unsigned char *, const unsigned char *) {}

void NdrPointerFree(NdrStubMessage *msg, unsigned char *pointer, const unsigned char *format) {
    if (!pointer)
        return;
    if (format[0] == FC_FP && msg->full_ptrs && !NdrFullPointerFree(msg->full_ptrs, pointer))
        return;
    unsigned char attrs = format[1];
    if (attrs & FC_DONT_FREE)
        return;
    if (!(attrs & (FC_SIMPLE_POINTER | FC_ALLOCATE_ALL_NODES))) {
        ndr::Depth depth(msg);
        const unsigned char *target = ndr::fmt_target(format + 2);
        NdrFreeRoutineFn fn = pfnFreeRoutines[target[0] & 0x7F];
        if (fn)
            fn(msg, (attrs & FC_POINTER_DEREF) ? *(unsigned char **)pointer : pointer, target);
    }
    if (in_received_buffer(msg, pointer) || (attrs & FC_ALLOCED_ON_STACK))
        return;
    if (msg->free)
        msg->free(pointer);
}

} // extern "C"

extern "C" {

void NdrComplexStructFree(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format) {
    if (!memory)
        return;
    ndr::Depth depth(msg);
    const unsigned char *pointers =
        ndr::fmt_i16(format + 6) ? ndr::fmt_target(format + 6) : nullptr;
    unsigned char *saved_memory = msg->memory;
    msg->memory = memory;
    unsigned char *m = memory;
    for (const unsigned char *p = format + 8; *p != FC_END; p++) {
        unsigned char c = *p;
        if (ndr::is_simple(c) && c != FC_IGNORE) {
            m += SimpleTypeMemorySize[c];
            continue;
        }
        switch (c) {
        case FC_IGNORE:
            m += 4;
            break;
        case FC_POINTER:
            if (!pointers)
                raise(RPC_S_INTERNAL_ERROR);
            NdrPointerFree(msg, *(unsigned char **)m, pointers);
            pointers += 4;
            m += sizeof(void *);
            break;
        case FC_ALIGNM2:
        case FC_ALIGNM4:
        case FC_ALIGNM8: {
            unsigned mask = c == FC_ALIGNM2 ? 1 : c == FC_ALIGNM4 ? 3 : 7;
            m = memory + ndr::align_len((uint32_t)(m - memory), mask);
            break;
        }
        case FC_PAD:
            break;
        case FC_EMBEDDED_COMPLEX: {
            m += p[1];
            const unsigned char *t = ndr::fmt_target(p + 2);
            if (NdrFreeRoutineFn fn = pfnFreeRoutines[t[0] & 0x7F])
                fn(msg, t[0] == FC_IP ? *(unsigned char **)m : m, t);
            m += ndr::memory_size(msg, m, t);
            p += 3;
            break;
        }
        default:
            if (c >= FC_STRUCTPAD1 && c <= FC_STRUCTPAD7) {
                m += c - 0x3C;
                break;
            }
            raise(RPC_S_INTERNAL_ERROR);
        }
    }
    msg->memory = saved_memory;
}

} // extern "C"
