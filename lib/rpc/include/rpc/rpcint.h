// The run time's records and entry points that stubs, the other layers of libwirecall and
// ozk.srv use: task context, message buffers, interface records and registry, transport and
// protocol tables, binding records, association groups and associations.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "rpc/exception.h"
#include "rpc/rpc.h"

#ifdef __cplusplus
extern "C" {
#endif

// Head of a ring whose members begin with their next and previous links.
typedef struct RpcList {
    void *next;
    void *prev;
} RpcList;

// ---- Run-time core --------------------------------------------------------------------------

extern int __rpc_is_initialized;
void rpc__initialize_runtime(void);

// The RPC state of a task, stored with task_SetRpcM; call workers create it zeroed.
typedef struct RpcTaskContext {
    void *assoc_context;                  // context of the current call's association group
    void (*assoc_rundown)(void *context); // run with that context when the group ends
    RpcBindingRecord *call_binding;       // server call binding of the current call
    RpcExceptionFrame *exception_top;     // this task's exception frames, newest first
} RpcTaskContext;

#define RPC_MSG_LIVE 0x4d736730u
#define RPC_MSG_FREED 0x46726565u

// A message buffer: this header, the data area (8-aligned, right behind it) of capacity bytes,
// then a second guard word.
typedef struct RpcMsgBuffer RpcMsgBuffer;
struct RpcMsgBuffer {
    RpcMsgBuffer *next;
    RpcMsgBuffer *prev;
    uint32_t guard;
    uint32_t capacity; // multiple of 4
    unsigned char *data;
    uint32_t length; // valid bytes at data
};

RpcMsgBuffer *rpc__msg_alloc(uint32_t length);
RpcMsgBuffer *rpc__msg_realloc(RpcMsgBuffer *buffer, uint32_t length);
void rpc__msg_free(RpcMsgBuffer *buffer);
// The aligned start of the data area.
unsigned char *rpc__msg_area(RpcMsgBuffer *buffer);

int rpc__os_get_time(struct timeval *tv);
int rpc__os_getpid(void);
void rpc__random_srand(unsigned seed);
int rpc__random_rand(void);

// ---- UUIDs ----------------------------------------------------------------------------------

extern uint16_t rpc_g_clock_sequence;

void uuid__create_nil(UUID *uuid, RPC_STATUS *status);
int uuid__equal(const UUID *a, const UUID *b, RPC_STATUS *status);
int uuid__is_nil(const UUID *uuid, RPC_STATUS *status);
int uuid__compare(const UUID *a, const UUID *b, RPC_STATUS *status);
uint16_t uuid__hash(const UUID *uuid, RPC_STATUS *status);
int rpc__os_get_if_addr(uint8_t node[6]);
int rpc__oem_get_if_addr(uint8_t *node, int length);

// ---- Interface records and the registry ------------------------------------------------------

typedef struct RpcMessage RpcMessage;
typedef void (*RpcDispatchFn)(RpcMessage *message);

// The call message between stubs and the run time.
struct RpcMessage {
    RpcBindingRecord *binding; // client binding, or the server call binding
    uint32_t data_rep;         // the received PDU's data representation, its first byte lowest
    void *buffer;              // stub data
    uint32_t buffer_length;
    uint32_t proc_num;                  // operation number; client stubs set bit 15 as a valid mark
    const RpcSyntaxId *transfer_syntax; // inside the interface record
    RpcInterfaceRecord *interface_info;
    RpcMsgBuffer *reserved; // the run-time buffer holding the data
    void *manager_epv;      // server side
    void *import_context;   // name-service import
    uint32_t flags;
};

#define RPC_PROC_VALID 0x8000u

// The stubs' three calls: a buffer of buffer_length bytes for the message, send the request and
// replace the buffer by the reply, release the buffer.
RPC_STATUS I_RpcGetBuffer(RpcMessage *message);
RPC_STATUS I_RpcSendReceive(RpcMessage *message);
RPC_STATUS I_RpcFreeBuffer(RpcMessage *message);

typedef struct RpcDispatchTable {
    uint32_t count;
    RpcDispatchFn *routines;
} RpcDispatchTable;

typedef struct RpcProtseqEndpoint {
    const char *protseq;
    const char *endpoint;
} RpcProtseqEndpoint;

// One per interface, filled statically by its stub file; the last four fields are written by
// RpcServerRegisterDebug. length holds sizeof(RpcInterfaceRecord).
struct RpcInterfaceRecord {
    uint32_t length;
    RpcSyntaxId interface_id;
    RpcSyntaxId transfer_syntax;
    const RpcDispatchTable *dispatch; // null in client records
    uint32_t endpoint_count;
    const RpcProtseqEndpoint *endpoints;
    void *default_epv;
    const void *interpreter_info;
    const char **proc_names;
    uint32_t proc_count;
    uint32_t *call_counters;
    const char *name;
};

typedef struct RpcTypeEntry RpcTypeEntry;
struct RpcTypeEntry {
    RpcTypeEntry *next;
    RpcTypeEntry *prev;
    UUID type;
    void *epv;
};

typedef struct RpcInterfaceEntry RpcInterfaceEntry;
struct RpcInterfaceEntry {
    RpcInterfaceEntry *next;
    RpcInterfaceEntry *prev;
    RpcInterfaceRecord *record;
    void *default_epv; // EPV of the nil type; null when none
    RpcList types;     // RpcTypeEntry, in registration order
};

extern RpcObjectInqFn rpc_g_object_inq_fn;
void rpc__object_inq_fn(const UUID *object, UUID *type, RPC_STATUS *status);

int rpc__syntax_is_compatable(const RpcSyntaxId *wanted, const RpcSyntaxId *registered);
RpcInterfaceEntry *rpc__interface_lookup(const RpcSyntaxId *interface_id,
                                         const RpcSyntaxId *transfer_syntax, int *abstract_known);
RpcInterfaceEntry *rpc__interface_add(RpcInterfaceRecord *record);
RPC_STATUS rpc__interface_register_epv(RpcInterfaceEntry *entry, const UUID *type, void *epv);
RPC_STATUS rpc__interface_lookup_epv(RpcInterfaceEntry *entry, const UUID *type, void **epv);
RPC_STATUS rpc__interface_unregister_epv(RpcInterfaceEntry *entry, const UUID *type);
RPC_STATUS rpc__interface_unregister_all_epv(const UUID *type);

// ---- Transport and protocol tables ----------------------------------------------------------

// Operations of one transport. Addresses are either allocated by the transport (addr_size 0) or
// live in addr_size bytes at the end of each binding record. Descriptors are the transport's own
// (a socket, a pipe handle, or whatever an in-process transport hands out). An empty slot is null.
typedef struct RpcTransportOps {
    uint32_t version;   // 1
    uint32_t max_frag;  // maximum fragment size, in the low 16 bits
    uint32_t addr_size; // inline address bytes; 0 when the transport allocates addresses
    RPC_STATUS (*createaddr)(const char *netaddr, const char *endpoint, void **addr);
    void (*freeaddr)(void *addr);
    void *(*dupaddr)(const void *addr);
    RPC_STATUS (*setaddr)(void *addr, const char *netaddr, const char *endpoint);
    // The address with the endpoint (may be a new allocation); null when it cannot be made.
    void *(*resolve)(void *addr, const char *endpoint);
    // Length of the string form without its terminator (at most).
    uint32_t (*xaddrsize)(const void *addr);
    // The string form network-address[endpoint] in out (size bytes with the terminator).
    void (*getaddr)(const void *addr, char *out, size_t size);
    int (*cmpaddr)(const void *a, const void *b); // 0 when equal
    RPC_STATUS (*open)(intptr_t *fd, void *addr);
    RPC_STATUS (*close)(intptr_t fd);
    RPC_STATUS (*disconnect)(intptr_t fd);
    RPC_STATUS (*send)(intptr_t fd, const void *data, uint32_t length);
    RPC_STATUS (*receive)(intptr_t fd, void *buffer, uint32_t *length);
    RPC_STATUS(*sendreceive)
    (intptr_t fd, const void *data, uint32_t length, void *reply, uint32_t *reply_length);
    RPC_STATUS(*setup_endpoint)
    (const char *protseq, void *addr, void *secdesc, uint32_t max_calls, intptr_t *fd);
    // The same for an endpoint of the transport's choice, written into *addr (a transport that
    // allocates its addresses replaces it).
    RPC_STATUS(*setup_unknown)
    (const char *protseq, void **addr, void *secdesc, uint32_t max_calls, intptr_t *fd);
    RPC_STATUS (*listen)(intptr_t fd, uint32_t max_calls);
    RPC_STATUS (*receive_connection)(intptr_t *listen_fd, void *addr, intptr_t *fd);
    RPC_STATUS (*unbind)(intptr_t fd);
    // The address's tower floors (allocated, lmfree), their count and byte length.
    unsigned char *(*construct)(const void *addr, uint32_t *floor_count, uint32_t *length);
    // Network address and endpoint (allocated, optional) from length bytes of floors.
    RPC_STATUS(*explode)
    (const void *addr, const unsigned char *floors, uint32_t length, uint32_t floor_count,
     char **netaddr, char **endpoint);
    RPC_STATUS (*sec_hook)(intptr_t fd, char **user);
    // 1: the descriptors are no kernel descriptors; the run time never polls them, their
    // readiness comes through the in-process transport's own entry points.
    int nopoll;
} RpcTransportOps;

typedef struct RpcAssociation RpcAssociation;

typedef struct RpcProtocolOps {
    uint8_t protocol_id; // tower protocol id, 0x0B
    uint8_t pad;
    uint16_t minor_version;
    void *(*alloc)(RpcBindingRecord *binding);
    void *(*link)(RpcBindingRecord *binding);
    void (*free)(RpcBindingRecord *binding);
    RPC_STATUS (*getbuffer)(RpcBindingRecord *binding, RpcMessage *message);
    RPC_STATUS (*freebuffer)(RpcBindingRecord *binding, RpcMessage *message);
    RPC_STATUS (*sendreceive)(RpcBindingRecord *binding, RpcMessage *message);
    RPC_STATUS (*listen)(RpcBindingRecord *binding, uint32_t max_calls);
    RPC_STATUS (*shutdown)(RpcBindingRecord *binding);
    void (*datawork)(RpcAssociation *association, intptr_t events);
    int (*is_dirty)(RpcBindingRecord *binding);
    RPC_STATUS(*inq_auth_client)
    (RpcBindingRecord *binding, void **privileges, char **server_principal, uint32_t *level,
     uint32_t *service, uint32_t *authz_service);
} RpcProtocolOps;

typedef struct RpcProtseqMap {
    const char *name;
    RpcProtocolOps *ops;
} RpcProtseqMap;

extern RpcProtocolOps rpc__ncacn_info;
extern const RpcProtseqMap rpc_g_protseq_map[];

RPC_STATUS rpc__protocol_info(const char *protseq, RpcProtocolOps **ops);
RPC_STATUS rpc__xport_info(const char *protseq, RpcTransportOps **ops);

// ---- Binding records ------------------------------------------------------------------------

#define RPC_BINDING_SIGNATURE 0x42696e64u
#define RPC_BINDING_CLIENT 1
#define RPC_BINDING_SERVER 2
#define RPC_BINDING_LISTEN 3
// The protocol object of a listening binding.
#define RPC_LISTEN_MARKER ((void *)(uintptr_t)0x456E6470u)

struct RpcBindingRecord {
    RpcBindingRecord *next; // binding_list, listening bindings
    RpcBindingRecord *prev;
    uint32_t signature;
    uint32_t size;
    uint32_t kind;
    UUID object;
    RpcTransportOps *xport;
    RpcProtocolOps *proto;
    void *proto_object; // client: RpcAssocGroup; server call: RpcAssociation; listening: marker
    uint32_t com_timeout;
    uint32_t ep_unresolved;
    uint32_t active_connections;
    uint32_t max_calls;
    uint32_t dynamic;
    intptr_t listen_fd;
    RpcList groups; // RpcAssocGroup created on this endpoint
    void *xaddr;    // the transport's address, or the inline area below
    void *ep_lookup;
    uint32_t entry_name_syntax;
    char *entry_name;
    uint32_t free_later;
    // The protocol sequence with its terminator, padded to 8, then the inline address area.
    char protseq[];
};

typedef struct RpcBindingAllocInfo {
    uint32_t kind;
    const char *protseq;
    const UUID *object; // null: nil
    const char *netaddr;
    const char *endpoint;
} RpcBindingAllocInfo;

extern RpcList binding_list;

RPC_STATUS rpc__binding_alloc(const RpcBindingAllocInfo *info, RpcBindingRecord **binding,
                              RpcTransportOps *xport);
void rpc__binding_free(RpcBindingRecord *binding);
RPC_STATUS rpc__binding_copy(RpcBindingRecord *binding, RpcBindingRecord **copy, int share);
void rpc__binding_set_object(RpcBindingRecord *binding, const UUID *object);
RPC_STATUS rpc__binding_reset(RpcBindingRecord *binding);
void rpc__binding_add(RpcBindingRecord *binding);
int rpc__binding_count(void);
RPC_STATUS rpc__binding_enum(RPC_BINDING_VECTOR **vector);
RPC_STATUS rpc__binding_listen(void);
RPC_STATUS rpc__binding_shutdown(void);
RpcBindingRecord *rpc__binding_lookup(const char *protseq, const void *addr);
RPC_STATUS rpc__binding_bind(RpcBindingRecord *binding, void *secdesc, uint32_t max_calls,
                             int dynamic);
void *rpc__binding_inq_xport_address(RpcBindingRecord *binding);
RPC_STATUS rpc__binding_to_string_binding(RpcBindingRecord *binding, char **text);
RPC_STATUS rpc__binding_set_entry_name(RpcBindingRecord *binding, uint32_t syntax,
                                       const char *name);
RPC_STATUS rpc__binding_inq_entry_name(RpcBindingRecord *binding, uint32_t syntax, char **name);
// 1 when the handle is a live binding record.
int rpc__binding_valid(const RpcBindingRecord *binding);

// ---- Towers and the endpoint map ------------------------------------------------------------

typedef struct twr_t twr_t;

// The tower of the binding's address for the interface (allocated, lmfree): 0 or 14.
RPC_STATUS rpc__binding_tower_construct(RpcBindingRecord *binding, const RpcSyntaxId *interface_id,
                                        const RpcSyntaxId *transfer_syntax, twr_t **tower);
// The endpoint of a tower for the binding's transport (allocated, lmfree); 1766 for a tower
// that does not hold its floors.
RPC_STATUS rpc__binding_tower_explode(RpcBindingRecord *binding, const twr_t *tower,
                                      char **endpoint);
RPC_STATUS rpc__resolve_binding(RpcBindingRecord *binding, RpcInterfaceRecord *record,
                                int use_mapper);
// A binding to the endpoint mapper of the host (null: this one) over the protocol sequence
// (null: the first that works).
RPC_STATUS rpc__ep_bind(RpcBindingRecord **binding, const char *protseq, const char *netaddr);
// Releases a binding's endpoint lookup state.
void rpc__ep_lookup_free(void *state);

// ---- Association groups and associations ----------------------------------------------------

#define RPC_GROUP_SIGNATURE 0x47726f75u
#define RPC_ASSOC_SIGNATURE 0x4173736fu
#define RPC_FREED_SIGNATURE 0x46726565u

typedef struct RpcAssocGroup RpcAssocGroup;
struct RpcAssocGroup {
    RpcAssocGroup *next; // the listening binding's groups (server)
    RpcAssocGroup *prev;
    uint32_t signature;
    uint32_t refcount;
    uint32_t group_id;
    uint32_t next_call_id;
    void *assoc_context;
    void (*assoc_rundown)(void *context);
    RpcList assocs;    // RpcAssociation
    RpcList pcontexts; // RpcPresContext
};

// A presentation context of a group. Client: the context id is the position in the list from 1;
// server: the entry and the id the client proposed.
typedef struct RpcPresContext RpcPresContext;
struct RpcPresContext {
    RpcPresContext *next;
    RpcPresContext *prev;
    RpcInterfaceRecord *record;
    RpcInterfaceEntry *entry;
    uint16_t context_id;
};

struct RpcAssociation {
    RpcAssociation *next; // its group's list
    RpcAssociation *prev;
    RpcBindingRecord *listen_binding;
    uint32_t signature;
    RpcAssocGroup *group;
    uint16_t max_xmit;
    uint16_t max_recv;
    intptr_t fd;
    RpcTransportOps *xport;
    uint32_t busy;
    // Server: the call being received.
    uint32_t call_id;
    uint16_t pcontext_id;
    uint16_t opnum;
    UUID object;
    uint32_t alloc_hint;
    RpcList frags; // RpcMsgBuffer
    uint32_t accum_length;
    unsigned char *reasm_pos;
    unsigned char reasm_saved[24];
    RpcMsgBuffer *cur_frag;
    uint32_t cur_received;
    RpcBindingRecord *call_binding;
    void *sec_context;
    void *closer;      // the task waiting for the association to be closed
    uint32_t inwork;   // call workers inside the data routine for this association
    void *waiter;      // a worker paused for this association's next PDU (in-process pipes)
    char *peer;        // who is connected: the peer's address, or the pipe's user
    uint32_t auth_len; // security trailer and value of the call being received
    unsigned char auth[24];
};

// Releases an association's security context; set by the authentication layer.
extern void (*rpc_g_sec_context_free)(void *context);
extern uint32_t rpc_g_assoc_group_id;

RpcAssocGroup *rpc__ncacn_new_group(void);
RpcAssocGroup *rpc__ncacn_link_group(RpcAssocGroup *group);
void rpc__ncacn_unlink_group(RpcAssocGroup *group);
uint32_t rpc__ncacn_new_group_id(void);
RpcAssociation *rpc__ncacn_new_assoc(void);
void rpc__ncacn_unlink_assoc(RpcAssociation *association);
void *rpc__ncacn_alloc(RpcBindingRecord *binding);
void *rpc__ncacn_link(RpcBindingRecord *binding);
void rpc__ncacn_free(RpcBindingRecord *binding);
int rpc__ncacn_is_dirty(RpcBindingRecord *binding);
void rpc__check_group(void);

// The 16-byte session key of the SMB session under a client binding's named-pipe association,
// for the RPC client library to encrypt passwords with; null for a server call binding, a
// binding without an association, another transport or a local pipe.
unsigned char *rpc__UserSessionKey(RpcBindingRecord *binding);

// ---- Call dispatch and the server's call machinery -------------------------------------------

typedef struct TaskQueue TaskQueue;

extern uint32_t rpc_g_server_max_calls;
extern uint32_t rpc_g_server_avail_calls;
extern uint32_t rpc_g_server_total_threads;
extern uint32_t rpc_g_server_avail_threads;
extern uint32_t rpc_g_server_calls_in;
extern uint32_t rpc_g_server_calls_out;
extern uint32_t rpc_g_server_pkts_in;
extern uint32_t rpc_g_server_pkts_out;
extern int rpc_g_server_is_listening;
extern TaskQueue *rpc_g_server_callq;

// Runs the interface's dispatch routine for the message's procedure inside a guarded block.
RPC_STATUS rpc__call_put(RpcMessage *message);
RPC_STATUS rpc__thread_init(void);
// Sets the call limit, creates the queue and first worker once, and starts every endpoint.
RPC_STATUS rpc__call_init(uint32_t max_calls);
void *rpc__association_get_context(void **context);
void rpc__association_monitor(void (*rundown)(void *context), void *context);
RpcBindingRecord *I_RpcGetCurrentCallHandle(void);

// ---- Connection-oriented server ------------------------------------------------------------

// The first asynchronous failure of the connect task since the last accept.
extern RPC_STATUS rpc_g_server_status_code;
RPC_STATUS rpc__set_async_error(RPC_STATUS status);
void AbortAssociation(RpcAssociation *association);

extern int rpc_g_server_is_waiting;
// RpcServerUseProtseqEp with the caller's own transport table (ozk.srv's pipes).
RPC_STATUS rpc__server_use_my_protseq_ep(const char *protseq, uint32_t max_calls,
                                         const char *endpoint, void *secdesc,
                                         RpcTransportOps *xport);

// ozk.srv's pipes: its transport's descriptors never reach the poller; these report readiness.
intptr_t rpc__ozksrv_getfd(RpcBindingRecord *binding);
void rpc__ozksrv_connectind(RpcBindingRecord *binding);
RpcAssociation *rpc__ozksrv_lookup_assoc(RpcBindingRecord *binding, intptr_t fd);
void rpc__ozksrv_dataind(RpcAssociation *association);
// Pauses the calling task until the association is gone.
void rpc__ozksrv_disconnect(RpcAssociation *association);

#ifdef __cplusplus
}
#endif
