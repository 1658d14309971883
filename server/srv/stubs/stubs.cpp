// Empty subsystems ozk.srv calls until the transaction, spooler, RPC and tree units exist: no
// spooler jobs, no RPC interfaces, nothing pending to free; print access checks refuse.
#include "srvsmb/namespace.h"
#include "srvsmb/opens.h"
#include "srvsmb/smbsrv.h"

extern "C" {

int SpoolerInitialize(void) {
    return 1;
}
int SrvRpcInit(void) {
    return 0;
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

// Until the transaction and print units exist: print jobs fail.
extern "C" {
__attribute__((weak)) int PrintJobOpen(int, int, void *, void *) {
    seterror(0xC0000001, 2, 1);
    return -1;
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

// In-process RPC pipes (weak: tests put doubles in their place): until the RPC side is built no pipe is served inside the process, so
// every pipe name goes to ozk.ctrl's broker and the rpcpipe_* calls are never reached.
extern "C" {
__attribute__((weak)) int rpcsrv_exists(const char *) {
    return 0;
}
__attribute__((weak)) int rpcsrv_connect(uint32_t *, const char *) {
    return 3;
}
__attribute__((weak)) int rpcpipe_write(uint32_t, const void *, int) {
    return -1;
}
__attribute__((weak)) int rpcpipe_read(uint32_t, void *, int *length, int *flags) {
    *length = 0;
    *flags = 0;
    return -1;
}
__attribute__((weak)) void rpcpipe_close(uint32_t) {}
}
