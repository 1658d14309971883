// Signal dispositions and the SIGTERM thread (in child processes), the control mailslot, and the
// event reports read back by the event-log reader and by Debian's evtinfo and evtexport.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/mailslot.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/eventlog.h"
#include "svr5/fifomsg.h"
#include "sectest.h"
#include "testsupport/support.h"
#include "wins/ux.h"
#include "wins/winscnf.h"
#include "wins/winsevt.h"
#include "wins/winsglob.h"

// C linkage keeps the name unmangled, so code that declares it with C linkage binds to this
// definition; the literal stays valid for the whole run.
extern "C" const char *getozkname(void) {
    return "OZKWINS";
}

namespace {

std::string fifo_path() {
    return ozktest::root_path("mailslot/ozkwins");
}

// The control thread has made and opened the mailslot (the FIFO exists a moment earlier).
bool mailslot_open() {
    // The handle is read under the lock that also covers its change in TearDownTestSuite; -1 means
    // no mailslot.
    UxLockHolder hold(&OwnershipLock);
    return WinsControlMailslot >= 0;
}

// Waits for a condition that another thread or process brings about; false after 30 s.
template <class F> bool eventually(F cond) {
    for (int i = 0; i < 30000; i++) {
        if (cond())
            return true;
        usleep(1000);
    }
    // One more check after the last sleep, so a condition that came true during it still counts.
    return cond();
}

// ---- Signals (each case in a child process of its own) ------------------------------------------

TEST(Signals, SetUpIgnoresAllButTermAndTheFatalOnes) {
    // The child's exit status is a set of bits, one for each group of checks: 1 ignored signals, 2
    // fatal ones, 4 and 8 SIGTERM. A status of 12 would mean that SIGTERM has a handler or is
    // ignored, and is also not blocked.
    int st = ozktest::run_in_child([] {
        SignalSetUp();
        int bad = 0;
        struct sigaction sa;
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGCHLD})
            if (sigaction(sig, nullptr, &sa) != 0 || sa.sa_handler != SIG_IGN)
                bad |= 1;
        // SA_RESETHAND puts the default action back when the handler is entered, so the same
        // signal raised again ends the process.
        for (int sig : {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS})
            if (sigaction(sig, nullptr, &sa) != 0 || sa.sa_handler != FatalSignalHandler ||
                !(sa.sa_flags & SA_RESETHAND))
                bad |= 2;
        // SIGTERM keeps its default action but is blocked, so it stays pending for a thread that
        // waits for it instead of ending the process.
        if (sigaction(SIGTERM, nullptr, &sa) != 0 || sa.sa_handler != SIG_DFL)
            bad |= 4;
        sigset_t mask;
        // With a null set nothing is changed; the call only reads the current mask.
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        if (!sigismember(&mask, SIGTERM))
            bad |= 8;
        // These leave the process running.
        for (int sig : {SIGHUP, SIGUSR1, SIGINT})
            kill(getpid(), sig);
        // Had one of the three signals kept its default action, the child would have died before
        // this return and WIFEXITED would be false.
        return bad;
    });
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

// A real fault: a store into a page without access.
uint32_t segv_thread(void *) {
    // PROT_NONE maps the page but permits no access, so the store faults. The volatile keeps the
    // compiler from dropping a write that nobody reads.
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int *>(page) = 1;
    return 0;
}

TEST(Signals, SegvInAWorkerEndsTheProcessByThatSignal) {
    int st = ozktest::run_in_child([] {
        // The crash is expected, so a core limit of zero keeps it from leaving a core file.
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        SignalSetUp();
        UxCreateThread(nullptr, 0, segv_thread, nullptr, 0, nullptr);
        // The main thread only waits, so the end must come from the worker's fault. The return
        // below is never reached; it gives the lambda its int result.
        for (;;)
            pause();
        return 0;
    });
    // Death by the signal itself is required: a handler that called exit would make WIFSIGNALED
    // false.
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), SIGSEGV);
}

