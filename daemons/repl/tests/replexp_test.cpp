// Replicator exporter with a fake clock, recorded sends and a local export tree: scans, the
// guard, locks, pulses, the timer chain, questions and an unreadable directory.
#include "replexp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <map>
#include <string>
#include <vector>

#include "posixlister.h"
#include "testsupport/support.h"

namespace {

// One message as it was sent: the mailslot path and a copy of the bytes, so it can be parsed after
// the sender's buffer is gone.
struct Sent {
    std::string path;
    std::vector<unsigned char> data;
};
// These are globals because the two callbacks below get no context to find a fixture by. SetUp
// empties them.
std::vector<Sent> sent;
std::vector<std::pair<uint32_t, std::string>> events;

int record(const char *path, const char *data, uint16_t size, uint16_t, uint16_t, long) {
    sent.push_back({path, std::vector<unsigned char>(data, data + size)});
    return 0;
}
// Both texts are put in one string with a bar between, such as dirA|PEERSRV, and there is no bar
// when the second is null. A null first text counts as empty.
void record_event(uint32_t event, const char *a, const char *b) {
    events.emplace_back(event, std::string(a ? a : "") + (b ? std::string("|") + b : ""));
}

// The exporter's surroundings: a clock that moves only when a test moves it, the Exports values it
// reads and those it writes. Written values are kept apart, so they do not feed back into the next
// scan.
struct Fake {
    time_t clock = 1700000000;
    std::map<std::string, std::string> exports;
    std::map<std::string, std::string> written;
};

// Status 2 means that the directory has no Exports value, which makes it one that is not exported.
int fake_value(void *ctx, const std::string &dir, std::string *value) {
    Fake *f = (Fake *)ctx;
    auto it = f->exports.find(dir);
    if (it == f->exports.end())
        return 2;
    *value = it->second;
    return 0;
}
void fake_write(void *ctx, const std::string &dir, const std::string &value) {
    ((Fake *)ctx)->written[dir] = value;
}
time_t fake_now(void *ctx) {
    return ((Fake *)ctx)->clock;
}
long fake_zone(void *) {
    return 0;
}

// Entries of the sent pulse-layout messages: type, name, opcode.
struct Seen {
    uint16_t type;
    std::string name;
    uint16_t opcode;
    bool operator==(const Seen &o) const {
        return type == o.type && name == o.name && opcode == o.opcode;
    }
};
// Lets a failed comparison print the entry in readable form.
std::ostream &operator<<(std::ostream &os, const Seen &s) {
    return os << s.type << ":" << s.name << ":" << s.opcode;
}

// Turns the messages sent so far into a flat list and empties the record, so the next call sees
// only what came after. Entries are listed one by one, so a test need not care how many share a
// message. The messages must have the pulse layout.
std::vector<Seen> take() {
    std::vector<Seen> out;
    for (const Sent &s : sent) {
        ReplPulse p;
        EXPECT_TRUE(replmsg_parse_pulse(s.data.data(), s.data.size(), &p));
        for (const ReplPulseEntry &e : p.entries)
            out.push_back({p.header.type, e.name, e.opcode});
    }
    sent.clear();
    return out;
}

// Runs an exporter on a scratch tree with no guard time, an interval of one minute and no pulses,
// so a test sees changes alone unless it sets these itself.
class ReplExp : public ::testing::Test {
protected:
    Fake fake;
    ReplExporter x;
    std::string root;
    void SetUp() override {
        sent.clear();
        events.clear();
        replmsg_set_sender(record);
        replmsg_set_events(record_event);
        root = ozktest::root_path("export");
        ozktest::remove_tree(root);
        mkdir(root.c_str(), 0755);
        x.env = {&fake, fake_value, fake_write, fake_now, fake_zone, 0, posixlister::lister()};
        x.computer = "TESTSRV";
        x.domain = "TESTDOM";
        x.list = {"PEERSRV"};
        x.export_path = root;
        x.guard = 0;
        x.interval = 60;
        x.raw_interval = 1;
        x.pulse = 0;
    }
    void TearDown() override {
        // The callbacks and the set of refused directories outlive the fixture, so they are put
        // back here; a refused path would otherwise affect a later test.
        replmsg_set_sender(nullptr);
        replmsg_set_events(nullptr);
        posixlister::refuse().clear();
    }
    void dir(const std::string &name, const char *value) {
        mkdir((root + "/" + name).c_str(), 0755);
        if (value)
            fake.exports[name] = value;
    }
    // The time is fixed, so rewriting a file leaves it equal in time and only a different length
    // shows the change. That is why the contents go from 1 to 22 to 333.
    void file(const std::string &rel, const std::string &data, time_t t = 1600000000) {
        ASSERT_TRUE(ozktest::write_file(root + "/" + rel, data));
        struct utimbuf u = {t, t};
        utime((root + "/" + rel).c_str(), &u);
    }
};

TEST(ReplExpValue, Fields) {
    // FILE is 1 and TREE is 2, in whatever case. A field that is missing gives FILE for integrity
    // and TREE for extent, while an unknown word gives TREE in both. A number that is not one, is
    // negative or does not fit in 32 bits counts as 0, as 99999999999 does.
    struct {
        const char *text;
        uint16_t integrity, extent;
        uint32_t lock_count, lock_time;
        const char *canonical;
    } rows[] = {
        {"FILE,TREE,0,0", 1, 2, 0, 0, "FILE,TREE,0,0"},
        {"tree,file,2,1700000000", 2, 1, 2, 1700000000, "TREE,FILE,2,1700000000"},
        {"x,y,1,1", 2, 2, 1, 1, "TREE,TREE,1,1"},
        {"FILE", 1, 2, 0, 0, "FILE,TREE,0,0"},
        {"FILE,FILE,abc,-1", 1, 1, 0, 0, "FILE,FILE,0,0"},
        {"FILE,FILE,99999999999,1", 1, 1, 0, 1, "FILE,FILE,0,1"},
        {nullptr, 1, 2, 0, 0, "FILE,TREE,0,0"},
    };
    for (auto &r : rows) {
        ReplExportValue v = replexp_parse_value(r.text);
        EXPECT_EQ(v.integrity, r.integrity) << (r.text ? r.text : "null");
        EXPECT_EQ(v.extent, r.extent) << (r.text ? r.text : "null");
        EXPECT_EQ(v.lock_count, r.lock_count) << (r.text ? r.text : "null");
        EXPECT_EQ(v.lock_time, r.lock_time) << (r.text ? r.text : "null");
        EXPECT_EQ(replexp_format_value(v), r.canonical);
    }
}

TEST_F(ReplExp, NewChangedUnchangedAndGone) {
    dir("dirA", "file,file,0,0");
    dir("dirB", "FILE,TREE,0,0");
    dir("plain", nullptr); // no Exports value: not exported
    file("dirA/f", "1");
    ReplTimer t = replexp_scan(&x);
    // Argument 1 asks for the next scan, after the full interval because there is no guard time to
    // wait for.
    EXPECT_EQ(t.arg, 1);
    EXPECT_EQ(t.delay, 60u);
    auto got = take();
    // The order of a directory listing is not fixed, so only the number and the opcode are
    // checked; the directory plain is not among them.
    EXPECT_EQ(got.size(), 2u);
    for (const Seen &s : got)
        EXPECT_EQ(s.opcode, REPL_OP_NEW) << s;
    // The value is written back in its canonical form, so file,file,0,0 becomes upper case.
    EXPECT_EQ(fake.written["dirA"], "FILE,FILE,0,0");
    EXPECT_EQ(replexp_find(&x, "plain"), nullptr);
    // Nothing changed: nothing is sent.
    fake.clock += 60;
    replexp_scan(&x);
    EXPECT_TRUE(take().empty());
    // A change in dirA, a deleted dirB.
    fake.clock += 60;
    file("dirA/f", "22");
    ASSERT_EQ(rmdir((root + "/dirB").c_str()), 0);
    replexp_scan(&x);
    got = take();
    ASSERT_EQ(got.size(), 2u);
    // The order is fixed here: what was found in the listing comes first, and what is missing from
    // it follows. The missing directory is also forgotten by the exporter.
    EXPECT_EQ(got[0], (Seen{1, "dirA", REPL_OP_CHANGED}));
    EXPECT_EQ(got[1], (Seen{1, "dirB", REPL_OP_GONE}));
    EXPECT_EQ(replexp_find(&x, "dirB"), nullptr);
    EXPECT_EQ(sent.size(), 0u);
}

TEST_F(ReplExp, NewTreeWaitsForItsGuardTime) {
    x.guard = 120;
    x.interval = 300;
    x.raw_interval = 5;
    dir("tree", "TREE,TREE,0,0");
    file("tree/a", "1");
    ReplTimer t = replexp_scan(&x);
    EXPECT_TRUE(take().empty());
    // A tree waiting for its guard time makes the timer ask for the guard step, argument 2, after
    // 120 seconds. The scan after that is due 180 seconds later, so the cycle still takes 300.
    EXPECT_EQ(t.arg, 2);
    EXPECT_EQ(t.delay, 120u);
    ReplTimer after = replexp_after_guard(&x);
    EXPECT_EQ(after.arg, 1);
    EXPECT_EQ(after.delay, 180u);
    fake.clock += 120;
    // The guard step compares the tree with what the scan saw and announces it only if it held
    // still.
    replexp_guard(&x);
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Seen{2, "tree", REPL_OP_NEW}));
    // A change that goes on changing during the guard time is not announced.
    fake.clock += 180;
    file("tree/a", "22");
    t = replexp_scan(&x);
    EXPECT_EQ(t.arg, 2);
    EXPECT_TRUE(take().empty());
    // The scan saw two bytes and the guard step finds three, so the change is not finished and
    // nothing is sent. The next scan starts a new wait, and the change goes out once at its end.
    file("tree/a", "333");
    fake.clock += 120;
    replexp_guard(&x);
    EXPECT_TRUE(take().empty());
    // Then it holds still for a guard time.
    fake.clock += 180;
    replexp_scan(&x);
    fake.clock += 120;
    replexp_guard(&x);
    got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Seen{2, "tree", REPL_OP_CHANGED}));
}

