// The alerter's commands on "\mailslot\ozkalert", run in the test process: registrations,
// forwarding to a mailslot the test reads, the self registration's messages (through the
// recorder of alertrec.h), "atjobupdate" and the records that are refused.
#include "alerter.h"

#include "alertrec.h"

#include "core/annc.h"
#include "core/mailslot.h"
#include "core/ntbytes.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <time.h>

using namespace alerttest;

namespace {

int at_updates = 0;
void count_at_update() {
    at_updates++;
}

std::string start_cmd(const char *kind, const std::string &cls, const std::string &path,
                      uint16_t max = 1000) {
    std::string m(kind[0] == 't' ? 275 : 273, '\0');
    m[0] = kind[0];
    memcpy(&m[1], cls.data(), cls.size() < 16 ? cls.size() : 16);
    memcpy(&m[17], path.data(), path.size() < 256 ? path.size() : 256);
    if (kind[0] == 't')
        put16(m, 273, max);
    return m;
}

void run(const std::string &m) {
    alerter_command((const unsigned char *)m.data(), (int)m.size());
}

class AlerterTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        alerter_reset();
        alerter_at_update = count_at_update;
        at_updates = 0;
        sent.clear();
        failing.clear();
        alerter_msgconfig()->server = "TESTSRV";
        alerter_msgconfig()->alert_names = {"msguser"};
        ASSERT_EQ(0, DosMakeMailslot("\\MAILSLOT\\TESTRCV", 600, 0, &rcv));
    }
    void TearDown() override { DosDeleteMailslot(rcv); }
    // The next message of TESTRCV, "" when none is there.
    std::string received() {
        char buf[600];
        uint16_t n = 0, next = 0, prio = 0;
        if (DosReadMailslot(rcv, buf, &n, &next, &prio, 0) != 0)
            return "";
        return std::string(buf, n);
    }
    int rcv = -1;
};

TEST_F(AlerterTest, Registrations) {
    run(start_cmd("t", "PRINTING", "\\MAILSLOT\\Spool"));
    run(start_cmd("t", "printing", "/mailslot/SPOOL")); // the same recipient
    run(start_cmd("t", "PRINTING", "\\\\OTHER\\mailslot\\far", 50));
    run(start_cmd("t", "PRINTING", "\\sem\\wake"));
    run(start_cmd("t", "ADMIN", "\\PIPE\\X")); // neither a mailslot nor a semaphore
    run(start_cmd("t", "ADMIN", "\\\\OTHER\\pipe\\x"));
    std::vector<AlertRecipient> rs = alerter_recipients("Printing");
    ASSERT_EQ(3u, rs.size());
    EXPECT_EQ("\\sem\\wake", rs[0].path);
    EXPECT_EQ('S', rs[0].kind);
    EXPECT_EQ("\\\\other\\mailslot\\far", rs[1].path);
    EXPECT_EQ(50u, rs[1].maxsize);
    EXPECT_EQ("\\mailslot\\spool", rs[2].path);
    EXPECT_EQ('M', rs[2].kind);
    EXPECT_EQ(1, alerter_class_count());

    // Stop: the path in any case and with "/"; the class goes with its last recipient.
    run(start_cmd("p", "PRINTING", "/MAILSLOT/SPOOL"));
    run(start_cmd("p", "PRINTING", "\\sem\\wake"));
    EXPECT_EQ(1u, alerter_recipients("PRINTING").size());
    run(start_cmd("p", "PRINTING", "\\\\other\\mailslot\\far"));
    EXPECT_EQ(0, alerter_class_count());
}

TEST_F(AlerterTest, MalformedRegistrationsAreIgnored) {
    std::string shortt = start_cmd("t", "ADMIN", "\\mailslot\\testrcv");
    run(shortt.substr(0, 274));
    std::string longclass = start_cmd("t", "ADMINISTRATORS16", "\\mailslot\\testrcv");
    run(longclass); // the class fills its 16 bytes without a NUL
    std::string longpath = start_cmd("t", "ADMIN", "\\mailslot\\" + std::string(246, 'a'));
    run(longpath);
    EXPECT_EQ(0, alerter_class_count());
    run(start_cmd("t", "ADMIN", "\\mailslot\\testrcv"));
    run(start_cmd("p", "ADMIN", "\\mailslot\\testrcv").substr(0, 272));
    EXPECT_EQ(1, alerter_class_count());
}

