// Ending as a process: SIGTERM and SIGSEGV to ozk.ctrl, and the death of one server process
// (cleaned up, or the end of ozk.ctrl with StopOnCore).
#include "e2e_common.h"

#include "core/shmem.h"

#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

using ozkbed::Bed;
using ozkbed::Config;

namespace {

// Two server processes serving six clients.
void six_clients(Bed &bed, std::vector<ozkbed::Client> &clients, const char *prefix) {
    for (int i = 0; i < 6; i++) {
        clients.emplace_back(prefix + std::to_string(i));
        ASSERT_EQ(clients.back().answer, 0x82);
    }
    ASSERT_TRUE(ozkbed::wait_for(
        [&] { return bed.server_pids().size() == 2 && bed.scnts(SC_TOTALVCS) == 6; }, 5000));
}

// Whether a new session's negotiate is refused as paused (power failure): 1 paused, 0 served,
// -1 neither.
int paused_now() {
    ozkbed::Client c("PROBE");
    if (c.answer != 0x82)
        return -1;
    const unsigned char ids[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::string req = ozkbed::negotiate_request(0x4000, ids);
    if (send(c.fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size()))
        return -1;
    std::string m = ozkbed::read_message(c.fd, 3000);
    if (m.size() < 4 + 35 || m.compare(4, 5, "\xFFSMBr", 5) != 0)
        return -1;
    if (m.compare(4 + 5, 4, "\xCF\x00\x00\xC0", 4) == 0)
        return 1;
    return m[4 + 33] == 0 && m[4 + 34] == 0 ? 0 : -1;
}

// Sessions opened and dropped as fast as they go, for ms, in a child: the daemon is busy.
pid_t keep_busy(int ms) {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    struct timespec t0, t;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int i = 0;; i++) {
        clock_gettime(CLOCK_MONOTONIC, &t);
        if ((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000 > ms)
            break;
        ozkbed::Client c("BUSY" + std::to_string(i % 40));
    }
    _exit(0);
}

// SIGTERM: the control pipe goes, the segment is marked unserved, every server process ends,
// the console stays quiet and the daemon ends by the signal. SIGSEGV: the console gets the stop
// message and the daemon ends by SIGSEGV.
TEST(CtrlStop, Signals) {
    E2E_REQUIRE();
    struct Row {
        int sig;
        bool console;
    };
    for (const Row &row : {Row{SIGTERM, false}, Row{SIGSEGV, true}}) {
        SCOPED_TRACE(strsignal(row.sig));
        e2e::in_bed(Config(), [&](Bed &bed) {
            ASSERT_TRUE(bed.attach());
            std::vector<ozkbed::Client> clients;
            six_clients(bed, clients, "STOP");
            pid_t pid = bed.ctrl_pid();
            ASSERT_EQ(kill(pid, row.sig), 0);
            int st = bed.daemon_status(10000);
            ASSERT_NE(st, -1) << "still running" << e2e::trail(bed);
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == row.sig)
                << (WIFEXITED(st) ? "exit " + std::to_string(WEXITSTATUS(st))
                                  : std::string("signal ") + strsignal(WTERMSIG(st)));
            EXPECT_NE(access(bed.path(".ctrlpipe").c_str(), F_OK), 0);
            EXPECT_EQ(shm_get32(Scnts + SC_CTIME), 0u);
            EXPECT_TRUE(ozkbed::wait_for([&] { return bed.server_pids().empty(); }, 5000))
                << bed.server_pids().size() << " server processes left";
            if (row.console) {
                EXPECT_NE(bed.console(), "");
            } else {
                EXPECT_EQ(bed.console(), "");
            }
        });
    }
}

// Bursts of SIGPWR and then SIGTERM while sessions come and go: after the bursts one SIGPWR
// still enters or ends the failure state, and SIGTERM still ends the daemon cleanly, by the
// signal.
TEST(CtrlStop, SignalBurstsWhileBusy) {
    E2E_REQUIRE();
    Config cfg;
    cfg.set_dword(ozkbed::kUpsParams, "IgnoreSIGPWR", 0);
    cfg.set_env("FAKESRV_NEGOTIATE", "1");
    e2e::in_bed(cfg, [&](Bed &bed) {
        ASSERT_TRUE(bed.attach());
        pid_t ctrl = bed.ctrl_pid();
        pid_t busy = keep_busy(3000);
        ASSERT_GT(busy, 0);
        for (int i = 0; i < 200; i++) {
            ASSERT_EQ(kill(ctrl, SIGPWR), 0);
            if (i % 8 == 0)
                usleep(2000);
        }
        EXPECT_EQ(bed.wait_status(busy, 10000), 0);
        int state = -1;
        ASSERT_TRUE(ozkbed::wait_for([&] { return (state = paused_now()) >= 0; }, 3000))
            << "no answer after the burst" << e2e::trail(bed);
        for (int flip = 0; flip < 2; flip++) {
            ASSERT_EQ(kill(ctrl, SIGPWR), 0);
            int want = state ^ 1;
            EXPECT_TRUE(ozkbed::wait_for([&] { return paused_now() == want; }, 3000))
                << "one SIGPWR did not " << (want ? "pause" : "resume");
            state = want;
        }

        busy = keep_busy(2000);
        ASSERT_GT(busy, 0);
        for (int i = 0; i < 100; i++) {
            kill(ctrl, i % 2 ? SIGTERM : SIGPWR);
            if (i % 8 == 0)
                usleep(2000);
        }
        int st = bed.daemon_status(10000);
        ASSERT_NE(st, -1) << "still running" << e2e::trail(bed);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM)
            << (WIFEXITED(st) ? "exit " + std::to_string(WEXITSTATUS(st))
                              : std::string("signal ") + strsignal(WTERMSIG(st)));
        EXPECT_NE(access(bed.path(".ctrlpipe").c_str(), F_OK), 0);
        EXPECT_EQ(shm_get32(Scnts + SC_CTIME), 0u);
        EXPECT_TRUE(ozkbed::wait_for([&] { return bed.server_pids().empty(); }, 5000));
        EXPECT_EQ(bed.console(), "");
        bed.wait_status(busy, 5000);
    });
}

