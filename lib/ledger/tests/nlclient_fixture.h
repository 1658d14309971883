// What the client side's tests share: the controller a channel reaches is this library's server
// side in the test itself; entry 0 set up for PEERSRV$ with the machine secret.
#pragma once

#include <string.h>

#include <vector>

#include "ledger/lsa.h"
#include "nl_fixture.h"

namespace nlclienttest {

using nltest::Netlogon;

// The controller the channel reaches is this library's server side, in the test itself.
inline NTSTATUS req_challenge(const char *primary, const char *computer, NETLOGON_CREDENTIAL *c,
                              NETLOGON_CREDENTIAL *s) {
    return VorNetrServerReqChallenge(primary, computer, c, s);
}
inline NTSTATUS authenticate2(const char *primary, const char *account, uint16_t channel,
                              const char *computer, NETLOGON_CREDENTIAL *c, NETLOGON_CREDENTIAL *s,
                              uint32_t *flags) {
    return VorNetrServerAuthenticate2(primary, account, channel, computer, c, s, flags);
}

inline NL_CLIENT_CALLS server_calls() {
    NL_CLIENT_CALLS c{};
    c.ReqChallenge = req_challenge;
    c.Authenticate2 = authenticate2;
    return c;
}

// UTF-16 code units of an ASCII password, the trust secret's form.
inline std::vector<uint8_t> wide(const char *pw) {
    std::vector<uint8_t> v;
    for (const char *p = pw; *p; p++) {
        v.push_back((uint8_t)*p);
        v.push_back(0);
    }
    return v;
}

class NlClient : public Netlogon {
protected:
    CLIENT_SESSION *e = nullptr;
    void SetUp() override {
        Netlogon::SetUp();
        NL_CLIENT_CALLS c = server_calls();
        NlSetClientCalls(&c);
        e = NlClientSessionEntry(0);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(
            NlInitClientSession(e, ServerSecureChannel, "TESTDOM", "PEERSRV$", SeAccountDomainSid),
            0u);
        strcpy(e->PrimaryName, "\\\\TESTSRV");
    }
    void TearDown() override {
        NlSetClientCalls(nullptr);
        Netlogon::TearDown();
    }
    // The machine secret with a current and an old value (null: none).
    void secret(const char *current, const char *old) {
        MBSCHAR_STRING n = fixture::str("$MACHINE.ACC");
        LSAPR_HANDLE h = nullptr;
        NTSTATUS s = VorSamrCreateSecret(SePolicyHandle, &n, SECRET_SET_VALUE, &h);
        if (s == 0xC0000035)
            s = VorSamrOpenSecret(SePolicyHandle, &n, SECRET_SET_VALUE, &h);
        ASSERT_EQ(s, 0u);
        std::vector<uint8_t> c = wide(current ? current : ""), o = wide(old ? old : "");
        LSAPR_CR_CIPHER_VALUE cv{(uint32_t)c.size(), (uint32_t)c.size(), c.data()};
        LSAPR_CR_CIPHER_VALUE ov{(uint32_t)o.size(), (uint32_t)o.size(), o.data()};
        ASSERT_EQ(LocalLsaSetSecret(h, current ? &cv : nullptr, old ? &ov : nullptr), 0u);
        VorSamrCloseHandle(&h);
    }
    NTSTATUS setup() {
        NlSetWriterClientSession(e);
        NTSTATUS s = NlSessionSetup(e);
        NlResetWriterClientSession(e);
        return s;
    }
    // One authenticated call to the server's side of the channel, as every client call makes it.
    NTSTATUS call(bool check_return = true) {
        NlSetWriterClientSession(e);
        NETLOGON_AUTHENTICATOR a{}, r{};
        NlBuildAuthenticator(e->Credential, e->SessionKey, &a);
        NTSTATUS s = ledger::nl_channel("PEERSRV", &a, &r, ServerSecureChannel, nullptr);
        if (s == 0 && check_return && !NlUpdateSeed(e->Credential, &r, e->SessionKey))
            s = 0xC0000022;
        if (s)
            NlSetStatusClientSession(e, s);
        NlResetWriterClientSession(e);
        return s;
    }
};

} // namespace nlclienttest
