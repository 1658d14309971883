// The transport switch: transports are found by name as if loaded from a library and resolved
// through their entry point "TransportLoad"; loaded tables are cached for the process. Also the
// protocol lookup and the protocol-sequence inquiry API.
#include <string.h>

#include "core/alloc.h"
#include "rpcpriv.h"

namespace rpc {

namespace {

struct SwitchEntry {
    const char *name;
    const Symbol *(*open)();
};

const SwitchEntry rpcswitch[] = {
    {"np", np::xnpopen},
    {"ip_tcp", tcp::xtcpopen},
};
constexpr intptr_t kSwitchSize = sizeof rpcswitch / sizeof rpcswitch[0];

constexpr const char kPrefix[] = "ncacn_";

} // namespace

XportEntry *rpc_g_xport_map;

RPC_STATUS library_load(const char *name, const Symbol **symbols) {
    for (const SwitchEntry &e : rpcswitch)
        if (strcmp(e.name, name) == 0) {
            *symbols = e.open();
            return RPC_S_OK;
        }
    *symbols = nullptr;
    return RPC_S_NOT_FOUND;
}

RPC_STATUS library_resolve(const Symbol *symbols, const char *name, void **routine) {
    for (const Symbol *s = symbols; s && s->name; s++)
        if (strcmp(s->name, name) == 0) {
            *routine = s->routine;
            return RPC_S_OK;
        }
    *routine = nullptr;
    return RPC_S_NOT_FOUND;
}

RPC_STATUS library_unload(const Symbol *) {
    return RPC_S_OK;
}

intptr_t library_open() {
    return 1;
}

const char *library_get(intptr_t *cursor) {
    if (*cursor < 1 || *cursor > kSwitchSize)
        return nullptr;
    return rpcswitch[(*cursor)++ - 1].name;
}

void library_close(intptr_t) {}

} // namespace rpc

using namespace rpc;

extern "C" {

const RpcProtseqMap rpc_g_protseq_map[] = {
    {"ncacn", &rpc__ncacn_info},
    {nullptr, nullptr},
};

RPC_STATUS rpc__protocol_info(const char *protseq, RpcProtocolOps **ops) {
    *ops = nullptr;
    if (!protseq || !*protseq)
        return RPC_S_INVALID_RPC_PROTSEQ;
    const char *us = strchr(protseq, '_');
    size_t n = us ? (size_t)(us - protseq) : strlen(protseq);
    for (const RpcProtseqMap *m = rpc_g_protseq_map; m->name; m++)
        if (strlen(m->name) == n && memcmp(m->name, protseq, n) == 0) {
            *ops = m->ops;
            return RPC_S_OK;
        }
    return RPC_S_PROTSEQ_NOT_SUPPORTED;
}

RPC_STATUS rpc__xport_info(const char *protseq, RpcTransportOps **ops) {
    *ops = nullptr;
    const char *us = protseq ? strchr(protseq, '_') : nullptr;
    if (!us)
        return RPC_S_PROTSEQ_NOT_SUPPORTED;
    const char *name = us + 1;
    for (XportEntry *e = rpc_g_xport_map; e; e = e->next)
        if (strcmp(e->name, name) == 0) {
            e->use_count++;
            *ops = e->ops;
            return RPC_S_OK;
        }
    const Symbol *symbols;
    if (library_load(name, &symbols) != RPC_S_OK)
        return RPC_S_PROTSEQ_NOT_SUPPORTED;
    void *routine;
    RPC_STATUS st = library_resolve(symbols, "TransportLoad", &routine);
    if (st != RPC_S_OK) {
        library_unload(symbols);
        return st;
    }
    auto *e = static_cast<XportEntry *>(lmcalloc(1, sizeof(XportEntry)));
    char *copy = lmstrdup(name);
    if (!e || !copy) {
        lmfree(e);
        lmfree(copy);
        return RPC_S_OUT_OF_MEMORY;
    }
    e->use_count = 1;
    e->ops = reinterpret_cast<RpcTransportOps *(*)()>(routine)();
    e->name = copy;
    e->next = rpc_g_xport_map;
    rpc_g_xport_map = e;
    *ops = e->ops;
    return RPC_S_OK;
}

RPC_STATUS RpcNetworkInqProtseqs(RPC_PROTSEQ_VECTOR **vector) {
    RPC_INIT();
    *vector = nullptr;
    uint32_t room = 10;
    auto *v = static_cast<RPC_PROTSEQ_VECTOR *>(
        lmcalloc(1, sizeof(RPC_PROTSEQ_VECTOR) + room * sizeof(char *)));
    if (!v)
        return RPC_S_OUT_OF_MEMORY;
    intptr_t cursor = library_open();
    RPC_STATUS st = RPC_S_OK;
    while (const char *name = library_get(&cursor)) {
        if (v->count == room) {
            room += 10;
            auto *n = static_cast<RPC_PROTSEQ_VECTOR *>(
                lmrealloc(v, sizeof(RPC_PROTSEQ_VECTOR) + room * sizeof(char *)));
            if (!n) {
                st = RPC_S_OUT_OF_MEMORY;
                break;
            }
            v = n;
        }
        char *text = static_cast<char *>(lmmalloc(sizeof kPrefix + strlen(name)));
        if (!text) {
            st = RPC_S_OUT_OF_MEMORY;
            break;
        }
        memcpy(text, kPrefix, sizeof kPrefix - 1);
        strcpy(text + sizeof kPrefix - 1, name);
        v->protseq[v->count++] = text;
    }
    library_close(cursor);
    if (st == RPC_S_OK && v->count == 0)
        st = RPC_S_NO_PROTSEQS;
    if (st != RPC_S_OK) {
        RpcProtseqVectorFree(&v);
        return st;
    }
    *vector = v;
    return RPC_S_OK;
}

RPC_STATUS RpcNetworkIsProtseqValid(const char *protseq) {
    RPC_INIT();
    if (!protseq || strncmp(protseq, kPrefix, sizeof kPrefix - 1) != 0)
        return RPC_S_PROTSEQ_NOT_SUPPORTED;
    const char *rest = protseq + sizeof kPrefix - 1;
    intptr_t cursor = library_open();
    RPC_STATUS st = RPC_S_PROTSEQ_NOT_SUPPORTED;
    while (const char *name = library_get(&cursor))
        if (strcmp(name, rest) == 0)
            st = RPC_S_OK;
    library_close(cursor);
    return st;
}

RPC_STATUS RpcProtseqVectorFree(RPC_PROTSEQ_VECTOR **vector) {
    RPC_INIT();
    if (!vector || !*vector)
        return RPC_S_OK;
    for (uint32_t i = 0; i < (*vector)->count; i++)
        RpcStringFree(&(*vector)->protseq[i]);
    lmfree(*vector);
    *vector = nullptr;
    return RPC_S_OK;
}

} // extern "C"
