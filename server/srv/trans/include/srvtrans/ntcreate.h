// The NT-style opens (NT CREATE ANDX and the create subcommand of NT TRANSACT), NT CANCEL, and
// the helpers for the 64-bit size fields of NT-style replies.
#pragma once

#include <stdint.h>

#include "core/fsi.h"
#include "srvsmb/smbsrv.h"
#include "srvtrans/nttrans.h"

struct OpenRequest;

// The fields of an NT create request that become the core's open request, whichever command
// carried them.
struct NtCreateArgs {
    uint32_t flags;
    uint32_t rootfid;
    uint32_t desiredaccess;
    uint64_t allocsize;
    uint32_t extattrs;
    uint32_t shareaccess;
    uint32_t disposition;
    uint32_t createoptions;
    uint32_t impersonation;
    uint8_t securityflags;
};

// SMB commands 0xA2 and 0xA4.
void ntcreate_andx(SmbRequest *req);
void ntcancel(SmbRequest *req);

// NT transact function 1: 0 with 69 bytes of reply parameters, or a status.
uint32_t nttrans_create(SmbRequest *req, NtTransState *st);

// The DOS open mode (sharing part + access part) of an NT share access and desired access.
uint16_t ntcreate_mode(uint32_t shareaccess, uint32_t desiredaccess);

// The open function of a CreateDisposition (0 for one above 5); *supersede set for 0.
uint16_t ntcreate_openfunc(uint32_t disposition, uint32_t *supersede);

// Fills the open request from the NT fields (path left to the caller); 0xC000000D for an unknown
// CreateDisposition, else 0. levelii: the session's dialect offers level II oplocks.
uint32_t ntcreate_fill(const NtCreateArgs *a, OpenRequest *b, int levelii);

// True when the request asks for an oplock that may be granted at level II: an oplock or batch
// oplock was requested and the dialect's capability word has 0x80.
int ntcreate_levelii(uint32_t flags, uint32_t dialectcaps);

// An EA list of NT transact create as the core's extended-attribute list: out->buf is an array
// of out->count entries pointing into bytes, out->size the sum of name + value + 17. A list whose
// first entry stops the count gives count 0 and no array. 0 or 0xC0000205.
uint32_t ealist_parse(const unsigned char *bytes, uint32_t length, FSI_fealist *out);
void ealist_release(FSI_fealist *list);

// 64-bit little-endian size fields. widen: low word the value, high word 0; narrow: 0xFFFFFFFF
// when the high word is set.
void ntsize_widen(unsigned char *field, uint32_t value);
uint32_t ntsize_narrow(const unsigned char *field);
// The allocation of a file of size bytes (rounded up to 512).
uint64_t ntsize_alloc(uint64_t size);
// AllocationSize then EndOfFile of a file of size bytes (16 bytes); returns the position after.
unsigned char *ntsize_put(unsigned char *p, uint64_t size);
