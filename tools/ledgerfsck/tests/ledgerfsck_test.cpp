// ledgerfsck as a program over a provisioned test root: the command line and its refusals, the
// work directory's ownership and mode, a running server, the dumps of the four files, and the
// removal of the database; the repair killed at each step of putting its copy in place, and
// the agreement of the check and the layer after a scripted run of changes.
#include <ctype.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/shmem.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "ledger/ledger_tables.h"
#include "ledger/ledger_types.h"
#include "secstore/blob.h"
#include "secstore/security.h"
#include "ledger_fixture.h"
#include "testsupport/support.h"
#include "tooltest.h"

namespace {

using tooltest::quote;
using tooltest::Result;

Result fsck(const std::string &args, const std::string &input = "") {
    return tooltest::run(std::string(LEDGERFSCK) + " " + args, input);
}

const char kUsage[] =
    "USAGE:\n\tLEDGERFSCK -s|r [-v] [-P]\n\tLEDGERFSCK -c|a|b|l [-v] [-F filename]\n\n\t-s  "
    "Check the current SAM database.\n\t-r  Check and repair the current SAM database.\n\n\t-c  "
    "Dump the change log.\n\t-a  Dump the account file.\n\t-b  Dump the Builtin file.\n\t-l  "
    "Dump the lsa file.\n\t-F  Names a file to be dumped.\n\t-P  Delete operators from member "
    "server.\n\t-v  Run in verbose mode.\n\n\t    The server must be stopped if one of s or r is "
    "specified.\n";

std::string usage_text() {
    std::string u = kUsage;
    for (size_t p; (p = u.find("LEDGERFSCK")) != std::string::npos;)
        u.replace(p, 10, "ledgerfsck");
    return u;
}

bool starts(const std::string &s, const std::string &head) {
    return s.compare(0, head.size(), head) == 0;
}

class LedgerFsck : public ::testing::Test {
protected:
    bool controller = true;
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        for (const char *d : {"datafiles", "domains", "samsave", "elsewhere"})
            ozktest::remove_tree(ozktest::root_path(d));
        // The file-system interface looks for its add-ons here.
        ASSERT_EQ(system(("mkdir -p " + quote(ozktest::root_path("addon/fsaddon"))).c_str()), 0);
        ASSERT_EQ(ozktest::run_in_child([this] {
                      fixture::provision(controller);
                      return ::testing::Test::HasFailure() ? 1 : 0;
                  }),
                  0);
    }
    std::string account() const { return fixture::account_path(controller); }
};

TEST_F(LedgerFsck, CommandLineTable) {
    struct Row {
        const char *args;
        int status;
        bool usage;
        const char *err;
    } rows[] = {
        {"", 255, true, ""},
        {"-s -r", 255, true, ""},
        {"-x", 0, true, ""},
        {"-?", 0, true, ""},
        {"-r -p PDC", 255, true, ""},
        {"-s -F /etc/passwd", 255, true, ""},
        {"-a -b", 255, true, ""},
        {"-a extra", 255, true, ""},
        {"-s -P", 255, true, ""},
        {"-r -P", 255, true, "\nERROR:-P option is only valid on member servers.\n"},
    };
    for (const Row &r : rows) {
        Result res = fsck(r.args);
        EXPECT_EQ(res.status, r.status) << r.args;
        if (r.usage) {
            EXPECT_EQ(res.out, usage_text()) << r.args;
        }
        EXPECT_EQ(res.err, r.err) << r.args;
    }
    std::string longname(1025, 'f');
    EXPECT_EQ(fsck("-a -F /" + longname).status, 255);
}

TEST_F(LedgerFsck, DumpFileMustExistAndNameADirectory) {
    Result missing = fsck("-a -F /nonexistent/copy");
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.out, "Could not access file:  /nonexistent/copy\n");
    // A name without "/" passes the existence check but cannot be copied.
    std::string cmd = "cd " + quote(ozktest::root()) + " && cp " + quote(account()) +
                      " accounts.copy && " + LEDGERFSCK;
    Result bare = tooltest::run(cmd + " -a -F accounts.copy");
    EXPECT_EQ(bare.status, 255);
    EXPECT_EQ(bare.out, "The command failed.\n");
    Result dotted = tooltest::run(cmd + " -a -F ./accounts.copy");
    EXPECT_EQ(dotted.status, 0) << dotted.out;
    EXPECT_TRUE(starts(dotted.out, "PRINTING DOMAIN RECORDS:\n\n"));
}

TEST_F(LedgerFsck, AccountDumpInOrderWithoutSecrets) {
    Result r = fsck("-a");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string &o = r.out;
    EXPECT_TRUE(starts(o, "PRINTING DOMAIN RECORDS:\n\n\t\tRevision:  65538\n")) << o.substr(0, 80);
    size_t last = 0;
    for (const char *h : {"PRINTING GROUP RECORDS:\n\n", "PRINTING ALIAS RECORDS:\n\n",
                          "PRINTING USER RECORDS:\n\n", "PRINTING POLICY RECORDS:\n\n",
                          "PRINTING ACCOUNT RECORDS:\n\n", "PRINTING TRUST RECORDS:\n\n",
                          "PRINTING SECRET RECORDS:\n\n", "PRINTING MEMBERSHIP RECORDS:\n\n"}) {
        size_t at = o.find(h);
        ASSERT_NE(at, std::string::npos) << h;
        EXPECT_GT(at, last) << h;
        last = at;
    }
    // Groups are listed by descending RID; the Administrator's hash shows only its lengths.
    EXPECT_LT(o.find("\t\tRelativeId:  514\n"), o.find("\t\tRelativeId:  512\n"));
    EXPECT_NE(o.find("\t\tMbscharPwd:\n\t\t\tLength:         16\n\t\t\tMaximumLength:  16\n"
                     "\t\t\tBuffer:         \n"),
              std::string::npos);
    EXPECT_NE(o.find("\t\tLogonHours:\n\t\t\t111111111111111111111111\n"), std::string::npos);
    EXPECT_NE(o.find("\t\tServerRole:  DomainServerRolePrimary\n"), std::string::npos);
    EXPECT_NE(o.find("\t\tLsaServerRole:  PolicyServerRolePrimary\n"), std::string::npos);
    EXPECT_NE(o.find("\t\tGroups:\n\t\t\t((RID) 512, (Attributes) 0x00000007)\n"
                     "\t\t\t((RID) 513, (Attributes) 0x00000007)\n"),
              std::string::npos);
    EXPECT_EQ(o.find("BlobKey"), std::string::npos); // record heads are verbose only
    // The work copy is gone and the work directories are root's alone.
    struct stat st;
    ASSERT_EQ(stat(ozktest::root_path("samsave").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(stat(ozktest::root_path("samsave/X").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path("samsave/TESTDOM")));
}

TEST_F(LedgerFsck, VerboseDumpsShowTablesAndHeads) {
    Result a = fsck("-a -v");
    ASSERT_EQ(a.status, 0);
    EXPECT_TRUE(starts(a.out, "PRINTING RID TO KEY HASH TABLE:\n\n\tHASH TABLE STATISTICS:\n"
                              "\t\tLength:   12288\n\t\tEntries:  256\n"))
        << a.out.substr(0, 120);
    EXPECT_NE(a.out.find("PRINTING OTHER TO ID HASH TABLE:\n\n"), std::string::npos);
    EXPECT_NE(a.out.find("PRINTING IID TO KEY HASH TABLE:\n\n"), std::string::npos);
    EXPECT_NE(a.out.find("\t\tBlobType:  SampUserObjectType\n"), std::string::npos);
    EXPECT_NE(a.out.find("\t\tFreeEntry:  HASH_ENTRY_NEVER_USED\n"), std::string::npos);

    Result l = fsck("-l");
    ASSERT_EQ(l.status, 0);
    EXPECT_TRUE(starts(l.out, "PRINTING SERVER RECORDS:\n\n\t\tRevisionLevel:  65539\n"));
    EXPECT_NE(l.out.find("PRINTING SIDUNAME RECORDS:\n\n"), std::string::npos);
    EXPECT_NE(l.out.find("\t\tUnixName:  root\n"), std::string::npos);

    Result b = fsck("-b");
    ASSERT_EQ(b.status, 0);
    EXPECT_NE(b.out.find("\t\tRelativeId:  544\n"), std::string::npos);
    EXPECT_NE(b.out.find("S-1-5-32"), std::string::npos);

    Result c = fsck("-c");
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "PRINTING LOG ENTRIES:\n\n");
    Result cv = fsck("-c -v");
    ASSERT_EQ(cv.status, 0);
    EXPECT_TRUE(starts(cv.out, "PRINTING ROOT HASH TABLE:\n\n\tHASH TABLE STATISTICS:\n"
                               "\t\tLength:   32768\n\t\tEntries:  2048\n"));
    EXPECT_NE(cv.out.find("\tENTRY 2047:\n\t\tBlobKey:  BLOB_INVALID_KEY\n"), std::string::npos);
}

TEST_F(LedgerFsck, WorkDirectoryOpenToOthersIsRefused) {
    std::string dir = ozktest::root_path("samsave");
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    Result r = fsck("-a");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "The command failed.\n");
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    // A symlink in its place is refused too, whatever it points at.
    std::string elsewhere = ozktest::fresh_dir("elsewhere");
    ASSERT_EQ(chmod(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
    EXPECT_EQ(fsck("-a").status, 255);
    ASSERT_EQ(unlink(dir.c_str()), 0);
    // Another owner.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_EQ(fsck("-a").status, 255);
}

TEST_F(LedgerFsck, RunningServerStopsChangesAndWarnsDumps) {
    ASSERT_EQ(Shmem_create(20, 10, 4, 4, 10, 2, 2, 1, 1, 1, 10), 0);
    Result q = fsck("-q -v");
    Result a = fsck("-a");
    Shmem_destroy();
    EXPECT_EQ(q.status, 255);
    EXPECT_EQ(q.out, "The server is running.  It must be stopped before\n"
                     "running this program with the specified options.\n"
                     "The program is exiting...\n");
    EXPECT_TRUE(ozktest::file_exists(account()));
    EXPECT_EQ(a.status, 0);
    EXPECT_TRUE(starts(a.err, "\nWARNING:  The server is running.\n\nIf this command is used to "
                              "dump the accounts database\n"));
    EXPECT_TRUE(starts(a.out, "PRINTING DOMAIN RECORDS:\n\n"));
}

TEST_F(LedgerFsck, RemoveAsksUnlessVerbose) {
    Result no = fsck("-q", "n\n");
    EXPECT_EQ(no.status, 0);
    EXPECT_NE(no.out.find("\n\tThe SAM database was not removed\n"), std::string::npos);
    EXPECT_TRUE(ozktest::file_exists(account()));
    Result yes = fsck("-q", "Yes\n");
    EXPECT_EQ(yes.status, 0);
    for (const std::string &p :
         {account(), ozktest::root_path("datafiles/Builtin"), ozktest::root_path("datafiles/lsa"),
          ozktest::root_path("datafiles/chglog.ozk")})
        EXPECT_FALSE(ozktest::file_exists(p)) << p;
}

TEST_F(LedgerFsck, RemoveWithVerboseDoesNotAsk) {
    Result r = fsck("-q -v");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path("datafiles/lsa")));
}

} // namespace

