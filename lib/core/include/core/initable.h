// A keyword table of lanman.ini's form for a program that works on another configuration file
// under the installation root with a table of its own (the previous release's lanman.old).
// Entries named "Obsolete" are never found by name; integer fields use -1 for none.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IniIntDef {
    const char *name;
    int32_t min, max, def;
} IniIntDef;

typedef struct IniStrDef {
    const char *name;
    uint16_t minlen;
    const char *def; // null: no default
} IniStrDef;

typedef struct IniSectionDef {
    const char *name;
    const IniIntDef *ints;
    int nints;
    const IniStrDef *strs;
    int nstrs;
} IniSectionDef;

// Makes the table (at most 32 sections of at most 256 keys of each kind) and the file (a name
// under the root) the process's configuration in place of the built-in table and lanman.ini.
// Called before any other Ini_* call; 0, or -1 when the configuration is already in use or the
// table does not fit the key ids.
int Ini_use_table(const IniSectionDef *table, int nsections, const char *file);

#ifdef __cplusplus
}
#endif
