// The redirector against a scripted SMB server: dialect fallback, logon forms by compatibility
// level, tree connect errors, response checks, signing, the status mapping, the transfer buffer,
// redirections and path joining.
#include "smbpeer.h"

#include "../redirpriv.h"
#include "core/alloc.h"
#include "core/crypto.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ntlm.h"
#include "core/wksta.h"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <set>
#include <string>

using smbpeer::Bytes;
using smbpeer::peer;
using smbpeer::resp;

static unsigned remote_answer = 2142;
static std::vector<unsigned> remote_apis;
extern "C" unsigned NetRemoteApi(unsigned api, const char *, const char *, const char *, unsigned,
                                 unsigned, const char *, ...) {
    remote_apis.push_back(api);
    return remote_answer;
}

namespace {

// What the scripted server is.
struct Script {
    std::set<std::string> dialects{"NT LM 0.12"};
    unsigned mode = 0x03; // user level, challenge
    uint32_t caps = 0x01;
    Bytes key = "\x11\x22\x33\x44\x55\x66\x77\x88";
    unsigned keylen = 8; // LAN Manager dialects: the announced length
    std::map<std::string, std::pair<unsigned, unsigned>> tcon_err; // share: class, code
    unsigned action = 0;
    // Signing of responses: key and seed set by the test once the logon is done.
    bool sign = false;
    MD5_CTX *mac = nullptr;
    uint32_t seq = 2;
    int bad_request_signatures = 0;
    bool corrupt_next = false;
};
Script S;

std::string share_of(const Bytes &req) {
    size_t n;
    size_t o = smbpeer::bytes_of(req, &n);
    unsigned pwlen = smbpeer::g16(req, 39);
    std::string path(req.c_str() + o + pwlen);
    return path.substr(path.rfind('\\') + 1);
}

std::vector<Bytes> standard(const Bytes &req) {
    unsigned c = smbpeer::cmd(req);
    Bytes r;
    switch (c) {
    case 0x72: {
        std::string d = smbpeer::dialect_of(req);
        if (!S.dialects.count(d))
            return {resp(req, {0xFFFF})};
        if (d == "NT LM 0.12")
            return {smbpeer::nego_nt(req, S.mode, S.caps, S.key)};
        if (d == "PC NETWORK PROGRAM 1.0")
            return {resp(req, {0})};
        return {smbpeer::nego_lm(req, 0, S.mode, S.key, S.keylen)};
    }
    case 0x73:
        r = resp(req, {0xFF, 0, S.action});
        break;
    case 0x75: {
        auto it = S.tcon_err.find(share_of(req));
        if (it != S.tcon_err.end())
            return {resp(req, {}, "", it->second.first, it->second.second)};
        r = resp(req, {0xFF, 0, 0});
        break;
    }
    case 0x70:
        r = resp(req, {4096, 9});
        break;
    default:
        r = resp(req, {});
        break;
    }
    if (S.sign && S.mac) {
        Bytes q = req;
        if (!SystemFunction036(S.seq, S.mac, (unsigned char *)&q[0], (unsigned)q.size()))
            S.bad_request_signatures++;
        SystemFunction035(S.seq + 1, S.mac, (unsigned char *)&r[0], (unsigned)r.size());
        if (S.corrupt_next) {
            r[14] ^= 1;
            S.corrupt_next = false;
        }
        S.seq += 2;
    }
    return {r};
}

class Redir : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Ini_kadd(INI_LISTENNAME, "TESTSRV");
        Ini_kadd(INI_DOMAIN, "DOM");
        Ini_kadd(INI_DLL_DIR, REDIR_MSG_DLL_DIR); // the guest and administrator account names
    }
    void SetUp() override {
        uxkillconns(3);
        smbpeer::reset();
        S = Script();
        peer().handler = standard;
        Ini_kadd(INI_LMCOMPATIBILITYLEVEL, "0");
        char none[1] = "";
        logoninfo(none, nullptr, none, none, none, none, LOGON_SET);
        uint32_t uid = 4006;
        ASSERT_EQ(logoninfo(const_cast<char *>("tuser"), &uid, const_cast<char *>("Secret1"), none,
                            none, none, LOGON_SET),
                  0);
    }
    void TearDown() override {
        uxkillconns(3);
        if (S.mac)
            lmfree(S.mac);
        S.mac = nullptr;
    }
};

