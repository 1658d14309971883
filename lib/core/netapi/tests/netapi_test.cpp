// The local Net API calls: lanman.ini reading, NetPackString and the unsupported log calls.
#include "core/netapi.h"

#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

class Config : public ::testing::Test {
protected:
    // Written anew before each test. The odd spacing around "=" and the lower-case keys are part
    // of what the tests check.
    void SetUp() override {
        ASSERT_TRUE(ozktest::write_file(ozktest::root_path("lanman.ini"),
                                        "[server]\nmaxusers = 12\nsrvcomment=lab box\n"
                                        "[workstation]\ndomain=BEDDOM\n"));
    }
};

TEST_F(Config, GetReadsOneKey) {
    char buf[32];
    memset(buf, 'x', sizeof buf);
    uint16_t len = 0;
    ASSERT_EQ(NetConfigGet("SERVER", "MaxUsers", buf, sizeof buf, &len), 0u);
    EXPECT_STREQ(buf, "12");
    EXPECT_EQ(len, 3);
    // "lab box" needs 7 + 1 = 8 bytes; the length reports that need even though the 4-byte buffer
    // is refused.
    EXPECT_EQ(NetConfigGet("server", "srvcomment", buf, 4, &len), 2123u);
    EXPECT_EQ(len, 8);
    memset(buf, 'x', sizeof buf);
    len = 77;
    // A missing key is a success that leaves both outputs alone, so a caller can preset a default.
    EXPECT_EQ(NetConfigGet("server", "nosuchkey", buf, sizeof buf, &len), 0u);
    EXPECT_EQ(len, 77);
    EXPECT_EQ(buf[0], 'x');
}

TEST_F(Config, GetAllFillsWhatFits) {
    const std::string all = std::string("MAXUSERS=12") + '\0' + "SRVCOMMENT=lab box" + '\0';
    char buf[64];
    uint16_t got = 0, avail = 0;
    ASSERT_EQ(NetConfigGetAll("Server", buf, sizeof buf, &got, &avail), 0u);
    // The entries take 12 and 19 bytes and an empty string closes the list: 32 in all.
    EXPECT_EQ(got, all.size() + 1);
    EXPECT_EQ(avail, all.size() + 1);
    EXPECT_EQ(std::string(buf, got), all + '\0');

    // A short buffer still succeeds; comparing the two counts is how a caller notices that entries
    // were left out.
    ASSERT_EQ(NetConfigGetAll("Server", buf, 1, &got, &avail), 0u);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(avail, all.size() + 1);

    // Room for the first entry and its closing NUL only.
    ASSERT_EQ(NetConfigGetAll("Server", buf, 13, &got, &avail), 0u);
    EXPECT_EQ(got, 13);
    EXPECT_EQ(std::string(buf, 13), std::string("MAXUSERS=12") + '\0' + '\0');
}

TEST(PackString, FromTheEnd) {
    char buf[16];
    // Strings grow down from end towards fixed. The 5 free bytes hold "abcd" and its NUL exactly,
    // so end then meets fixed.
    char *fixed = buf + 11, *end = buf + 16;
    char text[] = "abcd";
    char *s = text;
    EXPECT_EQ(NetPackString(&s, fixed, &end), 5u);
    EXPECT_EQ(end, fixed);
    EXPECT_EQ(s, fixed);
    EXPECT_STREQ(s, "abcd");
    char *n = nullptr;
    EXPECT_EQ(NetPackString(&n, fixed, &end), 0u);
    EXPECT_EQ(n, nullptr);
    end = buf + 16;
    // With room, a null string becomes an empty one that costs a byte; above, with none left, it
    // stayed null.
    EXPECT_EQ(NetPackString(&n, fixed, &end), 1u);
    EXPECT_EQ(n, buf + 15);
    EXPECT_EQ(*n, 0);
    s = text;
    // One byte too few: the string pointer becomes null and end does not move.
    fixed = buf + 12;
    end = buf + 16;
    EXPECT_EQ(NetPackString(&s, fixed, &end), 0u);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(end, buf + 16);
}

TEST(LogCalls, AreNotSupported) {
    EXPECT_EQ(NetAuditRead(nullptr, 1, 2), 50u);
    EXPECT_EQ(NetErrorLogRead(), 50u);
    EXPECT_EQ(NetErrorLogWrite(nullptr, 0), 50u);
    EXPECT_EQ(audlog_open("x"), 65u);
}

} // namespace
