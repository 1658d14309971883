// The endpoint-mapper client: the ept description (UUID, interface id, tower, entry and the
// entries arrays), the interface record with the mapper's well-known endpoints, and the seven
// client stubs over the kit's client frame. The object UUID and interface id of ept_lookup and
// the object UUID and tower of ept_mgmt_delete travel as full pointers, as ept_map's do.
#include "rpc/ept.h"

using namespace ndrdesc;
using ndrstub::binding_handle;
using ndrstub::in;
using ndrstub::inout;
using ndrstub::out;

namespace {

const RpcProtseqEndpoint Endpoints[] = {
    {"ncacn_ip_tcp", "135"},          {"ncadg_ip_udp", "135"}, {"ncacn_dnet_nsp", "#69"},
    {"ncacn_np", "\\pipe\\epmapper"}, {"ncacn_nb_nb", "135"},  {"ncacn_nb_tcp", "135"},
    {"ncacn_nb_ipx", "135"},          {"ncacn_spx", "34280"},
};

const Type *tower_type() {
    static const Type *t =
        NDRDESC_STRUCT(twr_t, NDRDESC_FIELD(twr_t, tower_length, simple(FC_ULONG)),
                       NDRDESC_FIELD(twr_t, tower_octet_string,
                                     conformant_array(simple(FC_BYTE), field("tower_length"))));
    return t;
}

const Type *entry_type() {
    static const Type *t =
        NDRDESC_STRUCT(ept_entry_t, NDRDESC_FIELD(ept_entry_t, object, uuid_type()),
                       NDRDESC_FIELD(ept_entry_t, tower, full(tower_type())),
                       NDRDESC_FIELD(ept_entry_t, annotation, bounded_cstring(EPT_ANNOTATION_MAX)));
    return t;
}

void no_rundown(void *) {}

void lookup_rundown(void *context) {
    if (ept_lookup_handle_rundown)
        ept_lookup_handle_rundown(context);
}

ndrstub::Definition ept_definition() {
    ndrstub::Definition s;
    s.name = "ept";
    s.record = &ept___RpcClientInterface;
    s.implicit_handle = &impH;
    const Type *u32 = simple(FC_ULONG);
    const Type *status = ref(simple(FC_ULONG));
    const Type *handle = context_handle(0xE0); // by pointer, in and out, null accepted
    // Parameter numbers below count from the binding handle (0).
    s.ops.emplace_back("ept_insert",
                       std::vector<ndrstub::Parameter>{
                           binding_handle(), in(u32),
                           in(conformant_array(entry_type(), param(1)), 1), in(u32), out(status)});
    s.ops.emplace_back("ept_delete",
                       std::vector<ndrstub::Parameter>{
                           binding_handle(), in(u32),
                           in(conformant_array(entry_type(), param(1)), 1), out(status)});
    s.ops.emplace_back("ept_lookup",
                       std::vector<ndrstub::Parameter>{
                           binding_handle(), in(u32), in(full(uuid_type())), in(full(if_id_type())),
                           in(u32), inout(handle), in(u32), out(ref(u32)),
                           out(conformant_varying_array(entry_type(), param(6), param(7)), 6, 7),
                           out(status)},
                       ndrstub::Binding{}, lookup_rundown);
    s.ops.emplace_back(
        "ept_map",
        std::vector<ndrstub::Parameter>{
            binding_handle(), in(full(uuid_type())), in(full(tower_type())), inout(handle), in(u32),
            out(ref(u32)),
            out(conformant_varying_array(full(tower_type()), param(4), param(5)), 4, 5),
            out(status)},
        ndrstub::Binding{}, lookup_rundown);
    s.ops.emplace_back(
        "ept_lookup_handle_free",
        std::vector<ndrstub::Parameter>{binding_handle(), inout(handle), out(status)},
        ndrstub::Binding{}, no_rundown);
    s.ops.emplace_back("ept_inq_object", std::vector<ndrstub::Parameter>{
                                             binding_handle(), out(ref(uuid_type())), out(status)});
    s.ops.emplace_back("ept_mgmt_delete", std::vector<ndrstub::Parameter>{
                                              binding_handle(), in(u32), in(full(uuid_type())),
                                              in(full(tower_type())), out(status)});
    return s;
}

} // namespace

extern "C" {

const RpcInterfaceRecord ept___RpcClientInterface = {
    sizeof(RpcInterfaceRecord),
    {{0xe1af8308, 0x5d1f, 0x11c9, 0x91, 0xa4, {0x08, 0x00, 0x2b, 0x14, 0xa0, 0xfa}}, 3, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    sizeof Endpoints / sizeof Endpoints[0],
    Endpoints,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "ept"};
const RpcInterfaceRecord *const ept_ClientIfHandle = &ept___RpcClientInterface;
RPC_BINDING_HANDLE impH;

void ept_insert(RPC_BINDING_HANDLE h, uint32_t num_ents, ept_entry_t *entries, uint32_t replace,
                uint32_t *status) {
    void *args[] = {&h, &num_ents, &entries, &replace, &status};
    ndrstub::call(ept_stubs(), 0, args);
}

void ept_delete(RPC_BINDING_HANDLE h, uint32_t num_ents, ept_entry_t *entries, uint32_t *status) {
    void *args[] = {&h, &num_ents, &entries, &status};
    ndrstub::call(ept_stubs(), 1, args);
}

void ept_lookup(RPC_BINDING_HANDLE h, uint32_t inquiry_type, UUID *object,
                RpcSyntaxId *interface_id, uint32_t vers_option, ept_lookup_handle_t *entry_handle,
                uint32_t max_ents, uint32_t *num_ents, ept_entry_t *entries, uint32_t *status) {
    void *args[] = {&h,        &inquiry_type, &object,  &interface_id, &vers_option, &entry_handle,
                    &max_ents, &num_ents,     &entries, &status};
    ndrstub::call(ept_stubs(), 2, args);
}

void ept_map(RPC_BINDING_HANDLE h, UUID *object, twr_t *map_tower,
             ept_lookup_handle_t *entry_handle, uint32_t max_towers, uint32_t *num_towers,
             twr_t **towers, uint32_t *status) {
    void *args[] = {&h,          &object,     &map_tower, &entry_handle,
                    &max_towers, &num_towers, &towers,    &status};
    ndrstub::call(ept_stubs(), 3, args);
}

void ept_lookup_handle_free(RPC_BINDING_HANDLE h, ept_lookup_handle_t *entry_handle,
                            uint32_t *status) {
    void *args[] = {&h, &entry_handle, &status};
    ndrstub::call(ept_stubs(), 4, args);
}

void ept_inq_object(RPC_BINDING_HANDLE h, UUID *ept_object, uint32_t *status) {
    void *args[] = {&h, &ept_object, &status};
    ndrstub::call(ept_stubs(), 5, args);
}

void ept_mgmt_delete(RPC_BINDING_HANDLE h, uint32_t object_speced, UUID *object, twr_t *tower,
                     uint32_t *status) {
    void *args[] = {&h, &object_speced, &object, &tower, &status};
    ndrstub::call(ept_stubs(), 6, args);
}

} // extern "C"

NdrRundownFn ept_lookup_handle_rundown;

ndrstub::Stubs &ept_stubs() {
    static ndrstub::Stubs &stubs = *new ndrstub::Stubs(ept_definition);
    return stubs;
}

const NdrStubDescriptor &ept_StubDesc() {
    return *ept_stubs().descriptor();
}
