// Print driver channel: the spooler status as the scheduler comes and goes, exchanges that meet
// a stray reply, a broken channel or a failing send, multi-reply exchanges, and new request
// numbers at the numbering limit.
#include "lptest.h"

#include <gtest/gtest.h>

// Sends fail on demand: the next send fails with fail_send's error number.
static std::atomic<int> fail_send;
extern "C" int __real_msend(const char *buf);
extern "C" int __wrap_msend(const char *buf) {
    if (int e = fail_send.exchange(0)) {
        errno = e;
        return -1;
    }
    return __real_msend(buf);
}

namespace {

using lptest::FakeSched;

bool alloc_reply(int fd, long n) {
    std::string text = std::to_string(n);
    return FakeSched::reply(fd, R_ALLOC_FILES, (int)MOK, text.c_str());
}

// Answers every message with status 0 for the spooler probe and a fixed allocate-files number.
FakeSched::Handler plain(long number) {
    return [number](int fd, int type, char *) {
        if (type == S_ALLOC_FILES)
            return alloc_reply(fd, number);
        return FakeSched::reply(fd, R_INQUIRE_CLASS, (int)MNODEST, "", 0, "", 0L);
    };
}

void wait_for(const std::function<bool()> &cond) {
    for (int i = 0; i < 300 && !cond(); i++)
        usleep(10000);
}

// Inquire class for every class: three replies, two with "more".
bool three_classes(int fd, int type, char *) {
    if (type != S_INQUIRE_CLASS)
        return false;
    return FakeSched::reply(fd, R_INQUIRE_CLASS, (int)MOKMORE, "a", 0, "", 0L) &&
           FakeSched::reply(fd, R_INQUIRE_CLASS, (int)MOKMORE, "b", 1, "r", 5L) &&
           FakeSched::reply(fd, R_INQUIRE_CLASS, (int)MOK, "c", 0, "", 0L);
}

struct Gather {
    std::vector<std::string> names;
    int restarts = 0;
    int fail_at = -1; // each() fails at this reply
    int seen = 0;
    char *name = nullptr;
    short state = 0;
    char *reason = nullptr;
    long when = 0;

