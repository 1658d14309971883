// The routine tables indexed by format character, and the per-type size, alignment and flag
// tables. Slots of routines not yet written stay empty; callers test a slot before they call it.
#include "rpc/ndr.h"
#include "rpc/ndrhandle.h"

namespace {

// The highest character with a slot of its own is 0x34, which is 52, so slots 0 to 52 make 53.
// COPY_TABLE and the exported arrays spell the number out again, so a new slot has to be added in
// each of those places too.
constexpr int kSlots = 53;

// The array sits in a struct because a function can return a struct by value but not an array. The
// = {} sets the slots to null before a builder runs, so a character that its builder does not
// assign reads as null and not as an unset value.
template <class Fn> struct Table {
    Fn e[kSlots] = {};
};

// 0xB1 to 0xB4 share the slots of 0x31 to 0x34.
constexpr Table<NdrSizeFn> size_table() {
    // The ranges and single assignments below reach slots 0 to 0x34 without a gap, so no size slot
    // is null. The marshalling, unmarshalling and conversion builders are just as complete; the
    // free and memory size builders leave some slots empty.
    Table<NdrSizeFn> t;
    // Character 0 goes with the simple types 0x01 to 0x10, so 17 slots hold one routine and the
    // slot alone does not tell which simple type is meant.
    for (int c = 0; c <= 0x10; c++)
        t.e[c] = NdrUDTSimpleTypeSize;
    for (int c = 0x11; c <= 0x14; c++)
        t.e[c] = NdrPointerBufferSize;
    t.e[0x15] = t.e[0x16] = NdrSimpleStructBufferSize;
    t.e[0x17] = t.e[0x18] = NdrConformantStructBufferSize;
    t.e[0x19] = NdrConformantVaryingStructBufferSize;
    t.e[0x1A] = NdrComplexStructBufferSize;
    t.e[0x1B] = NdrConformantArrayBufferSize;
    t.e[0x1C] = NdrConformantVaryingArrayBufferSize;
    t.e[0x1D] = t.e[0x1E] = NdrFixedArrayBufferSize;
    t.e[0x1F] = t.e[0x20] = NdrVaryingArrayBufferSize;
    t.e[0x21] = NdrComplexArrayBufferSize;
    for (int c = 0x22; c <= 0x25; c++)
        t.e[c] = NdrConformantStringBufferSize;
    for (int c = 0x26; c <= 0x29; c++)
        t.e[c] = NdrNonConformantStringBufferSize;
    t.e[0x2A] = NdrEncapsulatedUnionBufferSize;
    t.e[0x2B] = NdrNonEncapsulatedUnionBufferSize;
    t.e[0x2C] = NdrByteCountPointerBufferSize;
    // 0x2D, 0x2E, 0x32 and 0x33 share one routine but take two statements, because 0x2F to 0x31
    // lie between them. 0xB2 and 0xB3 reach it too once 0x80 is taken off.
    t.e[0x2D] = t.e[0x2E] = NdrXmitOrRepAsBufferSize;
    t.e[0x2F] = NdrInterfacePointerBufferSize;
    t.e[0x30] = NdrContextHandleSize;
    t.e[0x31] = NdrHardStructBufferSize;
    t.e[0x32] = t.e[0x33] = NdrXmitOrRepAsBufferSize;
    t.e[0x34] = NdrUserMarshalBufferSize;
    return t;
}

// Keep the set of characters equal to that of size_table: a value is sized first and marshalled
// after, so a type that has only one of the two routines cannot be sent.
constexpr Table<NdrMarshallFn> marshall_table() {
    Table<NdrMarshallFn> t;
    for (int c = 0; c <= 0x10; c++)
        t.e[c] = NdrUDTSimpleTypeMarshall1;
    for (int c = 0x11; c <= 0x14; c++)
        t.e[c] = NdrPointerMarshall;
    t.e[0x15] = t.e[0x16] = NdrSimpleStructMarshall;
    t.e[0x17] = t.e[0x18] = NdrConformantStructMarshall;
    t.e[0x19] = NdrConformantVaryingStructMarshall;
    t.e[0x1A] = NdrComplexStructMarshall;
    t.e[0x1B] = NdrConformantArrayMarshall;
    t.e[0x1C] = NdrConformantVaryingArrayMarshall;
    t.e[0x1D] = t.e[0x1E] = NdrFixedArrayMarshall;
    t.e[0x1F] = t.e[0x20] = NdrVaryingArrayMarshall;
    t.e[0x21] = NdrComplexArrayMarshall;
    for (int c = 0x22; c <= 0x25; c++)
        t.e[c] = NdrConformantStringMarshall;
    for (int c = 0x26; c <= 0x29; c++)
        t.e[c] = NdrNonConformantStringMarshall;
    t.e[0x2A] = NdrEncapsulatedUnionMarshall;
    t.e[0x2B] = NdrNonEncapsulatedUnionMarshall;
    t.e[0x2C] = NdrByteCountPointerMarshall;
    t.e[0x2D] = t.e[0x2E] = NdrXmitOrRepAsMarshall;
    t.e[0x2F] = NdrInterfacePointerMarshall;
    t.e[0x30] = NdrMarshallHandle;
    t.e[0x31] = NdrHardStructMarshall;
    t.e[0x32] = t.e[0x33] = NdrXmitOrRepAsMarshall;
    t.e[0x34] = NdrUserMarshalMarshall;
    return t;
}

constexpr Table<NdrConvertFn> convert_table() {
    Table<NdrConvertFn> t;
    for (int c = 0; c <= 0x10; c++)
        t.e[c] = NdrUDTSimpeTypeConvert;
    for (int c = 0x11; c <= 0x14; c++)
        t.e[c] = NdrPointerConvert;
    // The strings come before the structures here. The order of the statements has no effect in
    // these builders, because no slot is assigned twice.
    for (int c = 0x22; c <= 0x25; c++)
        t.e[c] = NdrConformantStringConvert;
    for (int c = 0x26; c <= 0x29; c++)
        t.e[c] = NdrNonConformantStringConvert;
    t.e[0x15] = t.e[0x16] = NdrSimpleStructConvert;
    // 0x19 shares the routine of 0x17 and 0x18 in this table, while the size, marshalling,
    // unmarshalling and memory size tables give it one of its own. A change to
    // NdrConformantStructConvert therefore touches the varying form as well.
    t.e[0x17] = t.e[0x18] = t.e[0x19] = NdrConformantStructConvert;
    t.e[0x1A] = NdrComplexStructConvert;
    t.e[0x1B] = NdrConformantArrayConvert;
    t.e[0x1C] = NdrConformantVaryingArrayConvert;
    t.e[0x1D] = t.e[0x1E] = NdrFixedArrayConvert;
    t.e[0x1F] = t.e[0x20] = NdrVaryingArrayConvert;
    t.e[0x21] = NdrComplexArrayConvert;
    t.e[0x2A] = NdrEncapsulatedUnionConvert;
    t.e[0x2B] = NdrNonEncapsulatedUnionConvert;
    t.e[0x31] = NdrHardStructConvert;
    t.e[0x2C] = NdrByteCountPointerConvert;
    t.e[0x2D] = t.e[0x2E] = NdrXmitOrRepAsConvert;
    t.e[0x2F] = NdrInterfacePointerConvert;
    t.e[0x32] = t.e[0x33] = NdrXmitOrRepAsConvert;
    t.e[0x34] = NdrUserMarshalConvert;
    t.e[0x30] = NdrContextHandleConvert;
    return t;
}

// Indexed by character - 0x11.
struct MemSizeTable {
    // 0x11 to 0x34 makes 0x34 - 0x11 + 1 = 36 entries. The simple types have no routine here;
    // their sizes in memory stand in SimpleTypeMemorySize.
    NdrMemSizeFn e[36] = {};
};

// The indexes keep the form character - 0x11 so that the lines can be compared with the other
// builders. 0x2C and 0x30 are not assigned and stay null.
constexpr MemSizeTable memsize_table() {
    MemSizeTable t;
    for (int c = 0x11; c <= 0x14; c++)
        t.e[c - 0x11] = NdrPointerMemorySize;
    t.e[0x15 - 0x11] = t.e[0x16 - 0x11] = NdrSimpleStructMemorySize;
    t.e[0x17 - 0x11] = t.e[0x18 - 0x11] = NdrConformantStructMemorySize;
    t.e[0x19 - 0x11] = NdrConformantVaryingStructMemorySize;
    t.e[0x1B - 0x11] = NdrConformantArrayMemorySize;
    t.e[0x1C - 0x11] = NdrConformantVaryingArrayMemorySize;
    t.e[0x1D - 0x11] = t.e[0x1E - 0x11] = NdrFixedArrayMemorySize;
    t.e[0x1F - 0x11] = t.e[0x20 - 0x11] = NdrVaryingArrayMemorySize;
    for (int c = 0x22; c <= 0x25; c++)
        t.e[c - 0x11] = NdrConformantStringMemorySize;
    for (int c = 0x26; c <= 0x29; c++)
        t.e[c - 0x11] = NdrNonConformantStringMemorySize;
    t.e[0x1A - 0x11] = NdrComplexStructMemorySize;
    t.e[0x21 - 0x11] = NdrComplexArrayMemorySize;
    t.e[0x2A - 0x11] = NdrEncapsulatedUnionMemorySize;
    t.e[0x2B - 0x11] = NdrNonEncapsulatedUnionMemorySize;
    t.e[0x2D - 0x11] = t.e[0x2E - 0x11] = NdrXmitOrRepAsMemorySize;
    t.e[0x31 - 0x11] = NdrHardStructMemorySize;
    t.e[0x32 - 0x11] = t.e[0x33 - 0x11] = NdrXmitOrRepAsMemorySize;
    t.e[0x34 - 0x11] = NdrUserMarshalMemorySize;
    t.e[0x2F - 0x11] = NdrInterfacePointerMemorySize;
    return t;
}

// Being constexpr, the table is built by the compiler. An index outside the array, such as a
// character below 0x11 here, stops the build instead of writing over other memory.
constexpr MemSizeTable kMemSize = memsize_table();

constexpr Table<NdrUnmarshallFn> unmarshall_table() {
    Table<NdrUnmarshallFn> t;
    for (int c = 0; c <= 0x10; c++)
        t.e[c] = NdrUDTSimpleTypeUnmarshall1;
    for (int c = 0x11; c <= 0x14; c++)
        t.e[c] = NdrPointerUnmarshall;
    t.e[0x15] = t.e[0x16] = NdrSimpleStructUnmarshall;
    t.e[0x17] = t.e[0x18] = NdrConformantStructUnmarshall;
    t.e[0x1B] = NdrConformantArrayUnmarshall;
    t.e[0x1C] = NdrConformantVaryingArrayUnmarshall;
    t.e[0x1D] = t.e[0x1E] = NdrFixedArrayUnmarshall;
    t.e[0x1F] = t.e[0x20] = NdrVaryingArrayUnmarshall;
    for (int c = 0x22; c <= 0x25; c++)
        t.e[c] = NdrConformantStringUnmarshall;
    for (int c = 0x26; c <= 0x29; c++)
        t.e[c] = NdrNonConformantStringUnmarshall;
    t.e[0x1A] = NdrComplexStructUnmarshall;
    t.e[0x21] = NdrComplexArrayUnmarshall;
    t.e[0x2A] = NdrEncapsulatedUnionUnmarshall;
    t.e[0x2B] = NdrNonEncapsulatedUnionUnmarshall;
    t.e[0x19] = NdrConformantVaryingStructUnmarshall;
    t.e[0x2C] = NdrByteCountPointerUnmarshall;
    t.e[0x2D] = t.e[0x2E] = NdrXmitOrRepAsUnmarshall;
    t.e[0x31] = NdrHardStructUnmarshall;
    t.e[0x32] = t.e[0x33] = NdrXmitOrRepAsUnmarshall;
    t.e[0x34] = NdrUserMarshalUnmarshall;
    t.e[0x2F] = NdrInterfacePointerUnmarshall;
    t.e[0x30] = NdrUnmarshallHandle;
    return t;
}

// The sparsest of the tables: 0x15 to 0x19, 0x1B to 0x20, 0x22 to 0x29 and 0x30 stay null. For
// example, kFree.e[0x21] is NdrComplexArrayFree but kFree.e[0x22] is null, so the test before the
// call matters most here.
constexpr Table<NdrFreeRoutineFn> free_table() {
    Table<NdrFreeRoutineFn> t;
    for (int c = 0; c <= 0x10; c++)
        t.e[c] = NdrUDTSimpleTypeFree;
    for (int c = 0x11; c <= 0x14; c++)
        t.e[c] = NdrPointerFree;
    t.e[0x1A] = NdrComplexStructFree;
    t.e[0x21] = NdrComplexArrayFree;
    t.e[0x2A] = NdrEncapsulatedUnionFree;
    t.e[0x2B] = NdrNonEncapsulatedUnionFree;
    t.e[0x2C] = NdrByteCountPointerFree;
    t.e[0x2D] = t.e[0x2E] = NdrXmitOrRepAsFree;
    t.e[0x2F] = NdrInterfacePointerFree;
    t.e[0x31] = NdrHardStructFree;
    t.e[0x32] = t.e[0x33] = NdrXmitOrRepAsFree;
    t.e[0x34] = NdrUserMarshalFree;
    return t;
}

constexpr Table<NdrUnmarshallFn> kUnmarshall = unmarshall_table();
constexpr Table<NdrFreeRoutineFn> kFree = free_table();
constexpr Table<NdrSizeFn> kSize = size_table();
constexpr Table<NdrConvertFn> kConvert = convert_table();
constexpr Table<NdrMarshallFn> kMarshall = marshall_table();

// Takes the whole character and does not fold 0xB1 to 0xB4 onto 0x31 to 0x34, since the pairs can
// differ: 0x32 gives 0x100 but 0xB2 gives 0xC0. The ranges do not overlap, so the order of the
// tests has no effect. A character that none of them takes, such as 0, 0x2C or 0xB4, gets 0.
constexpr uint32_t type_flag(int c) {
    if (c >= 0x01 && c <= 0x10)
        return 0x01;
    // Bit 0x02 is also what 0x2F gets, so a test of that bit finds both groups, while bit 0x200
    // singles out 0x11 to 0x14.
    if (c >= 0x11 && c <= 0x14)
        return 0x202;
    // Bit 0x80 is common to 0x84, 0xA0 and 0xC0, so one test of it finds 0x15 to 0x1A, 0x2A, 0x2B,
    // 0x2D, 0x2E and 0xB1 to 0xB3 together; the lower bit tells the groups apart.
    if (c >= 0x15 && c <= 0x1A)
        return 0x84;
    if (c >= 0x1B && c <= 0x21)
        return 0x08;
    if (c >= 0x22 && c <= 0x29)
        return 0x10;
    if (c == 0x2A || c == 0x2B)
        return 0xA0;
    if (c == 0x2D || c == 0x2E || c == 0xB2 || c == 0xB3)
        return 0xC0;
    if (c == 0x2F)
        return 0x02;
    if (c >= 0x30 && c <= 0x32)
        return 0x100;
    // 0xB1 gets the flags of 0x15 to 0x1A, although 0x31, whose routine slot it shares, gets
    // 0x100.
    if (c == 0xB1)
        return 0x84;
    return 0;
}

struct Flags {
    // With 181 entries the last valid index is 180, which is 0xB4. A larger character would read
    // past the end.
    uint32_t e[181] = {};
};

constexpr Flags flags_table() {
    Flags f;
    for (int c = 0; c < 181; c++)
        f.e[c] = type_flag(c);
    return f;
}

constexpr Flags kFlags = flags_table();

} // namespace

