// The challenge manager on the test thread with a fake clock and a fake network: each wait of a
// round first hands the requests sent so far to the test's holders, whose answers reach the
// response queue as the datagram receiver puts them there; a wait with nothing to take moves the
// clock on by its time-out.
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>

#include <functional>

#include "nmskit.h"

namespace {

using namespace nmskit;

// A is the registrant's address and also the address of owner 0 in hold(). B holds the contested
// name. C is a further member in the multihomed tests and the replica's address in the Replicas
// tests.
const uint32_t A = 0x0A4D0002, B = 0x0A4D0001, C = 0x0A000007, D = 0x0A000008;

// What the holders make of a challenge request: an answer and its sender, or nothing.
struct Answer {
    // Left empty, the holder stays silent and nothing is queued.
    std::vector<uint8_t> bytes;
    uint32_t from = 0;
};
using Holder = std::function<Answer(const Sent &)>;

// Shared by the fake clock, the fake wait and the tests. SetUp replaces it whole, and loops over
// cases replace it again so that counts and times start afresh.
struct Net {
    uint32_t clock = 1000;
    Holder holder;
    std::vector<Sent> requests;         // challenge queries and releases, in order
    std::vector<uint32_t> request_time; // the clock when each was seen
    std::vector<Sent> others;           // WACKs and registration responses
} net;

// Drains the transport and sorts what was sent. A challenge request goes to a plain address on the
// initiator's dialogue with the R bit (0x80 of byte 2) clear. Answers are queued before this
// returns, so a wait that calls it first can find them at once.
void take_sends() {
    for (Sent &s : transport.take()) {
        bool request = s.kind == Sent::TO_ADDRESS && s.dialogue.Id == CommDatagramInitiator.Id &&
                       (s.bytes[2] & 0x80) == 0;
        if (!request) {
            net.others.push_back(s);
            continue;
        }
        net.requests.push_back(s);
        // The clock moves only in fake_wait, after this call, so the requests of one round all get
        // the time at which that round's wait began.
        net.request_time.push_back(net.clock);
        if (!net.holder)
            continue;
        Answer a = net.holder(s);
        if (!a.bytes.empty())
            QuePutChallengeResponse(&CommDatagramInitiator, datagram(a.bytes, a.from),
                                    uint32_t(a.bytes.size()));
    }
}

uint32_t fake_clock() {
    return net.clock;
}

// The order matters: holders must see the requests before the event is polled, or an answer would
// come one time-out late. The poll has a zero time-out, so no real time passes. With silent
// holders and time-outs of 500, successive waits begin at 1000, 1500 and 2000.
int32_t fake_wait(uint32_t, UxEventObject *const *, int32_t timeout) {
    take_sends();
    if (UxWaitForObject(WinsNmsChlRspEvt, 0) == 0)
        return 1;
    net.clock += uint32_t(timeout);
    return UX_WAIT_TIMEOUT;
}

// An answer to a challenge request: the query's or release's own transaction id and name.
Answer answer(const Sent &req, uint32_t from, uint32_t rcode, const std::vector<uint32_t> &addrs) {
    const std::vector<uint8_t> &q = req.bytes;
    // An encoded name without scope: a length byte, 32 letters for the 16 name bytes, and a
    // closing zero. A name with a scope would be longer and be cut short here.
    uint32_t L = 34;
    Answer a;
    a.from = from;
    std::vector<uint8_t> &v = a.bytes;
    v.assign(q.begin(), q.begin() + 2);
    // The opcode sits in bits 3 to 6 of byte 2: a release request's 0x30 gives 6, a query's 0x01
    // gives 0.
    bool release = ((q[2] >> 3) & 0xF) == NMS_OP_RELEASE;
    // Both values set the R bit and the authoritative bit (0x04). 0xB4 carries opcode 6; 0x85
    // carries opcode 0 with recursion desired.
    v.push_back(release ? 0xB4 : 0x85);
    v.push_back(uint8_t(0x80 | rcode));
    // The four section counts: no question, one answer record, no authority, no additional.
    put16(v, 0);
    put16(v, 1);
    put16(v, 0);
    put16(v, 0);
    v.insert(v.end(), q.begin() + 12, q.begin() + 12 + L);
    put16(v, 0x20);
    put16(v, 1);
    put32(v, 0);
    // Six bytes per address, two of flags and four of IPv4 address. An empty list, as in a
    // negative answer, gives a data length of 0.
    put16(v, 6 * uint32_t(addrs.size()));
    for (uint32_t ip : addrs) {
        put16(v, 0x6000);
        put32(v, ip);
    }
    return a;
}

class Challenges : public Served {
protected:
    void SetUp() override {
        Served::SetUp();
        net = Net{};
        ChlClock = fake_clock;
        ChlWait = fake_wait;
    }
    void TearDown() override {
        ChlClock = UxGetTickCount;
        Served::TearDown();
    }
    // Runs batches until none is waiting.
    int run() {
        int batches = 0;
        while (ChallengeRunBatch())
            batches++;
        // Responses sent after the last wait are still in the transport. Without this final drain
        // rcodes() would miss them.
        take_sends();
        return batches;
    }
    // Registration responses sent to clients, by transaction id: their RCODE.
    std::vector<uint32_t> rcodes() {
        // Messages of another kind than REPLY are passed over, so a WACK does not add an entry.
        std::vector<uint32_t> v;
        for (const Sent &s : net.others)
            if (s.kind == Sent::REPLY)
                v.push_back(s.bytes.at(3) & 0xF);
        return v;
    }
    NameRecord query(const std::string &name) {
        std::vector<uint8_t> n = stored(name, 0x20);
        NameRecord q{}, a{};
        q.name = n.data();
        q.name_length = uint32_t(n.size());
        q.admin = 1;
        EXPECT_EQ(NameDbQuery(&q, &a), 0u) << name;
        // The name bytes live in the local vector n, which ends with this call, so the returned
        // record carries no name pointer.
        a.name = nullptr;
        return a;
    }
    void hold(const std::vector<NmsDbRow> &rows) {
        // Owner 2 has the address that challenge() passes as the partner. The start-up traffic is
        // then discarded so that tests count their own sends.
        start({{0, A}, {2, 0x0A0000F2}}, rows, 100);
        transport.take();
    }
    // Row timestamps follow the wall clock, not the fake one. 100000 seconds ahead is more than a
    // day, far beyond a test's run.
    uint32_t later() { return uint32_t(time(nullptr)) + 100000; }
};

TEST_F(Challenges, SilentHolderIsAskedThreeTimesThenLoses) {
    hold({dbkit::local_unique("HOST", B, 7, later())});
    dispatch(registration("HOST", 0x20, A), A);
    // Read before the batch runs: the record written for the winner takes this value as its
    // version.
    uint64_t counter = NmsDbGetVersionCounter();
    EXPECT_EQ(run(), 1);
    ASSERT_EQ(net.requests.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(net.requests[i].ip, B);
        EXPECT_EQ(net.requests[i].bytes[2], 0x01); // a name query
        // Three tries, 500 apart: 1000, 1500, 2000.
        EXPECT_EQ(net.request_time[i], 1000 + 500 * i);
    }
    EXPECT_EQ(rcodes(), std::vector<uint32_t>{0});
    NameRecord r = query("HOST");
    EXPECT_EQ(r.members[0].address.ip, A);
    EXPECT_EQ(r.version, counter);
    EXPECT_EQ(ChallengeRequestsLive(), 0);
}

TEST_F(Challenges, HolderThatAnswersKeepsTheName) {
    hold({dbkit::local_unique("HOST", B, 7, later())});
    net.holder = [](const Sent &s) { return answer(s, B, 0, {B}); };
    dispatch(registration("HOST", 0x20, A), A);
    run();
    EXPECT_EQ(net.requests.size(), 1u);
    EXPECT_EQ(rcodes(), std::vector<uint32_t>{NMS_RCODE_ACTIVE});
    NameRecord r = query("HOST");
    EXPECT_EQ(r.members[0].address.ip, B);
    // Still the version the row was stored with, so a refused registration leaves the record as it
    // was.
    EXPECT_EQ(r.version, 7u);
}

TEST_F(Challenges, MultihomedMembersAreAskedLastFirst) {
    std::vector<NmsDbMember> m = {
        {0, later(), {4, B, 0}}, {0, later(), {4, C, 0}}, {0, later(), {4, D, 0}}};
    hold({dbkit::multihomed("HOST", m, 0, 7, later())});
    dispatch(registration("HOST", 0x20, A), A);
    take_sends();
    ASSERT_EQ(net.others.size(), 1u);
    // The TTL follows the 12-byte header, the 34-byte name and four bytes of type and class, at
    // offset 50.
    EXPECT_EQ(be32(net.others[0].bytes, 12 + 34 + 4), 6u); // WACK TTL: 3 members of 2 s
    net.others.clear();
    // One batch for each member: a silent member uses up its three tries, then the request waits
    // again for the next one.
    EXPECT_EQ(run(), 3);
    std::vector<uint32_t> to;
    for (const Sent &s : net.requests)
        to.push_back(s.ip);
    EXPECT_EQ(to, (std::vector<uint32_t>{D, D, D, C, C, C, B, B, B}));
    EXPECT_EQ(rcodes(), std::vector<uint32_t>{0});
    EXPECT_EQ(query("HOST").entry_type, NMSDB_UNIQUE);
}

TEST_F(Challenges, NegativeAnswerMovesOnToTheNextMember) {
    std::vector<NmsDbMember> m = {{0, later(), {4, B, 0}}, {0, later(), {4, C, 0}}};
    hold({dbkit::multihomed("HOST", m, 0, 7, later())});
    net.holder = [](const Sent &s) {
        // A negative answer rules out C after a single request, with no retries. B's positive
        // answer then settles the challenge for the holder.
        return s.ip == C ? answer(s, C, NMS_RCODE_NAME_ERROR, {}) : answer(s, B, 0, {B});
    };
    dispatch(registration("HOST", 0x20, A), A);
    run();
    ASSERT_EQ(net.requests.size(), 2u);
    EXPECT_EQ(net.requests[0].ip, C);
    EXPECT_EQ(net.requests[1].ip, B);
    EXPECT_EQ(rcodes(), std::vector<uint32_t>{NMS_RCODE_ACTIVE});
}

TEST_F(Challenges, HostAnsweringWithBothAddressesBecomesMultihomed) {
    hold({dbkit::local_unique("HOST", B, 7, later())});
    // The list includes the registrant's own address A beside B, which shows that one host owns
    // both, so the registration is accepted instead of refused.
    net.holder = [](const Sent &s) { return answer(s, B, 0, {B, A}); };
    dispatch(registration("HOST", 0x20, A), A);
    run();
    EXPECT_EQ(rcodes(), std::vector<uint32_t>{0});
    NameRecord r = query("HOST");
    EXPECT_EQ(r.entry_type, NMSDB_MULTIHOMED);
    ASSERT_EQ(r.member_count, 2u);
    EXPECT_EQ(r.members[0].address.ip, A);
    EXPECT_EQ(r.members[1].address.ip, B);
}

TEST_F(Challenges, FiveHundredConflictsShareOneBatch) {
    std::vector<NmsDbRow> rows;
    // One more than a batch takes, so N500 is left for a second batch.
    for (int i = 0; i < 501; i++)
        rows.push_back(dbkit::local_unique("N" + std::to_string(i), B, 7 + i, later()));
    hold(rows);
    for (int i = 0; i < 501; i++) {
        Request r = registration("N" + std::to_string(i), 0x20, A);
        r.xid = uint16_t(i);
        dispatch(r, A);
    }
    EXPECT_EQ(ChallengeRequestsLive(), 501);
    EXPECT_TRUE(ChallengeRunBatch());
    take_sends();
    // One batch of 500, three rounds: transaction ids 0-499 each round, all within 1.5 s.
    ASSERT_EQ(net.requests.size(), 1500u);
    // Ids restart each round: request 499 carries 499, request 500 carries 0 again.
    for (size_t i = 0; i < 1500; i++)
        ASSERT_EQ(be16(net.requests[i].bytes, 0), i % 500) << i;
    // The third round begins at 1000 + 2 * 500.
    EXPECT_EQ(net.request_time.back(), 2000u);
    EXPECT_EQ(rcodes().size(), 500u);
    EXPECT_EQ(ChallengeRequestsLive(), 1);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(rcodes(), std::vector<uint32_t>(501, 0));
    EXPECT_EQ(query("N500").members[0].address.ip, A);
}

// Answers that are not the challenged holder's change nothing: a forged positive answer from
// another host, a transaction id past the batch, another name. The registrant wins.
TEST_F(Challenges, ForgedAndStrayAnswersAreDropped) {
    struct Case {
        const char *what;
        std::function<Answer(const Sent &)> forge;
    };
    Case cases[] = {
        {"from another host", [](const Sent &s) { return answer(s, A, 0, {B}); }},
        {"transaction id out of range",
         [](const Sent &s) {
             Answer a = answer(s, B, 0, {B});
             // 0x0258 is 600, while the batch holds one request, whose id is 0.
             a.bytes[0] = 0x02, a.bytes[1] = 0x58; // 600
             return a;
         }},
        {"another name",
         [](const Sent &s) {
             Answer a = answer(s, B, 0, {B});
             // Byte 12 is the length and byte 13 the first letter, which encodes the high half of
             // 'H' (0x48) as 'E'. 'F' makes it 0x58, so the answer names XOST.
             a.bytes[13] = 'F';
             return a;
         }},
        {"a release answer to a query",
         [](const Sent &s) {
             Answer a = answer(s, B, 0, {B});
             a.bytes[2] = 0xB4;
             return a;
         }},
    };
    for (const Case &c : cases) {
        hold({dbkit::local_unique("HOST", B, 7, later())});
        net = Net{};
        net.holder = c.forge;
        dispatch(registration("HOST", 0x20, A), A);
        run();
        // All three tries went out, so a dropped answer does not end the retries either.
        EXPECT_EQ(net.requests.size(), 3u) << c.what;
        EXPECT_EQ(rcodes(), std::vector<uint32_t>{0}) << c.what;
        EXPECT_EQ(query("HOST").members[0].address.ip, A) << c.what;
        // The qualified calls restart just the database and leave the fake clock and wait
        // installed. The next case then puts the same rows into empty tables, and the last pass
        // leaves a set-up fixture for the final TearDown.
        dbkit::Started::TearDown();
        dbkit::Started::SetUp();
    }
}

class Replicas : public Challenges {
protected:
    // replica() returns a record that points at this address and at the name below, so both are
    // members that outlive the call.
    NmsDbAddress replica_address{4, C, 0};
    std::vector<uint8_t> name = stored("HOST", 0x20);
    // A replica of owner 2 at C, and the local record at B it meets.
    NameRecord replica() {
        NameRecord r{};
        r.name = name.data();
        r.name_length = uint32_t(name.size());
        r.address = &replica_address;
        r.entry_type = NMSDB_UNIQUE;
        r.state = NMSDB_ACTIVE;
        r.owner = 2;
        r.version = 50;
        r.node_type = NMSDB_HNODE;
        r.update_version = r.update_timestamp = 1;
        return r;
    }
    NameRecord local() {
        NameRecord e{};
        e.entry_type = NMSDB_UNIQUE;
        e.member_count = 1;
        e.members[0] = NmsDbMember{0, later(), {4, B, 0}};
        e.owner = 0;
        return e;
    }
    // Starts the challenge as replication would, with no client dialogue or message. The
    // registration lock is held until this returns, so run() works without it. The two records and
    // the partner end here too, before a batch runs.
    void challenge(uint32_t kind) {
        NameRecord r = replica(), e = local();
        WinsAddress partner{4, 0x0A0000F2, 0};
        UxLockHolder reg(NmsDbRegistrationLock());
        StartChallenge(kind, CHL_ORIGIN_REPLICA, nullptr, nullptr, 0, 0, &r, &e, &partner);
    }
};

TEST_F(Replicas, LiveLocalHolderGetsANewVersionAndTheReplicaIsToldToRelease) {
    hold({dbkit::local_unique("HOST", B, 7, later())});
    net.holder = [](const Sent &s) { return s.ip == B ? answer(s, B, 0, {B}) : Answer{}; };
    uint64_t counter = NmsDbGetVersionCounter();
    challenge(CHL_KIND_REPLICA);
    run();
    ASSERT_GE(net.requests.size(), 2u);
    // One query that B answers, then three releases that C leaves unanswered, make four requests.
    EXPECT_EQ(net.requests[0].ip, B);
    EXPECT_EQ(net.requests[0].bytes[2], 0x01);
    // Then releases to the replica's address, three tries, and nothing written.
    EXPECT_EQ(net.requests.size(), 4u);
    for (size_t i = 1; i < net.requests.size(); i++) {
        EXPECT_EQ(net.requests[i].ip, C);
        EXPECT_EQ(net.requests[i].bytes[2], 0x30);
    }
    NameRecord r = query("HOST");
    EXPECT_EQ(r.members[0].address.ip, B);
    EXPECT_EQ(r.owner, 0u);
    // The local record moves from version 7 to the counter's value, and the replica's version 50
    // is not stored.
    EXPECT_EQ(r.version, counter);
    EXPECT_EQ(ChallengeRequestsLive(), 0);
}

TEST_F(Replicas, SilentLocalHolderLetsTheReplicaIn) {
    hold({dbkit::local_unique("HOST", B, 7, later())});
    challenge(CHL_KIND_REPLICA);
    run();
    EXPECT_EQ(net.requests.size(), 3u);
    NameRecord r = query("HOST");
    EXPECT_EQ(r.members[0].address.ip, C);
    EXPECT_EQ(r.owner, 2u);
    // The replica keeps the owner and version it came with, unlike a local registration, which
    // takes the counter's value.
    EXPECT_EQ(r.version, 50u);
}

TEST_F(Replicas, DisplacingReplicaIsWrittenAfterTheRelease) {
    struct Case {
        const char *what;
        Holder holder;
        // An answer of either sort ends the tries after one request; silence takes all three.
        size_t requests;
    };
    Case cases[] = {
        {"released", [](const Sent &s) { return answer(s, B, 0, {B}); }, 1},
        {"refused by the last member", [](const Sent &s) { return answer(s, B, 6, {B}); }, 1},
        {"no answer", nullptr, 3},
    };
    for (const Case &c : cases) {
        hold({dbkit::local_unique("HOST", B, 7, later())});
        net = Net{};
        net.holder = c.holder;
        challenge(CHL_KIND_DISPLACE);
        run();
        ASSERT_EQ(net.requests.size(), c.requests) << c.what;
        // The first request is already a release (opcode 6): a displacing replica does not query
        // the holder beforehand.
        EXPECT_EQ(net.requests[0].bytes[2], 0x30) << c.what;
        // The release ends with the address being given up, the holder's own.
        EXPECT_EQ(be32(net.requests[0].bytes, net.requests[0].bytes.size() - 4), B) << c.what;
        NameRecord r = query("HOST");
        EXPECT_EQ(r.members[0].address.ip, C) << c.what;
        EXPECT_EQ(r.owner, 2u) << c.what;
        dbkit::Started::TearDown();
        dbkit::Started::SetUp();
    }
}

} // namespace
