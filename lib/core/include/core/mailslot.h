// Mailslots: one-way message queues. A local mailslot (\mailslot\...) is a FIFO under
// <root>/mailslot that its creating process reads and any local process writes; a remote one
// (\\computer\mailslot\...) is written as one NetBIOS datagram carrying an SMB Transaction
// (MailslotSmb), which the receiving server writes into its local mailslot of that name.
//
// Results are DOS error numbers: 0, 2 no such mailslot, 3 bad name / table full / cannot make,
// 6 bad handle, 8 no memory, 67 remote write of class 1, 87 bad parameter, 95 interrupted, 109
// broken pipe, 111 remote message too long, 121 time-out (a read that got nothing, or a local
// write dropped because the mailslot stayed full: none of it was written), 183 the mailslot is
// in use.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Mailslots one process may hold.
#define MAILSLOT_MAX 20
// Longest remote datagram.
#define MAILSLOT_MAXDGRAM 2048
// ozk.ctrl's relay mailslot, where the browser leaves the frames ozk.ctrl sends for it; its
// directory under <root>/mailslot is root's alone (mode 0700).
#define MAILSLOT_RELAY_DIR "ozkctrl"
#define MAILSLOT_RELAY "\\mailslot\\ozkctrl\\relay"

// MailslotSmb: the datagram of a remote mailslot write, little-endian.
#define MSSMB_COMMAND 4 // 0x25
#define MSSMB_WORDS 32  // parameter block, the 37-byte wire form of record kind 9
#define MSSMB_TDSCNT 35 // total data count
#define MSSMB_TIMEOUT 45
#define MSSMB_DSCNT 55  // data count
#define MSSMB_DSOFF 57  // data offset from byte 0
#define MSSMB_SETUP0 61 // opcode: 1 write mailslot
#define MSSMB_SETUP1 63 // priority
#define MSSMB_SETUP2 65 // class
#define MSSMB_BCC 67
#define MSSMB_NAME 69  // the "\mailslot\..." name with its NUL, then padding and data
#define MSSMB_FIXED 72 // sent length = MSSMB_FIXED + name length + 1 + data length
#define MSSMB_CMD_TRANSACTION 0x25
#define MSSMB_OP_WRITE 1

// Called as (descriptor, time-out in ms) when a writer finds a local mailslot full; a positive
// result means it may write again.
typedef int (*MailslotBlockFunc)(int fd, long timeout);

int DosMakeMailslot(const char *name, uint16_t msgsize, uint16_t slotsize, int *handle);
int DosReadMailslot(int handle, char *buf, uint16_t *bytesread, uint16_t *nextsize,
                    uint16_t *nextprio, long timeout);
int DosPeekMailslot(int handle, char *buf, uint16_t *bytesread, uint16_t *nextsize,
                    uint16_t *nextprio);
int DosMailslotInfo(int handle, uint16_t *msgsize, uint16_t *slotsize, uint16_t *nextsize,
                    uint16_t *nextprio, uint16_t *count);
int DosDeleteMailslot(int handle);
int DosWriteMailslot(const char *name, const char *data, uint16_t size, uint16_t priority,
                     uint16_t msclass, long timeout);
void Mailslot_set_blockfunc(MailslotBlockFunc func);

// Sends one remote mailslot message to the computer named in path ("\\name\mailslot\...";
// "*" sends to the domain) under the NetBIOS suffix: 0, 3 a path without a mailslot part, 111.
int remotemailslot(const char *path, const char *data, uint16_t length, uint16_t priority,
                   long timeout, unsigned char suffix);

#ifdef __cplusplus
}
#endif
