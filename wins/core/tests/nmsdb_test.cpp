// The name database: row layouts and the stored forms of names, addresses and member lists.
#include <gtest/gtest.h>

#include <string.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "dbkit.h"
#include "wins/nmsdb.h"

// The configuration unit's push baseline, counted by its stand-in.
static int &push_baseline_calls = dbkit::fakes.push_baseline_calls;

namespace {

NmsDbRow unique_row(const char *name16, uint32_t ip) {
    NmsDbRow r{};
    memcpy(r.name, name16, 16);
    r.name[16] = 0;
    r.keylen = 17;
    NmsDbAddress a{4, ip, 0};
    NmsDbPackAddress(&a, r.addr_raw);
    r.flags = NmsDbMakeFlags(NMSDB_UNIQUE, NMSDB_ACTIVE, true, NMSDB_HNODE, false);
    r.owner = 7;
    r.version = 0x0102030405060708ull;
    r.timestamp = 0x11223344;
    return r;
}

uint32_t le32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

TEST(NmsDbFormat, NamRowIsPackedFieldByFieldAndReadsBack) {
    NmsDbRow r = unique_row("HOSTA          \x20", 0x0A000001);
    uint8_t raw[NMSDB_NAM_ROW];
    ASSERT_TRUE(NmsDbPackNamRow(&r, raw));
    EXPECT_EQ(0, memcmp(raw, r.name, 17));
    EXPECT_EQ(0, raw[17]); // name column zero after the key
    EXPECT_EQ(4u, le32(raw + 239));
    EXPECT_EQ(0x0A000001u, le32(raw + 243));
    EXPECT_EQ(0u, le32(raw + 247));
    EXPECT_EQ(0x70u, le32(raw + 743)); // UNIQUE, ACTIVE, LOCAL, H-node
    EXPECT_EQ(7, raw[747]);
    const uint8_t ver[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(0, memcmp(raw + 748, ver, 8));
    EXPECT_EQ(0x11223344u, le32(raw + 756));

    NmsDbRow back{};
    NmsDbUnpackNamRow(raw, 17, &back);
    EXPECT_EQ(17u, back.keylen);
    EXPECT_EQ(0, memcmp(back.name, r.name, 17));
    EXPECT_EQ(0, memcmp(back.addr_raw, r.addr_raw, NMSDB_ADDRESS_WIDTH));
    EXPECT_EQ(r.flags, back.flags);
    EXPECT_EQ(r.owner, back.owner);
    EXPECT_EQ(r.version, back.version);
    EXPECT_EQ(r.timestamp, back.timestamp);
}

TEST(NmsDbFormat, OwnRowIsPackedFieldByFieldAndReadsBack) {
    NmsDbOwnRow o{3, {4, 0xC0A80001, 0}, NMSDB_OWNER_DELETED, 0x1FFull, 0xCAFEBABE};
    uint8_t raw[NMSDB_OWN_ROW];
    memset(raw, 0xEE, sizeof raw);
    NmsDbPackOwnRow(&o, raw);
    EXPECT_EQ(3, raw[0]);
    EXPECT_EQ(4u, le32(raw + 1));
    EXPECT_EQ(0xC0A80001u, le32(raw + 5));
    for (int i = 13; i < 505; i++)
        ASSERT_EQ(0, raw[i]) << i; // the unused tail of the address is zero
    EXPECT_EQ(2, raw[505]);
    EXPECT_EQ(0xFFu, raw[506]);
    EXPECT_EQ(1u, raw[507]);
    EXPECT_EQ(0xCAFEBABEu, le32(raw + 514));
    NmsDbOwnRow back{};
    NmsDbUnpackOwnRow(raw, &back);
    EXPECT_EQ(3, back.owner);
    EXPECT_EQ(0xC0A80001u, back.address.ip);
    EXPECT_EQ(2, back.state);
    EXPECT_EQ(0x1FFull, back.version);
    EXPECT_EQ(0xCAFEBABEu, back.uid);
}

TEST(NmsDbFormat, TwentyFiveMembersFillTheColumnAndATwentySixthIsRefused) {
    std::vector<NmsDbMember> m(26);
    for (uint32_t i = 0; i < 26; i++)
        m[i] = {i % 3, 1000 + i, {4, 0x0A000000 + i, 0}};
    uint8_t col[NMSDB_ADDRESS_WIDTH];
    memset(col, 0xEE, sizeof col);
    EXPECT_FALSE(NmsDbPackMembers(m.data(), 26, col));
    ASSERT_TRUE(NmsDbPackMembers(m.data(), 25, col));
    EXPECT_EQ(25u, le32(col));
    const uint8_t *last = col + 4 + 24 * 20;
    EXPECT_EQ(24u % 3, le32(last));
    EXPECT_EQ(1024u, le32(last + 4));
    EXPECT_EQ(4u, le32(last + 8));
    EXPECT_EQ(0x0A000018u, le32(last + 12));
    EXPECT_EQ(0u, le32(last + 16));
    EXPECT_EQ(NMSDB_ADDRESS_WIDTH, (uint32_t)(last + 20 - col));

    NmsDbMember back[NMSDB_MAX_MEMBERS];
    uint32_t stored = 0;
    EXPECT_EQ(25u, NmsDbUnpackMembers(col, back, &stored));
    EXPECT_EQ(25u, stored);
    EXPECT_EQ(0x0A000018u, back[24].address.ip);
    // A damaged count is reported as stored but never read beyond the column.
    col[0] = 200;
    EXPECT_EQ(25u, NmsDbUnpackMembers(col, back, &stored));
    EXPECT_EQ(200u, stored);
}

TEST(NmsDbFormat, KeyLengthOutsideTheNameColumnIsRefused) {
    NmsDbRow r = unique_row("HOSTA          \x20", 1);
    uint8_t raw[NMSDB_NAM_ROW];
    memset(raw, 0xEE, sizeof raw);
    for (uint32_t bad : {0u, 240u, 255u}) {
        r.keylen = bad;
        EXPECT_FALSE(NmsDbPackNamRow(&r, raw)) << bad;
    }
    for (uint8_t b : raw)
        ASSERT_EQ(0xEE, b); // nothing written
    r.keylen = 239;
    memset(r.name, 'A', 238);
    r.name[238] = 0;
    ASSERT_TRUE(NmsDbPackNamRow(&r, raw));
    EXPECT_EQ(4u, le32(raw + 239)); // the address column begins right after
}

TEST(NmsDbFormat, BrowserNamesAreStoredExchanged) {
    uint8_t n[17];
    memcpy(n, "DOMAIN         \x1b", 16);
    n[16] = 0;
    NmsDbToStoredName(n, 17);
    EXPECT_EQ(0x1B, n[0]);
    EXPECT_EQ('D', n[15]);
    NmsDbToWireName(n, 17);
    EXPECT_EQ(0, memcmp(n, "DOMAIN         \x1b", 16));
    uint8_t plain[17];
    memcpy(plain, "DOMAIN         \x1c", 16);
    plain[16] = 0;
    NmsDbToStoredName(plain, 17);
    EXPECT_EQ('D', plain[0]);
}

TEST(NmsDbFormat, StoredNameChecks) {
    struct Case {
        const char *name;
        uint32_t len;
        bool ok;
    } cases[] = {
        {"A", 2, true},   // "A\0"
        {"AB", 2, false}, // no NUL at the end
        {"", 0, false},   // empty key
        {NMSDB_MARKER_NAME, 12, true},
        {NMSDB_MARKER_NAME, 13, true}, // the marker's NUL counted: an ordinary name
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.ok, NmsDbStoredNameValid((const uint8_t *)c.name, c.len)) << c.name << c.len;
    std::vector<uint8_t> big(240, 0);
    EXPECT_FALSE(NmsDbStoredNameValid(big.data(), 240));
    EXPECT_TRUE(NmsDbStoredNameValid(big.data(), 239));
}

TEST(NmsDbFormat, NormalGroupKeepsNoNodeTypeOrLocalBit) {
    EXPECT_EQ(0x81u | (1u << 2),
              NmsDbMakeFlags(NMSDB_NORMAL_GROUP, NMSDB_RELEASED, true, NMSDB_HNODE, true));
    uint32_t f = NmsDbMakeFlags(NMSDB_MULTIHOMED, NMSDB_TOMBSTONE, true, NMSDB_PNODE, false);
    EXPECT_EQ(0x3Bu, f);
    EXPECT_EQ(NMSDB_MULTIHOMED, NmsDbEntryType(f));
    EXPECT_EQ(NMSDB_TOMBSTONE, NmsDbState(f));
    EXPECT_EQ(NMSDB_PNODE, NmsDbNodeType(f));
}

void expect_layout(const NmsDbTables &t) {
    ASSERT_EQ((int)NMSDB_NAM_ROW, t.nam->rowlen);
    ASSERT_EQ((int)NMSDB_OWN_ROW, t.own->rowlen);
    for (int i = 0; i < 6; i++) {
        EXPECT_STREQ(NmsDbNamColumns[i].name, t.nam->col[i].name);
        EXPECT_EQ((int)NmsDbNamColumns[i].width, t.nam->col[i].width) << i;
        EXPECT_EQ((int)NmsDbNamColumns[i].offset, t.nam->col[i].offset) << i;
        EXPECT_EQ((int)NmsDbNamColumns[i].type, t.nam->col[i].type) << i;
    }
    for (int i = 0; i < 5; i++) {
        EXPECT_STREQ(NmsDbOwnColumns[i].name, t.own->col[i].name);
        EXPECT_EQ((int)NmsDbOwnColumns[i].width, t.own->col[i].width) << i;
        EXPECT_EQ((int)NmsDbOwnColumns[i].offset, t.own->col[i].offset) << i;
    }
}

class NmsDbStoredFormat : public dbkit::ScratchDb {};

TEST_F(NmsDbStoredFormat, ADatabaseOpensInTheNextRunWithTheSameRowsAndLayout) {
    std::vector<NmsDbRow> rows = {
        dbkit::local_unique("HOSTA", 0x0A000001, 5, 1000),
        dbkit::replica("HOSTB", 3, 0x0A000002, 9, 2000),
        dbkit::static_unique("PRINTER", 0x0A000003, 6),
        dbkit::normal_group("WORKGRP", 0, 7, 3000),
        dbkit::special_group("DOMAIN", {{0, 100, {4, 1, 0}}, {3, 0, {4, 2, 0}}}, 0, 8, 4000),
        dbkit::tombstone(dbkit::replica("GONE", 3, 0x0A000009, 10, 5000)),
        dbkit::marker(12),
    };
    std::vector<NmsDbMember> many(25);
    for (uint32_t i = 0; i < 25; i++)
        many[i] = {0, 100 + i, {4, 0x0A000100 + i, 0}};
    rows.push_back(dbkit::multihomed("MULTI", many, 0, 11, 6000));
    for (const NmsDbRow &r : rows)
        ASSERT_EQ(0, put(r));
    ASSERT_EQ(0, put_owner({0, {4, 0x0A0000FE, 0}, 0, 11, 777}));
    ASSERT_EQ(0, put_owner({3, {4, 0x0A0000FD, 0}, 0, 1, 888}));
    expect_layout(t);

    reopen();
    expect_layout(t);
    for (const NmsDbRow &r : rows) {
        dbkit::RawRow got;
        ASSERT_TRUE(raw(r, &got)) << (const char *)r.name;
        EXPECT_TRUE(dbkit::same_row(dbkit::packed(r), got)) << (const char *)r.name;
    }
    // The 25-member row fills the address column to its last byte.
    dbkit::RawRow mh;
    ASSERT_TRUE(raw(rows.back(), &mh));
    EXPECT_EQ(0x0A000118u, le32(mh.bytes + 239 + 4 + 24 * 20 + 12));
    EXPECT_EQ(rows.size(), all(NmsDbNamIndexes[1].name).size());

    // The owner rows too, in OwnerId order.
    ASSERT_EQ(0, JetSetCurrentIndex(0, t.own, NmsDbOwnIndex.name));
    ASSERT_EQ(0, JetMove(0, t.own, JET_MoveFirst, 0));
    uint8_t raw_own[NMSDB_OWN_ROW];
    NmsDbOwnRow o{};
    ASSERT_EQ(0, NmsDbGetOwnColumns(0, &t, raw_own));
    NmsDbUnpackOwnRow(raw_own, &o);
    EXPECT_EQ(0, o.owner);
    EXPECT_EQ(777u, o.uid);
    ASSERT_EQ(0, JetMove(0, t.own, JET_MoveNext, 0));
    ASSERT_EQ(0, NmsDbGetOwnColumns(0, &t, raw_own));
    NmsDbUnpackOwnRow(raw_own, &o);
    EXPECT_EQ(3, o.owner);
    EXPECT_EQ(0x0A0000FDu, o.address.ip);
    EXPECT_EQ(1u, o.version);
    EXPECT_NE(0, JetMove(0, t.own, JET_MoveNext, 0));
}

TEST_F(NmsDbStoredFormat, BrowserNameIsFoundOnlyInTheExchangedForm) {
    NmsDbRow r = dbkit::base_row(dbkit::stored_name("DOMAIN", 0x1B), 0, 0, 1, 100);
    ASSERT_EQ(0x1B, r.name[0]);
    ASSERT_EQ(0, put(r));
    dbkit::RawRow got;
    EXPECT_TRUE(raw(r, &got));
    uint8_t wire[17];
    memcpy(wire, r.name, 17);
    NmsDbToWireName(wire, 17);
    EXPECT_FALSE(raw(wire, 17, &got));
    // In name order it sorts with the 0x1B names, before every letter.
    ASSERT_EQ(0, put(dbkit::local_unique("AAAA", 1, 2, 100)));
    auto v = all(NmsDbNamIndexes[0].name);
    ASSERT_EQ(2u, v.size());
    EXPECT_EQ(0x1B, v[0].bytes[0]);
}

// ---- Start-up, sessions and the version counter ----------------------------------------------

bool exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// Runs f inside an exception frame; the raised code, or 0.
template <typename F> uint32_t raised(F f) {
    uint32_t code = 0;
    ExcEnter {
        f();
    }
    ExcLeave {
        code = ExcGetCode();
    }
    return code;
}

// A fresh process as start-up finds it: the store closed, the state cleared, the configuration
// pointing at the test's root.
class NmsDbStartup : public dbkit::ScratchDb {
protected:
    void SetUp() override {
        ExcProcessInit();
        ExcThreadInit();
        dbkit::ScratchDb::SetUp();
        db = dbkit::rows_path();
        WinsCnf.DbFileName = db.data();
        WinsCnf.BackupDirPath = nullptr;
        WinsCnf.LoggingOn = 0;
        WinsCnf.PushInitTimeReplication = 0;
        WinsCnf.PushPartnersWithUpdateCount = 0;
        push_baseline_calls = 0;
    }
    void TearDown() override {
        if (NameDbCurrentSession())
            NameDbEndSession();
        WinsCnf.DbFileName = nullptr;
        WinsCnf.BackupDirPath = nullptr;
        dbkit::ScratchDb::TearDown();
    }
    // Ends this run: the next NameDbInit starts as a new process would.
    void restart(uint64_t counter) {
        if (NameDbCurrentSession())
            NameDbEndSession();
        StoreReset();
        NmsDbResetState();
        NmsDbSetVersionCounter(counter);
    }
    // Puts the rows into the scratch database and restarts.
    void start_with(const std::vector<NmsDbRow> &rows, uint64_t counter) {
        for (const NmsDbRow &r : rows)
            ASSERT_EQ(0, put(r));
        restart(counter);
    }
    std::string db;
};

TEST_F(NmsDbStartup, FirstStartMakesBothFilesAndEmptyTables) {
    StoreReset();
    ozktest::remove_tree(ozktest::root_path("wins"));
    ozktest::fresh_dir("wins");
    NmsDbResetState();
    NmsDbSetVersionCounter(5);
    ASSERT_EQ(0u, NameDbInit());
    EXPECT_TRUE(exists(db));
    EXPECT_TRUE(exists(ozktest::root_path("wins") + "/schema.gdb"));
    EXPECT_TRUE(NmsDbIsOpened());
    EXPECT_EQ(5u, NmsDbGetVersionCounter());
    EXPECT_EQ(4u, NmsDbGetHighestLocalAtStart());
    EXPECT_NE(0u, NmsDbGetStartTime());
    NameDbSession *s = NameDbCurrentSession();
    ASSERT_NE(nullptr, s);
    EXPECT_EQ((int)NMSDB_NAM_ROW, s->tables.nam->rowlen);
    EXPECT_EQ((int)NMSDB_OWN_ROW, s->tables.own->rowlen);
    EXPECT_NE(0, JetMove(s->sesid, s->tables.nam, JET_MoveFirst, 0));
    EXPECT_EQ(WinsDbEndSession, &NameDbEndSession);
    EXPECT_EQ(WinsDbCommit, &NameDbCommit);
    EXPECT_EQ(0, push_baseline_calls);
}

TEST_F(NmsDbStartup, CounterFollowsTheLocalRowsAndTheMarker) {
    struct Case {
        uint64_t local_top, marker, counter_in;
        uint64_t counter, local_highest, scan_start;
    } cases[] = {
        {41, 57, 10, 59, 58, 59}, // the marker keeps the counter above deleted numbers
        {90, 57, 10, 91, 90, 1},  // local rows above the marker
        {41, 0, 10, 42, 41, 1},   // no marker
        {41, 0, 100, 100, 41, 1}, // the counter start-up gave is already higher
        {41, 57, 57, 59, 58, 59}, // a counter equal to the marker is not reused
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.local_top * 1000 + c.marker);
        StoreReset();
        ozktest::remove_tree(ozktest::root_path("wins"));
        ozktest::fresh_dir("wins");
        ASSERT_EQ(0, JetInit(nullptr));
        ASSERT_EQ(0, JetCreateDatabase(0, db.c_str(), NMSDB_CONNECT, nullptr, 0));
        t = NmsDbTables{};
        ASSERT_EQ(0, NmsDbCreateTables(0, 0, &t));
        std::vector<NmsDbRow> rows;
        for (uint64_t v = 1; v <= c.local_top; v += 8)
            rows.push_back(dbkit::local_unique("L" + std::to_string(v), 1, v, 100));
        rows.push_back(dbkit::local_unique("LTOP", 1, c.local_top, 100));
        rows.push_back(dbkit::replica("R1", 2, 9, 500, 100));
        if (c.marker)
            rows.push_back(dbkit::marker(c.marker));
        ASSERT_EQ(0, put_owner({0, {4, 1, 0}, 0, 0, 1}));
        ASSERT_EQ(0, put_owner({2, {4, 9, 0}, 0, 0, 2}));
        start_with(rows, c.counter_in);
        ASSERT_EQ(0u, NameDbInit());
        EXPECT_EQ(c.counter, NmsDbGetVersionCounter());
        EXPECT_EQ(c.local_highest, NmsDbGetOwnerHighest(0));
        EXPECT_EQ(c.scan_start, NmsDbGetLocalScanStart());
        EXPECT_EQ(500u, NmsDbGetOwnerHighest(2));
        EXPECT_EQ(c.counter - 1, NmsDbGetHighestLocalAtStart());
        uint64_t mv = 0;
        EXPECT_EQ(c.marker != 0, NmsDbGetMarker(&mv));
        EXPECT_EQ(c.marker, mv);
        EXPECT_EQ(3u, NmsDbGetOwnerCount()); // owners 0 and 2, 1 deleted between them
        NmsDbOwnerEntry e1{};
        ASSERT_TRUE(NmsDbGetOwnerEntry(1, &e1));
        EXPECT_EQ(NMSDB_OWNER_DELETED, e1.state);
        NameDbEndSession();
    }
}

TEST_F(NmsDbStartup, EmptyNameTableGivesNoOwners) {
    start_with({}, 7);
    ASSERT_EQ(0u, NameDbInit());
    EXPECT_EQ(0u, NmsDbGetOwnerCount());
    EXPECT_EQ(7u, NmsDbGetVersionCounter());
    EXPECT_EQ(1u, NmsDbGetLocalScanStart());
}

TEST_F(NmsDbStartup, MissingSchemaIsRestoredFromTheBackup) {
    NmsDbRow r = dbkit::local_unique("KEPT", 0x0A000001, 3, 100);
    ASSERT_EQ(0, put(r));
    ASSERT_EQ(0, put_owner({0, {4, 1, 0}, 0, 0, 1}));
    std::string bak = ozktest::fresh_dir("wins_bak");
    ASSERT_EQ(0, JetBackup(bak.c_str(), NMSDB_BACKUP_FULL, nullptr));
    restart(1);
    ASSERT_EQ(0, unlink((ozktest::root_path("wins") + "/schema.gdb").c_str()));
    WinsCnf.BackupDirPath = bak.data();
    ASSERT_EQ(0u, NameDbInit());
    EXPECT_EQ(4u, NmsDbGetVersionCounter());
    NameDbSession *s = NameDbCurrentSession();
    t = s->tables;
    dbkit::RawRow got;
    ASSERT_TRUE(raw(r, &got));
    EXPECT_TRUE(dbkit::same_row(dbkit::packed(r), got));
}

TEST_F(NmsDbStartup, DamagedOwnerTableStopsStartUp) {
    struct Case {
        std::vector<uint8_t> owners; // OwnAddTbl ids
        uint32_t code;
    } cases[] = {
        {{1, 2}, WINS_EXC_DB_INCONSISTENT},   // the first row is not this server
        {{0}, WINS_EXC_DB_INCONSISTENT},      // fewer rows than the owners of the names
        {{}, WINS_EXC_BAD_HANDLE},            // no rows although names have owners
        {{0, 120}, WINS_EXC_DB_INCONSISTENT}, // an id the map cannot hold
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.owners.size());
        StoreReset();
        ozktest::remove_tree(ozktest::root_path("wins"));
        ozktest::fresh_dir("wins");
        ASSERT_EQ(0, JetInit(nullptr));
        ASSERT_EQ(0, JetCreateDatabase(0, db.c_str(), NMSDB_CONNECT, nullptr, 0));
        t = NmsDbTables{};
        ASSERT_EQ(0, NmsDbCreateTables(0, 0, &t));
        for (uint8_t id : c.owners)
            ASSERT_EQ(0, put_owner({id, {4, id, 0}, 0, 0, id}));
        start_with({dbkit::local_unique("A", 1, 1, 1), dbkit::replica("B", 1, 2, 1, 1)}, 1);
        uint32_t r = 0;
        EXPECT_EQ(c.code, raised([&] { r = NameDbInit(); }));
        NameDbEndSession();
    }
}

