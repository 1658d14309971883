// The print RAP calls over the transaction seam: the request of every call, the checks that
// answer before any traffic, and DlRemoteAPI's fallback to an older server with the records
// converted both ways.
#include "core/lmprint.h"
#include "core/netapi.h"

#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

struct Answer {
    unsigned status;
    Bytes words, data;
};

struct Call {
    unsigned api;
    Bytes params, data;
};

// Every request sent, and the answers given in turn (status 50 once they run out).
struct Fake {
    std::vector<Call> calls;
    std::vector<Answer> answers;
} fake;

int fake_transact(const char *, const void *params, uint16_t plen, const void *data, uint16_t dlen,
                  void *rparams, uint16_t rpsize, uint16_t *rplen, void *rdata, uint16_t rdsize,
                  uint16_t *rdlen) {
    const unsigned char *p = (const unsigned char *)params;
    fake.calls.push_back({p[0] | (unsigned)p[1] << 8, Bytes((const char *)params, plen),
                          Bytes(data ? (const char *)data : "", data ? dlen : 0)});
    Answer a{50, "", ""};
    if (!fake.answers.empty()) {
        a = fake.answers.front();
        fake.answers.erase(fake.answers.begin());
    }
    Bytes r = Bytes{(char)(a.status & 0xFF), (char)(a.status >> 8), 0, 0} + a.words;
    size_t np = std::min<size_t>(r.size(), rpsize);
    memcpy(rparams, r.data(), np);
    *rplen = (uint16_t)np;
    size_t nd = std::min<size_t>(a.data.size(), rdsize);
    if (nd)
        memcpy(rdata, a.data.data(), nd);
    *rdlen = (uint16_t)nd;
    return 0;
}

Bytes w16(unsigned v) {
    return Bytes{(char)(v & 0xFF), (char)(v >> 8)};
}
Bytes w32(uint32_t v) {
    return w16(v & 0xFFFF) + w16(v >> 16);
}
Bytes fixed(const std::string &s, size_t n) {
    Bytes b = s;
    b.resize(n, 0);
    return b;
}
Bytes sz(const std::string &s) {
    return s + Bytes(1, 0);
}
Bytes head(unsigned api, const std::string &p, const std::string &d) {
    return w16(api) + sz(p) + sz(d);
}

// A level-1 queue on the wire (44 bytes) with its strings at the offsets given (0: null).
Bytes wire_q1(const std::string &name, unsigned prio, uint32_t sep, uint32_t proc, uint32_t dest,
              uint32_t parms, uint32_t comment, unsigned status, unsigned jobs) {
    return fixed(name, 13) + Bytes(1, 0) + w16(prio) + w16(1) + w16(2) + w32(sep) + w32(proc) +
           w32(dest) + w32(parms) + w32(comment) + w16(status) + w16(jobs);
}

// A level-1 job on the wire (74 bytes).
Bytes wire_j1(unsigned id, const std::string &user, uint32_t parms, uint32_t status_text,
              uint32_t comment) {
    return w16(id) + fixed(user, 21) + Bytes(1, 0) + fixed("NOTE", 16) + fixed("RAW", 10) +
           w32(parms) + w16(3) + w16(4) + w32(status_text) + w32(0x11223344) + w32(999) +
           w32(comment);
}

class Spool : public ::testing::Test {
protected:
    void SetUp() override {
        fake = Fake{};
        rap_transact_hook = fake_transact;
    }
    void TearDown() override { rap_transact_hook = nullptr; }
    void answer(unsigned status, const Bytes &words = "", const Bytes &data = "") {
        fake.answers.push_back({status, words, data});
    }
    bool starts(size_t i, const Bytes &h) const {
        return i < fake.calls.size() && fake.calls[i].params.compare(0, h.size(), h) == 0;
    }
};

