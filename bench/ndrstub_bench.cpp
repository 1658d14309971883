// Stub kit: the server frame for NetrShareEnum at level 1 with 1,000 shares against the same
// call written as direct engine calls (request unmarshalled, manager, reply sized, marshalled
// and freed: the stub's overhead is the difference); building every string of the srvsvc slice
// and of ept from scratch; and context-handle lookups with 10,000 handles open on one
// association (each lookup deep in the list, and one handle looked up again and again), against a
// plain walk comparing 10,000 tokens. Baselines in the same run: the direct engine calls, a
// 64 KiB memcpy, the token walk.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <vector>

#include "rpc/ept.h"
#include "rpc/ndrhandle.h"
#include "srvslice.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"

namespace {

RpcProtocolOps Loop;
std::vector<unsigned char> Captured;

RPC_STATUS lo_getbuffer(RpcBindingRecord *, RpcMessage *m) {
    m->reserved = rpc__msg_alloc(m->buffer_length + 80);
    if (!m->reserved)
        return RPC_S_OUT_OF_MEMORY;
    m->buffer = m->reserved->data;
    return 0;
}

RPC_STATUS lo_freebuffer(RpcBindingRecord *, RpcMessage *m) {
    rpc__msg_free(m->reserved);
    m->reserved = nullptr;
    m->buffer = nullptr;
    return 0;
}

RPC_STATUS lo_capture(RpcBindingRecord *b, RpcMessage *m) {
    auto *p = static_cast<unsigned char *>(m->buffer);
    Captured.assign(p, p + m->buffer_length);
    lo_freebuffer(b, m);
    return RPC_S_CALL_FAILED;
}

RPC_BINDING_HANDLE loop_binding() {
    Loop = rpc__ncacn_info;
    Loop.getbuffer = lo_getbuffer;
    Loop.freebuffer = lo_freebuffer;
    Loop.sendreceive = lo_capture;
    RPC_BINDING_HANDLE b = nullptr;
    RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[1]", &b);
    b->proto = &Loop;
    return b;
}

struct Enum {
    RPC_BINDING_HANDLE binding = loop_binding();
    std::vector<unsigned char> request;
    const unsigned char *f_server, *f_info, *f_total, *f_resume;

