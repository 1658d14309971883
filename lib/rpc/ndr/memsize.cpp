// Memory sizing: walks a received value in the buffer without writing memory and adds up the
// memory its unmarshalled form needs. Every count read is checked against the received buffer
// and the limits before it is used; nothing is allocated.
#include <string.h>

#include "ndrpriv.h"

using ndr::align;
using ndr::align_len;
using ndr::Depth;
using ndr::fmt_target;
using ndr::fmt_u16;
using ndr::fmt_u32;
using ndr::raise;

namespace {

// Checks for room without moving the buffer position, so a caller that keeps the address of an id
// must step over it itself.
void inside(NdrStubMessage *msg, uint64_t n) {
    ndr::rx_need(msg, n);
}

void align_rx(NdrStubMessage *msg, unsigned mask) {
    ndr::rx_align(msg, mask);
}

// The check comes before the move, so a refused length leaves the buffer position where it was.
void skip(NdrStubMessage *msg, uint64_t n) {
    ndr::rx_skip(msg, n);
}

// Aligns to 4 before reading and refuses a set sign bit, so the result is at most 0x7FFFFFFF.
uint32_t read_count(NdrStubMessage *msg) {
    return ndr::rx_count(msg);
}

// Aligns the memory size and adds n; a total past the limit raises 1734.
void mem_add(NdrStubMessage *msg, unsigned mask, uint64_t n) {
    // Summed in 64 bits so that a large n cannot wrap past the limit test. The mask must be a
    // power of two less one: with size 5, mask 7 and n 8, the 5 rounds up to 8 and the total is
    // 16.
    uint64_t total = (((uint64_t)msg->memory_size + mask) & ~(uint64_t)mask) + n;
    if (total > ndr::kMaxTotal)
        raise(RPC_X_INVALID_BOUND);
    msg->memory_size = (uint32_t)total;
}

// Callers multiply received counts by element sizes here, since a 32-bit product could wrap to a
// small number; a result above kMaxTotal raises 1734.
uint64_t product(uint64_t count, uint64_t size) {
    return ndr::checked_product(count, size);
}

// A simple value: the buffer steps over its wire form, the memory size grows by its memory
// form (a 16-bit enum widens to 4 bytes).
void simple(NdrStubMessage *msg, unsigned char type) {
    // Handled ahead of the table lookup because wire and memory forms differ: 4 bytes in the
    // buffer, a pointer-sized cell in memory.
    if (type == FC_IGNORE) {
        align_rx(msg, 3);
        skip(msg, 4);
        mem_add(msg, 7, sizeof(void *));
        return;
    }
    if (!ndr::is_simple(type))
        raise(RPC_S_INTERNAL_ERROR);
    align_rx(msg, SimpleTypeAlignment[type]);
    skip(msg, SimpleTypeBufferSize[type]);
    unsigned msize = SimpleTypeMemorySize[type];
    // The memory size doubles as the alignment, so a 4-byte value is placed with mask 3.
    mem_add(msg, msize - 1, msize);
}

// Dispatches on the type character: simple types are measured here, other types by their entry in
// the routine table. Most routines come back through it for their pointees and members, which is
// why they hold a Depth.
void run(NdrStubMessage *msg, const unsigned char *format) {
    unsigned char c = format[0];
    if (ndr::is_simple(c)) {
        simple(msg, c);
        return;
    }
    // The index keeps just 7 bits of the character, so one outside both ranges would otherwise
    // select the routine of an unrelated type.
    bool known =
        (c >= FC_RP && c <= FC_CALLBACK_HANDLE) || (c >= FC_HARD_STRUCT && c <= FC_USER_MARSHAL);
    if (!known || !pfnMemSizeRoutines[c & 0x7F])
        raise(RPC_S_INTERNAL_ERROR);
    pfnMemSizeRoutines[c & 0x7F](msg, format);
}

// Offset and actual count of a varying value, refused when they pass the elements it has.
void variance(NdrStubMessage *msg, uint64_t elements) {
    // The offset travels ahead of the actual count, so these two reads cannot change places.
    msg->offset = read_count(msg);
    msg->actual_count = read_count(msg);
    // Added in 64 bits so the sum cannot wrap. With 10 elements, offset 4 and actual count 6 pass,
    // while offset 4 and actual count 7 raise 1734.
    if ((uint64_t)msg->offset + msg->actual_count > elements)
        raise(RPC_X_INVALID_BOUND);
}

// Gives the bytes per character: structure strings carry it in the format's second byte, wide
// strings use 2 and the rest 1.
unsigned string_element(const unsigned char *format) {
    switch (format[0]) {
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

// The characters of a string whose offset and actual count follow: offset 0 and actual count
// within the limit, else 1734.
void string_body(NdrStubMessage *msg, uint32_t limit, unsigned element) {
    uint32_t offset = read_count(msg);
    uint32_t actual = read_count(msg);
    if (offset != 0 || actual > limit)
        raise(RPC_X_INVALID_BOUND);
    msg->offset = 0;
    msg->actual_count = actual;
    // The limit may itself be a received count, so it is this step, checked against the end of the
    // data, that proves the characters are there.
    skip(msg, (uint64_t)actual * element);
}

// Pointer layouts describe block copies whose memory image would equal the wire image; with
// 8-byte pointers in memory no such type exists.
void embedded(NdrStubMessage *msg, const unsigned char *layout) {
    if (layout[0] == FC_PP && !msg->ignore_embedded)
        raise(RPC_S_INTERNAL_ERROR);
}

// Measures a value whose flat memory the caller has counted already (a structure member, a
// union arm): only what lies below it (pointees, trailing data) is added.
void below(NdrStubMessage *msg, const unsigned char *t) {
    uint32_t before = msg->memory_size;
    run(msg, t);
    uint64_t flat = ndr::memory_size(msg, nullptr, t);
    uint64_t grown = msg->memory_size - before;
    // The growth includes the flat part, so that is taken off again: from 40, a run that ends at
    // 64 with a flat size of 16 leaves 40 + 24 - 16 = 48. When the growth does not exceed the flat
    // size nothing is added, which keeps the unsigned subtraction from wrapping.
    msg->memory_size = before + (uint32_t)(grown > flat ? grown - flat : 0);
}

// A pointer whose id is at the 4-aligned buffer position: the pointee is measured at the
// pointer buffer mark when one is active, else right behind the id; nothing while embedded
// pointers are ignored.
void deferred_pointer(NdrStubMessage *msg, const unsigned char *desc) {
    align_rx(msg, 3);
    inside(msg, 4);
    // The address is kept because the id is read later, when the buffer position may already be at
    // the pointee.
    unsigned char *id = msg->buffer;
    msg->buffer += 4;
    if (msg->ignore_embedded)
        return;
    if (!msg->pointer_mark) {
        NdrpPointerMemorySize(msg, id, desc);
        return;
    }
    // The buffer position visits the mark and returns. With the next member at 20 and the mark at
    // 40, a 12-byte pointee moves the mark to 52 and the walk resumes at 20.
    unsigned char *saved = msg->buffer;
    msg->buffer = msg->pointer_mark;
    // Cleared while the pointee is measured, so that a complex structure or array inside it finds
    // the start of its own pointees instead of using this one.
    msg->pointer_mark = nullptr;
    NdrpPointerMemorySize(msg, id, desc);
    // The end of this pointee is where the next one starts, so pointees must be measured in the
    // order of their ids.
    msg->pointer_mark = msg->buffer;
    msg->buffer = saved;
}

// Relies on the four pointer characters being consecutive.
bool is_pointer_kind(unsigned char c) {
    return c >= FC_RP && c <= FC_FP;
}

} // namespace

extern "C" {

// A reference pointer at this level has no id in the buffer, so id stays null and the pointee is
// measured at the current position.
uint32_t NdrPointerMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    unsigned char *id = nullptr;
    if (format[0] != FC_RP) {
        align_rx(msg, 3);
        inside(msg, 4);
        id = msg->buffer;
        msg->buffer += 4;
    }
    NdrpPointerMemorySize(msg, id, format);
    return msg->memory_size;
}

// Measures the pointee at the current buffer position. The caller has already stepped over the id
// and placed the buffer where the pointee starts; the pointer cell itself is not counted here.
void NdrpPointerMemorySize(NdrStubMessage *msg, unsigned char *id, const unsigned char *format) {
    uint32_t ref = 0;
    if (id)
        memcpy(&ref, id, 4);
    switch (format[0]) {
    case FC_RP:
        break;
    case FC_UP:
    case FC_OP:
        // A zero id is a null pointer: no pointee travels and no memory is added.
        if (!ref)
            return;
        break;
    case FC_FP:
        if (!msg->full_ptrs)
            raise(RPC_S_INTERNAL_ERROR);
        // Runs before the query below, so an id that comes back for a different pointee is refused
        // even when its first pointee has been measured.
        ndr::full_pointer_pointee(msg->full_ptrs, ref, format, true);
        // Pointers with the same id share one pointee, which is measured at the first of them;
        // later ones add no memory and read no data.
        if (!ref || NdrFullPointerQueryRefId(msg->full_ptrs, ref, FULL_POINTER_MEM_SIZED, nullptr))
            return;
        break;
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
    // Formats may refer back to themselves, as in a linked list, so the received data decides how
    // deep this recursion goes; the guard bounds it.
    Depth depth(msg);
    // Pointees start 8-aligned, as cuts from an all-nodes block do.
    mem_add(msg, 7, 0);
    // The pointee's type character stands in the description itself at byte 2, where other
    // pointers hold an offset.
    if (format[1] & FC_SIMPLE_POINTER) {
        if (ndr::is_conformant_string(format[2]))
            NdrConformantStringMemorySize(msg, format + 2);
        else
            simple(msg, format[2]);
        return;
    }
    // The pointee is itself a pointer: its cell is counted here, and the run below measures what
    // that cell points to.
    if (format[1] & FC_POINTER_DEREF)
        mem_add(msg, 7, sizeof(void *));
    run(msg, fmt_target(format + 2));
}

// Wire and memory images are the same size here, so one length from the format moves the buffer
// and grows the memory.
uint32_t NdrSimpleStructMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    uint32_t size = fmt_u16(format + 2);
    align_rx(msg, format[1]);
    skip(msg, size);
    mem_add(msg, format[1], size);
    if (format[0] == FC_PSTRUCT)
        embedded(msg, format + 4);
    return msg->memory_size;
}

uint32_t NdrConformantStructMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    uint32_t fixed = fmt_u16(format + 2);
    const unsigned char *array = fmt_target(format + 4);
    // The element count travels ahead of the structure, so it is read before the buffer is aligned
    // for the fixed part.
    uint32_t count = read_count(msg);
    // Fixed part and elements are taken as one block: a fixed part of 8 with 5 elements of 4 bytes
    // gives 28 bytes on the wire and in memory.
    uint64_t size = fixed + product(count, fmt_u16(array + 2));
    align_rx(msg, format[1]);
    skip(msg, size);
    mem_add(msg, format[1], size);
    if (format[0] == FC_CPSTRUCT)
        embedded(msg, format + 6);
    return msg->memory_size;
}

uint32_t NdrConformantVaryingStructMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    uint32_t fixed = fmt_u16(format + 2);
    const unsigned char *array = fmt_target(format + 4);
    // Kept in the message because the array and string routines below take their max count from
    // there; the offset and actual count follow the fixed part and are read by those routines.
    msg->max_count = read_count(msg);
    align_rx(msg, format[1]);
    skip(msg, fixed);
    mem_add(msg, format[1], fixed);
    if (array[0] == FC_CVARRAY)
        NdrpConformantVaryingArrayMemorySize(msg, array);
    else if (ndr::is_conformant_string(array[0]))
        NdrpConformantStringMemorySize(msg, array);
    else
        raise(RPC_S_INTERNAL_ERROR);
    embedded(msg, format + 6);
    return msg->memory_size;
}

