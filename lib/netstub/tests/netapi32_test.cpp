// The Net API frame against the fake SAM and LSA: server names, the domain opens and the result
// buffers.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "fakesam.h"
#include "netstub/lsa.h"
#include "netstub/netapi32.h"

namespace {

// ---- Server names ---------------------------------------------------------------------------

TEST(UncServerName, FormsAndCopies) {
    // A name that already starts with two backslashes is handed back as it is. Anything else gets
    // two in front, even a name with a single backslash, which ends up with three.
    struct Row {
        const char *in, *out;
        uint8_t allocated;
    } rows[] = {
        {"TESTSRV", "\\\\TESTSRV", 1},
        {"\\\\TESTSRV", "\\\\TESTSRV", 0},
        {"", "\\\\", 1},
        {"\\x", "\\\\\\x", 1},
    };
    for (const Row &r : rows) {
        char *unc = nullptr;
        // 9 is neither of the two valid answers, so a flag that was not written fails the
        // comparison.
        uint8_t allocated = 9;
        ASSERT_EQ(MakeUncServerName(r.in, &unc, &allocated), 0u) << r.in;
        EXPECT_STREQ(unc, r.out);
        EXPECT_EQ(allocated, r.allocated);
        EXPECT_EQ(unc == r.in, !r.allocated);
        // Without the flag, unc is the input itself, here a string literal, which must not be
        // freed.
        if (allocated)
            lmfree(unc);
    }
    // Starts as a non-null address so that the null stored for a null name is visible.
    char *unc = reinterpret_cast<char *>(1);
    uint8_t allocated = 9;
    EXPECT_EQ(MakeUncServerName(nullptr, &unc, &allocated), 0u);
    EXPECT_EQ(unc, nullptr);
    EXPECT_EQ(allocated, 0);
}

// Starts each test with a fresh fake and ends it by requiring that all handles are closed, on
// success and failure alike.
class UaspTest : public ::testing::Test {
protected:
    void SetUp() override { fakesam::Reset(); }
    void TearDown() override { EXPECT_EQ(fakesam::S().open_handles, 0); }
};

// Every name form reaches the same server, through the LSA and SAM alike; null is this server.
TEST_F(UaspTest, NameFormsReachTheSameServer) {
    for (const char *name : {"TESTSRV", "\\\\TESTSRV"}) {
        // Empties the list of servers, so that the comparison below sees the names from this pass
        // alone.
        fakesam::Reset();
        SAMPR_HANDLE domain = nullptr;
        ASSERT_EQ(UaspOpenDomain(name, 0x1, 1, &domain, nullptr), 0u);
        EXPECT_NE(domain, nullptr);
        UaspCloseDomain(domain);
        // One open leaves two entries, one from the LSA and one from SAM, both with the leading
        // backslashes whichever form was passed.
        EXPECT_EQ(fakesam::S().servers, (std::vector<std::string>{"\\\\TESTSRV", "\\\\TESTSRV"}));
    }
    fakesam::Reset();
    SAMPR_HANDLE domain = nullptr;
    // The null name is recorded as an empty string by the fake, again twice, although this open is
    // for the Builtin domain.
    ASSERT_EQ(UaspOpenDomain(nullptr, 0x1, 0, &domain, nullptr), 0u);
    UaspCloseDomain(domain);
    EXPECT_EQ(fakesam::S().servers, (std::vector<std::string>{"", ""}));
}

TEST_F(UaspTest, AccountAndBuiltinSids) {
    // 1 selects the account domain and 0 the Builtin domain, whose SID is the well-known S-1-5-32.
    for (int account : {1, 0}) {
        SAMPR_HANDLE domain = nullptr;
        PSID sid = nullptr;
        ASSERT_EQ(UaspOpenDomain("TESTSRV", 0x1, account, &domain, &sid), 0u);
        std::vector<uint8_t> want = fakesam::SidBytes(account ? "S-1-5-21-1-2-3" : "S-1-5-32");
        ASSERT_NE(sid, nullptr);
        // A SID carries no end mark, so the expected length decides how many bytes are compared.
        EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(sid),
                                       static_cast<uint8_t *>(sid) + want.size()),
                  want);
        // The SID is the caller's own block, freed apart from the domain handle.
        lmfree(sid);
        UaspCloseDomain(domain);
        EXPECT_EQ(fakesam::S().open_handles, 0);
    }
}