// Becomes 1 if the endless poll ever returns, which is the sign that a signal was delivered to the
// wrong thread.
std::atomic<int> poll_returned;

// Nothing is written to the pipe and its write end stays open, so with no timeout the poll has no
// event to report. A signal handler run on this thread would end it with EINTR.
uint32_t blocked_poll_thread(void *arg) {
    struct pollfd pfd = {*static_cast<int *>(arg), POLLIN, 0};
    poll(&pfd, 1, -1);
    poll_returned = 1;
    return 0;
}

TEST(Signals, TermReachesOnlyItsThreadAndRemovesTheMailslot) {
    // Each step that fails has its own exit status: 10 and 11 for the preparation, 12 or 13 when
    // the first or second SIGTERM sets no event, 14 and 15 for a mailslot that remains, 16 for a
    // disturbed poll.
    int st = ozktest::run_in_child([] {
        // This must precede the thread starts: a new thread inherits its creator's signal mask,
        // and a thread with SIGTERM unblocked could receive the signal and end the process.
        SignalSetUp();
        MscCreateEvent(nullptr, 0, &WinsMainTermEvt);
        int p[2];
        if (pipe(p) != 0)
            return 10;
        UxCreateThread(nullptr, 0, blocked_poll_thread, &p[0], 0, nullptr);
        UxCreateThread(nullptr, 0, ControlMailslotThread, nullptr, 0, nullptr);
        // The mailslot must be open before SIGTERM is sent, or the later checks for its removal
        // would prove nothing.
        if (!eventually(mailslot_open))
            return 11;
        UxCreateThread(nullptr, 0, TermSignalThread, nullptr, 0, nullptr);
        // The second round shows that the thread goes on serving SIGTERM, and copes with a
        // mailslot that is already gone.
        for (int round = 0; round < 2; round++) {
            kill(getpid(), SIGTERM);
            if (UxWaitForObject(WinsMainTermEvt, 30000) != 0)
                return 12 + round;
            // Polled, because the event alone does not tell whether the FIFO has been removed yet.
            if (!eventually([] { return access(fifo_path().c_str(), F_OK) != 0; }))
                return 14;
        }
        {
            UxLockHolder hold(&OwnershipLock);
            if (WinsControlMailslot != -1)
                return 15;
        }
        return poll_returned ? 16 : 0;
    });
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

// ---- Control mailslot ---------------------------------------------------------------------------

class ControlMailslot : public ::testing::Test {
protected:
    // One control thread serves all tests of the suite. The three events are made before it
    // starts, since a command may signal them as soon as the mailslot can be written to.
    static void SetUpTestSuite() {
        MscCreateEvent(nullptr, 0, &WinsDoBackupEvt);
        MscCreateEvent(nullptr, 0, &WinsDoRestoreEvt);
        MscCreateEvent(nullptr, 0, &WinsCnf.WinsKeyChangedEvt);
        ASSERT_NE(UxCreateThread(nullptr, 0, ControlMailslotThread, nullptr, 0, nullptr), 0u);
        ASSERT_TRUE(eventually(mailslot_open));
    }
    // As the SIGTERM thread does: the control thread reads no more once the mailslot is gone,
    // so it cannot race the end of the process.
    static void TearDownTestSuite() {
        // Deleting and resetting under one hold of the lock means that no other holder can see the
        // handle of a deleted mailslot.
        UxLockHolder hold(&OwnershipLock);
        if (WinsControlMailslot >= 0) {
            DosDeleteMailslot(WinsControlMailslot);
            WinsControlMailslot = -1;
        }
    }
    static int write(const std::string &text) {
        if (text.empty()) {
            // The mailslot layer refuses to send an empty message: frame one by hand.
            int fd = open(fifo_path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            int rc = fd >= 0 && fifo_send(fd, "", 0, 0) == 0 ? 0 : -1;
            if (fd >= 0)
                close(fd);
            return rc;
        }
        return DosWriteMailslot(WINS_CONTROL_MAILSLOT, text.data(), uint16_t(text.size()), 0, 2,
                                1000);
    }
    // Which command events are signalled now (each taken).
    static std::string signalled() {
        // The waits have a zero timeout and so only poll. The letters come in the fixed order b,
        // r, s, whatever the order of arrival: a restore followed by a backup gives "bs".
        std::string s;
        if (UxWaitForObject(WinsDoBackupEvt, 0) == 0)
            s += 'b';
        if (UxWaitForObject(WinsCnf.WinsKeyChangedEvt, 0) == 0)
            s += 'r';
        if (UxWaitForObject(WinsDoRestoreEvt, 0) == 0)
            s += 's';
        return s;
    }
    // Waits for the event of one command.
    static bool wait_for(UxEventObject *e) { return UxWaitForObject(e, 30000) == 0; }
};

TEST_F(ControlMailslot, EachCommandSignalsItsEvent) {
    struct Case {
        const char *command;
        UxEventObject **event;
    } cases[] = {{"b", &WinsDoBackupEvt},
                 {"r", &WinsCnf.WinsKeyChangedEvt},
                 {"s", &WinsDoRestoreEvt},
                 {"sx", &WinsDoRestoreEvt}}; // cut to its first byte by the mailslot layer
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(write(c.command), 0);
        // This wait takes the expected signal, so the empty string below proves that the command
        // set no other event.
        EXPECT_TRUE(wait_for(*c.event));
        EXPECT_EQ(signalled(), "");
    }
}

TEST_F(ControlMailslot, UnknownAndEmptyAreIgnoredAndReadingGoesOn) {
    ASSERT_EQ(write("x"), 0);
    ASSERT_EQ(write(""), 0);
    // The 'b' is a marker: one thread reads the messages in order, so once its event comes the two
    // before it have been dealt with, and any signal of theirs would show below.
    ASSERT_EQ(write("b"), 0);
    EXPECT_TRUE(wait_for(WinsDoBackupEvt));
    EXPECT_EQ(signalled(), "");
}

TEST_F(ControlMailslot, CommandsBackToBackAreAllActedOn) {
    for (const char *c : {"b", "b", "s", "r"})
        ASSERT_EQ(write(c), 0);
    // Both 'b' merge into one pending signal at most; each event comes.
    EXPECT_TRUE(wait_for(WinsCnf.WinsKeyChangedEvt));
    // 'r' was sent last, so after its event the earlier commands have been handled and these two
    // waits find their signals already set.
    EXPECT_TRUE(wait_for(WinsDoRestoreEvt));
    EXPECT_TRUE(wait_for(WinsDoBackupEvt));
    // A fresh 'b' must signal again after the merged pair was taken.
    ASSERT_EQ(write("b"), 0);
    EXPECT_TRUE(wait_for(WinsDoBackupEvt));
}

// Adapts the thread routine to the pthread signature, passing its 32-bit result through the
// pointer so that pthread_join can return it.
void *run_control(void *) {
    return reinterpret_cast<void *>(uintptr_t(ControlMailslotThread(nullptr)));
}

TEST_F(ControlMailslot, SecondThreadCannotMakeItAndEndsAlone) {
    // The mailslot is in use: this thread ends with the failure code, the first one reads on.
    int keep = WinsControlMailslot;
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, run_control, nullptr), 0);
    void *code = nullptr;
    ASSERT_EQ(pthread_join(t, &code), 0);
    EXPECT_EQ(uintptr_t(code), WINS_EXC_FAILURE);
    // The losing thread must leave the shared handle alone, since TearDownTestSuite deletes the
    // mailslot through it.
    EXPECT_EQ(WinsControlMailslot, keep);
    ASSERT_EQ(write("s"), 0);
    EXPECT_TRUE(wait_for(WinsDoRestoreEvt));
}

