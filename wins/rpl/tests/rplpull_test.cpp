// The pull replicator over a scratch database with fake partners behind the association calls
// and fake timers: the pull sequence (best partners, ranges, the 5000-record continuation, own
// records coming back, persona non grata, a registration failing midway, hostile responses), the
// schedules with their back-off, stale items, notifications and their quiet time.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dbkit.h"
#include "testsupport/support.h"
#include "wins/winscnf.h"
#include "wins/nms.h"
#include "wins/rplpull.h"

namespace dbkit {
Fakes fakes;
}

namespace {

// The low bytes are all different, which stored() needs to give each owner its own record names.
const uint32_t LOCAL = 0x0A000001, P1 = 0x0A000011, P2 = 0x0A000012, O3 = 0x0A000033,
               O4 = 0x0A000044;

// A partner as the fakes serve it: its map and each owner's records (name, version), or a
// failure to connect, or a hostile response.
struct FakePartner {
    // When false, fake_open raises a communication failure instead of returning an association.
    bool reachable = true;
    bool short_form = false;
    // What the partner announces, independent of what it holds in records. Tests fill one without
    // the other to promise versions that never arrive or to answer requests that no map led to.
    std::map<uint32_t, uint64_t> map;                  // owner address -> highest version
    // Versions are sent in the order of the vector, so they must be ascending for the continuation
    // after a full response to work.
    std::map<uint32_t, std::vector<uint64_t>> records; // owner address -> versions held
    std::map<uint64_t, uint32_t> state;                // a record version sent in another state
    // The complete reply, opcode included. When not empty it replaces the records whatever range
    // was asked for.
    std::vector<uint8_t> hostile;                      // sent for every records request
    std::vector<std::tuple<uint32_t, uint64_t, uint64_t>> asked; // owner, min, max
    int maps_asked = 0;
};

// The state behind all the fakes. They are plain functions without a context argument, so they can
// find their partners and leave their traces just through this one object, which SetUp replaces
// before each test.
struct Net {
    std::map<uint32_t, FakePartner> partners;
    // Entries stay after a close, so a dialogue id can still be resolved to its partner later in
    // the test.
    std::map<uint32_t, uint32_t> dialogue_peer; // dialogue id -> partner address
    uint32_t next_id = 100;
    // One element per close call, so the size also reveals an association closed twice.
    std::vector<uint32_t> closed;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sent; // without waiting
    // Seconds that stand still until a test moves them, which makes delays and quiet times exact.
    int64_t clock = 1000000;
    struct Timer {
        int64_t expiry;
        uint32_t interval;
        PartnerRecord *head;
        uint32_t generation;
    };
    // Timers are recorded and do not fire; a test that wants the next step calls SetPullTimer
    // again itself.
    std::vector<Timer> timers;
    int freed_timers = 0;
    std::function<void()> before_records; // runs as a partner gets each records request
} net;

// The pull code gets a pointer past the association header, as from a real receive. The allocation
// starts COMM_ASSOC_HEADER bytes earlier, and fake_free has to step back by the same amount.
uint8_t *reply_buffer(const std::vector<uint8_t> &bytes) {
    uint8_t *m = msgbuf_alloc(MSGBUF_KIND_TCP, COMM_ASSOC_HEADER + bytes.size() + 4);
    memcpy(m + COMM_ASSOC_HEADER, bytes.data(), bytes.size());
    return m + COMM_ASSOC_HEADER;
}

uint32_t fake_open(const WinsAddress *peer, uint32_t, DialogueHandle *out) {
    // An address no test set up counts as unreachable, so a pull from an unexpected partner fails
    // and does not invent one.
    auto it = net.partners.find(peer->IpAddress);
    if (it == net.partners.end() || !it->second.reachable)
        ExcRaise(WINS_EXC_COMM_FAIL);
    uint32_t id = net.next_id++;
    net.dialogue_peer[id] = peer->IpAddress;
    *out = DialogueHandle{id, nullptr};
    return 0;
}

// Reads a word in network order. The casts come before the shifts because a byte of 0x80 or more
// shifted by 24 would overflow an int.
uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Each owner's records have names of their own.
std::vector<uint8_t> stored(uint32_t owner, uint64_t version) {
    // Version 3 of owner O3, whose low byte is 0x33, is named "R51-3", filled with blanks to 16
    // bytes and closed by a NUL, 17 in all. The text must fit the 16 bytes, as the copy does not
    // check it.
    std::string n = "R" + std::to_string(owner & 0xFF) + "-" + std::to_string(version);
    std::vector<uint8_t> v(16, ' ');
    memcpy(v.data(), n.data(), n.size());
    v.push_back(0);
    return v;
}

// Plays the partner's side of one exchange: a map request is answered from the partner's map, and
// any other opcode is taken as a request for records. The request is decoded by hand here, so the
// tests also check the byte layout the pull side sends.
void fake_send_and_wait(const DialogueHandle *d, uint8_t *message, uint32_t, uint8_t **reply,
                        uint32_t *reply_length) {
    FakePartner &p = net.partners.at(net.dialogue_peer.at(d->Id));
    // Room for a full response: one record with a 17-byte name takes 48 bytes in the long form, so
    // 5000 of them need 240000 of the 320016.
    std::vector<uint8_t> out(16 + 5000 * 64);
    uint32_t n = 0;
    if (get32(message) == RPL_OP_MAP_REQUEST) {
        p.maps_asked++;
        std::vector<RplMapEntry> entries;
        for (auto [ip, v] : p.map)
            entries.push_back({{4, ip, 0}, v, 1, 1});
        n = FormatVersionMap(p.short_form, 1, out.data(), 3216, entries.data(),
                             uint32_t(entries.size()), nullptr);
        // The formatter stops at 100 entries, so a longer map has to be built separately. It
        // starts again at 0 over what was formatted and is in the long form, so a test using it
        // must leave short_form false.
        if (entries.size() > RPL_MAP_MAX) {
            // More entries than a map of ours holds: the long form by hand.
            auto put = [&](uint64_t v, int bytes) {
                // Most significant byte first, for 4-byte and 8-byte fields alike.
                for (int b = bytes - 1; b >= 0; b--)
                    out[n++] = uint8_t(v >> (8 * b));
            };
            n = 0;
            put(RPL_OP_MAP_RESPONSE, 4);
            put(entries.size(), 4);
            for (const RplMapEntry &e : entries) {
                put(e.Address.IpAddress, 4);
                put(e.Highest, 8);
                put(e.StartVersion, 8);
                put(e.StartTime, 4);
            }
            put(0, 4);
        }
    } else {
        // The maximum comes before the minimum in the message, at offsets 8 and 16, while asked
        // stores them as minimum, maximum.
        uint32_t owner = get32(message + 4);
        uint64_t max = uint64_t(get32(message + 8)) << 32 | get32(message + 12);
        uint64_t min = uint64_t(get32(message + 16)) << 32 | get32(message + 20);
        p.asked.emplace_back(owner, min, max);
        // Runs after the request was noted and before the records are chosen, so a test can change
        // the database while the pull is waiting for its answer.
        if (net.before_records)
            net.before_records();
        if (!p.hostile.empty()) {
            out = p.hostile;
            n = uint32_t(out.size());
        } else {
            std::vector<uint64_t> send;
            // A maximum of 0 means no upper bound. The cut at RPL_RESPONSE_MAX is what forces the
            // pull side to ask again for the rest.
            for (uint64_t v : p.records[owner])
                if (v >= min && (max == 0 || v <= max) && send.size() < RPL_RESPONSE_MAX)
                    send.push_back(v);
            // Prepares an empty answer, opcode 3 and a count of 0, 8 bytes long. If there are
            // records, the first one is formatted from the start of the buffer and overwrites this
            // header with the real count.
            uint8_t *end = out.data() + 8;
            memcpy(out.data(), "\0\0\0\3\0\0\0\0", 8);
            for (size_t i = 0; i < send.size(); i++) {
                std::vector<uint8_t> name = stored(owner, send[i]);
                // The address follows from the version: version 5 gets 0x0B000005.
                NmsDbAddress a{4, 0x0B000000 + uint32_t(send[i]), 0};
                uint32_t st = p.state.count(send[i]) ? p.state[send[i]] : NMSDB_ACTIVE;
                end = FormatSendEntriesRecord(
                    p.short_form, i == 0 ? out.data() : end, uint32_t(send.size()), name.data(),
                    uint32_t(name.size()), 0, 0, &a, nullptr,
                    NmsDbMakeFlags(NMSDB_UNIQUE, st, false, 1, false), send[i], i == 0);
            }
            n = uint32_t(end - out.data());
        }
    }
    // Cuts the work buffer down to the bytes produced, so that the reply and its length agree.
    out.resize(n);
    *reply = reply_buffer(out);
    *reply_length = n;
}

// Keeps a copy of the bytes, so a test can read the message after its sender has released the
// buffer.
void fake_send(const DialogueHandle *d, uint8_t *message, uint32_t length) {
    net.sent.emplace_back(net.dialogue_peer.at(d->Id),
                          std::vector<uint8_t>(message, message + length));
}

uint32_t fake_watch(const DialogueHandle *, uint32_t) {
    return 1;
}

uint32_t fake_close(const DialogueHandle *d) {
    net.closed.push_back(d->Id);
    return 0;
}

// Undoes the offset of reply_buffer: the allocation begins at the association header, not at the
// message.
void fake_free(uint8_t *reply) {
    comm_free_message(reply - COMM_ASSOC_HEADER);
}

// An unknown dialogue gets the long form. The lookup with find comes first because at() would
// throw for it.
bool fake_short(const DialogueHandle *d) {
    auto it = net.dialogue_peer.find(d->Id);
    return it != net.dialogue_peer.end() && net.partners[it->second].short_form;
}

// Hands back the request it was given, null included, and allocates nothing.
TimerRequest *fake_timer(TimerRequest *request, int64_t expiry, uint32_t interval,
                         PartnerRecord *head, uint32_t generation) {
    net.timers.push_back({expiry, interval, head, generation});
    return request;
}

void fake_cancel() {
    net.timers.clear();
}

// Just counts. The tests pass timers that live on the stack, which must not be released.
void fake_free_timer(TimerRequest *) {
    net.freed_timers++;
}

int64_t fake_clock() {
    return net.clock;
}

// Builds a partner list in the form the pull code walks: an array closed by a record whose address
// is CNF_END_MARKER, with no interval and no update count set. The vector has to outlive the calls
// that use it, since they receive pointers into it and write counters there.
std::vector<PartnerRecord> partners(std::initializer_list<uint32_t> ips) {
    std::vector<PartnerRecord> v;
    for (uint32_t ip : ips) {
        PartnerRecord p{};
        p.Address = WinsAddress{4, ip, 0};
        p.TimeInterval = CNF_NOT_GIVEN;
        p.UpdateCount = CNF_NOT_GIVEN;
        p.Kind = 0;
        v.push_back(p);
    }
    PartnerRecord end{};
    end.Address.IpAddress = CNF_END_MARKER;
    v.push_back(end);
    return v;
}

// Both ends are included, and the result is empty if from is above to.
std::vector<uint64_t> range(uint64_t from, uint64_t to) {
    std::vector<uint64_t> v;
    for (uint64_t i = from; i <= to; i++)
        v.push_back(i);
    return v;
}

// Gives each test a fresh database with this server as its single owner, the fakes in place of the
// network and timers, and default settings. A test's own changes to the global configuration that
// outlive it must be undone, by TearDown or by the test.
class Pull : public dbkit::Started {
protected:
    static void SetUpTestSuite() {
        // The queues, the heap and the event are process-wide, so they are made once for the
        // suite; heap and event just if nothing before has made them.
        for (int q : {QUE_PULL, QUE_PUSH, QUE_TIMER})
            QueInitHead(&QueueTable[q]);
        if (!RplRequestHeap)
            RplRequestHeap = MscHeapCreate(UX_HEAP_GENERATE_EXCEPTIONS, 1000);
        if (!WinsTermEvt)
            MscCreateEvent(nullptr, 1, &WinsTermEvt);
    }
    void SetUp() override {
        dbkit::Started::SetUp();
        net = Net{};
        // The functions are assigned by position, so this list must keep the order of the fields
        // in RplPullOps.
        RplPull = RplPullOps{fake_open,   fake_send_and_wait, fake_send,  fake_watch,
                             fake_close,  fake_free,          fake_short, fake_timer,
                             fake_cancel, fake_free_timer,    fake_clock};
        RplPullReset();
        RplCurrentConfig = &WinsCnf;
        // Tests rely on this 3: the fourth failure in a row makes a partner unusable.
        WinsCnf.CommRetryCount = 3;
        WinsCnf.PersonaNonGrata = nullptr;
        WinsCnf.PersonaNonGrataCount = 0;
        WinsCnf.PushPartners = nullptr;
        WinsCnf.PropNetUpdNtf = 1;
        WinsCnf.MigrateOn = 0;
        WinsLocalAddress = WinsAddress{4, LOCAL, 0};
        CnfInitTimePause = 0;
        // This server is owner 0. The tables are closed again because the tests and helpers open
        // them themselves around each access.
        start({{0, LOCAL}}, {});
        NameDbCloseTables();
    }
    void TearDown() override {
        RplCurrentConfig = nullptr;
        // A test may have pointed this at an array on its own stack, which no longer exists here.
        // It is cleared before the base class shuts down.
        WinsCnf.PersonaNonGrata = nullptr;
        dbkit::Started::TearDown();
    }
    // Searches the owner table under its lock. An address without an entry gives 999, which
    // versions_of() then matches with no row.
    uint32_t owner_id(uint32_t ip) {
        UxLockHolder map(NmsDbOwnerMapLock());
        for (uint32_t id = 0; id < NmsDbGetOwnerCount(); id++) {
            NmsDbOwnerEntry e{};
            if (NmsDbGetOwnerEntry(id, &e) && e.address.ip == ip)
                return id;
        }
        return 999;
    }
    // The versions of an owner's rows in the database.
    std::vector<uint64_t> versions_of(uint32_t ip) {
        // Reads through the second index, whose order lets the tests compare the result directly
        // with an ascending range. Marker rows are left out. It opens and closes the tables
        // itself, so call it with the tables closed.
        uint32_t id = owner_id(ip);
        std::vector<uint64_t> v;
        NameDbOpenTables(NMSDB_KIND_PULL);
        for (const dbkit::RawRow &r : all(NmsDbNamIndexes[1].name)) {
            NmsDbRow row;
            NmsDbUnpackNamRow(r.bytes, r.keylen, &row);
            if (row.owner == id && row.owner != NMSDB_MARKER_OWNER)
                v.push_back(row.version);
        }
        NameDbCloseTables();
        return v;
    }
};

TEST_F(Pull, EachOwnerFromThePartnerWithTheNewestRecords) {
    FakePartner &a = net.partners[P1];
    FakePartner &b = net.partners[P2];
    // Owner 3: both hold 1..4, the first in set order is asked. Owner 4: the second holds more.
    a.map = {{O3, 4}, {O4, 2}};
    a.records = {{O3, range(1, 4)}, {O4, range(1, 2)}};
    b.map = {{O3, 4}, {O4, 6}};
    b.records = {{O3, range(1, 4)}, {O4, range(1, 6)}};
    // The second partner speaks the short form, so one pull has to handle both layouts side by
    // side.
    b.short_form = true;
    std::vector<PartnerRecord> set = partners({P1, P2});
    PullFromPartners(set.data(), RPL_SET_ARRAY);
    ASSERT_EQ(a.asked.size(), 1u);
    // Nothing of O3 is held yet, so the range starts at 1 and ends at the highest version the
    // chosen partner announced.
    EXPECT_EQ(a.asked[0], std::make_tuple(O3, 1ull, 4ull));
    ASSERT_EQ(b.asked.size(), 1u);
    EXPECT_EQ(b.asked[0], std::make_tuple(O4, 1ull, 6ull));
    EXPECT_EQ(versions_of(O3), range(1, 4));
    EXPECT_EQ(versions_of(O4), range(1, 6));
    EXPECT_EQ(NmsDbGetOwnerHighest(owner_id(O4)), 6u);
    EXPECT_EQ(net.closed.size(), 2u) << "every association is closed";

    // Again: nothing newer anywhere, nobody is asked for records.
    a.asked.clear();
    b.asked.clear();
    // The first pull raised the owners' highest versions to 4 and 6, which are the best the maps
    // offer, so maps are read but no records are requested.
    PullFromPartners(set.data(), RPL_SET_ARRAY);
    EXPECT_TRUE(a.asked.empty());
    EXPECT_TRUE(b.asked.empty());
}

TEST_F(Pull, MoreThan5000RecordsTakeSeveralRequests) {
    FakePartner &a = net.partners[P1];
    a.map = {{O3, 12000}};
    a.records = {{O3, range(1, 12000)}};
    std::vector<PartnerRecord> set = partners({P1});
    PullFromPartners(set.data(), RPL_SET_SINGLE);
    // 5000 + 5000 + 2000 records. The minimum moves to one past the last version received while
    // the maximum stays at the announced 12000.
    ASSERT_EQ(a.asked.size(), 3u);
    EXPECT_EQ(a.asked[0], std::make_tuple(O3, 1ull, 12000ull));
    EXPECT_EQ(a.asked[1], std::make_tuple(O3, 5001ull, 12000ull));
    EXPECT_EQ(a.asked[2], std::make_tuple(O3, 10001ull, 12000ull));
    EXPECT_EQ(versions_of(O3).size(), 12000u);
    EXPECT_EQ(NmsDbGetOwnerHighest(owner_id(O3)), 12000u);
}

TEST_F(Pull, OwnRecordsComeBackAndTheCounterEndsAboveThem) {
    FakePartner &a = net.partners[P1];
    a.map = {{LOCAL, 40}};
    a.records = {{LOCAL, range(1, 40)}};
    dbkit::EventLog log;
    std::vector<PartnerRecord> set = partners({P1});
    PullFromPartners(set.data(), RPL_SET_SINGLE);
    ASSERT_EQ(a.asked.size(), 1u);
    EXPECT_EQ(a.asked[0], std::make_tuple(LOCAL, 1ull, 40ull));
    EXPECT_EQ(versions_of(LOCAL), range(1, 40));
    // One above the highest record that came back. If the counter stayed lower, the next local
    // registration would reuse a version that a row already has.
    EXPECT_EQ(NmsDbGetVersionCounter(), 41u);
    EXPECT_EQ(log.count(RPL_EVT_OWN_RECORDS), 1);
}

// Own records coming back past the save mark start the save of the next safe counter value
// once: the configuration's next value moves up one step.
TEST_F(Pull, OwnRecordsPastTheSaveMarkStartTheVersionSave) {
    FakePartner &a = net.partners[P1];
    a.map = {{LOCAL, 40}};
    a.records = {{LOCAL, range(1, 40)}};
    const uint64_t next_before = CnfNextTimeVersion;
    // The mark lies inside the range to be pulled, so the counter passes it on its way to 41.
    NmsDbSetVersionSaveMark(20);
    std::vector<PartnerRecord> set = partners({P1});
    PullFromPartners(set.data(), RPL_SET_SINGLE);
    EXPECT_EQ(NmsDbGetVersionCounter(), 41u);
    // The save may still be running when the pull returns. The test waits until the next value has
    // changed and no write is in progress, and reads both under the registration lock.
    EXPECT_TRUE(ozktest::wait_until([&] {
        UxLockHolder reg(NmsDbRegistrationLock());
        return CnfNextTimeVersion != next_before && CnfWritingNextTime == 0;
    }));
    // The mark is global, so it is set back for the tests that follow.
    NmsDbSetVersionSaveMark(0);
}

// A new partner configuration replaces the PersonaNonGrata list whatever its generation; one
// read without the value empties it.
TEST_F(Pull, ANewConfigurationReplacesThePersonaNonGrataList) {
    auto list_of = [](uint32_t ip) {
        auto *l = static_cast<WinsAddress *>(MscAlloc(sizeof(WinsAddress), nullptr));
        l[0] = WinsAddress{4, ip, 0};
        return l;
    };
    WinsCnf.PersonaNonGrata = list_of(O3);
    WinsCnf.PersonaNonGrataCount = 1;
    CnfBlock *b = cnf_new_block();
    // The same generation as the running one: the list is taken over without needing a newer
    // number.
    b->Generation = CnfGeneration;
    b->PersonaNonGrata = list_of(O4);
    b->PersonaNonGrataCount = 1;
    ApplyPartnerConfiguration(b);
    WinsAddress o3{4, O3, 0}, o4{4, O4, 0};
    EXPECT_FALSE(IsPersonaNonGrata(&o3));
    EXPECT_TRUE(IsPersonaNonGrata(&o4));
    CnfBlock *stale = cnf_new_block();
    // Even a block one generation behind replaces the list. It has none of its own, so the ban on
    // O4 is lifted.
    stale->Generation = CnfGeneration - 1;
    ApplyPartnerConfiguration(stale);
    EXPECT_FALSE(IsPersonaNonGrata(&o4));
    EXPECT_EQ(WinsCnf.PersonaNonGrataCount, 0u);
    // Shows the effect and not just the list: an owner that was banned a moment ago is pulled
    // again.
    FakePartner &a = net.partners[P1];
    a.map = {{O4, 2}};
    a.records = {{O4, range(1, 2)}};
    std::vector<PartnerRecord> set = partners({P1});
    PullFromPartners(set.data(), RPL_SET_SINGLE);
    EXPECT_EQ(versions_of(O4), range(1, 2));
}

// More than 99 usable partners in a set, or more than 100 owners in a map, are cut at the
// tables' limits with event 0xC001104C.
TEST_F(Pull, PartnersAndOwnersPastTheTablesAreCut) {
    // Filled by hand because partners() takes a fixed list of addresses. The maps are empty, so
    // maps_asked alone tells which partners were contacted.
    std::vector<PartnerRecord> set;
    for (uint32_t i = 0; i < 100; i++) {
        uint32_t ip = 0x0A010000 + i;
        net.partners[ip].map = {};
        PartnerRecord p{};
        p.Address = WinsAddress{4, ip, 0};
        p.TimeInterval = CNF_NOT_GIVEN;
        p.UpdateCount = CNF_NOT_GIVEN;
        set.push_back(p);
    }
    PartnerRecord end{};
    end.Address.IpAddress = CNF_END_MARKER;
    set.push_back(end);
    {
        dbkit::EventLog log;
        PullFromPartners(set.data(), RPL_SET_ARRAY);
        EXPECT_EQ(log.count(RPL_EVT_UNEXPECTED), 1);
        // Index 98 is the 99th partner and the last one to fit; index 99 is the first to be left
        // out.
        EXPECT_EQ(net.partners[0x0A010000 + 98].maps_asked, 1);
        EXPECT_EQ(net.partners[0x0A010000 + 99].maps_asked, 0) << "the 100th partner is cut";
    }
    net.partners.clear();
    FakePartner &a = net.partners[P1];
    // A highest version of 0 gives nothing to pull, so the owner table grows from reading the map
    // alone. With 150 entries the fake has to build its map by hand.
    for (uint32_t i = 0; i < 150; i++)
        a.map[0x0A020000 + i] = 0;
    dbkit::EventLog log;
    std::vector<PartnerRecord> one = partners({P1});
    PullFromPartners(one.data(), RPL_SET_SINGLE);
    EXPECT_EQ(log.count(RPL_EVT_UNEXPECTED), 1);
    EXPECT_EQ(a.maps_asked, 1);
    EXPECT_LE(NmsDbGetOwnerCount(), NMSDB_MAX_OWNERS);
    // Index 100 is the 101st entry of the map.
    EXPECT_EQ(owner_id(0x0A020000 + 100), 999u) << "no entry past the 100th read";
}

TEST_F(Pull, PersonaNonGrataIsNeverPulled) {
    FakePartner &a = net.partners[P1];
    a.map = {{O3, 4}, {O4, 4}};
    a.records = {{O3, range(1, 4)}, {O4, range(1, 4)}};
    // An array on the stack is enough as TearDown drops the pointer before the configuration is
    // used again.
    WinsAddress png[1] = {{4, O3, 0}};
    WinsCnf.PersonaNonGrata = png;
    WinsCnf.PersonaNonGrataCount = 1;
    std::vector<PartnerRecord> set = partners({P1});
    PullFromPartners(set.data(), RPL_SET_SINGLE);
    // Both owners are equally attractive by their maps; just one request shows that O3 was left
    // out before asking and not discarded after its records arrived.
    ASSERT_EQ(a.asked.size(), 1u);
    EXPECT_EQ(std::get<0>(a.asked[0]), O4);
    EXPECT_TRUE(versions_of(O3).empty());
}

TEST_F(Pull, FailedRegistrationLeavesTheOwnerAtTheLastGoodRecord) {
    FakePartner &a = net.partners[P1];
    a.map = {{O3, 5}};
    a.records = {{O3, range(1, 5)}};
    a.state[3] = NMSDB_DELETED; // fails its registration
    std::vector<PartnerRecord> set = partners({P1});
    PullFromPartners(set.data(), RPL_SET_SINGLE);
    // Versions 1 and 2 were stored before the failure and stay. The highest version stops at 2 and
    // not at the announced 5, so a later pull would begin again at 3 and no record is passed over.
    EXPECT_EQ(versions_of(O3), range(1, 2));
    EXPECT_EQ(NmsDbGetOwnerHighest(owner_id(O3)), 2u);
}

TEST_F(Pull, HostileResponsesEndThatOwnersPull) {
    // A response whose second record runs past the message: the first stays, the pull of the
    // owner ends as a communication failure and the partner's association is closed.
    uint8_t buf[256];
    // The header announces 2 records but just one is formatted. The tail then claims a name of 200
    // bytes and supplies a single one.
    std::vector<uint8_t> n1 = stored(O3, 1);
    NmsDbAddress addr{4, 0x0B000001, 0};
    uint8_t *end = FormatSendEntriesRecord(0, buf, 2, n1.data(), uint32_t(n1.size()), 0, 0, &addr,
                                           nullptr, 0, 1, 1);
    std::vector<uint8_t> cut(buf, end);
    const uint8_t tail[] = {0, 0, 0, 200, 'X'};
    cut.insert(cut.end(), tail, tail + sizeof tail);
    // kept is the number of rows expected afterwards: records read before the fault was found
    // remain in the database.
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        size_t kept;
    } cases[] = {
        {"a record past the message", cut, 1},
        {"a count without records", {0, 0, 0, 3, 0, 0, 0, 2}, 0},
        {"another opcode", {0, 0, 0, 1, 0, 0, 0, 0}, 0},
        {"a name of 240 bytes", {0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 240}, 0},
    };
    for (const Case &c : cases) {
        // Each case needs an empty database, so the fixture is torn down and set up by hand. The
        // order leaves one set-up fixture at the end for the framework to tear down.
        TearDown();
        SetUp();
        FakePartner &a = net.partners[P1];
        a.map = {{O3, 2}};
        a.hostile = c.bytes;
        dbkit::EventLog log;
        std::vector<PartnerRecord> set = partners({P1});
        PullFromPartners(set.data(), RPL_SET_SINGLE);
        EXPECT_EQ(versions_of(O3).size(), c.kept) << c.what;
        EXPECT_GE(log.count(RPL_EVT_COMM_FAILED), 1) << c.what;
        EXPECT_EQ(set[0].ReplicatorCounters[RPL_CTR_FAILURES], 1u) << c.what;
        // Exactly one close: the association is released on the failure path, and not a second
        // time at the end of the pull.
        EXPECT_EQ(net.closed.size(), 1u) << c.what;
    }
}

