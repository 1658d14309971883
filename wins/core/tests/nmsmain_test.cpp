// The process of ozk.wins with stand-ins for the transport, the configuration, the replicators
// and the timers: start-up and stop in forked children (the process state is once per run), the
// worker counts, the re-read of the configuration and the program entry's checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "../nmsext.h"
#include "core/annc.h"
#include "core/ini.h"
#include "core/mailslot.h"
#include "dbkit.h"
#include "testsupport/support.h"
#include "wins/nms.h"
#include "wins/winsevt.h"
#include "wins/winsque.h"

// ---- Stand-ins --------------------------------------------------------------------------------

namespace {

struct Calls {
    std::atomic<int> comm_init{0}, comm_terminate{0}, rpl_reconfigure{0}, static_loads{0},
        keys_opened{0}, blocks_freed{0};
    uint32_t local_ip = 0x7F000001;
    uint32_t workers = 4;        // NoOfWrkThds cnf_init gives
    uint32_t reread_workers = 6; // and a re-read
    uint32_t reread_static = 0;  // DoStaticDataInit of a re-read
} calls;

std::string db_path;

} // namespace

uint32_t PrsRunningLoads;
uint32_t CnfInitTimePause;
DialogueHandle CommDatagramInitiator{1, nullptr};

void comm_init_device(WinsAddress *local) {
    *local = WinsAddress{4, calls.local_ip, 0};
}
// As the transport's start-up does: owner 0's row holds this server's address.
void comm_init(void) {
    calls.comm_init++;
    NmsDbOwnerEntry e{};
    if (!NmsDbGetOwnerEntry(0, &e) || e.address.ip != WinsLocalAddress.IpAddress) {
        NmsDbAddress a{4, WinsLocalAddress.IpAddress, 0};
        uint64_t v = NmsDbGetVersionCounter() - 1;
        uint32_t uid = 0;
        NameDbWriteOwnerRow(e.address.ip ? NMSDB_OWNER_MODIFY : NMSDB_OWNER_INSERT, 0, &a, 0, &v,
                            &uid);
        e.address = a;
        e.state = NMSDB_OWNER_ACTIVE;
        NmsDbPutOwnerEntry(0, &e);
        if (NmsDbGetOwnerCount() == 0)
            NmsDbSetOwnerCount(1);
    }
}
void comm_terminate(void) {
    calls.comm_terminate++;
}
uint32_t comm_send_reply(const DialogueHandle *, void *, uint32_t) {
    return 0;
}
uint32_t comm_send_to_address(const DialogueHandle *, const WinsAddress *, void *, uint32_t) {
    return 0;
}
uint32_t comm_end_dialogue(const DialogueHandle *) {
    return 0;
}
int comm_addresses_differ(const WinsAddress *a, const WinsAddress *b) {
    return a->IpAddress != b->IpAddress;
}

uint32_t cnf_init(void) {
    WinsCnf.DbFileName = db_path.data();
    WinsCnf.RefreshInterval = 600;
    WinsCnf.VerifyInterval = 2400;
    WinsCnf.NoOfWrkThds = calls.workers;
    WinsCnf.LoggingOn = 0;
    return 0;
}
uint32_t cnf_open_keys(void) {
    calls.keys_opened++;
    return 0;
}
CnfBlock *cnf_new_block(void) {
    return static_cast<CnfBlock *>(calloc(1, sizeof(CnfBlock)));
}
void cnf_read_partners(CnfBlock *) {}
void cnf_read_parameters(CnfBlock *b) {
    b->NoOfWrkThds = calls.reread_workers;
    b->DoStaticDataInit = calls.reread_static;
    b->StaticFileCount = calls.reread_static;
}
void cnf_apply(uint32_t kind, CnfBlock *b) {
    if (kind == NMS_CNF_APPLY_PARAMETERS)
        WinsCnf.NoOfWrkThds = b->NoOfWrkThds;
}
void cnf_free(CnfBlock *b) {
    calls.blocks_freed++;
    free(b);
}
void cnf_close_keys(void) {}
uint32_t prs_static_init(DataFileEntry *, uint32_t, int) {
    calls.static_loads++;
    return 0;
}
uint32_t rpc_stop_pipe_create(void) {
    return 0;
}
uint32_t rpc_stop_request(void) {
    return 0;
}
uint32_t version_pipe_create(void) {
    return 0;
}
uint32_t rpl_start_threads(void) {
    return 0;
}
void StartScavenger(void) {}
uint32_t rpl_post_request(uint32_t kind, const DialogueHandle *, void *message, uint32_t, void *,
                          void *) {
    if (kind == NMS_RPL_RECONFIGURE) {
        calls.rpl_reconfigure++;
        cnf_free(static_cast<CnfBlock *>(message));
    }
    return 0;
}
void tmm_init(void) {}
void cnf_reset_push_baseline(CnfBlock *) {}
uint32_t cnf_write_next_version(int) {
    return 0;
}
void rpl_notify_push_partners(int, uint32_t, const WinsAddress *, const WinsAddress *) {}
uint32_t rpl_find_or_add_owner(const NmsDbAddress *, int *, uint32_t *, int, uint32_t,
                               const uint64_t *, uint64_t *, const uint32_t *, uint32_t *) {
    return WINS_EXC_FAILURE;
}

