// Session setup and logoff through the worker against a scratch accounts database: the logon
// forms of each dialect, refusals, the anonymous user, the UID of a refused logon, VC numbers,
// signing start and malformed requests.
#include "smbroad_bed.h"

#include <pwd.h>

#include "core/crypto.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ntlm.h"
#include "core/ntstring.h"
#include "secstore/security.h"
#include "srvsmb/sesssetup.h"
#include "svc/srvreg.h"
#include "core/scnts.h"

SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

using namespace bed;

constexpr const char *kPassword = "Secret-1";
constexpr uint32_t kViolations = 140;

struct Setup : Bench {
    static inline bool added;
    unsigned char ntowf[16], lmowf[16];
    std::vector<unsigned char> names = Bytes(10 * CLIENTNAME_SIZE);
    unsigned char *oldnames = Clientname;

    void SetUp() override {
        Bench::SetUp();
        bool has_lm = false;
        fixture::owfs(kPassword, ntowf, lmowf, &has_lm);
        if (!added) {
            ASSERT_EQ(LedgerAddUser("tuser", "lmworld", nullptr), 0u);
            ASSERT_EQ(LedgerSetPassword("tuser", ntowf, has_lm ? lmowf : nullptr), 0u);
            added = true;
        }
        Clientname = names.data();
        shm_put32(Scnts + SC_NUMCLIENTNAMES, 10);
    }
    void TearDown() override {
        Bench::TearDown();
        Clientname = oldnames;
    }
    // A Clientname record as ozk.ctrl keeps it.
    void record(int i, const char *name, uint8_t net, uint8_t vc, uint32_t pid) {
        unsigned char *r = &names[size_t(i) * CLIENTNAME_SIZE];
        memset(r, 0, CLIENTNAME_SIZE);
        strncpy(reinterpret_cast<char *>(r), name, 15);
        r[16] = net;
        r[17] = vc;
        smb_put32(r + 20, pid);
    }
    static Bytes response(const unsigned char *challenge, const unsigned char owf[16]) {
        Bytes r(24);
        SystemFunction008(challenge, owf, r.data());
        return r;
    }
    static void append(Bytes &b, const std::string &s) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    // NT LM 0.12 session setup with the two responses and ASCII strings.
    static Smb nt_setup(const Bytes &lm, const Bytes &nt, const std::string &user, uint16_t vc = 1,
                        uint16_t maxbuf = 4356, uint16_t flags2 = 0) {
        Bytes b = lm;
        b.insert(b.end(), nt.begin(), nt.end());
        append(b, user);
        append(b, "TESTDOM");
        append(b, "Unix");
        append(b, "Samba");
        return Smb{
            0x73,
            {0xFF, 0, maxbuf, 2, vc, 0, 0, uint16_t(lm.size()), uint16_t(nt.size()), 0, 0, 0x40, 0},
            b,
            flags2};
    }
    // The form of LAN Manager dialects: one password field.
    static Smb lm_setup(const Bytes &pw, const std::string &user) {
        Bytes b = pw;
        append(b, user);
        append(b, "TESTDOM");
        append(b, "OS/2");
        append(b, "LM");
        return Smb{0x73, {0xFF, 0, 4356, 2, 1, 0, 0, uint16_t(pw.size()), 0, 0}, b};
    }
    SmbSession *session(const char *dialect, const char *client = "CLIENT01") {
        SmbSession *s = connect(client);
        Reply r = negotiate(s, {dialect});
        EXPECT_EQ(r.word(0), 0);
        return s;
    }
    Bytes nt_good(SmbSession *s) { return response(s->challenge, ntowf); }
};

