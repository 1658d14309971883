// pdcset as a program: a controller refuses it; on a member the usage errors (every option is
// required, -a included), and the two records of the new primary set before the step that
// needs the controller's LSA fails as an unreachable server.
#include <gtest/gtest.h>

#include "accttest.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "secstore/security.h"

namespace {

std::string usage_text() {
    return "Usage:" + std::string(PDCSET) +
           " -d domain -a admin_account -p passwd -s domain_controller\n";
}

// The account domain's replica source and the policy's, as "domain policy".
std::string sources() {
    std::string file = ozktest::root_path("sources.txt");
    int rc = ozktest::run_in_child([&] {
        VOR_SAMPR_DOMAIN_INFO_BUFFER *d = nullptr;
        VOR_LSAPR_POLICY_INFORMATION *p = nullptr;
        if (SamIInitialize(0) != 0 ||
            VorSamrQueryInformationDomain(SeAccountDomainHandle, 6, &d) != 0 ||
            VorSamrQueryInformationPolicy(SePolicyHandle, 7, &p) != 0)
            return 1;
        const MBSCHAR_STRING &a = d->Replication, &b = p->PolicyReplicaSourceInfo.ReplicaSource;
        std::string text = std::string(a.Buffer ? a.Buffer : "", a.Length) + " " +
                           std::string(b.Buffer ? b.Buffer : "", b.Length);
        SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(d, 6);
        LsaIFree_VOR_LSAPR_POLICY_INFORMATION(7, p);
        return ozktest::write_file(file, text) ? 0 : 2;
    });
    return rc == 0 ? ozktest::read_file(file) : "error";
}

TEST(Pdcset, ControllerRefuses) {
    OZK_REQUIRE_ROOT();
    accttest::provision(true);
    accttest::run_rows(PDCSET, {{"-d TESTDOM -a adm -p pw -s PDC1", 255,
                                 "pdcset only runs on the member server!\n", ""}});
}

TEST(Pdcset, MemberRecordsTheNewPrimary) {
    OZK_REQUIRE_ROOT();
    accttest::provision(false);
    const std::string u = usage_text();
    std::string before = sources();
    accttest::run_rows(PDCSET, {
                                   {"", 255, "", u},
                                   {"-d TESTDOM -p pw -s PDC1", 255, "", u},
                                   {"-d TESTDOM -a adm -p pw -s PDC1 extra", 255, "", u},
                                   {"-d TESTDOM -a adm -p pw -s ABCDEFGHIJKLMNOPQ", 255, "", u},
                                   {"-x", 255, "", u},
                                   {"-?", 0, "", u},
                               });
    EXPECT_EQ(sources(), before);
    accttest::run_rows(PDCSET, {{"-d TESTDOM -a adm -p pw -s PDC1", 255,
                                 "PDC name is TESTSRV\nSet PDC name PDC1\n",
                                 "Could not contact the server 'PDC1'.\n"}});
    EXPECT_EQ(sources(), "PDC1 PDC1");
    accttest::expect_root_only(PDCSET, "-d TESTDOM -a adm -p pw -s PDC1");
}

} // namespace
