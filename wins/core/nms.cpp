// The name server's process: the hand-off of received datagrams, the worker threads that carry
// the requests out and follow the configured worker count, the registration of the server's own
// names, and the stop of the endpoint mapper.
#include "wins/nms.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/ini.h"
#include "core/netbios.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "wins/msgbuf.h"
#include "wins/winsque.h"

// Both events are set up in CreateWorkerThreads. A worker copies the pointers when it starts, so
// they have to be set before the first thread is created.
UxEventObject *NmsWorkerQueueEvt;
UxEventObject *NmsWorkerCountEvt;

namespace {

struct WorkerSlot {
    uint32_t id;
};

UxCriticalSection worker_lock = UX_CRITICAL_SECTION_INIT;
// The first worker_count entries are the workers, without gaps; worker_lock guards them together
// with the counts and worker_body.
WorkerSlot workers[WINS_CNF_MAX_WORKERS + 1];
uint32_t worker_count;
uint32_t worker_target;
UxThreadStart worker_body;

// Starts one worker and enters it; under worker_lock.
bool add_worker() {
    if (worker_count >= WINS_CNF_MAX_WORKERS)
        return false;
    uint32_t id = UxCreateThread(nullptr, NMS_WORKER_STACK, worker_body, nullptr, 0, nullptr);
    // An id of 0 means that no thread was made; the table is left unchanged and errno goes into
    // the event.
    if (id == 0) {
        EvtLog(uint32_t(errno), EVT_TYPE_ERROR, NMS_EVT_WORKER_CREATE, __FILE__, __LINE__, nullptr);
        return false;
    }
    workers[worker_count++] = WorkerSlot{id};
    return true;
}

} // namespace

// One worker fewer than configured, but at least one: 5 gives 4, and both 2 and 1 give 1. Zero
// means one per processor, which is not capped here; add_worker refuses once the table is full.
uint32_t NmsWorkerThreadsFor(uint32_t configured) {
    if (configured == 0)
        return uint32_t(lm_numcpus() > 0 ? lm_numcpus() : 1);
    if (configured > WINS_CNF_MAX_WORKERS)
        configured = WINS_CNF_MAX_WORKERS;
    return configured == 1 ? 1 : configured - 1;
}

// Pairs with the release store below, so a thread that sees a new state also sees what was written
// before it.
uint32_t NmsServerState(void) {
    return __atomic_load_n(&WinsCnf.ServerState, __ATOMIC_ACQUIRE);
}

void NmsSetServerState(uint32_t state) {
    __atomic_store_n(&WinsCnf.ServerState, state, __ATOMIC_RELEASE);
}

uint32_t CreateWorkerThreads(uint32_t count, UxThreadStart body) {
    QueInitHead(&QueueTable[QUE_NAME_REQUEST]);
    NmsWorkerQueueEvt = QueueTable[QUE_NAME_REQUEST].event;
    MscCreateEvent(nullptr, 0, &NmsWorkerCountEvt);
    UxLockHolder hold(&worker_lock);
    worker_body = body;
    worker_count = 0;
    uint32_t want = count > 1 ? count - 1 : 1;
    for (uint32_t i = 0; i < want; i++)
        add_worker();
    // The target becomes what really started, so a partial start is not later taken for a
    // shortfall to fill.
    worker_target = worker_count;
    if (worker_count == 0) {
        EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMS_EVT_NO_WORKER, __FILE__, __LINE__, nullptr);
        return WINS_EXC_BAD_HANDLE;
    }
    return 0;
}

void NmsSetWorkerTarget(uint32_t configured) {
    {
        UxLockHolder hold(&worker_lock);
        worker_target = NmsWorkerThreadsFor(configured);
    }
    // The event is null until CreateWorkerThreads has run. It is signalled after the lock is
    // released, as the woken worker takes that lock first.
    if (NmsWorkerCountEvt)
        MscSignal(NmsWorkerCountEvt);
}

