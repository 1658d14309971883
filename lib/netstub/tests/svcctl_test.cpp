// The service control client against a fake svcctl server on the loopback: the configuration
// query with a buffer too small for the record, the dependency list both ways, the password
// encrypted under the session key (and refused without one before anything is sent), the
// mapping of raised statuses, and the string-array helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/crypto.h"
#include "netloop.h"
#include "netstub/netstub.h"
#include "netstub/svcctl.h"
#include "rpcifs/svcctl.h"

namespace {

using namespace svcctl;

// ---- The fake server ---------------------------------------------------------------------------

int Manager, Service, Lock;
uint32_t SentSize;
std::string SentMachine, SentDatabase, SentService, SentBinary;
std::vector<uint8_t> SentDeps, SentPassword;
uint32_t SentDepsSize, SentPasswordSize;

uint32_t m_close(void **h) {
    *h = nullptr;
    return 0;
}
uint32_t m_open_manager(char *machine, char *database, uint32_t, void **h) {
    SentMachine = machine ? machine : "(null)";
    SentDatabase = database ? database : "(null)";
    *h = &Manager;
    return 0;
}
uint32_t m_open_service(void *, char *name, uint32_t, void **h) {
    SentService = name;
    *h = &Service;
    return 0;
}
uint32_t m_lock(void *, void **lock) {
    *lock = &Lock;
    return 0;
}
uint32_t m_unlock(void **lock) {
    *lock = nullptr;
    return 0;
}

const char *Deps = "A/B/";

// The record and its strings in the server stub's block of size bytes (plus the room for the
// native record).
uint32_t m_query_config(void *, QUERY_SERVICE_CONFIG *config, uint32_t size, uint32_t *needed) {
    SentSize = size;
    const char *strings[5] = {"C:\\svc.exe", "", Deps, "LocalSystem", "The service"};
    uint32_t total = kConfigWireSize;
    for (const char *s : strings)
        total += (uint32_t)strlen(s) + 1;
    if (total > size) {
        *needed = total;
        return 122;
    }
    config->dwServiceType = 0x10;
    config->dwStartType = 2;
    char *at = reinterpret_cast<char *>(config + 1);
    char **fields[5] = {&config->lpBinaryPathName, &config->lpLoadOrderGroup,
                        &config->lpDependencies, &config->lpServiceStartName,
                        &config->lpDisplayName};
    for (int i = 0; i < 5; i++) {
        strcpy(at, strings[i]);
        *fields[i] = at;
        at += strlen(strings[i]) + 1;
    }
    return 0;
}

uint32_t m_change_config(void *, uint32_t, uint32_t, uint32_t, char *binary, char *, uint32_t *,
                         unsigned char *deps, uint32_t deps_size, char *, unsigned char *password,
                         uint32_t password_size, char *) {
    SentBinary = binary ? binary : "(null)";
    SentDeps.assign(deps, deps ? deps + deps_size : deps);
    SentDepsSize = deps_size;
    SentPassword.assign(password, password ? password + password_size : password);
    SentPasswordSize = password_size;
    return 0;
}

ndrstub::Server &server() {
    using ndrstub::manager;
    static ndrstub::Server s(svcctl::stubs(), svcctl::ClientRecord, [] {
        std::vector<ndrstub::Manager> m(OperationCount);
        m[RCloseServiceHandle_op] = manager<m_close>;
        m[ROpenSCManagerA_op] = manager<m_open_manager>;
        m[ROpenServiceA_op] = manager<m_open_service>;
        m[RLockServiceDatabase_op] = manager<m_lock>;
        m[RUnlockServiceDatabase_op] = manager<m_unlock>;
        m[RQueryServiceConfigA_op] = manager<m_query_config>;
        m[RChangeServiceConfigA_op] = manager<m_change_config>;
        return m;
    }());
    return s;
}

const unsigned char Key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct SvcctlClient : ::testing::Test {
    void SetUp() override {
        netstub_test_binding("svcctl", "ncacn_ip_tcp:127.0.0.1[1]");
        netstub_test_session_key(nullptr);
        Deps = "A/B/";
    }
    void TearDown() override {
        netstub_test_binding("svcctl", nullptr);
        netstub_test_session_key(nullptr);
    }
};

SC_HANDLE open_service() {
    SC_HANDLE manager = nullptr, service = nullptr;
    EXPECT_EQ(C_OpenSCManagerA("\\\\TESTSRV", nullptr, 0xF003F, &manager), 0u);
    EXPECT_EQ(C_OpenServiceA(manager, "Spooler", 0xF01FF, &service), 0u);
    EXPECT_NE(service, nullptr);
    C_CloseServiceHandle(manager);
    return service;
}

// ---- Calls -------------------------------------------------------------------------------------

TEST_F(SvcctlClient, OpenLockAndClose) {
    netloop::Use use(server());
    netloop::in_task([] {
        SC_HANDLE manager = nullptr;
        ASSERT_EQ(C_OpenSCManagerA("\\\\TESTSRV", "ServicesActive", 0xF003F, &manager), 0u);
        EXPECT_EQ(SentMachine, "\\\\TESTSRV");
        EXPECT_EQ(SentDatabase, "ServicesActive");
        SC_LOCK lock = nullptr;
        ASSERT_EQ(C_LockServiceDatabase(manager, &lock), 0u);
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(C_UnlockServiceDatabase(lock), 0u);
        // Close works on a copy: the caller's variable keeps its value.
        SC_HANDLE copy = manager;
        EXPECT_EQ(C_CloseServiceHandle(manager), 0u);
        EXPECT_EQ(manager, copy);
        EXPECT_EQ(netloop::calls(RCloseServiceHandle_op), 1);
    });
}

TEST_F(SvcctlClient, QueryConfigWithABufferTooSmallLeavesItUntouched) {
    netloop::Use use(server());
    netloop::in_task([] {
        SC_HANDLE service = open_service();
        unsigned char small[10];
        memset(small, 0xEE, sizeof small);
        uint32_t needed = 0;
        EXPECT_EQ(C_QueryServiceConfigA(service, reinterpret_cast<QUERY_SERVICE_CONFIG *>(small),
                                        sizeof small, &needed),
                  122u);
        EXPECT_EQ(SentSize, 36u);
        // 36 + "C:\svc.exe" 11 + "" 1 + "A/B/" 5 + "LocalSystem" 12 + "The service" 12
        EXPECT_EQ(needed, 77u);
        for (unsigned char c : small)
            EXPECT_EQ(c, 0xEE);

        // A record's worth is sent as it is; the dependency text becomes a string array.
        // Whatever the caller's buffer held is not taken for text pointers.
        std::vector<unsigned char> room(needed + sizeof(QUERY_SERVICE_CONFIG), 0xEE);
        auto *config = reinterpret_cast<QUERY_SERVICE_CONFIG *>(room.data());
        ASSERT_EQ(C_QueryServiceConfigA(service, config, (uint32_t)room.size(), &needed), 0u);
        EXPECT_EQ(SentSize, room.size());
        EXPECT_EQ(config->dwStartType, 2u);
        EXPECT_STREQ(config->lpBinaryPathName, "C:\\svc.exe");
        ASSERT_NE(config->lpDependencies, nullptr);
        EXPECT_EQ(std::string(config->lpDependencies, 5), std::string("A\0B\0\0", 5));
        EXPECT_EQ(ScAStrArraySize(config->lpDependencies), 5u);
        for (char *t : {config->lpBinaryPathName, config->lpLoadOrderGroup, config->lpDependencies,
                        config->lpServiceStartName, config->lpDisplayName})
            lmfree(t);
        C_CloseServiceHandle(service);
    });
}

TEST_F(SvcctlClient, ChangeConfigSendsWideDependenciesAndTheEncryptedPassword) {
    netloop::Use use(server());
    netloop::in_task([] {
        SC_HANDLE service = open_service();
        // Without a session key nothing is sent.
        int before = netloop::total_calls();
        EXPECT_EQ(C_ChangeServiceConfigA(service, 0x10, 3, 1, "C:\\new.exe", nullptr, nullptr,
                                         "A\0B\0", nullptr, "secret", nullptr),
                  31u);
        EXPECT_EQ(netloop::total_calls(), before);

        netstub_test_session_key(Key);
        ASSERT_EQ(C_ChangeServiceConfigA(service, 0x10, 3, 1, "C:\\new.exe", nullptr, nullptr,
                                         "A\0B\0", nullptr, "secret", nullptr),
                  0u);
        EXPECT_EQ(SentBinary, "C:\\new.exe");
        EXPECT_EQ(SentDepsSize, 10u);
        const uint8_t wide[] = {'A', 0, 0, 0, 'B', 0, 0, 0, 0, 0};
        EXPECT_EQ(SentDeps, std::vector<uint8_t>(wide, wide + 10));

        // impacket.crypto.encryptSecret(bytes(range(1, 17)), "secret\0" in UTF-16LE).
        const uint8_t impacket[] = {0x40, 0xc6, 0x77, 0x39, 0xb2, 0x2a, 0x06, 0x2f,
                                    0xf4, 0x74, 0x09, 0x75, 0x94, 0x23, 0xa2, 0x79,
                                    0xdf, 0x6a, 0x68, 0x31, 0xbc, 0x7b, 0xb9, 0x84};
        EXPECT_EQ(SentPassword, std::vector<uint8_t>(impacket, impacket + sizeof impacket));
        // The server's decryption under the same key gives the UTF-16 text with its NUL.
        ASSERT_EQ(SentPasswordSize, SentPassword.size());
        CYPHER_DATA cipher = {SentPasswordSize, SentPasswordSize, SentPassword.data()};
        DATA_KEY key = {16, 16, const_cast<unsigned char *>(Key)};
        uint8_t out[64] = {};
        CLEAR_DATA clear = {0, sizeof out, out};
        ASSERT_EQ(SystemFunction005(&cipher, &key, &clear), 0u);
        const uint8_t want[] = {'s', 0, 'e', 0, 'c', 0, 'r', 0, 'e', 0, 't', 0, 0, 0};
        EXPECT_EQ(clear.Length, sizeof want);
        EXPECT_EQ(memcmp(out, want, sizeof want), 0);

        // No dependencies and no password: neither is sent.
        ASSERT_EQ(C_ChangeServiceConfigA(service, 0x10, 3, 1, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr),
                  0u);
        EXPECT_EQ(SentDepsSize, 0u);
        EXPECT_EQ(SentPasswordSize, 0u);
        C_CloseServiceHandle(service);
    });
}

TEST_F(SvcctlClient, RaisedStatusesAreMapped) {
    netloop::Use use(server());
    netloop::in_task([] {
        SC_HANDLE manager = nullptr, service = nullptr;
        // A null [ref] name raises 1780 before the send.
        ASSERT_EQ(C_OpenSCManagerA(nullptr, nullptr, 1, &manager), 0u);
        EXPECT_EQ(C_OpenServiceA(manager, nullptr, 1, &service), 87u);
        // A null context handle raises; unlock has its own default.
        EXPECT_EQ(C_CloseServiceHandle(nullptr), 6u);
        EXPECT_EQ(C_UnlockServiceDatabase(nullptr), 1071u);
        C_CloseServiceHandle(manager);
    });
    // No binding can be made from this string: 1702 becomes 6.
    netstub_test_binding("svcctl", "nonsense");
    SC_HANDLE manager = nullptr;
    EXPECT_EQ(C_OpenSCManagerA("\\\\TESTSRV", nullptr, 1, &manager), 6u);
    EXPECT_EQ(manager, nullptr);
}

// ---- Helpers -----------------------------------------------------------------------------------

TEST(SvcctlHelpers, MapRpcError) {
    struct {
        uint32_t raised, fallback, want;
    } rows[] = {{6, 1071, 1071}, {1702, 6, 6}, {1702, 1071, 1071}, {1775, 6, 6},
                {1777, 6, 6},    {1778, 6, 6}, {1780, 6, 87},      {1780, 1071, 87},
                {1722, 6, 1722}, {5, 6, 5},    {0, 6, 0}};
    for (auto r : rows)
        EXPECT_EQ(ScMapRpcError(r.raised, r.fallback), r.want) << r.raised;
}

TEST(SvcctlHelpers, StringArrays) {
    EXPECT_EQ(ScAStrArraySize(nullptr), 0u);
    EXPECT_EQ(ScAStrArraySize("\0"), 1u);
    EXPECT_EQ(ScAStrArraySize("A\0B\0"), 5u);
    EXPECT_EQ(ScAStrArraySize("Tcpip\0Afd\0"), 11u);
    EXPECT_EQ(ScWStrArraySize(nullptr), 0u);
    uint16_t wide[16] = {};
    EXPECT_EQ(ScWStrArraySize(wide), 2u);
    const uint16_t a[] = {'A', 'b', 0}, b[] = {'C', 0};
    ScAddWStrToWStrArray(wide, a);
    ScAddWStrToWStrArray(wide, b);
    ScAddWStrToWStrArray(wide, nullptr);
    ScAddWStrToWStrArray(nullptr, a);
    const uint16_t want[] = {'A', 'b', 0, 'C', 0, 0};
    EXPECT_EQ(memcmp(wide, want, sizeof want), 0);
    EXPECT_EQ(ScWStrArraySize(wide), 12u);
}

TEST(SvcctlHelpers, ConvertOffsetsKeepsNamesInsideTheBuffer) {
    // Two entries of 36 bytes, then the names; the second entry's display offset is past the end.
    std::vector<unsigned char> buf(72 + 8);
    auto put = [&](size_t at, uint32_t v) { memcpy(&buf[at], &v, 4); };
    put(0, 72);
    put(4, 76);
    put(8, 0x10);
    put(36, 76);
    put(40, 500);
    memcpy(&buf[72], "Svc\0Dsp", 8);
    ENUM_SERVICE_STATUSA e[3];
    ScConvertOffsetsA(buf.data(), (uint32_t)buf.size(), 3, e);
    EXPECT_STREQ(e[0].lpServiceName, "Svc");
    EXPECT_STREQ(e[0].lpDisplayName, "Dsp");
    EXPECT_EQ(e[0].ServiceStatus.dwServiceType, 0x10u);
    EXPECT_STREQ(e[1].lpServiceName, "Dsp");
    EXPECT_EQ(e[1].lpDisplayName, nullptr);
    // The third entry lies beyond the buffer.
    EXPECT_EQ(e[2].lpServiceName, nullptr);
}

} // namespace
