// Stand-ins of ozk.wins for the replication message unit, the version renewal of the name
// handling and the pull replicator, until issue 88 builds them. A partner's replication message
// is taken as an unknown opcode (the push replicator logs it and drops it), and the pull thread
// takes its requests off the queue and lets them go: a taken-over notification's connection goes
// back to the TCP thread, a new partner block is freed.
#include <string.h>

#include "wins/comm.h"
#include "wins/msgbuf.h"
#include "wins/winscnf.h"
#include "wins/winsrpl.h"

uint32_t ParseReplicationOpcode(const uint8_t *) {
    return UINT32_MAX;
}

// Not reached while every opcode is unknown.
uint32_t FormatVersionMap(int, uint32_t, uint8_t *, uint32_t, const RplMapEntry *, uint32_t,
                          const WinsAddress *) {
    ExcRaise(WINS_EXC_FAILURE);
}

void ParseSendEntriesRequest(int, const uint8_t *, uint32_t, WinsAddress *, uint64_t *,
                             uint64_t *) {
    ExcRaise(WINS_EXC_FAILURE);
}

uint8_t *FormatSendEntriesRecord(int, uint8_t *, uint32_t, const uint8_t *, uint32_t, uint32_t,
                                 uint32_t, const NmsDbAddress *, const NmsDbPair *, uint32_t,
                                 uint64_t, int) {
    ExcRaise(WINS_EXC_FAILURE);
}

void ParseVersionUpdateRequest(const uint8_t *, uint8_t *, uint32_t *) {
    ExcRaise(WINS_EXC_FAILURE);
}

uint32_t FormatVersionUpdateResponse(uint8_t *, uint8_t) {
    ExcRaise(WINS_EXC_FAILURE);
}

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
