// Print jobs for spooler clients over the spooler bed and a job double: the status table, the
// JOB_INFO layouts, enumeration windows and the result cache, and SetJob's rights, changes and
// commands (a printer handle reaches only its own queue's jobs).
#include <gtest/gtest.h>

#include <string.h>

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

uint32_t u32(const std::vector<unsigned char> &b, size_t at) {
    return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}
std::string str(const std::vector<unsigned char> &b, size_t entry, size_t field) {
    uint32_t off = u32(b, entry + field);
    if (!off)
        return "(absent)";
    std::string s;
    for (size_t at = entry + off; at + 1 < b.size() && (b[at] || b[at + 1]); at += 2)
        s += char(b[at]);
    return s;
}

struct SpJob : spbed::Bed {
    FakeRequest fr;
    jobdouble::Use use;
    void SetUp() override {
        spbed::Bed::SetUp();
        model = jobdouble::Model{};
        spbed::add_queue({"Q1", {"P1"}});
        spbed::add_queue({"Q2", {"P2"}});
    }
    void TearDown() override {
        lmfree(fr.ses.spoolcache);
        fr.ses.spoolcache = nullptr;
        spbed::Bed::TearDown();
    }
    SpoolerContextHandle *open(const std::string &name, uint32_t access = 0x8) {
        SpoolerDefaults d = {nullptr, nullptr, 0, access};
        SpoolerContextHandle *ctx = nullptr;
        EXPECT_EQ(SpoolerOpenPrinter(name.c_str(), &d, nullptr, 0, &ctx), 1) << name;
        return ctx;
    }
    void jobs(int n, const char *queue = "Q1") {
        for (int i = 1; i <= n; i++) {
            jobdouble::Job j;
            j.id = uint16_t(i);
            j.queue = queue;
            j.position = uint16_t(i);
            j.document = "doc" + std::to_string(i);
            model.jobs.push_back(j);
        }
    }
};

TEST(SpJobStatus, LanManagerStatusWords) {
    struct Case {
        uint16_t lm;
        uint32_t want;
    } cases[] = {
        {0x0000, 0x00},
        {0x0001, 0x01},
        {0x0002, 0x08},
        {0x0003, 0x10},
        {0x0003 | 0x4, 0x90},
        {0x0003 | 0x10, 0x12},
        {0x0003 | 0x4 | 0x10, 0x92},
        {0x8001, 0x05},
        {0x8003, 0x14},
        {0x0001 | 0x4 | 0x10, 0x01}, // complete and error count only while printing
    };
    for (const Case &c : cases)
        EXPECT_EQ(SpoolerJobStatus(c.lm), c.want) << std::hex << c.lm;
}

// GetJob at both levels, byte for byte: fixed part, strings from the end in layout order, the
// level-2 DEVMODE 4-aligned below them.
TEST_F(SpJob, GetJobGoldenLayouts) {
    jobdouble::Job j;
    j.id = 17;
    j.notify = "N";
    j.status = 0x0001;
    j.priority = 7;
    j.position = 2;
    j.size = 4096;
    j.pages = 3;
    j.submitted = 86400 + 3600; // 1970-01-02 01:00 in the server's (UTC) time
    model.jobs.push_back(j);
    SpoolerContextHandle *ctx = open("Q1");
    ASSERT_NE(ctx, nullptr);
    SpoolerHandle *h = ctx->handle;

    uint32_t needed = 0;
    std::vector<unsigned char> b(138, 0xEE);
    EXPECT_EQ(SpoolerGetJob(h, 17, 1, b.data(), 137, &needed), 0);
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_EQ(needed, 138u);
    ASSERT_EQ(SpoolerGetJob(h, 17, 1, b.data(), 138, &needed), 1);
    const uint32_t want1[] = {17, 132, 124, 112, 72, 64, 0, 0x1, 7, 2, 3, 0};
    for (size_t i = 0; i < 12; i++)
        EXPECT_EQ(u32(b, 4 * i), want1[i]) << "word " << i;
    const uint16_t st[8] = {1970, 1, 5, 2, 1, 0, 0, 0};
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(b[48 + 2 * k] | b[49 + 2 * k] << 8, st[k]) << "SYSTEMTIME word " << k;
    EXPECT_EQ(str(b, 0, 4), "Q1");
    EXPECT_EQ(str(b, 0, 8), "PC1");
    EXPECT_EQ(str(b, 0, 12), "ALICE");
    EXPECT_EQ(str(b, 0, 16), "Unix job number  17");
    EXPECT_EQ(str(b, 0, 20), "RAW");

    // Level 2 with a 74-byte DEVMODE: 104 + 184 bytes of strings + 74, rounded up to 364.
    std::vector<unsigned char> dm(74, 0x5A);
    dm[68] = 74;
    dm[69] = dm[70] = dm[71] = 0;
    h->devmode = dm;
    std::vector<unsigned char> b2(364, 0xEE);
    ASSERT_EQ(SpoolerGetJob(h, 17, 2, b2.data(), 364, &needed), 1);
    EXPECT_EQ(needed, 364u);
    const uint32_t want2[] = {17,  358, 350, 338, 298, 294, 286, 268, 0, 180,
                              104, 0,   0,   0x1, 7,   2,   0,   0,   3, 4096};
    for (size_t i = 0; i < 20; i++)
        EXPECT_EQ(u32(b2, 4 * i), want2[i]) << "word " << i;
    EXPECT_EQ(str(b2, 0, 20), "N");
    EXPECT_EQ(str(b2, 0, 28), "winprint");
    EXPECT_EQ(str(b2, 0, 36), SpoolerGetGlobals()->default_driver_text);
    EXPECT_EQ(memcmp(b2.data() + 104, dm.data(), 74), 0);
    EXPECT_EQ(u32(b2, 96), 0u);  // time
    EXPECT_EQ(u32(b2, 100), 0u); // pages printed
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
}

