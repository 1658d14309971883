// Replicator checksums: one 32-bit checksum and a 16-bit count per replicated directory, built
// from each entry's DOS date and time, size, attributes and upper-cased name, identically on the
// exporter and the importer.
#pragma once

#include <stdint.h>

#include "core/redir.h"

// A directory lister: the redirector's searches by default; tests and the bench give their own.
// first opens the search of dir's entries and gives the first (0), 18 when there is none, or
// another status; next gives the following entry (0) or 18 at the end. An entry's name stays
// valid only until the next call on its search.
struct ReplLister {
    void *ctx;
    int (*first)(void *ctx, const char *dir, FindEntry *entry, void **search);
    int (*next)(void *search, FindEntry *entry);
    void (*close)(void *search);
    char sep; // joins a directory and a subdirectory's name
};

// The redirector's lister ("dir\*.*" through FindFileFirst/Next/Close), for local and UNC paths.
extern const ReplLister repl_redir_lister;

#define REPL_EXTENT_FILE 1
#define REPL_EXTENT_TREE 2
#define REPL_MAXDEPTH 33

uint32_t repl_rotl(uint32_t x, unsigned n);
uint32_t repl_rotr(uint32_t x, unsigned n);

// One entry's checksum; z and zs are time-zone offsets in seconds west of UTC (the one the
// listing is read in, and the server's own).
uint32_t repl_entry_sum(uint32_t attributes, uint32_t size, uint32_t mtime, const char *name,
                        long z, long zs);

// 1 when a file of this name takes part in a directory's checksum (subdirectories always do).
int repl_file_counted(const char *name);

// The checksum and count of dir (extent FILE: its own entries; TREE: with every subdirectory's
// tree). Count -1: the tree is deeper than 32 levels. Returns 0 or the lister's status.
int repl_checksum(const ReplLister *lister, const char *dir, int extent, long z, long zs,
                  uint32_t *sum, int16_t *count);
