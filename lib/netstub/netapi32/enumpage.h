// The end of one page of an enumeration whose records the call packs itself.
#pragma once

#include <stdint.h>

#include "core/alloc.h"
#include "netstub/netapi32.h"

// 0 and 234 hand the packed records over with the counts (no buffer when none was packed, and 234
// with none packed becomes 2123: the caller's maximum holds not even one record); any other result
// frees them and leaves the outputs alone. total is the count of entries the caller is told of.
inline uint32_t HandOverPage(uint32_t result, BUFFER_DESCRIPTOR &d, uint32_t read, uint32_t total,
                             void **buffer, uint32_t *entries_read, uint32_t *total_entries) {
    if (result != 0 && result != 234) {
        lmfree(d.Buffer);
        return result;
    }
    *entries_read = read;
    *total_entries = total;
    *buffer = read ? d.Buffer : nullptr;
    if (!read)
        lmfree(d.Buffer);
    return result == 234 && read == 0 ? 2123 : result;
}
