// Marshalling: values described by type format strings written from memory into the message
// buffer in NDR. The flat part of a complex structure or array goes at the buffer position and
// its pointees at the pointer buffer mark. Every write is checked against the buffer obtained.
#include <string.h>

#include "codeset/qvulang.h"
#include "ndrpriv.h"

using ndr::align;
using ndr::Depth;
using ndr::fmt_i16;
using ndr::fmt_target;
using ndr::fmt_u16;
using ndr::fmt_u32;
using ndr::need;
using ndr::put_u32;
using ndr::raise;

namespace {

// Aligns the buffer position, zeroing the padding: no stale buffer bytes go to the peer.
void pad_to(NdrStubMessage *msg, unsigned mask) {
    unsigned char *to = align(msg->buffer, mask);
    need(msg, (uint64_t)(to - msg->buffer));
    memset(msg->buffer, 0, (size_t)(to - msg->buffer));
    msg->buffer = to;
}

void put_bytes(NdrStubMessage *msg, const void *src, uint64_t n) {
    need(msg, n);
    if (n)
        memcpy(msg->buffer, src, n);
    msg->buffer += n;
}

// The 4-aligned max-count slot of a conformant array or string; remembered as the buffer mark.
void reserve_count(NdrStubMessage *msg) {
    pad_to(msg, 3);
    need(msg, 4);
    msg->buffer_mark = msg->buffer;
    msg->buffer += 4;
}

void put_at(unsigned char *slot, uint32_t v) {
    memcpy(slot, &v, 4);
}

// A non-zero referent id for a unique or embedded reference pointer: a per-call counter, so no
// address travels to the peer.
uint32_t next_ref_id(NdrStubMessage *msg) {
    msg->last_ref_id = msg->last_ref_id ? msg->last_ref_id + 4 : 0x00020000u;
    return msg->last_ref_id;
}

bool is_pointer_kind(unsigned char c) {
    return c >= FC_RP && c <= FC_FP;
}

// A pointer embedded in a structure, array or union arm: its id at the 4-aligned buffer
// position, its pointee at the pointer buffer mark (or right behind the id without a mark).
void deferred_pointer(NdrStubMessage *msg, unsigned char *pointer, const unsigned char *desc) {
    pad_to(msg, 3);
    need(msg, 4);
    unsigned char *slot = msg->buffer;
    msg->buffer += 4;
    if (!msg->pointer_mark) {
        NdrpPointerMarshall(msg, slot, pointer, desc);
        return;
    }
    unsigned char *saved = msg->buffer;
    msg->buffer = msg->pointer_mark;
    msg->pointer_mark = nullptr;
    NdrpPointerMarshall(msg, slot, pointer, desc);
    msg->pointer_mark = msg->buffer;
    msg->buffer = saved;
}

void call_marshall(NdrStubMessage *msg, unsigned char *memory, const unsigned char *f) {
    NdrMarshallFn fn = pfnMarshallRoutines[f[0] & 0x7F];
    if (!fn)
        raise(RPC_S_INTERNAL_ERROR);
    fn(msg, memory, f);
}

// Simple member types a structure's member layout accepts.
bool member_simple(unsigned char c) {
    switch (c) {
    case FC_BYTE:
    case FC_CHAR:
    case FC_SMALL:
    case FC_WCHAR:
    case FC_SHORT:
    case FC_LONG:
    case FC_FLOAT:
    case FC_HYPER:
    case FC_DOUBLE:
    case FC_ENUM16:
    case FC_ENUM32:
    case FC_ERROR_STATUS_T:
        return true;
    default:
        return false;
    }
}

// Offset 0, the actual count and the characters (wide strings converted to UTF-16).
void put_string_body(NdrStubMessage *msg, const unsigned char *memory, const unsigned char *f,
                     uint32_t count, uint64_t wire) {
    put_u32(msg, 0);
    put_u32(msg, count);
    if (wire > ndr::kMaxTotal)
        raise(RPC_X_INVALID_BOUND);
    need(msg, wire);
    if (f[0] == FC_C_WSTRING || f[0] == FC_WSTRING) {
        memset(msg->buffer, 0, wire);
        uint32_t bytes = (uint32_t)strlen((const char *)memory);
        if (bytes)
            ndr__mbstou16((uint16_t *)(void *)msg->buffer, (const char *)memory, bytes,
                          (uint32_t)wire - 2);
    } else {
        memcpy(msg->buffer, memory, wire);
    }
    msg->buffer += wire;
}

} // namespace

