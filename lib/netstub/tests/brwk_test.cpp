// The browser and workstation client calls against fake stubs: the argument checks that send
// nothing, 50 with the outputs untouched when the RPC layer raises (what the stub allocated
// freed: the sanitizer's leak check sees the rest), the lists handed over on 0 and 234, and
// answers whose array is missing for its count.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "netstub/brclient.h"
#include "netstub/browstub.h"
#include "netstub/wkclient.h"
#include "netstub/wksstub.h"
#include "rpc/exception.h"

namespace {

// What the fake stubs answer: a status, or a raise after filling what they were asked for.
struct Fake {
    std::vector<std::string> calls;
    uint32_t status = 0;
    bool raise = false;
    uint32_t entries = 2;       // entries written into a list
    bool null_array = false;    // a count without its array
    bool own_container = false; // the stub allocates the container itself
};
Fake fake;

std::string S(const char *t) {
    return t ? t : "(null)";
}

// Fills a container as the stub kit does (one block for the array), then raises or answers.
template <class R, class C> uint32_t List(C **container) {
    if (fake.own_container)
        *container = static_cast<C *>(lmcalloc(1, sizeof(C)));
    (*container)->EntriesRead = fake.entries;
    if (!fake.null_array)
        (*container)->Buffer = static_cast<R *>(lmcalloc(fake.entries + 1, sizeof(R)));
    if (fake.raise)
        RpcRaiseException(1722);
    return fake.status;
}

template <class R> uint32_t One(R **record) {
    *record = static_cast<R *>(lmcalloc(1, sizeof(R)));
    if (fake.raise)
        RpcRaiseException(1722);
    return fake.status;
}

uint32_t Answer() {
    if (fake.raise)
        RpcRaiseException(1722);
    return fake.status;
}

} // namespace

extern "C" {

uint32_t CI_BrowserrServerEnum(char *server, char *transport, char *,
                               browser::SERVER_ENUM_STRUCT *info, uint32_t preferred,
                               uint32_t *total, uint32_t type, char *domain, uint32_t *resume) {
    fake.calls.push_back("ServerEnum " + S(server) + " " + S(transport) + " " +
                         std::to_string(info->Level) + " " + std::to_string(preferred) + " " +
                         std::to_string(type) + " " + S(domain) + " " +
                         (resume ? std::to_string(*resume) : "(null)"));
    *total = 9;
    if (resume)
        *resume = 77;
    return List<browser::SERVER_INFO_101>(&info->ServerInfo.Level101);
}
uint32_t CI_BrowserrServerEnumEx(char *server, char *, char *, browser::SERVER_ENUM_STRUCT *info,
                                 uint32_t, uint32_t *total, uint32_t, char *, char *first) {
    fake.calls.push_back("ServerEnumEx " + S(server) + " " + S(first));
    *total = 9;
    return List<browser::SERVER_INFO_101>(&info->ServerInfo.Level101);
}
uint32_t CI_BrowserrQueryOtherDomains(char *, browser::SERVER_ENUM_STRUCT *info, uint32_t *total) {
    fake.calls.push_back("OtherDomains " + std::to_string(info->Level));
    *total = 4;
    return List<browser::SERVER_INFO_100>(&info->ServerInfo.Level100);
}
uint32_t CI_BrowserrResetNetlogonState(char *server) {
    fake.calls.push_back("ResetNetlogon " + S(server));
    return Answer();
}
uint32_t CI_BrowserrQueryStatistics(char *, browser::BROWSER_STATISTICS **statistics) {
    fake.calls.push_back("QueryStatistics");
    return One(statistics);
}
uint32_t CI_BrowserrResetStatistics(char *) {
    fake.calls.push_back("ResetStatistics");
    return Answer();
}
uint32_t CNetrBrowserStatisticsGet(char *, uint32_t level,
                                   browser::BROWSER_STATISTICS_STRUCT *statistics) {
    fake.calls.push_back("StatisticsGet " + std::to_string(level));
    return List<browser::BROWSER_STATISTICS_101>(&statistics->Statistics.Level101);
}

uint32_t CNetrWkstaGetInfo(char *server, uint32_t level, wkssvc::WKSTA_INFO *info) {
    fake.calls.push_back("WkstaGetInfo " + S(server) + " " + std::to_string(level));
    return One(&info->WkstaInfo102);
}
uint32_t CNetrWkstaSetInfo(char *, uint32_t level, wkssvc::WKSTA_INFO *, uint32_t *parm_err) {
    fake.calls.push_back("WkstaSetInfo " + std::to_string(level));
    if (parm_err)
        *parm_err = 3;
    return Answer();
}
uint32_t CNetrWkstaUserEnum(char *, wkssvc::WKSTA_USER_ENUM_STRUCT *info, uint32_t, uint32_t *total,
                            uint32_t *) {
    fake.calls.push_back("UserEnum " + std::to_string(info->Level));
    *total = 2;
    return List<wkssvc::WKSTA_USER_INFO_1>(&info->WkstaUserInfo.Level1);
}
uint32_t CNetrWkstaUserGetInfo(char *reserved, uint32_t level, wkssvc::WKSTA_USER_INFO *info) {
    fake.calls.push_back("UserGetInfo " + S(reserved) + " " + std::to_string(level));
    return One(&info->UserInfo1);
}
uint32_t CNetrWkstaUserSetInfo(char *, uint32_t, wkssvc::WKSTA_USER_INFO *, uint32_t *) {
    fake.calls.push_back("UserSetInfo");
    return Answer();
}
uint32_t CNetrWkstaTransportEnum(char *server, wkssvc::WKSTA_TRANSPORT_ENUM_STRUCT *info,
                                 uint32_t preferred, uint32_t *total, uint32_t *resume) {
    fake.calls.push_back("TransportEnum " + S(server) + " " + std::to_string(info->Level) + " " +
                         std::to_string(preferred));
    *total = 2;
    if (resume)
        *resume = 5;
    return List<wkssvc::WKSTA_TRANSPORT_INFO_0>(&info->WkstaTransportInfo.Level0);
}
uint32_t CNetrWkstaTransportAdd(char *, uint32_t, wkssvc::WKSTA_TRANSPORT_INFO_0 *, uint32_t *) {
    fake.calls.push_back("TransportAdd");
    return Answer();
}
uint32_t CNetrWkstaTransportDel(char *, char *transport, uint32_t force) {
    fake.calls.push_back("TransportDel " + S(transport) + " " + std::to_string(force));
    return Answer();
}
uint32_t CNetrWorkstationStatisticsGet(char *, char *service, uint32_t level, uint32_t options,
                                       wkssvc::STAT_WORKSTATION_0 **stats) {
    fake.calls.push_back("StatisticsGet " + S(service) + " " + std::to_string(level) + " " +
                         std::to_string(options));
    return One(stats);
}

} // extern "C"