TEST_F(NmsDbStartup, ParametersInTheirOrder) {
    CnfBlock cnf{};
    NmsDbParameter p[NMSDB_MAX_PARAMETERS];
    ASSERT_EQ(12u, NmsDbParameters(&cnf, p, NMSDB_MAX_PARAMETERS));
    const uint32_t order[] = {0, 1, 8, 11, 10, 12, 14, 15, 36, 19, 20, 9};
    const uintptr_t values[] = {0, 0, 200, 104, 56, 448, 56, 10, 208, 80, 100, 52};
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(order[i], p[i].number) << i;
        EXPECT_EQ(values[i], p[i].value) << i;
    }
    EXPECT_STREQ("/var/opt/lanman/wins/wins.gdb", p[0].text);
    EXPECT_STREQ("/tmp/winstmp", p[1].text);
    cnf.LoggingOn = 1;
    ASSERT_EQ(17u, NmsDbParameters(&cnf, p, NMSDB_MAX_PARAMETERS));
    EXPECT_EQ(30u, p[12].number);
    EXPECT_STREQ("on", p[12].text);
    EXPECT_EQ(16u, p[13].number);
    EXPECT_EQ(30u, p[13].value);
    EXPECT_EQ(18u, p[14].number);
    EXPECT_EQ(20u, p[14].value);
    EXPECT_EQ(21u, p[15].number);
    EXPECT_EQ(0u, p[15].value);
    EXPECT_EQ(13u, p[16].number);
    EXPECT_STREQ(".\\wins", p[16].text);
    char logs[] = "/var/log/wins";
    cnf.LogFilePath = logs;
    NmsDbParameters(&cnf, p, NMSDB_MAX_PARAMETERS);
    EXPECT_STREQ(logs, p[16].text);
    EXPECT_EQ(17u, NmsDbParameters(&cnf, p, 3)); // counted beyond the room, written within it
}

