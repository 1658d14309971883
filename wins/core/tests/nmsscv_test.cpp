// The scavenger over a scratch database with a fake clock and a scripted wait: the aging of
// local records, replicated tombstones, verification against a fake owner, the schedule of its
// passes, the periodic backup and the backup request file.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "core/ini.h"
#include "dbkit.h"
#include "testsupport/support.h"
#include "wins/nms.h"
#include "wins/nmsscv.h"
#include "wins/rplpull.h"

namespace dbkit {
// Defined outside the anonymous namespace below, so it has external linkage and other translation
// units can refer to it.
Fakes fakes;
}

namespace {

const uint32_t LOCAL = 0x0A000001, O2 = 0x0A000002;
const uint32_t T0 = 1700000000;

// Moves only when a test assigns it, so a pass sees one fixed time and a test can also step it
// backwards. SetUp puts it back to T0.
int64_t clock_now = T0;
int64_t fake_clock() {
    return clock_now;
}

// The wait: the scripted results in turn (a timeout once they run out), the time-outs asked.
std::deque<int32_t> script;
std::vector<int32_t> timeouts;
// Neither sleeps nor looks at the events. The time-out is recorded before the script is consulted,
// so scripted rounds leave an entry too.
int32_t fake_wait(uint32_t, UxEventObject *const *, int32_t timeout) {
    timeouts.push_back(timeout);
    if (script.empty())
        return UX_WAIT_TIMEOUT;
    int32_t r = script.front();
    script.pop_front();
    return r;
}

// The owner's answer to a verification: records {name, version}.
std::vector<std::pair<std::string, uint64_t>> owner_records;
int owner_asked = 0;

std::vector<uint8_t> name_of(const std::string &n) {
    return dbkit::stored_name(n);
}

uint32_t fake_open(const WinsAddress *, uint32_t, DialogueHandle *out) {
    *out = DialogueHandle{77, nullptr};
    return 0;
}
// Builds the whole reply in a scratch buffer with room for 300 bytes a record, then copies it into
// a message. With no owner_records the loop is skipped and the reply is just the 8 preset bytes,
// which is how the owner says it holds nothing.
void fake_send_and_wait(const DialogueHandle *, uint8_t *, uint32_t, uint8_t **reply,
                        uint32_t *length) {
    owner_asked++;
    std::vector<uint8_t> out(8 + owner_records.size() * 300);
    memcpy(out.data(), "\0\0\0\3\0\0\0\0", 8);
    uint8_t *end = out.data() + 8;
    for (size_t i = 0; i < owner_records.size(); i++) {
        std::vector<uint8_t> n = name_of(owner_records[i].first);
        NmsDbAddress a{4, 0x0B000001, 0};
        // The first record is passed the start of the buffer and the flag i == 0; each later one
        // is appended where the previous one ended. The record count goes into every call.
        end = FormatSendEntriesRecord(0, i == 0 ? out.data() : end, uint32_t(owner_records.size()),
                                      n.data(), uint32_t(n.size()), 0, 0, &a, nullptr, 0,
                                      owner_records[i].second, i == 0);
    }
    uint32_t n = uint32_t(end - out.data());
    // The payload sits behind room for the association header and the caller gets a pointer past
    // it. fake_free steps back by the same COMM_ASSOC_HEADER, so the two must change together.
    uint8_t *m = msgbuf_alloc(MSGBUF_KIND_TCP, COMM_ASSOC_HEADER + n + 4);
    memcpy(m + COMM_ASSOC_HEADER, out.data(), n);
    *reply = m + COMM_ASSOC_HEADER;
    *length = n;
}
void fake_send(const DialogueHandle *, uint8_t *, uint32_t) {}
uint32_t fake_watch(const DialogueHandle *, uint32_t) {
    return 1;
}
uint32_t fake_close(const DialogueHandle *) {
    return 0;
}
void fake_free(uint8_t *reply) {
    comm_free_message(reply - COMM_ASSOC_HEADER);
}
bool fake_short(const DialogueHandle *) {
    return false;
}

// Swaps only the state bits and keeps the other flags. The row is taken by value, so the caller's
// copy is unchanged.
NmsDbRow with_state(NmsDbRow r, uint32_t state) {
    r.flags = (r.flags & ~NMSDB_STATE_MASK) | (state << NMSDB_STATE_SHIFT);
    return r;
}

class Scavenger : public dbkit::Started {
protected:
    // The event is created once and shared by the tests of the suite; the check keeps one that
    // already exists.
    static void SetUpTestSuite() {
        if (!WinsTermEvt)
            MscCreateEvent(nullptr, 1, &WinsTermEvt);
    }
    // Resets the shared fakes, then installs the hooks and settings. ScavengerInit comes last so
    // that it runs with the fake clock and these intervals in place.
    void SetUp() override {
        dbkit::Started::SetUp();
        clock_now = T0;
        script.clear();
        timeouts.clear();
        owner_records.clear();
        owner_asked = 0;
        ScvClock = fake_clock;
        ScvWait = fake_wait;
        RplPull.open = fake_open;
        RplPull.send_and_wait = fake_send_and_wait;
        RplPull.send = fake_send;
        RplPull.watch = fake_watch;
        RplPull.close = fake_close;
        RplPull.free_reply = fake_free;
        RplPull.short_form = fake_short;
        WinsLocalAddress = WinsAddress{4, LOCAL, 0};
        // The intervals are in seconds: 6 days, 4 days, 6 days and 24 days. RefreshInterval equals
        // TombstoneTimeout, so an expiry built from one cannot be told from the other.
        WinsCnf.RefreshInterval = 518400;
        WinsCnf.TombstoneInterval = 345600;
        WinsCnf.TombstoneTimeout = 518400;
        WinsCnf.VerifyInterval = 2073600;
        WinsCnf.LoggingOn = 0;
        WinsCnf.BackupDirPath = nullptr;
        WinsCnf.ReReadDoneEvt = nullptr;
        ScavengerInit();
    }
    // Owner 0 is this server and owner 2 the fake partner. The counter is the next local version
    // to hand out, so it is set above the highest local version in the rows; versions of replicas
    // do not matter to it.
    void load(const std::vector<NmsDbRow> &rows, uint64_t counter) {
        start({{0, LOCAL}, {2, O2}}, rows, counter);
    }
    bool find(const NmsDbRow &like, NmsDbRow *out) { return row(like, out); }
};

TEST_F(Scavenger, LocalRecordsAge) {
    const uint32_t T = T0 - 10;
    NmsDbRow active = dbkit::local_unique("ACTIVE", 0x0B000001, 1, T);
    NmsDbRow later = dbkit::local_unique("LATER", 0x0B000002, 2, T0 + 100);
    NmsDbRow released =
        with_state(dbkit::local_unique("RELEASED", 0x0B000003, 3, T), NMSDB_RELEASED);
    NmsDbRow tomb = dbkit::tombstone(dbkit::local_unique("TOMB", 0x0B000004, 4, T));
    NmsDbRow fixed = dbkit::static_unique("STATIC", 0x0B000005, 5);
    // Expired like ACTIVE and also in the active state, so it is the foreign owner that keeps it
    // from being released.
    NmsDbRow replica = dbkit::replica("REPLICA", 2, 0x0B000006, 9, T);
    load({active, later, released, tomb, fixed, replica}, 6);
    ScavengePass(clock_now);
    NmsDbRow now;
    ASSERT_TRUE(find(active, &now));
    EXPECT_EQ(NmsDbState(now.flags), NMSDB_RELEASED);
    // The new expiry counts from the old one, not from the time of the pass: 1699999990 + 345600 =
    // 1700345590.
    EXPECT_EQ(now.timestamp, T + WinsCnf.TombstoneInterval);
    EXPECT_EQ(now.version, 1u) << "a release keeps its version";
    ASSERT_TRUE(find(later, &now));
    EXPECT_EQ(NmsDbState(now.flags), NMSDB_ACTIVE);
    ASSERT_TRUE(find(released, &now));
    EXPECT_EQ(NmsDbState(now.flags), NMSDB_TOMBSTONE);
    EXPECT_EQ(now.timestamp, T + WinsCnf.TombstoneTimeout);
    EXPECT_EQ(now.version, 6u) << "a tombstone takes the next version, so it replicates";
    // Only the new tombstone used up a version, 6 to 7; the release and the deletion took none.
    EXPECT_EQ(NmsDbGetVersionCounter(), 7u);
    EXPECT_FALSE(find(tomb, &now)) << "an expired tombstone is deleted";
    ASSERT_TRUE(find(fixed, &now));
    EXPECT_EQ(NmsDbState(now.flags), NMSDB_ACTIVE) << "static records never age";
    ASSERT_TRUE(find(replica, &now));
    EXPECT_EQ(NmsDbState(now.flags), NMSDB_ACTIVE) << "replicas are not aged here";
}

// The tombstone holds the highest local version, 8. Once it is gone the remaining rows reach only
// 7, so the marker is what still records that 8 was used.
TEST_F(Scavenger, MarkerTakesTheHighestDeletedLocalVersion) {
    NmsDbRow tomb = dbkit::tombstone(dbkit::local_unique("TOMB", 0x0B000004, 8, T0 - 5));
    load({dbkit::local_unique("A", 1, 7, T0 + 1000), tomb}, 9);
    ScavengePass(clock_now);
    NmsDbRow now;
    EXPECT_FALSE(find(tomb, &now));
    uint64_t marker = 0;
    ASSERT_TRUE(NmsDbGetMarker(&marker));
    EXPECT_EQ(marker, 8u);
}

TEST_F(Scavenger, ReplicatedTombstonesGoOnAForcedPass) {
    NmsDbRow old = dbkit::tombstone(dbkit::replica("OLD", 2, 0x0B000001, 3, T0 - 5));
    // Expires 500 s after the pass: forcing a pass does not waive the expiry.
    NmsDbRow young = dbkit::tombstone(dbkit::replica("YOUNG", 2, 0x0B000002, 4, T0 + 500));
    load({old, young}, 1);
    ScvStatus.Forced = true;
    ScavengePass(clock_now);
    NmsDbRow now;
    EXPECT_FALSE(find(old, &now));
    EXPECT_TRUE(find(young, &now));
}

TEST_F(Scavenger, VerificationAgainstTheOwner) {
    NmsDbRow a = dbkit::replica("RA", 2, 0x0B000001, 3, T0 - 5);
    NmsDbRow b = dbkit::replica("RB", 2, 0x0B000002, 4, T0 - 5);
    // The owner holds none of them: both go.
    load({a, b}, 1);
    ScvStatus.Forced = true;
    ScavengePass(clock_now);
    // Both replicas belong to owner 2, and one request covers them.
    EXPECT_EQ(owner_asked, 1);
    NmsDbRow now;
    EXPECT_FALSE(find(a, &now));
    EXPECT_FALSE(find(b, &now));

    // The owner holds version 3 under the same name and version 4 under another: RA is kept
    // with a new expiry, RB gives way to the owner's record.
    TearDown();
    // Rebuilds the database and fakes within the same test. SetUp clears owner_records and
    // owner_asked, so the owner's answer has to be filled in after it.
    SetUp();
    load({a, b}, 1);
    owner_records = {{"RA", 3}, {"RNEW", 4}};
    dbkit::EventLog log;
    ScvStatus.Forced = true;
    ScavengePass(clock_now);
    ASSERT_TRUE(find(a, &now));
    // Unlike the aging of local records, the new expiry counts from the pass: 1700000000 + 2073600
    // = 1702073600.
    EXPECT_EQ(now.timestamp, uint32_t(clock_now + WinsCnf.VerifyInterval));
    EXPECT_FALSE(find(b, &now));
    // Serves only as the key for find; its zero address and expiry are not compared with the
    // stored record.
    NmsDbRow fresh = dbkit::replica("RNEW", 2, 0, 4, 0);
    ASSERT_TRUE(find(fresh, &now));
    EXPECT_EQ(now.owner, 2);
    EXPECT_EQ(now.version, 4u);
    EXPECT_EQ(log.count(SCV_EVT_MISMATCH), 1);
}

TEST_F(Scavenger, PassesFollowTheSchedule) {
    load({dbkit::local_unique("A", 1, 1, T0 + 100000000)}, 2);
    // Every wait is 10800 s; a pass runs once RefreshInterval has passed since the last one.
    uint32_t passes = ScvStatus.Passes;
    for (int i = 0; i < 47; i++) {
        // The fake wait returns at once, so the test itself moves the clock by the time a real
        // wait would take.
        clock_now += 10800;
        ASSERT_TRUE(ScavengerRound());
    }
    EXPECT_EQ(ScvStatus.Passes, passes) << "47 x 10800 s is short of 518400 s";
    // The 48th step makes exactly 518400 s, so the limit itself is enough for a pass.
    clock_now += 10800;
    ASSERT_TRUE(ScavengerRound());
    EXPECT_EQ(ScvStatus.Passes, passes + 1);
    for (int32_t t : timeouts)
        EXPECT_EQ(t, 10800 * 1000);
    // An administrator's request runs one at once.
    script = {3};
    // The clock has not moved since the last pass, so only the scripted result can cause this one.
    ASSERT_TRUE(ScavengerRound());
    EXPECT_EQ(ScvStatus.Passes, passes + 2);
    // The clock going back: nothing runs until it passes the last pass again.
    clock_now -= 600000;
    ASSERT_TRUE(ScavengerRound());
    EXPECT_EQ(ScvStatus.Passes, passes + 2);
    script = {0};
    EXPECT_FALSE(ScavengerRound()) << "the terminate event ends the loop";
}

TEST_F(Scavenger, PeriodicBackups) {
    load({}, 1);
    std::string dir = ozktest::fresh_dir("scvbak");
    snprintf(ScvParams.BackupDir, sizeof ScvParams.BackupDir, "%s", dir.c_str());
    // SetUp leaves this at 0; the checks below run with it on, and the end of the test turns it
    // off again.
    WinsCnf.LoggingOn = 1;
    PeriodicBackupCheck(clock_now);
    EXPECT_EQ(ScvStatus.LastBackup, clock_now) << "the first check after start backs up";
    int64_t first = clock_now;
    clock_now += 20000;
    PeriodicBackupCheck(clock_now);
    EXPECT_EQ(ScvStatus.LastBackup, first) << "within 86400 s of a good one";
    // Now 106400 s after the first backup, past the 86400 s limit.
    clock_now += 86400;
    PeriodicBackupCheck(clock_now);
    EXPECT_EQ(ScvStatus.LastBackup, clock_now);
    WinsCnf.LoggingOn = 0;
}

// Needs the right to change file ownership, in practice root, since one case hands the file to
// user 65534.
TEST_F(Scavenger, BackupRequestFile) {
    std::string tmp = std::string(getozkpath()) + "/wins/tmp";
    std::string file = tmp + "/tmpWinsBackupPath";
    std::string target = ozktest::fresh_dir("scvreq");
    snprintf(ScvParams.BackupDir, sizeof ScvParams.BackupDir, "/configured/wins_bak");
    // An ASSERT in here leaves only the lambda; the case that called it still goes on.
    auto write = [&](const std::string &text, uid_t owner, mode_t mode) {
        char out[PATH_MAX];
        GetRequestedBackupDir(out, sizeof out); // makes the directory when missing
        FILE *f = fopen(file.c_str(), "w");
        ASSERT_TRUE(f);
        fputs(text.c_str(), f);
        fclose(f);
        ASSERT_EQ(chown(file.c_str(), owner, 0), 0);
        // The mode is set explicitly because the umask would otherwise strip bits from the new
        // file, and 0666 could end up as 0644.
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
    };
    struct Case {
        const char *what;
        std::string text;
        uid_t owner;
        mode_t mode;
        // The expected return value; want is compared only when it is true. A request naming a
        // missing directory yields false, while a file with the wrong owner or mode falls back to
        // the configured directory and yields true.
        bool has;
        std::string want;
    } cases[] = {
        {"root's request", target + "\n", 0, 0600, true, target + "/wins_bak"},
        {"a missing directory", "/no/such/dir\n", 0, 0600, false, ""},
        {"another user's file", target + "\n", 65534, 0600, true, "/configured/wins_bak"},
        {"a file others may write", target + "\n", 0, 0666, true, "/configured/wins_bak"},
    };
    for (const Case &c : cases) {
        write(c.text, c.owner, c.mode);
        char out[PATH_MAX] = {};
        EXPECT_EQ(GetRequestedBackupDir(out, sizeof out), c.has) << c.what;
        if (c.has) {
            EXPECT_EQ(std::string(out), c.want) << c.what;
        }
        // Refused requests are removed as well, so none is left for a later call.
        EXPECT_NE(access(file.c_str(), F_OK), 0) << c.what << ": the file is removed";
    }
    struct stat st {};
    ASSERT_EQ(stat(tmp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // No file: the configured directory.
    char out[PATH_MAX] = {};
    EXPECT_TRUE(GetRequestedBackupDir(out, sizeof out));
    EXPECT_EQ(std::string(out), "/configured/wins_bak");
}

} // namespace
