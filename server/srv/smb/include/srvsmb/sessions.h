// Sessions (virtual circuits) of the process.
#pragma once

#include "core/alloc.h"
#include "srvsmb/smbsrv.h"

// A session's enumeration cache slot (SmbSession::spoolcache; the expiry is spoolexpiry, in
// srvnow seconds). The server-service enumerations keep kinds 1 to 4 with a complete result
// block; the spooler's answers begin with the same slot under kinds of their own, with no block.
struct EnumCacheSlot {
    uint32_t key; // the spooler's; left as found by the enumerations
    uint32_t kind;
    uint32_t level;
    uint32_t entries; // records in buffer
    uint32_t total;
    uint32_t needed;
    void *buffer; // lmmalloc block, owned by the slot
};
// Frees the session's slot and its result block (inline: the spooler's units free the slot
// without the rest of the session layer).
inline void enumcache_free(SmbSession *s) {
    if (!s || !s->spoolcache)
        return;
    auto *slot = static_cast<EnumCacheSlot *>(s->spoolcache);
    lmfree(slot->buffer);
    lmfree(slot);
    s->spoolcache = nullptr;
}

uint32_t ses_maxmsg(int transport, int fd, int32_t limit);
SmbSession *sesalloc(int transport, int fd, const char *client, const char *netdev);
void sesfree(SmbRequest *req, SmbSession *s);
void ses_drop(SmbRequest *req, SmbSession *s);
// Called with each session as it is freed, when set (the remote-boot lock of its session).
extern void (*ses_endhook)(SmbSession *s);
SmbSession *sesnext(SmbSession **cursor);
SmbSession *sesfind(const char *client, int net, int vc);
void ses_closeall(SmbRequest *req);
void ses_closemarked(SmbRequest *req);
int ses_setuid(SmbSession *s, int uid);
int ses_newuid(SmbSession *s);
void ses_logoffuid(SmbSession *s);
// The logged-on users word counts the entries whose token a real logon gave (not the anonymous
// token every connection starts with, nor a null session): ses_countlogon counts the entry once,
// ses_freetoken frees its token and takes it out of the count.
void ses_countlogon(SesUser *u);
void ses_freetoken(SesUser *u);
// Releases the session's pending transactions made under uid.
void ses_droptrans(SmbSession *s, uint16_t uid);
// Restarts the process UID counter (tests).
void ses_reset_uids(void);

// Closes the marked open files of a tree (the open-file layer provides it).
extern "C" void tree_closemarked_files(SmbRequest *req, TreeConnect *tp);

struct SessionOps {
    SmbSession *(*alloc)(int transport, int fd, const char *client, const char *netdev);
    void (*drop)(SmbRequest *req, SmbSession *s);
    SmbSession *(*next)(SmbSession **cursor);
    SmbSession *(*find)(const char *client, int net, int vc);
    void (*closeall)(SmbRequest *req);
    void (*closemarked)(SmbRequest *req);
    void (*empty)(void);
    int (*setuid)(SmbSession *s, int uid);
    int (*newuid)(SmbSession *s);
    void (*logoffuid)(SmbSession *s);
};
extern const SessionOps Sessions;
