// The name-service (locator) interfaces: client d3fbb514-0e3b-11cb-8fad-08002b1d29c3 1.0 (binding
// lookups), management d6d70ef0-0e3b-11cb-acc3-08002b1d29c4 1.0 (groups, profiles, entries) and
// server d6d70ef0-0e3b-11cb-acc3-08002b1d29c3 1.0 (exports): their memory types, client interface
// records, stub descriptors, binding variables and the 28 client stubs in operation-number order.
// Every operation ends with a 16-bit name-service status. The descriptions are shared: a name
// server's stubs are built from nsi_c_stubs(), nsi_m_stubs() and nsi_s_stubs().
#pragma once

#include <stdint.h>

#include "rpc/rpcint.h"

#ifdef __cplusplus
#include "rpc/ndrstub.h"
extern "C" {
#endif

#ifndef RPC_X_SS_IN_NULL_CONTEXT
#define RPC_X_SS_IN_NULL_CONTEXT 1775
#endif

typedef void *NSI_NS_HANDLE_T;

typedef struct NSI_SYNTAX_ID_T {
    UUID id;
    uint32_t version; // major in the low 16 bits, minor in the high
} NSI_SYNTAX_ID_T;

// An interface identity and its transfer syntax: the 40 bytes of an interface record.
typedef struct NSI_INTERFACE_ID_T {
    NSI_SYNTAX_ID_T interface;
    NSI_SYNTAX_ID_T transfer_syntax;
} NSI_INTERFACE_ID_T;

typedef struct NSI_BINDING_T {
    char *string;
    uint32_t entry_name_syntax;
    char *entry_name;
} NSI_BINDING_T;

typedef struct NSI_BINDING_VECTOR_T {
    uint32_t count;
    NSI_BINDING_T binding[1];
} NSI_BINDING_VECTOR_T;

typedef struct NSI_SERVER_BINDING_VECTOR_T {
    uint32_t count;
    char *string[1];
} NSI_SERVER_BINDING_VECTOR_T;

typedef struct NSI_UUID_VECTOR_T {
    uint32_t count;
    UUID *uuid[1];
} NSI_UUID_VECTOR_T;

typedef struct NSI_IF_ID_VECTOR_T {
    uint32_t count;
    RpcSyntaxId *if_id[1];
} NSI_IF_ID_VECTOR_T;

extern const RpcInterfaceRecord NsiC___RpcClientInterface;
extern const RpcInterfaceRecord NsiM___RpcClientInterface;
extern const RpcInterfaceRecord NsiS___RpcClientInterface;
extern const RpcInterfaceRecord *const NsiC_ClientIfHandle;
extern const RpcInterfaceRecord *const NsiM_ClientIfHandle;
extern const RpcInterfaceRecord *const NsiS_ClientIfHandle;

// The implicit bindings of the three interfaces (lookups, management, exports); operations on a
// lookup or inquiry context go out on the binding the context came on.
extern RPC_BINDING_HANDLE NsiClntBinding;
extern RPC_BINDING_HANDLE NsiMgmtBinding;
extern RPC_BINDING_HANDLE NsiSvrBinding;

// Client interface.
void nsi_binding_lookup_begin(uint32_t entry_name_syntax, char *entry_name,
                              NSI_INTERFACE_ID_T *interfaceid, UUID *obj_uuid,
                              uint32_t binding_max_count, uint32_t max_cache_age,
                              NSI_NS_HANDLE_T *import_context, uint16_t *status);
void nsi_binding_lookup_done(NSI_NS_HANDLE_T *import_context, uint16_t *status);
void nsi_binding_lookup_next(NSI_NS_HANDLE_T import_context, NSI_BINDING_VECTOR_T **binding_vector,
                             uint16_t *status);
void nsi_mgmt_handle_set_exp_age(NSI_NS_HANDLE_T ns_handle, uint32_t expiration_age,
                                 uint16_t *status);

// Management interface.
void nsi_group_delete(uint32_t group_name_syntax, char *group_name, uint16_t *status);
void nsi_group_mbr_add(uint32_t group_name_syntax, char *group_name, uint32_t member_name_syntax,
                       char *member_name, uint16_t *status);
void nsi_group_mbr_remove(uint32_t group_name_syntax, char *group_name, uint32_t member_name_syntax,
                          char *member_name, uint16_t *status);
void nsi_group_mbr_inq_begin(uint32_t group_name_syntax, char *group_name,
                             uint32_t member_name_syntax, NSI_NS_HANDLE_T *inq_context,
                             uint16_t *status);
void nsi_group_mbr_inq_next(NSI_NS_HANDLE_T inq_context, char **member_name, uint16_t *status);
void nsi_group_mbr_inq_done(NSI_NS_HANDLE_T *inq_context, uint16_t *status);
void nsi_profile_delete(uint32_t profile_name_syntax, char *profile_name, uint16_t *status);
void nsi_profile_elt_add(uint32_t profile_name_syntax, char *profile_name, RpcSyntaxId *if_id,
                         uint32_t member_name_syntax, char *member_name, uint32_t priority,
                         char *annotation, uint16_t *status);
void nsi_profile_elt_remove(uint32_t profile_name_syntax, char *profile_name, RpcSyntaxId *if_id,
                            uint32_t member_name_syntax, char *member_name, uint16_t *status);
void nsi_profile_elt_inq_begin(uint32_t profile_name_syntax, char *profile_name,
                               uint32_t inquiry_type, RpcSyntaxId *if_id, uint32_t vers_option,
                               uint32_t member_name_syntax, char *member_name,
                               NSI_NS_HANDLE_T *inq_context, uint16_t *status);
void nsi_profile_elt_inq_next(NSI_NS_HANDLE_T inq_context, RpcSyntaxId *if_id, char **member_name,
                              uint32_t *priority, char **annotation, uint16_t *status);
void nsi_profile_elt_inq_done(NSI_NS_HANDLE_T *inq_context, uint16_t *status);
void nsi_entry_object_inq_begin(uint32_t entry_name_syntax, char *entry_name,
                                NSI_NS_HANDLE_T *inq_context, uint16_t *status);
void nsi_entry_object_inq_next(NSI_NS_HANDLE_T inq_context, UUID *uuid, uint16_t *status);
void nsi_entry_object_inq_done(NSI_NS_HANDLE_T *inq_context, uint16_t *status);
void nsi_entry_expand_name(uint32_t entry_name_syntax, char *entry_name, char **expanded_name,
                           uint16_t *status);
void nsi_mgmt_binding_unexport(uint32_t entry_name_syntax, char *entry_name, RpcSyntaxId *if_id,
                               uint32_t vers_option, NSI_UUID_VECTOR_T *object_uuid_vec,
                               uint16_t *status);
void nsi_mgmt_entry_delete(uint32_t entry_name_syntax, char *entry_name, uint16_t *status);
void nsi_mgmt_entry_create(uint32_t entry_name_syntax, char *entry_name, uint16_t *status);
void nsi_mgmt_entry_inq_if_ids(uint32_t entry_name_syntax, char *entry_name,
                               NSI_IF_ID_VECTOR_T **if_id_vec, uint16_t *status);
void nsi_mgmt_inq_exp_age(uint32_t *expiration_age, uint16_t *status);
void nsi_mgmt_inq_set_age(uint32_t expiration_age, uint16_t *status);

// Server interface.
void nsi_binding_export(uint32_t entry_name_syntax, char *entry_name,
                        NSI_INTERFACE_ID_T *interfaceid,
                        NSI_SERVER_BINDING_VECTOR_T *binding_vector,
                        NSI_UUID_VECTOR_T *object_uuid_vec, uint16_t *status);
void nsi_binding_unexport(uint32_t entry_name_syntax, char *entry_name,
                          NSI_INTERFACE_ID_T *interfaceid, NSI_UUID_VECTOR_T *object_uuid_vec,
                          uint16_t *status);

#ifdef __cplusplus
}

// The three descriptions and plans, built once on first use.
ndrstub::Stubs &nsi_c_stubs();
ndrstub::Stubs &nsi_m_stubs();
ndrstub::Stubs &nsi_s_stubs();
const NdrStubDescriptor &NsiC_StubDesc();
const NdrStubDescriptor &NsiM_StubDesc();
const NdrStubDescriptor &NsiS_StubDesc();
// Lookup and inquiry contexts' rundown (a name server's own routine, set before its first call).
extern NdrRundownFn nsi_context_rundown;
#endif
