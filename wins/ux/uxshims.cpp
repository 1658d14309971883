// NT-style services of the name server over the C library and libozk: heaps, lists, the ordered
// table, file and directory calls, 64-bit values, system queries and counted strings.
#include "wins/ux.h"

#include "core/ini.h"
#include "core/netbios.h"
#include "wins/winsglob.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace {

// Carries out the server's NT-style calls with malloc, POSIX files and libozk helpers. The heap
// calls put a header before each block and chain it under its heap's number, with one mutex
// guarding the chains, so destroying a heap can free what is left in it. The list and table calls
// take no lock, so callers that share one must serialize their access. Success is 0, 1 or a handle
// depending on the call, so look at the function before testing its result.
std::atomic<uint32_t> heap_counter{0};

// Every block carries a header that links it into its heap's list, so that destroying a heap
// frees what its users left in it (a bulk read's answer is given back that way).
struct alignas(16) HeapBlock {
    // The 16-byte alignment also rounds the header's size to a multiple of 16, so the memory after
    // it is aligned as malloc's is.
    HeapBlock *prev;
    HeapBlock *next;
    UxHeap heap;
};

std::mutex heap_mutex;
std::unordered_map<UxHeap, HeapBlock *> heap_lists; // the first block of each heap

// Needs heap_mutex held. Indexing the map makes a null entry for a heap not seen before, so its
// first block gets a null next.
void heap_link(HeapBlock *b, UxHeap heap) {
    b->heap = heap;
    b->prev = nullptr;
    HeapBlock *&first = heap_lists[heap];
    b->next = first;
    if (first)
        first->prev = b;
    first = b;
}

// Needs heap_mutex held. A block without a predecessor is its heap's first, so the map entry must
// move on to the successor or it would point at freed memory.
void heap_unlink(HeapBlock *b) {
    if (b->prev)
        b->prev->next = b->next;
    else if (auto it = heap_lists.find(b->heap); it != heap_lists.end())
        it->second = b->next;
    if (b->next)
        b->next->prev = b->prev;
}

} // namespace

// ---- Heaps --------------------------------------------------------------------------------------

UxHeap UxHeapCreate(uint32_t, size_t, size_t) {
    return heap_counter.fetch_add(1) + 1;
}

// Frees the blocks still linked under the heap, so pointers into it must not be used or passed to
// UxHeapFree afterwards. A heap without blocks is a success too.
int UxHeapDestroy(UxHeap heap) {
    std::lock_guard<std::mutex> hold(heap_mutex);
    auto it = heap_lists.find(heap);
    if (it == heap_lists.end())
        return 1;
    for (HeapBlock *b = it->second; b;) {
        // The link sits inside the block, so it is read before the free.
        HeapBlock *next = b->next;
        free(b);
        b = next;
    }
    heap_lists.erase(it);
    return 1;
}

void *UxHeapAlloc(UxHeap heap, uint32_t flags, size_t size) {
    // The check keeps header plus size from wrapping round to a tiny block. A zero size still
    // gives a non-null pointer, since the header is allocated anyway.
    void *p = size <= SIZE_MAX - sizeof(HeapBlock)
                  ? ((flags & UX_HEAP_ZERO_MEMORY) ? calloc(1, sizeof(HeapBlock) + size)
                                                   : malloc(sizeof(HeapBlock) + size))
                  : nullptr;
    if (!p) {
        // With this flag a failure goes to ExcRaise, which throws, or aborts if the thread has no
        // open exception frame.
        if (flags & UX_HEAP_GENERATE_EXCEPTIONS)
            ExcRaise(WINS_EXC_NO_MEMORY);
        return nullptr;
    }
    auto *b = static_cast<HeapBlock *>(p);
    std::lock_guard<std::mutex> hold(heap_mutex);
    heap_link(b, heap);
    return b + 1;
}

