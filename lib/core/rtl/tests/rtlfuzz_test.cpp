// Received ACLs and self-relative descriptors: random and mutated inputs in buffers of exactly
// the received length (so the address sanitizer sees any read past it) go through the
// length-aware validators, and whatever passes goes through every walker.
#include "core/ntsd.h"

#include <gtest/gtest.h>
#include <random>
#include <string.h>
#include <vector>

#include "core/alloc.h"

namespace {

// Generates ACLs and descriptors, damages some of them and checks that what the validators accept
// can be read, inherited, edited and copied. seed_acl and seed_sd build valid bytes, mutate spoils
// them, and Exact holds the result for the calls under test. A refused input is dropped at once,
// because most later calls take no length and rely on the earlier check. Constant generator seeds
// make a failing iteration repeatable, and the counts of accepted inputs keep the loops from
// passing without exercising anything.
const GENERIC_MAPPING files = {0x120089, 0x120116, 0x1200A0, 0x1F01FF};

// Lays out a binary SID: revision 1, the sub-authority count, six authority bytes with the most
// significant first, then 32-bit sub-authorities. A small authority therefore sits in byte 7, and
// {32, 545} gives 8 + 2 * 4 = 16 bytes.
std::vector<uint8_t> sid(uint8_t authority, std::vector<uint32_t> subs) {
    std::vector<uint8_t> s(8 + 4 * subs.size());
    s[0] = 1;
    s[1] = (uint8_t)subs.size();
    s[7] = authority;
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!subs.empty())
        memcpy(s.data() + 8, subs.data(), 4 * subs.size());
    return s;
}

// A well-formed ACL of a few ACEs of mixed types, flags and SIDs, with some slack.
std::vector<uint8_t> seed_acl(std::mt19937 &rng) {
    // Reserves the ACL header, which is filled in last because the size and count are known only
    // after the ACEs are appended.
    std::vector<uint8_t> acl(8);
    unsigned n = rng() % 5;
    for (unsigned i = 0; i < n; i++) {
        std::vector<uint32_t> subs(rng() % 6);
        for (auto &v : subs)
            v = rng();
        // One SID in four has authority 3 with sub-authority 0 or 1, the creator owner and creator
        // group, so that inheritance meets SIDs it has to substitute.
        auto s = (rng() % 4 == 0) ? sid(3, {(uint32_t)(rng() % 2)}) : sid(5, subs);
        // Two times in three the type is 0 to 3, the types walk_acl reads as a mask followed by a
        // SID. Otherwise it can be anything up to 11.
        uint8_t type = (uint8_t)(rng() % 3 == 0 ? rng() % 12 : rng() % 4);
        // The size is a multiple of 4 in both cases: two sub-authorities make a 16-byte SID and an
        // ACE of 24 or 28 bytes.
        uint16_t size = (uint16_t)(8 + s.size() + 4 * (rng() % 2));
        size_t at = acl.size();
        acl.resize(at + size, 0);
        acl[at] = type;
        acl[at + 1] = (uint8_t)rng();
        memcpy(&acl[at + 2], &size, 2);
        uint32_t mask = rng();
        memcpy(&acl[at + 4], &mask, 4);
        memcpy(&acl[at + 8], s.data(), s.size());
    }
    // The slack is added before the size is taken, so AclSize covers it. The largest result is 8 +
    // 4 * 40 + 12 = 180 bytes, well within 16 bits.
    acl.resize(acl.size() + 4 * (rng() % 4), 0);
    uint16_t size = (uint16_t)acl.size(), count = (uint16_t)n;
    acl[0] = 2;
    memcpy(&acl[2], &size, 2);
    memcpy(&acl[4], &count, 2);
    return acl;
}