TEST_F(Pull, UnreachablePartnersAreSkippedAfterCommRetryCount) {
    net.partners[P1].reachable = false;
    std::vector<PartnerRecord> set = partners({P1});
    for (int i = 0; i < 6; i++)
        PullFromPartners(set.data(), RPL_SET_SINGLE);
    // Four failures (3 + 1) make it unusable; later replications skip it.
    EXPECT_EQ(set[0].ReplicatorCounters[RPL_CTR_FAILURES], 4u);
    EXPECT_EQ(set[0].CommFailures, 4u);
    net.partners[P1].reachable = true;
    // Being reachable again is not enough. The partner stays skipped while its failure count is
    // above the limit; SetPullTimer is what resets it, as the schedule test shows.
    PullFromPartners(set.data(), RPL_SET_SINGLE);
    EXPECT_EQ(net.partners[P1].maps_asked, 0);
}

TEST_F(Pull, Schedules) {
    struct Case {
        const char *what;
        uint32_t interval;
        bool sp_time;
        uint32_t failures;
        // A list shorter than three means that the later calls armed nothing: a start time without
        // an interval is good for one timer.
        std::vector<int64_t> delays; // of the timers armed by three successive SetPullTimer calls
    } cases[] = {
        {"SpTime alone: once", CNF_NOT_GIVEN, true, 0, {3600}},
        {"SpTime and an interval", 1800, true, 0, {3600, 1800, 1800}},
        {"an interval", 1800, false, 0, {1800, 1800, 1800}},
        {"failing, within CommRetryCount", 1800, true, 2, {1800, 1800, 1800}},
        // Unusable: the back-off count goes to 1 and the timer is (2 - 1) x interval ahead,
        // after which the partner is usable again.
        {"failing past CommRetryCount", 1800, false, 4, {1800, 1800, 1800}},
    };
    for (const Case &c : cases) {
        net.timers.clear();
        std::vector<PartnerRecord> set = partners({P1});
        set[0].TimeInterval = c.interval;
        set[0].SpTimeGiven = c.sp_time;
        set[0].SpTimeDelay = 3600;
        // The count is preset in place of real failures: 2 is within the limit of 3, 4 is beyond
        // it.
        set[0].ReplicatorCounters[RPL_CTR_FAILURES] = c.failures;
        for (int i = 0; i < 3; i++)
            SetPullTimer(nullptr, &set[0]);
        std::vector<int64_t> got;
        // Compares delays instead of absolute times, which works because the clock does not move
        // during the three calls.
        for (const Net::Timer &t : net.timers)
            got.push_back(t.expiry - net.clock);
        EXPECT_EQ(got, c.delays) << c.what;
        // The first call already cleared both counters, so the second and third took the ordinary
        // path. All three delays are the same 1800 just because the first back-off is one interval
        // long.
        if (c.failures > 3) {
            EXPECT_EQ(set[0].ReplicatorCounters[RPL_CTR_FAILURES], 0u) << c.what;
            EXPECT_EQ(set[0].ReplicatorCounters[RPL_CTR_BACKOFF], 0u) << c.what;
        }
    }
    // A chain of two unusable partners: each gets a back-off count of 1, the first with the
    // highest count sets the delay and is usable again; the other waits its turn.
    std::vector<PartnerRecord> chain = partners({P1, P2});
    // Partners with the same interval share one timer: the head links to the next through Next,
    // the follower is marked Chained, and SetPullTimer is called for the head alone.
    chain[0].TimeInterval = chain[1].TimeInterval = 1200;
    chain[0].Next = &chain[1];
    chain[1].Chained = 1;
    chain[0].ReplicatorCounters[RPL_CTR_FAILURES] = 4;
    chain[1].ReplicatorCounters[RPL_CTR_FAILURES] = 4;
    net.timers.clear();
    SetPullTimer(nullptr, &chain[0]);
    ASSERT_EQ(net.timers.size(), 1u);
    EXPECT_EQ(net.timers[0].expiry - net.clock, 1200);
    EXPECT_EQ(net.timers[0].head, &chain[0]);
    EXPECT_EQ(chain[0].ReplicatorCounters[RPL_CTR_FAILURES], 0u);
    EXPECT_EQ(chain[0].ReplicatorCounters[RPL_CTR_BACKOFF], 0u);
    EXPECT_EQ(chain[1].ReplicatorCounters[RPL_CTR_FAILURES], 4u);
    // The follower keeps its failures and so remains unusable, but its back-off count is noted for
    // a later timer.
    EXPECT_EQ(chain[1].ReplicatorCounters[RPL_CTR_BACKOFF], 1u);
}

