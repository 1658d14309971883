// logview as a program over event logs written into a scratch root (TZ=UTC, LC_TIME=C): the
// summary and detailed forms of records of every message library, the "%%" parameters, the
// not-found description, wrapping and the data lines, the reading order, Security-log users
// (translated, none, and an account that does not exist any more), hostile records, clearing
// without a server, and the usage.
#include "core/alloc.h"
#include "core/ntbytes.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/eventlog.h"
#include "secstore/regparm.h"
#include "secstore/registry.h"
#include "secstore/security.h"
#include "testsupport/support.h"
#include "tooltest.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using tooltest::Result;

// 2027-01-04 09:05:07 UTC, and a second later for each following record.
const uint32_t kTime = 1799020800 + 9 * 3600 + 5 * 60 + 7;

struct Rec {
    const char *source;
    uint32_t id;
    uint16_t type, category;
    std::vector<std::string> strings;
    std::string sid;  // bytes, empty for none
    std::string data; // bytes
};

// The text and its terminator as UTF-16LE, as the log file holds its texts.
std::string utf16(const std::string &s) {
    std::string out;
    for (char c : s)
        out += std::string{c, '\0'};
    return out + std::string(2, '\0');
}

// The record in the file layout: the fixed part, source, computer, SID, strings, data, the
// padding and the closing length.
std::vector<uint8_t> layout(const Rec &r, uint32_t written) {
    std::string tail = utf16(r.source) + utf16("TESTSRV");
    while ((56 + tail.size()) % 4)
        tail += '\0';
    uint32_t sidoff = uint32_t(56 + tail.size());
    tail += r.sid;
    uint32_t stroff = uint32_t(56 + tail.size());
    for (const std::string &s : r.strings)
        tail += utf16(s);
    uint32_t dataoff = uint32_t(56 + tail.size());
    tail += r.data;
    while ((56 + tail.size() + 4) % 4)
        tail += '\0';
    uint32_t len = uint32_t(56 + tail.size() + 4);
    std::vector<uint8_t> b(len, 0);
    ozkbytes::st32(&b[0], len);
    ozkbytes::st32(&b[4], ELF_SIGNATURE);
    ozkbytes::st32(&b[12], written);
    ozkbytes::st32(&b[16], written);
    ozkbytes::st32(&b[20], r.id);
    ozkbytes::st16(&b[24], r.type);
    ozkbytes::st16(&b[26], uint16_t(r.strings.size()));
    ozkbytes::st16(&b[28], r.category);
    ozkbytes::st32(&b[36], stroff);
    ozkbytes::st32(&b[40], uint32_t(r.sid.size()));
    ozkbytes::st32(&b[44], sidoff);
    ozkbytes::st32(&b[48], uint32_t(r.data.size()));
    ozkbytes::st32(&b[52], dataoff);
    memcpy(&b[56], tail.data(), tail.size());
    ozkbytes::st32(&b[len - 4], len);
    return b;
}

std::string sid_bytes(std::vector<uint32_t> subs, uint8_t authority = 5) {
    std::string s = {1, char(subs.size()), 0, 0, 0, 0, 0, char(authority)};
    for (uint32_t v : subs) {
        char b[4];
        ozkbytes::st32(b, v);
        s.append(b, 4);
    }
    return s;
}

