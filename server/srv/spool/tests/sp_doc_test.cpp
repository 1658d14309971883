// Documents and added jobs over the spooler bed and a job double: the document state machine of
// a printer handle, AddJob's answer, the data path of StartDoc, WritePrinter and EndDoc, and the
// job a handle closed mid-document leaves behind.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "sp_bed.h"
#include "sp_jobdouble.h"
#include "srvfake.h"
#include "srvspool/spjob.h"
#include "srvspool/spmgr.h"
#include "srvspool/spool.h"

namespace {

using jobdouble::model;

struct SpDoc : spbed::Bed {
    FakeRequest fr;
    jobdouble::Use use;
    SpoolerContextHandle *ctx = nullptr;
    void SetUp() override {
        spbed::Bed::SetUp();
        model = jobdouble::Model{};
        spbed::add_queue({"Q1", {"P1"}});
        SpoolerDefaults d = {nullptr, nullptr, 0, 0x8};
        ASSERT_EQ(SpoolerOpenPrinter("Q1", &d, nullptr, 0, &ctx), 1);
    }
    void TearDown() override {
        if (ctx)
            RpcClosePrinter(&ctx);
        spbed::Bed::TearDown();
    }
    SpoolerHandle *h() { return ctx->handle; }
};

uint32_t rc(int ok) {
    return ok ? 0 : GetLastError();
}

TEST_F(SpDoc, StateMachine) {
    // Each state as a handle holds it: idle, started (job 40 on file 1), added, aborted.
    struct State {
        const char *name;
        uint32_t bits, job;
    } states[] = {{"idle", 0, 0},
                  {"started", SPD_STARTED, 40},
                  {"added", SPD_ADDJOB, 40},
                  {"aborted", SPD_ABORTED, 0}};
    SpoolerDocInfo1 doc = {"report", nullptr, "RAW"};
    unsigned char buf[600], byte = 'x';
    uint32_t n = 0;
    std::vector<std::pair<const char *, std::function<int()>>> ops = {
        {"StartDoc", [&] { return SpoolerStartDoc(h(), &doc, &n); }},
        {"StartPage", [&] { return SpoolerStartPage(h()); }},
        {"WritePrinter", [&] { return SpoolerWritePrinter(h(), &byte, 1, &n); }},
        {"EndPage", [&] { return SpoolerEndPage(h()); }},
        {"EndDoc", [&] { return SpoolerEndDoc(h()); }},
        {"AbortPrinter", [&] { return SpoolerAbortPrinter(h()); }},
        {"AddJob", [&] { return SpoolerAddJob(h(), 1, buf, sizeof buf, &n); }},
        {"ScheduleJob", [&] { return SpoolerScheduleJob(h()); }},
        {"SetJob 0", [&] { return SpoolerSetJob(h(), 40, 0, nullptr, 0); }},
        {"SetJob 1", [&] { return SpoolerSetJob(h(), 40, 0, nullptr, 1); }},
        {"SetJob 2", [&] { return SpoolerSetJob(h(), 40, 0, nullptr, 2); }},
        {"SetJob 3", [&] { return SpoolerSetJob(h(), 40, 0, nullptr, 3); }},
        {"SetJob 4", [&] { return SpoolerSetJob(h(), 40, 0, nullptr, 4); }},
        {"SetJob 5", [&] { return SpoolerSetJob(h(), 40, 0, nullptr, 5); }},
    };
    const uint32_t S = SPD_STARTED, A = SPD_ADDJOB, X = SPD_ABORTED;
    // {status, state after} per op (rows) and state (columns: idle, started, added, aborted).
    struct Want {
        uint32_t rc, after;
    } want[14][4] = {
        {{0, S}, {6, S}, {6, A}, {0, S}},          // StartDoc
        {{0, 0}, {0, S}, {0, A}, {63, X}},         // StartPage
        {{3003, 0}, {0, S}, {3003, A}, {3003, X}}, // WritePrinter
        {{0, 0}, {0, S}, {0, A}, {63, X}},         // EndPage
        {{3003, 0}, {0, 0}, {3003, A}, {3003, X}}, // EndDoc
        {{3003, 0}, {0, X}, {3003, A}, {3003, X}}, // AbortPrinter
        {{0, A}, {6, S}, {6, A}, {0, A}},          // AddJob
        {{0, 0}, {3004, S}, {0, 0}, {0, X}},       // ScheduleJob
        {{0, X}, {0, X}, {0, X}, {0, X}},          // SetJob 0
        {{0, 0}, {0, S}, {0, A}, {0, X}},          // SetJob 1
        {{0, 0}, {0, S}, {0, A}, {0, X}},          // SetJob 2
        {{3003, 0}, {0, X}, {0, X}, {3003, X}},    // SetJob 3: the handle's own spool file
        {{87, 0}, {87, S}, {87, A}, {87, X}},      // SetJob 4: the job is not printing
        {{0, X}, {0, X}, {0, X}, {0, X}},          // SetJob 5
    };
    h()->granted |= 0x4; // SetJob as an administrator: no owner check in the way
    SpoolerJobs.restart = [](const SpoolerJobView *) {
        SetLastError(87);
        return 0;
    };
    for (size_t o = 0; o < ops.size(); o++)
        for (size_t s = 0; s < 4; s++) {
            model.jobs.clear();
            model.data.assign(1, "");
            jobdouble::Job j;
            j.id = 40;
            model.jobs.push_back(j);
            h()->doc_state = states[s].bits;
            h()->job_id = states[s].job;
            h()->file_id = states[s].job ? 1 : 0;
            SetLastError(0);
            uint32_t got = rc(ops[o].second());
            EXPECT_EQ(got, want[o][s].rc) << ops[o].first << " in " << states[s].name;
            EXPECT_EQ(h()->doc_state, want[o][s].after) << ops[o].first << " in " << states[s].name;
        }
}

TEST_F(SpDoc, AddJobAnswer) {
    std::vector<unsigned char> b(600, 0xEE);
    uint32_t needed = 0;
    EXPECT_EQ(SpoolerAddJob(h(), 1, b.data(), 527, &needed), 0);
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_EQ(needed, 528u);
    EXPECT_TRUE(model.log.empty()); // no job made for a refused call
    ASSERT_EQ(SpoolerAddJob(h(), 1, b.data(), 528, &needed), 1);
    uint32_t off = b[0] | b[1] << 8, job = b[4] | b[5] << 8;
    EXPECT_EQ(off, 8u);
    EXPECT_EQ(job, 40u);
    std::string path;
    for (size_t at = off; b[at] || b[at + 1]; at += 2)
        path += char(b[at]);
    EXPECT_EQ(path, model.path);
    EXPECT_EQ(h()->doc_state, uint32_t(SPD_ADDJOB));
    EXPECT_EQ(h()->job_id, 40u);

    // A path that does not fit the 520-byte area: 87, and the new job's file is abandoned.
    h()->doc_state = 0;
    model.path = "/" + std::string(259, 'p');
    model.log.clear();
    EXPECT_EQ(SpoolerAddJob(h(), 1, b.data(), 600, &needed), 0);
    EXPECT_EQ(GetLastError(), 87u);
    ASSERT_EQ(model.log.size(), 2u);
    EXPECT_EQ(model.log[1], "close 2 1");
    model.open_fails = true;
    model.path = "/p";
    fr.clear();
    EXPECT_EQ(RpcAddJob(ctx, 1, b.data(), 600, &needed), 87u);
    EXPECT_EQ(fr.status(), 0u); // the pipe transaction carries the status, not an SMB error
    // A handle whose datatype is not RAW.
    h()->datatype = "EMF";
    EXPECT_EQ(SpoolerAddJob(h(), 1, b.data(), 600, &needed), 0);
    EXPECT_EQ(GetLastError(), 1804u);
}

// StartDoc, three pages of data, EndDoc: the job gets the handle's document name and 3 pages and
// its spool file is closed without abandoning.
TEST_F(SpDoc, DocumentReachesItsJob) {
    SpoolerDocInfo1 doc = {"quarterly report", nullptr, "RAWX"};
    uint32_t job = 0, written = 0;
    ASSERT_EQ(SpoolerStartDoc(h(), &doc, &job), 1);
    EXPECT_EQ(job, 40u);
    EXPECT_EQ(model.log[0], "open Q1 NULL"); // no session account: "NULL"
    std::string sent;
    for (int page = 0; page < 3; page++) {
        ASSERT_EQ(SpoolerStartPage(h()), 1);
        std::string chunk(70000 + page, char('a' + page));
        sent += chunk;
        ASSERT_EQ(SpoolerWritePrinter(h(), reinterpret_cast<const unsigned char *>(chunk.data()),
                                      uint32_t(chunk.size()), &written),
                  1);
        EXPECT_EQ(written, chunk.size());
        ASSERT_EQ(SpoolerEndPage(h()), 1);
    }
    ASSERT_EQ(SpoolerEndDoc(h()), 1);
    EXPECT_EQ(model.data[0], sent);
    EXPECT_EQ(model.jobs[0].document, "quarterly report");
    EXPECT_EQ(model.jobs[0].pages, 3);
    EXPECT_EQ(model.log.back(), "close 1 0");
    EXPECT_EQ(h()->doc_state, 0u);
    EXPECT_EQ(h()->job_id, 0u);

    // A failed change of the job leaves the document started for a retry.
    ASSERT_EQ(SpoolerStartDoc(h(), &doc, &job), 1);
    model.set_fails = true;
    EXPECT_EQ(SpoolerEndDoc(h()), 0);
    EXPECT_EQ(h()->doc_state, uint32_t(SPD_STARTED));
    model.set_fails = false;
    model.write_fails = true;
    unsigned char byte = 0;
    fr.clear();
    EXPECT_EQ(RpcWritePrinter(ctx, &byte, 1, &written), 63u);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(fr.status(), 0u);
}

TEST_F(SpDoc, HostileDocInfo) {
    uint32_t job = 0;
    SpoolerDocInfo1 emf = {"d", nullptr, "EMF"}, none = {nullptr, nullptr, nullptr};
    EXPECT_EQ(SpoolerStartDoc(h(), &emf, &job), 0);
    EXPECT_EQ(GetLastError(), 1804u);
    EXPECT_EQ(SpoolerStartDoc(h(), &none, &job), 0);
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_TRUE(model.log.empty());
    std::string long_name(1000, 'n');
    SpoolerDocInfo1 big = {long_name.c_str(), nullptr, nullptr};
    ASSERT_EQ(SpoolerStartDoc(h(), &big, &job), 1);
    EXPECT_EQ(h()->document.size(), 256u);
    model.open_fails = true;
    SpoolerAbortPrinter(h());
    SpoolerDocInfo1 d = {"again", nullptr, nullptr};
    SpoolerPrinterContainer c = {1, &d};
    fr.clear();
    EXPECT_EQ(RpcStartDocPrinter(ctx, &c, &job), 87u);
    EXPECT_EQ(fr.status(), 0u);
    EXPECT_TRUE(h()->document.empty());
    unsigned char byte = 0;
    uint32_t written = 7;
    EXPECT_EQ(RpcWritePrinter(ctx, &byte, 0, &written), 87u);
}

// A handle closed between StartDoc and EndDoc deletes its job (event 0x4000000D).
TEST_F(SpDoc, CloseMidDocumentDeletesTheJob) {
    SpoolerDocInfo1 doc = {"left open", nullptr, nullptr};
    uint32_t job = 0;
    ASSERT_EQ(SpoolerStartDoc(h(), &doc, &job), 1);
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
    EXPECT_EQ(model.log.back(), "control 40 0 0x4000000d");
    EXPECT_TRUE(model.jobs.empty());
}

} // namespace
