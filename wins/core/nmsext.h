// What the process start-up of ozk.wins calls in the units around the name service: the
// transport, the configuration and its static loader, the RPC wake-up pipes, the replicators and
// the timer manager. Each unit's own header declares the same calls; the start-up's tests link
// stand-ins for them.
#pragma once

#include <stdint.h>

#include "wins/winscnf.h"
#include "wins/winsglob.h"

// Transport: the NetBIOS device and the local address (raises 0xE0000021 without a device), the
// transport's threads, and at stop the device, the command socket and the listening socket closed
// (no lingering), which ends its threads.
void comm_init_device(WinsAddress *local);
void comm_init(void);
void comm_terminate(void);

// Configuration: the registry read into WinsCnf at start-up, the keys, blocks for a re-read and
// their merge into the live block.
#define NMS_CNF_APPLY_PARTNERS 1u
#define NMS_CNF_APPLY_PARAMETERS 8u
uint32_t cnf_init(void);
uint32_t cnf_open_keys(void);
CnfBlock *cnf_new_block(void);
void cnf_read_partners(CnfBlock *block);
void cnf_read_parameters(CnfBlock *block);
void cnf_apply(uint32_t kind, CnfBlock *block);
void cnf_free(CnfBlock *block);
void cnf_close_keys(void);
// A static load of files (count entries), which takes them over; in a thread of its own.
uint32_t prs_static_init(DataFileEntry *files, uint32_t count, int own_thread);
// Loads now running (under WinsStatisticsLock).
extern uint32_t PrsRunningLoads;

// The RPC server's stop and version pipes.
uint32_t rpc_stop_pipe_create(void);
uint32_t rpc_stop_request(void);
uint32_t version_pipe_create(void);

// Replication and timers.
uint32_t rpl_start_threads(void);
#define NMS_RPL_RECONFIGURE 6u
uint32_t rpl_post_request(uint32_t kind, const DialogueHandle *dialogue, void *message,
                          uint32_t length, void *context1, void *context2);
void tmm_init(void);
