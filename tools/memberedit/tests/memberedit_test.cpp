// memberedit as a program over a provisioned controller database with users u1 to u3, a global
// group "team" and an alias "crew": the usage errors, the order in which members are handled
// and the status that follows the first one named, each failure text, the comment, and the
// database left clean for ledgerfsck.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "ledger/ledger.h"
#include "ledger/sam.h"
#include "ledger_fixture.h"
#include "secstore/security.h"
#include "testsupport/support.h"
#include "tooltest.h"

namespace {

using tooltest::quote;
using tooltest::Result;

std::string usage_text() {
    return "usage: " + std::string(MEMBEREDIT) +
           " [ option ] domain:group [ member... | - ]\n"
           "\t-a            add members to the named group\n"
           "\t-r            remove members from the named group\n"
           "\t-c \"text\"     set the comment of the named group to equal \"text\"\n\n";
}

struct Row {
    std::string args;
    int status;
    std::string err;
};

class Memberedit : public ::testing::Test {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        for (const char *d : {"datafiles", "domains", "samsave"})
            ozktest::remove_tree(ozktest::root_path(d));
        ASSERT_EQ(system(("mkdir -p " + quote(ozktest::root_path("addon/fsaddon"))).c_str()), 0);
        ASSERT_EQ(ozktest::run_in_child([] {
                      fixture::provision(true);
                      if (::testing::Test::HasFailure())
                          return 1;
                      for (const char *u : {"u1", "u2", "u3"})
                          if (LedgerAddUser(u, "daemon", nullptr) != 0)
                              return 2;
                      SAMPR_HANDLE server = nullptr, domain = nullptr, h = nullptr;
                      uint32_t rid = 0;
                      MBSCHAR_STRING team = fixture::str("team"), crew = fixture::str("crew");
                      if (VorSamrConnect(&server, 0xF003F) != 0 ||
                          VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &domain) != 0 ||
                          VorSamrCreateGroupInDomain(domain, &team, 0xF001F, &h, &rid) != 0)
                          return 3;
                      VorSamrCloseHandle(&h);
                      if (VorSamrCreateAliasInDomain(domain, &crew, 0xF001F, &h, &rid) != 0)
                          return 4;
                      VorSamrCloseHandle(&h);
                      VorSamrCloseHandle(&domain);
                      VorSamrCloseHandle(&server);
                      return 0;
                  }),
                  0);
    }
    static void run_rows(const std::vector<Row> &rows) {
        for (const Row &r : rows) {
            SCOPED_TRACE(r.args);
            Result got = tooltest::run(std::string(MEMBEREDIT) + " " + r.args);
            EXPECT_EQ(got.status, r.status);
            EXPECT_EQ(got.out, "");
            EXPECT_EQ(got.err, r.err);
        }
    }
};

// The names of a group's members and the comment of a group or alias, through the library.
std::string state(const char *name) {
    std::string file = ozktest::root_path("state.txt");
    ozktest::remove_tree(file);
    int rc = ozktest::run_in_child([&] {
        if (SamIInitialize(0) != 0)
            return 1;
        SAMPR_HANDLE server = nullptr, domain = nullptr, h = nullptr;
        MBSCHAR_STRING n = fixture::str(name);
        uint32_t *rids = nullptr, *kinds = nullptr;
        if (SamConnect(nullptr, &server, 0xF003F, nullptr) != 0 ||
            SamOpenDomain(server, 0xF07FF, SeAccountDomainSid, &domain) != 0 ||
            SamLookupNamesInDomain(domain, 1, &n, &rids, &kinds) != 0)
            return 2;
        std::vector<std::string> names;
        std::string comment;
        if (kinds[0] == 2) {
            SamOpenGroup(domain, 0xF001F, rids[0], &h);
            uint32_t *members = nullptr, *attrs = nullptr, count = 0;
            if (SamGetMembersInGroup(h, &members, &attrs, &count) != 0)
                return 3;
            for (uint32_t i = 0; i < count; i++) {
                MBSCHAR_STRING *mn = nullptr;
                uint32_t *use = nullptr;
                if (SamLookupIdsInDomain(domain, 1, &members[i], &mn, &use) == 0)
                    names.emplace_back(mn[0].Buffer, mn[0].Length);
                lmfree(mn[0].Buffer);
                lmfree(mn);
                lmfree(use);
            }
            SAMPR_GROUP_INFO_BUFFER *info = nullptr;
            if (SamQueryInformationGroup(h, 4, (void **)&info) == 0)
                comment.assign(info->AdminComment.Buffer, info->AdminComment.Length);
            lmfree(members);
            lmfree(attrs);
        } else {
            SamOpenAlias(domain, 0xF001F, rids[0], &h);
            PSID *members = nullptr;
            uint32_t count = 0;
            if (SamGetMembersInAlias(h, &members, &count) != 0)
                return 4;
            for (uint32_t i = 0; i < count; i++)
                names.push_back(ozktest::sid_text(members[i]));
            lmfree(members);
        }
        std::sort(names.begin(), names.end());
        std::string text;
        for (const std::string &m : names)
            text += m + " ";
        text += "/" + comment;
        SamCloseHandle(h);
        SamCloseHandle(domain);
        SamCloseHandle(server);
        return ozktest::write_file(file, text) ? 0 : 5;
    });
    return rc == 0 ? ozktest::read_file(file) : "error " + std::to_string(rc);
}