uint32_t NdrFixedArrayMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    bool large = format[0] == FC_LGFARRAY;
    // The large form has a 4-byte size field, which moves the pointer layout from byte 4 to byte
    // 6.
    uint32_t size = large ? fmt_u32(format + 2) : fmt_u16(format + 2);
    align_rx(msg, format[1]);
    skip(msg, size);
    mem_add(msg, format[1], size);
    embedded(msg, format + (large ? 6 : 4));
    return msg->memory_size;
}

uint32_t NdrConformantArrayMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    msg->max_count = read_count(msg);
    NdrpConformantArrayMemorySize(msg, format);
    return msg->memory_size;
}

// Expects max_count to be set already, so that a complex structure can pass on the count that
// travelled ahead of it.
void NdrpConformantArrayMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    uint32_t count = msg->max_count;
    // An empty array takes no alignment padding either, in the buffer or in memory.
    if (!count)
        return;
    uint64_t size = product(count, fmt_u16(format + 2));
    // The elements must travel: check them before the size is taken.
    align_rx(msg, format[1]);
    skip(msg, size);
    mem_add(msg, format[1], size);
    embedded(msg, format + 8);
}

uint32_t NdrConformantVaryingArrayMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    msg->max_count = read_count(msg);
    NdrpConformantVaryingArrayMemorySize(msg, format);
    return msg->memory_size;
}

