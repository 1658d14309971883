// The name server's configuration block. One live block, WinsCnf, holds the settings in force;
// re-reads fill short-lived blocks (zero-filled when new) that are merged into it. The
// configuration unit fills and merges them; the name handling and the database layer read them.
#pragma once

#include <stdint.h>

#include "wins/winsglob.h"

struct PartnerRecord; // replication partner records, one array per list
struct DataFileEntry; // static name files

#define WINS_SERVER_STARTING 0
#define WINS_SERVER_STEADY 3
#define WINS_SERVER_PAUSED 5
#define WINS_SERVER_TERMINATING 6

#define WINS_CNF_MAX_WORKERS 40
#define WINS_CNF_DBFILE_MAX 254

struct CnfBlock {
    uint32_t Generation;
    uint32_t LogDetailedEvents;
    uint32_t StartupWords[4]; // filled by start-up
    uint32_t ServerState;     // WINS_SERVER_*
    uint32_t RefreshInterval; // seconds
    uint32_t TombstoneInterval;
    uint32_t TombstoneTimeout;
    uint32_t VerifyInterval;
    char *DbFileName; // at most WINS_CNF_DBFILE_MAX characters
    uint32_t StaticFileCount;
    DataFileEntry *StaticFiles;
    uint32_t DoStaticDataInit;
    UxEventObject *WinsKeyChangedEvt; // the control mailslot's 'r' signals it
    UxEventObject *ParametersChangedEvt;
    UxEventObject *PartnersChangedEvt;
    UxEventObject *ReReadDoneEvt;
    void *EventSource;
    uint32_t PriorityClassHigh;
    uint32_t NoOfWrkThds;
    uint32_t MaxPullInterval; // largest pull TimeInterval, seconds
    uint32_t RplOnlyWCnfPnrs;
    uint32_t LoggingOn;
    char *LogFilePath;
    char *BackupDirPath; // BackupDirPath followed by "/wins_bak"
    uint32_t DoBackupOnTerm;
    uint32_t MigrateOn;
    uint32_t PersonaNonGrataCount;
    WinsAddress *PersonaNonGrata;
    uint32_t NoRplOnErr; // live block only
    // Pull partners.
    uint32_t CommRetryCount;
    uint32_t PullPartnerCount;
    PartnerRecord *PullPartners;
    uint32_t PullInitTimeReplication;
    // Push partners.
    uint32_t RplOnAddressChg;
    uint32_t PushPartnerCount;
    uint32_t PushPartnersWithUpdateCount;
    PartnerRecord *PushPartners;
    uint32_t PushInitTimeReplication;
    uint32_t PropNetUpdNtf;
};

// The configuration in force, with its defaults until the registry is read.
extern CnfBlock WinsCnf;

// Sets the live block to its defaults (the database file under the installation root).
void cnf_set_defaults(CnfBlock *block);

// Gives every push partner with an update count the version counter as the version last
// announced to it (the configuration unit; the database start-up calls it).
void cnf_reset_push_baseline(CnfBlock *block);

// ---- The configuration unit ---------------------------------------------------------------------

struct REGISTRY_HANDLE;

#define CNF_PULL 0u
#define CNF_PUSH 1u
#define CNF_END_MARKER 0xFFFFFFFFu // address of the record after a list's last partner
#define CNF_NOT_GIVEN 0xFFFFFFFFu  // TimeInterval or UpdateCount not configured
#define CNF_MAX_PNG 100u           // PersonaNonGrata entries kept
#define CNF_SUBKEY_NAME_MAX 20u    // sub-key names read, in characters
#define CNF_SPTIME_MAX 80u         // bytes of an SpTime value
#define CNF_STEP_S1 500u           // next-time value: counter + S1
#define CNF_STEP_S2 400u           // rewrite mark: counter + S2
#define CNF_EXC_PARTNER_OPEN 0xE0000012u
#define CNF_EXC_KEY_CLOSE 0xE0000013u
#define CNF_EXC_KEY_INFO 0xE0000014u

