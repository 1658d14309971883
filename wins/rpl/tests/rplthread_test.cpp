// The push thread itself: its idle end and restart with no request lost around the boundary, its
// end on the termination event, the lock order of the map answer against status readers, and the
// replicators' start-up.
#include "rpltest.h"

#include <atomic>
#include <thread>

using namespace rpltest;

namespace {

constexpr uint32_t kPeer = 0x0A000009;
constexpr uint32_t kOwnerBase = 0x0A010000;

// Time-outs whenever the push queue's event is not set: the thread finds its queue empty and
// ends as often as it can.
int32_t eager_idle(uint32_t count, UxEventObject *const *objects, int32_t) {
    return UxWaitForObjects(count, objects, 0, 0);
}

// Waits without a limit: the thread never idles out.
int32_t never_idle(uint32_t count, UxEventObject *const *objects, int32_t) {
    return UxWaitForObjects(count, objects, 0, UX_INFINITE);
}

class PushThread : public dbkit::Started {
protected:
    void SetUp() override {
        init_process();
        dbkit::Started::SetUp();
        reset_calls();
        drain_queues();
        RplCurrentConfig = &WinsCnf;
        WinsCnf.RplOnlyWCnfPnrs = 0;
        UxResetEvent(WinsTermEvt);
        std::vector<std::pair<uint8_t, uint32_t>> o;
        for (uint32_t id = 0; id < 20; id++)
            o.push_back({uint8_t(id), id == 0 ? 0x7F000001 : kOwnerBase + id});
        start(o, {}, 50);
        // The start-up session gives the table store up: the push thread opens its own.
        NameDbEndSession();
        baseline_ = WinsThreads.Count;
    }
    void TearDown() override {
        // A waiting thread wakes once more, finds nothing and ends.
        RplPushWait = eager_idle;
        UxSetEvent(QueueTable[QUE_PUSH].event);
        ASSERT_TRUE(gone());
        RplPushWait = never_idle;
        drain_queues();
        dbkit::Started::TearDown();
    }
    // Posts a renewal of a 4-byte name on the link, as the transport posts a partner's message.
    static void post_renewal(const Link &l) {
        std::vector<uint8_t> m = cat({be32(6), be32(4), {'N', 'A', 'M', 0}});
        rpl_post_request(RPL_KIND_MESSAGE, &l.handle, message(m), uint32_t(m.size()), nullptr,
                         nullptr);
    }
    // The thread ended by itself: mark and slot cleared, the table count back.
    bool gone() {
        return wait_until([&] {
            UxLockHolder q(&QueueTable[QUE_PUSH].lock);
            UxLockHolder table(&WinsThreadTableLock);
            return RplPushRunning == 0 && !WinsThreads.Slots[RPL_SLOT_PUSH].InUse &&
                   WinsThreads.Count == baseline_;
        });
    }
    // Sets the termination event and waits for the thread to leave the counted threads; the
    // mark and slot stay (the server is stopping), so they are cleared here for the next test.
    bool terminate(int32_t counted) {
        UxSetEvent(WinsTermEvt);
        bool ended = wait_until([&] {
            UxLockHolder hold(&WinsThreadCountLock);
            return WinsCountedThreads == counted - 1;
        });
        UxResetEvent(WinsTermEvt);
        UxLockHolder q(&QueueTable[QUE_PUSH].lock);
        RplPushRunning = 0;
        UxLockHolder table(&WinsThreadTableLock);
        WinsThreads.Slots[RPL_SLOT_PUSH] = WinsThreadSlot{};
        WinsThreads.Count = baseline_;
        return ended;
    }
    uint32_t baseline_ = 0;
};

TEST_F(PushThread, EndsWhenIdleAndTheNextRequestStartsItWithNoRequestLost) {
    RplPushWait = eager_idle;
    Link l = make_link(kPeer);
    post_renewal(l);
    Frame f;
    ASSERT_TRUE(read_frame(l.peer, &f));
    EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 7, 0}), f.body);
    ASSERT_TRUE(gone());
    // 1000 requests from two threads around the idle ends and restarts: every one answered.
    std::thread a([&] {
        for (int i = 0; i < 500; i++)
            post_renewal(l);
    });
    std::thread b([&] {
        for (int i = 0; i < 500; i++)
            post_renewal(l);
    });
    int answered = 0;
    while (answered < 1000 && read_frame(l.peer, &f))
        answered++;
    a.join();
    b.join();
    EXPECT_EQ(1000, answered);
    ASSERT_TRUE(gone());
    EXPECT_TRUE(queued(QUE_PUSH).empty());
    close_link(&l);
}