namespace ndr {

// A union discriminant read from memory by its type.
int32_t read_discriminant(const unsigned char *p, unsigned char type) {
    switch (type) {
    case FC_CHAR:
    case FC_SMALL:
        return (int8_t)p[0];
    case FC_USMALL:
        return p[0];
    case FC_WCHAR:
    case FC_USHORT: {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    case FC_SHORT:
    case FC_ENUM16: {
        int16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    case FC_LONG:
    case FC_ULONG:
    case FC_ENUM32: {
        int32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
}

// Count and wire length of a conformant or bounded string in memory.
void string_lengths(const unsigned char *memory, const unsigned char *f, uint32_t *count,
                    uint64_t *wire) {
    switch (f[0]) {
    case FC_C_CSTRING:
    case FC_C_BSTRING:
    case FC_CSTRING:
    case FC_BSTRING:
        *count = (uint32_t)strlen((const char *)memory) + 1;
        *wire = *count;
        return;
    case FC_C_SSTRING:
    case FC_SSTRING:
        *count = NdrpStringStructLen(memory, f[1]) + 1;
        *wire = (uint64_t)*count * f[1];
        return;
    case FC_C_WSTRING:
    case FC_WSTRING:
        *count = ndr::wide_units((const char *)memory);
        *wire = 2 * (uint64_t)*count;
        return;
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
}

uint32_t wide_units(const char *text) {
    return NtMbsBufferToUnicodeBufferLength(text) / 2 + 1;
}

} // namespace ndr

extern "C" {

void NdrSimpleTypeMarshall(NdrStubMessage *msg, unsigned char *memory, unsigned char type) {
    switch (type) {
    case FC_BYTE:
    case FC_CHAR:
    case FC_SMALL:
    case FC_USMALL:
        put_bytes(msg, memory, 1);
        return;
    case FC_WCHAR:
    case FC_SHORT:
    case FC_USHORT:
        pad_to(msg, 1);
        put_bytes(msg, memory, 2);
        return;
    case FC_LONG:
    case FC_ULONG:
    case FC_FLOAT:
    case FC_ENUM32:
    case FC_ERROR_STATUS_T:
        pad_to(msg, 3);
        put_bytes(msg, memory, 4);
        return;
    case FC_HYPER:
    case FC_DOUBLE:
        pad_to(msg, 7);
        put_bytes(msg, memory, 8);
        return;
    case FC_ENUM16: {
        uint32_t v;
        memcpy(&v, memory, 4);
        if (v > 0x7FFF)
            raise(RPC_X_ENUM_VALUE_OUT_OF_RANGE);
        uint16_t w = (uint16_t)v;
        pad_to(msg, 1);
        put_bytes(msg, &w, 2);
        return;
    }
    case FC_IGNORE:
        return;
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
}

unsigned char *NdrUDTSimpleTypeMarshall1(NdrStubMessage *msg, unsigned char *memory,
                                         const unsigned char *format) {
    NdrSimpleTypeMarshall(msg, memory, format[0]);
    return nullptr;
}

NDR_MARSHALL(NdrPointerMarshall) {
    unsigned char *slot = nullptr;
    if (format[0] != FC_RP) {
        pad_to(msg, 3);
        need(msg, 4);
        slot = msg->buffer;
        msg->buffer += 4;
    }
    NdrpPointerMarshall(msg, slot, memory, format);
    return nullptr;
}

void NdrpPointerMarshall(NdrStubMessage *msg, unsigned char *slot, unsigned char *pointer,
                         const unsigned char *format) {
    switch (format[0]) {
    case FC_RP:
        if (!pointer)
            raise(RPC_X_NULL_REF_POINTER);
        if (slot)
            put_at(slot, next_ref_id(msg));
        break;
    case FC_UP:
    case FC_OP:
        if (!pointer) {
            put_at(slot, 0);
            return;
        }
        put_at(slot, next_ref_id(msg));
        break;
    case FC_FP: {
        if (!msg->full_ptrs)
            raise(RPC_S_INTERNAL_ERROR);
        uint32_t id = 0;
        int done =
            NdrFullPointerQueryPointer(msg->full_ptrs, pointer, FULL_POINTER_MARSHALLED, &id);
        // A reply carrying the id back must carry this pointee.
        ndr::full_pointer_pointee(msg->full_ptrs, id, format, false);
        put_at(slot, id);
        if (done)
            return;
        break;
    }
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
    Depth depth(msg);
    if (format[1] & FC_SIMPLE_POINTER) {
        if (ndr::is_conformant_string(format[2]))
            NdrConformantStringMarshall(msg, pointer, format + 2);
        else
            NdrSimpleTypeMarshall(msg, pointer, format[2]);
        return;
    }
    const unsigned char *target = fmt_target(format + 2);
    if (format[1] & FC_POINTER_DEREF)
        pointer = *(unsigned char **)pointer;
    call_marshall(msg, pointer, target);
}

NDR_MARSHALL(NdrSimpleStructMarshall) {
    pad_to(msg, format[1]);
    unsigned char *start = msg->buffer;
    put_bytes(msg, memory, fmt_u16(format + 2));
    msg->buffer_mark = start;
    if (format[0] == FC_PSTRUCT)
        NdrpEmbeddedPointerMarshall(msg, memory, format + 4);
    return nullptr;
}

NDR_MARSHALL(NdrConformantStructMarshall) {
    uint32_t fixed = fmt_u16(format + 2);
    const unsigned char *array = fmt_target(format + 4);
    uint32_t count = NdrpComputeConformance(msg, memory + fixed, array);
    put_u32(msg, count);
    pad_to(msg, format[1]);
    unsigned char *start = msg->buffer;
    put_bytes(msg, memory, fixed + ndr::checked_product(count, fmt_u16(array + 2)));
    if (format[0] == FC_CPSTRUCT) {
        msg->buffer_mark = start;
        NdrpEmbeddedPointerMarshall(msg, memory, format + 6);
    }
    return nullptr;
}

NDR_MARSHALL(NdrConformantVaryingStructMarshall) {
    uint32_t fixed = fmt_u16(format + 2);
    const unsigned char *array = fmt_target(format + 4);
    reserve_count(msg);
    pad_to(msg, format[1]);
    unsigned char *start = msg->buffer;
    put_bytes(msg, memory, fixed);
    if (array[0] == FC_CVARRAY)
        NdrpConformantVaryingArrayMarshall(msg, memory + fixed, array);
    else if (ndr::is_conformant_string(array[0]))
        NdrpConformantStringMarshall(msg, memory + fixed, array);
    else
        raise(RPC_S_INTERNAL_ERROR);
    if (format[6] == FC_PP) {
        msg->buffer_mark = start;
        NdrpEmbeddedPointerMarshall(msg, memory, format + 6);
    }
    return nullptr;
}

NDR_MARSHALL(NdrHardStructMarshall) {
    pad_to(msg, format[1]);
    uint16_t enum_offset = fmt_u16(format + 8);
    if (enum_offset != 0xFFFF) {
        uint32_t v;
        memcpy(&v, memory + enum_offset, 4);
        if (v > 0x7FFF)
            raise(RPC_X_ENUM_VALUE_OUT_OF_RANGE);
    }
    put_bytes(msg, memory, fmt_u16(format + 10));
    if (fmt_i16(format + 14)) {
        const unsigned char *u = fmt_target(format + 14);
        call_marshall(msg, memory + fmt_u16(format + 12), u);
    }
    return nullptr;
}

NDR_MARSHALL(NdrComplexStructMarshall) {
    Depth depth(msg);
    unsigned char *saved_memory = msg->memory;
    msg->memory = memory;
    const unsigned char *array = fmt_i16(format + 4) ? fmt_target(format + 4) : nullptr;
    const unsigned char *pointers = fmt_i16(format + 6) ? fmt_target(format + 6) : nullptr;
    unsigned char *start = msg->buffer;
    unsigned char *counts = nullptr;
    if (array) {
        pad_to(msg, 3);
        counts = msg->buffer;
        uint32_t dims = NdrpArrayDimensions(array, 0);
        need(msg, 4 * (uint64_t)dims);
        msg->buffer += 4 * dims;
    }
    pad_to(msg, format[1]);
    bool set_mark = false;
    if (!msg->pointer_mark) {
        msg->pointer_mark = ndr::flat_end(msg, start, memory, format);
        set_mark = true;
    }
    unsigned char *m = memory;
    for (const unsigned char *p = format + 8; *p != FC_END; p++) {
        unsigned char c = *p;
        if (member_simple(c)) {
            NdrSimpleTypeMarshall(msg, m, c);
            m += SimpleTypeMemorySize[c];
            continue;
        }
        switch (c) {
        case FC_IGNORE:
            pad_to(msg, 3);
            need(msg, 4);
            memset(msg->buffer, 0, 4);
            msg->buffer += 4;
            m += 4;
            break;
        case FC_POINTER:
            if (!pointers)
                raise(RPC_S_INTERNAL_ERROR);
            deferred_pointer(msg, *(unsigned char **)m, pointers);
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
            const unsigned char *t = fmt_target(p + 2);
            call_marshall(msg, t[0] == FC_IP ? *(unsigned char **)m : m, t);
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
        msg->buffer_mark = counts;
        switch (array[0]) {
        case FC_CARRAY:
            NdrpConformantArrayMarshall(msg, m, array);
            break;
        case FC_CVARRAY:
            NdrpConformantVaryingArrayMarshall(msg, m, array);
            break;
        case FC_BOGUS_ARRAY:
            NdrpComplexArrayMarshall(msg, m, array);
            break;
        case FC_C_WSTRING:
            m = memory + ndr::align_len((uint32_t)(m - memory), 1);
            NdrpConformantStringMarshall(msg, m, array);
            break;
        case FC_C_CSTRING:
        case FC_C_BSTRING:
        case FC_C_SSTRING:
            NdrpConformantStringMarshall(msg, m, array);
            break;
        default:
            raise(RPC_S_INTERNAL_ERROR);
        }
    }
    if (set_mark) {
        msg->buffer = msg->pointer_mark;
        msg->pointer_mark = nullptr;
    }
    msg->memory = saved_memory;
    return nullptr;
}

NDR_MARSHALL(NdrFixedArrayMarshall) {
    bool large = format[0] == FC_LGFARRAY;
    pad_to(msg, format[1]);
    unsigned char *start = msg->buffer;
    put_bytes(msg, memory, large ? fmt_u32(format + 2) : fmt_u16(format + 2));
    const unsigned char *layout = format + (large ? 6 : 4);
    if (layout[0] == FC_PP) {
        msg->buffer_mark = start;
        NdrpEmbeddedPointerMarshall(msg, memory, layout);
    }
    return nullptr;
}

NDR_MARSHALL(NdrConformantArrayMarshall) {
    reserve_count(msg);
    return NdrpConformantArrayMarshall(msg, memory, format);
}

NDR_MARSHALL(NdrpConformantArrayMarshall) {
    uint32_t count = NdrpComputeConformance(msg, memory, format);
    put_at(msg->buffer_mark, count);
    if (!count)
        return nullptr;
    pad_to(msg, format[1]);
    unsigned char *start = msg->buffer;
    put_bytes(msg, memory, ndr::checked_product(count, fmt_u16(format + 2)));
    if (format[8] == FC_PP) {
        msg->buffer_mark = start;
        NdrpEmbeddedPointerMarshall(msg, memory, format + 8);
    }
    return nullptr;
}

NDR_MARSHALL(NdrConformantVaryingArrayMarshall) {
    reserve_count(msg);
    return NdrpConformantVaryingArrayMarshall(msg, memory, format);
}

NDR_MARSHALL(NdrpConformantVaryingArrayMarshall) {
    unsigned char *slot = msg->buffer_mark;
    put_at(slot, NdrpComputeConformance(msg, memory, format));
    NdrpComputeVariance(msg, memory, format);
    put_u32(msg, msg->offset);
    put_u32(msg, msg->actual_count);
    if (!msg->actual_count)
        return nullptr;
    uint32_t esize = fmt_u16(format + 2);
    pad_to(msg, format[1]);
    unsigned char *start = msg->buffer;
    put_bytes(msg, memory + ndr::checked_product(msg->offset, esize),
              ndr::checked_product(msg->actual_count, esize));
    if (format[12] == FC_PP) {
        msg->max_count = msg->actual_count;
        msg->buffer_mark = start;
        NdrpEmbeddedPointerMarshall(msg, memory, format + 12);
    }
    return nullptr;
}

NDR_MARSHALL(NdrVaryingArrayMarshall) {
    bool large = format[0] == FC_LGVARRAY;
    NdrpComputeVariance(msg, memory, format);
    put_u32(msg, msg->offset);
    put_u32(msg, msg->actual_count);
    if (!msg->actual_count)
        return nullptr;
    uint32_t esize = fmt_u16(format + (large ? 10 : 6));
    pad_to(msg, format[1]);
    unsigned char *start = msg->buffer;
    put_bytes(msg, memory + ndr::checked_product(msg->offset, esize),
              ndr::checked_product(msg->actual_count, esize));
    const unsigned char *layout = format + (large ? 16 : 12);
    if (layout[0] == FC_PP) {
        msg->max_count = msg->actual_count;
        msg->buffer_mark = start;
        NdrpEmbeddedPointerMarshall(msg, memory, layout);
    }
    return nullptr;
}

NDR_MARSHALL(NdrComplexArrayMarshall) {
    Depth depth(msg);
    bool set_mark = false;
    if (!msg->pointer_mark && format[12] != FC_RP) {
        uint32_t mc = msg->max_count, off = msg->offset, ac = msg->actual_count;
        msg->pointer_mark = ndr::flat_end(msg, msg->buffer, memory, format);
        msg->max_count = mc;
        msg->offset = off;
        msg->actual_count = ac;
        set_mark = true;
    }
    if (fmt_u32(format + 4) != 0xFFFFFFFFu && !msg->array_info) {
        pad_to(msg, 3);
        msg->buffer_mark = msg->buffer;
        uint32_t dims = NdrpArrayDimensions(format, 0);
        need(msg, 4 * (uint64_t)dims);
        msg->buffer += 4 * dims;
    }
    NdrpComplexArrayMarshall(msg, memory, format);
    if (set_mark) {
        msg->buffer = msg->pointer_mark;
        msg->pointer_mark = nullptr;
    }
    return nullptr;
}

NDR_MARSHALL(NdrpComplexArrayMarshall) {
    Depth depth(msg);
    NdrArrayInfo local = {};
    bool own = !msg->array_info;
    if (own) {
        local.max_counts_pos = msg->buffer_mark;
        msg->array_info = &local;
    }
    NdrArrayInfo *ai = msg->array_info;
    int dim = ai->dimension;
    bool conformant = fmt_u32(format + 4) != 0xFFFFFFFFu;
    bool varying = fmt_u32(format + 8) != 0xFFFFFFFFu;
    uint32_t count = fmt_u16(format + 2);
    if (conformant) {
        count = NdrpComputeConformance(msg, memory, format);
        if (!ai->max_counts_pos)
            raise(RPC_S_INTERNAL_ERROR);
        put_at(ai->max_counts_pos + 4 * dim, count);
    }
    uint32_t offset = 0;
    if (varying) {
        if (dim == 0) {
            pad_to(msg, 3);
            ai->variance_pos = msg->buffer;
            uint32_t dims = NdrpArrayDimensions(format, 1);
            need(msg, 8 * (uint64_t)dims);
            msg->buffer += 8 * dims;
        }
        if (!ai->variance_pos)
            raise(RPC_S_INTERNAL_ERROR);
        NdrpComputeVariance(msg, memory, format);
        put_at(ai->variance_pos + 8 * dim, msg->offset);
        put_at(ai->variance_pos + 8 * dim + 4, msg->actual_count);
        offset = msg->offset;
        count = msg->actual_count;
    }
    if (count) {
        pad_to(msg, format[1]);
        const unsigned char *elem = format + 12;
        unsigned char c = elem[0];
        if (is_pointer_kind(c)) {
            unsigned char **cells = (unsigned char **)memory + offset;
            // A pointee is no part of the array: its own counts travel with it.
            msg->array_info = nullptr;
            for (uint32_t i = 0; i < count; i++)
                deferred_pointer(msg, cells[i], elem);
            msg->array_info = ai;
        } else if (c == FC_IP) {
            unsigned char **cells = (unsigned char **)memory + offset;
            for (uint32_t i = 0; i < count; i++)
                put_u32(msg, cells[i] ? next_ref_id(msg) : 0);
        } else if (c == FC_ENUM16) {
            const unsigned char *m = memory + 4 * (uint64_t)offset;
            for (uint32_t i = 0; i < count; i++)
                NdrSimpleTypeMarshall(msg, (unsigned char *)m + 4 * (uint64_t)i, FC_ENUM16);
        } else if (ndr::is_simple(c)) {
            pad_to(msg, SimpleTypeAlignment[c]);
            put_bytes(msg, memory + ndr::checked_product(offset, SimpleTypeMemorySize[c]),
                      ndr::checked_product(count, SimpleTypeBufferSize[c]));
        } else if (c == FC_EMBEDDED_COMPLEX) {
            const unsigned char *t = fmt_target(elem + 2);
            ai->dimension = dim + 1;
            uint64_t esize = ndr::memory_size(msg, nullptr, t);
            ai->dimension = dim;
            bool nested = NdrTypeFlags[t[0]] & (NDR_ARRAY | NDR_STRING);
            unsigned char *m = memory + ndr::checked_product(offset, esize);
            for (uint32_t i = 0; i < count; i++, m += esize) {
                if (nested) {
                    ai->dimension = dim + 1;
                } else {
                    msg->array_info = nullptr;
                }
                call_marshall(msg, m, t);
                msg->array_info = ai;
                ai->dimension = dim;
            }
        } else {
            raise(RPC_S_INTERNAL_ERROR);
        }
    }
    if (own)
        msg->array_info = nullptr;
    return nullptr;
}

NDR_MARSHALL(NdrConformantStringMarshall) {
    if (!memory)
        raise(RPC_X_NULL_REF_POINTER);
    NdrArrayInfo *ai = msg->array_info;
    if (ai && ai->max_counts_pos)
        msg->buffer_mark = ai->max_counts_pos + 4 * ai->dimension;
    else
        reserve_count(msg);
    return NdrpConformantStringMarshall(msg, memory, format);
}

NDR_MARSHALL(NdrpConformantStringMarshall) {
    if (!memory)
        raise(RPC_X_NULL_REF_POINTER);
    uint32_t count;
    uint64_t wire;
    ndr::string_lengths(memory, format, &count, &wire);
    bool sized = (format[0] == FC_C_SSTRING ? format[2] : format[1]) == FC_STRING_SIZED;
    put_at(msg->buffer_mark, sized ? NdrpComputeConformance(msg, memory, format) : count);
    put_string_body(msg, memory, format, count, wire);
    return nullptr;
}

NDR_MARSHALL(NdrNonConformantStringMarshall) {
    if (format[0] < FC_CSTRING || format[0] > FC_WSTRING)
        raise(RPC_S_INTERNAL_ERROR);
    if (!memory)
        raise(RPC_X_NULL_REF_POINTER);
    uint32_t count;
    uint64_t wire;
    ndr::string_lengths(memory, format, &count, &wire);
    put_string_body(msg, memory, format, count, wire);
    return nullptr;
}

NDR_MARSHALL(NdrEncapsulatedUnionMarshall) {
    unsigned char type = format[1] & 0x0F;
    int32_t d = ndr::read_discriminant(memory, type);
    NdrpUnionMarshall(msg, memory + (format[1] >> 4), format + 2, d, type);
    return nullptr;
}

NDR_MARSHALL(NdrNonEncapsulatedUnionMarshall) {
    int32_t d = (int32_t)NdrpComputeConformance(msg, memory, format);
    NdrpUnionMarshall(msg, memory, fmt_target(format + 6), d, format[1]);
    return nullptr;
}

} // extern "C"

namespace ndr {

// The arm of a union for the discriminant: its field, or null for no arm and no default.
const unsigned char *union_arm(const unsigned char *arms, int32_t discriminant) {
    uint16_t n = fmt_u16(arms + 2) & 0x0FFF;
    const unsigned char *e = arms + 4;
    for (uint16_t i = 0; i < n; i++, e += 6) {
        int32_t value;
        memcpy(&value, e, 4);
        if (value == discriminant)
            return e + 4;
    }
    if (fmt_u16(e) == 0xFFFF)
        return nullptr;
    return e;
}

} // namespace ndr

extern "C" {

void NdrpUnionMarshall(NdrStubMessage *msg, unsigned char *memory, const unsigned char *arms,
                       int32_t discriminant, unsigned char type) {
    Depth depth(msg);
    int32_t d = discriminant;
    NdrSimpleTypeMarshall(msg, (unsigned char *)&d, type);
    pad_to(msg, fmt_u16(arms + 2) >> 12);
    const unsigned char *arm = ndr::union_arm(arms, discriminant);
    if (!arm)
        raise(RPC_S_INVALID_TAG);
    uint16_t value = fmt_u16(arm);
    if (!value)
        return;
    if ((value & 0xFF00) == 0x8000) {
        NdrSimpleTypeMarshall(msg, memory, (unsigned char)value);
        return;
    }
    const unsigned char *t = fmt_target(arm);
    if (is_pointer_kind(t[0])) {
        unsigned char *pointer = *(unsigned char **)memory;
        if (msg->pointer_mark)
            deferred_pointer(msg, pointer, t);
        else
            NdrPointerMarshall(msg, pointer, t);
        return;
    }
    call_marshall(msg, memory, t);
}

NDR_MARSHALL(NdrByteCountPointerMarshall) {
    if (!memory)
        raise(RPC_X_NULL_REF_POINTER);
    if (format[1] != FC_PAD)
        NdrSimpleTypeMarshall(msg, memory, format[1]);
    else
        call_marshall(msg, memory, fmt_target(format + 6));
    return nullptr;
}

NDR_MARSHALL(NdrXmitOrRepAsMarshall) {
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
        NdrSimpleTypeMarshall(msg, object, t[0]);
    else
        call_marshall(msg, object, t);
    msg->transmitted = xmit;
    r->free_xmit(msg);
    msg->presented = saved_presented;
    return nullptr;
}

NDR_MARSHALL(NdrUserMarshalMarshall) {
    const NdrStubDescriptor *desc = msg->descriptor;
    if (!desc || !desc->user_marshal)
        raise(RPC_S_INTERNAL_ERROR);
    const NdrUserMarshalRoutines *r = &desc->user_marshal[fmt_u16(format + 2)];
    unsigned char flags = format[1];
    pad_to(msg, flags & 0x0F);
    unsigned char *marker = nullptr;
    bool unique = flags & 0x80;
    bool pointer = flags & 0xC0;
    if (unique || ((flags & 0x40) && msg->pointer_mark)) {
        pad_to(msg, 3);
        need(msg, 4);
        marker = msg->buffer;
        put_at(marker, 0x72657355u);
        msg->buffer += 4;
    }
    bool to_mark = pointer && msg->pointer_mark;
    unsigned char *pos = to_mark ? msg->pointer_mark : msg->buffer;
    NdrUserMarshalFlags uf = {msg->dest_context & 0xFF, msg, flags & 0x20 ? format + 10 : nullptr};
    unsigned char *end = r->marshal(&uf, pos, memory);
    unsigned char *lim = ndr::buffer_limit(msg);
    if (!end || end < pos || (lim && end > lim))
        raise(RPC_X_INVALID_BUFFER);
    if (end == pos) {
        if (unique && marker)
            put_at(marker, 0);
        else
            raise(RPC_X_NULL_REF_POINTER);
    }
    if (to_mark)
        msg->pointer_mark = end;
    else
        msg->buffer = end;
    return nullptr;
}

NDR_MARSHALL(NdrInterfacePointerMarshall) {
    (void)msg;
    (void)memory;
    (void)format;
    return nullptr;
}

// Pointer layouts describe block copies whose memory image equals the wire image; with 8-byte
// pointers in memory no structure has one, so meeting one is a format fault.
void NdrpEmbeddedPointerMarshall(NdrStubMessage *, unsigned char *, const unsigned char *) {
    raise(RPC_S_INTERNAL_ERROR);
}

void NdrpEmbeddedRepeatPointerMarshall(NdrStubMessage *, unsigned char *, const unsigned char *) {
    raise(RPC_S_INTERNAL_ERROR);
}

} // extern "C"
