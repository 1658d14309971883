// The spooler's bridge to the print model: error mapping, port names and queue views.
#include <gtest/gtest.h>

#include "sp_bed.h"
#include "srvspool/spool.h"

namespace {

TEST(SpModel, PrintErrorsMapToWin32) {
    struct Case {
        uint32_t lm, win;
    } cases[] = {
        {2150, 1801}, {2151, 1801}, {2152, 1796}, {2153, 1802}, {2154, 1802}, {2155, 61},
        {2156, 61},   {2157, 61},   {2160, 1798}, {2165, 14},   {2166, 1797}, {2167, 1804},
        {2168, 1798}, {2140, 1906}, {2158, 1906}, {2159, 1906}, {2161, 1906}, {2162, 1906},
        {2163, 1906}, {2164, 1906}, {2318, 1906}, {2341, 1906}, {2342, 1906}, {6050, 1906},
        {0, 1906},    {87, 1906},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SpoolerMapPrintError(c.lm), c.win) << c.lm;
}

TEST(SpModel, JoinDestNames) {
    EXPECT_EQ(SpoolerJoinDestNames({}), "");
    EXPECT_EQ(SpoolerJoinDestNames({"P1"}), "P1");
    EXPECT_EQ(SpoolerJoinDestNames({"ozknul", "P1", "P2"}), "FILE:,P1,P2");
    // Only the exact null-device name is renamed.
    EXPECT_EQ(SpoolerJoinDestNames({"OZKNUL"}), "OZKNUL");
}

} // namespace

