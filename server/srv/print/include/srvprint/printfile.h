// The core print-file commands (OPEN_PRINT_FILE, WRITE_PRINT_FILE, CLOSE_PRINT_FILE,
// GET_PRINT_QUEUE) and the print IOCTL.
#pragma once

#include <stdint.h>
#include <time.h>

#include "srvsmb/fileobj.h"
#include "srvsmb/smbsrv.h"

struct PrintJob;
struct PrintQueue;
struct PrintJobInfo;
struct PSI_libent;

// The print model and the open-file calls the commands make; tests put recording doubles here.
struct PrintFileCalls {
    int (*access)(int kind, uint32_t access, const char *user, const char *path, void *a, void *b);
    int (*open)(int raw, int kind, void *queue, void *user);
    int (*sync)(const char *name, int kind, int refresh, int info);
    int (*count)(PrintQueue *queue, int resync, int *spooling);
    PrintJob *(*find)(int reqno, const char *queue, PrintJob *after);
    int (*getinfo)(PrintJob *job, PrintJobInfo *rec, int level);
    void (*infofree)(PrintJobInfo *rec);
    int (*spoolercheck)(int alert);
    int (*spoolerstatus)(int type, PSI_libent **cell);
    int (*write)(OpenFile *of, const void *data, uint32_t len, uint64_t off);
    void (*close)(SmbRequest *req, uint16_t fid);
};
extern PrintFileCalls printfile_calls;

// Bytes of one GET_PRINT_QUEUE entry.
#define PRINTQ_ENTRY 28
// The status byte of a GET_PRINT_QUEUE entry for a job's LAN Manager status word.
uint8_t printq_status(uint16_t s);

void smb_openprint(SmbRequest *req);
void smb_writeprint(SmbRequest *req);
void smb_closeprint(SmbRequest *req);
void smb_printqueue(SmbRequest *req);
void smb_ioctl(SmbRequest *req);
void smb_ioctlsecondary(SmbRequest *req);
