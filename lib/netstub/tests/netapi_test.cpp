// The Net API buffers and the saved logon record. The record's home directory, the
// [workstation] domain, the administrator's name and this server's name come from the
// definitions below, which come before libozk's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/wksta.h"
#include "netstub/netapibuf.h"

// Saves the process-wide logon to a file in the user's home directory, reads it back and installs
// it again, and tries the allocation calls of the Net API. logoninfo holds the current logon,
// logon_set writes it to disk, logon_get reads the file and OZKLogonContinue puts its contents
// back into logoninfo. Home and Domain steer the functions defined below, so a test can move the
// home directory or change the domain between two calls. The fixture gives each test a temporary
// home and an empty logon.
static std::string Home, Domain = "DOMA";
// Returns the same static record on each call, as getpwuid may. pw_dir points into Home, so a
// result must not be kept across a change of Home.
extern "C" struct passwd *lmgetpwuid(uid_t uid) {
    static struct passwd pw;
    static char name[] = "tester", empty[] = "";
    pw = {};
    pw.pw_name = name;
    pw.pw_uid = uid;
    pw.pw_dir = Home.empty() ? empty : Home.data();
    return &pw;
}
extern "C" const char *Ini_str_value(uint16_t id) {
    return id == 0x2100 ? Domain.c_str() : "";
}
// Hands out a heap copy for each call, unlike getozkname below, which returns static storage.
extern "C" char *GetSamMessageString(uint32_t id) {
    return lmstrdup(id == 8192 ? "Administrator" : "?");
}
extern "C" char *getozkname(void) {
    static char name[] = "THISSRV";
    return name;
}

