// SetPrinter over the spooler bed: the checks of each level, the queue changes it applies, the
// print share it adds or removes, the printer commands and the stored registry values.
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

struct ShareCall {
    std::string op, name, path;
    uint32_t type = 0;
};
std::vector<ShareCall> share_calls;
int share_add_result = 0;

int add_double(SmbRequest *, void *record, int level, uint32_t *parmerr, int convert) {
    auto *si = static_cast<SsShareInfo *>(record);
    share_calls.push_back({"add", si->name, si->path ? si->path : "", si->type});
    EXPECT_EQ(level, 502);
    EXPECT_EQ(convert, 1);
    if (share_add_result == 87 && parmerr)
        *parmerr = 1;
    return share_add_result;
}
int remove_double(const char *name, int) {
    share_calls.push_back({"remove", name, "", 0});
    return 2310; // no such share counts as removed
}

std::vector<std::string> stored_sds;
int store_double(const unsigned char *, uint32_t, const char *printer, uint32_t classes) {
    stored_sds.push_back(std::string(printer) + ":" + std::to_string(classes));
    return 1;
}

// Owner S-1-5-32-544 and an empty DACL: parts owner and DACL.
std::vector<unsigned char> owner_dacl_sd() {
    return {1, 0, 0x04, 0x80, 20, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 36, 0, 0, 0, 1, 2,
            0, 0, 0,    0,    0,  5, 32, 0, 0, 0, 32, 2, 0, 0, 2, 0, 8,  0, 0, 0, 0, 0};
}

struct SpSet : spbed::Bed {
    FakeRequest fr;
    void SetUp() override {
        spbed::Bed::SetUp();
        spbed::add_queue({"Q1", {"P1"}});
        spbed::Queue q2{"Q2", {"P2"}};
        q2.unshared = true;
        spbed::add_queue(q2);
        share_calls.clear();
        share_add_result = 0;
        stored_sds.clear();
        SpoolerSrvShareAdd = add_double;
        SpoolerSrvShareRemove = remove_double;
        SpoolerPrinterSDStore = store_double;
    }
    void TearDown() override {
        lmfree(fr.ses.spoolcache);
        fr.ses.spoolcache = nullptr;
        spbed::Bed::TearDown();
    }
    SpoolerContextHandle *open(const char *name, uint32_t access = 0xC) {
        SpoolerDefaults d = {nullptr, nullptr, 0, access};
        SpoolerContextHandle *ctx = nullptr;
        EXPECT_EQ(SpoolerOpenPrinter(name, &d, nullptr, 0, &ctx), 1) << name;
        return ctx;
    }
    // The level-2 structure GetPrinter would give for the bed's queue.
    SpoolerPrinterInfo2 base(const char *name, bool shared) {
        SpoolerPrinterInfo2 i{};
        i.printer = name;
        i.share = name;
        i.port = name[1] == '1' ? "P1" : "P2";
        i.driver = "HP LaserJet 4";
        i.comment = "comment";
        i.location = "";
        i.processor = "winprint";
        i.datatype = "RAW";
        i.attributes = shared ? 0x1209 : 0x1201;
        i.priority = 97;
        i.until = 1439;
        return i;
    }
    uint32_t set(SpoolerContextHandle *ctx, uint32_t level, const void *info,
                 uint32_t command = 0) {
        SetLastError(0);
        if (SpoolerSetPrinter(ctx->handle, level, info, command))
            return 0;
        return GetLastError() ? GetLastError() : 0xDEAD;
    }
    static SHAREENTRY share_of(const char *name) {
        SHAREENTRY e{};
        EXPECT_EQ(Share_read_sharename(name, &e), 1) << name;
        return e;
    }
};

