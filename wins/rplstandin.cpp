// Stand-in of ozk.wins for the pull replicator, until it is built: the pull thread takes its
// requests off the queue and lets them go: a taken-over notification's connection goes back to
// the TCP thread, a new partner block is freed.
#include "wins/comm.h"
#include "wins/msgbuf.h"
#include "wins/winscnf.h"
#include "wins/winsrpl.h"

uint32_t PullThread(void *) {
    ExcThreadInit();
    QueueHead *q = &QueueTable[QUE_PULL];
    UxEventObject *objects[2] = {WinsTermEvt, q->event};
    for (;;) {
        uint32_t index = 0;
        MscWaitAny(objects, 2, &index);
        if (index == 0)
            MscTerminateThread(0, 1);
        void *e = nullptr;
        while (QueRemove(QUE_PULL, &e) == 0) {
            auto *r = static_cast<ReplicationRequest *>(e);
            if (r->Kind == RPL_KIND_NOTIFICATION) {
                comm_set_connection_watch(&r->Dialogue, COMM_WATCH);
                if (r->Message)
                    comm_free_message(static_cast<uint8_t *>(r->Message) - COMM_ASSOC_HEADER);
            } else if (r->Kind == RPL_KIND_RECONFIGURE) {
                cnf_free(static_cast<CnfBlock *>(r->Message));
            }
            QueFree(RplRequestHeap, r);
        }
    }
}
