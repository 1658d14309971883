// net print against scripted queues, jobs and print destinations: the printing hours on a fixed
// clock, the queue and job status texts with and without the printing destination found, the
// level-2 walk cut at 65535 bytes, the queue listing's lines and order, one queue, the job rows,
// the job and queue controls with their refusals, the options, and the device forms.
#include "netfake.h"

#include "net/handlers.h"
#include "net/luitime.h"
#include "net/netprint.h"
#include "net/netshare.h"

#include "core/lmprint.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

int64_t fixed_now;

int64_t at_time(int h, int m) {
    return 1781568000 + h * 3600 + m * 60; // 2026-06-16 in UTC
}

struct Outcome {
    int status;
    std::string out;
};

Outcome run(const std::function<void()> &fn) {
    auto r = captured(fn);
    return {r.first, r.second};
}

FakeJob job(uint16_t id, uint16_t status = 0, uint32_t size = 1234) {
    FakeJob j;
    j.id = id;
    j.status = status;
    j.size = size;
    return j;
}

FakeQueue queue(const std::string &name, std::vector<FakeJob> jobs = {},
                const std::string &dests = "PRN1") {
    FakeQueue q;
    q.name = name;
    q.dests = dests;
    q.jobs = std::move(jobs);
    return q;
}

class NetPrint : public ::testing::Test {
protected:
    void SetUp() override {
        net_test_setup();
        fake.wk_user = "ADMIN";
        share_fake_install();
        setenv("TZ", "UTC", 1);
        tzset();
        saved = net_clock;
        fixed_now = at_time(12, 0);
        net_clock = [] { return fixed_now; };
    }
    void TearDown() override { net_clock = saved; }
    Outcome line(const std::vector<std::string> &args, const std::function<void()> &fn) {
        net_set_line(args);
        return run(fn);
    }
    int64_t (*saved)(void) = nullptr;
};

TEST_F(NetPrint, PrintingHoursOnAFixedClock) {
    struct Case {
        unsigned start, until;
        int h, m;
        int held;
    } const cases[] = {
        {0, 0, 0, 0, 0},       {0, 0, 12, 0, 0},      {0, 0, 23, 59, 0},    {1320, 360, 12, 0, 1},
        {1320, 360, 23, 0, 0}, {1320, 360, 3, 0, 0},  {1320, 360, 6, 1, 1}, {600, 1020, 8, 0, 1},
        {600, 1020, 12, 0, 0}, {600, 1020, 17, 1, 1},
    };
    for (const Case &c : cases) {
        fixed_now = at_time(c.h, c.m);
        EXPECT_EQ(dscheduled(c.start, c.until), c.held)
            << c.start << "-" << c.until << " at " << c.h << ":" << c.m;
    }
}

TEST_F(NetPrint, QueueStatusTexts) {
    struct Case {
        uint16_t status, start, until;
        std::string text;
    } const cases[] = {
        {1, 0, 0, "Queue paused"},
        {2, 0, 0, "Queue error"},
        {3, 0, 0, "Queue being deleted"},
        {0, 0, 0, "Queue active"},
        {0, 1320, 360, "Queue held until 10:00 PM"},
    };
    for (const Case &c : cases) {
        prq_info_1 q = {};
        q.prq1_status = c.status;
        q.prq1_starttime = c.start;
        q.prq1_untiltime = c.until;
        char buf[80];
        EXPECT_EQ(std::string(print_findstatus(&q, buf, sizeof buf)), c.text) << c.status;
    }
    struct Case3 {
        uint16_t status;
        std::string text;
    } const cases3[] = {
        {1, "Queue paused"}, {2, "Queue being deleted"}, {3, "Queue paused"}, {0, "Queue active"}};
    for (const Case3 &c : cases3) {
        prq_info_3 q = {};
        q.prq3_status = c.status;
        char buf[80];
        EXPECT_EQ(std::string(print_findstatus_3(&q, buf, sizeof buf)), c.text) << c.status;
    }
}