// The checks of level 2, each answering before anything changes.
TEST_F(SpSet, Level2Refusals) {
    SpoolerContextHandle *ctx = open("Q1");
    std::string deftext = SpoolerGetGlobals()->default_driver_text;
    struct Case {
        const char *what;
        void (*edit)(SpoolerPrinterInfo2 *, const std::string &);
        uint32_t want;
    } cases[] = {
        {"print processor in capitals",
         [](SpoolerPrinterInfo2 *i, const std::string &) { i->processor = "WINPRINT"; }, 1798},
        {"the default driver text",
         [](SpoolerPrinterInfo2 *i, const std::string &t) { i->driver = t.c_str(); }, 1797},
        {"no driver", [](SpoolerPrinterInfo2 *i, const std::string &) { i->driver = ""; }, 1797},
        {"datatype", [](SpoolerPrinterInfo2 *i, const std::string &) { i->datatype = "EMF"; },
         1804},
        {"priority 100", [](SpoolerPrinterInfo2 *i, const std::string &) { i->priority = 100; },
         1800},
        {"default priority 100",
         [](SpoolerPrinterInfo2 *i, const std::string &) { i->default_priority = 100; }, 1800},
        {"until 1440", [](SpoolerPrinterInfo2 *i, const std::string &) { i->until = 1440; }, 1901},
        {"direct printing",
         [](SpoolerPrinterInfo2 *i, const std::string &) { i->attributes |= 0x2; }, 1906},
        {"keep printed jobs",
         [](SpoolerPrinterInfo2 *i, const std::string &) { i->attributes |= 0x100; }, 87},
        {"not queued", [](SpoolerPrinterInfo2 *i, const std::string &) { i->attributes &= ~1u; },
         87},
        {"another share name",
         [](SpoolerPrinterInfo2 *i, const std::string &) { i->share = "OTHER"; }, 1215},
        {"no port", [](SpoolerPrinterInfo2 *i, const std::string &) { i->port = ""; }, 1796},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SpoolerPrinterInfo2 i = base("Q1", true);
        c.edit(&i, deftext);
        EXPECT_EQ(set(ctx, 2, &i), c.want);
    }
    EXPECT_TRUE(share_calls.empty());
    EXPECT_EQ(share_of("Q1").driver_name[0], 0);
    SpoolerPrinterInfo2 i = base("Q1", true);
    EXPECT_EQ(set(ctx, 2, &i, 1), 1803u); // a command belongs to level 0
    EXPECT_EQ(set(ctx, 2, nullptr), 87u);
    EXPECT_EQ(set(ctx, 7, &i), 124u);
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
    // Without administer nothing may change.
    ctx = open("Q1", 0x8);
    EXPECT_EQ(set(ctx, 2, &i), 5u);
    EXPECT_EQ(set(ctx, 0, nullptr, 1), 5u);
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
}

// A change reaches the queue: driver, comment, location, priority, and the registry values.
TEST_F(SpSet, Level2ChangesTheQueue) {
    SpoolerContextHandle *ctx = open("Q1");
    struct Case {
        uint32_t priority;
        uint8_t stored;
    } cases[] = {{50, 19}, {99, 0}, {0, 39}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.priority);
        SpoolerPrinterInfo2 i = base("Q1", true);
        i.comment = "new comment";
        i.location = "Room 7";
        i.priority = c.priority;
        ASSERT_EQ(set(ctx, 2, &i), 0u);
        SHAREENTRY e = share_of("Q1");
        EXPECT_EQ(e.priority, c.stored);
        EXPECT_STREQ(e.queue_remark, "new comment");
        EXPECT_STREQ(e.driver_name, "HP LaserJet 4");
        EXPECT_STREQ(e.driver_data, "Room 7");
    }
    // The driver change raised the change id once; later saves without one keep it.
    uint32_t id = 0;
    ASSERT_EQ(SpoolerLoadChangeId("Q1", &id), 1);
    EXPECT_EQ(id, 1u);
    SpoolerQueueView *v = SpoolerGetQueueView("Q1");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->location, "Room 7");
    EXPECT_EQ(v->has_driver, 1);
    SpoolerFreeQueueViews(v);
    // A port change moves the queue to other destinations.
    SpoolerPrinterInfo2 i = base("Q1", true);
    i.port = "P2,FILE:";
    i.comment = "new comment";
    i.location = "Room 7";
    ASSERT_EQ(set(ctx, 2, &i), 0u);
    v = SpoolerGetQueueView("Q1");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->ports, "P2,FILE:");
    SpoolerFreeQueueViews(v);
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
}

