// Oplock breaks over a real open-file table: the break SMB to a holder of this process, the
// forward to a holder in another process, the wake-ups, the forced release after the time-out.
#include "smbroad_bed.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <time.h>

#include <string>
#include <thread>

#include "core/filedata.h"
#include "srvsmb/oplock.h"
#include "svr5/xti.h"
#include "tasks/fpoll.h"
#include "testsupport/support.h"
#include "core/scnts.h"

SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

using namespace bed;

struct Wait {
    bool done = false;
    int result = 99;
};
Wait waiter;
struct stat target_st;

void wait_task() {
    waiter.result = waitoplockbreak(1, 70, &target_st);
    waiter.done = true;
}

struct Oplock : Bench {
    TreeConnect tree{nullptr, nullptr, 0, nullptr, 0, 0, {0, 0}, 0x51};
    SmbSession *holder = nullptr;
    uint16_t tid = 0;

    void SetUp() override {
        Bench::SetUp();
        ASSERT_EQ(Shmem_create(20, 10, 4, 8, 200, 2, 2, 1, 1, 1, 10), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        shm_put32(Scnts + SC_MAXMESSAGESIZE, 4356);
        shm_put32(Scnts + SC_USEOPLOCKS, 1);
        shm_put32(Scnts + SC_OPLOCKTIMEOUT, 30);
        Filedata_init();
        holder = connect("HOLDER");
        tid = uint16_t(PtrMap.putptr(holder->treemap, &tree));
        target_st = {};
        target_st.st_dev = 1;
        target_st.st_ino = 70;
        waiter = Wait{};
    }
    void TearDown() override {
        PtrMap.delptr(holder->treemap, tid);
        Bench::TearDown();
        Shmem_detach();
        Shmem_destroy();
    }
    // The holder's open with a batch oplock; its table id.
    uint32_t hold(uint32_t treekey, uint16_t fid) {
        int cell = 2, nores = 0;
        struct stat st = target_st;
        EXPECT_GE(Filedata_add(1, 70, 0, &st, fid, 0x42, treekey, 7, &cell, nullptr, &nores, 1), 0);
        EXPECT_EQ(cell, 2);
        uint32_t id = 0;
        uint16_t mode = 0;
        EXPECT_EQ(Filedata_infodevino(1, 70, 0, treekey, fid, &id, &mode, nullptr), 0);
        return id;
    }
    void start_waiter() {
        ASSERT_NE(task_create(wait_task, nullptr, 0, 0), nullptr);
        run();
    }
    static uint32_t counter(uint32_t off) { return shm_get32(Scnts + off); }
    std::vector<Bytes> breaks() {
        std::vector<Bytes> v;
        for (const Bytes &m : w.out)
            if (m.size() == OPLOCK_BREAK_SIZE)
                v.push_back(m);
        return v;
    }
};

TEST_F(Oplock, BreakMessageLayout) {
    unsigned char m[OPLOCK_BREAK_SIZE];
    for (int level : {1, 0}) {
        oplock_breakmsg(m, 0x1234, 0xBEEF, level);
        Bytes want(OPLOCK_BREAK_SIZE, 0);
        memcpy(want.data(), "\xffSMB\x24", 5);
        want[24] = 0x34, want[25] = 0x12;
        want[26] = want[27] = 0xFF;
        want[30] = want[31] = 0xFF;
        want[32] = 8;
        want[33] = 0xFF;
        want[37] = 0xEF, want[38] = 0xBE;
        want[39] = 0x02;
        want[40] = uint8_t(level);
        EXPECT_EQ(Bytes(m, m + OPLOCK_BREAK_SIZE), want) << level;
    }
}

// A holder in this process gets the break (to level II: it accepts level II) and its answer
// wakes the opener; nothing goes to ozk.ctrl.
TEST_F(Oplock, LocalHolderAnswers) {
    uint32_t id = hold(tree_key(&tree), 9);
    start_waiter();
    auto b = breaks();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(smb_get16(&b[0][24]), tid);
    EXPECT_EQ(smb_get16(&b[0][37]), 9);
    EXPECT_EQ(b[0][40], 1);
    EXPECT_EQ(counter(SC_OPLOCKTOLEVEL2), 1u);
    EXPECT_EQ(counter(SC_OPLOCKTONONE), 0u);
    EXPECT_EQ(holder->oplockbreaks, 1);
    EXPECT_FALSE(waiter.done);
    // The holder goes down to level II.
    EXPECT_EQ(Filedata_oplock(2, id, 1, 70), 1);
    oplock_released(id, 1, 70);
    run();
    EXPECT_TRUE(waiter.done);
    EXPECT_EQ(waiter.result, 0);
    EXPECT_TRUE(ctrl().empty());
}

// A holder in another process is reached through _mcp_FREEOPLOCK; its wake-up arrives as
// _mcp_WAKEUPOPLOCK.
TEST_F(Oplock, HolderInAnotherProcess) {
    uint32_t key = 0x5150;
    pid_t kid = ozktest::start_child([&] {
        OZKpid = uint32_t(getpid());
        hold(key, 4);
        return 0;
    });
    ASSERT_EQ(ozktest::wait_child(kid), 0);
    uint32_t id = 0;
    uint16_t mode = 0;
    ASSERT_EQ(Filedata_infodevino(1, 70, 0, key, 4, &id, &mode, nullptr), 0);
    start_waiter();
    EXPECT_TRUE(breaks().empty());
    auto msgs = ctrl();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].type, _mcp_FREEOPLOCK);
    ASSERT_EQ(msgs[0].payload.size(), 12u);
    EXPECT_EQ(smb_get32(&msgs[0].payload[0]), uint32_t(kid));
    EXPECT_EQ(smb_get32(&msgs[0].payload[4]), key);
    EXPECT_EQ(smb_get16(&msgs[0].payload[8]), 4);
    EXPECT_EQ(msgs[0].payload[10], 1);
    EXPECT_EQ(msgs[0].payload[11], 1);
    // The message, were it meant for this process, would break the local holder.
    IpcContext ctx{};
    Bytes p = msgs[0].payload;
    smb_put32(&p[0], uint32_t(getpid()));
    smb_put32(&p[4], tree_key(&tree));
    ctx.payload = p.data();
    ctx.msg.length = int32_t(p.size());
    EXPECT_EQ(mcp_freeoplock(&ctx), 0);
    ASSERT_EQ(breaks().size(), 1u);
    ctx.msg.length = 11;
    EXPECT_EQ(mcp_freeoplock(&ctx), -1);
    // The other process's holder closes; its process sends the wake-up.
    EXPECT_FALSE(waiter.done);
    Filedata_oplock(1, id, 1, 70);
    unsigned char wake[4];
    smb_put32(wake, id);
    IpcContext w2{};
    w2.payload = wake;
    w2.msg.length = 4;
    EXPECT_EQ(mcp_wakeupoplock(&w2), 0);
    run();
    EXPECT_TRUE(waiter.done);
}

