// TRANSACTION2 and TRANSACTION2 SECONDARY: a transaction is taken in one piece or gathered on its
// session, then its subcommand handler runs by setup word 0 and the reply goes out through the
// TRANSACTION2 reply senders.
//
// A handler sees the request in req->tr_req (api = subcommand, params/paramlen the request
// parameters, data/datalen the request data, maxparam/maxdata the client's limits) and its setup
// words in req->tr_args (tr_argcount words, no count cell in front). It writes its reply
// parameters into tr_param and sets tr_paramlen to their length (the buffer holds maxparam
// bytes), its data into tr_data with tr_datalen set to the bytes written (the buffer holds maxdata
// bytes), and optionally reply setup words: tr_replycount words in tr_reply (owned, freed by the
// dispatch). Errors are set with seterror; DOS class 1 codes 111, 254 and 275 still send the
// reply.
#pragma once

#include <stdint.h>

#include "srvsmb/smbsrv.h"
#include "srvtrans/trans.h"
#include "srvtrans/transreq.h"

#define T2_NSUB 16

// Subcommands.
#define T2_OPEN 0
#define T2_FINDFIRST 1
#define T2_FINDNEXT 2
#define T2_QFSINFO 3
#define T2_SETFSINFO 4
#define T2_QPATHINFO 5
#define T2_SETPATHINFO 6
#define T2_QFILEINFO 7
#define T2_SETFILEINFO 8
#define T2_FSCTL 9
#define T2_IOCTL 10
#define T2_FINDNOTIFYFIRST 11
#define T2_FINDNOTIFYNEXT 12
#define T2_MKDIR 13
#define T2_SESSIONSETUP 14
#define T2_QUERYFIDINFO 15

typedef void (*Trans2Handler)(SmbRequest *req);

struct Trans2Entry {
    Trans2Handler handler;
    const char *name; // debug name
};
extern const Trans2Entry trans2_table[T2_NSUB];

extern "C" {
// Commands 0x32 and 0x33.
void trans2_handler(SmbRequest *req);
void trans2_secondary(SmbRequest *req);
// Runs the subcommand of req->tr_req and stages the reply words: 0, or -1 with the error set.
int trans2_dispatch(SmbRequest *req);
// mode 1: points tr at the piece inside the request; mode 0: copies the piece into the pending
// record's buffers (rec) at its displacements. 0, or -1 with 0xC0982001 (2, 1) set when the piece
// lies outside the message or the buffers.
int trans2_copypiece(SmbRequest *req, TransRequest *tr, int mode);
}

// The lanman.ini smbdumpmax value (read once; at least 48, default 512).
uint32_t trans2_dumpmax(void);
// Forgets the cached value (tests).
void trans2_resetdumpmax(void);
