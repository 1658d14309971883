// Opening and creating files, directories, named pipes and print jobs: the open request and
// result records every open command fills, the general open routine and the core and AndX
// open and create commands.
#pragma once

#include <stdint.h>

#include "core/fsi.h"
#include "secstore/security.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/smbsrv.h"

// OpenRequest flags.
#define OPENF_INFO 0x01
#define OPENF_EXCLUSIVE 0x02
#define OPENF_BATCH 0x04

struct OpenRequest {
    uint16_t flags;
    uint16_t openmode; // low byte the open mode (0xFF FCB), bit 0x4000 write-through
    uint16_t searchattrs;
    uint16_t fileattrs;
    uint16_t ctime[2]; // a client UTIME: low word, high word
    uint16_t openfunc;
    uint32_t allocsize;
    const char *path;
    uint8_t directory;
    uint32_t ntcreate;
    uint32_t supersede;
    uint32_t deleteonclose;
    uint32_t ntaccess;
    uint16_t rootfid;
    uint32_t createopts;
    uint32_t privword;
    uint32_t shareaccess;
    uint32_t levelii; // 1: the opener accepts a level-II oplock (NT create on a dialect with them)
};

struct OpenResult {
    uint16_t fid;
    uint16_t attrs;
    uint32_t lastwrite;
    uint32_t datasize;
    uint16_t access;
    uint16_t filetype;
    uint16_t devstate;
    uint16_t action;
    uint32_t extra; // action bits 0-1
    uint8_t isdir;
    uint32_t oplock;
};

// open_resolve results.
#define OPEN_NODIR (-1)
#define OPEN_NOTFOUND 0
#define OPEN_FOUND 1
#define OPEN_PIPE 2

// The prefix of pipe paths on the IPC share.
#define OPEN_PIPEPREFIX "/pipe/"

int open_file(SmbRequest *req, OpenRequest *b, OpenResult *q, FSI_eareq *eas,
              PSECURITY_DESCRIPTOR sd, int infolevel);
int open_resolve(SmbRequest *req, char *buf, const char *root, const char *client, FSI_pathid *out);
int open_checkexisting(FSI_pathid *path, int fcb, const OpenRequest *b);

// A UTIME rounded up to an even second, for reply fields.
uint32_t open_eventime(uint32_t t);

void smb_open(SmbRequest *req);
void smb_create(SmbRequest *req);
void smb_mktemp(SmbRequest *req);
void smb_mknew(SmbRequest *req);
void smb_openx(SmbRequest *req);

// The namespace and transaction units' routines that open_file reaches (link placeholders fail
// with 0xC0000001 until those units exist).
extern "C" {
int make_dir(SmbRequest *req, const char *client, const char *root, FSI_pathid *out, FSI_eareq *eas,
             PSECURITY_DESCRIPTOR sd, int skiptree, uint32_t createopts, uint32_t privword);
int delete_file(SmbRequest *req, FSI_pathid *path, int searchattrs, int waitoplock);
// The 36-byte basic information at *cursor (advanced by 36): 0, or a status (room, attributes).
uint32_t put_basicinfo(SmbRequest *req, FSI_pathid *path, unsigned char **cursor, int room,
                       FSI_attrblk *attr, OpenFile *of);
int PrintJobOpen(int mode, int kind, void *a, void *b);
}