TEST_F(Pull, StaleItemsAndUnknownCommands) {
    RplPullGeneration = 5;
    TimerRequest t{};
    // The generation travels as a number in a pointer field. True means that the timer belongs to
    // an older configuration, and in that case it has also been freed, so the caller must not
    // touch it again.
    t.Context2 = reinterpret_cast<void *>(uintptr_t(4));
    EXPECT_TRUE(CheckTimerCurrent(&t));
    EXPECT_EQ(net.freed_timers, 1);
    t.Context2 = reinterpret_cast<void *>(uintptr_t(5));
    EXPECT_FALSE(CheckTimerCurrent(&t));

    std::vector<PartnerRecord> set = partners({P1});
    set[0].Generation = 4;
    net.partners[P1].map = {{O3, 1}};
    dbkit::EventLog log;
    ReplicationRequest r{};
    r.Kind = RPL_KIND_PULL_TRIGGER;
    r.Context1 = &set[0];
    // A trigger from generation 4 while 5 is current is dropped with an event before any
    // connection is made, since its partner pointer may belong to a list that was replaced.
    r.Context2 = reinterpret_cast<void *>(uintptr_t(4));
    PullHandleRequest(&r);
    EXPECT_EQ(log.count(RPL_EVT_STALE_TRIGGER), 1);
    EXPECT_EQ(net.partners[P1].maps_asked, 0);
    // Now the request is current and the pull goes ahead although the partner record still says 4:
    // what counts for a trigger is the generation in the request.
    r.Context2 = reinterpret_cast<void *>(uintptr_t(5));
    PullHandleRequest(&r);
    EXPECT_EQ(net.partners[P1].maps_asked, 1);

    // Kinds this handler does not serve. Each is reported once and otherwise ignored.
    for (uint32_t kind : {2u, 8u, 9u, 10u}) {
        dbkit::EventLog unknown;
        ReplicationRequest u{};
        u.Kind = kind;
        PullHandleRequest(&u);
        EXPECT_EQ(unknown.count(RPL_EVT_UNEXPECTED), 1) << kind;
    }
}

