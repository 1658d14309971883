// The trust calls against the fake SAM and LSA, with the controller's discovery and its logon
// check faked here: the trust account on the trusted side and the secret and trusted-domain
// object on the trusting side, the logon check's outcomes, every step's failure undoing what the
// call made, the caller's network logon put back on every path of the null-logon retry, the
// listings with their resume handles, and the removals.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/wksta.h"
#include "fakesam.h"
#include "netstub/machacct.h"

namespace {

using fakesam::Find;
using fakesam::S;

// The controller the fake discovery names, its answer, and the logon check's answer.
unsigned dc_answer = 0;
uint32_t check_answer = 0xC0000198;
std::vector<std::string> checks; // "server user password" of each logon check

} // namespace

extern "C" {

unsigned NetGetDCName(const char *, const char *, char *buf, unsigned buflen) {
    if (dc_answer)
        return dc_answer;
    EXPECT_EQ(buflen, 18u);
    snprintf(buf, buflen, "\\\\PEERSRV");
    return 0;
}

uint32_t I_NetUserCheck(const char *server, char *user, const char *password) {
    checks.push_back(std::string(server) + " " + user + " " + password);
    return check_answer;
}

} // extern "C"

namespace {

// The process's logon as the fields logoninfo gives, with the password's bytes.
std::string Logon() {
    char user[LOGON_USERLEN] = {}, pw[LOGON_PWLEN + 1] = {}, srv[LOGON_SRVLEN] = {},
         dom[LOGON_DOMLEN] = {}, ws[LOGON_CNAMELEN] = {};
    uint32_t uid = 0;
    int owf = logoninfo(user, &uid, pw, srv, dom, ws, LOGON_GET);
    return std::string(user) + "|" + std::to_string(uid) + "|" + std::string(pw, sizeof pw) + "|" +
           srv + "|" + dom + "|" + ws + "|" + std::to_string(owf);
}

void SetLogon(const char *user, const char *password, int flags) {
    char none[1] = {0};
    uint32_t zero = 0, uid = 1000;
    logoninfo(none, &zero, none, none, none, none, LOGON_SET);
    if (user) {
        ASSERT_EQ(logoninfo(const_cast<char *>(user), &uid, const_cast<char *>(password),
                            const_cast<char *>("\\\\TESTSRV"), const_cast<char *>("TESTDOM"),
                            const_cast<char *>("BEDHOST"), LOGON_SET | flags),
                  0);
    }
}

// TESTDOM on this server, OTHERDOM the trusted domain whose controller answers.
void Domains() {
    fakesam::Reset();
    S().account.name = "TESTDOM";
    S().primary = {"OTHERDOM", fakesam::SidBytes("S-1-5-21-7-8-9")};
    dc_answer = 0;
    check_answer = 0xC0000198;
    checks.clear();
}

bool Objects() {
    return S().secrets.count("G$$OTHERDOM") && S().trusted.size() == 1;
}

bool Nothing() {
    return S().secrets.empty() && S().trusted.empty();
}

TEST(TrustPermitted, AddMakesTheTrustAccount) {
    Domains();
    EXPECT_EQ(NetTrustAddPermittedToTrustDomain(nullptr, "OTHERDOM", "Trust1"), 0u);
    fakesam::Account *a = Find("OTHERDOM$");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->control, 0x40u); // the normal-account and the two refused bits gone
    EXPECT_EQ(a->password, "Trust1");
    EXPECT_EQ(S().open_handles, 0);
    // A second time the account exists.
    EXPECT_EQ(NetTrustAddPermittedToTrustDomain(nullptr, "OTHERDOM", "Trust1"), 2224u);
    // Its own domain, in any case; names that are no domain names: nothing is asked.
    EXPECT_EQ(NetTrustAddPermittedToTrustDomain(nullptr, "testdom", "x"), 6428u);
    EXPECT_EQ(Find("testdom$"), nullptr);
    S().calls.clear();
    EXPECT_EQ(NetTrustAddPermittedToTrustDomain(nullptr, "ABCDEFGHIJKLMNOP", "x"), 87u);
    EXPECT_EQ(NetTrustAddPermittedToTrustDomain(nullptr, "", "x"), 87u);
    EXPECT_EQ(NetTrustAddPermittedToTrustDomain(nullptr, "SALES", std::string(257, 'p').c_str()),
              87u);
    EXPECT_TRUE(S().calls.empty());
    EXPECT_EQ(S().open_handles, 0);
}

