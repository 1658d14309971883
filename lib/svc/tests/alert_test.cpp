// Alert records read back from the alerter's mailslot: golden ADMIN, PRINTING and USER records,
// the CR LF rule, the alerts-enabled bit, and texts and names far too long for the buffer.
#include "svc/alert.h"

#include "core/alerts.h"
#include "core/mailslot.h"
#include "core/shmem.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

namespace {

std::string le16(unsigned v) {
    return std::string{char(v & 0xFF), char(v >> 8)};
}
std::string le32(uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}
std::string z(size_t n) {
    return std::string(n, '\0');
}
// A record head with the event name and the service name at 22; the time stamp is left zero
// (the test compares it separately).
std::string head(const std::string &event, const std::string &service) {
    std::string h = z(4) + event + z(17 - event.size());
    h += '\0'; // byte 21
    h += service + z(16 - service.size());
    h += z(2); // 38, 39
    return h;
}

class Alert : public ::testing::Test {
protected:
    int slot = -1;
    void SetUp() override { ASSERT_EQ(DosMakeMailslot(ALERT_MAILSLOT, 4096, 0, &slot), 0); }
    void TearDown() override {
        Scnts = nullptr;
        DosDeleteMailslot(slot);
    }
    // The next record (without the 'r' and with the time stamp zeroed), or "(none)".
    std::string next() {
        std::vector<char> buf(8192);
        uint16_t n = 0, ns = 0, np = 0;
        if (DosReadMailslot(slot, buf.data(), &n, &ns, &np, 0) != 0 || n == 0)
            return "(none)";
        std::string m(buf.data(), n);
        EXPECT_EQ(m[0], 'r');
        m.erase(0, 1);
        if (m.size() >= 4)
            m.replace(0, 4, z(4));
        return m;
    }
};

TEST_F(Alert, GoldenRecords) {
    ASSERT_EQ(AdminAlertRaise("SERVER", 3004, "first\nsecond"), 0);
    EXPECT_EQ(next(), head("ADMIN", "SERVER") + le16(3004) + le16(1) + "first\r\nsecond" + z(1));

    ASSERT_EQ(UserAlertRaise("SRV", "PC7", "joe", 2241, "hello"), 0);
    EXPECT_EQ(next(), head("USER", "SRV") + le16(2241) + le16(1) + "hello" + z(1) + "joe" + z(1) +
                          "\\\\PC7" + z(1));

    ASSERT_EQ(PrintAlertRaise("SPOOLER", "\\\\PC8", "ann", "LASER", "LPT1", 17, 3, 0x11223344,
                              0x55667788, "out of\npaper"),
              0);
    EXPECT_EQ(next(), head("PRINTING", "SPOOLER") + le16(17) + le16(3) + le32(0x11223344) +
                          le32(0x55667788) + "\\\\PC8" + z(1) + "ann" + z(1) + "LASER" + z(1) +
                          "LPT1" + z(1) + "out of\r\npaper" + z(1));

    // Null strings are empty ones; the computer name still gets its backslashes.
    ASSERT_EQ(UserAlertRaise(nullptr, nullptr, nullptr, 1, nullptr), 0);
    EXPECT_EQ(next(), head("USER", "") + le16(1) + le16(1) + z(1) + z(1) + "\\\\" + z(1));
    // The service name is cut to 15 characters.
    ASSERT_EQ(AdminAlertRaise("ABCDEFGHIJKLMNOPQRST", 1, "x"), 0);
    EXPECT_EQ(next(), head("ADMIN", "ABCDEFGHIJKLMNO") + le16(1) + le16(1) + "x" + z(1));
}

TEST_F(Alert, LineEndsBecomeCrLf) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"a\nb", "a\r\nb"},   {"a\r\nb", "a\r\nb"},     {"\nab", "\r\nab"},
        {"\r\nab", "\r\nab"}, {"a\n\nb", "a\r\n\r\nb"}, {"a\r\n\nb", "a\r\n\r\nb"},
        {"ab\n", "ab\r\n"},   {"a\rb", "a\rb"},         {"", ""},
        {"\n", "\r\n"},       {"\r\r\n", "\r\r\n"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(AdminAlertRaise("S", 5, c.in), 0);
        EXPECT_EQ(next(), head("ADMIN", "S") + le16(5) + le16(1) + c.out + z(1)) << c.in;
    }
}

