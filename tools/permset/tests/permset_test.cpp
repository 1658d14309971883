// permset as a program over a test root with an accounts database and a fresh ACL store: the
// entries it writes read back through the store, the merge with what an object had, delete and
// replace, names from standard input, and the inputs it refuses without changing anything.
#include "core/alloc.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "ledger/ledger.h"
#include "secstore/acl.h"
#include "secstore/registry.h"
#include "secstore/security.h"
#include "testsupport/ntfixtures.h"
#include "testsupport/support.h"
#include "tooltest.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

using ozktest::acl_text;
using ozktest::sid_text;
using tooltest::Result;

const std::string Admins = "S-1-5-32-544", Guests = "S-1-5-32-546", World = "S-1-1-0";

class Permset : public ::testing::Test {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        tooltest::install_root(
            PERMSET_MSG_DLL_DIR, {"lsasrv.dll", "qvumsg.dll", "samsrv.dll", "netmsg.dll"},
            {"datafiles", "addon/fsaddon", "logs", "tree/sub"}, "[workstation]\ndomain = OZKDOM\n");
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(ozktest::write_file(ozktest::root_path("tree/file"), "x"));
        ASSERT_EQ(ozktest::run_in_child([] {
                      if (!tooltest::provision_controller())
                          return 1;
                      return RegInit(0) == 0 ? 0 : 2;
                  }),
                  0);
        // A new store with the standard ACLs (the root grants Everyone reading, inherited).
        std::string log = ozktest::root_path("gravok.out");
        ASSERT_EQ(system((std::string(PERMSET_GRAVOK) + " -N >'" + log + "' 2>&1").c_str()), 0)
            << ozktest::read_file(log);
    }

    static Result permset(const std::string &args, const std::string &input = "",
                          const std::string &cwd = "") {
        return tooltest::run((cwd.empty() ? "" : "cd " + tooltest::quote(cwd) + " && ") +
                                 std::string(PERMSET) + " " + args,
                             input);
    }

    // The descriptor stored for exactly this path as "O:.. G:.. D:.. S:..", "none" without one.
    static std::string stored(const std::string &path) {
        std::string s;
        int rc = tooltest::stored_sd(path, 15, &s);
        if (rc == 0)
            return s;
        return WIFEXITED(rc) && WEXITSTATUS(rc) == 2 ? "none" : "error";
    }
    static std::string dacl_of(const std::string &path) {
        std::string s = stored(path);
        size_t d = s.find(" D:"), e = s.find(" S:");
        return d == std::string::npos ? s : s.substr(d + 3, e - d - 3);
    }
    // The first entry of the stored DACL.
    static std::string first_ace(const std::string &path) {
        std::string d = dacl_of(path);
        return d.substr(0, d.find(';'));
    }
    static std::string sacl_of(const std::string &path) {
        std::string s = stored(path);
        size_t e = s.find(" S:");
        return e == std::string::npos ? s : s.substr(e + 3);
    }

    // Stores a descriptor with owner and group Administrators, the ACEs and an audit ACE.
    static bool seed(const std::string &path, std::vector<ACE_TEMPLATE> aces) {
        return ozktest::run_in_child([&] {
                   if (AclOpen(0) != 0 || !SepVariableInitialization())
                       return 1;
                   PSECURITY_DESCRIPTOR sd = nullptr;
                   if (NetpCreateSecurityDescriptor(aces.data(), uint32_t(aces.size()),
                                                    SeAliasAdminsSid, SeAliasAdminsSid, &sd) != 0 ||
                       AclSetSD(path.c_str(), nullptr, nullptr, &SeSystemSubject, 15, sd, 0,
                                &SepFileMapping) != 0)
                       return 2;
                   lmfree(sd);
                   return AclClose() == 0 ? 0 : 3;
               }) == 0;
    }
};

constexpr const char *kUsageHead = "usage: ";