TEST_F(Spool, EveryCallSendsItsApiAndDescriptors) {
    alignas(8) char buf[512] = {};
    uint16_t a = 0, b = 0;
    const char *S = "\\\\SRV";
    struct Row {
        std::function<unsigned()> call;
        unsigned api;
        const char *pdesc, *ddesc;
    } rows[] = {
        {[&] { return DosPrintQEnum(S, 1, buf, sizeof buf, &a, &b); }, 69, "WrLeh",
         "B13BWWWzzzzzWW"},
        {[&] { return DosPrintQEnum(S, 2, buf, sizeof buf, &a, &b); }, 69, "WrLeh",
         "B13BWWWzzzzzWN"},
        {[&] { return DosPrintQEnum(S, 5, buf, sizeof buf, &a, &b); }, 69, "WrLeh", "z"},
        {[&] { return DosPrintQGetInfo(S, "Q", 3, buf, sizeof buf, &a); }, 70, "zWrLh",
         "zWWWWzzzzWWzzl"},
        {[&] { return DosPrintQGetInfo(S, "Q", 4, buf, sizeof buf, &a); }, 70, "zWrLh",
         "zWWWWzzzzWNzzl"},
        {[&] { return DosPrintQSetInfo(S, "Q", 1, (char *)"x", 2, 9); }, 71, "zWsTP",
         "B14WWWzzzzzWW"},
        {[&] { return DosPrintQSetInfo(S, "Q", 3, (char *)"x", 2, 9); }, 71, "zWsTP",
         "zWWWzzzzzWWzzl"},
        {[&] { return DosPrintQDel(S, "Q"); }, 73, "z", ""},
        {[&] { return DosPrintQPause(S, "Q"); }, 74, "z", ""},
        {[&] { return DosPrintQContinue(S, "Q"); }, 75, "z", ""},
        {[&] { return DosPrintQPurge(S, "Q"); }, 103, "z", ""},
        {[&] { return DosPrintJobEnum(S, "Q", 2, buf, sizeof buf, &a, &b); }, 76, "zWrLeh",
         "WWzWWDDzz"},
        {[&] { return DosPrintJobGetInfo(S, 7, 3, buf, sizeof buf, &a); }, 77, "WWrLh",
         "WWzWWDDzzzzzzzzzzlz"},
        {[&] { return DosPrintJobSetInfo(S, 7, 1, (char *)"x", 2, 11); }, 147, "WWsTP",
         "WB22B16B10zWWzDDz"},
        {[&] { return DosPrintJobSetInfo(S, 7, 3, (char *)"x", 2, 12); }, 147, "WWsTP",
         "WzzzzWzzzzzzzWzzzl"},
        {[&] { return DosPrintJobDel(S, 7); }, 81, "W", ""},
        {[&] { return DosPrintJobPause(S, 7); }, 82, "W", ""},
        {[&] { return DosPrintJobContinue(S, 7); }, 83, "W", ""},
        {[&] { return DosPrintDestEnum(S, 3, buf, sizeof buf, &a, &b); }, 84, "WrLeh",
         "zzzWWzzzWW"},
        {[&] { return DosPrintDestGetInfo(S, "P", 1, buf, sizeof buf, &a); }, 85, "zWrLh",
         "B9B21WWzW"},
        {[&] { return DosPrintDestControl(S, "P", 2); }, 86, "zW", ""},
        {[&] { return DosPrintDestSetInfo(S, "P", 3, (char *)"x", 2, 7); }, 144, "zWsTP",
         "zzzWWzzzWW"},
        {[&] { return DosPrintDestDel(S, "P"); }, 145, "z", ""},
    };
    for (const Row &r : rows) {
        fake.calls.clear();
        EXPECT_EQ(r.call(), 50u) << r.api;
        ASSERT_EQ(fake.calls.size(), 1u) << r.api;
        EXPECT_TRUE(starts(0, head(r.api, r.pdesc, r.ddesc))) << r.api << " " << r.ddesc;
    }
    prd_info_3 d = {};
    fake.calls.clear();
    EXPECT_EQ(DosPrintDestAdd(S, 3, (char *)&d, sizeof d), 50u);
    EXPECT_TRUE(starts(0, head(143, "WsT", "zzzWWzzzWW")));
}

