// The eventlog description: it builds with a plan for each of the 19 operations, the verifier
// finds nothing in it, the operations with one parameter list share their procedure entry, and
// RPC_STRING disassembles as a conformant byte array counted by Length alone.
#include <gtest/gtest.h>

#include "rpc/ndrdesc.h"
#include "rpcifs/eventlog.h"

using namespace ndrdesc;

namespace {

TEST(EventlogDescription, BuildsAndVerifies) {
    ndrstub::Stubs &s = eventlog::stubs();
    const Built &b = s.built();
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(s.count(), 19u);
    ASSERT_EQ(s.definition().ops.size(), (size_t)eventlog::OperationCount);
    for (uint32_t i = 0; i < eventlog::OperationCount; i++)
        EXPECT_STREQ(s.definition().ops[i].name, eventlog::OperationNames[i]);
    for (const std::string &p : verify(b))
        ADD_FAILURE() << p;
    ASSERT_EQ(b.op_offsets.size(), 19u);
    const std::pair<int, int> shared[] = {{2, 3}, {4, 5}, {7, 8}, {10, 17}, {14, 15}};
    for (auto [a, c] : shared)
        EXPECT_EQ(b.op_offsets[a], b.op_offsets[c]) << a << " and " << c;
    EXPECT_NE(b.op_offsets[7], b.op_offsets[14]);
    EXPECT_NE(b.op_offsets[11], b.op_offsets[18]);
    EXPECT_NE(b.op_offsets[0], b.op_offsets[12]);
}

TEST(EventlogDescription, GoldenDisassembly) {
    const Built &b = eventlog::stubs().built();
    ASSERT_EQ(b.error, "");
    std::string a = disassemble(b, b.offset_of(eventlog::rpc_string_type()));
    std::string w = disassemble(b, b.offset_of(eventlog::rpc_unicode_string_type()));
    // RPC_STRING: the bytes are a conformant array counted by Length (at 0) alone, so exactly
    // Length bytes travel, with no offset and actual count.
    EXPECT_EQ(a, R"(00a8  FC_BOGUS_STRUCT align 3 size 16 array - pointers @00b5
00b0    FC_SHORT
00b1    FC_SHORT
00b2    FC_STRUCTPAD4
00b3    FC_POINTER
00b4    FC_END
00b5    FC_UP attrs 0x0 -> @00b9
00b9  FC_CARRAY align 0 element size 1 size pointer-field FC_USHORT 0
00c1    element FC_CHAR
00c2    FC_END
)");
    // RPC_UNICODE_STRING: MaximumLength / 2 characters reserved, Length / 2 of them sent.
    EXPECT_EQ(w, R"(0008  FC_BOGUS_STRUCT align 3 size 16 array - pointers @0015
0010    FC_SHORT
0011    FC_SHORT
0012    FC_STRUCTPAD4
0013    FC_POINTER
0014    FC_END
0015    FC_UP attrs 0x0 -> @0019
0019  FC_CVARRAY align 1 element size 2 size pointer-field FC_USHORT 2 /2 length pointer-field FC_USHORT 0 /2
0025    element FC_WCHAR
0026    FC_END
)");
}

} // namespace
