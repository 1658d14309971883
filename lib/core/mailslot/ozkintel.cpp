// Packing and unpacking the fixed record kinds: each field moves from its offset in one form to
// its offset in the other (the host is little-endian, so no byte is swapped).
#include "core/ntbytes.h"
#include "core/ozkintel.h"

#include <string.h>

namespace {

// Copies records between a wire form without gaps and an in-memory form with them, driven by
// constant tables. A kind number picks a row of kinds, and the row's field list names the spans to
// copy. Packing walks that list from memory to wire; both unpacking calls walk it the other way
// through unpack_fields, the bounded one after checking the caller's sizes against the row. Kind
// 30 skips the field lists, as its size follows from a length in its first four bytes. No state is
// kept between calls, so they may come in any order.
struct Field {
    uint16_t w; // wire offset
    uint16_t m; // in-memory offset
    uint16_t n; // width
};

struct Kind {
    uint16_t wire;  // wire size
    uint16_t mem;   // in-memory size
    bool pack_only; // unpacking writes nothing
    const Field *fields;
    int nfields;
};

// One field spanning the whole record, for kinds laid out alike in both forms.
#define SAME(size)                                                                                 \
    { 0, 0, size }

const Field same30[] = {SAME(30)}, same38[] = {SAME(38)}, same4[] = {SAME(4)},
            same16[] = {SAME(16)}, same18[] = {SAME(18)}, same73[] = {SAME(73)},
            same12[] = {SAME(12)}, same2[] = {SAME(2)}, same6[] = {SAME(6)}, same8[] = {SAME(8)},
            same10[] = {SAME(10)}, same14[] = {SAME(14)};

// Memory bytes 2 and 3 belong to no field, so unpacking leaves there what the caller had.
const Field kind3[] = {{0, 0, 2}, {2, 4, 4}};
const Field kind6[] = {{0, 0, 2}, {2, 4, 73}};
// Memory bytes 1, 14 and 15 are gaps. The last field gives both sizes: 35 + 2 = 37 on the wire, 38
// + 2 = 40 in memory.
const Field kind9[] = {{0, 0, 1},   {1, 2, 2},   {3, 4, 2},   {5, 6, 2},   {7, 8, 2},
                       {9, 10, 1},  {10, 11, 1}, {11, 12, 2}, {13, 16, 4}, {17, 20, 2},
                       {19, 22, 2}, {21, 24, 2}, {23, 26, 2}, {25, 28, 2}, {27, 30, 1},
                       {28, 31, 1}, {29, 32, 2}, {31, 34, 2}, {33, 36, 2}, {35, 38, 2}};
const Field kind31[] = {{0, 0, 2},   {2, 4, 32},  {34, 36, 2}, {36, 38, 2},
                        {38, 40, 2}, {40, 42, 2}, {42, 44, 2}};
const Field kind32[] = {{0, 0, 4}, {4, 4, 2}, {6, 8, 4}, {10, 12, 2}, {12, 14, 2}, {14, 16, 2}};
const Field kind33[] = {{0, 0, 2}, {2, 4, 32}, {34, 36, 1024}};
const Field kind35[] = {{0, 0, 2},   {2, 2, 1},   {3, 3, 1},   {4, 4, 2},   {6, 8, 4},  {10, 12, 1},
                        {11, 13, 1}, {12, 14, 4}, {16, 18, 4}, {20, 22, 2}, {22, 24, 4}};
// The sizes in the kinds row must match the end of the last field: 32 + 49 = 81 and 40 + 49 = 89.
const Field kind36[] = {{0, 0, 1},   {1, 4, 1},   {2, 8, 4},   {6, 12, 16}, {22, 28, 1},
                        {23, 29, 1}, {24, 32, 4}, {28, 36, 4}, {32, 40, 49}};

// f must be the array itself, not a pointer to it, or the field count comes out wrong.
#define K(wire, mem, po, f)                                                                        \
    { wire, mem, po, f, int(sizeof f / sizeof f[0]) }

// Index = kind; kind 30 has a variable size and its own code.
const Kind kinds[37] = {
    {0, 0, true, nullptr, 0},    // 0: none
    K(30, 30, false, same30),    // 1
    K(38, 38, false, same38),    // 2
    K(6, 8, false, kind3),       // 3
    K(4, 4, false, same4),       // 4
    K(16, 16, false, same16),    // 5
    K(75, 77, false, kind6),     // 6
    K(18, 18, false, same18),    // 7
    K(73, 73, false, same73),    // 8
    K(37, 40, false, kind9),     // 9
    K(12, 12, false, same12),    // 10
    K(2, 2, false, same2),       // 11
    K(6, 6, false, same6),       // 12
    K(6, 6, false, same6),       // 13
    K(4, 4, false, same4),       // 14
    K(8, 8, false, same8),       // 15
    K(10, 10, false, same10),    // 16
    K(8, 8, false, same8),       // 17
    K(14, 14, false, same14),    // 18
    K(16, 16, false, same16),    // 19
    K(8, 8, false, same8),       // 20
    K(14, 14, false, same14),    // 21
    K(16, 16, false, same16),    // 22
    K(10, 10, false, same10),    // 23
    K(12, 12, false, same12),    // 24
    K(8, 8, false, same8),       // 25
    K(8, 8, false, same8),       // 26
    K(8, 8, false, same8),       // 27
    K(8, 8, false, same8),       // 28
    K(8, 8, false, same8),       // 29
    {0, 0, false, nullptr, 0},   // 30: variable
    K(44, 46, false, kind31),    // 31
    K(16, 18, true, kind32),     // 32
    K(1058, 1060, true, kind33), // 33
    K(14, 14, true, same14),     // 34
    K(26, 28, true, kind35),     // 35
    K(81, 89, false, kind36),    // 36
};

constexpr int DRIVER_FIXED = 40;

// Bytes of driver data a kind-30 record of this length carries.
size_t driver_bytes(uint32_t length) {
    // The result is at least 1, so a length below 40 can't wrap the subtraction: 7 gives 1, 60
    // gives 20.
    return length <= 41 ? 1 : (size_t)length - DRIVER_FIXED;
}

void unpack_fields(const Kind &k, int kind, const unsigned char *w, unsigned char *m) {
    for (int i = 0; i < k.nfields; i++) {
        const Field &f = k.fields[i];
        memcpy(m + f.m, w + f.w, f.n);
        // The first field of kind 31 is widened to 32 bits in memory.
        if (kind == 31 && i == 0)
            m[2] = m[3] = 0;
    }
}

} // namespace

