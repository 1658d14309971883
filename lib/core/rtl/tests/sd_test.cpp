// Security descriptors in both forms, the self-relative copy and ACL inheritance.
#include "testsupport/ntfixtures.h"
#include "core/ntsd.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string.h>
#include <vector>

namespace {

using ozktest::sid;

// Checks descriptors that hold pointers, their flat copies that hold offsets, and the ACL a new
// object inherits from its parent. Raw fields are read by byte offset through u16at and u32at, so
// the exact layout is tested as well as the accessors. For inheritance, make_acl builds a parent,
// inherit runs the length pass and then the generating pass, and aces_of unpacks the child for
// comparison. Setters keep the caller's pointers, so the SID and ACL buffers must outlive the
// descriptor that refers to them.
uint32_t u32at(const void *p, size_t off) {
    uint32_t v;
    memcpy(&v, (const uint8_t *)p + off, 4);
    return v;
}

// Copies the bytes out, so the offset need not be aligned for a 16-bit read.
uint16_t u16at(const void *p, size_t off) {
    uint16_t v;
    memcpy(&v, (const uint8_t *)p + off, 2);
    return v;
}

// The order is read, write, execute, all. GENERIC_READ therefore maps to 0x120089, GENERIC_WRITE
// to 0x120116 and GENERIC_ALL to 0x1F01FF in the inheritance tests.
const GENERIC_MAPPING files = {0x120089, 0x120116, 0x1200A0, 0x1F01FF};

TEST(SecurityDescriptor, LayoutOnThisPlatform) {
    // The four pointers take 8 bytes each, and the marker fills the 4 bytes that would otherwise
    // pad the header up to offset 8. The relative form has 4 header bytes and four 32-bit offsets,
    // hence 20.
    static_assert(sizeof(SECURITY_DESCRIPTOR) == 40);
    static_assert(offsetof(SECURITY_DESCRIPTOR, Marker) == 4);
    static_assert(offsetof(SECURITY_DESCRIPTOR, Owner) == 8);
    static_assert(offsetof(SECURITY_DESCRIPTOR, Group) == 16);
    static_assert(offsetof(SECURITY_DESCRIPTOR, Sacl) == 24);
    static_assert(offsetof(SECURITY_DESCRIPTOR, Dacl) == 32);
    static_assert(sizeof(SECURITY_DESCRIPTOR_RELATIVE) == 20);
    SECURITY_DESCRIPTOR sd;
    ASSERT_EQ(RtlCreateSecurityDescriptor(&sd, 1), 0u);
    // Compares bytes in memory order, so the marker is checked as text and not as an integer.
    EXPECT_EQ(memcmp((uint8_t *)&sd + 4, "AbSD", 4), 0);
}

TEST(SecurityDescriptor, CreateAndValidate) {
    SECURITY_DESCRIPTOR sd;
    EXPECT_EQ(RtlCreateSecurityDescriptor(&sd, 2), STATUS_UNKNOWN_REVISION);
    ASSERT_EQ(RtlCreateSecurityDescriptor(&sd, 1), 0u);
    EXPECT_EQ(RtlValidSecurityDescriptor(&sd), 1);
    EXPECT_EQ(RtlValidSecurityDescriptor(nullptr), 0);
    // The marker is part of what makes the absolute form valid, so clearing it alone is enough for
    // a refusal.
    sd.Marker = 0;
    EXPECT_EQ(RtlValidSecurityDescriptor(&sd), 0);

    uint8_t rel[24] = {};
    EXPECT_EQ(RtlCreateSelfRelativeSecurityDescriptor(rel, 2), STATUS_UNKNOWN_REVISION);
    ASSERT_EQ(RtlCreateSelfRelativeSecurityDescriptor(rel, 1), 0u);
    EXPECT_EQ(u16at(rel, 2), SE_SELF_RELATIVE);
    EXPECT_EQ(RtlValidSecurityDescriptor(rel), 1);
    // With no owner, group or ACL the length is just the header.
    EXPECT_EQ(RtlLengthSecurityDescriptor(rel), 20u);
}

TEST(SecurityDescriptor, SelfRelativeOffsets) {
    auto owner = sid(5, {18});
    // Room for the 20-byte header and one 12-byte SID directly after it.
    std::vector<uint8_t> rel(32, 0);
    RtlCreateSelfRelativeSecurityDescriptor(rel.data(), 1);
    memcpy(&rel[20], owner.data(), 12);
    // Offset 0 means no owner. Anything from 1 to 19 would point into the header, so 20 is the
    // first offset that can hold a SID.
    const struct {
        uint32_t offset;
        bool valid;
        bool has_owner;
    } cases[] = {{0, true, false},
                 {16, false, false},
                 {1, false, false},
                 {19, false, false},
                 {20, true, true}};
    for (const auto &c : cases) {
        memcpy(&rel[4], &c.offset, 4);
        EXPECT_EQ(RtlValidSecurityDescriptor(rel.data()), c.valid) << c.offset;
        if (!c.valid)
            continue;
        // Both outputs start with values the getter should not return, so the checks notice if it
        // fails to write them.
        PSID got = (PSID)1;
        BOOLEAN defaulted = 9;
        EXPECT_EQ(RtlGetOwnerSecurityDescriptor(rel.data(), &got, &defaulted), 0u);
        EXPECT_EQ(got != nullptr, c.has_owner);
        EXPECT_EQ(defaulted, 0);
    }
    // Any of the four offsets inside the header breaks it.
    uint32_t zero = 0, bad = 8;
    memcpy(&rel[4], &zero, 4);
    // These are the group, SACL and DACL offsets. Each is set back to zero before the next, so one
    // bad field at a time causes the refusal.
    for (int field : {8, 12, 16}) {
        memcpy(&rel[field], &bad, 4);
        EXPECT_EQ(RtlValidSecurityDescriptor(rel.data()), 0) << field;
        memcpy(&rel[field], &zero, 4);
    }
    rel[0] = 2;
    EXPECT_EQ(RtlValidSecurityDescriptor(rel.data()), 0);
}

TEST(SecurityDescriptor, SettersOnlyOnAbsoluteForm) {
    uint8_t rel[20];
    RtlCreateSelfRelativeSecurityDescriptor(rel, 1);
    // A snapshot to prove that the refused setters leave the descriptor untouched.
    uint8_t before[20];
    memcpy(before, rel, 20);
    uint8_t acl[8];
    RtlCreateAcl((PACL)acl, 8, 2);
    auto owner = sid(5, {18});
    EXPECT_EQ(RtlSetDaclSecurityDescriptor(rel, 1, (PACL)acl, 0), STATUS_INVALID_SECURITY_DESCR);
    EXPECT_EQ(RtlSetSaclSecurityDescriptor(rel, 1, (PACL)acl, 0), STATUS_INVALID_SECURITY_DESCR);
    EXPECT_EQ(RtlSetOwnerSecurityDescriptor(rel, owner.data(), 0), STATUS_INVALID_SECURITY_DESCR);
    EXPECT_EQ(RtlSetGroupSecurityDescriptor(rel, owner.data(), 0), STATUS_INVALID_SECURITY_DESCR);
    EXPECT_EQ(memcmp(before, rel, 20), 0);

    SECURITY_DESCRIPTOR sd;
    RtlCreateSecurityDescriptor(&sd, 1);
    sd.Marker = 0;
    EXPECT_EQ(RtlSetDaclSecurityDescriptor(&sd, 1, (PACL)acl, 0), STATUS_INVALID_SECURITY_DESCR);
    // Created afresh because the marker was just cleared; otherwise the marker, and not the
    // revision, would decide the status.
    RtlCreateSecurityDescriptor(&sd, 1);
    sd.Revision = 2;
    EXPECT_EQ(RtlSetOwnerSecurityDescriptor(&sd, owner.data(), 0), STATUS_UNKNOWN_REVISION);
    SECURITY_DESCRIPTOR_CONTROL control;
    uint32_t revision = 0;
    EXPECT_EQ(RtlGetControlSecurityDescriptor(&sd, &control, &revision), STATUS_UNKNOWN_REVISION);
    // The revision is reported even when the call fails, so a caller can see which one was
    // refused.
    EXPECT_EQ(revision, 2u);
    PSID got;
    BOOLEAN d;
    EXPECT_EQ(RtlGetOwnerSecurityDescriptor(&sd, &got, &d), STATUS_UNKNOWN_REVISION);
}

TEST(SecurityDescriptor, SetGetBits) {
    SECURITY_DESCRIPTOR sd;
    RtlCreateSecurityDescriptor(&sd, 1);
    uint8_t acl[8];
    RtlCreateAcl((PACL)acl, 8, 2);
    auto owner = sid(5, {18}), group = sid(5, {32, 544});
    EXPECT_EQ(RtlSetDaclSecurityDescriptor(&sd, 1, (PACL)acl, 1), 0u);
    // Present with a null pointer still sets the present bit, as the control word below shows.
    EXPECT_EQ(RtlSetSaclSecurityDescriptor(&sd, 1, nullptr, 0), 0u);
    EXPECT_EQ(RtlSetOwnerSecurityDescriptor(&sd, owner.data(), 1), 0u);
    EXPECT_EQ(RtlSetGroupSecurityDescriptor(&sd, group.data(), 0), 0u);
    SECURITY_DESCRIPTOR_CONTROL control;
    uint32_t revision;
    EXPECT_EQ(RtlGetControlSecurityDescriptor(&sd, &control, &revision), 0u);
    // The group was set with defaulted 0, so its bit is missing here.
    EXPECT_EQ(control, SE_DACL_PRESENT | SE_DACL_DEFAULTED | SE_SACL_PRESENT | SE_OWNER_DEFAULTED);
    // Setting the same DACL again with defaulted 0 must clear the earlier bit, not just leave it.
    EXPECT_EQ(RtlSetDaclSecurityDescriptor(&sd, 1, (PACL)acl, 0), 0u);
    BOOLEAN present = 0, defaulted = 1;
    PACL got = nullptr;
    EXPECT_EQ(RtlGetDaclSecurityDescriptor(&sd, &present, &got, &defaulted), 0u);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(got, (PACL)acl);
    EXPECT_EQ(defaulted, 0);
    EXPECT_EQ(RtlSetDaclSecurityDescriptor(&sd, 0, nullptr, 0), 0u);
    // A marker pointer: an absent DACL must leave it alone, while the present null SACL read next
    // must overwrite it with null.
    got = (PACL)1;
    EXPECT_EQ(RtlGetDaclSecurityDescriptor(&sd, &present, &got, &defaulted), 0u);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(got, (PACL)1); // untouched when absent
    EXPECT_EQ(RtlGetSaclSecurityDescriptor(&sd, &present, &got, &defaulted), 0u);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(got, nullptr);
    PSID s;
    EXPECT_EQ(RtlGetGroupSecurityDescriptor(&sd, &s, &defaulted), 0u);
    EXPECT_EQ(s, (PSID)group.data());
    EXPECT_EQ(defaulted, 0);
    // A null owner is accepted and removes the earlier one; the descriptor remains valid without
    // it.
    EXPECT_EQ(RtlSetOwnerSecurityDescriptor(&sd, nullptr, 0), 0u);
    EXPECT_EQ(RtlGetOwnerSecurityDescriptor(&sd, &s, &defaulted), 0u);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(RtlValidSecurityDescriptor(&sd), 1);
}

TEST(SecurityDescriptor, Lengths) {
    SECURITY_DESCRIPTOR sd;
    RtlCreateSecurityDescriptor(&sd, 1);
    auto owner = sid(1, {0});
    std::vector<uint8_t> acl(30);
    RtlCreateAcl((PACL)acl.data(), 30, 2);
    RtlSetOwnerSecurityDescriptor(&sd, owner.data(), 0);
    RtlSetDaclSecurityDescriptor(&sd, 1, (PACL)acl.data(), 0);
    // The ACL is 30 bytes, but its slot is rounded up to 32.
    EXPECT_EQ(RtlLengthSecurityDescriptor(&sd), 20u + 12 + 32);
    // The used length counts only the 8-byte ACL header while there are no ACEs, not the space
    // reserved for them.
    EXPECT_EQ(RtlLengthUsedSecurityDescriptor(&sd), 20u + 12 + 8);
    RtlAddAccessAllowedAce((PACL)acl.data(), 2, 1, owner.data());
    // The ACE takes 8 + 12 = 20 bytes, so the ACL now uses 28 of its 30.
    EXPECT_EQ(RtlLengthUsedSecurityDescriptor(&sd), 20u + 12 + 28);
    RtlSetDaclSecurityDescriptor(&sd, 0, nullptr, 0); // an absent DACL does not count
    EXPECT_EQ(RtlLengthSecurityDescriptor(&sd), 20u + 12);
}

TEST(SecurityDescriptor, MakeSelfRelative) {
    SECURITY_DESCRIPTOR sd;
    RtlCreateSecurityDescriptor(&sd, 1);
    auto owner = sid(1, {0});
    std::vector<uint8_t> acl(28);
    RtlCreateAcl((PACL)acl.data(), 28, 2);
    ASSERT_EQ(RtlAddAccessAllowedAce((PACL)acl.data(), 2, 0x1F01FF, owner.data()), 0u);
    RtlSetOwnerSecurityDescriptor(&sd, owner.data(), 1);
    RtlSetDaclSecurityDescriptor(&sd, 1, (PACL)acl.data(), 0);

    std::vector<uint8_t> out(64, 0xEE);
    // The copy needs 20 + 28 + 12 = 60 bytes, so this is one too few. The call must report 60 and
    // write nothing, and the next call relies on the length it stored.
    uint32_t length = 59;
    EXPECT_EQ(RtlMakeSelfRelativeSD(&sd, out.data(), &length), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 60u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(RtlMakeSelfRelativeSD(&sd, out.data(), &length), 0u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(u16at(out.data(), 2), SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_OWNER_DEFAULTED);
    // The DACL comes directly after the header at 20, and the owner follows it at 20 + 28 = 48.
    // Parts that are absent keep offset 0.
    EXPECT_EQ(u32at(out.data(), 4), 48u);  // owner
    EXPECT_EQ(u32at(out.data(), 8), 0u);   // group
    EXPECT_EQ(u32at(out.data(), 12), 0u);  // SACL
    EXPECT_EQ(u32at(out.data(), 16), 20u); // DACL
    EXPECT_EQ(memcmp(&out[20], acl.data(), 28), 0);
    EXPECT_EQ(memcmp(&out[48], owner.data(), 12), 0);
    // The filler just past the 60 bytes must survive, which shows that the copy stops at the
    // length it reported.
    EXPECT_EQ(out[60], 0xEE);
    EXPECT_EQ(RtlValidSelfRelativeSDLength(out.data(), 60), 1);
    EXPECT_EQ(RtlLengthSecurityDescriptor(out.data()), 60u);

    // Self-relative to self-relative, and the absolute-only variant.
    std::vector<uint8_t> again(60);
    length = 60;
    // Copying a descriptor already in this layout must give identical bytes.
    EXPECT_EQ(RtlMakeSelfRelativeSD(out.data(), again.data(), &length), 0u);
    EXPECT_EQ(memcmp(again.data(), out.data(), 60), 0);
    EXPECT_EQ(RtlAbsoluteToSelfRelativeSD(out.data(), again.data(), &length),
              STATUS_BAD_DESCRIPTOR_FORMAT);
    EXPECT_EQ(RtlAbsoluteToSelfRelativeSD(&sd, again.data(), &length), 0u);

    // An ACL slot is rounded up to 4 and padded with zeros.
    std::vector<uint8_t> odd(30, 0x55);
    RtlCreateAcl((PACL)odd.data(), 30, 2);
    RtlSetDaclSecurityDescriptor(&sd, 1, (PACL)odd.data(), 0);
    std::vector<uint8_t> padded(64, 0xEE);
    // Exactly enough: 20 for the header, 32 for the rounded ACL slot and 12 for the owner.
    length = 64;
    EXPECT_EQ(RtlMakeSelfRelativeSD(&sd, padded.data(), &length), 0u);
    EXPECT_EQ(u32at(padded.data(), 4), 52u);
    // Bytes 50 and 51 lie between the end of the 30-byte ACL and the owner at 52. The buffer was
    // filled with 0xEE, so zeros here were written by the copy.
    EXPECT_EQ(padded[50], 0);
    EXPECT_EQ(padded[51], 0);
}

TEST(SecurityDescriptor, PresentNullDaclStaysPresent) {
    SECURITY_DESCRIPTOR sd;
    RtlCreateSecurityDescriptor(&sd, 1);
    // Present but null has to stay distinct from absent. In the flat form both have offset 0, so
    // only the control bit tells them apart.
    RtlSetDaclSecurityDescriptor(&sd, 1, nullptr, 0);
    uint8_t out[20];
    uint32_t length = sizeof out;
    ASSERT_EQ(RtlMakeSelfRelativeSD(&sd, out, &length), 0u);
    EXPECT_EQ(u32at(out, 16), 0u);
    EXPECT_TRUE(u16at(out, 2) & SE_DACL_PRESENT);
    BOOLEAN present = 0, defaulted = 1;
    PACL dacl = (PACL)1;
    EXPECT_EQ(RtlGetDaclSecurityDescriptor(out, &present, &dacl, &defaulted), 0u);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(dacl, nullptr);
    EXPECT_EQ(RtlValidSelfRelativeSDLength(out, 20), 1);
}

// ---- Inheritance ----------------------------------------------------------------------------

struct Ace {
    // One ACE in unpacked form. sid holds everything after the mask, so an ACE read from a child
    // keeps any bytes that follow its SID.
    uint8_t type, flags;
    uint32_t mask;
    std::vector<uint8_t> sid;
};

// Packs the ACEs without slack and without checking them, so AclSize equals the bytes in use. A
// 12-byte SID gives a 20-byte ACE and a 28-byte ACL.
std::vector<uint8_t> make_acl(const std::vector<Ace> &aces) {
    std::vector<uint8_t> acl(8);
    for (const Ace &a : aces) {
        uint16_t size = (uint16_t)(8 + a.sid.size());
        size_t at = acl.size();
        acl.resize(at + size);
        acl[at] = a.type;
        acl[at + 1] = a.flags;
        memcpy(&acl[at + 2], &size, 2);
        memcpy(&acl[at + 4], &a.mask, 4);
        memcpy(&acl[at + 8], a.sid.data(), a.sid.size());
    }
    uint16_t size = (uint16_t)acl.size(), count = (uint16_t)aces.size();
    acl[0] = 2;
    memcpy(&acl[2], &size, 2);
    memcpy(&acl[4], &count, 2);
    return acl;
}

std::vector<Ace> aces_of(const std::vector<uint8_t> &acl) {
    std::vector<Ace> out;
    for (uint32_t i = 0; i < u16at(acl.data(), 4); i++) {
        void *p;
        EXPECT_EQ(RtlGetAce((PACL)acl.data(), i, &p), 0u);
        const uint8_t *a = (const uint8_t *)p;
        Ace x{a[0], a[1], u32at(a, 4), {}};
        // Copies up to AceSize instead of working out the SID's own length, so extra bytes would
        // show up as a mismatch.
        x.sid.assign(a + 8, a + u16at(a, 2));
        out.push_back(x);
    }
    return out;
}

// Runs both passes; returns the status and the inherited ACL.
NTSTATUS inherit(const std::vector<uint8_t> &parent, bool container, PSID owner, PSID group,
                 bool substitute, std::vector<uint8_t> *child) {
    uint32_t length = 0;
    NTSTATUS st = RtlpLengthInheritAcl((PACL)parent.data(), container, owner, group, &files,
                                       &length, substitute);
    // On failure child is left as it was, so after a failed call it may still hold an earlier
    // result.
    if (st != STATUS_SUCCESS)
        return st;
    // The child gets exactly the length from the first pass, so the test fails if the two passes
    // disagree and the ACEs do not fit. The header must be created before the second pass, which
    // adds ACEs to an existing ACL.
    child->assign(length, 0xEE);
    EXPECT_EQ(RtlCreateAcl((PACL)child->data(), length, 2), 0u);
    st = RtlpGenerateInheritAcl((PACL)parent.data(), container, owner, group, &files,
                                (PACL)child->data(), substitute);
    EXPECT_EQ(RtlValidAclLength((PACL)child->data(), length), 1);
    return st;
}

TEST(Inheritance, CreatorOwnerIntoDirectory) {
    auto creator = sid(3, {0}), owner = sid(5, {21, 1, 2, 3, 1001}), group = sid(5, {32, 545});
    // One inheritable ACE becomes two in a directory. The first applies to the directory itself,
    // with the owner's SID and a mapped mask. The second is inherit-only and keeps the creator SID
    // and the generic mask, so that objects created further down can resolve them for their own
    // owner.
    auto parent = make_acl({{0, CONTAINER_INHERIT_ACE, GENERIC_ALL, creator}});
    std::vector<uint8_t> child;
    ASSERT_EQ(inherit(parent, true, owner.data(), group.data(), true, &child), 0u);
    auto got = aces_of(child);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, 0);
    EXPECT_EQ(got[0].flags, 0);
    EXPECT_EQ(got[0].mask, 0x1F01FFu);
    EXPECT_EQ(got[0].sid, owner);
    EXPECT_EQ(got[1].flags, CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE);
    EXPECT_EQ(got[1].mask, GENERIC_ALL);
    EXPECT_EQ(got[1].sid, creator);
    // The owner SID is 28 bytes and the creator SID 12, so the child is 8 + 36 + 20 = 64 bytes.
    EXPECT_EQ(child.size(), 8u + (8 + owner.size()) + (8 + creator.size()));

    // Without substitution the creator SID stays.
    ASSERT_EQ(inherit(parent, true, owner.data(), group.data(), false, &child), 0u);
    EXPECT_EQ(aces_of(child)[0].sid, creator);

    // Sub-authority 1 stands for the group as 0 does for the owner, so here the group's SID must
    // be substituted.
    auto cgroup = sid(3, {1});
    auto gparent =
        make_acl({{1, CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE, GENERIC_READ, cgroup}});
    ASSERT_EQ(inherit(gparent, false, owner.data(), group.data(), true, &child), 0u);
    got = aces_of(child);
    ASSERT_EQ(got.size(), 1u); // no inherit-only copy for a file
    EXPECT_EQ(got[0].type, 1);
    EXPECT_EQ(got[0].sid, group);
    EXPECT_EQ(got[0].mask, 0x120089u);
}

TEST(Inheritance, NothingToInherit) {
    auto creator = sid(3, {0}), owner = sid(5, {18});
    std::vector<uint8_t> child;
    auto dir_only = make_acl({{0, CONTAINER_INHERIT_ACE, GENERIC_ALL, creator}});
    // An ACE meant only for containers gives a file nothing. The result is a status of its own,
    // not success with an empty ACL.
    EXPECT_EQ(inherit(dir_only, false, owner.data(), owner.data(), true, &child),
              STATUS_NO_INHERITANCE);
    // For a directory an object-only ACE matters just as something to pass on to files, and the
    // no-propagate flag rules that out.
    auto no_propagate =
        make_acl({{0, OBJECT_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE, GENERIC_ALL, creator}});
    EXPECT_EQ(inherit(no_propagate, true, owner.data(), owner.data(), true, &child),
              STATUS_NO_INHERITANCE);
    auto none = make_acl({{0, 0, GENERIC_ALL, owner}});
    EXPECT_EQ(inherit(none, true, owner.data(), owner.data(), true, &child), STATUS_NO_INHERITANCE);
}

TEST(Inheritance, ZeroMaskKeepsOnlyInheritOnlyCopy) {
    auto world = sid(1, {0}), owner = sid(5, {18});
    // 0x02000000 (maximum allowed) survives no mapping and is outside 0x011FFFFF.
    auto parent = make_acl({{0, CONTAINER_INHERIT_ACE, 0x02000000u, world}});
    std::vector<uint8_t> child;
    ASSERT_EQ(inherit(parent, true, owner.data(), owner.data(), true, &child), 0u);
    // The effective ACE ends up with mask 0 and is dropped, since 0x02000000 & 0x011FFFFF is 0.
    // The inherit-only copy keeps the original mask. A file gets no such copy, so the same parent
    // leaves it nothing.
    auto got = aces_of(child);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].flags, CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE);
    EXPECT_EQ(got[0].mask, 0x02000000u);
    EXPECT_EQ(inherit(parent, false, owner.data(), owner.data(), true, &child),
              STATUS_NO_INHERITANCE);
}