// Sharing: level 2 shares an unshared printer under its own name; level 4 unshares; a shared
// request at level 4 carries no share name.
TEST_F(SpSet, ShareChanges) {
    SpoolerContextHandle *q2 = open("Q2");
    SpoolerPrinterInfo2 i = base("Q2", true);
    ASSERT_EQ(set(q2, 2, &i), 0u);
    ASSERT_EQ(share_calls.size(), 1u);
    EXPECT_EQ(share_calls[0].op, "add");
    EXPECT_EQ(share_calls[0].name, "Q2");
    EXPECT_EQ(share_calls[0].path, "Q2");
    EXPECT_EQ(share_calls[0].type, 1u);
    // The share add refusing the name is an invalid share name.
    share_add_result = 87;
    EXPECT_EQ(set(q2, 2, &i), 1215u);
    EXPECT_EQ(SpoolerClosePrinter(&q2), 1);

    share_calls.clear();
    SpoolerContextHandle *q1 = open("Q1");
    SpoolerPrinterInfo4 four = {"Q1", nullptr, 0x1209};
    EXPECT_EQ(set(q1, 4, &four), 1215u);
    four.attributes = 0x1201;
    ASSERT_EQ(set(q1, 4, &four), 0u);
    ASSERT_EQ(share_calls.size(), 1u);
    EXPECT_EQ(share_calls[0].op, "remove");
    EXPECT_EQ(share_calls[0].name, "Q1");
    EXPECT_EQ(SpoolerClosePrinter(&q1), 1);
}

// Level 5: attributes and ports; the time-outs are stored only when they change.
TEST_F(SpSet, Level5) {
    SpoolerContextHandle *ctx = open("Q1");
    SpoolerPrinterInfo5 five = {"Q1", "P1", 0x1001, 15000, 45000};
    EXPECT_EQ(set(ctx, 5, &five), 87u); // do-complete-first missing
    five.attributes = 0x1201 | 0x2;
    EXPECT_EQ(set(ctx, 5, &five), 1906u);
    five.attributes = 0x1201;
    five.port = "";
    EXPECT_EQ(set(ctx, 5, &five), 1796u);
    five.port = "P1";
    five.tx_timeout = 30000;
    share_calls.clear();
    ASSERT_EQ(set(ctx, 5, &five), 0u); // unshares and stores the time-outs
    SpoolerPrinter p{};
    p.name = "Q1";
    ASSERT_EQ(SpoolerLoadTimeouts(&p), 1);
    EXPECT_EQ(p.tx_timeout, 30000u);
    EXPECT_EQ(p.dns_timeout, 15000u);
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
}

// Level 0 runs the printer commands; level 3 stores a descriptor by its parts.
TEST_F(SpSet, CommandsAndSecurity) {
    SpoolerContextHandle *ctx = open("Q1");
    EXPECT_EQ(set(ctx, 0, nullptr, 4), 1803u);
    EXPECT_EQ(set(ctx, 0, nullptr, 0), 0u);
    ASSERT_EQ(set(ctx, 0, nullptr, 1), 0u);
    EXPECT_TRUE(share_of("Q1").perm & PRSH_PAUSED);
    EXPECT_TRUE(ctx->handle->printer->status & 0x1);
    ASSERT_EQ(set(ctx, 0, nullptr, 2), 0u);
    EXPECT_FALSE(share_of("Q1").perm & PRSH_PAUSED);
    EXPECT_FALSE(ctx->handle->printer->status & 0x1);
    EXPECT_EQ(set(ctx, 0, nullptr, 3), 0u);
    EXPECT_EQ(set(ctx, 6, &ctx), 0u);

    // Level 3 without a descriptor is an invalid parameter, not success or a stale code.
    SpoolerPrinterInfo3 none = {nullptr, 0};
    EXPECT_EQ(set(ctx, 3, &none), 87u);
    std::vector<unsigned char> sd = owner_dacl_sd();
    SpoolerPrinterInfo3 three = {sd.data(), uint32_t(sd.size())};
    // Owner and DACL need write owner and write DAC, which administer does not grant.
    EXPECT_EQ(set(ctx, 3, &three), 5u);
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
    ctx = open("Q1", 0xC | 0xC0000);
    ASSERT_EQ(set(ctx, 3, &three), 0u);
    EXPECT_EQ(stored_sds, std::vector<std::string>{"Q1:5"});
    // A descriptor whose offsets pass its count is refused.
    std::vector<unsigned char> bad = sd;
    bad[16] = 200;
    SpoolerPrinterInfo3 hostile = {bad.data(), uint32_t(bad.size())};
    EXPECT_EQ(set(ctx, 3, &hostile), 87u);
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
}

