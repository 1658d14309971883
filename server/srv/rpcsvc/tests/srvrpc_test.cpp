// The interface table's registration: call limits from the RpcParameters key (missing key,
// below the range with its event, the top of the range), the spoolss row skipped by name in any
// case while up-level printing is disabled, rows without an interface passed over, counters
// attached in Scnts, and a failing step ending the registration with -1.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/scnts.h"
#include "core/shmem.h"
#include "rpc/rpcint.h"
#include "rpcsvc/srvrpc.h"
#include "secstore/reghelper.h"
#include "secstore/registry.h"
#include "srvsmb/rpcpipe.h"
#include "srvsmb/srvmain.h"
#include "svc/srvreg.h"
#include "tasks/task.h"
#include "testsupport/support.h"

// Registers small interface tables whose operations do nothing, then asks the RPC runtime what it
// kept: the pipe record of an endpoint, the record behind an interface id, and the event ids
// logged on the way. The suite setup builds the registry and the task system once, while each test
// gets its own zeroed counter segment through Scnts. Nothing is unregistered between tests, so
// every record has its own tag and every row its own endpoint. Pipes can be looked up only after
// rpc__call_init has run. The last test needs none of this and checks the constant SrvRpcTable.
REGISTRY_HANDLE *srv_hklm; // the program's; these tests pass their key themselves
// The server main's task records, which the srvsvc and service-control managers' control
// messages refer to.
SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

std::vector<uint32_t> Events;
// Stands in for the server's event log and keeps only the event id, so a test can compare the
// whole list of logged events with the one it expects.
extern "C" void SrvErrorLogWrite(uint32_t event_id, const void *, uint32_t, const char *,
                                 uint32_t) {
    Events.push_back(event_id);
}

