// The eventlog server: the stub frame over the interface's description with its 19 managers,
// which convert the wire strings and call the event-log engine.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "rpcifs/eventlog.h"
#include "secstore/eventlog.h"

// The server side of eventlog (its dispatch table in opnum order), made on first use.
ndrstub::Server &eventlog_server();

namespace elfmgr {

using namespace eventlog;

// The UNIX path of a DOS backup file name ("C:\LOGS\Old.EVT" -> "/logs/old.evt"): the part
// after the first ':' with '\' as '/' and upper case folded. False for a name without a drive,
// a path that is not absolute, or one with "." or ".." components.
bool backup_path(const char *dos, std::string *path);

// The number the next backup log's module name takes ("$BACKUP%06d").
extern uint32_t BackupModuleNumber;

// The IELF_HANDLE rundown: the handle is closed, and a backup log it was the last user of is
// unregistered.
void HandleRundown(void *user);

uint32_t ElfrClearELFW(ELF_LOG_HANDLE *h, RPC_UNICODE_STRING *backup);
uint32_t ElfrBackupELFW(ELF_LOG_HANDLE *h, RPC_UNICODE_STRING *backup);
uint32_t ElfrCloseEL(ELF_LOG_HANDLE **h);
uint32_t ElfrDeregisterEventSource(ELF_LOG_HANDLE **h);
uint32_t ElfrNumberOfRecords(ELF_LOG_HANDLE *h, uint32_t *count);
uint32_t ElfrOldestRecord(ELF_LOG_HANDLE *h, uint32_t *number);
uint32_t ElfrChangeNotify(ELF_LOG_HANDLE *h, RPC_CLIENT_ID client, uint32_t event);
uint32_t ElfrOpenELW(uint16_t *server, RPC_UNICODE_STRING *module, RPC_UNICODE_STRING *reg_module,
                     uint32_t major, uint32_t minor, ELF_LOG_HANDLE **h);
uint32_t ElfrRegisterEventSourceW(uint16_t *server, RPC_UNICODE_STRING *module,
                                  RPC_UNICODE_STRING *reg_module, uint32_t major, uint32_t minor,
                                  ELF_LOG_HANDLE **h);
uint32_t ElfrOpenBELW(uint16_t *server, RPC_UNICODE_STRING *name, uint32_t major, uint32_t minor,
                      ELF_LOG_HANDLE **h);
uint32_t ElfrReadELW(ELF_LOG_HANDLE *h, uint32_t flags, uint32_t record, uint32_t size,
                     unsigned char *buffer, uint32_t *read, uint32_t *needed);
uint32_t ElfrReportEventW(ELF_LOG_HANDLE *h, uint32_t time, uint16_t type, uint16_t category,
                          uint32_t event_id, uint16_t nstrings, uint32_t data_size,
                          RPC_UNICODE_STRING *computer, RPC_SID *sid, RPC_UNICODE_STRING **strings,
                          unsigned char *data, uint16_t flags, uint32_t *record_number,
                          uint32_t *time_written);
uint32_t ElfrClearELFA(ELF_LOG_HANDLE *h, RPC_STRING *backup);
uint32_t ElfrBackupELFA(ELF_LOG_HANDLE *h, RPC_STRING *backup);
uint32_t ElfrOpenELA(char *server, RPC_STRING *module, RPC_STRING *reg_module, uint32_t major,
                     uint32_t minor, ELF_LOG_HANDLE **h);
uint32_t ElfrRegisterEventSourceA(char *server, RPC_STRING *module, RPC_STRING *reg_module,
                                  uint32_t major, uint32_t minor, ELF_LOG_HANDLE **h);
uint32_t ElfrOpenBELA(char *server, RPC_STRING *name, uint32_t major, uint32_t minor,
                      ELF_LOG_HANDLE **h);
uint32_t ElfrReadELA(ELF_LOG_HANDLE *h, uint32_t flags, uint32_t record, uint32_t size,
                     unsigned char *buffer, uint32_t *read, uint32_t *needed);
uint32_t ElfrReportEventA(ELF_LOG_HANDLE *h, uint32_t time, uint16_t type, uint16_t category,
                          uint32_t event_id, uint16_t nstrings, uint32_t data_size,
                          RPC_STRING *computer, RPC_SID *sid, RPC_STRING **strings,
                          unsigned char *data, uint16_t flags, uint32_t *record_number,
                          uint32_t *time_written);

} // namespace elfmgr
