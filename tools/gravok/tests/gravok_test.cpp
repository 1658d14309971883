// gravok as a program over a test root with an accounts database and a registry: the command
// line and its refusals, a new store with the standard ACLs, listing, moving, removing, and the
// check and repair of stored descriptors that were planted damaged.
#include "core/alloc.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "ledger/ledger_tables.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "oldtable.h"
#include "secstore/acl.h"
#include "secstore/blob.h"
#include "secstore/registry.h"
#include "secstore/security.h"
#include "testsupport/ntfixtures.h"
#include "testsupport/support.h"
#include "tooltest.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using ozktest::acl_text;
using ozktest::sid_text;
using tooltest::Result;

class Gravok : public ::testing::Test {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        tooltest::install_root(
            GRAVOK_MSG_DLL_DIR, {"lsasrv.dll", "qvumsg.dll", "samsrv.dll", "netmsg.dll"},
            {"datafiles", "addon/fsaddon", "logs"}, "[workstation]\ndomain = OZKDOM\n");
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ozktest::run_in_child([] {
                      if (!tooltest::provision_controller())
                          return 1;
                      return RegInit(0) == 0 ? 0 : 2;
                  }),
                  0);
    }

    static Result gravok(const std::string &args, const std::string &input = "") {
        return tooltest::run(std::string(GRAVOK) + " " + args, input);
    }

    // The stored descriptor of a path as "O:.. G:.. D:.. S:..", read in a child process.
    static std::string stored(const std::string &path) {
        std::string s;
        int rc = tooltest::stored_sd(path, 15, &s);
        return rc == 0 ? s : "none(" + std::to_string(rc) + ")";
    }

    // Stores a descriptor with the ACEs (by default one for Everyone) for each path, in a child.
    static bool seed(const std::vector<std::string> &paths, std::vector<ACE_TEMPLATE> aces = {}) {
        return ozktest::run_in_child([&] {
                   if (AclOpen(0) != 0 || !SepVariableInitialization())
                       return 1;
                   if (aces.empty())
                       aces.push_back(ACE_TEMPLATE{0, 0, 0, 0x1200A9, &SeWorldSid});
                   for (const std::string &p : paths) {
                       PSECURITY_DESCRIPTOR sd = nullptr;
                       if (NetpCreateSecurityDescriptor(aces.data(), uint32_t(aces.size()),
                                                        SeAliasAdminsSid, SeAliasAdminsSid,
                                                        &sd) != 0 ||
                           AclSetSD(p.c_str(), nullptr, nullptr, &SeSystemSubject, 15, sd, 0,
                                    &SepFileMapping) != 0)
                           return 2;
                       lmfree(sd);
                   }
                   return AclClose() == 0 ? 0 : 3;
               }) == 0;
    }
};

constexpr const char *kUsageHead = "usage:\n";

// The argument checks: which combinations give the usage text and which a line of their own.
TEST_F(Gravok, CommandLineRefusals) {
    struct {
        const char *args;
        int status;
        const char *err; // the start of standard error
    } rows[] = {
        {"", 1, kUsageHead},
        {"-v", 1, kUsageHead},
        {"-x", 1, kUsageHead},
        {"-E -y -n", 1, kUsageHead},
        {"-C -n -f", 1, kUsageHead},
        {"-C -y -f", 1, kUsageHead},
        {"-P -f", 1, kUsageHead},
        {"-E -p", 1, kUsageHead},
        {"-C -p", 1, "This command only runs on member servers.\n"},
        {"-M -E /a /b", 1, "-M cannot be used with any other option\n"},
        {"-M -R /a /b", 1, "-M cannot be used with any other option\n"},
        {"-M /a", 1, kUsageHead},
        {"-M / /x", 1, "Cannot move to or from '/'.\n"},
        {"-M /x /", 1, "Cannot move to or from '/'.\n"},
        {"-M '/$IPC' /x", 1, "Only disk files and directories can be moved.\n"},
        {"-M a /b", 1, "From and To paths must be absolute paths.\n"},
        {"-M /a /a", 1, "The From and To paths must be different.\n"},
        {"-M /a /a/b", 1, "The From and To paths cannot overlap.\n"},
        {"-U", 4, "The ACL data store could not be opened (Normal Open)."},
        {"-S -U", 4, "The ACL data store could not be opened (Normal Open)."},
        {"-P -y", 4, "The ACL data store could not be opened (Normal Open)."},
    };
    for (auto &row : rows) {
        Result r = gravok(row.args);
        EXPECT_EQ(r.status, row.status) << row.args;
        EXPECT_EQ(r.err.substr(0, strlen(row.err)), row.err) << row.args << ": " << r.err;
    }
    Result r = gravok("-x");
    EXPECT_NE(r.err.find(" -M [-v] <from UNIX path> <to UNIX path>\n"), std::string::npos);
    EXPECT_NE(r.err.find("\t-v\tVerbose mode\n"), std::string::npos);
    // -M /a /ab is no overlap: it runs (and finds no store).
    r = gravok("-M /a /ab");
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("Normal Open"), std::string::npos) << r.err;
}