// A self-relative descriptor made through the library from random parts.
std::vector<uint8_t> seed_sd(std::mt19937 &rng) {
    SECURITY_DESCRIPTOR sd;
    RtlCreateSecurityDescriptor(&sd, 1);
    // The absolute descriptor keeps pointers to these vectors, so they must live until the
    // self-relative copy is made.
    auto owner = sid(5, {21, (uint32_t)rng(), 500});
    auto group = sid(5, {32, 545});
    auto dacl = seed_acl(rng), sacl = seed_acl(rng);
    if (rng() % 4)
        RtlSetOwnerSecurityDescriptor(&sd, owner.data(), (BOOLEAN)(rng() % 2));
    if (rng() % 4)
        RtlSetGroupSecurityDescriptor(&sd, group.data(), 0);
    // One DACL in five of those set is present but null, which is a different state from an absent
    // one.
    if (rng() % 4)
        RtlSetDaclSecurityDescriptor(&sd, 1, rng() % 5 ? (PACL)dacl.data() : nullptr, 0);
    if (rng() % 3 == 0)
        RtlSetSaclSecurityDescriptor(&sd, 1, (PACL)sacl.data(), 0);
    // The first call has no room and only reports the size needed, so its status is ignored. The
    // second call must then succeed in exactly that size.
    uint32_t length = 0;
    RtlMakeSelfRelativeSD(&sd, nullptr, &length);
    std::vector<uint8_t> out(length);
    EXPECT_EQ(RtlMakeSelfRelativeSD(&sd, out.data(), &length), 0u);
    return out;
}

// Flips bytes, plants boundary values in 16- and 32-bit fields, cuts or extends the input.
void mutate(std::vector<uint8_t> &b, std::mt19937 &rng) {
    unsigned edits = 1 + rng() % 4;
    // An edit can cut the buffer to nothing, and the modulo below must not divide by zero.
    for (unsigned e = 0; e < edits && !b.empty(); e++) {
        size_t at = rng() % b.size();
        switch (rng() % 6) {
        case 0:
            b[at] ^= (uint8_t)(1u << (rng() % 8));
            break;
        case 1:
            b[at] = (uint8_t)rng();
            break;
        case 2: {
            static const uint16_t edges[] = {0, 1, 4, 7, 8, 11, 12, 16, 19, 20, 0x7FFF, 0xFFFF};
            uint16_t v = edges[rng() % 12];
            if (at + 2 <= b.size())
                memcpy(&b[at], &v, 2);
            else if (rng() % 2)
                v = (uint16_t)b.size();
            break;
        }
        case 3: {
            // A third of the values lie within 23 of the buffer's size, so offsets land close to
            // its end. In a shorter buffer the subtraction wraps to a huge value.
            uint32_t v = rng() % 3 == 0 ? (uint32_t)b.size() - (rng() % 24) : rng() % 80;
            // Values just below 2^32 make an unchecked offset plus length wrap: 0xFFFFFFF8 + 12 is
            // 4.
            if (rng() % 7 == 0)
                v = 0xFFFFFFF0u + rng() % 16;
            if (at + 4 <= b.size())
                memcpy(&b[at], &v, 4);
            break;
        }
        case 4:
            b.resize(rng() % (b.size() + 1));
            break;
        case 5:
            b.resize(b.size() + rng() % 16, (uint8_t)rng());
            break;
        }
    }
}

// Exactly len bytes on the heap.
struct Exact {
    uint8_t *p;
    uint32_t len;
    // A vector may own more memory than its size, so the bytes move to a block of their own. Empty
    // input asks for one byte, since malloc(0) may return null.
    explicit Exact(const std::vector<uint8_t> &v)
        : p((uint8_t *)malloc(v.size() ? v.size() : 1)), len((uint32_t)v.size()) {
        if (!v.empty())
            memcpy(p, v.data(), v.size());
    }
    ~Exact() { free(p); }
    // The destructor frees p, so a copy would free the same block twice.
    Exact(const Exact &) = delete;
    Exact &operator=(const Exact &) = delete;
};

