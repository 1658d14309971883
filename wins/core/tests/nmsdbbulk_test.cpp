// The name database: bulk reads by version and by name, the listing by first byte, and the
// changes the scavenger and the administration interface apply to rows they read.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/alloc.h"
#include "dbkit.h"
#include "wins/nmsdb.h"

namespace {

using dbkit::packed;
using dbkit::same_row;

NmsDbMember member(uint32_t owner, uint32_t ts, uint32_t ip) {
    return {owner, ts, {4, ip, 0}};
}

std::vector<NmsDbRow> versions_of(uint8_t owner, uint64_t from, uint64_t to) {
    std::vector<NmsDbRow> v;
    for (uint64_t x = from; x <= to; x++)
        v.push_back(dbkit::replica("O" + std::to_string(owner) + "V" + std::to_string(x), owner,
                                   0x0A000000 + (uint32_t)x, x, 1000));
    return v;
}

std::string name_of(const ReadRecord &r) {
    return std::string((const char *)r.name, r.name_length);
}

class NmsDbBulk : public dbkit::Started {
public:
    uint32_t get(uint32_t kind, uint64_t first, uint64_t last, uint32_t owner_ip,
                 std::vector<ReadRecord> *out, uint32_t max = 0, bool no_upper = false,
                 bool all = false, const NmsDbVerifyData *verify = nullptr,
                 bool dynamic_only = false) {
        ReadRecord *buf = nullptr;
        uint32_t n = 0;
        NmsDbAddress owner{4, owner_ip, 0};
        uint32_t r = NameDbGetRecords(kind, 0, first, last, max, no_upper, all, verify, &owner,
                                      dynamic_only, &buf, &estimate, &n);
        out->assign(buf, buf + n);
        return r;
    }
    uint32_t by_name(const NmsDbRow *start_row, uint32_t direction, uint32_t max,
                     std::vector<ReadRecord> *out, uint32_t filter = 0,
                     const uint32_t *owner_ip = nullptr) {
        ReadRecord *buf = nullptr;
        uint32_t n = 0;
        NmsDbAddress owner{4, owner_ip ? *owner_ip : 0, 0};
        uint32_t r = NameDbGetRecordsByName(
            start_row ? start_row->name : nullptr, start_row ? start_row->keylen : 0, direction,
            max, owner_ip ? &owner : nullptr, filter, &buf, &estimate, &n);
        out->assign(buf, buf + n);
        return r;
    }
    static std::vector<uint64_t> versions(const std::vector<ReadRecord> &v) {
        std::vector<uint64_t> out;
        for (const ReadRecord &r : v)
            out.push_back(r.version);
        return out;
    }
    uint32_t estimate = 0;
};

TEST_F(NmsDbBulk, PushReadReturnsTheRangeInVersionOrderUpToItsLimit) {
    std::vector<NmsDbRow> rows = versions_of(2, 1, 5200);
    std::vector<NmsDbRow> next = versions_of(3, 1, 5);
    rows.insert(rows.end(), next.begin(), next.end());
    start({{0, 1}, {2, 2}, {3, 3}}, rows);
    std::vector<ReadRecord> v;
    ASSERT_EQ(0u, get(NMSDB_KIND_PUSH, 1, 100, 2, &v));
    ASSERT_EQ(100u, v.size());
    for (uint64_t i = 0; i < 100; i++) {
        EXPECT_EQ(i + 1, v[i].version);
        EXPECT_EQ(name_of(v[i]), std::string((const char *)rows[i].name, 17));
        EXPECT_EQ(0x0A000000u + i + 1, v[i].address.ip);
    }
    // Capacity 100 slots, then each name's length.
    EXPECT_EQ(10000u + 101 * NMSDB_READ_SLOT + 100 * 17, estimate);
    // The push read stops at 5000 records; its buffer doubled from 1000 on the way.
    ASSERT_EQ(0u, get(NMSDB_KIND_PUSH, 1, 6000, 2, &v));
    ASSERT_EQ(NMSDB_PUSH_LIMIT, v.size());
    EXPECT_EQ(5000u, v.back().version);
    EXPECT_EQ(10000u + (1001 + 1000 + 2000 + 4000) * NMSDB_READ_SLOT + 5000 * 17, estimate);
    // The administration read has no such limit and stops at the next owner.
    ASSERT_EQ(0u, get(NMSDB_KIND_ADMIN, 5100, 0, 2, &v, 0, true));
    EXPECT_EQ(101u, v.size());
    EXPECT_EQ(10000u + 1001 * NMSDB_READ_SLOT, estimate);
    // A maximum, first above last, an unknown owner.
    ASSERT_EQ(0u, get(NMSDB_KIND_ADMIN, 10, 20, 2, &v, 4));
    EXPECT_EQ((std::vector<uint64_t>{10, 11, 12, 13}), versions(v));
    ASSERT_EQ(0u, get(NMSDB_KIND_ADMIN, 20, 10, 2, &v));
    EXPECT_TRUE(v.empty());
    ASSERT_EQ(0u, get(NMSDB_KIND_ADMIN, 0xFFFFFFFFFFFFull, UINT64_MAX, 3, &v));
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(WINS_EXC_FAILURE, get(NMSDB_KIND_PUSH, 1, 10, 99, &v));
    dbkit::fakes.lookup_raises = true;
    dbkit::EventLog log;
    EXPECT_EQ(WINS_EXC_FAILURE, get(NMSDB_KIND_PUSH, 1, 10, 2, &v));
    EXPECT_EQ(1, log.count(NMSDB_EVT_OWNER_LOOKUP));
}

TEST_F(NmsDbBulk, PushReadOfReleasedRowsOnlyReturnsNoneAndSaysSo) {
    std::vector<NmsDbRow> rows = versions_of(2, 1, 6);
    for (NmsDbRow &r : rows)
        if (r.version >= 3)
            r.flags = NmsDbMakeFlags(NMSDB_UNIQUE, NMSDB_RELEASED, false, NMSDB_HNODE, false);
    start({{0, 1}, {2, 0x0A0000F2}}, rows);
    dbkit::EventLog log;
    std::vector<ReadRecord> v;
    ASSERT_EQ(0u, get(NMSDB_KIND_PUSH, 3, 6, 0x0A0000F2, &v));
    EXPECT_TRUE(v.empty());
    const dbkit::Event *e = log.find(NMSDB_EVT_PUSH_NONE);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(EVT_TYPE_INFORMATION, e->type);
    ASSERT_EQ(6u, e->data.size()); // the line, then the five inserts
    EXPECT_EQ((std::vector<uint32_t>{0x0A0000F2, 3, 0, 6, 0}),
              std::vector<uint32_t>(e->data.begin() + 1, e->data.end()));
    // No row at or after the start: the push read fails and says that too.
    EXPECT_EQ(WINS_EXC_FAILURE, get(NMSDB_KIND_PUSH, 7, 9, 0x0A0000F2, &v));
    EXPECT_EQ(1, log.count(NMSDB_EVT_NO_START_ROW));
    EXPECT_EQ(2, log.count(NMSDB_EVT_PUSH_NONE));
    // The administration read shows released rows.
    ASSERT_EQ(0u, get(NMSDB_KIND_ADMIN, 3, 6, 0x0A0000F2, &v));
    EXPECT_EQ(4u, v.size());
}

TEST_F(NmsDbBulk, MemberRowsAsEachKindSeesThem) {
    uint32_t now = (uint32_t)time(nullptr);
    NmsDbRow ran_out =
        dbkit::multihomed("RANOUT", {member(0, now - 100, 5), member(0, 10, 6)}, 0, 1, now + 1000);
    NmsDbRow sg =
        dbkit::special_group("SG", {member(3, 0, 7), member(0, now + 500, 8)}, 0, 2, now + 1000);
    NmsDbRow stat = dbkit::static_unique("STATIC", 9, 3);
    stat.timestamp = 1234; // whatever it holds, it is reported as never running out
    NmsDbRow dyn = dbkit::local_unique("DYN", 10, 4, 4444);
    start({{0, 0x0A0000F0}, {3, 0x0A0000F3}}, {ran_out, sg, stat, dyn}, 9);
    std::vector<ReadRecord> v;
    ASSERT_EQ(0u, get(NMSDB_KIND_ADMIN, 1, 4, 0x0A0000F0, &v));
    ASSERT_EQ(4u, v.size());
    // An active row whose members all ran out is shown released, without pairs.
    EXPECT_EQ(NMSDB_RELEASED, NmsDbState(v[0].flags));
    EXPECT_EQ(0u, v[0].member_count);
    EXPECT_EQ(nullptr, v[0].pairs);
    EXPECT_EQ(0u, v[0].group);
    dbkit::RawRow got;
    ASSERT_TRUE(raw(ran_out, &got));
    EXPECT_TRUE(same_row(packed(ran_out), got)); // the row itself stays active
    // Pairs: the owner server's address, then the member's.
    EXPECT_EQ(1u, v[1].group);
    ASSERT_EQ(2u, v[1].member_count);
    EXPECT_EQ(0x0A0000F3u, v[1].pairs[0].owner.ip);
    EXPECT_EQ(7u, v[1].pairs[0].member.ip);
    EXPECT_EQ(0x0A0000F0u, v[1].pairs[1].owner.ip);
    EXPECT_EQ(8u, v[1].pairs[1].member.ip);
    EXPECT_EQ(NMSDB_NEVER, v[2].timestamp); // a static local row never runs out
    EXPECT_EQ(4444u, v[3].timestamp);
    // Dynamic rows only: the static row is left out.
    ASSERT_EQ(0u, get(NMSDB_KIND_ADMIN, 1, 4, 0x0A0000F0, &v, 0, false, false, nullptr, true));
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 4}), versions(v));
    // The push replicator leaves the row without members out and counts the pairs.
    ASSERT_EQ(0u, get(NMSDB_KIND_PUSH, 1, 4, 0x0A0000F0, &v));
    EXPECT_EQ((std::vector<uint64_t>{2, 3, 4}), versions(v));
    EXPECT_EQ(10000u + 5 * NMSDB_READ_SLOT + 3 * 17 + 2 * NMSDB_READ_PAIR, estimate);
    // The listing by name reports the static row's timestamp the same way.
    ASSERT_EQ(0u, by_name(&stat, 0, 1, &v));
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ(NMSDB_NEVER, v[0].timestamp);
}