// ---- The status mapping and the transfer buffer ----------------------------------------------

TEST_F(Redir, ErrmapEveryRow) {
    struct Row {
        unsigned cls, code;
        int want;
    } rows[] = {
        {0, 0, 0},   {0, 5, 2140}, {1, 2, 2},     {1, 32, 32},     {3, 31, 31},
        {2, 1, 1},   {2, 2, 86},   {2, 4, 65},    {2, 5, 64},      {2, 6, 67},
        {2, 7, 66},  {2, 49, 61},  {2, 50, 62},   {2, 52, 63},     {2, 81, 70},
        {2, 89, 71}, {2, 3, 2140}, {2, 300, 300}, {0xFF, 1, 2140}, {4, 0, 2140},
    };
    for (auto &r : rows) {
        ASSERT_EQ(_initbuf(0x2E, 0), 0);
        redir::Bigbuf[5] = (unsigned char)r.cls;
        redir::put16(redir::Bigbuf + 7, r.code);
        EXPECT_EQ(errmap(), r.want) << r.cls << "/" << r.code;
    }
    ASSERT_EQ(_initbuf(0x2E, 0), 0);
    redir::put16(redir::Bigbuf + 10, 0x4000);
    redir::put32(redir::Bigbuf + 5, 0xC0000022); // access denied
    EXPECT_EQ(errmap(), 5);
}

TEST_F(Redir, InitbufSizeRules) {
    ASSERT_EQ(_initbuf(0x25, 100), 0);
    EXPECT_EQ(redir::BigBufSize, 8192u);
    EXPECT_EQ(memcmp(redir::Bigbuf, "\xffSMB\x25", 5), 0);
    EXPECT_EQ(redir::Bigbuf[9], 0x08);
    ASSERT_EQ(_initbuf(0x25, 70000), 0);
    EXPECT_EQ(redir::BigBufSize, 70000u);
    redir::Bigbuf[69999] = 1;
    unsigned char *grown = redir::Bigbuf;
    ASSERT_EQ(_initbuf(0x2E, 9000), 0);
    EXPECT_EQ(redir::BigBufSize, 9000u); // the usable size drops, the allocation stays
    EXPECT_EQ(redir::Bigbuf, grown);
    ASSERT_EQ(_initbuf(0x2E, 60000), 0);
    EXPECT_EQ(redir::Bigbuf, grown);
    EXPECT_EQ(redir::Bigbuf[59999], 0);
}

// ---- Negotiate and logon ------------------------------------------------------------------

TEST_F(Redir, CoreOnlyServerTakesFiveSessionsAndNoLogon) {
    S.dialects = {"PC NETWORK PROGRAM 1.0"};
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("\\\\FAKESRV", &c, nullptr), 0);
    EXPECT_EQ(peer().connects, 5);
    EXPECT_EQ(smbpeer::count_cmd(0x72), 5u);
    EXPECT_EQ(smbpeer::count_cmd(0x73), 0u);
    EXPECT_TRUE(c->dialect & UXD_CORE);
    EXPECT_EQ(r_u_lanman("\\\\FAKESRV"), -1);
    EXPECT_EQ(ipclink(c), 2141);
    // Each negotiate offered one dialect, in order.
    const char *order[] = {"NT LM 0.12", "DOS LANMAN2.1", "DOS LM1.2X002", "LANMAN1.0",
                           "PC NETWORK PROGRAM 1.0"};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(smbpeer::dialect_of(peer().requests[i]), order[i]);
}

TEST_F(Redir, RuLanmanByDialect) {
    S.dialects = {"DOS LANMAN2.1"};
    EXPECT_EQ(r_u_lanman("LMSRV"), 0);
    S.dialects = {"NT LM 0.12"};
    EXPECT_EQ(r_u_lanman("NTSRV"), -2);
    peer().refuse = true;
    EXPECT_EQ(r_u_lanman("NOSRV"), -2);
}

TEST_F(Redir, LongKeyMeansTextPasswords) {
    S.dialects = {"DOS LANMAN2.1"};
    S.key = "123456789";
    S.keylen = 9;
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("LMSRV", &c, nullptr), 0);
    EXPECT_FALSE(c->flags & UXF_CHALLENGE);
    const Bytes &ss = peer().requests.back();
    ASSERT_EQ(smbpeer::cmd(ss), 0x73u);
    EXPECT_EQ(smbpeer::g16(ss, 47), 8u); // "SECRET1" and its NUL
    EXPECT_EQ(ss.substr(55, 8), Bytes("SECRET1\0", 8));
}

