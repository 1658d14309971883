// Set and query security, the ACL well-formedness check and descriptors built from tables.
#include "sectest.h"

#include <memory>

namespace {

using sectest::AbsSD;
using sectest::acl;
using sectest::sid;

uint16_t control(PSECURITY_DESCRIPTOR sd) {
    uint16_t c;
    memcpy(&c, (uint8_t *)sd + 2, 2);
    return c;
}

// A self-relative descriptor in an lmmalloc block, as objects keep them.
PSECURITY_DESCRIPTOR object_sd(PSECURITY_DESCRIPTOR abs) {
    auto rel = sectest::self_relative(abs);
    void *p = lmmalloc(rel.size());
    memcpy(p, rel.data(), rel.size());
    return p;
}

class SdEdit : public ::testing::Test {
protected:
    void SetUp() override {
        sectest::init_security();
        user = std::make_unique<sectest::User>(
            U, std::vector<std::pair<std::vector<uint8_t>, uint32_t>>{{G, 0x7}});
    }
    std::vector<uint8_t> U = sid(5, {21, 1, 2, 3, 1000});
    std::vector<uint8_t> G = sid(5, {21, 1, 2, 3, 513});
    std::unique_ptr<sectest::User> user;
};

TEST_F(SdEdit, QuerySizes) {
    auto dacl = acl({{0, 0, 0x1, SeWorldSid}});
    auto sacl = acl({{2, 0x40, 0x1, SeWorldSid}});
    AbsSD abs(U.data(), G.data(), &dacl, true, &sacl);
    PSECURITY_DESCRIPTOR sd = object_sd(abs.get());
    uint8_t buf[256];
    uint32_t len = 47;
    EXPECT_EQ(SeQuerySecurityDescriptorInfo(nullptr, OWNER_SECURITY_INFORMATION, buf, &len, &sd),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 48u);
    ASSERT_EQ(SeQuerySecurityDescriptorInfo(nullptr, OWNER_SECURITY_INFORMATION, buf, &len, &sd),
              STATUS_SUCCESS);
    EXPECT_EQ(len, 48u);
    PSID owner, group;
    BOOLEAN d, present;
    PACL a;
    RtlGetOwnerSecurityDescriptor(buf, &owner, &d);
    RtlGetGroupSecurityDescriptor(buf, &group, &d);
    RtlGetDaclSecurityDescriptor(buf, &present, &a, &d);
    EXPECT_TRUE(RtlEqualSid(owner, U.data()));
    EXPECT_EQ(group, nullptr);
    EXPECT_FALSE(present);

    len = sizeof buf;
    ASSERT_EQ(SeQuerySecurityDescriptorInfo(nullptr, 0xF, buf, &len, &sd), STATUS_SUCCESS);
    EXPECT_EQ(len, 20u + 28 + 28 + 28 + 28);
    EXPECT_EQ(control(buf), SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_SACL_PRESENT);
    len = sizeof buf;
    ASSERT_EQ(SeQuerySecurityDescriptorInfo(nullptr, DACL_SECURITY_INFORMATION, buf, &len, &sd),
              STATUS_SUCCESS);
    EXPECT_EQ(len, 48u);

    PSECURITY_DESCRIPTOR none = nullptr;
    len = 19;
    EXPECT_EQ(SeQuerySecurityDescriptorInfo(nullptr, 0xF, buf, &len, &none),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 20u);
    ASSERT_EQ(SeQuerySecurityDescriptorInfo(nullptr, 0xF, buf, &len, &none), STATUS_SUCCESS);
    EXPECT_EQ(control(buf), SE_SELF_RELATIVE);
    lmfree(sd);
}

TEST_F(SdEdit, QueryCopiesDefaultedBits) {
    auto dacl = acl({{0, 0, 0x1, SeWorldSid}});
    SECURITY_DESCRIPTOR abs;
    RtlCreateSecurityDescriptor(&abs, 1);
    RtlSetOwnerSecurityDescriptor(&abs, U.data(), 1);
    RtlSetGroupSecurityDescriptor(&abs, G.data(), 1);
    RtlSetDaclSecurityDescriptor(&abs, 1, (PACL)dacl.data(), 1);
    PSECURITY_DESCRIPTOR sd = object_sd(&abs);
    uint8_t buf[256];
    uint32_t len = sizeof buf;
    ASSERT_EQ(SeQuerySecurityDescriptorInfo(
                  nullptr, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, buf, &len, &sd),
              STATUS_SUCCESS);
    EXPECT_EQ(control(buf),
              SE_SELF_RELATIVE | SE_OWNER_DEFAULTED | SE_DACL_PRESENT | SE_DACL_DEFAULTED);
    lmfree(sd);
}

TEST_F(SdEdit, SetReplacesChosenParts) {
    auto dacl = acl({{0, 0, 0x1, SeWorldSid}});
    AbsSD abs(U.data(), G.data(), &dacl);
    PSECURITY_DESCRIPTOR sd = object_sd(abs.get());

    // New DACL with generic bits: mapped; owner and group kept.
    auto ndacl = acl({{0, 0, GENERIC_READ, U.data()}, {1, 0, 0x2, SeWorldSid}});
    AbsSD mod(nullptr, nullptr, &ndacl);
    ASSERT_EQ(SeSetSecurityDescriptorInfo(nullptr, &user->subject, DACL_SECURITY_INFORMATION,
                                          mod.get(), &sd, &SepFileMapping),
              STATUS_SUCCESS);
    ASSERT_TRUE(RtlValidSelfRelativeSDLength(sd, RtlLengthSecurityDescriptor(sd)));
    PSID owner;
    BOOLEAN d, present;
    PACL a;
    RtlGetOwnerSecurityDescriptor(sd, &owner, &d);
    EXPECT_TRUE(RtlEqualSid(owner, U.data()));
    RtlGetDaclSecurityDescriptor(sd, &present, &a, &d);
    ASSERT_TRUE(present);
    ASSERT_EQ(a->AceCount, 2);
    uint32_t mask;
    memcpy(&mask, (uint8_t *)a + 12, 4);
    EXPECT_EQ(mask, 0x00120089u);
    memcpy(&mask, (uint8_t *)ndacl.data() + 12, 4);
    EXPECT_EQ(mask, GENERIC_READ) << "the modification is not changed";

    // A modification without a DACL removes it.
    AbsSD nodacl(nullptr, nullptr, nullptr, false);
    ASSERT_EQ(SeSetSecurityDescriptorInfo(nullptr, &user->subject, DACL_SECURITY_INFORMATION,
                                          nodacl.get(), &sd, &SepFileMapping),
              STATUS_SUCCESS);
    EXPECT_FALSE(control(sd) & SE_DACL_PRESENT);
    EXPECT_EQ(RtlLengthSecurityDescriptor(sd), 20u + 28 + 28);

    // Owner: only a SID the subject may own.
    auto other = sid(5, {21, 9});
    AbsSD bad_owner(other.data(), nullptr, nullptr, false);
    std::vector<uint8_t> before((uint8_t *)sd, (uint8_t *)sd + RtlLengthSecurityDescriptor(sd));
    PSECURITY_DESCRIPTOR keep = sd;
    EXPECT_EQ(SeSetSecurityDescriptorInfo(nullptr, &user->subject, OWNER_SECURITY_INFORMATION,
                                          bad_owner.get(), &sd, &SepFileMapping),
              STATUS_INVALID_OWNER);
    EXPECT_EQ(sd, keep);
    EXPECT_EQ(std::vector<uint8_t>((uint8_t *)sd, (uint8_t *)sd + before.size()), before);
    AbsSD good_owner(G.data(), SeWorldSid, nullptr, false);
    user->token->Sids[1].Attributes |= SE_GROUP_OWNER;
    ASSERT_EQ(SeSetSecurityDescriptorInfo(nullptr, &user->subject,
                                          OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                          good_owner.get(), &sd, &SepFileMapping),
              STATUS_SUCCESS);
    PSID group;
    RtlGetOwnerSecurityDescriptor(sd, &owner, &d);
    RtlGetGroupSecurityDescriptor(sd, &group, &d);
    EXPECT_TRUE(RtlEqualSid(owner, G.data()));
    EXPECT_TRUE(RtlEqualSid(group, SeWorldSid));
    lmfree(sd);
}

TEST_F(SdEdit, SetRefusesBadInput) {
    auto dacl = acl({{0, 0, 0x1, SeWorldSid}});
    AbsSD abs(U.data(), G.data(), &dacl);
    PSECURITY_DESCRIPTOR sd = object_sd(abs.get());
    AbsSD mod(nullptr, nullptr, &dacl);
    EXPECT_EQ(
        SeSetSecurityDescriptorInfo(nullptr, &user->subject, 4, nullptr, &sd, &SepFileMapping),
        STATUS_INVALID_PARAMETER);
    std::vector<uint8_t> broken(dacl);
    broken[0] = 9; // ACL revision
    AbsSD bad(nullptr, nullptr, &broken);
    EXPECT_EQ(
        SeSetSecurityDescriptorInfo(nullptr, &user->subject, 4, bad.get(), &sd, &SepFileMapping),
        STATUS_INVALID_SECURITY_DESCR);
    PSECURITY_DESCRIPTOR none = nullptr;
    EXPECT_EQ(
        SeSetSecurityDescriptorInfo(nullptr, &user->subject, 4, mod.get(), &none, &SepFileMapping),
        STATUS_NO_SECURITY_ON_OBJECT);
    PSECURITY_DESCRIPTOR absolute = abs.get();
    EXPECT_EQ(SeSetSecurityDescriptorInfo(nullptr, &user->subject, 4, mod.get(), &absolute,
                                          &SepFileMapping),
              STATUS_BAD_DESCRIPTOR_FORMAT);
    lmfree(sd);
}

TEST_F(SdEdit, SetOnObjectWithoutOwner) {
    AbsSD abs(nullptr, nullptr, nullptr, false);
    PSECURITY_DESCRIPTOR sd = object_sd(abs.get());
    auto dacl = acl({{0, 0, 0x1, SeWorldSid}});
    AbsSD mod(nullptr, nullptr, &dacl);
    ASSERT_EQ(
        SeSetSecurityDescriptorInfo(nullptr, &user->subject, 4, mod.get(), &sd, &SepFileMapping),
        STATUS_SUCCESS);
    EXPECT_EQ(RtlLengthSecurityDescriptor(sd), 20u + 28);
    lmfree(sd);
}

TEST_F(SdEdit, CheckAcl) {
    auto good = acl({{0, 0, 0x1, SeWorldSid}, {7, 0, 0, SeWorldSid}});
    EXPECT_TRUE(SepCheckAcl((ACL *)good.data(), (uint32_t)good.size()));
    EXPECT_FALSE(SepCheckAcl((ACL *)good.data(), (uint32_t)good.size() + 4));
    auto empty = acl({});
    EXPECT_TRUE(SepCheckAcl((ACL *)empty.data(), 8));
    auto edit = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> b(good);
        b[at] = v;
        return b;
    };
    const struct {
        const char *name;
        std::vector<uint8_t> a;
    } bad[] = {
        {"revision", edit(0, 4)},
        {"count beyond the ACEs", edit(4, 3)},
        {"ACE past the end", edit(10, 200)},
        {"ACE shorter than 4", edit(10, 2)},
        {"known ACE shorter than 12", edit(10, 8)},
        {"SID beyond the ACL", edit(8 + 8 + 1, 15)},
    };
    for (const auto &b : bad)
        EXPECT_FALSE(SepCheckAcl((ACL *)b.a.data(), (uint32_t)b.a.size())) << b.name;
    EXPECT_FALSE(SepCheckAcl((ACL *)good.data(), 4));
}

