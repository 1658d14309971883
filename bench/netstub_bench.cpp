// The client stubs' own cost per call on loopback TCP: the winreg description's client frame
// (the code every C stub of libnetstub runs) against a child serving the same description's
// server stubs with empty managers, as rpctestsrv -X does with an empty script. Baseline in the
// same run: a raw run-time call of the same request and reply sizes (20 bytes out, 8 back) on
// one association, without any marshalling. Rows: a handle-bound call (BaseRegGetVersion: the
// association is kept), a by-name call (OpenLocalMachine and its close: a binding, and with it
// an association, per call, as the server-name operations make).
// The lookups: one LsaICLookupNames of 1000 names and one C_SamLookupIdsInDomain of 10 000 ids
// (the library sends them in pieces) against a child serving the lsarpc and samr descriptions'
// server stubs with fake managers; the handles are opened through this program's copy of the
// descriptions and handed to the library, whose calls then run on them. Baseline in the same
// run: raw run-time calls with exactly the request and reply sizes each lookup's calls carried,
// without marshalling. Each lookup row also reports the server's share (stubs and managers,
// timed in the child) and the client's own share: the row's time less the raw calls' and the
// server's.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <sys/mman.h>
#include <time.h>

#include "core/alloc.h"
#include "netstub/lsa.h"
#include "netstub/sam.h"
#include "rpc/exception.h"
#include "rpc/ndrstub.h"
#include "rpc/rpcint.h"
#include "rpcifs/lsarpc.h"
#include "rpcifs/samr.h"
#include "rpcifs/winreg.h"

namespace {

// Only the address matters: open_key hands it out as a handle that is not null, and nothing reads
// the character itself.
char Token;

// Fills every winreg slot that has no manager of its own, so a call such as BaseRegGetVersion
// costs the stubs' work and nothing more.
uint32_t empty(void **) {
    return 0;
}
// Each args entry points to a parameter. Parameter 2 is itself the address of the handle, so the
// first dereference yields that address and the second the handle to fill. The order must match
// the args array built in open_local.
uint32_t open_key(void **args) {
    **static_cast<void ***>(args[2]) = &Token;
    return 0;
}
// A context handle set to null on return tells the run-time that the context is finished, and the
// caller's handle comes back null too.
uint32_t close_key(void **args) {
    **static_cast<void ***>(args[0]) = nullptr;
    return 0;
}

// The baseline's routine: 8 bytes back, whatever came.
void raw8(RpcMessage *m) {
    // I_RpcGetBuffer allocates by buffer_length, so the reply's size has to be set before the
    // call.
    m->buffer_length = 8;
    if (I_RpcGetBuffer(m) != RPC_S_OK)
        RpcRaiseException(RPC_S_OUT_OF_MEMORY);
    memset(m->buffer, 0, 8);
}
RpcDispatchFn RawOps[] = {raw8};
RpcDispatchTable RawTable = {1, RawOps};
// Used on both sides of the fork: the child registers this record and the baseline's messages
// point to it, so both agree on the interface. Its dispatch table has one entry, which makes 0 the
// only valid operation number.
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

// The defaults mean that no child is running. A port of 0 beside a real pid means that the child
// went away before it could report its port.
struct Child {
    pid_t pid = -1;
    int port = 0;
};

// Forks a child that serves the winreg stubs and the raw interface on one TCP endpoint, and gets
// its port back through a pipe. The parent blocks in the read until the port arrives or the
// child's end of the pipe closes.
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
        // No endpoint is named here, so the port is not known in advance. It is read back from the
        // first binding of the server and parsed out of its string form.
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
        // With a last argument of 0 the call blocks while the server listens, so the port must
        // have been written before it. The child leaves by _exit, which skips the exit handlers
        // and buffered output it copied from the parent.
        RpcServerListen(1, 2000, 0);
        _exit(0);
    }
    // The parent must drop its own write end first. While that stayed open, the read below would
    // never see end of file if the child died before writing, and would hang.
    close(p[1]);
    Child c;
    c.pid = pid;
    if (read(p[0], &c.port, sizeof c.port) != sizeof c.port)
        c.port = 0;
    close(p[0]);
    return c;
}