TEST_F(Redir, ServerNameOfSixteenIsRefusedWithoutTraffic) {
    uxconn *c = nullptr;
    EXPECT_EQ(newsrv("\\\\ABCDEFGHIJKLMNOP", &c, nullptr), 53);
    EXPECT_EQ(peer().connects, 0);
    EXPECT_EQ(newsrv("\\\\ABCDEFGHIJKLMNO\\SHARE", &c, nullptr), 0);
}

TEST_F(Redir, SameNameSameRecordOtherNetworkAnother) {
    uxconn *a = nullptr, *b = nullptr, *d = nullptr;
    ASSERT_EQ(newsrv("\\\\FAKESRV\\X", &a, nullptr), 0);
    ASSERT_EQ(newsrv("fakesrv", &b, nullptr), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(peer().connects, 1);
    ux_set_nwnum(1);
    newsrv("FAKESRV", &d, nullptr);
    ux_set_nwnum(-1);
    EXPECT_NE(a, d);
}

TEST_F(Redir, SessionSetupFormsByLevel) {
    struct Row {
        const char *level;
        unsigned lmlen, ntlen_min;
        bool same;
    } rows[] = {{"0", 24, 24, false},
                {"1", 24, 24, false},
                {"2", 24, 24, true},
                {"3", 24, 49, false},
                {"5", 24, 49, false}};
    for (auto &r : rows) {
        uxkillconns(3);
        peer().requests.clear();
        Ini_kadd(INI_LMCOMPATIBILITYLEVEL, r.level);
        uxconn *c = nullptr;
        ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0) << r.level;
        const Bytes &ss = peer().requests.back();
        ASSERT_EQ(smbpeer::cmd(ss), 0x73u);
        ASSERT_EQ((unsigned char)ss[32], 13);
        unsigned lm = smbpeer::g16(ss, 47), nt = smbpeer::g16(ss, 49);
        EXPECT_EQ(lm, r.lmlen) << r.level;
        if (r.ntlen_min == 24)
            EXPECT_EQ(nt, 24u) << r.level;
        else // 48 bytes and the target information: the domain DOM and the server FAKESRV
            EXPECT_EQ(nt, 48u + (4 + 2 * 3) + (4 + 2 * 7) + 4) << r.level;
        EXPECT_EQ(ss.substr(61, 24) == ss.substr(85, 24), r.same) << r.level;
        EXPECT_EQ(smbpeer::g16(ss, 55), 0x50u);
        // The user, the domain, the native OS and LAN Manager follow the passwords.
        size_t after = 61 + lm + nt;
        EXPECT_EQ(std::string(ss.c_str() + after), "TUSER");
        EXPECT_EQ(std::string(ss.c_str() + after + 6), "DOM");
    }
}

TEST_F(Redir, BackslashUserSplitsOnceAndEmptyUserIsAnonymous) {
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    uint32_t st = 0;
    char pw[] = "x";
    ASSERT_EQ(sessetup(c, "OTHERDOM\\bob\\x", pw, nullptr, 0, nullptr, &st), 0);
    const Bytes &ss = peer().requests.back();
    size_t after = 61 + 24 + 24;
    EXPECT_EQ(std::string(ss.c_str() + after), "bob\\x");
    EXPECT_EQ(std::string(ss.c_str() + after + 6), "OTHERDOM");
    ASSERT_EQ(sessetup(c, "", pw, nullptr, 0, "", &st), 0);
    const Bytes &an = peer().requests.back();
    EXPECT_EQ(smbpeer::g16(an, 47), 1u);
    EXPECT_EQ(smbpeer::g16(an, 49), 0u);
}

// ---- Tree connects ----------------------------------------------------------------------------

TEST_F(Redir, TreeConnectInvalidNetworkName) {
    S.tcon_err["ADMIN$"] = {2, 6};
    S.tcon_err["IPC$"] = {2, 6};
    S.tcon_err["DATA"] = {2, 6};
    S.tcon_err["DENY"] = {2, 4};
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    EXPECT_EQ(tcon(c, "ADMIN$", "A:", "", 0, nullptr), 3743);
    EXPECT_TRUE(c->flags & UXF_NOADMIN);
    EXPECT_EQ(tcon(c, "\\\\FAKESRV\\IPC$", "IPC", "", 0, nullptr), 2141);
    EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, nullptr), 67);
    EXPECT_EQ(tcon(c, "DENY", "A:", "", 0, nullptr), 65);
    EXPECT_EQ(ipclink(c), 2141);
    EXPECT_GE(c->fd, 0); // SMB errors leave the session
}

