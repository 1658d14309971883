// The server-service and service start-up calls against fake wrappers: the UNC name each wrapper
// sees, the arguments and results passed through unchanged, and the handles and lock of the
// start-up calls released on every path.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/ntstatus.h"
#include "netstub/netapi32.h"
#include "netstub/srvsvc.h"
#include "netstub/srvsvc32.h"
#include "netstub/svcctl.h"

namespace {

// What the fake wrappers saw and what they answer.
struct Fake {
    std::vector<std::string> calls;    // "name server args..."
    const char *server_seen = nullptr; // the pointer (the UNC copy is freed after the call)
    std::string server_text;           // and its text
    uint32_t result = 0;
    bool unc_fails = false;
    std::map<std::string, uint32_t> fail; // service-control step -> its status
    int open_handles = 0, locks = 0, unc_copies = 0;
    uint32_t *parm_err_seen = nullptr;
    uint8_t **buffer_seen = nullptr;
};
Fake fake;

std::string S(const char *text) {
    return text ? text : "(null)";
}

uint32_t Record(const char *server, std::string call) {
    fake.server_seen = server;
    fake.server_text = S(server);
    fake.calls.push_back(call);
    return fake.result;
}

std::string N(uint32_t v) {
    return std::to_string(v);
}

} // namespace

// ---- Fakes in place of the frame's UNC routine and the wrappers ------------------------------

extern "C" {

NTSTATUS MakeUncServerName(const char *server, char **unc, uint8_t *allocated) {
    *allocated = 0;
    *unc = nullptr;
    if (fake.unc_fails)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!server)
        return STATUS_SUCCESS;
    if (server[0] == '\\' && server[1] == '\\') {
        *unc = const_cast<char *>(server);
        return STATUS_SUCCESS;
    }
    size_t len = strlen(server);
    char *copy = static_cast<char *>(lmmalloc(len + 3));
    copy[0] = copy[1] = '\\';
    memcpy(copy + 2, server, len + 1);
    *unc = copy;
    *allocated = 1;
    return STATUS_SUCCESS;
}