    Enum() {
        srvslice::Shares.clear();
        for (int i = 0; i < 1000; i++)
            srvslice::Shares.push_back(
                {"SHARE" + std::to_string(i), "remark of share " + std::to_string(i), "/srv/x", 0});
        srvslice::Binding = binding;
        srvslice::ShareEnumStruct info = {};
        info.level = 1;
        uint32_t total = 0, resume = 0;
        rpc_guarded(
            [&] { srvslice::NetrShareEnum("\\\\srv", &info, 0xFFFFFFFF, &total, &resume); });
        request = Captured;
        // The parameters' type formats, from the operation's procedure entry.
        const ndrdesc::Built &b = srvslice::stubs().built();
        const unsigned char *p = b.proc_format.data() + b.op_offsets[srvslice::kShareEnum];
        const unsigned char *types = b.descriptor.format;
        std::vector<const unsigned char *> f;
        while (*p != FC_END) {
            if (*p == FC_IN_PARAM_BASETYPE || *p == FC_RETURN_PARAM_BASETYPE) {
                f.push_back(nullptr);
                p += 2;
            } else {
                f.push_back(types + (p[2] | p[3] << 8));
                p += 4;
            }
        }
        f_server = f[0];
        f_info = f[1];
        f_total = f[3];
        f_resume = f[4];
    }
};

Enum &enum_call() {
    static Enum e;
    return e;
}

void BM_ShareEnumServerStub(benchmark::State &state) {
    Enum &e = enum_call();
    std::vector<unsigned char> copy;
    for (auto _ : state) {
        copy = e.request; // strings are converted in place
        RpcMessage m = {};
        m.binding = e.binding;
        m.data_rep = 0x10;
        m.buffer = copy.data();
        m.buffer_length = (uint32_t)copy.size();
        m.proc_num = srvslice::kShareEnum;
        m.interface_info = srvslice::server().record();
        RPC_STATUS st = rpc_guarded([&] { ndrstub::serve(&m); });
        if (st)
            state.SkipWithError("the stub raised");
        benchmark::DoNotOptimize(m.buffer_length);
        lo_freebuffer(e.binding, &m);
    }
}
BENCHMARK(BM_ShareEnumServerStub);

// The same call as a stub file would write it by hand, engine call by engine call.
void BM_ShareEnumDirectEngine(benchmark::State &state) {
    Enum &e = enum_call();
    std::vector<unsigned char> copy;
    ndrstub::Manager manager = srvslice::server().manager(srvslice::kShareEnum);
    const NdrStubDescriptor *desc = srvslice::stubs().descriptor();
    for (auto _ : state) {
        copy = e.request;
        RpcMessage m = {};
        m.binding = e.binding;
        m.data_rep = 0x10;
        m.buffer = copy.data();
        m.buffer_length = (uint32_t)copy.size();
        NdrStubMessage msg;
        unsigned char *server = nullptr, *info = nullptr, *resume = nullptr;
        uint32_t prefmax = 0, total = 0, *ptotal = &total;
        RPC_STATUS st = rpc_guarded([&] {
            NdrServerInitializeNew(&m, &msg, desc);
            NdrPointerUnmarshall(&msg, &server, e.f_server, 0);
            NdrPointerUnmarshall(&msg, &info, e.f_info, 0);
            NdrSimpleTypeUnmarshall(&msg, reinterpret_cast<unsigned char *>(&prefmax), FC_ULONG);
            NdrPointerUnmarshall(&msg, &resume, e.f_resume, 0);
            void *args[] = {&server, &info, &prefmax, &ptotal, &resume};
            uint32_t status = manager(args);
            msg.buffer_length = 0;
            NdrPointerBufferSize(&msg, info, e.f_info);
            NdrPointerBufferSize(&msg, resume, e.f_resume);
            NdrGetBuffer(&msg, msg.buffer_length + 32, nullptr);
            NdrPointerMarshall(&msg, info, e.f_info);
            NdrPointerMarshall(&msg, reinterpret_cast<unsigned char *>(ptotal), e.f_total);
            NdrPointerMarshall(&msg, resume, e.f_resume);
            unsigned char *at =
                reinterpret_cast<unsigned char *>(((uintptr_t)msg.buffer + 3) & ~(uintptr_t)3);
            memcpy(at, &status, 4);
            msg.buffer = at + 4;
            NdrPointerFree(&msg, info, e.f_info);
            NdrPointerFree(&msg, resume, e.f_resume);
        });
        if (st)
            state.SkipWithError("the engine raised");
        benchmark::DoNotOptimize(msg.buffer);
        lo_freebuffer(e.binding, &m);
    }
}
BENCHMARK(BM_ShareEnumDirectEngine);

// Every string of both descriptions, built from nothing each time.
void BM_BuildSliceAndEptStrings(benchmark::State &state) {
    const ndrstub::Definition slice = srvslice::stubs().definition();
    const ndrstub::Definition ept = ept_stubs().definition();
    for (auto _ : state) {
        for (const ndrstub::Definition *s : {&slice, &ept}) {
            ndrdesc::Interface iface;
            iface.name = s->name;
            iface.record = s->record;
            for (const ndrstub::Operation &op : s->ops) {
                std::vector<ndrdesc::Param> ps;
                for (const ndrstub::Parameter &p : op.params)
                    if (p.role == ndrstub::Role::Wire)
                        ps.push_back({p.dir, p.type});
                iface.operations.push_back(ps);
            }
            ndrdesc::Built b = ndrdesc::build(iface);
            benchmark::DoNotOptimize(b.type_format.data());
        }
    }
}
BENCHMARK(BM_BuildSliceAndEptStrings);

void BM_Memcpy64K(benchmark::State &state) {
    std::vector<unsigned char> a(65536, 1), b(65536);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_Memcpy64K);

// ---- Context lookups on one association ----------------------------------------------------

constexpr int kHandles = 10000;
RpcTaskContext Ctx;
std::vector<std::vector<unsigned char>> Tokens;
benchmark::State *Running;
bool Hot;

void lookups() {
    task_SetRpcM(&Ctx);
    static int user;
    if (Tokens.empty()) {
        for (int i = 0; i < kHandles; i++) {
            RpcServerContext *c = NDRSContextUnmarshall(nullptr, 0x10);
            c->user_context = &user;
            std::vector<unsigned char> t(20);
            NDRSContextMarshall(c, t.data(), nullptr);
            Tokens.push_back(t);
        }
    }
    size_t i = 0;
    for (auto _ : *Running) {
        // Cycling through every handle: each one sits deep in the list when its turn comes.
        const std::vector<unsigned char> &t = Tokens[Hot ? 0 : i++ % kHandles];
        benchmark::DoNotOptimize(NDRSContextUnmarshall(t.data(), 0x10));
    }
    task_SetRpcM(nullptr);
}

void run_in_task(void (*fn)()) {
    static bool started = false;
    if (!started) {
        task_create(nullptr, nullptr, 0, 1);
        task_start();
        started = true;
    }
    static bool done;
    static void (*body)();
    body = fn;
    done = false;
    task_create(
        [] {
            body();
            done = true;
        },
        nullptr, 0, 0);
    while (!done)
        task_swtch();
}

void BM_ContextLookupDeep10000(benchmark::State &state) {
    Running = &state;
    Hot = false;
    run_in_task(lookups);
}
BENCHMARK(BM_ContextLookupDeep10000);

void BM_ContextLookupFront10000(benchmark::State &state) {
    Running = &state;
    Hot = true;
    run_in_task(lookups);
}
BENCHMARK(BM_ContextLookupFront10000);

// Baseline: comparing a token with 10,000 others in a vector, half of them on average.
void BM_TokenWalk5000(benchmark::State &state) {
    std::vector<std::vector<unsigned char>> v(kHandles, std::vector<unsigned char>(20, 1));
    std::vector<unsigned char> want(20, 2);
    v[kHandles / 2] = want;
    for (auto _ : state) {
        size_t at = 0;
        while (memcmp(v[at].data(), want.data(), 20))
            at++;
        benchmark::DoNotOptimize(at);
    }
}
BENCHMARK(BM_TokenWalk5000);

} // namespace
