// Replicator exporter: the export directory records, the scan, guard check and pulse with the
// timer chain they ask for, and the answers to importers' questions. The daemon's PULSE and
// EXPORT tasks call these; the environment (Exports values, clock, zone, lister) is a table so
// tests run the state machine with a fake clock.
#pragma once

#include <stdint.h>
#include <time.h>

#include <list>
#include <string>
#include <vector>

#include "replmsg.h"
#include "replsum.h"

struct ReplExportDir {
    std::string name;
    uint16_t integrity = REPL_EXTENT_FILE, extent = REPL_EXTENT_TREE;
    uint32_t last_change = 0;
    uint32_t announced_sum = 0;
    int16_t announced_count = -1;
    uint32_t pending_sum = 0;
    int16_t pending_count = -1;
    bool seen = false;
    bool unreadable = false; // event 3216 already written for it
    uint32_t lock_count = 0, lock_time = 0;
};

// An Exports value's fields.
struct ReplExportValue {
    uint16_t integrity = REPL_EXTENT_FILE, extent = REPL_EXTENT_TREE;
    uint32_t lock_count = 0, lock_time = 0;
};

struct ReplExporterEnv {
    void *ctx;
    // A directory's Exports value: 0 and the text, 2 when it has none, another status when it
    // cannot be read.
    int (*exports_value)(void *ctx, const std::string &dir, std::string *value);
    void (*exports_write)(void *ctx, const std::string &dir, const std::string &value);
    time_t (*now)(void *ctx);
    long (*zone)(void *ctx); // own offset in seconds west of UTC, now
    long server_zone;        // Zs of the shared memory
    const ReplLister *lister;
};

// The next timer the PULSE task sets: argument 1 (scan) or 2 (guard) after delay seconds;
// argument 0: none (a scan follows at once).
struct ReplTimer {
    int arg = 1;
    uint32_t delay = 0;
};

struct ReplExporter {
    ReplExporterEnv env;
    std::string computer, domain;
    std::string export_path; // UNIX form
    std::vector<std::string> list;
    uint32_t guard = 120, interval = 300, pulse = 3, random = 60, raw_interval = 5;
    std::list<ReplExportDir> dirs; // new records at the head
    ReplBuilder msg;
    unsigned scans = 0;
    bool guard_pending = false;
    time_t scan_start = 0;
};

// Fields of an Exports value; a value that is not read gives FILE, TREE, 0, 0. The canonical
// text of the fields.
ReplExportValue replexp_parse_value(const char *value);
std::string replexp_format_value(const ReplExportValue &v);

// Sets the header of the messages from the exporter's configuration.
void replexp_configure(ReplExporter *x);

// A scan (sync message), then every Pulse-th scan the pulse; gives the next timer.
ReplTimer replexp_scan(ReplExporter *x);
// The guard check (guard message).
void replexp_guard(ReplExporter *x);
// The pulse (pulse message) of directories unchanged for over one interval.
void replexp_pulse(ReplExporter *x);
// What the timer with argument 2 asks for after its guard request: a scan at once (arg 0) when
// the guard time is at least the interval, else a scan timer after interval - guard.
ReplTimer replexp_after_guard(const ReplExporter *x);

// One question read from REPL_MAS; unaccepted or malformed ones are dropped.
void replexp_question(ReplExporter *x, const unsigned char *msg, size_t len);

ReplExportDir *replexp_find(ReplExporter *x, const std::string &name);