// A failure at each step: the mapped status, no handle, no SID, nothing left open.
TEST_F(UaspTest, FailureAtEachStep) {
    // Status is what the fake returns and api what the caller must see: 0xC0000022 becomes 5,
    // 0xC0000017 becomes 8 and 0xC00000DF becomes 1355. The account flag has to pick a path that
    // makes the named call, otherwise the failure would not trigger; the domain lookup is failed
    // with 0 and the policy query with 1.
    struct Row {
        const char *call;
        int account;
        uint32_t status, api;
    } rows[] = {
        {"LsaOpenPolicy", 1, 0xC0000022, 5},
        {"LsaQueryInformationPolicy", 1, 0xC0000017, 8},
        {"C_SamConnect", 1, 0xC0000022, 5},
        {"C_SamLookupDomainInSamServer", 0, 0xC00000DF, 1355},
        {"C_SamOpenDomain", 1, 0xC0000022, 5},
        {"C_SamOpenDomain", 0, 0xC0000017, 8},
    };
    for (const Row &r : rows) {
        fakesam::Reset();
        fakesam::Fail(r.call, 1, r.status);
        // Both results start non-null, so the null checks prove that a failing open clears them.
        SAMPR_HANDLE domain = reinterpret_cast<SAMPR_HANDLE>(1);
        PSID sid = reinterpret_cast<PSID>(1);
        EXPECT_EQ(UaspOpenDomain("TESTSRV", 0x1, r.account, &domain, &sid), r.api) << r.call;
        EXPECT_EQ(domain, nullptr);
        EXPECT_EQ(sid, nullptr);
        EXPECT_EQ(fakesam::S().open_handles, 0) << r.call;
    }
}

// A domain SID the server got wrong (none, too many sub-authorities) is refused before use.
TEST_F(UaspTest, MalformedDomainSid) {
    for (int bad = 0; bad < 2; bad++) {
        fakesam::Reset();
        // The first pass leaves no SID at all. The second sets byte 1, the count of
        // sub-authorities, to 16, one more than the 15 a SID may have.
        if (bad == 0)
            fakesam::S().account.sid.clear();
        else
            fakesam::S().account.sid[1] = 16;
        SAMPR_HANDLE domain = nullptr;
        PSID sid = nullptr;
        EXPECT_EQ(UaspOpenDomain("TESTSRV", 0x1, 1, &domain, &sid), 2140u);
        EXPECT_EQ(domain, nullptr);
        EXPECT_EQ(sid, nullptr);
        EXPECT_EQ(fakesam::S().open_handles, 0);
        // The log must not contain the domain open, which shows that the SID was checked before it
        // was passed on.
        for (const std::string &c : fakesam::S().calls)
            EXPECT_NE(c, "C_SamOpenDomain");
    }
}

TEST_F(UaspTest, OpenPolicyQualityOfService) {
    LSAPR_HANDLE policy = nullptr;
    // The fake refuses any other quality of service.
    ASSERT_EQ(OpenPolicy("TESTSRV", 0x1, &policy), 0u);
    // A single entry, since only the LSA is opened here.
    EXPECT_EQ(fakesam::S().servers, std::vector<std::string>{"\\\\TESTSRV"});
    EXPECT_EQ(LsaClose(&policy), 0u);
}

// ---- Result buffers -------------------------------------------------------------------------