// Options and arguments refused with the usage text (and a line naming the fault where there is
// one); the object named gets no descriptor.
TEST_F(Permset, RefusedCommandLines) {
    std::string f = ozktest::root_path("tree/file");
    std::string out = ozktest::root_path("tree/out.txt");
    struct {
        std::string args;
        const char *err; // a line standard error holds
    } rows[] = {
        {"", kUsageHead},
        {f, kUsageHead},
        {"-x " + f, kUsageHead},
        {"-G rq:Everyone " + f, "Invalid Access Mask string."},
        {"-B r " + f, kUsageHead},
        {"-G r:Nobody " + f, "unknown account name 'Nobody'"},
        {"-G r:everyone " + f, "unknown account name"},
        {"-o Nobody " + f, "unknown account name"},
        {"-g '' " + f, "unknown account name"},
        {"-a rw:AliasAdmins:both " + f, kUsageHead},
        {"-a rw:AliasAdmins: " + f, kUsageHead},
        {"-a rw " + f, kUsageHead},
        {"-a z:AliasAdmins " + f, "Invalid Access Mask string."},
        {"-G " + std::string(30, 'r') + ":Everyone " + f, "longer than 29"},
        {"-a " + std::string(300, 'r') + ":Everyone " + f, "longer than 299"},
        {"-G r:Everyone -O /nonexistent/dir/out " + f, "error opening output file"},
    };
    for (auto &row : rows) {
        Result r = permset(row.args);
        EXPECT_EQ(r.status, 1) << row.args;
        EXPECT_NE(r.err.find(row.err), std::string::npos) << row.args << ": " << r.err;
        EXPECT_NE(r.err.find(kUsageHead), std::string::npos) << row.args << ": " << r.err;
        EXPECT_EQ(stored(f), "none") << row.args;
    }
    // A mask of exactly 29 letters still counts.
    Result r = permset("-G " + std::string(29, 'r') + ":Everyone " + f);
    EXPECT_EQ(r.status, 0) << r.err;
    r = permset("-?");
    EXPECT_NE(r.err.find("\t-a mask:name[:success|:failure|:all]\tset audit ACE\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("\t-v\t\tverbose mode\n"), std::string::npos);
    EXPECT_EQ(r.err.substr(0, strlen(PERMSET) + 7), std::string("usage: ") + PERMSET);
    // The bad mask shows the letters that may be used.
    r = permset("-G rq:Everyone " + f);
    EXPECT_NE(r.err.find("synchronize"), std::string::npos) << r.err;
}

TEST_F(Permset, RefusesOtherUsers) {
    std::string f = ozktest::root_path("tree/file");
    std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(PERMSET) +
                      " -G r:Everyone " + f + " 2>" + ozktest::root_path("err");
    int st = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(ozktest::read_file(ozktest::root_path("err")),
              std::string(PERMSET) + ": must be run as root.\n");
    EXPECT_EQ(stored(f), "none");
}

// A grant or deny replaces the entries of its own type and SID and keeps every other entry,
// with its mask and flags, after the new ones; only the DACL changes.
TEST_F(Permset, GrantAndDenyMergeWithStoredEntries) {
    std::string f = ozktest::root_path("tree/file");
    auto reseed = [&] {
        return seed(f, {ACE_TEMPLATE{0, 0, 0, 0x1F01FF, &SeAliasAdminsSid},
                        ACE_TEMPLATE{0, 0x3, 0, 0x1200A9, &SeAliasGuestsSid},
                        ACE_TEMPLATE{1, 0x1, 0, 0x2, &SeWorldSid},
                        ACE_TEMPLATE{2, 0, 0x80, 0x1, &SeWorldSid}});
    };
    struct {
        const char *options;
        std::string dacl;
    } rows[] = {
        {"-G rwx:AliasAdmins", "0/0/23/" + Admins + ";0/3/1200a9/" + Guests + ";1/1/2/" + World},
        // Only the first option's type and SID are replaced: the stored Guests entry stays.
        {"-G r:AliasAdmins -G r:AliasGuests",
         "0/0/1/" + Admins + ";0/0/1/" + Guests + ";0/3/1200a9/" + Guests + ";1/1/2/" + World},
        {"-B w:Everyone", "1/0/2/" + World + ";0/0/1f01ff/" + Admins + ";0/3/1200a9/" + Guests},
        // Allowed and denied entries of one SID are different entries.
        {"-G r:Everyone",
         "0/0/1/" + World + ";0/0/1f01ff/" + Admins + ";0/3/1200a9/" + Guests + ";1/1/2/" + World},
        {"-B D:AliasGuests -G c:AliasGuests", "1/0/10000/" + Guests + ";0/0/20000/" + Guests +
                                                  ";0/0/1f01ff/" + Admins + ";0/3/1200a9/" +
                                                  Guests + ";1/1/2/" + World},
    };
    for (auto &row : rows) {
        ASSERT_TRUE(reseed());
        Result r = permset(std::string(row.options) + " " + f);
        EXPECT_EQ(r.status, 0) << row.options << ": " << r.err;
        std::string s = stored(f);
        EXPECT_EQ(dacl_of(f), row.dacl) << row.options;
        EXPECT_EQ(s.substr(0, s.find(" D:")), "O:" + Admins + " G:" + Admins) << row.options;
        EXPECT_EQ(sacl_of(f), "2/80/1/" + World) << row.options;
    }
}

// Owner and group are set alone when asked; the DACL and SACL stay.
TEST_F(Permset, OwnerAndGroup) {
    std::string f = ozktest::root_path("tree/file");
    ASSERT_TRUE(seed(f, {ACE_TEMPLATE{0, 0, 0, 0x1F01FF, &SeAliasAdminsSid}}));
    Result r = permset("-o AliasGuests " + f);
    ASSERT_EQ(r.status, 0) << r.err;
    // No DACL was asked for, so none was read to merge with.
    EXPECT_EQ(r.err, "dacl: (not present)\n");
    EXPECT_EQ(stored(f), "O:" + Guests + " G:" + Admins + " D:0/0/1f01ff/" + Admins + " S:-");
    r = permset("-g AliasPowerUsers -o AliasAdmins " + f);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stored(f), "O:" + Admins + " G:S-1-5-32-547 D:0/0/1f01ff/" + Admins + " S:-");
}

// -a writes the SACL in option order with the audit kind asked; -A clears it; the DACL stays.
TEST_F(Permset, AuditEntries) {
    std::string f = ozktest::root_path("tree/file");
    struct {
        const char *options;
        std::string sacl;
    } rows[] = {
        {"-a rw:AliasAdmins:failure", "2/80/3/" + Admins},
        {"-a rw:AliasAdmins:success", "2/40/3/" + Admins},
        {"-a D:Everyone:all", "2/c0/10000/" + World},
        {"-a D:Everyone", "2/c0/10000/" + World},
        {"-a r:Everyone:failure -a w:AliasGuests", "2/80/1/" + World + ";2/c0/2/" + Guests},
        {"-A r:Everyone", ""},
    };
    for (auto &row : rows) {
        ASSERT_TRUE(seed(f, {ACE_TEMPLATE{0, 0, 0, 0x1F01FF, &SeAliasAdminsSid},
                             ACE_TEMPLATE{2, 0, 0x40, 0x1, &SeAliasGuestsSid}}));
        Result r = permset(std::string(row.options) + " " + f);
        EXPECT_EQ(r.status, 0) << row.options << ": " << r.err;
        EXPECT_EQ(sacl_of(f), row.sacl) << row.options;
        EXPECT_EQ(dacl_of(f), "0/0/1f01ff/" + Admins) << row.options;
    }
}

// -D removes the stored descriptor only; -N replaces it by one assigned from the options.
TEST_F(Permset, DeleteAndReplace) {
    std::string f = ozktest::root_path("tree/file");
    ASSERT_TRUE(seed(f, {ACE_TEMPLATE{0, 0, 0, 0x1F01FF, &SeAliasAdminsSid},
                         ACE_TEMPLATE{0, 0, 0, 0x1, &SeWorldSid}}));
    std::string before = ozktest::read_file(f);
    Result r = permset("-D " + f);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stored(f), "none");
    EXPECT_EQ(ozktest::read_file(f), before);
    // Deleting what is not there is no failure.
    EXPECT_EQ(permset("-D " + f).status, 0);

    ASSERT_TRUE(seed(f, {ACE_TEMPLATE{0, 0, 0, 0x1F01FF, &SeAliasAdminsSid},
                         ACE_TEMPLATE{0, 0, 0, 0x1, &SeWorldSid}}));
    r = permset("-N -G r:AliasGuests " + f);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dacl_of(f), "0/0/1/" + Guests);
    r = permset("-N -o AliasAdmins -B w:Everyone -G r:AliasGuests " + f);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string s = stored(f);
    EXPECT_EQ(s.substr(0, s.find(" G:")), "O:" + Admins);
    EXPECT_EQ(dacl_of(f), "1/0/2/" + World + ";0/0/1/" + Guests);
}

