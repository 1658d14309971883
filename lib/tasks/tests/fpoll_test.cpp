// The event loop: waits computed from deadlines and callouts, callout order, descriptor
// handling, handlers that change the tables, and the signals that open only inside the wait.
#include "tasks/fpoll.h"

#include <atomic>
#include <errno.h>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "spindle_priv.h"
#include "svr5/stropts.h"
#include "tasks/task.h"
#include "testsupport/support.h"

namespace {

// Captureless handlers and callouts share no state with the test body, so they log here, and the
// order of entries is the order they ran in.
std::vector<std::string> Trace;

void rec(const std::string &s) {
    Trace.push_back(s);
}

// Joins the entries with single spaces, so "c" then "d" gives "c d". An empty trace gives "",
// which the tests use to show that nothing ran.
std::string trace() {
    std::string out;
    for (const std::string &s : Trace)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

// Test clock and wait: the wait records its timeout, lets Ready mark descriptors, and moves the
// clock on by the time it would have slept when nothing is ready.
time_t Now = 1000000;
// One timeout in milliseconds per call of fake_wait, in call order; -1 means a wait with no limit.
// An empty list shows that the loop returned without waiting.
std::vector<int> Waits;
// Stands in for the kernel: it sets revents on the slots and returns how many it marked. When it
// is empty, nothing is ready.
std::function<int(struct pollfd *, nfds_t)> Ready;

time_t fake_clock() {
    return Now;
}

// The clock moves only when nothing is ready and the timeout is positive, so a Ready function that
// wants time to pass must move Now itself. The division drops parts of a second: 10000 adds 10,
// while 0 and -1 add nothing.
int fake_wait(struct pollfd *fds, nfds_t n, int ms, const sigset_t *) {
    Waits.push_back(ms);
    int ready = Ready ? Ready(fds, n) : 0;
    if (ready == 0 && ms > 0)
        Now += ms / 1000;
    return ready;
}

// Marks every slot of fd ready with POLLIN; returns how many.
int mark(struct pollfd *fds, nfds_t n, int fd) {
    int count = 0;
    // Walks all the slots passed in, not just the registered ones, and leaves revents alone in
    // slots that do not match. Tests that mark two descriptors add the two counts together.
    for (nfds_t i = 0; i < n; i++)
        if (fds[i].fd == fd) {
            fds[i].revents = POLLIN;
            count++;
        }
    return count;
}

int Pipe[2] = {-1, -1};

// A registered descriptor that never becomes ready by itself.
int idle() {
    // The pipe is made once and reused by later calls in the same process. Both ends stay open, so
    // its read end sees neither data nor a hangup, even in the tests that really wait.
    if (Pipe[0] < 0 && pipe(Pipe) != 0)
        return -1;
    fpoll_add(Pipe[0], nullptr, nullptr, 0, POLLIN);
    return Pipe[0];
}

// Replaces clock and wait as a pair: the fake wait moves the same Now that the fake clock returns,
// so a 30-second deadline is reached without sleeping.
void hooks() {
    fpoll_test_hooks(fake_clock, fake_wait);
}

void named_callout(void *arg) {
    rec(static_cast<const char *>(arg));
}

// Writes "name:arg2:events", so "h:7:1" is handler h with argument 7 and POLLIN, and a timeout
// shows 0 as its events. arg1 must be a real string here; the tests pass null only with
// registrations they expect to be refused.
int record_handler(void *arg1, intptr_t arg2, intptr_t events) {
    rec(std::string(static_cast<const char *>(arg1)) + ":" + std::to_string(arg2) + ":" +
        std::to_string(events));
    return 0;
}

struct LoopCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    // A plain function pointer, so a case's outer lambda cannot capture anything and has to use
    // the globals above.
    void (*run)();
};

const LoopCase kCases[] = {
    {"NothingToWaitForReturnsZeroAtOnce",
     [] {
         hooks();
         EXPECT_EQ(fpoll_poll(), 0);
         // A descriptor and a callout are added and taken away again, so the second poll checks
         // tables that have been used and emptied, not just untouched ones.
         fpoll_add(7, nullptr, nullptr, 0, POLLIN);
         fpoll_delete(7);
         callout_deleteid(callout_add(named_callout, (void *)"c", 10, 0));
         EXPECT_EQ(fpoll_poll(), 0);
         // With nothing that could end it, a wait would last for ever; the loop has to return
         // before it waits at all.
         EXPECT_TRUE(Waits.empty());
         EXPECT_EQ(trace(), "");
     }},
    {"CalloutAloneIsWaitedFor",
     [] {
         hooks();
         callout_add(named_callout, (void *)"c", 10, 0);
         callout_add(named_callout, (void *)"d", 25, 0);
         EXPECT_EQ(fpoll_poll(), 1);
         EXPECT_EQ(trace(), "c");
         EXPECT_EQ(fpoll_poll(), 1);
         // The first wait moves the clock by 10 seconds, so the callout due at 25 has 15 left. The
         // second wait is measured from the current time, not from when the callout was added.
         EXPECT_EQ(Waits, (std::vector<int>{10000, 15000}));
         EXPECT_EQ(trace(), "c d");
         EXPECT_EQ(fpoll_poll(), 0) << "nothing left";
     }},
    {"TenSecondCalloutWaitsTenThousandMs",
     [] {
         hooks();
         idle();
         callout_add(named_callout, (void *)"c", 10, 0);
         EXPECT_EQ(fpoll_poll(), 1);
         EXPECT_EQ(Waits, std::vector<int>{10000});
         EXPECT_EQ(trace(), "c");
         EXPECT_EQ(fpoll_test_poll_time(), -1) << "the last callout is gone";
     }},
    {"CalloutsRunByDueTime",
     [] {
         hooks();
         idle();
         callout_add(named_callout, (void *)"30", 30, 0);
         callout_add(named_callout, (void *)"10", 10, 0);
         callout_add(named_callout, (void *)"20", 20, 0);
         for (int i = 0; i < 3; i++)
             fpoll_poll();
         EXPECT_EQ(trace(), "10 20 30");
         // Added as 30, 10, 20 but due in the order 10, 20, 30, so each pass is 10 seconds from
         // the next deadline.
         EXPECT_EQ(Waits, (std::vector<int>{10000, 10000, 10000}));
     }},
    {"EqualDueTimesRunInTheOrderAdded",
     [] {
         hooks();
         idle();
         callout_add(named_callout, (void *)"a", 5, 0);
         // The third argument is a delay and the fourth an absolute time. Now + 5 is the same
         // moment as a delay of 5, so all three fall due together and one pass runs them all.
         callout_add(named_callout, (void *)"b", 0, Now + 5);
         callout_add(named_callout, (void *)"c", 5, 0);
         fpoll_poll();
         EXPECT_EQ(trace(), "a b c");
     }},
    {"CalloutAddingACalloutEndsThePass",
     [] {
         hooks();
         idle();
         callout_add(
             [](void *) {
                 rec("a");
                 // Added when the clock stands at 5 seconds, so x is due at 8. The pass stops
                 // after this callout although b is due as well.
                 callout_add(named_callout, (void *)"x", 3, 0);
             },
             nullptr, 5, 0);
         callout_add(named_callout, (void *)"b", 5, 0);
         fpoll_poll();
         EXPECT_EQ(trace(), "a");
         fpoll_poll(); // b is overdue: no wait
         EXPECT_EQ(trace(), "a b");
         fpoll_poll();
         EXPECT_EQ(trace(), "a b x");
         // The zero wait for b does not move the clock, so x still has its full 3 seconds left in
         // the third pass.
         EXPECT_EQ(Waits, (std::vector<int>{5000, 0, 3000}));
     }},
    {"CalloutBeyondMaxPollMeansNoLimit",
     [] {
         hooks();
         idle();
         // 3000000 seconds would be 3000000000 ms, more than a 32-bit int timeout can hold.
         callout_add(named_callout, (void *)"far", 3000000, 0);
         fpoll_poll();
         EXPECT_EQ(Waits, std::vector<int>{-1});
         EXPECT_EQ(fpoll_test_poll_time(), -1);
         // The limit itself still counts as a normal deadline; only a longer delay turns into -1.
         callout_add(named_callout, (void *)"near", FPOLL_MAX_POLL, 0);
         fpoll_poll();
         EXPECT_EQ(Waits.back(), FPOLL_MAX_POLL * 1000);
     }},
    {"ReadyDescriptorHoldsCalloutsBack",
     [] {
         hooks();
         int fd = idle();
         // fd + 100 need not be open: only the fake wait sees it, and that just compares numbers.
         fpoll_add(fd + 100, record_handler, (void *)"h", 7, POLLIN);
         callout_add(named_callout, (void *)"c", 1, 0);
         Ready = [fd](struct pollfd *fds, nfds_t n) {
             // Two seconds per pass make the 1-second callout overdue in the first pass already,
             // yet it stays back as long as a descriptor is ready.
             Now += 2;
             return mark(fds, n, fd + 100);
         };
         for (int i = 0; i < 3; i++)
             fpoll_poll();
         EXPECT_EQ(trace(), "h:7:1 h:7:1 h:7:1");
         Ready = nullptr;
         fpoll_poll();
         EXPECT_EQ(trace(), "h:7:1 h:7:1 h:7:1 c");
         EXPECT_EQ(Waits[3], 0) << "the callout was overdue";
     }},
    {"ReadyDescriptorDisarmsItsTimeout",
     [] {
         hooks();
         int fd = idle();
         fpoll_add(fd + 100, record_handler, (void *)"h", 1, POLLIN);
         fpoll_timeout(fd + 100, record_handler, (void *)"timeout", 2, 30);
         Ready = [fd](struct pollfd *fds, nfds_t n) {
             Now += 5;
             return mark(fds, n, fd + 100);
         };
         fpoll_poll();
         EXPECT_EQ(Waits, std::vector<int>{30000});
         EXPECT_EQ(trace(), "h:1:1");
         Ready = nullptr;
         // Moves far past the old 30-second deadline. Had the timeout stayed armed, it would now
         // be overdue and the wait would be 0 instead of -1.
         Now += 100;
         fpoll_poll();
         EXPECT_EQ(Waits.back(), -1);
         EXPECT_EQ(trace(), "h:1:1") << "the timeout never fires";
     }},
    {"IdleDescriptorTimeoutFires",
     [] {
         hooks();
         int fd = idle();
         // The timeout brings its own handler, so it can fire on a descriptor that was registered
         // with a null one.
         fpoll_timeout(fd, record_handler, (void *)"timeout", 2, 3);
         fpoll_poll();
         EXPECT_EQ(Waits, std::vector<int>{3000});
         EXPECT_EQ(trace(), "timeout:2:0");
         EXPECT_EQ(fpoll_test_poll_time(), -1);
         // A timeout needs a registered descriptor, and fd + 1 was not added.
         EXPECT_EQ(fpoll_timeout(fd + 1, record_handler, nullptr, 0, 3), -1);
     }},
    {"EarliestOfTimeoutsAndCallouts",
     [] {
         hooks();
         int fd = idle();
         fpoll_add(fd + 100, nullptr, nullptr, 0, POLLIN);
         fpoll_timeout(fd, record_handler, (void *)"t1", 0, 40);
         fpoll_timeout(fd + 100, record_handler, (void *)"t2", 0, 25);
         callout_add(named_callout, (void *)"c", 30, 0);
         fpoll_poll();
         EXPECT_EQ(trace(), "t2:0:0");
         fpoll_poll();
         EXPECT_EQ(trace(), "t2:0:0 c");
         fpoll_poll();
         EXPECT_EQ(trace(), "t2:0:0 c t1:0:0");
         // The deadlines are 25, 30 and 40 seconds from the start, so the gaps between them are
         // 25, 5 and 10, whichever kind comes next.
         EXPECT_EQ(Waits, (std::vector<int>{25000, 5000, 10000}));
     }},
    {"YieldMakesTheNextWaitZero",
     [] {
         hooks();
         idle();
         task_create(nullptr, nullptr, 0, 1);
         static Task *yielder;
         yielder = task_create([] { task_yield(); }, nullptr, 0, 0);
         callout_add(named_callout, (void *)"c", 50, 0);
         task_start();
         // By the time task_start returns here, the second task has run as far as its task_yield.
         EXPECT_EQ(yielder->state, TASK_YIELDED);
         fpoll_poll();
         // The callout is 50 seconds off, but a yielded task wants to run again soon, so the pass
         // must not sleep. The same pass moves the task on to TASK_RELEASED.
         EXPECT_EQ(Waits, std::vector<int>{0});
         EXPECT_EQ(yielder->state, TASK_RELEASED);
         task_swtch();
         EXPECT_EQ(yielder->state, TASK_FINISHED);
         fpoll_poll();
         // The zero wait took no time and the yield is used up, so the callout's whole 50 seconds
         // remain.
         EXPECT_EQ(Waits.back(), 50000);
     }},
    {"PastAbsoluteTimeGivesNull",
     [] {
         hooks();
         EXPECT_EQ(callout_add(named_callout, nullptr, 0, Now - 1), nullptr);
         // A time equal to the present is accepted; one second earlier is refused. No poll
         // follows, so the null argument is not read by named_callout.
         EXPECT_NE(callout_add(named_callout, nullptr, 0, Now), nullptr);
         EXPECT_EQ(callout_add(nullptr, nullptr, 5, 0), nullptr);
     }},
    {"DescriptorsOutsideTheRangeAreRefused",
     [] {
         hooks();
         int fd = idle();
         // 65536 is the first value refused at the top, and 65535 below is the last one accepted.
         for (int bad : {70000, 65536, -1, -5}) {
             errno = 0;
             EXPECT_EQ(fpoll_add(bad, record_handler, nullptr, 0, POLLIN), -1) << bad;
             EXPECT_EQ(errno, EBADF) << bad;
             EXPECT_EQ(fpoll_event(bad, POLLOUT), -1) << bad;
         }
         EXPECT_EQ(fpoll_add(65535, nullptr, nullptr, 0, POLLIN), 0);
         EXPECT_EQ(fpoll_test_nfds(), 2);
         // fd + 1 is within the range but not registered: changes to it return -1, and delete and
         // pop leave the count at 2.
         EXPECT_EQ(fpoll_event(fd + 1, POLLOUT), -1);
         EXPECT_EQ(fpoll_push(fd + 1, record_handler, nullptr, 0, 0), -1);
         EXPECT_EQ(fpoll_timeout(fd + 1, record_handler, nullptr, 0, 1), -1);
         fpoll_delete(fd + 1);
         fpoll_pop(fd + 1);
         EXPECT_EQ(fpoll_test_nfds(), 2);
         EXPECT_EQ(fpoll_event(fd, POLLIN | POLLPRI), 0);
     }},
    {"EleventhRegistrationGrowsTheTables",
     [] {
         hooks();
         for (int i = 0; i < 10; i++)
             ASSERT_EQ(fpoll_add(100 + i, nullptr, nullptr, 0, POLLIN), 0);
         EXPECT_EQ(fpoll_test_poll_size(), 10);
         ASSERT_EQ(fpoll_add(110, record_handler, (void *)"eleventh", 0, POLLIN), 0);
         EXPECT_EQ(fpoll_test_poll_size(), 15);
         EXPECT_EQ(fpoll_test_nfds(), 11);
         Ready = [](struct pollfd *fds, nfds_t n) {
             // The wait is given the whole table of 15 slots, although only 11 are in use.
             EXPECT_EQ(n, 15u);
             return mark(fds, n, 110);
         };
         fpoll_poll();
         EXPECT_EQ(trace(), "eleventh:0:1");
     }},
    {"SignalListKeepsOrderWhenSigchldLeaves",
     [] {
         fpoll_setsig(SIGALRM);
         fpoll_enable_sigcld();
         fpoll_setsig(SIGTERM);
         // Setting SIGALRM a second time adds no second entry and does not move the first one.
         fpoll_setsig(SIGALRM);
         int list[70];
         ASSERT_EQ(fpoll_test_siglist(list, 70), 3);
         EXPECT_EQ(std::vector<int>(list, list + 3), (std::vector<int>{SIGALRM, SIGCHLD, SIGTERM}));
         // SIGCHLD sits in the middle, so taking it out shows that the later entries close up
         // without changing order.
         fpoll_disable_sigcld();
         ASSERT_EQ(fpoll_test_siglist(list, 70), 2);
         EXPECT_EQ(std::vector<int>(list, list + 2), (std::vector<int>{SIGALRM, SIGTERM}));
     }},
};

class LoopTable : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopTable, Behaves) {
    // A Ready or a trace left by an earlier test would change this case's result. Now is not
    // reset, so the cases give their times relative to it.
    Trace.clear();
    Waits.clear();
    Ready = nullptr;
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(Edge, LoopTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LoopCase> &info) {
                             return std::string(info.param.name);
                         });

