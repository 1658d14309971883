// The replicators' shared state over a scratch database: the owner lookup, the posting of every
// request kind with the queue it lands on and the in-place replacements, the notification of
// push partners and the partner lookup.
#include "rpltest.h"

#include <thread>

using namespace rpltest;
using dbkit::EventLog;

namespace {

// Owner ids are added to this base, so owner 4 sits at 0x0A010004. The addresses that tests pass
// as new owners start with 0x0B to 0x0E and so cannot match an owner laid down by `owners()`.
constexpr uint32_t kOwnerBase = 0x0A010000;

class RplState : public dbkit::Started {
protected:
    void SetUp() override {
        init_process();
        dbkit::Started::SetUp();
        reset_calls();
        drain_queues();
        saved_ = WinsCnf;
        RplCurrentConfig = &WinsCnf;
    }
    void TearDown() override {
        drain_queues();
        // Tests point these two lists at vectors local to the test body, which are gone by now.
        // Without the restore, the configuration would keep dangling pointers into the next test.
        WinsCnf.PushPartners = saved_.PushPartners;
        WinsCnf.PullPartners = saved_.PullPartners;
        WinsCnf.RplOnlyWCnfPnrs = 0;
        WinsCnf.LogDetailedEvents = 0;
        dbkit::Started::TearDown();
    }
    // A database with this server as owner 0 and owners 1..n-1 at kOwnerBase + id.
    void owners(uint32_t n) {
        fresh_database(&t);
        std::vector<std::pair<uint8_t, uint32_t>> o;
        for (uint32_t id = 0; id < n; id++)
            o.push_back({uint8_t(id), id == 0 ? 0x7F000001 : kOwnerBase + id});
        start(o, {});
    }
    // OwnAddTbl's row of an owner; false when there is none.
    bool owner_row(uint32_t id, NmsDbOwnRow *out) {
        uint8_t key = uint8_t(id);
        uint8_t raw[NMSDB_OWN_ROW];
        // Jet calls return zero on success, so the chain stops at the first failure. The order
        // matters: the index must be current before the key is made, and the seek must position
        // the cursor before the columns are read.
        if (JetSetCurrentIndex(0, t.own, NmsDbOwnIndex.name) ||
            JetMakeKey(0, t.own, &key, 1, JET_bitNewKey) || JetSeek(0, t.own, JET_bitSeekEQ) ||
            NmsDbGetOwnColumns(0, &t, raw))
            return false;
        NmsDbUnpackOwnRow(raw, out);
        return true;
    }
    // Changes the in-memory owner entry only; the table row keeps what `start()` wrote. Tests use
    // that gap to see whether a lookup wrote the row. The entry is read first so that the fields
    // not set here, the address among them, survive.
    void set_entry(uint32_t id, uint32_t state, uint64_t version, uint32_t time,
                   uint32_t precedence = 0) {
        NmsDbOwnerEntry e{};
        NmsDbGetOwnerEntry(id, &e);
        e.state = state;
        e.start_version = version;
        e.uid = time;
        e.member_precedence = precedence;
        NmsDbPutOwnerEntry(id, &e);
    }
    CnfBlock saved_;
};

// ---- Owner lookup -------------------------------------------------------------------------------

TEST_F(RplState, OwnerLookupOfAKnownOwnerWritesOnlyWhenItsIncarnationChanged) {
    // In the second case the version pointer is null while the time pointer still leads to 0,
    // which differs from the stored 900. No rewrite is expected, so a time without a version does
    // not count as a new incarnation.
    struct Case {
        const char *what;
        bool give_version;
        uint64_t version;
        uint32_t time;
        bool rewritten;
    } cases[] = {
        {"same start version and time", true, 50, 900, false},
        {"no start version given", false, 0, 0, false},
        {"new start time", true, 50, 901, true},
        {"new start version", true, 51, 900, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        owners(10);
        set_entry(4, NMSDB_OWNER_ACTIVE, 50, 900);
        NmsDbAddress a{4, kOwnerBase + 4, 0};
        // `add` goes in as permission to add and comes back as whether an owner was added, so a
        // found owner must turn 1 into 0. `id` starts at 99 to show that the call fills it in.
        int add = 1;
        uint32_t id = 99, prev_time = 0;
        uint64_t prev_version = 0;
        EXPECT_EQ(0u, rpl_find_or_add_owner(&a, &add, &id, RPL_PRECEDENCE_NEVER, 0,
                                            c.give_version ? &c.version : nullptr, &prev_version,
                                            &c.time, &prev_time));
        EXPECT_EQ(4u, id);
        EXPECT_EQ(0, add);
        // The previous values are those held before the call, also when it rewrites them: the case
        // with time 901 still reports 900 here, while the entry then holds 901.
        EXPECT_EQ(50u, prev_version);
        EXPECT_EQ(900u, prev_time);
        EXPECT_EQ(10u, NmsDbGetOwnerCount());
        NmsDbOwnRow row{};
        ASSERT_TRUE(owner_row(4, &row));
        // The start-up wrote version 0 and uid = id; only a rewrite changes them.
        EXPECT_EQ(c.rewritten ? c.version : 0u, row.version);
        EXPECT_EQ(c.rewritten ? c.time : 4u, row.uid);
        NmsDbOwnerEntry e{};
        NmsDbGetOwnerEntry(4, &e);
        EXPECT_EQ(c.rewritten ? c.version : 50u, e.start_version);
        EXPECT_EQ(c.rewritten ? c.time : 900u, e.uid);
    }
}

TEST_F(RplState, OwnerLookupAddsIntoADeletedSlotOrTheNextOne) {
    // Entry 7 deleted among 30 in use: reused, the count stays; none deleted: the next id.
    for (bool with_deleted : {true, false}) {
        SCOPED_TRACE(with_deleted ? "entry 7 deleted" : "none deleted");
        owners(30);
        if (with_deleted) {
            // A deletion has two halves, the map entry and the table row. `set_entry` reaches only
            // the map, so the row is removed by the call that follows.
            set_entry(7, NMSDB_OWNER_DELETED, 3, 3);
            ASSERT_EQ(0u, NameDbWriteOwnerRow(NMSDB_OWNER_DELETE, 7, nullptr, 0, nullptr, nullptr));
        }
        NmsDbAddress a{4, 0x0B000001, 0};
        int add = 1;
        // The 77s are markers: a new owner has no earlier incarnation, so both must come back as 0
        // rather than be left untouched.
        uint32_t id = 0, prev_time = 77;
        uint64_t version = 1234, prev_version = 77;
        uint32_t time = 5678;
        ASSERT_EQ(0u, rpl_find_or_add_owner(&a, &add, &id, RPL_PRECEDENCE_NEVER, 0, &version,
                                            &prev_version, &time, &prev_time));
        uint32_t want = with_deleted ? 7u : 30u;
        EXPECT_EQ(want, id);
        EXPECT_EQ(1, add);
        EXPECT_EQ(0u, prev_version);
        EXPECT_EQ(0u, prev_time);
        // A deleted entry still counts as a slot. Reusing 7 leaves the count at 30, while without
        // a deleted slot ids 0 to 29 are taken, the new owner gets 30 and the count becomes 31.
        EXPECT_EQ(with_deleted ? 30u : 31u, NmsDbGetOwnerCount());
        NmsDbOwnerEntry e{};
        NmsDbGetOwnerEntry(want, &e);
        EXPECT_EQ(NMSDB_OWNER_ACTIVE, e.state);
        EXPECT_EQ(0x0B000001u, e.address.ip);
        EXPECT_EQ(1234u, e.start_version);
        EXPECT_EQ(5678u, e.uid);
        NmsDbOwnRow row{};
        ASSERT_TRUE(owner_row(want, &row));
        EXPECT_EQ(0x0B000001u, row.address.ip);
        EXPECT_EQ(1234u, row.version);
        EXPECT_EQ(5678u, row.uid);
    }
}

TEST_F(RplState, OwnerLookupSkipsDeletedEntriesWithTheSameAddress) {
    owners(10);
    set_entry(3, NMSDB_OWNER_DELETED, 0, 0);
    ASSERT_EQ(0u, NameDbWriteOwnerRow(NMSDB_OWNER_DELETE, 3, nullptr, 0, nullptr, nullptr));
    NmsDbAddress a{4, kOwnerBase + 3, 0};
    int add = 0;
    uint32_t id = 0;
    // The deleted entry still holds this very address in the map, yet without permission to add
    // the lookup reports failure instead of returning id 3.
    EXPECT_EQ(WINS_EXC_FAILURE, rpl_find_or_add_owner(&a, &add, &id, RPL_PRECEDENCE_ALWAYS, 1,
                                                      nullptr, nullptr, nullptr, nullptr));
    add = 1;
    ASSERT_EQ(0u, rpl_find_or_add_owner(&a, &add, &id, RPL_PRECEDENCE_ALWAYS, 1, nullptr, nullptr,
                                        nullptr, nullptr));
    EXPECT_EQ(3u, id) << "the deleted slot itself is reused";
}

TEST_F(RplState, OwnerLookupOfAFullMapRaisesAfterReleasingTheLock) {
    owners(NMSDB_MAX_OWNERS);
    EventLog log;
    NmsDbAddress a{4, 0x0C000001, 0};
    int add = 1;
    uint32_t id = 0;
    // A full map is raised as an exception, unlike the failures that come back as a return value,
    // so the call has to run inside `raised`. `add` is cleared even though the call does not
    // return normally.
    EXPECT_EQ(WINS_EXC_OWNER_FULL, raised([&] {
                  rpl_find_or_add_owner(&a, &add, &id, RPL_PRECEDENCE_ALWAYS, 1, nullptr, nullptr,
                                        nullptr, nullptr);
              }));
    EXPECT_EQ(0, add);
    EXPECT_EQ(NMSDB_MAX_OWNERS, NmsDbGetOwnerCount());
    const dbkit::Event *e = log.find(RPL_EVT_OWNER_MAP_FULL);
    ASSERT_NE(nullptr, e);
    ASSERT_EQ(2u, e->data.size());
    EXPECT_EQ(0x0C000001u, e->data[1]);
    // Another thread gets the owner map lock: the raise left it.
    bool taken = false;
    // Taking the lock on this thread would prove nothing if its holder can enter it again, hence
    // the second thread. Were the lock still held, `join` would block, so a regression shows up as
    // a hang and not as a failed expectation.
    std::thread other([&] {
        UxLockHolder hold(NmsDbOwnerMapLock());
        taken = true;
    });
    other.join();
    EXPECT_TRUE(taken);
}

TEST_F(RplState, OwnerLookupFailures) {
    owners(5);
    NmsDbAddress unknown{4, 0x0D000001, 0};
    int add = 0;
    uint32_t id = 0;
    EXPECT_EQ(WINS_EXC_FAILURE, rpl_find_or_add_owner(&unknown, &add, &id, RPL_PRECEDENCE_ALWAYS, 0,
                                                      nullptr, nullptr, nullptr, nullptr));
    // A failed owner row write (no tables open) is caught: 0xE0000001, the map unchanged.
    NameDbCloseTables();
    add = 1;
    EXPECT_EQ(WINS_EXC_FAILURE, rpl_find_or_add_owner(&unknown, &add, &id, RPL_PRECEDENCE_ALWAYS, 0,
                                                      nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(5u, NmsDbGetOwnerCount());
}

// The entry starts with precedence 0 and each call passes 1, so a 1 afterwards means the argument
// was stored. `RPL_PRECEDENCE_ON_ADD` stores it for an added owner but leaves a found one alone.
TEST_F(RplState, OwnerLookupStoresThePrecedenceByMode) {
    struct Case {
        int mode;
        bool add_new;
        uint32_t want;
    } cases[] = {
        {RPL_PRECEDENCE_ALWAYS, false, 1}, {RPL_PRECEDENCE_ALWAYS, true, 1},
        {RPL_PRECEDENCE_ON_ADD, false, 0}, {RPL_PRECEDENCE_ON_ADD, true, 1},
        {RPL_PRECEDENCE_NEVER, false, 0},  {RPL_PRECEDENCE_NEVER, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.add_new ? " added" : " found"));
        owners(5);
        set_entry(2, NMSDB_OWNER_ACTIVE, 0, 0, 0);
        // The address alone selects the path: `add` is 1 in all six cases, but a known address is
        // found and not added again.
        NmsDbAddress a{4, c.add_new ? 0x0E000001 : kOwnerBase + 2, 0};
        int add = 1;
        uint32_t id = 0;
        ASSERT_EQ(0u, rpl_find_or_add_owner(&a, &add, &id, c.mode, 1, nullptr, nullptr, nullptr,
                                            nullptr));
        NmsDbOwnerEntry e{};
        NmsDbGetOwnerEntry(id, &e);
        EXPECT_EQ(c.want, e.member_precedence);
    }
}

// ---- Posting requests ---------------------------------------------------------------------------

TEST_F(RplState, RequestKindsLandOnTheirQueues) {
    owners(1);
    int v1, v2;
    struct Case {
        uint32_t kind;
        int queue;
    } cases[] = {{0, QUE_PULL}, {1, QUE_PULL}, {6, QUE_PULL}, {7, QUE_PULL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // Only the addresses of `v1` and `v2` matter. Passing a stack address as the message works
        // because `drain_queues` releases messages for kinds 2 and 5 only, and neither is used
        // here.
        ASSERT_EQ(0u, rpl_post_request(c.kind, nullptr, &v1, 9, &v1, &v2));
        auto q = queued(c.queue);
        ASSERT_EQ(1u, q.size());
        EXPECT_EQ(c.kind, q[0]->Kind);
        EXPECT_EQ(&v1, q[0]->Context1);
        EXPECT_EQ(&v2, q[0]->Context2);
        EXPECT_EQ(0u, q[0]->Zero);
        EXPECT_TRUE(queued(QUE_PUSH).empty());
        drain_queues();
    }
    EventLog log;
    // An unknown kind is refused with a return value and one logged event, and must leave both
    // queues as they were.
    EXPECT_EQ(WINS_EXC_FAILURE, rpl_post_request(8, nullptr, nullptr, 0, &v1, nullptr));
    EXPECT_EQ(1, log.count(RPL_EVT_UNEXPECTED));
    EXPECT_TRUE(queued(QUE_PULL).empty());
    EXPECT_TRUE(queued(QUE_PUSH).empty());
}

TEST_F(RplState, TriggersForTheSamePartnerReplaceTheWaitingOneInPlace) {
    owners(1);
    auto list = partners({0x0A000001, 0x0A000002});
    PartnerRecord *a = &list[0], *b = &list[1];
    struct Case {
        // Kind 4 wins in either order: with 4 then 3, the waiting request takes the message and
        // second context of the new one but stays kind 4.
        uint32_t first_kind, second_kind, want_kind;
    } cases[] = {{4, 3, 4}, {3, 4, 4}, {3, 3, 3}, {4, 4, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first_kind << " then " << c.second_kind);
        int before, first, second;
        // The requests before and after the trigger for `a` pin its position. An implementation
        // that unlinked the old request and appended the new one would put it third instead of
        // second.
        rpl_post_request(0, nullptr, &before, 0, nullptr, nullptr);
        rpl_post_request(c.first_kind, nullptr, &first, 0, a, nullptr);
        rpl_post_request(3, nullptr, &before, 0, b, nullptr);
        rpl_post_request(c.second_kind, nullptr, &second, 0, a, reinterpret_cast<void *>(5));
        auto q = queued(QUE_PULL);
        ASSERT_EQ(3u, q.size());
        EXPECT_EQ(0u, q[0]->Kind);
        EXPECT_EQ(&second, q[1]->Message) << "the new request in the old one's place";
        EXPECT_EQ(a, q[1]->Context1);
        EXPECT_EQ(reinterpret_cast<void *>(5), q[1]->Context2);
        EXPECT_EQ(c.want_kind, q[1]->Kind);
        EXPECT_EQ(b, q[2]->Context1);
        drain_queues();
    }
}

TEST_F(RplState, NotificationsFromTheSamePeerReplaceTheWaitingOneAndEndItsDialogue) {
    owners(1);
    // `one` and `again` are separate dialogues with the same peer address, so the replacement must
    // match on the peer and not on the dialogue handle.
    Link one = make_link(0x0A000001), again = make_link(0x0A000001), other = make_link(0x0A000002);
    uint8_t *m1 = message(be32(4)), *m2 = message(be32(5)), *m3 = message(be32(4));
    rpl_post_request(5, &one.handle, m1, 4, nullptr, nullptr);
    rpl_post_request(5, &other.handle, m3, 4, nullptr, nullptr);
    rpl_post_request(5, &again.handle, m2, 4, nullptr, nullptr);
    auto q = queued(QUE_PULL);
    ASSERT_EQ(2u, q.size());
    EXPECT_EQ(m2, q[0]->Message);
    EXPECT_EQ(again.handle.Object, q[0]->Dialogue.Object);
    EXPECT_EQ(m3, q[1]->Message);
    // The replaced one's dialogue was ended: its peer got a stop, reason 4.
    Frame f;
    ASSERT_TRUE(read_frame(one.peer, &f));
    EXPECT_EQ(COMM_MSG_STOP, f.type);
    EXPECT_TRUE(nothing_sent(again.peer));
    EXPECT_TRUE(nothing_sent(other.peer));
    drain_queues();
    for (Link *l : {&one, &again, &other})
        close_link(l);
}

// ---- Notifying push partners --------------------------------------------------------------------

TEST_F(RplState, PushPartnersAreNotifiedAfterUpdateCountLocalVersions) {
    // A partner is due once the counter is at least `UpdateCount` past `LastNotifiedVersion`. From
    // 100 with a count of 20, 119 is one short and 120 is due. With `CNF_NOT_GIVEN` even 400 new
    // versions post nothing.
    struct Case {
        uint64_t counter;
        uint32_t update_count;
        bool posted;
    } cases[] = {
        {119, 20, false},
        {120, 20, true},
        {500, 20, true},
        {100, 20, false},
        {500, CNF_NOT_GIVEN, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "counter " << c.counter << " count " << c.update_count);
        owners(1);
        auto list = partners({0x0A000001});
        list[0].UpdateCount = c.update_count;
        list[0].LastNotifiedVersion = 100;
        list[0].Generation = 9;
        WinsCnf.PushPartners = list.data();
        NmsDbSetVersionCounter(c.counter);
        rpl_notify_push_partners(0, 77, nullptr, nullptr);
        auto q = queued(QUE_PULL);
        ASSERT_EQ(c.posted ? 1u : 0u, q.size());
        if (c.posted) {
            EXPECT_EQ(RPL_KIND_PUSH_NOTIFY, q[0]->Kind);
            EXPECT_EQ(&list[0], q[0]->Context1);
            // The generation and the 77 travel as integers cast to pointers, so they are compared
            // by value and must not be dereferenced.
            EXPECT_EQ(reinterpret_cast<void *>(9), q[0]->Context2);
            EXPECT_EQ(reinterpret_cast<void *>(77), q[0]->Message);
            // The mark moves to the counter itself, not to the threshold: at 500 it becomes 500,
            // so the next notification is due at 520. When nothing is posted it stays at 100, and
            // the versions keep adding up.
            EXPECT_EQ(c.counter, list[0].LastNotifiedVersion);
        } else {
            EXPECT_EQ(100u, list[0].LastNotifiedVersion);
        }
        // The queued request points into `list`, which ends with this iteration, so the queue is
        // emptied first.
        drain_queues();
    }
}

TEST_F(RplState, APropagatedNotificationSkipsThePartnersItCameFrom) {
    owners(1);
    auto list = partners({0x0A000001, 0x0A000002, 0x0A000003, 0x0A000004});
    WinsCnf.PushPartners = list.data();
    // These addresses match the second and fourth partners, leaving indexes 0 and 2 to be notified
    // in list order.
    WinsAddress from1{4, 0x0A000002, 0}, from2{4, 0x0A000004, 0};
    rpl_notify_push_partners(1, 0, &from1, &from2);
    auto q = queued(QUE_PULL);
    ASSERT_EQ(2u, q.size());
    EXPECT_EQ(&list[0], q[0]->Context1);
    EXPECT_EQ(&list[2], q[1]->Context1);
    for (ReplicationRequest *r : q)
        EXPECT_EQ(RPL_KIND_PUSH_PROPAGATE, r->Kind);
    drain_queues();
    // Before the replicators start: nothing.
    RplCurrentConfig = nullptr;
    rpl_notify_push_partners(1, 0, nullptr, nullptr);
    EXPECT_TRUE(queued(QUE_PULL).empty());
    // Put back before the next check; otherwise the missing configuration would already explain
    // the empty queue and the null list would go untested.
    RplCurrentConfig = &WinsCnf;
    // No list: nothing.
    WinsCnf.PushPartners = nullptr;
    rpl_notify_push_partners(1, 0, nullptr, nullptr);
    EXPECT_TRUE(queued(QUE_PULL).empty());
}

// ---- Partner lookup -----------------------------------------------------------------------------

TEST_F(RplState, PartnerLookupByAddressOrDialoguePeer) {
    owners(1);
    auto push = partners({0x0A000001, 0x0A000002});
    auto pull = partners({0x0A000003});
    WinsCnf.PushPartners = push.data();
    WinsCnf.PullPartners = pull.data();
    Link l = make_link(0x0A000002);
    WinsAddress a3{4, 0x0A000003, 0};
    // The first argument picks the list, 1 for push and 0 for pull. With no address given, the
    // dialogue's peer is looked up, here 0x0A000002, the second push partner.
    EXPECT_EQ(&push[1], rpl_find_partner(1, &l.handle, nullptr));
    EXPECT_EQ(nullptr, rpl_find_partner(0, &l.handle, nullptr));
    // An address that is given takes precedence over the dialogue: the peer is not a pull partner,
    // yet the lookup finds the entry for `a3`.
    EXPECT_EQ(&pull[0], rpl_find_partner(0, &l.handle, &a3));
    EXPECT_EQ(nullptr, rpl_find_partner(1, &l.handle, &a3));
    WinsCnf.PullPartners = nullptr;
    EXPECT_EQ(nullptr, rpl_find_partner(0, &l.handle, &a3));
    // The handle is copied before the link is closed, so the lookup gets the handle of an ended
    // dialogue. No peer can be had from it, and the result is null although the push list still
    // holds that address.
    DialogueHandle stale = l.handle;
    close_link(&l);
    EXPECT_EQ(nullptr, rpl_find_partner(1, &stale, nullptr));
}

} // namespace
