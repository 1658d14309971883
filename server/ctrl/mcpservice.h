// The service table of ozk.ctrl: one packed service record per service, kept from the status
// reports service daemons write to the service mailslot and from the server processes'
// _mcp_SETSVC; _mcp_GETSVC reads it and may wait for a service's next change. Also the signal to
// every service process at shutdown and on power events.
#pragma once

#include "svc/svcreport.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Waiting _mcp_GETSVC queries at most; answer buffers have at least this many bytes.
#define SVC_WAITSLOTS 5
#define SVC_ANSWERMIN 1000
// Service type of every row, and of REPLICATOR.
#define SVC_TYPE_SERVICE 32
#define SVC_TYPE_REPLICATOR 16
#define SVC_START_AUTO 2
#define SVC_START_DEMAND 3
// Server type bit of a dial-in server, kept from REMOTEACCESS's status.
#define SVC_DIALIN_BIT 0x400
// Status of TIMESOURCE and EVENTLOG answered at once.
#define SVC_STATUS_INSTALLED 19

// Installs the start-up hooks (initial rows, reports, signals, mailslot deletion) and the
// _mcp_GETSVC and _mcp_SETSVC handlers.
void mcpservice_install(void);

// Creates the rows stored at start (status 0, no process).
void svc_table_init(void);
// Empties the table and the wait slots (tests).
void svc_table_clear(void);
// Stores a packed record (the table takes it; lmmalloc'd): replaces the record of the same name
// or goes first; REMOTEACCESS keeps the dial-in bit; raises the change counter. 0, -1 when the
// block does not unpack (it is freed).
int svc_store(unsigned char *packed);
// The stored record of name (any case), or null.
const unsigned char *svc_find(const char *name);
int svc_count(void);
// Sum of the records' total lengths, and all of them one after another into out (that size).
uint32_t svc_size(void);
void svc_pack_all(unsigned char *out);

// One message read from the service mailslot: only exactly 92 bytes are used.
void svc_status_message(const unsigned char *msg, int len);
// Creates the service mailslot: its handle (a pollable descriptor), or -1 (message 6041 logged).
int svc_mailslot_open(void);
int svc_mailslot_handle(void);
// Reads and handles one message of the service mailslot.
void svc_mailslot_read(void);
void svc_mailslot_delete(void);

// Sends sig to every recorded process that is not ozk.ctrl and still runs the service's program.
void svc_signal_all(int sig);

// The _mcp_GETSVC answer of a query (null: the whole table), waiting in the running task when
// nothing differs. *answer is lmmalloc'd (null with length 0). The answer's length.
int svc_getsvc(const unsigned char *query, int len, unsigned char **answer);
// 1 when pid may be recorded for service name (ozk.ctrl itself, or a live process running the
// service's program), else 0.
int svc_pid_ok(const char *name, uint32_t pid);

// Replaceable for tests: the signal sender (default kill) and the wait in seconds (default the
// registry's MaxServiceWaitTime in Scnts, 60 when unset).
extern int (*svc_kill)(int pid, int sig);
extern int svc_wait_seconds;

#ifdef __cplusplus
}
#endif
