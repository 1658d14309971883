// The spoolss managers: argument checks in the order of the common frame, the worker's answer
// and the operations that answer without a worker.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "core/messages.h"
#include "srvspool/spjob.h"
#include "sp_jobdouble.h"
#include "srvspool/spmgr.h"
#include "srvspool/spool.h"

namespace {

// Calls the spoolss managers directly and compares their Win32 return codes, mostly through tables
// of arguments and expected answers. The fixture installs this function as the enumeration access
// check, so the argument checks decide the answers. Handle tests build bare printer handles with
// open_printer and give them back by close or rundown, with the global handle count showing that
// none is left. The last test adds the job double and runs its calls in a fixed order on one
// handle, so later rows depend on earlier ones.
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
        // Both managers share this signature, which lets one table of cases run against each.
        EnumManager fn;
        const char *arg; // environment or print processor
        // Bytes for the single entry: 22 is a 4-byte string offset plus winprint as nine two-byte
        // characters, terminator included.
        uint32_t needed;
    } mgrs[] = {
        {"print processors", RpcEnumPrintProcessors, nullptr, 22},
        {"datatypes", RpcEnumPrintProcessorDatatypes, "winprint", 12},
    };
    unsigned char buf[64];
    // Shared by all cases, so the checks after the inner loop see what the last, successful case
    // stored.
    uint32_t needed = 0, returned = 0;
    for (const Mgr &m : mgrs) {
        SCOPED_TRACE(m.what);
        struct Case {
            unsigned char *buffer;
            uint32_t size;
            uint32_t *needed, *returned;
            uint32_t level;
            // 1784 is a null buffer with a nonzero size, 87 a bad parameter, 124 a bad level and
            // 122 a buffer that is too small. The second row breaks several rules at once and must
            // still give 1784. A null buffer of size 0 is a valid size query, so it gets 122.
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
    // An environment this server does not accept gives 87, while another server's name gives 123,
    // invalid name.
    EXPECT_EQ(RpcEnumPrintProcessors(nullptr, "Windows 4.0", 1, buf, 64, &needed, &returned), 87u);
    EXPECT_EQ(RpcEnumPrintProcessors("\\\\OTHER", nullptr, 1, buf, 64, &needed, &returned), 123u);
}

TEST_F(SpMgr, AnswersWithoutAWorker) {
    // Nonzero start values, so the zeros expected below prove that both counters were written.
    uint32_t needed = 5, returned = 5;
    // Level 9 and a null buffer of 100 bytes would be refused by the enumerations above; here
    // neither is an error.
    EXPECT_EQ(RpcEnumMonitors(nullptr, 9, nullptr, 100, &needed, &returned), 0u);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(returned, 0u);
    // A well-formed name and a null one get the same 123.
    EXPECT_EQ(RpcAddPrinterConnection("\\\\X\\Q"), 123u);
    EXPECT_EQ(RpcDeletePrinterConnection(nullptr), 123u);
    // 120 is the Win32 code for a call that is not implemented.
    EXPECT_EQ(RpcSetAllocFailCount(nullptr, 1, nullptr, nullptr, nullptr), 120u);
}

// Skips the normal open, so the printer has no name and no access has been granted. That is why
// some job-side rows expect 6 or 5. The caller must release the result through close or rundown.
SpoolerContextHandle *open_printer() {
    SpoolerHandle *h = SpoolerNewHandleRecord();
    h->kind = SPH_PRINTER;
    h->printer = new SpoolerPrinter{};
    return SpoolerWrapHandle(h);
}

// Close clears the caller's handle; a closed, foreign or null one gives 6 and stays as it was.
// The rundown releases a handle exactly like close.
TEST_F(SpMgr, CloseAndRundown) {
    // Taken before the first open, so the comparison at the end covers both the close and the
    // rundown.
    uint32_t before = SpoolerHandleCount();
    SpoolerContextHandle *ctx = open_printer();
    // A second copy of the pointer: close clears only the variable it is given, so this one stays
    // non-null and must be recognised as closed.
    SpoolerContextHandle *stale = ctx;
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(RpcClosePrinter(&stale), 6u);
    EXPECT_NE(stale, nullptr);
    // Lives on the stack and never went through SpoolerWrapHandle, so the refusal must neither
    // free nor clear it.
    SpoolerContextHandle foreign{0x6061, 0, nullptr};
    SpoolerContextHandle *fp = &foreign;
    EXPECT_EQ(RpcClosePrinter(&fp), 6u);
    EXPECT_EQ(fp, &foreign);
    EXPECT_EQ(RpcClosePrinter(nullptr), 6u);
    // ctx is null by now, so this is a valid address holding a null handle, unlike the null
    // address just before.
    EXPECT_EQ(RpcClosePrinter(&ctx), 6u);

    SpoolerContextRundown(open_printer());
    EXPECT_EQ(SpoolerHandleCount(), before);
    // Nothing to compare: a null context only has to be tolerated.
    SpoolerContextRundown(nullptr);
}

TEST(SpDevMode, Containers) {
    auto devmode = [](size_t count, uint16_t size, uint16_t extra) {
        // At least 72 bytes even for a smaller count, so that the writes at 68 to 71 stay in
        // bounds. The count handed to the check can still be 40 or 71.
        std::vector<unsigned char> d(count < 72 ? 72 : count, 0);
        // Size and extra are 16-bit little-endian fields: 220 is stored as 0xDC, 0x00.
        d[68] = uint8_t(size);
        d[69] = uint8_t(size >> 8);
        d[70] = uint8_t(extra);
        d[71] = uint8_t(extra >> 8);
        return d;
    };
    // The accepted rows have a count of at least 72 and size plus extra within it. 156 + 64 = 220
    // just fits a count of 220, whereas 188 + 100 = 288 does not.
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
    // No DEVMODE at all is valid, but only with a count of 0.
    EXPECT_EQ(SpoolerCheckDevModeContainer(0, nullptr), 1);
    EXPECT_EQ(SpoolerCheckDevModeContainer(100, nullptr), 0);
}

} // namespace