// A task that sleeps on a callout, in a program with no descriptor: the main loop waits for the
// callout and the task runs on.
TEST(FpollLoop, TaskSleepingOnACalloutAloneWakes) {
    hooks();
    Trace.clear();
    task_create(nullptr, nullptr, 0, 1);
    task_create(
        [] {
            // The callout runs inside fpoll_poll and only enables the task; the task itself goes
            // on in the task_swtch that follows. CurTask is read here, while the sleeping task is
            // the current one.
            callout_add([](void *t) { task_enable(static_cast<Task *>(t)); }, CurTask, 30, 0);
            rec("sleep");
            task_pause();
            rec("woke");
        },
        nullptr, 0, 0);
    task_start();
    int passes = 0;
    // Ends when the loop has nothing left to wait for and returns 0; the counter stops a loop that
    // keeps finding work.
    while (fpoll_poll() > 0 && passes++ < 10)
        task_swtch();
    EXPECT_EQ(trace(), "sleep woke");
    EXPECT_EQ(Waits, std::vector<int>{30000});
    // Counts from the starting value 1000000, so Now must not have been moved before this test
    // runs.
    EXPECT_EQ(Now, 1000030);
}

// The listed signals are held outside the wait and open inside it.
TEST(FpollSignals, ListedSignalsOpenOnlyInsideTheWait) {
    fpoll_test_hooks(fake_clock, [](struct pollfd *, nfds_t, int, const sigset_t *mask) {
        // Looks at the mask handed to the wait, not the thread's own mask: a signal missing from
        // it can be delivered during the wait.
        rec(sigismember(mask, SIGUSR2) ? "held" : "open");
        return 0;
    });
    idle();
    fpoll_setsig(SIGUSR2);
    sigset_t cur;
    // With a null set the call changes nothing and only reads the current mask, whatever the first
    // argument says.
    pthread_sigmask(SIG_BLOCK, nullptr, &cur);
    EXPECT_TRUE(sigismember(&cur, SIGUSR2));
    fpoll_poll();
    EXPECT_EQ(trace(), "open");
    pthread_sigmask(SIG_BLOCK, nullptr, &cur);
    EXPECT_TRUE(sigismember(&cur, SIGUSR2));
}