// A record with two packed strings, as the enumerations pack theirs.
struct Rec {
    // Both pointers lead into the same buffer that holds the record, so they must be adjusted when
    // the buffer grows and its strings move.
    char *a;
    char *b;
};

// Handed to NetpAllocateEnumBuffer, to be used when a buffer grows. It walks the records from
// Buffer up to FixedDataEnd and shifts their string pointers by the byte offset. Null pointers
// stay null.
void RelocateRecs(uint32_t, BUFFER_DESCRIPTOR *d, ptrdiff_t offset) {
    Rec *r = reinterpret_cast<Rec *>(d->Buffer);
    Rec *end = reinterpret_cast<Rec *>(d->FixedDataEnd);
    for (; r < end; r++) {
        if (r->a)
            r->a += offset;
        if (r->b)
            r->b += offset;
    }
}

// Packs entries of the given string lengths until the buffer says 234 or the list ends; checks
// every record after every step.
struct Packer {
    BUFFER_DESCRIPTOR d{};
    // Two texts for each record: those of record i are at 2i and 2i + 1.
    std::vector<std::string> texts;
    uint32_t pref;
    uint32_t status = 0;
    size_t packed = 0;

    explicit Packer(uint32_t p) : pref(p) {}
    ~Packer() { lmfree(d.Buffer); }

    uint32_t Add(const std::string &a, const std::string &b) {
        // The record plus both strings with their terminators. With 8-byte pointers, "small" and
        // "x" need 16 + 6 + 2 = 24 bytes.
        uint32_t need = sizeof(Rec) + a.size() + 1 + b.size() + 1;
        status = NetpAllocateEnumBuffer(&d, 0, pref, need, RelocateRecs, 0);
        if (status != 0)
            return status;
        // Taken after the allocation, because growing may have moved the buffer.
        Rec *r = reinterpret_cast<Rec *>(d.FixedDataEnd);
        // Advanced before the strings are copied, since FixedDataEnd is the lower limit they are
        // checked against. Otherwise a string could be laid over the new record.
        d.FixedDataEnd += sizeof(Rec);
        EXPECT_LE(d.FixedDataEnd, d.EndOfVariableData);
        // Strings are packed downwards from the end of the buffer, so b lies just below a. The
        // length passed leaves out the terminator.
        EXPECT_EQ(NetpCopyStringToBuffer(a.c_str(), a.size(), d.FixedDataEnd, &d.EndOfVariableData,
                                         &r->a),
                  1);
        EXPECT_EQ(NetpCopyStringToBuffer(b.c_str(), b.size(), d.FixedDataEnd, &d.EndOfVariableData,
                                         &r->b),
                  1);
        texts.push_back(a);
        texts.push_back(b);
        packed++;
        return 0;
    }

    void Check() const {
        const Rec *r = reinterpret_cast<const Rec *>(d.Buffer);
        ASSERT_EQ(static_cast<size_t>(d.FixedDataEnd - d.Buffer), packed * sizeof(Rec));
        for (size_t i = 0; i < packed; i++) {
            for (int k = 0; k < 2; k++) {
                const char *p = k ? r[i].b : r[i].a;
                // The string must start at or above the lowest packed byte, and its terminator
                // must still lie inside the allocation.
                ASSERT_GE(reinterpret_cast<const uint8_t *>(p), d.EndOfVariableData);
                ASSERT_LT(reinterpret_cast<const uint8_t *>(p) + texts[2 * i + k].size(),
                          d.Buffer + d.AllocSize);
                EXPECT_EQ(std::string(p), texts[2 * i + k]);
            }
        }
    }
};

