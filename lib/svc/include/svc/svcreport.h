// The status report of a service process to ozk.ctrl.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Reports name with status for this process through the service mailslot.
void svc_report(const char *name, int status);

#ifdef __cplusplus
}
#endif