// Handlers change the tables during a pass.
int FdA = 200, FdB = 201, FdC = 202, FdD = 203;

TEST(FpollHandlers, DeletedSlotReusedInThePassGetsNoStaleEvents) {
    hooks();
    Trace.clear();
    fpoll_add(
        FdA,
        [](void *, intptr_t, intptr_t) {
            rec("A");
            fpoll_delete(FdB);
            fpoll_add(FdC, record_handler, (void *)"C", 0, POLLIN); // lands in B's slot
            return 0;
        },
        nullptr, 0, POLLIN);
    // Added after A, so A's handler runs first in the walk and deletes B while B's event is still
    // pending.
    fpoll_add(FdB, record_handler, (void *)"B", 0, POLLIN);
    Ready = [](struct pollfd *fds, nfds_t n) { return mark(fds, n, FdA) + mark(fds, n, FdB); };
    // The result is the count from the wait, not the number of handlers run: B was counted but is
    // gone before its turn, and C must not receive B's event.
    EXPECT_EQ(fpoll_poll(), 2);
    EXPECT_EQ(trace(), "A");
    Ready = [](struct pollfd *fds, nfds_t n) { return mark(fds, n, FdC); };
    fpoll_poll();
    EXPECT_EQ(trace(), "A C:0:1");
}

