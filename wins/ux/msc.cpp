// The service routines of the name server: heaps, events, waits and threads that log an event
// and raise instead of returning a platform failure, the termination check and thread end, name
// expansion and whole-file reads.
#include "wins/ux.h"

#include "wins/winscnf.h"
#include "wins/winsevt.h"
#include "wins/winsglob.h"
#include "wins/winsque.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// Heap shared by MscAlloc and MscFree, and so by the file buffers of MscMapFile. A block from
// either must go back through MscFree, not through MscHeapFree with another heap.
UxHeap MscGeneralHeap;

namespace {

// 40 KiB, given to every thread made through MscCreateThread.
constexpr uint32_t kThreadStack = 40960;

// An error event whose data carries the status; one string at most.
void log_error(uint32_t event_id, uint32_t status, const char *file, int line,
               const char *text = nullptr) {
    const char *strings[1] = {text};
    EvtStringList list = {1, strings};
    // Without a text the list pointer is null, so the event has no strings at all instead of one
    // null string.
    EvtLog(status, EVT_TYPE_ERROR, event_id, file, line, text ? &list : nullptr);
}

} // namespace

// ---- Heaps --------------------------------------------------------------------------------------

UxHeap MscHeapCreate(uint32_t options, size_t initial) {
    UxHeap h = UxHeapCreate(options, initial, 0);
    if (h == 0) {
        // The event has to be logged before the raise, because ExcRaise leaves for the nearest
        // enclosing frame and nothing after it runs.
        log_error(0xC001104B, WINS_EXC_HEAP_CREATE, MSC_HERE);
        ExcRaise(WINS_EXC_HEAP_CREATE);
    }
    return h;
}

int MscHeapDestroy(UxHeap heap) {
    return UxHeapDestroy(heap);
}

// The file and line are ignored. The flags ask the heap itself to raise on failure, which is why
// no null check follows here or in MscAlloc, and to hand out zeroed memory.
void *MscHeapAlloc(const char *, int, UxHeap heap, size_t size) {
    return UxHeapAlloc(heap, UX_HEAP_GENERATE_EXCEPTIONS | UX_HEAP_ZERO_MEMORY, size);
}

void MscHeapFree(const char *file, int line, UxHeap heap, void *ptr) {
    if (!UxHeapFree(heap, 0, ptr)) {
        // The log gets errno from the failed free and the caller's file and line, while the raise
        // carries one fixed code.
        log_error(0xC00110B5, uint32_t(errno), file, line);
        ExcRaise(WINS_EXC_HEAP_FREE);
    }
}

void *MscAlloc(size_t size, void **out) {
    void *p = MscHeapAlloc(MSC_HERE, MscGeneralHeap, size);
    if (out)
        *out = p;
    return p;
}

void MscFree(void *ptr) {
    MscHeapFree(MSC_HERE, MscGeneralHeap, ptr);
}

// The list has no count. The first entry with a null pointer ends it, so entries behind such a gap
// are not freed; a null list counts as empty.
void MscFreeList(MscFreeEntry *list) {
    for (; list && list->ptr; list++)
        MscFree(list->ptr);
}

// ---- Events and waits ---------------------------------------------------------------------------

void MscCreateEvent(const char *name, int manual, UxEventObject **out) {
    *out = UxCreateEvent(nullptr, manual, 0, name);
    if (!*out) {
        log_error(0xC001103B, WINS_EXC_OUT_OF_RSRC, MSC_HERE);
        ExcRaise(WINS_EXC_OUT_OF_RSRC);
    }
}

void MscSignal(UxEventObject *object) {
    if (!UxSetEvent(object)) {
        log_error(0xC001106A, WINS_EXC_BAD_HANDLE, MSC_HERE);
        ExcRaise(WINS_EXC_BAD_HANDLE);
    }
}

void MscReset(UxEventObject *object) {
    if (!UxResetEvent(object)) {
        log_error(0xC001106B, WINS_EXC_BAD_HANDLE, MSC_HERE);
        ExcRaise(WINS_EXC_BAD_HANDLE);
    }
}

// From here to the timed wait on several objects, failures raise without an event in the log.
void MscCloseHandle(uintptr_t handle) {
    if (!UxCloseHandle(handle))
        ExcRaise(WINS_EXC_BAD_HANDLE);
}

