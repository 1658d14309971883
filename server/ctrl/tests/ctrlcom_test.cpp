#include "ctrlcom.h"

#include "mcpwork.h"

#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/netbios.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/stuple.h"
#include "slist.h"
#include "svc/ctrlmsg.h"
#include "svc/spipe.h"
#include "tasks/fpoll.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <poll.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace {

void wake(void *) {}

// One pass of the poll loop, at most about two seconds long.
void poll_once() {
    Callout *c = callout_add(wake, nullptr, 2, 0);
    fpoll_poll();
    callout_deleteid(c);
}

enum Answer { NONE = 10, NUL_BYTE = 11, PIPE_END = 12 };

// Child side: connects to the control pipe, writes the code and reports what came back.
// A user named "lanman" runs as a member of ozkadmin whatever /etc/group says.
int ask(int code, const char *user) {
    if (user != nullptr) {
        struct passwd *pw = getpwnam(user);
        if (pw == nullptr)
            return 2;
        gid_t groups[2] = {pw->pw_gid, 0};
        int ng = 1;
        struct group *admin = getgrnam("ozkadmin");
        if (strcmp(user, "lanman") == 0 && admin != nullptr)
            groups[ng++] = admin->gr_gid;
        if (setgroups((size_t)ng, groups) != 0 || setgid(pw->pw_gid) != 0 ||
            setuid(pw->pw_uid) != 0)
            return 2;
    }
    std::string path = ozktest::root_path(CTRLPIPE_NAME);
    int err = 0;
    int fd = pipe_attach(path.c_str(), O_RDWR, &err);
    if (fd < 0)
        return 3; // cannot connect
    unsigned char c = (unsigned char)code;
    if (pipe_send(fd, &c, 1, nullptr, 0, 0, &err) != 0)
        return 4;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 3000) != 1)
        return NONE;
    int nfd = pipe_recvfd(fd, &err);
    if (nfd >= 0)
        return PIPE_END;
    unsigned char b = 0xAA;
    int ctl, more, band;
    int n = pipe_recv(fd, &b, 1, &ctl, &more, &band, &err);
    if (n == 1 && b == 0)
        return NUL_BYTE;
    return NONE;
}

class CtrlcomTest : public ::testing::Test {
protected:
    std::vector<unsigned char> scnts = std::vector<unsigned char>(SCNTS_SIZE);
    unsigned char *saved = nullptr;
    void SetUp() override {
        saved = Scnts;
        Scnts = scnts.data();
        alarm(60);
        ASSERT_EQ(1, ctrlcom_start());
    }
    void TearDown() override {
        ctrlcom_stop();
        Scnts = saved;
        alarm(0);
    }
    // Runs the request in a child while the poll loop serves it.
    int serve(int code, const char *user = nullptr) {
        pid_t pid = ozktest::start_child([&] { return ask(code, user); });
        // The connection, its code, the client's hang-up.
        int st = 0;
        for (int i = 0; i < 8; i++) {
            poll_once();
            if (waitpid(pid, &st, WNOHANG) == pid)
                return ozktest::exit_code(st);
        }
        return ozktest::wait_child(pid);
    }
};

TEST_F(CtrlcomTest, CodesAsRoot) {
    OZK_REQUIRE_ROOT();
    struct Row {
        int code;
        int want;
        uint32_t counter; // Scnts word raised by one, 0 none
    } rows[] = {
        {0, NONE, 0},
        {1, PIPE_END, 0},
        {2, PIPE_END, 0},
        {3, NUL_BYTE, SC_ACLMODCOUNT},
        {5, PIPE_END, 0},
        {6, PIPE_END, 0},
        {7, NUL_BYTE, SC_USRMODCOUNT},
        {8, NUL_BYTE, SC_GRPMODCOUNT},
        {9, PIPE_END, 0},
        {10, NONE, 0},
        {0xFF, NONE, 0},
    };
    for (const Row &r : rows) {
        int32_t before[3] = {scnts_get(SC_ACLMODCOUNT), scnts_get(SC_USRMODCOUNT),
                             scnts_get(SC_GRPMODCOUNT)};
        EXPECT_EQ(r.want, serve(r.code)) << r.code;
        const uint32_t offs[3] = {SC_ACLMODCOUNT, SC_USRMODCOUNT, SC_GRPMODCOUNT};
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(before[i] + (offs[i] == r.counter ? 1 : 0), scnts_get(offs[i])) << r.code;
    }
}

