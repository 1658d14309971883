// Empty subsystems ozk.srv calls until the transaction, spooler, RPC and tree units exist: no
// spooler jobs, no RPC interfaces, nothing pending to free.
#include "srvcore/smbsrv.h"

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
void trans_free(SmbRequest *, void *, void *) {}
void nttrans_free(void *) {}
int PrintAccessCheck(int, uint32_t, const char *, const char *, void *, void *) {
    return 0;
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
int tree_sharetype(const TreeConnect *) {
    return 0;
}
}
