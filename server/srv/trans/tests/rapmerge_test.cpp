#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "srvfake.h"
#include "srvsmb/ctrlmsg.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/rapmerge.h"

namespace {

using Bytes = std::vector<unsigned char>;

void add16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}

// A parsed remote-administration request with its reply buffers (NetShareEnum "WrLeh" with
// "B13BWz" records unless told otherwise).
struct Rap : FakeRequest {
    TransRequest tr{};
    std::string pdesc, ddesc, adesc;
    Bytes params;
    std::vector<std::string> names, remarks;

    Rap(uint16_t api = 0, const char *pd = "WrLeh", const char *dd = "B13BWz",
        const char *ad = nullptr, Bytes pv = {})
        : pdesc(pd), ddesc(dd), adesc(ad ? ad : ""), params(std::move(pv)) {
        ses.caps |= 0x40;
        if (params.empty()) {
            add16(params, 1);
            add16(params, 0xFFE0);
        }
        tr.api = api;
        tr.pdesc = pdesc.data();
        tr.ddesc = ddesc.data();
        tr.adesc = ad ? adesc.data() : nullptr;
        tr.params = params.data();
        tr.paramrest = uint16_t(params.size());
        int n = rap_paramsize(tr.pdesc, tr.params, uint32_t(params.size()), &tr.flags);
        tr.paramlen = n > 0 ? uint16_t(n) : 0;
        req.tr_req = &tr;
        EXPECT_EQ(rap_unpackrequest(&req, "\\PIPE\\LANMAN", 0, nullptr), 0);
    }
    ~Rap() {
        lmfree(req.tr_args);
        lmfree(req.tr_argstrings);
        lmfree(req.tr_argdata);
        lmfree(req.tr_param);
        lmfree(req.tr_data);
        rap_replyfree(&req);
    }
    void replybufs(uint16_t maxparam, uint16_t maxdata) {
        tr.maxparam = maxparam;
        tr.maxdata = maxdata;
        req.tr_param = static_cast<unsigned char *>(lmcalloc(1, maxparam));
        req.tr_paramlen = maxparam;
        req.tr_data = static_cast<unsigned char *>(lmcalloc(1, maxdata));
        req.tr_datalen = maxdata;
    }
    // Share records from a handler's cells: name, pad, type, remark.
    void shares(const std::vector<std::string> &n) {
        names = n;
        remarks.clear();
        for (const auto &s : n)
            remarks.push_back("remark of " + s);
        ASSERT_EQ(rap_replyalloc(&req, 1 + req.rap_paramcells + uint32_t(n.size()) * 6), 0);
        uint32_t c = 1;
        rap_putcell(&req, c++, uint16_t(n.size()));
        for (size_t i = 0; i < n.size(); i++) {
            uint16_t type = uint16_t(names[i].size());
            names[i].resize(13);
            rap_putref(&req, c, rap_regblock(&req, names[i].data(), 13));
            c += 2;
            rap_putcell(&req, c++, 0);
            rap_putcell(&req, c++, type);
            rap_putref(&req, c, rap_regblock(&req, remarks[i].c_str(), remarks[i].size() + 1));
            c += 2;
        }
        req.rap_entries = uint32_t(n.size());
    }
    // What the client would see: status, converter, parameters, then the data without the gap.
    Bytes wire(int status) {
        unsigned totparam = req.rwords[TRW_TOTALPARAM];
        put_status(status);
        Bytes b(req.tr_param, req.tr_param + totparam);
        const unsigned char *d = req.tr_data;
        uint32_t fixed = req.rwords[TRW_FIXEDLEN], conv = req.rwords[TRW_CONVERTER];
        uint32_t total = req.rwords[TRW_TOTALDATA];
        if (!conv)
            fixed = total;
        b.insert(b.end(), d, d + fixed);
        b.insert(b.end(), d + fixed + conv, d + conv + total);
        return b;
    }
    void put_status(int status) {
        req.tr_param[0] = uint8_t(status);
        req.tr_param[1] = uint8_t(status >> 8);
        req.tr_param[2] = uint8_t(req.rwords[TRW_CONVERTER]);
        req.tr_param[3] = uint8_t(req.rwords[TRW_CONVERTER] >> 8);
    }
};

