#include "actmon.h"

#include "core/shmem.h"
#include "svc/clientinfo.h"
#include "svcbed.h"

#include <string>

using namespace svcbed;

namespace {

Bytes am(uint32_t cmd, const char *name) {
    Bytes m(ACTMON_MSGSIZE, 0);
    put32(m.data(), cmd);
    memcpy(m.data() + 4, name, strnlen(name, 16));
    return m;
}

class Actmon : public Bed {
protected:
    std::vector<int> peers;
    Bytes ci = Bytes(4 * CLIENTINFO_SIZE, 0);
    unsigned char *saved_ci = nullptr;

    void SetUp() override {
        Bed::SetUp();
        actmon_install();
        saved_ci = Clientinfo;
        Clientinfo = ci.data();
        scnts_set(SC_NUMCISTRUCTS, 4);
        Shmem_lockinit(reinterpret_cast<ShmemLock *>(Scnts + SC_CLIENTINFO_LOCK));
        // The client PC1, watched by two monitors.
        strcpy((char *)ci.data() + CI_NAME, "PC1");
        ci[CI_USECOUNT] = 2;
        put32(ci.data() + CI_PID, 4242);
    }
    void TearDown() override {
        for (int p : peers)
            close(p);
        pump(5);
        Clientinfo = saved_ci;
        Bed::TearDown();
    }
    int monitor() {
        int fds[2], err = 0;
        EXPECT_EQ(0, pipe_pair(fds, 0, &err));
        actmon_new(fds[0]);
        peers.push_back(fds[1]);
        return fds[1];
    }
    // Sends msg on the monitor's end and returns the answer's command word (-1: none, the
    // channel ended).
    int send(int peer, const Bytes &msg) {
        int err = 0;
        EXPECT_EQ(0, pipe_send(peer, msg.data(), (int)msg.size(), nullptr, 0, 0, &err));
        if (!pump_until([&] { return readable(peer) || hungup(peer); }))
            return -1;
        unsigned char back[64];
        int n = pipe_recvmax(peer, back, sizeof back, &err);
        if (n != ACTMON_MSGSIZE)
            return -1;
        EXPECT_EQ(0, memcmp(back + 4, msg.data() + 4, 16));
        return (int)get32(back);
    }
    static bool hungup(int fd) {
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }
    std::vector<Msg> updates(const Srv &s) {
        std::vector<Msg> out;
        Msg m;
        while (pump_until([&] { return readable(s.end); }, 200) && recv(s, &m, 100))
            out.push_back(m);
        return out;
    }
};

TEST_F(Actmon, AFifthMonitorIsClosedAtOnce) {
    for (int i = 0; i < 4; i++)
        monitor();
    EXPECT_EQ(4, actmon_count());
    int fifth = monitor();
    EXPECT_EQ(4, actmon_count());
    EXPECT_TRUE(hungup(fifth));
    // One goes: a new one is taken again.
    close(peers[0]);
    peers.erase(peers.begin());
    EXPECT_TRUE(pump_until([] { return actmon_count() == 3; }));
    int again = monitor();
    EXPECT_FALSE(hungup(again));
    EXPECT_EQ(4, actmon_count());
}

TEST_F(Actmon, ShowAndDeleteReachEveryProcessOfTheClient) {
    Srv a = srv({"PC1"}), b = srv({"PC1", "PC2"}), c = srv({"PC3"});
    int mon = monitor();
    Bytes show = am(AM_SHOW, "PC1");
    EXPECT_EQ(1, send(mon, show));
    for (const Srv *s : {&a, &b}) {
        std::vector<Msg> got = updates(*s);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(_mcp_UPDCLIENT, got[0].h.type);
        EXPECT_EQ(0, got[0].h.taskid);
        EXPECT_EQ(show, got[0].payload);
    }
    EXPECT_TRUE(updates(c).empty());

    // Four names per monitor.
    EXPECT_EQ(1, send(mon, am(AM_SHOW, "PC2")));
    EXPECT_EQ(1, send(mon, am(AM_SHOW, "PC3")));
    EXPECT_EQ(1, send(mon, am(AM_SHOW, "PC4")));
    EXPECT_EQ(0, send(mon, am(AM_SHOW, "PC5")));

    // Delete: an unwatched name is refused, a watched one lowers the client's watch count.
    EXPECT_EQ(0, send(mon, am(AM_DELETE, "PC9")));
    updates(a);
    updates(b);
    Bytes del = am(AM_DELETE, "PC1");
    EXPECT_EQ(1, send(mon, del));
    EXPECT_EQ(1, ci[CI_USECOUNT]);
    std::vector<Msg> got = updates(a);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(del, got[0].payload);
    // A name compared within 16 bytes: the 17th character does not count.
    EXPECT_EQ(1, send(mon, am(AM_SHOW, "ABCDEFGHIJKLMNOP")));
    Bytes del16 = am(AM_DELETE, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(1, send(mon, del16));
}

TEST_F(Actmon, BadMessagesEndTheChannel) {
    struct Row {
        const char *what;
        Bytes msg;
    } rows[] = {
        {"19 bytes", Bytes(19, 0)},
        {"21 bytes", Bytes(21, 0)},
        {"unknown command", am(7, "PC1")},
    };
    for (const Row &r : rows) {
        int mon = monitor();
        int before = actmon_count();
        EXPECT_EQ(-1, send(mon, r.msg)) << r.what;
        EXPECT_TRUE(pump_until([&] { return hungup(mon); })) << r.what;
        EXPECT_EQ(before - 1, actmon_count()) << r.what;
    }
}

TEST_F(Actmon, ADroppedMonitorUnwatchesItsNames) {
    Srv a = srv({"PC1"});
    int mon = monitor();
    EXPECT_EQ(1, send(mon, am(AM_SHOW, "PC1")));
    updates(a);
    close(mon);
    peers.clear();
    ASSERT_TRUE(pump_until([] { return actmon_count() == 0; }));
    EXPECT_EQ(1, ci[CI_USECOUNT]);
    std::vector<Msg> got = updates(a);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(am(AM_DELETE, "PC1"), got[0].payload);
}

TEST_F(Actmon, RemovedVcNamesLeaveTheWatchSlots) {
    Srv a = srv({"PC1"});
    int mon = monitor();
    EXPECT_EQ(1, send(mon, am(AM_SHOW, "PC1")));
    EXPECT_EQ(1, send(mon, am(AM_SHOW, "PC2")));
    updates(a);
    ASSERT_NE(-1, Slist.remove_vcname(a.p, "PC1", 0, 255));
    // PC1's slot is free again: three more names fit beside PC2.
    EXPECT_EQ(1, send(mon, am(AM_SHOW, "PC5")));
    EXPECT_EQ(1, send(mon, am(AM_SHOW, "PC6")));
    EXPECT_EQ(1, send(mon, am(AM_SHOW, "PC7")));
    EXPECT_EQ(0, send(mon, am(AM_SHOW, "PC8")));
    EXPECT_TRUE(updates(a).empty()); // nothing was sent for the removal
}

} // namespace