TEST(FpollHandlers, GrowingTheTablesInTheWalkIsSafe) {
    hooks();
    Trace.clear();
    fpoll_add(
        FdA,
        [](void *, intptr_t, intptr_t) {
            rec("A");
            // Adds 40 entries to a full table of ten while the walk is still going on, so the
            // tables grow under it. D, in the last old slot, must still get its event afterwards.
            for (int i = 0; i < 40; i++)
                fpoll_add(1000 + i, nullptr, nullptr, 0, POLLIN);
            return 0;
        },
        nullptr, 0, POLLIN);
    for (int i = 0; i < 8; i++)
        fpoll_add(300 + i, nullptr, nullptr, 0, POLLIN);
    fpoll_add(FdD, record_handler, (void *)"D", 4, POLLIN); // the last of the first ten slots
    Ready = [](struct pollfd *fds, nfds_t n) { return mark(fds, n, FdA) + mark(fds, n, FdD); };
    fpoll_poll();
    EXPECT_EQ(trace(), "A D:4:1");
    // FdA, the eight fillers and FdD make 10, and the 40 added by the handler bring the total to
    // 50.
    EXPECT_EQ(fpoll_test_poll_size(), 50);
    EXPECT_EQ(fpoll_test_nfds(), 50);
}

TEST(FpollHandlers, PushRoutesToATemporaryHandlerAndPopRestores) {
    hooks();
    Trace.clear();
    fpoll_add(FdA, record_handler, (void *)"orig", 1, POLLIN);
    fpoll_timeout(FdA, record_handler, (void *)"tmo", 0, 60);
    unsigned short seen = 0;
    Ready = [&seen](struct pollfd *fds, nfds_t n) {
        for (nfds_t i = 0; i < n; i++)
            if (fds[i].fd == FdA)
                seen = (unsigned short)fds[i].events;
        return mark(fds, n, FdA);
    };
    // Puts another handler and event mask in front of the registered ones until fpoll_pop.
    ASSERT_EQ(fpoll_push(FdA, record_handler, (void *)"pushed", 2, POLLOUT), 0);
    fpoll_poll();
    EXPECT_EQ(seen, POLLOUT);
    // The events value is 1 although POLLOUT was asked for, because mark sets POLLIN whatever the
    // slot requests.
    EXPECT_EQ(trace(), "pushed:2:1");
    fpoll_pop(FdA);
    Ready = [&seen](struct pollfd *fds, nfds_t n) {
        for (nfds_t i = 0; i < n; i++)
            if (fds[i].fd == FdA)
                seen = (unsigned short)fds[i].events;
        // Reports nothing ready, so this time the fake wait moves the clock on to the restored
        // deadline. The earlier ready pass took no time, which leaves the full 60 seconds.
        return 0;
    };
    fpoll_poll();
    EXPECT_EQ(seen, POLLIN);
    // The restored timeout is armed again and counted: it fires at its old deadline.
    EXPECT_EQ(Waits.back(), 60000);
    EXPECT_EQ(trace(), "pushed:2:1 tmo:0:0");
    EXPECT_EQ(fpoll_test_poll_time(), -1);
}

