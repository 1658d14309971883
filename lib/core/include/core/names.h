// Names and paths of LAN Manager objects: path tokens, path types, canonical paths and path
// comparison; the NT stream-name check of client paths; validation, canonical form and comparison
// of names by name type. The WI_ calls always work locally; the I_ calls given another server's
// name ask that server through the remote administration protocol and fall back to local work
// when it does not know the call (2142).
//
// Results are LAN Manager status numbers (0 success, 87 bad parameter, 123 invalid name, 206
// component too long, 2123 output too small, 2351 bad computer name, 2357 no path type), except
// the NT-status calls FixupInputNtPathname and MbsNetNameValidate.
#pragma once

#include <stdint.h>

#include "codeset/qvulang.h"
#include "core/ntstatus.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Path tokens --------------------------------------------------------------------------

#define TOKEN_TYPE_EOS 0x00000001u
#define TOKEN_TYPE_SLASH 0x00000002u
#define TOKEN_TYPE_COLON 0x00000004u
#define TOKEN_TYPE_COMPONENT 0x80000000u
#define TOKEN_TYPE_WILDCARD 0x40000000u
#define TOKEN_TYPE_WILDONE 0x20000000u
#define TOKEN_TYPE_DOT 0x10000000u
#define TOKEN_TYPE_DOTDOT 0x08000000u
#define TOKEN_TYPE_LETTER 0x04000000u
#define TOKEN_TYPE_COMPUTERNAME 0x02000000u
#define TOKEN_TYPE_LASTCOMP 0x01000000u
#define TOKEN_TYPE_COMM 0x00800000u
#define TOKEN_TYPE_AUX 0x00400000u
#define TOKEN_TYPE_PRN 0x00200000u
#define TOKEN_TYPE_CON 0x00100000u
#define TOKEN_TYPE_NUL 0x00080000u
#define TOKEN_TYPE_DEV 0x00040000u
#define TOKEN_TYPE_SEM 0x00020000u
#define TOKEN_TYPE_SHAREMEM 0x00010000u
#define TOKEN_TYPE_QUEUES 0x00008000u
#define TOKEN_TYPE_PIPE 0x00004000u
#define TOKEN_TYPE_MAILSLOT 0x00002000u
#define TOKEN_TYPE_COMM_WORD 0x00001000u
#define TOKEN_TYPE_PRINT 0x00000800u

// Reads the token at pos: *type gets its token word, *next the position after it. flags 1
// applies the 8.3 rule to components. 0, 87, 123 or 206.
int GetToken(const char *pos, const char **next, uint32_t *type, unsigned flags);

// ---- Path types ---------------------------------------------------------------------------

#define ITYPE_WILD 0x0001u
#define ITYPE_ABSOLUTE 0x0002u
#define ITYPE_DRIVE 0x0004u
#define ITYPE_LPT 0x0010u
#define ITYPE_COM 0x0020u
#define ITYPE_CON 0x0040u
#define ITYPE_NUL 0x0050u
#define ITYPE_COMPNAME 0x0030u
#define ITYPE_SYSMASK 0x0F00u
#define ITYPE_MAILSLOT 0x0800u
#define ITYPE_SEM 0x0900u
#define ITYPE_SHAREMEM 0x0A00u
#define ITYPE_PIPE 0x0B00u
#define ITYPE_COMM 0x0C00u
#define ITYPE_PRINT 0x0D00u
#define ITYPE_QUEUES 0x0E00u
#define ITYPE_UNC 0x1000u
#define ITYPE_PATH 0x2000u
#define ITYPE_DEVICE 0x4000u
#define ITYPE_DEVONLY 0x8000u
#define ITYPE_SYSALONE 0xA000u

// Path types callers test.
#define ITYPE_PATH_RELND 0x2000u
#define ITYPE_PATH_ABSND 0x2002u
#define ITYPE_PATH_RELD 0x2004u
#define ITYPE_PATH_ABSD 0x2006u
#define ITYPE_UNC_PATH 0x1000u
#define ITYPE_UNC_COMPNAME 0x1030u
#define ITYPE_DRIVE_ONLY 0x4000u
#define ITYPE_DEVICE_LPT 0x4010u
#define ITYPE_MAILSLOT_LOCAL 0x2802u
#define ITYPE_MAILSLOT_REMOTE 0x1800u
#define ITYPE_MAILSLOT_DOMAIN 0x1801u
#define ITYPE_PIPE_LOCAL 0x2B02u