// The child has no stop call, so it is killed, then reaped to leave no zombie behind.
void end(Child &c) {
    // A failed start leaves pid at -1, and kill with -1 would signal every process this user may
    // signal.
    if (c.pid > 0) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
    }
}

// Read by bind_name whenever a stub needs a binding, so it has to hold the current child's port
// before the first stub call of a benchmark.
std::string Binding;

// The server name passed in is ignored: whatever name a stub carries, the call goes to the address
// in Binding. Each call makes a new binding, which unbind_name frees.
RPC_BINDING_HANDLE bind_name(void *) {
    RPC_BINDING_HANDLE b = nullptr;
    RpcBindingFromStringBinding(Binding.c_str(), &b);
    return b;
}
void unbind_name(void *, RPC_BINDING_HANDLE b) {
    if (b)
        RpcBindingFree(&b);
}

// The order matters: the port is known only after server() returns, and Binding is built from it.
void start(Child &c) {
    c = server();
    Binding = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(c.port) + "]";
    winreg::set_client_binding(bind_name, unbind_name);
}

// Marshalled as the server name argument but not used to find the server, since bind_name does not
// look at it.
uint16_t Server[] = {'\\', '\\', 's', 0};

// Returns the handle and puts the call's status in *st. Callers test both, as a good status alone
// does not show that a handle came back.
void *open_local(RPC_STATUS *st) {
    uint16_t *server = Server;
    uint32_t access = 0x02000000;
    void *key = nullptr;
    void **out = &key;
    void *args[] = {&server, &access, &out, nullptr};
    *st = rpc_guarded([&] { ndrstub::call(winreg::stubs(), winreg::OpenLocalMachine_op, args); });
    return key;
}

// Takes the handle's address because the parameter goes both ways: close_key's null is what ends
// up in the caller's variable.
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
        // The message is built anew for every call, because I_RpcSendReceive replaces its buffer
        // and length with those of the reply.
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
// Wall time is needed here: the client spends part of each call waiting for another process, and
// that would not show in its own CPU time.
BENCHMARK(BM_BaselineRawCall20to8)->UseRealTime();

void BM_StubCallOnHandle(benchmark::State &state) {
    Child c;
    start(c);
    RPC_STATUS st = 0;
    // Opened once, outside the timed loop. The handle carries its association with it, so the
    // calls in the loop do not go through bind_name.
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
    // The handle is closed while the child still runs, since the close is itself a remote call.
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
        // The tests run from left to right, so the close is tried only on a handle that was really
        // opened, and a status other than 0 from it counts as a failure.
        if (st || !key || close_local(&key)) {
            state.SkipWithError("open or close failed");
            break;
        }
    }
    end(c);
}
BENCHMARK(BM_StubOpenAndCloseByName)->UseRealTime();

// ---- The lookups --------------------------------------------------------------------------

// What the child's lookup calls carried and how long its stubs and managers took, in a page
// shared with the parent.
struct Seen {
    // Counts on past 64 although the arrays do not. The sizes of one lookup are taken from the
    // first slots, which works because each round of a benchmark repeats the same lookup.
    uint32_t calls;
    uint32_t request[64], reply[64];
    double server_us;
};
// Null until lookup_server maps it. The page is kept and used again by later children, so the
// benchmarks reset its counters themselves.
Seen *Shared;

