// Network logons: the published NTLM test vectors for every response kind with their keys and
// flags, a cross-check with impacket, every refusal, lock-out, the counters and the logoff time.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ntlm.h"
#include "ledger_fixture.h"
#include "ledgerpriv.h"
#include "secstore/security.h"

namespace {

std::vector<uint8_t> hex(const std::string &h) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back((uint8_t)strtoul(h.substr(i, 2).c_str(), nullptr, 16));
    return b;
}

std::string tohex(const uint8_t *p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

const char *kChallenge = "0123456789abcdef";

// The NTLMv2 blob of the published example: time 0, client challenge aa x 8, the AV list of
// domain "Domain" and server "Server".
std::string v2_blob() {
    return "0101000000000000"
           "0000000000000000"
           "aaaaaaaaaaaaaaaa"
           "00000000"
           "02000c0044006f006d00610069006e00"
           "01000c00530065007200760065007200"
           "00000000"
           "00000000";
}

class Logon : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::provision(true);
        ASSERT_EQ(SamIInitialize(0), 0u);
        ASSERT_EQ(LedgerAddUser("User", "lmworld", nullptr), 0u);
        set_password("User", "Password");
    }
    static void set_password(const char *user, const char *pw) {
        uint8_t nt[16], lm[16];
        bool has_lm = false;
        fixture::owfs(pw, nt, lm, &has_lm);
        ASSERT_EQ(LedgerSetPassword(user, nt, has_lm ? lm : nullptr), 0u);
    }
    NTSTATUS check(const char *user, const std::vector<uint8_t> &nt, const std::vector<uint8_t> &lm,
                   uint32_t control = 0, LEDGER_USER_INFO **out = nullptr,
                   const char *domain = "Domain", const char *ws = "", BOOLEAN checkpw = 1,
                   uint32_t level = 2) {
        LEDGER_NETWORK_LOGON l{};
        l.ServerName = fixture::str("TESTPDC");
        l.LogonDomainName = fixture::str(domain);
        l.ParameterControl = control;
        l.UserName = fixture::str(user);
        l.Workstation = fixture::str(ws);
        std::vector<uint8_t> c = hex(kChallenge);
        memcpy(l.Challenge, c.data(), 8);
        l.NtResponse = nt.empty() ? nullptr : nt.data();
        l.NtResponseLength = (uint32_t)nt.size();
        l.LmResponse = lm.empty() ? nullptr : lm.data();
        l.LmResponseLength = (uint32_t)lm.size();
        LEDGER_USER_INFO *ui = nullptr;
        NTSTATUS s = SampUserCheck(SeAccountDomainHandle, 1, checkpw, &l, &SeAccountDomainName,
                                   SeAccountDomainSid, level, &ui);
        if (out)
            *out = ui;
        else if (ui)
            lmfree(ui);
        return s;
    }
    std::vector<uint8_t> clear(const char *pw) { return std::vector<uint8_t>(pw, pw + strlen(pw)); }
    // Changes a user's record in place, as one replacement.
    void patch_user(const char *name, const std::function<void(uint8_t *, SAMP_VALUE *)> &fn) {
        ledger::StoreLock lk(true);
        ASSERT_EQ(lk.status(), 0u);
        MBSCHAR_STRING n = fixture::str(name);
        uint32_t rid;
        ASSERT_EQ(SampLookupRidOrIidByNameOrSid(&n, nullptr, 1, SampUserObjectType, &rid, nullptr),
                  0u);
        ledger::Record rec;
        SAMP_RECORD dec;
        int32_t key;
        ASSERT_EQ(ledger::fetch_by_rid(1, rid, SampUserObjectType, rec, dec, &key), 0u);
        uint8_t fixed[SAMP_USER_FIXED];
        memcpy(fixed, dec.Fixed, sizeof fixed);
        SAMP_VALUE v[SAMP_MAX_ATTRIBUTES];
        ledger::values_of(dec, v);
        fn(fixed, v);
        ledger::Record out;
        ASSERT_EQ(SampEncodeRecord(SampUserObjectType, fixed, v, &out.data, &out.length), 0u);
        ASSERT_EQ(BlobReplaceByKey(SampDefinedDomains[1].BlobHandle, SampUserObjectType, out.length,
                                   out.data, 0, key),
                  0u);
    }
    void patch_domain(const std::function<void(uint8_t *)> &fn) {
        ledger::StoreLock lk(true);
        ASSERT_EQ(lk.status(), 0u);
        ledger::Record rec;
        SAMP_RECORD dec;
        int32_t key;
        ASSERT_EQ(ledger::fetch_domain(1, rec, dec, &key), 0u);
        fn(static_cast<uint8_t *>(rec.data));
        ASSERT_EQ(BlobReplaceByKey(SampDefinedDomains[1].BlobHandle, SampDomainObjectType,
                                   rec.length, rec.data, 0, key),
                  0u);
    }
    uint32_t user_field16(const char *name, uint32_t off) {
        uint32_t v = 0;
        patch_user(name, [&](uint8_t *f, SAMP_VALUE *) { v = SampGet16(f, off); });
        return v;
    }
};

