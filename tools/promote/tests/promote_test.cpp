// promote as a program: the usage, the root check, a server that is not running, and the role
// refusals of a member server, a primary asked to promote and a backup asked to demote. The
// change itself stops and starts the running server's NETLOGON and belongs to the test bed.
#include <gtest/gtest.h>

#include "accttest.h"
#include "core/shmem.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "secstore/security.h"

namespace {

using accttest::Row;

std::string usage_text() {
    return "usage: " + std::string(PROMOTE) +
           " [-d]\nPromotes this server to PDC.  Current PDC must not be running.\n"
           "  -d Demotes this server to BDC.\n";
}

// Makes the provisioned controller a backup through the policy's role.
void make_backup() {
    ASSERT_EQ(ozktest::run_in_child([] {
                  if (SamIInitialize(0) != 0)
                      return 1;
                  VOR_LSAPR_POLICY_INFORMATION b{};
                  b.PolicyServerRoleInfo.LsaServerRole = 2;
                  return VorSamrSetInformationPolicy(SePolicyHandle, 6, &b) == 0 ? 0 : 2;
              }),
              0);
}

class Promote : public ::testing::Test {
protected:
    void SetUp() override { OZK_REQUIRE_ROOT(); }
    void TearDown() override {
        if (segment) {
            Shmem_detach();
            Shmem_destroy();
        }
    }
    // The segment the tool takes for the running server's.
    void server_running() {
        ASSERT_EQ(Shmem_create(20, 20, 20, 16, 50, 6, 5, 1, 1, 2, 30), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        segment = true;
    }
    bool segment = false;
};

TEST_F(Promote, UsageRootAndServer) {
    accttest::provision(true);
    const std::string u = usage_text();
    accttest::run_rows(PROMOTE,
                       {
                           {"-x", 255, "", u},
                           {"-d -q", 255, "", u},
                           {"-?", 0, "", u},
                           {"", 1, "", "The server must be running to use this command.\n"},
                           {"-d", 1, "", "The server must be running to use this command.\n"},
                       });
    accttest::expect_root_only(PROMOTE, "");
}

TEST_F(Promote, RolesRefused) {
    server_running();
    accttest::provision(false);
    accttest::run_rows(PROMOTE,
                       {
                           {"", 255, "", "This command cannot be used on a member server.\n"},
                           {"-d", 255, "", "This command cannot be used on a member server.\n"},
                       });
    accttest::provision(true);
    accttest::run_rows(PROMOTE, {{"", 255, "", "A PDC cannot be promoted.\n"}});
    make_backup();
    accttest::run_rows(PROMOTE, {{"-d", 255, "", "A BDC cannot be demoted.\n"}});
}

// A backup whose record names itself goes on to NETLOGON: with nobody serving the service
// calls the stop fails, the role is left as it was and the tool ends with 1.
TEST_F(Promote, ServiceFailureEndsWithOne) {
    server_running();
    accttest::provision(true);
    make_backup();
    tooltest::Result r = tooltest::run(PROMOTE);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Failed to stop NETLOGON service. (", 0), 0u) << r.err;
    tooltest::Result again = tooltest::run(std::string(PROMOTE) + " -d");
    EXPECT_EQ(again.err, "A BDC cannot be demoted.\n");
}

} // namespace