// ---- Event reports ------------------------------------------------------------------------------

uint32_t u32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The parts of a record that the tests compare. The data stays raw bytes and is read as 32-bit
// words with u32, the line number first.
struct Rec {
    uint32_t id;
    uint16_t type, category, flags;
    std::string source;
    std::vector<std::string> strings;
    std::vector<uint8_t> data;
};

// Keeps the low byte of each unit, which is enough for the ASCII text used here. It stops at a
// zero unit or where no whole unit is left before the end.
std::string utf16_at(const uint8_t *p, const uint8_t *end) {
    std::string s;
    for (; p + 1 < end && (p[0] || p[1]); p += 2)
        s += char(p[0]);
    return s;
}

// Parses records from a buffer of whole event-log records.
std::vector<Rec> parse(const uint8_t *buf, uint32_t size) {
    std::vector<Rec> out;
    for (uint32_t off = 0; off + 56 <= size;) {
        const uint8_t *r = buf + off;
        // The fixed part of a record is 56 bytes. A shorter length ends the parsing, as a zero
        // would keep the loop at the same offset for ever; so does a record that runs past the
        // buffer.
        uint32_t len = u32(r);
        if (len < 56 || off + len > size)
            break;
        Rec x;
        x.id = u32(r + 20);
        x.type = uint16_t(r[24] | r[25] << 8);
        uint16_t nstr = uint16_t(r[26] | r[27] << 8);
        x.category = uint16_t(r[28] | r[29] << 8);
        x.flags = uint16_t(r[30] | r[31] << 8);
        x.source = utf16_at(r + 56, r + len);
        // The string and data offsets count from the start of the record, not of the buffer.
        const uint8_t *s = r + u32(r + 36);
        for (uint16_t i = 0; i < nstr && s < r + len; i++) {
            std::string t = utf16_at(s, r + len);
            x.strings.push_back(t);
            // Two bytes for each character and two for the terminator: "Wins" advances by 10, an
            // empty string by 2.
            s += 2 * (t.size() + 1);
        }
        x.data.assign(r + u32(r + 52), r + u32(r + 52) + u32(r + 48));
        out.push_back(x);
        off += len;
    }
    return out;
}

