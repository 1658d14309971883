// The lenient decoders of both record formats, the version probe, the reader's problem rows and
// sorts, and the change-log ring, over records and blob files made here.
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fsck.h"
#include "testsupport/support.h"

using namespace fsck;

namespace {

// One attribute value for record(): its bytes and the Qualifier word of its descriptor. What the
// Qualifier means depends on the attribute: a revision beside a security descriptor, an element
// count beside a member list, a byte length beside a secret's value.
struct Val {
    Bytes bytes;
    uint32_t qual = 0;
};

// A record: the fixed part, one descriptor per value, the values back to back (padded to 4
// unless asked not to).
Bytes record(const Bytes &fixed, const std::vector<Val> &vals, bool pad = true) {
    // The result is the fixed part, then 12 bytes of descriptor per value (offset, length,
    // Qualifier), then the data area. For example a 4-byte alias head with a 20-byte descriptor,
    // "abc" and two empty values gives 4 + 48 + 24 = 76 bytes, with offsets 0, 20, 24 and 24.
    Bytes r = fixed;
    uint32_t off = 0;
    Bytes area;
    for (const Val &v : vals) {
        Bytes d(12);
        // Offsets count from the start of the data area, not of the record, so the first value is
        // always at 0 whatever the size of the fixed part.
        SampPut32(d.data(), 0, off);
        // The length is that of the value without its padding: "abc" is recorded as 3 although it
        // takes up 4 bytes.
        SampPut32(d.data(), 4, (uint32_t)v.bytes.size());
        SampPut32(d.data(), 8, v.qual);
        r.insert(r.end(), d.begin(), d.end());
        area.insert(area.end(), v.bytes.begin(), v.bytes.end());
        uint32_t n = (uint32_t)v.bytes.size();
        if (pad)
            while (n % 4) {
                area.push_back(0);
                n++;
            }
        // The offset moves by the padded length, in step with the area. Without padding "abc"
        // moves it from 20 to 23, so the values still touch but the next one is not aligned.
        off += n;
    }
    r.insert(r.end(), area.begin(), area.end());
    return r;
}

Bytes text(const char *s) {
    return Bytes(s, s + strlen(s));
}

Bytes sid(std::vector<uint32_t> subs, uint8_t authority = 5) {
    // Revision 1, the count of sub-authorities, then the six-byte authority, of which only the
    // last byte is set. Each sub-authority adds 4 bytes, so sid({21, 1, 2, 3}) is 8 + 16 = 24
    // bytes long.
    Bytes s = {1, (uint8_t)subs.size(), 0, 0, 0, 0, 0, authority};
    for (uint32_t v : subs) {
        s.resize(s.size() + 4);
        SampPut32(s.data(), (uint32_t)s.size() - 4, v);
    }
    return s;
}

Bytes u32s(std::vector<uint32_t> v) {
    Bytes b(4 * v.size());
    for (size_t i = 0; i < v.size(); i++)
        SampPut32(b.data(), (uint32_t)(4 * i), v[i]);
    return b;
}

Bytes sd() {
    return Bytes(20, 1); // the decoder carries descriptors; validation judges them
}

std::vector<Val> empties(size_t n) {
    return std::vector<Val>(n, Val{{}, 0});
}

// What one decode gave: its result, the object, and how many size and packing rows it added.
struct Decoded {
    DecodeResult result;
    Object obj;
    uint32_t size_rows, packing_rows;
};

Decoded decode(uint32_t type, const Bytes &r, uint32_t version) {
    // The problem counters are global, so they are cleared first; otherwise the rows copied below
    // would include those of earlier decodes in the same test.
    reset_problems();
    Decoded d{};
    d.result = decode_record(type, r.data(), (uint32_t)r.size(), version, false, &d.obj);
    d.size_rows = Problems[kBadSize].count;
    d.packing_rows = Problems[kBadPacking].count;
    return d;
}

// ---- Both formats ------------------------------------------------------------------------

TEST(FsckDecode, PreviousReleaseDomainMapsIntoTheCurrentLayout) {
    // The previous domain record has a fixed part of 76 bytes, shorter than the 100 bytes of the
    // current one, and its fields sit at other offsets. The numbers below are therefore written
    // out, while the checks read the object through the SAMP_DOMAIN offsets of the current layout.
    Bytes f(76, 0);
    SampPut32(f.data(), 8, 1234567); // CreationTime
    SampPut32(f.data(), 48, 1005);   // NextRid
    SampPut32(f.data(), 52, 1001);   // NextIid
    SampPut32(f.data(), 60, 3);      // ServerRole
    SampPut16(f.data(), 64, 7);      // MinPasswordLength
    f[72] = 1;                       // UasCompatibilityRequired
    std::vector<Val> v = {{sd(), 0x10001}, {sid({21, 1, 2, 3})}, {}, {text("SRV")}};
    Decoded d = decode(SampDomainObjectType, record(f, v), SAMP_REVISION_PREVIOUS);
    ASSERT_EQ(d.result, kDecoded);
    const Object &o = d.obj;
    // The record carries the previous revision in the Qualifier of its first value; the decoded
    // object states the current one, since its layout has been converted.
    EXPECT_EQ(o.u32(SAMP_DOMAIN_REVISION), SAMP_REVISION_CURRENT);
    EXPECT_EQ(o.s32(SAMP_DOMAIN_CREATION_TIME), 1234567);
    EXPECT_EQ(o.u32(SAMP_DOMAIN_NEXT_RID), 1005u);
    EXPECT_EQ(o.u32(SAMP_DOMAIN_NEXT_IID), 1001u);
    EXPECT_EQ(o.u32(SAMP_DOMAIN_SERVER_ROLE), 3u);
    EXPECT_EQ(o.u16(SAMP_DOMAIN_MIN_PASSWORD_LENGTH), 7u);
    EXPECT_EQ(o.fixed[SAMP_DOMAIN_UAS_COMPATIBILITY], 1);
    // The lockout values are not set anywhere in the input: the decoder has to supply -1800 for
    // the two times and 0 for the threshold.
    EXPECT_EQ(o.s32(SAMP_DOMAIN_LOCKOUT_DURATION), -1800);
    EXPECT_EQ(o.s32(SAMP_DOMAIN_LOCKOUT_WINDOW), -1800);
    EXPECT_EQ(o.u16(SAMP_DOMAIN_LOCKOUT_THRESHOLD), 0u);
    EXPECT_EQ(o.val[SAMP_DOMAIN_ATTR_SID], sid({21, 1, 2, 3}));
    // The same record read as a current-format one is too short for the current fixed part.
    EXPECT_EQ(decode(SampDomainObjectType, record(f, v), SAMP_REVISION_CURRENT).result, kDropped);
}

TEST(FsckDecode, PreviousReleaseGroupAndUser) {
    // A previous group has 12 fixed bytes: the RID, the attributes and a one-byte administrator
    // flag at offset 8. The current format has 20.
    Bytes g(12, 0);
    SampPut32(g.data(), 0, 1010);
    SampPut32(g.data(), 4, 7);
    g[8] = 1;
    Decoded dg = decode(SampGroupObjectType,
                        record(g, {{sd(), 0x10001}, {text("Staff")}, {}, {u32s({1001, 1000}), 2}}),
                        SAMP_REVISION_PREVIOUS);
    ASSERT_EQ(dg.result, kDecoded);
    EXPECT_EQ(dg.obj.u32(SAMP_GROUP_RID), 1010u);
    EXPECT_EQ(dg.obj.u32(SAMP_GROUP_ATTRIBUTES), 7u);
    // The old flag is handed on beside the record and is not turned into a count: admin_group is
    // true while the AdminCount field stays 0.
    EXPECT_TRUE(dg.obj.admin_group);
    EXPECT_EQ(dg.obj.fixed[SAMP_GROUP_ADMIN_COUNT], 0);
    EXPECT_EQ(dg.obj.u32(SAMP_GROUP_REVISION), SAMP_REVISION_CURRENT);
    EXPECT_EQ(dg.obj.rids, (std::vector<uint32_t>{1001, 1000})); // sorted by the reader

    Bytes u(40, 0);
    SampPut32(u.data(), 16, 1003); // UserId
    SampPut32(u.data(), 20, 513);  // PrimaryGroupId
    SampPut32(u.data(), 24, 0x10); // UserAccountControl
    SampPut16(u.data(), 36, 2);    // AdminCount
    // The user record has 17 values, and the descriptor array must be complete even where they are
    // empty, or the record is dropped for its size.
    std::vector<Val> v = empties(17);
    v[0] = {sd(), 0x10001};
    v[1] = {text("alice")};
    // One group membership is 8 bytes, the RID and then the attributes; the Qualifier of 1 given
    // with it below is the number of such entries.
    Bytes groups(8);
    SampPut32(groups.data(), 0, 513);
    SampPut32(groups.data(), 4, 7);
    v[12] = {groups, 1};
    Decoded du = decode(SampUserObjectType, record(u, v), SAMP_REVISION_PREVIOUS);
    ASSERT_EQ(du.result, kDecoded);
    EXPECT_EQ(du.obj.u32(SAMP_USER_RID), 1003u);
    EXPECT_EQ(du.obj.u32(SAMP_USER_PRIMARY_GROUP), 513u);
    EXPECT_EQ(du.obj.u16(SAMP_USER_ADMIN_COUNT), 2u);
    // The operator count and the last bad password time are not set in the input and must come out
    // as 0, not as bytes of some neighbouring field.
    EXPECT_EQ(du.obj.u16(SAMP_USER_OPERATOR_COUNT), 0u);
    EXPECT_EQ(du.obj.s32(SAMP_USER_LAST_BAD_PASSWORD), 0);
    ASSERT_EQ(du.obj.groups.size(), 1u);
    EXPECT_EQ(du.obj.groups[0].rid, 513u);
}

// The framing rules, one row per case: the result and the rows counted.
TEST(FsckDecode, FramingRules) {
    Bytes alias_fixed(4, 0);
    SampPut32(alias_fixed.data(), 0, 1000);
    std::vector<Val> alias_vals = {{sd(), 0x10002}, {text("abc")}, {}, {}};
    // The exact record is 76 bytes long. The cases below change one thing each, so that a failing
    // row points at a single rule.
    Bytes good = record(alias_fixed, alias_vals);
    // Here the data area is 20 + 3 = 23 bytes and the record 75, one less than the decoder expects
    // from the padded lengths, so this counts as a wrong size and not as wrong packing.
    Bytes unpadded = record(alias_fixed, alias_vals, false);
    Bytes longer = good;
    longer.insert(longer.end(), 4, 0);
    Bytes shorter(good.begin(), good.end() - 1);
    Bytes unpacked = good;
    // The first value ends at 20, so a second one starting at 0 overlaps it. No length changes, so
    // the size rule still holds and only the packing row is counted.
    SampPut32(unpacked.data(), 4 + 12 * 1, 0); // the name starts inside the descriptor's value
    Bytes outside = good;
    // The third value is empty, which keeps the expected size at 76; its offset of 400 must be
    // refused all the same, although no byte would be read there.
    SampPut32(outside.data(), 4 + 12 * 2, 400); // a value that ends outside the data area
    SampPut32(outside.data(), 4 + 12 * 2 + 4, 0);
    // 20 bytes hold the 4 fixed ones and one and a third descriptors, where the four descriptors
    // need 4 + 48 = 52.
    Bytes headless(good.begin(), good.begin() + 20);
    struct Case {
        const char *what;
        Bytes rec;
        DecodeResult result;
        uint32_t size_rows, packing_rows;
    } cases[] = {
        {"exact", good, kDecoded, 0, 0},
        {"values not padded", unpadded, kDropped, 1, 0},
        {"one byte short", shorter, kDropped, 1, 0},
        {"four bytes long", longer, kKeptTooLong, 1, 0},
        {"offset before the previous end", unpacked, kDropped, 0, 1},
        {"value outside the data area", outside, kDropped, 0, 1},
        {"attribute array cut", headless, kDropped, 1, 0},
        {"fixed part cut", Bytes(3, 0), kDropped, 1, 0},
    };
    for (const Case &c : cases) {
        Decoded d = decode(SampAliasObjectType, c.rec, SAMP_REVISION_CURRENT);
        EXPECT_EQ(d.result, c.result) << c.what;
        EXPECT_EQ(d.size_rows, c.size_rows) << c.what;
        EXPECT_EQ(d.packing_rows, c.packing_rows) << c.what;
    }
}

TEST(FsckDecode, PolicyWithFourDescriptorsFailsTheCurrentSizeRule) {
    Bytes f(100, 0);
    // Four descriptors take 48 bytes, but the current policy has six values and needs 72. The same
    // bytes are therefore whole in the previous format and cut short in the current one.
    Bytes four = record(f, {{sd(), 0x10002}, {}, {}, {}});
    EXPECT_EQ(decode(SampPolicyObjectType, four, SAMP_REVISION_CURRENT).result, kDropped);
    Decoded prev = decode(SampPolicyObjectType, four, SAMP_REVISION_PREVIOUS);
    ASSERT_EQ(prev.result, kDecoded);
    EXPECT_TRUE(prev.obj.val[SAMP_POLICY_ATTR_PRIMARY_SID].empty());
    // The object always gets the six value slots of the current layout, so later code can index
    // the added ones; they are empty here.
    EXPECT_EQ(prev.obj.val.size(), 6u);
}

TEST(FsckDecode, ListsTakeOnlyWhatTheValueHolds) {
    // A group whose UsedCount says 3 over two stored RIDs: two are taken and row 1 counted.
    Bytes g(20, 0);
    SampPut32(g.data(), SAMP_GROUP_RID, 1000);
    Decoded dg = decode(SampGroupObjectType,
                        record(g, {{sd(), 0x10002}, {text("g")}, {}, {u32s({1002, 1001}), 3}}),
                        SAMP_REVISION_CURRENT);
    ASSERT_EQ(dg.result, kDecoded);
    EXPECT_EQ(dg.obj.rids.size(), 2u);
    EXPECT_EQ(dg.size_rows, 1u);
    // The other way round: one of three stored.
    Decoded dg1 = decode(SampGroupObjectType,
                         record(g, {{sd(), 0x10002}, {text("g")}, {}, {u32s({1, 2, 3}), 1}}),
                         SAMP_REVISION_CURRENT);
    // The members taken are the first ones in stored order, as many as the count says; the two
    // left over are reported by a size row rather than read.
    EXPECT_EQ(dg1.obj.rids, std::vector<uint32_t>{1});
    EXPECT_EQ(dg1.size_rows, 1u);

    // An alias whose second member claims more sub-authorities than the value holds.
    Bytes members = sid({21, 1, 2, 3, 500});
    Bytes broken = sid({21, 9});
    // The count byte now claims 9 sub-authorities, which makes 8 + 36 = 44 bytes, while only 16
    // are left in the value.
    broken[1] = 9;
    members.insert(members.end(), broken.begin(), broken.end());
    Bytes a(4, 0);
    Decoded da =
        decode(SampAliasObjectType, record(a, {{sd(), 0x10002}, {text("a")}, {}, {members, 2}}),
               SAMP_REVISION_CURRENT);
    ASSERT_EQ(da.result, kDecoded);
    // The first member is kept and the walk ends at the broken one, since the start of any later
    // member depends on its length. members_cut records that the list is not whole.
    EXPECT_EQ(da.obj.sids.size(), 1u);
    EXPECT_TRUE(da.obj.members_cut);

    // A trust whose Qualifier is 0 has no server list whatever its Length; one whose entry
    // points outside the value loses that server.
    Bytes t(8, 0);
    // A server list is an 8-byte entry for each name (two 16-bit lengths and an offset) followed
    // by the names. The offset counts from the start of this value, so the only name is at 8.
    Bytes list(8 + 3);
    SampPut16(list.data(), 0, 3);
    SampPut16(list.data(), 2, 3);
    SampPut32(list.data(), 4, 8);
    memcpy(list.data() + 8, "DC1", 3);
    Decoded d0 = decode(SampTrustObjectType,
                        record(t, {{sd(), 0x10002}, {text("T")}, {sid({21, 5})}, {list, 0}}),
                        SAMP_REVISION_CURRENT);
    EXPECT_TRUE(d0.obj.servers.empty());
    Decoded d1 = decode(SampTrustObjectType,
                        record(t, {{sd(), 0x10002}, {text("T")}, {sid({21, 5})}, {list, 1}}),
                        SAMP_REVISION_CURRENT);
    ASSERT_EQ(d1.obj.servers.size(), 1u);
    EXPECT_EQ(d1.obj.servers[0].name, text("DC1"));
    // From 9 the three bytes end at 12, one past the 11 bytes of the value, so the entry is left
    // out and a size row counted.
    SampPut32(list.data(), 4, 9);
    Decoded d2 = decode(SampTrustObjectType,
                        record(t, {{sd(), 0x10002}, {text("T")}, {sid({21, 5})}, {list, 1}}),
                        SAMP_REVISION_CURRENT);
    EXPECT_TRUE(d2.obj.servers.empty());
    EXPECT_EQ(d2.size_rows, 1u);

    // A secret's Length is its Qualifier, never more than the stored bytes.
    Bytes s(12, 0);
    Decoded ds =
        decode(SampSecretObjectType,
               record(s, {{sd(), 0x10002}, {text("S")}, {Bytes(8, 7), 20}, {Bytes(8, 7), 5}}),
               SAMP_REVISION_CURRENT);
    // The first secret claims 20 bytes over 8 stored and is brought down to 8; the second claims 5
    // of 8 and keeps that.
    EXPECT_EQ(ds.obj.qual[2], 8u);
    EXPECT_EQ(ds.obj.qual[3], 5u);

    // An account's privilege count larger than its entries.
    Bytes acc(32, 0);
    // A privilege value is an 8-byte head starting with the count, then 12 bytes per entry
    // starting with the low half of the LUID. The head claims 4 entries over the one that is
    // there.
    Bytes priv(8 + 12);
    SampPut32(priv.data(), 0, 4);
    SampPut32(priv.data(), 8, 23);
    Decoded dp =
        decode(SampAccountObjectType, record(acc, {{sd(), 0x10002}, {sid({1}, 1)}, {priv, 4}}),
               SAMP_REVISION_CURRENT);
    ASSERT_EQ(dp.obj.privileges.size(), 1u);
    EXPECT_EQ(dp.obj.privileges[0].low, 23u);
    EXPECT_EQ(dp.size_rows, 1u);
}

TEST(FsckDecode, SidUNameInBothFormats) {
    Bytes s4 = sid({21, 1, 2, 3});
    // The current SidUName record holds the name in 24 bytes and then the SID, with no
    // descriptors. A name of 20 characters is used so that the bytes after it are the only
    // terminator.
    Bytes cur(24, 0);
    memcpy(cur.data(), "abcdefghijklmnopqrst", 20);
    cur.insert(cur.end(), s4.begin(), s4.end());
    EXPECT_EQ(cur.size(), 48u);
    Decoded dc = decode(SampSidUNameObjectType, cur, SAMP_REVISION_CURRENT);
    ASSERT_EQ(dc.result, kDecoded);
    EXPECT_EQ(dc.obj.unix_name, "abcdefghijklmnopqrst");
    EXPECT_EQ(dc.obj.sid, s4);

    // The previous format has no padding after the 21 name bytes, so the SID starts at 21 and not
    // at a multiple of 4; the whole record is 21 + 24 = 45 bytes.
    Bytes prev(21, 0);
    memcpy(prev.data(), "abcdefghijklmnopqrst", 20);
    prev.insert(prev.end(), s4.begin(), s4.end());
    EXPECT_EQ(prev.size(), 45u);
    Decoded dp = decode(SampSidUNameObjectType, prev, SAMP_REVISION_PREVIOUS);
    ASSERT_EQ(dp.result, kDecoded);
    EXPECT_EQ(dp.obj.sid, s4);

    Bytes longer = cur;
    longer.push_back(0);
    Decoded dl = decode(SampSidUNameObjectType, longer, SAMP_REVISION_CURRENT);
    EXPECT_EQ(dl.result, kKeptTooLong);
    EXPECT_EQ(dl.size_rows, 1u);
    // The SID still claims four sub-authorities but only three are left, so the record is dropped,
    // unlike the one with a spare byte at its end.
    Bytes shorter(cur.begin(), cur.end() - 4);
    EXPECT_EQ(decode(SampSidUNameObjectType, shorter, SAMP_REVISION_CURRENT).result, kDropped);
    // 31 bytes leave 7 after the name, less than the 8-byte head of a SID, so not even its count
    // can be relied on.
    EXPECT_EQ(decode(SampSidUNameObjectType, Bytes(31, 0), SAMP_REVISION_CURRENT).result, kDropped);
}

TEST(FsckDecode, DescriptorBoundsAreCheckedBeforeTheValuesAreCounted) {
    // A hostile Length near 2^32 must not wrap the expected size into a match.
    Bytes a(4, 0);
    Bytes r = record(a, {{sd(), 0x10002}, {text("abc")}, {}, {}});
    // This is the Length of the fourth value. Added to the 76 bytes in 32-bit arithmetic it wraps
    // to 72, and the record would then look merely four bytes too long and be kept.
    SampPut32(r.data(), 4 + 12 * 3 + 4, 0xFFFFFFFCu);
    Decoded d = decode(SampAliasObjectType, r, SAMP_REVISION_CURRENT);
    EXPECT_EQ(d.result, kDropped);
    EXPECT_EQ(d.size_rows, 1u);
}

// ---- Blob files ------------------------------------------------------------------------------

struct BlobFile {
    // A blob file under the test root that owns its handle and closes it at the end of the scope.
    // Pass it by reference: a copy would close the same handle twice. The file itself is not
    // removed.
    BLOB_HANDLE h = nullptr;
    std::string path;
    explicit BlobFile(uint32_t type, const char *name = nullptr) {
        // The counter gives unnamed files different names (f0, f1 and so on) within one process.
        static int made = 0;
        path = ozktest::root_path(name ? std::string(name) : "f" + std::to_string(made++));
        EXPECT_EQ(BlobFileCreate(path.c_str(), type, &h), 0u);
    }
    ~BlobFile() {
        if (h)
            BlobFileClose(h);
    }
    uint32_t store(uint32_t type, const Bytes &b) {
        uint32_t key = 0;
        EXPECT_EQ(BlobStore(h, type, (uint32_t)b.size(), b.data(), 0, &key), 0u);
        return key;
    }
};

Bytes server_record(uint32_t revision) {
    Bytes f(4, 0);
    SampPut32(f.data(), 0, revision);
    return record(f, {{sd(), 0x10002}, {text("DOM")}});
}

TEST(FsckProbe, ServerRevisionAndDomainRecord) {
    // The server's revision is not the format version itself: 0x10002 still means the previous
    // format, and only 0x10003 means the current one.
    struct Case {
        uint32_t revision, version;
    } cases[] = {{0x10001, 0x10001}, {0x10002, 0x10001}, {0x10003, 0x10002}};
    for (const Case &c : cases) {
        BlobFile f(2, ("s" + std::to_string(c.revision)).c_str());
        f.store(SampServerObjectType, server_record(c.revision));
        // The flag starts as the opposite of what is expected, so the check fails if the probe
        // leaves it untouched. The next probe starts from false for the same reason.
        bool failed = true;
        EXPECT_EQ(probe_version(f.h, &failed), c.version) << std::hex << c.revision;
        EXPECT_FALSE(failed);
    }
    // No server or domain record: current, and the probe failed.
    BlobFile empty(1, "empty");
    empty.store(SampGroupObjectType, Bytes(40, 0));
    bool failed = false;
    EXPECT_EQ(probe_version(empty.h, &failed), SAMP_REVISION_CURRENT);
    EXPECT_TRUE(failed);
    // A 147-byte domain record with Revision 0x10002 is not taken as current; a later
    // previous-release domain record decides.
    BlobFile dom(1, "dom");
    // 147 is one byte less than the 100 fixed bytes and four descriptors of a current domain
    // record. Both revision words are right, at 0 and in the first descriptor's Qualifier at 100 +
    // 8, so only the length can rule it out.
    Bytes d147(147, 0);
    SampPut32(d147.data(), 0, 0x10002);
    SampPut32(d147.data(), 108, 0x10002);
    dom.store(SampDomainObjectType, d147);
    // 124 is the least a previous domain record can be, 76 fixed bytes and 48 of descriptors, and
    // 84 is again the Qualifier of the first descriptor.
    Bytes prev(124, 0);
    SampPut32(prev.data(), 84, 0x10001);
    dom.store(SampDomainObjectType, prev);
    EXPECT_EQ(probe_version(dom.h, &failed), SAMP_REVISION_PREVIOUS);
    EXPECT_FALSE(failed);
}

TEST(FsckReader, ProblemsAreCountedAndTheRestIsRead) {
    BlobFile f(1);
    Bytes dfix(100, 0);
    SampPut32(dfix.data(), SAMP_DOMAIN_REVISION, 0x10002);
    f.store(SampDomainObjectType,
            record(dfix, {{Bytes(20, 1), 0x10002}, {sid({21, 1, 2, 3})}, {}, {}}));
    // The RIDs are stored out of order so that the descending list checked below can only come
    // from the reader's sort.
    for (uint32_t rid : {1000u, 1002u, 1001u}) {
        Bytes a(4, 0);
        SampPut32(a.data(), 0, rid);
        f.store(SampAliasObjectType, record(a, {{sd(), 0x10002}, {text("a")}, {}, {}}));
    }
    f.store(SampUnknownObjectType, Bytes(8, 0));
    f.store(HASH_ENTRY_FREED, Bytes(8, 0));
    Bytes bad(4, 0);
    f.store(SampAliasObjectType, bad); // too short for its attribute array
    // Area 1 is not made of whole 12-byte entries.
    Bytes odd(13, 0);
    ASSERT_EQ(BlobWriteHash(f.h, 1, (uint32_t)odd.size(), odd.data(), 0, 0, 0), 0u);
    // Clear the counters after the file is made and just before the read, so that the rows below
    // belong to read_file alone.
    reset_problems();
    FileContext fc;
    fc.handle = f.h;
    Progress p;
    testing::internal::CaptureStderr();
    read_file(fc, false, &p);
    std::string err = testing::internal::GetCapturedStderr();
    // One domain, three aliases, the unknown record, the freed one and the short alias: progress
    // counts every record met, also those that end up in no list. The freed one adds no problem
    // row.
    EXPECT_EQ(p.count, 7u);
    EXPECT_EQ(err, "."); // the first record
    EXPECT_EQ(Problems[kReadFailed].count, 1u);
    EXPECT_EQ(Problems[kUnknownType].count, 1u);
    EXPECT_EQ(Problems[kBadSize].count, 1u);
    // 13 bytes would hold one whole entry, but the area is refused as a whole and not cut down to
    // it.
    EXPECT_EQ(fc.area[1].entries, 0u);
    EXPECT_EQ(fc.version, SAMP_REVISION_CURRENT);
    ASSERT_EQ(fc.lists[SampDomainObjectType].size(), 1u);
    ASSERT_EQ(fc.lists[SampAliasObjectType].size(), 3u);
    EXPECT_EQ(fc.lists[SampAliasObjectType][0]->id(), 1002u); // descending
    EXPECT_EQ(fc.lists[SampAliasObjectType][2]->id(), 1000u);
}

TEST(FsckReader, VerboseSizeReportNamesTypeAndRid) {
    Bytes g(20, 0);
    SampPut32(g.data(), SAMP_GROUP_RID, 1007);
    Bytes r = record(g, {{sd(), 0x10002}, {text("g")}, {}, {}});
    // Four bytes too many make the record 96 bytes where 92 are expected. It is still kept, which
    // is why its RID can be named in the report.
    r.insert(r.end(), 4, 0);
    reset_problems();
    Object o;
    testing::internal::CaptureStdout();
    EXPECT_EQ(decode_record(SampGroupObjectType, r.data(), (uint32_t)r.size(),
                            SAMP_REVISION_CURRENT, true, &o),
              kKeptTooLong);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "A " + std::to_string(r.size()) + " byte object was read when " +
                       std::to_string(r.size() - 4) +
                       " bytes were expected.\nThe object type is SampGroupObjectType.\n"
                       "The object RID is 1007.\n");
}

