// acctedit as a program over a provisioned controller database with a user u1: the usage and
// -n errors, a new password that logs on (from the command line, where it is wiped, and from a
// protected file), -A on the administrator, the account control of -n yes and -n no, a group's
// name that is no user (not a failure), and the failures that end with message 6310.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "accttest.h"
#include "ledger/sam.h"

namespace {

using tooltest::quote;

std::string usage_text() {
    return "usage: " + std::string(ACCTEDIT) +
           " [ option ] domain:user\n"
           "\t-A            user is Administrator in local domain\n"
           "\t-f            ignore failure\n"
           "\t-n \"yes/no\"   set this as a normal account (do not)\n"
           "\t-p  password  set password to \"password\"\n"
           "\t-v            verbose mode\n\n";
}

// The account control bits of a user of the account domain (-1 when it cannot be read).
long control_of(const char *name) {
    std::string file = ozktest::root_path("control.txt");
    int rc = ozktest::run_in_child([&] {
        if (SamIInitialize(0) != 0)
            return 1;
        SAMPR_HANDLE server = nullptr, domain = nullptr, user = nullptr;
        MBSCHAR_STRING n = fixture::str(name);
        uint32_t *rids = nullptr, *kinds = nullptr;
        VOR_SAMPR_USER_INFO_BUFFER *b = nullptr;
        if (SamConnect(nullptr, &server, 0xF003F, nullptr) != 0 ||
            SamOpenDomain(server, 0xF07FF, SeAccountDomainSid, &domain) != 0 ||
            SamLookupNamesInDomain(domain, 1, &n, &rids, &kinds) != 0 ||
            SamOpenUser(domain, 0xF07FF, rids[0], &user) != 0 ||
            VorSamrQueryInformationUser(user, 16, &b) != 0)
            return 2;
        return ozktest::write_file(file, std::to_string(b->Control)) ? 0 : 3;
    });
    return rc == 0 ? std::stol(ozktest::read_file(file)) : -1;
}

class Acctedit : public ::testing::Test {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        accttest::provision(true);
        ASSERT_EQ(ozktest::run_in_child([] { return LedgerAddUser("u1", "daemon", nullptr); }), 0);
    }
};

TEST_F(Acctedit, UsageAndOptionErrors) {
    const std::string u = usage_text();
    accttest::run_rows(ACCTEDIT,
                       {
                           {"", 1, "", u},
                           {"TESTDOM:u1", 1, "", u},
                           {"-p pw -n yes TESTDOM:u1", 1, "", u},
                           {"-p pw TESTDOM", 1, "", u},
                           {"-p pw TESTDOM:", 1, "", u},
                           {"-p pw TESTDOM:u1 extra", 1, "", u},
                           {"-x TESTDOM:u1", 1, "", u},
                           {"-n maybe TESTDOM:u1", 1, "", "Option -n can set only yes or no\n" + u},
                           {"-n '' TESTDOM:u1", 1, "", "Cannot set NULL Account type\n" + u},
                       });
    EXPECT_EQ(control_of("u1"), 0x10);
    accttest::expect_root_only(ACCTEDIT, "-n no TESTDOM:u1");
}

TEST_F(Acctedit, PasswordAndControl) {
    accttest::run_rows(ACCTEDIT, {
                                     {"-p Fresh-Pass1 TESTDOM:u1", 0, "", ""},
                                     // -A on the administrator of the account domain.
                                     {"-A -p Admin-Pass2", 0, "", ""},
                                     // A group is no user: told, and not a failure.
                                     {"-p x TESTDOM:" + quote("Domain Users"), 0, "",
                                      "User: Domain Users is not a SID type User\n"},
                                     {"-n no TESTDOM:u1", 0, "", ""},
                                 });
    EXPECT_EQ(accttest::logon("Administrator", "Admin-Pass2"), 0);
    EXPECT_EQ(control_of("u1"), 0x15);
    accttest::run_rows(ACCTEDIT, {{"-n yes TESTDOM:u1", 0, "", ""}});
    EXPECT_EQ(control_of("u1"), 0x10);
    EXPECT_EQ(accttest::logon("u1", "Fresh-Pass1"), 0);
    // "-" takes the password from the protected file the variable names.
    std::string file = ozktest::root_path("pw");
    ASSERT_TRUE(ozktest::write_file(file, "From-File3\n"));
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    accttest::run_rows("OZK_ADMIN_PASSWORD_FILE=" + quote(file) + " " + ACCTEDIT,
                       {{"-p - TESTDOM:u1", 0, "", ""}});
    EXPECT_EQ(accttest::logon("u1", "From-File3"), 0);
    EXPECT_NE(accttest::logon("u1", "Fresh-Pass1"), 0);
    tooltest::Result s = tooltest::run(std::string(LEDGERFSCK) + " -s");
    EXPECT_EQ(s.status, 0) << s.out;
}

TEST_F(Acctedit, FailuresEndWithMessage6310) {
    accttest::run_rows(ACCTEDIT,
                       {
                           {"-p pw NODOM:u1", 1, "", "Error opening domain NODOM.\n\n"},
                           {"-p pw TESTDOM:nobody", 1, "", "Error opening user nobody.\n\n"},
                       });
}

} // namespace
