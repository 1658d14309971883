// Placeholders of the units ozk.srv calls before they are built, each group under a line naming
// the unit that replaces it. Each group is a file of its own, so a test can put a double in place
// of one group and still link the others.
#include "srvsmb/namespace.h"
#include "srvsmb/opens.h"
#include "srvsmb/smbsrv.h"
#include "srvprint/prapi.h"

extern "C" {

// Replaced by the in-process RPC unit: no interfaces to register.
int SrvRpcInit(void) {
    return 0;
}

// Replaced by the spooler unit.
int SpoolerInitialize(void) {
    return 1;
}
}

// Placeholders of the print model (server/srv/print), weak so that a program linking the model
// takes its functions: no print jobs; print access checks refuse; no print queue opens.
extern "C" {
__attribute__((weak)) void *PrintJobFind(int, void *, void *) {
    return nullptr;
}
__attribute__((weak)) int PrintSpoolerClose(void) {
    return 0;
}
__attribute__((weak)) int PrintQueueScheduleAll(void) {
    return 0;
}
__attribute__((weak)) int PrintAccessCheck(int, uint32_t, const char *, const char *, void *,
                                           void *) {
    seterror(0xC0000022, 1, 5);
    return 0;
}
__attribute__((weak)) uint32_t ApiAccessToSpoolMask(int) {
    return 0;
}
__attribute__((weak)) void PrintMapGenericMask(int, uint32_t, uint32_t *mask) {
    *mask = 0;
}
__attribute__((weak)) int PrintJobControl(void *, int, int) {
    return -1;
}
__attribute__((weak)) int PrintJobState(void *) {
    return 0;
}
__attribute__((weak)) const char *PrintJobClient(void *) {
    return "";
}
__attribute__((weak)) int PrintQueueCheckOpen(const char *) {
    return -1;
}
__attribute__((weak)) int PrintQueueSetRawMode(const char *) {
    return -1;
}
__attribute__((weak)) int PrintSpoolerCheck(int) {
    return 0;
}
}

// The print handlers of remote administration (server/srv/print): not served.
#define PRINT_RAP_PLACEHOLDER(name)                                                                \
    __attribute__((weak)) int name(SmbRequest *) {                                                 \
        return 50;                                                                                 \
    }
PRINT_RAP_PLACEHOLDER(rap_printjob_enum)
PRINT_RAP_PLACEHOLDER(rap_printjob_getinfo)
PRINT_RAP_PLACEHOLDER(rap_printjob_setinfo)
PRINT_RAP_PLACEHOLDER(rap_printjob_del)
PRINT_RAP_PLACEHOLDER(rap_printjob_pause)
PRINT_RAP_PLACEHOLDER(rap_printjob_continue)
PRINT_RAP_PLACEHOLDER(rap_printdest_enum)
PRINT_RAP_PLACEHOLDER(rap_printdest_getinfo)
PRINT_RAP_PLACEHOLDER(rap_printdest_control)
PRINT_RAP_PLACEHOLDER(rap_printq_enum)
PRINT_RAP_PLACEHOLDER(rap_printq_getinfo)
PRINT_RAP_PLACEHOLDER(rap_printq_setinfo)
PRINT_RAP_PLACEHOLDER(rap_printq_add)
PRINT_RAP_PLACEHOLDER(rap_printq_del)
PRINT_RAP_PLACEHOLDER(rap_printq_pause)
PRINT_RAP_PLACEHOLDER(rap_printq_continue)
PRINT_RAP_PLACEHOLDER(rap_printq_purge)
