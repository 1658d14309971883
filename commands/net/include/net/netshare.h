// The share and print-queue records net share and net print read: the NT-style share list of the
// RPC client library (every count 32 bits), and the walk over a level-2 queue buffer of the LAN
// Manager print calls (each native queue record followed by its native job records).
#pragma once

#include "core/lmprint.h"

#include <stdint.h>

extern "C" {

typedef struct share_info_2_32 {
    char *shi2_netname;
    uint32_t shi2_type; // low byte: 0 disk, 1 print queue, 2 device, 3 IPC
    char *shi2_remark;
    uint32_t shi2_permissions;
    uint32_t shi2_max_uses;
    uint32_t shi2_current_uses;
    char *shi2_path;
    char *shi2_passwd;
} share_info_2_32;

// One queue of a level-2 buffer with its jobs, all copied out of the buffer.
typedef struct net_queue_walk {
    prq_info_1 queue;
    const char *jobs;  // the first job record in the buffer (prj_info_1 each, copy before use)
    unsigned jobcount; // cut to the job records inside the buffer
} net_queue_walk;

// Steps over count level-2 queue records in buf (size bytes, at most 65535): each record is
// copied into out[i]; a record, or a job, that would pass the buffer's end ends the walk. The
// number of queues seen.
unsigned net_walk_queues(const char *buf, unsigned size, unsigned count, net_queue_walk *out);
// Job k of a walked queue.
prj_info_1 net_queue_job(const net_queue_walk *q, unsigned k);

} // extern "C"