TEST(ReplExpTimer, AfterGuard) {
    ReplExporter x;
    // What is left of the interval after the guard is the delay: 300 less 120 is 180. A guard as
    // long as the interval leaves nothing, and argument and delay are both 0.
    struct {
        uint32_t guard, interval;
        int arg;
        uint32_t delay;
    } rows[] = {{120, 300, 1, 180}, {60, 60, 0, 0}, {0, 60, 1, 60}};
    for (auto &r : rows) {
        x.guard = r.guard;
        x.interval = r.interval;
        ReplTimer t = replexp_after_guard(&x);
        EXPECT_EQ(t.arg, r.arg) << r.guard;
        EXPECT_EQ(t.delay, r.delay) << r.guard;
    }
}

TEST_F(ReplExp, LockCountWithdrawsAndRestores) {
    dir("dirA", "FILE,FILE,0,0");
    replexp_scan(&x);
    take();
    // A lock count above 0 withdraws the directory: it is announced as gone although it still
    // exists on disk.
    fake.exports["dirA"] = "FILE,FILE,1,1700000000";
    fake.clock += 60;
    replexp_scan(&x);
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Seen{1, "dirA", REPL_OP_GONE}));
    fake.clock += 60;
    replexp_scan(&x);
    // The withdrawal is sent once and not repeated while the lock stays.
    EXPECT_TRUE(take().empty());
    fake.exports["dirA"] = "FILE,FILE,0,0";
    fake.clock += 60;
    replexp_scan(&x);
    got = take();
    ASSERT_EQ(got.size(), 1u);
    // After the lock is lifted the directory counts as new and not as changed, since it had been
    // announced as gone.
    EXPECT_EQ(got[0], (Seen{1, "dirA", REPL_OP_NEW}));
}