TEST_F(SpJob, EnumJobsWindowsAndDeletingJobs) {
    jobs(5);
    SpoolerContextHandle *ctx = open("Q1");
    ASSERT_NE(ctx, nullptr);
    std::vector<unsigned char> b(4096);
    uint32_t needed = 0, returned = 0;
    ASSERT_EQ(SpoolerEnumJobs(ctx->handle, 2, 1, 1, b.data(), 4096, &needed, &returned), 1);
    ASSERT_EQ(returned, 1u);
    EXPECT_EQ(u32(b, 0), 3u);
    EXPECT_EQ(u32(b, 36), 3u); // position: its ordinal in the enumeration
    EXPECT_EQ(str(b, 0, 16), "doc3");
    // Past the end: no jobs, success.
    ASSERT_EQ(SpoolerEnumJobs(ctx->handle, 5, 9, 1, b.data(), 4096, &needed, &returned), 1);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(needed, 0u);

    model.jobs.resize(3);
    model.jobs[1].status = 0x8000;
    ASSERT_EQ(SpoolerEnumJobs(ctx->handle, 0, 3, 2, b.data(), 4096, &needed, &returned), 1);
    ASSERT_EQ(returned, 2u);
    EXPECT_EQ(u32(b, 0), 1u);
    EXPECT_EQ(u32(b, 104), 3u);
    EXPECT_EQ(u32(b, 104 + 60), 3u); // the deleting job used up position 2
    model.list_fails = true;
    EXPECT_EQ(SpoolerEnumJobs(ctx->handle, 0, 3, 2, b.data(), 4096, &needed, &returned), 1);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
}

// A too-small call parks its answer for its own printer: a too-small call for another printer
// gets that printer's jobs, never the parked ones.
TEST_F(SpJob, EnumJobsResultCachePerPrinter) {
    jobs(2);
    jobdouble::Job other;
    other.id = 9;
    other.queue = "Q2";
    other.document = "other";
    model.jobs.push_back(other);
    SpoolerContextHandle *q1 = open("Q1"), *q2 = open("Q2");
    ASSERT_TRUE(q1 && q2);
    uint32_t needed = 0, returned = 0, needed2 = 0;
    unsigned char small[8];
    EXPECT_EQ(SpoolerEnumJobs(q1->handle, 0, 9, 1, small, 8, &needed, &returned), 0);
    EXPECT_EQ(GetLastError(), 122u);
    model.jobs[0].document = "doc9";
    EXPECT_EQ(SpoolerEnumJobs(q2->handle, 0, 9, 1, small, 8, &needed2, &returned), 0);
    EXPECT_EQ(GetLastError(), 122u);
    std::vector<unsigned char> b(needed2);
    ASSERT_EQ(SpoolerEnumJobs(q2->handle, 0, 9, 1, b.data(), needed2, &needed2, &returned), 1);
    ASSERT_EQ(returned, 1u);
    EXPECT_EQ(str(b, 0, 16), "other");
    b.assign(needed, 0);
    ASSERT_EQ(SpoolerEnumJobs(q1->handle, 0, 9, 1, b.data(), needed, &needed, &returned), 1);
    ASSERT_EQ(returned, 2u);
    EXPECT_EQ(str(b, 0, 16), "doc9"); // Q2's small call took the session's one cache entry
    EXPECT_EQ(RpcClosePrinter(&q1), 0u);
    EXPECT_EQ(RpcClosePrinter(&q2), 0u);
}