extern "C" {

// An array cannot be initialised from another array, so the macro lists the 53 elements one by
// one. If kSlots grew and this list did not, the added slots would be left out of the exported
// tables without an error. The sources are constexpr, so the copies are constants too and can be
// used before any start-up code has run.
#define COPY_TABLE(dst, src)                                                                       \
    {                                                                                              \
        src.e[0], src.e[1], src.e[2], src.e[3], src.e[4], src.e[5], src.e[6], src.e[7], src.e[8],  \
            src.e[9], src.e[10], src.e[11], src.e[12], src.e[13], src.e[14], src.e[15], src.e[16], \
            src.e[17], src.e[18], src.e[19], src.e[20], src.e[21], src.e[22], src.e[23],           \
            src.e[24], src.e[25], src.e[26], src.e[27], src.e[28], src.e[29], src.e[30],           \
            src.e[31], src.e[32], src.e[33], src.e[34], src.e[35], src.e[36], src.e[37],           \
            src.e[38], src.e[39], src.e[40], src.e[41], src.e[42], src.e[43], src.e[44],           \
            src.e[45], src.e[46], src.e[47], src.e[48], src.e[49], src.e[50], src.e[51], src.e[52] \
    }

const NdrSizeFn SizeRoutinesTable[53] = COPY_TABLE(SizeRoutinesTable, kSize);
const NdrMarshallFn MarshallRoutinesTable[53] = COPY_TABLE(MarshallRoutinesTable, kMarshall);
const NdrUnmarshallFn UnmarshallRoutinesTable[53] =
    COPY_TABLE(UnmarshallRoutinesTable, kUnmarshall);
const NdrFreeRoutineFn FreeRoutinesTable[53] = COPY_TABLE(FreeRoutinesTable, kFree);
const NdrConvertFn ConvertRoutinesTable[53] = COPY_TABLE(ConvertRoutinesTable, kConvert);
// Entry 0 belongs to 0x11 and entry 35 to 0x34. pfnMemSizeRoutines points 17 entries before this
// array, so that the character itself is the index: 0x2F, which is 47, reads entry 30.
const NdrMemSizeFn MemSizeRoutinesTable[36] = {
    kMemSize.e[0],  kMemSize.e[1],  kMemSize.e[2],  kMemSize.e[3],  kMemSize.e[4],  kMemSize.e[5],
    kMemSize.e[6],  kMemSize.e[7],  kMemSize.e[8],  kMemSize.e[9],  kMemSize.e[10], kMemSize.e[11],
    kMemSize.e[12], kMemSize.e[13], kMemSize.e[14], kMemSize.e[15], kMemSize.e[16], kMemSize.e[17],
    kMemSize.e[18], kMemSize.e[19], kMemSize.e[20], kMemSize.e[21], kMemSize.e[22], kMemSize.e[23],
    kMemSize.e[24], kMemSize.e[25], kMemSize.e[26], kMemSize.e[27], kMemSize.e[28], kMemSize.e[29],
    kMemSize.e[30], kMemSize.e[31], kMemSize.e[32], kMemSize.e[33], kMemSize.e[34], kMemSize.e[35]};

// The pointers are const as well as the entries, so neither a table nor a slot can be swapped at
// run time. These tables end at index 52, so 0xB1 to 0xB4 have to be brought down by 0x80 before
// they are used as an index.
const NdrSizeFn *const pfnSizeRoutines = SizeRoutinesTable;
const NdrMarshallFn *const pfnMarshallRoutines = MarshallRoutinesTable;
const NdrUnmarshallFn *const pfnUnmarshallRoutines = UnmarshallRoutinesTable;
const NdrFreeRoutineFn *const pfnFreeRoutines = FreeRoutinesTable;
const NdrConvertFn *const pfnConvertRoutines = ConvertRoutinesTable;
// Never dereferenced below 0x11: the pointer is only indexed with characters 0x11 and up.
const NdrMemSizeFn *const pfnMemSizeRoutines =
    (const NdrMemSizeFn *)((uintptr_t)MemSizeRoutinesTable - 17 * sizeof(NdrMemSizeFn));

// These are masks, one less than the size on the wire, for use as (p + mask) & ~mask. With mask 3
// an offset of 5 becomes 8 and an offset of 8 stays 8. Entry 0 is 0 and moves nothing.
const unsigned char SimpleTypeAlignment[17] = {0, 0, 0, 0, 0, 1, 1, 1, 3, 3, 3, 7, 7, 1, 3, 3, 3};
const unsigned char SimpleTypeBufferSize[17] = {0, 1, 1, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 2, 4, 4, 4};
// Differs from the buffer sizes at index 13 only: that type takes 2 bytes on the wire and 4 in
// memory, so the two tables cannot stand in for each other.
const unsigned char SimpleTypeMemorySize[17] = {0, 1, 1, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 4, 4, 4, 4};

// F8 writes eight entries at a time: 22 groups from 0 to 168 give 176, and the five single entries
// 176 to 180 bring the total to 181.
const uint32_t NdrTypeFlags[181] = {
#define F8(b)                                                                                      \
    kFlags.e[b], kFlags.e[b + 1], kFlags.e[b + 2], kFlags.e[b + 3], kFlags.e[b + 4],               \
        kFlags.e[b + 5], kFlags.e[b + 6], kFlags.e[b + 7]
    F8(0),   F8(8),         F8(16),        F8(24),        F8(32),        F8(40),       F8(48),
    F8(56),  F8(64),        F8(72),        F8(80),        F8(88),        F8(96),       F8(104),
    F8(112), F8(120),       F8(128),       F8(136),       F8(144),       F8(152),      F8(160),
    F8(168), kFlags.e[176], kFlags.e[177], kFlags.e[178], kFlags.e[179], kFlags.e[180]
#undef F8
};

} // extern "C"
