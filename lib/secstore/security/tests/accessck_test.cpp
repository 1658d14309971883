// The access check and its privilege helpers.
#include "sectest.h"

#include <memory>

#include "core/fsi.h"

namespace {

using sectest::AbsSD;
using sectest::acl;
using sectest::sid;

class AccessCheck : public ::testing::Test {
protected:
    void SetUp() override {
        sectest::init_security();
        user = std::make_unique<sectest::User>(
            U,
            std::vector<std::pair<std::vector<uint8_t>, uint32_t>>{{G, 0x7}, {D, 0x0}, {W, 0x7}});
    }
    std::vector<uint8_t> U = sid(5, {21, 1, 1000});
    std::vector<uint8_t> G = sid(5, {21, 1, 513});
    std::vector<uint8_t> D = sid(5, {21, 1, 600}); // a group present but not enabled
    std::vector<uint8_t> W = sid(1, {0});
    std::vector<uint8_t> O = sid(5, {21, 1, 2000}); // someone else
    std::unique_ptr<sectest::User> user;
};

struct Case {
    const char *name;
    int sd; // index into the descriptors below
    ACCESS_MASK desired, previously;
    BOOLEAN result;
    ACCESS_MASK granted;
    NTSTATUS status;
};

TEST_F(AccessCheck, Table) {
    PSID u = U.data(), g = G.data(), d = D.data(), w = W.data();
    auto empty = acl({});
    auto a_read = acl({{0, 0, 0x3, u}});
    auto a_deny_stops = acl({{0, 0, 0x1, u}, {1, 0, 0x2, u}, {0, 0, 0x2, u}});
    auto a_deny_passed = acl({{0, 0, 0x1, u}, {1, 0, 0x1, u}, {0, 0, 0x2, u}});
    auto a_inherit_only =
        acl({{0, INHERIT_ONLY_ACE, 0x1, u}, {1, INHERIT_ONLY_ACE, 0x2, u}, {0, 0, 0x2, g}});
    auto a_disabled = acl({{0, 0, 0x1, d}});
    auto a_max = acl({{0, 0, 0x3, u}, {1, 0, 0x2, g}, {0, 0, 0x4, w}});
    auto a_max_deny = acl({{1, 0, 0x2, g}, {0, 0, 0x3, u}});
    auto a_other = acl({{0, 0, 0x1F01FF, O.data()}});
    std::vector<std::unique_ptr<AbsSD>> sds;
    sds.push_back(std::make_unique<AbsSD>(O.data(), g, nullptr, false));  // 0 no DACL
    sds.push_back(std::make_unique<AbsSD>(O.data(), g, nullptr, true));   // 1 null DACL
    sds.push_back(std::make_unique<AbsSD>(O.data(), g, &empty));          // 2 empty
    sds.push_back(std::make_unique<AbsSD>(u, g, &empty));                 // 3 empty, owned
    sds.push_back(std::make_unique<AbsSD>(O.data(), g, &a_read));         // 4
    sds.push_back(std::make_unique<AbsSD>(O.data(), g, &a_deny_stops));   // 5
    sds.push_back(std::make_unique<AbsSD>(O.data(), g, &a_deny_passed));  // 6
    sds.push_back(std::make_unique<AbsSD>(O.data(), g, &a_inherit_only)); // 7
    sds.push_back(std::make_unique<AbsSD>(O.data(), g, &a_disabled));     // 8
    sds.push_back(std::make_unique<AbsSD>(O.data(), g, &a_max));          // 9
    sds.push_back(std::make_unique<AbsSD>(O.data(), g, &a_max_deny));     // 10
    sds.push_back(std::make_unique<AbsSD>(nullptr, nullptr, &empty));     // 11 no owner
    sds.push_back(std::make_unique<AbsSD>(O.data(), g, &a_other));        // 12
    sds.push_back(std::make_unique<AbsSD>(g, g, &empty));                 // 13 group owner
    const ACCESS_MASK MAX = MAXIMUM_ALLOWED, RC = READ_CONTROL, WD = WRITE_DAC;
    const NTSTATUS DENIED = STATUS_ACCESS_DENIED;
    const Case cases[] = {
        {"no DACL grants what is asked", 0, 0x7, 0, 1, 0x7, 0},
        {"no DACL, maximum: the mapping's all", 0, MAX, 0, 1, 0x001F01FF, 0},
        {"null DACL counts as none", 1, 0x10000, 0, 1, 0x10000, 0},
        {"empty DACL denies", 2, 0x1, 0, 0, 0, DENIED},
        {"empty DACL, maximum alone, nothing before", 2, MAX, 0, 0, 0, DENIED},
        {"empty DACL, owner's implicit rights", 3, MAX, 0, 1, RC | WD, 0},
        {"empty DACL, owner asks READ_CONTROL", 3, RC, 0, 1, RC, 0},
        {"empty DACL, owner asks more", 3, MAX | 0x1, 0, 0, 0, DENIED},
        {"allowed", 4, 0x3, 0, 1, 0x3, 0},
        {"allowed plus previously granted", 4, 0x1, 0x100, 1, 0x101, 0},
        {"partly allowed", 4, 0x7, 0, 0, 0x3, DENIED},
        {"deny of a wanted bit stops", 5, 0x3, 0, 0, 0x1, DENIED},
        {"deny of a granted bit is passed", 6, 0x3, 0, 1, 0x3, 0},
        {"inherit-only ACEs take no part", 7, 0x1, 0, 0, 0, DENIED},
        {"inherit-only deny ignored", 7, 0x2, 0, 1, 0x2, 0},
        {"a disabled group does not count", 8, 0x1, 0, 0, 0, DENIED},
        {"maximum collects grants", 9, MAX, 0, 1, 0x7, 0},
        {"maximum: deny before allow", 10, MAX, 0, 1, 0x1, 0},
        {"maximum with a denied bit", 10, MAX | 0x2, 0, 0, MAX, DENIED},
        {"descriptor without owner", 11, MAX, 0, 0, 0, DENIED},
        {"other user's ACE", 12, 0x1, 0, 0, 0, DENIED},
        {"owner through an enabled group", 13, RC, 0, 1, RC, 0},
        {"desired 0, nothing before", 4, 0, 0, 0, 0, DENIED},
        {"desired 0, something before", 4, 0, 0x20, 1, 0x20, 0},
    };
    for (const Case &c : cases) {
        ACCESS_MASK granted = 0xDEAD;
        NTSTATUS status = 0xDEAD;
        BOOLEAN r = SeAccessCheck(nullptr, sds[c.sd]->get(), &user->subject, c.desired,
                                  c.previously, &SepFileMapping, &granted, &status);
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(granted, c.granted) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        // A self-relative copy gives the same answer.
        auto rel = sectest::self_relative(sds[c.sd]->get());
        BOOLEAN r2 = SeAccessCheck(nullptr, rel.data(), &user->subject, c.desired, c.previously,
                                   &SepFileMapping, &granted, &status);
        EXPECT_EQ(r2, c.result) << c.name << " (self-relative)";
    }
    ACCESS_MASK granted;
    NTSTATUS status;
    EXPECT_FALSE(
        SeAccessCheck(nullptr, nullptr, &user->subject, 1, 0, &SepFileMapping, &granted, &status));
    EXPECT_EQ(status, DENIED);
}

TEST_F(AccessCheck, PrivilegesInTheCheck) {
    auto empty = acl({});
    AbsSD sd(O.data(), G.data(), &empty);
    ACCESS_MASK granted;
    NTSTATUS status;
    EXPECT_FALSE(SeAccessCheck(nullptr, sd.get(), &user->subject, ACCESS_SYSTEM_SECURITY, 0,
                               &SepFileMapping, &granted, &status));
    EXPECT_EQ(status, STATUS_PRIVILEGE_NOT_HELD);
    user->token->Privileges[SE_LM_SECURITY] = 1;
    EXPECT_TRUE(SeAccessCheck(nullptr, sd.get(), &user->subject, ACCESS_SYSTEM_SECURITY, 0,
                              &SepFileMapping, &granted, &status));
    EXPECT_EQ(granted, ACCESS_SYSTEM_SECURITY);
    EXPECT_FALSE(SeAccessCheck(nullptr, sd.get(), &user->subject, WRITE_OWNER, 0, &SepFileMapping,
                               &granted, &status));
    user->token->Privileges[SE_LM_TAKE_OWNERSHIP] = 1;
    EXPECT_TRUE(SeAccessCheck(nullptr, sd.get(), &user->subject, WRITE_OWNER, 0, &SepFileMapping,
                              &granted, &status));
    EXPECT_EQ(granted, WRITE_OWNER);
}

TEST_F(AccessCheck, UnixOwnerOfTheFile) {
    auto empty = acl({});
    AbsSD sd(O.data(), G.data(), &empty);
    auto object = std::make_unique<FSI_pathid>();
    memset(object.get(), 0, sizeof(FSI_pathid));
    object->xs.st.st_uid = 65534;
    ACCESS_MASK granted;
    NTSTATUS status;
    EXPECT_TRUE(SeAccessCheck(object.get(), sd.get(), &user->subject, MAXIMUM_ALLOWED, 0,
                              &SepFileMapping, &granted, &status));
    EXPECT_EQ(granted, READ_CONTROL | WRITE_DAC);
    EXPECT_TRUE(SepTokenIsOwner(user->token, sd.get(), object.get()));
    object->xs.st.st_uid = 65533;
    EXPECT_FALSE(SeAccessCheck(object.get(), sd.get(), &user->subject, MAXIMUM_ALLOWED, 0,
                               &SepFileMapping, &granted, &status));

    // The world account never counts as the file's owner.
    sectest::User world(U, {}, SeLmworldUid);
    object->xs.st.st_uid = SeLmworldUid;
    EXPECT_FALSE(SepTokenIsOwner(world.token, sd.get(), object.get()));
    EXPECT_FALSE(SeAccessCheck(object.get(), sd.get(), &world.subject, READ_CONTROL, 0,
                               &SepFileMapping, &granted, &status));
}

TEST_F(AccessCheck, WalkStopsAtTheAclEnd) {
    // AceCount says 40, the ACL holds one ACE: the walk must not read past its size.
    auto a = acl({{0, 0, 0x1, U.data()}});
    uint16_t count = 40;
    memcpy(&a[4], &count, 2);
    std::vector<uint8_t> exact(a);
    AbsSD sd(O.data(), G.data(), &exact);
    ACCESS_MASK granted;
    NTSTATUS status;
    EXPECT_FALSE(SeAccessCheck(nullptr, sd.get(), &user->subject, 0x3, 0, &SepFileMapping, &granted,
                               &status));
    EXPECT_EQ(granted, 0x1u);
    EXPECT_TRUE(SeAccessCheck(nullptr, sd.get(), &user->subject, MAXIMUM_ALLOWED, 0,
                              &SepFileMapping, &granted, &status));
    EXPECT_EQ(granted, 0x1u);
}

TEST_F(AccessCheck, BackupRestoreIntent) {
    const struct {
        ACCESS_MASK desired;
        uint32_t options, flags;
        uint16_t backup, restore;
        ACCESS_MASK granted, left;
    } rows[] = {
        {MAXIMUM_ALLOWED, 0x4000, 1, 1, 1, 0x011E01BF, MAXIMUM_ALLOWED},
        {MAXIMUM_ALLOWED, 0, 1, 1, 1, 0, MAXIMUM_ALLOWED},
        {0x1 | 0x2, 0x4000, 1, 1, 0, 0x1, 0x2},
        {0x1 | 0x2, 0x4000, 1, 0, 1, 0x2, 0x1},
        {0x1 | 0x2, 0x4000, 0, 1, 1, 0x2, 0x1},
        {0x1, 0x4000, 1, 0, 0, 0, 0x1},
    };
    for (const auto &r : rows) {
        sectest::User u(U, {});
        u.token->Privileges[SE_LM_BACKUP] = r.backup;
        u.token->Privileges[SE_LM_RESTORE] = r.restore;
        ACCESS_MASK desired = r.desired, granted = 0;
        SepCheckBackupRestorePrivilege(&desired, &granted, r.options, &u.subject, r.flags);
        EXPECT_EQ(granted, r.granted) << std::hex << r.desired << " " << r.flags;
        EXPECT_EQ(desired, r.left) << std::hex << r.desired << " " << r.flags;
    }
}

TEST_F(AccessCheck, PrivilegePolicyCheck) {
    ACCESS_MASK desired = ACCESS_SYSTEM_SECURITY | WRITE_OWNER | 0x1, granted = 0;
    PRIVILEGE_SET *set = nullptr;
    EXPECT_EQ(SePrivilegePolicyCheck(&desired, &granted, &user->subject, &set),
              STATUS_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(set, nullptr);
    desired = WRITE_OWNER | 0x1;
    EXPECT_EQ(SePrivilegePolicyCheck(&desired, &granted, &user->subject, &set), STATUS_SUCCESS);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(desired, WRITE_OWNER | 0x1);
    user->token->Privileges[SE_LM_SECURITY] = 1;
    user->token->Privileges[SE_LM_TAKE_OWNERSHIP] = 1;
    desired = ACCESS_SYSTEM_SECURITY | WRITE_OWNER | 0x1;
    ASSERT_EQ(SePrivilegePolicyCheck(&desired, &granted, &user->subject, &set), STATUS_SUCCESS);
    EXPECT_EQ(desired, 0x1u);
    EXPECT_EQ(granted, ACCESS_SYSTEM_SECURITY | WRITE_OWNER);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->PrivilegeCount, 2u);
    EXPECT_EQ(set->Control, 0u);
    EXPECT_EQ(set->Privilege[0].Luid.LowPart, 9u);
    EXPECT_EQ(set->Privilege[1].Luid.LowPart, 8u);
    EXPECT_EQ(set->Privilege[1].Attributes, 0x80000000u);
    lmfree(set);
}

TEST_F(AccessCheck, MasksAndAceValidation) {
    const struct {
        uint32_t info;
        ACCESS_MASK set, query;
    } rows[] = {
        {0x1, 0x80000, 0x20000},       {0x2, 0x80000, 0x20000},       {0x4, 0x40000, 0x20000},
        {0x8, 0x01000000, 0x01000000}, {0xF, 0x010C0000, 0x01020000}, {0, 0, 0},
    };
    for (const auto &r : rows) {
        ACCESS_MASK m;
        SeSetSecurityAccessMask(r.info, &m);
        EXPECT_EQ(m, r.set) << r.info;
        SeQuerySecurityAccessMask(r.info, &m);
        EXPECT_EQ(m, r.query) << r.info;
    }
    EXPECT_EQ(GenericMaskToSpecificMask(GENERIC_READ | 0x100, &SepFileMapping), 0x00120189u);
    EXPECT_EQ(GenericMaskToSpecificMask(GENERIC_ALL, &SepShareConnectMapping), 0x000F0003u);

    auto a = acl({{0, 0, 0x1, U.data()}});
    const uint8_t *ace = a.data() + 8;
    EXPECT_TRUE(SepValidateAce(ace, (ACL *)a.data()));
    auto shrink = [&](int delta) {
        std::vector<uint8_t> b(a);
        uint16_t size = (uint16_t)(b[10] | b[11] << 8);
        size = (uint16_t)(size + delta);
        memcpy(&b[10], &size, 2);
        return b;
    };
    auto past_end = shrink(4);
    EXPECT_FALSE(SepValidateAce(past_end.data() + 8, (ACL *)past_end.data()));
    auto sid_outside = shrink(-4);
    EXPECT_FALSE(SepValidateAce(sid_outside.data() + 8, (ACL *)sid_outside.data()));
    auto tiny = shrink(-(int)(a.size() - 8) + 8);
    EXPECT_FALSE(SepValidateAce(tiny.data() + 8, (ACL *)tiny.data()));
}

} // namespace
