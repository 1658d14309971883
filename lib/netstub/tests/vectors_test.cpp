// The client byte oracle of the service interfaces: impacket's replies (vectors/client.txt,
// written by client_vectors.py) played to our client stubs by rpctestsrv -X, and compared by
// value with what the stubs unmarshal; the requests the stubs sent, as rpctestsrv received them,
// parsed by impacket's request classes and compared by value there (client_vectors.py check).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "fakesrv.h"
#include "netstub/browstub.h"
#include "netstub/elfstub.h"
#include "netstub/regstub.h"
#include "netstub/scstub.h"
#include "netstub/srvsstub.h"
#include "netstub/wksstub.h"
#include "rpc/ndrhandle.h"
#include "vectorcases.h"

namespace {

// The script that answers each (opnum, case) with the case's recorded reply.
std::string script(const std::vector<std::pair<unsigned, const char *>> &ops) {
    static const std::map<std::string, std::string> replies =
        vectorcases::Replies(CLIENT_VECTORS_DIR "/client.txt");
    return vectorcases::Script(replies, ops);
}

// impacket's verdict on the request sent for the case: "" when it parses to the case's values,
// else what differs.
std::string impacket_check(const char *name, const std::string &hex) {
    return vectorcases::ImpacketCheck(CLIENT_VECTORS_DIR "/../client_vectors.py", name, hex);
}

char Server[] = "\\\\srv";
uint16_t WideServer[] = {'\\', '\\', 's', 'r', 'v', 0};

bool impacket_present() {
    return vectorcases::ImpacketPresent();
}

TEST(ClientVectors, Srvsvc) {
    if (!impacket_present())
        GTEST_SKIP() << "python3-impacket is not installed";
    FakeServer srv("srvsvc", script({{16, "srvs_sharegetinfo1"}, {28, "srvs_remotetod"}}).c_str());
    ASSERT_TRUE(srv.ready);
    char share[] = "PUBLIC";
    srvsvc::SHARE_INFO info{};
    ASSERT_EQ(CNetrShareGetInfo(Server, share, 1, &info), 0u);
    ASSERT_NE(info.ShareInfo1, nullptr);
    EXPECT_STREQ(info.ShareInfo1->shi1_netname, "PUBLIC");
    EXPECT_EQ(info.ShareInfo1->shi1_type, 0u);
    EXPECT_STREQ(info.ShareInfo1->shi1_remark, "for everyone");
    lmfree(info.ShareInfo1);
    EXPECT_EQ(srv.call(), "call 16");
    EXPECT_EQ(impacket_check("srvs_sharegetinfo1", srv.requests[16]), "");

    srvsvc::TIME_OF_DAY_INFO *tod = nullptr;
    ASSERT_EQ(CNetrRemoteTOD(Server, &tod), 0u);
    ASSERT_NE(tod, nullptr);
    const uint32_t got[] = {tod->tod_elapsedt,
                            tod->tod_msecs,
                            tod->tod_hours,
                            tod->tod_mins,
                            tod->tod_secs,
                            tod->tod_hunds,
                            (uint32_t)tod->tod_timezone,
                            tod->tod_tinterval,
                            tod->tod_day,
                            tod->tod_month,
                            tod->tod_year,
                            tod->tod_weekday};
    for (uint32_t i = 0; i < 12; i++)
        EXPECT_EQ(got[i], 1000 + i) << "field " << i;
    lmfree(tod);
    EXPECT_EQ(srv.call(), "call 28");
    EXPECT_EQ(impacket_check("srvs_remotetod", srv.requests[28]), "");
}

TEST(ClientVectors, Wkssvc) {
    if (!impacket_present())
        GTEST_SKIP() << "python3-impacket is not installed";
    FakeServer srv("wkssvc", script({{0, "wkst_wkstagetinfo100"}}).c_str());
    ASSERT_TRUE(srv.ready);
    wkssvc::WKSTA_INFO info{};
    ASSERT_EQ(CNetrWkstaGetInfo(Server, 100, &info), 0u);
    ASSERT_NE(info.WkstaInfo100, nullptr);
    EXPECT_EQ(info.WkstaInfo100->wki100_platform_id, 500u);
    EXPECT_STREQ(info.WkstaInfo100->wki100_computername, "SRV");
    EXPECT_STREQ(info.WkstaInfo100->wki100_langroup, "TESTDOM");
    EXPECT_EQ(info.WkstaInfo100->wki100_ver_major, 4u);
    EXPECT_EQ(info.WkstaInfo100->wki100_ver_minor, 1u);
    lmfree(info.WkstaInfo100);
    EXPECT_EQ(srv.call(), "call 0");
    EXPECT_EQ(impacket_check("wkst_wkstagetinfo100", srv.requests[0]), "");
}

TEST(ClientVectors, EventlogOpenAndCount) {
    if (!impacket_present())
        GTEST_SKIP() << "python3-impacket is not installed";
    FakeServer srv("eventlog", script({{7, "even_openelw"}, {4, "even_numberofrecords"}}).c_str());
    ASSERT_TRUE(srv.ready);
    uint16_t text[] = {'S', 'y', 's', 't', 'e', 'm'};
    UNICODE_STRING module{12, 12, text};
    UNICODE_STRING empty{0, 0, nullptr};
    void *log = nullptr;
    ASSERT_EQ(CElfrOpenELW(WideServer, &module, &empty, 1, 1, &log), 0u);
    ASSERT_NE(log, nullptr);
    uint32_t n = 0;
    EXPECT_EQ(CElfrNumberOfRecords(log, &n), 0u);
    EXPECT_EQ(n, 42u);
    RpcSsDestroyClientContext(&log);
    EXPECT_EQ(srv.call(), "call 7");
    EXPECT_EQ(srv.call(), "call 4");
    EXPECT_EQ(impacket_check("even_openelw", srv.requests[7]), "");
    // The handle the reply returned travels back as it came.
    EXPECT_EQ(impacket_check("even_numberofrecords", srv.requests[4]), "");
}

TEST(ClientVectors, WinregOpenAndVersion) {
    if (!impacket_present())
        GTEST_SKIP() << "python3-impacket is not installed";
    FakeServer srv("winreg", script({{2, "rrp_openlocalmachine"}, {26, "rrp_getversion"}}).c_str());
    ASSERT_TRUE(srv.ready);
    void *key = nullptr;
    ASSERT_EQ(COpenLocalMachine(WideServer, 0x02000000, &key), 0u);
    ASSERT_NE(key, nullptr);
    uint32_t version = 0;
    EXPECT_EQ(CBaseRegGetVersion(key, &version), 0u);
    EXPECT_EQ(version, 5u);
    RpcSsDestroyClientContext(&key);
    EXPECT_EQ(srv.call(), "call 2");
    EXPECT_EQ(srv.call(), "call 26");
    EXPECT_EQ(impacket_check("rrp_openlocalmachine", srv.requests[2]), "");
    EXPECT_EQ(impacket_check("rrp_getversion", srv.requests[26]), "");
}

TEST(ClientVectors, SvcctlOpenAndStatus) {
    if (!impacket_present())
        GTEST_SKIP() << "python3-impacket is not installed";
    FakeServer srv("svcctl",
                   script({{15, "scmr_openscmanagerw"}, {6, "scmr_queryservicestatus"}}).c_str());
    ASSERT_TRUE(srv.ready);
    void *manager = nullptr;
    char db[] = "ServicesActive";
    ASSERT_EQ(CROpenSCManagerW(Server, db, 1, &manager), 0u);
    ASSERT_NE(manager, nullptr);
    svcctl::SERVICE_STATUS st{};
    EXPECT_EQ(CRQueryServiceStatus(manager, &st), 0u);
    const uint32_t got[] = {st.dwServiceType,
                            st.dwCurrentState,
                            st.dwControlsAccepted,
                            st.dwWin32ExitCode,
                            st.dwServiceSpecificExitCode,
                            st.dwCheckPoint,
                            st.dwWaitHint};
    const uint32_t want[] = {0x10, 4, 5, 0, 7, 8, 9};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(got[i], want[i]) << "field " << i;
    RpcSsDestroyClientContext(&manager);
    EXPECT_EQ(srv.call(), "call 15");
    EXPECT_EQ(srv.call(), "call 6");
    EXPECT_EQ(impacket_check("scmr_openscmanagerw", srv.requests[15]), "");
    EXPECT_EQ(impacket_check("scmr_queryservicestatus", srv.requests[6]), "");
}

TEST(ClientVectors, BrowserServerEnum) {
    if (!impacket_present())
        GTEST_SKIP() << "python3-impacket is not installed";
    FakeServer srv("browser", script({{0, "brow_serverenum101"}}).c_str());
    ASSERT_TRUE(srv.ready);
    browser::SERVER_INFO_101_CONTAINER container{};
    browser::SERVER_ENUM_STRUCT info{101, {}};
    info.ServerInfo.Level101 = &container;
    uint32_t total = 0;
    char domain[] = "TESTDOM";
    ASSERT_EQ(CI_BrowserrServerEnum(Server, nullptr, nullptr, &info, 0xFFFFFFFF, &total, 3, domain,
                                    nullptr),
              0u);
    EXPECT_EQ(total, 2u);
    ASSERT_NE(info.ServerInfo.Level101, nullptr);
    browser::SERVER_INFO_101_CONTAINER *c = info.ServerInfo.Level101;
    ASSERT_EQ(c->EntriesRead, 2u);
    ASSERT_NE(c->Buffer, nullptr);
    EXPECT_STREQ(c->Buffer[0].sv101_name, "TESTSRV");
    EXPECT_EQ(c->Buffer[0].sv101_type, 0x9003u);
    EXPECT_EQ(c->Buffer[0].sv101_platform_id, 500u);
    EXPECT_EQ(c->Buffer[0].sv101_version_major, 4u);
    EXPECT_STREQ(c->Buffer[0].sv101_comment, "the test server");
    EXPECT_STREQ(c->Buffer[1].sv101_name, "PEERSRV");
    EXPECT_EQ(c->Buffer[1].sv101_comment, nullptr);
    // The array and its strings are one block; the container was the caller's.
    lmfree(c->Buffer);
    if (c != &container)
        lmfree(c);
    EXPECT_EQ(srv.call(), "call 0");
    EXPECT_EQ(impacket_check("brow_serverenum101", srv.requests[0]), "");
}

} // namespace