namespace {

class LogonRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char dir[] = "/tmp/logonrec.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        Home = dir;
        Domain = "DOMA";
        // A value inherited from the environment would force a user name and hide the record under
        // test.
        unsetenv("OZKUSER");
        active_server = nullptr;
        logoff();
    }
    void TearDown() override {
        // The file goes first because rmdir removes only an empty directory. Home is cleared last,
        // as path() is built from it.
        unlink(path().c_str());
        rmdir(Home.c_str());
        Home.clear();
        // A test may have pointed this at an array of its own, which is gone by now.
        active_server = nullptr;
        logoff();
    }
    static void logoff() {
        char none[1] = "";
        uint32_t zero = 0;
        logoninfo(none, &zero, none, none, none, none, LOGON_SET);
    }
    // logoninfo takes writable pointers for both setting and getting, hence the copies. Each
    // argument must fit in 32 bytes with its terminator.
    static void logon(const char *user, const char *password, const char *domain) {
        char u[32], p[32], s[32] = "\\\\PDC", d[32], w[32] = "WKS1";
        strcpy(u, user);
        strcpy(p, password);
        strcpy(d, domain);
        uint32_t uid = 1234;
        ASSERT_EQ(logoninfo(u, &uid, p, s, d, w, LOGON_SET), 0);
    }
    static std::string path() { return Home + "/.ozk." + std::to_string(geteuid()); }
    // A missing file gives an empty vector.
    static std::vector<char> file() {
        std::ifstream f(path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    struct Got {
        int result;
        char user[LOGONREC_USERLEN], cred[LOGONREC_CREDLEN], srv[LOGONREC_SRVLEN],
            dom[LOGONREC_DOMLEN], text[LOGONREC_TEXTLEN], cname[LOGONREC_CNAMELEN];
        uint32_t uid;
    };
    static Got get() {
        Got g;
        // Fills the result with 0x55, so a field that logon_get does not store cannot pass for an
        // empty string or a zero uid.
        memset(&g, 0x55, sizeof g);
        g.result = logon_get(g.user, &g.uid, g.cred, g.srv, g.dom, g.text, g.cname);
        return g;
    }
};

TEST(NetApiBuffer, AllocateAndFree) {
    EXPECT_EQ(NetApiBufferAllocate(16, nullptr), 87u);
    void *p = nullptr;
    ASSERT_EQ(NetApiBufferAllocate(32, &p), 0u);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(static_cast<unsigned char *>(p)[i], 0);
    // An address ending in 4 was never handed out: refused, and the block stays usable.
    EXPECT_EQ(NetApiBufferFree(static_cast<char *>(p) + 4), 87u);
    static_cast<char *>(p)[0] = 1;
    EXPECT_EQ(NetApiBufferFree(p), 0u);
    EXPECT_EQ(NetApiBufferFree(nullptr), 0u);
}

TEST_F(LogonRecordTest, SetWritesAReadOnlyRecordThatGetReturns) {
    logon("ALICE", "secret", "DOMB");
    ASSERT_EQ(logon_set("net"), 0);
    struct stat st = {};
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    // The file holds a password, so its owner may read it and nobody else may do anything.
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    std::vector<char> f = file();
    ASSERT_EQ(f.size(), 136u);
    EXPECT_EQ(std::string(f.data() + 32, 6) == "secret", false);
    // Searches all 136 bytes for the clear password, wherever it might be stored.
    EXPECT_EQ(memmem(f.data(), f.size(), "secret", 6), nullptr);

    Got g = get();
    EXPECT_EQ(g.result, 1);
    EXPECT_STREQ(g.user, "ALICE");
    EXPECT_EQ(g.uid, 1234u);
    EXPECT_STREQ(g.cred, "secret");
    EXPECT_STREQ(g.srv, "\\\\PDC");
    EXPECT_STREQ(g.dom, "DOMB");
    EXPECT_STREQ(g.text, "net");
    EXPECT_STREQ(g.cname, "WKS1");

    // A second save replaces the read-only file.
    logoff();
    logon("BOB", "pw2", "DOMB");
    // The existing file has mode 0400, which an ordinary user cannot open for writing. Saving
    // again therefore cannot rely on writing into it.
    ASSERT_EQ(logon_set(""), 0);
    EXPECT_STREQ(get().user, "BOB");

    // Nobody logged on: the file goes.
    logoff();
    EXPECT_EQ(logon_set(""), 0);
    EXPECT_NE(access(path().c_str(), F_OK), 0);
    // Clearing once more succeeds with no file left to remove.
    EXPECT_EQ(logon_set(""), 0);
}

TEST_F(LogonRecordTest, ForcedUserReadsNoFile) {
    logon("ALICE", "secret", "DOMB");
    ASSERT_EQ(logon_set(""), 0);
    // A record for ALICE is on disk at this point. Getting ADMIN with an empty server and domain
    // shows that none of it was used, and that the name is put in upper case.
    setenv("OZKUSER", "admin", 1);
    Got g = get();
    unsetenv("OZKUSER");
    EXPECT_EQ(g.result, 1);
    EXPECT_STREQ(g.user, "ADMIN");
    EXPECT_EQ(g.uid, 0u);
    EXPECT_STREQ(g.srv, "");
    EXPECT_STREQ(g.dom, "");
    EXPECT_STREQ(g.text, "");
    EXPECT_STREQ(g.cname, "");
}

TEST_F(LogonRecordTest, RootWithoutRecordIsTheAdministrator) {
    // The fallback depends on the effective uid, so other users cannot test it.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    Got g = get();
    // 2 marks the built-in fallback, where 1 stands for a saved or forced logon.
    EXPECT_EQ(g.result, 2);
    EXPECT_STREQ(g.user, "ADMINISTRATOR");
    EXPECT_EQ(g.uid, 0u);
    EXPECT_STREQ(g.dom, "");
    // The fallback holds on this server only. \\thissrv matches THISSRV, so case and the leading
    // backslashes do not count.
    char other[] = "\\\\OTHER", self[] = "\\\\thissrv";
    active_server = other;
    EXPECT_EQ(get().result, 0);
    active_server = self;
    EXPECT_EQ(get().result, 2);
}

TEST_F(LogonRecordTest, StaleAndMalformedRecordsAreRemoved) {
    // A logon to the workstation's own domain ends when the domain changes...
    logon("ALICE", "secret", "doma");
    ASSERT_EQ(logon_set(""), 0);
    Domain = "DOMB";
    EXPECT_EQ(get().result, 0);
    EXPECT_NE(access(path().c_str(), F_OK), 0);
    // ...a logon to another domain stays.
    Domain = "DOMA";
    logon("ALICE", "secret", "DOMC");
    ASSERT_EQ(logon_set(""), 0);
    Domain = "DOMB";
    EXPECT_EQ(get().result, 1);
    EXPECT_EQ(access(path().c_str(), F_OK), 0);

    // Wrong magic, a short file, an unterminated field: removed.
    std::vector<char> good = file();
    ASSERT_EQ(good.size(), 136u);
    struct Bad {
        const char *what;
        std::vector<char> bytes;
    };
    std::vector<char> magic = good, shorter(good.begin(), good.end() - 1), longer = good,
                      open_field = good;
    magic[0] ^= 1;
    longer.push_back(0);
    // Overwrites bytes 48 to 65, so that no zero is left among them.
    memset(open_field.data() + 48, 'x', 18);
    for (const Bad &b : {Bad{"magic", magic}, Bad{"short", shorter}, Bad{"long", longer},
                         Bad{"unterminated", open_field}}) {
        // Removes the old file first, since the saved one is read-only. The inner block then
        // closes the stream, which flushes it before the get.
        unlink(path().c_str());
        {
            std::ofstream f(path(), std::ios::binary);
            f.write(b.bytes.data(), static_cast<std::streamsize>(b.bytes.size()));
        }
        EXPECT_EQ(get().result, 0) << b.what;
        EXPECT_NE(access(path().c_str(), F_OK), 0) << b.what;
    }
    // An empty file is nothing read: it stays.
    { std::ofstream f(path(), std::ios::binary); }
    EXPECT_EQ(get().result, 0);
    EXPECT_EQ(access(path().c_str(), F_OK), 0);
}

TEST_F(LogonRecordTest, ContinueInstallsTheSavedLogon) {
    logon("ALICE", "secret", "DOMC");
    ASSERT_EQ(logon_set(""), 0);
    // Empties the current logon, so the values below can come only from the file.
    logoff();
    EXPECT_EQ(OZKLogonContinue(), 0);
    char user[LOGON_USERLEN] = {}, pw[LOGON_PWLEN] = {}, dom[LOGON_DOMLEN] = {};
    uint32_t uid = 0;
    // Null is passed for the server and the workstation, which are not wanted here.
    logoninfo(user, &uid, pw, nullptr, dom, nullptr, LOGON_GET);
    EXPECT_STREQ(user, "ALICE");
    EXPECT_STREQ(pw, "secret");
    EXPECT_STREQ(dom, "DOMC");
    EXPECT_EQ(uid, 1234u);
}

} // namespace
