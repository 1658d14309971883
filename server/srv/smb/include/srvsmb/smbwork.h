// The SMB worker tasks and the command table: every command handler of ozk.srv is called from
// here with the request context as its only argument.
#pragma once

#include <stdint.h>

#include "srvsmb/smbsrv.h"
#include "core/scnts.h"

struct Task;

// Command table flags.
#define SMBF_ANDX 0x01
#define SMBF_RAWBYTES 0x02 // the byte area is left to the handler
#define SMBF_NOTREE 0x04
#define SMBF_DROPDEFER 0x08
#define SMBF_NOACTMON 0x10

typedef void (*SmbHandler)(SmbRequest *req);
struct SmbCommandEntry {
    SmbHandler handler;
    uint32_t flags;
    uint32_t words; // reply word count (low byte)
};

extern const SmbCommandEntry smb_commands[256];
extern const char *const smb_comnames[256];

int smb_parse(SmbRequest *req, unsigned char *pos, int chained);
void smb_putwords(void);
void reply_init(SmbRequest *req);
int checkuid(SmbRequest *req);
void actmon_update(SmbRequest *req);
int smbwork_wake(void *task, intptr_t fd, intptr_t events);
void idle_workers_up(void);
int idle_workers_down(void);
void smbwork_task(void);
// How much of a message the debug trace shows: the header and the first command's words, never its
// bytes (they hold passwords, pipe payloads and file data), and at most max.
uint32_t smb_dumplen(const unsigned char *msg, uint32_t len, uint32_t max);

// The SMBQ value of a session whose connection holds the rest of a message the scheduler could
// not wait to send: a worker finishes it.
#define SMBQ_RESUME 0x10000

// One pass of a worker over a session taken from SMBQ (readable: the poll events of data, 0 for
// housekeeping, SMBQ_RESUME). 1 when the worker must end (a refused connection), else 0.
int smbwork_serve(SmbRequest *req, SmbSession *s, intptr_t readable);

// The byte area of the current command (the handler of a command with SMBF_RAWBYTES reads it
// itself): its start and its ByteCount, which smb_parse has checked against the message.
unsigned char *smb_bytes(const SmbRequest *req, uint16_t *count);

// The handler of every command code without one of its own.
void smb_notdone(SmbRequest *req);

// Little-endian access to wire fields.
inline uint16_t smb_get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t smb_get32(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
inline void smb_put16(unsigned char *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void smb_put32(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