// Longest path classified (127 with the 8.3 rule); longest canonical head and tail.
#define PATHTYPE_MAXLEN 1023
#define PATHTYPE_MAXLEN83 127
#define CANON_MAXPART 260

int WI_NetPathType(const char *server, const char *path, uint32_t *type, unsigned flags);
int I_NetPathType(const char *server, const char *path, uint32_t *type, unsigned flags);

// ---- Canonical paths and comparison -------------------------------------------------------

int WI_NetPathCanonicalize(const char *server, const char *path, char *out, uint16_t outsize,
                           const char *prefix, uint32_t *type, uint32_t known_type, unsigned flags);
int I_NetPathCanonicalize(const char *server, const char *path, char *out, uint16_t outsize,
                          const char *prefix, uint32_t *type, unsigned flags);
int R_I_NetPathCanonicalize(const char *server, const char *path, char *out, uint16_t outsize,
                            const char *prefix, uint32_t *type, uint32_t known_type,
                            unsigned flags);

// Canonical form of the directory part at src, written from out on; ".." never backs up past
// base; limit is one past the last byte that may be written. 0, 2, 3 or 122.
int DosICanonicalize(const char *src, char *base, char *out, const char *limit, int reserved);

// Non-zero when path begins with "\DEV\" (either slash, DEV in any case).
int HasDevicePrefix(const char *path);

// 0 equal, 1 different types, else the sign of strcmp of the canonical forms; 8 no memory.
int WI_NetPathCompare(const char *server, const char *path1, const char *path2, uint32_t type,
                      unsigned flags);
int I_NetPathCompare(const char *server, const char *path1, const char *path2, uint32_t type,
                     unsigned flags);

// ---- NT path names --------------------------------------------------------------------------

// What ParseNtPathName found in the last component; absent parts are null.
typedef struct NtPathParse {
    const char *file;
    const char *stream;
    const char *attribute;
    const char *number;
    int attrnum; // index in the attribute table; 14 for an unknown name; -1 when absent
} NtPathParse;

// Splits the last component of path at its colons (in place); non-zero when it is a valid name
// with optional stream parts.
int ParseNtPathName(char *path, NtPathParse *parse);
// 0, or the NT status for a client path whose last component names a stream or attribute.
NTSTATUS FixupInputNtPathname(char *path, int refuse_attribute, int stream_denied);

// ---- Names --------------------------------------------------------------------------------

#define NAMETYPE_USER 1
#define NAMETYPE_PASSWORD 2
#define NAMETYPE_GROUP 3
#define NAMETYPE_COMPUTER 4
#define NAMETYPE_EVENT 5
#define NAMETYPE_DOMAIN 6
#define NAMETYPE_SERVICE 7
#define NAMETYPE_NET 8
#define NAMETYPE_SHARE 9
#define NAMETYPE_MESSAGE 10
#define NAMETYPE_MESSAGEDEST 11
#define NAMETYPE_SHAREPASSWORD 12

// Long-mode flag of the validation calls; bit 0 of the canonical and compare calls.
#define LM2X_COMPATIBLE 0x40000000u
#define NAME_FLAG_FIXED 0x1u

int WI_NetNameValidate(const char *server, const char *name, unsigned type, unsigned flags);
int I_NetNameValidate(const char *server, const char *name, unsigned type, unsigned flags);
int WI_NetNameCanonicalize(const char *server, const char *name, char *out, uint16_t outsize,
                           uint16_t type, unsigned flags);
int I_NetNameCanonicalize(const char *server, const char *name, char *out, uint16_t outsize,
                          uint16_t type, unsigned flags);
int WI_NetNameCompare(const char *server, const char *name1, const char *name2, uint16_t type,
                      unsigned flags);
int I_NetNameCompare(const char *server, const char *name1, const char *name2, uint16_t type,
                     unsigned flags);

// 0 valid (or empty), 0xC0000062 invalid. The caller's buffer is only read.
NTSTATUS MbsNetNameValidate(const MBSCHAR_STRING *name, unsigned type, unsigned flags);

// 0 this server (or none given), -1 another server, 2351 not a server name.
int NetIIsRemote(const char *server);

// Printer and queue names: 0 or 123.
int ValidateName(const char *name, int maxlen);

#ifdef __cplusplus
}
#endif
