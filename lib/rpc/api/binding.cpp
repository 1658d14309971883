// Binding records: allocation from a protocol sequence, network address and endpoint, copies,
// the process's list of listening bindings, and the public binding API.
#include <string.h>

#include "core/alloc.h"
#include "rpcpriv.h"

extern "C" {
RpcList binding_list = {&binding_list, &binding_list};
}

namespace rpc {

namespace {

constexpr uint32_t kNtInvalidComputerName = 0xC0000122u;
constexpr uint32_t kNtNoMemory = 0xC0000017u;

size_t round8(size_t n) {
    return (n + 7) & ~(size_t)7;
}

// Where the inline address area of a record with this protocol sequence begins.
size_t inline_offset(const char *protseq) {
    return offsetof(RpcBindingRecord, protseq) + round8(strlen(protseq) + 1);
}

bool has_inline(const RpcBindingRecord *b) {
    return b->xport && b->xport->addr_size > 0;
}

void *inline_area(RpcBindingRecord *b) {
    return reinterpret_cast<char *>(b) + inline_offset(b->protseq);
}

bool nil(const UUID *u) {
    return !u || memcmp(u, &uuid_g_nil_uuid, sizeof(UUID)) == 0;
}

// Releases the record and what it holds, leaving the protocol object alone.
void release_record(RpcBindingRecord *b) {
    if (b->xaddr && !has_inline(b) && b->xport && b->xport->freeaddr)
        b->xport->freeaddr(b->xaddr);
    rpc__ep_lookup_free(b->ep_lookup);
    lmfree(b->entry_name);
    b->signature = 0;
    lmfree(b);
}

template <class Fn> RpcBindingRecord *for_each_listening(Fn fn) {
    for (auto *b = static_cast<RpcBindingRecord *>(binding_list.next);
         b != reinterpret_cast<RpcBindingRecord *>(&binding_list);) {
        RpcBindingRecord *next = b->next;
        if (fn(b))
            return b;
        b = next;
    }
    return nullptr;
}

} // namespace

} // namespace rpc

using namespace rpc;