uint32_t C_NetpConnectionEnum(const char *server, const char *qualifier, uint32_t level,
                              uint8_t **buffer, uint32_t preferred, uint32_t *entries_read,
                              uint32_t *, uint32_t *resume) {
    fake.buffer_seen = buffer;
    *entries_read = 3;
    return Record(server, "ConnectionEnum " + S(qualifier) + " " + N(level) + " " + N(preferred) +
                              " " + N(*resume));
}
uint32_t C_NetpFileClose(const char *server, uint32_t file_id) {
    return Record(server, "FileClose " + N(file_id));
}
uint32_t C_NetpFileEnum(const char *server, const char *base_path, const char *user, uint32_t level,
                        uint8_t **buffer, uint32_t preferred, uint32_t *, uint32_t *total,
                        uint32_t *resume) {
    fake.buffer_seen = buffer;
    *total = 4;
    return Record(server, "FileEnum " + S(base_path) + " " + S(user) + " " + N(level) + " " +
                              N(preferred) + " " + N(*resume));
}
uint32_t C_NetpFileGetInfo(const char *server, uint32_t file_id, uint32_t level, uint8_t **buffer) {
    fake.buffer_seen = buffer;
    return Record(server, "FileGetInfo " + N(file_id) + " " + N(level));
}
uint32_t C_NetpServerGetInfo(const char *server, uint32_t level, uint8_t **buffer) {
    fake.buffer_seen = buffer;
    return Record(server, "ServerGetInfo " + N(level));
}
uint32_t C_NetpServerSetInfo(const char *server, uint32_t level, uint8_t *buffer,
                             uint32_t *parm_err) {
    fake.parm_err_seen = parm_err;
    *parm_err = 9;
    return Record(server, "ServerSetInfo " + N(level) + " " + S(reinterpret_cast<char *>(buffer)));
}
uint32_t C_NetpServerDiskEnum(const char *server, uint32_t level, uint8_t **buffer,
                              uint32_t preferred, uint32_t *entries_read, uint32_t *,
                              uint32_t *resume) {
    fake.buffer_seen = buffer;
    *entries_read = 2;
    return Record(server, "ServerDiskEnum " + N(level) + " " + N(preferred) + " " + N(*resume));
}
uint32_t C_NetpSessionDel(const char *server, const char *client, const char *user) {
    return Record(server, "SessionDel " + S(client) + " " + S(user));
}
uint32_t C_NetpSessionEnum(const char *server, const char *client, const char *user, uint32_t level,
                           uint8_t **buffer, uint32_t preferred, uint32_t *, uint32_t *,
                           uint32_t *resume) {
    fake.buffer_seen = buffer;
    *resume = 77;
    return Record(server,
                  "SessionEnum " + S(client) + " " + S(user) + " " + N(level) + " " + N(preferred));
}
uint32_t C_NetpSessionGetInfo(const char *server, const char *client, const char *user,
                              uint32_t level, uint8_t **buffer) {
    fake.buffer_seen = buffer;
    return Record(server, "SessionGetInfo " + S(client) + " " + S(user) + " " + N(level));
}
uint32_t C_NetpShareAdd(const char *server, uint32_t level, uint8_t *buffer, uint32_t *parm_err) {
    fake.parm_err_seen = parm_err;
    *parm_err = 5;
    return Record(server, "ShareAdd " + N(level) + " " + S(reinterpret_cast<char *>(buffer)));
}
uint32_t C_NetpShareCheck(const char *server, const char *device, uint32_t *type) {
    *type = 3;
    return Record(server, "ShareCheck " + S(device));
}
uint32_t C_NetpShareDel(const char *server, const char *share, uint32_t reserved) {
    return Record(server, "ShareDel " + S(share) + " " + N(reserved));
}
uint32_t C_NetpShareEnum(const char *server, uint32_t level, uint8_t **buffer, uint32_t preferred,
                         uint32_t *entries_read, uint32_t *total, uint32_t *resume) {
    fake.buffer_seen = buffer;
    *entries_read = 1;
    *total = 1;
    return Record(server, "ShareEnum " + N(level) + " " + N(preferred) + " " + N(*resume));
}
uint32_t C_NetpShareGetInfo(const char *server, const char *share, uint32_t level,
                            uint8_t **buffer) {
    fake.buffer_seen = buffer;
    return Record(server, "ShareGetInfo " + S(share) + " " + N(level));
}
uint32_t C_NetpShareSetInfo(const char *server, const char *share, uint32_t level,
                            uint8_t *buffer) {
    return Record(server, "ShareSetInfo " + S(share) + " " + N(level) + " " +
                              S(reinterpret_cast<char *>(buffer)));
}

// The service control wrappers: handles are counted, the named step fails with its status.
namespace {
int manager_token, service_token, lock_token; // the handles the fakes hand out
uint32_t Step(const std::string &name) {
    fake.calls.push_back(name);
    auto it = fake.fail.find(name);
    return it == fake.fail.end() ? 0 : it->second;
}
} // namespace

uint32_t C_OpenSCManagerA(const char *machine, const char *database, uint32_t access,
                          SC_HANDLE *manager) {
    fake.server_seen = machine;
    fake.server_text = S(machine);
    uint32_t err = Step("OpenSCManager " + S(machine) + " " + S(database) + " " + N(access));
    *manager = err ? nullptr : &manager_token;
    fake.open_handles += err ? 0 : 1;
    return err;
}
uint32_t C_OpenServiceA(SC_HANDLE manager, const char *service, uint32_t access,
                        SC_HANDLE *handle) {
    EXPECT_EQ(manager, &manager_token);
    uint32_t err = Step("OpenService " + S(service) + " " + N(access));
    *handle = err ? nullptr : &service_token;
    fake.open_handles += err ? 0 : 1;
    return err;
}
uint32_t C_CloseServiceHandle(SC_HANDLE handle) {
    EXPECT_NE(handle, nullptr);
    fake.open_handles--;
    return Step(handle == &manager_token ? "Close manager" : "Close service");
}
uint32_t C_LockServiceDatabase(SC_HANDLE manager, SC_LOCK *lock) {
    EXPECT_EQ(manager, &manager_token);
    uint32_t err = Step("Lock");
    *lock = err ? nullptr : &lock_token;
    fake.locks += err ? 0 : 1;
    return err;
}
uint32_t C_UnlockServiceDatabase(SC_LOCK lock) {
    EXPECT_EQ(lock, &lock_token);
    fake.locks--;
    return Step("Unlock");
}
uint32_t C_QueryServiceConfigA(SC_HANDLE service, svcctl::QUERY_SERVICE_CONFIG *config,
                               uint32_t size, uint32_t *needed) {
    EXPECT_EQ(service, &service_token);
    uint32_t err = Step("Query " + N(size));
    if (size < sizeof(*config)) {
        *needed = 160;
        return err ? err : 122;
    }
    config->dwStartType = 3;
    *needed = 0;
    return err;
}
uint32_t C_ChangeServiceConfigA(SC_HANDLE service, uint32_t type, uint32_t start, uint32_t error,
                                const char *binary, const char *group, uint32_t *tag,
                                const char *dependencies, const char *start_name,
                                const char *password, const char *display) {
    EXPECT_EQ(service, &service_token);
    EXPECT_EQ(fake.locks, 1);
    if (tag)
        *tag = 12;
    return Step("Change " + N(type) + " " + N(start) + " " + N(error) + " " + S(binary) + " " +
                S(group) + " " + S(dependencies) + " " + S(start_name) + " " + S(password) + " " +
                S(display));
}

} // extern "C"

