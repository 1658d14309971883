// Helpers shared by the NDR engine's units: raising, alignment, format fields, the buffer-room
// check and the depth guard.
#pragma once

#include <stdint.h>
#include <string.h>

#include "rpc/exception.h"
#include "rpc/ndr.h"

namespace ndr {

[[noreturn]] inline void raise(RPC_STATUS status) {
    RpcRaiseException(status);
    // No guarded block: the engine cannot go on.
    __builtin_trap();
}

inline unsigned char *align(unsigned char *p, unsigned mask) {
    return (unsigned char *)(((uintptr_t)p + mask) & ~(uintptr_t)mask);
}

inline uint32_t align_len(uint32_t len, unsigned mask) {
    return (len + mask) & ~mask;
}

inline uint16_t fmt_u16(const unsigned char *f) {
    return (uint16_t)(f[0] | f[1] << 8);
}

inline int16_t fmt_i16(const unsigned char *f) {
    return (int16_t)fmt_u16(f);
}

inline uint32_t fmt_u32(const unsigned char *f) {
    return (uint32_t)f[0] | (uint32_t)f[1] << 8 | (uint32_t)f[2] << 16 | (uint32_t)f[3] << 24;
}

// The format an i16 offset field refers to (counted from the field itself).
inline const unsigned char *fmt_target(const unsigned char *field) {
    return field + fmt_i16(field);
}

// Largest amount of data one call may size or move.
constexpr uint64_t kMaxTotal = 0x1000000;

// Where the message buffer obtained for this call ends; null for a bare stub message.
inline unsigned char *buffer_limit(NdrStubMessage *msg) {
    RpcMessage *m = msg->message;
    if (!m || !m->buffer)
        return nullptr;
    return (unsigned char *)m->buffer + m->buffer_length;
}

// Raises 1766 when n bytes at the buffer position would pass the end of the buffer obtained:
// sizing and marshalling disagree.
inline void need(NdrStubMessage *msg, uint64_t n) {
    unsigned char *lim = buffer_limit(msg);
    if (lim && (msg->buffer > lim || n > (uint64_t)(lim - msg->buffer)))
        raise(RPC_S_INTERNAL_ERROR);
}

inline void put_u32(NdrStubMessage *msg, uint32_t v) {
    unsigned char *to = align(msg->buffer, 3);
    need(msg, (uint64_t)(to - msg->buffer) + 4);
    memset(msg->buffer, 0, (size_t)(to - msg->buffer));
    msg->buffer = to;
    memcpy(msg->buffer, &v, 4);
    msg->buffer += 4;
}

// Adds n to the sized length; a total beyond the limit raises 1734.
inline void add_len(NdrStubMessage *msg, uint64_t n) {
    uint64_t total = (uint64_t)msg->buffer_length + n;
    if (total > kMaxTotal)
        raise(RPC_X_INVALID_BOUND);
    msg->buffer_length = (uint32_t)total;
}

inline uint64_t checked_product(uint64_t count, uint64_t size) {
    uint64_t total = count * size;
    if (total > kMaxTotal)
        raise(RPC_X_INVALID_BOUND);
    return total;
}

// Counts the nesting of pointees and members for the lifetime of the object.
struct Depth {
    NdrStubMessage *msg;
    explicit Depth(NdrStubMessage *m) : msg(m) {
        if (++msg->depth > NDR_MAX_DEPTH) {
            msg->depth--;
            raise(RPC_X_INVALID_BOUND);
        }
    }
    ~Depth() { msg->depth--; }
    Depth(const Depth &) = delete;
    Depth &operator=(const Depth &) = delete;
};

// The simple-type character an arm, element or member names, or 0.
inline bool is_simple(unsigned char c) {
    return c >= FC_BYTE && c <= FC_ERROR_STATUS_T;
}

inline bool is_conformant_string(unsigned char c) {
    return c >= FC_C_CSTRING && c <= FC_C_WSTRING;
}

// The 8-aligned base below an address and the address's distance from it: sizing on a buffer
// address works on that distance, whose alignment is the address's own.
inline unsigned char *base8(unsigned char *p) {
    return (unsigned char *)((uintptr_t)p & ~(uintptr_t)7);
}

// Runs sizing of format at memory with embedded pointers ignored from the buffer address start
// and gives the address where the flat part ends.
unsigned char *flat_end(NdrStubMessage *msg, unsigned char *start, unsigned char *memory,
                        const unsigned char *format);

// Memory size of the type at format (memory may be null where the size needs no data).
uint64_t memory_size(NdrStubMessage *msg, unsigned char *memory, const unsigned char *format);

// The wire length of a wide string's UTF-16 form in units including the terminator.
uint32_t wide_units(const char *text);

// A union discriminant read from memory by its type.
int32_t read_discriminant(const unsigned char *p, unsigned char type);

// Count and wire length of a conformant or bounded string in memory.
void string_lengths(const unsigned char *memory, const unsigned char *f, uint32_t *count,
                    uint64_t *wire);

// The arm field of a union for the discriminant (the default when no case matches), or null
// when nothing matches and there is no default.
const unsigned char *union_arm(const unsigned char *arms, int32_t discriminant);

// What a full pointer's pointee is: its format (or simple type) and whether it is a pointer
// cell; two descriptions of one type in a format string share it.
uintptr_t pointee_key(const unsigned char *desc);

// Records the pointee a full-pointer id stands for when it is first given or received; the id
// received again for another pointee raises 1734 (its memory would be taken for an object of
// another size).
void full_pointer_pointee(NdrFullPtrXlat *tables, uint32_t ref_id, const unsigned char *desc,
                          bool received);

// ---- Received data ----------------------------------------------------------------------------

// Where the received data ends: the stub message's end when set, else the message buffer's.
inline unsigned char *rx_end(NdrStubMessage *msg) {
    return msg->buffer_end ? msg->buffer_end : buffer_limit(msg);
}

// Raises 1734 unless n bytes at the buffer position lie inside the received data.
inline void rx_need(NdrStubMessage *msg, uint64_t n) {
    unsigned char *end = rx_end(msg);
    if (!end || msg->buffer > end || n > (uint64_t)(end - msg->buffer))
        raise(RPC_X_INVALID_BOUND);
}

inline void rx_align(NdrStubMessage *msg, unsigned mask) {
    unsigned char *to = align(msg->buffer, mask);
    rx_need(msg, (uint64_t)(to - msg->buffer));
    msg->buffer = to;
}

inline void rx_skip(NdrStubMessage *msg, uint64_t n) {
    rx_need(msg, n);
    msg->buffer += n;
}

inline uint32_t rx_u32(NdrStubMessage *msg) {
    rx_align(msg, 3);
    rx_need(msg, 4);
    uint32_t v;
    memcpy(&v, msg->buffer, 4);
    msg->buffer += 4;
    return v;
}

// A received count; one with the sign bit set is negative on the wire and refused.
inline uint32_t rx_count(NdrStubMessage *msg) {
    uint32_t v = rx_u32(msg);
    if (v > 0x7FFFFFFF)
        raise(RPC_X_INVALID_BOUND);
    return v;
}

inline uint32_t peek_u32(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// A received union discriminant at the aligned buffer position, by its type.
inline int32_t rx_discriminant(NdrStubMessage *msg, unsigned char type) {
    switch (type) {
    case FC_CHAR:
    case FC_SMALL:
    case FC_USMALL:
    case FC_WCHAR:
    case FC_SHORT:
    case FC_USHORT:
    case FC_LONG:
    case FC_ULONG:
    case FC_ENUM16:
    case FC_ENUM32:
        break;
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
    unsigned size = SimpleTypeBufferSize[type];
    rx_align(msg, SimpleTypeAlignment[type]);
    rx_need(msg, size);
    unsigned char cell[4] = {};
    memcpy(cell, msg->buffer, size);
    msg->buffer += size;
    if (type == FC_ENUM16 && (cell[1] & 0x80))
        raise(RPC_X_ENUM_VALUE_OUT_OF_RANGE);
    return read_discriminant(cell, type);
}

// The received counts of a complex array at its dimension: the array information is made at
// dimension 0 (the max counts at the buffer mark, the variance pairs read here) and removed
// when the outermost array is done. Counts are refused (1734) when negative or when offset +
// actual count passes the max count.
struct RxArrayInfo {
    NdrStubMessage *msg;
    NdrArrayInfo local = {};
    bool own;
    uint32_t max = 0;
    uint32_t offset = 0;
    uint32_t count = 0;

    RxArrayInfo(NdrStubMessage *m, const unsigned char *format) : msg(m), own(!m->array_info) {
        if (own) {
            if (fmt_u32(format + 4) != 0xFFFFFFFFu) {
                local.max_counts_pos = msg->buffer_mark;
                local.max_counts = (uint32_t *)(void *)msg->buffer_mark;
            }
            msg->array_info = &local;
        }
    }
    // Reads the counts (raising leaves the destructor to remove the array information).
    void read(const unsigned char *format) {
        bool conformant = fmt_u32(format + 4) != 0xFFFFFFFFu;
        bool varying = fmt_u32(format + 8) != 0xFFFFFFFFu;
        NdrArrayInfo *ai = msg->array_info;
        int dim = ai->dimension;
        max = fmt_u16(format + 2);
        if (conformant) {
            if (!ai->max_counts_pos)
                raise(RPC_S_INTERNAL_ERROR);
            max = peek_u32(ai->max_counts_pos + 4 * dim);
            if (max > 0x7FFFFFFF)
                raise(RPC_X_INVALID_BOUND);
        }
        count = max;
        if (varying) {
            if (dim == 0) {
                rx_align(msg, 3);
                ai->variance_pos = msg->buffer;
                rx_skip(msg, 8 * (uint64_t)NdrpArrayDimensions(format, 1));
            }
            if (!ai->variance_pos)
                raise(RPC_S_INTERNAL_ERROR);
            offset = peek_u32(ai->variance_pos + 8 * dim);
            count = peek_u32(ai->variance_pos + 8 * dim + 4);
            if (offset > 0x7FFFFFFF || count > 0x7FFFFFFF || (uint64_t)offset + count > max)
                raise(RPC_X_INVALID_BOUND);
        }
        msg->max_count = max;
        msg->offset = offset;
        msg->actual_count = count;
    }
    ~RxArrayInfo() {
        if (own)
            msg->array_info = nullptr;
    }
    RxArrayInfo(const RxArrayInfo &) = delete;
    RxArrayInfo &operator=(const RxArrayInfo &) = delete;
};

} // namespace ndr
