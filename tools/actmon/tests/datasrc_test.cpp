// The activity monitor's data sources: the live client list and its index, the connection and
// its reconnection after a new segment, the request rules, a client record's texts, and the
// title line's statistics from a stat file.
#include "datasrc.h"

#include "core/scnts.h"
#include "core/shmem.h"
#include "testsupport/fakectrl.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the data sources against a real shared segment, a fake control daemon and a stat file
// written by the test. Segment creates and attaches a fresh segment for each of its tests, which
// then write table slots directly, as a server would. Panels builds on it by handing the
// attachment over to am_connect and naming two live clients, so panel passes can be driven with
// chosen times instead of waiting. The text tests work on plain byte arrays and need no segment.
pid_t dead_pid() {
    pid_t p = fork();
    if (p == 0)
        _exit(0);
    // The child must be reaped before its pid is used: an unreaped one still exists for kill and
    // would pass as a live client.
    waitpid(p, nullptr, 0);
    return p;
}

// Creates the segment before attaching and detaches before destroying it. Derived fixtures must
// therefore call this SetUp first and this TearDown last.
struct Segment : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(Shmem_create(10, 5, 4, 4, 20, 1, 1, 5, 1, 1, 5), 0);
        ASSERT_EQ(Shmem_attach(), 0);
    }
    void TearDown() override {
        Shmem_detach();
        Shmem_destroy();
    }
    // Overwrites slot i completely. Up to 16 bytes of the name are copied, so a name of full
    // length leaves no NUL in the field, and the pid goes to offset 20, where am_snapshot reads
    // it.
    void name(int i, const char *n, uint32_t pid) {
        unsigned char *r = Clientname + i * CLIENTNAME_SIZE;
        memset(r, 0, CLIENTNAME_SIZE);
        memcpy(r, n, strnlen(n, 16));
        shm_put32(r + 20, pid);
    }
};

