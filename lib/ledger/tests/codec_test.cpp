// Record codec: round trip and the size rule per object type, padding, the SidUName record, the
// version probe, and damaged records (every byte and length mutated) refused without a read
// outside the record.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "core/alloc.h"
#include "ledger/ledger_types.h"

namespace {

const uint8_t kSid[] = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};

struct Encoded {
    std::vector<uint8_t> bytes;
};

// A record of the type with value i holding i + 1 bytes (valid for its type) and qualifiers.
Encoded make(uint32_t type, std::vector<SAMP_VALUE> &vals) {
    std::vector<uint8_t> fixed(SampObjectInformation[type].FixedLength, 0x5A);
    void *out = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(SampEncodeRecord(type, fixed.data(), vals.data(), &out, &len), 0u);
    Encoded e;
    e.bytes.assign((uint8_t *)out, (uint8_t *)out + len);
    lmfree(out);
    return e;
}

std::vector<SAMP_VALUE> values_for(uint32_t type, std::vector<std::vector<uint8_t>> &store) {
    uint32_t n = SampObjectInformation[type].AttributeCount;
    std::vector<SAMP_VALUE> v(n);
    store.assign(n, {});
    for (uint32_t i = 0; i < n; i++) {
        store[i].assign(i + 1, (uint8_t)('a' + i));
        v[i] = {store[i].data(), (uint32_t)store[i].size(), 0};
    }
    auto sid = [&](uint32_t i) {
        store[i].assign(kSid, kSid + sizeof kSid);
        v[i] = {store[i].data(), (uint32_t)store[i].size(), 0};
    };
    auto none = [&](uint32_t i) { v[i] = {nullptr, 0, 0}; };
    switch (type) {
    case SampDomainObjectType:
        sid(SAMP_DOMAIN_ATTR_SID);
        break;
    case SampGroupObjectType:
        store[3].assign(8, 1);
        v[3] = {store[3].data(), 8, 2};
        break;
    case SampAliasObjectType:
        sid(3);
        v[3].Qualifier = 1;
        break;
    case SampUserObjectType:
        store[11].assign(21, 0xFF);
        v[11] = {store[11].data(), 21, 168};
        store[12].assign(16, 0);
        v[12] = {store[12].data(), 16, 2};
        store[13].assign(16, 1);
        v[13] = {store[13].data(), 16, 0};
        none(14);
        break;
    case SampPolicyObjectType:
        sid(4);
        break;
    case SampAccountObjectType:
        sid(1);
        store[2].assign(20, 0);
        store[2][0] = 1;
        v[2] = {store[2].data(), 20, 1};
        break;
    case SampTrustObjectType:
        sid(2);
        break;
    case SampMembershipObjectType:
        sid(0);
        store[1].assign(8, 2);
        v[1] = {store[1].data(), 8, 2};
        break;
    }
    return v;
}

TEST(Codec, RoundTripAndSizeRulePerType) {
    for (uint32_t type = 0; type <= SampMembershipObjectType; type++) {
        std::vector<std::vector<uint8_t>> store;
        std::vector<SAMP_VALUE> v = values_for(type, store);
        Encoded e = make(type, v);
        const SAMP_OBJECT_INFORMATION &g = SampObjectInformation[type];
        uint32_t expect = g.FixedLength + 12 * g.AttributeCount;
        for (const SAMP_VALUE &x : v)
            expect += (x.Length + 3) & ~3u;
        ASSERT_EQ(e.bytes.size(), expect) << type;
        EXPECT_EQ(g.DataOffset, g.FixedLength + 12 * g.AttributeCount);
        SAMP_RECORD r;
        ASSERT_EQ(SampDecodeRecord(type, e.bytes.data(), (uint32_t)e.bytes.size(), &r), 0u) << type;
        uint32_t off = 0;
        for (uint32_t i = 0; i < g.AttributeCount; i++) {
            EXPECT_EQ(r.Attributes[i].Length, v[i].Length);
            EXPECT_EQ(SampGet32(e.bytes.data(), g.FixedLength + 12 * i), off) << type << "/" << i;
            if (v[i].Length) {
                EXPECT_EQ(memcmp(r.Attributes[i].Value, v[i].Value, v[i].Length), 0);
            }
            // Padding bytes are zero.
            for (uint32_t p = v[i].Length; p % 4; p++)
                EXPECT_EQ(e.bytes[g.DataOffset + off + p], 0);
            off += (v[i].Length + 3) & ~3u;
        }
        // One byte more or less breaks the size rule; values packed but not padded too.
        std::vector<uint8_t> longer = e.bytes;
        longer.push_back(0);
        EXPECT_NE(SampDecodeRecord(type, longer.data(), (uint32_t)longer.size(), &r), 0u);
        EXPECT_NE(SampDecodeRecord(type, e.bytes.data(), (uint32_t)e.bytes.size() - 1, &r), 0u);
    }
}

