// builtinsync as a program: a controller refuses it; on a member server the usage errors
// (every adding option required), adding Domain Admins and Domain Users of the primary domain
// to Administrators and Users (twice: a group already there is no failure), and -x taking every
// member with a last sub-authority of 512, 513 or 514 out of Administrators, Users and Guests.
#include <gtest/gtest.h>

#include <algorithm>

#include "accttest.h"
#include "core/alloc.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "secstore/security.h"

namespace {

std::string usage_text() {
    std::string p = BUILTINSYNC;
    return "Usage:" + p +
           " -d domain_name -a admin_account -p passwd -s domain_controller\n"
           "\tAdds built-in global groups of the domain to\n"
           "\tbuilt-in local groups at member server. It adds domain\n"
           "\tadministrators group to local administrators group, and\n"
           "\tdomain users group to local users group\n"
           "Usage:" +
           p +
           " -x \n"
           "\tRemoves domain global groups from the local groups\n"
           "\tof the member server.\n\n";
}

// The members of a builtin alias, with the primary domain's SID shown as "P".
std::string members(uint32_t rid) {
    std::string file = ozktest::root_path("members.txt");
    int rc = ozktest::run_in_child([&] {
        if (SamIInitialize(0) != 0 || !PolicynameDomainSid)
            return 1;
        SAMPR_HANDLE alias = nullptr;
        SAMPR_PSID_ARRAY m{0, nullptr};
        if (VorSamrOpenAlias(SeBuiltinDomainHandle, 0xF001F, rid, &alias) != 0 ||
            VorSamrGetMembersInAlias(alias, &m) != 0)
            return 2;
        std::string primary = ozktest::sid_text(PolicynameDomainSid);
        std::vector<std::string> names;
        for (uint32_t i = 0; i < m.Count; i++) {
            std::string t = ozktest::sid_text(m.Sids[i].SidPointer);
            if (t.compare(0, primary.size(), primary) == 0)
                t = "P" + t.substr(primary.size());
            names.push_back(t);
        }
        std::sort(names.begin(), names.end());
        std::string text;
        for (const std::string &n : names)
            text += n + " ";
        lmfree(m.Sids);
        VorSamrCloseHandle(&alias);
        return ozktest::write_file(file, text) ? 0 : 3;
    });
    return rc == 0 ? ozktest::read_file(file) : "error " + std::to_string(rc);
}

const std::string kAdd = "-d TESTDOM -a adm -p pw -s PDC1";

TEST(Builtinsync, ControllerRefuses) {
    OZK_REQUIRE_ROOT();
    accttest::provision(true);
    accttest::run_rows(BUILTINSYNC,
                       {{kAdd, 255, "", "This command only runs on member server.\n"}});
}

// The member joined to its domain: the policy names the primary domain and its SID.
void join() {
    ASSERT_EQ(ozktest::run_in_child([] {
                  if (SamIInitialize(0) != 0)
                      return 1;
                  uint8_t sid[24] = {1,  4, 0, 0, 0,  0, 0, 5, 21, 0, 0, 0,
                                     11, 0, 0, 0, 22, 0, 0, 0, 33, 0, 0, 0};
                  char name[] = "TESTDOM";
                  VOR_LSAPR_POLICY_INFORMATION info{};
                  info.PolicyPrimaryDomainInfo.Name = MBSCHAR_STRING{7, 8, name};
                  info.PolicyPrimaryDomainInfo.Sid = sid;
                  return VorSamrSetInformationPolicy(SePolicyHandle, 3, &info) == 0 ? 0 : 2;
              }),
              0);
}

TEST(Builtinsync, AddAndRemove) {
    OZK_REQUIRE_ROOT();
    accttest::provision(false);
    join();
    const std::string u = usage_text();
    std::string admins = members(544), users = members(545), guests = members(546);
    accttest::run_rows(BUILTINSYNC, {
                                        {"", 255, "", u},
                                        {"-d TESTDOM -p pw -s PDC1", 255, "", u},
                                        {kAdd + " extra", 255, "", u},
                                        {"-x extra", 255, "", u},
                                        {"-x " + kAdd, 255, "", u},
                                        {"-q", 255, "", u},
                                        {"-?", 0, "", u},
                                    });
    EXPECT_EQ(members(544), admins);
    const std::string done = "Member server local group adjusted successfully!\n";
    accttest::run_rows(BUILTINSYNC, {{kAdd, 0, "", done}, {kAdd, 0, "", done}});
    EXPECT_EQ(members(544), "P-512 " + admins);
    EXPECT_EQ(members(545), "P-513 " + users);
    tooltest::Result s = tooltest::run(std::string(LEDGERFSCK) + " -s");
    EXPECT_EQ(s.status, 0) << s.out;

    tooltest::Result r = tooltest::run(std::string(BUILTINSYNC) + " -x");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Remove Member with RID 512\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Remove Member with RID 513\n"), std::string::npos) << r.err;
    for (uint32_t rid : {544u, 545u, 546u}) {
        std::string m = members(rid);
        for (const char *tail : {"-512 ", "-513 ", "-514 "})
            EXPECT_EQ(m.find(tail), std::string::npos) << rid << ": " << m;
    }
    s = tooltest::run(std::string(LEDGERFSCK) + " -s");
    EXPECT_EQ(s.status, 0) << s.out;
    accttest::expect_root_only(BUILTINSYNC, "-x");
}

} // namespace