double now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// The lookup operations are timed and measured around the server frame.
void measured(RpcMessage *m) {
    // Calls past the last slot all land in slot 63, so with calls at 70 the write stays inside the
    // arrays and slots 0 to 62 keep the earliest sizes.
    uint32_t n = Shared->calls < 64 ? Shared->calls : 63;
    // Has to be saved before ndrstub::serve, which leaves the reply's length in the same field.
    Shared->request[n] = m->buffer_length;
    double a = now_us();
    ndrstub::serve(m);
    Shared->server_us += now_us() - a;
    Shared->reply[n] = m->buffer_length;
    // Done before this routine returns, and so before the reply goes out. Once the client has its
    // answer, the parent can read complete figures without a lock.
    Shared->calls++;
}

// The raw baseline: as many bytes back as the request's first word asks for.
void raw_sized(RpcMessage *m) {
    // The wanted size is copied out before I_RpcGetBuffer puts the reply buffer in place of the
    // request. A request shorter than 4 bytes gets an empty reply.
    uint32_t want = 0;
    if (m->buffer_length >= 4)
        memcpy(&want, m->buffer, 4);
    m->buffer_length = want;
    if (I_RpcGetBuffer(m) != RPC_S_OK)
        RpcRaiseException(RPC_S_OUT_OF_MEMORY);
    memset(m->buffer, 0, want);
}
RpcDispatchFn SizedOps[] = {raw_sized};
RpcDispatchTable SizedTable = {1, SizedOps};
RpcInterfaceRecord SizedIf = {
    sizeof(RpcInterfaceRecord),
    {{0x6f7a6b32, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 2}}, 1, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    &SizedTable,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr};

// One address serves as policy, server and domain handle alike, as the managers below do not look
// at the handles they are given.
char Handle;

uint32_t l_open(char *, lsarpc::LSAPR_OBJECT_ATTRIBUTES *, uint32_t, LSAPR_HANDLE *h) {
    *h = &Handle;
    return 0;
}
uint32_t l_close(LSAPR_HANDLE *h) {
    *h = nullptr;
    return 0;
}
uint32_t l_lookup_names(LSAPR_HANDLE, uint32_t count, MBSCHAR_STRING *,
                        LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_SIDS *sids,
                        uint32_t, uint32_t *mapped) {
    // Any array already in the structure is released before its pointer is overwritten.
    lmfree(sids->Sids);
    sids->Entries = count;
    // A count of 0 still allocates one element, so the pointer does not depend on how the
    // allocator treats a size of zero.
    sids->Sids =
        static_cast<LSA_TRANSLATED_SID *>(lmcalloc(count ? count : 1, sizeof(LSA_TRANSLATED_SID)));
    // The last field is the index into the domain list, 0 for the single domain built below. Name
    // 5, for example, gets relative id 1005.
    for (uint32_t i = 0; i < count; i++)
        sids->Sids[i] = {1, 1000 + i, 0};
    auto *d = static_cast<LSAPR_REFERENCED_DOMAIN_LIST *>(
        lmcalloc(1, sizeof(LSAPR_REFERENCED_DOMAIN_LIST)));
    d->Entries = d->MaxEntries = 1;
    d->Domains =
        static_cast<LSAPR_TRUST_INFORMATION *>(lmcalloc(1, sizeof(LSAPR_TRUST_INFORMATION)));
    // Lengths are in bytes: three UTF-16 characters make 6. The buffer has 8 zeroed bytes, which
    // leaves a terminator after the text.
    d->Domains[0].Name.Length = d->Domains[0].Name.MaximumLength = 6;
    d->Domains[0].Name.Buffer = static_cast<char *>(lmcalloc(1, 8));
    memcpy(d->Domains[0].Name.Buffer, "D\0O\0M\0", 6);
    *domains = d;
    *mapped = count;
    return 0;
}