class Logview : public ::testing::Test {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        setenv("TZ", "UTC", 1);
        setenv("LC_TIME", "C", 1);
        for (const char *d : {"logs", "datafiles", "domains"})
            ozktest::remove_tree(ozktest::root_path(d));
        tooltest::install_root(LOGVIEW_MSG_DLL_DIR,
                               {"lsasrv.dll", "qvumsg.dll", "samsrv.dll", "netmsg.dll",
                                "winsevnt.dll", "localspl.dll", "alertraise.dll", "msaudite.dll",
                                "msobjs.dll", "kernel32.dll"},
                               {"datafiles", "addon/fsaddon", "logs", "tree"},
                               "syssources = ALERTER;BROWSER;EVENTLOG;NETLOGON;PRINT;SERVER;"
                               "WORKSTATION;WINS;SAM;ODD\n[workstation]\ndomain = OZKDOM\n");
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ozktest::run_in_child([] {
                      if (!tooltest::provision_controller())
                          return 1;
                      return RegInit(0) == 0 ? 0 : 2;
                  }),
                  0);
        std::string log = ozktest::root_path("gravok.out");
        ASSERT_EQ(system((std::string(LOGVIEW_GRAVOK) + " -N >'" + log + "' 2>&1").c_str()), 0)
            << ozktest::read_file(log);
    }

    // Writes the records into the log, one second apart from kTime.
    static void write(const char *module, const std::vector<Rec> &recs, uint32_t t = kTime) {
        ASSERT_EQ(ozktest::run_in_child([&] {
                      if (regparm_private_init() != 0)
                          return 1;
                      AdtInitialize(nullptr, 0);
                      if (AclOpen(0) != 0 || InitElf() != 0)
                          return 2;
                      uint32_t when = t;
                      for (const Rec &r : recs) {
                          std::vector<uint8_t> b = layout(r, when++);
                          ELF_WRITE_PKT pkt = {uint32_t(b.size()), b.data()};
                          ELF_REQUEST req = {
                              0, 0, FindLogFileFromName(module), 0, ELF_COMMAND_WRITE, &pkt};
                          if (!req.LogFile)
                              return 3;
                          ElfPerformRequest(&req);
                          if (req.Status != 0)
                              return 4;
                      }
                      return 0;
                  }),
                  0);
    }

    static Result logview(const std::string &args, const std::string &input = "") {
        return tooltest::run(std::string(LOGVIEW) + " " + args, input);
    }

    // The SID of an account of the account domain.
    static std::string account_sid(uint32_t rid) {
        std::string file = ozktest::root_path("sid.bin");
        EXPECT_EQ(ozktest::run_in_child([&] {
                      if (SamIInitialize(0) != 0 || !SeAccountDomainSid)
                          return 1;
                      PSID d = SeAccountDomainSid;
                      std::string s((const char *)d, 8 + 4 * ((const uint8_t *)d)[1]);
                      s[1] = char(s[1] + 1);
                      char b[4];
                      ozkbytes::st32(b, rid);
                      s.append(b, 4);
                      return ozktest::write_file(file, s) ? 0 : 2;
                  }),
                  0);
        return ozktest::read_file(file);
    }
};

const std::string kHeading = "\n" + std::string(80, '-') +
                             "\nDATE      TIME        SOURCE           TYPE                EVENT  "
                             "USER          \n" +
                             std::string(80, '-') + "\n";

std::vector<Rec> system_records() {
    std::string long_text;
    for (int i = 0; i < 30; i++)
        long_text += "word" + std::to_string(i) + " ";
    long_text += "end";
    return {
        {"SERVER", 3000, 1, 0, {"C:"}, "", ""},
        {"Wins", 0x4001100A, 2, 0, {}, "", ""},
        {"Print", 10, 4, 0, {"7", "report", "BOB", "lp1", "lp1", "2048", "3"}, "", ""},
        {"SAM", 6016, 16, 0, {}, "", ""},
        {"Odd", 2, 3, 0, {"backup", "tape full"}, "", ""},
        {"Odd", 99, 4, 0, {"one", "two"}, "", ""},
        {"Odd", 1, 4, 0, {"data follows"}, "", std::string("ABCDEFGHIJKLMNOP\x01QR~", 20)},
        {"Browser", 3000, 8, 0, {"D:"}, "", ""},
        {"SERVER", 3002, 1, 0, {"%%1537", "%%0x602", "%%9999"}, "", ""},
        {"Odd", 1, 4, 0, {long_text}, "", ""},
        {"server", 0x12345, 4, 0, {}, "", ""},
    };
}

TEST_F(Logview, SystemLogSummaryBothOrders) {
    write("System", system_records());
    Result r = logview("-o system");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string rows =
        "01/04/27  09:05:07AM  SERVER           Error               3000   N/A           \n"
        "01/04/27  09:05:08AM  Wins             Warning             4106   N/A           \n"
        "01/04/27  09:05:09AM  Print            Information         10     N/A           \n"
        "01/04/27  09:05:10AM  SAM              Audit Failure       6016   N/A           \n"
        "01/04/27  09:05:11AM  Odd              Unknown             2      N/A           \n"
        "01/04/27  09:05:12AM  Odd              Information         99     N/A           \n"
        "01/04/27  09:05:13AM  Odd              Information         1      N/A           \n"
        "01/04/27  09:05:14AM  Browser          Audit Success       3000   N/A           \n"
        "01/04/27  09:05:15AM  SERVER           Error               3002   N/A           \n"
        "01/04/27  09:05:16AM  Odd              Information         1      N/A           \n"
        "01/04/27  09:05:17AM  server           Information         9029   N/A           \n";
    EXPECT_EQ(r.out, kHeading + rows + "\n");

    // Newest first by default; the log name in any case.
    r = logview("SYSTEM");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (size_t at = 0; at < rows.size();) {
        size_t nl = rows.find('\n', at);
        lines.push_back(rows.substr(at, nl + 1 - at));
        at = nl + 1;
    }
    std::string reversed;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        reversed += *it;
    EXPECT_EQ(r.out, kHeading + reversed + "\n");
}

