// The winreg description: it builds with a plan for each of the 30 operations, the verifier
// finds nothing in it, the shared procedure entries are shared, and its type string (the data
// arrays of BaseRegEnumValue, BaseRegQueryValue and BaseRegQueryMultipleValues, the descriptor
// and attributes) disassembles as reviewed.
#include <gtest/gtest.h>

#include "rpc/ndrdesc.h"
#include "rpcifs/winreg.h"

using namespace ndrdesc;

namespace {

TEST(WinregDescription, BuildsAndVerifies) {
    ndrstub::Stubs &s = winreg::stubs();
    const Built &b = s.built();
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(s.count(), 30u);
    for (uint32_t i = 0; i < winreg::OperationCount; i++)
        EXPECT_STREQ(s.definition().ops[i].name, winreg::OperationNames[i]) << i;
    for (const std::string &p : verify(b))
        ADD_FAILURE() << p;
    ASSERT_EQ(b.op_offsets.size(), 30u);
    // The open operations share one entry, and so do the three operations on a key and a name.
    for (uint32_t op : {1u, 2u, 3u, 4u, 27u, 28u})
        EXPECT_EQ(b.op_offsets[op], b.op_offsets[0]) << op;
    EXPECT_EQ(b.op_offsets[winreg::BaseRegDeleteValue_op],
              b.op_offsets[winreg::BaseRegDeleteKey_op]);
    EXPECT_EQ(b.op_offsets[winreg::BaseRegUnLoadKey_op], b.op_offsets[winreg::BaseRegDeleteKey_op]);
    EXPECT_NE(b.op_offsets[winreg::BaseRegFlushKey_op], b.op_offsets[winreg::BaseRegDeleteKey_op]);
}

TEST(WinregDescription, GoldenDisassembly) {
    const Built &b = winreg::stubs().built();
    ASSERT_EQ(b.error, "");
    // The whole type string: the server name, the three handle kinds, the counted name, the
    // security attributes around their descriptor (bytes sized by the in size, the out size
    // travelling), the optional and the required 32-bit values, the time, BaseRegEnumValue's data
    // (size and length through the pointers of parameters 5 and 6), BaseRegQueryValue's (4 and 5),
    // BaseRegSetValue's bytes (parameter 4), and BaseRegQueryMultipleValues' entries (count
    // parameter 2 for both) and buffer (the total size through parameter 4 for both).
    EXPECT_EQ(disassemble(b), R"(0000  FC_UP attrs 0x8 -> FC_WCHAR
0004  FC_BIND_CONTEXT flags 0xa0 rundown 0
0008  FC_BIND_CONTEXT flags 0xe0 rundown 0
000c  FC_BIND_CONTEXT flags 0x40 rundown 0
0010  FC_RP attrs 0x0 -> @0014
0014  FC_BOGUS_STRUCT align 3 size 16 array - pointers @0021
001c    FC_SHORT
001d    FC_SHORT
001e    FC_STRUCTPAD4
001f    FC_POINTER
0020    FC_END
0021    FC_UP attrs 0x0 -> @0025
0025  FC_CVARRAY align 1 element size 2 size pointer-field FC_USHORT 2 /2 length pointer-field FC_USHORT 0 /2
0031    element FC_WCHAR
0032    FC_END
0033  FC_UP attrs 0x0 -> @0037
0037  FC_BOGUS_STRUCT align 3 size 32 array - pointers -
003f    FC_LONG
0040    FC_STRUCTPAD4
0041    FC_EMBEDDED_COMPLEX pad 0 @0048
0045    FC_BYTE
0046    FC_STRUCTPAD7
0047    FC_END
0048  FC_BOGUS_STRUCT align 3 size 16 array - pointers @0054
0050    FC_POINTER
0051    FC_LONG
0052    FC_LONG
0053    FC_END
0054    FC_UP attrs 0x0 -> @0058
0058  FC_CVARRAY align 0 element size 1 size pointer-field FC_ULONG 8 length pointer-field FC_ULONG 12
0064    element FC_BYTE
0065    FC_END
0066  FC_UP attrs 0x8 -> FC_LONG
006a  FC_UP attrs 0x0 -> @0014
006e  FC_UP attrs 0x0 -> @0072
0072  FC_STRUCT align 3 size 8
0076    FC_LONG
0077    FC_LONG
0078    FC_END
0079  FC_UP attrs 0x0 -> @007d
007d  FC_CVARRAY align 0 element size 1 size param FC_ULONG 5 deref length param FC_ULONG 6 deref
0089    element FC_BYTE
008a    FC_END
008b  FC_RP attrs 0x0 -> @0048
008f  FC_RP attrs 0x8 -> FC_LONG
0093  FC_RP attrs 0x0 -> @0072
0097  FC_UP attrs 0x0 -> @009b
009b  FC_CVARRAY align 0 element size 1 size param FC_ULONG 4 deref length param FC_ULONG 5 deref
00a7    element FC_BYTE
00a8    FC_END
00a9  FC_RP attrs 0x0 -> @0048
00ad  FC_CARRAY align 0 element size 1 size param FC_ULONG 4
00b5    element FC_BYTE
00b6    FC_END
00b7  FC_UP attrs 0x0 -> @0014
00bb  FC_BOGUS_ARRAY align 3 count 0 size param FC_ULONG 2 length param FC_ULONG 2
00c7    element FC_EMBEDDED_COMPLEX pad 0 @00cd
00cc    FC_END
00cd  FC_BOGUS_STRUCT align 3 size 24 array - pointers @00db
00d5    FC_POINTER
00d6    FC_LONG
00d7    FC_LONG
00d8    FC_LONG
00d9    FC_STRUCTPAD4
00da    FC_END
00db    FC_UP attrs 0x0 -> @0014
00df  FC_UP attrs 0x0 -> @00e3
00e3  FC_CVARRAY align 0 element size 1 size param FC_ULONG 4 deref length param FC_ULONG 4 deref
00ef    element FC_BYTE
00f0    FC_END
)");
    // The value entry: the name's pointer, then length, offset and type.
    EXPECT_EQ(disassemble(b, b.offset_of(winreg::value_entry_type())).substr(0, 4), "00cd");
    EXPECT_EQ(disassemble(b, b.offset_of(winreg::security_attributes_type())).substr(0, 4), "0037");
}

} // namespace