// Also expects max_count from the caller; the offset and actual count are read here.
void NdrpConformantVaryingArrayMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    uint32_t esize = fmt_u16(format + 2);
    variance(msg, msg->max_count);
    // Memory covers the max count though just the actual elements travel: max 10, actual 3 and
    // 4-byte elements take 40 bytes of memory and 12 of the buffer.
    mem_add(msg, format[1], product(msg->max_count, esize));
    if (!msg->actual_count)
        return;
    align_rx(msg, format[1]);
    skip(msg, product(msg->actual_count, esize));
    // Narrowed after the memory was sized from it; doing it earlier would leave out the elements
    // that did not travel.
    msg->max_count = msg->actual_count;
    embedded(msg, format + 12);
}

uint32_t NdrVaryingArrayMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    bool large = format[0] == FC_LGVARRAY;
    // The memory size is fixed by the format, and what is received decides just how much of the
    // buffer is stepped over. In the large form the first two fields are 4 bytes wide, so the
    // element size moves from byte 6 to byte 10.
    uint32_t total = large ? fmt_u32(format + 2) : fmt_u16(format + 2);
    uint32_t elements = large ? fmt_u32(format + 6) : fmt_u16(format + 4);
    uint32_t esize = fmt_u16(format + (large ? 10 : 6));
    variance(msg, elements);
    mem_add(msg, format[1], total);
    if (!msg->actual_count)
        return msg->memory_size;
    align_rx(msg, format[1]);
    skip(msg, product(msg->actual_count, esize));
    msg->max_count = msg->actual_count;
    embedded(msg, format + (large ? 16 : 12));
    return msg->memory_size;
}