TEST(EnumBuffer, UnlimitedStartsAt16KAndGrowsBy16K) {
    Packer p(0xFFFFFFFF);
    std::string text(200, 'x');
    std::vector<uint32_t> sizes;
    for (int i = 0; i < 300; i++) {
        // Changes one character per round, so that a string attached to the wrong record is
        // noticed.
        text[i % 200] = static_cast<char>('a' + i % 26);
        ASSERT_EQ(p.Add(text, std::to_string(i)), 0u);
        // A new size means the buffer has just grown and its pointers were relocated, so that is
        // when all the records are checked.
        if (sizes.empty() || sizes.back() != p.d.AllocSize) {
            sizes.push_back(p.d.AllocSize);
            p.Check();
        }
    }
    p.Check();
    // With 8-byte pointers an entry takes about 220 bytes, so 300 need some 66000. Three
    // increments give just 49152.
    ASSERT_GE(sizes.size(), 4u);
    for (size_t i = 0; i < sizes.size(); i++)
        EXPECT_EQ(sizes[i], 16384u * (i + 1));
    EXPECT_EQ(p.d.AllocIncrement, 16384u);
}

TEST(EnumBuffer, MaximumBelowTheFirstEntry) {
    BUFFER_DESCRIPTOR d{};
    // Not even one entry fits into 100 bytes, so the status is 2123 rather than 234 and there is
    // no buffer.
    EXPECT_EQ(NetpAllocateEnumBuffer(&d, 0, 100, 101, RelocateRecs, 0), 2123u);
    EXPECT_EQ(d.Buffer, nullptr);
    // A get allocates what it needs, whatever the maximum.
    EXPECT_EQ(NetpAllocateEnumBuffer(&d, 1, 100, 101, RelocateRecs, 0), 0u);
    // 101 rounded up to a multiple of 8.
    EXPECT_EQ(d.AllocSize, 104u);
    lmfree(d.Buffer);
}

TEST(EnumBuffer, ThreeEntriesOf300In1000) {
    Packer p(1000);
    // Makes an entry exactly 300 bytes: the record, this string and its terminator, then "b" and
    // its own. Three take 900, and a fourth would need 1200.
    std::string a(300 - sizeof(Rec) - 3, 'q');
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(p.Add(a, "b"), 0u);
    EXPECT_EQ(p.d.AllocSize, 1000u);
    EXPECT_EQ(p.Add(a, "b"), 234u);
    // Unlike 2123, 234 leaves the buffer with its packed entries in the caller's hands.
    EXPECT_NE(p.d.Buffer, nullptr);
    EXPECT_EQ(p.packed, 3u);
    p.Check();
}

// An entry larger than one increment: the buffer grows until it fits, or says 234 at the
// maximum; nothing is packed past the allocation.
TEST(EnumBuffer, EntryLargerThanTheIncrement) {
    Packer p(0xFFFFFFFF);
    ASSERT_EQ(p.Add("small", "x"), 0u);
    // With 8-byte pointers this entry needs 40019 bytes on top of the 24 in use. Two increments,
    // 32768, are too small and three, 49152, are enough.
    ASSERT_EQ(p.Add(std::string(40000, 'L'), "y"), 0u);
    EXPECT_EQ(p.d.AllocSize, 3 * 16384u);
    p.Check();

    Packer q(20000);
    ASSERT_EQ(q.Add("small", "x"), 0u);
    // 30019 bytes more cannot fit under a maximum of 20000. The first record must survive the
    // refusal.
    EXPECT_EQ(q.Add(std::string(30000, 'L'), "y"), 234u);
    EXPECT_LE(q.d.AllocSize, 20000u);
    q.Check();
}

