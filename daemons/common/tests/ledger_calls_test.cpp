// The accounts library calls the service daemons make, with the results they rely on, against
// lib/ledger: one row per call and situation, each in a child process because the library's
// start-up result is kept for the life of a process.
#include "ledger/ledger.h"
#include "ledger/lsa.h"
#include "ledger/ledger_types.h"
#include "ledger/netlogon.h"
#include "ledger/sam.h"
#include "secstore/security.h"

#include "ledger_fixture.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The replicator's password secret: the policy, the secret by name with access 3, its current
// value and the closes, as ozk.repl reads it.
const char REPL_SECRET[] = "_sc_replicator";

MBSCHAR_STRING secret_name() {
    return MBSCHAR_STRING{(uint16_t)strlen(REPL_SECRET), (uint16_t)sizeof REPL_SECRET,
                          (char *)REPL_SECRET};
}

// A fresh accounts database of a member server (in the child), with the secret when a value is
// given.
bool fresh_database(const char *value) {
    uint8_t nt[16], lm[16];
    fixture::owfs(fixture::kAdminPassword, nt, lm);
    if (LedgerProvision(LEDGER_ROLE_MEMBER, nt) != 0)
        return false;
    if (!value)
        return true;
    LSAPR_HANDLE policy = nullptr, secret = nullptr;
    MBSCHAR_STRING n = secret_name();
    if (VorSamrOpenPolicy(nullptr, POLICY_CREATE_SECRET, &policy) != 0)
        return false;
    bool ok = VorSamrCreateSecret(policy, &n, SECRET_SET_VALUE, &secret) == 0;
    LSAPR_CR_CIPHER_VALUE v{(uint32_t)strlen(value), (uint32_t)strlen(value), (uint8_t *)value};
    ok = ok && LocalLsaSetSecret(secret, &v, nullptr) == 0;
    VorSamrCloseHandle(&secret);
    VorSamrCloseHandle(&policy);
    return ok;
}

void no_database() {
    ozktest::remove_tree(ozktest::root_path("domains"));
    ozktest::remove_tree(ozktest::root_path("datafiles"));
    fixture::configure(false);
}

// 0: the current value is the text, as a counted string the caller frees; else the failing
// status of the chain.
uint32_t query_secret(const char *expect) {
    LSAPR_HANDLE policy = nullptr, secret = nullptr;
    MBSCHAR_STRING n = secret_name();
    uint32_t s = VorSamrOpenPolicy(nullptr, POLICY_GET_PRIVATE_INFORMATION, &policy);
    if (s)
        return s;
    s = VorSamrOpenSecret(policy, &n, 3, &secret);
    if (s == 0) {
        LSAPR_CR_CIPHER_VALUE *cur = nullptr;
        s = LocalLsaQuerySecret(secret, &cur, nullptr, nullptr, nullptr);
        if (s == 0 && (!cur || cur->Length != strlen(expect) ||
                       memcmp(cur->Buffer, expect, cur->Length) != 0))
            s = 1;
        if (cur)
            LsaIFree_LSAPR_CR_CIPHER_VALUE(cur);
        if (VorSamrCloseHandle(&secret) != 0 || secret != nullptr)
            s = s ? s : 2;
    }
    if (VorSamrCloseHandle(&policy) != 0)
        s = s ? s : 3;
    return s;
}

void controller() {
    ozktest::remove_tree(ozktest::root_path("domains"));
    ozktest::remove_tree(ozktest::root_path("datafiles"));
    fixture::provision(true);
}

// The logon daemon's walk over the server-trust accounts (its backup list): class 2 pages of
// count entries, 0x105 while more follow; an entry's index is its place in the display order, so
// each page starts after the last entry's. False on a failure or a walk that does not end.
bool machine_walk(uint32_t count, std::vector<std::string> *names, int *pages) {
    uint32_t index = 0;
    *pages = 0;
    for (NTSTATUS s = 0x105; s == 0x105;) {
        uint32_t avail = 0, returned = 0;
        SAMPR_DISPLAY_INFO_BUFFER b{};
        s = VorSamrQueryDisplayInformation(SeAccountDomainHandle, 2, index, count, 0xFFFFFFFF,
                                           &avail, &returned, &b);
        if (s != 0 && s != 0x105)
            return false;
        ++*pages;
        auto *m = static_cast<SAMPR_DOMAIN_DISPLAY_MACHINE *>(b.Buffer);
        for (uint32_t i = 0; m != nullptr && i < b.EntriesRead; i++) {
            index = m[i].Index + 1;
            names->emplace_back(m[i].AccountName.Buffer, m[i].AccountName.Length);
        }
        uint32_t read = b.EntriesRead;
        SamIFree_SAMPR_DISPLAY_INFO_BUFFER(&b, 2);
        if (read == 0 || *pages > 100)
            return s == 0;
    }
    return true;
}

bool three_backups() {
    if ((int32_t)SampDmnInitialize() < 0)
        return false;
    for (const char *n : {"BDC1$", "BDC2$", "BDC3$"}) {
        MBSCHAR_STRING name = fixture::str(n);
        SAMPR_HANDLE h = nullptr;
        uint32_t granted = 0, rid = 0;
        if (VorSamrCreateUser2InDomain(SeAccountDomainHandle, &name, USER_SERVER_TRUST_ACCOUNT,
                                       0xF07FF, &h, &granted, &rid) != 0)
            return false;
        VorSamrCloseHandle(&h);
    }
    return true;
}

