// Printer information over the spooler bed: PRINTER_INFO levels 0 to 5 of a fixed queue in the
// local and remote forms, DEVMODEs, security descriptors, GetPrinter's access rules and result
// cache, the printer enumeration and the two managers.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/ntsd.h"
#include "secstore/reghelper.h"
#include "sp_bed.h"
#include "srvfake.h"
#include "srvspool/spmgr.h"
#include "srvspool/spool.h"

namespace {

const char kPrinters[] = "System\\CurrentControlSet\\Control\\Print\\Printers";

// A self-relative descriptor: owner S-1-5-32-544 and an empty DACL.
std::vector<unsigned char> fixed_sd() {
    std::vector<unsigned char> sd = {1, 0,  0x04, 0x80, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,
                                     0, 36, 0,    0,    0,  1, 2, 0, 0, 0, 0, 0, 5, 32, 0,
                                     0, 0,  32,   2,    0,  0, 2, 0, 8, 0, 0, 0, 0, 0};
    return sd;
}

int (*const real_sd_query)(std::vector<unsigned char> *, const char *,
                           uint32_t) = SpoolerPrinterSDQuery;
int sd_calls;
uint32_t sd_classes;
int fixed_sd_query(std::vector<unsigned char> *sd, const char *, uint32_t classes) {
    sd_calls++;
    sd_classes = classes;
    *sd = fixed_sd();
    return 1;
}

struct Answer {
    std::vector<unsigned char> b;
    uint32_t u32(size_t at) const {
        return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
    }
    uint16_t u16(size_t at) const { return uint16_t(b[at] | b[at + 1] << 8); }
    // The string an entry's field points at ("(absent)" for offset 0).
    std::string str(size_t entry, size_t field) const {
        uint32_t off = u32(entry + field);
        if (!off)
            return "(absent)";
        std::string s;
        for (size_t at = entry + off; at + 1 < b.size() && (b[at] || b[at + 1]); at += 2)
            s += char(b[at]);
        return s;
    }
};

struct SpPrinter : spbed::Bed {
    FakeRequest fr;
    std::string deftext;
    void SetUp() override {
        spbed::Bed::SetUp();
        deftext = SpoolerGetGlobals()->default_driver_text;
        spbed::add_queue({"Q1", {"P1"}});
        spbed::Queue q2{"Q2", {"P2", "ozknul"}};
        q2.unshared = true;
        q2.priority = 39;
        q2.start = 60;
        q2.until = 120;
        spbed::add_queue(q2);
        sd_calls = 0;
        SpoolerPrinterSDQuery = fixed_sd_query;
    }
    void TearDown() override {
        lmfree(fr.ses.spoolcache);
        fr.ses.spoolcache = nullptr;
        setenv("TZ", "UTC", 1);
        spbed::Bed::TearDown();
    }
    SpoolerContextHandle *open(const std::string &name, uint32_t access = 0) {
        SpoolerDefaults d = {nullptr, nullptr, 0, access};
        SpoolerContextHandle *ctx = nullptr;
        EXPECT_EQ(SpoolerOpenPrinter(name.c_str(), &d, nullptr, 0, &ctx), 1) << name;
        return ctx;
    }
    // GetPrinter into a buffer of exactly the needed size; fails the test on any error.
    Answer get(SpoolerContextHandle *ctx, uint32_t level) {
        uint32_t needed = 0;
        Answer a;
        EXPECT_EQ(SpoolerGetPrinter(ctx->handle, level, nullptr, 0, &needed), 0);
        EXPECT_EQ(GetLastError(), 122u);
        a.b.assign(needed, 0xEE);
        uint32_t again = 0;
        EXPECT_EQ(SpoolerGetPrinter(ctx->handle, level, a.b.data(), needed, &again), 1);
        EXPECT_EQ(again, needed);
        lmfree(fr.ses.spoolcache);
        fr.ses.spoolcache = nullptr;
        return a;
    }
};

// The entry's variable data fills the answer from its end down to the fixed part exactly.
void expect_packed_tight(const Answer &a, uint32_t fixed) {
    uint32_t lowest = uint32_t(a.b.size());
    for (uint32_t at = 0; at + 4 <= fixed; at += 4) {
        uint32_t off = a.u32(at);
        if (off >= fixed && off < lowest)
            lowest = off;
    }
    EXPECT_LE(lowest - fixed, 3u) << "gap below the strings";
    for (unsigned char c : a.b)
        EXPECT_NE(c, 0xEE);
}

TEST_F(SpPrinter, LevelsOfALocalOpen) {
    SpoolerContextHandle *ctx = open("Q1");
    ASSERT_NE(ctx, nullptr);

    Answer l0 = get(ctx, 0);
    ASSERT_EQ(l0.b.size(), 124u + 6);
    EXPECT_EQ(l0.str(0, 0), "Q1");
    EXPECT_EQ(l0.str(0, 4), "(absent)");
    struct Word {
        size_t at;
        uint32_t want;
    } words[] = {{8, 0},  {12, 0},  {16, 0},   {36, 7},  {40, 0},  {44, 0x05650004},
                 {48, 1}, {52, 0},  {56, 0},   {60, 5},  {64, 0},  {68, 0},
                 {72, 0}, {76, 1},  {80, 586}, {84, 0},  {88, 0},  {92, 0},
                 {96, 0}, {100, 0}, {104, 0},  {112, 0}, {116, 0}, {120, 0}};
    for (const Word &w : words)
        EXPECT_EQ(l0.u32(w.at), w.want) << "level 0 at " << w.at;
    EXPECT_EQ(l0.u16(108), 0);
    EXPECT_EQ(l0.u16(110), 5);
    EXPECT_GE(l0.u16(20), 2026); // up time: the current UTC time
    expect_packed_tight(l0, 124);

    Answer l1 = get(ctx, 1);
    EXPECT_EQ(l1.u32(0), 0x800000u);
    EXPECT_EQ(l1.str(0, 4), "Q1," + deftext + ",");
    EXPECT_EQ(l1.str(0, 8), "Q1");
    EXPECT_EQ(l1.str(0, 12), "comment of Q1");
    EXPECT_EQ(l1.b.size(), 16 + 2 * (l1.str(0, 4).size() + 1) + 6 + 28);
    expect_packed_tight(l1, 16);

    Answer l2 = get(ctx, 2);
    const char *strings[][2] = {
        {"0", "(absent)"},       {"4", "Q1"},       {"8", "Q1"},        {"12", "P1"},
        {"20", "comment of Q1"}, {"24", ""},        {"32", "(absent)"}, {"36", "winprint"},
        {"40", "RAW"},           {"44", "(absent)"}};
    for (auto &s : strings)
        EXPECT_EQ(l2.str(0, size_t(atoi(s[0]))), s[1]) << "level 2 at " << s[0];
    EXPECT_EQ(l2.str(0, 16), deftext);
    EXPECT_EQ(l2.u32(28), 0u); // no DEVMODE without a driver
    uint32_t sdoff = l2.u32(48);
    ASSERT_NE(sdoff, 0u);
    EXPECT_EQ(sdoff % 4, 0u);
    std::vector<unsigned char> sd = fixed_sd();
    ASSERT_LE(sdoff + sd.size(), l2.b.size());
    EXPECT_EQ(0, memcmp(l2.b.data() + sdoff, sd.data(), sd.size()));
    EXPECT_EQ(sd_classes, 7u); // printer use: owner, group and DACL
    // The descriptor lies below every string.
    for (size_t f : {4, 8, 12, 16, 20, 24, 36, 40})
        EXPECT_GT(l2.u32(f), sdoff);
    Word w2[] = {{52, 0x1249}, {56, 97}, {60, 0}, {64, 0}, {68, 1439}, {72, 0}, {76, 0}, {80, 6}};
    for (const Word &w : w2)
        EXPECT_EQ(l2.u32(w.at), w.want) << "level 2 at " << w.at;

    // Level 3 needs read control: printer use alone is refused.
    uint32_t needed = 0;
    SetLastError(0);
    EXPECT_EQ(SpoolerGetPrinter(ctx->handle, 3, nullptr, 0, &needed), 0);
    EXPECT_EQ(GetLastError(), 5u);

    Answer l4 = get(ctx, 4);
    EXPECT_EQ(l4.b.size(), 12u + 6);
    EXPECT_EQ(l4.str(0, 0), "Q1");
    EXPECT_EQ(l4.str(0, 4), "(absent)");
    EXPECT_EQ(l4.u32(8), 0x1249u);

    Answer l5 = get(ctx, 5);
    EXPECT_EQ(l5.b.size(), 20u + 6 + 6);
    EXPECT_EQ(l5.str(0, 0), "Q1");
    EXPECT_EQ(l5.str(0, 4), "P1");
    EXPECT_EQ(l5.u32(8), 0x1249u);
    EXPECT_EQ(l5.u32(12), 15000u);
    EXPECT_EQ(l5.u32(16), 45000u);
    for (const Answer *a : {&l2, &l4, &l5})
        expect_packed_tight(*a, uint32_t(a == &l2 ? 84 : a == &l4 ? 12 : 20));
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
}

// A server-prefixed open answers in the remote form; an unshared queue, its priority and hours.
TEST_F(SpPrinter, RemoteFormAndQueueValues) {
    std::string srv = server();
    SpoolerContextHandle *ctx = open(srv + "\\Q2", 0x20008);
    ASSERT_NE(ctx, nullptr);
    Answer l4 = get(ctx, 4);
    EXPECT_EQ(l4.str(0, 0), srv + "\\Q2");
    EXPECT_EQ(l4.str(0, 4), srv);
    EXPECT_EQ(l4.u32(8), 0x1241u);
    Answer l2 = get(ctx, 2);
    EXPECT_EQ(l2.str(0, 0), srv);
    EXPECT_EQ(l2.str(0, 4), srv + "\\Q2");
    EXPECT_EQ(l2.str(0, 12), "P2,FILE:");
    EXPECT_EQ(l2.u32(56), 1u); // queue priority 39: 0, raised to 1
    EXPECT_EQ(l2.u32(60), 39u);
    EXPECT_EQ(l2.u32(64), 60u);
    EXPECT_EQ(l2.u32(68), 120u);
    expect_packed_tight(l2, 84);
    // Read control grants level 3: the descriptor alone.
    Answer l3 = get(ctx, 3);
    EXPECT_EQ(l3.b.size(), 4 + fixed_sd().size());
    EXPECT_EQ(l3.u32(0), 4u);
    EXPECT_EQ(0, memcmp(l3.b.data() + 4, fixed_sd().data(), fixed_sd().size()));
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);