uint32_t NdrConformantStringMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    NdrArrayInfo *ai = msg->array_info;
    // As the innermost dimension of a complex array, the string has its max count among those
    // stored ahead of the array, 4 bytes for each dimension. Reading one from the buffer here
    // would consume the string's offset instead.
    if (ai && ai->max_counts_pos) {
        uint32_t v;
        memcpy(&v, ai->max_counts_pos + 4 * ai->dimension, 4);
        msg->max_count = v;
    } else {
        msg->max_count = read_count(msg);
    }
    NdrpConformantStringMemorySize(msg, format);
    return msg->memory_size;
}

void NdrpConformantStringMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    if (!ndr::is_conformant_string(format[0]))
        raise(RPC_S_INTERNAL_ERROR);
    unsigned element = string_element(format);
    string_body(msg, msg->max_count, element);
    // Memory is taken for the max count, not the characters received: a wide string with max 20
    // and actual 6 steps over 12 bytes and takes 40.
    mem_add(msg, element - 1, product(msg->max_count, element));
}

uint32_t NdrNonConformantStringMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    if (format[0] < FC_CSTRING || format[0] > FC_WSTRING)
        raise(RPC_S_INTERNAL_ERROR);
    unsigned element = string_element(format);
    // The bound comes from the format, not the wire, so just an offset and an actual count precede
    // the characters.
    uint32_t bound = fmt_u16(format + 2);
    string_body(msg, bound, element);
    mem_add(msg, element - 1, product(bound, element));
    return msg->memory_size;
}

