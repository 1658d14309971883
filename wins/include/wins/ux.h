// The platform layer every thread of ozk.wins (and nsdbtool's share of it) runs on: NT-style
// threads with numeric ids, recursive critical sections, thread-local slots, interlocked words,
// exception frames raised with 32-bit codes, event objects on pipes, heaps, lists, an ordered
// table, file calls, 64-bit values, counted strings and a few system queries.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "codeset/qvulang.h"

// ---- Exception codes the layer and its callers raise --------------------------------------------

#define WINS_EXC_FAILURE 0xE0000001u      // database or generic platform failure
#define WINS_EXC_BAD_HANDLE 0xE0000002u   // event signal, wait or handle failure
#define WINS_EXC_COMM_FAIL 0xE0000008u    // communication failure
#define WINS_EXC_WAIT_FAILED 0xE0000009u  // a wait without limit that came back otherwise
#define WINS_EXC_HEAP_FREE 0xE000000Bu    // a heap free that failed
#define WINS_EXC_HEAP_CREATE 0xE000000Cu  // a heap that could not be made
#define WINS_EXC_OUT_OF_RSRC 0xE0000010u  // an event or thread that could not be made
#define WINS_EXC_TIMEOUT 0xE0000017u      // time-out
#define WINS_EXC_STALE_ASSOC 0xE0000018u  // stale association
#define WINS_EXC_OWNER_FULL 0xE0000020u   // owner map full
#define WINS_EXC_NO_DEVICE 0xE0000021u    // no NetBIOS datagram device
#define WINS_EXC_NO_MEMORY 0xC0000017u    // allocator exhausted
#define WINS_EXC_LOCK_RELEASE 0xC0000008u // a lock release on an invalid lock

// ---- Threads ------------------------------------------------------------------------------------

typedef uint32_t (*UxThreadStart)(void *arg);

// Starts a detached thread running start(arg); stack sizes below 256 KiB (0 included) get 256 KiB,
// 1 MiB under the sanitizers. Returns the new thread's id (its gettid()), or 0 with *id = 0.
uint32_t UxCreateThread(void *security, uint32_t stack, UxThreadStart start, void *arg,
                        uint32_t flags, uint32_t *id);
[[noreturn]] void UxExitThread(uint32_t code);
uint32_t UxGetCurrentThreadId(void);
// Priorities are kept per thread id for UxGetThreadPriority and otherwise ignored.
int UxSetThreadPriority(uint32_t thread, int priority);
int UxGetThreadPriority(uint32_t thread);
int UxCloseHandle(uintptr_t handle);

// Starts path with argv (argv[0] first, null-terminated) with default signal dispositions and an
// empty signal mask, whatever this process ignores or blocks. The child's pid, or -1.
pid_t UxSpawn(const char *path, char *const argv[]);

// ---- Recursive locks ----------------------------------------------------------------------------

// A lock re-entered by its owner counts levels; the owner is -1 while it is free.
struct UxCriticalSection {
    pthread_mutex_t mutex;
    int32_t count;
    int32_t owner;
};
#define UX_CRITICAL_SECTION_INIT                                                                   \
    { PTHREAD_MUTEX_INITIALIZER, 0, -1 }

int UxInitCriticalSection(UxCriticalSection *cs);
void UxEnterCriticalSection(UxCriticalSection *cs);
void UxLeaveCriticalSection(UxCriticalSection *cs);
// 0 when taken (also by the owner, one level more); the platform's error when another thread
// holds it.
int UxTryEnterCriticalSection(UxCriticalSection *cs);
// Tests only: told when a thread is about to wait for a lock it does not hold, when a try took
// one, and when a thread gave one up for good (not for recursive levels).
#define UX_LOCK_WAIT 1
#define UX_LOCK_TAKEN 2
#define UX_LOCK_RELEASED 0
extern void (*UxLockHook)(UxCriticalSection *cs, int what);
void UxDeleteCriticalSection(UxCriticalSection *cs);

