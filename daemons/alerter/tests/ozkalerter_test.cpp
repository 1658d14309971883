// ozk.alerter as a process in the test's root and segment: it reports itself started with the
// running bit set, takes a registration and a raise through "\mailslot\ozkalert" (written with
// the Net API calls), answers "i" and stops on "u" and on SIGTERM without leaving its mailslot.
#include "alerter.h"

#include "alertrec.h"

#include "svc/atsched.h"

#include "core/alerts.h"
#include "core/annc.h"
#include "core/mailslot.h"
#include "core/ntbytes.h"
#include "core/scnts.h"
#include "core/shmem.h"

#include "ledger_fixture.h"
#include "secstore/acl.h"
#include "secstore/registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sched.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace alerttest;

namespace {

// The running bit is set just after the started record: the flags byte once it reads want (or
// what it reads after a bounded wait).
uint8_t flags_when(uint8_t want) {
    ozktest::wait_until(
        [want] { return __atomic_load_n(Scnts + SC_FLAGS, __ATOMIC_SEQ_CST) == want; });
    return Scnts[SC_FLAGS];
}

class OzkAlerterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        ASSERT_EQ(0, Shmem_create(20, 10, 4, 8, 50, 2, 2, 1, 1, 1, 10));
        ASSERT_EQ(0, Shmem_attach());
        fixture::provision(false);
        ASSERT_EQ(0u, RegInit(0));
        ASSERT_EQ(0u, AclOpen(2)); // makes the ACL store
    }
    static void TearDownTestSuite() {
        Shmem_detach();
        Shmem_destroy();
    }
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        Scnts[SC_FLAGS] = 0;
        ASSERT_EQ(0, DosMakeMailslot(SERVICE_MAILSLOT, 400, 0, &svc));
        ASSERT_EQ(0, DosMakeMailslot("\\MAILSLOT\\TESTRCV", 600, 0, &rcv));
    }
    void TearDown() override {
        DosDeleteMailslot(svc);
        DosDeleteMailslot(rcv);
    }
    // The next status record's status word, -1 when none came.
    int status(uint32_t *pid = nullptr) {
        char buf[400];
        uint16_t n = 0, next = 0, prio = 0;
        if (DosReadMailslot(svc, buf, &n, &next, &prio, 30000) != 0 || n != SVCSTATUS_SIZE)
            return -1;
        if (pid != nullptr)
            *pid = ozkbytes::ld16(buf + SVCSTATUS_PID) |
                   (uint32_t)ozkbytes::ld16(buf + SVCSTATUS_PIDHIGH) << 16;
        return ozkbytes::ld16(buf + SVCSTATUS_STATUS);
    }
    pid_t start(bool debug = true) {
        ozktest::fresh_dir("debug");
        pid_t pid = fork();
        if (pid == 0) {
            execl(OZK_ALERTER, "ozk.alerter", debug ? "-d" : nullptr, (char *)nullptr);
            _exit(98);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        uint32_t daemon = 0;
        EXPECT_EQ(19, status(&daemon)) << ozktest::trace_text();
        return (pid_t)daemon;
    }
    int reap(pid_t pid) {
        int st = 0;
        if (waitpid(pid, &st, 0) < 0)
            return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    std::string received() {
        char buf[600];
        uint16_t n = 0, next = 0, prio = 0;
        if (DosReadMailslot(rcv, buf, &n, &next, &prio, 30000) != 0)
            return "";
        return std::string(buf, n);
    }
    int svc = -1, rcv = -1;
};

TEST_F(OzkAlerterTest, RegistrationRaiseAndUninstall) {
    pid_t pid = start();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(SVCD_FLAG_ALERTER, flags_when(SVCD_FLAG_ALERTER) & SVCD_FLAG_ALERTER);
    std::string mslot = ozktest::root_path("mailslot");
    ASSERT_EQ(0, NetAlertStart("ADMIN", "\\MAILSLOT\\TESTRCV", 2000));
    std::string rec = admin("ADMIN", 3000, 1, {"Disk full"});
    ASSERT_EQ(0, NetAlertRaise("ADMIN", rec.data(), (uint16_t)rec.size(), 0));
    std::string got = received();
    ASSERT_EQ(rec.size(), got.size());
    EXPECT_EQ(rec.substr(4, 18), got.substr(4, 18)); // the time stamp is the raiser's
    EXPECT_EQ(rec.substr(22), got.substr(22));

    // A second alerter finds the bit and ends at once with 1, the first runs on.
    pid_t second = fork();
    if (second == 0) {
        execl(OZK_ALERTER, "ozk.alerter", (char *)nullptr);
        _exit(98);
    }
    EXPECT_EQ(0, reap(second));
    EXPECT_EQ(1, reap(-1));

    ASSERT_EQ(0, DosWriteMailslot(ALERTER_MAILSLOT, "i", 1, 0, 2, 0));
    EXPECT_EQ(19, status());
    ASSERT_EQ(0, DosWriteMailslot(ALERTER_MAILSLOT, "u", 1, 0, 2, 0));
    EXPECT_EQ(0, status());
    EXPECT_EQ(0, reap(pid));
    EXPECT_EQ(0, Scnts[SC_FLAGS]);
    EXPECT_FALSE(ozktest::file_exists(mslot + "/ozkalert"));
}

TEST_F(OzkAlerterTest, TermStopsAndClearsTheBit) {
    pid_t pid = start();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, kill(pid, SIGTERM));
    EXPECT_EQ(0, status());
    EXPECT_EQ(128 + SIGTERM, reap(pid));
    EXPECT_EQ(0, Scnts[SC_FLAGS]);
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path("mailslot/ozkalert")));
}