    // Two hours east: a queue start of 60 minutes shows 1380.
    setenv("TZ", "XXX-2", 1);
    ctx = open("Q2");
    Answer east = get(ctx, 2);
    EXPECT_EQ(east.u32(64), 1380u);
    EXPECT_EQ(east.u32(68), 0u);
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
}

// A printer with a driver: its stored DEVMODE, named for this server, in the current form or,
// for a remote open without client information, the old one.
TEST_F(SpPrinter, DevModes) {
    spbed::Queue q3{"Q3", {"P3"}};
    q3.driver = "HP LaserJet 4";
    spbed::add_queue(q3);
    std::string key = std::string(kPrinters) + "\\Q3";
    spbed::make_key(key);
    std::vector<unsigned char> dm(220 + 8, 0);
    dm[68] = 220;
    dm[70] = 8;
    dm[64] = 0x01;
    dm[100] = 0x77;
    dm[220] = 0x99; // the first driver-private byte
    REGISTRY_HANDLE *k = nullptr;
    ASSERT_EQ(T_RegOpenKeyEx(srvreg_hklm(), key.c_str(), 0, REG_KEY_ALL_ACCESS, &k), 0u);
    ASSERT_EQ(T_RegSetValueEx(k, "Default DevMode", 0, REG_BINARY, dm.data(), uint32_t(dm.size())),
              0u);
    ASSERT_EQ(QvuRegSetDword(srvreg_hklm(), key.c_str(), "ChangeID", 41), 0u);

    SpoolerContextHandle *ctx = open("Q3");
    Answer l2 = get(ctx, 2);
    EXPECT_EQ(l2.str(0, 16), "HP LaserJet 4");
    uint32_t off = l2.u32(28);
    ASSERT_NE(off, 0u);
    EXPECT_EQ(off % 4, 0u);
    EXPECT_EQ(l2.u16(off + 68), 220);
    EXPECT_EQ(l2.u16(off + 70), 8);
    EXPECT_EQ(l2.b[off + 100], 0x77);
    EXPECT_EQ(l2.b[off + 220], 0x99);
    std::string device;
    for (size_t i = 0; i < 64 && l2.b[off + i]; i += 2)
        device += char(l2.b[off + i]);
    EXPECT_EQ(device, (server() + "\\Q3").substr(0, 31));
    EXPECT_EQ(l2.u32(48) + fixed_sd().size() <= off, true); // descriptor below the DEVMODE
    EXPECT_EQ(get(ctx, 0).u32(88), 41u);                    // change id of a driver printer
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);

    SpoolerClientContainer none = {2, nullptr};
    SpoolerDevModeContainer nodm = {0, nullptr};
    ASSERT_EQ(RpcOpenPrinterEx((server() + "\\Q3").c_str(), &ctx, nullptr, &nodm, 0, &none), 0u);
    ASSERT_TRUE(ctx->handle->kind & SPH_OLDDEVMODE);
    Answer old = get(ctx, 2);
    off = old.u32(28);
    ASSERT_NE(off, 0u);
    EXPECT_EQ(old.u16(off + 64), 0x320);
    EXPECT_EQ(old.u16(off + 66), 0x350);
    EXPECT_EQ(old.u16(off + 68), 188);
    EXPECT_EQ(old.u16(off + 70), 8);
    EXPECT_EQ(old.b[off + 100], 0x77);
    EXPECT_EQ(old.b[off + 188], 0x99); // the private bytes follow the shorter header
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);

    // A stored DEVMODE of one zero byte is none.
    unsigned char zero = 0;
    ASSERT_EQ(T_RegSetValueEx(k, "Default DevMode", 0, REG_BINARY, &zero, 1), 0u);
    T_RegCloseKey(k);
    std::vector<unsigned char> loaded = {1};
    EXPECT_EQ(SpoolerLoadDevMode("Q3", &loaded), 1);
    EXPECT_TRUE(loaded.empty());
    ctx = open("Q3");
    EXPECT_EQ(get(ctx, 2).u32(28), 0u);
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);

    // Conversion to the current form widens an old header.
    ASSERT_GE(old.b.size(), off + 196);
    std::vector<unsigned char> olddm(old.b.begin() + off, old.b.begin() + off + 196);
    std::vector<unsigned char> back = SpoolerConvertDevMode(olddm, false);
    ASSERT_EQ(back.size(), 228u);
    EXPECT_EQ(back[68], 220);
    EXPECT_EQ(back[220], 0x99);
    EXPECT_EQ(back[200], 0); // the header's new part is zero
}

