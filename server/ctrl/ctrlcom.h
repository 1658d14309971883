// The control pipe: local programs ask ozk.ctrl for a service by a one-byte code. Also the
// propagation of lanman.ini keys to the server processes.
#pragma once

#include "core/ini.h"

#ifdef __cplusplus
extern "C" {
#endif

// Handler of a service row: gets ozk.ctrl's end of the new pipe (-1 for rows without one).
typedef void (*CtrlcomHandler)(int fd);

// Handlers other units fill (null: the kept end is closed at once): 1 named-pipe servers,
// 2 activity monitor, 5 passed-in clients, 6 automatic administration, 9 browser.
extern CtrlcomHandler ctrlcom_nmpipe, ctrlcom_actmon, ctrlcom_client, ctrlcom_autoadmin,
    ctrlcom_browser;

// Creates the control pipe and registers it with the poll loop: 1; 0 without a pipe when the
// poll loop refused it; -1 when the pipe could not be made.
int ctrlcom_start(void);
// Removes the control pipe (shutdown).
void ctrlcom_stop(void);
// The control pipe's listening descriptor, -1 when there is none.
int ctrlcom_fd(void);
// Serves one accepted connection whose code has arrived (a connection with nothing to read is
// left unserved): credentials, code, answer, handler. The caller closes conn.
void ctrlcom_serve(int conn);
// Debug-key callback: arg >= 0 sends the key to that new process's pipe; a change (arg -1) sets
// the trace state from debug and sends _mcp_TUNABLES, the key and the end tuple to every process.
void ctrlcom_debug_func(IniKeyId id, int arg);
// Registers both lanman.ini callbacks.
void ctrlcom_set_ini_funcs(void);

#ifdef __cplusplus
}
#endif