TEST_F(NmsDbStartup, PushBaselineOnlyWithPartnersThatCount) {
    struct Case {
        uint32_t init_time, with_count;
        int calls;
    } cases[] = {{0, 2, 1}, {1, 2, 0}, {0, 0, 0}};
    for (const Case &c : cases) {
        restart(9);
        WinsCnf.PushInitTimeReplication = c.init_time;
        WinsCnf.PushPartnersWithUpdateCount = c.with_count;
        push_baseline_calls = 0;
        ASSERT_EQ(0u, NameDbInit());
        EXPECT_EQ(c.calls, push_baseline_calls);
    }
}

TEST_F(NmsDbStartup, SessionsOpenTheirTablesByKind) {
    restart(1);
    ASSERT_EQ(0u, NameDbInit());
    std::atomic<int> failures{0};
    std::thread([&] {
        ExcThreadInit();
        // A thread without a session is refused.
        if (NameDbSetIndex(0, "NETBIOSNAME") != WINS_EXC_FAILURE)
            failures++;
        if (raised([] { NameDbOpenTables(NMSDB_KIND_WORKER); }) != WINS_EXC_FAILURE)
            failures++;
        if (raised([] { NameDbCloseTables(); }) != WINS_EXC_FAILURE)
            failures++;
        if (NameDbEndSession() != WINS_EXC_FAILURE)
            failures++;
        struct Case {
            uint32_t kind;
            bool own;
            const char *index;
            int counted;
        } cases[] = {
            {NMSDB_KIND_PULL, true, "NETBIOSNAME", 1},
            {NMSDB_KIND_PUSH, true, "OWNERVERSION", 1},
            {NMSDB_KIND_STOPPING, false, "NETBIOSNAME", 0},
            {NMSDB_KIND_WORKER, false, "NETBIOSNAME", 1},
            {NMSDB_KIND_CHALLENGE, false, "NETBIOSNAME", 1},
            {NMSDB_KIND_SCAVENGER, true, "NETBIOSNAME", 1},
            {NMSDB_KIND_ADMIN, false, "NETBIOSNAME", 0},
        };
        for (const Case &c : cases) {
            int32_t before = NmsDbCountedSessions();
            NameDbStartSession(c.kind);
            NameDbSession *s = NameDbCurrentSession();
            if (!s || NmsDbCountedSessions() - before != c.counted)
                failures++;
            NameDbOpenTables(c.kind);
            if (s->own_open != c.own || !s->nam_open ||
                strcmp(s->tables.nam->idx[s->tables.nam->curidx].name, c.index) != 0)
                failures++;
            if (c.own && strcmp(s->tables.own->idx[s->tables.own->curidx].name, "OWNERID") != 0)
                failures++;
            NameDbCloseTables();
            if (s->nam_open || s->own_open)
                failures++;
            if (NameDbEndSession() != 0 || NameDbCurrentSession())
                failures++;
            UxLockHolder hold(&WinsThreadCountLock);
            WinsCountedThreads -= c.counted; // as the thread's end would
        }
    }).join();
    EXPECT_EQ(0, failures.load());
}