// A too-small call keeps its answer in the session's cache; the retry with exactly the needed
// size gets the same bytes without a rebuild. The cache is keyed by the printer as well.
TEST_F(SpPrinter, ResultCache) {
    SpoolerContextHandle *c1 = open("Q1");
    SpoolerContextHandle *c2 = open("Q2");
    std::vector<unsigned char> small(16);
    uint32_t needed = 0;
    SetLastError(0);
    ASSERT_EQ(SpoolerGetPrinter(c1->handle, 2, small.data(), 16, &needed), 0);
    EXPECT_EQ(GetLastError(), 122u);
    ASSERT_NE(fr.ses.spoolcache, nullptr);
    uint32_t q1size = needed;
    int calls = sd_calls;
    // Another printer with Q1's size: its own answer, not the cached one.
    std::vector<unsigned char> other(q1size + 64, 0);
    uint32_t n2 = 0;
    ASSERT_EQ(SpoolerGetPrinter(c2->handle, 2, other.data(), uint32_t(other.size()), &n2), 1);
    Answer a2{other};
    EXPECT_EQ(a2.str(0, 4), "Q2");
    EXPECT_NE(fr.ses.spoolcache, nullptr);
    // The queue changes, the retry still gets the first answer, built once.
    spbed::Queue changed{"Q1", {"P1"}};
    changed.location = "moved";
    spbed::add_queue(changed);
    calls = sd_calls;
    std::vector<unsigned char> exact(q1size, 0);
    uint32_t again = 0;
    ASSERT_EQ(SpoolerGetPrinter(c1->handle, 2, exact.data(), q1size, &again), 1);
    EXPECT_EQ(again, q1size);
    EXPECT_EQ(sd_calls, calls);
    Answer a1{exact};
    EXPECT_EQ(a1.str(0, 4), "Q1");
    EXPECT_EQ(a1.str(0, 24), "");
    EXPECT_EQ(fr.ses.spoolcache, nullptr);
    // Now rebuilt: the new location shows.
    std::vector<unsigned char> fresh(q1size + 64, 0);
    ASSERT_EQ(SpoolerGetPrinter(c1->handle, 2, fresh.data(), uint32_t(fresh.size()), &again), 1);
    EXPECT_EQ(Answer{fresh}.str(0, 24), "moved");
    EXPECT_EQ(SpoolerClosePrinter(&c1), 1);
    EXPECT_EQ(SpoolerClosePrinter(&c2), 1);
}

