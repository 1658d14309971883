// ozk.repl as a process in the test's root and segment: it reports itself started with bit 0x10
// set and its lock taken, a second start ends at the lock, the start-up rewrites the Imports
// values of an importer, REPL_REG switches the role, a guard over half the interval is fatal and
// SIGTERM stops it without leaving its mailslots.
#include "replcnf.h"
#include "replmsg.h"
#include "replsvc.h"

#include "core/annc.h"
#include "core/mailslot.h"
#include "core/ntbytes.h"
#include "core/scnts.h"
#include "core/shmem.h"

#include "ledger_fixture.h"
#include "core/alloc.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "core/ntstring.h"
#include "secstore/acl.h"
#include "secstore/security.h"
#include "secstore/share.h"
#include "secstore/registry.h"
#include "secstore/reghelper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The DACL of a path in the ACL store, one "flags mask S-1-..." line per entry.
std::vector<std::string> dacl(const std::string &path) {
    std::vector<std::string> out;
    EXPECT_EQ(0u, AclOpen(0));
    PSECURITY_DESCRIPTOR sd = nullptr;
    NTSTATUS st =
        AclQuerySD(path.c_str(), nullptr, nullptr, &SeSystemSubject, 4, &sd, 1, &SepFileMapping);
    AclClose();
    if (st != 0) {
        out.push_back("status " + std::to_string(st));
        return out;
    }
    BOOLEAN present = 0, defaulted = 0;
    PACL acl = nullptr;
    if (RtlGetDaclSecurityDescriptor(sd, &present, &acl, &defaulted) == 0 && present && acl) {
        for (uint32_t i = 0; i < acl->AceCount; i++) {
            void *ace = nullptr;
            if (RtlGetAce(acl, i, &ace) != 0)
                break;
            const KNOWN_ACE *k = (const KNOWN_ACE *)ace;
            const SID *sid = (const SID *)((const char *)ace + sizeof(ACE_HEADER) + 4);
            char line[128];
            int n = snprintf(line, sizeof line, "%u %u %#010x S-1-%u", k->Header.AceType,
                             k->Header.AceFlags, k->Mask, sid->IdentifierAuthority.Value[5]);
            for (int j = 0; j < sid->SubAuthorityCount; j++)
                n += snprintf(line + n, sizeof line - (size_t)n, "-%u", sid->SubAuthority[j]);
            out.push_back(line);
        }
    }
    lmfree(sd);
    return out;
}

const char *const SLOTS[] = {"mailslot/net/repl_reg", "mailslot/net/repl_mas",
                             "mailslot/net/repl_cli"};

class OzkReplTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        ASSERT_EQ(0, Shmem_create(20, 10, 4, 8, 50, 2, 2, 1, 1, 1, 10));
        ASSERT_EQ(0, Shmem_attach());
        fixture::provision(false);
        ASSERT_EQ(0u, RegInit(0));
        ASSERT_EQ(0u, AclOpen(2));
    }
    static void TearDownTestSuite() {
        Shmem_detach();
        Shmem_destroy();
    }
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        Scnts[SC_FLAGS] = 0;
        strcpy((char *)Scnts + SC_COMPUTERNAME, "TESTSRV");
        strcpy((char *)Scnts + SC_DOMAINNAME, "TESTDOM");
        ASSERT_EQ(0, DosMakeMailslot(SERVICE_MAILSLOT, 400, 0, &svc));
        ASSERT_EQ(0u, T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm));
        // Path values are lowered when read: lower-case scratch directories.
        base = "/tmp/ozkrepl" + std::to_string(getpid());
        ozktest::remove_tree(base);
        ASSERT_EQ(0,
                  system(("mkdir -p " + base + "/export/dira " + base + "/import/dira").c_str()));
        // The file-system interface looks for its add-on libraries there.
        ASSERT_EQ(0, system(("mkdir -p " + ozktest::root_path("addon/fsaddon")).c_str()));
        text(REPL_PARAMS, "ExportPath", (base + "/export").c_str());
        text(REPL_PARAMS, "ImportPath", (base + "/import").c_str());
        dword("Interval", 5);
        dword("GuardTime", 2);
        text(REPL_EXPORTS, "dira", "TREE,TREE,0,0");
        text(REPL_IMPORTS, "dira", "NEVERREP.RP$,,0,0,0");
    }
    void TearDown() override {
        T_RegCloseKey(hklm);
        DosDeleteMailslot(svc);
        ozktest::remove_tree(base);
    }
    void text(const char *key, const char *name, const char *v) {
        ASSERT_EQ(0u, QvuRegSetString(hklm, key, name, v));
    }
    void dword(const char *name, uint32_t v) {
        ASSERT_EQ(0u, QvuRegSetDword(hklm, REPL_PARAMS, name, v));
    }
    std::string imports(const char *dir) {
        REGISTRY_HANDLE *key = nullptr;
        if (T_RegOpenKeyEx(hklm, REPL_IMPORTS, 0, 0x20019, &key) != 0)
            return "";
        char buf[256] = {};
        uint32_t type = 0, len = sizeof buf - 1;
        T_RegQueryValueEx(key, dir, nullptr, &type, buf, &len);
        T_RegCloseKey(key);
        return buf;
    }
    // The next status record's status word, -1 when none came.
    int status(uint32_t *pid = nullptr) {
        char buf[400];
        uint16_t n = 0, next = 0, prio = 0;
        if (DosReadMailslot(svc, buf, &n, &next, &prio, 30000) != 0 || n != SVCSTATUS_SIZE)
            return -1;
        if (pid != nullptr)
            *pid = ozkbytes::ld16(buf + SVCSTATUS_PID) |
                   (uint32_t)ozkbytes::ld16(buf + SVCSTATUS_PIDHIGH) << 16;
        return ozkbytes::ld16(buf + SVCSTATUS_STATUS);
    }
    // Runs ozk.repl: the started daemon's id, or 0 when it reported no start.
    pid_t start() {
        ozktest::fresh_dir("debug");
        pid_t pid = fork();
        if (pid == 0) {
            execl(OZK_REPL, "ozk.repl", "-d", (char *)nullptr);
            _exit(98);
        }
        EXPECT_EQ(0, reap(pid));
        uint32_t daemon = 0;
        if (status(&daemon) != 19)
            return 0;
        return (pid_t)daemon;
    }
    static int reap(pid_t pid) {
        int st = 0;
        if (waitpid(pid, &st, 0) < 0)
            return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    // The running bit is set just after the started record.
    static uint8_t flags_when(uint8_t want) {
        ozktest::wait_until([want] {
            return (__atomic_load_n(Scnts + SC_FLAGS, __ATOMIC_SEQ_CST) & want) == want;
        });
        return Scnts[SC_FLAGS];
    }
    void stop(pid_t pid) {
        ASSERT_EQ(0, kill(pid, SIGTERM));
        EXPECT_EQ(0, status());
        EXPECT_EQ(2, reap(pid));
        EXPECT_EQ(0, Scnts[SC_FLAGS] & SVCD_FLAG_REPLICATOR);
        for (const char *s : SLOTS)
            EXPECT_FALSE(ozktest::file_exists(ozktest::root_path(s))) << s;
    }
    REGISTRY_HANDLE *hklm = nullptr;
    std::string base;
    int svc = -1;
};

// Both roles: started with the bit, the lock and the three mailslots; the importer's start-up
// gave every Imports value status 1; a second start ends at the lock with 255.
TEST_F(OzkReplTest, StartsOnceAndStops) {
    dword("Replicate", REPL_ROLE_BOTH);
    pid_t pid = start();
    ASSERT_GT(pid, 0) << ozktest::trace_text();
    EXPECT_EQ(SVCD_FLAG_REPLICATOR, flags_when(SVCD_FLAG_REPLICATOR) & SVCD_FLAG_REPLICATOR);
    EXPECT_TRUE(ozktest::file_exists(ozktest::root_path(".LCK.repl")));
    for (const char *s : SLOTS)
        EXPECT_TRUE(ozktest::file_exists(ozktest::root_path(s))) << s;
    EXPECT_EQ("NO_MASTR.RP$,,0,0,0", imports("dira"));

    pid_t second = fork();
    if (second == 0) {
        execl(OZK_REPL, "ozk.repl", (char *)nullptr);
        _exit(98);
    }
    int first = reap(second), child = reap(-1);
    EXPECT_EQ(255, first == 0 ? child : first); // the fork comes after the lock in neither case
    stop(pid);
}

// Export only: the Imports values are left alone until REPL_REG turns the process into an
// importer; malformed role messages change nothing.
TEST_F(OzkReplTest, RoleMessageStartsTheImporter) {
    dword("Replicate", REPL_ROLE_EXPORT);
    pid_t pid = start();
    ASSERT_GT(pid, 0) << ozktest::trace_text();
    EXPECT_EQ("NEVERREP.RP$,,0,0,0", imports("dira"));
    const unsigned char bad[] = {2, 0, 0};
    ASSERT_EQ(0, DosWriteMailslot(REPL_REG_SLOT, (const char *)bad, sizeof bad, 0, 2, 0));
    const unsigned char two[] = {2, 0, 0, 0};
    ASSERT_EQ(0, DosWriteMailslot(REPL_REG_SLOT, (const char *)two, sizeof two, 0, 2, 0));
    std::string got;
    ozktest::wait_until([&] { return (got = imports("dira")) != "NEVERREP.RP$,,0,0,0"; });
    EXPECT_EQ("NO_MASTR.RP$,,0,0,0", got) << ozktest::trace_text();
    // The switch traces its role after its actions, the Imports rewrite among them.
    EXPECT_TRUE(ozktest::wait_until([] {
        return ozktest::trace_text().find("repl: role 2") != std::string::npos;
    })) << ozktest::trace_text();
    stop(pid);
}