// -N makes the store with the standard ACLs once; a second -N refuses and changes nothing.
TEST_F(Gravok, NewStoreHoldsTheStandardSet) {
    Result r = gravok("-N");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Successfully created new ACL store\n");
    const std::string A = "S-1-5-32-544", W = "S-1-1-0", SO = "S-1-5-32-549", PU = "S-1-5-32-547";
    std::string root = stored("/");
    EXPECT_EQ(root.substr(0, root.find(" D:")), "O:" + A + " G:" + A);
    EXPECT_NE(root.find(A), std::string::npos);
    EXPECT_NE(root.find("/" + SO), std::string::npos) << root;
    EXPECT_EQ(root.find("/" + PU), std::string::npos) << root;
    std::string file = stored("/$Vorlith-API/Server/SrvsvcFile");
    size_t d = file.find(" D:"), s = file.find(" S:");
    ASSERT_NE(d, std::string::npos);
    std::string dacl = file.substr(d + 3, s - d - 3);
    EXPECT_EQ(std::count(dacl.begin(), dacl.end(), ';'), 3) << dacl;
    EXPECT_NE(dacl.find(A), std::string::npos);
    EXPECT_NE(dacl.find(SO), std::string::npos);
    EXPECT_NE(dacl.find(PU), std::string::npos);
    // The replicator's account may list opens (0x1) but not close them.
    EXPECT_NE(dacl.find("0/0/1/S-1-5-32-552"), std::string::npos) << dacl;
    std::string session = stored("/$Vorlith-API/Server/SrvsvcSessionInfo");
    EXPECT_EQ(session.find("S-1-5-32-552"), std::string::npos) << session;
    // The audit entries of the service controller land in the SACL.
    std::string sc = stored("/SC Manager Audit/SERVICE OBJECT");
    std::string sacl = sc.substr(sc.find(" S:") + 3);
    EXPECT_EQ(sacl.substr(0, 2), "2/") << sc;
    EXPECT_EQ(std::count(sacl.begin(), sacl.end(), ';'), 1) << sacl;
    EXPECT_EQ(sc.substr(sc.find(" D:") + 3, sc.find(" S:") - sc.find(" D:") - 3).find("2/"),
              std::string::npos)
        << sc;
    EXPECT_EQ(stored("/$SHARE/file/C$").substr(0, 1), "O");
    EXPECT_EQ(stored("/$IPC/winreg").find("S-1-5-11") != std::string::npos, true);
    // The installation's own directories that exist get theirs; missing ones are skipped.
    EXPECT_EQ(stored(ozktest::root_path("logs")).substr(0, 1), "O");
    EXPECT_EQ(stored(ozktest::root_path("shares/qvu/repl")).substr(0, 5), "none(");

    std::string before = gravok("-E").out;
    r = gravok("-N");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ACL data store already exists"), std::string::npos) << r.err;
    EXPECT_EQ(gravok("-E").out, before);
}

// -E lists every stored path and ends with an empty line; -O puts back a deleted standard ACL.
TEST_F(Gravok, ListAndOverwrite) {
    Result r = gravok("-E");
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("Normal Open"), std::string::npos) << r.err;
    ASSERT_EQ(gravok("-N").status, 0);
    r = gravok("-E");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *p :
         {"/\n", "/$IPC/winreg\n", "/$SHARE/connect\n", "/print\n", "/$Vorlith-API/At/At\n"})
        EXPECT_NE(r.out.find(p), std::string::npos) << p;
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
    ASSERT_EQ(ozktest::run_in_child([] {
                  return AclOpen(0) == 0 &&
                                 AclDeleteSD("/print", nullptr, nullptr, &SeSystemSubject) == 0
                             ? 0
                             : 1;
              }),
              0);
    EXPECT_EQ(gravok("-E").out.find("/print\n"), std::string::npos);
    r = gravok("-O");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Successfully overwrote standard ACLs into ACL store\n");
    EXPECT_NE(gravok("-E").out.find("/print\n"), std::string::npos);
}

// The lines of a text in ascending order (-E lists in the store's own order, which depends on
// how its file was laid down).
std::string sorted_lines(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

// A store whose table earlier releases wrote (first table version) lists, cleans and prunes as
// a new one does.
TEST_F(Gravok, WorksOnStoresOfEarlierReleases) {
    ASSERT_EQ(gravok("-N").status, 0);
    ASSERT_TRUE(seed({"/$IPC/oldpipe", ozktest::root_path("datafiles")}));
    std::string listed = sorted_lines(gravok("-E").out);
    std::string acl = ozktest::root_path("datafiles/acl");
    for (const char *args : {"-E", "-S", "-P -y"}) {
        ASSERT_TRUE(acltest::write_old_table(acl)) << args;
        Result r = gravok(args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.out << r.err;
        if (std::string(args) == "-E")
            EXPECT_EQ(sorted_lines(r.out), listed);
        else
            EXPECT_EQ(r.out, "Successfully cleaned up ACL store\n") << args;
    }
    EXPECT_EQ(sorted_lines(gravok("-E").out), listed) << "nothing dropped";
    EXPECT_NE(listed.find("/$IPC/oldpipe\n"), std::string::npos);
    EXPECT_EQ(stored("/$IPC/oldpipe").find("0/0/1200a9/S-1-1-0") != std::string::npos, true);
}

// -M moves the tree at from (the path itself and what lies below it), not its namesakes.
TEST_F(Gravok, MoveTree) {
    ASSERT_EQ(gravok("-N").status, 0);
    ASSERT_TRUE(seed({"/data/a", "/data/a/b", "/data/a/b/c", "/data/ab"}));
    Result r = gravok("-M -v /data/a /new/x");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("moving: /data/a/b to /new/x/b\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 38), "Successfully moved items in ACL store\n");
    std::string list = gravok("-E").out;
    for (const char *p : {"/new/x\n", "/new/x/b\n", "/new/x/b/c\n", "/data/ab\n"})
        EXPECT_NE(list.find(p), std::string::npos) << p;
    EXPECT_EQ(list.find("/data/a\n"), std::string::npos);
    EXPECT_EQ(list.find("/data/a/"), std::string::npos);
    EXPECT_EQ(stored("/new/x/b").find("0/0/1200a9/S-1-1-0") != std::string::npos, true);
    // A destination longer than the store takes is refused and nothing moves.
    std::string longto = "/" + std::string(1100, 'z');
    r = gravok("-M /data/ab " + longto);
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(gravok("-E").out.find("/data/ab\n"), std::string::npos);
}

// -R asks first; only a yes (or -y) removes the store.
TEST_F(Gravok, RemoveAsksFirst) {
    ASSERT_EQ(gravok("-N").status, 0);
    std::string acl = ozktest::root_path("datafiles/acl");
    Result r = gravok("-R", "N\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\tACL data store was not removed\n"), std::string::npos) << r.out;
    EXPECT_TRUE(ozktest::file_exists(acl));
    r = gravok("-R", "");
    EXPECT_TRUE(ozktest::file_exists(acl));
    r = gravok("-R", "yes\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Successfully removed ACL store\n"), std::string::npos);
    EXPECT_FALSE(ozktest::file_exists(acl));
    ASSERT_EQ(gravok("-N").status, 0);
    r = gravok("-R -y");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Successfully removed ACL store\n");
    EXPECT_FALSE(ozktest::file_exists(acl));
}

// Only root may run it.
TEST_F(Gravok, RefusesOtherUsers) {
    std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(GRAVOK) +
                      " -E >/dev/null 2>&1";
    int st = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
}

// -P deletes entries of missing files after a yes, keeps those of objects that are not files,
// and reports what it left.
TEST_F(Gravok, PruneMissingFiles) {
    ASSERT_EQ(gravok("-N").status, 0);
    std::string there = ozktest::root_path("datafiles");
    ASSERT_TRUE(seed({"/gone/x", there, "/print/nosuchq", "/$SHARE/file/NOPE", "/$ipc/nopipe",
                      ozktest::root_path("logs/gone.evt"), "/SC Manager Audit/X"}));
    Result r = gravok("-P -n");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.out.find("Database inconsistency on object /gone/x \n\tACL refers to a file that "
                         "does not exist.\n\tObject should be deleted. No changes made\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("NOPE"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 31), "ACL store needs to be repaired\n");
    std::string list = gravok("-E").out;
    EXPECT_NE(list.find("/gone/x\n"), std::string::npos);

    // Asked: an unclear answer asks again; a yes deletes.
    r = gravok("-P -v", "maybe\ny\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("checking: /gone/x\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tACL refers to a file that does not exist; delete it?\n\tanswer 'y' or "
                         "'n': \n\tanswer 'y' or 'n': "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 19), "ACL store repaired\n");
    list = gravok("-E").out;
    EXPECT_EQ(list.find("/gone/x\n"), std::string::npos);
    for (std::string p : {there, std::string("/print/nosuchq"), std::string("/$SHARE/file/NOPE"),
                          std::string("/$ipc/nopipe"), ozktest::root_path("logs/gone.evt"),
                          std::string("/SC Manager Audit/X")})
        EXPECT_NE(list.find(p + "\n"), std::string::npos) << p;

    r = gravok("-P -y");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Successfully cleaned up ACL store\n");
}

// -S merges ACEs of the same type, SID and mask; inherit-only and no-propagate stay only when
// both had them.
TEST_F(Gravok, SqueezeMergesDuplicateAces) {
    ASSERT_EQ(gravok("-N").status, 0);
    ASSERT_TRUE(seed({"/sq/a"}, {ACE_TEMPLATE{0, 0x0B, 0, 0x1200A9, &SeWorldSid},
                                 ACE_TEMPLATE{0, 0, 0, 0x1F01FF, &SeAliasAdminsSid},
                                 ACE_TEMPLATE{0, 0x03, 0, 0x1200A9, &SeWorldSid},
                                 ACE_TEMPLATE{1, 0x03, 0, 0x1200A9, &SeWorldSid},
                                 ACE_TEMPLATE{0, 0x01, 0, 0x1F01FF, &SeAliasAdminsSid}}));
    std::string before = stored("/sq/a");
    ASSERT_NE(before.find("0/b/1200a9/S-1-1-0"), std::string::npos) << before;
    Result r = gravok("-S -v");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("cleaning up SD for: /sq/a\n"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 34), "Successfully cleaned up ACL store\n");
    std::string after = stored("/sq/a");
    std::string dacl = after.substr(after.find(" D:") + 3);
    dacl = dacl.substr(0, dacl.find(" S:"));
    EXPECT_EQ(dacl, "0/3/1200a9/S-1-1-0;0/1/1f01ff/S-1-5-32-544;1/3/1200a9/S-1-1-0") << after;
}

