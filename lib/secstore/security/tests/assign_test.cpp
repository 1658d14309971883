// Descriptor assignment and ACL inheritance.
#include "sectest.h"

#include <memory>

namespace {

using sectest::AbsSD;
using sectest::acl;
using sectest::sid;

struct Ace {
    uint8_t type, flags;
    ACCESS_MASK mask;
    std::vector<uint8_t> sid;
    bool operator==(const Ace &o) const {
        return type == o.type && flags == o.flags && mask == o.mask && sid == o.sid;
    }
};

std::vector<uint8_t> sid_bytes(PSID s) {
    const uint8_t *p = (const uint8_t *)s;
    return std::vector<uint8_t>(p, p + 8 + 4 * p[1]);
}

std::vector<Ace> aces(PACL a) {
    std::vector<Ace> out;
    if (!a)
        return out;
    const uint8_t *p = (const uint8_t *)a + 8;
    for (int i = 0; i < a->AceCount; i++) {
        Ace e;
        e.type = p[0];
        e.flags = p[1];
        memcpy(&e.mask, p + 4, 4);
        e.sid = sid_bytes((PSID)(p + 8));
        out.push_back(e);
        p += p[2] | p[3] << 8;
    }
    return out;
}

struct Parts {
    PSID owner = nullptr, group = nullptr;
    BOOLEAN dacl_present = 0, sacl_present = 0;
    PACL dacl = nullptr, sacl = nullptr;
};

Parts parts(PSECURITY_DESCRIPTOR sd) {
    Parts p;
    BOOLEAN d;
    RtlGetOwnerSecurityDescriptor(sd, &p.owner, &d);
    RtlGetGroupSecurityDescriptor(sd, &p.group, &d);
    RtlGetDaclSecurityDescriptor(sd, &p.dacl_present, &p.dacl, &d);
    RtlGetSaclSecurityDescriptor(sd, &p.sacl_present, &p.sacl, &d);
    return p;
}

class Assign : public ::testing::Test {
protected:
    void SetUp() override {
        sectest::init_security();
        user = std::make_unique<sectest::User>(
            U, std::vector<std::pair<std::vector<uint8_t>, uint32_t>>{{G, 0x7}}, 65534,
            SeSystemDefaultDacl);
    }
    // Assigns and checks that the result is a well-formed self-relative descriptor.
    NTSTATUS assign(PSECURITY_DESCRIPTOR parent, PSECURITY_DESCRIPTOR creator, bool dir,
                    const GENERIC_MAPPING *mapping = &SepFileMapping, bool skip = false) {
        lmfree(result);
        result = nullptr;
        NTSTATUS st = SeAssignSecurity(nullptr, parent, creator, &result, dir, &user->subject,
                                       mapping, 1, skip);
        if (st == STATUS_SUCCESS) {
            EXPECT_TRUE(RtlValidSelfRelativeSDLength(result, RtlLengthSecurityDescriptor(result)));
        } else {
            EXPECT_EQ(result, nullptr);
        }
        return st;
    }
    void TearDown() override { lmfree(result); }
    std::vector<uint8_t> U = sid(5, {21, 1, 1000});
    std::vector<uint8_t> G = sid(5, {21, 1, 513});
    std::unique_ptr<sectest::User> user;
    PSECURITY_DESCRIPTOR result = nullptr;
};

TEST_F(Assign, DefaultsOfTheSubject) {
    ASSERT_EQ(assign(nullptr, nullptr, false), STATUS_SUCCESS);
    Parts p = parts(result);
    EXPECT_TRUE(RtlEqualSid(p.owner, U.data()));
    EXPECT_TRUE(RtlEqualSid(p.group, U.data())); // the token's primary group
    EXPECT_FALSE(p.sacl_present);
    ASSERT_TRUE(p.dacl_present);
    std::vector<Ace> want = {{0, 3, 0x001F01FF, sid_bytes(SeLocalSystemSid)},
                             {0, 3, 0x001F01FF, sid_bytes(SeAliasAdminsSid)}};
    EXPECT_EQ(aces(p.dacl), want);
    // The token's own default DACL is not mapped in place.
    EXPECT_EQ(aces(user->token->DefaultDacl)[0].mask, GENERIC_ALL);
}

TEST_F(Assign, CreatorOwnerInheritance) {
    auto pdacl = acl({{0, CONTAINER_INHERIT_ACE, GENERIC_ALL, SeCreatorOwnerSid}});
    AbsSD parent(SeAliasAdminsSid, SeAliasAdminsSid, &pdacl);
    ASSERT_EQ(assign(parent.get(), nullptr, true), STATUS_SUCCESS);
    std::vector<Ace> dir = {
        {0, 0, 0x001F01FF, U},
        {0, CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE, GENERIC_ALL, sid_bytes(SeCreatorOwnerSid)}};
    EXPECT_EQ(aces(parts(result).dacl), dir);

    // A file inherits nothing from it and falls back to the subject's default DACL.
    ASSERT_EQ(assign(parent.get(), nullptr, false), STATUS_SUCCESS);
    auto file = aces(parts(result).dacl);
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0].sid, sid_bytes(SeLocalSystemSid));

    // A parent whose ACE is object-inherit: the file gets an effective ACE, mapped.
    auto odacl = acl({{0, OBJECT_INHERIT_ACE, GENERIC_READ, SeWorldSid},
                      {1, OBJECT_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE, 0x2, U.data()}});
    AbsSD oparent(SeAliasAdminsSid, SeAliasAdminsSid, &odacl);
    ASSERT_EQ(assign(oparent.get(), nullptr, false), STATUS_SUCCESS);
    std::vector<Ace> f = {{0, 0, 0x00120089, sid_bytes(SeWorldSid)}, {1, 0, 0x2, U}};
    EXPECT_EQ(aces(parts(result).dacl), f);
    // The directory gets only the inherit-only copy of the propagating ACE.
    ASSERT_EQ(assign(oparent.get(), nullptr, true), STATUS_SUCCESS);
    std::vector<Ace> d = {
        {0, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE, GENERIC_READ, sid_bytes(SeWorldSid)}};
    EXPECT_EQ(aces(parts(result).dacl), d);
}

