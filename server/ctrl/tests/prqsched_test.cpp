/*
 * Checks when a print queue must be held or released, and how a clock tick acts on that. A table
 * test feeds windows and times of day straight to prq_needs_action. The fixture tests take the
 * longer path: they write queues to the share database, close it, set SC_CLOCK and call
 * prqsched_tick, then look for a message at a server process or, without one, for a started
 * program.
 */
#include "prqsched.h"

#include "secstore/share.h"
#include "svcbed.h"
#include "testsupport/support.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

using namespace svcbed;

namespace {

int at(int h, int m, int s = 0) {
    return h * 3600 + m * 60 + s;
}

// Windows are in minutes after midnight, the time in seconds: 06:00 is 360 in one and 21600 in the
// other. Start belongs to the window and stop does not, so 21599 is inside and 21600 outside.
// Equal start and stop, and 0 to 1439, count as always open, so 23:59:30 needs nothing though it
// lies past minute 1439.
TEST(PrintWindow, InsideOutsideAndAlways) {
    struct Row {
        int start, stop;
        bool held;
        int secs;
        bool action;
    } rows[] = {
        // 22:00 to 06:00 wraps midnight.
        {1320, 360, false, at(23, 30), false}, // inside, printing
        {1320, 360, true, at(23, 30), true},   // inside, held: release
        {1320, 360, false, at(5, 59, 59), false},
        {1320, 360, false, at(6, 0), true}, // outside, printing: hold
        {1320, 360, true, at(6, 0), false},
        {1320, 360, false, at(21, 59, 59), true},
        {1320, 360, false, at(22, 0), false},
        // 09:00 to 17:00.
        {540, 1020, false, at(8, 59, 59), true},
        {540, 1020, false, at(9, 0), false},
        {540, 1020, false, at(16, 59, 59), false},
        {540, 1020, false, at(17, 0), true},
        {540, 1020, true, at(12, 0), true},
        // Always: only a held queue needs action.
        {0, 1439, true, at(3, 0), true},
        {0, 1439, false, at(23, 59, 30), false},
        {600, 600, true, at(1, 0), true},
        {600, 600, false, at(10, 0), false},
        {0, 0, false, at(12, 0), false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.action ? 1 : 0,
                  prq_needs_action(r.start, r.stop, r.held ? PRQ_HELD : 0, r.secs))
            << r.start << ".." << r.stop << " held " << r.held << " at " << r.secs;
}

// The database must be open, as SetUp leaves it. A failed ASSERT ends only this helper, not the
// calling test.
void add_queue(const char *name, int start, int stop, uint16_t perm, uint16_t type = 1) {
    SHAREENTRY e;
    memset(&e, 0, sizeof e);
    strcpy(e.sharename, name);
    e.type = type;
    e.perm = perm;
    e.starttime = (uint16_t)start;
    e.stoptime = (uint16_t)stop;
    strcpy(e.physname, "/tmp");
    e.maxusers = 0xFFFF;
    ASSERT_EQ(1, Share_write_new(&e, 0)) << name;
}

// A Scnts clock at the given local time of today.
int32_t local_clock(int h, int m) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = 0;
    // -1 makes mktime work out daylight saving for the new hour; the flag from localtime_r belongs
    // to the present moment.
    tm.tm_isdst = -1;
    return (int32_t)mktime(&tm);
}

class PrintTick : public Bed {
protected:
    void SetUp() override {
        Bed::SetUp();
        prqsched_reset();
        prqsched_install();
        ozktest::fresh_dir("datafiles");
        ASSERT_EQ(1, Share_open(SHARE_OPEN_CREATE));
    }
    void TearDown() override {
        Share_close();
        prqsched_reset();
        Bed::TearDown();
    }
    // Takes the waiting messages off the queue as it counts, so a second call sees only newer
    // ones.
    int prqscheds(const Srv &s) {
        int n = 0;
        Msg m;
        while (readable(s.end) && recv(s, &m, 100)) {
            EXPECT_EQ(_mcp_PRQSCHED, m.h.type);
            EXPECT_EQ(0, m.h.length);
            n++;
        }
        return n;
    }
};

TEST_F(PrintTick, AsksAServerProcessOnlyWhenAQueueNeedsIt) {
    add_queue("NIGHT", 1320, 360, 0);
    add_queue("DAY", 0, 1439, 0);
    add_queue("OFF", 1320, 360, SHARE_PERM_UNSHARED); // unshared: not scheduled
    add_queue("DISK", 1320, 360, 0, 0);               // no print queue
    Share_close();
    Srv a = srv();
    scnts_set(SC_CLOCK, local_clock(23, 30));
    prqsched_tick();
    EXPECT_EQ(2, prqsched_count());
    EXPECT_EQ(0, prqscheds(a));
    // NIGHT has just closed and is not held, so it alone needs action; DAY is always open.
    scnts_set(SC_CLOCK, local_clock(6, 0));
    prqsched_tick();
    pump(5);
    EXPECT_EQ(1, prqscheds(a));
}

TEST_F(PrintTick, AHeldQueueWhoseWindowBecomesAlwaysIsReleased) {
    add_queue("LASER", 540, 1020, PRQ_HELD);
    Share_close();
    Srv a = srv();
    scnts_set(SC_CLOCK, local_clock(20, 0));
    prqsched_tick();
    EXPECT_EQ(0, prqscheds(a)); // held outside its window: as it should be
    ASSERT_EQ(1, Share_open(0));
    SHAREENTRY e;
    ASSERT_EQ(1, Share_read_sharename("LASER", &e));
    e.starttime = 0;
    e.stoptime = 1439;
    ASSERT_EQ(1, Share_write_entry(&e, 0));
    Share_close();
    // The clock has not moved, so a message now can come only from the rewritten window.
    prqsched_tick();
    pump(5);
    EXPECT_EQ(1, prqscheds(a));
}

TEST_F(PrintTick, ADamagedDatabaseIsNotReplaced) {
    add_queue("NIGHT", 1320, 360, 0);
    Share_close();
    std::string file = ozktest::root_path("datafiles/share");
    std::string keep = ozktest::read_file(file);
    ASSERT_FALSE(keep.empty());
    // The length stays the same; only the content is bad.
    ozktest::write_file(file, std::string(keep.size(), 'Z'));
    EXPECT_EQ(-1, prqsched_load());
    EXPECT_EQ(std::string(keep.size(), 'Z'), ozktest::read_file(file));
}

// No srv() is made here, so an unheld queue outside its window at noon leads to a started program
// instead of a message.
TEST_F(PrintTick, WithoutServerProcessesAOnePassProcessStarts) {
    mkdir(ozktest::root_path("bin").c_str(), 0755);
    std::string out = ozktest::root_path("pass.args");
    std::string script = "#!/bin/sh\necho \"$0 $*\" > " + out + "\n";
    ozktest::write_file(ozktest::root_path("bin/ozk.srv"), script);
    chmod(ozktest::root_path("bin/ozk.srv").c_str(), 0755);
    add_queue("NIGHT", 1320, 360, 0);
    Share_close();
    scnts_set(SC_CLOCK, local_clock(12, 0));
    prqsched_tick();
    EXPECT_EQ(1, prqsched_spawns);
    std::string got;
    // The program runs on its own, so its output is polled for about 3 seconds (300 times 10 ms).
    // The shell creates the file before echo fills it, so an empty read means not yet.
    for (int i = 0; i < 300 && got.empty(); i++) {
        usleep(10000);
        got = ozktest::read_file(out);
    }
    EXPECT_NE(std::string::npos, got.find("ozk.srv -p")) << got;
}

} // namespace
