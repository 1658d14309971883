// Cooperative tasks: scheduling order, semaphores, signals, yields, switch-in cells, status
// bytes, child processes, task stacks and the fatal uses.
#include "tasks/task.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <functional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/debug.h"
#include "spindle_priv.h"
#include "tasks/fpoll.h"
#include "testsupport/support.h"

namespace {

// Every task appends what it sees; a scenario compares the whole trace.
std::vector<std::string> Trace;

void rec(const std::string &s) {
    Trace.push_back(s);
}

std::string trace() {
    std::string out;
    for (const std::string &s : Trace)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

// Registers the main thread as task zero and names it. Most tests call it first, because the other
// task calls abort before a main create; repeating it returns the same task.
Task *zero() {
    Task *t0 = task_create(nullptr, nullptr, 0, 1);
    task_set_name("T0");
    return t0;
}

// The entries are lambdas without captures, so whatever a scenario shares with its tasks has to
// live at file scope or be static.
TaskSem *Sem;
Task *TA, *TB, *TC, *TD;
int CellZ, CellA, CellB;

// Prints the cells in the fixed order scheduler, A, B: "0/1/0" means only A's cell holds a value.
std::string cells() {
    return std::to_string(CellZ) + "/" + std::to_string(CellA) + "/" + std::to_string(CellB);
}

// Follows the semaphore's own waiter links, newest first: if A waits and then B, the result is
// "BA". Tasks without a name show as "?".
std::string waiters(const TaskSem *s) {
    std::string out;
    for (Task *t = s->waiters; t; t = t->semlink)
        out += t->name ? t->name : "?";
    return out.empty() ? "none" : out;
}

// A wait that finds nothing ready and records the wait it was asked for.
int idle_wait(struct pollfd *, nfds_t, int ms, const sigset_t *) {
    rec("w" + std::to_string(ms));
    return 0;
}

// Returns the read end of a pipe created on first use. The write end stays open and unused, so the
// descriptor becomes neither readable nor hung up. Returns -1 if the pipe cannot be made.
int idle_fd() {
    static int fds[2] = {-1, -1};
    if (fds[0] < 0 && pipe(fds) != 0)
        return -1;
    return fds[0];
}

// One row of the table: run builds the tasks and drives them, and expected is the whole trace, so
// an extra, absent or misplaced step fails the comparison.
struct Scenario {
    const char *name;
    void (*run)();
    const char *expected;
};

const Scenario kScenarios[] = {
    {"RoundRobin",
     [] {
         zero();
         task_create(
             [] {
                 for (int i = 0; i < 2; i++) {
                     rec("A");
                     // A switching task goes behind the others that are runnable, which gives A B
                     // C twice. task_start returns only when nothing is left to run, so "0" comes
                     // last.
                     task_swtch();
                 }
             },
             nullptr, 0, 0);
         task_create(
             [] {
                 for (int i = 0; i < 2; i++) {
                     rec("B");
                     task_swtch();
                 }
             },
             nullptr, 0, 0);
         task_create(
             [] {
                 for (int i = 0; i < 2; i++) {
                     rec("C");
                     task_swtch();
                 }
             },
             nullptr, 0, 0);
         task_start();
         rec("0");
     },
     "A B C A B C 0"},
    {"LoneRunnableRunsAgain",
     [] {
         zero();
         task_create(
             [] {
                 for (int i = 0; i < 3; i++) {
                     rec("A");
                     // With no other task ready, the switch comes straight back to A and not to
                     // the scheduler task, so "0" follows all three rounds.
                     task_swtch();
                 }
             },
             nullptr, 0, 0);
         task_start();
         rec("0");
     },
     "A A A 0"},
    {"NothingRunnableResumesScheduler",
     [] {
         zero();
         task_create(
             [] {
                 rec("A");
                 // No one enables this task, so it stays paused when task_start returns and
                 // "never" must stay out of the trace.
                 task_pause();
                 rec("never");
             },
             nullptr, 0, 0);
         task_start();
         rec("0");
         task_swtch(); // from the scheduler task: returns at once
         rec("0");
     },
     "A 0 0"},
    {"SemaphoreReleasesNewestFirst",
     [] {
         zero();
         Sem = task_sem_new("LIFO", 0);
         task_create(
             [] {
                 rec("A");
                 task_sem_P(Sem);
                 rec("a");
             },
             nullptr, 0, 0);
         task_create(
             [] {
                 rec("B");
                 task_sem_P(Sem);
                 rec("b");
             },
             nullptr, 0, 0);
         task_create(
             [] {
                 rec("C");
                 task_sem_P(Sem);
                 rec("c");
             },
             nullptr, 0, 0);
         task_start();
         // Each V adds one to the count and releases the most recent waiter, and the switch lets
         // it run: -3 releases c, -2 releases b, -1 releases a, ending at 0.
         for (int i = 0; i < 3; i++) {
             rec(std::to_string(task_sem_val(Sem)));
             task_sem_V(Sem);
             task_swtch();
         }
         rec(std::to_string(task_sem_val(Sem)));
     },
     "A B C -3 c -2 b -1 a 0"},
    {"CountTwoLetsTwoThrough",
     [] {
         zero();
         Sem = task_sem_new(nullptr, 2);
         task_create(
             [] {
                 // The starting count of 2 lets two calls through at once, leaving 0. The third
                 // takes it to -1 and blocks until the V below. An ordinary return from P is 0.
                 for (int i = 1; i <= 3; i++) {
                     rec("P" + std::to_string(task_sem_P(Sem)));
                 }
             },
             nullptr, 0, 0);
         task_start();
         rec(std::to_string(task_sem_val(Sem)));
         task_sem_V(Sem);
         task_swtch();
         rec(std::to_string(task_sem_val(Sem)));
     },
     "P0 P0 -1 P0 0"},
    {"SignalEndsSemaphoreWait",
     [] {
         zero();
         Sem = task_sem_new("SIG", 0);
         task_create(
             [] {
                 task_set_name("A");
                 // Only A joins group 7, so the signal must leave B waiting although both wait on
                 // the same semaphore.
                 task_set_gid(7);
                 rec("A" + std::to_string(task_sem_P(Sem)));
             },
             nullptr, 0, 0);
         task_create(
             [] {
                 task_set_name("B");
                 rec("B" + std::to_string(task_sem_P(Sem)));
             },
             nullptr, 0, 0);
         task_start();
         rec(std::to_string(task_sem_val(Sem)) + ":" + waiters(Sem));
         // A's P returns the signal's second argument, 5. A also leaves the waiter list and gives
         // back its share of the count, which goes from -2 to -1. Without that, the later V would
         // not bring it to 0.
         task_signal(7, 5);
         task_swtch();
         rec(std::to_string(task_sem_val(Sem)) + ":" + waiters(Sem));
         task_sem_V(Sem);
         task_swtch();
         rec(std::to_string(task_sem_val(Sem)) + ":" + waiters(Sem));
     },
     "-2:BA A5 -1:B B0 0:none"},
    {"YieldedTaskWaitsForThePoll",
     [] {
         zero();
         // A null first hook leaves the clock alone. The second records the wait in milliseconds
         // that the poll was asked for.
         fpoll_test_hooks(nullptr, idle_wait);
         fpoll_add(idle_fd(), nullptr, nullptr, 0, POLLIN);
         task_create(
             [] {
                 rec("A");
                 // A yielded task is passed over by ordinary switches, so B's switch comes back to
                 // B and task_start returns with A still waiting.
                 task_yield();
                 rec("a");
             },
             nullptr, 0, 0);
         task_create(
             [] {
                 rec("B");
                 task_swtch();
                 rec("b");
             },
             nullptr, 0, 0);
         task_start();
         rec("0");
         // The recorded "w0" shows that the poll does not block while a yielded task waits. The
         // poll releases A, and the next switch runs it.
         fpoll_poll();
         task_swtch();
         rec("0");
     },
     "A B b 0 w0 a 0"},
    {"EnableOfAnUnpausedTaskChangesNothing",
     [] {
         zero();
         Sem = task_sem_new(nullptr, 0);
         TA = task_create([] { task_sem_P(Sem); }, nullptr, 0, 0);
         TB = task_create([] { task_yield(); }, nullptr, 0, 0);
         TC = task_create([] { task_pause(); }, nullptr, 0, 0);
         task_start();
         TD = task_create([] {}, nullptr, 0, 0); // runnable, not yet run
         // Only the paused task changes state. The trace "0 2 3 3" reads: A still in its semaphore
         // wait, B still yielded, C made runnable, D runnable as before.
         for (Task *t : {TA, TB, TC, TD}) {
             task_enable(t);
             rec(std::to_string(t->state));
         }
         // Checks the counters beside the states: one waiter is still on the semaphore and one
         // task still counts as yielded.
         rec(std::to_string(task_sem_val(Sem)) + "/" + std::to_string(task_yielded));
     },
     "0 2 3 3 -1/1"},
    {"SecondMainCreateReturnsTaskZero",
     [] {
         Task *t0 = zero();
         int count = task_QueryTaskCount();
         // The entry, the cell and the value 5 are all dropped: the existing task zero comes back,
         // the task count stands still and cell1 stays null.
         Task *again = task_create([] {}, &CellZ, 5, 1);
         rec(again == t0 && again == TaskZero ? "zero" : "other");
         rec(std::to_string(task_QueryTaskCount() - count));
         rec(TaskZero->cell1 == nullptr ? "unchanged" : "changed");
     },
     "zero 0 unchanged"},
    {"TaskNumber55HasNoSlot",
     [] {
         static unsigned char lps[TASK_LPS_SIZE];
         task_SetLPS(lps);
         zero();
         Task *t54 = nullptr, *t55 = nullptr;
         // Task zero has slot 0 and slot n starts at 12 + 8 * n, so task 54 starts at byte 444.
         // Task 55 gets a null slot pointer but must still run.
         for (int n = 1; n <= 55; n++) {
             Task *t = task_create(
                 [] {
                     if (task_taskno == 55)
                         rec(task_QueryThisPerTaskPtr() ? "slot55" : "ran55");
                 },
                 nullptr, 0, 0);
             if (n == 54)
                 t54 = t;
             if (n == 55)
                 t55 = t;
         }
         task_start();
         rec(task_QueryPerTaskPtr(t54) == lps + 12 + 8 * 54 ? "slot54" : "noslot54");
         rec(task_QueryPerTaskPtr(t55) ? "slot55" : "noslot55");
         rec(task_QueryPerTaskPtr(nullptr) ? "slotnull" : "noslotnull");
     },
     "ran55 slot54 noslot55 noslotnull"},
    {"SwitchInCellsHoldTheirValueOnlyWhileTheirTaskRuns",
     [] {
         // The 77s show when a cell is first written. After the creates for T0 and A the trace has
         // "0/0/77": creation zeroes the new task's cell, and B's is untouched until B is created.
         CellZ = CellA = CellB = 77;
         // Must be the first main create in the process. A later one would return the existing
         // task zero and ignore CellZ and 9.
         task_create(nullptr, &CellZ, 9, 1);
         TA = task_create(
             [] {
                 rec("A" + cells());
                 // A new task sharing the running task's cell must not disturb its value.
                 task_create([] { rec("E" + cells()); }, &CellA, 5, 0);
                 rec("A" + cells());
                 // On the way out A's cell goes to 0, which B sees as "B0/0/2". E then shares the
                 // cell with its own value, "E0/5/0", and A finds its 1 again when it resumes.
                 task_swtch();
                 rec("A" + cells());
             },
             &CellA, 1, 0);
         rec(cells());
         TB = task_create([] { rec("B" + cells()); }, &CellB, 2, 0);
         rec(cells());
         task_start();
         rec("T0:" + cells());
     },
     "0/0/77 0/0/0 A0/1/0 A0/1/0 B0/0/2 E0/5/0 A0/1/0 T0:9/0/0"},
};

class TaskScenario : public ::testing::TestWithParam<Scenario> {};

// The trace is cleared first because it outlives a test when several run in one process.
TEST_P(TaskScenario, GivesItsTrace) {
    Trace.clear();
    GetParam().run();
    EXPECT_EQ(trace(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Scheduling, TaskScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) {
                             // The row's name becomes part of the test's name, so it has to be
                             // unique in the table and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// Status bytes of a registered record: the counter, the slot states, the semaphore name words
// and the in-poll nibble; nothing else of the record changes.
unsigned char Lps[TASK_LPS_SIZE];
// Starts at a value lps_wait cannot produce, since that stores only a low nibble.
unsigned char InPollNibble = 0xFF;

int lps_wait(struct pollfd *, nfds_t, int, const sigset_t *) {
    // Runs in place of the real wait, the one moment at which the scheduler slot's in-poll mark
    // can be observed.
    InPollNibble = Lps[12 + 6] & 0x0F;
    return 0;
}

TEST(TaskStatus, BytesOfTheRegisteredRecord) {
    // A non-zero fill makes stray writes visible, zeros included. The copy in expect is then
    // changed only where the library is supposed to write.
    memset(Lps, 0xEE, sizeof Lps);
    Lps[8] = 0xFD; // bit 0 set, 126 tasks counted
    for (int n = 0; n < 8; n++)
        Lps[12 + 8 * n + 6] = 0x0E;
    unsigned char expect[TASK_LPS_SIZE];
    memcpy(expect, Lps, sizeof Lps);
    task_SetLPS(Lps);
    ASSERT_EQ(task_QueryLPSPtr(), Lps);

    zero();
    // The count sits in bits 1 to 7, so each task adds 2: 0xFD becomes 0xFF with task zero. The
    // next one wraps the count to 0 and leaves 0x01.
    EXPECT_EQ(Lps[8], 0xFF);
    static TaskSem *named, *unnamed, *shortname;
    named = task_sem_new("IPCQueue", 0);
    unnamed = task_sem_new(nullptr, 0);
    shortname = task_sem_new("AB", 0);
    Task *a = task_create([] { task_sem_P(named); }, nullptr, 0, 0);
    EXPECT_EQ(Lps[8], 0x01); // wrapped at 128, bit 0 kept
    // The high nibble is the task's state, 4 for ready, and the low nibble E set above is kept.
    EXPECT_EQ(Lps[12 + 8 * 1 + 6], 0x4E);
    task_create([] { task_sem_P(unnamed); }, nullptr, 0, 0);
    task_create([] { task_pause(); }, nullptr, 0, 0);
    task_create([] { task_yield(); }, nullptr, 0, 0);
    // A task has to read its own byte to see the running state; by the time task_start returns,
    // the byte shows it as finished.
    task_create([] { InPollNibble = Lps[12 + 8 * 5 + 6]; }, nullptr, 0, 0);
    task_create([] { task_sem_P(shortname); }, nullptr, 0, 0);
    EXPECT_EQ(task_QueryPerTaskPtr(a), Lps + 12 + 8);
    task_start();

    EXPECT_EQ(InPollNibble, 0x0E) << "running: high nibble 0, low nibble kept";
    // Tasks 1, 2 and 6 are blocked on semaphores, state 1 in the high nibble.
    for (int n : {1, 2, 6})
        expect[12 + 8 * n + 6] = 0x1E;
    // The first four bytes of a slot take the semaphore's name: "IPCQueue" is cut to "IPCQ", a
    // null name gives zeros and "AB" is padded with zeros.
    memcpy(expect + 12 + 8 * 1, "IPCQ", 4);
    memset(expect + 12 + 8 * 2, 0, 4);
    memcpy(expect + 12 + 8 * 6, "AB\0\0", 4);
    // Task 3 is paused (2), task 4 yielded (3) and task 5 finished (5). Their name bytes are not
    // changed in expect, so they must still hold the fill.
    expect[12 + 8 * 3 + 6] = 0x2E;
    expect[12 + 8 * 4 + 6] = 0x3E;
    expect[12 + 8 * 5 + 6] = 0x5E;
    expect[12 + 6] = 0x0E; // T0 running
    // Task 1 left the byte at 0x01, and the five tasks after it add 2 each, giving 0x0B.
    expect[8] = 0x01 + 2 * 5;
    for (size_t i = 0; i < sizeof Lps; i++)
        EXPECT_EQ(Lps[i], expect[i]) << "byte " << i;

    fpoll_test_hooks(nullptr, lps_wait);
    fpoll_add(idle_fd(), nullptr, nullptr, 0, POLLIN);
    fpoll_poll();
    EXPECT_EQ(InPollNibble, 1);
    // The earlier nibble E is not put back: the mark goes to 1 for the wait and to 0 afterwards.
    EXPECT_EQ(Lps[12 + 6], 0x00) << "low nibble cleared after the wait";
    EXPECT_EQ(Lps[12 + 8 * 4 + 6], 0x4E) << "released from yield: ready";
}

// Uses before registration log their line and abort.
TEST(TaskDeathTest, UsesBeforeRegistrationAbort) {
    // The threadsafe style runs the test binary again for each death test, so the dying call does
    // not inherit the state of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<void (*)()> before_create = {
        [] { task_start(); },
        [] { task_pause(); },
        [] { task_enable(nullptr); },
        [] { task_unyield(); },
        [] { task_signal(1, 1); },
        [] { task_system("true", nullptr, 0, 0); },
        [] { task_forkproc(nullptr, nullptr, nullptr); },
        [] { task_set_gid(3); },
        [] { task_set_name("x"); },
        [] { task_get_name(); },
    };
    for (size_t i = 0; i < before_create.size(); i++)
        EXPECT_DEATH(before_create[i](), "Task\\.create has not been called\\.") << "call " << i;
    // A zero-filled record that task_sem_new never returned. The expected line is about no
    // semaphore having been created, so the calls must stop with that message.
    static TaskSem fake;
    const std::vector<void (*)()> before_sem = {
        [] { task_sem_P(&fake); },
        [] { task_sem_V(&fake); },
        [] { task_sem_val(&fake); },
        [] { task_sem_set(&fake, 1); },
    };
    for (size_t i = 0; i < before_sem.size(); i++)
        EXPECT_DEATH(before_sem[i](), "Task\\.sem\\.new has not been called\\.") << "call " << i;
}

// A task that recurses without bound dies on its guard page; the neighbouring task's stack is
// intact when it does.
volatile int StopRecursion;
// Points into the neighbour's stack. It stays valid because that task pauses and never returns
// from its entry.
volatile unsigned *NeighbourCanary;
struct sigaction LibrarySegv;

// Each frame is far smaller than a page, so the descent cannot step over the guard page. Reading
// the volatile flag and using frame[0] after the call keep the compiler from turning the recursion
// into a loop.
int recurse(int depth) {
    volatile char frame[256];
    frame[0] = (char)depth;
    if (StopRecursion)
        return 0;
    return recurse(depth + 1) + frame[0];
}

// Runs on the fault itself, so it uses write, which is allowed in a signal handler, and not stdio.
// It reports the canary and then passes the same arguments to the library's handler.
void check_canary(int sig, siginfo_t *si, void *uc) {
    const char *line =
        NeighbourCanary && *NeighbourCanary == 0xC0FFEE11u ? "canary intact\n" : "canary broken\n";
    ssize_t w = write(2, line, strlen(line));
    (void)w;
    LibrarySegv.sa_sigaction(sig, si, uc);
}

void runaway_program() {
    zero();
    task_create(
        [] {
            task_set_name("runaway");
            // The runaway is created first and so runs first. Without this switch it would
            // overflow before the canary exists, and the handler would print "canary broken".
            task_swtch(); // the neighbour sets its canary first
            recurse(0);
        },
        nullptr, 0, 0);
    // Created after the runaway, so its mapping lies below the runaway's.
    task_create(
        [] {
            volatile unsigned canary = 0xC0FFEE11u;
            NeighbourCanary = &canary;
            task_pause();
        },
        nullptr, 0, 0);
    // Read after the tasks exist, when the library's handler is in place; check_canary calls what
    // is saved here.
    sigaction(SIGSEGV, nullptr, &LibrarySegv);
    // Copying the library's action keeps its flags and signal mask, so the replacement runs under
    // the same conditions and only the function differs.
    struct sigaction sa = LibrarySegv;
    sa.sa_sigaction = check_canary;
    sigaction(SIGSEGV, &sa, nullptr);
    task_start();
}

TEST(TaskDeathTest, UnboundRecursionDiesOnTheGuardPage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The order in the pattern matters: the canary line comes first, then the library's message
    // with the task's name. The process must end by SIGSEGV itself and not by an exit code.
    EXPECT_EXIT(runaway_program(), ::testing::KilledBySignal(SIGSEGV),
                "canary intact\n\tTask runaway \\(0x[0-9a-f]+\\) overran its stack");
}

TEST(TaskDeathTest, ExceptionEscapingATaskAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            zero();
            task_create(
                [] {
                    task_set_name("thrower");
                    // Nothing in the entry catches this, so it reaches the library, which logs the
                    // task's address and name and aborts.
                    throw std::runtime_error("out of the entry");
                },
                nullptr, 0, 0);
            task_start();
        },
        "Task 0x[0-9a-f]+ \\(thrower\\): exception escaped the task");
}

// Each task's stack is its own mapping with a PROT_NONE page at its low end.
TEST(TaskStacks, GuardPageBelowEveryStack) {
    // The tasks are never started: their stacks, guard pages included, must already be mapped when
    // task_create returns.
    zero();
    std::vector<Task *> tasks;
    for (int i = 0; i < 3; i++)
        tasks.push_back(task_create([] {}, nullptr, 0, 0));
    unsigned long page = (unsigned long)sysconf(_SC_PAGESIZE);
    std::string maps = ozktest::read_file("/proc/self/maps");
    // Permissions of the mapping that holds an address.
    auto perms_at = [&](unsigned long addr) {
        // Looks for the line whose range holds addr. The end address in /proc/self/maps is
        // exclusive, hence lo <= addr < hi.
        size_t pos = 0;
        while (pos < maps.size()) {
            size_t eol = maps.find('\n', pos);
            std::string line = maps.substr(pos, eol == std::string::npos ? eol : eol - pos);
            unsigned long lo = 0, hi = 0;
            char perms[8] = "";
            if (sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && lo <= addr &&
                addr < hi)
                return std::string(perms);
            if (eol == std::string::npos)
                break;
            pos = eol + 1;
        }
        return std::string("unmapped");
    };
    for (Task *t : tasks) {
        // The names follow the direction of growth: stacks grow downward, so region_end is the low
        // address, where the guard lies, and region_start the high one.
        auto lo = (unsigned long)t->region_end;
        auto hi = (unsigned long)t->region_start;
        ASSERT_NE(lo, 0u);
        // At least 256 KiB must remain besides the guard: with 4096-byte pages the region is
        // 266240 bytes or more.
        EXPECT_GE(hi - lo, 256 * 1024 + page);
        EXPECT_EQ(perms_at(lo), "---p");
        // The guard is one page, so the next byte up must already be writable. hi lies just past
        // the region, so its last byte is hi - 1.
        EXPECT_EQ(perms_at(lo + page), "rw-p");
        EXPECT_EQ(perms_at(hi - 1), "rw-p");
    }
}

// 200 tasks on their own stacks use the C library's heavier calls.
std::atomic<int> Healthy;

TEST(TaskStacks, TwoHundredTasksUseTheCLibrary) {
    zero();
    Healthy = 0;
    for (int i = 0; i < 200; i++) {
        ASSERT_NE(task_create(
                      [] {
                          // Counts four checks: the address lookup, the formatted number, the
                          // character converter and the library symbol. It lives on the task's
                          // stack, so it must also survive both switches.
                          int ok = 0;
                          struct addrinfo hints = {}, *res = nullptr;
                          hints.ai_socktype = SOCK_STREAM;
                          if (getaddrinfo("localhost", "139", &hints, &res) == 0) {
                              ok++;
                              freeaddrinfo(res);
                          }
                          // Switching between the checks interleaves the 200 tasks, so many
                          // half-finished stacks exist at the same time.
                          task_swtch();
                          char buf[32];
                          snprintf(buf, sizeof buf, "%g", 2.5e-3);
                          ok += strcmp(buf, "0.0025") == 0;
                          iconv_t cd = iconv_open("UTF-8", "ISO-8859-1");
                          if (cd != (iconv_t)-1) {
                              ok++;
                              iconv_close(cd);
                          }
                          task_swtch();
                          void *h = dlopen("libm.so.6", RTLD_NOW);
                          if (h) {
                              ok += dlsym(h, "cos") != nullptr;
                              dlclose(h);
                          }
                          if (ok == 4)
                              Healthy++;
                      },
                      nullptr, 0, 0),
                  nullptr);
    }
    task_start();
    // A task that fails a check reports nothing by itself; it is only absent from this total.
    EXPECT_EQ(Healthy.load(), 200);
}

// Child processes. The loop of the scheduler task runs over one descriptor that never gets
// ready, with a bound on the time it may take.
struct LoopResult {
    // Whether the condition held at the end, checked once more after the loop, so work completed
    // in the last pass still counts.
    bool finished;
    double seconds;
};

// Alternates a poll with a switch, since the poll makes tasks runnable and the switch runs them.
// The limit is checked only between passes, so one long wait can exceed it. A poll result of 0 or
// less ends the loop early.
LoopResult run_loop(const std::function<bool()> &done, double limit) {
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    while (!done() && elapsed() < limit) {
        if (fpoll_poll() <= 0)
            break;
        task_swtch();
    }
    return {done(), elapsed()};
}

int SysStatus[2];
std::atomic<int> SysDone;
std::string SysCmd[2];

TEST(TaskChildren, SystemReturnsTheWaitStatusWithNullDescriptors) {
    zero();
    fpoll_add(idle_fd(), nullptr, nullptr, 0, POLLIN);
    // An additional open descriptor in the parent, used to show that the child does not inherit
    // it.
    int extra = open("/dev/null", O_RDONLY);
    ASSERT_GE(extra, 3);
    // The exit code tells what went wrong: 9 if one of descriptors 0 to 2 is not /dev/null, 8 if
    // the parent's extra descriptor is open, 3 if all is as expected.
    SysCmd[0] =
        "for n in 0 1 2; do [ \"$(readlink /proc/$$/fd/$n)\" = /dev/null ] || exit 9; done; "
        "[ -e /proc/$$/fd/" +
        std::to_string(extra) + " ] && exit 8; exit 3";
    SysDone = 0;
    task_create(
        [] {
            SysStatus[0] = task_system(SysCmd[0].c_str(), nullptr, 0, 0);
            SysDone++;
        },
        nullptr, 0, 0);
    // Returns while the child may still be running, because the task is paused inside task_system.
    // Only the loop below lets it finish.
    task_start();
    LoopResult r = run_loop([] { return SysDone == 1; }, 10);
    ASSERT_TRUE(r.finished);
    // This is the raw wait status, with the exit code in the second byte: 3 * 256 = 768.
    EXPECT_EQ(SysStatus[0], 768);
    EXPECT_EQ(task_test_pidcnt(), 0);
    EXPECT_EQ(task_test_forkcount(), 0);
    close(extra);
}

TEST(TaskChildren, SetupFunctionReplacesTheNullDescriptors) {
    zero();
    fpoll_add(idle_fd(), nullptr, nullptr, 0, POLLIN);
    SysCmd[0] = ozktest::root_path("setup.out");
    SysDone = 0;
    task_create(
        [] {
            // The set-up function opens the child's descriptors itself: here only fd 1.
            SysStatus[0] = task_system(
                "[ -e /proc/$$/fd/0 ] && exit 7; echo hello",
                [](int, int) {
                    // Relies on descriptor 0 being free in the child: open takes the lowest free
                    // number, 0, dup2 copies it to 1, and closing 0 leaves only standard output.
                    // The shell exits with 7 if 0 is still open.
                    open(SysCmd[0].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                    dup2(0, 1);
                    close(0);
                },
                0, 0);
            SysDone++;
        },
        nullptr, 0, 0);
    task_start();
    ASSERT_TRUE(run_loop([] { return SysDone == 1; }, 10).finished);
    EXPECT_EQ(SysStatus[0], 0);
    EXPECT_EQ(ozktest::read_file(SysCmd[0]), "hello\n");
}

// Gives 0 when the text is empty, which the polling loop below takes as "not written yet".
pid_t read_pid(const std::string &path) {
    std::string s = ozktest::read_file(path);
    return s.empty() ? 0 : (pid_t)atoi(s.c_str());
}

TEST(TaskChildren, TwoChildrenExitingTogetherBothReturn) {
    zero();
    fpoll_add(idle_fd(), nullptr, nullptr, 0, POLLIN);
    std::string dir = ozktest::fresh_dir("together");
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int hold = open(fifo.c_str(), O_RDWR); // readers open without blocking, and wait for data
    ASSERT_GE(hold, 0);
    // Each shell writes its pid to a temporary name and renames it, so the test never reads half a
    // number. It then blocks reading the fifo and exits with 4 or 5.
    for (int i = 0; i < 2; i++)
        SysCmd[i] = "echo $$ > " + dir + "/pid" + std::to_string(i) + ".tmp && mv " + dir + "/pid" +
                    std::to_string(i) + ".tmp " + dir + "/pid" + std::to_string(i) + "; read x < " +
                    fifo + "; exit " + std::to_string(4 + i);
    SysDone = 0;
    task_create(
        [] {
            SysStatus[0] = task_system(SysCmd[0].c_str(), nullptr, 0, 0);
            SysDone++;
        },
        nullptr, 0, 0);
    task_create(
        [] {
            SysStatus[1] = task_system(SysCmd[1].c_str(), nullptr, 0, 0);
            SysDone++;
        },
        nullptr, 0, 0);
    task_start(); // both tasks forked and paused
    pid_t pids[2] = {0, 0};
    // Allows up to 1000 passes of 10 ms, about ten seconds, for both pid files to appear.
    for (int n = 0; n < 1000 && !(pids[0] && pids[1]); n++) {
        usleep(10000);
        for (int i = 0; i < 2; i++)
            pids[i] = read_pid(dir + "/pid" + std::to_string(i));
    }
    ASSERT_TRUE(pids[0] && pids[1]);
    ASSERT_EQ(write(hold, "a\nb\n", 4), 4); // one write releases both
    // Both are zombies before the loop waits: their SIGCHLDs have merged into one.
    for (pid_t pid : pids) {
        // WNOWAIT waits for the exit but leaves the child unreaped, so its status is still there
        // for the library to collect.
        siginfo_t si;
        ASSERT_EQ(waitid(P_PID, (id_t)pid, &si, WEXITED | WNOWAIT), 0);
    }
    // One signal has to account for both children. If only one were reaped for it, SysDone would
    // stay at 1 and the loop would not finish.
    LoopResult r = run_loop([] { return SysDone == 2; }, 5);
    EXPECT_TRUE(r.finished) << "after " << r.seconds << " s";
    // Different exit codes show that each status went to the task that started that child.
    EXPECT_EQ(SysStatus[0], 4 << 8);
    EXPECT_EQ(SysStatus[1], 5 << 8);
    EXPECT_EQ(task_test_pidcnt(), 0);
    close(hold);
}

TEST(TaskChildren, PlainForkChildIsReapedAndIgnored) {
    zero();
    fpoll_add(idle_fd(), nullptr, nullptr, 0, POLLIN);
    SysDone = 0;
    task_create(
        [] {
            // The sleep keeps this child alive while the plain child is forked and exits, so the
            // first SIGCHLD belongs to a process the library did not start.
            SysStatus[0] = task_system("sleep 0.3; exit 2", nullptr, 0, 0);
            SysDone++;
        },
        nullptr, 0, 0);
    task_start(); // the task_system child is running; SIGCHLD has its handler
    pid_t plain = fork();
    // _exit ends the child without running the test program's exit handlers or flushing its copied
    // output buffers.
    if (plain == 0)
        _exit(6);
    ASSERT_GT(plain, 0);
    LoopResult r = run_loop([] { return SysDone == 1; }, 10);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(SysStatus[0], 2 << 8);
    // With WNOHANG a child that is still running would give 0 and an unreaped zombie its pid; -1
    // means there is no such child left.
    EXPECT_EQ(waitpid(plain, nullptr, WNOHANG), -1) << "the plain child was reaped";
    EXPECT_EQ(task_test_pidcnt(), 0);
}

TEST(TaskChildren, EarlyExitMakesTheNextPassReturnAtOnce) {
    zero();
    fpoll_add(idle_fd(), nullptr, nullptr, 0, POLLIN);
    SysDone = 0;
    task_create(
        [] {
            SysStatus[0] = task_system("exit 1", nullptr, 0, 0);
            SysDone++;
        },
        nullptr, 0, 0);
    task_start();
    usleep(300000); // the child has exited before the loop reaches its wait
    // The limit is well above the 5 seconds checked below, so a late wake-up fails on its time and
    // not as an unfinished loop.
    LoopResult r = run_loop([] { return SysDone == 1; }, 14);
    ASSERT_TRUE(r.finished);
    EXPECT_LT(r.seconds, 5.0);
    EXPECT_EQ(SysStatus[0], 1 << 8);
}

// The scheduler task has no loop to pause for: it waits for its own child.
TEST(TaskChildren, SystemFromTheSchedulerTask) {
    zero();
    fpoll_add(idle_fd(), nullptr, nullptr, 0, POLLIN);
    task_start();
    EXPECT_EQ(task_system("exit 4", nullptr, 0, 0), 4 << 8);
    EXPECT_EQ(task_test_pidcnt(), 0);
    EXPECT_EQ(task_test_forkcount(), 0);
}

TEST(TaskChildren, ForkprocChildGetsPlainSigchld) {
    zero();
    fpoll_add(idle_fd(), nullptr, nullptr, 0, POLLIN);
    static int status = -1;
    static int reaped = 0;
    // Returns in both processes, 0 in the child. In the parent the callback adds 1 to reaped when
    // the child is collected, so the loop's test for 1 also expects a single call.
    pid_t pid = task_forkproc([](void *arg) { *static_cast<int *>(arg) += 1; }, &reaped, &status);
    if (pid == 0) {
        // The child has the default SIGCHLD action, unblocked, and no longer listed.
        struct sigaction sa;
        // With a null new action or a null set, this call and the sigprocmask below only read the
        // current state.
        sigaction(SIGCHLD, nullptr, &sa);
        sigset_t cur;
        sigprocmask(SIG_BLOCK, nullptr, &cur);
        int list[70];
        int n = fpoll_test_siglist(list, 70);
        bool listed = false;
        for (int i = 0; i < n; i++)
            listed |= list[i] == SIGCHLD;
        // Folds the three conditions into the exit code, the only way the child can report. The
        // parent's check for status 0 stands for all of them.
        _exit(sa.sa_handler == SIG_DFL && !sigismember(&cur, SIGCHLD) && !listed ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(task_test_pidcnt(), 1);
    LoopResult r = run_loop([] { return reaped == 1; }, 10);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(task_test_forkcount(), 0);
}

// The ring primitives work on any record whose first two words are the links.
TEST(TaskRing, EnqueueAndDequeue) {
    // An empty ring is a head linked to itself in both directions, which is how head starts here.
    struct Rec {
        Rec *next, *prev;
        int id;
    } head{&head, &head, 0}, a{nullptr, nullptr, 1}, b{nullptr, nullptr, 2};
    task_enqueue(&head, &a);
    task_enqueue(&head, &b); // right after the head: b, a
    EXPECT_EQ(head.next, &b);
    EXPECT_EQ(b.next, &a);
    EXPECT_EQ(a.next, &head);
    EXPECT_EQ(head.prev, &a);
    task_dequeue(&b);
    EXPECT_EQ(head.next, &a);
    EXPECT_EQ(a.prev, &head);
    // A removed record is linked to itself and keeps no pointer into the ring it left.
    EXPECT_EQ(b.next, &b);
    EXPECT_EQ(b.prev, &b);
}

// After task_start every trace line names the running task.
TEST(TaskTrace, LinesNameTheRunningTask) {
    std::string dir = ozktest::fresh_dir("debug");
    // Tracing is switched on before the tasks exist, so their lines reach the file Debug-<pid>
    // read below.
    Debug_chgstate(1);
    zero();
    static Task *anon;
    task_create(
        [] {
            task_set_name("worker");
            OZK_TRACE("from the worker\n");
        },
        nullptr, 0, 0);
    anon = task_create([] { OZK_TRACE("from a nameless task\n"); }, nullptr, 0, 0);
    task_start();
    OZK_TRACE("from the scheduler\n");
    std::string text = ozktest::read_file(dir + "/Debug-" + std::to_string(getpid()));
    EXPECT_NE(text.find("worker: from the worker"), std::string::npos) << text;
    EXPECT_NE(text.find("T0: from the scheduler"), std::string::npos) << text;
    char nameless[64];
    // Without a name, a task is shown as "task" and the address of its record in hexadecimal.
    snprintf(nameless, sizeof nameless, "task0x%lx: from a nameless task", (unsigned long)anon);
    EXPECT_NE(text.find(nameless), std::string::npos) << text;
}

// The main thread is the scheduler task from the start: its id is defined before any task.
TEST(TaskPointers, MainThreadIdBeforeAnyTask) {
    EXPECT_EQ(task_get_taskid(), TaskZero);
    zero();
    EXPECT_EQ(task_get_taskid(), TaskZero);
    task_start();
    EXPECT_EQ(task_get_taskid(), TaskZero);
}

// Mappings of the process, counted.
size_t mappings() {
    // The file has one line for each mapping, so counting newlines counts mappings.
    std::string maps = ozktest::read_file("/proc/self/maps");
    size_t n = 0;
    for (char c : maps)
        n += c == '\n';
    return n;
}

// Runs counts started bodies over both task_start calls and is not reset between them; a body
// spawns a successor while Runs is below Limit.
int Runs, Limit;

// Leaves some frames on its stack before it ends, so a reused stack starts from dirty memory.
void deep(int level) {
    volatile char buf[2000];
    memset((void *)buf, level, sizeof buf);
    if (level > 0)
        deep(level - 1);
}

// A finished task's record and stack serve the next task: a program that keeps spawning
// short-lived tasks (one spawned by the one before) stays the size of its busiest moment.
TEST(TaskStacks, FinishedTasksAreReclaimed) {
    zero();
    static std::vector<Task *> seen;
    // Static so that the body can name itself when it creates its successor without capturing
    // anything.
    static void (*body)() = [] {
        seen.push_back(task_get_taskid());
        // The depth varies from 0 to 6, so each reuse meets a stack dirtied to a different extent.
        deep(Runs % 7);
        if (++Runs < Limit) {
            ASSERT_NE(task_create(body, nullptr, 0, 0), nullptr);
        }
    };
    // A single warm-up task first, so that the first stack is already part of the mapping count
    // taken as the baseline.
    Limit = 1;
    Task *first = task_create(body, nullptr, 0, 0);
    task_start();
    size_t before = mappings();
    seen.clear();
    // Runs is already 1 from the warm-up, so the chain adds 2000 bodies and stops at 2001.
    Limit = 2001;
    task_create(body, nullptr, 0, 0);
    task_start();
    EXPECT_EQ(Runs, 2001);
    // One more stack, and the sanitizer's own bookkeeping: far below a mapping per task.
    EXPECT_LE(mappings(), before + 100) << "stacks are mapped again and again";
    // Two records at most take turns: the spawner is still finishing when its child starts.
    std::vector<Task *> distinct;
    for (Task *t : seen)
        if (std::find(distinct.begin(), distinct.end(), t) == distinct.end())
            distinct.push_back(t);
    EXPECT_LE(distinct.size(), 2u);
    // The first task of the chain must get the warm-up task's record, which was free by then.
    EXPECT_EQ(seen.front(), first);
    EXPECT_EQ(task_QueryTaskCount(), 1 + 2001) << "every creation still counts";
}

// A reused record starts as a new one: nothing of the finished task's state is left.
TEST(TaskStacks, ReusedRecordStartsClean) {
    zero();
    static int cell_old, cell_new;
    // Gives the first task a group, a name, both pointers and a switch-in cell, so that leftovers
    // of each would show in the second.
    Task *old = task_create(
        [] {
            task_set_gid(9);
            task_set_name("old");
            task_SetSStructPtr(&cell_old);
            task_SetRpcM(&cell_old);
        },
        &cell_old, 5, 0);
    task_start();
    ASSERT_EQ(old->state, TASK_FINISHED);
    Trace.clear();
    Task *t = task_create(
        [] {
            rec(task_get_name() == nullptr ? "unnamed" : "named?");
            rec(task_QuerySStructPtr() == nullptr && task_QueryRpcM() == nullptr ? "clean"
                                                                                 : "stale");
            // Expected "-1/7/0": no group, the new cell loaded with the new value, and the old
            // cell left at 0 although the record once pointed at it.
            rec(std::to_string(CurTask->gid) + "/" + std::to_string(cell_new) + "/" +
                std::to_string(cell_old));
        },
        &cell_new, 7, 0);
    // The record's address is reused but its number is not: the second task is number 2.
    EXPECT_EQ(t, old);
    EXPECT_EQ(t->state, TASK_RUNNABLE);
    EXPECT_EQ(t->taskno, 2);
    task_signal(9, 1); // the old group key is gone: nothing to wake
    task_start();
    EXPECT_EQ(trace(), "unnamed clean -1/7/0");
}

// Per-task pointers follow the running task.
TEST(TaskPointers, FollowTheRunningTask) {
    EXPECT_EQ(task_QuerySStructPtr(), nullptr);
    task_SetSStructPtr(&CellA); // no task current: ignored
    zero();
    static int sa, sb;
    task_create(
        [] {
            task_SetSStructPtr(&sa);
            task_SetRpcM(&sb);
            // Lets the second task run in between. It must see its own null pointers, and the
            // first must find its two pointers again afterwards.
            task_swtch();
            rec(task_QuerySStructPtr() == &sa && task_QueryRpcM() == &sb ? "A" : "A?");
        },
        nullptr, 0, 0);
    task_create(
        [] {
            rec(task_QuerySStructPtr() == nullptr && task_QueryRpcM() == nullptr ? "B" : "B?");
            rec(task_get_taskid() == CurTask ? "id" : "id?");
        },
        nullptr, 0, 0);
    Trace.clear();
    task_start();
    EXPECT_EQ(trace(), "B id A");
    // Back in the scheduler task the pointer is null: neither the first task's value nor the one
    // set before registration shows here.
    EXPECT_EQ(task_QuerySStructPtr(), nullptr);
    EXPECT_EQ(task_IsMultithreaded(), 0);
}

} // namespace
