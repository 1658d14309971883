// The byte oracle of the administration wrappers: impacket's replies (vectors/admin.txt, written
// by admin_vectors.py) played by rpctestsrv -X to the C_Netp*, C_*ServiceA, C_Reg* and C_Elf*
// calls, which must read them to the values impacket wrote; the requests the wrappers sent, as
// rpctestsrv received them, parsed by impacket's request classes and compared by value there
// (admin_vectors.py check).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "fakesrv.h"
#include "netstub/eventlog.h"
#include "netstub/netapibuf.h"
#include "netstub/srvsvc.h"
#include "netstub/svcctl.h"
#include "netstub/winreg.h"
#include "rpc/ndrhandle.h"
#include "rpcifs/srvsvc.h"
#include "vectorcases.h"

namespace {

// The script that answers each (opnum, case) with the case's recorded reply.
std::string script(const std::vector<std::pair<unsigned, const char *>> &ops) {
    static const std::map<std::string, std::string> replies =
        vectorcases::Replies(CLIENT_VECTORS_DIR "/admin.txt");
    return vectorcases::Script(replies, ops);
}

// impacket's verdict on the request sent for the case: "" when it parses to the case's values,
// else what differs.
std::string impacket_check(const char *name, const std::string &hex) {
    return vectorcases::ImpacketCheck(CLIENT_VECTORS_DIR "/../admin_vectors.py", name, hex);
}

bool impacket_present() {
    return vectorcases::ImpacketPresent();
}

const char Server[] = "\\\\srv";

#define NEED_IMPACKET()                                                                            \
    if (!impacket_present())                                                                       \
    GTEST_SKIP() << "python3-impacket is not installed"

TEST(AdminVectors, ShareEnumAndGetInfo) {
    NEED_IMPACKET();
    FakeServer srv("srvsvc",
                   script({{15, "srvs_shareenum2"}, {16, "srvs_sharegetinfo502"}}).c_str());
    ASSERT_TRUE(srv.ready);
    uint8_t *buf = nullptr;
    uint32_t read = 0, total = 0, resume = 0;
    ASSERT_EQ(C_NetpShareEnum(Server, 2, &buf, 0xFFFFFFFF, &read, &total, &resume), 0u);
    ASSERT_EQ(read, 2u);
    EXPECT_EQ(total, 2u);
    auto *s = reinterpret_cast<srvsvc::SHARE_INFO_2 *>(buf);
    EXPECT_STREQ(s[0].shi2_netname, "DISK");
    EXPECT_EQ(s[0].shi2_type, 0u);
    EXPECT_STREQ(s[0].shi2_remark, "the disk");
    EXPECT_EQ(s[0].shi2_max_uses, 0xFFFFFFFFu);
    EXPECT_EQ(s[0].shi2_current_uses, 3u);
    EXPECT_STREQ(s[0].shi2_path, "C:\\DISK");
    EXPECT_STREQ(s[1].shi2_netname, "IPC$");
    EXPECT_EQ(s[1].shi2_type, 0x80000003u);
    EXPECT_EQ(s[1].shi2_path, nullptr);
    NetApiBufferFree(buf);
    EXPECT_EQ(srv.call(), "call 15");
    EXPECT_EQ(impacket_check("srvs_shareenum2", srv.requests[15]), "");

    buf = nullptr;
    ASSERT_EQ(C_NetpShareGetInfo(Server, "PUBLIC", 502, &buf), 0u);
    ASSERT_NE(buf, nullptr);
    auto *r = reinterpret_cast<srvsvc::SHARE_INFO_502 *>(buf);
    EXPECT_STREQ(r->shi502_netname, "PUBLIC");
    EXPECT_STREQ(r->shi502_remark, "for everyone");
    EXPECT_EQ(r->shi502_max_uses, 10u);
    EXPECT_STREQ(r->shi502_path, "C:\\PUB");
    EXPECT_EQ(r->shi502_reserved, 36u);
    ASSERT_NE(r->shi502_security_descriptor, nullptr);
    EXPECT_EQ(r->shi502_security_descriptor[0], 1u);
    NetApiBufferFree(buf);
    EXPECT_EQ(srv.call(), "call 16");
    EXPECT_EQ(impacket_check("srvs_sharegetinfo502", srv.requests[16]), "");
}

TEST(AdminVectors, ShareDelOneAndTwoSteps) {
    NEED_IMPACKET();
    FakeServer srv(
        "srvsvc",
        script({{18, "srvs_sharedel"}, {37, "srvs_sharedelstart"}, {38, "srvs_sharedelcommit"}})
            .c_str());
    ASSERT_TRUE(srv.ready);
    EXPECT_EQ(C_NetpShareDel(Server, "IPC$X", 0), 0u);
    EXPECT_EQ(srv.call(), "call 18");
    EXPECT_EQ(impacket_check("srvs_sharedel", srv.requests[18]), "");
    EXPECT_EQ(C_NetpShareDel(Server, "ipc$", 0), 0u);
    EXPECT_EQ(srv.call(), "call 37");
    EXPECT_EQ(srv.call(), "call 38");
    EXPECT_EQ(impacket_check("srvs_sharedelstart", srv.requests[37]), "");
    // The handle the start returned goes to the commit as it came.
    EXPECT_EQ(impacket_check("srvs_sharedelcommit", srv.requests[38]), "");
}

TEST(AdminVectors, DiskEnumLeavesOutTheTerminator) {
    NEED_IMPACKET();
    FakeServer srv("srvsvc", script({{23, "srvs_diskenum"}}).c_str());
    ASSERT_TRUE(srv.ready);
    uint8_t *buf = nullptr;
    uint32_t read = 0, total = 0;
    ASSERT_EQ(C_NetpServerDiskEnum(Server, 0, &buf, 0xFFFFFFFF, &read, &total, nullptr), 0u);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(total, 1u);
    ASSERT_NE(buf, nullptr);
    EXPECT_STREQ(reinterpret_cast<srvsvc::DISK_INFO *>(buf)[0].Disk, "C:");
    NetApiBufferFree(buf);
    EXPECT_EQ(srv.call(), "call 23");
    EXPECT_EQ(impacket_check("srvs_diskenum", srv.requests[23]), "");
}

TEST(AdminVectors, ServiceControl) {
    NEED_IMPACKET();
    FakeServer srv("svcctl", script({{27, "scmr_openscmanagera"},
                                     {28, "scmr_openservicea"},
                                     {29, "scmr_queryserviceconfiga"},
                                     {23, "scmr_changeserviceconfiga"},
                                     {3, "scmr_lockservicedatabase"}})
                                 .c_str());
    ASSERT_TRUE(srv.ready);
    SC_HANDLE manager = nullptr, service = nullptr;
    ASSERT_EQ(C_OpenSCManagerA(Server, "ServicesActive", 0xF003F, &manager), 0u);
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(C_OpenServiceA(manager, "Spooler", 0xF01FF, &service), 0u);
    ASSERT_NE(service, nullptr);
    std::vector<unsigned char> room(8192);
    auto *config = reinterpret_cast<svcctl::QUERY_SERVICE_CONFIG *>(room.data());
    uint32_t needed = 0;
    ASSERT_EQ(C_QueryServiceConfigA(service, config, (uint32_t)room.size(), &needed), 0u);
    EXPECT_EQ(config->dwServiceType, 0x10u);
    EXPECT_EQ(config->dwStartType, 2u);
    EXPECT_EQ(config->dwErrorControl, 1u);
    EXPECT_STREQ(config->lpBinaryPathName, "/usr/bin/true");
    EXPECT_EQ(config->dwTagId, 7u);
    ASSERT_NE(config->lpDependencies, nullptr);
    EXPECT_EQ(std::string(config->lpDependencies, 5), std::string("A\0B\0\0", 5));
    EXPECT_STREQ(config->lpServiceStartName, "LocalSystem");
    EXPECT_STREQ(config->lpDisplayName, "The service");
    for (char *t : {config->lpBinaryPathName, config->lpLoadOrderGroup, config->lpDependencies,
                    config->lpServiceStartName, config->lpDisplayName})
        lmfree(t);
    // The dependencies go as a wide string array, the password encrypted under the session key.
    static const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    netstub_test_session_key(key);
    EXPECT_EQ(C_ChangeServiceConfigA(service, 0x10, 3, 1, "/usr/bin/new", nullptr, nullptr,
                                     "A\0B\0", nullptr, "secret", "New name"),
              0u);
    netstub_test_session_key(nullptr);
    SC_LOCK lock = nullptr;
    ASSERT_EQ(C_LockServiceDatabase(manager, &lock), 0u);
    EXPECT_NE(lock, nullptr);
    RpcSsDestroyClientContext(&lock);
    RpcSsDestroyClientContext(&service);
    RpcSsDestroyClientContext(&manager);
    EXPECT_EQ(srv.call(), "call 27");
    EXPECT_EQ(srv.call(), "call 28");
    EXPECT_EQ(srv.call(), "call 29");
    EXPECT_EQ(srv.call(), "call 23");
    EXPECT_EQ(srv.call(), "call 3");
    EXPECT_EQ(impacket_check("scmr_openscmanagera", srv.requests[27]), "");
    EXPECT_EQ(impacket_check("scmr_openservicea", srv.requests[28]), "");
    EXPECT_EQ(impacket_check("scmr_queryserviceconfiga", srv.requests[29]), "");
    EXPECT_EQ(impacket_check("scmr_changeserviceconfiga", srv.requests[23]), "");
    EXPECT_EQ(impacket_check("scmr_lockservicedatabase", srv.requests[3]), "");
}

TEST(AdminVectors, RemoteRegistry) {
    NEED_IMPACKET();
    FakeServer srv("winreg", script({{4, "rrp_openusers"},
                                     {15, "rrp_openkey"},
                                     {17, "rrp_queryvalue"},
                                     {10, "rrp_enumvalue"}})
                                 .c_str());
    ASSERT_TRUE(srv.ready);
    HKEY users = nullptr, key = nullptr;
    ASSERT_EQ(C_RegConnectRegistry(Server, NETSTUB_HKEY(HKEY_USERS_VALUE), &users), 0u);
    ASSERT_NE(users, nullptr);
    ASSERT_EQ(C_RegOpenKeyEx(users, "Software\\Ozk", 0, 0x20019, &key), 0u);
    ASSERT_NE(key, nullptr);
    uint32_t type = 0, size = 100;
    uint8_t data[100] = {};
    ASSERT_EQ(C_RegQueryValueEx(key, "Greeting", 0, &type, data, &size), 0u);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(reinterpret_cast<char *>(data), "hello");
    char name[32] = {};
    uint32_t name_size = sizeof name, value = 0, value_size = sizeof value;
    ASSERT_EQ(C_RegEnumValue(key, 3, name, &name_size, 0, &type,
                             reinterpret_cast<uint8_t *>(&value), &value_size),
              0u);
    EXPECT_STREQ(name, "Colour");
    EXPECT_EQ(name_size, 6u);
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(value, 1234u);
    EXPECT_EQ(value_size, 4u);
    RpcSsDestroyClientContext(&key);
    RpcSsDestroyClientContext(&users);
    EXPECT_EQ(srv.call(), "call 4");
    EXPECT_EQ(srv.call(), "call 15");
    EXPECT_EQ(srv.call(), "call 17");
    EXPECT_EQ(srv.call(), "call 10");
    EXPECT_EQ(impacket_check("rrp_openusers", srv.requests[4]), "");
    EXPECT_EQ(impacket_check("rrp_openkey", srv.requests[15]), "");
    EXPECT_EQ(impacket_check("rrp_queryvalue", srv.requests[17]), "");
    EXPECT_EQ(impacket_check("rrp_enumvalue", srv.requests[10]), "");
}

TEST(AdminVectors, EventLog) {
    NEED_IMPACKET();
    FakeServer srv("eventlog", script({{14, "even_openela"},
                                       {8, "even_registereventsourcew"},
                                       {11, "even_reporteventw"},
                                       {4, "even_numberofrecords"}})
                                   .c_str());
    ASSERT_TRUE(srv.ready);
    char system_text[] = "System", ozk_text[] = "Ozk";
    MBSCHAR_STRING module = {6, 7, system_text}, source = {3, 4, ozk_text};
    ELF_HANDLE log = nullptr, src = nullptr;
    ASSERT_EQ(C_ElfOpenEventLog(Server, &module, &log), 0);
    ASSERT_NE(log, nullptr);
    uint32_t n = 0;
    EXPECT_EQ(C_ElfNumberOfRecords(log, &n), 0);
    EXPECT_EQ(n, 42u);
    ASSERT_EQ(C_ElfRegisterEventSource(Server, &source, &src), 0);
    EXPECT_NE(src, nullptr);
    char one[] = "first", two[] = "second";
    MBSCHAR_STRING texts[2] = {{5, 6, one}, {6, 7, two}};
    const MBSCHAR_STRING *strings[2] = {&texts[0], &texts[1]};
    uint32_t record = 0, written = 0;
    EXPECT_EQ(
        C_ElfReportEvent(src, 4, 0, 1000, nullptr, 2, 0, strings, nullptr, 0, &record, &written),
        0);
    EXPECT_EQ(record, 7u);
    EXPECT_EQ(written, 1798459200u);
    RpcSsDestroyClientContext(&src);
    RpcSsDestroyClientContext(&log);
    EXPECT_EQ(srv.call(), "call 14");
    EXPECT_EQ(srv.call(), "call 4");
    EXPECT_EQ(srv.call(), "call 8");
    EXPECT_EQ(srv.call(), "call 11");
    EXPECT_EQ(impacket_check("even_openela", srv.requests[14]), "");
    EXPECT_EQ(impacket_check("even_numberofrecords", srv.requests[4]), "");
    EXPECT_EQ(impacket_check("even_registereventsourcew", srv.requests[8]), "");
    EXPECT_EQ(impacket_check("even_reporteventw", srv.requests[11]), "");
}

} // namespace