// The logon forms and outcomes by dialect: NT status for NT clients, DOS errors by level for
// others, and the password-violation count for a wrong password only.
TEST_F(Setup, LogonMatrix) {
    struct Row {
        const char *name;
        const char *dialect;
        int form; // 0 NTLMv1 (LM field a copy), 1 LM + NTLMv1, 2 LM only, 3 LAN Manager form
        const char *user;
        bool wrongpw;
        uint32_t status; // for NT clients
        int cls, code;   // for others
        int violations;
    };
    const Row rows[] = {
        {"ntlmv1", "NT LM 0.12", 0, "tuser", false, 0, 0, 0, 0},
        {"lm and ntlmv1", "NT LM 0.12", 1, "TUser", false, 0, 0, 0, 0},
        {"lm only", "NT LM 0.12", 2, "tuser", false, 0, 0, 0, 0},
        {"ntlmv1 wrong", "NT LM 0.12", 0, "tuser", true, 0xC000006D, 0, 0, 1},
        {"unknown user", "NT LM 0.12", 0, "nobody", false, 0xC000006D, 0, 0, 0},
        {"lanman2.1", "LANMAN2.1", 3, "tuser", false, 0, 0, 0, 0},
        {"lanman2.1 wrong", "LANMAN2.1", 3, "tuser", true, 0, 1, 5, 1},
        {"msnet 3.0", "MICROSOFT NETWORKS 3.0", 3, "tuser", false, 0, 0, 0, 0},
        {"msnet 3.0 unknown", "MICROSOFT NETWORKS 3.0", 3, "nobody", false, 0, 1, 5, 0},
    };
    struct passwd *pw = getpwnam("lmworld");
    ASSERT_NE(pw, nullptr);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SmbSession *s = session(row.dialect);
        unsigned char bad[16];
        memcpy(bad, row.wrongpw ? lmowf : ntowf, 16);
        bad[0] ^= row.wrongpw ? 0x55 : 0;
        const unsigned char *ntw = row.wrongpw ? bad : ntowf;
        const unsigned char *lmw = row.wrongpw ? bad : lmowf;
        Smb m = row.form == 0
                    ? nt_setup(response(s->challenge, ntw), response(s->challenge, ntw), row.user)
                : row.form == 1
                    ? nt_setup(response(s->challenge, lmw), response(s->challenge, ntw), row.user)
                : row.form == 2 ? nt_setup(response(s->challenge, lmw), {}, row.user)
                                : lm_setup(response(s->challenge, lmw), row.user);
        uint32_t before = scword(kViolations);
        Reply r = one(s, m);
        EXPECT_EQ(scword(kViolations), before + uint32_t(row.violations));
        bool nt = s->dialect->level == 5;
        if (nt)
            EXPECT_EQ(r.status(), row.status);
        else {
            EXPECT_EQ(r.errclass(), row.cls);
            EXPECT_EQ(r.errcode(), row.code);
        }
        bool good = nt ? row.status == 0 : row.cls == 0;
        if (!good) {
            EXPECT_EQ(r.wc(), 0);
            EXPECT_EQ(r.bc(), 0);
            // The refused entry names nobody: its UID and UID 0 are refused.
            for (uint16_t uid : {r.uid(), uint16_t(0)}) {
                Reply e = one(s, Smb{0x2B, {1}, {'x'}, 0, 1, uid});
                EXPECT_EQ(e.errclass(), 2);
                EXPECT_EQ(e.errcode(), nt ? 91 : 4);
            }
            continue;
        }
        EXPECT_NE(r.uid(), 0);
        ASSERT_EQ(r.wc(), 3);
        SECURITY_TOKEN *t = s->curuser->ctx.Token;
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->AccountName.Buffer, "TUSER");
        EXPECT_EQ(t->Uid, pw->pw_uid);
        EXPECT_EQ(s->curuser->ctx.OwnerWord, r.uid());
        EXPECT_FALSE(s->curuser->flags & SES_USER_ANON);
        if (nt) {
            EXPECT_EQ(r.flags2(), 0x0003);
            // NativeOS, NativeLM and the domain, each NUL-terminated, fill the byte area.
            const char *p = reinterpret_cast<const char *>(r.bytes());
            size_t a = strlen(p) + 1, b = strlen(p + a) + 1, c = strlen(p + a + b) + 1;
            EXPECT_EQ(a + b + c, r.bc());
            EXPECT_STREQ(p + a + b, "TESTDOM");
        } else if (s->dialect->level == 4) {
            EXPECT_EQ(r.bc(), strlen(srvreg_nativeos()) + strlen(srvreg_nativelm()) + 2);
        } else
            EXPECT_EQ(r.bc(), 0);
        // The UID now runs commands (an unsupported one reaches the default handler); log it
        // off and it no longer does.
        Reply e = one(s, Smb{0x40, {}, {}, 0, 1, r.uid()});
        EXPECT_EQ(e.errcode(), 22);
        Reply off = one(s, Smb{0x74, {0xFF, 0}, {}, 0, 0, r.uid()});
        EXPECT_EQ(off.status(), 0u);
        EXPECT_EQ(off.wc(), 2);
        EXPECT_EQ(off.m.size(), 35u + 4);
        Reply gone = one(s, Smb{0x40, {}, {}, 0, 1, r.uid()});
        EXPECT_EQ(gone.errclass(), 2);
    }
}

