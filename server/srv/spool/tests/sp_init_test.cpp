// The spooler's start-up: environments, the share "print$", form names, the default driver text
// and the Providers values, over stores of the test's own.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/messages.h"
#include "core/netbios.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/reghelper.h"
#include "secstore/registry.h"
#include "secstore/share.h"
#include "srvspool/spool.h"
#include "svc/srvreg.h"
#include "testsupport/support.h"

namespace {

const char kEnvs[] = "System\\CurrentControlSet\\Control\\Print\\Environments";
const char kProviders[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Providers";

void make_key(const std::string &full) {
    std::string path;
    for (const char *p = full.c_str();; p++) {
        if (*p == '\\' || *p == 0) {
            REGISTRY_HANDLE *k = nullptr;
            uint32_t disp = 0;
            ASSERT_EQ(T_RegCreateKeyEx(srvreg_hklm(), path.c_str(), 0, "", 0, REG_KEY_ALL_ACCESS,
                                       nullptr, &k, &disp),
                      0u)
                << path;
            T_RegCloseKey(k);
        }
        if (*p == 0)
            break;
        path += *p;
    }
}

void drop_key(const std::string &path) {
    REGISTRY_HANDLE *k = nullptr;
    if (T_RegOpenKeyEx(srvreg_hklm(), path.c_str(), 0, REG_KEY_ALL_ACCESS, &k) != 0)
        return;
    for (;;) {
        char name[260];
        uint32_t size = sizeof name;
        if (T_RegEnumKeyEx(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        drop_key(path + "\\" + name);
    }
    T_RegCloseKey(k);
    T_RegDeleteKey(srvreg_hklm(), path.c_str());
}

void add_env(const std::string &name, const char *dir, bool as_dword = false) {
    std::string key = std::string(kEnvs) + "\\" + name;
    make_key(key);
    if (as_dword) {
        ASSERT_EQ(QvuRegSetDword(srvreg_hklm(), key.c_str(), "Directory", 1), 0u);
    } else if (dir) {
        ASSERT_EQ(QvuRegSetString(srvreg_hklm(), key.c_str(), "Directory", dir), 0u);
    }
}

void set_print_share(bool present) {
    Share_delete_sharename("print$");
    if (!present)
        return;
    SHAREENTRY e{};
    strcpy(e.sharename, "print$");
    e.type = 0;
    e.maxusers = 0xFFFF;
    snprintf(e.physname, sizeof e.physname, "%s", ozktest::root_path("shares/print").c_str());
    ASSERT_EQ(Share_write_new(&e, 0), 1);
}

std::vector<std::string> env_names() {
    std::vector<std::string> out;
    for (SpoolerEnvironment *e = SpoolerGetGlobals()->environments; e; e = e->next)
        out.push_back(e->name);
    return out;
}

std::vector<std::string> registry_order() {
    std::vector<std::string> out;
    REGISTRY_HANDLE *k = nullptr;
    if (T_RegOpenKeyEx(srvreg_hklm(), kEnvs, 0, 0x20019, &k) != 0)
        return out;
    for (uint32_t i = 0;; i++) {
        char name[260];
        uint32_t size = sizeof name;
        if (T_RegEnumKeyEx(k, i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        out.push_back(name);
    }
    T_RegCloseKey(k);
    return out;
}

struct SpInit : ::testing::Test {
    std::vector<unsigned char> sc = std::vector<unsigned char>(SCNTS_SIZE);
    static std::string dlls;

    static void SetUpTestSuite() {
        dlls = ozktest::root_path("shares/qvu/system32");
        ASSERT_EQ(system(("mkdir -p '" + dlls + "'").c_str()), 0);
        for (const char *name : {"lsasrv.dll", "samsrv.dll", "qvumsg.dll", "localspl.dll"})
            ASSERT_TRUE(ozktest::write_file(
                dlls + "/" + name,
                ozktest::read_file(std::string(MSGDATA_DIR) + "/shares/qvu/system32/" + name)));
        ozktest::write_file(ozktest::root_path("lanman.ini"),
                            "[ozkserver]\nlang = C.UTF-8\ndll_dir = " + dlls + "\n");
        ASSERT_EQ(RegInit(0), 0u);
        ASSERT_EQ(Share_open(SHARE_OPEN_CREATE_ON_FAIL), 1);
    }
    void SetUp() override {
        Scnts = sc.data();
        drop_key(kEnvs);
        drop_key(kProviders);
        make_key(kEnvs);
        set_print_share(true);
    }
    void TearDown() override {
        SpoolerTeardown();
        Scnts = nullptr;
    }
};
std::string SpInit::dlls;

TEST_F(SpInit, BuildsTheRecordOnce) {
    add_env("Windows NT x86", "W32X86");
    add_env("Windows 4.0", "WIN40");
    make_key(kProviders);
    ASSERT_EQ(QvuRegSetDword(srvreg_hklm(), kProviders, "EventLog", 7), 0u);
    ASSERT_EQ(QvuRegSetDword(srvreg_hklm(), kProviders, "NetPopup", 0), 0u);
    ASSERT_EQ(SpoolerInitialize(), 1);
    SpoolerGlobals *g = SpoolerGetGlobals();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->tag, SPOOLER_GLOBALS_TAG);
    std::string unc = getuncozkname();
    for (char &c : unc)
        c = char(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(g->server_name, unc);
    EXPECT_EQ(g->driver_root, ozktest::root_path("shares/print"));
    EXPECT_NE(g->printers_key, nullptr);
    EXPECT_EQ(g->providers_key, kProviders);
    EXPECT_EQ(g->driver_share, "print$");
    EXPECT_EQ(shm_get32(Scnts + SC_PRINTLOGMASK), 7u);
    EXPECT_EQ(g->net_popup, 0u);
    EXPECT_EQ(g->default_driver_text, SPOOLER_DEFAULT_DRIVER_TEXT);

    // Environments: reverse enumeration order, found by exact name.
    std::vector<std::string> order = registry_order();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(env_names(), (std::vector<std::string>{order[1], order[0]}));
    ASSERT_NE(SpoolerFindEnvironment("Windows 4.0"), nullptr);
    EXPECT_EQ(SpoolerFindEnvironment("Windows 4.0")->directory, "WIN40");
    EXPECT_EQ(SpoolerFindEnvironment("windows 4.0"), nullptr);

    // The form names, distinct and in message order.
    EXPECT_STREQ(SpoolerFormName(200), "Letter");
    EXPECT_STREQ(SpoolerFormName(208), "A4");
    EXPECT_STREQ(SpoolerFormName(240), "German Legal Fanfold");
    EXPECT_EQ(SpoolerFormName(241), nullptr);
    EXPECT_EQ(SpoolerFormName(199), nullptr);

    // A second call keeps the first record.
    EXPECT_EQ(SpoolerInitialize(), 1);
    EXPECT_EQ(SpoolerGetGlobals(), g);
}

// EventLog lands in the print-log mask only when it is a 4-byte REG_DWORD.
TEST_F(SpInit, EventLogMustBeADword) {
    add_env("Windows NT x86", "W32X86");
    make_key(kProviders);
    ASSERT_EQ(QvuRegSetString(srvreg_hklm(), kProviders, "EventLog", "7"), 0u);
    shm_put32(Scnts + SC_PRINTLOGMASK, 3);
    ASSERT_EQ(SpoolerInitialize(), 1);
    EXPECT_EQ(shm_get32(Scnts + SC_PRINTLOGMASK), 3u);
}

// Keys without a REG_SZ "Directory" are skipped; without any environment start-up fails.
TEST_F(SpInit, EnvironmentsNeedAStringDirectory) {
    struct Case {
        const char *what;
        bool with_good;
        bool dword_dir;
        int want;
    } cases[] = {
        {"no Directory value", false, false, 0},
        {"Directory as REG_DWORD", false, true, 0},
        {"one good beside a bad one", true, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        drop_key(kEnvs);
        make_key(kEnvs);
        add_env("Bad", nullptr, c.dword_dir);
        if (c.with_good)
            add_env("Windows NT x86", "W32X86");
        SetLastError(0);
        EXPECT_EQ(SpoolerInitialize(), c.want);
        if (c.want) {
            EXPECT_EQ(env_names(), (std::vector<std::string>{"Windows NT x86"}));
        } else {
            EXPECT_EQ(GetLastError(), 1805u);
            EXPECT_EQ(SpoolerGetGlobals(), nullptr);
        }
        SpoolerTeardown();
    }
}

TEST_F(SpInit, NoEnvironmentsKeyOrNoDriverShareFails) {
    add_env("Windows NT x86", "W32X86");
    set_print_share(false);
    EXPECT_EQ(SpoolerInitialize(), 0);
    EXPECT_EQ(SpoolerGetGlobals(), nullptr);
    set_print_share(true);
    drop_key(kEnvs);
    SetLastError(0);
    EXPECT_EQ(SpoolerInitialize(), 0);
    EXPECT_EQ(GetLastError(), 1805u);
    EXPECT_EQ(SpoolerGetGlobals(), nullptr);
}

// Message 6548 missing from qvumsg.dll: the literal text.
TEST_F(SpInit, DefaultDriverTextFallsBackToTheLiteral) {
    add_env("Windows NT x86", "W32X86");
    std::string saved = ozktest::read_file(dlls + "/qvumsg.dll");
    ASSERT_TRUE(ozktest::write_file(dlls + "/qvumsg.dll", "not a library"));
    EXPECT_EQ(SpoolerInitialize(), 1);
    ASSERT_TRUE(ozktest::write_file(dlls + "/qvumsg.dll", saved));
    EXPECT_EQ(SpoolerGetGlobals()->default_driver_text, SPOOLER_DEFAULT_DRIVER_TEXT);
}

// A form name that cannot be loaded stops start-up.
TEST_F(SpInit, MissingFormNamesFail) {
    add_env("Windows NT x86", "W32X86");
    std::string saved = ozktest::read_file(dlls + "/localspl.dll");
    ASSERT_TRUE(ozktest::write_file(dlls + "/localspl.dll", "not a library"));
    EXPECT_EQ(SpoolerInitialize(), 0);
    ASSERT_TRUE(ozktest::write_file(dlls + "/localspl.dll", saved));
    EXPECT_EQ(SpoolerGetGlobals(), nullptr);
}

} // namespace
