// The name server administration client: the bindings its WINSIF_HANDLE records make, the
// implicitly bound operations without a binding, and the browser names against a fake winsif
// server on the loopback (names, an empty list, the record as it arrives), and operation 17
// against impacket's bytes (winsif_vectors.py) through rpctestsrv -X winsif.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "netloop.h"
#include "rpc/rpcint.h"
#include "netstub/netstub.h"
#include "netstub/winsif.h"

namespace {

using namespace winsif;

std::string text_of(RPC_BINDING_HANDLE b) {
    char *text = nullptr;
    if (!b || RpcBindingToStringBinding(b, &text) != RPC_S_OK)
        return "";
    std::string s = text;
    RpcStringFree(&text);
    return s;
}

TEST(WinsifBinding, TcpHandleHasNoEndpointAndLosesItsPipe) {
    char addr[] = "127.0.0.1", pipe[] = "\\pipe\\winsif";
    WINSIF_HANDLE h{1, addr, pipe};
    RPC_BINDING_HANDLE b = WINSIF_HANDLE_bind(&h);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(h.pPipeName, nullptr);
    std::string s = text_of(b);
    EXPECT_EQ(s.rfind("ncacn_ip_tcp:127.0.0.1", 0), 0u) << s;
    // No endpoint: the server's endpoint mapper names it on the first call.
    EXPECT_TRUE(static_cast<RpcBindingRecord *>(b)->ep_unresolved);
    WINSIF_HANDLE_unbind(&h, b);

    // A server name gets the backslashes a pipe binding's address has.
    char server[] = "WINSSRV";
    WINSIF_HANDLE np{0, server, pipe};
    b = WINSIF_HANDLE_bind(&np);
    ASSERT_NE(b, nullptr);
    s = text_of(b);
    // The text form doubles each backslash.
    EXPECT_EQ(s.rfind("ncacn_np:\\\\\\\\WINSSRV[", 0), 0u) << s;
    EXPECT_FALSE(static_cast<RpcBindingRecord *>(b)->ep_unresolved);
    EXPECT_NE(s.find("winsif"), std::string::npos) << s;
    EXPECT_EQ(np.pPipeName, pipe);
    WINSIF_HANDLE_unbind(&np, b);
}

TEST(WinsifBinding, ImplicitOperationsWithoutABinding) {
    ASSERT_EQ(winsif_Ifhandle, nullptr);
    EXPECT_EQ(CR_WinsDoScavenging(), 1702u);
    EXPECT_EQ(CR_WinsSetFlags(1), 1702u);
    WINSINTF_BROWSER_NAMES_T names{};
    EXPECT_EQ(CR_WinsGetBrowserNames_Old(&names), 1702u);
}

// ---- The fake server ---------------------------------------------------------------------------

std::vector<std::string> Names;
bool SentPipeNull;
uint32_t SentFlag;
std::string SentAddress;

uint32_t m_browser_names(WINSIF_HANDLE *h, WINSINTF_BROWSER_NAMES_T *out) {
    SentFlag = h->fTcpIp;
    SentAddress = h->pServerAdd ? h->pServerAdd : "(null)";
    SentPipeNull = h->pPipeName == nullptr;
    out->EntriesRead = (uint32_t)Names.size();
    out->pInfo = nullptr;
    if (Names.empty())
        return 0;
    out->pInfo = static_cast<WINSINTF_BROWSER_INFO_T *>(
        lmcalloc(Names.size(), sizeof(WINSINTF_BROWSER_INFO_T)));
    for (size_t i = 0; i < Names.size(); i++) {
        out->pInfo[i].dwNameLen = (uint32_t)Names[i].size();
        out->pInfo[i].pName = static_cast<char *>(lmcalloc(1, Names[i].size() + 1));
        memcpy(out->pInfo[i].pName, Names[i].c_str(), Names[i].size());
    }
    return 0;
}

ndrstub::Server &server() {
    static ndrstub::Server s(winsif::stubs(), winsif::ClientRecord, [] {
        std::vector<ndrstub::Manager> m(OperationCount);
        m[WinsGetBrowserNames_op] = ndrstub::manager<m_browser_names>;
        return m;
    }());
    return s;
}

void free_names(WINSINTF_BROWSER_NAMES_T *n) {
    for (uint32_t i = 0; n->pInfo && i < n->EntriesRead; i++)
        lmfree(n->pInfo[i].pName);
    lmfree(n->pInfo);
}

TEST(WinsifClient, BrowserNames) {
    netloop::Use use(server());
    netloop::in_task([] {
        char addr[] = "127.0.0.1", pipe[] = "\\pipe\\winsif";
        WINSIF_HANDLE h{1, addr, pipe};
        Names = {"DOMAIN1\x1b", "WORKGRP\x1b"};
        WINSINTF_BROWSER_NAMES_T names{};
        ASSERT_EQ(C_WinsGetBrowserNames(&h, &names), 0u);
        EXPECT_EQ(h.pPipeName, nullptr);
        EXPECT_TRUE(SentPipeNull);
        EXPECT_EQ(SentFlag, 1u);
        EXPECT_EQ(SentAddress, "127.0.0.1");
        ASSERT_EQ(names.EntriesRead, 2u);
        EXPECT_STREQ(names.pInfo[1].pName, "WORKGRP\x1b");
        EXPECT_EQ(names.pInfo[0].dwNameLen, 8u);
        free_names(&names);

        Names.clear();
        names = {7, reinterpret_cast<WINSINTF_BROWSER_INFO_T *>(&h)};
        ASSERT_EQ(C_WinsGetBrowserNames(&h, &names), 0u);
        EXPECT_EQ(names.EntriesRead, 0u);
        EXPECT_EQ(names.pInfo, nullptr);
        EXPECT_EQ(netloop::calls(WinsGetBrowserNames_op), 2);
    });
}

// ---- The byte oracle ---------------------------------------------------------------------------

std::map<std::string, std::string> Vectors() {
    std::map<std::string, std::string> out;
    std::ifstream in(CLIENT_VECTORS_DIR "/winsif.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string name, hex;
        if (!line.empty() && line[0] != '#' && (w >> name >> hex))
            out[name] = hex;
    }
    return out;
}

// rpctestsrv -X winsif answering operation 17 with the bytes given; TCP handles bind to it.
struct ScriptedWins {
    explicit ScriptedWins(const std::string &hex) {
        char path[] = "/tmp/netstub_winsXXXXXX";
        int fd = mkstemp(path);
        script_ = path;
        std::string body = "17 reply " + hex + "\n";
        if (fd < 0 || write(fd, body.data(), body.size()) != (ssize_t)body.size())
            return;
        close(fd);
        int fds[2];
        if (pipe(fds))
            return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execl(RPCTESTSRV, "rpctestsrv", "-t", "0", "-X", "winsif", path, (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
        std::string line;
        int port = 0;
        while (next(&line) && sscanf(line.c_str(), "listening %d", &port) != 1)
            ;
        if (port)
            netstub_test_winsif_endpoint(std::to_string(port).c_str());
        ready = port != 0;
    }
    ~ScriptedWins() {
        netstub_test_winsif_endpoint(nullptr);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_)
            fclose(out_);
        unlink(script_.c_str());
    }
    bool next(std::string *line) {
        char buf[8192];
        if (!out_ || !fgets(buf, sizeof buf, out_))
            return false;
        *line = buf;
        while (!line->empty() && line->back() == '\n')
            line->pop_back();
        return true;
    }
    // The request body the server printed before answering.
    std::string request() {
        std::string line;
        while (next(&line)) {
            char hex[8192];
            if (sscanf(line.c_str(), "request 17 %8191s", hex) == 1)
                return hex;
        }
        return "";
    }
    bool ready = false;

private:
    std::string script_;
    pid_t pid_ = -1;
    FILE *out_ = nullptr;
};

TEST(WinsifVectors, BrowserNamesAgainstImpacketsBytes) {
    if (system("/usr/bin/python3 -c 'import impacket' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-impacket is not installed";
    std::map<std::string, std::string> v = Vectors();
    ASSERT_TRUE(v.count("names") && v.count("empty"));
    for (const char *name : {"names", "empty"}) {
        ScriptedWins srv(v[name]);
        ASSERT_TRUE(srv.ready);
        char addr[] = "127.0.0.1", pipe[] = "\\pipe\\winsif";
        WINSIF_HANDLE h{1, addr, pipe};
        WINSINTF_BROWSER_NAMES_T names{};
        ASSERT_EQ(C_WinsGetBrowserNames(&h, &names), 0u) << name;
        if (std::string(name) == "names") {
            ASSERT_EQ(names.EntriesRead, 2u);
            EXPECT_STREQ(names.pInfo[0].pName, "TESTDOM\x1b");
            EXPECT_EQ(names.pInfo[0].dwNameLen, 8u);
            EXPECT_STREQ(names.pInfo[1].pName, "OTHERDOM\x1b");
        } else {
            EXPECT_EQ(names.EntriesRead, 0u);
            EXPECT_EQ(names.pInfo, nullptr);
        }
        free_names(&names);
        // impacket's classes read our request as the handle the test sent, without a pipe.
        std::string hex = srv.request();
        std::string cmd = "/usr/bin/python3 " CLIENT_VECTORS_DIR "/../winsif_vectors.py check " +
                          (hex.empty() ? std::string("00") : hex) + " 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string verdict;
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            verdict += buf;
        EXPECT_EQ(pclose(p), 0) << verdict;
    }
}

TEST(WinsifClient, UnreachableServerIsMapped) {
    // A named pipe to a server that does not exist: the call fails and the wrapper maps it.
    char server[] = "\\\\NOSUCHWINS", pipe[] = "\\pipe\\winsif";
    WINSIF_HANDLE h{0, server, pipe};
    WINSINTF_BROWSER_NAMES_T names{};
    NTSTATUS st = C_WinsGetBrowserNames(&h, &names);
    EXPECT_EQ(st & 0xFFFF0000u, 0xC0020000u) << std::hex << st;
}

} // namespace