namespace {

TEST_F(LedgerFsck, CheckOfACleanDatabase) {
    Result r = fsck("-s");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "\nNo corruption was detected in the SAM database.\n");
    // The work copies and saved copies are gone again.
    EXPECT_EQ(tooltest::run("ls -A " + quote(ozktest::root_path("samsave"))).out, "X\n");
    EXPECT_EQ(tooltest::run("ls -A " + quote(ozktest::root_path("samsave/X"))).out, "");
}

class LedgerFsckMember : public LedgerFsck {
protected:
    void SetUp() override {
        controller = false;
        LedgerFsck::SetUp();
    }
};

TEST_F(LedgerFsckMember, CheckOfACleanDatabase) {
    Result r = fsck("-s -v");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "\nNo corruption was detected in the SAM database.\n");
    // -P belongs to -r on a member server.
    EXPECT_EQ(fsck("-s -P").status, 255);
}

// Deletes the Builtin file's membership record of the SID whose last sub-authority is rid.
int delete_membership(const std::string &path, uint32_t rid) {
    return ozktest::exit_code(ozktest::run_in_child([&] {
        BLOB_HANDLE h = nullptr;
        if (BlobFileOpen(path.c_str(), &h) != 0)
            return 1;
        uint32_t pos = 0, key;
        while ((key = BlobEnum(h, &pos)) != BLOB_NOKEY) {
            void *data = nullptr;
            uint32_t len = 0, type = 0;
            if (BlobFetch(h, (int32_t)key, &len, &data, &type, 0) != 0)
                return 2;
            SAMP_RECORD dec;
            bool hit = type == SampMembershipObjectType &&
                       SampDecodeRecord(type, data, len, &dec) == 0 &&
                       SampGet32(dec.Attributes[0].Value, dec.Attributes[0].Length - 4) == rid;
            BlobFree(h, data);
            if (hit)
                return BlobDelete(h, (int32_t)key) == 0 && BlobFileClose(h) == 0 ? 0 : 3;
        }
        return 4;
    }));
}

TEST_F(LedgerFsck, CheckCountsWhatIsMissingAndUnclaimed) {
    ASSERT_EQ(delete_membership(ozktest::root_path("datafiles/Builtin"), 513), 0);
    Result r = fsck("-s");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "\n1 built-in objects were missing.\n2 hash table entries were invalid.\n"
                     "Use the -v option for more detailed information.\nThe command failed.\n");
    Result v = fsck("-s -v");
    EXPECT_EQ(v.status, 255);
    EXPECT_NE(v.out.find("The Domain Users membership object is missing.\n"), std::string::npos);
    EXPECT_NE(v.out.find("An invalid hash entry was found with ID 2.\n"), std::string::npos);
    EXPECT_EQ(v.out.find("Use the -v option"), std::string::npos);
    // Nothing was changed: the live file still lacks the record.
    EXPECT_EQ(delete_membership(ozktest::root_path("datafiles/Builtin"), 513), 4);
}

TEST_F(LedgerFsck, CheckWithoutTheAccountFileIsTooCorrupt) {
    ASSERT_EQ(unlink(account().c_str()), 0);
    Result r = fsck("-s");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "The SAM database is too corrupt to check or repair.\n"
                     "If the role of the server is a backup domain controller, you must\n"
                     "synchronize your account database with primary domain controller.\n"
                     "Otherwise, you must run accede to create a new database.\n");
}

} // namespace

namespace {

std::string dumps() {
    return fsck("-a").out + fsck("-b").out + fsck("-l").out;
}

TEST_F(LedgerFsck, RepairOfACleanDatabaseChangesNoObject) {
    // A user added through the library first, so the change log holds a delta.
    ASSERT_EQ(ozktest::run_in_child([] { return LedgerAddUser("alice", "daemon", nullptr); }), 0);
    ASSERT_TRUE(ozktest::file_exists(ozktest::root_path("datafiles/chglog.ozk")));
    std::string before = dumps();
    Result r = fsck("-r");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(starts(r.out, "\nNo corruption was detected in the SAM database.\n\n"
                              "A clean copy of the SAM database has been written.\n"
                              "A copy of the original SAM database may found in:\n"))
        << r.out;
    // The previous database stays in the work directory (until the next run makes its copies
    // there); the live change log is gone.
    EXPECT_TRUE(ozktest::file_exists(ozktest::root_path("samsave/TESTDOM")));
    EXPECT_TRUE(ozktest::file_exists(ozktest::root_path("samsave/X/Builtin")));
    EXPECT_TRUE(ozktest::file_exists(ozktest::root_path("samsave/X/lsa")));
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path("datafiles/chglog.ozk")));
    // The live files keep the store's owner and mode; no temporary name is left.
    struct stat live, saved;
    ASSERT_EQ(stat(account().c_str(), &live), 0);
    ASSERT_EQ(stat(ozktest::root_path("samsave/TESTDOM").c_str(), &saved), 0);
    EXPECT_EQ(live.st_uid, saved.st_uid);
    EXPECT_EQ(tooltest::run("ls -A " + quote(ozktest::root_path("domains"))).out, "TESTDOM\n");
    EXPECT_EQ(dumps(), before);
    EXPECT_EQ(fsck("-s").status, 0);
    // The library works on the result.
    EXPECT_EQ(ozktest::run_in_child([] { return LedgerAddUser("bob", "daemon", nullptr); }), 0);
    EXPECT_EQ(fsck("-s").status, 0);
}

TEST_F(LedgerFsck, RepairMendsWhatTheCheckFound) {
    ASSERT_EQ(delete_membership(ozktest::root_path("datafiles/Builtin"), 513), 0);
    Result r = fsck("-r");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(starts(r.out, "\n1 built-in objects were missing.\n2 hash table entries were "
                              "invalid.\nUse the -v option for more detailed information.\n\n"
                              "A clean copy of the SAM database has been written.\n"))
        << r.out;
    EXPECT_EQ(fsck("-s").out, "\nNo corruption was detected in the SAM database.\n");
    Result b = fsck("-b");
    EXPECT_NE(b.out.find("\t\tInternalId:  2\n"), std::string::npos);
}

TEST_F(LedgerFsck, RebuildNeedsAnEmptyRootAndAProtectedPassword) {
    for (const char *d : {"datafiles", "domains", "samsave"})
        ozktest::remove_tree(ozktest::root_path(d));
    std::string pw = ozktest::root_path("pw");
    ASSERT_TRUE(ozktest::write_file(pw, "Adm1n-Secret\n", 0644));
    Result open = fsck("-d --password-file " + quote(pw));
    EXPECT_EQ(open.status, 255);
    EXPECT_NE(open.err.find("the password file must be a regular file owned by root"),
              std::string::npos);
    ASSERT_EQ(chmod(pw.c_str(), 0600), 0);
    Result r = fsck("-d --password-file " + quote(pw));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "\nA clean copy of the SAM database has been written.\n");
    EXPECT_EQ(fsck("-s").status, 0);
    Result a = fsck("-a");
    EXPECT_NE(a.out.find("S-1-5-21-"), std::string::npos);
    EXPECT_NE(a.out.find("\t\tUserCount:  2\n"), std::string::npos);
    // A primary that does not answer over LSA: nothing is built.
    Result p = fsck("-m -p PDC --password-file " + quote(pw));
    EXPECT_EQ(p.status, 255);
    EXPECT_EQ(p.out, "Failed to contact primary domain controller PDC\nThe command failed.\n");
}

} // namespace

