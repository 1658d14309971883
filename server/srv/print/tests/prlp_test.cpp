// The print model over the real print driver and the real LP scheduler in a scratch root: the
// default destinations, destination control as the scheduler records it, and queues made of the
// scheduler's classes, including a class removed behind the model's back.
#include "srvprint/print.h"

#include "core/alloc.h"
#include "lpjobs.h"
#include "secstore/share.h"
#include "srvsmb/entry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <time.h>
#include <string>

// Control messages the model sends (a deleted queue's share) are counted, not sent.
int mcp_sent;
extern "C" int mcpsend(int, const McpPiece *, const uint32_t *) {
    mcp_sent++;
    return 0;
}

namespace {

// The scheduler's view of a printer: its state bits and reasons.
struct LpState {
    long bits = -1;
    std::string disabled, rejected;
};
LpState lp_state(const char *name) {
    LpState s;
    PSI_printerstatus *st = nullptr;
    if (lp_get_printer_status(name, &st) != 0 || !st)
        return s;
    s.bits = st->w[2].num;
    s.disabled = st->w[3].text ? st->w[3].text : "";
    s.rejected = st->w[4].text ? st->w[4].text : "";
    PSI_FreePrinterStatus(st);
    return s;
}

PSI_printerinfo *printer_rec(const char *name) {
    auto *r = static_cast<PSI_printerinfo *>(lmcalloc(1, sizeof(PSI_printerinfo)));
    r->w[PI_NAME].text = lmstrdup(name);
    r->w[PI_TYPES].list = static_cast<char **>(lmcalloc(2, sizeof(char *)));
    r->w[PI_TYPES].list[0] = lmstrdup("simple");
    return r;
}

bool add_printer(const char *name) {
    PSI_printerinfo *p = printer_rec(name);
    int r = lp_add_printer(const_cast<char *>(name), p, nullptr);
    PSI_FreePrinterInfo(p);
    return r == 0 && lp_enable_printer(name) == 0 && lp_set_dest_to_accept(name) == 0;
}

bool add_class(const char *name, const char *member) {
    auto *c = static_cast<PSI_classinfo *>(lmcalloc(1, sizeof(PSI_classinfo)));
    c->w[CI_NAME].text = lmstrdup(name);
    c->w[CI_MEMBERS].list = static_cast<char **>(lmcalloc(2, sizeof(char *)));
    c->w[CI_MEMBERS].list[0] = lmstrdup(member);
    int r = lp_add_class(c);
    PSI_FreeClassInfo(c);
    return r == 0 && lp_set_dest_to_accept(name) == 0;
}

bool add_print_share(const char *name) {
    SHAREENTRY e;
    memset(&e, 0, sizeof e);
    snprintf(e.sharename, sizeof e.sharename, "%s", name);
    snprintf(e.physname, sizeof e.physname, "%s", name);
    e.maxusers = 0xFFFF;
    e.type = 1;
    e.stoptime = 1439;
    return Share_write_new(&e, 0) == 1;
}

bool share_exists(const char *name) {
    SHAREENTRY e;
    memset(&e, 0, sizeof e);
    return Share_read_sharename(name, &e) == 1;
}

// The scheduler's class-status file stamps changes in whole seconds: a change made in the second
// of the last read would only be seen after a later one, so the test moves the stamp on itself.
void class_status_moves_on() {
    static time_t later = time(nullptr);
    later += 10;
    struct timespec ts[2] = {{later, 0}, {later, 0}};
    utimensat(AT_FDCWD, lptest::mapped(LP_CSTATUS).c_str(), ts, 0);
}

class PrintModelLp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lptest::write_ini();
        std::filesystem::create_directories(ozktest::root_path("datafiles"));
        ASSERT_EQ(Share_open(SHARE_OPEN_CREATE), 1);
        static PSI_libinit_t inits[] = {PSI_libinit, nullptr};
        PSI_init(inits);
    }
    void SetUp() override {
        if (!sched_.start())
            GTEST_SKIP() << "lpsched is not built or does not answer";
        PrintModelReset();
    }
    void TearDown() override {
        PrintModelReset();
        lp_close_spooler();
        sched_.stop();
    }
    lptest::Lpsched sched_;
};

