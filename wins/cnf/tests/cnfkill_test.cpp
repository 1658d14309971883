// The next-time value under SIGKILL: a child process starts the unit, gives out versions and
// stores the next-time value each time the counter passes the rewrite mark; it is killed at
// whatever point it has reached, and the next start's counter must lie above every version any
// earlier child gave out.
#include "cnftest.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <random>

#include "testsupport/support.h"

using namespace cnftest;

namespace {

struct Shared {
    std::atomic<uint64_t> given; // the last version handed out, 0 before the first
    std::atomic<uint64_t> start; // the counter after start-up
    std::atomic<int> ready;      // 1 when started, 2 when start-up failed
};

// ozk.wins's start as far as the counter goes: the configuration read, then the next-time value
// stored once the database is open; then versions given out as the name handling does.
int child(Shared *sh) {
    reset_unit();
    if (cnf_init() != 0) {
        sh->ready = 2;
        return 2;
    }
    cnf_write_next_version(0);
    sh->start = NmsDbGetVersionCounter();
    sh->ready = 1;
    for (;;) {
        bool save = false;
        {
            UxLockHolder hold(NmsDbRegistrationLock());
            uint64_t v = NmsDbGetVersionCounter();
            sh->given = v;
            NmsDbSetVersionCounter(v + 1);
            save = v + 1 > CnfRewriteMark && !CnfWritingNextTime;
        }
        if (save)
            cnf_write_next_version(0);
    }
}

TEST(NextTimeUnderKill, CounterNeverComesBackBelowAGivenVersion) {
    ozktest::fresh_dir("wins");
    wipe_wins();
    auto *sh = static_cast<Shared *>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(sh, MAP_FAILED);
    new (sh) Shared{};
    std::mt19937 rng(84);
    uint64_t highest_given = 0;
    const int restarts = 50;
    for (int round = 0; round <= restarts; round++) {
        SCOPED_TRACE(round);
        sh->ready = 0;
        sh->given = 0;
        pid_t pid = ozktest::start_child([sh] { return child(sh); });
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(ozktest::wait_until([sh] { return sh->ready != 0; }));
        ASSERT_EQ(sh->ready.load(), 1) << "start-up failed";
        EXPECT_GT(sh->start.load(), highest_given);
        if (round == restarts) {
            kill(pid, SIGKILL);
            ozktest::wait_child(pid);
            break;
        }
        // Past a few rewrite marks, then killed wherever the child is.
        uint64_t target = sh->start + std::uniform_int_distribution<uint64_t>(0, 2500)(rng);
        ASSERT_TRUE(ozktest::wait_until([sh, target] { return sh->given >= target; }));
        kill(pid, SIGKILL);
        EXPECT_EQ(ozktest::wait_child(pid), 128 + SIGKILL);
        if (sh->given > highest_given)
            highest_given = sh->given;
    }
    EXPECT_GT(highest_given, 0u);
    munmap(sh, sizeof(Shared));
}

} // namespace