TEST(Inheritance, AuditFlagsStayAndOpaqueAcesCopy) {
    auto world = sid(1, {0}), owner = sid(5, {18});
    auto parent = make_acl({
        {2, OBJECT_INHERIT_ACE | SUCCESSFUL_ACCESS_ACE_FLAG, GENERIC_WRITE, world},
        {9, OBJECT_INHERIT_ACE, 0xF0000000u, world},
    });
    std::vector<uint8_t> child;
    ASSERT_EQ(inherit(parent, false, owner.data(), owner.data(), true, &child), 0u);
    auto got = aces_of(child);
    ASSERT_EQ(got.size(), 2u);
    // The inheritance bits are removed for a file, but the audit bit says when to log and must
    // stay.
    EXPECT_EQ(got[0].flags, SUCCESSFUL_ACCESS_ACE_FLAG);
    EXPECT_EQ(got[0].mask, 0x120116u);
    EXPECT_EQ(got[1].type, 9);
    EXPECT_EQ(got[1].mask, 0xF0000000u); // carried unmapped
    EXPECT_EQ(got[1].flags, 0);
}

TEST(Inheritance, BrokenParentAndNewAcl) {
    auto world = sid(1, {0}), owner = sid(5, {18});
    auto parent = make_acl({{0, OBJECT_INHERIT_ACE, GENERIC_READ, world}});
    // Byte 10 is the low byte of the first ACE's size: 8 for the ACL header plus 2 into the ACE.
    // It now claims 200 bytes in a 28-byte ACL.
    parent[10] = 200; // AceSize past the ACL
    uint32_t length;
    EXPECT_EQ(RtlpLengthInheritAcl((PACL)parent.data(), 0, owner.data(), owner.data(), &files,
                                   &length, 1),
              STATUS_BAD_INHERITANCE_ACL);
    auto good = make_acl({{0, OBJECT_INHERIT_ACE, GENERIC_READ, world}});
    uint8_t small[16];
    RtlCreateAcl((PACL)small, 16, 2); // too small for the 20-byte ACE
    EXPECT_EQ(RtlpGenerateInheritAcl((PACL)good.data(), 0, owner.data(), owner.data(), &files,
                                     (PACL)small, 1),
              STATUS_BAD_INHERITANCE_ACL);
    // The ACE that did not fit must not be counted, so the target stays a valid empty ACL.
    EXPECT_EQ(u16at(small, 4), 0);
}

