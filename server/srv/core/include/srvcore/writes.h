// Writing files, pipes and print jobs: the disk and print write cores, the validation and first
// step shared by the raw and multiplexed writes, and the handlers of the write commands.
#pragma once

#include <stdint.h>

#include "srvsmb/fileobj.h"
#include "srvsmb/smbsrv.h"

// disk_write flags (0x01 and 0x10 are the object's write flags).
#define DW_WRITEBEHIND FO_WRITEBEHIND
#define DW_WRITEALL FO_WRITEALL
#define DW_SETSIZE 0x100 // count 0: the file's size becomes the offset

// The record of a multiplexed write in progress, the object's auxiliary pointer until the last
// secondary request.
struct MpxWrite {
    uint32_t written;
    uint32_t received;
    uint32_t writethrough;
    uint32_t timeout;
};

// Bytes written (or accepted), or -1 with the reply error set.
int disk_write(SmbRequest *req, uint16_t fid, const void *data, uint32_t n, uint64_t off, int flags,
               int32_t hint);
// Bytes written into a print job at its position, or -1 with the reply error set.
int print_write(SmbRequest *req, uint16_t fid, const void *data, uint32_t n);
// The checks WRITE_RAW and WRITE_MPX share: 0, or -1 with the reply error set.
int raw_check(SmbRequest *req, OpenFile **of, uint32_t *count, uint64_t *off, uint32_t *timeout,
              int *writethrough);
// Takes the data of the request itself and sends the interim response: 0, or -1 after a final
// response reported a failed write.
int raw_first(SmbRequest *req, OpenFile *of, uint32_t *count, uint64_t *off, uint32_t *written,
              int writenow, int datapresent);
// Sends the final response with the count (command 0x20 when setcmd is set).
void raw_complete(SmbRequest *req, OpenFile *of, uint32_t count, int setcmd);

void smb_write(SmbRequest *req);
void smb_writeunlock(SmbRequest *req);
void smb_writex(SmbRequest *req);
void smb_writeclose(SmbRequest *req);
void smb_writeraw(SmbRequest *req);
void smb_writempx(SmbRequest *req);
void smb_writempxs(SmbRequest *req);
void smb_newsize(SmbRequest *req);
