// NetAlertRaise and ServerAlertRaise, read back from the alerter's mailslot under the test root.
#include "core/alerts.h"

#include "core/mailslot.h"
#include "core/messages.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <string>
#include <time.h>
#include <vector>

namespace {

uint32_t get32(const std::string &s, size_t at) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data() + at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
unsigned get16(const std::string &s, size_t at) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data() + at);
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}

class Alerts : public ::testing::Test {
protected:
    int slot = -1;
    void SetUp() override {
        std::string dir = ozktest::fresh_dir("dll");
        ASSERT_TRUE(
            ozktest::write_file(dir + "/alerttexts.dll", ozktest::read_file(ALERT_FIXTURE_DLL)));
        ASSERT_TRUE(ozktest::write_file(ozktest::root_path("lanman.ini"),
                                        "[ozkserver]\ndll_dir = " + dir +
                                            "\nlmgetmsg_path = alerttexts.dll\n"));
        ASSERT_EQ(DosMakeMailslot(ALERT_MAILSLOT, 4096, 0, &slot), 0);
    }
    void TearDown() override {
        if (slot >= 0)
            DosDeleteMailslot(slot);
    }
    // The next message, or "" when none is waiting.
    std::string next() {
        std::vector<char> buf(8192);
        uint16_t n = 0, ns = 0, np = 0;
        if (DosReadMailslot(slot, buf.data(), &n, &ns, &np, 0) != 0)
            return "";
        return std::string(buf.data(), n);
    }
};

TEST_F(Alerts, RaiseChecksLengthAndEventName) {
    std::string rec(200, '\0');
    for (size_t i = 0; i < rec.size(); i++)
        rec[i] = char(i * 7 + 1);
    const struct {
        const char *event;
        uint16_t length;
        int rc;
    } cases[] = {
        {"ADMIN", 37, NERR_BufTooSmall},
        {"ADMIN", 0, NERR_BufTooSmall},
        {nullptr, 38, NERR_BadEventName},
        {"", 38, NERR_BadEventName},
        {"seventeen-chars-x", 38, NERR_BadEventName},
        {"bad\\name", 38, NERR_BadEventName},
        {"bad name*", 100, NERR_BadEventName},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(NetAlertRaise(c.event, rec.data(), c.length, 0), c.rc)
            << (c.event ? c.event : "(null)") << " " << c.length;
        EXPECT_EQ(next(), "") << "nothing may be written";
    }
}

TEST_F(Alerts, RaiseWritesHeadWithTimeAndEventName) {
    for (uint16_t length : {uint16_t(38), uint16_t(39), uint16_t(200)}) {
        std::string rec(length, '\0');
        for (size_t i = 0; i < rec.size(); i++)
            rec[i] = char(0x40 + i % 50);
        uint32_t t0 = uint32_t(time(nullptr));
        ASSERT_EQ(NetAlertRaise("PRINTING", rec.data(), length, 12345), 0);
        uint32_t t1 = uint32_t(time(nullptr));
        std::string m = next();
        ASSERT_EQ(m.size(), size_t(length) + 1);
        EXPECT_EQ(m[0], 'r');
        EXPECT_GE(get32(m, 1), t0);
        EXPECT_LE(get32(m, 1), t1);
        EXPECT_EQ(m.substr(5, 17), std::string("PRINTING") + std::string(9, '\0'));
        // The service name and everything behind the head are the caller's bytes.
        EXPECT_EQ(m.substr(22), rec.substr(21));
    }
}

TEST_F(Alerts, RaiseReportsTheMailslotWrite) {
    DosDeleteMailslot(slot);
    slot = -1;
    std::string rec(40, 'x');
    EXPECT_EQ(NetAlertRaise("ADMIN", rec.data(), 40, 0), 2); // no reader
    EXPECT_EQ(NetAlertRaise("ADMIN", rec.data(), 0xFFFF, 0), 87);
}