namespace {

TEST_F(LedgerFsck, NotRootGetsMessage6016) {
    Result r = tooltest::run("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                             std::string(LEDGERFSCK) + " -s");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path("samsave")));
}

} // namespace

namespace {

// The live files of the database (the change log apart) with their contents.
std::map<std::string, std::string> live_files() {
    std::map<std::string, std::string> out;
    for (const char *dir : {"datafiles", "domains"}) {
        std::string list = tooltest::run("ls -A " + quote(ozktest::root_path(dir))).out;
        for (size_t p = 0, e; (e = list.find('\n', p)) != std::string::npos; p = e + 1) {
            std::string name = list.substr(p, e - p);
            if (name.compare(0, 10, "chglog.ozk") != 0 && name.compare(0, 6, ".fsck.") != 0)
                out[std::string(dir) + "/" + name] =
                    ozktest::read_file(ozktest::root_path(std::string(dir) + "/" + name));
        }
    }
    return out;
}

// A live file is the new one when it is the copy the run flushed, or that copy with only the
// names the store keeps of itself changed to the live path (the store's check does that once
// the file is in place): its header page and the side-file names of its long records.
bool is_new(const std::string &flushed, const std::string &live, const std::string &name) {
    if (flushed.empty() || flushed.size() != live.size())
        return false;
    std::string path = ozktest::root_path(name);
    std::vector<bool> renamed(live.size(), false);
    for (size_t p = 0; p < BLOB_PAGE && p < live.size(); p++)
        renamed[p] = true;
    for (size_t p = live.find(path); p != std::string::npos; p = live.find(path, p + 1))
        for (size_t i = p; i < live.size() && i < p + path.size() + 16; i++)
            renamed[i] = true;
    for (size_t i = 0; i < live.size(); i++)
        if (live[i] != flushed[i] && !renamed[i])
            return false;
    return true;
}

void restore(const std::string &snapshot) {
    for (const char *d : {"datafiles", "domains", "samsave"})
        ozktest::remove_tree(ozktest::root_path(d));
    ASSERT_EQ(system(("cp -a " + quote(snapshot) + "/. " + quote(ozktest::root_path(""))).c_str()),
              0);
}

// An alias of 200 users, whose record is too long to be kept inside the blob file.
int crowd() {
    if (SamIInitialize(0) != 0)
        return 1;
    SAMPR_HANDLE server = nullptr, account = nullptr, alias = nullptr;
    MBSCHAR_STRING name = fixture::str("crowd");
    uint32_t rid = 0;
    if (SamIConnect(&server, SAM_SERVER_ALL_ACCESS, 1) != 0 ||
        VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &account) != 0 ||
        VorSamrCreateAliasInDomain(account, &name, 0xF001F, &alias, &rid) != 0)
        return 2;
    for (int i = 0; i < 200; i++) {
        std::string n = "member" + std::to_string(i);
        PSID sid = nullptr;
        if (LedgerAddUser(n.c_str(), "daemon", &rid) != 0 ||
            RtlBuildExtendedSid(&sid, SeAccountDomainSid, rid) != 0)
            return 3;
        NTSTATUS st = VorSamrAddMemberToAlias(alias, sid);
        lmfree(sid);
        if (st != 0)
            return 4;
    }
    VorSamrCloseHandle(&alias);
    VorSamrCloseHandle(&account);
    VorSamrCloseHandle(&server);
    return 0;
}

// ledgerfsck -r killed with SIGKILL before each step of putting the clean copy in place, over a
// database with a side file: every live file is wholly old or wholly new, the saved copies stay
// in the work directory, the check (which first completes a family a killed run left with new
// side files beside the old main file) accepts what is left, a second -r completes and the
// layer works on the result.
TEST_F(LedgerFsck, RepairKilledAtEachCopyIntoPlaceStep) {
    ASSERT_EQ(ozktest::run_in_child(crowd), 0);
    // The alias's record is kept in a side file of the account file.
    ASSERT_NE(tooltest::run("ls -A " + quote(ozktest::root_path("domains"))).out, "TESTDOM\n");
    std::string snapshot = ozktest::fresh_dir("fsck-kill-snapshot");
    ASSERT_EQ(system(("cp -a " + quote(ozktest::root_path("datafiles")) + " " +
                      quote(ozktest::root_path("domains")) + " " + quote(snapshot))
                         .c_str()),
              0);
    std::map<std::string, std::string> old_files = live_files();
    std::string mark = ozktest::root_path("killed");
    int steps = 0;
    for (int n = 1; n < 100; n++) {
        SCOPED_TRACE("killed before step " + std::to_string(n));
        restore(snapshot);
        unlink(mark.c_str());
        std::string keep = ozktest::fresh_dir("fsck-kill-new");
        Result r = tooltest::run(
            "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + std::string(KILL_SHIM) +
            " OZKTEST_KILL_STEP=" + std::to_string(n) + " OZKTEST_KILL_MARK=" + quote(mark) +
            " OZKTEST_KEEP_DIR=" + quote(keep) + " " + LEDGERFSCK + " -r");
        if (!ozktest::file_exists(mark)) {
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            break;
        }
        steps++;
        for (const auto &[name, data] : live_files()) {
            std::string base = name.substr(name.find('/') + 1);
            bool old_one = old_files.count(name) && old_files[name] == data;
            EXPECT_TRUE(old_one || is_new(ozktest::read_file(keep + "/" + base), data, name))
                << name << " is neither the old nor the new file";
        }
        // A whole saved copy of each original file is still in the work directory.
        std::set<std::string> saved;
        for (const char *dir : {"samsave", "samsave/X"}) {
            std::string list = tooltest::run("ls -A " + quote(ozktest::root_path(dir))).out;
            for (size_t p = 0, e; (e = list.find('\n', p)) != std::string::npos; p = e + 1)
                saved.insert(ozktest::read_file(
                    ozktest::root_path(std::string(dir) + "/" + list.substr(p, e - p))));
        }
        for (const char *main : {"domains/TESTDOM", "datafiles/Builtin", "datafiles/lsa"})
            EXPECT_TRUE(saved.count(old_files[main])) << main << " has no saved copy";
        Result s = fsck("-s");
        EXPECT_EQ(s.status, 0) << s.out;
        Result again = fsck("-r");
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        // The second run took away the temporary copies the killed one left.
        EXPECT_EQ(tooltest::run("ls -A " + quote(ozktest::root_path("datafiles")) + " " +
                                quote(ozktest::root_path("domains")) + " | grep -c '^\\.fsck'")
                      .out,
                  "0\n");
        EXPECT_EQ(fsck("-s").status, 0);
        EXPECT_EQ(ozktest::run_in_child([] { return LedgerAddUser("bob", "daemon", nullptr); }), 0);
        EXPECT_EQ(fsck("-s").status, 0);
    }
    // A flush and a rename for each of the three files, and the moves of the three saved copies.
    EXPECT_GE(steps, 9);
}

} // namespace

namespace {

constexpr int kScriptUsers = 20, kPasswordRounds = 150;

std::string password_of(int user, int round = kPasswordRounds - 1) {
    return "Pw-" + std::to_string(user) + "-" + std::to_string(round);
}

// A scripted run of the accounts layer: users in groups and aliases (of both domains), LSA
// accounts with rights, trusted domains, secrets with values, and 3000 password changes so that
// the change log's ring wraps. Each user ends with the password password_of(i).
int scripted_changes() {
    if (SamIInitialize(0) != 0)
        return 1;
    SAMPR_HANDLE server = nullptr, account = nullptr, builtin = nullptr;
    if (SamIConnect(&server, SAM_SERVER_ALL_ACCESS, 1) != 0 ||
        VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &account) != 0 ||
        VorSamrOpenDomain(server, 0xF07FF, SeBuiltinDomainSid, &builtin) != 0)
        return 2;
    SAMPR_HANDLE groups[3], aliases[2], admins = nullptr, backup_ops = nullptr;
    for (int g = 0; g < 3; g++) {
        std::string n = "team" + std::to_string(g);
        MBSCHAR_STRING mn = fixture::str(n.c_str());
        uint32_t rid;
        if (VorSamrCreateGroupInDomain(account, &mn, 0xF001F, &groups[g], &rid) != 0)
            return 3;
    }
    for (int a = 0; a < 2; a++) {
        std::string n = "local" + std::to_string(a);
        MBSCHAR_STRING mn = fixture::str(n.c_str());
        uint32_t rid;
        if (VorSamrCreateAliasInDomain(account, &mn, 0xF001F, &aliases[a], &rid) != 0)
            return 4;
    }
    if (VorSamrOpenAlias(builtin, 0xF001F, 544, &admins) != 0 ||
        VorSamrOpenAlias(builtin, 0xF001F, 551, &backup_ops) != 0)
        return 5;
    for (int i = 0; i < kScriptUsers; i++) {
        std::string n = "suser" + std::to_string(i);
        uint32_t rid = 0;
        if (LedgerAddUser(n.c_str(), "daemon", &rid) != 0)
            return 6;
        PSID sid = nullptr;
        RtlBuildExtendedSid(&sid, SeAccountDomainSid, rid);
        bool bad = VorSamrAddMemberToGroup(groups[i % 3], rid, 7) != 0 ||
                   VorSamrAddMemberToAlias(aliases[i % 2], sid) != 0 ||
                   (i == 1 && VorSamrAddMemberToAlias(admins, sid) != 0) ||
                   (i % 5 == 0 && VorSamrAddMemberToAlias(backup_ops, sid) != 0);
        lmfree(sid);
        if (bad)
            return 7;
    }
    for (SAMPR_HANDLE &h : groups)
        VorSamrCloseHandle(&h);
    for (SAMPR_HANDLE &h : aliases)
        VorSamrCloseHandle(&h);
    VorSamrCloseHandle(&admins);
    VorSamrCloseHandle(&backup_ops);
    VorSamrCloseHandle(&builtin);
    VorSamrCloseHandle(&account);
    VorSamrCloseHandle(&server);

