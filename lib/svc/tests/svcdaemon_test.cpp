// The service daemon frame, through svcd_testd with tables like ozk.alerter's, ozk.nvalert's and
// ozk.repl's: command line, root check, single instance, fatal report, started and stopped
// records, running bit and the signal table. The test reads the service mailslot itself in
// place of ozk.ctrl; the daemon reparents to the test (child subreaper) so its exit is seen.
#include "testsupport/support.h"

#include "core/annc.h"
#include "core/mailslot.h"
#include "core/ntbytes.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/registry.h"

#include "regtest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct Status {
    std::string name;
    int status = -1;
    uint32_t pid = 0;
};

// Wait status as a number: the exit code, or 128 + the signal.
int code_of(int st) {
    return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
}

// The running bit is set just after the started record: the flags byte once it reads want (or
// what it reads after a bounded wait).
uint8_t flags_when(uint8_t want) {
    ozktest::wait_until(
        [want] { return __atomic_load_n(Scnts + SC_FLAGS, __ATOMIC_SEQ_CST) == want; });
    return Scnts[SC_FLAGS];
}

class SvcdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        ASSERT_EQ(0, Shmem_create(20, 10, 4, 8, 50, 2, 2, 1, 1, 1, 10));
        ASSERT_EQ(0, Shmem_attach());
        regtest::init_registry();
    }
    static void TearDownTestSuite() {
        Shmem_detach();
        Shmem_destroy();
    }
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        for (const char *f : {"events.txt", "hooks.txt", "stderr.txt", "stdout.txt"})
            unlink(ozktest::root_path(f).c_str());
        Scnts[SC_FLAGS] = 0;
        ASSERT_EQ(0, DosMakeMailslot(SERVICE_MAILSLOT, 400, 0, &slot));
    }
    void TearDown() override {
        if (slot >= 0)
            DosDeleteMailslot(slot);
    }

    // Runs svcd_testd of kind with args as uid; the exit code of the started process (the
    // parent of the daemon).
    int run(const char *kind, std::vector<std::string> args = {}, const char *fail = nullptr,
            uid_t uid = 0) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("SVCD_KIND", kind, 1);
            if (fail != nullptr)
                setenv("SVCD_FAIL", fail, 1);
            int out = open(ozktest::root_path("stdout.txt").c_str(), O_WRONLY | O_CREAT, 0644);
            int err = open(ozktest::root_path("stderr.txt").c_str(), O_WRONLY | O_CREAT, 0644);
            dup2(out, 1);
            dup2(err, 2);
            if (uid != 0 && setuid(uid) != 0)
                _exit(99);
            std::vector<char *> argv{const_cast<char *>("svcd_testd")};
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(SVCD_TESTD, argv.data());
            _exit(98);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return code_of(st);
    }

    // The next status record; status -1 when none came.
    Status next_status() {
        char buf[400];
        uint16_t n = 0, next = 0, prio = 0;
        Status s;
        if (DosReadMailslot(slot, buf, &n, &next, &prio, 30000) != 0 || n != SVCSTATUS_SIZE)
            return s;
        const auto *p = reinterpret_cast<const unsigned char *>(buf);
        s.name.assign(buf, strnlen(buf, SVCSTATUS_NAMELEN));
        s.status = ozkbytes::ld16(p + SVCSTATUS_STATUS);
        s.pid = ozkbytes::ld16(p + SVCSTATUS_PID) | (uint32_t)ozkbytes::ld16(p + SVCSTATUS_PIDHIGH)
                                                        << 16;
        return s;
    }

    // Starts a daemon and waits for its started record; its pid.
    pid_t start(const char *kind, std::vector<std::string> args = {}) {
        EXPECT_EQ(0, run(kind, args));
        Status s = next_status();
        EXPECT_EQ(19, s.status);
        return (pid_t)s.pid;
    }

    // Waits for the daemon pid (or any daemon: -1) to end; its exit code.
    int reap(pid_t pid) {
        int st = 0;
        if (waitpid(pid, &st, 0) < 0)
            return -1;
        return code_of(st);
    }

    std::vector<std::string> lines(const char *file) {
        std::vector<std::string> out;
        std::istringstream in(ozktest::read_file(ozktest::root_path(file)));
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }

    int slot = -1;
};

