// TRANSACTION and TRANSACTION SECONDARY: intake, pending transactions of a session, routing by
// name, mailslot writes and named-pipe subcommands.
#pragma once

#include <stdint.h>

#include "srvsmb/smbsrv.h"
#include "srvtrans/transreq.h"

#define PT_TRANS 0
#define PT_TRANS2 1

// An incomplete TRANSACTION or TRANSACTION2 kept on its session between pieces.
struct PendingTrans {
    uint16_t pid, mid, uid, tid;
    uint16_t kind;
    uint16_t totalparam, totaldata;
    uint16_t maxsetup;
    uint16_t flags;
    uint16_t timeout[2];
    uint16_t gotparam, gotdata;
    char *name; // TRANSACTION: the converted, reduced name
    TransRequest req;
    unsigned char *param; // owned parameter block (TRANSACTION2, and RAP descriptors and values)
    unsigned char *databuf;
    PendingTrans *next;
    SmbSession *session;
    uint16_t setupcount;
    uint16_t *setup;
};

// Where the bytes of one piece lie in the request (offsets from the SMB header).
struct TransPiece {
    uint32_t paramcount, paramoffset;
    uint32_t datacount, dataoffset, datadisp;
    uint32_t databufsize; // copy mode: size of the data buffer the piece lands in
};

// Local mailslot writes; tests put a fake here. limit: the longest body the layer takes.
struct MailslotLayer {
    int (*write)(const char *name, const char *data, uint16_t size, uint16_t priority,
                 uint16_t msclass, long timeout);
    uint32_t limit;
};
extern MailslotLayer trans_mslayer;

extern "C" {
void trans_primary(SmbRequest *req);
void trans_secondary(SmbRequest *req);
// mode 1: pointers into the request; 0: copies into the pending record's buffers.
int trans_rapparse(SmbRequest *req, const char *name, TransRequest *tr, int mode);
int trans_dispatch(SmbRequest *req, const char *name, int *status);
int trans_mailslot(SmbRequest *req, int *status);
void mailslot_defer_write(void *session);
int trans_pipe(SmbRequest *req, int *status);
void trans_free(SmbRequest *req, void *pending, void *cells);
void trans2_free(SmbRequest *req, void *pending);
}

// The piece that trans_rapparse reads next (set by the intake before each parse).
void trans_setpiece(SmbRequest *req, const TransPiece *piece);
// Pending-list helpers (TRANSACTION2 shares them).
PendingTrans *trans_pending_new(SmbRequest *req, uint16_t kind);
// Appends rec; -1 with 0xC0000205 (1, 8) when the session holds MaxMpxCt records already.
int trans_pending_add(SmbRequest *req, PendingTrans *rec);
PendingTrans *trans_pending_find(SmbRequest *req, uint16_t kind);
void trans_pending_unlink(PendingTrans *rec);
int trans_pending_count(const SmbSession *s);