uint32_t NdrInterfacePointerMemorySize(NdrStubMessage *msg, const unsigned char *) {
    align_rx(msg, 3);
    skip(msg, 4);
    mem_add(msg, 7, sizeof(void *));
    return msg->memory_size;
}

} // extern "C"

extern "C" {

// Complex structure: the flat part is the declared size plus the trailing array's memory; the
// pointees, measured at the pointer buffer mark, follow it.
uint32_t NdrComplexStructMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    Depth depth(msg);
    // A zero offset field means there is no trailing array, and likewise no pointer descriptions
    // in the field after it.
    const unsigned char *array = ndr::fmt_i16(format + 4) ? fmt_target(format + 4) : nullptr;
    const unsigned char *pointers = ndr::fmt_i16(format + 6) ? fmt_target(format + 6) : nullptr;
    unsigned char *start = msg->buffer;
    bool set_mark = false;
    // The outermost structure finds where its pointees start by walking its flat part once with
    // embedded pointers ignored. The inner call sees that flag and does not start a pass of its
    // own; members measured later find the mark set and add their pointees there.
    if (!msg->ignore_embedded && !msg->pointer_mark) {
        uint32_t saved_size = msg->memory_size;
        msg->ignore_embedded = 1;
        NdrComplexStructMemorySize(msg, format);
        msg->ignore_embedded = 0;
        msg->pointer_mark = msg->buffer;
        msg->buffer = start;
        // The first pass was for the buffer position alone; without this the flat part would be
        // counted twice.
        msg->memory_size = saved_size;
        set_mark = true;
    }
    unsigned char *counts = nullptr;
    if (array) {
        align_rx(msg, 3);
        // The max counts of the trailing array travel ahead of the structure, one for each
        // dimension. Their address is kept until the members have been walked.
        counts = msg->buffer;
        skip(msg, 4 * (uint64_t)NdrpArrayDimensions(array, 0));
    }
    align_rx(msg, format[1]);
    // The declared size covers the members and their padding at once, so in the loop simple
    // members and pointer ids move just the buffer.
    mem_add(msg, 7, fmt_u16(format + 2));
    for (const unsigned char *p = format + 8; *p != FC_END; p++) {
        unsigned char c = *p;
        if (ndr::is_simple(c) && c != FC_IGNORE) {
            align_rx(msg, SimpleTypeAlignment[c]);
            skip(msg, SimpleTypeBufferSize[c]);
            continue;
        }
        switch (c) {
        case FC_IGNORE:
            align_rx(msg, 3);
            skip(msg, 4);
            break;
        case FC_POINTER: {
            if (!pointers)
                raise(RPC_S_INTERNAL_ERROR);
            align_rx(msg, 3);
            inside(msg, 4);
            unsigned char *id = msg->buffer;
            msg->buffer += 4;
            if (!msg->ignore_embedded) {
                // The pointee is measured at the mark in the same way as in deferred_pointer, but
                // with the next entry of the structure's pointer descriptions.
                unsigned char *saved = msg->buffer;
                msg->buffer = msg->pointer_mark;
                msg->pointer_mark = nullptr;
                NdrpPointerMemorySize(msg, id, pointers);
                msg->pointer_mark = msg->buffer;
                msg->buffer = saved;
            }
            // Advances on the flat pass too, so that pointer members stay matched with their
            // 4-byte descriptions.
            pointers += 4;
            break;
        }
        // These describe padding in memory, which the declared size includes; the buffer is
        // aligned by the members themselves.
        case FC_ALIGNM2:
        case FC_ALIGNM4:
        case FC_ALIGNM8:
        case FC_PAD:
            break;
        case FC_EMBEDDED_COMPLEX:
            // The member's flat size is inside the declared size.
            below(msg, fmt_target(p + 2));
            // The entry is 4 bytes long, and the loop's own increment takes the last one.
            p += 3;
            break;
        default:
            if (c >= FC_STRUCTPAD1 && c <= FC_STRUCTPAD7)
                break;
            raise(RPC_S_INTERNAL_ERROR);
        }
    }
    if (array) {
        uint32_t v;
        memcpy(&v, counts, 4);
        // This count was stepped over, not read through read_count, so its sign is tested here.
        if (v > 0x7FFFFFFF)
            raise(RPC_X_INVALID_BOUND);
        msg->max_count = v;
        switch (array[0]) {
        case FC_CARRAY:
            NdrpConformantArrayMemorySize(msg, array);
            break;
        case FC_CVARRAY:
            NdrpConformantVaryingArrayMemorySize(msg, array);
            break;
        case FC_BOGUS_ARRAY:
            // The array takes its max counts from the buffer mark, which a complex array measured
            // among the members may have moved, so it is set right before the call.
            msg->buffer_mark = counts;
            NdrpComplexArrayMemorySize(msg, array);
            break;
        case FC_C_CSTRING:
        case FC_C_BSTRING:
        case FC_C_SSTRING:
        case FC_C_WSTRING:
            NdrpConformantStringMemorySize(msg, array);
            break;
        default:
            raise(RPC_S_INTERNAL_ERROR);
        }
    }
    if (set_mark) {
        // The walk goes on behind the last pointee. This is left to the level that set the mark,
        // as enclosing values still need theirs.
        msg->buffer = msg->pointer_mark;
        msg->pointer_mark = nullptr;
    }
    return msg->memory_size;
}

} // extern "C"

