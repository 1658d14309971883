// The lsarpc description: it builds with a plan for each of the 46 operations and the verifier
// finds nothing; operations with one parameter list share an entry; the object attributes, the
// policy union and the ACL disassemble as reviewed; and through a loopback server the server
// name of LsarOpenPolicy is one wide character and LsarOpenPolicy2's a whole string, an ACL
// carries its size less 4 bytes, policy records with times round-trip (big-endian requests
// too), and handles that the manager clears end without a rundown.
#include <gtest/gtest.h>

#include <algorithm>

#include "ifsloop.h"
#include "rpc/ndrdesc.h"
#include "rpcifs/lsarpc.h"

using namespace ndrdesc;
using namespace ifsloop;
using namespace lsarpc;

namespace {

// What the manager functions received, for the test to check after the call returns. Several
// fields are shared by managers with different meanings, so a test should read only what the
// manager it called has written, and reset Saw beforehand where a stale value could pass.
struct Seen {
    bool ran = false;
    uint16_t wchar = 0;
    bool server_null = false;
    std::string server;
    // The ACL's bytes after its 4-byte header, copied because the request's memory belongs to the
    // call.
    std::vector<uint8_t> dacl;
    uint16_t dacl_size = 0;
    // The policy class, in m_lookup the lookup level, and in m_retrieve a marker for the incoming
    // value.
    uint32_t cls = 0;
    POLICY_AUDIT_LOG_INFO log = {};
} Saw;

// Counts rundown calls over the whole process; a test that checks it has to zero it first.
int Rundowns;
void rundown(void *) {
    Rundowns++;
}

// The server argument points at one 16-bit unit with no terminator after it, so it is read once
// and never walked as a string.
uint32_t m_open(uint16_t *server, LSAPR_OBJECT_ATTRIBUTES *oa, uint32_t, void **h) {
    Saw.ran = true;
    Saw.server_null = !server;
    Saw.wchar = server ? *server : 0;
    Saw.dacl.clear();
    Saw.dacl_size = 0;
    // The descriptor and its ACL are both optional pointers, so each is tested before use.
    if (oa->SecurityDescriptor && oa->SecurityDescriptor->Dacl) {
        LSAPR_ACL *a = oa->SecurityDescriptor->Dacl;
        Saw.dacl_size = a->AclSize;
        // AclSize includes the header, so 28 copies 24 bytes and 4 copies none. The subtraction
        // relies on a size of at least 4.
        Saw.dacl.assign(a->Dummy1, a->Dummy1 + (a->AclSize - 4));
    }
    *h = reinterpret_cast<void *>(0x51);
    return 0;
}
// The name is UTF-16 on the wire but reaches the manager as an 8-bit string, already converted by
// the stub.
uint32_t m_open2(char *server, LSAPR_OBJECT_ATTRIBUTES *, uint32_t, void **h) {
    Saw.ran = true;
    Saw.server_null = !server;
    Saw.server = server ? server : "";
    *h = reinterpret_cast<void *>(0x52);
    return 0;
}
// Clearing the handle is what tells the runtime that the context has ended; left non-null, it
// would later be run down.
uint32_t m_close(void **h) {
    Saw.ran = true;
    *h = nullptr;
    return 0;
}
// Class 9: a modified id and a creation time; class 1 the audit-log record with both times.
uint32_t m_query(void *, uint32_t cls, VOR_LSAPR_POLICY_INFORMATION **info) {
    Saw.ran = true;
    Saw.cls = cls;
    // The size is that of the whole union, so the block is large enough for whichever arm the
    // class selects.
    auto *r = static_cast<VOR_LSAPR_POLICY_INFORMATION *>(lmcalloc(1, sizeof **info));
    if (cls == 9) {
        // Every byte of the two values differs, so swapped bytes or exchanged halves show up in
        // the comparison.
        r->PolicyModificationInfo.ModifiedId.QuadPart = 0x1122334455667788;
        r->PolicyModificationInfo.DatabaseCreationTime = {0x89abcdef, 0x01234567};
    } else if (cls == 1) {
        // Small distinct numbers, so that a field read from a neighbour's offset is noticed. The
        // single byte sits between the two times to exercise the alignment of the second.
        r->PolicyAuditLogInfo.AuditLogPercentFull = 7;
        r->PolicyAuditLogInfo.AuditRetentionPeriod = {1, 2};
        r->PolicyAuditLogInfo.AuditLogFullShutdownInProgress = 1;
        r->PolicyAuditLogInfo.TimeToShutdown = {3, 4};
        r->PolicyAuditLogInfo.NextAuditRecordId = 99;
    }
    *info = r;
    return 0;
}
uint32_t m_set(void *, uint32_t cls, VOR_LSAPR_POLICY_INFORMATION *info) {
    Saw.ran = true;
    Saw.cls = cls;
    // Copied by value, since the test looks at the record after the call has finished. The class-1
    // arm is read whatever cls says, so this manager suits class 1 requests.
    Saw.log = info->PolicyAuditLogInfo;
    return 0;
}

uint32_t m_retrieve(void *, MBSCHAR_STRING *key, LSAPR_CR_CIPHER_VALUE **data) {
    Saw.ran = true;
    // Length counts bytes, not characters, so the string keeps the raw UTF-16 with its zero bytes.
    Saw.server.assign(key->Buffer, key->Length);
    // The added 1 tells a missing value from an empty one: null gives 0, a value whose maximum is
    // 0 gives 1.
    Saw.cls = data && *data ? (*data)->MaximumLength + 1 : 0;
    // A nonzero return is ordinary reply data and not an RPC failure, so serve_raw still reports
    // status 0 for it.
    return 0xC0000034;
}

// Folds everything that came in into Saw: server_null tells whether the handle was null, and
// server holds the names' raw bytes, each closed by a bar.
uint32_t m_lookup(void *h, uint32_t count, MBSCHAR_STRING *names,
                  LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_SIDS *sids,
                  uint32_t level, uint32_t *mapped) {
    Saw.ran = true;
    Saw.server_null = !h;
    Saw.cls = level;
    Saw.server.clear();
    for (uint32_t i = 0; i < count; i++)
        Saw.server += std::string(names[i].Buffer, names[i].Length) + "|";
    // One number covers two checks: the entry count, plus 100 if a domain list came in. Zero
    // therefore means that neither arrived.
    Saw.dacl_size = (uint16_t)(sids->Entries + (*domains ? 100 : 0));
    *mapped = count;
    return 0;
}

// Declared ahead because bind_loop needs server(), and server() installs bind_loop.
ndrstub::Server &server();
RPC_BINDING_HANDLE bind_loop(void *) {
    return binding(server());
}
// Nothing to release: the loopback binding is kept for the process.
void unbind_loop(void *, RPC_BINDING_HANDLE) {}

ndrstub::Server &server() {
    // The comma expression runs once, on the first call of server(), and installs the rundown and
    // both binding hooks. A client stub that binds by name needs them, so server() has to be
    // called before it.
    static bool set = (set_handle_rundown(rundown), set_client_binding(bind_loop, unbind_loop),
                       set_client_wide_binding(bind_loop, unbind_loop), true);
    (void)set;
    // One slot for each operation; those not assigned below stay empty, so tests may call only the
    // eight operations that have a manager.
    std::vector<ndrstub::Manager> m(OperationCount);
    m[LsarClose_op] = ndrstub::manager<m_close>;
    // Closing and deleting have the same parameter list and both clear the handle, so one manager
    // serves both.
    m[LsarDeleteObject_op] = ndrstub::manager<m_close>;
    m[LsarOpenPolicy_op] = ndrstub::manager<m_open>;
    m[LsarOpenPolicy2_op] = ndrstub::manager<m_open2>;
    m[LsarQueryInformationPolicy_op] = ndrstub::manager<m_query>;
    m[LsarSetInformationPolicy_op] = ndrstub::manager<m_set>;
    m[LsarRetrievePrivateData_op] = ndrstub::manager<m_retrieve>;
    m[LsarLookupNames_op] = ndrstub::manager<m_lookup>;
    // Built on the first call from the table just filled; later calls return the same server.
    static ndrstub::Server s(stubs(), ClientRecord, m);
    return s;
}

// Client stubs as a client library writes them.
uint32_t OpenPolicy(const uint16_t *server, LSAPR_OBJECT_ATTRIBUTES *oa, uint32_t access,
                    void **h) {
    // The array holds the address of each parameter variable in the order of the description, so a
    // pointer parameter appears as a pointer to that pointer. The last slot stands for the result,
    // which call() returns instead.
    void *args[] = {&server, &oa, &access, &h, nullptr};
    return ndrstub::call(stubs(), LsarOpenPolicy_op, args);
}
uint32_t OpenPolicy2(const char *server, LSAPR_OBJECT_ATTRIBUTES *oa, uint32_t access, void **h) {
    void *args[] = {&server, &oa, &access, &h, nullptr};
    return ndrstub::call(stubs(), LsarOpenPolicy2_op, args);
}
// The operation number is a parameter so that the same stub can also drive LsarDeleteObject.
uint32_t Close(void **h, uint32_t opnum = LsarClose_op) {
    void *args[] = {&h, nullptr};
    return ndrstub::call(stubs(), opnum, args);
}
uint32_t Query(void *h, uint32_t cls, VOR_LSAPR_POLICY_INFORMATION **info) {
    void *args[] = {&h, &cls, &info, nullptr};
    return ndrstub::call(stubs(), LsarQueryInformationPolicy_op, args);
}

// A slice of the last request sent by a client stub. serve_raw does not change LastRequest. No
// bounds are checked, so callers first assert that the request is long enough.
std::vector<unsigned char> bytes(size_t from, size_t n) {
    return std::vector<unsigned char>(LastRequest.begin() + from, LastRequest.begin() + from + n);
}

TEST(LsarpcDescription, BuildsAndVerifies) {
    ndrstub::Stubs &s = stubs();
    const Built &b = s.built();
    // Fatal, because the offsets compared below mean nothing if the build failed.
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(s.count(), 46u);
    for (const std::string &p : verify(b))
        ADD_FAILURE() << p;
    // Also fatal: the indexes used below run up to 44.
    ASSERT_EQ(b.op_offsets.size(), 46u);
    for (uint32_t i = 0; i < OperationCount; i++)
        EXPECT_STREQ(s.definition().ops[i].name, OperationNames[i]) << i;
    // Operations with one parameter list share one procedure entry.
    EXPECT_EQ(b.op_offsets[1], b.op_offsets[9]);
    EXPECT_EQ(b.op_offsets[0], b.op_offsets[34]);
    EXPECT_EQ(b.op_offsets[10], b.op_offsets[17]);
    EXPECT_EQ(b.op_offsets[10], b.op_offsets[25]);
    EXPECT_EQ(b.op_offsets[16], b.op_offsets[28]);
    // LsarOpenPolicy and LsarOpenPolicy2 must stay apart: their lists differ in the server name,
    // one character against a string.
    EXPECT_NE(b.op_offsets[6], b.op_offsets[44]);
    // The dispatch table covers every operation, including those without a manager in this test.
    EXPECT_EQ(server().record()->dispatch->count, 46u);
}

// The offsets in the expected text are absolute positions in the built description. Adding or
// reordering a type that is emitted earlier moves them, and the texts then have to be regenerated
// and read through again.
TEST(LsarpcDescription, GoldenDisassembly) {
    const Built &b = stubs().built();
    ASSERT_EQ(b.error, "");
    // In the SID, "FC_USMALL -7" places the count relative to the array: the array starts at
    // offset 8 and the count byte is at 1, and 1 - 8 = -7.
    std::string oa = disassemble(b, b.offset_of(object_attributes_type()));
    std::string pol = disassemble(b, b.offset_of(policy_information_type()));
    // The ACL's array is sized by a callback, because its count is a field less 4 and not a plain
    // field.
    std::string acl = disassemble(b, b.offset_of(acl_type()));
    // Length, the root byte, the STRING name, attributes, descriptor and quality of service; the
    // descriptor's SIDs conformant on their sub-authority count, its ACLs on the expression.
    EXPECT_EQ(oa, R"(009b  FC_BOGUS_STRUCT align 3 size 48 array - pointers @00ac
00a3    FC_LONG
00a4    FC_STRUCTPAD4
00a5    FC_POINTER
00a6    FC_POINTER
00a7    FC_LONG
00a8    FC_STRUCTPAD4
00a9    FC_POINTER
00aa    FC_POINTER
00ab    FC_END
00ac    FC_UP attrs 0x8 -> FC_BYTE
00b0    FC_UP attrs 0x0 -> @00bc
00b4    FC_UP attrs 0x0 -> @00cd
00b8    FC_UP attrs 0x0 -> @00ee
00bc  FC_BOGUS_STRUCT align 3 size 16 array - pointers @00c9
00c4    FC_SHORT
00c5    FC_SHORT
00c6    FC_STRUCTPAD4
00c7    FC_POINTER
00c8    FC_END
00c9    FC_UP attrs 0x0 -> @00f7
00cd  FC_BOGUS_STRUCT align 3 size 40 array - pointers @00de
00d5    FC_BYTE
00d6    FC_BYTE
00d7    FC_SHORT
00d8    FC_STRUCTPAD4
00d9    FC_POINTER
00da    FC_POINTER
00db    FC_POINTER
00dc    FC_POINTER
00dd    FC_END
00de    FC_UP attrs 0x0 -> @0105
00e2    FC_UP attrs 0x0 -> @0105
00e6    FC_UP attrs 0x0 -> @0114
00ea    FC_UP attrs 0x0 -> @0114
00ee  FC_STRUCT align 3 size 8
00f2    FC_LONG
00f3    FC_SHORT
00f4    FC_BYTE
00f5    FC_BYTE
00f6    FC_END
00f7  FC_CVARRAY align 0 element size 1 size pointer-field FC_USHORT 2 length pointer-field FC_USHORT 0
0103    element FC_BYTE
0104    FC_END
0105  FC_BOGUS_STRUCT align 3 size 8 array @0120 pointers -
010d    FC_BYTE
010e    FC_BYTE
010f    FC_EMBEDDED_COMPLEX pad 0 @012a
0113    FC_END
0114  FC_BOGUS_STRUCT align 3 size 4 array @0130 pointers -
011c    FC_BYTE
011d    FC_BYTE
011e    FC_SHORT
011f    FC_END
0120  FC_CARRAY align 3 element size 4 size field FC_USMALL -7
0128    element FC_LONG
0129    FC_END
012a  FC_SMFARRAY align 0 total 6
012e    element FC_BYTE
012f    FC_END
0130  FC_CARRAY align 0 element size 1 size field FC_ULONG 0 callback
0138    element FC_BYTE
0139    FC_END
)");
    // Classes 1 to 11 on the 16-bit class parameter, no default arm; the times are doubles
    // and make their records 8-aligned, the names counted UTF-16 units.
    EXPECT_EQ(pol, R"(0146  FC_NON_ENCAPSULATED_UNION switch FC_ENUM16 param FC_ULONG 1 arms @014e
014e    arms size 32 align 7 count 11
0152    case 1 @0196
0158    case 2 @01a6
015e    case 3 @01b8
0164    case 4 @01ca
016a    case 5 @01d7
0170    case 6 @01e9
0176    case 7 @01ef
017c    case 8 @0200
0182    case 9 @020d
0188    case 10 @0214
018e    case 11 @021a
0194    default none
0196  FC_BOGUS_STRUCT align 7 size 32 array - pointers -
019e    FC_LONG
019f    FC_LONG
01a0    FC_DOUBLE
01a1    FC_BYTE
01a2    FC_STRUCTPAD3
01a3    FC_DOUBLE
01a4    FC_LONG
01a5    FC_END
01a6  FC_BOGUS_STRUCT align 3 size 24 array - pointers @01b4
01ae    FC_BYTE
01af    FC_STRUCTPAD7
01b0    FC_POINTER
01b1    FC_LONG
01b2    FC_STRUCTPAD4
01b3    FC_END
01b4    FC_UP attrs 0x0 -> @0221
01b8  FC_BOGUS_STRUCT align 3 size 24 array - pointers @01c6
01c0    FC_EMBEDDED_COMPLEX pad 0 @0043
01c4    FC_POINTER
01c5    FC_END
01c6    FC_UP attrs 0x0 -> @0105
0043  FC_BOGUS_STRUCT align 3 size 16 array - pointers @0050
004b    FC_SHORT
004c    FC_SHORT
004d    FC_STRUCTPAD4
004e    FC_POINTER
004f    FC_END
0050    FC_UP attrs 0x0 -> @005b
005b  FC_CVARRAY align 1 element size 2 size pointer-field FC_USHORT 2 /2 length pointer-field FC_USHORT 0 /2
0067    element FC_WCHAR
0068    FC_END
0105  FC_BOGUS_STRUCT align 3 size 8 array @0120 pointers -
010d    FC_BYTE
010e    FC_BYTE
010f    FC_EMBEDDED_COMPLEX pad 0 @012a
0113    FC_END
0120  FC_CARRAY align 3 element size 4 size field FC_USMALL -7
0128    element FC_LONG
0129    FC_END
012a  FC_SMFARRAY align 0 total 6
012e    element FC_BYTE
012f    FC_END
01ca  FC_BOGUS_STRUCT align 3 size 16 array - pointers -
01d2    FC_EMBEDDED_COMPLEX pad 0 @0043
01d6    FC_END
01d7  FC_BOGUS_STRUCT align 3 size 24 array - pointers @01e5
01df    FC_EMBEDDED_COMPLEX pad 0 @0043
01e3    FC_POINTER
01e4    FC_END
01e5    FC_UP attrs 0x0 -> @0105
01e9  FC_STRUCT align 1 size 2
01ed    FC_SHORT
01ee    FC_END
01ef  FC_BOGUS_STRUCT align 3 size 32 array - pointers -
01f7    FC_EMBEDDED_COMPLEX pad 0 @0043
01fb    FC_EMBEDDED_COMPLEX pad 0 @0043
01ff    FC_END
0200  FC_BOGUS_STRUCT align 7 size 28 array - pointers -
0208    FC_EMBEDDED_COMPLEX pad 0 @022b
020c    FC_END
020d  FC_STRUCT align 7 size 16
0211    FC_DOUBLE
0212    FC_DOUBLE
0213    FC_END
0214  FC_STRUCT align 0 size 1
0218    FC_BYTE
0219    FC_END
021a  FC_STRUCT align 0 size 2
021e    FC_BYTE
021f    FC_BYTE
0220    FC_END
0221  FC_CARRAY align 3 element size 4 size pointer-field FC_ULONG 16
0229    element FC_LONG
022a    FC_END
022b  FC_BOGUS_STRUCT align 7 size 28 array - pointers -
0233    FC_LONG
0234    FC_LONG
0235    FC_LONG
0236    FC_LONG
0237    FC_LONG
0238    FC_DOUBLE
0239    FC_END
)");
    // The same lines at the same offsets appear within the object attributes above: the ACL is one
    // shared type, emitted once.
    EXPECT_EQ(acl, R"(0114  FC_BOGUS_STRUCT align 3 size 4 array @0130 pointers -
011c    FC_BYTE
011d    FC_BYTE
011e    FC_SHORT
011f    FC_END
0130  FC_CARRAY align 0 element size 1 size field FC_ULONG 0 callback
0138    element FC_BYTE
0139    FC_END
)");
}

// The result points at sd and acl, which stay the caller's and must outlive the call that uses
// them. The descriptor is cleared first, so the SIDs and the other ACL are null.
LSAPR_OBJECT_ATTRIBUTES with_dacl(LSAPR_SECURITY_DESCRIPTOR *sd, LSAPR_ACL *acl) {
    *sd = {};
    sd->Revision = 1;
    sd->Dacl = acl;
    LSAPR_OBJECT_ATTRIBUTES oa = {};
    oa.Length = 24;
    oa.SecurityDescriptor = sd;
    return oa;
}

TEST(LsarpcDescription, ServerNamesAndAcls) {
    // Runs as a task because context handles need an association. A failed ASSERT leaves only this
    // lambda, and the end of the task still runs down open handles.
    in_task([] {
        binding(server());
        // One wide character, not a string: referent, the unit, then the attributes.
        LSAPR_OBJECT_ATTRIBUTES oa = {};
        uint16_t backslash = '\\';
        void *h = nullptr;
        Saw = {};
        ASSERT_EQ(OpenPolicy(&backslash, &oa, 0x800, &h), 0u);
        // Drops the client's handle without calling the server, so LastRequest still holds the
        // open request for the checks that follow. The server's side of the handle ends with the
        // task.
        RpcSsDestroyClientContext(&h);
        EXPECT_EQ(Saw.wchar, '\\');
        ASSERT_GE(LastRequest.size(), 8u);
        // The referent's value is the stub's own choice; it only has to be nonzero.
        EXPECT_NE(bytes(0, 4), le32(0));
        EXPECT_EQ(bytes(4, 2), le16('\\'));
        size_t one_char = LastRequest.size();
        EXPECT_EQ(OpenPolicy(nullptr, &oa, 0x800, &h), 0u);
        RpcSsDestroyClientContext(&h);
        EXPECT_TRUE(Saw.server_null);
        // With a name the request holds a 4-byte referent, 2 bytes of character and 2 of padding
        // before the attributes; with null it holds only the 4-byte zero referent. 8 - 4 = 4.
        EXPECT_EQ(one_char - LastRequest.size(), 4u) << "the unit and its padding";

        // A whole string: referent, max count, offset, actual count, the UTF-16 units.
        EXPECT_EQ(OpenPolicy2("\\\\SRV", &oa, 0x800, &h), 0u);
        RpcSsDestroyClientContext(&h);
        EXPECT_EQ(Saw.server, "\\\\SRV");
        // Three 4-byte counts follow the referent, so the units start at 16; six of them, the
        // terminator included, end at 28.
        ASSERT_GE(LastRequest.size(), 28u);
        EXPECT_EQ(bytes(4, 12), cat({le32(6), le32(0), le32(6)}));
        // S is the third unit, two units of 2 bytes past the start at 16.
        EXPECT_EQ(bytes(16 + 4, 2), le16('S'));

        // An ACL of size 28 carries 24 bytes after its header, of size 4 none.
        struct {
            // The structure ends in a one-byte array, so the extra bytes behind it make room for a
            // body of 24.
            LSAPR_ACL head;
            uint8_t more[23];
        } acl28 = {};
        acl28.head.AclRevision = 2;
        acl28.head.AclSize = 28;
        // The pointer is taken from the whole object, since the body runs past the declared end of
        // Dummy1.
        auto *body = reinterpret_cast<uint8_t *>(&acl28) + offsetof(LSAPR_ACL, Dummy1);
        for (int i = 0; i < 24; i++)
            body[i] = (uint8_t)(i + 1);
        LSAPR_SECURITY_DESCRIPTOR sd;
        LSAPR_OBJECT_ATTRIBUTES with = with_dacl(&sd, &acl28.head);
        ASSERT_EQ(OpenPolicy(nullptr, &with, 0, &h), 0u);
        RpcSsDestroyClientContext(&h);
        size_t big = LastRequest.size();
        EXPECT_EQ(Saw.dacl_size, 28u);
        ASSERT_EQ(Saw.dacl.size(), 24u);
        EXPECT_EQ(Saw.dacl[0], 1u);
        // The first and last bytes show that the body was neither shifted nor cut short.
        EXPECT_EQ(Saw.dacl[23], 24u);
        LSAPR_ACL acl4 = {2, 0, 4, {0}};
        with = with_dacl(&sd, &acl4);
        ASSERT_EQ(OpenPolicy(nullptr, &with, 0, &h), 0u);
        RpcSsDestroyClientContext(&h);
        EXPECT_EQ(Saw.dacl_size, 4u);
        EXPECT_TRUE(Saw.dacl.empty());
        // The two requests differ only in the ACL body, 28 - 4 = 24 bytes against 4 - 4 = 0.
        EXPECT_EQ(big - LastRequest.size(), 24u);
        // Below its own header the size would give a negative count: refused.
        LSAPR_ACL acl2 = {2, 0, 2, {0}};
        with = with_dacl(&sd, &acl2);
        // 2 - 4 is negative, so the stub raises a status instead of sending; rpc_guarded turns the
        // raised status into a return value.
        EXPECT_EQ(rpc_guarded([&] { OpenPolicy(nullptr, &with, 0, &h); }), 1734u);
        RpcSsDestroyClientContext(&h);
    });
}

TEST(LsarpcDescription, PolicyTimesRoundTrip) {
    in_task([] {
        binding(server());
        void *h = nullptr;
        LSAPR_OBJECT_ATTRIBUTES oa = {};
        ASSERT_EQ(OpenPolicy2(nullptr, &oa, 0, &h), 0u);
        VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
        // The client's union is allocated during the call and then belongs to the test, which
        // frees it with lmfree.
        ASSERT_EQ(Query(h, 9, &info), 0u);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->PolicyModificationInfo.ModifiedId.QuadPart, 0x1122334455667788);
        EXPECT_EQ(info->PolicyModificationInfo.DatabaseCreationTime.LowPart, 0x89abcdefu);
        EXPECT_EQ(info->PolicyModificationInfo.DatabaseCreationTime.HighPart, 0x01234567);
        lmfree(info);
        // Class 1: a byte between two times, the second one aligned to 8 on the wire.
        info = nullptr;
        // The pointer was set back to null before this, so the freed block is not offered to the
        // stub again.
        ASSERT_EQ(Query(h, 1, &info), 0u);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->PolicyAuditLogInfo.AuditRetentionPeriod.HighPart, 2);
        EXPECT_EQ(info->PolicyAuditLogInfo.AuditLogFullShutdownInProgress, 1u);
        EXPECT_EQ(info->PolicyAuditLogInfo.TimeToShutdown.LowPart, 3u);
        EXPECT_EQ(info->PolicyAuditLogInfo.TimeToShutdown.HighPart, 4);
        EXPECT_EQ(info->PolicyAuditLogInfo.NextAuditRecordId, 99u);
        lmfree(info);

        // The same class-1 set by hand in little- and in big-endian decodes to equal values.
        std::vector<unsigned char> handle = bytes(0, 20);
        // The handle just copied is the first 20 bytes of the class-1 query, 4 of attributes and
        // 16 of UUID. It names the context still open on the server, so hand-made requests can use
        // it.
        auto be32 = [](uint32_t v) {
            return std::vector<unsigned char>{(unsigned char)(v >> 24), (unsigned char)(v >> 16),
                                              (unsigned char)(v >> 8), (unsigned char)v};
        };
        auto request = [&](bool big) {
            auto w32 = [&](uint32_t v) { return big ? be32(v) : le32(v); };
            auto w16 = [&](uint16_t v) {
                return big ? std::vector<unsigned char>{(unsigned char)(v >> 8), (unsigned char)v}
                           : le16(v);
            };
            // A time travels as one 8-byte number. Big-endian order therefore reverses all eight
            // bytes, which puts the high word first as well as swapping within each word.
            auto time = [&](uint32_t lo, uint32_t hi) {
                return big ? cat({be32(hi), be32(lo)}) : cat({le32(lo), le32(hi)});
            };
            // handle at 0, class at 20, the discriminant at 22, the record from 24; the
            // second time at 48 after the byte at 40.
            // The handle's attributes and the first three fields of its UUID are numbers.
            std::vector<unsigned char> hd = handle;
            // Only the numeric parts are reversed: 4 bytes of attributes, then the UUID's fields
            // of 4, 2 and 2. The last 8 bytes of the UUID are plain bytes and keep their order.
            if (big) {
                std::reverse(hd.begin(), hd.begin() + 4);
                std::reverse(hd.begin() + 4, hd.begin() + 8);
                std::reverse(hd.begin() + 8, hd.begin() + 10);
                std::reverse(hd.begin() + 10, hd.begin() + 12);
            }
            // The 1 is sent twice, as the class and as the union's discriminant, and the two have
            // to match. From 24 come 7 and 8, a time at 32, the byte with 7 of padding at 40, a
            // time at 48 and 77 at 56, which makes 60 bytes.
            return cat({hd,
                        w16(1),
                        w16(1),
                        w32(7),
                        w32(8),
                        time(1, 2),
                        {1, 0, 0, 0, 0, 0, 0, 0},
                        time(5, 6),
                        w32(77)});
        };
        Saw = {};
        Served little_reply = serve_raw(server(), LsarSetInformationPolicy_op, request(false));
        ASSERT_EQ(little_reply.status, 0u);
        // The reply has no output but the 4-byte return value.
        ASSERT_EQ(little_reply.reply, le32(0));
        POLICY_AUDIT_LOG_INFO little = Saw.log;
        EXPECT_EQ(little.TimeToShutdown.LowPart, 5u);
        EXPECT_EQ(little.TimeToShutdown.HighPart, 6);
        EXPECT_EQ(little.NextAuditRecordId, 77u);
        // little already holds its own copy. Clearing Saw means that a second call which never
        // reached the manager could not pass on the first one's data.
        Saw = {};
        Served big = serve_raw(server(), LsarSetInformationPolicy_op, request(true), 0x00);
        ASSERT_EQ(big.status, 0u);
        // Little-endian again: the reply is in the server's byte order and not in the caller's.
        ASSERT_EQ(big.reply, le32(0));
        EXPECT_EQ(Saw.cls, 1u);
        EXPECT_EQ(memcmp(&Saw.log, &little, sizeof little), 0);
        // The handle outlived both hand-made requests, so a normal close still works on it.
        EXPECT_EQ(Close(&h), 0u);
    });
}

