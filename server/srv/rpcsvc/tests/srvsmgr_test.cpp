// srvsvc managers called as the stub frame calls them: the time of day at a fixed clock in a
// zone one hour east, the device and transport operations that answer without devices, sticky
// shares, the canonicalisation managers against the core routines, and the dispatch table.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "core/alloc.h"
#include "core/names.h"
#include "srvsmb/srvmain.h"
#include "srvsvc/srvsvc.h"

// The server main's task records, which the share core refers to.
SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

using namespace srvsvc;

time_t noon(time_t *t) {
    time_t v = 1798372800; // 2026-12-27 12:00:00 UTC, a Sunday
    if (t)
        *t = v;
    return v;
}

TEST(SrvsvcManagers, RemoteTodAtAFixedClockOneHourEast) {
    const char *old = getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "<+01>-1", 1);
    tzset();
    srvsvc_clock = noon;
    TIME_OF_DAY_INFO *t = nullptr;
    ASSERT_EQ(srvsmgr::NetrRemoteTOD(nullptr, &t), 0u);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->tod_elapsedt, 1798372800u);
    EXPECT_EQ(t->tod_hours, 12u);
    EXPECT_EQ(t->tod_mins, 0u);
    EXPECT_EQ(t->tod_timezone, -60);
    EXPECT_EQ(t->tod_tinterval, 310u);
    EXPECT_EQ(t->tod_day, 27u);
    EXPECT_EQ(t->tod_month, 12u);
    EXPECT_EQ(t->tod_year, 2026u);
    EXPECT_EQ(t->tod_weekday, 0u);
    lmfree(t);
    EXPECT_EQ(srvsmgr::NetrRemoteTOD(nullptr, nullptr), 87u);
    srvsvc_clock = time;
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(SrvsvcManagers, NoDevicesNoTransportsNoStickyShares) {
    CHARDEV_INFO_0_CONTAINER c0 = {7, nullptr};
    CHARDEV_ENUM_STRUCT devs = {0, {&c0}};
    uint32_t total = 9, resume = 9;
    EXPECT_EQ(srvsmgr::NetrCharDevEnum(nullptr, &devs, 0xFFFFFFFF, &total, &resume), 0u);
    EXPECT_EQ(c0.EntriesRead, 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(resume, 0u);
    devs.Level = 2;
    EXPECT_EQ(srvsmgr::NetrCharDevEnum(nullptr, &devs, 0, &total, nullptr), 124u);
    CHARDEVQ_ENUM_STRUCT queues = {1, {nullptr}}; // a null container is left alone
    EXPECT_EQ(srvsmgr::NetrCharDevQEnum(nullptr, nullptr, &queues, 0, &total, nullptr), 0u);

    CHARDEV_INFO info = {};
    CHARDEVQ_INFO qinfo = {};
    uint32_t parmerr = 9;
    struct Row {
        const char *what;
        uint32_t got, want;
    } rows[] = {
        {"chardev getinfo", srvsmgr::NetrCharDevGetInfo(nullptr, (char *)"COM1", 0, &info), 55},
        {"chardev control", srvsmgr::NetrCharDevControl(nullptr, (char *)"COM1", 0), 2332},
        {"queue getinfo",
         srvsmgr::NetrCharDevQGetInfo(nullptr, (char *)"Q", (char *)"u", 0, &qinfo), 55},
        {"queue setinfo", srvsmgr::NetrCharDevQSetInfo(nullptr, (char *)"Q", 0, &qinfo, &parmerr),
         1},
        {"queue purge", srvsmgr::NetrCharDevQPurge(nullptr, (char *)"Q"), 1},
        {"queue purge self", srvsmgr::NetrCharDevQPurgeSelf(nullptr, (char *)"Q", (char *)"C"), 1},
        {"sticky delete", srvsmgr::NetrShareDelSticky(nullptr, (char *)"PUB", 0), 2310},
        {"transport add 0", srvsmgr::NetrServerTransportAdd(nullptr, 0, nullptr), 5},
        {"transport add 1", srvsmgr::NetrServerTransportAdd(nullptr, 1, nullptr), 124},
        {"transport del 0", srvsmgr::NetrServerTransportDel(nullptr, 0, nullptr), 5},
        {"service bits", srvsmgr::I_NetrServerSetServiceBits(nullptr, nullptr, 3, 1), 50},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.got, r.want) << r.what;
    EXPECT_EQ(parmerr, 0u);
    EXPECT_EQ(info.CharDevInfo0, nullptr);

    SERVER_XPORT_INFO_0_CONTAINER x0 = {3, nullptr};
    SERVER_XPORT_ENUM_STRUCT xports = {0, {&x0}};
    EXPECT_EQ(srvsmgr::NetrServerTransportEnum(nullptr, &xports, 0, &total, &resume), 0u);
    EXPECT_EQ(x0.EntriesRead, 0u);

    SHARE_INFO_502_CONTAINER s502 = {5, nullptr};
    SHARE_ENUM_STRUCT sticky = {502, {}};
    sticky.ShareInfo.Level502 = &s502;
    total = resume = 9;
    EXPECT_EQ(srvsmgr::NetrShareEnumSticky(nullptr, &sticky, 0, &total, &resume), 0u);
    EXPECT_EQ(s502.EntriesRead, 0u);
    EXPECT_EQ(total, 0u);
    sticky.Level = 3; // no arm: nothing is written through the union
    sticky.ShareInfo.Level0 = nullptr;
    EXPECT_EQ(srvsmgr::NetrShareEnumSticky(nullptr, &sticky, 0, &total, nullptr), 0u);
}

TEST(SrvsvcManagers, CanonicalisationReturnsTheCoreRoutines) {
    EXPECT_EQ(NetprNameValidate(nullptr, (char *)"x", 9, 0),
              (uint32_t)WI_NetNameValidate(nullptr, "x", 9, 0));
    EXPECT_EQ(NetprNameValidate(nullptr, (char *)"x", 9, 0), 0u);
    EXPECT_NE(NetprNameValidate(nullptr, (char *)"a*b", 9, 0), 0u);
    unsigned char out[32] = {};
    ASSERT_EQ(NetprNameCanonicalize(nullptr, (char *)"pub", out, 16, 9, 0), 0u);
    char want[32] = {};
    ASSERT_EQ(WI_NetNameCanonicalize(nullptr, "pub", want, 16, 9, 0), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(out), want);
    EXPECT_EQ(out[31], 0) << "the rest of the buffer stays as the stub allocated it";
    uint32_t type = 0;
    EXPECT_EQ(NetprPathType(nullptr, (char *)"C:\\DIR\\FILE", &type, 0),
              (uint32_t)WI_NetPathType(nullptr, "C:\\DIR\\FILE", &type, 0));
    EXPECT_EQ(NetprNameCompare(nullptr, (char *)"pub", (char *)"PUB", 9, 0),
              (uint32_t)WI_NetNameCompare(nullptr, "pub", "PUB", 9, 0));
    // An out length past 16 bits is passed on as 65535.
    unsigned char big[64] = {};
    EXPECT_EQ(NetprPathCanonicalize(nullptr, (char *)"\\a", big, 0x10000, (char *)"", &type, 0),
              (uint32_t)I_NetPathCanonicalize(nullptr, "\\a", reinterpret_cast<char *>(big), 0xFFFF,
                                              "", &type, 0));
}

// Without a shared segment the settings read as their defaults and the names as empty text;
// the levels that need a right are in srvsmgr_access_test.
TEST(SrvsvcManagers, ServerGetInfoLevels) {
    SERVER_INFO info = {};
    ASSERT_EQ(srvsmgr::NetrServerGetInfo(nullptr, 101, &info), 0u);
    ASSERT_NE(info.ServerInfo101, nullptr);
    EXPECT_EQ(info.ServerInfo101->sv101_platform_id, 500u);
    EXPECT_EQ(info.ServerInfo101->sv101_version_major, 4u);
    EXPECT_EQ(info.ServerInfo101->sv101_version_minor, 0u);
    ASSERT_NE(info.ServerInfo101->sv101_name, nullptr);
    ASSERT_NE(info.ServerInfo101->sv101_comment, nullptr);
    // The strings lie inside the record's one block.
    auto *base = reinterpret_cast<char *>(info.ServerInfo101);
    EXPECT_GE(info.ServerInfo101->sv101_comment, base + sizeof(SERVER_INFO_101));
    lmfree(info.ServerInfo101);

    info = {};
    EXPECT_EQ(srvsmgr::NetrServerGetInfo(nullptr, 1005, &info), 0u);
    EXPECT_EQ(info.ServerInfo1005, nullptr) << "level 1005 keeps no record";
    EXPECT_EQ(srvsmgr::NetrServerGetInfo(nullptr, 1018, &info), 124u);
    EXPECT_EQ(srvsmgr::NetrServerGetInfo(nullptr, 402, &info), 124u);
    EXPECT_EQ(info.ServerInfo100, nullptr);
    uint32_t parmerr = 7;
    EXPECT_EQ(srvsmgr::NetrServerSetInfo(nullptr, 1005, &info, &parmerr), 87u) << "null info";
    EXPECT_EQ(parmerr, 0xFFFFFFFFu);
}

TEST(SrvsvcManagers, DispatchTableInOperationOrder) {
    ndrstub::Server &s = srvsvc_server();
    EXPECT_EQ(s.record()->dispatch->count, 41u);
    EXPECT_NE(s.manager(NetrRemoteTOD_op), nullptr);
    for (int op : {NetrFileGetInfo_op, NetrFileClose_op, NetrSessionDel_op})
        EXPECT_NE(s.manager(op), nullptr) << op;
    EXPECT_EQ(s.manager(41), nullptr);
    EXPECT_EQ(s.stubs().built().error, "");
}

} // namespace
