// The administration interface winsif of ozk.wins: its server interface record (the dispatch
// table of the server stubs), the manager routines behind the twenty operations, the security
// start-up and the per-call access check. The records are the memory structures of
// rpcifs/winsif.h; every routine returns a 32-bit status, 0 for success.
#pragma once

#include <stdint.h>

#include "rpcifs/winsif.h"
#include "wins/winsglob.h"

// ---- Status values ------------------------------------------------------------------------------

#define WINSINTF_SUCCESS 0u
#define WINSINTF_TOO_MANY_STATIC_INITS 4u
#define WINSINTF_FAILURE 4000u
#define WINSINTF_STATIC_INIT_FAILED 4002u
#define WINSINTF_BACKUP_FAILED 4004u
#define WINSINTF_REC_NOT_FOUND 4005u
#define WINSINTF_NOT_A_PARTNER 4006u
#define WINSINTF_ACCESS_DENIED 0xC0000022u
#define WINSINTF_INTERNAL 0xE0000001u

#define WINSINTF_EVT_BAD_COMMAND 0xC001109Eu
#define WINSINTF_EVT_TRIGGER_FAILED 0xC001109Cu
#define WINSINTF_EVT_DELETE_FAILED 0xC00110BBu
#define WINSINTF_EVT_TERMINATE 0x40011003u

#define WINSINTF_MAX_NAME 238u       // name bytes that the 239-byte column holds with the NUL
#define WINSINTF_MAX_BY_NAME 5000u   // records of one listing by name
#define WINSINTF_BROWSER_REFILL 181u // seconds between refills of the browser-name cache

// The server interface record: winsif 1.0 over NDR 2.0, 20 dispatch entries in operation order,
// no endpoints, no manager vector, flags 0.
extern RpcInterfaceRecord *WinsIfServerIfHandle;
ndrstub::Server &winsif_server();

// ---- Security (winssec) -------------------------------------------------------------------------

// The interface's object path in the ACL store.
#define WINSINTF_ACL_PATH "/$Vorlith-API/Wins/Wins"
#define WINSINTF_ACCESS 0x0001u

// 1 when done (or done before); 0 on any failure.
uint32_t sec_init(void);
void sec_reset(void);
// True when the caller of the current call passes the access check.
int sec_check_caller(void);
// The check the guarded routines make (sec_check_caller; tests put their own in).
extern int (*WinsIntfCheckCaller)(void);
// The poll registrations of the stop and version pipes on the RPC server's thread.
uint32_t rpc_stop_pipe_watch(void);
uint32_t version_pipe_watch(void);

// ---- Manager routines (winsintf) ----------------------------------------------------------------

uint32_t intf_record_action(winsif::WINSINTF_RECORD_ACTION_T **record);
uint32_t intf_status(uint32_t command, winsif::WINSINTF_RESULTS_T *results);
uint32_t intf_status_new(uint32_t command, winsif::WINSINTF_RESULTS_NEW_T *results);
uint32_t intf_trigger(const winsif::WINSINTF_ADD_T *partner, uint32_t type);
uint32_t intf_static_init(const char *path, uint32_t delete_file);
uint32_t intf_scavenge(void);
uint32_t intf_get_db_recs(const winsif::WINSINTF_ADD_T *owner, uint64_t minimum, uint64_t maximum,
                          winsif::WINSINTF_RECS_T *records);
uint32_t intf_terminate(RPC_BINDING_HANDLE binding, uint16_t abrupt);
uint32_t intf_backup_op(const char *path, uint16_t incremental);
uint32_t intf_do_backup(const char *directory, uint32_t incremental);
uint32_t intf_del_db_recs(const winsif::WINSINTF_ADD_T *owner, uint64_t minimum, uint64_t maximum);
uint32_t intf_pull_range(const winsif::WINSINTF_ADD_T *partner, const winsif::WINSINTF_ADD_T *owner,
                         uint64_t minimum, uint64_t maximum);
uint32_t intf_set_priority(uint32_t priority);
uint32_t intf_reset_counters(void);
uint32_t intf_worker_update(uint32_t count);
uint32_t intf_name_and_address(winsif::WINSINTF_ADD_T *address, char *name);
uint32_t intf_browser_names_old(winsif::WINSINTF_BROWSER_NAMES_T *names);
uint32_t intf_delete_wins(const winsif::WINSINTF_ADD_T *owner);
uint32_t intf_set_flags(uint32_t flags);
// The cached array itself (not a copy): the caller holds a use until intf_browser_release.
uint32_t intf_browser_names(winsif::WINSINTF_BROWSER_NAMES_T *names);
void intf_browser_release(void);
uint32_t intf_get_db_recs_by_name(const winsif::WINSINTF_ADD_T *owner, uint32_t position,
                                  const uint8_t *name, uint32_t name_length, uint32_t wanted,
                                  uint32_t static_only, winsif::WINSINTF_RECS_T *records);

// Frees what a listing put into records (its rows, their names and address lists).
void intf_free_records(winsif::WINSINTF_RECS_T *records);

// The flags word of WinsSetFlags (bit 0 kept).
extern uint32_t WinsIntfFlags;
// Tests only: the clock of the browser-name cache (seconds), called between the load and the
// deletion of a static file, and instead of the process exit of an abrupt termination.
extern uint32_t (*WinsIntfClock)(void);
extern void (*WinsIntfBeforeDelete)(const char *path);
extern void (*WinsIntfExit)(int status);
// Tests only: clears the browser-name cache and its call counter.
void intf_browser_reset(void);

// The request of WinsPullRange that the pull replicator receives as the message of a kind-1
// request (the partner record, the owner's address and the version range).
struct PartnerRecord;
struct WinsIntfPullRange {
    PartnerRecord *Partner;
    WinsAddress Owner;
    uint64_t Minimum;
    uint64_t Maximum;
};