// impacket's LsarRetrievePrivateData request: a key name and an empty value it sends in.
TEST(LsarpcDescription, ImpacketRetrievePrivateData) {
    in_task([] {
        binding(server());
        void *h = nullptr;
        LSAPR_OBJECT_ATTRIBUTES oa = {};
        ASSERT_EQ(OpenPolicy2(nullptr, &oa, 0, &h), 0u);
        VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
        // Made only for its request: it starts with the live handle, which an open request does
        // not contain.
        ASSERT_EQ(Query(h, 9, &info), 0u);
        lmfree(info);
        std::vector<unsigned char> handle = bytes(0, 20);
        auto hex = [](const char *text) {
            std::vector<unsigned char> out;
            // Takes two digits at a time and stops at the end of the text; an odd last digit would
            // be ignored.
            for (const char *p = text; p[0] && p[1]; p += 2)
                out.push_back((unsigned char)std::stoi(std::string(p, 2), nullptr, 16));
            return out;
        };
        std::vector<unsigned char> request = cat(
            {handle, hex("140014005e5e00000a000000000000000a0000004f007a006b0050007200690076006100"
                         "740065009c680000000000000000000015f300000000000000000000000000000000")});
        Saw = {};
        // Keeps the 20 handle bytes and the 40 of the key name; the 4 zero bytes added next stand
        // for a null value pointer.
        std::vector<unsigned char> nullreq(request.begin(), request.begin() + 20 + 40);
        nullreq.insert(nullreq.end(), 4, 0);
        // Status 0 means that the request was decoded and answered, although the manager itself
        // returns a nonzero code.
        EXPECT_EQ(serve_raw(server(), LsarRetrievePrivateData_op, nullreq).status, 0u) << "null";
        Served s = serve_raw(server(), LsarRetrievePrivateData_op, request);
        EXPECT_EQ(s.status, 0u);
        EXPECT_TRUE(Saw.ran);
        RpcSsDestroyClientContext(&h);
    });
}

