// The server's names: the listen-name and extension rules with a given node name, the extra
// names, and the shared name table, also with two processes writing at once.
#include "core/netbios.h"

#include "../ozkname.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

TEST(ServerName, RulesWithANodeName) {
    struct Row {
        const char *listenname, *check, *ext, *node;
        const char *name;
        int err;
    } rows[] = {
        {"SRV1", "yes", "", "srv1", "SRV1", 1},
        {"SRV1", "yes", "", "host7", "SRV1", 0},
        {"srv1", "no", "", "srv1", "SRV1", 0},
        {"", "no", "X", "fileserver-main-01", "FILESERVER-MAIX", 0},
        {"", "no", "", "fileserver-main-01", "FILESERVER-MAIN", 0},
        {"hostx", "yes", "X", "host", "HOSTX", 1}, // equal to the extended node name
        {"averyveryverylongname", "no", "", "n", "AVERYVERYVERYLO", 0},
    };
    for (auto &r : rows) {
        ASSERT_EQ(Ini_kadd(INI_LISTENNAME, r.listenname), 0);
        ASSERT_EQ(Ini_kadd(INI_LISTENNAMECHK, r.check), 0);
        ASSERT_EQ(Ini_kadd(INI_LISTENEXTENSION, r.ext), 0);
        char out[17];
        int err = -1;
        ozkname_compute(r.node, out, &err);
        EXPECT_STREQ(out, r.name) << r.listenname << "/" << r.node;
        EXPECT_EQ(err, r.err) << r.listenname << "/" << r.node;
    }
    // The long listen name was cut in the key's value itself.
    EXPECT_STREQ(Ini_str_value(INI_LISTENNAME), "averyveryverylo");
}

std::string list_text(char **l, int n) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += std::string(i ? "," : "") + l[i];
    return s;
}

TEST(ServerName, ExtraNamesFromReserved1AndReserved2) {
    ASSERT_EQ(Ini_kadd(INI_LISTENNAME, "accounting-srv1"), 0);
    ASSERT_EQ(Ini_kadd(INI_LISTENNAMECHK, "no"), 0);
    EXPECT_STREQ(getozkname(), "ACCOUNTING-SRV1");
    EXPECT_STREQ(getuncozkname(), "\\\\ACCOUNTING-SRV1");
    EXPECT_EQ(listenerr(), 0);
    int n = -1;
    EXPECT_EQ(getextraozknames(&n), nullptr);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(Ini_kadd(INI_RESERVED1, "2"), 0);
    EXPECT_EQ(getextraozknamecnt(), 2);
    char **l = getextraozknames(&n);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(list_text(l, n), "ACCOUNTING-SR~1,ACCOUNTING-SR~2");
    EXPECT_EQ(l[2], nullptr);
    free_name_list(l);
    ASSERT_EQ(Ini_kadd(INI_RESERVED2, "alpha,,Beta2"), 0);
    l = getextraozknames(&n);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(list_text(l, n), "ALPHA,BETA2");
    free_name_list(l);
    free_name_list(nullptr);
}

// A shared-memory header of our own, shared with children.
class NameTable : public ::testing::Test {
protected:
    void SetUp() override {
        mem = (unsigned char *)mmap(nullptr, SCNTS_SIZE, PROT_READ | PROT_WRITE,
                                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mem, MAP_FAILED);
        Scnts = mem;
        shared_memory_attached = 1;
    }
    void TearDown() override {
        shared_memory_attached = 0;
        Scnts = nullptr;
        munmap(mem, SCNTS_SIZE);
    }
    std::string entry(int i) { return std::string((char *)mem + SC_NAMETABLE + 20 * i, 18); }
    int used() {
        int n = 0;
        for (int i = 0; i < 15; i++)
            n += mem[SC_NAMETABLE + 20 * i + 1] != 0;
        return n;
    }
    unsigned char *mem = nullptr;
};

TEST_F(NameTable, RegisterOnceAddDeleteAndTheDomainSuffix) {
    PostName(1, "srv", 0x20, 1);
    PostName(1, "SRV", 0x20, 1);
    EXPECT_EQ(used(), 1);
    EXPECT_EQ(entry(0), std::string("\x01SRV            \x20", 17) + '\0');
    PostName(1, "SRV", 0x20, 2); // another type: another entry
    PostName(0, "SRV", 0x20, 1); // add: another copy
    EXPECT_EQ(used(), 3);
    PostName(2, "SRV", 0x20, 1);
    EXPECT_EQ(used(), 2);
    PostName(2, "SRV", 0x20, 1);
    PostName(2, "SRV", 0x20, 2);
    EXPECT_EQ(used(), 0);
    // The other flag bits of an entry are kept.
    mem[SC_NAMETABLE] = 0x80;
    PostName(1, "DOM", 0x1B, 1);
    EXPECT_EQ(entry(0), std::string("\x81\x1B") + "OM" + std::string(12, ' ') + "D" + '\0');
    PostName(1, "DOM", 0x1B, 1);
    EXPECT_EQ(used(), 1);
    PostName(2, "DOM", 0x1B, 1);
    EXPECT_EQ(used(), 0);
    // 15 entries; a 16th name is not stored; too long a name never is.
    for (int i = 0; i < 16; i++)
        PostName(1, ("N" + std::to_string(i)).c_str(), 0, 1);
    EXPECT_EQ(used(), 15);
    PostName(2, "N3", 0, 1);
    PostName(1, "N15", 0, 1);
    EXPECT_EQ(entry(3).substr(1, 3), "N15");
    PostName(2, "N0", 0, 1);
    PostName(1, "SEVENTEEN-CHARSXX", 0, 1);
    EXPECT_EQ(used(), 14);
    shared_memory_attached = 0;
    PostName(1, "X", 0, 1);
    EXPECT_EQ(used(), 14);
}

bool sees_all(const char *tag) {
    for (int k = 0; k < 7; k++) {
        char want[16];
        memset(want, ' ', 16);
        std::string n = std::string(tag) + std::to_string(k);
        memcpy(want, n.data(), n.size());
        want[15] = 0;
        bool found = false;
        for (int i = 0; i < 15 && !found; i++)
            found = memcmp(Scnts + SC_NAMETABLE + 20 * i + 1, want, 16) == 0;
        if (!found)
            return false;
    }
    return true;
}

int churn(const char *tag) {
    for (int round = 0; round < 1000; round++) {
        for (int k = 0; k < 7; k++)
            PostName(1, (std::string(tag) + std::to_string(k)).c_str(), 0, 1);
        if (!sees_all(tag))
            return 1;
        for (int k = 0; k < 7; k++)
            PostName(2, (std::string(tag) + std::to_string(k)).c_str(), 0, 1);
    }
    return 0;
}

TEST_F(NameTable, TwoWritersNeverLoseANameOfTheOther) {
    pid_t a = ozktest::start_child([] { return churn("AA"); });
    pid_t b = ozktest::start_child([] { return churn("BB"); });
    EXPECT_EQ(ozktest::wait_child(a), 0);
    EXPECT_EQ(ozktest::wait_child(b), 0);
    EXPECT_EQ(used(), 0);
}

} // namespace