extern "C" {

int rpc__binding_valid(const RpcBindingRecord *binding) {
    return binding && binding->signature == RPC_BINDING_SIGNATURE;
}

RPC_STATUS rpc__binding_alloc(const RpcBindingAllocInfo *info, RpcBindingRecord **binding,
                              RpcTransportOps *xport) {
    *binding = nullptr;
    RpcProtocolOps *proto;
    RPC_STATUS st = rpc__protocol_info(info->protseq, &proto);
    if (st != RPC_S_OK)
        return st;
    if (!xport && (st = rpc__xport_info(info->protseq, &xport)) != RPC_S_OK)
        return st;
    size_t size = inline_offset(info->protseq) + round8(xport->addr_size);
    auto *b = static_cast<RpcBindingRecord *>(lmcalloc(1, size));
    if (!b)
        return RPC_S_OUT_OF_MEMORY;
    b->signature = RPC_BINDING_SIGNATURE;
    b->size = (uint32_t)size;
    b->kind = info->kind;
    if (info->object)
        b->object = *info->object;
    b->xport = xport;
    b->proto = proto;
    b->com_timeout = 5;
    b->ep_unresolved = !info->endpoint || !*info->endpoint;
    b->listen_fd = -1;
    list_init(&b->groups);
    strcpy(b->protseq, info->protseq);
    if (!(b->proto_object = proto->alloc(b))) {
        release_record(b);
        return RPC_S_OUT_OF_MEMORY;
    }
    if (has_inline(b)) {
        b->xaddr = inline_area(b);
        st = xport->setaddr ? xport->setaddr(b->xaddr, info->netaddr, info->endpoint)
                            : RPC_S_PROTSEQ_NOT_SUPPORTED;
    } else {
        st = xport->createaddr ? xport->createaddr(info->netaddr, info->endpoint, &b->xaddr)
                               : RPC_S_PROTSEQ_NOT_SUPPORTED;
    }
    if (st != RPC_S_OK) {
        if (has_inline(b))
            b->xaddr = nullptr;
        proto->free(b);
        release_record(b);
        return st;
    }
    *binding = b;
    return RPC_S_OK;
}

void rpc__binding_free(RpcBindingRecord *binding) {
    list_remove(binding);
    if (binding->proto)
        binding->proto->free(binding);
    release_record(binding);
}

RPC_STATUS rpc__binding_copy(RpcBindingRecord *binding, RpcBindingRecord **copy, int share) {
    *copy = nullptr;
    auto *c = static_cast<RpcBindingRecord *>(lmmalloc(binding->size));
    if (!c)
        return RPC_S_OUT_OF_MEMORY;
    memcpy(c, binding, binding->size);
    c->next = c->prev = nullptr;
    list_init(&c->groups);
    c->ep_lookup = nullptr;
    c->entry_name = nullptr;
    c->xaddr = nullptr;
    c->free_later = 0;
    if (binding->entry_name && !(c->entry_name = lmstrdup(binding->entry_name))) {
        release_record(c);
        return RPC_S_OUT_OF_MEMORY;
    }
    if (binding->xaddr) {
        if (has_inline(binding)) {
            c->xaddr = inline_area(c); // the record's bytes came along
        } else if (!binding->xport->dupaddr ||
                   !(c->xaddr = binding->xport->dupaddr(binding->xaddr))) {
            release_record(c);
            return RPC_S_OUT_OF_MEMORY;
        }
    }
    c->proto_object = share ? c->proto->link(c) : c->proto->alloc(c);
    if (!c->proto_object) {
        release_record(c);
        return RPC_S_OUT_OF_MEMORY;
    }
    *copy = c;
    return RPC_S_OK;
}

void rpc__binding_set_object(RpcBindingRecord *binding, const UUID *object) {
    binding->object = object ? *object : uuid_g_nil_uuid;
}

RPC_STATUS rpc__binding_reset(RpcBindingRecord *binding) {
    if (binding->proto->is_dirty && binding->proto->is_dirty(binding))
        return RPC_S_INVALID_BINDING;
    binding->ep_unresolved = 1;
    return RPC_S_OK;
}

void rpc__binding_add(RpcBindingRecord *binding) {
    list_append(&binding_list, binding);
}

int rpc__binding_count(void) {
    int n = 0;
    for_each_listening([&](RpcBindingRecord *) {
        n++;
        return false;
    });
    return n;
}

RPC_STATUS rpc__binding_enum(RPC_BINDING_VECTOR **vector) {
    *vector = nullptr;
    int n = rpc__binding_count();
    if (n == 0)
        return RPC_S_NO_BINDINGS;
    auto *v = static_cast<RPC_BINDING_VECTOR *>(
        lmcalloc(1, sizeof(RPC_BINDING_VECTOR) + (size_t)n * sizeof(RPC_BINDING_HANDLE)));
    if (!v)
        return RPC_S_OUT_OF_MEMORY;
    for_each_listening([&](RpcBindingRecord *b) {
        v->binding[v->count++] = b;
        return false;
    });
    *vector = v;
    return RPC_S_OK;
}

RPC_STATUS rpc__binding_listen(void) {
    RPC_STATUS st = RPC_S_OK;
    for_each_listening([&](RpcBindingRecord *b) {
        st = b->proto->listen ? b->proto->listen(b, b->max_calls) : RPC_S_PROTSEQ_NOT_SUPPORTED;
        return st != RPC_S_OK;
    });
    return st;
}

RPC_STATUS rpc__binding_shutdown(void) {
    RPC_STATUS st = RPC_S_OK;
    for_each_listening([&](RpcBindingRecord *b) {
        st = b->proto->shutdown ? b->proto->shutdown(b) : RPC_S_PROTSEQ_NOT_SUPPORTED;
        return st != RPC_S_OK;
    });
    return st;
}

RpcBindingRecord *rpc__binding_lookup(const char *protseq, const void *addr) {
    return for_each_listening([&](RpcBindingRecord *b) {
        return strcmp(b->protseq, protseq) == 0 && b->xaddr && b->xport->cmpaddr &&
               b->xport->cmpaddr(b->xaddr, addr) == 0;
    });
}

RPC_STATUS rpc__binding_bind(RpcBindingRecord *binding, void *secdesc, uint32_t max_calls,
                             int dynamic) {
    binding->max_calls = max_calls;
    binding->dynamic = dynamic ? 1 : 0;
    RpcTransportOps *x = binding->xport;
    if (dynamic) {
        if (!x->setup_unknown)
            return RPC_S_PROTSEQ_NOT_SUPPORTED;
        return x->setup_unknown(binding->protseq, &binding->xaddr, secdesc, max_calls,
                                &binding->listen_fd);
    }
    RPC_STATUS dup = RPC_S_OK;
    for_each_listening([&](RpcBindingRecord *b) {
        if (b == binding || strcmp(b->protseq, binding->protseq) != 0 || !b->xaddr || !x->cmpaddr ||
            x->cmpaddr(b->xaddr, binding->xaddr) != 0)
            return false;
        if (b->listen_fd != -1) {
            dup = RPC_S_DUPLICATE_ENDPOINT;
            return true;
        }
        rpc__binding_free(b); // an endpoint that stopped listening: replaced by this one
        return false;
    });
    if (dup != RPC_S_OK)
        return dup;
    if (!x->setup_endpoint)
        return RPC_S_PROTSEQ_NOT_SUPPORTED;
    return x->setup_endpoint(binding->protseq, binding->xaddr, secdesc, max_calls,
                             &binding->listen_fd);
}

void *rpc__binding_inq_xport_address(RpcBindingRecord *binding) {
    return binding->xaddr;
}

RPC_STATUS rpc__binding_to_string_binding(RpcBindingRecord *binding, char **text) {
    *text = nullptr;
    size_t plen = strlen(binding->protseq);
    size_t alen = binding->xaddr && binding->xport->xaddrsize && binding->xport->getaddr
                      ? binding->xport->xaddrsize(binding->xaddr)
                      : 0;
    bool with_uuid = !nil(&binding->object);
    size_t size = (with_uuid ? 37 : 0) + plen + 1 + alen + 1;
    char *s = static_cast<char *>(lmmalloc(size));
    if (!s)
        return RPC_S_OUT_OF_MEMORY;
    char *p = s;
    if (with_uuid) {
        char *u = nullptr;
        if (UuidToString(&binding->object, &u) != RPC_S_OK) {
            lmfree(s);
            return RPC_S_OUT_OF_MEMORY;
        }
        memcpy(p, u, 36);
        lmfree(u);
        p += 36;
        *p++ = '@';
    }
    memcpy(p, binding->protseq, plen);
    p += plen;
    *p++ = ':';
    *p = '\0';
    if (alen)
        binding->xport->getaddr(binding->xaddr, p, alen + 1);
    *text = s;
    return RPC_S_OK;
}

RPC_STATUS rpc__binding_set_entry_name(RpcBindingRecord *binding, uint32_t syntax,
                                       const char *name) {
    char *copy = nullptr;
    if (name && !(copy = lmstrdup(name)))
        return RPC_S_OUT_OF_MEMORY;
    lmfree(binding->entry_name);
    binding->entry_name = copy;
    binding->entry_name_syntax = syntax;
    return RPC_S_OK;
}

RPC_STATUS rpc__binding_inq_entry_name(RpcBindingRecord *binding, uint32_t syntax, char **name) {
    *name = nullptr;
    if (!binding->entry_name)
        return RPC_S_NO_ENTRY_NAME;
    if (syntax != 0 && syntax != binding->entry_name_syntax)
        return RPC_S_INVALID_NAME_SYNTAX;
    if (!(*name = lmstrdup(binding->entry_name)))
        return RPC_S_OUT_OF_MEMORY;
    return RPC_S_OK;
}

RPC_STATUS RpcBindingFromStringBinding(const char *text, RPC_BINDING_HANDLE *binding) {
    RPC_INIT();
    *binding = nullptr;
    char *object = nullptr, *protseq = nullptr, *netaddr = nullptr, *endpoint = nullptr;
    RPC_STATUS st = RpcStringBindingParse(text, &object, &protseq, &netaddr, &endpoint, nullptr);
    if (st == RPC_S_OK) {
        UUID uuid;
        st = UuidFromString(object, &uuid);
        if (st == RPC_S_OK) {
            RpcBindingAllocInfo info = {RPC_BINDING_CLIENT, protseq, &uuid, netaddr, endpoint};
            st = rpc__binding_alloc(&info, binding, nullptr);
        }
    }
    RpcStringFree(&object);
    RpcStringFree(&protseq);
    RpcStringFree(&netaddr);
    RpcStringFree(&endpoint);
    return st;
}

RPC_STATUS RpcBindingToStringBinding(RPC_BINDING_HANDLE binding, char **text) {
    RPC_INIT();
    *text = nullptr;
    if (!rpc__binding_valid(binding))
        return RPC_S_INVALID_BINDING;
    return rpc__binding_to_string_binding(binding, text);
}

RPC_STATUS RpcBindingCopy(RPC_BINDING_HANDLE binding, RPC_BINDING_HANDLE *copy) {
    RPC_INIT();
    *copy = nullptr;
    if (!rpc__binding_valid(binding))
        return RPC_S_INVALID_BINDING;
    if (binding->kind != RPC_BINDING_CLIENT)
        return RPC_S_WRONG_KIND_OF_BINDING;
    return rpc__binding_copy(binding, copy, 1);
}

RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE *binding) {
    RPC_INIT();
    if (!binding || !rpc__binding_valid(*binding))
        return RPC_S_INVALID_BINDING;
    if ((*binding)->kind != RPC_BINDING_LISTEN)
        rpc__binding_free(*binding);
    *binding = nullptr;
    return RPC_S_OK;
}