extern "C" {

uint32_t NdrEncapsulatedUnionMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    // The high four bits of the byte give the memory ahead of the union body and the low four the
    // discriminant's type: 0x48 takes 4 bytes and reads type 8.
    mem_add(msg, 7, format[1] >> 4);
    NdrpUnionMemorySize(msg, format + 2, format[1] & 0x0F);
    return msg->memory_size;
}

// The discriminant is read from the buffer but adds no memory, as it is not part of the union.
uint32_t NdrNonEncapsulatedUnionMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    NdrpUnionMemorySize(msg, fmt_target(format + 6), format[1]);
    return msg->memory_size;
}

void NdrpUnionMemorySize(NdrStubMessage *msg, const unsigned char *arms, unsigned char type) {
    Depth depth(msg);
    int32_t d = ndr::rx_discriminant(msg, type);
    // The top four bits of the second word are the alignment mask of the arm in the buffer: 0x7002
    // gives mask 7.
    align_rx(msg, fmt_u16(arms + 2) >> 12);
    // The body starts 8-aligned in memory: it may hold a pointer.
    mem_add(msg, 7, fmt_u16(arms));
    const unsigned char *arm = ndr::union_arm(arms, d);
    if (!arm)
        raise(RPC_S_INVALID_TAG);
    uint16_t value = fmt_u16(arm);
    // An empty arm has no data in the buffer, though the body's memory has been counted.
    if (!value)
        return;
    // A high byte of 0x80 marks a simple type given in place of an offset: 0x8008 is type 8. The
    // body size covers its memory, so just the buffer moves.
    if ((value & 0xFF00) == 0x8000) {
        unsigned char c = (unsigned char)value;
        if (!ndr::is_simple(c))
            raise(RPC_S_INTERNAL_ERROR);
        align_rx(msg, SimpleTypeAlignment[c]);
        skip(msg, SimpleTypeBufferSize[c]);
        return;
    }
    const unsigned char *t = fmt_target(arm);
    if (is_pointer_kind(t[0])) {
        deferred_pointer(msg, t);
        return;
    }
    below(msg, t);
}

