// rpcnpcli: our RPC client against rpctestsrv's first interface, for the end-to-end scripts and
// the benchmark. One command per line on standard input, one result line each:
//   logon USER PASSWORD DOMAIN     the process's logon, which the redirector uses ("logon rc=N")
//   echo N                         operation 0 with N pattern bytes ("echo rc=S n=N same=0|1")
//   whoami                         operation 4 ("whoami rc=S user=U")
//   key                            rpc__UserSessionKey of the binding ("key hex=...|null")
//   free                           the binding is freed and made anew from its string
//   ping N SIZE                    N echoes of SIZE bytes ("ping rc=S n=N us=MICROSECONDS")
//   raw N SIZE PIPE                the baseline: N DosTransactNmPipe echoes of SIZE bytes on the
//                                  pipe opened by name once ("raw rc=E n=N us=MICROSECONDS")
//
//   rpcnpcli STRINGBINDING
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/nmpipe.h"
#include "core/wksta.h"
#include "rpc/rpcint.h"

namespace {

RpcInterfaceRecord If = {
    sizeof(RpcInterfaceRecord),
    {{0x6f7a6b01, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 1}}, 1, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr};

RPC_STATUS call(RPC_BINDING_HANDLE b, uint32_t op, const std::string &in, std::string *out) {
    RpcMessage m = {};
    m.binding = b;
    m.interface_info = &If;
    m.proc_num = op | RPC_PROC_VALID;
    m.buffer_length = (uint32_t)in.size();
    RPC_STATUS st = I_RpcGetBuffer(&m);
    if (st != RPC_S_OK)
        return st;
    memcpy(m.buffer, in.data(), in.size());
    st = I_RpcSendReceive(&m);
    if (st == RPC_S_OK)
        out->assign(static_cast<const char *>(m.buffer), m.buffer_length);
    I_RpcFreeBuffer(&m);
    return st;
}

long long micros_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 t0)
        .count();
}

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 7 + 3);
    return s;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: rpcnpcli STRINGBINDING\n");
        return 2;
    }
    RPC_BINDING_HANDLE b = nullptr;
    RPC_STATUS st = RpcBindingFromStringBinding(argv[1], &b);
    if (st != RPC_S_OK) {
        printf("binding rc=%d\n", st);
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "logon") {
            std::string user, pw, dom;
            in >> user >> pw >> dom;
            uint32_t uid = (uint32_t)getuid();
            char srv[] = "";
            char ws[17];
            getwkstaname(ws);
            ws[15] = 0;
            printf("logon rc=%d\n", logoninfo(&user[0], &uid, &pw[0], srv, &dom[0], ws, LOGON_SET));
        } else if (cmd == "echo") {
            size_t n = 0;
            in >> n;
            std::string req = pattern(n), rep;
            st = call(b, 0, req, &rep);
            printf("echo rc=%d n=%zu same=%d\n", st, rep.size(), st == RPC_S_OK && rep == req);
        } else if (cmd == "whoami") {
            std::string rep;
            st = call(b, 4, "", &rep);
            std::string user = rep.size() > 16 ? std::string(rep.c_str() + 16) : "";
            printf("whoami rc=%d user=%s\n", st, user.c_str());
        } else if (cmd == "key") {
            const unsigned char *k = rpc__UserSessionKey(b);
            if (!k) {
                printf("key hex=null\n");
            } else {
                printf("key hex=");
                for (int i = 0; i < 16; i++)
                    printf("%02x", k[i]);
                printf("\n");
            }
        } else if (cmd == "free") {
            RpcBindingFree(&b);
            st = RpcBindingFromStringBinding(argv[1], &b);
            printf("free rc=%d\n", st);
        } else if (cmd == "ping") {
            int count = 0;
            size_t size = 0;
            in >> count >> size;
            std::string req = pattern(size), rep;
            int done = 0;
            st = RPC_S_OK;
            auto t0 = std::chrono::steady_clock::now();
            for (; done < count && st == RPC_S_OK; done++)
                st = call(b, 0, req, &rep);
            long long us = micros_since(t0);
            printf("ping rc=%d n=%d us=%lld\n", st, st == RPC_S_OK ? done : done - 1, us);
        } else if (cmd == "raw") {
            int count = 0;
            size_t size = 0;
            std::string pipe;
            in >> count >> size >> pipe;
            std::string req = pattern(size);
            std::vector<char> rep(size + 16);
            // The pipe stays open for the later rounds, as the association does.
            static std::map<std::string, uint16_t> opened;
            uint16_t rc = 0, n = 0;
            if (!opened.count(pipe)) {
                uint16_t h = 0, action = 0;
                rc = DosOpen(pipe.c_str(), &h, &action, 0, 0, 1, 0x42, 0);
                if (rc == 0 && (rc = DosSetNmPHandState(h, NP_MSG_READ)) != 0)
                    DosClose(h);
                if (rc == 0)
                    opened[pipe] = h;
            }
            int done = 0;
            auto t0 = std::chrono::steady_clock::now();
            for (; rc == 0 && done < count; done++)
                rc = DosTransactNmPipe(opened[pipe], req.data(), (uint16_t)req.size(), rep.data(),
                                       (uint16_t)rep.size(), &n);
            long long us = micros_since(t0);
            printf("raw rc=%u n=%d us=%lld\n", rc, rc == 0 ? done : done - 1, us);
        } else if (!cmd.empty()) {
            printf("%s rc=-1 unknown\n", cmd.c_str());
        }
        fflush(stdout);
    }
    RpcBindingFree(&b);
    return 0;
}