TEST(FpollHandlers, ZeroSecondTimeoutFiresInAReadyPassWithZeroWait) {
    hooks();
    Trace.clear();
    fpoll_add(FdA, record_handler, (void *)"A", 0, POLLIN);
    fpoll_add(FdB, record_handler, (void *)"B", 0, POLLIN);
    fpoll_timeout(FdB, record_handler, (void *)"tmoB", 0, 0);
    Ready = [](struct pollfd *fds, nfds_t n) { return mark(fds, n, FdA); };
    fpoll_poll();
    EXPECT_EQ(Waits, std::vector<int>{0});
    // Unlike a callout, a descriptor's timeout is not held back by another ready descriptor. A
    // zero delay is due at the present time, so it fires in this pass, after A.
    EXPECT_EQ(trace(), "A:0:1 tmoB:0:0");
}

// A stream pipe holding the rest of a partly read message counts as readable, though the socket
// itself has nothing more to read.
TEST(FpollRealTime, PipeRemainderCountsAsReadable) {
    Trace.clear();
    int fds[2];
    ASSERT_EQ(str_pipe(fds), 0);
    char data[100] = "a message longer than the first read";
    // The message is the whole 100-byte array, not just its text. The 10-byte read below therefore
    // leaves 90 bytes held in the library.
    struct strbuf out = {0, (int)sizeof data, data};
    ASSERT_EQ(putmsg(fds[0], nullptr, &out, 0), 0);
    char part[10];
    struct strbuf in = {(int)sizeof part, 0, part};
    int flags = 0;
    ASSERT_EQ(getmsg(fds[1], nullptr, &in, &flags), MOREDATA);
    ASSERT_EQ(str_held(fds[1]), 1);
    fpoll_add(fds[1], record_handler, (void *)"pipe", 0, POLLIN);
    // By default SIGALRM ends the process, so a wait that misses the held bytes fails the test
    // instead of hanging.
    alarm(5);
    fpoll_poll();
    alarm(0);
    EXPECT_EQ(trace(), "pipe:0:1");
}

