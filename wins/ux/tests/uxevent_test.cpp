// Event objects on pipes and the service routines that log and raise.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "core/shmem.h"
#include "testsupport/support.h"
#include "wins/ux.h"
#include "wins/winscnf.h"
#include "wins/winsevt.h"
#include "wins/winsglob.h"
#include "wins/winsque.h"

// ---- The event log, as the reports reach it -----------------------------------------------------

namespace {

// One event as it arrived at WriteSystemLog below. The routines under test log through EvtLog, the
// writer appends a copy to records, and a test drains them with take_records and compares id,
// type, strings and status. Draining also empties the store, so each call sees just what was
// logged since the one before.
struct Record {
    uint32_t id;
    uint16_t type;
    std::vector<std::string> strings;
    std::vector<uint8_t> data;
    // The i-th 32-bit word of the data, or 0 past its end: 8 bytes hold words 0 and 1, so word(2)
    // gives 0. The tests find the status in word 1.
    uint32_t word(size_t i) const {
        uint32_t v = 0;
        if (4 * i + 4 <= data.size())
            memcpy(&v, &data[4 * i], 4);
        return v;
    }
};
// Guards records, since events are also logged by the threads that the tests start.
std::mutex records_lock;
std::vector<Record> records;

std::vector<Record> take_records() {
    std::lock_guard<std::mutex> g(records_lock);
    std::vector<Record> r;
    // The swap hands over the events and leaves the store empty in one step under the lock.
    r.swap(records);
    return r;
}

} // namespace

// The start values, its own address here and -1 below, are ones the test never expects, so a check
// for null or 0 cannot pass unless AdtInitialize was really called.
static void *adt_base = &adt_base;
static int adt_buffering = -1;
extern "C" int AdtInitialize(void *base, int buffering) {
    adt_base = base;
    adt_buffering = buffering;
    return 1;
}

extern "C" void WriteSystemLog(const char *source, uint32_t event_id, uint16_t type, uint16_t,
                               uint16_t string_count, const char *const *strings, const void *data,
                               uint32_t data_length, uint32_t) {
    Record r{event_id, type, {}, {}};
    // Strings and data are copied because the caller's arrays may be locals, as the string list in
    // log_error is.
    for (uint16_t i = 0; i < string_count; i++)
        r.strings.push_back(strings[i]);
    r.data.assign(static_cast<const uint8_t *>(data),
                  static_cast<const uint8_t *>(data) + data_length);
    EXPECT_STREQ(source, "Wins");
    std::lock_guard<std::mutex> g(records_lock);
    records.push_back(r);
}

