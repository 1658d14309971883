// The service cache, the service controls and the service handlers of remote administration
// over a double of ozk.ctrl's service table and a granting (or refusing) double of the
// service-control access check. Signals go to real processes started for the test.
#include "srvtrans/svcapi.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/alerts.h"
#include "core/alloc.h"
#include "core/ini.h"
#include "core/mailslot.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "rapcall.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/srvmain.h"
#include "tasks/fpoll.h"
#include "testsupport/support.h"

TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

namespace {

using Bytes = std::vector<unsigned char>;

// The access check double: every question recorded, the answer set by the test.
struct Asked {
    std::string name;
    uint32_t access;
    int service;
};
std::vector<Asked> asked;
int access_result = 0;

} // namespace

extern "C" int ScAccessCheckByName(const char *name, uint32_t access, int service) {
    asked.push_back({name ? name : "", access, service});
    return access_result;
}

namespace {

uint32_t ld32(const unsigned char *p) {
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
}

// ozk.ctrl's service table: packed records by name; a whole-table question answers them all,
// a record question the stored record of its name (or the question itself).
struct Ctrl {
    std::map<std::string, Bytes> table;
    int getall = 0, getone = 0, set = 0;
    Bytes answer;
    bool fail = false;
    // A record question waits out the service's silence: the answer is the question with an
    // empty name, as ozk.ctrl gives when no status report came in time.
    bool silent = false;
} ctrl;

Bytes packed(const ServiceRecord &r) {
    unsigned char *p = nullptr;
    EXPECT_EQ(svc_pack(&r, &p), 0);
    Bytes b(p, p + ld32(p));
    lmfree(p);
    return b;
}

void bump_generation() {
    shm_put32(Scnts + SC_SVCCHANGE, shm_get32(Scnts + SC_SVCCHANGE) + 1);
}

int fake_send(int type, const void *payload, uint32_t len, const unsigned char **answer,
              uint32_t *alen) {
    *answer = nullptr;
    *alen = 0;
    if (ctrl.fail)
        return -1;
    const unsigned char *p = static_cast<const unsigned char *>(payload);
    if (type == _mcp_GETSVC && !len) {
        ctrl.getall++;
        ctrl.answer.clear();
        for (auto &[n, rec] : ctrl.table)
            ctrl.answer.insert(ctrl.answer.end(), rec.begin(), rec.end());
    } else if (type == _mcp_GETSVC) {
        ctrl.getone++;
        ServiceRecord q;
        EXPECT_EQ(svc_unpack(p, len, &q), 0);
        auto it = ctrl.table.find(q.name);
        ctrl.answer = it != ctrl.table.end() ? it->second : Bytes(p, p + len);
        if (ctrl.silent) {
            q.name = "";
            ctrl.answer = packed(q);
        }
    } else if (type == _mcp_SETSVC) {
        ctrl.set++;
        ServiceRecord q;
        EXPECT_EQ(svc_unpack(p, len, &q), 0);
        ctrl.table[q.name] = Bytes(p, p + len);
        bump_generation();
        return 0;
    } else {
        ADD_FAILURE() << "message " << type;
        return -1;
    }
    *answer = ctrl.answer.data();
    *alen = uint32_t(ctrl.answer.size());
    return 0;
}

ServiceRecord stored(const std::string &name) {
    ServiceRecord r;
    svc_init(&r);
    auto it = ctrl.table.find(name);
    if (it == ctrl.table.end()) {
        ADD_FAILURE() << name << " not stored";
        return r;
    }
    EXPECT_EQ(svc_unpack(it->second.data(), uint32_t(it->second.size()), &r), 0);
    return r;
}

void put(const char *name, uint32_t status, uint32_t pid = 0, const char *text = "") {
    ServiceRecord r;
    svc_init(&r);
    r.name = name;
    r.status = status;
    r.pid = pid;
    r.text = text;
    ctrl.table[name] = packed(r);
    bump_generation();
}

time_t clock_now = 1000000;
time_t test_clock() {
    return clock_now;
}
int no_wait(struct pollfd *, nfds_t, int, const sigset_t *) {
    return 0;
}
int ignore(void *, intptr_t, intptr_t) {
    return 0;
}

// A child process running a program, killed and reaped at the end unless the test saw it end.
struct Child {
    pid_t pid = -1;
    Child() = default;
    // Returns once the child runs the program: the pipe closes on its exec.
    Child(const std::string &prog, const char *arg) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            execl(prog.c_str(), prog.c_str(), arg, (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        char c;
        while (read(fds[0], &c, 1) > 0) {
        }
        close(fds[0]);
    }
    // The signal that ended it (-1 an exit); 0 while it still runs (block false).
    int ended_by(bool block) {
        int st = 0;
        if (waitpid(pid, &st, block ? 0 : WNOHANG) == 0)
            return 0;
        pid = -1;
        return WIFSIGNALED(st) ? WTERMSIG(st) : -1;
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

class SvcApi : public ::testing::Test {
protected:
    static inline std::string servicedir;
    static void SetUpTestSuite() {
        ASSERT_EQ(Shmem_create(20, 10, 4, 8, 50, 2, 2, 1, 1, 1, 10), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        std::filesystem::create_directories(ozktest::root_path("mailslot"));
        servicedir = ozktest::root_path("service");
        std::filesystem::create_directories(servicedir);
        // ups: a program that waits (a link to sleep); snmp: a script that leaves a mark;
        // sqlserver names a missing file; remoteaccess keeps its empty default.
        std::filesystem::remove(servicedir + "/upsprog");
        std::filesystem::create_symlink("/bin/sleep", servicedir + "/upsprog");
        ozktest::write_file(servicedir + "/snmpprog",
                            "#!/bin/sh\necho started > \"$(dirname \"$0\")/snmp.mark\"\n");
        chmod((servicedir + "/snmpprog").c_str(), 0755);
        ozktest::write_file(ozktest::root_path("lanman.ini"),
                            "[services]\nups = upsprog\nsnmp = snmpprog\nsqlserver = nofile\n");
    }
    static void TearDownTestSuite() {
        Shmem_detach();
        Shmem_destroy();
    }

    SesUser user{};
    int netlogon = -1, alerter = -1;
    int fds[2] = {-1, -1};

    void SetUp() override {
        ctrl = Ctrl{};
        asked.clear();
        access_result = 0;
        svc_ctrlsend = fake_send;
        svc_invalidate();
        shm_put32(Scnts + SC_SERVERTYPE, 0x3);
        shm_put32(Scnts + SC_EVENTLOGSTATE, 0);
        Scnts[SC_FLAGS] = 0;
        ASSERT_EQ(DosMakeMailslot("\\MAILSLOT\\NET\\NETLOGON", 400, 0, &netlogon), 0);
        ASSERT_EQ(DosMakeMailslot(ALERT_MAILSLOT, 400, 0, &alerter), 0);
        fpoll_test_hooks(test_clock, no_wait);
        // The loop runs callouts only while it polls a descriptor.
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(fpoll_add(fds[0], ignore, nullptr, 0, 0), 0);
    }
    void TearDown() override {
        fpoll_delete(fds[0]);
        close(fds[0]);
        close(fds[1]);
        fpoll_test_hooks(nullptr, nullptr);
        DosDeleteMailslot(netlogon);
        DosDeleteMailslot(alerter);
        svc_invalidate();
    }
    // The messages waiting in a mailslot, each as its bytes.
    std::vector<Bytes> messages(int slot) {
        std::vector<Bytes> out;
        for (;;) {
            char buf[400];
            uint16_t n = 0, ns = 0, np = 0;
            if (DosReadMailslot(slot, buf, &n, &ns, &np, 0) != 0 || n == 0)
                return out;
            out.emplace_back(buf, buf + n);
        }
    }
    // svc_control; the answered record's numbers in *out (its texts are not kept).
    int control(const char *name, int opcode, ServiceRecord *out = nullptr) {
        FakeRequest fr;
        ServiceRecord r;
        unsigned char *owned = nullptr;
        int rc = svc_control(&fr.req, name, opcode, 0, &r, &owned);
        if (out && rc == 0) {
            *out = r;
            out->name = "";
            out->text = "";
        }
        lmfree(owned);
        return rc;
    }
    // Moves the loop's clock to t and lets due callouts run.
    void at(time_t t) {
        clock_now = t;
        fpoll_poll();
    }
};

Bytes params(std::initializer_list<uint16_t> words) {
    Bytes b;
    for (uint16_t w : words) {
        b.push_back(uint8_t(w));
        b.push_back(uint8_t(w >> 8));
    }
    return b;
}
// NetServiceInstall's parameters: the name and the 88 bytes of the client's argument area; its
// send buffer holds the (unused) argument strings.
Bytes installparam(const std::string &name) {
    Bytes b(name.begin(), name.end());
    b.push_back(0);
    b.resize(b.size() + 88);
    return b;
}
Bytes zparam(const std::string &s, std::initializer_list<uint16_t> words) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    Bytes w = params(words);
    b.insert(b.end(), w.begin(), w.end());
    return b;
}

// A process holding the write lock on .LCK.ctrl, as the control daemon does.
pid_t lock_holder() {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string path = ozktest::root_path(".LCK.ctrl");
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0x7FFFFFFF;
        if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0 || write(fds[1], "x", 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(fds[1]);
    char c = 0;
    ssize_t n = read(fds[0], &c, 1); // the lock is held
    close(fds[0]);
    return n == 1 ? pid : -1;
}

TEST_F(SvcApi, CacheIsReadOnlyWhenTheTableChanged) {
    put("SERVER", 0x33, 10);
    FakeRequest fr;
    ASSERT_EQ(svc_refresh(&fr.req), 0);
    EXPECT_EQ(svc_refresh(&fr.req), 0);
    ASSERT_NE(svc_find(&fr.req, "server"), nullptr);
    EXPECT_EQ(ctrl.getall, 1);
    put("NETLOGON", 0);
    EXPECT_EQ(svc_count(&fr.req), 1);
    EXPECT_EQ(ctrl.getall, 2);
    // svc_update stores through ozk.ctrl (with the display name) and reads the table again.
    ServiceRecord r = *svc_find(&fr.req, "NETLOGON");
    r.status = 3;
    ASSERT_EQ(svc_update(&fr.req, &r), 0);
    EXPECT_STREQ(stored("NETLOGON").display, "Net Logon");
    EXPECT_EQ(svc_count(&fr.req), 2);
    EXPECT_EQ(ctrl.getall, 3);
    ctrl.fail = true;
    svc_invalidate();
    EXPECT_EQ(svc_refresh(&fr.req), -1);
    EXPECT_EQ(svc_list(&fr.req), nullptr);
}

TEST_F(SvcApi, EnumListsInstalledServices) {
    put("SERVER", 0x33, 77, "running");
    put("NETLOGON", 0);
    put("ALERTER", 0x13, 78);
    const char *desc[] = {"B16", "B16WDW", "B16WDWB64"};
    for (uint16_t level = 0; level < 3; level++) {
        RapCall c(&user, 39, "WrLeh", desc[level], params({level, 4000}), rap_serviceenum, 4000);
        ASSERT_EQ(c.status, 0) << level;
        EXPECT_EQ(c.total(), 2) << level;                          // entries
        EXPECT_EQ(RapCall::get16(c.req.tr_param + 6), 2) << level; // installed services
        std::vector<unsigned char> s = c.stream();
        uint32_t size = level == 0 ? 16 : level == 1 ? 24 : 88;
        ASSERT_EQ(s.size(), 2 * size) << level;
        // The table double keeps its records in name order: ALERTER, then SERVER.
        EXPECT_STREQ(reinterpret_cast<const char *>(s.data()), "ALERTER");
        EXPECT_STREQ(reinterpret_cast<const char *>(s.data() + size), "SERVER");
        if (level >= 1) {
            EXPECT_EQ(RapCall::get16(s.data() + size + 16), 0x33);
            EXPECT_EQ(RapCall::get16(s.data() + size + 22), 77);
        }
        if (level == 2) {
            EXPECT_STREQ(reinterpret_cast<const char *>(s.data() + size + 24), "running");
        }
    }
    // Without a buffer: no entries, the count of installed services as the total.
    RapCall none(&user, 39, "WrLeh", "B16", params({0, 0}), rap_serviceenum, 0);
    EXPECT_EQ(none.status, 234);
    EXPECT_EQ(none.total(), 0);
    EXPECT_EQ(RapCall::get16(none.req.tr_param + 6), 2);
    RapCall bad(&user, 39, "WrLeh", "B16", params({3, 100}), rap_serviceenum);
    EXPECT_EQ(bad.status, 124);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().name, "ServicesActive");
    EXPECT_EQ(asked.back().access, 4u);
    EXPECT_EQ(asked.back().service, 0);
    access_result = 5;
    RapCall refused(&user, 39, "WrLeh", "B16", params({0, 100}), rap_serviceenum);
    EXPECT_EQ(refused.status, 5);
    ctrl.fail = true;
    access_result = 0;
    svc_invalidate();
    RapCall silent(&user, 39, "WrLeh", "B16", params({0, 100}), rap_serviceenum);
    EXPECT_EQ(silent.status, 2140);
}

// The special services: mailslot messages, shared flags and the records they leave.
TEST_F(SvcApi, ControlOfSpecialServices) {
    put("NETLOGON", 0x3F, 0); // installed, paused, may pause and stop
    put("TIMESOURCE", 0x33);
    put("EVENTLOG", 0x33);
    put("ALERTER", 0x33);
    put("SERVER", 0x33, uint32_t(getpid()));
    auto word = [](uint16_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8)}; };
    // NETLOGON: pause of a paused service sends nothing; continue 105, pause 104, stop 103.
    EXPECT_EQ(control("NETLOGON", 1), 0);
    EXPECT_TRUE(messages(netlogon).empty());
    EXPECT_EQ(ctrl.getone, 0);
    EXPECT_EQ(control("NETLOGON", 2), 0);
    EXPECT_EQ(messages(netlogon), std::vector<Bytes>{word(105)});
    EXPECT_EQ(ctrl.getone, 1) << "the answer is fetched after a message";
    put("NETLOGON", 0x33);
    EXPECT_EQ(control("NETLOGON", 1), 0);
    EXPECT_EQ(messages(netlogon), std::vector<Bytes>{word(104)});
    EXPECT_EQ(control("NETLOGON", 3), 0);
    EXPECT_EQ(messages(netlogon), std::vector<Bytes>{word(103)});
    // TIMESOURCE: the server-type bit cleared, the record no longer installed.
    shm_put32(Scnts + SC_SERVERTYPE, 0x23);
    EXPECT_EQ(control("TIMESOURCE", 3), 0);
    EXPECT_EQ(shm_get32(Scnts + SC_SERVERTYPE), 0x3u);
    EXPECT_EQ(stored("TIMESOURCE").status & 3, 0u);
    // EVENTLOG: the shared state 0.
    shm_put32(Scnts + SC_EVENTLOGSTATE, 3);
    EXPECT_EQ(control("EVENTLOG", 3), 0);
    EXPECT_EQ(shm_get32(Scnts + SC_EVENTLOGSTATE), 0u);
    EXPECT_EQ(stored("EVENTLOG").status & 3, 0u);
    // ALERTER: the one-byte message.
    EXPECT_EQ(control("ALERTER", 3), 0);
    EXPECT_EQ(messages(alerter), std::vector<Bytes>{Bytes{0x75}});
    // SERVER: pause and continue through the shared flag.
    ServiceRecord r;
    EXPECT_EQ(control("SERVER", 1, &r), 0);
    EXPECT_EQ(Scnts[SC_FLAGS] & 1, 1);
    EXPECT_EQ(r.status & 0xC, 0xCu);
    EXPECT_EQ(stored("SERVER").status & 0xC, 0xCu);
    EXPECT_EQ(control("SERVER", 2, &r), 0);
    EXPECT_EQ(Scnts[SC_FLAGS] & 1, 0);
    EXPECT_EQ(stored("SERVER").status & 0xC, 0u);
}

TEST_F(SvcApi, ControlRefusals) {
    put("NOPAUSE", 0x13, 0); // may stop, may not pause
    put("NOSTOP", 0x23, 0);
    put("LEAVING", 0x32, 0); // uninstall pending
    put("IDLE", 0x30, 0);    // not installed
    struct {
        const char *name;
        int opcode;
        int want;
        uint32_t mask;
    } cases[] = {
        {"NOPAUSE", 1, 2191, 0x40},     {"NOPAUSE", 2, 2191, 0x40},  {"NOSTOP", 3, 2191, 0x20},
        {"LEAVING", 3, 2189, 0x20},     {"IDLE", 1, 2184, 0x40},     {"IDLE", 3, 2184, 0x20},
        {"NOSUCH", 0, 2184, 0x80},      {"NOPAUSE", 7, 2140, 0x100}, {"WORKSTATION", 1, 2191, 0x40},
        {"workstation", 0, 2184, 0x80},
    };
    for (auto &c : cases) {
        asked.clear();
        EXPECT_EQ(control(c.name, c.opcode), c.want) << c.name << " " << c.opcode;
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].access, c.mask) << c.name << " " << c.opcode;
        EXPECT_EQ(asked[0].service, 1);
    }
    ServiceRecord r;
    EXPECT_EQ(control("WORKSTATION", 0, &r), 0);
    EXPECT_EQ(r.status, 3u);
    EXPECT_EQ(r.pid, uint32_t(getpid()));
    EXPECT_EQ(control("IDLE", 0, &r), 0); // interrogating asks nothing of the service
    access_result = 5;
    EXPECT_EQ(control("NOPAUSE", 3), 5);
    EXPECT_EQ(ctrl.set, 0);
}

