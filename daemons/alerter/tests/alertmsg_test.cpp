// Alerter messages against golden texts (TZ=UTC), the "To:" line's wrapping, the recipients of
// each class and the unreachable-recipient table.
#include "alertmsg.h"

#include "alertrec.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

using namespace alerttest;

namespace {

class AlertMsgTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        cfg.server = "TESTSRV";
        cfg.alert_names = {"ADMIN1", "OPER2"};
        sent.clear();
        failing.clear();
        alertmsg_reset();
    }
    AlertMsg compose(const std::string &rec) {
        AlertMsg m;
        EXPECT_TRUE(alertmsg_compose((const unsigned char *)rec.data(), (int)rec.size(), cfg, &m));
        return m;
    }
    AlertMsgConfig cfg;
};

const char DATE0[] = "Date:   Thu Jan  1 00:00:00 1970\r\n\r\n";

TEST_F(AlertMsgTest, AdminAndUser) {
    AlertMsg m = compose(admin("ADMIN", 3000, 2, {"Line one", "Line two"}));
    EXPECT_EQ(std::string("From:   SERVER at \\\\TESTSRV\r\n"
                          "To:     ADMIN1 OPER2\r\n"
                          "Subj:   ** ADMIN ALERT **\r\n") +
                  DATE0 + "Line one\r\nLine two\r\n",
              m.text);
    EXPECT_EQ((std::vector<std::string>{"ADMIN1", "OPER2"}), m.to);

    m = compose(admin("USER", 3001, 1, {"Quota reached", "joe", "\\\\WS1"}));
    EXPECT_EQ(std::string("From:   SERVER at \\\\TESTSRV\r\n"
                          "To:     joe\r\n"
                          "Subj:   ** USER NOTIFICATION **\r\n") +
                  DATE0 + "Quota reached\r\n",
              m.text);
    EXPECT_EQ(std::vector<std::string>{"WS1"}, m.to);

    cfg.header = false;
    EXPECT_EQ("Line one\r\nLine two\r\n",
              compose(admin("admin", 1, 2, {"Line one", "Line two"})).text);
}

TEST_F(AlertMsgTest, PrintingStates) {
    const std::string queued = "Job was queued to LASERQ on Fri Jan  2 00:00:00 1970\r\n";
    const std::string size = "Size of job is 1234 bytes.\r\n";
    struct Row {
        uint16_t status;
        std::string body; // after "Print job 7"
        bool admins;      // the administrators are told too
    } rows[] = {
        {0x0000, " is queued for printing.\r\n", false},
        {0x0001, " is being held from printing.\r\n", false},
        {0x0002, " is being spooled.\r\n", false},
        {0x0007, " has finished printing on LP1.\r\n", false},
        {0x0043, " has paused printing on LP1.\r\nPaper jam\r\n", false},
        {0x000B,
         " has not completed printing on LP1.\r\nThe printer needs human intervention.\r\n"
         "Paper jam\r\n",
         true},
        {0x0013,
         " has not completed printing on LP1.\r\nThere have been printing errors.\r\n"
         "Paper jam\r\n",
         true},
        {0x0033, " has not completed printing on LP1.\r\nThe printer is offline.\r\nPaper jam\r\n",
         true},
        {0x0103,
         " has not completed printing on LP1.\r\nThe printer is out of paper.\r\nPaper jam\r\n",
         false},
        {0x0003, " is now printing on LP1.\r\nPaper jam\r\n", false},
        {0x8003, " has been canceled while printing on LP1.\r\n", false},
        {0x8000, " has been deleted and will not print.\r\n", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.status);
        AlertMsg m = compose(
            printing(7, r.status, 86400, 1234, {"\\\\WS1", "joe", "LASERQ", "LP1", "Paper jam"}));
        std::string want = std::string("From:   SPOOLER at \\\\TESTSRV\r\n") + "To:     WS1" +
                           (r.admins ? " ADMIN1 OPER2" : "") + "\r\n" +
                           "Subj:   ** PRINTING NOTIFICATION **\r\n" + DATE0 + "Print job 7" +
                           r.body + queued + size;
        EXPECT_EQ(want, m.text);
        std::vector<std::string> to = {"WS1"};
        if (r.admins)
            to = {"WS1", "ADMIN1", "OPER2"};
        EXPECT_EQ(to, m.to);
    }
    // Size unknown: no size line. A computer that is itself an administrator is told once.
    cfg.alert_names = {"WS1", "OPER2"};
    AlertMsg m =
        compose(printing(8, 0x0013, 86400, 0xFFFFFFFF, {"\\\\WS1", "joe", "LASERQ", "LP1", ""}));
    EXPECT_EQ(queued, m.text.substr(m.text.size() - queued.size()));
    EXPECT_EQ((std::vector<std::string>{"WS1", "OPER2"}), m.to);
    cfg.header = false;
    EXPECT_EQ("Paper jam\r\n",
              compose(printing(7, 3, 0, 0, {"\\\\WS1", "joe", "Q", "P", "Paper jam"})).text);
}