// A failed ACL-store read is a failure with a code, never success or a stale code.
TEST_F(SpPrinter, SecurityStoreFailure) {
    SpoolerPrinterSDQuery = [](std::vector<unsigned char> *, const char *, uint32_t) {
        SetLastError(1336);
        return 0;
    };
    SpoolerContextHandle *ctx = nullptr;
    SpoolerDevModeContainer nodm = {0, nullptr};
    ASSERT_EQ(RpcOpenPrinter("Q1", &ctx, nullptr, &nodm, 0), 0u);
    std::vector<unsigned char> buf(4096);
    uint32_t needed = 0;
    EXPECT_EQ(RpcGetPrinter(ctx, 2, buf.data(), 4096, &needed), 1336u);
    // The store itself, never opened here, fails with its own status.
    SpoolerPrinterSDQuery = real_sd_query;
    EXPECT_NE(RpcGetPrinter(ctx, 2, buf.data(), 4096, &needed), 0u);
    SpoolerPrinterSDQuery = fixed_sd_query;
    EXPECT_EQ(RpcGetPrinter(ctx, 2, buf.data(), 4096, &needed), 0u);
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
}

TEST_F(SpPrinter, GetPrinterManager) {
    SpoolerContextHandle *ctx = open("Q1");
    std::vector<unsigned char> big(0x100001);
    uint32_t needed = 7;
    SpoolerContextHandle foreign{SPOOLER_CONTEXT_TAG, 0, ctx->handle};
    struct Case {
        SpoolerContextHandle *h;
        uint32_t level;
        unsigned char *buf;
        uint32_t size;
        uint32_t *needed;
        uint32_t want;
    } cases[] = {
        {nullptr, 2, big.data(), 100, &needed, 6},
        {&foreign, 2, big.data(), 100, &needed, 6},
        {ctx, 2, nullptr, 100, &needed, 1784},
        {ctx, 2, big.data(), 100, nullptr, 87},
        {ctx, 6, big.data(), 100, &needed, 124},
        {ctx, 0xFFFFFFFF, big.data(), 100, &needed, 124},
        {ctx, 2, big.data(), 0x100001, &needed, 1784},
        {ctx, 2, big.data(), 0xFFFFFFFF, &needed, 1784},
        {ctx, 2, big.data(), 0x100000, &needed, 0},
        {ctx, 2, big.data(), 1, &needed, 122},
        {ctx, 4, nullptr, 0, &needed, 122},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        SetLastError(4321);
        EXPECT_EQ(RpcGetPrinter(c.h, c.level, c.buf, c.size, c.needed), c.want);
        lmfree(fr.ses.spoolcache);
        fr.ses.spoolcache = nullptr;
    }
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
    // A server handle is not a printer.
    SpoolerContextHandle *srv = open(server());
    EXPECT_EQ(RpcGetPrinter(srv, 2, big.data(), 100, &needed), 6u);
    EXPECT_EQ(SpoolerClosePrinter(&srv), 1);
}