// A notification as a partner's push side hands it over: the map after the association header.
ReplicationRequest *notification(uint32_t opcode, const std::vector<RplMapEntry> &entries,
                                 uint32_t initiator, uint32_t from) {
    // The map is written behind room for the association header, because the receiver expects its
    // message pointer to lie inside such a buffer.
    uint8_t *m = msgbuf_alloc(MSGBUF_KIND_TCP, COMM_ASSOC_HEADER + 3216);
    WinsAddress init{4, initiator, 0};
    uint32_t n = FormatVersionMap(0, opcode, m + COMM_ASSOC_HEADER, 3216, entries.data(),
                                  uint32_t(entries.size()), &init);
    auto *r = new ReplicationRequest{};
    r->Kind = RPL_KIND_NOTIFICATION;
    // The association was opened by the partner, so there was no fake_open to register the id;
    // without this entry the later requests could not find their partner.
    uint32_t id = net.next_id++;
    net.dialogue_peer[id] = from;
    r->Dialogue = DialogueHandle{id, nullptr};
    r->Message = m + COMM_ASSOC_HEADER;
    r->Length = n;
    return r;
}

TEST_F(Pull, UpdateNotifications) {
    FakePartner &a = net.partners[P1];
    a.records = {{O3, range(1, 3)}};
    // Versions this server holds already: nothing is pulled.
    ReplicationRequest *r = notification(4, {{{4, O3, 0}, 0, 1, 1}}, P1, P1);
    // The announced highest version is 0 and nothing is held, so there is nothing newer. The
    // association is closed all the same. The test deletes just the request itself.
    HandleUpdateNotification(r);
    delete r;
    EXPECT_TRUE(a.asked.empty());
    EXPECT_EQ(net.closed.size(), 1u);
    // New versions are pulled over the notification's association.
    r = notification(4, {{{4, O3, 0}, 3, 1, 1}, {{4, LOCAL, 0}, 9, 1, 1}}, P1, P1);
    HandleUpdateNotification(r);
    delete r;
    // The partner claims version 9 of this server's records, yet the single request is for O3.
    ASSERT_EQ(a.asked.size(), 1u) << "this server's own entry is not pulled";
    EXPECT_EQ(versions_of(O3), range(1, 3));

    // A propagating notification started by this server is not passed on.
    std::vector<PartnerRecord> push = partners({P2});
    WinsCnf.PushPartners = push.data();
    RplCurrentConfig = &WinsCnf;
    a.records[O4] = range(1, 2);
    // Opcode 5 asks for the news to be passed on. The initiator is this server, so the news has
    // already been around once and forwarding it would start the circle again.
    r = notification(5, {{{4, O4, 0}, 2, 1, 1}}, LOCAL, P1);
    HandleUpdateNotification(r);
    delete r;
    void *e = nullptr;
    // A nonzero result means that the queue is empty.
    EXPECT_NE(QueRemove(QUE_PULL, &e), 0) << "no propagation queued";
    // From another initiator, after records were pulled, it is.
    a.records[O3] = range(1, 5);
    // Versions 1 to 3 are present from before, so 4 and 5 are new. Records must really have been
    // pulled for the notification to travel on.
    r = notification(5, {{{4, O3, 0}, 5, 1, 1}}, O4, P1);
    HandleUpdateNotification(r);
    delete r;
    ASSERT_EQ(QueRemove(QUE_PULL, &e), 0);
    auto *q = static_cast<ReplicationRequest *>(e);
    EXPECT_EQ(q->Kind, RPL_KIND_PUSH_PROPAGATE);
    QueFree(RplRequestHeap, q);
    // The list belongs to a vector of this test and must not stay in the configuration.
    WinsCnf.PushPartners = nullptr;
}

