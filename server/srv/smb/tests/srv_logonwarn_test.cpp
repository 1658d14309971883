// Logon-hours warnings: the state table of logon_warnnext, the alerts each state sends (read
// from the alerter's mailslot), the disconnection, and the pending callout removed at logoff,
// at the end of a session and at a new logon (callouts run by the event loop on a test clock).
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/alerts.h"
#include "core/mailslot.h"
#include "srvsmb/entry.h"
#include "srvsmb/logonwarn.h"
#include "srvsmb/openreg.h"
#include "srvsmb/trees.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"
#include "srvsmb/srvmain.h"
#include "testsupport/support.h"

TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

namespace {

constexpr int64_t T = 1800000000; // the test's "now"
constexpr int64_t NEVER = LOGON_NEVER;
time_t clock_now = T;

time_t test_clock() {
    return clock_now;
}
int no_wait(struct pollfd *, nfds_t, int, const sigset_t *) {
    return 0;
}
int ignore(void *, intptr_t, intptr_t) {
    return 0;
}
std::string server_name = "WARNSRV";
const char *test_server() {
    return server_name.c_str();
}

std::string hmm(int64_t t) {
    time_t tt = time_t(t);
    struct tm tm;
    localtime_r(&tt, &tm);
    char b[16];
    snprintf(b, sizeof b, "%d:%02d", tm.tm_hour, tm.tm_min);
    return b;
}

struct LogonWarn : ::testing::Test {
    int slot = -1;
    int fds[2] = {-1, -1};
    SmbSession *s = nullptr;
    std::vector<TreeConnect *> trees;