namespace {

class SrvSvc32Test : public ::testing::Test {
protected:
    void SetUp() override { fake = Fake{}; }
};

// Every server-service call: its wrapper and the arguments it passes on.
struct Case {
    const char *expect;
    std::function<uint32_t(const char *)> call;
};

uint8_t *out_buffer;
uint32_t read_, total_, resume_ = 6, type_, parm_;
char record[] = "record";

const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        {"ConnectionEnum IPC$ 1 4096 6",
         [](const char *s) {
             return NetConnectionEnum32(s, "IPC$", 1, &out_buffer, 4096, &read_, &total_, &resume_);
         }},
        {"FileClose 42", [](const char *s) { return NetFileClose32(s, 42); }},
        {"FileEnum C:\\DATA fred 3 1000 6",
         [](const char *s) {
             return NetFileEnum32(s, "C:\\DATA", "fred", 3, &out_buffer, 1000, &read_, &total_,
                                  &resume_);
         }},
        {"FileGetInfo 42 2", [](const char *s) { return NetFileGetInfo32(s, 42, 2, &out_buffer); }},
        {"ServerGetInfo 102",
         [](const char *s) { return NetServerGetInfo32(s, 102, &out_buffer); }},
        {"ServerSetInfo 101 record",
         [](const char *s) {
             return NetServerSetInfo32(s, 101, reinterpret_cast<uint8_t *>(record), &parm_);
         }},
        {"ServerDiskEnum 0 4294967295 6",
         [](const char *s) {
             return NetServerDiskEnum32(s, 0, &out_buffer, 0xFFFFFFFF, &read_, &total_, &resume_);
         }},
        {"SessionDel \\\\IMPCLI01 fred",
         [](const char *s) { return NetSessionDel32(s, "\\\\IMPCLI01", "fred"); }},
        {"SessionEnum (null) (null) 2 4294967295",
         [](const char *s) {
             return NetSessionEnum32(s, nullptr, nullptr, 2, &out_buffer, 0xFFFFFFFF, &read_,
                                     &total_, &resume_);
         }},
        {"SessionGetInfo IMPCLI01 fred 1",
         [](const char *s) { return NetSessionGetInfo32(s, "IMPCLI01", "fred", 1, &out_buffer); }},
        {"ShareAdd 2 record",
         [](const char *s) {
             return NetShareAdd32(s, 2, reinterpret_cast<uint8_t *>(record), &parm_);
         }},
        {"ShareCheck LPT1", [](const char *s) { return NetShareCheck32(s, "LPT1", &type_); }},
        {"ShareDel TMP 0", [](const char *s) { return NetShareDel32(s, "TMP", 0); }},
        {"ShareEnum 2 4294967295 6",
         [](const char *s) {
             return NetShareEnum32(s, 2, &out_buffer, 0xFFFFFFFF, &read_, &total_, &resume_);
         }},
        {"ShareGetInfo TMP 502",
         [](const char *s) { return NetShareGetInfo32(s, "TMP", 502, &out_buffer); }},
        {"ShareSetInfo TMP 1004 record",
         [](const char *s) {
             return NetShareSetInfo32(s, "TMP", 1004, reinterpret_cast<uint8_t *>(record), &parm_);
         }},
    };
    return cases;
}

