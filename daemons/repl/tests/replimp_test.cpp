// Replicator importer with a fake clock and timers, recorded sends and a local import tree: the
// silent-master timeline, a second exporter, statuses, locks, the start-up scan and bad names.
#include "replimp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "posixlister.h"
#include "testsupport/support.h"

namespace {

struct Sent {
    std::string path;
    std::vector<unsigned char> data;
};
// The sender and event hooks are plain functions with no context argument, so what they record has
// to live in these globals. SetUp empties both, which lets each fixture test count from zero.
std::vector<Sent> sent;
std::vector<std::pair<uint32_t, std::string>> events;

// Returning 0 reports a send that worked, so no test here goes through a failing send. The bytes
// are copied because the caller owns the buffer.
int record(const char *path, const char *data, uint16_t size, uint16_t, uint16_t, long) {
    sent.push_back({path, std::vector<unsigned char>(data, data + size)});
    return 0;
}
// Joins the two strings with a bar so that one comparison checks both: "TESTSRV" and "dirA" become
// "TESTSRV|dirA". A null first string counts as empty, and a null second one leaves out the bar as
// well.
void record_event(uint32_t event, const char *a, const char *b) {
    events.emplace_back(event, std::string(a ? a : "") + (b ? std::string("|") + b : ""));
}

// A pending timer as the importer asked for it. The due time is absolute on the fake clock, so
// timers set at different moments can be compared directly.
struct Timer {
    uint32_t id;
    int kind;
    std::string dir, master;
    time_t due;
};

// The state behind the callbacks, which get it back through their ctx pointer. The imports map
// stands for the stored value of each directory, the *_rc fields choose what the next calls
// return, and the counters show how often they were made.
struct Fake {
    time_t clock = 1700000000;
    std::map<std::string, std::string> imports;
    std::vector<Timer> timers;
    uint32_t next_id = 1;
    uint32_t changing_sum = 0;
    int copies = 0, copy_rc = 0, logon_rc = 0, logons = 0, logoffs = 0;
};

// A directory without a stored value gives 2 and leaves the output untouched. That is how a test
// says a directory is not imported: it simply adds no entry to the map.
int f_value(void *ctx, const std::string &dir, std::string *value) {
    Fake *f = (Fake *)ctx;
    auto it = f->imports.find(dir);
    if (it == f->imports.end())
        return 2;
    *value = it->second;
    return 0;
}
int f_write(void *ctx, const std::string &dir, const std::string &value) {
    ((Fake *)ctx)->imports[dir] = value;
    return 0;
}
time_t f_now(void *ctx) {
    return ((Fake *)ctx)->clock;
}
// The delay is in seconds from the present fake time. Ids start at 1 and go up by one, so 0 is not
// handed out as a timer id.
uint32_t f_set(void *ctx, int kind, const std::string &dir, const std::string &master,
               uint32_t delay) {
    Fake *f = (Fake *)ctx;
    f->timers.push_back({f->next_id, kind, dir, master, f->clock + time_t(delay)});
    return f->next_id++;
}
void f_cancel(void *ctx, uint32_t id) {
    Fake *f = (Fake *)ctx;
    for (size_t i = 0; i < f->timers.size(); i++)
        if (f->timers[i].id == id) {
            // Leaving right after the erase is enough because ids are unique, and it keeps the
            // loop off a vector whose elements have just moved. An id that has already fired is
            // not found and changes nothing.
            f->timers.erase(f->timers.begin() + long(i));
            return;
        }
}
bool f_mzone(void *, const std::string &, long *z) {
    *z = 0;
    return true;
}
long f_zone(void *) {
    return 0;
}
// The attempt is counted before the result is given, so a refused log-on shows in the counter too.
int f_logon(void *ctx, ReplImporter *, ReplImportDir *) {
    Fake *f = (Fake *)ctx;
    f->logons++;
    return f->logon_rc;
}
void f_logoff(void *ctx) {
    ((Fake *)ctx)->logoffs++;
}
// The checksum each copy was told to expect, in call order. SetUp does not clear it, so a test
// that reads it by index must clear it first.
std::vector<uint32_t> expected_sums;
// No file is copied, so the local tree stays as it was and its checksum does not follow the
// master's. The found values are written whatever the return code is; they matter to the importer
// when the copy reports a changing tree.
int f_copy(void *ctx, ReplImporter *, ReplImportDir *, uint32_t sum, int16_t, uint32_t *got_sum,
           int16_t *got_count) {
    Fake *f = (Fake *)ctx;
    f->copies++;
    expected_sums.push_back(sum);
    *got_sum = f->changing_sum;
    *got_count = 3;
    return f->copy_rc;
}

class ReplImp : public ::testing::Test {
protected:
    Fake fake;
    ReplImporter imp;
    std::string root;
    // The tree is removed before it is made again, so directories left by an earlier test cannot
    // pass for ones the importer created.
    void SetUp() override {
        sent.clear();
        events.clear();
        replmsg_set_sender(record);
        replmsg_set_events(record_event);
        root = ozktest::root_path("import");
        ozktest::remove_tree(root);
        mkdir(root.c_str(), 0755);
        // The initialiser is positional: the callbacks must stand in the order in which the
        // environment structure declares them. The context points at this fixture's own fake,
        // while the lister reads the real directories under root.
        imp.env = {&fake,
                   f_value,
                   f_write,
                   f_now,
                   f_set,
                   f_cancel,
                   f_mzone,
                   f_zone,
                   0,
                   f_logon,
                   f_logoff,
                   f_copy,
                   posixlister::lister()};
        imp.computer = "PEERSRV";
        imp.domain = "TESTDOM";
        imp.list = {"TESTSRV"};
        imp.import_path = root;
    }
    void TearDown() override {
        // The hooks are put back to null so that the recording functions do not stay installed
        // after the test.
        replmsg_set_sender(nullptr);
        replmsg_set_events(nullptr);
    }
    // A pulse-layout message of one entry from an exporter with Interval 5 and Pulse 3.
    std::vector<unsigned char> msg(uint16_t type, const char *from, const std::string &dir,
                                   uint16_t opcode, uint32_t sum = 0, uint16_t count = 0,
                                   uint32_t pulse = 3, uint32_t interval = 5) {
        ReplBuilder b;
        // The last argument, the guard time, is fixed at 0 here. A test that needs a guard wait
        // has to build its header itself.
        replmsg_header(&b, from, "TESTDOM", 1, interval, pulse, 0);
        replmsg_start(&b, type);
        ReplPulseEntry e;
        e.name = dir;
        e.opcode = opcode;
        e.checksum = sum;
        e.count = count;
        e.integrity = REPL_EXTENT_TREE;
        e.extent = REPL_EXTENT_TREE;
        replmsg_add(&b, e);
        auto m = replmsg_pack(b);
        // One entry fits in one message, so the first is enough. If packing gave none, an empty
        // vector comes back instead of an access past the end.
        return m.empty() ? std::vector<unsigned char>() : m[0];
    }
    // Goes straight to the processing step and skips replimp_receive, where senders are accepted
    // or refused. This is why OTHERSRV, which is not in the import list, can still be heard in the
    // tests below.
    void deliver(const std::vector<unsigned char> &m) { replimp_message(&imp, m.data(), m.size()); }
    // Fires the earliest timer: the clock moves to it. False when none is set.
    bool fire(Timer *out = nullptr) {
        if (fake.timers.empty())
            return false;
        // A linear search with a strict comparison, so of two timers due at the same second the
        // one set first fires first.
        size_t i = 0;
        for (size_t j = 1; j < fake.timers.size(); j++)
            if (fake.timers[j].due < fake.timers[i].due)
                i = j;
        // The timer is copied and taken off the list before the importer is called, since its
        // handler may set or cancel timers and so move the elements. The clock is set first as
        // well, so delays asked for in the handler count from the due time.
        Timer t = fake.timers[i];
        fake.timers.erase(fake.timers.begin() + long(i));
        fake.clock = t.due;
        if (out)
            *out = t;
        replimp_timer(&imp, t.kind, t.dir, t.master);
        return true;
    }
    // The text before the first comma, such as "OK.RP$"; without a comma it is the whole value.
    // Looking up an unknown directory adds an empty value to the map, so use this only for
    // directories that are imported.
    std::string status_word(const std::string &dir) {
        std::string v = fake.imports[dir];
        return v.substr(0, v.find(','));
    }
};

// Parsing is lenient and formatting is strict, so each row gives both the fields and the text
// written back. Status words match in any case, a field that is not a number becomes 0, and an
// unknown word or a null text falls back to status 3 with everything else empty. The two
// backslashes belong to the text form only: the master field holds "M", and an empty master is
// written without them.
TEST(ReplImpValue, Fields) {
    struct {
        const char *text;
        uint32_t status;
        const char *master;
        uint32_t last, lc, lt;
        const char *canonical;
    } rows[] = {
        {"OK.RP$,\\\\TESTSRV,1700000000,0,0", 0, "TESTSRV", 1700000000, 0, 0,
         "OK.RP$,\\\\TESTSRV,1700000000,0,0"},
        {"NEVERREP.RP$,,0,0,0", 3, "", 0, 0, 0, "NEVERREP.RP$,,0,0,0"},
        {"no_sync.rp$,\\\\M,5,1,2", 2, "M", 5, 1, 2, "NO_SYNC.RP$,\\\\M,5,1,2"},
        {"NO_MASTR.RP$,\\\\M,x,y,z", 1, "M", 0, 0, 0, "NO_MASTR.RP$,\\\\M,0,0,0"},
        {"junk", 3, "", 0, 0, 0, "NEVERREP.RP$,,0,0,0"},
        {nullptr, 3, "", 0, 0, 0, "NEVERREP.RP$,,0,0,0"},
    };
    for (auto &r : rows) {
        ReplImportValue v = replimp_parse_value(r.text);
        const char *t = r.text ? r.text : "null";
        EXPECT_EQ(v.status, r.status) << t;
        EXPECT_EQ(v.master, r.master) << t;
        EXPECT_EQ(v.last_update, r.last) << t;
        EXPECT_EQ(v.lock_count, r.lc) << t;
        EXPECT_EQ(v.lock_time, r.lt) << t;
        EXPECT_EQ(replimp_format_value(v), r.canonical) << t;
    }
}

// Sync and guard messages from an accepted sender are queued with a delay of 1, the other accepted
// types with 0. An accepted sender with a type the importer does not take causes an event, whereas
// a sender outside the list is dropped silently.
TEST_F(ReplImp, ReceptionDelaysAndAcceptance) {
    struct {
        uint16_t type;
        const char *from;
        bool queued;
        uint32_t delay;
        uint32_t event;
    } rows[] = {
        {REPL_MSG_SYNC, "TESTSRV", true, 1, 0},
        {REPL_MSG_GUARD, "TESTSRV", true, 1, 0},
        {REPL_MSG_PULSE, "TESTSRV", true, 0, 0},
        {REPL_MSG_SUPPORTED, "TESTSRV", true, 0, 0},
        {REPL_MSG_MASTER, "TESTSRV", true, 0, 0},
        {5, "TESTSRV", false, 0, 3215},
        {REPL_MSG_IS_SUPPORTED, "TESTSRV", false, 0, 3215},
        {REPL_MSG_SYNC, "STRANGER", false, 0, 0},
    };
    for (auto &r : rows) {
        events.clear();
        std::vector<unsigned char> m;
        // Types up to 5 use the pulse layout and the rest the query layout. The message is built
        // with a valid type and its low type byte is then overwritten, which also gives type 5 a
        // well-formed body.
        if (r.type <= 5)
            m = msg(REPL_MSG_SYNC, r.from, "dirA", 1);
        else
            m = replmsg_query(r.type, r.from, "ELSEWHERE", "dirA");
        m[0] = uint8_t(r.type);
        // A starting value that no row expects, so a delay of 0 passes only if the call really
        // wrote it.
        uint32_t delay = 99;
        EXPECT_EQ(replimp_receive(&imp, m.data(), m.size(), &delay), r.queued) << r.type;
        if (r.queued) {
            EXPECT_EQ(delay, r.delay) << r.type;
        }
        // Only the number of events is compared; the event column serves here as a yes or no.
        EXPECT_EQ(events.size(), r.event ? 1u : 0u) << r.type;
    }
}

// Walks one record through its whole life after a single message: copied, overdue, master asked,
// given up. Each fire moves the clock to the next due time, so the sums from t0 check every delay
// in turn.
TEST_F(ReplImp, SilentMasterTimeline) {
    fake.imports["dirA"] = "NEVERREP.RP$,,0,0,0";
    time_t t0 = fake.clock;
    deliver(msg(REPL_MSG_SYNC, "TESTSRV", "dirA", REPL_OP_NEW, 7, 1));
    EXPECT_EQ(fake.copies, 1);
    EXPECT_EQ(fake.logons, 1);
    EXPECT_EQ(fake.logoffs, 1);
    EXPECT_EQ(fake.imports["dirA"], "OK.RP$,\\\\TESTSRV," + std::to_string(t0) + ",0,0");
    struct stat st;
    ASSERT_EQ(stat((root + "/dirA").c_str(), &st), 0);
    // The mode is compared exactly, group write bit included, which a common umask of 022 would
    // take away from a plain mkdir with 0775.
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    Timer t;
    ASSERT_TRUE(fire(&t));
    EXPECT_EQ(t.kind, REPL_T_NO_UPDATE);
    // Pulse 3 times Interval 5 is 15 minutes, 900 s, and a further 60 s are allowed before the
    // update counts as missing.
    EXPECT_EQ(fake.clock - t0, 960);
    EXPECT_EQ(status_word("dirA"), "NO_SYNC.RP$");
    ASSERT_TRUE(fire(&t));
    EXPECT_EQ(t.kind, REPL_T_ASK);
    EXPECT_EQ(fake.clock - t0, 960 + 842);
    // The copy and the overdue timer sent nothing, so the question is the only message so far. It
    // goes to the exporter's REPL_MAS mailslot.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "\\\\TESTSRV\\MAILSLOT\\NET\\REPL_MAS");
    ReplQuery q;
    ASSERT_TRUE(replmsg_parse_query(sent[0].data.data(), sent[0].data.size(), &q));
    EXPECT_EQ(q.type, REPL_MSG_IS_SUPPORTED);
    EXPECT_EQ(q.computer, "PEERSRV");
    EXPECT_EQ(q.dir, "dirA");
    ASSERT_TRUE(fire(&t));
    EXPECT_EQ(t.kind, REPL_T_GIVE_UP);
    EXPECT_EQ(fake.clock - t0, 960 + 842 + 901);
    EXPECT_EQ(status_word("dirA"), "NO_MASTR.RP$");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(3209u, std::string("TESTSRV|dirA")));
    EXPECT_EQ(replimp_find(&imp, "dirA"), nullptr);
    // Giving up must leave no timer behind, since one would later fire for a record that no longer
    // exists.
    EXPECT_FALSE(fire());
}