TEST_F(Segment, SnapshotKeepsLiveNamedClientsSortedAndClampsTheIndex) {
    uint32_t me = uint32_t(getpid());
    // Slot 1 is left empty on purpose, so the snapshot has to read on past a gap.
    name(0, "ZED", me);
    name(2, "ALPHA", me);
    name(3, "GONE", uint32_t(dead_pid()));
    name(4, "ABCDEFGHIJKLMNOP", me); // a full field without its NUL
    name(5, "", me);
    AmList l;
    // Lies beyond the three clients expected to remain, so it must come down to 2, the last valid
    // position.
    l.index = 7;
    am_snapshot(l);
    ASSERT_EQ(l.clients.size(), 3u);
    EXPECT_EQ(l.clients[0].name, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(l.clients[1].name, "ALPHA");
    EXPECT_EQ(l.clients[2].name, "ZED");
    EXPECT_EQ(l.index, 2);
    // Clears all the slots used above, which leaves no valid position; the index must then be 0
    // and not -1.
    for (int i = 0; i < 6; i++)
        name(i, "", 0);
    am_snapshot(l);
    EXPECT_TRUE(l.clients.empty());
    EXPECT_EQ(l.index, 0);
}

TEST_F(Segment, FindsOnlyAWatchedRecordOfTheName) {
    // Uses the second record, so the search has to step over an empty first one.
    unsigned char *r = Clientinfo + CLIENTINFO_SIZE;
    memcpy(r, "PC1", 3);
    EXPECT_EQ(am_find("PC1"), nullptr);
    r[19] = 1;
    EXPECT_EQ(am_find("PC1"), r);
    // The whole name has to match; a leading part of it is not enough.
    EXPECT_EQ(am_find("PC"), nullptr);
}

TEST_F(Segment, ConnectsRequestsAndReconnectsToANewSegment) {
    // SetUp has already attached, but am_connect makes an attachment of its own, so this one is
    // given up first.
    Shmem_detach();
    AmConn c;
    EXPECT_FALSE(am_connect(c)) << "no control daemon: no channel";
    // The segment itself could be attached here. Only the channel was missing, and that failure
    // must take the attachment back.
    EXPECT_FALSE(c.attached);
    pid_t ctrl = ozktest::start_fakectrl();
    ASSERT_GT(ctrl, 0);
    ASSERT_TRUE(am_connect(c));
    EXPECT_GE(c.chan, 0);
    uint32_t t0 = c.ctime;
    EXPECT_EQ(t0, shm_get32(Scnts + SC_CTIME));
    EXPECT_TRUE(am_request(c, 0, "PC1"));
    EXPECT_FALSE(am_request(c, 0, "")) << "an empty name sends nothing";
    // Remembered to show that a second am_connect on an unchanged segment returns early and opens
    // no new channel.
    int chan = c.chan;
    EXPECT_TRUE(am_connect(c));
    EXPECT_EQ(c.chan, chan) << "the same segment keeps the connection";
    // A server restart: a new creation time makes the next pass connect afresh.
    shm_put32(Scnts + SC_CTIME, t0 + 100);
    EXPECT_TRUE(am_connect(c));
    EXPECT_EQ(c.ctime, t0 + 100);
    ozktest::stop_fakectrl(ctrl);
    // The channel's far end is gone: the request fails and drops the connection.
    EXPECT_FALSE(am_request(c, 1, "PC1"));
    EXPECT_FALSE(c.attached);
    EXPECT_EQ(c.chan, -1);
    EXPECT_FALSE(am_request(c, 1, "PC1")) << "a closed channel sends nothing";
    // The failed request has detached the segment, so it is attached again for the detach in
    // TearDown.
    ASSERT_EQ(Shmem_attach(), 0);
}

// Client panels over two live clients whose records the test fills as a server process would.
struct Panels : Segment {
    pid_t ctrl = -1;
    AmConn c;
    AmList l;
    // One panel more than there are clients, so that one of them finds nothing to take.
    std::vector<AmPanel> panels = std::vector<AmPanel>(3);
    const AmTitles titles{"%1 (chosen)", "%1", "Waiting for"};
    void SetUp() override {
        Segment::SetUp();
        // Leaves the attachment to am_connect, so that the connection's attached flag matches the
        // real state.
        Shmem_detach();
        ctrl = ozktest::start_fakectrl();
        ASSERT_GT(ctrl, 0);
        ASSERT_TRUE(am_connect(c));
        name(0, "BETA", uint32_t(getpid()));
        name(1, "ALPHA", uint32_t(getpid()));
    }
    void TearDown() override {
        // The connection is dropped while the daemon still runs, and before the base class
        // destroys the segment.
        am_drop(c);
        ozktest::stop_fakectrl(ctrl);
        Segment::TearDown();
    }
    // Fills a record as if its client were being followed: byte 19 is nonzero, so am_find accepts
    // it. Bytes 17 and 18 stay zero, so a panel bound to it draws at once.
    unsigned char *record(int i, const char *n) {
        unsigned char *r = Clientinfo + i * CLIENTINFO_SIZE;
        memset(r, 0, CLIENTINFO_SIZE);
        memcpy(r, n, strlen(n));
        r[19] = 1;
        return r;
    }
    bool pass(size_t k, time_t now, bool reachable = true) {
        return am_client_update(c, reachable, l, panels, k, now, titles);
    }
};

TEST_F(Panels, AutomaticPanelsTakeTheClientsInTurnAndBindToTheirRecords) {
    // The table holds BETA before ALPHA, but the snapshot is sorted. Panel 0 therefore takes
    // ALPHA, panel 1 finds that taken and goes on to BETA, and panel 2 finds nothing. No record
    // exists yet, so all three return false.
    EXPECT_FALSE(pass(0, 100));
    EXPECT_FALSE(pass(1, 100));
    EXPECT_FALSE(pass(2, 100));
    EXPECT_TRUE(panels[0].waiting);
    EXPECT_EQ(panels[0].wait_name, "ALPHA");
    EXPECT_EQ(panels[0].title, "Waiting for ALPHA");
    EXPECT_EQ(panels[1].wait_name, "BETA");
    EXPECT_FALSE(panels[2].waiting) << "no third client";
    EXPECT_EQ(panels[2].title, "");
    // The record's slot differs from the client's slot in the name table, since the two are
    // matched by name and not by position.
    unsigned char *alpha = record(2, "ALPHA");
    EXPECT_TRUE(pass(0, 101));
    EXPECT_EQ(panels[0].rec, alpha);
    EXPECT_FALSE(panels[0].waiting);
    EXPECT_EQ(panels[0].title, "ALPHA");
    // The values are drawn while the record is idle or lists a connection.
    alpha[17] = 1;
    // Byte 17 is now nonzero and no share is listed, so nothing is drawn although the panel stays
    // bound.
    EXPECT_FALSE(pass(0, 102));
    // Offset 40 is the first byte of the first share name; one character there is enough to draw
    // again.
    alpha[40] = 'D';
    EXPECT_TRUE(pass(0, 103));
    panels[0].pinned = true;
    pass(0, 104);
    EXPECT_EQ(panels[0].title, "ALPHA (chosen)");
    // BETA's record never comes: the wait ends after more than 9 seconds.
    pass(1, 109);
    EXPECT_TRUE(panels[1].waiting);
    // Panel 1 began waiting at 100: at 109 exactly 9 seconds have passed, which is not enough, and
    // at 110 it is 10.
    pass(1, 110);
    EXPECT_FALSE(panels[1].waiting);
    EXPECT_EQ(panels[1].wait_name, "");
    EXPECT_EQ(panels[1].title, "");
    // A record that takes another name releases its panel.
    memcpy(alpha, "OTHER", 6);
    EXPECT_FALSE(pass(0, 111));
    EXPECT_EQ(panels[0].rec, nullptr);
    EXPECT_FALSE(panels[0].pinned);
    EXPECT_EQ(panels[0].title, "");
}

TEST_F(Panels, TheIndexIsLoweredWhenNoClientIsLeftAndUnreachableClears) {
    panels[1].waiting = true;
    panels[1].wait_name = "BETA";
    // Position 1 of the sorted list is BETA, which panel 1 already waits for. Panel 0 finds
    // nothing from there on, lowers the index to 0 and takes ALPHA.
    l.index = 1;
    pass(0, 100);
    EXPECT_EQ(l.index, 0);
    EXPECT_EQ(panels[0].wait_name, "ALPHA");
    EXPECT_TRUE(am_elsewhere(panels, 0, "BETA", true));
    EXPECT_FALSE(am_elsewhere(panels, 0, "BETA", false)) << "waiting is not showing";
    EXPECT_FALSE(am_elsewhere(panels, 1, "BETA", true)) << "the panel itself";
    // Being unreachable resets the panel to its defaults, so it forgets a wait that was only a
    // second old at most.
    EXPECT_FALSE(pass(1, 101, false));
    EXPECT_FALSE(panels[1].waiting);
    EXPECT_EQ(panels[1].wait_name, "");
    // A release keeps the stop request back while another panel still waits for the name.
    panels[2].waiting = true;
    panels[2].wait_name = "ALPHA";
    am_release(c, panels, 0);
    EXPECT_EQ(panels[0].wait_name, "");
    EXPECT_TRUE(c.attached) << "the channel is still up";
}

TEST(ActmonTexts, CurrentRequest) {
    struct Case {
        int cmd, call;
        const char *want;
    } cases[] = {
        {0x72, 0xFFFF, "negotiate protocol"},
        {0xE0, 0xFFFF, ""},
        {0x25, 0xFFFF, "a transaction text longer than 23"},
        {0x25, 0, "share enum"},
        {0x25, 0x100 | 105, "AccessGetUserPerms "},
        {0x25, 95, ""},
        {0x25, 214, "SamOEMChgPasswordUser2"},
    };
    // The call is stored low byte first. 0x100 | 105 puts 1 into the high byte, which must not
    // disturb the lookup of 105. The expected text is cut to 23 characters as well, so the long
    // one is compared as "a transaction text long".
    for (const Case &c : cases) {
        unsigned char rec[200] = {};
        rec[16] = uint8_t(c.cmd);
        rec[24] = uint8_t(c.call);
        rec[25] = uint8_t(c.call >> 8);
        EXPECT_EQ(am_request_text(rec, "a transaction text longer than 23"),
                  std::string(c.want).substr(0, 23))
            << c.cmd << " " << c.call;
    }
}

TEST(ActmonTexts, OpenModesAndConnectionRows) {
    struct Case {
        uint16_t mode;
        const char *want;
    } modes[] = {{0x00, "R/CMP"}, {0x11, "W/DRW"}, {0x22, "RW/DW"}, {0x30, "R/DR"},
                 {0x42, "RW/DN"}, {0x53, ""},      {0x03, "CMP"},   {0x72, "RW/"}};
    // 0x42 splits into access 2 and sharing 4, giving "RW/DN". In 0x03 only the access is out of
    // range, in 0x72 only the sharing, and in 0x53 both.
    for (const Case &m : modes)
        EXPECT_EQ(am_openmode_text(m.mode), m.want) << m.mode;
    unsigned char rec[200] = {};
    auto entry = [&](int k, const char *share, const char *file, uint16_t mode, int flags) {
        unsigned char *e = rec + 40 + 32 * k;
        memcpy(e, share, strlen(share));
        memcpy(e + 13, file, strlen(file));
        e[26] = uint8_t(mode);
        e[27] = uint8_t(mode >> 8);
        e[28] = uint8_t(flags);
    };
    // 0x06 sets both kind bits and so makes kind 3, an open file; 0x08 highlights it. Below, 0x02
    // gives kind 1 with its note from 0x10, and 0x04 gives kind 2, which shows only the share.
    entry(0, "DISK", "LOCKED.DAT", 0x12, 0x06 | 0x08);
    entry(1, "DISK", "PLAIN.TXT", 0, 0x06);
    entry(3, "LASER", "", 0, 0x02 | 0x10);
    entry(4, "HOME", "", 0, 0x04);
    std::vector<AmRow> rows = am_rows(rec, "paused");
    // Entry 2 was left empty and yields no row, so rows 2 and 3 come from entries 3 and 4.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].file, "LOCKED.DAT");
    EXPECT_TRUE(rows[0].highlighted);
    EXPECT_EQ(rows[0].openmode, "RW/DRW");
    EXPECT_EQ(rows[1].openmode, "") << "mode 0 shows no text";
    EXPECT_FALSE(rows[1].highlighted);
    EXPECT_EQ(rows[2].share, "LASER");
    EXPECT_EQ(rows[2].note, "paused");
    EXPECT_EQ(rows[3].share, "HOME");
    EXPECT_EQ(rows[3].file, "");
}

TEST(ActmonCpu, BusyAndRatesBetweenSamplesFourSecondsApart) {
    std::string path = ozktest::root_path("stat");
    // Writes a summary line whose total is user + 100 + idle + iowait. The cpu0 line must be
    // ignored, and intr stands before ctxt because the parser does not depend on their order.
    auto stat = [&](uint64_t user, uint64_t idle, uint64_t iowait, uint64_t ctxt, uint64_t intr) {
        ASSERT_TRUE(ozktest::write_file(
            path, "cpu  " + std::to_string(user) + " 0 100 " + std::to_string(idle) + " " +
                      std::to_string(iowait) + " 0 0 0 0 0\ncpu0 1 2 3 4 5\nintr " +
                      std::to_string(intr) + " 1 2 3\nctxt " + std::to_string(ctxt) +
                      "\nbtime 1\n"));
    };
    AmCpu cpu;
    stat(100, 700, 100, 1000, 5000);
    EXPECT_FALSE(am_cpu_sample(cpu, 1000, path.c_str())) << "the first sample only records";
    EXPECT_TRUE(cpu.have);
    stat(400, 1200, 200, 3000, 9000);
    EXPECT_FALSE(am_cpu_sample(cpu, 1004, path.c_str())) << "not more than 4 seconds later";
    // The refused call at 1004 kept the sample of 1000, so the interval is 5 seconds. Idle time
    // makes up 100 * 600 / 900 = 66 after integer division, which leaves 34 and not 33.
    EXPECT_TRUE(am_cpu_sample(cpu, 1005, path.c_str()));
    // 900 processor ticks passed, 600 of them idle or waiting: one third busy.
    EXPECT_EQ(cpu.busy, 34);
    EXPECT_EQ(cpu.rate1, 2000u / 5);
    EXPECT_EQ(cpu.rate2, 4000u / 5);
    // Without the stat file there are no statistics for the rest of the run.
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_FALSE(am_cpu_sample(cpu, 1100, path.c_str()));
    EXPECT_TRUE(cpu.dead);
    // The file can be read again, but the dead mark set by the failed read is permanent.
    stat(1, 1, 1, 1, 1);
    EXPECT_FALSE(am_cpu_sample(cpu, 1200, path.c_str()));
    AmCpu bad;
    EXPECT_FALSE(am_parse_stat("cpu 1 2 3\nctxt 5\n", bad)) << "no intr line";
}

} // namespace