TEST_F(NetPrint, JobStatusTextsWithAndWithoutThePrintingDestination) {
    struct Case {
        uint16_t status;
        std::string found, lost;
    } const cases[] = {
        {0, "Waiting", "Waiting"},
        {1, "Held in queue", "Held in queue"},
        {2, "Spooling", "Spooling"},
        {3, "Printing on PRN1", "Printing"},
        {3 | 0x40, "Printer PRN1 paused", "Printer paused"},
        {3 | 0x40 | 0x100 | 0x20, "Printer PRN1 paused", "Printer paused"},
        {3 | 0x100 | 0x20, "Printer PRN1 out of paper", "Out of paper"},
        {3 | 0x20 | 0x10, "Printer PRN1 off line", "Printer off line"},
        {3 | 0x10 | 0x08, "Printer PRN1 error", "Printer error"},
        {3 | 0x08, "Printer PRN1 needs attention", "Printer needs attention"},
    };
    for (int found = 1; found >= 0; --found) {
        sf.dests = {FakeDest{"PRN2", "", 9, 3}};
        if (found)
            sf.dests.push_back(FakeDest{"PRN1", "TUSER", 7, 3});
        get_dests(nullptr);
        for (const Case &c : cases) {
            prj_info_1 j = {};
            j.prj1_id = 7;
            j.prj1_status = c.status;
            char buf[80];
            EXPECT_EQ(std::string(findjobstatus(&j, buf, sizeof buf)), found ? c.found : c.lost)
                << c.status;
        }
    }
    // A failed destination listing leaves none.
    sf.dest_err = 53;
    get_dests(nullptr);
    EXPECT_EQ(find_print_dev(7), nullptr);
}

TEST_F(NetPrint, LevelTwoWalkStopsAt65535Bytes) {
    // Seven queues of 100 jobs fill more than 65535 bytes; the walk of a buffer cut there sees
    // the queues whose jobs lie wholly inside it.
    std::vector<FakeQueue> qs;
    for (int i = 0; i < 7; ++i) {
        std::vector<FakeJob> jobs;
        for (int k = 0; k < 100; ++k)
            jobs.push_back(job((uint16_t)(i * 100 + k + 1)));
        qs.push_back(queue("Q" + std::to_string(i), jobs));
    }
    std::vector<char> buf(200000);
    ASSERT_EQ(fake_pack_queues(qs, 2, buf.data(), (unsigned)buf.size()), 7u);
    const size_t per_queue = sizeof(prq_info_1) + 100 * sizeof(prj_info_1);
    const unsigned fit = (unsigned)(65535 / per_queue);
    ASSERT_LT(fit, 7u);
    std::vector<net_queue_walk> w(7);
    EXPECT_EQ(net_walk_queues(buf.data(), 65535, 7, w.data()), fit);
    EXPECT_EQ(net_queue_job(&w[fit - 1], 99).prj1_id, (uint16_t)((fit - 1) * 100 + 100));
    // A count above the records there is cut too.
    EXPECT_EQ(net_walk_queues(buf.data(), (unsigned)per_queue, 7, w.data()), 1u);
    EXPECT_EQ(net_walk_queues(buf.data(), (unsigned)per_queue - 1, 7, w.data()), 0u);
}

TEST_F(NetPrint, ServerListingSortsQueuesAndPrintsTheirJobs) {
    sf.queues = {queue("zeta", {job(7, 3, 1234), job(8, 1, 0xFFFFFFFF)}), queue("TWELVECHARSQ"),
                 queue("Alpha")};
    sf.queues[2].status = 1;
    sf.dests = {FakeDest{"PRN1", "TUSER", 7, 3}};
    Outcome r = line({"print"}, [] { print_server_display(nullptr); });
    EXPECT_EQ(r.status, -1) << r.out;
    EXPECT_TRUE(printed_msg(4374, "\\\\SRV"));
    auto l = lines_of(r.out);
    std::vector<std::string> queues;
    for (auto &s : l)
        if (s.find("*Queue") != std::string::npos)
            queues.push_back(s);
    ASSERT_EQ(queues.size(), 3u) << r.out;
    EXPECT_EQ(queues[0], "Alpha " + std::string("Queue") + std::string(15, ' ') + "  0 jobs" +
                             std::string(21, ' ') + " *Queue paused*");
    // A name of 12 characters pads the word to 13 columns.
    EXPECT_EQ(queues[1], "TWELVECHARSQ Queue" + std::string(8, ' ') + "  0 jobs" +
                             std::string(21, ' ') + " *Queue active*");
    EXPECT_EQ(queues[2].substr(0, 30), "zeta Queue" + std::string(16, ' ') + "  2 ");
    EXPECT_TRUE(has_line(r.out, "     TUSER                       7      1234            "
                                "Printing on PRN1"));
    EXPECT_TRUE(has_line(r.out, "     TUSER                       8                      "
                                "Held in queue"));
    EXPECT_EQ(printed_numbers().back(), 3500u);
}