TEST(TrustPermitted, StepFailuresRemoveTheAccount) {
    struct Step {
        const char *call;
        int nth;
    };
    for (Step s : {Step{"C_SamQueryInformationUser", 1}, Step{"C_SamSetInformationUser", 1},
                   Step{"C_SamSetInformationUser", 2}}) {
        Domains();
        fakesam::Fail(s.call, s.nth, 0xC0000022);
        EXPECT_EQ(NetTrustAddPermittedToTrustDomain(nullptr, "OTHERDOM", "pw"), 5u)
            << s.call << s.nth;
        EXPECT_EQ(Find("OTHERDOM$"), nullptr) << s.call << s.nth;
        EXPECT_EQ(S().open_handles, 0) << s.call << s.nth;
    }
}

TEST(TrustPermitted, DelRemovesTheAccountAndItsMemberships) {
    Domains();
    ASSERT_EQ(NetTrustAddPermittedToTrustDomain(nullptr, "OTHERDOM", "pw"), 0u);
    fakesam::Account *a = Find("OTHERDOM$");
    ASSERT_NE(a, nullptr);
    std::vector<uint8_t> sid = S().account.sid;
    sid[1]++;
    for (int i = 0; i < 4; i++)
        sid.push_back(static_cast<uint8_t>(a->rid >> (8 * i)));
    S().accounts.push_back({"Trusters", 1100, 4, false, 0, "", "", {sid}});
    EXPECT_EQ(NetTrustDelPermittedToTrustDomain(nullptr, "otherdom"), 0u);
    EXPECT_EQ(Find("OTHERDOM$"), nullptr);
    EXPECT_TRUE(fakesam::FindAlias("Trusters", false)->members.empty());
    EXPECT_EQ(S().open_handles, 0);
    // None left: the lookup's answer; a machine account of the name is no trust account.
    EXPECT_EQ(NetTrustDelPermittedToTrustDomain(nullptr, "OTHERDOM"), 2220u);
    ASSERT_EQ(NetDomainComputerAdd(nullptr, "SALES", 1), 0u);
    EXPECT_EQ(NetTrustDelPermittedToTrustDomain(nullptr, "SALES"), 1355u);
    EXPECT_NE(Find("SALES$"), nullptr);
    EXPECT_EQ(NetTrustDelPermittedToTrustDomain(nullptr, "ABCDEFGHIJKLMNOP"), 87u);
    // A removal from the aliases that fails keeps the account.
    ASSERT_EQ(NetTrustAddPermittedToTrustDomain(nullptr, "OTHERDOM", "pw"), 0u);
    fakesam::Fail("C_SamRemoveMemberFromForeignDomain", 1, 0xC0000022);
    EXPECT_EQ(NetTrustDelPermittedToTrustDomain(nullptr, "OTHERDOM"), 5u);
    EXPECT_NE(Find("OTHERDOM$"), nullptr);
    EXPECT_EQ(S().open_handles, 0);
}

