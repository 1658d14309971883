// Directory searches: a session's table of at most 15 searches, read in batches and resumable by
// (inode, name CRC) of the entry after each handed-out one.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/fsi.h"
#include "core/scnts.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/wildcard.h"

#define DIRSEARCH_SLOTS 15
// Size of the out-name buffer of dirsearch_next.
#define DIRSEARCH_NAMESIZE 1024

struct SearchTable;

// Where to go on after a handed-out entry: the (inode, CRC) of the entry that followed it, and
// the inode and CRC of the handed-out entry itself, by which a client's key finds the slot.
struct ResumeSlot {
    uint64_t ino;
    uint32_t crc;
    uint64_t gave;
    uint32_t gavecrc;
};

struct DirSearch {
    DirSearch *gnext, *gprev; // process-wide list, front gives up its buffer first
    DirSearch *snext, *sprev; // session list, front most recently used
    uint16_t spare;
    char *buf; // entries as FSI_getdents returns them; may be moved by the buffer pool
    uint32_t bufsize;
    uint32_t bytes; // 0: no unread batch
    int32_t curoff; // offset of the current entry, -1 for none
    uint16_t pid;
    uint16_t uid; // UID the search was opened under; its logoff closes it
    uint8_t sid;  // slot in the low 4 bits, generation in the high 4 bits
    uint8_t attrs;
    SearchTable *table;
    FSI_fid *dir;
    uint32_t dirpos;
    uint32_t namemode;
    uint32_t eod;
    uint32_t flags;
    ResumeSlot *resume;
    uint16_t rindex; // resume index: reset count in the high byte while a table is kept
    uint8_t resets;
    uint16_t rcap;
    char *sparestr;
    char *dirpath;
    uint32_t batchpos; // directory position the buffered batch was read from
    int32_t lostoff;   // current entry when memory pressure took the buffer, else -1
    uint8_t dots;      // hand out "." and ".." as well
    // State of a TRANSACTION2 listing kept between requests.
    uint8_t t2flags;
    int16_t dotlimit; // most dots a listed name may have, -1 for no limit
    uint16_t lastpos; // resume index of the last entry handed out, 0 for none
    char *lastname;   // that entry's name in server form
    uint32_t serial;  // distinct for every search the process opens
};

struct SearchTable {
    DirSearch *head, *tail;
    void *slots; // LowMap of 15: index = slot + 1
};

extern "C" {
void *dirsearch_newtable(void);
void dirsearch_freetable(void *table);
}

DirSearch *dirsearch_open(SearchTable *t, FSI_pathid *dir, int namemode);
void dirsearch_close(DirSearch *s);
void dirsearch_closepid(SearchTable *t, uint16_t pid);
void dirsearch_closeuid(SearchTable *t, uint16_t uid);
int dirsearch_next(DirSearch *s, char *name, FSI_pathid *path, MatchFunc match, const char *pattern,
                   char *name83);
void dirsearch_unget(DirSearch *s);
void dirsearch_setresume(DirSearch *s, int n);
// The resume index of the newest recorded entry whose inode has the key's low 32 bits; when
// several share them, the newest one whose name is name (when given) wins; 0 for none.
int dirsearch_findkey(DirSearch *s, uint64_t key, const char *name = nullptr);
void dirsearch_seek(DirSearch *s, int index);
int dirsearch_sid(DirSearch *s);
DirSearch *dirsearch_find(SearchTable *t, int id, int *stale);
// Whether s, opened with serial, is still an open search of t (s need not point at live memory);
// its position is left as it is.
bool dirsearch_live(SearchTable *t, const DirSearch *s, uint32_t serial);
void dirsearch_demote(SearchTable *t, DirSearch *s);
// The buffer-pool callback: releases pool buffers of the least recently used searches.
int dirsearch_reclaim(int bytes);

// CRC-32 (reflected 0xEDB88320, ISO 3309).
uint32_t crc32_block(const void *data, size_t len);
// The name CRC of an entry: the inode's low 32 bits as 4 little-endian bytes, then the name.
uint32_t dirsearch_crc(uint64_t ino, const char *name);