TEST_F(Alert, EnabledBitOfTheAttachedHeader) {
    static unsigned char header[SCNTS_SIZE];
    Scnts = header;
    EXPECT_EQ(AdminAlertRaise("S", 1, "t"), -1);
    EXPECT_EQ(UserAlertRaise("S", "C", "U", 1, "t"), -1);
    EXPECT_EQ(PrintAlertRaise("S", "C", "U", "Q", "D", 1, 1, 1, 1, "t"), -1);
    EXPECT_EQ(next(), "(none)");
    header[SC_FLAGS] = 0xF7;
    EXPECT_EQ(AdminAlertRaise("S", 1, "t"), -1);
    header[SC_FLAGS] = ALR_ENABLED;
    EXPECT_EQ(AdminAlertRaise("S", 1, "t"), 0);
    EXPECT_NE(next(), "(none)");
    Scnts = nullptr;
    EXPECT_EQ(AdminAlertRaise("S", 1, "t"), 0) << "without a header alerts always go";
    EXPECT_NE(next(), "(none)");
}

// A 3000-character text of line feeds (6000 bytes as CR LF) and 300-character names: the record
// ends inside 2048 bytes, keeps every name whole and never splits a CR LF pair.
TEST_F(Alert, TextsAndNamesBeyondTheBuffer) {
    std::string text(3000, '\n');
    std::string n300(300, 'n'), c300(300, 'c'), q300(300, 'q'), d300(300, 'd');
    auto crlf_run = [](const std::string &s, size_t at) {
        size_t n = 0;
        while (at + n + 1 < s.size() && s[at + n] == '\r' && s[at + n + 1] == '\n')
            n += 2;
        return n;
    };

    ASSERT_EQ(AdminAlertRaise("S", 1, text.c_str()), 0);
    std::string r = next();
    ASSERT_LE(r.size(), size_t(ALR_BUFSIZE));
    size_t run = crlf_run(r, 44);
    EXPECT_EQ(44 + run + 1, r.size());
    EXPECT_EQ(r.back(), '\0');
    EXPECT_GE(run, 2000u);

    ASSERT_EQ(UserAlertRaise("S", c300.c_str(), n300.c_str(), 1, text.c_str()), 0);
    r = next();
    ASSERT_LE(r.size(), size_t(ALR_BUFSIZE));
    run = crlf_run(r, 44);
    EXPECT_EQ(r.substr(44 + run), z(1) + n300 + z(1) + "\\\\" + c300 + z(1));

    ASSERT_EQ(PrintAlertRaise("S", c300.c_str(), n300.c_str(), q300.c_str(), d300.c_str(), 1, 2, 3,
                              4, text.c_str()),
              0);
    r = next();
    ASSERT_LE(r.size(), size_t(ALR_BUFSIZE));
    std::string names = "\\\\" + c300 + z(1) + n300 + z(1) + q300 + z(1) + d300 + z(1);
    EXPECT_EQ(r.substr(52, names.size()), names);
    run = crlf_run(r, 52 + names.size());
    EXPECT_EQ(52 + names.size() + run + 1, r.size());
    EXPECT_EQ(r.back(), '\0');

    // Names that alone pass the buffer are cut; nothing is written beyond it.
    std::string huge(5000, 'h');
    ASSERT_EQ(PrintAlertRaise("S", huge.c_str(), huge.c_str(), huge.c_str(), huge.c_str(), 1, 2, 3,
                              4, text.c_str()),
              0);
    r = next();
    EXPECT_EQ(r.size(), size_t(ALR_BUFSIZE));
    EXPECT_EQ(r.back(), '\0');
    ASSERT_EQ(UserAlertRaise("S", huge.c_str(), huge.c_str(), 1, text.c_str()), 0);
    r = next();
    EXPECT_LE(r.size(), size_t(ALR_BUFSIZE));
    EXPECT_EQ(r.back(), '\0');
}

} // namespace
