// permpurge as a program over a test root with an ACL store: the entries it deletes, the names it
// refuses, names from standard input, and a deletion the store refuses.
#include "core/alloc.h"
#include "ledger/ledger.h"
#include "secstore/acl.h"
#include "secstore/registry.h"
#include "secstore/security.h"
#include "testsupport/support.h"
#include "tooltest.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using tooltest::Result;

class Permpurge : public ::testing::Test {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        tooltest::install_root(
            PERMPURGE_MSG_DLL_DIR, {"lsasrv.dll", "qvumsg.dll", "samsrv.dll", "netmsg.dll"},
            {"datafiles", "addon/fsaddon", "logs", "tree"}, "[workstation]\ndomain = OZKDOM\n");
        if (HasFatalFailure())
            return;
        for (const char *f : {"tree/a", "tree/b", "tree/c"})
            ASSERT_TRUE(ozktest::write_file(ozktest::root_path(f), "x"));
        ASSERT_EQ(ozktest::run_in_child([] {
                      if (!tooltest::provision_controller())
                          return 1;
                      return RegInit(0) == 0 ? 0 : 2;
                  }),
                  0);
        std::string log = ozktest::root_path("gravok.out");
        ASSERT_EQ(system((std::string(PERMPURGE_GRAVOK) + " -N >'" + log + "' 2>&1").c_str()), 0)
            << ozktest::read_file(log);
        ASSERT_TRUE(seed({tree("a"), tree("b"), tree("c")}));
    }

    static std::string tree(const char *name) { return ozktest::root_path("tree/") + name; }

    static Result permpurge(const std::string &args, const std::string &input = "",
                            const std::string &env = "", const std::string &cwd = "") {
        return tooltest::run((cwd.empty() ? "" : "cd " + tooltest::quote(cwd) + " && ") + env +
                                 std::string(PERMPURGE) + " " + args,
                             input);
    }

    static bool seed(const std::vector<std::string> &paths) {
        return ozktest::run_in_child([&] {
                   if (AclOpen(0) != 0 || !SepVariableInitialization())
                       return 1;
                   ACE_TEMPLATE ace{0, 0, 0, 0x1200A9, &SeWorldSid};
                   for (const std::string &p : paths) {
                       PSECURITY_DESCRIPTOR sd = nullptr;
                       if (NetpCreateSecurityDescriptor(&ace, 1, SeAliasAdminsSid, SeAliasAdminsSid,
                                                        &sd) != 0 ||
                           AclSetSD(p.c_str(), nullptr, nullptr, &SeSystemSubject, 15, sd, 0,
                                    &SepFileMapping) != 0)
                           return 2;
                       lmfree(sd);
                   }
                   return AclClose() == 0 ? 0 : 3;
               }) == 0;
    }

    static bool has_entry(const std::string &path) {
        std::string s;
        return tooltest::stored_sd(path, 15, &s) == 0;
    }
};

TEST_F(Permpurge, RemovesAndRefuses) {
    Result r = permpurge(tree("a"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ACL for \"" + tree("a") + "\" removed\n");
    EXPECT_FALSE(has_entry(tree("a")));
    EXPECT_TRUE(has_entry(tree("b")));
    // A second run deletes nothing and says the same.
    r = permpurge(tree("a"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ACL for \"" + tree("a") + "\" removed\n");

    r = permpurge("/no/such/file");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Object doesn't exist or FSI_getpathid failed"), std::string::npos)
        << r.err;

    // A relative name given in "/" is the name under "/"; the line names it as given.
    std::string rel = tree("b").substr(1);
    r = permpurge("-v " + rel, "", "", "/");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "checking: " + rel + "\nACL for \"" + rel + "\" removed\n");
    EXPECT_FALSE(has_entry(tree("b")));

    for (const char *bad : {"/x//y", "/x/./y", "/x/../y"}) {
        r = permpurge(bad);
        EXPECT_EQ(r.status, 255) << bad;
        EXPECT_EQ(r.err.substr(r.err.size() - strlen(bad) - 3), std::string(": ") + bad + "\n");
        EXPECT_EQ(r.err.substr(0, 24), "pathname may not contain") << r.err;
    }
    r = permpurge("");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "usage: " + std::string(PERMPURGE) + " [ -v ] [ Objectname ... | - ]\n");
    EXPECT_EQ(permpurge("-x /a").status, 1);
}

// "a - b" takes the lines of standard input between a and b; a failing line ends the run.
TEST_F(Permpurge, NamesFromStandardInput) {
    Result r = permpurge(tree("a") + " - " + tree("c"), tree("b") + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ACL for \"" + tree("a") + "\" removed\nACL for \"" + tree("b") +
                         "\" removed\nACL for \"" + tree("c") + "\" removed\n");
    ASSERT_TRUE(seed({tree("a"), tree("c")}));
    r = permpurge("- " + tree("c"), tree("a") + "\n/no/such\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "ACL for \"" + tree("a") + "\" removed\n");
    EXPECT_TRUE(has_entry(tree("c")));
    // A line longer than a name may be is refused whole.
    r = permpurge("-", "/" + std::string(1100, 'n') + "\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
}

// A deletion the store refuses fails the name: no "removed" line, its status, exit 255.
TEST_F(Permpurge, FailedDeletionFailsTheName) {
    Result r =
        permpurge(tree("a") + " " + tree("b"), "",
                  "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + std::string(FAULT_SHIM) +
                      " OZKTEST_FAIL_DELETE=1 ");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("0xC0000001"), std::string::npos) << r.err;
    EXPECT_TRUE(has_entry(tree("a")));
    EXPECT_TRUE(has_entry(tree("b")));
}

} // namespace