// Returns what the command prints, or an empty string if it cannot be started. The exit status is
// dropped, so callers judge by the text and add 2>&1 to see error messages.
std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

class EventReports : public ::testing::Test {
protected:
    // Backs the global Scnts pointer, which TearDown clears before this vector is destroyed.
    std::vector<uint8_t> scnts;
    void SetUp() override {
        // Old logs are removed first, because the tests expect exact record counts.
        ozktest::remove_tree(ozktest::root_path("logs"));
        mkdir(ozktest::root_path("logs").c_str(), 0755);
        sectest::init_security();
        scnts.assign(SCNTS_SIZE, 0);
        Scnts = scnts.data();
        for (uint32_t off : {SC_SYSLOG_MAXSIZE, SC_SECLOG_MAXSIZE, SC_APPLOG_MAXSIZE})
            shm_put32(Scnts + off, 0x400000);
        ASSERT_EQ(AclOpen(1), 0u);
        auto world = sectest::sid(1, {0});
        auto dacl =
            sectest::acl({{0, 0, 0xF001F, SeLocalSystemSid}, {0, 0, 0x3, (PSID)world.data()}});
        sectest::AbsSD sd(SeLocalSystemSid, SeLocalSystemSid, &dacl);
        auto rel = sectest::self_relative(sd.get());
        for (const char *m : {"System", "Application"}) {
            // Removes a descriptor left by an earlier test; the result is ignored because there
            // may be none.
            VapfDeleteSD(GetLogFileName(m));
            ASSERT_EQ(VapfStoreSD(GetLogFileName(m), rel.data(), uint32_t(rel.size()), 0), 0u);
        }
        // Comes last, once the directory, the size limits and the descriptors are in place.
        ASSERT_EQ(InitElf(), 0u);
    }
    void TearDown() override { Scnts = nullptr; }
    static const char *module() { return GetLogModuleName("Wins"); }
    static std::string file() { return GetLogFileName(module()); }
    // Every record of the Wins source's log, through the event-log reader.
    static std::vector<Rec> read_back() {
        ELF_LOG_HANDLE *h = nullptr;
        EXPECT_EQ(AdtOpenEL(nullptr, module(), "", 1, 1, &h, 1), 0u);
        std::vector<Rec> all;
        std::vector<uint8_t> buf(0x40000);
        for (;;) {
            uint32_t got = 0, need = 0;
            // A sequential read goes on where the previous call stopped, so the same buffer is
            // refilled until nothing more comes. Any failure also ends the loop, and the callers'
            // counts expose a short result.
            NTSTATUS st = read_event_log(1, h, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0,
                                         uint32_t(buf.size()), buf.data(), &got, &need);
            if (st != 0 || got == 0)
                break;
            std::vector<Rec> part = parse(buf.data(), got);
            all.insert(all.end(), part.begin(), part.end());
        }
        AdtCloseEL(&h);
        return all;
    }
};

