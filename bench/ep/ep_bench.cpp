// ozk.ep's managers over ncacn_ip_tcp on loopback: a child serves the endpoint-mapper interface
// over the endpoint store; this process calls through the run time's client stubs. Rows:
// ept_map of the last registered interface (the store is a linear list, so the whole list is
// walked) with 1 and 1,000 entries, and ept_lookup of one entry from the start. Baseline in the
// same run: ept_inq_object, answered by the manager without the store, on the same association.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/alloc.h"
#include "epmgr.h"
#include "eptower.h"
#include "rpc/ept.h"
#include "rpc/exception.h"
#include "rpc/rpc.h"

namespace {

using namespace eptower;

pid_t Child = -1;
int Port = 0;
RPC_BINDING_HANDLE Binding;
uint32_t Registered = 0;

RpcSyntaxId interface_of(uint32_t i) {
    RpcSyntaxId id = {{0x6f7a6b50, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 0}}, 1, 0};
    id.uuid.time_low += i;
    return id;
}

twr_t *make(const Bytes &t) {
    auto *r = static_cast<twr_t *>(lmcalloc(1, sizeof(twr_t) + t.size()));
    r->tower_length = (uint32_t)t.size();
    memcpy(r->tower_octet_string, t.data(), t.size());
    return r;
}

void serve() {
    int p[2];
    if (pipe(p) != 0)
        return;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        int port = 0;
        if (RpcServerRegisterIf(ep_server().record(), nullptr, nullptr) == RPC_S_OK &&
            RpcServerUseProtseqEp("ncacn_ip_tcp", 64, nullptr, nullptr) == RPC_S_OK) {
            RPC_BINDING_VECTOR *v = nullptr;
            RpcServerInqBindings(&v);
            char *text = nullptr, *ep = nullptr;
            RpcBindingToStringBinding(v->binding[0], &text);
            RpcStringBindingParse(text, nullptr, nullptr, nullptr, &ep, nullptr);
            port = atoi(ep);
        }
        if (write(p[1], &port, sizeof port) != sizeof port)
            _exit(1);
        close(p[1]);
        if (port)
            RpcServerListen(1, 64, 0);
        _exit(0);
    }
    close(p[1]);
    Child = pid;
    if (read(p[0], &Port, sizeof Port) != sizeof Port)
        Port = 0;
    close(p[0]);
    atexit([] {
        kill(Child, SIGKILL);
        waitpid(Child, nullptr, 0);
    });
    std::string text = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(Port) + "]";
    RpcBindingFromStringBinding(text.c_str(), &Binding);
}

// The server runs and holds at least n entries (one interface each, TCP port 2000 + i).
bool ready(benchmark::State &state, uint32_t n) {
    if (Child < 0)
        serve();
    if (!Port || !Binding) {
        state.SkipWithError("no server");
        return false;
    }
    for (; Registered < n; Registered++) {
        ept_entry_t e = {};
        e.tower = make(tower(interface_of(Registered), (uint16_t)(2000 + Registered)));
        uint32_t status = 1;
        RPC_STATUS raised = rpc_guarded([&] { ept_insert(Binding, 1, &e, 0, &status); });
        lmfree(e.tower);
        if (raised || status) {
            state.SkipWithError("insert failed");
            return false;
        }
    }
    return true;
}

void BM_InqObject(benchmark::State &state) {
    if (!ready(state, 1))
        return;
    for (auto _ : state) {
        UUID u = {};
        uint32_t status = 0;
        rpc_guarded([&] { ept_inq_object(Binding, &u, &status); });
        benchmark::DoNotOptimize(status);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InqObject)->UseRealTime();

void BM_MapLast(benchmark::State &state) {
    uint32_t n = (uint32_t)state.range(0);
    if (!ready(state, n))
        return;
    twr_t *want = make(tower(interface_of(n - 1), 0));
    bool found = true;
    for (auto _ : state) {
        twr_t *towers[1] = {};
        uint32_t num = 0, status = 0;
        ept_lookup_handle_t h = nullptr;
        rpc_guarded([&] { ept_map(Binding, nullptr, want, &h, 1, &num, towers, &status); });
        found = found && status == 0 && num == 1 &&
                port_of(towers[0]->tower_octet_string, towers[0]->tower_length) == 2000 + n - 1;
        lmfree(towers[0]);
        if (h)
            rpc_guarded([&] { ept_lookup_handle_free(Binding, &h, &status); });
    }
    lmfree(want);
    if (!found)
        state.SkipWithError("map did not find the entry");
    state.counters["entries"] = (double)Registered;
    state.SetItemsProcessed(state.iterations());
}
// The one-entry row first: the store only grows.
BENCHMARK(BM_MapLast)->Arg(1)->Arg(1000)->UseRealTime();

void BM_LookupFirst(benchmark::State &state) {
    if (!ready(state, 1000))
        return;
    for (auto _ : state) {
        ept_entry_t out[1] = {};
        uint32_t num = 0, status = 0;
        ept_lookup_handle_t h = nullptr;
        rpc_guarded(
            [&] { ept_lookup(Binding, 0, nullptr, nullptr, 1, &h, 1, &num, out, &status); });
        lmfree(out[0].tower);
        if (h)
            rpc_guarded([&] { ept_lookup_handle_free(Binding, &h, &status); });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupFirst)->UseRealTime();

} // namespace
