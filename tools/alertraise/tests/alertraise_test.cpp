// alertraise as a program over a test root whose alerter mailslot the test reads itself: the
// ADMIN, USER and PRINTING records byte for byte, the print event in the System log, the print
// path without the server's shared memory, and the usage and refusals.
#include "core/alerts.h"
#include "core/mailslot.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "testsupport/support.h"
#include "tooltest.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using tooltest::Result;

std::string le16(unsigned v) {
    return std::string{char(v & 0xFF), char(v >> 8)};
}
std::string le32(uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}
// The text and its terminator as UTF-16LE.
std::string utf16(const std::string &s) {
    std::string out;
    for (char c : s)
        out += std::string{c, '\0'};
    return out + std::string(2, '\0');
}
std::string field(const std::string &s, size_t n) {
    std::string f = s;
    f.resize(n, '\0');
    return f;
}

const std::string kUsage =
    "Usage:\n    \"" ALERTRAISE " [ -h | -? ]\" for help.\n\n"
    "    " ALERTRAISE " \"-e admin -s <service> -t <text>\"\n\tto send ADMIN alert.\n\n"
    "    " ALERTRAISE " \"-e user -s <service> -r <recipient> -u <username> -t <text>\"\n"
    "\tto send USER alert.\n"
    "where\n"
    "\t<service>   = the server or person sending alert.\n"
    "\t<recipient> = machine name of recipient.\n"
    "\t<username>  = user name of recipient.\n"
    "\t<text>      = the message text. (maximum length: 148 characters)\n"
    "\n"
    "*** If any argument is longer than one word, it must be enclosed in quotes.\n"
    "\n";

const char *kPrintArgs = "-e printing -s spooler -r client01 -u bob -q q1 -d d1 -j 42 -a c "
                         "-m 1700000000 -z 123 -t done";

class AlertRaise : public ::testing::Test {
protected:
    int slot = -1;
    bool segment = false;

    void SetUp() override {
        OZK_REQUIRE_ROOT();
        tooltest::install_root(ALERTRAISE_MSG_DLL_DIR,
                               {"netmsg.dll", "qvumsg.dll", "lsasrv.dll", "samsrv.dll"},
                               {"logs", "mailslot"}, "");
        if (HasFatalFailure())
            return;
        ASSERT_EQ(DosMakeMailslot(ALERT_MAILSLOT, 4096, 0, &slot), 0);
    }
    void TearDown() override {
        if (slot >= 0)
            DosDeleteMailslot(slot);
        if (segment) {
            Shmem_destroy();
            Scnts = nullptr;
        }
    }

    static Result run(const std::string &args, const std::string &input = "") {
        return tooltest::run(std::string(ALERTRAISE) + " " + args, input);
    }

    // The next record the tool sent (without the kind byte 'r' checked here), or "".
    std::string next() {
        std::vector<char> buf(8192);
        uint16_t n = 0, ns = 0, np = 0;
        if (DosReadMailslot(slot, buf.data(), &n, &ns, &np, 0) != 0 || n < 1 || buf[0] != 'r')
            return "";
        return std::string(buf.data() + 1, n - 1);
    }

    // The record head from the event name on (its time stamp is the sender's clock).
    static std::string head(const std::string &event, const std::string &service) {
        return field(event, 18) + field(service, 16) + std::string(2, '\0');
    }