// NTLMv2 and LMv2 responses as clients compute them for the domain they name.
// What the client is told: a wrong name or password is one logon failure; the reasons that are
// no guess of the client's (netlogon not started, no logon server) come through as they are.
TEST(LogonRefusal, StatusTheClientSees) {
    const struct {
        uint32_t in, status, event;
    } rows[] = {
        {0xC0000064, 0xC000006D, 529}, {0xC000006A, 0xC000006D, 529}, {0xC0000072, 0xC0000072, 531},
        {0xC0000192, 0xC0000192, 536}, {0xC000005E, 0xC000005E, 537}, {0xC0000001, 0xC000006D, 537},
    };
    for (const auto &r : rows) {
        LogonRefusal l = logon_refusal(r.in);
        EXPECT_EQ(l.status, r.status) << std::hex << r.in;
        EXPECT_EQ(l.event, r.event) << std::hex << r.in;
    }
}

TEST_F(Setup, Ntlmv2) {
    SmbSession *s = session("NT LM 0.12");
    UNICODE_STRING user, dom;
    uint16_t ubuf[8], dbuf[8];
    const char *u = "TUSER", *d = "TESTDOM";
    for (int i = 0; i < 8; i++) {
        ubuf[i] = uint16_t(i < 5 ? u[i] : 0);
        dbuf[i] = uint16_t(i < 7 ? d[i] : 0);
    }
    user = UNICODE_STRING{10, 16, ubuf};
    dom = UNICODE_STRING{14, 16, dbuf};
    unsigned char av[4] = {0, 0, 0, 0};
    Bytes ntv2(48 + sizeof av), lmv2(24);
    unsigned char key[16], lmkey[8];
    ASSERT_EQ(MsvpLm20GetNtlm3ChallengeResponse(ntowf, &user, &dom, av, sizeof av, s->challenge,
                                                ntv2.data(), lmv2.data(), key, lmkey),
              0u);
    Reply r = one(s, nt_setup(lmv2, ntv2, "tuser"));
    EXPECT_EQ(r.status(), 0u);
    ASSERT_NE(s->curuser->ctx.Token, nullptr);
    // A tampered proof is refused.
    SmbSession *t = session("NT LM 0.12", "CLIENT02");
    ASSERT_EQ(MsvpLm20GetNtlm3ChallengeResponse(ntowf, &user, &dom, av, sizeof av, t->challenge,
                                                ntv2.data(), lmv2.data(), key, lmkey),
              0u);
    ntv2[3] ^= 1;
    lmv2[3] ^= 1;
    EXPECT_EQ(one(t, nt_setup(lmv2, ntv2, "tuser")).status(), 0xC000006Du);
}

// A session the control daemon vouched for: an NT response made with lanman.ini's trust
// password gives the session key of that password (as the redirector of this machine keeps it);
// a response with another password leaves the key zero. Both are admitted.
TEST_F(Setup, VouchedSessionKeyFromTheTrustPassword) {
    const char *trust = Ini_str_value(INI_UXREDIRTRUSTPW);
    ASSERT_NE(trust, nullptr);
    unsigned char towf[16], tlm[16], want[16];
    bool has_lm = false;
    fixture::owfs(trust, towf, tlm, &has_lm);
    ASSERT_EQ(SystemFunction011(towf, want), 0u);
    struct Row {
        const char *what;
        const unsigned char *owf;
        bool keyed;
    } rows[] = {{"the trust password", towf, true}, {"another password", lmowf, false}};
    int n = 0;
    for (const Row &row : rows) {
        SmbSession *s = session("NT LM 0.12", n++ ? "CLIENT04" : "CLIENT03");
        s->flags |= SES_NOPASSWORD | SES_VOUCHED;
        Bytes nt(24);
        ASSERT_EQ(SystemFunction009(s->challenge, row.owf, nt.data()), 0u);
        EXPECT_EQ(one(s, nt_setup(response(s->challenge, tlm), nt, "tuser")).status(), 0u)
            << row.what;
        ASSERT_NE(s->curuser->ctx.Token, nullptr) << row.what;
        const unsigned char *key = s->curuser->ctx.Token->UserSessionKey;
        unsigned char zero[16] = {};
        EXPECT_EQ(memcmp(key, row.keyed ? want : zero, 16), 0) << row.what;
    }
}

// An empty account name gives the anonymous user, in the entry made with the session.
TEST_F(Setup, Anonymous) {
    SmbSession *s = session("NT LM 0.12");
    Reply r = one(s, nt_setup({}, {}, ""));
    EXPECT_EQ(r.status(), 0u);
    EXPECT_EQ(r.word(2), 0);
    EXPECT_EQ(s->nusers, 1u);
    EXPECT_TRUE(s->curuser->flags & SES_USER_ANON);
    ASSERT_NE(s->curuser->ctx.Token, nullptr);
    struct passwd *pw = getpwnam("lmworld");
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(s->curuser->ctx.Token->Uid, pw->pw_uid);
    for (unsigned char b : s->curuser->ctx.Token->UserSessionKey)
        EXPECT_EQ(b, 0);
}

