// The extended command 0xFF of the UNIX-client dialects: a long directory listing with owners,
// groups and permission bits, a change of permission bits, a rename or move, and the share's
// directory with the caller's rights on it. The sub-code is header byte 6.
#pragma once

#include <stdint.h>

struct SmbRequest;

// Listing record sizes of the short-name (0x82) and long-name (0x85) listings.
#define XSMB_SHORTREC 72
#define XSMB_LONGREC 570

extern "C" {
void xsmb_dispatch(SmbRequest *req);
void xsmb_move(SmbRequest *req);
void xsmb_chmod(SmbRequest *req);
void xsmb_list(SmbRequest *req);
void xsmb_shareinfo(SmbRequest *req);
}

// One listing record of a file: st fields, the owner and group names (blank for none), the
// name, the 8.3 DOS form (empty when the name is none) into out (72 or 570 bytes).
struct svr5_stat;
void xsmb_record(unsigned char *out, int size, const struct svr5_stat *st, const char *owner,
                 const char *group, const char *name, const char *dosname);
// The rights value of the share directory from the tree's grant and the ACL's: 4 write, else 2
// append, else 1 read, else 0 (both must grant).
uint16_t xsmb_rights(uint32_t tree, uint32_t acl);
// Case-sensitive UNIX-style match: '*' any run, '?' one character or the end.
int xsmb_match(const char *name, const char *pattern);
