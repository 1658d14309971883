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