// Holds a lock for a scope, so a raise out of the scope releases it.
class UxLockHolder {
public:
    explicit UxLockHolder(UxCriticalSection *cs) : cs_(cs) { UxEnterCriticalSection(cs_); }
    ~UxLockHolder() { UxLeaveCriticalSection(cs_); }
    UxLockHolder(const UxLockHolder &) = delete;
    UxLockHolder &operator=(const UxLockHolder &) = delete;

private:
    UxCriticalSection *cs_;
};

// ---- Thread-local slots -------------------------------------------------------------------------

#define UX_TLS_FAILED 0xFFFFFFFFu
uint32_t UxTlsAlloc(void);
void *UxTlsGetValue(uint32_t slot);
int UxTlsSetValue(uint32_t slot, void *value);

// ---- Interlocked words (under InterlockedLock of winsglob.h) ------------------------------------

void UxInterlockedIncrement(int32_t *word);
void UxInterlockedDecrement(int32_t *word);
int32_t UxInterlockedExchange(int32_t *word, int32_t value);

// ---- Exception frames ---------------------------------------------------------------------------
//
//     ExcEnter {
//         ... protected body: ExcRaise(code) anywhere below resumes here ...
//     } ExcLeave {
//         ... runs only when the body raised; ExcGetCode() is the code ...
//     }
//
// A frame catches every code ExcRaise gives; a handler passes a code on with
// ExcRaise(ExcGetCode()). Frames nest up to EXC_MAX_FRAMES per thread; a return, break or raise
// out of the body leaves the frame. Other C++ exceptions pass through untouched.

#define EXC_MAX_FRAMES 20

// What ExcRaise throws; only the frames catch it.
struct ExcRaised {
    uint32_t code;
};

// One entered frame: counts the thread's level for its lifetime.
class ExcFrameGuard {
public:
    ExcFrameGuard();
    ~ExcFrameGuard();
    void raised(uint32_t code);
    ExcFrameGuard(const ExcFrameGuard &) = delete;
    ExcFrameGuard &operator=(const ExcFrameGuard &) = delete;

private:
    bool raised_ = false;
};

#define ExcEnter                                                                                   \
    {                                                                                              \
        ExcFrameGuard exc_frame_guard_;                                                            \
        try

#define ExcLeave                                                                                   \
    catch (const ExcRaised &exc_raised_) {                                                         \
        exc_frame_guard_.raised(exc_raised_.code);                                                 \
    }                                                                                              \
    }                                                                                              \
    if (ExcLastLeave())

// Made once before the first thread; 1.
int ExcProcessInit(void);
// Run first in each thread start routine that enters frames; a second call keeps the state.
void ExcThreadInit(void);
[[noreturn]] void ExcRaise(uint32_t code);
uint32_t ExcGetCode(void);
int ExcAbnormalTermination(void);
// 1 when the frame just left was resumed by a raise (what ExcLeave tests).
int ExcLastLeave(void);
// Frames the calling thread has entered.
int ExcLevel(void);

// ---- Event objects ------------------------------------------------------------------------------

#define UX_WAIT_TIMEOUT 258
#define UX_WAIT_FAILED (-1)
#define UX_INFINITE (-1)
#define UX_MAX_WAIT_OBJECTS 20

// An event is signalled exactly while its pipe holds a byte ('l'); the read end is non-blocking.
// Kind 1 is a mutex object. Objects live until the process ends.
struct UxEventObject {
    int32_t kind;
    int32_t readfd;
    int32_t writefd;
    pthread_mutex_t mutex; // kind 1: the mutex; events: the look-and-write of UxSetEvent
    int32_t manual;
};

UxEventObject *UxCreateEvent(void *security, int manual, int initial, const char *name);
UxEventObject *UxCreateMutexObject(void);
// Index of the object that woke the caller, UX_WAIT_TIMEOUT, or UX_WAIT_FAILED (a mutex object
// among several, more than UX_MAX_WAIT_OBJECTS, only null entries). Ready manual-reset events come
// before automatic-reset ones, the lower index first within a kind.
int32_t UxWaitForObjects(uint32_t count, UxEventObject *const *objects, int wait_all,
                         int32_t timeout);
