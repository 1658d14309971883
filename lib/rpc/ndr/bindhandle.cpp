// Binding handles: the binding a client call goes out on, from an explicit handle parameter
// (primitive, context or generic), from the interface's implicit handle, or inside a callback
// from the call being served; and undoing a generic binding after the call.
#include <string.h>

#include "ndrpriv.h"
#include "rpc/ndrhandle.h"

using ndr::raise;

namespace {

// The parameter the description names: a pointer-sized slot at its offset from the stack top,
// followed once when it is passed by pointer.
void *parameter(unsigned char *stack_top, const unsigned char *handle_desc) {
    if (!stack_top)
        raise(RPC_S_INTERNAL_ERROR);
    void *v;
    memcpy(&v, stack_top + ndr::fmt_u16(handle_desc + 2), sizeof v);
    if (handle_desc[1] & 0x80)
        v = v ? *static_cast<void **>(v) : nullptr;
    return v;
}

// The handle object as the bind routines receive it: only its declared width.
void *narrowed(void *object, uint32_t size) {
    switch (size) {
    case 1:
        return (void *)(uintptr_t)(uint8_t)(uintptr_t)object;
    case 2:
        return (void *)(uintptr_t)(uint16_t)(uintptr_t)object;
    case 4:
        return object;
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
}

} // namespace

extern "C" {

RPC_BINDING_HANDLE ExplicitBindHandleMgr(const NdrStubDescriptor *descriptor,
                                         unsigned char *stack_top, const unsigned char *handle_desc,
                                         RPC_BINDING_HANDLE *binding) {
    void *v = parameter(stack_top, handle_desc);
    RPC_BINDING_HANDLE b = nullptr;
    switch (handle_desc[0]) {
    case FC_BIND_CONTEXT:
        if (!v) {
            if (!(handle_desc[1] & 0x20))
                raise(RPC_X_SS_HANDLES_MISMATCH);
            break;
        }
        b = NDRCContextBinding(v);
        if (!b)
            raise(RPC_X_SS_CONTEXT_MISMATCH);
        break;
    case FC_BIND_PRIMITIVE:
        b = static_cast<RPC_BINDING_HANDLE>(v);
        break;
    case FC_BIND_GENERIC:
        b = GenericHandleMgr(descriptor, v, handle_desc, NDR_GENERIC_BIND, binding);
        break;
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
    if (binding)
        *binding = b;
    return b;
}

RPC_BINDING_HANDLE ImplicitBindHandleMgr(const NdrStubDescriptor *descriptor, unsigned char kind,
                                         RPC_BINDING_HANDLE *binding) {
    RPC_BINDING_HANDLE b = nullptr;
    switch (kind) {
    case FC_BIND_GENERIC: {
        auto *g = static_cast<const NdrGenericBindingInfo *>(descriptor->implicit_handle);
        if (!g)
            raise(RPC_S_INTERNAL_ERROR);
        b = GenericHandleMgr(descriptor, g->object, nullptr,
                             NDR_GENERIC_BIND | NDR_GENERIC_IMPLICIT, binding);
        break;
    }
    case FC_BIND_PRIMITIVE:
    case FC_AUTO_HANDLE:
        if (!descriptor->implicit_handle)
            raise(RPC_S_INTERNAL_ERROR);
        b = *static_cast<RPC_BINDING_HANDLE *>(descriptor->implicit_handle);
        break;
    case FC_CALLBACK_HANDLE:
        b = I_RpcGetCurrentCallHandle();
        break;
    default:
        raise(RPC_S_INTERNAL_ERROR);
    }
    if (binding)
        *binding = b;
    return b;
}

RPC_BINDING_HANDLE GenericHandleMgr(const NdrStubDescriptor *descriptor, void *object,
                                    const unsigned char *handle_desc, uint32_t flags,
                                    RPC_BINDING_HANDLE *binding) {
    void *(*bind)(void *);
    void (*unbind)(void *, RPC_BINDING_HANDLE);
    uint32_t size;
    if (flags & NDR_GENERIC_IMPLICIT) {
        auto *g = static_cast<const NdrGenericBindingInfo *>(descriptor->implicit_handle);
        if (!g)
            raise(RPC_S_INTERNAL_ERROR);
        bind = g->bind;
        unbind = g->unbind;
        size = g->size;
    } else {
        if (!handle_desc || !descriptor->bind_pairs)
            raise(RPC_S_INTERNAL_ERROR);
        const NdrGenericBindPair &pair = descriptor->bind_pairs[handle_desc[4]];
        bind = pair.bind;
        unbind = pair.unbind;
        size = handle_desc[1] & 0x0F;
    }
    if (!(flags & NDR_GENERIC_BIND) && (!binding || !*binding))
        raise(RPC_S_INVALID_BINDING);
    void *arg = narrowed(object, size);
    if (flags & NDR_GENERIC_BIND) {
        if (!bind)
            raise(RPC_S_INTERNAL_ERROR);
        auto b = static_cast<RPC_BINDING_HANDLE>(bind(arg));
        if (binding)
            *binding = b;
        return b;
    }
    if (unbind)
        unbind(arg, *binding);
    *binding = nullptr;
    return nullptr;
}

void GenericHandleUnbind(const NdrStubDescriptor *descriptor, unsigned char *stack_top,
                         const unsigned char *handle_desc, uint32_t flags,
                         RPC_BINDING_HANDLE *binding) {
    void *object;
    if (flags & NDR_GENERIC_IMPLICIT) {
        auto *g = static_cast<const NdrGenericBindingInfo *>(descriptor->implicit_handle);
        if (!g)
            raise(RPC_S_INTERNAL_ERROR);
        object = g->object;
    } else {
        object = parameter(stack_top, handle_desc);
    }
    GenericHandleMgr(descriptor, object, handle_desc, flags & ~(uint32_t)NDR_GENERIC_BIND, binding);
}

} // extern "C"