    LSAPR_HANDLE policy = nullptr;
    if (VorSamrOpenPolicy(nullptr, 0xF0FFF, &policy) != 0)
        return 8;
    std::string backup = "SeBackupPrivilege", logon = "SeNetworkLogonRight";
    for (int i = 0; i < 8; i++) {
        uint8_t sid[24] = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
        uint32_t subs[3] = {77, 88, (uint32_t)(3000 + i)};
        memcpy(sid + 12, subs, sizeof subs);
        MBSCHAR_STRING r = fixture::str(i % 2 ? logon.c_str() : backup.c_str());
        LSAPR_USER_RIGHT_SET set{1, &r};
        if (VorSamrAddAccountRights(policy, sid, &set) != 0)
            return 9;
    }
    for (int t = 0; t < 2; t++) {
        uint8_t sid[24] = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
        uint32_t subs[3] = {11, 22, (uint32_t)(33 + t)};
        memcpy(sid + 12, subs, sizeof subs);
        std::string n = "TRUSTED" + std::to_string(t);
        LSAPR_TRUST_INFORMATION ti{fixture::str(n.c_str()), sid};
        LSAPR_HANDLE h = nullptr;
        if (VorSamrCreateTrustedDomain(policy, &ti, 0, &h) != 0)
            return 10;
        VorSamrCloseHandle(&h);
    }
    for (const char *name : {"G$TRUSTED0", "Alpha", "beta"}) {
        MBSCHAR_STRING n = fixture::str(name);
        LSAPR_HANDLE h = nullptr;
        std::string cur = std::string("current of ") + name, old = std::string("old of ") + name;
        LSAPR_CR_CIPHER_VALUE c{(uint32_t)cur.size(), (uint32_t)cur.size(), (uint8_t *)cur.data()};
        LSAPR_CR_CIPHER_VALUE o{(uint32_t)old.size(), (uint32_t)old.size(), (uint8_t *)old.data()};
        if (VorSamrCreateSecret(policy, &n, 0xF0003, &h) != 0 || LocalLsaSetSecret(h, &c, &o) != 0)
            return 11;
        VorSamrCloseHandle(&h);
    }
    VorSamrCloseHandle(&policy);

    for (int r = 0; r < kPasswordRounds; r++)
        for (int i = 0; i < kScriptUsers; i++) {
            uint8_t nt[16], lm[16];
            bool has_lm = false;
            std::string pw = password_of(i, r);
            fixture::owfs(pw.c_str(), nt, lm, &has_lm);
            std::string n = "suser" + std::to_string(i);
            if (LedgerSetPassword(n.c_str(), nt, has_lm ? lm : nullptr) != 0)
                return 12;
        }
    return ::testing::Test::HasFailure() ? 13 : 0;
}

// A network logon of name with password pw through the layer's check: its status.
NTSTATUS logon(const std::string &name, const std::string &pw) {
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
    return s;
}

// The check and the layer agree on what the layer wrote: after a scripted run of every kind of
// change the check finds nothing, the repair changes no object, and after it the layer opens the
// result and every user logs on with his own password (and not with an older one).
TEST_F(LedgerFsck, AgreementAfterScriptedChanges) {
    ASSERT_EQ(ozktest::run_in_child(scripted_changes), 0);
    Result s = fsck("-s -v");
    ASSERT_EQ(s.status, 0) << s.out;
    EXPECT_EQ(s.out, "\nNo corruption was detected in the SAM database.\n");
    std::string before = dumps();
    EXPECT_NE(before.find("TRUSTED1"), std::string::npos);
    EXPECT_EQ(before.find("current of"), std::string::npos) << "a secret value is dumped";
    Result r = fsck("-r");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(starts(r.out, "\nNo corruption was detected in the SAM database.\n\n"
                              "A clean copy of the SAM database has been written.\n"))
        << r.out;
    EXPECT_EQ(dumps(), before);
    EXPECT_EQ(fsck("-s").status, 0);
    EXPECT_EQ(ozktest::run_in_child([] {
                  if (SamIInitialize(0) != 0)
                      return 100;
                  int bad = 0;
                  for (int i = 0; i < kScriptUsers; i++) {
                      std::string n = "suser" + std::to_string(i);
                      if (logon(n, password_of(i)) != 0)
                          bad++;
                      if (logon(n, password_of(i, kPasswordRounds - 2)) == 0)
                          bad++;
                  }
                  if (logon("Administrator", fixture::kAdminPassword) != 0)
                      bad++;
                  return bad;
              }),
              0);
}

} // namespace

