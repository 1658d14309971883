// SIDs, ACLs, ACE editing and the generic mapping.
#include "testsupport/ntfixtures.h"
#include "core/ntacl.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string.h>
#include <string>
#include <vector>

#include "core/alloc.h"

namespace {

using ozktest::sid;

// Runs a SID through RtlConvertSidToMbsCharString and hands the text back as a std::string. The
// call allocates t.Buffer, so the text is copied out before lmfree releases it. Length leaves the
// terminator out and MaximumLength counts it, so "S-1-1-0" must give 7 and 8.
std::string text_of(std::vector<uint8_t> s) {
    MBSCHAR_STRING t;
    EXPECT_EQ(RtlConvertSidToMbsCharString(s.data(), &t), 0u);
    std::string r(t.Buffer, t.Length);
    EXPECT_EQ(t.MaximumLength, t.Length + 1);
    EXPECT_EQ(t.Buffer[t.Length], 0);
    lmfree(t.Buffer);
    return r;
}

uint16_t u16at(const void *p, size_t off) {
    uint16_t v;
    // memcpy is used because the offset may be odd or unaligned for the type; a cast and a plain
    // read would not be allowed there. The value comes out in the machine's own byte order.
    memcpy(&v, (const uint8_t *)p + off, 2);
    return v;
}

uint32_t u32at(const void *p, size_t off) {
    uint32_t v;
    memcpy(&v, (const uint8_t *)p + off, 4);
    return v;
}

// An ACL buffer of the given size, created empty.
struct AclBuf {
    std::vector<uint8_t> bytes;
    // The 0xEE fill makes bytes that RtlCreateAcl leaves alone stand out from zeros it writes. The
    // buffer has to exist before the body runs, because acl() points into it.
    explicit AclBuf(uint32_t size) : bytes(size, 0xEE) {
        EXPECT_EQ(RtlCreateAcl(acl(), size, ACL_REVISION), 0u);
    }
    PACL acl() { return (PACL)bytes.data(); }
    // Reads the ACE count straight from offset 4 of the header, so a test can check it without
    // relying on the functions under test.
    uint16_t count() { return u16at(bytes.data(), 4); }
};

TEST(Sid, Validity) {
    auto world = sid(1, {0});
    EXPECT_EQ(RtlValidSid(world.data()), 1);
    EXPECT_EQ(RtlValidSid(nullptr), 0);
    // 0x21 & 0x0F is 1, so the SID still counts as revision 1. The value 2 further down has the
    // wrong low bits and is refused.
    world[0] = 0x21; // only the low four bits of the revision count
    EXPECT_EQ(RtlValidSid(world.data()), 1);
    world[0] = 2;
    EXPECT_EQ(RtlValidSid(world.data()), 0);
    // The buffer is 72 bytes, enough for 16 sub-authorities, so a count of 16 is refused by the
    // limit of 15 and not for lack of bytes.
    std::vector<uint8_t> big(8 + 4 * 16);
    big[0] = 1;
    big[1] = 15;
    EXPECT_EQ(RtlValidSid(big.data()), 1);
    big[1] = 16;
    EXPECT_EQ(RtlValidSid(big.data()), 0);
    // 8 bytes of fixed part plus 3 sub-authorities of 4 bytes each.
    EXPECT_EQ(RtlLengthRequiredSid(3), 20u);
}

// The authority prints in decimal while it fits in 32 bits and as twelve hex digits above that.
// 0xFFFFFFFF is therefore 4294967295, while one more than that becomes 0x000100000000 with its
// leading zeros kept.
TEST(Sid, TextForms) {
    EXPECT_EQ(text_of(sid(5, {32, 544})), "S-1-5-32-544");
    EXPECT_EQ(text_of(sid(0x112233445566ull, {7})), "S-1-0x112233445566-7");
    EXPECT_EQ(text_of(sid(0x0000FFFFFFFFull, {})), "S-1-4294967295");
    EXPECT_EQ(text_of(sid(0x000100000000ull, {1})), "S-1-0x000100000000-1");
    std::vector<uint32_t> fifteen(15, 4294967295u);
    std::vector<uint8_t> s(8 + 60, 0);
    s[0] = 1;
    s[1] = 15;
    // The authority is stored high byte first, so the value 5 sits in its last byte, offset 7. The
    // 60 bytes from offset 8 are the 15 sub-authorities, all set to the largest value to give each
    // its longest text.
    s[7] = 5;
    memset(&s[8], 0xFF, 60);
    std::string want = "S-1-5";
    for (int i = 0; i < 15; i++)
        want += "-4294967295";
    EXPECT_EQ(text_of(s), want);
}

// The prefix comparison covers the authority, the count and every sub-authority but the last. So a
// and b match although they end in 500 and 501, while d fails because its fourth value is 9 where
// a has 3.
TEST(Sid, EqualAndPrefix) {
    auto a = sid(5, {21, 1, 2, 3, 500}), b = sid(5, {21, 1, 2, 3, 501});
    auto c = sid(5, {21, 1, 2, 3}), d = sid(5, {21, 1, 2, 9, 500}), e = sid(3, {21, 1, 2, 3, 500});
    EXPECT_EQ(RtlEqualSid(a.data(), a.data()), 1);
    EXPECT_EQ(RtlEqualSid(a.data(), b.data()), 0);
    EXPECT_EQ(RtlEqualPrefixSid(a.data(), b.data()), 1);
    EXPECT_EQ(RtlEqualPrefixSid(a.data(), c.data()), 0); // counts differ
    EXPECT_EQ(RtlEqualPrefixSid(a.data(), d.data()), 0);
    EXPECT_EQ(RtlEqualPrefixSid(a.data(), e.data()), 0); // authority differs
    // With a single sub-authority nothing but the authority is left to compare, so 1 and 2 match.
    // Two SIDs with no sub-authorities must match as well, without the count of 0 minus 1 wrapping
    // round.
    auto one1 = sid(5, {1}), one2 = sid(5, {2}), none1 = sid(5, {}), none2 = sid(5, {});
    EXPECT_EQ(RtlEqualPrefixSid(one1.data(), one2.data()), 1);
    EXPECT_EQ(RtlEqualPrefixSid(none1.data(), none2.data()), 1);
}

TEST(Sid, AllocateInitializeCopy) {
    SID_IDENTIFIER_AUTHORITY nt = {{0, 0, 0, 0, 0, 5}};
    PSID s = nullptr;
    // The call takes eight sub-authority arguments, so a count of 9 cannot be met and is refused.
    EXPECT_EQ(RtlAllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &s), STATUS_INVALID_SID);
    // A count of 2 uses just 32 and 544. The 9s are filler, and the memcmp below would show it if
    // they shifted or replaced the wanted values.
    ASSERT_EQ(RtlAllocateAndInitializeSid(&nt, 2, 32, 544, 9, 9, 9, 9, 9, 9, &s), 0u);
    auto want = sid(5, {32, 544});
    EXPECT_EQ(memcmp(s, want.data(), want.size()), 0);
    EXPECT_EQ(*RtlSubAuthorityCountSid(s), 2);
    EXPECT_EQ(u32at(RtlSubAuthoritySid(s, 1), 0), 544u);
    EXPECT_EQ(RtlIdentifierAuthoritySid(s)->Value[5], 5);

