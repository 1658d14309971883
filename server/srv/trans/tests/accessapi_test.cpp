#include "srvtrans/accessapi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/shmem.h"
#include "secstore/acl.h"
#include "secstore/share.h"
#include "srvfake.h"
#include "testsupport/support.h"

namespace {

// A scratch root with the ACL store and a share database of a disk share DATA (/tmp), a print
// share PRINTQ and a device share COMM1.
class AccessApi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(Shmem_create(20, 10, 4, 8, 50, 2, 2, 1, 1, 1, 10), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        std::string none = ozktest::fresh_dir("fsaddon");
        Ini_kadd(INI_FSADDONPATH, none.c_str());
        Ini_kadd(INI_FSLIBPATH, (none + "/nolib").c_str());
        FSI_init();
        std::string dir = ozktest::root_path("shares/qvu/system32");
        std::filesystem::create_directories(dir);
        for (const char *name : {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"})
            ASSERT_TRUE(ozktest::write_file(
                dir + "/" + name,
                ozktest::read_file(std::string(MSGDATA_DIR) + "/shares/qvu/system32/" + name)));
        ozktest::write_file(ozktest::root_path("lanman.ini"),
                            "[ozkserver]\ndll_dir = " + dir + "\n");
        ASSERT_TRUE(SepVariableInitialization());
        std::filesystem::create_directories(ozktest::root_path("datafiles"));
        ASSERT_EQ(AclOpen(2), 0u);
        ASSERT_EQ(Share_open(SHARE_OPEN_CREATE), 1);
        struct {
            const char *name;
            uint16_t type;
            const char *phys;
        } shares[] = {{"DATA", 0, "/tmp"}, {"PRINTQ", 1, "printq"}, {"COMM1", 2, "/dev/null"}};
        for (const auto &s : shares) {
            SHAREENTRY e{};
            snprintf(e.sharename, sizeof e.sharename, "%s", s.name);
            e.type = s.type;
            e.maxusers = 0xFFFF;
            snprintf(e.physname, sizeof e.physname, "%s", s.phys);
            ASSERT_EQ(Share_write_new(&e, 0), 1) << s.name;
        }
    }
    static void TearDownTestSuite() {
        Shmem_detach();
        Shmem_destroy();
    }
    FakeRequest fr;
};

TEST_F(AccessApi, NamesResolve) {
    std::filesystem::create_directories("/tmp/acc-x");
    struct Case {
        const char *name;
        int status;
        const char *path = "", *display = "";
        int container = 0, printer = 0, file = 0;
    } cases[] = {
        {"C:\\TMP\\ACC-X", 0, "/tmp/acc-x", "C:\\TMP\\ACC-X", 1, 0, 1},
        {"c:\\tmp", 0, "/tmp", "C:\\TMP", 1, 0, 1},
        {"\\\\SERVER\\DATA", 0, "/$SHARE/file/DATA", "C:\\TMP", 0, 0, 0},
        {"\\\\SERVER\\DATA\\ACC-X", 0, "/tmp/acc-x", "C:\\TMP\\ACC-X", 1, 0, 1},
        {"\\\\SERVER\\PRINTQ", 0, "/print/printq", "\\PRINT\\PRINTQ", 1, 1, 0},
        {"\\\\SERVER\\COMM1", 0, "/$DEVICE/comm1", "\\COMM\\COMM1", 0, 0, 0},
        {"\\PIPE", 0, "/$IPC", "\\PIPE", 1, 0, 0},
        {"\\PIPE\\X", 0, "/$IPC/x", "\\PIPE\\X", 0, 0, 0},
        {"\\PRINT", 0, "/print", "\\PRINT", 1, 0, 0},
        {"DATA", 0, "/$SHARE/file/DATA", "C:\\TMP", 0, 0, 0},
        {"", 87},
        {"D:\\TMP", 87},
        {"\\\\SERVER\\DATA\\", 87},
        {"\\\\SERVER\\ABCDEFGHIJKLM", 2310}, // 13 characters
        {"\\\\SERVER\\NOSHARE", 2310},
        {"C:\\TMP\\NO-SUCH-FILE", 2222},
        {"\\PRINT\\NOQUEUE", 2222}, // no queue while the spooler runs
    };
    for (const Case &c : cases) {
        AccessTarget t;
        int st = access_resolve(&fr.req, c.name, &t, true, true);
        EXPECT_EQ(st, c.status) << c.name;
        if (st != 0 || c.status != 0)
            continue;
        EXPECT_STREQ(t.path, c.path) << c.name;
        EXPECT_EQ(t.display, c.display) << c.name;
        EXPECT_EQ(t.container, c.container) << c.name;
        EXPECT_EQ(t.printer, c.printer) << c.name;
        EXPECT_EQ(t.file, c.file) << c.name;
        EXPECT_EQ(t.mapping(), c.printer ? &SpoolerGenericMapping[1] : &SepFileMapping);
    }
    std::string toolong(257, 'a');
    AccessTarget t;
    EXPECT_EQ(access_resolve(&fr.req, toolong.c_str(), &t, true, true), 87);
    EXPECT_EQ(access_resolve(&fr.req, nullptr, &t, true, true), 87);
    // Without a display name nothing is looked up for a queue.
    EXPECT_EQ(access_resolve(&fr.req, "\\PRINT\\NOQUEUE", &t, true, false), 0);
    std::filesystem::remove("/tmp/acc-x");
}

TEST_F(AccessApi, BitsAndMasks) {
    AccessTarget file{}, share{}, printer{};
    strcpy(file.path, "/tmp/x");
    strcpy(share.path, "/$SHARE/file/DATA");
    strcpy(printer.path, "/print/q");
    printer.printer = 1;
    struct ToMask {
        const AccessTarget &t;
        uint16_t bits;
        uint32_t mask;
    } to[] = {
        {file, 0x01, 0x80000000},  {file, 0x02, 0x40000000},  {file, 0x04, 0x40000000},
        {file, 0x08, 0x20000000},  {file, 0x10, 0x10000},     {file, 0x20, 0},
        {file, 0x40, 0x40000},     {file, 0x7F, 0xF0050000},  {file, 0x00, 0},
        {share, 0x01, 0xA0000000}, {share, 0x08, 0xA0000000}, {share, 0x02, 0xE0010000},
        {share, 0x40, 0x10000000}, {share, 0x7F, 0xF0010000}, {share, 0x00, 0},
    };
    for (const ToMask &c : to)
        EXPECT_EQ(access_tomask(c.t, c.bits), c.mask) << c.t.path << " " << c.bits;
    struct ToBits {
        const AccessTarget &t;
        uint32_t mask;
        uint16_t bits;
    } from[] = {
        {file, 0x80000000, 0x01}, {file, 0x1, 0x01},        {file, 0x40000000, 0x22},
        {file, 0x2, 0x26},        {file, 0x20000000, 0x08}, {file, 0x20, 0x08},
        {file, 0x10000, 0x10},    {file, 0x40000, 0x40},    {file, 0x10000000, 0x7F},
        {file, 0x1F01FF, 0x7F},   {file, 0x1F01FE, 0x7E},   {printer, 0x4, 0x40},
        {printer, 0x8, 0x04},     {printer, 0xC, 0x44},     {printer, 0x80000000, 0},
    };
    for (const ToBits &c : from)
        EXPECT_EQ(access_tobits(c.t, c.mask), c.bits) << c.t.path << " " << std::hex << c.mask;
    // Every LAN Manager right of a file survives the trip through a mask.
    for (uint16_t b : {0x01, 0x08, 0x10, 0x40, 0x7F})
        EXPECT_EQ(access_tobits(file, access_tomask(file, b)) & b, b) << b;
}

} // namespace
