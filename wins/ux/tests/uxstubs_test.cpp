// Threads, recursive locks, thread-local slots, interlocked words and exception frames.
#include <gtest/gtest.h>

#include <atomic>
#include <semaphore.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/debug.h"
#include "testsupport/support.h"
#include "wins/ux.h"
#include "wins/winsglob.h"

namespace {

// A one-shot hand-over between two threads.
struct Gate {
    // The count starts at 0, so wait() blocks until open(). An open() that comes first is
    // remembered by the semaphore and not lost.
    sem_t sem;
    Gate() { sem_init(&sem, 0, 0); }
    ~Gate() { sem_destroy(&sem); }
    void open() { sem_post(&sem); }
    void wait() {
        // sem_wait also returns when a signal handler interrupts it, so it is repeated until the
        // semaphore has really been taken.
        while (sem_wait(&sem) != 0) {
        }
    }
};

// ---- Threads ------------------------------------------------------------------------------------

struct ThreadProbe {
    // The probe lives on the stack of the test. The thread fills the fields before it opens the
    // gate, and the test reads them only after its wait.
    Gate done;
    uint32_t seen_id = 0;
    // -1 means not determined, 0 a wrong state, 1 a detached thread with a stack of at least 256
    // KiB.
    int detached = -1;
};

uint32_t probe_thread(void *arg) {
    auto *p = static_cast<ThreadProbe *>(arg);
    p->seen_id = UxGetCurrentThreadId();
    pthread_attr_t attr;
    int state = 0;
    // Reads the attributes of the running thread itself, so the check covers what the thread
    // really got and not what was asked for.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getdetachstate(&attr, &state);
        size_t stack = 0;
        pthread_attr_getstacksize(&attr, &stack);
        p->detached = state == PTHREAD_CREATE_DETACHED && stack >= 256 * 1024 ? 1 : 0;
        pthread_attr_destroy(&attr);
    }
    // Last use of p: once the gate is open the test may return and its stack frame be gone.
    p->done.open();
    UxExitThread(7);
}

TEST(UxThreads, CreateGivesTheNewThreadsIdAndDetaches) {
    ThreadProbe p;
    // Starts at 99, so an equal id below must have been stored by the call.
    uint32_t id = 99;
    // The service routines' 40960-byte stack is raised to the minimum.
    uint32_t tid = UxCreateThread(nullptr, 40960, probe_thread, &p, 12, &id);
    ASSERT_NE(tid, 0u);
    EXPECT_EQ(id, tid);
    p.done.wait();
    EXPECT_EQ(p.seen_id, tid);
    EXPECT_NE(tid, UxGetCurrentThreadId());
    EXPECT_EQ(p.detached, 1);
    EXPECT_EQ(UxCloseHandle(tid), 1);
}

