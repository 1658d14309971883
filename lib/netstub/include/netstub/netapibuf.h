// The Net API's result buffers and the saved logon record: a UNIX user's network logon kept in
// a read-only file in the home directory ("<home>/.ozk.<euid>") so that later programs of that
// user take it over.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A zero-filled block from lmcalloc in *out (null on failure): 0, 8 without memory, 87 when out
// is null.
uint32_t NetApiBufferAllocate(uint32_t size, void **out);
// Frees a block of the library: 0 (also for null); 87 for an address no allocation returned
// (not a multiple of 8), which is left alone.
uint32_t NetApiBufferFree(void *buffer);

// The server a program acts on ("\\\\name"), null until the program sets it; logon_get reads it.
extern char *active_server;

// Field sizes of the record's texts, NUL included; logon_get's text outs hold at least these.
#define LOGONREC_USERLEN 24
#define LOGONREC_CREDLEN 16
#define LOGONREC_SRVLEN 18
#define LOGONREC_DOMLEN 16
#define LOGONREC_CNAMELEN 17
#define LOGONREC_TEXTLEN 21

// Saves the process's logon (logoninfo) with the caller's text (at most 20 bytes): 0, also when
// nobody is logged on and the file is removed; 1 on failure.
int logon_set(const char *text);
// Reads the saved logon: 1 with the record's fields (or with OZKUSER's name, upper-cased, and
// empty fields); 2 for root with no record and no other active server (the administrator's
// name); 0 when there is none (an unreadable record stays; a malformed or stale one is removed);
// -1 when the user has no password entry or there is no memory. Any out may be null.
int logon_get(char *user, uint32_t *uid, char *credential, char *logonsrv, char *logondomain,
              char *text, char *computer);
// Installs the saved logon in the process's logon state: 1 for root's administrator default, 0
// otherwise (also when there was none), -1 on failure.
int OZKLogonContinue(void);

#ifdef __cplusplus
}
#endif
