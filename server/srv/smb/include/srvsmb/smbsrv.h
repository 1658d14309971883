// The records ozk.srv's units share (request context, session, dialect row) and the operation
// tables through which the units call each other.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/ntlm.h"
#include "secstore/security.h"
#include "svc/dostime.h"

#define SMB_REQBUF_SIZE 0x10000
#define SMB_NAMEBUF_SIZE 1025
#define SMB_MAXWORDS 24
#define SMB_MAXELEMS 11
#define SMB_NDEFER 3

// SMB header offsets of the reply fields written here.
#define SMBH_STATUS 5
#define SMBH_FLAGS2 10
#define SMB_FLAGS2_SIGNED 0x0004
#define SMB_FLAGS2_NTSTATUS 0x4000
#define SMB_FLAGS2_UNICODE 0x8000

struct SmbSession;
struct TreeConnect;
struct OutBuf;
struct FSI_fid;

struct DialectRow {
    const char *name;
    uint32_t level;
    uint32_t protoflags;
    uint32_t caps;
    const char *description;
};

struct SmbElement {
    uint8_t format;
    uint16_t length;
    char *data;
};

typedef void (*DeferFunc)(void *arg);
struct DeferEntry {
    DeferFunc fn;
    void *arg;
    int mode;
};

struct SmbRequest {
    unsigned char *wp;        // reply write pointer; null: the reply is sent or deferred elsewhere
    unsigned char *wordcount; // WordCount byte of the reply block being built
    unsigned char *reply;
    uint32_t replysize;
    uint32_t replylen;
    uint32_t replydirty;    // bytes of reply the request may have written; the rest is all zeros
    unsigned char *dataend; // end of the received message's data
    unsigned char *cmdpos;
    unsigned char *request;
    uint32_t requestsize;
    uint32_t recvlen;
    char *name1;
    char *name2;
    void *scratch;
    uint8_t command;
    uint8_t flags;
    uint16_t flags2;
    uint16_t tid, pid, uid;
    uint8_t nwords;
    uint16_t words[SMB_MAXWORDS];
    uint16_t nelems;
    SmbElement elems[SMB_MAXELEMS];
    uint8_t rwordcount;
    uint16_t rwords[SMB_MAXWORDS];
    DeferEntry defer[SMB_NDEFER];
    TreeConnect *tree;
    SmbSession *session;
    uint16_t fid;
    void *fwdstate;
    uint32_t recvseq;
    uint32_t replyseq;
    uint8_t nosign;
    uint8_t denialcounted;
    uint8_t serverwork; // the server's own work, checked as the system
    // Transaction of the request: reply buffers, the request description, the argument cells and
    // scratch areas of a remote-administration request and the handler's reply cells.
    unsigned char *tr_param;
    uint32_t tr_paramlen;
    unsigned char *tr_data;
    uint32_t tr_datalen;
    struct TransRequest *tr_req;
    const char *tr_name;
    uint16_t *tr_args;
    uint32_t tr_argcount;
    uint32_t rap_paramcells, rap_datacells, rap_auxcells;
    uint32_t rap_rawsize, rap_entries, rap_auxcount;
    uint16_t *tr_reply; // reply cells: tr_replycount allocated, tr_replyfill written
    uint32_t tr_replycount;
    uint32_t tr_replyfill;
    char *tr_argdata;
    char *tr_argstrings;
    uint32_t tr_argdatalen, tr_argstringslen;
    // Blocks that pointer cells refer to: a cell pair holds (slot + 1) << 24 | offset.
    struct {
        const unsigned char *base;
        uint32_t len;
    } rap_blocks[32];
    uint8_t rap_nblocks;
};

// A logged-on user behind a UID: the subject context carries tag 0xABCD and the UID in its first
// two words (OwnerWord holds the UID).
#define SES_USER_ANON 0x01
// Set while the entry's token, from a real logon, counts in Scnts' logged-on users word.
#define SES_USER_COUNTED 0x80
struct SesUser {
    SUBJECT_CONTEXT ctx;
    uint8_t flags;
};

#define SES_DISCONNECT 0x01
#define SES_VOUCHED 0x02
#define SES_TREESMARKED 0x04
#define SES_FILESMARKED 0x08
#define SES_NOPASSWORD 0x20
#define SES_REMOTEBOOT 0x40

struct PtrMapHdr;
struct SmbSession {
    SmbSession *next, *prev;
    int32_t busy;
    uint32_t maxmsg, maxbuf;
    uint8_t flags;
    uint8_t flags2;
    uint32_t nusers;
    SesUser *users;
    int fd;
    void *treemap;
    void *searchtab;
    const DialectRow *dialect;
    char clientname[16];
    char *netdev;
    uint8_t netidx[2]; // transport index, client VC number
    uint32_t ctime, atime;
    void *translist;
    unsigned char *activity;
    uint8_t lastcmd;
    int32_t lhend, forcedlogoff;
    uint16_t lhcallout;
    uint8_t challenge[8];
    uint32_t caps;
    SesUser *curuser;
    void *objmap;
    void *nttranslist;
    uint16_t hidcounter;
    int16_t oplockbreaks;
    OutBuf *outbuf;
    void *spoolcache;
    uint32_t spoolexpiry;
    void *aclcache;
    MD5_CTX *signkey;
    uint32_t signseq;
    uint8_t signstate;
    uint32_t sentpart; // bytes of the current NetBIOS message already handed to the transport
    // Mailslot hold: one large message written after its reply, and the full mailslot a task of
    // the session waits on (descriptor above 0 while it waits).
    char *msdata;
    char *msname;
    uint16_t mslen, msprio, msclass;
    int mswaitfd;
    void *mswaiter;
    uint8_t nonotify; // NT notify-change requests of the session go unanswered
    // Logon-hours warnings: the end of the permitted logon time and the disconnect time (UNIX
    // times, INT_MAX for none), the warning state and its pending callout.
    int64_t warnlogoff, warnkickoff;
    uint8_t warnstate;
    struct Callout *warncallout;
};

