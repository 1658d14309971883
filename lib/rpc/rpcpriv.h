// Shared between the units of libwirecall, and the seams their tests replace.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "rpc/rpcint.h"

// Every public entry point starts with this.
#define RPC_INIT()                                                                                 \
    do {                                                                                           \
        if (!__rpc_is_initialized)                                                                 \
            rpc__initialize_runtime();                                                             \
    } while (0)

namespace rpc {

// Ring primitives over records that begin with next and previous links.
void list_init(RpcList *head);
void list_append(RpcList *head, void *member);
void list_remove(void *member);
bool list_empty(const RpcList *head);

// A fresh copy of text (null stays null); null when out of memory.
char *strdup_or_null(const char *text);

// Operating-system seams: the clock, the node name (0 and the name, or -1) and the release of
// message buffers. Null restores the real one.
typedef int (*TimeFn)(struct timeval *tv);
typedef int (*NodeNameFn)(char *out, size_t size);
typedef void (*ReleaseFn)(void *block);
void set_time_hook(TimeFn fn);
void set_nodename_hook(NodeNameFn fn);
void set_msg_release_hook(ReleaseFn fn);
// Forgets the cached node address and the last time stamp.
void uuid_test_reset();

// The transport switch's symbol tables, imitating a library loaded by name.
struct Symbol {
    const char *name;
    void *routine;
};
RPC_STATUS library_load(const char *name, const Symbol **symbols);
RPC_STATUS library_resolve(const Symbol *symbols, const char *name, void **routine);
RPC_STATUS library_unload(const Symbol *symbols);
intptr_t library_open();
const char *library_get(intptr_t *cursor);
void library_close(intptr_t cursor);

// One cached transport.
struct XportEntry {
    XportEntry *next;
    int use_count;
    RpcTransportOps *ops;
    char *name;
};
extern XportEntry *rpc_g_xport_map;

namespace np {
const Symbol *xnpopen();
extern RpcTransportOps ops;
// The pipe API calls the transport makes, and its two waits: one second between opens of a busy
// pipe, and until a full pipe takes data again (false when the wait failed).
struct PipeApi {
    uint16_t (*open)(const char *name, uint16_t *handle, uint16_t *action, uint32_t size,
                     uint16_t attr, uint16_t openflag, uint16_t openmode, uint32_t reserved);
    uint16_t (*close)(uint16_t handle);
    uint16_t (*make)(const char *name, uint16_t *handle, uint16_t openmode, uint16_t pipemode,
                     uint16_t outsize, uint16_t insize, uint32_t timeout);
    uint16_t (*connect)(uint16_t handle);
    uint16_t (*disconnect)(uint16_t handle);
    uint16_t (*read)(uint16_t handle, void *buf, uint16_t length, uint16_t *count);
    uint16_t (*write)(uint16_t handle, const void *buf, uint16_t length, uint16_t *count);
    uint16_t (*transact)(uint16_t handle, const void *wbuf, uint16_t wlen, void *rbuf,
                         uint16_t rlen, uint16_t *count);
    uint16_t (*sethandstate)(uint16_t handle, uint16_t state);
    uint16_t (*handleinfo)(uint16_t handle, uint16_t level, void *buf, uint16_t size,
                           uint16_t *needed);
    unsigned char *(*sessionkey)(uint16_t handle);
    void (*pause)();
    bool (*writable)(uint16_t handle);
};
// Tests put a fake in; null restores the real calls.
void set_pipe_api(const PipeApi *api);
const PipeApi *pipe_api();
// The 16-byte session key of the SMB session under a client pipe handle, or null.
unsigned char *session_key(intptr_t fd);
} // namespace np

namespace tcp {
const Symbol *xtcpopen();
extern RpcTransportOps ops;
// Host-name lookup seam: 0 and the address in network order, or -1.
typedef int (*LookupFn)(const char *name, uint32_t *addr);
void set_lookup_hook(LookupFn fn);
} // namespace tcp

namespace epmap {
// The protocol table of every binding made to an endpoint mapper (null: the ordinary one).
void set_mapper_proto(RpcProtocolOps *ops);
} // namespace epmap

// Unescapes n bytes of src into a fresh string: a backslash stands for the next byte, a lone
// trailing one is dropped.
char *unescape(const char *src, size_t n);

} // namespace rpc
