// The remote-administration descriptor engine: sizes of descriptor items, the conversion of a
// request into 16-bit argument cells and the packing of the handler's reply cells into the reply
// parameter block and data buffer.
#pragma once

#include <stdint.h>

#include "srvtrans/transreq.h"

#define RAP_MAXCOUNT 65535 // largest count after a descriptor letter
#define RAP_MAXBLOCKS 32

// Size in bytes of the item at *cursor (moved past the letter and its digits), the count in
// *count when not null; -1 for items without a fixed size, -2 (cursor unmoved) for an invalid
// letter or a count above RAP_MAXCOUNT.
int rap_itemsize(const char **cursor, int *count);
// Bytes of the e, g, h and i items of a reply parameter descriptor; -2 when invalid.
int rap_replysize(const char *desc);
// Bytes of the parameter values that a client descriptor describes, reading no more than limit
// bytes of params (z texts must end inside); sets TR_RECVBUF / TR_SENDBUF in *flags. -2 invalid.
int rap_paramsize(const char *desc, const unsigned char *params, uint32_t limit, uint8_t *flags);
// Argument cells of a parameter block (mode 1) or of one send-buffer record (mode 0); values may
// be null (then limit is ignored). *auxcount gets a record's N value (-1 without one). -2 invalid
// or when the values end early.
int rap_sendsize(const char *desc, const unsigned char *values, uint32_t limit, int *auxcount,
                 int mode);
// Reply cells of one record; *auxflag 1 when the record has an N item (else -1). -2 invalid.
int rap_cellcount(const char *desc, int *auxflag);
// Reply cells of the reply parameter items. -2 invalid.
int rap_replycells(const char *desc);
// Bytes of one fixed reply record. -2 invalid.
int rap_recordsize(const char *desc);
// 0 when the client's descriptor agrees with the table's, else -1.
int rap_desccheck(const char *client, const char *table);

// Builds tr_args and the scratch areas from the request: 0, or -1 with the SMB error set.
int rap_unpackrequest(SmbRequest *req, const char *name, int setupcount, const uint16_t *setup);
// Packs tr_reply into the reply parameters and data: 0, 234 or 2123 (-1 with an SMB error).
int rap_packreply(SmbRequest *req);
// The reply data buffer of the running task's request.
unsigned char *trans_replydata(void);

// The request source of remote-administration requests: conversion in, packing out.
struct RapReqSource {
    int (*unpack)(SmbRequest *req, const char *name, int setupcount, const uint16_t *setup);
    int (*pack)(SmbRequest *req);
};
extern const RapReqSource RapSource;

// Pointer cells. A block registered with the request gets a 32-bit reference (the reference of
// a byte inside it is that plus its offset); a pair of cells holds a reference, low half first,
// 0 for null. A request has room for RAP_MAXBLOCKS blocks: register buffers (a handler's text
// pool, its record array), not single texts. 0 when the table is full.
uint32_t rap_regblock(SmbRequest *req, const void *base, uint32_t len);
// The bytes [ref, ref + len) inside their block, or null (null reference, unknown block, out of
// bounds).
const unsigned char *rap_resolve(const SmbRequest *req, uint32_t ref, uint32_t len);
// A NUL-terminated text at ref that ends inside its block, or null.
const char *rap_resolvetext(const SmbRequest *req, uint32_t ref);
// Forgets every registered block.
void rap_resetblocks(SmbRequest *req);

// Argument cells: index past tr_argcount reads 0.
uint16_t rap_arg(const SmbRequest *req, uint32_t index);
uint32_t rap_arg32(const SmbRequest *req, uint32_t index);

// Reply cells: a zeroed container of count cells (replacing an earlier one); 0 or -1.
int rap_replyalloc(SmbRequest *req, uint32_t count);
// Writes a cell: 0, or -1 past the container (nothing written).
int rap_putcell(SmbRequest *req, uint32_t index, uint16_t value);
int rap_putref(SmbRequest *req, uint32_t index, uint32_t ref);
// Reads a cell; a cell past what was written reads 0.
uint16_t rap_getcell(const SmbRequest *req, uint32_t index);
void rap_replyfree(SmbRequest *req);
