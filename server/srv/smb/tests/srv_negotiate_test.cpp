// Negotiate through the worker: dialect choice, the parameters and byte area of each level, the
// signing mode, refusals, remote-boot clients and the response to a passed negotiate.
#include "smbroad_bed.h"

#include <set>

#include <unistd.h>

#include "codeset/qvulang.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "srvsmb/negotiate.h"
#include "testsupport/support.h"
#include "core/scnts.h"

// The tests drive the negotiate handler on the Bench fixture: connect() gives a fresh session,
// negotiate() or one() sends the request, and Reply reads the answer by word or by raw byte. Raw
// positions count from the message start: a 32-byte header, the word count at 32, parameters from
// 33. The handler also leaves its result in the session (caps, dialect, challenge, flags), so the
// tests compare the reply with the session. The last two tests call make_challenge and
// negotiate_passed directly instead of sending a request.
SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

using namespace bed;

struct Negotiate : Bench {
    void SetUp() override {
        Bench::SetUp();
        // Copies the seven letters without a terminator, so the byte behind them must already be
        // zero; the table below expects that zero in the reply.
        memcpy(&sc[SC_DOMAINNAME], "TESTDOM", 7);
        shm_put32(Scnts + SC_MAXMPXCT, 50);
        shm_put32(Scnts + SC_MAXRAWSIZE, 32768);
    }
    void set_protocol(const char *v) { ASSERT_GE(Ini_kadd(INI_PROTOCOL, v), 0); }
};

TEST_F(Negotiate, DialectTable) {
    // index is the zero-based place in the offer, not a dialect number. In the bytecounts, 8 is
    // the challenge; 16 more is TESTDOM with its terminator as eight UTF-16 units, and 8 more is
    // the same in single bytes. Protocol 1 passes over NT LM 0.12 and takes LANMAN1.0 at index 1,
    // while 12 and 65535 leave nothing to choose.
    struct Row {
        const char *protocol;
        std::vector<std::string> offer;
        int index, words, bytecount;
    };
    const Row rows[] = {
        {"0", {"PC NETWORK PROGRAM 1.0", "NT LM 0.12"}, 1, 17, 8 + 16},
        {"1", {"NT LM 0.12", "LANMAN1.0"}, 1, 13, 8},
        {"0", {"LANMAN1.0"}, 0, 13, 8},
        {"0", {"LANMAN2.1"}, 0, 13, 8 + 8},
        {"0", {"MICROSOFT NETWORKS 1.03"}, 0, 8, 0},
        {"0", {"PC NETWORK PROGRAM 1.0"}, 0, 1, 0},
        {"0", {"FOO"}, 0xFFFF, 1, 0},
        {"0", {"nt lm 0.12"}, 0xFFFF, 1, 0},
        {"12", {"NT LM 0.12", "PC NETWORK PROGRAM 1.0"}, 0xFFFF, 1, 0},
        {"65535", {"NT LM 0.12"}, 0xFFFF, 1, 0},
        // smbclient's list
        {"0",
         {"PC NETWORK PROGRAM 1.0", "MICROSOFT NETWORKS 1.03", "MICROSOFT NETWORKS 3.0",
          "LANMAN1.0", "LM1.2X002", "DOS LANMAN2.1", "LANMAN2.1", "Samba", "NT LANMAN 1.0",
          "NT LM 0.12"},
         9,
         17,
         8 + 16},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string("protocol ") + row.protocol + ", first " + row.offer[0]);
        set_protocol(row.protocol);
        SmbSession *s = connect();
        Reply r = negotiate(s, row.offer);
        EXPECT_EQ(r.status(), 0u);
        EXPECT_EQ(r.word(0), row.index);
        EXPECT_EQ(r.wc(), row.words);
        EXPECT_EQ(r.bc(), row.bytecount);
        // 35 is the header (32), the word count (1) and the byte count (2), so nothing may trail
        // the byte area: 17 words with 24 bytes make 93.
        EXPECT_EQ(r.m.size(), 35u + 2 * r.wc() + r.bc());
        // No common dialect is still a successful reply: status 0, one word of 0xFFFF, and a
        // session without capabilities.
        if (row.index == 0xFFFF) {
            EXPECT_EQ(s->caps, 0u);
            continue;
        }
        if (row.words == 17) {
            EXPECT_EQ(r.flags2(), 0x0003);
            EXPECT_EQ(s->caps, 0x41FDu);
            // The security mode is a single byte in this layout, so later fields sit at odd
            // offsets that word() can't reach: capabilities at 19 and key length at 33 of the
            // parameters.
            EXPECT_EQ(smb_get32(&r.m[33 + 19]), 0x41FDu);
            EXPECT_EQ(r.m[33 + 33], 8); // key length
            // The challenge, then the domain in UTF-16 right behind it.
            EXPECT_EQ(memcmp(r.bytes(), s->challenge, 8), 0);
            const unsigned char *d = r.bytes() + 8;
            std::string dom;
            // Eight units, not seven, so that the terminator is checked as well; only the low byte
            // of each is kept.
            for (int i = 0; i < 8; i++)
                dom += char(d[2 * i]);
            EXPECT_EQ(dom, std::string("TESTDOM") + '\0');
        }
        if (row.words == 13) {
            EXPECT_EQ(r.word(11), 8);
            EXPECT_EQ(memcmp(r.bytes(), s->challenge, 8), 0);
            // Flags byte: 0x80 marks a response, 0x01 offers lock-and-read.
            EXPECT_EQ(r.m[9] & 0x81, 0x81);
            if (row.bytecount > 8) {
                EXPECT_STREQ(reinterpret_cast<const char *>(r.bytes() + 8), "TESTDOM");
            }
        }
        if (row.words >= 8) {
            // The mask is needed for the 17-word reply, where the high byte of this word already
            // belongs to the next field.
            EXPECT_EQ(r.word(1) & 0xFF, 3);
        }
    }
}