// Every name of a listing taken with a resume handle in pages of at most pref_max bytes.
std::vector<std::string> ListAll(bool permitted, uint32_t level, uint32_t pref_max,
                                 std::vector<std::vector<uint8_t>> *sids = nullptr) {
    std::vector<std::string> names;
    uintptr_t resume = 0;
    for (int round = 0; round < 100; round++) {
        void *buf = nullptr;
        uint32_t read = 0, total = 0;
        uint32_t rc = permitted ? NetTrustEnumPermittedToTrustDomains(
                                      nullptr, level, &buf, pref_max, &read, &total, &resume)
                                : NetTrustEnumTrustedDomains(nullptr, level, &buf, pref_max, &read,
                                                             &total, &resume);
        EXPECT_TRUE(rc == 0 || rc == 234) << rc;
        EXPECT_GE(total, read);
        for (uint32_t i = 0; i < read; i++) {
            if (level == 0) {
                names.push_back(static_cast<TRUST_INFO_0 *>(buf)[i].trui0_name);
                continue;
            }
            const TRUST_INFO_1 &r = static_cast<TRUST_INFO_1 *>(buf)[i];
            names.push_back(r.trui1_name);
            auto *s = static_cast<uint8_t *>(r.trui1_sid);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 4, 0u);
            if (sids)
                sids->push_back({s, s + 8 + 4 * s[1]});
        }
        lmfree(buf);
        if (rc != 234)
            break;
        EXPECT_NE(resume, 0u);
    }
    return names;
}

TEST(TrustListing, PermittedDomainsAreTheTrustAccounts) {
    Domains();
    const std::vector<std::string> want = {"D1", "DOMAIN2", "DOMAIN03", "LONGDOMAINNAME4"};
    for (const std::string &d : want)
        ASSERT_EQ(NetTrustAddPermittedToTrustDomain(nullptr, d.c_str(), "pw"), 0u);
    ASSERT_EQ(NetDomainComputerAdd(nullptr, "WKS1", 1), 0u); // not listed
    for (uint32_t pref_max : {0xFFFFFFFFu, 100u, 64u}) {
        S().enum_batch = pref_max == 64 ? 1 : 0xFFFFFFFF;
        EXPECT_EQ(ListAll(true, 0, pref_max), want) << pref_max;
        std::vector<std::vector<uint8_t>> sids;
        EXPECT_EQ(ListAll(true, 1, pref_max, &sids), want) << pref_max;
        // Each SID is the trust account's own: the domain's and its relative id.
        ASSERT_EQ(sids.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) {
            std::vector<uint8_t> own = S().account.sid;
            own[1]++;
            for (int b = 0; b < 4; b++)
                own.push_back(static_cast<uint8_t>(Find(want[i] + "$")->rid >> (8 * b)));
            EXPECT_EQ(sids[i], own) << want[i];
        }
        EXPECT_EQ(S().open_handles, 0) << pref_max;
    }
}

TEST(TrustListing, TrustedDomainsFromThePolicy) {
    Domains();
    S().trusted = {{"OTHERDOM", fakesam::SidBytes("S-1-5-21-7-8-9")},
                   {"SALES", fakesam::SidBytes("S-1-5-21-4-5-6")},
                   {"X", fakesam::SidBytes("S-1-5-21-1-1-1-1")}};
    const std::vector<std::string> want = {"OTHERDOM", "SALES", "X"};
    for (uint32_t pref_max : {0xFFFFFFFFu, 100u, 64u}) {
        S().enum_batch = pref_max == 64 ? 1 : 0xFFFFFFFF;
        EXPECT_EQ(ListAll(false, 0, pref_max), want) << pref_max;
        std::vector<std::vector<uint8_t>> sids;
        EXPECT_EQ(ListAll(false, 1, pref_max, &sids), want) << pref_max;
        ASSERT_EQ(sids.size(), 3u);
        for (size_t i = 0; i < 3; i++)
            EXPECT_EQ(sids[i], S().trusted[i].sid);
        EXPECT_EQ(S().open_handles, 0) << pref_max;
    }
}

