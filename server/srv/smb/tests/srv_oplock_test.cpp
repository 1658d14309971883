// Oplock breaks over a real open-file table: the break SMB to a holder of this process, the
// forward to a holder in another process, the wake-ups, the forced release after the time-out.
#include "smbroad_bed.h"

#include <time.h>

#include "core/filedata.h"
#include "srvsmb/oplock.h"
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

TEST_F(Oplock, UseOplocksZeroNeverWaits) {
    hold(tree_key(&tree), 9);
    shm_put32(Scnts + SC_USEOPLOCKS, 0);
    start_waiter();
    EXPECT_TRUE(waiter.done);
    EXPECT_TRUE(breaks().empty());
}

} // namespace
