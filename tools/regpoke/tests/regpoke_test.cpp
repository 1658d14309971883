// regpoke as a program over a registry made in the test root: a table of command lines with
// their output, notices and status, the values they leave read back through the registry API,
// and a change under the server's watched keys reaching the control block of the segment.
#include "core/alloc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/registry.h"
#include "testsupport/support.h"
#include "tooltest.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <string>

namespace {

using tooltest::quote;
using tooltest::Result;

Result regpoke(const std::string &args) {
    return tooltest::run(std::string(REGPOKE) + " " + args);
}

const std::string kUsageHead = std::string("usage:\t") + REGPOKE + " [ -v ] keyname\n";

class RegPoke : public ::testing::Test {
protected:
    REGISTRY_HANDLE *hklm = nullptr;

    void SetUp() override {
        OZK_REQUIRE_ROOT();
        ozktest::remove_tree(ozktest::root_path("datafiles"));
        tooltest::install_root(MSG_DLL_DIR,
                               {"lsasrv.dll", "qvumsg.dll", "samsrv.dll", "netmsg.dll"},
                               {"datafiles"}, "");
        if (HasFatalFailure())
            return;
        ASSERT_EQ(RegInit(0), 0u);
        ASSERT_EQ(T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm), 0u);
    }
    void TearDown() override {
        if (hklm)
            T_RegCloseKey(hklm);
    }

    // "type:hex" of a value read through the API, or "missing".
    std::string value(const char *path, const char *name) {
        REGISTRY_HANDLE *h = nullptr;
        if (T_RegOpenKeyEx(hklm, path, 0, REG_KEY_ALL_ACCESS, &h) != 0)
            return "nokey";
        unsigned char buf[1024];
        uint32_t type = 0, size = sizeof buf;
        uint32_t e = T_RegQueryValueEx(h, name, nullptr, &type, buf, &size);
        T_RegCloseKey(h);
        if (e != 0)
            return "missing";
        std::string s = std::to_string(type) + ":";
        char hex[3];
        for (uint32_t i = 0; i < size; i++) {
            snprintf(hex, sizeof hex, "%02x", buf[i]);
            s += hex;
        }
        return s;
    }
    bool key_exists(const char *path) {
        REGISTRY_HANDLE *h = nullptr;
        if (T_RegOpenKeyEx(hklm, path, 0, REG_KEY_ALL_ACCESS, &h) != 0)
            return false;
        T_RegCloseKey(h);
        return true;
    }
};

struct Row {
    std::string args;
    int status;
    std::string out, err;
    const char *value = nullptr; // value name under SOFTWARE\Poke to read back
    std::string stored = "";     // its "type:hex"
};

