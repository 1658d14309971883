// Empty subsystems ozk.srv calls until the transaction, spooler, RPC and tree units exist: no
// spooler jobs, no RPC interfaces, nothing pending to free; print access checks refuse.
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
int tree_sharetype(const TreeConnect *) {
    return 0;
}
// Until the tree unit defines them: no share root, nothing granted.
__attribute__((weak)) const char *tree_root(const TreeConnect *) {
    return nullptr;
}
__attribute__((weak)) uint32_t tree_granted(const TreeConnect *) {
    return 0;
}
}