TEST_F(SrvSvc32Test, EveryCallGivesItsWrapperTheUncNameAndTheArgumentsUnchanged) {
    ASSERT_EQ(Cases().size(), 16u);
    for (const Case &c : Cases()) {
        const std::string expect = c.expect;
        struct Name {
            const char *given;
            const char *seen; // null: the wrapper sees null
            bool same_pointer;
        };
        static const char unc[] = "\\\\TESTSRV";
        for (const Name &n : {Name{nullptr, nullptr, true}, Name{"TESTSRV", "\\\\TESTSRV", false},
                              Name{unc, unc, true}}) {
            fake = Fake{};
            fake.result = 2310;
            resume_ = 6;
            SCOPED_TRACE(expect + " / " + S(n.given));
            EXPECT_EQ(c.call(n.given), 2310u); // the server's status comes back unchanged
            ASSERT_EQ(fake.calls, std::vector<std::string>{expect});
            if (n.same_pointer)
                EXPECT_EQ(fake.server_seen, n.seen);
            else
                EXPECT_EQ(fake.server_text, n.seen);
        }
    }
}

TEST_F(SrvSvc32Test, RpcFailureNumberComesBackUnchanged) {
    for (uint32_t result : {0u, 234u, 1722u, 1726u}) {
        for (const Case &c : Cases()) {
            fake = Fake{};
            fake.result = result;
            resume_ = 6;
            EXPECT_EQ(c.call("TESTSRV"), result) << c.expect;
        }
    }
}

TEST_F(SrvSvc32Test, NameThatCannotBeCopiedGivesTheMappedStatusAndNoCall) {
    EXPECT_EQ(NtStatusToApiStatus(STATUS_INSUFFICIENT_RESOURCES), 8u);
    for (const Case &c : Cases()) {
        fake = Fake{};
        fake.unc_fails = true;
        EXPECT_EQ(c.call("TESTSRV"), 8u) << c.expect;
        EXPECT_TRUE(fake.calls.empty()) << c.expect;
    }
}

TEST_F(SrvSvc32Test, OutputsAreTheCallersOwn) {
    // The wrapper writes through the caller's pointers, not through copies.
    uint8_t *buffer = nullptr;
    uint32_t read = 0, total = 0, resume = 0;
    EXPECT_EQ(
        NetSessionEnum32("TESTSRV", nullptr, nullptr, 10, &buffer, 100, &read, &total, &resume),
        0u);
    EXPECT_EQ(fake.buffer_seen, &buffer);
    EXPECT_EQ(resume, 77u);
    EXPECT_EQ(NetServerDiskEnum32(nullptr, 0, &buffer, 100, &read, &total, &resume), 0u);
    EXPECT_EQ(read, 2u);
    uint32_t parm = 0;
    EXPECT_EQ(NetShareAdd32(nullptr, 2, reinterpret_cast<uint8_t *>(record), &parm), 0u);
    EXPECT_EQ(parm, 5u);
    // The share set has no index from its wrapper: the caller's value stays.
    parm = 99;
    EXPECT_EQ(NetShareSetInfo32(nullptr, "TMP", 1, reinterpret_cast<uint8_t *>(record), &parm), 0u);
    EXPECT_EQ(parm, 99u);
    uint32_t type = 0;
    EXPECT_EQ(NetShareCheck32(nullptr, "LPT1", &type), 0u);
    EXPECT_EQ(type, 3u);
}

// ---- Service start-up -------------------------------------------------------------------------

class SvcStartTest : public ::testing::Test {
protected:
    void SetUp() override { fake = Fake{}; }
    void TearDown() override {
        EXPECT_EQ(fake.open_handles, 0);
        EXPECT_EQ(fake.locks, 0);
    }
    uint32_t Set() {
        uint32_t tag = 0;
        return NetServiceSetStartup("TESTSRV", "REPLICATOR", 0x10, 2, 1, "/opt/repl", "grp", &tag,
                                    nullptr, "LocalSystem", nullptr, "Replicator");
    }
};

TEST_F(SvcStartTest, GetStartupOpensForReadQueriesAndClosesBoth) {
    svcctl::QUERY_SERVICE_CONFIG config = {};
    uint32_t needed = 1;
    EXPECT_EQ(NetServiceGetStartup("TESTSRV", "REPLICATOR", &config, sizeof(config), &needed), 0u);
    EXPECT_EQ(fake.server_text, "\\\\TESTSRV");
    EXPECT_EQ(config.dwStartType, 3u);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"OpenSCManager \\\\TESTSRV (null) 2147483648",
                                                    "OpenService REPLICATOR 2147483648",
                                                    "Query " + N(sizeof(config)), "Close service",
                                                    "Close manager"}));
}