struct VectorCase {
    const char *what;
    std::string nt, lm;
    uint32_t control;
    std::string session, lmkey;
    uint32_t flags;
};

TEST_F(Logon, PublishedVectorsGiveTheirKeysAndFlags) {
    std::string v1nt = "67c43011f30298a2ad35ece64f16331c44bdbed927841f94";
    std::string v1lm = "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13";
    std::string v2nt = "68cd0ab851e51c96aabc927bebef6a1c" + v2_blob();
    std::string lmv2 = "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa";
    std::string zero16(32, '0'), zero8(16, '0');
    VectorCase cases[] = {
        {"NTLM", v1nt, v1lm, 0, "d87262b0cde4b1cb7499becccdf10784", "e52cac67419a9a22", 0},
        {"NTLM without LM", v1nt, "", 0, "d87262b0cde4b1cb7499becccdf10784", "e52cac67419a9a22", 0},
        {"LM", "", v1lm, 0, "e52cac67419a9a22" + zero8, "e52cac67419a9a22", LEDGER_LOGON_LM_KEY},
        {"NTLMv2", v2nt, lmv2, 0, "8de40ccadbc14a82f15cb0ad0de95ca3", zero8, 0},
        {"LMv2", "", lmv2, 0, "79fc6113707eacb96d5d7e0b81bee408", zero8, 0},
        {"clear text", "", "50617373776f7264", LEDGER_CLEARTEXT_ALLOWED, zero16, zero8,
         LEDGER_LOGON_CLEARTEXT},
    };
    for (const VectorCase &c : cases) {
        LEDGER_USER_INFO *ui = nullptr;
        ASSERT_EQ(check("User", hex(c.nt), hex(c.lm), c.control, &ui), 0u) << c.what;
        EXPECT_EQ(tohex(ui->UserSessionKey, 16), c.session) << c.what;
        EXPECT_EQ(tohex(ui->LmKey, 8), c.lmkey) << c.what;
        EXPECT_EQ(ui->UserFlags, c.flags) << c.what;
        EXPECT_EQ(ui->PrimaryGroupId, 513u);
        ASSERT_EQ(ui->GroupCount, 1u);
        EXPECT_EQ(ui->Groups[0].RelativeId, 513u);
        EXPECT_EQ(ui->Groups[0].Attributes, 7u);
        EXPECT_EQ(ui->LogoffTime, LEDGER_TIME_NEVER);
        EXPECT_EQ(ui->KickoffTime, LEDGER_TIME_NEVER);
        EXPECT_TRUE(RtlEqualSid(ui->LogonDomainSid, SeAccountDomainSid));
        EXPECT_EQ(std::string(ui->LogonDomainName.Buffer, ui->LogonDomainName.Length), "TESTDOM");
        lmfree(ui);
    }
}