TEST(Inheritance, ApplyAclToObject) {
    auto world = sid(1, {0});
    auto acl = make_acl({
        {0, 0, GENERIC_READ | 0x00800000u, world},
        {2, 0, GENERIC_ALL | ACCESS_SYSTEM_SECURITY, world},
        {1, INHERIT_ONLY_ACE, GENERIC_ALL, world},
        {7, 0, GENERIC_ALL, world},
    });
    // Works in place and changes only ACEs that apply to the object itself. The inherit-only ACE
    // and the one of type 7 must come through with their generic masks intact.
    RtlpApplyAclToObject((PACL)acl.data(), &files);
    auto got = aces_of(acl);
    EXPECT_EQ(got[0].mask, 0x120089u); // bits outside the all mask dropped
    // ACCESS_SYSTEM_SECURITY is not part of the file mapping, yet it has to survive next to the
    // mapped bits.
    EXPECT_EQ(got[1].mask, 0x1F01FFu | ACCESS_SYSTEM_SECURITY);
    EXPECT_EQ(got[2].mask, GENERIC_ALL);
    EXPECT_EQ(got[3].mask, GENERIC_ALL);
    // A null ACL is accepted and there is nothing to map; the check is that the call returns.
    RtlpApplyAclToObject(nullptr, &files);
}

TEST(Inheritance, StaticsInitIdempotent) {
    EXPECT_EQ(RtlStaticsInit(), 0u);
    // A repeated call must also report success, so callers need not track whether it has run.
    EXPECT_EQ(RtlStaticsInit(), 0u);
}

} // namespace