TEST_F(CtrlcomTest, PipeModeAndNonRootPeers) {
    OZK_REQUIRE_ROOT();
    OZK_REQUIRE_USER("lanman");
    struct stat st;
    ASSERT_EQ(0, stat(ozktest::root_path(CTRLPIPE_NAME).c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 0777);
    struct group *g = getgrnam("ozkadmin");
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(g->gr_gid, st.st_gid);
    EXPECT_EQ(0u, st.st_uid);
    // The root directory must be searchable for the peer.
    chmod(ozktest::root().c_str(), 0755);
    struct Row {
        int code, want;
    } rows[] = {
        {1, PIPE_END}, {2, PIPE_END}, {3, NUL_BYTE}, {4, NONE},     {5, NONE},
        {6, NONE},     {7, NUL_BYTE}, {8, NUL_BYTE}, {9, PIPE_END},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.want, serve(r.code, "lanman")) << r.code;
}

TEST_F(CtrlcomTest, OtherUserCannotConnect) {
    OZK_REQUIRE_ROOT();
    OZK_REQUIRE_USER("lmworld");
    chmod(ozktest::root().c_str(), 0755);
    pid_t pid = ozktest::start_child([] { return ask(3, "lmworld"); });
    EXPECT_EQ(3, ozktest::wait_child(pid));
}

// A peer that connects and says nothing neither delays the next one nor stays past the code
// wait.
TEST_F(CtrlcomTest, SilentPeerHoldsNoOneUp) {
    OZK_REQUIRE_ROOT();
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t silent = ozktest::start_child([&] {
        int err = 0;
        int fd = pipe_attach(ozktest::root_path(CTRLPIPE_NAME).c_str(), O_RDWR, &err);
        if (fd < 0)
            return 3;
        if (write(ready[1], "x", 1) != 1)
            return 4;
        time_t start = time(nullptr);
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 9000) != 1)
            return 5; // never dropped
        char b;
        if (read(fd, &b, 1) != 0)
            return 6;
        time_t waited = time(nullptr) - start;
        return waited >= 3 && waited <= 7 ? 0 : 7;
    });
    char b;
    ASSERT_EQ(1, read(ready[0], &b, 1));
    // The asker times its own answer: the loop below may run late on a loaded machine.
    pid_t asker = ozktest::start_child([] {
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        int r = ask(3, nullptr);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        long ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
        return r == NUL_BYTE && ms >= 1000 ? 99 : r;
    });
    int st = 0, answer = -1;
    for (int i = 0; i < 10 && answer < 0; i++) {
        poll_once();
        if (waitpid(asker, &st, WNOHANG) == asker)
            answer = ozktest::exit_code(st);
    }
    EXPECT_EQ(NUL_BYTE, answer) << "99: answered after a second or more";
    int done = -1;
    for (int i = 0; i < 8 && done < 0; i++) {
        poll_once();
        if (waitpid(silent, &st, WNOHANG) == silent)
            done = ozktest::exit_code(st);
    }
    if (done < 0)
        done = ozktest::wait_child(silent);
    EXPECT_EQ(0, done) << "the silent peer was not dropped at the code wait";
    close(ready[0]);
    close(ready[1]);
}

TEST_F(CtrlcomTest, TuplesLandInConfiguration) {
    OZK_REQUIRE_ROOT();
    pid_t pid = ozktest::start_child([] {
        int fd = getapipe(CPS_TUPLES);
        if (fd < 0)
            return 3;
        if (Ini_kadd(INI_NETMSGWAIT, "17") != 0)
            return 4;
        if (ozkstuple(fd, INI_NETMSGWAIT) != 0 || ozkstuple(fd, INI_NOKEY) != 0)
            return 5;
        close(fd);
        return 0;
    });
    // Accept, then the tuple, then the end record closes the channel.
    for (int i = 0; i < 5; i++)
        poll_once();
    EXPECT_EQ(0, ozktest::wait_child(pid));
    EXPECT_EQ(17, Ini_int_value(INI_NETMSGWAIT));
}

} // namespace

