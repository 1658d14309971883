// AddPrinter and DeletePrinter over the spooler bed: the checks before anything is stored, the
// queue, share and registry values of a new printer, and the removal of one.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "sp_bed.h"
#include "srvfake.h"
#include "srvspool/spmgr.h"
#include "srvspool/spool.h"
#include "srvshare/srvshare.h"

namespace {

const char kPrinters[] = "System\\CurrentControlSet\\Control\\Print\\Printers";

std::vector<std::string> shares_added, shares_removed;
// Shares the queue's print share as share administration does: the not-shared mark goes.
int add_double(SmbRequest *, void *record, int, uint32_t *, int) {
    const char *name = static_cast<SsShareInfo *>(record)->name;
    shares_added.push_back(name);
    SHAREENTRY e{};
    if (Share_read_sharename(name, &e) == 1) {
        e.perm &= uint16_t(~0x0100);
        Share_write_entry(&e, 0);
    }
    return 0;
}
int remove_double(const char *name, int) {
    shares_removed.push_back(name);
    return 0;
}

uint32_t reg_dword(const std::string &printer, const char *value) {
    REGISTRY_HANDLE *k = nullptr;
    std::string key = std::string(kPrinters) + "\\" + printer;
    if (T_RegOpenKeyEx(srvreg_hklm(), key.c_str(), 0, 0x20019, &k) != 0)
        return 0xFFFFFFFF;
    uint32_t v = 0, type = 0, size = 4;
    if (T_RegQueryValueEx(k, value, nullptr, &type, &v, &size) != 0 || type != REG_DWORD)
        v = 0xFFFFFFFE;
    T_RegCloseKey(k);
    return v;
}

struct SpAdd : spbed::Bed {
    FakeRequest fr;
    void SetUp() override {
        spbed::Bed::SetUp();
        spbed::add_queue({"Q1", {"P1"}});
        shares_added.clear();
        shares_removed.clear();
        SpoolerSrvShareAdd = add_double;
        SpoolerSrvShareRemove = remove_double;
    }
    static SpoolerPrinterInfo2 request(const char *name) {
        SpoolerPrinterInfo2 i{};
        i.printer = name;
        i.share = name;
        i.port = "P1";
        i.driver = "HP LaserJet 4";
        i.comment = "new printer";
        i.location = "Room 9";
        i.processor = "winprint";
        i.attributes = 0x1209;
        i.until = 1438;
        return i;
    }
    uint32_t add(const SpoolerPrinterInfo2 &i, const char *server = nullptr,
                 SpoolerContextHandle **out = nullptr) {
        SpoolerContextHandle *ctx = nullptr;
        SetLastError(0);
        int ok = SpoolerAddPrinter(server, &ctx, 2, &i, nullptr, 0);
        if (!ok) {
            EXPECT_EQ(ctx, nullptr);
            return GetLastError() ? GetLastError() : 0xDEAD;
        }
        if (out)
            *out = ctx;
        else
            EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
        return 0;
    }
};

// Every refusal answers before a queue, share or key exists.
TEST_F(SpAdd, Refusals) {
    struct Case {
        const char *what;
        const char *name;
        void (*edit)(SpoolerPrinterInfo2 *);
        uint32_t want;
    } cases[] = {
        {"13 characters", "ABCDEFGHIJKLM", nullptr, 1801},
        {"empty name", "", nullptr, 1801},
        {"comma", "A,B", nullptr, 1801},
        {"backslash", "A\\B", nullptr, 1801},
        {"slash", "A/B", nullptr, 1801},
        {"control character", "A\tB", nullptr, 1801},
        {"300 characters", nullptr, nullptr, 1801},
        {"until 1439", "NEWP", [](SpoolerPrinterInfo2 *i) { i->until = 1439; }, 1901},
        {"start 1439", "NEWP", [](SpoolerPrinterInfo2 *i) { i->start = 1439; }, 1901},
        {"priority 100", "NEWP", [](SpoolerPrinterInfo2 *i) { i->priority = 100; }, 1800},
        {"processor", "NEWP", [](SpoolerPrinterInfo2 *i) { i->processor = "WINPRINT"; }, 1798},
        {"no processor", "NEWP", [](SpoolerPrinterInfo2 *i) { i->processor = nullptr; }, 1798},
        {"datatype", "NEWP", [](SpoolerPrinterInfo2 *i) { i->datatype = "EMF"; }, 1804},
        {"shared without share name", "NEWP", [](SpoolerPrinterInfo2 *i) { i->share = ""; }, 1215},
        {"existing queue", "Q1", nullptr, 1802},
        {"unknown port", "NEWP", [](SpoolerPrinterInfo2 *i) { i->port = "LPT9"; }, 1796},
        {"no port", "NEWP", [](SpoolerPrinterInfo2 *i) { i->port = ""; }, 87},
    };
    std::string longname(300, 'P');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SpoolerPrinterInfo2 i = request(c.name ? c.name : longname.c_str());
        if (c.edit)
            c.edit(&i);
        EXPECT_EQ(add(i), c.want);
        if (*i.printer) {
            EXPECT_EQ(reg_dword(i.printer, "Status"), 0xFFFFFFFFu);
        }
    }
    EXPECT_TRUE(shares_added.empty());
    EXPECT_EQ(fake.classes.count("NEWP"), 0u);
    // Another server, or a caller without server administer.
    SpoolerPrinterInfo2 i = request("NEWP");
    EXPECT_EQ(add(i, "\\\\OTHER"), 123u);
    spbed::access.administer = false;
    EXPECT_EQ(add(i), 5u);
    EXPECT_EQ(spbed::access.kind, 0);
    EXPECT_EQ(spbed::access.path, "/print");
    EXPECT_EQ(fake.classes.count("NEWP"), 0u);
}