TEST_F(PrintModelLp, DefaultsAndControlAsTheSchedulerRecordsThem) {
    // The defaults: ozknul made, ozknone disabled and rejecting with the server's reason.
    ASSERT_EQ(PrintDestCreateDefaults(), 0) << PSI_errno;
    LpState none = lp_state("ozknone");
    EXPECT_EQ(none.bits & 0x03, 0x03);
    EXPECT_EQ(none.rejected, PRINT_REASON);
    EXPECT_NE(lp_state("ozknul").bits, -1);
    // A second run finds them and changes nothing.
    EXPECT_EQ(PrintDestCreateDefaults(), 0);
    EXPECT_EQ(lp_state("ozknone").bits & 0x03, 0x03);

    ASSERT_TRUE(add_printer("P1"));
    ASSERT_EQ(PrintDestListInit(), 0);
    PrintDest *d = PrintDestFind("P1", 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status & 0xFF, 0x04u);
    // Pause: disabled and rejecting with the server's reason, status 0x41 read back.
    ASSERT_EQ(PrintDestControl(d, 1), 0);
    LpState p1 = lp_state("P1");
    EXPECT_EQ(p1.bits & 0x03, 0x03);
    EXPECT_EQ(p1.disabled, PRINT_REASON);
    EXPECT_EQ(p1.rejected, PRINT_REASON);
    d = PrintDestFind("P1", 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status & 0xFF, 0x41u);
    // Continue: enabled and accepting again.
    ASSERT_EQ(PrintDestControl(d, 2), 0);
    EXPECT_EQ(lp_state("P1").bits & 0x03, 0);
    d = PrintDestFind("P1", 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status & 0xFF, 0x04u);
    // Disabled by someone else: another reason, another status.
    ASSERT_EQ(lp_disable_printer("P1", "out of paper", 0), 0);
    d = PrintDestFind("P1", 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status & 0xFF, 0x18u);
    // An unknown operation changes nothing.
    EXPECT_EQ(PrintDestControl(d, 4), -1);
}

TEST_F(PrintModelLp, QueuesAreTheSchedulersClassesAndGoWithThem) {
    ASSERT_TRUE(add_printer("P2"));
    ASSERT_TRUE(add_class("Q2", "P2"));
    ASSERT_TRUE(add_print_share("Q2"));
    ASSERT_EQ(PrintQueueListInit(), 0);
    PrintQueue *q = PrintQueueFind("Q2", 0);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q->printers, nullptr);
    EXPECT_STREQ(q->printers[0], "P2");
    EXPECT_EQ(q->printers[1], nullptr);
    // Another printer joins the class at the scheduler: the next find reads the members again.
    ASSERT_TRUE(add_printer("P3"));
    auto *c = static_cast<PSI_classinfo *>(lmcalloc(1, sizeof(PSI_classinfo)));
    c->w[CI_NAME].text = lmstrdup("Q2");
    c->w[CI_MEMBERS].list = static_cast<char **>(lmcalloc(3, sizeof(char *)));
    c->w[CI_MEMBERS].list[0] = lmstrdup("P2");
    c->w[CI_MEMBERS].list[1] = lmstrdup("P3");
    ASSERT_EQ(lp_add_class(c), 0);
    PSI_FreeClassInfo(c);
    class_status_moves_on();
    q = PrintQueueFind("Q2", 0);
    ASSERT_NE(q, nullptr);
    char *list = nullptr;
    ASSERT_EQ(PrintQueuePrinterList(&list, q->printers), 0);
    EXPECT_STREQ(list, "P2 P3");
    lmfree(list);
    // The class removed at the scheduler: the queue and its share go at the next refresh.
    ASSERT_EQ(lp_delete_class("Q2"), 0);
    class_status_moves_on();
    EXPECT_EQ(PrintQueueRefreshAll(), 0);
    EXPECT_EQ(PrintQueueLookup("Q2", nullptr), nullptr);
    EXPECT_FALSE(share_exists("Q2"));
}

} // namespace