void *UxHeapReAlloc(UxHeap heap, uint32_t flags, void *ptr, size_t size) {
    if (!ptr)
        return UxHeapAlloc(heap, flags, size);
    auto *b = static_cast<HeapBlock *>(ptr) - 1;
    std::unique_lock<std::mutex> hold(heap_mutex);
    UxHeap owner = b->heap;
    // realloc may move the block, which would leave its neighbours and the map pointing at the old
    // address, so it leaves the list first. The mutex stays held until it is linked again.
    heap_unlink(b);
    void *p = size <= SIZE_MAX - sizeof(HeapBlock) ? realloc(b, sizeof(HeapBlock) + size) : nullptr;
    if (!p) {
        heap_link(b, owner); // the old block stays valid
        hold.unlock();
        if (flags & UX_HEAP_GENERATE_EXCEPTIONS)
            ExcRaise(WINS_EXC_NO_MEMORY);
        return nullptr;
    }
    b = static_cast<HeapBlock *>(p);
    heap_link(b, owner);
    return b + 1;
}

// The heap argument is ignored because the header names the owner. Freeing null succeeds.
int UxHeapFree(UxHeap, uint32_t, void *ptr) {
    if (!ptr)
        return 1;
    auto *b = static_cast<HeapBlock *>(ptr) - 1;
    std::lock_guard<std::mutex> hold(heap_mutex);
    heap_unlink(b);
    free(b);
    return 1;
}

// ---- Lists --------------------------------------------------------------------------------------

void UxInitListHead(UxListEntry *head) {
    // Lists are circular with the head as sentinel: an empty head points at itself both ways, so
    // inserting and removing need no null checks.
    head->Flink = head->Blink = head;
}

int UxIsListEmpty(const UxListEntry *head) {
    return head->Flink == head;
}

void UxInsertHeadList(UxListEntry *head, UxListEntry *entry) {
    entry->Flink = head->Flink;
    entry->Blink = head;
    head->Flink->Blink = entry;
    head->Flink = entry;
}

void UxInsertTailList(UxListEntry *head, UxListEntry *entry) {
    entry->Flink = head;
    entry->Blink = head->Blink;
    head->Blink->Flink = entry;
    head->Blink = entry;
}

void UxRemoveEntryList(UxListEntry *entry) {
    entry->Blink->Flink = entry->Flink;
    entry->Flink->Blink = entry->Blink;
}

// Check UxIsListEmpty first: on an empty list this returns the head itself as if it were an entry.
UxListEntry *UxRemoveHeadList(UxListEntry *head) {
    UxListEntry *e = head->Flink;
    UxRemoveEntryList(e);
    return e;
}

UxListEntry *UxRemoveTailList(UxListEntry *head) {
    UxListEntry *e = head->Blink;
    UxRemoveEntryList(e);
    return e;
}

// ---- Ordered table ------------------------------------------------------------------------------

namespace {

struct Node {
    Node *next;
    void *prev; // the previous node, or the table for the first
};
static_assert(sizeof(Node) == UX_GENERIC_NODE_HEADER);

inline void *element_of(Node *n) {
    return reinterpret_cast<char *>(n) + UX_GENERIC_NODE_HEADER;
}

} // namespace

void UxInitGenericTable(UxGenericTable *table, UxGenericCompare compare, UxGenericAllocate allocate,
                        UxGenericFree free, void *context) {
    table->first = nullptr;
    table->last = nullptr;
    table->compare = compare;
    table->allocate = allocate;
    table->free = free;
    table->context = context;
}

// Walks past smaller elements to keep ascending order, then copies the element into a new node.
// With 3 and 7 stored, 5 is greater than 3, stops at 7 and lands between them; inserting 7 again
// returns the stored element and sets *new_element to 0.
void *UxInsertGenericTable(UxGenericTable *table, const void *element, uint32_t size,
                           int *new_element) {
    // link is the address of the pointer that leads to the current node, in the table or in a
    // node, so inserting at the front needs no special case.
    void **link = &table->first;
    void *prev = table;
    while (Node *n = static_cast<Node *>(*link)) {
        int c = table->compare(table, element, element_of(n));
        if (c == UX_GENERIC_EQUAL) {
            if (new_element)
                *new_element = 0;
            return element_of(n);
        }
        if (c != UX_GENERIC_GREATER)
            break;
        prev = n;
        link = reinterpret_cast<void **>(&n->next);
    }
    // Allocated before any link changes, so a failure leaves the table as it was.
    Node *node =
        static_cast<Node *>(table->allocate(table, uint32_t(size + UX_GENERIC_NODE_HEADER)));
    if (!node)
        return nullptr;
    memcpy(element_of(node), element, size);
    Node *at = static_cast<Node *>(*link);
    node->next = at;
    node->prev = prev;
    if (at)
        at->prev = node;
    *link = node;
    if (new_element)
        *new_element = 1;
    return element_of(node);
}

