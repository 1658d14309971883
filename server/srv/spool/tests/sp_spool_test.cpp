// Spool files over the real print model: SpoolerOpenSpoolFile starts a print request on the
// queue and opens its data file as a file of the caller's tree, SpoolerWriteSpoolFile appends to
// it and SpoolerCloseSpoolFile submits the request, or with abandon cancels it. The print system
// is the bed's double with requests added: started, read back, submitted and cancelled.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "sp_bed.h"
#include "srvfake.h"
#include "srvspool/spjob.h"
#include "srvspool/spmgr.h"
#include "srvspool/spool.h"
#include "srvsmb/trees.h"

namespace {

// The requests of the print system double: their data file and what became of them.
struct Request {
    std::string dest, path, submitted, title, user;
    bool cancelled = false;
};
std::map<long, Request> requests;
long next_request = 500;
std::string spool_dir;

long reqno_of(const char *id) {
    return long(reinterpret_cast<intptr_t>(id));
}
int d_start(void *request, long, char *buf) {
    auto *ji = static_cast<PSI_jobinfo *>(request);
    long n = next_request++;
    ji->w[0].num = n;
    Request r;
    r.dest = ji->w[3].text ? ji->w[3].text : "";
    r.path = spool_dir + "/d" + std::to_string(n);
    snprintf(buf, 1024, "%s", r.path.c_str());
    requests[n] = r;
    return 0;
}
int d_jobinfo(const char *id, PSI_jobinfo **cell) {
    auto it = requests.find(reqno_of(id));
    if (it == requests.end()) {
        PSI_errno = 20010;
        return -1;
    }
    auto *ji = static_cast<PSI_jobinfo *>(lmcalloc(1, sizeof(PSI_jobinfo)));
    ji->w[0].num = it->first;
    ji->w[1].text = lmstrdup("ALICE/PC1");
    ji->w[3].text = lmstrdup(it->second.dest.c_str());
    ji->w[4].list = static_cast<char **>(lmcalloc(2, sizeof(char *)));
    ji->w[9].text = lmstrdup("dostext");
    *cell = ji;
    return 0;
}
int d_size(void *request, long *size, time_t *when) {
    auto *ji = static_cast<PSI_jobinfo *>(request);
    *size = long(ozktest::read_file(requests[long(ji->w[0].num)].path).size());
    *when = 1000;
    return 0;
}
int d_submit(void *request) {
    auto *ji = static_cast<PSI_jobinfo *>(request);
    Request &r = requests[long(ji->w[0].num)];
    r.submitted = ozktest::read_file(r.path);
    return 0;
}
int d_setjobinfo(void *request, long) {
    auto *ji = static_cast<PSI_jobinfo *>(request);
    Request &r = requests[long(ji->w[0].num)];
    r.title = ji->w[8].text ? ji->w[8].text : "";
    r.user = ji->w[1].text ? ji->w[1].text : "";
    return 0;
}
int d_cancel(const char *, long reqno) {
    requests[reqno].cancelled = true;
    return 0;
}
// Requests stay listed (held) until they are cancelled.
PSI_jobstatus *listed(bool with_dest) {
    PSI_jobstatus *head = nullptr, **tail = &head;
    for (auto &r : requests) {
        if (r.second.cancelled)
            continue;
        auto *j = static_cast<PSI_jobstatus *>(lmcalloc(1, sizeof(PSI_jobstatus)));
        j->w[0].num = r.first;
        j->w[2].text = lmstrdup(with_dest ? r.second.dest.c_str() : "");
        *tail = j;
        tail = reinterpret_cast<PSI_jobstatus **>(&j->w[4].link);
    }
    if (!head)
        PSI_errno = 20010;
    return head;
}
int d_spooled(const char *, PSI_jobstatus **cell) {
    return (*cell = listed(false)) ? 0 : -1;
}
int d_allspooled(PSI_jobstatus **chain) {
    return (*chain = listed(true)) ? 0 : -1;
}
int d_exists(const char *id) {
    return requests.count(reqno_of(id)) ? 0 : -1;
}

struct SpSpool : spbed::Bed {
    FakeRequest fr;
    SHAREENTRY ipc{};
    TreeConnect tree{};
    static void SetUpTestSuite() {
        spbed::Bed::SetUpTestSuite();
        std::string none = ozktest::fresh_dir("fsaddon");
        Ini_kadd(INI_FSADDONPATH, none.c_str());
        Ini_kadd(INI_FSLIBPATH, (none + "/nolib").c_str());
        FSI_init();
        table.StartRequest = d_start;
        table.GetJobInfo = d_jobinfo;
        table.GetJobSizeAndTime = d_size;
        table.UpdateRequestAndSubmit = d_submit;
        table.CancelRequest = d_cancel;
        table.SetJobInfo = d_setjobinfo;
        table.RequestExists = d_exists;
        table.GetPrintersSpooledRequests = d_spooled;
        table.GetAllSpooledRequests = d_allspooled;
    }
    void SetUp() override {
        spbed::Bed::SetUp();
        spbed::add_queue({"Q1", {"P1"}});
        spool_dir = ozktest::fresh_dir("spool");
        requests.clear();
        strcpy(ipc.sharename, "IPC$");
        tree.share = &ipc;
        tree.filemap = PtrMap.newptrmap(0);
        tree.session = &fr.ses;
        fr.req.tree = &tree;
        strcpy(fr.ses.clientname, "PC1");
    }
    void TearDown() override {
        fr.req.tree = nullptr;
        PtrMap.freeptrmap(tree.filemap);
        spbed::Bed::TearDown();
    }
};

TEST_F(SpSpool, DocumentIsSubmittedWithItsBytes) {
    std::string path;
    uint32_t job = 0, file = 0;
    ASSERT_EQ(SpoolerOpenSpoolFile("Q1", "ALICE", &path, &job, &file), 1);
    EXPECT_EQ(job, 500u);
    ASSERT_EQ(requests.count(500), 1u);
    EXPECT_EQ(path, requests[500].path);
    EXPECT_TRUE(std::filesystem::exists(path));
    std::string sent;
    for (int i = 0; i < 3; i++) {
        std::string chunk(65536 + i, char('a' + i));
        uint32_t written = 0;
        ASSERT_EQ(SpoolerWriteSpoolFile(reinterpret_cast<const unsigned char *>(chunk.data()),
                                        uint32_t(chunk.size()), &written, file),
                  1);
        EXPECT_EQ(written, chunk.size());
        sent += chunk;
    }
    EXPECT_TRUE(PrintJobFind(500, nullptr, nullptr) != nullptr);
    ASSERT_EQ(SpoolerCloseSpoolFile(file, 0), 1);
    EXPECT_TRUE(requests[500].submitted == sent)
        << requests[500].submitted.size() << " bytes submitted of " << sent.size();
    EXPECT_FALSE(requests[500].cancelled);
    // The file is gone from the tree: a second close or a write finds nothing.
    EXPECT_EQ(SpoolerCloseSpoolFile(file, 0), 0);
    uint32_t written = 7;
    fr.clear();
    EXPECT_EQ(
        SpoolerWriteSpoolFile(reinterpret_cast<const unsigned char *>("x"), 1, &written, file), 0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(fr.status(), 0xC0000008u);
}

TEST_F(SpSpool, AbandonedDocumentIsCancelled) {
    std::string path;
    uint32_t job = 0, file = 0;
    ASSERT_EQ(SpoolerOpenSpoolFile("Q1", "ALICE", &path, &job, &file), 1);
    uint32_t written = 0;
    ASSERT_EQ(
        SpoolerWriteSpoolFile(reinterpret_cast<const unsigned char *>("data"), 4, &written, file),
        1);
    ASSERT_EQ(SpoolerCloseSpoolFile(file, 1), 1);
    EXPECT_TRUE(requests[job].submitted.empty());
    EXPECT_TRUE(requests[job].cancelled);
}

// The document calls over the real spool files: the bytes written between StartDoc and EndDoc
// are what the print system is handed.
TEST_F(SpSpool, DocumentCallsReachThePrintSystem) {
    SpoolerDefaults d = {nullptr, nullptr, 0, 0x8};
    SpoolerContextHandle *ctx = nullptr;
    ASSERT_EQ(SpoolerOpenPrinter("Q1", &d, nullptr, 0, &ctx), 1);
    SpoolerDocInfo1 doc = {"report", nullptr, "RAW"};
    uint32_t job = 0, written = 0;
    ASSERT_EQ(SpoolerStartDoc(ctx->handle, &doc, &job), 1) << GetLastError();
    std::string sent;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(SpoolerStartPage(ctx->handle), 1);
        std::string chunk(65536, char('0' + i));
        ASSERT_EQ(SpoolerWritePrinter(ctx->handle,
                                      reinterpret_cast<const unsigned char *>(chunk.data()),
                                      uint32_t(chunk.size()), &written),
                  1);
        sent += chunk;
    }
    ASSERT_EQ(SpoolerEndDoc(ctx->handle), 1) << GetLastError();
    EXPECT_TRUE(requests[job].submitted == sent)
        << requests[job].submitted.size() << " bytes submitted of " << sent.size();
    // The request carries the handle's document name and its three pages.
    EXPECT_EQ(requests[job].title, "report");
    EXPECT_NE(requests[job].user.find("#pages=3"), std::string::npos) << requests[job].user;
    // A second document, abandoned: its request is cancelled.
    ASSERT_EQ(SpoolerStartDoc(ctx->handle, &doc, &job), 1);
    ASSERT_EQ(SpoolerAbortPrinter(ctx->handle), 1);
    EXPECT_TRUE(requests[job].cancelled);
    EXPECT_TRUE(requests[job].submitted.empty());
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
}

TEST_F(SpSpool, UnknownQueueFailsWithTheRequestError) {
    std::string path;
    uint32_t job = 0, file = 0;
    fr.clear();
    EXPECT_EQ(SpoolerOpenSpoolFile("NOSUCH", "ALICE", &path, &job, &file), 0);
    EXPECT_EQ(fr.status(), 0xC0000001u);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(SpoolerOpenSpoolFile("", "ALICE", &path, &job, &file), 0);
    EXPECT_EQ(GetLastError(), 6u);
}

} // namespace
