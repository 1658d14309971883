// The redirector: the SMB client of every process. Connections to servers (one per server and
// network) over NetBIOS sessions with negotiate, logon, tree connects and signing; one transfer
// buffer for every exchange; drive, deviceless and printer redirections; file, pipe and
// transaction operations on DOS-style handles 5000-5019; directory searches.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "core/crypto.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Connections and the exchange ------------------------------------------------------------

// flags of a connection.
#define UXF_NTLM012 0x80
#define UXF_USERSEC 0x01
#define UXF_CHALLENGE 0x02
#define UXF_OWF 0x04
#define UXF_IPC 0x08
#define UXF_ADMIN 0x10
#define UXF_NOADMIN 0x20
#define UXF_GUEST 0x40
// dialect of a connection.
#define UXD_LANMAN21 0x01
#define UXD_LM12X002 0x02
#define UXD_LANMAN10 0x04
#define UXD_CORE 0x08
#define UXD_RAWREAD 0x10
#define UXD_RAWWRITE 0x20
#define UXD_LARGEREAD 0x40 // READ_ANDX may ask more than the server's buffer (NT capability 0x4000)
#define UXD_LANMAN (UXD_LANMAN21 | UXD_LM12X002 | UXD_LANMAN10)

// One server connection (list head servers). Everything but flags and dialect survives a
// rebuild of the session.
typedef struct uxconn {
    struct uxconn *next;
    int fd; // -1: no session
    int nwnum;
    char name[17];
    char domain[16];
    char user[21];
    unsigned char password[16]; // text with its NUL, or the one-way form (UXF_OWF)
    unsigned char challenge[8];
    unsigned char sesskey[16];
    uint8_t flags;
    uint8_t dialect;
    uint16_t maxbuf;
    uint16_t ipctid;
    uint16_t admintid;
    uint16_t uid;
    int16_t usecount;
    uint16_t action;
    uint32_t refno;
    uint8_t sign_enabled;
    uint8_t sign_required;
    uint8_t sign_active;
    uint8_t trusted; // logged on by the trusted local logon: never signed
    uint32_t seqno;
    uint32_t rseqno;
    MD5_CTX *mac;
    pthread_mutex_t lock; // held by a thread for its whole exchange, response included
    int lock_init;
    uint16_t srvmaxbuf; // largest SMB the server accepts, as it negotiated (maxbuf unlowered)
} uxconn;

// One redirection: a drive, a deviceless use or a printer.
typedef struct useent {
    char *remote; // "\\SERVER\SHARE", upper case; null when free
    char password[9];
    uint16_t tid;
    uxconn *conn;
    char *curdir;
    int32_t nsearch;
} useent;

int newsrv(const char *server, uxconn **conn, const char *password);
int negprot(uxconn *conn);
int sessetup(uxconn *conn, const char *user, char *password, const char *domain, int owf,
             const char *defuser, uint32_t *ntstatus);
int nt_session_setup_and_x(uxconn *conn, const char *user, const char *password, const char *domain,
                           uint32_t *ntstatus);
int tcon(uxconn *conn, const char *share, const char *service, const char *password, int owf,
         uint16_t *tid);
int ipclink(uxconn *conn);
int redolinks(uxconn *conn, useent *table, int count, const char *service, int owf);
// rbuf: the response goes there (at most BigBufSize bytes) and its length into Bigbuf[0..3].
int sndrcv(uxconn *conn, int length, int wait, unsigned char *rbuf);
int _initbuf(int command, uint32_t size);
int errmap(void);
int callstation(const char *name, int type, char *calling, int *net);
void ux_nbclose(uxconn *conn);
void ux_set_nwnum(int net);
int r_u_lanman(const char *server);
int NetUserValidate(const char *ignored, char *user, const char *password, uint16_t *priv);
int SNetUserValidate(const char *server, char *user, const char *password, uint16_t *priv);
uint32_t I_NetUserCheck(const char *server, char *user, const char *password);
uxconn *DEBUG_SERVER(uxconn *conn);
uxconn *DEBUG_USE(useent *use);

// ---- Redirections, drives and paths ----------------------------------------------------------

#define USE_DISK 0
#define USE_SPOOL 1
#define USE_IPC 3
#define USE_WILDCARD (-1)
#define NDISKUSE 36
#define NSPOOLUSE 5
#define NHANDLES 20
#define HANDLE_BASE 5000
#define PATHFIX_SIZE 1025

// Use information records: native layout (pointers are 8 bytes here).
typedef struct use_info_0 {
    char ui0_local[9];
    char *ui0_remote;
} use_info_0;
typedef struct use_info_1 {
    char ui1_local[9];
    char *ui1_remote;
    char *ui1_password;
    uint16_t ui1_status;
    int16_t ui1_asg_type;
    uint16_t ui1_refcount;
    uint16_t ui1_usecount;
} use_info_1;

int initredir(void);
int NetUseAdd(const char *server, int level, char *buf, unsigned length);
int NetUseDel(const char *server, const char *name, int force);
int NetUseEnum(const char *server, int level, char *buf, unsigned length, uint16_t *read,
               uint16_t *total);