namespace {

// The link is the first member, so the address of an element is also the address of its link.
struct Elem {
    UxListEntry link;
};

class UxEvents : public ::testing::Test {
protected:
    static void SetUpTestSuite() { UxRegisterEventSource(0); }
    // Drops events left by an earlier test, so that the counts below start from zero.
    void SetUp() override { take_records(); }
};

// Bytes waiting in the event's pipe, counted without reading them: 1 for a signalled event, 0 for
// an unsignalled one, -1 if the query fails.
int pending(UxEventObject *e) {
    int n = -1;
    ioctl(e->readfd, FIONREAD, &n);
    return n;
}

// Runs fn inside a frame; the raised code, or 0.
template <class F> uint32_t raised_by(F fn) {
    uint32_t code = 0;
    ExcEnter {
        fn();
    }
    ExcLeave {
        code = ExcGetCode();
    }
    return code;
}

TEST_F(UxEvents, RegisterPassesTheSharedMemoryOnlyForFlagOne) {
    uint8_t block[16];
    Scnts = block;
    struct Case {
        int flag;
        void *base;
    } cases[] = {{1, block}, {0, nullptr}, {2, nullptr}};
    // Flag 2 is there to show that the test is for exactly 1, not for any non-zero flag.
    for (const Case &c : cases) {
        EXPECT_EQ(UxRegisterEventSource(c.flag), 1);
        EXPECT_EQ(adt_base, c.base) << c.flag;
        EXPECT_EQ(adt_buffering, 0);
    }
    // The block is a local of this test, so the global must not keep pointing at it.
    Scnts = nullptr;
}

// ---- Event objects ------------------------------------------------------------------------------

TEST_F(UxEvents, AutomaticEventSetTwiceWakesOneWait) {
    UxEventObject *e = UxCreateEvent(nullptr, 0, 0, "auto");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(UxWaitForObject(e, 0), UX_WAIT_TIMEOUT);
    EXPECT_EQ(UxSetEvent(e), 1);
    // The second set finds the event already signalled and adds no byte. One byte is pending, the
    // first wait takes it and the next one times out.
    EXPECT_EQ(UxSetEvent(e), 1);
    EXPECT_EQ(pending(e), 1);
    EXPECT_EQ(UxWaitForObject(e, 0), 0);
    EXPECT_EQ(UxWaitForObject(e, 0), UX_WAIT_TIMEOUT);
    // Reset does nothing on an automatic event.
    UxSetEvent(e);
    EXPECT_EQ(UxResetEvent(e), 1);
    EXPECT_EQ(pending(e), 1);
    UxEventObject *on = UxCreateEvent(nullptr, 0, 1, nullptr);
    char c = 0;
    // Reading the pipe directly shows that an event created signalled already holds its one byte.
    ASSERT_EQ(read(on->readfd, &c, 1), 1);
    EXPECT_EQ(c, 'l');
}

TEST_F(UxEvents, ManualEventStaysSignalledUntilReset) {
    UxEventObject *e = UxCreateEvent(nullptr, 1, 1, nullptr);
    // A wait on a manual event leaves the byte in the pipe, so three waits in a row succeed.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(UxWaitForObject(e, 0), 0);
    EXPECT_EQ(UxResetEvent(e), 1);
    EXPECT_EQ(pending(e), 0);
    EXPECT_EQ(UxWaitForObject(e, 0), UX_WAIT_TIMEOUT);
    EXPECT_EQ(UxResetEvent(e), 1); // nothing waiting: still fine
}

TEST_F(UxEvents, ReadyOrderManualFirstThenLowerIndex) {
    // A wait with no time (a poll) and one that may block (the thread's epoll set) order alike.
    for (int32_t timeout : {0, 50}) {
        UxEventObject *a0 = UxCreateEvent(nullptr, 0, 1, nullptr);
        UxEventObject *m1 = UxCreateEvent(nullptr, 1, 1, nullptr);
        UxEventObject *a2 = UxCreateEvent(nullptr, 0, 1, nullptr);
        UxEventObject *m3 = UxCreateEvent(nullptr, 1, 1, nullptr);
        // The null entry is skipped but keeps its place, so a2 answers as index 3 and m3 as index
        // 4.
        UxEventObject *set[] = {a0, m1, nullptr, a2, m3};
        // Traced: m1 wins twice because waiting does not clear it. Once it is reset the other
        // manual event, m3, gives 4. With that reset too, a0 gives 0 and is used up, then a2 gives
        // 3, and the last wait finds nothing and times out with 258.
        struct Step {
            UxEventObject *reset_before;
            int32_t expected;
        } steps[] = {{nullptr, 1}, {nullptr, 1}, {m1, 4}, {m3, 0}, {nullptr, 3}, {nullptr, 258}};
        for (const Step &s : steps) {
            if (s.reset_before)
                UxResetEvent(s.reset_before);
            EXPECT_EQ(UxWaitForObjects(5, set, 0, timeout), s.expected) << timeout;
        }
        // A signal passed over for a manual event is still there.
        EXPECT_EQ(pending(a0), 0) << timeout;
        UxSetEvent(a0);
        UxSetEvent(m1);
        EXPECT_EQ(UxWaitForObjects(5, set, 0, timeout), 1) << timeout;
        EXPECT_EQ(pending(a0), 1) << timeout;
    }
}

// Shared by all workers. The work event is automatic, so one signal serves one worker; the stop
// event is manual, so a single set reaches all of them.
struct Pool {
    UxEventObject *work;
    UxEventObject *stop;
    std::atomic<int> taken{0};
    std::atomic<long> switches{0};
    std::atomic<int> ended{0};
};

// How often the calling thread gave up the processor by itself, as it does when it blocks, read
// from its status file under /proc. Gives -1 if the line cannot be read.
long own_voluntary_switches() {
    std::string path = "/proc/self/task/" + std::to_string(gettid()) + "/status";
    FILE *f = fopen(path.c_str(), "r");
    long v = -1;
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "voluntary_ctxt_switches: %ld", &v) == 1)
            break;
    if (f)
        fclose(f);
    return v;
}

