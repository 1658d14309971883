// The replicator configuration calls of the NT-style Net API: the directory replicator's
// settings and its export and import directories, kept as values of the REPLICATOR keys of a
// server's registry and reached through the remote-registry wrappers. Results are API status
// values; registry failures are the registry's error numbers unchanged. Result buffers are one
// block each (NetApiBufferFree).
#pragma once

#include <stdint.h>

#include "netstub/netapi32.h"

#ifdef __cplusplus
extern "C" {
#endif

#define REPL_PARAMETERS_KEY "System\\CurrentControlSet\\Services\\REPLICATOR\\Parameters"
#define REPL_EXPORTS_KEY "System\\CurrentControlSet\\Services\\REPLICATOR\\Exports"
#define REPL_IMPORTS_KEY "System\\CurrentControlSet\\Services\\REPLICATOR\\Imports"

// The Parameters values in record order.
typedef struct _REPL_INFO_0 {
    uint32_t rp0_role;
    char *rp0_exportpath;
    char *rp0_exportlist;
    char *rp0_importpath;
    char *rp0_importlist;
    char *rp0_logonusername;
    uint32_t rp0_interval;
    uint32_t rp0_pulse;
    uint32_t rp0_guardtime;
    uint32_t rp0_random;
} REPL_INFO_0;
// Levels 1000 to 1003 (interval, pulse, guard time, random): one number.
typedef struct _REPL_INFO_VALUE {
    uint32_t value;
} REPL_INFO_VALUE;

#define REPL_INTEGRITY_FILE 1
#define REPL_INTEGRITY_TREE 2
#define REPL_EXTENT_FILE 1
#define REPL_EXTENT_TREE 2
#define REPL_STATE_OK 0
#define REPL_STATE_NO_MASTER 1
#define REPL_STATE_NO_SYNC 2
#define REPL_STATE_NEVER_REPLICATED 3

typedef struct _REPL_EDIR_INFO_0 {
    char *rped0_dirname;
} REPL_EDIR_INFO_0;
typedef struct _REPL_EDIR_INFO_1 {
    char *rped1_dirname;
    uint32_t rped1_integrity;
    uint32_t rped1_extent;
} REPL_EDIR_INFO_1;
typedef struct _REPL_EDIR_INFO_2 {
    char *rped2_dirname;
    uint32_t rped2_integrity;
    uint32_t rped2_extent;
    uint32_t rped2_lockcount;
    uint32_t rped2_locktime;
} REPL_EDIR_INFO_2;
typedef struct _REPL_IDIR_INFO_0 {
    char *rpid0_dirname;
} REPL_IDIR_INFO_0;
typedef struct _REPL_IDIR_INFO_1 {
    char *rpid1_dirname;
    uint32_t rpid1_state;
    char *rpid1_mastername;
    uint32_t rpid1_last_update_time;
    uint32_t rpid1_lockcount;
    uint32_t rpid1_locktime;
} REPL_IDIR_INFO_1;

uint32_t NetReplGetInfo(const char *server, uint32_t level, uint8_t **buffer);
// Level 0 writes the ten values, 1000 to 1003 one; others 124.
uint32_t NetReplSetInfo(const char *server, uint32_t level, const uint8_t *buffer,
                        uint32_t *parm_err);

// Level 1: 183 when the directory is there; integrity or extent not 1 or 2: 87 with index 1 or 2.
uint32_t NetReplExportDirAdd(const char *server, uint32_t level, const uint8_t *buffer,
                             uint32_t *parm_err);
uint32_t NetReplExportDirDel(const char *server, const char *directory);
// Levels 0 to 2.
uint32_t NetReplExportDirGetInfo(const char *server, const char *directory, uint32_t level,
                                 uint8_t **buffer);
// Levels 1 (integrity and extent), 1000 (integrity) and 1001 (extent).
uint32_t NetReplExportDirSetInfo(const char *server, const char *directory, uint32_t level,
                                 const uint8_t *buffer, uint32_t *parm_err);
uint32_t NetReplExportDirLock(const char *server, const char *directory);
// force 0 lowers the count, 1 clears it; 158 when it is 0 already.
uint32_t NetReplExportDirUnlock(const char *server, const char *directory, uint32_t force);
// 234 with a resume handle keeps the enumeration for the next call, which goes on after the
// last entry returned.
uint32_t NetReplExportDirEnum(const char *server, uint32_t level, uint8_t **buffer,
                              uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                              uintptr_t *resume);

// Level 0: a new entry (never replicated, no master, zeros).
uint32_t NetReplImportDirAdd(const char *server, uint32_t level, const uint8_t *buffer,
                             uint32_t *parm_err);
uint32_t NetReplImportDirDel(const char *server, const char *directory);
// Levels 0 and 1.
uint32_t NetReplImportDirGetInfo(const char *server, const char *directory, uint32_t level,
                                 uint8_t **buffer);
uint32_t NetReplImportDirLock(const char *server, const char *directory);
uint32_t NetReplImportDirUnlock(const char *server, const char *directory, uint32_t force);
uint32_t NetReplImportDirEnum(const char *server, uint32_t level, uint8_t **buffer,
                              uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                              uintptr_t *resume);

// Splits text in place at every comma: the number of fields (up to max of them stored).
uint32_t ParseInfoString(char *text, char **fields, uint32_t max);
// The fields joined with commas in a new lmmalloc block of exactly the summed lengths plus one
// byte per field: 0, or 8 without memory.
uint32_t CreateInfoString(const char *const *fields, uint32_t count, char **text);
// An export value into a level 0 to 2 record (the name is the caller's): 0, or 13 for a value
// that is not two known words and two numbers.
uint32_t SetExportDirInfoString(char *text, uint32_t level, void *record);
// An import value into a level 0 or 1 record, the master name packed into the descriptor's
// buffer: 0, 13 for a value that is not a known state, a name and three numbers, or 2140
// without room.
uint32_t SetImportDirInfoString(char *text, uint32_t level, BUFFER_DESCRIPTOR *descriptor,
                                void *record);
// One Parameters value (index in record order) into the level-0 record at the start of the
// descriptor's buffer: 0, 13 for a type that does not fit the field, 2140 without room.
uint32_t GetConfigData(BUFFER_DESCRIPTOR *descriptor, uint32_t index, uint32_t type,
                       const uint8_t *data, uint32_t size);
void ReplConfigRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *descriptor, ptrdiff_t offset);
void ReplExportRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *descriptor, ptrdiff_t offset);
void ReplImportRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *descriptor, ptrdiff_t offset);

#ifdef __cplusplus
}
#endif