TEST_F(NmsDbBulk, ScavengerReadsByItsOwnRules) {
    NmsDbRow active = dbkit::local_unique("ACT", 1, 1, 100);
    NmsDbRow late = dbkit::local_unique("LATE", 1, 2, 900);
    NmsDbRow stat = dbkit::static_unique("STAT", 1, 3);
    NmsDbRow local_tomb = dbkit::tombstone(dbkit::local_unique("LTOMB", 1, 4, 100));
    NmsDbRow old_tomb = dbkit::tombstone(dbkit::replica("OTOMB", 2, 1, 5, 100));
    NmsDbRow new_tomb = dbkit::tombstone(dbkit::replica("NTOMB", 2, 1, 6, 900));
    NmsDbRow rep = dbkit::replica("REP", 3, 1, 1, 100);
    start({{0, 1}, {2, 2}, {3, 3}},
          {active, late, stat, local_tomb, old_tomb, new_tomb, rep, dbkit::marker(50)}, 60);
    std::vector<ReadRecord> v;
    // The walk of the local rows: every row of owner 0, timestamps read, no address.
    ASSERT_EQ(0u, get(NMSDB_KIND_SCAVENGER, 1, 0, 0, &v, 0, true));
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4}), versions(v));
    EXPECT_EQ(900u, v[1].timestamp);
    EXPECT_EQ(0u, v[0].address.ip);
    // Verification of this server's active rows against time 500.
    NmsDbVerifyData verify{0, 500};
    ASSERT_EQ(0u, get(NMSDB_KIND_SCAVENGER, 1, 0, 0, &v, 0, true, false, &verify));
    EXPECT_EQ((std::vector<uint64_t>{1, 3}), versions(v)); // late ran out after 500; static kept
    // Tombstones of every replica that ran out by then; the marker row is never read.
    ASSERT_EQ(0u, get(NMSDB_KIND_SCAVENGER, 0, 0, 0, &v, 0, false, true, &verify));
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ(name_of(v[0]), std::string((const char *)old_tomb.name, 17));
    ASSERT_EQ(0u, get(NMSDB_KIND_SCAVENGER, 0, 0, 0, &v, 0, false, true));
    EXPECT_EQ(2u, v.size());
}