// Twelve characters: the queue on its port, the share named like the printer, the key with
// Status bit 0x80 and ChangeID 1, and an open handle on it; the datatype is RAW.
TEST_F(SpAdd, AddsQueueShareAndKey) {
    SpoolerPrinterInfo2 i = request("PRINTER12345");
    SpoolerContextHandle *ctx = nullptr;
    ASSERT_EQ(add(i, server().c_str(), &ctx), 0u);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->handle->kind, uint32_t(SPH_PRINTER | SPH_REMOTE));
    EXPECT_EQ(ctx->handle->datatype, "RAW");
    EXPECT_EQ(spbed::access.desired, 0xF000Cu);
    ASSERT_EQ(fake.classes.count("PRINTER12345"), 1u);
    EXPECT_EQ(fake.classes["PRINTER12345"], std::vector<std::string>{"P1"});
    EXPECT_EQ(shares_added, std::vector<std::string>{"PRINTER12345"});
    EXPECT_EQ(reg_dword("PRINTER12345", "Status") & 0x80, 0x80u);
    EXPECT_EQ(reg_dword("PRINTER12345", "ChangeID"), 1u);
    EXPECT_EQ(reg_dword("PRINTER12345", "Attributes"), 0x1209u);
    SpoolerQueueView *v = SpoolerGetQueueView("PRINTER12345");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->location, "Room 9");
    EXPECT_STREQ(v->info.comment, "new printer");
    EXPECT_EQ(v->has_driver, 1);
    EXPECT_EQ(v->info.priority, 5u); // priority 0 becomes 5
    SpoolerFreeQueueViews(v);
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);

    // An unshared printer gets no share.
    shares_added.clear();
    SpoolerPrinterInfo2 u = request("UNSHARED");
    u.attributes = 0x1201;
    u.port = "FILE:";
    ASSERT_EQ(add(u), 0u);
    EXPECT_TRUE(shares_added.empty());
    EXPECT_EQ(fake.classes["UNSHARED"], std::vector<std::string>{"ozknul"});
}

// DeletePrinter: administer needed; the queue goes with its share and key. (A printer pending
// deletion keeps jobs, which the driver double cannot hold: its case is left to the job side.)
TEST_F(SpAdd, DeletePrinter) {
    SpoolerDefaults use = {nullptr, nullptr, 0, 0x8}, admin = {nullptr, nullptr, 0, 0xC};
    SpoolerContextHandle *ctx = nullptr;
    ASSERT_EQ(SpoolerOpenPrinter("Q1", &use, nullptr, 0, &ctx), 1);
    EXPECT_EQ(RpcDeletePrinter(ctx), 5u);
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);

    ASSERT_EQ(add(request("GONE")), 0u);
    ASSERT_EQ(SpoolerOpenPrinter("GONE", &admin, nullptr, 0, &ctx), 1);
    EXPECT_EQ(RpcDeletePrinter(ctx), 0u);
    EXPECT_EQ(shares_removed, std::vector<std::string>{"GONE"});
    EXPECT_EQ(fake.classes.count("GONE"), 0u);
    EXPECT_EQ(reg_dword("GONE", "Status"), 0xFFFFFFFFu); // the model removed the key
    EXPECT_EQ(RpcDeletePrinter(nullptr), 6u);
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
}