TEST(Codec, SidUNameAndProbe) {
    void *out;
    uint32_t len;
    ASSERT_EQ(SampEncodeSidUName("abcdefghijklmnopqrst", (PSID)kSid, &out, &len), 0u);
    EXPECT_EQ(len, 48u);
    char name[21];
    PSID sid;
    ASSERT_EQ(SampDecodeSidUName(out, len, name, &sid), 0u);
    EXPECT_STREQ(name, "abcdefghijklmnopqrst");
    EXPECT_NE(SampDecodeSidUName(out, len - 1, name, &sid), 0u);
    lmfree(out);
    EXPECT_NE(SampEncodeSidUName("abcdefghijklmnopqrstu", (PSID)kSid, &out, &len), 0u);

    std::vector<uint8_t> dom(148 + 8, 0);
    SampPut32(dom.data(), 0, SAMP_REVISION_CURRENT);
    SampPut32(dom.data(), 108, SAMP_REVISION_CURRENT);
    EXPECT_EQ(SampProbeRecordVersion(1, dom.data(), (uint32_t)dom.size()), SAMP_REVISION_CURRENT);
    EXPECT_EQ(SampProbeRecordVersion(1, dom.data(), 147), 0u); // 147 bytes is not current
    SampPut32(dom.data(), 108, 0);
    SampPut32(dom.data(), 84, SAMP_REVISION_PREVIOUS);
    EXPECT_EQ(SampProbeRecordVersion(1, dom.data(), (uint32_t)dom.size()), SAMP_REVISION_PREVIOUS);
    uint8_t srv[8] = {};
    SampPut32(srv, 0, 0x10003);
    EXPECT_EQ(SampProbeRecordVersion(0, srv, 8), SAMP_REVISION_CURRENT);
    SampPut32(srv, 0, 0x10002);
    EXPECT_EQ(SampProbeRecordVersion(0, srv, 8), SAMP_REVISION_PREVIOUS);
}

TEST(Codec, BadValuesAreRefused) {
    std::vector<std::vector<uint8_t>> store;
    std::vector<SAMP_VALUE> v = values_for(SampUserObjectType, store);
    v[12].Qualifier = 3; // three groups in 16 bytes
    Encoded e = make(SampUserObjectType, v);
    SAMP_RECORD r;
    EXPECT_NE(SampDecodeRecord(4, e.bytes.data(), (uint32_t)e.bytes.size(), &r), 0u);
    v = values_for(SampUserObjectType, store);
    v[11].Length = 20; // 168 units need 21 bytes
    e = make(SampUserObjectType, v);
    EXPECT_NE(SampDecodeRecord(4, e.bytes.data(), (uint32_t)e.bytes.size(), &r), 0u);
    v = values_for(SampUserObjectType, store);
    std::vector<uint8_t> longname(257, 'n');
    v[1] = {longname.data(), 257, 0};
    e = make(SampUserObjectType, v);
    EXPECT_NE(SampDecodeRecord(4, e.bytes.data(), (uint32_t)e.bytes.size(), &r), 0u);
    store.clear();
    v = values_for(SampDomainObjectType, store);
    store[1][1] = 16; // 16 sub-authorities
    e = make(SampDomainObjectType, v);
    EXPECT_NE(SampDecodeRecord(1, e.bytes.data(), (uint32_t)e.bytes.size(), &r), 0u);
    v = values_for(SampAliasObjectType, store);
    v[3].Qualifier = 2; // two SIDs in the room of one
    e = make(SampAliasObjectType, v);
    EXPECT_NE(SampDecodeRecord(3, e.bytes.data(), (uint32_t)e.bytes.size(), &r), 0u);
    // Group members: the smaller of the count and the room.
    v = values_for(SampGroupObjectType, store);
    v[3].Qualifier = 9;
    e = make(SampGroupObjectType, v);
    ASSERT_EQ(SampDecodeRecord(2, e.bytes.data(), (uint32_t)e.bytes.size(), &r), 0u);
    EXPECT_EQ(r.Attributes[3].Count, 2u);
}

// Every byte of every record type set to a few values, and every length cut: the decoder
// accepts or refuses, and reads nothing outside the record (the copy is exactly sized for ASan).
TEST(Codec, MutatedRecordsNeverReadOutside) {
    for (uint32_t type = 0; type <= SampMembershipObjectType; type++) {
        std::vector<std::vector<uint8_t>> store;
        std::vector<SAMP_VALUE> v = values_for(type, store);
        Encoded e = make(type, v);
        for (size_t i = 0; i < e.bytes.size(); i++) {
            for (uint8_t x : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
                std::vector<uint8_t> m = e.bytes;
                m[i] = x;
                uint8_t *copy = new uint8_t[m.size()];
                memcpy(copy, m.data(), m.size());
                SAMP_RECORD r;
                SampDecodeRecord(type, copy, (uint32_t)m.size(), &r);
                delete[] copy;
            }
        }
        for (size_t n = 0; n < e.bytes.size(); n++) {
            uint8_t *copy = new uint8_t[n + 1];
            memcpy(copy, e.bytes.data(), n);
            SAMP_RECORD r;
            EXPECT_NE(SampDecodeRecord(type, copy, (uint32_t)n, &r), 0u);
            delete[] copy;
        }
    }
}

} // namespace