// ---- The check (-C) ----------------------------------------------------------------------------

// Bytes of SIDs, ACLs and self-relative descriptors, to plant records of any shape.
using Bytes = std::vector<uint8_t>;

void put16(Bytes &b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(v >> (8 * i));
}

// S-1-<auth>-<subs...>
Bytes sid(std::vector<uint32_t> subs, uint8_t auth = 5) {
    Bytes b(8 + 4 * subs.size());
    b[0] = 1;
    b[1] = uint8_t(subs.size());
    b[7] = auth;
    for (size_t i = 0; i < subs.size(); i++)
        put32(b, 8 + 4 * i, subs[i]);
    return b;
}
const Bytes kAdmins = sid({32, 544}), kWorld = sid({0}, 1), kPowerUsers = sid({32, 547}),
            kAccountOps = sid({32, 548}), kServerOps = sid({32, 549}), kPrintOps = sid({32, 550});

struct Ace {
    uint8_t type, flags;
    uint32_t mask;
    Bytes sid;
};

Bytes acl(const std::vector<Ace> &aces) {
    Bytes b(8);
    b[0] = 2;
    for (const Ace &a : aces) {
        size_t at = b.size();
        b.resize(at + 8 + a.sid.size());
        b[at] = a.type;
        b[at + 1] = a.flags;
        put16(b, at + 2, uint16_t(8 + a.sid.size()));
        put32(b, at + 4, a.mask);
        std::copy(a.sid.begin(), a.sid.end(), b.begin() + at + 8);
    }
    put16(b, 2, uint16_t(b.size()));
    put16(b, 4, uint16_t(aces.size()));
    return b;
}

// A self-relative descriptor of the parts in this order; an empty part is absent (offset 0, and
// for an ACL the present flag clear).
Bytes descriptor(const Bytes &owner, const Bytes &group, const Bytes &sacl, const Bytes &dacl) {
    Bytes b(20);
    b[0] = 1;
    uint16_t control = 0x8000;
    const Bytes *parts[] = {&owner, &group, &sacl, &dacl};
    for (int i = 0; i < 4; i++) {
        if (parts[i]->empty())
            continue;
        put32(b, 4 + 4 * i, uint32_t(b.size()));
        b.insert(b.end(), parts[i]->begin(), parts[i]->end());
        b.resize((b.size() + 3) & ~size_t(3));
        control |= i == 2 ? 0x10 : i == 3 ? 0x04 : 0;
    }
    put16(b, 2, control);
    return b;
}

const Bytes kEveryoneRead = acl({{0, 0, 0x1200A9, kWorld}});

Bytes sound() {
    return descriptor(kAdmins, kAdmins, {}, kEveryoneRead);
}

// Plants a record of the path with these descriptor bytes in the store file, behind the table's
// back: the store's check at -C names it.
bool plant(const std::string &path, const Bytes &sd) {
    return ozktest::run_in_child([&] {
               Bytes rec(8 + ((sd.size() + 3) & ~size_t(3)) + ((path.size() + 1 + 3) & ~size_t(3)));
               put16(rec, 0, 1);
               put16(rec, 2, uint16_t(path.size()));
               put32(rec, 4, uint32_t(sd.size()));
               std::copy(sd.begin(), sd.end(), rec.begin() + 8);
               std::copy(path.begin(), path.end(), rec.begin() + 8 + ((sd.size() + 3) & ~3u));
               BLOB_HANDLE h = nullptr;
               if (BlobFileOpen(ozktest::root_path("datafiles/acl").c_str(), &h) != 0)
                   return 1;
               uint32_t key = 0;
               uint32_t st = BlobStore(h, 0, uint32_t(rec.size()), rec.data(), 0, &key);
               BlobFileClose(h);
               return st == 0 ? 0 : 2;
           }) == 0;
}

