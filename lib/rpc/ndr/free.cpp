// Freeing: releases the pointees unmarshalling allocated below a value. Memory inside the
// received buffer is never released; formats without pointees have empty slots.
#include "ndrpriv.h"

namespace {

bool in_received_buffer(NdrStubMessage *msg, const unsigned char *p) {
    return msg->buffer_start && p >= msg->buffer_start && p <= msg->buffer_end;
}

} // namespace

extern "C" {

void NdrUDTSimpleTypeFree(NdrStubMessage *, unsigned char *, const unsigned char *) {}

void NdrPointerFree(NdrStubMessage *msg, unsigned char *pointer, const unsigned char *format) {
    if (!pointer)
        return;
    if (format[0] == FC_FP && msg->full_ptrs && !NdrFullPointerFree(msg->full_ptrs, pointer))
        return;
    unsigned char attrs = format[1];
    if (attrs & FC_DONT_FREE)
        return;
    if (!(attrs & (FC_SIMPLE_POINTER | FC_ALLOCATE_ALL_NODES))) {
        ndr::Depth depth(msg);
        const unsigned char *target = ndr::fmt_target(format + 2);
        NdrFreeRoutineFn fn = pfnFreeRoutines[target[0] & 0x7F];
        if (fn)
            fn(msg, (attrs & FC_POINTER_DEREF) ? *(unsigned char **)pointer : pointer, target);
    }
    if (in_received_buffer(msg, pointer) || (attrs & FC_ALLOCED_ON_STACK))
        return;
    if (msg->free)
        msg->free(pointer);
}

} // extern "C"