TEST_F(NmsDbStartup, OpenTablesHoldsTheStoreUntilClosed) {
    restart(1);
    ASSERT_EQ(0u, NameDbInit());
    std::atomic<bool> a_open{false}, a_closed{false}, b_ready{false};
    std::atomic<bool> b_saw_closed{false};
    std::thread a([&] {
        ExcThreadInit();
        NameDbStartSession(NMSDB_KIND_WORKER);
        NameDbOpenTables(NMSDB_KIND_WORKER);
        a_open = true;
        while (!b_ready)
            std::this_thread::yield();
        // b is on its way into the store; it may enter only after this close.
        a_closed = true;
        NameDbCloseTables();
        NameDbEndSession();
    });
    std::thread b([&] {
        ExcThreadInit();
        NameDbStartSession(NMSDB_KIND_WORKER);
        while (!a_open)
            std::this_thread::yield();
        b_ready = true;
        NameDbOpenTables(NMSDB_KIND_WORKER);
        b_saw_closed = a_closed.load();
        NameDbCloseTables();
        NameDbEndSession();
    });
    a.join();
    b.join();
    EXPECT_TRUE(b_saw_closed);
    UxLockHolder hold(&WinsThreadCountLock);
    WinsCountedThreads -= 2;
}

TEST_F(NmsDbStartup, StartUpSessionGivesBackNoLockItDidNotTake) {
    restart(1);
    ASSERT_EQ(0u, NameDbInit());
    NameDbCloseTables(); // the start-up session's tables are open without the store lock
    ASSERT_EQ(0u, NameDbEndSession());
    std::atomic<bool> done{false};
    std::thread other([&] {
        ExcThreadInit();
        NameDbStartSession(NMSDB_KIND_ADMIN);
        NameDbOpenTables(NMSDB_KIND_ADMIN);
        NameDbCloseTables();
        NameDbEndSession();
        done = true;
    });
    other.join();
    EXPECT_TRUE(done);
    // The lock is free again for this thread and balanced.
    StoreLock();
    StoreUnlock();
}