// The stored bytes of a path's descriptor in hexadecimal, or "none".
std::string stored_bytes(const std::string &path) {
    std::string file = ozktest::root_path("raw.txt");
    ozktest::remove_tree(file);
    int rc = ozktest::run_in_child([&] {
        if (AclOpen(0) != 0)
            return 1;
        PSECURITY_DESCRIPTOR sd = nullptr;
        uint32_t len = 0;
        if (VapfFetchStoredSD(path.c_str(), &sd, &len) != 0)
            return 2;
        std::string hex;
        char two[3];
        for (uint32_t i = 0; i < len; i++) {
            snprintf(two, sizeof two, "%02x", static_cast<uint8_t *>(sd)[i]);
            hex += two;
        }
        lmfree(sd);
        return ozktest::write_file(file, hex) ? 0 : 3;
    });
    return rc == 0 ? ozktest::read_file(file) : "none";
}

std::string hex(const Bytes &b) {
    std::string h;
    char two[3];
    for (uint8_t c : b) {
        snprintf(two, sizeof two, "%02x", c);
        h += two;
    }
    return h;
}

// Standard output without the two figure lines, which are checked for their form.
std::string without_figures(const std::string &out) {
    size_t at = out.rfind("ACL store is ");
    size_t end = out.find(" Access Control List records stored.\n", at);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_NE(end, std::string::npos) << out;
    if (at == std::string::npos || end == std::string::npos)
        return out;
    std::string fig = out.substr(at, end - at);
    long size = 0, free_bytes = 0, pct = 0;
    int records = 0;
    EXPECT_EQ(sscanf(fig.c_str(),
                     "ACL store is %ld bytes long; %ld free data bytes remain (%ld%%)\n%d", &size,
                     &free_bytes, &pct, &records),
              4)
        << fig;
    EXPECT_GT(size, free_bytes);
    EXPECT_EQ(free_bytes % 128, 0);
    EXPECT_LE(pct, 100);
    EXPECT_GT(records, 0);
    return out.substr(0, at) + out.substr(end + 37);
}

class GravokCheck : public Gravok {
protected:
    void SetUp() override {
        Gravok::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(gravok("-N").status, 0);
        saved = ozktest::read_file(ozktest::root_path("datafiles/acl"));
        ASSERT_FALSE(saved.empty());
    }
    // The store as -N left it.
    void reset() { ASSERT_TRUE(ozktest::write_file(ozktest::root_path("datafiles/acl"), saved)); }
    std::string saved;
};

TEST_F(GravokCheck, EntriesByKindAndAnswer) {
    const std::string P = "/chk/obj";
    Bytes long_owner = sid(std::vector<uint32_t>(16, 7));
    Bytes past_size = kEveryoneRead;
    put16(past_size, 4, 5); // AceCount 5 in an ACL of one
    Bytes bad_sacl = acl({{2, 0xC0, 0x1F01FF, kWorld}});
    bad_sacl[0] = 9; // an ACL revision nobody writes
    Bytes rev2 = sound();
    rev2[0] = 2;
    Bytes both_bad = sound();
    put32(both_bad, 4, 4000);
    put32(both_bad, 8, 4000);
    Bytes dacl_outside = sound();
    put32(dacl_outside, 16, 4000);
    struct Row {
        const char *name;
        Bytes sd;
        const char *text; // the question; null for a sound entry
        bool fix;         // a fix question (else delete)
    } rows[] = {
        {"sound", sound(), nullptr, false},
        {"revision 2", rev2,
         "security descriptor contains invalid owner, group, SACL, DACL; delete it?", false},
        {"owner of 16 sub-authorities", descriptor(long_owner, kAdmins, {}, kEveryoneRead),
         "security descriptor contains invalid owner; delete it?", false},
        {"group absent", descriptor(kAdmins, {}, {}, kEveryoneRead),
         "security descriptor contains invalid group; delete it?", false},
        {"ACE count past the ACL size", descriptor(kAdmins, kAdmins, {}, past_size),
         "security descriptor contains invalid DACL; repair it?", true},
        {"invalid SACL only", descriptor(kAdmins, kAdmins, bad_sacl, kEveryoneRead),
         "security descriptor contains invalid SACL; repair it?", true},
        {"owner and group invalid", both_bad,
         "security descriptor contains invalid owner, group; delete it?", false},
        {"DACL outside the descriptor", dacl_outside,
         "The ACL entry for this object is corrupt, would you like to delete it?", false},
        {"unreadable", Bytes{1, 0, 0, 0, 9, 9, 9, 9},
         "The ACL entry for this object is corrupt, would you like to delete it?", false},
    };
    struct Mode {
        const char *args, *input;
    } modes[] = {{"-C -n", ""}, {"-C -y", ""}, {"-C -f", ""}, {"-C", "x\nY\n"}, {"-C", ""}};
    const std::string head = "Database inconsistency on object " + P + " \n";
    for (const Row &row : rows) {
        for (const Mode &mode : modes) {
            SCOPED_TRACE(std::string(row.name) + " / " + mode.args + " / input '" + mode.input +
                         "'");
            reset();
            ASSERT_TRUE(plant(P, row.sd));
            Result r = gravok(mode.args, mode.input);
            std::string out = without_figures(r.out);
            std::string a = mode.args, in = mode.input;
            std::string expect, after;
            int status = 0;
            bool changed = false, deleted = false;
            if (!row.text) {
                expect = "Successfully checked ACL store\n";
            } else if (a == "-C -n" || (a == "-C -f" && !row.fix)) {
                expect = head + "\tsecurity descriptor for object " + P + " is corrupt\n" +
                         (row.fix ? "\tObject could be fixed. No repairs made\n"
                                  : "\tObject should be deleted. No changes made\n") +
                         "ACL store needs to be repaired\n";
                status = 2;
            } else if (a != "-C") {
                expect = head + "\tsecurity descriptor for object " + P +
                         (row.fix ? " fixed\n" : " deleted\n") + "ACL store repaired\n";
                status = 1;
                changed = true;
            } else if (!in.empty()) {
                expect = head + "\t" + row.text +
                         "\n\tanswer 'y' or 'n': \n\tanswer 'y' or 'n': " + "ACL store repaired\n";
                status = 1;
                changed = true;
            } else {
                expect = head + "\t" + row.text +
                         "\n\tanswer 'y' or 'n': " + "Successfully checked ACL store\n";
            }
            deleted = changed && !row.fix;
            EXPECT_EQ(out, expect) << r.err;
            EXPECT_EQ(r.status, status) << r.err;
            std::string now = stored_bytes(P);
            if (!changed)
                EXPECT_EQ(now, hex(row.sd));
            else if (deleted)
                EXPECT_EQ(now, "none");
            else
                EXPECT_NE(now, hex(row.sd));
            if (changed && !deleted) {
                // The repaired entry is whole and keeps the sound parts.
                std::string text = stored(P);
                EXPECT_EQ(text.substr(0, 32), "O:S-1-5-32-544 G:S-1-5-32-544 D:") << text;
                if (row.name == std::string("invalid SACL only"))
                    EXPECT_EQ(text.substr(32), "0/0/1200a9/S-1-1-0 S:-");
                else // the DACL that could not be kept is inherited from "/"
                    EXPECT_EQ(text.substr(32, 18), "0/0/1f01ff/S-1-5-3") << text;
            }
        }
    }
}

