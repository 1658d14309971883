// Mailslots: local mailslots on FIFOs (making, stale and in-use names, sizes, reading in
// priority order, peeking, deleting, full mailslots, names that would leave the root, several
// writer processes, bad frames, the debug signal) and remote writes through a recording double
// of the datagram call.
#include "core/mailslot.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "testsupport/support.h"

#include <chrono>
#include <cstring>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The datagram call, recorded.
struct Sent {
    std::string name;
    unsigned char suffix;
    std::vector<unsigned char> data;
};
// Shared by the whole process; the RemoteMailslot fixture empties it before each of its tests.
static std::vector<Sent> sent;
extern "C" void Datagram_send(const char *name, unsigned char suffix, const char *data,
                              int length) {
    // Copied by length, because the datagram holds zero bytes that would end a C string early.
    sent.push_back({name, suffix, std::vector<unsigned char>(data, data + length)});
}

namespace {

using ozktest::root_path;

std::string msroot(const std::string &rel) {
    return root_path("mailslot/" + rel);
}

// Folds the return code and the handle into one number: zero or more is the handle, a negative
// value is the negated error, such as -183 for a name in use.
int make(const char *name, uint16_t msgsize = 400, uint16_t slotsize = 0) {
    int h = -1;
    int rc = DosMakeMailslot(name, msgsize, slotsize, &h);
    return rc ? -rc : h;
}

// Outcome of one read: the return code, the message, and the size and priority reported for the
// message after it.
struct Got {
    int rc;
    std::string data;
    uint16_t nextsize, nextprio;
};

// The read call isn't told the size of the buffer, so room must cover the message size the
// mailslot was made with. The default 4096 is enough for the 4090 that is the largest size read in
// these tests. After an error the data is left empty instead of using n.
Got read_ms(int h, long timeout = 0, size_t room = 4096) {
    std::vector<char> buf(room);
    uint16_t n = 0, ns = 0, np = 0;
    int rc = DosReadMailslot(h, buf.data(), &n, &ns, &np, timeout);
    return {rc, std::string(buf.data(), rc ? 0 : n), ns, np};
}

// The length is narrowed to 16 bits, so data may hold at most 65535 bytes. The defaults are
// priority 0, class 2 and no waiting.
int write_ms(const char *name, const std::string &data, uint16_t prio = 0, uint16_t cls = 2,
             long timeout = 0) {
    return DosWriteMailslot(name, data.data(), (uint16_t)data.size(), prio, cls, timeout);
}

TEST(Mailslot, MakeBuildsTheFifoAndItsDirectories) {
    // Mixed case on purpose: the paths checked below are the lower-case form of this name.
    int h = make("\\mailslot\\Net\\Repl");
    ASSERT_GE(h, 0);
    struct stat st;
    ASSERT_EQ(stat(msroot("net").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Exactly 0777 is wanted: mkdir alone under a umask of 022 would leave 0755.
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    // With lstat a symbolic link that points to a FIFO wouldn't pass as one.
    ASSERT_EQ(lstat(msroot("net/repl").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The handle is itself the file descriptor, which is why fcntl can take it.
    EXPECT_EQ(fcntl(h, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // Giving a file to another user needs root, and the account and group must exist, so elsewhere
    // these checks are left out.
    if (ozktest::is_root() && ozktest::have_user("lanman") && ozktest::have_group("DOS----")) {
        // Write permission for everybody and read permission for nobody.
        EXPECT_EQ(st.st_mode & 0777, 0222u);
        EXPECT_EQ(st.st_uid, getpwnam("lanman")->pw_uid);
        EXPECT_EQ(st.st_gid, getgrnam("DOS----")->gr_gid);
    }
    EXPECT_EQ(DosDeleteMailslot(h), 0);
    EXPECT_NE(lstat(msroot("net/repl").c_str(), &st), 0);
    // The first delete ended the handle, so deleting or reading it again reports 6, a bad handle.
    EXPECT_EQ(DosDeleteMailslot(h), 6);
    EXPECT_EQ(read_ms(h).rc, 6);
}

TEST(Mailslot, InUseWhileTheCreatorLivesStaleAfterItDied) {
    int ready[2];
    // The child reports through this pipe once its make call has returned, so the checks below
    // don't race with its start.
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = ozktest::start_child([&] {
        int h = make("\\mailslot\\stale");
        char c = h >= 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        // Keeps the owner alive, with its mailslot open, until the parent kills it.
        pause();
        return 0;
    });
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(make("\\mailslot\\stale"), -183);
    EXPECT_EQ(write_ms("\\mailslot\\stale", "hello"), 0);
    // SIGKILL can't be caught, so the child gets no chance to remove its FIFO. Waiting for it
    // makes sure its descriptors are closed before the name is tried again.
    kill(child, SIGKILL);
    ozktest::wait_child(child);
    // The FIFO is still there, without a reader.
    EXPECT_EQ(write_ms("\\mailslot\\stale", "hello"), 2);
    // The leftover name may be taken over, unlike the 183 seen while the owner lived.
    int h = make("\\mailslot\\stale");
    ASSERT_GE(h, 0);
    // The "hello" accepted before the kill must not turn up here: the new mailslot starts empty
    // and the read times out.
    EXPECT_EQ(read_ms(h).rc, 121);
    EXPECT_EQ(DosDeleteMailslot(h), 0);
}

TEST(Mailslot, TwentyPerProcess) {
    std::vector<int> hs;
    // Fills the process's whole allowance; the names run from m0 to one below the limit.
    for (int i = 0; i < MAILSLOT_MAX; i++) {
        int h = make(("\\mailslot\\m" + std::to_string(i)).c_str());
        ASSERT_GE(h, 0) << i;
        hs.push_back(h);
    }
    // One more is refused with 3. After the deletes the same name works, so it was the count that
    // was refused and not the name.
    EXPECT_EQ(make("\\mailslot\\m20"), -3);
    for (int h : hs)
        EXPECT_EQ(DosDeleteMailslot(h), 0);
    int h = make("\\mailslot\\m20");
    ASSERT_GE(h, 0);
    DosDeleteMailslot(h);
}

TEST(Mailslot, SizesAndNames) {
    struct {
        const char *name;
        uint16_t msg, slot;
        int rc;
        // Slot size that the info call should report. With slot 0 the cases give 400 for a message
        // size of 100 and 20000 for 20000, while an explicit 150 is kept. A message size of 0, or
        // a slot smaller than the message size, is refused with 87.
        uint16_t recorded;
    } cases[] = {
        {"\\mailslot\\s1", 100, 0, 0, 400},   {"\\mailslot\\s2", 20000, 0, 0, 20000},
        {"\\mailslot\\s3", 100, 150, 0, 150}, {"\\mailslot\\s4", 0, 0, 87, 0},
        {"\\mailslot\\s5", 100, 99, 87, 0},   {"\\mailslot", 100, 0, 3, 0},
        {"\\pipe\\x", 100, 0, 3, 0},          {"\\\\srv\\mailslot\\x", 100, 0, 3, 0},
        {"\\mailslot\\a*", 100, 0, 3, 0},     {"mailslot\\x", 100, 0, 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int h = -1;
        ASSERT_EQ(DosMakeMailslot(c.name, c.msg, c.slot, &h), c.rc);
        if (c.rc == 0) {
            // The 9s are there to be overwritten, so the zeros expected below can't be left over
            // from the start.
            uint16_t ms = 0, ss = 0, ns = 9, np = 9, cnt = 9;
            ASSERT_EQ(DosMailslotInfo(h, &ms, &ss, &ns, &np, &cnt), 0);
            EXPECT_EQ(ms, c.msg);
            EXPECT_EQ(ss, c.recorded);
            EXPECT_EQ(cnt, 0);
            EXPECT_EQ(ns, 0);
            DosDeleteMailslot(h);
        }
    }
    // The prefix has 10 characters, which makes 260 in all; a name too long gives 87 and not the 3
    // of a malformed one.
    std::string longname = "\\mailslot\\" + std::string(250, 'n');
    EXPECT_EQ(make(longname.c_str()), -87);
}

TEST(Mailslot, WriteErrors) {
    int h = make("\\mailslot\\w");
    ASSERT_GE(h, 0);
    EXPECT_EQ(write_ms("\\mailslot\\nobody", "x"), 2);
    // Priority 10 is out of range; 9 is accepted in the read order test.
    EXPECT_EQ(write_ms("\\mailslot\\w", "x", 10), 87);
    EXPECT_EQ(write_ms("\\mailslot\\w", "x", 0, 0), 87);
    EXPECT_EQ(write_ms("\\mailslot\\w", "x", 0, 3), 87);
    EXPECT_EQ(write_ms("\\mailslot\\w", ""), 87);
    // Names that aren't mailslot names give 3, while a proper name with no mailslot behind it
    // gives 2.
    EXPECT_EQ(write_ms("\\pipe\\w", "x"), 3);
    EXPECT_EQ(write_ms("\\\\SRV", "x"), 3);
    EXPECT_EQ(write_ms("DIR\\", "x"), 3);
    // 4090 bytes is the longest local message and 4091 is refused. The limit doesn't depend on the
    // mailslot's own message size, which is 400 here, so the writer of 4090 bytes gets 0 and only
    // the reader sees the cut.
    EXPECT_EQ(write_ms("\\mailslot\\w", std::string(4091, 'b')), 87);
    EXPECT_EQ(write_ms("\\mailslot\\w", std::string(4090, 'b')), 0);
    Got g = read_ms(h, 0, 4096);
    EXPECT_EQ(g.rc, 0);
    EXPECT_EQ(g.data.size(), 400u); // cut to the message size
    DosDeleteMailslot(h);
}

TEST(Mailslot, ReadOrderInfoPeekAndTimeout) {
    int h = make("\\mailslot\\r", 100);
    ASSERT_GE(h, 0);
    // The steady clock is used because a change of the system time would upset the measured waits.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(read_ms(h, 0).rc, 121);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(read_ms(h, 150).rc, 121);
    // 140 and not 150, to leave some room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(140));

    ASSERT_EQ(write_ms("\\mailslot\\r", "first", 3), 0);
    // Upper case reaches the same mailslot. The lower priority leaves "first" in front.
    ASSERT_EQ(write_ms("\\MAILSLOT\\R", "second!", 1), 0);
    uint16_t ms, ss, ns, np, cnt;
    ASSERT_EQ(DosMailslotInfo(h, &ms, &ss, &ns, &np, &cnt), 0);
    EXPECT_EQ(cnt, 2);
    // Size and priority describe the message a read would return now: "first" has 5 bytes and
    // priority 3.
    EXPECT_EQ(ns, 5);
    EXPECT_EQ(np, 3);

    // As large as the message size of 100 given to make, since peeking takes no buffer size
    // either.
    char buf[100];
    uint16_t n = 0;
    ns = np = 9;
    ASSERT_EQ(DosPeekMailslot(h, buf, &n, &ns, &np), 0);
    EXPECT_EQ(std::string(buf, n), "first");
    // A peek sets both next values to 0 even though "second!" is waiting; the presets of 9 show
    // that they were written.
    EXPECT_EQ(ns, 0);
    EXPECT_EQ(np, 0);

    ASSERT_EQ(write_ms("\\mailslot\\r", "urgent", 9), 0);
    ASSERT_EQ(write_ms("\\mailslot\\r", "third", 1), 0);
    const struct {
        const char *data;
        // What the read reports about the message after the one returned. After "urgent" that is
        // "first" with 5 bytes and priority 3; after the last message both are 0.
        uint16_t nextsize, nextprio;
    } order[] = {{"urgent", 5, 3}, {"first", 7, 1}, {"second!", 5, 1}, {"third", 0, 0}};
    // Reading goes by priority 9, 3, 1, 1, and by arrival where priorities are equal, so "second!"
    // comes before "third". "first" turning up again shows that the peek didn't consume it.
    for (const auto &o : order) {
        Got g = read_ms(h);
        ASSERT_EQ(g.rc, 0);
        EXPECT_EQ(g.data, o.data);
        EXPECT_EQ(g.nextsize, o.nextsize);
        EXPECT_EQ(g.nextprio, o.nextprio);
    }
    EXPECT_EQ(read_ms(h).rc, 121);
    // Peeking an empty mailslot succeeds with length 0, where a read gives the time-out 121.
    EXPECT_EQ(DosPeekMailslot(h, buf, &n, &ns, &np), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(DosPeekMailslot(h + 1000, buf, &n, &ns, &np), 6);
    DosDeleteMailslot(h);
}

TEST(Mailslot, LongerMessageIsCutToTheMessageSize) {
    int h = make("\\mailslot\\cut", 100);
    ASSERT_GE(h, 0);
    ASSERT_EQ(write_ms("\\mailslot\\cut", std::string(150, 'L')), 0);
    ASSERT_EQ(write_ms("\\mailslot\\cut", std::string(10, 's')), 0);
    Got a = read_ms(h);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.data, std::string(100, 'L'));
    // The 50 bytes cut from the long message are gone; they neither form a message of their own
    // nor disturb the next one.
    Got b = read_ms(h);
    EXPECT_EQ(b.rc, 0);
    EXPECT_EQ(b.data, std::string(10, 's'));
    EXPECT_EQ(read_ms(h).rc, 121);
    DosDeleteMailslot(h);
}

TEST(Mailslot, DeleteDrainsAndRemoves) {
    int h = make("\\mailslot\\del");
    ASSERT_GE(h, 0);
    // Left unread on purpose: the delete must succeed with messages waiting, and a new mailslot of
    // the same name must not show them.
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(write_ms("\\mailslot\\del", "m"), 0);
    ASSERT_EQ(DosDeleteMailslot(h), 0);
    EXPECT_FALSE(ozktest::file_exists(msroot("del")));
    int h2 = make("\\mailslot\\del");
    ASSERT_GE(h2, 0);
    EXPECT_EQ(read_ms(h2).rc, 121);
    DosDeleteMailslot(h2);
}

// Global because the callback is a plain function pointer and can't carry a counter of its own.
int block_calls;
// Returning 0 tells the writer that no room was made.
int no_room(int, long) {
    block_calls++;
    return 0;
}

// A message that finds the mailslot full and no room in time is dropped whole and the writer
// hears of it (time-out), whether it did not wait, waited in poll or asked the block callback.
TEST(Mailslot, FullMailslotDropsWithTimeOutOrWaits) {
    int h = make("\\mailslot\\full", 4090, 4090);
    ASSERT_GE(h, 0);
    // Each message carries its number in the first bytes, as the fill letter alone repeats after
    // 26 messages.
    auto numbered = [](int i) {
        std::string m(1000, char('a' + i % 26));
        memcpy(m.data(), &i, sizeof i);
        return m;
    };
    int stored = 0;
    int rc;
    // How many messages fit is counted, not assumed; the checks further down use that count.
    while ((rc = write_ms("\\mailslot\\full", numbered(stored), 0, 2, 0)) == 0)
        stored++;
    EXPECT_EQ(rc, 121);
    ASSERT_GT(stored, 0);
    // Waiting a short time for room that does not come.
    EXPECT_EQ(write_ms("\\mailslot\\full", numbered(-1), 0, 2, 50), 121);
    // A block callback is asked instead of waiting; no room from it is a time-out too.
    Mailslot_set_blockfunc(no_room);
    // Reset so that the count covers this write alone: the callback is asked once, and its refusal
    // ends the write in spite of the 5000 allowed.
    block_calls = 0;
    EXPECT_EQ(write_ms("\\mailslot\\full", numbered(-2), 0, 2, 5000), 121);
    EXPECT_EQ(block_calls, 1);
    // The callback stays set until it is cleared; the writes below must wait by themselves again.
    Mailslot_set_blockfunc(nullptr);
    // The reader finds the stored messages whole, in order, and nothing of the dropped ones.
    for (int i = 0; i < stored; i++) {
        Got g = read_ms(h);
        ASSERT_EQ(g.rc, 0) << i;
        EXPECT_EQ(g.data, numbered(i)) << i;
    }
    EXPECT_EQ(read_ms(h).rc, 121);

    // With a time-out and a reader that makes room, the message goes in.
    int refill = 0;
    // Fills the mailslot again so that the child's write finds no room at first.
    while (write_ms("\\mailslot\\full", numbered(0), 0, 2, 0) == 0)
        refill++;
    pid_t child =
        ozktest::start_child([] { return write_ms("\\mailslot\\full", "late", 0, 2, 60000); });
    int drained = 0;
    Got g;
    // Each read frees room, and at some point "late" gets in behind the fillers. The long time-out
    // allows for a child that starts slowly.
    while ((g = read_ms(h, 60000)).rc == 0 && g.data != "late")
        drained++;
    EXPECT_EQ(g.rc, 0);
    EXPECT_EQ(g.data, "late");
    EXPECT_EQ(ozktest::wait_child(child), 0);
    // The fillers read before "late" must equal those stored, so none was lost or doubled while
    // the child waited.
    EXPECT_EQ(drained, refill);
    DosDeleteMailslot(h);
}

TEST(Mailslot, NamesThatWouldLeaveTheRootAreRefused) {
    std::string outside = ozktest::fresh_dir("outside");
    ASSERT_TRUE(ozktest::write_file(outside + "/file", "untouched"));
    // Making any mailslot creates the root directory that the two links below are placed in.
    int keep = make("\\mailslot\\base");
    ASSERT_GE(keep, 0);
    ASSERT_EQ(symlink((outside + "/file").c_str(), msroot("tofile").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), msroot("todir").c_str()), 0);
    struct {
        const char *name;
        // A dot component is refused with 3 by both calls. A path through a linked directory gives
        // 3 when making and 2 when writing, also for todir\file, whose target exists.
        int make_rc, write_rc;
    } cases[] = {
        {"\\MAILSLOT\\..\\..\\etc\\x", 3, 3}, {"\\mailslot\\a\\.\\b", 3, 3},
        {"\\mailslot\\..\\x", 3, 3},          {"\\mailslot\\..\\outside\\file", 3, 3},
        {"\\mailslot\\todir\\x", 3, 2},       {"\\mailslot\\todir\\file", 3, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int h = -1;
        EXPECT_EQ(DosMakeMailslot(c.name, 100, 0, &h), c.make_rc);
        EXPECT_EQ(write_ms(c.name, "bytes"), c.write_rc);
    }
    // A link to a file: writing it fails, making the name replaces the link with a FIFO.
    EXPECT_EQ(write_ms("\\mailslot\\tofile", "bytes"), 2);
    // With lstat the name must now be a FIFO itself, and the read of the outside file below shows
    // that the link's target kept its bytes.
    int h = make("\\mailslot\\tofile");
    ASSERT_GE(h, 0);
    struct stat st;
    ASSERT_EQ(lstat(msroot("tofile").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    DosDeleteMailslot(h);
    EXPECT_EQ(ozktest::read_file(outside + "/file"), "untouched");
    EXPECT_FALSE(ozktest::file_exists(outside + "/x"));
    EXPECT_FALSE(ozktest::file_exists(root_path("etc")));
    // The place where mailslot/../x would have landed.
    EXPECT_FALSE(ozktest::file_exists(root_path("x")));
    DosDeleteMailslot(keep);
}

TEST(Mailslot, SeveralWritersSendWholeMessages) {
    // The writers send 4 * 60 * 4090 = 981600 bytes in all, far more than the slot size, so they
    // have to wait for the reader again and again.
    int h = make("\\mailslot\\many", 4090, 8192);
    ASSERT_GE(h, 0);
    constexpr int WRITERS = 4, EACH = 60;
    std::vector<pid_t> kids;
    for (int w = 0; w < WRITERS; w++) {
        kids.push_back(ozktest::start_child([w] {
            std::string m(4090, char('A' + w));
            for (int i = 0; i < EACH; i++) {
                // Only byte 0 varies; the rest stays the writer's letter, which is why the checks
                // below start at byte 1. The changing priority may reorder one writer's messages,
                // so their sequence isn't checked.
                m[0] = (char)i;
                if (write_ms("\\mailslot\\many", m, (uint16_t)(i % 10), 2, 10000) != 0)
                    return 1;
            }
            return 0;
        }));
    }
    std::vector<int> next(WRITERS, 0);
    int total = 0;
    while (total < WRITERS * EACH) {
        Got g = read_ms(h, 10000);
        ASSERT_EQ(g.rc, 0) << total;
        ASSERT_EQ(g.data.size(), 4090u);
        int w = g.data[1] - 'A';
        ASSERT_GE(w, 0);
        ASSERT_LT(w, WRITERS);
        // A message mixed from two writers would show a foreign letter here.
        EXPECT_EQ(g.data.find_first_not_of(char('A' + w), 1), std::string::npos);
        total++;
    }
    for (pid_t k : kids)
        EXPECT_EQ(ozktest::wait_child(k), 0);
    // Nothing may be left after the 240 messages, neither a duplicate nor a fragment.
    EXPECT_EQ(read_ms(h).rc, 121);
    DosDeleteMailslot(h);
}

TEST(Mailslot, BadFrameFromAnotherWriterIsDropped) {
    int h = make("\\mailslot\\bad");
    ASSERT_GE(h, 0);
    // Writes to the FIFO past the library. A non-blocking open for writing works only while
    // somebody has the FIFO open for reading, which the mailslot's owner does.
    int w = open(msroot("bad").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(w, 0);
    // 14 bytes go out: six escaped ones, "garbage" and the closing zero, which sizeof counts.
    const char junk[] = "\x4D\x53\xFF\x7F\x00\x00garbage";
    ASSERT_GT(write(w, junk, sizeof junk), 0);
    // The reader sees a plain time-out, not an error of its own for the bad bytes.
    EXPECT_EQ(read_ms(h).rc, 121);
    close(w);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(write_ms("\\mailslot\\bad", "good" + std::to_string(i)), 0);
    // The junk must be gone completely: leftover bytes would shift the start of the frames that
    // follow.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(read_ms(h).data, "good" + std::to_string(i));
    DosDeleteMailslot(h);
}

// The type that a signal handler may safely write and the interrupted code may read.
volatile sig_atomic_t usr2_hits;
void on_usr2(int) {
    usr2_hits = usr2_hits + 1;
}

TEST(Mailslot, DebugSignalKeepsWaitingOtherSignalsInterrupt) {
    // Must be written before the settings are first read in this process; if another test came
    // earlier, the check below skips the test.
    ASSERT_TRUE(ozktest::write_file(root_path("lanman.ini"), "[ozkserver]\ndebugsignal = yes\n"));
    if (!Ini_yes_value(INI_DEBUGSIGNAL))
        GTEST_SKIP() << "lanman.ini was read before this test";
    int h = make("\\mailslot\\sig");
    ASSERT_GE(h, 0);
    pid_t me = getpid();
    pid_t child = ozktest::start_child([me] {
        usleep(100000);
        // By default SIGUSR1 ends a process, so surviving it already shows that it is caught. The
        // read must then go on waiting and return the message sent 100 ms later.
        kill(me, SIGUSR1);
        usleep(100000);
        return write_ms("\\mailslot\\sig", "after");
    });
    Got g = read_ms(h, 5000);
    EXPECT_EQ(g.rc, 0);
    EXPECT_EQ(g.data, "after");
    EXPECT_EQ(ozktest::wait_child(child), 0);

    struct sigaction sa;
    // Leaves sa_flags at 0, so without SA_RESTART a system call interrupted by the signal fails
    // with EINTR.
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_usr2;
    sigaction(SIGUSR2, &sa, nullptr);
    child = ozktest::start_child([me] {
        // Gives the parent time to be waiting in its read when the signal arrives.
        usleep(100000);
        kill(me, SIGUSR2);
        return 0;
    });
    // Any other signal ends the wait with 95, long before the 5000 ms are over.
    EXPECT_EQ(read_ms(h, 5000).rc, 95);
    EXPECT_EQ(usr2_hits, 1);
    ozktest::wait_child(child);
    DosDeleteMailslot(h);
}

// ---- Remote writes -------------------------------------------------------------------------

class RemoteMailslot : public ::testing::Test {
protected:
    // The list outlives a test, so each one starts from empty and can count its own datagrams.
    void SetUp() override { sent.clear(); }
};

TEST_F(RemoteMailslot, GoldenDatagram) {
    ASSERT_EQ(write_ms("\\\\srv\\mailslot\\browse", "0123456789", 1, 2, 1000), 0);
    ASSERT_EQ(sent.size(), 1u);
    // The server name goes out in upper case, as does the mailslot name in the data.
    EXPECT_EQ(sent[0].name, "SRV");
    EXPECT_EQ(sent[0].suffix, 0);
    const std::vector<unsigned char> &d = sent[0].data;
    // 72 + 16 ("\MAILSLOT\BROWSE") + 1 + 10.
    ASSERT_EQ(d.size(), 99u);
    // Starts as zeros and gets only the known parts laid over it, so each byte not listed below
    // must be 0 in the datagram.
    std::vector<unsigned char> want(99, 0);
    const unsigned char head[] = {0xFF, 'S', 'M', 'B', 0x25};
    memcpy(want.data(), head, sizeof head);
    const unsigned char words[] = {
        17,                      // word count
        0,    0,    10, 0,       // total parameter and data counts
        0,    0,    0,  0,       // maximum parameter and data counts
        0,    0,    0,  0,       // maximum setup count, reserved, flags
        0xE8, 0x03, 0,  0,       // time-out 1000
        0,    0,                 // reserved
        0,    0,    0,  0,       // parameter count and offset
        10,   0,    88, 0,       // data count and offset
        3,    0,                 // setup count, reserved
        1,    0,    1,  0, 2, 0, // opcode, priority, class
        29,   0,                 // byte count: 16 + 1 + 2 (padding to 88) + 10
    };
    // The block is 37 bytes long, so the name follows at 32 + 37 = 69. With its closing zero it
    // takes 17 bytes and ends at 86; two bytes of padding lead to the data at 88.
    memcpy(want.data() + 32, words, sizeof words);
    memcpy(want.data() + 69, "\\MAILSLOT\\BROWSE", 17);
    memcpy(want.data() + 88, "0123456789", 10);
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(d[i], want[i]) << "byte " << i;
}

TEST_F(RemoteMailslot, DomainSuffixClassAndSizes) {
    EXPECT_EQ(write_ms("\\\\*\\mailslot\\browse", "x"), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "*");
    // Called directly because the ordinary write has no parameter for the suffix.
    EXPECT_EQ(remotemailslot("\\\\DOM\\MAILSLOT\\NET\\NETLOGON", "q", 1, 0, 0, 0x1C), 0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].name, "DOM");
    EXPECT_EQ(sent[1].suffix, 0x1C);
    // Class 1 is refused with 67 for a remote name.
    EXPECT_EQ(write_ms("\\\\srv\\mailslot\\x", "x", 0, 1), 67);
    // "\MAILSLOT\0123456789" has 20 characters: 72 + 20 + 1 + 2000 is over 2048.
    EXPECT_EQ(write_ms("\\\\srv\\mailslot\\0123456789", std::string(2000, 'd')), 111);
    // 72 + 20 + 1 + 1900 = 1993 stays within 2048.
    EXPECT_EQ(write_ms("\\\\srv\\mailslot\\0123456789", std::string(1900, 'd')), 0);
    EXPECT_EQ(sent.back().data.size(), 72u + 20 + 1 + 1900);
    EXPECT_EQ(remotemailslot("\\\\SRV", "x", 1, 0, 0, 0), 3);
    // The text "x" holds two bytes, so the length must be refused before the data is read.
    EXPECT_EQ(remotemailslot("\\\\SRV\\MAILSLOT\\X", "x", 65535, 0, 0, 0), 111);
    // 5 + 255 makes a name of 260 characters.
    std::string longname = "\\\\SRV" + std::string(255, '\\');
    EXPECT_EQ(remotemailslot(longname.c_str(), "x", 2000, 0, 0, 0), 111);
    // Only the three accepted writes reached the datagram call; each refusal came before sending.
    EXPECT_EQ(sent.size(), 3u);
}

} // namespace