extern "C" {
extern uint32_t srvnow;
extern const DialectRow dialects[];

// The running task's request context, or null outside an SMB request.
SmbRequest *srv_curreq(void);

// Share type of a tree (3: IPC).
int tree_sharetype(const TreeConnect *tp);

// Errors.
void seterror(uint32_t status, int errclass, int errcode);
void setntstatus(uint32_t status);
void puterror(const char *file, int line, const char *classname, const char *codename, int errclass,
              int errcode);
void seterror_dos(SmbRequest *req, int errclass, int errcode);
void dos_downmap(SmbRequest *req, int *errclass, int *errcode);
uint32_t errno_status(int err);
uint32_t fsierr_status(int err);
}

// The UID a request runs under (its session's current user), 0 for none.
inline uint16_t request_uid(const SmbRequest *req) {
    const SmbSession *s = req ? req->session : nullptr;
    return s && s->curuser ? uint16_t(s->curuser->ctx.OwnerWord) : 0;
}

// The largest response the session's client takes: the smaller of this server's buffer size and
// the MaxBufferSize the client gave at session setup (maxmsg); 0 without a session.
inline uint32_t ses_replymax(const SmbSession *s) {
    if (!s)
        return 0;
    return s->maxmsg < s->maxbuf ? s->maxmsg : s->maxbuf;
}

// Id maps: one table per map kind, operations in this order.
struct MapOps {
    void *(*newptrmap)(int maximum);
    int (*cangrow)(void *map);
    int (*putptr)(void *map, void *object);
    int (*updptr)(void *map, int id, void *object);
    void *(*getptr)(void *map, int id);
    void *(*nextptr)(void *map, int *cursor, int *next);
    int (*delptr)(void *map, int id);
    int (*countptr)(void *map);
    void (*freeptrmap)(void *map);
};
extern const MapOps PtrMap;
extern const MapOps LowMap;
#define MAP_NONE ((void *)-1)

// Buffer pool.
typedef int (*GcReclaim)(int bytes);
struct GcOps {
    void *(*alloc)(uint32_t size, void **handle);
    void *(*trimhead)(void *buf, uint32_t bytes);
    void *(*trimtail)(void *buf, uint32_t bytes);
    int (*pin)(void *buf);
    int (*addreclaim)(GcReclaim fn);
    int (*free)(void *buf);
};
extern const GcOps Gc;
struct GcStats {
    uint32_t allocs, frees, trims, firstfits, exactfits, failures, compactions;
    int exists;
    int nreclaim;
};
extern GcStats gc_stats;
// Frees the pool (tests and process end).
void gc_reset(void);

// Deferred callbacks.
struct DeferOps {
    int (*add)(SmbRequest *req, DeferFunc fn, void *arg, int mode);
    void (*run)(SmbRequest *req);
    void (*drop)(SmbRequest *req);
};
extern const DeferOps Defer;

extern "C" void erroralert_count(void);

// Code-set conversion and request strings.
int ctosconv(SmbRequest *req, char *s);
int stocconv(SmbRequest *req, char *s);
int stoclen(SmbRequest *req, const char *s);
char *ctosstring(SmbRequest *req, char *s, uint32_t *status);
char *ctosbuffer(SmbRequest *req, char *s, char *buf, uint32_t length, uint32_t *status);
int stocstring(SmbRequest *req, unsigned char *dst, const char *s, int limit);

// Connection output buffers and reply sending.
struct OutBuf {
    OutBuf *next;
    uint32_t magic;
    uint32_t state;
    unsigned char *wp;
    uint32_t capacity;
    unsigned char *data;
};
#define OUTBUF_MAGIC 0x4E536E64
#define OUTBUF_FREE 0x0801
#define OUTBUF_INUSE 1

// The session transport; tests put a recording fake here.
struct SrvTransport {
    int (*send)(int net, int fd, char *data, int length, int flags);
    int (*recv)(int net, int fd, char *buf, int size, int *flags);
    int (*tsdusize)(int net, int fd);
    int (*sync)(int net, int fd);
};
extern SrvTransport srv_transport;

int outbuf_init(void);
OutBuf *outbuf_get(void);
void outbuf_release(OutBuf *ob);
OutBuf *outbuf_grow(OutBuf *ob, uint32_t needed);
void outbuf_reset(void);
int sendreply(SmbRequest *req, const void *data, uint32_t length, int more);
// Notes that the reply buffer may have been written up to p (a pointer into it, or elsewhere).
void reply_note(SmbRequest *req, const void *p);
// Marks the whole message msg as signed and signs it with the reply's sequence number.
void reply_sign(SmbRequest *req, unsigned char *msg, uint32_t length);
int send_raw(SmbRequest *req, const void *data, uint32_t length, int more);
int recv_raw(SmbRequest *req, void *buf, uint32_t length, int *flags);
// The reply to req is to be signed.
int reply_signed(const SmbRequest *req);
// Sends one whole unsigned message: head (headlen bytes) and then count bytes of the open file at
// off, which must exist, straight from the file to the socket. 0 when sent; -2 when the transport
// or the file cannot do that (nothing was sent: send a copy); -1 on failure (the session is
// marked for disconnection).
int sendreply_file(SmbRequest *req, const void *head, uint32_t headlen, struct FSI_fid *fh,
                   uint64_t off, uint32_t count);

extern char srvname13[14];
void make_srvname13(char out[14], const char *name);
