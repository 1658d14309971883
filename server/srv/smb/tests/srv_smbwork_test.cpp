// The worker over a fake transport: malformed messages, ids, chains, pieces and signing.
#include "smbroad_bed.h"

#include "core/ntlm.h"
#include "core/scnts.h"
#include "srvsmb/negotiate.h"

SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

using namespace bed;

struct Worker : Bench {
    SmbSession *negotiated() {
        SmbSession *s = connect();
        Reply r = negotiate(s, {"NT LM 0.12"});
        EXPECT_EQ(r.word(0), 0);
        return s;
    }
    // Session setup of the anonymous user (NT LM 0.12 form, NT status codes); the UID it got.
    uint16_t anonymous(SmbSession *s) {
        Smb m{0x73, {0xFF, 0, 4356, 2, 0, 0, 0, 0, 0, 0, 0, 0x40, 0}, Bytes(6, 0)};
        Reply r = one(s, m);
        EXPECT_EQ(r.status(), 0u);
        return r.uid();
    }
    void expect_error_shape(const Reply &r) {
        ASSERT_TRUE(r.m.size() >= 35);
        EXPECT_EQ(r.wc(), 0);
        EXPECT_EQ(r.bc(), 0);
        EXPECT_EQ(r.m.size(), 35u);
    }
};

// Malformed messages never stop the worker; each is refused with class 2 code 1 (bad parse or
// preamble), logged, and a connection that has not negotiated is dropped for a parse failure.
TEST_F(Worker, MalformedTable) {
    struct Row {
        const char *name;
        Bytes (*make)();
        bool parse; // a parse failure (drops a fresh connection)
    };
    static const Row rows[] = {
        {"bad preamble",
         [] {
             Bytes m = Smb{0x2B, {1}, {}, 0, 0xFFFF}.build();
             m[0] = 0xFE;
             return m;
         },
         false},
        {"word count 25",
         [] {
             return Smb{0x2B, std::vector<uint16_t>(25, 0)}.build();
         },
         true},
        {"byte count past the frame",
         [] {
             Bytes m = Smb{0x2B, {1}, {1, 2, 3}}.build();
             smb_put16(&m[35], 200);
             return m;
         },
         true},
        {"unterminated string",
         [] {
             return Smb{0x70, {}, {2, 'A', 'B'}}.build();
         },
         true},
        {"format code 0",
         [] {
             return Smb{0x70, {}, {0, 'A', 0}}.build();
         },
         true},
        {"format code 6",
         [] {
             return Smb{0x70, {}, {6, 'A', 0}}.build();
         },
         true},
        {"twelve elements",
         [] {
             Bytes b;
             for (int i = 0; i < 12; i++)
                 b.insert(b.end(), {3, 'x', 0});
             return Smb{0x70, {}, b}.build();
         },
         true},
        {"data block longer than the area",
         [] {
             return Smb{0x70, {}, {1, 50, 0, 'x'}}.build();
         },
         true},
        {"shorter than a header",
         [] {
             return Bytes{0xFF, 'S', 'M', 'B', 0x72};
         },
         true},
        {"negotiate one byte too many",
         [] {
             Bytes m = Smb{0x72, {}, dialect_list({"NT LM 0.12"})}.build();
             smb_put16(&m[33], uint16_t(smb_get16(&m[33]) + 2));
             return m;
         },
         true},
    };
    for (bool fresh : {true, false}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (fresh ? " (fresh)" : " (negotiated)"));
            SmbSession *s = fresh ? connect() : negotiated();
            uint32_t errors = scword(SC_SYSERRORS);
            auto r = exchange(s, row.make());
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(memcmp(r[0].m.data(), "\xffSMB", 4), 0);
            EXPECT_EQ(r[0].errclass(), 2);
            EXPECT_EQ(r[0].errcode(), 1);
            expect_error_shape(r[0]);
            EXPECT_EQ(scword(SC_SYSERRORS), errors + 1);
            // A dropped session is gone once the reply is out.
            EXPECT_EQ(!alive(s), fresh && row.parse);
            // The worker is still there for the next message.
            if (alive(s)) {
                auto again = exchange(s, Smb{0x72, {}, dialect_list({"FOO"})}.build());
                ASSERT_EQ(again.size(), 1u);
                EXPECT_EQ(again[0].word(0), 0xFFFF);
            }
        }
    }
}