// Pause, continue and stop signal the service's process, and only while it runs the program
// its [services] key names.
TEST_F(SvcApi, ControlSignalsTheServiceProcess) {
    std::string prog = servicedir + "/upsprog";
    struct {
        int opcode;
        uint32_t status;
        int sig;
    } cases[] = {{1, 0x33, SIGSYS}, {2, 0x3F, SIGUSR2}, {3, 0x33, SIGTERM}};
    for (auto &c : cases) {
        Child svc(prog, "1000");
        put("UPS", c.status, uint32_t(svc.pid));
        EXPECT_EQ(control("UPS", c.opcode), 0) << c.opcode;
        EXPECT_EQ(svc.ended_by(true), c.sig) << c.opcode;
        EXPECT_EQ(ctrl.getone, 1) << "the answer is fetched from ozk.ctrl";
        ctrl.getone = 0;
    }
    // A pid that is gone, or whose process runs another program: nothing is signalled and the
    // record loses its install state.
    Child sleeper("/bin/sleep", "1000");
    std::filesystem::remove(prog);
    std::filesystem::create_symlink("/bin/true", prog);
    struct {
        uint32_t pid;
        int opcode;
        uint32_t status;
        int want;
    } gone[] = {{uint32_t(sleeper.pid), 1, 0x33, 2184},
                {uint32_t(sleeper.pid), 3, 0x33, 2190},
                {uint32_t(sleeper.pid), 2, 0x3F, 2184},
                {99999999, 3, 0x33, 2190},
                {0, 1, 0x33, 2184}};
    for (auto &g : gone) {
        put("UPS", g.status, g.pid);
        EXPECT_EQ(control("UPS", g.opcode), g.want) << g.pid << " " << g.opcode;
        EXPECT_EQ(stored("UPS").status & 3, 0u);
        EXPECT_EQ(sleeper.ended_by(false), 0) << "an unrelated process was signalled";
    }
    std::filesystem::remove(prog);
    std::filesystem::create_symlink("/bin/sleep", prog);
}

