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
    // A trailing array with something below its elements (strings have nothing).
    if (ndr::fmt_i16(format + 4)) {
        const unsigned char *array = ndr::fmt_target(format + 4);
        if (array[0] == FC_BOGUS_ARRAY)
            NdrComplexArrayFree(msg, m, array);
    }
    msg->memory = saved_memory;
}

// Complex array: the pointees of the elements that travelled (by the counts the correlations
// give from memory, which unmarshalling made sure agree with what was received).
void NdrComplexArrayFree(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format) {
    if (!memory)
        return;
    ndr::Depth depth(msg);
    NdrArrayInfo local = {};
    bool own = !msg->array_info;
    if (own)
        msg->array_info = &local;
    struct Scope {
        NdrStubMessage *msg;
        bool own;
        ~Scope() {
            if (own)
                msg->array_info = nullptr;
        }
    } scope{msg, own};
    NdrArrayInfo *ai = msg->array_info;
    int dim = ai->dimension;
    uint32_t count = ndr::fmt_u16(format + 2);
    uint32_t offset = 0;
    if (ndr::fmt_u32(format + 4) != 0xFFFFFFFFu)
        count = NdrpComputeConformance(msg, memory, format);
    if (ndr::fmt_u32(format + 8) != 0xFFFFFFFFu) {
        NdrpComputeVariance(msg, memory, format);
        offset = msg->offset;
        count = msg->actual_count;
    }
    if (!count)
        return;
    const unsigned char *elem = format + 12;
    unsigned char c = elem[0];
    if (c >= FC_RP && c <= FC_FP) {
        unsigned char **cells = (unsigned char **)(void *)memory + offset;
        // A pointee is no part of the array: its own counts travel with it.
        msg->array_info = nullptr;
        for (uint32_t i = 0; i < count; i++)
            NdrPointerFree(msg, cells[i], elem);
        msg->array_info = ai;
        return;
    }
    if (c != FC_EMBEDDED_COMPLEX)
        return;
    const unsigned char *t = ndr::fmt_target(elem + 2);
    NdrFreeRoutineFn fn = pfnFreeRoutines[t[0] & 0x7F];
    if (!fn)
        return;
    ai->dimension = dim + 1;
    uint64_t esize = ndr::memory_size(msg, nullptr, t);
    ai->dimension = dim;
    bool nested = NdrTypeFlags[t[0]] & (NDR_ARRAY | NDR_STRING);
    unsigned char *m = memory + ndr::checked_product(offset, esize);
    for (uint32_t i = 0; i < count; i++, m += esize) {
        if (nested)
            ai->dimension = dim + 1;
        else
            msg->array_info = nullptr;
        fn(msg, m, t);
        msg->array_info = ai;
        ai->dimension = dim;
    }
}

void NdrEncapsulatedUnionFree(NdrStubMessage *msg, unsigned char *memory,
                              const unsigned char *format) {
    if (!memory)
        return;
    unsigned char type = format[1] & 0x0F;
    int32_t d = ndr::read_discriminant(memory, type);
    NdrpUnionFree(msg, memory + (format[1] >> 4), format + 2, d);
}

void NdrNonEncapsulatedUnionFree(NdrStubMessage *msg, unsigned char *memory,
                                 const unsigned char *format) {
    if (!memory)
        return;
    int32_t d = (int32_t)NdrpComputeConformance(msg, memory, format);
    NdrpUnionFree(msg, memory, ndr::fmt_target(format + 6), d);
}

void NdrpUnionFree(NdrStubMessage *msg, unsigned char *body, const unsigned char *arms,
                   int32_t discriminant) {
    ndr::Depth depth(msg);
    const unsigned char *arm = ndr::union_arm(arms, discriminant);
    if (!arm)
        return;
    uint16_t value = ndr::fmt_u16(arm);
    if (!value || (value & 0xFF00) == 0x8000)
        return;
    const unsigned char *t = ndr::fmt_target(arm);
    if (t[0] >= FC_RP && t[0] <= FC_FP) {
        NdrPointerFree(msg, *(unsigned char **)(void *)body, t);
        return;
    }
    if (NdrFreeRoutineFn fn = pfnFreeRoutines[t[0] & 0x7F])
        fn(msg, body, t);
}

void NdrHardStructFree(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format) {
    if (!memory || !ndr::fmt_i16(format + 14))
        return;
    const unsigned char *u = ndr::fmt_target(format + 14);
    if (NdrFreeRoutineFn fn = pfnFreeRoutines[u[0] & 0x7F])
        fn(msg, memory + ndr::fmt_u16(format + 12), u);
}

// The block holds the pointee and all below it.
void NdrByteCountPointerFree(NdrStubMessage *msg, unsigned char *memory, const unsigned char *) {
    if (!memory || in_received_buffer(msg, memory))
        return;
    if (msg->free)
        msg->free(memory);
}

void NdrXmitOrRepAsFree(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format) {
    if (!memory || (msg->flags & NDR_FLAG_DONT_FREE_PRESENTED))
        return;
    const NdrStubDescriptor *desc = msg->descriptor;
    if (!desc || !desc->xmit_routines)
        return;
    unsigned char *saved = msg->presented;
    msg->presented = memory;
    desc->xmit_routines[ndr::fmt_u16(format + 2)].free_inst(msg);
    msg->presented = saved;
}

void NdrUserMarshalFree(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format) {
    const NdrStubDescriptor *desc = msg->descriptor;
    if (!memory || !desc || !desc->user_marshal)
        return;
    NdrUserMarshalFlags uf = {msg->dest_context & 0xFF, msg,
                              format[1] & 0x20 ? format + 10 : nullptr};
    desc->user_marshal[ndr::fmt_u16(format + 2)].free(&uf, memory);
}

void NdrInterfacePointerFree(NdrStubMessage *, unsigned char *, const unsigned char *) {}

} // extern "C"
