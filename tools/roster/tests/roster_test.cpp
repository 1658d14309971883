// roster as a program over a provisioned controller database: the usage errors, creating and
// destroying users, global groups and aliases (in the account domain and in Builtin), the kind
// checks that refuse a name of the wrong kind, every fatal report, and the database left clean
// for ledgerfsck.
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

const char kDone[] = "\nAll Operations were successfully completed\n";

std::string usage_text() {
    return "usage: " + std::string(ROSTER) +
           " -CDV domain:user\n"
           "\t\t-LGRV domain:group\n"
           "\t-C            create the named user\n"
           "\t-D            destroy the named user\n"
           "\t-L            add the named local group\n"
           "\t-G            add the named global group\n"
           "\t-R            destroy the named group\n"
           "\t-v            verbose mode\n\n";
}

// The fatal report of message 6310 with its text.
std::string report(const std::string &text) {
    return text + " - \n";
}

class Roster : public ::testing::Test {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        for (const char *d : {"datafiles", "domains", "samsave"})
            ozktest::remove_tree(ozktest::root_path(d));
        ASSERT_EQ(system(("mkdir -p " + quote(ozktest::root_path("addon/fsaddon"))).c_str()), 0);
        ASSERT_EQ(ozktest::run_in_child([] {
                      fixture::provision(true);
                      return ::testing::Test::HasFailure() ? 1 : 0;
                  }),
                  0);
    }
};

struct Row {
    std::string args;
    int status;
    std::string out, err;
};

void run_rows(const std::vector<Row> &rows) {
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args);
        Result got = tooltest::run(std::string(ROSTER) + " " + r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.out, r.out);
        EXPECT_EQ(got.err, r.err);
    }
}

// The kind of a name in a domain (0 when it is not there).
uint32_t kind_of(const char *domain, const char *name) {
    return (uint32_t)ozktest::exit_code(ozktest::run_in_child([&] {
        if (SamIInitialize(0) != 0)
            return 100;
        SAMPR_HANDLE server = nullptr, dh = nullptr;
        MBSCHAR_STRING dn = fixture::str(domain), n = fixture::str(name);
        PSID dsid = nullptr;
        uint32_t *rids = nullptr, *kinds = nullptr;
        if (SamConnect(nullptr, &server, 0xF003F, nullptr) != 0 ||
            SamLookupDomainInSamServer(server, &dn, &dsid) != 0 ||
            SamOpenDomain(server, 0xF07FF, dsid, &dh) != 0)
            return 101;
        int kind = SamLookupNamesInDomain(dh, 1, &n, &rids, &kinds) == 0 ? (int)kinds[0] : 0;
        SamCloseHandle(dh);
        SamCloseHandle(server);
        return kind;
    }));
}

TEST_F(Roster, UsageErrors) {
    const std::string u = usage_text();
    run_rows({
        {"", 1, "", u},
        {"-C", 1, "", u},
        {"-C -G TESTDOM:x", 1, "", u},
        {"-v TESTDOM:x", 1, "", u},
        {"-C TESTDOM", 1, "", u},
        {"-C TESTDOM:", 1, "", u},
        {"-C TESTDOM:a TESTDOM:b", 1, "", u},
        {"-? TESTDOM:x", 1, "", u},
        {"-x TESTDOM:x", 1, "", u},
        {"-C TESTDOM:" + std::string(257, 'n'), 1, "", u},
    });
    EXPECT_EQ(kind_of("TESTDOM", "x"), 0u);
}

TEST_F(Roster, UsersAndGroups) {
    const std::string u = usage_text();
    run_rows({
        {"-C TESTDOM:newuser", 0, kDone, ""},
        {"-C TESTDOM:NEWUSER", 1, "",
         "User NEWUSER already exists.\n" + report("Adding User in Domain failed")},
        {"-G TESTDOM:newuser", 1, "",
         "Error adding global group newuser to domain TESTDOM.\nUser newuser already exists.\n" +
             report("Adding Group in Domain failed")},
        {"-G TESTDOM:grp", 0, kDone, ""},
        {"-L TESTDOM:loc", 0, kDone, ""},
        {"-L Builtin:bloc", 0, kDone, ""},
        {"-C TESTDOM:grp", 1, "",
         "Global group grp already exists.\n" + report("Adding User in Domain failed")},
        {"-L TESTDOM:loc", 1, "",
         "Error adding local group loc to domain TESTDOM.\nLocal group loc already exists.\n" +
             report("Adding Group in Domain failed")},
        // The wrong kind of name: the usage text, and nothing is deleted.
        {"-D TESTDOM:grp", 1, "", u},
        {"-R TESTDOM:newuser", 1, "", u},
    });
    EXPECT_EQ(kind_of("TESTDOM", "newuser"), 1u);
    EXPECT_EQ(kind_of("TESTDOM", "grp"), 2u);
    EXPECT_EQ(kind_of("TESTDOM", "loc"), 4u);
    EXPECT_EQ(kind_of("Builtin", "bloc"), 4u);
    Result s = tooltest::run(std::string(LEDGERFSCK) + " -s");
    EXPECT_EQ(s.status, 0) << s.out;

    run_rows({
        {"-R TESTDOM:grp", 0, kDone, ""},
        {"-R TESTDOM:loc", 0, kDone, ""},
        {"-R Builtin:bloc", 0, kDone, ""},
        {"-D TESTDOM:newuser", 0, kDone, ""},
        {"-D TESTDOM:newuser", 1, "", report("Lookup User name in Domain failed")},
        {"-R TESTDOM:grp", 1, "", report("Lookup Group name in Domain failed")},
    });
    for (const char *n : {"newuser", "grp", "loc"})
        EXPECT_EQ(kind_of("TESTDOM", n), 0u) << n;
    EXPECT_EQ(kind_of("Builtin", "bloc"), 0u);
    s = tooltest::run(std::string(LEDGERFSCK) + " -s");
    EXPECT_EQ(s.status, 0) << s.out;
}

TEST_F(Roster, FailuresOfTheLibrary) {
    run_rows({
        {"-C NODOM:x", 1, "", report("Lookup Domain name in Server failed")},
        // The built-in accounts cannot be deleted.
        {"-D TESTDOM:Administrator", 1, "",
         "Error removing user Administrator from domain TESTDOM.\n" +
             report("Removal of User failed for TESTDOM:Administrator")},
        {"-R Builtin:Administrators", 1, "",
         "Error removing local group Administrators from domain Builtin.\n" +
             report("Removal of Group failed for Builtin:Administrators")},
    });
    EXPECT_EQ(kind_of("TESTDOM", "Administrator"), 1u);
}

TEST_F(Roster, VerboseTellsTheNewUser) {
    Result r = tooltest::run(std::string(ROSTER) + " -v -C TESTDOM:vuser");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "User vuser created in domain TESTDOM with relative id 1000\n" + std::string(kDone));
    r = tooltest::run(std::string(ROSTER) + " -C -v TESTDOM:vuser");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "User vuser already exists.\nroster: user vuser was not created in domain "
                     "TESTDOM\n" +
                         report("Adding User in Domain failed"));
}

TEST_F(Roster, NotRootGetsMessage6016) {
    Result r = tooltest::run("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                             std::string(ROSTER) + " -C TESTDOM:x");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(kind_of("TESTDOM", "x"), 0u);
}

} // namespace
