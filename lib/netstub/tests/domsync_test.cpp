// The domain synchronisation calls against a fake netlogon control call: the UNC name, the
// function and level each sends, its result passed on and its answer freed (the sanitizer's leak
// check sees one kept).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/ntstatus.h"
#include "netstub/machacct.h"
#include "netstub/netapi32.h"
#include "netstub/netlogon.h"

namespace {

std::vector<std::string> calls;
uint32_t answer = 0;
bool unc_fails = false;

} // namespace

extern "C" {

NTSTATUS MakeUncServerName(const char *server, char **unc, uint8_t *allocated) {
    *allocated = 0;
    *unc = nullptr;
    if (unc_fails)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!server)
        return STATUS_SUCCESS;
    std::string u = std::string(server[0] == '\\' ? "" : "\\\\") + server;
    *unc = lmstrdup(u.c_str());
    *allocated = 1;
    return STATUS_SUCCESS;
}

uint32_t I_NetLogonControl(const char *server, uint32_t function, uint32_t level,
                           NETLOGON_CONTROL_QUERY_INFORMATION *info) {
    calls.push_back(std::string(server ? server : "(null)") + " " + std::to_string(function) + " " +
                    std::to_string(level));
    info->NetlogonInfo1 = static_cast<NETLOGON_INFO_1 *>(lmcalloc(1, sizeof(NETLOGON_INFO_1)));
    return answer;
}

} // extern "C"

namespace {

TEST(DomainSync, ReplicateAndSynchronise) {
    EXPECT_EQ(NetDomainSyncServer("TESTSRV"), 0u);
    EXPECT_EQ(NetDomainSyncDomain("\\\\TESTSRV"), 0u);
    answer = 1722;
    EXPECT_EQ(NetDomainSyncDomain(nullptr), 1722u);
    const std::vector<std::string> want = {"\\\\TESTSRV 3 1", "\\\\TESTSRV 4 1", "(null) 4 1"};
    EXPECT_EQ(calls, want);
    unc_fails = true;
    EXPECT_EQ(NetDomainSyncServer("TESTSRV"), 8u);
    EXPECT_EQ(calls.size(), 3u);
}

} // namespace