uint32_t pool_worker(void *arg) {
    auto *p = static_cast<Pool *>(arg);
    UxEventObject *set[] = {p->work, p->stop};
    // Index 0 is work and goes round again; the stop event gives 1 and ends the loop.
    while (UxWaitForObjects(2, set, 0, UX_INFINITE) == 0)
        p->taken++;
    // Added before ended goes up, so the total is complete once the test has seen every worker
    // end.
    p->switches += own_voluntary_switches();
    p->ended++;
    return 0;
}

TEST_F(UxEvents, OneSignalWakesOneOfTheBlockedWaiters) {
    Pool p;
    p.work = UxCreateEvent(nullptr, 0, 0, nullptr);
    p.stop = UxCreateEvent(nullptr, 1, 0, nullptr);
    const int workers = 8, signals = 200;
    for (int i = 0; i < workers; i++)
        ASSERT_NE(UxCreateThread(nullptr, 0, pool_worker, &p, 0, nullptr), 0u);
    // Gives the workers time to block, so that the first signals meet sleeping waiters.
    usleep(100000);
    for (int i = 0; i < signals; i++) {
        UxSetEvent(p.work);
        // Waits at least a second in all, 5000 times 200 microseconds, for the signal to be taken.
        // The next signal is sent only after that, because two sets in a row would merge into one.
        for (int n = 0; n < 5000 && p.taken.load() <= i; n++)
            usleep(200);
        ASSERT_EQ(p.taken.load(), i + 1);
    }
    UxSetEvent(p.stop);
    for (int n = 0; n < 5000 && p.ended.load() < workers; n++)
        usleep(1000);
    ASSERT_EQ(p.ended.load(), workers);
    // Every waiter woken for each signal would make workers x signals switches (1,600).
    EXPECT_LT(p.switches.load(), 3L * signals);
    // The lower bound shows that the count was really read: if each of the 8 workers had added -1,
    // the sum of -8 would pass the upper bound alone.
    EXPECT_GE(p.switches.load(), long(signals));
}

TEST_F(UxEvents, CountsAndMutexObjects) {
    UxEventObject *e = UxCreateEvent(nullptr, 0, 1, nullptr);
    UxEventObject *m = UxCreateMutexObject();
    // A count of 0 returns 0 at once even without a time limit, which is the case the range check
    // in MscWaitAny turns into a raise.
    EXPECT_EQ(UxWaitForObjects(0, nullptr, 0, -1), 0);
    UxEventObject *two[] = {e, m};
    // A mutex object is refused among several objects, though the next wait shows that it is
    // accepted alone. The refusal leaves the signal of e in place for the waits below.
    EXPECT_EQ(UxWaitForObjects(2, two, 0, 0), UX_WAIT_FAILED);
    EXPECT_EQ(UxWaitForObject(m, -1), 0); // locks the mutex
    std::vector<UxEventObject *> many(UX_MAX_WAIT_OBJECTS + 1, e);
    EXPECT_EQ(UxWaitForObjects(uint32_t(many.size()), many.data(), 0, 0), UX_WAIT_FAILED);
    // Exactly the maximum is accepted. The same event fills every slot, so the lowest index
    // answers, and its signal is used up; that is why it is set again further down.
    EXPECT_EQ(UxWaitForObjects(UX_MAX_WAIT_OBJECTS, many.data(), 0, 0), 0);
    // Null entries are skipped; with nothing left the wait fails instead of blocking for ever.
    UxEventObject *nulls[] = {nullptr, nullptr};
    EXPECT_EQ(UxWaitForObjects(2, nulls, 0, UX_INFINITE), UX_WAIT_FAILED);
    UxEventObject *with_null[] = {nullptr, e};
    UxSetEvent(e);
    EXPECT_EQ(UxWaitForObjects(2, with_null, 0, UX_INFINITE), 1);
}

// One instance serves all eight setters, which only read it; each posts the semaphore once when
// its rounds are over.
struct Setter {
    UxEventObject *e;
    int rounds;
    sem_t *done;
};

