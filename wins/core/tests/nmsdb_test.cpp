// The name database: row layouts and the stored forms of names, addresses and member lists.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "dbkit.h"
#include "wins/nmsdb.h"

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

} // namespace