namespace {

TEST(CtrlcomPropagation, DebugChangeReachesEveryProcess) {
    std::vector<unsigned char> scnts(SCNTS_SIZE);
    unsigned char *saved = Scnts;
    Scnts = scnts.data();
    scnts_set(SC_VCSPERPROC, 4);
    ctrlcom_set_ini_funcs();
    int a[2], b[2], err = 0;
    ASSERT_EQ(0, pipe_pair(a, 0, &err));
    ASSERT_EQ(0, pipe_pair(b, 0, &err));
    ASSERT_NE(nullptr, Slist.add(10000001, a[0]));
    ASSERT_NE(nullptr, Slist.add(10000002, b[0]));
    Ini_kadd(INI_NETMSGWAIT, "12"); // other keys are not pushed
    ASSERT_EQ(0, Ini_kadd(INI_DEBUGPAT, "abc*"));
    for (int fd : {a[1], b[1]}) {
        unsigned char hdr[CTRLMSG_SIZE];
        ASSERT_EQ(0, spipereadall(fd, hdr, CTRLMSG_SIZE));
        CtrlMessage m;
        CtrlMessage_unpack(hdr, &m);
        EXPECT_EQ(CTRLMSG_REQUEST, m.kind);
        EXPECT_EQ(_mcp_TUNABLES, m.type);
        EXPECT_EQ(0, m.length);
        IniKeyId id = 0;
        char value[520];
        ASSERT_EQ(0, ozkgtuple(fd, &id, value));
        EXPECT_EQ(INI_DEBUGPAT, id);
        EXPECT_STREQ("abc*", value);
        EXPECT_EQ(-1, ozkgtuple(fd, &id, value));
        EXPECT_EQ(INI_NOKEY, id);
        struct pollfd p = {fd, POLLIN, 0};
        EXPECT_EQ(0, poll(&p, 1, 0)); // nothing more
    }
    slist_end_all(); // closes a[0] and b[0]
    close(a[1]);
    close(b[1]);
    Scnts = saved;
}

// Reads one _mcp_TUNABLES group from fd: the key's value, or "?" when the group is not whole.
std::string tunable_group(int fd, IniKeyId want) {
    unsigned char hdr[CTRLMSG_SIZE];
    if (spipereadall(fd, hdr, CTRLMSG_SIZE) != 0)
        return "?";
    CtrlMessage m;
    CtrlMessage_unpack(hdr, &m);
    IniKeyId id = 0;
    char value[INITUPLE_VALUELEN + 1];
    if (m.type != _mcp_TUNABLES || ozkgtuple(fd, &id, value) != 0 || id != want)
        return "?";
    IniKeyId end = 0;
    char unused[INITUPLE_VALUELEN + 1];
    if (ozkgtuple(fd, &end, unused) != -1 || end != INI_NOKEY)
        return "?";
    return value;
}

// Fills the pipe end fd until a send would block: the number of 529-byte records sent.
int fill(int fd) {
    int fl = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    unsigned char junk[INITUPLE_SIZE] = {};
    int n = 0, err = 0;
    while (pipe_send(fd, junk, sizeof junk, nullptr, 0, 0, &err) == 0)
        n++;
    fcntl(fd, F_SETFL, fl);
    return n;
}

// A server process that stops reading fills its pipe: changes still reach the others at once
// and never block the caller. Its groups are kept and arrive whole and in order once it reads
// again; when it does not read for the write wait, it is marked broken and its pipe shut.
TEST(CtrlcomPropagation, FullPipeHoldsNoOneUp) {
    alarm(60);
    std::vector<unsigned char> scnts(SCNTS_SIZE);
    unsigned char *saved = Scnts;
    Scnts = scnts.data();
    scnts_set(SC_VCSPERPROC, 4);
    ctrlcom_set_ini_funcs();
    int saved_wait = mcpwork_write_wait;
    mcpwork_write_wait = 1;
    for (bool reads_again : {true, false}) {
        SCOPED_TRACE(reads_again ? "reads again" : "never reads");
        int stopped[2], live[2], err = 0;
        ASSERT_EQ(0, pipe_pair(stopped, 0, &err));
        ASSERT_EQ(0, pipe_pair(live, 0, &err));
        SrvProc *s = Slist.add(10000011, stopped[0]);
        ASSERT_NE(nullptr, Slist.add(10000012, live[0]));
        int junk = fill(stopped[0]);
        ASSERT_GT(junk, 0);
        const char *values[] = {"one*", "two*", "three*"};
        for (const char *v : values) {
            ASSERT_EQ(0, Ini_kadd(INI_DEBUGPAT, v));
            EXPECT_EQ(v, tunable_group(live[1], INI_DEBUGPAT));
        }
        EXPECT_FALSE(s->flags & SRVPROC_BROKEN);
        unsigned char rec[INITUPLE_SIZE];
        if (reads_again) {
            for (int i = 0; i < junk; i++)
                ASSERT_EQ(INITUPLE_SIZE, pipe_recvmax(stopped[1], rec, sizeof rec, &err));
            poll_once();
            for (const char *v : values)
                EXPECT_EQ(v, tunable_group(stopped[1], INI_DEBUGPAT));
            EXPECT_FALSE(s->flags & SRVPROC_BROKEN);
        } else {
            poll_once();
            EXPECT_TRUE(s->flags & SRVPROC_BROKEN);
            // What was in the pipe before, then its end: nothing kept came through.
            int n = 0;
            while (pipe_recvmax(stopped[1], rec, sizeof rec, &err) == INITUPLE_SIZE)
                n++;
            EXPECT_EQ(junk, n);
        }
        struct pollfd p = {live[1], POLLIN, 0};
        EXPECT_EQ(0, poll(&p, 1, 0)); // nothing more for the other one
        slist_end_all();
        close(stopped[1]);
        close(live[1]);
    }
    mcpwork_write_wait = saved_wait;
    Scnts = saved;
    alarm(0);
}

// A stand-in server program that notes its arguments and whether descriptor 0 is a pipe end.
TEST(SlistStart, ExecsServerWithSlotAndPassesClient) {
    std::string bin = ozktest::fresh_dir("bin");
    std::string out = ozktest::root_path("srv.args");
    ASSERT_TRUE(ozktest::write_file(bin + "/ozk.srv",
                                    "#!/bin/sh\necho \"$0 $*\" > " + out +
                                        ".tmp\nls -l /proc/$$/fd >> " + out + ".tmp\nmv " + out +
                                        ".tmp " + out + "\nexec sleep 30\n",
                                    0755));
    std::vector<unsigned char> scnts(SCNTS_SIZE), procstat(3 * PROCSTAT_SIZE);
    unsigned char *saved = Scnts, *savedps = Procstat;
    Scnts = scnts.data();
    Procstat = procstat.data();
    scnts_set(SC_NUMPROCSLOTS, 3);
    scnts_set(SC_VCSPERPROC, 4);
    procstat[0] = 1; // slot 0 taken (ozk.ctrl)
    int cl[2], err = 0;
    ASSERT_EQ(0, pipe_pair(cl, 0, &err));
    unsigned char rec[CLIENTRECORD_SIZE] = {'P', 'C'};
    SrvProc *p = nullptr;
    ASSERT_EQ(1, slist_start(cl[0], rec, &p));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1, p->slot);
    EXPECT_EQ((uint32_t)p->pid, (uint32_t)procstat[PROCSTAT_SIZE] |
                                    (uint32_t)procstat[PROCSTAT_SIZE + 1] << 8 |
                                    (uint32_t)procstat[PROCSTAT_SIZE + 2] << 16);
    for (int i = 0; i < 100 && !ozktest::file_exists(out); i++)
        usleep(50000);
    std::string args = ozktest::read_file(out);
    EXPECT_NE(std::string::npos, args.find("ozk.srv -s 1")) << args;
    // Only 0 (the pipe) and whatever the shell opens itself: no inherited descriptor.
    EXPECT_EQ(std::string::npos, args.find(" 3 -> ")) << args;
    pid_t pid = p->pid;
    slist_end(p);
    int st = 0;
    EXPECT_EQ(pid, waitpid(pid, &st, 0));
    EXPECT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(0, procstat[PROCSTAT_SIZE]);
    close(cl[1]);
    Scnts = saved;
    Procstat = savedps;
}

