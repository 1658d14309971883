/*
 * Exercises the packing of remote-administration replies, the merging of several processes'
 * replies into one, and the answering of requests relayed over a pipe. For a merge, a request is
 * filled with cells, packed, flattened to the bytes a client would see and joined behind an 8-byte
 * head, so the merged result can be compared with a reply packed directly. The pipe tests play the
 * controlling process: they write a framed request at one end, let the server code take it, and
 * compare the bytes that come back. Those tests rely on a task, a queue and a task list that are
 * set up once and then shared.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/ipc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "srvfake.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/ipc.h"
#include "svc/spipe.h"
#include "svr5/stropts.h"
#include "tasks/queue.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/rapmerge.h"

// Defined outside the unnamed namespace so that server code in other translation units can link to
// them. Forward::SetUp gives them their values before the first relayed request.
TaskQueue *srv_ipcq;
SrvTaskRec srv_tasks;

namespace {

using Bytes = std::vector<unsigned char>;

// Low byte first whatever the host's byte order: 0xFFE0 is stored as E0 FF.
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
    // req points at this member, and this member points into the strings and the vector below, so
    // a Rap has to stay where it was constructed.
    TransRequest tr{};
    std::string pdesc, ddesc, adesc;
    Bytes params;
    // Members rather than locals of shares(), so the bytes registered as reply blocks outlive that
    // call and are still there when the reply is packed.
    std::vector<std::string> names, remarks;

    Rap(uint16_t api = 0, const char *pd = "WrLeh", const char *dd = "B13BWz",
        const char *ad = nullptr, Bytes pv = {})
        : pdesc(pd), ddesc(dd), adesc(ad ? ad : ""), params(std::move(pv)) {
        ses.caps |= 0x40;
        // These defaults are the values for "WrLeh": W takes the word 1, L takes 0xFFE0, and r, e
        // and h take nothing from the request. A different parameter descriptor needs its own
        // values in pv.
        if (params.empty()) {
            add16(params, 1);
            add16(params, 0xFFE0);
        }
        tr.api = api;
        tr.pdesc = pdesc.data();
        tr.ddesc = ddesc.data();
        // A missing auxiliary descriptor stays a null pointer and is not turned into an empty
        // string.
        tr.adesc = ad ? adesc.data() : nullptr;
        tr.params = params.data();
        tr.paramrest = uint16_t(params.size());
        // The descriptor is walked over the values to find how many bytes they take. A result of
        // zero or less leaves paramlen at 0.
        int n = rap_paramsize(tr.pdesc, tr.params, uint32_t(params.size()), &tr.flags);
        tr.paramlen = n > 0 ? uint16_t(n) : 0;
        req.tr_req = &tr;
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor.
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
    // Sets the limits and allocates zeroed buffers of exactly that size. It may run before or
    // after the cells are filled, but has to come before rap_packreply. The destructor frees both
    // buffers.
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
        // Cell 0 is left unused, then come the parameter cells, then six cells for each record:
        // two for the name reference, one pad, one type, two for the remark reference. Two records
        // with one parameter cell need 1 + 1 + 12 = 14.
        ASSERT_EQ(rap_replyalloc(&req, 1 + req.rap_paramcells + uint32_t(n.size()) * 6), 0);
        uint32_t c = 1;
        // The count of available entries, which the reply's h item reports.
        rap_putcell(&req, c++, uint16_t(n.size()));
        for (size_t i = 0; i < n.size(); i++) {
            // The name's length serves as the type, giving records distinct values to compare. It
            // has to be read before the resize, after which each length is 13.
            uint16_t type = uint16_t(names[i].size());
            // B13 is a fixed field, so the name is padded with NULs to 13 bytes and registered at
            // full width.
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
        // Valid only after rap_packreply has set the result words. The total covers the status and
        // converter words as well as the descriptor's own items.
        unsigned totparam = req.rwords[TRW_TOTALPARAM];
        put_status(status);
        Bytes b(req.tr_param, req.tr_param + totparam);
        const unsigned char *d = req.tr_data;
        // The buffer holds the fixed records, then a gap of conv bytes, then the texts; the total
        // leaves the gap out. With fixed 5, conv 4 and total 14, bytes 0 to 4 and 9 to 17 are
        // copied. Text offsets inside the records are left as packed, so a reader has to subtract
        // the converter from them.
        uint32_t fixed = req.rwords[TRW_FIXEDLEN], conv = req.rwords[TRW_CONVERTER];
        uint32_t total = req.rwords[TRW_TOTALDATA];
        if (!conv)
            fixed = total;
        b.insert(b.end(), d, d + fixed);
        b.insert(b.end(), d + fixed + conv, d + conv + total);
        return b;
    }
    // Fills the first two parameter words, status and converter, low byte first. The buffer needs
    // at least four bytes.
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
    // Eight parameter bytes are exactly status, converter, entry count and available count.
    r.replybufs(8, 600);
    r.shares(names);
    int st = rap_packreply(&r.req);
    if (status)
        *status = st;
    return r.wire(st);
}

// The head is four words: the number of blocks, then the summed entries given, entries packed and
// auxiliary records. The sums come from the caller, so a test can make them disagree with the
// blocks.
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

// Runs one merge on construction and keeps the answer bytes beside the result, because
// reply.payload points into them. The destructor releases the result, so tests using this type do
// not call rap_mergefree themselves.
struct Merge {
    Rap m;
    Bytes answer;
    McpReply reply{};
    RapMerged res{};
    // Start at -1, so a value that rap_merge did not store cannot pass for 0.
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
        // The merged cells begin with the parameter cells of all blocks, one each for "WrLeh", and
        // the entries follow. Only the entries are copied; the blocks' separate available counts
        // give way to the single avail written below.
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
    // One parameter cell from each block, so with two blocks the entries begin at cells[2].
    EXPECT_EQ(mg.res.cells[1], 2);
    // Every answer byte after the heads was taken by the entries.
    EXPECT_EQ(mg.res.consumed, answer.size() - 8 - 2 * 8);

    std::vector<std::string> all = a;
    all.insert(all.end(), b.begin(), b.end());
    // Byte equality also covers the converter and text offsets, showing that the merged references
    // resolve to the right names and remarks.
    EXPECT_EQ(mg.repack(5), process_block(all));
}

TEST(RapMerge, EntriesWithAuxiliaryRecordsAndArrays) {
    // Records "WNz" with auxiliary "Ww2" records (a word and a two-word array).
    auto block = [](int base, int records) {
        Rap r(0, "WrLeh", "WNz", "Ww2");
        // Static storage keeps the texts and arrays alive while the cells refer to them. Both
        // calls reuse it, which works because each block is packed and copied to bytes before the
        // next call, braced lists being evaluated left to right.
        static std::string texts[8];
        static uint16_t arr[16][2];
        // A record takes four cells (W, N and two for z) and each of its two auxiliary records
        // takes three, so 10 per record.
        uint32_t cells = 1 + r.req.rap_paramcells + uint32_t(records) * (4 + 2 * 3);
        EXPECT_EQ(rap_replyalloc(&r.req, cells), 0);
        uint32_t c = 1;
        rap_putcell(&r.req, c++, uint16_t(records));
        for (int i = 0; i < records; i++) {
            texts[i] = "rec" + std::to_string(base + i);
            rap_putcell(&r.req, c++, uint16_t(base + i));
            // The N item says how many auxiliary records follow this record; it has to match the
            // two written by the inner loop.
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
    // Two records and one record give 3 entries, each with two auxiliary records, hence 6.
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
    // This is i = 1 with base 10, so W is 10 + 1 = 11, and the first array word is 0x100 * 1 + 0 =
    // 0x100.
    EXPECT_EQ(e[0], 11);
    EXPECT_EQ(e[1], 2);
    EXPECT_STREQ(rap_resolvetext(&m.req, e[2] | uint32_t(e[3]) << 16), "rec11");
    EXPECT_EQ(e[4], 0);
    EXPECT_EQ(e[5], 0x100);
    EXPECT_EQ(e[6], 0xBEEF);
    // The allocation was sized exactly: no cell is left over.
    EXPECT_EQ(res.fill, res.ncells);
    rap_mergefree(&res);
}

TEST(RapMerge, OneEntryFormTakesTheParameters) {
    // NetShareGetInfo's reply parameters: the h item (available bytes).
    Bytes block;
    // A status of 2123 does not make the merge fail here: the merged status is still 0.
    add16(block, 2123);
    add16(block, 0);
    add16(block, 0x1234);
    // The values follow "zWrLh": the text "X" with its NUL, the word 1, then the length 0x1000.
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
        // An empty answer is passed as a null payload of length 0, and has a status of its own,
        // distinct from a head that announces zero blocks.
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
    // The refusing block comes second, so a good first block must not leave merged entries behind.
    // 0xFFFF has to come back as 65535, not as -1.
    for (uint16_t st : {5, 2102, 0xFFFF}) {
        Bytes bad = process_block({"X"});
        bad[0] = uint8_t(st);
        bad[1] = uint8_t(st >> 8);
        Merge mg(joined({process_block({"A"}), bad}, 2, 2, 0));
        EXPECT_EQ(mg.status, st);
        EXPECT_EQ(mg.res.cells, nullptr);
    }
    // These two statuses still carry usable entries, so the block is merged and the overall status
    // becomes 0.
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
        // Captures by value: f and w2 are parameters of the outer lambda and are gone by the time
        // make() runs. Each call damages a fresh copy of the good block.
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
             // Sets the low word of the first record's remark offset to 0x7FF0, far beyond the few
             // dozen bytes present.
             b[8 + 16] = 0xF0;
             b[8 + 17] = 0x7F;
         })},
        {"text offset before the answer", with([](Bytes &b) {
             // Raises the converter to 0x7FFF. The merge subtracts it from each text offset, so
             // the small offsets in the records would land before the data.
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
    // The seed is fixed and unsigned arithmetic wraps, so each run makes the same 2000 damaged
    // answers and a failing round can be repeated.
    for (int round = 0; round < 2000; round++) {
        Bytes a = joined({good, process_block({"Z"})}, 3, 3, 0);
        // One to four bytes are overwritten; the remainder of a division by 4 is 0 to 3.
        int flips = 1 + int(seed % 4);
        for (int f = 0; f < flips; f++) {
            seed = seed * 1103515245 + 12345;
            a[(seed >> 8) % a.size()] = uint8_t(seed >> 16);
        }
        seed = seed * 1103515245 + 12345;
        // Some rounds also cut the answer. The remainder is always below the current size, so it
        // gets shorter and may become empty.
        if (seed % 3 == 0)
            a.resize(size_t((seed >> 8) % a.size()));
        Merge mg(a);
        EXPECT_EQ(mg.rc, 0);
        // Damage may leave an answer that still merges, so the status is not fixed. What must hold
        // is that the filled cells stay within the allocated ones.
        if (mg.res.cells) {
            EXPECT_LE(mg.res.fill, mg.res.ncells);
        }
    }
}

TEST(RapFwdHeader, ResultWordsBeforeTheParameters) {
    Rap r;
    unsigned char base[8] = {};
    r.tr.flags |= TR_RELAYED;
    // The result words go to this separate 8-byte head, not into tr_param. It is a local array,
    // and the Rap destructor does not free fwdstate.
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
    // A non-zero filler, so that untouched bytes can be told from zeros written by the call.
    memset(base, 0xAA, 8);
    rap_fwd_header(&r.req);
    EXPECT_EQ(base[2], 0xAA);
}

// ---- Forwarded requests over a fake ozk.ctrl pipe ----------------------------------------------

void addtext(Bytes &b, const char *s) {
    // The extra byte copies the terminating NUL along with the text.
    b.insert(b.end(), s, s + strlen(s) + 1);
}

// Comparing hex text makes a failed test print both replies readably.
std::string hex(const Bytes &b) {
    std::string s;
    char t[4];
    for (unsigned char c : b) {
        // Three characters and the NUL fill the four-byte buffer exactly.
        snprintf(t, sizeof t, "%02x ", c);
        s += t;
    }
    return s;
}

// A forwarded remote-administration transaction as ozk.ctrl relays it.
Bytes forwarded(uint16_t plimit, uint16_t dlimit, uint16_t api, const char *pd, const char *dd,
                const Bytes &values) {
    Bytes params;
    add16(params, api);
    addtext(params, pd);
    addtext(params, dd);
    params.insert(params.end(), values.begin(), values.end());
    Bytes p;
    // A head of five words comes first: the two reply limits, the size of the parameter bytes and
    // two zero words. The pipe name and the parameter bytes follow, and the size word does not
    // count the pipe name.
    add16(p, plimit);
    add16(p, dlimit);
    add16(p, uint16_t(params.size()));
    add16(p, 0);
    add16(p, 0);
    addtext(p, "\\PIPE\\LANMAN");
    p.insert(p.end(), params.begin(), params.end());
    return p;
}

// Plays the controlling process at the ctl end of a pipe, with the server code working on
// srv_pipefd and ctx. The test framework builds a new fixture for each test, so the zeroed segment
// sc starts afresh while the task setup persists.
struct Forward : ::testing::Test {
    int ctl = -1;
    IpcContext *ctx = nullptr;
    std::vector<unsigned char> sc = std::vector<unsigned char>(SCNTS_SIZE);

    void SetUp() override {
        // Writing to a pipe whose other end is closed would otherwise kill the test program;
        // ignored, the write returns an error that the last test can check.
        signal(SIGPIPE, SIG_IGN);
        static bool tasks_ready;
        // Tasks and the queue belong to the whole process, so they are created by the first test
        // only.
        if (!tasks_ready) {
            task_create(nullptr, nullptr, 0, 1);
            task_start();
            srv_ipcq = queue_alloc("IPCQ");
            // A list head linked to itself is an empty circular list.
            srv_tasks.next = srv_tasks.prev = &srv_tasks;
            tasks_ready = true;
        }
        Scnts = sc.data();
        strcpy(reinterpret_cast<char *>(Scnts + SC_COMPUTERNAME), "PEERSRV");
        strcpy(reinterpret_cast<char *>(Scnts + SC_SRVCOMMENT), "second process");
        int fds[2], err = 0;
        ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
        ctl = fds[0];
        srv_pipefd = fds[1];
        ctx = ipc_newcontext();
        ASSERT_NE(ctx, nullptr);
        // Makes this context's request the current task's one; TearDown clears it before the
        // context is freed.
        task_SetSStructPtr(&ctx->req);
    }
    void TearDown() override {
        task_SetSStructPtr(nullptr);
        if (ctx) {
            lmfree(ctx->payload);
            lmfree(ctx->rpayload);
            lmfree(ctx->req.name1);
            lmfree(ctx->req.name2);
            lmfree(ctx->req.reply);
            lmfree(ctx);
        }
        // A test that closes ctl itself sets it to -1, which prevents a second close here.
        if (ctl >= 0)
            close(ctl);
        close(srv_pipefd);
        Scnts = nullptr;
    }
    // Sends header and payload in one call, so the server finds the whole request waiting. A
    // failed ASSERT only returns from send(); the calling test goes on.
    void send(int type, const Bytes &payload) {
        CtrlMessage h = {CTRLMSG_REQUEST, 77, 4242, type, int32_t(payload.size()), 0, 0x10003, 0};
        unsigned char head[CTRLMSG_SIZE];
        CtrlMessage_pack(&h, head);
        Bytes all(head, head + CTRLMSG_SIZE);
        all.insert(all.end(), payload.begin(), payload.end());
        int err = 0;
        ASSERT_EQ(pipe_send(ctl, all.data(), int(all.size()), nullptr, 0, 0, &err), 0);
    }
    // Everything the server wrote for one answer: header and payload.
    Bytes answer() {
        struct pollfd p = {ctl, POLLIN, 0};
        // A timeout of zero does not wait: the tests call this after the handler has returned,
        // when its reply is already in the pipe. An empty result therefore means that nothing was
        // answered.
        if (str_poll(&p, 1, 0) <= 0)
            return {};
        Bytes head(CTRLMSG_SIZE);
        if (spipereadall(ctl, head.data(), CTRLMSG_SIZE) != 0)
            return {};
        CtrlMessage m;
        CtrlMessage_unpack(head.data(), &m);
        Bytes body(size_t(m.length > 0 ? m.length : 0));
        if (m.length > 0 && spipereadall(ctl, body.data(), m.length) != 0)
            return {};
        head.insert(head.end(), body.begin(), body.end());
        return head;
    }
    Bytes reply_header(int type, size_t len) {
        // The reply repeats the request's 77, 4242, type and 0x10003; only the kind, the length
        // and the last field, the server's pipe descriptor, differ.
        CtrlMessage h = {CTRLMSG_REPLY, 77, 4242, type, int32_t(len), 0, 0x10003, srv_pipefd};
        Bytes b(CTRLMSG_SIZE);
        CtrlMessage_pack(&h, b.data());
        return b;
    }
};

TEST_F(Forward, ServerInformationAnsweredByteForByte) {
    Bytes values;
    add16(values, 1);   // level
    add16(values, 200); // receive buffer
    send(_mcp_TRANSALL, forwarded(8, 200, 13, "WrLh", "B16BBDz", values));
    ipc_take(ctx);
    const char comment[] = "second process";
    Bytes body = {0, 0, 1, 0, 1, 0, 0, 0}; // status, records given, packed, auxiliary
    Bytes params = {0, 0, 0, 0};           // status, converter
    // The fixed record "B16BBDz" takes 16 + 1 + 1 + 4 + 4 = 26 bytes and the comment 15 with its
    // NUL, so 41 bytes are available.
    add16(params, uint16_t(26 + sizeof comment));
    Bytes data(16, 0);
    memcpy(data.data(), "PEERSRV", 7);
    data.insert(data.end(), {0, 0, 0, 0, 0, 0}); // versions and type (none in the segment)
    // The comment directly follows the 26-byte record. The converter is 0, so the offset needs no
    // correction.
    add16(data, 26);                             // comment offset
    add16(data, 0);
    addtext(data, comment);
    body.insert(body.end(), params.begin(), params.end());
    body.insert(body.end(), data.begin(), data.end());
    Bytes want = reply_header(_mcp_TRANSALL, body.size());
    want.insert(want.end(), body.begin(), body.end());
    EXPECT_EQ(hex(answer()), hex(want));
    EXPECT_EQ(ctx->req.session, nullptr) << "the temporary session is gone";
    EXPECT_EQ(ctx->req.tr_param, nullptr);
    EXPECT_EQ(answer(), Bytes{}) << "one answer";
}

TEST_F(Forward, RefusedRequestStillAnswersItsStatus) {
    Bytes values;
    // Level 9 is refused with status 124, the system's invalid-level error.
    add16(values, 9);
    add16(values, 200);
    send(_mcp_TRANSONE, forwarded(8, 200, 13, "WrLh", "B16", values));
    ipc_take(ctx);
    // The status appears twice, in the first head word and in the first parameter word. The reply
    // parameters are still sent in full, six bytes here, with no data after them.
    Bytes body = {124, 0, 0, 0, 0, 0, 0, 0, 124, 0, 0, 0, 0, 0};
    Bytes want = reply_header(_mcp_TRANSONE, body.size());
    want.insert(want.end(), body.begin(), body.end());
    EXPECT_EQ(hex(answer()), hex(want));
}

TEST_F(Forward, UnreadableRequestsAnswerFFFF) {
    Bytes values;
    add16(values, 1);
    add16(values, 200);
    const Bytes cases[] = {
        Bytes{1, 2, 3},                                // shorter than the head
        forwarded(8, 200, 13, "DrLh", "B16", values),  // not the API's descriptor
        forwarded(4, 200, 13, "WrLh", "B16", values),  // reply parameters do not fit
        forwarded(8, 200, 300, "WrLh", "B16", values), // no such API
    };
    // One context takes all these requests in turn, so a refused request must leave it usable for
    // the next.
    for (const auto &c : cases) {
        send(_mcp_TRANSALL, c);
        ipc_take(ctx);
        // The payload is just the status word, without the 8-byte head or any reply parameters.
        Bytes want = reply_header(_mcp_TRANSALL, 2);
        want.insert(want.end(), {0xFF, 0xFF});
        EXPECT_EQ(hex(answer()), hex(want));
    }
}

// The data goes out without the converter's gap; one write carries header, head, parameters and
// data.
TEST_F(Forward, ReplyCutsTheGapAndFailedWriteGivesMinusTwo) {
    SmbRequest &req = ctx->req;
    unsigned char head[8] = {0, 0, 3, 0, 2, 0, 0, 0};
    unsigned char params[8] = {0, 0, 0, 0, 2, 0, 3, 0};
    unsigned char data[] = "FIXED....VARIABLE";
    // Local arrays stand in for allocated buffers, so these pointers are cleared before the same
    // request is used again below.
    req.fwdstate = head;
    req.tr_param = params;
    req.tr_paramlen = sizeof params;
    req.tr_data = data;
    req.tr_datalen = sizeof data;
    req.rwords[TRW_TOTALPARAM] = 8;
    // Five fixed bytes plus "VARIABLE" with its NUL; the four dots are the gap and are not
    // counted.
    req.rwords[TRW_TOTALDATA] = 5 + 9;
    req.rwords[TRW_CONVERTER] = 4;
    req.rwords[TRW_FIXEDLEN] = 5;
    ctx->rhdr = {CTRLMSG_REPLY, 77, 4242, _mcp_TRANSALL, 0, 0, 0x10003, srv_pipefd};
    ASSERT_EQ(rap_forwardreply(ctx, 234), 0);
    // The call fills in the status in both places and the converter 4; the other words are those
    // given in head and params.
    Bytes body = {234, 0, 3, 0, 2, 0, 0, 0, 234, 0, 4, 0, 2, 0, 3, 0};
    addtext(body, "FIXED");
    // Drops the NUL that addtext added, leaving the five fixed bytes directly before the texts.
    body.pop_back();
    body.insert(body.end(), data + 9, data + 9 + 9);
    Bytes want = reply_header(_mcp_TRANSALL, body.size());
    want.insert(want.end(), body.begin(), body.end());
    EXPECT_EQ(hex(answer()), hex(want));
    req.tr_param = req.tr_data = nullptr;
    req.fwdstate = nullptr;

    // ozk.ctrl gone: the handler reports the failed write.
    close(ctl);
    ctl = -1;
    Bytes values;
    add16(values, 1);
    add16(values, 200);
    Bytes p = forwarded(8, 200, 13, "WrLh", "B16BBDz", values);
    // With the pipe closed, the request cannot be sent, so the context is filled by hand and the
    // handler called directly. The payload comes from lmmalloc because TearDown releases it with
    // lmfree.
    ctx->payload = static_cast<unsigned char *>(lmmalloc(p.size()));
    memcpy(ctx->payload, p.data(), p.size());
    ctx->msg = {CTRLMSG_REQUEST, 77, 4242, _mcp_TRANSALL, int32_t(p.size()), 0, 0x10003, 0};
    EXPECT_EQ(mcp_transfwd(ctx), -2);
}

} // namespace