TEST(TrustListing, EdgesAndFailures) {
    Domains();
    void *buf = reinterpret_cast<void *>(1);
    uint32_t read = 9, total = 9;
    // Nothing to list: 0 with no buffer.
    EXPECT_EQ(NetTrustEnumTrustedDomains(nullptr, 0, &buf, 0xFFFFFFFF, &read, &total, nullptr), 0u);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(read + total, 0u);
    EXPECT_EQ(
        NetTrustEnumPermittedToTrustDomains(nullptr, 2, &buf, 0xFFFFFFFF, &read, &total, nullptr),
        124u);
    EXPECT_EQ(NetTrustEnumTrustedDomains(nullptr, 0, nullptr, 0xFFFFFFFF, &read, &total, nullptr),
              87u);
    S().trusted = {{"OTHERDOM", fakesam::SidBytes("S-1-5-21-7-8-9")},
                   {"SALES", fakesam::SidBytes("S-1-5-21-4-5-6")}};
    // A page too small for the first entry.
    EXPECT_EQ(NetTrustEnumTrustedDomains(nullptr, 1, &buf, 4, &read, &total, nullptr), 2123u);
    // Without a resume handle a full page ends the listing and frees its state.
    EXPECT_EQ(NetTrustEnumTrustedDomains(nullptr, 0, &buf, 20, &read, &total, nullptr), 234u);
    EXPECT_EQ(read, 1u);
    lmfree(buf);
    EXPECT_EQ(S().open_handles, 0);
    // A batch that fails ends it with the mapped status and nothing kept.
    S().enum_batch = 1;
    uintptr_t resume = 0;
    fakesam::Fail("LsaEnumerateTrustedDomains", 2, 0xC0000022);
    EXPECT_EQ(NetTrustEnumTrustedDomains(nullptr, 0, &buf, 0xFFFFFFFF, &read, &total, &resume), 5u);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(resume, 0u);
    fakesam::Fail("LsaOpenPolicy", 1, 0xC0000022);
    EXPECT_EQ(NetTrustEnumTrustedDomains(nullptr, 0, &buf, 0xFFFFFFFF, &read, &total, &resume), 5u);
    EXPECT_EQ(S().open_handles, 0);
}

TEST(TrustTrusted, LogonCheckOutcomes) {
    struct Case {
        const char *what;
        uint32_t check;
        bool account_there; // TESTDOM$ in the controller's domain
        uint32_t want;
        bool made;
    };
    const Case cases[] = {
        {"trust account", 0xC0000198, false, 0, true},
        {"ordinary account", 0, false, 6506, true},
        {"refused, account there: wrong password", 0xC000006D, true, 86, false},
        {"refused, no account", 0xC000006D, false, 6506, true},
        {"other status", 0xC0000072, false, 1331, false},
        {"controller unreachable", 0xC0020017, false, 1722, false},
    };
    for (const Case &c : cases) {
        Domains();
        check_answer = c.check;
        if (c.account_there)
            S().accounts.push_back({"TESTDOM$", 1200, 1, false, 0x40, "", ""});
        EXPECT_EQ(NetTrustAddTrustedDomain(nullptr, "OTHERDOM", "Trust1"), c.want) << c.what;
        ASSERT_EQ(checks.size(), 1u) << c.what;
        EXPECT_EQ(checks[0], "\\\\PEERSRV OTHERDOM\\TESTDOM$ Trust1") << c.what;
        EXPECT_EQ(Objects(), c.made) << c.what;
        if (c.made) {
            auto values = S().secrets["G$$OTHERDOM"];
            EXPECT_EQ(values.first, "Trust1") << c.what;
            EXPECT_EQ(values.second, "Trust1") << c.what;
            EXPECT_EQ(S().trusted[0].name, "OTHERDOM") << c.what;
            EXPECT_EQ(S().trusted[0].sid, S().primary.sid) << c.what;
        } else {
            EXPECT_TRUE(Nothing()) << c.what;
        }
        EXPECT_EQ(S().open_handles, 0) << c.what;
    }
}

