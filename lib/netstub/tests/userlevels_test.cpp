#include <gtest/gtest.h>

#include <vector>

#include "netstub/userlevels.h"
#include "sectest.h"

namespace {

class UserLevels : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sectest::init_security(); }
};

TEST_F(UserLevels, AccountControlToFlags) {
    std::vector<uint8_t> user = sectest::sid(5, {21, 1, 2, 3, 1000});
    PSID usid = reinterpret_cast<PSID>(user.data());
    // The world may change the password, or only the user, or the world is denied it.
    std::vector<uint8_t> world_may = sectest::acl({{0, 0, 0x40 | 0x1, SeWorldSid}});
    std::vector<uint8_t> user_may = sectest::acl({{0, 0, 0x40, usid}, {0, 0, 0x1, SeWorldSid}});
    std::vector<uint8_t> denied_first =
        sectest::acl({{1, 0, 0x40, SeWorldSid}, {0, 0, 0x40, SeWorldSid}});
    std::vector<uint8_t> empty = sectest::acl({});
    struct Case {
        uint32_t control;
        std::vector<uint8_t> *dacl;
        uint32_t flags;
    };
    const Case cases[] = {
        {0x10, nullptr, 0x201},       // normal, no DACL: nothing said of the password
        {0x0, nullptr, 0x201},        // no type reads as normal
        {0x10, &world_may, 0x201},    // the world holds the right
        {0x10, &user_may, 0x241},     // only the user's ACE grants it: cannot change
        {0x10, &empty, 0x241},        // no ACE at all
        {0x10, &denied_first, 0x201}, // the allowed ACE is the one read
        {0x11, nullptr, 0x203},       // disabled
        {0x12, nullptr, 0x209},       // home directory required
        {0x14, nullptr, 0x221},       // password not required
        {0x410, nullptr, 0x211},      // locked out
        {0x210, nullptr, 0x10201},    // password never expires
        {0x8, nullptr, 0x101},        // temporary duplicate
        {0x40, nullptr, 0x801},       // interdomain trust
        {0x80, nullptr, 0x1001},      // workstation trust
        {0x100, nullptr, 0x2001},     // server trust
        {0x18, nullptr, 0x101},       // two types: the first in order wins
        {0x90, nullptr, 0x201},       //   normal before workstation trust
        {0x617, &user_may, 0x1027B},  // everything at once
    };
    for (const Case &c : cases) {
        PACL acl = c.dacl ? reinterpret_cast<PACL>(c.dacl->data()) : nullptr;
        EXPECT_EQ(NetpAccountControlToFlags(c.control, acl), c.flags) << std::hex << c.control;
    }
}

TEST_F(UserLevels, AllowedAceFoundBySid) {
    std::vector<uint8_t> user = sectest::sid(5, {21, 1, 2, 3, 1000});
    PSID usid = reinterpret_cast<PSID>(user.data());
    std::vector<uint8_t> a =
        sectest::acl({{1, 0, 0x1, usid}, {0, 0, 0x2, SeWorldSid}, {0, 0, 0x4, usid}});
    PACL acl = reinterpret_cast<PACL>(a.data());
    ACCESS_ALLOWED_ACE *ace = NetpGetAllowedAce(acl, usid);
    ASSERT_NE(ace, nullptr);
    EXPECT_EQ(ace->Mask, 0x4u);
    ASSERT_NE(NetpGetAllowedAce(acl, SeWorldSid), nullptr);
    EXPECT_EQ(NetpGetAllowedAce(acl, SeLocalSid), nullptr);
    EXPECT_EQ(NetpGetAllowedAce(nullptr, usid), nullptr);
}

} // namespace
