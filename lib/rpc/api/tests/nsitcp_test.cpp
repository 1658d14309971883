// The name-service API over TCP loopback against rpctestsrv -N: exports, lookups, imports and
// the management calls through the connection-oriented client and server, the 16-bit statuses
// after 32-bit and string results on the real wire.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "core/alloc.h"
#include "rpc/rpcnsi.h"

namespace {

const bool Cleared = [] {
    unsetenv("RPC_DEFAULT_ENTRY");
    unsetenv("RPC_DEFAULT_ENTRY_SYNTAX");
    return true;
}();

struct Server {
    pid_t pid = -1;
    FILE *out = nullptr;
    int port = 0;
    Server() = default;
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    ~Server();
};

// Starts rpctestsrv -N on a port of the system's choice and reads its "listening PORT" line.
void start(Server &s) {
    int fds[2];
    if (pipe(fds))
        return;
    s.pid = fork();
    if (s.pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(RPCTESTSRV, "rpctestsrv", "-t", "0", "-N", (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    s.out = fdopen(fds[0], "r");
    char line[128];
    while (s.out && fgets(line, sizeof line, s.out))
        if (sscanf(line, "listening %d", &s.port) == 1)
            break;
}

// Stopped however the test ends.
Server::~Server() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    if (out)
        fclose(out);
}

RpcInterfaceRecord IfRec = {
    sizeof(RpcInterfaceRecord),
    {{0x6f7a6b45, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 5}}, 1, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "nsitcp"};

std::string text_of(RPC_BINDING_HANDLE b) {
    char *t = nullptr;
    RpcBindingToStringBinding(b, &t);
    std::string r = t ? t : "";
    RpcStringFree(&t);
    return r;
}

TEST(NsiTcp, RoundTripsWithRpctestsrvN) {
    Server srv;
    start(srv);
    ASSERT_GT(srv.port, 0) << "rpctestsrv -N did not start";
    std::string at = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(srv.port) + "]";
    for (RPC_BINDING_HANDLE *b : {&NsiClntBinding, &NsiMgmtBinding, &NsiSvrBinding})
        ASSERT_EQ(RpcBindingFromStringBinding(at.c_str(), b), RPC_S_OK);

    const char *texts[] = {"ncacn_ip_tcp:127.0.0.2[2001]", "ncacn_ip_tcp:127.0.0.3[2002]",
                           "ncacn_ip_tcp:127.0.0.4[2003]"};
    auto *v = static_cast<RPC_BINDING_VECTOR *>(
        lmcalloc(1, sizeof(RPC_BINDING_VECTOR) + 3 * sizeof(RPC_BINDING_HANDLE)));
    v->count = 3;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(RpcBindingFromStringBinding(texts[i], &v->binding[i]), RPC_S_OK);
    EXPECT_EQ(RpcNsBindingExportA(3, "/.:/tcp", &IfRec, v, nullptr), RPC_S_OK);
    RpcBindingVectorFree(&v);

    RPC_NS_HANDLE lookup = nullptr;
    ASSERT_EQ(RpcNsBindingLookupBeginA(0, "/.:/tcp", &IfRec, nullptr, 2, &lookup), RPC_S_OK);
    std::set<std::string> got;
    RPC_STATUS st;
    int replies = 0;
    while ((st = RpcNsBindingLookupNext(lookup, &v)) == RPC_S_OK) {
        replies++;
        EXPECT_LE(v->count, 2u);
        for (uint32_t i = 0; i < v->count; i++) {
            got.insert(text_of(v->binding[i]));
            char *name = nullptr;
            EXPECT_EQ(RpcNsBindingInqEntryName(v->binding[i], 3, &name), RPC_S_OK);
            EXPECT_STREQ(name, "/.:/tcp");
            RpcStringFree(&name);
        }
        RpcBindingVectorFree(&v);
    }
    EXPECT_EQ(st, RPC_S_NO_MORE_BINDINGS);
    EXPECT_EQ(replies, 2);
    EXPECT_EQ(got, (std::set<std::string>{texts[0], texts[1], texts[2]}));
    EXPECT_EQ(RpcNsBindingLookupDone(&lookup), RPC_S_OK);
    EXPECT_EQ(lookup, nullptr);

    RPC_NS_HANDLE import = nullptr;
    ASSERT_EQ(RpcNsBindingImportBeginA(0, "/.:/tcp", &IfRec, nullptr, &import), RPC_S_OK);
    got.clear();
    RPC_BINDING_HANDLE b = nullptr;
    while (RpcNsBindingImportNext(import, &b) == RPC_S_OK) {
        got.insert(text_of(b));
        RpcBindingFree(&b);
    }
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(RpcNsBindingImportDone(&import), RPC_S_OK);

    uint32_t age = 0;
    EXPECT_EQ(RpcNsMgmtInqExpAge(&age), RPC_S_OK);
    EXPECT_EQ(age, 7200u);
    EXPECT_EQ(RpcNsMgmtSetExpAge(0x10203), RPC_S_OK);
    EXPECT_EQ(RpcNsMgmtInqExpAge(&age), RPC_S_OK);
    EXPECT_EQ(age, 0x10203u);

    EXPECT_EQ(RpcNsGroupMbrAddA(3, "/.:/g", 3, "/.:/tcp"), RPC_S_OK);
    RPC_NS_HANDLE inq = nullptr;
    ASSERT_EQ(RpcNsGroupMbrInqBeginA(3, "/.:/g", 3, &inq), RPC_S_OK);
    char *member = nullptr;
    EXPECT_EQ(RpcNsGroupMbrInqNextA(inq, &member), RPC_S_OK);
    EXPECT_STREQ(member, "/.:/tcp");
    RpcStringFree(&member);
    EXPECT_EQ(RpcNsGroupMbrInqNextA(inq, &member), RPC_S_NO_MORE_MEMBERS);
    EXPECT_EQ(RpcNsGroupMbrInqDone(&inq), RPC_S_OK);
    EXPECT_EQ(RpcNsMgmtEntryDeleteA(3, "/.:/none"), RPC_S_ENTRY_NOT_FOUND);
    EXPECT_EQ(RpcNsBindingUnexportA(3, "/.:/tcp", &IfRec, nullptr), RPC_S_OK);
    EXPECT_EQ(RpcNsBindingLookupBeginA(0, "/.:/tcp", &IfRec, nullptr, 2, &lookup), RPC_S_OK);
    EXPECT_EQ(RpcNsBindingLookupNext(lookup, &v), RPC_S_NO_MORE_BINDINGS);
    EXPECT_EQ(RpcNsBindingLookupDone(&lookup), RPC_S_OK);

    for (RPC_BINDING_HANDLE *h : {&NsiClntBinding, &NsiMgmtBinding, &NsiSvrBinding})
        RpcBindingFree(h);
}

} // namespace