TEST(TrustTrusted, RefusedBeforeAnyWork) {
    Domains();
    // This server's own domain, in any case: no logon check, nothing made.
    S().account.name = "OTHERDOM";
    EXPECT_EQ(NetTrustAddTrustedDomain(nullptr, "otherdom", "pw"), 6428u);
    EXPECT_TRUE(checks.empty());
    EXPECT_TRUE(Nothing());
    // No controller found: the discovery's answer as it is.
    Domains();
    dc_answer = 2453;
    EXPECT_EQ(NetTrustAddTrustedDomain(nullptr, "OTHERDOM", "pw"), 2453u);
    EXPECT_TRUE(S().calls.empty());
    EXPECT_EQ(NetTrustAddTrustedDomain(nullptr, "ABCDEFGHIJKLMNOP", "pw"), 87u);
    EXPECT_EQ(NetTrustAddTrustedDomain(nullptr, "OTHERDOM", std::string(257, 'p').c_str()), 87u);
    EXPECT_TRUE(Nothing());
    EXPECT_EQ(S().open_handles, 0);
}

TEST(TrustTrusted, StepFailuresUndoWhatWasMade) {
    struct Step {
        const char *call;
        int nth;
        uint32_t status, want;
    };
    const Step steps[] = {
        {"LsaOpenPolicy", 1, 0xC0000022, 5},
        {"LsaQueryInformationPolicy", 1, 0xC0000022, 5}, // this server's domain
        {"LsaQueryInformationPolicy", 2, 0xC0000022, 5}, // the trusted domain's SID
        {"LsaCreateSecret", 1, 0xC0000022, 5},
        {"LsaCreateSecret", 1, 0xC0000035, 183},
        {"LsaSetSecret", 1, 0xC0000022, 5},
        {"LsaSetSecret", 1, 0xC0000058, 6536},
        {"LsaCreateTrustedDomain", 1, 0xC0000022, 5},
        {"LsaCreateTrustedDomain", 1, 0xC0000035, 183},
    };
    for (const Step &s : steps) {
        Domains();
        SetLogon("TUSER", "Secret1", 0);
        std::string before = Logon();
        fakesam::Fail(s.call, s.nth, s.status);
        EXPECT_EQ(NetTrustAddTrustedDomain(nullptr, "OTHERDOM", "pw"), s.want) << s.call << s.nth;
        EXPECT_TRUE(Nothing()) << s.call << s.nth;
        EXPECT_EQ(S().open_handles, 0) << s.call << s.nth;
        EXPECT_EQ(Logon(), before) << s.call << s.nth;
    }
    SetLogon(nullptr, nullptr, 0);
}

