// replwait as a program: it refuses a caller who is not root and a server that is not running
// (no shared memory), each with its own line on standard output. The wait itself needs the
// running server's netlogon and belongs to the test bed.
#include <gtest/gtest.h>

#include "accttest.h"

namespace {

TEST(Replwait, RefusesWithoutRootOrServer) {
    OZK_REQUIRE_ROOT();
    accttest::provision(false);
    tooltest::Result r = tooltest::run("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                       std::string(REPLWAIT));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR: You must be root to run this command!\n");
    accttest::run_rows(REPLWAIT, {{"", 1, "ERROR: Server Not Started!\n", ""}});
}

} // namespace
