// The connection-oriented RPC server's data routine over an in-process pipe transport: the
// first byte chooses how the rest of the input is cut into writes, each write reaches the
// server as one data indication, then the pipe is closed. Nothing may crash or leak.
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>

#include "core/alloc.h"
#include "rpc/rpcint.h"
#include "rpctest.h"

namespace {

struct Slot {
    std::string in;
    bool closed = false;
};
std::map<intptr_t, Slot> Slots;
intptr_t NextSlot = 1;

RPC_STATUS f_createaddr(const char *, const char *endpoint, void **addr) {
    *addr = lmstrdup(endpoint ? endpoint : "");
    return *addr ? RPC_S_OK : RPC_S_OUT_OF_MEMORY;
}
void f_freeaddr(void *addr) {
    lmfree(addr);
}
void *f_dupaddr(const void *addr) {
    return lmstrdup(static_cast<const char *>(addr));
}
int f_cmpaddr(const void *a, const void *b) {
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}
RPC_STATUS f_close(intptr_t fd) {
    Slots.erase(fd);
    return RPC_S_OK;
}
RPC_STATUS f_send(intptr_t, const void *, uint32_t) {
    return RPC_S_OK;
}
RPC_STATUS f_receive(intptr_t fd, void *buffer, uint32_t *length) {
    std::string &in = Slots[fd].in;
    uint32_t n = *length < in.size() ? *length : (uint32_t)in.size();
    memcpy(buffer, in.data(), n);
    in.erase(0, n);
    *length = n;
    return RPC_S_OK;
}
RPC_STATUS f_setup(const char *, void *, void *, uint32_t, intptr_t *fd) {
    *fd = 0x100000;
    return RPC_S_OK;
}
RPC_STATUS f_accept(intptr_t *, void *, intptr_t *fd) {
    *fd = NextSlot++;
    Slots[*fd];
    return RPC_S_OK;
}
RPC_STATUS f_ok(intptr_t) {
    return RPC_S_OK;
}
RPC_STATUS f_listen(intptr_t, uint32_t) {
    return RPC_S_OK;
}

RpcTransportOps Pipe = [] {
    RpcTransportOps o = {};
    o.version = 1;
    o.max_frag = 2048;
    o.createaddr = f_createaddr;
    o.freeaddr = f_freeaddr;
    o.dupaddr = f_dupaddr;
    o.cmpaddr = f_cmpaddr;
    o.close = f_close;
    o.send = f_send;
    o.receive = f_receive;
    o.setup_endpoint = f_setup;
    o.listen = f_listen;
    o.receive_connection = f_accept;
    o.unbind = f_ok;
    o.nopoll = 1;
    return o;
}();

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

const uint8_t *Data;
size_t Size;
RpcBindingRecord *Endpoint;

void settle() {
    for (int i = 0; i < 50; i++)
        task_swtch();
}

void one_input() {
    static bool ready;
    if (!ready) {
        RpcServerRegisterIf(&If, nullptr, nullptr);
        rpc__server_use_my_protseq_ep("ncacn_np", 10000000, "\\PIPE\\fuzz", nullptr, &Pipe);
        rpc__call_init(10000000);
        Endpoint = rpc__binding_lookup("ncacn_np", "\\PIPE\\fuzz");
        ready = true;
    }
    if (!Endpoint || Size == 0)
        return;
    intptr_t slot = NextSlot;
    rpc__ozksrv_connectind(Endpoint);
    settle();
    RpcAssociation *a = rpc__ozksrv_lookup_assoc(Endpoint, slot);
    size_t cut = 1 + (size_t)Data[0] * 8;
    for (size_t off = 1; a && off < Size; off += cut) {
        size_t n = Size - off < cut ? Size - off : cut;
        Slots[slot].in.append(reinterpret_cast<const char *>(Data + off), n);
        rpc__ozksrv_dataind(a);
        settle();
        a = rpc__ozksrv_lookup_assoc(Endpoint, slot);
    }
    if (a)
        rpc__ozksrv_disconnect(a);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Data = data;
    Size = size;
    rpctest::spawn(one_input);
    rpctest::run_tasks();
    return 0;
}