int NetUseGetInfo(const char *server, const char *name, int level, char *buf, unsigned length,
                  uint16_t *avail);
int DosQCurDisk(uint16_t *drive, uint32_t *map);
int DosSelectDisk(uint16_t drive);
int DosQCurDir(uint16_t drive, char *buf, uint16_t *length);
int DosChDir(const char *path, uint32_t reserved);
int16_t DosChdir(const char *path, uint32_t reserved);
int uxkillconns(int force);
// out holds PATHFIX_SIZE bytes; 0, or 3 when the joined path does not fit.
int pathfix(useent *entry, const char *path, char *out, char sep);
int UNCconnect(const char *name, int type, useent **entry);
int checkpath(useent *entry, const char *path);
int tdisc(uxconn *conn, uint16_t tid);
int force_ok(int level);

// ---- Files, pipes and transactions -----------------------------------------------------------

// Handles are HANDLE_BASE + 0..19; results are status numbers.
int openX(const char *path, uint16_t *handle, uint16_t attrs, uint16_t openfunc, uint16_t openmode,
          uint16_t *action, uint16_t *ftype, uint32_t size);
int readX(uint16_t handle, void *buf, uint32_t count, uint32_t *nread, uint16_t *remaining);
int writeX(uint16_t handle, const void *buf, uint32_t count, uint32_t *nwritten);
int closeX(uint16_t handle);
int DosChgFilePtr(uint16_t handle, int32_t offset, uint16_t method, uint32_t *newpos);
// Each range: offset, length.
int DosFileLocks(uint16_t handle, const int32_t *unlock, const int32_t *lock);
// The 22-byte file status record (six DOS date and time words, size, allocation, attributes).
int DosQFileInfo(uint16_t handle, uint16_t level, void *buf, uint16_t length);
int DosSetFileInfo(uint16_t handle, uint16_t level, const void *buf, uint16_t length);
int DosQFileMode(const char *path, uint16_t *attrs);
int DosSetFileMode(const char *path, uint16_t attrs);
int DosDelete(const char *path, uint32_t reserved);
int DosMove(const char *oldpath, const char *newpath, uint32_t reserved);
int DosMkDir(const char *path, uint32_t reserved);
int DosRmDir(const char *path, uint32_t reserved);
// info: total clusters, free clusters, sectors per cluster, bytes per sector.
int _dos_getdiskfree(unsigned drive, uint32_t *info);
int qfileattrs(const char *path, uint16_t *attrs);
int uxqfhandstate(uint16_t handle, uint16_t *mode);
int uxqhandtype(uint16_t handle, uint16_t *type, uint16_t *attrs);
int uxhandletovc(uint16_t handle, int *fd);
int uxduphandle(uint16_t handle, uint16_t *out);
unsigned char *_ux_UserSessionKey(uint16_t handle);
int lmtransact(const char *server, const void *params, uint16_t plen, const void *data,
               uint16_t dlen, void *rparams, uint16_t rpsize, void *rdata, uint16_t rdsize,
               uint16_t *rdlen);
// lmtransact that also gives the number of reply parameter bytes received.
int lmtransactp(const char *server, const void *params, uint16_t plen, const void *data,
                uint16_t dlen, void *rparams, uint16_t rpsize, uint16_t *rplen, void *rdata,
                uint16_t rdsize, uint16_t *rdlen);
int lmpipetransact(uint16_t handle, const void *params, uint16_t plen, const void *data,
                   uint16_t dlen, void *rparams, uint16_t rpsize, void *rdata, uint16_t rdsize,
                   uint16_t function, uint32_t timeout, const char *pipename, uint16_t *rdlen);
int waitnmpipe(const char *name, uint32_t timeout);

// ---- Directory searches ---------------------------------------------------------------------

// The DOS find record. reserved: the search state (remote: the server's resume key in bytes
// 0-16; local: the pattern in bytes 0-13 and the index of the directory state in 14-17; byte 19
// the search attributes, byte 20 the drive index, 255 when no search is in progress).
typedef struct find_t {
    char reserved[21];
    char attrib;
    uint16_t wr_time;
    uint16_t wr_date;
    uint32_t size;
    char name[13];
} find_t;

// One long-name entry; name points into the redirector's buffer, valid until its next call.
typedef struct FindEntry {
    uint32_t attributes;
    uint32_t size;
    uint32_t time; // seconds since 1970
    uint32_t milliseconds;
    char *name;
} FindEntry;

typedef struct FindHandle FindHandle;

int _dos_findfirst(const char *path, unsigned attrs, find_t *rec);
int _dos_findnext(find_t *rec);
int _dos_findclose(find_t *rec);
int FindFileFirst(const char *path, FindEntry *entry, FindHandle **handle);
int FindFileNext(FindHandle *handle, FindEntry *entry);
void FindFileClose(FindHandle *handle);
int t2_findfirst(const char *path, int level, FindEntry *entry, FindHandle *handle);
int t2_findnext(int level, FindEntry *entry, FindHandle *handle);
int t2_findclose(FindHandle *handle);
// DOS attributes of the file-system interface's attribute flags.
int dosattr(unsigned fsiattr);

#ifdef __cplusplus
}
#endif