// A store left without records gets the standard set and counts as repaired; a store whose "/"
// has no entry of its own gets it back.
TEST_F(GravokCheck, EmptyStoreAndMissingRoot) {
    std::string list = sorted_lines(gravok("-E").out);
    ASSERT_EQ(ozktest::run_in_child([] {
                  if (AclOpen(2) != 0)
                      return 1;
                  return AclClose() == 0 ? 0 : 2;
              }),
              0);
    ASSERT_TRUE(plant("/", descriptor(kAdmins, {}, {}, kEveryoneRead)));
    Result r = gravok("-C -y");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(without_figures(r.out), "Database inconsistency on object / \n\tsecurity "
                                      "descriptor for object / deleted\nACL store repaired\n");
    // The store's enumeration order follows the keys the records got, which vary from run to run.
    EXPECT_EQ(sorted_lines(gravok("-E").out), list);

    ASSERT_EQ(ozktest::run_in_child([] {
                  return AclOpen(0) == 0 &&
                                 AclDeleteSD("/", nullptr, nullptr, &SeSystemSubject) == 0
                             ? 0
                             : 1;
              }),
              0);
    r = gravok("-C");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(without_figures(r.out), "Successfully checked ACL store\n");
    EXPECT_EQ(stored("/").substr(0, 30), "O:S-1-5-32-544 G:S-1-5-32-544 ");
}

// With the server's shared memory present the check refuses and leaves the store alone.
TEST_F(GravokCheck, RefusedWhileSharedMemoryExists) {
    reset();
    ASSERT_TRUE(plant("/chk/x", descriptor(kAdmins, {}, {}, kEveryoneRead)));
    std::string before = ozktest::read_file(ozktest::root_path("datafiles/acl"));
    ASSERT_EQ(Shmem_create(20, 20, 20, 16, 50, 6, 5, 1, 1, 2, 30), 0);
    ASSERT_EQ(Shmem_attach(), 0);
    Result r = gravok("-C -y");
    Shmem_detach();
    Shmem_destroy();
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    EXPECT_EQ(ozktest::read_file(ozktest::root_path("datafiles/acl")), before);
}

// A repair crashed at any store write leaves every path with its old entry or its new one,
// never without an entry of its own.
TEST_F(GravokCheck, RepairCrashedAtAnyWriteKeepsEveryEntry) {
    Bytes past_size = kEveryoneRead;
    put16(past_size, 4, 5);
    const std::vector<std::string> paths = {"/chk/a", "/chk/b", "/chk/c"};
    for (const std::string &p : paths)
        ASSERT_TRUE(plant(p, descriptor(kAdmins, kAdmins, {}, past_size)));
    // The store's check names the planted records.
    ASSERT_EQ(ozktest::run_in_child([] { return AclOpen(1) == 0 && AclClose() == 0 ? 0 : 1; }), 0);
    std::string acl = ozktest::root_path("datafiles/acl");
    std::string planted = ozktest::read_file(acl);
    std::string damaged = hex(descriptor(kAdmins, kAdmins, {}, past_size));
    int crashes = 0;
    for (long n = 1; n < 400; n++) {
        SCOPED_TRACE("fault at write " + std::to_string(n));
        ASSERT_TRUE(ozktest::write_file(acl, planted));
        Result r = tooltest::run(
            "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + std::string(FAULT_SHIM) +
            " OZKTEST_BLOB_FAULT_LIMIT=" + std::to_string(n) + " " + GRAVOK + " -C -y");
        ASSERT_TRUE(r.status == BLOB_FAULT_EXIT || r.status == 1) << r.status << r.err;
        int fixed = 0;
        for (const std::string &p : paths) {
            std::string now = stored_bytes(p);
            ASSERT_NE(now, "none") << p;
            fixed += now != damaged;
        }
        if (r.status == 1) {
            EXPECT_EQ(fixed, 3);
            EXPECT_GT(crashes, 3);
            return;
        }
        crashes++;
    }
    FAIL() << "the repair never completed";
}

// -p on a member server: the operator aliases' entries pass to Power Users, type by type.
class GravokMember : public Gravok {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        tooltest::install_root(
            GRAVOK_MSG_DLL_DIR, {"lsasrv.dll", "qvumsg.dll", "samsrv.dll", "netmsg.dll"},
            {"datafiles", "addon/fsaddon", "logs"},
            "[workstation]\ndomain = OZKDOM\n[server]\nProductType = ServerNT\n");
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ozktest::run_in_child([] {
                      uint8_t nt[16] = {1, 2, 3};
                      if (LedgerProvision(LEDGER_ROLE_MEMBER, nt) != 0)
                          return 1;
                      return RegInit(0) == 0 ? 0 : 2;
                  }),
                  0);
        ASSERT_EQ(gravok("-N").status, 0);
    }
};