TEST_F(Alerts, ServerAlertFormatsTheMessage) {
    ServerAlertRaise(3004, "5", "2", (const char *)nullptr);
    std::string m = next();
    ASSERT_GT(m.size(), 46u);
    const char text[] = "The server found 5 errors in the last 2 minutes.";
    std::string got = m.substr(45);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\0');
    got.pop_back();
    while (!got.empty() && (got.back() == '\n' || got.back() == '\r'))
        got.pop_back();
    EXPECT_EQ(got, text);
    EXPECT_EQ(m.size(), 1 + 44 + strlen(m.c_str() + 45) + 1);
    EXPECT_EQ(m[0], 'r');
    EXPECT_EQ(m.substr(5, 6), std::string("ADMIN\0", 6));
    EXPECT_EQ(m.substr(22, 17), std::string(17, '\0')) << "no service name";
    EXPECT_EQ(get16(m, 39), 0u);
    EXPECT_EQ(get16(m, 41), 3004u);
    EXPECT_EQ(get16(m, 43), 1u);
}

TEST_F(Alerts, ServerAlertTakesAtMostTenInserts) {
    ServerAlertRaise(3005, "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",
                     (const char *)nullptr);
    std::string m = next();
    ASSERT_GT(m.size(), 45u);
    std::string got(m.c_str() + 45);
    EXPECT_EQ(got.substr(0, 28), "Inserts a b c d e f g h i j ");
    EXPECT_EQ(got.find('k'), std::string::npos);
}

TEST_F(Alerts, ServerAlertOfAnUnknownMessageStillRaises) {
    ServerAlertRaise(3999, (const char *)nullptr);
    std::string m = next();
    ASSERT_GE(m.size(), 46u);
    EXPECT_EQ(get16(m, 41), 3999u);
    EXPECT_EQ(m.size(), 1 + 44 + strlen(m.c_str() + 45) + 1);
}

} // namespace

TEST_F(Alerts, StartAndStopWriteRegistrationRecords) {
    ASSERT_EQ(NetAlertStart("ADMIN", "\\MAILSLOT\\ALERTER", 0x1234), 0);
    std::string m = next();
    ASSERT_EQ(m.size(), (size_t)ALERT_START_SIZE);
    EXPECT_EQ(m[0], ALERT_START);
    EXPECT_STREQ(m.c_str() + ALERT_EVENT, "ADMIN");
    EXPECT_STREQ(m.c_str() + ALERT_RECIPIENT, "\\MAILSLOT\\ALERTER");
    EXPECT_EQ(get16(m, 273), 0x1234u);
    EXPECT_EQ(m.substr(ALERT_RECIPIENT + 17, 256 - 17), std::string(256 - 17, '\0'));

    ASSERT_EQ(NetAlertStop("ADMIN", "\\MAILSLOT\\ALERTER"), 0);
    m = next();
    ASSERT_EQ(m.size(), (size_t)ALERT_STOP_SIZE);
    EXPECT_EQ(m[0], ALERT_STOP);
    EXPECT_STREQ(m.c_str() + ALERT_RECIPIENT, "\\MAILSLOT\\ALERTER");
}

TEST_F(Alerts, StartAndStopRefuseBadNames) {
    const std::string longslot = "\\MAILSLOT\\" + std::string(246, 'A');
    const struct {
        const char *event, *recipient;
        int start, stop;
    } cases[] = {
        {"bad name*", "\\MAILSLOT\\X", NERR_AlertStartEvent, NERR_BadEventName},
        {nullptr, "\\MAILSLOT\\X", NERR_AlertStartEvent, NERR_BadEventName},
        {"ADMIN", "C:\\FILE", NERR_BadRecipient, NERR_BadRecipient},
        {"ADMIN", nullptr, NERR_BadRecipient, NERR_BadRecipient},
        {"ADMIN", longslot.c_str(), NERR_BadRecipient, NERR_BadRecipient},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(NetAlertStart(c.event, c.recipient, 1), c.start) << c.recipient;
        EXPECT_EQ(NetAlertStop(c.event, c.recipient), c.stop) << c.recipient;
        EXPECT_EQ(next(), "");
    }
    // 255 characters still fit the record.
    std::string fits = longslot.substr(0, 255);
    EXPECT_EQ(NetAlertStart("ADMIN", fits.c_str(), 1), 0);
    EXPECT_EQ(next().size(), (size_t)ALERT_START_SIZE);
}