// SERVER stop answers at once; the control daemon gets SIGTERM 25 seconds later, and only
// the process holding the control daemon's lock.
TEST_F(SvcApi, ServerStopKillsTheControlDaemonLater) {
    Child daemon;
    daemon.pid = lock_holder();
    ASSERT_GT(daemon.pid, 0);
    put("SERVER", 0x33, uint32_t(daemon.pid));
    at(clock_now);
    time_t start = clock_now;
    ServiceRecord r;
    EXPECT_EQ(control("SERVER", 3, &r), 0);
    EXPECT_EQ(r.status & 3, 0u);
    EXPECT_EQ(stored("SERVER").status & 3, 0u);
    at(start + 24);
    EXPECT_EQ(daemon.ended_by(false), 0);
    at(start + 25);
    EXPECT_EQ(daemon.ended_by(true), SIGTERM);
    Child other("/bin/sleep", "1000");
    put("SERVER", 0x33, uint32_t(other.pid));
    EXPECT_EQ(control("SERVER", 3), 0);
    at(start + 60);
    EXPECT_EQ(other.ended_by(false), 0);
}

TEST_F(SvcApi, Install) {
    put("SERVER", 0x33, 1);
    put("NETLOGON", 0);
    struct {
        const char *name;
        int want;
    } cases[] = {
        {"SERVER", 2182},
        {"REMOTEACCESS", 2188}, // empty [services] value
        {"SQLSERVER", 2188},    // the file is missing
        {"NOSUCHSVC", 2185},    // no [services] key
    };
    for (auto &c : cases) {
        FakeRequest fr;
        EXPECT_EQ(svc_install(&fr.req, c.name), c.want) << c.name;
    }
    EXPECT_TRUE(messages(netlogon).empty());
    // NETLOGON: only the message 102, then the record ozk.ctrl holds, in the 88-byte block.
    RapCall c(&user, 40, "zF88sg88T", "", installparam("NETLOGON"), rap_serviceinstall, 0, {0}, 96);
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(messages(netlogon), (std::vector<Bytes>{Bytes{102, 0}}));
    EXPECT_EQ(ctrl.getone, 1);
    EXPECT_EQ(c.req.rwords[TRW_TOTALPARAM], 4 + 88);
    EXPECT_STREQ(reinterpret_cast<const char *>(c.req.tr_param + 4), "NETLOGON");
    EXPECT_EQ(asked.back().access, 0x10u);
    // TIMESOURCE and EVENTLOG set their shared words; another service runs its program.
    FakeRequest fr;
    EXPECT_EQ(svc_install(&fr.req, "TIMESOURCE"), 0);
    EXPECT_EQ(shm_get32(Scnts + SC_SERVERTYPE) & 0x20, 0x20u);
    EXPECT_EQ(svc_install(&fr.req, "EVENTLOG"), 0);
    EXPECT_EQ(shm_get32(Scnts + SC_EVENTLOGSTATE), 3u);
    std::filesystem::remove(servicedir + "/snmp.mark");
    EXPECT_EQ(svc_install(&fr.req, "SNMP"), 0);
    EXPECT_TRUE(std::filesystem::exists(servicedir + "/snmp.mark"));
    // Names of 0 and 16 characters.
    RapCall empty(&user, 40, "zF88sg88T", "", installparam(""), rap_serviceinstall, 0, {0}, 96);
    EXPECT_EQ(empty.status, 2185);
    RapCall longer(&user, 40, "zF88sg88T", "", installparam(std::string(16, 'A')),
                   rap_serviceinstall, 0, {0}, 96);
    EXPECT_EQ(longer.status, 2185);
    access_result = 5;
    EXPECT_EQ(svc_install(&fr.req, "SNMP"), 5);
}