TEST_F(SvcdTest, CommandLineAndRootCheck) {
    struct Row {
        const char *kind;
        std::vector<std::string> args;
        uid_t uid;
        const char *stderr_text;
    } rows[] = {
        {"alerter", {"-x"}, 0, "Usage: ozk.alerter [-d]\n"},
        {"nvalert", {"-d", "-q"}, 0, "Usage: ozk.nvalert [-d]\n"},
        {"repl", {"extra"}, 0, "Usage: ozk.repl [-d]\n"},
        {"alerter", {}, 65534, ""},
        {"nvalert", {"-d"}, 65534, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.kind) + " uid " + std::to_string(r.uid));
        EXPECT_EQ(1, run(r.kind, r.args, nullptr, r.uid));
        EXPECT_EQ(r.stderr_text, ozktest::read_file(ozktest::root_path("stderr.txt")));
        EXPECT_EQ("", ozktest::read_file(ozktest::root_path("stdout.txt")));
        EXPECT_TRUE(lines("hooks.txt").empty());
        unlink(ozktest::root_path("stderr.txt").c_str());
    }
}

TEST_F(SvcdTest, StartedThenStoppedBySignal) {
    struct Row {
        const char *kind;
        const char *service;
        uint8_t bit;
        int sig;
        int code;         // the daemon's end
        bool stopped_pid; // the stopped record carries the pid
    } rows[] = {
        {"alerter", "ALERTER", 0x08, SIGTERM, 128 + SIGTERM, true},
        {"alerter", "ALERTER", 0x08, SIGABRT, 128 + SIGABRT, true},
        {"alerter", "ALERTER", 0x08, SIGSEGV, 128 + SIGSEGV, true},
        {"nvalert", "NVALERT", 0, SIGTERM, 0, false},
        {"nvalert", "NVALERT", 0, SIGHUP, 0, false},
        {"nvalert", "NVALERT", 0, SIGSYS, 0, false},
        {"repl", "REPLICATOR", 0x10, SIGTERM, 2, false},
        {"repl", "REPLICATOR", 0x10, SIGHUP, 2, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.kind) + " signal " + std::to_string(r.sig));
        unlink(ozktest::root_path("hooks.txt").c_str());
        pid_t pid = start(r.kind);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(r.bit, flags_when(r.bit));
        ASSERT_EQ(0, kill(pid, r.sig));
        Status s = next_status();
        EXPECT_EQ(r.service, s.name);
        EXPECT_EQ(0, s.status);
        EXPECT_EQ(r.stopped_pid ? (uint32_t)pid : 0u, s.pid);
        EXPECT_EQ(r.code, reap(pid));
        EXPECT_EQ(0, Scnts[SC_FLAGS]);
        EXPECT_EQ((std::vector<std::string>{"setup", "stop"}), lines("hooks.txt"));
    }
}

TEST_F(SvcdTest, AlerterIgnoresHangup) {
    pid_t pid = start("alerter");
    ASSERT_GT(pid, 0);
    // Signals of one sender arrive in order: a SIGHUP that stopped the daemon would end it first.
    ASSERT_EQ(0, kill(pid, SIGHUP));
    ASSERT_EQ(0, kill(pid, SIGTERM));
    EXPECT_EQ(0, next_status().status);
    EXPECT_EQ(128 + SIGTERM, reap(pid));
}