// One configured replication partner; a list is an array ended by a record whose address is
// CNF_END_MARKER.
struct PartnerRecord {
    uint32_t Generation;
    WinsAddress Address;
    CnfBlock *Block;       // the block that read it
    uint32_t TimeInterval; // pull: seconds, at least 600, or CNF_NOT_GIVEN
    uint32_t SpTimeGiven;  // pull
    uint32_t SpTimeDelay;  // pull: seconds from the read to the first pull
    uint32_t UpdateCount;  // push: at least 20 (relaxed: 1), or CNF_NOT_GIVEN
    uint32_t Replications;
    uint32_t CommFailures;
    uint32_t ReplicatorCounters[3]; // kept by the replicators; zero after a read
    uint32_t MemberPrecedence;
    PartnerRecord *Next;          // the same list's next record with the same interval or count
    uint64_t LastNotifiedVersion; // push
    uint32_t Temporary;           // built by an administration call, not configured
    uint32_t Chained;             // hangs in another record's chain
    uint32_t OnlyDynRecs;
    uint32_t Kind; // CNF_PULL or CNF_PUSH
};

// A static name file: the path in the server code set and its value type (REG_SZ or
// REG_EXPAND_SZ).
#define CNF_DATAFILE_PATH 512u
struct DataFileEntry {
    char Path[CNF_DATAFILE_PATH];
    uint32_t Type;
};

// The configuration lock: the live intervals, the largest pull interval, the backup directory and
// the generation counter. Taken before the version-counter lock (the database layer's
// registration lock).
extern UxCriticalSection CnfConfigurationLock;
// Held by the RPC listener while it listens; whoever else wants to write the registry tries it
// and, when it is taken, hands the write to the listener through the version pipe.
extern UxCriticalSection CnfRegistryWriteLock;

// Process-wide state of the unit. The flags and numbers are written by the reads; the marks and
// the writing flag only under the version-counter lock.
extern uint32_t CnfRelaxedLimits; // bit 31 of NoOfWrkThds: minimums of 60 s, no warnings
extern uint32_t CnfPortNo;
extern uint32_t CnfInitTimePause;
extern uint32_t CnfGeneration;
extern uint64_t CnfNextTimeVersion; // N
extern uint64_t CnfRewriteMark;     // R
extern uint32_t CnfWritingNextTime;
extern uint32_t CnfParametersExist, CnfParametersOpened;
extern uint32_t CnfPartnersExist, CnfPartnersOpened;
// The open keys (null when closed).
extern REGISTRY_HANDLE *CnfWinsKey, *CnfParametersKey, *CnfPartnersKey;
// The time of day in seconds since midnight that the pull list reads SpTime against; tests put a
// fixed one in.
extern uint32_t (*CnfTimeOfDay)(void);

uint32_t cnf_init(void);
uint32_t cnf_open_keys(void);
void cnf_read_all(CnfBlock *block);
void cnf_read_parameters(CnfBlock *block);
uint32_t cnf_check_intervals(CnfBlock *block);
#define CNF_APPLY_PARTNERS 1u
#define CNF_APPLY_PARAMETERS 8u
void cnf_apply(uint32_t kind, CnfBlock *block);
// A zero-filled block from the general heap, for a re-read.
CnfBlock *cnf_new_block(void);
void cnf_free(CnfBlock *block);
// what: 3 data files, 5 pull partners, 6 push partners; raises CNF_EXC_KEY_INFO on a failure.
void cnf_query_key_info(REGISTRY_HANDLE *key, uint32_t what, uint32_t *subkeys, uint32_t *values);
void cnf_close_keys(void);
uint32_t cnf_write_next_version(int from_poll);
void cnf_notify_request(uint32_t which);

void cnf_read_partners(CnfBlock *block);
void cnf_read_partner_list(uint32_t kind, CnfBlock *block);
void cnf_read_png(CnfBlock *block);
void cnf_read_sptime(REGISTRY_HANDLE *key, PartnerRecord *record, uint32_t time_of_day);
void cnf_link_partner(CnfBlock *block, PartnerRecord *record);
// how 1: the next record of the array; 2: none; any other: the record's chain link.
PartnerRecord *cnf_next_partner(PartnerRecord *record, uint32_t how);
// Ascending unsigned order of the IPv4 words; the PersonaNonGrata list is sorted by it.
int cnf_compare_addresses(const WinsAddress *a, const WinsAddress *b);

void cnf_read_datafiles(CnfBlock *block);