TEST(TrustTrusted, NullLogonRetryRestoresTheLogon) {
    struct Case {
        const char *what;
        const char *user, *password;
        int flags;
        int fail_repeat; // further refusals of the controller's policy
        uint32_t want;
    };
    const uint8_t owf[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0};
    const char *hash = reinterpret_cast<const char *>(owf);
    const Case cases[] = {
        {"clear password, the retry answers", "TUSER", "Secret1", 0, 0, 0},
        {"clear password, the retry refused too", "TUSER", "Secret1", 0, 1, 5},
        {"one-way password, the retry answers", "TUSER", hash, LOGON_OWF, 0, 0},
        {"nobody logged on", nullptr, nullptr, 0, 1, 5},
    };
    for (const Case &c : cases) {
        Domains();
        SetLogon(c.user, c.password, c.flags);
        std::string before = Logon();
        // The server's policy is the first open, the controller's the second.
        fakesam::Fail("LsaOpenPolicy", 2, 0xC0000022);
        S().fail_repeat = c.fail_repeat;
        EXPECT_EQ(NetTrustAddTrustedDomain(nullptr, "OTHERDOM", "pw"), c.want) << c.what;
        std::string who = c.user ? c.user : "";
        const std::vector<std::string> logons = {who, who, ""};
        EXPECT_EQ(S().policy_logons, logons) << c.what;
        EXPECT_EQ(Logon(), before) << c.what;
        EXPECT_EQ(Objects(), c.want == 0) << c.what;
        EXPECT_EQ(S().open_handles, 0) << c.what;
    }
    // The controller's account domain refusing the caller's logon in the wrong-password check:
    // once more with the null logon, which finds the account there.
    for (int repeat : {0, 1}) {
        Domains();
        check_answer = 0xC000006D;
        S().accounts.push_back({"TESTDOM$", 1200, 1, false, 0x40, "", ""});
        SetLogon("TUSER", "Secret1", 0);
        std::string before = Logon();
        fakesam::Fail("C_SamConnect", 1, 0xC0000022);
        S().fail_repeat = repeat;
        EXPECT_EQ(NetTrustAddTrustedDomain(nullptr, "OTHERDOM", "pw"), repeat ? 5u : 86u);
        EXPECT_EQ(S().policy_logons, (std::vector<std::string>{"TUSER", "TUSER", ""}));
        EXPECT_EQ(Logon(), before);
        EXPECT_TRUE(Nothing());
        EXPECT_EQ(S().open_handles, 0);
    }
    // Without a refusal no retry, and the logon untouched.
    Domains();
    SetLogon("TUSER", "Secret1", 0);
    std::string before = Logon();
    EXPECT_EQ(NetTrustAddTrustedDomain(nullptr, "OTHERDOM", "pw"), 0u);
    EXPECT_EQ(S().policy_logons, (std::vector<std::string>{"TUSER", "TUSER"}));
    EXPECT_EQ(Logon(), before);
    SetLogon(nullptr, nullptr, 0);
}

TEST(TrustTrusted, DelRemovesObjectAndSecret) {
    struct Case {
        const char *what;
        bool object, secret, together;
        uint32_t want;
    };
    const Case cases[] = {
        {"both", true, true, false, 0},
        {"both, the secret going with the object", true, true, true, 0},
        {"only the secret", false, true, false, 2},
        {"only the object", true, false, false, 0}, // a secret gone is no failure then
        {"neither", false, false, false, 2},        // the secret's failed open
    };
    for (const Case &c : cases) {
        Domains();
        S().object_takes_secret = c.together;
        S().trusted = {{"SALES", fakesam::SidBytes("S-1-5-21-4-5-6")}};
        if (c.object)
            S().trusted.push_back({"OTHERDOM", fakesam::SidBytes("S-1-5-21-7-8-9")});
        if (c.secret)
            S().secrets["G$$OTHERDOM"] = {"pw", "pw"};
        S().secrets["G$$SALES"] = {"x", "x"};
        S().enum_batch = 1; // found in a later batch
        EXPECT_EQ(NetTrustDelTrustedDomain(nullptr, "otherdom"), c.want) << c.what;
        EXPECT_EQ(S().trusted.size(), 1u) << c.what;
        EXPECT_EQ(S().trusted[0].name, "SALES") << c.what;
        EXPECT_EQ(S().secrets.size(), 1u) << c.what;
        EXPECT_EQ(S().open_handles, 0) << c.what;
    }
    // The object's removal refused: the secret still goes, the refusal is the answer.
    Domains();
    S().trusted = {{"OTHERDOM", fakesam::SidBytes("S-1-5-21-7-8-9")}};
    S().secrets["G$$OTHERDOM"] = {"pw", "pw"};
    fakesam::Fail("LsaDelete", 1, 0xC0000022);
    EXPECT_EQ(NetTrustDelTrustedDomain(nullptr, "OTHERDOM"), 5u);
    EXPECT_EQ(S().trusted.size(), 1u);
    EXPECT_TRUE(S().secrets.empty());
    EXPECT_EQ(S().open_handles, 0);
    EXPECT_EQ(NetTrustDelTrustedDomain(nullptr, ""), 87u);
}

} // namespace
