// The name-service client stubs: the three interface descriptions (UUID, interface ids, the
// interface and transfer-syntax pair, the binding, string-binding, UUID and interface-id vectors,
// lookup and inquiry contexts), their client records and the 28 client stubs over the kit's
// client frame. Names travel as a 32-bit syntax and a unique pointer to a char string; every
// status is 16 bits. Object UUIDs and interface ids passed alone travel as full pointers (a null
// one is allowed), which gives the stubs that carry them their full-pointer tables; the
// interface pair and the UUID vectors are reference pointers. A stub whose context must not be
// null raises 1775 before anything is sent.
#include "rpc/nsi.h"

using namespace ndrdesc;
using ndrstub::BindFrom;
using ndrstub::in;
using ndrstub::inout;
using ndrstub::out;
using ndrstub::Parameter;

namespace {

#define NDR_SYNTAX                                                                                 \
    { {0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0 }

const Type *syntax_type() {
    static const Type *t =
        NDRDESC_STRUCT(NSI_SYNTAX_ID_T, NDRDESC_FIELD(NSI_SYNTAX_ID_T, id, uuid_type()),
                       NDRDESC_FIELD(NSI_SYNTAX_ID_T, version, simple(FC_ULONG)));
    return t;
}

const Type *interface_type() {
    static const Type *t = NDRDESC_STRUCT(
        NSI_INTERFACE_ID_T, NDRDESC_FIELD(NSI_INTERFACE_ID_T, interface, syntax_type()),
        NDRDESC_FIELD(NSI_INTERFACE_ID_T, transfer_syntax, syntax_type()));
    return t;
}

const Type *string_type() {
    static const Type *t = unique(cstring());
    return t;
}

const Type *binding_type() {
    static const Type *t =
        NDRDESC_STRUCT(NSI_BINDING_T, NDRDESC_FIELD(NSI_BINDING_T, string, string_type()),
                       NDRDESC_FIELD(NSI_BINDING_T, entry_name_syntax, simple(FC_ULONG)),
                       NDRDESC_FIELD(NSI_BINDING_T, entry_name, string_type()));
    return t;
}

const Type *binding_vector_type() {
    static const Type *t = NDRDESC_STRUCT(
        NSI_BINDING_VECTOR_T, NDRDESC_FIELD(NSI_BINDING_VECTOR_T, count, simple(FC_ULONG)),
        NDRDESC_FIELD(NSI_BINDING_VECTOR_T, binding,
                      conformant_array(binding_type(), field("count"))));
    return t;
}

const Type *server_vector_type() {
    static const Type *t =
        NDRDESC_STRUCT(NSI_SERVER_BINDING_VECTOR_T,
                       NDRDESC_FIELD(NSI_SERVER_BINDING_VECTOR_T, count, simple(FC_ULONG)),
                       NDRDESC_FIELD(NSI_SERVER_BINDING_VECTOR_T, string,
                                     conformant_array(string_type(), field("count"))));
    return t;
}

const Type *uuid_vector_type() {
    static const Type *t =
        NDRDESC_STRUCT(NSI_UUID_VECTOR_T, NDRDESC_FIELD(NSI_UUID_VECTOR_T, count, simple(FC_ULONG)),
                       NDRDESC_FIELD(NSI_UUID_VECTOR_T, uuid,
                                     conformant_array(full(uuid_type()), field("count"))));
    return t;
}

const Type *if_id_vector_type() {
    static const Type *t = NDRDESC_STRUCT(
        NSI_IF_ID_VECTOR_T, NDRDESC_FIELD(NSI_IF_ID_VECTOR_T, count, simple(FC_ULONG)),
        NDRDESC_FIELD(NSI_IF_ID_VECTOR_T, if_id,
                      conformant_array(full(if_id_type()), field("count"))));
    return t;
}

void no_rundown(void *) {}

void context_rundown(void *context) {
    if (nsi_context_rundown)
        nsi_context_rundown(context);
}

// The pieces every description is written with; one object each, so that operations whose
// parameters agree share one procedure entry.
struct Kit {
    const Type *u32 = simple(FC_ULONG);
    const Type *str = string_type();
    const Type *status = ref(simple(FC_USHORT));
    const Type *out_u32 = ref(simple(FC_ULONG));
    const Type *out_str = ref(string_type());
    const Type *new_context = context_handle(0xA0); // [out], by pointer
    const Type *context = context_handle(0x40);     // [in], by value
    const Type *end_context = context_handle(0xE0); // [in,out], by pointer
    const Type *uuid = full(uuid_type());
    const Type *if_id = full(if_id_type());
    const Type *pair = ref(interface_type());
    const Type *uuids = ref(uuid_vector_type());
};

const ndrstub::Binding Implicit = {BindFrom::Implicit};
const ndrstub::Binding OnContext = {BindFrom::Context, 0};

ndrstub::Definition nsi_c_definition() {
    Kit k;
    ndrstub::Definition s;
    s.name = "NsiC";
    s.record = &NsiC___RpcClientInterface;
    s.implicit_handle = &NsiClntBinding;
    s.ops.emplace_back("nsi_binding_lookup_begin",
                       std::vector<Parameter>{in(k.u32), in(k.str), in(k.pair), in(k.uuid),
                                              in(k.u32), in(k.u32), out(k.new_context),
                                              out(k.status)},
                       Implicit, context_rundown);
    s.ops.emplace_back("nsi_binding_lookup_done",
                       std::vector<Parameter>{inout(k.end_context), out(k.status)}, OnContext,
                       no_rundown);
    s.ops.emplace_back("nsi_binding_lookup_next",
                       std::vector<Parameter>{
                           in(k.context), out(ref(unique(binding_vector_type()))), out(k.status)},
                       OnContext);
    s.ops.emplace_back("nsi_mgmt_handle_set_exp_age",
                       std::vector<Parameter>{in(k.context), in(k.u32), out(k.status)}, OnContext);
    return s;
}

ndrstub::Definition nsi_m_definition() {
    Kit k;
    ndrstub::Definition s;
    s.name = "NsiM";
    s.record = &NsiM___RpcClientInterface;
    s.implicit_handle = &NsiMgmtBinding;
    auto name_only = [&](const char *op) {
        s.ops.emplace_back(op, std::vector<Parameter>{in(k.u32), in(k.str), out(k.status)},
                           Implicit);
    };
    auto member = [&](const char *op) {
        s.ops.emplace_back(
            op, std::vector<Parameter>{in(k.u32), in(k.str), in(k.u32), in(k.str), out(k.status)},
            Implicit);
    };
    auto done = [&](const char *op) {
        s.ops.emplace_back(op, std::vector<Parameter>{inout(k.end_context), out(k.status)},
                           OnContext, no_rundown);
    };
    name_only("nsi_group_delete");
    member("nsi_group_mbr_add");
    member("nsi_group_mbr_remove");
    s.ops.emplace_back(
        "nsi_group_mbr_inq_begin",
        std::vector<Parameter>{in(k.u32), in(k.str), in(k.u32), out(k.new_context), out(k.status)},
        Implicit, context_rundown);
    s.ops.emplace_back("nsi_group_mbr_inq_next",
                       std::vector<Parameter>{in(k.context), out(k.out_str), out(k.status)},
                       OnContext);
    done("nsi_group_mbr_inq_done");
    name_only("nsi_profile_delete");
    s.ops.emplace_back("nsi_profile_elt_add",
                       std::vector<Parameter>{in(k.u32), in(k.str), in(k.if_id), in(k.u32),
                                              in(k.str), in(k.u32), in(k.str), out(k.status)},
                       Implicit);
    s.ops.emplace_back("nsi_profile_elt_remove",
                       std::vector<Parameter>{in(k.u32), in(k.str), in(k.if_id), in(k.u32),
                                              in(k.str), out(k.status)},
                       Implicit);
    s.ops.emplace_back("nsi_profile_elt_inq_begin",
                       std::vector<Parameter>{in(k.u32), in(k.str), in(k.u32), in(k.if_id),
                                              in(k.u32), in(k.u32), in(k.str), out(k.new_context),
                                              out(k.status)},
                       Implicit, context_rundown);
    s.ops.emplace_back("nsi_profile_elt_inq_next",
                       std::vector<Parameter>{in(k.context), inout(k.if_id), out(k.out_str),
                                              out(k.out_u32), out(k.out_str), out(k.status)},
                       OnContext);
    done("nsi_profile_elt_inq_done");
    s.ops.emplace_back(
        "nsi_entry_object_inq_begin",
        std::vector<Parameter>{in(k.u32), in(k.str), out(k.new_context), out(k.status)}, Implicit,
        context_rundown);
    s.ops.emplace_back("nsi_entry_object_inq_next",
                       std::vector<Parameter>{in(k.context), inout(k.uuid), out(k.status)},
                       OnContext);
    done("nsi_entry_object_inq_done");
    s.ops.emplace_back("nsi_entry_expand_name",
                       std::vector<Parameter>{in(k.u32), in(k.str), out(k.out_str), out(k.status)},
                       Implicit);
    s.ops.emplace_back("nsi_mgmt_binding_unexport",
                       std::vector<Parameter>{in(k.u32), in(k.str), in(k.if_id), in(k.u32),
                                              in(k.uuids), out(k.status)},
                       Implicit);
    name_only("nsi_mgmt_entry_delete");
    name_only("nsi_mgmt_entry_create");
    s.ops.emplace_back("nsi_mgmt_entry_inq_if_ids",
                       std::vector<Parameter>{in(k.u32), in(k.str),
                                              out(ref(unique(if_id_vector_type()))), out(k.status)},
                       Implicit);
    s.ops.emplace_back("nsi_mgmt_inq_exp_age",
                       std::vector<Parameter>{out(k.out_u32), out(k.status)}, Implicit);
    s.ops.emplace_back("nsi_mgmt_inq_set_age", std::vector<Parameter>{in(k.u32), out(k.status)},
                       Implicit);
    return s;
}

ndrstub::Definition nsi_s_definition() {
    Kit k;
    ndrstub::Definition s;
    s.name = "NsiS";
    s.record = &NsiS___RpcClientInterface;
    s.implicit_handle = &NsiSvrBinding;
    s.ops.emplace_back("nsi_binding_export",
                       std::vector<Parameter>{in(k.u32), in(k.str), in(k.pair),
                                              in(unique(server_vector_type())), in(k.uuids),
                                              out(k.status)},
                       Implicit);
    s.ops.emplace_back(
        "nsi_binding_unexport",
        std::vector<Parameter>{in(k.u32), in(k.str), in(k.pair), in(k.uuids), out(k.status)},
        Implicit);
    return s;
}

// A context that must not be null: 1775, raised before the frame starts (a raise with no
// guarded block returns, and so does the stub).
bool live(NSI_NS_HANDLE_T context) {
    if (context)
        return true;
    RpcRaiseException(RPC_X_SS_IN_NULL_CONTEXT);
    return false;
}

bool live(NSI_NS_HANDLE_T *context) {
    if (context && *context)
        return true;
    RpcRaiseException(RPC_X_SS_IN_NULL_CONTEXT);
    return false;
}

} // namespace

extern "C" {

const RpcInterfaceRecord NsiC___RpcClientInterface = {
    sizeof(RpcInterfaceRecord),
    {{0xd3fbb514, 0x0e3b, 0x11cb, 0x8f, 0xad, {0x08, 0x00, 0x2b, 0x1d, 0x29, 0xc3}}, 1, 0},
    NDR_SYNTAX,
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "NsiC"};
const RpcInterfaceRecord NsiM___RpcClientInterface = {
    sizeof(RpcInterfaceRecord),
    {{0xd6d70ef0, 0x0e3b, 0x11cb, 0xac, 0xc3, {0x08, 0x00, 0x2b, 0x1d, 0x29, 0xc4}}, 1, 0},
    NDR_SYNTAX,
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "NsiM"};
const RpcInterfaceRecord NsiS___RpcClientInterface = {
    sizeof(RpcInterfaceRecord),
    {{0xd6d70ef0, 0x0e3b, 0x11cb, 0xac, 0xc3, {0x08, 0x00, 0x2b, 0x1d, 0x29, 0xc3}}, 1, 0},
    NDR_SYNTAX,
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "NsiS"};
const RpcInterfaceRecord *const NsiC_ClientIfHandle = &NsiC___RpcClientInterface;
const RpcInterfaceRecord *const NsiM_ClientIfHandle = &NsiM___RpcClientInterface;
const RpcInterfaceRecord *const NsiS_ClientIfHandle = &NsiS___RpcClientInterface;

RPC_BINDING_HANDLE NsiClntBinding;
RPC_BINDING_HANDLE NsiMgmtBinding;
RPC_BINDING_HANDLE NsiSvrBinding;

// ---- Client interface ----

void nsi_binding_lookup_begin(uint32_t entry_name_syntax, char *entry_name,
                              NSI_INTERFACE_ID_T *interfaceid, UUID *obj_uuid,
                              uint32_t binding_max_count, uint32_t max_cache_age,
                              NSI_NS_HANDLE_T *import_context, uint16_t *status) {
    if (import_context)
        *import_context = nullptr;
    void *args[] = {&entry_name_syntax, &entry_name,    &interfaceid,    &obj_uuid,
                    &binding_max_count, &max_cache_age, &import_context, &status};
    ndrstub::call(nsi_c_stubs(), 0, args);
}

void nsi_binding_lookup_done(NSI_NS_HANDLE_T *import_context, uint16_t *status) {
    if (!live(import_context))
        return;
    void *args[] = {&import_context, &status};
    ndrstub::call(nsi_c_stubs(), 1, args);
}

void nsi_binding_lookup_next(NSI_NS_HANDLE_T import_context, NSI_BINDING_VECTOR_T **binding_vector,
                             uint16_t *status) {
    if (!live(import_context))
        return;
    void *args[] = {&import_context, &binding_vector, &status};
    ndrstub::call(nsi_c_stubs(), 2, args);
}

void nsi_mgmt_handle_set_exp_age(NSI_NS_HANDLE_T ns_handle, uint32_t expiration_age,
                                 uint16_t *status) {
    if (!live(ns_handle))
        return;
    void *args[] = {&ns_handle, &expiration_age, &status};
    ndrstub::call(nsi_c_stubs(), 3, args);
}

// ---- Management interface ----

void nsi_group_delete(uint32_t group_name_syntax, char *group_name, uint16_t *status) {
    void *args[] = {&group_name_syntax, &group_name, &status};
    ndrstub::call(nsi_m_stubs(), 0, args);
}

void nsi_group_mbr_add(uint32_t group_name_syntax, char *group_name, uint32_t member_name_syntax,
                       char *member_name, uint16_t *status) {
    void *args[] = {&group_name_syntax, &group_name, &member_name_syntax, &member_name, &status};
    ndrstub::call(nsi_m_stubs(), 1, args);
}

void nsi_group_mbr_remove(uint32_t group_name_syntax, char *group_name, uint32_t member_name_syntax,
                          char *member_name, uint16_t *status) {
    void *args[] = {&group_name_syntax, &group_name, &member_name_syntax, &member_name, &status};
    ndrstub::call(nsi_m_stubs(), 2, args);
}

void nsi_group_mbr_inq_begin(uint32_t group_name_syntax, char *group_name,
                             uint32_t member_name_syntax, NSI_NS_HANDLE_T *inq_context,
                             uint16_t *status) {
    if (inq_context)
        *inq_context = nullptr;
    void *args[] = {&group_name_syntax, &group_name, &member_name_syntax, &inq_context, &status};
    ndrstub::call(nsi_m_stubs(), 3, args);
}

void nsi_group_mbr_inq_next(NSI_NS_HANDLE_T inq_context, char **member_name, uint16_t *status) {
    if (!live(inq_context))
        return;
    void *args[] = {&inq_context, &member_name, &status};
    ndrstub::call(nsi_m_stubs(), 4, args);
}

void nsi_group_mbr_inq_done(NSI_NS_HANDLE_T *inq_context, uint16_t *status) {
    if (!live(inq_context))
        return;
    void *args[] = {&inq_context, &status};
    ndrstub::call(nsi_m_stubs(), 5, args);
}

void nsi_profile_delete(uint32_t profile_name_syntax, char *profile_name, uint16_t *status) {
    void *args[] = {&profile_name_syntax, &profile_name, &status};
    ndrstub::call(nsi_m_stubs(), 6, args);
}

void nsi_profile_elt_add(uint32_t profile_name_syntax, char *profile_name, RpcSyntaxId *if_id,
                         uint32_t member_name_syntax, char *member_name, uint32_t priority,
                         char *annotation, uint16_t *status) {
    void *args[] = {&profile_name_syntax, &profile_name, &if_id,      &member_name_syntax,
                    &member_name,         &priority,     &annotation, &status};
    ndrstub::call(nsi_m_stubs(), 7, args);
}

void nsi_profile_elt_remove(uint32_t profile_name_syntax, char *profile_name, RpcSyntaxId *if_id,
                            uint32_t member_name_syntax, char *member_name, uint16_t *status) {
    void *args[] = {&profile_name_syntax, &profile_name, &if_id,
                    &member_name_syntax,  &member_name,  &status};
    ndrstub::call(nsi_m_stubs(), 8, args);
}

void nsi_profile_elt_inq_begin(uint32_t profile_name_syntax, char *profile_name,
                               uint32_t inquiry_type, RpcSyntaxId *if_id, uint32_t vers_option,
                               uint32_t member_name_syntax, char *member_name,
                               NSI_NS_HANDLE_T *inq_context, uint16_t *status) {
    if (inq_context)
        *inq_context = nullptr;
    void *args[] = {&profile_name_syntax, &profile_name, &inquiry_type, &if_id, &vers_option,
                    &member_name_syntax,  &member_name,  &inq_context,  &status};
    ndrstub::call(nsi_m_stubs(), 9, args);
}

void nsi_profile_elt_inq_next(NSI_NS_HANDLE_T inq_context, RpcSyntaxId *if_id, char **member_name,
                              uint32_t *priority, char **annotation, uint16_t *status) {
    if (!live(inq_context))
        return;
    void *args[] = {&inq_context, &if_id, &member_name, &priority, &annotation, &status};
    ndrstub::call(nsi_m_stubs(), 10, args);
}

void nsi_profile_elt_inq_done(NSI_NS_HANDLE_T *inq_context, uint16_t *status) {
    if (!live(inq_context))
        return;
    void *args[] = {&inq_context, &status};
    ndrstub::call(nsi_m_stubs(), 11, args);
}

void nsi_entry_object_inq_begin(uint32_t entry_name_syntax, char *entry_name,
                                NSI_NS_HANDLE_T *inq_context, uint16_t *status) {
    if (inq_context)
        *inq_context = nullptr;
    void *args[] = {&entry_name_syntax, &entry_name, &inq_context, &status};
    ndrstub::call(nsi_m_stubs(), 12, args);
}

void nsi_entry_object_inq_next(NSI_NS_HANDLE_T inq_context, UUID *uuid, uint16_t *status) {
    if (!live(inq_context))
        return;
    void *args[] = {&inq_context, &uuid, &status};
    ndrstub::call(nsi_m_stubs(), 13, args);
}

void nsi_entry_object_inq_done(NSI_NS_HANDLE_T *inq_context, uint16_t *status) {
    if (!live(inq_context))
        return;
    void *args[] = {&inq_context, &status};
    ndrstub::call(nsi_m_stubs(), 14, args);
}

void nsi_entry_expand_name(uint32_t entry_name_syntax, char *entry_name, char **expanded_name,
                           uint16_t *status) {
    void *args[] = {&entry_name_syntax, &entry_name, &expanded_name, &status};
    ndrstub::call(nsi_m_stubs(), 15, args);
}

void nsi_mgmt_binding_unexport(uint32_t entry_name_syntax, char *entry_name, RpcSyntaxId *if_id,
                               uint32_t vers_option, NSI_UUID_VECTOR_T *object_uuid_vec,
                               uint16_t *status) {
    void *args[] = {&entry_name_syntax, &entry_name,      &if_id,
                    &vers_option,       &object_uuid_vec, &status};
    ndrstub::call(nsi_m_stubs(), 16, args);
}

void nsi_mgmt_entry_delete(uint32_t entry_name_syntax, char *entry_name, uint16_t *status) {
    void *args[] = {&entry_name_syntax, &entry_name, &status};
    ndrstub::call(nsi_m_stubs(), 17, args);
}

void nsi_mgmt_entry_create(uint32_t entry_name_syntax, char *entry_name, uint16_t *status) {
    void *args[] = {&entry_name_syntax, &entry_name, &status};
    ndrstub::call(nsi_m_stubs(), 18, args);
}

void nsi_mgmt_entry_inq_if_ids(uint32_t entry_name_syntax, char *entry_name,
                               NSI_IF_ID_VECTOR_T **if_id_vec, uint16_t *status) {
    void *args[] = {&entry_name_syntax, &entry_name, &if_id_vec, &status};
    ndrstub::call(nsi_m_stubs(), 19, args);
}

void nsi_mgmt_inq_exp_age(uint32_t *expiration_age, uint16_t *status) {
    void *args[] = {&expiration_age, &status};
    ndrstub::call(nsi_m_stubs(), 20, args);
}

void nsi_mgmt_inq_set_age(uint32_t expiration_age, uint16_t *status) {
    void *args[] = {&expiration_age, &status};
    ndrstub::call(nsi_m_stubs(), 21, args);
}

// ---- Server interface ----

void nsi_binding_export(uint32_t entry_name_syntax, char *entry_name,
                        NSI_INTERFACE_ID_T *interfaceid,
                        NSI_SERVER_BINDING_VECTOR_T *binding_vector,
                        NSI_UUID_VECTOR_T *object_uuid_vec, uint16_t *status) {
    void *args[] = {&entry_name_syntax, &entry_name,      &interfaceid,
                    &binding_vector,    &object_uuid_vec, &status};
    ndrstub::call(nsi_s_stubs(), 0, args);
}

void nsi_binding_unexport(uint32_t entry_name_syntax, char *entry_name,
                          NSI_INTERFACE_ID_T *interfaceid, NSI_UUID_VECTOR_T *object_uuid_vec,
                          uint16_t *status) {
    void *args[] = {&entry_name_syntax, &entry_name, &interfaceid, &object_uuid_vec, &status};
    ndrstub::call(nsi_s_stubs(), 1, args);
}

} // extern "C"

NdrRundownFn nsi_context_rundown;

ndrstub::Stubs &nsi_c_stubs() {
    static ndrstub::Stubs &stubs = *new ndrstub::Stubs(nsi_c_definition);
    return stubs;
}

ndrstub::Stubs &nsi_m_stubs() {
    static ndrstub::Stubs &stubs = *new ndrstub::Stubs(nsi_m_definition);
    return stubs;
}

ndrstub::Stubs &nsi_s_stubs() {
    static ndrstub::Stubs &stubs = *new ndrstub::Stubs(nsi_s_definition);
    return stubs;
}

const NdrStubDescriptor &NsiC_StubDesc() {
    return *nsi_c_stubs().descriptor();
}

const NdrStubDescriptor &NsiM_StubDesc() {
    return *nsi_m_stubs().descriptor();
}

const NdrStubDescriptor &NsiS_StubDesc() {
    return *nsi_s_stubs().descriptor();
}