    void SetUp() override {
        std::string cmd = "cp -r '" MSGDATA_DIR "'/. '" + ozktest::root_path("") + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        static bool ready;
        if (!ready) {
            task_create(nullptr, nullptr, 0, 1);
            task_start();
            if (!srv_smbq)
                srv_smbq = queue_alloc("SMBQ");
            ready = true;
        }
        ASSERT_EQ(DosMakeMailslot(ALERT_MAILSLOT, 4096, 0, &slot), 0);
        clock_now = T;
        srvnow = uint32_t(T);
        fpoll_test_hooks(test_clock, no_wait);
        // The loop runs callouts only while it polls a descriptor.
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(fpoll_add(fds[0], ignore, nullptr, 0, 0), 0);
        logonwarn_servername = test_server;
        server_name = "WARNSRV";
        s = session();
        at(T); // the loop's cached time follows the test clock
        while (alert() != "(none)") {
        }
    }
    void TearDown() override {
        if (s)
            drop(s);
        fpoll_delete(fds[0]);
        close(fds[0]);
        close(fds[1]);
        fpoll_test_hooks(nullptr, nullptr);
        DosDeleteMailslot(slot);
        for (TreeConnect *t : trees) {
            open_mapops->freeptrmap(t->filemap);
            delete t;
        }
    }
    SmbSession *session() {
        SmbSession *n = new SmbSession{};
        strcpy(n->clientname, "PC7");
        n->treemap = PtrMap.newptrmap(0);
        return n;
    }
    void drop(SmbSession *x) {
        logon_warnstop(x);
        queue_flush(srv_smbq, reinterpret_cast<intptr_t>(x));
        PtrMap.freeptrmap(x->treemap);
        delete x;
        if (x == s)
            s = nullptr;
    }
    TreeConnect *tree(bool open) {
        TreeConnect *t = new TreeConnect{};
        t->filemap = open_mapops->newptrmap(0);
        if (open)
            open_mapops->putptr(t->filemap, t); // any object stands for an open
        trees.push_back(t);
        PtrMap.putptr(s->treemap, t);
        return t;
    }
    // Moves the clock (both the server's and the loop's) to t and lets due callouts run.
    void at(int64_t t) {
        clock_now = time_t(t);
        srvnow = uint32_t(t);
        fpoll_poll();
    }
    // The text of the next user alert, "(none)" when none came.
    std::string alert() {
        std::vector<char> buf(8192);
        uint16_t n = 0, ns = 0, np = 0;
        if (DosReadMailslot(slot, buf.data(), &n, &ns, &np, 0) != 0 || n == 0)
            return "(none)";
        std::string m(buf.data(), n);
        EXPECT_EQ(m.substr(5, 4), "USER");
        EXPECT_EQ(m.substr(23, 3), "UAS");
        EXPECT_EQ(uint8_t(m[41]) | uint8_t(m[42]) << 8, 0) << "no error code";
        size_t end = m.find('\0', 45);
        std::string text = m.substr(45, end - 45);
        // The client name follows the user name.
        EXPECT_NE(m.find("PC7", end), std::string::npos);
        return text;
    }
    int64_t due() const { return s->warncallout ? int64_t(s->warncallout->due) : -1; }
};

TEST_F(LogonWarn, StateTable) {
    struct Row {
        const char *what;
        int64_t L, K;
        int before; // warning state before logon_warnnext
        int state;  // -1: nothing scheduled
        int64_t when;
        bool late; // 6092 sent at once
    };
    const Row rows[] = {
        {"L ahead, no K", T + 3600, NEVER, LW_NONE, -1, 0, false},
        {"well before L", T + 3600, T + 7200, LW_NONE, LW_SOON, T + 2700, false},
        {"inside 15 min, K far", T + 600, T + 7200, LW_NONE, LW_ENDED, T + 600, false},
        {"inside 15 min, K = L", T + 600, T + 600, LW_SOON, LW_CUTSOON, T + 480, false},
        {"inside 15 min, K just after L", T + 600, T + 650, LW_SOON, LW_CUTSOON, T + 530, false},
        {"last 2 min, K = L, no warning", T + 60, T + 60, LW_NONE, LW_CUT, T + 60, true},
        {"last 2 min, K = L, warned", T + 60, T + 60, LW_CUTSOON, LW_CUT, T + 60, false},
        {"last 2 min, L < K, no warning", T + 60, T + 100, LW_NONE, LW_ENDED, T + 60, true},
        {"after L, no K", T - 100, NEVER, LW_ENDED, LW_REMIND, T + 300, false},
        {"after L, reminder would pass W", T - 100, T + 200, LW_ENDED, LW_CUTSOON, T + 80, false},
        {"after L, K far", T - 100, T + 1000, LW_REMIND, LW_REMIND, T + 300, false},
        {"after L, inside 2 min of K", T - 100, T + 60, LW_CUTSOON, LW_CUT, T + 60, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        logon_warnstop(s);
        s->warnlogoff = r.L;
        s->warnkickoff = r.K;
        s->warnstate = uint8_t(r.before);
        logon_warnnext(s);
        if (r.state < 0) {
            EXPECT_EQ(s->warncallout, nullptr);
        } else {
            EXPECT_EQ(s->warnstate, r.state);
            EXPECT_EQ(due(), r.when);
        }
        std::string a = alert();
        if (r.late)
            EXPECT_EQ(a, "Your logon time ends at " + hmm(r.L) + ".\r\n");
        else
            EXPECT_EQ(a, "(none)");
    }
    // A logon without L schedules nothing.
    logon_warnstart(s, NEVER, T + 100);
    EXPECT_EQ(s->warncallout, nullptr);
}

TEST_F(LogonWarn, KEqualsLOneHourAheadWarnsTwiceAndCuts) {
    const int64_t K = T + 3600;
    TreeConnect *t1 = tree(false);
    TreeConnect *t2 = tree(true);
    logon_warnstart(s, K, K);
    EXPECT_EQ(due(), K - 900);
    at(K - 900);
    // The texts of one firing follow each other in one alert.
    EXPECT_EQ(alert(), "Your logon time on server WARNSRV ends at " + hmm(K) +
                           ". Please save your work and log off.\r\nYour session will be "
                           "disconnected at " +
                           hmm(K) + ".\r\n");
    EXPECT_EQ(s->warnstate, LW_CUTSOON);
    EXPECT_EQ(due(), K - 120);
    at(K - 120);
    EXPECT_EQ(alert(), "Server WARNSRV will disconnect your session in two minutes.\r\nYou have "
                       "open files on server WARNSRV: save and close them now.\r\n");
    EXPECT_EQ(due(), K);
    EXPECT_EQ(s->flags & (SES_DISCONNECT | SES_TREESMARKED), 0);
    at(K);
    EXPECT_EQ(alert(), "Your logon time on server WARNSRV has ended.\r\n");
    EXPECT_EQ(s->flags & (SES_DISCONNECT | SES_TREESMARKED), SES_DISCONNECT | SES_TREESMARKED);
    EXPECT_EQ(t1->flags & TREE_DISCONNECT, TREE_DISCONNECT);
    EXPECT_EQ(t2->flags & TREE_DISCONNECT, TREE_DISCONNECT);
    ASSERT_NE(srv_smbq->head, nullptr);
    EXPECT_EQ(srv_smbq->head->value1, reinterpret_cast<intptr_t>(s));
    EXPECT_EQ(s->warncallout, nullptr);
    at(K + 1000);
    EXPECT_EQ(alert(), "(none)");
}

TEST_F(LogonWarn, AfterLWithoutKRemindsEveryFiveMinutes) {
    logon_warnstart(s, T - 30, NEVER);
    for (int i = 1; i <= 3; i++) {
        EXPECT_EQ(due(), T + 300 * i);
        at(T + 300 * i);
        EXPECT_EQ(alert(), "Your logon time on server WARNSRV ended at " + hmm(T - 30) +
                               ". Please log off now.\r\n");
    }
    EXPECT_EQ(s->flags & SES_DISCONNECT, 0);
}

TEST_F(LogonWarn, OneMinuteAheadWarnsAtOnceAndCuts) {
    logon_warnstart(s, T + 60, T + 60);
    EXPECT_EQ(alert(), "Your logon time ends at " + hmm(T + 60) + ".\r\n");
    EXPECT_EQ(due(), T + 60);
    at(T + 60);
    EXPECT_EQ(alert(), "Your logon time on server WARNSRV has ended.\r\n");
    EXPECT_TRUE(s->flags & SES_DISCONNECT);
}

// The pending callout goes with the logon: a session that logged off or ended is never warned,
// and a new logon replaces the warning of the old one (run it under the sanitizer).
TEST_F(LogonWarn, CalloutRemovedAtLogoffEndAndNewLogon) {
    logon_warnstart(s, T + 3600, T + 3600);
    ASSERT_NE(s->warncallout, nullptr);
    logon_warnstop(s); // what the logoff does
    at(T + 2700);
    EXPECT_EQ(alert(), "(none)");

    SmbSession *other = session();
    logon_warnstart(other, T + 3000, T + 3000);
    drop(other); // the end of the session frees it with the warning pending
    at(T + 3000);
    at(T + 3600);
    EXPECT_EQ(alert(), "(none)");

    at(T);
    logon_warnstart(s, T + 1000, T + 5000);
    logon_warnstart(s, T + 2000, T + 5000);
    EXPECT_EQ(due(), T + 1100);
    at(T + 1100);
    EXPECT_EQ(alert().substr(0, 40), "Your logon time on server WARNSRV ends a");
    EXPECT_EQ(alert(), "(none)") << "only the new logon's warning";
}

TEST_F(LogonWarn, TextsThatDoNotFitAreLeftOutWhole) {
    const std::string kick = "Your session will be disconnected at " + hmm(T + 7200) + ".\r\n";
    // 6088 alone overflows the 512 bytes: only 6089 goes.
    server_name = std::string(470, 'S');
    logon_warnstart(s, T + 3600, T + 7200);
    at(T + 2700);
    EXPECT_EQ(alert(), kick);
    // 6088 fits, 6089 no longer does after it.
    server_name = std::string(420, 'S');
    logon_warnstart(s, T + 3600 + 2700, T + 7200);
    at(T + 2700 + 2700);
    std::string a = alert();
    EXPECT_EQ(a.find("Your logon time on server SSS"), 0u);
    EXPECT_EQ(a.find("disconnected"), std::string::npos);
    EXPECT_LT(a.size(), 512u);
}

} // namespace
