// Buffer sizing: an upper bound of the bytes marshalling writes, added to the stub message's
// buffer length. With embedded pointers ignored the same routines measure a flat part exactly,
// which marshalling uses to place the pointees behind it.
#include <string.h>

#include "ndrpriv.h"

using ndr::add_len;
using ndr::align_len;
using ndr::Depth;
using ndr::fmt_i16;
using ndr::fmt_target;
using ndr::fmt_u16;
using ndr::fmt_u32;
using ndr::raise;

namespace {

void align_to(NdrStubMessage *msg, unsigned mask) {
    msg->buffer_length = align_len(msg->buffer_length, mask);
}

void add_aligned(NdrStubMessage *msg, unsigned mask, uint64_t n) {
    align_to(msg, mask);
    add_len(msg, n);
}

void call_size(NdrStubMessage *msg, unsigned char *memory, const unsigned char *f) {
    NdrSizeFn fn = pfnSizeRoutines[f[0] & 0x7F];
    if (!fn)
        raise(RPC_S_INTERNAL_ERROR);
    fn(msg, memory, f);
}

bool is_pointer_kind(unsigned char c) {
    return c >= FC_RP && c <= FC_FP;
}

bool negative(uint32_t v) {
    return (int32_t)v < 0;
}

} // namespace

namespace ndr {

unsigned char *flat_end(NdrStubMessage *msg, unsigned char *start, unsigned char *memory,
                        const unsigned char *format) {
    uint32_t saved_length = msg->buffer_length;
    int saved_ignore = msg->ignore_embedded;
    unsigned char *base = base8(start);
    msg->buffer_length = (uint32_t)(start - base);
    msg->ignore_embedded = 1;
    call_size(msg, memory, format);
    unsigned char *end = base + msg->buffer_length;
    msg->buffer_length = saved_length;
    msg->ignore_embedded = saved_ignore;
    return end;
}

} // namespace ndr

