// The name database: single-row operations, checked as raw rows through the table store.
#include <gtest/gtest.h>

#include <string.h>

#include <thread>
#include <vector>

#include "dbkit.h"
#include "wins/nmsdb.h"

namespace {

using dbkit::packed;
using dbkit::same_row;

NmsDbMember member(uint32_t owner, uint32_t ts, uint32_t ip) {
    return {owner, ts, {4, ip, 0}};
}

// Runs f inside an exception frame; the raised code, or 0.
template <typename F> uint32_t raised(F f) {
    // The code starts at 0 and changes only in the ExcLeave block, so a call that returns normally
    // gives 0, even when its own return value is a failure code. That keeps a raised error apart
    // from a returned one.
    uint32_t code = 0;
    ExcEnter {
        f();
    }
    ExcLeave {
        code = ExcGetCode();
    }
    return code;
}

// The tests here build the row they expect, pack it and compare it with the raw row read back. A
// column that an operation should have left alone is thus checked together with the ones it should
// have changed.
class NmsDbRecords : public dbkit::Started {
protected:
    // A request to write the row r as a builder describes it.
    NameRecord write_of(NmsDbRow &r, NmsDbAddress *addr) {
        // For a single-address row the request points at the caller's addr, so addr must live as
        // long as the request is used. A member list is copied into the request itself and leaves
        // addr untouched.
        NameRecord q = dbkit::request(r);
        q.entry_type = (uint8_t)NmsDbEntryType(r.flags);
        q.state = NmsDbState(r.flags);
        q.local = (r.flags & NMSDB_LOCAL) != 0;
        q.node_type = (uint8_t)NmsDbNodeType(r.flags);
        q.is_static = (r.flags & NMSDB_STATIC) != 0;
        q.owner = r.owner;
        q.version = r.version;
        q.timestamp = r.timestamp;
        // Both update marks are set so that a replacement stores the version and the timestamp of
        // r, not those of the row it writes over.
        q.update_version = q.update_timestamp = 1;
        // The entry type decides how addr_raw is read: from NMSDB_SPECIAL_GROUP upwards (special
        // group and multihomed) it is a member list, below that one address. Unpacking it the
        // wrong way would build a request for another row.
        if (q.entry_type >= NMSDB_SPECIAL_GROUP) {
            q.member_count = NmsDbUnpackMembers(r.addr_raw, q.members, nullptr);
        } else {
            NmsDbUnpackAddress(r.addr_raw, addr);
            q.address = addr;
        }
        return q;
    }
    // r is the row expected in the table now, so callers also pass the wanted row after a change.
    // A failed ASSERT leaves this helper only; the calling test runs on and is marked as failed.
    void expect_unchanged(const NmsDbRow &r) {
        dbkit::RawRow got;
        ASSERT_TRUE(raw(r, &got));
        EXPECT_TRUE(same_row(packed(r), got));
    }
};

TEST_F(NmsDbRecords, InsertsWriteEveryColumn) {
    start({{0, 1}}, {});
    std::vector<NmsDbRow> rows = {
        dbkit::local_unique("HOSTA", 0x0A000001, 5, 1000),
        dbkit::replica("HOSTB", 0, 0x0A000002, 9, 2000),
        dbkit::static_unique("PRINTER", 0x0A000003, 6),
        dbkit::special_group("DOMAIN", {member(0, 100, 1), member(3, 0, 2)}, 0, 8, 4000),
        dbkit::multihomed("MULTI", {member(0, 100, 7), member(0, 200, 8)}, 0, 11, 6000),
    };
    for (NmsDbRow &r : rows) {
        NmsDbAddress a;
        NameRecord q = write_of(r, &a), ans{};
        uint32_t type = q.entry_type;
        // Plain unique and multihomed rows do not share a path: a type below NMSDB_SPECIAL_GROUP
        // that is not static goes through NameDbInsertUnique, the rest through NameDbInsertGroup.
        // PRINTER is unique but static, so it takes the group path, as DOMAIN and MULTI do.
        ASSERT_EQ(0u, type < NMSDB_SPECIAL_GROUP && !(r.flags & NMSDB_STATIC)
                          ? NameDbInsertUnique(&q, &ans)
                          : NameDbInsertGroup(&q, &ans));
        EXPECT_EQ(NMSDB_MATCH_NONE, ans.match_result);
        expect_unchanged(r);
    }
    // A normal group keeps neither node type nor the LOCAL bit, whatever the request says.
    NmsDbRow g = dbkit::normal_group("WORKGRP", 0, 7, 3000);
    NmsDbAddress a;
    NameRecord q = write_of(g, &a), ans{};
    q.local = 1;
    q.node_type = NMSDB_HNODE;
    ASSERT_EQ(0u, NameDbInsertGroup(&q, &ans));
    NmsDbRow back;
    ASSERT_TRUE(row(g, &back));
    // The stored flags equal the bare type value, so the LOCAL bit and the H node type asked for
    // above were both dropped on the way to the row.
    EXPECT_EQ(NMSDB_NORMAL_GROUP, back.flags);
    EXPECT_TRUE(same_row(packed(g), packed(back)));
}

TEST_F(NmsDbRecords, InsertOverAnExistingRowAnswersWhatHoldsIt) {
    uint32_t now = 100000;
    NmsDbRow released = dbkit::local_unique("GONE", 0x0A000005, 4, now - 10);
    released.flags = NmsDbMakeFlags(NMSDB_UNIQUE, NMSDB_RELEASED, true, NMSDB_HNODE, false);
    // The only member is local and ran out before the request time less the refresh interval.
    NmsDbRow mh = dbkit::multihomed("MH", {member(0, now - 601, 9)}, 0, 6, now + 50);
    // The two multihomed rows differ in the member's stamp alone. With requests made at 100000,
    // MH's 99399 lies below 100000 - 600 = 99400 and its member is dropped, while MH2's 99401 lies
    // above it and stays. The row's own timestamp, now + 50 in both, does not decide.
    NmsDbRow fresh = dbkit::multihomed("MH2", {member(0, now - 599, 9)}, 0, 7, now + 50);
    NmsDbRow rep = dbkit::replica("REP", 4, 0x0A000006, 30, now);
    start({{0, 1}, {4, 4}}, {released, mh, fresh, rep}, 8);
    struct Case {
        NmsDbRow *row;
        bool group;
        uint32_t type, state, count, owner;
        uint64_t version;
    } cases[] = {
        {&released, false, NMSDB_UNIQUE, NMSDB_RELEASED, 1, 0, 4},
        {&mh, false, NMSDB_MULTIHOMED, NMSDB_RELEASED, 0, 0, 6},
        {&fresh, true, NMSDB_MULTIHOMED, NMSDB_ACTIVE, 1, 0, 7},
        {&rep, false, NMSDB_UNIQUE, NMSDB_ACTIVE, 1, 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((const char *)c.row->name);
        // Each request is multihomed whatever the held row is, and takes over that row's name. The
        // answer's type must therefore come from the table and not from the request.
        NmsDbRow want = dbkit::multihomed("X", {member(0, now + 600, 3)}, 0, 8, now);
        memcpy(want.name, c.row->name, c.row->keylen);
        want.keylen = c.row->keylen;
        NmsDbAddress a;
        NameRecord q = write_of(want, &a), ans{};
        // A mark to tell whether the insert fills in the version. Rows of owner 0 overwrite it
        // with their own; for REP, which owner 4 holds, it must still be 77 afterwards.
        ans.version = 77;
        ASSERT_EQ(0u, c.group ? NameDbInsertGroup(&q, &ans) : NameDbInsertUnique(&q, &ans));
        EXPECT_EQ(NMSDB_MATCH_EXISTS, ans.match_result);
        EXPECT_EQ(c.type, ans.entry_type);
        EXPECT_EQ(c.state, ans.state);
        EXPECT_EQ(c.count, ans.member_count);
        EXPECT_EQ(c.owner, ans.owner);
        EXPECT_EQ(c.owner == 0 ? c.version : 77u, ans.version);
        // A unique row is answered as a list of one member. For the local row GONE the member's
        // stamp is the request time, 100000, and not the stored 99990; for the replica REP it is
        // 0, although its row holds a timestamp.
        if (c.type == NMSDB_UNIQUE) {
            NmsDbAddress held;
            NmsDbUnpackAddress(c.row->addr_raw, &held);
            EXPECT_EQ(held.ip, ans.members[0].address.ip);
            EXPECT_EQ(c.owner, ans.members[0].owner);
            EXPECT_EQ(c.owner == 0 ? now : 0u, ans.members[0].timestamp);
        }
        expect_unchanged(*c.row); // the insert wrote nothing over it
    }
}

TEST_F(NmsDbRecords, ReplacingTheLocalTopByAReplicaKeepsItsVersionInTheMarker) {
    // Highest and lower local versions, 9 and 3. The counter starts one above the highest, at 10.
    // Once a replica takes TOP, the highest local version left in a row is 3, so without a marker
    // a later start could give out versions from 4 again.
    NmsDbRow top = dbkit::local_unique("TOP", 0x0A000001, 9, 1000);
    NmsDbRow low = dbkit::local_unique("LOW", 0x0A000002, 3, 1000);
    start({{0, 1}, {2, 2}}, {top, low});
    ASSERT_EQ(10u, NmsDbGetVersionCounter());
    struct Case {
        NmsDbRow *held;
        uint8_t new_owner;
        bool marker;
    } cases[] = {
        {&low, 2, false}, // not the highest: no marker
        {&top, 0, false}, // a local replacement: no marker
        {&top, 2, true},
    };
    // The order of the cases matters: a marker stays in the table once written, so the case that
    // writes one must come last, or the cases that expect none would find it.
    for (const Case &c : cases) {
        NmsDbRow rep = dbkit::replica("X", c.new_owner, 0x0A0000AA, 40, 5000);
        memcpy(rep.name, c.held->name, c.held->keylen);
        NmsDbAddress a;
        NameRecord q = write_of(rep, &a), ans{};
        // The insert has to come first: it finds the row that holds the name and fills ans, which
        // NameDbReplaceConflicting is then given.
        ASSERT_EQ(0u, NameDbInsertUnique(&q, &ans));
        ASSERT_EQ(NMSDB_MATCH_EXISTS, ans.match_result);
        ASSERT_EQ(0u, NameDbReplaceConflicting(&q, &ans));
        expect_unchanged(rep);
        uint64_t mv = 0;
        EXPECT_EQ(c.marker, NmsDbGetMarker(&mv));
        if (c.marker) {
            EXPECT_EQ(9u, mv);
            dbkit::RawRow m;
            ASSERT_TRUE(raw((const uint8_t *)NMSDB_MARKER_NAME, NMSDB_MARKER_KEYLEN, &m));
            EXPECT_TRUE(same_row(packed(dbkit::marker(9)), m));
        }
        // Put the row back as it was for the next case.
        NmsDbRow back = *c.held;
        NameRecord b = write_of(back, &a);
        // Here a local row replaces what the case stored, for the first case a replica. That
        // writes no marker either, since the second case still finds none.
        ASSERT_EQ(0u, NameDbInsertUnique(&b, &ans));
        ASSERT_EQ(0u, NameDbReplaceConflicting(&b, &ans));
    }
    // The second case stored version 40 under owner 0, but TOP was put back with 9 before the next
    // case, so the 40 does not count towards the counter after the restart.
    restart(1);
    EXPECT_EQ(11u, NmsDbGetVersionCounter()); // above the marker's 9 and the local 9
}

TEST_F(NmsDbRecords, ReplaceIfSameOwnerLeavesARowThatChangedHands) {
    NmsDbRow r = dbkit::replica("CHAL", 3, 0x0A000003, 12, 1000);
    start({{0, 1}, {3, 3}, {4, 4}}, {r});
    NmsDbRow mine = dbkit::local_unique("CHAL", 0x0A000009, 20, 9000);
    NmsDbAddress a;
    NameRecord q = write_of(mine, &a), ans{};
    ans.owner = 4; // the challenge saw owner 4; the row is owner 3's now
    // The call returns 0 although it writes nothing, so the return value does not tell a caller
    // whether the row was replaced. The owner in ans is what the stored row is held against.
    ASSERT_EQ(0u, NameDbReplaceIfSameOwner(&q, &ans));
    expect_unchanged(r);
    ans.owner = 3;
    ASSERT_EQ(0u, NameDbReplaceIfSameOwner(&q, &ans));
    expect_unchanged(mine);
    // A name without a row is a failure, unlike a row that has changed hands.
    NmsDbRow none = dbkit::local_unique("NOBODY", 1, 1, 1);
    NameRecord n = write_of(none, &a);
    EXPECT_EQ(WINS_EXC_FAILURE, NameDbReplaceIfSameOwner(&n, &ans));
}

TEST_F(NmsDbRecords, ReleaseCases) {
    uint32_t now = 50000;
    NmsDbRow uniq = dbkit::local_unique("UNIQ", 0x0A000001, 3, now + 100);
    NmsDbRow stat = dbkit::static_unique("STAT", 0x0A000002, 4);
    NmsDbRow grp = dbkit::normal_group("GRP", 0, 5, now + 100);
    NmsDbRow three = dbkit::multihomed(
        "THREE", {member(0, now + 500, 11), member(0, now + 500, 12), member(2, 0, 13)}, 0, 6,
        now + 500);
    NmsDbRow rep = dbkit::replica("REP5", 5, 0x0A000005, 40, now + 100);
    start({{0, 1}, {2, 2}, {5, 5}}, {uniq, stat, grp, three, rep}, 20);
    WinsCnf.LogDetailedEvents = 1;
    struct Case {
        NmsDbRow *row;
        uint32_t type, ip, admin, match;
        bool changed;
    } cases[] = {
        {&uniq, NMSDB_UNIQUE, 0x0A0000FF, 0, NMSDB_MATCH_REFUSED, false},       // another address
        {&uniq, NMSDB_NORMAL_GROUP, 0x0A000001, 0, NMSDB_MATCH_REFUSED, false}, // a group
        {&grp, NMSDB_UNIQUE, 0x0A000001, 0, NMSDB_MATCH_REFUSED, false},
        {&stat, NMSDB_UNIQUE, 0x0A000002, 0, NMSDB_MATCH_NONE, false},      // static, not admin
        {&three, NMSDB_MULTIHOMED, 0x0A000099, 0, NMSDB_MATCH_NONE, false}, // not a member
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((const char *)c.row->name);
        // A new log for each case, so that the count of 1 below belongs to that case alone; two of
        // the cases raise the same type event.
        dbkit::EventLog log;
        NameRecord q = dbkit::request(*c.row), ans{};
        NmsDbAddress a{4, c.ip, 0};
        q.address = &a;
        q.entry_type = (uint8_t)c.type;
        q.timestamp = now;
        q.admin = c.admin;
        ASSERT_EQ(0u, NameDbReleaseIfMatch(&q, &ans));
        // NMSDB_MATCH_NONE does not mean that something was released: the static row and the
        // address that is no member get it too, and their rows stay as they were.
        EXPECT_EQ(c.match, ans.match_result);
        expect_unchanged(*c.row);
        // Only refusals are checked for an event. GRP is also asked for as unique, but what
        // differs there is the type, so the address event is expected for the UNIQ row alone.
        if (c.match == NMSDB_MATCH_REFUSED) {
            EXPECT_EQ(1,
                      log.count(c.type == NMSDB_UNIQUE && c.row == &uniq ? NMSDB_EVT_RELEASE_ADDRESS
                                                                         : NMSDB_EVT_RELEASE_TYPE));
        }
    }
    uint64_t counter = NmsDbGetVersionCounter();
    // The result is the same whether the row changes, is already released or does not exist, so
    // the callers below check the row itself. The version is given in each call, but it is stored
    // only when a replica is taken over.
    auto release = [&](NmsDbRow &r, uint32_t type, uint32_t ip, uint64_t version) {
        NameRecord q = dbkit::request(r), ans{};
        NmsDbAddress a{4, ip, 0};
        q.address = &a;
        q.entry_type = (uint8_t)type;
        q.timestamp = now;
        q.version = version;
        EXPECT_EQ(0u, NameDbReleaseIfMatch(&q, &ans));
        EXPECT_EQ(NMSDB_MATCH_NONE, ans.match_result);
    };
    // One member of three: two left, still active, timestamp moved on, owner and version kept.
    release(three, NMSDB_MULTIHOMED, 12, 0);
    // The row's timestamp moves from now + 500 to now + 600, while the members that stay keep
    // their own stamps: 11 still has now + 500 and 13 still has 0.
    NmsDbRow want =
        dbkit::multihomed("THREE", {member(0, now + 500, 11), member(2, 0, 13)}, 0, 6, now + 600);
    expect_unchanged(want);
    release(three, NMSDB_MULTIHOMED, 11, 0);
    release(three, NMSDB_MULTIHOMED, 13, 0); // the last member
    // The last member is not removed. Releasing 13 leaves it in the list and sets the row's state
    // to released instead, with owner 0 and version 6 kept.
    want = dbkit::multihomed("THREE", {member(2, 0, 13)}, 0, 6, now + 600);
    want.flags = (want.flags & ~NMSDB_STATE_MASK) | (NMSDB_RELEASED << NMSDB_STATE_SHIFT);
    expect_unchanged(want);
    // A local unique row is released in place; no new version.
    release(uniq, NMSDB_UNIQUE, 0x0A000001, 99);
    // want keeps version 3, so the 99 handed in above was not stored, and the counter checked
    // below has not moved.
    want = uniq;
    want.flags = (want.flags & ~NMSDB_STATE_MASK) | (NMSDB_RELEASED << NMSDB_STATE_SHIFT);
    want.timestamp = now + 600;
    expect_unchanged(want);
    EXPECT_EQ(counter, NmsDbGetVersionCounter());
    // A replica becomes this server's, with the version the caller gave, and the counter moves.
    release(rep, NMSDB_UNIQUE, 0x0A000005, counter);
    // Apart from the state, the flags stay those of the replica; only the owner, version and
    // timestamp change hands. The release moves the counter on by itself, since nothing here calls
    // NmsDbNextVersion.
    want = rep;
    want.flags = (want.flags & ~NMSDB_STATE_MASK) | (NMSDB_RELEASED << NMSDB_STATE_SHIFT);
    want.owner = 0;
    want.version = counter;
    want.timestamp = now + 600;
    expect_unchanged(want);
    EXPECT_EQ(counter + 1, NmsDbGetVersionCounter());
    // A released row, or a name without a row: nothing to do.
    release(rep, NMSDB_UNIQUE, 0x0A000005, counter + 5);
    expect_unchanged(want);
    NmsDbRow none = dbkit::local_unique("NONE", 1, 1, 1);
    release(none, NMSDB_UNIQUE, 1, 1);
}

TEST_F(NmsDbRecords, QueryCases) {
    uint32_t now = 70000;
    NmsDbRow grp = dbkit::normal_group("GRP", 3, 5, now + 100);
    NmsDbRow dead = dbkit::tombstone(dbkit::normal_group("DEAD", 3, 6, now));
    NmsDbRow rel = dbkit::normal_group("REL", 3, 7, now);
    rel.flags = NmsDbMakeFlags(NMSDB_NORMAL_GROUP, NMSDB_RELEASED, false, 0, false);
    NmsDbRow uniq = dbkit::replica("UNIQ", 3, 0x0A000001, 8, now + 100);
    // RUNIQ shares owner 3, version 8 and the address with UNIQ. Only its name and its flags
    // differ, so a different answer comes from the released state.
    NmsDbRow runiq = uniq;
    memcpy(runiq.name, dbkit::stored_name("RUNIQ").data(), 17);
    runiq.flags = NmsDbMakeFlags(NMSDB_UNIQUE, NMSDB_RELEASED, false, NMSDB_PNODE, false);
    // At request time 70000 the local member 21, stamped 69999, has run out and 22, stamped 70009,
    // has not. Member 23 belongs to owner 3 and is kept in spite of its stamp of 0. A query allows
    // no refresh interval on top, unlike an insert over a held name.
    NmsDbRow sg = dbkit::special_group(
        "SG", {member(0, now - 1, 21), member(0, now + 9, 22), member(3, 0, 23)}, 0, 9, now + 9);
    NmsDbRow expired = dbkit::multihomed("EXP", {member(0, now - 5, 31)}, 0, 10, now + 9);
    // The member's stamp of 5 is long past, as in EXP, but the static bit added below keeps it in
    // the answer.
    NmsDbRow stat = dbkit::multihomed("STATMH", {member(0, 5, 41)}, 0, 11, NMSDB_NEVER);
    stat.flags |= NMSDB_STATIC;
    // A damaged member count: reported and answered as an empty list.
    NmsDbRow thirty = dbkit::multihomed("THIRTY", {member(3, 0, 51)}, 3, 12, now);
    thirty.addr_raw[0] = 30;
    start({{0, 1}, {3, 3}}, {grp, dead, rel, uniq, runiq, sg, expired, stat, thirty});
    // A normal group is answered with the broadcast address, also when it is released, whereas a
    // released unique row is refused. Administration queries get the tombstone and the released
    // row as well, but they do not bring back the expired member of EXP. An empty ips list means
    // that no address is checked, just the count.
    struct Case {
        NmsDbRow *row;
        uint32_t admin, match, count;
        std::vector<uint32_t> ips;
    } cases[] = {
        {&grp, 0, NMSDB_MATCH_NONE, 1, {0xFFFFFFFF}},
        {&dead, 0, NMSDB_MATCH_REFUSED, 1, {}},
        {&dead, 1, NMSDB_MATCH_NONE, 1, {0xFFFFFFFF}},
        {&rel, 0, NMSDB_MATCH_NONE, 1, {0xFFFFFFFF}},
        {&uniq, 0, NMSDB_MATCH_NONE, 1, {0x0A000001}},
        {&runiq, 0, NMSDB_MATCH_REFUSED, 1, {}},
        {&runiq, 1, NMSDB_MATCH_NONE, 1, {0x0A000001}},
        {&sg, 0, NMSDB_MATCH_NONE, 2, {22, 23}}, // the expired local member is left out
        {&expired, 0, NMSDB_MATCH_REFUSED, 0, {}},
        {&expired, 1, NMSDB_MATCH_NONE, 0, {}},
        {&stat, 0, NMSDB_MATCH_NONE, 1, {41}}, // a static row keeps every member
        {&thirty, 0, NMSDB_MATCH_REFUSED, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string((const char *)c.row->name, 6) + (c.admin ? " admin" : ""));
        dbkit::EventLog log;
        NameRecord q = dbkit::request(*c.row), ans{};
        q.timestamp = now;
        q.admin = c.admin;
        ASSERT_EQ(0u, NameDbQuery(&q, &ans));
        EXPECT_EQ(c.match, ans.match_result);
        EXPECT_EQ(c.count, ans.member_count);
        for (size_t i = 0; i < c.ips.size(); i++)
            EXPECT_EQ(c.ips[i], ans.members[i].address.ip) << i;
        EXPECT_EQ(NmsDbEntryType(c.row->flags), ans.entry_type);
        if (c.admin) {
            EXPECT_EQ(c.row->owner, ans.owner);
            EXPECT_EQ(c.row->version, ans.version);
            EXPECT_EQ(c.row->timestamp, ans.timestamp);
            // The state is the stored one. For EXP it does not turn to released when the list
            // comes out empty, as the answer of an insert does.
            EXPECT_EQ(NmsDbState(c.row->flags), ans.state);
        }
        EXPECT_EQ(c.row == &thirty ? 1 : 0, log.count(NMSDB_EVT_BAD_ROW));
        expect_unchanged(*c.row);
    }
    // A missing name is a returned failure, not a refused match.
    NmsDbRow none = dbkit::local_unique("NONE", 1, 1, 1);
    NameRecord q = dbkit::request(none), ans{};
    EXPECT_EQ(WINS_EXC_FAILURE, NameDbQuery(&q, &ans));
}

TEST_F(NmsDbRecords, RefreshGivesOnlyLocalRowsANewVersion) {
    NmsDbRow mine = dbkit::local_unique("MINE", 1, 4, 1000);
    NmsDbRow theirs = dbkit::replica("THEIRS", 3, 2, 8, 1000);
    start({{0, 1}, {3, 3}}, {mine, theirs});
    WinsCnf.LogDetailedEvents = 1;
    NameRecord q = dbkit::request(mine), ans{};
    q.version = 30;
    q.timestamp = 5000;
    q.update_timestamp = 1;
    // The row is local, so it takes version 30 with the flag set here and 31 with it clear below.
    ASSERT_EQ(0u, NameDbRefresh(true, &q, &ans));
    NmsDbRow want = mine;
    want.version = 30;
    want.timestamp = 5000;
    expect_unchanged(want);
    q.update_timestamp = 0;
    q.version = 31;
    ASSERT_EQ(0u, NameDbRefresh(false, &q, &ans));
    want.version = 31;
    expect_unchanged(want);

    dbkit::EventLog log;
    // On a replica the flag decides the outcome. Clear, the call returns 0 and names owner 3 in
    // the answer; set, it raises WINS_EXC_NOT_OWNER, with the refusal already in the answer. Both
    // log the event, hence the count of 2, and neither gives the row version 40.
    NameRecord r = dbkit::request(theirs), rans{};
    r.version = 40;
    ASSERT_EQ(0u, NameDbRefresh(false, &r, &rans));
    EXPECT_EQ(3u, rans.owner);
    EXPECT_EQ(NMSDB_MATCH_NONE, rans.match_result);
    EXPECT_EQ(WINS_EXC_NOT_OWNER, raised([&] { NameDbRefresh(true, &r, &rans); }));
    EXPECT_EQ(NMSDB_MATCH_REFUSED, rans.match_result);
    EXPECT_EQ(2, log.count(NMSDB_EVT_REFRESH_NOT_OWNED));
    expect_unchanged(theirs);

    // Without a row the same flag chooses between returning 0 and returning a failure, each with
    // its own event. Nothing is raised here.
    NmsDbRow none = dbkit::local_unique("NONE", 1, 1, 1);
    NameRecord n = dbkit::request(none);
    EXPECT_EQ(0u, NameDbRefresh(false, &n, &ans));
    EXPECT_EQ(1, log.count(NMSDB_EVT_REFRESH_NO_ROW));
    EXPECT_EQ(WINS_EXC_FAILURE, NameDbRefresh(true, &n, &ans));
    EXPECT_EQ(1, log.count(NMSDB_EVT_CONFLICT_LOST));
}

TEST_F(NmsDbRecords, NameLongerThanItsColumnIsRefusedAndNeighboursStayWhole) {
    std::vector<NmsDbRow> rows = {
        dbkit::local_unique("AAAA", 0x0A000001, 1, 1000),
        dbkit::multihomed("ZZZZ", {member(0, 5, 2), member(0, 6, 3)}, 0, 2, 2000),
    };
    start({{0, 1}}, rows);
    dbkit::EventLog log;
    for (uint32_t len : {240u, 255u, 0u}) {
        SCOPED_TRACE(len);
        // The buffer has at least one byte, so that back() is valid for the length 0 as well. The
        // names made of M would sort between AAAA and ZZZZ.
        std::vector<uint8_t> name(len ? len : 1, 'M');
        name.back() = 0;
        NmsDbAddress a{4, 0x0A0000EE, 0};
        NameRecord q{}, ans{};
        q.name = name.data();
        q.name_length = len;
        q.address = &a;
        q.update_version = q.update_timestamp = 1;
        q.version = 3;
        EXPECT_EQ(WINS_EXC_FAILURE, NameDbInsertUnique(&q, &ans));
        // The row writer is also called directly, so the refusal is checked in it and not just on
        // the way through the insert. Two calls for three lengths give the 6 events below, and no
        // store failure is logged beside them.
        EXPECT_EQ((int32_t)WINS_EXC_FAILURE,
                  NameDbWriteRow(NameDbCurrentSession(), t.nam, &q, NMSDB_WRITE_INSERT));
    }
    EXPECT_EQ(6, log.count(NMSDB_EVT_UNEXPECTED));
    EXPECT_EQ(0, log.count(NMSDB_EVT_STORE_FAILED));
    for (const NmsDbRow &r : rows)
        expect_unchanged(r);
    EXPECT_EQ(2u, all(NmsDbNamIndexes[0].name).size());
}

TEST_F(NmsDbRecords, MemberOwnerIdsBeyondTheMapAreWrittenAsThisServer) {
    start({{0, 1}}, {});
    NmsDbRow r = dbkit::multihomed("MH", {member(0, 5, 2), member(120, 6, 3)}, 0, 2, 2000);
    NmsDbAddress a;
    NameRecord q = write_of(r, &a), ans{};
    dbkit::EventLog log;
    // An owner id outside the map does not stop the write: 120 is stored as 0, with one event, and
    // the member's stamp and address are kept.
    ASSERT_EQ(0u, NameDbInsertUnique(&q, &ans));
    EXPECT_EQ(1, log.count(NMSDB_EVT_BAD_ROW));
    expect_unchanged(dbkit::multihomed("MH", {member(0, 5, 2), member(0, 6, 3)}, 0, 2, 2000));
    dbkit::RawRow before;
    ASSERT_TRUE(raw(r, &before)); // the cursor on the row again
    // Too many members, in contrast, make the write fail. One more event is logged and the row
    // keeps its two members.
    q.member_count = 26;
    EXPECT_NE(0, NameDbWriteRow(NameDbCurrentSession(), t.nam, &q, NMSDB_WRITE_REPLACE));
    EXPECT_EQ(2, log.count(NMSDB_EVT_BAD_ROW));
    expect_unchanged(dbkit::multihomed("MH", {member(0, 5, 2), member(0, 6, 3)}, 0, 2, 2000));
}

TEST_F(NmsDbRecords, AThreadWithoutASessionIsRefused) {
    start({{0, 1}}, {});
    // A session belongs to the thread that started it. The test's thread has one from start();
    // this thread sets up exceptions only, and the calls must return a failure, not raise.
    std::thread([] {
        ExcThreadInit();
        NameRecord q{}, a{};
        EXPECT_EQ(WINS_EXC_FAILURE, NameDbInsertUnique(&q, &a));
        EXPECT_EQ(WINS_EXC_FAILURE, NameDbQuery(&q, &a));
        EXPECT_EQ(WINS_EXC_FAILURE, NameDbReleaseIfMatch(&q, &a));
        EXPECT_EQ(WINS_EXC_FAILURE, NameDbRefresh(false, &q, &a));
    }).join();
}

} // namespace
