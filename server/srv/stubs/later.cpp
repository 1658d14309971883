// Placeholders of the IPC task, the worker, the search table and the tree and file layers until
// those units are built: the IPC task ends the process when ozk.ctrl hangs up, the worker closes
// every session it is handed.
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

TaskQueue *srv_smbq;
extern TaskQueue *srv_ipcq;

extern "C" {

int mcpsend(int, const McpPiece *, const uint32_t *) {
    return 0;
}

void ipc_task(void) {
    for (;;) {
        intptr_t a, b;
        queue_get(srv_ipcq, &a, &b);
        char c;
        ssize_t n = read(0, &c, 1);
        if (n <= 0)
            exit(0);
        fpoll_reset();
    }
}

static void worker(void) {
    for (;;) {
        intptr_t a = 0, b = 0;
        queue_get(srv_smbq, &a, &b);
        SmbSession *s = reinterpret_cast<SmbSession *>(a);
        if (!s)
            continue;
        nb_close(s->netidx[0], s->fd);
        fpoll_delete(s->fd);
        ses_drop(nullptr, s);
    }
}

int smbwork_start(void) {
    return task_create(worker, nullptr, 0, 0) ? 0 : -1;
}

SECURITY_TOKEN *anon_token(const char *) {
    return nullptr;
}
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
void oplock_released(void *) {}
}

extern "C" {
int srv_extinit(void) {
    return 0;
}
void srv_inichange(IniKeyId, int) {}
int srv_mailslot_block(int, long) {
    return 0;
}
}
