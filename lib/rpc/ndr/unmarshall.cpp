// Unmarshalling: reads received values into memory the caller holds, new allocations, or (on the
// server, for pointer-free images) the received buffer itself. Received data is hostile: every
// count is checked against the buffer and the limits before memory is allocated or written.
#include <string.h>

#include "codeset/qvulang.h"
#include "ndrpriv.h"

#include <vector>

using ndr::align;
using ndr::Depth;
using ndr::fmt_target;
using ndr::fmt_u16;
using ndr::fmt_u32;
using ndr::raise;
using ndr::rx_align;
using ndr::rx_count;
using ndr::rx_need;
using ndr::rx_skip;

namespace {

unsigned char *allocate(NdrStubMessage *msg, uint64_t size) {
    if (size > ndr::kMaxTotal)
        raise(RPC_X_INVALID_BOUND);
    return (unsigned char *)NdrAllocate(msg, (size_t)size);
}

// The room an array or string node takes: at least one byte of its own memory, but inside an
// allocate-all-nodes block exactly its measured size (an empty node takes nothing of a block
// measured without it).
uint64_t node_size(const NdrStubMessage *msg, uint64_t size) {
    return size ? size : (msg->all_nodes ? 0 : 1);
}

// Enters fresh memory under the pending full-pointer id.
void resolve(NdrStubMessage *msg, void *memory) {
    if (msg->full_ptr_ref_id && msg->full_ptrs) {
        NdrFullPointerInsertRefId(msg->full_ptrs, msg->full_ptr_ref_id, memory);
        msg->full_ptr_ref_id = 0;
    }
}

// On the server a pointer-free image may stay in the received buffer.
bool may_point_in_buffer(NdrStubMessage *msg) {
    return msg->reuse_buffer && !msg->is_client && !(msg->flags & NDR_FLAG_DONT_FREE);
}

// Memory for a flat image at the buffer position: the caller's, a new block, or the image.
unsigned char *place(NdrStubMessage *msg, unsigned char **memory, unsigned char *image,
                     uint64_t size, unsigned char must_alloc) {
    if (must_alloc || !*memory) {
        if (!must_alloc && may_point_in_buffer(msg))
            *memory = image;
        else
            *memory = allocate(msg, size);
    }
    resolve(msg, *memory);
    return *memory;
}

void copy_in(unsigned char *memory, const unsigned char *image, uint64_t size) {
    if (memory != image && size)
        memmove(memory, image, (size_t)size);
}

// Pointer layouts stand for block copies that hold pointers; with 8-byte pointers in memory no
// such type exists.
void embedded(const unsigned char *layout) {
    if (layout[0] == FC_PP)
        raise(RPC_S_INTERNAL_ERROR);
}

uint32_t peek_u32(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

unsigned string_element(unsigned char c, const unsigned char *format) {
    switch (c) {
    case FC_C_SSTRING:
    case FC_SSTRING:
        return format[1];
    case FC_C_WSTRING:
    case FC_WSTRING:
        return 2;
    default:
        return 1;
    }
}

// Offset (0) and actual count (within limit) of a string, and its characters inside the buffer
// ending in a terminator; gives the actual count and leaves the position at the characters.
uint32_t string_counts(NdrStubMessage *msg, uint32_t limit, unsigned element, bool text) {
    uint32_t offset = rx_count(msg);
    uint32_t actual = rx_count(msg);
    if (offset != 0 || actual > limit)
        raise(RPC_X_INVALID_BOUND);
    uint64_t bytes = (uint64_t)actual * element;
    rx_need(msg, bytes);
    if (text) {
        // Text must carry its terminator: memory holds it as a C string.
        if (!actual)
            raise(RPC_X_INVALID_BOUND);
        for (unsigned i = 0; i < element; i++)
            if (msg->buffer[bytes - element + i])
                raise(RPC_X_INVALID_BOUND);
    }
    msg->offset = 0;
    msg->actual_count = actual;
    return actual;
}

// Characters of a string into memory: wide text becomes multibyte text of at most room bytes.
void string_chars(NdrStubMessage *msg, unsigned char *memory, bool wide, uint64_t bytes,
                  uint64_t room) {
    unsigned char *chars = msg->buffer;
    if (wide) {
        ndr__u16tombs((char *)memory, (const uint16_t *)chars, (uint32_t)bytes, (uint32_t)room);
    } else {
        copy_in(memory, chars, bytes);
    }
    msg->buffer += bytes;
}

void call_memsize(NdrStubMessage *msg, const unsigned char *format) {
    unsigned char c = format[0];
    bool known =
        (c >= FC_RP && c <= FC_CALLBACK_HANDLE) || (c >= FC_HARD_STRUCT && c <= FC_USER_MARSHAL);
    if (!known || !pfnMemSizeRoutines[c & 0x7F])
        raise(RPC_S_INTERNAL_ERROR);
    pfnMemSizeRoutines[c & 0x7F](msg, format);
}

void call_unmarshall(NdrStubMessage *msg, unsigned char **memory, const unsigned char *format,
                     unsigned char must_alloc) {
    unsigned char c = format[0];
    if (ndr::is_simple(c)) {
        NdrUDTSimpleTypeUnmarshall1(msg, memory, format, must_alloc);
        return;
    }
    NdrUnmarshallFn fn = c <= FC_CALLBACK_HANDLE || (c >= FC_HARD_STRUCT && c <= FC_USER_MARSHAL)
                             ? pfnUnmarshallRoutines[c & 0x7F]
                             : nullptr;
    if (!fn)
        raise(RPC_S_INTERNAL_ERROR);
    fn(msg, memory, format, must_alloc);
}

// A pointer whose id is at the 4-aligned buffer position and whose pointee lies at the
// pointer buffer mark when one is active, else right behind the id. slot is the pointer in
// memory; its present value is the current pointee.
void deferred_pointer(NdrStubMessage *msg, unsigned char **slot, const unsigned char *desc) {
    uint32_t id = ndr::rx_u32(msg);
    if (!msg->pointer_mark) {
        NdrpPointerUnmarshall(msg, slot, *slot, desc, id);
        return;
    }
    unsigned char *saved = msg->buffer;
    msg->buffer = msg->pointer_mark;
    msg->pointer_mark = nullptr;
    NdrpPointerUnmarshall(msg, slot, *slot, desc, id);
    msg->pointer_mark = msg->buffer;
    msg->buffer = saved;
}

// Whether a correlation descriptor gives its value already while unmarshalling: a constant,
// or a variable in the described object's own memory (kind 0x00) or in the structure whose
// pointee is read (0x10). Top-level variables (0x20) may be parameters not read yet.
bool correlated_in_memory(NdrStubMessage *msg, unsigned char *memory, const unsigned char *d) {
    if (d[1] == FC_CALLBACK || d[1] == FC_DEREFERENCE)
        return false;
    switch (d[0] & 0xF0) {
    case FC_CONSTANT_CONFORMANCE:
        return true;
    case FC_NORMAL_CONFORMANCE:
        return memory != nullptr;
    case FC_POINTER_CONFORMANCE:
        return msg->memory != nullptr;
    default:
        return false;
    }
}

// Freeing takes counts and discriminants from memory; a received one that disagrees with the
// variable it is correlated with is refused, so freeing never walks past what was allocated
// or takes an arm that was not unmarshalled.
bool same_conformance(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format,
                      const unsigned char *d, uint32_t received) {
    if (!correlated_in_memory(msg, memory, d))
        return true;
    uint32_t saved = msg->max_count;
    uint32_t v = NdrpComputeConformance(msg, memory, format);
    msg->max_count = saved;
    return v == received;
}

// A union switched by a parameter: the freeing pass takes the arm from that parameter's value
// (the stub's count, or its stack), so the received discriminant must be that value.
bool same_parameter_switch(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format,
                           uint32_t received) {
    const unsigned char *d = format + 2;
    if ((d[0] & 0xF0) != FC_TOP_LEVEL_CONFORMANCE || d[1] == FC_CALLBACK)
        return true;
    uint32_t saved = msg->max_count;
    uint32_t v = NdrpComputeConformance(msg, memory, format);
    msg->max_count = saved;
    return v == received;
}

bool same_variance(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format,
                   const unsigned char *d, uint32_t offset, uint32_t actual) {
    if (!correlated_in_memory(msg, memory, d))
        return true;
    uint32_t saved_offset = msg->offset, saved_actual = msg->actual_count;
    NdrpComputeVariance(msg, memory, format);
    bool same = msg->offset == offset && msg->actual_count == actual;
    msg->offset = saved_offset;
    msg->actual_count = saved_actual;
    return same;
}

bool is_pointer_kind(unsigned char c) {
    return c >= FC_RP && c <= FC_FP;
}

// Whether freeing a complex array walks its elements (and so takes its counts from memory).
bool elements_freed(const unsigned char *format) {
    unsigned char c = format[12];
    return is_pointer_kind(c) ||
           (c == FC_EMBEDDED_COMPLEX && pfnFreeRoutines[fmt_target(format + 14)[0] & 0x7F]);
}

// The received counts of an outermost complex array (max counts at the buffer mark) against
// their correlations in memory; the buffer position does not move.
bool check_array_counts(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format) {
    if (msg->array_info || !elements_freed(format))
        return true;
    unsigned char *pos = msg->buffer;
    uint32_t max, offset, count;
    {
        ndr::RxArrayInfo probe(msg, format);
        probe.read(format);
        max = probe.max;
        offset = probe.offset;
        count = probe.count;
    }
    msg->buffer = pos;
    if (fmt_u32(format + 4) != 0xFFFFFFFFu &&
        !same_conformance(msg, memory, format, format + 4, max))
        return false;
    if (fmt_u32(format + 8) != 0xFFFFFFFFu &&
        !same_variance(msg, memory, format, format + 8, offset, count))
        return false;
    return true;
}

// A trailing complex array's constant counts, which no repair of memory can change, against
// the received max count before the structure's memory exists (the counts at the start were
// checked by its measuring).
void check_constant_tail(NdrStubMessage *msg, const unsigned char *array, unsigned char *start) {
    if (!elements_freed(array))
        return;
    bool conformant = fmt_u32(array + 4) != 0xFFFFFFFFu;
    uint32_t max = fmt_u16(array + 2);
    if (conformant) {
        unsigned char *saved_pos = msg->buffer;
        msg->buffer = start;
        rx_align(msg, 3);
        rx_need(msg, 4);
        max = ndr::peek_u32(msg->buffer);
        msg->buffer = saved_pos;
    }
    uint32_t saved = msg->max_count, off = msg->offset, ac = msg->actual_count;
    bool ok = true;
    if (conformant && (array[4] & 0xF0) == FC_CONSTANT_CONFORMANCE)
        ok = NdrpComputeConformance(msg, nullptr, array) == max;
    if (fmt_u32(array + 8) != 0xFFFFFFFFu && (array[8] & 0xF0) == FC_CONSTANT_CONFORMANCE) {
        NdrpComputeVariance(msg, nullptr, array);
        ok = ok && msg->actual_count <= max;
    }
    msg->max_count = saved;
    msg->offset = off;
    msg->actual_count = ac;
    if (!ok)
        raise(RPC_X_INVALID_BOUND);
}

// Writes the variable of a memory correlation so that it evaluates to want; 0 when it cannot.
void write_correlated(NdrStubMessage *msg, unsigned char *memory, const unsigned char *d,
                      uint32_t want) {
    if (!correlated_in_memory(msg, memory, d) || (d[0] & 0xF0) == FC_CONSTANT_CONFORMANCE)
        return;
    unsigned char *base = (d[0] & 0xF0) == FC_NORMAL_CONFORMANCE ? memory : msg->memory;
    unsigned char *p = base + ndr::fmt_i16(d + 2);
    uint32_t v;
    switch (d[1]) {
    case FC_DIV_2:
        v = want * 2;
        break;
    case FC_MULT_2:
        v = want / 2;
        break;
    case FC_ADD_1:
        v = want - 1;
        break;
    case FC_SUB_1:
        v = want + 1;
        break;
    default:
        v = want;
    }
    switch (d[0] & 0x0F) {
    case 0x3:
    case 0x4:
        *p = (unsigned char)v;
        break;
    case 0x6:
    case 0x7: {
        uint16_t w = (uint16_t)v;
        memcpy(p, &w, 2);
        break;
    }
    default:
        memcpy(p, &v, 4);
    }
}

// After a count was refused inside a structure: its variables are made to give counts no
// larger than what was allocated, so the freeing pass stays inside the memory.
void repair_array_counts(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format) {
    unsigned char *pos = msg->buffer;
    uint32_t max, offset, count;
    {
        ndr::RxArrayInfo probe(msg, format);
        probe.read(format);
        max = probe.max;
        offset = probe.offset;
        count = probe.count;
    }
    msg->buffer = pos;
    (void)offset;
    for (uint32_t want : {max, 0u}) {
        if (fmt_u32(format + 4) != 0xFFFFFFFFu)
            write_correlated(msg, memory, format + 4, want);
        if (fmt_u32(format + 8) != 0xFFFFFFFFu)
            write_correlated(msg, memory, format + 8, want ? count : 0);
        uint32_t saved = msg->max_count;
        bool ok = fmt_u32(format + 4) == 0xFFFFFFFFu ||
                  NdrpComputeConformance(msg, memory, format) <= max;
        msg->max_count = saved;
        if (ok)
            return;
    }
}

// Measures the flat memory of a complex value at the buffer position (received counts checked
// there) and gives where its pointees start; the buffer position is left where it was.
uint64_t measure_flat(NdrStubMessage *msg, const unsigned char *format, unsigned char **flat_end) {
    unsigned char *start = msg->buffer;
    uint32_t saved_size = msg->memory_size;
    int saved_ignore = msg->ignore_embedded;
    uint32_t mc = msg->max_count, off = msg->offset, ac = msg->actual_count;
    msg->memory_size = 0;
    msg->ignore_embedded = 1;
    pfnMemSizeRoutines[format[0] & 0x7F](msg, format);
    msg->ignore_embedded = saved_ignore;
    uint64_t size = msg->memory_size;
    msg->memory_size = saved_size;
    *flat_end = msg->buffer;
    msg->buffer = start;
    msg->max_count = mc;
    msg->offset = off;
    msg->actual_count = ac;
    return size;
}

} // namespace

extern "C" {

void NdrSimpleTypeUnmarshall(NdrStubMessage *msg, unsigned char *memory, unsigned char type) {
    if (type == FC_IGNORE)
        return;
    if (!ndr::is_simple(type))
        raise(RPC_S_INTERNAL_ERROR);
    unsigned size = SimpleTypeBufferSize[type];
    rx_align(msg, SimpleTypeAlignment[type]);
    rx_need(msg, size);
    if (type == FC_ENUM16) {
        uint16_t v;
        memcpy(&v, msg->buffer, 2);
        if (v > 0x7FFF)
            raise(RPC_X_ENUM_VALUE_OUT_OF_RANGE);
        uint32_t wide = v;
        memcpy(memory, &wide, 4);
    } else if (memory != msg->buffer) {
        memcpy(memory, msg->buffer, size);
    }
    msg->buffer += size;
}

unsigned char *NdrUDTSimpleTypeUnmarshall1(NdrStubMessage *msg, unsigned char **memory,
                                           const unsigned char *format, unsigned char must_alloc) {
    unsigned char type = format[0];
    if (!ndr::is_simple(type))
        raise(RPC_S_INTERNAL_ERROR);
    if (must_alloc || !*memory)
        *memory = allocate(msg, SimpleTypeMemorySize[type] ? SimpleTypeMemorySize[type] : 1);
    NdrSimpleTypeUnmarshall(msg, *memory, type);
    return nullptr;
}

unsigned char *NdrPointerUnmarshall(NdrStubMessage *msg, unsigned char **memory,
                                    const unsigned char *format, unsigned char must_alloc) {
    uint32_t id = 0;
    if (format[0] != FC_RP) {
        id = ndr::rx_u32(msg);
    } else if (msg->is_client && !must_alloc && !*memory) {
        raise(RPC_X_NULL_REF_POINTER);
    }
    NdrpPointerUnmarshall(msg, memory, *memory, format, id);
    return nullptr;
}

void NdrpPointerUnmarshall(NdrStubMessage *msg, unsigned char **result, unsigned char *current,
                           const unsigned char *format, uint32_t id) {
    unsigned char attrs = format[1];
    switch (format[0]) {
    case FC_RP:
        break;
    case FC_OP:
        if (msg->is_client && current) {
            NdrPointerFree(msg, current, format);
            current = nullptr;
        }
        [[fallthrough]];
    case FC_UP:
        if (!id) {
            *result = nullptr;
            return;
        }
        break;
    case FC_FP: {
        if (!msg->full_ptrs)
            raise(RPC_S_INTERNAL_ERROR);
        ndr::full_pointer_pointee(msg->full_ptrs, id, format, true);
        void *known = nullptr;
        int done = NdrFullPointerQueryRefId(msg->full_ptrs, id, FULL_POINTER_UNMARSHALLED, &known);
        if (!id) {
            *result = nullptr;
            return;
        }
        if (done) {
            *result = (unsigned char *)known;
            return;
        }
        if (known)
            current = (unsigned char *)known;
        else
            msg->full_ptr_ref_id = id;
        break;
    }
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
    Depth depth(msg);
    unsigned char must_alloc = 0;
    bool opened_dont_free = false;
    unsigned char *pointee;
    if (msg->is_client) {
        pointee = current;
    } else {
        pointee = (attrs & FC_ALLOCED_ON_STACK) ? current : nullptr;
        must_alloc =
            (attrs & FC_DONT_FREE) || (msg->flags & NDR_FLAG_DONT_FREE) || format[0] == FC_OP;
        if ((attrs & FC_DONT_FREE) && !(msg->flags & NDR_FLAG_DONT_FREE)) {
            msg->flags |= NDR_FLAG_DONT_FREE;
            opened_dont_free = true;
        }
    }
    struct Close {
        NdrStubMessage *msg;
        bool on;
        ~Close() {
            if (on)
                msg->flags &= ~NDR_FLAG_DONT_FREE;
        }
    } close{msg, opened_dont_free};

    if (attrs & FC_SIMPLE_POINTER) {
        unsigned char type = format[2];
        if (ndr::is_conformant_string(type)) {
            *result = pointee;
            NdrConformantStringUnmarshall(msg, result, format + 2, must_alloc);
            return;
        }
        if (!ndr::is_simple(type))
            raise(RPC_S_INTERNAL_ERROR);
        rx_align(msg, SimpleTypeAlignment[type]);
        rx_need(msg, SimpleTypeBufferSize[type]);
        if (!msg->is_client && type == FC_ENUM16)
            must_alloc = 1;
        if (must_alloc || !pointee) {
            if (!must_alloc && may_point_in_buffer(msg) && type != FC_IGNORE)
                pointee = msg->buffer;
            else
                pointee = allocate(msg, SimpleTypeMemorySize[type] ? SimpleTypeMemorySize[type]
                                                                   : sizeof(void *));
        }
        *result = pointee;
        resolve(msg, pointee);
        NdrSimpleTypeUnmarshall(msg, pointee, type);
        return;
    }

    const unsigned char *target = fmt_target(format + 2);
    bool all_nodes = (attrs & FC_ALLOCATE_ALL_NODES) && !msg->all_nodes;
    if (all_nodes) {
        // One block for the whole pointee: measure it from here, then cut every node from it.
        unsigned char *start = msg->buffer;
        uint32_t saved_size = msg->memory_size;
        msg->memory_size = 0;
        if (ndr::is_simple(target[0]))
            msg->memory_size = SimpleTypeMemorySize[target[0]];
        else if ((target[0] & 0x7F) >= FC_RP && (target[0] & 0x7F) <= FC_CALLBACK_HANDLE &&
                 pfnMemSizeRoutines[target[0] & 0x7F])
            pfnMemSizeRoutines[target[0] & 0x7F](msg, target);
        else
            raise(RPC_S_INTERNAL_ERROR);
        uint64_t size = (uint64_t)msg->memory_size + ((attrs & FC_POINTER_DEREF) ? 8 : 0);
        msg->memory_size = saved_size;
        msg->buffer = start;
        unsigned char *block = allocate(msg, size ? size : 1);
        // The block is the pointee: recorded at once so a failure further on still frees it.
        *result = block;
        msg->all_nodes = block;
        msg->all_nodes_end = block + size;
        pointee = nullptr;
        must_alloc = 1;
    }
    struct Block {
        NdrStubMessage *msg;
        bool on;
        ~Block() {
            if (on) {
                msg->all_nodes = nullptr;
                msg->all_nodes_end = nullptr;
            }
        }
    } block{msg, all_nodes};

    if (attrs & FC_POINTER_DEREF) {
        rx_align(msg, 3);
        if (must_alloc || !pointee) {
            pointee = allocate(msg, sizeof(void *));
            *(unsigned char **)pointee = nullptr;
        }
        *result = pointee;
        resolve(msg, pointee);
        call_unmarshall(msg, (unsigned char **)pointee, target, must_alloc);
        return;
    }
    // The routine stores its memory through result as soon as it has it; an all-nodes block
    // stays there until then (its first node is the block), so a refusal before that frees it.
    if (!all_nodes)
        *result = pointee;
    call_unmarshall(msg, result, target, must_alloc);
}

#define NDR_UNMARSHALL(name)                                                                       \
    unsigned char *name(NdrStubMessage *msg, unsigned char **memory, const unsigned char *format,  \
                        unsigned char must_alloc)

NDR_UNMARSHALL(NdrSimpleStructUnmarshall) {
    uint32_t size = fmt_u16(format + 2);
    rx_align(msg, format[1]);
    rx_need(msg, size);
    unsigned char *image = msg->buffer;
    msg->buffer_mark = image;
    msg->buffer += size;
    if (format[0] == FC_PSTRUCT)
        embedded(format + 4);
    copy_in(place(msg, memory, image, size, must_alloc), image, size);
    return nullptr;
}

NDR_UNMARSHALL(NdrConformantStructUnmarshall) {
    uint32_t fixed = fmt_u16(format + 2);
    const unsigned char *array = fmt_target(format + 4);
    uint32_t count = rx_count(msg);
    uint64_t size = fixed + ndr::checked_product(count, fmt_u16(array + 2));
    rx_align(msg, format[1]);
    rx_need(msg, size);
    unsigned char *image = msg->buffer;
    msg->buffer += size;
    if (format[0] == FC_CPSTRUCT)
        embedded(format + 6);
    copy_in(place(msg, memory, image, size, must_alloc), image, size);
    return nullptr;
}

NDR_UNMARSHALL(NdrFixedArrayUnmarshall) {
    bool large = format[0] == FC_LGFARRAY;
    uint32_t size = large ? fmt_u32(format + 2) : fmt_u16(format + 2);
    rx_align(msg, format[1]);
    rx_need(msg, size);
    unsigned char *image = msg->buffer;
    msg->buffer += size;
    embedded(format + (large ? 6 : 4));
    copy_in(place(msg, memory, image, size, must_alloc), image, size);
    return nullptr;
}

// A pointee array's counts kept in the fields of the structure that points to it (a counted
// string's Length and MaximumLength, a descriptor's length) must not claim more than the array
// received: the managers read as much as those fields say.
void check_pointee_conformance(NdrStubMessage *msg, const unsigned char *format) {
    const unsigned char *conf = format + 4;
    if ((conf[0] & 0xF0) == FC_POINTER_CONFORMANCE && correlated_in_memory(msg, nullptr, conf)) {
        uint32_t saved = msg->max_count;
        uint32_t v = NdrpComputeConformance(msg, nullptr, format);
        msg->max_count = saved;
        if (v > saved)
            raise(RPC_X_INVALID_BOUND);
    }
}

void check_pointee_counts(NdrStubMessage *msg, const unsigned char *format, uint32_t offset,
                          uint32_t actual) {
    const unsigned char *var = format + 8;
    check_pointee_conformance(msg, format);
    if ((var[0] & 0xF0) == FC_POINTER_CONFORMANCE && correlated_in_memory(msg, nullptr, var)) {
        uint32_t saved_offset = msg->offset, saved_actual = msg->actual_count;
        NdrpComputeVariance(msg, nullptr, format);
        bool over = (uint64_t)msg->offset + msg->actual_count > (uint64_t)offset + actual;
        msg->offset = saved_offset;
        msg->actual_count = saved_actual;
        if (over)
            raise(RPC_X_INVALID_BOUND);
    }
}

// A structure's trailing array whose counts are fields of the structure (a privilege set's
// count): those fields must not claim more than the array received, as the managers read as
// many elements as they say. Checked once the array is read (offset and actual received).
void check_tail_counts(NdrStubMessage *msg, unsigned char *tail, const unsigned char *array) {
    const unsigned char *conf = array + 4;
    uint32_t max = msg->max_count, offset = msg->offset, actual = msg->actual_count;
    if ((conf[0] & 0xF0) == FC_NORMAL_CONFORMANCE && correlated_in_memory(msg, tail, conf)) {
        uint32_t v = NdrpComputeConformance(msg, tail, array);
        msg->max_count = max;
        if (v > max)
            raise(RPC_X_INVALID_BOUND);
    }
    const unsigned char *var = array + 8;
    if (array[0] == FC_CVARRAY && (var[0] & 0xF0) == FC_NORMAL_CONFORMANCE &&
        correlated_in_memory(msg, tail, var)) {
        NdrpComputeVariance(msg, tail, array);
        bool over = (uint64_t)msg->offset + msg->actual_count > (uint64_t)offset + actual;
        msg->offset = offset;
        msg->actual_count = actual;
        if (over)
            raise(RPC_X_INVALID_BOUND);
    }
}

NDR_UNMARSHALL(NdrConformantArrayUnmarshall) {
    msg->max_count = rx_count(msg);
    uint64_t size = ndr::checked_product(msg->max_count, fmt_u16(format + 2));
    // The elements must travel: they are checked before memory is taken for them.
    unsigned char *saved = msg->buffer;
    rx_align(msg, format[1]);
    rx_need(msg, size);
    unsigned char *elements = msg->buffer;
    msg->buffer = saved;
    place(msg, memory, elements, size, must_alloc);
    return NdrpConformantArrayUnmarshall(msg, memory, format, must_alloc);
}

NDR_UNMARSHALL(NdrpConformantArrayUnmarshall) {
    (void)must_alloc;
    check_pointee_conformance(msg, format);
    uint32_t count = msg->max_count;
    if (!count)
        return nullptr;
    uint64_t size = ndr::checked_product(count, fmt_u16(format + 2));
    rx_align(msg, format[1]);
    rx_need(msg, size);
    unsigned char *elements = msg->buffer;
    msg->buffer += size;
    embedded(format + 8);
    if (format[8] == FC_WCHAR)
        ndr__u16tombs((char *)*memory, (const uint16_t *)elements, (uint32_t)size, (uint32_t)size);
    else
        copy_in(*memory, elements, size);
    return nullptr;
}

NDR_UNMARSHALL(NdrConformantVaryingArrayUnmarshall) {
    msg->max_count = rx_count(msg);
    uint64_t size = ndr::checked_product(msg->max_count, fmt_u16(format + 2));
    if (must_alloc || !*memory)
        *memory = allocate(msg, node_size(msg, size));
    resolve(msg, *memory);
    return NdrpConformantVaryingArrayUnmarshall(msg, memory, format, must_alloc);
}

NDR_UNMARSHALL(NdrpConformantVaryingArrayUnmarshall) {
    (void)must_alloc;
    uint32_t esize = fmt_u16(format + 2);
    uint32_t offset = rx_count(msg);
    uint32_t actual = rx_count(msg);
    if ((uint64_t)offset + actual > msg->max_count)
        raise(RPC_X_INVALID_BOUND);
    check_pointee_counts(msg, format, offset, actual);
    msg->offset = offset;
    msg->actual_count = actual;
    if (!actual)
        return nullptr;
    uint64_t size = ndr::checked_product(actual, esize);
    rx_align(msg, format[1]);
    rx_need(msg, size);
    unsigned char *elements = msg->buffer;
    msg->buffer += size;
    embedded(format + 12);
    copy_in(*memory + (uint64_t)offset * esize, elements, size);
    return nullptr;
}

NDR_UNMARSHALL(NdrVaryingArrayUnmarshall) {
    bool large = format[0] == FC_LGVARRAY;
    uint32_t total = large ? fmt_u32(format + 2) : fmt_u16(format + 2);
    uint32_t elements = large ? fmt_u32(format + 6) : fmt_u16(format + 4);
    uint32_t esize = fmt_u16(format + (large ? 10 : 6));
    uint32_t offset = rx_count(msg);
    uint32_t actual = rx_count(msg);
    if ((uint64_t)offset + actual > elements || ((uint64_t)offset + actual) * esize > total)
        raise(RPC_X_INVALID_BOUND);
    msg->offset = offset;
    msg->actual_count = actual;
    if (!actual)
        return nullptr;
    uint64_t size = (uint64_t)actual * esize;
    rx_align(msg, format[1]);
    rx_need(msg, size);
    if (must_alloc || !*memory)
        *memory = allocate(msg, total);
    resolve(msg, *memory);
    unsigned char *data = msg->buffer;
    msg->buffer += size;
    embedded(format + (large ? 16 : 12));
    copy_in(*memory + (uint64_t)offset * esize, data, size);
    return nullptr;
}

NDR_UNMARSHALL(NdrConformantStringUnmarshall) {
    unsigned char c = format[0];
    if (!ndr::is_conformant_string(c))
        raise(RPC_S_INTERNAL_ERROR);
    NdrArrayInfo *ai = msg->array_info;
    if (ai && ai->max_counts_pos) {
        msg->max_count = peek_u32(ai->max_counts_pos + 4 * ai->dimension);
        if (msg->max_count > 0x7FFFFFFF)
            raise(RPC_X_INVALID_BOUND);
        return NdrpConformantStringUnmarshall(msg, memory, format, must_alloc);
    }
    msg->max_count = rx_count(msg);
    unsigned element = string_element(c, format);
    uint64_t room = ndr::checked_product(msg->max_count, element);
    // Read the counts ahead and check them before memory is taken.
    unsigned char *saved = msg->buffer;
    bool text = c != FC_C_SSTRING && c != FC_C_BSTRING;
    string_counts(msg, msg->max_count, element, text);
    unsigned char *chars = msg->buffer;
    msg->buffer = saved;
    bool sized = (c == FC_C_SSTRING ? format[2] : format[1]) == FC_STRING_SIZED;
    if (must_alloc || !*memory) {
        if (!must_alloc && !(sized && !msg->is_client) && may_point_in_buffer(msg))
            *memory = chars;
        else
            *memory = allocate(msg, node_size(msg, room));
    }
    resolve(msg, *memory);
    return NdrpConformantStringUnmarshall(msg, memory, format, must_alloc);
}

NDR_UNMARSHALL(NdrpConformantStringUnmarshall) {
    (void)must_alloc;
    unsigned char c = format[0];
    unsigned element = string_element(c, format);
    bool text = c != FC_C_SSTRING && c != FC_C_BSTRING;
    uint32_t actual = string_counts(msg, msg->max_count, element, text);
    uint64_t bytes = (uint64_t)actual * element;
    // Multibyte text from UTF-16 never needs more bytes than the UTF-16 form had.
    string_chars(msg, *memory, c == FC_C_WSTRING, bytes, bytes);
    return nullptr;
}

NDR_UNMARSHALL(NdrNonConformantStringUnmarshall) {
    unsigned char c = format[0];
    if (c < FC_CSTRING || c > FC_WSTRING)
        raise(RPC_S_INTERNAL_ERROR);
    unsigned element = string_element(c, format);
    uint32_t bound = fmt_u16(format + 2);
    bool text = c != FC_SSTRING && c != FC_BSTRING;
    uint32_t actual = string_counts(msg, bound, element, text);
    uint64_t room = (uint64_t)bound * element;
    if (must_alloc || !*memory)
        *memory = allocate(msg, node_size(msg, room));
    resolve(msg, *memory);
    string_chars(msg, *memory, c == FC_WSTRING, (uint64_t)actual * element, room);
    return nullptr;
}

NDR_UNMARSHALL(NdrInterfacePointerUnmarshall) {
    (void)msg;
    (void)memory;
    (void)format;
    (void)must_alloc;
    return nullptr;
}

} // extern "C"

extern "C" {

NDR_UNMARSHALL(NdrComplexStructUnmarshall) {
    Depth depth(msg);
    const unsigned char *array = ndr::fmt_i16(format + 4) ? fmt_target(format + 4) : nullptr;
    const unsigned char *pointers = ndr::fmt_i16(format + 6) ? fmt_target(format + 6) : nullptr;
    unsigned char *start = msg->buffer;
    bool set_mark = false;
    uint64_t size = fmt_u16(format + 2);
    if (!msg->pointer_mark) {
        // Measure the flat part (received counts checked there) to find where pointees start.
        uint32_t saved_size = msg->memory_size;
        int saved_ignore = msg->ignore_embedded;
        msg->memory_size = 0;
        msg->ignore_embedded = 1;
        NdrComplexStructMemorySize(msg, format);
        msg->ignore_embedded = saved_ignore;
        size = msg->memory_size;
        msg->memory_size = saved_size;
        msg->pointer_mark = msg->buffer;
        msg->buffer = start;
        set_mark = true;
    }
    struct Mark {
        NdrStubMessage *msg;
        bool on;
        ~Mark() {
            if (on)
                msg->pointer_mark = nullptr;
        }
    } mark{msg, set_mark};
    if (array && array[0] == FC_BOGUS_ARRAY)
        check_constant_tail(msg, array, start);
    if (must_alloc || !*memory) {
        *memory = allocate(msg, size);
        memset(*memory, 0, (size_t)size);
    }
    resolve(msg, *memory);
    // Correlations of the members' pointees (kind 0x10) refer to this structure.
    struct Memory {
        NdrStubMessage *msg;
        unsigned char *saved;
        ~Memory() { msg->memory = saved; }
    } memory_field{msg, msg->memory};
    msg->memory = *memory;
    unsigned char *counts = nullptr;
    if (array) {
        rx_align(msg, 3);
        counts = msg->buffer;
        rx_skip(msg, 4 * (uint64_t)NdrpArrayDimensions(array, 0));
    }
    rx_align(msg, format[1]);
    unsigned char *base = *memory;
    unsigned char *m = base;
    struct Pending {
        unsigned char **slot;
        const unsigned char *desc;
        uint32_t id;
    };
    std::vector<Pending> pending;
    // Reads the pointees of the members seen so far, in member order at the pointer mark (the
    // structure always has one here). A nested structure reads its own pointees at its end, so
    // those of earlier members go first.
    auto pointees = [&] {
        for (const Pending &d : pending) {
            unsigned char *saved = msg->buffer;
            msg->buffer = msg->pointer_mark;
            msg->pointer_mark = nullptr;
            NdrpPointerUnmarshall(msg, d.slot, *d.slot, d.desc, d.id);
            msg->pointer_mark = msg->buffer;
            msg->buffer = saved;
        }
        pending.clear();
    };
    for (const unsigned char *p = format + 8; *p != FC_END; p++) {
        unsigned char c = *p;
        if (ndr::is_simple(c) && c != FC_IGNORE) {
            NdrSimpleTypeUnmarshall(msg, m, c);
            m += SimpleTypeMemorySize[c];
            continue;
        }
        switch (c) {
        case FC_IGNORE:
            rx_align(msg, 3);
            rx_skip(msg, 4);
            m += 4;
            break;
        case FC_POINTER: {
            if (!pointers)
                raise(RPC_S_INTERNAL_ERROR);
            // The pointee is read once every member is: its count may be a later member.
            pending.push_back({(unsigned char **)m, pointers, ndr::rx_u32(msg)});
            pointers += 4;
            m += sizeof(void *);
            break;
        }
        case FC_ALIGNM2:
        case FC_ALIGNM4:
        case FC_ALIGNM8: {
            unsigned mask = c == FC_ALIGNM2 ? 1 : c == FC_ALIGNM4 ? 3 : 7;
            m = base + ndr::align_len((uint32_t)(m - base), mask);
            break;
        }
        case FC_PAD:
            break;
        case FC_EMBEDDED_COMPLEX: {
            pointees();
            m += p[1];
            const unsigned char *t = fmt_target(p + 2);
            unsigned char *member = m;
            call_unmarshall(msg, &member, t, 0);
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
    // Before those of a conformant array's elements.
    pointees();
    if (array) {
        msg->max_count = peek_u32(counts);
        if (msg->max_count > 0x7FFFFFFF)
            raise(RPC_X_INVALID_BOUND);
        unsigned char *tail = m;
        switch (array[0]) {
        case FC_CARRAY:
            NdrpConformantArrayUnmarshall(msg, &tail, array, 1);
            check_tail_counts(msg, tail, array);
            break;
        case FC_CVARRAY:
            NdrpConformantVaryingArrayUnmarshall(msg, &tail, array, 1);
            check_tail_counts(msg, tail, array);
            break;
        case FC_BOGUS_ARRAY:
            msg->buffer_mark = counts;
            if (!check_array_counts(msg, tail, array)) {
                // The structure holds the disagreeing count already: it is made to agree
                // with what was allocated before the call is refused.
                repair_array_counts(msg, tail, array);
                raise(RPC_X_INVALID_BOUND);
            }
            NdrpComplexArrayUnmarshall(msg, &tail, array, 1);
            break;
        case FC_C_WSTRING:
            tail = base + ndr::align_len((uint32_t)(m - base), 1);
            NdrpConformantStringUnmarshall(msg, &tail, array, 1);
            break;
        case FC_C_CSTRING:
        case FC_C_BSTRING:
        case FC_C_SSTRING:
            NdrpConformantStringUnmarshall(msg, &tail, array, 1);
            break;
        default:
            raise(RPC_S_INTERNAL_ERROR);
        }
    }
    if (set_mark) {
        msg->buffer = msg->pointer_mark;
        msg->pointer_mark = nullptr;
        mark.on = false;
    }
    return nullptr;
}

} // extern "C"

extern "C" {

// Complex array: the flat part is measured first (its received counts checked before anything
// is allocated); the elements' pointees follow it at the pointer buffer mark.
NDR_UNMARSHALL(NdrComplexArrayUnmarshall) {
    Depth depth(msg);
    bool set_mark = false;
    uint64_t size = 0;
    if (!msg->pointer_mark || must_alloc || !*memory) {
        unsigned char *end;
        size = measure_flat(msg, format, &end);
        if (!msg->pointer_mark && format[12] != FC_RP) {
            msg->pointer_mark = end;
            set_mark = true;
        }
    }
    struct Mark {
        NdrStubMessage *msg;
        bool on;
        ~Mark() {
            if (on)
                msg->pointer_mark = nullptr;
        }
    } mark{msg, set_mark};
    if (fmt_u32(format + 4) != 0xFFFFFFFFu && !msg->array_info) {
        rx_align(msg, 3);
        msg->buffer_mark = msg->buffer;
        rx_skip(msg, 4 * (uint64_t)NdrpArrayDimensions(format, 0));
    }
    // Checked before the memory is stored anywhere the freeing pass would find it.
    if (!check_array_counts(msg, must_alloc || !*memory ? nullptr : *memory, format))
        raise(RPC_X_INVALID_BOUND);
    if (must_alloc || !*memory) {
        *memory = allocate(msg, node_size(msg, size));
        memset(*memory, 0, (size_t)node_size(msg, size));
    }
    resolve(msg, *memory);
    NdrpComplexArrayUnmarshall(msg, memory, format, must_alloc);
    if (set_mark) {
        msg->buffer = msg->pointer_mark;
        msg->pointer_mark = nullptr;
        mark.on = false;
    }
    return nullptr;
}

NDR_UNMARSHALL(NdrpComplexArrayUnmarshall) {
    (void)must_alloc;
    Depth depth(msg);
    ndr::RxArrayInfo scope(msg, format);
    scope.read(format);
    NdrArrayInfo *ai = msg->array_info;
    int dim = ai->dimension;
    uint32_t offset = scope.offset;
    uint32_t count = scope.count;
    const unsigned char *elem = format + 12;
    unsigned char c = elem[0];
    if (!count)
        return nullptr;
    rx_align(msg, format[1]);
    unsigned char *base = *memory;
    if (is_pointer_kind(c)) {
        unsigned char **cells = (unsigned char **)(void *)base + offset;
        // A pointee is no part of the array: its own counts travel with it.
        msg->array_info = nullptr;
        for (uint32_t i = 0; i < count; i++)
            deferred_pointer(msg, &cells[i], elem);
        msg->array_info = ai;
    } else if (c == FC_IP) {
        for (uint32_t i = 0; i < count; i++) {
            rx_align(msg, 3);
            rx_skip(msg, 4);
        }
    } else if (c == FC_ENUM16) {
        for (uint32_t i = 0; i < count; i++)
            NdrSimpleTypeUnmarshall(msg, base + 4 * ((uint64_t)offset + i), FC_ENUM16);
    } else if (ndr::is_simple(c)) {
        rx_align(msg, SimpleTypeAlignment[c]);
        uint64_t bytes = ndr::checked_product(count, SimpleTypeBufferSize[c]);
        rx_need(msg, bytes);
        copy_in(base + (uint64_t)offset * SimpleTypeMemorySize[c], msg->buffer, bytes);
        msg->buffer += bytes;
    } else if (c == FC_EMBEDDED_COMPLEX) {
        const unsigned char *t = fmt_target(elem + 2);
        ai->dimension = dim + 1;
        uint64_t esize = ndr::memory_size(msg, nullptr, t);
        ai->dimension = dim;
        bool nested = NdrTypeFlags[t[0]] & (NDR_ARRAY | NDR_STRING);
        unsigned char *m = base + ndr::checked_product(offset, esize);
        for (uint32_t i = 0; i < count; i++, m += esize) {
            if (nested)
                ai->dimension = dim + 1;
            else
                msg->array_info = nullptr;
            unsigned char *element = m;
            call_unmarshall(msg, &element, t, 0);
            msg->array_info = ai;
            ai->dimension = dim;
        }
    } else {
        raise(RPC_S_INTERNAL_ERROR);
    }
    return nullptr;
}

NDR_UNMARSHALL(NdrEncapsulatedUnionUnmarshall) {
    unsigned char type = format[1] & 0x0F;
    unsigned distance = format[1] >> 4;
    uint64_t size = distance + (uint64_t)fmt_u16(format + 2);
    if (must_alloc || !*memory) {
        *memory = allocate(msg, size);
        memset(*memory, 0, (size_t)size);
    }
    resolve(msg, *memory);
    // The discriminant is read into memory and again, from the same place, by the body.
    unsigned char *start = msg->buffer;
    int32_t d = ndr::rx_discriminant(msg, type);
    memcpy(*memory, &d, SimpleTypeMemorySize[type] < 4 ? SimpleTypeMemorySize[type] : 4);
    msg->buffer = start;
    NdrpUnionUnmarshall(msg, *memory + distance, format + 2, type);
    return nullptr;
}

NDR_UNMARSHALL(NdrNonEncapsulatedUnionUnmarshall) {
    const unsigned char *arms = fmt_target(format + 6);
    if (must_alloc || !*memory) {
        uint64_t size = fmt_u16(arms);
        *memory = allocate(msg, node_size(msg, size));
        memset(*memory, 0, (size_t)node_size(msg, size));
    }
    resolve(msg, *memory);
    // Freeing takes the arm from the correlated discriminant in memory: it must be this one.
    unsigned char *start = msg->buffer;
    int32_t d = ndr::rx_discriminant(msg, format[1]);
    msg->buffer = start;
    if (!same_conformance(msg, *memory, format, format + 2, (uint32_t)d) ||
        !same_parameter_switch(msg, *memory, format, (uint32_t)d))
        raise(RPC_X_INVALID_BOUND);
    NdrpUnionUnmarshall(msg, *memory, arms, format[1]);
    return nullptr;
}

void NdrpUnionUnmarshall(NdrStubMessage *msg, unsigned char *body, const unsigned char *arms,
                         unsigned char type) {
    Depth depth(msg);
    int32_t d = ndr::rx_discriminant(msg, type);
    rx_align(msg, fmt_u16(arms + 2) >> 12);
    const unsigned char *arm = ndr::union_arm(arms, d);
    if (!arm)
        raise(RPC_S_INVALID_TAG);
    uint16_t value = fmt_u16(arm);
    if (!value)
        return;
    if ((value & 0xFF00) == 0x8000) {
        unsigned char c = (unsigned char)value;
        if (!ndr::is_simple(c) || SimpleTypeMemorySize[c] > fmt_u16(arms))
            raise(RPC_S_INTERNAL_ERROR);
        NdrSimpleTypeUnmarshall(msg, body, c);
        return;
    }
    const unsigned char *t = fmt_target(arm);
    if (is_pointer_kind(t[0])) {
        if (fmt_u16(arms) < sizeof(void *))
            raise(RPC_S_INTERNAL_ERROR);
        unsigned char **slot = (unsigned char **)(void *)body;
        if (msg->pointer_mark)
            deferred_pointer(msg, slot, t);
        else
            NdrPointerUnmarshall(msg, slot, t, 0);
        return;
    }
    unsigned char *memory = body;
    call_unmarshall(msg, &memory, t, 0);
}

} // extern "C"

extern "C" {

// Conformant varying structure: the fixed part, then the trailing conformant varying array or
// string at its offset. Counts and elements are checked against the buffer before the memory
// is taken.
NDR_UNMARSHALL(NdrConformantVaryingStructUnmarshall) {
    uint32_t fixed = fmt_u16(format + 2);
    const unsigned char *array = fmt_target(format + 4);
    embedded(format + 6);
    unsigned char c = array[0];
    unsigned element;
    if (c == FC_CVARRAY)
        element = fmt_u16(array + 2);
    else if (ndr::is_conformant_string(c))
        element = string_element(c, array);
    else
        raise(RPC_S_INTERNAL_ERROR);
    uint32_t max = rx_count(msg);
    uint64_t size = fixed + ndr::checked_product(max, element);
    // Read ahead: the fixed part, offset and actual count, and the elements.
    unsigned char *saved = msg->buffer;
    rx_align(msg, format[1]);
    rx_skip(msg, fixed);
    uint32_t offset = rx_count(msg);
    uint32_t actual = rx_count(msg);
    if ((uint64_t)offset + actual > max || (c != FC_CVARRAY && offset != 0))
        raise(RPC_X_INVALID_BOUND);
    uint64_t bytes = (uint64_t)actual * element;
    if (c == FC_CVARRAY)
        rx_align(msg, array[1]);
    rx_need(msg, bytes);
    // Text ends in its terminator: memory holds it as a string.
    if (c == FC_C_CSTRING || c == FC_C_WSTRING) {
        if (!actual)
            raise(RPC_X_INVALID_BOUND);
        for (unsigned i = 0; i < element; i++)
            if (msg->buffer[bytes - element + i])
                raise(RPC_X_INVALID_BOUND);
    }
    msg->buffer = saved;
    if (must_alloc || !*memory) {
        *memory = allocate(msg, node_size(msg, size));
        memset(*memory, 0, (size_t)node_size(msg, size));
    }
    resolve(msg, *memory);
    rx_align(msg, format[1]);
    copy_in(*memory, msg->buffer, fixed);
    msg->buffer += fixed;
    rx_count(msg);
    rx_count(msg);
    msg->offset = offset;
    msg->actual_count = msg->max_count = actual;
    if (c == FC_CVARRAY)
        rx_align(msg, array[1]);
    // Wide characters stay UTF-16 here.
    copy_in(*memory + fixed + (uint64_t)offset * element, msg->buffer, bytes);
    msg->buffer += bytes;
    return nullptr;
}

// Hard structure: a block copy whose 16-bit enum widens in memory, and a union after it.
NDR_UNMARSHALL(NdrHardStructUnmarshall) {
    uint32_t msize = fmt_u16(format + 2);
    uint32_t copy = fmt_u16(format + 10);
    uint16_t enum_offset = fmt_u16(format + 8);
    bool has_union = ndr::fmt_i16(format + 14) != 0;
    if (copy > msize || (enum_offset != 0xFFFF && (uint32_t)enum_offset + 4 > msize))
        raise(RPC_S_INTERNAL_ERROR);
    rx_align(msg, format[1]);
    rx_need(msg, copy);
    unsigned char *image = msg->buffer;
    bool fresh = false;
    if (must_alloc || !*memory) {
        // The image may serve as memory only where memory and image are one.
        if (!must_alloc && !has_union && enum_offset == 0xFFFF && copy == msize &&
            may_point_in_buffer(msg)) {
            *memory = image;
        } else {
            *memory = allocate(msg, msize ? msize : 1);
            memset(*memory, 0, msize ? msize : 1);
            fresh = true;
        }
    }
    resolve(msg, *memory);
    copy_in(*memory, image, copy);
    if (enum_offset != 0xFFFF) {
        // The 16-bit value in the low half; one above 0x7FFF is refused, not masked.
        unsigned char *e = *memory + enum_offset;
        uint32_t v;
        memcpy(&v, e, 4);
        v &= 0xFFFF;
        if (v > 0x7FFF)
            raise(RPC_X_ENUM_VALUE_OUT_OF_RANGE);
        memcpy(e, &v, 4);
    }
    msg->buffer += copy;
    if (has_union) {
        uint32_t at = fmt_u16(format + 12);
        if (at > msize)
            raise(RPC_S_INTERNAL_ERROR);
        if (fresh)
            memset(*memory + at, 0, msize - at);
        unsigned char *u = *memory + at;
        call_unmarshall(msg, &u, fmt_target(format + 14), 0);
    }
    return nullptr;
}

// Byte-count pointer: the caller's block (or a new one of the byte count) holds the pointee and
// everything below it; the byte count must cover the pointee's memory.
NDR_UNMARSHALL(NdrByteCountPointerUnmarshall) {
    (void)must_alloc;
    Depth depth(msg);
    uint32_t saved_max = msg->max_count;
    uint32_t count = NdrpComputeConformance(msg, nullptr, format);
    msg->max_count = saved_max;
    uint64_t need;
    const unsigned char *t = nullptr;
    if (format[1] != FC_PAD) {
        if (!ndr::is_simple(format[1]))
            raise(RPC_S_INTERNAL_ERROR);
        need = SimpleTypeMemorySize[format[1]];
    } else {
        t = fmt_target(format + 6);
        unsigned char *start = msg->buffer;
        uint32_t saved_size = msg->memory_size;
        msg->memory_size = 0;
        if (ndr::is_simple(t[0]))
            msg->memory_size = SimpleTypeMemorySize[t[0]];
        else
            call_memsize(msg, t);
        need = msg->memory_size;
        msg->memory_size = saved_size;
        msg->buffer = start;
    }
    if (count < need)
        raise(RPC_X_BYTE_COUNT_TOO_SMALL);
    if (!*memory) {
        *memory = allocate(msg, count ? count : 1);
        memset(*memory, 0, count ? count : 1);
    }
    resolve(msg, *memory);
    struct Block {
        NdrStubMessage *msg;
        unsigned char *nodes, *end;
        ~Block() {
            msg->all_nodes = nodes;
            msg->all_nodes_end = end;
        }
    } block{msg, msg->all_nodes, msg->all_nodes_end};
    msg->all_nodes = *memory;
    msg->all_nodes_end = *memory + count;
    if (!t) {
        NdrSimpleTypeUnmarshall(msg, *memory, format[1]);
        return nullptr;
    }
    unsigned char *pointee = nullptr;
    call_unmarshall(msg, &pointee, t, 1);
    return nullptr;
}

// Transmit/represent-as: the transmitted object is read into a cell or new memory, the routine set
// makes the presented object from it, and the transmitted object is released again.
NDR_UNMARSHALL(NdrXmitOrRepAsUnmarshall) {
    (void)must_alloc;
    Depth depth(msg);
    const NdrStubDescriptor *desc = msg->descriptor;
    if (!desc || !desc->xmit_routines || !msg->alloc)
        raise(RPC_S_INTERNAL_ERROR);
    const NdrXmitRoutines *r = &desc->xmit_routines[fmt_u16(format + 2)];
    const unsigned char *t = fmt_target(format + 8);
    bool by_pointer = format[0] == FC_TRANSMIT_AS_PTR || format[0] == FC_REPRESENT_AS_PTR;
    alignas(8) unsigned char cell[8] = {};
    struct Transmitted {
        NdrStubMessage *msg;
        const unsigned char *t;
        unsigned char *object = nullptr;  // new memory holding the transmitted object
        unsigned char *pointer = nullptr; // the pointer cell of the pointer forms
        ~Transmitted() {
            if (pointer) {
                NdrPointerFree(msg, *(unsigned char **)(void *)pointer, t);
                return;
            }
            if (!object)
                return;
            if (NdrFreeRoutineFn fn = pfnFreeRoutines[t[0] & 0x7F])
                fn(msg, object, t);
            bool in_buffer =
                msg->buffer_start && object >= msg->buffer_start && object <= msg->buffer_end;
            if (!in_buffer && msg->free)
                msg->free(object);
        }
    } xmit{msg, t};
    // The transmitted object is the call's own, released below: never a cut of a block.
    struct Block {
        NdrStubMessage *msg;
        unsigned char *nodes, *end;
        ~Block() {
            msg->all_nodes = nodes;
            msg->all_nodes_end = end;
        }
    } block{msg, msg->all_nodes, msg->all_nodes_end};
    msg->all_nodes = msg->all_nodes_end = nullptr;
    unsigned char *object;
    if (by_pointer) {
        if (t[0] < FC_RP || t[0] > FC_FP)
            raise(RPC_S_INTERNAL_ERROR);
        // The pointee gets memory of its own (a reference pointer too) and is released after.
        unsigned char **slot = (unsigned char **)(void *)cell;
        xmit.pointer = cell;
        NdrPointerUnmarshall(msg, slot, t, 1);
        object = cell;
    } else if (ndr::is_simple(t[0])) {
        NdrSimpleTypeUnmarshall(msg, cell, t[0]);
        object = cell;
    } else {
        call_unmarshall(msg, &xmit.object, t, 1);
        object = xmit.object;
    }
    msg->all_nodes = block.nodes;
    msg->all_nodes_end = block.end;
    uint32_t presented_size = fmt_u16(format + 4);
    if (!*memory) {
        *memory = (unsigned char *)msg->alloc(1, presented_size ? presented_size : 1);
        if (!*memory)
            raise(RPC_S_OUT_OF_MEMORY);
        memset(*memory, 0, presented_size ? presented_size : 1);
    }
    resolve(msg, *memory);
    unsigned char *saved_presented = msg->presented;
    msg->presented = *memory;
    msg->transmitted = object;
    r->from_xmit(msg);
    msg->presented = saved_presented;
    msg->transmitted = nullptr;
    return nullptr;
}

// User-marshal: the user routine reads its data at the buffer (or, for a pointer type in a
// complex value, at the pointer buffer mark) and gives where it ended, which must lie inside
// the received data.
NDR_UNMARSHALL(NdrUserMarshalUnmarshall) {
    (void)must_alloc;
    Depth depth(msg);
    const NdrStubDescriptor *desc = msg->descriptor;
    if (!desc || !desc->user_marshal)
        raise(RPC_S_INTERNAL_ERROR);
    const NdrUserMarshalRoutines *r = &desc->user_marshal[fmt_u16(format + 2)];
    unsigned char flags = format[1];
    rx_align(msg, flags & 0x0F);
    bool to_mark = (flags & 0xC0) && msg->pointer_mark;
    uint32_t marker = 1;
    if ((flags & 0x80) || to_mark)
        marker = ndr::rx_u32(msg);
    uint32_t size = fmt_u16(format + 4);
    if (!*memory) {
        *memory = allocate(msg, node_size(msg, size));
        memset(*memory, 0, size ? size : 1);
    }
    resolve(msg, *memory);
    if ((flags & 0x80) && !marker)
        return nullptr;
    unsigned char *pos = to_mark ? msg->pointer_mark : msg->buffer;
    uint32_t uflags = msg->dest_context & 0xFF;
    if (msg->message)
        uflags |= (msg->message->data_rep & 0xFFFF) << 16;
    NdrUserMarshalFlags uf = {uflags, msg, flags & 0x20 ? format + 10 : nullptr};
    unsigned char *end = r->unmarshal(&uf, pos, *memory);
    unsigned char *limit = ndr::rx_end(msg);
    if (!end || end < pos || !limit || end > limit)
        raise(RPC_X_INVALID_BUFFER);
    if (to_mark)
        msg->pointer_mark = end;
    else
        msg->buffer = end;
    return nullptr;
}

} // extern "C"
