// Process parameters of ozk.ctrl: the registry values that size the shared memory and the VC
// distribution row chosen by maxclients; and the registry/lanman.ini synchronisation at start.
#pragma once

#include "secstore/registry.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VCDIST_DEFAULT                                                                             \
    "1,2,12 20,2,20 35,2,24 50,3,28 85,4,28 100,5,32 130,6,36 180,8,42 250,9,44 350,10,50 "        \
    "500,10,60 750,10,80 1000,10,101"
#define VCDIST_MAXLEN 512

typedef struct ProcParams {
    int MaxClients;
    int MaxVCs;
    int NumCIStructs;
    int NumHashTables;
    int NumUStructs;
    int NumSERVER_SESSION;
    int NumCLIENT_SESSION;
    int LockNapInMSec;
    int MaxLockTimeInSeconds;
    int MinVCPerProc;
    int MaxVCPerProc;
    int CoreOK;
} ProcParams;

// The row of dist (rows "clients,min,max" separated by ':', ';', blank or tab) for maxclients;
// min and max 0 when no counted row comes before the first one exceeding maxclients.
void vcdist_choose(const char *dist, int maxclients, int *min, int *max);
// Applies the row to the registry values min/max (0 = take the row's). MaxVCPerProc comes out at
// least 1, since the segment layout divides by it.
void procparams_size(const char *dist, int maxclients, int *minvc, int *maxvc);
// Defaults of every value (as if the registry had none), maxclients from lanman.ini.
void procparams_defaults(ProcParams *p);
// Reads the values under ProcessParameters (defaults where absent) and sizes the VC counts.
void procparams_read(REGISTRY_HANDLE *hklm, ProcParams *p);
// ProductType, computer name and event-log sources between registry and lanman.ini.
void procparams_sync(REGISTRY_HANDLE *hklm);
// The debug line and Shmem_create with the values in their order: its result.
int procparams_create_shmem(const ProcParams *p);

#ifdef __cplusplus
}
#endif
