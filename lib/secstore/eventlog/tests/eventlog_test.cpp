// The event logs: the ring layout byte for byte, Debian's evtinfo and evtexport as outside
// readers, retention and the log-full path, reads both ways and by number, handles and the
// privilege fallbacks, salvage of damaged logs, kills at every write, hostile backup files,
// several processes on one log, and the front ends.
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/audit.h"
#include "secstore/blob.h"
#include "secstore/eventlog.h"
#include "sectest.h"
#include "tasks/task.h"
#include "testsupport/support.h"

// ---- Doubles of the calls other units provide -----------------------------------------------

struct Alert {
    // An alert as the double received it. The strings are copies, because callers such as
    // LogErrors pass pointers to arrays on their own stack that are gone when a test looks at
    // them.
    unsigned msgno;
    std::vector<std::string> strings;
};
// Shared by the whole program and emptied in SetUp, so a test sees the alerts of its own process
// since then. An alert raised in a child process stays in that child's copy.
static std::vector<Alert> alerts;

extern "C" int ServerAlertRaise(unsigned msgno, ...) {
    Alert a{msgno, {}};
    va_list ap;
    va_start(ap, msgno);
    // The argument list has no count, so a null pointer must end it. Without that the loop would
    // run on into arguments that were never passed.
    for (const char *s = va_arg(ap, const char *); s; s = va_arg(ap, const char *))
        a.strings.push_back(s);
    va_end(ap);
    alerts.push_back(a);
    return 0;
}

// This name goes into each written record as the computer name, and the layout tests count on its
// length: 7 characters and a terminator, two bytes each, make 16 bytes.
extern "C" const char *getozkname(void) {
    return "OZKTEST";
}

// The session of the running task, as ozk.srv's tasks register it.
static void *test_session;
// Null except inside SecurityPrivilegeFallbacks, which points it at a dummy variable and puts it
// back to null before it ends.
extern "C" void *task_QuerySStructPtr(void) {
    return test_session;
}

namespace {

// Reads a word at any offset, aligned or not, which is why it copies instead of casting. An offset
// past the end gives 0, so a file that is too short fails a comparison and is not read out of
// bounds.
uint32_t u32(const std::string &b, size_t off) {
    uint32_t v = 0;
    if (off + 4 <= b.size())
        memcpy(&v, b.data() + off, 4);
    return v;
}

// Seven consecutive header words from offset 16 to 40. header_of fills them by position, so the
// order here must match the order in the file.
struct Hdr {
    uint32_t start, end, current, oldest, max, flags, retention;
};

Hdr header_of(const std::string &f) {
    return {u32(f, 16), u32(f, 20), u32(f, 24), u32(f, 28), u32(f, 32), u32(f, 36), u32(f, 40)};
}

// Returns what the command wrote to standard output; callers that want its errors too add 2>&1.
// The exit status is dropped, and a pipe that cannot be opened looks the same as a command that
// prints nothing.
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

// Counts occurrences that may overlap, because the search goes on one character after the last
// hit: "aa" is found twice in "aaa".
size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

// A record of exactly size bytes (no strings, source "T", computer "C").
std::vector<uint8_t> make_record(uint32_t size, uint32_t written) {
    // The size must be at least 68 and a multiple of 4: the two names end at byte 64 and the
    // trailing size takes 4 more. The record number at offset 8 stays 0, since the log assigns it
    // when the record is written.
    std::vector<uint8_t> r(size, 0);
    auto put = [&](size_t off, uint32_t v) { memcpy(&r[off], &v, 4); };
    put(0, size);
    put(4, ELF_SIGNATURE);
    // The age of a record decides whether retention lets it be released. Tests pass 1, one second
    // after the start of 1970, to get a record that is old enough at once.
    put(12, written);
    put(16, written);
    put(20, 0x40000001);
    r[24] = 4;
    // Names are stored two bytes per character with a two-byte terminator, so "T" takes bytes 56
    // to 59 and "C" bytes 60 to 63. The zeros come from the initial fill.
    r[56] = 'T';
    r[60] = 'C';
    // The offsets of the strings, the SID and the data all point to 64, the first byte after the
    // names, because all three parts are empty.
    put(36, 64);
    put(44, 64);
    put(52, 64);
    // The size is repeated in the last four bytes, so that a reader going backwards can find where
    // the record begins.
    put(size - 4, size);
    return r;
}

// Gives each test three new, empty logs of 0x10000 bytes, its own counter blocks and an empty
// alert list. Many expected values below are worked out from that size and from retention 0, so
// changing either here breaks them.
class EventLog : public ::testing::Test {
protected:
    // Ordinary heap memory behind the global pointers Scnts and Acnts. A child process that
    // changes a setting changes its own copy, so the parent has to set the same value itself.
    std::vector<uint8_t> scnts, acnts;

    void SetUp() override {
        // The old logs must be gone before InitElf runs at the end of SetUp; otherwise the logs
        // would open with the records of the test before.
        ozktest::remove_tree(ozktest::root_path("logs"));
        mkdir(ozktest::root_path("logs").c_str(), 0755);
        sectest::init_security();
        scnts.assign(SCNTS_SIZE, 0);
        acnts.assign(ACNTS_SIZE, 0);
        // The pointers are taken after assign, which may move the storage.
        Scnts = scnts.data();
        Acnts = acnts.data();
        // 0x10000 is 65536 bytes. The 48-byte header leaves 65488 for records together with the
        // 40-byte end-of-file record.
        for (uint32_t off : {SC_SYSLOG_MAXSIZE, SC_SECLOG_MAXSIZE, SC_APPLOG_MAXSIZE})
            shm_put32(Scnts + off, 0x10000);
        for (uint32_t off : {SC_SYSLOG_RETENTION, SC_SECLOG_RETENTION, SC_APPLOG_RETENTION})
            shm_put32(Scnts + off, 0);
        // With a threshold of 5 the fifth counted error raises the alert; FrontEnds relies on this
        // number.
        shm_put32(Scnts + SC_ERRORALERT, 5);
        // The mask is compared bit by bit with the event type, so 7 lets types 1, 2 and 4 through.
        shm_put32(Scnts + SC_PRINTLOGMASK, 7);
        alerts.clear();
        ASSERT_EQ(AclOpen(1), 0u);
        // The logs' descriptors: the system may do anything, everyone may read and write the
        // System and Application logs, nobody else may use the Security log.
        auto world = sectest::sid(1, {0});
        for (const char *m : {"System", "Security", "Application"}) {
            auto dacl = strcmp(m, "Security") == 0
                            ? sectest::acl({{0, 0, 0xF001F, SeLocalSystemSid}})
                            : sectest::acl({{0, 0, 0xF001F, SeLocalSystemSid},
                                            {0, 0, 0x3, (PSID)world.data()}});
            sectest::AbsSD sd(SeLocalSystemSid, SeLocalSystemSid, &dacl);
            auto rel = sectest::self_relative(sd.get());
            // Removes a descriptor left by an earlier test before the new one is stored. The
            // result is ignored, because the first test has nothing to delete.
            VapfDeleteSD(GetLogFileName(m));
            ASSERT_EQ(VapfStoreSD(GetLogFileName(m), rel.data(), uint32_t(rel.size()), 0), 0u);
        }
        ASSERT_EQ(InitElf(), 0u);
    }
    // The vectors are destroyed with the fixture after this, so the global pointers must not
    // outlive them. The front ends test both pointers for null.
    void TearDown() override {
        Scnts = nullptr;
        Acnts = nullptr;
    }

    static std::string path(const char *file) {
        return ozktest::root_path(std::string("logs/") + file);
    }
    static std::string app() { return path("appevent.evt"); }
    static std::string sys() { return path("sysevent.evt"); }
    static std::string sec() { return path("secevent.evt"); }
    static ELF_LOG_FILE *log(const char *m) { return FindLogFileFromName(m); }