int32_t UxWaitForObject(UxEventObject *object, int32_t timeout);
int UxSetEvent(UxEventObject *object);
int UxResetEvent(UxEventObject *object);

// The poll the waits use; tests put a failing one in.
extern int (*UxPollHook)(struct pollfd *fds, nfds_t nfds, int timeout);

// ---- Heaps --------------------------------------------------------------------------------------

typedef uint32_t UxHeap;
#define UX_HEAP_GENERATE_EXCEPTIONS 4u
#define UX_HEAP_ZERO_MEMORY 8u

UxHeap UxHeapCreate(uint32_t options, size_t initial, size_t maximum);
int UxHeapDestroy(UxHeap heap);
void *UxHeapAlloc(UxHeap heap, uint32_t flags, size_t size);
void *UxHeapReAlloc(UxHeap heap, uint32_t flags, void *ptr, size_t size);
int UxHeapFree(UxHeap heap, uint32_t flags, void *ptr);

// ---- Lists --------------------------------------------------------------------------------------

// A head points at itself when empty; elements embed a UxListEntry as their first field.
struct UxListEntry {
    UxListEntry *Flink;
    UxListEntry *Blink;
};

void UxInitListHead(UxListEntry *head);
int UxIsListEmpty(const UxListEntry *head);
void UxInsertHeadList(UxListEntry *head, UxListEntry *entry);
void UxInsertTailList(UxListEntry *head, UxListEntry *entry);
UxListEntry *UxRemoveHeadList(UxListEntry *head);
UxListEntry *UxRemoveTailList(UxListEntry *head);
void UxRemoveEntryList(UxListEntry *entry);

// ---- Ordered table ------------------------------------------------------------------------------

#define UX_GENERIC_LESS 1
#define UX_GENERIC_GREATER 2
#define UX_GENERIC_EQUAL 3

struct UxGenericTable;
typedef int (*UxGenericCompare)(UxGenericTable *table, const void *first, const void *second);
typedef void *(*UxGenericAllocate)(UxGenericTable *table, uint32_t bytes);
typedef void (*UxGenericFree)(UxGenericTable *table, void *node);

// A node is two link words (next, previous) then a copy of the element; the first node's
// previous link points at the table. The table is kept in ascending compare order.
struct UxGenericTable {
    void *first;
    void *last; // unused second link word
    UxGenericCompare compare;
    UxGenericAllocate allocate;
    UxGenericFree free;
    void *context;
};
#define UX_GENERIC_NODE_HEADER (2 * sizeof(void *))

void UxInitGenericTable(UxGenericTable *table, UxGenericCompare compare, UxGenericAllocate allocate,
                        UxGenericFree free, void *context);
void *UxInsertGenericTable(UxGenericTable *table, const void *element, uint32_t size,
                           int *new_element);
int UxDeleteGenericTable(UxGenericTable *table, const void *key);

// ---- Files and directories ----------------------------------------------------------------------

#define UX_OPEN_EXISTING 3
#define UX_MAX_PATH 260
#define UX_INVALID_SIZE 0xFFFFFFFFu

struct UxFindData {
    char cFileName[UX_MAX_PATH + 1];
};

// Mode 0755, owner lanman and group DOS---- (under OwnershipLock); 0, or -1 when not made.
int UxCreateDirectory(const char *path);
// Drops a drive part, turns '\' into '/', stores the result in out (size bytes) and makes its
// last component when missing; 0, or -1 (also for a result that does not fit).
int UxMakeDirectoryPath(const char *dospath, char *out, size_t size);
int UxCreateFile(const char *path, uint32_t access, uint32_t share, void *security,
                 uint32_t disposition, uint32_t flags, void *templ);
int UxDeleteFile(const char *path);
// Entries other than "." and ".."; the handle, or -1 for a directory that cannot be opened or
// has none.
intptr_t UxFindFirstFile(const char *dir, UxFindData *data);
int UxFindNextFile(intptr_t handle, UxFindData *data);
int UxFindClose(intptr_t handle);
int UxCloseFile(int fd);
// Low 32 bits of the size with the high ones in *high, or UX_INVALID_SIZE.
uint32_t UxGetFileSize(int fd, uint32_t *high);
int UxReadFile(int fd, void *buffer, uint32_t length, uint32_t *count, void *overlapped);

