// pwpolicy as a program over a provisioned controller database: showing, setting (only the
// first character of the argument counts) and clearing the rule, the usage errors, and a backup
// controller, which may show the rule but neither set nor clear it.
#include <gtest/gtest.h>

#include "accttest.h"
#include "ledger/lsa.h"
#include "secstore/security.h"

namespace {

const char kMust[] = "Users must logon to change password.\n";
const char kSet[] = "User must logon to change password.\n";
const char kFree[] = "Users can change their expired passwords without notifying administrator.\n";

std::string usage_text() {
    return "Usage:" + std::string(PWPOLICY) +
           " [0|1]\n1: Users must log on in order to change password.\n0: Users can change their "
           "expired passwords without notifying administrator.\n";
}

TEST(Pwpolicy, ShowSetClear) {
    OZK_REQUIRE_ROOT();
    accttest::provision(true);
    const std::string u = usage_text();
    accttest::run_rows(PWPOLICY, {
                                     {"2", 255, "", u},
                                     {"1 1", 255, "", u},
                                     {"", 1, kFree, ""},
                                     {"10", 1, kSet, ""},
                                     {"", 1, kMust, ""},
                                     {"0", 1, kFree, ""},
                                     {"", 1, kFree, ""},
                                     {"1", 1, kSet, ""},
                                 });
    tooltest::Result s = tooltest::run(std::string(LEDGERFSCK) + " -s");
    EXPECT_EQ(s.status, 0) << s.out;
    accttest::expect_root_only(PWPOLICY, "0");
}

TEST(Pwpolicy, BackupControllerOnlyShows) {
    OZK_REQUIRE_ROOT();
    accttest::provision(true);
    ASSERT_EQ(ozktest::run_in_child([] {
                  if (SamIInitialize(0) != 0)
                      return 1;
                  VOR_LSAPR_POLICY_INFORMATION role{};
                  role.PolicyServerRoleInfo.LsaServerRole = 2;
                  return VorSamrSetInformationPolicy(SePolicyHandle, 6, &role) == 0 ? 0 : 2;
              }),
              0);
    const char kRefused[] = "Cannot enable or disable this option from Backup Domain Controller.\n";
    accttest::run_rows(PWPOLICY, {
                                     {"", 1, kFree, ""},
                                     {"1", 255, "", kRefused},
                                     {"0", 255, "", kRefused},
                                 });
}

} // namespace
