// Pass-through logon over a secure channel: network logons with NTLM, NTLMv2 and LM responses
// (vectors from impacket.ntlm), interactive logons with RC4- and DES-protected one-way forms,
// refusals, validation levels, and the keys of the validation record under the channel key.
#include <string.h>

#include <string>
#include <vector>

#include "nl_fixture.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const uint8_t kChal[8] = {9, 8, 7, 6, 5, 4, 3, 2};
// impacket.ntlm for tuser / "user-pass" / TESTDOM and the challenge above.
const uint8_t kNtResp[24] = {0x1b, 0xcb, 0x17, 0x3b, 0x74, 0x82, 0x39, 0xee,
                             0xc9, 0xb6, 0x21, 0xb7, 0x04, 0xe1, 0x30, 0x94,
                             0x3d, 0xe4, 0x88, 0xc4, 0x17, 0x00, 0xfc, 0xce};
const uint8_t kLmResp[24] = {0xaa, 0x4b, 0x5f, 0xf8, 0xaa, 0x14, 0xcd, 0x20,
                             0x1d, 0x2f, 0xb8, 0x49, 0x7e, 0xb6, 0x04, 0x74,
                             0x57, 0x93, 0xdd, 0x67, 0x0f, 0x8f, 0x4a, 0x1d};
