// Threads, recursive locks, thread-local slots, interlocked words and exception frames of the
// name server, on pthreads and C++ exceptions.
#include "wins/ux.h"

#include "core/debug.h"
#include "wins/winsglob.h"

#include <atomic>
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>
#include <unordered_map>

// Runs the server's threads, locks and exception frames. A new thread publishes its kernel id in a
// shared record before UxCreateThread returns, and critical sections compare such ids to let their
// owner enter again. Exception state is per thread: ExcFrameGuard objects count the open frames,
// ExcRaise throws while at least one is open, and the guard records the code and outcome that
// ExcGetCode and ExcLastLeave report. The interlocked calls share one lock.
extern char **environ;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer instrumentation enlarges stack frames, so the floor is four times higher here.
constexpr size_t kMinStack = 1024 * 1024;
#else
constexpr size_t kMinStack = 256 * 1024;
#endif

// The hand-over between UxCreateThread and the new thread: the creator waits for the id, the
// last of the two to let go frees it.
struct ThreadStart {
    UxThreadStart start;
    void *arg;
    std::atomic<uint32_t> tid{0};
    // One reference each for creator and new thread. The creator may see the id before notify_one
    // has run, so the record must outlive both sides.
    std::atomic<int> refs{2};
};

void release(ThreadStart *ts) {
    if (ts->refs.fetch_sub(1) == 1)
        delete ts;
}

void *thread_main(void *p) {
    ThreadStart *ts = static_cast<ThreadStart *>(p);
    // Copied out first, because after release the creator may already have freed the record.
    UxThreadStart start = ts->start;
    void *arg = ts->arg;
    ts->tid.store(uint32_t(gettid()));
    ts->tid.notify_one();
    release(ts);
    uint32_t code = start(arg);
    return reinterpret_cast<void *>(uintptr_t(code));
}

// The calling thread's id, asked of the kernel once per thread; a forked child asks again.
thread_local uint32_t cached_tid;

// Runs in a forked child, whose surviving thread has a new kernel id while cached_tid still holds
// the parent's.
void forget_tid() {
    cached_tid = 0;
}

inline uint32_t current_tid() {
    if (__builtin_expect(cached_tid == 0, 0)) {
        static pthread_once_t once = PTHREAD_ONCE_INIT;
        pthread_once(&once, [] { pthread_atfork(nullptr, nullptr, forget_tid); });
        cached_tid = uint32_t(gettid());
    }
    return cached_tid;
}

pthread_mutex_t priority_lock = PTHREAD_MUTEX_INITIALIZER;
// Guarded by priority_lock, created by the first set and never deleted, so threads still running
// during exit can use it.
std::unordered_map<uint32_t, int> *priorities;

// The calling thread's exception state.
struct ExcThreadState {
    int level;
    uint32_t code;
    int last_raised;
};
thread_local ExcThreadState exc_state;

[[noreturn]] void exc_abort(int line, const char *text) {
    int nolock = 1;
    if (RawDebug_filter("uxstubs", line, 1, &nolock)) {
        fputs(text, _lg);
        RawDebug_flush(nolock);
    }
    abort();
}

} // namespace

// ---- Threads ------------------------------------------------------------------------------------

uint32_t UxCreateThread(void *, uint32_t stack, UxThreadStart start, void *arg, uint32_t,
                        uint32_t *id) {
    if (id)
        *id = 0;
    pthread_attr_t attr;
    if (!start || pthread_attr_init(&attr) != 0)
        return 0;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Small requests are raised to the floor: in a plain build 65536 becomes 262144.
    pthread_attr_setstacksize(&attr, stack < kMinStack ? kMinStack : size_t(stack));
    ThreadStart *ts = new (std::nothrow) ThreadStart;
    if (!ts) {
        pthread_attr_destroy(&attr);
        return 0;
    }
    ts->start = start;
    ts->arg = arg;
    pthread_t t;
    int rc = pthread_create(&t, &attr, thread_main, ts);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread started, so nobody will drop the second reference; release would merely lower
        // the count to 1.
        delete ts;
        errno = rc;
        return 0;
    }
    // Blocks while the id is still 0 and returns at once if it is already stored.
    ts->tid.wait(0);
    uint32_t tid = ts->tid.load();
    release(ts);
    if (id)
        *id = tid;
    return tid;
}

void UxExitThread(uint32_t code) {
    pthread_exit(reinterpret_cast<void *>(uintptr_t(code)));
}

uint32_t UxGetCurrentThreadId(void) {
    return current_tid();
}

// Just records the number for UxGetThreadPriority, which reports 0 for a thread never set; kernel
// scheduling is not touched.
int UxSetThreadPriority(uint32_t thread, int priority) {
    pthread_mutex_lock(&priority_lock);
    if (!priorities)
        priorities = new std::unordered_map<uint32_t, int>;
    (*priorities)[thread] = priority;
    pthread_mutex_unlock(&priority_lock);
    return 1;
}

int UxGetThreadPriority(uint32_t thread) {
    pthread_mutex_lock(&priority_lock);
    int p = 0;
    if (priorities) {
        auto it = priorities->find(thread);
        if (it != priorities->end())
            p = it->second;
    }
    pthread_mutex_unlock(&priority_lock);
    return p;
}

int UxCloseHandle(uintptr_t) {
    return 1;
}