uint32_t s_connect(uint16_t *, SAMPR_HANDLE *h, uint32_t) {
    *h = &Handle;
    return 0;
}
uint32_t s_close(SAMPR_HANDLE *h) {
    *h = nullptr;
    return 0;
}
uint32_t s_open_domain(SAMPR_HANDLE, uint32_t, PSID, SAMPR_HANDLE *h) {
    *h = &Handle;
    return 0;
}
uint32_t s_lookup_ids(SAMPR_HANDLE, uint32_t count, uint32_t *rids,
                      SAMPR_RETURNED_USTRING_ARRAY *names, SAMPR_ULONG_ARRAY *use) {
    names->Count = use->Count = count;
    names->Element = static_cast<MBSCHAR_STRING *>(lmcalloc(count, sizeof(MBSCHAR_STRING)));
    use->Element = static_cast<uint32_t *>(lmcalloc(count, sizeof(uint32_t)));
    for (uint32_t i = 0; i < count; i++) {
        use->Element[i] = 1;
        std::string t = "user" + std::to_string(rids[i]);
        MBSCHAR_STRING &e = names->Element[i];
        // Two bytes per character and no terminator: id 1000 gives "user1000", 8 characters and 16
        // bytes, while id 10999 gives 18 bytes.
        e.Length = e.MaximumLength = (uint16_t)(2 * t.size());
        e.Buffer = static_cast<char *>(lmcalloc(1, e.MaximumLength));
        // Only the low byte of each UTF-16 unit is written. The high bytes are already zero from
        // lmcalloc.
        for (size_t k = 0; k < t.size(); k++)
            e.Buffer[2 * k] = t[k];
    }
    return 0;
}