namespace {

// Rewrites, in the blob file at path, the first record of the given type that match accepts:
// edit changes its bytes, and an edit that leaves none deletes the record. 0 when one was found.
// With copy the edited record is stored as a new record beside the one that matched.
int edit_record(const std::string &path, uint32_t type,
                const std::function<bool(const SAMP_RECORD &)> &match,
                const std::function<void(std::vector<uint8_t> &)> &edit, bool copy = false) {
    return ozktest::exit_code(ozktest::run_in_child([&] {
        BLOB_HANDLE h = nullptr;
        if (BlobFileOpen(path.c_str(), &h) != 0)
            return 1;
        uint32_t pos = 0, key;
        while ((key = BlobEnum(h, &pos)) != BLOB_NOKEY) {
            void *data = nullptr;
            uint32_t len = 0, t = 0;
            if (BlobFetch(h, (int32_t)key, &len, &data, &t, 0) != 0)
                return 2;
            SAMP_RECORD dec;
            bool hit = t == type && SampDecodeRecord(t, data, len, &dec) == 0 && match(dec);
            std::vector<uint8_t> rec((uint8_t *)data, (uint8_t *)data + len);
            BlobFree(h, data);
            if (!hit)
                continue;
            edit(rec);
            uint32_t added = 0;
            uint32_t s = copy ? BlobStore(h, t, (uint32_t)rec.size(), rec.data(), 0, &added)
                         : rec.empty() ? BlobDelete(h, (int32_t)key)
                                       : BlobReplaceByKey(h, t, (uint32_t)rec.size(), rec.data(), 0,
                                                          (int32_t)key);
            return s == 0 && BlobFileClose(h) == 0 ? 0 : 3;
        }
        return 4;
    }));
}

// Adds a record of the given type word to the blob file at path.
int add_record(const std::string &path, uint32_t type, const std::vector<uint8_t> &rec) {
    return ozktest::exit_code(ozktest::run_in_child([&] {
        BLOB_HANDLE h = nullptr;
        uint32_t key = 0;
        if (BlobFileOpen(path.c_str(), &h) != 0)
            return 1;
        return BlobStore(h, type, (uint32_t)rec.size(), rec.data(), 0, &key) == 0 &&
                       BlobFileClose(h) == 0
                   ? 0
                   : 2;
    }));
}

// A record taken apart into its fixed part and its values, to be laid out again.
struct Parts {
    std::vector<uint8_t> fixed;
    std::vector<std::vector<uint8_t>> val;
    std::vector<uint32_t> qual;
};

// Decodes the current-format record rec of the type, lets fn change its parts and encodes it
// again in rec (emptied when it does not decode).
std::function<void(std::vector<uint8_t> &)> reencode(uint32_t type,
                                                     std::function<void(Parts &)> fn) {
    return [type, fn](std::vector<uint8_t> &rec) {
        SAMP_RECORD d;
        std::vector<uint8_t> in = rec;
        rec.clear();
        if (SampDecodeRecord(type, in.data(), (uint32_t)in.size(), &d) != 0)
            return;
        Parts p;
        p.fixed.assign(d.Fixed, d.Fixed + d.FixedLength);
        for (uint32_t i = 0; i < d.AttributeCount; i++) {
            p.val.emplace_back(d.Attributes[i].Value,
                               d.Attributes[i].Value + d.Attributes[i].Length);
            p.qual.push_back(d.Attributes[i].Qualifier);
        }
        fn(p);
        std::vector<SAMP_VALUE> v;
        for (size_t i = 0; i < p.val.size(); i++)
            v.push_back({p.val[i].data(), (uint32_t)p.val[i].size(), p.qual[i]});
        void *out = nullptr;
        uint32_t len = 0;
        if (SampEncodeRecord(type, p.fixed.data(), v.data(), &out, &len) != 0)
            return;
        rec.assign((uint8_t *)out, (uint8_t *)out + len);
        lmfree(out);
    };
}

// Sets a 32-bit field of a record's fixed part (which starts the record).
std::function<void(std::vector<uint8_t> &)> put32(uint32_t off, uint32_t value) {
    return [off, value](std::vector<uint8_t> &r) { SampPut32(r.data(), off, value); };
}

// Rewrites hash area `area` of the blob file at path through fn, keeping its two words.
int edit_hash(const std::string &path, uint32_t area,
              const std::function<void(std::vector<uint8_t> &)> &fn) {
    return ozktest::exit_code(ozktest::run_in_child([&] {
        BLOB_HANDLE h = nullptr;
        if (BlobFileOpen(path.c_str(), &h) != 0)
            return 1;
        uint32_t size = 0, w1 = 0, w2 = 0;
        void *buf = nullptr;
        if (BlobRefreshHash(h, area, &size, &buf, &w1, &w2) != 0)
            return 2;
        std::vector<uint8_t> data((uint8_t *)buf, (uint8_t *)buf + size);
        lmfree(buf);
        fn(data);
        return BlobWriteHash(h, area, (uint32_t)data.size(), data.data(), w1, w2, 0) == 0 &&
                       BlobFileClose(h) == 0
                   ? 0
                   : 3;
    }));
}

// The RID-to-key entry of a user (in use, not freed), or null.
uint8_t *user_entry(std::vector<uint8_t> &area, uint32_t rid) {
    for (size_t off = 0; off + SAMP_RID_ENTRY_SIZE <= area.size(); off += SAMP_RID_ENTRY_SIZE) {
        uint8_t *e = area.data() + off;
        if (SampGet32(e, SAMP_RID_ENTRY_TYPE) == SampUserObjectType &&
            SampGet32(e, SAMP_RID_ENTRY_RID) == rid)
            return e;
    }
    return nullptr;
}

// Changes one field of the Guest's RID-to-key entry in the account file.
std::function<int(const std::string &, const std::string &)> guest_entry(uint32_t off,
                                                                         uint32_t value) {
    return [off, value](const std::string &a, const std::string &) {
        return edit_hash(a, 0, [off, value](std::vector<uint8_t> &t) {
            if (uint8_t *e = user_entry(t, 501))
                SampPut32(e, off, value);
            else
                t.clear();
        });
    };
}

// Copies the in-use RID-to-key entry of a RID into the last never-used slot, changed by fn.
std::function<void(std::vector<uint8_t> &)> copy_entry(uint32_t rid,
                                                       std::function<void(uint8_t *)> fn) {
    return [rid, fn](std::vector<uint8_t> &t) {
        const uint8_t *from = nullptr;
        for (size_t off = 0; off + SAMP_RID_ENTRY_SIZE <= t.size(); off += SAMP_RID_ENTRY_SIZE)
            if (SampGet32(t.data() + off, SAMP_RID_ENTRY_RID) == rid &&
                SampGet32(t.data() + off, SAMP_RID_ENTRY_TYPE) < HASH_ENTRY_FREED)
                from = t.data() + off;
        for (size_t off = t.size(); from && off >= SAMP_RID_ENTRY_SIZE;) {
            off -= SAMP_RID_ENTRY_SIZE;
            uint8_t *e = t.data() + off;
            if (SampGet32(e, SAMP_RID_ENTRY_TYPE) == HASH_ENTRY_NEVER_USED) {
                memcpy(e, from, SAMP_RID_ENTRY_SIZE);
                fn(e);
                return;
            }
        }
        t.clear();
    };
}

// Sets the ranks of the Administrator's and the Guest's entries.
std::function<int(const std::string &, const std::string &)> user_ranks(int32_t admin,
                                                                        int32_t guest) {
    return [admin, guest](const std::string &a, const std::string &) {
        return edit_hash(a, 0, [admin, guest](std::vector<uint8_t> &t) {
            uint8_t *e500 = user_entry(t, 500), *e501 = user_entry(t, 501);
            if (!e500 || !e501)
                return t.clear();
            SampPut32(e500, SAMP_RID_ENTRY_RANK, (uint32_t)admin);
            SampPut32(e501, SAMP_RID_ENTRY_RANK, (uint32_t)guest);
        });
    };
}

bool any(const SAMP_RECORD &) {
    return true;
}

template <uint32_t Rid> bool group(const SAMP_RECORD &r) {
    return r.FixedLength >= SAMP_GROUP_RID + 4 && SampGet32(r.Fixed, SAMP_GROUP_RID) == Rid;
}

template <uint32_t Rid> bool alias(const SAMP_RECORD &r) {
    return r.FixedLength >= SAMP_ALIAS_RID + 4 && SampGet32(r.Fixed, SAMP_ALIAS_RID) == Rid;
}

bool with_privilege(const SAMP_RECORD &r) {
    return r.Attributes[SAMP_ACCOUNT_ATTR_PRIVILEGE].Length >= 20;
}

// Runs fn in a child over the initialized accounts layer with the account domain open.
int with_layer(const std::function<int(SAMPR_HANDLE account)> &fn) {
    return ozktest::exit_code(ozktest::run_in_child([&] {
        SAMPR_HANDLE server = nullptr, account = nullptr;
        if (SamIInitialize(0) != 0 || SamIConnect(&server, SAM_SERVER_ALL_ACCESS, 1) != 0 ||
            VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &account) != 0)
            return 100;
        int r = fn(account);
        VorSamrCloseHandle(&account);
        VorSamrCloseHandle(&server);
        return r;
    }));
}

template <uint32_t Rid> bool user(const SAMP_RECORD &r) {
    return r.FixedLength >= SAMP_USER_RID + 4 && SampGet32(r.Fixed, SAMP_USER_RID) == Rid;
}

bool member_of_513(const SAMP_RECORD &r) {
    return SampGet32(r.Attributes[0].Value, r.Attributes[0].Length - 4) == 513;
}

// The account SID S-1-5-32-rid of the builtin domain.
std::vector<uint8_t> builtin_account_sid(uint32_t rid) {
    std::vector<uint8_t> s = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0, 0, 0, 0};
    SampPut32(s.data(), 12, rid);
    return s;
}

bool account_of_544(const SAMP_RECORD &r) {
    std::vector<uint8_t> want = builtin_account_sid(544);
    const SAMP_ATTRIBUTE &a = r.Attributes[SAMP_ACCOUNT_ATTR_SID];
    return a.Length == want.size() && memcmp(a.Value, want.data(), want.size()) == 0;
}

// Opens the LSA account of each SID through the layer: 0 when every one exists.
int accounts_exist(const std::vector<std::vector<uint8_t>> &sids) {
    return with_layer([&](SAMPR_HANDLE) {
        LSAPR_HANDLE policy = nullptr;
        if (VorSamrOpenPolicy(nullptr, 0xF0FFF, &policy) != 0)
            return 1;
        int missing = 0;
        for (std::vector<uint8_t> sid : sids) {
            LSAPR_HANDLE h = nullptr;
            if (VorSamrOpenAccount(policy, sid.data(), ACCOUNT_VIEW, &h) != 0)
                missing++;
            else
                VorSamrCloseHandle(&h);
        }
        VorSamrCloseHandle(&policy);
        return missing ? 2 : 0;
    });
}

struct DamageCase {
    const char *name;
    std::function<int(const std::string &account, const std::string &builtin)> make;
    const char *summary;                 // the problem rows -s and -r print
    std::function<int()> kept = nullptr; // after -r: 0 when what the repair must keep is there
};

// Test names show the case's name rather than its bytes.
void PrintTo(const DamageCase &c, std::ostream *os) {
    *os << c.name;
}