pid_t UxSpawn(const char *path, char *const argv[]) {
    posix_spawnattr_t attr;
    if (!path || !argv || posix_spawnattr_init(&attr) != 0)
        return -1;
    // Ignored signals and the blocked mask survive an exec, so the child is given default actions
    // and an empty mask. Both take effect only through the flags set below.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

// ---- Recursive locks ----------------------------------------------------------------------------
//
// The count and owner are read by other threads without the mutex: only the owner ever finds its
// own id there, so relaxed atomic accesses suffice.

namespace {

inline int32_t load(const int32_t *p) {
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}
inline void store(int32_t *p, int32_t v) {
    __atomic_store_n(p, v, __ATOMIC_RELAXED);
}

} // namespace

int UxInitCriticalSection(UxCriticalSection *cs) {
    store(&cs->count, 0);
    store(&cs->owner, -1);
    return pthread_mutex_init(&cs->mutex, nullptr);
}

void (*UxLockHook)(UxCriticalSection *cs, int what);

void UxEnterCriticalSection(UxCriticalSection *cs) {
    int32_t me = int32_t(current_tid());
    if (load(&cs->count) != 0 && load(&cs->owner) == me) {
        store(&cs->count, cs->count + 1);
        return;
    }
    if (UxLockHook)
        UxLockHook(cs, UX_LOCK_WAIT);
    pthread_mutex_lock(&cs->mutex);
    store(&cs->count, cs->count + 1);
    store(&cs->owner, me);
}

// Must be called by the owner. After two enters the count is 2: the first leave makes it 1 and
// keeps the mutex, the second unlocks.
void UxLeaveCriticalSection(UxCriticalSection *cs) {
    int32_t n = load(&cs->count) - 1;
    store(&cs->count, n);
    if (n == 0) {
        // Cleared before the unlock: a later store could overwrite the id of the next owner.
        store(&cs->owner, -1);
        pthread_mutex_unlock(&cs->mutex);
        if (UxLockHook)
            UxLockHook(cs, UX_LOCK_RELEASED);
    }
}

// Returns 0 when entered, also for a nested enter, and otherwise the pthread error, such as EBUSY
// when another thread holds it.
int UxTryEnterCriticalSection(UxCriticalSection *cs) {
    int32_t me = int32_t(current_tid());
    if (load(&cs->count) != 0 && load(&cs->owner) == me) {
        store(&cs->count, cs->count + 1);
        return 0;
    }
    int rc = pthread_mutex_trylock(&cs->mutex);
    if (rc != 0)
        return rc;
    if (UxLockHook)
        UxLockHook(cs, UX_LOCK_TAKEN);
    store(&cs->count, cs->count + 1);
    store(&cs->owner, me);
    return 0;
}

void UxDeleteCriticalSection(UxCriticalSection *cs) {
    pthread_mutex_destroy(&cs->mutex);
}

// ---- Thread-local slots -------------------------------------------------------------------------

uint32_t UxTlsAlloc(void) {
    pthread_key_t key;
    // No destructor is registered, so a thread's value is not freed when the thread ends.
    if (pthread_key_create(&key, nullptr) != 0)
        return UX_TLS_FAILED;
    return uint32_t(key);
}

void *UxTlsGetValue(uint32_t slot) {
    return pthread_getspecific(pthread_key_t(slot));
}

int UxTlsSetValue(uint32_t slot, void *value) {
    return pthread_setspecific(pthread_key_t(slot), value) == 0 ? 1 : 0;
}

// ---- Interlocked words --------------------------------------------------------------------------

void UxInterlockedIncrement(int32_t *word) {
    // Atomic only against code that takes the same lock; a direct write to the word elsewhere is
    // not excluded.
    UxLockHolder hold(&InterlockedLock);
    ++*word;
}

void UxInterlockedDecrement(int32_t *word) {
    UxLockHolder hold(&InterlockedLock);
    --*word;
}

int32_t UxInterlockedExchange(int32_t *word, int32_t value) {
    UxLockHolder hold(&InterlockedLock);
    int32_t old = *word;
    *word = value;
    return old;
}

// ---- Exception frames ---------------------------------------------------------------------------

ExcFrameGuard::ExcFrameGuard() {
    if (exc_state.level >= EXC_MAX_FRAMES)
        exc_abort(__LINE__, "\tFRAME LIMIT --abort\n");
    exc_state.level++;
}

// Each closing frame overwrites last_raised, so ExcLastLeave speaks of the frame that closed last
// on this thread.
ExcFrameGuard::~ExcFrameGuard() {
    exc_state.level--;
    exc_state.last_raised = raised_ ? 1 : 0;
}

void ExcFrameGuard::raised(uint32_t code) {
    raised_ = true;
    exc_state.code = code;
}

int ExcProcessInit(void) {
    return 1;
}

void ExcThreadInit(void) {
    // The state is thread-local and starts at level 0; a second call keeps it.
}

void ExcRaise(uint32_t code) {
    // With no frame open on this thread nothing is set to catch the throw, so it aborts with a
    // message instead. The code reaches ExcGetCode through ExcFrameGuard::raised, not from here.
    if (exc_state.level == 0)
        exc_abort(68, "\tZERO LEVEL --abort\n");
    throw ExcRaised{code};
}

uint32_t ExcGetCode(void) {
    return exc_state.code;
}

int ExcAbnormalTermination(void) {
    return 0;
}

int ExcLastLeave(void) {
    return exc_state.last_raised;
}

int ExcLevel(void) {
    return exc_state.level;
}