TEST_F(GravokMember, PowerUsersTakeOverTheOperators) {
    const std::string PU = "S-1-5-32-547";
    struct Row {
        const char *path;
        std::vector<ACE_TEMPLATE> aces;
        const char *dacl, *sacl;
    } rows[] = {
        // Two allowed operator entries: one Power Users entry with the union of both.
        {"/p/union",
         {{0, 0x01, 0, 0x1200A9, &SeAliasAccountOpsSid},
          {0, 0, 0, 0x1F01FF, &SeAliasAdminsSid},
          {0, 0x02, 0, 0x00010000, &SeAliasSystemOpsSid}},
         "0/0/1f01ff/S-1-5-32-544;0/3/1300a9/S-1-5-32-547",
         "-"},
        // A denied mask wholly inside the allowed one: no denied entry is appended.
        {"/p/covered",
         {{1, 0, 0, 0x1200A9, &SeAliasSystemOpsSid}, {0, 0, 0, 0x1F01FF, &SeAliasPrintOpsSid}},
         "0/0/1f01ff/S-1-5-32-547",
         "-"},
        // A denied operator entry outside the allowed mask stays as Power Users' denial.
        {"/p/denied",
         {{1, 0, 0, 0x00010000, &SeAliasSystemOpsSid}, {0, 0, 0, 0x1200A9, &SeAliasPrintOpsSid}},
         "0/0/1200a9/S-1-5-32-547;1/0/10000/S-1-5-32-547",
         "-"},
        // Power Users' own entry of a type the operators had is folded in; one of another type
        // stays where it is.
        {"/p/fold",
         {{0, 0, 0, 0x1, &SeAliasPowerUsersSid},
          {1, 0, 0, 0x40, &SeAliasPowerUsersSid},
          {0, 0, 0, 0x1200A9, &SeWorldSid},
          {0, 0, 0, 0x2, &SeAliasAccountOpsSid}},
         "1/0/40/S-1-5-32-547;0/0/1200a9/S-1-1-0;0/0/3/S-1-5-32-547",
         "-"},
        // Audit entries of the operators become Power Users' audit entry in the SACL.
        {"/p/audit",
         {{0, 0, 0, 0x1200A9, &SeWorldSid}, {2, 0xC0, 0, 0x1F01FF, &SeAliasAccountOpsSid}},
         "0/0/1200a9/S-1-1-0",
         "2/c0/1f01ff/S-1-5-32-547"},
    };
    for (const Row &row : rows)
        ASSERT_TRUE(seed({row.path}, row.aces)) << row.path;
    // An owner of Server Operators becomes Power Users.
    ASSERT_EQ(ozktest::run_in_child([] {
                  if (AclOpen(0) != 0 || !SepVariableInitialization())
                      return 1;
                  SECURITY_DESCRIPTOR sd;
                  RtlCreateSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
                  RtlSetOwnerSecurityDescriptor(&sd, SeAliasSystemOpsSid, 0);
                  return AclSetSD("/p/union", nullptr, nullptr, &SeSystemSubject, 1, &sd, 0,
                                  &SepFileMapping) == 0
                             ? 0
                             : 2;
              }),
              0);
    Result r = gravok("-C -p");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(without_figures(r.out), "ACL store repaired\n");
    for (const Row &row : rows) {
        std::string text = stored(row.path);
        EXPECT_EQ(text.substr(text.find(" D:") + 3), std::string(row.dacl) + " S:" + row.sacl)
            << row.path;
    }
    EXPECT_EQ(stored("/p/union").substr(0, 15), "O:" + PU + " ");
    // The standard entries lose their operators too.
    EXPECT_EQ(stored("/").find("S-1-5-32-549"), std::string::npos) << stored("/");
}

// ---- Unknown accounts (-U) ---------------------------------------------------------------------

// The account domain's SID and the RIDs of a user kept, a user deleted and a group.
struct Accounts {
    std::vector<uint32_t> domain; // the domain SID's sub-authorities
    uint32_t kept = 0, deleted = 0, group = 0;
    // The SID of RID rid of the account domain.
    Bytes sid_of(uint32_t rid) const {
        std::vector<uint32_t> subs = domain;
        subs.push_back(rid);
        return sid(subs);
    }
};

// Makes users "ukeep" and "ugone" and group "ugroup" in the account domain, then deletes
// "ugone".
bool make_accounts(Accounts &a) {
    std::string file = ozktest::root_path("accounts.txt");
    int rc = ozktest::run_in_child([&] {
        if (SamIInitialize(0) != 0)
            return 1;
        uint32_t rids[3] = {};
        const char *names[3] = {"ukeep", "ugone", "ugroup"};
        for (int i = 0; i < 3; i++) {
            MBSCHAR_STRING n;
            RtlInitMbsCharString(&n, names[i]);
            SAMPR_HANDLE h = nullptr;
            NTSTATUS st =
                i < 2
                    ? VorSamrCreateUserInDomain(SeAccountDomainHandle, &n, 0xF07FF, &h, &rids[i])
                    : VorSamrCreateGroupInDomain(SeAccountDomainHandle, &n, 0xF001F, &h, &rids[i]);
            if (st != 0)
                return 2;
            if (i == 1 ? VorSamrDeleteUser(&h) != 0 : VorSamrCloseHandle(&h) != 0)
                return 3;
        }
        std::string text;
        for (uint8_t k = 0; k < *RtlSubAuthorityCountSid(SeAccountDomainSid); k++)
            text += std::to_string(*RtlSubAuthoritySid(SeAccountDomainSid, k)) + " ";
        text += "/ " + std::to_string(rids[0]) + " " + std::to_string(rids[1]) + " " +
                std::to_string(rids[2]);
        return ozktest::write_file(file, text) ? 0 : 4;
    });
    if (rc != 0)
        return false;
    std::string text = ozktest::read_file(file);
    size_t slash = text.find('/');
    char *end = nullptr;
    for (const char *p = text.c_str(); p < text.c_str() + slash; p = end) {
        a.domain.push_back(uint32_t(strtoul(p, &end, 10)));
        while (*end == ' ')
            end++;
    }
    return sscanf(text.c_str() + slash + 1, "%u %u %u", &a.kept, &a.deleted, &a.group) == 3;
}