TEST_F(SdEdit, DescriptorsFromTables) {
    const ACE_TEMPLATE both[] = {
        {0, 0x3, 0, 0x001F01FF, &SeAliasAdminsSid},
        {2, 0, 0xC0, 0x001F01FF, &SeWorldSid},
    };
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(NetpCreateSecurityDescriptor(both, 2, SeLocalSystemSid, SeAliasAdminsSid, &sd),
              STATUS_SUCCESS);
    ASSERT_TRUE(RtlValidSecurityDescriptor(sd));
    BOOLEAN present, d;
    PACL dacl, sacl;
    RtlGetDaclSecurityDescriptor(sd, &present, &dacl, &d);
    ASSERT_TRUE(present);
    EXPECT_EQ(dacl->AceCount, 1);
    EXPECT_EQ(((uint8_t *)dacl)[9], 3);
    RtlGetSaclSecurityDescriptor(sd, &present, &sacl, &d);
    ASSERT_TRUE(present);
    EXPECT_EQ(sacl->AceCount, 1);
    EXPECT_EQ(((uint8_t *)sacl)[8], 2);
    EXPECT_EQ(((uint8_t *)sacl)[9], 0xC0);
    PSID owner;
    RtlGetOwnerSecurityDescriptor(sd, &owner, &d);
    EXPECT_TRUE(RtlEqualSid(owner, SeLocalSystemSid));
    EXPECT_FALSE(d);
    lmfree(sd);

    const ACE_TEMPLATE allowed[] = {{0, 0, 0, 0x1, &SeWorldSid}, {1, 0, 0, 0x2, &SeWorldSid}};
    ASSERT_EQ(NetpCreateSecurityDescriptor(allowed, 2, SeLocalSystemSid, SeLocalSystemSid, &sd),
              STATUS_SUCCESS);
    RtlGetSaclSecurityDescriptor(sd, &present, &sacl, &d);
    EXPECT_FALSE(present);
    RtlGetDaclSecurityDescriptor(sd, &present, &dacl, &d);
    EXPECT_EQ(dacl->AceCount, 2);
    EXPECT_EQ(((uint8_t *)dacl)[8 + 20], 1);
    lmfree(sd);

    const ACE_TEMPLATE alarm[] = {{3, 0, 0, 0x1, &SeWorldSid}};
    sd = (PSECURITY_DESCRIPTOR)1;
    EXPECT_EQ(NetpCreateSecurityDescriptor(alarm, 1, SeLocalSystemSid, SeLocalSystemSid, &sd),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sd, nullptr);
}

} // namespace
