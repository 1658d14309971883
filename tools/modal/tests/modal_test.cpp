// modal as a program over old accounts files made by the generator: the usage text and the
// argument errors, the listing (with the values the same command line sets), each change
// recorded on its own with its change record on a primary and none elsewhere, the kept limits
// (history 8, comment 49), a file it may only read, a header write that fails, and a second
// process's lock that makes it wait.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oldacct/oldacct.h"
#include "oldacct_gen.h"
#include "testsupport/support.h"
#include "tooltest.h"

namespace {

using namespace oldacct;
using oldacct_gen::Spec;
using tooltest::quote;
using tooltest::Result;

const char kUsage[] = "Usage: modal [ -l -0 set modal_0 info -r role (s,m,b,p) -i \"comment\"\n"
                      "               -c set local computer info -p set primary computer info\n"
                      "\n\tmodal_0 options are (any combination):\n"
                      "\t\tmin_passwd_len=x,max_passwd_age=secs,min_passwd_age=secs\n"
                      "\t\tforce_logoff=secs,passwd_hist_len=x,lockout_count=x\n"
                      "\tlocal & primary computer options are (any combination):\n"
                      "\t\tname=x,counter=x,date=<seconds since 1/1/70>\n";

Result modal(const std::string &args, const std::string &env = "") {
    return tooltest::run("TZ=UTC " + env + " " + std::string(MODAL) + " " + args);
}

class Modal : public ::testing::Test {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        ozktest::remove_tree(ozktest::root_path("datafiles"));
        ASSERT_EQ(system(("mkdir -p " + quote(ozktest::root_path("datafiles"))).c_str()), 0);
    }
    static void write(const Spec &s) {
        std::vector<uint8_t> b = oldacct_gen::build(s);
        ASSERT_TRUE(ozktest::write_file(accounts_path(), std::string(b.begin(), b.end())));
    }
    // The header as the file holds it now.
    static std::vector<uint8_t> header() {
        std::string f = ozktest::read_file(accounts_path());
        return std::vector<uint8_t>(f.begin(), f.begin() + (long)kHeaderSize);
    }
};

const char kListing[] = "Minimum password len\t6\n"
                        "Maximum password age\t3628800 seconds (42 days)\n"
                        "Minumum passwd age\t0 seconds (0 days)\n"
                        "Force logoff\t\tUsers never logged off\n"
                        "Password history len\t0\n"
                        "Lockout count\t\tUsers never locked out\n"
                        "UAS role\t\tstandalone\n"
                        "DBinfo comment\t\told accounts\n"
                        "\nLocal computer\t\tLOCALSRV\n"
                        "Local date\t\tThu Jan  1 00:00:00 1970\n"
                        "Local counter\t\t7\n"
                        "\nPrimary computer\tPDCSRV\n"
                        "Primary date\t\tFri Jan  2 00:00:00 1970\n"
                        "Primary counter\t\t9\n";

TEST_F(Modal, UsageAndArgumentErrors) {
    Result r = modal("");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: Initialization failed\n");
    write(Spec());
    const std::vector<uint8_t> before = header();
    struct Row {
        const char *args;
        std::string err;
    } rows[] = {
        {"", ""},
        {"-x", ""},
        {"-r x", "Bad role\n"},
        {"-r pp", "Bad role\n"},
        {"-0 bogus=1", "Bad option\n"},
        {"-c name=A,size=3", "Bad option\n"},
        {"-l extra", ""},
        {"-i", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args);
        r = modal(row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(r.err, row.err);
    }
    EXPECT_EQ(header(), before);
}

TEST_F(Modal, ListingShowsWhatTheLineSets) {
    write(Spec());
    Result r = modal("-l");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kListing);
    r = modal("-0 max_passwd_age=-1,force_logoff=0,lockout_count=3,min_passwd_age=172800 -l");
    EXPECT_EQ(r.status, 0);
    std::string want = kListing;
    for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"3628800 seconds (42 days)", "Password never expires"},
             {"Users never logged off", "Users logged off immediately"},
             {"Users never locked out", "3"},
             {"0 seconds (0 days)", "172800 seconds (2 days)"}})
        want.replace(want.find(from), from.size(), to);
    EXPECT_EQ(r.out, want);
    r = modal("-0 force_logoff=150 -l");
    EXPECT_NE(r.out.find("Force logoff\t\tAfter 150 seconds (2 minutes)\n"), std::string::npos);
}

