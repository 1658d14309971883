// The call frame of the stubs: client and server call start, the message buffer calls,
// allocation for unmarshalled data, clearing out-parameters after a failed call and mapping
// statuses to comm and fault out-parameters.
#include <string.h>

#include "ndrpriv.h"

using ndr::raise;

extern "C" {

thread_local NdrMallocFree RpcSsDefaults;
thread_local NdrMallocFree *pRpcSsDefaults = &RpcSsDefaults;

static void check_version(const NdrStubDescriptor *descriptor) {
    if (descriptor->version > NDR_STUB_VERSION)
        raise(RPC_X_WRONG_STUB_VERSION);
}

static void copy_defaults(const NdrStubDescriptor *descriptor) {
    if (descriptor->malloc_free) {
        RpcSsDefaults.alloc = descriptor->malloc_free->alloc;
        RpcSsDefaults.free = descriptor->malloc_free->free;
    }
}

void NdrClientInitializeNew(RpcMessage *message, NdrStubMessage *msg,
                            const NdrStubDescriptor *descriptor, uint32_t procnum) {
    check_version(descriptor);
    NdrClientInitialize(message, msg, descriptor, procnum);
    copy_defaults(descriptor);
}

void NdrClientInitialize(RpcMessage *message, NdrStubMessage *msg,
                         const NdrStubDescriptor *descriptor, uint32_t procnum) {
    message->interface_info = const_cast<RpcInterfaceRecord *>(descriptor->interface_record);
    message->proc_num = procnum | 0x8000;
    message->flags = 0;
    message->binding = nullptr;
    memset(msg, 0, sizeof *msg);
    msg->message = message;
    msg->descriptor = descriptor;
    msg->alloc = descriptor->alloc;
    msg->free = descriptor->free;
    msg->check_bounds = descriptor->check_bounds;
    msg->is_client = 1;
}

unsigned char *NdrServerInitializeNew(RpcMessage *message, NdrStubMessage *msg,
                                      const NdrStubDescriptor *descriptor) {
    check_version(descriptor);
    NdrServerInitialize(message, msg, descriptor);
    copy_defaults(descriptor);
    return nullptr;
}

void NdrServerInitialize(RpcMessage *message, NdrStubMessage *msg,
                         const NdrStubDescriptor *descriptor) {
    memset(msg, 0, sizeof *msg);
    msg->message = message;
    msg->buffer = msg->buffer_start = (unsigned char *)message->buffer;
    msg->buffer_end = msg->buffer_start ? msg->buffer_start + message->buffer_length : nullptr;
    msg->alloc = descriptor->alloc;
    msg->free = descriptor->free;
    msg->descriptor = descriptor;
    msg->reuse_buffer = 1;
    msg->check_bounds = descriptor->check_bounds;
}

unsigned char *NdrGetBuffer(NdrStubMessage *msg, uint32_t length, RPC_BINDING_HANDLE binding) {
    RpcMessage *m = msg->message;
    if (msg->is_client) {
        msg->saved_binding = binding;
        m->binding = binding;
    }
    m->buffer_length = length;
    RPC_STATUS st = I_RpcGetBuffer(m);
    if (st)
        raise(st);
    // Alignment is computed on buffer addresses: the stub data must start 8-aligned.
    if ((uintptr_t)m->buffer & 7)
        raise(RPC_S_INTERNAL_ERROR);
    msg->buffer = (unsigned char *)m->buffer;
    msg->buffer_valid = 1;
    return msg->buffer;
}

unsigned char *NdrSendReceive(NdrStubMessage *msg, unsigned char *end) {
    RpcMessage *m = msg->message;
    m->buffer_length = (uint32_t)(end - (unsigned char *)m->buffer);
    msg->buffer_valid = 0;
    RPC_STATUS st = I_RpcSendReceive(m);
    if (st)
        raise(st);
    msg->buffer_valid = 1;
    // The reply's bounds: unmarshalling checks every read against them and freeing leaves
    // what lies inside alone.
    msg->buffer = msg->buffer_start = (unsigned char *)m->buffer;
    msg->buffer_end = msg->buffer_start ? msg->buffer_start + m->buffer_length : nullptr;
    return msg->buffer;
}

void NdrFreeBuffer(NdrStubMessage *msg) {
    if (!msg->buffer_valid || !msg->message || !msg->message->binding)
        return;
    RPC_STATUS st = I_RpcFreeBuffer(msg->message);
    msg->buffer_valid = 0;
    if (st)
        raise(st);
}

void *NdrAllocate(NdrStubMessage *msg, size_t size) {
    if (msg->all_nodes) {
        // Cuts keep 8-byte alignment (pointer cells) and never pass the block's end.
        unsigned char *p = ndr::align(msg->all_nodes, 7);
        if (msg->all_nodes_end &&
            (p > msg->all_nodes_end || size > (size_t)(msg->all_nodes_end - p)))
            raise(RPC_X_INVALID_BOUND);
        msg->all_nodes = p + size;
        return p;
    }
    void *p = msg->alloc ? msg->alloc(1, size) : nullptr;
    if (!p)
        raise(RPC_S_OUT_OF_MEMORY);
    return p;
}

// Memory size of a simple type by its character (0 outside 0x00 to 0x10).
static size_t simple_memory(unsigned char c) {
    return c <= FC_ERROR_STATUS_T ? SimpleTypeMemorySize[c] : 0;
}

void NdrClearOutParameters(NdrStubMessage *msg, const unsigned char *format, void *memory) {
    msg->buffer_start = nullptr;
    msg->buffer_end = nullptr;
    if (!memory)
        return;
    unsigned char *mem = (unsigned char *)memory;
    const unsigned char *type = format;
    size_t pointer_cell = 0; // non-zero: the memory is a pointer cell to zero
    if (format[0] >= FC_RP && format[0] <= FC_FP) {
        if (format[1] & FC_SIMPLE_POINTER) {
            memset(mem, 0, simple_memory(format[2]));
            return;
        }
        type = ndr::fmt_target(format + 2);
        if (format[1] & FC_POINTER_DEREF)
            pointer_cell = sizeof(void *);
        if (type[0] == FC_BIND_CONTEXT) {
            memset(mem, 0, sizeof(void *));
            return;
        }
    }
    NdrFreeRoutineFn fn = pfnFreeRoutines[type[0] & 0x7F];
    if (fn)
        fn(msg, pointer_cell ? *(unsigned char **)mem : mem, type);
    size_t n = pointer_cell ? pointer_cell : (size_t)ndr::memory_size(msg, nullptr, type);
    memset(mem, 0, n);
}

RPC_STATUS NdrMapCommAndFaultStatus(NdrStubMessage *, RPC_STATUS *comm, RPC_STATUS *fault,
                                    RPC_STATUS status) {
    static const RPC_STATUS comm_statuses[] = {6, 1717, 1723, 1727, 1728, 1732, 1745};
    if (status == 0)
        return 0;
    int lo = 0, hi = (int)(sizeof comm_statuses / sizeof comm_statuses[0]) - 1;
    bool is_comm = false;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (comm_statuses[mid] == status) {
            is_comm = true;
            break;
        }
        if (comm_statuses[mid] < status)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    RPC_STATUS *out = is_comm ? comm : fault;
    if (!out)
        return status;
    *out = status;
    return 0;
}

int FixWireRepForDComVerGTE54(NdrStubMessage *) {
    return 0;
}

} // extern "C"
