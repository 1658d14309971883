// The registry parameter loader: copies the service parameters the server processes read from
// the control block Scnts out of lanman.ini and the registry. Every DWORD parameter has a
// minimum, a maximum and a default and lands in one 32-bit word of Scnts, a PARAM entry of
// core/scnts.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/scnts.h"
#include "secstore/registry.h"

// Longest administrator account or group name the loader looks up.
#define RP_ACCOUNTNAME_SIZE 30
// The account remote administration commands run as when the registry names none.
#define RP_NETADMIN_DEFAULT "ozkadmin"

#ifdef __cplusplus
extern "C" {
#endif

// One DWORD parameter. A maximum of 4294967295 means no upper limit; comparisons are unsigned
// and inclusive at both ends.
typedef struct REGPARM_ENTRY {
    const char *name;
    uint32_t minimum;
    uint32_t maximum;
    uint32_t def;
    uint32_t offset; // its Scnts word
} REGPARM_ENTRY;

typedef struct REGPARM_TABLE {
    const char *key; // under HKEY_LOCAL_MACHINE
    const REGPARM_ENTRY *rows;
    uint32_t count;
} REGPARM_TABLE;

// The caller's open handle of HKEY_LOCAL_MACHINE (T_RegConnectRegistry); with none every value
// takes its default.
extern REGISTRY_HANDLE *regparm_hklm;

// Fills the current Scnts block from lanman.ini and the registry and writes LMCompatibilityLevel
// back into lanman.ini. Returns 0 (also when Scnts is null: nothing is done). regparams_load is
// the same function.
int regparm_load(void);
int regparams_load(void);

// Opens key, loads each row into its Scnts word (the default when the key or the value is
// missing or bad) and closes the key.
void regparm_load_table(const char *key, const REGPARM_ENTRY *rows, uint32_t count);

// For a tool without shared memory: a zeroed private Scnts block (start time set) filled by the
// loader over its own HKEY_LOCAL_MACHINE handle. 0, or -1 when Scnts is already set, the
// registry cannot be opened or memory runs out (Scnts is then unchanged).
int regparm_private_init(void);
// Frees the private block and sets Scnts to null.
void regparm_private_free(void);

// The tables, in load order, for the tools that list them.
extern const REGPARM_TABLE regparm_tables[];
extern const uint32_t regparm_table_count;

#ifdef __cplusplus
}
#endif
