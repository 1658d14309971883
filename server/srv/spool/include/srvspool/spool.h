// The spooler emulation of one server process: the global spooler record built at start-up, its
// driver environments and built-in form names, and the lookups the spoolss managers share.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "secstore/registry.h"
#include "srvprint/print.h"

#define SPOOLER_GLOBALS_TAG 0x4953504Cu // "LPSI" in memory order
#define SPOOLER_FORM_FIRST 200
#define SPOOLER_FORM_COUNT 41
#define SPOOLER_FORM_SLOTS 42
#define SPOOLER_DEFAULT_ENVIRONMENT "Windows NT x86"
#define SPOOLER_DEFAULT_DRIVER_TEXT "(Administrator must set the correct driver)"

struct SpoolerDriverVersion;
struct SpoolerForm;

struct SpoolerEnvironment {
    SpoolerEnvironment *next;
    std::string name;      // "Windows NT x86", "Windows 4.0", ...
    std::string directory; // its directory under the driver root
    SpoolerDriverVersion *versions;
    REGISTRY_HANDLE *key; // the environment's key, open for reading
};

struct SpoolerGlobals {
    uint32_t tag;
    std::string server_name;             // "\\NAME", upper case
    std::vector<std::string> host_names; // official host name, then each IPv4 address
    std::string driver_root;             // path of the share "print$"
    SpoolerEnvironment *environments;    // in reverse enumeration order
    SpoolerForm *forms;
    std::string print_key, printers_key_path, monitors_key, environments_key, providers_key;
    std::string driver_share;
    std::string forms_key;
    uint32_t form_order;
    REGISTRY_HANDLE *printers_key; // open for reading and writing for the process's life
    std::string form_names[SPOOLER_FORM_SLOTS];
    std::string default_driver_text;
    uint32_t event_log; // Providers "EventLog": event types print events are logged for
    uint32_t net_popup; // Providers "NetPopup"
};

extern "C" {
int SpoolerInitialize(void);
}

SpoolerGlobals *SpoolerGetGlobals(void);
SpoolerEnvironment *SpoolerFindEnvironment(const char *name);
const char *SpoolerFormName(uint32_t msgno);
void SpoolerTeardown(void);
// The host's official name and its IPv4 addresses in dotted form; false when unresolved.
bool SpoolerGetHostNames(std::vector<std::string> *names);

// ---- Support shared by the spooler units -------------------------------------------------------

struct SmbSession;

// Kinds of answers the per-session result cache keeps.
#define SPOOLER_CACHE_JOBS 5
#define SPOOLER_CACHE_DRIVERS 6
#define SPOOLER_CACHE_PRINTER 9
#define SPOOLER_CACHE_TTL 180

// What an answer was built for: the level, and the object it describes (printer name for kinds
// 5 and 9, the first job and count for kind 5, the environment for kind 6). A retry with another
// key is a miss.
struct SpoolerCacheKey {
    uint32_t level;
    const char *object; // null for none
    uint32_t first, count;
};

bool SpoolerIsRawDatatype(const char *datatype);
// 1 when name is absent, empty or "\\" + this server's name, host name or address; else 0
// with last error 123.
int SpoolerIsLocalServer(const char *name, const SpoolerGlobals *globals);
// Packs strings (UTF-16, terminated) below end for the string fields at the byte positions of
// offsets (ended by -1) of the entry at entry; each field gets the distance from the entry.
// Returns the new end, or null (last error 14 or 122 when the strings would pass below floor).
unsigned char *SpoolerPackStrings(const char *const *strings, unsigned char *entry,
                                  const int *offsets, unsigned char *end,
                                  const unsigned char *floor);
// UTF-16 bytes of s with its terminator (2 for a null string's empty text).
uint64_t SpoolerStringSize(const char *s);

// The result cache of a session (the current request's when session is null).
int SpoolerCacheStore(SmbSession *session, uint32_t kind, const SpoolerCacheKey *key, uint32_t size,
                      unsigned char **buffer);
int SpoolerCacheSetCount(SmbSession *session, uint32_t kind, const SpoolerCacheKey *key,
                         uint32_t count);
