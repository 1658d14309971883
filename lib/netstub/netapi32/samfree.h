// Frees of what the SAM client hands out where its form depends on the call's size.
#pragma once

#include <stdint.h>

#include "core/alloc.h"
#include "ledger/sam_info.h"

// The names of C_SamLookupIdsInDomain: up to 1000 ids each text is a block of its own beside
// the array; beyond that the client joins its pieces into one block.
inline void FreeLookedUpNames(MBSCHAR_STRING *names, uint32_t count) {
    if (names && count <= 1000)
        for (uint32_t i = 0; i < count; i++)
            lmfree(names[i].Buffer);
    lmfree(names);
}
