// The name database: row layouts and the stored forms of names, addresses and member lists.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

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

} // namespace