TEST_F(AlertMsgTest, StringsOutsideTheRecordMakeNoMessage) {
    std::vector<std::string> bad = {
        admin("ADMIN", 1, 3, {"one", "two"}),            // fewer strings than counted
        admin("USER", 1, 1, {"text", "user"}),           // no computer
        printing(1, 0, 0, 0, {"\\\\WS", "u", "q", "p"}), // four strings
        admin("ADMIN", 1, 1, {"unterminated"}).substr(0, 50),
        head("ADMIN", "S", 0).substr(0, 43),
        admin("ERRORLOG", 1, 1, {"x"}),
    };
    for (const std::string &r : bad) {
        AlertMsg m;
        EXPECT_FALSE(alertmsg_compose((const unsigned char *)r.data(), (int)r.size(), cfg, &m));
    }
}

TEST_F(AlertMsgTest, SplitNames) {
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), alertmsg_split_names("A,B C"));
    EXPECT_EQ((std::vector<std::string>{"X", "Y"}), alertmsg_split_names(" ,X,, Y "));
    EXPECT_TRUE(alertmsg_split_names("").empty());
}

// Names of 1 to 60 characters, after an empty or a written first recipient: every entry comes
// back whole and in order, a line passes column 55 only when it holds one entry, and no line
// could have taken the next entry.
TEST_F(AlertMsgTest, ToLineWraps) {
    for (size_t len = 1; len <= 60; len++) {
        for (size_t column : {(size_t)8, (size_t)14}) {
            SCOPED_TRACE(std::to_string(len) + " at " + std::to_string(column));
            std::vector<std::string> names;
            for (char c = 'A'; c < 'H'; c++)
                names.push_back(std::string(len + (size_t)(c - 'A') % 3, c));
            std::string out = alertmsg_wrap(names, column);
            std::vector<std::string> lines;
            for (size_t at = 0;;) {
                size_t br = out.find("\r\n", at);
                lines.push_back(out.substr(at, br == std::string::npos ? br : br - at));
                if (br == std::string::npos)
                    break;
                ASSERT_EQ("        ", out.substr(br + 2, 8));
                at = br + 10;
            }
            std::vector<std::string> back;
            for (size_t i = 0; i < lines.size(); i++) {
                size_t start = i == 0 ? column : 8;
                const std::string &l = lines[i];
                std::vector<std::string> words = alertmsg_split_names(l.c_str());
                if (start + l.size() > 55) {
                    EXPECT_EQ(1u, words.size()) << l;
                }
                if (i + 1 < lines.size() && !words.empty()) {
                    std::vector<std::string> nextw = alertmsg_split_names(lines[i + 1].c_str());
                    if (!nextw.empty()) {
                        EXPECT_GT(start + l.size() + 1 + nextw[0].size(), 55u) << l;
                    }
                }
                back.insert(back.end(), words.begin(), words.end());
            }
            EXPECT_EQ(names, back);
        }
    }
    EXPECT_EQ("AAAA BBBB", alertmsg_wrap({"AAAA", "BBBB"}, 8));
    EXPECT_EQ(std::string(50, 'L') + "\r\n        B",
              alertmsg_wrap({std::string(50, 'L'), "B"}, 8));
}

TEST_F(AlertMsgTest, UnreachableRecipientsWaitForTheTimeout) {
    AlertMsg m;
    m.text = "hello";
    m.to = {"x"};
    failing = {"X", "Y", "Z"};
    alertmsg_send(m, 2, 60, 1000);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("X", sent[0].name); // upper-cased
    EXPECT_EQ(6, sent[0].len);    // with the NUL
    alertmsg_send(m, 2, 60, 1059);
    EXPECT_EQ(1u, sent.size());
    alertmsg_send(m, 2, 60, 1060);
    EXPECT_EQ(2u, sent.size());

    // A full table replaces the oldest failure.
    sent.clear();
    alertmsg_reset();
    for (const char *n : {"x", "y", "z"}) {
        m.to = {n};
        alertmsg_send(m, 2, 600, 100 + (n[0] - 'x') * 100);
    }
    m.to = {"y", "z", "x"};
    sent.clear();
    failing.clear();
    alertmsg_send(m, 2, 600, 310);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("X", sent[0].name);

    // Without a table every message is tried.
    alertmsg_reset();
    sent.clear();
    m.to = {"x"};
    alertmsg_send(m, 0, 600, 10);
    alertmsg_send(m, 0, 600, 11);
    EXPECT_EQ(2u, sent.size());
}

} // namespace