// ---- 64-bit values ------------------------------------------------------------------------------

struct LargeInt {
    uint32_t LowPart;
    int32_t HighPart;
};
static_assert(sizeof(LargeInt) == 8);

int LargeIntEqual(LargeInt a, LargeInt b);
int LargeIntNotEqual(LargeInt a, LargeInt b);
int LargeIntIsZero(LargeInt a);
int LargeIntIsNonZero(LargeInt a);
int LargeIntGreater(LargeInt a, LargeInt b);
int LargeIntGreaterOrEqual(LargeInt a, LargeInt b);
int LargeIntLess(LargeInt a, LargeInt b);
int LargeIntLessOrEqual(LargeInt a, LargeInt b);
int LargeIntPositive(LargeInt a);
int LargeIntNonNegative(LargeInt a);
LargeInt LargeIntAdd(LargeInt a, LargeInt b);
LargeInt LargeIntSubtract(LargeInt a, LargeInt b);
LargeInt LargeIntMultiply(LargeInt a, LargeInt b);
// |a| / |b| without a sign; a zero divisor gives all 64 bits set.
LargeInt LargeIntDivide(LargeInt a, LargeInt b);

// ---- System queries -----------------------------------------------------------------------------

struct UxSystemInfo {
    uint32_t NumberOfProcessors;
};
struct UxMemoryStatus {
    uint64_t TotalPhys;
    uint64_t AvailPhys;
};
// Year, month 1-12, day of week 0 = Sunday, day, hour, minute, second, milliseconds (0).
struct UxSystemTime {
    uint16_t Year;
    uint16_t Month;
    uint16_t DayOfWeek;
    uint16_t Day;
    uint16_t Hour;
    uint16_t Minute;
    uint16_t Second;
    uint16_t Milliseconds;
};
static_assert(sizeof(UxSystemTime) == 16);

void UxGetProcessorCount(UxSystemInfo *info);
void UxGetMemoryStatus(UxMemoryStatus *status);
void UxGetLocalTime(UxSystemTime *time);
// Milliseconds of a monotonic clock, truncated to 32 bits.
uint32_t UxGetTickCount(void);
// Whole seconds only: milliseconds / 1000.
void UxSleep(uint32_t milliseconds);
// This server's NetBIOS name; 0 when there is none or buffer cannot hold it with its NUL.
int UxGetComputerName(char *buffer, uint32_t size);
// Radix 10 signed, 16 lower-case hexadecimal, other radices the empty text; returns buffer.
char *UxNumberToText(int32_t value, char *buffer, int radix);
[[noreturn]] void UxExit(int status);

// ---- Strings ------------------------------------------------------------------------------------

// Length = strlen(text), Buffer a copy from the process allocator (free() it); null gives 0 and
// null. The maximum length is not set.
void UxInitString(MBSCHAR_STRING *s, const char *text);
// Each byte becomes one unit as a signed value (0x80-0xFF give 0xFF80-0xFFFF), then a zero unit.
// With allocate the buffer is new; without it the caller's must hold it. 0, 0xC0000017 when no
// memory, 0xC0000023 when the caller's buffer is too small.
uint32_t UxAnsiToUnicode(UNICODE_STRING *dst, const MBSCHAR_STRING *src, int allocate);
uint32_t UxOemToUnicode(UNICODE_STRING *dst, const MBSCHAR_STRING *src, int allocate);
// Each unit becomes its low byte, then a zero byte.
uint32_t UxUnicodeToAnsi(MBSCHAR_STRING *dst, const UNICODE_STRING *src, int allocate);
uint32_t UxUnicodeToOem(MBSCHAR_STRING *dst, const UNICODE_STRING *src, int allocate);
// As UxUnicodeToOem with each byte through toupper.
uint32_t UxUpcaseUnicodeToOem(MBSCHAR_STRING *dst, const UNICODE_STRING *src, int allocate);
// At most size / 2 - 1 characters, then the terminator; nothing below 2 bytes.
void UxNarrowToWide(const char *text, uint16_t *units, size_t size);
void UxWideToNarrow(const uint16_t *units, char *text, size_t size);
void UxWideCopy(uint16_t *dst, const uint16_t *src);
void UxWideAppend(uint16_t *dst, const uint16_t *src);
uint32_t UxUnicodeByteLength(uint16_t count);
// "$NAME" (letters, digits, '_') becomes the variable's value; stores at most size characters and
// the terminator only when it fits; returns the characters needed plus 1.
uint32_t UxExpandEnvironment(const char *source, char *dest, uint32_t size);