// Local changes notify the push partners while new configurations replace their list: the walk
// never reads a list being replaced or freed (the sanitizer build catches a stale read).
TEST_F(Pull, PushNotificationsDuringConfigurationChanges) {
    // A long list makes each walk last long enough to overlap with a replacement.
    const uint32_t count = 200;
    auto fresh_list = [&](uint32_t base) {
        // Allocated with MscAlloc because the list is handed over to the configuration. The extra
        // element is the end marker, and the walk depends on it to stop.
        auto *l =
            static_cast<PartnerRecord *>(MscAlloc(sizeof(PartnerRecord) * (count + 1), nullptr));
        for (uint32_t i = 0; i < count; i++) {
            l[i] = PartnerRecord{};
            l[i].Address = WinsAddress{4, base + i, 0};
            l[i].UpdateCount = CNF_NOT_GIVEN;
        }
        l[count] = PartnerRecord{};
        l[count].Address.IpAddress = CNF_END_MARKER;
        return l;
    };
    WinsCnf.PushPartners = fresh_list(0x0C000000);
    WinsCnf.PushPartnerCount = count;
    std::atomic<bool> done{false};
    std::thread changes([&] {
        for (uint32_t round = 1; round <= 300; round++) {
            CnfBlock *b = cnf_new_block();
            {
                // The generation is read under the configuration lock, and the lock is released
                // before the call below, which does not expect its caller to hold it.
                UxLockHolder hold(&CnfConfigurationLock);
                b->Generation = CnfGeneration;
            }
            b->PushPartners = fresh_list(0x0C000000 + round * 0x1000);
            b->PushPartnerCount = count;
            b->PropNetUpdNtf = 1;
            ApplyPartnerConfiguration(b);
        }
        done = true;
    });
    uint32_t walks = 0;
    // At least ten walks take place even if the other thread finishes its 300 rounds first.
    while (!done || walks < 10) {
        rpl_notify_push_partners(1, 0, nullptr, nullptr);
        walks++;
        void *e = nullptr;
        // The queue is emptied after each walk, or up to 200 requests per walk would pile up in
        // the heap.
        while (QueRemove(QUE_PULL, &e) == 0) {
            auto *r = static_cast<ReplicationRequest *>(e);
            EXPECT_TRUE(r->Kind == RPL_KIND_PUSH_PROPAGATE);
            QueFree(RplRequestHeap, r);
        }
    }
    changes.join();
    // The queue is empty but its event may still be set; a later test waiting on it would wake for
    // nothing.
    UxResetEvent(QueueTable[QUE_PULL].event);
    // The last list applied is still in use until the join above; after it no other thread can
    // replace or read it.
    MscFree(WinsCnf.PushPartners);
    WinsCnf.PushPartners = nullptr;
}