int SpoolerCacheFetch(SmbSession *session, uint32_t kind, const SpoolerCacheKey *key, uint32_t size,
                      unsigned char *buffer, uint32_t *needed, uint32_t *count);

int SpoolerEnumPrintProcessors(const char *server, const char *environment, uint32_t level,
                               unsigned char *buffer, uint32_t size, uint32_t *needed,
                               uint32_t *returned);
int SpoolerEnumDatatypes(const char *server, const char *processor, uint32_t level,
                         unsigned char *buffer, uint32_t size, uint32_t *needed,
                         uint32_t *returned);
int SpoolerEnumPorts(const char *server, uint32_t level, unsigned char *buffer, uint32_t size,
                     uint32_t *needed, uint32_t *returned);
// The print model's access check (PrintAccessCheckGranted), storing the granted access where
// granted is not null; the test double replaces it.
extern int (*SpoolerAccessCheck)(int kind, uint32_t desired, const char *user, const char *path,
                                 void *handle, void *audit, uint32_t *granted);
// Server enumerate access of the caller; the test double replaces it.
extern int (*SpoolerServerEnumAccess)(void);
// The caller's account name in upper case, or "NULL" when its session has none.
const char *SpoolerCallerName(char *out, size_t size);
// True when the caller's token holds the INTERACTIVE identity (S-1-5-4).
bool SpoolerCallerIsInteractive(void);

// ---- The bridge to the print model ------------------------------------------------------------

// The Win32 error of a LAN Manager print error.
uint32_t SpoolerMapPrintError(uint32_t lmerror);
// Sets the last error from a LAN Manager print error.
void SpoolerSetPrintError(uint32_t lmerror);
// The usual failure: 2161 when the spooler is not running, else 2140 (both 1906).
uint32_t SpoolerUsualFailure(void);
// Sets the last error of a queue name the model cannot find: 2161 with the spooler down, 2140
// when the model lists it, 2342 when it names a destination (dest_case), else 2150.
void SpoolerQueueLookupError(const char *name, bool dest_case);
// The names each followed by ",", the last comma dropped; "ozknul" shown as "FILE:".
std::string SpoolerJoinDestNames(const std::vector<std::string> &names);

// A snapshot of one print queue as the spooler reads it: the queue information of level 3 in the
// spooler's form (priority byte unshifted), then what the printer answers add to it.
struct SpoolerQueueView {
    PrintQueueInfo info;
    std::string ports;    // destinations joined by ",", "ozknul" shown as "FILE:"
    std::string location; // the print share's printer location
    uint16_t state;       // 0 active, 1 paused, 2 error, 3 pending deletion
    uint16_t shared;      // share settings without the not-shared mark
    uint16_t has_driver;  // share settings carry a driver name
    uint32_t spooling;    // jobs being spooled (single-queue views only)
    bool driver_changed;  // info.driver is to be stored as the queue's driver name
    SpoolerQueueView *next;
};

// A snapshot of one print job: its information of level 3, its client and its pages.
struct SpoolerJobView {
    PrintJobInfo info;
    SpoolerJobView *next;
    std::string client;
    int32_t pages;
};

// The jobs of a queue in position order (*out null for none): 1, or 0 with the last error.
int SpoolerListJobViews(const char *queue, SpoolerJobView **out);
// One job, its queue's jobs synchronised first (null with the last error).
SpoolerJobView *SpoolerGetJobView(uint32_t job);
// Applies a changed view (position and the level-3 fields) to the job.
int SpoolerSetJobView(uint32_t job, const SpoolerJobView *view);
// Restarts the destination the job prints on.
int SpoolerRestartJobDest(const SpoolerJobView *view);
void SpoolerFreeJobViews(SpoolerJobView *views);

// Every queue's view in the model's order (*out null for none): 1, or 0 with the last error.
int SpoolerListQueueViews(SpoolerQueueView **out);
// The view of one queue (any case, a pending deletion completed), or null with the last error.
SpoolerQueueView *SpoolerGetQueueView(const char *name);
void SpoolerFreeQueueViews(SpoolerQueueView *views);
// 1 when "ozknul" and "ozknone" are destinations, creating them when missing; else 0.
int SpoolerEnsureNullDests(void);
// Every destination but "ozknone", in list order, "ozknul" as "FILE:": 1, or 0.
int SpoolerListPortNames(std::vector<std::string> *names);