TEST_F(EventReports, RecordsReadBackBothWays) {
    // Dropped before the source is registered.
    EvtLog(0xE0000001, EVT_TYPE_ERROR, 0xC0011001, "early.c", 1, nullptr);
    UxRegisterEventSource(0);
    const char *one[] = {"c:\\wins\\wins.gdb"};
    EvtStringList list = {1, one};
    EvtLog(0xE0000001, EVT_TYPE_ERROR, 0xC00110A0, "msc.c", 321, &list);
    EvtLog(0xE0000002, EVT_TYPE_ERROR, 0xC001106A, "msc.c", 77, nullptr);
    // In the format 's' takes a string and 'd' a number. The file name and line number go in front
    // of them, giving two strings and two words here.
    EvtLogDetail(1, 0x8001102B, "winscnf.c", 900, "sd", "RefreshInterval", 2400);
    EvtLogDetail(0, 0xC00110B4, nullptr, 55, "dxu", 4, nullptr);
    // Beyond 9 strings and 29 numbers nothing is read.
    EvtLogDetail(1, 0x40011025, "f.c", 1, "ssssssssss", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                 "10");
    EvtLogDetail(1, 0x40011026, "f.c", 2, std::string(31, 'd').c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9,
                 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
                 31);

    // Seven reports were made and the one before registration was dropped, which leaves six in the
    // order of the calls.
    std::vector<Rec> r = read_back();
    ASSERT_EQ(r.size(), 6u);
    for (const Rec &x : r) {
        EXPECT_EQ(x.source, "Wins");
        EXPECT_EQ(x.category, 0);
        EXPECT_EQ(x.flags, 0);
    }
    EXPECT_EQ(r[0].id, 0xC00110A0u);
    EXPECT_EQ(r[0].type, EVT_TYPE_ERROR);
    // EvtLog does not record the file name among the strings, while EvtLogDetail puts it first, as
    // record 2 shows.
    EXPECT_EQ(r[0].strings, std::vector<std::string>{"c:\\wins\\wins.gdb"});
    ASSERT_EQ(r[0].data.size(), 8u);
    EXPECT_EQ(u32(&r[0].data[0]), 321u);
    EXPECT_EQ(u32(&r[0].data[4]), 0xE0000001u);
    EXPECT_TRUE(r[1].strings.empty());
    EXPECT_EQ(u32(&r[1].data[4]), 0xE0000002u);
    // The type follows the first argument, 1 for information and 0 for error, and not the severity
    // bits of the identifier.
    EXPECT_EQ(r[2].type, EVT_TYPE_INFORMATION);
    EXPECT_EQ(r[2].strings, (std::vector<std::string>{"winscnf.c", "RefreshInterval"}));
    ASSERT_EQ(r[2].data.size(), 8u);
    EXPECT_EQ(u32(&r[2].data[0]), 900u);
    EXPECT_EQ(u32(&r[2].data[4]), 2400u);
    EXPECT_EQ(r[3].type, EVT_TYPE_ERROR);
    EXPECT_EQ(r[3].strings, std::vector<std::string>{""}); // a null string is recorded empty
    ASSERT_EQ(r[3].data.size(), 8u);
    EXPECT_EQ(u32(&r[3].data[4]), 4u);
    // The file name takes one of the nine places, so "1" to "8" fit and "9" and "10" are left out.
    EXPECT_EQ(r[4].strings.size(), 9u);
    EXPECT_EQ(r[4].strings[8], "8");
    // The line number and 29 arguments make 30 words, 120 bytes. Word 29 therefore holds 29, and
    // the last two arguments are left out.
    EXPECT_EQ(r[5].data.size(), 4u * 30);
    EXPECT_EQ(u32(&r[5].data[4 * 29]), 29u);

    std::string info = run("evtinfo '" + file() + "' 2>&1");
    EXPECT_NE(info.find("Number of records\t\t: 6"), std::string::npos) << info;
    std::string out = run("evtexport '" + file() + "' 2>&1");
    size_t n = 0;
    for (size_t p = out.find("Source name\t\t\t: Wins"); p != std::string::npos;
         p = out.find("Source name\t\t\t: Wins", p + 1))
        n++;
    EXPECT_EQ(n, 6u) << out.substr(0, 3000);
    EXPECT_NE(out.find("c:\\wins\\wins.gdb"), std::string::npos);
    EXPECT_NE(out.find("RefreshInterval"), std::string::npos);
    EXPECT_NE(out.find("0xc00110a0"), std::string::npos) << out.substr(0, 3000);
}