// Enumerations: the provider entry, the printers in both forms, shared only, the network view,
// a printer that cannot be built left out; the manager's frame.
TEST_F(SpPrinter, EnumPrinters) {
    spbed::Queue q3{"Q3", {"P3"}};
    q3.driver = "HP LaserJet 4";
    spbed::add_queue(q3);
    std::vector<unsigned char> buf(8192, 0xEE);
    uint32_t needed = 0, returned = 0;

    EXPECT_EQ(SpoolerEnumPrinters(0x8, nullptr, 1, buf.data(), 185, &needed, &returned), 0);
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_EQ(needed, 186u);
    ASSERT_EQ(SpoolerEnumPrinters(0x8, nullptr, 1, buf.data(), 186, &needed, &returned), 1);
    Answer p{std::vector<unsigned char>(buf.begin(), buf.begin() + 186)};
    EXPECT_EQ(returned, 1u);
    EXPECT_EQ(p.u32(0), 0x18000u);
    EXPECT_EQ(p.str(0, 4), "Windows NT Local Printers");
    EXPECT_EQ(p.str(0, 8), "Windows NT Local Print Providor");
    EXPECT_EQ(p.str(0, 12), "Locally connected Printers");

    auto names = [&](uint32_t flags, const char *name, uint32_t level) {
        std::vector<std::string> out;
        uint32_t n = 0, r = 0;
        if (SpoolerEnumPrinters(flags, name, level, buf.data(), uint32_t(buf.size()), &n, &r) != 1)
            return std::vector<std::string>{"failed " + std::to_string(GetLastError())};
        static const size_t fixed[6] = {124, 16, 84, 4, 12, 20};
        static const size_t field[6] = {0, 8, 4, 0, 0, 0};
        Answer a{buf};
        for (uint32_t i = 0; i < r; i++)
            out.push_back(a.str(i * fixed[level], field[level]));
        return out;
    };
    using V = std::vector<std::string>;
    std::string srv = server();
    EXPECT_EQ(names(0x8, "", 1), (V{"Q1", "Q2", "Q3"}));
    EXPECT_EQ(names(0x2, nullptr, 2), (V{"Q1", "Q2", "Q3"}));
    EXPECT_EQ(names(0x2 | 0x20, nullptr, 4), (V{"Q1", "Q3"}));
    EXPECT_EQ(names(0x40, nullptr, 1), (V{"Q3"}));
    EXPECT_EQ(names(0x18, srv.c_str(), 4), (V{srv + "\\Q1", srv + "\\Q2", srv + "\\Q3"}));
    EXPECT_EQ(names(0x8, "Windows NT Local Print Providor", 0), (V{"Q1", "Q2", "Q3"}));
    EXPECT_EQ(names(0x10, nullptr, 1), (V{"failed 123"}));
    EXPECT_EQ(names(0x8, "\\\\OTHER", 1), (V{"failed 123"}));
    EXPECT_EQ(names(0x0, nullptr, 1), V{});
    // Enumerations carry no descriptor.
    ASSERT_EQ(SpoolerEnumPrinters(0x2, nullptr, 2, buf.data(), 8192, &needed, &returned), 1);
    EXPECT_EQ(Answer{buf}.u32(48), 0u);
    EXPECT_EQ(sd_calls, 0);

    // Stored time-outs of the wrong type: Q2 cannot be built at level 5 and is left out.
    std::string key = std::string(kPrinters) + "\\Q2";
    spbed::make_key(key);
    ASSERT_EQ(QvuRegSetString(srvreg_hklm(), key.c_str(), "txTimeout", "x"), 0u);
    EXPECT_EQ(names(0x2, nullptr, 5), (V{"Q1", "Q3"}));

    EXPECT_EQ(RpcEnumPrinters(0x2, nullptr, 3, buf.data(), 100, &needed, &returned), 124u);
    EXPECT_EQ(RpcEnumPrinters(0x2, nullptr, 6, buf.data(), 100, &needed, &returned), 124u);
    EXPECT_EQ(RpcEnumPrinters(0x2, nullptr, 1, nullptr, 100, &needed, &returned), 1784u);
    EXPECT_EQ(RpcEnumPrinters(0x2, nullptr, 1, buf.data(), 100, nullptr, &returned), 87u);
    EXPECT_EQ(RpcEnumPrinters(0x2, nullptr, 1, buf.data(), 100, &needed, nullptr), 87u);
    EXPECT_EQ(RpcEnumPrinters(0x2, nullptr, 0, nullptr, 0, &needed, &returned), 122u);
    EXPECT_GT(needed, 3 * 124u);
    EXPECT_EQ(RpcEnumPrinters(0x2, nullptr, 0, buf.data(), 8192, &needed, &returned), 0u);
    EXPECT_EQ(returned, 3u);
}

} // namespace

