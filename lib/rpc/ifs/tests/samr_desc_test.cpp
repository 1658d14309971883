// The samr description: it builds with a plan for each of the 54 operations, the verifier finds
// nothing in it, the all-information record, the user-information union and
// SamrQueryDisplayInformation disassemble as reviewed, and the logon-hours routines count
// (units + 7) / 8 bytes in 32 bits.
#include <gtest/gtest.h>

#include "rpc/ndrdesc.h"
#include "rpcifs/samr.h"

using namespace ndrdesc;

namespace {

TEST(SamrDescription, BuildsAndVerifies) {
    ndrstub::Stubs &s = samr::stubs();
    const Built &b = s.built();
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(s.count(), 54u);
    for (uint32_t i = 0; i < samr::OperationCount; i++)
        EXPECT_STREQ(s.definition().ops[i].name, samr::OperationNames[i]) << i;
    for (const std::string &p : verify(b))
        ADD_FAILURE() << p;
    // Operations with one parameter list share one procedure entry.
    EXPECT_EQ(b.op_offsets[samr::SamrQueryInformationDomain_op],
              b.op_offsets[samr::SamrQueryInformationDomain2_op]);
    EXPECT_EQ(b.op_offsets[samr::SamrQueryDisplayInformation_op],
              b.op_offsets[samr::SamrQueryDisplayInformation3_op]);
    EXPECT_EQ(b.op_offsets[samr::SamrDeleteUser_op], b.op_offsets[samr::SamrCloseHandle_op]);
    // The stub descriptor carries the five routines.
    EXPECT_EQ(s.descriptor()->expressions, samr::LogonHoursExpressions);
}

TEST(SamrDescription, LogonHoursLengths) {
    struct Record {
        size_t offset; // of the units per week in the routine's record
    } records[] = {
        {offsetof(SAMPR_LOGON_HOURS, UnitsPerWeek)},
        {offsetof(SAMPR_USER_LOGON_INFORMATION, LogonHours.UnitsPerWeek)},
        {offsetof(SAMPR_USER_ACCOUNT_INFORMATION, LogonHours.UnitsPerWeek)},
        {offsetof(VOR_SAMPR_USER_ALL_INFORMATION, LogonHours.UnitsPerWeek)},
        {offsetof(VOR_SAMPR_USER_INTERNAL4_INFORMATION, I1.LogonHours.UnitsPerWeek)},
    };
    struct Units {
        uint16_t units;
        uint32_t bytes;
    } units[] = {{0, 0}, {1, 1}, {168, 21}, {10080, 1260}, {65535, 8192}};
    for (size_t r = 0; r < 5; r++) {
        for (const Units &u : units) {
            alignas(8) unsigned char record[sizeof(VOR_SAMPR_USER_INTERNAL4_INFORMATION)] = {};
            memcpy(record + records[r].offset, &u.units, 2);
            NdrStubMessage msg = {};
            msg.stack_top = record;
            msg.max_count = 0xDEAD;
            samr::LogonHoursExpressions[r](&msg);
            EXPECT_EQ(msg.max_count, u.bytes) << "routine " << r << " units " << u.units;
        }
    }
}

TEST(SamrDescription, GoldenDisassembly) {
    const Built &b = samr::stubs().built();
    ASSERT_EQ(b.error, "");
    // The six times, the nine strings, the parameters, the two one-way forms and the private
    // data as counted UTF-16 strings, the descriptor, the numbers, the logon hours field by field
    // (units, then the pointer to 1260 bytes of which routine 3's count travels), the bytes.
    EXPECT_EQ(disassemble(b, b.offset_of(samr::user_all_information_type())),
              R"(04a7  FC_BOGUS_STRUCT align 3 size 320 array - pointers @0510
04af    FC_EMBEDDED_COMPLEX pad 0 @015c
04b3    FC_EMBEDDED_COMPLEX pad 0 @015c
04b7    FC_EMBEDDED_COMPLEX pad 0 @015c
04bb    FC_EMBEDDED_COMPLEX pad 0 @015c
04bf    FC_EMBEDDED_COMPLEX pad 0 @015c
04c3    FC_EMBEDDED_COMPLEX pad 0 @015c
04c7    FC_EMBEDDED_COMPLEX pad 0 @003a
04cb    FC_EMBEDDED_COMPLEX pad 0 @003a
04cf    FC_EMBEDDED_COMPLEX pad 0 @003a
04d3    FC_EMBEDDED_COMPLEX pad 0 @003a
04d7    FC_EMBEDDED_COMPLEX pad 0 @003a
04db    FC_EMBEDDED_COMPLEX pad 0 @003a
04df    FC_EMBEDDED_COMPLEX pad 0 @003a
04e3    FC_EMBEDDED_COMPLEX pad 0 @003a
04e7    FC_EMBEDDED_COMPLEX pad 0 @003a
04eb    FC_EMBEDDED_COMPLEX pad 0 @003a
04ef    FC_EMBEDDED_COMPLEX pad 0 @003a
04f3    FC_EMBEDDED_COMPLEX pad 0 @003a
04f7    FC_EMBEDDED_COMPLEX pad 0 @003a
04fb    FC_EMBEDDED_COMPLEX pad 0 @0014
04ff    FC_LONG
0500    FC_LONG
0501    FC_LONG
0502    FC_LONG
0503    FC_SHORT
0504    FC_STRUCTPAD6
0505    FC_POINTER
0506    FC_SHORT
0507    FC_SHORT
0508    FC_SHORT
0509    FC_SHORT
050a    FC_BYTE
050b    FC_BYTE
050c    FC_BYTE
050d    FC_BYTE
050e    FC_STRUCTPAD4
050f    FC_END
0510    FC_UP attrs 0x0 -> @0574
0014  FC_BOGUS_STRUCT align 3 size 16 array - pointers @0020
001c    FC_LONG
001d    FC_STRUCTPAD4
001e    FC_POINTER
001f    FC_END
0020    FC_UP attrs 0x0 -> @0024
0024  FC_CARRAY align 0 element size 1 size pointer-field FC_ULONG 0
002c    element FC_BYTE
002d    FC_END
003a  FC_BOGUS_STRUCT align 3 size 16 array - pointers @0047
0042    FC_SHORT
0043    FC_SHORT
0044    FC_STRUCTPAD4
0045    FC_POINTER
0046    FC_END
0047    FC_UP attrs 0x0 -> @004b
004b  FC_CVARRAY align 1 element size 2 size pointer-field FC_USHORT 2 /2 length pointer-field FC_USHORT 0 /2
0057    element FC_WCHAR
0058    FC_END
015c  FC_STRUCT align 3 size 8
0160    FC_LONG
0161    FC_LONG
0162    FC_END
0574  FC_CVARRAY align 0 element size 1 size const 1260 length pointer-field FC_ULONG 3 callback
0580    element FC_BYTE
0581    FC_END
)");
    // Classes 1 to 14 and 16 to 24 without a default arm; class 22 makes the arms 8-aligned.
    EXPECT_EQ(disassemble(b, b.offset_of(samr::user_info_union_type())),
              R"(0304  FC_NON_ENCAPSULATED_UNION switch FC_ENUM16 param FC_ULONG 1 arms @030c
030c    arms size 840 align 7 count 23
0310    case 1 @039c
0316    case 2 @03b7
031c    case 3 @03cb
0322    case 4 @0410
0328    case 5 @0420
032e    case 6 @0465
0334    case 7 @003a
033a    case 8 @003a
0340    case 9 FC_LONG
0346    case 10 @0476
034c    case 11 @003a
0352    case 12 @003a
0358    case 13 @003a
035e    case 14 @003a
0364    case 16 FC_LONG
036a    case 17 @015c
0370    case 18 @0487
0376    case 19 @0497
037c    case 20 @003a
0382    case 21 @04a7
0388    case 22 @0514
038e    case 23 @0522
0394    case 24 @0534
039a    default none
003a  FC_BOGUS_STRUCT align 3 size 16 array - pointers @0047
0042    FC_SHORT
0043    FC_SHORT
0044    FC_STRUCTPAD4
0045    FC_POINTER
0046    FC_END
0047    FC_UP attrs 0x0 -> @004b
004b  FC_CVARRAY align 1 element size 2 size pointer-field FC_USHORT 2 /2 length pointer-field FC_USHORT 0 /2
0057    element FC_WCHAR
0058    FC_END
015c  FC_STRUCT align 3 size 8
0160    FC_LONG
0161    FC_LONG
0162    FC_END
039c  FC_BOGUS_STRUCT align 3 size 72 array - pointers -
03a4    FC_EMBEDDED_COMPLEX pad 0 @003a
03a8    FC_EMBEDDED_COMPLEX pad 0 @003a
03ac    FC_LONG
03ad    FC_STRUCTPAD4
03ae    FC_EMBEDDED_COMPLEX pad 0 @003a
03b2    FC_EMBEDDED_COMPLEX pad 0 @003a
03b6    FC_END
03b7  FC_BOGUS_STRUCT align 3 size 40 array - pointers -
03bf    FC_EMBEDDED_COMPLEX pad 0 @003a
03c3    FC_EMBEDDED_COMPLEX pad 0 @003a
03c7    FC_SHORT
03c8    FC_SHORT
03c9    FC_STRUCTPAD4
03ca    FC_END
03cb  FC_BOGUS_STRUCT align 3 size 184 array - pointers @040c
03d3    FC_EMBEDDED_COMPLEX pad 0 @003a
03d7    FC_EMBEDDED_COMPLEX pad 0 @003a
03db    FC_LONG
03dc    FC_LONG
03dd    FC_EMBEDDED_COMPLEX pad 0 @003a
03e1    FC_EMBEDDED_COMPLEX pad 0 @003a
03e5    FC_EMBEDDED_COMPLEX pad 0 @003a
03e9    FC_EMBEDDED_COMPLEX pad 0 @003a
03ed    FC_EMBEDDED_COMPLEX pad 0 @003a
03f1    FC_EMBEDDED_COMPLEX pad 0 @015c
03f5    FC_EMBEDDED_COMPLEX pad 0 @015c
03f9    FC_EMBEDDED_COMPLEX pad 0 @015c
03fd    FC_EMBEDDED_COMPLEX pad 0 @015c
0401    FC_EMBEDDED_COMPLEX pad 0 @015c
0405    FC_SHORT
0406    FC_STRUCTPAD6
0407    FC_POINTER
0408    FC_SHORT
0409    FC_SHORT
040a    FC_LONG
040b    FC_END
040c    FC_UP attrs 0x0 -> @053e
0410  FC_BOGUS_STRUCT align 3 size 16 array - pointers @041c
0418    FC_SHORT
0419    FC_STRUCTPAD6
041a    FC_POINTER
041b    FC_END
041c    FC_UP attrs 0x0 -> @054c
0420  FC_BOGUS_STRUCT align 3 size 192 array - pointers @0461
0428    FC_EMBEDDED_COMPLEX pad 0 @003a
042c    FC_EMBEDDED_COMPLEX pad 0 @003a
0430    FC_LONG
0431    FC_LONG
0432    FC_EMBEDDED_COMPLEX pad 0 @003a
0436    FC_EMBEDDED_COMPLEX pad 0 @003a
043a    FC_EMBEDDED_COMPLEX pad 0 @003a
043e    FC_EMBEDDED_COMPLEX pad 0 @003a
0442    FC_EMBEDDED_COMPLEX pad 0 @003a
0446    FC_EMBEDDED_COMPLEX pad 0 @003a
044a    FC_EMBEDDED_COMPLEX pad 0 @015c
044e    FC_EMBEDDED_COMPLEX pad 0 @015c
0452    FC_SHORT
0453    FC_STRUCTPAD6
0454    FC_POINTER
0455    FC_SHORT
0456    FC_SHORT
0457    FC_EMBEDDED_COMPLEX pad 0 @015c
045b    FC_EMBEDDED_COMPLEX pad 0 @015c
045f    FC_LONG
0460    FC_END
0461    FC_UP attrs 0x0 -> @055a
0465  FC_BOGUS_STRUCT align 3 size 32 array - pointers -
046d    FC_EMBEDDED_COMPLEX pad 0 @003a
0471    FC_EMBEDDED_COMPLEX pad 0 @003a
0475    FC_END
0476  FC_BOGUS_STRUCT align 3 size 32 array - pointers -
047e    FC_EMBEDDED_COMPLEX pad 0 @003a
0482    FC_EMBEDDED_COMPLEX pad 0 @003a
0486    FC_END
0487  FC_STRUCT align 0 size 35
048b    FC_EMBEDDED_COMPLEX pad 0 @0568
048f    FC_EMBEDDED_COMPLEX pad 0 @056e
0493    FC_BYTE
0494    FC_BYTE
0495    FC_BYTE
0496    FC_END
0497  FC_STRUCT align 3 size 24
049b    FC_LONG
049c    FC_EMBEDDED_COMPLEX pad 0 @015c
04a0    FC_EMBEDDED_COMPLEX pad 0 @015c
04a4    FC_SHORT
04a5    FC_SHORT
04a6    FC_END
04a7  FC_BOGUS_STRUCT align 3 size 320 array - pointers @0510
04af    FC_EMBEDDED_COMPLEX pad 0 @015c
04b3    FC_EMBEDDED_COMPLEX pad 0 @015c
04b7    FC_EMBEDDED_COMPLEX pad 0 @015c
04bb    FC_EMBEDDED_COMPLEX pad 0 @015c
04bf    FC_EMBEDDED_COMPLEX pad 0 @015c
04c3    FC_EMBEDDED_COMPLEX pad 0 @015c
04c7    FC_EMBEDDED_COMPLEX pad 0 @003a
04cb    FC_EMBEDDED_COMPLEX pad 0 @003a
04cf    FC_EMBEDDED_COMPLEX pad 0 @003a
04d3    FC_EMBEDDED_COMPLEX pad 0 @003a
04d7    FC_EMBEDDED_COMPLEX pad 0 @003a
04db    FC_EMBEDDED_COMPLEX pad 0 @003a
04df    FC_EMBEDDED_COMPLEX pad 0 @003a
04e3    FC_EMBEDDED_COMPLEX pad 0 @003a
04e7    FC_EMBEDDED_COMPLEX pad 0 @003a
04eb    FC_EMBEDDED_COMPLEX pad 0 @003a
04ef    FC_EMBEDDED_COMPLEX pad 0 @003a
04f3    FC_EMBEDDED_COMPLEX pad 0 @003a
04f7    FC_EMBEDDED_COMPLEX pad 0 @003a
04fb    FC_EMBEDDED_COMPLEX pad 0 @0014
04ff    FC_LONG
0500    FC_LONG
0501    FC_LONG
0502    FC_LONG
0503    FC_SHORT
0504    FC_STRUCTPAD6
0505    FC_POINTER
0506    FC_SHORT
0507    FC_SHORT
0508    FC_SHORT
0509    FC_SHORT
050a    FC_BYTE
050b    FC_BYTE
050c    FC_BYTE
050d    FC_BYTE
050e    FC_STRUCTPAD4
050f    FC_END
0510    FC_UP attrs 0x0 -> @0574
0014  FC_BOGUS_STRUCT align 3 size 16 array - pointers @0020
001c    FC_LONG
001d    FC_STRUCTPAD4
001e    FC_POINTER
001f    FC_END
0020    FC_UP attrs 0x0 -> @0024
0024  FC_CARRAY align 0 element size 1 size pointer-field FC_ULONG 0
002c    element FC_BYTE
002d    FC_END
0514  FC_BOGUS_STRUCT align 7 size 328 array - pointers -
051c    FC_EMBEDDED_COMPLEX pad 0 @04a7
0520    FC_HYPER
0521    FC_END
0522  FC_BOGUS_STRUCT align 3 size 840 array - pointers -
052a    FC_EMBEDDED_COMPLEX pad 0 @0582
052e    FC_EMBEDDED_COMPLEX pad 0 @05ef
0532    FC_STRUCTPAD4
0533    FC_END
0534  FC_STRUCT align 0 size 517
0538    FC_EMBEDDED_COMPLEX pad 0 @05ef
053c    FC_BYTE
053d    FC_END
053e  FC_CVARRAY align 0 element size 1 size const 1260 length pointer-field FC_ULONG 1 callback
054a    element FC_BYTE
054b    FC_END
054c  FC_CVARRAY align 0 element size 1 size const 1260 length pointer-field FC_ULONG 0 callback
0558    element FC_BYTE
0559    FC_END
055a  FC_CVARRAY align 0 element size 1 size const 1260 length pointer-field FC_ULONG 2 callback
0566    element FC_BYTE
0567    FC_END
0568  FC_SMFARRAY align 0 total 16
056c    element FC_BYTE
056d    FC_END
056e  FC_SMFARRAY align 0 total 16
0572    element FC_BYTE
0573    FC_END
0574  FC_CVARRAY align 0 element size 1 size const 1260 length pointer-field FC_ULONG 3 callback
0580    element FC_BYTE
0581    FC_END
0582  FC_BOGUS_STRUCT align 3 size 320 array - pointers @05eb
058a    FC_EMBEDDED_COMPLEX pad 0 @015c
058e    FC_EMBEDDED_COMPLEX pad 0 @015c
0592    FC_EMBEDDED_COMPLEX pad 0 @015c
0596    FC_EMBEDDED_COMPLEX pad 0 @015c
059a    FC_EMBEDDED_COMPLEX pad 0 @015c
059e    FC_EMBEDDED_COMPLEX pad 0 @015c
05a2    FC_EMBEDDED_COMPLEX pad 0 @003a
05a6    FC_EMBEDDED_COMPLEX pad 0 @003a
05aa    FC_EMBEDDED_COMPLEX pad 0 @003a
05ae    FC_EMBEDDED_COMPLEX pad 0 @003a
05b2    FC_EMBEDDED_COMPLEX pad 0 @003a
05b6    FC_EMBEDDED_COMPLEX pad 0 @003a
05ba    FC_EMBEDDED_COMPLEX pad 0 @003a
05be    FC_EMBEDDED_COMPLEX pad 0 @003a
05c2    FC_EMBEDDED_COMPLEX pad 0 @003a
05c6    FC_EMBEDDED_COMPLEX pad 0 @003a
05ca    FC_EMBEDDED_COMPLEX pad 0 @003a
05ce    FC_EMBEDDED_COMPLEX pad 0 @003a
05d2    FC_EMBEDDED_COMPLEX pad 0 @003a
05d6    FC_EMBEDDED_COMPLEX pad 0 @0014
05da    FC_LONG
05db    FC_LONG
05dc    FC_LONG
05dd    FC_LONG
05de    FC_SHORT
05df    FC_STRUCTPAD6
05e0    FC_POINTER
05e1    FC_SHORT
05e2    FC_SHORT
05e3    FC_SHORT
05e4    FC_SHORT
05e5    FC_BYTE
05e6    FC_BYTE
05e7    FC_BYTE
05e8    FC_BYTE
05e9    FC_STRUCTPAD4
05ea    FC_END
05eb    FC_UP attrs 0x0 -> @05f8
05ef  FC_STRUCT align 0 size 516
05f3    FC_EMBEDDED_COMPLEX pad 0 @0606
05f7    FC_END
05f8  FC_CVARRAY align 0 element size 1 size const 1260 length pointer-field FC_ULONG 4 callback
0604    element FC_BYTE
0605    FC_END
0606  FC_SMFARRAY align 0 total 516
060a    element FC_BYTE
060b    FC_END
)");
    // The display classes: each {entries read, unique array of entries}; 4 and 5 share the
    // 8-bit counted name.
    EXPECT_EQ(disassemble(b, b.offset_of(samr::display_info_union_type())),
              R"(0653  FC_NON_ENCAPSULATED_UNION switch FC_ENUM16 param FC_ULONG 1 arms @065b
065b    arms size 16 align 3 count 5
065f    case 1 @067f
0665    case 2 @068f
066b    case 3 @069f
0671    case 4 @06af
0677    case 5 @06af
067d    default none
067f  FC_BOGUS_STRUCT align 3 size 16 array - pointers @068b
0687    FC_LONG
0688    FC_STRUCTPAD4
0689    FC_POINTER
068a    FC_END
068b    FC_UP attrs 0x0 -> @06bf
068f  FC_BOGUS_STRUCT align 3 size 16 array - pointers @069b
0697    FC_LONG
0698    FC_STRUCTPAD4
0699    FC_POINTER
069a    FC_END
069b    FC_UP attrs 0x0 -> @06d1
069f  FC_BOGUS_STRUCT align 3 size 16 array - pointers @06ab
06a7    FC_LONG
06a8    FC_STRUCTPAD4
06a9    FC_POINTER
06aa    FC_END
06ab    FC_UP attrs 0x0 -> @06e3
06af  FC_BOGUS_STRUCT align 3 size 16 array - pointers @06bb
06b7    FC_LONG
06b8    FC_STRUCTPAD4
06b9    FC_POINTER
06ba    FC_END
06bb    FC_UP attrs 0x0 -> @06f5
06bf  FC_BOGUS_ARRAY align 3 count 0 size pointer-field FC_ULONG 0 length none
06cb    element FC_EMBEDDED_COMPLEX pad 0 @0707
06d0    FC_END
06d1  FC_BOGUS_ARRAY align 3 count 0 size pointer-field FC_ULONG 0 length none
06dd    element FC_EMBEDDED_COMPLEX pad 0 @0720
06e2    FC_END
06e3  FC_BOGUS_ARRAY align 3 count 0 size pointer-field FC_ULONG 0 length none
06ef    element FC_EMBEDDED_COMPLEX pad 0 @0735
06f4    FC_END
06f5  FC_BOGUS_ARRAY align 3 count 0 size pointer-field FC_ULONG 0 length none
0701    element FC_EMBEDDED_COMPLEX pad 0 @074a
0706    FC_END
0707  FC_BOGUS_STRUCT align 3 size 64 array - pointers -
070f    FC_LONG
0710    FC_LONG
0711    FC_LONG
0712    FC_STRUCTPAD4
0713    FC_EMBEDDED_COMPLEX pad 0 @003a
0717    FC_EMBEDDED_COMPLEX pad 0 @003a
071b    FC_EMBEDDED_COMPLEX pad 0 @003a
071f    FC_END
003a  FC_BOGUS_STRUCT align 3 size 16 array - pointers @0047
0042    FC_SHORT
0043    FC_SHORT
0044    FC_STRUCTPAD4
0045    FC_POINTER
0046    FC_END
0047    FC_UP attrs 0x0 -> @004b
004b  FC_CVARRAY align 1 element size 2 size pointer-field FC_USHORT 2 /2 length pointer-field FC_USHORT 0 /2
0057    element FC_WCHAR
0058    FC_END
0720  FC_BOGUS_STRUCT align 3 size 48 array - pointers -
0728    FC_LONG
0729    FC_LONG
072a    FC_LONG
072b    FC_STRUCTPAD4
072c    FC_EMBEDDED_COMPLEX pad 0 @003a
0730    FC_EMBEDDED_COMPLEX pad 0 @003a
0734    FC_END
0735  FC_BOGUS_STRUCT align 3 size 48 array - pointers -
073d    FC_LONG
073e    FC_LONG
073f    FC_LONG
0740    FC_STRUCTPAD4
0741    FC_EMBEDDED_COMPLEX pad 0 @003a
0745    FC_EMBEDDED_COMPLEX pad 0 @003a
0749    FC_END
074a  FC_BOGUS_STRUCT align 3 size 24 array - pointers -
0752    FC_LONG
0753    FC_STRUCTPAD4
0754    FC_EMBEDDED_COMPLEX pad 0 @0759
0758    FC_END
0759  FC_BOGUS_STRUCT align 3 size 16 array - pointers @0766
0761    FC_SHORT
0762    FC_SHORT
0763    FC_STRUCTPAD4
0764    FC_POINTER
0765    FC_END
0766    FC_UP attrs 0x0 -> @076a
076a  FC_CVARRAY align 0 element size 1 size pointer-field FC_USHORT 2 length pointer-field FC_USHORT 0
0776    element FC_CHAR
0777    FC_END
)");
}

} // namespace