// Refused logons leave nothing behind: the user array does not grow.
TEST_F(Setup, RefusedLogonsReuseTheirEntry) {
    SmbSession *s = session("NT LM 0.12");
    one(s, nt_setup(nt_good(s), nt_good(s), "tuser"));
    uint32_t n = s->nusers;
    Bytes bad(24, 0x5A);
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(one(s, nt_setup(bad, bad, "tuser")).status(), 0xC000006Du);
    EXPECT_EQ(s->nusers, n + 1);
}

// The logged-on users word counts real logons only: not the token every connection starts
// with, nor an anonymous or refused logon. A logoff, a refused logon on the entry and the end of
// the connection each take a logon back, once.
TEST_F(Setup, LoggedOnUsersCountRealLogons) {
    auto users = [&] { return scword(SC_LOGGEDON); };
    SmbSession *a = session("NT LM 0.12", "PCA");
    SmbSession *b = session("NT LM 0.12", "PCB");
    EXPECT_EQ(users(), 0u) << "connections alone";
    ASSERT_EQ(one(a, nt_setup({}, {}, "")).status(), 0u);
    Bytes bad(24, 0x5A);
    ASSERT_EQ(one(a, nt_setup(bad, bad, "tuser")).status(), 0xC000006Du);
    EXPECT_EQ(users(), 0u) << "anonymous and refused logons";
    Reply first = one(a, nt_setup(nt_good(a), nt_good(a), "tuser"));
    ASSERT_EQ(first.status(), 0u);
    EXPECT_EQ(users(), 1u);
    Reply second = one(a, nt_setup(nt_good(a), nt_good(a), "tuser"));
    ASSERT_EQ(second.status(), 0u);
    ASSERT_NE(second.uid(), first.uid());
    ASSERT_EQ(one(b, nt_setup(nt_good(b), nt_good(b), "tuser")).status(), 0u);
    EXPECT_EQ(users(), 3u) << "two UIDs of one connection and another connection";
    ASSERT_EQ(one(a, Smb{0x74, {0xFF, 0}, {}, 0, 0, first.uid()}).status(), 0u);
    EXPECT_EQ(users(), 2u) << "after a logoff";
    one(a, Smb{0x74, {0xFF, 0}, {}, 0, 0, first.uid()});
    EXPECT_EQ(users(), 2u) << "a second logoff of the same UID";
    b->flags |= SES_DISCONNECT;
    queue_put(srv_smbq, reinterpret_cast<intptr_t>(b), 0);
    for (int i = 0; i < 1000 && alive(b); i++)
        run();
    ASSERT_FALSE(alive(b));
    EXPECT_EQ(users(), 1u) << "after the other connection ended";
    a->flags |= SES_DISCONNECT;
    queue_put(srv_smbq, reinterpret_cast<intptr_t>(a), 0);
    for (int i = 0; i < 1000 && alive(a); i++)
        run();
    ASSERT_FALSE(alive(a));
    EXPECT_EQ(users(), 0u) << "after every connection ended";
}

// Lengths and strings that leave the byte area are refused; a small client buffer counts as
// 1024 bytes.
TEST_F(Setup, MalformedRequests) {
    SmbSession *s = session("NT LM 0.12");
    Smb m = nt_setup(nt_good(s), nt_good(s), "tuser");
    m.words[8] = 2000;
    Reply r = one(s, m);
    EXPECT_NE(r.status(), 0u);
    EXPECT_EQ(r.wc(), 0);
    Smb u = nt_setup({}, {}, "", 1, 4356, SMB_FLAGS2_UNICODE);
    u.bytes = {0, 'A', 0, 'B'}; // no terminator
    EXPECT_NE(one(s, u).status(), 0u);
    Smb few{0x73, {0xFF, 0, 4356}, {}};
    EXPECT_NE(one(s, few).status(), 0u);
    EXPECT_TRUE(alive(s));
    Reply ok = one(s, nt_setup(nt_good(s), nt_good(s), "tuser", 1, 100));
    EXPECT_EQ(ok.status(), 0u);
    EXPECT_EQ(s->maxmsg, 1024u);
}

