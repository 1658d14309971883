// Reading files and pipes: the read core that READ, LOCK_AND_READ and READ_ANDX share, the raw
// send of READ_RAW and the handlers of the read commands.
#pragma once

#include <stdint.h>

#include "srvsmb/fileobj.h"
#include "srvsmb/smbsrv.h"

// The open behind a FID of the request's tree, or null.
OpenFile *rw_object(SmbRequest *req, uint16_t fid);
// The open behind a FID when it may be read or written: it exists (else 0xC0000008 / ERRDOS 6),
// carries no pending write error (else that error) and grants one of rights (else 0xC0000022 /
// ERRDOS 5); null with the error set otherwise.
OpenFile *rw_usable(SmbRequest *req, uint16_t fid, uint32_t rights);
// The open-file table's lock check of a range (access 1 read, 2 write): 0, or -1 with
// 0xC0000054 / ERRDOS 33 (or the table's error) set.
int rw_checklock(SmbRequest *req, OpenFile *of, uint16_t fid, uint64_t off, uint64_t len,
                 int access);
// 1 when a range of len bytes at off ends beyond the largest file offset (0xC000000D / ERRSRV 1
// is set).
int rw_badrange(uint64_t off, uint64_t len);
// Replaces the reply error a lower layer set.
void rw_replace(uint32_t status, int errclass, int errcode);
// The open's granted access with generic rights mapped to the file rights they stand for.
uint32_t rw_granted(const OpenFile *of);
// The MaxRawSize parameter within its range.
uint32_t rw_maxraw(void);

// Bytes read into dst, or -1 with the reply error set. hint: the client's announced further
// reads (-1: none); *pipestate gets a pipe's remaining count, *more is set when a pipe message
// has data left.
int read_core(SmbRequest *req, uint16_t fid, void *dst, uint32_t n, uint64_t off, int32_t hint,
              int *pipestate, int *more);
// One piece of a raw message; more: further pieces of the same message follow. 0 or -1.
int raw_send(SmbRequest *req, const void *data, uint32_t length, int more);

void smb_read(SmbRequest *req);
void smb_lockread(SmbRequest *req);
void smb_readx(SmbRequest *req);
void smb_readraw(SmbRequest *req);
void smb_readmpx(SmbRequest *req);