// The first dialect offered follows lanman.ini as it is at each negotiate, not as it was when
// the process first read it.
TEST_F(Negotiate, ProtocolFollowsTheFile) {
    std::string path = ozktest::root_path("lanman.ini");
    bool had = access(path.c_str(), F_OK) == 0;
    std::string before = ozktest::read_file(path);
    // 12 refuses NT LM 0.12 and 0 accepts it; going back to 12 shows that neither answer sticks.
    // Each pass writes from the saved text, so settings don't pile up in the file.
    for (const char *protocol : {"12", "0", "12"}) {
        SCOPED_TRACE(protocol);
        ASSERT_TRUE(ozktest::write_file(path, before + "\n[ozkserver]\nprotocol = " + protocol +
                                                  "\n; " + protocol + "\n"));
        SmbSession *s = connect();
        EXPECT_EQ(negotiate(s, {"NT LM 0.12"}).word(0), strcmp(protocol, "0") ? 0xFFFF : 0);
    }
    if (had)
        ozktest::write_file(path, before);
    else
        unlink(path.c_str());
}

TEST_F(Negotiate, SecurityModeFollowsSigningSettings) {
    struct Row {
        uint32_t enable, require;
        int mode;
    };
    // The base value 3 gains 4 when signing is enabled and 8 when it is also required, giving 15
    // for both. Requiring without enabling adds nothing.
    for (Row row : {Row{1, 1, 15}, Row{0, 0, 3}, Row{1, 0, 7}, Row{0, 1, 3}}) {
        shm_put32(Scnts + SC_ENABLESECURITYSIGNATURE, row.enable);
        shm_put32(Scnts + SC_REQUIRESECURITYSIGNATURE, row.require);
        Reply r = negotiate(connect(), {"NT LM 0.12"});
        EXPECT_EQ(r.m[35], row.mode) << row.enable << row.require;
    }
}

