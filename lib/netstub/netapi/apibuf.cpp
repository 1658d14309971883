// The Net API's result buffers: lmcalloc blocks that the callers free with NetApiBufferFree.
#include <stdint.h>

#include "core/alloc.h"
#include "netstub/netapibuf.h"

extern "C" {

char *active_server = nullptr;

uint32_t NetApiBufferAllocate(uint32_t size, void **out) {
    if (!out)
        return 87;
    *out = lmcalloc(1, size);
    return *out ? 0 : 8;
}

uint32_t NetApiBufferFree(void *buffer) {
    if (!buffer)
        return 0;
    // The allocator's blocks are 8-aligned: anything else was never handed out.
    if (reinterpret_cast<uintptr_t>(buffer) % 8 != 0)
        return 87;
    lmfree(buffer);
    return 0;
}

} // extern "C"
