// Helpers of the tests that run an accounts tool as a program: a provisioned database of a
// controller or a member server in the test root, and tables of command lines with the exact
// standard output, standard error and exit status each must give.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/crypto.h"
#include "ledger/ledger.h"
#include "ledger_fixture.h"
#include "secstore/security.h"
#include "testsupport/support.h"
#include "tooltest.h"

namespace accttest {

// The database of the role (lanman.ini with it), made in a child; ledgerfsck's file-system
// add-on directory made too.
inline void provision(bool controller) {
    for (const char *d : {"datafiles", "domains", "samsave"})
        ozktest::remove_tree(ozktest::root_path(d));
    ASSERT_EQ(system(("mkdir -p " + tooltest::quote(ozktest::root_path("addon/fsaddon"))).c_str()),
              0);
    ASSERT_EQ(ozktest::run_in_child([controller] {
                  fixture::provision(controller);
                  return ::testing::Test::HasFailure() ? 1 : 0;
              }),
              0);
}

struct Row {
    std::string args;
    int status;
    std::string out, err;
};

// Runs program with each row's arguments and compares all three results.
inline void run_rows(const std::string &program, const std::vector<Row> &rows) {
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args);
        tooltest::Result got = tooltest::run(program + " " + r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.out, r.out);
        EXPECT_EQ(got.err, r.err);
    }
}

// Runs the program as nobody: message 6016 and status 1.
inline void expect_root_only(const std::string &program, const std::string &args) {
    tooltest::Result r =
        tooltest::run("setpriv --reuid=65534 --regid=65534 --clear-groups " + program + " " + args);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
}

// A network logon of name with password pw through the library's check, in a child: 0 when it
// succeeds, else a status of the child.
inline int logon(const std::string &name, const std::string &pw) {
    return ozktest::exit_code(ozktest::run_in_child([&] {
        if (SamIInitialize(0) != 0)
            return 100;
        static const uint8_t challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint8_t nt[16], lm[16], response[24];
        fixture::owfs(pw.c_str(), nt, lm);
        SystemFunction009(challenge, nt, response);
        LEDGER_NETWORK_LOGON l{};
        l.ServerName = fixture::str("TESTPDC");
        l.LogonDomainName = fixture::str("TESTDOM");
        l.UserName = fixture::str(name.c_str());
        l.Workstation = fixture::str("");
        memcpy(l.Challenge, challenge, 8);
        l.NtResponse = response;
        l.NtResponseLength = 24;
        LEDGER_USER_INFO *ui = nullptr;
        NTSTATUS s = SampUserCheck(SeAccountDomainHandle, 1, 1, &l, &SeAccountDomainName,
                                   SeAccountDomainSid, 2, &ui);
        lmfree(ui);
        return s == 0 ? 0 : 1;
    }));
}

} // namespace accttest
