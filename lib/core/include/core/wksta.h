// The workstation side of a process: its logon state (at most one user per process), the
// workstation name it calls other servers with, and the byte rotation of the saved logon record.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Flags of logoninfo: the password is the 16-byte one-way form; set; read.
#define LOGON_OWF 1
#define LOGON_SET 2
#define LOGON_GET 4

// Field sizes of the logon state, NUL included.
#define LOGON_USERLEN 21
#define LOGON_PWLEN 16
#define LOGON_SRVLEN 18
#define LOGON_DOMLEN 16
#define LOGON_CNAMELEN 17

// Set (LOGON_SET): 0; 1 when another user is logged on; 2202 user too long; 2203 clear password
// too long; 87 logon server, domain or workstation name too long. Nothing changes on a refusal.
// Read (LOGON_GET): every field whose pointer is given is copied out (password: its kept bytes,
// a clear one with its NUL); 1 when the password is the one-way form, else 0. No flag: 1.
int logoninfo(char *user, uint32_t *uid, char *password, char *logonsrv, char *logondomain,
              char *wkstaname, int flags);
// Replaces the stored password when user is the one logged on; 0 always.
int ChangeLoggedonPassword(const char *user, const char *password);
// Rotates every byte of text by one bit: direction 0 right, 1 left, others leave it.
void rotatebits(char *text, int direction);
// The workstation name into buf (17 bytes): 15 characters blank-padded, bytes 15 and 16 zero.
char *getwkstaname(char *buf);

#ifdef __cplusplus
}
#endif