// A daemon that reports its own state gets no started record from the frame: the records are
// its own, then the frame's stopped record.
TEST_F(SvcdTest, OwnStatusLeavesOutTheStartedRecord) {
    setenv("SVCD_OWN", "1", 1);
    EXPECT_EQ(0, run("alerter"));
    unsetenv("SVCD_OWN");
    Status own = next_status();
    EXPECT_EQ("ALERTER", own.name);
    EXPECT_EQ(51, own.status);
    ASSERT_GT(own.pid, 0u);
    // The running bit goes on where the started record would have been sent.
    EXPECT_EQ(0x08, flags_when(0x08));
    ASSERT_EQ(0, kill((pid_t)own.pid, SIGTERM));
    Status s = next_status();
    EXPECT_EQ(0, s.status);
    EXPECT_EQ(own.pid, s.pid);
    EXPECT_EQ(128 + SIGTERM, reap((pid_t)own.pid));
    EXPECT_EQ((std::vector<std::string>{"setup", "ready", "stop"}), lines("hooks.txt"));
}

TEST_F(SvcdTest, SecondInstanceLeavesTheFirstAlone) {
    struct Row {
        const char *kind;
        int code;
        std::vector<std::string> events;
        uint8_t bit;
    } rows[] = {
        {"nvalert", 255, {"NVALERT\t6299\t2"}, 0},
        {"repl", 255, {}, 0x10},
        {"alerter", 1, {}, 0x08},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        unlink(ozktest::root_path("hooks.txt").c_str());
        unlink(ozktest::root_path("events.txt").c_str());
        pid_t first = start(r.kind);
        ASSERT_GT(first, 0);
        ASSERT_EQ(r.bit, flags_when(r.bit)); // the alerter's guard is this bit
        EXPECT_EQ(0, run(r.kind));
        EXPECT_EQ(r.code, reap(-1)); // the first still runs: the one that ends is the second
        EXPECT_EQ(r.events, lines("events.txt"));
        EXPECT_EQ(std::vector<std::string>{"setup"}, lines("hooks.txt"));
        EXPECT_EQ(r.bit, flags_when(r.bit));
        ASSERT_EQ(0, kill(first, SIGTERM));
        EXPECT_EQ(0, next_status().status);
        reap(first);
    }
}

TEST_F(SvcdTest, FatalReport) {
    for (const char *kind : {"alerter", "nvalert", "repl"}) {
        SCOPED_TRACE(kind);
        unlink(ozktest::root_path("events.txt").c_str());
        EXPECT_EQ(0, run(kind, {}, "setup"));
        Status s = next_status();
        EXPECT_EQ(0, s.status);
        EXPECT_EQ(1, reap(-1));
        std::vector<std::string> ev = lines("events.txt");
        ASSERT_EQ(2u, ev.size());
        EXPECT_EQ(s.name + "\t6041\t1\t\\MAILSLOT\\SVCDTEST", ev[0]);
        EXPECT_EQ(s.name + "\t6321\t4\t" + s.name, ev[1]);
        EXPECT_EQ(0, Scnts[SC_FLAGS]);
    }
}

// -d turns tracing on although the debug key is off; without it the daemon writes no trace.
TEST_F(SvcdTest, DebugFlagTracesUnderTheProgramName) {
    for (bool d : {true, false}) {
        SCOPED_TRACE(d ? "-d" : "no -d");
        ozktest::fresh_dir("debug");
        pid_t pid =
            start("alerter", d ? std::vector<std::string>{"-d"} : std::vector<std::string>{});
        ASSERT_GT(pid, 0);
        ASSERT_EQ(0, kill(pid, SIGTERM));
        EXPECT_EQ(0, next_status().status);
        reap(pid);
        std::string trace = ozktest::trace_text();
        EXPECT_EQ(d, trace.find("PROGRAM NAME: OZK.ALERTER") != std::string::npos) << trace;
        EXPECT_EQ(d, trace.find("ALERTER: signal 15") != std::string::npos) << trace;
    }
}

} // namespace