TEST_F(AlerterTest, RaiseForwardsToRecipients) {
    run(start_cmd("t", "ADMIN", "\\MAILSLOT\\TESTRCV"));
    std::string rec = admin("ADMIN", 3000, 1, {"Disk full"}, 1000);
    run("r" + rec);
    EXPECT_EQ(rec, received());
    EXPECT_TRUE(sent.empty()); // no self registration: no message

    // A maximum of 100 bytes cuts a longer record.
    run(start_cmd("p", "ADMIN", "\\MAILSLOT\\TESTRCV"));
    run(start_cmd("t", "ADMIN", "\\MAILSLOT\\TESTRCV", 100));
    std::string big = admin("ADMIN", 3000, 1, {std::string(300, 'x')});
    run("r" + big);
    EXPECT_EQ(big.substr(0, 100), received());
}

TEST_F(AlerterTest, SelfRegistrationSendsMessages) {
    for (const char *cls : {"ADMIN", "ERRORLOG"}) {
        run(start_cmd("t", cls, "\\MAILSLOT\\TESTRCV"));
        run(start_cmd("t", cls, ALERTER_MAILSLOT));
    }
    std::string rec = admin("ADMIN", 3000, 1, {"Disk full"}, 0);
    run("r" + rec);
    EXPECT_EQ(rec, received());
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("MSGUSER", sent[0].name);
    EXPECT_EQ("From:   SERVER at \\\\TESTSRV\r\nTo:     msguser\r\nSubj:   ** ADMIN ALERT **\r\n"
              "Date:   Thu Jan  1 00:00:00 1970\r\n\r\nDisk full\r\n",
              sent[0].text);

    // ERRORLOG is forwarded but makes no message.
    sent.clear();
    std::string err = admin("ERRORLOG", 1, 1, {"x"});
    run("r" + err);
    EXPECT_EQ(err, received());
    EXPECT_TRUE(sent.empty());

    // Strings outside the record: still forwarded, no message.
    std::string bad = admin("ADMIN", 3000, 4, {"one"});
    run("r" + bad);
    EXPECT_EQ(bad, received());
    EXPECT_TRUE(sent.empty());
}

TEST_F(AlerterTest, AtJobUpdateReschedulesOnly) {
    run(start_cmd("t", "ADMIN", "\\MAILSLOT\\TESTRCV"));
    std::string rec = head("ADMIN", "atjobupdate", 0);
    run("r" + rec);
    EXPECT_EQ(1, at_updates);
    EXPECT_EQ("", received());
    // A name that only begins so is an ordinary alert.
    std::string other = head("ADMIN", "atjobupdatex", 0) + std::string(4, '\0');
    run("r" + other);
    EXPECT_EQ(1, at_updates);
    EXPECT_EQ(other, received());
}

TEST_F(AlerterTest, UnterminatedNamesCountAsEmpty) {
    run(start_cmd("t", "ADMIN", "\\MAILSLOT\\TESTRCV"));
    // The class runs to the end of a 10-byte record: no class, nothing forwarded.
    run("r" + head("ADMIN", "", 0).substr(0, 9));
    // The service name "atjobupdate" cut by the record's end is not the AT update.
    std::string cut = head("ADMIN", "atjobupdate", 0).substr(0, 30);
    run("r" + cut);
    EXPECT_EQ(0, at_updates);
    EXPECT_EQ(cut, received());
    EXPECT_EQ("", received());
}

TEST_F(AlerterTest, InterrogateReportsStarted) {
    int svc = -1;
    ASSERT_EQ(0, DosMakeMailslot(SERVICE_MAILSLOT, 400, 0, &svc));
    run("i");
    char buf[400];
    uint16_t n = 0, next = 0, prio = 0;
    ASSERT_EQ(0, DosReadMailslot(svc, buf, &n, &next, &prio, 0));
    ASSERT_EQ(SVCSTATUS_SIZE, n);
    EXPECT_STREQ("ALERTER", buf);
    EXPECT_EQ(19, ozkbytes::ld16(buf + SVCSTATUS_STATUS));
    DosDeleteMailslot(svc);
}

// The "ALERT" task's items: a message is read and run; a poll error on the mailslot stops
// polling it and deletes it, so no further alert arrives.
TEST_F(AlerterTest, PollErrorDeletesTheMailslot) {
    ASSERT_EQ(0, alerter_mailslot_open());
    int fd = alerter_mailslot();
    ASSERT_GE(fd, 0);
    std::string t = start_cmd("t", "ADMIN", "\\MAILSLOT\\TESTRCV");
    ASSERT_EQ(0, DosWriteMailslot(ALERTER_MAILSLOT, t.data(), (uint16_t)t.size(), 0, 2, 0));
    alerter_item(fd, POLLIN);
    EXPECT_EQ(1u, alerter_recipients("ADMIN").size());
    alerter_item(fd, POLLHUP);
    EXPECT_EQ(-1, alerter_mailslot());
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path("mailslot/ozkalert")));
    EXPECT_NE(0, DosWriteMailslot(ALERTER_MAILSLOT, t.data(), (uint16_t)t.size(), 0, 2, 0));
}

} // namespace