TEST_F(ReplImp, SupportedAnswerKeepsTheRecord) {
    fake.imports["dirA"] = "NEVERREP.RP$,,0,0,0";
    deliver(msg(REPL_MSG_SYNC, "TESTSRV", "dirA", REPL_OP_NEW, 7, 1));
    fire();
    fire(); // question 11
    auto a = replmsg_query(REPL_MSG_SUPPORTED, "TESTSRV", "TESTDOM", "dirA");
    deliver(a);
    Timer t;
    // Without the answer the next timer would be the give-up one, as in the timeline above. The
    // answer replaces it with a new wait for an update, so the record stays and no event is
    // written.
    ASSERT_TRUE(fire(&t));
    EXPECT_EQ(t.kind, REPL_T_NO_UPDATE);
    EXPECT_TRUE(events.empty());
    EXPECT_NE(replimp_find(&imp, "dirA"), nullptr);
}

TEST_F(ReplImp, SecondExporterAsksTheMasterOnly) {
    fake.imports["dirA"] = "NEVERREP.RP$,,0,0,0";
    deliver(msg(REPL_MSG_SYNC, "TESTSRV", "dirA", REPL_OP_NEW, 7, 1));
    std::string before = fake.imports["dirA"];
    sent.clear();
    for (int i = 0; i < 2; i++)
        deliver(msg(REPL_MSG_PULSE, "OTHERSRV", "dirA", REPL_OP_UNCHANGED, 9, 2));
    // Two pulses lead to one question: the second claim does not repeat it while the first is
    // open. The claimant's checksum 9 is not acted on, so the copy count and the stored value stay
    // as they were.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "\\\\TESTSRV\\MAILSLOT\\NET\\REPL_MAS");
    ReplQuery q;
    ASSERT_TRUE(replmsg_parse_query(sent[0].data.data(), sent[0].data.size(), &q));
    EXPECT_EQ(q.type, REPL_MSG_ARE_YOU_MASTER);
    EXPECT_EQ(fake.copies, 1);
    EXPECT_EQ(fake.imports["dirA"], before);
    // "Its master": question 17 to each claimant.
    sent.clear();
    deliver(replmsg_query(REPL_MSG_MASTER, "TESTSRV", "TESTDOM", "dirA"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "\\\\OTHERSRV\\MAILSLOT\\NET\\REPL_MAS");
    // An answer from someone who is not the master changes nothing; 15 from the master releases.
    deliver(replmsg_query(REPL_MSG_NOT_MASTER, "OTHERSRV", "TESTDOM", "dirA"));
    EXPECT_NE(replimp_find(&imp, "dirA"), nullptr);
    deliver(replmsg_query(REPL_MSG_NOT_MASTER, "TESTSRV", "TESTDOM", "dirA"));
    EXPECT_EQ(replimp_find(&imp, "dirA"), nullptr);
    EXPECT_EQ(status_word("dirA"), "NO_MASTR.RP$");
    // The release removed the record but not the import value, so the next pulse can open a new
    // record with its sender as master.
    deliver(msg(REPL_MSG_PULSE, "OTHERSRV", "dirA", REPL_OP_UNCHANGED, 9, 2));
    ASSERT_NE(replimp_find(&imp, "dirA"), nullptr);
    EXPECT_EQ(replimp_find(&imp, "dirA")->master, "OTHERSRV");
}

// The fake copy writes no files, so the local directory keeps checksum 0 and count 0 throughout.
// Whether a message leads to a copy therefore depends on its own values and on the return codes
// set between the steps.
TEST_F(ReplImp, EqualChecksumNeedsNoCopyLockAndFailures) {
    fake.imports["dirA"] = "NEVERREP.RP$,,0,0,0";
    deliver(msg(REPL_MSG_SYNC, "TESTSRV", "dirA", REPL_OP_NEW, 0, 0));
    EXPECT_EQ(fake.copies, 1);
    // The local empty directory sums to 0 with count 0: the same entry needs no copy.
    fake.clock += 10;
    deliver(msg(REPL_MSG_SYNC, "TESTSRV", "dirA", REPL_OP_CHANGED, 0, 0));
    EXPECT_EQ(fake.copies, 1);
    // The value is still refreshed without a copy: the last update moves on by the 10 seconds
    // added to the clock.
    EXPECT_EQ(fake.imports["dirA"], "OK.RP$,\\\\TESTSRV," + std::to_string(fake.clock) + ",0,0");
    deliver(msg(REPL_MSG_SYNC, "TESTSRV", "dirA", REPL_OP_CHANGED, 5, 1));
    EXPECT_EQ(fake.copies, 2);
    // A failed copy: status 2.
    fake.copy_rc = 1;
    deliver(msg(REPL_MSG_SYNC, "TESTSRV", "dirA", REPL_OP_CHANGED, 6, 1));
    EXPECT_EQ(status_word("dirA"), "NO_SYNC.RP$");
    // A log-on that fails: no copy.
    fake.copy_rc = 0;
    fake.logon_rc = 1;
    deliver(msg(REPL_MSG_SYNC, "TESTSRV", "dirA", REPL_OP_CHANGED, 6, 1));
    // Still 3: the failed copy before this was counted, while the refused log-on stopped the
    // importer before it reached the copy.
    EXPECT_EQ(fake.copies, 3);
    fake.logon_rc = 0;
    deliver(msg(REPL_MSG_SYNC, "TESTSRV", "dirA", REPL_OP_CHANGED, 6, 1));
    EXPECT_EQ(fake.copies, 4);
    EXPECT_EQ(status_word("dirA"), "OK.RP$");
    // Locked: status 2 and no copy.
    fake.imports["dirA"] = "OK.RP$,\\\\TESTSRV,1,1,1700000000";
    // The stored value has lock count 1, and it was put there behind the importer's back. The
    // importer must therefore read the value again when a message comes instead of relying on what
    // it wrote last.
    deliver(msg(REPL_MSG_SYNC, "TESTSRV", "dirA", REPL_OP_CHANGED, 8, 1));
    EXPECT_EQ(fake.copies, 4);
    EXPECT_EQ(status_word("dirA"), "NO_SYNC.RP$");
}

TEST_F(ReplImp, NotImportedAndBadNamesAreIgnored) {
    deliver(msg(REPL_MSG_SYNC, "TESTSRV", "dirX", REPL_OP_NEW, 1, 1));
    EXPECT_EQ(replimp_find(&imp, "dirX"), nullptr);
    EXPECT_NE(access((root + "/dirX").c_str(), F_OK), 0);
    // The bad names are given import values, so a missing value cannot be the reason they are
    // ignored; the name itself has to be refused.
    fake.imports["..\\x"] = "NEVERREP.RP$,,0,0,0";
    fake.imports[".."] = "NEVERREP.RP$,,0,0,0";
    std::string outside = root + "/../..\\x";
    for (const char *name : {"..\\x", ".."})
        deliver(msg(REPL_MSG_SYNC, "TESTSRV", name, REPL_OP_NEW, 1, 1));
    EXPECT_TRUE(imp.dirs.empty());
    EXPECT_EQ(fake.copies, 0);
    EXPECT_NE(access(outside.c_str(), F_OK), 0);
}

TEST_F(ReplImp, ChangingTreeWaitsAGuardTimeThenCopiesThePendingValues) {
    fake.imports["dirA"] = "NEVERREP.RP$,,0,0,0";
    expected_sums.clear();
    fake.copy_rc = REPL_COPY_CHANGING;
    fake.changing_sum = 0x1234;
    ReplBuilder b;
    // Built by hand because msg() has no guard argument; the last value gives a guard time of 120
    // seconds.
    replmsg_header(&b, "TESTSRV", "TESTDOM", 1, 5, 3, 120);
    replmsg_start(&b, REPL_MSG_SYNC);
    ReplPulseEntry e;
    e.name = "dirA";
    e.opcode = REPL_OP_NEW;
    e.checksum = 7;
    e.count = 1;
    e.integrity = e.extent = REPL_EXTENT_TREE;
    replmsg_add(&b, e);
    time_t t0 = fake.clock;
    deliver(replmsg_pack(b)[0]);
    EXPECT_EQ(status_word("dirA"), "NO_SYNC.RP$");
    // The guard wait fires after the guard time and a second, and copies expecting the values
    // the changing copy found.
    fake.copy_rc = REPL_COPY_OK;
    Timer t;
    ASSERT_TRUE(fire(&t));
    EXPECT_EQ(t.kind, REPL_T_GUARD_WAIT);
    // 120 s plus one. This is well before the 960 s of the missing-update timer, so the guard wait
    // is the one that fires first.
    EXPECT_EQ(fake.clock - t0, 121);
    // The first copy expected 7 from the message, the second 0x1234 from the changing copy. No new
    // message came in between.
    ASSERT_EQ(expected_sums.size(), 2u);
    EXPECT_EQ(expected_sums[1], 0x1234u);
    EXPECT_EQ(status_word("dirA"), "OK.RP$");
}

// At start-up no master has been heard yet, so each imported directory gets status 1 whatever it
// had before. Master, last update and lock fields are kept. The directory without an import value
// is neither counted nor given one.
TEST_F(ReplImp, StartupSetsNoMaster) {
    mkdir((root + "/dirA").c_str(), 0755);
    mkdir((root + "/dirB").c_str(), 0755);
    mkdir((root + "/other").c_str(), 0755);
    fake.imports["dirA"] = "OK.RP$,\\\\TESTSRV,1700000000,0,0";
    fake.imports["dirB"] = "NEVERREP.RP$,,0,0,0";
    EXPECT_EQ(replimp_startup(&imp), 2u);
    EXPECT_EQ(fake.imports["dirA"], "NO_MASTR.RP$,\\\\TESTSRV,1700000000,0,0");
    EXPECT_EQ(fake.imports["dirB"], "NO_MASTR.RP$,,0,0,0");
    // count() is used because reading with [] would itself create the entry.
    EXPECT_EQ(fake.imports.count("other"), 0u);
}

TEST_F(ReplImp, LongPulsePeriodsFit) {
    // Pulse 91 x Interval 6 = 546 minutes, 32760 s, and 600 minutes, past 16 bits of seconds.
    for (uint32_t pulse : {91u, 100u}) {
        // Each round starts with a new value, no timers and no records, so the first timer to fire
        // belongs to this round's message. The clock runs on, which is why t0 is read again each
        // time.
        fake.imports["dirA"] = "NEVERREP.RP$,,0,0,0";
        fake.timers.clear();
        imp.dirs.clear();
        time_t t0 = fake.clock;
        deliver(msg(REPL_MSG_SYNC, "TESTSRV", "dirA", REPL_OP_NEW, 7, 1, pulse, 6));
        Timer t;
        ASSERT_TRUE(fire(&t));
        // For pulse 91 the period alone, 32760 s, is still below 32767, but the extra minute makes
        // it 32820 and passes the signed 16-bit limit. For pulse 100 the result is 36060.
        EXPECT_EQ(fake.clock - t0, time_t(pulse * 6 * 60 + 60)) << pulse;
        EXPECT_EQ(status_word("dirA"), "NO_SYNC.RP$");
    }
}

} // namespace
