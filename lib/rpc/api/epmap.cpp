// Towers and the endpoint map: a binding's address as a DCE protocol tower and back, completing a
// client binding's endpoint from the interface's well-known endpoints or from the endpoint
// mapper of its host (one lookup collects every registered endpoint, later resolutions after a
// reset hand out the next), and the registration of a server's bindings with the local mapper.
#include <string.h>

#include "core/alloc.h"
#include "rpc/ept.h"
#include "rpc/ndrhandle.h"
#include "rpcpriv.h"

namespace rpc::epmap {

namespace {

constexpr uint32_t kEptNotRegistered = 0x16c9a0d6u;
constexpr uint32_t kMaxEndpoints = 64;
constexpr uint32_t kHeadLength = 63; // length word, floor count and floors 1 to 3
constexpr uint8_t kFloorUuid = 0x0D;

RpcProtocolOps *MapperProto;

// The endpoints of one mapper lookup, handed out in turn.
struct Lookup {
    uint32_t count;
    uint32_t capacity;
    uint32_t position;
    char *endpoints[kMaxEndpoints];
};

void put16(unsigned char *p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

uint16_t get16(const unsigned char *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

// A UUID floor: left-hand side {0x0D, UUID, major}, right-hand side {minor}; 25 bytes.
unsigned char *put_syntax_floor(unsigned char *p, const RpcSyntaxId *id) {
    put16(p, 19);
    p[2] = kFloorUuid;
    put32(p + 3, id->uuid.time_low);
    put16(p + 7, id->uuid.time_mid);
    put16(p + 9, id->uuid.time_hi_and_version);
    p[11] = id->uuid.clock_seq_hi_and_reserved;
    p[12] = id->uuid.clock_seq_low;
    memcpy(p + 13, id->uuid.node, 6);
    put16(p + 19, id->major);
    put16(p + 21, 2);
    put16(p + 23, id->minor);
    return p + 25;
}

// Puts the endpoint into the binding's address and marks it resolved; 14 when the transport
// cannot make the address.
RPC_STATUS set_endpoint(RpcBindingRecord *b, const char *endpoint) {
    void *addr = b->xport->resolve ? b->xport->resolve(b->xaddr, endpoint) : nullptr;
    if (!addr)
        return RPC_S_OUT_OF_MEMORY;
    b->xaddr = addr;
    b->ep_unresolved = 0;
    return RPC_S_OK;
}

// Step 4: the next endpoint of the lookup, or 1753 (and back to the first) when all were given.
RPC_STATUS next_endpoint(RpcBindingRecord *b) {
    auto *l = static_cast<Lookup *>(b->ep_lookup);
    if (l->position >= l->count) {
        l->position = 0;
        return RPC_S_ENDPOINT_NOT_REGISTERED;
    }
    RPC_STATUS st = set_endpoint(b, l->endpoints[l->position]);
    if (st == RPC_S_OK)
        l->position++;
    return st;
}

// One lookup through the mapper of the binding's host, filling l. 0 (or 1753 once the mapper
// has no more), 1752 for any other mapper status, or the status of a tower that cannot be read.
RPC_STATUS map_lookup(RpcBindingRecord *b, RpcInterfaceRecord *record, Lookup *l) {
    RpcBindingRecord *mapper = nullptr;
    RPC_STATUS st = rpc__binding_copy(b, &mapper, 0);
    if (st != RPC_S_OK)
        return st;
    rpc__binding_set_object(mapper, nullptr);
    mapper->ep_unresolved = 1;
    if (MapperProto)
        mapper->proto = MapperProto;
    st = rpc__resolve_binding(mapper, const_cast<RpcInterfaceRecord *>(&ept___RpcClientInterface),
                              0);
    twr_t *tower = nullptr;
    if (st == RPC_S_OK)
        st = rpc__binding_tower_construct(b, &record->interface_id, &record->transfer_syntax,
                                          &tower);
    ept_lookup_handle_t handle = nullptr;
    while (st == RPC_S_OK) {
        UUID object = b->object;
        twr_t *towers[1] = {};
        uint32_t count = 0, status = 0;
        if (rpc_guarded([&] {
                ept_map(mapper, &object, tower, &handle, 1, &count, towers, &status);
            }) != RPC_S_OK)
            status = kEptNotRegistered;
        if (status == kEptNotRegistered || (status == 0 && (count == 0 || !towers[0]))) {
            lmfree(towers[0]);
            st = RPC_S_ENDPOINT_NOT_REGISTERED;
            break;
        }
        if (status != 0) {
            lmfree(towers[0]);
            st = RPC_S_NO_ENDPOINTS_LOOKUP;
            break;
        }
        if (count > 1) {
            lmfree(towers[0]); // more towers than the one asked for: a reply not to be trusted
            st = RPC_S_INTERNAL_ERROR;
            break;
        }
        char *endpoint = nullptr;
        st = rpc__binding_tower_explode(b, towers[0], &endpoint);
        lmfree(towers[0]);
        if (st != RPC_S_OK)
            break;
        if (!endpoint) {
            st = RPC_S_INTERNAL_ERROR; // a tower without the transport's endpoint floor
            break;
        }
        l->endpoints[l->count++] = endpoint;
        // A nil handle back means the mapper has nothing more; asking again with it would
        // start the lookup over and collect the same endpoints again.
        if (l->count == l->capacity || !handle)
            break;
    }
    lmfree(tower);
    rpc__binding_free(mapper);
    if (handle)
        RpcSsDestroyClientContext(&handle);
    return st;
}

// The entries of one registration: one for each object UUID when there are two or more, else
// one for the single UUID or the nil UUID; each with the annotation.
ept_entry_t *make_entries(UUID_VECTOR *objects, const char *annotation, uint32_t *count) {
    uint32_t n = objects && objects->count >= 2 ? objects->count : 1;
    auto *e = static_cast<ept_entry_t *>(lmcalloc(n, sizeof(ept_entry_t)));
    if (!e)
        return nullptr;
    for (uint32_t i = 0; i < n; i++) {
        const UUID *u = objects && objects->count >= 1 ? objects->uuid[n == 1 ? 0 : i] : nullptr;
        e[i].object = u ? *u : uuid_g_nil_uuid;
        strcpy(e[i].annotation, annotation);
    }
    *count = n;
    return e;
}

// Registration: mode 1 replaces older entries with the first binding, 0 never replaces, 2
// deletes the entries.
RPC_STATUS ep_register(RpcInterfaceRecord *record, RPC_BINDING_VECTOR *bindings,
                       UUID_VECTOR *objects, const char *annotation, int mode) {
    if (!annotation)
        annotation = "";
    if (strlen(annotation) >= EPT_ANNOTATION_MAX)
        return RPC_S_STRING_TOO_LONG;
    if (!bindings)
        return RPC_S_NO_BINDINGS;
    if (!record)
        return RPC_S_UNKNOWN_IF;
    RpcBindingRecord *mapper = nullptr;
    RPC_STATUS st = rpc__ep_bind(&mapper, nullptr, nullptr);
    if (st != RPC_S_OK)
        return st;
    uint32_t count = 0;
    ept_entry_t *entries = make_entries(objects, annotation, &count);
    if (!entries)
        st = RPC_S_OUT_OF_MEMORY;
    bool first = true;
    for (uint32_t i = 0; st == RPC_S_OK && i < bindings->count; i++) {
        RpcBindingRecord *b = bindings->binding[i];
        if (!b)
            continue;
        if (!rpc__binding_valid(b)) {
            st = RPC_S_INVALID_BINDING;
            break;
        }
        twr_t *tower = nullptr;
        st = rpc__binding_tower_construct(b, &record->interface_id, &record->transfer_syntax,
                                          &tower);
        if (st != RPC_S_OK)
            break;
        for (uint32_t k = 0; k < count; k++)
            entries[k].tower = tower;
        uint32_t status = 0;
        uint32_t replace = mode == 1 && first ? 1 : 0;
        RPC_STATUS raised = rpc_guarded([&] {
            if (mode == 2)
                ept_delete(mapper, count, entries, &status);
            else
                ept_insert(mapper, count, entries, replace, &status);
        });
        st = raised != RPC_S_OK ? RPC_S_NO_BINDINGS : (RPC_STATUS)status;
        first = false;
        lmfree(tower);
    }
    rpc__binding_free(mapper);
    lmfree(entries);
    return st;
}

} // namespace

void set_mapper_proto(RpcProtocolOps *ops) {
    MapperProto = ops;
}

} // namespace rpc::epmap

using namespace rpc;

extern "C" {

RPC_STATUS rpc__binding_tower_construct(RpcBindingRecord *binding, const RpcSyntaxId *interface_id,
                                        const RpcSyntaxId *transfer_syntax, twr_t **tower) {
    *tower = nullptr;
    uint32_t floors = 0, length = 0;
    unsigned char *tail = binding->xport->construct
                              ? binding->xport->construct(binding->xaddr, &floors, &length)
                              : nullptr;
    if (!tail)
        return RPC_S_OUT_OF_MEMORY;
    auto *t = static_cast<twr_t *>(lmmalloc(epmap::kHeadLength + length));
    if (!t) {
        lmfree(tail);
        return RPC_S_OUT_OF_MEMORY;
    }
    auto *p = reinterpret_cast<unsigned char *>(t);
    epmap::put32(p, epmap::kHeadLength - 4 + length);
    epmap::put16(p + 4, (uint16_t)(3 + floors));
    unsigned char *f = epmap::put_syntax_floor(p + 6, interface_id);
    f = epmap::put_syntax_floor(f, transfer_syntax);
    epmap::put16(f, 1);
    f[2] = binding->proto->protocol_id;
    epmap::put16(f + 3, 2);
    epmap::put16(f + 5, binding->proto->minor_version);
    memcpy(p + epmap::kHeadLength, tail, length);
    lmfree(tail);
    *tower = t;
    return RPC_S_OK;
}

RPC_STATUS rpc__binding_tower_explode(RpcBindingRecord *binding, const twr_t *tower,
                                      char **endpoint) {
    *endpoint = nullptr;
    if (!tower || !binding->xport->explode)
        return RPC_S_INTERNAL_ERROR;
    const unsigned char *t = tower->tower_octet_string;
    uint32_t n = tower->tower_length;
    if (n < 2)
        return RPC_S_INTERNAL_ERROR;
    uint32_t floors = epmap::get16(t);
    if (floors < 3)
        return RPC_S_INTERNAL_ERROR;
    uint32_t pos = 2;
    for (int i = 0; i < 3; i++) {
        if (n - pos < 2)
            return RPC_S_INTERNAL_ERROR;
        uint32_t lhs = epmap::get16(t + pos);
        pos += 2;
        if (n - pos < lhs + 2)
            return RPC_S_INTERNAL_ERROR;
        pos += lhs;
        uint32_t rhs = epmap::get16(t + pos);
        pos += 2;
        if (n - pos < rhs)
            return RPC_S_INTERNAL_ERROR;
        pos += rhs;
    }
    return binding->xport->explode(binding->xaddr, t + pos, n - pos, floors - 3, nullptr, endpoint);
}

RPC_STATUS rpc__resolve_binding(RpcBindingRecord *binding, RpcInterfaceRecord *record,
                                int use_mapper) {
    if (!binding->ep_unresolved)
        return RPC_S_OK;
    for (uint32_t i = 0; record && i < record->endpoint_count; i++) {
        const RpcProtseqEndpoint &pair = record->endpoints[i];
        if (pair.protseq && strcmp(pair.protseq, binding->protseq) == 0)
            return epmap::set_endpoint(binding, pair.endpoint);
    }
    if (!use_mapper)
        return RPC_S_NO_ENDPOINTS_LOOKUP;
    if (!record)
        return RPC_S_UNKNOWN_IF;
    if (binding->ep_lookup)
        return epmap::next_endpoint(binding);
    auto *l = static_cast<epmap::Lookup *>(lmcalloc(1, sizeof(epmap::Lookup)));
    if (!l)
        return RPC_S_OUT_OF_MEMORY;
    l->capacity = epmap::kMaxEndpoints;
    RPC_STATUS st = epmap::map_lookup(binding, record, l);
    if ((st == RPC_S_ENDPOINT_NOT_REGISTERED && l->count > 0) || st == RPC_S_OK) {
        binding->ep_lookup = l;
        return epmap::next_endpoint(binding);
    }
    rpc__ep_lookup_free(l);
    return st;
}

void rpc__ep_lookup_free(void *state) {
    auto *l = static_cast<epmap::Lookup *>(state);
    if (!l)
        return;
    for (uint32_t i = 0; i < l->count; i++)
        lmfree(l->endpoints[i]);
    lmfree(l);
}

RPC_STATUS RpcEpResolveBinding(RPC_BINDING_HANDLE binding, RpcInterfaceRecord *record) {
    RPC_INIT();
    if (!rpc__binding_valid(binding))
        return RPC_S_INVALID_BINDING;
    if (binding->kind != RPC_BINDING_CLIENT)
        return RPC_S_WRONG_KIND_OF_BINDING;
    return rpc__resolve_binding(binding, record, 1);
}

RPC_STATUS rpc__ep_bind(RpcBindingRecord **binding, const char *protseq, const char *netaddr) {
    *binding = nullptr;
    const RpcInterfaceRecord &ept = ept___RpcClientInterface;
    for (uint32_t i = 0; i < ept.endpoint_count; i++) {
        const RpcProtseqEndpoint &pair = ept.endpoints[i];
        if (protseq && strcmp(protseq, pair.protseq) != 0)
            continue;
        char *text = nullptr;
        RPC_STATUS st = RpcStringBindingCompose(nullptr, pair.protseq, netaddr ? netaddr : "",
                                                pair.endpoint, nullptr, &text);
        if (st == RPC_S_OK)
            st = RpcBindingFromStringBinding(text, binding);
        RpcStringFree(&text);
        if (st == RPC_S_PROTSEQ_NOT_SUPPORTED || st == RPC_S_INVALID_RPC_PROTSEQ)
            continue;
        if (st == RPC_S_OK && epmap::MapperProto)
            (*binding)->proto = epmap::MapperProto;
        return st;
    }
    return RPC_S_NO_BINDINGS;
}

RPC_STATUS RpcEpRegister(RpcInterfaceRecord *record, RPC_BINDING_VECTOR *bindings,
                         UUID_VECTOR *objects, const char *annotation) {
    RPC_INIT();
    return epmap::ep_register(record, bindings, objects, annotation, 1);
}

RPC_STATUS RpcEpRegisterNoReplace(RpcInterfaceRecord *record, RPC_BINDING_VECTOR *bindings,
                                  UUID_VECTOR *objects, const char *annotation) {
    RPC_INIT();
    return epmap::ep_register(record, bindings, objects, annotation, 0);
}

RPC_STATUS RpcEpUnregister(RpcInterfaceRecord *record, RPC_BINDING_VECTOR *bindings,
                           UUID_VECTOR *objects) {
    RPC_INIT();
    return epmap::ep_register(record, bindings, objects, nullptr, 2);
}

} // extern "C"