namespace {

constexpr const char *kParams =
    "SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\RpcParameters";

void op(RpcMessage *) {}
RpcDispatchFn Routines[] = {op, op, op};
// Every record shares this one table. A call limit must therefore be applied to a copy: writing 2
// into this count would shorten every other interface in the program too.
RpcDispatchTable Table = {3, Routines};

// The tag becomes the last byte of the interface id, which is all that tells these interfaces
// apart in the runtime. Two records with the same tag would be one interface.
RpcInterfaceRecord record(uint8_t tag) {
    return {sizeof(RpcInterfaceRecord),
            {{0x6f7a6b60, 0x7273, 0x7601, 0x80, 0x01, {0, 0, 0, 0, 0, tag}}, 1, 0},
            {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
            &Table,
            0,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            0,
            nullptr,
            "fake"};
}

const char *const Names[] = {"One", "Two", "Three"};

// The pipe record of a registered endpoint, by its name.
RpcPipeServerRecord *endpoint(const char *name) {
    // Pipe numbers are one byte and start at 1, so the counter is an int: a uint8_t would wrap
    // before reaching 256 and the loop would not end. The endpoint name starts netlen bytes into
    // the record's text.
    for (int n = 1; n < 256; n++) {
        RpcPipeServerRecord *r = rpcpipe_record((uint8_t)n);
        if (r && strcasecmp(r->text + r->netlen, name) == 0)
            return r;
    }
    return nullptr;
}

bool registered(RpcInterfaceRecord *r) {
    void *epv = nullptr;
    return RpcServerInqIf(r, nullptr, &epv) == RPC_S_OK;
}

struct SrvRpc : ::testing::Test {
    // The vector is zero-filled and new for each test, so every switch in the segment starts off
    // and no counter carries over.
    std::vector<unsigned char> sc = std::vector<unsigned char>(SCNTS_SIZE);
    static void SetUpTestSuite() {
        std::string dir = ozktest::root_path("shares/qvu/system32");
        ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
        for (const char *name : {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"})
            ASSERT_TRUE(ozktest::write_file(
                dir + "/" + name,
                ozktest::read_file(std::string(MSGDATA_DIR) + "/shares/qvu/system32/" + name)));
        ozktest::write_file(ozktest::root_path("lanman.ini"),
                            "[ozkserver]\nlang = C.UTF-8\ndll_dir = " + dir + "\n");
        ASSERT_EQ(RegInit(0), 0u);
        std::string path;
        // Grows the path one character at a time and creates a key at each separator and at the
        // end. "SYSTEM" holds no backslash yet and is passed over; the four keys from
        // "SYSTEM\CurrentControlSet" down to "...\RpcParameters" are created, parents first.
        for (const char *p = kParams;; p++) {
            // SYSTEM itself comes with the registry.
            if ((*p == '\\' || *p == 0) && path.find('\\') != std::string::npos) {
                REGISTRY_HANDLE *k = nullptr;
                uint32_t disp = 0;
                ASSERT_EQ(T_RegCreateKeyEx(srvreg_hklm(), path.c_str(), 0, "", 0,
                                           REG_KEY_ALL_ACCESS, nullptr, &k, &disp),
                          0u);
                T_RegCloseKey(k);
            }
            // Tested after the creation, so the last component gets its key, and before the
            // append, so no null character enters the path.
            if (*p == 0)
                break;
            path += *p;
        }
        task_create(nullptr, nullptr, 0, 1);
        task_start();
    }
    void SetUp() override {
        Scnts = sc.data();
        Events.clear();
    }
    void TearDown() override {
        // Scnts points into this fixture's vector, which is destroyed next. The variables are
        // cleared so that a fault or limit set by one test does not reach the following one.
        Scnts = nullptr;
        unsetenv("OZKSRV_FAULT");
        unsetenv("OZKSRV_RPCLIMIT");
    }
};

TEST_F(SrvRpc, CallLimitsAndTheSpoolssSwitch) {
    // Static because the runtime keeps the pointers it is given: the records must outlive this
    // function.
    static RpcInterfaceRecord a = record(1), spool = record(2), b = record(3), c = record(4);
    static RpcInterfaceRecord *ha = &a, *hspool = &spool, *hb = &b, *hc = &c, *none = nullptr;
    QvuRegSetDword(srvreg_hklm(), kParams, "alphaMaxCalls", 5);    // below the range
    QvuRegSetDword(srvreg_hklm(), kParams, "betaMaxCalls", 10000); // the top of the range
    shm_put32(Scnts + SC_DISABLEUPLEVELPRINTING, 1);
    const RpcServerInterfaceEntry rows[] = {
        {"", "alpha", "ncacn_np", nullptr, "t_alpha", "alphaMaxCalls", &ha, 3, Names, nullptr},
        {"", "SPOOLSS", "ncacn_np", nullptr, "t_spool", "SPOOLSSMaxCalls", &hspool, 3, Names,
         nullptr},
        {"", "later", "ncacn_np", nullptr, "t_later", "laterMaxCalls", &none, 3, nullptr, nullptr},
        {"", "beta", "ncacn_np", nullptr, "t_beta", "betaMaxCalls", &hb, 3, Names, nullptr},
        {"", "gamma", "ncacn_np", nullptr, "t_gamma", "gammaMaxCalls", &hc, 3, Names, nullptr},
    };
    // Entry i belongs to row i, and skipped rows still use theirs up: beta is row 3 and gets
    // SC_RPC_WKSSVC although two rows before it were not registered.
    const uint32_t index[] = {SC_RPC_SRVSVC, SC_RPC_SPOOLSS, SC_RPC_SAMR, SC_RPC_WKSSVC,
                              SC_RPC_BROWSER};
    ASSERT_EQ(srvrpc_register(rows, index, 5, srvreg_hklm()), 0);
    ASSERT_EQ(rpc__call_init(10000000), RPC_S_OK); // the endpoints are made when listening starts

    // The limit 20 is reached in two ways: alpha's 5 is out of range and replaced, gamma has no
    // value at all. Only beta's 10000 is taken as stored.
    struct Want {
        const char *pipe;
        RpcInterfaceRecord *record;
        uint32_t limit, counters;
    } want[] = {{"t_alpha", &a, 20, SC_SRVSVCCOUNTS},
                {"t_beta", &b, 10000, SC_WKSSVCCOUNTS},
                {"t_gamma", &c, 20, SC_BROWSERCOUNTS}};
    for (const Want &w : want) {
        RpcPipeServerRecord *r = endpoint(w.pipe);
        ASSERT_NE(r, nullptr) << w.pipe;
        // A pipe has one slot more than its call limit: 21 for a limit of 20, 10001 for 10000.
        EXPECT_EQ(r->nslots, w.limit + 1) << w.pipe;
        EXPECT_TRUE(registered(w.record)) << w.pipe;
        EXPECT_EQ(w.record->call_counters, reinterpret_cast<uint32_t *>(Scnts + w.counters))
            << w.pipe;
        EXPECT_EQ(w.record->proc_count, 3u);
    }
    EXPECT_EQ(endpoint("t_spool"), nullptr) << "spoolss is skipped whatever the case of its name";
    EXPECT_FALSE(registered(&spool));
    EXPECT_EQ(endpoint("t_later"), nullptr);
    EXPECT_EQ(Events, std::vector<uint32_t>{6502}) << "the out-of-range limit is logged";
}

TEST_F(SrvRpc, NoKeyGivesTheDefaultAndAFailingStepStops) {
    static RpcInterfaceRecord d = record(5), e = record(6);
    static RpcInterfaceRecord *hd = &d, *he = &e;
    const RpcServerInterfaceEntry one[] = {
        {"", "delta", "ncacn_np", nullptr, "t_delta", "deltaMaxCalls", &hd, 3, Names, nullptr}};
    const uint32_t index[] = {SC_RPC_SRVSVC};
    // A null key is allowed and means that no limit can be read, so delta gets the default of 20
    // and 21 slots.
    ASSERT_EQ(srvrpc_register(one, index, 1, nullptr), 0);
    ASSERT_EQ(rpc__call_init(10000000), RPC_S_OK);
    ASSERT_NE(endpoint("t_delta"), nullptr);
    EXPECT_EQ(endpoint("t_delta")->nslots, 21u);

    // Set only after the first registration has succeeded, so the -1 below comes from the forced
    // failure.
    setenv("OZKSRV_FAULT", "rpcregister", 1);
    const RpcServerInterfaceEntry two[] = {
        {"", "eps", "ncacn_np", nullptr, "t_eps", "epsMaxCalls", &he, 3, Names, nullptr}};
    EXPECT_EQ(srvrpc_register(two, index, 1, srvreg_hklm()), -1);
}

TEST_F(SrvRpc, RpcLimitRegistersTheFirstOperationsOnly) {
    static RpcInterfaceRecord z = record(7), h = record(8), t = record(9);
    static RpcInterfaceRecord *hz = &z, *hh = &h, *ht = &t;
    // A limit below the count, one above it, and a name that only begins like a row's.
    setenv("OZKSRV_RPCLIMIT", "ZETA:2,eta:9,th:1,bogus", 1);
    // ZETA:2 matches zeta in any case and cuts its three operations to two. eta:9 is above the
    // count and changes nothing, th:1 must not match theta, and bogus has no limit and is passed
    // over.
    const RpcServerInterfaceEntry rows[] = {
        {"", "zeta", "ncacn_np", nullptr, "t_zeta", "zetaMaxCalls", &hz, 3, Names, nullptr},
        {"", "eta", "ncacn_np", nullptr, "t_eta", "etaMaxCalls", &hh, 3, Names, nullptr},
        {"", "theta", "ncacn_np", nullptr, "t_theta", "thetaMaxCalls", &ht, 3, Names, nullptr},
    };
    const uint32_t index[] = {SC_RPC_SRVSVC, SC_RPC_SAMR, SC_RPC_WKSSVC};
    ASSERT_EQ(srvrpc_register(rows, index, 3, nullptr), 0);
    // Returns the record the runtime holds for this interface id, or null. Comparing it with the
    // row's own record shows whether a copy was registered.
    auto served = [](RpcInterfaceRecord *r) {
        int known = 0;
        RpcInterfaceEntry *e = rpc__interface_lookup(&r->interface_id, &r->transfer_syntax, &known);
        return e ? e->record : nullptr;
    };
    RpcInterfaceRecord *zs = served(&z);
    ASSERT_NE(zs, nullptr);
    EXPECT_NE(zs, &z) << "a copy is registered, the interface's record stays whole";
    EXPECT_EQ(zs->dispatch->count, 2u);
    EXPECT_EQ(zs->dispatch->routines, z.dispatch->routines) << "the same routines";
    EXPECT_EQ(z.dispatch->count, 3u);
    EXPECT_EQ(served(&h), &h);
    EXPECT_EQ(served(&t), &t);
}

TEST(SrvRpcTable, TenRowsInOrderWithTheirCounters) {
    const char *names[] = {"srvsvc", "svcctl", "lsarpc",  "samr",     "eventlog",
                           "wkssvc", "winreg", "browser", "netlogon", "spoolss"};
    const uint32_t ops[] = {41, 34, 46, 54, 19, 16, 30, 12, 20, 74};
    uint32_t sum = 0;
    for (int i = 0; i < 10; i++) {
        const RpcServerInterfaceEntry &e = SrvRpcTable[i];
        EXPECT_STREQ(e.name, names[i]);
        EXPECT_STREQ(e.endpoint, names[i]);
        EXPECT_EQ(std::string(e.maxcalls), std::string(names[i]) + "MaxCalls");
        EXPECT_STREQ(e.protseq, "ncacn_np");
        EXPECT_EQ(e.ops, ops[i]);
        // A UUID as text without braces: 32 hex digits and 4 hyphens.
        EXPECT_EQ(strlen(e.uuid), 36u);
        // Every row names its operations for the debug trace.
        ASSERT_NE(e.names, nullptr) << names[i];
        EXPECT_NE(e.names[e.ops - 1], nullptr) << names[i];
        sum += e.ops;
    }
    EXPECT_EQ(sum, 346u);
    // The counter index is a running sum in an order other than the table's: 151 counters come
    // before those of srvsvc, and spoolss starts at 272, so its 74 fill the segment's 346 exactly.
    EXPECT_EQ(SrvRpcCounterIndex[0], 12u + 19 + 46 + 20 + 54); // after browser ... samr
    EXPECT_EQ(SrvRpcCounterIndex[9], 346u - 74u);
    EXPECT_STREQ(SrvRpcTable[0].names[40], "NetrpSetFileSecurity");
    EXPECT_STREQ(SrvRpcTable[7].names[11], "I_BrowserrServerEnumEx");
}

} // namespace
