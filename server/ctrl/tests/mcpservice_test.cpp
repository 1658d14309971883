/*
 * Drives ozk.ctrl's service table through its ways in: status messages handed over directly or
 * through a mailslot, and the SETSVC and GETSVC requests of server processes. Most tests feed in a
 * report or record, let the loop run where a request has to be handled, and read the table back as
 * a Rec. The table, the waiting time of queries and the kill function are shared globals, which
 * the fixture sets up again for each test. The last test starts real processes, because a reported
 * pid is judged by the program it runs.
 */
#include "mcpservice.h"

#include "core/alloc.h"
#include "core/annc.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/mailslot.h"
#include "svc/svcrec.h"
#include "svcbed.h"
#include "testsupport/support.h"

#include <algorithm>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

using namespace svcbed;

namespace {

// Builds a valid record of SVCSTATUS_SIZE bytes; tests damage or lengthen the result to get bad
// ones.
Bytes status_msg(const char *name, int status, uint32_t code = 0, uint32_t pid = 0,
                 const char *text = "") {
    Bytes m(SVCSTATUS_SIZE);
    svcstatus_build(m.data(), name, status, code, pid, text);
    return m;
}

// Calls the handler directly, without mailslot or loop, so the table can be checked as soon as
// this returns.
void report(const char *name, int status, uint32_t code = 0, uint32_t pid = 0,
            const char *text = "") {
    Bytes m = status_msg(name, status, code, pid, text);
    svc_status_message(m.data(), (int)m.size());
}

// Owns copies of the strings, so it stays usable after the table has replaced the record it came
// from.
struct Rec {
    bool found = false;
    std::string name, display, account, text;
    uint32_t status = 0, code = 0, pid = 0, type = 0, start = 0, length = 0;
};

Rec unpack(const unsigned char *b, uint32_t len) {
    Rec r;
    ServiceRecord s;
    // A null block or one that svc_unpack refuses leaves found false and the fields at zero or
    // empty, so check found before trusting a zero.
    if (b == nullptr || svc_unpack(b, len, &s) != 0)
        return r;
    r.found = true;
    r.name = s.name;
    r.display = s.display;
    r.account = s.account;
    r.text = s.text;
    r.status = s.status;
    r.code = s.code;
    r.pid = s.pid;
    r.type = s.type;
    r.start = s.start_type;
    r.length = s.length;
    return r;
}

Rec stored(const char *name) {
    const unsigned char *b = svc_find(name);
    // A packed record begins with its own length, which serves here as the size of the block.
    return b != nullptr ? unpack(b, get32(b)) : Rec();
}

// A packed record as the server processes send it.
Bytes packed(const char *name, uint32_t status, uint32_t code, const char *extra = nullptr) {
    ServiceRecord r;
    svc_init(&r);
    r.name = name;
    r.status = status;
    r.code = code;
    if (extra != nullptr)
        r.string52 = extra;
    unsigned char *b = nullptr;
    EXPECT_EQ(0, svc_pack(&r, &b));
    // The packed block has to be released with lmfree, so its bytes are copied out first.
    Bytes out(b, b + get32(b));
    lmfree(b);
    return out;
}

// Signals that would have been sent, as pairs of pid and signal. note_kill sends nothing, so the
// processes survive and can be checked again.
std::vector<std::pair<int, int>> kills;
int note_kill(int pid, int sig) {
    kills.emplace_back(pid, sig);
    return 0;
}

class ServiceTable : public Bed {
protected:
    int (*saved_kill)(int, int) = nullptr;
    void SetUp() override {
        Bed::SetUp();
        svc_table_clear();
        mcpservice_install();
        // One second keeps the time-out case short and undoes the 30 that some tests set.
        svc_wait_seconds = 1;
        kills.clear();
        saved_kill = svc_kill;
        svc_kill = note_kill;
    }
    void TearDown() override {
        svc_table_clear();
        svc_kill = saved_kill;
        Bed::TearDown();
    }
};

TEST_F(ServiceTable, InitialRowsAndReports) {
    svc_table_init();
    EXPECT_EQ(10, svc_count());
    // The lookup ignores case, while the stored name is in capitals.
    Rec repl = stored("replicator");
    ASSERT_TRUE(repl.found);
    EXPECT_EQ("REPLICATOR", repl.name);
    EXPECT_EQ("Directory Replicator", repl.display);
    EXPECT_EQ(16u, repl.type);
    EXPECT_EQ("LocalSystem", repl.account);
    EXPECT_FALSE(stored("SNMP").found);
    EXPECT_FALSE(stored("REMOTEACCESS").found);

    // The start values expected below rest on this list: 2 for alerter, which is in it, and 3 for
    // NVALERT, which is not.
    ASSERT_NE(nullptr, Ini_str_value(INI_SRVSERVICES));
    struct Row {
        const char *name;
        int status;
        const char *display; // expected; null: the name itself
        uint32_t start;
    } rows[] = {
        {"alerter", 51, "Alerter", 2},  // listed in srvservices
        {"NVALERT", 51, "NvAlert", 3},  // not listed
        {"Server", 51, "Server", 2},    // always automatic
        {"EVENTLOG", 3, "EventLog", 2}, // always automatic
        {"MYSVC", 0, nullptr, 3},       // unknown: created, no display name of the table
        {"netlogon", 48, "Net Logon", 2},
    };
    int32_t before = scnts_get(SC_SVCCHANGE);
    for (const Row &r : rows) {
        report(r.name, r.status, 7, 0, "running fine");
        std::string upper = r.name;
        for (char &c : upper)
            c = (char)toupper((unsigned char)c);
        Rec got = stored(r.name);
        ASSERT_TRUE(got.found) << r.name;
        EXPECT_EQ(upper, got.name);
        EXPECT_EQ((uint32_t)r.status, got.status) << r.name;
        EXPECT_EQ(7u, got.code);
        EXPECT_EQ(r.start, got.start) << r.name;
        EXPECT_EQ(r.display ? r.display : upper.c_str(), got.display) << r.name;
        EXPECT_EQ("running fine", got.text);
        // The replicator's initial row had type 16; a record made from a report has 32.
        EXPECT_EQ(32u, got.type);
    }
    EXPECT_EQ(11, svc_count()); // one new record, the others replaced
    // Six reports raise the counter by six: replacing a record counts as a change just like
    // creating one.
    EXPECT_EQ(before + 6, scnts_get(SC_SVCCHANGE));
}

TEST_F(ServiceTable, BadStatusMessagesAreDropped) {
    // Status 51 is what must survive. The messages made from good carry 48, so one accepted by
    // mistake would show.
    report("ALERTER", 51);
    Bytes good = status_msg("ALERTER", 48);
    Bytes noname = good;
    memset(noname.data(), 'A', 16); // no NUL inside the name field
    Bytes empty = good;
    memset(empty.data(), 0, 16);
    struct Row {
        const char *what;
        Bytes msg;
        int len;
    } rows[] = {
        {"91 bytes", good, 91},
        {"93 bytes", Bytes(93, 0), 93},
        {"no NUL in the name", noname, 92},
        {"empty name", empty, 92},
    };
    for (const Row &r : rows) {
        // The length is passed separately, so the first row hands over a whole record and only
        // claims to be a byte shorter.
        svc_status_message(r.msg.data(), r.len);
        EXPECT_EQ(51u, stored("ALERTER").status) << r.what;
        EXPECT_EQ(1, svc_count()) << r.what;
    }
    // A text filling the record is cut at its end, the high pid bytes left out.
    Bytes full = status_msg("ALERTER", 50);
    // No NUL is left from the text to the end of the record, so the length limit alone must stop
    // the copy.
    memset(full.data() + SVCSTATUS_TEXT, 'T', SVCSTATUS_SIZE - SVCSTATUS_TEXT);
    svc_status_message(full.data(), 92);
    Rec r = stored("ALERTER");
    EXPECT_EQ(50u, r.status);
    EXPECT_EQ(std::string(SVCSTATUS_TEXTLEN, 'T'), r.text);
    EXPECT_EQ(0u, r.pid); // 0x5454... names no process running the service
}

TEST_F(ServiceTable, RemoteAccessKeepsTheDialInBit) {
    // Bit 0x0400 makes 0x1803 into 0x1C03. The statuses that set it have both low bits on: 3, 7
    // (binary 111) and 0x13 (binary 10011); 0, 1 and 2 do not. The rows alternate, so each report
    // has to change the value.
    scnts_set(SC_SERVERTYPE, 0x1803);
    struct Row {
        int status;
        bool dialin;
    } rows[] = {{3, true}, {1, false}, {7, true}, {2, false}, {0x13, true}, {0, false}};
    for (const Row &r : rows) {
        report("REMOTEACCESS", r.status);
        EXPECT_EQ(r.dialin ? 0x1C03 : 0x1803, scnts_get(SC_SERVERTYPE)) << r.status;
    }
    // The last row left the bit clear, and status 3 would set it for REMOTEACCESS, so a mix-up of
    // names would show.
    report("ALERTER", 3); // other services leave it alone
    EXPECT_EQ(0x1803, scnts_get(SC_SERVERTYPE));
}

TEST_F(ServiceTable, ReportsThroughTheServiceMailslot) {
    ASSERT_GE(svc_mailslot_open(), 0);
    // One byte short of a record is refused with 2123, while 100 bytes are accepted and the eight
    // beyond the record are cut off.
    EXPECT_EQ(2123, NetServiceStatus(status_msg("ALERTER", 51).data(), 91));
    Bytes longer = status_msg("ALERTER", 51);
    longer.resize(100, 'x');
    EXPECT_EQ(0, NetServiceStatus(longer.data(), 100));
    uint16_t got = 0, next = 0, prio = 0;
    // Peeking leaves the message in the mailslot for svc_mailslot_read below.
    ASSERT_EQ(0, DosPeekMailslot(svc_mailslot_handle(), nullptr, &got, &next, &prio));
    EXPECT_EQ(92, got); // exactly the record
    svc_mailslot_read();
    EXPECT_EQ(51u, stored("ALERTER").status);
    // svc_report names this process, which may be recorded.
    svc_report("BROWSER", 48);
    svc_mailslot_read();
    Rec b = stored("BROWSER");
    EXPECT_EQ(48u, b.status);
    EXPECT_EQ((uint32_t)getpid(), b.pid);
    svc_mailslot_delete();
    // The record is valid this time; 2184 comes from the mailslot being gone.
    EXPECT_EQ(2184, NetServiceStatus(status_msg("ALERTER", 51).data(), 92));
}

TEST_F(ServiceTable, SetSvcStoresOnlyWholeRecords) {
    Srv a = srv();
    Bytes rec = packed("wins", 51, 0);
    // One byte less than the length the record states about itself.
    Bytes shorter(rec.begin(), rec.end() - 1);
    Bytes broken = rec;
    put32(broken.data() + SVC_NAME, 4000); // name outside the block
    request(a, _mcp_SETSVC, shorter);
    request(a, _mcp_SETSVC, broken);
    request(a, _mcp_SETSVC, Bytes(10, 0));
    // The requests must have been handled before the count is read, or zero would prove nothing.
    pump(30);
    EXPECT_EQ(0, svc_count());
    request(a, _mcp_SETSVC, rec);
    pump(30);
    EXPECT_EQ(51u, stored("WINS").status);
    EXPECT_EQ("WINS", stored("WINS").name);
}

TEST_F(ServiceTable, GetSvcAnswers) {
    Srv a = srv();
    svc_table_init();
    report("ALERTER", 51, 0);
    // Without payload: the whole table.
    Bytes all = ask(a, _mcp_GETSVC, {});
    EXPECT_EQ(svc_size(), all.size());
    // Records lie back to back, so each length leads to the next one; the walk matches svc_count
    // only if every length is right.
    uint32_t n = 0;
    for (size_t at = 0; at < all.size(); at += get32(all.data() + at))
        n++;
    EXPECT_EQ((uint32_t)svc_count(), n);

    // A differing status or code: the stored record at once.
    for (auto q : {packed("alerter", 48, 0), packed("ALERTER", 51, 9)}) {
        long t0 = now_ms();
        Bytes r = ask(a, _mcp_GETSVC, q);
        // A query that waited would take about svc_wait_seconds, here 1, so under 700 ms means it
        // did not wait.
        EXPECT_LT(now_ms() - t0, 700);
        Rec got = unpack(r.data(), (uint32_t)r.size());
        ASSERT_TRUE(got.found);
        EXPECT_EQ(51u, got.status);
        EXPECT_EQ("Alerter", got.display);
        EXPECT_EQ(got.length, r.size());
    }

    // TIMESOURCE and EVENTLOG: status 19 and ozk.ctrl's pid at once, also stored.
    for (const char *name : {"TIMESOURCE", "eventlog"}) {
        Bytes r = ask(a, _mcp_GETSVC, packed(name, 0, 0));
        Rec got = unpack(r.data(), (uint32_t)r.size());
        EXPECT_EQ(19u, got.status) << name;
        EXPECT_EQ((uint32_t)getpid(), got.pid) << name;
        EXPECT_EQ(19u, stored(name).status) << name;
    }

    // Nothing differs: the query waits, and a time-out gives it back with an empty name.
    quiet();
    long t0 = now_ms();
    Bytes r = ask(a, _mcp_GETSVC, packed("ALERTER", 51, 0), 5000);
    long waited = now_ms() - t0;
    busy();
    EXPECT_GE(waited, 700);
    Rec got = unpack(r.data(), (uint32_t)r.size());
    ASSERT_TRUE(got.found);
    // Only the name is emptied, the status is still there; the empty name is how a caller tells a
    // time-out from news.
    EXPECT_EQ("", got.name);
    EXPECT_EQ(51u, got.status);

    // A report for the name answers the waiting query with the new record.
    svc_wait_seconds = 30;
    request(a, _mcp_GETSVC, packed("ALERTER", 51, 0));
    pump(20);
    // Shows that the query is really waiting before the report is made.
    EXPECT_FALSE(readable(a.end));
    report("ALERTER", 59, 3057, 0, "gone");
    Msg m;
    ASSERT_TRUE(recv(a, &m));
    got = unpack(m.payload.data(), (uint32_t)m.payload.size());
    EXPECT_EQ("ALERTER", got.name);
    EXPECT_EQ(59u, got.status);
    EXPECT_EQ(3057u, got.code);
    EXPECT_EQ("gone", got.text);
}

TEST_F(ServiceTable, ASixthWaitingQueryIsAnsweredAtOnce) {
    // Keeps the first five queries waiting through the whole test, so no time-out can pass for an
    // answer.
    svc_wait_seconds = 30;
    std::vector<Srv> procs;
    for (int i = 0; i < 6; i++)
        procs.push_back(srv());
    report("NETRUN", 51);
    for (int i = 0; i < 5; i++)
        request(procs[i], _mcp_GETSVC, packed("NETRUN", 51, 0), 100 + i);
    // The five must already be waiting when the sixth arrives.
    pump(40);
    Bytes mine = packed("NETRUN", 51, 0);
    Bytes r = ask(procs[5], _mcp_GETSVC, mine, 700);
    Rec got = unpack(r.data(), (uint32_t)r.size());
    // A time-out would have emptied the name.
    EXPECT_EQ("NETRUN", got.name); // its own record, unchanged
    EXPECT_EQ(mine.size(), r.size());
    // Answering the sixth must not have released the others.
    for (int i = 0; i < 5; i++)
        EXPECT_FALSE(readable(procs[i].end)) << i;
    // One report wakes all five.
    report("NETRUN", 59);
    for (int i = 0; i < 5; i++) {
        Msg m;
        ASSERT_TRUE(recv(procs[i], &m)) << i;
        EXPECT_EQ(59u, unpack(m.payload.data(), (uint32_t)m.payload.size()).status);
    }
}

TEST_F(ServiceTable, RecordsOverAThousandBytesAreAnsweredWhole) {
    Srv a = srv();
    // The long string takes the record past 1000 bytes, and comparing all bytes shows that neither
    // storing nor answering cuts it. REPL2 is already in capitals, since a lower-case name would
    // be stored changed. The query's status 0 differs from 51, so the answer comes at once.
    std::string big(1500, 'd');
    Bytes rec = packed("REPL2", 51, 0, big.c_str());
    ASSERT_GT(rec.size(), 1000u);
    request(a, _mcp_SETSVC, rec);
    pump(20);
    Bytes r = ask(a, _mcp_GETSVC, packed("REPL2", 0, 0));
    EXPECT_EQ(rec, r);
}

// ---- process checks --------------------------------------------------------------------------

std::string copy_program(const char *from, const std::string &to) {
    // A real copy gives the process its own path in /proc; a symbolic link would show up as the
    // file it points to. The result is empty if the copy failed.
    std::string cmd = std::string("cp ") + from + " " + to + " && chmod 755 " + to;
    return system(cmd.c_str()) == 0 ? to : std::string();
}

// Starts prog and returns its pid once /proc shows the new program. Right after the fork the child
// still runs the test program, and a pid check made then would judge the wrong one.
pid_t run(const std::string &prog, std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> av;
        av.push_back(const_cast<char *>(prog.c_str()));
        for (auto &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execv(prog.c_str(), av.data());
        // Reached only if the exec fails; _exit keeps the child from running on into the parent's
        // tests.
        _exit(127);
    }
    // Until the exec has happened: the child's program is prog (at most 10 s).
    std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    char want[4096], got[4096];
    // The link in /proc holds the resolved path, so prog is resolved too: /bin/sleep may really be
    // /usr/bin/sleep. If that fails, wl is -1 and the wait is skipped.
    ssize_t wl = realpath(prog.c_str(), want) ? (ssize_t)strlen(want) : -1;
    for (int i = 0; wl > 0 && i < 1000; i++) {
        ssize_t n = readlink(exe.c_str(), got, sizeof got);
        // readlink adds no NUL, so the lengths are compared before the bytes.
        if (n == wl && memcmp(got, want, (size_t)n) == 0)
            break;
        usleep(10000);
    }
    return pid;
}

// SIGKILL cannot be caught, and the wait collects the child, so no zombie is left holding the pid.
void stop(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST_F(ServiceTable, OnlyProcessesOfTheServiceAreRecordedAndSignalled) {
    std::string root = ozktest::root_path("");
    mkdir(ozktest::root_path("service").c_str(), 0755);
    mkdir(ozktest::root_path("bin").c_str(), 0755);
    std::string alerter = copy_program("/bin/sleep", ozktest::root_path("service/ozk.alerter"));
    std::string other = copy_program("/bin/sleep", ozktest::root_path("service/ozk.other"));
    std::string tool = copy_program("/bin/sleep", ozktest::root_path("bin/mytool"));
    std::string shell = copy_program("/bin/sh", ozktest::root_path("service/ozk.netrun"));
    ASSERT_FALSE(alerter.empty() || other.empty() || tool.empty() || shell.empty());
    // ALERTER is entered by bare file name and NETRUN by full path, so both forms of entry are
    // tried.
    ASSERT_EQ(0, Ini_kadd(INI_ALERTER, "ozk.alerter"));
    ASSERT_EQ(0, Ini_kadd(INI_NETRUN, shell.c_str()));

    pid_t live = run(alerter, {"30"});
    pid_t wrong = run(other, {"30"});
    pid_t plain = run("/bin/sleep", {"30"});
    pid_t intool = run(tool, {"30"});
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    // Once collected, the pid names no process; as a zombie it would still exist.
    waitpid(dead, nullptr, 0);
    struct Row {
        const char *service;
        pid_t pid;
        bool kept;
    } rows[] = {
        {"ALERTER", live, true},   // the program its [services] entry names
        {"ALERTER", wrong, false}, // another service's program
        {"ALERTER", plain, false}, // a program outside the server's directories
        {"ALERTER", dead, false},  // no such process
        {"ALERTER", 1, false},     // init
        {"MYSVC", intool, true},   // no entry: a program of the server's bin directory
        {"MYSVC", plain, false},   {"MYSVC", getpid(), true}, // ozk.ctrl itself
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.kept ? 1 : 0, svc_pid_ok(r.service, (uint32_t)r.pid))
            << r.service << " " << r.pid;
        report(r.service, 51, 0, (uint32_t)r.pid);
        // A refused pid reads back as 0 and also displaces an earlier good one: the second row
        // follows the first, which had recorded live.
        EXPECT_EQ(r.kept ? (uint32_t)r.pid : 0u, stored(r.service).pid)
            << r.service << " " << r.pid;
    }

    // A recorded pid whose process went on to run another program is not signalled.
    pid_t turns = run(shell, {"-c", "sleep 1; exec /bin/sleep 30"});
    report("NETRUN", 51, 0, (uint32_t)turns);
    ASSERT_EQ((uint32_t)turns, stored("NETRUN").pid);
    // The rows above ended with pid 0 for ALERTER, so live has to be recorded again.
    report("ALERTER", 51, 0, (uint32_t)live);
    // The test process is now recorded under WINS as well as MYSVC, yet it is missing from the
    // expected signals: svc_signal_all leaves out its own process.
    report("WINS", 51, 0, (uint32_t)getpid());
    kills.clear();
    svc_signal_all(SIGPWR);
    std::vector<std::pair<int, int>> want = {{turns, SIGPWR}, {live, SIGPWR}};
    // Sorting makes the comparison independent of the order in which the table is walked.
    std::sort(kills.begin(), kills.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, kills);
    // Outlasts the shell's sleep of one second, so turns is running /bin/sleep by now.
    usleep(1300000);
    kills.clear();
    svc_signal_all(SIGTERM);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{live, SIGTERM}}), kills);
    // A process that ended since its report is not signalled either.
    stop(live);
    kills.clear();
    svc_signal_all(SIGTERM);
    EXPECT_TRUE(kills.empty());
    // live and dead are left out, as both are already collected and their pids could by now belong
    // to other processes.
    for (pid_t p : {wrong, plain, intool, turns})
        stop(p);
}

} // namespace
