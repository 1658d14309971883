// Replicator directory copy: FILE directories merged in place, TREE directories built aside and
// swapped in with rename, the lock and temporary names, and the recovery at start. Remote
// reading goes through a source table (the redirector on \\master\REPL$ in the daemon, a local
// directory in tests); local work never follows symbolic links.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "replsum.h"

#define REPL_TMPFILE "tmpfile.rp$"
#define REPL_TMPTREE "tmptree.rp$"
#define REPL_TMPTREEX "tmptreex.rp$"
#define REPL_LOCKFILE "repllock.rp$"
#define REPL_MAXLOCAL 1024

// The exporter's side: its listings and its files.
struct ReplSource {
    void *ctx;
    const ReplLister *lister;
    // Opens a file for reading (0 or a status), reads up to n bytes (0 and *got, 0 at the end),
    // closes it.
    int (*open)(void *ctx, const char *path, void **file);
    int (*read)(void *file, void *buf, uint32_t n, uint32_t *got);
    void (*close)(void *file);
};

struct ReplCopyJob {
    ReplSource src;
    std::string remote;      // R: the directory under the master's REPL$, in the source's form
    std::string import_path; // I, UNIX form
    std::string name;        // D
    int extent = REPL_EXTENT_TREE;
    long zone = 0, server_zone = 0; // the master's offset and Zs, for checksums
    uint32_t expected_sum = 0;
    int16_t expected_count = 0;
    uint32_t guard = 0; // TREE: a changing exporter tree waits for the guard time
    std::string master;
    // Owners of what is made (names; missing ones leave the owner as it is).
    std::string dir_owner = "ozkadmin", dir_group = "DOS----";
    std::string file_owner = "ozkadmin", file_group = "DOS----";
    // Whether a file under a local path is held open through the server (NetFileEnum); null:
    // never.
    bool (*open_files)(void *ctx, const std::string &path) = nullptr;
    void *open_ctx = nullptr;
};

struct ReplCopyResult {
    int status = 2;   // 0 OK, 2 not in step
    uint32_t sum = 0; // the copy's checksum and count when computed
    int16_t count = -1;
    bool pending = false; // TREE: the exporter's tree changed while copied
    std::vector<std::pair<uint32_t, std::string>> events; // event and its insertion
};

// Copies one directory of extent and integrity FILE (merge in place) or TREE (build and swap).
ReplCopyResult replcopy_file(const ReplCopyJob &job);
ReplCopyResult replcopy_tree(const ReplCopyJob &job);

// Once at start: a swap cut short is undone (the old tree back from the saved one) and the
// temporary names are removed; gives events written (3206 when the saved tree must stay).
std::vector<std::pair<uint32_t, std::string>> replcopy_recover(const std::string &import_path);

// Deletes a tree without following symbolic links; 0 or errno.
int repl_delete_tree(const std::string &path);

// The local lister used for checksums of local trees (lstat, no links followed).
extern const ReplLister repl_local_lister;

// DOS attributes of local paths through the file-system interface (the daemon installs them):
// get gives a path's attributes (0 or a status), set gives it archive, hidden, system and, for a
// file, read-only (0 or a status). Without them the local listing shows archive and the mode's
// read-only bit, and copies keep read-only in the mode only.
struct ReplAttrOps {
    int (*get)(const char *path, bool dir, uint32_t *attributes);
    int (*set)(const char *path, uint32_t attributes, bool dir);
};
extern ReplAttrOps repl_attr_ops;
// The operations over FSI_getattr and FSI_setattr (FSI_init first).
extern const ReplAttrOps repl_fsi_attr_ops;

// Test hook: called at each step of a TREE swap (1 lock made, 2 lock written, 3 L moved to X,
// 4 N moved to L, 5 X deleted).
extern void (*replcopy_step_hook)(int step);