uint32_t setter_thread(void *arg) {
    auto *s = static_cast<Setter *>(arg);
    for (int i = 0; i < s->rounds; i++)
        UxSetEvent(s->e);
    sem_post(s->done);
    return 0;
}

TEST_F(UxEvents, EightSettersOneWaiterNeverMoreThanOneByte) {
    UxEventObject *e = UxCreateEvent(nullptr, 0, 0, nullptr);
    sem_t done;
    sem_init(&done, 0, 0);
    // Eight threads of 5000 rounds make 40,000 sets against a single waiter.
    Setter s{e, 5000, &done};
    for (int i = 0; i < 8; i++)
        ASSERT_NE(UxCreateThread(nullptr, 0, setter_thread, &s, 0, nullptr), 0u);
    int finished = 0, wakes = 0, most = 0;
    while (finished < 8) {
        // A blocked waiter racing the setters (the limit only ends the last round).
        if (UxWaitForObject(e, 20) == 0)
            wakes++;
        // Sampled while setters are still running, to catch a second byte that a later wait might
        // already have taken.
        int n = pending(e);
        most = n > most ? n : most;
        while (sem_trywait(&done) == 0)
            finished++;
    }
    EXPECT_LE(pending(e), 1);
    EXPECT_LE(most, 1);
    // The number of wakes cannot be predicted, because sets on a signalled event merge. What must
    // hold is that the signal was not lost: it was either received or is still pending.
    EXPECT_GE(wakes + pending(e), 1);
    sem_destroy(&done);
}

uint32_t late_setter(void *arg) {
    UxSetEvent(static_cast<UxEventObject *>(arg));
    return 0;
}

TEST_F(UxEvents, WaitWithoutLimitWakesOnAnotherThreadsSet) {
    UxEventObject *idle = UxCreateEvent(nullptr, 0, 0, nullptr);
    UxEventObject *e = UxCreateEvent(nullptr, 0, 0, nullptr);
    // No delay is needed. Whether the set comes before the wait or during it, the result is index
    // 1.
    ASSERT_NE(UxCreateThread(nullptr, 0, late_setter, e, 0, nullptr), 0u);
    UxEventObject *two[] = {idle, e};
    EXPECT_EQ(UxWaitForObjects(2, two, 0, UX_INFINITE), 1);
}

int failing_poll(struct pollfd *, nfds_t, int) {
    errno = ENOMEM;
    return -1;
}

int interrupted_once(struct pollfd *fds, nfds_t n, int t) {
    // Static, so the interruption happens on the first call only and later calls reach the real
    // poll.
    static int calls;
    if (calls++ == 0) {
        errno = EINTR;
        return -1;
    }
    return poll(fds, n, t);
}

TEST_F(UxEvents, FailingPollEndsTheProcessWithStatusOne) {
    // This style runs the child as a fresh start of the test program instead of a bare fork, which
    // matters because earlier tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    UxEventObject *e = UxCreateEvent(nullptr, 0, 0, nullptr);
    // The failing hook is installed inside the statement, so it takes effect in the child alone.
    EXPECT_EXIT(
        {
            UxPollHook = failing_poll;
            UxWaitForObject(e, UX_INFINITE);
        },
        testing::ExitedWithCode(1), "poll failed");
    // An interrupted poll, unlike a failed one, has to be repeated: the wait still returns the
    // signal.
    UxPollHook = interrupted_once;
    UxSetEvent(e);
    EXPECT_EQ(UxWaitForObject(e, UX_INFINITE), 0);
    // The hook is global, so the real poll is put back for the tests that follow.
    UxPollHook = poll;
}

// ---- Service routines ---------------------------------------------------------------------------

TEST_F(UxEvents, HeapIdsCountUp) {
    UxHeap a = MscHeapCreate(0, 1000);
    UxHeap b = MscHeapCreate(0, 10000);
    EXPECT_GT(a, 0u);
    // Holds as long as no other heap is created between the two calls.
    EXPECT_EQ(b, a + 1);
    void *p = MscHeapAlloc(MSC_HERE, a, 64);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(static_cast<uint8_t *>(p)[i], 0);
    EXPECT_EQ(raised_by([&] { MscHeapFree(MSC_HERE, a, p); }), 0u);
    void *q = nullptr;
    EXPECT_EQ(MscAlloc(10, &q), q);
    // The entry with the null pointer ends the list for MscFreeList.
    MscFreeEntry list[] = {{q, 0}, {MscAlloc(3, nullptr), 0}, {nullptr, 0}};
    MscFreeList(list);
    MscFreeList(nullptr);
    EXPECT_EQ(MscHeapDestroy(a), 1);
}

