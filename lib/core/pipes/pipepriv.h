// Shared pieces of the named-pipe units: the per-process handle table and the calls between the
// units.
#pragma once

#include "core/nmpipe.h"

#include <stdint.h>

namespace nmpipe {

struct DupNode {
    int fd;
    DupNode *next;
};

// One handle of the table; free when fd is -1.
struct VcEntry {
    int fd;
    int origfd; // the number the broker knows a server instance by
    uint16_t uxhandle;
    uint16_t openmode;
    uint16_t pipemode;
    int confirmed;
    int state; // 1 disconnected, 2 listening, 3 connected, 4 closing
    uint8_t isclient;
    DupNode *dups;
    int32_t msgleft;
    char name[32];
    char username[21];
    char wksta[17];
    uint16_t sesval1;
    uint16_t sesval2;
};

enum { ST_DISC = 1, ST_LISTEN = 2, ST_CONN = 3, ST_CLOSING = 4 };

// Handles of this value and above are the redirector's.
constexpr int UXBASE = 5000;
constexpr int RETRIES = 15;

extern VcEntry *vclist;
extern int vclsize;
extern int ctrlpipe;

VcEntry *gethandle(int handle);
// Looks for a connect note on the entry's descriptor; completes the connection when complete.
bool checkfd(VcEntry *e, bool complete, bool wait, unsigned char *buf);
// Writes the name as the broker knows a pipe ("\pipe\" and the entry's name, NUL-terminated)
// at at; its length.
int brokername(unsigned char *at, const char *name);
// Sends one control record; 0, 95 after the retries, or -1 with the failure. The descriptor
// calls report an interruption before anything moved (PIPE_INTR, pipe_recvintr), so the calls
// here count them; once part of a message has moved, the rest is not abandoned.
int ctl_send(const unsigned char *rec, int len);
// Receives one control record of at most 4096 bytes: its length, or -1.
int ctl_recv(unsigned char *buf);
unsigned char *dbuf();
int lowfd(int fd);

// For tests: use fd as the control channel (the far end plays the broker).
void pipeapi_setctrl(int fd);
// For tests: forget the table and the channel without touching the descriptors.
void pipeapi_reset();

} // namespace nmpipe
