// Name-service packets: every request form through the dispatcher with the fake transport, the
// answers compared with golden bytes and decoded by tshark, and requests cut at every byte.
#include <gtest/gtest.h>

#include <string.h>

#include "nmskit.h"

namespace {

using namespace nmskit;

std::vector<uint8_t> hex(const char *text) {
    std::vector<uint8_t> v;
    for (const char *p = text; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        unsigned x = 0;
        sscanf(p, "%2x", &x);
        v.push_back(uint8_t(x));
        p += 2;
    }
    return v;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const uint32_t kClient = 0x0A000005; // 10.0.0.5

class Packets : public Served {
protected:
    // The decoded answers, none malformed.
    void decodes(const std::vector<std::vector<uint8_t>> &answers, const char *want) {
        if (!have_tshark())
            return;
        std::string all = tshark_decode(answers, "nbns");
        EXPECT_NE(all.find(want), std::string::npos) << all;
        EXPECT_EQ(tshark_decode(answers, "_ws.malformed"), "") << all;
    }
};

TEST_F(Packets, RegistrationRefreshAndReleaseAnswersAreGolden) {
    std::vector<uint8_t> name = encoded("HOST", 0x20);
    std::vector<std::vector<uint8_t>> answers;
    // A registration, both refresh opcodes (answered as a registration) and a release.
    Request r = registration("HOST", 0x20, kClient);
    dispatch(r, kClient);
    std::vector<uint8_t> got = reply();
    std::vector<uint8_t> want = cat(cat(hex("1234 AD80 0000 0001 0000 0000"), name),
                                    hex("0020 0001 00000258 0006 6000 0A000005"));
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.size(), name.size() + 28);
    answers.push_back(got);
    for (uint32_t op : {NMS_OP_REFRESH, NMS_OP_REFRESH2}) {
        r.opcode = op;
        dispatch(r, kClient);
        got = reply();
        EXPECT_EQ(got, want) << "opcode " << op;
    }
    r.opcode = NMS_OP_RELEASE;
    dispatch(r, kClient);
    got = reply();
    EXPECT_EQ(got, cat(cat(hex("1234 B400 0000 0001 0000 0000"), name),
                       hex("0020 0001 000493E0 0006 6000 0A000005")));
    answers.push_back(got);
    decodes(answers, "Opcode: Registration (5)");
}

TEST_F(Packets, QueryAnswersPositiveAndNegative) {
    std::vector<uint8_t> name = encoded("HOST", 0x20);
    Request q;
    dispatch(q, kClient);
    std::vector<uint8_t> neg = reply();
    EXPECT_EQ(neg,
              cat(cat(hex("1234 8583 0000 0000 0000 0000"), name), hex("000A 0001 00000000 0000")));
    EXPECT_EQ(neg.size(), name.size() + 22);

    dispatch(registration("HOST", 0x20, kClient), kClient);
    reply();
    Request g = registration("TEAM", 0x00, 0x0A000009, true);
    dispatch(g, 0x0A000009);
    reply();
    dispatch(q, kClient);
    std::vector<uint8_t> pos = reply();
    EXPECT_EQ(pos, cat(cat(hex("1234 8580 0000 0001 0000 0000"), name),
                       hex("0020 0001 00000000 0006 6000 0A000005")));
    // A normal group answers its one broadcast address with the group flag.
    Request qg;
    qg.name = encoded("TEAM", 0x00);
    dispatch(qg, kClient);
    std::vector<uint8_t> grp = reply();
    EXPECT_EQ(std::vector<uint8_t>(grp.end() - 8, grp.end()), hex("0006 8000 FFFFFFFF"));
    decodes({neg, pos, grp}, "Message is a response");
    EXPECT_EQ(NmsStats.QueriesOk, 2u);
    EXPECT_EQ(NmsStats.QueriesFailed, 1u);
}

TEST_F(Packets, ConflictGetsAWackAndNoAnswer) {
    dispatch(registration("HOST", 0x20, kClient), kClient);
    reply();
    Request r = registration("HOST", 0x20, 0x0A000006);
    dispatch(r, 0x0A000006);
    std::vector<Sent> s = transport.take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].kind, Sent::TO_ADDRESS);
    EXPECT_EQ(s[0].ip, 0x0A000006u);
    // TTL 2 s (three tries of 500 ms and 500 ms), RDATA the request's flag bytes.
    EXPECT_EQ(s[0].bytes, cat(cat(hex("1234 BC00 0000 0001 0000 0000"), encoded("HOST", 0x20)),
                              hex("0020 0001 00000002 0002 2910")));
    decodes({s[0].bytes}, "Opcode: Wait for acknowledgment (7)");
    EXPECT_EQ(NmsStats.UniqueConflicts, 1u);
    EXPECT_EQ(ChallengeRequestsLive(), 1);
}