// Only dialect elements may be offered: another element refuses the negotiate.
TEST_F(Negotiate, NonDialectElementRefused) {
    SmbSession *s = connect();
    Bytes b = dialect_list({"NT LM 0.12"});
    // Overwrites the type byte in front of the first dialect string; the string itself stays
    // valid.
    b[0] = 3;
    Reply r = one(s, Smb{0x72, {}, b});
    EXPECT_EQ(r.errclass(), 2);
    EXPECT_EQ(r.errcode(), 1);
    EXPECT_EQ(r.wc(), 0);
    EXPECT_EQ(s->dialect, nullptr);
    // With the 32-bit status capability (0x40) set by hand, the same refusal comes back as an NT
    // status instead of a DOS class and code.
    s->caps = 0x40;
    EXPECT_EQ(one(s, Smb{0x72, {}, b}).status(), 0xC000000Du);
}

// "NOTHINGS" before the chosen dialect marks a remote-boot client and tells ozk.ctrl; after it,
// it is never looked at.
TEST_F(Negotiate, RemoteBootClient) {
    SmbSession *s = connect("RIPLPC");
    Reply r = negotiate(s, {"NOTHINGS", "NT LM 0.12"});
    EXPECT_EQ(r.word(0), 1);
    EXPECT_TRUE(s->flags & SES_REMOTEBOOT);
    // Takes the message out of the queue, which the empty check for the second client depends on.
    auto msgs = ctrl();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].type, _mcp_RIPLCLIENT);
    EXPECT_EQ(msgs[0].payload, Bytes({'R', 'I', 'P', 'L', 'P', 'C', 0}));
    SmbSession *t = connect("OTHERPC");
    negotiate(t, {"NT LM 0.12", "NOTHINGS"});
    EXPECT_FALSE(t->flags & SES_REMOTEBOOT);
    EXPECT_TRUE(ctrl().empty());
}

TEST_F(Negotiate, ChallengesNeverRepeat) {
    SmbSession *s = connect();
    SmbRequest req{};
    req.session = s;
    std::set<uint64_t> seen;
    for (int i = 0; i < 10000; i++) {
        make_challenge(&req);
        uint64_t v;
        memcpy(&v, s->challenge, 8);
        // insert reports false for a value already in the set, so a single repeat among the 10000
        // fails.
        EXPECT_TRUE(seen.insert(v).second);
    }
}

// A negotiate read before the hand-off is answered with the given ids and row.
TEST_F(Negotiate, PassedNegotiate) {
    SmbSession *s = connect();
    // 3 is the dialect index to report and the first 0 the dialect row; 0x4321 and 0x99 must come
    // back as process id and multiplex id.
    negotiate_passed(s->fd, s, 3, 0, 0x4321, 0x99);
    ASSERT_EQ(w.out.size(), 1u);
    Reply r{w.out[0]};
    EXPECT_EQ(r.cmd(), 0x72);
    EXPECT_EQ(r.m[9], 0x88);
    EXPECT_EQ(smb_get16(&r.m[26]), 0x4321);
    EXPECT_EQ(r.mid(), 0x99);
    EXPECT_EQ(r.wc(), 17);
    EXPECT_EQ(r.word(0), 3);
    EXPECT_EQ(r.bc(), 24);
    EXPECT_EQ(r.m.size(), 35u + 34 + 24);
    EXPECT_EQ(r.flags2(), 0x0003);
    EXPECT_EQ(s->caps, 0x41FDu);
    w.out.clear();
    // Row 8 gets the one-word reply. Row 40, further down, names no dialect and is answered with
    // 0xFFFF.
    negotiate_passed(s->fd, s, 0, 8, 1, 2);
    ASSERT_EQ(w.out.size(), 1u);
    Reply down{w.out[0]};
    EXPECT_EQ(down.wc(), 1);
    EXPECT_EQ(down.bc(), 0);
    w.out.clear();
    negotiate_passed(s->fd, s, 0, 40, 1, 2);
    ASSERT_EQ(w.out.size(), 1u);
    EXPECT_EQ(Reply{w.out[0]}.word(0), 0xFFFF);
}

} // namespace