namespace {

struct SpViews : spbed::Bed {};

// Views in the model's order with ports, location, state, sharing and driver; the spooling count
// only in the single view.
TEST_F(SpViews, QueueViews) {
    spbed::Queue q1{"Q1", {"P1", "ozknul"}};
    q1.driver = "HP LaserJet";
    q1.location = "Room 101";
    q1.priority = 20;
    spbed::add_queue(q1);
    spbed::Queue q2{"Q2", {"P2"}};
    q2.unshared = true;
    spbed::add_queue(q2);
    spbed::Queue q3{"Q3", {"P3"}};
    q3.share = false;
    spbed::add_queue(q3);

    SpoolerQueueView *list = nullptr;
    ASSERT_EQ(SpoolerListQueueViews(&list), 1);
    std::vector<std::string> names;
    for (SpoolerQueueView *v = list; v; v = v->next)
        names.emplace_back(v->info.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Q1", "Q2", "Q3"}));
    ASSERT_EQ(names.size(), 3u);
    SpoolerQueueView *v1 = list, *v2 = list->next, *v3 = list->next->next;
    EXPECT_EQ(v1->ports, "P1,FILE:");
    EXPECT_EQ(v1->location, "Room 101");
    EXPECT_EQ(v1->info.priority, 20u); // the stored byte, unshifted
    EXPECT_STREQ(v1->info.driver, "HP LaserJet");
    EXPECT_STREQ(v1->info.comment, "comment of Q1");
    EXPECT_EQ(v1->shared, 1);
    EXPECT_EQ(v1->has_driver, 1);
    EXPECT_EQ(v2->shared, 0);
    EXPECT_EQ(v2->has_driver, 0);
    EXPECT_EQ(v3->shared, 0);
    EXPECT_EQ(v3->ports, "P3");
    for (SpoolerQueueView *v = list; v; v = v->next)
        EXPECT_EQ(v->state, 0);
    SpoolerFreeQueueViews(list);

    SpoolerQueueView *one = SpoolerGetQueueView("q1");
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(one->info.name, "Q1");
    EXPECT_EQ(one->ports, "P1,FILE:");
    SpoolerFreeQueueViews(one);

    // An empty model lists nothing, without an error.
    fake.classes.clear();
    fake.stamp++;
    SetLastError(0);
    ASSERT_EQ(SpoolerListQueueViews(&list), 1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
}

// A queue that cannot be found: a destination of that name, no such queue, the spooler down.
TEST_F(SpViews, LookupErrors) {
    spbed::add_queue({"Q1", {"P1"}});
    struct Case {
        const char *name;
        bool down;
        uint32_t want;
    } cases[] = {
        {"P1", false, 1906}, // a destination: 2342
        {"NOPE", false, 1801}, {"", false, 1801}, {nullptr, false, 1801}, {"Q1", true, 1906},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // The print system down answers no class either.
        fake.spooler_down = c.down;
        if (c.down)
            fake.classes.clear();
        PrintModelReset();
        SetLastError(0);
        EXPECT_EQ(SpoolerGetQueueView(c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.want);
    }
}

// Ports: every destination but "ozknone", in list order, "ozknul" as "FILE:".
TEST_F(SpViews, PortNames) {
    spbed::add_queue({"Q1", {"ozknul", "ozknone", "LPT"}});
    spbed::add_queue({"Q2", {"P2"}});
    std::vector<std::string> ports;
    ASSERT_EQ(SpoolerListPortNames(&ports), 1);
    EXPECT_EQ(ports, (std::vector<std::string>{"FILE:", "LPT", "P2"}));
    EXPECT_EQ(SpoolerEnsureNullDests(), 1);
    fake.spooler_down = true;
    fake.classes.clear();
    PrintModelReset();
    SetLastError(0);
    EXPECT_EQ(SpoolerListPortNames(&ports), 0);
    EXPECT_EQ(GetLastError(), 1906u);
    EXPECT_TRUE(ports.empty());
}

} // namespace

namespace {

// Jobs: a queue's list, and the lookups of jobs the model does not hold. (The driver double
// holds no requests: the job side's tests fill them.)
TEST_F(SpViews, JobViews) {
    spbed::add_queue({"Q1", {"P1"}});
    SpoolerJobView *list = reinterpret_cast<SpoolerJobView *>(1);
    ASSERT_EQ(SpoolerListJobViews("q1", &list), 1);
    EXPECT_EQ(list, nullptr);
    SetLastError(0);
    EXPECT_EQ(SpoolerListJobViews("NOPE", &list), 0);
    EXPECT_EQ(GetLastError(), 1801u);
    for (uint32_t job : {0u, 77u}) {
        SCOPED_TRACE(job);
        SetLastError(0);
        EXPECT_EQ(SpoolerGetJobView(job), nullptr);
        EXPECT_EQ(GetLastError(), 1801u);
    }
    SpoolerJobView v{};
    SetLastError(0);
    EXPECT_EQ(SpoolerSetJobView(77, &v), 0);
    EXPECT_EQ(GetLastError(), 1801u);
    // Job 0 fails without an error; a missing job is unknown.
    SetLastError(4321);
    EXPECT_EQ(SpoolerControlJob(0, 0, 0x4000000D, "doc", "tuser"), 0);
    EXPECT_EQ(GetLastError(), 4321u);
    EXPECT_EQ(SpoolerControlJob(77, 3, 0x4000000D, "doc", nullptr), 0);
    EXPECT_EQ(GetLastError(), 1801u);

    // Restarting the destination of a job: a queued job prints nowhere; no printer, no error.
    struct Case {
        uint16_t status;
        const char *printer;
        int ok;
        uint32_t want;
    } cases[] = {
        {0, "P1", 0, 87},
        {3, nullptr, 0, 4321},
        {3, "NOPE", 0, 1796},
        {3, "P1", 1, 4321},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.printer ? c.printer : "(none)");
        SpoolerJobView r{};
        r.info.status = c.status;
        r.info.printer = const_cast<char *>(c.printer);
        SetLastError(4321);
        EXPECT_EQ(SpoolerRestartJobDest(&r), c.ok);
        EXPECT_EQ(GetLastError(), c.want);
    }
}

} // namespace
