// ozk.ctrl's start-up as a process: what a running daemon holds and made, the refusals before it
// goes to the background, the failures after, the SMB trace table and the descriptors it keeps.
#include "e2e_common.h"

#include "core/netbios.h"
#include "core/shmem.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

using ozkbed::Bed;
using ozkbed::Config;

namespace {

std::string link_of(pid_t pid, int fd) {
    char buf[256];
    std::string p = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
    return n < 0 ? "" : std::string(buf, size_t(n));
}

// The daemon holds its lock, its control pipe, the segment sized for maxclients 100, its Procstat
// slot and one spare server process; its standard descriptors lead nowhere; a second instance
// leaves quietly.
TEST(CtrlStartup, RunningDaemonHoldsLockPipeSegmentAndSpare) {
    E2E_REQUIRE();
    e2e::in_bed(Config(), [](Bed &bed) {
        pid_t pid = bed.ctrl_pid();
        ASSERT_GT(pid, 1);
        for (pid_t p : bed.pids_of("ozk.ctrl"))
            EXPECT_EQ(p, pid) << "another ozk.ctrl: " << bed.cmdline_of(p) << ", parent "
                              << bed.ppid_of(p);

        struct stat st;
        ASSERT_EQ(lstat(bed.path(".ctrlpipe").c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, ozkbed::kOzkadminGid);
        EXPECT_EQ(st.st_mode & 07777, 0660u);

        ASSERT_TRUE(bed.attach());
        EXPECT_EQ(bed.scnts(SC_MINVCSPERPROC), 5u);
        EXPECT_EQ(bed.scnts(SC_MAXVCSPERPROC), 32u);
        EXPECT_EQ(bed.scnts(SC_MAXVCS), 210u);
        EXPECT_EQ(bed.scnts(SC_NUMPROCSLOTS), 8u);
        EXPECT_EQ(bed.scnts(SC_VCSPERPROC), 31u);
        EXPECT_EQ(bed.procstat_pid(0), uint32_t(pid));

        // One spare, started as "ozk.srv -s <slot>" in a slot that names it.
        ASSERT_TRUE(ozkbed::wait_for([&] { return bed.server_pids().size() == 1; }, 5000))
            << bed.server_pids().size() << " server processes";
        pid_t spare = bed.server_pids()[0];
        std::string cmd = bed.cmdline_of(spare);
        ASSERT_EQ(cmd.compare(0, 11, "ozk.srv -s "), 0) << cmd;
        int slot = atoi(cmd.c_str() + 11);
        EXPECT_GE(slot, 1);
        EXPECT_LT(slot, 8);
        EXPECT_EQ(bed.procstat_pid(slot), uint32_t(spare));
        EXPECT_EQ(bed.ppid_of(spare), pid);

        for (int fd = 0; fd <= 2; fd++)
            EXPECT_EQ(link_of(pid, fd), "/dev/null") << "descriptor " << fd;

        // The second instance's background process finds the lock taken and leaves with 0.
        EXPECT_EQ(bed.run_ctrl(), 0) << bed.ctrl_output();
        int second = bed.daemon_status(10000);
        EXPECT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) == 0) << second;
        EXPECT_EQ(bed.ctrl_pid(), pid);
        EXPECT_EQ(bed.pids_of("ozk.ctrl"), std::vector<pid_t>{pid});
        EXPECT_EQ(bed.console(), "");
        EXPECT_EQ(bed.ctrl_output(), "");
    });
}

// Callers from the moment ozk.ctrl is started: each is refused by the provider (name not yet
// there) or accepted; none is left without an answer while the daemon gets going.
TEST(CtrlStartup, EarlyCallersAreAnsweredPromptly) {
    E2E_REQUIRE();
    e2e::in_bed(
        Config(),
        [](Bed &bed) {
            ASSERT_EQ(bed.run_ctrl(), 0) << bed.ctrl_output();
            bool accepted = false;
            for (int i = 0; i < 100 && !accepted; i++) {
                int fd = -1;
                int a = ozkbed::session("EARLY" + std::to_string(i), &fd, "TESTSRV", 3000);
                if (fd >= 0)
                    close(fd);
                EXPECT_TRUE(a == 0x82 || a == 0x83) << "call " << i << " answered " << a;
                accepted = a == 0x82;
                if (a == 0x83)
                    usleep(20000);
            }
            EXPECT_TRUE(accepted);
        },
        false);
}

