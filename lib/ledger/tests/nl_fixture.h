// Shared pieces of the netlogon tests: the SAM fixture's controller database with trust
// accounts, and a secure-channel client that keeps its side of the credential.
#pragma once

#include <string.h>

#include <string>

#include "ledger/netlogon.h"
#include "nlp.h"
#include "sam_fixture.h"

namespace nltest {

struct Client {
    std::string computer;
    uint8_t ntowf[16] = {}, key[16] = {}, stored[8] = {}, pending[8] = {};
    NETLOGON_CREDENTIAL cc{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}, sc{};
    uint32_t granted = 0, ts = 1000;
    bool server_cred_ok = false;

    Client(std::string name, const char *password) : computer(std::move(name)) {
        uint8_t lm[16];
        fixture::owfs(password, ntowf, lm);
        cc.data[7] = (uint8_t)computer.size();
    }
    NTSTATUS challenge() { return VorNetrServerReqChallenge(nullptr, computer.c_str(), &cc, &sc); }
    // Authenticate2 offering flags (or Authenticate when first is set).
    NTSTATUS authenticate(const char *account, uint16_t channel, uint32_t flags,
                          bool first = false) {
        uint32_t want = first ? 0 : flags & NETLOGON_NEG_GRANTED;
        ledger::nl_session_key(want, ntowf, cc.data, sc.data, key);
        NETLOGON_CREDENTIAL c{}, s{};
        ledger::nl_credential(cc.data, key, c.data);
        NTSTATUS st;
        if (first) {
            st = VorNetrServerAuthenticate(nullptr, account, channel, computer.c_str(), &c, &s);
            granted = 0;
        } else {
            granted = flags;
            st = VorNetrServerAuthenticate2(nullptr, account, channel, computer.c_str(), &c, &s,
                                            &granted);
        }
        uint8_t expect[8];
        ledger::nl_credential(sc.data, key, expect);
        server_cred_ok = memcmp(expect, s.data, 8) == 0;
        memcpy(stored, c.data, 8);
        return st;
    }
    NTSTATUS setup(const char *account, uint16_t channel, uint32_t flags) {
        NTSTATUS s = challenge();
        return s ? s : authenticate(account, channel, flags);
    }
    // The authenticator of the next call, stamped t.
    NETLOGON_AUTHENTICATOR next(uint32_t t) {
        NETLOGON_AUTHENTICATOR a{};
        uint8_t sum[8];
        memcpy(sum, stored, 8);
        SampPut32(sum, 0, SampGet32(sum, 0) + t);
        ledger::nl_credential(sum, key, a.Credential.data);
        a.Timestamp = t;
        memcpy(pending, sum, 8);
        SampPut32(pending, 0, SampGet32(pending, 0) + 1);
        return a;
    }
    // Checks the server's return authenticator; the stored credential moves with it.
    bool check(const NETLOGON_AUTHENTICATOR &r) {
        uint8_t expect[8];
        ledger::nl_credential(pending, key, expect);
        if (memcmp(expect, r.Credential.data, 8) != 0)
            return false;
        memcpy(stored, pending, 8);
        return true;
    }
    NTSTATUS logoff(const char *user) {
        NETLOGON_AUTHENTICATOR a = next(ts++), r{};
        NETLOGON_LEVEL lv{};
        NETLOGON_INTERACTIVE_INFO in{};
        in.Identity.UserName = fixture::str(user);
        in.Identity.LogonDomainName = fixture::str("TESTDOM");
        lv.LogonInteractive = &in;
        NTSTATUS s = VorNetrLogonSamLogoff(nullptr, computer.c_str(), &a, &r, 1, &lv);
        if (s != 0xC0000022) {
            EXPECT_TRUE(check(r));
        }
        return s;
    }
    // A network logon with an NTLM response, validation level 2.
    NTSTATUS network_logon(const char *user, const char *password,
                           NETLOGON_VALIDATION_SAM_INFO **keep = nullptr) {
        uint8_t nt[16], lm[16], resp[24];
        fixture::owfs(password, nt, lm);
        NETLOGON_NETWORK_INFO n{};
        n.Identity.UserName = fixture::str(user);
        n.Identity.LogonDomainName = fixture::str("TESTDOM");
        n.Identity.Workstation = fixture::str(computer.c_str());
        const uint8_t chal[8] = {9, 8, 7, 6, 5, 4, 3, 2};
        memcpy(n.LmChallenge, chal, 8);
        SystemFunction009(chal, nt, resp);
        n.NtChallengeResponse = MBSCHAR_STRING{24, 24, (char *)resp};
        NETLOGON_LEVEL lv{};
        lv.LogonNetwork = &n;
        NETLOGON_AUTHENTICATOR a = next(ts++), r{};
        NETLOGON_VALIDATION v{};
        uint8_t auth = 0, extra = 7;
        NTSTATUS s =
            VorNetrLogonSamLogon(nullptr, computer.c_str(), &a, &r, 2, &lv, 2, &v, &auth, &extra);
        if (s != 0xC0000022) {
            EXPECT_TRUE(check(r));
        }
        EXPECT_EQ(auth, 1);
        EXPECT_EQ(extra, 0);
        if (keep)
            *keep = v.ValidationSam;
        else
            lmfree(v.ValidationSam);
        return s;
    }
};

class Netlogon : public samtest::Sam {
protected:
    void SetUp() override {
        samtest::Sam::SetUp();
        ledger::nl_forget_sessions();
    }
    uint32_t rid_of(const char *name) {
        MBSCHAR_STRING n = fixture::str(name);
        uint32_t *rids = nullptr, *use = nullptr;
        EXPECT_EQ(SamLookupNamesInDomain(account, 1, &n, &rids, &use), 0u) << name;
        uint32_t rid = rids ? rids[0] : 0;
        lmfree(rids);
        lmfree(use);
        return rid;
    }
    void set_control(uint32_t rid, uint32_t uac) {
        SAMPR_HANDLE h = open_user(rid);
        VOR_SAMPR_USER_INFO_BUFFER b{};
        b.Control = uac;
        EXPECT_EQ(SamSetInformationUser(h, 16, &b), 0u);
        VorSamrCloseHandle(&h);
    }
    // An enabled trust account of the type with a password.
    uint32_t add_trust(const char *name, uint32_t type, const char *password) {
        uint32_t rid = add_user(name, type);
        set_control(rid, type);
        EXPECT_EQ(set_clear(rid, password), 0u);
        return rid;
    }
    void disable(uint32_t rid) {
        uint32_t uac = user_obj(rid).u32(SAMP_USER_ACCOUNT_CONTROL);
        set_control(rid, uac | USER_ACCOUNT_DISABLED);
    }
};

} // namespace nltest