TEST_F(NmsDbStartup, MarkerMovesOnlyUpUnderTheLock) {
    restart(1);
    ASSERT_EQ(0u, NameDbInit());
    NameDbSession *s = NameDbCurrentSession();
    t = s->tables;
    ASSERT_EQ(0u, NameDbWriteMarker(nullptr, 20, true));
    dbkit::RawRow got;
    ASSERT_TRUE(raw((const uint8_t *)NMSDB_MARKER_NAME, NMSDB_MARKER_KEYLEN, &got));
    EXPECT_TRUE(dbkit::same_row(dbkit::packed(dbkit::marker(20)), got));
    ASSERT_EQ(0u, NameDbWriteMarker(nullptr, 15, true)); // not above: left
    ASSERT_TRUE(raw((const uint8_t *)NMSDB_MARKER_NAME, NMSDB_MARKER_KEYLEN, &got));
    EXPECT_TRUE(dbkit::same_row(dbkit::packed(dbkit::marker(20)), got));
    ASSERT_EQ(0u, NameDbWriteMarker(s, 30, true));
    ASSERT_EQ(0u, NameDbWriteMarker(s, 25, false)); // callers holding the lock may set it
    ASSERT_TRUE(raw((const uint8_t *)NMSDB_MARKER_NAME, NMSDB_MARKER_KEYLEN, &got));
    EXPECT_TRUE(dbkit::same_row(dbkit::packed(dbkit::marker(25)), got));
    EXPECT_EQ(1u, all("NETBIOSNAME").size()); // one marker row
    // The next run keeps the counter above it.
    restart(1);
    ASSERT_EQ(0u, NameDbInit());
    EXPECT_EQ(27u, NmsDbGetVersionCounter()); // above the marker, one more past the local top
}

