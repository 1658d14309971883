// The server-wide share-use table: for each share name in use, its total number of tree connections
// and how many of them each server process holds. Runs in ozk.ctrl's scheduler: nothing here locks.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SHAREUSE_NAMELEN 12 // longest share name
#define SHAREUSE_GROW 10    // pairs added to an array at a time

typedef struct SharePair {
    int32_t pid; // 0 free, -1 end of the array
    int32_t uses;
} SharePair;

typedef struct ShareUse {
    struct ShareUse *forw;
    struct ShareUse *back;
    char name[SHAREUSE_NAMELEN + 1];
    int32_t total;
    SharePair *pairs; // ended by a pair with pid -1
} ShareUse;

typedef struct ShareUseOps {
    void (*init)(void);
    // New entry with one use for pid, first in the list; null when out of memory, for a name
    // longer than SHAREUSE_NAMELEN or a pid that is not positive.
    ShareUse *(*create)(const char *name, int32_t pid);
    void (*del)(ShareUse *e);
    ShareUse *(*find)(const char *name);
    ShareUse *(*next)(ShareUse *cursor); // null cursor: the first entry
    // -1 when the total has reached 0, else 0.
    int (*unref)(ShareUse *e, int32_t pid);
    // 0, or -1 (nothing changed) when out of memory or for a pid that is not positive.
    int (*addref)(ShareUse *e, int32_t pid);
    int32_t (*uses)(const char *name);
    int (*count)(void);
    void (*drop_process)(int32_t pid);
    void (*nop)(void);
} ShareUseOps;
extern const ShareUseOps Shareuse;

// Installs drop_process as the server-process list's share-use hook.
void shareuse_attach(void);

#ifdef __cplusplus
}
#endif
