// realmname as a program over a provisioned controller database: the usage errors (the name
// given twice included), a name the library refuses, and a new name that the library sees and,
// with the account file, the policy and lanman.ini moved to it, ledgerfsck finds clean.
#include <gtest/gtest.h>

#include "accttest.h"
#include "core/ini.h"
#include "secstore/security.h"

namespace {

std::string usage_text() {
    return "\nThis command replaces the domain name in the server database.\nThis command should "
           "not be executed while the server is running.\n\nusage: " +
           std::string(REALMNAME) + " [-n new_domain_name]\n";
}

// The account domain's name as the library starts with it.
std::string domain_name() {
    std::string file = ozktest::root_path("name.txt");
    int rc = ozktest::run_in_child([&] {
        if (SamIInitialize(0) != 0)
            return 1;
        return ozktest::write_file(
                   file, std::string(SeAccountDomainName.Buffer, SeAccountDomainName.Length))
                   ? 0
                   : 2;
    });
    return rc == 0 ? ozktest::read_file(file) : "error";
}

TEST(Realmname, UsageErrors) {
    OZK_REQUIRE_ROOT();
    accttest::provision(true);
    const std::string u = usage_text(), missing = "ERROR:  You must specify the domain name.\n";
    accttest::run_rows(REALMNAME, {
                                      {"", 255, "", missing + u},
                                      {"-n A -n B", 255, "", missing + u},
                                      {"-n A extra", 255, "", missing + u},
                                      {"-n", 255, "", u},
                                      {"-x", 255, "", u},
                                      {"-?", 0, "", u},
                                      // Longer than a domain name may be.
                                      {"-n ABCDEFGHIJKLMNOP", 255, "", ""},
                                  });
    EXPECT_EQ(domain_name(), "TESTDOM");
    accttest::expect_root_only(REALMNAME, "-n NEWDOM");
}

TEST(Realmname, NewNameIsTheDomains) {
    OZK_REQUIRE_ROOT();
    accttest::provision(true);
    accttest::run_rows(REALMNAME, {{"-n NEWDOM", 0, "", ""}});
    EXPECT_EQ(domain_name(), "NEWDOM");
    // A controller's account file is named after lanman.ini's domain, and its policy names the
    // domain as its primary: the administrator moves the file and its side files, and renames
    // the primary domain with policyname.
    accttest::run_rows(POLICYNAME, {{"NEWDOM", 0, "", ""}});
    std::string ini = ozktest::read_file(ozktest::root_path("lanman.ini"));
    ini.replace(ini.find("domain=TESTDOM"), 14, "domain=NEWDOM");
    ASSERT_TRUE(ozktest::write_file(ozktest::root_path("lanman.ini"), ini));
    std::string dir = tooltest::quote(ozktest::root_path("domains"));
    ASSERT_EQ(
        system(("cd " + dir + " && for f in TESTDOM*; do mv \"$f\" \"NEWDOM${f#TESTDOM}\"; done")
                   .c_str()),
        0);
    tooltest::Result s = tooltest::run(std::string(LEDGERFSCK) + " -s");
    EXPECT_EQ(s.status, 0) << s.out << s.err;
}

} // namespace
