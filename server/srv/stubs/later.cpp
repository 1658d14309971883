// Placeholders of the search table and the tree and file layers until those units are built.
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/netbios.h"
#include "srvcore/entry.h"
#include "srvcore/sessions.h"
#include "srvcore/srvmain.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

extern TaskQueue *srv_ipcq;

extern "C" {

void tree_free(TreeConnect *, SmbSession *) {}
const char *tree_sharename(const TreeConnect *) {
    return nullptr;
}
uint8_t *tree_flagsp(TreeConnect *) {
    return nullptr;
}
void tree_closemarked_files(SmbRequest *, TreeConnect *) {}
// Until the open-file unit defines it: no open disk files.
__attribute__((weak)) int ses_diskopens(SmbSession *) {
    return 0;
}
}

extern "C" {
int srv_mailslot_block(int, long) {
    return 0;
}
}

// In-process RPC pipes: until the RPC side is built no pipe is served inside the process, so
// every pipe name goes to ozk.ctrl's broker and the rpcpipe_* calls are never reached.
extern "C" {
int rpcsrv_exists(const char *) {
    return 0;
}
int rpcsrv_connect(uint32_t *, const char *) {
    return 3;
}
int rpcpipe_write(uint32_t, const void *, int) {
    return -1;
}
int rpcpipe_read(uint32_t, void *, int *length, int *flags) {
    *length = 0;
    *flags = 0;
    return -1;
}
void rpcpipe_close(uint32_t) {}
}