TEST_F(Logview, SystemLogDetailed) {
    write("System", system_records());
    Result r = logview("-o -d System");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ozktest::read_file(LOGVIEW_GOLDEN "/system_detailed.txt")) << r.out;
}

TEST_F(Logview, SecurityLogUsers) {
    std::string gone = account_sid(4242);
    ASSERT_FALSE(gone.empty());
    write("Security", {
                          {"Security",
                           560,
                           8,
                           3,
                           // The open audit's strings as the audit writer lays them out: the
                           // accesses are the fourteenth.
                           {"Security", "File", "/tree/f", "-", "-", "-", "-", "-", "-", "-", "-",
                            "-", "-", "%%1537%t%%0x1140"},
                           sid_bytes({32, 544}),
                           ""},
                          {"Security", 517, 8, 1, {"ADMIN", "OZKDOM"}, "", ""},
                          {"Security", 630, 16, 7, {"gone", "ADMIN"}, gone, ""},
                          {"Other", 1, 8, 9, {"a"}, "", ""},
                      });
    Result r = logview("-o Security");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string gone_text = "S-1-5-21-";
    EXPECT_EQ(r.out.substr(0, kHeading.size()), kHeading);
    std::vector<std::string> lines;
    for (size_t at = kHeading.size(); at < r.out.size();) {
        size_t nl = r.out.find('\n', at);
        lines.push_back(r.out.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0],
              "01/04/27  09:05:07AM  Security         Audit Success       560    Administrators");
    EXPECT_EQ(lines[1],
              "01/04/27  09:05:08AM  Security         Audit Success       517    N/A           ");
    // The account that no longer exists keeps its record, with its SID.
    EXPECT_EQ(lines[2].substr(0, 66),
              "01/04/27  09:05:09AM  Security         Audit Failure       630    ");
    EXPECT_EQ(lines[2].substr(66, 9), gone_text) << lines[2];
    EXPECT_EQ(lines[2].substr(lines[2].size() - 5), "-4242");
    EXPECT_EQ(lines[3],
              "01/04/27  09:05:10AM  Other            Audit Success       1      N/A           ");
    EXPECT_EQ(lines[4], "");

    r = logview("-d -o security");
    ASSERT_EQ(r.status, 0) << r.err;
    // The account domain's SID differs with each database.
    std::string out = r.out;
    size_t at = out.find("\tUSER:     S-1-5-21-");
    ASSERT_NE(at, std::string::npos) << out;
    out.replace(at, out.find("TYPE:", at) - at, "\tUSER:     <account domain SID> ");
    EXPECT_EQ(out, ozktest::read_file(LOGVIEW_GOLDEN "/security_detailed.txt")) << r.out;
}

// The Application log: Replicator's texts in netmsg.dll, every other source's in qvumsg.dll;
// its texts are not post-processed.
TEST_F(Logview, ApplicationLogLibraries) {
    write("Application", {{"Replicator", 3000, 4, 0, {"E:"}, "", ""},
                          {"Backup", 6016, 2, 0, {}, "", ""},
                          {"Backup", 3000, 4, 0, {"%%1537"}, "", ""}});
    Result r = logview("-o -d application");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got;
    for (size_t at = r.out.find("DESCRIPTION: "); at != std::string::npos;
         at = r.out.find("DESCRIPTION: ", at + 1))
        got.push_back(r.out.substr(at + 13, r.out.find('\n', at) - at - 13));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "The E: disk is almost full.", "This program must be run by root.",
                       "The description for Event ID (3000) in Source (Backup) could not be"}))
        << r.out;
    EXPECT_NE(r.out.find("insertion string(s): %%1537.\n"), std::string::npos) << r.out;
}