// A negotiate may claim one byte more than it carries; others may not.
TEST_F(Worker, NegotiateMayClaimOneByteMore) {
    SmbSession *s = connect();
    Bytes m = Smb{0x72, {}, dialect_list({"NT LM 0.12"})}.build();
    smb_put16(&m[33], uint16_t(smb_get16(&m[33]) + 1));
    auto r = exchange(s, m);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status(), 0u);
    EXPECT_EQ(r[0].word(0), 0);
}

// AndX offsets must lead forward and stay inside the message.
TEST_F(Worker, AndxOffsetsAreChecked) {
    for (int kind = 0; kind < 3; kind++) {
        SCOPED_TRACE(kind);
        SmbSession *s = negotiated();
        Smb m{0x73, {0x75, 0, 4356, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes(6, 0)};
        Bytes b = m.build();
        uint16_t self = 32, back = 10, past = uint16_t(b.size() + 40);
        smb_put16(&b[35], kind == 0 ? self : kind == 1 ? back : past);
        auto r = exchange(s, b);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].errclass(), 2);
        EXPECT_EQ(r[0].errcode(), 1);
        expect_error_shape(r[0]);
    }
}

// A chained unknown command reaches the default handler; the first command's block stays.
TEST_F(Worker, ChainToUnsupportedCommand) {
    SmbSession *s = negotiated();
    Smb m{0x73, {0x5A, 0, 4356, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes(6, 0)};
    Bytes b = m.build();
    smb_put16(&b[35], uint16_t(b.size()));
    b.insert(b.end(), {0, 0, 0}); // the chained block: no words, no bytes
    auto r = exchange(s, b);
    ASSERT_EQ(r.size(), 1u);
    const Reply &rep = r[0];
    EXPECT_EQ(rep.errclass(), 2);
    EXPECT_EQ(rep.errcode(), 22);
    ASSERT_EQ(rep.wc(), 3);
    EXPECT_EQ(rep.m[33], 0x5A);
    uint16_t off = rep.word(1);
    ASSERT_EQ(off + 3u, rep.m.size());
    EXPECT_EQ(rep.m[off], 0);
}

// Ids: an unknown TID is class 2 code 5 except for a tree disconnect; echo with TID 0xFFFF needs
// no UID; a UID nobody has is refused (91 for a client of NT status codes, 4 for others).
TEST_F(Worker, TidAndUidChecks) {
    SmbSession *s = negotiated();
    uint16_t uid = anonymous(s);
    struct Row {
        const char *name;
        Smb m;
        int cls, code;
    };
    const Row rows[] = {
        {"unknown tid", Smb{0x2E, std::vector<uint16_t>(12, 0), {}, 0, 77, uid}, 2, 5},
        {"tree disconnect, unknown tid", Smb{0x71, {}, {}, 0, 77, uid}, 0, 0},
        {"unsupported command", Smb{0x40, {}, {}, 0, 77, uid}, 2, 22},
        {"echo without a uid", Smb{0x2B, {1}, {'e'}, 0, 0xFFFF, 999}, 0, 0},
        {"unknown uid", Smb{0x2B, {1}, {'e'}, 0, 5, 999}, 2, 91},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t errors = scword(SC_SYSERRORS);
        Reply r = one(s, row.m);
        EXPECT_EQ(r.errclass(), row.cls);
        EXPECT_EQ(r.errcode(), row.code);
        EXPECT_EQ(r.mid(), row.m.mid);
        if (row.cls)
            expect_error_shape(r);
        // The default handler logs the request.
        EXPECT_EQ(scword(SC_SYSERRORS), errors + (row.code == 22 ? 1 : 0));
    }
    // A client without NT status codes sees the UID refusal as class 2 code 4.
    s->caps &= ~0x40u;
    Reply r = one(s, Smb{0x2B, {1}, {'e'}, 0, 5, 999});
    EXPECT_EQ(r.errclass(), 2);
    EXPECT_EQ(r.errcode(), 4);
    EXPECT_FALSE(s->flags & SES_DISCONNECT);
}

// A message in many pieces with pauses between them is put together; keep-alives in between
// (empty pieces) are absorbed.
TEST_F(Worker, PiecesAreReassembled) {
    SmbSession *s = connect();
    Bytes m = Smb{0x72, {}, dialect_list({"PC NETWORK PROGRAM 1.0", "NT LM 0.12"})}.build();
    w.out.clear();
    w.in.push_back(Piece{Bytes(m.begin(), m.begin() + 10), true});
    wake(s);
    EXPECT_TRUE(w.out.empty());
    for (size_t at = 10; at < m.size(); at += 7) {
        size_t end = std::min(m.size(), at + 7);
        w.in.push_back(Piece{Bytes(), true});
        w.in.push_back(Piece{Bytes(m.begin() + long(at), m.begin() + long(end)), end < m.size()});
        for (int i = 0; i < 2; i++) {
            Task *t = nullptr;
            for (SrvTaskRec *x = srv_tasks.next; x != &srv_tasks; x = x->next)
                if (x->task && x->task->state == TASK_PAUSED && x->task->gid == s->fd)
                    t = x->task;
            ASSERT_NE(t, nullptr);
            smbwork_wake(t, s->fd, POLLIN);
            run();
        }
    }
    ASSERT_EQ(w.out.size(), 1u);
    Reply r{w.out[0]};
    EXPECT_EQ(r.word(0), 1);
    EXPECT_EQ(r.wc(), 17);
}

// A hang-up while a message is half received drops the session without a reply.
TEST_F(Worker, HangupWhileWaitingForTheRest) {
    SmbSession *s = connect();
    Bytes m = Smb{0x72, {}, dialect_list({"NT LM 0.12"})}.build();
    w.in.push_back(Piece{Bytes(m.begin(), m.begin() + 20), true});
    wake(s);
    smbwork_wake(nullptr, s->fd, POLLHUP);
    run();
    EXPECT_TRUE(w.out.empty());
    EXPECT_FALSE(alive(s));
}

// A hang-up seen by one worker ends the waits of the others still holding the session, also a
// wait nothing else ends (a pipe read no answer comes to); the last one out drops the session.
TEST_F(Worker, HangupEndsTheWaitsOfOtherHolders) {
    static SmbSession *held;
    static int woke;
    held = connect();
    woke = -1;
    task_create(
        [] {
            held->busy++;
            task_set_gid(held->fd);
            woke = task_pause();
            task_set_gid(-1);
            if (--held->busy == 0 && (held->flags & SES_DISCONNECT))
                queue_put(srv_smbq, reinterpret_cast<intptr_t>(held), 0);
        },
        nullptr, 0, 0);
    run();
    ASSERT_EQ(woke, -1);
    wake(held); // nothing to receive: the client has gone
    run();
    EXPECT_EQ(woke, 1);
    EXPECT_FALSE(alive(held));
}

// More than 0x10000 bytes in one NetBIOS message ends the connection after the log.
TEST_F(Worker, OversizedMessageDisconnects) {
    SmbSession *s = connect();
    uint32_t errors = scword(SC_SYSERRORS);
    Bytes big(0x10000 + 100, 0);
    memcpy(big.data(), "\xffSMB", 4);
    w.in.push_back(Piece{big, false});
    wake(s);
    EXPECT_TRUE(w.out.empty());
    EXPECT_EQ(scword(SC_SYSERRORS), errors + 1);
    EXPECT_FALSE(alive(s));
}

// With signing on, a request with a wrong signature is refused and logged; a good one is
// answered with a reply signed with the next sequence number.
TEST_F(Worker, SignatureChecks) {
    SmbSession *s = negotiated();
    uint16_t uid = anonymous(s);
    unsigned char key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    unsigned char resp[24] = {0x33};
    BOOLEAN active = 0;
    ASSERT_EQ(SystemFunction034(key, resp, sizeof resp, &s->signseq, &active, &s->signkey), 0u);
    s->signstate = 1;
    s->signseq = 2;
    Bytes good = Smb{0x71, {}, {}, 0, 77, uid}.build();
    SystemFunction035(2, s->signkey, good.data(), uint32_t(good.size()));
    auto r = exchange(s, good);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status(), 0u);
    EXPECT_TRUE(SystemFunction036(3, s->signkey, r[0].m.data(), uint32_t(r[0].m.size())));
    uint32_t errors = scword(SC_SYSERRORS);
    Bytes bad = Smb{0x71, {}, {}, 0, 77, uid}.build();
    SystemFunction035(99, s->signkey, bad.data(), uint32_t(bad.size()));
    r = exchange(s, bad);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status(), 0xC0000022u);
    EXPECT_EQ(r[0].wc(), 0);
    EXPECT_EQ(scword(SC_SYSERRORS), errors + 1);
    EXPECT_EQ(s->signseq, 6u);
}