TEST_F(Packets, ChallengeQueryAndReleaseAreGolden) {
    std::vector<uint8_t> st = stored("HOST", 0x20);
    uint8_t b[NMS_PACKET_MAX];
    uint32_t len = 0;
    ASSERT_EQ(FormatChallengeQuery(7, b, &len, st.data(), uint32_t(st.size())), 0u);
    std::vector<uint8_t> q(b, b + len);
    EXPECT_EQ(
        q, cat(cat(hex("0007 0100 0001 0000 0000 0000"), encoded("HOST", 0x20)), hex("0020 0001")));
    WinsAddress m{4, 0x0A000006, 0};
    ASSERT_EQ(FormatChallengeRelease(499, b, &len, st.data(), uint32_t(st.size()), 3, &m), 0u);
    std::vector<uint8_t> rel(b, b + len);
    EXPECT_EQ(rel, cat(cat(hex("01F3 3000 0001 0000 0000 0001"), encoded("HOST", 0x20)),
                       hex("0020 0001 C00C 0020 0001 00000000 0006 0000 0A000006")));
    decodes({q, rel}, "Opcode: Release (6)");
}

TEST_F(Packets, DomainMasterNameIsStoredExchangedAndAnsweredInWireForm) {
    Request r = registration("DOM", 0x1B, kClient);
    dispatch(r, kClient);
    EXPECT_EQ(reply()[3], 0x80);
    std::vector<uint8_t> st = stored("DOM", 0x1B);
    ASSERT_EQ(st[0], 0x1B);
    NmsDbRow row;
    NmsDbRow like{};
    memcpy(like.name, st.data(), st.size());
    like.keylen = uint32_t(st.size());
    ASSERT_TRUE(this->row(like, &row));
    Request q;
    q.name = encoded("DOM", 0x1B);
    dispatch(q, kClient);
    std::vector<uint8_t> a = reply();
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 12, a.begin() + 12 + 34), encoded("DOM", 0x1B));
    EXPECT_EQ(be32(a, a.size() - 4), kClient);
}

TEST_F(Packets, MultihomedRegistrationKeepsTheFirst25Addresses) {
    dbkit::EventLog log;
    Request r;
    r.opcode = NMS_OP_MULTIHOMED;
    for (uint32_t i = 0; i < 30; i++)
        r.addresses.push_back(0x0A000100 + i);
    dispatch(r, 0x0A000100);
    // The answer names the first address alone, its RDLENGTH 6 and not the request's 180.
    std::vector<uint8_t> got = reply();
    EXPECT_EQ(got[3], 0x80);
    EXPECT_EQ(be16(got, got.size() - 8), 6u);
    EXPECT_EQ(be32(got, got.size() - 4), 0x0A000100u);
    decodes({got}, "Opcode: Registration (5)");
    const dbkit::Event *e = log.find(NMS_EVT_TOO_MANY_ADDRESSES);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data.at(1), 29u);
    std::vector<uint8_t> st = stored("HOST", 0x20);
    NameRecord q{}, a{};
    q.name = st.data();
    q.name_length = uint32_t(st.size());
    q.admin = 1;
    ASSERT_EQ(NameDbQuery(&q, &a), 0u);
    EXPECT_EQ(a.entry_type, NMSDB_MULTIHOMED);
    ASSERT_EQ(a.member_count, 25u);
    EXPECT_EQ(a.members[24].address.ip, 0x0A000100u + 24);
}