// ---- Printer handles -------------------------------------------------------------------------

#define SPOOLER_CONTEXT_TAG 0x6060u
#define SPOOLER_HANDLE_TAG 0x464Du

// Handle kinds.
#define SPH_PRINTER 0x01
#define SPH_REMOTE 0x02 // server prefix, caller not INTERACTIVE
#define SPH_PORT 0x08
#define SPH_JOB 0x14
#define SPH_SERVER 0x20
#define SPH_OLDDEVMODE 0x40 // remote without usable client information

// Document states.
#define SPD_STARTED 0x01
#define SPD_ABORTED 0x04
#define SPD_ADDJOB 0x10

// A printer: the record an open makes (private to its handle), or one built from a queue view
// for an answer. Empty strings stand for absent ones.
struct SpoolerPrinter {
    uint32_t tag; // SPOOLER_PRINTER_TAG when made by AddPrinter
    SpoolerPrinter *next;
    uint32_t handles;
    std::string name;
    std::string share_name, processor, comment, port_name, driver_name, location;
    std::string separator, parameters;
    const char *datatype; // "RAW", not owned
    std::vector<unsigned char> devmode;
    std::vector<unsigned char> sd; // self-relative security descriptor, when asked for
    uint32_t priority, default_priority;
    uint32_t start, until;
    uint32_t status;
    uint32_t attributes;
    uint32_t jobs;
    uint32_t average_ppm;
    uint32_t total_jobs;
    uint32_t jobs_spooling;
    uint32_t change_id;
    uint32_t dns_timeout, tx_timeout;
    uint16_t uptime[8]; // SYSTEMTIME of the build, UTC
    SpoolerGlobals *globals;
    uint32_t driver_flag; // 2 when the queue's settings carry a driver name, else 1
    REGISTRY_HANDLE *key, *driver_data_key;
};

#define SPOOLER_PRINTER_TAG 0x4951u

struct SpoolerHandle {
    uint32_t tag;
    SpoolerHandle *next;
    std::string name;
    std::string datatype;
    std::vector<unsigned char> devmode;
    SpoolerPrinter *printer;
    void *port, *job; // always null: no port or job objects to open
    uint32_t kind;
    uint32_t doc_state;
    uint32_t granted;
    SpoolerGlobals *globals;
    std::string client_user, client_machine, document;
    uint32_t job_id, file_id;
    int32_t pages;
    int16_t generate_on_close;
};

// The open's defaults: datatype, DEVMODE (its container's count bounds every copy) and access.
struct SpoolerDefaults {
    const char *datatype;
    const unsigned char *devmode;
    uint32_t devmode_size;
    uint32_t access;
};

// Client information of level 1, as RpcOpenPrinterEx and RpcAddPrinterEx receive it.
struct SpoolerClientInfo1 {
    uint32_t size;
    const char *machine;
    const char *user;
    uint32_t build, major, minor, processor;
};

// The context record the RPC run time keeps; only the tag and the pointer are read.
struct SpoolerContextHandle {
    uint32_t tag;
    uint32_t zero;
    SpoolerHandle *handle;
};

// Opens a server handle or a printer handle by the name grammar: 1 with *out set, or 0 with the
// last error. client is level 1 client information (or null) of client_level.
int SpoolerOpenPrinter(const char *name, const SpoolerDefaults *defaults, const void *client,
                       uint32_t client_level, SpoolerContextHandle **out);
// Makes a handle after the access check; the handle owns printer from the call on (it is freed
// with the handle on failure). Null with the last error on failure.
SpoolerHandle *SpoolerCreateHandle(const char *name, SpoolerPrinter *printer, void *port, void *job,
                                   uint32_t kind, const SpoolerDefaults *defaults,
                                   SpoolerGlobals *globals, uint32_t requested, const void *client,
                                   uint32_t client_level);
// The printer record of an open by printer name (null with the last error).
SpoolerPrinter *SpoolerOpenPrinterName(const char *name);
void SpoolerFreePrinter(SpoolerPrinter *printer);