RPC_STATUS RpcBindingFreeLater(RPC_BINDING_HANDLE binding) {
    RPC_INIT();
    if (!rpc__binding_valid(binding))
        return RPC_S_INVALID_BINDING;
    if (binding->kind != RPC_BINDING_LISTEN)
        binding->free_later = 1;
    return RPC_S_OK;
}

RPC_STATUS RpcBindingReset(RPC_BINDING_HANDLE binding) {
    RPC_INIT();
    if (!rpc__binding_valid(binding))
        return RPC_S_INVALID_BINDING;
    if (binding->kind != RPC_BINDING_CLIENT)
        return RPC_S_WRONG_KIND_OF_BINDING;
    return rpc__binding_reset(binding);
}

RPC_STATUS RpcBindingVectorFree(RPC_BINDING_VECTOR **vector) {
    RPC_INIT();
    if (!vector || !*vector)
        return RPC_S_OK;
    // Entries taken out of the vector (RpcNsBindingSelect) are null.
    for (uint32_t i = 0; i < (*vector)->count; i++) {
        if (!(*vector)->binding[i])
            continue;
        RPC_STATUS st = RpcBindingFree(&(*vector)->binding[i]);
        if (st != RPC_S_OK)
            return st;
    }
    lmfree(*vector);
    *vector = nullptr;
    return RPC_S_OK;
}