// Every object starts from the options' own entries: what one object had never reaches the next.
TEST_F(Permset, EachObjectMergesOnItsOwn) {
    std::string a = ozktest::root_path("tree/file"), b = ozktest::root_path("tree/sub");
    ASSERT_TRUE(seed(a, {ACE_TEMPLATE{0, 0, 0, 0x1, &SeAliasGuestsSid}}));
    ASSERT_TRUE(seed(b, {ACE_TEMPLATE{0, 0, 0, 0x1F01FF, &SeAliasAdminsSid}}));
    Result r = permset("-G r:Everyone " + a + " " + b);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dacl_of(a), "0/0/1/" + World + ";0/0/1/" + Guests);
    EXPECT_EQ(dacl_of(b), "0/0/1/" + World + ";0/0/1f01ff/" + Admins);
}

// An object without its own descriptor merges with what it inherits: a directory (found as one,
// or named with -d when it does not exist) keeps the inheritable entries for its children.
TEST_F(Permset, InheritedEntriesFollowTheObjectKind) {
    ASSERT_TRUE(
        seed(ozktest::root_path("tree"), {ACE_TEMPLATE{0, 0x3, 0, 0x1F01FF, &SeAliasAdminsSid},
                                          ACE_TEMPLATE{0, 0x3, 0, 0x1200A9, &SeWorldSid}}));
    std::string file = ozktest::root_path("tree/file"), dir = ozktest::root_path("tree/sub"),
                ghost = ozktest::root_path("tree/ghost"), gdir = ozktest::root_path("tree/gdir");
    Result r = permset("-G rwaxgsGSDcY:Everyone " + file + " " + dir + " " + ghost);
    ASSERT_EQ(r.status, 0) << r.err;
    r = permset("-d -G rwaxgsGSDcY:Everyone " + gdir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string as_file = dacl_of(file), as_dir = dacl_of(dir);
    // The inherited Everyone entry gives way to the new one; a directory also keeps the
    // Administrators entry its children inherit.
    EXPECT_EQ(as_file, "0/0/1301bf/" + World + ";0/0/1f01ff/" + Admins);
    EXPECT_EQ(as_dir, as_file + ";0/b/1f01ff/" + Admins);
    EXPECT_EQ(dacl_of(ghost), as_file);
    EXPECT_EQ(dacl_of(gdir), as_dir);
}

// Names from standard input, one a line, taken relative to the current directory; "/" as the
// current directory gives "/name".
TEST_F(Permset, NamesFromStandardInput) {
    std::string tree = ozktest::root_path("tree");
    Result r = permset("-G r:AliasGuests -", "file\n" + tree + "/sub\nnew", tree);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *n : {"/file", "/sub", "/new"})
        EXPECT_EQ(first_ace(tree + n), "0/0/1/" + Guests) << n;

    std::string rel = "permset-rel-" + std::to_string(getpid());
    r = permset("-G r:AliasGuests " + rel, "", "/");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(first_ace("/" + rel), "0/0/1/" + Guests);

    // A line longer than a path may be is refused whole: its tail is no name of its own, and
    // the run ends there.
    std::string longline = std::string(1030, 'a') + "/tail";
    r = permset("-G r:AliasGuests -", longline + "\nlater\n", tree);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("longer than 1024"), std::string::npos) << r.err;
    EXPECT_EQ(stored(tree + "/tail"), "none");
    EXPECT_EQ(stored(tree + "/later"), "none");
    // A blank line names nothing.
    r = permset("-G r:AliasGuests -", "\n", tree + "/sub");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_ace(tree + "/sub"), "0/0/1/" + Guests);
}