// The parser's elements: strings in place, data blocks with their lengths, ASCII strings
// copied; the byte area's end is kept.
TEST_F(Worker, ParseElements) {
    Bytes m = Smb{0x70, {}, {4, 'S', 'H', 'A', 'R', 'E', 0, 4, 'p', 'w', 0, 1, 3, 0, 'a', 'b', 'c'}}
                  .build();
    SmbRequest req{};
    req.request = m.data();
    req.dataend = m.data() + m.size();
    ASSERT_EQ(smb_parse(&req, m.data(), 0), int(m.size()));
    ASSERT_EQ(req.nelems, 3);
    EXPECT_STREQ(req.elems[0].data, "SHARE");
    EXPECT_EQ(req.elems[1].length, 2);
    EXPECT_EQ(req.elems[2].format, 1);
    EXPECT_EQ(req.elems[2].length, 3);
    EXPECT_EQ(memcmp(req.elems[2].data, "abc", 3), 0);
    lmfree(req.scratch);
    // A Unicode string must end inside the area.
    Bytes u = Smb{0x00, {}, {4, 'a', 0, 'b'}, SMB_FLAGS2_UNICODE}.build();
    req.request = u.data();
    req.dataend = u.data() + u.size();
    EXPECT_EQ(smb_parse(&req, u.data(), 0), 0);
    lmfree(req.scratch);
    req.scratch = nullptr;
}