TEST_F(ReplExp, EveryThirdScanPulsesTheUnchanged) {
    x.pulse = 3;
    dir("old", "FILE,FILE,0,0");
    replexp_scan(&x); // 1: old announced
    take();
    fake.clock += 61;
    dir("young", "FILE,FILE,0,0");
    replexp_scan(&x); // 2: young announced
    take();
    fake.clock += 30;
    // At this scan old was announced 91 seconds ago and young 30. With an interval of 60 only old
    // is due, and the pulse leaves young out.
    replexp_scan(&x); // 3: pulse of what is older than one interval
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Seen{3, "old", REPL_OP_UNCHANGED}));
    for (int i = 0; i < 2; i++) {
        fake.clock += 60;
        replexp_scan(&x);
        EXPECT_TRUE(take().empty()) << i;
    }
    fake.clock += 60;
    // By now both were announced long before the last interval, so both are in the pulse; scans 4
    // and 5 sent nothing.
    replexp_scan(&x); // 6
    got = take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, 3);
    EXPECT_EQ(got[1].type, 3);
}

TEST_F(ReplExp, OneUnreadableDirectoryIsSkipped) {
    for (const char *n : {"a", "b", "c"})
        dir(n, "FILE,FILE,0,0");
    replexp_scan(&x);
    EXPECT_EQ(take().size(), 3u);
    // The path must be spelled as the exporter passes it to the lister, since the set is searched
    // for the exact string.
    posixlister::refuse().insert(root + "/b");
    file("c/new", "x");
    fake.clock += 60;
    replexp_scan(&x);
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    // The failure of b keeps neither c from being announced nor b itself from being remembered: b
    // is not reported as gone.
    EXPECT_EQ(got[0], (Seen{1, "c", REPL_OP_CHANGED}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, 3216u);
    fake.clock += 60;
    replexp_scan(&x);
    EXPECT_TRUE(take().empty());
    // The error is logged at the first failed scan only, so a directory that stays unreadable does
    // not fill the log.
    EXPECT_EQ(events.size(), 1u);
    EXPECT_NE(replexp_find(&x, "b"), nullptr);
}

TEST_F(ReplExp, TooDeepIsNotAnnounced) {
    dir("deep", "TREE,TREE,0,0");
    std::string p = root + "/deep";
    // A chain of 32 directories below the exported one is over the depth limit, so the exporter
    // logs event 3214 with the name and sends nothing.
    for (int i = 0; i < 32; i++) {
        p += "/d";
        mkdir(p.c_str(), 0755);
    }
    replexp_scan(&x);
    EXPECT_TRUE(take().empty());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(3214u, std::string("deep")));
}

