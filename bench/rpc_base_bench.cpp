// libwirecall base: UUID creation, a binding from a string binding and its release, and a TCP
// connect plus first byte on loopback between two tasks. Baselines in the same run: the clock
// read a UUID needs, a copy and release of the same text, and the same connect and byte with
// blocking sockets and no task system.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/alloc.h"
#include "rpc/rpcint.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"

namespace {

void BM_BaselineGetTimeOfDay(benchmark::State &state) {
    struct timeval tv;
    for (auto _ : state) {
        gettimeofday(&tv, nullptr);
        benchmark::DoNotOptimize(tv);
    }
}
BENCHMARK(BM_BaselineGetTimeOfDay);

void BM_UuidCreate(benchmark::State &state) {
    UUID u;
    int64_t exhausted = 0;
    for (auto _ : state) {
        // More than 10000 in one millisecond: wait for the next one, as a caller would.
        while (UuidCreate(&u) == RPC_S_INTERNAL_ERROR)
            exhausted++;
        benchmark::DoNotOptimize(u);
    }
    state.counters["per_s"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["exhausted"] = (double)exhausted;
}
BENCHMARK(BM_UuidCreate);

const char kBinding[] = "ncacn_ip_tcp:127.0.0.1[1025]";

void BM_BaselineStrdupFree(benchmark::State &state) {
    for (auto _ : state) {
        char *s = lmstrdup(kBinding);
        benchmark::DoNotOptimize(s);
        lmfree(s);
    }
}
BENCHMARK(BM_BaselineStrdupFree);

void BM_BindingFromStringAndFree(benchmark::State &state) {
    for (auto _ : state) {
        RPC_BINDING_HANDLE b = nullptr;
        if (RpcBindingFromStringBinding(kBinding, &b) != 0) {
            state.SkipWithError("binding failed");
            break;
        }
        RpcBindingFree(&b);
    }
}
BENCHMARK(BM_BindingFromStringAndFree);

// ---- TCP connect and first byte -------------------------------------------------------------

int listen_socket(uint16_t *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0 ||
        listen(fd, 64) != 0 || getsockname(fd, reinterpret_cast<struct sockaddr *>(&sin), &len))
        return -1;
    *port = ntohs(sin.sin_port);
    return fd;
}

// Blocking sockets in one thread: connect, the first byte to the accepted side, its answer.
void BM_BaselineRawLoopbackConnect(benchmark::State &state) {
    uint16_t port;
    int l = listen_socket(&port);
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (auto _ : state) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (connect(c, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0) {
            state.SkipWithError("connect failed");
            break;
        }
        int s = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        char b = 'x';
        if (write(c, &b, 1) != 1 || read(s, &b, 1) != 1 || write(s, &b, 1) != 1 ||
            read(c, &b, 1) != 1) {
            state.SkipWithError("exchange failed");
            break;
        }
        close(s);
        close(c);
    }
    close(l);
}
BENCHMARK(BM_BaselineRawLoopbackConnect);

benchmark::State *Current;
RpcBindingRecord *Listener;
RPC_BINDING_HANDLE Client;
bool ClientDone, ServerDone;

void scheduler() {
    static bool started;
    if (!started) {
        task_create(nullptr, nullptr, 0, 1);
        task_set_name("T0");
        task_start();
        started = true;
    }
}

// A client task connects, sends the first byte and waits for its answer, once per iteration;
// a server task accepts and answers. Both wait through the event loop.
void BM_TcpConnectFirstByteInTasks(benchmark::State &state) {
    scheduler();
    Current = &state;
    ClientDone = ServerDone = false;
    RpcBindingAllocInfo li = {RPC_BINDING_LISTEN, "ncacn_ip_tcp", nullptr, "127.0.0.1", nullptr};
    if (rpc__binding_alloc(&li, &Listener, nullptr) != 0 ||
        rpc__binding_bind(Listener, nullptr, 64, 0) != 0) {
        state.SkipWithError("no listener");
        return;
    }
    char *text = nullptr;
    rpc__binding_to_string_binding(Listener, &text);
    RpcBindingFromStringBinding(text, &Client);
    RpcStringFree(&text);
    task_create(
        [] {
            RpcTransportOps *x = Listener->xport;
            for (;;) {
                struct pollfd p = {(int)Listener->listen_fd, POLLIN, 0};
                RpcPoll(&p, 1, -1);
                intptr_t fd;
                if (x->receive_connection(&Listener->listen_fd, nullptr, &fd) != 0)
                    continue;
                char b;
                uint32_t len = 1;
                x->receive(fd, &b, &len);
                x->send(fd, &b, 1);
                x->close(fd);
                if (b == 'q')
                    break;
            }
            ServerDone = true;
        },
        nullptr, 0, 0);
    task_create(
        [] {
            RpcTransportOps *x = Client->xport;
            auto once = [x](char b) {
                intptr_t fd;
                if (x->open(&fd, Client->xaddr) != 0)
                    return false;
                uint32_t len = 1;
                bool ok = x->send(fd, &b, 1) == 0 && x->receive(fd, &b, &len) == 0;
                x->close(fd);
                return ok;
            };
            for (auto _ : *Current)
                if (!once('x')) {
                    Current->SkipWithError("exchange failed");
                    break;
                }
            once('q');
            ClientDone = true;
        },
        nullptr, 0, 0);
    while (!ClientDone || !ServerDone) {
        fpoll_poll();
        task_swtch();
    }
    Listener->xport->unbind(Listener->listen_fd);
    rpc__binding_free(Listener);
    RpcBindingFree(&Client);
}
BENCHMARK(BM_TcpConnectFirstByteInTasks);

} // namespace
