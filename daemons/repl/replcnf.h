// Replicator configuration: the Parameters values with their ranges and defaults, the service
// account, path and list values, the REPL_REG role message and the role-switch actions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct REGISTRY_HANDLE;

#define REPL_KEY "SYSTEM\\CurrentControlSet\\Services\\Replicator"
#define REPL_PARAMS REPL_KEY "\\Parameters"
#define REPL_EXPORTS REPL_KEY "\\Exports"
#define REPL_IMPORTS REPL_KEY "\\Imports"

#define REPL_ROLE_EXPORT 1
#define REPL_ROLE_IMPORT 2
#define REPL_ROLE_BOTH 3

#define REPL_DEFAULT_EXPORT "/var/opt/lanman/shares/qvu/repl/export"
#define REPL_DEFAULT_IMPORT "/var/opt/lanman/shares/qvu/repl/import"

// A fatal configuration report: event and its one insertion (event 0: none).
struct ReplFatal {
    uint32_t event = 0;
    std::string insert;
};

// A path value in both forms: DOS-style (drive, colon, backslashes, upper case) for names, UNIX
// for file access.
struct ReplPath {
    std::string dos;
    std::string unix_path;
};

struct ReplConfig {
    std::string computer, domain;         // upper-cased
    uint32_t guard = 120, interval = 300; // seconds
    uint32_t raw_interval = 5, pulse = 3, random = 60;
    uint32_t role = REPL_ROLE_IMPORT;
    uint32_t try_user = 1;
    std::string account; // empty: no account (LocalSystem)
    std::string password;
};

struct ReplExportConfig {
    ReplPath path;
    std::vector<std::string> list; // ExportList items, upper-cased
};

struct ReplImportConfig {
    ReplPath path;
    std::vector<std::string> list;
    std::string dir_owner, dir_group, file_owner, file_group;
};

// Reads the start-up parameters from the open HKEY_LOCAL_MACHINE (null: defaults); the names
// come from the caller. A guard above half the interval is fatal 3216 "13", an account whose
// password cannot be read fatal 6096.
ReplFatal replcnf_read(REGISTRY_HANDLE *hklm, const char *computer, const char *domain,
                       ReplConfig *cfg);

// 0 unless the guard time exceeds half the interval (seconds).
int replcnf_guard_ok(uint32_t guard, uint32_t interval);

// 1 when an ObjectName value means no account ("LocalSystem" or ".\LocalSystem", any case).
int replcnf_no_account(const char *name);

// The secret name of the service's password, "_sc_replicator".
std::string replcnf_secret_name(void);

// The service account's password through the LSA secret calls; 0 or the failing status.
uint32_t replcnf_query_password(std::string *password);

// A list value's raw bytes split at ";" and NUL, items upper-cased; a first byte NUL or an empty
// value gives no list.
std::vector<std::string> replcnf_split_list(const unsigned char *raw, size_t len);

// A decimal field of a registry value (at most ten digits, within 32 bits); false when it is not
// one, and *out is left alone.
bool replcnf_decimal(const std::string &s, uint32_t *out);

// A path value: the part after the first ":" (the whole value when it has none) in UNIX form,
// which must be an existing directory (else fatal 6106 naming it).
ReplFatal replcnf_path(const char *value, ReplPath *out);

// The export and import halves, read again before each scan or message.
ReplFatal replcnf_read_export(REGISTRY_HANDLE *hklm, ReplExportConfig *cfg);
ReplFatal replcnf_read_import(REGISTRY_HANDLE *hklm, ReplImportConfig *cfg);

// REPL_REG: 1 and the new role for a 4-byte little-endian 1..3; 0 for an empty message (ignored);
// -1 for anything else (ignored with event 3212).
int replcnf_reg_message(const unsigned char *msg, size_t len, uint32_t *role);

// What a role switch does.
#define REPL_SW_POLL_CLI 0x01    // start polling REPL_CLI into IMPORTQ
#define REPL_SW_UNPOLL_CLI 0x02  // stop polling REPL_CLI
#define REPL_SW_POLL_MAS 0x04    // start polling REPL_MAS into EXPORTQ
#define REPL_SW_UNPOLL_MAS 0x08  // stop polling REPL_MAS
#define REPL_SW_READ_EXPORT 0x10 // read the export configuration
#define REPL_SW_SCAN_TIMER 0x20  // set the 1-second scan timer
#define REPL_SW_CANCEL_SCAN 0x40 // cancel the pending scan timer
unsigned replcnf_role_switch(uint32_t from, uint32_t to);