TEST_F(UxEvents, EventCreationFailureLogsAndRaises) {
    // Runs in a child because the lowered descriptor limit would spoil the rest of the process.
    // The checks are folded into the exit code, since a failed expectation in the child would not
    // be counted by the parent.
    int st = ozktest::run_in_child([] {
        // A limit of 3 allows descriptors 0 to 2 only, so no pipe can be opened beside the
        // standard streams.
        struct rlimit rl = {3, 3};
        setrlimit(RLIMIT_NOFILE, &rl);
        UxEventObject *e = nullptr;
        uint32_t code = raised_by([&] { MscCreateEvent("x", 0, &e); });
        std::vector<Record> r = take_records();
        return code == WINS_EXC_OUT_OF_RSRC && r.size() == 1 && r[0].id == 0xC001103B &&
                       r[0].type == EVT_TYPE_ERROR && r[0].word(1) == WINS_EXC_OUT_OF_RSRC
                   ? 0
                   : 1;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

TEST_F(UxEvents, SignalFailureLogsAndRaises) {
    UxEventObject *e = nullptr;
    MscCreateEvent(nullptr, 0, &e);
    EXPECT_EQ(raised_by([&] { MscSignal(e); }), 0u);
    EXPECT_EQ(UxWaitForObject(e, 0), 0);
    // With the write end closed the next signal cannot write its byte, which forces the failure
    // path of MscSignal.
    close(e->writefd);
    EXPECT_EQ(raised_by([&] { MscSignal(e); }), WINS_EXC_BAD_HANDLE);
    std::vector<Record> r = take_records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 0xC001106Au);
    // Two 32-bit words, the second being the status.
    EXPECT_EQ(r[0].data.size(), 8u);
    EXPECT_EQ(r[0].word(1), WINS_EXC_BAD_HANDLE);
    EXPECT_TRUE(r[0].strings.empty());
}

TEST_F(UxEvents, TimedWaitsAndTheirRaises) {
    UxEventObject *e = nullptr, *m = nullptr;
    MscCreateEvent(nullptr, 0, &e);
    MscCreateEvent(nullptr, 1, &m);
    // Neither 0 nor 1, so the checks show that each call wrote the flag.
    int flag = 7;
    EXPECT_EQ(MscWaitTimed(e, 0, &flag), UX_WAIT_TIMEOUT);
    EXPECT_EQ(flag, 0);
    UxSetEvent(e);
    EXPECT_EQ(MscWaitTimed(e, 0, &flag), 0);
    EXPECT_EQ(flag, 1);
    UxSetEvent(e);
    EXPECT_EQ(raised_by([&] { MscWaitForever(e); }), 0u);
    EXPECT_EQ(raised_by([&] { MscWaitForever(nullptr); }), WINS_EXC_WAIT_FAILED);

    UxEventObject *objs[] = {e, m};
    uint32_t index = 99;
    // Both objects are real here; it is the count of 0 that makes the call raise.
    EXPECT_EQ(raised_by([&] { MscWaitAny(objs, 0, &index); }), WINS_EXC_BAD_HANDLE);
    UxEventObject *with_mutex[] = {e, UxCreateMutexObject()};
    EXPECT_EQ(raised_by([&] { MscWaitAny(with_mutex, 2, &index); }), WINS_EXC_BAD_HANDLE);
    UxSetEvent(m);
    EXPECT_EQ(raised_by([&] { MscWaitAny(objs, 2, &index); }), 0u);
    EXPECT_EQ(index, 1u);
    // Without the reset the manual event would be ready in both of the next waits and win over e.
    UxResetEvent(m);
    MscWaitAnyTimed(objs, 2, &index, 0, &flag);
    EXPECT_EQ(flag, 0);
    UxSetEvent(e);
    MscWaitAnyTimed(objs, 2, &index, 0, &flag);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(raised_by([&] { MscWaitAnyTimed(with_mutex, 2, &index, 0, &flag); }),
              WINS_EXC_BAD_HANDLE);
    // The failed waits above raised without logging, unlike the failures to create or signal an
    // event.
    EXPECT_TRUE(take_records().empty());
}

UxEventObject *consumer_ran;

uint32_t queue_consumer(void *arg) {
    auto *q = static_cast<QueueHead *>(arg);
    // Blocks on the queue's own event, so this thread goes on only if QueInsert signals it.
    MscWaitForever(q->event);
    UxSetEvent(consumer_ran);
    return 0;
}

TEST_F(UxEvents, SetUpThreadMakesTheQueueAndItsConsumer) {
    static QueueHead q; // the consumer may outlive the test
    consumer_ran = UxCreateEvent(nullptr, 0, 0, nullptr);
    uint32_t handle = 0, id = 0;
    EXPECT_EQ(MscSetUpThread(&q, queue_consumer, &q, &handle, &id), 0u);
    EXPECT_NE(id, 0u);
    // MscSetUpThread stores the thread id as the handle too.
    EXPECT_EQ(handle, id);
    EXPECT_TRUE(UxIsListEmpty(&q.list));
    EXPECT_EQ(q.event->manual, 0);
    EXPECT_EQ(q.lock.owner, -1);
    EXPECT_EQ(raised_by([&] { MscSetThreadPriority(id, 99); }), 0u);
    Elem e{};
    EXPECT_EQ(QueInsert(&e, 0, &q), 0u);
    // Limited to 30 seconds, so that a missing signal fails the test instead of hanging it.
    EXPECT_EQ(UxWaitForObject(consumer_ran, 30000), 0);
}

// ---- Thread end and the termination check -------------------------------------------------------

std::atomic<int> sessions_ended, commits;
uint32_t end_session() {
    sessions_ended++;
    ExcRaise(WINS_EXC_FAILURE); // swallowed by MscTerminateThread
}
uint32_t commit() {
    commits++;
    return 0;
}

struct Ender {
    uint32_t code;
    int no_session;
    sem_t *started;
};

uint32_t ender_thread(void *arg) {
    auto *e = static_cast<Ender *>(arg);
    // Has to come before the first frame of a new thread.
    ExcThreadInit();
    ExcEnter {
        MscTerminateThread(e->code, e->no_session);
    }
    ExcLeave {}
    return 0;
}

uint32_t checker_thread(void *arg) {
    ExcThreadInit();
    sem_t *started = static_cast<sem_t *>(arg);
    int32_t r = MscCheckTermination(1);
    // Reports the first check that found no stop, so that the test knows the thread is running
    // before it asks for the end.
    if (r == UX_WAIT_TIMEOUT)
        sem_post(started);
    // The loop has no exit of its own; the thread ends inside MscCheckTermination once the stop
    // event is set.
    for (;;)
        MscCheckTermination(1);
}

// Builds both termination events anew for each test and installs counting database hooks. The stop
// event is manual, so every thread that checks it sees it; the main event is automatic, so one
// wait clears it.
class Termination : public UxEvents {
protected:
    void SetUp() override {
        UxEvents::SetUp();
        MscCreateEvent(nullptr, 0, &WinsMainTermEvt);
        MscCreateEvent(nullptr, 1, &WinsTermEvt);
        WinsDbEndSession = end_session;
        WinsDbCommit = commit;
        sessions_ended = commits = 0;
    }
    void TearDown() override {
        // The hooks and the thread count are globals that later tests share, so they go back to no
        // database and one counted thread.
        WinsDbEndSession = nullptr;
        WinsDbCommit = nullptr;
        WinsCountedThreads = 1;
    }
    // Runs one ending thread and waits until it has counted itself out.
    void end_one(uint32_t code, int no_session) {
        int32_t before = WinsCountedThreads;
        // A local is enough, because the thread reads both fields before it lowers the count, and
        // this method does not return until the count has dropped.
        Ender e{code, no_session, nullptr};
        ASSERT_NE(UxCreateThread(nullptr, 0, ender_thread, &e, 0, nullptr), 0u);
        for (;;) {
            UxEnterCriticalSection(&WinsThreadCountLock);
            int32_t now = WinsCountedThreads;
            UxLeaveCriticalSection(&WinsThreadCountLock);
            if (now == before - 1)
                break;
            sched_yield();
        }
        // The thread leaves the lock before it ends.
        UxEnterCriticalSection(&WinsThreadCountLock);
        UxLeaveCriticalSection(&WinsThreadCountLock);
    }
};

TEST_F(Termination, MainEventAtCountOneOrANonZeroCode) {
    // From 3 with code 0 the count stops at 2 and nothing is signalled; from 2 it reaches 1 and
    // the event is set. Code 5 sets it even though 2 remain. The last two cases pass no_session,
    // so the session hook is not called.
    struct Case {
        int32_t count;
        uint32_t code;
        int no_session;
        bool signalled;
        int sessions;
    } cases[] = {{3, 0, 0, false, 1}, {2, 0, 0, true, 1}, {3, 5, 1, true, 0}, {2, 0, 1, true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " code " << c.code);
        WinsCountedThreads = c.count;
        sessions_ended = 0;
        end_one(c.code, c.no_session);
        EXPECT_EQ(WinsCountedThreads, c.count - 1);
        // The wait also uses up the signal, so the next case starts with the event clear.
        EXPECT_EQ(UxWaitForObject(WinsMainTermEvt, 0) == 0, c.signalled);
        EXPECT_EQ(sessions_ended, c.sessions);
    }
    // The raise from the session hook was swallowed without leaving an event.
    EXPECT_TRUE(take_records().empty());
}

TEST_F(Termination, FailingMainEventIsLogged) {
    WinsCountedThreads = 2;
    // The count of 2 makes the ending thread try to set the event, and the closed write end makes
    // that fail. That end_one returns shows the thread was counted out all the same.
    close(WinsMainTermEvt->writefd);
    end_one(0, 1);
    std::vector<Record> r = take_records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 0xC0011069u);
    EXPECT_EQ(r[0].word(1), WINS_EXC_BAD_HANDLE);
}

TEST_F(Termination, CheckReturnsUntilTheStopThenCommitsAndEnds) {
    int signalled = 1;
    EXPECT_EQ(MscWaitTimed(WinsTermEvt, 0, &signalled), UX_WAIT_TIMEOUT);
    // With 3 the checker's end is visible as a drop to 2.
    WinsCountedThreads = 3;
    sem_t started;
    sem_init(&started, 0, 0);
    ASSERT_NE(UxCreateThread(nullptr, 0, checker_thread, &started, 0, nullptr), 0u);
    // sem_wait can be interrupted by a signal, so it is repeated until it succeeds.
    while (sem_wait(&started) != 0) {
    }
    // Checks that find no stop must not commit, although the thread passes in_transaction as 1.
    EXPECT_EQ(commits, 0);
    UxSetEvent(WinsTermEvt);
    for (;;) {
        UxEnterCriticalSection(&WinsThreadCountLock);
        int32_t now = WinsCountedThreads;
        UxLeaveCriticalSection(&WinsThreadCountLock);
        if (now == 2)
            break;
        sched_yield();
    }
    // Exactly one commit and one session end: the check that sees the stop does not return to the
    // loop.
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(sessions_ended, 1);
    UxEnterCriticalSection(&WinsThreadCountLock);
    UxLeaveCriticalSection(&WinsThreadCountLock);
    sem_destroy(&started);
}

// ---- Names and files ----------------------------------------------------------------------------

TEST_F(UxEvents, ExpandNameTable) {
    setenv("HOME", "/home/wins", 1);
    struct Case {
        uint32_t type;
        const char *name;
        uint32_t size;
        int ok;
        const char *out;
        uint32_t event;
    } cases[] = {
        {MSC_REG_EXPAND_SZ, "$HOME/x", 255, 1, "/home/wins/x", 0},
        {MSC_REG_EXPAND_SZ, "$HOME/x", 12, 0, nullptr, 0xC00110A1},
        {MSC_REG_EXPAND_SZ, "$HOME/x", 13, 1, "/home/wins/x", 0},
        {MSC_REG_SZ, "$HOME/x", 4, 1, "$HOME/x", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " in " << c.size);
        char buf[255];
        const char *out = nullptr;
        EXPECT_EQ(MscExpandName(c.type, c.name, buf, c.size, &out), c.ok);
        // The result pointer is looked at only on success, as a failed expansion leaves it unset.
        if (c.ok) {
            EXPECT_STREQ(out, c.out);
        }
        std::vector<Record> r = take_records();
        if (c.event) {
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].id, c.event);
            EXPECT_EQ(r[0].strings, std::vector<std::string>{c.name});
            EXPECT_EQ(r[0].word(1), WINS_EXC_FAILURE);
        } else {
            EXPECT_TRUE(r.empty());
        }
    }
}

