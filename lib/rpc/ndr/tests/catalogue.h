// The catalogue of test values: hand-written formats over real memory structures, each with the
// wire form marshalling must give (padding zeroed, unique ids from the per-call counter). The
// unit tests compare the bytes; the impacket oracle parses the same bytes to values.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "fmtasm.h"
#include "ndrtest.h"

namespace ndrtest {

// 24 bytes with 8-byte pointers: netname at 0, type at 8, four bytes of padding and remark at 16.
// The format share1 states this size and skips the padding, so the three must change together.
struct ShareInfo1 {
    char *netname;
    uint32_t type;
    char *remark;
};

struct ShareContainer {
    uint32_t count;
    ShareInfo1 *buffer;
};

// For a pointer format memory is the pointer value itself, so a null memory is a null pointer; for
// the others it is the address of the value. format stays null until all() has run.
struct Entry {
    std::string name;
    const unsigned char *format;
    void *memory;
    std::string hex;
    bool full_pointers = false;
    unsigned char *stack_top = nullptr;
};

// Formats and memory of the catalogue; one instance lives as long as its entries are used.
struct Catalogue {
    Asm a;
    int32_t forty_two = 42;
    char empty[1] = "";
    char abc[4] = "abc";
    char hey[4] = "hey";
    int64_t hypers[1] = {};
    // Both members hold one address. Under full pointers they must get one id and one copy of the
    // pointee: 1, 1, 42.
    struct {
        int32_t *p, *q;
    } alias = {&forty_two, &forty_two};
    int16_t five = 5;
    struct {
        int32_t a;
        int16_t *p;
        int32_t b;
    } with_ptr = {10, &five, 11};
    char s_a[2] = "a", s_r[2] = "r", s_bc[3] = "bc";
    ShareInfo1 shares[2] = {{s_a, 1, s_r}, {s_bc, 2, nullptr}};
    ShareContainer container = {2, shares};
    int32_t three = 3;
    int16_t shorts[3] = {1, 2, 3};
    int32_t fixed[2] = {7, 8};
    int16_t varying[5] = {1, 2, 3, 4, 5};
    struct {
        int32_t a;
        int16_t b, c;
    } simple = {1, 2, 3};
    // The count n lies 4 bytes before the array, and the format finds it there through the offset
    // 0xFFFC, which is -4.
    struct {
        int32_t n;
        int16_t d[3];
    } cstruct = {3, {1, 2, 3}};
    struct {
        int32_t n;
        char s[4];
    } wtail = {5, "xy"};
    // The union holds a pointer and so starts at offset 8, which makes the offset from the union
    // back to the switch 0xFFF8, that is -8. The value 2 picks the pointer arm.
    struct {
        int32_t sw;
        union {
            int32_t l;
            int16_t *p;
        } u;
    } nonencap = {2, {}};
    int16_t seven = 7;
    struct {
        int16_t sw;
        int16_t pad;
        int32_t l;
    } encap = {1, 0, 77};
    int32_t *ptr_cells[2] = {&forty_two, nullptr};
    struct {
        float f;
        int32_t pad;
        double d;
    } floats = {1.0f, 0, -3.0};
    char japanese[5] = "\xC6\xFC\xCB\xDC"; // two double-byte characters of the server code set
    std::vector<Entry> entries;

