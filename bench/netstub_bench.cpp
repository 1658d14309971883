// The client stubs' own cost per call on loopback TCP: the winreg description's client frame
// (the code every C stub of libnetstub runs) against a child serving the same description's
// server stubs with empty managers, as rpctestsrv -X does with an empty script. Baseline in the
// same run: a raw run-time call of the same request and reply sizes (20 bytes out, 8 back) on
// one association, without any marshalling. Rows: a handle-bound call (BaseRegGetVersion: the
// association is kept), a by-name call (OpenLocalMachine and its close: a binding, and with it
// an association, per call, as the server-name operations make).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rpc/ndrstub.h"
#include "rpc/rpcint.h"
#include "rpcifs/winreg.h"

namespace {

char Token;

uint32_t empty(void **) {
    return 0;
}
uint32_t open_key(void **args) {
    **static_cast<void ***>(args[2]) = &Token;
    return 0;
}
uint32_t close_key(void **args) {
    **static_cast<void ***>(args[0]) = nullptr;
    return 0;
}

// The baseline's routine: 8 bytes back, whatever came.
void raw8(RpcMessage *m) {
    m->buffer_length = 8;
    if (I_RpcGetBuffer(m) != RPC_S_OK)
        RpcRaiseException(RPC_S_OUT_OF_MEMORY);
    memset(m->buffer, 0, 8);
}
RpcDispatchFn RawOps[] = {raw8};
RpcDispatchTable RawTable = {1, RawOps};
RpcInterfaceRecord RawIf = {
    sizeof(RpcInterfaceRecord),
    {{0x6f7a6b31, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 1}}, 1, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    &RawTable,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr};

struct Child {
    pid_t pid = -1;
    int port = 0;
};

Child server() {
    int p[2];
    if (pipe(p) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        std::vector<ndrstub::Manager> managers(winreg::OperationCount, empty);
        managers[winreg::OpenLocalMachine_op] = open_key;
        managers[winreg::BaseRegCloseKey_op] = close_key;
        static ndrstub::Server s(winreg::stubs(), winreg::ClientRecord, managers);
        RpcServerRegisterIf(s.record(), nullptr, nullptr);
        RpcServerRegisterIf(&RawIf, nullptr, nullptr);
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
        _exit(0);
    }
    close(p[1]);
    Child c;
    c.pid = pid;
    if (read(p[0], &c.port, sizeof c.port) != sizeof c.port)
        c.port = 0;
    close(p[0]);
    return c;
}

void end(Child &c) {
    if (c.pid > 0) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
    }
}

std::string Binding;

RPC_BINDING_HANDLE bind_name(void *) {
    RPC_BINDING_HANDLE b = nullptr;
    RpcBindingFromStringBinding(Binding.c_str(), &b);
    return b;
}
void unbind_name(void *, RPC_BINDING_HANDLE b) {
    if (b)
        RpcBindingFree(&b);
}

void start(Child &c) {
    c = server();
    Binding = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(c.port) + "]";
    winreg::set_client_binding(bind_name, unbind_name);
}

uint16_t Server[] = {'\\', '\\', 's', 0};

void *open_local(RPC_STATUS *st) {
    uint16_t *server = Server;
    uint32_t access = 0x02000000;
    void *key = nullptr;
    void **out = &key;
    void *args[] = {&server, &access, &out, nullptr};
    *st = rpc_guarded([&] { ndrstub::call(winreg::stubs(), winreg::OpenLocalMachine_op, args); });
    return key;
}

RPC_STATUS close_local(void **key) {
    void *args[] = {&key, nullptr};
    return rpc_guarded([&] { ndrstub::call(winreg::stubs(), winreg::BaseRegCloseKey_op, args); });
}

void BM_BaselineRawCall20to8(benchmark::State &state) {
    Child c = server();
    RPC_BINDING_HANDLE b = nullptr;
    std::string s = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(c.port) + "]";
    RpcBindingFromStringBinding(s.c_str(), &b);
    for (auto _ : state) {
        RpcMessage m = {};
        m.binding = b;
        m.interface_info = &RawIf;
        m.proc_num = 0 | RPC_PROC_VALID;
        m.buffer_length = 20;
        if (I_RpcGetBuffer(&m) != RPC_S_OK) {
            state.SkipWithError("no buffer");
            break;
        }
        memset(m.buffer, 0, 20);
        RPC_STATUS st = I_RpcSendReceive(&m);
        I_RpcFreeBuffer(&m);
        if (st != RPC_S_OK) {
            state.SkipWithError("call failed");
            break;
        }
    }
    RpcBindingFree(&b);
    end(c);
}
BENCHMARK(BM_BaselineRawCall20to8)->UseRealTime();

void BM_StubCallOnHandle(benchmark::State &state) {
    Child c;
    start(c);
    RPC_STATUS st = 0;
    void *key = open_local(&st);
    if (st || !key)
        state.SkipWithError("open failed");
    for (auto _ : state) {
        if (st || !key)
            break;
        uint32_t version = 0;
        uint32_t *out = &version;
        void *args[] = {&key, &out, nullptr};
        st = rpc_guarded(
            [&] { ndrstub::call(winreg::stubs(), winreg::BaseRegGetVersion_op, args); });
        if (st) {
            state.SkipWithError("call failed");
            break;
        }
    }
    if (key)
        close_local(&key);
    end(c);
}
BENCHMARK(BM_StubCallOnHandle)->UseRealTime();

void BM_StubOpenAndCloseByName(benchmark::State &state) {
    Child c;
    start(c);
    for (auto _ : state) {
        RPC_STATUS st = 0;
        void *key = open_local(&st);
        if (st || !key || close_local(&key)) {
            state.SkipWithError("open or close failed");
            break;
        }
    }
    end(c);
}
BENCHMARK(BM_StubOpenAndCloseByName)->UseRealTime();

} // namespace