// The reply of one process as ozk.ctrl joins it: the block that follows its 8-byte head.
Bytes process_block(const std::vector<std::string> &names, int *status = nullptr) {
    Rap r;
    r.replybufs(8, 600);
    r.shares(names);
    int st = rap_packreply(&r.req);
    if (status)
        *status = st;
    return r.wire(st);
}

Bytes joined(const std::vector<Bytes> &blocks, uint16_t w1, uint16_t w2, uint16_t w3) {
    Bytes a;
    add16(a, uint16_t(blocks.size()));
    add16(a, w1);
    add16(a, w2);
    add16(a, w3);
    for (const auto &b : blocks)
        a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Merge {
    Rap m;
    Bytes answer;
    McpReply reply{};
    RapMerged res{};
    int blocks = -1, status = -1;
    int rc = 0;
    Merge(Bytes a, int type = _mcp_TRANSALL) : answer(std::move(a)) {
        reply.type = type;
        reply.length = int32_t(answer.size());
        reply.payload = answer.empty() ? nullptr : answer.data();
        rc = rap_merge(&m.req, &reply, &res, &blocks, &status);
    }
    ~Merge() { rap_mergefree(&res); }
    // The merged entries packed as this process's own reply.
    Bytes repack(uint16_t avail) {
        uint32_t n = res.fill - res.paramcells;
        EXPECT_EQ(rap_replyalloc(&m.req, 1 + m.req.rap_paramcells + n), 0);
        rap_putcell(&m.req, 1, avail);
        for (uint32_t i = 0; i < n; i++)
            rap_putcell(&m.req, 1 + m.req.rap_paramcells + i, res.cells[res.paramcells + i]);
        m.req.rap_entries = res.entries;
        m.replybufs(8, 600);
        return m.wire(rap_packreply(&m.req));
    }
};

TEST(RapMerge, TwoProcessesEqualOneProcessReply) {
    std::vector<std::string> a = {"ALPHA", "BETA", "GAMMA"}, b = {"DELTA", "EPSILON"};
    Bytes answer = joined({process_block(a), process_block(b)}, 5, 5, 0);
    Merge mg(answer);
    ASSERT_EQ(mg.rc, 0);
    EXPECT_EQ(mg.status, 0);
    EXPECT_EQ(mg.blocks, 2);
    EXPECT_EQ(mg.res.counts[0], 5);
    EXPECT_EQ(mg.res.counts[1], 5);
    EXPECT_EQ(mg.res.entries, 5u);
    // Each block's own parameter cell (its available count) comes first.
    EXPECT_EQ(mg.res.cells[0], 3);
    EXPECT_EQ(mg.res.cells[1], 2);
    // Every answer byte after the heads was taken by the entries.
    EXPECT_EQ(mg.res.consumed, answer.size() - 8 - 2 * 8);

    std::vector<std::string> all = a;
    all.insert(all.end(), b.begin(), b.end());
    EXPECT_EQ(mg.repack(5), process_block(all));
}

TEST(RapMerge, EntriesWithAuxiliaryRecordsAndArrays) {
    // Records "WNz" with auxiliary "Ww2" records (a word and a two-word array).
    auto block = [](int base, int records) {
        Rap r(0, "WrLeh", "WNz", "Ww2");
        static std::string texts[8];
        static uint16_t arr[16][2];
        uint32_t cells = 1 + r.req.rap_paramcells + uint32_t(records) * (4 + 2 * 3);
        EXPECT_EQ(rap_replyalloc(&r.req, cells), 0);
        uint32_t c = 1;
        rap_putcell(&r.req, c++, uint16_t(records));
        for (int i = 0; i < records; i++) {
            texts[i] = "rec" + std::to_string(base + i);
            rap_putcell(&r.req, c++, uint16_t(base + i));
            rap_putcell(&r.req, c++, 2);
            rap_putref(&r.req, c, rap_regblock(&r.req, texts[i].c_str(), texts[i].size() + 1));
            c += 2;
            for (int j = 0; j < 2; j++) {
                arr[i * 2 + j][0] = uint16_t(0x100 * i + j);
                arr[i * 2 + j][1] = 0xBEEF;
                rap_putcell(&r.req, c++, uint16_t(j));
                rap_putcell(&r.req, c++, arr[i * 2 + j][0]);
                rap_putcell(&r.req, c++, arr[i * 2 + j][1]);
            }
        }
        r.req.rap_entries = uint32_t(records);
        r.req.rap_auxcount = uint32_t(records) * 2;
        r.replybufs(8, 600);
        return r.wire(rap_packreply(&r.req));
    };
    Bytes answer = joined({block(10, 2), block(20, 1)}, 3, 3, 6);
    Rap m(0, "WrLeh", "WNz", "Ww2");
    EXPECT_GT(m.req.rap_auxcells, 0u);
    McpReply reply{0, 0, _mcp_TRANSALL, int32_t(answer.size()), 0, answer.data()};
    RapMerged res{};
    int blocks = 0, status = -1;
    ASSERT_EQ(rap_merge(&m.req, &reply, &res, &blocks, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(res.entries, 3u);
    EXPECT_EQ(res.auxentries, 6u);
    // Second entry of the first block: W, N, z reference, then its two auxiliary records.
    const uint16_t *e = res.cells + res.paramcells + 10;
    EXPECT_EQ(e[0], 11);
    EXPECT_EQ(e[1], 2);
    EXPECT_STREQ(rap_resolvetext(&m.req, e[2] | uint32_t(e[3]) << 16), "rec11");
    EXPECT_EQ(e[4], 0);
    EXPECT_EQ(e[5], 0x100);
    EXPECT_EQ(e[6], 0xBEEF);
    EXPECT_EQ(res.fill, res.ncells);
    rap_mergefree(&res);
}

TEST(RapMerge, OneEntryFormTakesTheParameters) {
    // NetShareGetInfo's reply parameters: the h item (available bytes).
    Bytes block;
    add16(block, 2123);
    add16(block, 0);
    add16(block, 0x1234);
    Rap m(1, "zWrLh", "B13", nullptr, Bytes{'X', 0, 1, 0, 0, 0x10});
    McpReply reply{};
    Bytes answer = joined({block}, 0, 0, 0);
    reply = {0, 0, _mcp_TRANSONE, int32_t(answer.size()), 0, answer.data()};
    RapMerged res{};
    int blocks = 0, status = -1;
    ASSERT_EQ(rap_merge(&m.req, &reply, &res, &blocks, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(blocks, 1);
    ASSERT_EQ(res.paramcells, 1u);
    EXPECT_EQ(res.cells[0], 0x1234);
    rap_mergefree(&res);
}

TEST(RapMerge, NoDataNoBlocksAndRefusedStatus) {
    {
        Merge mg(Bytes{});
        EXPECT_EQ(mg.rc, 0);
        EXPECT_EQ(mg.status, RAP_MERGE_NONE);
    }
    {
        Merge mg(joined({}, 0, 0, 0));
        EXPECT_EQ(mg.status, 0);
        EXPECT_EQ(mg.blocks, 0);
        EXPECT_EQ(mg.res.cells, nullptr);
    }
    for (uint16_t st : {5, 2102, 0xFFFF}) {
        Bytes bad = process_block({"X"});
        bad[0] = uint8_t(st);
        bad[1] = uint8_t(st >> 8);
        Merge mg(joined({process_block({"A"}), bad}, 2, 2, 0));
        EXPECT_EQ(mg.status, st);
        EXPECT_EQ(mg.res.cells, nullptr);
    }
    for (uint16_t st : {234, 2123}) {
        Bytes ok = process_block({"X"});
        ok[0] = uint8_t(st);
        ok[1] = uint8_t(st >> 8);
        Merge mg(joined({ok}, 1, 1, 0));
        EXPECT_EQ(mg.status, 0);
        EXPECT_EQ(mg.res.entries, 1u);
    }
}

// Answers of other processes that break their own bounds: each is refused with 2140, nothing is
// read outside the answer (the sanitizer build checks) and no cell is written past the allocation.
TEST(RapMerge, HostileAnswers) {
    const Bytes good = process_block({"ALPHA", "BETA"});
    // Offsets inside the block: params 0..7, records 8.., a record is 20 bytes, its z at 16.
    struct Case {
        const char *what;
        std::function<Bytes()> make;
    };
    auto with = [&](std::function<void(Bytes &)> f, uint16_t w2 = 2) {
        return [=]() {
            Bytes b = good;
            f(b);
            return joined({b}, 2, w2, 0);
        };
    };
    const Case cases[] = {
        {"more blocks than sent",
         [&]() {
             Bytes a = joined({good}, 2, 2, 0);
             a[0] = 3;
             return a;
         }},
        {"head cut short",
         [&]() {
             return Bytes{1, 0, 2, 0};
         }},
        {"block cut in its parameters", with([](Bytes &b) { b.resize(6); })},
        {"block cut in a record", with([](Bytes &b) { b.resize(8 + 30); })},
        {"entry count beyond the data", with([](Bytes &b) { b[4] = 9; })},
        {"entry count beyond the counted entries", with([](Bytes &b) { (void)b; }, 1)},
        {"text offset past the answer", with([](Bytes &b) {
             b[8 + 16] = 0xF0;
             b[8 + 17] = 0x7F;
         })},
        {"text offset before the answer", with([](Bytes &b) {
             b[2] = 0xFF;
             b[3] = 0x7F;
         })},
        {"text without its NUL", with([](Bytes &b) {
             while (!b.empty() && b.back() == 0)
                 b.pop_back();
         })},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Merge mg(c.make());
        EXPECT_EQ(mg.rc, 0);
        EXPECT_EQ(mg.status, RAP_MERGE_BAD);
        EXPECT_EQ(mg.res.cells, nullptr);
    }
    // Seeded random damage: never a read or write out of bounds, always a status.
    unsigned seed = 46;
    for (int round = 0; round < 2000; round++) {
        Bytes a = joined({good, process_block({"Z"})}, 3, 3, 0);
        int flips = 1 + int(seed % 4);
        for (int f = 0; f < flips; f++) {
            seed = seed * 1103515245 + 12345;
            a[(seed >> 8) % a.size()] = uint8_t(seed >> 16);
        }
        seed = seed * 1103515245 + 12345;
        if (seed % 3 == 0)
            a.resize(size_t((seed >> 8) % a.size()));
        Merge mg(a);
        EXPECT_EQ(mg.rc, 0);
        if (mg.res.cells) {
            EXPECT_LE(mg.res.fill, mg.res.ncells);
        }
    }
}

TEST(RapFwdHeader, ResultWordsBeforeTheParameters) {
    Rap r;
    unsigned char base[8] = {};
    r.tr.flags |= TR_RELAYED;
    r.req.fwdstate = base;
    r.tr.maxparam = 8;
    r.req.tr_param = static_cast<unsigned char *>(lmcalloc(1, 8));
    r.req.tr_paramlen = 8;
    r.req.tr_data = static_cast<unsigned char *>(lmcalloc(1, 30));
    r.req.tr_datalen = 30;
    r.tr.maxdata = 30;
    r.shares({"ONE", "TWO", "THREE"});
    r.req.rap_auxcount = 0;
    EXPECT_EQ(rap_packreply(&r.req), 234); // only one 20-byte record fits
    EXPECT_EQ(rap_fwd_header(&r.req), 0);
    EXPECT_EQ(get16(base + 2), 3); // given
    EXPECT_EQ(get16(base + 4), 1); // packed
    EXPECT_EQ(get16(base + 6), 0);
    // Not relayed: nothing is written before the parameters.
    r.tr.flags &= ~TR_RELAYED;
    memset(base, 0xAA, 8);
    rap_fwd_header(&r.req);
    EXPECT_EQ(base[2], 0xAA);
}

} // namespace