// Without hooks: a 1-second callout over a real wait.
TEST(FpollRealTime, OneSecondCallout) {
    idle();
    Trace.clear();
    callout_add(named_callout, (void *)"c", 1, 0);
    auto start = std::chrono::steady_clock::now();
    // Allows for passes that end before the callout is due, but not without limit.
    for (int i = 0; i < 5 && Trace.empty(); i++)
        fpoll_poll();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(trace(), "c");
    // The bounds are wide because callout times are whole seconds, while the elapsed time is
    // measured in fractions.
    EXPECT_GT(s, 0.3);
    EXPECT_LT(s, 2.5);
}

// A listed signal that arrives just before the wait still ends it: 1000 times, each sent after
// the loop is back in its wait (or about to enter it), every wait ends within a second.
std::atomic<int> Caught;
unsigned char LoopLps[TASK_LPS_SIZE];

TEST(FpollRealTime, SignalJustBeforeTheWaitEndsIt) {
    task_SetLPS(LoopLps);
    task_create(nullptr, nullptr, 0, 1);
    task_start();
    idle();
    struct sigaction sa = {};
    // Only adds to an atomic counter: the sender thread reads it, and a signal handler may do
    // little more.
    sa.sa_handler = [](int) { Caught++; };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    fpoll_setsig(SIGTERM); // held in this thread, and in the sender that inherits the mask
    pthread_t loop = pthread_self();
    constexpr int kRounds = 1000;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        auto in_poll = [] {
            // The loop's thread changes this byte while the sender reads it, hence the atomic
            // load. Only the low four bits are compared.
            return (__atomic_load_n(&LoopLps[12 + 6], __ATOMIC_ACQUIRE) & 0x0F) == 1;
        };
        for (int i = 0; i < kRounds && !stop; i++) {
            // Sends signal i only after the i before it were caught. Pending signals of one kind
            // do not queue, so two sent close together could count once and Caught would never
            // reach kRounds.
            while (!stop && !(Caught.load() == i && in_poll()))
                std::this_thread::yield();
            // Aimed at the loop's thread, since that is the one whose wait has to end.
            pthread_kill(loop, SIGTERM);
        }
    });
    double worst = 0;
    for (int i = 0; i < kRounds && Caught.load() < kRounds; i++) {
        auto start = std::chrono::steady_clock::now();
        alarm(5); // a lost signal must fail the test, not hang it
        fpoll_poll();
        alarm(0);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        worst = s > worst ? s : worst;
    }
    // Must come before the join: if the loop ended early, the sender would otherwise spin for a
    // count that no longer comes.
    stop = true;
    sender.join();
    EXPECT_EQ(Caught.load(), kRounds);
    EXPECT_LT(worst, 1.0);
}

