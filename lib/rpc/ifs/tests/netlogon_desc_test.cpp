// The netlogon description: it builds with a plan for each of the 20 operations and the verifier
// finds nothing; NetrLogonControl2 and NetrLogonControl2Ex share an entry; the user delta and
// the validation union disassemble as reviewed; and through a loopback server a network logon's
// UTF-16 names and responses arrive as sent, a level-2 validation record comes back whole, the
// user delta carries (units + 7) / 8 logon-hour bytes, and function 9's control data no string.
#include <gtest/gtest.h>

#include <string>

#include "ifsloop.h"
#include "rpc/ndrdesc.h"
#include "rpcifs/netlogon.h"

using namespace ndrdesc;
using namespace ifsloop;
using namespace netlogon;

namespace {

struct Seen {
    uint16_t level = 0;
    std::u16string user, domain;
    std::string nt_response;
    uint32_t function = 0;
    std::string data;
} Saw;

MBSCHAR_STRING wide(const char16_t *text) {
    std::u16string s(text);
    MBSCHAR_STRING m;
    m.Length = m.MaximumLength = (uint16_t)(s.size() * 2);
    m.Buffer = static_cast<char *>(lmcalloc(1, s.size() * 2 + 2));
    memcpy(m.Buffer, s.data(), s.size() * 2);
    return m;
}
std::u16string text(const MBSCHAR_STRING &m) {
    return std::u16string(reinterpret_cast<const char16_t *>(m.Buffer), m.Length / 2);
}

uint32_t m_logon(char *, char *, NETLOGON_AUTHENTICATOR *, NETLOGON_AUTHENTICATOR *, uint16_t level,
                 NETLOGON_LEVEL *logon, uint16_t vlevel, NETLOGON_VALIDATION *validation,
                 uint8_t *authoritative) {
    Saw.level = level;
    if (level == 1 && logon->LogonInteractive) {
        NETLOGON_INTERACTIVE_INFO *n = logon->LogonInteractive;
        Saw.user = text(n->Identity.UserName);
        Saw.domain = text(n->Identity.LogonDomainName);
        Saw.nt_response.assign(reinterpret_cast<char *>(n->NtOwfPassword), 16);
    }
    if (level == 2 && logon->LogonNetwork) {
        NETLOGON_NETWORK_INFO *n = logon->LogonNetwork;
        Saw.user = text(n->Identity.UserName);
        Saw.domain = text(n->Identity.LogonDomainName);
        Saw.nt_response.assign(n->NtChallengeResponse.Buffer, n->NtChallengeResponse.Length);
    }
    *authoritative = 1;
    if (vlevel != 2)
        return 0xC0000064;
    // One block: the record, one group, the SID and the domain name's room.
    size_t size = sizeof(NETLOGON_VALIDATION_SAM_INFO) + 8 + 12 + 16;
    auto *v = static_cast<NETLOGON_VALIDATION_SAM_INFO *>(lmcalloc(1, size));
    auto *groups = reinterpret_cast<SAMPR_GROUP_MEMBERSHIP *>(v + 1);
    groups[0] = {513, 7};
    auto *sid = reinterpret_cast<uint8_t *>(groups + 1);
    sid[0] = 1;
    sid[1] = 1;
    sid[7] = 5;
    sid[8] = 21;
    auto *name = reinterpret_cast<char16_t *>(sid + 12);
    memcpy(name, u"TESTDOM", 14);
    v->UserId = 1000;
    v->GroupCount = 1;
    v->GroupIds = groups;
    v->LogonDomainId = sid;
    v->LogonDomainName = {14, 16, reinterpret_cast<char *>(name)};
    v->LogonTime = {0x11111111, 0x2222222};
    validation->ValidationSam = v;
    return 0;
}

uint32_t m_control2(char *, uint32_t function, uint32_t, NETLOGON_CONTROL_DATA_INFORMATION *data,
                    NETLOGON_CONTROL_QUERY_INFORMATION *) {
    Saw.function = function;
    Saw.data = (function == 5 || function == 6 || function == 8) && data->TrustedDomainName
                   ? data->TrustedDomainName
                   : "";
    return 0;
}

// One user delta whose logon hours are sized by the record's units per week.
uint32_t m_sync(char *, char *, NETLOGON_AUTHENTICATOR *, NETLOGON_AUTHENTICATOR *, uint32_t,
                uint32_t *, NETLOGON_DELTA_ENUM_ARRAY **deltas, uint32_t) {
    auto *a = static_cast<NETLOGON_DELTA_ENUM_ARRAY *>(lmcalloc(1, sizeof **deltas));
    a->CountReturned = 2;
    a->Deltas = static_cast<NETLOGON_DELTA_ENUM *>(lmcalloc(2, sizeof(NETLOGON_DELTA_ENUM)));
    auto *u = static_cast<NETLOGON_DELTA_USER *>(lmcalloc(1, sizeof(NETLOGON_DELTA_USER)));
    u->UserName = wide(u"tuser");
    u->UserId = 1000;
    u->LogonHours.UnitsPerWeek = 168;
    u->LogonHours.LogonHours = static_cast<uint8_t *>(lmcalloc(1, 1260));
    memset(u->LogonHours.LogonHours, 0xFF, 30); // 21 of them travel
    u->DummyLong1 = 0x01d9aaaa;
    u->DummyLong2 = 0x12345678;
    a->Deltas[0] = {AddOrChangeUser, {1000}, {}};
    a->Deltas[0].DeltaUnion.DeltaUser = u;
    a->Deltas[1] = {DeleteUser, {1001}, {}};
    *deltas = a;
    return 0;
}

ndrstub::Server &server();
RPC_BINDING_HANDLE bind_loop(void *) {
    return binding(server());
}
void unbind_loop(void *, RPC_BINDING_HANDLE) {}

ndrstub::Server &server() {
    static bool set = (set_client_binding(bind_loop, unbind_loop), true);
    (void)set;
    std::vector<ndrstub::Manager> m(OperationCount);
    m[NetrLogonSamLogon_op] = ndrstub::manager<m_logon>;
    m[NetrLogonControl2_op] = ndrstub::manager<m_control2>;
    m[NetrDatabaseSync_op] = ndrstub::manager<m_sync>;
    static ndrstub::Server s(stubs(), ClientRecord, m);
    return s;
}

uint32_t SamLogon(const char *server, const char *computer, NETLOGON_AUTHENTICATOR *auth,
                  NETLOGON_AUTHENTICATOR *ret, uint16_t level, NETLOGON_LEVEL *logon,
                  uint16_t vlevel, NETLOGON_VALIDATION *validation, uint8_t *authoritative) {
    void *args[] = {&server, &computer, &auth,       &ret,           &level,
                    &logon,  &vlevel,   &validation, &authoritative, nullptr};
    return ndrstub::call(stubs(), NetrLogonSamLogon_op, args);
}
uint32_t Control2(const char *server, uint32_t function, uint32_t level,
                  NETLOGON_CONTROL_DATA_INFORMATION *data,
                  NETLOGON_CONTROL_QUERY_INFORMATION *query) {
    void *args[] = {&server, &function, &level, &data, &query, nullptr};
    return ndrstub::call(stubs(), NetrLogonControl2_op, args);
}
uint32_t Sync(const char *primary, const char *computer, NETLOGON_AUTHENTICATOR *auth,
              NETLOGON_AUTHENTICATOR *ret, uint32_t db, uint32_t *context,
              NETLOGON_DELTA_ENUM_ARRAY **deltas, uint32_t preferred) {
    void *args[] = {&primary, &computer, &auth, &ret, &db, &context, &deltas, &preferred, nullptr};
    return ndrstub::call(stubs(), NetrDatabaseSync_op, args);
}

TEST(NetlogonDescription, BuildsAndVerifies) {
    ndrstub::Stubs &s = stubs();
    const Built &b = s.built();
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(s.count(), 20u);
    for (const std::string &p : verify(b))
        ADD_FAILURE() << p;
    ASSERT_EQ(b.op_offsets.size(), 20u);
    for (uint32_t i = 0; i < OperationCount; i++)
        EXPECT_STREQ(s.definition().ops[i].name, OperationNames[i]) << i;
    EXPECT_EQ(b.op_offsets[14], b.op_offsets[18]);
    EXPECT_NE(b.op_offsets[12], b.op_offsets[14]);
    EXPECT_EQ(server().record()->dispatch->count, 20u);
}

TEST(NetlogonDescription, GoldenDisassembly) {
    const Built &b = stubs().built();
    ASSERT_EQ(b.error, "");
    std::string user = disassemble(b, b.offset_of(delta_user_type()));
    std::string validation = disassemble(b, b.offset_of(validation_type()));
    // Counted UTF-16 strings, two-word times, the logon hours' 1260-byte array varying by the
    // expression, the encrypted passwords inline, the private data and descriptor counted.
    EXPECT_EQ(user, R"(0451  FC_BOGUS_STRUCT align 3 size 376 array - pointers -
0459    FC_EMBEDDED_COMPLEX pad 0 @0106
045d    FC_EMBEDDED_COMPLEX pad 0 @0106
0461    FC_LONG
0462    FC_LONG
0463    FC_EMBEDDED_COMPLEX pad 0 @0106
0467    FC_EMBEDDED_COMPLEX pad 0 @0106
046b    FC_EMBEDDED_COMPLEX pad 0 @0106
046f    FC_EMBEDDED_COMPLEX pad 0 @0106
0473    FC_EMBEDDED_COMPLEX pad 0 @0106
0477    FC_EMBEDDED_COMPLEX pad 0 @0117
047b    FC_EMBEDDED_COMPLEX pad 0 @0117
047f    FC_EMBEDDED_COMPLEX pad 0 @0608
0483    FC_SHORT
0484    FC_SHORT
0485    FC_EMBEDDED_COMPLEX pad 0 @0117
0489    FC_EMBEDDED_COMPLEX pad 0 @0117
048d    FC_LONG
048e    FC_EMBEDDED_COMPLEX pad 0 @0618
0492    FC_EMBEDDED_COMPLEX pad 0 @061e
0496    FC_BYTE
0497    FC_BYTE
0498    FC_BYTE
0499    FC_STRUCTPAD5
049a    FC_EMBEDDED_COMPLEX pad 0 @0106
049e    FC_EMBEDDED_COMPLEX pad 0 @0106
04a2    FC_SHORT
04a3    FC_SHORT
04a4    FC_STRUCTPAD4
04a5    FC_EMBEDDED_COMPLEX pad 0 @0624
04a9    FC_LONG
04aa    FC_STRUCTPAD4
04ab    FC_EMBEDDED_COMPLEX pad 0 @05f8
04af    FC_EMBEDDED_COMPLEX pad 0 @0106
04b3    FC_EMBEDDED_COMPLEX pad 0 @0106
04b7    FC_EMBEDDED_COMPLEX pad 0 @0106
04bb    FC_EMBEDDED_COMPLEX pad 0 @0106
04bf    FC_LONG
04c0    FC_LONG
04c1    FC_LONG
04c2    FC_LONG
04c3    FC_END
0106  FC_BOGUS_STRUCT align 3 size 16 array - pointers @0113
010e    FC_SHORT
010f    FC_SHORT
0110    FC_STRUCTPAD4
0111    FC_POINTER
0112    FC_END
0113    FC_UP attrs 0x0 -> @012c
0117  FC_STRUCT align 3 size 8
011b    FC_LONG
011c    FC_LONG
011d    FC_END
012c  FC_CVARRAY align 1 element size 2 size pointer-field FC_USHORT 2 /2 length pointer-field FC_USHORT 0 /2
0138    element FC_WCHAR
0139    FC_END
05f8  FC_BOGUS_STRUCT align 3 size 16 array - pointers @0604
0600    FC_LONG
0601    FC_STRUCTPAD4
0602    FC_POINTER
0603    FC_END
0604    FC_UP attrs 0x0 -> @06af
0608  FC_BOGUS_STRUCT align 3 size 16 array - pointers @0614
0610    FC_SHORT
0611    FC_STRUCTPAD6
0612    FC_POINTER
0613    FC_END
0614    FC_UP attrs 0x0 -> @06b9
0618  FC_SMFARRAY align 0 total 16
061c    element FC_BYTE
061d    FC_END
061e  FC_SMFARRAY align 0 total 16
0622    element FC_BYTE
0623    FC_END
0624  FC_BOGUS_STRUCT align 3 size 16 array - pointers @0631
062c    FC_BYTE
062d    FC_STRUCTPAD3
062e    FC_LONG
062f    FC_POINTER
0630    FC_END
0631    FC_UP attrs 0x0 -> @06c7
06af  FC_CARRAY align 0 element size 1 size pointer-field FC_ULONG 0
06b7    element FC_BYTE
06b8    FC_END
06b9  FC_CVARRAY align 0 element size 1 size const 1260 length pointer-field FC_ULONG 0 callback
06c5    element FC_BYTE
06c6    FC_END
06c7  FC_CARRAY align 0 element size 1 size pointer-field FC_ULONG 4
06cf    element FC_BYTE
06d0    FC_END
)");
    // Levels 2 and 3 all-nodes (attrs 0x1): each record is one block; an empty default arm.
    EXPECT_EQ(validation,
              R"(013e  FC_NON_ENCAPSULATED_UNION switch FC_USHORT param FC_ULONG 6 arms @0146
0146    arms size 8 align 3 count 2
014a    case 2 @0158
0150    case 3 @015c
0156    default empty
0158  FC_UP attrs 0x1 -> @0160
015c  FC_UP attrs 0x1 -> @01ba
0160  FC_BOGUS_STRUCT align 3 size 272 array - pointers @01b2
0168    FC_EMBEDDED_COMPLEX pad 0 @0117
016c    FC_EMBEDDED_COMPLEX pad 0 @0117
0170    FC_EMBEDDED_COMPLEX pad 0 @0117
0174    FC_EMBEDDED_COMPLEX pad 0 @0117
0178    FC_EMBEDDED_COMPLEX pad 0 @0117
017c    FC_EMBEDDED_COMPLEX pad 0 @0117
0180    FC_EMBEDDED_COMPLEX pad 0 @0106
0184    FC_EMBEDDED_COMPLEX pad 0 @0106
0188    FC_EMBEDDED_COMPLEX pad 0 @0106
018c    FC_EMBEDDED_COMPLEX pad 0 @0106
0190    FC_EMBEDDED_COMPLEX pad 0 @0106
0194    FC_EMBEDDED_COMPLEX pad 0 @0106
0198    FC_SHORT
0199    FC_SHORT
019a    FC_LONG
019b    FC_LONG
019c    FC_LONG
019d    FC_POINTER
019e    FC_LONG
019f    FC_EMBEDDED_COMPLEX pad 0 @01ce
01a3    FC_STRUCTPAD4
01a4    FC_EMBEDDED_COMPLEX pad 0 @0106
01a8    FC_EMBEDDED_COMPLEX pad 0 @0106
01ac    FC_POINTER
01ad    FC_EMBEDDED_COMPLEX pad 0 @01d4
01b1    FC_END
01b2    FC_UP attrs 0x0 -> @01da
01b6    FC_UP attrs 0x0 -> @01e7
0106  FC_BOGUS_STRUCT align 3 size 16 array - pointers @0113
010e    FC_SHORT
010f    FC_SHORT
0110    FC_STRUCTPAD4
0111    FC_POINTER
0112    FC_END
0113    FC_UP attrs 0x0 -> @012c
0117  FC_STRUCT align 3 size 8
011b    FC_LONG
011c    FC_LONG
011d    FC_END
012c  FC_CVARRAY align 1 element size 2 size pointer-field FC_USHORT 2 /2 length pointer-field FC_USHORT 0 /2
0138    element FC_WCHAR
0139    FC_END
01ba  FC_BOGUS_STRUCT align 3 size 288 array - pointers @01ca
01c2    FC_EMBEDDED_COMPLEX pad 0 @0160
01c6    FC_LONG
01c7    FC_STRUCTPAD4
01c8    FC_POINTER
01c9    FC_END
01ca    FC_UP attrs 0x0 -> @01f6
01ce  FC_SMFARRAY align 0 total 16
01d2    element FC_BYTE
01d3    FC_END
01d4  FC_SMFARRAY align 3 total 40
01d8    element FC_LONG
01d9    FC_END
01da  FC_CARRAY align 3 element size 8 size pointer-field FC_ULONG 156
01e2    element FC_EMBEDDED_COMPLEX pad 0 @0208
01e6    FC_END
01e7  FC_BOGUS_STRUCT align 3 size 8 array @020f pointers -
01ef    FC_BYTE
01f0    FC_BYTE
01f1    FC_EMBEDDED_COMPLEX pad 0 @0219
01f5    FC_END
01f6  FC_BOGUS_ARRAY align 3 count 0 size pointer-field FC_ULONG 272 length none
0202    element FC_EMBEDDED_COMPLEX pad 0 @021f
0207    FC_END
0208  FC_STRUCT align 3 size 8
020c    FC_LONG
020d    FC_LONG
020e    FC_END
020f  FC_CARRAY align 3 element size 4 size field FC_USMALL -7
0217    element FC_LONG
0218    FC_END
0219  FC_SMFARRAY align 0 total 6
021d    element FC_BYTE
021e    FC_END
021f  FC_BOGUS_STRUCT align 3 size 16 array - pointers @022b
0227    FC_POINTER
0228    FC_LONG
0229    FC_STRUCTPAD4
022a    FC_END
022b    FC_UP attrs 0x0 -> @01e7
)");
}

TEST(NetlogonDescription, NetworkLogonAndValidation) {
    binding(server());
    NETLOGON_NETWORK_INFO n = {};
    n.Identity.LogonDomainName = wide(u"TESTDOM");
    n.Identity.UserName = wide(u"tuser");
    n.Identity.Workstation = wide(u"WKS1");
    char response[24];
    for (int i = 0; i < 24; i++)
        response[i] = (char)(0xA0 + i);
    n.NtChallengeResponse = {24, 24, response};
    NETLOGON_LEVEL logon = {};
    logon.LogonNetwork = &n;
    NETLOGON_AUTHENTICATOR auth = {}, ret = {};
    NETLOGON_VALIDATION v = {};
    uint8_t authoritative = 0;
    ASSERT_EQ(SamLogon("\\\\TESTSRV", "WKS1", &auth, &ret, 2, &logon, 2, &v, &authoritative), 0u);
    EXPECT_EQ(Saw.level, 2u);
    EXPECT_EQ(Saw.user, u"tuser") << "UTF-16 passes through unconverted";
    EXPECT_EQ(Saw.domain, u"TESTDOM");
    EXPECT_EQ(Saw.nt_response, std::string(response, 24));
    EXPECT_EQ(authoritative, 1u);
    ASSERT_NE(v.ValidationSam, nullptr);
    EXPECT_EQ(v.ValidationSam->UserId, 1000u);
    ASSERT_EQ(v.ValidationSam->GroupCount, 1u);
    EXPECT_EQ(v.ValidationSam->GroupIds[0].RelativeId, 513u);
    EXPECT_EQ(text(v.ValidationSam->LogonDomainName), u"TESTDOM");
    EXPECT_EQ(static_cast<uint8_t *>(v.ValidationSam->LogonDomainId)[8], 21u);
    EXPECT_EQ(v.ValidationSam->LogonTime.HighPart, 0x2222222);
    // The client unmarshals the all-nodes record as one block too.
    lmfree(v.ValidationSam);
    // Another logon level carries no record; the manager sees the level alone.
    v = {};
    Saw = {};
    EXPECT_EQ(SamLogon(nullptr, nullptr, nullptr, nullptr, 4, &logon, 3, &v, &authoritative),
              0xC0000064u);
    EXPECT_EQ(Saw.level, 4u);
    for (MBSCHAR_STRING *s :
         {&n.Identity.LogonDomainName, &n.Identity.UserName, &n.Identity.Workstation})
        lmfree(s->Buffer);
}

std::vector<unsigned char> hex(const char *text) {
    std::vector<unsigned char> out;
    for (const char *p = text; p[0] && p[1]; p += 2)
        out.push_back((unsigned char)std::stoi(std::string(p, 2), nullptr, 16));
    return out;
}

// Requests that impacket's nrpc classes make decode to the values impacket was given.
TEST(NetlogonDescription, ImpacketLogonRequests) {
    struct Row {
        const char *what;
        const char *request;
        uint16_t level;
        std::string secret; // the NT response or one-way form
    } rows[] = {
        {"network",
         "603300000a000000000000000a0000005c005c00540045005300540053005200560000008f1e000005000000"
         "000000000500000057004b00530031000000aaaa43dd000041424344454647484d0000007bc6000000000000"
         "000000000000000002000200aede00000e000e0087a900002000000005000000060000000a000a00acc60000"
         "080008009ef70000313233343536373818001800ff00000018001800ff000000070000000000000007000000"
         "540045005300540044004f004d00abab05000000000000000500000074007500730065007200abab04000000"
         "000000000400000057004b0053003100180000000000000018000000000102030405060708090a0b0c0d0e0f"
         "1011121314151617180000000000000018000000ffffffffffffffffffffffffffffffffffffffffffffffff"
         "0200",
         2,
         std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10"
                     "\x11\x12\x13\x14\x15\x16\x17",
                     24)},
        {"interactive",
         "7cbb00000a000000000000000a0000005c005c0054004500530054005300520056000000633d000005000000"
         "000000000500000057004b00530031000000aaaa0af5000041424344454647484d000000f68d000000000000"
         "000000000000000001000100bdeb00000e000e00c0f500002000000005000000060000000a000a00efa50000"
         "08000800ca0600004c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e07000000"
         "0000000007000000540045005300540044004f004d00abab0500000000000000050000007400750073006500"
         "7200abab04000000000000000400000057004b00530031000200",
         1, std::string(16, 'N')},
    };
    for (const Row &r : rows) {
        Saw = {};
        Served s = serve_raw(server(), NetrLogonSamLogon_op, hex(r.request));
        ASSERT_EQ(s.status, 0u) << r.what;
        EXPECT_EQ(Saw.level, r.level) << r.what;
        EXPECT_EQ(Saw.user, u"tuser") << r.what;
        EXPECT_EQ(Saw.domain, u"TESTDOM") << r.what;
        EXPECT_EQ(Saw.nt_response, r.secret) << r.what;
        // The reply: the validation record of level 2 and the authoritative byte.
        EXPECT_GT(s.reply.size(), 200u) << r.what;
    }
}

