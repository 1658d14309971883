// Password sets and changes: every form of every entry point (clear, one-way, encrypted with the
// session key, the RC4 buffers made by an outside oracle), the domain's rules, the LM-only and
// long-password cases, the change proofs and the logons that follow each set.
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/crypto.h"
#include "sam_fixture.h"

using namespace samtest;

namespace {

std::string hexs(const uint8_t *p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The 516-byte buffer: filler, the UTF-16 text at the end of 512 bytes, the length word.
SAMPR_ENCRYPTED_USER_PASSWORD plain_buffer(const std::u16string &pw,
                                           uint32_t len_word = 0xFFFFFFFF) {
    SAMPR_ENCRYPTED_USER_PASSWORD b;
    for (int i = 0; i < 512; i++)
        b.Buffer[i] = (uint8_t)(i * 7 + 3);
    uint32_t len = (uint32_t)pw.size() * 2;
    for (size_t i = 0; i < pw.size(); i++) {
        b.Buffer[512 - len + 2 * i] = (uint8_t)pw[i];
        b.Buffer[512 - len + 2 * i + 1] = (uint8_t)(pw[i] >> 8);
    }
    SampPut32(b.Buffer, 512, len_word == 0xFFFFFFFF ? len : len_word);
    return b;
}

// RC4 by Python's Cryptodome as the oracle; false when it is missing.
bool rc4_oracle(SAMPR_ENCRYPTED_USER_PASSWORD &b, const uint8_t key[16]) {
    std::string cmd = "/usr/bin/python3 -c \"from Cryptodome.Cipher import ARC4\n"
                      "print(ARC4.new(bytes.fromhex('" +
                      hexs(key, 16) + "')).encrypt(bytes.fromhex('" + hexs(b.Buffer, 516) +
                      "')).hex())\" 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return false;
    char out[1100] = {};
    int n = fscanf(p, "%1099s", out);
    pclose(p);
    if (n != 1 || strlen(out) != 1032)
        return false;
    for (int i = 0; i < 516; i++) {
        char h[3] = {out[2 * i], out[2 * i + 1], 0};
        b.Buffer[i] = (uint8_t)strtoul(h, nullptr, 16);
    }
    return true;
}

class Password : public Sam {
protected:
    uint32_t rid = 0;
    SAMPR_HANDLE h = nullptr;
    Caller *admin = nullptr;
    uint8_t key[16];
    void SetUp() override {
        Sam::SetUp();
        rid = add_user("pwuser");
        h = open_user(rid);
        VOR_SAMPR_USER_INFO_BUFFER b{};
        b.Control = USER_NORMAL_ACCOUNT;
        ASSERT_EQ(VorSamrSetInformationUser(h, 16, &b), 0u);
        admin = new Caller(account_sid(500), {sid_of(SeWorldSid), sid_of(SeAliasAdminsSid)}, 0x5A);
        memset(key, 0x5A, 16);
    }
    void TearDown() override {
        VorSamrCloseHandle(&h);
        delete admin;
        Sam::TearDown();
    }
    NTSTATUS remote(uint32_t cls, VOR_SAMPR_USER_INFO_BUFFER &b) {
        return as(admin, [&]() { return VorSamrSetInformationUser(h, cls, &b); });
    }
    void policy(uint16_t min_len, uint16_t history, uint32_t props, int32_t min_age = 0) {
        VOR_SAMPR_DOMAIN_INFO_BUFFER d{};
        d.Password.MinPasswordLength = min_len;
        d.Password.PasswordHistoryLength = history;
        d.Password.PasswordProperties = props;
        d.Password.MaxPasswordAge.LowPart = (uint32_t)INT32_MIN;
        d.Password.MinPasswordAge.LowPart = (uint32_t)min_age;
        ASSERT_EQ(VorSamrSetInformationDomain(account, 1, &d), 0u);
    }
    bool has_lm() { return !user_obj(rid).vals[SAMP_USER_ATTR_DBCS_PWD].empty(); }
    bool has_nt() { return !user_obj(rid).vals[SAMP_USER_ATTR_MBSCHAR_PWD].empty(); }
};

TEST_F(Password, EveryFormOfEverySetLogsOn) {
    struct Form {
        const char *what;
        const char *pw;
        std::function<NTSTATUS(const char *)> set;
    };
    auto local_clear = [&](uint32_t cls) {
        return [&, cls](const char *pw) {
            VOR_SAMPR_USER_INFO_BUFFER b{};
            b.SetPassword.Password = fixture::str(pw);
            return SamSetInformationUser(h, cls, &b);
        };
    };
    Form forms[] = {
        {"local 15", "Fifteen-1", local_clear(15)},
        {"local 25", "Twentyfive-1", local_clear(25)},
        {"local 18", "Eighteen-1",
         [&](const char *pw) {
             VOR_SAMPR_USER_INFO_BUFFER b{};
             fixture::owfs(pw, b.Internal1.EncryptedNtOwfPassword,
                           b.Internal1.EncryptedLmOwfPassword);
             b.Internal1.NtPasswordPresent = b.Internal1.LmPasswordPresent = 1;
             return SamSetInformationUser(h, 18, &b);
         }},
        {"local 21 one-way", "TwentyOne-1",
         [&](const char *pw) {
             uint8_t nt[16], lm[16];
             fixture::owfs(pw, nt, lm);
             VOR_SAMPR_USER_INFO_BUFFER b{};
             b.All.WhichFields = 0x23000000;
             b.All.NtOwfPassword = {16, 16, (char *)nt};
             b.All.LmOwfPassword = {16, 16, (char *)lm};
             b.All.NtPasswordPresent = b.All.LmPasswordPresent = 1;
             return SamSetInformationUser(h, 21, &b);
         }},
        {"local 21 clear", "TwentyOneC-1",
         [&](const char *pw) {
             VOR_SAMPR_USER_INFO_BUFFER b{};
             b.All.WhichFields = 0x01000000;
             b.All.NtOwfPassword = fixture::str(pw);
             return SamSetInformationUser(h, 21, &b);
         }},
        {"remote 18", "RemoteE-1",
         [&](const char *pw) {
             uint8_t nt[16], lm[16];
             fixture::owfs(pw, nt, lm);
             VOR_SAMPR_USER_INFO_BUFFER b{};
             SystemFunction022(nt, key, b.Internal1.EncryptedNtOwfPassword);
             SystemFunction020(lm, key, b.Internal1.EncryptedLmOwfPassword);
             b.Internal1.NtPasswordPresent = b.Internal1.LmPasswordPresent = 1;
             return remote(18, b);
         }},
        {"remote 21", "RemoteTO-1",
         [&](const char *pw) {
             uint8_t nt[16], lm[16], ent[16], elm[16];
             fixture::owfs(pw, nt, lm);
             SystemFunction022(nt, key, ent);
             SystemFunction020(lm, key, elm);
             VOR_SAMPR_USER_INFO_BUFFER b{};
             b.All.WhichFields = 0x03000000; // 0x20000000 is implied for remote callers
             b.All.NtOwfPassword = {16, 16, (char *)ent};
             b.All.LmOwfPassword = {16, 16, (char *)elm};
             b.All.NtPasswordPresent = b.All.LmPasswordPresent = 1;
             return remote(21, b);
         }},
        {"remote 23", "RemoteTT-1",
         [&](const char *pw) {
             VOR_SAMPR_USER_INFO_BUFFER b{};
             b.Internal4.I1.WhichFields = 0x01000000;
             std::u16string u(pw, pw + strlen(pw));
             b.Internal4.UserPassword = plain_buffer(u);
             if (!rc4_oracle(b.Internal4.UserPassword, key))
                 return (NTSTATUS)0xDEAD;
             return remote(23, b);
         }},
        {"remote 24", "RemoteTF-1",
         [&](const char *pw) {
             VOR_SAMPR_USER_INFO_BUFFER b{};
             std::u16string u(pw, pw + strlen(pw));
             b.Internal5.UserPassword = plain_buffer(u);
             if (!rc4_oracle(b.Internal5.UserPassword, key))
                 return (NTSTATUS)0xDEAD;
             return remote(24, b);
         }},
    };
    for (const Form &f : forms) {
        NTSTATUS s = f.set(f.pw);
        if (s == 0xDEAD)
            GTEST_SKIP() << "python3-pycryptodome is not installed";
        ASSERT_EQ(s, 0u) << f.what;
        EXPECT_EQ(logon("pwuser", f.pw), 0u) << f.what;
        EXPECT_EQ(logon("pwuser", f.pw, true), 0u) << f.what << " (LM)";
        EXPECT_EQ(logon("pwuser", "Wrong-1"), 0xC000006Au) << f.what;
        EXPECT_NE(user_obj(rid).u32(SAMP_USER_PASSWORD_LAST_SET), 0u) << f.what;
    }
    // Remote forms need the caller's session key; the in-process clear classes never travel.
    VOR_SAMPR_USER_INFO_BUFFER b{};
    b.Internal1.NtPasswordPresent = 1;
    Caller keyless(account_sid(500), {sid_of(SeWorldSid)}, 0);
    EXPECT_EQ(as(&keyless, [&]() { return VorSamrSetInformationUser(h, 18, &b); }), 0xC0000001u);
    EXPECT_EQ(VorSamrSetInformationUser(h, 18, &b), 0xC0000001u); // the system has no key
    b = {};
    b.SetPassword.Password = fixture::str("Clear-1");
    EXPECT_EQ(remote(15, b), 0xC0000003u);
    EXPECT_EQ(logon("pwuser", "RemoteTF-1"), 0u); // nothing changed
}

TEST_F(Password, BadBuffersAreRefusedAndChangeNothing) {
    ASSERT_EQ(set_clear(rid, "Before-1"), 0u);
    struct Bad {
        std::u16string text;
        uint32_t len_word;
    } bad[] = {{u"abc", 513},
               {u"abc", 5},
               {std::u16string(u"a\xD800"
                               u"b"),
                0xFFFFFFFF},
               {std::u16string(u"\xDC00"), 0xFFFFFFFF}};
    for (const Bad &x : bad) {
        VOR_SAMPR_USER_INFO_BUFFER b{};
        b.Internal5.UserPassword = plain_buffer(x.text, x.len_word);
        if (!rc4_oracle(b.Internal5.UserPassword, key))
            GTEST_SKIP() << "python3-pycryptodome is not installed";
        EXPECT_EQ(remote(24, b), 0xC000000Du);
    }
    EXPECT_EQ(logon("pwuser", "Before-1"), 0u);
}

TEST_F(Password, DomainRules) {
    policy(8, 2, DOMAIN_PASSWORD_COMPLEX);
    struct Case {
        const char *pw;
        uint32_t cls;
        NTSTATUS want;
    } cases[] = {
        {"Sh0rt!", 15, 0xC000006C}, // below the minimum length
        {"Sh0rt!", 25, 0},          // class 25 skips the length
        {"alllowercase", 15, 0xC000006C},
        {"Mixed-Case1", 15, 0},
        {"PWUSERabc1!", 15, 0xC000006C}, // holds the account name
        {"Mixed-Case1", 15, 0xC000006C}, // in the history
        {"Second-Pass2", 15, 0},
        {"Third-Pass3", 15, 0},
        {"Mixed-Case1", 15, 0}, // history of 2 has moved past it
    };
    for (const Case &c : cases)
        EXPECT_EQ(set_clear(rid, c.pw, c.cls), c.want) << c.pw;
    ledger::Obj o = user_obj(rid);
    EXPECT_EQ(o.vals[SAMP_USER_ATTR_NT_HISTORY].size(), 32u);
    // The minimum age holds a change back.
    policy(0, 0, 0, -3600);
    uint8_t ont[16], olm[16], nnt[16], nlm[16];
    fixture::owfs("Mixed-Case1", ont, olm);
    fixture::owfs("Other-1", nnt, nlm);
    EXPECT_EQ(SamiChangePasswordUser(h, 1, olm, nlm, 1, ont, nnt), 0xC000006Cu);
    policy(0, 0, 0, 0);
    EXPECT_EQ(SamiChangePasswordUser(h, 1, olm, nlm, 1, ont, nnt), 0u);
    EXPECT_EQ(logon("pwuser", "Other-1"), 0u);
}

TEST_F(Password, LmOnlyInProcessDropsTheNtForm) {
    ASSERT_EQ(set_clear(rid, "Old-one1"), 0u);
    uint8_t ont[16], olm[16], nnt[16], nlm[16];
    fixture::owfs("Old-one1", ont, olm);
    fixture::owfs("New-one2", nnt, nlm);
    ASSERT_EQ(SamiChangePasswordUser(h, 1, olm, nlm, 0, nullptr, nullptr), 0u);
    EXPECT_FALSE(has_nt());
    EXPECT_EQ(logon("pwuser", "Old-one1"), 0xC000006Au); // the old NT form is gone
    EXPECT_EQ(logon("pwuser", "New-one2", true), 0u);
    // An LM-only set, likewise.
    ASSERT_EQ(set_clear(rid, "Old-one1"), 0u);
    VOR_SAMPR_USER_INFO_BUFFER s{};
    memcpy(s.Internal1.EncryptedLmOwfPassword, nlm, 16);
    s.Internal1.LmPasswordPresent = 1;
    ASSERT_EQ(SamSetInformationUser(h, 18, &s), 0u);
    EXPECT_FALSE(has_nt());
    EXPECT_EQ(logon("pwuser", "Old-one1"), 0xC000006Au);
    // The encrypted LM pair of the downlevel change, likewise.
    ASSERT_EQ(set_clear(rid, "Old-one1"), 0u);
    uint8_t a[16], b[16];
    SystemFunction012(olm, nlm, a);
    SystemFunction012(nlm, olm, b);
    ASSERT_EQ(SamiLmChangePasswordUser(h, a, b), 0u);
    EXPECT_FALSE(has_nt());
    EXPECT_EQ(logon("pwuser", "Old-one1"), 0xC000006Au);
    EXPECT_EQ(logon("pwuser", "New-one2", true), 0u);
}

TEST_F(Password, RemoteChangeProofsAndCrossEncryption) {
    ASSERT_EQ(set_clear(rid, "Start-1"), 0u);
    uint8_t ont[16], olm[16], nnt[16], nlm[16];
    fixture::owfs("Start-1", ont, olm);
    fixture::owfs("Next-2", nnt, nlm);
    uint8_t old_nt_new[16], new_nt_old[16], old_lm_new[16], new_lm_old[16], nt_cross[16];
    SystemFunction014(ont, nnt, old_nt_new);
    SystemFunction014(nnt, ont, new_nt_old);
    SystemFunction012(olm, nlm, old_lm_new);
    SystemFunction012(nlm, olm, new_lm_old);
    SystemFunction014(nnt, nlm, nt_cross);
    // A wrong old password counts as a bad password.
    uint8_t wnt[16], wlm[16], bad1[16], bad2[16];
    fixture::owfs("Wrong-9", wnt, wlm);
    SystemFunction014(wnt, nnt, bad1);
    SystemFunction014(nnt, wnt, bad2);
    EXPECT_EQ(
        VorSamrChangePasswordUser(h, 0, nullptr, nullptr, 1, bad1, bad2, 0, nullptr, 0, nullptr),
        0xC000006Au);
    EXPECT_EQ(user_obj(rid).u16(SAMP_USER_BAD_PASSWORD_COUNT), 1u);
    // LM only while an NT form is stored: the client must add the NT cross encryption.
    EXPECT_EQ(VorSamrChangePasswordUser(h, 1, old_lm_new, new_lm_old, 0, nullptr, nullptr, 0,
                                        nullptr, 0, nullptr),
              0xC000015Du);
    EXPECT_EQ(logon("pwuser", "Start-1"), 0u);
    EXPECT_EQ(VorSamrChangePasswordUser(h, 1, old_lm_new, new_lm_old, 0, nullptr, nullptr, 1,
                                        nt_cross, 0, nullptr),
              0u);
    EXPECT_EQ(logon("pwuser", "Next-2"), 0u);
    EXPECT_EQ(logon("pwuser", "Start-1"), 0xC000006Au);
    // NT only: the LM form is cleared, never 0xC000017F.
    uint8_t tnt[16], tlm[16], a[16], b[16];
    fixture::owfs("Third-3", tnt, tlm);
    SystemFunction014(nnt, tnt, a);
    SystemFunction014(tnt, nnt, b);
    EXPECT_EQ(VorSamrChangePasswordUser(h, 0, nullptr, nullptr, 1, a, b, 0, nullptr, 0, nullptr),
              0u);
    EXPECT_FALSE(has_lm());
    EXPECT_EQ(logon("pwuser", "Third-3"), 0u);
}

TEST_F(Password, LongPasswordsKeepNoLmForm) {
    ASSERT_EQ(set_clear(rid, "A-very-long-password-1"), 0u);
    EXPECT_FALSE(has_lm());
    EXPECT_TRUE(has_nt());
    EXPECT_EQ(logon("pwuser", "A-very-long-password-1"), 0u);
    // A client's LM form of the empty password for a long one is stored as absent...
    uint8_t nt[16], lm[16], empty_nt[16], empty_lm[16];
    fixture::owfs("Another-long-password-2", nt, lm);
    fixture::owfs("", empty_nt, empty_lm);
    VOR_SAMPR_USER_INFO_BUFFER b{};
    memcpy(b.Internal1.EncryptedNtOwfPassword, nt, 16);
    memcpy(b.Internal1.EncryptedLmOwfPassword, empty_lm, 16);
    b.Internal1.NtPasswordPresent = b.Internal1.LmPasswordPresent = 1;
    ASSERT_EQ(SamSetInformationUser(h, 18, &b), 0u);
    EXPECT_FALSE(has_lm());
    // ... unless the password is the empty one.
    memcpy(b.Internal1.EncryptedNtOwfPassword, empty_nt, 16);
    ASSERT_EQ(SamSetInformationUser(h, 18, &b), 0u);
    EXPECT_TRUE(has_lm());
}

TEST_F(Password, OemChangeWithProof) {
    ASSERT_EQ(set_clear(rid, "OEMOLD1"), 0u);
    uint8_t ont[16], olm[16], nnt[16], nlm[16];
    fixture::owfs("OEMOLD1", ont, olm);
    fixture::owfs("OEMNEW2", nnt, nlm);
    SAMPR_ENCRYPTED_USER_PASSWORD buf;
    for (int i = 0; i < 512; i++)
        buf.Buffer[i] = (uint8_t)i;
    memcpy(buf.Buffer + 512 - 7, "OEMNEW2", 7);
    SampPut32(buf.Buffer, 512, 7);
    RC4_KEYSTRUCT rc4;
    SystemFunction033(&rc4, 16, olm);
    SystemFunction032(&rc4, 516, buf.Buffer);
    uint8_t proof[16], wrong[16];
    SystemFunction012(olm, nlm, proof);
    memset(wrong, 1, 16);
    MBSCHAR_STRING name = fixture::str("pwuser");
    EXPECT_EQ(VorSamrOemChangePasswordUser2(nullptr, &name, &buf, wrong), 0xC000006Au);
    EXPECT_EQ(VorSamrOemChangePasswordUser2(nullptr, &name, &buf, proof), 0u);
    EXPECT_EQ(logon("pwuser", "OEMNEW2"), 0u);
    policy(0, 0, DOMAIN_PASSWORD_NO_CLEAR_CHANGE);
    EXPECT_EQ(VorSamrOemChangePasswordUser2(nullptr, &name, &buf, proof), 0xC0000022u);
    USER_DOMAIN_PASSWORD_INFORMATION pi{};
    ASSERT_EQ(VorSamrGetDomainPasswordInformation(nullptr, &pi), 0u);
    EXPECT_EQ(pi.PasswordProperties, DOMAIN_PASSWORD_NO_CLEAR_CHANGE);
}

TEST_F(Password, ImpacketResponseAfterAnRc4Set) {
    VOR_SAMPR_USER_INFO_BUFFER b{};
    b.Internal5.UserPassword = plain_buffer(u"Imp-acket1");
    if (!rc4_oracle(b.Internal5.UserPassword, key))
        GTEST_SKIP() << "python3-pycryptodome is not installed";
    ASSERT_EQ(remote(24, b), 0u);
    FILE *p = popen("/usr/bin/python3 -c \"from impacket import ntlm\n"
                    "r=ntlm.computeResponseNTLMv1(0,bytes.fromhex('0102030405060708'),b'',b'',"
                    "'TESTDOM','pwuser','Imp-acket1','','')\n"
                    "print(r[0].hex())\" 2>/dev/null",
                    "r");
    ASSERT_NE(p, nullptr);
    char nt[100] = {};
    int n = fscanf(p, "%99s", nt);
    pclose(p);
    if (n != 1)
        GTEST_SKIP() << "impacket is not installed";
    uint8_t r[24];
    for (int i = 0; i < 24; i++) {
        char hx[3] = {nt[2 * i], nt[2 * i + 1], 0};
        r[i] = (uint8_t)strtoul(hx, nullptr, 16);
    }
    LEDGER_NETWORK_LOGON l{};
    l.UserName = fixture::str("pwuser");
    l.LogonDomainName = fixture::str("TESTDOM");
    uint8_t challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    memcpy(l.Challenge, challenge, 8);
    l.NtResponse = r;
    l.NtResponseLength = 24;
    LEDGER_USER_INFO *ui = nullptr;
    EXPECT_EQ(SampUserCheck(SeAccountDomainHandle, 1, 1, &l, &SeAccountDomainName,
                            SeAccountDomainSid, 2, &ui),
              0u);
    lmfree(ui);
}

} // namespace