// ---- Service routines ---------------------------------------------------------------------------
//
// They never return a platform failure: they write an error event and raise (the codes above).

struct QueueHead;

#define MSC_HERE __FILE_NAME__, __LINE__
#define MSC_REG_SZ 1
#define MSC_REG_EXPAND_SZ 2

UxHeap MscHeapCreate(uint32_t options, size_t initial);
int MscHeapDestroy(UxHeap heap);
// Zeroed memory; raises 0xC0000017 on exhaustion.
void *MscHeapAlloc(const char *file, int line, UxHeap heap, size_t size);
void MscHeapFree(const char *file, int line, UxHeap heap, void *ptr);
// The general heap.
extern UxHeap MscGeneralHeap;
void *MscAlloc(size_t size, void **out);
void MscFree(void *ptr);
// (pointer, word) pairs ended by a null pointer.
struct MscFreeEntry {
    void *ptr;
    uint32_t word;
};
void MscFreeList(MscFreeEntry *list);

void MscCreateEvent(const char *name, int manual, UxEventObject **out);
void MscSignal(UxEventObject *object);
void MscReset(UxEventObject *object);
void MscCloseHandle(uintptr_t handle);
void MscWaitForever(UxEventObject *object);
// *signalled 1, or 0 with UX_WAIT_TIMEOUT after a limited wait; other results as they come.
int32_t MscWaitTimed(UxEventObject *object, int32_t timeout, int *signalled);
void MscWaitAny(UxEventObject *const *objects, uint32_t count, uint32_t *index);
void MscWaitAnyTimed(UxEventObject *const *objects, uint32_t count, uint32_t *index,
                     int32_t timeout, int *signalled);

// A thread with the service stack; the id doubles as its handle.
uint32_t MscCreateThread(UxThreadStart start, void *arg, uint32_t *id);
void MscSetThreadPriority(uint32_t thread, int priority);
// The queue's lock, list and automatic-reset event, then its consumer thread; 0.
uint32_t MscSetUpThread(QueueHead *queue, UxThreadStart start, void *arg, uint32_t *handle,
                        uint32_t *id);
// Ends the calling thread: its database session (unless no_session), the counted-thread count
// (WinsMainTermEvt when only the main thread is left or the code is non-zero), then the thread.
[[noreturn]] void MscTerminateThread(uint32_t code, int no_session);
// Returns the wait's result while WinsTermEvt is not set; once set, commits (in_transaction)
// and ends the thread.
int32_t MscCheckTermination(int in_transaction);

// Type MSC_REG_EXPAND_SZ: expanded into buffer (*out = buffer); other types: *out = name. 1, or 0
// after an error event.
int MscExpandName(uint32_t type, const char *name, char *buffer, uint32_t size, const char **out);

// A whole file read into memory; the buffer is not NUL-terminated, readers stop at end.
struct MscFileRecord {
    int fd;
    uint32_t size;
    uint32_t reader_word;
    uint8_t *buffer;
    uintptr_t reader_words[2];
    uint8_t *end;
};
int MscFileOpen(const char *name, uint32_t type, int *fd);
int MscMapFile(MscFileRecord *record);
void MscLogStringEvent(const char *string, uint32_t event_id, int information);
int MscDeleteFiles(int all, const char *name, const char *dir);