TEST_F(PushThread, StartsOnceWhileItRunsAndTheTerminationEventEndsIt) {
    RplPushWait = never_idle;
    Link l = make_link(kPeer);
    int32_t counted = 0;
    uint32_t first_id = 0;
    for (int i = 0; i < 3; i++) {
        post_renewal(l);
        Frame f;
        ASSERT_TRUE(read_frame(l.peer, &f));
        UxLockHolder table(&WinsThreadTableLock);
        EXPECT_EQ(baseline_ + 1, WinsThreads.Count);
        if (i == 0)
            first_id = WinsThreads.Slots[RPL_SLOT_PUSH].Id;
        EXPECT_EQ(first_id, WinsThreads.Slots[RPL_SLOT_PUSH].Id) << "one thread for them all";
    }
    {
        UxLockHolder hold(&WinsThreadCountLock);
        counted = WinsCountedThreads;
    }
    EXPECT_TRUE(terminate(counted));
    close_link(&l);
}

TEST_F(PushThread, MapAnswersAndStatusReadersTakeTheOwnerLocksInOneOrder) {
    RplPushWait = never_idle;
    for (uint32_t id = 1; id < 20; id++)
        NmsDbSetOwnerHighest(id, id);
    Link l = make_link(kPeer);
    std::atomic<bool> stop{false};
    std::atomic<int> lookups{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; t++)
        readers.emplace_back([&, t] {
            ExcThreadInit();
            while (!stop) {
                if (t % 2 == 0) {
                    NmsDbAddress a{4, kOwnerBase + 1 + uint32_t(lookups % 19), 0};
                    int add = 0;
                    uint32_t id = 0;
                    rpl_find_or_add_owner(&a, &add, &id, RPL_PRECEDENCE_NEVER, 0, nullptr, nullptr,
                                          nullptr, nullptr);
                } else {
                    // As the status call reads the map: the owner map lock, then the versions.
                    UxLockHolder map(NmsDbOwnerMapLock());
                    UxLockHolder versions(&RplOwnerVersionLock);
                    for (uint32_t id = 0; id < NmsDbGetOwnerCount(); id++) {
                        NmsDbOwnerEntry e{};
                        NmsDbGetOwnerEntry(id, &e);
                        (void)NmsDbGetOwnerHighest(id);
                    }
                }
                lookups++;
            }
        });
    std::thread writer([&] {
        for (int i = 0; i < 300; i++)
            rpl_post_request(RPL_KIND_MESSAGE, &l.handle, message(be32(0)), 4, nullptr, nullptr);
    });
    int answered = 0;
    Frame f;
    while (answered < 300 && read_frame(l.peer, &f))
        answered++;
    stop = true;
    writer.join();
    for (std::thread &r : readers)
        r.join();
    EXPECT_EQ(300, answered);
    EXPECT_GT(lookups.load(), 0);
    close_link(&l);
}

// Last: it sets the replicators' queues up again.
TEST_F(PushThread, ZStartUpStartsThePullAndPushThreadsWithTheCurrentConfiguration) {
    RplPushWait = never_idle;
    UxEventObject *start_event = RplPullStartEvt;
    int32_t counted = 0;
    {
        UxLockHolder hold(&WinsThreadCountLock);
        counted = WinsCountedThreads;
    }
    ASSERT_EQ(0u, rpl_start_threads());
    EXPECT_EQ(&WinsCnf, RplCurrentConfig);
    EXPECT_NE(0u, RplRequestHeap);
    if (!start_event) {
        ASSERT_NE(nullptr, RplPullStartEvt);
        EXPECT_EQ(UX_WAIT_TIMEOUT, UxWaitForObject(RplPullStartEvt, 0)) << "not signalled";
    }
    EXPECT_TRUE(wait_until([] {
        std::lock_guard<std::mutex> g(calls.lock);
        return calls.pull_starts.size() == 1;
    }));
    EXPECT_EQ(&WinsCnf, calls.pull_starts[0]);
    {
        UxLockHolder table(&WinsThreadTableLock);
        EXPECT_EQ(baseline_ + 2, WinsThreads.Count);
        EXPECT_TRUE(WinsThreads.Slots[RPL_SLOT_PULL].InUse);
        EXPECT_TRUE(WinsThreads.Slots[RPL_SLOT_PUSH].InUse);
        EXPECT_EQ(1, RplPushRunning);
        // The pull thread stand-in has returned.
        WinsThreads.Slots[RPL_SLOT_PULL] = WinsThreadSlot{};
    }
    // The push thread is up with its session: it answers.
    Link l = make_link(kPeer);
    post_renewal(l);
    Frame f;
    EXPECT_TRUE(read_frame(l.peer, &f));
    EXPECT_TRUE(wait_until([&] {
        UxLockHolder hold(&WinsThreadCountLock);
        return WinsCountedThreads == counted + 1;
    }));
    EXPECT_TRUE(terminate(counted + 1));
    close_link(&l);
}

} // namespace