TEST(EnumBuffer, CopyRoutinesRefuseBelowTheLimit) {
    alignas(8) uint8_t buf[32] = {};
    uint8_t *end = buf + 32;
    char *s = reinterpret_cast<char *>(1);
    // Six characters and a terminator need 7 bytes, but just 6 lie above this limit. A refusal
    // returns 0, stores null and leaves end alone. One byte lower, at buf + 25, the string fits
    // exactly.
    EXPECT_EQ(NetpCopyStringToBuffer("abcdef", 6, buf + 26, &end, &s), 0);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(end, buf + 32);
    EXPECT_EQ(NetpCopyStringToBuffer("abcdef", 6, buf + 25, &end, &s), 1);
    EXPECT_STREQ(s, "abcdef");
    // At most length bytes; a null source packs an empty string.
    EXPECT_EQ(NetpCopyStringToBuffer("xyz", 2, buf, &end, &s), 1);
    EXPECT_STREQ(s, "xy");
    EXPECT_EQ(NetpCopyStringToBuffer(nullptr, 4, buf, &end, &s), 1);
    EXPECT_STREQ(s, "");
    // The null source still took its stated length plus a terminator, 5 bytes, so end is now buf +
    // 17.
    EXPECT_EQ(end, buf + 32 - 7 - 3 - 5);

    uint8_t *data = reinterpret_cast<uint8_t *>(1);
    // Null data counts as success too, but gives a null pointer and not an empty item as a null
    // string does.
    EXPECT_EQ(NetpCopyDataToBuffer(nullptr, 8, buf, &end, &data, 4), 1);
    EXPECT_EQ(data, nullptr);
    const uint8_t sid[5] = {1, 2, 3, 4, 5};
    // 5 bytes below buf + 17 is buf + 12, already a multiple of 4, so no padding is added.
    EXPECT_EQ(NetpCopyDataToBuffer(sid, 5, buf, &end, &data, 4), 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 4, 0u);
    EXPECT_EQ(memcmp(data, sid, 5), 0);
    EXPECT_EQ(end, data);
    uint8_t *before = end;
    EXPECT_EQ(NetpCopyDataToBuffer(sid, 5, end - 2, &end, &data, 1), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(end, before);
}

// Random entry sizes, counts and maxima: every record reads back, nothing lands outside the
// allocation (ASan), 234 only once the maximum is reached, 2123 only for a first entry that
// cannot fit.
TEST(EnumBuffer, PropertyLoop) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(72);
    for (int round = 0; round < 300; round++) {
        // Runs from a maximum too small for the smallest entry, 18 bytes with 8-byte pointers, to
        // one above four increments.
        uint32_t pref = std::uniform_int_distribution<uint32_t>(16, 70000)(rng);
        if (round % 10 == 0)
            pref = 0xFFFFFFFF;
        int count = std::uniform_int_distribution<int>(1, 400)(rng);
        Packer p(pref);
        for (int i = 0; i < count; i++) {
            // In every third round the first string may be up to 20000 long, more than one
            // increment of 16384.
            size_t la = std::uniform_int_distribution<size_t>(0, round % 3 ? 300 : 20000)(rng);
            size_t lb = std::uniform_int_distribution<size_t>(0, 40)(rng);
            std::string a(la, static_cast<char>('A' + i % 26)),
                b(lb, static_cast<char>('a' + i % 26));
            uint32_t need = sizeof(Rec) + la + lb + 2;
            uint32_t s = p.Add(a, b);
            if (s == 2123) {
                ASSERT_EQ(i, 0);
                ASSERT_LT(pref, need);
                ASSERT_EQ(p.d.Buffer, nullptr);
                break;
            }
            if (s == 234) {
                // The 8 bytes of slack allow for an allocation rounded to a multiple of 8.
                ASSERT_GE(p.d.AllocSize + 8, std::min<uint64_t>(pref, 0xFFFFFFF8u)) << pref;
                break;
            }
            ASSERT_EQ(s, 0u);
            // Computed in 64 bits, since 0xFFFFFFFF + 7 would wrap around in 32. The larger bound
            // covers a first entry whose rounded size exceeds the rounded maximum.
            ASSERT_LE(p.d.AllocSize, std::max<uint64_t>((uint64_t{pref} + 7) & ~7ull,
                                                        (uint64_t{need} + 7) & ~7ull));
        }
        p.Check();
    }
}

} // namespace
