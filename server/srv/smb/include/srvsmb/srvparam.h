// Words of the shared control block Scnts and the alert block Acnts that ozk.srv reads and
// counts, and the defaults that apply while no segment is attached.
#pragma once

#include <stdint.h>

#include "core/scnts.h"
#include "core/shmem.h"

enum SrvScntsWord : uint32_t {
    SRV_SC_NOW = 8,
    SRV_SC_SMBS = 84,
    SRV_SC_AUTODISCONNECTS = 132, // sessions disconnected for being idle
    SRV_SC_PERMERRORS = 144,      // access denials, server-wide
    SRV_SC_SESSERRORS = 136,
    SRV_SC_BYTESSENT = 152,
    SRV_SC_BYTESRECV = 156,
    SRV_SC_STATE = 244, // bit 0x04 no announcements, 0x10 replicator running
    SRV_SC_AUTODISCONNECT = 4456,
    SRV_SC_SRVANNOUNCE = 4460,
    SRV_SC_HIDDEN = 4548,
    SRV_SC_COREOK = 4764,
    SRV_SC_SRVCOMMENT = 4828, // 49 bytes
    // Where the registry parameter loader puts them.
    SRV_SC_MAXMESSAGESIZE = 4692,
    SRV_SC_MAXRAWSIZE = 4700,
    SRV_SC_GCPOOLKB = 4704,
    SRV_SC_ACCESSALERT = 4716,
    SRV_SC_ACLCACHESIZE = 4804,
    SRV_SC_MINSMBWORKERS = 4556,
    SRV_SC_REPLICATE = 4472,
    SRV_SC_INCLUDEMSGHEADER = 4488,
    SRV_SC_MASTERUPDATE = 4492,
    SRV_SC_BACKUPUPDATE = 4496,
    SRV_SC_BACKUPRECOVERY = 4500,
    SRV_SC_MORELOG = 4504,
    SRV_SC_TESTBITS = 4636,
    SRV_SC_PULSE = 4508,
    SRV_SC_IGNOREUNIXPERMS = 4800,
    SRV_SC_LOGONALERT = 4720,
    SRV_SC_AUTODISC = SRV_SC_AUTODISCONNECT,
};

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