// The managers: containers and level 1 first; a failure leaves a null handle.
TEST_F(SpAdd, Managers) {
    SpoolerPrinterInfo2 i = request("VIAMGR");
    SpoolerPrinterContainer c2 = {2, &i}, c1 = {1, &i}, c3 = {3, &i}, c2null = {2, nullptr};
    SpoolerDevModeContainer nodm = {0, nullptr};
    SpoolerSecurityContainer nosd = {0, nullptr}, half = {20, nullptr};
    SpoolerClientContainer cc = {0, nullptr};
    SpoolerContextHandle *ctx = reinterpret_cast<SpoolerContextHandle *>(1);
    EXPECT_EQ(RpcAddPrinter(nullptr, nullptr, &nodm, &nosd, &ctx), 87u);
    EXPECT_EQ(RpcAddPrinter(nullptr, &c2, nullptr, &nosd, &ctx), 87u);
    EXPECT_EQ(RpcAddPrinter(nullptr, &c2, &nodm, nullptr, &ctx), 87u);
    EXPECT_EQ(RpcAddPrinter(nullptr, &c2, &nodm, &nosd, nullptr), 87u);
    EXPECT_EQ(RpcAddPrinter(nullptr, &c1, &nodm, &nosd, &ctx), 1802u);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(RpcAddPrinter(nullptr, &c3, &nodm, &nosd, &ctx), 124u);
    EXPECT_EQ(RpcAddPrinter(nullptr, &c2null, &nodm, &nosd, &ctx), 87u);
    EXPECT_EQ(RpcAddPrinter(nullptr, &c2, &nodm, &half, &ctx), 87u);
    EXPECT_EQ(RpcAddPrinterEx(nullptr, &c2, &nodm, &nosd, nullptr, &ctx), 87u);
    SpoolerPrinterInfo2 bad = request("ABCDEFGHIJKLM");
    SpoolerPrinterContainer cbad = {2, &bad};
    ctx = reinterpret_cast<SpoolerContextHandle *>(1);
    EXPECT_EQ(RpcAddPrinterEx(nullptr, &cbad, &nodm, &nosd, &cc, &ctx), 1801u);
    EXPECT_EQ(ctx, nullptr);
    ASSERT_EQ(RpcAddPrinterEx(nullptr, &c2, &nodm, &nosd, &cc, &ctx), 0u);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
}

// The operations without a worker answer their fixed codes and write nothing.
TEST(SpMgrFixed, AnswersWithoutTouchingArguments) {
    uint32_t word = 0x5A5A5A5A;
    void *ptr = &word;
    EXPECT_EQ(RpcAddPrintProcessor(nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(RpcGetPrintProcessorDirectory(nullptr, nullptr, 9, nullptr, 100, &word), 0u);
    EXPECT_EQ(RpcReadPrinter(nullptr, nullptr, 100, &word), 0u);
    EXPECT_EQ(RpcWaitForPrinterChange(nullptr, 0, &word), 0u);
    EXPECT_EQ(RpcAddPort(nullptr, 0, nullptr), 0u);
    EXPECT_EQ(RpcConfigurePort(nullptr, 0, nullptr), 0u);
    EXPECT_EQ(RpcDeletePort(nullptr, 0, nullptr), 0u);
    EXPECT_EQ(RpcCreatePrinterIC(nullptr, &ptr, nullptr), 0u);
    EXPECT_EQ(RpcPlayGdiScriptOnPrinterIC(nullptr, nullptr, 0, nullptr, 0, 0), 0u);
    EXPECT_EQ(RpcDeletePrinterIC(&ptr), 0u);
    EXPECT_EQ(RpcPrinterMessageBox(nullptr, 0, 0, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(RpcAddMonitor(nullptr, nullptr), 0u);
    EXPECT_EQ(RpcDeleteMonitor(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(RpcDeletePrintProcessor(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(RpcAddPrintProvidor(nullptr, nullptr), 0u);
    EXPECT_EQ(RpcDeletePrintProvidor(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(RpcClientFindFirstPrinterChangeNotification(nullptr, 0, 0, 0, nullptr, &word), 0u);
    EXPECT_EQ(RpcFindNextPrinterChangeNotification(nullptr, 0, &word, nullptr, &ptr), 0u);
    EXPECT_EQ(RpcFindClosePrinterChangeNotification(nullptr), 0u);
    EXPECT_EQ(RpcRouterFindFirstPrinterChangeNotificationOld(nullptr, 0, 0, nullptr, 0), 0u);
    EXPECT_EQ(RpcReplyOpenPrinter(nullptr, &ptr, 0, 0, 0, nullptr), 0u);
    EXPECT_EQ(RpcRouterReplyPrinter(nullptr, 0, 0, nullptr), 0u);
    EXPECT_EQ(RpcReplyClosePrinter(&ptr), 0u);
    EXPECT_EQ(RpcAddPortEx(nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(RpcRemoteFindFirstPrinterChangeNotification(nullptr, 0, 0, nullptr, 0, 0, nullptr),
              0u);
    EXPECT_EQ(RpcSpoolerInit(nullptr), 0u);
    EXPECT_EQ(RpcRemoteFindFirstPrinterChangeNotificationEx(nullptr, 0, 0, nullptr, 0, nullptr),
              0u);
    EXPECT_EQ(RpcRouterReplyPrinterEx(nullptr, 0, 0, &word, 0, nullptr), 0u);
    EXPECT_EQ(RpcRouterRefreshPrinterChangeNotification(nullptr, 0, nullptr, &ptr), 0u);
    EXPECT_EQ(RpcSetPort(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(word, 0x5A5A5A5Au);
    EXPECT_EQ(ptr, &word);
}

} // namespace