TEST_F(RegPoke, CommandTable) {
    const std::string k = "SOFTWARE\\Poke";
    std::string longname(255, 'n'); // the longest name the enumeration hands out
    const Row rows[] = {
        // Keys: created once, silently the second time; slashes become backslashes.
        {"-a SOFTWARE/Poke", 0, "", "The Key <SOFTWARE\\Poke> has been created.\n"},
        {"-a SOFTWARE/Poke", 0, "", ""},
        {"-a " + quote("SOFTWARE\\Poke\\Trail\\\\"), 0, "",
         "The Key <SOFTWARE\\Poke\\Trail> has been created.\n"},
        {"-a TopKey Cls", 0, "", "The Key <TopKey> has been created.\n"},
        {"-a SOFTWARE/Nope/Child", 1, "", "error opening key <SOFTWARE\\Nope>\n"},
        // DWORD texts.
        {"SOFTWARE/Poke d REG_DWORD x1A", 0, "", "The value <" + k + " d> has been created.\n", "d",
         "4:1a000000"},
        {"SOFTWARE/Poke d REG_DWORD 017", 0, "", "The value <" + k + " d> has been created.\n", "d",
         "4:0f000000"},
        {"SOFTWARE/Poke d REG_DWORD 019", 0, "", "The value <" + k + " d> has been created.\n", "d",
         "4:11000000"},
        {"SOFTWARE/Poke d REG_DWORD -5", 0, "", "The value <" + k + " d> has been created.\n", "d",
         "4:fbffffff"},
        {"SOFTWARE/Poke d REG_DWORD UNLIMITED", 0, "",
         "The value <" + k + " d> has been created.\n", "d", "4:ffffffff"},
        {"SOFTWARE/Poke d REG_DWORD ' 12abc'", 0, "", "The value <" + k + " d> has been created.\n",
         "d", "4:0c000000"},
        {"SOFTWARE/Poke d REG_DWORD 0x10", 1, "", "invalid octal value <0x10>\n", "d",
         "4:0c000000"},
        {"SOFTWARE/Poke d REG_DWORD x123456789", 1, "", "invalid hexadecimal value <x123456789>\n",
         "d", "4:0c000000"},
        {"SOFTWARE/Poke d REG_DWORD 040000000000", 1, "", "invalid octal value <040000000000>\n",
         "d", "4:0c000000"},
        {"SOFTWARE/Poke d REG_DWORD 4294967296", 1, "", "invalid decimal value <4294967296>\n", "d",
         "4:0c000000"},
        {"SOFTWARE/Poke d REG_DWORD 4294967295", 0, "",
         "The value <" + k + " d> has been created.\n", "d", "4:ffffffff"},
        // Strings.
        {"SOFTWARE/Poke m REG_MULTI_SZ a b c", 0, "", "The value <" + k + " m> has been created.\n",
         "m",
         "7:610062006300"
         "00"},
        {"SOFTWARE/Poke e REG_MULTI_SZ ''", 0, "", "The value <" + k + " e> has been created.\n",
         "e", "7:00"},
        {"SOFTWARE/Poke x REG_EXPAND_SZ a/b", 0, "", "The value <" + k + " x> has been created.\n",
         "x", "2:615c6200"},
        {"SOFTWARE/Poke s REG_SZ old extra", 0, "", "The value <" + k + " s> has been created.\n",
         "s", "1:6f6c6400"},
        {"-a SOFTWARE/Poke s REG_SZ new", 0, "", "<s> exists, do not specify with -a flag.\n", "s",
         "1:6e657700"},
        {"-a SOFTWARE/Poke t REG_SZ new", 0, "", "The value <" + k + " t> has been created.\n", "t",
         "1:6e657700"},
        {"-a SOFTWARE/Missing t REG_SZ new", 1, "", "error opening key <SOFTWARE\\Missing>\n"},
        {"SOFTWARE/Poke/New v REG_SZ x", 0, "",
         "The Key <SOFTWARE\\Poke\\New> has been created.\nThe value <SOFTWARE\\Poke\\New v> has "
         "been created.\n"},
        {"SOFTWARE/Poke b REG_SZ abcdefghijklmnopqrs", 0, "",
         "The value <" + k + " b> has been created.\n"},
        {"SOFTWARE/Poke " + longname + " REG_SZ long", 0, "",
         "The value <" + k + " " + longname + "> has been created.\n"},
        {"SOFTWARE/Poke v REG_BINARY 1", 1, "", "value type <REG_BINARY> not supported\n"},
        // Show in the three forms.
        {"SOFTWARE/Poke s", 0, "new\n", ""},
        {"-b SOFTWARE/Poke s", 0, " 6e 65 77 00\n", ""},
        {"-b SOFTWARE/Poke b", 0,
         " 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70\n 71 72 73 00\n", ""},
        {"-v SOFTWARE/Poke d", 0, "d:REG_DWORD:-1\n", ""},
        {"SOFTWARE/Poke d", 0, "-1\n", ""},
        {"SOFTWARE/Poke m", 0, "a\nb\nc\n", ""},
        {"SOFTWARE/Poke e", 0, "\n", ""},
        {"-s -b -v SOFTWARE/Poke x", 0, "x:REG_EXPAND_SZ:a\\b\n", ""},
        {"SOFTWARE/Poke nope", 1, "", "error reading value <nope>\n"},
        {"'SOFTWARE/Poke\\New' v", 1, "", "error opening key <SOFTWARE/Poke\\New>\n"},
        // Deletes.
        {"-d SOFTWARE/Poke t", 0, "", "The Value <" + k + " t> has been deleted.\n", "t",
         "missing"},
        {"-d SOFTWARE/Poke t", 1, "", "error deleting valuename <" + k + " t>\n"},
        {"-d SOFTWARE/Poke/New", 0, "", "The Key <SOFTWARE\\Poke\\New> has been deleted.\n"},
        {"-d SOFTWARE/Poke/New", 1, "", "error opening key <SOFTWARE\\Poke\\New>\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args.substr(0, 60));
        Result res = regpoke(r.args);
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(res.out, r.out);
        EXPECT_EQ(res.err, r.err);
        if (r.value) {
            EXPECT_EQ(value("SOFTWARE\\Poke", r.value), r.stored);
        }
    }
    EXPECT_TRUE(key_exists("SOFTWARE\\Poke\\Trail"));
    EXPECT_TRUE(key_exists("TopKey"));
    EXPECT_FALSE(key_exists("SOFTWARE\\Poke\\New"));

    // The listing: every value by its type, the 255-character name included; both separators.
    Result list = regpoke("SOFTWARE/Poke");
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, regpoke(quote("SOFTWARE\\Poke")).out);
    for (const std::string &l :
         {std::string("d:REG_DWORD:-1\n"), std::string("m:REG_MULTI_SZ:ValueLength=7\n"),
          std::string("s:REG_SZ:new\n"), std::string("x:REG_EXPAND_SZ:a\\b\n"),
          longname + ":REG_SZ:long\n"})
        EXPECT_NE(list.out.find(l), std::string::npos) << l << list.out;
    Result verbose = regpoke("-v SOFTWARE/Poke");
    EXPECT_EQ(
        verbose.out.rfind("KeyName\t\t\tSOFTWARE\\Poke\nClassName\t\t\nNumberOfSubkeys\t\t1\n", 0),
        0u)
        << verbose.out;
    EXPECT_NE(verbose.out.find("MaxValueNameLength\t255\n"), std::string::npos);
    EXPECT_NE(verbose.out.find("Subkeys:\n\tTrail\n"), std::string::npos);
}