// Complex array: with embedded pointers measured, a first pass over the flat part finds where
// the elements' pointees start (not for reference-pointer elements, whose pointees follow
// their ids).
uint32_t NdrComplexArrayMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    Depth depth(msg);
    unsigned char *start = msg->buffer;
    bool set_mark = false;
    if (!msg->ignore_embedded && !msg->pointer_mark && format[12] != FC_RP) {
        uint32_t saved_size = msg->memory_size;
        msg->ignore_embedded = 1;
        NdrComplexArrayMemorySize(msg, format);
        msg->ignore_embedded = 0;
        msg->pointer_mark = msg->buffer;
        msg->buffer = start;
        msg->memory_size = saved_size;
        set_mark = true;
    }
    // 0xFFFFFFFF in this field means the array has no max counts in the buffer. With array
    // information active this is an inner dimension, whose count was stepped over together with
    // the outer one's.
    if (fmt_u32(format + 4) != 0xFFFFFFFFu && !msg->array_info) {
        align_rx(msg, 3);
        msg->buffer_mark = msg->buffer;
        skip(msg, 4 * (uint64_t)NdrpArrayDimensions(format, 0));
    }
    NdrpComplexArrayMemorySize(msg, format);
    if (set_mark) {
        msg->buffer = msg->pointer_mark;
        msg->pointer_mark = nullptr;
    }
    return msg->memory_size;
}

void NdrpComplexArrayMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    Depth depth(msg);
    // At the outermost dimension this sets up the array information and removes it on return; at
    // inner ones it joins what is there.
    ndr::RxArrayInfo scope(msg, format);
    scope.read(format);
    NdrArrayInfo *ai = msg->array_info;
    int dim = ai->dimension;
    uint32_t max = scope.max;
    uint32_t count = scope.count;
    const unsigned char *elem = format + 12;
    unsigned char c = elem[0];
    if (is_pointer_kind(c) || c == FC_IP) {
        // Cells are taken for the max count, even where fewer elements travel or none do.
        mem_add(msg, 7, product(max, sizeof(void *)));
        if (!count)
            return;
        align_rx(msg, format[1]);
        // A pointee is no part of the array: its own counts travel with it.
        msg->array_info = nullptr;
        for (uint32_t i = 0; i < count; i++) {
            if (c == FC_IP) {
                align_rx(msg, 3);
                skip(msg, 4);
            } else {
                deferred_pointer(msg, elem);
            }
        }
        // Put back because an enclosing dimension goes on using it after this array returns.
        msg->array_info = ai;
        return;
    }
    if (ndr::is_simple(c)) {
        // A 16-bit enum is 4 bytes in memory and 2 in the buffer: max 10 with 4 received takes 40
        // bytes and steps over 8.
        unsigned msize = c == FC_ENUM16 ? 4 : SimpleTypeMemorySize[c];
        mem_add(msg, msize ? msize - 1 : 0, product(max, msize));
        if (!count)
            return;
        align_rx(msg, format[1]);
        align_rx(msg, SimpleTypeAlignment[c]);
        skip(msg, product(count, SimpleTypeBufferSize[c]));
        return;
    }
    if (c != FC_EMBEDDED_COMPLEX)
        raise(RPC_S_INTERNAL_ERROR);
    const unsigned char *t = fmt_target(elem + 2);
    // The element size is measured one dimension down, so that an array or string element is sized
    // by its own max count and not by this one's.
    ai->dimension = dim + 1;
    uint64_t esize = ndr::memory_size(msg, nullptr, t);
    ai->dimension = dim;
    // Array and string elements are further dimensions of this array and share its information;
    // other elements run without it, so arrays inside them read their own counts.
    bool nested = NdrTypeFlags[t[0]] & (NDR_ARRAY | NDR_STRING);
    if (count)
        align_rx(msg, format[1]);
    for (uint32_t i = 0; i < count; i++) {
        if (nested)
            ai->dimension = dim + 1;
        else
            msg->array_info = nullptr;
        run(msg, t);
        // Restored after each element, since the next one and the code behind the loop depend on
        // this array's information and dimension.
        msg->array_info = ai;
        ai->dimension = dim;
    }
    // Elements that did not travel still take their place in memory.
    if (count < max)
        mem_add(msg, 7, product(max - count, esize));
}

} // extern "C"

