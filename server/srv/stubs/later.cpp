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

void *dirsearch_newtable(void) {
    return lmcalloc(1, 16);
}
void dirsearch_freetable(void *t) {
    lmfree(t);
}
void tree_free(TreeConnect *, SmbSession *) {}
const char *tree_sharename(const TreeConnect *) {
    return nullptr;
}
uint8_t *tree_flagsp(TreeConnect *) {
    return nullptr;
}
void tree_closemarked_files(SmbRequest *, TreeConnect *) {}
void fo_close(void *) {}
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