const DamageCase kDamage[] = {
    {"DomainUsersMembershipDeleted",
     [](const std::string &, const std::string &b) {
         return edit_record(b, SampMembershipObjectType, member_of_513,
                            [](std::vector<uint8_t> &r) { r.clear(); });
     },
     "\n1 built-in objects were missing.\n2 hash table entries were invalid.\n"},
    // The Guest is dropped for its size, then recreated.
    {"UserRecordOneByteShort",
     [](const std::string &a, const std::string &) {
         return edit_record(a, SampUserObjectType, user<501>,
                            [](std::vector<uint8_t> &r) { r.pop_back(); });
     },
     "\n1 objects had incorrect sizes.\n1 built-in objects were missing.\n"
     "2 hash table entries were invalid.\n"},
    // A record too long is counted and kept.
    {"UserRecordOneByteLong",
     [](const std::string &a, const std::string &) {
         return edit_record(a, SampUserObjectType, user<500>,
                            [](std::vector<uint8_t> &r) { r.push_back(0); });
     },
     "\n1 objects had incorrect sizes.\n"},
    // The row's text has no line end of its own.
    {"UnknownTypeWord11",
     [](const std::string &a, const std::string &) {
         return add_record(a, SampUnknownObjectType, std::vector<uint8_t>(16, 0));
     },
     "\n1 objects of unknown type were found."},
    // The domain SID check removes it; the defaults make it again.
    {"BuiltinDomainSidOfAnAccountDomain",
     [](const std::string &, const std::string &b) {
         return edit_record(b, SampDomainObjectType, any,
                            reencode(SampDomainObjectType, [](Parts &p) {
                                p.val[SAMP_DOMAIN_ATTR_SID] = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0,
                                                               1, 0, 0, 0, 2, 0, 0, 0, 3,  0, 0, 0};
                            }));
     },
     "\n1 objects had invalid SID's.\n1 built-in objects were missing.\n"},
    // No object to judge its SID: it is missing, and its table entry is claimed by nothing.
    {"BuiltinDomainObjectDeleted",
     [](const std::string &, const std::string &b) {
         return edit_record(b, SampDomainObjectType, any,
                            [](std::vector<uint8_t> &r) { r.clear(); });
     },
     "\n1 built-in objects were missing.\n1 hash table entries were invalid.\n"},
    {"PolicyMaximumLogSize4096",
     [](const std::string &a, const std::string &) {
         return edit_record(a, SampPolicyObjectType, any,
                            put32(SAMP_POLICY_MAXIMUM_LOG_SIZE, 4096));
     },
     "\n1 miscellaneous problems were found.\n"},
    // Administrators lists a SID of revision 0, which sorts first: the members from it on are
    // dropped, and the pairs of the default memberships (D-500 and D-512 in 544) are made again.
    {"AliasMemberWithInvalidSid",
     [](const std::string &, const std::string &b) {
         return edit_record(b, SampAliasObjectType, alias<544>,
                            reencode(SampAliasObjectType, [](Parts &p) {
                                std::vector<uint8_t> &m = p.val[SAMP_ALIAS_ATTR_MEMBERS];
                                size_t first = 8 + 4 * (size_t)m[1];
                                std::vector<uint8_t> bad(m.begin(), m.begin() + (long)first);
                                bad[0] = 0;
                                m.insert(m.begin() + (long)first, bad.begin(), bad.end());
                                p.qual[SAMP_ALIAS_ATTR_MEMBERS]++;
                            }));
     },
     "\n1 objects had invalid SID's.\n2 membership links were incomplete.\n"},
    {"GroupWithInvalidDescriptor",
     [](const std::string &a, const std::string &) {
         return edit_record(a, SampGroupObjectType, group<514>,
                            reencode(SampGroupObjectType,
                                     [](Parts &p) { p.val[SAMP_GROUP_ATTR_SD].assign(8, 0xEE); }));
     },
     "\n1 objects had invalid security descriptors.\n1 built-in objects were missing.\n"
     "2 hash table entries were invalid.\n"},
    {"AccountWithUnknownLuid",
     [](const std::string &a, const std::string &) {
         return edit_record(a, SampAccountObjectType, with_privilege,
                            reencode(SampAccountObjectType, [](Parts &p) {
                                SampPut32(p.val[SAMP_ACCOUNT_ATTR_PRIVILEGE].data(), 8, 999);
                            }));
     },
     "\n1 objects had invalid LUID's.\n1 built-in objects were missing.\n"
     "2 hash table entries were invalid.\n"},
    {"ThreeUsersWithOneRid",
     [](const std::string &a, const std::string &) {
         auto same = [](std::vector<uint8_t> &) {};
         int r = edit_record(a, SampUserObjectType, user<500>, same, true);
         return r ? r : edit_record(a, SampUserObjectType, user<500>, same, true);
     },
     "\n2 objects were duplicates.\n1 hash entries contained incorrect blob keys.\n"},
    // A secret made by the layer and a copy of it whose name differs in case only.
    {"SecretsDifferingInCase",
     [](const std::string &a, const std::string &) {
         int r = with_layer([](SAMPR_HANDLE) {
             LSAPR_HANDLE policy = nullptr, h = nullptr;
             MBSCHAR_STRING n = fixture::str("Alpha");
             if (VorSamrOpenPolicy(nullptr, 0xF0FFF, &policy) != 0 ||
                 VorSamrCreateSecret(policy, &n, 0xF0003, &h) != 0)
                 return 1;
             VorSamrCloseHandle(&h);
             VorSamrCloseHandle(&policy);
             return 0;
         });
         return r ? r
                  : edit_record(a, SampSecretObjectType, any,
                                reencode(SampSecretObjectType,
                                         [](Parts &p) {
                                             for (uint8_t &c : p.val[SAMP_SECRET_ATTR_NAME])
                                                 c = (uint8_t)toupper(c);
                                         }),
                                true);
     },
     "\n1 objects were duplicates.\n1 hash entries contained incorrect blob keys.\n"},
    {"HashEntryWrongKey", guest_entry(SAMP_RID_ENTRY_KEY, 4000),
     "\n1 hash entries contained incorrect blob keys.\n"},
    {"HashEntryWrongType", guest_entry(SAMP_RID_ENTRY_TYPE, SampGroupObjectType),
     "\n1 hash entries contained incorrect types.\n"},
    {"HashEntryWrongControl", guest_entry(SAMP_RID_ENTRY_UAC, 0x80),
     "\n1 hash entries contained incorrect account control.\n"
     "1 hash entries contained incorrect ranks.\n"},
    {"HashEntryWrongDisplaySize", guest_entry(SAMP_RID_ENTRY_DISPLAY_SIZE, 3),
     "\n1 hash entries contained incorrect display info. sizes.\n"},
    {"HashEntryWrongNameLength", guest_entry(SAMP_RID_ENTRY_NAME_LENGTH, 2),
     "\n1 hash table entries were invalid.\n1 objects were not found in the hash table.\n"
     "1 hash entries contained incorrect actual name lengths.\n"},
    {"HashEntryWrongPrefix", guest_entry(SAMP_RID_ENTRY_PREFIX, 0x41414141),
     "\n1 hash table entries were invalid.\n1 objects were not found in the hash table.\n"
     "1 hash entries contained incorrect name prefixes.\n"},
    {"HashEntryUnclaimed",
     [](const std::string &a, const std::string &) {
         return edit_hash(a, 0, copy_entry(512, [](uint8_t *e) {
                              SampPut32(e, SAMP_RID_ENTRY_RID, 4242);
                              SampPut32(e, SAMP_RID_ENTRY_TYPE, SampDomainObjectType);
                              SampPut32(e, SAMP_RID_ENTRY_RANK, (uint32_t)-1);
                          }));
     },
     "\n1 hash table entries were invalid.\n"},
    {"HashEntryDuplicate",
     [](const std::string &a, const std::string &) {
         return edit_hash(a, 0, copy_entry(0, [](uint8_t *) {}));
     },
     "\n1 hash table entries were duplicates.\n"},
    {"RanksEqual", user_ranks(0, 0), "\n1 hash entries contained incorrect ranks.\n"},
    {"RanksOutOfNameOrder", user_ranks(1, 0), "\n1 hash entries contained incorrect ranks.\n"},
    {"RankOutsideItsClass", user_ranks(0, 2), "\n1 hash entries contained incorrect ranks.\n"},
    {"GroupListsNonexistentUser",
     [](const std::string &a, const std::string &) {
         return edit_record(a, SampGroupObjectType, group<512>,
                            reencode(SampGroupObjectType, [](Parts &p) {
                                std::vector<uint8_t> &m = p.val[SAMP_GROUP_ATTR_MEMBERS];
                                m.resize(m.size() + 4);
                                SampPut32(m.data(), (uint32_t)m.size() - 4, 1005);
                                p.qual[SAMP_GROUP_ATTR_MEMBERS]++;
                            }));
     },
     "\n1 membership links were incomplete.\n"},
    // A group made by the layer that the Administrator lists and that does not list him.
    {"UserListsGroupThatDoesNotListHim",
     [](const std::string &a, const std::string &) {
         int r = with_layer([](SAMPR_HANDLE account) {
             MBSCHAR_STRING n = fixture::str("team");
             SAMPR_HANDLE g = nullptr;
             uint32_t rid = 0;
             if (VorSamrCreateGroupInDomain(account, &n, 0xF001F, &g, &rid) != 0)
                 return 1;
             VorSamrCloseHandle(&g);
             return rid == 1000 ? 0 : 2;
         });
         return r ? r
                  : edit_record(a, SampUserObjectType, user<500>,
                                reencode(SampUserObjectType, [](Parts &p) {
                                    std::vector<uint8_t> &g = p.val[SAMP_USER_ATTR_GROUPS];
                                    g.resize(g.size() + 8);
                                    SampPut32(g.data(), (uint32_t)g.size() - 8, 1000);
                                    SampPut32(g.data(), (uint32_t)g.size() - 4, 7);
                                    p.qual[SAMP_USER_ATTR_GROUPS]++;
                                }));
     },
     "\n1 membership links were incomplete.\n"},
    {"PolicyCreationTimeZero",
     [](const std::string &a, const std::string &) {
         return edit_record(a, SampPolicyObjectType, any, put32(SAMP_POLICY_CREATION_TIME, 0));
     },
     "\n1 miscellaneous problems were found.\n"},
    {"BuiltinCreationTimeADayAhead",
     [](const std::string &, const std::string &b) {
         return edit_record(b, SampDomainObjectType, any,
                            put32(SAMP_DOMAIN_CREATION_TIME, (uint32_t)(time(nullptr) + 86400)));
     },
     "\n1 miscellaneous problems were found.\n"},
    // The Guest's: the repair leaves him no logon hour, and the Administrator still logs on.
    {"LogonHoursOf84Units",
     [](const std::string &a, const std::string &) {
         return edit_record(a, SampUserObjectType, user<501>,
                            reencode(SampUserObjectType, [](Parts &p) {
                                p.qual[SAMP_USER_ATTR_LOGON_HOURS] = 84;
                                p.val[SAMP_USER_ATTR_LOGON_HOURS].resize(10);
                            }));
     },
     "\n1 miscellaneous problems were found.\n"},
    // A copy of the Administrators' LSA account for another SID, with the same IID: the copy
    // takes a new IID, and both accounts stay.
    {"TwoAccountsWithOneIid",
     [](const std::string &a, const std::string &) {
         return edit_record(
             a, SampAccountObjectType, account_of_544,
             reencode(SampAccountObjectType,
                      [](Parts &p) { p.val[SAMP_ACCOUNT_ATTR_SID] = builtin_account_sid(4242); }),
             true);
     },
     "\n1 objects had invalid IID's.\n2 objects were not found in the hash table.\n",
     [] {
         return accounts_exist({builtin_account_sid(544), builtin_account_sid(4242)});
     }},
    // Aliases "team" (1000) and "crew" (1001, with Everyone as member) made by the layer, then
    // "crew" renamed "TEAM": the name belongs to the older alias, the other is a duplicate
    // and its member's membership loses it.
    {"TwoAliasesWithOneName",
     [](const std::string &a, const std::string &) {
         int r = with_layer([](SAMPR_HANDLE account) {
             uint32_t want = 1000;
             for (const char *name : {"team", "crew"}) {
                 MBSCHAR_STRING n = fixture::str(name);
                 SAMPR_HANDLE h = nullptr;
                 uint32_t rid = 0;
                 if (VorSamrCreateAliasInDomain(account, &n, 0xF001F, &h, &rid) != 0)
                     return 1;
                 std::vector<uint8_t> world = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
                 NTSTATUS s = rid == 1001 ? VorSamrAddMemberToAlias(h, world.data()) : 0;
                 VorSamrCloseHandle(&h);
                 if (s != 0 || rid != want++)
                     return 2;
             }
             return 0;
         });
         return r ? r
                  : edit_record(a, SampAliasObjectType, alias<1001>,
                                reencode(SampAliasObjectType, [](Parts &p) {
                                    const char *n = "TEAM";
                                    p.val[SAMP_ALIAS_ATTR_NAME].assign(n, n + 4);
                                }));
     },
     "\n1 objects were duplicates.\n1 membership links were incomplete.\n"
     "2 hash table entries were invalid.\n",
     [] {
         return with_layer([](SAMPR_HANDLE account) {
             SAMPR_HANDLE h = nullptr;
             if (VorSamrOpenAlias(account, 0xF001F, 1000, &h) != 0)
                 return 1;
             VorSamrCloseHandle(&h);
             return VorSamrOpenAlias(account, 0xF001F, 1001, &h) == 0 ? 2 : 0;
         });
     }},
    {"RootTableWithoutEntry",
     [](const std::string &, const std::string &) {
         return edit_hash(ozktest::root_path("datafiles/lsa"), 0,
                          [](std::vector<uint8_t> &t) { t.clear(); });
     },
     "\n1 hash entries contained incorrect blob keys.\n"},
};

