// The spoolss managers: argument checks in the order of the common frame, the worker's answer
// and the operations that answer without a worker.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "core/messages.h"
#include "srvprint/spmgr.h"
#include "srvprint/spool.h"

namespace {

int allow() {
    return 1;
}

struct SpMgr : ::testing::Test {
    void SetUp() override { SpoolerServerEnumAccess = allow; }
};

using EnumManager = uint32_t (*)(const char *, const char *, uint32_t, unsigned char *, uint32_t,
                                 uint32_t *, uint32_t *);

// Hostile arguments for both fixed enumerations: the first failing check answers.
TEST_F(SpMgr, EnumerationChecksInOrder) {
    struct Mgr {
        const char *what;
        EnumManager fn;
        const char *arg; // environment or print processor
        uint32_t needed;
    } mgrs[] = {
        {"print processors", RpcEnumPrintProcessors, nullptr, 22},
        {"datatypes", RpcEnumPrintProcessorDatatypes, "winprint", 12},
    };
    unsigned char buf[64];
    uint32_t needed = 0, returned = 0;
    for (const Mgr &m : mgrs) {
        SCOPED_TRACE(m.what);
        struct Case {
            unsigned char *buffer;
            uint32_t size;
            uint32_t *needed, *returned;
            uint32_t level;
            uint32_t want;
        } cases[] = {
            {nullptr, 1, &needed, &returned, 1, 1784},
            {nullptr, 0xFFFFFFFF, nullptr, nullptr, 9, 1784},
            {buf, 64, nullptr, &returned, 1, 87},
            {buf, 64, &needed, nullptr, 1, 87},
            {buf, 64, &needed, &returned, 0, 124},
            {buf, 64, &needed, &returned, 2, 124},
            {nullptr, 0, &needed, &returned, 1, 122},
            {buf, 1, &needed, &returned, 1, 122},
            {buf, 64, &needed, &returned, 1, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.size);
            SetLastError(4321); // a stale code must not leak into the answer
            EXPECT_EQ(m.fn(nullptr, m.arg, c.level, c.buffer, c.size, c.needed, c.returned),
                      c.want);
        }
        EXPECT_EQ(needed, m.needed);
        EXPECT_EQ(returned, 1u);
    }
    // The print-processor name is checked before everything else.
    EXPECT_EQ(RpcEnumPrintProcessorDatatypes(nullptr, nullptr, 9, nullptr, 5, nullptr, nullptr),
              87u);
    EXPECT_EQ(RpcEnumPrintProcessors(nullptr, "Windows 4.0", 1, buf, 64, &needed, &returned), 87u);
    EXPECT_EQ(RpcEnumPrintProcessors("\\\\OTHER", nullptr, 1, buf, 64, &needed, &returned), 123u);
}

TEST_F(SpMgr, AnswersWithoutAWorker) {
    uint32_t needed = 5, returned = 5;
    EXPECT_EQ(RpcEnumMonitors(nullptr, 9, nullptr, 100, &needed, &returned), 0u);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(RpcAddPrinterConnection("\\\\X\\Q"), 123u);
    EXPECT_EQ(RpcDeletePrinterConnection(nullptr), 123u);
    EXPECT_EQ(RpcSetAllocFailCount(nullptr, 1, nullptr, nullptr, nullptr), 120u);
}

SpoolerContextHandle *open_printer() {
    SpoolerHandle *h = SpoolerNewHandleRecord();
    h->kind = SPH_PRINTER;
    h->printer = new SpoolerPrinter{};
    return SpoolerWrapHandle(h);
}

// Close clears the caller's handle; a closed, foreign or null one gives 6 and stays as it was.
// The rundown releases a handle exactly like close.
TEST_F(SpMgr, CloseAndRundown) {
    uint32_t before = SpoolerHandleCount();
    SpoolerContextHandle *ctx = open_printer();
    SpoolerContextHandle *stale = ctx;
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(RpcClosePrinter(&stale), 6u);
    EXPECT_NE(stale, nullptr);
    SpoolerContextHandle foreign{0x6061, 0, nullptr};
    SpoolerContextHandle *fp = &foreign;
    EXPECT_EQ(RpcClosePrinter(&fp), 6u);
    EXPECT_EQ(fp, &foreign);
    EXPECT_EQ(RpcClosePrinter(nullptr), 6u);
    EXPECT_EQ(RpcClosePrinter(&ctx), 6u);

    SpoolerContextRundown(open_printer());
    EXPECT_EQ(SpoolerHandleCount(), before);
    SpoolerContextRundown(nullptr);
}

TEST(SpDevMode, Containers) {
    auto devmode = [](size_t count, uint16_t size, uint16_t extra) {
        std::vector<unsigned char> d(count < 72 ? 72 : count, 0);
        d[68] = uint8_t(size);
        d[69] = uint8_t(size >> 8);
        d[70] = uint8_t(extra);
        d[71] = uint8_t(extra >> 8);
        return d;
    };
    struct Case {
        uint32_t count;
        uint16_t size, extra;
        int want;
    } cases[] = {
        {40, 40, 0, 0},   {72, 72, 0, 1},          {220, 156, 64, 1},
        {220, 220, 0, 1}, {188, 220, 0, 0},        {220, 188, 100, 0},
        {71, 71, 0, 0},   {72, 0xFFFF, 0xFFFF, 0}, {0xFFFF, 0xFFFF, 0, 1},
    };
    for (const Case &c : cases) {
        auto d = devmode(c.count, c.size, c.extra);
        EXPECT_EQ(SpoolerCheckDevModeContainer(c.count, d.data()), c.want)
            << c.count << " " << c.size << "+" << c.extra;
    }
    EXPECT_EQ(SpoolerCheckDevModeContainer(0, nullptr), 1);
    EXPECT_EQ(SpoolerCheckDevModeContainer(100, nullptr), 0);
}

} // namespace
