// The connection-oriented RPC server's data routine over an in-process pipe transport: the
// first byte chooses how the rest of the input is cut into writes, each write reaches the
// server as one data indication, then the pipe is closed. The server's own connect and call
// tasks run on the harness's loop (fuzz/harness.h); NTLMSSP is the registered authentication
// service, checked against an accounts database with one user. Nothing may crash or leak.
#include "harness.h"

#include <stdint.h>
#include <string.h>

#include <map>
#include <string>

#include "core/alloc.h"
#include "ledger/ledger.h"
#include "ledger_fixture.h"
#include "rpc/ntlmcheck.h"
#include "rpc/rpcint.h"
#include "copipe.h"
#include "tasks/queue.h"

namespace {

using copipe::NextSlot;
using copipe::Pipe;
using copipe::Slots;

void reply(RpcMessage *m, const void *data, uint32_t n) {
    m->buffer_length = n;
    if (I_RpcGetBuffer(m) != RPC_S_OK)
        RpcRaiseException(RPC_S_OUT_OF_MEMORY);
    if (data)
        memcpy(m->buffer, data, n);
    else
        memset(m->buffer, 0x5A, n);
}
void op_echo(RpcMessage *m) {
    reply(m, m->buffer, m->buffer_length);
}
void op_size(RpcMessage *m) {
    uint32_t n = 0;
    if (m->buffer_length >= 4)
        memcpy(&n, m->buffer, 4);
    reply(m, nullptr, n % 20000);
}
void op_raise(RpcMessage *) {
    RpcRaiseException(5);
}
RpcDispatchFn Ops[] = {op_echo, op_size, op_raise};
RpcDispatchTable Table = {3, Ops};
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

// The longest a bind's worker waits for the auth3 is well inside this.
constexpr int kSettleLimit = 3600;

struct RpcBed {
    RpcBindingRecord *endpoint = nullptr;

    // Everything that outlives one input: the accounts, the interface, the endpoint, the tasks.
    void init() {
        fixture::provision(true);
        if (SamIInitialize(0) != 0)
            abort();
        uint8_t nt[16], lm[16];
        fixture::owfs("Secret-1", nt, lm);
        LedgerAddUser("tuser", "lmworld", nullptr);
        LedgerSetPassword("tuser", nt, lm);
        RpcServerRegisterIf(&If, nullptr, nullptr);
        RpcNtlmsspUseLedger();
        RpcServerRegisterAuthInfo("OZKFUZZ", RPC_C_AUTHN_WINNT, nullptr, nullptr);
        rpc__server_use_my_protseq_ep("ncacn_np", 10000000, "\\PIPE\\fuzz", nullptr, &Pipe);
        if (rpc__call_init(10000000) != RPC_S_OK)
            abort();
        endpoint = rpc__binding_lookup("ncacn_np", "\\PIPE\\fuzz");
        task_start();
        fuzz::Loop::run();
    }

    void one_input(const uint8_t *data, size_t size) {
        if (!endpoint || size == 0)
            return;
        intptr_t slot = NextSlot;
        rpc__ozksrv_connectind(endpoint);
        fuzz::Loop::run();
        RpcAssociation *a = rpc__ozksrv_lookup_assoc(endpoint, slot);
        size_t cut = 1 + (size_t)data[0] * 8;
        for (size_t off = 1; a && off < size; off += cut) {
            size_t n = size - off < cut ? size - off : cut;
            Slots[slot].in.append(reinterpret_cast<const char *>(data + off), n);
            rpc__ozksrv_dataind(a);
            fuzz::Loop::run();
            a = rpc__ozksrv_lookup_assoc(endpoint, slot);
        }
        // The client closes its end, as ozk.srv reports it; the scheduler task does not wait
        // for the close (rpc__ozksrv_disconnect would pause it): the loop runs it to its end.
        if (a)
            queue_put(rpc_g_server_callq, reinterpret_cast<intptr_t>(a), POLLHUP);
        fuzz::Loop::run();
        fuzz::Loop::expire(kSettleLimit);
        Slots.erase(slot);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::entry<RpcBed>(data, size);
}