// 1 when handle is present, tagged, of none of the excluded kinds and (printer handles) has its
// printer record; else 0 with last error 6.
int SpoolerCheckHandle(const SpoolerHandle *handle, uint32_t excluded);
// The handle of a context record this process handed out with the right tag, else null.
SpoolerHandle *SpoolerCheckContextHandle(const SpoolerContextHandle *ctx);
// Closes the caller's context handle: 1, or 0 with last error 6. *ctx is left as it was.
int SpoolerClosePrinter(SpoolerContextHandle **ctx);
// The same from the context record itself (the body of the context rundown).
int SpoolerReleaseHandle(SpoolerContextHandle *ctx);
// Frees a handle that was never handed out and clears the pointer.
void SpoolerDiscardHandle(SpoolerHandle **handle);
// Handles alive in this process, for the rundown checks.
uint32_t SpoolerHandleCount(void);

// Job control through the print model: 0 delete, 1 delete unless printing, 2 hold with the
// queue, 3 pause, 4 release, 5 continue; event (type 4) written on success. Job id 0 fails
// without an error.
int SpoolerControlJob(uint32_t job, int control, uint32_t event, const char *document,
                      const char *user);
// A new zero-filled, tagged handle record (null with last error 14).
SpoolerHandle *SpoolerNewHandleRecord(void);
// The context record for a handle, known to the release (null with last error 14).
SpoolerContextHandle *SpoolerWrapHandle(SpoolerHandle *handle);

// ---- Printer information -------------------------------------------------------------------

// PRINTER_INFO attribute and status bits the spooler uses.
#define SPA_QUEUED 0x0001
#define SPA_DIRECT 0x0002
#define SPA_SHARED 0x0008
#define SPA_LOCAL 0x0040
#define SPA_DEVQ 0x0080
#define SPA_KEEPPRINTED 0x0100
#define SPA_DOCOMPLETEFIRST 0x0200
#define SPA_RAWONLY 0x1000

// Fills printer from a queue view for an answer at level; with security the descriptor is read
// from the ACL store with the classes the granted access allows. 1, or 0 with the last error.
int SpoolerBuildPrinter(SpoolerPrinter *printer, const SpoolerQueueView *view, bool security,
                        uint32_t granted, uint32_t level);
// Bytes one PRINTER_INFO entry of level needs (64-bit: checked against 0xFFFFFFFF by callers).
uint64_t SpoolerPrinterInfoSize(const SpoolerPrinter *printer, uint32_t level, bool remote);
// Packs one entry at entry with its data below end, never below floor: the new end, or null.
unsigned char *SpoolerPackPrinterInfo(const SpoolerPrinter *printer, uint32_t level,
                                      unsigned char *entry, unsigned char *end,
                                      const unsigned char *floor, bool remote, bool security);
// A copy of a DEVMODE in the 188-byte (old) or the 220-byte header form (empty on failure).
std::vector<unsigned char> SpoolerConvertDevMode(const std::vector<unsigned char> &devmode,
                                                 bool old_form);
// Writes "\\SERVER\printer" (at most 31 characters) as UTF-16 into the DEVMODE's device name.
int SpoolerQualifyDevModeName(std::vector<unsigned char> *devmode, const char *server,
                              const char *printer);
int SpoolerQueryPrinterSD(std::vector<unsigned char> *sd, const char *printer, uint32_t classes);
// The ACL-store read behind SpoolerQueryPrinterSD; the test double replaces it.
extern int (*SpoolerPrinterSDQuery)(std::vector<unsigned char> *sd, const char *printer,
                                    uint32_t classes);
int SpoolerEnumPrinters(uint32_t flags, const char *name, uint32_t level, unsigned char *buffer,
                        uint32_t size, uint32_t *needed, uint32_t *returned);
int SpoolerGetPrinter(SpoolerHandle *handle, uint32_t level, unsigned char *buffer, uint32_t size,
                      uint32_t *needed);
// The -1 that ResetPrinter takes for "the printer's own" datatype or DEVMODE.
#define SPOOLER_RESET_DEFAULT (reinterpret_cast<const void *>(intptr_t(-1)))
// Replaces the handle's datatype and DEVMODE (devmode_size bounds the copy).
int SpoolerResetPrinter(SpoolerHandle *handle, const char *datatype, const unsigned char *devmode,
                        uint32_t devmode_size);
