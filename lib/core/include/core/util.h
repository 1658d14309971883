// Small utilities of the core library: error and descriptor hooks, wildcard matching, string
// routines, DOS date and time, password-file lookups and readers of length-framed record files.
#pragma once

#include <pwd.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Error and descriptor hooks (one slot each per process; null leaves a slot unchanged).
typedef void (*ErrFunc)(uint32_t ntstatus, int errclass, int errcode);
typedef int (*NrErrFunc)(int kind);
typedef int (*FdFunc)(int n);
ErrFunc seterrfunc(ErrFunc fn);
NrErrFunc setnrerrfunc(NrErrFunc fn);
FdFunc setfdfuncs(FdFunc fn);
void Put_error(uint32_t ntstatus, int errclass, int errcode);
int Put_error_nores(int kind);
int Fdfuncs_use(int n);
int fdmakehigh(int fd);
int LMSnoop(void);

// Strings (byte-oriented, folded by the current locale).
int strcmpi(const char *a, const char *b);
int strncmpi(const char *a, const char *b, int n);
char *strstri(const char *text, const char *pattern);
char *strupper(char *text);
char *strlower(char *text);
int contains_upper(const char *text);
int contains_lower(const char *text);
char *strtail(const char *text, const char *set);

// 1 when the whole text matches the wildcard pattern (*, ?, [classes]), else 0.
int ematch(const char *text, const char *pattern);

// DOS date and time words.
void u_time_d(time_t t, uint16_t *date, uint16_t *time_word);
long d_time_ux(uint16_t date, uint16_t time_word);

// Portability wrappers.
int lmtruncate(int fd, off_t length);
int lmrename(const char *oldpath, const char *newpath);
long lmtime(const struct tm *tm);

// Password-file lookups that retry after freeing descriptors.
struct passwd *lmgetpwnam(const char *name);
struct passwd *lmgetpwuid(uid_t uid);
struct passwd *lmgetpwent(void);

// Readers of length-framed record files (16-bit length word at both ends of each record).
int nextrec_chron(int fd, long offset, char *buf, unsigned room, unsigned *length, int *end);
int nextrec_rchron(int fd, long back, char *buf, unsigned room, unsigned *length, int *end);
int nextrec_rchron_back(int fd, long pos, char *buf, unsigned room, unsigned *length, int *end);
int read_records(int fd, long offset, char *buf, unsigned bufsize, uint16_t *used, long reserved,
                 int flags, unsigned *count, long total);

#ifdef __cplusplus
}
#endif
