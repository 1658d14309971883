// An in-process pipe transport for the connection-oriented RPC server: each accepted
// connection is a slot whose input the target fills and whose latest reply it can read; the
// server is told of new data with rpc__ozksrv_dataind, as ozk.srv tells it.
#pragma once

#include <stdint.h>
#include <string.h>

#include <map>
#include <string>

#include "core/alloc.h"
#include "rpc/rpcint.h"

namespace copipe {

struct Slot {
    std::string in;   // what the client wrote and the server has not read
    std::string last; // the server's latest PDU
    bool closed = false;
};
inline std::map<intptr_t, Slot> Slots;
inline intptr_t NextSlot = 1;

inline RPC_STATUS f_createaddr(const char *, const char *endpoint, void **addr) {
    *addr = lmstrdup(endpoint ? endpoint : "");
    return *addr ? RPC_S_OK : RPC_S_OUT_OF_MEMORY;
}
inline void f_freeaddr(void *addr) {
    lmfree(addr);
}
inline void *f_dupaddr(const void *addr) {
    return lmstrdup(static_cast<const char *>(addr));
}
inline int f_cmpaddr(const void *a, const void *b) {
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}
inline RPC_STATUS f_close(intptr_t fd) {
    Slots.erase(fd);
    return RPC_S_OK;
}
inline RPC_STATUS f_send(intptr_t fd, const void *data, uint32_t length) {
    auto it = Slots.find(fd);
    if (it != Slots.end())
        it->second.last.assign(static_cast<const char *>(data), length);
    return RPC_S_OK;
}
inline RPC_STATUS f_receive(intptr_t fd, void *buffer, uint32_t *length) {
    std::string &in = Slots[fd].in;
    uint32_t n = *length < in.size() ? *length : (uint32_t)in.size();
    memcpy(buffer, in.data(), n);
    in.erase(0, n);
    *length = n;
    return RPC_S_OK;
}
inline RPC_STATUS f_setup(const char *, void *, void *, uint32_t, intptr_t *fd) {
    *fd = 0x100000;
    return RPC_S_OK;
}
inline RPC_STATUS f_accept(intptr_t *, void *, intptr_t *fd) {
    *fd = NextSlot++;
    Slots[*fd];
    return RPC_S_OK;
}
inline RPC_STATUS f_ok(intptr_t) {
    return RPC_S_OK;
}
inline RPC_STATUS f_listen(intptr_t, uint32_t) {
    return RPC_S_OK;
}

inline RpcTransportOps Pipe = [] {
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

} // namespace copipe