TEST_F(Logview, HostileRecordsAreBounded) {
    write("Application", {{"Replicator", 3000, 4, 0, {"x", "y"}, sid_bytes({18}), "DATA"}});
    std::string f = ozktest::read_file(ozktest::root_path("logs/appevent.evt"));
    ASSERT_GT(f.size(), 48u + 56);
    uint32_t len = ozkbytes::ld32(f.data() + 48);
    struct Patch {
        const char *what;
        uint32_t off, value;
    } patches[] = {
        {"string count past the strings", 26, 1000},
        {"string offset past the record", 36, 0xFFFFFFF0},
        {"SID length past the record", 40, 0x7FFFFFFF},
        {"SID offset past the record", 44, 0xFFFFFF00},
        {"data length past the record", 48, 0xFFFFFFFF},
        {"data offset past the record", 52, 0xFFFFFFFC},
    };
    for (const Patch &p : patches) {
        SCOPED_TRACE(p.what);
        std::string g = f;
        if (p.off == 26)
            ozkbytes::st16(&g[48 + p.off], uint16_t(p.value));
        else
            ozkbytes::st32(&g[48 + p.off], p.value);
        ASSERT_TRUE(ozktest::write_file(ozktest::root_path("logs/appevent.evt"), g));
        Result r = logview("-d application");
        EXPECT_EQ(r.status, 0) << r.err;
        // The reading layer refuses such a record; nothing is shown and nothing breaks.
        EXPECT_EQ(r.out, "\n") << r.out;
    }
    // The texts without their terminators run to the record's end, never past it.
    std::string g = f;
    for (uint32_t i = 56; i < len - 4; i++)
        if (g[48 + i] == '\0')
            g[48 + i] = 'n';
    ASSERT_TRUE(ozktest::write_file(ozktest::root_path("logs/appevent.evt"), g));
    Result r = logview("-d application");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Logview, ClearWithoutTheServerAndUsage) {
    write("Application", {{"Replicator", 3000, 4, 0, {"x"}, "", ""}});
    Result r = logview("-c application", "no\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "This operation is irreversible. Clear the application logfile (yes/no)? "
                     "The application logfile is not cleared\n");
    EXPECT_TRUE(ozktest::file_exists(ozktest::root_path("logs/appevent.evt")));
    r = logview("-c Application", "Yes\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "This operation is irreversible. Clear the Application logfile (yes/no)? "
                     "Clearing the Application logfile....\n");
    EXPECT_EQ(r.err, "Cleared the Application logfile successfully.\n");
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path("logs/appevent.evt")));
    r = logview("-cy application");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Clearing the application logfile....\n");
    EXPECT_EQ(r.err, "The application logfile has been cleared already.\n");

    std::string usage = "\nusage: " LOGVIEW " [ -od | -cy ] logname\n"
                        "\t-o\tdisplay oldest record first\n"
                        "\t-d\tdisplay detailed information for each record\n"
                        "\t-c\tclear the selected logfile \n"
                        "\t-y\tuse with -c to clear a logfile without prompting\n"
                        "\t\tthe user for confirmation\n"
                        "where logname is one of system, security or application\n"
                        "and 'display' and 'clear' are mutually exclusive.\n\n";
    struct Row {
        const char *args;
        std::string err;
    } rows[] = {
        {"-y system", usage},
        {"-x system", usage},
        {"-d", usage},
        {"", usage},
        {"-d -c system", "Display and clear are mutually exclusive.\n" + usage},
        {"-c -o system", "Display and clear are mutually exclusive.\n" + usage},
        {"-D -c system", "Display and clear are mutually exclusive.\n" + usage},
        {"-c printer", "Unknown module <printer>\n" + usage},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args);
        r = logview(row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.err);
    }
    ASSERT_EQ(system(("chmod -R a+rX " + tooltest::quote(ozktest::root())).c_str()), 0);
    r = tooltest::run("setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(LOGVIEW) +
                      " system");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "This program must be run by root.\n");
}

// With the server's shared memory there the log is the event-log service's to clear: with no
// service answering, the open fails, the status is 1 and the log stays (the clearing of a running
// server's log is the alert_tools end-to-end script's).
TEST_F(Logview, ClearWithoutTheEventLogServiceFailsToOpen) {
    write("Application", {{"Replicator", 3000, 4, 0, {"x"}, "", ""}});
    ASSERT_EQ(Shmem_create(20, 10, 4, 8, 50, 2, 2, 1, 1, 1, 10), 0);
    Result r = logview("-c -y application");
    Shmem_destroy();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Clearing the application logfile....\n");
    EXPECT_EQ(r.err, "Failed to open the application logfile\n");
    EXPECT_TRUE(ozktest::file_exists(ozktest::root_path("logs/appevent.evt")));
}

} // namespace
