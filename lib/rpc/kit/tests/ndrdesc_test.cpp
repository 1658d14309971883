// The description builder: layout choices from the memory layout, correlations resolved to the
// right kind, shared procedure entries, the verifier over every description in the tree and on
// broken strings, golden disassemblies, and built strings driving the engine.
#include <gtest/gtest.h>

#include "catalogue.h"
#include "core/alloc.h"
#include "ndrtest.h"
#include "rpc/ndrdesc.h"

using namespace ndrdesc;

namespace {

struct Named {
    int32_t length;
    char name[1]; // conformant wide string tail
};

struct Image {
    int32_t a;
    int16_t b, c;
    int64_t h;
};

struct Padded {
    int32_t a;
    int16_t b;
};

struct WithEnum {
    int32_t e; // 16-bit enum: 4 bytes in memory, 2 on the wire
    int32_t v;
};

struct Choice {
    uint32_t level;
    union {
        int32_t *number;
        ndrtest::ShareInfo1 *share;
    } info;
};

struct Counted {
    uint32_t size;
    uint8_t *bytes;
};

const Type *share1() {
    static const Type *t = NDRDESC_STRUCT(
        ndrtest::ShareInfo1, NDRDESC_FIELD(ndrtest::ShareInfo1, netname, unique(wstring())),
        NDRDESC_FIELD(ndrtest::ShareInfo1, type, simple(FC_ULONG)),
        NDRDESC_FIELD(ndrtest::ShareInfo1, remark, unique(wstring())));
    return t;
}

const Type *container() {
    static const Type *t = NDRDESC_STRUCT(
        ndrtest::ShareContainer, NDRDESC_FIELD(ndrtest::ShareContainer, count, simple(FC_ULONG)),
        NDRDESC_FIELD(ndrtest::ShareContainer, buffer,
                      unique(conformant_array(share1(), field("count")))));
    return t;
}

const Type *named() {
    static const Type *t = NDRDESC_STRUCT(Named, NDRDESC_FIELD(Named, length, simple(FC_LONG)),
                                          NDRDESC_FIELD(Named, name, wstring()));
    return t;
}

const Type *choice() {
    static const Type *u =
        union_of(sizeof(Choice::info), alignof(decltype(Choice::info)), FC_LONG, field("level"),
                 {{0, unique(simple(FC_LONG))}, {1, unique(share1())}}, Default::Empty);
    static const Type *t = NDRDESC_STRUCT(Choice, NDRDESC_FIELD(Choice, level, simple(FC_ULONG)),
                                          NDRDESC_FIELD(Choice, info, u));
    return t;
}

const Type *counted() {
    static const Type *t = NDRDESC_STRUCT(
        Counted, NDRDESC_FIELD(Counted, size, simple(FC_ULONG)),
        NDRDESC_FIELD(Counted, bytes, unique(conformant_array(simple(FC_BYTE), field("size")))));
    return t;
}

const Type *bytecount() {
    static const Type *t = byte_count(share1(), param(8));
    return t;
}

const Interface &interface_types() {
    static Interface i{"ndrtest", nullptr, {}, {}};
    if (!i.operations.empty())
        return i;
    const Type *ctx = context_handle(0x40);
    const Type *ulong = simple(FC_ULONG);
    const Type *out_container = ref(container());
    i.operations = {
        {{Dir::In, ctx}, {Dir::In, ulong}, {Dir::Out, out_container}, {Dir::Return, ulong}},
        {{Dir::In, ctx}, {Dir::InOut, ref(choice())}, {Dir::Return, ulong}},
        {{Dir::In, ctx}, {Dir::In, ulong}, {Dir::Out, out_container}, {Dir::Return, ulong}},
        {{Dir::In, unique(named())}, {Dir::Out, bytecount()}, {Dir::In, ref(counted())}},
    };
    static const Type *image = NDRDESC_STRUCT(
        Image, NDRDESC_FIELD(Image, a, simple(FC_LONG)), NDRDESC_FIELD(Image, b, simple(FC_SHORT)),
        NDRDESC_FIELD(Image, c, simple(FC_SHORT)), NDRDESC_FIELD(Image, h, simple(FC_HYPER)));
    static const Type *padded = NDRDESC_STRUCT(Padded, NDRDESC_FIELD(Padded, a, simple(FC_LONG)),
                                               NDRDESC_FIELD(Padded, b, simple(FC_SHORT)));
    static const Type *with_enum =
        NDRDESC_STRUCT(WithEnum, NDRDESC_FIELD(WithEnum, e, simple(FC_ENUM16)),
                       NDRDESC_FIELD(WithEnum, v, simple(FC_LONG)));
    i.types = {image,
               padded,
               with_enum,
               fixed_array(image, 3),
               fixed_array(share1(), 2),
               conformant_array(image, param(0))};
    return i;
}

Interface test_interface() {
    return interface_types();
}

Description TestDescription(test_interface);

TEST(NdrDesc, BuiltOnceWithTheDescriptorFilled) {
    const Built &b = TestDescription.get();
    EXPECT_EQ(&b, &TestDescription.get());
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(b.descriptor.version, 0x10001u);
    EXPECT_EQ(b.descriptor.generator_version, 0x02000066u);
    EXPECT_EQ(b.descriptor.alloc, lmcalloc);
    EXPECT_EQ(b.descriptor.free, lmfree);
    EXPECT_EQ(b.descriptor.check_bounds, 0);
    EXPECT_EQ(b.descriptor.format, b.type_format.data() + 2);
    EXPECT_EQ(b.type_format[0], 0);
    EXPECT_EQ(b.type_format[1], 0);
    bool listed = false;
    for (Description *d : registered())
        listed |= d == &TestDescription;
    EXPECT_TRUE(listed);
    // Operations 0 and 2 have equal parameter lists and share one entry.
    ASSERT_EQ(b.op_offsets.size(), 4u);
    EXPECT_EQ(b.op_offsets[0], b.op_offsets[2]);
    EXPECT_NE(b.op_offsets[0], b.op_offsets[1]);
    const unsigned char *e = b.proc_format.data() + b.op_offsets[0];
    EXPECT_EQ(e[0], FC_IN_PARAM);
    EXPECT_EQ(e[4], FC_IN_PARAM_BASETYPE);
    EXPECT_EQ(e[5], FC_LONG);
    EXPECT_EQ(e[6], FC_OUT_PARAM);
    EXPECT_EQ(e[10], FC_RETURN_PARAM_BASETYPE);
    EXPECT_EQ(e[12], FC_END);
    EXPECT_EQ(e[13], FC_PAD);
}

TEST(NdrDesc, LayoutChoicesFollowTheMemoryLayout) {
    const Built &b = TestDescription.get();
    const unsigned char *f = b.descriptor.format;
    const Interface &i = interface_types();
    struct Row {
        const Type *t;
        unsigned char fc;
    } rows[] = {
        {i.types[0], FC_STRUCT},       // pointer-free, memory image = wire image
        {i.types[1], FC_BOGUS_STRUCT}, // trailing padding
        {i.types[2], FC_BOGUS_STRUCT}, // 16-bit enum
        {i.types[3], FC_SMFARRAY},     {i.types[4], FC_BOGUS_ARRAY},
        {i.types[5], FC_CARRAY},       {share1(), FC_BOGUS_STRUCT},
    };
    for (const Row &r : rows) {
        uint16_t off = b.offset_of(r.t);
        ASSERT_NE(off, 0xFFFF);
        EXPECT_EQ(f[off], r.fc) << off;
    }
    // No pointer layouts, 0x16 or 0x18 anywhere.
    std::string dis = disassemble(b);
    EXPECT_EQ(dis.find("FC_PSTRUCT"), std::string::npos);
    EXPECT_EQ(dis.find("FC_CPSTRUCT"), std::string::npos);
}

TEST(NdrDesc, VerifierPassesOnEveryDescription) {
    TestDescription.get();
    ASSERT_FALSE(registered().empty());
    for (Description *d : registered()) {
        std::vector<std::string> problems = verify(d->get());
        std::string all;
        for (const std::string &p : problems)
            all += p + "\n";
        EXPECT_TRUE(problems.empty()) << all;
    }
}

// Generated array descriptions at the boundaries of their layouts: the verifier passes, the form
// switches where the 16-bit sizes end, and memory increments equal the memory the arrays cover.
TEST(NdrDesc, GeneratedArraysVerifyAndMeasure) {
    NdrStubMessage msg = {};
    for (uint32_t n : {1u, 2u, 255u, 16383u, 16384u, 16385u, 100000u}) {
        const Type *longs = fixed_array(simple(FC_LONG), n);
        const Type *shares = fixed_array(share1(), n);
        const Type *varying = varying_array(simple(FC_SHORT), n, param(0));
        Interface i{"generated", nullptr, {}, {longs, shares, varying}};
        Built b = build(i);
        bool too_many = n > 0xFFFF;
        EXPECT_EQ(b.error.empty(), !too_many) << n << " " << b.error;
        if (too_many)
            continue;
        EXPECT_TRUE(verify(b).empty()) << n;
        const unsigned char *f = b.descriptor.format;
        EXPECT_EQ(f[b.offset_of(longs)], 4u * n <= 0xFFFF ? FC_SMFARRAY : FC_LGFARRAY) << n;
        EXPECT_EQ(f[b.offset_of(shares)], FC_BOGUS_ARRAY);
        EXPECT_EQ(f[b.offset_of(varying)], 2u * n <= 0xFFFF ? FC_SMVARRAY : FC_BOGUS_ARRAY) << n;
        uintptr_t inc = 0;
        ASSERT_EQ(rpc_guarded([&] {
                      inc = (uintptr_t)NdrpMemoryIncrement(&msg, nullptr, f + b.offset_of(longs));
                  }),
                  0);
        EXPECT_EQ(inc, 4u * n);
        ASSERT_EQ(rpc_guarded([&] {
                      inc = (uintptr_t)NdrpMemoryIncrement(&msg, nullptr, f + b.offset_of(shares));
                  }),
                  0);
        EXPECT_EQ(inc, sizeof(ndrtest::ShareInfo1) * n);
    }
}

TEST(NdrDesc, VerifierFindsFaults) {
    // A correlation naming no field, and one naming a pointer.
    struct Bad {
        uint32_t n;
        uint8_t *p;
    };
    Interface i{"bad", nullptr, {}, {}};
    i.types = {NDRDESC_STRUCT(
        Bad, NDRDESC_FIELD(Bad, n, simple(FC_ULONG)),
        NDRDESC_FIELD(Bad, p, unique(conformant_array(simple(FC_BYTE), field("count")))))};
    EXPECT_FALSE(verify(build(i)).empty());
    i.types = {NDRDESC_STRUCT(
        Bad, NDRDESC_FIELD(Bad, n, simple(FC_ULONG)),
        NDRDESC_FIELD(Bad, p, unique(conformant_array(simple(FC_BYTE), field("p")))))};
    EXPECT_FALSE(verify(build(i)).empty());
    // A field whose form does not fill it.
    i.types = {NDRDESC_STRUCT(Bad, NDRDESC_FIELD(Bad, n, simple(FC_SHORT)),
                              NDRDESC_FIELD(Bad, p, unique(simple(FC_BYTE))))};
    EXPECT_FALSE(verify(build(i)).empty());
    // Bytes broken after building: a member walk that misses its size, an end that is gone.
    Built b = build(test_interface());
    ASSERT_TRUE(verify(b).empty());
    Built walk = b;
    size_t off = 2 + walk.offset_of(share1());
    walk.type_format[off + 9] = FC_SHORT; // the type member
    EXPECT_FALSE(verify(walk).empty());
    Built end = b;
    off = 2 + end.offset_of(interface_types().types[0]);
    end.type_format[off + 8] = FC_DOUBLE; // over its FC_END
    EXPECT_FALSE(verify(end).empty());
    Built proc = b;
    proc.proc_format[2] = 0xEE; // an entry naming no type
    EXPECT_FALSE(verify(proc).empty());
    // A copy's descriptor reads the copy's own strings.
    EXPECT_EQ(walk.descriptor.format, walk.type_format.data() + 2);
}

// Four types in a description of their own, so their offsets are fixed; reviewed by hand.
TEST(NdrDesc, GoldenDisassembly) {
    static const Type *shares = conformant_array(share1(), param(0));
    static const Type *u = union_of(sizeof(Choice::info), alignof(decltype(Choice::info)), FC_LONG,
                                    field("level"), {{0, unique(simple(FC_LONG))}}, Default::Empty);
    static const Type *choice1 = NDRDESC_STRUCT(
        Choice, NDRDESC_FIELD(Choice, level, simple(FC_ULONG)), NDRDESC_FIELD(Choice, info, u));
    Interface i{"golden", nullptr, {}, {named(), shares, choice1, bytecount()}};
    Built b = build(i);
    ASSERT_TRUE(verify(b).empty());
    EXPECT_EQ(disassemble(b, b.offset_of(named())),
              "0000  FC_BOGUS_STRUCT align 3 size 4 array @000a pointers -\n"
              "0008    FC_LONG\n"
              "0009    FC_END\n"
              "000a  FC_C_WSTRING\n");
    const char *share1_text = "001e  FC_BOGUS_STRUCT align 3 size 24 array - pointers @002b\n"
                              "0026    FC_POINTER\n"
                              "0027    FC_LONG\n"
                              "0028    FC_STRUCTPAD4\n"
                              "0029    FC_POINTER\n"
                              "002a    FC_END\n"
                              "002b    FC_UP attrs 0x8 -> FC_C_WSTRING\n"
                              "002f    FC_UP attrs 0x8 -> FC_C_WSTRING\n";
    EXPECT_EQ(disassemble(b, b.offset_of(shares)),
              std::string("000c  FC_BOGUS_ARRAY align 3 count 0 size param FC_ULONG 0 length none\n"
                          "0018    element FC_EMBEDDED_COMPLEX pad 0 @001e\n"
                          "001d    FC_END\n") +
                  share1_text);
    EXPECT_EQ(disassemble(b, b.offset_of(choice1)),
              "0033  FC_BOGUS_STRUCT align 3 size 16 array - pointers -\n"
              "003b    FC_LONG\n"
              "003c    FC_STRUCTPAD4\n"
              "003d    FC_EMBEDDED_COMPLEX pad 0 @0042\n"
              "0041    FC_END\n"
              "0042  FC_NON_ENCAPSULATED_UNION switch FC_LONG field FC_ULONG -8 arms @004a\n"
              "004a    arms size 8 align 3 count 1\n"
              "004e    case 0 @0056\n"
              "0054    default empty\n"
              "0056  FC_UP attrs 0x8 -> FC_LONG\n");
    EXPECT_EQ(disassemble(b, b.offset_of(bytecount())),
              std::string("005a  FC_BYTE_COUNT_POINTER count param FC_ULONG 8 -> @001e\n") +
                  share1_text);
}

TEST(NdrDesc, BuiltFormatsDriveTheEngine) {
    // The described share container marshals to the same bytes as the hand-written catalogue.
    const Built &b = TestDescription.get();
    ndrtest::Catalogue cat;
    for (const ndrtest::Entry &e : cat.all()) {
        if (e.name != "share_container")
            continue;
        ndrtest::Call r;
        ASSERT_EQ(r.both(b.descriptor.format + b.offset_of(container()), e.memory), 0);
        EXPECT_EQ(r.wire(), e.hex);
    }
    // A union with an empty default and a counted byte array.
    int32_t seven = 7;
    Choice c = {0, {}};
    c.info.number = &seven;
    ndrtest::Call r;
    ASSERT_EQ(r.both(b.descriptor.format + b.offset_of(choice()), &c), 0);
    EXPECT_EQ(r.wire(), "00000000"
                        "00000000"
                        "00000200"
                        "07000000");
    c.level = 9;
    ASSERT_EQ(r.both(b.descriptor.format + b.offset_of(choice()), &c), 0);
    EXPECT_EQ(r.wire(), "09000000"
                        "09000000");
    // An encapsulated union: short discriminant, body 4 bytes on.
    struct Encap {
        int16_t sw;
        int16_t pad;
        int32_t l;
    } en = {1, 0, 77};
    Interface ei{"encap", nullptr, {}, {}};
    const Type *eu = encapsulated_union(sizeof(Encap), alignof(Encap), FC_SHORT, offsetof(Encap, l),
                                        {{1, simple(FC_LONG)}});
    ei.types = {eu};
    Built eb = build(ei);
    ASSERT_TRUE(verify(eb).empty());
    ndrtest::Call er;
    ASSERT_EQ(er.both(eb.descriptor.format + eb.offset_of(eu), &en), 0);
    EXPECT_EQ(er.wire(), "0100"
                         "0000"
                         "4d000000");
    en.sw = 2;
    EXPECT_EQ(er.both(eb.descriptor.format + eb.offset_of(eu), &en), RPC_S_INVALID_TAG);
    uint8_t bytes[3] = {1, 2, 3};
    Counted k = {3, bytes};
    ndrtest::Call fresh;
    ASSERT_EQ(fresh.both(b.descriptor.format + b.offset_of(counted()), &k), 0);
    EXPECT_EQ(fresh.wire(), "03000000"
                            "00000200"
                            "03000000"
                            "010203");
}

} // namespace