namespace {

// The managers of the job side's operations: their frames answer first, then the worker (jobs
// and documents over the job double; the others over no started spooler).
TEST_F(SpMgr, JobSideFrames) {
    // Declared first and so destroyed last: the handle is closed at the end while the double is
    // still in place.
    jobdouble::Use use;
    SpoolerContextHandle *ctx = open_printer();
    // Carries the right tag and a live handle, yet must be refused: a matching content does not
    // make a context valid.
    SpoolerContextHandle foreign{SPOOLER_CONTEXT_TAG, 0, ctx->handle};
    unsigned char buf[64];
    uint32_t n = 7, r = 7, type = 0, major = 0, minor = 0;
    char name[32];
    SpoolerDocInfo1 doc = {"doc", nullptr, "RAW"};
    SpoolerDriverInfo drv = {3,       "HP",    "Windows NT x86", "d.dll", "d.dat",
                             "c.dll", nullptr, nullptr,          nullptr, nullptr};
    SpoolerFormInfo1 mine = {0, "Mine", 10, 10, 0, 0, 10, 10};
    // A copy, so that emptying the path leaves drv intact for the rows that need a complete
    // driver.
    SpoolerDriverInfo nopath = drv;
    nopath.driver_path = "";
    // Each container pairs a level with a structure. doc2, d4 and f2 have a structure but a
    // refused level; none1 and j1 have level 1 but no structure.
    SpoolerPrinterContainer doc1 = {1, &doc}, doc2 = {2, &doc}, none1 = {1, nullptr},
                            d3 = {3, &drv}, d4 = {4, &drv}, dbad = {2, &nopath}, f1 = {1, &mine},
                            f2 = {2, buf}, j1 = {1, nullptr};
    struct Case {
        const char *what;
        // The calls run while the array is being initialised, in the order of the rows. The
        // document rows rely on this: start, page, write and abort come in turn, and ending the
        // document after the abort gives 3003, no document started. Moving or inserting a row can
        // change the answers of later ones.
        uint32_t got, want;
    } cases[] = {
        {"SetJob foreign handle", RpcSetJob(&foreign, 1, nullptr, 0), 6},
        {"SetJob level without structure", RpcSetJob(ctx, 1, &j1, 0), 87},
        {"SetJob job 0", RpcSetJob(ctx, 0, nullptr, 1), 87},
        {"SetJob of a job that is gone", RpcSetJob(ctx, 1, nullptr, 1), 0},
        {"GetJob null buffer", RpcGetJob(ctx, 1, 1, nullptr, 8, &n), 1784},
        {"GetJob level 3", RpcGetJob(ctx, 1, 3, buf, 64, &n), 124},
        {"GetJob of no job", RpcGetJob(ctx, 1, 2, buf, 64, &n), 87},
        {"EnumJobs null counter", RpcEnumJobs(ctx, 0, 9, 1, buf, 64, &n, nullptr), 87},
        {"EnumJobs", RpcEnumJobs(ctx, 0, 9, 1, buf, 64, &n, &r), 0},
        {"AddPrinterDriver null", RpcAddPrinterDriver(nullptr, nullptr), 87},
        {"AddPrinterDriver level 4", RpcAddPrinterDriver(nullptr, &d4), 124},
        {"AddPrinterDriver no path", RpcAddPrinterDriver(nullptr, &dbad), 87},
        {"AddPrinterDriver, spooler not started", RpcAddPrinterDriver(nullptr, &d3), 1906},
        {"EnumPrinterDrivers level 4", RpcEnumPrinterDrivers(nullptr, nullptr, 4, buf, 64, &n, &r),
         124},
        {"GetPrinterDriver, no driver", RpcGetPrinterDriver(ctx, nullptr, 3, buf, 64, &n), 1797},
        {"GetPrinterDriverDirectory level 2",
         RpcGetPrinterDriverDirectory(nullptr, nullptr, 2, buf, 64, &n), 124},
        {"DeletePrinterDriver, spooler not started",
         RpcDeletePrinterDriver(nullptr, nullptr, nullptr), 1906},
        {"StartDocPrinter DOC_INFO 2", RpcStartDocPrinter(ctx, &doc2, &n), 87},
        {"StartDocPrinter no structure", RpcStartDocPrinter(ctx, &none1, &n), 87},
        {"StartDocPrinter no job out", RpcStartDocPrinter(ctx, &doc1, nullptr), 87},
        {"StartDocPrinter", RpcStartDocPrinter(ctx, &doc1, &n), 0},
        {"StartPagePrinter", RpcStartPagePrinter(ctx), 0},
        {"WritePrinter size 0", RpcWritePrinter(ctx, buf, 0, &n), 87},
        {"WritePrinter", RpcWritePrinter(ctx, buf, 4, &n), 0},
        {"EndPagePrinter", RpcEndPagePrinter(nullptr), 6},
        {"AbortPrinter", RpcAbortPrinter(ctx), 0},
        {"EndDocPrinter after abort", RpcEndDocPrinter(ctx), 3003},
        {"AddJob level 2", RpcAddJob(ctx, 2, buf, 64, &n), 124},
        {"AddJob without a printer name", RpcAddJob(ctx, 1, buf, 64, &n), 6},
        {"ScheduleJob without a printer name", RpcScheduleJob(ctx, 5), 6},
        {"GetPrinterData null data", RpcGetPrinterData(ctx, "v", &type, nullptr, 4, &n), 1784},
        {"GetPrinterData null type", RpcGetPrinterData(ctx, "v", nullptr, buf, 4, &n), 87},
        {"GetPrinterData, spooler not started", RpcGetPrinterData(ctx, "v", &type, buf, 4, &n),
         1906},
        {"SetPrinterData null value", RpcSetPrinterData(ctx, nullptr, 4, buf, 4), 87},
        {"AddForm null container", RpcAddForm(ctx, nullptr), 1784},
        {"AddForm level 2", RpcAddForm(ctx, &f2), 124},
        {"AddForm without a caller", RpcAddForm(ctx, &f1), 5},
        {"DeleteForm empty", RpcDeleteForm(ctx, ""), 87},
        {"GetForm level 2", RpcGetForm(ctx, "A4", 2, buf, 64, &n), 124},
        {"SetForm null name", RpcSetForm(ctx, nullptr, &f1), 87},
        {"EnumForms too small", RpcEnumForms(ctx, 1, buf, 64, &n, &r), 122},
        {"GetPrinterDriver2 no server version",
         RpcGetPrinterDriver2(ctx, nullptr, 3, buf, 64, &n, 3, 0, nullptr, &minor), 87},
        {"GetPrinterDriver2",
         RpcGetPrinterDriver2(ctx, nullptr, 3, buf, 64, &n, 3, 0, &major, &minor), 1797},
        {"EnumPrinterData null type",
         RpcEnumPrinterData(ctx, 0, name, 32, &n, nullptr, buf, 64, &r), 87},
        {"EnumPrinterData, spooler not started",
         RpcEnumPrinterData(ctx, 0, name, 32, &n, &type, buf, 64, &r), 1906},
        {"DeletePrinterData null", RpcDeletePrinterData(ctx, nullptr), 87},
        {"DeletePrinterData without administer", RpcDeletePrinterData(ctx, "v"), 5},
    };
    // Every call has already been made by now; the loop only compares, so one wrong answer does
    // not stop the others from being reported.
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(major, 0u); // the server-version outs are not written
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
}

} // namespace
