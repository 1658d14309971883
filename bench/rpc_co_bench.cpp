// Connection-oriented RPC on loopback: small calls on one association, a 1 MiB reply in
// 8192-byte fragments, and the server's memory per idle association. The server runs in a
// child process; baselines in the same run: the same ping-pong and the same megabyte over plain
// TCP sockets to an echo child.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "rpc/rpcint.h"

namespace {

// Sizes and fetches the reply buffer through the message itself: I_RpcGetBuffer reads
// buffer_length and leaves the new buffer in m->buffer. op_echo passes the request's buffer as
// data, so the copy relies on that memory outliving the fetch. A null data means only the length
// matters, and the reply is filler.
void reply(RpcMessage *m, const void *data, uint32_t n) {
    m->buffer_length = n;
    if (I_RpcGetBuffer(m) != RPC_S_OK)
        RpcRaiseException(RPC_S_OUT_OF_MEMORY);
    if (data)
        memcpy(m->buffer, data, n);
    else
        memset(m->buffer, 0x11, n);
}
void op_echo(RpcMessage *m) {
    reply(m, m->buffer, m->buffer_length);
}
void op_size(RpcMessage *m) {
    uint32_t n = 0;
    // The wanted size must be taken out before reply(), which replaces m->buffer. The request has
    // to carry at least 4 bytes.
    memcpy(&n, m->buffer, 4);
    reply(m, nullptr, n);
}
// Indexed by procedure number: call() with op 0 reaches op_echo, with op 1 op_size. The count in
// Table must match this array.
RpcDispatchFn Ops[] = {op_echo, op_size};
RpcDispatchTable Table = {2, Ops};
// Shared by both sides: the child registers it and call() names it in each message, so the two
// agree on interface and transfer syntax.
RpcInterfaceRecord If = {
    sizeof(RpcInterfaceRecord),
    {{0x6f7a6b01, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 1}}, 1, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    &Table,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr};

struct Child {
    // Stays -1 when no child was started, which end() then skips.
    pid_t pid = -1;
    int port = 0;
};

// The RPC server in a child; its port.
Child rpc_server() {
    int p[2];
    if (pipe(p) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        RpcServerRegisterIf(&If, nullptr, nullptr);
        // No endpoint is given, so the port is learned afterwards by parsing it out of the first
        // binding's string form.
        RpcServerUseProtseqEp("ncacn_ip_tcp", 2000, nullptr, nullptr);
        RPC_BINDING_VECTOR *v = nullptr;
        RpcServerInqBindings(&v);
        char *text = nullptr, *ep = nullptr;
        RpcBindingToStringBinding(v->binding[0], &text);
        RpcStringBindingParse(text, nullptr, nullptr, nullptr, &ep, nullptr);
        int port = atoi(ep);
        if (write(p[1], &port, sizeof port) != sizeof port)
            _exit(1);
        close(p[1]);
        RpcServerListen(1, 2000, 0);
        // _exit skips the atexit handlers and stdio buffers inherited from the benchmark process.
        _exit(0);
    }
    // The parent must drop its write end before reading; otherwise a child that died before
    // reporting would leave the read waiting forever. With it closed, the read ends short and the
    // port becomes 0.
    close(p[1]);
    Child c;
    c.pid = pid;
    if (read(p[0], &c.port, sizeof c.port) != sizeof c.port)
        c.port = 0;
    close(p[0]);
    return c;
}

int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons((uint16_t)port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0) {
        close(fd);
        return -1;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// A plain TCP child: each request is a 4-byte count n and n bytes; it answers with a 4-byte
// count m (the first word of the request) and m bytes.
Child echo_server() {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    bind(ls, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
    // Listening starts before the fork, so the port is known without a pipe and a client can
    // connect before the child reaches accept.
    listen(ls, 16);
    getsockname(ls, reinterpret_cast<struct sockaddr *>(&sin), &len);
    Child c;
    c.port = ntohs(sin.sin_port);
    c.pid = fork();
    if (c.pid == 0) {
        std::vector<char> buf(1 << 21);
        for (;;) {
            int fd = accept(ls, nullptr, nullptr);
            if (fd < 0)
                _exit(0);
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            for (;;) {
                uint32_t n;
                if (recv(fd, &n, 4, MSG_WAITALL) != 4 || n > buf.size() ||
                    recv(fd, buf.data(), n, MSG_WAITALL) != (ssize_t)n)
                    break;
                // A first word of 0 asks for an echo. The ping-pong sends n = 16 and 16 zero
                // bytes, so m becomes 16 and 20 bytes go back. The megabyte case sends n = 4 and
                // the word 1048576, so 4 + 1048576 bytes go back.
                uint32_t m = n >= 4 ? *reinterpret_cast<uint32_t *>(buf.data()) : 0;
                if (m > buf.size())
                    break;
                if (m == 0) // an echo
                    m = n;
                // MSG_MORE holds the count back to travel with the data, which TCP_NODELAY would
                // otherwise send as a small segment of its own.
                send(fd, &m, 4, MSG_MORE);
                send(fd, buf.data(), m, 0);
            }
            close(fd);
        }
    }
    close(ls);
    return c;
}

// Neither server leaves its loop by itself in normal use, so the child is killed, then reaped to
// leave no zombie.
void end(Child &c) {
    if (c.pid > 0) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
    }
}

RPC_STATUS call(RPC_BINDING_HANDLE b, uint32_t op, const void *in, uint32_t n, uint32_t *got) {
    RpcMessage m = {};
    m.binding = b;
    m.interface_info = &If;
    m.proc_num = op | RPC_PROC_VALID;
    m.buffer_length = n;
    RPC_STATUS st = I_RpcGetBuffer(&m);
    if (st != RPC_S_OK)
        return st;
    memcpy(m.buffer, in, n);
    st = I_RpcSendReceive(&m);
    *got = m.buffer_length;
    I_RpcFreeBuffer(&m);
    return st;
}

RPC_BINDING_HANDLE client(int port) {
    RPC_BINDING_HANDLE b = nullptr;
    std::string s = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(port) + "]";
    RpcBindingFromStringBinding(s.c_str(), &b);
    return b;
}

void BM_BaselineTcpPingPong(benchmark::State &state) {
    Child c = echo_server();
    int fd = connect_to(c.port);
    char msg[4 + 16] = {16, 0, 0, 0};
    char back[4 + 16];
    for (auto _ : state) {
        send(fd, msg, sizeof msg, 0);
        recv(fd, back, sizeof back, MSG_WAITALL);
    }
    close(fd);
    end(c);
}
// Wall time, because much of the work is done in the child and this process's CPU time would miss
// it.
BENCHMARK(BM_BaselineTcpPingPong)->UseRealTime();

void BM_SmallCall(benchmark::State &state) {
    Child c = rpc_server();
    RPC_BINDING_HANDLE b = client(c.port);
    char msg[16] = "small call";
    uint32_t got = 0;
    std::vector<double> us;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (call(b, 0, msg, sizeof msg, &got) != RPC_S_OK) {
            state.SkipWithError("call failed");
            break;
        }
        // The elapsed time is computed before push_back runs, so growth of the vector stays out of
        // the samples.
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    if (!us.empty()) {
        std::sort(us.begin(), us.end());
        // The index stays below the size for any non-empty set: 200 samples give index 198, the
        // second slowest.
        state.counters["p99_us"] = us[us.size() * 99 / 100];
    }
    RpcBindingFree(&b);
    end(c);
}
BENCHMARK(BM_SmallCall)->UseRealTime();

void BM_BaselineTcpMegabyte(benchmark::State &state) {
    Child c = echo_server();
    int fd = connect_to(c.port);
    uint32_t msg[2] = {4, 1u << 20};
    std::vector<char> back((1 << 20) + 4);
    for (auto _ : state) {
        send(fd, msg, sizeof msg, 0);
        recv(fd, back.data(), back.size(), MSG_WAITALL);
    }
    // Shifting by 20 counts 1 MiB per iteration; the 4-byte count is left out.
    state.SetBytesProcessed((int64_t)state.iterations() << 20);
    close(fd);
    end(c);
}
BENCHMARK(BM_BaselineTcpMegabyte)->UseRealTime();

void BM_MegabyteReply(benchmark::State &state) {
    Child c = rpc_server();
    RPC_BINDING_HANDLE b = client(c.port);
    uint32_t want = 1u << 20, got = 0;
    for (auto _ : state)
        if (call(b, 1, &want, 4, &got) != RPC_S_OK || got != want) {
            state.SkipWithError("call failed");
            break;
        }
    state.SetBytesProcessed((int64_t)state.iterations() << 20);
    RpcBindingFree(&b);
    end(c);
}
BENCHMARK(BM_MegabyteReply)->UseRealTime();

// Resident size in KiB from the VmRSS line of /proc; 0 if the file can't be opened or has no such
// line.
long rss_kib(pid_t pid) {
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    long kib = 0;
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %ld", &kib) == 1)
            break;
    if (f)
        fclose(f);
    return kib;
}

void BM_IdleAssociationMemory(benchmark::State &state) {
    for (auto _ : state) {
        Child c = rpc_server();
        std::vector<RPC_BINDING_HANDLE> bs;
        char msg[4] = {};
        uint32_t got;
        RPC_BINDING_HANDLE warm = client(c.port);
        // One call before the first reading keeps the server's first-call costs out of the
        // per-association figure.
        call(warm, 0, msg, 4, &got);
        long before = rss_kib(c.pid);
        for (int i = 0; i < 1000; i++) {
            bs.push_back(client(c.port));
            // Each binding makes a call so that the server has really served it. All stay open
            // until after the second reading.
            call(bs.back(), 0, msg, 4, &got);
        }
        long after = rss_kib(c.pid);
        state.counters["KiB_per_assoc"] = (double)(after - before) / 1000.0;
        for (auto &b : bs)
            RpcBindingFree(&b);
        RpcBindingFree(&warm);
        end(c);
    }
}
BENCHMARK(BM_IdleAssociationMemory)->Iterations(1)->UseRealTime();

} // namespace