// Not root, or an account missing: exit 1 before the fork, with the event that says why.
TEST(CtrlStartup, RefusedBeforeTheFork) {
    E2E_REQUIRE();
    struct Row {
        const char *what;
        std::function<void(Config &)> setup;
        uid_t uid;
        std::vector<std::pair<uint32_t, std::string>> events; // message, first insert
    };
    const Row rows[] = {
        {"run as lanman", [](Config &) {}, ozkbed::kLanmanUid, {{6016, ""}}},
        {"no lmworld", [](Config &c) { c.drop_user("lmworld"); }, 0, {{6550, "lmworld"}}},
        {"no lanman", [](Config &c) { c.drop_user("lanman"); }, 0, {{6550, "lanman"}}},
        {"neither",
         [](Config &c) {
             c.drop_user("lanman");
             c.drop_user("lmworld");
         },
         0,
         {{6550, "lmworld"}, {6550, "lanman"}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Config cfg;
        row.setup(cfg);
        e2e::in_bed(
            cfg,
            [&](Bed &bed) {
                EXPECT_EQ(bed.run_ctrl(row.uid), 1) << bed.ctrl_output();
                EXPECT_TRUE(bed.pids_of("ozk.ctrl").empty());
                EXPECT_EQ(bed.ctrl_pid(), -1);
                std::vector<std::pair<uint32_t, std::string>> got;
                for (auto &e : bed.events("System"))
                    got.push_back({e.id, e.strings.empty() ? "" : e.strings[0]});
                std::vector<std::pair<uint32_t, std::string>> want = row.events;
                if (row.events[0].first == 6016) {
                    // No insert is asked for: compare the numbers alone.
                    for (auto &g : got)
                        g.second = "";
                }
                EXPECT_EQ(got, want);
            },
            false);
    }
}

// Posts TESTSRV for listening from another process and keeps it until killed.
pid_t post_testsrv() {
    int p[2];
    if (pipe(p) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        char name[17] = "TESTSRV         ";
        int net = 0;
        int fd = nb_postname(name, NB_UNIQUE | NB_LISTEN, &net);
        char c = fd >= 0 ? 'y' : 'n';
        if (write(p[1], &c, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(p[1]);
    char c = 0;
    bool ok = read(p[0], &c, 1) == 1 && c == 'y';
    close(p[0]);
    if (!ok) {
        kill(pid, SIGKILL);
        return -1;
    }
    return pid;
}

// Each failure after the fork: the starter still returns 0, the daemon logs the message and
// ends with its exit status, leaving no server process and no control pipe behind.
TEST(CtrlStartup, FailuresAfterTheFork) {
    E2E_REQUIRE();
    struct Row {
        const char *what;
        std::function<void(Config &)> setup;
        std::function<bool(Bed &)> before; // after prepare, before ozk.ctrl
        uint32_t msg;
        int exit; // -1: 0 or 1
    };
    const Row rows[] = {
        {"no bin/ozk.srv", [](Config &c) { c.server = Config::NONE; }, nullptr, 6026, 0},
        {"lock path a directory", nullptr,
         [](Bed &b) { return mkdir(b.path(".LCK.ctrl").c_str(), 0755) == 0; }, 6027, 0},
        {"home unreachable", [](Config &c) { c.set_user_field("lanman", 5, "@ROOT@/homefile"); },
         [](Bed &b) { return ozkbed::write_file(b.path("homefile"), "not a directory\n"); }, 6029,
         0},
        {"computer name posted by another process", nullptr,
         [](Bed &) { return post_testsrv() > 0; }, 6035, 0},
        {"listen name is the node name",
         [](Config &c) {
             c.set_ini("server", "listenname", "bedhost");
             c.set_ini("ozkserver", "listennamechk", "yes");
         },
         nullptr, 6044, 0},
        {"accounts database missing", [](Config &c) { c.accounts = false; }, nullptr, 6314, 0},
        {"ACL store unreadable", [](Config &c) { c.acl = false; },
         [](Bed &b) { return mkdir(b.path("datafiles/acl").c_str(), 0755) == 0; }, 6311, 0},
        {"share database unreadable", nullptr,
         [](Bed &b) { return mkdir(b.path("datafiles/share").c_str(), 0755) == 0; }, 6014, 1},
        {"no registry", [](Config &c) { c.registry = false; }, nullptr, 6500, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Config cfg;
        if (row.setup)
            row.setup(cfg);
        e2e::in_bed(
            cfg,
            [&](Bed &bed) {
                if (row.before) {
                    ASSERT_TRUE(row.before(bed));
                }
                ASSERT_EQ(bed.run_ctrl(), 0) << bed.ctrl_output();
                int st = bed.daemon_status(20000);
                ASSERT_NE(st, -1) << "the daemon is still running" << e2e::trail(bed);
                ASSERT_TRUE(WIFEXITED(st)) << "signal " << WTERMSIG(st);
                if (row.exit >= 0)
                    EXPECT_EQ(WEXITSTATUS(st), row.exit);
                else
                    EXPECT_LE(WEXITSTATUS(st), 1);
                EXPECT_TRUE(bed.has_event(row.msg)) << e2e::trail(bed);
                EXPECT_TRUE(ozkbed::wait_for([&] { return bed.server_pids().empty(); }, 5000));
                // A fatal message ends the process at once, without the shutdown.
                if (row.exit == 0) {
                    EXPECT_NE(access(bed.path(".ctrlpipe").c_str(), F_OK), 0);
                }
            },
            false);
    }
}

// smbdebug marks its codes in the trace table only while debug is off; bad items are skipped.
TEST(CtrlStartup, SmbDebugTable) {
    E2E_REQUIRE();
    struct Row {
        const char *debug, *smbdebug;
        std::vector<int> marked;
    };
    const Row rows[] = {
        {"no", "72,a0-a2", {0x72, 0xA0, 0xA1, 0xA2}},
        {"yes", "72,a0-a2", {}},
        {"no", "5-3,f0-100,10,zz", {0x10}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string("debug ") + row.debug + ", smbdebug " + row.smbdebug);
        Config cfg;
        cfg.set_ini("ozkserver", "debug", row.debug).set_ini("ozkserver", "smbdebug", row.smbdebug);
        e2e::in_bed(cfg, [&](Bed &bed) {
            ASSERT_TRUE(bed.attach());
            std::vector<int> got;
            for (int c = 0; c < 256; c++)
                if (Scnts[SC_SMBTRACE + c])
                    got.push_back(c);
            EXPECT_EQ(got, row.marked);
        });
    }
}

// maxclients 0 still sizes a usable segment: the daemon starts and a client reaches a process.
TEST(CtrlStartup, MaxClientsZeroStartsAndHandsOff) {
    E2E_REQUIRE();
    Config cfg;
    cfg.set_ini("server", "maxclients", "0");
    e2e::in_bed(cfg, [](Bed &bed) {
        ASSERT_TRUE(bed.attach());
        EXPECT_GE(bed.scnts(SC_MAXVCSPERPROC), 1u);
        ozkbed::Client c("ZEROCLI");
        ASSERT_EQ(c.answer, 0x82);
        EXPECT_TRUE(ozkbed::wait_for(
            [&] {
                for (int slot : bed.fakesrv_slots())
                    for (auto &l : bed.fakesrv_log(slot))
                        if (l.compare(0, 7, "client ") == 0 && e2e::field(l, "name") == "ZEROCLI")
                            return true;
                return false;
            },
            5000));
    });
}

} // namespace
