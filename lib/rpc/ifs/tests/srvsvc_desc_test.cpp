// The srvsvc description: it builds with a plan for each of the 41 operations, the verifier
// finds nothing in it, and the share records, the enumeration union and NetrShareEnum's
// procedure disassemble as reviewed.
#include <gtest/gtest.h>

#include "rpc/ndrdesc.h"
#include "rpcifs/srvsvc.h"

using namespace ndrdesc;

namespace {

TEST(SrvsvcDescription, BuildsAndVerifies) {
    ndrstub::Stubs &s = srvsvc::stubs();
    const Built &b = s.built();
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(s.count(), 41u);
    EXPECT_EQ(s.definition().ops.size(), (size_t)srvsvc::OperationCount);
    EXPECT_STREQ(s.definition().ops[srvsvc::NetrShareDelCommit_op].name, "NetrShareDelCommit");
    EXPECT_STREQ(s.definition().ops[srvsvc::NetrpSetFileSecurity_op].name, "NetrpSetFileSecurity");
    for (const std::string &p : verify(b))
        ADD_FAILURE() << p;
    ASSERT_EQ(b.op_offsets.size(), 41u);
    // Operations with one parameter list share one procedure entry: 18 and 19 with each other,
    // 25 with 27, 32 with 35, 15 with 36.
    EXPECT_EQ(b.op_offsets[18], b.op_offsets[19]);
    EXPECT_EQ(b.op_offsets[25], b.op_offsets[27]);
    EXPECT_EQ(b.op_offsets[32], b.op_offsets[35]);
    EXPECT_EQ(b.op_offsets[15], b.op_offsets[36]);
    EXPECT_NE(b.op_offsets[15], b.op_offsets[12]);
}

TEST(SrvsvcDescription, GoldenDisassembly) {
    const Built &b = srvsvc::stubs().built();
    ASSERT_EQ(b.error, "");
    std::string share502 = disassemble(b, b.offset_of(srvsvc::share_info_502_type()));
    std::string shares = disassemble(b, b.offset_of(srvsvc::share_enum_struct_type()));
    // Four string pointers, then the descriptor bytes counted by the reserved field at 56.
    EXPECT_EQ(share502, R"(0507  FC_BOGUS_STRUCT align 3 size 72 array - pointers @051d
050f    FC_POINTER
0510    FC_LONG
0511    FC_STRUCTPAD4
0512    FC_POINTER
0513    FC_LONG
0514    FC_LONG
0515    FC_LONG
0516    FC_STRUCTPAD4
0517    FC_POINTER
0518    FC_POINTER
0519    FC_LONG
051a    FC_STRUCTPAD4
051b    FC_POINTER
051c    FC_END
051d    FC_UP attrs 0x8 -> FC_C_WSTRING
0521    FC_UP attrs 0x8 -> FC_C_WSTRING
0525    FC_UP attrs 0x8 -> FC_C_WSTRING
0529    FC_UP attrs 0x8 -> FC_C_WSTRING
052d    FC_UP attrs 0x0 -> @0555
0555  FC_CARRAY align 0 element size 1 size pointer-field FC_ULONG 56
055d    element FC_BYTE
055e    FC_END
)");
    // The level at 0 switches the union at 8; every container's array is allocate-all-nodes
    // (attrs 0x1) and counted by its entries-read field; the default arm is empty.
    EXPECT_EQ(shares, R"(056d  FC_BOGUS_STRUCT align 3 size 16 array - pointers -
0575    FC_LONG
0576    FC_STRUCTPAD4
0577    FC_EMBEDDED_COMPLEX pad 0 @057c
057b    FC_END
057c  FC_NON_ENCAPSULATED_UNION switch FC_ULONG field FC_ULONG -8 arms @0584
0584    arms size 8 align 3 count 4
0588    case 0 @05a2
058e    case 1 @05a6
0594    case 2 @05aa
059a    case 502 @05ae
05a0    default empty
05a2  FC_UP attrs 0x0 -> @05b2
05a6  FC_UP attrs 0x0 -> @05c2
05aa  FC_UP attrs 0x0 -> @05d2
05ae  FC_UP attrs 0x0 -> @05e2
05b2  FC_BOGUS_STRUCT align 3 size 16 array - pointers @05be
05ba    FC_LONG
05bb    FC_STRUCTPAD4
05bc    FC_POINTER
05bd    FC_END
05be    FC_UP attrs 0x1 -> @05f2
05c2  FC_BOGUS_STRUCT align 3 size 16 array - pointers @05ce
05ca    FC_LONG
05cb    FC_STRUCTPAD4
05cc    FC_POINTER
05cd    FC_END
05ce    FC_UP attrs 0x1 -> @0604
05d2  FC_BOGUS_STRUCT align 3 size 16 array - pointers @05de
05da    FC_LONG
05db    FC_STRUCTPAD4
05dc    FC_POINTER
05dd    FC_END
05de    FC_UP attrs 0x1 -> @0616
05e2  FC_BOGUS_STRUCT align 3 size 16 array - pointers @05ee
05ea    FC_LONG
05eb    FC_STRUCTPAD4
05ec    FC_POINTER
05ed    FC_END
05ee    FC_UP attrs 0x1 -> @0628
05f2  FC_BOGUS_ARRAY align 3 count 0 size pointer-field FC_ULONG 0 length none
05fe    element FC_EMBEDDED_COMPLEX pad 0 @04c1
0603    FC_END
04c1  FC_BOGUS_STRUCT align 3 size 8 array - pointers @04cb
04c9    FC_POINTER
04ca    FC_END
04cb    FC_UP attrs 0x8 -> FC_C_WSTRING
0604  FC_BOGUS_ARRAY align 3 count 0 size pointer-field FC_ULONG 0 length none
0610    element FC_EMBEDDED_COMPLEX pad 0 @04cf
0615    FC_END
04cf  FC_BOGUS_STRUCT align 3 size 24 array - pointers @04dc
04d7    FC_POINTER
04d8    FC_LONG
04d9    FC_STRUCTPAD4
04da    FC_POINTER
04db    FC_END
04dc    FC_UP attrs 0x8 -> FC_C_WSTRING
04e0    FC_UP attrs 0x8 -> FC_C_WSTRING
0616  FC_BOGUS_ARRAY align 3 count 0 size pointer-field FC_ULONG 0 length none
0622    element FC_EMBEDDED_COMPLEX pad 0 @04e4
0627    FC_END
04e4  FC_BOGUS_STRUCT align 3 size 56 array - pointers @04f7
04ec    FC_POINTER
04ed    FC_LONG
04ee    FC_STRUCTPAD4
04ef    FC_POINTER
04f0    FC_LONG
04f1    FC_LONG
04f2    FC_LONG
04f3    FC_STRUCTPAD4
04f4    FC_POINTER
04f5    FC_POINTER
04f6    FC_END
04f7    FC_UP attrs 0x8 -> FC_C_WSTRING
04fb    FC_UP attrs 0x8 -> FC_C_WSTRING
04ff    FC_UP attrs 0x8 -> FC_C_WSTRING
0503    FC_UP attrs 0x8 -> FC_C_WSTRING
0628  FC_BOGUS_ARRAY align 3 count 0 size pointer-field FC_ULONG 0 length none
0634    element FC_EMBEDDED_COMPLEX pad 0 @0507
0639    FC_END
0507  FC_BOGUS_STRUCT align 3 size 72 array - pointers @051d
050f    FC_POINTER
0510    FC_LONG
0511    FC_STRUCTPAD4
0512    FC_POINTER
0513    FC_LONG
0514    FC_LONG
0515    FC_LONG
0516    FC_STRUCTPAD4
0517    FC_POINTER
0518    FC_POINTER
0519    FC_LONG
051a    FC_STRUCTPAD4
051b    FC_POINTER
051c    FC_END
051d    FC_UP attrs 0x8 -> FC_C_WSTRING
0521    FC_UP attrs 0x8 -> FC_C_WSTRING
0525    FC_UP attrs 0x8 -> FC_C_WSTRING
0529    FC_UP attrs 0x8 -> FC_C_WSTRING
052d    FC_UP attrs 0x0 -> @0555
0555  FC_CARRAY align 0 element size 1 size pointer-field FC_ULONG 56
055d    element FC_BYTE
055e    FC_END
)");
}

} // namespace