// A Unicode request: names in UTF-16 after the responses at an even offset; the reply's strings
// are UTF-16 after a pad byte.
TEST_F(Setup, UnicodeRequest) {
    SmbSession *s = session("NT LM 0.12");
    Bytes nt = nt_good(s);
    Bytes b = nt;
    b.insert(b.end(), nt.begin(), nt.end());
    // Header 32 + WordCount 1 + 26 + ByteCount 2 = offset 61; 61 + 48 = 109: one pad byte.
    b.push_back(0);
    for (const char *str : {"tuser", "TESTDOM", "Unix", "Samba"}) {
        for (const char *c = str; *c; c++) {
            b.push_back(uint8_t(*c));
            b.push_back(0);
        }
        b.push_back(0);
        b.push_back(0);
    }
    Smb m{0x73, {0xFF, 0, 4356, 2, 1, 0, 0, 24, 24, 0, 0, 0x40, 0}, b, SMB_FLAGS2_UNICODE};
    Reply r = one(s, m);
    ASSERT_EQ(r.status(), 0u);
    EXPECT_EQ(r.flags2(), 0x8003);
    EXPECT_STREQ(s->curuser->ctx.Token->AccountName.Buffer, "TUSER");
    EXPECT_EQ((35 + 2 * r.wc() + 1) % 2, 0);
    EXPECT_EQ(r.bytes()[0], 0);
}

// VC number 0 from a client that logs on drops its older VCs, here and in other processes; a
// refused or anonymous logon drops nothing, and names ending "~X" are never dropped.
TEST_F(Setup, VcZeroDropsOlderVcs) {
    struct Row {
        const char *name;
        const char *client;
        int logon; // 0 good, 1 wrong password, 2 anonymous
        bool dropped;
    };
    const Row rows[] = {
        {"good logon", "PCA", 0, true},
        {"refused logon", "PCB", 1, false},
        {"anonymous", "PCC", 2, false},
        {"never dropped", "PCD~X", 0, false},
    };
    uint32_t me = uint32_t(getpid());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SmbSession *old = session("NT LM 0.12", row.client);
        one(old, nt_setup(nt_good(old), nt_good(old), "tuser", 3));
        SmbSession *s = session("NT LM 0.12", row.client);
        record(0, row.client, 0, 3, me);
        record(1, row.client, 0, 0xFF, me);
        record(2, row.client, 0, 5, me + 1);
        record(3, "OTHER", 0, 0, me + 1);
        ctrl();
        Bytes good = nt_good(s), bad(24, 1);
        Smb m = row.logon == 0   ? nt_setup(good, good, "tuser", 0)
                : row.logon == 1 ? nt_setup(bad, bad, "tuser", 0)
                                 : nt_setup({}, {}, "", 0);
        one(s, m);
        EXPECT_EQ(s->netidx[1], 0);
        EXPECT_EQ(names[CLIENTNAME_SIZE + 17], 0); // this process's record got the number
        run();
        EXPECT_EQ(!alive(old), row.dropped);
        int delsess = 0;
        for (const CtrlMsg &c : ctrl())
            if (c.type == _mcp_DELSESS) {
                delsess++;
                ASSERT_GE(c.payload.size(), 7u);
                EXPECT_EQ(smb_get32(c.payload.data()), me + 1);
                EXPECT_EQ(std::string(reinterpret_cast<const char *>(&c.payload[4])), row.client);
                EXPECT_EQ(c.payload.back(), 5);
            }
        EXPECT_EQ(delsess, row.dropped ? 1 : 0);
        EXPECT_TRUE(alive(s));
    }
}

// With signing enabled and required, the logon starts signing: the reply is signed with
// sequence 1 and the next request must carry sequence 2. Each signed reply says so in its
// flags, whatever the request's flags were.
TEST_F(Setup, SigningStarts) {
    shm_put32(Scnts + SC_ENABLESECURITYSIGNATURE, 1);
    shm_put32(Scnts + SC_REQUIRESECURITYSIGNATURE, 1);
    SmbSession *s = session("NT LM 0.12");
    Reply r = one(s, nt_setup(nt_good(s), nt_good(s), "tuser"));
    ASSERT_EQ(r.status(), 0u);
    ASSERT_EQ(s->signstate, 1);
    EXPECT_TRUE(SystemFunction036(1, s->signkey, r.m.data(), uint32_t(r.m.size())));
    EXPECT_TRUE(r.flags2() & SMB_FLAGS2_SIGNED);
    Bytes next = Smb{0x71, {}, {}, 0, 5, r.uid()}.build();
    SystemFunction035(2, s->signkey, next.data(), uint32_t(next.size()));
    auto e = exchange(s, next);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].status(), 0u);
    EXPECT_TRUE(SystemFunction036(3, s->signkey, e[0].m.data(), uint32_t(e[0].m.size())));
    EXPECT_TRUE(e[0].flags2() & SMB_FLAGS2_SIGNED);
}

} // namespace