TEST_F(Redir, IpclinkConnectsIpcAndTriesAdminOnce) {
    S.tcon_err["ADMIN$"] = {2, 6};
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    EXPECT_EQ(ipclink(c), 0);
    EXPECT_TRUE(c->flags & UXF_IPC);
    size_t n = smbpeer::count_cmd(0x75);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(ipclink(c), 0);
    EXPECT_EQ(smbpeer::count_cmd(0x75), n);
}

// ---- Response checks ------------------------------------------------------------------------

TEST_F(Redir, ShortOrForeignResponseClosesTheSession) {
    struct Row {
        const char *what;
        Bytes answer;
    } rows[] = {
        {"34 bytes", Bytes("\xffSMB", 4) + Bytes(30, '\0')},
        {"not SMB", Bytes("\xfeSMB", 4) + Bytes(60, '\0')},
    };
    for (auto &r : rows) {
        uxkillconns(3);
        peer().handler = standard;
        uxconn *c = nullptr;
        ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
        Bytes a = r.answer;
        peer().handler = [a](const Bytes &) { return std::vector<Bytes>{a}; };
        int closes = peer().closes;
        EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, nullptr), 59) << r.what;
        EXPECT_EQ(c->fd, -1) << r.what;
        EXPECT_EQ(peer().closes, closes + 1) << r.what;
    }
}

TEST_F(Redir, OversizedResponseIsDrainedThenANewSessionWorks) {
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    peer().piece = 1000;
    peer().handler = [](const Bytes &req) {
        Bytes big = resp(req, {});
        big += Bytes(redir::BigBufSize + 1000 - big.size(), 'z');
        return std::vector<Bytes>{big, resp(req, {0xFF, 0, 0})};
    };
    EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, nullptr), 59);
    EXPECT_EQ(c->fd, -1);
    EXPECT_TRUE(peer().pending.empty()); // nothing of it is left for the next exchange
    peer().handler = standard;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    uint16_t tid = 0;
    EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, &tid), 0);
    EXPECT_EQ(tid, 7u);
}

TEST_F(Redir, ResponsesInPiecesAreJoined) {
    peer().piece = 7;
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    uint16_t tid = 0;
    EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, &tid), 0);
    EXPECT_EQ(tid, 7u);
}

TEST_F(Redir, TruncatedNegotiateIsRefused) {
    peer().handler = [](const Bytes &req) {
        if (smbpeer::cmd(req) == 0x72) {
            Bytes m = smbpeer::nego_nt(req, 3, 1, "12345678");
            m[66] = 8;
            m.resize(70); // the key runs past the end
            return std::vector<Bytes>{m};
        }
        return standard(req);
    };
    uxconn *c = nullptr;
    EXPECT_EQ(newsrv("FAKESRV", &c, nullptr), 53); // 59 on a negotiate is reported as 53
    EXPECT_EQ(c->fd, -1);
}

// ---- Signing --------------------------------------------------------------------------------

TEST_F(Redir, SignedExchangesAndAWrongSignature) {
    for (const char *level : {"0", "2", "3"}) {
        uxkillconns(3);
        Ini_kadd(INI_LMCOMPATIBILITYLEVEL, level);
        S.mode = 0x03 | 0x04 | 0x08;
        S.sign = false;
        uxconn *c = nullptr;
        ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0) << level;
        ASSERT_EQ(c->sign_active, 1) << level;
        EXPECT_EQ(c->sign_required, 1);
        const Bytes &ss = peer().requests.back();
        EXPECT_EQ(smbpeer::g16(ss, 10) & 4, 4u);
        unsigned lm = smbpeer::g16(ss, 47), nt = smbpeer::g16(ss, 49);
        // The server's MAC key: the session key and the NT response of the setup.
        if (S.mac)
            lmfree(S.mac);
        S.mac = nullptr;
        uint32_t seq = 0;
        BOOLEAN act = 0;
        ASSERT_EQ(SystemFunction034(c->sesskey, (const unsigned char *)ss.data() + 61 + lm, nt,
                                    &seq, &act, &S.mac),
                  0u);
        // The session setup itself was signed with sequence 0.
        Bytes q = ss;
        EXPECT_TRUE(SystemFunction036(0, S.mac, (unsigned char *)&q[0], (unsigned)q.size()));
        S.sign = true;
        S.seq = 2;
        S.bad_request_signatures = 0;
        EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, nullptr), 0) << level;
        EXPECT_EQ(tcon(c, "MORE", "A:", "", 0, nullptr), 0) << level;
        EXPECT_EQ(S.bad_request_signatures, 0) << level;
        S.corrupt_next = true;
        EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, nullptr), 1380) << level;
        S.sign = false;
    }
}

