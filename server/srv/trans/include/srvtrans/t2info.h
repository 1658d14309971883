// TRANSACTION2 file-system, path and file information (subcommands 3, 5, 6, 7, 8), the level
// writers the directory search and the core's opens reuse, and the OS/2 extended-attribute lists
// of the wire (GEA: names asked for; FEA: names with values).
#pragma once

#include <stdint.h>

#include "core/fsi.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/smbsrv.h"

// Query and set levels.
#define T2I_STANDARD 1
#define T2I_EASIZE 2
#define T2I_EASFROMLIST 3
#define T2I_ALLEAS 4
#define T2I_ISNAMEVALID 6
#define T2I_BASIC 0x101
#define T2I_STANDARDNT 0x102
#define T2I_EAINFO 0x103
#define T2I_NAME 0x104
#define T2I_ALLOCATION 0x103  // set level
#define T2I_ENDOFFILE 0x104   // set level
#define T2I_DISPOSITION 0x102 // set level
#define T2I_ALL 0x107
#define T2I_ALTNAME 0x108
#define T2I_STREAM 0x109
#define T2I_COMPRESSION 0x10B

// Bytes put_basicinfo writes.
#define T2I_BASICSIZE 36
// Bytes of the DOS block of level 1 (dates and times, sizes, attributes).
#define T2I_DOSBLOCKSIZE 22

extern "C" {
// Subcommand handlers.
void t2_qfsinfo(SmbRequest *req);
void t2_qpathinfo(SmbRequest *req);
void t2_setpathinfo(SmbRequest *req);
void t2_qfileinfo(SmbRequest *req);
void t2_setfileinfo(SmbRequest *req);

// The 36-byte basic information (creation, access, write, change as NT times; NT attributes) at
// *cursor, which advances by 36. attr: the attribute block of path, or null to read it (mask
// 0x474). of: the open, or null; a non-disk open writes zeros with attributes 0x80. Returns 0,
// 0x80000005 (room below 36) or 0xC0000001 (the attribute block cannot be read); sets no error.
uint32_t put_basicinfo(SmbRequest *req, FSI_pathid *path, unsigned char **cursor, int room,
                       FSI_attrblk *attr, OpenFile *of);

// UNIX seconds to and from the NT file-time seconds the wire conversions take (identity).
int32_t UnixFileTimeToNTFileTime(int32_t t);
int32_t NTFileTimeToUnixFileTime(int32_t t);
}

// The statvfs call of file-system information (tests put a fake here).
typedef int (*T2StatvfsFn)(FSI_pathid *path, struct svr5_statvfs *buf);
extern T2StatvfsFn t2_statvfs;

// The name at byte off of a parameter block of paramlen bytes, in server form, into out
// (SMB_NAMEBUF_SIZE bytes): it ends at its NUL or at the end of the parameters. 0, or -1 with the
// conversion status in *status.
int t2_name(SmbRequest *req, const unsigned char *params, uint32_t paramlen, uint32_t off,
            char *out, uint32_t *status);

// One query level of path into tr_data (room tr_datalen); tr_datalen becomes the bytes written.
// 0, or -1 with the error set (a warning such as 0x80000005 with class 1 code 111 returns 0).
int query_level(SmbRequest *req, int level, FSI_pathid *path, OpenFile *of);
// One set level from the request data: 0, or -1 with the error set.
int set_level(SmbRequest *req, OpenFile *of, int level, FSI_pathid *path);

// The 22-byte DOS block of level 1 at p: creation, access and write DOS date and time words
// (creation 0 when attr is null), data size and allocation size (32 bits, clamped; 0 for a
// directory), DOS attributes.
void t2_putdosblock(unsigned char *p, FSI_pathid *path, const FSI_attrblk *attr);
// NT attributes of a path (0x10 directory, 0x01/0x02/0x04/0x20 from the attribute block, 0x80
// when none).
uint32_t nt_attributes(FSI_pathid *path, const FSI_attrblk *attr);
// A UNIX time as a 64-bit NT time.
uint64_t t2_nttime(int64_t unixtime);
// Size rounded up to 512.
uint64_t t2_allocsize(uint64_t size);

// GEA list at buf (len bytes received): 0 with *out the list (null: no attribute asked for);
// a list without entries asks for all (FSI_allfeas()). -1 with 0x80000014 (1, 255) when the list
// or an entry passes the received bytes, or 0xC0000205 (2, 89) without memory. Free with
// gea_free.
int gea_parse(SmbRequest *req, const unsigned char *buf, uint32_t len, FSI_gealist **out);
void gea_free(FSI_gealist *g);
// FEA list at buf: 0 with *out the list (null: no list) ready for FSI_setextattr; -1 as
// gea_parse. Free with fea_free.
int fea_parse(SmbRequest *req, const unsigned char *buf, uint32_t len, FSI_fealist **out);
void fea_free(FSI_fealist *f);

// Reads the EAs of path named by gea (null or FSI_allfeas(): all) into the per-process buffer
// (MaxEASize bytes, grown when the interface asks). 0 with *out that list (valid until the next
// ea_read), or an NT status (0xC0000001 unknown cause); "no EAs kept" and "not supported" give an
// empty list.
uint32_t ea_read(FSI_pathid *path, FSI_gealist *gea, FSI_fealist **out);
// Wire size of a read list (4 for an empty one).
uint32_t ea_wiresize(const FSI_fealist *l);
// Writes the list in wire form at p: its size, or 0 when it needs more than room bytes.
uint32_t ea_put(const FSI_fealist *l, unsigned char *p, uint32_t room);