    // The SID needs 8 + 2 * 4 = 16 bytes. One byte less is refused before the first byte is
    // written, which the 0xAA fill shows.
    std::vector<uint8_t> dst(16, 0xAA);
    EXPECT_EQ(RtlCopySid(15, dst.data(), s), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(dst[0], 0xAA);
    EXPECT_EQ(RtlCopySid(16, dst.data(), s), 0u);
    EXPECT_EQ(RtlEqualSid(dst.data(), s), 1);
    // The SID came from RtlAllocateAndInitializeSid and is released here; s must not be used after
    // this line.
    EXPECT_EQ(RtlFreeSid(s), nullptr);

    uint8_t raw[16] = {};
    // 16 sub-authorities are over the limit of 15, so the call fails. The count of 1 that follows
    // needs 12 of the 16 bytes in raw.
    EXPECT_EQ(RtlInitializeSid(raw, &nt, 16), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlInitializeSid(raw, &nt, 1), 0u);
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[1], 1);
    EXPECT_EQ(raw[7], 5);
}

TEST(Sid, CopySidAndAttributesArrayStopsAtFirstMisfit) {
    auto a = sid(5, {18}), b = sid(5, {32, 544}), c = sid(1, {0});
    SID_AND_ATTRIBUTES src[3] = {{a.data(), 7}, {b.data(), 8}, {c.data(), 9}}, dst[3] = {};
    // Thirty bytes leave 2 over after the first two SIDs, which is what left must report. The
    // copies are packed without gaps, so the second starts at 12, the size of the first.
    uint8_t area[30];
    PSID next = nullptr;
    uint32_t left = 0;
    // 12 + 16 = 28 bytes fit, the third SID (12) does not.
    EXPECT_EQ(RtlCopySidAndAttributesArray(3, src, sizeof area, dst, area, &next, &left),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(dst[0].Sid, (PSID)area);
    EXPECT_EQ(dst[1].Sid, (PSID)(area + 12));
    EXPECT_EQ(dst[1].Attributes, 8u);
    // The entry that did not fit keeps the null it started with, while the entries before it are
    // complete and usable despite the error status.
    EXPECT_EQ(dst[2].Sid, nullptr);
    EXPECT_EQ(next, (PSID)(area + 28));
    EXPECT_EQ(left, 2u);
    EXPECT_EQ(RtlEqualSid(dst[1].Sid, b.data()), 1);
    // The same area is enough once the third entry is left out, so the earlier failure came from
    // that entry alone.
    EXPECT_EQ(RtlCopySidAndAttributesArray(2, src, sizeof area, dst, area, &next, &left), 0u);
}

TEST(Sid, BuildExtended) {
    auto domain = sid(5, {21, 1, 2, 3});
    PSID s = nullptr;
    // The domain SID has 4 sub-authorities and takes 24 bytes. Appending 500 gives a new SID with
    // 5 of them, 28 bytes long, which the caller frees with lmfree.
    ASSERT_EQ(RtlBuildExtendedSid(&s, domain.data(), 500), 0u);
    EXPECT_EQ(text_of(std::vector<uint8_t>((uint8_t *)s, (uint8_t *)s + 28)), "S-1-5-21-1-2-3-500");
    EXPECT_EQ(8 + 4 * *RtlSubAuthorityCountSid(s), 28);
    lmfree(s);
    std::vector<uint8_t> full(8 + 60, 0);
    full[0] = 1;
    full[1] = 15;
    // Any non-null value will do here. It shows that the null found after the failure was written
    // by the call, which cannot add a sixteenth sub-authority to a SID that has 15.
    s = &full;
    EXPECT_EQ(RtlBuildExtendedSid(&s, full.data(), 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(s, nullptr);
}

TEST(Acl, CreateSizes) {
    uint8_t buf[16];
    EXPECT_EQ(RtlCreateAcl((PACL)buf, 8, 2), 0u);
    EXPECT_EQ(RtlValidAcl((PACL)buf), 1);
    // An empty ACL is the header alone: revision 2, AclSize 8 with its low byte first, and an ACE
    // count of 0.
    const uint8_t empty[8] = {2, 0, 8, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(buf, empty, 8), 0);
    // Sizes are bounded on both sides: 7 cannot hold the 8-byte header, and 65536 does not fit the
    // 16-bit AclSize field.
    EXPECT_EQ(RtlCreateAcl((PACL)buf, 7, 2), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(RtlCreateAcl((PACL)buf, 65536, 2), STATUS_INVALID_PARAMETER);
    // Creation takes revision 2 and refuses 3, although RtlValidAcl accepts a revision 3 ACL that
    // it is given.
    EXPECT_EQ(RtlCreateAcl((PACL)buf, 16, 3), STATUS_INVALID_PARAMETER);
    buf[0] = 4;
    EXPECT_EQ(RtlValidAcl((PACL)buf), 0);
    EXPECT_EQ(RtlValidAcl(nullptr), 0);
}

// Revision 3 is taken when its ACEs are of the four types revision 2 knows; any other type, or
// another revision, is refused. The ACEs themselves are checked as for revision 2.
TEST(Acl, RevisionThreeWithKnownAceTypesOnly) {
    auto world = sid(1, {0});
    struct {
        uint8_t revision;
        std::vector<uint8_t> types;
        bool valid;
    } cases[] = {
        {2, {}, true},      {3, {}, true},        {3, {0}, true},     {3, {0, 1, 2, 3}, true},
        {3, {1, 0}, true},  {3, {5}, false},      {3, {0, 4}, false}, {3, {0, 0x11}, false},
        {3, {7, 0}, false}, {2, {0, 1, 2}, true}, {1, {0}, false},    {4, {0}, false},
        {0, {}, false},
    };
    for (auto &c : cases) {
        // Room for four ACEs of 20 bytes behind the 8-byte header, the longest list in the table.
        AclBuf a(8 + 20 * 4);
        for (uint8_t t : c.types) {
            ASSERT_EQ(RtlAddAccessAllowedAce(a.acl(), ACL_REVISION, 0x1F01FF, world.data()), 0u);
            // Each ACE is added as an allowed one and its type byte is patched afterwards. The
            // newest starts at 8 + 20 * (count - 1), so the third is at offset 48.
            a.bytes[8 + 20 * (a.count() - 1)] = t;
        }
        // The revision is changed after all ACEs are in, because the add function refuses an ACL
        // whose revision byte is not 2.
        a.bytes[0] = c.revision;
        EXPECT_EQ(RtlValidAcl(a.acl()), c.valid ? 1 : 0)
            << int(c.revision) << " with " << c.types.size() << " ACEs";
        // What is valid can be read and shortened.
        void *ace = nullptr;
        // Cases without ACEs are left out, as index 0 does not exist in them. The read comes first
        // because the delete removes the ACE that it looks at.
        if (c.valid && !c.types.empty()) {
            EXPECT_EQ(RtlGetAce(a.acl(), 0, &ace), 0u);
            EXPECT_EQ(RtlDeleteAce(a.acl(), 0), 0u);
        } else if (!c.types.empty()) {
            EXPECT_NE(RtlGetAce(a.acl(), 0, &ace), 0u);
        }
    }
    // A revision 3 ACL whose ACE overruns it stays broken.
    AclBuf a(8 + 20);
    ASSERT_EQ(RtlAddAccessAllowedAce(a.acl(), ACL_REVISION, 0x1F01FF, world.data()), 0u);
    a.bytes[0] = 3;
    // Offset 10 is the low byte of the first ACE's size. 8 + 40 = 48 runs past the AclSize of 28,
    // which revision 3 must not excuse.
    a.bytes[10] = 40;
    EXPECT_EQ(RtlValidAcl(a.acl()), 0);
}

TEST(Acl, AppendNeedsRoomForWholeAce) {
    auto world = sid(1, {0});
    // An allowed ACE for S-1-1-0 takes 8 bytes plus a 12-byte SID, so with the header 28 bytes are
    // needed. The buffer of 27 falls one short, and its count must stay 0.
    AclBuf small(27), fits(28);
    EXPECT_EQ(RtlAddAccessAllowedAce(small.acl(), 2, 0x1F01FF, world.data()),
              STATUS_ALLOTTED_SPACE_EXCEEDED);
    EXPECT_EQ(small.count(), 0);
    EXPECT_EQ(RtlAddAccessAllowedAce(fits.acl(), 2, 0x1F01FF, world.data()), 0u);
    EXPECT_EQ(fits.count(), 1);
    // Type 0, flags 0, size 20, the mask 0x001F01FF with its low byte first, then the SID itself.
    const uint8_t ace[20] = {0, 0, 20, 0, 0xFF, 0x01, 0x1F, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(fits.bytes.data() + 8, ace, 20), 0);
    EXPECT_EQ(RtlAddAccessAllowedAce(fits.acl(), 2, 1, world.data()),
              STATUS_ALLOTTED_SPACE_EXCEEDED);
}

TEST(Acl, AppendCheckOrderAndFlags) {
    auto world = sid(1, {0});
    auto bad = world;
    bad[0] = 2;
    AclBuf a(200);
    // These two calls fail for different reasons: a SID of revision 2, then a revision argument of
    // 3. Neither may leave an ACE behind, since the loop below expects index 0 to be the first
    // successful add.
    EXPECT_EQ(RtlAddAccessDeniedAce(a.acl(), 2, 1, bad.data()), STATUS_INVALID_SID);
    EXPECT_EQ(RtlAddAccessDeniedAce(a.acl(), 3, 1, world.data()), STATUS_REVISION_MISMATCH);
    EXPECT_EQ(RtlAddAccessAllowedAceWithFlags(a.acl(), 2, 5, world.data(), 0x03), 0u);
    EXPECT_EQ(RtlAddAccessDeniedAceWithFlags(a.acl(), 2, 6, world.data(), 0x08), 0u);
    // The last two arguments ask for auditing of success and of failure. They end up in the flags
    // byte as 0x40 and 0x80, so both together give 0xC0.
    EXPECT_EQ(RtlAddAuditAccessAce(a.acl(), 2, 7, world.data(), 1, 0), 0u);
    EXPECT_EQ(RtlAddAuditAccessAce(a.acl(), 2, 8, world.data(), 1, 1), 0u);
    EXPECT_EQ(RtlAddAccessDeniedAce(a.acl(), 2, 9, world.data()), 0u);
    // Expected type, flags and mask in the order of the calls. Appending does not sort: the
    // allowed ACE stays ahead of the denied ones.
    const struct {
        uint8_t type, flags;
        uint32_t mask;
    } want[] = {{0, 0x03, 5}, {1, 0x08, 6}, {2, 0x40, 7}, {2, 0xC0, 8}, {1, 0, 9}};
    for (uint32_t i = 0; i < 5; i++) {
        void *ace;
        ASSERT_EQ(RtlGetAce(a.acl(), i, &ace), 0u);
        EXPECT_EQ(((uint8_t *)ace)[0], want[i].type);
        EXPECT_EQ(((uint8_t *)ace)[1], want[i].flags);
        EXPECT_EQ(u32at(ace, 4), want[i].mask);
    }
    // Here the argument is 2 and the ACL itself says 3, the reverse of the mismatch tested above.
    a.bytes[0] = 3;
    EXPECT_EQ(RtlAddAccessAllowedAce(a.acl(), 2, 1, world.data()), STATUS_REVISION_MISMATCH);
    // The revision is put back first so that the next failure can only come from the damaged ACE
    // size.
    a.bytes[0] = 2;
    a.bytes[8 + 2] = 13; // first ACE too small for its SID
    EXPECT_EQ(RtlAddAccessAllowedAce(a.acl(), 2, 1, world.data()), STATUS_INVALID_ACL);
}

// ACL of one allowed ACE of the given size at offset 8; the SID is S-1-1-0 (count byte at 9).
std::vector<uint8_t> one_ace_acl(uint16_t acl_size, uint16_t ace_size, uint8_t type = 0,
                                 uint8_t count = 1) {
    // The vector holds at least 28 bytes even when AclSize claims 4 or 8, because the ACE and SID
    // fields below are written regardless of the claimed size.
    std::vector<uint8_t> b(acl_size > 28 ? acl_size : 28, 0);
    b[0] = 2;
    memcpy(&b[2], &acl_size, 2);
    b[4] = 1;
    b[8] = type;
    memcpy(&b[10], &ace_size, 2);
    // The SID starts at offset 16, behind the 4-byte ACE header and the mask, which stays 0.
    // Offset 23 is the last byte of its authority.
    b[16] = 1;
    b[17] = count;
    b[23] = 1;
    return b;
}

TEST(Acl, AceWalkBreaks) {
    // A known ACE must hold its whole SID, 16 + 4 x count bytes, so 20 for a count of 1. For an
    // opaque type the floor is 12 + 4 x count, so 16 passes with type 7 and fails with type 0. A
    // count of 3 raises the floor to 24, which an ACE of 20 misses.
    const struct {
        uint16_t acl_size, ace_size;
        uint8_t type, count;
        bool valid;
        const char *what;
    } cases[] = {
        {28, 20, 0, 1, true, "exact"},
        {100, 20, 0, 1, true, "room behind"},
        {28, 15, 0, 1, false, "below 12 + 4 x count"},
        {28, 16, 0, 1, false, "known ACE not holding its SID"},
        {28, 16, 7, 1, true, "opaque ACE of 12 + 4 x count"},
        {28, 15, 7, 1, false, "opaque ACE below 12 + 4 x count"},
        {24, 20, 0, 1, false, "ends beyond AclSize"},
        {8, 20, 0, 1, false, "starts at AclSize"},
        {28, 0, 0, 1, false, "zero size"},
        {28, 20, 0, 3, false, "SID count larger than the ACE"},
    };
    for (const auto &c : cases) {
        auto b = one_ace_acl(c.acl_size, c.ace_size, c.type, c.count);
        // Starting from a non-null value proves that the failing cases write null and do not just
        // leave the variable alone.
        void *free_ace = (void *)1;
        EXPECT_EQ(RtlValidAcl((PACL)b.data()), c.valid) << c.what;
        EXPECT_EQ(RtlFirstFreeAce((PACL)b.data(), &free_ace), c.valid) << c.what;
        // The free position is right behind the last ACE. In the "exact" case that is offset 28,
        // the end of the ACL, so the pointer is valid as a result but has no room behind it.
        if (c.valid)
            EXPECT_EQ(free_ace, b.data() + 8 + c.ace_size) << c.what;
        else
            EXPECT_EQ(free_ace, nullptr) << c.what;
    }
}

TEST(Acl, QueryAndSetInformation) {
    auto b = one_ace_acl(100, 20);
    uint32_t info[3];
    EXPECT_EQ(RtlQueryInformationAcl((PACL)b.data(), info, 12, AclSizeInformation), 0u);
    // The three values are the ACE count, the bytes in use (8 + 20 = 28) and the bytes free (100 -
    // 28 = 72).
    EXPECT_EQ(info[0], 1u);
    EXPECT_EQ(info[1], 28u);
    EXPECT_EQ(info[2], 72u);
    EXPECT_EQ(RtlQueryInformationAcl((PACL)b.data(), info, 11, AclSizeInformation),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(RtlQueryInformationAcl((PACL)b.data(), info, 4, AclRevisionInformation), 0u);
    EXPECT_EQ(info[0], 2u);
    EXPECT_EQ(RtlQueryInformationAcl((PACL)b.data(), info, 3, AclRevisionInformation),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(RtlQueryInformationAcl((PACL)b.data(), info, 12, 3), STATUS_INVALID_INFO_CLASS);
    auto full = one_ace_acl(28, 20);
    EXPECT_EQ(RtlQueryInformationAcl((PACL)full.data(), info, 12, AclSizeInformation), 0u);
    EXPECT_EQ(info[1], 28u);
    EXPECT_EQ(info[2], 0u);
    // An ACE of 12 bytes is below the floor of 16, so the walk that counts the used bytes fails
    // and the query reports an error.
    auto broken = one_ace_acl(28, 12);
    EXPECT_EQ(RtlQueryInformationAcl((PACL)broken.data(), info, 12, AclSizeInformation),
              STATUS_INVALID_PARAMETER);
    b[0] = 1;
    EXPECT_EQ(RtlQueryInformationAcl((PACL)b.data(), info, 12, AclSizeInformation),
              STATUS_INVALID_PARAMETER);

    b[0] = 2;
    // Setting the revision succeeds just for the value 2, which the ACL already has. The attempt
    // with 3 is refused and must leave the byte as it was.
    uint32_t rev = 2;
    EXPECT_EQ(RtlSetInformationAcl((PACL)b.data(), &rev, 4, AclRevisionInformation), 0u);
    EXPECT_EQ(RtlSetInformationAcl((PACL)b.data(), &rev, 3, AclRevisionInformation),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(RtlSetInformationAcl((PACL)b.data(), &rev, 4, AclSizeInformation),
              STATUS_INVALID_INFO_CLASS);
    rev = 3;
    EXPECT_EQ(RtlSetInformationAcl((PACL)b.data(), &rev, 4, AclRevisionInformation),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(b[0], 2);
}

// Three ACEs with masks 1, 2, 3 to see where inserted ones land.
std::vector<uint32_t> masks(AclBuf &a) {
    // Collects the masks in list order through RtlGetAce; the mask is at offset 4 of each ACE.
    // Tests compare the result to learn which ACE is at which index.
    std::vector<uint32_t> m;
    for (uint32_t i = 0; i < a.count(); i++) {
        void *ace;
        EXPECT_EQ(RtlGetAce(a.acl(), i, &ace), 0u);
        m.push_back(u32at(ace, 4));
    }
    return m;
}

TEST(Acl, AddAceInsertsAtIndex) {
    auto world = sid(1, {0});
    auto make_list = [&](std::initializer_list<uint32_t> ms) {
        // A scratch ACL is used to produce well-formed ACEs, then its 8-byte header is cut off.
        // For two ACEs the result is bytes 8 to 47, ready to pass to RtlAddAce.
        AclBuf tmp(200);
        for (uint32_t m : ms)
            EXPECT_EQ(RtlAddAccessAllowedAce(tmp.acl(), 2, m, world.data()), 0u);
        return std::vector<uint8_t>(tmp.bytes.begin() + 8, tmp.bytes.begin() + 8 + 20 * ms.size());
    };
    // Both new ACEs go in together at the index and keep their own order. An index at or past the
    // current count of 2 appends, so 2, 7 and 0xFFFFFFFF give the same list.
    const struct {
        uint32_t index;
        std::vector<uint32_t> want;
    } cases[] = {
        {0, {8, 9, 1, 2}}, {1, {1, 8, 9, 2}},           {2, {1, 2, 8, 9}},
        {7, {1, 2, 8, 9}}, {0xFFFFFFFFu, {1, 2, 8, 9}},
    };
    for (const auto &c : cases) {
        AclBuf a(200);
        RtlAddAccessAllowedAce(a.acl(), 2, 1, world.data());
        RtlAddAccessAllowedAce(a.acl(), 2, 2, world.data());
        auto list = make_list({8, 9});
        EXPECT_EQ(RtlAddAce(a.acl(), 2, c.index, list.data(), (uint32_t)list.size()), 0u);
        EXPECT_EQ(masks(a), c.want) << c.index;
        EXPECT_EQ(RtlValidAcl(a.acl()), 1);
    }
}

TEST(Acl, AddAceRefusals) {
    auto world = sid(1, {0});
    // 48 bytes are the header plus exactly two ACEs of 20, so with one present there is room for
    // one more.
    AclBuf a(48);
    RtlAddAccessAllowedAce(a.acl(), 2, 1, world.data());
    std::vector<uint8_t> list = {0, 0, 20, 0, 2, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    // Taken before the refused calls, so that one comparison afterwards shows that none of them
    // changed a byte of the ACL.
    auto before = a.bytes;
    EXPECT_EQ(RtlAddAce(a.acl(), 3, 0, list.data(), 20), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlAddAce(a.acl(), 2, 0, list.data(), 19), STATUS_INVALID_PARAMETER); // overrun
    // An AceSize of 0 would keep a walk over the list at the same place for good, so it has to be
    // refused.
    std::vector<uint8_t> zero(20, 0);
    EXPECT_EQ(RtlAddAce(a.acl(), 2, 0, zero.data(), 20), STATUS_INVALID_PARAMETER); // AceSize 0
    zero[2] = 4;
    EXPECT_EQ(RtlAddAce(a.acl(), 2, 0, zero.data(), 20), STATUS_INVALID_PARAMETER); // below 8
    EXPECT_EQ(RtlAddAce(a.acl(), 2, 0, list.data(), 3), STATUS_INVALID_PARAMETER);
    std::vector<uint8_t> two(list);
    two.insert(two.end(), list.begin(), list.end());
    // 28 bytes are in use and 40 are added, 68 in all against 48. The list is refused as a whole,
    // although its first ACE would fit.
    EXPECT_EQ(RtlAddAce(a.acl(), 2, 0, two.data(), 40), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(a.bytes, before);
    EXPECT_EQ(RtlAddAce(a.acl(), 2, 0, list.data(), 20), 0u); // exactly fills 48
    EXPECT_EQ(a.count(), 2);
}

TEST(Acl, DeleteAndGet) {
    auto world = sid(1, {0});
    AclBuf a(100);
    RtlAddAccessAllowedAce(a.acl(), 2, 1, world.data());
    // The count is 1, so index 1 is the first one out of range.
    EXPECT_EQ(RtlDeleteAce(a.acl(), 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlDeleteAce(a.acl(), 0), 0u);
    EXPECT_EQ(a.count(), 0);
    // Deleting wipes the space given up: the single ACE occupied bytes 8 to 27.
    for (int i = 8; i < 28; i++)
        EXPECT_EQ(a.bytes[i], 0) << i;
    void *ace;
    EXPECT_EQ(RtlGetAce(a.acl(), 0, &ace), STATUS_INVALID_PARAMETER);

    for (uint32_t m : {1, 2, 3})
        RtlAddAccessAllowedAce(a.acl(), 2, m, world.data());
    EXPECT_EQ(RtlDeleteAce(a.acl(), 1), 0u);
    EXPECT_EQ(masks(a), (std::vector<uint32_t>{1, 3}));
    // The third ACE moved down from 48 to 28, so its old place, bytes 48 to 67, is what must be
    // zeroed.
    for (int i = 48; i < 68; i++)
        EXPECT_EQ(a.bytes[i], 0) << i;
    a.bytes[0] = 1;
    EXPECT_EQ(RtlDeleteAce(a.acl(), 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlGetAce(a.acl(), 0, &ace), STATUS_INVALID_PARAMETER);
}

TEST(Acl, ValidAclLength) {
    auto b = one_ace_acl(28, 20);
    EXPECT_EQ(RtlValidAclLength((PACL)b.data(), 28), 1);
    EXPECT_EQ(RtlValidAclLength((PACL)b.data(), 27), 0); // AclSize beyond the bytes given
    EXPECT_EQ(RtlValidAclLength((PACL)b.data(), 7), 0);
    EXPECT_EQ(RtlValidAclLength(nullptr, 100), 0);
    auto tiny = one_ace_acl(4, 20);
    // With no ACEs to walk, the AclSize of 4 is the one thing wrong, even though 28 bytes are
    // passed.
    tiny[4] = 0;
    EXPECT_EQ(RtlValidAclLength((PACL)tiny.data(), 28), 0); // AclSize below the header
}

TEST(AccessMask, GenericMappingAndGrants) {
    // The fields are the rights for generic read, write, execute and all, in that order.
    const GENERIC_MAPPING files = {0x120089, 0x120116, 0x1200A0, 0x1F01FF};
    const struct {
        ACCESS_MASK in, out;
    } cases[] = {
        {0x80000000u, 0x120089},   {0x40000000u, 0x120116}, {0x20000000u, 0x1200A0},
        {0x10000000u, 0x1F01FF},   {0xF0000001u, 0x1F01FF}, {0x00000001u, 0x00000001},
        {0x81000000u, 0x01120089},
    };
    // Generic bits are replaced by their rights and other bits stay: 0x81000000 loses the top bit,
    // keeps 0x01000000 and gains 0x120089, which makes 0x01120089.
    for (const auto &c : cases) {
        ACCESS_MASK m = c.in;
        RtlMapGenericMask(&m, &files);
        EXPECT_EQ(m, c.out) << std::hex << c.in;
    }
    // Each test sees the bits added by the earlier ones.
    const GENERIC_MAPPING chained = {0x40000000u, 0x10000000u, 0, 0x7};
    // Read turns 0x80000000 into 0x40000000, write turns that into 0x10000000, and all turns that
    // into 0x7. Testing the bits in another order, or against the starting value, would leave a
    // generic bit set.
    ACCESS_MASK m = 0x80000000u;
    RtlMapGenericMask(&m, &chained);
    EXPECT_EQ(m, 0x7u);

    // 0x9 is 0x8 plus 0x1, and 0x7 contains only the 0x1. So "all" fails and "any" holds. Asking
    // for nothing counts as granted.
    EXPECT_EQ(RtlAreAllAccessesGranted(0x7, 0x5), 1);
    EXPECT_EQ(RtlAreAllAccessesGranted(0x7, 0x9), 0);
    EXPECT_EQ(RtlAreAllAccessesGranted(0, 0), 1);
    EXPECT_EQ(RtlAreAnyAccessesGranted(0x7, 0x9), 1);
    EXPECT_EQ(RtlAreAnyAccessesGranted(0x7, 0x8), 0);
}

} // namespace