// Random damage to captured requests (negotiates, session setups, chains) never stops the
// worker: every answer is a well-formed SMB and the worker still serves a good request after.
TEST_F(Worker, RandomDamageNeverStopsTheWorker) {
    std::vector<Bytes> seeds;
    seeds.push_back(
        Smb{0x72, {}, dialect_list({"PC NETWORK PROGRAM 1.0", "LANMAN2.1", "NT LM 0.12"})}.build());
    seeds.push_back(
        Smb{0x73, {0x75, 0, 4356, 2, 0, 0, 0, 0, 0, 0, 0, 0x40, 0}, Bytes(6, 0)}.build());
    {
        Bytes b = Smb{0x73, {0x74, 0, 4356, 2, 0, 0, 0, 0, 0, 0, 0, 0x40, 0}, Bytes(6, 0)}.build();
        smb_put16(&b[35], uint16_t(b.size()));
        Bytes chained = {2, 0xFF, 0, 0, 0, 0, 0};
        b.insert(b.end(), chained.begin(), chained.end());
        seeds.push_back(b);
    }
    seeds.push_back(Smb{0x70, {}, {4, 'S', 0, 4, 'p', 0, 4, 'd', 0}, SMB_FLAGS2_UNICODE}.build());
    seeds.push_back(Smb{0x2B, {1}, {'x', 'y'}, 0, 0xFFFF}.build());
    uint32_t rng = 12345;
    auto next = [&] {
        rng = rng * 1103515245 + 12345;
        return rng >> 8;
    };
    SmbSession *fresh = connect("FUZZ1");
    SmbSession *neg = negotiated();
    int answered = 0;
    for (int i = 0; i < 20000; i++) {
        Bytes m = seeds[next() % seeds.size()];
        int edits = 1 + int(next() % 4);
        for (int e = 0; e < edits; e++) {
            switch (next() % 4) {
            case 0:
                m[next() % m.size()] = uint8_t(next());
                break;
            case 1:
                if (m.size() > 1)
                    m.resize(1 + next() % (m.size() - 1));
                break;
            case 2: {
                // A length field: a word or the byte count.
                size_t at = 33 + 2 * size_t(m.size() > 32 ? m[32] % 13 : 0);
                if (at + 2 <= m.size())
                    smb_put16(&m[at], uint16_t(next()));
                break;
            }
            default:
                m.insert(m.end(), size_t(next() % 40), uint8_t(next()));
            }
        }
        if (m.size() > 4)
            m[4] = next() % 3 == 0 ? uint8_t(next()) : m[4];
        SmbSession *&s = (i & 1) ? neg : fresh;
        if (!alive(s))
            s = (i & 1) ? negotiated() : connect("FUZZ1");
        for (const Reply &r : exchange(s, m)) {
            answered++;
            // An empty message is READ_RAW's refusal, no SMB (READ_RAW may also be reached
            // through a damaged AndX chain).
            if (r.m.empty())
                continue;
            ASSERT_GE(r.m.size(), 35u) << "iteration " << i;
            ASSERT_EQ(memcmp(r.m.data(), "\xffSMB", 4), 0) << "iteration " << i;
        }
    }
    EXPECT_GT(answered, 10000);
    SmbSession *s = connect("FUZZ2");
    EXPECT_EQ(negotiate(s, {"NT LM 0.12"}).word(0), 0);
}