// Gives the member the primary domain of that SID and name, as joining the domain does: the
// policy record's primary-domain values are set in place.
bool join_domain(const Bytes &domain, const std::string &name) {
    return ozktest::run_in_child([&] {
               if (SamIInitialize(0) != 0)
                   return 1;
               uint32_t i = 0;
               if (SampLookupIndexByIid(SAMP_POLICY_IID, SampAccountDomainIndex, &i) != 0)
                   return 2;
               SAMP_DEFINED_DOMAIN &d = SampDefinedDomains[SampAccountDomainIndex];
               auto key = int32_t(SampGet32(SampEntry(&d.IidToKey, i), SAMP_IID_ENTRY_KEY));
               uint32_t len = 0, type = 0;
               void *data = nullptr;
               SAMP_RECORD rec;
               if (BlobFetch(d.BlobHandle, key, &len, &data, &type, 0) != 0 ||
                   SampDecodeRecord(SampPolicyObjectType, data, len, &rec) != 0)
                   return 3;
               SAMP_VALUE v[SAMP_MAX_ATTRIBUTES] = {};
               for (uint32_t k = 0; k < rec.AttributeCount; k++)
                   v[k] = {rec.Attributes[k].Value, rec.Attributes[k].Length,
                           rec.Attributes[k].Qualifier};
               v[SAMP_POLICY_ATTR_PRIMARY_SID].Value = domain.data();
               v[SAMP_POLICY_ATTR_PRIMARY_SID].Length = uint32_t(domain.size());
               v[SAMP_POLICY_ATTR_PRIMARY_NAME].Value = name.data();
               v[SAMP_POLICY_ATTR_PRIMARY_NAME].Length = uint32_t(name.size());
               void *out = nullptr;
               uint32_t out_len = 0;
               if (SampEncodeRecord(SampPolicyObjectType, rec.Fixed, v, &out, &out_len) != 0)
                   return 4;
               uint32_t st = BlobReplaceByKey(d.BlobHandle, type, out_len, out, 0, key);
               lmfree(out);
               lmfree(data);
               return st == 0 ? 0 : 5;
           }) == 0;
}

// Makes the policy trust the domain of that SID and name, through the LSA calls.
bool trust_domain(const Bytes &domain, const std::string &name) {
    return ozktest::run_in_child([&] {
               if (SamIInitialize(0) != 0)
                   return 1;
               LSAPR_TRUST_INFORMATION ti{};
               RtlInitMbsCharString(&ti.Name, name.c_str());
               ti.Sid = const_cast<uint8_t *>(domain.data());
               LSAPR_HANDLE h = nullptr;
               if (VorSamrCreateTrustedDomain(SePolicyHandle, &ti, 0, &h) != 0)
                   return 2;
               return VorSamrCloseHandle(&h) == 0 ? 0 : 3;
           }) == 0;
}

struct SidAce {
    uint8_t type, flags;
    uint32_t mask;
    Bytes sid;
};

// Stores a descriptor with these ACEs for the path (audit ACEs land in the SACL).
bool seed_sids(const std::string &path, const std::vector<SidAce> &aces) {
    std::vector<PSID> sids;
    for (const SidAce &a : aces)
        sids.push_back(const_cast<uint8_t *>(a.sid.data()));
    std::vector<ACE_TEMPLATE> t;
    for (size_t i = 0; i < aces.size(); i++)
        t.push_back(ACE_TEMPLATE{aces[i].type, aces[i].flags, 0, aces[i].mask, &sids[i]});
    return ozktest::run_in_child([&] {
               if (AclOpen(0) != 0 || !SepVariableInitialization())
                   return 1;
               PSECURITY_DESCRIPTOR sd = nullptr;
               if (NetpCreateSecurityDescriptor(t.data(), uint32_t(t.size()), SeAliasAdminsSid,
                                                SeAliasAdminsSid, &sd) != 0 ||
                   AclSetSD(path.c_str(), nullptr, nullptr, &SeSystemSubject, 15, sd, 0,
                            &SepFileMapping) != 0)
                   return 2;
               lmfree(sd);
               return AclClose() == 0 ? 0 : 3;
           }) == 0;
}

// The ACL texts "D:.. S:.." of a stored descriptor.
std::string acls(const std::string &stored_text) {
    size_t d = stored_text.find(" D:");
    return d == std::string::npos ? stored_text : stored_text.substr(d + 1);
}

// gravok with the accounts-library stand-ins of samshim.cpp set by the variables.
Result gravok_with(const std::string &vars, const std::string &args) {
    return tooltest::run("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" +
                         std::string(SAM_SHIM) + " " + vars + " " + GRAVOK + " " + args);
}

std::string text_of(const Bytes &b) {
    return ozktest::sid_text(const_cast<uint8_t *>(b.data()));
}

const Bytes kUsers = sid({32, 545}), kReplicator = sid({32, 552}), kNoSuchBuiltin = sid({32, 553}),
            kSystem = sid({18}), kForeignUser = sid({21, 99, 98, 97, 1000}),
            kPrimaryUser = sid({21, 7, 8, 9, 1104}), kZeroSubs = sid({}, 1),
            kTrustedDomain = sid({21, 11, 22, 33}), kTrustedUser = sid({21, 11, 22, 33, 1500}),
            kOtherTrustedUser = sid({21, 44, 55, 66, 4242});

class GravokUnknown : public Gravok {
protected:
    void SetUp() override {
        Gravok::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(gravok("-N").status, 0);
        ASSERT_TRUE(make_accounts(acc));
    }
    Accounts acc;
};

