// The svcctl description: both variants build with a plan for each of the 34 operations and
// verify; the dependent-services and status enumerations' A forms share the W forms' procedure
// entries; the configuration record disassembles as reviewed on both sides; the name queries'
// sizing refuses lengths whose counts do not fit.
#include <gtest/gtest.h>

#include "rpc/ndrdesc.h"
#include "rpcifs/svcctl.h"

using namespace ndrdesc;

namespace {

TEST(SvcctlDescription, BothVariantsBuildAndVerify) {
    for (ndrstub::Stubs *s : {&svcctl::stubs(), &svcctl::client_stubs()}) {
        const Built &b = s->built();
        ASSERT_EQ(b.error, "");
        EXPECT_EQ(s->count(), 34u);
        EXPECT_EQ(s->definition().ops.size(), (size_t)svcctl::OperationCount);
        EXPECT_STREQ(s->definition().ops[svcctl::RGetServiceKeyNameA_op].name,
                     "RGetServiceKeyNameA");
        for (const std::string &p : verify(b))
            ADD_FAILURE() << p;
        ASSERT_EQ(b.op_offsets.size(), 34u);
        for (uint32_t op = 0; op < 34; op++)
            EXPECT_NO_THROW(s->plan(op)) << op;
        EXPECT_EQ(b.op_offsets[svcctl::REnumDependentServicesW_op],
                  b.op_offsets[svcctl::REnumDependentServicesA_op]);
        EXPECT_EQ(b.op_offsets[svcctl::REnumServicesStatusW_op],
                  b.op_offsets[svcctl::REnumServicesStatusA_op]);
        EXPECT_NE(b.op_offsets[svcctl::ROpenServiceW_op], b.op_offsets[svcctl::ROpenServiceA_op]);
    }
    // The sides differ in the configuration and lock-status queries only.
    const Built &server = svcctl::stubs().built(), &client = svcctl::client_stubs().built();
    EXPECT_NE(server.proc_format, client.proc_format);
}

TEST(SvcctlDescription, GoldenDisassembly) {
    const Built &server = svcctl::stubs().built();
    const Built &client = svcctl::client_stubs().built();
    ASSERT_EQ(server.error, "");
    ASSERT_EQ(client.error, "");
    // The server's parameter: a byte-count pointer counted by the buffer size (parameter 2) to
    // the native record (64 bytes: three words, two names, the tag, three names).
    const auto &sops = svcctl::stubs().definition().ops;
    const Type *param = sops[svcctl::RQueryServiceConfigW_op].params[1].type;
    EXPECT_EQ(disassemble(server, server.offset_of(param)),
              R"(00be  FC_BYTE_COUNT_POINTER count param FC_ULONG 2 -> @00c6
00c6  FC_BOGUS_STRUCT align 3 size 64 array - pointers @00da
00ce    FC_LONG
00cf    FC_LONG
00d0    FC_LONG
00d1    FC_STRUCTPAD4
00d2    FC_POINTER
00d3    FC_POINTER
00d4    FC_LONG
00d5    FC_STRUCTPAD4
00d6    FC_POINTER
00d7    FC_POINTER
00d8    FC_POINTER
00d9    FC_END
00da    FC_UP attrs 0x8 -> FC_C_WSTRING
00de    FC_UP attrs 0x8 -> FC_C_WSTRING
00e2    FC_UP attrs 0x8 -> FC_C_WSTRING
00e6    FC_UP attrs 0x8 -> FC_C_WSTRING
00ea    FC_UP attrs 0x8 -> FC_C_WSTRING
)");
    // The client's: a plain [out] record.
    const Type *cparam =
        svcctl::client_stubs().definition().ops[svcctl::RQueryServiceConfigW_op].params[1].type;
    EXPECT_EQ(disassemble(client, client.offset_of(cparam)),
              R"(00be  FC_RP attrs 0x0 -> @00c2
00c2  FC_BOGUS_STRUCT align 3 size 64 array - pointers @00d6
00ca    FC_LONG
00cb    FC_LONG
00cc    FC_LONG
00cd    FC_STRUCTPAD4
00ce    FC_POINTER
00cf    FC_POINTER
00d0    FC_LONG
00d1    FC_STRUCTPAD4
00d2    FC_POINTER
00d3    FC_POINTER
00d4    FC_POINTER
00d5    FC_END
00d6    FC_UP attrs 0x8 -> FC_C_WSTRING
00da    FC_UP attrs 0x8 -> FC_C_WSTRING
00de    FC_UP attrs 0x8 -> FC_C_WSTRING
00e2    FC_UP attrs 0x8 -> FC_C_WSTRING
00e6    FC_UP attrs 0x8 -> FC_C_WSTRING
)");
    // The returned name: a sized wide string counted through the length pointer (parameter 3);
    // the stub's rule turns the count into the maximum count that travels.
    const Type *name = sops[svcctl::RGetServiceDisplayNameW_op].params[2].type;
    EXPECT_EQ(disassemble(server, server.offset_of(name)),
              "0120  FC_C_WSTRING sized param FC_ULONG 3 deref\n");
    EXPECT_EQ(sops[svcctl::RGetServiceDisplayNameW_op].params[2].sizing, &svcctl::name_sizing_w);
    EXPECT_EQ(sops[svcctl::RGetServiceKeyNameA_op].params[2].sizing, &svcctl::name_sizing_a);
}

struct SizingCase {
    uint32_t c;
    bool ok;
    uint32_t max;
    uint64_t bytes;
};

TEST(SvcctlDescription, NameSizing) {
    const SizingCase w[] = {
        {10, true, 22, 44},        {0, true, 2, 4}, {0x7FFFFFFE, true, 0xFFFFFFFE, 0x1FFFFFFFCull},
        {0x7FFFFFFF, false, 0, 0}, // 2 x 2^31 needs 33 bits
        {0xFFFFFFFF, false, 0, 0}, // c + 1 wraps in 32 bits
    };
    for (const SizingCase &r : w) {
        uint32_t max = 0;
        uint64_t bytes = 0;
        EXPECT_EQ(svcctl::name_sizing_w(r.c, &max, &bytes), r.ok) << r.c;
        if (r.ok) {
            EXPECT_EQ(max, r.max) << r.c;
            EXPECT_EQ(bytes, r.bytes) << r.c;
        }
    }
    uint32_t max = 0;
    uint64_t bytes = 0;
    ASSERT_TRUE(svcctl::name_sizing_a(10, &max, &bytes));
    EXPECT_EQ(max, 10u);
    EXPECT_EQ(bytes, 10u);
    // The blocks hold the native record even when the buffer size is below it.
    ASSERT_TRUE(svcctl::config_sizing(0, &max, &bytes));
    EXPECT_EQ(bytes, sizeof(svcctl::QUERY_SERVICE_CONFIG));
    ASSERT_TRUE(svcctl::config_sizing(100, &max, &bytes));
    EXPECT_EQ(max, 100u);
    EXPECT_EQ(bytes, 100 + sizeof(svcctl::QUERY_SERVICE_CONFIG) - 36);
    ASSERT_TRUE(svcctl::lock_status_sizing(14, &max, &bytes));
    EXPECT_EQ(bytes, 14 + sizeof(svcctl::QUERY_SERVICE_LOCK_STATUS) - 12);
}

} // namespace
