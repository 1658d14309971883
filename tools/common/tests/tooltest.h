// Helpers of the tests that run a tool as a program over a test root: the root's message
// libraries and lanman.ini, an accounts database, running the tool, and reading back the
// descriptor the ACL store holds for a path.
#pragma once

#include "core/alloc.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "ledger/ledger.h"
#include "secstore/acl.h"
#include "secstore/registry.h"
#include "secstore/security.h"
#include "secstore/share.h"
#include "testsupport/ntfixtures.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <initializer_list>
#include <string>

namespace tooltest {

struct Result {
    int status;
    std::string out, err;
};

// A text quoted for the shell.
inline std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Makes the directories under the root, installs the message libraries from src in
// shares/qvu/system32 and writes lanman.ini naming them, followed by the extra lines.
inline void install_root(const std::string &src, std::initializer_list<const char *> dlls,
                         std::initializer_list<const char *> dirs, const std::string &ini_extra) {
    std::string dir = ozktest::root_path("shares/qvu/system32");
    std::string cmd = "mkdir -p " + quote(dir);
    for (const char *d : dirs)
        cmd += " " + quote(ozktest::root_path(d));
    ASSERT_EQ(system(cmd.c_str()), 0);
    for (const char *name : dlls) {
        std::string data = ozktest::read_file(src + "/" + name);
        ASSERT_FALSE(data.empty()) << name;
        ASSERT_TRUE(ozktest::write_file(dir + "/" + name, data));
    }
    ASSERT_TRUE(ozktest::write_file(ozktest::root_path("lanman.ini"),
                                    "[ozkserver]\ndll_dir = " + dir + "\n" + ini_extra));
}

// A new accounts database of a domain controller; true when it was made.
inline bool provision_controller() {
    uint8_t nt[16] = {1, 2, 3};
    return LedgerProvision(LEDGER_ROLE_CONTROLLER, nt) == 0;
}

// Runs the command line with standard input from the text (in the root's file of that name) and
// standard output and error caught.
inline Result run(const std::string &cmd, const std::string &input = "",
                  const std::string &in_name = "in") {
    std::string in = ozktest::root_path(in_name), out = ozktest::root_path("out"),
                err = ozktest::root_path("err");
    EXPECT_TRUE(ozktest::write_file(in, input));
    int st = system((cmd + " <" + quote(in) + " >" + quote(out) + " 2>" + quote(err)).c_str());
    return Result{WIFEXITED(st) ? WEXITSTATUS(st) : -1, ozktest::read_file(out),
                  ozktest::read_file(err)};
}

// Reads, in a child, the descriptor the ACL store holds for exactly this path, with the parts
// the information bits ask for, as "O:.. G:.. D:.." and " S:.." when the SACL is asked for; an
// ACL that is not present reads "-". Returns the child's wait status: 0 when text was set, exit
// code 2 when the path has no descriptor.
inline int stored_sd(const std::string &path, uint32_t info, std::string *text) {
    std::string file = ozktest::root_path("sd.txt");
    ozktest::remove_tree(file);
    int rc = ozktest::run_in_child([&] {
        if (AclOpen(0) != 0)
            return 1;
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (AclQueryExistingSD(path.c_str(), nullptr, nullptr, &SeSystemSubject, info, &sd, 0,
                               &SepFileMapping) != 0)
            return 2;
        PSID owner = nullptr, group = nullptr;
        PACL dacl = nullptr, sacl = nullptr;
        BOOLEAN dp = 0, sp = 0, def = 0;
        RtlGetOwnerSecurityDescriptor(sd, &owner, &def);
        RtlGetGroupSecurityDescriptor(sd, &group, &def);
        RtlGetDaclSecurityDescriptor(sd, &dp, &dacl, &def);
        std::string s = "O:" + ozktest::sid_text(owner) + " G:" + ozktest::sid_text(group) +
                        " D:" + (dp ? ozktest::acl_text(dacl) : "-");
        if (info & 8) {
            RtlGetSaclSecurityDescriptor(sd, &sp, &sacl, &def);
            s += " S:" + (sp ? ozktest::acl_text(sacl) : std::string("-"));
        }
        lmfree(sd);
        return ozktest::write_file(file, s) ? 0 : 3;
    });
    if (rc == 0)
        *text = ozktest::read_file(file);
    return rc;
}

// A test root with the message libraries, a registry and an empty share database, for the tools
// that fill the share database.
inline void install_share_root(const std::string &src) {
    install_root(src, {"lsasrv.dll", "qvumsg.dll", "samsrv.dll", "netmsg.dll"}, {"datafiles"}, "");
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_EQ(ozktest::run_in_child([] {
                  if (RegInit(0) != 0)
                      return 1;
                  return Share_open(SHARE_OPEN_CREATE) == 1 ? 0 : 2;
              }),
              0);
}

} // namespace tooltest
