// Printer handles: the check, close and rundown of the handle records.
#include <gtest/gtest.h>

#include "core/messages.h"
#include "srvprint/spool.h"

namespace {

SpoolerContextHandle *open_printer(const char *name) {
    SpoolerHandle *h = SpoolerNewHandleRecord();
    if (!h)
        return nullptr;
    h->kind = SPH_PRINTER;
    h->name = name;
    h->printer = new SpoolerPrinter{};
    h->printer->name = name;
    h->printer->datatype = "RAW";
    return SpoolerWrapHandle(h);
}

TEST(SpHandle, CheckRefusesBadHandles) {
    SpoolerContextHandle *ctx = open_printer("Q1");
    ASSERT_NE(ctx, nullptr);
    SpoolerHandle *h = ctx->handle;
    EXPECT_EQ(SpoolerCheckHandle(h, SPH_SERVER), 1);
    struct Case {
        const char *what;
        uint32_t kind, excluded, tag;
        bool printer;
    } cases[] = {
        {"server handle excluded", SPH_SERVER, SPH_SERVER, SPOOLER_HANDLE_TAG, false},
        {"printer without its record", SPH_PRINTER, 0, SPOOLER_HANDLE_TAG, false},
        {"wrong tag", SPH_PRINTER, 0, 0x1234, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SpoolerHandle fake{};
        fake.tag = c.tag;
        fake.kind = c.kind;
        fake.printer = c.printer ? h->printer : nullptr;
        SetLastError(0);
        EXPECT_EQ(SpoolerCheckHandle(&fake, c.excluded), 0);
        EXPECT_EQ(GetLastError(), 6u);
    }
    SpoolerHandle server{};
    server.tag = SPOOLER_HANDLE_TAG;
    server.kind = SPH_SERVER;
    EXPECT_EQ(SpoolerCheckHandle(&server, 0), 1);
    EXPECT_EQ(SpoolerCheckHandle(nullptr, 0), 0);
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
}

// A closed, foreign or null context gives 6 and leaves the caller's pointer as it was.
TEST(SpHandle, CloseOfAClosedOrForeignHandle) {
    uint32_t before = SpoolerHandleCount();
    SpoolerContextHandle *ctx = open_printer("Q1");
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(SpoolerHandleCount(), before + 1);
    SpoolerContextHandle *copy = ctx;
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
    EXPECT_EQ(SpoolerHandleCount(), before);
    SetLastError(0);
    EXPECT_EQ(SpoolerClosePrinter(&copy), 0);
    EXPECT_EQ(GetLastError(), 6u);
    SpoolerContextHandle foreign{SPOOLER_CONTEXT_TAG, 0, nullptr};
    SpoolerContextHandle *fp = &foreign;
    EXPECT_EQ(SpoolerClosePrinter(&fp), 0);
    EXPECT_EQ(fp, &foreign);
    EXPECT_EQ(SpoolerClosePrinter(nullptr), 0);
    SpoolerContextHandle *none = nullptr;
    EXPECT_EQ(SpoolerClosePrinter(&none), 0);
    EXPECT_EQ(GetLastError(), 6u);
}

// The rundown releases like a close; a discarded handle is freed and cleared.
TEST(SpHandle, RundownAndDiscard) {
    uint32_t before = SpoolerHandleCount();
    SpoolerContextHandle *a = open_printer("Q1");
    SpoolerContextHandle *b = open_printer("Q2");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(SpoolerReleaseHandle(b), 1);
    EXPECT_EQ(SpoolerClosePrinter(&a), 1);
    EXPECT_EQ(SpoolerHandleCount(), before);
    SpoolerHandle *h = SpoolerNewHandleRecord();
    ASSERT_NE(h, nullptr);
    h->doc_state = SPD_STARTED;
    h->job_id = 7;
    SpoolerDiscardHandle(&h);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(SpoolerHandleCount(), before);
    SpoolerDiscardHandle(&h);
}

} // namespace
