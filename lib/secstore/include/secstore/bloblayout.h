// The layout of a blob file's control page, for the store and for the tools that read a file
// raw. Page 0 begins with the head (little-endian u32 fields unless noted); the block map
// follows the head; the areas follow one another in whole pages: control pages, key table,
// hash areas 0, 1 and 2, data pages.
#pragma once

#include <stdint.h>

enum {
    BLOB_HD_MAGIC = 0,
    BLOB_HD_TYPE = 4,
    BLOB_HD_HEADLEN = 8,    // u16: the head's length, the block map's offset in the file
    BLOB_HD_NAMELEN = 10,   // u16
    BLOB_HD_CTL = 12,       // control pages
    BLOB_HD_KM = 16,        // key table pages
    BLOB_HD_HP = 20,        // pages of hash areas 0-2, 3 words
    BLOB_HD_HLEN = 32,      // used bytes of hash areas 0-2
    BLOB_HD_HW1 = 44,       // first word stored with each hash area
    BLOB_HD_HW2 = 56,       // second word stored with each hash area
    BLOB_HD_DP = 68,        // data pages
    BLOB_HD_FREE = 72,      // free fragments
    BLOB_HD_TOTAL = 76,     // total fragments
    BLOB_HD_LAYOUTGEN = 80, // structure modification count
    BLOB_HD_HGEN = 84,      // modification counts of hash areas 0-2
    BLOB_HD_GROWTH = 96,    // key modification count
    BLOB_HD_NAME = 100,     // the file's name, NUL-terminated
};

// One key-table entry per key: the record's byte offset, or this for a free key.
#define BLOB_KEY_FREE 0xFFFFFFFFu
#define BLOB_KEYS_PER_PAGE 1024u
// One block-map bit per fragment of the data pages, bit 0 of each byte first.
#define BLOB_FRAGS_PER_PAGE 32u
