// The push replicator's handlers over a scratch database and the message unit's stand-ins: what
// each opcode gives the formatters and parsers, what the partner receives on its association,
// and every refusal path.
#include "rpltest.h"

#include <thread>

using namespace rpltest;
using dbkit::EventLog;

namespace {

constexpr uint32_t kLocal = 0x7F000001;
constexpr uint32_t kOwnerBase = 0x0A010000;
constexpr uint32_t kPeer = 0x0A000009;

std::vector<uint8_t> be64(uint64_t v) {
    return cat({be32(uint32_t(v >> 32)), be32(uint32_t(v))});
}

// A send-records request: owner, maximum, minimum (and the long form's type word).
std::vector<uint8_t> records_request(uint32_t owner, uint64_t max, uint64_t min, bool long_form) {
    std::vector<uint8_t> m = cat({be32(2), be32(owner), be64(max), be64(min)});
    if (long_form)
        m = cat({m, be32(0)});
    return m;
}

uint32_t reason_of(const Frame &f) {
    return f.body.size() >= 16 ? uint32_t(f.body[12]) << 24 | uint32_t(f.body[13]) << 16 |
                                     uint32_t(f.body[14]) << 8 | f.body[15]
                               : ~0u;
}

class Push : public dbkit::Started {
protected:
    void SetUp() override {
        init_process();
        dbkit::Started::SetUp();
        reset_calls();
        drain_queues();
        saved_ = WinsCnf;
        RplCurrentConfig = &WinsCnf;
        WinsCnf.RplOnlyWCnfPnrs = 0;
    }
    void TearDown() override {
        drain_queues();
        for (Link &l : links_)
            close_link(&l);
        WinsCnf.PushPartners = saved_.PushPartners;
        WinsCnf.PullPartners = saved_.PullPartners;
        WinsCnf.RplOnlyWCnfPnrs = 0;
        WinsCnf.LogDetailedEvents = 0;
        dbkit::Started::TearDown();
    }
    // Owners 0 (this server) to n-1 and the rows, then the push replicator's own session.
    void open(uint32_t n, const std::vector<NmsDbRow> &rows = {}, uint64_t counter = 1) {
        fresh_database(&t);
        std::vector<std::pair<uint8_t, uint32_t>> o;
        for (uint32_t id = 0; id < n; id++)
            o.push_back({uint8_t(id), id == 0 ? kLocal : kOwnerBase + id});
        start(o, rows, counter);
        NameDbEndSession();
        NameDbStartSession(NMSDB_KIND_PUSH);
    }
    Link &link(uint32_t ip = kPeer, uint32_t major = 2) {
        links_.push_back(make_link(ip, major));
        return links_.back();
    }
    // Handles one request of kind 2 with the message on the link, as the push thread does.
    void handle(Link &l, const std::vector<uint8_t> &bytes) {
        auto *r = static_cast<ReplicationRequest *>(
            QueAlloc(RplRequestHeap, sizeof(ReplicationRequest), nullptr));
        r->Kind = RPL_KIND_MESSAGE;
        r->Dialogue = l.handle;
        r->Message = message(bytes);
        r->Length = uint32_t(bytes.size());
        push_handle_request(r);
    }
    void set_owner(uint32_t id, uint32_t state, uint64_t highest) {
        NmsDbOwnerEntry e{};
        NmsDbGetOwnerEntry(id, &e);
        e.state = state;
        e.start_version = 100 + id;
        e.uid = 200 + id;
        NmsDbPutOwnerEntry(id, &e);
        NmsDbSetOwnerHighest(id, highest);
    }
    // Partner lists: push and pull.
    void lists(std::initializer_list<uint32_t> push, std::initializer_list<uint32_t> pull) {
        push_ = partners(push);
        pull_ = partners(pull);
        WinsCnf.PushPartners = push_.data();
        WinsCnf.PullPartners = pull_.data();
    }
    CnfBlock saved_;
    std::vector<Link> links_;
    std::vector<PartnerRecord> push_, pull_;
};

// ---- Owner-version map (opcode 0) ---------------------------------------------------------------

TEST_F(Push, MapHoldsThisServerAboveCounterOneAndTheActiveOwnersWithVersions) {
    struct Case {
        uint64_t counter;
        uint32_t major;
    } cases[] = {{1, 2}, {10, 2}, {10, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "counter " << c.counter << " major " << c.major);
        reset_calls();
        open(6, {}, c.counter);
        set_owner(1, NMSDB_OWNER_ACTIVE, 5);
        set_owner(2, NMSDB_OWNER_ACTIVE, 0);  // no version: left out
        set_owner(3, NMSDB_OWNER_DELETED, 7); // deleted, rows left: left out
        set_owner(4, NMSDB_OWNER_ACTIVE, 9);
        set_owner(5, NMSDB_OWNER_ACTIVE, 1);
        NmsDbOwnerEntry self{};
        NmsDbGetOwnerEntry(0, &self);
        Link &l = link(kPeer, c.major);
        handle(l, be32(0));
        Frame f;
        ASSERT_TRUE(read_frame(l.peer, &f));
        EXPECT_EQ(COMM_MSG_DATA, f.type);
        ASSERT_EQ(1u, calls.maps.size());
        const MapCall &m = calls.maps[0];
        EXPECT_EQ(c.major == 1, m.short_form);
        EXPECT_EQ(1u, m.opcode);
        EXPECT_EQ(RPL_MAP_BUFFER, m.size);
        EXPECT_EQ(0u, m.initiator);
        std::vector<uint32_t> ips;
        for (const RplMapEntry &e : m.entries)
            ips.push_back(e.Address.IpAddress);
        std::vector<uint32_t> want = {kOwnerBase + 1, kOwnerBase + 4, kOwnerBase + 5};
        if (c.counter > 1)
            want.insert(want.begin(), kLocal);
        EXPECT_EQ(want, ips);
        std::vector<uint8_t> body = {'M', 'A', 'P', uint8_t(want.size())};
        EXPECT_EQ(body, f.body);
        const RplMapEntry &last = m.entries.back();
        EXPECT_EQ(1u, last.Highest);
        EXPECT_EQ(105u, last.StartVersion);
        EXPECT_EQ(205u, last.StartTime);
        if (c.counter > 1) {
            EXPECT_EQ(c.counter - 1, m.entries[0].Highest);
            EXPECT_EQ(self.start_version, m.entries[0].StartVersion);
            EXPECT_EQ(self.uid, m.entries[0].StartTime);
            EXPECT_EQ(c.counter - 1, NmsDbGetOwnerHighest(0)) << "owner 0 refreshed";
        }
        close_link(&links_.back());
        links_.pop_back();
    }
}

TEST_F(Push, MapHoldsAtMostAHundredEntries) {
    open(NMSDB_MAX_OWNERS, {}, 50);
    for (uint32_t id = 1; id < NMSDB_MAX_OWNERS; id++)
        set_owner(id, NMSDB_OWNER_ACTIVE, id);
    Link &l = link();
    handle(l, be32(0));
    Frame f;
    ASSERT_TRUE(read_frame(l.peer, &f));
    ASSERT_EQ(1u, calls.maps.size());
    EXPECT_EQ(RPL_MAP_MAX, calls.maps[0].entries.size());
}

TEST_F(Push, AFailingHandlerIsReportedAndTheNextRequestIsServed) {
    open(2);
    EventLog log;
    Link &l = link();
    calls.map_length = RPL_MAP_BUFFER + 1; // more than the buffer holds: the handler raises
    handle(l, be32(0));
    EXPECT_EQ(1, log.count(RPL_EVT_PUSH_REQUEST));
    EXPECT_TRUE(nothing_sent(l.peer));
    calls.map_length = 0;
    handle(l, be32(0));
    Frame f;
    ASSERT_TRUE(read_frame(l.peer, &f));
    EXPECT_EQ(COMM_MSG_DATA, f.type);
}

// ---- Who may pull and notify --------------------------------------------------------------------

TEST_F(Push, OnlyConfiguredPartnersMayPullOrNotifyWhenRplOnlyWCnfPnrsIsSet) {
    struct Case {
        const char *what;
        uint32_t only_configured;
        bool push_partner, pull_partner;
        std::vector<uint8_t> request;
        bool answered;
        uint32_t refusal_event;
    } cases[] = {
        {"map, anyone", 0, false, false, be32(0), true, 0},
        {"map, pull partner only", 1, false, true, be32(0), false, RPL_EVT_MAP_REFUSED},
        {"map, push partner", 1, true, false, be32(0), true, 0},
        {"records, anyone", 0, false, false, records_request(kOwnerBase + 1, 0, 1, true), true, 0},
        {"records, stranger", 1, false, false, records_request(kOwnerBase + 1, 0, 1, true), false,
         RPL_EVT_MAP_REFUSED},
        {"notification, push partner only", 1, true, false, cat({be32(4), be32(0)}), false,
         RPL_EVT_NOTIFY_REFUSED},
        {"notification, stranger", 1, false, false, cat({be32(5), be32(0)}), false,
         RPL_EVT_NOTIFY_REFUSED},
    };
    open(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EventLog log;
        WinsCnf.RplOnlyWCnfPnrs = c.only_configured;
        WinsCnf.LogDetailedEvents = 1;
        std::vector<uint32_t> push, pull;
        lists({c.push_partner ? kPeer : 0x0A0000FE}, {c.pull_partner ? kPeer : 0x0A0000FE});
        Link &l = link();
        handle(l, c.request);
        Frame f;
        ASSERT_TRUE(read_frame(l.peer, &f));
        if (c.answered) {
            EXPECT_EQ(COMM_MSG_DATA, f.type);
        } else {
            EXPECT_EQ(COMM_MSG_STOP, f.type);
            EXPECT_EQ(COMM_STOP_RESPONDER, reason_of(f));
            const dbkit::Event *e = log.find(c.refusal_event);
            ASSERT_NE(nullptr, e);
            ASSERT_EQ(1u, e->strings.size());
            EXPECT_EQ("10.0.0.9", e->strings[0]);
            EXPECT_TRUE(queued(QUE_PULL).empty());
        }
        EXPECT_TRUE(nothing_sent(l.peer));
        close_link(&links_.back());
        links_.pop_back();
    }
}

// ---- Records of one owner (opcode 2) ------------------------------------------------------------

TEST_F(Push, RecordsAreReadForTheRequestedOwnerAndRangeAndSentInOrder) {
    std::vector<NmsDbRow> rows;
    for (uint64_t v = 1; v <= 5; v++)
        rows.push_back(
            dbkit::replica("HOST" + std::to_string(v), 1, 0x0B000000 + uint32_t(v), v, 1000));
    NmsDbRow st = dbkit::replica("STATIC", 1, 0x0B000010, 6, 1000);
    st.flags |= NMSDB_STATIC;
    rows.push_back(st);
    rows.push_back(dbkit::special_group(
        "GROUP", {{1, NMSDB_NEVER, {4, 0x0B000020, 0}}, {0, NMSDB_NEVER, {4, 0x0B000021, 0}}}, 1, 7,
        0x7FFFFFFF));
    rows.push_back(dbkit::replica("OTHER", 2, 0x0C000001, 3, 1000));
    struct Case {
        const char *what;
        uint32_t owner;
        uint64_t max, min;
        bool partner, only_dynamic;
        uint32_t major;
        std::vector<uint64_t> versions;
    } cases[] = {
        {"a range", kOwnerBase + 1, 4, 2, false, false, 2, {2, 3, 4}},
        {"maximum 0: from the minimum on", kOwnerBase + 1, 0, 5, false, false, 2, {5, 6, 7}},
        {"a partner without static rows", kOwnerBase + 1, 0, 5, true, true, 1, {5, 7}},
        {"a partner with them", kOwnerBase + 1, 0, 5, true, false, 2, {5, 6, 7}},
        {"minimum above maximum", kOwnerBase + 1, 2, 4, false, false, 2, {}},
        {"an unknown owner", 0x0D000001, 0, 1, false, false, 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_calls();
        open(3, rows);
        lists({c.partner ? kPeer : 0x0A0000FE}, {});
        push_[0].OnlyDynRecs = c.only_dynamic;
        Link &l = link(kPeer, c.major);
        handle(l, records_request(c.owner, c.max, c.min, c.major == 2));
        Frame f;
        ASSERT_TRUE(read_frame(l.peer, &f));
        EXPECT_EQ(COMM_MSG_DATA, f.type);
        ASSERT_EQ(1u, calls.parsed_requests.size());
        EXPECT_EQ(c.major == 1, calls.parsed_requests[0].first);
        EXPECT_EQ(c.major == 1 ? 20u : 24u, calls.parsed_requests[0].second);
        std::vector<uint64_t> versions;
        std::vector<uint8_t> body;
        for (size_t i = 0; i < calls.records.size(); i++) {
            const RecordCall &r = calls.records[i];
            versions.push_back(r.version);
            EXPECT_EQ(i == 0, r.first != 0);
            EXPECT_EQ(c.major == 1, r.short_form);
            EXPECT_EQ(c.versions.size(), r.count);
            if (i == 0)
                body = {'H', 'D', 'R', uint8_t(r.count)};
            body.insert(body.end(), {'R', 0, 0, uint8_t(r.version)});
            if (r.version == 7) {
                EXPECT_EQ(NMSDB_SPECIAL_GROUP, r.flags & NMSDB_TYPE_MASK);
                EXPECT_EQ(1u, r.group);
                ASSERT_EQ(2u, r.member_count);
                ASSERT_EQ(2u, r.pairs.size());
                EXPECT_EQ(0x0B000020u, r.pairs[0].member.ip);
                EXPECT_EQ(kOwnerBase + 1, r.pairs[0].owner.ip);
                EXPECT_EQ(kLocal, r.pairs[1].owner.ip);
            } else if (r.version == 2) {
                EXPECT_EQ(0x0B000002u, r.address);
                EXPECT_EQ(0u, r.group);
                EXPECT_EQ(dbkit::stored_name("HOST2"), r.name);
            }
        }
        EXPECT_EQ(c.versions, versions);
        if (c.versions.empty())
            body = {0, 0, 0, 3, 0, 0, 0, 0};
        EXPECT_EQ(body, f.body);
        EXPECT_EQ(0u, NameDbCurrentSession()->heap) << "the read's pool is destroyed";
        close_link(&links_.back());
        links_.pop_back();
    }
}

TEST_F(Push, ARecordsRequestTooShortForItsFieldsIsDropped) {
    open(2);
    EventLog log;
    for (uint32_t major : {1u, 2u}) {
        Link &l = link(kPeer, major);
        std::vector<uint8_t> m = records_request(kOwnerBase + 1, 0, 1, major == 2);
        m.pop_back();
        handle(l, m);
        Frame f;
        ASSERT_TRUE(read_frame(l.peer, &f));
        EXPECT_EQ(COMM_MSG_STOP, f.type);
        EXPECT_TRUE(calls.parsed_requests.empty());
    }
    EXPECT_EQ(2, log.count(RPL_EVT_UNEXPECTED));
}

// ---- Update notifications (opcodes 4 and 5) -----------------------------------------------------

TEST_F(Push, AnAcceptedNotificationGoesToThePullReplicatorWithItsConnection) {
    open(2);
    EventLog log;
    WinsCnf.LogDetailedEvents = 1;
    Link &l = link();
    CommHandoverFlag = 0;
    UxSetEvent(RplPullSynchWTcpThdEvtHd); // the TCP thread's answer: taken over
    std::vector<uint8_t> bytes = cat({be32(5), be32(0)});
    handle(l, bytes);
    auto q = queued(QUE_PULL);
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ(RPL_KIND_NOTIFICATION, q[0]->Kind);
    EXPECT_EQ(l.handle.Object, q[0]->Dialogue.Object);
    EXPECT_EQ(l.handle.Id, q[0]->Dialogue.Id);
    EXPECT_EQ(8u, q[0]->Length);
    EXPECT_EQ(0, memcmp(bytes.data(), q[0]->Message, 8));
    EXPECT_EQ(1, log.count(RPL_EVT_NOTIFY_TAKEN));
    EXPECT_TRUE(nothing_sent(l.peer));
}

TEST_F(Push, ANotificationWhoseConnectionWentIsReleasedAndNotPosted) {
    open(2);
    for (bool stale : {true, false}) {
        SCOPED_TRACE(stale ? "dialogue gone" : "connection closed before the handover");
        Link &l = link();
        DialogueHandle h = l.handle;
        if (stale) {
            close_link(&links_.back());
            l.handle = h;
        } else {
            CommHandoverFlag = 1;
            UxSetEvent(RplPullSynchWTcpThdEvtHd);
        }
        handle(l, cat({be32(4), be32(0)}));
        EXPECT_TRUE(queued(QUE_PULL).empty());
        EXPECT_EQ(0u, CommHandoverFlag);
    }
}

// ---- Version renewal (opcode 6) -----------------------------------------------------------------

TEST_F(Push, ARenewalIsAnsweredWithUpdateLocalVersionsResult) {
    open(2);
    for (uint8_t status : {0, 2}) {
        reset_calls();
        calls.renew_status = status;
        WinsCnf.RplOnlyWCnfPnrs = 1; // not tested for renewals
        Link &l = link();
        std::vector<uint8_t> name = dbkit::stored_name("RENEWME");
        handle(l, cat({be32(6), be32(uint32_t(name.size())), name}));
        Frame f;
        ASSERT_TRUE(read_frame(l.peer, &f));
        EXPECT_EQ(COMM_MSG_DATA, f.type);
        EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 7, status}), f.body);
        ASSERT_EQ(1u, calls.renewed.size());
        EXPECT_EQ(name, calls.renewed[0]);
    }
}