TEST_F(Redir, LanManagerKeySeedsTheMacWhenTheResponseSaysSo) {
    S.mode = 0x07;
    S.action = 2;
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    const Bytes &ss = peer().requests.back();
    MD5_CTX *lmctx = nullptr;
    uint32_t seq = 0;
    BOOLEAN act = 0;
    ASSERT_EQ(SystemFunction034(c->sesskey, (const unsigned char *)ss.data() + 61, 24, &seq, &act,
                                &lmctx),
              0u);
    S.mac = lmctx;
    S.sign = true;
    S.seq = 2;
    EXPECT_EQ(tcon(c, "DATA", "A:", "", 0, nullptr), 0);
    EXPECT_EQ(S.bad_request_signatures, 0);
    EXPECT_EQ(c->action, 2u);
}

TEST_F(Redir, GuestLogonStartsNoSigning) {
    S.mode = 0x07;
    S.action = 1;
    uxconn *c = nullptr;
    ASSERT_EQ(newsrv("FAKESRV", &c, nullptr), 0);
    EXPECT_EQ(c->sign_active, 0);
    EXPECT_TRUE(c->flags & UXF_GUEST);
}

// ---- Validation calls ----------------------------------------------------------------------

TEST_F(Redir, UserValidation) {
    uint16_t priv = 9;
    char user[] = "tuser";
    EXPECT_EQ(SNetUserValidate("\\\\FAKESRV", user, "pw", &priv), 0);
    EXPECT_EQ(priv, 2);
    EXPECT_STREQ(user, "TUSER");
    S.tcon_err["ADMIN$"] = {2, 4};
    EXPECT_EQ(SNetUserValidate("\\\\FAKESRV", user, "pw", &priv), 0);
    EXPECT_EQ(priv, 1);
    EXPECT_EQ(peer().open, 0); // every temporary session is closed
    EXPECT_EQ(SNetUserValidate("\\\\ABCDEFGHIJKLMNOP", user, "pw", &priv), 2351);
    char none[] = "";
    EXPECT_EQ(SNetUserValidate("\\\\FAKESRV", none, "pw", &priv), 2202);
    peer().handler = [](const Bytes &req) {
        if (smbpeer::cmd(req) == 0x73)
            return std::vector<Bytes>{resp(req, {}, "", 2, 2)};
        return standard(req);
    };
    EXPECT_EQ(SNetUserValidate("\\\\FAKESRV", user, "bad", &priv), 5);
    // The NT status of a refused NT logon, and the LAN Manager form's fixed answers.
    peer().handler = [](const Bytes &req) {
        if (smbpeer::cmd(req) == 0x73) {
            Bytes r = resp(req, {});
            smbpeer::p16(r, 10, 0x4000);
            smbpeer::p32(r, 5, 0xC000006D);
            return std::vector<Bytes>{r};
        }
        return standard(req);
    };
    EXPECT_EQ(I_NetUserCheck("\\\\FAKESRV", user, "bad"), 0xC000006Du);
    S.dialects = {"LANMAN1.0"};
    peer().handler = [](const Bytes &req) {
        if (smbpeer::cmd(req) == 0x73)
            return std::vector<Bytes>{resp(req, {}, "", 2, 2)};
        return standard(req);
    };
    EXPECT_EQ(I_NetUserCheck("\\\\FAKESRV", user, "bad"), 0xC000006Du);
    peer().handler = standard;
    EXPECT_EQ(I_NetUserCheck("\\\\FAKESRV", user, "good"), 0u);
    peer().refuse = true;
    EXPECT_EQ(I_NetUserCheck("\\\\FAKESRV", user, "good"), 0xC0020017u);
    EXPECT_EQ(peer().open, 0);
}

} // namespace