// An exporter shares its export path as REPL$ with the share's ACL, and gives the export directory
// and its "scripts" their inherited entries; the stop deletes the share. The second entry of the
// directories is Server Operators, or Power Users on a server of product type 3 whatever its
// domain role.
TEST_F(OzkReplTest, ExporterSharesReplAndSetsAcls) {
    dword("Replicate", REPL_ROLE_EXPORT);
    ASSERT_EQ(0, system(("mkdir -p " + base + "/export/scripts").c_str()));
    const struct {
        uint32_t product, domain_role;
        const char *ops;
    } rows[] = {
        {2, 1, "S-1-5-32-549"},
        {3, 3, "S-1-5-32-547"},
        {3, 1, "S-1-5-32-547"},
        {2, 3, "S-1-5-32-549"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.product) + "/" + std::to_string(r.domain_role));
        shm_put32(Scnts + SC_PRODUCTTYPE, r.product);
        shm_put32(Scnts + SC_DOMAINROLE, r.domain_role);
        pid_t pid = start();
        ASSERT_GT(pid, 0) << ozktest::trace_text();
        SHAREENTRY e = {};
        ASSERT_EQ(1, Share_open(2));
        ASSERT_EQ(1, Share_read_sharename("REPL$", &e));
        Share_close();
        EXPECT_EQ(0, e.type);
        EXPECT_EQ(base + "/export", std::string(e.physname));
        EXPECT_EQ(1, e.perm);
        EXPECT_EQ(0xFFFF, e.maxusers);
        EXPECT_STREQ("REPL MASTER", e.remark);

        char share_path[ACL_MAX_PATH + 1];
        RtlCreateShareAclPath(share_path, "REPL$");
        EXPECT_EQ(
            (std::vector<std::string>{"0 0 0x001f01ff S-1-5-32-544", "0 0 0x001f01ff S-1-5-32-549",
                                      "0 0 0x001f01ff S-1-5-32-547", "0 0 0x001f01ff S-1-5-32-552",
                                      "0 0 0x001200a9 S-1-1-0"}),
            dacl(share_path));
        std::string ops = std::string("0 3 0x001301bf ") + r.ops;
        EXPECT_EQ(
            (std::vector<std::string>{"0 3 0x001f01ff S-1-5-32-544", ops, "0 3 0x001f01ff S-1-3-0",
                                      "0 3 0x001301bf S-1-5-32-552"}),
            dacl(base + "/export"));
        EXPECT_EQ(
            (std::vector<std::string>{"0 3 0x001f01ff S-1-5-32-544", ops, "0 3 0x001200a9 S-1-1-0",
                                      "0 3 0x001f01ff S-1-3-0", "0 3 0x001301bf S-1-5-32-552"}),
            dacl(base + "/export/scripts"));
        stop(pid);
        ASSERT_EQ(1, Share_open(2));
        EXPECT_NE(1, Share_read_sharename("REPL$", &e));
        Share_close();
    }
    shm_put32(Scnts + SC_PRODUCTTYPE, 0);
    shm_put32(Scnts + SC_DOMAINROLE, 0);
}

// A guard time over half the interval stops the service at start; a smaller one starts.
TEST_F(OzkReplTest, GuardOverHalfTheIntervalIsFatal) {
    dword("Replicate", REPL_ROLE_EXPORT);
    dword("GuardTime", 3);
    ozktest::fresh_dir("debug");
    pid_t pid = fork();
    if (pid == 0) {
        execl(OZK_REPL, "ozk.repl", (char *)nullptr);
        _exit(98);
    }
    int parent = reap(pid), child = reap(-1);
    EXPECT_EQ(0, parent);
    EXPECT_EQ(1, child);
    EXPECT_EQ(0, status()); // the stopped record of the fatal report
    EXPECT_EQ(0, Scnts[SC_FLAGS] & SVCD_FLAG_REPLICATOR);
    dword("GuardTime", 2);
    pid_t ok = start();
    ASSERT_GT(ok, 0) << ozktest::trace_text();
    // The same found when a question makes it read the configuration again.
    dword("GuardTime", 3);
    std::string question(REPL_MAS_MSGSIZE, '\0');
    ASSERT_EQ(0,
              DosWriteMailslot(REPL_MAS_SLOT, question.data(), (uint16_t)question.size(), 0, 2, 0));
    EXPECT_EQ(0, status());
    EXPECT_EQ(1, reap(ok));
    EXPECT_EQ(0, Scnts[SC_FLAGS] & SVCD_FLAG_REPLICATOR);
}

} // namespace