struct Row {
    const char *call;
    const char *situation;
    std::function<void()> prepare; // in the test process, before the child runs
    std::function<bool()> result;  // in the child: the result the daemons rely on
};

TEST(LedgerCalls, ContractTable) {
    const Row rows[] = {
        {"SampDmnInitialize", "provisioned member server", [] { fixture::provision(false); },
         [] { return (int32_t)SampDmnInitialize() >= 0; }},
        // After the member's store: a fresh root's stores for the controller's role.
        {"SampDmnInitialize", "provisioned domain controller",
         [] {
             ozktest::remove_tree(ozktest::root_path("domains"));
             ozktest::remove_tree(ozktest::root_path("datafiles"));
             fixture::provision(true);
         },
         [] { return (int32_t)SampDmnInitialize() >= 0; }},
        {"SampDmnInitialize", "no accounts database",
         [] {
             ozktest::remove_tree(ozktest::root_path("domains"));
             fixture::configure(false);
         },
         [] { return (int32_t)SampDmnInitialize() < 0; }},
        {"VorSamrOpenSecret", "no replicator secret", no_database,
         [] { return fresh_database(nullptr) && query_secret("") == 0xC0000034u; }},
        {"LocalLsaQuerySecret", "the replicator secret stored", no_database,
         [] { return fresh_database("Pw-1") && query_secret("Pw-1") == 0; }},
        // The logon daemon's rows, on a provisioned domain controller.
        {"GetNetlogonRole", "domain controller", controller,
         [] {
             uint32_t role = 0;
             return GetNetlogonRole(&role) == 0 && role == 1;
         }},
        {"NlSetPrimaryName", "a computer name, then one that is none", controller,
         [] {
             char got[16];
             bool ok = NlSetPrimaryName("\\\\pdc1", 0) != 0;
             NlGetPrimaryName(got);
             return ok && strcmp(got, "PDC1") == 0 && NlSetPrimaryName("BAD*NAME", 1) == 0 &&
                    NlSetPrimaryName("SIXTEENCHARSLONG", 0) == 0;
         }},
        {"NlInitTrustList", "the client sessions there", controller,
         [] { return (int32_t)NlInitTrustList() >= 0; }},
        {"NlSamOpenNamedUser", "no such user", controller,
         [] { return NlSamOpenNamedUser("nosuchuser", nullptr, 0) == 0xC0000064u; }},
        {"NlSamOpenNamedUser", "the Administrator", controller,
         [] { return NlSamOpenNamedUser("Administrator", nullptr, 0) == 0; }},
        {"VorSamrQueryDisplayInformation", "three machines a page at a time: 0x105 while more",
         controller,
         [] {
             std::vector<std::string> names;
             int pages = 0;
             return three_backups() && machine_walk(1, &names, &pages) &&
                    names == std::vector<std::string>{"BDC1$", "BDC2$", "BDC3$"} && pages >= 3;
         }},
        {"VorSamrQueryDisplayInformation", "all machines on one page: 0", controller,
         [] {
             std::vector<std::string> names;
             int pages = 0;
             return three_backups() && machine_walk(250, &names, &pages) && names.size() == 3 &&
                    pages == 1;
         }},
        {"NlReplicateDeltas", "a backup never synchronised: 0xC0000134 without a channel",
         [] {
             ozktest::remove_tree(ozktest::root_path("domains"));
             ozktest::remove_tree(ozktest::root_path("datafiles"));
             fixture::configure(true);
         },
         [] {
             const uint8_t sid[24] = {1,   4, 0, 0, 0,   0, 0, 5, 21, 0, 0, 0,
                                      111, 0, 0, 0, 222, 0, 0, 0, 77, 1, 0, 0};
             NLPR_MODIFIED_COUNT at{};
             return LedgerProvisionBackup((PSID)sid) == 0 && SamIInitialize(0) == 0 &&
                    NlReplicateDeltas(0, &at, nullptr) == 0xC0000134u &&
                    NlReplicateDeltas(1, &at, nullptr) == 0xC0000134u;
         }},
        {"NlReplicateDeltas", "another creation time than the local one: 0xC0000134", controller,
         [] {
             NLPR_MODIFIED_COUNT at{};
             OLD_LARGE_INTEGER other{1, 0};
             return (int32_t)SampDmnInitialize() >= 0 &&
                    NlReplicateDeltas(0, &at, &other) == 0xC0000134u;
         }},
        {"NetpLogonGetMessageVersion", "no token, LAN Manager 2.0 token, NT tokens", controller,
         [] {
             const uint8_t none[] = {0, 0, 'A', 0};
             const uint8_t lm[] = {0, 0, 'A', 0, 0xFF, 0xFF};
             const uint8_t nt[] = {7, 0, 'A', 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
             uint32_t n0 = sizeof none, n1 = sizeof lm, n2 = sizeof nt;
             return NetpLogonGetMessageVersion(none, &n0) == 0 && n0 == sizeof none &&
                    NetpLogonGetMessageVersion(lm, &n1) == 1 && n1 == sizeof lm - 2 &&
                    NetpLogonGetMessageVersion(nt, &n2) == 2 && n2 == sizeof nt - 8;
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.call) + ": " + r.situation);
        r.prepare();
        int st = ozktest::run_in_child([&] { return r.result() ? 0 : 1; });
        EXPECT_EQ(0, ozktest::exit_code(st));
    }
}

} // namespace