// Expects an ACL that already passed RtlValidAclLength; len runs from the ACL to the end of its
// buffer and may exceed AclSize. The ASSERT macros need a void function, and a failure leaves only
// this helper, not the caller's loop.
void walk_acl(PACL acl, uint32_t len) {
    ASSERT_EQ(RtlValidAcl(acl), 1);
    uint32_t info[3];
    ASSERT_EQ(RtlQueryInformationAcl(acl, info, sizeof info, AclSizeInformation), 0u);
    // The second word is the number of bytes in use.
    ASSERT_LE(info[1], len);
    uint16_t count;
    memcpy(&count, (uint8_t *)acl + 4, 2);
    for (uint32_t i = 0; i < count; i++) {
        void *ace;
        ASSERT_EQ(RtlGetAce(acl, i, &ace), 0u);
        const uint8_t *a = (const uint8_t *)ace;
        ASSERT_GE(a, (uint8_t *)acl + 8);
        ASSERT_LE(a + 12, (uint8_t *)acl + len);
        // Only these types are read as having a SID at offset 8; the rest stay opaque.
        if (a[0] <= 3) {
            PSID s = (PSID)(a + 8);
            (void)RtlEqualSid(s, s);
            (void)RtlEqualPrefixSid(s, s);
            // The text is allocated by the conversion, so it is freed only when that succeeds.
            if (RtlValidSid(s)) {
                MBSCHAR_STRING t;
                if (RtlConvertSidToMbsCharString(s, &t) == 0)
                    lmfree(t.Buffer);
            }
        }
    }
    auto owner = sid(5, {21, 1, 2, 3, 1000});
    for (BOOLEAN container : {0, 1}) {
        // The length pass sizes the child and the second pass must fill it without running out. A
        // nonzero status from the length pass is accepted, as an ACL may have nothing to inherit.
        uint32_t need = 0;
        if (RtlpLengthInheritAcl(acl, container, owner.data(), owner.data(), &files, &need, 1) ==
            0) {
            std::vector<uint8_t> child(need);
            ASSERT_EQ(RtlCreateAcl((PACL)child.data(), need, 2), 0u);
            ASSERT_EQ(RtlpGenerateInheritAcl(acl, container, owner.data(), owner.data(), &files,
                                             (PACL)child.data(), 1),
                      0u);
            ASSERT_EQ(RtlValidAclLength((PACL)child.data(), need), 1);
        }
    }
}

TEST(RtlFuzz, AclsThroughValidatorThenWalkers) {
    std::mt19937 rng(20240611);
    auto world = sid(1, {0});
    int accepted = 0;
    for (int iter = 0; iter < 20000; iter++) {
        std::vector<uint8_t> in = seed_acl(rng);
        if (iter % 10 == 0) {
            in.resize(rng() % 64);
            for (auto &c : in)
                c = (uint8_t)rng();
            // Without this only about one random buffer in 256 would start with the revision that
            // seed_acl writes.
            if (in.size() >= 2)
                in[0] = 2;
        } else {
            mutate(in, rng);
        }
        Exact buf(in);
        if (!RtlValidAclLength((PACL)buf.p, buf.len))
            continue;
        accepted++;
        walk_acl((PACL)buf.p, buf.len);
        RtlpApplyAclToObject((PACL)buf.p, &files);
        // The mapping rewrites masks in place, so the ACL is checked again before it is edited.
        ASSERT_EQ(RtlValidAclLength((PACL)buf.p, buf.len), 1);
        // Editing stays within the ACL.
        (void)RtlAddAccessAllowedAce((PACL)buf.p, 2, 1, world.data());
        // Dropping the 8-byte header leaves a bare ACE list, possibly with trailing slack. The add
        // may be refused; what counts is that the ACL stays valid.
        std::vector<uint8_t> list = seed_acl(rng);
        Exact aces(std::vector<uint8_t>(list.begin() + 8, list.end()));
        (void)RtlAddAce((PACL)buf.p, 2, rng() % 4, aces.p, aces.len);
        ASSERT_EQ(RtlValidAclLength((PACL)buf.p, buf.len), 1);
        // The count is read again because the adds may have changed it, and an empty ACL has no
        // index to delete.
        uint16_t count;
        memcpy(&count, buf.p + 4, 2);
        if (count) {
            ASSERT_EQ(RtlDeleteAce((PACL)buf.p, rng() % count), 0u);
        }
        ASSERT_EQ(RtlValidAclLength((PACL)buf.p, buf.len), 1);
    }
    EXPECT_GT(accepted, 1000); // the mutations leave enough valid inputs to exercise the walkers
}

