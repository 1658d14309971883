// The workstation side of a process: its logon state (at most one user per process), the
// workstation name it calls other servers with, and the byte rotation of the saved logon record.
#pragma once

#include <stdint.h>

#include "core/lmaccess.h"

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

// ---- Workstation information and the log-on calls ---------------------------------------

typedef struct wksta_info_0 { // "WDzzzzBBDWDWWWWWWWWWWWWWWWWWWWzzW"
    uint16_t wki0_reserved_1;
    uint32_t wki0_reserved_2;
    char *wki0_root;
    char *wki0_computername;
    char *wki0_username;
    char *wki0_langroup;
    unsigned char wki0_ver_major;
    unsigned char wki0_ver_minor;
    uint32_t wki0_reserved_3;
    uint16_t wki0_charwait;
    uint32_t wki0_chartime;
    uint16_t wki0_charcount;
    uint16_t wki0_reserved_4;
    uint16_t wki0_reserved_5;
    uint16_t wki0_keepconn;
    uint16_t wki0_keepsearch;
    uint16_t wki0_maxthreads;
    uint16_t wki0_maxcmds;
    uint16_t wki0_reserved_6;
    uint16_t wki0_numworkbuf;
    uint16_t wki0_sizworkbuf;
    uint16_t wki0_maxwrkcache;
    uint16_t wki0_sesstimeout;
    uint16_t wki0_sizerror;
    uint16_t wki0_numalerts;
    uint16_t wki0_numservices;
    uint16_t wki0_errlogsz;
    uint16_t wki0_printbuftime;
    uint16_t wki0_numcharbuf;
    uint16_t wki0_sizcharbuf;
    char *wki0_logon_server;
    char *wki0_wrkheuristics;
    uint16_t wki0_mailslots;
} wksta_info_0;

typedef struct wksta_info_1 { // level 0's fields, then "zzW"
    wksta_info_0 wki1_0;
    char *wki1_logon_domain;
    char *wki1_oth_domains;
    uint16_t wki1_numdgrambuf;
} wksta_info_1;

typedef struct wksta_info_10 { // "zzzBBzz"
    char *wki10_computername;
    char *wki10_username;
    char *wki10_langroup;
    unsigned char wki10_ver_major;
    unsigned char wki10_ver_minor;
    char *wki10_logon_domain;
    char *wki10_oth_domains;
} wksta_info_10;

// The logon result (level 1 of the remote logon call) is lmaccess.h's user_logon_info_1.

// The log-off result.
typedef struct user_logoff_info_1 { // "WDW"
    uint16_t usrlogf1_code;
    uint32_t usrlogf1_duration;
    uint16_t usrlogf1_num_logons;
} user_logoff_info_1;

// Input records of the remote logon and log-off calls: user at 0, password at 22 (logon only),
// the workstation name after them.
#define WKSTA_LOGON_INPUT 54
#define WKSTA_LOGOFF_INPUT 38

unsigned NetWkstaGetInfo(const char *server, unsigned level, char *buf, unsigned buflen,
                         uint16_t *needed);
unsigned NetWkstaSetInfo(...);
unsigned NetWkstaSetUID(const char *server, const char *user, const char *password,
                        const char *parms, unsigned force);
unsigned NetWkstaSetUID2(const char *reserved, const char *domain, const char *user,
                         const char *password, const char *parms, unsigned force, unsigned level,
                         char *buf, unsigned buflen, uint16_t *needed);
unsigned NetWkstaLogon2(const char *domain, const char *user, const char *password, unsigned level,
                        const char *parms, uint16_t *uid, char *pwbuf, unsigned pwsize, char *buf,
                        unsigned buflen, uint16_t *needed);
unsigned NetWkstaLogoff2(const char *user, const char *reserved, unsigned uid, unsigned level,
                         char *buf, unsigned buflen, uint16_t *needed);
unsigned NetWkstaUserLogon(const char *server, const char *reserved1, const char *reserved2,
                           unsigned level, const char *in, unsigned inlen, char *buf,
                           unsigned buflen, uint16_t *needed);
unsigned NetWkstaUserLogoff(const char *server, const char *reserved1, const char *reserved2,
                            unsigned level, const char *in, unsigned inlen, char *buf,
                            unsigned buflen, uint16_t *needed);
// The domain's logon server into server ("\\NAME", 18 bytes) and the script path (256 bytes):
// 0 validated (kind 6, or this server), 2217 not validated (kind 1), or the failure.
int get_logon_server(const char *domain, const char *user, char *server, char *script);

#ifdef __cplusplus
}
#endif
