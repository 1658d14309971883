// permshow as a program over a test root with an ACL store: the lines of one object under each
// display switch, relative names, the letter tables and the listing of the whole store.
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

class Permshow : public ::testing::Test {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        tooltest::install_root(
            PERMSHOW_MSG_DLL_DIR, {"lsasrv.dll", "qvumsg.dll", "samsrv.dll", "netmsg.dll"},
            {"datafiles", "addon/fsaddon", "logs", "tree"}, "[workstation]\ndomain = OZKDOM\n");
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(ozktest::write_file(ozktest::root_path("tree/f"), "x"));
        ASSERT_EQ(ozktest::run_in_child([] {
                      if (!tooltest::provision_controller())
                          return 1;
                      return RegInit(0) == 0 ? 0 : 2;
                  }),
                  0);
        std::string log = ozktest::root_path("gravok.out");
        ASSERT_EQ(system((std::string(PERMSHOW_GRAVOK) + " -N >'" + log + "' 2>&1").c_str()), 0)
            << ozktest::read_file(log);
    }

    static std::string file() { return ozktest::root_path("tree/f"); }

    static Result permshow(const std::string &args, const std::string &cwd = "",
                           const std::string &input = "") {
        return tooltest::run((cwd.empty() ? "" : "cd " + tooltest::quote(cwd) + " && ") +
                                 std::string(PERMSHOW) + " " + args,
                             input);
    }

    // Stores for the path a descriptor of owner and group Administrators with these ACEs, or
    // without a DACL when there are none.
    static bool seed(const std::string &path, std::vector<ACE_TEMPLATE> aces) {
        return ozktest::run_in_child([&] {
                   if (AclOpen(0) != 0 || !SepVariableInitialization())
                       return 1;
                   PSECURITY_DESCRIPTOR sd = nullptr;
                   if (NetpCreateSecurityDescriptor(aces.data(), uint32_t(aces.size()),
                                                    SeAliasAdminsSid, SeAliasAdminsSid, &sd) != 0)
                       return 2;
                   if (aces.empty())
                       RtlSetDaclSecurityDescriptor(sd, 0, nullptr, 0);
                   NTSTATUS st = AclDeleteSD(path.c_str(), nullptr, nullptr, &SeSystemSubject);
                   if (st == 0)
                       st = AclSetSD(path.c_str(), nullptr, nullptr, &SeSystemSubject, 15, sd, 0,
                                     &SepFileMapping);
                   lmfree(sd);
                   return st == 0 && AclClose() == 0 ? 0 : 3;
               }) == 0;
    }
};

TEST_F(Permshow, OneObjectUnderEachSwitch) {
    ASSERT_TRUE(seed(file(), {ACE_TEMPLATE{0, 0, 0, 0x1F01FF, &SeAliasAdminsSid},
                              ACE_TEMPLATE{1, 0x03, 0, 0x1200A9, &SeWorldSid},
                              ACE_TEMPLATE{2, 0x40, 0, 0x1F01FF, &SeWorldSid}}));
    Result r = permshow(file());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string granted = "granted:rwaxdgsGSDcpoY:S-1-5-32-544\n";
    EXPECT_EQ(r.out.substr(0, granted.size()), granted) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << "the audit ACE is skipped";
    EXPECT_EQ(r.out.substr(granted.size(), 7), "denied:");

    r = permshow("-l " + file());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("granted:")),
              "% object name: " + file() + "\n% owner: S-1-5-32-544\n% group: S-1-5-32-544\n")
        << r.out;
    EXPECT_NE(r.out.find("\ndenied:oc--:"), std::string::npos) << r.out;

    // A relative name given in "/" is shown under "/".
    r = permshow("-l " + file().substr(1), "/");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 15 + file().size()), "% object name: " + file()) << r.out;

    ASSERT_TRUE(seed(file(), {}));
    r = permshow("-o " + file());
    EXPECT_EQ(r.out, "% owner: S-1-5-32-544\ndacl: (not present)\n") << r.err;

    r = permshow("/a//b");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "pathname may not contain '//' strings: /a//b\n");
}

TEST_F(Permshow, TablesUsageAndTheWholeStore) {
    Result r = permshow("-M");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 41), "Access Control Flags: valid characters:\n\t");
    EXPECT_NE(r.out.find("\n\nAccess Permission Bits: valid characters:\n\tr\t"), std::string::npos)
        << r.out;
    r = permshow("");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, 7), "usage: ");
    EXPECT_EQ(permshow("-x /").status, 1);

    r = permshow("-E");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("% object name: /\n"), std::string::npos);
    EXPECT_NE(r.out.find("% object name: /$IPC/winreg\n"), std::string::npos);
    // An empty store shows nothing.
    ASSERT_EQ(ozktest::run_in_child([] { return AclOpen(2) == 0 && AclClose() == 0 ? 0 : 1; }), 0);
    r = permshow("-E");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

} // namespace
