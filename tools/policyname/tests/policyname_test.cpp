// policyname as a program over a provisioned member database: the usage errors, and a new
// primary domain name with the policy's SID kept.
#include <gtest/gtest.h>

#include "accttest.h"
#include "ledger/lsa.h"
#include "secstore/security.h"

namespace {

// The policy's primary domain as "name SID".
std::string primary() {
    std::string file = ozktest::root_path("primary.txt");
    int rc = ozktest::run_in_child([&] {
        VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
        if (SamIInitialize(0) != 0 || VorSamrQueryInformationPolicy(SePolicyHandle, 3, &info) != 0)
            return 1;
        const LSAPR_POLICY_PRIMARY_DOM_INFO &p = info->PolicyPrimaryDomainInfo;
        std::string text = std::string(p.Name.Buffer ? p.Name.Buffer : "", p.Name.Length) + " " +
                           (p.Sid ? ozktest::sid_text(p.Sid) : "-");
        LsaIFree_VOR_LSAPR_POLICY_INFORMATION(3, info);
        return ozktest::write_file(file, text) ? 0 : 2;
    });
    return rc == 0 ? ozktest::read_file(file) : "error";
}

TEST(Policyname, RenamesAndKeepsTheSid) {
    OZK_REQUIRE_ROOT();
    accttest::provision(false);
    const std::string u = "Usage:" + std::string(POLICYNAME) + " domain_name\n";
    std::string before = primary();
    ASSERT_NE(before, "error");
    accttest::run_rows(POLICYNAME, {
                                       {"", 255, "", u},
                                       {"A B", 255, "", u},
                                   });
    EXPECT_EQ(primary(), before);
    accttest::run_rows(POLICYNAME, {{"NEWPRIM", 0, "", ""}});
    std::string after = primary();
    EXPECT_EQ(after, "NEWPRIM" + before.substr(before.find(' ')));
    // With lanman.ini's domain moved the same way, the checker finds the policy right.
    std::string ini = ozktest::read_file(ozktest::root_path("lanman.ini"));
    ini.replace(ini.find("domain=TESTDOM"), 14, "domain=NEWPRIM");
    ASSERT_TRUE(ozktest::write_file(ozktest::root_path("lanman.ini"), ini));
    tooltest::Result s = tooltest::run(std::string(LEDGERFSCK) + " -s");
    EXPECT_EQ(s.status, 0) << s.out;
    accttest::expect_root_only(POLICYNAME, "OTHER");
}

} // namespace