    int run() {
        return lp_multi_exchange(
            [] { return putmessage(Mbuf, S_INQUIRE_CLASS, ""); }, R_INQUIRE_CLASS,
            [this] {
                return getmessage(Mbuf, R_INQUIRE_CLASS, &Status, &name, &state, &reason, &when);
            },
            [this] {
                if (seen++ == fail_at)
                    return -1;
                names.push_back(name);
                return 0;
            },
            [this] {
                restarts++;
                names.clear();
            });
    }
};

TEST(LpSpoolerStatus, FollowsTheSchedulerAsItComesAndGoes) {
    lptest::start_psi();
    // Nothing was ever connected: 4, and the probe tries to connect for the next call.
    EXPECT_EQ(lp_get_spooler_status(), 4);
    EXPECT_EQ(lp_get_spooler_status(), 1);
    EXPECT_EQ(LPfds, 0);

    FakeSched f;
    ASSERT_TRUE(f.start(plain(1)));
    EXPECT_EQ(lp_get_spooler_status(), 0);
    EXPECT_GT(LPfds, 0);
    EXPECT_EQ(lp_get_spooler_status(), 0); // the probe on the open channel
    EXPECT_EQ(f.received.load(), 1);

    // The scheduler drops the channel: the poll sees it, the channel is rebuilt.
    f.drop_all();
    wait_for([&] {
        struct pollfd p = {lp_Md, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    });
    EXPECT_EQ(lp_get_spooler_status(), 4);
    EXPECT_GT(LPfds, 0);
    EXPECT_EQ(lp_get_spooler_status(), 0);

    // The scheduler is gone: 4 once (the rebuild fails), then 1.
    f.stop();
    wait_for([&] {
        struct pollfd p = {lp_Md, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    });
    EXPECT_EQ(lp_get_spooler_status(), 4);
    EXPECT_EQ(LPfds, 0);
    EXPECT_EQ(lp_get_spooler_status(), 1);

    EXPECT_EQ(poll_lp(), -1);
    EXPECT_EQ(sync_lp_pipe(), -1);
}

TEST(LpSpoolerStatus, RealScheduler) {
    if (!lptest::Lpsched::built())
        GTEST_SKIP() << "lpsched is not built";
    lptest::start_psi();
    EXPECT_EQ(lp_get_spooler_status(), 4);
    EXPECT_EQ(lp_get_spooler_status(), 1);
    lptest::Lpsched s;
    ASSERT_TRUE(s.start());
    EXPECT_EQ(lp_get_spooler_status(), 0);
    EXPECT_EQ(lp_get_spooler_status(), 0);
    s.stop();
    EXPECT_EQ(lp_get_spooler_status(), 4);
    EXPECT_EQ(lp_get_spooler_status(), 1);
    ASSERT_TRUE(s.start());
    EXPECT_EQ(lp_get_spooler_status(), 0);
}

TEST(LpExchange, StrayRepliesAreDiscardedAndTheExchangeSucceeds) {
    lptest::start_psi();
    std::atomic<int> allocs{0};
    FakeSched f;
    ASSERT_TRUE(f.start([&](int fd, int type, char *) {
        auto stray = [fd] {
            return FakeSched::reply(fd, R_INQUIRE_PRINTER_STATUS, (int)MOK, "p", "", "", "", "", 0,
                                    "", 0L, 0L);
        };
        // An inquiry answered with two replies too many.
        if (type == S_INQUIRE_CLASS)
            return FakeSched::reply(fd, R_INQUIRE_CLASS, (int)MOK, "c", 0, "", 0L) && stray() &&
                   stray();
        if (type != S_ALLOC_FILES)
            return false;
        // The request the strays are taken for goes unanswered; the one sent again is answered.
        if (allocs++ == 0)
            return true;
        return alloc_reply(fd, 12);
    }));
    ASSERT_EQ(lp_init(), 0);
    char *name = nullptr, *reason = nullptr;
    short state = 0;
    long when = 0;
    ASSERT_EQ(lp_exchange([] { return putmessage(Mbuf, S_INQUIRE_CLASS, "c"); }, R_INQUIRE_CLASS,
                          [&] {
                              return getmessage(Mbuf, R_INQUIRE_CLASS, &Status, &name, &state,
                                                &reason, &when);
                          }),
              0);
    wait_for([] { return mpeek() > 0; });
    usleep(50000);

    EXPECT_EQ(allocfiles(2), 12);
    EXPECT_EQ(allocs.load(), 2);
    EXPECT_EQ(Mtype, R_ALLOC_FILES);
    std::string t = lptest::trace_text();
    for (const char *line : {"LP Message pipe out of sync.\n", "Attempting to resync\n",
                             "Found stray message on LP pipe fd", "LP pipe resynced\n"})
        EXPECT_NE(t.find(line), std::string::npos) << line;
    // The channel is in step afterwards.
    EXPECT_EQ(allocfiles(1), 12);
    EXPECT_EQ(allocs.load(), 3);
}

TEST(LpExchange, ResyncOnAHungUpChannelClosesIt) {
    lptest::start_psi();
    FakeSched f;
    // The probe is answered, then strays follow and the scheduler goes away.
    ASSERT_TRUE(f.start(
        [&](int fd, int, char *) {
            FakeSched::answer_probe(fd);
            FakeSched::reply(fd, R_INQUIRE_CLASS, (int)MOK, "c1", 0, "", 0L);
            return false;
        },
        true));
    ASSERT_EQ(lp_init(), 0);
    wait_for([] {
        struct pollfd p = {lp_Md, POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    });
    EXPECT_EQ(sync_lp_pipe(), -1);
    EXPECT_EQ(LPfds, 0);
    EXPECT_NE(lptest::trace_text().find("sync_lp_pipe: bad fd revents"), std::string::npos);
    EXPECT_EQ(lp_prologue(), 0); // the next operation reconnects
    EXPECT_EQ(f.accepted.load(), 2);
}

// A scheduler that never answers in step, or drops every message, fails the exchange after a
// bounded number of rounds instead of holding the process.
TEST(LpExchange, EndlessStraysOrDropsAreBounded) {
    struct Row {
        const char *what;
        FakeSched::Handler h;
    } rows[] = {
        {"stray",
         [](int fd, int, char *) {
             return FakeSched::reply(fd, R_INQUIRE_PRINTER_STATUS, (int)MOK, "p", "", "", "", "", 0,
                                     "", 0L, 0L);
         }},
        {"drop", [](int, int, char *) { return false; }},
    };
    lptest::start_psi();
    for (const Row &r : rows) {
        FakeSched f;
        ASSERT_TRUE(f.start(r.h));
        ASSERT_EQ(lp_init(), 0) << r.what;
        PSI_errno = 0;
        EXPECT_EQ(allocfiles(1), -1) << r.what;
        EXPECT_EQ(PSI_errno, LPE_FAIL) << r.what;
        EXPECT_LE(f.received.load(), 10) << r.what;
        Gather g;
        PSI_errno = 0;
        EXPECT_EQ(g.run(), -1) << r.what;
        EXPECT_EQ(PSI_errno, LPE_FAIL) << r.what;
        f.stop();
        lp_close_spooler();
    }
}

TEST(LpExchange, BrokenChannelIsRebuiltAndTheMessageSentAgain) {
    lptest::start_psi();
    std::atomic<int> allocs{0};
    FakeSched f;
    ASSERT_TRUE(f.start([&](int fd, int type, char *) {
        if (type != S_ALLOC_FILES)
            return false;
        if (allocs++ == 0)
            return false; // the scheduler goes away with the message
        return alloc_reply(fd, 3);
    }));
    ASSERT_EQ(lp_init(), 0);
    EXPECT_EQ(allocfiles(2), 3);
    EXPECT_EQ(allocs.load(), 2);
    EXPECT_EQ(f.accepted.load(), 2);
    EXPECT_EQ(f.probes.load(), 2);
}

TEST(LpExchange, RestartedRealSchedulerIsReachedAgain) {
    if (!lptest::Lpsched::built())
        GTEST_SKIP() << "lpsched is not built";
    lptest::start_psi();
    lptest::Lpsched s;
    ASSERT_TRUE(s.start());
    ASSERT_EQ(lp_init(), 0);
    long first = allocfiles(2);
    EXPECT_GT(first, 0);
    s.stop();
    ASSERT_TRUE(s.start());
    PSI_errno = 0;
    EXPECT_GT(allocfiles(2), 0) << PSI_errno;
}

TEST(LpMultiExchange, GathersEveryReplyUntilTheLast) {
    lptest::start_psi();
    FakeSched f;
    ASSERT_TRUE(f.start(three_classes));
    ASSERT_EQ(lp_init(), 0);
    Gather g;
    EXPECT_EQ(g.run(), 0);
    EXPECT_EQ(g.names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(g.restarts, 0);
}

TEST(LpMultiExchange, BuildFailureDrainsTheRepliesAndKeepsTheChannelInStep) {
    lptest::start_psi();
    FakeSched f;
    ASSERT_TRUE(f.start([](int fd, int type, char *m) {
        if (type == S_ALLOC_FILES)
            return alloc_reply(fd, 44);
        return three_classes(fd, type, m);
    }));
    ASSERT_EQ(lp_init(), 0);
    for (int at : {0, 1, 2}) {
        Gather g;
        g.fail_at = at;
        PSI_errno = 0;
        EXPECT_EQ(g.run(), -1) << at;
        EXPECT_EQ(PSI_errno, LPE_NOMEM) << at;
        EXPECT_TRUE(g.names.empty()) << at;
        // Every reply of the failed list was read: the next exchange gets its own reply.
        EXPECT_EQ(allocfiles(1), 44) << at;
    }
    EXPECT_EQ(lptest::trace_text().find("out of sync"), std::string::npos);
}

TEST(LpMultiExchange, BrokenChannelMidListStartsOverWithoutDuplicates) {
    lptest::start_psi();
    std::atomic<int> lists{0};
    FakeSched f;
    ASSERT_TRUE(f.start([&](int fd, int type, char *m) {
        if (type == S_INQUIRE_CLASS && lists++ == 0) {
            FakeSched::reply(fd, R_INQUIRE_CLASS, (int)MOKMORE, "a", 0, "", 0L);
            return false;
        }
        return three_classes(fd, type, m);
    }));
    ASSERT_EQ(lp_init(), 0);
    Gather g;
    EXPECT_EQ(g.run(), 0);
    EXPECT_EQ(g.names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_GE(g.restarts, 1);
    EXPECT_EQ(f.accepted.load(), 2);
}

TEST(LpMultiExchange, NothingToListLeavesTheStatusForTheCaller) {
    lptest::start_psi();
    FakeSched f;
    ASSERT_TRUE(f.start([](int fd, int, char *) {
        return FakeSched::reply(fd, R_INQUIRE_CLASS, (int)MNODEST, "", 0, "", 0L);
    }));
    ASSERT_EQ(lp_init(), 0);
    Gather g;
    PSI_errno = 0;
    EXPECT_EQ(g.run(), -1);
    EXPECT_EQ(Status, MNODEST);
    EXPECT_EQ(PSI_errno, 0);
    EXPECT_TRUE(g.names.empty());
}

TEST(LpExchange, SendFailingWithEioIsRetriedOnceAloneButFailsAList) {
    lptest::start_psi();
    FakeSched f;
    ASSERT_TRUE(f.start([](int fd, int type, char *m) {
        if (type == S_ALLOC_FILES)
            return alloc_reply(fd, 9);
        return three_classes(fd, type, m);
    }));
    ASSERT_EQ(lp_init(), 0);

    fail_send = LP_EIO;
    EXPECT_EQ(allocfiles(1), 9);
    EXPECT_EQ(f.accepted.load(), 2); // rebuilt

    fail_send = LP_EIO;
    Gather g;
    PSI_errno = 0;
    EXPECT_EQ(g.run(), -1);
    EXPECT_EQ(errno, LP_EIO);
    EXPECT_EQ(PSI_errno, 0);
    EXPECT_EQ(f.accepted.load(), 2); // no reconnection

    // The broken-channel errors of a list do reconnect.
    for (int e : {LP_EGONE, LP_ENXIO, LP_EBADF}) {
        int before = f.accepted.load();
        fail_send = e;
        Gather ok;
        EXPECT_EQ(ok.run(), 0) << e;
        EXPECT_EQ(ok.names.size(), 3u) << e;
        EXPECT_EQ(f.accepted.load(), before + 1) << e;
    }
    // Any other error fails a single exchange at once.
    fail_send = EINVAL;
    EXPECT_EQ(allocfiles(1), -1);
}

TEST(LpExchange, SchedulerGoneForGoodGives20002) {
    lptest::start_psi();
    FakeSched f;
    ASSERT_TRUE(f.start(three_classes));
    ASSERT_EQ(lp_init(), 0);
    f.stop();
    Gather g;
    PSI_errno = 0;
    EXPECT_EQ(g.run(), -1);
    EXPECT_EQ(PSI_errno, LPE_NOSCHED);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(LPfds, 0);
    // The next operation's prologue tries again.
    EXPECT_EQ(lp_prologue(), -1);
    ASSERT_TRUE(f.start(three_classes));
    EXPECT_EQ(lp_prologue(), 0);
}

// The site program the driver runs at the numbering limit: counts its runs.
void write_setlpcyc() {
    std::filesystem::create_directories(ozktest::root_path("bin"));
    ASSERT_TRUE(ozktest::write_file(ozktest::root_path("bin/setlpcyc"),
                                    "#!/bin/sh\necho ran >> \"$OZK_ROOT/setlpcyc.runs\"\n", 0755));
}

int setlpcyc_runs() {
    std::string t = ozktest::read_file(ozktest::root_path("setlpcyc.runs"));
    return int(std::count(t.begin(), t.end(), '\n'));
}

// A client whose scheduler hands out first, then later on every further allocation, with the
// site program for the numbering limit in place.
void start_numbering(FakeSched &f, std::atomic<int> &allocs, int first, int later) {
    lptest::start_psi();
    write_setlpcyc();
    ASSERT_TRUE(f.start([&allocs, first, later](int fd, int type, char *) {
        if (type != S_ALLOC_FILES)
            return false;
        return alloc_reply(fd, allocs++ == 0 ? first : later);
    }));
    ASSERT_EQ(lp_init(), 0);
}

TEST(LpAllocFiles, NumberAtTheLimitIsThrownBackOnce) {
    std::atomic<int> allocs{0};
    FakeSched f;
    ASSERT_NO_FATAL_FAILURE(start_numbering(f, allocs, 8192, 1));
    std::string dir = lptest::mapped(lptest::tmpdir());
    ASSERT_TRUE(ozktest::write_file(dir + "/8192-0", "C 1\n"));
    ASSERT_TRUE(ozktest::write_file(dir + "/8192-1", "data"));
    EXPECT_EQ(allocfiles(2), 1);
    EXPECT_FALSE(ozktest::file_exists(dir + "/8192-0"));
    EXPECT_FALSE(ozktest::file_exists(dir + "/8192-1"));
    EXPECT_EQ(setlpcyc_runs(), 1);
    EXPECT_EQ(allocs.load(), 2);
    EXPECT_EQ(f.accepted.load(), 2); // reconnected after the site program
}

TEST(LpAllocFiles, SecondNumberAtOrAboveTheLimitFails) {
    std::atomic<int> allocs{0};
    FakeSched f;
    ASSERT_NO_FATAL_FAILURE(start_numbering(f, allocs, 9000, 8192));
    std::string dir = lptest::mapped(lptest::tmpdir());
    ASSERT_TRUE(ozktest::write_file(dir + "/8192-0", "C 1\n"));
    EXPECT_EQ(allocfiles(2), -1);
    EXPECT_EQ(allocs.load(), 2);
    EXPECT_EQ(setlpcyc_runs(), 1);
    EXPECT_TRUE(ozktest::file_exists(dir + "/8192-0")); // the second number's files are not touched
}

TEST(LpAllocFiles, RefusalsAndBadNumbers) {
    lptest::start_psi();
    struct Row {
        int status;
        const char *text;
        int psi_errno;
    } rows[] = {
        {MNOSPACE, "", LPE_NOSPACE},
        {MNOMEM, "", LPE_NOSPACE},
        {MNODEST, "", 0},
        {MOK, "12x", 0},
        {MOK, "", 0},
        {MOK, "-5", 0},
        {MOK, "99999999999", 0},
    };
    std::atomic<int> row{0};
    FakeSched f;
    ASSERT_TRUE(f.start([&](int fd, int type, char *) {
        if (type != S_ALLOC_FILES)
            return false;
        const Row &r = rows[row];
        return FakeSched::reply(fd, R_ALLOC_FILES, r.status, r.text);
    }));
    ASSERT_EQ(lp_init(), 0);
    for (size_t i = 0; i < std::size(rows); i++) {
        row = int(i);
        PSI_errno = 0;
        errno = 77;
        EXPECT_EQ(allocfiles(2), -1) << i;
        EXPECT_EQ(PSI_errno, rows[i].psi_errno) << i;
        if (rows[i].psi_errno) {
            EXPECT_EQ(errno, 0) << i;
        }
    }
}

} // namespace
