#include "slist.h"

#include "core/ipc.h"
#include "core/shmem.h"
#include "svc/ctrlmsg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

time_t fake_clock = 1000;
time_t fake_now() {
    return fake_clock;
}

uint32_t rd32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A private Scnts and Clientname area with the default sizing (maxclients 100): MinVCPerProc 5,
// MaxVCPerProc 32, 8 process slots, per-process limit 31, MaxVCs 210.
class SlistTest : public ::testing::Test {
protected:
    std::vector<unsigned char> scnts = std::vector<unsigned char>(SCNTS_SIZE);
    std::vector<unsigned char> names;
    unsigned char *saved_scnts = nullptr, *saved_names = nullptr;
    int nextpipe = 5000;

    void SetUp() override {
        saved_scnts = Scnts;
        saved_names = Clientname;
        Scnts = scnts.data();
        set(SC_MINVCSPERPROC, 5);
        set(SC_MAXVCSPERPROC, 32);
        set(SC_NUMPROCSLOTS, 8);
        set(SC_VCSPERPROC, 31);
        set(SC_MAXVCS, 210);
        set(SC_NUMCLIENTNAMES, 211);
        set(SC_KEEPSPARESERVER, 1);
        set(SC_SPARESERVERTIME, 120);
        names.assign(211 * CLIENTNAME_SIZE, 0);
        for (int i = 0; i < 211; i++)
            names[i * CLIENTNAME_SIZE + 16] = names[i * CLIENTNAME_SIZE + 17] = 255;
        Clientname = names.data();
        slist_now = fake_now;
    }
    void TearDown() override {
        slist_end_all();
        Scnts = saved_scnts;
        Clientname = saved_names;
    }
    void set(uint32_t off, int32_t v) { scnts_set(off, v); }
    int32_t get(uint32_t off) { return scnts_get(off); }
    SrvProc *proc(int vcs, const char *prefix = "C") {
        // Process ids above any pid_max: SIGKILL to them finds nobody.
        SrvProc *p = Slist.add(10000000 + nextpipe, nextpipe);
        nextpipe++;
        EXPECT_NE(nullptr, p);
        for (int i = 0; i < vcs; i++) {
            char n[17];
            snprintf(n, sizeof n, "%s%d_%d", prefix, p->pipe, i);
            EXPECT_EQ(1, Slist.add_vcname(p, n, 0, 255));
        }
        return p;
    }
    int clientname_used() {
        int n = 0;
        for (int i = 0; i < 211; i++)
            n += names[i * CLIENTNAME_SIZE] != 0;
        return n;
    }
};

TEST_F(SlistTest, ChoiceBelowMinVCGoesToLeastLoaded) {
    SrvProc *p = proc(4);
    EXPECT_EQ(p, Slist.choose());
    char n[] = "EXTRA";
    Slist.add_vcname(p, n, 0, 255);
    EXPECT_EQ(nullptr, Slist.choose()); // 5 VCs: start a new process while slots remain
}

TEST_F(SlistTest, ChoicePrefersIdleThenNewThenLeastLoaded) {
    SrvProc *a = proc(6);
    SrvProc *idle = proc(0);
    EXPECT_EQ(idle, Slist.choose());
    Slist.free(idle);
    // Records below slots - 1 (7): none, the caller starts one.
    for (int i = 0; i < 5; i++)
        proc(9);
    EXPECT_EQ(6, slist_records());
    EXPECT_EQ(nullptr, Slist.choose());
    proc(6); // 7 records: the least loaded; a tie goes to the first found (the newest)
    SrvProc *newest = slist_head();
    EXPECT_NE(a, newest);
    EXPECT_EQ(newest, Slist.choose());
}

TEST_F(SlistTest, BrokenProcessesAreSkipped) {
    SrvProc *a = proc(1);
    Slist.perr(a->pipe);
    EXPECT_TRUE(a->flags & SRVPROC_BROKEN);
    EXPECT_EQ(0, Slist.count());
    for (int i = 0; i < 6; i++)
        Slist.perr(proc(0)->pipe);
    EXPECT_EQ(7, slist_records());
    // Everything broken and no slot left: "No more procs", cleanup ends the broken ones.
    EXPECT_EQ(nullptr, Slist.choose());
    EXPECT_EQ(0, slist_records());
}

TEST_F(SlistTest, VCNamesMirrorClientnameAndCounters) {
    SrvProc *a = proc(0), *b = proc(0);
    EXPECT_EQ(1, Slist.clientcount("PC1"));
    EXPECT_EQ(1, Slist.add_vcname(a, "PC1", 2, 255));
    EXPECT_EQ(1, Slist.add_vcname(b, "PC1", 3, 255)); // same client, second process
    EXPECT_EQ(1, Slist.add_vcname(a, "LOCAL~X", 0, 255));
    EXPECT_EQ(3, get(SC_TOTALVCS));
    EXPECT_EQ(1, get(SC_CLIENTS)); // PC1 once; the local redirector not counted
    EXPECT_EQ(1, Slist.clientcount("PC1"));
    EXPECT_EQ(1, Slist.clientcount("X~X"));
    EXPECT_EQ(2, Slist.clientcount("PC2"));
    EXPECT_EQ(3, clientname_used());
    EXPECT_EQ(b, Slist.find_name("PC1", nullptr));
    EXPECT_EQ(a, Slist.find_name("PC1", b));
    EXPECT_EQ(nullptr, Slist.find_name("PC1", a));

    EXPECT_EQ(-1, Slist.remove_vcname(a, "NOPE", 254, 254));
    EXPECT_EQ(1, Slist.remove_vcname(b, "PC1", 254, 254));
    EXPECT_EQ(1, get(SC_CLIENTS)); // still served by a
    EXPECT_EQ(1, Slist.remove_vcname(a, "PC1", 2, 255));
    EXPECT_EQ(0, get(SC_CLIENTS));
    EXPECT_EQ(1, get(SC_TOTALVCS));
    EXPECT_EQ(1, clientname_used());
    // A freed entry: empty name, pid 0, both bytes 255.
    const unsigned char *e = names.data();
    EXPECT_EQ(0, e[0]);
    EXPECT_EQ(255, e[16]);
    EXPECT_EQ(255, e[17]);
    EXPECT_EQ(0u, rd32(e + 20));
}