namespace {

// ResetPrinter: a datatype replaces the handle's (not validated); -1 takes the printer's DEVMODE,
// a null one leaves the handle's, a given one is copied within its container.
TEST_F(SpPrinter, ResetPrinter) {
    SpoolerContextHandle *ctx = open("Q1");
    std::vector<unsigned char> dm(100, 0);
    dm[68] = 72;
    dm[70] = 8;
    dm[75] = 0x42;
    SpoolerDevModeContainer c = {80, dm.data()}, none = {0, nullptr}, lying = {100, dm.data()};
    EXPECT_EQ(RpcResetPrinter(nullptr, "RAW", &c), 6u);
    EXPECT_EQ(RpcResetPrinter(ctx, "RAW", nullptr), 87u);
    EXPECT_EQ(RpcResetPrinter(ctx, "RAW", &lying), 87u);
    ASSERT_EQ(RpcResetPrinter(ctx, "NT EMF 1.003", &c), 0u);
    EXPECT_EQ(ctx->handle->datatype, "NT EMF 1.003");
    EXPECT_EQ(ctx->handle->devmode, std::vector<unsigned char>(dm.begin(), dm.begin() + 80));
    ASSERT_EQ(RpcResetPrinter(ctx, nullptr, &none), 0u);
    EXPECT_EQ(ctx->handle->datatype, "NT EMF 1.003");
    EXPECT_EQ(ctx->handle->devmode.size(), 80u);
    // Flag 1 keeps the datatype; flag 2 takes the printer's DEVMODE, which it has none of yet.
    ASSERT_EQ(RpcResetPrinterEx(ctx, nullptr, &none, 0x3), 0u);
    EXPECT_EQ(ctx->handle->devmode.size(), 80u);
    ctx->handle->printer->devmode = std::vector<unsigned char>(dm.begin(), dm.begin() + 80);
    ctx->handle->printer->devmode[75] = 0x43;
    ASSERT_EQ(RpcResetPrinterEx(ctx, nullptr, &none, 0x2), 0u);
    EXPECT_EQ(ctx->handle->devmode[75], 0x43);
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
}

} // namespace

