#include "srvsmb/namespace.h"
#include "srvsmb/opens.h"
#include "srvsmb/smbsrv.h"
#include "srvtrans/prapi.h"

struct PrintQueue;
struct PrintDest;

// Placeholders of the print model (server/srv/print) for the programs that do not take it (the
// unit tests of the server units): no print jobs; print access checks refuse; no print queue
// opens. A program that takes the model links it whole before this archive.
extern "C" {
void *PrintJobFind(int, void *, void *) {
    return nullptr;
}
int PrintSpoolerClose(void) {
    return 0;
}
int PrintQueueScheduleAll(void) {
    return 0;
}
int PrintAccessCheck(int, uint32_t, const char *, const char *, void *, void *) {
    seterror(0xC0000022, 1, 5);
    return 0;
}
uint32_t ApiAccessToSpoolMask(int) {
    return 0;
}
void PrintMapGenericMask(int, uint32_t, uint32_t *mask) {
    *mask = 0;
}
int PrintJobControl(void *, int, int) {
    return -1;
}
int PrintJobState(void *) {
    return 0;
}
const char *PrintJobClient(void *) {
    return "";
}
int PrintQueueCheckOpen(const char *) {
    return -1;
}
int PrintQueueHalted(const char *) {
    return 0;
}
int PrintQueueSetRawMode(const char *) {
    return -1;
}
int PrintSpoolerCheck(int) {
    return 0;
}
PrintQueue *PrintQueueFind(const char *, int) {
    return nullptr;
}
int PrintQueueActivate(PrintQueue *) {
    return -1;
}
int PrintQueueControl(PrintQueue *, int) {
    return -1;
}
int PrintJobCount(PrintQueue *, int, int *) {
    return 0;
}
PrintDest *PrintDestFind(const char *, int) {
    return nullptr;
}
}

// The print handlers of remote administration (server/srv/trans): not served.
#define PRINT_RAP_PLACEHOLDER(name)                                                                \
    int name(SmbRequest *) {                                                                       \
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