// The registry values of a save: the change flag raises ChangeID, flag 0 leaves it.
TEST_F(SpSet, SavePrinter) {
    SpoolerPrinter p{};
    p.name = "Q9";
    p.status = 0x80;
    p.attributes = 0x1209;
    p.share_name = "Q9";
    ASSERT_EQ(SpoolerSavePrinter(&p, 1), 1);
    ASSERT_EQ(SpoolerSavePrinter(&p, 1), 1);
    uint32_t id = 0;
    ASSERT_EQ(SpoolerLoadChangeId("Q9", &id), 1);
    EXPECT_EQ(id, 2u);
    ASSERT_EQ(SpoolerSavePrinter(&p, 0), 1);
    ASSERT_EQ(SpoolerLoadChangeId("Q9", &id), 1);
    EXPECT_EQ(id, 2u);
    ASSERT_EQ(SpoolerSavePrinter(&p, 2), 1);
    ASSERT_EQ(SpoolerLoadChangeId("Q9", &id), 1);
    EXPECT_EQ(id, 3u);
    std::vector<unsigned char> dm = {1};
    ASSERT_EQ(SpoolerLoadDevMode("Q9", &dm), 1);
    EXPECT_TRUE(dm.empty()); // stored as one zero byte
}

// The manager: containers first, then the worker.
TEST_F(SpSet, Manager) {
    SpoolerContextHandle *ctx = open("Q1");
    SpoolerPrinterInfo2 i = base("Q1", true);
    SpoolerPrinterContainer c2 = {2, &i}, c2null = {2, nullptr}, c1 = {1, &i}, c7 = {7, &i},
                            c0 = {0, nullptr};
    SpoolerDevModeContainer nodm = {0, nullptr};
    std::vector<unsigned char> dm40(72, 0);
    dm40[68] = 40;
    SpoolerDevModeContainer small = {40, dm40.data()};
    std::vector<unsigned char> sd = owner_dacl_sd();
    SpoolerSecurityContainer nosd = {0, nullptr}, half = {44, nullptr},
                             good = {uint32_t(sd.size()), sd.data()}, lying = {10, sd.data()};
    EXPECT_EQ(RpcSetPrinter(nullptr, &c2, &nodm, &nosd, 0), 6u);
    EXPECT_EQ(RpcSetPrinter(ctx, nullptr, &nodm, &nosd, 0), 87u);
    EXPECT_EQ(RpcSetPrinter(ctx, &c2, nullptr, &nosd, 0), 87u);
    EXPECT_EQ(RpcSetPrinter(ctx, &c2, &nodm, nullptr, 0), 87u);
    EXPECT_EQ(RpcSetPrinter(ctx, &c2null, &nodm, &nosd, 0), 87u);
    EXPECT_EQ(RpcSetPrinter(ctx, &c2, &small, &nosd, 0), 87u);
    EXPECT_EQ(RpcSetPrinter(ctx, &c2, &nodm, &half, 0), 87u);
    EXPECT_EQ(RpcSetPrinter(ctx, &c2, &nodm, &lying, 0), 87u);
    EXPECT_EQ(RpcSetPrinter(ctx, &c1, &nodm, &nosd, 0), 124u);
    EXPECT_EQ(RpcSetPrinter(ctx, &c7, &nodm, &nosd, 0), 124u);
    EXPECT_EQ(RpcSetPrinter(ctx, &c0, &nodm, &nosd, 4), 1803u);
    SetLastError(4321);
    EXPECT_EQ(RpcSetPrinter(ctx, &c2, &nodm, &nosd, 0), 0u);
    // The container's descriptor becomes the structure's: its parts need their rights.
    EXPECT_EQ(RpcSetPrinter(ctx, &c2, &nodm, &good, 0), 5u);
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
}

} // namespace