TEST_F(SpJob, SetJobRightsAndChanges) {
    jobs(1);
    SpoolerContextHandle *ctx = open("Q1");
    ASSERT_NE(ctx, nullptr);
    SpoolerHandle *h = ctx->handle;
    h->client_user = "alice"; // the session has no account: the handle's user is the caller
    SpoolerJobInfo1 i1{};
    i1.priority = 100;
    EXPECT_EQ(SpoolerSetJob(h, 1, 1, &i1, 0), 0);
    EXPECT_EQ(GetLastError(), 1800u);
    i1.priority = 6; // an owner may not raise it
    EXPECT_EQ(SpoolerSetJob(h, 1, 1, &i1, 0), 0);
    EXPECT_EQ(GetLastError(), 5u);
    i1.priority = 4;
    i1.document = "renamed";
    ASSERT_EQ(SpoolerSetJob(h, 1, 1, &i1, 0), 1);
    EXPECT_EQ(model.jobs[0].priority, 4);
    EXPECT_EQ(model.jobs[0].document, "renamed");
    EXPECT_EQ(h->doc_state, uint32_t(SPD_ABORTED));

    h->client_user = "bob"; // neither owner nor administrator
    EXPECT_EQ(SpoolerSetJob(h, 1, 0, nullptr, 1), 0);
    EXPECT_EQ(GetLastError(), 5u);
    h->granted |= 0x4; // an administrator may raise it
    i1.priority = 60;
    ASSERT_EQ(SpoolerSetJob(h, 1, 1, &i1, 0), 1);
    EXPECT_EQ(model.jobs[0].priority, 60);

    model.log.clear();
    struct Case {
        uint32_t command;
        int ok;
        const char *log;
    } cases[] = {
        {1, 1, "control 1 3 0x4000000b"},
        {2, 1, "control 1 5 0x4000000c"},
        {4, 1, "restart 1"},
        {9, 0, ""},
        {5, 1, "control 1 0 0x4000000d"},
    };
    for (const Case &c : cases) {
        model.log.clear();
        EXPECT_EQ(SpoolerSetJob(h, 1, 0, nullptr, c.command), c.ok) << c.command;
        EXPECT_EQ(model.log.empty() ? "" : model.log[0], c.log) << c.command;
    }
    // The job is gone: delete succeeds and leaves the document aborted.
    h->doc_state = SPD_STARTED;
    h->job_id = 77;
    EXPECT_EQ(SpoolerSetJob(h, 1, 0, nullptr, 5), 1);
    EXPECT_EQ(h->doc_state, uint32_t(SPD_ABORTED));
    EXPECT_EQ(h->job_id, 0u);
    EXPECT_EQ(SpoolerSetJob(h, 1, 3, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), 124u);
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
}

// An administrator of Q2 reaches no job of Q1 through its Q2 handle; a server handle finds
// every job.
TEST_F(SpJob, PrinterHandleReachesOnlyItsQueue) {
    jobs(1, "Q1");
    SpoolerContextHandle *q2 = open("Q2", 0x4 | 0x8);
    ASSERT_NE(q2, nullptr);
    ASSERT_TRUE(SpoolerHasAccess(0x4, q2->handle));
    EXPECT_EQ(RpcSetJob(q2, 1, nullptr, 5), 0u); // answered as a job that is gone
    ASSERT_EQ(model.jobs.size(), 1u);
    EXPECT_TRUE(model.log.empty());
    unsigned char b[512];
    uint32_t needed = 0;
    EXPECT_EQ(RpcGetJob(q2, 1, 1, b, sizeof b, &needed), 87u);

    SpoolerContextHandle *srv = open(server(), 0x4);
    ASSERT_NE(srv, nullptr);
    EXPECT_EQ(RpcGetJob(srv, 1, 1, b, sizeof b, &needed), 0u);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(RpcClosePrinter(&q2), 0u);
    EXPECT_EQ(RpcClosePrinter(&srv), 0u);
}

} // namespace
