// Marshalling and buffer sizing: the catalogue's exact wire forms, the families with test
// routines (hard structures, transmit/represent-as, user-marshal, byte-count pointers), the
// statuses bad formats and values raise, check-bounds, and sizing >= marshalled over generated
// values. Built twice, against the Western and the Japanese code-set builds.
#include <gtest/gtest.h>

#include "catalogue.h"
#include "fmtasm.h"
#include "ndrtest.h"

using ndrtest::Asm;
using ndrtest::Call;

namespace {

// Each entry gets its own Call, so no buffer, message state or status carries over from one value
// to the next. The bytes must equal the entry's hex exactly, while the sized length only has to be
// an upper bound.
TEST(NdrMarshall, CatalogueWireForms) {
    ndrtest::Catalogue cat;
    for (const ndrtest::Entry &e : cat.all()) {
        Call r;
        ASSERT_EQ(ndrtest::run_entry(r, e), 0) << e.name;
        EXPECT_EQ(r.wire(), e.hex) << e.name;
        EXPECT_GE(r.sized, r.written) << e.name;
    }
}

// Pins the exact sizes the engine reports, slack included. Both results with a non-null pointer
// are larger than the bytes that would travel, so a change to the sizing arithmetic shows up here
// even if marshalling still fits.
TEST(NdrSizing, EdgeCaseLengths) {
    int32_t v = 1;
    int16_t s = 2;
    struct {
        int32_t a;
        int16_t *p;
    } st = {1, &s};
    Asm a;
    a.label("up")({FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD});
    a.label("st")({FC_BOGUS_STRUCT, 3})
        .u16(16)
        .u16(0)
        .ref("pl")({FC_LONG, FC_ALIGNM8, FC_POINTER, FC_END});
    a.label("pl")({FC_UP, FC_SIMPLE_POINTER, FC_SHORT, FC_PAD});
    Call r;
    // Sizing adds to the length already in the message, so these calls go to the routine directly:
    // Call::size would reset it to 0. From 4, the id and the long would end at 12, yet 24 is
    // expected; a null pointer adds its 4-byte id and nothing else, giving 8.
    r.msg.buffer_length = 4;
    rpc_guarded([&] { NdrPointerBufferSize(&r.msg, (unsigned char *)&v, a.at("up")); });
    EXPECT_EQ(r.msg.buffer_length, 24u);
    r.msg.buffer_length = 4;
    rpc_guarded([&] { NdrPointerBufferSize(&r.msg, nullptr, a.at("up")); });
    EXPECT_EQ(r.msg.buffer_length, 8u);
    ASSERT_EQ(r.size(a.at("st"), &st), 0);
    EXPECT_EQ(r.sized, 28u);
}

// The value in memory is a char string while the wire carries UTF-16, and both counts include the
// terminator. "abc" gives a maximum of 4, offset 0, an actual count of 4 and then eight bytes; the
// empty string still sends a count of 1 and two zero bytes.
TEST(NdrMarshall, WideStringCountsUtf16Units) {
    const unsigned char f[] = {FC_C_WSTRING, FC_PAD};
    struct Row {
        const char *text;
        const char *hex;
    } rows[] = {
        {"", "01000000"
             "00000000"
             "01000000"
             "0000"},
        {"abc", "04000000"
                "00000000"
                "04000000"
                "6100620063000000"},
#if NDR_TEST_SJIS
        // Two double-byte characters of the server code set: three units, no stray tail.
        {"\xC6\xFC\xCB\xDC", "03000000"
                             "00000000"
                             "03000000"
                             "e5652c670000"},
#endif
    };
    for (const Row &row : rows) {
        Call r;
        ASSERT_EQ(r.both(f, (void *)row.text), 0) << row.hex;
        EXPECT_EQ(r.wire(), row.hex);
        EXPECT_GE(r.sized, r.written);
    }
}

// Test routines of the transmit-as, represent-as and user-marshal families.
int32_t Transmitted;
// The pointer variant of transmit-as expects the transmitted object to be a pointer, so
// to_xmit_ptr hands over the address of this cell rather than that of the integer.
int32_t *TransmittedCell = &Transmitted;
int FreedTransmitted;

// Doubles the presented value so that the wire shows the conversion ran: 7 travels as 14,
// 0e000000. The result lives in a static, so nothing has to be released.
void to_xmit(NdrStubMessage *m) {
    Transmitted = *(int32_t *)m->presented * 2;
    m->transmitted = (unsigned char *)&Transmitted;
}
void to_xmit_ptr(NdrStubMessage *m) {
    Transmitted = *(int32_t *)m->presented * 3;
    m->transmitted = (unsigned char *)&TransmittedCell;
}
// Only counts its calls, because the transmitted object is static storage.
void free_xmit(NdrStubMessage *) {
    FreedTransmitted++;
}
void no_xmit(NdrStubMessage *) {}

// Takes the running length and returns the new total, not an increment. The padding must match
// um_marshal's alignment: a length of 5 becomes 8 + 4 = 12.
uint32_t um_size(NdrUserMarshalFlags *, uint32_t length, void *) {
    return ((length + 3) & ~3u) + 4;
}
// The value picks the behaviour: zero returns the buffer pointer unchanged, a negative value
// returns one far past the end, and a positive one writes four bytes. The engine learns what
// happened from the returned pointer alone.
unsigned char *um_marshal(NdrUserMarshalFlags *f, unsigned char *buffer, void *memory) {
    int32_t v = *(int32_t *)memory;
    if (v == 0)
        return buffer; // nothing written
    if (v < 0)
        return buffer + 4096; // past any buffer
    unsigned char *p = (unsigned char *)(((uintptr_t)buffer + 3) & ~(uintptr_t)3);
    // Adds the first byte of the extra format data when the flags carry any, which makes that data
    // visible in the marshalled value.
    v += f->format ? f->format[0] : 0;
    memcpy(p, &v, 4);
    return p + 4;
}

TEST(NdrMarshall, FamiliesWithTestRoutines) {
    // The first 16-bit number in a transmit-as format is an index into this table: xmit_ptr uses 1
    // and so gets the tripling routine, 7 * 3 = 21 = 0x15.
    static const NdrXmitRoutines xmits[] = {{to_xmit, no_xmit, free_xmit, no_xmit},
                                            {to_xmit_ptr, no_xmit, free_xmit, no_xmit}};
    static const NdrUserMarshalRoutines users[] = {{um_size, um_marshal, nullptr, nullptr}};
    Asm a;
    a.label("xmit")({FC_TRANSMIT_AS, 3}).u16(0).u16(4).u16(0).ref("long");
    a.label("repas_fixed")({FC_REPRESENT_AS, 3}).u16(0).u16(4).u16(4).ref("long");
    a.label("xmit_ptr")({FC_TRANSMIT_AS_PTR, 3}).u16(1).u16(4).u16(0).ref("long");
    a.label("long")({FC_LONG});
    a.label("user")({FC_USER_MARSHAL, 0x03}).u16(0).u16(4).u16(0).ref("long");
    a.label("user_unique")({FC_USER_MARSHAL, 0x80 | 0x20 | 0x03}).u16(0).u16(4).u16(0).ref("long");
    // This byte must directly follow the user_unique format. um_marshal receives it as format data
    // and adds it, so that row expects 7 + 5 = 0x0c after the marker, while the plain user row
    // stays at 7.
    a({5});
    // The enum sits at offset 0, the first eight bytes go out as one block, and the union starts
    // at offset 8. The discriminant 3 has a two-byte arm, so 0x44 ends the wire form as 4400.
    a.label("hard")({FC_HARD_STRUCT, 3}).u16(12).u32(0).u16(0).u16(8).u16(8).ref("hard_u");
    a({FC_ENUM16, FC_LONG, FC_END});
    a.label("hard_u")({FC_ENCAPSULATED_UNION, 0x40 | FC_LONG}).u16(4).u16(0x3001).u32(3);
    a.u16(0x8006).u16(0);
    // The byte count is a constant in the format, and neither it nor a pointer id travels: only
    // the pointee's bytes appear on the wire.
    a.label("bytecount")({FC_BYTE_COUNT_POINTER, FC_LONG, 0x40, 0, 4, 0});
    a.label("bytecount_fmt")({FC_BYTE_COUNT_POINTER, FC_PAD, 0x40, 0, 8, 0}).ref("pair");
    a.label("pair")({FC_STRUCT, 3}).u16(8)({FC_LONG, FC_LONG, FC_END});
    a.label("ip")({FC_IP, FC_CONSTANT_IID});
    int32_t seven = 7;
    struct {
        int32_t e;
        int32_t v;
        int32_t sw;
        int16_t arm;
    } hard = {2, 9, 3, 0x44};
    int32_t pair[2] = {1, 2};
    struct Row {
        const char *label;
        void *memory;
        const char *hex;
        RPC_STATUS status;
    } rows[] = {
        {"xmit", &seven, "0e000000", 0},
        {"repas_fixed", &seven, "0e000000", 0},
        {"xmit_ptr", &seven, "15000000", 0},
        {"user", &seven, "07000000", 0},
        {"user_unique", &seven,
         "55736572"
         "0c000000",
         0},
        {"hard", &hard,
         "02000000"
         "09000000"
         "03000000"
         "4400",
         0},
        {"bytecount", &seven, "07000000", 0},
        {"bytecount_fmt", pair,
         "01000000"
         "02000000",
         0},
        {"ip", &seven, "", 0},
    };
    for (const Row &row : rows) {
        Call r;
        r.desc.xmit_routines = xmits;
        r.desc.user_marshal = users;
        // Reset for each row, since both() converts once while sizing and once while marshalling
        // and the check below expects exactly those two releases.
        FreedTransmitted = 0;
        ASSERT_EQ(r.both(a.at(row.label), row.memory), row.status) << row.label;
        EXPECT_EQ(r.wire(), row.hex) << row.label;
        EXPECT_GE(r.sized, r.written) << row.label;
        // The first letter selects xmit and xmit_ptr. The repas_fixed row shares the routines, but
        // its release count is not checked.
        if (row.label[0] == 'x') {
            EXPECT_EQ(FreedTransmitted, 2) << row.label; // once for sizing, once for marshalling
        }
    }

    // A unique user-marshal type whose routine wrote nothing travels as a null marker; a
    // non-pointer one raises 1780; a routine that ran past the buffer 1784.
    int32_t zero = 0, past = -1;
    // One Call can serve all three attempts because marshall replaces the area and rewinds the
    // buffer each time. Passing 16 bytes of room skips sizing.
    Call r;
    r.desc.user_marshal = users;
    ASSERT_EQ(r.marshall(a.at("user_unique"), &zero, 16), 0);
    EXPECT_EQ(r.wire(), "00000000");
    EXPECT_EQ(r.marshall(a.at("user"), &zero, 16), RPC_X_NULL_REF_POINTER);
    EXPECT_EQ(r.marshall(a.at("user"), &past, 16), RPC_X_INVALID_BUFFER);
    // A hard structure's 16-bit enum above 0x7FFF.
    hard.e = 0x8000;
    EXPECT_EQ(r.both(a.at("hard"), &hard), RPC_X_ENUM_VALUE_OUT_OF_RANGE);
}

// both() returns at the first failure, so a row's status may come from either sizing or
// marshalling. Several formats describe more memory than the value has (pstruct claims 8 bytes
// over a 4-byte integer), so they have to be refused before the value is copied.
TEST(NdrMarshall, BadValuesAndFormats) {
    Asm a;
    a.label("enum16")({FC_ENUM16});
    a.label("ref")({FC_RP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD});
    // The switch value is the constant 5, the only arm is for 1, and 0xFFFF says there is no
    // default.
    a.label("nodefault")({FC_NON_ENCAPSULATED_UNION, FC_LONG, 0x40, 0, 5, 0}).ref("arms");
    a.label("arms").u16(4).u16(0x3001).u32(1).u16(0x8008).u16(0xFFFF);
    a.label("bad_member")({FC_BOGUS_STRUCT, 3}).u16(4).u16(0).u16(0)({FC_USMALL, FC_END});
    a.label("pstruct")({FC_PSTRUCT, 3}).u16(8)({FC_PP, FC_PAD, FC_END, FC_LONG, FC_LONG, FC_END});
    a.label("carray_layout")({FC_CARRAY, 3})
        .u16(4)({0x40, 0, 1, 0, FC_PP, FC_PAD, FC_END, FC_LONG, FC_END});
    // The count is read from the value itself as a signed byte, so 0xFF means -1.
    a.label("small")({FC_CARRAY, 0}).u16(1)({0x03, 0, 0, 0, FC_BYTE, FC_END});
    // The byte after 0x40 is the high part of the constant count, making it 0xFF0001 elements.
    a.label("huge")({FC_CARRAY, 1}).u16(2)({0x40, 0xFF, 1, 0, FC_SHORT, FC_END});
    a.label("bad_string")({FC_C_CSTRING, FC_PAD});
    int32_t big = 0x8000, one = 1;
    uint8_t ff = 0xFF;
    struct Row {
        const char *label;
        void *memory;
        RPC_STATUS status;
    } rows[] = {
        {"enum16", &big, RPC_X_ENUM_VALUE_OUT_OF_RANGE},
        {"ref", nullptr, RPC_X_NULL_REF_POINTER},
        {"nodefault", &one, RPC_S_INVALID_TAG},
        {"bad_member", &one, RPC_S_INTERNAL_ERROR},
        {"pstruct", &one, RPC_S_INTERNAL_ERROR},
        {"carray_layout", &one, RPC_S_INTERNAL_ERROR},
        {"small", &ff, RPC_X_INVALID_BOUND},
        {"huge", &one, RPC_X_INVALID_BOUND},
        {"bad_string", nullptr, RPC_X_NULL_REF_POINTER},
    };
    for (const Row &row : rows) {
        Call r;
        EXPECT_EQ(r.both(a.at(row.label), row.memory), row.status) << row.label;
    }

    // Marshalling more than the buffer obtained raises 1766 instead of writing past it.
    int32_t v = 5;
    Call r;
    const unsigned char up[] = {FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD};
    // Six bytes hold the 4-byte id but not the long after it. The area is rounded up to 8 bytes,
    // so only the message's buffer length marks the limit; the next line shows that 8 is exactly
    // enough.
    EXPECT_EQ(r.marshall(up, &v, 6), RPC_S_INTERNAL_ERROR);
    EXPECT_EQ(r.marshall(up, &v, 8), 0);
}

// Each value breaks its declared bound, and check_bounds alone decides whether sizing raises or
// measures the full value.
TEST(NdrSizing, CheckBoundsRows) {
    Asm a;
    a.label("cv")({FC_CVARRAY, 3}).u16(4)({0x40, 0, 10, 0, 0x80, 0, 0, 0, FC_LONG, FC_END});
    a.label("bounded")({FC_CSTRING, FC_PAD}).u16(8);
    a.label("sized")({FC_C_CSTRING, FC_STRING_SIZED, 0x40, 0, 4, 0});
    // Offset 2 plus length 9 reaches 11, one past the constant maximum of 10. The array below has
    // 11 cells, so the unchecked pass still stays inside real memory.
    uint32_t offsets[1] = {2}, lengths[1] = {9};
    int32_t cells[11] = {};
    char nine[] = "123456789";
    struct Row {
        const char *label;
        void *memory;
        RPC_STATUS checked;
        uint32_t unchecked_length;
    } rows[] = {
        {"cv", cells, RPC_X_INVALID_BOUND, 4 + 8 + 36},
        {"bounded", nine, RPC_X_INVALID_BOUND, 8 + 10},
        {"sized", nine, RPC_X_INVALID_BOUND, 4 + 8 + 10},
    };
    for (const Row &row : rows) {
        for (int check = 0; check < 2; check++) {
            Call r;
            r.msg.check_bounds = check;
            r.msg.size_ptr_offsets = offsets;
            r.msg.size_ptr_lengths = lengths;
            RPC_STATUS st = r.size(a.at(row.label), row.memory);
            if (check) {
                EXPECT_EQ(st, row.checked) << row.label;
            } else {
                EXPECT_EQ(st, 0) << row.label;
                EXPECT_EQ(r.sized, row.unchecked_length) << row.label;
            }
        }
    }
}

TEST(NdrMarshall, SelfReferenceStopsAtTheDepthLimit) {
    struct Node {
        Node *next;
        int32_t v;
    };
    Node n = {nullptr, 1};
    n.next = &n;
    Asm a;
    a.label("node")({FC_BOGUS_STRUCT, 3})
        .u16(16)
        .u16(0)
        .ref("pl")({FC_POINTER, FC_LONG, 0x40, FC_END});
    // Refers back to the node format, which makes the description recursive; the data alone
    // decides how deep the walk goes.
    a.label("pl")({FC_UP, 0}).ref("node");
    Call r;
    EXPECT_EQ(r.size(a.at("node"), &n), RPC_X_INVALID_BOUND);
    // Room is given explicitly because sizing failed. At 8 bytes a node, 65536 bytes hold 8192
    // nodes, and running out of buffer would raise a different status, so this one shows that the
    // depth limit stopped the walk.
    EXPECT_EQ(r.marshall(a.at("node"), &n, 1 << 16), RPC_X_INVALID_BOUND);
    // The depth must be back at 0 after the raise, or later calls on the same message would start
    // partway to the limit.
    EXPECT_EQ(r.msg.depth, 0u);
    // A chain shorter than the limit goes through.
    std::vector<Node> chain(50);
    for (size_t i = 0; i < chain.size(); i++)
        chain[i] = {i + 1 < chain.size() ? &chain[i + 1] : nullptr, (int32_t)i};
    Call ok;
    ASSERT_EQ(ok.both(a.at("node"), chain.data()), 0);
    // Each node sends a 4-byte id and a 4-byte value; the padding that brings it to 16 bytes in
    // memory does not travel.
    EXPECT_EQ(ok.written, 50u * 8u);
    EXPECT_GE(ok.sized, ok.written);
}

// Sizing >= marshalled, and marshalling into exactly the sized room, over generated counts.
TEST(NdrSizing, BoundsMarshallingOverGeneratedValues) {
    Asm a;
    a.label("shorts")({FC_CARRAY, 1}).u16(2)({0x28, 0, 0, 0, FC_SHORT, FC_END});
    a.label("cv_hypers")({FC_CVARRAY, 7}).u16(8)({0x28, 0, 0, 0, 0x28, 0, 0, 0, FC_HYPER, FC_END});
    a.label("wstr")({FC_C_WSTRING, FC_PAD});
    const unsigned counts[] = {0, 1, 2, 3, 7, 8, 255, 256, 4095, 65535, 65536};
    for (unsigned n : counts) {
        // One spare element keeps the data pointer valid for a count of 0. The same storage serves
        // both the short and the hyper arrays.
        std::vector<int64_t> data(n + 1, 0x0102030405060708LL);
        std::string text(n % 5000, 'q');
        int32_t count = (int32_t)n;
        struct {
            const char *label;
            void *memory;
        } cases[] = {{"shorts", data.data()}, {"cv_hypers", data.data()}, {"wstr", text.data()}};
        for (auto &c : cases) {
            Call r;
            // Both array formats fetch their count through stack_top, and cv_hypers uses it for
            // the maximum and the actual count alike.
            r.msg.stack_top = (unsigned char *)&count;
            ASSERT_EQ(r.both(a.at(c.label), c.memory), 0) << c.label << " " << n;
            EXPECT_GE(r.sized, r.written) << c.label << " " << n;
        }
    }
    // Share containers of generated sizes, remarks null on every third entry.
    ndrtest::Catalogue cat;
    const unsigned char *container = nullptr;
    for (const ndrtest::Entry &e : cat.all())
        if (e.name == "share_container")
            container = e.format;
    for (unsigned n : {0u, 1u, 2u, 3u, 17u, 1000u}) {
        std::vector<std::string> names, remarks;
        std::vector<ndrtest::ShareInfo1> shares(n);
        for (unsigned i = 0; i < n; i++) {
            names.push_back("share" + std::to_string(i));
            // At index 13 the remark is empty but not null, so an empty string and a missing one
            // are both covered.
            remarks.push_back(std::string(i % 13, 'r'));
        }
        // Pointers are taken only once both vectors are full: a push_back can move the strings,
        // and a short string's characters may move with it.
        for (unsigned i = 0; i < n; i++)
            shares[i] = {names[i].data(), i, i % 3 ? remarks[i].data() : nullptr};
        ndrtest::ShareContainer c = {n, n ? shares.data() : nullptr};
        Call r;
        ASSERT_EQ(r.both(container, &c), 0) << n;
        EXPECT_GE(r.sized, r.written) << n;
    }
}

} // namespace