void MscWaitForever(UxEventObject *object) {
    if (UxWaitForObject(object, UX_INFINITE) != 0)
        ExcRaise(WINS_EXC_WAIT_FAILED);
}

int32_t MscWaitTimed(UxEventObject *object, int32_t timeout, int *signalled) {
    *signalled = 1;
    int32_t r = UxWaitForObject(object, timeout);
    if (r == 128)
        ExcRaise(WINS_EXC_WAIT_FAILED);
    if (r != UX_WAIT_TIMEOUT)
        return r;
    // A wait without limit cannot run out of time, so a timeout result here is a failure.
    if (timeout == UX_INFINITE)
        ExcRaise(WINS_EXC_WAIT_FAILED);
    *signalled = 0;
    return UX_WAIT_TIMEOUT;
}

void MscWaitAny(UxEventObject *const *objects, uint32_t count, uint32_t *index) {
    int32_t r = UxWaitForObjects(count, objects, 0, UX_INFINITE);
    // The result is the index of the ready object, valid from 0 to count - 1. With count 0 the
    // wait gives 0, which is out of range and raises.
    if (r < 0 || uint32_t(r) >= count)
        ExcRaise(WINS_EXC_BAD_HANDLE);
    *index = uint32_t(r);
}

void MscWaitAnyTimed(UxEventObject *const *objects, uint32_t count, uint32_t *index,
                     int32_t timeout, int *signalled) {
    *signalled = 1;
    int32_t r = UxWaitForObjects(count, objects, 0, timeout);
    if (r == UX_WAIT_FAILED)
        ExcRaise(WINS_EXC_BAD_HANDLE);
    // The timeout must be handled before the range check, which would take its value for a bad
    // index. The index is left unwritten.
    if (r == UX_WAIT_TIMEOUT) {
        *signalled = 0;
        return;
    }
    if (r < 0 || uint32_t(r) >= count)
        ExcRaise(WINS_EXC_BAD_HANDLE);
    *index = uint32_t(r);
}

// ---- Threads ------------------------------------------------------------------------------------

uint32_t MscCreateThread(UxThreadStart start, void *arg, uint32_t *id) {
    uint32_t tid = UxCreateThread(nullptr, kThreadStack, start, arg, 0, id);
    if (tid == 0) {
        log_error(0xC001103A, uint32_t(errno), MSC_HERE);
        ExcRaise(WINS_EXC_OUT_OF_RSRC);
    }
    return tid;
}

void MscSetThreadPriority(uint32_t thread, int priority) {
    if (!UxSetThreadPriority(thread, priority)) {
        log_error(0xC0011099, WINS_EXC_FAILURE, MSC_HERE);
        ExcRaise(WINS_EXC_FAILURE);
    }
}

uint32_t MscSetUpThread(QueueHead *queue, UxThreadStart start, void *arg, uint32_t *handle,
                        uint32_t *id) {
    // The queue must be complete before the thread exists, since its consumer may wait on the
    // queue's event at once.
    QueInitHead(queue);
    uint32_t tid = MscCreateThread(start, arg, id);
    if (handle)
        *handle = tid;
    return 0;
}

void MscTerminateThread(uint32_t code, int no_session) {
    // One hold of the lock covers the session end, the count and the event, so ending threads are
    // counted one at a time and exactly one of them sees the count reach 1.
    UxEnterCriticalSection(&WinsThreadCountLock);
    if (!no_session && WinsDbEndSession) {
        // A raise from the session end is swallowed here; otherwise it would skip the decrement
        // and leave the lock held.
        ExcEnter {
            WinsDbEndSession();
        }
        ExcLeave {}
    }
    WinsCountedThreads--;
    // From a count of 2 the decrement gives 1 and the main thread's event is set. From 3 it gives
    // 2, and then only a non-zero code sets it.
    if ((WinsCountedThreads == 1 || code != 0) && !UxSetEvent(WinsMainTermEvt))
        log_error(0xC0011069, WINS_EXC_BAD_HANDLE, MSC_HERE);
    // UxExitThread does not come back, so the lock has to be released first.
    UxLeaveCriticalSection(&WinsThreadCountLock);
    UxExitThread(code);
}