// impacket's LsarLookupNames of two names with a nil handle: the counted UTF-16 names arrive
// as sent, the level is 1 (workstation), no translated SIDs and no domain list come in.
TEST(LsarpcDescription, ImpacketLookupNames) {
    auto hex = [](const char *text) {
        std::vector<unsigned char> out;
        for (const char *p = text; p[0] && p[1]; p += 2)
            out.push_back((unsigned char)std::stoi(std::string(p, 2), nullptr, 16));
        return out;
    };
    in_task([&] {
        Saw = {};
        // No open call comes first, because the request carries a nil handle; serve_raw sets up
        // the binding itself.
        Served s = serve_raw(
            server(), LsarLookupNames_op,
            hex("000000000000000000000000000000000000000002000000020000000a000a0035e200001a001a0094"
                "d40000"
                "05000000000000000500000074007500730065007200abab0d000000000000000d000000410064006d"
                "006900"
                "6e006900730074007200610074006f007200abab00000000000000000100bfbf00000000"));
        ASSERT_EQ(s.status, 0u);
        EXPECT_TRUE(Saw.server_null) << "the nil handle reaches the manager as null";
        EXPECT_EQ(Saw.cls, 1u);
        // The length is given because the zero bytes would otherwise end the literal early: 5
        // characters make 10 bytes and 13 make 26, and with the two bars that is 38.
        EXPECT_EQ(Saw.server,
                  std::string("t\0u\0s\0e\0r\0|A\0d\0m\0i\0n\0i\0s\0t\0r\0a\0t\0o\0r\0|", 38));
        EXPECT_EQ(Saw.dacl_size, 0u);
    });
}

TEST(LsarpcDescription, CloseEndsTheHandle) {
    // Earlier tests in the same process may have run handles down.
    Rundowns = 0;
    in_task([] {
        binding(server());
        void *h = nullptr, *h2 = nullptr;
        LSAPR_OBJECT_ATTRIBUTES oa = {};
        ASSERT_EQ(OpenPolicy2(nullptr, &oa, 0, &h), 0u);
        ASSERT_EQ(OpenPolicy2(nullptr, &oa, 0, &h2), 0u);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Close(&h), 0u);
        EXPECT_EQ(h, nullptr);
        // The second handle goes through LsarDeleteObject, so both operations are shown to clear
        // the client's copy.
        EXPECT_EQ(Close(&h2, LsarDeleteObject_op), 0u);
        EXPECT_EQ(h2, nullptr);
    });
    // Checked after in_task returns, since handles still open are run down at the end of the task.
    EXPECT_EQ(Rundowns, 0) << "ended handles are not run down";
}

} // namespace
