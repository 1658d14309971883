// NT TRANSACT and NT TRANSACT SECONDARY: a transaction gathered from its pieces on the session,
// dispatched by function code and answered in as many responses as the client's buffer allows.
#pragma once

#include <stdint.h>

#include "srvsmb/smbsrv.h"

// One NT transact from its primary request to its release (zero-filled when made). The buffers
// are owned by the state and released with it (nttrans_free).
struct NtTransState {
    NtTransState *next; // next pending NT transact of the session
    uint16_t function;
    uint16_t maxsetup;
    uint32_t maxparam, maxdata;
    uint16_t uid, tid, mid, pid;
    uint32_t setuplen; // bytes
    unsigned char *setup;
    uint32_t totalparam, gotparam;
    unsigned char *param; // at least totalparam bytes
    uint32_t totaldata, gotdata;
    unsigned char *data; // at least totaldata bytes
    // The reply a subcommand leaves: setup words, parameters, data.
    uint32_t rsetuplen;
    unsigned char *rsetup;
    uint32_t rtotalparam, sentparam;
    unsigned char *rparam;
    uint32_t rtotaldata, sentdata;
    unsigned char *rdata;
    // Notify change: completion filter, watch-tree flag and file id of the setup words.
    uint32_t filter, watchtree;
    uint16_t nfid;
};

// One received piece: counts, displacements and offsets (from the SMB header) as sent; a
// primary's displacements are 0. nttrans_check sets the byte pointers.
struct NtTransPiece {
    uint32_t totalparam, paramcount, paramdisp, paramoffset;
    uint32_t totaldata, datacount, datadisp, dataoffset;
    const unsigned char *parambytes;
    const unsigned char *databytes;
};

// A subcommand handler returns 0, an NT or server status, NTT_NOTSUPPORTED, or NTT_NOREPLY when
// no answer at all is to be sent (the handler has then released the state itself).
#define NTT_NOTSUPPORTED 0xC00000BBu
#define NTT_NOREPLY 0xFFFFFFFFu
typedef uint32_t (*NtTransHandler)(SmbRequest *req, NtTransState *st);

#define NTT_NFUNCTIONS 7
#define NTT_MAXTOTAL 0x100000u // largest parameter or data total a primary may announce

struct NtTransEntry {
    NtTransHandler handler;
    const char *name; // debug name
};
extern const NtTransEntry NtTransTable[NTT_NFUNCTIONS];

extern "C" {
void nttrans_primary(SmbRequest *req);   // 0xA0
void nttrans_secondary(SmbRequest *req); // 0xA1
// Releases the owned buffers that are present, then the state; does not unlink it.
void nttrans_free(void *state);
}

// The piece's bytes lie inside the received message and within the piece's totals: 0 or
// 0xC0982001. Sets the piece's byte pointers.
uint32_t nttrans_check(SmbRequest *req, NtTransPiece *pc);
// Adds a checked piece to the state: 0, 0xC0982001 or 0xC0000205.
uint32_t nttrans_gather(NtTransState *st, NtTransPiece *pc);
// Sends the reply the subcommand left in the state (status 0 or its error); -1 when the
// connection could not take it.
int nttrans_reply(SmbRequest *req, NtTransState *st, uint32_t status);

// The session's pending NT transacts (NT CANCEL uses these): the one with the request's UID,
// TID, MID and PID, or null; unlinking a state that is not on the list does nothing.
NtTransState *nttrans_find(SmbRequest *req);
void nttrans_unlink(SmbSession *s, NtTransState *st);
int nttrans_pending_count(const SmbSession *s);

// Subcommands 0 and 2 to 6 (1 is nttrans_create, srvtrans/ntcreate.h).
uint32_t nttrans_notsupported(SmbRequest *req, NtTransState *st);
uint32_t nttrans_ioctl(SmbRequest *req, NtTransState *st);
uint32_t nttrans_setsd(SmbRequest *req, NtTransState *st);
uint32_t nttrans_notify(SmbRequest *req, NtTransState *st);
uint32_t nttrans_rename(SmbRequest *req, NtTransState *st);
uint32_t nttrans_querysd(SmbRequest *req, NtTransState *st);