TEST_F(NmsDbBulk, ListingByNameInBothDirections) {
    std::vector<NmsDbRow> rows;
    for (const char *n : {"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO"})
        rows.push_back(dbkit::local_unique(n, 1, rows.size() + 1, 100));
    rows.push_back(dbkit::replica("FOXTROT", 2, 1, 1, 100));
    rows.push_back(dbkit::static_unique("GOLF", 1, 6));
    rows.push_back(dbkit::marker(40)); // sorts after every name of upper-case letters
    start({{0, 1}, {2, 2}}, rows, 41);
    auto names = [](const std::vector<ReadRecord> &v) {
        std::string s;
        for (const ReadRecord &r : v)
            s += (char)r.name[0];
        return s;
    };
    std::vector<ReadRecord> v;
    ASSERT_EQ(0u, by_name(nullptr, 0, 0, &v));
    EXPECT_EQ("ABCDEFG", names(v));
    ASSERT_EQ(0u, by_name(nullptr, 1, 3, &v)); // backwards from the last row
    EXPECT_EQ("GFE", names(v));
    ASSERT_EQ(0u, by_name(&rows[2], 0, 2, &v));
    EXPECT_EQ("CD", names(v));
    ASSERT_EQ(0u, by_name(&rows[2], 1, 0, &v));
    EXPECT_EQ("CBA", names(v));
    ASSERT_EQ(0u, by_name(nullptr, 0, 0, &v, NMSDB_FILTER_STATIC));
    EXPECT_EQ("G", names(v));
    ASSERT_EQ(0u, by_name(nullptr, 0, 0, &v, NMSDB_FILTER_DYNAMIC));
    EXPECT_EQ("ABCDEF", names(v));
    uint32_t two = 2, none = 99;
    ASSERT_EQ(0u, by_name(nullptr, 0, 0, &v, 0, &two));
    EXPECT_EQ("F", names(v));
    EXPECT_EQ(WINS_EXC_FAILURE, by_name(nullptr, 0, 0, &v, 0, &none));
    // The estimate: the slots, each name and no pairs.
    ASSERT_EQ(0u, by_name(nullptr, 0, 2, &v));
    EXPECT_EQ(10000u + 3 * NMSDB_READ_SLOT + 2 * 17, estimate);
}