uint32_t reporter(void *arg) {
    int t = int(intptr_t(arg));
    for (int i = 0; i < 1000; i++) {
        std::string s = "thread " + std::to_string(t) + " record " + std::to_string(i);
        EvtLogDetail(1, 0x40011000u + uint32_t(t), "r.c", i, "sd", s.c_str(), t);
    }
    return 0;
}

TEST_F(EventReports, EightThreadsOfAThousandRecordsAllWhole) {
    UxRegisterEventSource(0);
    std::vector<pthread_t> threads(8);
    for (int t = 0; t < 8; t++) {
        // Joinable threads of our own, to know when all reports are in.
        ASSERT_EQ(pthread_create(
                      &threads[t], nullptr,
                      [](void *a) -> void * { return (void *)uintptr_t(reporter(a)); },
                      (void *)intptr_t(t)),
                  0);
    }
    for (auto &t : threads)
        pthread_join(t, nullptr);
    std::vector<Rec> r = read_back();
    ASSERT_EQ(r.size(), 8000u);
    std::vector<std::vector<int>> seen(8, std::vector<int>(1000, 0));
    for (const Rec &x : r) {
        ASSERT_EQ(x.strings.size(), 2u);
        ASSERT_EQ(x.data.size(), 8u);
        // An identifier below the base wraps to a huge unsigned value, so the bounds checks catch
        // it before it is used as an index.
        uint32_t t = x.id - 0x40011000u, i = u32(&x.data[0]);
        ASSERT_LT(t, 8u);
        ASSERT_LT(i, 1000u);
        EXPECT_EQ(u32(&x.data[4]), t);
        EXPECT_EQ(x.strings[1], "thread " + std::to_string(t) + " record " + std::to_string(i));
        seen[t][i]++;
    }
    // The total alone would miss one lost record offset by one duplicate; a count other than 1
    // reveals both.
    int wrong = 0;
    for (auto &v : seen)
        for (int c : v)
            wrong += c != 1;
    EXPECT_EQ(wrong, 0);
    std::string info = run("evtinfo '" + file() + "' 2>&1");
    EXPECT_NE(info.find("Number of records\t\t: 8000"), std::string::npos) << info;
}

} // namespace