TEST_F(Assign, PrinterMappingGivesAdministrators) {
    ASSERT_EQ(assign(nullptr, nullptr, false, &SpoolerGenericMapping[1]), STATUS_SUCCESS);
    Parts p = parts(result);
    EXPECT_TRUE(RtlEqualSid(p.owner, SeAliasAdminsSid));
    EXPECT_TRUE(RtlEqualSid(p.group, SeAliasAdminsSid));
    ASSERT_EQ(assign(nullptr, nullptr, false, &SpoolerGenericMapping[0]), STATUS_SUCCESS);
    EXPECT_TRUE(RtlEqualSid(parts(result).owner, U.data()));
}

TEST_F(Assign, ExplicitOwnerMustBeValid) {
    auto other = sid(5, {21, 1, 2000});
    auto cdacl = acl({{0, 0, GENERIC_WRITE, SeWorldSid}});
    AbsSD creator(other.data(), G.data(), &cdacl);
    EXPECT_EQ(assign(nullptr, creator.get(), false), STATUS_INVALID_OWNER);
    ASSERT_EQ(assign(nullptr, creator.get(), false, &SepFileMapping, true), STATUS_SUCCESS);
    Parts p = parts(result);
    EXPECT_TRUE(RtlEqualSid(p.owner, other.data()));
    EXPECT_TRUE(RtlEqualSid(p.group, G.data()));
    std::vector<Ace> want = {{0, 0, 0x00120116, sid_bytes(SeWorldSid)}};
    EXPECT_EQ(aces(p.dacl), want) << "explicit ACLs are mapped";
    EXPECT_EQ(aces((PACL)cdacl.data())[0].mask, GENERIC_WRITE) << "the creator's ACL is untouched";
    user->token->Privileges[SE_LM_RESTORE] = 1;
    EXPECT_EQ(assign(nullptr, creator.get(), false), STATUS_SUCCESS);
}

TEST_F(Assign, SaclRules) {
    auto sacl = acl({{2, 0x80, GENERIC_ALL | ACCESS_SYSTEM_SECURITY | 0x00800000, SeWorldSid}});
    AbsSD creator(nullptr, nullptr, nullptr, false, &sacl);
    EXPECT_EQ(assign(nullptr, creator.get(), false), STATUS_PRIVILEGE_NOT_HELD);
    user->token->Privileges[SE_LM_SECURITY] = 1;
    ASSERT_EQ(assign(nullptr, creator.get(), false), STATUS_SUCCESS);
    Parts p = parts(result);
    ASSERT_TRUE(p.sacl_present);
    std::vector<Ace> want = {{2, 0x80, 0x011F01FF, sid_bytes(SeWorldSid)}};
    EXPECT_EQ(aces(p.sacl), want);

    // Inherited from the parent without any privilege.
    user->token->Privileges[SE_LM_SECURITY] = 0;
    auto psacl = acl({{2, 0x40 | OBJECT_INHERIT_ACE, 0x1, SeWorldSid}});
    AbsSD parent(SeAliasAdminsSid, SeAliasAdminsSid, nullptr, false, &psacl);
    ASSERT_EQ(assign(parent.get(), nullptr, false), STATUS_SUCCESS);
    p = parts(result);
    ASSERT_TRUE(p.sacl_present);
    std::vector<Ace> inh = {{2, 0x40, 0x1, sid_bytes(SeWorldSid)}};
    EXPECT_EQ(aces(p.sacl), inh);
    // The parent has no DACL: the default DACL applies.
    EXPECT_EQ(aces(p.dacl).size(), 2u);
}

