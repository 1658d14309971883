// The service control managers over a double of ozk.ctrl's service table and a real ACL store:
// the status mapping, the handle checks (a handle of the wrong kind is refused first), the opens,
// the enumeration's buffer rules and resume index, the configuration, lock-status and name
// queries, and the handle records that close and the rundown leave behind (none).
#include "acltest.h"

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "rpc/exception.h"
#include "rpc/rpcint.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/srvmain.h"
#include "srvtrans/svcapi.h"
#include "svcctl/svcctl.h"
#include "tasks/task.h"

SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;
REGISTRY_HANDLE *srv_hklm; // the program's; the stub frame's interface table names it

namespace {

using namespace svcctl;
using Bytes = std::vector<unsigned char>;
using sectest::acl;

// Assembles the value byte by byte in little-endian order, so p needs no alignment. The top byte
// is cast before its shift, because 0x80 or more shifted left by 24 would overflow an int. Bytes
// 24 00 00 00 (hex) give 36.
uint32_t ld32(const unsigned char *p) {
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
}

// ozk.ctrl's table in insertion order; a whole-table question answers every record.
std::vector<Bytes> table;
// Counts the _mcp_SETSVC messages that reached the double, so a test can show that a refused
// change sent none. It outlives a test and is zeroed in SetUp.
int sets = 0;

// Stands in for the control program behind svc_ctrlsend. It knows two messages: storing one record
// and asking for the whole table. Anything else, including a _mcp_GETSVC with a payload, fails the
// running test and returns -1.
int fake_send(int type, const void *payload, uint32_t len, const unsigned char **answer,
              uint32_t *alen) {
    // Static because *answer points into it after the return. The pointer holds until the next
    // whole-table question rebuilds the buffer.
    static Bytes all;
    *answer = nullptr;
    *alen = 0;
    // A stored record replaces the one whose name matches exactly, case included. A name not in
    // the table adds nothing, yet the message is still counted and the change count still moves.
    if (type == _mcp_SETSVC) {
        sets++;
        ServiceRecord q;
        EXPECT_EQ(svc_unpack(static_cast<const unsigned char *>(payload), len, &q), 0);
        for (Bytes &b : table) {
            ServiceRecord r;
            svc_unpack(b.data(), uint32_t(b.size()), &r);
            if (strcmp(r.name, q.name) == 0)
                b.assign(static_cast<const unsigned char *>(payload),
                         static_cast<const unsigned char *>(payload) + len);
        }
        // Moves the shared change count, as put does after adding a record, so a reader that
        // compares counts can tell that the table is no longer the one it read.
        shm_put32(Scnts + SC_SVCCHANGE, shm_get32(Scnts + SC_SVCCHANGE) + 1);
        return 0;
    }
    if (type != _mcp_GETSVC || len) {
        ADD_FAILURE() << "message " << type;
        return -1;
    }
    // Records go out back to back with no count in front. Each starts with its own length, the
    // word that put reads with ld32, so a reader can step from one to the next.
    all.clear();
    for (const Bytes &b : table)
        all.insert(all.end(), b.begin(), b.end());
    *answer = all.data();
    *alen = uint32_t(all.size());
    return 0;
}

// Adds one record in packed form, the form in which fake_send receives and answers them. An ASSERT
// that fails in here leaves put only; the calling test goes on.
void put(const char *name, const char *display, uint32_t status, uint32_t type = 32,
         uint32_t start = 3) {
    ServiceRecord r;
    // Sets the fields that are not assigned below, so svc_pack never sees an uninitialised one.
    svc_init(&r);
    r.name = name;
    r.display = display;
    r.status = status;
    r.type = type;
    r.start_type = start;
    r.string52 = "/opt/bin/svc";
    unsigned char *p = nullptr;
    ASSERT_EQ(svc_pack(&r, &p), 0);
    // The first word of the packed block is its total length, which gives the end of the copy. The
    // bytes must be copied before lmfree releases the block.
    table.emplace_back(p, p + ld32(p));
    lmfree(p);
    shm_put32(Scnts + SC_SVCCHANGE, shm_get32(Scnts + SC_SVCCHANGE) + 1);
}

// Gives every test the same five services and an open database handle in db. Tests may replace
// descriptors with grant, but must close the handles they open themselves, since TearDown expects
// none left.
class ScManagers : public ::testing::Test {
protected:
    void SetUp() override {
        sectest::init_security();
        acltest::make_segment();
        ASSERT_EQ(AclOpen(2), STATUS_SUCCESS);
        // table, sets and the svc_ctrlsend pointer are globals, so they are set afresh here,
        // before the first put and the first open.
        table.clear();
        sets = 0;
        svc_ctrlsend = fake_send;
        svc_invalidate();
        // The open at the end of SetUp is checked against this object, so the grant has to come
        // first. 0xF003F is every right of a service database.
        grant("/SC Manager Audit/SC_MANAGER OBJECT/ServicesActive", 0xF003F);
        // The status words split the table for the enumeration tests: SERVER, EVENTLOG and ALERTER
        // are active, NVALERT and BROWSER (0x00) are stopped. The order of these calls is the
        // order in which the entries are expected back.
        put("SERVER", "Server", 0x33);
        put("EVENTLOG", "EventLog", 0x13);
        put("NVALERT", nullptr, 0x00);
        put("ALERTER", "Alerter", 0x3F);
        put("BROWSER", "Computer Browser", 0x00);
        // Asks for enumerate (0x4) and query lock status (0x10); connect (0x1) is added by the
        // open. The lock right (0x8) is left out, and a later test relies on being refused for it.
        ASSERT_EQ(scmgr::ROpenSCManager(nullptr, nullptr, 0x4 | 0x10, &db), 0u);
    }
    // db is closed before the count is read, so the expected value is 0 and a handle leaked by any
    // test of this fixture shows up here. The ACL store is closed before its segment goes.
    void TearDown() override {
        scmgr::RCloseServiceHandle(&db);
        EXPECT_EQ(scmgr::live_handles(), 0);
        AclClose();
        acltest::drop_segment();
    }
    // Stores a descriptor whose DACL has one entry: mask for the local system. Rights outside the
    // mask are therefore refused.
    void grant(const char *path, ACCESS_MASK mask) {
        auto dacl = acl({{0, 0, mask, SeLocalSystemSid}});
        sectest::AbsSD abs(SeAliasAdminsSid, SeAliasAdminsSid, &dacl);
        auto rel = sectest::self_relative(abs.get());
        // Removes a descriptor left at this path, so a second grant in one test replaces the
        // first. The result is ignored because there may be nothing to delete.
        VapfDeleteSD(path);
        ASSERT_EQ(VapfStoreSD(path, rel.data(), (uint32_t)rel.size(), 0), STATUS_SUCCESS);
    }
    // Opens a service through db and returns the handle, which the caller must close. A failed
    // open is reported but does not stop the test, and the result is then whatever the open left
    // in h, null at the start.
    ScHandle *service(const char *name, uint32_t access) {
        void *h = nullptr;
        EXPECT_EQ(scmgr::ROpenService(static_cast<ScHandle *>(db), (char *)name, access, &h), 0u);
        return static_cast<ScHandle *>(h);
    }
    // Kept as void * because the open and the close take the address of the cell; a successful
    // close sets it to null.
    void *db = nullptr;
};

TEST(ScStatus, Mapping) {
    // The low two bits give stopped, start pending or stop pending for 0, 1 and 2. With 3, bits 2
    // and 3 choose states 4 to 7: 0x37 has 1 there, so 5. Bit 4 adds stop and shutdown (1 + 4),
    // bit 5 adds pause (2), so 0x13 gives 5, 0x23 gives 2 and 0x33 gives 7. In 0x0C the low bits
    // are 0, so bits 2 and 3 do not count.
    struct {
        uint32_t word, state, controls;
    } rows[] = {{0x00, 1, 0}, {0x01, 2, 0}, {0x02, 3, 0}, {0x33, 4, 7}, {0x37, 5, 7},
                {0x3B, 6, 7}, {0x3F, 7, 7}, {0x13, 4, 5}, {0x23, 4, 2}, {0x0C, 1, 0}};
    for (auto &r : rows) {
        ServiceRecord rec = {};
        rec.type = 32;
        rec.status = r.word;
        SERVICE_STATUS s;
        scmgr::ScFillServiceStatus(&rec, &s);
        EXPECT_EQ(s.dwCurrentState, r.state) << std::hex << r.word;
        EXPECT_EQ(s.dwControlsAccepted, r.controls) << std::hex << r.word;
        EXPECT_EQ(s.dwServiceType, 32u);
        EXPECT_EQ(s.dwWaitHint, 30000u);
        // One OR checks three fields: a bit set in any of them makes the result nonzero.
        EXPECT_EQ(s.dwWin32ExitCode | s.dwCheckPoint | s.dwServiceSpecificExitCode, 0u);
    }
}

// Most calls here carry a second error, such as control 99, level 9 or a null result pointer.
// Answer 6 (invalid handle) instead of 87 (invalid parameter) shows that the handle is looked at
// before the other arguments.
TEST_F(ScManagers, WrongKindOfHandleIsRefusedFirst) {
    ScHandle *d = static_cast<ScHandle *>(db);
    // Has every right and a real service name, so the unknown magic is the one thing left to
    // refuse it for.
    ScHandle bogus = {0x1234, 0xFFFFFFFF, "SERVER"};
    uint32_t n = 0, m = 0, len = 10;
    SERVICE_STATUS st;
    QUERY_SERVICE_CONFIG cfg[4];
    QUERY_SERVICE_LOCK_STATUS lk[4];
    unsigned char buf[64];
    char out[64];
    void *lock = nullptr, *h = nullptr;
    // The database handle is a valid record of the wrong kind, bogus is of neither kind, and null
    // is no record at all. All three must get the same answer.
    for (ScHandle *wrong : {d, &bogus, (ScHandle *)nullptr}) {
        EXPECT_EQ(scmgr::RControlService(wrong, 99, &st), 6u);
        EXPECT_EQ(scmgr::RDeleteService(wrong), 6u);
        EXPECT_EQ(scmgr::RQueryServiceObjectSecurity(wrong, 0x10, buf, 64, &n), 6u);
        EXPECT_EQ(scmgr::RSetServiceObjectSecurity(wrong, 0x10, buf, 0), 6u);
        EXPECT_EQ(scmgr::RQueryServiceStatus(wrong, nullptr), 6u);
        EXPECT_EQ(scmgr::RChangeServiceConfig(wrong, 0, 2, 0, nullptr, nullptr, nullptr, nullptr, 0,
                                              nullptr, nullptr, 999, nullptr),
                  6u);
        EXPECT_EQ(scmgr::REnumDependentServices(wrong, 9, buf, 64, &n, &m), 6u);
        EXPECT_EQ(scmgr::ScQueryServiceConfig(wrong, nullptr, 0, nullptr), 6u);
        EXPECT_EQ(scmgr::RStartService(wrong, 0, nullptr), 6u);
        (void)cfg;
    }
    ScHandle *s = service("SERVER", 0x4);
    // The roles are swapped: these calls want a database handle, so now the service handle is the
    // valid record of the wrong kind.
    for (ScHandle *wrong : {s, &bogus, (ScHandle *)nullptr}) {
        EXPECT_EQ(scmgr::RLockServiceDatabase(wrong, &lock), 6u);
        EXPECT_EQ(scmgr::ScEnumServicesStatus(wrong, 0, 9, nullptr, 0, &n, &m, nullptr, 1), 6u);
        EXPECT_EQ(scmgr::ROpenService(wrong, nullptr, 0, &h), 6u);
        EXPECT_EQ(scmgr::ScQueryServiceLockStatus(wrong, lk, 64, &n, 1), 6u);
        EXPECT_EQ(scmgr::ScGetServiceDisplayName(wrong, (char *)"SERVER", out, &len, 1), 6u);
        EXPECT_EQ(scmgr::ScGetServiceKeyName(wrong, (char *)"Server", out, &len, 1), 6u);
    }
    // Unlocking with a handle that is no lock leaves that handle open.
    for (void *wrong : {(void *)d, (void *)s, (void *)&bogus}) {
        // The call takes the address of a handle and clears it on success, so a copy is passed.
        // After the refusal (1071, invalid lock) the copy must still hold the old value.
        void *cell = wrong;
        EXPECT_EQ(scmgr::RUnlockServiceDatabase(&cell), 1071u);
        EXPECT_EQ(cell, wrong);
    }
    // A refused close leaves the caller's pointer alone, while a successful one sets it to null.
    void *bad = &bogus;
    EXPECT_EQ(scmgr::RCloseServiceHandle(&bad), 6u);
    EXPECT_EQ(bad, &bogus);
    void *sv = s;
    EXPECT_EQ(scmgr::RCloseServiceHandle(&sv), 0u);
    EXPECT_EQ(sv, nullptr);
}

TEST_F(ScManagers, OpenDatabaseAndService) {
    void *h = nullptr;
    // The two names fail differently: ServicesFailed is answered with 1065 (no such database),
    // while a name that differs from ServicesActive only in case is a malformed name, 123. A null
    // name opens ServicesActive, as in SetUp.
    EXPECT_EQ(scmgr::ROpenSCManager(nullptr, (char *)"ServicesFailed", 0, &h), 1065u);
    EXPECT_EQ(scmgr::ROpenSCManager(nullptr, (char *)"servicesactive", 0, &h), 123u);
    ASSERT_EQ(scmgr::ROpenSCManager(nullptr, (char *)"ServicesActive", 0, &h), 0u);
    EXPECT_EQ(static_cast<ScHandle *>(h)->granted, 0x1u) << "connect is always asked";
    scmgr::RCloseServiceHandle(&h);
    // A database that grants no connect refuses even an open asking for nothing.
    grant("/SC Manager Audit/SC_MANAGER OBJECT/ServicesActive", 0x4);
    EXPECT_EQ(scmgr::ROpenSCManager(nullptr, nullptr, 0, &h), 5u);
    EXPECT_EQ(h, nullptr);

    // db stays usable although the database now grants enumerate alone, because its rights were
    // fixed in the record when it was opened.
    ScHandle *d = static_cast<ScHandle *>(db);
    // The longest name accepted is 80 characters. With 81 the name itself is refused (123); with
    // 80 it is looked up and not found (1060). The temporary string lives until the call has
    // returned.
    EXPECT_EQ(scmgr::ROpenService(d, (char *)std::string(81, 'A').c_str(), 0, &h), 123u);
    EXPECT_EQ(scmgr::ROpenService(d, (char *)std::string(80, 'A').c_str(), 0, &h), 1060u);
    EXPECT_EQ(scmgr::ROpenService(d, nullptr, 0, &h), 87u);
    grant("/SC Manager Audit/SERVICE OBJECT/ALERTER", 0x4);
    // The lower-case name finds ALERTER, whose descriptor grants 0x4 but not stop (0x20), so the
    // refusal comes from the access check and not from the lookup.
    EXPECT_EQ(scmgr::ROpenService(d, (char *)"alerter", 0x20, &h), 5u);
    EXPECT_EQ(scmgr::live_handles(), 1) << "a refused open frees its record";
    ASSERT_EQ(scmgr::ROpenService(d, (char *)"alerter", 0x4, &h), 0u);
    SERVICE_STATUS st;
    EXPECT_EQ(scmgr::RQueryServiceStatus(static_cast<ScHandle *>(h), &st), 0u);
    EXPECT_EQ(st.dwCurrentState, 7u);
    // The null pointer is reported as 87 once the handle has passed; the same null with a wrong
    // handle gives 6.
    EXPECT_EQ(scmgr::RQueryServiceStatus(static_cast<ScHandle *>(h), nullptr), 87u);
    // The rundown frees what close would.
    scmgr::ScHandleRundown(h);
    // The one left is db. The record behind h is gone after the rundown, so h must not be closed
    // as well.
    EXPECT_EQ(scmgr::live_handles(), 1);
}

// Entries of a W enumeration: key name and display name at their offsets, state, controls.
struct Entry {
    std::string key, display;
    uint32_t state, controls;
};
// The offset counts from the start of the buffer, not of the entry. Reading stops at a 16-bit
// zero, and the low byte of each unit is kept, which is enough for the ASCII names that put
// stores.
std::string wide_at(const unsigned char *b, uint32_t at) {
    std::string s;
    for (uint32_t i = at; b[i] || b[i + 1]; i += 2)
        s += char(b[i]);
    return s;
}
std::vector<Entry> entries(const unsigned char *b, uint32_t count) {
    std::vector<Entry> out;
    for (uint32_t i = 0; i < count; i++) {
        // An entry takes 36 bytes: two 4-byte offsets, then the seven 4-byte words of the status.
        // The state is the second status word, at 8 + 4 = 12, and the accepted controls follow at
        // 16.
        const unsigned char *e = b + 36 * i;
        out.push_back({wide_at(b, ld32(e)), wide_at(b, ld32(e + 4)), ld32(e + 12), ld32(e + 16)});
    }
    return out;
}

TEST_F(ScManagers, EnumerationStatesBuffersAndResume) {
    ScHandle *d = static_cast<ScHandle *>(db);
    std::vector<unsigned char> buf(4096);
    // Both start at 7, a value no call here should leave, so a result that was never written is
    // noticed.
    uint32_t needed = 7, count = 7;
    ASSERT_EQ(
        scmgr::ScEnumServicesStatus(d, 0x30, 1, buf.data(), 4096, &needed, &count, nullptr, 1), 0u);
    // Has to stop the test on a mismatch, since the lines below index up to e[2].
    ASSERT_EQ(count, 3u);
    auto e = entries(buf.data(), count);
    EXPECT_EQ(e[0].key, "SERVER");
    EXPECT_EQ(e[0].display, "Server");
    EXPECT_EQ(e[0].state, 4u);
    EXPECT_EQ(e[0].controls, 7u);
    EXPECT_EQ(e[2].key, "ALERTER");
    EXPECT_EQ(e[2].state, 7u);
    EXPECT_EQ(needed, 0u);
    // State 1 selected the active services; 2 selects the stopped ones and 3 both. The table order
    // is kept within each choice.
    ASSERT_EQ(
        scmgr::ScEnumServicesStatus(d, 0x30, 2, buf.data(), 4096, &needed, &count, nullptr, 1), 0u);
    e = entries(buf.data(), count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(e[0].key, "NVALERT");
    EXPECT_EQ(e[0].display, "NVALERT") << "a packed record carries its name as display name";
    EXPECT_EQ(e[1].key, "BROWSER");

    // W sizes: UTF-16 + 2, even. Two entries: SERVER (14 + 14) and EVENTLOG (18 + 18).
    uint32_t two = 36 + 14 + 14 + 36 + 18 + 18;
    // What is left after the first two: 68 for NVALERT, 68 for ALERTER and 86 for BROWSER, whose
    // 16-character display name takes 32 + 2. That makes 222, while the first two take 64 + 72 =
    // 136.
    uint32_t rest = (36 + 16 + 16) + (36 + 16 + 16) + (36 + 16 + 34);
    uint32_t resume = 0;
    // The buffer fits two entries to the byte. The answer is 234 (more data), and needed gives the
    // bytes of the remaining entries, not of the whole list.
    ASSERT_EQ(scmgr::ScEnumServicesStatus(d, 0x30, 3, buf.data(), two, &needed, &count, &resume, 1),
              234u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(needed, rest);
    EXPECT_EQ(resume, 2u) << "the table position of the third";
    // resume goes in as 2, so SERVER and EVENTLOG are skipped. When the list is finished it comes
    // back as 0, which would start again from the top.
    ASSERT_EQ(
        scmgr::ScEnumServicesStatus(d, 0x30, 3, buf.data(), 4096, &needed, &count, &resume, 1), 0u);
    e = entries(buf.data(), count);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(e[0].key, "NVALERT");
    EXPECT_EQ(resume, 0u);

    // A form, no buffer: every matching entry's bytes (length + 1, even).
    uint32_t all = (36 + 8 + 8) + (36 + 10 + 10) + (36 + 8 + 8) + (36 + 8 + 8) + (36 + 8 + 18);
    // The last argument selects the form: 0 for A, 1 for W. The entries take 52 + 56 + 52 + 52 +
    // 62 = 274 bytes; EVENTLOG needs 8 + 1 = 9 for each name, rounded up to 10.
    EXPECT_EQ(scmgr::ScEnumServicesStatus(d, 0x30, 3, nullptr, 0, &needed, &count, nullptr, 0),
              234u);
    EXPECT_EQ(needed, all);
    EXPECT_EQ(count, 0u);

    // Refused with 87 are a type of 0, a type bit outside the mask, a state above 3, and a null
    // buffer with a nonzero size. A null buffer of size 0 is the legal way to ask for the size, as
    // above.
    EXPECT_EQ(scmgr::ScEnumServicesStatus(d, 0, 3, nullptr, 0, &needed, &count, nullptr, 1), 87u);
    EXPECT_EQ(scmgr::ScEnumServicesStatus(d, 64, 3, nullptr, 0, &needed, &count, nullptr, 1), 87u);
    EXPECT_EQ(scmgr::ScEnumServicesStatus(d, 0x30, 4, nullptr, 0, &needed, &count, nullptr, 1),
              87u);
    EXPECT_EQ(scmgr::ScEnumServicesStatus(d, 0x30, 3, nullptr, 8, &needed, &count, nullptr, 1),
              87u);
}

// The service-type bits: 0x3F and the interactive-process bit 0x100, which selects nothing
// more since no service here has it; any other bit is refused.
TEST_F(ScManagers, EnumerationTypeBits) {
    ScHandle *d = static_cast<ScHandle *>(db);
    std::vector<unsigned char> buf(4096);
    struct {
        // The table's services have type 32 (0x20), so 0x10 and 0x0F are accepted but match none.
        // One foreign bit spoils the whole mask: 0x133 lists five services, 0x1133 is refused.
        uint32_t type, status, count;
    } cases[] = {
        {0x30, 0, 5},   {0x133, 0, 5},   {0x13F, 0, 5},       {0x130, 0, 5}, {0x100, 0, 0},
        {0x10, 0, 0},   {0x0F, 0, 0},    {0, 87, 0},          {0x40, 87, 0}, {0x80, 87, 0},
        {0x200, 87, 0}, {0x1133, 87, 0}, {0x80000000, 87, 0},
    };
    for (auto &c : cases) {
        uint32_t needed = 7, count = 7;
        EXPECT_EQ(scmgr::ScEnumServicesStatus(d, c.type, 3, buf.data(), 4096, &needed, &count,
                                              nullptr, 1),
                  c.status)
            << std::hex << c.type;
        // count went in as 7, so the expected 0 also shows that a refused call clears it.
        EXPECT_EQ(count, c.count) << std::hex << c.type;
    }
}

TEST_F(ScManagers, ConfigurationLockStatusAndNames) {
    grant("/SC Manager Audit/SERVICE OBJECT/SERVER", 0x1 | 0x4);
    ScHandle *s = service("SERVER", 0x1);
    // Larger than the total below because the call lays out a native record here, whose pointers
    // need not match the 36 bytes that the size rule counts for the fixed part.
    std::vector<unsigned char> block(512);
    auto *cfg = reinterpret_cast<QUERY_SERVICE_CONFIG *>(block.data());
    uint32_t needed = 0;
    // 36 + "/opt/bin/svc" 14 + three empty 2 + "Server" 8.
    uint32_t total = 36 + 14 + 2 + 2 + 2 + 8;
    // One byte short gives 122, and needed then holds the full 64. Each string counts its length
    // plus 1, rounded up to even: 13 becomes 14, 7 becomes 8 and an empty one 2.
    EXPECT_EQ(scmgr::ScQueryServiceConfig(s, cfg, total - 1, &needed), 122u);
    EXPECT_EQ(needed, total);
    ASSERT_EQ(scmgr::ScQueryServiceConfig(s, cfg, total, &needed), 0u);
    EXPECT_EQ(cfg->dwServiceType, 32u);
    EXPECT_EQ(cfg->dwStartType, 3u);
    EXPECT_STREQ(cfg->lpBinaryPathName, "/opt/bin/svc");
    EXPECT_STREQ(cfg->lpDisplayName, "Server");
    EXPECT_STREQ(cfg->lpServiceStartName, "");
    // The strings lie in the block, behind the native record.
    EXPECT_EQ(reinterpret_cast<unsigned char *>(cfg->lpBinaryPathName),
              block.data() + sizeof(QUERY_SERVICE_CONFIG));
    // needed is required even when the buffer is large enough.
    EXPECT_EQ(scmgr::ScQueryServiceConfig(s, cfg, total, nullptr), 87u);

    ScHandle *d = static_cast<ScHandle *>(db);
    auto *lock = reinterpret_cast<QUERY_SERVICE_LOCK_STATUS *>(block.data());
    // The fixed part counts 12 bytes and the empty owner name adds its terminator, 2 bytes in W
    // and 1 in A. The same 13 bytes therefore fail in W and are enough in A.
    EXPECT_EQ(scmgr::ScQueryServiceLockStatus(d, lock, 13, &needed, 1), 122u);
    EXPECT_EQ(needed, 14u);
    EXPECT_EQ(scmgr::ScQueryServiceLockStatus(d, lock, 13, &needed, 0), 0u);
    EXPECT_EQ(lock->fIsLocked, 0u);
    EXPECT_STREQ(lock->lpLockOwner, "");

    char out[64];
    uint32_t len = 10;
    // len goes in as the buffer's size in bytes and comes back as the size of the name. The W
    // answer of 12 leaves out the terminator, so the next call passes 14. The service is found
    // without regard to case.
    EXPECT_EQ(scmgr::ScGetServiceDisplayName(d, (char *)"server", out, &len, 1), 122u);
    EXPECT_EQ(len, 12u) << "UTF-16 bytes of Server";
    len = 14;
    ASSERT_EQ(scmgr::ScGetServiceDisplayName(d, (char *)"server", out, &len, 1), 0u);
    EXPECT_STREQ(out, "Server");
    len = 7;
    EXPECT_EQ(scmgr::ScGetServiceDisplayName(d, (char *)"NVALERT", out, &len, 0), 122u);
    EXPECT_EQ(len, 8u) << "A: the length plus 1";
    // len still holds the 8 that the refused call reported, so in the A form the reported size can
    // be passed straight back.
    ASSERT_EQ(scmgr::ScGetServiceDisplayName(d, (char *)"NVALERT", out, &len, 0), 0u);
    EXPECT_STREQ(out, "NVALERT");
    len = 64;
    // The search by display name ignores case too, and out receives narrow characters although the
    // W form was asked for.
    ASSERT_EQ(scmgr::ScGetServiceKeyName(d, (char *)"computer BROWSER", out, &len, 1), 0u);
    EXPECT_STREQ(out, "BROWSER");
    EXPECT_EQ(scmgr::ScGetServiceKeyName(d, (char *)"Browser", out, &len, 1), 1060u)
        << "the key name is no display name";
    EXPECT_EQ(scmgr::ScGetServiceDisplayName(d, (char *)"NOSUCH", out, &len, 1), 1060u);

    void *h = s;
    scmgr::RCloseServiceHandle(&h);
}

TEST_F(ScManagers, FixedAnswersLockAndControls) {
    ScHandle *d = static_cast<ScHandle *>(db);
    void *lock = nullptr;
    EXPECT_EQ(scmgr::RLockServiceDatabase(d, &lock), 5u) << "opened without lock access";
    void *h = nullptr;
    // A second database handle, this time with the lock right (0x8), since the rights of db cannot
    // be widened after its open.
    ASSERT_EQ(scmgr::ROpenSCManager(nullptr, nullptr, 0x8, &h), 0u);
    ASSERT_EQ(scmgr::RLockServiceDatabase(static_cast<ScHandle *>(h), &lock), 0u);
    EXPECT_NE(lock, nullptr);
    // A successful unlock sets the cell to null; a null cell address is answered like any other
    // wrong lock, with 1071.
    EXPECT_EQ(scmgr::RUnlockServiceDatabase(&lock), 0u);
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(scmgr::RUnlockServiceDatabase(nullptr), 1071u);
    scmgr::RCloseServiceHandle(&h);

    SERVICE_STATUS st = {};
    EXPECT_EQ(scmgr::RSetServiceStatus(0, &st), 6u);
    EXPECT_EQ(scmgr::RSetServiceStatus(1, &st), 6u);
    EXPECT_EQ(scmgr::RI_ScSetServiceBitsA(0, 0, 0, 0, (char *)"x"), 31u);
    EXPECT_EQ(scmgr::RI_ScSetServiceBitsW(0, 0, 0, 0, nullptr), 31u);
    EXPECT_EQ(scmgr::RNotifyBootConfigStatus(nullptr, 1), 0u);
    void *created = nullptr;
    EXPECT_EQ(scmgr::RCreateService(d, (char *)"NEW", nullptr, 0, 16, 3, 0, (char *)"x", nullptr,
                                    nullptr, nullptr, 0, nullptr, nullptr, 0, &created),
              5u);
    EXPECT_EQ(created, nullptr);

    grant("/SC Manager Audit/SERVICE OBJECT/SERVER", 0xF01FF);
    // The descriptor grants all service rights but the handle asks for stop (0x20) alone. The
    // refusals with 5 below thus come from the rights stored in the handle, not from the
    // descriptor.
    ScHandle *s = service("SERVER", 0x20);
    // 6 and 0 lie just outside the standard control codes 1 to 5.
    EXPECT_EQ(scmgr::RControlService(s, 6, &st), 87u);
    EXPECT_EQ(scmgr::RControlService(s, 0, &st), 87u);
    // The state is checked before the access: this handle gets 87 for state 0, and 5 for the valid
    // state 3.
    EXPECT_EQ(scmgr::REnumDependentServices(s, 0, nullptr, 0, nullptr, nullptr), 87u);
    EXPECT_EQ(scmgr::REnumDependentServices(s, 3, nullptr, 0, nullptr, nullptr), 5u)
        << "opened without enumerate-dependents access";
    EXPECT_EQ(scmgr::RDeleteService(s), 5u);
    h = s;
    scmgr::RCloseServiceHandle(&h);
}

TEST_F(ScManagers, ChangeConfigStartTypeAndChecks) {
    grant("/SC Manager Audit/SERVICE OBJECT/BROWSER", 0x2);
    ScHandle *s = service("BROWSER", 0x2);
    uint32_t tag = 0;
    EXPECT_EQ(scmgr::RChangeServiceConfig(s, 0, 2, 0, nullptr, nullptr, &tag, nullptr, 0, nullptr,
                                          nullptr, 0, nullptr),
              87u)
        << "a tag without a load order group";
    // Larger than the 257 bytes named in the call, which is refused for its length. The call after
    // it pairs a null password with a nonzero length.
    unsigned char pw[300] = {};
    EXPECT_EQ(scmgr::RChangeServiceConfig(s, 0, 2, 0, nullptr, nullptr, nullptr, nullptr, 0,
                                          nullptr, pw, 257, nullptr),
              87u);
    EXPECT_EQ(scmgr::RChangeServiceConfig(s, 0, 2, 0, nullptr, nullptr, nullptr, nullptr, 0,
                                          nullptr, nullptr, 4, nullptr),
              87u);
    // The three refused calls must not have sent anything; the accepted one below sends exactly
    // one record.
    EXPECT_EQ(sets, 0);
    ASSERT_EQ(scmgr::RChangeServiceConfig(s, 0, 2, 0, nullptr, nullptr, nullptr, nullptr, 0,
                                          nullptr, nullptr, 0, nullptr),
              0u);
    EXPECT_EQ(sets, 1);
    // BROWSER was put with start type 3, so a 2 here means that the changed record arrived in the
    // table and is found again.
    EXPECT_EQ(svc_find(nullptr, "BROWSER")->start_type, 2u);
    void *h = s;
    scmgr::RCloseServiceHandle(&h);
}

// ---- The rundowns over the stub frame ------------------------------------------------------

RpcTaskContext Ctx;

// Replaces the transport's getbuffer, so a reply lands in plain memory. m->reserved owns the block
// and m->buffer points at its data; call frees it through m->reserved.
RPC_STATUS reply_buffer(RpcBindingRecord *, RpcMessage *m) {
    m->reserved = rpc__msg_alloc(m->buffer_length + 80);
    if (!m->reserved)
        return RPC_S_OUT_OF_MEMORY;
    m->buffer = m->reserved->data;
    return 0;
}

// One call through the svcctl server stub: its reply stub bytes, empty on a fault.
Bytes call(uint32_t opnum, Bytes request) {
    // A copy of the TCP operations, so replacing getbuffer does not alter the shared table. It and
    // the binding are set up on the first call and kept for later ones.
    static RpcProtocolOps loop = rpc__ncacn_info;
    static RPC_BINDING_HANDLE b = nullptr;
    if (!b) {
        loop.getbuffer = reply_buffer;
        RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[1]", &b);
        b->proto = &loop;
    }
    RpcMessage m = {};
    m.binding = b;
    // Marks the request as little-endian, the order in which put32 writes it.
    m.data_rep = 0x10;
    m.buffer = request.data();
    m.buffer_length = (uint32_t)request.size();
    m.proc_num = opnum;
    m.interface_info = svcctl_server().record();
    Bytes out;
    // A fault makes rpc_guarded return nonzero and leaves out empty, so callers must check the
    // size before they read a status. The reply is copied before its block is freed.
    if (rpc_guarded([&] { ndrstub::serve(&m); }) == 0) {
        auto *p = static_cast<unsigned char *>(m.buffer);
        out.assign(p, p + m.buffer_length);
        rpc__msg_free(m.reserved);
    }
    return out;
}

// Writes the low byte first, the reverse of ld32.
void put32(Bytes &v, uint32_t x) {
    for (int i = 0; i < 4; i++)
        v.push_back((unsigned char)(x >> (8 * i)));
}

// A connection that ends with a database handle, a service handle and a held lock open: the
// association's end runs the rundowns, which leave no handle record behind.
TEST_F(ScManagers, DroppedAssociationLeavesNoHandle) {
    // The task body is a lambda without captures, so what it shares with the test must be static.
    // Statics keep their values between runs and are therefore set again here.
    static int before;
    static bool served;
    before = scmgr::live_handles();
    served = false;
    static bool started = false;
    // The tasking system is started once per process, however often the test runs.
    if (!started) {
        task_create(nullptr, nullptr, 0, 1);
        task_start();
        started = true;
    }
    static bool done;
    done = false;
    Ctx = {};
    task_create(
        [] {
            // Ties Ctx to this task before the first call, so the handles opened below belong to
            // this association.
            task_SetRpcM(&Ctx);
            Bytes open;
            put32(open, 0); // no machine name
            put32(open, 0); // no database name
            put32(open, 0x4 | 0x8 | 0x10);
            Bytes db = call(ROpenSCManagerW_op, open);
            // A good reply has 24 bytes: the 20-byte context handle and then the status. The size
            // is tested first, since a fault gives an empty reply.
            if (db.size() == 24 && ld32(&db[20]) == 0) {
                Bytes svc(db.begin(), db.begin() + 20);
                const char16_t name[] = u"SERVER";
                // A counted string: room for 7 characters, offset 0, 7 present, the terminator
                // included. The 14 bytes of text end at 20 + 12 + 14 = 46, and the resize pads
                // them to 48, so the access mask is aligned.
                put32(svc, 7);
                put32(svc, 0);
                put32(svc, 7);
                for (char16_t c : name) {
                    svc.push_back((unsigned char)c);
                    svc.push_back(0);
                }
                svc.resize((svc.size() + 3) & ~size_t(3));
                put32(svc, 0x4);
                Bytes s = call(ROpenServiceW_op, svc);
                Bytes lock = call(RLockServiceDatabase_op, Bytes(db.begin(), db.begin() + 20));
                // before already includes the fixture's db. The two new records are the database
                // and the service; the held lock adds none to the count.
                served = s.size() == 24 && ld32(&s[20]) == 0 && lock.size() == 24 &&
                         ld32(&lock[20]) == 0 && scmgr::live_handles() == before + 2;
            }
            // Plays the end of the connection. Ctx was zeroed, so the pointer stays null if no
            // call set it, and then there is nothing to run down.
            if (Ctx.assoc_rundown)
                Ctx.assoc_rundown(Ctx.assoc_context);
            task_SetRpcM(nullptr);
            done = true;
        },
        nullptr, 0, 0);
    // Yields to the other task until it has finished. done is set as its last act, so served and
    // the handle count are final when the loop ends.
    while (!done)
        task_swtch();
    ASSERT_TRUE(served) << "the opens and the lock through the stubs";
    EXPECT_EQ(scmgr::live_handles(), before);
}

} // namespace