// The same responses as impacket computes them, with a current time in the NTLMv2 blob.
TEST_F(Logon, ImpacketResponsesLogOn) {
    FILE *p = popen(
        "/usr/bin/python3 -c \""
        "from impacket import ntlm\n"
        "sc=bytes.fromhex('0123456789abcdef')\n"
        "av=bytes.fromhex('02000c0044006f006d00610069006e0001000c00530065007200760065007200"
        "00000000')\n"
        "r=ntlm.computeResponseNTLMv2(0,sc,b'\\\\x11'*8,av,'Domain','User','Password','','')\n"
        "print(r[0].hex(),r[1].hex(),r[2].hex())\n"
        "r=ntlm.computeResponseNTLMv1(0,sc,b'',b'','Domain','User','Password','','')\n"
        "print(r[0].hex(),r[1].hex(),r[2].hex())\n"
        "print(ntlm.compute_nthash('Password').hex(),ntlm.compute_lmhash('Password')"
        ".hex())\" 2>/dev/null",
        "r");
    ASSERT_NE(p, nullptr);
    char a[1024] = {}, b[1024] = {}, k[64] = {}, c[128] = {}, d[128] = {}, e[64] = {}, nth[64] = {},
         lmh[64] = {};
    int n = fscanf(p, "%1023s %1023s %63s %127s %127s %63s %63s %63s", a, b, k, c, d, e, nth, lmh);
    pclose(p);
    if (n != 8)
        GTEST_SKIP() << "impacket is not installed";
    EXPECT_STREQ(nth, "a4f49c406510bdcab6824ee7c30fd852");
    EXPECT_STREQ(lmh, "e52cac67419a9a224a3b108f3fa6cb6d");
    EXPECT_STREQ(c, "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    LEDGER_USER_INFO *ui = nullptr;
    ASSERT_EQ(check("USER", hex(a), hex(b), 0, &ui), 0u);
    EXPECT_EQ(tohex(ui->UserSessionKey, 16), std::string(k));
    lmfree(ui);
    ASSERT_EQ(check("user", hex(c), hex(d), 0, &ui), 0u);
    EXPECT_EQ(tohex(ui->UserSessionKey, 16), std::string(e));
    lmfree(ui);
}

TEST_F(Logon, WrongResponsesAndBadInputAreRefused) {
    std::string v1nt = "67c43011f30298a2ad35ece64f16331c44bdbed927841f94";
    std::vector<uint8_t> wrong = hex(v1nt);
    wrong[5] ^= 1;
    std::vector<uint8_t> thirty(30, 0x11),
        v2short = hex("68cd0ab851e51c96aabc927bebef6a1c" + v2_blob().substr(0, 40));
    EXPECT_EQ(check("User", wrong, {}), 0xC000006Au);
    EXPECT_EQ(check("User", thirty, {}), 0xC000006Au);
    EXPECT_EQ(check("User", v2short, {}), 0xC000006Au);
    EXPECT_EQ(check("User", {}, clear("Password")), 0xC000006Au); // clear text needs 0x2
    EXPECT_EQ(check("User", {}, {}), 0xC000006Au);
    std::vector<uint8_t> big(65535, 0x41);
    EXPECT_EQ(check("User", big, big, LEDGER_CLEARTEXT_ALLOWED), 0xC000006Au);
    EXPECT_EQ(check("Nobody", hex(v1nt), {}), 0xC0000064u);
    std::string longname(300, 'x');
    EXPECT_EQ(check(longname.c_str(), hex(v1nt), {}), 0xC0000064u);
    EXPECT_EQ(check("User", hex(v1nt), {}, 0, nullptr, "Domain", "", 1, 3), 0xC0000003u);
    EXPECT_EQ(user_field16("User", SAMP_USER_BAD_PASSWORD_COUNT), 6u);
    EXPECT_EQ(check("User", hex(v1nt), {}), 0u);
    EXPECT_EQ(user_field16("User", SAMP_USER_BAD_PASSWORD_COUNT), 0u);
    EXPECT_EQ(user_field16("User", SAMP_USER_LOGON_COUNT), 1u);
}

// A client's responses to the test challenge for a password. An LM client hashes the first 14
// characters, upper-cased; NTLMv2 clients send an NTLMv2 response and its LMv2 twin.
struct ClientResponses {
    std::vector<uint8_t> v1nt, v1lm, v2nt, v2lm;
};

ClientResponses client_responses(const char *pw) {
    ClientResponses r;
    std::vector<uint8_t> c = hex(kChallenge);
    uint8_t nt[16], lm[16], ignored[16], out[24];
    fixture::owfs(pw, nt, ignored);
    fixture::owfs(std::string(pw).substr(0, 14).c_str(), ignored, lm);
    SystemFunction009(c.data(), nt, out);
    r.v1nt.assign(out, out + 24);
    SystemFunction008(c.data(), lm, out);
    r.v1lm.assign(out, out + 24);
    std::u16string user = u"User", domain = u"Domain";
    UNICODE_STRING u{(uint16_t)(2 * user.size()), (uint16_t)(2 * user.size()),
                     (uint16_t *)user.data()};
    UNICODE_STRING d{(uint16_t)(2 * domain.size()), (uint16_t)(2 * domain.size()),
                     (uint16_t *)domain.data()};
    uint8_t key[16], proof[16];
    EXPECT_EQ(MsvpCalculateNtlm3Owf(nt, &u, &d, key), 0u);
    std::vector<uint8_t> blob = hex(v2_blob()), cc(8, 0xaa);
    auto mac = [&](const std::vector<uint8_t> &tail) {
        HMACMD5_CTX h;
        HMACMD5Init(&h, key, 16);
        HMACMD5Update(&h, c.data(), 8);
        HMACMD5Update(&h, tail.data(), (unsigned)tail.size());
        HMACMD5Final(&h, proof);
        std::vector<uint8_t> v(proof, proof + 16);
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    r.v2nt = mac(blob);
    r.v2lm = mac(cc);
    return r;
}

struct ClientRow {
    const char *what;
    const char *account, *client;
    bool ntlmv1, lmonly, ntlmv2; // logon accepted
};

// An NT response decides alone; only a client without one is judged by its LM response, which
// knows no case and no 15th character; a password too long for LM has no LM form to match.
TEST_F(Logon, TheNtResponseDecidesWheneverItIsSent) {
    ClientRow rows[] = {
        {"right password", "Secret1234", "Secret1234", true, true, true},
        {"wrong case", "Secret1234", "SECRET1234", false, true, false},
        {"right first 14 characters", "Abcdefghijklmn", "Abcdefghijklmnxy", false, true, false},
        {"15+ character password", "Abcdefghijklmnopq", "Abcdefghijklmnopq", true, false, true},
        {"empty password against a 15+ one", "Abcdefghijklmnopq", "", false, false, false},
    };
    for (const ClientRow &row : rows) {
        set_password("User", row.account);
        ClientResponses r = client_responses(row.client);
        struct {
            const char *client;
            std::vector<uint8_t> nt, lm;
            bool ok;
        } kinds[] = {
            {"NTLMv1", r.v1nt, r.v1lm, row.ntlmv1},
            {"LM only", {}, r.v1lm, row.lmonly},
            {"NTLMv2", r.v2nt, r.v2lm, row.ntlmv2},
        };
        for (const auto &k : kinds)
            EXPECT_EQ(check("User", k.nt, k.lm), k.ok ? 0u : 0xC000006Au)
                << row.what << ", " << k.client << " client";
    }
}

struct Refusal {
    const char *what;
    std::function<void(uint8_t *, SAMP_VALUE *)> patch;
    NTSTATUS status;
    const char *workstation;
};

TEST_F(Logon, EveryRestrictionHasItsStatus) {
    static uint8_t none[21] = {};
    static const char *wsl = "WS1, ws2";
    int32_t now = (int32_t)time(nullptr);
    Refusal cases[] = {
        {"disabled", [](uint8_t *f, SAMP_VALUE *) { SampPut32(f, 36, 0x11); }, 0xC0000072, ""},
        {"expired", [now](uint8_t *f, SAMP_VALUE *) { SampPut32(f, 20, (uint32_t)(now - 10)); },
         0xC0000193, ""},
        {"must change", [](uint8_t *f, SAMP_VALUE *) { SampPut32(f, 16, 0); }, 0xC0000224, ""},
        {"too old",
         [now](uint8_t *f, SAMP_VALUE *) { SampPut32(f, 16, (uint32_t)(now - 50 * 86400)); },
         0xC0000071, ""},
        {"hours",
         [](uint8_t *, SAMP_VALUE *v) {
             v[11] = {none, 21, 168};
         },
         0xC000006F, ""},
        {"workstation",
         [](uint8_t *, SAMP_VALUE *v) {
             v[10] = {wsl, (uint32_t)strlen(wsl), 0};
         },
         0xC0000070, "OTHER"},
        {"trust", [](uint8_t *f, SAMP_VALUE *) { SampPut32(f, 36, 0x40); }, 0xC0000198, ""},
        {"workstation trust", [](uint8_t *f, SAMP_VALUE *) { SampPut32(f, 36, 0x80); }, 0xC0000199,
         ""},
        {"server trust", [](uint8_t *f, SAMP_VALUE *) { SampPut32(f, 36, 0x100); }, 0xC000019A, ""},
    };
    std::vector<uint8_t> nt = hex("67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    for (const Refusal &r : cases) {
        ASSERT_NO_FATAL_FAILURE(set_password("User", "Password"));
        ASSERT_NO_FATAL_FAILURE(patch_user("User", [](uint8_t *f, SAMP_VALUE *v) {
            SampPut32(f, 36, 0x10);
            SampPut32(f, 20, LEDGER_TIME_NEVER);
            static uint8_t all[21];
            memset(all, 0xFF, sizeof all);
            v[11] = {all, 21, 168};
            v[10] = {nullptr, 0, 0};
        }));
        ASSERT_NO_FATAL_FAILURE(patch_user("User", r.patch));
        EXPECT_EQ(check("User", nt, {}, 0, nullptr, "Domain", r.workstation), r.status) << r.what;
    }
    // The listed workstation, in another case, and the password that never expires pass.
    ASSERT_NO_FATAL_FAILURE(patch_user("User", [now](uint8_t *f, SAMP_VALUE *v) {
        SampPut32(f, 36, 0x210);
        SampPut32(f, 16, (uint32_t)(now - 50 * 86400));
        v[10] = {wsl, (uint32_t)strlen(wsl), 0};
    }));
    EXPECT_EQ(check("User", nt, {}, 0, nullptr, "Domain", "WS2"), 0u);
    // Vouched for: no password check, flag 0x01.
    LEDGER_USER_INFO *ui = nullptr;
    ASSERT_EQ(check("User", {}, {}, 0, &ui, "Domain", "ws1", 0), 0u);
    EXPECT_EQ(ui->UserFlags, LEDGER_LOGON_NOENCRYPTION);
    lmfree(ui);
}

// A vouched-for logon that still carries responses: those that prove the password give the
// session key the client computed; wrong ones leave the logon vouched, keyless and uncounted.
TEST_F(Logon, VouchedResponsesThatProveThePasswordGiveTheKey) {
    std::string v1nt = "67c43011f30298a2ad35ece64f16331c44bdbed927841f94";
    std::string v1lm = "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13";
    std::string wrong = "00c43011f30298a2ad35ece64f16331c44bdbed927841f94";
    std::string zero16(32, '0');
    struct Row {
        const char *what;
        std::string nt, lm, session;
        uint32_t flags;
    } rows[] = {
        {"NTLM", v1nt, v1lm, "d87262b0cde4b1cb7499becccdf10784", 0},
        {"LM only", "", v1lm, "e52cac67419a9a22" + std::string(16, '0'), LEDGER_LOGON_LM_KEY},
        {"a wrong NT response", wrong, v1lm, zero16, LEDGER_LOGON_NOENCRYPTION},
    };
    for (const Row &r : rows) {
        LEDGER_USER_INFO *ui = nullptr;
        ASSERT_EQ(check("User", hex(r.nt), hex(r.lm), 0, &ui, "Domain", "", 0), 0u) << r.what;
        EXPECT_EQ(tohex(ui->UserSessionKey, 16), r.session) << r.what;
        EXPECT_EQ(ui->UserFlags, r.flags) << r.what;
        lmfree(ui);
    }
    EXPECT_EQ(user_field16("User", SAMP_USER_BAD_PASSWORD_COUNT), 0u);
}

TEST_F(Logon, LockoutAtThresholdThree) {
    ASSERT_NO_FATAL_FAILURE(patch_domain([](uint8_t *f) { SampPut16(f, 96, 3); }));
    std::vector<uint8_t> nt = hex("67c43011f30298a2ad35ece64f16331c44bdbed927841f94"), bad = nt;
    bad[0] ^= 0xFF;
    EXPECT_EQ(check("User", bad, {}), 0xC000006Au);
    EXPECT_EQ(check("User", bad, {}), 0xC000006Au);
    EXPECT_EQ(check("User", nt, {}), 0u); // the count is cleared by a good logon
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(check("User", bad, {}), 0xC000006Au);
    EXPECT_EQ(check("User", nt, {}), 0xC0000234u);
    // The lock ends with the lock-out duration (1800 seconds).
    ASSERT_NO_FATAL_FAILURE(patch_user("User", [](uint8_t *f, SAMP_VALUE *) {
        SampPut32(f, 24, (uint32_t)(time(nullptr) - 1801));
    }));
    EXPECT_EQ(check("User", nt, {}), 0u);
    uint32_t uac = 0;
    patch_user("User", [&](uint8_t *f, SAMP_VALUE *) { uac = SampGet32(f, 36); });
    EXPECT_EQ(uac & 0x400, 0u);
}

TEST_F(Logon, LogoffIsTheEndOfTheAllowedRun) {
    time_t now = time(nullptr);
    struct tm g;
    gmtime_r(&now, &g);
    uint32_t unit = (uint32_t)(g.tm_wday * 24 + g.tm_hour);
    static uint8_t hours[21];
    memset(hours, 0, sizeof hours);
    for (uint32_t u : {unit, (unit + 1) % 168})
        hours[u / 8] |= (uint8_t)(1u << (u % 8));
    ASSERT_NO_FATAL_FAILURE(patch_user("User", [](uint8_t *, SAMP_VALUE *v) {
        v[11] = {hours, 21, 168};
    }));
    ASSERT_NO_FATAL_FAILURE(patch_domain([](uint8_t *f) { SampPut32(f, 36, 3600); }));
    LEDGER_USER_INFO *ui = nullptr;
    ASSERT_EQ(check("User", hex("67c43011f30298a2ad35ece64f16331c44bdbed927841f94"), {}, 0, &ui),
              0u);
    int64_t expect = now - (g.tm_min * 60 + g.tm_sec) + 2 * 3600;
    EXPECT_EQ(ui->LogoffTime, expect);
    EXPECT_EQ(ui->KickoffTime, expect);
    lmfree(ui);
}

TEST(LogonGuest, GuestAndPassThroughDomain) {
    fixture::provision(false);
    ASSERT_EQ(SamIInitialize(0), 0u);
    LEDGER_NETWORK_LOGON l{};
    l.UserName = fixture::str("Administrator");
    l.LogonDomainName = fixture::str("TESTDOM");
    LEDGER_USER_INFO *ui = nullptr;
    EXPECT_EQ(SampUserCheck(SeAccountDomainHandle, 1, 1, &l, &SeAccountDomainName,
                            SeAccountDomainSid, 2, &ui),
              0xC0000192u);
    // Guest has no password and is disabled: absent responses match, then the account refuses.
    l.UserName = fixture::str("guest");
    l.LogonDomainName = fixture::str("");
    EXPECT_EQ(SampUserCheck(SeAccountDomainHandle, 1, 1, &l, &SeAccountDomainName,
                            SeAccountDomainSid, 2, &ui),
              0xC0000072u);
    SAMPR_HANDLE bad = SeServerHandle;
    EXPECT_EQ(SampUserCheck(bad, 1, 1, &l, &SeAccountDomainName, SeAccountDomainSid, 2, &ui),
              0xC0000008u);
}

} // namespace
