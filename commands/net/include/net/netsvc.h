// The service subcommands' shared routines (start, stop, pause and continue) and the process,
// shell and user-id calls they make, which tests replace.
#pragma once

#include <stdint.h>

extern "C" {

// Whether a program of the server runs: ozk.ctrl when the write lock of $OZK_ROOT/.LCK.ctrl is
// held; any other when a live process of that command name runs $OZK_ROOT/bin/<name> (for a
// caller who cannot read the executable, the command name alone).
int ozk_proc_exists(const char *program);

struct NetSvcHooks {
    int (*proc_exists)(const char *program);
    int (*run_shell)(const char *command); // system(3)
    unsigned (*real_uid)(void);
};
extern NetSvcHooks *net_svc;
const NetSvcHooks *net_svc_real(void);

// The service status record as the handlers read it from the 92-byte answer.
struct SvcStatus {
    char name[17];
    uint16_t status;
    uint32_t code;
    uint16_t pid;
    char text[65];
};
#define SVC_INSTALL_STATE 0x03
#define SVC_UNINSTALLED 0
#define SVC_INSTALL_PENDING 1
#define SVC_UNINSTALL_PENDING 2
#define SVC_INSTALLED 3
#define SVC_PAUSE_STATE 0x0C
#define SVC_ACTIVE 0
#define SVC_CONTINUE_PENDING 4
#define SVC_PAUSE_PENDING 8
#define SVC_PAUSED 12
#define SVC_HINT_PRESENT 0x10000u

// Reads the status record net's Buffer holds after an install or control call.
void svc_read_status(const char *buf, SvcStatus *st);
// NetServiceControl on the target with the record in Buffer; the error, st filled on success.
unsigned svc_control(const char *service, unsigned opcode, unsigned arg, SvcStatus *st);

// The service_info_0 records of a service enumeration in BigBuf, "%-25.25s" three to a line
// (only WORKSTATION and SERVER when server_and_workstation is set).
void print_services(unsigned count, int server_and_workstation);
unsigned start_service(const char *service, unsigned arglen);
int start_autostart(const char *service);
void extra_time(void);
void Print_UIC_Error(unsigned code, unsigned modifier, const char *text);
void SetCtrlCHandler(void);
// The state kept between the start routines (tests reset it).
void net_svc_reset(void);

// The init script's command lines.
#define KZ_SRV_START "/etc/init.d/kz_srv start > /dev/null 2>&1 &"
#define KZ_SRV_STOP "/etc/init.d/kz_srv stop > /dev/null 2>&1 &"

} // extern "C"