TEST_F(Pull, NotificationsPauseAfterTwoFailures) {
    std::vector<PartnerRecord> push = partners({P2});
    net.partners[P2].reachable = false;
    ReplicationRequest r{};
    r.Kind = RPL_KIND_PUSH_NOTIFY;
    r.Context1 = &push[0];
    // The same request is sent again and again: it lives on the stack and is not consumed by the
    // call.
    SendUpdateNotification(&r);
    SendUpdateNotification(&r);
    EXPECT_EQ(push[0].ReplicatorCounters[RPL_CTR_NOTIFY_FAILS], 2u);
    net.partners[P2].reachable = true;
    // The clock stood still during both failures, so this is 299 s after the last one, still
    // inside the quiet time. One second more reaches 300 and the next attempt is made.
    net.clock += 299;
    SendUpdateNotification(&r);
    EXPECT_TRUE(net.sent.empty()) << "quiet for 300 s after the last failure";
    net.clock += 1;
    SendUpdateNotification(&r);
    ASSERT_EQ(net.sent.size(), 1u);
    EXPECT_EQ(get32(net.sent[0].second.data()), RPL_OP_UPDATE_NOTIFY);
    // One success clears the count, so two new failures would be needed for another pause.
    EXPECT_EQ(push[0].ReplicatorCounters[RPL_CTR_NOTIFY_FAILS], 0u);
}

