/*
 * Builds a registry in a test root, loads the server's settings from it and checks the values that
 * come back through the srvreg calls, the registry and the Scnts block. The suite setup runs once,
 * so registry values written by one test are still there for the tests after it. Scnts, by
 * contrast, points at a zeroed vector made anew for every test. Writes made through the registry
 * helpers must show up in that block without any further call, and some of them also in the
 * browser's mailslot.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/utsname.h>
#include <vector>

#include "core/mailslot.h"
#include "core/shmem.h"
#include "secstore/reghelper.h"
#include "secstore/registry.h"
#include "srvsmb/srvparam.h"
#include "svc/srvreg.h"
#include "testsupport/support.h"

namespace {

constexpr const char *kLanman = "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters";
constexpr const char *kEvSec = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Security";
constexpr const char *kFileSvc =
    "SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\FileServiceParameters";

struct RegFixture : ::testing::Test {
    std::vector<unsigned char> sc = std::vector<unsigned char>(SCNTS_SIZE);
    static void SetUpTestSuite() {
        std::string dir = ozktest::root_path("shares/qvu/system32");
        ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
        for (const char *name : {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"})
            ASSERT_TRUE(ozktest::write_file(
                dir + "/" + name,
                ozktest::read_file(std::string(MSGDATA_DIR) + "/shares/qvu/system32/" + name)));
        ozktest::write_file(ozktest::root_path("lanman.ini"),
                            "[ozkserver]\nlang = C.UTF-8\ndll_dir = " + dir + "\n");
        ASSERT_EQ(RegInit(0), 0u);
        // The keys a server installation has, level by level.
        for (const char *full : {kLanman, kEvSec, kFileSvc}) {
            // The path grows a character at a time and a key is created at each backslash and at
            // the terminator: first "SYSTEM", then "SYSTEM\CurrentControlSet" and so on, five keys
            // for kLanman. The three paths share their first three levels, so creating an existing
            // key must succeed too.
            std::string path;
            for (const char *p = full;; p++) {
                if (*p == '\\' || *p == 0) {
                    REGISTRY_HANDLE *k = nullptr;
                    uint32_t disp = 0;
                    ASSERT_EQ(T_RegCreateKeyEx(srvreg_hklm(), path.c_str(), 0, "", 0,
                                               REG_KEY_ALL_ACCESS, nullptr, &k, &disp),
                              0u)
                        << path;
                    T_RegCloseKey(k);
                }
                // Tested after the create, so that the full path gets its key as well.
                if (*p == 0)
                    break;
                path += *p;
            }
        }
        ASSERT_EQ(srvreg_load(), 0);
    }
    void SetUp() override {
        Scnts = sc.data();
        Scnts[SC_FLAGS] = 0; // no browser: nothing goes to its mailslot
    }
    // The vector dies with the fixture object, so the global pointer must not outlive it.
    void TearDown() override { Scnts = nullptr; }
    // Callers pass a default that differs from the value they expect, such as 1 against 524288, so
    // a missing value cannot pass for a stored one.
    static uint32_t dword(const char *key, const char *value, uint32_t dflt) {
        uint32_t v = 0;
        REGISTRY_HANDLE *k = nullptr;
        T_RegOpenKeyEx(srvreg_hklm(), key, 0, REG_KEY_ALL_ACCESS, &k);
        QvuRegQueryDword(k, key, value, 0, 0xFFFFFFFF, dflt, &v);
        if (k)
            T_RegCloseKey(k);
        return v;
    }
    static std::string text(const char *key, const char *value) {
        char buf[1024] = "";
        REGISTRY_HANDLE *k = nullptr;
        T_RegOpenKeyEx(srvreg_hklm(), key, 0, REG_KEY_ALL_ACCESS, &k);
        QvuRegQueryString(k, key, value, "none", buf, sizeof buf);
        if (k)
            T_RegCloseKey(k);
        return buf;
    }
};

TEST_F(RegFixture, DefaultsWithoutValues) {
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    // Both names are cut to nine characters: a release "5.15.0-91-generic" becomes "5.15.0-91".
    std::string want = std::string("UNIX ") + std::string(u.sysname).substr(0, 9) + " " +
                       std::string(u.release).substr(0, 9);
    EXPECT_EQ(srvreg_nativeos(), want);
    EXPECT_STREQ(srvreg_nativelm(), "Quorvane Server 4.0 for UNIX Systems");
    EXPECT_EQ(std::string(srvreg_netadminpath()), ozktest::root() + "/bin:/bin:/usr/bin");
    EXPECT_STREQ(srvreg_softext(), "bat,com,exe,dll,cmd");
    EXPECT_STREQ(srvreg_userpath(), "C:/home/lanman");
    EXPECT_STREQ(srvreg_nullsessionshares(), "");
}

TEST_F(RegFixture, CommentLongerThan256Refused) {
    std::string longtext(257, 'c');
    EXPECT_EQ(srvreg_setcomment(longtext.c_str()), 87);
    // The refused text must not reach the registry, so the default "none" still comes back. This
    // relies on no earlier test having written SrvComment.
    EXPECT_EQ(text(kLanman, "SrvComment"), "none");
    EXPECT_EQ(srvreg_setcomment("hello"), 0);
    EXPECT_EQ(text(kLanman, "SrvComment"), "hello");
}

TEST_F(RegFixture, AuditSizeInKilobytesWrittenOnlyWhenDifferent) {
    EXPECT_EQ(srvreg_setauditsize(512), 0);
    // 512 KB * 1024 = 524288 bytes.
    EXPECT_EQ(dword(kEvSec, "MaxSize", 1), 524288u);
    // The trigger copied the value into Scnts; a second call with the same size writes nothing.
    shm_put32(Scnts + SC_SECLOG_MAXSIZE, 524288);
    QvuRegSetDword(srvreg_hklm(), kEvSec, "Retention", 1);
    EXPECT_EQ(srvreg_setauditsize(512), 0);
    EXPECT_EQ(dword(kEvSec, "MaxSize", 1), 524288u);
}

TEST_F(RegFixture, TriggersRefreshScnts) {
    QvuRegSetDword(srvreg_hklm(), kLanman, "SrvAnnounce", 321);
    EXPECT_EQ(shm_get32(Scnts + SC_SRVANNOUNCE), 321u);
    QvuRegSetDword(srvreg_hklm(), kEvSec, "MaxSize", 100); // below the minimum
    // The block started at zero in this test, so 524288 was put there by this write, in place of
    // the 100.
    EXPECT_EQ(shm_get32(Scnts + SC_SECLOG_MAXSIZE), 524288u);
    EXPECT_EQ(srvreg_sethidden(1), 0);
    EXPECT_EQ(shm_get32(Scnts + SC_HIDDEN), 1u);
}

TEST_F(RegFixture, InvalidMappingSeparatorKeepsTilde) {
    // A legal separator goes in first, so the "~" below must have replaced it and is no leftover.
    QvuRegSetString(srvreg_hklm(), kFileSvc, "MappingSeparator", "#");
    EXPECT_STREQ(reinterpret_cast<char *>(Scnts + SC_MAPPINGSEPARATOR), "#");
    QvuRegSetString(srvreg_hklm(), kFileSvc, "MappingSeparator", "a/b");
    EXPECT_STREQ(reinterpret_cast<char *>(Scnts + SC_MAPPINGSEPARATOR), "~");
}

// A changed comment or Hidden reaches the browser's mailslot as 'd' or 'e' only while the
// browser runs (flags bit 0x04), which then does the announcing.
TEST_F(RegFixture, CommentAndHiddenReachRunningBrowser) {
    int slot = -1;
    ASSERT_EQ(DosMakeMailslot("\\MAILSLOT\\BROWSE", 4096, 0, &slot), 0);
    // Reads with a zero timeout and gives an empty string when no message is queued.
    auto next = [&]() {
        char buf[256];
        uint16_t n = 0, nextsize = 0, prio = 0;
        if (DosReadMailslot(slot, buf, &n, &nextsize, &prio, 0) != 0)
            return std::string();
        return std::string(buf, n);
    };
    QvuRegSetString(srvreg_hklm(), kLanman, "SrvComment", "quiet");
    EXPECT_EQ(next(), "");
    Scnts[SC_FLAGS] = 0x04;
    QvuRegSetString(srvreg_hklm(), kLanman, "SrvComment", "new comment");
    // 13 bytes are 'd', the 11 characters of the text and the null. The explicit length keeps that
    // null in the expected string.
    EXPECT_EQ(next(), std::string("dnew comment\0", 13));
    EXPECT_EQ(srvreg_sethidden(1), 0);
    EXPECT_EQ(next(), std::string("eyes\0", 5));
    EXPECT_EQ(srvreg_sethidden(0), 0);
    EXPECT_EQ(next(), std::string("eno\0", 4));
    EXPECT_EQ(next(), "");
    DosDeleteMailslot(slot);
}

} // namespace