extern "C" {

// Hard structure: a block copy, then the union inside its memory.
uint32_t NdrHardStructMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    align_rx(msg, format[1]);
    // The bytes copied from the wire and the size in memory are separate fields, at 10 and 2, and
    // may differ.
    skip(msg, fmt_u16(format + 10));
    mem_add(msg, format[1], fmt_u16(format + 2));
    // A zero offset means there is no union. Otherwise its body is part of the memory size just
    // taken, so just what lies below it is added.
    if (ndr::fmt_i16(format + 14))
        below(msg, fmt_target(format + 14));
    return msg->memory_size;
}

// Transmitted data: stepped over by its wire size or measured by its format; its memory is
// apart from the value's (made and released while unmarshalling), so it adds nothing.
static void transmitted(NdrStubMessage *msg, const unsigned char *t, uint16_t wire, unsigned mask) {
    uint32_t saved_size = msg->memory_size;
    // A nonzero wire size lets the data be stepped over as a block; with zero, its format has to
    // be walked to find where it ends.
    if (wire) {
        align_rx(msg, mask);
        skip(msg, wire);
    } else {
        run(msg, t);
    }
    msg->memory_size = saved_size;
}

uint32_t NdrXmitOrRepAsMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    Depth depth(msg);
    // Memory is counted for the presented type, whose size is at byte 4; the transmitted form then
    // moves just the buffer.
    mem_add(msg, 7, fmt_u16(format + 4));
    transmitted(msg, fmt_target(format + 8), fmt_u16(format + 6), format[1] & 0x0F);
    return msg->memory_size;
}

uint32_t NdrUserMarshalMemorySize(NdrStubMessage *msg, const unsigned char *format) {
    Depth depth(msg);
    unsigned char flags = format[1];
    mem_add(msg, 7, fmt_u16(format + 4));
    align_rx(msg, flags & 0x0F);
    const unsigned char *t = fmt_target(format + 8);
    uint16_t wire = fmt_u16(format + 6);
    bool to_mark = (flags & 0xC0) && msg->pointer_mark;
    if ((flags & 0x80) || to_mark) {
        align_rx(msg, 3);
        inside(msg, 4);
        uint32_t marker = ndr::peek_u32(msg->buffer);
        msg->buffer += 4;
        // With this flag a zero marker is a null pointer: no data follows, and the value's own
        // memory has been counted above.
        if ((flags & 0x80) && !marker)
            return msg->memory_size;
    }
    if (!to_mark) {
        transmitted(msg, t, wire, 0);
        return msg->memory_size;
    }
    if (msg->ignore_embedded)
        return msg->memory_size;
    unsigned char *saved = msg->buffer;
    msg->buffer = msg->pointer_mark;
    // Hidden from the data being measured, as in deferred_pointer, and set afterwards to the end
    // of that data.
    msg->pointer_mark = nullptr;
    transmitted(msg, t, wire, 0);
    msg->pointer_mark = msg->buffer;
    msg->buffer = saved;
    return msg->memory_size;
}

} // extern "C"