uint32_t NmsWorkerCount(void) {
    UxLockHolder hold(&worker_lock);
    return worker_count;
}

// Runs on a worker woken by the count event. Below the target it starts the missing workers; above
// it the calling worker takes itself off the table and ends, so the call does not return then.
void AdjustWorkerCount(void) {
    UxEnterCriticalSection(&worker_lock);
    if (worker_target > worker_count) {
        while (worker_count < worker_target && add_worker())
            if (WinsCnf.LogDetailedEvents)
                EvtLog(0, EVT_TYPE_INFORMATION, NMS_EVT_WORKER_ADDED, __FILE__, __LINE__, nullptr);
        UxLeaveCriticalSection(&worker_lock);
        return;
    }
    if (worker_target == worker_count) {
        UxLeaveCriticalSection(&worker_lock);
        return;
    }
    uint32_t self = UxGetCurrentThreadId();
    for (uint32_t i = 0; i < worker_count; i++)
        if (workers[i].id == self) {
            // Closes the gap: leaving from index 1 of 3 moves one entry down, and leaving from the
            // last index moves none.
            memmove(&workers[i], &workers[i + 1], (worker_count - i - 1) * sizeof(WorkerSlot));
            worker_count--;
            break;
        }
    // The others leave one at a time, each woken by the one before.
    if (worker_count > worker_target)
        MscSignal(NmsWorkerCountEvt);
    if (WinsCnf.LogDetailedEvents)
        EvtLog(0, EVT_TYPE_INFORMATION, NMS_EVT_WORKER_REMOVED, __FILE__, __LINE__, nullptr);
    // Released before the thread ends, or the other workers would block on a lock that nobody
    // gives back.
    UxLeaveCriticalSection(&worker_lock);
    MscTerminateThread(0, 0);
}

uint32_t WorkerThread(void *) {
    ExcThreadInit();
    ExcEnter {
        NameDbStartSession(NMSDB_KIND_WORKER);
        MscSetThreadPriority(UxGetCurrentThreadId(), 3);
        UxEventObject *objects[3] = {NmsWorkerQueueEvt, NmsWorkerCountEvt, WinsTermEvt};
        for (;;) {
            // The result is the index in objects: 0 a queued request, 1 a changed count, 2 the
            // server's termination.
            int32_t r = UxWaitForObjects(3, objects, 0, UX_INFINITE);
            if (r == 2)
                break;
            bool stop = false;
            ExcEnter {
                if (r == 0) {
                    DialogueHandle dialogue;
                    void *message = nullptr;
                    uint32_t length = 0;
                    // One wake serves requests until the queue yields none. The tables are open
                    // only around each request, and on a raise they are closed before it goes on
                    // to the outer handler.
                    while (QueGetNameRequest(&dialogue, &message, &length) == 0 && message) {
                        NameDbOpenTables(NMSDB_KIND_WORKER);
                        ExcEnter {
                            DispatchNameRequest(&dialogue, static_cast<uint8_t *>(message), length);
                        }
                        ExcLeave {
                            NameDbCloseTables();
                            ExcRaise(ExcGetCode());
                        }
                        NameDbCloseTables();
                    }
                } else if (r == 1) {
                    AdjustWorkerCount();
                } else {
                    ExcRaise(WINS_EXC_WAIT_FAILED);
                }
            }
            // A failed request is logged and the worker waits again. A missing device while the
            // server is terminating ends the worker instead, without an event.
            ExcLeave {
                if (ExcGetCode() == WINS_EXC_NO_DEVICE &&
                    NmsServerState() == WINS_SERVER_TERMINATING)
                    stop = true;
                else
                    EvtLog(ExcGetCode(), EVT_TYPE_ERROR, NMS_EVT_WORKER_FAILED, __FILE__, __LINE__,
                           nullptr);
            }
            if (stop)
                break;
        }
    }
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, NMS_EVT_WORKER_ENDED, __FILE__, __LINE__, nullptr);
    }
    MscTerminateThread(0, 0);
}