// Without -d the trace follows lanman.ini's debug key: a changed file is read again before the
// next command, so that the debug callback turns tracing on and off while the alerter runs.
TEST_F(OzkAlerterTest, DebugKeyFollowedWhileRunning) {
    std::string ini = ozktest::root_path("lanman.ini");
    std::string original = ozktest::read_file(ini);
    pid_t pid = start(false);
    ASSERT_GT(pid, 0);
    auto command = [&](const char *c) {
        ASSERT_EQ(0, DosWriteMailslot(ALERTER_MAILSLOT, c, 1, 0, 2, 0));
        ASSERT_EQ(0, DosWriteMailslot(ALERTER_MAILSLOT, "i", 1, 0, 2, 0));
        EXPECT_EQ(19, status()); // both commands were read
    };
    command("x");
    EXPECT_EQ(std::string::npos, ozktest::trace_text().find("command 0x78")) << "debug off";
    ASSERT_TRUE(ozktest::write_file(ini, original + "\n[ozkserver]\ndebug = yes\n"));
    command("z");
    EXPECT_NE(std::string::npos, ozktest::trace_text().find("alerter: command 0x7a ignored"))
        << ozktest::trace_text();
    ASSERT_TRUE(ozktest::write_file(ini, original));
    command("y");
    EXPECT_EQ(std::string::npos, ozktest::trace_text().find("command 0x79"))
        << ozktest::trace_text();
    ASSERT_EQ(0, kill(pid, SIGTERM));
    EXPECT_EQ(0, status());
    reap(pid);
}

// With debugsignal set, SIGUSR1 turns tracing on and the next one off.
TEST_F(OzkAlerterTest, DebugSignalToggles) {
    std::string ini = ozktest::root_path("lanman.ini");
    std::string original = ozktest::read_file(ini);
    ASSERT_TRUE(ozktest::write_file(ini, original + "\n[ozkserver]\ndebugsignal = yes\n"));
    pid_t pid = start(false);
    ASSERT_GT(pid, 0);
    // The signal is taken once it is no longer pending: the alerter waits with it open.
    auto toggle = [&] {
        ASSERT_EQ(0, kill(pid, SIGUSR1));
        for (;;) {
            std::ifstream st("/proc/" + std::to_string(pid) + "/status");
            unsigned long long pend = 0;
            for (std::string l; std::getline(st, l);)
                if (l.rfind("SigPnd:", 0) == 0 || l.rfind("ShdPnd:", 0) == 0)
                    pend |= std::stoull(l.substr(7), nullptr, 16);
            if (!(pend & (1ull << (SIGUSR1 - 1))))
                break;
            sched_yield();
        }
    };
    auto command = [&](const char *c) {
        ASSERT_EQ(0, DosWriteMailslot(ALERTER_MAILSLOT, c, 1, 0, 2, 0));
        ASSERT_EQ(0, DosWriteMailslot(ALERTER_MAILSLOT, "i", 1, 0, 2, 0));
        EXPECT_EQ(19, status());
    };
    toggle();
    command("z");
    EXPECT_NE(std::string::npos, ozktest::trace_text().find("alerter: command 0x7a ignored"))
        << ozktest::trace_text();
    toggle();
    command("y");
    EXPECT_EQ(std::string::npos, ozktest::trace_text().find("command 0x79"))
        << ozktest::trace_text();
    ASSERT_EQ(0, kill(pid, SIGTERM));
    EXPECT_EQ(0, status());
    reap(pid);
    ASSERT_TRUE(ozktest::write_file(ini, original));
}