TEST(FsckSort, SidOrderAndCaseBlindNames) {
    EXPECT_LT(sid_compare(sid({21, 1}), sid({21, 1, 0})), 0);        // prefix first
    EXPECT_LT(sid_compare(sid({21, 1}), sid({21, 0x80000000u})), 0); // unsigned
    // The authority decides before the sub-authorities do: 5 sorts before 16 although 32 is
    // greater than 1.
    EXPECT_LT(sid_compare(sid({32}, 5), sid({1}, 16)), 0);           // authority
    EXPECT_EQ(sid_compare(sid({21, 7}), sid({21, 7})), 0);
    // Compared byte by byte, "Bob" would come first, since capitals precede small letters.
    EXPECT_LT(name_compare_nocase(text("alice"), text("Bob")), 0);
    EXPECT_EQ(name_compare_nocase(text("ABC"), text("abc")), 0);
}

// ---- Change log ----------------------------------------------------------------------------

TEST(FsckChangeLog, RingWalk) {
    std::vector<uint32_t> ix;
    // The walk goes from the first index up to but not including the second, wrapping at 2048:
    // eight slots from 2040 to 2047 and three from 0 to 2 make 11.
    ASSERT_TRUE(ring_walk(2040, 3, ix));
    EXPECT_EQ(ix.size(), 11u);
    EXPECT_EQ(ix.front(), 2040u);
    EXPECT_EQ(ix.back(), 2u);
    // Equal indexes mean an empty ring, not a full one. The vector still holds the 11 slots of the
    // last walk, so this also checks that the call clears it.
    ASSERT_TRUE(ring_walk(5, 5, ix));
    EXPECT_TRUE(ix.empty());
    EXPECT_FALSE(ring_walk(2048, 3, ix));
    EXPECT_FALSE(ring_walk(0, 4000, ix));
}

