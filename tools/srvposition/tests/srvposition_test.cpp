// srvposition as a program over a provisioned controller and member database: the usage
// errors and each line in its order.
#include <gtest/gtest.h>

#include "accttest.h"

namespace {

using accttest::Row;

std::string usage_text() {
    return "usage: " + std::string(SRVPOSITION) +
           " -drp\n  -d Print the name of the server's domain.\n  -r Print the current server "
           "role.\n  -p Print the name of the server's primary.\n";
}

class Srvposition : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        accttest::provision(GetParam());
    }
};

TEST_P(Srvposition, UsageErrors) {
    const std::string u = usage_text();
    accttest::run_rows(SRVPOSITION, {
                                        {"", 255, "", u},
                                        {"-r -r", 255, "", u},
                                        {"-d -dp", 255, "", u},
                                        {"-d extra", 255, "", u},
                                        {"-x", 255, "", u},
                                        {"-?", 0, "", u},
                                    });
    accttest::expect_root_only(SRVPOSITION, "-d");
}

TEST_P(Srvposition, LinesInTheirOrder) {
    if (GetParam()) {
        accttest::run_rows(SRVPOSITION, {
                                            {"-d -r", 0, "TESTDOM\nprimary\n", ""},
                                            {"-p -r -d", 0, "TESTDOM\nprimary\nTESTPDC\n", ""},
                                            {"-rp", 0, "primary\nTESTPDC\n", ""},
                                        });
    } else {
        // A member server prints the primary its account domain records (provisioning
        // records its own name).
        accttest::run_rows(SRVPOSITION, {
                                            {"-d -r", 0, "TESTDOM\nmember\n", ""},
                                            {"-p", 0, "TESTSRV\n", ""},
                                        });
    }
}

INSTANTIATE_TEST_SUITE_P(Roles, Srvposition, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Controller" : "Member"; });

} // namespace