TEST_F(NmsDbStartup, FirstBackupOfARunIsFull) {
    restart(1);
    ASSERT_EQ(0u, NameDbInit());
    std::string dir = ozktest::fresh_dir("bak");
    ASSERT_EQ(0u, NameDbBackup(dir.c_str(), 1));
    EXPECT_EQ(NMSDB_BACKUP_FULL, NmsDbGetLastBackupKind());
    EXPECT_TRUE(exists(dir + "/wins.gdb"));
    EXPECT_TRUE(exists(dir + "/schema.gdb"));
    ASSERT_EQ(0u, NameDbBackup(dir.c_str(), 1));
    EXPECT_EQ(1u, NmsDbGetLastBackupKind());
    EXPECT_EQ(WINS_EXC_FAILURE, NameDbBackup("/nonexistent/dir", NMSDB_BACKUP_FULL));
}

} // namespace

// ---- The owner table ----------------------------------------------------------------------------

class NmsDbOwners : public NmsDbStartup {
protected:
    void TearDown() override {
        NmsDbRangeBatchHook = nullptr;
        WinsLocalAddress = {};
        NmsDbStartup::TearDown();
    }
    // Starts with the given owner rows (id, address) and name rows; t is the start-up session's.
    void start(const std::vector<std::pair<uint8_t, uint32_t>> &owners,
               const std::vector<NmsDbRow> &rows) {
        for (auto [id, ip] : owners)
            ASSERT_EQ(0, put_owner({id, {4, ip, 0}, 0, 0, id}));
        start_with(rows, 1);
        ASSERT_EQ(0u, NameDbInit());
        t = NameDbCurrentSession()->tables;
    }
    // The OwnAddTbl row of id; false when there is none.
    bool owner_row(uint8_t id, NmsDbOwnRow *out) {
        uint8_t raw[NMSDB_OWN_ROW];
        if (JetSetCurrentIndex(0, t.own, NmsDbOwnIndex.name) ||
            JetMakeKey(0, t.own, &id, 1, JET_bitNewKey) || JetSeek(0, t.own, JET_bitSeekEQ) ||
            NmsDbGetOwnColumns(0, &t, raw))
            return false;
        NmsDbUnpackOwnRow(raw, out);
        return true;
    }
    uint32_t state(uint32_t id) {
        NmsDbOwnerEntry e{};
        EXPECT_TRUE(NmsDbGetOwnerEntry(id, &e));
        return e.state;
    }
    // The versions of owner's name rows in OWNERVERSION order.
    std::vector<uint64_t> versions(uint8_t owner) {
        std::vector<uint64_t> v;
        for (const dbkit::RawRow &r : all(NmsDbNamIndexes[1].name))
            if (r.bytes[747] == owner) {
                uint64_t x = 0;
                for (int i = 0; i < 8; i++)
                    x |= (uint64_t)r.bytes[748 + i] << (8 * i);
                v.push_back(x);
            }
        return v;
    }
    static std::vector<NmsDbRow> rows_of(uint8_t owner, uint64_t from, uint64_t to) {
        std::vector<NmsDbRow> v;
        for (uint64_t x = from; x <= to; x++)
            v.push_back(dbkit::replica("O" + std::to_string(owner) + "V" + std::to_string(x), owner,
                                       owner, x, 100));
        return v;
    }
};