void HandOffDatagram(const DialogueHandle *dialogue, void *datagram, uint32_t length) {
    const uint8_t *d = static_cast<const uint8_t *>(datagram);
    // The top bit of the third byte marks a response: 0x85 has it, a request's 0x29 does not.
    // Responses pass even while paused. The length test keeps the read within the datagram.
    if (length > 2 && (d[2] & 0x80)) {
        QuePutChallengeResponse(dialogue, datagram, length);
        return;
    }
    if (NmsServerState() == WINS_SERVER_PAUSED || CnfInitTimePause) {
        comm_free_message(datagram);
        // While the dialogue stands, a retry of the same request is dropped as still in service;
        // ending it lets a later retry through.
        comm_end_dialogue(dialogue);
        return;
    }
    if (QuePutNameRequest(dialogue, datagram, length) == 0) {
        UxLockHolder hold(&WinsStatisticsLock);
        NmsStats.RequestsReceived++;
    }
}

void name_dispatch_message(const DialogueHandle *dialogue, void *datagram, uint32_t length) {
    HandOffDatagram(dialogue, datagram, length);
}

void RegisterOwnNames(int refresh) {
    if (!Scnts)
        return;
    // Only what is opened here is closed at the end; a caller's own session and tables stay open.
    bool session = NameDbCurrentSession() == nullptr;
    if (session)
        NameDbStartSession(NMSDB_KIND_ADMIN);
    bool tables = !NameDbCurrentSession()->nam_open;
    if (tables)
        NameDbOpenTables(NMSDB_KIND_ADMIN);
    ExcEnter {
        for (int i = 0; i < NB_NAMETABLE_ENTRIES; i++) {
            const uint8_t *e = Scnts + SC_NAMETABLE + i * NB_NAMEENTRY_SIZE;
            // The name follows the entry's flag byte, and a zero in its first byte marks a free
            // entry.
            if (e[1] == 0)
                continue;
            // The table keeps a 0x1B name in stored order already.
            uint8_t name[17];
            memcpy(name, e + 1, 16);
            name[16] = 0;
            if ((e[0] & 3) == 1) {
                RegisterUniqueName(nullptr, name, 17, &WinsLocalAddress, 0, nullptr, 0, 0, refresh,
                                   0, 1);
            } else {
                NmsAddressList one{};
                one.count = 1;
                one.addresses[0] = WinsLocalAddress;
                RegisterGroupName(nullptr, name, 17, &one, 0, nullptr, 0, 0, 0, refresh, 0, 1);
            }
        }
    }
    // A raise ends the loop and is dropped here, so that the tables and session are still closed
    // below.
    ExcLeave {}
    if (tables)
        NameDbCloseTables();
    if (session)
        NameDbEndSession();
}

void StopEndpointMapper(void) {
    std::string root = getozkpath();
    int fd = open((root + "/.LCK.ep").c_str(), O_RDWR);
    if (fd < 0)
        return;
    // Only the process that holds the lock is ozk.ep; a pid left in the file by a dead one may
    // belong to anything now.
    struct flock fl {};
    // Asks who holds a lock from this offset to the end of the file, without taking one; F_UNLCK
    // comes back when nobody does.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x7FFFFFFF;
    fl.l_len = 0;
    char text[32] = {};
    ssize_t n = -1;
    if (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK)
        n = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    if (n <= 0)
        return;
    long pid = 0;
    if (sscanf(text, "%ld", &pid) != 1 || pid <= 0 || pid != long(fl.l_pid))
        return;
    char exe[PATH_MAX] = {}, want[PATH_MAX] = {};
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no terminator, so its length is carried into the comparison. The signal goes
    // out only if the process runs this root's own ozk.ep.
    ssize_t len = readlink(link.c_str(), exe, sizeof exe - 1);
    if (len <= 0 || !realpath((root + "/bin/ozk.ep").c_str(), want) ||
        std::string(exe, size_t(len)) != want)
        return;
    kill(pid_t(pid), SIGTERM);
}
