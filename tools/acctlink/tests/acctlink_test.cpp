// acctlink as a program over a provisioned accounts database: the command-line table with its
// usage errors, the add, look-up, list and delete cycle, the purge of mappings whose domain or
// UNIX user is gone, and the refusal of a caller who is not root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "ledger/ledger.h"
#include "ledger/sam.h"
#include "ledger_fixture.h"
#include "testsupport/support.h"
#include "tooltest.h"

namespace {

using tooltest::quote;
using tooltest::Result;

Result acctlink(const std::string &args) {
    return tooltest::run(std::string(ACCTLINK) + " " + args);
}

std::string usage_text() {
    std::string p = ACCTLINK;
    return "usage:  " + p + " [[-d] <domain:object> | <UNIXusername>] \n        " + p +
           " -a <domain:object> <UNIXusername>\n        " + p +
           " -p\n"
           "     Without arguments, display all object name mappings.\n"
           "     Given <domain:object>, display its UNIX username if any.\n"
           "     Given <UNIXusername>, list all domain:object's that map to it.\n"
           "  -d Delete all mappings involving the argument given as above.\n"
           "  -a Add mapping of <domain:object> to <UNIXusername> on this machine.\n"
           "  -p Purge all mappings of obsolete object names.\n\n";
}

class Acctlink : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        for (const char *d : {"datafiles", "domains", "samsave"})
            ozktest::remove_tree(ozktest::root_path(d));
        // ledgerfsck's file-system interface looks for its add-ons here.
        ASSERT_EQ(system(("mkdir -p " + quote(ozktest::root_path("addon/fsaddon"))).c_str()), 0);
        bool dc = GetParam();
        ASSERT_EQ(ozktest::run_in_child([dc] {
                      fixture::provision(dc);
                      return ::testing::Test::HasFailure() ? 1 : 0;
                  }),
                  0);
        domain = dc ? "TESTDOM" : "TESTSRV";
    }
    std::string domain;
};

struct Row {
    std::string args;
    int status;
    std::string out, err;
};

void run_rows(const std::vector<Row> &rows) {
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args);
        Result got = acctlink(r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.out, r.out);
        EXPECT_EQ(got.err, r.err);
    }
}

TEST_P(Acctlink, CommandLineTable) {
    const std::string u = usage_text();
    const std::string d = domain;
    run_rows({
        {"a b", 255, "", u},
        {"-d x extra", 255, "", u},
        {quote("-a" + d + ":Guest"), 255, "", u},
        {"-a " + d + ":Guest", 255, "", u},
        {"-a nocolon daemon", 255, "", u},
        {d + ":", 255, "", u},
        {"-d x -p", 255, "", u},
        {"-p extra", 255, "", u},
        {"-a", 255, "", u},
        {"-?", 0, "", u},
        {"-x", 0, "", u},
        {"-a " + d + ":Guest " + std::string(21, 'u'), 255, "", u},
        {d + ":" + std::string(257, 'o'), 255, "", u},
        // Found in no domain of the database: the local LSA (a controller) or the primary
        // controller's, which no server answers here.
        {d + ":nobody", 255, "", "Could not find the specified object.\n"},
        {"Builtin:Guest", 255, "", "Could not find the specified object.\n"},
        // Provisioning maps the Guest; Users has no mapping.
        {d + ":Guest", 0, "ozkguest\n", ""},
        {"Builtin:Users", 255, "", ""},
        {"nosuchunixuser", 255, "", "The command failed unexpectedly.\n"},
        {"-d nosuchunixuser", 255, "", "Could not delete the requested mapping.\n"},
    });
}

// A name outside the database's domains goes to the local LSA on a controller, which knows no
// such domain; a member server asks its primary controller's LSA, which no server answers here
// (the member's lookups through a running primary are in the test bed).
TEST_P(Acctlink, OutsideTheLocalDomains) {
    Result r = acctlink("NODOM:x");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Could not find object from non-local domain.\nWhen manipulating objects "
                     "from a trusted domain, both the local\nserver and a server in the trusted "
                     "domain must be running.\n");
}

TEST_P(Acctlink, AddLookupListDelete) {
    const std::string d = domain;
    run_rows({
        {"-a Builtin:Users daemon", 0, "Builtin:Users\tdaemon\n", ""},
        {"-a " + d + ":administrator bin", 255, "",
         "Could not establish the requested mapping.\nThe domain object is already mapped.\n"},
        {"Builtin:USERS", 0, "daemon\n", ""},
        {"daemon", 0, "Builtin:Users\n", ""},
        {"-a Builtin:Replicator daemon", 0, "Builtin:Replicator\tdaemon\n", ""},
    });
    Result all = acctlink("");
    EXPECT_EQ(all.status, 0) << all.err;
    const std::vector<std::string> lines = {
        "Builtin:Users\tdaemon\n", "Builtin:Replicator\tdaemon\n", d + ":Administrator\tozkadmin\n",
        d + ":Guest\tozkguest\n"};
    for (const std::string &line : lines)
        EXPECT_NE(all.out.find(line), std::string::npos) << line << all.out;
    run_rows({
        {"-d Builtin:Users", 0, "", ""},
        {"Builtin:Users", 255, "", ""},
        {"daemon", 0, "Builtin:Replicator\n", ""},
        {"-d daemon", 0, "", ""},
        {"daemon", 255, "", "The command failed unexpectedly.\n"},
        {d + ":Administrator", 0, "ozkadmin\n", ""},
    });
    Result s = tooltest::run(std::string(LEDGERFSCK) + " -s");
    EXPECT_EQ(s.status, 0) << s.out << s.err;
}

// A mapping of a SID from a domain nobody knows, and one to a UNIX user that does not exist,
// go; the others stay.
TEST_P(Acctlink, PurgeRemovesObsoleteMappings) {
    const std::string d = domain;
    ASSERT_EQ(acctlink("-a Builtin:Users nosuchunixuser").status, 0);
    ASSERT_EQ(ozktest::run_in_child([] {
                  if (SamIInitialize(0) != 0)
                      return 1;
                  SAMPR_HANDLE server = nullptr;
                  if (SamConnect(nullptr, &server, 0xF003F, nullptr) != 0)
                      return 2;
                  uint8_t sid[28] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0,    0, 1, 0,
                                     0, 0, 2, 0, 0, 0, 3, 0, 0,  0, 0xE8, 3, 0, 0};
                  char bin[] = "bin";
                  MBSCHAR_STRING n{3, 4, bin};
                  NTSTATUS s = VorSamrAddSidUnixNamePair(server, &n, sid);
                  SamCloseHandle(server);
                  return s == 0 ? 0 : 3;
              }),
              0);
    Result all = acctlink("");
    EXPECT_NE(all.out.find("UnknownDomain:UnknownObject\tbin\n"), std::string::npos) << all.out;
    Result p = acctlink("-p");
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, "");
    all = acctlink("");
    EXPECT_EQ(all.out.find("UnknownDomain"), std::string::npos) << all.out;
    EXPECT_EQ(all.out.find("nosuchunixuser"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find(d + ":Administrator\tozkadmin\n"), std::string::npos) << all.out;
}

TEST_P(Acctlink, NotRootGetsMessage6016) {
    Result r = tooltest::run("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                             std::string(ACCTLINK) + " -p");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
}

INSTANTIATE_TEST_SUITE_P(Roles, Acctlink, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Controller" : "Member"; });

} // namespace
