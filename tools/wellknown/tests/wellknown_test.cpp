// wellknown as a program over a provisioned controller database: one name (any case) without a
// line end, the raw bytes of -b, the domain rows with their names, the whole table in its
// order, and the errors.
#include <gtest/gtest.h>

#include "accttest.h"
#include "secstore/security.h"

namespace {

std::string usage_text() {
    std::string p = WELLKNOWN;
    return "usage: " + p +
           " [ -b ][ AccountName ]\n\tdisplays the string form of the SID for 'AccountName'.\n\t"
           "'AccountName' must be one of the explicitly supported accounts.\n\t" +
           p +
           " called without arguments displays all supported\n\t'AccountNames', and their "
           "mappings\n\t-b option causes SID to be printed as hexadecimal value\n";
}

// The account domain's SID in text form.
std::string account_sid() {
    std::string file = ozktest::root_path("sid.txt");
    int rc = ozktest::run_in_child([&] {
        if (SamIInitialize(0) != 0)
            return 1;
        return ozktest::write_file(file, ozktest::sid_text(SeAccountDomainSid)) ? 0 : 2;
    });
    return rc == 0 ? ozktest::read_file(file) : "error";
}

TEST(Wellknown, NamesAndTable) {
    OZK_REQUIRE_ROOT();
    accttest::provision(true);
    const std::string u = usage_text(), d = account_sid();
    accttest::run_rows(
        WELLKNOWN,
        {
            {"everyone", 0, "S-1-1-0", ""},
            {"ADMINISTRATORS", 0, "S-1-5-32-544", ""},
            {"-b Replicator", 0, "01 02 00 00 00 00 00 05 20 00 00 00 28 02 00 00 ", ""},
            {"AccountDomain", 0, "(TESTDOM), " + d, ""},
            {"DomainGuest", 0, d + "-501", ""},
            {"bogus", 1, "", "Name <bogus> not reported by " + std::string(WELLKNOWN) + "\n"},
            {"a b", 1, "", u},
            {"-x", 1, "", u},
        });
    tooltest::Result all = tooltest::run(WELLKNOWN);
    EXPECT_EQ(all.status, 0);
    const char *names[] = {"Null",
                           "Everyone",
                           "AuthenticatedUsers",
                           "Local",
                           "CreatorOwner",
                           "CreatorGroup",
                           "LocalSystem",
                           "Administrators",
                           "Users",
                           "Guests",
                           "PowerUsers",
                           "AccountOperators",
                           "ServerOperators",
                           "PrintOperators",
                           "BackupOperators",
                           "PrimaryDomain",
                           "AccountDomain",
                           "BuiltinDomain",
                           "Replicator",
                           "DomainAdmin",
                           "DomainGuest"};
    size_t at = 0;
    for (const char *n : names) {
        size_t found = all.out.find(std::string(n) + "\t", at);
        ASSERT_NE(found, std::string::npos) << n;
        EXPECT_TRUE(found == 0 || all.out[found - 1] == '\n') << n;
        at = found + 1;
    }
    EXPECT_EQ(all.out.compare(0, 13, "Null\tS-1-0-0\n"), 0) << all.out;
    EXPECT_NE(all.out.find("\nDomainAdmin\t" + d + "-500\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("\nBuiltinDomain\tS-1-5-32\n"), std::string::npos) << all.out;
    accttest::expect_root_only(WELLKNOWN, "Everyone");
}

} // namespace
