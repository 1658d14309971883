// Words of the shared control block Scnts and the alert block Acnts that ozk.srv reads and
// counts, and the defaults that apply while no segment is attached.
#pragma once

#include <stdint.h>

#include "core/scnts.h"
#include "core/shmem.h"

enum SrvAcntsWord : uint32_t {
    SRV_AC_ACCESSCOUNT = 4,
    SRV_AC_ACCESSTIME = 16,
};

// The Scnts word, or the default without a segment.
inline uint32_t srv_param(uint32_t off, uint32_t dflt) {
    return Scnts ? shm_get32(Scnts + off) : dflt;
}
// Adds to a shared counter; every server process counts into it at once, so the add is atomic.
inline void srv_count(uint32_t off, uint32_t n) {
    if (!Scnts)
        return;
    if (off % 4 == 0)
        Shmem_bump(off, int32_t(n));
    else
        shm_put32(Scnts + off, shm_get32(Scnts + off) + n);
}
