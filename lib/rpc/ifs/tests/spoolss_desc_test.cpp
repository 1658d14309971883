// The spoolss description: it builds with a plan for each of the 74 operations, the verifier
// finds nothing in it, and the printer container and the notify information with its
// expression routine disassemble as reviewed.
#include <gtest/gtest.h>

#include <stddef.h>

#include "rpc/ndrdesc.h"
#include "rpcifs/spoolss.h"

using namespace ndrdesc;

namespace {

TEST(SpoolssDescription, BuildsAndVerifies) {
    ndrstub::Stubs &s = spoolss::stubs();
    const Built &b = s.built();
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(s.count(), 74u);
    for (uint32_t i = 0; i < spoolss::OperationCount; i++)
        EXPECT_STREQ(s.definition().ops[i].name, spoolss::OperationNames[i]) << i;
    EXPECT_STREQ(spoolss::OperationNames[spoolss::RpcDeletePrinterData_op], "RpcDeletePrinterData");
    for (const std::string &p : verify(b))
        ADD_FAILURE() << p;
    ASSERT_EQ(b.op_offsets.size(), 74u);
    // Same parameter lists share a procedure entry: the three port operations, 47/48.
    EXPECT_EQ(b.op_offsets[spoolss::RpcAddPort_op], b.op_offsets[spoolss::RpcDeletePort_op]);
    EXPECT_EQ(b.op_offsets[spoolss::RpcDeleteMonitor_op],
              b.op_offsets[spoolss::RpcDeletePrintProcessor_op]);
    EXPECT_NE(b.op_offsets[spoolss::RpcEnumPrinters_op], b.op_offsets[spoolss::RpcEnumPorts_op]);
}

TEST(SpoolssDescription, NotifyDataDiscriminantIsTheLowHalfOfReserved) {
    spoolss::RPC_V2_NOTIFY_INFO_DATA d = {};
    d.Reserved = 0xABCD0002;
    NdrStubMessage msg = {};
    msg.offset = 9;
    msg.stack_top = reinterpret_cast<unsigned char *>(&d.Data);
    spoolss::notify_data_discriminant(&msg);
    EXPECT_EQ(msg.max_count, 2u);
    EXPECT_EQ(msg.offset, 0u);
}

TEST(SpoolssDescription, GoldenDisassembly) {
    const Built &b = spoolss::stubs().built();
    ASSERT_EQ(b.error, "");
    std::string printers = disassemble(b, b.offset_of(spoolss::printer_container_type()));
    std::string notify = disassemble(b, b.offset_of(spoolss::notify_info_type()));
    // Levels 0 to 6 with 3 and 6 on one record, 1, 2 and 4 allocate-all-nodes, an empty default.
    EXPECT_EQ(printers, R"(0130  FC_BOGUS_STRUCT align 3 size 16 array - pointers -
0138    FC_LONG
0139    FC_STRUCTPAD4
013a    FC_EMBEDDED_COMPLEX pad 0 @013f
013e    FC_END
013f  FC_NON_ENCAPSULATED_UNION switch FC_ULONG field FC_ULONG -8 arms @0147
0147    arms size 8 align 3 count 7
014b    case 0 @0177
0151    case 1 @017b
0157    case 2 @017f
015d    case 3 @0183
0163    case 4 @0187
0169    case 5 @018b
016f    case 6 @018f
0175    default empty
0177  FC_UP attrs 0x0 -> @0193
017b  FC_UP attrs 0x1 -> @01b7
017f  FC_UP attrs 0x1 -> @01d1
0183  FC_UP attrs 0x0 -> @021d
0187  FC_UP attrs 0x1 -> @0223
018b  FC_UP attrs 0x0 -> @0238
018f  FC_UP attrs 0x0 -> @021d
0193  FC_BOGUS_STRUCT align 3 size 136 array - pointers @01af
019b    FC_POINTER
019c    FC_POINTER
019d    FC_LONG
019e    FC_LONG
019f    FC_LONG
01a0    FC_EMBEDDED_COMPLEX pad 0 @0103
01a4    FC_EMBEDDED_COMPLEX pad 0 @024f
01a8    FC_SHORT
01a9    FC_SHORT
01aa    FC_LONG
01ab    FC_LONG
01ac    FC_LONG
01ad    FC_STRUCTPAD4
01ae    FC_END
01af    FC_UP attrs 0x8 -> FC_CHAR
01b3    FC_UP attrs 0x8 -> FC_CHAR
0103  FC_STRUCT align 1 size 16
0107    FC_SHORT
0108    FC_SHORT
0109    FC_SHORT
010a    FC_SHORT
010b    FC_SHORT
010c    FC_SHORT
010d    FC_SHORT
010e    FC_SHORT
010f    FC_END
01b7  FC_BOGUS_STRUCT align 3 size 32 array - pointers @01c5
01bf    FC_LONG
01c0    FC_STRUCTPAD4
01c1    FC_POINTER
01c2    FC_POINTER
01c3    FC_POINTER
01c4    FC_END
01c5    FC_UP attrs 0x8 -> FC_C_WSTRING
01c9    FC_UP attrs 0x8 -> FC_C_WSTRING
01cd    FC_UP attrs 0x8 -> FC_C_WSTRING
01d1  FC_BOGUS_STRUCT align 3 size 136 array - pointers @01f1
01d9    FC_POINTER
01da    FC_POINTER
01db    FC_POINTER
01dc    FC_POINTER
01dd    FC_POINTER
01de    FC_POINTER
01df    FC_POINTER
01e0    FC_LONG
01e1    FC_STRUCTPAD4
01e2    FC_POINTER
01e3    FC_POINTER
01e4    FC_POINTER
01e5    FC_POINTER
01e6    FC_LONG
01e7    FC_LONG
01e8    FC_LONG
01e9    FC_LONG
01ea    FC_LONG
01eb    FC_LONG
01ec    FC_LONG
01ed    FC_LONG
01ee    FC_LONG
01ef    FC_STRUCTPAD4
01f0    FC_END
01f1    FC_UP attrs 0x8 -> FC_C_WSTRING
01f5    FC_UP attrs 0x8 -> FC_C_WSTRING
01f9    FC_UP attrs 0x8 -> FC_C_WSTRING
01fd    FC_UP attrs 0x8 -> FC_C_WSTRING
0201    FC_UP attrs 0x8 -> FC_C_WSTRING
0205    FC_UP attrs 0x8 -> FC_C_WSTRING
0209    FC_UP attrs 0x8 -> FC_C_WSTRING
020d    FC_UP attrs 0x8 -> FC_C_WSTRING
0211    FC_UP attrs 0x8 -> FC_C_WSTRING
0215    FC_UP attrs 0x8 -> FC_C_WSTRING
0219    FC_UP attrs 0x8 -> FC_C_WSTRING
021d  FC_STRUCT align 3 size 4
0221    FC_LONG
0222    FC_END
0223  FC_BOGUS_STRUCT align 3 size 24 array - pointers @0230
022b    FC_POINTER
022c    FC_POINTER
022d    FC_LONG
022e    FC_STRUCTPAD4
022f    FC_END
0230    FC_UP attrs 0x8 -> FC_C_WSTRING
0234    FC_UP attrs 0x8 -> FC_C_WSTRING
0238  FC_BOGUS_STRUCT align 3 size 32 array - pointers @0247
0240    FC_POINTER
0241    FC_POINTER
0242    FC_LONG
0243    FC_LONG
0244    FC_LONG
0245    FC_STRUCTPAD4
0246    FC_END
0247    FC_UP attrs 0x8 -> FC_C_WSTRING
024b    FC_UP attrs 0x8 -> FC_C_WSTRING
024f  FC_SMFARRAY align 3 total 72
0253    element FC_LONG
0254    FC_END
)");
    // The data union is switched by expression routine 0 and refuses types outside 1 to 5.
    EXPECT_EQ(notify, R"(0579  FC_BOGUS_STRUCT align 3 size 16 array @0586 pointers -
0581    FC_LONG
0582    FC_LONG
0583    FC_LONG
0584    FC_STRUCTPAD4
0585    FC_END
0586  FC_BOGUS_ARRAY align 3 count 0 size field FC_ULONG -8 length none
0592    element FC_EMBEDDED_COMPLEX pad 0 @0598
0597    FC_END
0598  FC_BOGUS_STRUCT align 3 size 32 array - pointers -
05a0    FC_SHORT
05a1    FC_SHORT
05a2    FC_LONG
05a3    FC_LONG
05a4    FC_STRUCTPAD4
05a5    FC_EMBEDDED_COMPLEX pad 0 @05aa
05a9    FC_END
05aa  FC_NON_ENCAPSULATED_UNION switch FC_ULONG field FC_ULONG 0 callback arms @05b2
05b2    arms size 16 align 3 count 5
05b6    case 1 @05d6
05bc    case 2 @05df
05c2    case 3 @001e
05c8    case 4 @05ef
05ce    case 5 @001e
05d4    default none
001e  FC_BOGUS_STRUCT align 3 size 16 array - pointers @002a
0026    FC_LONG
0027    FC_STRUCTPAD4
0028    FC_POINTER
0029    FC_END
002a    FC_UP attrs 0x0 -> @002e
002e  FC_CARRAY align 0 element size 1 size pointer-field FC_ULONG 0
0036    element FC_BYTE
0037    FC_END
05d6  FC_STRUCT align 3 size 8
05da    FC_EMBEDDED_COMPLEX pad 0 @05ff
05de    FC_END
05df  FC_BOGUS_STRUCT align 3 size 16 array - pointers @05eb
05e7    FC_LONG
05e8    FC_STRUCTPAD4
05e9    FC_POINTER
05ea    FC_END
05eb    FC_UP attrs 0x0 -> @0605
05ef  FC_BOGUS_STRUCT align 3 size 16 array - pointers @05fb
05f7    FC_LONG
05f8    FC_STRUCTPAD4
05f9    FC_POINTER
05fa    FC_END
05fb    FC_UP attrs 0x0 -> @0103
0103  FC_STRUCT align 1 size 16
0107    FC_SHORT
0108    FC_SHORT
0109    FC_SHORT
010a    FC_SHORT
010b    FC_SHORT
010c    FC_SHORT
010d    FC_SHORT
010e    FC_SHORT
010f    FC_END
05ff  FC_SMFARRAY align 3 total 8
0603    element FC_LONG
0604    FC_END
0605  FC_CARRAY align 1 element size 2 size pointer-field FC_ULONG 0 /2
060d    element FC_WCHAR
060e    FC_END
)");
}

} // namespace