    // Sends a finished record straight to the request interface, so that its size and time are
    // exactly what the test chose; WriteSystemLog would build its own. The vector is taken by
    // value, so the caller can send the same record again whatever happens to this copy. The
    // outcome is read from the request's Status.
    static NTSTATUS write_raw(const char *module, std::vector<uint8_t> rec, uint32_t flags = 0) {
        ELF_WRITE_PKT pkt = {uint32_t(rec.size()), rec.data()};
        ELF_REQUEST req = {flags, 0, log(module), 0, ELF_COMMAND_WRITE, &pkt};
        ElfPerformRequest(&req);
        return req.Status;
    }
    // The retention words of the logs lie 8 bytes apart, in the order 0 for System, 1 for Security
    // and 2 for Application.
    void set_retention(int idx, uint32_t v) { shm_put32(Scnts + SC_SYSLOG_RETENTION + 8 * idx, v); }
    // The source "Replicator" leads to the Application log. k goes into the event id and the
    // string and has nothing to do with the record number, which the log counts itself.
    static void write_app(int k) {
        std::string s = "string " + std::to_string(k);
        const char *strings[1] = {s.c_str()};
        WriteSystemLog("Replicator", 0x40000000u + k, EVENTLOG_INFORMATION_TYPE, 0, 1, strings,
                       nullptr, 0, 0);
    }
};

// ---- Layout ---------------------------------------------------------------------------------

TEST_F(EventLog, NewLogIs88Bytes) {
    // An empty log is the 48-byte header followed by the 40-byte end-of-file record, 88 bytes in
    // all.
    std::string f = ozktest::read_file(app());
    ASSERT_EQ(f.size(), 88u);
    Hdr h = header_of(f);
    EXPECT_EQ(u32(f, 0), 0x30u);
    EXPECT_EQ(f.substr(4, 4), "LfLe");
    // Start equal to end means that the ring holds no record. Current is the number the next
    // record will get, so current minus oldest is the record count, here 1 - 1 = 0.
    EXPECT_EQ(h.start, 48u);
    EXPECT_EQ(h.end, 48u);
    EXPECT_EQ(h.current, 1u);
    EXPECT_EQ(h.oldest, 1u);
    EXPECT_EQ(u32(f, 44), 0x30u);
    // The end-of-file record begins at 48 with its size, 0x28 = 40, and repeats it in its last
    // word at 48 + 36 = 84. Between them it holds copies of the header's start, at 48 + 20, and
    // end, at 48 + 24.
    EXPECT_EQ(u32(f, 48), 0x28u);
    EXPECT_EQ(u32(f, 52), 0x11111111u);
    EXPECT_EQ(u32(f, 68), 48u);
    EXPECT_EQ(u32(f, 72), 48u);
    EXPECT_EQ(u32(f, 84), 0x28u);
    // The answer is 0 for a descriptor that a log is using and 1 for one that belongs to no log.
    EXPECT_EQ(AdtFdsCloseOK(log("System")->Fd), 0);
    EXPECT_EQ(AdtFdsCloseOK(0x7FFF), 1);
}

// Follows the ring through its first record, a nearly full tail and the first wrap. One record of
// 100 bytes moves the end from 48 to 148, and the end-of-file record moves there with it, carrying
// 2 as the next number and 1 as the oldest.
TEST_F(EventLog, RingTable) {
    uint32_t now = uint32_t(time(nullptr));
    // 100 bytes into an empty log.
    ASSERT_EQ(write_raw("Application", make_record(100, now - 10)), 0u);
    std::string f = ozktest::read_file(app());
    Hdr h = header_of(f);
    EXPECT_EQ(h.start, 48u);
    EXPECT_EQ(h.end, 148u);
    EXPECT_EQ(u32(f, 48), 100u);
    EXPECT_EQ(u32(f, 56), 1u); // record number
    EXPECT_EQ(u32(f, 148), 0x28u);
    EXPECT_EQ(u32(f, 148 + 20), 48u);
    EXPECT_EQ(u32(f, 148 + 24), 148u);
    EXPECT_EQ(u32(f, 148 + 28), 2u);
    EXPECT_EQ(u32(f, 148 + 32), 1u);

    // Fill until 52 bytes are left at the tail (records are multiples of 4).
    uint32_t left = 0x10000 - 148;
    uint32_t big = 0x1000;
    // Starts with 65388 bytes left and writes 14 records of 4096, which leaves 8044. The stop
    // condition keeps the last record, 8044 - 52 = 7992 bytes, from being too small to be a valid
    // record.
    while (left - big > 52 + big) {
        ASSERT_EQ(write_raw("Application", make_record(big, 1)), 0u);
        left -= big;
    }
    ASSERT_EQ(write_raw("Application", make_record(left - 52, 1)), 0u);
    f = ozktest::read_file(app());
    h = header_of(f);
    // 52 bytes hold the end-of-file record but not the 56 fixed bytes of another record, and so
    // the next write has to fill them and go to the front.
    ASSERT_EQ(0x10000 - h.end, 52u);
    // The next record goes to 48 after the oldest are released; the tail is filler.
    ASSERT_EQ(write_raw("Application", make_record(200, 1)), 0u);
    f = ozktest::read_file(app());
    h = header_of(f);
    EXPECT_EQ(u32(f, 48), 200u);
    EXPECT_EQ(h.end, 248u);
    EXPECT_TRUE(h.flags & ELF_LOGFILE_HEADER_WRAP);
    // The 52 bytes are 13 words of 0x27, which tell a reader to go on at 48.
    for (uint32_t off = 0x10000 - 52; off < 0x10000; off += 4)
        EXPECT_EQ(u32(f, off), 0x27u) << off;
    // The new record ends at 248 and its end-of-file record at 288. Releasing record 1 frees space
    // only up to 148, so record 2 has to go as well and the start moves to 148 + 4096 = 4244.
    EXPECT_GT(h.start, 248u);
    EXPECT_EQ(u32(f, h.start + 4), ELF_SIGNATURE);
}

// The trailing size must be aligned, and there is at least one byte of padding before it. Without
// strings the data starts at 94: with no data the padding is 2 and the record 100 bytes, while
// with 2 data bytes the end is already aligned at 96, the padding is 4 and the record 104 bytes.
TEST_F(EventLog, DataPaddingNeverZero) {
    for (uint32_t datalen : {0u, 1u, 2u, 3u, 4u}) {
        uint8_t data[4] = {1, 2, 3, 4};
        WriteSystemLog("Replicator", 7, 4, 0, 0, nullptr, data, datalen, 0);
    }
    std::string f = ozktest::read_file(app());
    uint32_t off = 48;
    for (uint32_t datalen = 0; datalen <= 4; datalen++) {
        uint32_t len = u32(f, off), dataoff = u32(f, off + 52);
        EXPECT_EQ(u32(f, off + 48), datalen);
        // What is left of the record once the trailing size, everything before the data and the
        // data itself are taken away.
        uint32_t pad = len - 4 - dataoff - datalen;
        EXPECT_GE(pad, 1u);
        EXPECT_LE(pad, 4u);
        EXPECT_EQ(len % 4, 0u);
        if ((dataoff + datalen) % 4 == 0) {
            EXPECT_EQ(pad, 4u);
        }
        off += len;
    }
}

TEST_F(EventLog, StringCountZeroLayout) {
    WriteSystemLog("Replicator", 9, 4, 0, 0, nullptr, nullptr, 0, 0);
    std::string f = ozktest::read_file(app());
    // 56 + ("Replicator" 11 x 2) + ("OZKTEST" 8 x 2) = 94; + 0 data + pad 2 + 4 = 100.
    EXPECT_EQ(u32(f, 48), 100u);
    // Strings, SID and data share the offset 94 because each of them is empty and takes no room
    // after the names.
    EXPECT_EQ(u32(f, 48 + 36), 94u);
    EXPECT_EQ(u32(f, 48 + 44), 94u);
    EXPECT_EQ(u32(f, 48 + 52), 94u);
}

TEST_F(EventLog, EofPlacementAtTheTail) {
    // Remainders after a record: more than 40, exactly 40 and fewer than 40.
    for (uint32_t remainder : {44u, 40u, 36u}) {
        SCOPED_TRACE(remainder);
        // Each round starts with a clear, so that the first record lies at 48 again and the sums
        // below hold for all three remainders.
        ELF_CLEAR_PKT cpkt = {nullptr};
        ELF_REQUEST creq = {0, 0, log("Application"), 0, ELF_COMMAND_CLEAR, &cpkt};
        ElfPerformRequest(&creq);
        ASSERT_EQ(creq.Status, 0u);
        uint32_t room = 0x10000 - 48;
        // From 65488 bytes of room 13 records of 0x1000 are written, which leaves 12240. The last
        // record takes that less the remainder, for example 12196 bytes for a remainder of 44.
        while (room - remainder > 0x2000 + 0x1000) {
            ASSERT_EQ(write_raw("Application", make_record(0x1000, 1)), 0u);
            room -= 0x1000;
        }
        // One record ending remainder bytes before the maximum size; it wraps the ring when the
        // end-of-file record cannot follow it whole.
        ASSERT_EQ(write_raw("Application", make_record(room - remainder, 1)), 0u);
        std::string f = ozktest::read_file(app());
        Hdr h = header_of(f);
        if (remainder > 40) {
            EXPECT_EQ(h.end, 0x10000 - remainder);
            EXPECT_EQ(u32(f, h.end), 0x28u);
            EXPECT_EQ(h.start, 48u);
        } else if (remainder == 40) {
            // Exactly 40 bytes hold the end-of-file record whole: 48 still has the oldest.
            EXPECT_EQ(h.end, 0x10000u - 40);
            EXPECT_EQ(u32(f, h.end), 0x28u);
            EXPECT_EQ(h.start, 48u);
        } else {
            // Split: its last bytes go to 48, so the oldest record there was released first.
            EXPECT_EQ(h.end, 0x10000 - remainder);
            EXPECT_EQ(u32(f, h.end), 0x28u);
            // With a remainder of 36 the end-of-file record has 36 bytes at the tail and 4 at the
            // front, so its trailing size is the word at 48 itself.
            EXPECT_EQ(u32(f, 48 + (40 - remainder) - 4), 0x28u); // trailing size at 48
            EXPECT_EQ(h.start, 48u + 0x1000);
            EXPECT_TRUE(h.flags & ELF_LOGFILE_HEADER_WRAP);
        }
        // Readers find every record and stop at the end-of-file record.
        ELF_LOG_HANDLE *hd = nullptr;
        // A new handle in each round reads from the oldest record; one kept from the round before
        // would carry its old position.
        ASSERT_EQ(AdtOpenEL(nullptr, "Application", "", 1, 1, &hd, 1), 0u);
        std::vector<uint8_t> buf(0x20000);
        uint32_t got = 0, need = 0;
        EXPECT_EQ(read_event_log(1, hd, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0,
                                 buf.size(), buf.data(), &got, &need),
                  0u);
        // The expected bytes are the sum of the record sizes: 65536 - 48 - 44 = 65444 for a
        // remainder of 44. With 36 the first record of 0x1000 bytes was released, which leaves
        // 61356.
        EXPECT_EQ(got, 0x10000u - 48 - remainder - (remainder < 40 ? 0x1000 : 0));
        // The next record fills the tail or follows the split end-of-file record.
        ASSERT_EQ(write_raw("Application", make_record(0x100, 1)), 0u);
        f = ozktest::read_file(app());
        h = header_of(f);
        EXPECT_EQ(u32(f, h.end), 0x28u);
        EXPECT_TRUE(h.flags & ELF_LOGFILE_HEADER_WRAP);
        AdtCloseEL(&hd);
    }
}

// ---- Outside readers -------------------------------------------------------------------------

TEST_F(EventLog, EvtinfoAndEvtexportReadWrappedLogAndBackup) {
    // The fixed seed gives the same string lengths in each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    const int total = 1500;
    for (int k = 0; k < total; k++) {
        std::string s = "String: " + std::to_string(k) + std::string(rng() % 200, 'x');
        const char *strings[2] = {s.c_str(), "second"};
        WriteSystemLog("Replicator", 0x40000000u + uint32_t(k), EVENTLOG_INFORMATION_TYPE, 0, 2,
                       strings, nullptr, 0, ELF_FORCE_OVERWRITE);
    }
    std::string f = ozktest::read_file(app());
    Hdr h = header_of(f);
    // Numbers start at 1, so after 1500 writes the next number is 1501. Any write that failed
    // would show here.
    ASSERT_EQ(h.current, uint32_t(total) + 1);
    ASSERT_GT(h.oldest, 1u); // wrapped several times
    ASSERT_TRUE(h.flags & ELF_LOGFILE_HEADER_WRAP);
    uint32_t present = h.current - h.oldest;

    // The process id keeps two runs of this program at the same time out of each other's
    // directory.
    std::string dir = "/tmp/ozkevt" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    std::string bname = "c:" + dir + "/backup.evt";
    // The backup name is given in the form with a drive letter and backslashes, while the test
    // itself reads the same file under its Unix path.
    for (char &c : bname)
        if (c == '/')
            c = '\\';
    MBSCHAR_STRING b;
    RtlInitMbsCharString(&b, bname.c_str());
    ELF_BACKUP_PKT bpkt = {&b};
    ELF_REQUEST breq = {0, 0, log("Application"), 0, ELF_COMMAND_BACKUP, &bpkt};
    ElfPerformRequest(&breq);
    ASSERT_EQ(breq.Status, 0u);
    std::string bf = ozktest::read_file(dir + "/backup.evt");
    Hdr bh = header_of(bf);
    // A backup is written unwrapped: the records start at 48 whatever the ring looked like. Its
    // maximum size is just the records plus the 40 bytes of the end-of-file record, so nothing
    // fits behind them.
    EXPECT_EQ(bh.start, 48u);
    EXPECT_EQ(bh.max, bh.end + 40);
    EXPECT_EQ(bh.flags, 0u);
    EXPECT_EQ(bf.size(), size_t(bh.end) + 40);

    for (const std::string &file : {app(), dir + "/backup.evt"}) {
        SCOPED_TRACE(file);
        std::string info = run("evtinfo '" + file + "' 2>&1");
        EXPECT_NE(info.find("Number of records\t\t: " + std::to_string(present)), std::string::npos)
            << info;
        std::string out = run("evtexport '" + file + "' 2>&1");
        EXPECT_EQ(count_of(out, "Event number"), present);
        EXPECT_EQ(count_of(out, "Source name\t\t\t: Replicator"), present) << out.substr(0, 2000);
        // Record number n was written with k = n - 1, so the oldest record still present has the
        // string number h.oldest - 1.
        for (uint32_t k = h.oldest - 1; k < uint32_t(total); k++) {
            std::string want = "String: " + std::to_string(k);
            ASSERT_NE(out.find(": " + want), std::string::npos) << want;
        }
        EXPECT_EQ(out.find("Error"), std::string::npos) << out.substr(0, 3000);
    }
    ozktest::remove_tree(dir);
}

// ---- Checks, retention, log full ------------------------------------------------------------

TEST_F(EventLog, BlockCheckTable) {
    // The table covers what a block may begin with. Sizes 40 and 44 and the filler 0x27 pass
    // whatever the second word is; 41 is refused, and 60 passes only when the log signature
    // follows it.
    struct Case {
        uint32_t w0, w1;
        bool ok;
    } cases[] = {{40, 0x12345678, true}, {44, 0x11111111, true}, {41, 0x2, false},
                 {0x27, 0, true},        {60, 0x1234, false},    {60, ELF_SIGNATURE, true}};
    int fd = open(ozktest::root_path("block").c_str(), O_RDWR | O_CREAT, 0644);
    for (const Case &c : cases) {
        uint8_t b[48] = {};
        memcpy(b, &c.w0, 4);
        memcpy(b + 4, &c.w1, 4);
        pwrite(fd, b, 48, 0);
        uint8_t r[48];
        // Not one of the engine's logs: a bad block is reported, nothing is reset.
        EXPECT_EQ(get_record(fd, r, 48, 0), c.ok ? 0u : 0xC000018Eu) << c.w0;
    }
    uint8_t r[48];
    // The file is 48 bytes long, so nothing can be read at 4096. Reading less than was asked for
    // is an error and does not count as a bad block.
    EXPECT_EQ(get_record(fd, r, 48, 4096), 0xC0000001u); // short read fails
    close(fd);
}

TEST_F(EventLog, RetentionAndLogFull) {
    // All bits set means that no record is ever old enough to be released, not even those dated 1
    // below.
    set_retention(2, 0xFFFFFFFFu);
    std::vector<uint8_t> rec = make_record(0x2000, 1);
    NTSTATUS st = 0;
    int written = 0;
    // Seven records of 0x2000 take 57344 bytes. An eighth would need 65536 and only 65488 are
    // there, so the loop ends at the first refusal.
    while ((st = write_raw("Application", rec)) == 0)
        written++;
    EXPECT_EQ(st, 0xC0000188u);
    EXPECT_EQ(written, 7);
    std::string before = ozktest::read_file(app());
    EXPECT_TRUE(header_of(before).flags & ELF_LOGFILE_LOGFULL_WRITTEN);
    // A second refusal within the hour raises no second alert; one log-full event in System.
    EXPECT_EQ(write_raw("Application", rec), 0xC0000188u);
    size_t n5507 = 0;
    // The list can hold other alerts too, so those with this number are picked out.
    for (auto &a : alerts)
        if (a.msgno == 5507) {
            n5507++;
            EXPECT_EQ(a.strings, std::vector<std::string>{"Application"});
        }
    EXPECT_EQ(n5507, 1u);
    std::string sysf = ozktest::read_file(sys());
    EXPECT_EQ(header_of(sysf).current, 2u);
    EXPECT_EQ(u32(sysf, 48 + 20), 0x80001770u);
    // The refused writes changed no record.
    std::string after = ozktest::read_file(app());
    // The comparison skips the 48-byte header, which may change when a write is refused, for
    // instance in its log-full flag. The records and the end-of-file record must be identical.
    EXPECT_EQ(after.substr(48), before.substr(48));
    // Flag 0x1 overwrites anyway.
    EXPECT_EQ(write_raw("Application", rec, ELF_FORCE_OVERWRITE), 0u);
    // The eighth record has 8144 bytes at the tail and needs 48 more at the front, plus 40 for the
    // end-of-file record. Releasing record 1 with its 8192 bytes is enough, so the oldest is now
    // 2.
    EXPECT_EQ(header_of(ozktest::read_file(app())).oldest, 2u);
    // The Security log never writes the log-full event.
    set_retention(1, 0xFFFFFFFFu);
    while (write_raw("Security", rec) == 0) {
    }
    EXPECT_EQ(header_of(ozktest::read_file(sys())).current, 2u);
    // A clear resets the full state: one more event at the next full period.
    ELF_CLEAR_PKT cpkt = {nullptr};
    ELF_REQUEST creq = {0, 0, log("Application"), 0, ELF_COMMAND_CLEAR, &cpkt};
    ElfPerformRequest(&creq);
    ASSERT_EQ(creq.Status, 0u);
    EXPECT_EQ(ozktest::read_file(app()).size(), 88u);
    while (write_raw("Application", rec) == 0) {
    }
    EXPECT_EQ(header_of(ozktest::read_file(sys())).current, 3u);
}

TEST_F(EventLog, TooBigRecordRefused) {
    // A record must fit together with the 40-byte end-of-file record into 65488 bytes, even in an
    // empty log. 65452 bytes are 4 too many, and 65448 fill the space exactly.
    EXPECT_EQ(write_raw("Application", make_record(0x10000 - 48 - 36, 1)), 0xC000000Du);
    EXPECT_EQ(write_raw("Application", make_record(0x10000 - 48 - 40, 1)), 0u);
}

TEST_F(EventLog, GrowingUnwrapsAndShrinkWaitsForClear) {
    // Each of these records takes 100 bytes, so 1000 of them are more than the log holds. The ring
    // wraps and its start ends up behind its end.
    for (int k = 0; k < 1000; k++)
        WriteSystemLog("Replicator", 1, 4, 0, 0, nullptr, nullptr, 0, ELF_FORCE_OVERWRITE);
    Hdr h = header_of(ozktest::read_file(app()));
    ASSERT_GT(h.start, h.end);
    uint32_t present = h.current - h.oldest;
    shm_put32(Scnts + SC_APPLOG_MAXSIZE, 100000);
    write_app(1);
    std::string f = ozktest::read_file(app());
    h = header_of(f);
    // The size asked for is rounded up to a multiple of 0x10000, so 100000 becomes 131072.
    EXPECT_EQ(h.max, 131072u);
    EXPECT_EQ(h.start, 48u);
    // Growing keeps all records that were present; the one added is the write that caused the log
    // to grow.
    EXPECT_EQ(h.current - h.oldest, present + 1);
    // The work file exists only while the log is being unwrapped. If it stayed behind, the next
    // lock would take it for an unwrap that was cut off.
    EXPECT_FALSE(ozktest::file_exists(path("FixLogFile.Application")));
    shm_put32(Scnts + SC_APPLOG_MAXSIZE, 0x10000);
    write_app(2);
    // The smaller size is not applied while the log holds records. It takes effect at the clear
    // below.
    EXPECT_EQ(header_of(ozktest::read_file(app())).max, 131072u);
    ELF_CLEAR_PKT cpkt = {nullptr};
    ELF_REQUEST creq = {0, 0, log("Application"), 0, ELF_COMMAND_CLEAR, &cpkt};
    ElfPerformRequest(&creq);
    EXPECT_EQ(header_of(ozktest::read_file(app())).max, 0x10000u);
}

// ---- Sources and atoms ----------------------------------------------------------------------

TEST_F(EventLog, SourcesChooseTheLog) {
    // The cases show that case does not matter ("security", "eventlog"), that an unknown source
    // falls back to Application, and that a $BACKUP name stands for itself.
    struct {
        const char *source, *log;
    } cases[] = {{"eventlog", "System"},
                 {"Spooler", "Security"},
                 {"Replicator", "Application"},
                 {"nobody", "Application"},
                 {"$BACKUP123456", "$BACKUP123456"},
                 {"SERVER", "System"},
                 {"Print", "System"},
                 {"security", "Security"}};
    for (auto &c : cases)
        EXPECT_STREQ(GetLogModuleName(c.source), c.log) << c.source;
}

TEST_F(EventLog, AtomsAndSyssourcesSetting) {
    // 100, 200, 300 in a fresh process; other tests of this program may have taken some.
    uint16_t first = GetAtomFromModuleName("a");
    // Atoms are handed out in steps of 100 and stay for the life of the process, so the test
    // compares distances and not fixed values.
    EXPECT_EQ(first % 100, 0);
    EXPECT_EQ(GetAtomFromModuleName("b"), first + 100);
    EXPECT_EQ(GetAtomFromModuleName("c"), first + 200);
    EXPECT_EQ(GetAtomStruc(uint16_t(first + 100))->LogFile, log("Application"));
    // The setting is changed in a child, so that the other tests keep the default source list.
    // With a list that leaves out SERVER, this source falls back to Application.
    int st = ozktest::run_in_child([] {
        Ini_kadd(INI_SYSSOURCES, "ALERTER;EVENTLOG");
        return strcmp(GetLogModuleName("SERVER"), "Application") == 0 ? 0 : 1;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

// ---- Reads ----------------------------------------------------------------------------------

class Reads : public EventLog {
protected:
    // Opened in SetUp, after the base class has created the logs, and closed in TearDown before
    // the base class clears the counters. Tests may close and reopen it to start again from a
    // fresh position.
    ELF_LOG_HANDLE *h = nullptr;
    void SetUp() override {
        EventLog::SetUp();
        ASSERT_EQ(AdtOpenEL(nullptr, "Application", "", 1, 1, &h, 1), 0u);
    }
    void TearDown() override {
        AdtCloseEL(&h);
        EventLog::TearDown();
    }
    // The buffer's whole size is offered to the read. Form 1 returns names and strings with two
    // bytes per character, form 2 with one; number matters for reads by number.
    NTSTATUS rd(uint32_t flags, std::vector<uint8_t> &buf, uint32_t *got, uint32_t *need,
                uint32_t number = 0, uint32_t form = 1) {
        return read_event_log(form, h, flags, number, uint32_t(buf.size()), buf.data(), got, need);
    }
    // Steps through the returned records by their own lengths and collects the number at offset 8
    // of each. A length of 0 ends the walk, which would otherwise stay on the same record forever.
    static std::vector<uint32_t> numbers(const std::vector<uint8_t> &buf, uint32_t got) {
        std::vector<uint32_t> out;
        for (uint32_t off = 0; off + 56 <= got;) {
            uint32_t len, n;
            memcpy(&len, &buf[off], 4);
            memcpy(&n, &buf[off + 8], 4);
            out.push_back(n);
            if (!len)
                break;
            off += len;
        }
        return out;
    }
};

TEST_F(Reads, EmptySmallBufferBackwardsSeek) {
    std::vector<uint8_t> buf(4096);
    uint32_t got = 0, need = 0;
    const uint32_t fwd = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;
    const uint32_t back = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;
    EXPECT_EQ(rd(fwd, buf, &got, &need), 0xC0000011u);
    for (int k = 1; k <= 3; k++)
        write_app(k);
    std::vector<uint8_t> tiny(20);
    // 20 bytes cannot hold even the first record. The read copies nothing and reports in need the
    // length of that record, the first word at offset 48 of the file.
    EXPECT_EQ(rd(fwd, tiny, &got, &need), 0xC0000023u);
    EXPECT_EQ(need, u32(ozktest::read_file(app()), 48));
    EXPECT_EQ(got, 0u);
    AdtCloseEL(&h);
    ASSERT_EQ(AdtOpenEL(nullptr, "Application", "", 1, 1, &h, 1), 0u);
    // A fresh handle that reads backwards starts at the newest record and, once it has returned
    // number 1, reports the end.
    EXPECT_EQ(rd(back, buf, &got, &need), 0u);
    EXPECT_EQ(numbers(buf, got), (std::vector<uint32_t>{3, 2, 1}));
    EXPECT_EQ(rd(back, buf, &got, &need), 0xC0000011u);
    // By number.
    EXPECT_EQ(rd(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, buf, &got, &need, 2), 0u);
    EXPECT_EQ(numbers(buf, got), (std::vector<uint32_t>{2, 3}));
    // After three writes the numbers 1 to 3 exist, so 4 and 0 are both refused as bad parameters
    // and not reported as the end of the log.
    EXPECT_EQ(rd(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, buf, &got, &need, 4), 0xC000000Du);
    EXPECT_EQ(rd(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, buf, &got, &need, 0), 0xC000000Du);
    // Forwards continues where it stopped and sees later records.
    AdtCloseEL(&h);
    ASSERT_EQ(AdtOpenEL(nullptr, "Application", "", 1, 1, &h, 1), 0u);
    EXPECT_EQ(rd(fwd, buf, &got, &need), 0u);
    EXPECT_EQ(numbers(buf, got).size(), 3u);
    // Reaching the end does not use the handle up: the position stays behind record 3, and the
    // same call finds record 4 once it is written.
    EXPECT_EQ(rd(fwd, buf, &got, &need), 0xC0000011u);
    write_app(4);
    EXPECT_EQ(rd(fwd, buf, &got, &need), 0u);
    EXPECT_EQ(numbers(buf, got), (std::vector<uint32_t>{4}));
    uint32_t count = 0, oldest = 0;
    EXPECT_EQ(AdtNumberOfRecords(h, &count), 0u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(AdtOldestRecord(h, &oldest), 0u);
    EXPECT_EQ(oldest, 1u);
}

TEST_F(Reads, SplitRecordComesBackWholeAndMultibyteIsShorter) {
    // Fill so that the next record is split at the maximum size.
    uint32_t room = 0x10000 - 48;
    while (room > 0x3000) {
        ASSERT_EQ(write_raw("Application", make_record(0x1000, 1)), 0u);
        room -= 0x1000;
    }
    // The loop stops with 12240 bytes of room, and this record leaves 200 of them. The next one
    // takes 56 + 22 + 16 + 602 bytes plus padding and trailing size, 704 in all, so 504 of its
    // bytes go to the front.
    ASSERT_EQ(write_raw("Application", make_record(room - 200, 1)), 0u);
    std::string s(300, 'q');
    const char *strings[1] = {s.c_str()};
    WriteSystemLog("Replicator", 5, 4, 0, 1, strings, nullptr, 0, ELF_FORCE_OVERWRITE);
    std::string f = ozktest::read_file(app());
    Hdr hd = header_of(f);
    // The end is then 48 + 504 = 552.
    ASSERT_LT(hd.end, 0x1000u); // the split record's second part is at 48
    std::vector<uint8_t> buf(0x20000);
    uint32_t got = 0, need = 0;
    ASSERT_EQ(rd(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, buf, &got, &need, hd.current - 1),
              0u);
    uint32_t len;
    memcpy(&len, buf.data(), 4);
    // The reader gets both parts joined into one record. Its size at the start and the one in its
    // last four bytes agree, which would fail if the pieces were put together wrongly.
    EXPECT_EQ(got, len);
    uint32_t trail;
    memcpy(&trail, &buf[len - 4], 4);
    EXPECT_EQ(trail, len);
    EXPECT_EQ(std::string((char *)&buf[0] + 56, 1), "R");
    // Multibyte: names and strings one byte per character, 4-byte aligned length.
    std::vector<uint8_t> mb(0x20000);
    ASSERT_EQ(rd(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, mb, &got, &need, hd.current - 1, 2),
              0u);
    uint32_t mlen;
    memcpy(&mlen, mb.data(), 4);
    EXPECT_LT(mlen, len);
    EXPECT_EQ(mlen % 4, 0u);
    EXPECT_STREQ((char *)&mb[56], "Replicator");
    uint32_t so;
    memcpy(&so, &mb[36], 4);
    // The string offset has to be worked out anew for the one-byte form, since the names before
    // the strings take half the space.
    EXPECT_EQ(std::string((char *)&mb[so]), s);
}

TEST_F(Reads, StalePositionRestartsWithoutReset) {
    for (int k = 0; k < 5; k++)
        write_app(k);
    // A record of write_app takes 120 bytes here, so 200 bytes hold one record and the handle
    // stops in the middle of the log.
    std::vector<uint8_t> buf(200);
    uint32_t got = 0, need = 0;
    ASSERT_EQ(rd(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, buf, &got, &need), 0u);
    uint32_t salvaged = ElfSalvageCount();
    // Another process clears the log and writes one record at another place.
    int st = ozktest::run_in_child([] {
        InitElf();
        ELF_CLEAR_PKT cpkt = {nullptr};
        ELF_REQUEST creq = {0, 0, FindLogFileFromName("Application"), 0, ELF_COMMAND_CLEAR, &cpkt};
        ElfPerformRequest(&creq);
        WriteSystemLog("Replicator", 9, 4, 0, 0, nullptr, nullptr, 0, 0);
        return int(creq.Status);
    });
    ASSERT_EQ(ozktest::exit_code(st), 0);
    h->SeekBytePos += 8; // a position that no record starts at
    std::vector<uint8_t> big(4096);
    // A position that no longer fits the log means that the log has changed, not that it is
    // damaged. The read starts again at the oldest record and must not salvage anything.
    ASSERT_EQ(rd(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, big, &got, &need), 0u);
    EXPECT_EQ(numbers(big, got), (std::vector<uint32_t>{1}));
    EXPECT_EQ(ElfSalvageCount(), salvaged);
}

// ---- Handles, clear, backup -----------------------------------------------------------------

TEST_F(EventLog, SecurityPrivilegeFallbacks) {
    auto usid = sectest::sid(5, {21, 1, 2, 3, 1001});
    sectest::User sec(usid, {});
    sec.token->Privileges[SE_LM_SECURITY] = 1;
    sectest::User bak(usid, {});
    bak.token->Privileges[SE_LM_BACKUP] = 1;
    sectest::User nobody(usid, {});
    // Static, because a lambda that is passed as a plain function pointer cannot capture a local
    // variable.
    static SUBJECT_CONTEXT *current;
    AdtSetSessionSubjectFunction([](void *) { return current; });
    // Without the task library's session a test stands in for it.
    ELF_LOG_HANDLE *hd = nullptr;
    current = &sec.subject;
    int dummy;
    // The installed function ignores its argument, so any address that is not null serves as a
    // session.
    test_session = &dummy;
    ASSERT_EQ(AdtOpenEL(nullptr, "Security", "", 1, 1, &hd, 1), 0u);
    // The security privilege opens the log with the bits 0x1 and 0x4 but without 0x20, the one bit
    // that the backup privilege gives below.
    EXPECT_EQ(hd->GrantedAccess & 0x25, 0x5u);
    AdtCloseEL(&hd);
    EXPECT_EQ(AdtOpenEL(nullptr, "Security", "", 1, 1, &hd, 2), 0xC0000022u);
    // After a refused open the caller's handle is null, so there is nothing to close.
    EXPECT_EQ(hd, nullptr);
    current = &bak.subject;
    ASSERT_EQ(AdtOpenEL(nullptr, "Security", "", 1, 1, &hd, 1), 0u);
    // The backup privilege gives 0x20 and nothing else. The handle opens, but reading records and
    // counting them are refused, while a backup works.
    EXPECT_EQ(hd->GrantedAccess, 0x20u);
    std::vector<uint8_t> buf(256);
    uint32_t got, need, n;
    EXPECT_EQ(read_event_log(1, hd, 5, 0, 256, buf.data(), &got, &need), 0xC0000022u);
    EXPECT_EQ(AdtNumberOfRecords(hd, &n), 0xC0000022u);
    std::string dir = "/tmp/ozkevt" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    std::string name = "c:" + dir + "\\sec.evt";
    for (char &c : name)
        if (c == '/')
            c = '\\';
    MBSCHAR_STRING b;
    RtlInitMbsCharString(&b, name.c_str());
    EXPECT_EQ(AdtBackupELF(hd, &b), 0u);
    // The file now exists from the call before, and a backup does not overwrite an existing file.
    EXPECT_EQ(AdtBackupELF(hd, &b), 0x40000000u);
    EXPECT_EQ(AdtDeregisterEventSource(&hd), 0xC0000022u);
    AdtCloseEL(&hd);
    current = &nobody.subject;
    EXPECT_EQ(AdtOpenEL(nullptr, "Security", "", 1, 1, &hd, 1), 0xC0000022u);
    // Both hooks are global and must be taken back, or later tests would run with the subjects of
    // this one, which are gone by then.
    test_session = nullptr;
    AdtSetSessionSubjectFunction(nullptr);
    ozktest::remove_tree(dir);
}

TEST_F(EventLog, ReportEventChecksAndSidLayout) {
    ELF_LOG_HANDLE *hd = nullptr;
    ASSERT_EQ(ElfRegisterEventSourceW(nullptr, "Replicator", &hd), 0u);
    uint8_t sid[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    MBSCHAR_STRING s1;
    RtlInitMbsCharString(&s1, "abc");
    const MBSCHAR_STRING *list[1] = {&s1};
    // A data length of 10 with a null data pointer is refused instead of being read.
    EXPECT_EQ(ElfReportEventW(hd, 4, 0, 77, sid, 1, 10, list, nullptr, 0), 0xC000000Du);
    // A SID has to begin with revision 1; this one begins with 2.
    uint8_t bad[12] = {2, 1};
    EXPECT_EQ(ElfReportEventW(hd, 4, 0, 77, bad, 1, 0, list, nullptr, 0), 0xC000000Du);
    // A string whose length, 500, is greater than its maximum length, 4, contradicts itself and is
    // refused before its text is copied.
    MBSCHAR_STRING liar = {500, 4, (char *)"abc"};
    const MBSCHAR_STRING *lies[1] = {&liar};
    EXPECT_EQ(ElfReportEventW(hd, 4, 0, 77, sid, 1, 0, lies, nullptr, 0), 0xC000000Du);
    ASSERT_EQ(ElfReportEventW(hd, 4, 0, 77, sid, 1, 0, list, nullptr, 0), 0u);
    std::string f = ozktest::read_file(app());
    uint32_t sidlen = u32(f, 48 + 40), sidoff = u32(f, 48 + 44), stroff = u32(f, 48 + 36);
    EXPECT_EQ(sidlen, 12u);
    // The SID comes straight after the names at 56 + 22 + 16 = 94, and the strings follow its 12
    // bytes at 106.
    EXPECT_EQ(stroff, sidoff + 12);
    EXPECT_EQ(sidoff, 56u + 22 + 16);
    // Marks the handle as one for a backup file. Such a handle takes no new events, even with a
    // report that was accepted a moment ago.
    hd->Flags |= ELF_LOG_HANDLE_BACKUP_LOG;
    EXPECT_EQ(ElfReportEventW(hd, 4, 0, 77, sid, 1, 0, list, nullptr, 0), 0xC0000008u);
    AdtCloseEL(&hd);
}

TEST_F(EventLog, ClearSecurityHoldsOnly517AndBackupNameExists) {
    AdtInitialize(nullptr, 0);
    ELF_LOG_HANDLE *hd = nullptr;
    for (int k = 0; k < 3; k++)
        WriteSystemLog("Security", 1, 8, 1, 0, nullptr, nullptr, 0, 0);
    ASSERT_EQ(AdtOpenEL(nullptr, "Security", "", 1, 1, &hd, 1), 0u);
    uint32_t n = 0;
    EXPECT_EQ(AdtNumberOfRecords(hd, &n), 0u);
    EXPECT_EQ(n, 3u);
    std::string dir = "/tmp/ozkevt" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    ozktest::write_file(dir + "/old.evt", "keep");
    std::string name = "c:" + dir + "/old.evt";
    for (char &c : name)
        if (c == '/')
            c = '\\';
    MBSCHAR_STRING b;
    RtlInitMbsCharString(&b, name.c_str());
    std::string before = ozktest::read_file(sec());
    // The backup name already exists, so the clear stops before it touches the log, and the old
    // file keeps its content.
    EXPECT_EQ(AdtClearELF(hd, &b), 0x40000000u);
    EXPECT_EQ(ozktest::read_file(dir + "/old.evt"), "keep");
    // The log-cleared audit went in even though nothing was cleared.
    EXPECT_EQ(AdtNumberOfRecords(hd, &n), 0u);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(AdtClearELF(hd, nullptr), 0u);
    EXPECT_EQ(AdtNumberOfRecords(hd, &n), 0u);
    // The three old records and the earlier audit are gone. The one left is the audit of this
    // clear, which is therefore written after the log has been emptied.
    EXPECT_EQ(n, 1u);
    std::string f = ozktest::read_file(sec());
    EXPECT_EQ(u32(f, 48 + 20), 517u);
    EXPECT_EQ(f[48 + 24], 8);
    // The string count is a 16-bit field at offset 26, so the upper half of the word read there is
    // masked off.
    EXPECT_EQ(u32(f, 48 + 26) & 0xFFFF, 6u);
    // The clear check replaced the handle's access; a read handle backs up.
    EXPECT_EQ(AdtBackupELF(hd, &b), 0xC0000022u);
    AdtCloseEL(&hd);
    ASSERT_EQ(AdtOpenEL(nullptr, "Security", "", 1, 1, &hd, 1), 0u);
    MBSCHAR_STRING dots;
    RtlInitMbsCharString(&dots, "c:\\tmp\\..\\etc\\x.evt");
    // A backup name with a ".." part is refused as a bad name.
    EXPECT_EQ(AdtBackupELF(hd, &dots), 0xC0000033u);
    AdtCloseEL(&hd);
    ozktest::remove_tree(dir);
}

// ---- Walks used by the robustness tests -----------------------------------------------------

// Walks the ring forwards from the start offset and checks numbers run consecutively up to the
// end-of-file record; returns the record count, -1 when the ring is inconsistent.
long walk_forwards(const std::string &f) {
    Hdr h = header_of(f);
    if (h.max < 88 || f.size() < 88)
        return -1;
    uint32_t off = h.start, expect = h.oldest;
    long n = 0;
    // The smallest entry is 40 bytes, so a sound ring has at most max / 40 of them. The limit ends
    // the walk even if damaged sizes make it go in circles.
    for (uint32_t steps = 0; steps < h.max / 40; steps++) {
        uint32_t len = u32(f, off);
        // Filler at the tail holds no record, so the walk goes on at 48 with the same expected
        // number.
        if (len == 0x27) {
            off = 48;
            continue;
        }
        // The end-of-file record is accepted only at the offset the header gives as the end;
        // anywhere else the header and the ring disagree.
        if (len == 0x28)
            return off == h.end && u32(f, off + 28 < h.max ? off + 28 : 48) != 0
                       ? n
                       : (off == h.end ? n : -1);
        if (len < 56 || len % 4 || u32(f, off + 4) != ELF_SIGNATURE)
            return -1;
        if (u32(f, off + 8) != expect)
            return -1;
        expect++;
        n++;
        uint64_t next = uint64_t(off) + len;
        // A record that crosses the maximum size goes on at 48. One of 704 bytes at 65336 would
        // end at 66040, which is 504 past the maximum, so the next entry is at 552. The sum is 64
        // bits wide, so a damaged size cannot overflow it.
        off = next >= h.max ? uint32_t(48 + (next - h.max)) : uint32_t(next);
    }
    return -1;
}

TEST_F(EventLog, ManyProcessesWriteAndRead) {
    const int writers = 8, per = 2000, readers = 4;
    std::vector<pid_t> pids;
    for (int w = 0; w < writers; w++)
        pids.push_back(ozktest::start_child([w] {
            InitElf();
            for (int k = 0; k < per; k++) {
                std::string s = std::to_string(w) + ":" + std::to_string(k);
                const char *strings[1] = {s.c_str()};
                // Retention 0 keeps the records of the current second; the writes overwrite.
                WriteSystemLog("Replicator", 100, 4, 0, 1, strings, nullptr, 0,
                               ELF_FORCE_OVERWRITE);
            }
            // The child ends with its salvage count, so a writer that took a half-finished change
            // of another process for damage fails the test.
            return int(ElfSalvageCount());
        }));
    for (int r = 0; r < readers; r++)
        pids.push_back(ozktest::start_child([r] {
            InitElf();
            ELF_LOG_HANDLE *hd = nullptr;
            if (AdtOpenEL(nullptr, "Application", "", 1, 1, &hd, 1))
                return 50;
            std::vector<uint8_t> buf(8192);
            // Readers with an odd number go backwards and the others forwards, so both directions
            // run against the writers.
            uint32_t flags = EVENTLOG_SEQUENTIAL_READ |
                             (r % 2 ? EVENTLOG_BACKWARDS_READ : EVENTLOG_FORWARDS_READ);
            for (int k = 0; k < 3000; k++) {
                uint32_t got = 0, need = 0;
                NTSTATUS st =
                    read_event_log(1, hd, flags, 0, uint32_t(buf.size()), buf.data(), &got, &need);
                // Reaching the end is normal, as a reader can be faster than the writers. Any
                // other status ends the child with 60; the 50 and 70 tell a failed open and a torn
                // record apart from it.
                if (st != 0 && st != 0xC0000011u)
                    return 60;
                for (uint32_t off = 0; off < got;) {
                    uint32_t len;
                    memcpy(&len, &buf[off], 4);
                    uint32_t trail;
                    memcpy(&trail, &buf[off + len - 4], 4);
                    if (len < 56 || trail != len)
                        return 70;
                    off += len;
                }
            }
            AdtCloseEL(&hd);
            return int(ElfSalvageCount());
        }));
    for (pid_t p : pids)
        EXPECT_EQ(ozktest::wait_child(p), 0);
    std::string f = ozktest::read_file(app());
    Hdr h = header_of(f);
    // Eight writers with 2000 records each must have used the numbers 1 to 16000 exactly once. A
    // lost update of the header would leave a smaller number.
    EXPECT_EQ(h.current, uint32_t(writers * per) + 1);
    long n = walk_forwards(f);
    EXPECT_EQ(n, long(h.current - h.oldest));
    // Backwards through the reader API too.
    ELF_LOG_HANDLE *hd = nullptr;
    ASSERT_EQ(AdtOpenEL(nullptr, "Application", "", 1, 1, &hd, 1), 0u);
    std::vector<uint8_t> buf(0x20000);
    uint32_t got = 0, need = 0, expect = h.current - 1;
    long back = 0;
    while (read_event_log(1, hd, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0,
                          uint32_t(buf.size()), buf.data(), &got, &need) == 0)
        for (uint32_t off = 0; off < got;) {
            uint32_t len, num;
            memcpy(&len, &buf[off], 4);
            memcpy(&num, &buf[off + 8], 4);
            // The expected number runs on across the calls, so a record that is skipped or
            // returned twice between two buffers shows as well.
            EXPECT_EQ(num, expect--);
            back++;
            off += len;
        }
    EXPECT_EQ(back, n);
    AdtCloseEL(&hd);
    // Salvaging leaves a damaged copy in the directory, so none there means that no process found
    // the log broken.
    EXPECT_EQ(run("ls '" + ozktest::root_path("logs") + "' | grep -c damaged"), "0\n");
}

TEST_F(EventLog, KilledWritesLoseNothingComplete) {
    // Kill before each successive change of a write that wraps, fills, releases and unwraps.
    for (int k = 0; k < 1000; k++)
        WriteSystemLog("Replicator", 1, 4, 0, 0, nullptr, nullptr, 0, ELF_FORCE_OVERWRITE);
    std::string base = ozktest::read_file(app());
    for (long n = 1; n <= 12; n++) {
        SCOPED_TRACE(n);
        // Every round starts from the same wrapped log, so that n is the only thing that differs
        // between them.
        ozktest::write_file(app(), base, 0664);
        int st = ozktest::run_in_child([n] {
            InitElf();
            // Set after InitElf, so the changes counted towards the limit are those of the writes
            // that follow.
            BlobFaultSetLimit(n);
            for (int k = 0; k < 400; k++)
                WriteSystemLog("Replicator", 2, 4, 0, 0, nullptr, nullptr, 0, ELF_FORCE_OVERWRITE);
            // Grow the log: the unwrap is killed too.
            shm_put32(Scnts + SC_APPLOG_MAXSIZE, 0x20000);
            WriteSystemLog("Replicator", 3, 4, 0, 0, nullptr, nullptr, 0, 0);
            return 0;
        });
        EXPECT_EQ(ozktest::exit_code(st), BLOB_FAULT_EXIT);
        std::string killed = ozktest::read_file(app());
        Hdr before = header_of(killed);
        // The next request finds the complete records; numbers stay consecutive.
        InitElf();
        write_app(1);
        std::string f = ozktest::read_file(app());
        Hdr h = header_of(f);
        long count = walk_forwards(f);
        EXPECT_GT(count, 0);
        // A number that was in the header when the process died is not given out a second time.
        EXPECT_GE(h.current, before.current);
        EXPECT_EQ(long(h.current - h.oldest), count);
    }
    // A kill in the middle of an unwrap: the work file finishes it at the next lock.
    for (long n = 1; n <= 8; n++) {
        SCOPED_TRACE(100 + n);
        ozktest::write_file(app(), base, 0664);
        // The round before raised the limit to 0x20000 in this process. It must be back at the
        // base size before InitElf, or the log would not need to grow in the child.
        shm_put32(Scnts + SC_APPLOG_MAXSIZE, 0x10000);
        InitElf();
        Hdr b = header_of(base);
        ASSERT_GT(b.start, b.end);
        uint32_t present = b.current - b.oldest;
        int st = ozktest::run_in_child([n] {
            InitElf();
            // The larger size is set before the kill limit, so the very next write has to unwrap
            // the log and the kill falls into that work.
            shm_put32(Scnts + SC_APPLOG_MAXSIZE, 0x20000);
            BlobFaultSetLimit(n);
            WriteSystemLog("Replicator", 3, 4, 0, 0, nullptr, nullptr, 0, 0);
            return 0;
        });
        (void)st;
        // The child changed its own copy of the setting, so the parent must ask for the larger
        // size too.
        shm_put32(Scnts + SC_APPLOG_MAXSIZE, 0x20000);
        InitElf();
        write_app(2);
        std::string f = ozktest::read_file(app());
        Hdr h = header_of(f);
        long count = walk_forwards(f);
        // Not an exact count: the child's own record may or may not have been completed before the
        // kill, but none of those present before may be missing.
        EXPECT_GE(count, long(present));
        EXPECT_EQ(long(h.current - h.oldest), count);
        EXPECT_EQ(h.max, 0x20000u);
    }
}

TEST_F(EventLog, DamagedLogIsSalvagedNotReset) {
    for (int k = 0; k < 50; k++)
        write_app(k);
    std::string f = ozktest::read_file(app());
    // A bad block in the middle: the records before it stay.
    uint32_t off = 48;
    // Twenty steps lead to record 21, so 20 good records lie before the one whose signature is
    // spoiled.
    for (int k = 0; k < 20; k++)
        off += u32(f, off);
    f[off + 4] = 'X';
    ozktest::write_file(app(), f, 0664);
    InitElf();
    uint32_t before = ElfSalvageCount();
    ELF_LOG_HANDLE *hd = nullptr;
    ASSERT_EQ(AdtOpenEL(nullptr, "Application", "", 1, 1, &hd, 1), 0u);
    std::vector<uint8_t> buf(0x10000);
    uint32_t got = 0, need = 0;
    EXPECT_EQ(read_event_log(1, hd, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0,
                             uint32_t(buf.size()), buf.data(), &got, &need),
              0xC000018Eu);
    AdtCloseEL(&hd);
    // The read reports the bad block and salvages the log in the same call, and the count goes up
    // by exactly one.
    EXPECT_EQ(ElfSalvageCount(), before + 1);
    write_app(99);
    f = ozktest::read_file(app());
    Hdr h = header_of(f);
    // The 20 records before the damage and the one written afterwards.
    EXPECT_EQ(walk_forwards(f), 21);
    EXPECT_EQ(h.oldest, 1u);
    EXPECT_EQ(run("ls '" + ozktest::root_path("logs") + "' | grep -c damaged"), "1\n");
    // A damaged header is salvaged at open.
    f[4] = 'Z';
    ozktest::write_file(app(), f, 0664);
    InitElf();
    f = ozktest::read_file(app());
    EXPECT_EQ(f.substr(4, 4), "LfLe");
    EXPECT_EQ(walk_forwards(f), 21);
}

TEST_F(EventLog, HostileBackupFilesGiveErrors) {
    for (int k = 0; k < 120; k++) {
        std::string s = "s" + std::to_string(k);
        const char *strings[2] = {s.c_str(), "x"};
        uint8_t sid[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
        ELF_LOG_HANDLE *hd = nullptr;
        ASSERT_EQ(ElfRegisterEventSourceW(nullptr, "Replicator", &hd), 0u);
        MBSCHAR_STRING m[2];
        RtlInitMbsCharString(&m[0], strings[0]);
        RtlInitMbsCharString(&m[1], strings[1]);
        const MBSCHAR_STRING *list[2] = {&m[0], &m[1]};
        uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
        ASSERT_EQ(ElfReportEventW(hd, 4, 0, 5, sid, 2, 7, list, data, 0), 0u);
        AdtCloseEL(&hd);
    }
    std::string valid = ozktest::read_file(app());
    // With a fixed seed the same 300 damaged files come up in each run, so a crash can be traced
    // to its round.
    std::mt19937 rng(4242);
    std::string bpath = ozktest::root_path("logs/hostile.evt");
    const uint32_t fields[] = {0, 4, 8, 16, 20, 24, 28, 32, 36, 40};
    for (int round = 0; round < 300; round++) {
        std::string f = valid;
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; e++) {
            // One value in three is any 32-bit number. The others stay below 0x20000, twice the
            // log size, and so look like believable offsets and sizes that get past simple checks.
            uint32_t v = rng() % 3 == 0 ? rng() : rng() % 0x20000;
            uint32_t at;
            switch (rng() % 4) {
            case 0: // a header field
                at = fields[rng() % 10];
                break;
            case 1: { // a field of some record
                uint32_t off = 48;
                // The walk goes through the valid log and not the edited copy, so earlier edits
                // cannot lead it astray. It stops at the end-of-file record, whose size is not
                // above 40.
                for (uint32_t k = rng() % 100; k && u32(valid, off) > 40; k--)
                    off += u32(valid, off);
                // One of the 14 words that make up the 56 fixed bytes of a record.
                at = off + 4 * (rng() % 14);
                break;
            }
            case 2: // filler or anything anywhere
                at = 48 + 4 * (rng() % ((f.size() - 52) / 4));
                v = rng() % 2 ? 0x27 : v;
                break;
            default:
                at = 48 + 4 * (rng() % ((f.size() - 52) / 4));
                break;
            }
            if (at + 4 <= f.size())
                memcpy(&f[at], &v, 4);
        }
        ozktest::write_file(bpath, f);
        NTSTATUS st = SetUpDataStruct(lmstrdup(bpath.c_str()), 0, 0, "$BACKUP000001", 0, 0);
        ELF_LOG_FILE *lf = FindLogFileFromName("$BACKUP000001");
        // The log is registered even when setting it up failed, so the cleanup at the end of the
        // round is needed in both cases.
        ASSERT_NE(lf, nullptr);
        if (st == 0) {
            ELF_LOG_HANDLE *hd = nullptr;
            if (AdtOpenEL(nullptr, "$BACKUP000001", "", 1, 1, &hd, 1) == 0) {
                hd->Flags |= ELF_LOG_HANDLE_BACKUP_LOG;
                std::vector<uint8_t> buf(0x20000);
                uint32_t got, need;
                for (uint32_t form : {1u, 2u})
                    for (uint32_t dir : {EVENTLOG_FORWARDS_READ, EVENTLOG_BACKWARDS_READ}) {
                        // Position 0 starts each combination of form and direction afresh. The
                        // results are not compared: the reads may fail, but they must come back
                        // and must not write outside the buffer.
                        hd->SeekBytePos = 0;
                        for (int k = 0; k < 4; k++)
                            read_event_log(form, hd, EVENTLOG_SEQUENTIAL_READ | dir, 0,
                                           uint32_t(buf.size()), buf.data(), &got, &need);
                        // Numbers from 0 to 129 include some outside the 120 records that the
                        // valid log holds.
                        read_event_log(form, hd, EVENTLOG_SEEK_READ | dir, rng() % 130,
                                       uint32_t(buf.size()), buf.data(), &got, &need);
                    }
                AdtCloseEL(&hd);
            }
        }
        // The backup file itself is never changed.
        EXPECT_EQ(ozktest::read_file(bpath), f);
        if (lf->Fd >= 0)
            close(lf->Fd);
        lf->Fd = -1;
        ELF_LIST *e = &lf->Links;
        // The entry must leave the list before its memory is freed. The next round registers the
        // same module name and has to find its own entry, not this one.
        e->Blink->Flink = e->Flink;
        e->Flink->Blink = e->Blink;
        lmfree((void *)lf->LogFileName);
        lmfree(lf->LogModuleName);
        lmfree(lf);
    }
}

// ---- WriteSystemLog's own events and the front ends -----------------------------------------

TEST_F(EventLog, FrontEnds) {
    // LMerror counts and alerts at the threshold.
    for (int k = 1; k <= 6; k++)
        LMerror(0, 3100, "a", (const char *)nullptr);
    // The fifth error reaches the threshold, raises the alert and sets the counter back to 0. The
    // sixth counts as 1, so there is one alert and its first string is "5".
    size_t n3001 = 0;
    for (auto &a : alerts)
        if (a.msgno == 3001) {
            n3001++;
            ASSERT_EQ(a.strings.size(), 2u);
            EXPECT_EQ(a.strings[0], "5");
        }
    EXPECT_EQ(n3001, 1u);
    EXPECT_EQ(shm_get32(Scnts + SC_SYSERRORS), 6u);
    // All bits set is -1 as a signed number, which switches the alerts off. Errors are still
    // counted and logged.
    shm_put32(Scnts + SC_ERRORALERT, 0xFFFFFFFF);
    alerts.clear();
    for (int k = 0; k < 12; k++)
        LMerror(0, 3100, (const char *)nullptr);
    EXPECT_TRUE(alerts.empty());
    // This total is not set back by an alert: 6 errors from before and 12 from here.
    EXPECT_EQ(shm_get32(Scnts + SC_SYSERRORS), 18u);
    std::string f = ozktest::read_file(sys());
    Hdr h = header_of(f);
    EXPECT_EQ(h.current, 19u);
    EXPECT_EQ(u32(f, 48 + 20), 3100u);
    EXPECT_EQ(f[48 + 24], 2); // warning

    // Eleven strings: ten are used.
    LMerror(0, 3101, "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11",
            (const char *)nullptr);
    f = ozktest::read_file(sys());
    h = header_of(f);
    uint32_t last = 48;
    // Steps from record to record until the newest, whose number is one less than the next number.
    // The log is far from full, so the ring has not wrapped.
    while (u32(f, last + 8) != h.current - 1)
        last += u32(f, last);
    EXPECT_EQ(u32(f, last + 26) & 0xFFFF, 10u);

    // Resource shortages: the first only, never kind 4.
    uint32_t before = header_of(ozktest::read_file(sys())).current;
    LogNoResource(3);
    LogNoResource(3);
    LogNoResource(4);
    LogNoResource(9);
    f = ozktest::read_file(sys());
    EXPECT_EQ(header_of(f).current, before + 1);
    // Each kind has its own word, so kind 3 is at 12 and kind 4 at 16. The second shortage of kind
    // 3 and the one of kind 4 are counted without an event, and 9 is outside 0 to 8 and does
    // nothing.
    EXPECT_EQ(shm_get32(Scnts + SC_NORESOURCE + 12), 2u);
    EXPECT_EQ(shm_get32(Scnts + SC_NORESOURCE + 16), 1u);

    // Print events by mask.
    before = header_of(ozktest::read_file(sys())).current;
    // Type 4 has no bit in common with mask 3, so the event is dropped; with mask 7 it passes.
    shm_put32(Scnts + SC_PRINTLOGMASK, 3);
    WriteSystemPrintLog(4, 0x4000000A, "job", (const char *)nullptr);
    EXPECT_EQ(header_of(ozktest::read_file(sys())).current, before);
    shm_put32(Scnts + SC_PRINTLOGMASK, 7);
    WriteSystemPrintLog(4, 0x4000000A, "job", (const char *)nullptr);
    EXPECT_EQ(header_of(ozktest::read_file(sys())).current, before + 1);

    // SrvErrorLogWrite: packed strings and data.
    uint8_t data[3] = {9, 8, 7};
    // The strings lie one after the other, each with its own terminator, and the count of 2 ends
    // the walk.
    SrvErrorLogWrite(2000, data, 3, "one\0two\0", 2);
    LogBadExtendedAttribute("ea");
    f = ozktest::read_file(sys());
    // The three are the print event that passed the mask and the two events just written.
    EXPECT_EQ(header_of(f).current, before + 3);

    // A fatal LMerror ends the process with 1.
    int st = ozktest::run_in_child([] {
        // Runs in a child, because a fatal error calls exit and would end the test program itself.
        LMerror(1, 3102, (const char *)nullptr);
        return 0;
    });
    EXPECT_EQ(ozktest::exit_code(st), 1);

    // DisplayLMerror: one line end, whatever the text ends with; a long insert is not cut at
    // 256 bytes.
    std::string longer(600, 'x');
    std::string netmsg = ozktest::read_file(std::string(SEC_MSG_DLL_DIR) + "/netmsg.dll");
    ASSERT_FALSE(netmsg.empty());
    ASSERT_TRUE(ozktest::write_file(ozktest::root_path("shares/qvu/system32/netmsg.dll"), netmsg));
    testing::internal::CaptureStderr();
    DisplayLMerror(0, 3010, longer.c_str(), (const char *)nullptr);
    std::string out = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    // The first line-end character is also the last character of the output, so there is exactly
    // one.
    EXPECT_EQ(out.find_first_of("\r\n"), out.size() - 1) << out;
    EXPECT_GT(out.size(), 256u);
}

TEST_F(EventLog, QueueAndTimeHelpers) {
    EXPECT_EQ(GetMonthDays(2, 2024), 29);
    EXPECT_EQ(GetMonthDays(2, 2023), 28);
    // There is no month 13, and the answer is 0 instead of a read outside a table.
    EXPECT_EQ(GetMonthDays(13, 2023), 0);
    EXPECT_EQ(GetMonthDays(12, 2023), 31);
    // The fields are year, month, day of the week, day, hour, minute, second and milliseconds, so
    // the 0 in third place is not the day.
    uint16_t stamp[8] = {2023, 12, 0, 31, 23, 30, 15, 0};
    struct tm t;
    SYSTEMTIMEtoLocal(stamp, &t);
    EXPECT_EQ(t.tm_min, 30);
    EXPECT_EQ(t.tm_sec, 15);
    // Queued writes: skipped ones are dropped, the others written, the queue emptied.
    for (uint32_t skip : {0u, 1u}) {
        auto rec = make_record(100, 1);
        // The record lies directly behind the structure in the same block. Pkt and Request point
        // into that block, so it must not be moved once they are set.
        ELF_QUEUED_EVENT *q = (ELF_QUEUED_EVENT *)lmcalloc(1, sizeof(ELF_QUEUED_EVENT) + 100);
        memcpy(q + 1, rec.data(), 100);
        q->Skip = skip;
        q->Pkt = {100, q + 1};
        q->Request = {0, 0, log("Application"), 0, ELF_COMMAND_WRITE, &q->Pkt};
        LinkQueuedEvent(q);
    }
    WriteQueuedEvents();
    // The list is circular, and an empty one is a head that points to itself.
    EXPECT_EQ(QueuedEventListHead.Flink, &QueuedEventListHead);
    // Of the two queued records only the one with Skip 0 was written, so the next number is 2.
    EXPECT_EQ(header_of(ozktest::read_file(app())).current, 2u);
}

} // namespace
