// The format language's evaluation routines: correlation descriptors (conformance and
// variance), memory sizes of types, array dimensions and elements, pointer-layout skipping,
// structure-string lengths and count bounds.
#include <string.h>

#include "ndrpriv.h"

using ndr::fmt_i16;
using ndr::fmt_target;
using ndr::fmt_u16;
using ndr::fmt_u32;
using ndr::raise;

namespace {

// Where the conformance (or variance) descriptor of a format character lies.
const unsigned char *conformance_at(const unsigned char *f) {
    switch (f[0]) {
    case FC_CARRAY:
    case FC_CVARRAY:
    case FC_BOGUS_ARRAY:
    case FC_C_SSTRING:
        return f + 4;
    case FC_C_CSTRING:
    case FC_C_BSTRING:
    case FC_C_WSTRING:
    case FC_NON_ENCAPSULATED_UNION:
    case FC_BYTE_COUNT_POINTER:
    case FC_IP:
        return f + 2;
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
}

const unsigned char *variance_at(const unsigned char *f) {
    switch (f[0]) {
    case FC_CVARRAY:
    case FC_SMVARRAY:
    case FC_BOGUS_ARRAY:
        return f + 8;
    case FC_LGVARRAY:
        return f + 12;
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
}

// Reads the correlation variable at p by its type.
uint32_t read_var(const unsigned char *p, int type) {
    switch (type) {
    case 0x3:
        return (uint32_t)(int32_t)(int8_t)p[0];
    case 0x4:
        return p[0];
    case 0x6:
    case 0x7: {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    case 0x8:
    case 0x9: {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
}

uint32_t apply_op(uint32_t v, unsigned char op) {
    switch (op) {
    case 0x00:
    case FC_DEREFERENCE:
        return v;
    case FC_DIV_2:
        return (uint32_t)((int32_t)v / 2);
    case FC_MULT_2:
        return v * 2;
    case FC_ADD_1:
        return v + 1;
    case FC_SUB_1:
        return v - 1;
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
}

void call_expression(NdrStubMessage *msg, unsigned char *memory, const unsigned char *d) {
    const NdrStubDescriptor *desc = msg->descriptor;
    if (!desc || !desc->expressions)
        raise(RPC_S_INTERNAL_ERROR);
    unsigned char *saved = msg->stack_top;
    int kind = d[0] & 0xF0;
    if (kind == FC_POINTER_CONFORMANCE)
        msg->stack_top = msg->memory;
    else if (kind != FC_TOP_LEVEL_CONFORMANCE)
        msg->stack_top = memory;
    desc->expressions[fmt_u16(d + 2)](msg);
    msg->stack_top = saved;
}

// The variable's address for kinds 0x00, 0x10 and 0x20; null when the stub gave no stack top.
const unsigned char *var_address(NdrStubMessage *msg, unsigned char *memory,
                                 const unsigned char *d) {
    const unsigned char *base;
    switch (d[0] & 0xF0) {
    case FC_NORMAL_CONFORMANCE:
        base = memory;
        break;
    case FC_POINTER_CONFORMANCE:
        base = msg->memory;
        break;
    case FC_TOP_LEVEL_CONFORMANCE:
        base = msg->stack_top;
        break;
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
    if (!base)
        return nullptr;
    const unsigned char *p = base + fmt_i16(d + 2);
    if (d[1] == FC_DEREFERENCE) {
        const unsigned char *target;
        memcpy(&target, p, sizeof target);
        if (!target)
            raise(RPC_X_NULL_REF_POINTER);
        p = target;
    }
    return p;
}

} // namespace

extern "C" {

uint32_t NdrpComputeConformance(NdrStubMessage *msg, unsigned char *memory,
                                const unsigned char *format) {
    const unsigned char *d = conformance_at(format);
    int kind = d[0] & 0xF0;
    if (d[1] == FC_CALLBACK) {
        call_expression(msg, memory, d);
        return msg->max_count;
    }
    uint32_t v;
    if (kind == FC_CONSTANT_CONFORMANCE) {
        v = (uint32_t)d[1] << 16 | fmt_u16(d + 2);
        msg->max_count = v;
        return v;
    }
    if (kind == FC_TOP_LEVEL_MULTID_CONFORMANCE) {
        if (msg->array_info && msg->array_info->max_counts)
            v = msg->array_info->max_counts[msg->array_info->dimension];
        else if (msg->size_ptr_counts)
            v = msg->size_ptr_counts[fmt_u16(d + 2)];
        else
            raise(RPC_S_INTERNAL_ERROR);
        msg->max_count = v;
        return v;
    }
    const unsigned char *p = var_address(msg, memory, d);
    if (!p)
        return msg->max_count;
    v = apply_op(read_var(p, d[0] & 0x0F), d[1]);
    msg->max_count = v;
    return v;
}

void NdrpComputeVariance(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format) {
    const unsigned char *d = variance_at(format);
    int kind = d[0] & 0xF0;
    if (d[1] == FC_CALLBACK) {
        uint32_t saved = msg->max_count;
        call_expression(msg, memory, d);
        msg->actual_count = msg->max_count;
        msg->max_count = saved;
        return;
    }
    if (kind == FC_CONSTANT_CONFORMANCE) {
        msg->offset = 0;
        msg->actual_count = (uint32_t)d[1] << 16 | fmt_u16(d + 2);
        return;
    }
    if (kind == FC_TOP_LEVEL_MULTID_CONFORMANCE) {
        NdrArrayInfo *ai = msg->array_info;
        if (ai && ai->offsets && ai->actual_counts) {
            msg->offset = ai->offsets[ai->dimension];
            msg->actual_count = ai->actual_counts[ai->dimension];
        } else if (msg->size_ptr_offsets && msg->size_ptr_lengths) {
            msg->offset = msg->size_ptr_offsets[fmt_u16(d + 2)];
            msg->actual_count = msg->size_ptr_lengths[fmt_u16(d + 2)];
        } else {
            raise(RPC_S_INTERNAL_ERROR);
        }
        return;
    }
    const unsigned char *p = var_address(msg, memory, d);
    if (!p)
        return;
    msg->offset = 0;
    msg->actual_count = apply_op(read_var(p, d[0] & 0x0F), d[1]);
}

unsigned char *NdrpMemoryIncrement(NdrStubMessage *msg, unsigned char *memory,
                                   const unsigned char *format) {
    uint64_t n = ndr::memory_size(msg, memory, format);
    return memory ? memory + n : (unsigned char *)(uintptr_t)n;
}

uint32_t NdrpArrayDimensions(const unsigned char *format, int for_variance) {
    if (format[0] != FC_BOGUS_ARRAY)
        return 1;
    uint32_t dims = 1;
    const unsigned char *elem = format + 12;
    for (int guard = 0; elem[0] == FC_EMBEDDED_COMPLEX && guard < NDR_MAX_DEPTH; guard++) {
        const unsigned char *t = fmt_target(elem + 2);
        if (t[0] == FC_SMFARRAY || t[0] == FC_LGFARRAY) {
            dims++;
            elem = t + (t[0] == FC_SMFARRAY ? 4 : 6);
            if (elem[0] == FC_PP)
                elem = NdrpSkipPointerLayout(elem);
        } else if (t[0] == FC_BOGUS_ARRAY) {
            dims++;
            elem = t + 12;
        } else if (t[0] >= FC_C_CSTRING && t[0] <= FC_WSTRING) {
            if (!for_variance)
                dims++;
            break;
        } else {
            break;
        }
    }
    return dims;
}

uint32_t NdrpArrayElements(NdrStubMessage *msg, unsigned char *memory,
                           const unsigned char *format) {
    switch (format[0]) {
    case FC_SMFARRAY:
    case FC_LGFARRAY: {
        bool large = format[0] == FC_LGFARRAY;
        uint32_t total = large ? fmt_u32(format + 2) : fmt_u16(format + 2);
        const unsigned char *elem = format + (large ? 6 : 4);
        if (elem[0] == FC_PP)
            elem = NdrpSkipPointerLayout(elem);
        uint32_t esize;
        if (elem[0] == FC_EMBEDDED_COMPLEX) {
            const unsigned char *t = fmt_target(elem + 2);
            esize = t[0] == FC_LGFARRAY ? fmt_u32(t + 2) : fmt_u16(t + 2);
        } else if (ndr::is_simple(elem[0])) {
            esize = SimpleTypeMemorySize[elem[0]];
        } else {
            raise(RPC_S_INTERNAL_ERROR);
        }
        if (!esize)
            raise(RPC_S_INTERNAL_ERROR);
        return total / esize;
    }
    case FC_SMVARRAY:
        return fmt_u16(format + 4);
    case FC_LGVARRAY:
        return fmt_u32(format + 6);
    case FC_BOGUS_ARRAY:
        if (fmt_u32(format + 4) == 0xFFFFFFFFu)
            return fmt_u16(format + 2);
        return NdrpComputeConformance(msg, memory, format);
    case FC_CARRAY:
    case FC_CVARRAY:
        return NdrpComputeConformance(msg, memory, format);
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
}

void NdrpArrayVariance(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format,
                       int32_t *offset, int32_t *count) {
    unsigned char c = format[0];
    if (c < FC_CARRAY || c > FC_BOGUS_ARRAY)
        raise(RPC_S_INTERNAL_ERROR);
    bool varies = c == FC_CVARRAY || c == FC_SMVARRAY || c == FC_LGVARRAY ||
                  (c == FC_BOGUS_ARRAY && fmt_u32(format + 8) != 0xFFFFFFFFu);
    if (!varies) {
        *offset = 0;
        *count = (int32_t)NdrpArrayElements(msg, memory, format);
        return;
    }
    NdrpComputeVariance(msg, memory, format);
    *offset = (int32_t)msg->offset;
    *count = (int32_t)msg->actual_count;
}

const unsigned char *NdrpSkipPointerLayout(const unsigned char *format) {
    const unsigned char *p = format + 2;
    for (;;) {
        switch (p[0]) {
        case FC_END:
            return p + 1;
        case FC_NO_REPEAT:
            p += 10;
            break;
        case FC_FIXED_REPEAT:
            p += 10 + 8 * (uint32_t)fmt_u16(p + 8);
            break;
        case FC_VARIABLE_REPEAT:
            if (p[1] != FC_FIXED_OFFSET && p[1] != FC_VARIABLE_OFFSET)
                raise(RPC_S_INTERNAL_ERROR);
            p += 8 + 8 * (uint32_t)fmt_u16(p + 6);
            break;
        default:
            raise(RPC_S_INTERNAL_ERROR);
        }
    }
}

uint32_t NdrpStringStructLen(const unsigned char *memory, uint32_t element_size) {
    uint32_t n = 0;
    for (;; n++) {
        const unsigned char *e = memory + (size_t)n * element_size;
        bool zero = true;
        for (uint32_t i = 0; i < element_size; i++)
            if (e[i]) {
                zero = false;
                break;
            }
        if (zero || !element_size)
            return n;
    }
}

void NdrpCheckBound(uint32_t value, int type) {
    uint32_t mask;
    switch (type) {
    case 0:
        return;
    case 0x3:
        mask = 0xFFFFFF80u;
        break;
    case 0x4:
        mask = 0xFFFFFF00u;
        break;
    case 0x6:
        mask = 0xFFFF8000u;
        break;
    case 0x7:
        mask = 0xFFFF0000u;
        break;
    case 0x8:
    case 0x9:
        mask = 0x80000000u;
        break;
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
    if (value & mask)
        raise(RPC_X_INVALID_BOUND);
}

} // extern "C"

namespace ndr {

// The element size of a complex array's element description at elem (memory form).
static uint64_t complex_element_size(NdrStubMessage *msg, const unsigned char *elem) {
    unsigned char c = elem[0];
    if ((c >= FC_RP && c <= FC_FP) || c == FC_IP)
        return sizeof(void *);
    if (c == FC_ENUM16)
        return 4;
    if (is_simple(c))
        return SimpleTypeMemorySize[c];
    if (c != FC_EMBEDDED_COMPLEX)
        raise(RPC_S_INTERNAL_ERROR);
    const unsigned char *t = fmt_target(elem + 2);
    if (t[0] == FC_TRANSMIT_AS || t[0] == FC_REPRESENT_AS || t[0] == FC_TRANSMIT_AS_PTR ||
        t[0] == FC_REPRESENT_AS_PTR)
        return fmt_u16(t + 4);
    NdrArrayInfo *ai = msg->array_info;
    if (ai)
        ai->dimension++;
    uint64_t n = memory_size(msg, nullptr, t);
    if (ai)
        ai->dimension--;
    return n;
}

// The count of a conformant string in memory (sized: the conformance).
static uint64_t string_count(NdrStubMessage *msg, unsigned char *memory, const unsigned char *f) {
    bool sized = f[0] == FC_C_SSTRING ? f[2] == FC_STRING_SIZED : f[1] == FC_STRING_SIZED;
    NdrArrayInfo *ai = msg->array_info;
    if (ai && ai->max_counts)
        return ai->max_counts[ai->dimension];
    if (sized)
        return NdrpComputeConformance(msg, memory, f);
    if (!memory)
        return 0;
    if (f[0] == FC_C_SSTRING)
        return NdrpStringStructLen(memory, f[1]) + 1;
    return strlen((const char *)memory) + 1;
}

uint64_t memory_size(NdrStubMessage *msg, unsigned char *memory, const unsigned char *f) {
    Depth depth(msg);
    unsigned char c = f[0];
    if (c <= FC_ERROR_STATUS_T)
        return SimpleTypeMemorySize[c];
    switch (c) {
    case FC_RP:
    case FC_UP:
    case FC_OP:
    case FC_FP:
    case FC_IP:
    case FC_BIND_CONTEXT:
        return sizeof(void *);
    case FC_STRUCT:
    case FC_PSTRUCT:
    case FC_SMFARRAY:
    case FC_SMVARRAY:
    case FC_HARD_STRUCT:
        return fmt_u16(f + 2);
    case FC_LGFARRAY:
    case FC_LGVARRAY:
        return fmt_u32(f + 2);
    case FC_CSTRUCT:
    case FC_CPSTRUCT:
    case FC_CVSTRUCT: {
        uint64_t n = fmt_u16(f + 2);
        if (!(msg->conformance_flags & 1))
            n += memory_size(msg, memory ? memory + n : nullptr, fmt_target(f + 4));
        return n;
    }
    case FC_BOGUS_STRUCT: {
        uint64_t n = fmt_u16(f + 2);
        if (fmt_i16(f + 4))
            n += memory_size(msg, memory ? memory + n : nullptr, fmt_target(f + 4));
        return n;
    }
    case FC_CARRAY:
    case FC_CVARRAY:
        return checked_product(NdrpComputeConformance(msg, memory, f), fmt_u16(f + 2));
    case FC_BOGUS_ARRAY: {
        uint64_t elements;
        NdrArrayInfo *ai = msg->array_info;
        if (fmt_u32(f + 4) == 0xFFFFFFFFu)
            elements = fmt_u16(f + 2);
        else if (ai && ai->max_counts)
            elements = ai->max_counts[ai->dimension];
        else
            elements = NdrpComputeConformance(msg, memory, f);
        return checked_product(elements, complex_element_size(msg, f + 12));
    }
    case FC_C_CSTRING:
    case FC_C_BSTRING:
        return string_count(msg, memory, f);
    case FC_C_WSTRING:
        return checked_product(string_count(msg, memory, f), 2);
    case FC_C_SSTRING:
        return checked_product(string_count(msg, memory, f), f[1]);
    case FC_CSTRING:
    case FC_BSTRING:
        return fmt_u16(f + 2);
    case FC_WSTRING:
        return 2 * (uint64_t)fmt_u16(f + 2);
    case FC_SSTRING:
        return (uint64_t)fmt_u16(f + 2) * f[1];
    case FC_ENCAPSULATED_UNION:
        return (f[1] >> 4) + (uint64_t)fmt_u16(f + 2);
    case FC_NON_ENCAPSULATED_UNION:
        return fmt_u16(fmt_target(f + 6));
    case FC_BYTE_COUNT_POINTER:
        return NdrpComputeConformance(msg, memory, f);
    case FC_TRANSMIT_AS:
    case FC_REPRESENT_AS:
    case FC_TRANSMIT_AS_PTR:
    case FC_REPRESENT_AS_PTR:
    case FC_USER_MARSHAL:
        return fmt_u16(f + 4);
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
}

} // namespace ndr