RPC_STATUS RpcBindingInqObject(RPC_BINDING_HANDLE binding, UUID *object) {
    RPC_INIT();
    if (!rpc__binding_valid(binding))
        return RPC_S_INVALID_BINDING;
    *object = binding->object;
    return RPC_S_OK;
}

RPC_STATUS RpcBindingSetObject(RPC_BINDING_HANDLE binding, const UUID *object) {
    RPC_INIT();
    if (!rpc__binding_valid(binding))
        return RPC_S_INVALID_BINDING;
    rpc__binding_set_object(binding, object);
    return RPC_S_OK;
}

uint32_t NetpBindRpc(const char *server, const char *pipe, const char *options,
                     RPC_BINDING_HANDLE *binding) {
    RPC_INIT();
    *binding = nullptr;
    static const char kPipe[] = "\\PIPE\\";
    size_t n = pipe ? strlen(pipe) : 0;
    char *endpoint = static_cast<char *>(lmcalloc(1, sizeof kPipe + n));
    if (!endpoint)
        return kNtNoMemory;
    memcpy(endpoint, kPipe, sizeof kPipe - 1);
    if (n)
        memcpy(endpoint + sizeof kPipe - 1, pipe, n);
    char *text = nullptr;
    RPC_STATUS st = RpcStringBindingCompose(nullptr, "ncacn_np", server, endpoint, options, &text);
    lmfree(endpoint);
    if (st != RPC_S_OK)
        return kNtNoMemory;
    st = RpcBindingFromStringBinding(text, binding);
    RpcStringFree(&text);
    if (st == RPC_S_OK)
        return 0;
    if (st == RPC_S_INVALID_ENDPOINT_FORMAT || st == RPC_S_INVALID_NET_ADDR)
        return kNtInvalidComputerName;
    return kNtNoMemory;
}

RPC_STATUS NetpUnbindRpc(RPC_BINDING_HANDLE binding) {
    return RpcBindingFree(&binding);
}

int NetpInitRpcBindCache(void) {
    return 1;
}

int NetpCloseRpcBindCache(void) {
    return 1;
}

} // extern "C"