TEST_F(NmsDbBulk, EmptyTableListsNothing) {
    start({{0, 1}}, {});
    std::vector<ReadRecord> v;
    EXPECT_EQ(0u, by_name(nullptr, 0, 0, &v));
    EXPECT_EQ(0u, by_name(nullptr, 1, 0, &v));
    EXPECT_TRUE(v.empty());
    NmsDbNameEntry *list = nullptr;
    uint32_t n = 5;
    EXPECT_EQ(0u, NameDbGetNamesByFirstByte(0x1B, &list, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(nullptr, list);
}

TEST_F(NmsDbBulk, BrowserNamesAreListedInWireOrder) {
    NmsDbRow a = dbkit::base_row(dbkit::stored_name("DOMA", 0x1B), 0, 0, 1, 100);
    NmsDbRow b = dbkit::base_row(dbkit::stored_name("DOMB", 0x1B), 0, 0, 2, 100);
    NmsDbRow gone = dbkit::tombstone(dbkit::base_row(dbkit::stored_name("DOMC", 0x1B), 0, 3, 3, 1));
    NmsDbRow other = dbkit::local_unique("DOMD", 1, 4, 100); // a 0x20 name
    start({{0, 1}, {3, 3}}, {a, b, gone, other});
    NmsDbNameEntry *list = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(0u, NameDbGetNamesByFirstByte(0x1B, &list, &n));
    ASSERT_EQ(2u, n);
    EXPECT_EQ(0u, list[0].word);
    EXPECT_EQ(0, memcmp(list[0].name, "DOMA           \x1b", 17));
    EXPECT_EQ(0, memcmp(list[1].name, "DOMB           \x1b", 17));
    for (uint32_t i = 0; i < n; i++)
        lmfree(list[i].name);
    lmfree(list);
}

TEST_F(NmsDbBulk, DamagedRowsArePassedOverAndReportedOncePerRead) {
    std::vector<NmsDbRow> rows = versions_of(2, 1, 4);
    // Two rows whose names lack the NUL at their key length, one with an owner id past the map.
    for (int i : {1, 2}) {
        uint8_t bad[17];
        memset(bad, 'Q', 17);
        bad[0] = (uint8_t)('0' + i);
        rows[i] = dbkit::base_row(std::vector<uint8_t>(bad, bad + 17), rows[i].flags, 2,
                                  rows[i].version, 1000);
    }
    NmsDbRow stray = dbkit::replica("STRAY", 120, 1, 9, 1000);
    rows.push_back(stray);
    NmsDbRow browser = dbkit::base_row(dbkit::stored_name("DOM", 0x1B), 0, 0, 7, 100);
    browser.name[16] = 'X'; // a 0x1B name without its NUL
    rows.push_back(browser);
    start({{0, 1}, {2, 2}}, rows);
    struct Read {
        const char *what;
        std::function<size_t(NmsDbBulk *)> run;
        size_t records;
    } reads[] = {
        {"push",
         [](NmsDbBulk *f) {
             std::vector<ReadRecord> v;
             EXPECT_EQ(0u, f->get(NMSDB_KIND_PUSH, 1, 10, 2, &v));
             return v.size();
         },
         2},
        {"replicas",
         [](NmsDbBulk *f) {
             std::vector<ReadRecord> v;
             EXPECT_EQ(0u, f->get(NMSDB_KIND_ADMIN, 0, 0, 0, &v, 0, false, true));
             return v.size();
         },
         2},
        {"by name",
         [](NmsDbBulk *f) {
             std::vector<ReadRecord> v;
             EXPECT_EQ(0u, f->by_name(nullptr, 0, 0, &v));
             return v.size();
         },
         2},
        {"first byte",
         [](NmsDbBulk *) {
             NmsDbNameEntry *list = nullptr;
             uint32_t n = 0;
             EXPECT_EQ(0u, NameDbGetNamesByFirstByte(0x1B, &list, &n));
             lmfree(list);
             return (size_t)n;
         },
         0},
    };
    for (const Read &r : reads) {
        SCOPED_TRACE(r.what);
        dbkit::EventLog log;
        EXPECT_EQ(r.records, r.run(this));
        EXPECT_EQ(1, log.count(NMSDB_EVT_BAD_ROW));
    }
    // Start-up passed over the stray owner id too.
    EXPECT_EQ(3u, NmsDbGetOwnerCount());
}

class NmsDbActions : public NmsDbBulk {
protected:
    // The record a bulk read gave for the row, fetched by name.
    ReadRecord read_back(const NmsDbRow &r) {
        std::vector<ReadRecord> v;
        EXPECT_EQ(0u, by_name(&r, 0, 1, &v));
        EXPECT_EQ(1u, v.size());
        return v.empty() ? ReadRecord{} : v[0];
    }
    static uint32_t with_state(uint32_t flags, uint32_t state) {
        return (flags & ~NMSDB_STATE_MASK) | (state << NMSDB_STATE_SHIFT);
    }
    bool lock_free() {
        bool free_now = false;
        std::thread([&] {
            if (UxTryEnterCriticalSection(NmsDbRegistrationLock()) == 0) {
                free_now = true;
                UxLeaveCriticalSection(NmsDbRegistrationLock());
            }
        }).join();
        return free_now;
    }
};

TEST_F(NmsDbActions, ScavengerChangesNothingOnARowThatChangedSinceItsRead) {
    NmsDbRow r = dbkit::local_unique("MOVED", 1, 3, 1000);
    start({{0, 1}}, {r}, 10);
    ReadRecord rec = read_back(r);
    rec.timestamp = 999; // what the scavenger saw before a refresh
    rec.flags = with_state(rec.flags, NMSDB_TOMBSTONE);
    rec.new_timestamp = 5000;
    ASSERT_EQ(0u, NameDbUpdateOrDelete(&rec, 0, true, NMSDB_KIND_SCAVENGER));
    dbkit::RawRow got;
    ASSERT_TRUE(raw(r, &got));
    EXPECT_TRUE(same_row(packed(r), got));
    EXPECT_EQ(10u, NmsDbGetVersionCounter());
    EXPECT_TRUE(lock_free());
}

TEST_F(NmsDbActions, TombstoneTakesTheNextVersionAndTellsThePushPartners) {
    NmsDbRow r = dbkit::local_unique("OLD", 1, 3, 1000);
    start({{0, 1}}, {r}, 10);
    struct Case {
        uint32_t with_count;
        int notifications;
    } cases[] = {{0, 0}, {2, 1}};
    uint64_t v = 10;
    for (const Case &c : cases) {
        WinsCnf.PushPartnersWithUpdateCount = c.with_count;
        dbkit::fakes.push_notifications = 0;
        ReadRecord rec = read_back(r);
        rec.flags = with_state(rec.flags, NMSDB_TOMBSTONE);
        rec.new_timestamp = 7000;
        ASSERT_EQ(0u, NameDbUpdateOrDelete(&rec, 0, false, NMSDB_KIND_SCAVENGER));
        NmsDbRow want = r;
        want.flags = with_state(r.flags, NMSDB_TOMBSTONE);
        want.timestamp = 7000;
        want.version = v;
        r = want;
        dbkit::RawRow got;
        ASSERT_TRUE(raw(r, &got));
        EXPECT_TRUE(same_row(packed(want), got));
        EXPECT_EQ(++v, NmsDbGetVersionCounter());
        EXPECT_EQ(c.notifications, dbkit::fakes.push_notifications);
    }
    // A released row keeps its version.
    ReadRecord rec = read_back(r);
    rec.flags = with_state(rec.flags, NMSDB_RELEASED);
    rec.new_timestamp = 8000;
    ASSERT_EQ(0u, NameDbUpdateOrDelete(&rec, 0, false, NMSDB_KIND_SCAVENGER));
    EXPECT_EQ(v, NmsDbGetVersionCounter());
}

TEST_F(NmsDbActions, AdministrationChangesAndDeletes) {
    NmsDbRow uniq = dbkit::local_unique("UNIQ", 1, 3, 1000);
    NmsDbRow top = dbkit::local_unique("TOP", 1, 9, 1000);
    NmsDbRow rep = dbkit::replica("REP", 2, 1, 70, 1000);
    start({{0, 1}, {2, 2}}, {uniq, top, rep}, 10);
    // Unique into special group: refused, the lock given back.
    ReadRecord rec = read_back(uniq);
    rec.flags = (rec.flags & ~NMSDB_TYPE_MASK) | NMSDB_SPECIAL_GROUP;
    EXPECT_EQ(WINS_EXC_FAILURE, NameDbUpdateOrDelete(&rec, 0, false, NMSDB_KIND_ADMIN));
    EXPECT_TRUE(lock_free());
    dbkit::RawRow got;
    ASSERT_TRUE(raw(uniq, &got));
    EXPECT_TRUE(same_row(packed(uniq), got));
    // Making a replica active takes it over with the next version.
    rec = read_back(rep);
    rec.new_timestamp = 4000;
    ASSERT_EQ(0u, NameDbUpdateOrDelete(&rec, 0, false, NMSDB_KIND_ADMIN));
    NmsDbRow want = rep;
    want.owner = 0;
    want.version = 10;
    want.timestamp = 4000;
    ASSERT_TRUE(raw(rep, &got));
    EXPECT_TRUE(same_row(packed(want), got));
    EXPECT_EQ(11u, NmsDbGetVersionCounter());
    // Deleting the row that holds counter - 1 writes the marker with its version.
    rec = read_back(rep);
    rec.flags = with_state(rec.flags, NMSDB_DELETED);
    ASSERT_EQ(0u, NameDbUpdateOrDelete(&rec, 0, false, NMSDB_KIND_ADMIN));
    EXPECT_FALSE(raw(rep, &got));
    uint64_t mv = 0;
    EXPECT_TRUE(NmsDbGetMarker(&mv));
    EXPECT_EQ(10u, mv);
    // A row that is gone already: nothing to do.
    EXPECT_EQ(0u, NameDbUpdateOrDelete(&rec, 0, false, NMSDB_KIND_ADMIN));
    restart(1);
    EXPECT_EQ(12u, NmsDbGetVersionCounter()); // past the marker's 10, one kept for the local top
}

TEST_F(NmsDbActions, AThreadWithoutASessionIsRefused) {
    start({{0, 1}}, {});
    std::thread([] {
        ExcThreadInit();
        ReadRecord *buf = nullptr, rec{};
        uint8_t name[] = "X";
        rec.name = name;
        rec.name_length = 2;
        uint32_t size = 0, n = 0;
        NmsDbNameEntry *list = nullptr;
        EXPECT_EQ(WINS_EXC_FAILURE, NameDbGetRecords(NMSDB_KIND_SCAVENGER, 0, 1, 2, 0, false, false,
                                                     nullptr, nullptr, false, &buf, &size, &n));
        EXPECT_EQ(WINS_EXC_FAILURE,
                  NameDbGetRecordsByName(nullptr, 0, 0, 0, nullptr, 0, &buf, &size, &n));
        EXPECT_EQ(WINS_EXC_FAILURE, NameDbGetNamesByFirstByte(0x1B, &list, &n));
        EXPECT_EQ(WINS_EXC_FAILURE, NameDbUpdateOrDelete(&rec, 0, false, NMSDB_KIND_ADMIN));
    }).join();
}

} // namespace

namespace {

TEST_F(NmsDbActions, SaveOfTheNextSafeValueStartsOnceWhenItsMarkIsPassed) {
    NmsDbRow a = dbkit::local_unique("A", 1, 3, 1000);
    NmsDbRow b = dbkit::local_unique("B", 1, 4, 1000);
    start({{0, 1}}, {a, b}, 10);
    NmsDbSetVersionSaveMark(10);
    auto tombstone = [&](const NmsDbRow &r) {
        ReadRecord rec = read_back(r);
        rec.flags = with_state(rec.flags, NMSDB_TOMBSTONE);
        rec.new_timestamp = 2000;
        ASSERT_EQ(0u, NameDbUpdateOrDelete(&rec, 0, false, NMSDB_KIND_SCAVENGER));
    };
    tombstone(a); // gives 10: the mark is reached, not passed
    tombstone(b); // gives 11: the save starts in a thread of its own
    while (__atomic_load_n(&dbkit::fakes.version_saves, __ATOMIC_SEQ_CST) == 0)
        std::this_thread::yield();
    tombstone(a); // still under way: no second save
    EXPECT_EQ(13u, NmsDbGetVersionCounter());
    NmsDbVersionSaveDone();
    NmsDbSetVersionSaveMark(0);
    tombstone(b);
    EXPECT_EQ(1, __atomic_load_n(&dbkit::fakes.version_saves, __ATOMIC_SEQ_CST));
}

TEST_F(NmsDbActions, StartUpReportsARowTheStoreLeftOutAndGoesOn) {
    NmsDbRow kept = dbkit::local_unique("KEPT", 1, 3, 1000);
    start({{0, 1}}, {kept});
    // A row keyed by bytes that are not its own first bytes, as another program might leave.
    std::vector<char> junk(NMSDB_NAM_ROW, 'Z');
    datum key = {(char *)"JUNK", 4}, val = {junk.data(), (int)junk.size()};
    ASSERT_EQ(0, gdbm_store(StoreCurrentRows(), key, val, GDBM_REPLACE));
    dbkit::EventLog log;
    restart(1);
    EXPECT_EQ(1, log.count(NMSDB_EVT_BAD_ROW));
    EXPECT_EQ(4u, NmsDbGetVersionCounter());
    std::vector<ReadRecord> v;
    ASSERT_EQ(0u, by_name(nullptr, 0, 0, &v));
    EXPECT_EQ(1u, v.size());
    // A database that is only empty says nothing of the kind.
    NameDbEndSession();
    StoreReset();
    ozktest::remove_tree(ozktest::root_path("wins"));
    ozktest::fresh_dir("wins");
    ASSERT_EQ(0, JetInit(nullptr));
    ASSERT_EQ(0, JetCreateDatabase(0, db.c_str(), NMSDB_CONNECT, nullptr, 0));
    t = NmsDbTables{};
    ASSERT_EQ(0, NmsDbCreateTables(0, 0, &t));
    dbkit::EventLog quiet;
    restart(1);
    EXPECT_EQ(0, quiet.count(NMSDB_EVT_BAD_ROW));
    EXPECT_EQ(1, quiet.count(NMSDB_EVT_EMPTY_DB));
}

} // namespace
