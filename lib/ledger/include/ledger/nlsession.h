// The netlogon server sessions: one record per computer that asked for a secure channel, in the
// Serversession area of the shared memory (under the ShmemLock at Scnts + 4016) so that a
// challenge made by one server process is authenticated by another; a private table of 16
// records when the shared memory is not attached. Records hold no pointers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NL_SESSION_FREE 0
#define NL_SESSION_CHALLENGED 1
#define NL_SESSION_AUTHENTICATED 2

#define NL_PRIVATE_SESSIONS 16

// Phases of a down-level account synchronisation.
#define NL_SYNC_GROUPS 1
#define NL_SYNC_BUILTIN 2
#define NL_SYNC_USERS 3
#define NL_SYNC_DONE 4

typedef struct _SERVER_SESSION {
    uint8_t State;         // NL_SESSION_*
    uint8_t Busy;          // a down-level call uses the record
    uint16_t ChannelType;  // secure channel type of the authentication
    char ComputerName[16]; // upper case, NUL-padded; the record's key
    uint8_t ClientChallenge[8];
    uint8_t ServerChallenge[8];
    uint8_t Credential[8]; // the client credential as last advanced
    uint8_t SessionKey[16];
    uint32_t NegotiateFlags; // granted
    uint32_t AccountRid;     // the trust account of the channel
    uint32_t LastUse;        // seconds since 1970
    // Down-level synchronisation state.
    uint8_t InSync;
    uint8_t SyncPhase;          // NL_SYNC_*
    uint8_t BufferTooSmallOnce; // a deltas answer found no room for its first entry
    uint8_t Spare1;
    uint32_t NextReference;
    uint32_t EnumPosition; // enumeration context before the current batch
    uint32_t BatchIndex;   // index in the current batch
    uint8_t Spare2[16];
} SERVER_SESSION;

#ifdef __cplusplus
}

static_assert(sizeof(SERVER_SESSION) == 104, "Serversession records are 104 bytes");
static_assert(offsetof(SERVER_SESSION, ComputerName) == 4 &&
                  offsetof(SERVER_SESSION, SessionKey) == 44 &&
                  offsetof(SERVER_SESSION, NegotiateFlags) == 60 &&
                  offsetof(SERVER_SESSION, InSync) == 72 &&
                  offsetof(SERVER_SESSION, BatchIndex) == 84,
              "Serversession layout");
#endif

// The netlogon client sessions: one record per secure channel this server keeps to a
// controller (entry 0: the channel to the primary), in the Clientsession area of the shared
// memory under the ShmemLock at Scnts + 4048; a private table of 4 records when the shared
// memory is not attached. Names are NUL-padded fixed arrays: a full array has no NUL.
#include "core/shmem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NL_CLIENT_PRIVATE_SESSIONS 4

// State word.
#define NL_CLIENT_DOWN 0
#define NL_CLIENT_UP 2

// Flags word.
#define NL_CLIENT_NEW_PASSWORD 0x01u
#define NL_CLIENT_PASSWORD_REFUSED 0x02u

typedef struct _CLIENT_SESSION {
    uint32_t Flags;          // NL_CLIENT_NEW_PASSWORD, NL_CLIENT_PASSWORD_REFUSED
    uint32_t State;          // NL_CLIENT_*
    uint32_t LastStatus;     // of the last set-up or use
    uint32_t LastSetup[2];   // time of the last set-up attempt: UNIX seconds in the first word
    uint32_t AlertTime;      // the alert field: time of the last alert raised for the entry
    uint32_t References;     // 1 for the table's own, one more for each holder
    uint32_t NegotiateFlags; // granted at the last set-up
    uint32_t InUse;          // 1 in use
    uint8_t Credential[8];   // the client credential as last advanced
    uint8_t SessionKey[16];
    uint8_t DomainSid[68]; // the domain's SID
    struct ShmemLock Lock; // the writer lock
    char PrimaryName[18];  // "\\" and the controller's name
    uint16_t ChannelType;  // secure channel type
    char DomainName[16];   // the domain
    char AccountName[16];  // the trust account (16 characters fill it)
} CLIENT_SESSION;

#ifdef __cplusplus
}

static_assert(sizeof(CLIENT_SESSION) == CLIENTSESSION_SIZE, "Clientsession records are 212 bytes");
static_assert(offsetof(CLIENT_SESSION, InUse) == 32 && offsetof(CLIENT_SESSION, Credential) == 36 &&
                  offsetof(CLIENT_SESSION, SessionKey) == 44 &&
                  offsetof(CLIENT_SESSION, DomainSid) == 60 &&
                  offsetof(CLIENT_SESSION, Lock) == CLIENTSESSION_LOCK &&
                  offsetof(CLIENT_SESSION, PrimaryName) == 160 &&
                  offsetof(CLIENT_SESSION, ChannelType) == 178 &&
                  offsetof(CLIENT_SESSION, DomainName) == 180 &&
                  offsetof(CLIENT_SESSION, AccountName) == 196,
              "Clientsession layout");
#endif
