// The DCE endpoint-mapper interface (e1af8308-5d1f-11c9-91a4-08002b14a0fa 3.0): its memory
// types, client interface record, stub descriptor and the seven client stubs in operation-number
// order. The description is shared: a mapper's server stubs are built from ept_stubs().
#pragma once

#include <stdint.h>

#include "rpc/rpcint.h"

#ifdef __cplusplus
#include "rpc/ndrstub.h"
extern "C" {
#endif

// A tower: its length, then that many octets (the floors).
typedef struct twr_t {
    uint32_t tower_length;
    unsigned char tower_octet_string[1];
} twr_t;

#define EPT_ANNOTATION_MAX 64

typedef struct ept_entry_t {
    UUID object;
    twr_t *tower;
    char annotation[EPT_ANNOTATION_MAX];
} ept_entry_t;

// A lookup handle is a client context handle.
typedef void *ept_lookup_handle_t;

extern const RpcInterfaceRecord ept___RpcClientInterface;
extern const RpcInterfaceRecord *const ept_ClientIfHandle;
// The implicit binding variable of the descriptor (every operation binds explicitly).
extern RPC_BINDING_HANDLE impH;

void ept_insert(RPC_BINDING_HANDLE h, uint32_t num_ents, ept_entry_t *entries, uint32_t replace,
                uint32_t *status);
void ept_delete(RPC_BINDING_HANDLE h, uint32_t num_ents, ept_entry_t *entries, uint32_t *status);
void ept_lookup(RPC_BINDING_HANDLE h, uint32_t inquiry_type, UUID *object,
                RpcSyntaxId *interface_id, uint32_t vers_option, ept_lookup_handle_t *entry_handle,
                uint32_t max_ents, uint32_t *num_ents, ept_entry_t *entries, uint32_t *status);
void ept_map(RPC_BINDING_HANDLE h, UUID *object, twr_t *map_tower,
             ept_lookup_handle_t *entry_handle, uint32_t max_towers, uint32_t *num_towers,
             twr_t **towers, uint32_t *status);
void ept_lookup_handle_free(RPC_BINDING_HANDLE h, ept_lookup_handle_t *entry_handle,
                            uint32_t *status);
void ept_inq_object(RPC_BINDING_HANDLE h, UUID *ept_object, uint32_t *status);
void ept_mgmt_delete(RPC_BINDING_HANDLE h, uint32_t object_speced, UUID *object, twr_t *tower,
                     uint32_t *status);

#ifdef __cplusplus
}

// The ept description and plans, built once on first use.
ndrstub::Stubs &ept_stubs();
const NdrStubDescriptor &ept_StubDesc();
// Lookup handles' rundown (the mapper's own routine, set before its first call).
extern NdrRundownFn ept_lookup_handle_rundown;
#endif
