// winsif over ncacn_ip_tcp on loopback: a child serves the interface's server stubs and managers
// over a scratch name database of 6000 names; this process calls through the interface's client
// frame. Rows: WinsStatusNew (command 1) calls, WinsRecordAction register-and-query pairs of new
// names, and WinsGetDbRecsByName of 5000 records (a hand-made request to the last byte of the
// reply, which the client frame cannot read yet).
// Baseline in the same run: a raw run-time call of 8 bytes each way on one association, without
// marshalling.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "rpc/exception.h"
#include "rpc/ndrstub.h"
#include "rpc/rpcint.h"
#include "wins/nms.h"
#include "wins/nmsdb.h"
#include "wins/winscnf.h"
#include "wins/winsintf.h"
#include "wins/winsrpl.h"

// The transport and the replicators as the name handling and the managers call them.
DialogueHandle CommDatagramInitiator{1, nullptr};
// Reports success and drops the reply, so no traffic from the name handling leaves the child
// during a run.
uint32_t comm_send_reply(const DialogueHandle *, void *, uint32_t) {
    return 0;
}
uint32_t comm_send_to_address(const DialogueHandle *, const WinsAddress *, void *, uint32_t) {
    return 0;
}
uint32_t comm_end_dialogue(const DialogueHandle *) {
    return 0;
}
// Only the IPv4 word is compared; the result is 1 for different addresses and 0 for equal ones.
int comm_addresses_differ(const WinsAddress *a, const WinsAddress *b) {
    return a->IpAddress != b->IpAddress;
}
void rpl_notify_push_partners(int, uint32_t, const WinsAddress *, const WinsAddress *) {}
// The message belongs to this function once it is posted. No replicator runs here to consume it,
// so it is freed at once; otherwise each post would leak one.
uint32_t rpl_post_request(uint32_t, const DialogueHandle *, void *message, uint32_t, void *,
                          void *) {
    MscFree(message);
    return 0;
}
// A lookup only: the add flag is ignored and an unknown address ends in WINS_EXC_FAILURE. Ids are
// walked from 0, entries that are not active are passed over, and *owner is written only on a
// match.
uint32_t rpl_find_or_add_owner(const NmsDbAddress *address, int *, uint32_t *owner, int, uint32_t,
                               const uint64_t *, uint64_t *, const uint32_t *, uint32_t *) {
    for (uint32_t id = 0; id < NmsDbGetOwnerCount(); id++) {
        NmsDbOwnerEntry e{};
        if (NmsDbGetOwnerEntry(id, &e) && e.state == NMSDB_OWNER_ACTIVE &&
            e.address.ip == address->ip) {
            *owner = id;
            return 0;
        }
    }
    return WINS_EXC_FAILURE;
}