TEST_F(UxEvents, FileOpenAndMapFile) {
    std::string path = ozktest::root_path("static.txt");
    std::string body = "10.0.0.1 ONE\n10.0.0.2 TWO";
    ASSERT_TRUE(ozktest::write_file(path, body));
    int fd = -1;
    ASSERT_EQ(MscFileOpen(path.c_str(), MSC_REG_SZ, &fd), 1);
    MscFileRecord rec = {};
    rec.fd = fd;
    ASSERT_EQ(MscMapFile(&rec), 1);
    EXPECT_EQ(rec.size, body.size());
    EXPECT_EQ(rec.end - rec.buffer, ptrdiff_t(body.size()));
    EXPECT_EQ(std::string((char *)rec.buffer, rec.size), body);
    // MscMapFile closes the descriptor itself, so the caller must not close it again; the buffer,
    // though, is the caller's to free.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // closed after the read
    MscFree(rec.buffer);

    EXPECT_EQ(MscFileOpen((path + ".missing").c_str(), MSC_REG_SZ, &fd), 0);
    std::vector<Record> r = take_records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 0xC00110A0u);
    // The event carries the name as the caller gave it.
    EXPECT_EQ(r[0].strings, std::vector<std::string>{path + ".missing"});

    // 4 GiB and more is refused (a sparse file).
    std::string big = ozktest::root_path("big");
    int bfd = open(big.c_str(), O_RDWR | O_CREAT, 0644);
    // The size is 2^32 + 10, so the high half is 1 and the low half 10. Code that looked at the
    // low half alone would take this for a 10-byte file.
    ASSERT_EQ(ftruncate(bfd, (off_t(1) << 32) + 10), 0);
    MscFileRecord brec = {};
    brec.fd = bfd;
    EXPECT_EQ(MscMapFile(&brec), 0);
    EXPECT_EQ(brec.buffer, nullptr);
    r = take_records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 0xC001109Fu);
    unlink(big.c_str());
}