namespace {

// Hostile sizes and names for the answer-writing managers: nothing is written past the size
// given, a null buffer with a size is refused, and the needed size is reported.
TEST_F(SpPrinter, HostileSizes) {
    SpoolerContextHandle *ctx = open("Q1");
    std::vector<unsigned char> buf(4096, 0xEE);
    uint32_t needed = 0, returned = 0;
    for (uint32_t size : {0u, 1u, 3u, 83u, 84u}) {
        SCOPED_TRACE(size);
        std::fill(buf.begin(), buf.end(), 0xEE);
        EXPECT_EQ(RpcGetPrinter(ctx, 2, buf.data(), size, &needed), 122u);
        EXPECT_GT(needed, 84u);
        EXPECT_EQ(RpcEnumPrinters(0x2, nullptr, 2, buf.data(), size, &needed, &returned), 122u);
        EXPECT_EQ(RpcEnumPorts(nullptr, 2, buf.data(), size, &needed, &returned), 122u);
        for (size_t i = size; i < buf.size(); i++)
            ASSERT_EQ(buf[i], 0xEE) << "written at " << i;
        lmfree(fr.ses.spoolcache);
        fr.ses.spoolcache = nullptr;
    }
    EXPECT_EQ(RpcGetPrinter(ctx, 2, nullptr, 0xFFFFFFFF, &needed), 1784u);
    EXPECT_EQ(RpcEnumPrinters(0x2, nullptr, 2, nullptr, 0xFFFFFFFF, &needed, &returned), 1784u);
    EXPECT_EQ(RpcEnumPorts(nullptr, 1, nullptr, 0xFFFFFFFF, &needed, &returned), 1784u);
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
    // Names of 0, 12, 13 and 300 characters at the open.
    SpoolerDevModeContainer nodm = {0, nullptr};
    std::string n300(300, 'Q');
    for (const std::string &name :
         {std::string(), std::string(12, 'Q'), std::string(13, 'Q'), n300}) {
        SpoolerContextHandle *h = reinterpret_cast<SpoolerContextHandle *>(1);
        EXPECT_EQ(RpcOpenPrinter(name.c_str(), &h, nullptr, &nodm, 0), name.empty() ? 123u : 1801u)
            << name.size();
        EXPECT_EQ(h, nullptr);
    }
}

// The managers that clear the reply's SMB error leave it clean after a failing worker: a denied
// open sets one in the access check.
TEST_F(SpPrinter, ClearsTheReplyError) {
    spbed::access.administer = false;
    SpoolerAccessCheck = [](int, uint32_t, const char *, const char *, void *, void *, uint32_t *) {
        seterror(0xC0000022, 2, 5);
        return 0;
    };
    SpoolerDevModeContainer nodm = {0, nullptr};
    SpoolerContextHandle *h = nullptr;
    fr.clear();
    EXPECT_EQ(RpcOpenPrinter("Q1", &h, nullptr, &nodm, 0), 5u);
    EXPECT_EQ(fr.status(), 0u);
    std::vector<unsigned char> buf(256);
    uint32_t needed = 0, returned = 0;
    auto saved = SpoolerServerEnumAccess;
    SpoolerServerEnumAccess = [] {
        seterror(0xC0000022, 2, 5);
        return 0;
    };
    fr.clear();
    EXPECT_EQ(RpcEnumPorts(nullptr, 1, buf.data(), 256, &needed, &returned), 5u);
    EXPECT_EQ(fr.status(), 0u);
    SpoolerServerEnumAccess = saved;
}

} // namespace