Bytes delta(uint32_t rid, const Bytes &s, const char *name) {
    // A delta is a 24-byte head with the SID's offset at 20 and the name's at 22; an offset of 0
    // means there is none. With a 28-byte SID the offsets are 24 and 52.
    Bytes d(24, 0);
    SampPut32(d.data(), 0, rid); // ModificationCount
    SampPut16(d.data(), 12, 5);
    SampPut32(d.data(), 16, rid);
    if (!s.empty()) {
        // The offset is the size before the bytes are added, so it has to be written before the
        // insert.
        SampPut16(d.data(), 20, (uint16_t)d.size());
        d.insert(d.end(), s.begin(), s.end());
    }
    if (name) {
        SampPut16(d.data(), 22, (uint16_t)d.size());
        d.insert(d.end(), name, name + strlen(name) + 1);
    }
    return d;
}

void write_ring(BlobFile &f, const std::vector<std::pair<uint32_t, uint32_t>> &slots, uint32_t arg1,
                uint32_t arg2) {
    // Each unused slot gets the key 0xFFFFFFFF, because a zeroed one would look like a slot
    // holding key 0. arg1 is the first slot in use and arg2 the one after the last.
    Bytes ring(kRingEntries * kRingEntrySize, 0);
    for (uint32_t i = 0; i < kRingEntries; i++)
        SampPut32(ring.data(), 16 * i, 0xFFFFFFFFu);
    for (auto [slot, key] : slots)
        SampPut32(ring.data(), 16 * slot, key);
    // A failed assertion here only leaves this helper; the calling test goes on with its read.
    ASSERT_EQ(BlobWriteHash(f.h, 0, (uint32_t)ring.size(), ring.data(), arg1, arg2, 0), 0u);
}