extern "C" {

NDR_SIZE(NdrUDTSimpleTypeSize) {
    (void)memory;
    unsigned char c = format[0];
    if (c > FC_ERROR_STATUS_T)
        raise(RPC_S_INTERNAL_ERROR);
    add_aligned(msg, SimpleTypeAlignment[c], SimpleTypeBufferSize[c]);
}

NDR_SIZE(NdrPointerBufferSize) {
    if (format[0] != FC_RP)
        add_aligned(msg, 3, 4);
    NdrpPointerBufferSize(msg, memory, format);
}

void NdrpPointerBufferSize(NdrStubMessage *msg, unsigned char *pointer,
                           const unsigned char *format) {
    if (!pointer)
        return;
    if (format[0] == FC_FP) {
        if (!msg->full_ptrs)
            raise(RPC_S_INTERNAL_ERROR);
        if (NdrFullPointerQueryPointer(msg->full_ptrs, pointer, FULL_POINTER_BUF_SIZED, nullptr))
            return;
    } else if (!is_pointer_kind(format[0])) {
        raise(RPC_S_INTERNAL_ERROR);
    }
    Depth depth(msg);
    if (format[1] & FC_SIMPLE_POINTER) {
        if (ndr::is_conformant_string(format[2]))
            NdrConformantStringBufferSize(msg, pointer, format + 2);
        else
            add_len(msg, 16);
        return;
    }
    const unsigned char *target = fmt_target(format + 2);
    if (format[1] & FC_POINTER_DEREF)
        pointer = *(unsigned char **)pointer;
    call_size(msg, pointer, target);
}

NDR_SIZE(NdrSimpleStructBufferSize) {
    add_aligned(msg, format[1], fmt_u16(format + 2));
    if (format[0] == FC_PSTRUCT)
        NdrpEmbeddedPointerBufferSize(msg, memory, format + 4);
}

NDR_SIZE(NdrConformantStructBufferSize) {
    uint32_t fixed = fmt_u16(format + 2);
    add_aligned(msg, 3, 4);
    add_aligned(msg, format[1], fixed);
    NdrpConformantArrayBufferSize(msg, memory + fixed, fmt_target(format + 4));
    if (format[0] == FC_CPSTRUCT)
        NdrpEmbeddedPointerBufferSize(msg, memory, format + 6);
}

NDR_SIZE(NdrConformantVaryingStructBufferSize) {
    uint32_t fixed = fmt_u16(format + 2);
    const unsigned char *array = fmt_target(format + 4);
    add_aligned(msg, 3, 4);
    add_aligned(msg, format[1], fixed);
    if (array[0] == FC_CVARRAY)
        NdrpConformantVaryingArrayBufferSize(msg, memory + fixed, array);
    else if (ndr::is_conformant_string(array[0]))
        NdrpConformantStringBufferSize(msg, memory + fixed, array);
    else
        raise(RPC_S_INTERNAL_ERROR);
    if (format[6] == FC_PP)
        NdrpEmbeddedPointerBufferSize(msg, memory, format + 6);
}

NDR_SIZE(NdrHardStructBufferSize) {
    add_aligned(msg, format[1], fmt_u16(format + 10));
    if (fmt_i16(format + 14))
        call_size(msg, memory + fmt_u16(format + 12), fmt_target(format + 14));
}

NDR_SIZE(NdrComplexStructBufferSize) {
    Depth depth(msg);
    unsigned char *saved_memory = msg->memory;
    msg->memory = memory;
    const unsigned char *array = fmt_i16(format + 4) ? fmt_target(format + 4) : nullptr;
    const unsigned char *pointers = fmt_i16(format + 6) ? fmt_target(format + 6) : nullptr;
    if (array)
        add_aligned(msg, 3, 4 * (uint64_t)NdrpArrayDimensions(array, 0));
    align_to(msg, format[1]);
    unsigned char *m = memory;
    for (const unsigned char *p = format + 8; *p != FC_END; p++) {
        unsigned char c = *p;
        if (ndr::is_simple(c)) {
            add_aligned(msg, SimpleTypeAlignment[c], SimpleTypeBufferSize[c]);
            m += SimpleTypeMemorySize[c];
            continue;
        }
        switch (c) {
        case FC_POINTER:
            if (!pointers)
                raise(RPC_S_INTERNAL_ERROR);
            add_aligned(msg, 3, 4);
            if (!msg->ignore_embedded) {
                NdrpPointerBufferSize(msg, *(unsigned char **)m, pointers);
                align_to(msg, format[1]);
            }
            pointers += 4;
            m += sizeof(void *);
            break;
        case FC_ALIGNM2:
        case FC_ALIGNM4:
        case FC_ALIGNM8: {
            unsigned mask = c == FC_ALIGNM2 ? 1 : c == FC_ALIGNM4 ? 3 : 7;
            m = memory + align_len((uint32_t)(m - memory), mask);
            break;
        }
        case FC_PAD:
            break;
        case FC_EMBEDDED_COMPLEX: {
            m += p[1];
            const unsigned char *t = fmt_target(p + 2);
            call_size(msg, t[0] == FC_IP ? *(unsigned char **)m : m, t);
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
    if (array) {
        switch (array[0]) {
        case FC_CARRAY:
            NdrpConformantArrayBufferSize(msg, m, array);
            break;
        case FC_CVARRAY:
            NdrpConformantVaryingArrayBufferSize(msg, m, array);
            break;
        case FC_BOGUS_ARRAY:
            NdrpComplexArrayBufferSize(msg, m, array);
            break;
        case FC_C_WSTRING:
            m = memory + align_len((uint32_t)(m - memory), 1);
            NdrpConformantStringBufferSize(msg, m, array);
            break;
        case FC_C_CSTRING:
        case FC_C_BSTRING:
        case FC_C_SSTRING:
            NdrpConformantStringBufferSize(msg, m, array);
            break;
        default:
            raise(RPC_S_INTERNAL_ERROR);
        }
    }
    if (!msg->ignore_embedded)
        add_aligned(msg, 3, 4);
    msg->memory = saved_memory;
}

NDR_SIZE(NdrFixedArrayBufferSize) {
    bool large = format[0] == FC_LGFARRAY;
    add_aligned(msg, format[1], large ? fmt_u32(format + 2) : fmt_u16(format + 2));
    const unsigned char *layout = format + (large ? 6 : 4);
    if (layout[0] == FC_PP)
        NdrpEmbeddedPointerBufferSize(msg, memory, layout);
}

NDR_SIZE(NdrConformantArrayBufferSize) {
    add_aligned(msg, 3, 4);
    NdrpConformantArrayBufferSize(msg, memory, format);
}

NDR_SIZE(NdrpConformantArrayBufferSize) {
    uint32_t count = NdrpComputeConformance(msg, memory, format);
    if (negative(count))
        raise(RPC_X_INVALID_BOUND);
    if (!count)
        return;
    add_aligned(msg, format[1], ndr::checked_product(count, fmt_u16(format + 2)));
    if (format[8] == FC_PP)
        NdrpEmbeddedPointerBufferSize(msg, memory, format + 8);
}

NDR_SIZE(NdrConformantVaryingArrayBufferSize) {
    add_aligned(msg, 3, 4);
    NdrpConformantVaryingArrayBufferSize(msg, memory, format);
}

NDR_SIZE(NdrpConformantVaryingArrayBufferSize) {
    add_aligned(msg, 3, 8);
    NdrpComputeVariance(msg, memory, format);
    if (msg->check_bounds) {
        uint32_t max = NdrpComputeConformance(msg, memory, format);
        if (negative(max) || negative(msg->offset) || negative(msg->actual_count) ||
            (uint64_t)max < (uint64_t)msg->offset + msg->actual_count)
            raise(RPC_X_INVALID_BOUND);
    }
    if (!msg->actual_count)
        return;
    add_aligned(msg, format[1], ndr::checked_product(msg->actual_count, fmt_u16(format + 2)));
    if (format[12] == FC_PP) {
        msg->max_count = msg->actual_count;
        NdrpEmbeddedPointerBufferSize(msg, memory, format + 12);
    }
}

NDR_SIZE(NdrVaryingArrayBufferSize) {
    bool large = format[0] == FC_LGVARRAY;
    add_aligned(msg, 3, 8);
    NdrpComputeVariance(msg, memory, format);
    if (msg->check_bounds) {
        uint32_t elements = large ? fmt_u32(format + 6) : fmt_u16(format + 4);
        if (negative(msg->offset) || negative(msg->actual_count) ||
            (uint64_t)elements < (uint64_t)msg->offset + msg->actual_count)
            raise(RPC_X_INVALID_BOUND);
    }
    if (!msg->actual_count)
        return;
    uint32_t esize = fmt_u16(format + (large ? 10 : 6));
    add_aligned(msg, format[1], ndr::checked_product(msg->actual_count, esize));
    const unsigned char *layout = format + (large ? 16 : 12);
    if (layout[0] == FC_PP) {
        msg->max_count = msg->actual_count;
        NdrpEmbeddedPointerBufferSize(msg, memory, layout);
    }
}

NDR_SIZE(NdrComplexArrayBufferSize) {
    if (fmt_u32(format + 4) != 0xFFFFFFFFu && !msg->array_info)
        add_aligned(msg, 3, 4 * (uint64_t)NdrpArrayDimensions(format, 0));
    NdrpComplexArrayBufferSize(msg, memory, format);
}

NDR_SIZE(NdrpComplexArrayBufferSize) {
    Depth depth(msg);
    NdrArrayInfo local = {};
    bool own = !msg->array_info;
    if (own)
        msg->array_info = &local;
    NdrArrayInfo *ai = msg->array_info;
    int dim = ai->dimension;
    bool conformant = fmt_u32(format + 4) != 0xFFFFFFFFu;
    bool varying = fmt_u32(format + 8) != 0xFFFFFFFFu;
    uint32_t count = conformant ? NdrpComputeConformance(msg, memory, format) : fmt_u16(format + 2);
    uint32_t max = count;
    uint32_t offset = 0;
    if (varying) {
        if (dim == 0)
            add_aligned(msg, 3, 8 * (uint64_t)NdrpArrayDimensions(format, 1));
        NdrpComputeVariance(msg, memory, format);
        offset = msg->offset;
        count = msg->actual_count;
        if (msg->check_bounds && (negative(max) || negative(offset) || negative(count) ||
                                  (uint64_t)max < (uint64_t)offset + count))
            raise(RPC_X_INVALID_BOUND);
    } else if (negative(count)) {
        raise(RPC_X_INVALID_BOUND);
    }
    if (count) {
        align_to(msg, format[1]);
        const unsigned char *elem = format + 12;
        unsigned char c = elem[0];
        if (is_pointer_kind(c)) {
            unsigned char **cells = (unsigned char **)memory + offset;
            // A pointee is no part of the array: its own counts travel with it.
            msg->array_info = nullptr;
            for (uint32_t i = 0; i < count; i++) {
                add_aligned(msg, 3, 4);
                if (!msg->ignore_embedded)
                    NdrpPointerBufferSize(msg, cells[i], elem);
            }
            msg->array_info = ai;
        } else if (c == FC_IP) {
            add_aligned(msg, 3, ndr::checked_product(count, 4));
        } else if (ndr::is_simple(c)) {
            add_aligned(msg, SimpleTypeAlignment[c],
                        ndr::checked_product(count, SimpleTypeBufferSize[c]));
        } else if (c == FC_EMBEDDED_COMPLEX) {
            const unsigned char *t = fmt_target(elem + 2);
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
                call_size(msg, m, t);
                msg->array_info = ai;
                ai->dimension = dim;
            }
        } else {
            raise(RPC_S_INTERNAL_ERROR);
        }
    }
    if (own)
        msg->array_info = nullptr;
}

NDR_SIZE(NdrConformantStringBufferSize) {
    if (!msg->array_info)
        add_aligned(msg, 3, 4);
    NdrpConformantStringBufferSize(msg, memory, format);
}

NDR_SIZE(NdrpConformantStringBufferSize) {
    if (!memory)
        raise(RPC_X_NULL_REF_POINTER);
    add_aligned(msg, 3, 8);
    uint32_t count;
    uint64_t wire;
    ndr::string_lengths(memory, format, &count, &wire);
    bool sized = (format[0] == FC_C_SSTRING ? format[2] : format[1]) == FC_STRING_SIZED;
    if (msg->check_bounds && sized) {
        uint32_t conf = NdrpComputeConformance(msg, memory, format);
        uint64_t scale = format[0] == FC_C_SSTRING ? format[1] : format[0] == FC_C_WSTRING ? 2 : 1;
        if (negative(conf) || (uint64_t)conf * scale < wire)
            raise(RPC_X_INVALID_BOUND);
    }
    add_len(msg, wire);
}

NDR_SIZE(NdrNonConformantStringBufferSize) {
    if (format[0] < FC_CSTRING || format[0] > FC_WSTRING)
        raise(RPC_S_INTERNAL_ERROR);
    if (!memory)
        raise(RPC_X_NULL_REF_POINTER);
    add_aligned(msg, 3, 8);
    uint32_t count;
    uint64_t wire;
    ndr::string_lengths(memory, format, &count, &wire);
    if (msg->check_bounds) {
        uint64_t scale = format[0] == FC_SSTRING ? format[1] : format[0] == FC_WSTRING ? 2 : 1;
        if ((uint64_t)fmt_u16(format + 2) * scale < wire)
            raise(RPC_X_INVALID_BOUND);
    }
    add_len(msg, wire);
}

NDR_SIZE(NdrEncapsulatedUnionBufferSize) {
    unsigned char type = format[1] & 0x0F;
    int32_t d = ndr::read_discriminant(memory, type);
    NdrpUnionBufferSize(msg, memory + (format[1] >> 4), format + 2, d, type);
}

NDR_SIZE(NdrNonEncapsulatedUnionBufferSize) {
    int32_t d = (int32_t)NdrpComputeConformance(msg, memory, format);
    NdrpUnionBufferSize(msg, memory, fmt_target(format + 6), d, format[1]);
}

void NdrpUnionBufferSize(NdrStubMessage *msg, unsigned char *memory, const unsigned char *arms,
                         int32_t discriminant, unsigned char type) {
    Depth depth(msg);
    if (type > FC_ERROR_STATUS_T)
        raise(RPC_S_INTERNAL_ERROR);
    add_aligned(msg, SimpleTypeAlignment[type], SimpleTypeBufferSize[type]);
    align_to(msg, fmt_u16(arms + 2) >> 12);
    const unsigned char *arm = ndr::union_arm(arms, discriminant);
    if (!arm)
        raise(RPC_S_INVALID_TAG);
    uint16_t value = fmt_u16(arm);
    if (!value)
        return;
    if ((value & 0xFF00) == 0x8000) {
        unsigned char c = (unsigned char)value;
        if (c > FC_ERROR_STATUS_T)
            raise(RPC_S_INTERNAL_ERROR);
        add_aligned(msg, SimpleTypeAlignment[c], SimpleTypeBufferSize[c]);
        return;
    }
    const unsigned char *t = fmt_target(arm);
    if (is_pointer_kind(t[0])) {
        if (msg->ignore_embedded)
            add_aligned(msg, 3, 4);
        else
            NdrPointerBufferSize(msg, *(unsigned char **)memory, t);
        return;
    }
    call_size(msg, memory, t);
}

NDR_SIZE(NdrByteCountPointerBufferSize) {
    if (format[1] == FC_PAD)
        call_size(msg, memory, fmt_target(format + 6));
    else
        add_len(msg, 16);
}

NDR_SIZE(NdrXmitOrRepAsBufferSize) {
    uint16_t wire = fmt_u16(format + 6);
    if (wire) {
        add_aligned(msg, format[1] & 0x0F, wire);
        return;
    }
    const NdrStubDescriptor *desc = msg->descriptor;
    if (!desc || !desc->xmit_routines)
        raise(RPC_S_INTERNAL_ERROR);
    const NdrXmitRoutines *r = &desc->xmit_routines[fmt_u16(format + 2)];
    unsigned char *saved_presented = msg->presented;
    msg->presented = memory;
    msg->transmitted = nullptr;
    r->to_xmit(msg);
    unsigned char *xmit = msg->transmitted;
    unsigned char *object = xmit;
    if (format[0] == FC_TRANSMIT_AS_PTR || format[0] == FC_REPRESENT_AS_PTR)
        object = *(unsigned char **)xmit;
    const unsigned char *t = fmt_target(format + 8);
    if (ndr::is_simple(t[0]))
        add_aligned(msg, SimpleTypeAlignment[t[0]], SimpleTypeBufferSize[t[0]]);
    else
        call_size(msg, object, t);
    msg->transmitted = xmit;
    r->free_xmit(msg);
    msg->presented = saved_presented;
}

NDR_SIZE(NdrUserMarshalBufferSize) {
    unsigned char flags = format[1];
    align_to(msg, flags & 0x0F);
    if (flags & 0xC0) {
        if ((flags & 0x80) || msg->pointer_mark)
            add_aligned(msg, 3, 4);
        if (msg->ignore_embedded)
            return;
        add_len(msg, 8);
    }
    uint16_t wire = fmt_u16(format + 6);
    if (wire) {
        add_len(msg, wire);
        return;
    }
    const NdrStubDescriptor *desc = msg->descriptor;
    if (!desc || !desc->user_marshal)
        raise(RPC_S_INTERNAL_ERROR);
    const NdrUserMarshalRoutines *r = &desc->user_marshal[fmt_u16(format + 2)];
    NdrUserMarshalFlags uf = {msg->dest_context & 0xFF, msg, flags & 0x20 ? format + 10 : nullptr};
    uint32_t length = r->size(&uf, msg->buffer_length, memory);
    if (length < msg->buffer_length || length > ndr::kMaxTotal)
        raise(RPC_X_INVALID_BOUND);
    msg->buffer_length = length;
}

NDR_SIZE(NdrInterfacePointerBufferSize) {
    (void)msg;
    (void)memory;
    (void)format;
}

// The 20-byte wire form of a context handle.
NDR_SIZE(NdrContextHandleSize) {
    (void)memory;
    (void)format;
    add_aligned(msg, 3, 20);
}

void NdrpEmbeddedPointerBufferSize(NdrStubMessage *msg, unsigned char *, const unsigned char *) {
    if (msg->ignore_embedded)
        return;
    raise(RPC_S_INTERNAL_ERROR);
}

void NdrpEmbeddedRepeatPointerBufferSize(NdrStubMessage *msg, unsigned char *,
                                         const unsigned char *) {
    if (msg->ignore_embedded)
        return;
    raise(RPC_S_INTERNAL_ERROR);
}

} // extern "C"