TEST_F(RegPoke, ArgumentErrorsGiveTheUsage) {
    for (const char *args : {"", "-?", "-x SOFTWARE", "-d SOFTWARE a b", "SOFTWARE v REG_SZ",
                             "-a SOFTWARE v REG_SZ"}) {
        SCOPED_TRACE(args);
        Result r = regpoke(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(kUsageHead), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("'-d' deletes keyname or valuename.\n\n"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    Result nr = tooltest::run("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                              std::string(REGPOKE) + " SOFTWARE");
    EXPECT_EQ(nr.status, 1);
    EXPECT_NE(nr.err, "");
    EXPECT_EQ(nr.out, "");
}

// ---- The server's watched keys ---------------------------------------------------------------

struct Segment {
    bool made;
    Segment() {
        made = Shmem_create(20, 10, 4, 4, 10, 2, 2, 1, 1, 1, 10) == 0 && Shmem_attach() == 0;
    }
    ~Segment() {
        Shmem_destroy();
        int id = shmget(key_t(Shmem_key()), 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
};

const char kLanman[] = "SYSTEM/CurrentControlSet/Services/LanmanServer/Parameters";

TEST_F(RegPoke, WatchedValuesReachTheControlBlock) {
    ASSERT_EQ(regpoke(std::string(kLanman) + " SrvAnnounce REG_DWORD 180").status, 0);
    Segment seg;
    ASSERT_TRUE(seg.made);
    ASSERT_NE(Scnts, nullptr);
    Result a = regpoke(std::string(kLanman) + " SrvAnnounce REG_DWORD 77");
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(shm_get32(Scnts + SC_SRVANNOUNCE), 77u);
    Result c = regpoke(std::string(kLanman) + " SrvComment REG_SZ " + quote("poked comment"));
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_STREQ(reinterpret_cast<const char *>(Scnts + SC_SRVCOMMENT), "poked comment");
}

TEST_F(RegPoke, WithoutTheSegmentOnlyTheRegistryChanges) {
    Result r = regpoke(std::string(kLanman) + " SrvAnnounce REG_DWORD 91");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(value("SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters", "SrvAnnounce"),
              "4:5b000000");
}

} // namespace