// A holder that never answers is released by force after OplockTimeout seconds.
TEST_F(Oplock, SilentHolderTimesOut) {
    shm_put32(Scnts + SC_OPLOCKTIMEOUT, 1);
    hold(tree_key(&tree), 9);
    time_t start = time(nullptr);
    start_waiter();
    EXPECT_EQ(breaks().size(), 1u);
    // The loop waits only while it has a descriptor: one that never becomes ready.
    ASSERT_EQ(fpoll_add(
                  fds[0], [](void *, intptr_t, intptr_t) { return 0; }, nullptr, 0, POLLIN),
              0);
    while (!waiter.done && time(nullptr) - start < 5) {
        fpoll_poll();
        run();
    }
    fpoll_delete(fds[0]);
    EXPECT_TRUE(waiter.done);
    EXPECT_GE(time(nullptr) - start, 1);
    EXPECT_LE(time(nullptr) - start, 4);
    int cell = 0;
    EXPECT_EQ(Filedata_checkoplock(1, 70, 0, &target_st, &cell, nullptr), 0);
}

namespace {

// A NetBIOS session over TCP on loopback port 139 in a network namespace of its own: *raw is the
// client's end (a small receive buffer, so that large sends fill up), the result the server's.
int session_pair(int *raw) {
    if (unshare(CLONE_NEWNET) != 0)
        return -1;
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr = {};
    strcpy(ifr.ifr_name, "lo");
    ioctl(u, SIOCGIFFLAGS, &ifr);
    ifr.ifr_flags |= IFF_UP;
    bool up = ioctl(u, SIOCSIFFLAGS, &ifr) == 0;
    close(u);
    int l = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(139);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!up || bind(l, (struct sockaddr *)&a, sizeof a) != 0 || listen(l, 1) != 0)
        return -1;
    int c = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(c, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (connect(c, (struct sockaddr *)&a, sizeof a) != 0)
        return -1;
    int s = accept(l, nullptr, nullptr);
    close(l);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    *raw = c;
    return t_sync(s) == T_DATAXFER ? s : -1;
}

int halfsent_fd = -1, halfsent_result;
bool halfsent_done;
std::string halfsent_body(100000, 'r');
void halfsent_task() {
    halfsent_result = t_snd(halfsent_fd, &halfsent_body[0], unsigned(halfsent_body.size()), 0);
    halfsent_done = true;
}

} // namespace