    // The server's segment, alerts on, with the print words given.
    void make_segment(uint32_t popup, uint32_t mask) {
        ASSERT_EQ(Shmem_create(20, 10, 4, 8, 50, 2, 2, 1, 1, 1, 10), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        segment = true;
        Scnts[SC_FLAGS] |= 0x08;
        shm_put32(Scnts + SC_NETPOPUP, popup);
        shm_put32(Scnts + SC_PRINTLOGMASK, mask);
        for (uint32_t off : {SC_SYSLOG_MAXSIZE, SC_SECLOG_MAXSIZE, SC_APPLOG_MAXSIZE})
            shm_put32(Scnts + off, 0x10000);
    }
};

TEST_F(AlertRaise, AdminAndUserRecords) {
    Result r = run("-e admin -t hello");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Successfully sent admin alert\n");
    EXPECT_EQ(r.out, "");
    std::string rec = next();
    ASSERT_GE(rec.size(), 4u);
    EXPECT_EQ(rec.substr(4),
              head("ADMIN", "SERVER") + le16(0xFFFF) + le16(1) + "hello" + std::string(1, '\0'));

    // The text from standard input keeps its line ends, sent as CR LF.
    r = run("-e Admin -s ops", "line one\nline two\n");
    EXPECT_EQ(r.status, 0) << r.err;
    rec = next();
    ASSERT_GE(rec.size(), 4u);
    EXPECT_EQ(rec.substr(4), head("ADMIN", "OPS") + le16(0xFFFF) + le16(1) +
                                 "line one\r\nline two\r\n" + std::string(1, '\0'));

    r = run("-e user -s backup -r client01 -u bob -t 'tape full'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Successfully sent user alert\n");
    rec = next();
    ASSERT_GE(rec.size(), 4u);
    EXPECT_EQ(rec.substr(4), head("USER", "BACKUP") + le16(0xFFFF) + le16(1) + "tape full" +
                                 std::string(1, '\0') + "BOB" + std::string(1, '\0') +
                                 "\\\\client01" + std::string(1, '\0'));
    EXPECT_EQ(next(), "");
}

TEST_F(AlertRaise, UsageAndRefusals) {
    struct Row {
        const char *args;
        const char *before; // what comes ahead of the usage
    } rows[] = {
        {"", ""},
        {"-h", ""},
        {"-?", ""},
        {"-x", ""},
        {"-s ops -t hi", "You must specify the name of the event.\n"},
        {"-e user -r client01 -t hi", ""},
        {"-e user -u bob -t hi", ""},
        {"-e printing -a x -t hi", ""},
        {"-e admin -s sixteen-chars-xx -t hi", ""},
        {"-e user -r a-computer-name-16 -u bob -t hi", ""},
        {"-e user -r client01 -u a-user-name-of-21-chars -t hi", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args);
        Result r = run(row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, row.before + kUsage);
    }
    Result r = run("-e admin -t " + std::string(1025, 'x'));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Text too long (at most 1024 bytes).\n");
    EXPECT_EQ(run("-e admin -t " + std::string(1024, 'x')).status, 0);
    EXPECT_EQ(next().size(), 44u + 1025);
    r = run("-e bogus -t hi");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unknown event name: bogus\n");
    EXPECT_EQ(next(), "");
}

TEST_F(AlertRaise, PrintingWithoutTheServer) {
    Result r = run(kPrintArgs);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Can't attach to shared memory\n");
    EXPECT_EQ(next(), "");
    // The argument checks still count: a zero or missing number gives the usage.
    for (const char *bad : {" -j 0", " -z x"}) {
        r = run(std::string(kPrintArgs) + bad);
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.err, "Can't attach to shared memory\n" + kUsage);
    }
    r = run("-e printing -r client01 -u bob -q q1 -d d1 -j 42 -a e -m 5 -t x");
    EXPECT_EQ(r.status, 1) << "no -z";
}

TEST_F(AlertRaise, PrintingAlertAndPrintEvent) {
    make_segment(1, 0x4);
    if (HasFatalFailure())
        return;
    Result r = run(kPrintArgs);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Successfully sent print alert\n");
    std::string rec = next();
    ASSERT_GE(rec.size(), 4u);
    std::string nul(1, '\0');
    EXPECT_EQ(rec.substr(4), head("PRINTING", "SPOOLER") + le16(42) + le16(7) + le32(1700000000) +
                                 le32(123) + "\\\\client01" + nul + "BOB" + nul + "q1" + nul +
                                 "d1" + nul + "done" + nul);
    // The print event: id 0x4000000A from "Print" with the seven strings (UTF-16 in the file).
    std::string log = ozktest::read_file(ozktest::root_path("logs/sysevent.evt"));
    EXPECT_NE(log.find(utf16("42") + utf16("") + utf16("BOB") + utf16("q1") + utf16("d1") +
                       utf16("123") + utf16("")),
              std::string::npos);
    EXPECT_NE(log.find(le32(0x4000000A) + le16(4) + le16(7)), std::string::npos);
    EXPECT_NE(log.find(utf16("Print")), std::string::npos);

    // Pop-ups off and no information bit: nothing is sent and nothing logged.
    shm_put32(Scnts + SC_NETPOPUP, 0);
    shm_put32(Scnts + SC_PRINTLOGMASK, 0x3);
    r = run(kPrintArgs);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(next(), "");
    EXPECT_EQ(ozktest::read_file(ozktest::root_path("logs/sysevent.evt")), log);
}

} // namespace