TEST_F(NmsDbOwners, IdsMissingBetweenRowsAreDeleted) {
    start({{0, 1}, {1, 2}, {4, 5}}, {});
    EXPECT_EQ(5u, NmsDbGetOwnerCount());
    EXPECT_EQ(NMSDB_OWNER_ACTIVE, state(1));
    EXPECT_EQ(NMSDB_OWNER_DELETED, state(2));
    EXPECT_EQ(NMSDB_OWNER_DELETED, state(3));
    EXPECT_EQ(NMSDB_OWNER_ACTIVE, state(4));
}

TEST_F(NmsDbOwners, ThisServersAddressUnderAForeignIdIsRemovedAtStart) {
    WinsLocalAddress = {4, 0x0A000001, 0};
    std::vector<NmsDbRow> rows = rows_of(3, 1, 4);
    std::vector<NmsDbRow> kept = rows_of(2, 1, 2);
    rows.insert(rows.end(), kept.begin(), kept.end());
    start({{0, 0x0A000001}, {2, 0x0A000002}, {3, 0x0A000001}}, rows);
    NmsDbOwnRow o;
    EXPECT_FALSE(owner_row(3, &o));
    EXPECT_TRUE(owner_row(2, &o));
    EXPECT_TRUE(owner_row(0, &o)); // this server's own row stays
    EXPECT_EQ(NMSDB_OWNER_DELETED, state(3));
    EXPECT_TRUE(versions(3).empty());
    EXPECT_EQ((std::vector<uint64_t>{1, 2}), versions(2));
    EXPECT_EQ(0u, NmsDbGetOwnerHighest(3));
}

TEST_F(NmsDbOwners, OfTwoOwnersWithOneAddressTheLowerHighestGoes) {
    struct Case {
        uint64_t top2, top5;
        uint8_t removed, kept;
    } cases[] = {{10, 7, 5, 2}, {7, 10, 2, 5}, {7, 7, 2, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.top2 * 100 + c.top5);
        StoreReset();
        ozktest::remove_tree(ozktest::root_path("wins"));
        ozktest::fresh_dir("wins");
        ASSERT_EQ(0, JetInit(nullptr));
        ASSERT_EQ(0, JetCreateDatabase(0, db.c_str(), NMSDB_CONNECT, nullptr, 0));
        t = NmsDbTables{};
        ASSERT_EQ(0, NmsDbCreateTables(0, 0, &t));
        std::vector<NmsDbRow> rows = rows_of(2, 1, c.top2);
        std::vector<NmsDbRow> r5 = rows_of(5, 1, c.top5);
        rows.insert(rows.end(), r5.begin(), r5.end());
        start({{0, 1}, {2, 9}, {5, 9}}, rows);
        NmsDbOwnRow o;
        EXPECT_FALSE(owner_row(c.removed, &o));
        EXPECT_TRUE(owner_row(c.kept, &o));
        EXPECT_EQ(NMSDB_OWNER_DELETED, state(c.removed));
        EXPECT_TRUE(versions(c.removed).empty());
        EXPECT_EQ(c.kept == 2 ? c.top2 : c.top5, versions(c.kept).size());
        NameDbEndSession();
    }
}

TEST_F(NmsDbOwners, WriteOwnerRowInsertsModifiesAndDeletes) {
    start({{0, 1}}, {});
    NmsDbAddress a{4, 0x0A000007, 0};
    uint64_t v = 0x0102030405060708ull;
    uint32_t uid = 0x11223344;
    ASSERT_EQ(0u, NameDbWriteOwnerRow(NMSDB_OWNER_INSERT, 7, &a, 0, &v, &uid));
    EXPECT_EQ(2u, NmsDbGetOwnerCount());
    NmsDbOwnRow o;
    ASSERT_TRUE(owner_row(7, &o));
    EXPECT_EQ(7u, o.owner);
    EXPECT_EQ(0x0A000007u, o.address.ip);
    EXPECT_EQ(4u, o.address.family);
    EXPECT_EQ(0u, o.state);
    EXPECT_EQ(v, o.version);
    EXPECT_EQ(uid, o.uid);
    a.ip = 0x0A000008;
    v = 9;
    uid = 3;
    ASSERT_EQ(0u, NameDbWriteOwnerRow(NMSDB_OWNER_MODIFY, 7, &a, 2, &v, &uid));
    ASSERT_TRUE(owner_row(7, &o));
    EXPECT_EQ(0x0A000008u, o.address.ip);
    EXPECT_EQ(2u, o.state);
    EXPECT_EQ(9u, o.version);
    EXPECT_EQ(3u, o.uid);
    ASSERT_EQ(0u, NameDbWriteOwnerRow(NMSDB_OWNER_DELETE, 7, nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(owner_row(7, &o));
    EXPECT_TRUE(owner_row(0, &o));
    // A row that is not there, and an action that does not exist.
    EXPECT_EQ(WINS_EXC_BAD_HANDLE,
              raised([&] { NameDbWriteOwnerRow(NMSDB_OWNER_MODIFY, 7, &a, 0, &v, &uid); }));
    EXPECT_EQ(WINS_EXC_BAD_HANDLE, raised([&] {
                  NameDbWriteOwnerRow(NMSDB_OWNER_DELETE, 7, nullptr, 0, nullptr, nullptr);
              }));
    EXPECT_EQ(WINS_EXC_FAILURE, NameDbWriteOwnerRow(3, 7, &a, 0, &v, &uid));
    EXPECT_FALSE(owner_row(7, &o));
}

std::vector<uint32_t> batches;
std::vector<bool> lock_free;

TEST_F(NmsDbOwners, RangeOfAllRowsGoesInBatchesGivingUpTheLockBetween) {
    std::vector<NmsDbRow> rows = rows_of(2, 1, 120);
    std::vector<NmsDbRow> next = rows_of(3, 1, 3);
    rows.insert(rows.end(), next.begin(), next.end());
    start({{0, 1}, {2, 2}, {3, 3}}, rows);
    batches.clear();
    lock_free.clear();
    NmsDbRangeBatchHook = [](uint32_t n) {
        batches.push_back(n);
        // Whether another thread could take the registration lock now.
        bool free_now = false;
        std::thread([&] {
            if (UxTryEnterCriticalSection(NmsDbRegistrationLock()) == 0) {
                free_now = true;
                UxLeaveCriticalSection(NmsDbRegistrationLock());
            }
        }).join();
        lock_free.push_back(free_now);
    };
    ASSERT_EQ(0u, NameDbDeleteOwnerRange(2, 0, 0, true, true));
    EXPECT_EQ((std::vector<uint32_t>{50, 50, 20}), batches);
    EXPECT_EQ((std::vector<bool>{true, true, false}), lock_free);
    EXPECT_TRUE(versions(2).empty());
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), versions(3));
    EXPECT_EQ(0, UxTryEnterCriticalSection(NmsDbRegistrationLock()));
    UxLeaveCriticalSection(NmsDbRegistrationLock());
}

