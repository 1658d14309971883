// The audit examination of a system ACL.
#include "sectest.h"

#include <memory>

namespace {

using sectest::acl;
using sectest::sid;

class AdtSacl : public ::testing::Test {
protected:
    void SetUp() override {
        sectest::init_security();
        user = std::make_unique<sectest::User>(
            U, std::vector<std::pair<std::vector<uint8_t>, uint32_t>>{{W, 0x7}, {D, 0}});
    }
    std::vector<uint8_t> U = sid(5, {21, 1000});
    std::vector<uint8_t> W = sid(1, {0});
    std::vector<uint8_t> D = sid(5, {21, 600});
    std::unique_ptr<sectest::User> user;
};

TEST_F(AdtSacl, Table) {
    const uint8_t OK = SUCCESSFUL_ACCESS_ACE_FLAG, FAIL = FAILED_ACCESS_ACE_FLAG;
    PSID w = W.data(), d = D.data();
    const struct {
        const char *name;
        std::vector<uint8_t> sacl;
        ACCESS_MASK mask;
        BOOLEAN granted, audit, alarm;
    } rows[] = {
        {"failure audit on refusal", acl({{2, FAIL, 0x1, w}}), 0x1, 0, 1, 0},
        {"failure audit on success", acl({{2, FAIL, 0x1, w}}), 0x1, 1, 0, 0},
        {"success audit", acl({{2, OK, 0x3, w}}), 0x2, 1, 1, 0},
        {"no common bit", acl({{2, OK, 0x4, w}}), 0x3, 1, 0, 0},
        {"alarm and audit", acl({{3, OK | FAIL, 0x1, w}, {2, OK, 0x1, w}}), 0x1, 1, 1, 1},
        {"inherit-only skipped", acl({{2, OK | INHERIT_ONLY_ACE, 0x1, w}}), 0x1, 1, 0, 0},
        {"disabled group", acl({{2, OK, 0x1, d}}), 0x1, 1, 0, 0},
        {"allowed ACEs do not audit", acl({{0, OK, 0x1, w}}), 0x1, 1, 0, 0},
        {"empty", acl({}), 0x1, 1, 0, 0},
    };
    for (const auto &r : rows) {
        BOOLEAN audit = 9, alarm = 9;
        AdtExamineSacl((PACL)r.sacl.data(), user->token, r.mask, r.granted, &audit, &alarm);
        EXPECT_EQ(audit, r.audit) << r.name;
        EXPECT_EQ(alarm, r.alarm) << r.name;
    }
    BOOLEAN audit = 9, alarm = 9;
    AdtExamineSacl(nullptr, user->token, 1, 1, &audit, &alarm);
    EXPECT_EQ(audit + alarm, 0);
}

TEST_F(AdtSacl, StopsAtTheAclEnd) {
    auto a = acl({{2, FAILED_ACCESS_ACE_FLAG, 0x2, W.data()}});
    uint16_t count = 500;
    memcpy(&a[4], &count, 2);
    BOOLEAN audit, alarm;
    AdtExamineSacl((PACL)a.data(), user->token, 0x1, 0, &audit, &alarm);
    EXPECT_FALSE(audit);
    EXPECT_FALSE(alarm);
}

} // namespace