// Scans until compare reports equal, without relying on the order. The free callback gets the node
// address that allocate returned, not the element's, and runs after the node is unlinked.
int UxDeleteGenericTable(UxGenericTable *table, const void *key) {
    void **link = &table->first;
    while (Node *n = static_cast<Node *>(*link)) {
        if (table->compare(table, key, element_of(n)) == UX_GENERIC_EQUAL) {
            *link = n->next;
            if (n->next)
                n->next->prev = n->prev;
            table->free(table, n);
            return 1;
        }
        link = reinterpret_cast<void **>(&n->next);
    }
    return 0;
}

// ---- Files and directories ----------------------------------------------------------------------

int UxCreateDirectory(const char *path) {
    if (!path || mkdir(path, 0755) != 0)
        return -1;
    // The umask may have cut the mode given to mkdir; chmod sets it in full.
    chmod(path, 0755);
    UxLockHolder hold(&OwnershipLock);
    lmstrperm(path, "lanman", "DOS----");
    return 0;
}

// Drops everything up to the first colon and turns backslashes into slashes, so C:\data\wins
// becomes /data/wins. A path that exists returns 0 whatever its type. Otherwise just the last
// level is created, so its parents must exist.
int UxMakeDirectoryPath(const char *dospath, char *out, size_t size) {
    if (!dospath || !out || size == 0)
        return -1;
    const char *colon = strchr(dospath, ':');
    const char *p = colon ? colon + 1 : dospath;
    size_t n = strlen(p);
    if (n >= size)
        return -1;
    for (size_t i = 0; i <= n; i++)
        out[i] = p[i] == '\\' ? '/' : p[i];
    struct stat st;
    if (stat(out, &st) == 0)
        return 0;
    return UxCreateDirectory(out);
}

int UxCreateFile(const char *path, uint32_t, uint32_t, void *, uint32_t disposition, uint32_t,
                 void *) {
    if (!path)
        return -1;
    // This disposition fails on a missing file. Any other creates it, yet an existing file keeps
    // its content, as O_TRUNC is not passed.
    if (disposition == UX_OPEN_EXISTING)
        return open(path, O_RDWR | O_CLOEXEC);
    return open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

int UxDeleteFile(const char *path) {
    return path && unlink(path) == 0 ? 1 : 0;
}

namespace {

// The next entry other than "." and "..", copied into data; false at the end.
bool next_entry(DIR *d, UxFindData *data) {
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        snprintf(data->cFileName, sizeof data->cFileName, "%s", e->d_name);
        return true;
    }
    return false;
}

} // namespace

// Takes a plain directory path, not a pattern, and returns the open stream as handle with the
// first entry already in data. A directory holding nothing but the dot entries gives -1 like a
// failed open, and its stream is closed here.
intptr_t UxFindFirstFile(const char *dir, UxFindData *data) {
    DIR *d = dir ? opendir(dir) : nullptr;
    if (!d)
        return -1;
    if (!next_entry(d, data)) {
        closedir(d);
        return -1;
    }
    return reinterpret_cast<intptr_t>(d);
}

int UxFindNextFile(intptr_t handle, UxFindData *data) {
    if (handle == -1 || handle == 0)
        return 0;
    return next_entry(reinterpret_cast<DIR *>(handle), data) ? 1 : 0;
}