TEST_F(NmsDbOwners, RangeDeletesBetweenItsVersionsOnly) {
    struct Case {
        uint8_t owner;
        uint64_t first, last;
        uint32_t result;
        std::vector<uint64_t> left;
    } cases[] = {
        {2, 3, 5, 0, {1, 2, 6, 7, 8}},
        {2, 8, 8, 0, {1, 2, 3, 4, 5, 6, 7}},
        {2, 6, 100, 0, {1, 2, 3, 4, 5}},
        {2, 9, 20, 0, {1, 2, 3, 4, 5, 6, 7, 8}}, // the next owner's rows stop the walk
        {3, 9, 20, WINS_EXC_FAILURE, {1, 2}},    // no row at or after it, no higher owner
        {2, 5, 3, 0, {1, 2, 3, 4, 5, 6, 7, 8}},  // first above last: nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.owner * 1000 + c.first * 100 + c.last);
        StoreReset();
        ozktest::remove_tree(ozktest::root_path("wins"));
        ozktest::fresh_dir("wins");
        ASSERT_EQ(0, JetInit(nullptr));
        ASSERT_EQ(0, JetCreateDatabase(0, db.c_str(), NMSDB_CONNECT, nullptr, 0));
        t = NmsDbTables{};
        ASSERT_EQ(0, NmsDbCreateTables(0, 0, &t));
        std::vector<NmsDbRow> rows = rows_of(2, 1, 8);
        std::vector<NmsDbRow> r3 = rows_of(3, 1, 2);
        rows.insert(rows.end(), r3.begin(), r3.end());
        start({{0, 1}, {2, 2}, {3, 3}}, rows);
        EXPECT_EQ(c.result, NameDbDeleteOwnerRange(c.owner, c.first, c.last, true, false));
        EXPECT_EQ(c.left, versions(c.owner));
        if (c.owner == 2) {
            EXPECT_EQ(2u, versions(3).size());
        }
        NameDbEndSession();
    }
}

TEST_F(NmsDbOwners, RangeOfThisServerWritesTheMarkerFirst) {
    std::vector<NmsDbRow> rows;
    for (uint64_t v = 1; v <= 6; v++)
        rows.push_back(dbkit::local_unique("L" + std::to_string(v), 1, v, 100));
    start({{0, 1}}, rows);
    ASSERT_EQ(7u, NmsDbGetVersionCounter());
    ASSERT_EQ(0u, NameDbDeleteOwnerRange(0, 0, 0, true, false));
    EXPECT_TRUE(versions(0).empty());
    uint64_t mv = 0;
    EXPECT_TRUE(NmsDbGetMarker(&mv));
    EXPECT_EQ(6u, mv);
    EXPECT_EQ((std::vector<uint64_t>{6}), versions(NMSDB_MARKER_OWNER));
    // The next run's counter stays above the deleted numbers.
    restart(1);
    ASSERT_EQ(0u, NameDbInit());
    EXPECT_EQ(8u, NmsDbGetVersionCounter());
}

TEST_F(NmsDbOwners, CleanupRetiresOwnersWithoutRows) {
    struct Case {
        std::vector<uint8_t> with_rows;
        uint32_t highest;
        std::vector<uint8_t> retired;
    } cases[] = {
        {{0, 3}, 3, {1, 2, 4, 5}}, {{0, 5}, 5, {1, 2, 3, 4}},   {{3}, 3, {1, 2, 4, 5}},
        {{}, 0, {1, 2, 3, 4, 5}},  {{0, 1, 2, 3, 4, 5}, 5, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.with_rows.size() * 10 + c.highest);
        StoreReset();
        ozktest::remove_tree(ozktest::root_path("wins"));
        ozktest::fresh_dir("wins");
        ASSERT_EQ(0, JetInit(nullptr));
        ASSERT_EQ(0, JetCreateDatabase(0, db.c_str(), NMSDB_CONNECT, nullptr, 0));
        t = NmsDbTables{};
        ASSERT_EQ(0, NmsDbCreateTables(0, 0, &t));
        std::vector<NmsDbRow> rows;
        for (uint8_t o : c.with_rows) {
            std::vector<NmsDbRow> r = rows_of(o, 1, 2);
            rows.insert(rows.end(), r.begin(), r.end());
        }
        start({{0, 1}, {1, 11}, {2, 12}, {3, 13}, {4, 14}, {5, 15}}, rows);
        ASSERT_EQ(6u, NmsDbGetOwnerCount());
        uint32_t highest = 99;
        ASSERT_EQ(0u, NameDbCleanupOwners(&highest));
        EXPECT_EQ(c.highest, highest);
        NmsDbOwnRow o;
        for (uint8_t id = 0; id < 6; id++) {
            bool gone = std::find(c.retired.begin(), c.retired.end(), id) != c.retired.end();
            EXPECT_EQ(!gone, owner_row(id, &o)) << (int)id;
            EXPECT_EQ(gone ? NMSDB_OWNER_DELETED : NMSDB_OWNER_ACTIVE, state(id)) << (int)id;
        }
        NameDbEndSession();
    }
}