Child lookup_server() {
    // The page must be mapped shared before the fork, or the child's figures would stay in its own
    // copy of the memory.
    if (!Shared) {
        void *p =
            mmap(nullptr, sizeof(Seen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        Shared = p == MAP_FAILED ? nullptr : static_cast<Seen *>(p);
        if (!Shared)
            return {};
    }
    int p[2];
    if (pipe(p) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        using ndrstub::manager;
        // Unlike in server(), the other slots stay empty, so a benchmark may call only the
        // operations that are given a manager here.
        std::vector<ndrstub::Manager> lm(lsarpc::OperationCount);
        lm[lsarpc::LsarOpenPolicy2_op] = manager<l_open>;
        lm[lsarpc::LsarClose_op] = manager<l_close>;
        lm[lsarpc::LsarLookupNames_op] = manager<l_lookup_names>;
        std::vector<ndrstub::Manager> sm(samr::OperationCount);
        sm[samr::SamrConnect_op] = manager<s_connect>;
        sm[samr::SamrCloseHandle_op] = manager<s_close>;
        sm[samr::SamrOpenDomain_op] = manager<s_open_domain>;
        sm[samr::SamrLookupIdsInDomain_op] = manager<s_lookup_ids>;
        static ndrstub::Server ls(lsarpc::stubs(), lsarpc::ClientRecord, lm);
        static ndrstub::Server ss(samr::stubs(), samr::ClientRecord, sm);
        // Every slot goes through the measuring frame; the opens are reset by the parent.
        static std::vector<RpcDispatchFn> lr(lsarpc::OperationCount, measured);
        static std::vector<RpcDispatchFn> sr(samr::OperationCount, measured);
        // The table keeps a bare pointer into the vector, so the vector must not grow and has to
        // live as long as the server does.
        static RpcDispatchTable lt = {(uint32_t)lr.size(), lr.data()};
        static RpcDispatchTable st = {(uint32_t)sr.size(), sr.data()};
        // The swap comes before registration, so that calls reach measured, which runs the usual
        // server frame itself.
        ls.record()->dispatch = &lt;
        ss.record()->dispatch = &st;
        RpcServerRegisterIf(ls.record(), nullptr, nullptr);
        RpcServerRegisterIf(ss.record(), nullptr, nullptr);
        // This interface keeps its own dispatch table and does not pass through measured, so the
        // raw baseline calls leave the figures in Shared unchanged.
        RpcServerRegisterIf(&SizedIf, nullptr, nullptr);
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

RPC_BINDING_HANDLE bind_any(void *) {
    return bind_name(nullptr);
}

// Raw calls of the sizes the lookup's calls carried (from index `first` of what the child saw),
// on one association; the mean time of one round of them, in microseconds.
double raw_rounds(const Child &c, uint32_t first, uint32_t last, int rounds) {
    RPC_BINDING_HANDLE b = nullptr;
    std::string s = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(c.port) + "]";
    RpcBindingFromStringBinding(s.c_str(), &b);
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (uint32_t i = first; i < last && i < 64; i++)
        sizes.push_back({Shared->request[i], Shared->reply[i]});
    double a = 0;
    // Runs rounds + 1 passes: with 50, pass 0 connects and binds, and passes 1 to 50 are timed and
    // divided by 50.
    for (int r = 0; r <= rounds; r++) {
        if (r == 1)
            a = now_us(); // the first round makes the association
        for (auto [req, rep] : sizes) {
            RpcMessage m = {};
            m.binding = b;
            m.interface_info = &SizedIf;
            m.proc_num = 0 | RPC_PROC_VALID;
            m.buffer_length = req;
            if (I_RpcGetBuffer(&m) != RPC_S_OK)
                return -1;
            // Clear first, then store the reply size in the first word, where raw_sized looks for
            // it. The request must hold at least 4 bytes, which a lookup's does, as its context
            // handle alone takes 20.
            memset(m.buffer, 0, req);
            memcpy(m.buffer, &rep, 4);
            RPC_STATUS st = I_RpcSendReceive(&m);
            I_RpcFreeBuffer(&m);
            if (st != RPC_S_OK)
                return -1;
        }
    }
    double t = (now_us() - a) / rounds;
    RpcBindingFree(&b);
    return t;
}

// The row's figures: server time and raw time per lookup, and the client's own share.
void report(benchmark::State &state, double total_us, double server_us, double raw_us) {
    state.counters["server_us"] = server_us;
    state.counters["raw_us"] = raw_us;
    state.counters["client_pct"] = 100.0 * (total_us - server_us - raw_us) / total_us;
}

// Owns the characters that Names points to, so it must not change once Names is filled.
std::vector<std::string> NameTexts;
std::vector<MBSCHAR_STRING> Names;

void BM_LsaICLookupNames1000(benchmark::State &state) {
    Child c = lookup_server();
    Binding = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(c.port) + "]";
    lsarpc::set_client_binding(bind_name, unbind_name);
    lsarpc::set_client_wide_binding(bind_any, unbind_name);
    // The library may run a benchmark function several times while it settles the iteration count,
    // so the names are built on the first run only.
    if (Names.empty()) {
        for (int i = 0; i < 1000; i++)
            NameTexts.push_back("TESTDOM\\user" + std::to_string(i));
        // A separate pass, because a growing vector moves its strings, and short ones keep their
        // characters inside the object. Pointers taken during the first loop could be left
        // dangling.
        for (const std::string &n : NameTexts)
            Names.push_back({(uint16_t)n.size(), (uint16_t)(n.size() + 1), (char *)n.c_str()});
    }
    char server[] = "\\\\s";
    lsarpc::LSAPR_OBJECT_ATTRIBUTES oa{};
    oa.Length = sizeof oa;
    lsarpc::LSAPR_OBJECT_ATTRIBUTES *oap = &oa;
    char *sp = server;
    uint32_t access = 0x800;
    void *policy = nullptr;
    void **out = &policy;
    void *args[] = {&sp, &oap, &access, &out, nullptr};
    RPC_STATUS st =
        rpc_guarded([&] { ndrstub::call(lsarpc::stubs(), lsarpc::LsarOpenPolicy2_op, args); });
    if (st || !policy) {
        state.SkipWithError("open failed");
        end(c);
        return;
    }
    // The open went through measured as well. Resetting here makes slot 0 the first call of the
    // first lookup and keeps the open out of the server's time.
    Shared->calls = 0;
    Shared->server_us = 0;
    double a = now_us();
    int64_t n = 0;
    for (auto _ : state) {
        LSAPR_REFERENCED_DOMAIN_LIST *domains = nullptr;
        LSA_TRANSLATED_SID *sids = nullptr;
        uint32_t mapped = 0;
        NTSTATUS s = LsaICLookupNames(policy, 1000, Names.data(), &domains, &sids, 1, &mapped);
        if (s != 0 || mapped != 1000) {
            state.SkipWithError("lookup failed");
            break;
        }
        LsaFreeMemory(sids);
        // Every domain name is an allocation of its own, so the names go first, then the array
        // that holds them, then the list.
        for (uint32_t i = 0; i < domains->Entries; i++)
            lmfree(domains->Domains[i].Name.Buffer);
        lmfree(domains->Domains);
        LsaFreeMemory(domains);
        n++;
    }
    double total = n ? (now_us() - a) / n : 0;
    if (n) {
        // Calls per lookup: 40 lookups that made 120 calls give 3, so slots 0 to 2 describe one
        // whole lookup.
        uint32_t per = Shared->calls / uint32_t(n);
        // The raw rounds run after the timed loop but before end(c), since the same child answers
        // them.
        report(state, total, Shared->server_us / n, raw_rounds(c, 0, per, 50));
    }
    end(c);
}
BENCHMARK(BM_LsaICLookupNames1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SamLookupIdsInDomain10000(benchmark::State &state) {
    Child c = lookup_server();
    Binding = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(c.port) + "]";
    samr::set_client_binding(bind_any, unbind_name);
    uint16_t wide[] = {'\\', '\\', 's', 0};
    uint16_t *wp = wide;
    uint32_t access = 0x20;
    void *server = nullptr, *domain = nullptr;
    void **out = &server;
    // The handle comes before the access mask here, unlike in the LSA open. The order follows the
    // parameters of s_connect.
    void *cargs[] = {&wp, &out, &access, nullptr};
    RPC_STATUS st = rpc_guarded([&] { ndrstub::call(samr::stubs(), samr::SamrConnect_op, cargs); });
    uint8_t sid[] = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    void *sidp = sid;
    uint32_t daccess = 0x200;
    void **dout = &domain;
    void *dargs[] = {&server, &daccess, &sidp, &dout, nullptr};
    // The domain is opened through the server handle, so this waits for a good connect. If either
    // step fails, domain stays null and the one test below covers both.
    if (!st && server)
        st = rpc_guarded([&] { ndrstub::call(samr::stubs(), samr::SamrOpenDomain_op, dargs); });
    if (st || !domain) {
        state.SkipWithError("open failed");
        end(c);
        return;
    }
    std::vector<uint32_t> rids(10000);
    // Ids 1000 to 10999, all different, so the names that come back are 8 or 9 characters long.
    for (uint32_t i = 0; i < rids.size(); i++)
        rids[i] = 1000 + i;
    // The connect and the domain open were counted too, and are dropped here before the lookups
    // start.
    Shared->calls = 0;
    Shared->server_us = 0;
    double a = now_us();
    int64_t n = 0;
    for (auto _ : state) {
        MBSCHAR_STRING *names = nullptr;
        uint32_t *uses = nullptr;
        NTSTATUS s =
            C_SamLookupIdsInDomain(domain, uint32_t(rids.size()), rids.data(), &names, &uses);
        if (s != 0) {
            state.SkipWithError("lookup failed");
            break;
        }
        C_SamFreeMemory(names);
        C_SamFreeMemory(uses);
        n++;
    }
    double total = n ? (now_us() - a) / n : 0;
    if (n) {
        uint32_t per = Shared->calls / uint32_t(n);
        // Shows into how many pieces the library split one lookup. raw_rounds replays at most 64
        // of them.
        state.counters["calls"] = per;
        report(state, total, Shared->server_us / n, raw_rounds(c, 0, per, 20));
    }
    end(c);
}
BENCHMARK(BM_SamLookupIdsInDomain10000)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