// On a controller: the well-known SIDs stay; builtin and account-domain SIDs stay only while
// their alias, group or user exists; a trusted domain's SIDs stay whatever their RID; any other
// domain goes, in the DACL and the SACL alike.
TEST_F(GravokUnknown, ControllerKeepsOnlyKnownAccounts) {
    // Two trusts, so that the policy's list is taken whole and not only its first entry.
    ASSERT_TRUE(trust_domain(kTrustedDomain, "TRUSTDOM"));
    ASSERT_TRUE(trust_domain(sid({21, 44, 55, 66}), "ZTRUST"));
    struct Row {
        const char *what;
        SidAce ace;
        bool kept;
    } rows[] = {
        {"Everyone", {0, 0, 0x1200A9, kWorld}, true},
        {"Administrators", {0, 0, 0x1F01FF, kAdmins}, true},
        {"Local System", {0, 0, 0x1F01FF, kSystem}, true},
        {"Server Operators", {1, 0, 0x10000, kServerOps}, true},
        {"Users alias", {0, 0, 0x1200A9, kUsers}, true},
        {"Replicator alias", {0, 0, 0x1200A9, kReplicator}, true},
        {"Power Users (no such alias on a controller)", {0, 0, 0x1301BF, kPowerUsers}, false},
        {"a builtin RID without an alias", {0, 0, 0x1, kNoSuchBuiltin}, false},
        {"present user", {0, 0, 0x1F01FF, acc.sid_of(acc.kept)}, true},
        {"deleted user", {0, 0, 0x1F01FF, acc.sid_of(acc.deleted)}, false},
        {"group", {0, 0, 0x1200A9, acc.sid_of(acc.group)}, true},
        {"Domain Users", {0, 0, 0x1200A9, acc.sid_of(513)}, true},
        {"never an account", {0, 0, 0x1200A9, acc.sid_of(4242)}, false},
        {"trusted domain", {0, 0, 0x1200A9, kTrustedUser}, true},
        {"second trusted domain", {1, 0, 0x10000, kOtherTrustedUser}, true},
        {"the trusted domain's SID itself", {0, 0, 0x1, kTrustedDomain}, false},
        {"foreign domain", {0, 0, 0x1200A9, kForeignUser}, false},
        {"a SID without a RID", {0, 0, 0x1, kZeroSubs}, false},
        {"audit of the present user", {2, 0xC0, 0x1F01FF, acc.sid_of(acc.kept)}, true},
        {"audit of the deleted user", {2, 0x40, 0x1F01FF, acc.sid_of(acc.deleted)}, false},
        {"audit of a trusted domain's user", {2, 0x80, 0x1F01FF, kTrustedUser}, true},
        {"audit of a foreign user", {2, 0x40, 0x1F01FF, kForeignUser}, false},
    };
    std::vector<SidAce> aces;
    std::string dacl, sacl;
    for (const Row &row : rows) {
        aces.push_back(row.ace);
        if (!row.kept)
            continue;
        char head[32];
        snprintf(head, sizeof head, "%x/%x/%x/", row.ace.type, row.ace.flags, row.ace.mask);
        std::string &list = row.ace.type == 2 ? sacl : dacl;
        list += (list.empty() ? "" : ";") + std::string(head) + text_of(row.ace.sid);
    }
    ASSERT_TRUE(seed_sids("/u/all", aces));
    ASSERT_TRUE(
        seed_sids("/u/known", {{0, 0, 0x1200A9, kWorld}, {0, 0, 0x1F01FF, acc.sid_of(500)}}));
    std::string known_before = stored("/u/known");
    Result r = gravok("-U -v");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("cleaning up SD for: /u/all\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 34), "Successfully cleaned up ACL store\n");
    EXPECT_EQ(acls(stored("/u/all")), "D:" + dacl + " S:" + sacl);
    EXPECT_EQ(stored("/u/known"), known_before);
    // A second run finds nothing to remove and writes nothing.
    std::string file = ozktest::read_file(ozktest::root_path("datafiles/acl"));
    r = gravok("-U");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Successfully cleaned up ACL store\n");
    EXPECT_EQ(ozktest::read_file(ozktest::root_path("datafiles/acl")), file);
}

// -S -U on one ACL: the unknown ACEs go and the duplicates that remain are merged.
TEST_F(GravokUnknown, SqueezeAndRemovalTogether) {
    ASSERT_TRUE(seed_sids("/u/sq", {{0, 0x0B, 0x1200A9, kWorld},
                                    {0, 0, 0x1F01FF, acc.sid_of(acc.deleted)},
                                    {0, 0x03, 0x1200A9, kWorld},
                                    {0, 0, 0x1F01FF, kForeignUser},
                                    {0, 0, 0x1F01FF, acc.sid_of(acc.kept)},
                                    {0, 0x01, 0x1F01FF, acc.sid_of(acc.kept)}}));
    Result r = gravok("-S -U");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Successfully cleaned up ACL store\n");
    EXPECT_EQ(acls(stored("/u/sq")),
              "D:0/3/1200a9/S-1-1-0;0/1/1f01ff/" + text_of(acc.sid_of(acc.kept)) + " S:-");
}

// An enumeration that answers more accounts than the domain's counts leave room for ends the
// pass with 0xC0000001 before any entry is touched.
TEST_F(GravokUnknown, ListPastItsCapacityFails) {
    ASSERT_TRUE(seed_sids("/u/x", {{0, 0, 0x1200A9, kWorld}, {0, 0, 0x1200A9, kForeignUser}}));
    std::string before = stored("/u/x");
    // Room is the counts plus 100: 100 extra fit, 101 do not.
    Result r = gravok_with("OZKTEST_EXTRA_USERS=100", "-U");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(acls(stored("/u/x")), "D:0/0/1200a9/S-1-1-0 S:-");
    ASSERT_TRUE(seed_sids("/u/x", {{0, 0, 0x1200A9, kWorld}, {0, 0, 0x1200A9, kForeignUser}}));
    r = gravok_with("OZKTEST_EXTRA_USERS=101", "-U");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("0xC0000001"), std::string::npos) << r.err;
    EXPECT_EQ(stored("/u/x"), before);
}

// A trust enumeration that fails ends the pass with the library's status before any entry is
// touched.
TEST_F(GravokUnknown, TrustEnumerationFailureIsPassedOn) {
    ASSERT_TRUE(seed_sids("/u/x", {{0, 0, 0x1200A9, kWorld}, {0, 0, 0x1200A9, kForeignUser}}));
    std::string before = stored("/u/x");
    Result r = gravok_with("OZKTEST_TRUST_STATUS=C0000022", "-U");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("0xC0000022"), std::string::npos) << r.err;
    EXPECT_EQ(stored("/u/x"), before);
}

// On a member server the primary domain's accounts are kept even when the policy does not list
// that domain as trusted; without a primary domain they belong to no known domain.
TEST_F(GravokMember, UnknownAccountsOfAMember) {
    Accounts acc;
    ASSERT_TRUE(make_accounts(acc));
    std::vector<SidAce> aces = {{0, 0, 0x1301BF, kPowerUsers},
                                {0, 0, 0x1200A9, kReplicator},
                                {0, 0, 0x1200A9, kUsers},
                                {0, 0, 0x1200A9, kPrimaryUser},
                                {0, 0, 0x1200A9, kForeignUser},
                                {0, 0, 0x1F01FF, acc.sid_of(acc.deleted)},
                                {0, 0, 0x1F01FF, acc.sid_of(acc.kept)}};
    const std::string local = "0/0/1301bf/S-1-5-32-547;0/0/1200a9/S-1-5-32-552;0/0/1200a9/"
                              "S-1-5-32-545;";
    const std::string kept = ";0/0/1f01ff/" + text_of(acc.sid_of(acc.kept)) + " S:-";
    ASSERT_TRUE(seed_sids("/m/a", aces));
    Result r = gravok("-U");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(acls(stored("/m/a")), "D:" + local.substr(0, local.size() - 1) + kept);
    ASSERT_TRUE(join_domain(sid({21, 7, 8, 9}), "OZKDOM"));
    ASSERT_TRUE(seed_sids("/m/a", aces));
    r = gravok("-U");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Successfully cleaned up ACL store\n");
    EXPECT_EQ(acls(stored("/m/a")), "D:" + local + "0/0/1200a9/" + text_of(kPrimaryUser) + kept);
}

} // namespace