int UxFindClose(intptr_t handle) {
    if (handle == -1 || handle == 0)
        return 0;
    return closedir(reinterpret_cast<DIR *>(handle)) == 0 ? 1 : 0;
}

int UxCloseFile(int fd) {
    return close(fd) == 0 ? 1 : 0;
}

// Returns the low half and stores the high half: a file of 0x100000005 bytes gives 5 with *high
// set to 1.
uint32_t UxGetFileSize(int fd, uint32_t *high) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        if (high)
            *high = 0;
        return UX_INVALID_SIZE;
    }
    uint64_t size = uint64_t(st.st_size);
    if (high)
        *high = uint32_t(size >> 32);
    return uint32_t(size);
}

// Loops because read may deliver less than asked. End of file is a success with a short count,
// possibly 0, so callers must look at *count; an error sets it to 0.
int UxReadFile(int fd, void *buffer, uint32_t length, uint32_t *count, void *) {
    uint32_t got = 0;
    while (got < length) {
        ssize_t n = read(fd, static_cast<char *>(buffer) + got, length - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (count)
                *count = 0;
            return 0;
        }
        if (n == 0)
            break;
        got += uint32_t(n);
    }
    if (count)
        *count = got;
    return 1;
}

// ---- 64-bit values ------------------------------------------------------------------------------

namespace {

// Joins the halves as unsigned bits, then reads them as signed: HighPart -1 with LowPart
// 0xFFFFFFFE is -2.
inline int64_t v(LargeInt a) {
    return int64_t((uint64_t(uint32_t(a.HighPart)) << 32) | a.LowPart);
}
inline LargeInt li(uint64_t x) {
    return LargeInt{uint32_t(x), int32_t(uint32_t(x >> 32))};
}
// Negating as unsigned keeps the most negative value defined: it gives 2^63, which int64_t cannot
// hold.
inline uint64_t magnitude(int64_t x) {
    return x < 0 ? 0 - uint64_t(x) : uint64_t(x);
}

} // namespace

int LargeIntEqual(LargeInt a, LargeInt b) {
    return v(a) == v(b);
}
int LargeIntNotEqual(LargeInt a, LargeInt b) {
    return v(a) != v(b);
}
int LargeIntIsZero(LargeInt a) {
    return v(a) == 0;
}
int LargeIntIsNonZero(LargeInt a) {
    return v(a) != 0;
}
int LargeIntGreater(LargeInt a, LargeInt b) {
    return v(a) > v(b);
}
int LargeIntGreaterOrEqual(LargeInt a, LargeInt b) {
    return v(a) >= v(b);
}
int LargeIntLess(LargeInt a, LargeInt b) {
    return v(a) < v(b);
}
int LargeIntLessOrEqual(LargeInt a, LargeInt b) {
    return v(a) <= v(b);
}
int LargeIntPositive(LargeInt a) {
    return v(a) > 0;
}
int LargeIntNonNegative(LargeInt a) {
    return v(a) >= 0;
}
// Like the difference and product below, computed unsigned so that overflow wraps modulo 2^64
// instead of being undefined.
LargeInt LargeIntAdd(LargeInt a, LargeInt b) {
    return li(uint64_t(v(a)) + uint64_t(v(b)));
}
LargeInt LargeIntSubtract(LargeInt a, LargeInt b) {
    return li(uint64_t(v(a)) - uint64_t(v(b)));
}
LargeInt LargeIntMultiply(LargeInt a, LargeInt b) {
    return li(uint64_t(v(a)) * uint64_t(v(b)));
}
LargeInt LargeIntDivide(LargeInt a, LargeInt b) {
    uint64_t n = magnitude(v(a)), d = magnitude(v(b));
    // A zero divisor gives all 64 bits set, which the comparisons above read as -1, instead of
    // trapping.
    if (d == 0)
        return li(~uint64_t(0));
    return li(n / d);
}

// ---- System queries -----------------------------------------------------------------------------

void UxGetProcessorCount(UxSystemInfo *info) {
    info->NumberOfProcessors = uint32_t(lm_numcpus());
}