// With debugsignal yes, SIGUSR1 during the wait toggles the trace; the line is written only when
// the trace has just been switched on.
std::string debug_text(const std::string &dir) {
    // The file name carries the process id, so the text read is this process's own trace.
    return ozktest::read_file(dir + "/Debug-" + std::to_string(getpid()));
}

int count_caught(const std::string &dir) {
    std::string text = debug_text(dir);
    int n = 0;
    // Stepping one past each match stops find from returning the same one again.
    for (size_t pos = 0; (pos = text.find("Caught signal 10", pos)) != std::string::npos; pos++)
        n++;
    return n;
}

TEST(FpollDebugSignal, SigusrOneTogglesTheTrace) {
    std::string dir = ozktest::fresh_dir("debug");
    // Set before the first descriptor is added. The test never calls fpoll_setsig, yet SIGUSR1
    // must be in the list below.
    ASSERT_EQ(Ini_kadd(INI_DEBUGSIGNAL, "yes"), 0);
    Debug_chgstate(0);
    idle();
    int list[70];
    int n = fpoll_test_siglist(list, 70);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(list[0], SIGUSR1);
    alarm(10);      // a signal that never opens the wait must fail the test, not hang it
    raise(SIGUSR1); // held: pending until the wait
    // Still 0: the raised signal is blocked, so its handler has not run yet.
    EXPECT_EQ(Debug_getstate(), 0);
    // The idle pipe never becomes ready and no deadline is set, so only the pending signal can end
    // this wait.
    fpoll_poll();
    EXPECT_EQ(Debug_getstate(), 1);
    EXPECT_EQ(count_caught(dir), 1);
    raise(SIGUSR1);
    fpoll_poll();
    EXPECT_EQ(Debug_getstate(), 0);
    EXPECT_EQ(count_caught(dir), 1) << "no line when the trace was switched off\n"
                                    << debug_text(dir);
    alarm(0);
}

} // namespace
