// Unmarshalling: reads received values into memory the caller holds, new allocations, or (on the
// server, for pointer-free images) the received buffer itself. Received data is hostile: every
// count is checked against the buffer and the limits before memory is allocated or written.
#include <string.h>

#include "codeset/qvulang.h"
#include "ndrpriv.h"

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
    // The routine stores its memory through result as soon as it has it.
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
        *memory = allocate(msg, size ? size : 1);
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
            *memory = allocate(msg, room ? room : 1);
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
        *memory = allocate(msg, room ? room : 1);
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
    if (must_alloc || !*memory) {
        *memory = allocate(msg, size);
        memset(*memory, 0, (size_t)size);
    }
    resolve(msg, *memory);
    unsigned char *counts = nullptr;
    if (array) {
        rx_align(msg, 3);
        counts = msg->buffer;
        rx_skip(msg, 4 * (uint64_t)NdrpArrayDimensions(array, 0));
    }
    rx_align(msg, format[1]);
    unsigned char *base = *memory;
    unsigned char *m = base;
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
            uint32_t id = ndr::rx_u32(msg);
            unsigned char **slot = (unsigned char **)m;
            if (msg->pointer_mark) {
                unsigned char *saved = msg->buffer;
                msg->buffer = msg->pointer_mark;
                msg->pointer_mark = nullptr;
                NdrpPointerUnmarshall(msg, slot, *slot, pointers, id);
                msg->pointer_mark = msg->buffer;
                msg->buffer = saved;
            } else {
                NdrpPointerUnmarshall(msg, slot, *slot, pointers, id);
            }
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
    if (array) {
        msg->max_count = peek_u32(counts);
        if (msg->max_count > 0x7FFFFFFF)
            raise(RPC_X_INVALID_BOUND);
        unsigned char *tail = m;
        switch (array[0]) {
        case FC_CARRAY:
            NdrpConformantArrayUnmarshall(msg, &tail, array, 1);
            break;
        case FC_CVARRAY:
            NdrpConformantVaryingArrayUnmarshall(msg, &tail, array, 1);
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