// The client descriptor handed to a new process is closed in ozk.ctrl through the NetBIOS
// transport it came from (the transport's record of it goes too), else plainly.
int ClaimedFd = -1;
std::vector<int> TransportCloses;
int fake_claim(int fd) {
    return fd == ClaimedFd ? 1 : 0;
}
int fake_close(int fd) {
    TransportCloses.push_back(fd);
    return close(fd);
}

TEST(SlistStart, ClientIsClosedThroughItsTransport) {
    std::string bin = ozktest::fresh_dir("bin");
    ASSERT_TRUE(ozktest::write_file(bin + "/ozk.srv", "#!/bin/sh\nexec sleep 30\n", 0755));
    std::vector<unsigned char> scnts(SCNTS_SIZE);
    unsigned char *saved = Scnts;
    Scnts = scnts.data();
    scnts_set(SC_VCSPERPROC, 4);
    ASSERT_EQ(0, Ini_kadd(INI_NETWORK, "/dev/nbt,/dev/nbt-dg,2"));
    nb_init();
    ASSERT_GE(maxnws, 1);
    int count = 0;
    nbswitch *row = &getnbswitch(&count)[nws[0].transport];
    nbswitch kept = *row;
    row->claim = fake_claim;
    row->close = fake_close;
    for (bool from_transport : {true, false}) {
        SCOPED_TRACE(from_transport ? "transport" : "plain");
        int cl[2], err = 0;
        ASSERT_EQ(0, pipe_pair(cl, 0, &err));
        ClaimedFd = from_transport ? cl[0] : -1;
        TransportCloses.clear();
        unsigned char rec[CLIENTRECORD_SIZE] = {'P', 'C'};
        SrvProc *p = nullptr;
        ASSERT_EQ(1, slist_start(cl[0], rec, &p));
        EXPECT_EQ(from_transport ? std::vector<int>{cl[0]} : std::vector<int>{}, TransportCloses);
        EXPECT_EQ(-1, fcntl(cl[0], F_GETFD)) << "closed either way";
        pid_t pid = p->pid;
        slist_end(p);
        waitpid(pid, nullptr, 0);
        close(cl[1]);
    }
    *row = kept;
    Scnts = saved;
}

} // namespace