TEST_F(NetPrint, ServerListingAnswers) {
    // More queues than fit: 234 and the queues of the first 65535 bytes.
    for (int i = 0; i < 50; ++i) {
        std::vector<FakeJob> jobs;
        for (int k = 0; k < 100; ++k)
            jobs.push_back(job((uint16_t)(i * 100 + k + 1)));
        sf.queues.push_back(queue("Q" + std::to_string(i), jobs));
    }
    Outcome r = line({"print"}, [] { print_server_display(nullptr); });
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(printed_msg(234));
    size_t shown = 0;
    for (auto &s : lines_of(r.out))
        shown += s.find("*Queue") != std::string::npos;
    EXPECT_GT(shown, 0u);
    EXPECT_LT(shown, 50u);

    // A server that keeps no queue information: the plain job listing.
    sf.qenum_err = 50;
    sf.queues = {queue("lp", {job(3)})};
    r = line({"print"}, [] { print_server_display(nullptr); });
    EXPECT_TRUE(printed_msg(4376, "\\\\SRV"));
    EXPECT_TRUE(has_line(r.out, "     TUSER                       3      1234            Waiting"));
    EXPECT_EQ(calls_starting("DosPrintJobEnum \\\\SRV [] 1").size(), 1u);

    sf.qenum_err = 0;
    sf.queues.clear();
    r = line({"print"}, [] { print_server_display(nullptr); });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(printed_msg(3683));
}