// Takes no buffer sizes: the caller must provide both forms in the full size of the kind.
extern "C" void OZKintel_pack(const void *mem, int kind, void *wire) {
    if (kind < 1 || kind > 36 || !mem || !wire)
        return;
    const unsigned char *m = (const unsigned char *)mem;
    unsigned char *w = (unsigned char *)wire;
    if (kind == 30) {
        uint32_t length = ozkbytes::ld32(m);
        // Lengths under 45 are packed as 41 with one driver byte; 45 keeps its length and carries
        // 5.
        size_t n = length < 45 ? 1 : (size_t)length - DRIVER_FIXED;
        ozkbytes::st32(w, length < 45 ? 41 : length);
        memcpy(w + 4, m + 4, DRIVER_FIXED - 4 + n);
        return;
    }
    const Kind &k = kinds[kind];
    for (int i = 0; i < k.nfields; i++)
        memcpy(w + k.fields[i].w, m + k.fields[i].m, k.fields[i].n);
}

// Kind 30 is refused because its length can't be checked here against the bytes that arrived.
extern "C" void OZKintel_unpack(const void *wire, int kind, void *mem) {
    if (kind < 1 || kind > 36 || kind == 30 || !wire || !mem || kinds[kind].pack_only)
        return;
    unpack_fields(kinds[kind], kind, (const unsigned char *)wire, (unsigned char *)mem);
}

// Returns 0 when the record was unpacked and -1 otherwise; each check comes before the first
// write, so a refusal leaves mem untouched.
extern "C" int OZKintel_unpack_n(const void *wire, size_t wire_bytes, int kind, void *mem,
                                 size_t room) {
    // The range test must come first, as kind indexes the table.
    if (kind < 1 || kind > 36 || !wire || !mem || kinds[kind].pack_only)
        return -1;
    const unsigned char *w = (const unsigned char *)wire;
    unsigned char *m = (unsigned char *)mem;
    if (kind == 30) {
        // The length itself takes four bytes, so they must be there before it is read.
        if (wire_bytes < 4)
            return -1;
        uint32_t length = ozkbytes::ld32(w);
        size_t need = DRIVER_FIXED + driver_bytes(length);
        if (wire_bytes < need || room < need)
            return -1;
        // The length is copied as it arrived: a wire length of 7 stays 7 in memory although 41
        // bytes are copied.
        memcpy(m, w, need);
        return 0;
    }
    const Kind &k = kinds[kind];
    if (wire_bytes < k.wire || room < k.mem)
        return -1;
    unpack_fields(k, kind, w, m);
    return 0;
}
