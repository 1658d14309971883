// Placeholders of the units ozk.srv calls before they are built, each group under a line naming
// the unit that replaces it. Each group is a file of its own, so a test can put a double in place
// of one group and still link the others.
#include "srvsmb/namespace.h"
#include "srvsmb/opens.h"
#include "srvsmb/smbsrv.h"

extern "C" {

// Replaced by the in-process RPC unit: no interfaces to register.
int SrvRpcInit(void) {
    return 0;
}

// Replaced by the spooler unit: no print jobs; print access checks refuse.
int SpoolerInitialize(void) {
    return 1;
}
void *PrintJobFind(int, void *, void *) {
    return nullptr;
}
void PrintSpoolerClose(void) {}
void PrintQueueScheduleAll(int) {}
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
int PrintJobControl(void *, int) {
    return -1;
}
int PrintJobState(void *) {
    return 0;
}
const char *PrintJobClient(void *) {
    return "";
}
}

// Replaced by the print-queue unit: no print queue opens.
extern "C" {
int PrintQueueCheckOpen(const char *) {
    return -1;
}
int PrintQueueSetRawMode(const char *) {
    return -1;
}
int PrintSpoolerCheck(void) {
    return 0;
}
}