TEST_F(SlistTest, FullProcessRefusesNameAndRestoresCount) {
    set(SC_VCSPERPROC, 2);
    SrvProc *a = proc(2);
    EXPECT_EQ(2, get(SC_CLIENTS));
    EXPECT_EQ(-1, Slist.add_vcname(a, "NEWPC", 0, 255));
    EXPECT_EQ(2, get(SC_CLIENTS));
    EXPECT_EQ(2, get(SC_TOTALVCS));
}

TEST_F(SlistTest, IdleRules) {
    struct Row {
        int keepspare;
        int underloaded; // another process below MinVCPerProc
        time_t idle_for;
        int want_idle_left;
    } rows[] = {
        {1, 0, 500, 1},
        {1, 1, 100, 1},
        {1, 1, 121, 0},
        {0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        set(SC_KEEPSPARESERVER, r.keepspare);
        fake_clock = 1000;
        SrvProc *busy = proc(r.underloaded ? 2 : 6, "B");
        SrvProc *x = proc(1, "I");
        proc(1, "J");
        // Both small processes drop their VC: two idle, one of them goes at once.
        Slist.remove_vcname(x, (const char *)x->vcnames, 254, 254);
        SrvProc *y = slist_head();
        Slist.remove_vcname(y, (const char *)y->vcnames, 254, 254);
        fake_clock += r.idle_for;
        Slist.cleanup();
        int idle = 0;
        for (SrvProc *p = slist_head(); p != nullptr;
             p = p->forw == slist_head() ? nullptr : p->forw)
            idle += p->vccount == 0;
        EXPECT_EQ(r.want_idle_left, idle) << r.keepspare << r.underloaded << r.idle_for;
        EXPECT_EQ(busy->vccount, get(SC_TOTALVCS));
        slist_end_all();
        EXPECT_EQ(0, get(SC_TOTALVCS));
        EXPECT_EQ(0, get(SC_CLIENTS));
        EXPECT_EQ(0, clientname_used());
    }
}

TEST_F(SlistTest, ListPipesAndLookups) {
    SrvProc *a = proc(1), *b = proc(0), *c = proc(2);
    int *v = nullptr;
    EXPECT_EQ(3, Slist.list_pipes(&v, -1));
    free(v);
    EXPECT_EQ(1, Slist.list_pipes(&v, c->pipe)); // others with at least one VC: a
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(a->pipe, v[0]);
    free(v);
    EXPECT_EQ(b, Slist.find_pipe(b->pipe));
    EXPECT_EQ(-1, Slist.pid_of_pipe(12345));
    EXPECT_EQ(-1, Slist.pipe_of_pid(4242));
    EXPECT_EQ(c->pipe, Slist.pipe_of_pid(c->pid));
    EXPECT_EQ(a->pid, Slist.pid_of_pipe(a->pipe));
}

// _mcp_PWCHANGE reaches every process; on a full pipe it is kept for later unless what would
// be kept passes 16 MiB, which marks that process broken at once.
TEST_F(SlistTest, PwchangeOnAFullPipeIsKeptWithinBounds) {
    struct Row {
        int len;
        bool broken;
    } rows[] = {{100, false}, {16 << 20, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.len);
        int full[2], ok[2], err = 0;
        ASSERT_EQ(0, pipe_pair(full, 0, &err));
        ASSERT_EQ(0, pipe_pair(ok, 0, &err));
        SrvProc *f = Slist.add(10000021, full[0]);
        SrvProc *o = r.broken ? nullptr : Slist.add(10000022, ok[0]);
        fcntl(full[0], F_SETFL, O_NONBLOCK);
        unsigned char junk[512] = {};
        while (pipe_send(full[0], junk, sizeof junk, nullptr, 0, 0, &err) == 0) {
        }
        fcntl(full[0], F_SETFL, 0);
        std::vector<unsigned char> payload((size_t)r.len, 0x5A);
        Slist.pwchange(payload.data(), r.len);
        EXPECT_EQ(r.broken, (f->flags & SRVPROC_BROKEN) != 0);
        EXPECT_EQ(r.broken, f->outbox == nullptr);
        if (o != nullptr) {
            std::vector<unsigned char> got(CTRLMSG_SIZE + (size_t)r.len);
            ASSERT_EQ((int)got.size(), pipe_recvmax(ok[1], got.data(), (int)got.size(), &err));
            CtrlMessage m;
            CtrlMessage_unpack(got.data(), &m);
            EXPECT_EQ(_mcp_PWCHANGE, m.type);
            EXPECT_EQ(r.len, m.length);
            EXPECT_EQ(0, memcmp(got.data() + CTRLMSG_SIZE, payload.data(), payload.size()));
        }
        slist_end_all();
        close(full[1]);
        close(ok[1]);
        if (o == nullptr)
            close(ok[0]);
    }
}

} // namespace