// ---- Tests --------------------------------------------------------------------------------------

namespace {

int32_t counted() {
    UxLockHolder hold(&WinsThreadCountLock);
    return WinsCountedThreads;
}

class Process : public ::testing::Test {
protected:
    void SetUp() override {
        ozktest::remove_tree(ozktest::root_path("wins"));
        ozktest::fresh_dir("wins");
        db_path = ozktest::root_path("wins") + "/wins.gdb";
        ExcProcessInit();
        ExcThreadInit();
    }
    // fn in a fresh child process; its exit code.
    int child(const std::function<int()> &fn) {
        return ozktest::exit_code(ozktest::run_in_child(fn));
    }
};

// Start-up and stop leave no thread and no session behind, and the last thread out wakes the
// stop sequence (no frozen database).
TEST_F(Process, StartAndStopFiftyTimes) {
    for (int i = 0; i < 50; i++) {
        calls.workers = uint32_t(i % 3 == 0 ? 4 : i % 3 == 1 ? 1 : 0);
        int rc = child([i] {
            if (StartNameServer() != 0)
                return 10;
            // The name the run before registered is there; this run's is added.
            NameDbStartSession(NMSDB_KIND_ADMIN);
            NameDbOpenTables(NMSDB_KIND_ADMIN);
            auto name = [](int n) {
                std::string s = "CYCLE" + std::to_string(n);
                s.resize(15, ' ');
                s += ' ';
                return s;
            };
            WinsAddress a{4, 0x0A000001, 0};
            NameRecord out{};
            std::string mine = name(i), before = name(i - 1);
            if (name_register_unique(nullptr, (const uint8_t *)mine.c_str(), 17, &a, 0, 0, 1))
                return 16;
            if (i > 0 && name_query(nullptr, (const uint8_t *)before.c_str(), 17, 1, &out))
                return 17;
            NameDbCloseTables();
            NameDbEndSession();
            if (NmsServerState() != WINS_SERVER_STEADY || calls.comm_init != 1)
                return 11;
            uint32_t want = NmsWorkerThreadsFor(calls.workers);
            // The workers and the challenge thread each hold a database session.
            if (!ozktest::wait_until([&] { return counted() == int32_t(2 + want); }, 20000))
                return 12;
            if (NmsWorkerCount() != want)
                return 13;
            StopNameServer();
            if (counted() != 1 || NmsDbIsFrozen() || calls.comm_terminate != 1)
                return 14;
            if (NmsServerState() != WINS_SERVER_TERMINATING)
                return 15;
            return 0;
        });
        ASSERT_EQ(rc, 0) << "cycle " << i;
    }
}

TEST_F(Process, ReReadAppliesTheWorkerCountAndLimitsStaticLoads) {
    calls.workers = 4;
    int rc = child([] {
        dbkit::EventLog log;
        if (StartNameServer() != 0)
            return 10;
        calls.reread_static = 1;
        PrsRunningLoads = 3;
        ReloadConfiguration(1);
        if (calls.keys_opened != 1 || calls.rpl_reconfigure != 1 || calls.static_loads != 1)
            return 11;
        if (!ozktest::wait_until([] { return NmsWorkerCount() == 5; }, 20000))
            return 12;
        PrsRunningLoads = 4;
        ReloadConfiguration(2);
        if (calls.keys_opened != 1 || calls.static_loads != 1 || calls.blocks_freed != 4)
            return 13;
        const dbkit::Event *e = log.find(NMS_EVT_MAX_STATIC);
        if (!e || e->data.at(1) != 4)
            return 14;
        StopNameServer();
        return counted() == 1 ? 0 : 15;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(Process, StopBacksTheDatabaseUpWhenAsked) {
    std::string dir = ozktest::root_path("wins") + "/wins_bak";
    int rc = child([&] {
        if (StartNameServer() != 0)
            return 10;
        WinsCnf.BackupDirPath = dir.data();
        WinsCnf.DoBackupOnTerm = 1;
        StopNameServer();
        return 0;
    });
    ASSERT_EQ(rc, 0);
    struct stat st;
    EXPECT_EQ(stat((dir + "/wins.gdb").c_str(), &st), 0);
}

TEST_F(Process, NoLocalAddressFailsStartUp) {
    int rc = child([] {
        dbkit::EventLog log;
        calls.local_ip = 0;
        if (StartNameServer() == 0)
            return 10;
        return log.count(NMS_EVT_NO_ADDRESS) == 1 ? 0 : 11;
    });
    EXPECT_EQ(rc, 0);
}

// Without a security context the service main reports running after its first 20 seconds;
// SIGTERM stops the server, which reports status 0.
TEST_F(Process, ServiceMainReportsRunningAndStopsOnSigterm) {
    int svc = -1;
    ASSERT_EQ(DosMakeMailslot(SERVICE_MAILSLOT, 400, 0, &svc), 0);
    auto status = [&](uint32_t *code) {
        char buf[400];
        uint16_t n = 0, next = 0, prio = 0;
        if (DosReadMailslot(svc, buf, &n, &next, &prio, 60000) != 0 || n != SVCSTATUS_SIZE)
            return -1;
        auto u8 = [&](int i) { return uint32_t(uint8_t(buf[i])); };
        *code = u8(SVCSTATUS_CODE) | u8(SVCSTATUS_CODE + 1) << 8 | u8(SVCSTATUS_CODE + 2) << 16 |
                u8(SVCSTATUS_CODE + 3) << 24;
        EXPECT_EQ(std::string(buf, 4), "WINS");
        return int(u8(SVCSTATUS_STATUS) | u8(SVCSTATUS_STATUS + 1) << 8);
    };
    calls.workers = 2;
    pid_t pid = ozktest::start_child([] {
        SignalSetUp();
        NameServerMain();
        return counted() == 1 && !NmsDbIsFrozen() ? 0 : 1;
    });
    ASSERT_GT(pid, 0);
    uint32_t code = 0;
    EXPECT_EQ(status(&code), NMS_STATUS_RUNNING);
    kill(pid, SIGTERM);
    EXPECT_EQ(status(&code), 0);
    EXPECT_EQ(ozktest::wait_child(pid), 0);
    DosDeleteMailslot(svc);
}

TEST_F(Process, CacheFollowsTheMemorySize) {
    uint32_t b = SizeDatabaseCache();
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    uint64_t memory = uint64_t(pages) * uint64_t(size);
    EXPECT_EQ(b, memory < 12000000u ? 200u : memory < 16000000u ? 400u : 500u);
}

TEST_F(Process, EntryRefusesOtherUsersAndASecondInstance) {
    if (!ozktest::is_root())
        GTEST_SKIP() << "needs root";
    // Not root: the message and status 1.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    int rc = child([&] {
        dup2(out[1], 1);
        if (setresuid(65534, 65534, 65534) != 0)
            return 9;
        int r = nms_main();
        fflush(stdout);
        return r;
    });
    close(out[1]);
    char buf[64] = {};
    EXPECT_GT(read(out[0], buf, sizeof buf - 1), 0);
    close(out[0]);
    EXPECT_EQ(rc, 1);
    EXPECT_STREQ(buf, "Can only be run as root!\n");
    // The instance lock held elsewhere: the daemon child ends at once with status 0.
    std::string lock = ozktest::root_path("wins") + "/.LCK.wins";
    int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x7FFFFFFF;
    ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);
    rc = child([] {
        pid_t me = getpid();
        int r = nms_main();
        if (getpid() != me) // the daemon half: it must stop before starting anything
            _exit(r == 0 && calls.comm_init == 0 ? 0 : 30);
        if (r != 0)
            return 20;
        int status = 0;
        if (wait(&status) <= 0 || !WIFEXITED(status))
            return 21;
        return WEXITSTATUS(status);
    });
    EXPECT_EQ(rc, 0);
    close(fd);
}

} // namespace
