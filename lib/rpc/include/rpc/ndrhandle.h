// Context handles and binding handles of the NDR engine. A context handle is a 20-byte token
// (u32 attributes, then a UUID) that stands on the client for a value kept by the server: the
// client keeps the token and a copy of the binding it came on in a client record; the server
// keeps the value in a record on its association group's list, whose rundown routines run when
// the group ends. The binding-handle routines find the binding a client call goes out on.
#pragma once

#include <stdint.h>

#include "rpc/ndr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NDR_CCONTEXT_SIGNATURE 0xFEDCBA98u
#define NDR_CONTEXT_WIRE_SIZE 20

// The nil context: 20 zero bytes.
extern const unsigned char ndr_g_nil_context[NDR_CONTEXT_WIRE_SIZE];

// Client context record; the client's handle variable points at it.
typedef struct RpcClientContext {
    RPC_BINDING_HANDLE binding;                // own copy of the binding the handle was obtained on
    uint32_t signature;                        // NDR_CCONTEXT_SIGNATURE while live
    unsigned char wire[NDR_CONTEXT_WIRE_SIZE]; // in local order
} RpcClientContext;

// Server context record, on its association group's list.
typedef struct RpcServerContext RpcServerContext;
struct RpcServerContext {
    RpcServerContext *next;
    RpcServerContext *prev;
    void *user_context; // the manager's handle value
    NdrRundownFn rundown;
    int32_t attributes; // -1 while never marshalled, then 0
    UUID uuid;          // local order
};

// The association group's list of server contexts: a ring through the head.
typedef struct RpcServerContextList {
    RpcServerContext *next;
    RpcServerContext *prev;
    uint32_t count;
} RpcServerContextList;

// Records this far from the front are found without moving them.
#define NDR_CONTEXT_FRONT 11

void NDRCContextMarshall(void *ccontext, void *destination);
RPC_STATUS NDRCContextUnmarshall(void **ccontext, RPC_BINDING_HANDLE binding, const void *source,
                                 uint32_t data_rep);
RPC_BINDING_HANDLE NDRCContextBinding(void *ccontext);
void RpcSsDestroyClientContext(void **ccontext);

RpcServerContext *NDRSContextUnmarshall(const void *source, uint32_t data_rep);
void NDRSContextMarshall(RpcServerContext *scontext, void *destination, NdrRundownFn rundown);
// Drops a record that was made for a nil [in]-only handle and never marshalled; a known
// record stays.
void NDRSContextRelease(RpcServerContext *scontext);
// The rundown of an association group's contexts (the name is the run time's own).
void DestoryContext(void *list);

void NdrClientContextMarshall(NdrStubMessage *msg, void *ccontext, int null_is_error);
void NdrClientContextUnmarshall(NdrStubMessage *msg, void **ccontext, RPC_BINDING_HANDLE binding);
void NdrServerContextMarshall(NdrStubMessage *msg, RpcServerContext *scontext,
                              NdrRundownFn rundown);
RpcServerContext *NdrServerContextUnmarshall(NdrStubMessage *msg);

unsigned char *NdrUnmarshallHandle(NdrStubMessage *msg, unsigned char **memory,
                                   const unsigned char *format, unsigned char must_alloc);
void NdrSaveContextHandle(NdrStubMessage *msg, RpcServerContext *scontext, unsigned char **out,
                          const unsigned char *format);

// ---- Binding handles ------------------------------------------------------------------------

// A generic implicit handle: the object handed to the bind routine and its size (1, 2 or 4).
typedef struct NdrGenericBindingInfo {
    void *object;
    uint32_t size;
    void *(*bind)(void *object);
    void (*unbind)(void *object, RPC_BINDING_HANDLE binding);
} NdrGenericBindingInfo;

#define NDR_GENERIC_IMPLICIT 0x04
#define NDR_GENERIC_BIND 0x08

// Explicit handle description: +0 kind (0x30, 0x31, 0x32); +1 flags (0x80 by pointer, 0x20 a
// null context accepted, low nibble the generic object's size); +2 u16 offset from the stack
// top; +4 generic routine pair index.
RPC_BINDING_HANDLE ExplicitBindHandleMgr(const NdrStubDescriptor *descriptor,
                                         unsigned char *stack_top, const unsigned char *handle_desc,
                                         RPC_BINDING_HANDLE *binding);
RPC_BINDING_HANDLE ImplicitBindHandleMgr(const NdrStubDescriptor *descriptor, unsigned char kind,
                                         RPC_BINDING_HANDLE *binding);
RPC_BINDING_HANDLE GenericHandleMgr(const NdrStubDescriptor *descriptor, void *object,
                                    const unsigned char *handle_desc, uint32_t flags,
                                    RPC_BINDING_HANDLE *binding);
void GenericHandleUnbind(const NdrStubDescriptor *descriptor, unsigned char *stack_top,
                         const unsigned char *handle_desc, uint32_t flags,
                         RPC_BINDING_HANDLE *binding);

#ifdef __cplusplus
}
#endif