namespace {

using namespace winsif;

// Must stay above the default of WantedRecords, or the by-name benchmark could not get its 5000
// records from the names registered at start.
const uint32_t kNames = 6000;
const uint32_t kLocal = 0x7F000001;
// Read once during static initialisation. The by-name benchmark fails when the reply holds any
// other count, so the variable must not ask for more records than the database has.
uint32_t WantedRecords = getenv("WANTED") ? uint32_t(atoi(getenv("WANTED"))) : 5000;

int allow() {
    return 1;
}

// Builds a 16-byte name: text cut or padded with spaces to 15 bytes, then 0x20 as the last byte.
// For example, "BENCH" and 7 give "BENCH000000007", one space and 0x20.
std::vector<uint8_t> name_of(const char *prefix, uint32_t i) {
    char buf[32];
    snprintf(buf, sizeof buf, "%s%09u", prefix, i);
    std::vector<uint8_t> v(16, ' ');
    memcpy(v.data(), buf, strlen(buf) < 15 ? strlen(buf) : 15);
    v[15] = 0x20;
    return v;
}

// The baseline's routine: 8 bytes back, whatever came.
void raw8(RpcMessage *m) {
    // The length is the size being asked for, so it has to be set before I_RpcGetBuffer.
    m->buffer_length = 8;
    if (I_RpcGetBuffer(m) != RPC_S_OK)
        RpcRaiseException(RPC_S_OUT_OF_MEMORY);
    memset(m->buffer, 0, 8);
}
RpcDispatchFn RawOps[] = {raw8};
RpcDispatchTable RawTable = {1, RawOps};
// Both sides use this one record: the child registers it and BM_RawCall names it in its message,
// so the identifiers cannot drift apart. RawTable holds one routine, hence procedure number 0 is
// the only valid one.
RpcInterfaceRecord RawIf = {
    sizeof(RpcInterfaceRecord),
    {{0x6f7a6b31, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 2}}, 1, 0},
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

// A pid of -1 means no process was started, and a port of 0 means no usable server; end() relies
// on the first and ready() on both.
struct Child {
    pid_t pid = -1;
    int port = 0;
    std::string dir;
};

// The name database in a scratch root with kNames names registered as an administrator would.
bool fill_database(const std::string &dir) {
    // Runs in the child after the fork, so this process keeps its own environment.
    setenv("OZK_ROOT", dir.c_str(), 1);
    mkdir((dir + "/wins").c_str(), 0755);
    // Static because WinsCnf keeps a pointer into the string's characters, which must outlive this
    // function.
    static std::string rows = dir + "/wins/wins.gdb";
    ExcProcessInit();
    ExcThreadInit();
    WinsCnf.DbFileName = rows.data();
    WinsCnf.LoggingOn = 0;
    WinsCnf.RefreshInterval = 600;
    WinsLocalAddress = WinsAddress{4, kLocal, 0};
    NmsDbSetVersionCounter(1);
    if (NameDbInit())
        return false;
    NameDbEndSession();
    NmsSetServerState(WINS_SERVER_STEADY);
    WinsIntfCheckCaller = allow;
    for (uint32_t i = 0; i < kNames; i++) {
        std::vector<uint8_t> n = name_of("BENCH", i);
        WINSINTF_RECORD_ACTION_T r{};
        r.Cmd_e = 0;
        r.pName = n.data();
        r.NameLen = 16;
        r.Add = {0, 4, 0x0A000000u + i};
        r.NodeTyp = 1;
        WINSINTF_RECORD_ACTION_T *p = &r;
        if (intf_record_action(&p))
            return false;
    }
    return true;
}

// Returns only after the child has filled its database and sent its port through the pipe, so that
// setup stays out of the timed loops. A failed fill sends port 0.
Child server() {
    Child c;
    char tmpl[] = "/tmp/wins_intf_bench.XXXXXX";
    c.dir = mkdtemp(tmpl);
    int p[2];
    if (pipe(p) != 0)
        return c;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        int port = 0;
        if (fill_database(c.dir)) {
            RpcServerRegisterIf(WinsIfServerIfHandle, nullptr, nullptr);
            RpcServerRegisterIf(&RawIf, nullptr, nullptr);
            // No endpoint is given, so the run-time picks the port; it is then read back from the
            // text form of the first binding.
            RpcServerUseProtseqEp("ncacn_ip_tcp", 2000, nullptr, nullptr);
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
        // With a last argument of 0 this call blocks while the server listens, so the child
        // normally stays here until end() kills it.
        if (port)
            RpcServerListen(1, 2000, 0);
        // _exit skips the exit handlers and static destructors inherited through the fork, which
        // belong to the parent.
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early gives end of file; with it open,
    // the read below would wait for ever.
    close(p[1]);
    c.pid = pid;
    if (read(p[0], &c.port, sizeof c.port) != sizeof c.port)
        c.port = 0;
    close(p[0]);
    return c;
}

void end(Child &c) {
    if (c.pid > 0) {
        kill(c.pid, SIGKILL);
        // Waiting reaps the child and makes sure it has stopped using the directory before that is
        // removed.
        waitpid(c.pid, nullptr, 0);
    }
    if (!c.dir.empty())
        system(("rm -rf '" + c.dir + "'").c_str());
}

Child Served;
RPC_BINDING_HANDLE Binding;

// The first benchmark to run starts the server and the later ones share it. A child that reported
// port 0 still has a pid, so it is not started again and each benchmark is skipped with an error.
bool ready(benchmark::State &state) {
    if (!Served.pid || Served.pid < 0) {
        Served = server();
        atexit([] { end(Served); });
        std::string text = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(Served.port) + "]";
        RpcBindingFromStringBinding(text.c_str(), &Binding);
        set_implicit_binding(&Binding);
    }
    if (!Served.port || !Binding) {
        state.SkipWithError("no server");
        return false;
    }
    return true;
}

// Folds two kinds of failure into one value: a raised exception wins over the manager's return
// value, and 0 means that neither occurred.
uint32_t call(Opnum op, void **args) {
    uint32_t st = 0;
    RPC_STATUS raised = rpc_guarded([&] { st = ndrstub::call(stubs(), op, args); });
    return raised ? raised : st;
}

void BM_RawCall(benchmark::State &state) {
    if (!ready(state))
        return;
    for (auto _ : state) {
        RpcMessage m = {};
        m.binding = Binding;
        m.interface_info = &RawIf;
        m.proc_num = 0 | RPC_PROC_VALID;
        m.buffer_length = 8;
        if (I_RpcGetBuffer(&m) != RPC_S_OK) {
            state.SkipWithError("buffer");
            return;
        }
        memset(m.buffer, 0, 8);
        if (I_RpcSendReceive(&m) != RPC_S_OK) {
            state.SkipWithError("call");
            return;
        }
        I_RpcFreeBuffer(&m);
    }
    state.SetItemsProcessed(state.iterations());
}
// Real time is used because much of the work happens in the child, whose CPU time is not counted
// for this process.
BENCHMARK(BM_RawCall)->UseRealTime();

void BM_WinsStatusNew(benchmark::State &state) {
    if (!ready(state))
        return;
    for (auto _ : state) {
        uint32_t command = 1;
        WINSINTF_RESULTS_NEW_T results{};
        WINSINTF_RESULTS_NEW_T *r = &results;
        void *args[] = {&command, &r, nullptr};
        if (call(WinsStatusNew_op, args)) {
            state.SkipWithError("status");
            return;
        }
        // The result structure is on the stack, so only the arrays allocated for its pointers are
        // freed, once per call.
        lmfree(results.pAddVersMaps);
        lmfree(results.WinsStat.pRplPnrs);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WinsStatusNew)->UseRealTime();

void BM_RegisterAndQuery(benchmark::State &state) {
    if (!ready(state))
        return;
    // Static because the library may run this function several times with growing iteration
    // counts; restarting at 0 would register names that already exist.
    static uint32_t next;
    for (auto _ : state) {
        std::vector<uint8_t> n = name_of("PAIR", next++);
        // Command 0 registers the name and 4 queries it. Both use the same address, since next
        // moves on only once per pair.
        for (uint32_t cmd : {0u, 4u}) {
            WINSINTF_RECORD_ACTION_T r{};
            r.Cmd_e = cmd;
            r.pName = n.data();
            r.NameLen = 16;
            r.Add = {0, 4, 0x0B000000u + next};
            r.NodeTyp = 1;
            WINSINTF_RECORD_ACTION_T *p = &r;
            // Each entry of args is the address of a parameter, and this parameter is itself a
            // pointer to a pointer, hence the extra level.
            WINSINTF_RECORD_ACTION_T **pp = &p;
            void *args[] = {&pp, nullptr};
            if (call(WinsRecordAction_op, args)) {
                state.SkipWithError("record action");
                return;
            }
            // The call may replace the record with an allocated one. The members go first, as they
            // are reached through p; the stack record must not be freed.
            if (p != &r) {
                lmfree(p->pName);
                lmfree(p->pAdd);
                lmfree(p);
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegisterAndQuery)->UseRealTime();

// The request by hand and the reply up to its last byte, unparsed: this process's client frame
// does not read this reply yet (it raises 1734 on the array of records).
void BM_GetDbRecsByName5000(benchmark::State &state) {
    if (!ready(state))
        return;
    // Six 4-byte words need no padding, so the request is 24 bytes with the wanted count at offset
    // 16.
    const uint32_t words[6] = {0, 0, 0, 0, WantedRecords,
                               0}; // owner, position, name, length, wanted, static
    for (auto _ : state) {
        RpcMessage m = {};
        m.binding = Binding;
        m.interface_info = const_cast<RpcInterfaceRecord *>(&ClientRecord);
        m.proc_num = WinsGetDbRecsByName_op | RPC_PROC_VALID;
        m.buffer_length = sizeof words;
        if (I_RpcGetBuffer(&m) != RPC_S_OK) {
            state.SkipWithError("buffer");
            return;
        }
        memcpy(m.buffer, words, sizeof words);
        RPC_STATUS st = I_RpcSendReceive(&m);
        const uint8_t *r = static_cast<const uint8_t *>(m.buffer);
        // The count is at offset 8, low byte first: 88 13 00 00 is 5000. A failed call or a reply
        // under 16 bytes counts as 0 records.
        uint32_t records =
            st || m.buffer_length < 16 ? 0 : uint32_t(r[8] | r[9] << 8 | r[10] << 16 | r[11] << 24);
        // Saved now because the message's buffer is given back before the counter is set.
        uint32_t length = m.buffer_length;
        I_RpcFreeBuffer(&m);
        if (st || records != WantedRecords) {
            static char why[64];
            snprintf(why, sizeof why, "by name: %d, %u records", st, records);
            state.SkipWithError(why);
            return;
        }
        state.counters["reply_bytes"] = length;
    }
    state.SetItemsProcessed(state.iterations() * WantedRecords);
}
BENCHMARK(BM_GetDbRecsByName5000)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