    Catalogue() {
        // Done here because the empty braces initialise the first union member, l, and not the
        // pointer.
        nonencap.u.p = &seven;
        a.label("long_ptr")({FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD});
        a.label("cstring")({FC_C_CSTRING, FC_PAD});
        a.label("wstring")({FC_C_WSTRING, FC_PAD});
        // The maximum is the constant 5 and the actual count the constant 0. The wire form is then
        // the three counts alone, 12 bytes, with no padding to 8 for elements that do not follow.
        a.label("cvarray_hyper")({FC_CVARRAY, 7})
            .u16(8)({0x40, 0, 5, 0, 0x40, 0, 0, 0, FC_HYPER, FC_END});
        a.label("alias")({FC_BOGUS_STRUCT, 3}).u16(16).u16(0).ref("alias_pl");
        a({FC_POINTER, FC_POINTER, FC_END, FC_PAD}).label("alias_pl");
        a({FC_FP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD, FC_FP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD});
        a.label("with_ptr")({FC_BOGUS_STRUCT, 3}).u16(24).u16(0).ref("with_ptr_pl");
        // The gaps in memory are described but not sent: the pointer lies at offset 8 and the
        // structure ends at 24, while the wire holds 10, the id and 11 without a break.
        a({FC_LONG, FC_ALIGNM8, FC_POINTER, FC_LONG, 0x40, FC_END}).label("with_ptr_pl");
        a({FC_UP, FC_SIMPLE_POINTER, FC_SHORT, FC_PAD});
        a.label("container")({FC_BOGUS_STRUCT, 3}).u16(16).u16(0).ref("container_pl");
        a({FC_LONG, 0x40, FC_POINTER, FC_END}).label("container_pl")({FC_UP, 0}).ref("shares");
        // The element count is 0 here because the real one is read at run time from offset 0 of
        // the structure that holds the pointer, ShareContainer::count.
        a.label("shares")({FC_BOGUS_ARRAY, 3}).u16(0)({0x18, 0}).u16(0).u32(0xFFFFFFFF);
        a({FC_EMBEDDED_COMPLEX, 0}).ref("share1")({FC_PAD, FC_END});
        a.label("share1")({FC_BOGUS_STRUCT, 3}).u16(24).u16(0).ref("share1_pl");
        a({FC_POINTER, FC_LONG, 0x40, FC_POINTER, FC_END}).label("share1_pl");
        // One pointer description for each FC_POINTER of share1, in the same order: netname, then
        // remark.
        a({FC_UP, FC_SIMPLE_POINTER, FC_C_WSTRING, FC_PAD, FC_UP, FC_SIMPLE_POINTER, FC_C_WSTRING,
           FC_PAD});
        a.label("carray_param")({FC_CARRAY, 1}).u16(2)({0x28, 0, 0, 0, FC_SHORT, FC_END});
        a.label("fixed")({FC_SMFARRAY, 3}).u16(8)({FC_LONG, FC_END});
        // 10 bytes in memory, room for 5 elements of 2 bytes, of which the constant 2 are sent.
        a.label("varying")({FC_SMVARRAY, 1})
            .u16(10)
            .u16(5)
            .u16(2)({0x40, 0, 2, 0, FC_SHORT, FC_END});
        a.label("simple")({FC_STRUCT, 3}).u16(8)({FC_LONG, FC_SHORT, FC_SHORT, FC_END});
        a.label("cstruct")({FC_CSTRUCT, 3}).u16(4).ref("cstruct_a")({FC_LONG, FC_END});
        a.label("cstruct_a")({FC_CARRAY, 1}).u16(2)({0x08, 0}).u16(0xFFFC)({FC_SHORT, FC_END});
        // The size 4 covers only the fixed part. The string that follows it in memory has its
        // maximum count sent ahead of the whole structure, so the wire begins 3, 5 and not 5, 3.
        a.label("wtail")({FC_BOGUS_STRUCT, 3}).u16(4).ref("wtail_s").u16(0)({FC_LONG, FC_END});
        a.label("wtail_s")({FC_C_WSTRING, FC_PAD});
        a.label("nonencap")({FC_NON_ENCAPSULATED_UNION, FC_LONG, 0x08, 0}).u16(0xFFF8).ref("arms");
        a.label("arms").u16(8).u16(0x3002).u32(1).u16(0x8008).u32(2).ref("arm_ptr").u16(0);
        a.label("arm_ptr")({FC_UP, FC_SIMPLE_POINTER, FC_SHORT, FC_PAD});
        // The 4 in 0x40 is the offset of the arm in memory, past the two-byte switch and its
        // padding.
        a.label("encap")({FC_ENCAPSULATED_UNION, 0x40 | FC_SHORT}).u16(4).u16(0x3001).u32(1);
        a.u16(0x8008).u16(0xFFFF);
        a.label("bstring")({FC_CSTRING, FC_PAD}).u16(8);
        a.label("ptr_array")({FC_BOGUS_ARRAY, 3}).u16(2).u32(0xFFFFFFFF).u32(0xFFFFFFFF);
        a({FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD, FC_PAD, FC_END});
        a.label("floats")({FC_STRUCT, 7}).u16(16)({FC_FLOAT, FC_DOUBLE, FC_END});

        add("long_ptr", "long_ptr", &forty_two,
            "00000200"
            "2a000000");
        add("null_ptr", "long_ptr", nullptr, "00000000");
        add("empty_cstring", "cstring", empty,
            "01000000"
            "00000000"
            "01000000"
            "00");
        add("wstring_abc", "wstring", abc,
            "04000000"
            "00000000"
            "04000000"
            "6100620063000000");
        add("cvarray_hyper_empty", "cvarray_hyper", hypers,
            "05000000"
            "00000000"
            "00000000");
        add("full_alias", "alias", &alias,
            "01000000"
            "01000000"
            "2a000000")
            .full_pointers = true;
        add("struct_ptr_member", "with_ptr", &with_ptr,
            "0a000000"
            "00000200"
            "0b000000"
            "0500");
        // Order matters here: the flat part of both array elements comes first, ids included, then
        // the strings a, r and bc in the order of their ids. The second remark is null and has no
        // string.
        add("share_container", "container", &container,
            "02000000"
            "00000200"
            "02000000"
            "04000200"
            "01000000"
            "08000200"
            "0c000200"
            "02000000"
            "00000000"
            "02000000"
            "00000000"
            "02000000"
            "61000000"
            "02000000"
            "00000000"
            "02000000"
            "72000000"
            "03000000"
            "00000000"
            "03000000"
            "620063000000");
        // The format takes its count from the parameter area, so stack_top points straight at the
        // 3.
        add("carray_param", "carray_param", shorts,
            "03000000"
            "010002000300")
            .stack_top = (unsigned char *)&three;
        add("fixed_array", "fixed", fixed,
            "07000000"
            "08000000");
        add("varying_array", "varying", varying,
            "00000000"
            "02000000"
            "01000200");
        add("simple_struct", "simple", &simple,
            "01000000"
            "02000300");
        add("conformant_struct", "cstruct", &cstruct,
            "03000000"
            "03000000"
            "010002000300");
        add("wide_tail_struct", "wtail", &wtail,
            "03000000"
            "05000000"
            "00000000"
            "03000000"
            "780079000000");
        // Passes the union and not the structure around it, since the switch is reached backwards
        // from the union.
        add("nonencap_ptr_arm", "nonencap", &nonencap.u,
            "02000000"
            "00000200"
            "0700");
        add("encap_union", "encap", &encap,
            "0100"
            "0000"
            "4d000000");
        // The bound 8 is known from the format and is not sent, so only the offset and the actual
        // count of 4, terminator included, come before the characters.
        add("bounded_string", "bstring", hey,
            "00000000"
            "04000000"
            "68657900");
        add("ptr_array", "ptr_array", ptr_cells,
            "00000200"
            "00000000"
            "2a000000");
        add("float_struct", "floats", &floats,
            "0000803f"
            "00000000"
            "00000000000008c0");
#if NDR_TEST_SJIS
        add("wstring_japanese", "wstring", japanese,
            "03000000"
            "00000000"
            "03000000"
            "e5652c670000");
#endif
    }

    // The reference lets the caller set further fields, but it is good only until the next add,
    // because push_back may move the entries.
    Entry &add(const char *name, const char *label, void *memory, const char *hex) {
        entries.push_back({name, nullptr, memory, hex});
        labels.push_back(label);
        return entries.back();
    }

    // Resolves the formats once every entry is in.
    std::vector<Entry> &all() {
        for (size_t i = 0; i < entries.size(); i++)
            entries[i].format = a.at(labels[i]);
        return entries;
    }

    // Runs in step with entries: labels[i] belongs to entries[i], so entries must be added through
    // add.
    std::vector<std::string> labels;
};

// Sizes and marshals an entry; the run keeps its bytes.
inline RPC_STATUS run_entry(Call &r, const Entry &e) {
    NdrFullPtrXlat *t = e.full_pointers ? NdrFullPointerXlatInit(0, 2) : nullptr;
    r.msg.full_ptrs = t;
    r.msg.stack_top = e.stack_top;
    RPC_STATUS st = r.size(e.format, e.memory);
    if (!st)
        st = r.marshall(e.format, e.memory);
    NdrFullPointerXlatFree(t);
    r.msg.full_ptrs = nullptr;
    return st;
}

} // namespace ndrtest