// Each kind of change is one change: the count goes up once for each; a standalone server
// writes no change record and keeps its counters.
TEST_F(Modal, StandaloneChanges) {
    write(Spec());
    std::string comment(60, 'c');
    Result r = modal("-0 passwd_hist_len=12,min_passwd_len -i " + comment +
                     " -c name=ABCDEFGHIJKLMNOPQRS,counter=5,date=86400");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<uint8_t> h = header();
    EXPECT_EQ(get32(h.data(), kHdrUserCount), 103u);
    EXPECT_EQ(get16(h.data() + kHdrModals, kModHistory), 8u);
    EXPECT_EQ(get16(h.data() + kHdrModals, kModMinLen), 6u); // no "=value": unchanged
    EXPECT_EQ(text(h.data(), kHdrComment, kHdrCommentSize), std::string(49, 'c'));
    EXPECT_EQ(text(h.data() + kHdrLocal, kCompName, kCompNameSize), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(get32(h.data() + kHdrLocal, kCompCounter), 5u);
    EXPECT_EQ(get32(h.data() + kHdrLocal, kCompDate), 86400u);
    EXPECT_EQ(get32(h.data() + kHdrPrimary, kCompCounter), 9u);
    EXPECT_FALSE(ozktest::file_exists(changelog_path()));
}

// On a primary the role and the computer records are two changes, two records; both counters
// follow the count after each, so the -c counter does not survive.
TEST_F(Modal, PrimaryRoleAndCounter) {
    Spec s;
    s.role = kBackup;
    write(s);
    Result r = modal("-r p -c counter=5");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> h = header();
    EXPECT_EQ(get16(h.data(), kHdrRole), kPrimary);
    EXPECT_EQ(get32(h.data(), kHdrUserCount), 102u);
    EXPECT_EQ(get32(h.data() + kHdrLocal, kCompCounter), 102u);
    EXPECT_EQ(get32(h.data() + kHdrPrimary, kCompCounter), 102u);
    EXPECT_EQ(get16(h.data(), kHdrLogIndex), 2u);
    std::string log = ozktest::read_file(changelog_path());
    ASSERT_EQ(log.size(), 3 * kLogRecord);
    for (uint32_t i : {1u, 2u}) {
        const uint8_t *rec = (const uint8_t *)log.data() + i * kLogRecord;
        EXPECT_EQ(get32(rec, 0), 100u + i);
        EXPECT_EQ(rec[4], 5);
        EXPECT_EQ(rec[5], 2);
    }
    EXPECT_EQ(modal("-l").out.find("UAS role\t\tprimary\n") != std::string::npos, true);
}

TEST_F(Modal, VersionThreeIsRefused) {
    Spec s;
    s.version = 3;
    write(s);
    Result r = modal("-l");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: Initialization failed\n");
}

// A caller who may only read the file (root without the capability that overrides file
// modes) gets the listing and no change.
TEST_F(Modal, ReadOnlyFile) {
    write(Spec());
    ASSERT_EQ(chmod(accounts_path().c_str(), 0444), 0);
    std::string nobody = "setpriv --bounding-set=-dac_override ";
    Result r = tooltest::run("TZ=UTC " + nobody + MODAL + " -i new");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: Could not open accounts info for writing\n");
    r = tooltest::run("TZ=UTC " + nobody + MODAL + " -l -i new");
    EXPECT_EQ(r.status, 0);
    std::string want = kListing;
    want.replace(want.find("old accounts"), 12, "new");
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(text(header().data(), kHdrComment, kHdrCommentSize), "old accounts");
}

// A header that cannot be written is told, is not counted as done, and fails the run.
TEST_F(Modal, HeaderWriteFailureIsReported) {
    Spec s;
    s.role = kPrimary;
    write(s);
    Result r = modal("-i new", "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" +
                                   std::string(WRITE_SHIM) + " OZKTEST_FAIL_HEADER_WRITE=1");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error: Could not write accounts info\n");
    EXPECT_EQ(text(header().data(), kHdrComment, kHdrCommentSize), "old accounts");
    EXPECT_FALSE(ozktest::file_exists(changelog_path()));
}

// True once the kernel shows the process waiting for a lock (a "->" line of /proc/locks with
// its pid).
bool lock_waiter(pid_t pid) {
    std::string locks = ozktest::read_file("/proc/locks"), token = " " + std::to_string(pid) + " ";
    for (size_t at = 0, end; at < locks.size(); at = end + 1) {
        end = locks.find('\n', at);
        if (end == std::string::npos)
            end = locks.size();
        std::string line = locks.substr(at, end - at);
        if (line.find("->") != std::string::npos && line.find(token) != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(Modal, WaitsForAnotherProcessesLock) {
    write(Spec());
    int fd = open(accounts_path().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = 2147483647;
    l.l_len = 1;
    // The test's own process holds the lock; modal runs in a child of it.
    ASSERT_EQ(fcntl(fd, F_SETLK, &l), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(MODAL, MODAL, "-i", "changed", (char *)nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    bool waiting = false;
    for (int i = 0; i < 3000000 && !waiting; i++) {
        waiting = lock_waiter(pid);
        if (!waiting)
            sched_yield();
    }
    EXPECT_TRUE(waiting);
    EXPECT_EQ(text(header().data(), kHdrComment, kHdrCommentSize), "old accounts");
    l.l_type = F_UNLCK;
    ASSERT_EQ(fcntl(fd, F_SETLK, &l), 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(text(header().data(), kHdrComment, kHdrCommentSize), "changed");
    close(fd);
}

} // namespace