namespace {

void Reset() {
    fake = Fake();
}

uint8_t *const kUntouched = reinterpret_cast<uint8_t *>(0x5150);

// One enumeration call with sentinel outputs.
struct Outputs {
    uint8_t *buffer = kUntouched;
    uint32_t read = 0xAAAA, total = 0xBBBB, resume = 3;
};

TEST(BrowserCalls, ServerEnumOutcomes) {
    struct Case {
        const char *what;
        uint32_t status;
        bool raise, null_array, own_container;
        uint32_t want;
        bool handed; // the list and counts reach the caller
    };
    const Case cases[] = {
        {"answered", 0, false, false, false, 0, true},
        {"a partial list", 234, false, false, false, 234, true},
        {"the stub's own container", 0, false, false, true, 0, true},
        {"the browser not running", 2184, false, false, false, 2184, false},
        {"no answer", 0, true, false, false, 50, false},
        {"no answer, own container", 0, true, false, true, 50, false},
        {"a count without its array", 0, false, true, false, 50, false},
    };
    for (const Case &c : cases) {
        Reset();
        fake.status = c.status;
        fake.raise = c.raise;
        fake.null_array = c.null_array;
        fake.own_container = c.own_container;
        Outputs o;
        uint32_t rc = I_BrowserServerEnum("\\\\TESTSRV", nullptr, nullptr, 101, &o.buffer,
                                          0xFFFFFFFF, &o.read, &o.total, 3, "TESTDOM", &o.resume);
        EXPECT_EQ(rc, c.want) << c.what;
        ASSERT_EQ(fake.calls.size(), 1u) << c.what;
        // The name goes unchanged; the resume handle as the caller holds it.
        EXPECT_EQ(fake.calls[0], "ServerEnum \\\\TESTSRV (null) 101 4294967295 3 TESTDOM 3");
        if (c.handed) {
            EXPECT_NE(o.buffer, kUntouched) << c.what;
            EXPECT_EQ(o.read, 2u);
            EXPECT_EQ(o.total, 9u);
            EXPECT_EQ(o.resume, 77u);
            lmfree(o.buffer);
        } else {
            EXPECT_EQ(o.buffer, kUntouched) << c.what;
            EXPECT_EQ(o.read, 0xAAAAu);
            EXPECT_EQ(o.total, 0xBBBBu);
            EXPECT_EQ(o.resume, 3u);
        }
    }
}

TEST(BrowserCalls, ChecksBeforeTraffic) {
    Reset();
    Outputs o;
    EXPECT_EQ(I_BrowserServerEnum(nullptr, nullptr, nullptr, 102, &o.buffer, 0, &o.read, &o.total,
                                  0, nullptr, nullptr),
              124u);
    EXPECT_EQ(I_BrowserServerEnum(nullptr, nullptr, nullptr, 100, nullptr, 0, &o.read, &o.total, 0,
                                  nullptr, nullptr),
              87u);
    uint8_t *stats = kUntouched;
    EXPECT_EQ(NetBrowserStatisticsGet("\\\\TESTSRV", 102, &stats), 124u);
    EXPECT_EQ(stats, nullptr); // cleared first
    EXPECT_EQ(I_BrowserQueryStatistics(nullptr, nullptr), 87u);
    EXPECT_TRUE(fake.calls.empty());
}

TEST(BrowserCalls, OtherCalls) {
    Reset();
    Outputs o;
    EXPECT_EQ(I_BrowserServerEnumEx(nullptr, nullptr, nullptr, 100, &o.buffer, 0, &o.read, &o.total,
                                    0, nullptr, "FIRST"),
              0u);
    lmfree(o.buffer);
    EXPECT_EQ(I_BrowserQueryOtherDomains(nullptr, &o.buffer, &o.read, &o.total), 0u);
    EXPECT_EQ(o.total, 4u);
    lmfree(o.buffer);
    browser::BROWSER_STATISTICS *s = nullptr;
    EXPECT_EQ(I_BrowserQueryStatistics(nullptr, &s), 0u);
    ASSERT_NE(s, nullptr);
    lmfree(s);
    uint8_t *stats = nullptr;
    EXPECT_EQ(NetBrowserStatisticsGet(nullptr, 101, &stats), 0u);
    EXPECT_NE(stats, nullptr);
    lmfree(stats);
    EXPECT_EQ(I_BrowserResetStatistics(nullptr), 0u);
    EXPECT_EQ(I_BrowserResetNetlogonState("\\\\X"), 0u);
    const std::vector<std::string> want = {"ServerEnumEx (null) FIRST", "OtherDomains 100",
                                           "QueryStatistics",           "StatisticsGet 101",
                                           "ResetStatistics",           "ResetNetlogon \\\\X"};
    EXPECT_EQ(fake.calls, want);
    // Every call gives 50 when the RPC layer fails, with its outputs as they were.
    fake.raise = true;
    s = reinterpret_cast<browser::BROWSER_STATISTICS *>(kUntouched);
    EXPECT_EQ(I_BrowserQueryStatistics(nullptr, &s), 50u);
    EXPECT_EQ(s, reinterpret_cast<browser::BROWSER_STATISTICS *>(kUntouched));
    Outputs r;
    EXPECT_EQ(I_BrowserQueryOtherDomains(nullptr, &r.buffer, &r.read, &r.total), 50u);
    EXPECT_EQ(r.buffer, kUntouched);
    EXPECT_EQ(NetBrowserStatisticsGet(nullptr, 100, &stats), 50u);
    EXPECT_EQ(stats, nullptr);
    EXPECT_EQ(I_BrowserResetStatistics(nullptr), 50u);
    EXPECT_EQ(I_BrowserResetNetlogonState(nullptr), 50u);
}

TEST(WorkstationCalls, ChecksBeforeTraffic) {
    Reset();
    uint8_t *buf = kUntouched;
    uint32_t read = 0, total = 0;
    EXPECT_EQ(NetWkstaStatisticsGet(nullptr, 0, 1, &buf), 87u);
    EXPECT_EQ(NetWkstaStatisticsGet(nullptr, 1, 0, &buf), 124u);
    EXPECT_EQ(NetWkstaUserGetInfo("x", 0, &buf), 87u);
    EXPECT_EQ(NetWkstaUserSetInfo("x", 0, buf, nullptr), 87u);
    EXPECT_EQ(NetWkstaTransportEnum(nullptr, 1, &buf, 0, &read, &total, nullptr), 124u);
    EXPECT_EQ(NetWkstaUserEnum(nullptr, 2, &buf, 0, &read, &total, nullptr), 124u);
    EXPECT_EQ(buf, kUntouched);
    EXPECT_EQ(NetWkstaGetInfo32(nullptr, 103, &buf), 124u);
    EXPECT_EQ(buf, nullptr); // cleared first
    EXPECT_TRUE(fake.calls.empty());
}

TEST(WorkstationCalls, Outcomes) {
    Reset();
    uint8_t *buf = nullptr;
    ASSERT_EQ(NetWkstaGetInfo32("\\\\TESTSRV", 102, &buf), 0u);
    EXPECT_NE(buf, nullptr);
    lmfree(buf);
    ASSERT_EQ(NetWkstaGetInfo32(nullptr, 1013, &buf), 0u);
    lmfree(buf);
    ASSERT_EQ(NetWkstaUserGetInfo(nullptr, 1, &buf), 0u);
    lmfree(buf);
    ASSERT_EQ(NetWkstaStatisticsGet("\\\\TESTSRV", 0, 0, &buf), 0u);
    lmfree(buf);
    Outputs o;
    ASSERT_EQ(
        NetWkstaTransportEnum("\\\\TESTSRV", 0, &o.buffer, 1000, &o.read, &o.total, &o.resume), 0u);
    EXPECT_EQ(o.read, 2u);
    EXPECT_EQ(o.resume, 5u);
    lmfree(o.buffer);
    uint32_t parm = 0;
    wkssvc::WKSTA_TRANSPORT_INFO_0 t{};
    EXPECT_EQ(NetWkstaTransportAdd(nullptr, 0, reinterpret_cast<uint8_t *>(&t), &parm), 0u);
    EXPECT_EQ(NetWkstaTransportDel(nullptr, "tcp", 2), 0u);
    wkssvc::WKSTA_INFO_VALUE v{5};
    EXPECT_EQ(NetWkstaSetInfo32(nullptr, 1013, reinterpret_cast<uint8_t *>(&v), &parm), 0u);
    EXPECT_EQ(parm, 3u);
    const std::vector<std::string> want = {
        "WkstaGetInfo \\\\TESTSRV 102",
        "WkstaGetInfo (null) 1013",
        "UserGetInfo (null) 1",
        "StatisticsGet LanmanWorkstation 0 0",
        "TransportEnum \\\\TESTSRV 0 1000",
        "TransportAdd",
        "TransportDel tcp 2",
        "WkstaSetInfo 1013",
    };
    EXPECT_EQ(fake.calls, want);

    // An RPC failure: 50, nothing written, what the stub allocated freed.
    fake.raise = true;
    buf = kUntouched;
    EXPECT_EQ(NetWkstaGetInfo32(nullptr, 100, &buf), 50u);
    EXPECT_EQ(buf, nullptr);
    buf = kUntouched;
    EXPECT_EQ(NetWkstaStatisticsGet(nullptr, 0, 0, &buf), 50u);
    EXPECT_EQ(NetWkstaUserGetInfo(nullptr, 0, &buf), 50u);
    EXPECT_EQ(buf, kUntouched);
    Outputs r;
    EXPECT_EQ(NetWkstaTransportEnum(nullptr, 0, &r.buffer, 0, &r.read, &r.total, &r.resume), 50u);
    EXPECT_EQ(NetWkstaUserEnum(nullptr, 1, &r.buffer, 0, &r.read, &r.total, &r.resume), 50u);
    EXPECT_EQ(r.buffer, kUntouched);
    EXPECT_EQ(r.read, 0xAAAAu);
    EXPECT_EQ(r.resume, 3u);
    parm = 9;
    EXPECT_EQ(NetWkstaSetInfo32(nullptr, 1013, reinterpret_cast<uint8_t *>(&v), &parm), 50u);
    EXPECT_EQ(parm, 9u);
    EXPECT_EQ(NetWkstaTransportDel(nullptr, "tcp", 0), 50u);
    // A server error hands nothing over.
    fake.raise = false;
    fake.status = 5;
    EXPECT_EQ(NetWkstaGetInfo32(nullptr, 100, &buf), 5u);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(NetWkstaTransportEnum(nullptr, 0, &r.buffer, 0, &r.read, &r.total, &r.resume), 5u);
    EXPECT_EQ(r.buffer, kUntouched);
    // A count without its array.
    fake.status = 0;
    fake.null_array = true;
    EXPECT_EQ(NetWkstaTransportEnum(nullptr, 0, &r.buffer, 0, &r.read, &r.total, &r.resume), 50u);
    EXPECT_EQ(r.buffer, kUntouched);
}

} // namespace
