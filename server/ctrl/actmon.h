// The activity-monitor channel (control-pipe code 2): a monitor asks to watch or stop watching
// client sessions; the server processes serving the client are told with _mcp_UPDCLIENT.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define ACTMON_MAX 4
#define ACTMON_NAMES 4
#define ACTMON_MSGSIZE 20
#define AM_SHOW 0
#define AM_DELETE 1

// Installs the code-2 handler and the notice of removed VC names.
void actmon_install(void);
// A new monitor channel (ozk.ctrl's end).
void actmon_new(int fd);
// The channel's readiness callback.
int actmon_ready(void *arg, long fd, long events);
// Clears name from every monitor's watch slots.
void actmon_vcname_removed(const char *name, int net, int vc);
// Monitors now, and the names watched by the monitor on fd (-1 when there is none).
int actmon_count(void);
int actmon_watching(int fd, const char *name);

#ifdef __cplusplus
}
#endif