TEST(UxThreads, ForkedChildHasItsOwnId) {
    uint32_t parent = UxGetCurrentThreadId();
    int st = ozktest::run_in_child([parent] {
        // The parent's id was read before the fork, so an id cached there would be copied into the
        // child. The child must see its own process id, both from the call and as the owner
        // recorded in a lock it enters.
        UxCriticalSection cs = UX_CRITICAL_SECTION_INIT;
        UxEnterCriticalSection(&cs);
        bool ok = UxGetCurrentThreadId() == uint32_t(getpid()) &&
                  UxGetCurrentThreadId() != parent && cs.owner == int32_t(getpid());
        // The result travels in the exit status, because a failed expectation in the child would
        // not be counted in the parent.
        return ok ? 0 : 1;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

TEST(UxThreads, CreateFailureGivesZero) {
    uint32_t id = 5;
    // A null start routine makes the create fail. The id must then be overwritten with 0 and not
    // keep the 5.
    EXPECT_EQ(UxCreateThread(nullptr, 0, nullptr, nullptr, 0, &id), 0u);
    EXPECT_EQ(id, 0u);
}

TEST(UxThreads, PrioritiesAreKeptAndNeverFail) {
    uint32_t me = UxGetCurrentThreadId();
    EXPECT_EQ(UxSetThreadPriority(me, 15), 1);
    EXPECT_EQ(UxGetThreadPriority(me), 15);
    EXPECT_EQ(UxSetThreadPriority(me, -2), 1);
    EXPECT_EQ(UxGetThreadPriority(me), -2);
}

TEST(UxThreads, SpawnGivesDefaultDispositionsAndAnEmptyMask) {
    // Ignore and block here what the child must not inherit.
    struct sigaction ign = {}, old_int = {}, old_chld = {};
    // Ignored signals and the blocked mask survive both fork and exec, so a program started
    // without a reset would begin with them.
    ign.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ign, &old_int);
    sigaction(SIGCHLD, &ign, &old_chld);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    // The child reports its ignored and blocked sets from /proc.
    char *argv[] = {(char *)"sh", (char *)"-c",
                    (char *)"grep -E '^Sig(Blk|Ign)' /proc/self/status > \"$OZK_ROOT/sigs\"",
                    nullptr};
    // While SIGCHLD is ignored the kernel discards ended children, and waitpid would find none.
    // SIGINT stays ignored and SIGTERM blocked during the spawn, so these are the two the child
    // must have reset.
    sigaction(SIGCHLD, &old_chld, nullptr); // the wait below needs the child kept
    pid_t pid = UxSpawn("/bin/sh", argv);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGINT, &old_int, nullptr);
    ASSERT_GT(pid, 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    std::string sigs = ozktest::read_file(ozktest::root_path("sigs"));
    EXPECT_NE(sigs.find("SigBlk:\t0000000000000000"), std::string::npos) << sigs;
    // Nothing ignored but glibc's two internal signals (32 and 33), which it sets so itself.
    size_t at = sigs.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos);
    // Skips the 8 characters of "SigIgn:" and its tab, then reads the hexadecimal mask. Signal n
    // is bit n - 1, so 32 and 33 together are 0x180000000, and an inherited SIGINT would show as
    // 0x2.
    uint64_t ignored = strtoull(sigs.c_str() + at + 8, nullptr, 16);
    EXPECT_EQ(ignored & ~uint64_t(0x180000000), 0u) << sigs;
    // A program that cannot be started must be reported to the caller as -1, not as the pid of a
    // child that soon exits.
    EXPECT_EQ(UxSpawn("/nonexistent/program", argv), -1);
}

// ---- Recursive locks ----------------------------------------------------------------------------

struct LockProbe {
    UxCriticalSection *cs;
    // Each try takes one open() on both gates. The thread writes result before it opens answered,
    // and the test reads it after waiting there.
    Gate asked, answered;
    int result = -1;
};

// Makes one attempt for each request and ends after the first that succeeds.
uint32_t try_thread(void *arg) {
    auto *p = static_cast<LockProbe *>(arg);
    for (;;) {
        p->asked.wait();
        p->result = UxTryEnterCriticalSection(p->cs);
        // Left again before the answer is given, so the lock is free when the test goes on to
        // delete it.
        if (p->result == 0)
            UxLeaveCriticalSection(p->cs);
        // Kept in a local because p may no longer exist once answered has been opened.
        bool last = p->result == 0;
        p->answered.open();
        if (last)
            return 0;
    }
}

TEST(UxLocks, OwnerReentersAndOthersAreRefusedUntilTheLastLeave) {
    UxCriticalSection cs;
    ASSERT_EQ(UxInitCriticalSection(&cs), 0);
    EXPECT_EQ(cs.count, 0);
    EXPECT_EQ(cs.owner, -1);
    UxEnterCriticalSection(&cs);
    UxEnterCriticalSection(&cs);
    EXPECT_EQ(UxTryEnterCriticalSection(&cs), 0); // the owner: one more level
    EXPECT_EQ(cs.count, 3);
    EXPECT_EQ(cs.owner, int32_t(UxGetCurrentThreadId()));

    LockProbe p{&cs, {}, {}};
    // Must stop the test on failure: without the thread, the wait for an answer below would never
    // end.
    ASSERT_NE(UxCreateThread(nullptr, 0, try_thread, &p, 0, nullptr), 0u);
    // The count goes 3, 2, 1 over the rounds, and the other thread is asked before each leave. It
    // must be refused every time, as a partly released lock still belongs to its owner.
    for (int leave = 0; leave < 3; leave++) {
        p.asked.open();
        p.answered.wait();
        EXPECT_EQ(p.result, EBUSY) << "after " << leave << " leaves";
        UxLeaveCriticalSection(&cs);
    }
    EXPECT_EQ(cs.count, 0);
    EXPECT_EQ(cs.owner, -1);
    // This fourth request succeeds and also ends the thread, so it has to come before the lock is
    // deleted.
    p.asked.open();
    p.answered.wait();
    EXPECT_EQ(p.result, 0);
    UxDeleteCriticalSection(&cs);
}

TEST(UxLocks, HolderReleasesOnARaise) {
    // Uses the static initializer where the test above uses the init call. The raise leaves the
    // frame body past the end of the holder's scope, and the holder has to give up the lock on
    // that way out.
    UxCriticalSection cs = UX_CRITICAL_SECTION_INIT;
    ExcEnter {
        UxLockHolder hold(&cs);
        EXPECT_EQ(cs.count, 1);
        ExcRaise(0xE0000001);
    }
    ExcLeave {}
    EXPECT_EQ(cs.count, 0);
    EXPECT_EQ(cs.owner, -1);
}

// ---- Thread-local slots and interlocked words ---------------------------------------------------

uint32_t tls_thread(void *arg) {
    // Element 0 is the slot number, element 1 the result: 0 while running, 1 for success, 2 for
    // failure.
    auto *slot = static_cast<uint32_t *>(arg);
    int local = 0;
    // The creator has already stored its own pointer in this slot, so a null here shows that the
    // value does not cross over.
    bool fresh = UxTlsGetValue(slot[0]) == nullptr;
    bool set = UxTlsSetValue(slot[0], &local) == 1 && UxTlsGetValue(slot[0]) == &local;
    // The release store pairs with the acquire load in the waiting loop. It is also the last
    // access to the array, which lies on the creator's stack.
    __atomic_store_n(&slot[1], fresh && set ? 1u : 2u, __ATOMIC_RELEASE);
    return 0;
}

TEST(UxTls, SlotsArePerThread) {
    uint32_t slot = UxTlsAlloc();
    ASSERT_NE(slot, UX_TLS_FAILED);
    int mine = 0;
    EXPECT_EQ(UxTlsSetValue(slot, &mine), 1);
    uint32_t a[2] = {slot, 0};
    uint32_t tid = UxCreateThread(nullptr, 0, tls_thread, a, 0, nullptr);
    ASSERT_NE(tid, 0u);
    while (__atomic_load_n(&a[1], __ATOMIC_ACQUIRE) == 0)
        sched_yield();
    EXPECT_EQ(a[1], 1u);
    EXPECT_EQ(UxTlsGetValue(slot), &mine);
    // A slot number that was never handed out reads as null and refuses a store with 0.
    EXPECT_EQ(UxTlsGetValue(0xFFFFFF), nullptr);
    EXPECT_EQ(UxTlsSetValue(0xFFFFFF, &mine), 0);
}

struct CounterRun {
    int32_t *word;
    Gate done;
};

uint32_t counter_thread(void *arg) {
    auto *r = static_cast<CounterRun *>(arg);
    // Two increments and one decrement add 1 per round, so each thread adds 20000 and the four
    // together 80000. A single lost update would change the sum.
    for (int i = 0; i < 20000; i++) {
        UxInterlockedIncrement(r->word);
        UxInterlockedIncrement(r->word);
        UxInterlockedDecrement(r->word);
    }
    r->done.open();
    return 0;
}

TEST(UxInterlocked, CountsFromManyThreadsAndExchangeGivesTheOldValue) {
    int32_t word = 0;
    CounterRun runs[4];
    for (auto &r : runs) {
        r.word = &word;
        ASSERT_NE(UxCreateThread(nullptr, 0, counter_thread, &r, 0, nullptr), 0u);
    }
    // All four threads must have finished before word is read, and before runs and word go out of
    // scope.
    for (auto &r : runs)
        r.done.wait();
    EXPECT_EQ(word, 4 * 20000);
    EXPECT_EQ(UxInterlockedExchange(&word, -5), 4 * 20000);
    EXPECT_EQ(word, -5);
    EXPECT_EQ(InterlockedLock.count, 0);
}

// ---- Exception frames ---------------------------------------------------------------------------

TEST(ExcFrames, BodyWithoutRaiseLeavesWithZero) {
    // Sets up the exception frames of this thread first, so that the level counts from 0.
    ExcThreadInit();
    int ran = 0, handled = 0;
    ExcEnter {
        ran = 1;
        EXPECT_EQ(ExcLevel(), 1);
    }
    ExcLeave {
        handled = 1;
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(ExcLevel(), 0);
}

// Raises code at depth levels below the frame that should catch it.
[[noreturn]] void raise_deep(int depth, uint32_t code) {
    // Called with depth 3 it raises from the fourth nested call, so the code has to pass several
    // plain function frames before it reaches a handler.
    if (depth == 0)
        ExcRaise(code);
    raise_deep(depth - 1, code);
}

TEST(ExcFrames, NestingTable) {
    // In the re-raise row the inner frame has already been left when its handler raises, so the
    // code must go to the outer frame and not back into the same handler.
    struct Case {
        const char *name;
        bool inner_raises;
        bool reraise;       // the inner handler passes the code on
        bool raise_after;   // the outer body raises after the inner frame was left
        int outer_expected; // ExcLeave of the outer frame
        uint32_t outer_code;
    } cases[] = {
        {"inner raise stays inner", true, false, false, 0, 0},
        {"re-raise reaches outer", true, true, false, 1, 0xE0000008},
        {"raise after inner left", false, false, true, 1, 0xE0000017},
        {"no raise", false, false, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int outer_after_inner = 0, inner_handled = 0, outer = -1;
        uint32_t inner_code = 0, outer_code = 0;
        ExcEnter {
            ExcEnter {
                if (c.inner_raises)
                    raise_deep(3, 0xE0000008);
            }
            ExcLeave {
                inner_handled = 1;
                inner_code = ExcGetCode();
                if (c.reraise)
                    ExcRaise(ExcGetCode());
            }
            outer_after_inner = 1;
            if (c.raise_after)
                ExcRaise(0xE0000017);
        }
        ExcLeave {
            outer = 1;
            outer_code = ExcGetCode();
        }
        // The handler sets 1, so a value still at -1 means that the outer body ended without a
        // raise.
        if (outer == -1)
            outer = 0;
        EXPECT_EQ(outer, c.outer_expected);
        EXPECT_EQ(inner_handled, c.inner_raises ? 1 : 0);
        if (c.inner_raises) {
            EXPECT_EQ(inner_code, 0xE0000008u);
        }
        // A re-raise leaves the outer body at once, so the statement after the inner frame must
        // not have run.
        EXPECT_EQ(outer_after_inner, c.reraise ? 0 : 1);
        if (c.outer_expected) {
            EXPECT_EQ(outer_code, c.outer_code);
        }
        EXPECT_EQ(ExcLevel(), 0);
        EXPECT_EQ(ExcAbnormalTermination(), 0);
    }
}

// Enters depth nested frames and raises at the bottom; returns the depth the raise reached.
int nest(int depth, int limit) {
    int caught = 0;
    ExcEnter {
        if (depth == limit)
            ExcRaise(0xE0000001);
        caught = nest(depth + 1, limit);
    }
    ExcLeave {
        caught = depth;
    }
    return caught;
}

TEST(ExcFrames, TwentyNestedFramesWork) {
    EXPECT_EQ(nest(1, EXC_MAX_FRAMES), EXC_MAX_FRAMES);
    EXPECT_EQ(ExcLevel(), 0);
}

// The return value is computed while the frame is still active, hence 1. Leaving the function must
// then take the frame down, which the caller checks through the level.
int return_from_body() {
    ExcEnter {
        return ExcLevel();
    }
    ExcLeave {}
    return -1;
}

TEST(ExcFrames, ReturnAndBreakFromTheBodyLeaveTheFrame) {
    EXPECT_EQ(return_from_body(), 1);
    EXPECT_EQ(ExcLevel(), 0);
    int rounds = 0;
    // The break must end the for loop itself, in the round with i = 2, which makes rounds 3. If it
    // only left the frame, all 5 rounds would run.
    for (int i = 0; i < 5; i++) {
        rounds++;
        ExcEnter {
            if (i == 2)
                break;
        }
        ExcLeave {}
    }
    EXPECT_EQ(rounds, 3);
    EXPECT_EQ(ExcLevel(), 0);
}

TEST(ExcFrames, CleanupBlockRunsAfterARaise) {
    // Records the path: the body raises, the inner handler runs, and then the cleanup, since a
    // handled raise no longer counts as abnormal termination. The outer handler must add nothing.
    std::string order;
    ExcEnter {
        ExcEnter {
            order += "body ";
            ExcRaise(0xC0000017);
        }
        ExcLeave {
            order += "handler ";
        }
        if (!ExcAbnormalTermination())
            order += "cleanup";
    }
    ExcLeave {
        order += " outer";
    }
    EXPECT_EQ(order, "body handler cleanup");
}

// A C++ exception that did not come from ExcRaise must not run the ExcLeave handler, yet the frame
// has to be taken down as it passes, or the level would stay at 1.
TEST(ExcFrames, OtherExceptionsPassThrough) {
    int handled = 0;
    try {
        ExcEnter {
            throw std::runtime_error("rpc");
        }
        ExcLeave {
            handled = 1;
        }
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(ExcLevel(), 0);
}

// Raises without having entered a frame, so the new thread is at level 0.
uint32_t raise_in_bare_thread(void *) {
    ExcRaise(0xE0000001);
}

// Switches tracing through the configuration file, then empties the trace directory, so that later
// checks see only lines written after this call.
void set_trace(bool on) {
    ozktest::write_file(ozktest::root_path("lanman.ini"),
                        on ? "[ozkserver]\ndebug = yes\n" : "[ozkserver]\ndebug = no\n");
    Debug_chgstate(-1);
    ozktest::remove_tree(ozktest::root_path("debug"));
    mkdir(ozktest::root_path("debug").c_str(), 0755);
}

// Each death test has one death statement: its child runs the test body afresh and reads
// lanman.ini once.
TEST(ExcFramesDeath, RaiseAtLevelZeroAbortsWithTheTraceLineWhenTracing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    set_trace(true);
    // The empty pattern accepts whatever is written to the error output; the test rests on the
    // signal and on the trace file, which the parent reads after the child has died.
    EXPECT_EXIT(ExcRaise(0xE0000001), testing::KilledBySignal(SIGABRT), "");
    EXPECT_NE(ozktest::trace_text().find("\tZERO LEVEL --abort\n"), std::string::npos);
    EXPECT_NE(ozktest::trace_text().find("uxstubs       68"), std::string::npos)
        << ozktest::trace_text();
    set_trace(false);
}

TEST(ExcFramesDeath, RaiseAtLevelZeroAbortsSilentlyWithoutTracing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    set_trace(false);
    EXPECT_EXIT(ExcRaise(0xE0000001), testing::KilledBySignal(SIGABRT), "");
    // The process must still abort with tracing off, but no trace text may be left behind.
    EXPECT_EQ(ozktest::trace_text(), "");
}

TEST(ExcFramesDeath, RaiseInAThreadWithoutFramesAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    set_trace(true);
    // The pause keeps the main thread of the child alive until the other thread aborts the
    // process. Without it the statement could finish first and count as not having died.
    EXPECT_EXIT(
        {
            UxCreateThread(nullptr, 0, raise_in_bare_thread, nullptr, 0, nullptr);
            pause();
        },
        testing::KilledBySignal(SIGABRT), "");
    EXPECT_NE(ozktest::trace_text().find("\tZERO LEVEL --abort\n"), std::string::npos);
    set_trace(false);
}

TEST(ExcFramesDeath, TwentyFirstFrameAbortsWithATraceLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    set_trace(true);
    // The abort has to come from entering the frame beyond the limit. If that frame were allowed,
    // the raise at its bottom would be caught there and the child would not die.
    EXPECT_EXIT(nest(1, EXC_MAX_FRAMES + 1), testing::KilledBySignal(SIGABRT), "");
    EXPECT_NE(ozktest::trace_text().find("\tFRAME LIMIT --abort\n"), std::string::npos);
    set_trace(false);
}

} // namespace