TEST_F(Push, ARenewalWithABadNameLengthIsNotCopiedNorAnswered) {
    open(2);
    std::vector<uint8_t> name(300, 'A');
    struct Case {
        const char *what;
        std::vector<uint8_t> message;
    } cases[] = {
        {"above 255", cat({be32(6), be32(256), name})},
        {"beyond the message", cat({be32(6), be32(20), std::vector<uint8_t>(19, 'A')})},
        {"zero", cat({be32(6), be32(0)})},
        {"no length word", cat({be32(6), {0, 0}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_calls();
        EventLog log;
        Link &l = link();
        handle(l, c.message);
        Frame f;
        ASSERT_TRUE(read_frame(l.peer, &f));
        EXPECT_EQ(COMM_MSG_STOP, f.type);
        EXPECT_EQ(COMM_STOP_RESPONDER, reason_of(f));
        EXPECT_TRUE(calls.renewed.empty());
        EXPECT_EQ(1, log.count(RPL_EVT_UNEXPECTED));
    }
    // 255 bytes is the most the buffer takes.
    Link &l = link();
    handle(l, cat({be32(6), be32(255), std::vector<uint8_t>(255, 'B')}));
    Frame f;
    ASSERT_TRUE(read_frame(l.peer, &f));
    EXPECT_EQ(COMM_MSG_DATA, f.type);
}

// ---- Other messages -----------------------------------------------------------------------------

TEST_F(Push, UnknownOpcodesAndShortMessagesAreDropped) {
    open(2);
    struct Case {
        const char *what;
        std::vector<uint8_t> message;
    } cases[] = {
        {"opcode 1", be32(1)},      {"opcode 3", be32(3)}, {"opcode 9", be32(9)},
        {"three bytes", {0, 0, 0}}, {"empty", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EventLog log;
        Link &l = link();
        handle(l, c.message);
        EXPECT_EQ(1, log.count(RPL_EVT_UNEXPECTED));
        EXPECT_TRUE(nothing_sent(l.peer));
        EXPECT_TRUE(queued(QUE_PULL).empty());
    }
}

} // namespace