TEST_F(Packets, ReleaseAppliesToTheSender) {
    dispatch(registration("HOST", 0x20, kClient), kClient);
    reply();
    // Naming the holder's address from elsewhere releases nothing.
    Request r = registration("HOST", 0x20, kClient);
    r.opcode = NMS_OP_RELEASE;
    dispatch(r, 0x0A000006);
    EXPECT_EQ(reply()[3], NMS_RCODE_ACTIVE);
    // From the holder it releases whatever address the request names.
    r.addresses = {0x0A000077};
    dispatch(r, kClient);
    EXPECT_EQ(reply()[3], NMS_RCODE_OK);
    EXPECT_EQ(NmsStats.ReleasesFailed, 1u);
    EXPECT_EQ(NmsStats.ReleasesOk, 1u);
}

TEST_F(Packets, NamesDecodeByTheLabelRules) {
    struct Case {
        const char *what;
        std::vector<uint8_t> encoded;
        int length; // 0: refused
    };
    std::vector<uint8_t> base = encoded("HOST", 0x20);
    std::vector<uint8_t> odd = base;
    odd[0] = 31;
    std::vector<uint8_t> pointer = {0xC0, 0x0C};
    std::vector<std::string> long_scope;
    for (int i = 0; i < 5; i++)
        long_scope.push_back(std::string(50, 'a'));
    std::vector<std::string> budget_scope(4, std::string(63, 'b')); // 4 × 64 = 256
    Case cases[] = {
        {"no scope", base, 17},
        {"two one-letter labels", encoded("HOST", 0x20, {"a", "b"}), 21},
        {"a name of 31 letters", odd, 0},
        {"a pointer", pointer, 0},
        {"scope within the budget", encoded("HOST", 0x20, {std::string(63, 'c')}), 81},
        {"scope past the budget", encoded("HOST", 0x20, budget_scope), 0},
        {"stored name above 239 bytes", encoded("HOST", 0x20, long_scope), 0},
    };
    for (const Case &c : cases) {
        dbkit::EventLog log;
        uint8_t out[NMS_STORED_NAME_MAX];
        uint32_t len = 0;
        const uint8_t *p = c.encoded.data();
        uint32_t rc = DecodeNetbiosName(&p, p + c.encoded.size(), out, &len);
        if (c.length) {
            EXPECT_EQ(rc, 0u) << c.what;
            EXPECT_EQ(int(len), c.length) << c.what;
            EXPECT_EQ(p, c.encoded.data() + c.encoded.size()) << c.what;
        } else {
            EXPECT_EQ(rc, WINS_EXC_BAD_PACKET) << c.what;
            EXPECT_EQ(log.count(NMS_EVT_BAD_NAME), 1) << c.what;
        }
    }
    // The scoped name goes back on the wire as it came.
    std::vector<uint8_t> scoped = encoded("HOST", 0x20, {"a", "b"});
    uint8_t st[NMS_STORED_NAME_MAX], wire[NMS_PACKET_MAX];
    uint32_t len = 0;
    const uint8_t *p = scoped.data();
    ASSERT_EQ(DecodeNetbiosName(&p, p + scoped.size(), st, &len), 0u);
    EXPECT_EQ(std::string((char *)st + 16, 5), std::string(".a.b\0", 5));
    uint8_t *w = wire;
    ASSERT_EQ(EncodeNetbiosName(st, len, &w, sizeof wire), 0u);
    EXPECT_EQ(std::vector<uint8_t>(wire, w), scoped);
}

TEST_F(Packets, UnknownOpcodeIsDroppedUnanswered) {
    Request r = registration("HOST", 0x20, kClient);
    r.opcode = 3;
    dispatch(r, kClient);
    std::vector<Sent> s = transport.take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].kind, Sent::END);
}