// A break the scheduler sends (a forwarded break handled outside a worker) while a worker's reply
// is half sent on the holder's connection and waits for the client: the client reads the whole
// reply and then the whole break.
TEST_F(Oplock, BreakFromSchedulerFollowsHalfSentReply) {
    OZK_REQUIRE_ROOT();
    int st = ozktest::run_in_child([&] {
        int raw = -1;
        int s = session_pair(&raw);
        if (s < 0)
            return 1;
        holder->fd = s;
        srv_transport.send = [](int, int fd, char *data, int length, int flags) {
            return t_snd(fd, data, unsigned(length), (flags & 1) ? T_MORE : 0);
        };
        halfsent_fd = s;
        if (!task_create(halfsent_task, nullptr, 0, 0))
            return 2;
        run();
        if (halfsent_done)
            return 3; // the socket took the whole reply: nothing was half sent
        oplock_sendbreak(tree_key(&tree), 9, 0, 1);
        std::string got;
        std::thread reader([&] {
            std::string buf(4 + halfsent_body.size() + 4 + OPLOCK_BREAK_SIZE, '\0');
            size_t n = 0;
            while (n < buf.size()) {
                ssize_t r = recv(raw, &buf[n], buf.size() - n, 0);
                if (r <= 0)
                    break;
                n += size_t(r);
            }
            got = buf.substr(0, n);
        });
        while (!halfsent_done && fpoll_poll() > 0)
            run();
        // Whatever was to be sent has gone: the reader ends at what it got.
        shutdown(s, SHUT_WR);
        reader.join();
        if (halfsent_result != int(halfsent_body.size()))
            return 4;
        uint32_t len = uint32_t(halfsent_body.size());
        std::string want = std::string("\0", 1) + char(len >> 16) + char(len >> 8) + char(len) +
                           halfsent_body + std::string("\0\0\0", 3) + char(OPLOCK_BREAK_SIZE);
        unsigned char m[OPLOCK_BREAK_SIZE];
        oplock_breakmsg(m, tid, 9, 0);
        want.append(reinterpret_cast<char *>(m), OPLOCK_BREAK_SIZE);
        if (got.size() != want.size())
            return 5;
        return got == want ? 0 : 6;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

namespace {

// Reads n bytes from fd (fewer when the peer ends first).
std::string read_all(int fd, size_t n) {
    std::string buf(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, &buf[got], n - got, 0);
        if (r <= 0)
            break;
        got += size_t(r);
    }
    return buf.substr(0, got);
}

std::string framed(const std::string &body) {
    uint32_t len = uint32_t(body.size());
    return std::string("\0", 1) + char(len >> 16) + char(len >> 8) + char(len) + body;
}

int t_send(int, int fd, char *data, int length, int flags) {
    return t_snd(fd, data, unsigned(length), (flags & 1) ? T_MORE : 0);
}

std::string turn_bodies[2] = {std::string(100000, 'a'), std::string(100000, 'b')};
int turn_results[2];
int turn_started, turn_done;
void turn_task() {
    int i = turn_started++;
    turn_results[i] = t_snd(halfsent_fd, &turn_bodies[i][0], unsigned(turn_bodies[i].size()), 0);
    turn_done++;
}

} // namespace

// A break the scheduler sends on a connection whose socket is full, with nothing half sent: the
// scheduler does not wait for the client (the process would stop serving everyone); the rest of
// the break stays with the connection and a worker sends it once the client reads again.
TEST_F(Oplock, BreakFromSchedulerOnFullSocketGoesOutFromAWorker) {
    OZK_REQUIRE_ROOT();
    int st = ozktest::run_in_child([&] {
        alarm(60); // a scheduler waiting for the client ends here
        int raw = -1;
        int s = session_pair(&raw);
        if (s < 0)
            return 1;
        holder->fd = s;
        srv_transport.send = t_send;
        // Bytes the client has not read fill the socket.
        std::string junk;
        for (;;) {
            char b[4096];
            memset(b, 'j', sizeof b);
            ssize_t n = send(s, b, sizeof b, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0)
                break;
            junk.append(b, size_t(n));
        }
        if (junk.empty())
            return 2;
        oplock_sendbreak(tree_key(&tree), 9, 0, 1);
        if (counter(SC_OPLOCKTONONE) != 1)
            return 3;
        std::string got;
        std::thread reader([&] { got = read_all(raw, junk.size() + 4 + OPLOCK_BREAK_SIZE); });
        run();
        while (fpoll_poll() > 0)
            run();
        shutdown(s, SHUT_WR);
        reader.join();
        unsigned char m[OPLOCK_BREAK_SIZE];
        oplock_breakmsg(m, tid, 9, 0);
        std::string want = junk + framed(std::string(reinterpret_cast<char *>(m), sizeof m));
        if (got.size() != want.size())
            return 4;
        return got == want && alive(holder) ? 0 : 5;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

// Two workers' replies on one connection whose client stopped reading: the second waits its turn
// asleep (nothing asks the event loop for another pass, so it waits in poll instead of spinning),
// and the client reads both whole, in order.
TEST_F(Oplock, ReplyWaitingItsTurnSleeps) {
    OZK_REQUIRE_ROOT();
    int st = ozktest::run_in_child([&] {
        alarm(60);
        int raw = -1;
        int s = session_pair(&raw);
        if (s < 0)
            return 1;
        halfsent_fd = s;
        turn_started = turn_done = 0;
        if (!task_create(turn_task, nullptr, 0, 0) || !task_create(turn_task, nullptr, 0, 0))
            return 2;
        run();
        if (turn_started != 2 || turn_done != 0)
            return 3; // the socket took a whole reply: nothing was half sent
        if (task_yielded != 0)
            return 4;
        std::string got;
        std::thread reader([&] { got = read_all(raw, 2 * (4 + 100000)); });
        while (turn_done != 2 && fpoll_poll() > 0)
            run();
        reader.join();
        if (turn_results[0] != 100000 || turn_results[1] != 100000)
            return 5;
        return got == framed(turn_bodies[0]) + framed(turn_bodies[1]) ? 0 : 6;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

TEST_F(Oplock, UseOplocksZeroNeverWaits) {
    hold(tree_key(&tree), 9);
    shm_put32(Scnts + SC_USEOPLOCKS, 0);
    start_waiter();
    EXPECT_TRUE(waiter.done);
    EXPECT_TRUE(breaks().empty());
}

} // namespace
