// The wkssvc description: it builds with a plan for each of the 16 operations, the verifier
// finds nothing in it, the enumerations share their form, and WKSTA_INFO_502 and the
// statistics record disassemble as reviewed (35 words; 13 eight-byte counters aligned to 8,
// then 27 words).
#include <gtest/gtest.h>

#include "rpc/ndrdesc.h"
#include "rpcifs/wkssvc.h"

using namespace ndrdesc;

namespace {

TEST(WkssvcDescription, BuildsAndVerifies) {
    ndrstub::Stubs &s = wkssvc::stubs();
    const Built &b = s.built();
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(s.count(), 16u);
    ASSERT_EQ(s.definition().ops.size(), (size_t)wkssvc::OperationCount);
    for (uint32_t i = 0; i < wkssvc::OperationCount; i++)
        EXPECT_STREQ(s.definition().ops[i].name, wkssvc::OperationNames[i]);
    for (const std::string &p : verify(b))
        ADD_FAILURE() << p;
    ASSERT_EQ(b.op_offsets.size(), 16u);
    EXPECT_EQ(b.op_offsets[14], b.op_offsets[15]);
    EXPECT_NE(b.op_offsets[2], b.op_offsets[5]);
}

TEST(WkssvcDescription, GoldenDisassembly) {
    const Built &b = wkssvc::stubs().built();
    ASSERT_EQ(b.error, "");
    std::string w502 = disassemble(b, b.offset_of(wkssvc::wksta_info_502_type()));
    std::string stat = disassemble(b, b.offset_of(wkssvc::statistics_type()));
    EXPECT_EQ(w502, R"(0141  FC_STRUCT align 3 size 140
0145    FC_EMBEDDED_COMPLEX pad 0 @0150
0149    FC_END
0150  FC_SMFARRAY align 3 total 140
0154    element FC_LONG
0155    FC_END
)");
    // The memory record ends in 4 bytes of padding that do not travel.
    EXPECT_EQ(stat, R"(0532  FC_BOGUS_STRUCT align 7 size 216 array - pointers -
053a    FC_HYPER
053b    FC_HYPER
053c    FC_HYPER
053d    FC_HYPER
053e    FC_HYPER
053f    FC_HYPER
0540    FC_HYPER
0541    FC_HYPER
0542    FC_HYPER
0543    FC_HYPER
0544    FC_HYPER
0545    FC_HYPER
0546    FC_HYPER
0547    FC_EMBEDDED_COMPLEX pad 0 @054d
054b    FC_STRUCTPAD4
054c    FC_END
054d  FC_SMFARRAY align 3 total 108
0551    element FC_LONG
0552    FC_END
)");
}

} // namespace