class LedgerFsckDamage : public LedgerFsck, public ::testing::WithParamInterface<DamageCase> {};

// The damage corpus: each case is made from the clean provisioned database by the layer's blob
// calls, then run through the program: -s counts exactly its rows and fails, -r writes a clean
// copy, after which -s finds nothing and the layer opens the result, logs on and adds a user.
TEST_P(LedgerFsckDamage, IsCountedThenRepaired) {
    const DamageCase &c = GetParam();
    const std::string tail = "Use the -v option for more detailed information.\n";
    ASSERT_EQ(c.make(account(), ozktest::root_path("datafiles/Builtin")), 0);
    Result s = fsck("-s");
    EXPECT_EQ(s.status, 255);
    EXPECT_EQ(s.out, c.summary + tail + "The command failed.\n");
    fprintf(stderr, "%s\n%s\n", fsck("-s -v").out.c_str(), fsck("-b").out.c_str());
    Result r = fsck("-r");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(
        starts(r.out, c.summary + tail + "\nA clean copy of the SAM database has been written.\n"))
        << r.out;
    fprintf(stderr, "%s\n%s\n", r.out.c_str(), fsck("-b").out.c_str());
    Result again = fsck("-s -v");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "\nNo corruption was detected in the SAM database.\n");
    if (c.kept) {
        EXPECT_EQ(c.kept(), 0);
    }
    EXPECT_EQ(ozktest::run_in_child([] {
                  if (SamIInitialize(0) != 0)
                      return 100;
                  return logon("Administrator", fixture::kAdminPassword) == 0 ? 0 : 101;
              }),
              0);
    EXPECT_EQ(ozktest::run_in_child([] { return LedgerAddUser("bob", "daemon", nullptr); }), 0);
    EXPECT_EQ(fsck("-s").status, 0);
}

// A create killed before it finished left its user object under an earlier RID in no table, and
// the retry made the name again: the repair keeps the retry, the object the tables hold, with its
// RID (so its SID) and its information, and drops the half-made one.
TEST_F(LedgerFsck, RepairKeepsTheWholeOfTwoUsersOfOneName) {
    auto create = [](SAMPR_HANDLE account, const char *comment) {
        MBSCHAR_STRING n = fixture::str("twice");
        SAMPR_HANDLE u = nullptr;
        uint32_t granted = 0, rid = 0;
        NTSTATUS s = VorSamrCreateUser2InDomain(account, &n, USER_NORMAL_ACCOUNT, 0xF07FF, &u,
                                                &granted, &rid);
        VOR_SAMPR_USER_INFO_BUFFER b{};
        b.AdminComment = fixture::str(comment);
        if (s == 0)
            s = VorSamrSetInformationUser(u, 13, &b);
        VorSamrCloseHandle(&u);
        return s;
    };
    auto named_twice = [](const SAMP_RECORD &r) {
        const SAMP_ATTRIBUTE &a = r.Attributes[SAMP_USER_ATTR_ACCOUNT_NAME];
        return a.Length == 5 && memcmp(a.Value, "twice", 5) == 0;
    };
    auto lookup = [](SAMPR_HANDLE account, uint32_t *rid, std::string *comment) {
        MBSCHAR_STRING n = fixture::str("twice");
        SAMPR_ULONG_ARRAY rids{}, use{};
        if (VorSamrLookupNamesInDomain(account, 1, &n, &rids, &use) != 0 || rids.Count != 1)
            return 1;
        *rid = rids.Element[0];
        lmfree(rids.Element);
        lmfree(use.Element);
        SAMPR_HANDLE u = nullptr;
        VOR_SAMPR_USER_INFO_BUFFER *b = nullptr;
        if (VorSamrOpenUser(account, 0xF07FF, *rid, &u) != 0 ||
            VorSamrQueryInformationUser(u, 13, &b) != 0)
            return 2;
        comment->assign(b->AdminComment.Buffer, b->AdminComment.Length);
        SamIFree_VOR_SAMPR_USER_INFO_BUFFER(b, 13);
        VorSamrCloseHandle(&u);
        return 0;
    };
    ASSERT_EQ(with_layer([&](SAMPR_HANDLE account) { return create(account, "half") ? 1 : 0; }), 0);
    // The half-made object: a copy of the record the tables do not know, under the first RID.
    ASSERT_EQ(edit_record(
                  account(), SampUserObjectType, named_twice, [](std::vector<uint8_t> &) {}, true),
              0);
    ASSERT_EQ(with_layer([&](SAMPR_HANDLE account) {
                  uint32_t rid = 0;
                  std::string c;
                  SAMPR_HANDLE u = nullptr;
                  if (lookup(account, &rid, &c) != 0 || VorSamrOpenUser(account, 0xF07FF, rid, &u))
                      return 1;
                  if (VorSamrDeleteUser(&u) != 0)
                      return 2;
                  return create(account, "acknowledged") ? 3 : 0;
              }),
              0);
    EXPECT_EQ(fsck("-s").status, 255);
    Result r = fsck("-r");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(fsck("-s").status, 0);
    EXPECT_EQ(with_layer([&](SAMPR_HANDLE account) {
                  uint32_t rid = 0;
                  std::string c;
                  if (lookup(account, &rid, &c) != 0)
                      return 1;
                  return c == "acknowledged" ? 0 : 2;
              }),
              0);
}

// The policy says backup while the domain objects say primary: the policy's role is taken, so
// this is a backup controller with problems, which only its primary can mend: -r writes nothing.
TEST_F(LedgerFsck, BackupRoleInThePolicyIsNotRepaired) {
    ASSERT_EQ(edit_record(account(), SampPolicyObjectType, any, put32(SAMP_POLICY_SERVER_ROLE, 2)),
              0);
    const std::string rows = "\n2 role indications were incorrect.\n"
                             "Use the -v option for more detailed information.\n";
    Result s = fsck("-s");
    EXPECT_EQ(s.status, 255);
    EXPECT_EQ(s.out, rows + "The command failed.\n");
    std::string before = dumps();
    Result r = fsck("-r");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(starts(r.out, rows + "The SAM database is too corrupt to check or repair.\n"))
        << r.out;
    EXPECT_EQ(dumps(), before);
    EXPECT_EQ(fsck("-s").out, s.out);
}

INSTANTIATE_TEST_SUITE_P(Corpus, LedgerFsckDamage, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<DamageCase> &i) {
                             return std::string(i.param.name);
                         });

} // namespace

