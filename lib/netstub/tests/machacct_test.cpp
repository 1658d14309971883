// The machine-account calls against the fake SAM and LSA: the account's name, type and initial
// password, the names refused before any call, the account removed when a step after its
// creation fails, and the deletion rules (no machine account, the domain's own primary
// controller, another domain's server), with every handle closed.
#include <gtest/gtest.h>

#include <string>

#include "fakesam.h"
#include "netstub/machacct.h"

namespace {

using fakesam::Find;
using fakesam::S;

TEST(ComputerAdd, AccountTypeAndPassword) {
    struct Case {
        const char *name;
        uint32_t type, want, control;
        const char *password;
    };
    const Case cases[] = {
        {"ABCDEFGHIJKLMNO", 1, 0, 0x80, "abcdefghijklmn"}, // 15 characters: 14 of them
        {"Wks1", 1, 0, 0x80, "wks1"},
        {"SRV2", 2, 0, 0x100, "srv2"},
        {"WKS3", 3, 6120, 0, nullptr},
        {"ABCDEFGHIJKLMNOP", 1, 2351, 0, nullptr}, // 16 characters
        {"", 1, 2351, 0, nullptr},
    };
    for (const Case &c : cases) {
        fakesam::Reset();
        EXPECT_EQ(NetDomainComputerAdd(nullptr, c.name, c.type), c.want) << c.name;
        fakesam::Account *a = Find(std::string(c.name) + "$");
        if (c.want == 0) {
            ASSERT_NE(a, nullptr) << c.name;
            EXPECT_EQ(a->control, c.control) << c.name;
            EXPECT_EQ(a->password, c.password) << c.name;
        } else {
            EXPECT_EQ(a, nullptr) << c.name;
            EXPECT_TRUE(S().calls.empty()) << c.name; // refused before any work
        }
        EXPECT_EQ(S().open_handles, 0) << c.name;
    }
}

TEST(ComputerAdd, StepFailuresRemoveTheAccount) {
    struct Step {
        const char *call;
        int nth;
    };
    for (Step s : {Step{"C_SamQueryInformationUser", 1}, Step{"C_SamSetInformationUser", 1},
                   Step{"C_SamSetInformationUser", 2}}) {
        fakesam::Reset();
        fakesam::Fail(s.call, s.nth, 0xC0000022);
        EXPECT_EQ(NetDomainComputerAdd(nullptr, "WKS9", 1), 5u) << s.call << s.nth;
        EXPECT_EQ(Find("WKS9$"), nullptr) << s.call << s.nth;
        EXPECT_EQ(S().open_handles, 0) << s.call << s.nth;
    }
    // The creation itself failing leaves nothing to remove.
    fakesam::Reset();
    fakesam::Fail("C_SamCreateUserInDomain", 1, 0xC0000063);
    EXPECT_EQ(NetDomainComputerAdd(nullptr, "WKS9", 1), 2224u);
    EXPECT_EQ(S().open_handles, 0);
}

TEST(ComputerDel, Rules) {
    struct Case {
        const char *what, *name;
        uint16_t lsa_role;
        const char *lsa_domain; // the computer's own account domain ("" the same)
        uint32_t want;
        bool gone;
    };
    const Case cases[] = {
        {"workstation", "WKS1", 3, "", 0, true},
        {"primary controller of this domain", "SRV1", 3, "", 1373, false},
        {"backup controller of this domain", "SRV1", 2, "", 0, true},
        {"member server of another domain", "SRV1", 3, "PEERSRV", 0, true},
        {"no machine account", "tuser", 3, "", 1317, false},
    };
    for (const Case &c : cases) {
        fakesam::Reset();
        ASSERT_EQ(NetDomainComputerAdd(nullptr, "WKS1", 1), 0u);
        ASSERT_EQ(NetDomainComputerAdd(nullptr, "SRV1", 2), 0u);
        if (std::string(c.name) == "tuser")
            Find("tuser")->name = "tuser$";
        S().lsa_role = c.lsa_role;
        S().lsa_domain_name = c.lsa_domain;
        EXPECT_EQ(NetDomainComputerDel(nullptr, c.name), c.want) << c.what;
        EXPECT_EQ(Find(std::string(c.name) + "$") == nullptr, c.gone) << c.what;
        EXPECT_EQ(S().open_handles, 0) << c.what;
    }
    fakesam::Reset();
    EXPECT_EQ(NetDomainComputerDel(nullptr, "NOSUCH"), 2221u);
    EXPECT_EQ(NetDomainComputerDel(nullptr, "ABCDEFGHIJKLMNOP"), 2351u);
    // The computer's role that cannot be read stops the deletion with its status.
    ASSERT_EQ(NetDomainComputerAdd(nullptr, "SRV1", 2), 0u);
    // The domain opening reads the policy once, the check twice: the role is the third.
    fakesam::Fail("LsaQueryInformationPolicy", 3, 0xC0000022);
    EXPECT_EQ(NetDomainComputerDel(nullptr, "SRV1"), 5u);
    EXPECT_NE(Find("SRV1$"), nullptr);
    EXPECT_EQ(S().open_handles, 0);
}

} // namespace