// A start whose service sends no status report within ozk.ctrl's wait answers 2186, not
// success, through both the RAP handler and the core the service control manager uses.
TEST_F(SvcApi, InstallWithoutAStatusReportFails) {
    put("NETLOGON", 0);
    ctrl.silent = true;
    for (const char *name : {"NETLOGON", "TIMESOURCE", "EVENTLOG", "SNMP"}) {
        FakeRequest fr;
        EXPECT_EQ(svc_install(&fr.req, name), 2186) << name;
    }
    RapCall c(&user, 40, "zF88sg88T", "", installparam("NETLOGON"), rap_serviceinstall, 0, {0}, 96);
    EXPECT_EQ(c.status, 2186);
    // The same starts answered in time succeed.
    ctrl.silent = false;
    FakeRequest fr;
    EXPECT_EQ(svc_install(&fr.req, "NETLOGON"), 0);
    EXPECT_EQ(svc_install(&fr.req, "SNMP"), 0);
}

// NetServiceControl: only the low byte of the opcode counts; the record carries the name as the
// client sent it.
TEST_F(SvcApi, ControlHandler) {
    put("EVENTLOG", 0x33, 0, "logging");
    shm_put32(Scnts + SC_EVENTLOGSTATE, 3);
    RapCall c(&user, 41, "zWWrL", "B16WDWB64", zparam("eventlog", {0x0103, 0x0100, 200}),
              rap_servicecontrol, 200);
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(shm_get32(Scnts + SC_EVENTLOGSTATE), 0u);
    std::vector<unsigned char> s = c.stream();
    ASSERT_EQ(s.size(), 88u);
    EXPECT_STREQ(reinterpret_cast<const char *>(s.data()), "eventlog");
    EXPECT_EQ(RapCall::get16(s.data() + 16) & 3, 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(s.data() + 24), "logging");
    for (const std::string &name : {std::string(), std::string(16, 'A')}) {
        RapCall bad(&user, 41, "zWWrL", "B16WDWB64", zparam(name, {0, 0, 200}), rap_servicecontrol,
                    200);
        EXPECT_EQ(bad.status, 87) << name.size();
    }
    // Without a buffer the control is made; the engine answers that the record did not fit.
    RapCall none(&user, 41, "zWWrL", "B16WDWB64", zparam("EVENTLOG", {0, 0, 0}), rap_servicecontrol,
                 0);
    EXPECT_EQ(none.status, 2123);
    EXPECT_EQ(none.datalen(), 0u);
}

} // namespace
