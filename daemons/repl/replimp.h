// Replicator importer: the import directory records, reception and reaction delay, the handling
// of messages and timer items, the start-up scan and the Imports status values. The daemon's
// IMPORT and CLIENT tasks call these; timers, the clock, the copy, the log-on and the master's
// time zone come from a table so tests run the state machine with a fake clock.
#pragma once

#include <stdint.h>
#include <time.h>

#include <list>
#include <string>
#include <vector>

#include "replmsg.h"
#include "replsum.h"

#define REPL_ST_OK 0
#define REPL_ST_NO_MASTER 1
#define REPL_ST_NO_SYNC 2
#define REPL_ST_NEVER 3

// Timer items of CLIENTQ.
#define REPL_T_GUARD_WAIT 20
#define REPL_T_NO_UPDATE 22
#define REPL_T_ASK 23
#define REPL_T_GIVE_UP 24

// Once-only event flags.
#define REPL_EV_3208 0x04
#define REPL_EV_3211 0x08
#define REPL_EV_3222 0x20
#define REPL_EV_BUSY 0x40

#define REPL_COPY_OK 0
#define REPL_COPY_FAILED 1
#define REPL_COPY_CHANGING 2

struct ReplImportDir {
    std::string name, master;
    uint16_t integrity = REPL_EXTENT_FILE, extent = REPL_EXTENT_TREE;
    uint32_t interval = 0, pulse_period = 0, guard = 0, random = 0; // seconds but random
    uint32_t sum = 0;
    int16_t count = -1;
    uint32_t last_update = 0;
    uint8_t reported = 0;
    uint32_t status = REPL_ST_NEVER;
    uint32_t pending_sum = 0;
    int16_t pending_count = -1;
    uint32_t no_update_timer = 0, guard_timer = 0; // 0: none
    std::vector<std::string> candidates;
    uint32_t lock_count = 0, lock_time = 0;
};

struct ReplImportValue {
    uint32_t status = REPL_ST_NEVER;
    std::string master; // without "\\"
    uint32_t last_update = 0, lock_count = 0, lock_time = 0;
};

struct ReplImporter;

struct ReplImporterEnv {
    void *ctx;
    // A directory's Imports value: 0 and the text, 2 when it has none, another status when it
    // cannot be read; the write gives 0 or an error number.
    int (*imports_value)(void *ctx, const std::string &dir, std::string *value);
    int (*imports_write)(void *ctx, const std::string &dir, const std::string &value);
    time_t (*now)(void *ctx);
    // A timer that puts the item (kind, directory, master) on CLIENTQ after delay seconds; its id
    // (not 0). Cancel takes the id.
    uint32_t (*timer_set)(void *ctx, int kind, const std::string &dir, const std::string &master,
                          uint32_t delay);
    void (*timer_cancel)(void *ctx, uint32_t id);
    // The master's zone offset in seconds west of UTC (NetRemoteTOD); false when unknown.
    bool (*master_zone)(void *ctx, const std::string &master, long *zone);
    long (*zone)(void *ctx); // own offset now
    long server_zone;
    // Log-on before the first copy of a message: 0 to copy, else no copy (events written).
    int (*logon)(void *ctx, ReplImporter *imp, ReplImportDir *d);
    void (*logoff)(void *ctx);
    // The copy of a directory from its master (the directory-copy unit) expecting sum and count:
    // REPL_COPY_OK, REPL_COPY_FAILED, or REPL_COPY_CHANGING with the checksum and count of a TREE
    // that changed on the exporter while it was copied.
    int (*copy)(void *ctx, ReplImporter *imp, ReplImportDir *d, uint32_t sum, int16_t count,
                uint32_t *got_sum, int16_t *got_count);
    const ReplLister *lister; // of the local import directory
};

struct ReplImporter {
    ReplImporterEnv env;
    std::string computer, domain;
    std::string import_path; // UNIX form
    std::vector<std::string> list;
    std::list<ReplImportDir> dirs;
    bool logged_on = false; // during one message
    bool seeded = false;
};

ReplImportValue replimp_parse_value(const char *value);
std::string replimp_format_value(const ReplImportValue &v);
const char *replimp_status_word(uint32_t status);

// Once at start: every subdirectory with an Imports value gets status 1; gives their number.
size_t replimp_startup(ReplImporter *imp);

// The IMPORT task's decision for a received message: false (dropped, with event 3215 for an
// unknown type) or true with the delay in seconds before it goes on CLIENTQ (0: at once).
bool replimp_receive(ReplImporter *imp, const unsigned char *msg, size_t len, uint32_t *delay);

// The CLIENT task: a queued message, or a timer item.
void replimp_message(ReplImporter *imp, const unsigned char *msg, size_t len);
void replimp_timer(ReplImporter *imp, int kind, const std::string &dir, const std::string &master);

ReplImportDir *replimp_find(ReplImporter *imp, const std::string &name);
// Sets a status (an unchanged status other than 0 is not written again).
void replimp_set_status(ReplImporter *imp, ReplImportDir *d, uint32_t status);