TEST_F(SvcStartTest, GetStartupShortBufferGivesInsufficientBufferWithTheNeededSize) {
    svcctl::QUERY_SERVICE_CONFIG config = {};
    uint32_t needed = 0;
    EXPECT_EQ(NetServiceGetStartup(nullptr, "REPLICATOR", &config, 8, &needed), 122u);
    EXPECT_EQ(needed, 160u);
    EXPECT_EQ(fake.server_seen, nullptr);
}

TEST_F(SvcStartTest, GetStartupStepFailuresStopAndReleaseWhatWasOpened) {
    struct F {
        const char *step;
        std::vector<std::string> after; // the calls after the failing one
    };
    const std::string query = "Query " + N(sizeof(svcctl::QUERY_SERVICE_CONFIG));
    for (const F &f : {F{"OpenSCManager \\\\TESTSRV (null) 2147483648", {}},
                       F{"OpenService REPLICATOR 2147483648", {"Close manager"}},
                       F{query.c_str(), {"Close service", "Close manager"}}}) {
        SCOPED_TRACE(f.step);
        fake = Fake{};
        fake.fail[f.step] = 1060;
        svcctl::QUERY_SERVICE_CONFIG config = {};
        uint32_t needed = 0;
        EXPECT_EQ(NetServiceGetStartup("TESTSRV", "REPLICATOR", &config, sizeof(config), &needed),
                  1060u);
        auto it = std::find(fake.calls.begin(), fake.calls.end(), f.step);
        ASSERT_NE(it, fake.calls.end());
        EXPECT_EQ(std::vector<std::string>(it + 1, fake.calls.end()), f.after);
        EXPECT_EQ(fake.open_handles, 0);
    }
    fake = Fake{};
    fake.unc_fails = true;
    svcctl::QUERY_SERVICE_CONFIG config = {};
    uint32_t needed = 0;
    EXPECT_EQ(NetServiceGetStartup("TESTSRV", "REPLICATOR", &config, sizeof(config), &needed), 8u);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(SvcStartTest, SetStartupChangesUnderTheLockWithAllRights) {
    EXPECT_EQ(Set(), 0u);
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{
                  "OpenSCManager \\\\TESTSRV (null) 268435456", "OpenService REPLICATOR 268435456",
                  "Lock", "Change 16 2 1 /opt/repl grp (null) LocalSystem (null) Replicator",
                  "Unlock", "Close service", "Close manager"}));
}

TEST_F(SvcStartTest, SetStartupEveryFailureReleasesTheHandlesAndTheLock) {
    const std::string change = "Change 16 2 1 /opt/repl grp (null) LocalSystem (null) Replicator";
    struct F {
        std::string step;
        uint32_t status, expect;
        std::vector<std::string> after;
    };
    const std::vector<F> table = {
        {"OpenSCManager \\\\TESTSRV (null) 268435456", 5, 5, {}},
        {"OpenService REPLICATOR 268435456", 1060, 1060, {"Close manager"}},
        // Another program holds the lock: its error, no change made.
        {"Lock", 1055, 1055, {"Close service", "Close manager"}},
        {change, 87, 87, {"Unlock", "Close service", "Close manager"}},
        // The change went through but the unlock failed: the unlock's error.
        {"Unlock", 1071, 1071, {"Close service", "Close manager"}},
        // A failed close after a good change does not turn the result.
        {"Close service", 6, 0, {"Close manager"}},
    };
    for (const F &f : table) {
        SCOPED_TRACE(f.step);
        fake = Fake{};
        fake.fail[f.step] = f.status;
        EXPECT_EQ(Set(), f.expect);
        auto it = std::find(fake.calls.begin(), fake.calls.end(), f.step);
        ASSERT_NE(it, fake.calls.end());
        EXPECT_EQ(std::vector<std::string>(it + 1, fake.calls.end()), f.after);
        if (f.step == "Lock") {
            EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), change), 0);
        }
        EXPECT_EQ(fake.open_handles, 0);
        EXPECT_EQ(fake.locks, 0);
    }
}

} // namespace