void UxGetMemoryStatus(UxMemoryStatus *status) {
    long page = sysconf(_SC_PAGESIZE);
    // A fixed 1024 pages, not the machine's real memory: 4096 * 1024 is 0x400000, the figure also
    // used when the page size is unknown.
    uint64_t total = page > 0 ? uint64_t(page) * 1024 : 0x400000;
    status->TotalPhys = status->AvailPhys = total;
}

void UxGetLocalTime(UxSystemTime *t) {
    time_t now = time(nullptr);
    struct tm tm;
    memset(t, 0, sizeof *t);
    if (!localtime_r(&now, &tm))
        return;
    t->Year = uint16_t(tm.tm_year + 1900);
    t->Month = uint16_t(tm.tm_mon + 1);
    t->DayOfWeek = uint16_t(tm.tm_wday);
    t->Day = uint16_t(tm.tm_mday);
    t->Hour = uint16_t(tm.tm_hour);
    t->Minute = uint16_t(tm.tm_min);
    t->Second = uint16_t(tm.tm_sec);
    t->Milliseconds = 0;
}

uint32_t UxGetTickCount(void) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    // Cut to 32 bits, the count wraps about every 49.7 days, so take differences in uint32_t
    // arithmetic.
    return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

void UxSleep(uint32_t milliseconds) {
    struct timespec ts = {time_t(milliseconds / 1000), 0};
    while (ts.tv_sec > 0 && nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int UxGetComputerName(char *buffer, uint32_t size) {
    const char *name = getozkname();
    if (!name || !buffer)
        return 0;
    size_t n = strlen(name);
    if (n + 1 > size)
        return 0;
    memcpy(buffer, name, n + 1);
    return 1;
}

// The buffer must hold 12 bytes for radix 10 (-2147483648 and the terminator) or 9 for radix 16,
// where -1 prints as ffffffff. Another radix gives an empty string.
char *UxNumberToText(int32_t value, char *buffer, int radix) {
    if (radix == 10)
        sprintf(buffer, "%d", value);
    else if (radix == 16)
        sprintf(buffer, "%x", uint32_t(value));
    else
        buffer[0] = '\0';
    return buffer;
}

void UxExit(int status) {
    exit(status);
}

// ---- Strings ------------------------------------------------------------------------------------

void UxInitString(MBSCHAR_STRING *s, const char *text) {
    if (!text) {
        s->Length = 0;
        s->Buffer = nullptr;
        return;
    }
    // The copy is malloc memory separate from text. If it fails, Buffer is null and Length 0, as
    // for null text.
    s->Buffer = strdup(text);
    s->Length = s->Buffer ? uint16_t(strlen(text)) : 0;
}

namespace {

constexpr uint32_t kNoMemory = 0xC0000017;
constexpr uint32_t kBufferTooSmall = 0xC0000023;

uint32_t narrow_to_unicode(UNICODE_STRING *dst, const MBSCHAR_STRING *src, int allocate) {
    uint32_t n = src->Length;
    // Two bytes per character plus the terminator must fit the 16-bit MaximumLength: 32766
    // characters need 65534 and pass, 32767 need 65536 and are refused.
    uint32_t need = 2 * n + 2;
    if (need > 0xFFFF)
        return kBufferTooSmall;
    if (allocate) {
        dst->Buffer = static_cast<uint16_t *>(malloc(need));
        if (!dst->Buffer)
            return kNoMemory;
        dst->MaximumLength = uint16_t(need);
    } else if (!dst->Buffer || dst->MaximumLength < need) {
        return kBufferTooSmall;
    }
    // Each char is sign-extended, so 0xE9 becomes 0xFFE9; unicode_to_narrow keeps the low byte and
    // gets 0xE9 back. UxNarrowToWide zero-extends instead.
    for (uint32_t i = 0; i < n; i++)
        dst->Buffer[i] = uint16_t(int16_t(int8_t(src->Buffer[i])));
    dst->Buffer[n] = 0;
    dst->Length = uint16_t(2 * n);
    return 0;
}

uint32_t unicode_to_narrow(MBSCHAR_STRING *dst, const UNICODE_STRING *src, int allocate,
                           bool upcase) {
    // Length is in bytes, so n is at most 32767 and need fits in 16 bits. A trailing odd byte is
    // ignored.
    uint32_t n = src->Length / 2;
    uint32_t need = n + 1;
    if (allocate) {
        dst->Buffer = static_cast<char *>(malloc(need));
        if (!dst->Buffer)
            return kNoMemory;
        dst->MaximumLength = uint16_t(need);
    } else if (!dst->Buffer || dst->MaximumLength < need) {
        return kBufferTooSmall;
    }
    for (uint32_t i = 0; i < n; i++) {
        unsigned char c = uint8_t(src->Buffer[i]);
        dst->Buffer[i] = char(upcase ? toupper(c) : c);
    }
    dst->Buffer[n] = '\0';
    dst->Length = uint16_t(n);
    return 0;
}

} // namespace

uint32_t UxAnsiToUnicode(UNICODE_STRING *dst, const MBSCHAR_STRING *src, int allocate) {
    return narrow_to_unicode(dst, src, allocate);
}
uint32_t UxOemToUnicode(UNICODE_STRING *dst, const MBSCHAR_STRING *src, int allocate) {
    return narrow_to_unicode(dst, src, allocate);
}
uint32_t UxUnicodeToAnsi(MBSCHAR_STRING *dst, const UNICODE_STRING *src, int allocate) {
    return unicode_to_narrow(dst, src, allocate, false);
}
uint32_t UxUnicodeToOem(MBSCHAR_STRING *dst, const UNICODE_STRING *src, int allocate) {
    return unicode_to_narrow(dst, src, allocate, false);
}
uint32_t UxUpcaseUnicodeToOem(MBSCHAR_STRING *dst, const UNICODE_STRING *src, int allocate) {
    return unicode_to_narrow(dst, src, allocate, true);
}

// size is the destination's size in bytes: 16 leaves room for 7 characters and the terminator.
// Longer text is cut, and a size under 2 writes nothing.
void UxNarrowToWide(const char *text, uint16_t *units, size_t size) {
    if (size < 2)
        return;
    size_t max = size / 2 - 1, i = 0;
    for (; i < max && text[i]; i++)
        units[i] = uint8_t(text[i]);
    units[i] = 0;
}

void UxWideToNarrow(const uint16_t *units, char *text, size_t size) {
    if (size < 2)
        return;
    size_t max = size / 2 - 1, i = 0;
    for (; i < max && units[i]; i++)
        text[i] = char(uint8_t(units[i]));
    text[i] = '\0';
}

void UxWideCopy(uint16_t *dst, const uint16_t *src) {
    while ((*dst++ = *src++) != 0) {
    }
}

void UxWideAppend(uint16_t *dst, const uint16_t *src) {
    while (*dst)
        dst++;
    UxWideCopy(dst, src);
}

uint32_t UxUnicodeByteLength(uint16_t count) {
    return 2u * count;
}

// Replaces $NAME with its environment value, or with nothing when unset; a $ without a name is
// dropped. Returns the size needed including the terminator: with X=bc, a$X returns 4. A result
// above size means dest was cut and has no terminator, so compare before using it.
uint32_t UxExpandEnvironment(const char *source, char *dest, uint32_t size) {
    uint32_t count = 0;
    auto put = [&](char c) {
        if (count < size)
            dest[count] = c;
        count++;
    };
    for (const char *p = source; p && *p;) {
        if (*p != '$') {
            put(*p++);
            continue;
        }
        p++;
        const char *start = p;
        while (isalnum(uint8_t(*p)) || *p == '_')
            p++;
        if (p == start)
            continue;
        char name[256];
        size_t n = size_t(p - start) < sizeof name ? size_t(p - start) : sizeof name - 1;
        memcpy(name, start, n);
        name[n] = '\0';
        for (const char *val = getenv(name); val && *val; val++)
            put(*val);
    }
    if (count < size)
        dest[count] = '\0';
    return count + 1;
}