TEST(RtlFuzz, AddAceListsAreLengthChecked) {
    std::mt19937 rng(7);
    for (int iter = 0; iter < 20000; iter++) {
        std::vector<uint8_t> acl(400);
        RtlCreateAcl((PACL)acl.data(), 400, 2);
        std::vector<uint8_t> list = seed_acl(rng);
        list.erase(list.begin(), list.begin() + 8);
        mutate(list, rng);
        Exact l(list);
        // The position is a full 32-bit random number, so it is usually far beyond the ACE count.
        NTSTATUS st = RtlAddAce((PACL)acl.data(), 2, rng(), l.p, l.len);
        ASSERT_TRUE(st == 0 || st == STATUS_INVALID_PARAMETER || st == STATUS_BUFFER_TOO_SMALL)
            << std::hex << st;
    }
}

TEST(RtlFuzz, SelfRelativeDescriptorsThroughValidatorThenWalkers) {
    std::mt19937 rng(99);
    int accepted = 0;
    for (int iter = 0; iter < 20000; iter++) {
        std::vector<uint8_t> in = seed_sd(rng);
        if (iter % 3)
            mutate(in, rng);
        Exact buf(in);
        if (!RtlValidSelfRelativeSDLength(buf.p, buf.len)) {
            // Every third input is left unmutated, and refusing one of those is a failure.
            ASSERT_NE(iter % 3, 0) << "an unmutated descriptor was refused";
            continue;
        }
        accepted++;
        ASSERT_EQ(RtlValidSecurityDescriptor(buf.p), 1);
        ASSERT_EQ(NtImportSecurityDescriptorInPlace(buf.p), 0u);
        uint32_t length = RtlLengthSecurityDescriptor(buf.p);
        (void)RtlLengthUsedSecurityDescriptor(buf.p);
        PSID owner, group;
        BOOLEAN defaulted, present;
        ASSERT_EQ(RtlGetOwnerSecurityDescriptor(buf.p, &owner, &defaulted), 0u);
        ASSERT_EQ(RtlGetGroupSecurityDescriptor(buf.p, &group, &defaulted), 0u);
        // seed_sd leaves the owner out about one time in four, so null is a normal result here.
        if (owner) {
            MBSCHAR_STRING t;
            ASSERT_EQ(RtlConvertSidToMbsCharString(owner, &t), 0u);
            lmfree(t.Buffer);
        }
        for (bool dacl : {true, false}) {
            PACL acl = nullptr;
            ASSERT_EQ(dacl ? RtlGetDaclSecurityDescriptor(buf.p, &present, &acl, &defaulted)
                           : RtlGetSaclSecurityDescriptor(buf.p, &present, &acl, &defaulted),
                      0u);
            if (present && acl) {
                // The ACL lies inside the buffer, so its limit is what remains after its offset:
                // in 60 bytes, a DACL at 20 leaves 40.
                walk_acl(acl, buf.len - (uint32_t)((uint8_t *)acl - buf.p));
            }
        }
        // The reported length must be enough for a fresh copy, and that copy must pass at exactly
        // that length.
        std::vector<uint8_t> copy(length);
        uint32_t room = length;
        ASSERT_EQ(RtlMakeSelfRelativeSD(buf.p, copy.data(), &room), 0u);
        ASSERT_EQ(RtlValidSelfRelativeSDLength(copy.data(), length), 1);
    }
    // Iterations 0, 3, up to 19998 are the 6667 unmutated ones, so they alone satisfy this bound.
    EXPECT_GT(accepted, 6666);
}

TEST(RtlFuzz, ShortAndEmptyInputs) {
    // The first four bytes already look right, with revision 1 and the self-relative bit, so only
    // the length can cause the refusal. A descriptor header takes 20 bytes and an ACL header 8.
    uint8_t b[24] = {1, 0, 0, 0x80};
    for (uint32_t len = 0; len < 20; len++) {
        Exact e(std::vector<uint8_t>(b, b + len));
        EXPECT_EQ(RtlValidSelfRelativeSDLength(e.p, len), 0) << len;
        if (len < 8) {
            EXPECT_EQ(RtlValidAclLength((PACL)e.p, len), 0) << len;
        }
    }
    EXPECT_EQ(RtlValidSelfRelativeSDLength(nullptr, 100), 0);
    // An absolute descriptor is not a received one.
    SECURITY_DESCRIPTOR sd;
    RtlCreateSecurityDescriptor(&sd, 1);
    EXPECT_EQ(RtlValidSelfRelativeSDLength(&sd, sizeof sd), 0);
}

} // namespace