// Refused paths: the message and the path on standard error; the first failure ends the run and
// what was handled before keeps its new descriptor.
TEST_F(Permset, RefusedPaths) {
    std::string tree = ozktest::root_path("tree");
    struct {
        std::string path;
        std::string err;
    } rows[] = {
        {"/x/../y", "pathname may not contain '/../' strings: /x/../y\n"},
        {tree + "/./file", "pathname may not contain '/./' strings: " + tree + "/./file\n"},
        {tree + "//file", "pathname may not contain '//' strings: " + tree + "//file\n"},
        {"/" + std::string(1100, 'p'), "pathname may not be longer than 1024 characters"},
    };
    for (auto &row : rows) {
        Result r = permset("-o AliasAdmins '" + row.path + "'");
        EXPECT_EQ(r.status, 1) << row.path;
        EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    }
    Result r = permset("-G r:AliasGuests " + tree + "/file /x/../y " + tree + "/sub");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_ace(tree + "/file"), "0/0/1/" + Guests);
    EXPECT_EQ(stored(tree + "/sub"), "none");
    // A relative name that makes the path too long is refused too.
    r = permset("-G r:AliasGuests " + std::string(1020, 'q'), "", tree);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("longer than 1024"), std::string::npos) << r.err;
}

// -O creates or empties its file and writes nothing there; -v changes nothing.
TEST_F(Permset, OutputFileAndVerbose) {
    std::string f = ozktest::root_path("tree/file"), o = ozktest::root_path("tree/out.txt");
    ASSERT_TRUE(ozktest::write_file(o, "old contents\n"));
    Result r = permset("-v -O " + o + " -G r:AliasGuests " + f);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ozktest::file_exists(o));
    EXPECT_EQ(ozktest::read_file(o), "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(first_ace(f), "0/0/1/" + Guests);
}

} // namespace