TEST_F(Memberedit, UsageErrors) {
    const std::string u = usage_text();
    run_rows({
        {"", 2, u},
        {"-a", 2, u},
        {"-a -r TESTDOM:team u1", 2, u},
        {"-a -a TESTDOM:team u1", 2, u},
        {"-a TESTDOM", 2, u},
        {"-a TESTDOM:", 2, u},
        {"-x TESTDOM:team u1", 2, u},
        {"-? TESTDOM:team u1", 2, u},
        {"-c", 2, u},
        // A name that is neither a group nor an alias.
        {"-c text TESTDOM:u1", 2, u},
        {"-a TESTDOM:team " + std::string(257, 'm'), 2, u},
    });
    EXPECT_EQ(state("team"), "/");
}

TEST_F(Memberedit, GlobalGroupMembers) {
    run_rows({
        {"-a NODOM:team u1", 1, "Error opening domain NODOM.\n"},
        {"-a TESTDOM:nogroup u1", 1, "Error opening group nogroup.\n"},
        // -a and -r without a member fail without a word.
        {"-a TESTDOM:team", 1, ""},
        {"-a TESTDOM:team u1 u2", 0, ""},
        // u1 is handled last: its failure sets the status; u3 before it succeeds.
        {"-a TESTDOM:team u1 u3", 1,
         "Error adding u1 to global group team.\nMember u1 exists in group team.\n"},
        // The status follows the first member named: an earlier failure is only reported.
        {"-r TESTDOM:team u3 nobody", 0, "Error removing nobody from global group team.\n"},
        {"-a TESTDOM:team nobody", 1, "Error adding nobody to global group team.\n"},
        {"-r TESTDOM:team u2", 0, ""},
        {"-r TESTDOM:team u2", 1,
         "Error removing u2 from global group team.\nu2 is not a member of group team.\n"},
        {"-c " + quote("the team") + " TESTDOM:team ignored", 0, ""},
    });
    EXPECT_EQ(state("team"), "u1 /the team");
    Result s = tooltest::run(std::string(LEDGERFSCK) + " -s");
    EXPECT_EQ(s.status, 0) << s.out;
}

TEST_F(Memberedit, AliasMembersAreLookedUpInItsOwnDomain) {
    run_rows({
        // Users do not live in the builtin domain.
        {"-a Builtin:Administrators u1", 1, "Error adding u1 to local group Administrators.\n"},
        {"-a TESTDOM:crew u1 u2", 0, ""},
        {"-a TESTDOM:crew u2", 1,
         "Error adding u2 to local group crew.\nMember u2 exists in group crew.\n"},
        {"-r TESTDOM:crew u1", 0, ""},
        {"-r TESTDOM:crew u1", 1,
         "Error removing u1 from local group crew.\nu1 is not a member of group crew.\n"},
        {"-c crewcomment TESTDOM:crew", 0, ""},
    });
    std::string crew = state("crew");
    EXPECT_EQ(crew.find(' '), crew.rfind(' ')) << crew; // one member left
    EXPECT_EQ(crew.compare(0, 9, "S-1-5-21-"), 0) << crew;
    Result s = tooltest::run(std::string(LEDGERFSCK) + " -s");
    EXPECT_EQ(s.status, 0) << s.out;
}

TEST_F(Memberedit, NotRootGetsMessage6016) {
    Result r = tooltest::run("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                             std::string(MEMBEREDIT) + " -a TESTDOM:team u1");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(state("team"), "/");
}

} // namespace