TEST_F(NetPrint, OneQueueHereOrOnAnotherServer) {
    sf.queues = {queue("lp", {job(4)})};
    Outcome r = line({"print", "\\\\PEER\\lp"}, [] { print_q_display((char *)"\\\\PEER\\lp"); });
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(calls_starting("DosPrintQGetInfo \\\\PEER lp 2").size(), 1u);
    EXPECT_TRUE(printed_msg(4374, "\\\\PEER"));
    EXPECT_TRUE(has_line(r.out, "     TUSER                       4      1234            Waiting"));

    r = line({"print", "lp"}, [] { print_q_display((char *)"lp"); });
    EXPECT_TRUE(printed_msg(4374, "\\\\SRV"));
    r = line({"print", "nope"}, [] { print_q_display((char *)"nope"); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(2150));
}

TEST_F(NetPrint, JobRows) {
    FakeJob j = job(17, 0, 0xFFFFFFFF);
    j.comment = "report";
    j.parms = "COPIES=2";
    j.statustext = "fine";
    sf.queues = {queue("lp", {j})};
    Outcome r = line({"print", "17"}, [] { print_job_status(nullptr, (char *)"17"); });
    EXPECT_EQ(r.status, -1) << r.out;
    auto l = lines_of(r.out);
    std::vector<std::string> rows;
    for (auto &s : l)
        if (s.find("  ") != std::string::npos)
            rows.push_back(s);
    ASSERT_EQ(rows.size(), 9u) << r.out;
    const size_t w = rows[0].find("17");
    ASSERT_NE(w, std::string::npos);
    const std::vector<std::string> values = {"17",    "Waiting",  "(unknown)", "report", "TUSER",
                                             "TUSER", "PM_Q_RAW", "COPIES=2",  "fine"};
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(rows[i].substr(w), values[i]) << i;

    for (const char *bad : {"65536", "12x", "-1"}) {
        r = line({"print", bad}, [&] { print_job_status(nullptr, (char *)bad); });
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_TRUE(printed_msg(3961)) << bad;
    }
}

TEST_F(NetPrint, JobControls) {
    sf.queues = {queue("lp", {job(5), job(6, 3)})};
    sf.dests = {FakeDest{"PRN1", "TUSER", 6, 3}};
    Outcome r = line({"print", "5", "/HOLD"}, [] { print_job_hold(nullptr, (char *)"5"); });
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(sf.queues[0].jobs[0].status & 3, 1);
    r = line({"print", "5", "/RELEASE"}, [] { print_job_release(nullptr, (char *)"5"); });
    EXPECT_EQ(sf.queues[0].jobs[0].status & 3, 0);

    // A job being printed: its printer is paused or continued instead.
    sf.job_err[6] = 2164;
    fake.calls.clear();
    r = line({"print", "6", "/HOLD"}, [] { print_job_hold(nullptr, (char *)"6"); });
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(calls_starting("DosPrintDestControl"),
              std::vector<std::string>{"DosPrintDestControl \\\\SRV PRN1 1"});
    fake.calls.clear();
    r = line({"print", "6", "/RELEASE"}, [] { print_job_release(nullptr, (char *)"6"); });
    EXPECT_EQ(calls_starting("DosPrintDestControl"),
              std::vector<std::string>{"DosPrintDestControl \\\\SRV PRN1 2"});
    sf.dests.clear();
    r = line({"print", "6", "/HOLD"}, [] { print_job_hold(nullptr, (char *)"6"); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(printed_msg(2164));

    r = line({"print", "\\\\PEER", "5", "/DELETE"},
             [] { print_job_del((char *)"\\\\PEER", (char *)"5"); });
    EXPECT_EQ(calls_starting("DosPrintJobDel").back(), "DosPrintJobDel \\\\PEER 5");
    EXPECT_EQ(sf.queues[0].jobs.size(), 1u);

    fake.calls.clear();
    r = line({"print", "6", "/LAST"}, [] { print_job_pos((char *)"6"); });
    r = line({"print", "6", "/FIRST"}, [] { print_job_pos((char *)"6"); });
    EXPECT_EQ(calls_starting("DosPrintJobSetInfo"),
              (std::vector<std::string>{"DosPrintJobSetInfo \\\\SRV 6 1 field 6 = 6400 (2 bytes)",
                                        "DosPrintJobSetInfo \\\\SRV 6 1 field 6 = 1 (2 bytes)"}));
}

TEST_F(NetPrint, QueueControls) {
    sf.queues = {queue("lp", {job(5)}, "PRN1")};
    Outcome r =
        line({"print", "lp", "/HOLD", "/PRIORITY:3"}, [] { print_q_control((char *)"lp"); });
    EXPECT_EQ(r.status, -1) << r.out;
    auto changes = calls_starting("DosPrintQ");
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes[0], "DosPrintQGetInfo \\\\SRV lp 3");
    EXPECT_EQ(changes[1], "DosPrintQPause \\\\SRV lp");
    EXPECT_EQ(changes[2].rfind("DosPrintQSetInfo \\\\SRV lp 3 field 0 priority=3 ", 0), 0u)
        << changes[2];
    EXPECT_EQ(sf.queues[0].status, 1);

    fake.calls.clear();
    r = line({"print", "lp", "/ROUTE:prn2,prn3"}, [] { print_q_control((char *)"lp"); });
    EXPECT_EQ(r.status, -1);
    auto sets = calls_starting("DosPrintQSetInfo");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0], "DosPrintQSetInfo \\\\SRV lp 1 field 7 = " + sf.queues[0].dests + " (" +
                           std::to_string(sf.queues[0].dests.size() + 1) + " bytes)");
    EXPECT_NE(sf.queues[0].dests.find("PRN2"), std::string::npos);

    r = line({"print", "lp", "/AFTER:10:00PM", "/UNTIL:6:00AM", "/REMARK:upstairs"},
             [] { print_q_control((char *)"lp"); });
    EXPECT_EQ(sf.queues[0].start, 1320);
    EXPECT_EQ(sf.queues[0].until, 360);
    EXPECT_EQ(sf.queues[0].comment, "upstairs");

    r = line({"print", "lp", "/PURGE"}, [] { print_q_control((char *)"lp"); });
    EXPECT_TRUE(sf.queues[0].jobs.empty());

    struct Bad {
        std::string sw;
        unsigned msg;
        std::string ins;
    } const bad[] = {{"/PRIORITY:high", 3952, "/PRIORITY"},
                     {"/AFTER:25pm", 3952, "/AFTER"},
                     {"/UNTIL:noon-ish", 3952, "/UNTIL"},
                     {"/REMARK", 3505, ""}};
    for (const Bad &b : bad) {
        printed.clear();
        fake.calls.clear();
        r = line({"print", "lp", b.sw}, [] { print_q_control((char *)"lp"); });
        EXPECT_EQ(r.status, 2) << b.sw;
        EXPECT_TRUE(printed_msg(b.msg, b.ins)) << b.sw;
        EXPECT_TRUE(calls_starting("DosPrintQSetInfo").empty()) << b.sw;
    }
    r = line({"print", "lp", "/DELETE"}, [] { print_q_control((char *)"lp"); });
    EXPECT_TRUE(sf.queues.empty());
}

