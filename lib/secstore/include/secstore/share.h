// The share database: one blob per share in <root>/datafiles/share, reached through the Share_*
// calls. Results: 1 success or found, 0 not found or no more, -1 failure, unless said otherwise.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/ntstatus.h"

#ifdef __cplusplus
extern "C" {
#endif

// The 1500-byte share record; it is also the layout of the share blob's body.
typedef struct SHAREENTRY {
    char sharename[13]; // at most 12 characters; compared case-insensitively
    char reserved1;
    uint16_t type; // 0 disk, 1 print queue, 2 character device, 3 IPC
    char remark[49];
    char reserved2;
    uint16_t perm;
    uint16_t maxusers; // 0xFFFF unlimited
    char physname[129];
    char passwd[15];
    uint8_t passwd_encrypted; // 1: passwd holds the 13-character hash
    char cmdstring[257];
    uint32_t preset_cnt;
    unsigned char preset_seq[304];
    uint32_t post_cnt;
    unsigned char post_seq[301];
    uint8_t priority;
    uint16_t starttime;
    uint16_t stoptime;
    char separator[129];
    char parameters[129];
    char queue_remark[49];
    char driver_name[49];
    char driver_data[50];
    uint32_t resume_key; // the blob key after the one this entry was read from
} SHAREENTRY;

#define SHAREENTRY_SIZE 1500
#define SHARE_BLOB_SIZE 1504
#define SHARE_MAXNAME 12

// perm bits.
#define SHARE_PERM_READ 0x0001
#define SHARE_PERM_WRITE 0x0002
#define SHARE_PERM_CREATE 0x0004
#define SHARE_PERM_EXEC 0x0008
#define SHARE_PERM_DELETE 0x0010
#define SHARE_PERM_ATTRIB 0x0020
#define SHARE_PERM_ADMIN 0x0040
#define SHARE_PERM_UNSHARED 0x0100
#define SHARE_PERM_PAUSED 0x0400
#define SHARE_PERM_PENDDEL 0x4000

// Share_open flags.
#define SHARE_OPEN_CREATE_ON_FAIL 0x100
#define SHARE_OPEN_CREATE 0x200

SHAREENTRY *Share_se_alloc(void);
void Share_se_free(SHAREENTRY *entry);
int Share_open(int flags);
NTSTATUS Share_close(void);
int Share_match(const char *name, SHAREENTRY *entry);
int Share_read_sharename(const char *name, SHAREENTRY *entry);
int Share_read_next(SHAREENTRY *entry);
int Share_read_next_printer(SHAREENTRY *entry);
int Share_read_physname(const char *path, SHAREENTRY *entry);
int Share_write_entry(SHAREENTRY *entry, int hash);
int Share_write_new(SHAREENTRY *entry, int hash);
int Share_delete_sharename(const char *name);
int Share_enum(void *buffer, int size, uint32_t *resume, int *count);
int Share_printer_info_changed(uint32_t *counter);

#ifdef __cplusplus
}

static_assert(sizeof(SHAREENTRY) == SHAREENTRY_SIZE);
static_assert(offsetof(SHAREENTRY, type) == 14 && offsetof(SHAREENTRY, remark) == 16 &&
              offsetof(SHAREENTRY, perm) == 66 && offsetof(SHAREENTRY, maxusers) == 68 &&
              offsetof(SHAREENTRY, physname) == 70 && offsetof(SHAREENTRY, passwd) == 199 &&
              offsetof(SHAREENTRY, passwd_encrypted) == 214 &&
              offsetof(SHAREENTRY, cmdstring) == 215 && offsetof(SHAREENTRY, preset_cnt) == 472 &&
              offsetof(SHAREENTRY, preset_seq) == 476 && offsetof(SHAREENTRY, post_cnt) == 780 &&
              offsetof(SHAREENTRY, post_seq) == 784 && offsetof(SHAREENTRY, priority) == 1085 &&
              offsetof(SHAREENTRY, starttime) == 1086 && offsetof(SHAREENTRY, stoptime) == 1088 &&
              offsetof(SHAREENTRY, separator) == 1090 && offsetof(SHAREENTRY, parameters) == 1219 &&
              offsetof(SHAREENTRY, queue_remark) == 1348 &&
              offsetof(SHAREENTRY, driver_name) == 1397 &&
              offsetof(SHAREENTRY, driver_data) == 1446 &&
              offsetof(SHAREENTRY, resume_key) == 1496);
#endif
