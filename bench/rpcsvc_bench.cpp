// samr over 10 000 users: SamrEnumerateUsersInDomain and SamrQueryDisplayInformation (class 1)
// for the whole list in one call, three ways each: the accounts library's call alone (the
// baseline), the manager (library and conversion to the wire form) and the server stub frame
// on a marshalled request (request unmarshalled, manager, reply sized, marshalled and freed).
// The conversion's share is the manager's time less the library's. Set LEDGER_BENCH_DLLS to the
// message libraries' directory.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/alloc.h"
#include "ledger/sam.h"
#include "rpc/ndrhandle.h"
#include "rpc/rpcint.h"
#include "samr/samrsvc.h"
#include "secstore/security.h"
#include "tasks/task.h"

namespace {

// Number of accounts created, the entry count the display calls ask for and the floor for each
// result check. The checks use less-than, so further accounts in the domain do no harm.
constexpr int kUsers = 10000;
// Set at the very end of setup(), once all accounts exist.
bool ready;
// The domain handle, opened once and shared by every benchmark here; the stub benchmarks pass it
// on as the context's user pointer.
SAMPR_HANDLE account;

// Wraps the string without copying, so the argument must outlive the result. The first length
// leaves out the terminator and the second counts it: "user100000" gives 10 and 11.
MBSCHAR_STRING str(const std::string &s) {
    return MBSCHAR_STRING{(uint16_t)s.size(), (uint16_t)(s.size() + 1), (char *)s.c_str()};
}

// Google Benchmark may enter a benchmark function several times while it settles the iteration
// count, so the ready test keeps the costly provisioning to one run per process. OZK_ROOT and
// lanman.ini must be in place before LedgerProvision.
void setup() {
    if (ready)
        return;
    char tmpl[] = "/tmp/rpcsvc_bench.XXXXXX";
    std::string root = mkdtemp(tmpl);
    setenv("OZK_ROOT", root.c_str(), 1);
    std::string dlls = getenv("LEDGER_BENCH_DLLS") ? getenv("LEDGER_BENCH_DLLS") : "";
    std::string sys = root + "/shares/qvu/system32";
    // A failed copy is only reported; provisioning below decides whether the run can go on.
    if (system(("mkdir -p " + sys + " && cp " + dlls + "/*.dll " + sys + " 2>/dev/null").c_str()))
        fprintf(stderr, "no message libraries copied\n");
    FILE *f = fopen((root + "/lanman.ini").c_str(), "w");
    fprintf(f,
            "[ozkserver]\ndll_dir = %s\n[server]\nProductType=LanmanNT\nlistenname=BENCH\n"
            "[workstation]\ndomain=BENCHDOM\n",
            sys.c_str());
    fclose(f);
    uint8_t nt[16] = {1};
    if (LedgerProvision(LEDGER_ROLE_CONTROLLER, nt) != 0 || SamIInitialize(0) != 0) {
        fprintf(stderr, "provisioning failed (set LEDGER_BENCH_DLLS to the message libraries)\n");
        exit(1);
    }
    SAMPR_HANDLE server = nullptr;
    if (SamIConnect(&server, SAM_SERVER_ALL_ACCESS, 1) ||
        VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &account)) {
        fprintf(stderr, "open failed\n");
        exit(1);
    }
    for (int i = 0; i < kUsers; i++) {
        // Starting at 100000 keeps all names ten characters long, user100000 to user109999, so the
        // entries carry names of equal size.
        std::string n = "user" + std::to_string(100000 + i);
        MBSCHAR_STRING mn = str(n);
        SAMPR_HANDLE u = nullptr;
        uint32_t rid;
        if (VorSamrCreateUserInDomain(account, &mn, 0xF07FF, &u, &rid)) {
            fprintf(stderr, "create %d failed\n", i);
            exit(1);
        }
        VorSamrCloseHandle(&u);
    }
    ready = true;
}

// Frees from the inside out: each name, then the array that points to the names, then the
// structure that points to the array. A null buffer, as left by a call that returned no list, is
// accepted.
void free_enumeration(SAMPR_ENUMERATION_BUFFER *b) {
    if (!b)
        return;
    for (uint32_t i = 0; i < b->EntriesRead; i++)
        lmfree(b->Buffer[i].Name.Buffer);
    lmfree(b->Buffer);
    lmfree(b);
}

// ---- The library and the manager --------------------------------------------------------------

void BM_EnumerateUsers_Library(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        // A zero context on each pass starts the enumeration from the beginning instead of
        // resuming it.
        uint32_t ctx = 0, n = 0;
        SAMPR_ENUMERATION_BUFFER *b = nullptr;
        VorSamrEnumerateUsersInDomain(account, &ctx, 0, &b, 0xFFFFFFFF, &n);
        // The status is not examined; n starts at 0, so a call that returns without setting it
        // also ends up here.
        if (n < kUsers)
            state.SkipWithError("short list");
        // Release is inside the timed loop. The manager's benchmark does the same, so this cost
        // largely cancels out when the two times are subtracted.
        free_enumeration(b);
    }
}
BENCHMARK(BM_EnumerateUsers_Library)->Unit(benchmark::kMillisecond);

void BM_EnumerateUsers_Manager(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        uint32_t ctx = 0, n = 0;
        SAMPR_ENUMERATION_BUFFER *b = nullptr;
        SamrEnumerateUsersInDomain(account, &ctx, 0, &b, 0xFFFFFFFF, &n);
        if (n < kUsers)
            state.SkipWithError("short list");
        free_enumeration(b);
    }
}
BENCHMARK(BM_EnumerateUsers_Manager)->Unit(benchmark::kMillisecond);