TEST_F(NetPrint, QueueOptionsShowTenRows) {
    FakeQueue q = queue("lp", {}, "PRN1 PRN2");
    q.start = 1320;
    q.until = 360;
    q.comment = "upstairs";
    q.driver = "HPLJ";
    q.sepfile = "sep.txt";
    q.prproc = "WINPRINT";
    q.parms = "X=1";
    q.priority = 3;
    sf.queues = {q};
    Outcome r = line({"print", "lp", "/OPTIONS"}, [] { print_q_control((char *)"lp"); });
    EXPECT_EQ(r.status, -1) << r.out;
    EXPECT_TRUE(printed_msg(4370, "lp"));
    std::vector<std::string> rows;
    for (auto &s : lines_of(r.out))
        if (s.find("  ") != std::string::npos)
            rows.push_back(s);
    ASSERT_EQ(rows.size(), 10u) << r.out;
    const size_t w = rows[1].find("upstairs");
    ASSERT_NE(w, std::string::npos);
    const std::vector<std::string> values = {"Queue held until 10:00 PM",
                                             "upstairs",
                                             "PRN1 PRN2",
                                             "HPLJ",
                                             "sep.txt",
                                             "3",
                                             "10:00 PM",
                                             "06:00 AM",
                                             "WINPRINT",
                                             "X=1"};
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(rows[i].substr(w), values[i]) << i;
}

TEST_F(NetPrint, DeviceForms) {
    sf.queues = {queue("lpa", {job(1)}, "LPT1 LPT2"), queue("lpb", {job(2)}, "LPT2")};
    sf.check["LPT1"] = 0;
    Outcome r = line({"print", "LPT1"}, [] { print_device_display((char *)"LPT1"); });
    EXPECT_EQ(r.status, -1) << r.out;
    EXPECT_TRUE(printed_msg(4375, "LPT1"));
    EXPECT_NE(r.out.find("lpa Queue"), std::string::npos);
    EXPECT_EQ(r.out.find("lpb Queue"), std::string::npos);

    // A redirected device shows the remote queue; another device is taken as a queue name.
    sf.uses["LPT3:"] = "\\\\PEER\\lpb";
    r = line({"print", "LPT3:"}, [] { print_device_display((char *)"LPT3:"); });
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(calls_starting("DosPrintQGetInfo").back(), "DosPrintQGetInfo \\\\PEER lpb 2");
    EXPECT_TRUE(printed_msg(4374, "\\\\PEER"));
    r = line({"print", "lpb"}, [] { print_device_display((char *)"lpb"); });
    EXPECT_EQ(calls_starting("DosPrintQGetInfo").back(), "DosPrintQGetInfo \\\\SRV lpb 2");
    sf.use_err = 5;
    r = line({"print", "LPT4:"}, [] { print_device_display((char *)"LPT4:"); });
    EXPECT_EQ(r.status, 2);
}

} // namespace