TEST_F(Assign, DefaultedCreatorDaclLosesToInheritance) {
    auto cdacl = acl({{0, 0, 0x1, SeWorldSid}});
    SECURITY_DESCRIPTOR creator;
    RtlCreateSecurityDescriptor(&creator, 1);
    RtlSetDaclSecurityDescriptor(&creator, 1, (PACL)cdacl.data(), 1);
    auto pdacl = acl({{0, OBJECT_INHERIT_ACE, 0x2, SeWorldSid}});
    AbsSD parent(SeAliasAdminsSid, SeAliasAdminsSid, &pdacl);
    ASSERT_EQ(assign(parent.get(), &creator, false), STATUS_SUCCESS);
    EXPECT_EQ(aces(parts(result).dacl)[0].mask, 0x2u);
    // Nothing to inherit: the defaulted creator DACL is used.
    auto none = acl({{0, 0, 0x4, SeWorldSid}});
    AbsSD barren(SeAliasAdminsSid, SeAliasAdminsSid, &none);
    ASSERT_EQ(assign(barren.get(), &creator, false), STATUS_SUCCESS);
    EXPECT_EQ(aces(parts(result).dacl)[0].mask, 0x1u);
    // A creator with a present null DACL gives a present null DACL.
    SECURITY_DESCRIPTOR open;
    RtlCreateSecurityDescriptor(&open, 1);
    RtlSetDaclSecurityDescriptor(&open, 1, nullptr, 0);
    ASSERT_EQ(assign(barren.get(), &open, false), STATUS_SUCCESS);
    Parts p = parts(result);
    EXPECT_TRUE(p.dacl_present);
    EXPECT_EQ(p.dacl, nullptr);
}

TEST_F(Assign, InheritedAclTooLong) {
    std::vector<uint8_t> big(8);
    big[0] = ACL_REVISION;
    const int n = 2000;
    for (int i = 0; i < n; i++) {
        auto one = acl({{0, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, 0x1, SeWorldSid}});
        big.insert(big.end(), one.begin() + 8, one.end());
    }
    uint16_t size = (uint16_t)big.size(), count = n;
    memcpy(&big[2], &size, 2);
    memcpy(&big[4], &count, 2);
    AbsSD parent(SeAliasAdminsSid, SeAliasAdminsSid, &big);
    EXPECT_EQ(assign(parent.get(), nullptr, true), STATUS_BAD_INHERITANCE_ACL);
    EXPECT_EQ(assign(parent.get(), nullptr, false), STATUS_SUCCESS);
    PACL out = nullptr;
    EXPECT_EQ(SepInheritAcl((PACL)big.data(), 1, U.data(), G.data(), &SepFileMapping, &out, 1),
              STATUS_BAD_INHERITANCE_ACL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(SepInheritAcl(nullptr, 1, U.data(), G.data(), &SepFileMapping, &out, 1),
              STATUS_NO_INHERITANCE);
    big[0] = 3;
    EXPECT_EQ(SepInheritAcl((PACL)big.data(), 1, U.data(), G.data(), &SepFileMapping, &out, 1),
              STATUS_UNKNOWN_REVISION);
}

TEST_F(Assign, ApplyAclToObjectKeepsTheMappingsRights) {
    auto a = acl({{0, 0, GENERIC_READ | 0x00800000, SeWorldSid},
                  {2, 0, GENERIC_ALL | ACCESS_SYSTEM_SECURITY, SeWorldSid},
                  {0, INHERIT_ONLY_ACE, GENERIC_ALL, SeWorldSid}});
    SepApplyAclToObject((PACL)a.data(), &SepShareConnectMapping);
    auto got = aces((PACL)a.data());
    EXPECT_EQ(got[0].mask, 0x00020001u);
    EXPECT_EQ(got[1].mask, 0x010F0003u);
    EXPECT_EQ(got[2].mask, GENERIC_ALL);
    SepApplyAclToObject(nullptr, &SepShareConnectMapping);
}

} // namespace