// A server process killed with SIGKILL is cleaned up: message 6060, its Procstat slot and
// Clientname entries free, the counts lowered (never below 0); ozk.ctrl serves on. With
// StopOnCore 1 ozk.ctrl ends instead.
TEST(CtrlStop, KilledServerProcess) {
    E2E_REQUIRE();
    for (uint32_t stoponcore : {0u, 1u}) {
        SCOPED_TRACE("StopOnCore " + std::to_string(stoponcore));
        Config cfg;
        cfg.set_dword(ozkbed::kProcParams, "StopOnCore", stoponcore);
        e2e::in_bed(cfg, [&](Bed &bed) {
            ASSERT_TRUE(bed.attach());
            std::vector<ozkbed::Client> clients;
            six_clients(bed, clients, "KILL");
            // The process that took the first five.
            int slot = -1;
            pid_t victim = e2e::process_with_clients(bed, 5, &slot);
            ASSERT_GT(victim, 0) << "no process with five clients";
            pid_t ctrl = bed.ctrl_pid();
            ASSERT_EQ(kill(victim, SIGKILL), 0);
            if (stoponcore) {
                EXPECT_NE(bed.daemon_status(10000), -1) << "ozk.ctrl still running";
                EXPECT_TRUE(bed.has_event(6060));
                return;
            }
            EXPECT_TRUE(ozkbed::wait_for(
                [&] { return bed.procstat_pid(slot) == 0 && bed.scnts(SC_TOTALVCS) == 1; }, 5000))
                << "slot pid " << bed.procstat_pid(slot) << ", VCs " << bed.scnts(SC_TOTALVCS);
            for (uint32_t i = 0; i < bed.scnts(SC_NUMCLIENTNAMES); i++)
                EXPECT_NE(shm_get32(Clientname + i * CLIENTNAME_SIZE + 20), uint32_t(victim));
            EXPECT_EQ(bed.scnts(SC_CLIENTS), 1u);
            EXPECT_LT(bed.scnts(SC_OPENFILES), 0x80000000u);
            EXPECT_LT(bed.scnts(SC_LOCKS), 0x80000000u);
            EXPECT_TRUE(bed.has_event(6060));
            EXPECT_EQ(bed.ctrl_pid(), ctrl);
            ozkbed::Client after("AFTERKILL");
            EXPECT_EQ(after.answer, 0x82);
        });
    }
}

} // namespace