// An AT job written into the schedule file and announced with an "atjobupdate" raise runs as
// the NetAdmin account, with that account's groups only, and its slot is cleared afterwards.
TEST_F(OzkAlerterTest, AtJobRunsAsTheAdministrator) {
    struct passwd *pw = getpwnam("lanman");
    if (pw == nullptr)
        GTEST_SKIP() << "needs the UNIX user lanman";
    shm_put32(Scnts + SC_ADMINUID, pw->pw_uid);
    shm_put32(Scnts + SC_ADMINGID, pw->pw_gid);
    mkdir(ozktest::root_path("datafiles").c_str(), 0755);
    unlink(sched_path());
    pid_t pid = start();
    ASSERT_GT(pid, 0);

    // The job reports through a FIFO the test waits on.
    char dir[] = "/tmp/atjobXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    chmod(dir, 0777);
    std::string fifo = std::string(dir) + "/out";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
    chmod(fifo.c_str(), 0666);
    int fd = sched_open(1);
    ASSERT_GE(fd, 0);
    AtJob j = {};
    j.flags = AT_INUSE;
    snprintf(j.command, sizeof j.command, "(id -u; id -G; echo \"$OZKUSER\") > %s", fifo.c_str());
    j.next = (uint32_t)time(nullptr) + 1;
    unsigned char slotbuf[AT_SLOTSIZE];
    at_pack(&j, slotbuf);
    ASSERT_EQ(AT_SLOTSIZE, pwrite(fd, slotbuf, AT_SLOTSIZE, AT_SLOTSIZE));
    close(fd);
    std::string rec = head("ADMIN", "atjobupdate", 0) + std::string(4, '\0');
    ASSERT_EQ(0, NetAlertRaise("ADMIN", rec.data(), (uint16_t)rec.size(), 0));

    int in = open(fifo.c_str(), O_RDONLY); // returns once the job opened its end
    ASSERT_GE(in, 0);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;)
        out.append(buf, (size_t)n);
    close(in);
    std::istringstream ls(out);
    std::string uid_line, groups_line, user_line;
    std::getline(ls, uid_line);
    std::getline(ls, groups_line);
    std::getline(ls, user_line);
    EXPECT_EQ(std::to_string(pw->pw_uid), uid_line);
    for (const std::string &g : alertmsg_split_names(groups_line.c_str()))
        EXPECT_NE("0", g) << groups_line;
    EXPECT_FALSE(user_line.empty());
    for (char ch : user_line)
        EXPECT_FALSE(islower((unsigned char)ch)) << user_line;

    // The run is over once the alerter reads its next command: the one-time job's slot is zeros.
    ASSERT_EQ(0, DosWriteMailslot(ALERTER_MAILSLOT, "i", 1, 0, 2, 0));
    EXPECT_EQ(19, status());
    std::string data = ozktest::read_file(sched_path());
    ASSERT_EQ((size_t)AT_SLOTSIZE * 2, data.size());
    EXPECT_EQ(std::string(AT_SLOTSIZE, '\0'), data.substr(AT_SLOTSIZE));

    ASSERT_EQ(0, kill(pid, SIGTERM));
    EXPECT_EQ(0, status());
    reap(pid);
    unlink(fifo.c_str());
    rmdir(dir);
}

} // namespace
