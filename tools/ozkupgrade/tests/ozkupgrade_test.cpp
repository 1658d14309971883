// ozkupgrade as a program before it reaches a server: the option checks and the usage text,
// the domain that lanman.ini must name, the administrator's password that only comes from the
// terminal or a root-only file, and a server that does not answer the role question.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ledger_fixture.h"
#include "testsupport/support.h"
#include "tooltest.h"

namespace {

using tooltest::quote;
using tooltest::Result;

std::string usage_text() {
    return "Usage: " + std::string(OZKUPGRADE) +
           " [-i file] [-ynYUGAv]\n"
           "   -i file:  use 'file'\n"
           "   -y:       assume a yes response to all questions\n"
           "   -n:       assume a no response to all questions\n"
           "   -Y:       upgrade without asking any questions\n"
           "   -U:       upgrade only user accounts\n"
           "   -G:       upgrade only groups\n"
           "   -A:       upgrade only access entries\n"
           "   -v:       display detailed information about input file\n";
}

const char kInvalid[] = "An invalid combination of arguments is specified.\n";
const char kEither[] = "Either -Y or a combination of -U, -G, and -A must be specified.\n";

Result upgrade(const std::string &args, const std::string &env = "") {
    return tooltest::run(env + " " + std::string(OZKUPGRADE) + " " + args);
}

class Ozkupgrade : public ::testing::Test {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        ASSERT_EQ(ozktest::run_in_child([] {
                      fixture::configure(true);
                      return ::testing::Test::HasFailure() ? 1 : 0;
                  }),
                  0);
        pwfile = ozktest::root_path("admin.pw");
        ASSERT_TRUE(ozktest::write_file(pwfile, std::string(fixture::kAdminPassword) + "\n"));
        ASSERT_EQ(chmod(pwfile.c_str(), 0600), 0);
    }
    std::string pwfile;
};

TEST_F(Ozkupgrade, OptionChecks) {
    struct Row {
        const char *args;
        int status;
        std::string out;
    };
    const std::string usage = usage_text();
    const std::vector<Row> rows = {
        {"-y -n -U", 255, kInvalid + usage},
        {"-Y -y", 255, kInvalid + usage},
        {"-Y -n", 255, kInvalid + usage},
        {"-n -Y -A", 255, kInvalid + usage},
        {"", 255, std::string(kInvalid) + kEither + usage},
        {"-v -y -i x", 255, std::string(kInvalid) + kEither + usage},
        // An unknown option, or -i without its file, shows the usage and succeeds.
        {"-x -Y", 0, usage},
        {"-Y -i", 0, usage},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args);
        Result got = upgrade(r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.out, r.out);
        EXPECT_EQ(got.err, "");
    }
}

TEST_F(Ozkupgrade, NoDomainInLanmanIni) {
    std::string ini = ozktest::read_file(ozktest::root_path("lanman.ini"));
    size_t at = ini.find("[workstation]");
    ASSERT_NE(at, std::string::npos);
    ASSERT_TRUE(ozktest::write_file(ozktest::root_path("lanman.ini"), ini.substr(0, at)));
    Result r = upgrade("-Y", "OZK_ADMIN_PASSWORD_FILE=" + quote(pwfile));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "The domain name is not defined in lanman.ini.\n");
}

TEST_F(Ozkupgrade, AdministratorPassword) {
    // A password file others may read is refused before any logon is set; so is a missing one.
    ASSERT_EQ(chmod(pwfile.c_str(), 0644), 0);
    for (const std::string &file : {pwfile, ozktest::root_path("no.pw")}) {
        SCOPED_TRACE(file);
        Result r = upgrade("-Y", "OZK_ADMIN_PASSWORD_FILE=" + quote(file));
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "setting the logon information\n");
        EXPECT_NE(r.err, "");
        EXPECT_EQ(r.err.find(fixture::kAdminPassword), std::string::npos);
    }
    // A good file sets the logon; with no server to ask for the role the run ends there, and
    // the password is never shown.
    ASSERT_EQ(chmod(pwfile.c_str(), 0600), 0);
    Result r = upgrade("-Y -i " + quote(ozktest::root_path("none.lm2")),
                       "OZK_ADMIN_PASSWORD_FILE=" + quote(pwfile));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "setting the logon information\nlogon information is set\n");
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.err.find(fixture::kAdminPassword), std::string::npos);
    EXPECT_EQ(r.err.find("input file"), std::string::npos);
}

} // namespace