TEST_F(Pull, DeleteOwnerRecordsMarksTheOwnerDeleted) {
    FakePartner &a = net.partners[P1];
    a.map = {{O3, 120}};
    a.records = {{O3, range(1, 120)}};
    std::vector<PartnerRecord> set = partners({P1});
    PullFromPartners(set.data(), RPL_SET_SINGLE);
    ASSERT_EQ(versions_of(O3).size(), 120u);
    // The id is taken before the deletion, because the checks below follow the table entry and not
    // the address.
    uint32_t id = owner_id(O3);
    WinsAddress o{4, O3, 0};
    DeleteOwnerRecords(&o);
    EXPECT_TRUE(versions_of(O3).empty());
    EXPECT_EQ(NmsDbGetOwnerHighest(id), 0u);
    NmsDbOwnerEntry e{};
    // The entry itself stays in the table with the deleted state and a highest version of 0; just
    // its rows are gone.
    ASSERT_TRUE(NmsDbGetOwnerEntry(id, &e));
    EXPECT_EQ(e.state, NMSDB_OWNER_DELETED);
}

TEST_F(Pull, RangePullsForTheLocalOwner) {
    // Local rows 1..10; a partner holds this server's records 1..10 too.
    NameDbOpenTables(NMSDB_KIND_PULL);
    for (uint64_t v = 1; v <= 10; v++)
        ASSERT_EQ(0, put(dbkit::local_unique("L" + std::to_string(v), 0x0B000001, v, 2000000000)));
    NameDbCloseTables();
    // Starts the database again with 11 as the next version, one above the rows just written.
    restart(11);
    NameDbCloseTables();
    FakePartner &a = net.partners[P1];
    a.records = {{LOCAL, range(1, 10)}};
    std::vector<PartnerRecord> set = partners({P1});
    // The replication's own pull starts at the counter and deletes nothing.
    RplRangeRequest own{&set[0], WinsLocalAddress, 3, 10};
    PullRange(nullptr, false, &own, true);
    EXPECT_TRUE(a.asked.empty()) << "min raised to the counter, above max";
    EXPECT_EQ(versions_of(LOCAL).size(), 10u);
    // An administrator's range pull deletes the range first, then pulls it.
    RplRangeRequest admin{&set[0], WinsLocalAddress, 3, 5};
    PullRange(nullptr, false, &admin, false);
    ASSERT_EQ(a.asked.size(), 1u);
    EXPECT_EQ(a.asked[0], std::make_tuple(LOCAL, 3ull, 5ull));
    // Rows 3 to 5 were deleted and the same three came back, so the total is again 7 + 3.
    EXPECT_EQ(versions_of(LOCAL).size(), 10u);
}