namespace {

// The SID value S-1-5-32-rid.
std::vector<uint8_t> builtin_sid(uint32_t rid) {
    std::vector<uint8_t> s = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0, 0, 0, 0};
    SampPut32(s.data(), 12, rid);
    return s;
}

bool sid_is(const std::vector<uint8_t> &v, const std::vector<uint8_t> &want) {
    return v == want;
}

// On a member server, an Account Operators alias (a copy of Guests, with the Guest as member),
// its LSA account and its UNIX name, and the Guest's membership listing it; a first repair
// puts them in the tables. -r -P then removes the three objects, moves the Guest into Power
// Users and counts nothing.
TEST_F(LedgerFsckMember, DeleteOperatorsThroughTheProgram) {
    const std::string builtin = ozktest::root_path("datafiles/Builtin");
    ASSERT_EQ(edit_record(builtin, SampAliasObjectType, alias<546>,
                          reencode(SampAliasObjectType,
                                   [](Parts &p) {
                                       SampPut32(p.fixed.data(), SAMP_ALIAS_RID, 548);
                                       const char name[] = "Account Operators";
                                       p.val[SAMP_ALIAS_ATTR_NAME].assign(name, name + 17);
                                       std::vector<uint8_t> &m = p.val[SAMP_ALIAS_ATTR_MEMBERS];
                                       // Keep only the Guest (the member whose RID is 501).
                                       std::vector<uint8_t> kept;
                                       for (size_t off = 0; off + 8 <= m.size();) {
                                           size_t n = 8 + 4 * (size_t)m[off + 1];
                                           if (SampGet32(m.data(), (uint32_t)(off + n - 4)) == 501)
                                               kept.assign(m.begin() + (long)off,
                                                           m.begin() + (long)(off + n));
                                           off += n;
                                       }
                                       m = kept;
                                       p.qual[SAMP_ALIAS_ATTR_MEMBERS] = kept.empty() ? 0 : 1;
                                   }),
                          true),
              0);
    auto guest = [](const SAMP_RECORD &r) {
        return SampGet32(r.Attributes[0].Value, r.Attributes[0].Length - 4) == 501;
    };
    ASSERT_EQ(edit_record(builtin, SampMembershipObjectType, guest,
                          reencode(SampMembershipObjectType,
                                   [](Parts &p) {
                                       std::vector<uint8_t> &l =
                                           p.val[SAMP_MEMBERSHIP_ATTR_RID_LIST];
                                       l.resize(l.size() + 4);
                                       SampPut32(l.data(), (uint32_t)l.size() - 4, 548);
                                       p.qual[SAMP_MEMBERSHIP_ATTR_RID_LIST]++;
                                   })),
              0);
    auto backup_ops = [](const SAMP_RECORD &r) {
        const SAMP_ATTRIBUTE &s = r.Attributes[SAMP_ACCOUNT_ATTR_SID];
        return sid_is(std::vector<uint8_t>(s.Value, s.Value + s.Length), builtin_sid(551));
    };
    // The copied account takes the account domain's NextIid, which goes up by one.
    ASSERT_EQ(ozktest::exit_code(ozktest::run_in_child([&] {
                  BLOB_HANDLE h = nullptr;
                  if (BlobFileOpen(account().c_str(), &h) != 0)
                      return 1;
                  uint32_t pos = 0, key, next_iid = 0;
                  std::vector<uint8_t> copy;
                  while ((key = BlobEnum(h, &pos)) != BLOB_NOKEY) {
                      void *data = nullptr;
                      uint32_t len = 0, t = 0;
                      if (BlobFetch(h, (int32_t)key, &len, &data, &t, 0) != 0)
                          return 2;
                      std::vector<uint8_t> rec((uint8_t *)data, (uint8_t *)data + len);
                      BlobFree(h, data);
                      SAMP_RECORD d;
                      if (SampDecodeRecord(t, rec.data(), len, &d) != 0)
                          continue;
                      if (t == SampDomainObjectType) {
                          next_iid = SampGet32(rec.data(), SAMP_DOMAIN_NEXT_IID);
                          SampPut32(rec.data(), SAMP_DOMAIN_NEXT_IID, next_iid + 1);
                          if (BlobReplaceByKey(h, t, len, rec.data(), 0, (int32_t)key) != 0)
                              return 3;
                      } else if (t == SampAccountObjectType && backup_ops(d)) {
                          copy = rec;
                      }
                  }
                  if (copy.empty() || next_iid == 0)
                      return 4;
                  reencode(SampAccountObjectType, [next_iid](Parts &p) {
                      p.val[SAMP_ACCOUNT_ATTR_SID] = builtin_sid(548);
                      SampPut32(p.fixed.data(), SAMP_ACCOUNT_IID, next_iid);
                  })(copy);
                  uint32_t added = 0;
                  return !copy.empty() &&
                                 BlobStore(h, SampAccountObjectType, (uint32_t)copy.size(),
                                           copy.data(), 0, &added) == 0 &&
                                 BlobFileClose(h) == 0
                             ? 0
                             : 5;
              })),
              0);
    // The lsa file's SidUName records are no current-format records: copied by hand.
    ASSERT_EQ(ozktest::exit_code(ozktest::run_in_child([] {
                  BLOB_HANDLE h = nullptr;
                  if (BlobFileOpen(ozktest::root_path("datafiles/lsa").c_str(), &h) != 0)
                      return 1;
                  uint32_t pos = 0, key;
                  std::vector<uint8_t> copy;
                  while ((key = BlobEnum(h, &pos)) != BLOB_NOKEY && copy.empty()) {
                      void *data = nullptr;
                      uint32_t len = 0, t = 0;
                      if (BlobFetch(h, (int32_t)key, &len, &data, &t, 0) != 0)
                          return 2;
                      std::vector<uint8_t> rec((uint8_t *)data, (uint8_t *)data + len);
                      BlobFree(h, data);
                      std::vector<uint8_t> want = builtin_sid(551);
                      if (t == SampSidUNameObjectType && rec.size() == SAMP_SIDUNAME_SID + 16 &&
                          std::equal(want.begin(), want.end(), rec.begin() + SAMP_SIDUNAME_SID))
                          copy = rec;
                  }
                  if (copy.empty())
                      return 3;
                  SampPut32(copy.data(), SAMP_SIDUNAME_SID + 12, 548);
                  uint32_t added = 0;
                  return BlobStore(h, SampSidUNameObjectType, (uint32_t)copy.size(), copy.data(), 0,
                                   &added) == 0 &&
                                 BlobFileClose(h) == 0
                             ? 0
                             : 4;
              })),
              0);
    Result first = fsck("-r -v");
    ASSERT_EQ(first.status, 0) << first.out;
    Result clean = fsck("-s -v");
    ASSERT_EQ(clean.status, 0) << first.out << clean.out;
    // The SID S-1-5-32-548 is held by the account and the UNIX name (and stays in descriptors).
    auto count = [](const std::string &dump) {
        size_t n = 0;
        for (size_t p = 0; (p = dump.find("S-1-5-32-548\n", p)) != std::string::npos; p++)
            n++;
        return n;
    };
    std::string a0 = fsck("-a").out, l0 = fsck("-l").out;
    ASSERT_NE(fsck("-b").out.find("RelativeId:  548\n"), std::string::npos);
    Result r = fsck("-r -P -v");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nNo corruption was detected in the SAM database.\n"), std::string::npos)
        << r.out;
    for (const char *f : {"Account", "Builtin", "LSA"})
        EXPECT_NE(
            r.out.find(std::string("Deleting Account Operators Object in ") + f + " Database.\n"),
            std::string::npos)
            << f;
    EXPECT_EQ(count(fsck("-a").out), count(a0) - 1);
    EXPECT_EQ(count(fsck("-l").out), count(l0) - 1);
    // Alias 547 now lists the Guest among its members (printed after its RelativeId).
    std::string b = fsck("-b").out;
    EXPECT_EQ(b.find("RelativeId:  548\n"), std::string::npos);
    size_t power = b.find("RelativeId:  547\n");
    ASSERT_NE(power, std::string::npos);
    std::string block = b.substr(power, b.find("RelativeId:", power + 1) - power);
    EXPECT_NE(block.find("-501\n"), std::string::npos) << block;
    EXPECT_EQ(fsck("-s -v").out, "\nNo corruption was detected in the SAM database.\n");
    EXPECT_EQ(ozktest::run_in_child([] { return LedgerAddUser("bob", "daemon", nullptr); }), 0);
    EXPECT_EQ(fsck("-s").status, 0);
}

// -i tells the reading and the writing on standard error, and changes no other output.
TEST_F(LedgerFsck, ProgressOnStandardError) {
    Result s = fsck("-s -i");
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, "\nNo corruption was detected in the SAM database.\n");
    EXPECT_TRUE(starts(s.err, "\n    Reading the accounts database.")) << s.err;
    Result r = fsck("-r -i");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(starts(r.out, "\nNo corruption was detected in the SAM database.\n\n"
                              "A clean copy of the SAM database has been written.\n"));
    EXPECT_TRUE(starts(r.err, "\n    Reading the accounts database.")) << r.err;
    EXPECT_NE(r.err.find("\n    Updating the accounts database."), std::string::npos) << r.err;
    EXPECT_EQ(fsck("-s").status, 0);
}

} // namespace