TEST_F(ReplExp, Questions) {
    dir("dirA", "FILE,FILE,0,0");
    replexp_scan(&x);
    // Drops the announcement of dirA, so that only answers to questions remain to be looked at.
    take();
    // A name is found without regard to case. A collision or a message that is no question gives
    // an event and no answer. A sender of whom neither computer nor domain is known, and a name
    // such as .., get silence without an event.
    struct {
        uint16_t type;
        const char *computer, *domain, *dir;
        int answer; // 0: none
        uint32_t event;
    } rows[] = {
        {REPL_MSG_IS_SUPPORTED, "PEERSRV", "TESTDOM", "dirA", REPL_MSG_SUPPORTED, 0},
        {REPL_MSG_IS_SUPPORTED, "PEERSRV", "TESTDOM", "DIRA", REPL_MSG_SUPPORTED, 0},
        {REPL_MSG_IS_SUPPORTED, "PEERSRV", "TESTDOM", "none", REPL_MSG_NOT_SUPPORTED, 0},
        {REPL_MSG_ARE_YOU_MASTER, "PEERSRV", "TESTDOM", "dirA", REPL_MSG_MASTER, 0},
        {REPL_MSG_ARE_YOU_MASTER, "PEERSRV", "TESTDOM", "none", REPL_MSG_NOT_MASTER, 0},
        {REPL_MSG_COLLISION, "PEERSRV", "TESTDOM", "dirA", 0, 3207},
        {REPL_MSG_SUPPORTED, "PEERSRV", "TESTDOM", "dirA", 0, 3215},
        {REPL_MSG_IS_SUPPORTED, "STRANGER", "ELSEWHERE", "dirA", 0, 0},
        {REPL_MSG_IS_SUPPORTED, "PEERSRV", "TESTDOM", "..", 0, 0},
    };
    for (auto &r : rows) {
        sent.clear();
        events.clear();
        auto q = replmsg_query(r.type, r.computer, r.domain, r.dir);
        replexp_question(&x, q.data(), q.size());
        if (r.answer == 0) {
            EXPECT_TRUE(sent.empty()) << r.type << " " << r.computer;
        } else {
            ASSERT_EQ(sent.size(), 1u) << r.type;
            // The answer goes to the asking computer's client mailslot and not to a whole domain.
            EXPECT_EQ(sent[0].path, "\\\\PEERSRV\\MAILSLOT\\NET\\REPL_CLI");
            ReplQuery a;
            ASSERT_TRUE(replmsg_parse_query(sent[0].data.data(), sent[0].data.size(), &a));
            EXPECT_EQ(a.type, r.answer) << r.type << " " << r.dir;
            EXPECT_EQ(a.computer, "TESTSRV");
            // The name comes back as it was asked, so DIRA is answered as DIRA although the
            // directory is dirA.
            EXPECT_EQ(a.dir, r.dir);
        }
        if (r.event) {
            ASSERT_EQ(events.size(), 1u) << r.type;
            EXPECT_EQ(events[0].first, r.event);
            if (r.event == 3207) {
                EXPECT_EQ(events[0].second, "dirA|PEERSRV");
            }
        } else {
            EXPECT_TRUE(events.empty()) << r.type;
        }
    }
    // Without a list a question of another domain is not answered.
    x.list.clear();
    sent.clear();
    auto q = replmsg_query(REPL_MSG_IS_SUPPORTED, "PEERSRV", "OTHERDOM", "dirA");
    replexp_question(&x, q.data(), q.size());
    EXPECT_TRUE(sent.empty());
    // The same computer in the exporter's own domain is answered, so with an empty list it is the
    // domain that decides.
    q = replmsg_query(REPL_MSG_IS_SUPPORTED, "PEERSRV", "TESTDOM", "dirA");
    replexp_question(&x, q.data(), q.size());
    EXPECT_EQ(sent.size(), 1u);
}

} // namespace
