// The timer manager with a test clock: the timer thread's waits go through a stand-in that
// records each length asked for and runs out only when the test moves the clock past it.
#include "rpltest.h"

#include <condition_variable>
#include <functional>

using namespace rpltest;
using dbkit::EventLog;

namespace {

struct TestClock {
    std::mutex lock;
    std::condition_variable changed;
    int64_t now = 1700000000;
    std::vector<int32_t> waits; // every wait length asked for, UX_INFINITE included
    UxEventObject *tick = nullptr;
    // Run once on the timer thread inside the next limited wait, which then runs out.
    std::function<void()> inject;
};
// Never destroyed: the timer thread runs until the process ends and may still wait on the clock
// while the exit runs the static destructors.
TestClock &clock_ = *new TestClock;

int64_t test_clock() {
    std::lock_guard<std::mutex> g(clock_.lock);
    return clock_.now;
}

int32_t test_wait(UxEventObject *event, int32_t timeout) {
    int64_t deadline = 0;
    std::function<void()> inject;
    {
        std::lock_guard<std::mutex> g(clock_.lock);
        clock_.waits.push_back(timeout);
        deadline = clock_.now + timeout / 1000;
        if (timeout != UX_INFINITE)
            inject.swap(clock_.inject);
        clock_.changed.notify_all();
    }
    if (inject) {
        inject();
        return UX_WAIT_TIMEOUT;
    }
    UxEventObject *objects[2] = {event, clock_.tick};
    for (;;) {
        int32_t r = UxWaitForObjects(2, objects, 0, UX_INFINITE);
        if (r == 0)
            return 0;
        std::lock_guard<std::mutex> g(clock_.lock);
        if (timeout != UX_INFINITE && clock_.now >= deadline)
            return UX_WAIT_TIMEOUT;
    }
}

void advance(int64_t seconds) {
    {
        std::lock_guard<std::mutex> g(clock_.lock);
        clock_.now += seconds;
    }
    UxSetEvent(clock_.tick);
}

// Waits until the timer thread's latest wait is of length ms.
bool waiting_for(int32_t ms) {
    std::unique_lock<std::mutex> g(clock_.lock);
    return clock_.changed.wait_for(g, std::chrono::seconds(60), [&] {
        return !clock_.waits.empty() && clock_.waits.back() == ms;
    });
}

class Timer : public ::testing::Test {
protected:
    void SetUp() override {
        init_process();
        static bool started = false;
        if (!started) {
            started = true;
            MscCreateEvent(nullptr, 0, &clock_.tick);
            TmmClock = test_clock;
            TmmWait = test_wait;
            QueInitHead(&client_);
            tmm_init();
        }
        ASSERT_TRUE(waiting_for(UX_INFINITE));
    }
    void TearDown() override {
        tmm_cancel_requests(1);
        tmm_cancel_requests(2);
        UxLockHolder hold(&client_.lock);
        while (!UxIsListEmpty(&client_.list))
            tmm_free_request(reinterpret_cast<TimerRequest *>(UxRemoveHeadList(&client_.list)));
    }
    // The next request delivered to the client queue, or null after 60 s.
    TimerRequest *delivered() {
        for (;;) {
            void *e = nullptr;
            {
                UxLockHolder hold(&client_.lock);
                if (!UxIsListEmpty(&client_.list))
                    e = UxRemoveHeadList(&client_.list);
            }
            if (e)
                return static_cast<TimerRequest *>(e);
            if (UxWaitForObject(client_.event, 60000) != 0)
                return nullptr;
        }
    }
    bool nothing_delivered() {
        UxLockHolder hold(&client_.lock);
        return UxIsListEmpty(&client_.list);
    }
    TimerRequest *insert(int64_t in, uint32_t client = 1, void *context = nullptr) {
        return tmm_insert_request(nullptr, client, TMM_SET_TIMER, test_clock() + in, uint32_t(in),
                                  &client_, context, reinterpret_cast<void *>(7));
    }
    static uint32_t queued_count() {
        QueueHead *q = &QueueTable[QUE_TIMER];
        UxLockHolder hold(&q->lock);
        uint32_t n = 0;
        for (UxListEntry *e = q->list.Flink; e != &q->list; e = e->Flink)
            n++;
        return n;
    }
    static QueueHead client_;
};
QueueHead Timer::client_;

TEST_F(Timer, ARequestAlreadyDueIsDeliveredAtOnceAsExpired) {
    int context;
    TimerRequest *sent = insert(-5, 1, &context);
    EXPECT_EQ(TMM_ENTRY_TYPE, sent->EntryType);
    EXPECT_EQ(client_.event, sent->ClientEvent);
    TimerRequest *got = delivered();
    ASSERT_EQ(sent, got);
    EXPECT_EQ(TMM_EXPIRED, got->Command);
    EXPECT_EQ(&context, got->Context1);
    EXPECT_EQ(reinterpret_cast<void *>(7), got->Context2);
    EXPECT_EQ(1u, got->ClientId);
    tmm_free_request(got);
    EXPECT_TRUE(waiting_for(UX_INFINITE));
}

TEST_F(Timer, EqualExpiriesAreDeliveredInInsertionOrder) {
    TimerRequest *r[3];
    for (TimerRequest *&p : r)
        p = insert(10);
    EXPECT_LT(r[0]->RequestId, r[1]->RequestId);
    EXPECT_LT(r[1]->RequestId, r[2]->RequestId);
    ASSERT_TRUE(waiting_for(10000));
    advance(10);
    for (TimerRequest *p : r) {
        TimerRequest *got = delivered();
        EXPECT_EQ(p, got);
        if (got)
            tmm_free_request(got);
    }
}

TEST_F(Timer, AnEarlierRequestWakesTheThreadFromALongerWait) {
    TimerRequest *far = insert(600);
    ASSERT_TRUE(waiting_for(600000));
    TimerRequest *near = insert(10);
    ASSERT_TRUE(waiting_for(10000));
    EXPECT_TRUE(nothing_delivered());
    advance(10);
    EXPECT_EQ(near, delivered());
    tmm_free_request(near);
    ASSERT_TRUE(waiting_for(590000));
    EXPECT_TRUE(nothing_delivered());
    EXPECT_EQ(1u, queued_count());
    (void)far;
}

TEST_F(Timer, CancellingAClientsRequestsEmptiesTheQueue) {
    insert(30, 1);
    insert(20, 2);
    insert(40, 1);
    ASSERT_TRUE(waiting_for(20000));
    tmm_cancel_requests(1);
    EXPECT_EQ(1u, queued_count());
    // The head was not among them: nothing to recompute. Now it is.
    tmm_cancel_requests(2);
    EXPECT_EQ(0u, queued_count());
    EXPECT_TRUE(waiting_for(UX_INFINITE));
    EXPECT_TRUE(nothing_delivered());
}

TEST_F(Timer, ANewHeadAtTheOldHeadsExpiryLosesNeither) {
    // Equal expiry: queued behind the head without waking the thread; both come at that time.
    TimerRequest *a = insert(10);
    ASSERT_TRUE(waiting_for(10000));
    TimerRequest *b = insert(10);
    advance(10);
    EXPECT_EQ(a, delivered());
    EXPECT_EQ(b, delivered());
    tmm_free_request(a);
    tmm_free_request(b);
}

TEST_F(Timer, AnEarlierHeadInsertedAsTheWaitRunsOutIsNotLostNorIsTheOldHead) {
    // The wait for the old head inserts the new head and then runs out.
    TimerRequest *new_head = nullptr;
    {
        std::lock_guard<std::mutex> g(clock_.lock);
        clock_.inject = [&] { new_head = insert(5); };
    }
    TimerRequest *old_head = insert(20);
    ASSERT_TRUE(waiting_for(5000)) << "the thread computed its wait again for the new head";
    EXPECT_TRUE(nothing_delivered());
    EXPECT_EQ(2u, queued_count());
    advance(5);
    EXPECT_EQ(new_head, delivered());
    ASSERT_TRUE(waiting_for(15000));
    advance(15);
    EXPECT_EQ(old_head, delivered());
    tmm_free_request(new_head);
    tmm_free_request(old_head);
}

// Last: it ends the timer thread.
TEST_F(Timer, ZFailuresRaiseToTheInserterAndAForeignHeadEndsTheThread) {
    EventLog log;
    QueueHead *q = &QueueTable[QUE_TIMER];
    UxEventObject *event = q->event;
    {
        UxLockHolder hold(&q->lock);
        q->event = UxCreateMutexObject(); // cannot be signalled
    }
    TimerRequest *r = nullptr;
    EXPECT_EQ(WINS_EXC_SIGNAL_FAILED, raised([&] { r = insert(30); }));
    EXPECT_EQ(1, log.count(TMM_EVT_SIGNAL_FAILED));
    EXPECT_EQ(1u, queued_count()) << "the request stays queued";
    EXPECT_EQ(WINS_EXC_SIGNAL_FAILED, raised([] { tmm_cancel_requests(1); }));
    EXPECT_EQ(0u, queued_count());
    {
        UxLockHolder hold(&q->lock);
        q->event = event;
    }
    // A head that is not a set timer: 0xC001104C, then the thread's end with 0xC001107D.
    TimerRequest *bad =
        tmm_insert_request(nullptr, 3, 9, test_clock() + 10, 10, &client_, nullptr, nullptr);
    ASSERT_TRUE(wait_until([&] { return log.count(TMM_EVT_THREAD) == 1; }));
    EXPECT_EQ(1, log.count(RPL_EVT_UNEXPECTED));
    const dbkit::Event *e = log.find(TMM_EVT_THREAD);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(WINS_EXC_BAD_HANDLE, e->data[1]);
    EXPECT_TRUE(nothing_delivered());
    tmm_cancel_requests(3);
    (void)bad;
}

} // namespace