// The server's offset from UTC in seconds west (the print-time offset).
long SpoolerTimeZoneOffset(void);

// ---- Printer registry values -----------------------------------------------------------------

// The printer's "Default DevMode" (empty for none: no key, no value or a leading zero byte).
int SpoolerLoadDevMode(const char *printer, std::vector<unsigned char> *devmode);
int SpoolerLoadChangeId(const char *printer, uint32_t *value);
// "txTimeout" then "dnsTimeout" into the record; a printer without them keeps its defaults.
int SpoolerLoadTimeouts(SpoolerPrinter *printer);
// Writes the printer's values; change 1 also raises "ChangeID", change 2 only raises it.
int SpoolerSavePrinter(SpoolerPrinter *printer, int change);
// Writes "Attributes", "txTimeout" and "dnsTimeout".
int SpoolerSaveTimeouts(SpoolerPrinter *printer);

// ---- SetPrinter ------------------------------------------------------------------------------

// PRINTER_INFO_2, 3, 4 and 5 as the stubs receive them (a DEVMODE or descriptor with its count).
struct SpoolerPrinterInfo2 {
    const char *server, *printer, *share, *port, *driver, *comment, *location;
    const unsigned char *devmode;
    uint32_t devmode_size;
    const char *separator, *processor, *datatype, *parameters;
    const unsigned char *sd;
    uint32_t sd_size;
    uint32_t attributes, priority, default_priority, start, until, status, jobs, average_ppm;
};
struct SpoolerPrinterInfo3 {
    const unsigned char *sd;
    uint32_t sd_size;
};
struct SpoolerPrinterInfo4 {
    const char *printer, *server;
    uint32_t attributes;
};
struct SpoolerPrinterInfo5 {
    const char *printer, *port;
    uint32_t attributes, dns_timeout, tx_timeout;
};

int SpoolerSetPrinter(SpoolerHandle *handle, uint32_t level, const void *info, uint32_t command);
// True when mask, mapped through the printer entry, is within the handle's granted access.
bool SpoolerHasAccess(uint32_t mask, const SpoolerHandle *handle);
int SpoolerShareAdd(const SpoolerPrinter *printer, const char *share);
int SpoolerShareRemove(const char *share);
// Applies a changed view to its queue, making its print share first when it has none.
int SpoolerUpdateQueue(SpoolerQueueView *view, bool ensure_null_dests);
// Pause (1), continue (3) or purge (5) a queue and write event on success.
int SpoolerControlQueue(const char *name, int op, uint32_t event);
// The share administration behind SpoolerShareAdd and SpoolerShareRemove (test doubles).
extern int (*SpoolerSrvShareAdd)(struct SmbRequest *req, void *record, int level, uint32_t *parmerr,
                                 int convert);
extern int (*SpoolerSrvShareRemove)(const char *name, int reserved);
// The store behind SpoolerStorePrinterSD; the test double replaces it.
extern int (*SpoolerPrinterSDStore)(const unsigned char *sd, uint32_t size, const char *printer,
                                    uint32_t classes);
// The destination list of a port list: commas as blanks, "FILE:" as "ozknul", single blanks.
std::string SpoolerPortsToDests(const std::string &ports);
// A printer name a client may give: 1 to 12 characters without '\\', '/', ',' or controls.
bool SpoolerValidPrinterName(const std::string &name);

// ---- AddPrinter and DeletePrinter -------------------------------------------------------------

// Creates the queue of a new printer from a view (ports in info.printers, blank-separated).
int SpoolerCreateQueue(SpoolerQueueView *view, bool shared);
// Deletes a queue; one that still holds jobs is left pending deletion (event 0x80000004).
int SpoolerDeleteQueue(const char *name);
int SpoolerAddPrinter(const char *server, SpoolerContextHandle **out, uint32_t level,
                      const SpoolerPrinterInfo2 *info, const void *client, uint32_t client_level);
int SpoolerDeletePrinter(SpoolerHandle *handle);
