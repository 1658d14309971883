// srvsvc server-information managers over a real ACL store and shared segment: the rights each
// level needs, the settings read from the segment, and the parameter-error index of a refused
// setting.
#include "acltest.h"

#include <string.h>

#include "core/alloc.h"
#include "srvsmb/srvmain.h"
#include "srvsvc/srvsvc.h"

// The server main's task records, which the share core refers to.
SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

using namespace srvsvc;
using sectest::acl;

constexpr const char *kConfig = "/$Vorlith-API/Server/SrvsvcConfigInfo";
constexpr const char *kFile = "/$Vorlith-API/Server/SrvsvcFile";

class ServerInfo : public ::testing::Test {
protected:
    void SetUp() override {
        sectest::init_security();
        acltest::make_segment();
        ASSERT_EQ(AclOpen(2), STATUS_SUCCESS);
        strcpy(reinterpret_cast<char *>(Scnts + SC_COMPUTERNAME), "TESTSRV");
        strcpy(reinterpret_cast<char *>(Scnts + SC_SRVCOMMENT), "the test server");
        acltest::set_word(SC_SERVERTYPE, 0x20 | 0x2);
        acltest::set_word(SC_SRVANNOUNCE, 240);
    }
    void TearDown() override {
        AclClose();
        acltest::drop_segment();
    }
    // The configuration object grants the system the rights in mask and no others.
    void grant(ACCESS_MASK mask, const char *object = kConfig) {
        auto dacl = acl({{0, 0, mask, SeLocalSystemSid}});
        sectest::AbsSD abs(SeAliasAdminsSid, SeAliasAdminsSid, &dacl);
        auto rel = sectest::self_relative(abs.get());
        VapfDeleteSD(object);
        ASSERT_EQ(VapfStoreSD(object, rel.data(), (uint32_t)rel.size(), 0), STATUS_SUCCESS);
    }
};

TEST_F(ServerInfo, GetInfoLevelsNeedTheirRights) {
    grant(0x2);
    SERVER_INFO info = {};
    ASSERT_EQ(srvsmgr::NetrServerGetInfo(nullptr, 101, &info), 0u);
    EXPECT_STREQ(info.ServerInfo101->sv101_name, "TESTSRV");
    EXPECT_STREQ(info.ServerInfo101->sv101_comment, "the test server");
    EXPECT_EQ(info.ServerInfo101->sv101_type, 0x22u);
    lmfree(info.ServerInfo101);

    info = {};
    ASSERT_EQ(srvsmgr::NetrServerGetInfo(nullptr, 102, &info), 0u);
    EXPECT_EQ(info.ServerInfo102->sv102_announce, 240u);
    EXPECT_EQ(info.ServerInfo102->sv102_licenses, 1000u);
    ASSERT_NE(info.ServerInfo102->sv102_userpath, nullptr);
    EXPECT_EQ(strchr(info.ServerInfo102->sv102_userpath, '/'), nullptr) << "DOS form";
    lmfree(info.ServerInfo102);

    info = {};
    ASSERT_EQ(srvsmgr::NetrServerGetInfo(nullptr, 502, &info), 0u);
    EXPECT_EQ(info.ServerInfo502->sv502_values[15], 1u) << "the time-source bit";
    lmfree(info.ServerInfo502);

    info = {};
    EXPECT_EQ(srvsmgr::NetrServerGetInfo(nullptr, 503, &info), 5u) << "503 needs access 4";
    EXPECT_EQ(info.ServerInfo503, nullptr);
    grant(0x4);
    EXPECT_EQ(srvsmgr::NetrServerGetInfo(nullptr, 102, &info), 5u);
    ASSERT_EQ(srvsmgr::NetrServerGetInfo(nullptr, 100, &info), 0u) << "100 needs no right";
    EXPECT_STREQ(info.ServerInfo100->sv100_name, "TESTSRV");
    lmfree(info.ServerInfo100);
}

TEST_F(ServerInfo, SetInfoStatusAndIndex) {
    grant(0x10);
    SERVER_INFO_VALUE v = {30};
    SERVER_INFO_100 s100 = {500, (char *)"X"};
    SERVER_INFO_503 s503 = {};
    SERVER_INFO_1005 nocomment = {nullptr};
    struct Row {
        const char *what;
        uint32_t level;
        SERVER_INFO info;
        uint32_t status, index;
    } rows[] = {
        {"null info", 1005, {}, 87, 0xFFFFFFFF},
        {"one-value level without a setter", 1018, {.ServerInfoValue = &v}, 50, 18},
        {"older level not served", 100, {.ServerInfo100 = &s100}, 124, 5},
        {"level 503 changes nothing", 503, {.ServerInfo503 = &s503}, 0, uint32_t(503 - 1000)},
        {"null comment", 1005, {.ServerInfo1005 = &nocomment}, 87, 5},
    };
    for (Row &r : rows) {
        uint32_t parmerr = 7;
        EXPECT_EQ(srvsmgr::NetrServerSetInfo(nullptr, r.level, &r.info, &parmerr), r.status)
            << r.what;
        EXPECT_EQ(parmerr, r.index) << r.what;
    }
    EXPECT_EQ(srvsmgr::NetrServerSetInfo(nullptr, 1018, nullptr, nullptr), 87u);

    grant(0x2); // no right to change settings
    SERVER_INFO info = {.ServerInfoValue = &v};
    uint32_t parmerr = 7;
    EXPECT_EQ(srvsmgr::NetrServerSetInfo(nullptr, 1018, &info, &parmerr), 5u);
    EXPECT_EQ(parmerr, 18u);
}

// A wire file id is a table id rotated left by 2, so its two low bits are never both 0: such an
// id is refused before any lookup (4 as well as 8), while any other reaches the close routine
// (this program's placeholder answers 50).
TEST_F(ServerInfo, FileIdsWithTwoLowZeroBitsAreNeverLookedUp) {
    grant(0x1 | 0x10, kFile);
    FILE_INFO info = {};
    for (uint32_t id : {0u, 4u, 8u, 0xFFFFFFFCu}) {
        EXPECT_EQ(srvsmgr::NetrFileGetInfo(nullptr, id, 3, &info), 2314u) << id;
        EXPECT_EQ(srvsmgr::NetrFileGetInfo(nullptr, id, 2, &info), 2314u) << id;
        EXPECT_EQ(srvsmgr::NetrFileClose(nullptr, id), 2314u) << id;
    }
    EXPECT_EQ(info.FileInfo3, nullptr);
    for (uint32_t id : {1u, 5u, 0xFFFFFFFFu})
        EXPECT_EQ(srvsmgr::NetrFileClose(nullptr, id), 50u) << id;
    for (uint32_t level : {0u, 1u, 4u})
        EXPECT_EQ(srvsmgr::NetrFileGetInfo(nullptr, 5, level, &info), 124u) << level;

    grant(0x10, kFile); // no right to read file information
    EXPECT_EQ(srvsmgr::NetrFileGetInfo(nullptr, 5, 3, &info), 5u);
    EXPECT_EQ(info.FileInfo3, nullptr);
}

} // namespace
