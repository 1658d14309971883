// The eventlog client stubs: one per operation, with the parameter list of the operation, under
// the same raising rules as the lsarpc stubs. The open and register operations bind by their
// server name, UTF-16 through EVENTLOG_HANDLE_W_bind (7, 8, 9) and server-code-set text through
// EVENTLOG_HANDLE_A_bind (14, 15, 16); only its first character travels. Every other operation
// binds through its log handle.
#pragma once

#include <stdint.h>

#include "rpc/rpc.h"
#include "rpcifs/eventlog.h"

#ifdef __cplusplus
extern "C" {
#endif

// The client interface record of eventlog.
extern const RpcInterfaceRecord *const Ceventlog_ClientIfHandle;

// The bindings for a server name ("\\\\server", or null for this machine) on \pipe\eventlog;
// null when none can be made.
RPC_BINDING_HANDLE EVENTLOG_HANDLE_W_bind(const uint16_t *server);
void EVENTLOG_HANDLE_W_unbind(const uint16_t *server, RPC_BINDING_HANDLE binding);
RPC_BINDING_HANDLE EVENTLOG_HANDLE_A_bind(const char *server);
void EVENTLOG_HANDLE_A_unbind(const char *server, RPC_BINDING_HANDLE binding);

uint32_t CElfrClearELFW(void *log, UNICODE_STRING *backup);
uint32_t CElfrBackupELFW(void *log, UNICODE_STRING *backup);
uint32_t CElfrCloseEL(void **log);
uint32_t CElfrDeregisterEventSource(void **log);
uint32_t CElfrNumberOfRecords(void *log, uint32_t *count);
uint32_t CElfrOldestRecord(void *log, uint32_t *number);
uint32_t CElfrChangeNotify(void *log, eventlog::RPC_CLIENT_ID *client, uint32_t event);
uint32_t CElfrOpenELW(uint16_t *server, UNICODE_STRING *module, UNICODE_STRING *reg_module,
                      uint32_t major, uint32_t minor, void **log);
uint32_t CElfrRegisterEventSourceW(uint16_t *server, UNICODE_STRING *module,
                                   UNICODE_STRING *reg_module, uint32_t major, uint32_t minor,
                                   void **log);
uint32_t CElfrOpenBELW(uint16_t *server, UNICODE_STRING *file, uint32_t major, uint32_t minor,
                       void **log);
uint32_t CElfrReadELW(void *log, uint32_t flags, uint32_t record, uint32_t size,
                      unsigned char *buffer, uint32_t *read, uint32_t *needed);
uint32_t CElfrReportEventW(void *log, uint32_t time, uint16_t type, uint16_t category,
                           uint32_t event_id, uint16_t nstrings, uint32_t data_size,
                           UNICODE_STRING *computer, SID *sid, UNICODE_STRING **strings,
                           unsigned char *data, uint16_t flags, uint32_t *record_number,
                           uint32_t *time_written);
uint32_t CElfrClearELFA(void *log, MBSCHAR_STRING *backup);
uint32_t CElfrBackupELFA(void *log, MBSCHAR_STRING *backup);
uint32_t CElfrOpenELA(char *server, MBSCHAR_STRING *module, MBSCHAR_STRING *reg_module,
                      uint32_t major, uint32_t minor, void **log);
uint32_t CElfrRegisterEventSourceA(char *server, MBSCHAR_STRING *module, MBSCHAR_STRING *reg_module,
                                   uint32_t major, uint32_t minor, void **log);
uint32_t CElfrOpenBELA(char *server, MBSCHAR_STRING *file, uint32_t major, uint32_t minor,
                       void **log);
uint32_t CElfrReadELA(void *log, uint32_t flags, uint32_t record, uint32_t size,
                      unsigned char *buffer, uint32_t *read, uint32_t *needed);
uint32_t CElfrReportEventA(void *log, uint32_t time, uint16_t type, uint16_t category,
                           uint32_t event_id, uint16_t nstrings, uint32_t data_size,
                           MBSCHAR_STRING *computer, SID *sid, MBSCHAR_STRING **strings,
                           unsigned char *data, uint16_t flags, uint32_t *record_number,
                           uint32_t *time_written);

#ifdef __cplusplus
}
#endif