TEST(FsckChangeLog, DeltasNewestFirstAcrossTheWrap) {
    BlobFile f(3);
    std::vector<std::pair<uint32_t, uint32_t>> slots;
    uint32_t rid = 1000;
    // The RIDs rise with the slots across the wrap, 1000 in slot 2040 to 1010 in slot 2, so the
    // order of the result shows the order in which they were read.
    for (uint32_t slot = 2040; slot != 3; slot = (slot + 1) % kRingEntries, rid++)
        slots.push_back({slot, f.store(0, delta(rid, sid({21, 1, 2, 3, rid}), "user"))});
    write_ring(f, slots, 2040, 3);
    ChangeLog log;
    ASSERT_EQ(read_change_log(f.h, log), 0u);
    ASSERT_EQ(log.deltas.size(), 11u);
    EXPECT_EQ(log.deltas.front().object_rid, 1010u);
    EXPECT_EQ(log.deltas.back().object_rid, 1000u);
    EXPECT_EQ(log.deltas.front().name, "user");
    EXPECT_EQ(log.deltas.front().sid, sid({21, 1, 2, 3, 1010}));
    // The slots cover the whole ring, the unused ones too, while the deltas come only from the 11
    // in use.
    EXPECT_EQ(log.slots.size(), kRingEntries);
}