void BM_DisplayUsers_Library(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        // The structure itself lives on the stack and starts zeroed; the call at the end of the
        // pass releases what the query hung on it, and must be given the same class, 1.
        SAMPR_DISPLAY_INFO_BUFFER d{};
        uint32_t avail = 0, ret = 0;
        VorSamrQueryDisplayInformation(account, 1, 0, kUsers, 0xFFFFFFFF, &avail, &ret, &d);
        if (d.EntriesRead < kUsers)
            state.SkipWithError("short list");
        SamIFree_SAMPR_DISPLAY_INFO_BUFFER(&d, 1);
    }
}
BENCHMARK(BM_DisplayUsers_Library)->Unit(benchmark::kMillisecond);

void BM_DisplayUsers_Manager(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        SAMPR_DISPLAY_INFO_BUFFER d{};
        uint32_t avail = 0, ret = 0;
        SamrQueryDisplayInformation(account, 1, 0, kUsers, 0xFFFFFFFF, &avail, &ret, &d);
        if (d.EntriesRead < kUsers)
            state.SkipWithError("short list");
        SamIFree_SAMPR_DISPLAY_INFO_BUFFER(&d, 1);
    }
}
BENCHMARK(BM_DisplayUsers_Manager)->Unit(benchmark::kMillisecond);

// ---- The server stub frame ------------------------------------------------------------------

RpcTaskContext Ctx;
// run_in_task() takes a function without arguments, so these three carry the benchmark state, the
// arguments that follow the handle, and the operation number. They must be set before the task is
// started.
benchmark::State *Running;
std::vector<unsigned char> Request;
uint32_t Opnum;

// Stands in for the transport's buffer routine. The block is kept in reserved so that
// serve_requests() can free it, while buffer points at its data, where the stub writes the reply.
RPC_STATUS reply_buffer(RpcBindingRecord *, RpcMessage *m) {
    m->reserved = rpc__msg_alloc(m->buffer_length + 80);
    if (!m->reserved)
        return RPC_S_OUT_OF_MEMORY;
    m->buffer = m->reserved->data;
    return 0;
}

void serve_requests() {
    task_SetRpcM(&Ctx);
    // The domain handle as a context of this association, and its wire token.
    RpcServerContext *c = NDRSContextUnmarshall(nullptr, 0x10);
    c->user_context = account;
    unsigned char token[20];
    NDRSContextMarshall(c, token, nullptr);
    // The 20-byte handle token comes first, then the arguments: 32 bytes in all for the
    // enumeration and 36 for the display query.
    std::vector<unsigned char> request(token, token + 20);
    request.insert(request.end(), Request.begin(), Request.end());
    // A private copy of the protocol table, so the replaced routine does not affect other
    // bindings. It is static because the binding keeps a pointer to it.
    static RpcProtocolOps loop = rpc__ncacn_info;
    loop.getbuffer = reply_buffer;
    RPC_BINDING_HANDLE binding = nullptr;
    RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[1]", &binding);
    binding->proto = &loop;
    std::vector<unsigned char> copy;
    for (auto _ : *Running) {
        // Each pass gets a fresh request, since the stub works on the buffer it is given and the
        // message is then pointed at the reply.
        copy = request;
        RpcMessage m = {};
        m.binding = binding;
        m.data_rep = 0x10;
        m.buffer = copy.data();
        m.buffer_length = (uint32_t)copy.size();
        m.proc_num = Opnum;
        m.interface_info = samr_server().record();
        RPC_STATUS st = rpc_guarded([&] { ndrstub::serve(&m); });
        // By now buffer_length is the reply's. A full list needs at least 20 bytes a user, 200,000
        // in all, so a reply with only an error status is caught.
        if (st || m.buffer_length < kUsers * 20)
            Running->SkipWithError("the stub failed");
        benchmark::DoNotOptimize(m.buffer_length);
        rpc__msg_free(m.reserved);
    }
    task_SetRpcM(nullptr);
}

// Runs fn inside a task and switches tasks until it has finished, so the caller's state stays
// valid throughout. The task system is started on the first call only.
void run_in_task(void (*fn)()) {
    static bool started = false;
    if (!started) {
        task_create(nullptr, nullptr, 0, 1);
        task_start();
        started = true;
    }
    // Static because the lambda must be captureless to serve as a task function; done is reset
    // below since it stays true from the previous call.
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

// Appends in little-endian order, matching the data representation 0x10 in the message: 10000
// (0x2710) becomes 10 27 00 00.
void put32(std::vector<unsigned char> &v, uint32_t x) {
    for (int i = 0; i < 4; i++)
        v.push_back((unsigned char)(x >> (8 * i)));
}

void BM_EnumerateUsers_ServerStub(benchmark::State &state) {
    setup();
    // Context, account-control filter, preferred maximum length.
    Request.clear();
    put32(Request, 0);
    put32(Request, 0);
    put32(Request, 0xFFFFFFFF);
    Opnum = samr::SamrEnumerateUsersInDomain_op;
    Running = &state;
    run_in_task(serve_requests);
}
BENCHMARK(BM_EnumerateUsers_ServerStub)->Unit(benchmark::kMillisecond);

void BM_DisplayUsers_ServerStub(benchmark::State &state) {
    setup();
    // Class 1 (16 bits and 2 pad bytes), index, entry count, preferred maximum length.
    Request.clear();
    // One 32-bit write yields 01 00 for the class and 00 00 for the padding.
    put32(Request, 1);
    put32(Request, 0);
    put32(Request, kUsers);
    put32(Request, 0xFFFFFFFF);
    Opnum = samr::SamrQueryDisplayInformation_op;
    Running = &state;
    run_in_task(serve_requests);
}
BENCHMARK(BM_DisplayUsers_ServerStub)->Unit(benchmark::kMillisecond);

} // namespace