int32_t MscCheckTermination(int in_transaction) {
    int signalled = 0;
    // A timeout of 0 makes this a poll, cheap enough to repeat inside a work loop.
    int32_t r = MscWaitTimed(WinsTermEvt, 0, &signalled);
    if (!signalled)
        return r;
    // The commit comes first because MscTerminateThread ends the database session.
    if (in_transaction && WinsDbCommit)
        WinsDbCommit();
    MscTerminateThread(0, 0);
}

// ---- Names and files ----------------------------------------------------------------------------

int MscExpandName(uint32_t type, const char *name, char *buffer, uint32_t size, const char **out) {
    // Any other type passes through: the result then points at the caller's name, and neither
    // buffer nor size is looked at.
    if (type != MSC_REG_EXPAND_SZ) {
        *out = name;
        return 1;
    }
    uint32_t n = UxExpandEnvironment(name, buffer, size);
    // n includes the terminating zero. "/home/wins/x" has 12 characters and needs 13, so a size of
    // 12 fails and 13 is enough.
    if (n == 0 || n > size) {
        log_error(n == 0 ? 0xC00110A0 : 0xC00110A1, WINS_EXC_FAILURE, MSC_HERE, name);
        return 0;
    }
    *out = buffer;
    return 1;
}

int MscFileOpen(const char *name, uint32_t type, int *fd) {
    char buffer[255];
    const char *path = nullptr;
    *fd = -1;
    if (!MscExpandName(type, name, buffer, sizeof buffer, &path))
        return 0;
    *fd = UxCreateFile(path, 0, 0, nullptr, UX_OPEN_EXISTING, 0, nullptr);
    if (*fd < 0) {
        log_error(0xC00110A0, WINS_EXC_FAILURE, MSC_HERE, name);
        return 0;
    }
    return 1;
}

int MscMapFile(MscFileRecord *record) {
    int ok = 0;
    // The frame catches a raise from the allocation or the free, so that the descriptor is still
    // closed below. The record's descriptor is used up whether or not the read succeeds.
    ExcEnter {
        uint32_t high = 0;
        uint32_t size = UxGetFileSize(record->fd, &high);
        if (high != 0) {
            // A non-zero high half means 4 GiB or more, beyond the 32-bit size used here.
            log_error(0xC001109F, WINS_EXC_FAILURE, MSC_HERE);
        } else if (size == UX_INVALID_SIZE) {
            if (errno != 0)
                log_error(0xC00110A0, uint32_t(errno), MSC_HERE);
        } else {
            // An empty file still gets one byte, so success always gives a non-null buffer, with
            // end equal to it. The caller releases it with MscFree.
            uint8_t *buffer = static_cast<uint8_t *>(MscAlloc(size ? size : 1, nullptr));
            uint32_t got = 0;
            // A short read is a failure. The record is filled in only after the whole file has
            // arrived.
            if (UxReadFile(record->fd, buffer, size, &got, nullptr) && got == size) {
                record->size = size;
                record->buffer = buffer;
                record->end = buffer + size;
                ok = 1;
            } else {
                MscFree(buffer);
            }
        }
    }
    ExcLeave {
        ok = 0;
    }
    UxCloseFile(record->fd);
    record->fd = -1;
    return ok;
}

void MscLogStringEvent(const char *string, uint32_t event_id, int information) {
    const char *strings[1] = {string};
    EvtStringList list = {1, strings};
    // Errors are written in any case; information only when the configuration asks for detailed
    // events.
    if (!information)
        EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, event_id, MSC_HERE, &list);
    else if (WinsCnf.LogDetailedEvents)
        EvtLog(0, EVT_TYPE_INFORMATION, event_id, MSC_HERE, &list);
}

int MscDeleteFiles(int all, const char *name, const char *dir) {
    if (!all)
        return UxDeleteFile(name);
    UxFindData data;
    intptr_t h = UxFindFirstFile(dir, &data);
    // Nothing found means nothing to delete, which counts as success.
    if (h == -1)
        return 1;
    int ok = 1;
    do {
        char path[PATH_MAX];
        // snprintf returns the length it wanted, so a result of PATH_MAX or more means the path
        // was cut. It must not be deleted then, as it could name another file.
        if (size_t(snprintf(path, sizeof path, "%s/%s", dir, data.cFileName)) >= sizeof path ||
            !UxDeleteFile(path)) {
            ok = 0;
            // The first failure stops the loop and leaves the remaining files, but the search
            // handle is still closed.
            break;
        }
    } while (UxFindNextFile(h, &data));
    UxFindClose(h);
    return ok;
}