TEST(FsckChangeLog, HostileRingsEndTheRead) {
    struct Case {
        const char *what;
        Bytes record;
        uint32_t type_word;
        uint32_t arg1, arg2;
    };
    Bytes sid_outside = delta(1, {}, nullptr);
    SampPut16(sid_outside.data(), 20, 20); // 8 bytes from 20 run past the 24-byte record
    // Without its last byte the name "x" runs up to the end of the 25-byte record with no
    // terminator; a plain string read would go past it.
    Bytes name_unended = delta(1, {}, "x");
    name_unended.pop_back();
    Case cases[] = {
        {"SID outside the record", sid_outside, 0, 0, 1},
        {"name without its end", name_unended, 0, 0, 1},
        {"short delta", Bytes(10, 0), 0, 0, 1},
        {"type word not 0", delta(1, {}, nullptr), 4, 0, 1},
        {"index past the ring", delta(1, {}, nullptr), 0, 2048, 1},
    };
    for (const Case &c : cases) {
        BlobFile f(3, c.what);
        uint32_t key = f.store(c.type_word, c.record);
        // The record is in slot 0 and the indexes 0 and 1 make it the only one read, so the result
        // is due to it alone, except in the last case, where the index itself is out of range.
        write_ring(f, {{0, key}}, c.arg1, c.arg2);
        ChangeLog log;
        EXPECT_EQ(read_change_log(f.h, log), kLogCorrupt) << c.what;
    }
    // A ring area of the wrong size.
    BlobFile f(3, "small");
    // 16 bytes are a single slot. The indexes are equal, which would otherwise be an empty log, so
    // the size has to be checked even when there is nothing to read.
    Bytes small(16, 0);
    ASSERT_EQ(BlobWriteHash(f.h, 0, 16, small.data(), 0, 0, 0), 0u);
    ChangeLog log;
    EXPECT_EQ(read_change_log(f.h, log), kLogCorrupt);
}

} // namespace