const uint8_t kV2Resp[70] = {0x3f, 0xcb, 0x50, 0x0d, 0xa1, 0x2e, 0xff, 0xe1, 0xa7, 0xc0, 0x15, 0x01,
                             0x49, 0xbc, 0x4e, 0xaf, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x80, 0x3e, 0xd5, 0xde, 0xb1, 0x9d, 0x01, 0xaa, 0xbb, 0xcc, 0xdd,
                             0xee, 0xff, 0x11, 0x22, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0e, 0x00,
                             0x54, 0x00, 0x45, 0x00, 0x53, 0x00, 0x54, 0x00, 0x44, 0x00, 0x4f, 0x00,
                             0x4d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const uint8_t kV2Key[16] = {0x06, 0x55, 0xf8, 0xca, 0x22, 0xf3, 0x8a, 0x13,
                            0x6b, 0x5f, 0x90, 0x0f, 0x12, 0x0f, 0xfa, 0xaf};

enum Kind { NET_NTLM, NET_NTLMV2, NET_LM, NET_WRONG, INTERACTIVE, INTERACTIVE_WRONG };

std::string text(const MBSCHAR_STRING &s) {
    return std::string(s.Buffer ? s.Buffer : "", s.Length);
}

class NlLogon : public nltest::Netlogon {
protected:
    uint32_t tuser = 0;
    void SetUp() override {
        nltest::Netlogon::SetUp();
        add_trust("WS1$", USER_WORKSTATION_TRUST_ACCOUNT, "ws-pass");
        tuser = add_trust("tuser", USER_NORMAL_ACCOUNT, "user-pass");
    }

    // One logon through the channel; the validation record is kept in *out (level 2 form).
    NTSTATUS run(nltest::Client &c, Kind kind, const char *user, uint16_t vlevel,
                 NETLOGON_VALIDATION *out, uint16_t level_override = 0) {
        NETLOGON_NETWORK_INFO n{};
        NETLOGON_INTERACTIVE_INFO in{};
        NETLOGON_LEVEL lv{};
        NETLOGON_LOGON_IDENTITY_INFO &id = kind >= INTERACTIVE ? in.Identity : n.Identity;
        id.UserName = fixture::str(user);
        id.LogonDomainName = fixture::str("TESTDOM");
        id.Workstation = fixture::str("WS1");
        uint16_t level = 2;
        uint8_t wrong[24];
        memcpy(n.LmChallenge, kChal, 8);
        switch (kind) {
        case NET_NTLM:
            n.NtChallengeResponse = MBSCHAR_STRING{24, 24, (char *)kNtResp};
            break;
        case NET_NTLMV2:
            n.NtChallengeResponse = MBSCHAR_STRING{70, 70, (char *)kV2Resp};
            break;
        case NET_LM:
            n.LmChallengeResponse = MBSCHAR_STRING{24, 24, (char *)kLmResp};
            break;
        case NET_WRONG:
            memcpy(wrong, kNtResp, 24);
            wrong[3] ^= 1;
            n.NtChallengeResponse = MBSCHAR_STRING{24, 24, (char *)wrong};
            break;
        case INTERACTIVE:
        case INTERACTIVE_WRONG: {
            uint8_t nt[16], lm[16];
            fixture::owfs(kind == INTERACTIVE ? "user-pass" : "other-pass", nt, lm);
            if (c.granted & NETLOGON_NEG_RC4_KEYS) {
                ledger::nl_rc4(nt, 16, c.key);
                ledger::nl_rc4(lm, 16, c.key);
                memcpy(in.NtOwfPassword, nt, 16);
                memcpy(in.LmOwfPassword, lm, 16);
            } else {
                ledger::nl_encrypt16(nt, c.key, in.NtOwfPassword);
                ledger::nl_encrypt16(lm, c.key, in.LmOwfPassword);
            }
            level = 1;
            break;
        }
        }
        if (level == 1)
            lv.LogonInteractive = &in;
        else
            lv.LogonNetwork = &n;
        NETLOGON_AUTHENTICATOR a = c.next(c.ts++), r{};
        uint8_t auth = 0;
        NTSTATUS s = VorNetrLogonSamLogon("TESTPDC", c.computer.c_str(), &a, &r,
                                          level_override ? level_override : level, &lv, vlevel, out,
                                          &auth, nullptr);
        if (s != 0xC0000022) {
            EXPECT_TRUE(c.check(r));
        }
        return s;
    }
};

TEST_F(NlLogon, Table) {
    uint8_t nt[16], lm[16], md4[16];
    fixture::owfs("user-pass", nt, lm);
    MD4_CTX m;
    MD4Init(&m);
    MD4Update(&m, nt, 16);
    MD4Final(&m);
    memcpy(md4, m.digest, 16);
    // An LM logon's session key is the first half of the LM form.
    uint8_t lmsession[16] = {};
    memcpy(lmsession, lm, 8);
    struct Row {
        const char *name;
        uint32_t flags;
        Kind kind;
        NTSTATUS want;
        const uint8_t *session; // the user session key expected, null: not checked
        const uint8_t *lmkey;
        uint32_t user_flags;
    } rows[] = {
        {"ntlm", 0x4004, NET_NTLM, 0, md4, lm, 0},
        {"ntlmv2", 0x4004, NET_NTLMV2, 0, kV2Key, nullptr, 0},
        {"lm", 0x4004, NET_LM, 0, lmsession, lm, 0x08},
        {"wrong response", 0x4004, NET_WRONG, 0xC000006A, nullptr, nullptr, 0},
        {"interactive rc4", 0x4004, INTERACTIVE, 0, md4, lm, 0},
        {"interactive des", 0x4000, INTERACTIVE, 0, nullptr, nullptr, 0},
        {"interactive des, plain key", 0, INTERACTIVE, 0, nullptr, nullptr, 0},
        {"interactive wrong", 0x4004, INTERACTIVE_WRONG, 0xC000006A, nullptr, nullptr, 0},
        {"ntlm without rc4", 0x4000, NET_NTLM, 0, nullptr, nullptr, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        nltest::Client c("WS1", "ws-pass");
        ASSERT_EQ(c.setup("WS1$", 2, row.flags), 0u);
        NETLOGON_VALIDATION v{};
        ASSERT_EQ(run(c, row.kind, "tuser", 2, &v), row.want);
        if (row.want) {
            EXPECT_EQ(v.ValidationSam, nullptr);
            continue;
        }
        NETLOGON_VALIDATION_SAM_INFO *s = v.ValidationSam;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(text(s->EffectiveName), "tuser");
        EXPECT_EQ(s->UserId, tuser);
        EXPECT_EQ(s->PrimaryGroupId, 513u);
        EXPECT_EQ(text(s->LogonServer), "TESTPDC");
        EXPECT_EQ(text(s->LogonDomainName), "TESTDOM");
        EXPECT_TRUE(RtlEqualSid(s->LogonDomainId, SeAccountDomainSid));
        EXPECT_GE(s->GroupCount, 1u);
        EXPECT_EQ(s->GroupIds[0].RelativeId, 513u);
        EXPECT_GT(s->LogonCount, 0u);
        EXPECT_GT(s->LogonTime.LowPart, 0u);
        EXPECT_GT(s->PasswordLastSet.LowPart, 0u);
        EXPECT_GE(s->PasswordMustChange.LowPart, s->PasswordLastSet.LowPart);
        EXPECT_EQ(s->UserFlags, row.user_flags);
        uint8_t key[16], lmkey[8];
        memcpy(key, s->UserSessionKey, 16);
        memcpy(lmkey, s->ExpansionRoom, 8);
        if (!(c.granted & NETLOGON_NEG_RC4_KEYS)) {
            // Without RC4 protection the keys do not travel.
            EXPECT_EQ(Bytes(key, key + 16), Bytes(16, 0));
            EXPECT_EQ(Bytes(lmkey, lmkey + 8), Bytes(8, 0));
        } else {
            ledger::nl_rc4(key, 16, c.key);
            ledger::nl_rc4(lmkey, 8, c.key);
            EXPECT_EQ(Bytes(key, key + 16), Bytes(row.session, row.session + 16));
            if (row.lmkey) {
                EXPECT_EQ(Bytes(lmkey, lmkey + 8), Bytes(row.lmkey, row.lmkey + 8));
            }
        }
        lmfree(s);
    }
}

TEST_F(NlLogon, KeysEqualTheChecksOwn) {
    nltest::Client c("WS1", "ws-pass");
    ASSERT_EQ(c.setup("WS1$", 2, 0x4004), 0u);
    NETLOGON_VALIDATION v{};
    size_t log = samtest::read_chglog().size();
    ASSERT_EQ(run(c, NET_NTLMV2, "tuser", 3, &v), 0u);
    EXPECT_EQ(samtest::read_chglog().size(), log); // logon statistics are no change
    NETLOGON_VALIDATION_SAM_INFO2 *s2 = v.ValidationSam2;
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(s2->SidCount, 0u);
    EXPECT_EQ(s2->ExtraSids, nullptr);
    uint8_t key[16];
    memcpy(key, s2->Sam.UserSessionKey, 16);
    ledger::nl_rc4(key, 16, c.key);
    LEDGER_NETWORK_LOGON l{};
    l.UserName = fixture::str("tuser");
    l.LogonDomainName = fixture::str("TESTDOM");
    memcpy(l.Challenge, kChal, 8);
    l.NtResponse = kV2Resp;
    l.NtResponseLength = sizeof kV2Resp;
    LEDGER_USER_INFO *ui = nullptr;
    ASSERT_EQ(SampUserCheck(SeAccountDomainHandle, 1, 1, &l, &SeAccountDomainName,
                            SeAccountDomainSid, 2, &ui),
              0u);
    EXPECT_EQ(Bytes(key, key + 16), Bytes(ui->UserSessionKey, ui->UserSessionKey + 16));
    lmfree(ui);
    lmfree(s2);
}

TEST_F(NlLogon, Refusals) {
    nltest::Client c("WS1", "ws-pass");
    ASSERT_EQ(c.setup("WS1$", 2, 0x4004), 0u);
    NETLOGON_VALIDATION v{};
    disable(tuser);
    EXPECT_EQ(run(c, NET_NTLM, "tuser", 2, &v), 0xC0000072u);
    EXPECT_EQ(run(c, NET_NTLM, "nosuch", 2, &v), 0xC0000064u);
    for (uint16_t vl : {0, 1, 4, 6}) {
        SCOPED_TRACE(vl);
        EXPECT_EQ(run(c, NET_NTLM, "tuser", vl, &v), 0xC0000003u);
    }
    EXPECT_EQ(run(c, NET_NTLM, "tuser", 2, &v, 9), 0xC0000003u);
    EXPECT_EQ(v.ValidationSam, nullptr);
    // No channel: another computer, or a challenged one that never authenticated.
    nltest::Client other("WS2", "ws-pass");
    EXPECT_EQ(run(other, NET_NTLM, "tuser", 2, &v), 0xC0000022u);
    ASSERT_EQ(other.challenge(), 0u);
    EXPECT_EQ(run(other, NET_NTLM, "tuser", 2, &v), 0xC0000022u);
    // A missing logon record of a known level.
    NETLOGON_LEVEL empty{};
    NETLOGON_AUTHENTICATOR a = c.next(c.ts++), r{};
    EXPECT_EQ(VorNetrLogonSamLogon(nullptr, "WS1", &a, &r, 2, &empty, 2, &v, nullptr, nullptr),
              0xC000000Du);
    EXPECT_TRUE(c.check(r));
}

// Responses of any length reach the check, which bounds them.
TEST_F(NlLogon, ResponseLengths) {
    nltest::Client c("WS1", "ws-pass");
    ASSERT_EQ(c.setup("WS1$", 2, 0x4004), 0u);
    std::vector<uint8_t> big(65535, 0x41);
    for (uint16_t len : {0, 1, 16, 47, 65535}) {
        SCOPED_TRACE(len);
        NETLOGON_NETWORK_INFO n{};
        n.Identity.UserName = fixture::str("tuser");
        n.NtChallengeResponse = MBSCHAR_STRING{len, len, (char *)big.data()};
        n.LmChallengeResponse = MBSCHAR_STRING{len, len, (char *)big.data()};
        NETLOGON_LEVEL lv{};
        lv.LogonNetwork = &n;
        NETLOGON_AUTHENTICATOR a = c.next(c.ts++), r{};
        NETLOGON_VALIDATION v{};
        EXPECT_EQ(VorNetrLogonSamLogon(nullptr, "WS1", &a, &r, 2, &lv, 2, &v, nullptr, nullptr),
                  0xC000006Au);
        EXPECT_TRUE(c.check(r));
    }
}

} // namespace