// Clients register names while this server pulls back its own records: every local version in
// the database stays unique, the counter ends above all of them.
TEST_F(Pull, RegistrationsDuringALocalRangePullTakeVersionsOfTheirOwn) {
    // Local registrations and the returning records compete for the same version numbers. The
    // cases place the pulled range above the counter, across it, far beyond the partner's records
    // and entirely below it.
    struct Case {
        const char *what;
        bool own_records; // the replication's own pull, else an administrator's range
        uint64_t min, max;
        uint64_t partner_highest;
        uint64_t asked_max; // the range's top as the partner is asked
    } cases[] = {
        {"own records coming back", true, 11, 20, 20, 20},
        {"administrator's range past the counter", false, 8, 20, 20, 20},
        {"administrator's range past what the partner holds", false, 8, 1000000, 20, 20},
        {"administrator's range below the counter", false, 3, 6, 20, 6},
    };
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) { // each case on a database of its own
            // The first case uses the fixture the framework has set up; later ones replace it, so
            // that one is left for the final teardown.
            TearDown();
            SetUp();
        }
        first = false;
        NameDbOpenTables(NMSDB_KIND_PULL);
        for (uint64_t v = 1; v <= 10; v++)
            ASSERT_EQ(0,
                      put(dbkit::local_unique("L" + std::to_string(v), 0x0B000001, v, 2000000000)));
        NameDbCloseTables();
        restart(11);
        NameDbCloseTables();
        FakePartner &a = net.partners[P1];
        a.map = {{LOCAL, c.partner_highest}};
        a.records = {{LOCAL, range(1, c.partner_highest)}};
        int registered = 0;
        // Runs while the partner is being asked, which is when a registration is most likely to
        // take a version that is about to arrive in the reply.
        net.before_records = [&] {
            // Three registrations, each with the next local version, as the name service gives.
            NameDbOpenTables(NMSDB_KIND_PULL);
            for (int i = 0; i < 3; i++) {
                // The lock is held from reading the counter until the version is marked as used.
                // If it were released in between, the pull could move the counter or another
                // writer could take the same number.
                UxLockHolder reg(NmsDbRegistrationLock());
                uint64_t v = NmsDbGetVersionCounter();
                // The running number continues over several requests, so no registration replaces
                // the row of an earlier one.
                ASSERT_EQ(0, put(dbkit::local_unique("N" + std::to_string(registered++), 0x0B000002,
                                                     v, 2000000000)));
                NmsDbLocalVersionUsed();
            }
            NameDbCloseTables();
        };
        std::vector<PartnerRecord> set = partners({P1});
        if (c.own_records) {
            PullFromPartners(set.data(), RPL_SET_SINGLE);
        } else {
            RplRangeRequest r{&set[0], WinsLocalAddress, c.min, c.max};
            PullRange(nullptr, false, &r, false);
        }
        // The hook refers to variables of this round and must not survive it.
        net.before_records = nullptr;
        EXPECT_GT(registered, 0);
        ASSERT_FALSE(a.asked.empty());
        // A top of 1000000 is cut to the 20 the partner holds, while a top of 6 is left as it is.
        EXPECT_EQ(std::get<2>(a.asked.back()), c.asked_max);
        // The dump by name: every row of this server's, with its version.
        std::map<std::string, uint64_t> rows;
        NameDbOpenTables(NMSDB_KIND_PULL);
        // Read by name, so two rows with the same version both appear and a row overwritten by
        // another is missing from the count.
        for (const dbkit::RawRow &raw : all(NmsDbNamIndexes[0].name)) {
            NmsDbRow row;
            NmsDbUnpackNamRow(raw.bytes, raw.keylen, &row);
            if (row.owner == NMSDB_LOCAL_OWNER)
                rows[std::string(reinterpret_cast<char *>(row.name), 15)] = row.version;
        }
        NameDbCloseTables();
        std::vector<uint64_t> v;
        for (auto &[name, version] : rows)
            v.push_back(version);
        // The net gain in rows. For the range 8 to 20, three local rows are deleted and thirteen
        // arrive, a gain of 10, the same as for 11 to 20. For 3 to 6, four go and four come, so
        // the gain is 0.
        uint64_t pulled = c.own_records || c.max >= 11 ? c.partner_highest - 10 : 0;
        EXPECT_EQ(rows.size(), 10u + uint64_t(registered) + pulled) << "a record lost";
        // The rows were collected by name; after sorting, equal versions are neighbours and the
        // highest is last.
        std::sort(v.begin(), v.end());
        auto twice = std::adjacent_find(v.begin(), v.end());
        // The message is built just when the check fails, so the iterator is not read while it is
        // at the end.
        EXPECT_TRUE(twice == v.end()) << "version " << *twice << " given twice";
        ASSERT_FALSE(v.empty());
        EXPECT_GT(NmsDbGetVersionCounter(), v.back());
    }
}

} // namespace
