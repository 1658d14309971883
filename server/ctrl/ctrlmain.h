// ozk.ctrl's start-up, main loop, signal handling (power failure included) and shutdown.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/scnts.h"

#ifdef __cplusplus
extern "C" {
#endif

// Size of the SMB trace table at Scnts SC_SMBTRACE.
#define CTRL_SMBTRACE_SIZE SC_SMBTRACE_SIZE

// Words of ozk.ctrl's own Procstat record (slot 0).
#define CTRL_LPS_PID 0
#define CTRL_LPS_LOOPS 4

// The lanman.ini error list reported 10 seconds after start.
#define CTRL_INIERR_MAX 40
typedef struct CtrlIniErr {
    char *key;
    char *value;
    int msgno; // 6122 refused value, 6123 unknown key
} CtrlIniErr;

// The program: start-up in its fixed order, then the main loop; returns only when the second
// registry connection fails (with its result).
int ctrl_main(int argc, char **argv);

// lanman.ini error callback: keeps at most CTRL_INIERR_MAX entries; returns -1 (the line is
// refused).
int ctrl_inierr_add(const char *section, const char *key, const char *text);
int ctrl_inierr_count(void);
const CtrlIniErr *ctrl_inierr_get(int i);
// Raises alert 6061, reports each entry and empties the list (nothing when it is empty).
void ctrl_inierr_report(void *unused);

// The product type word of a ProductType text: "Winnt" 1, "LanmanNT" 2, "ServerNT" 3 (exact
// comparison), else 0.
int ctrl_product_type(const char *text);

// Marks in table (CTRL_SMBTRACE_SIZE bytes) every code of a comma-separated list of hexadecimal
// codes and ranges "a-b"; items that are no such code or range, and ranges that end above 255 or
// below their start, are skipped.
void ctrl_smbdebug_parse(const char *text, unsigned char *table);

// The recipient of the power-failure message: the value "domain" (any case) stands for the domain
// name followed by "*". Cut to size bytes.
void ctrl_power_address(const char *value, const char *domain, char *out, size_t size);

// Hooks of the services built later (null: nothing): the datagram and mailslot service, the
// named-pipe broker, the print-queue schedule; the service table's initial records, a status
// report, a signal to every service process, the deletion of the service mailslot.
extern int (*ctrl_dgram_start)(const char *compname);
extern int (*ctrl_nmpipe_start)(const char *compname);
extern void (*ctrl_print_start)(void);
extern void (*ctrl_svc_init)(void);
extern void (*ctrl_svc_report)(const char *service, int status);
extern void (*ctrl_svc_signal_all)(int sig);
extern void (*ctrl_svc_mailslot_delete)(void);

#ifdef __cplusplus
}
#endif