TEST_F(Spool, ChecksAnswerBeforeAnyTraffic) {
    alignas(8) char buf[512] = {};
    uint16_t a = 0, b = 0;
    prq_info_1 q1 = {};
    memcpy(q1.prq1_name, "THIRTEENCHARS", 13);
    struct Row {
        std::function<unsigned()> call;
        unsigned want;
        const char *what;
    } rows[] = {
        {[&] { return DosPrintJobGetId(0, buf, 10); }, 120, "JobGetId"},
        {[&] { return DosPrintQSetInfo(0, "Q", 3, buf, 8, 15); }, 87, "queue field 15"},
        {[&] { return DosPrintQSetInfo(0, "Q", 3, buf, 8, 7); }, 87, "field 7 at level 3"},
        {[&] { return DosPrintQSetInfo(0, "Q", 1, buf, 8, 10); }, 87, "queue field 10"},
        {[&] { return DosPrintQSetInfo(0, "Q", 1, buf, 1, 2); }, 2123, "field 2, one byte"},
        {[&] { return DosPrintQSetInfo(0, "Q", 3, buf, 1, 3); }, 2123, "field 3, one byte"},
        {[&] { return DosPrintQSetInfo(0, "Q", 1, buf, 1, 4); }, 2123, "field 4, one byte"},
        {[&] { return DosPrintQSetInfo(0, "Q", 2, buf, 8, 9); }, 124, "queue set level 2"},
        {[&] { return DosPrintQSetInfo(0, "Q", 1, buf, sizeof(prq_info_1) - 1, 0); }, 2123,
         "whole level-1 queue short"},
        {[&] { return DosPrintQSetInfo(0, "Q", 3, buf, sizeof(prq_info_3) - 1, 0); }, 2123,
         "whole level-3 queue short"},
        {[&] { return DosPrintQEnum(0, 6, buf, sizeof buf, &a, &b); }, 124, "queue level 6"},
        {[&] { return DosPrintQGetInfo(0, "Q", 6, buf, sizeof buf, &a); }, 124, "qinfo level 6"},
        {[&] { return DosPrintQAdd(0, 1, (char *)&q1, sizeof q1); }, 87, "13-character name"},
        {[&] { return DosPrintQAdd(0, 1, (char *)&q1, sizeof q1 - 1); }, 2123, "queue add short"},
        {[&] { return DosPrintQAdd(0, 3, buf, sizeof(prq_info_3) - 1); }, 2123,
         "level-3 add short"},
        {[&] { return DosPrintQAdd(0, 2, buf, sizeof buf); }, 124, "queue add level 2"},
        {[&] { return DosPrintJobEnum(0, "Q", 3, buf, sizeof buf, &a, &b); }, 124,
         "job enum level 3"},
        {[&] { return DosPrintJobGetInfo(0, 1, 4, buf, sizeof buf, &a); }, 124, "job level 4"},
        {[&] { return DosPrintJobSetInfo(0, 1, 1, buf, 8, 12); }, 87, "job level 1 field 12"},
        {[&] { return DosPrintJobSetInfo(0, 1, 3, buf, 8, 19); }, 87, "job field 19"},
        {[&] { return DosPrintJobSetInfo(0, 1, 3, buf, 8, 13); }, 87, "job field 13"},
        {[&] { return DosPrintJobSetInfo(0, 1, 3, buf, 1, 14); }, 2123, "job field 14, 1 byte"},
        {[&] { return DosPrintJobSetInfo(0, 1, 1, buf, 1, 6); }, 2123, "job field 6, 1 byte"},
        {[&] { return DosPrintJobSetInfo(0, 1, 2, buf, 8, 6); }, 124, "job set level 2"},
        {[&] { return DosPrintJobSetInfo(0, 1, 1, buf, sizeof(prj_info_1) - 1, 0); }, 2123,
         "whole level-1 job short"},
        {[&] { return DosPrintJobSetInfo(0, 1, 3, buf, sizeof(prj_info_3) - 1, 0); }, 2123,
         "whole level-3 job short"},
        {[&] { return DosPrintDestSetInfo(0, "P", 3, buf, 8, 4); }, 87, "dest field 4"},
        {[&] { return DosPrintDestSetInfo(0, "P", 1, buf, 8, 7); }, 124, "dest set level 1"},
        {[&] { return DosPrintDestSetInfo(0, "P", 3, buf, sizeof(prd_info_3) - 1, 0); }, 2123,
         "whole dest short"},
        {[&] { return DosPrintDestAdd(0, 1, buf, sizeof buf); }, 124, "dest add level 1"},
        {[&] { return DosPrintDestAdd(0, 3, buf, sizeof(prd_info_3) - 1); }, 2123,
         "dest add short"},
        {[&] { return DosPrintDestEnum(0, 4, buf, sizeof buf, &a, &b); }, 124, "dest level 4"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.call(), r.want) << r.what;
    EXPECT_TRUE(fake.calls.empty());

    // A driver data block whose length word is below 4.
    prq_info_3 q3 = {};
    uint32_t bad = 3;
    q3.prq3_driverdata = &bad;
    EXPECT_EQ(DosPrintQSetInfo(0, "Q", 3, (char *)&q3, sizeof q3, 0), 87u);
    EXPECT_EQ(DosPrintQSetInfo(0, "Q", 3, (char *)&bad, 4, 14), 87u);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(DlRemoteAPI(68, "WrLeh", "B13", nullptr, 0, 0, "\\\\SRV"), 0xFFFFu);
}

TEST_F(Spool, RecordsLieAtTheNativeSizes) {
    // Two level-1 queues, then two level-1 jobs: the second record at sizeof of the first.
    Bytes strings = sz("SEP") + sz("LPT1 LPT2");
    Bytes recs =
        wire_q1("ALPHA", 1, 88, 0, 92, 0, 0, 0, 0) + wire_q1("BETA", 2, 0, 0, 0, 0, 0, 0, 0);
    answer(0, w16(2) + w16(2), recs + strings);
    alignas(8) char buf[1024];
    uint16_t read = 0, total = 0;
    ASSERT_EQ(DosPrintQEnum("\\\\SRV", 1, buf, sizeof buf, &read, &total), 0u);
    ASSERT_EQ(read, 2);
    auto *q = (prq_info_1 *)buf;
    EXPECT_STREQ(q[0].prq1_name, "ALPHA");
    EXPECT_STREQ(q[0].prq1_sepfile, "SEP");
    EXPECT_STREQ(q[0].prq1_destinations, "LPT1 LPT2");
    EXPECT_STREQ(q[1].prq1_name, "BETA");
    EXPECT_EQ(q[1].prq1_priority, 2);

    Bytes jobs = wire_j1(5, "ANN", 0, 0, 148) + wire_j1(6, "BOB", 0, 0, 0) + sz("first");
    answer(0, w16(2) + w16(2), jobs);
    ASSERT_EQ(DosPrintJobEnum("\\\\SRV", "ALPHA", 1, buf, sizeof buf, &read, &total), 0u);
    auto *j = (prj_info_1 *)buf;
    EXPECT_EQ(j[0].prj1_id, 5);
    EXPECT_STREQ(j[0].prj1_comment, "first");
    EXPECT_EQ(j[1].prj1_id, 6);
    EXPECT_STREQ(j[1].prj1_username, "BOB");
    EXPECT_EQ(j[1].prj1_submitted, 0x11223344u);
}

TEST_F(Spool, QueueEnumLevel3OfAnOlderServer) {
    const unsigned reserve = 17 + (sizeof(prq_info_3) - sizeof(prq_info_1));
    // A buffer within the reserve of the two queues: 234, none read, both available.
    for (unsigned old : {124u, 2140u}) {
        fake = Fake{};
        answer(old);
        answer(0, w16(0) + w16(2));
        alignas(8) char buf[256];
        uint16_t read = 9, total = 9;
        EXPECT_EQ(DosPrintQEnum("\\\\SRV", 3, buf, 2 * reserve, &read, &total), 234u);
        EXPECT_EQ(read, 0);
        EXPECT_EQ(total, 2);
        ASSERT_EQ(fake.calls.size(), 2u);
        EXPECT_TRUE(starts(0, head(69, "WrLeh", "zWWWWzzzzWWzzl") + w16(3)));
        EXPECT_TRUE(starts(1, head(69, "WrLeh", "B13") + w16(0) + w16(0)));
    }

    // A larger one: the level-1 answer converted, destinations as printers with commas.
    fake = Fake{};
    answer(124);
    answer(0, w16(0) + w16(2));
    Bytes recs =
        wire_q1("ALPHA", 1, 88, 92, 96, 0, 102, 0x10, 0) + wire_q1("BETA", 2, 0, 0, 0, 0, 0, 0, 0);
    answer(0, w16(2) + w16(2), recs + sz("SEP") + sz("LM1") + sz("L1 L2") + sz("queue a"));
    alignas(8) char buf[600];
    uint16_t read = 0, total = 0;
    ASSERT_EQ(DosPrintQEnum("\\\\SRV", 3, buf, sizeof buf, &read, &total), 0u);
    ASSERT_EQ(read, 2);
    EXPECT_EQ(total, 2);
    ASSERT_EQ(fake.calls.size(), 3u);
    EXPECT_TRUE(
        starts(2, head(69, "WrLeh", "B13BWWWzzzzzWW") + w16(1) + w16(sizeof buf - 2 * reserve)));
    auto *q = (prq_info_3 *)buf;
    auto inside = [&](const void *p) {
        return p >= (const void *)(buf + 2 * sizeof(prq_info_3)) &&
               p < (const void *)(buf + sizeof buf - 1);
    };
    EXPECT_STREQ(q[0].prq3_name, "ALPHA");
    EXPECT_TRUE(inside(q[0].prq3_name));
    EXPECT_EQ(q[0].prq3_priority, 1);
    EXPECT_EQ(q[0].prq3_starttime, 1);
    EXPECT_EQ(q[0].prq3_untiltime, 2);
    EXPECT_EQ(q[0].prq3_status, 0x10);
    EXPECT_STREQ(q[0].prq3_sepfile, "SEP");
    EXPECT_STREQ(q[0].prq3_prproc, "LM1");
    EXPECT_STREQ(q[0].prq3_printers, "L1,L2");
    EXPECT_TRUE(inside(q[0].prq3_printers));
    EXPECT_STREQ(q[0].prq3_comment, "queue a");
    EXPECT_EQ(q[0].prq3_parms, nullptr);
    EXPECT_EQ(q[0].prq3_drivername, nullptr);
    EXPECT_EQ(q[0].prq3_driverdata, nullptr);
    EXPECT_STREQ(q[1].prq3_name, "BETA");
    EXPECT_EQ(q[1].prq3_printers, nullptr);
    EXPECT_EQ(buf[sizeof buf - 1], 0);

    // 2142 is an answer for the queue calls; it falls back only for the job set-info.
    fake = Fake{};
    answer(2142);
    EXPECT_EQ(DosPrintQEnum("\\\\SRV", 3, buf, sizeof buf, &read, &total), 2142u);
    EXPECT_EQ(fake.calls.size(), 1u);
}

TEST_F(Spool, QueueLevel4OfAnOlderServerCarriesItsJobs) {
    answer(124);
    answer(0, w16(0) + w16(1));
    // One queue with two jobs; the job count bounds the jobs converted.
    Bytes recs = wire_q1("ALPHA", 1, 0, 0, 0, 0, 0, 0, 2) + wire_j1(5, "ANN", 0, 0, 0) +
                 wire_j1(6, "BOB", 0, 0, 0);
    answer(0, w16(1) + w16(1), recs);
    alignas(8) char buf[700];
    uint16_t read = 0, total = 0;
    ASSERT_EQ(DosPrintQEnum("\\\\SRV", 4, buf, sizeof buf, &read, &total), 0u);
    ASSERT_EQ(read, 1);
    EXPECT_TRUE(starts(2, head(69, "WrLeh", "B13BWWWzzzzzWN") + w16(2)));
    auto *q = (prq_info_4 *)buf;
    EXPECT_STREQ(q->prq3_name, "ALPHA");
    EXPECT_EQ(q->prq3_jobcount, 2);
    auto *j = (prj_info_2 *)(buf + sizeof(prq_info_4));
    EXPECT_EQ(j[0].prj2_id, 5);
    EXPECT_STREQ(j[0].prj2_username, "ANN");
    EXPECT_EQ(j[0].prj2_priority, 0);
    EXPECT_EQ(j[0].prj2_document, nullptr);
    EXPECT_EQ(j[1].prj2_id, 6);
    EXPECT_EQ(j[1].prj2_size, 999u);
}

TEST_F(Spool, QueueSetInfoLevel3OfAnOlderServerConvertsACopy) {
    // The print processor "LM10" goes empty; the printers (a read-only text) go as destinations
    // with blanks, and the caller's record comes back as it was.
    prq_info_3 q = {};
    q.prq3_name = (char *)"ALPHA";
    q.prq3_priority = 3;
    q.prq3_prproc = (char *)"LM10";
    q.prq3_printers = (char *)"L1,L2";
    prq_info_3 before = q;
    answer(124);
    answer(0);
    ASSERT_EQ(DosPrintQSetInfo("\\\\SRV", "ALPHA", 3, (char *)&q, sizeof q, 0), 0u);
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_TRUE(starts(1, head(71, "zWsTP", "B13BWWWzzzzzWW") + sz("ALPHA") + w16(1)));
    const Bytes &d = fake.calls[1].data;
    ASSERT_EQ(d.size(), 44u + 1 + 6);
    EXPECT_EQ(d.substr(0, 13), fixed("ALPHA", 13));
    EXPECT_EQ(d.substr(14, 2), w16(3));
    uint32_t proc, dest;
    memcpy(&proc, d.data() + 24, 4);
    memcpy(&dest, d.data() + 28, 4);
    EXPECT_EQ(d.substr(proc, 1), Bytes(1, 0));
    EXPECT_EQ(d.substr(dest), sz("L1 L2"));
    EXPECT_EQ(memcmp(&q, &before, sizeof q), 0);

    // One field: printers sent as destinations, the print processor "LM10" empty, the driver
    // fields not supported.
    struct Row {
        unsigned field;
        const char *value;
        unsigned want, sent_field;
        Bytes sent;
    } rows[] = {
        {12, "L1,L2", 0, 7, sz("L1 L2")},      {6, "LM10", 0, 6, sz("")},
        {6, "WINPRINT", 0, 6, sz("WINPRINT")}, {13, "DRV", 50, 0, ""},
        {14, "\x08\0\0\0zzzz", 50, 0, ""},
    };
    for (const Row &r : rows) {
        fake = Fake{};
        answer(124);
        answer(0);
        char value[16] = {};
        memcpy(value, r.value, r.field == 14 ? 8 : strlen(r.value));
        std::string kept(value, sizeof value);
        EXPECT_EQ(DosPrintQSetInfo("\\\\SRV", "ALPHA", 3, value, sizeof value, r.field), r.want)
            << r.field;
        EXPECT_EQ(std::string(value, sizeof value), kept) << r.field;
        if (r.want)
            continue;
        ASSERT_EQ(fake.calls.size(), 2u);
        EXPECT_TRUE(starts(1, head(71, "zWsTP", "B14WWWzzzzzWW") + sz("ALPHA") + w16(1)));
        EXPECT_EQ(fake.calls[1].params.substr(fake.calls[1].params.size() - 2), w16(r.sent_field));
        EXPECT_EQ(fake.calls[1].data.substr(0, r.sent.size()), r.sent) << r.field;
    }

    // A name the level-1 field cannot hold.
    fake = Fake{};
    answer(124);
    q.prq3_name = (char *)"THIRTEENCHARS";
    EXPECT_EQ(DosPrintQSetInfo("\\\\SRV", "X", 3, (char *)&q, sizeof q, 0), 87u);
    EXPECT_EQ(fake.calls.size(), 1u);
}

TEST_F(Spool, DriverDataGoesAsAPackedCopy) {
    // A 50-byte block: packed into a copy for the request, the caller's pointer restored.
    unsigned char block[50];
    for (unsigned i = 0; i < sizeof block; i++)
        block[i] = (unsigned char)(i + 1);
    uint32_t len = sizeof block;
    memcpy(block, &len, 4);
    prq_info_3 q = {};
    q.prq3_name = (char *)"ALPHA";
    q.prq3_driverdata = block;
    answer(0);
    ASSERT_EQ(DosPrintQSetInfo("\\\\SRV", "ALPHA", 3, (char *)&q, sizeof q, 0), 0u);
    EXPECT_EQ(q.prq3_driverdata, (void *)block);
    const Bytes &d = fake.calls[0].data;
    EXPECT_NE(d.find(Bytes((const char *)block, sizeof block)), std::string::npos);

    // The field alone: the copy's length is the size sent.
    fake = Fake{};
    answer(0);
    ASSERT_EQ(DosPrintQSetInfo("\\\\SRV", "ALPHA", 3, (char *)block, sizeof block, 14), 0u);
    EXPECT_EQ(fake.calls[0].data, Bytes((const char *)block, sizeof block));

    // A length word of 4: the word alone.
    fake = Fake{};
    answer(0);
    uint32_t four = 4;
    q.prq3_driverdata = &four;
    ASSERT_EQ(DosPrintQSetInfo("\\\\SRV", "ALPHA", 3, (char *)&q, sizeof q, 0), 0u);
    EXPECT_EQ(q.prq3_driverdata, (void *)&four);
    EXPECT_NE(fake.calls[0].data.find(w32(4)), std::string::npos);
}

TEST_F(Spool, JobSetInfoLevel3OfAnOlderServerGoesAsCall78) {
    struct Row {
        const char *procparms, *parms;
        unsigned want;
        Bytes sent;
    } rows[] = {
        {"cop=3", "X", 0, sz("COPIES=3 X")},
        {"RES=600 COP=12\tX", nullptr, 0, sz("COPIES=12")},
        {"draft", "Y", 0, sz("Y")},
        {nullptr, "Y", 0, sz("Y")},
    };
    // Every answer of an older server to call 147 leads to call 78.
    const unsigned old_answers[] = {2142, 0xFFFF, 124, 2140};
    unsigned k = 0;
    for (const Row &r : rows) {
        fake = Fake{};
        prj_info_3 j = {};
        j.prj3_id = 7;
        j.prj3_username = (char *)"ANN";
        j.prj3_notifyname = (char *)"ANNPC";
        j.prj3_datatype = (char *)"RAW";
        j.prj3_prprocparms = (char *)r.procparms;
        j.prj3_parms = (char *)r.parms;
        j.prj3_statustext = (char *)"printing";
        prj_info_3 before = j;
        answer(old_answers[k++ % 4]);
        answer(0);
        EXPECT_EQ(DosPrintJobSetInfo("\\\\SRV", 7, 3, (char *)&j, sizeof j, 0), r.want);
        EXPECT_EQ(memcmp(&j, &before, sizeof j), 0);
        ASSERT_EQ(fake.calls.size(), 2u);
        EXPECT_TRUE(starts(0, head(147, "WWsTP", "WWzWWDDzzzzzzzzzzlz")));
        EXPECT_TRUE(starts(1, head(78, "WWsTP", "WB21BB16B10zWWzDDz") + w16(7) + w16(1) + w16(0)));
        const Bytes &d = fake.calls[1].data;
        ASSERT_GE(d.size(), 74u);
        EXPECT_EQ(d.substr(2, 21), fixed("ANN", 21));
        EXPECT_EQ(d.substr(24, 16), fixed("ANNPC", 16));
        EXPECT_EQ(d.substr(40, 10), fixed("RAW", 10));
        uint32_t p, st;
        memcpy(&p, d.data() + 50, 4);
        memcpy(&st, d.data() + 58, 4);
        EXPECT_EQ(st, 0u); // the status text is never sent
        EXPECT_EQ(d.substr(p, r.sent.size()), r.sent) << r.procparms;
    }

    // A "COPIES=" text over 255 characters: 87; driver fields: 50; one other field at level 3
    // and any level-1 field: the first answer.
    fake = Fake{};
    prj_info_3 j = {};
    j.prj3_username = (char *)"ANN";
    j.prj3_notifyname = (char *)"ANNPC";
    j.prj3_datatype = (char *)"RAW";
    j.prj3_prprocparms = (char *)"COP=2";
    std::string huge(300, 'p');
    j.prj3_parms = &huge[0];
    answer(124);
    EXPECT_EQ(DosPrintJobSetInfo("\\\\SRV", 7, 3, (char *)&j, sizeof j, 0), 87u);
    EXPECT_EQ(fake.calls.size(), 1u);
    char v[8] = "x";
    for (unsigned field : {14u, 16u}) {
        fake = Fake{};
        answer(124);
        EXPECT_EQ(DosPrintJobSetInfo("\\\\SRV", 7, 3, v, sizeof v, field), 50u) << field;
    }
    fake = Fake{};
    answer(124);
    EXPECT_EQ(DosPrintJobSetInfo("\\\\SRV", 7, 3, v, sizeof v, 11), 124u);
    EXPECT_EQ(fake.calls.size(), 1u);
    fake = Fake{};
    answer(2140);
    EXPECT_EQ(DosPrintJobSetInfo("\\\\SRV", 7, 1, v, sizeof v, 11), 2140u);
    EXPECT_EQ(fake.calls.size(), 1u);
}

TEST_F(Spool, JobInfoLevel3FindsTheQueueOrGives2151) {
    alignas(8) char buf[600];
    uint16_t need = 0;
    auto script = [&](unsigned id_in_queue) {
        fake = Fake{};
        answer(124);
        answer(0, w16(120), wire_j1(7, "ANN", 0, 74, 0) + sz("busy"));
        answer(0, w16(2) + w16(2), fixed("ALPHA", 13) + fixed("BETA", 13));
        answer(0, w16(1) + w16(1), w16(3));
        answer(0, w16(1) + w16(1), w16(id_in_queue));
    };
    script(7);
    ASSERT_EQ(DosPrintJobGetInfo("\\\\SRV", 7, 3, buf, sizeof buf, &need), 0u);
    ASSERT_EQ(fake.calls.size(), 5u);
    EXPECT_TRUE(starts(1, head(77, "WWrLh", "WB21BB16B10zWWzDDz") + w16(7) + w16(1)));
    EXPECT_TRUE(starts(3, head(76, "zWrLeh", "W") + sz("ALPHA")));
    EXPECT_TRUE(starts(4, head(76, "zWrLeh", "W") + sz("BETA")));
    auto *j = (prj_info_3 *)buf;
    EXPECT_EQ(j->prj3_id, 7);
    EXPECT_STREQ(j->prj3_queue, "BETA");
    EXPECT_STREQ(j->prj3_username, "ANN");
    EXPECT_STREQ(j->prj3_notifyname, "NOTE");
    EXPECT_STREQ(j->prj3_datatype, "RAW");
    EXPECT_STREQ(j->prj3_statustext, "busy");
    EXPECT_EQ(j->prj3_prproc, nullptr);
    EXPECT_EQ(j->prj3_driverdata, nullptr);
    EXPECT_EQ(j->prj3_printername, nullptr);
    EXPECT_GE((const char *)j->prj3_queue, buf + sizeof(prj_info_3));

    script(8);
    EXPECT_EQ(DosPrintJobGetInfo("\\\\SRV", 7, 3, buf, sizeof buf, &need), 2151u);
    EXPECT_EQ(need, 0);
}

TEST_F(Spool, JobSetInfoFetchesWhatTheRecordLacks) {
    prj_info_3 j = {};
    j.prj3_id = 7;
    j.prj3_datatype = (char *)"RAW";
    answer(124);
    answer(0, w16(74), wire_j1(7, "SRVUSER", 0, 0, 0));
    answer(0);
    ASSERT_EQ(DosPrintJobSetInfo("\\\\SRV", 7, 3, (char *)&j, sizeof j, 0), 0u);
    ASSERT_EQ(fake.calls.size(), 3u);
    EXPECT_TRUE(starts(1, head(77, "WWrLh", "WB21BB16B10zWWzDDz") + w16(7) + w16(1)));
    const Bytes &d = fake.calls[2].data;
    EXPECT_EQ(d.substr(2, 21), fixed("SRVUSER", 21));
    EXPECT_EQ(d.substr(24, 16), fixed("NOTE", 16));
    EXPECT_EQ(d.substr(40, 10), fixed("RAW", 10));
}

TEST_F(Spool, ConvertedStringsThatDoNotFitLeaveTheirPointerNull) {
    // A level-1 job that fills the work buffer, with full arrays and a 12-character queue: the
    // level-3 record's strings need 3 bytes more than the caller's buffer has.
    const unsigned size = 400, reserve = 57 + (sizeof(prj_info_3) - sizeof(prj_info_1));
    const size_t strings = size - reserve - sizeof(prj_info_1);
    std::string parms(100, 'p'), status(56, 's'), comment(strings - 101 - 57 - 1, 'c');
    Bytes rec = w16(7) + fixed(std::string(20, 'U'), 21) + Bytes(1, 0) +
                fixed(std::string(15, 'N'), 16) + fixed(std::string(9, 'D'), 10) + w32(74) +
                w16(1) + w16(2) + w32(74 + 101) + w32(5) + w32(6) + w32(74 + 101 + 57);
    answer(124);
    answer(0, w16(74 + strings), rec + sz(parms) + sz(status) + sz(comment));
    answer(0, w16(1) + w16(1), fixed("QUEUENAME123", 13));
    answer(0, w16(1) + w16(1), w16(7));
    alignas(8) char buf[size];
    uint16_t need = 0;
    EXPECT_EQ(DosPrintJobGetInfo("\\\\SRV", 7, 3, buf, size, &need), 234u);
    auto *j = (prj_info_3 *)buf;
    EXPECT_EQ(j->prj3_id, 7);
    EXPECT_EQ(std::string(j->prj3_username), std::string(20, 'U'));
    EXPECT_EQ(std::string(j->prj3_parms), parms);
    EXPECT_EQ(j->prj3_queue, nullptr);
    EXPECT_EQ(buf + size - (const char *)j->prj3_username, 21);
}

TEST_F(Spool, InformationFixedPartChecks) {
    alignas(8) char buf[2048];
    uint16_t need = 0;
    // Level 2 with a buffer below one queue and its jobs: 2123; the needed size in native terms.
    answer(2123, w16(44 + 2 * 74));
    answer(0, w16(0) + w16(2));
    EXPECT_EQ(
        DosPrintQGetInfo("\\\\SRV", "Q", 2, buf, sizeof(prq_info_2) + sizeof(prj_info_1), &need),
        2123u);
    EXPECT_EQ(need, sizeof(prq_info_2) + 2 * sizeof(prj_info_1));
    // Job level 1: a result of 0 with a buffer below the needed size becomes 234.
    fake = Fake{};
    answer(0, w16(200), wire_j1(1, "A", 0, 0, 0));
    EXPECT_EQ(DosPrintJobGetInfo("\\\\SRV", 1, 1, buf, sizeof(prj_info_1) + 10, &need), 234u);
    EXPECT_EQ(need, 200 + sizeof(prj_info_1) - 74);
}

// A level-3 queue on the wire (44 bytes): name, comment and driver data at the offsets given.
Bytes wire_q3(uint32_t name, uint32_t comment, uint32_t driverdata) {
    return w32(name) + w16(1) + w16(2) + w16(3) + w16(0) + w32(0) + w32(0) + w32(0) + w32(comment) +
           w16(0) + w16(0) + w32(0) + w32(0) + w32(driverdata);
}

// A driver data block of n bytes: its length word, then bytes 5, 6, ...
Bytes block(uint32_t n) {
    Bytes b = w32(n);
    for (uint32_t i = 4; i < n; i++)
        b += (char)(i + 1);
    return b;
}

TEST_F(Spool, DriverDataComeFirstInTheVariableArea) {
    // Information: the block at the start of the variable area, the strings behind it.
    answer(0, w16(106), wire_q3(44, 50, 56) + sz("ALPHA") + sz("queue") + block(50));
    alignas(8) char buf[200];
    uint16_t need = 0;
    ASSERT_EQ(DosPrintQGetInfo("\\\\SRV", "ALPHA", 3, buf, sizeof buf, &need), 0u);
    auto *q = (prq_info_3 *)buf;
    ASSERT_EQ(q->prq3_driverdata, (void *)(buf + sizeof(prq_info_3)));
    EXPECT_EQ(Bytes((const char *)q->prq3_driverdata, 50), block(50));
    EXPECT_EQ(q->prq3_name, buf + sizeof(prq_info_3) + 50);
    EXPECT_STREQ(q->prq3_name, "ALPHA");
    EXPECT_STREQ(q->prq3_comment, "queue");
    EXPECT_EQ(need, 106 + sizeof(prq_info_3) - 44 + 3);

    // A block too short for its packed form: 2123.
    fake = Fake{};
    answer(0, w16(60), wire_q3(44, 0, 50) + sz("ALPHA") + block(10));
    EXPECT_EQ(DosPrintQGetInfo("\\\\SRV", "ALPHA", 3, buf, sizeof buf, &need), 2123u);

    // Enumeration: a block of at most one record's size takes a whole record's room.
    const size_t fixed = 2 * sizeof(prq_info_3), room = sizeof(prq_info_3);
    Bytes two = wire_q3(88, 0, 90) + wire_q3(140, 0, 0) + sz("A") + block(50) + sz("B");
    fake = Fake{};
    answer(0, w16(2) + w16(2), two);
    alignas(8) char big[400];
    uint16_t read = 0, total = 0;
    ASSERT_EQ(DosPrintQEnum("\\\\SRV", 3, big, sizeof big, &read, &total), 0u);
    ASSERT_EQ(read, 2);
    q = (prq_info_3 *)big;
    EXPECT_EQ(q[0].prq3_driverdata, (void *)(big + fixed));
    EXPECT_EQ(Bytes((const char *)q[0].prq3_driverdata, 50), block(50));
    EXPECT_EQ(q[1].prq3_driverdata, nullptr);
    EXPECT_EQ(q[0].prq3_name, big + fixed + room);
    EXPECT_STREQ(q[0].prq3_name, "A");
    EXPECT_STREQ(q[1].prq3_name, "B");

    // The same answer in a buffer that holds it as sent but not rebuilt: 234, none read.
    fake = Fake{};
    answer(0, w16(2) + w16(2), two);
    EXPECT_EQ(DosPrintQEnum("\\\\SRV", 3, big, (unsigned)(fixed + room + 3), &read, &total), 234u);
    EXPECT_EQ(read, 0);
}

} // namespace