// Every request form cut at every byte is dropped before a handler runs: no answer, the dialogue
// ended, the datagram freed (a buffer of exactly the cut length, so ASan sees any read past it).
TEST_F(Packets, RequestsCutAtEveryByteAreDropped) {
    std::vector<Request> forms;
    Request q;
    forms.push_back(q);
    forms.push_back(registration("HOST", 0x20, kClient));
    Request full = registration("HOST", 0x20, kClient);
    full.full_name_record = true;
    forms.push_back(full);
    Request grp = registration("TEAM", 0x1C, kClient, true);
    forms.push_back(grp);
    Request mh;
    mh.opcode = NMS_OP_MULTIHOMED;
    mh.name = encoded("MULTI", 0x20);
    mh.addresses = {kClient, 0x0A000006, 0x0A000007};
    forms.push_back(mh);
    Request rel = registration("HOST", 0x20, kClient);
    rel.opcode = NMS_OP_RELEASE;
    forms.push_back(rel);
    Request scoped;
    scoped.name = encoded("HOST", 0x20, {"a", "b"});
    forms.push_back(scoped);
    for (const Request &r : forms) {
        std::vector<uint8_t> b = r.bytes();
        for (size_t cut = 0; cut < b.size(); cut++) {
            std::vector<uint8_t> part(b.begin(), b.begin() + cut);
            DialogueHandle d = dialogue(9);
            DispatchNameRequest(&d, datagram(part, kClient, false, cut), uint32_t(cut));
            std::vector<Sent> s = transport.take();
            ASSERT_EQ(s.size(), 1u) << "opcode " << r.opcode << " cut at " << cut;
            EXPECT_EQ(s[0].kind, Sent::END) << "opcode " << r.opcode << " cut at " << cut;
        }
        // Whole, each form is answered.
        dispatch(r, kClient);
        EXPECT_EQ(transport.count(Sent::END), 0u) << "opcode " << r.opcode;
        EXPECT_EQ(transport.count(Sent::REPLY), 1u) << "opcode " << r.opcode;
        transport.take();
    }
    EXPECT_EQ(ChallengeRequestsLive(), 0);
}

TEST_F(Packets, AnswersAreParsedWithinTheirLength) {
    std::vector<uint8_t> name = encoded("HOST", 0x20);
    std::vector<uint8_t> pos = cat(cat(hex("0003 8580 0000 0001 0000 0000"), name),
                                   hex("0020 0001 00000000 000C 6000 0A000005 6000 0A000006"));
    uint32_t op, xid, nlen, rc;
    uint8_t st[NMS_STORED_NAME_MAX];
    NmsAddressList l;
    ASSERT_EQ(
        ParseChallengeResponse(pos.data(), uint32_t(pos.size()), &op, &xid, st, &nlen, &l, &rc),
        0u);
    EXPECT_EQ(op, NMS_OP_QUERY);
    EXPECT_EQ(xid, 3u);
    EXPECT_EQ(rc, 0u);
    ASSERT_EQ(l.count, 2u);
    EXPECT_EQ(l.addresses[1].IpAddress, 0x0A000006u);
    for (size_t cut = 0; cut < pos.size(); cut++) {
        uint8_t *m =
            datagram(std::vector<uint8_t>(pos.begin(), pos.begin() + cut), kClient, false, cut);
        EXPECT_NE(ParseChallengeResponse(m, uint32_t(cut), &op, &xid, st, &nlen, &l, &rc), 0u)
            << "cut at " << cut;
        comm_free_message(m);
    }
    std::vector<uint8_t> reg =
        cat(cat(hex("0003 AD80 0000 0001 0000 0000"), name), hex("0020 0001"));
    EXPECT_EQ(
        ParseChallengeResponse(reg.data(), uint32_t(reg.size()), &op, &xid, st, &nlen, &l, &rc),
        WINS_EXC_FAILURE);
    EXPECT_EQ(op, NMS_OP_NONE);
}

} // namespace
