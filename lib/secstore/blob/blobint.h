// Internals of the blob store shared by its units: the handle, the head layout, positioned I/O
// through the one counting write routine, the mode markers and the file-replacing growth.
#pragma once

#include "secstore/blob.h"
#include "secstore/bloblayout.h"

#include <stddef.h>
#include <stdint.h>
#include "core/ntbytes.h"
#include <string.h>
#include <sys/types.h>

#define BLOB_MAGIC 0x12345678u
#define BLOB_HEADBUF 1128 // bytes of the head a read/write-mode handle keeps
#define BLOB_SYMFLAG 0xFu

// Head word offsets (the public layout of secstore/bloblayout.h).
enum {
    HD_MAGIC = BLOB_HD_MAGIC,
    HD_TYPE = BLOB_HD_TYPE,
    HD_HEADLEN = BLOB_HD_HEADLEN,
    HD_NAMELEN = BLOB_HD_NAMELEN,
    HD_CTL = BLOB_HD_CTL,
    HD_KM = BLOB_HD_KM,
    HD_HP = BLOB_HD_HP,
    HD_HLEN = BLOB_HD_HLEN,
    HD_HW1 = BLOB_HD_HW1,
    HD_HW2 = BLOB_HD_HW2,
    HD_DP = BLOB_HD_DP,
    HD_FREE = BLOB_HD_FREE,
    HD_TOTAL = BLOB_HD_TOTAL,
    HD_LAYOUTGEN = BLOB_HD_LAYOUTGEN,
    HD_HGEN = BLOB_HD_HGEN,
    HD_GROWTH = BLOB_HD_GROWTH,
    HD_NAME = BLOB_HD_NAME,
};

inline uint32_t get32(const unsigned char *p) {
    return ozkbytes::ld32(p);
}
inline void put32(unsigned char *p, uint32_t v) {
    ozkbytes::st32(p, v);
}
inline uint16_t get16(const unsigned char *p) {
    return ozkbytes::ld16(p);
}
inline void put16(unsigned char *p, uint16_t v) {
    ozkbytes::st16(p, v);
}
// Generations and counts skip 0.
inline uint32_t next_gen(uint32_t g) {
    return g + 1 == 0 ? 1 : g + 1;
}
inline uint32_t head_len_for(uint32_t namelen) {
    return (namelen + 107) & ~3u;
}
inline uint32_t rec_size_for(uint32_t datalen) {
    return ((datalen + 3) & ~3u) + 20;
}
inline uint32_t frags_for(uint32_t size) {
    return (size + BLOB_FRAG - 1) / BLOB_FRAG;
}

// Page counts and derived offsets of a head that passed validation.
struct BlobLayout {
    uint32_t type, ctl, km, hp[3], dp, headlen, namelen;
    uint64_t pages; // sum of the six counts
    uint64_t datastart, dataend;
    uint64_t hashstart[3];
};

struct BlobHandle {
    int fd;
    uint32_t lockmode;
    uint32_t layoutgen;
    uint32_t hashgen[3];
    uint32_t growth;
    uint32_t headdirty, freedirty, keydirty;
    unsigned char *head; // mapped: the mapping; read/write: hbuf
    size_t maplen;
    unsigned char *freemap;
    uint32_t freelen;
    unsigned char *keymap;
    uint32_t nkeys;
    uint64_t datastart;
    uint64_t filesize;
    uint32_t mapped;
    uint32_t ctroff;
    uint32_t ctrseen;
    char path[BLOB_MAXPATH + 1];
    BlobLayout L;
    unsigned char *hbuf, *kbuf, *fbuf;
    size_t kcap, fcap;
    unsigned char *mapbase; // mapped: start of the mapping (null when none)
    // Where this handle's next searches resume: the free-map byte after its last allocation,
    // and the start of its last new-key search with the key after the one it took. Hints only:
    // every candidate is checked against the maps themselves.
    uint32_t fragrover;
    uint32_t keystart, keyresume;
};

// Library start on first use.
void blob_init(void);
int blob_debug(void);

// Fault point of every change to a store file (test builds count and may _exit there).
void blob_fault_point(void);
// Whole positioned transfers on a descriptor; 0 or -1. The write passes the fault point.
int blob_pwrite_fd(int fd, const void *data, size_t len, uint64_t off);
int blob_pread_fd(int fd, void *buf, size_t len, uint64_t off);
// Bumps the type's change counter when the segment is attached.
void blob_bump(uint32_t ctroff);

// Handle I/O: mapping or positioned I/O. Status 0 or 5.
uint32_t blob_read(BlobHandle *h, void *buf, uint64_t off, size_t len);
uint32_t blob_write(BlobHandle *h, const void *data, uint64_t off, size_t len);

// Head fields through the handle.
inline uint32_t hd_get(const BlobHandle *h, uint32_t off) {
    return get32(h->head + off);
}
uint32_t hd_set(BlobHandle *h, uint32_t off, uint32_t value);
// Key map and free map: read from the handle's view; changes reach the file at once.
inline uint32_t km_get(const BlobHandle *h, uint32_t key) {
    return get32(h->keymap + 4 * key);
}
uint32_t km_set(BlobHandle *h, uint32_t key, uint32_t value);
uint32_t fm_mark(BlobHandle *h, uint32_t frag, uint32_t n, int on);
inline int fm_bit(const BlobHandle *h, uint32_t frag) {
    return (h->freemap[frag >> 3] >> (frag & 7)) & 1;
}

// Modes; refresh catches up with other processes and with a replaced file.
uint32_t blob_rlock(BlobHandle *h);
uint32_t blob_wlock(BlobHandle *h);
uint32_t blob_unlock(BlobHandle *h); // write-back in read/write mode
uint32_t blob_refresh(BlobHandle *h);
// 1 when the handle's file is no longer linked (replaced or deleted by another process), 0 when
// it is, -1 when fstat fails.
int blob_file_gone(const BlobHandle *h);
// Loads the handle; with reopen the file is opened again by its path first.
uint32_t blob_load(BlobHandle *h, int reopen);

// 0, or 4 when the head is not a usable blob head for a file of filesize bytes.
uint32_t blob_validate_head(const unsigned char *head, uint64_t filesize, BlobLayout *out);

uint32_t blob_checksum(const unsigned char *rec, uint32_t size);
// Gives a descriptor the type's mode, owner and group. 0 or -1.
int blob_set_attrs(int fd, uint32_t type);
void blob_hook(uint32_t event, const char *path);
// fsync of the directory that holds path.
void blob_sync_dir(const char *path);
// Removes growth and shrink leftovers "<path>-<digits>".
void blob_remove_leftovers(const char *path);
// "%s.%d" of the handle's path and the key.
void blob_side_name(const char *path, uint32_t key, char *out, size_t size);

// Validates a record named by a key: offset inside the data area, header key, size and
// fragments. Fills the first 128 bytes in hdr. 0 or 4.
uint32_t blob_rec_check(BlobHandle *h, uint32_t key, uint32_t off, unsigned char hdr[BLOB_FRAG]);

// Growth without the mode handling (the store's own steps); the file is replaced by a grown copy.
uint32_t blob_grow(BlobHandle *h, const BlobGrowth *req);
// A replacement content for one hash area, carried into a copy of the file.
struct BlobHashRepl {
    uint32_t area;
    uint32_t length;
    const void *data;
    uint32_t word1, word2;
};
// Builds a copy with the given page additions (no growth rules applied) and, optionally, a new
// hash area content, then puts it in place of the file.
uint32_t blob_rebuild(BlobHandle *h, const uint32_t add[6], const BlobHashRepl *repl);