// Half-sent messages each hold a worker; the pool grows, so another client is still served.
TEST_F(Worker, HalfMessagesDoNotStarveOthers) {
    Bytes m = Smb{0x72, {}, dialect_list({"NT LM 0.12"})}.build();
    std::vector<SmbSession *> stuck;
    for (int i = 0; i < 50; i++) {
        SmbSession *s = connect(("HALF" + std::to_string(i)).c_str());
        w.in.push_back(Piece{Bytes(m.begin(), m.begin() + 20), true});
        wake(s);
        stuck.push_back(s);
    }
    EXPECT_TRUE(w.out.empty());
    SmbSession *s = connect("WHOLE");
    Reply r = negotiate(s, {"NT LM 0.12"});
    EXPECT_EQ(r.word(0), 0);
    for (SmbSession *h : stuck)
        smbwork_wake(nullptr, h->fd, POLLHUP);
    run();
}

} // namespace

// Each command is counted in its own word of the per-command counters; the UNIX clients'
// command 0xFF has no word, so nothing lands on the counters that follow the array.
TEST_F(Worker, PerCommandCountersStayInTheirArray) {
    SmbSession *s = negotiated();
    uint16_t uid = anonymous(s);
    auto count = [&](uint8_t cmd) { return shm_get32(Scnts + SC_SMBCOUNTS + 4u * cmd); };
    uint32_t echoes = count(0x2B);
    one(s, Smb{0x2B, {1}, Bytes{'x'}, 0x4000, 0xFFFF, uid});
    EXPECT_EQ(count(0x2B), echoes + 1);
    exchange(s, Smb{0xFF, {}, {}, 0x4000, 0xFFFF, uid}.build());
    for (uint32_t off = SC_SMBCOUNTS + SC_SMBCOUNTS_SIZE; off < SC_SMBTRACE; off += 4)
        EXPECT_EQ(shm_get32(Scnts + off), 0u) << "word " << off;
}

// The trace shows a message's header and words and never its bytes: a session setup's password,
// a pipe write's payload.
TEST(SmbDump, HeaderAndWordsOnly) {
    unsigned char m[200] = {0xFF, 'S', 'M', 'B', 0x73};
    m[32] = 13; // words; bytes follow at 32 + 1 + 26 + 2
    const struct {
        uint32_t len, max, want;
    } cases[] = {
        {200, 512, 61}, // the bytes are left out
        {200, 48, 48},  // the configured limit still holds
        {50, 512, 50},  // a message cut inside its words
        {20, 512, 20},  // shorter than a header
        {33, 512, 33},
    };
    for (const auto &c : cases)
        EXPECT_EQ(smb_dumplen(m, c.len, c.max), c.want) << c.len << " " << c.max;
    m[32] = 0;
    EXPECT_EQ(smb_dumplen(m, 200, 512), 35u);
}