TEST_F(UxEvents, LogStringEventByFlagAndDetail) {
    // The setting is global and is put back at the end.
    uint32_t saved = WinsCnf.LogDetailedEvents;
    struct Case {
        int information;
        uint32_t detailed;
        bool written;
        uint16_t type;
        uint32_t status;
    } cases[] = {{0, 0, true, EVT_TYPE_ERROR, WINS_EXC_FAILURE},
                 {1, 0, false, 0, 0},
                 {1, 1, true, EVT_TYPE_INFORMATION, 0}};
    for (const Case &c : cases) {
        WinsCnf.LogDetailedEvents = c.detailed;
        // An error is written even with detail off. Information disappears without it, and with it
        // goes out with status 0.
        MscLogStringEvent("text", 0x40011003, c.information);
        std::vector<Record> r = take_records();
        ASSERT_EQ(r.size(), c.written ? 1u : 0u);
        if (c.written) {
            EXPECT_EQ(r[0].type, c.type);
            EXPECT_EQ(r[0].word(1), c.status);
            EXPECT_EQ(r[0].strings, std::vector<std::string>{"text"});
        }
    }
    WinsCnf.LogDetailedEvents = saved;
}

TEST_F(UxEvents, DeleteFiles) {
    std::string dir = ozktest::fresh_dir("del");
    for (const char *n : {"a", "b", "c"})
        ozktest::write_file(dir + "/" + n, "x");
    // Deletes the one named file and ignores the directory; the next call ignores the name and
    // empties the directory of the other two.
    EXPECT_EQ(MscDeleteFiles(0, (dir + "/a").c_str(), nullptr), 1);
    EXPECT_EQ(MscDeleteFiles(1, nullptr, dir.c_str()), 1);
    EXPECT_FALSE(ozktest::file_exists(dir + "/b"));
    EXPECT_FALSE(ozktest::file_exists(dir + "/c"));
}

} // namespace
