// The remote administration (RAP) client engine and the Net API calls for servers and shares.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// One call to a server's \PIPE\LANMAN: api number, parameter, data and auxiliary descriptors,
// the in-memory sizes of a data and an auxiliary record (sizeof of the native record; 0 means
// 1), the server ("\\name"; null or empty: this server), then one argument per letter of the
// parameter descriptor except F. Arguments: W, L, P, T as unsigned, D as uint32_t, every other
// letter as a pointer. Returns a LAN Manager status.
unsigned NetRemoteApi(unsigned api, const char *pdesc, const char *ddesc, const char *adesc,
                      unsigned dsize, unsigned asize, const char *server, ...);

// The transaction under NetRemoteApi: lmtransactp's arguments. Tests put a function here in place
// of the redirector; null (the redirector) otherwise.
typedef int (*RapTransactFn)(const char *server, const void *params, uint16_t plen,
                             const void *data, uint16_t dlen, void *rparams, uint16_t rpsize,
                             uint16_t *rplen, void *rdata, uint16_t rdsize, uint16_t *rdlen);
extern RapTransactFn rap_transact_hook;

// ---- Records ------------------------------------------------------------------------------
// One native record per data descriptor and level; pointer fields are native pointers.

typedef struct share_info_0 { // "B13"
    char shi0_netname[13];
} share_info_0;

typedef struct share_info_1 { // "B13BWz"
    char shi1_netname[13];
    char shi1_pad1;
    uint16_t shi1_type;
    char *shi1_remark;
} share_info_1;

typedef struct share_info_2 { // "B13BWzWWWzB9B"
    char shi2_netname[13];
    char shi2_pad1;
    uint16_t shi2_type;
    char *shi2_remark;
    uint16_t shi2_permissions;
    uint16_t shi2_max_uses;
    uint16_t shi2_current_uses;
    char *shi2_path;
    char shi2_passwd[9];
    char shi2_pad2;
} share_info_2;

typedef struct server_info_0 { // "B16"
    char sv0_name[16];
} server_info_0;

typedef struct server_info_1 { // "B16BBDz"
    char sv1_name[16];
    unsigned char sv1_version_major;
    unsigned char sv1_version_minor;
    uint32_t sv1_type;
    char *sv1_comment;
} server_info_1;

typedef struct config_info_0 { // "zz": the key and its new value
    char *cfgi0_key;
    char *cfgi0_data;
} config_info_0;

// ---- Calls --------------------------------------------------------------------------------

unsigned NetShareEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                      uint16_t *read, uint16_t *total);
unsigned NetShareGetInfo(const char *server, const char *share, unsigned level, char *buf,
                         unsigned buflen, uint16_t *needed);
// parmnum 0: buf holds a whole record; else buf holds the value of that field alone.
unsigned NetShareSetInfo(const char *server, const char *share, unsigned level, const char *buf,
                         unsigned buflen, int parmnum);
unsigned NetShareAdd(const char *server, unsigned level, const char *buf, unsigned buflen);
unsigned NetShareDel(const char *server, const char *share, unsigned reserved);
unsigned NetShareCheck(const char *server, const char *device, uint16_t *type);

unsigned NetServerGetInfo(const char *server, unsigned level, char *buf, unsigned buflen,
                          uint16_t *needed);
unsigned NetServerEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                       uint16_t *read, uint16_t *total);
unsigned NetServerEnum2(const char *server, unsigned level, char *buf, unsigned buflen,
                        uint16_t *read, uint16_t *total, uint32_t type, const char *domain);

// lanman.ini of this machine.
unsigned NetConfigGet(const char *component, const char *parameter, char *buf, unsigned buflen,
                      uint16_t *length);
unsigned NetConfigGetAll(const char *component, char *buf, unsigned buflen, uint16_t *returned,
                         uint16_t *available);
// lanman.ini of a server.
unsigned NetConfigGet2(const char *server, const char *reserved, const char *component,
                       const char *parameter, char *buf, unsigned buflen, uint16_t *length);
unsigned NetConfigGetAll2(const char *server, const char *reserved, const char *component,
                          char *buf, unsigned buflen, uint16_t *returned, uint16_t *available);
unsigned NetConfigSet(const char *server, const char *reserved1, const char *component,
                      unsigned level, unsigned reserved2, const char *buf, unsigned buflen,
                      uint32_t reserved3);

// Copies *str to the end of the free area that runs from fixed_end to *free_end, moving
// *free_end down and *str to the copy; returns the bytes taken (a null string takes one NUL).
// 0 and *str null when it does not fit.
unsigned NetPackString(char **str, char *fixed_end, char **free_end);

// The audit and error-log calls: not supported (50); audlog_open 65.
unsigned NetAuditRead(...);
unsigned NetErrorLogRead(...);
unsigned NetErrorLogWrite(...);
unsigned audlog_open(...);

} // extern "C"