TEST(NetlogonDescription, ControlDataByFunction) {
    binding(server());
    NETLOGON_CONTROL_DATA_INFORMATION data = {};
    data.TrustedDomainName = const_cast<char *>("OTHERDOM");
    NETLOGON_CONTROL_QUERY_INFORMATION query = {};
    ASSERT_EQ(Control2(nullptr, 5, 1, &data, &query), 0u);
    EXPECT_EQ(Saw.data, "OTHERDOM");
    size_t with_string = LastRequest.size();
    // Function 9 carries nothing after its discriminant: no pointer, no string.
    ASSERT_EQ(Control2(nullptr, 9, 1, &data, &query), 0u);
    EXPECT_EQ(Saw.function, 9u);
    EXPECT_EQ(LastRequest.size(), 16u) << "server pointer, function, level, discriminant";
    EXPECT_GT(with_string, LastRequest.size() + 4);
    data.DebugFlag = 0x8000;
    ASSERT_EQ(Control2(nullptr, 65534, 1, &data, &query), 0u);
    EXPECT_EQ(LastRequest.size(), 20u);
}

TEST(NetlogonDescription, UserDeltaLogonHours) {
    binding(server());
    NETLOGON_AUTHENTICATOR auth = {}, ret = {};
    uint32_t context = 0;
    NETLOGON_DELTA_ENUM_ARRAY *deltas = nullptr;
    ASSERT_EQ(Sync("\\\\TESTSRV", "BDC1", &auth, &ret, 0, &context, &deltas, 0xFFFFFFFF), 0u);
    ASSERT_NE(deltas, nullptr);
    ASSERT_EQ(deltas->CountReturned, 2u);
    NETLOGON_DELTA_ENUM &d = deltas->Deltas[0];
    EXPECT_EQ(d.DeltaType, (uint32_t)AddOrChangeUser);
    EXPECT_EQ(d.DeltaID.Rid, 1000u);
    ASSERT_NE(d.DeltaUnion.DeltaUser, nullptr);
    NETLOGON_DELTA_USER *u = d.DeltaUnion.DeltaUser;
    EXPECT_EQ(text(u->UserName), u"tuser");
    EXPECT_EQ(u->LogonHours.UnitsPerWeek, 168u);
    ASSERT_NE(u->LogonHours.LogonHours, nullptr);
    EXPECT_EQ(u->LogonHours.LogonHours[20], 0xFFu);
    EXPECT_EQ(u->LogonHours.LogonHours[21], 0u) << "(168 + 7) / 8 bytes travel";
    EXPECT_EQ(u->DummyLong1, 0x01d9aaaau);
    EXPECT_EQ(u->DummyLong2, 0x12345678u);
    EXPECT_EQ(deltas->Deltas[1].DeltaType, (uint32_t)DeleteUser);
    EXPECT_EQ(deltas->Deltas[1].DeltaID.Rid, 1001u);
    EXPECT_EQ(deltas->Deltas[1].DeltaUnion.Record, nullptr);
    lmfree(u->UserName.Buffer);
    lmfree(u->LogonHours.LogonHours);
    lmfree(u);
    lmfree(deltas->Deltas);
    lmfree(deltas);
}

} // namespace
