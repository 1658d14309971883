// Blob files: library start, status texts, the per-type table, create, open, close and delete,
// loading a handle in either mode, the mode markers, and the one write routine every change to a
// store file passes.
#include "blobint.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/scnts.h"
#include "core/shmem.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Indexed by the type number stored in the head, so rows cannot be reordered without misreading
// existing files. The page counts are control, key map, three hash areas and data. The first row
// makes 2 + 4 + 10 + 0 + 0 + 5 = 21 pages, with 4 * 1024 = 4096 keys and 5 * 32 = 160 fragments.
extern "C" const BlobInitRow blobinit[BLOB_NTYPES] = {
    {{2, 4, 10, 0, 0, 5}, "lanman", "DOS----", 0644, INI_MAPACLBLOB, SC_BLOBCHANGE},
    {{2, 4, 10, 10, 10, 80}, "lanman", "DOS----", 0600, INI_MAPSAMBLOB, SC_BLOBCHANGE + 4},
    {{2, 4, 1, 4, 4, 16}, "lanman", "DOS----", 0600, INI_MAPLSABLOB, SC_BLOBCHANGE + 8},
    {{2, 4, 8, 0, 0, 16}, "lanman", "DOS----", 0644, INI_MAPCHANGELOGBLOB, SC_BLOBCHANGE + 12},
    {{2, 2, 4, 0, 0, 40}, "lanman", "DOS----", 0600, INI_MAPREGISTRYBLOB, SC_BLOBCHANGE + 16},
    // The share database may hold clear share passwords: owner only.
    {{2, 4, 10, 0, 0, 5}, "lanman", "DOS----", 0600, INI_MAPSHAREBLOB, SC_BLOBCHANGE + 20},
};

namespace {

std::once_flag init_once;
// Written once inside blob_init and plainly read afterwards; it stays 0 until blob_init has run.
int debug_flag;
// Atomic, so a hook can be replaced while another thread is in blob_hook, which loads it once and
// then uses that copy.
std::atomic<BlobErrorFunction> error_hook{nullptr};

#ifdef OZK_BLOB_FAULTS
// 0 means no limit. Calls are counted even then, so a run without a limit shows how many fault
// points there are to try.
std::atomic<long> fault_limit{0};
std::atomic<long> fault_calls{0};

// A test bed arms the fault point of a whole daemon through OZK_BLOB_FAULT_AT=n (the n-th change
// of a store file ends the process) before it starts it; with OZK_BLOB_FAULT_PROG=name only the
// program of that name is armed (the daemons it starts inherit the environment).
[[maybe_unused]] const bool fault_env_read = [] {
    const char *prog = getenv("OZK_BLOB_FAULT_PROG");
    if (prog && strcmp(prog, program_invocation_short_name) != 0)
        return true;
    if (const char *v = getenv("OZK_BLOB_FAULT_AT")) {
        // Text that is not a number gives 0, which leaves the fault point unarmed.
        long n = strtol(v, nullptr, 10);
        if (n > 0)
            fault_limit.store(n);
    }
    return true;
}();
#endif

// Indexed by status value and parallel to ntstatuses below: a new status needs an entry at the
// same position in both.
const char *const messages[] = {
    "operation succeeded",
    "key value is out of range",
    "virtual key is not currently in use",
    "BLOB_HANDLE is invalid",
    "data store is hosed",
    "failure because of system error",
    "no BLOB file found",
    "process doesn't have perms for BLOB file",
    "bad arguments to a BLOB call",
    "checksum comparison failed",
    "system returned EAGAIN",
    "BLOB file already exists",
    "memory mapping failed",
    "key table mapping to blob offset is hosed",
    "BLOB types do not match",
    "BLOB filename is too long",
    "memory allocation failed",
    "attempted growth increment is too big",
    "symbolic BLOB is damaged",
};

// For example status 6, no file found, gives 0xC000000F, and status 16, out of memory, gives
// 0xC0000017.
const NTSTATUS ntstatuses[] = {
    0,          0xC0000001, 0xC0000034, 0xC0000008, 0xC0000102, 0xC0000001, 0xC000000F,
    0xC0000022, 0xC0000001, 0xC0000102, 0xC0000001, 0xC0000001, 0xC00000EB, 0xC0000001,
    0xC0000024, 0xC0000106, 0xC0000017, 0xC0000001, 0xC0000102,
};

// An unknown name, or an entry too long for the buffer, gives 0, which is also the id of root.
uint32_t id_of_user(const char *name) {
    struct passwd pw, *res = nullptr;
    char buf[1024];
    if (getpwnam_r(name, &pw, buf, sizeof buf, &res) != 0 || !res)
        return 0;
    return res->pw_uid;
}

uint32_t id_of_group(const char *name) {
    struct group gr, *res = nullptr;
    char buf[4096];
    if (getgrnam_r(name, &gr, buf, sizeof buf, &res) != 0 || !res)
        return 0;
    return res->gr_gid;
}

// A null mapbase is what makes blob_read and blob_write use the descriptor, so it is cleared with
// the mapping. Pointers into the map, such as head and keymap, are invalid after this until
// blob_load sets them again.
void unmap(BlobHandle *h) {
    if (h->mapbase) {
        munmap(h->mapbase, h->maplen);
        h->mapbase = nullptr;
    }
}

// Grows a buffer to at least size bytes; false when out of memory.
bool reserve(unsigned char *&buf, size_t &cap, size_t size) {
    if (cap >= size && buf)
        return true;
    // On failure buf and cap stay as they were, so free_handle can still release the old buffer. A
    // size of 0 asks for one byte, which keeps null as the sign of failure.
    void *p = lmrealloc(buf, size ? size : 1);
    if (!p)
        return false;
    buf = static_cast<unsigned char *>(p);
    cap = size;
    return true;
}

[[noreturn]] void mapping_failed(BlobHandle *h) {
    // Called before anything else because the hook reports errno, which still holds the error of
    // mmap.
    blob_hook(6332, h->path);
    // Only the server's control process, named in the first Procstat word, is told.
    if (shared_memory_attached && Procstat) {
        uint32_t pid = get32(Procstat);
        // To kill, a pid of 0 means the caller's whole process group, and 1 is the init process.
        // The test keeps an unset word from signalling either.
        if (pid > 1)
            kill(pid_t(pid), SIGTERM);
    }
    exit(5);
}

uint32_t open_status(int e) {
    switch (e) {
    case ENOENT:
        return BLOB_NO_FILE;
    case EACCES:
        return BLOB_NO_PERM;
    case EAGAIN:
        return BLOB_EAGAIN;
    default:
        return BLOB_SYSERR;
    }
}

// Also takes null and handles that open_handle has only partly built; a descriptor of -1 is not
// closed.
void free_handle(BlobHandle *h) {
    if (!h)
        return;
    unmap(h);
    if (h->fd >= 0)
        close(h->fd);
    lmfree(h->hbuf);
    lmfree(h->kbuf);
    lmfree(h->fbuf);
    lmfree(h);
}

BlobHandle *new_handle(const char *path) {
    auto *h = static_cast<BlobHandle *>(lmcalloc(1, sizeof(BlobHandle)));
    if (!h)
        return nullptr;
    // The zeroed memory would say descriptor 0, a valid one, and free_handle would close it after
    // a failed open.
    h->fd = -1;
    snprintf(h->path, sizeof h->path, "%s", path);
    return h;
}

// The descriptor-level part of BlobFileOpen: stat, open, mode, load.
uint32_t open_handle(const char *path, BlobHandle **out) {
    *out = nullptr;
    if (!path || !*path)
        return BLOB_BAD_ARGS;
    if (strlen(path) > BLOB_MAXPATH)
        return BLOB_NAME_TOO_LONG;
    BlobHandle *h = new_handle(path);
    if (!h)
        return BLOB_NO_MEMORY;
    struct stat st;
    // stat comes first because it tells a missing file from a refused one. Once it succeeds, a
    // failing open is reported as EAGAIN or a plain system error.
    if (stat(path, &st) != 0) {
        uint32_t s = open_status(errno);
        free_handle(h);
        return s == BLOB_EAGAIN ? BLOB_SYSERR : s;
    }
    h->fd = open(path, O_RDWR | O_CLOEXEC);
    if (h->fd < 0) {
        uint32_t s = errno == EAGAIN ? BLOB_EAGAIN : BLOB_SYSERR;
        free_handle(h);
        return s;
    }
    // 104 bytes is the shortest head blob_validate_head accepts, so a file that cannot supply them
    // is reported as hosed.
    unsigned char head[104];
    if (blob_pread_fd(h->fd, head, sizeof head, 0) != 0 || get32(head + HD_TYPE) >= BLOB_NTYPES) {
        free_handle(h);
        return BLOB_HOSED;
    }
    uint32_t type = get32(head + HD_TYPE);
    // Mapping is configured per type, so the type has to be read from the head before blob_load
    // can choose its mode.
    h->mapped = Ini_yes_value(blobinit[type].mapkey) ? 1 : 0;
    h->ctroff = blobinit[type].counter;
    uint32_t s = blob_load(h, 0);
    if (s != 0) {
        free_handle(h);
        return s;
    }
    *out = h;
    return 0;
}

} // namespace

void blob_init(void) {
    std::call_once(init_once, [] {
        debug_flag = Ini_yes_value(INI_BLOBDEBUG) ? 1 : 0;
        // Large files are mapped whole: allow the address space the hard limit allows.
        struct rlimit rl;
        if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != rl.rlim_max) {
            rl.rlim_cur = rl.rlim_max;
            setrlimit(RLIMIT_AS, &rl);
        }
    });
}

int blob_debug(void) {
    return debug_flag;
}

// Called just before a change is made. With a limit of 3 the process ends at the third call, with
// two changes done and the third not begun. _exit skips exit handlers and leaves stdio buffers
// unwritten, much as a crash would.
void blob_fault_point(void) {
#ifdef OZK_BLOB_FAULTS
    long c = fault_calls.fetch_add(1, std::memory_order_relaxed) + 1;
    long lim = fault_limit.load(std::memory_order_relaxed);
    if (lim > 0 && c >= lim)
        _exit(BLOB_FAULT_EXIT);
#endif
}

extern "C" void BlobFaultSetLimit(long n) {
#ifdef OZK_BLOB_FAULTS
    // The count is reset before the limit is set; the other way round, calls made earlier could
    // trip the new limit at once.
    fault_calls.store(0);
    fault_limit.store(n);
#else
    (void)n;
#endif
}

extern "C" long BlobFaultCalls(void) {
#ifdef OZK_BLOB_FAULTS
    return fault_calls.load();
#else
    return 0;
#endif
}

// Carries on after short writes and interrupts, and counts as one fault point however many pwrite
// calls it takes. On failure part of the data may already be in the file.
int blob_pwrite_fd(int fd, const void *data, size_t len, uint64_t off) {
    if (len == 0)
        return 0;
    blob_fault_point();
    auto *p = static_cast<const unsigned char *>(data);
    while (len > 0) {
        ssize_t n = pwrite(fd, p, len, off_t(off));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        len -= size_t(n);
        off += uint64_t(n);
    }
    return 0;
}

int blob_pread_fd(int fd, void *buf, size_t len, uint64_t off) {
    auto *p = static_cast<unsigned char *>(buf);
    while (len > 0) {
        ssize_t n = pread(fd, p, len, off_t(off));
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 is the end of the file. Coming before len bytes it is a failure as well,
        // but errno then does not describe it.
        if (n <= 0)
            return -1;
        p += n;
        len -= size_t(n);
        off += uint64_t(n);
    }
    return 0;
}

// An offset of 0 means the store has no counter. Without attached shared memory nothing is
// counted.
void blob_bump(uint32_t ctroff) {
    if (shared_memory_attached && Scnts && ctroff)
        Shmem_bump(ctroff, 1);
}

uint32_t blob_read(BlobHandle *h, void *buf, uint64_t off, size_t len) {
    if (len == 0)
        return 0;
    if (h->mapbase) {
        // Written as a subtraction so that off + len cannot overflow; the first test keeps maplen
        // - off from wrapping.
        if (off > h->maplen || len > h->maplen - off)
            return BLOB_SYSERR;
        memcpy(buf, h->mapbase + off, len);
        return 0;
    }
    return blob_pread_fd(h->fd, buf, len, off) == 0 ? 0 : BLOB_SYSERR;
}

// Works in both modes: into the shared map, or through the descriptor. The counter moves before
// the change. In mapped mode the range test means a write cannot extend the file.
uint32_t blob_write(BlobHandle *h, const void *data, uint64_t off, size_t len) {
    if (len == 0)
        return 0;
    blob_bump(h->ctroff);
    if (h->mapbase) {
        if (off > h->maplen || len > h->maplen - off)
            return BLOB_SYSERR;
        blob_fault_point();
        // memmove, because the source may itself lie in the map and overlap the target.
        memmove(h->mapbase + off, data, len);
        return 0;
    }
    return blob_pwrite_fd(h->fd, data, len, off) == 0 ? 0 : BLOB_SYSERR;
}

// With a map the value is in the store at once. Otherwise it changes only the copy in hbuf, and
// blob_unlock writes that out if blob_wlock was called before; blob_wlock clears the dirty mark,
// so it has to come first.
uint32_t hd_set(BlobHandle *h, uint32_t off, uint32_t value) {
    h->headdirty = 1;
    if (h->mapbase) {
        unsigned char b[4];
        put32(b, value);
        return blob_write(h, b, off, 4);
    }
    put32(h->hbuf + off, value);
    return 0;
}

// Unlike the head, an entry is written to the file at once in both modes. With 2 control pages,
// key 5 is at 2 * BLOB_PAGE + 20. In mapped mode keymap points into the map, so blob_write updates
// it too.
uint32_t km_set(BlobHandle *h, uint32_t key, uint32_t value) {
    h->keydirty = 1;
    uint64_t off = uint64_t(h->L.ctl) * BLOB_PAGE + 4ull * key;
    unsigned char b[4];
    put32(b, value);
    if (!h->mapbase)
        put32(h->keymap + 4 * key, value);
    return blob_write(h, b, off, 4);
}

uint32_t fm_mark(BlobHandle *h, uint32_t frag, uint32_t n, int on) {
    // Longer runs go in groups of 32 to fit tmp. If a later group fails, the earlier ones stay
    // marked.
    for (; n > 32; frag += 32, n -= 32)
        if (uint32_t s = fm_mark(h, frag, 32, on))
            return s;
    if (n == 0)
        return 0;
    h->freedirty = 1;
    // Range of bytes touched. Fragment 30 with n = 4 gives lo = 3 and hi = 33 >> 3 = 4: bits 6 and
    // 7 of byte 3, then bits 0 and 1 of byte 4.
    uint32_t lo = frag >> 3, hi = (frag + n - 1) >> 3;
    unsigned char tmp[8];
    // In mapped mode the bits are changed in tmp and not in the map itself, so the change reaches
    // the store through blob_write with its counter and fault point.
    unsigned char *bytes = h->mapbase ? tmp : h->freemap + lo;
    if (h->mapbase) {
        // At most 32 fragments: five bytes.
        memcpy(tmp, h->freemap + lo, hi - lo + 1);
    }
    for (uint32_t f = frag; f < frag + n; f++) {
        unsigned char m = uint8_t(1u << (f & 7));
        unsigned char &b = bytes[(f >> 3) - lo];
        b = on ? uint8_t(b | m) : uint8_t(b & ~m);
    }
    return blob_write(h, bytes, h->L.headlen + uint64_t(lo), hi - lo + 1);
}

// Checks the page counts and turns them into byte offsets. The result is built in a local and
// copied out on success only, so after a failure the caller's layout is untouched. A null L just
// validates.
uint32_t blob_validate_head(const unsigned char *hd, uint64_t filesize, BlobLayout *L) {
    BlobLayout l{};
    if (get32(hd + HD_MAGIC) != BLOB_MAGIC)
        return BLOB_HOSED;
    l.type = get32(hd + HD_TYPE);
    l.ctl = get32(hd + HD_CTL);
    l.km = get32(hd + HD_KM);
    for (int i = 0; i < 3; i++)
        l.hp[i] = get32(hd + HD_HP + 4 * i);
    l.dp = get32(hd + HD_DP);
    l.headlen = get16(hd + HD_HEADLEN);
    l.namelen = get16(hd + HD_NAMELEN);
    if (l.type >= BLOB_NTYPES || l.ctl == 0 || l.km == 0 || l.dp == 0)
        return BLOB_HOSED;
    if (l.headlen < 104 || l.headlen > BLOB_HEADBUF || (l.headlen & 3) != 0 ||
        l.namelen > BLOB_MAXPATH)
        return BLOB_HOSED;
    // Added in 64 bits, since six damaged 32-bit counts could wrap to a small sum. A file longer
    // than its counts passes here; run_check is what cuts it.
    l.pages = uint64_t(l.ctl) + l.km + l.hp[0] + l.hp[1] + l.hp[2] + l.dp;
    // Key-map entries are 32-bit file offsets.
    if (l.pages > 0xFFFFFFFFull / BLOB_PAGE || l.pages * BLOB_PAGE > filesize)
        return BLOB_HOSED;
    // The free map follows the head directly, one bit a fragment and so 4 bytes a data page, and
    // must end before the key map. With 80 data pages it takes 320 bytes.
    if (uint64_t(l.headlen) + uint64_t(l.dp) * 4 > uint64_t(l.ctl) * BLOB_PAGE)
        return BLOB_HOSED;
    // Order in the file: control, key map, three hash areas, data. Counts of 2, 4, 10, 10, 10 and
    // 80 put the hash areas at pages 6, 16 and 26 and the data at pages 36 to 115.
    uint64_t p = uint64_t(l.ctl) + l.km;
    for (int i = 0; i < 3; i++) {
        l.hashstart[i] = p * BLOB_PAGE;
        p += l.hp[i];
    }
    l.datastart = p * BLOB_PAGE;
    l.dataend = l.datastart + uint64_t(l.dp) * BLOB_PAGE;
    if (L)
        *L = l;
    return 0;
}

// Fills a handle from its file, and again after a change. With reopen set it first opens the path
// anew, which is how a handle moves from a replaced file to the live one.
uint32_t blob_load(BlobHandle *h, int reopen) {
    if (reopen) {
        // The new descriptor is opened before the old one is given up, so a failed open leaves the
        // handle as it was.
        int fd = open(h->path, O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return BLOB_SYSERR;
        unmap(h);
        if (h->fd >= 0)
            close(h->fd);
        h->fd = fd;
        // Another file: every cached hash area is stale.
        h->hashgen[0] = h->hashgen[1] = h->hashgen[2] = 0;
    }
    struct stat st;
    if (fstat(h->fd, &st) != 0)
        return BLOB_SYSERR;
    uint64_t size = uint64_t(st.st_size);
    if (size == 0 || size % BLOB_PAGE != 0)
        return BLOB_HOSED;
    if (!h->hbuf) {
        h->hbuf = static_cast<unsigned char *>(lmcalloc(1, BLOB_HEADBUF));
        if (!h->hbuf)
            return BLOB_NO_MEMORY;
    }
    // The buffer is reused across loads. Clearing it keeps bytes of an earlier head out when the
    // file is shorter than the buffer.
    memset(h->hbuf, 0, BLOB_HEADBUF);
    size_t want = size < BLOB_HEADBUF ? size_t(size) : BLOB_HEADBUF;
    if (blob_pread_fd(h->fd, h->hbuf, want, 0) != 0)
        return BLOB_SYSERR;
    BlobLayout L;
    if (blob_validate_head(h->hbuf, size, &L) != 0)
        return BLOB_HOSED;
    if (h->mapped) {
        unmap(h);
        // The length comes from the page counts, which validation has shown to lie within the
        // file, so no mapped page starts beyond its end.
        size_t len = size_t(L.pages * BLOB_PAGE);
        void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, h->fd, 0);
        if (m == MAP_FAILED)
            mapping_failed(h);
        h->mapbase = static_cast<unsigned char *>(m);
        h->maplen = len;
        BlobLayout M;
        // The head was read through the descriptor before the map existed. If the file changed in
        // between, the layout worked out from that read would not fit the map, so the two must
        // agree.
        if (blob_validate_head(h->mapbase, len, &M) != 0 || memcmp(&M, &L, sizeof L) != 0) {
            unmap(h);
            return BLOB_HOSED;
        }
        h->head = h->mapbase;
        h->keymap = h->mapbase + uint64_t(L.ctl) * BLOB_PAGE;
        h->freemap = h->mapbase + L.headlen;
    } else {
        size_t klen = size_t(L.km) * BLOB_PAGE, flen = size_t(L.dp) * 4;
        if (!reserve(h->kbuf, h->kcap, klen) || !reserve(h->fbuf, h->fcap, flen))
            return BLOB_NO_MEMORY;
        // Both maps are copied whole. km_set and fm_mark later keep these copies and the file in
        // step.
        if (blob_pread_fd(h->fd, h->kbuf, klen, uint64_t(L.ctl) * BLOB_PAGE) != 0 ||
            blob_pread_fd(h->fd, h->fbuf, flen, L.headlen) != 0)
            return BLOB_SYSERR;
        h->head = h->hbuf;
        h->maplen = BLOB_HEADBUF;
        h->keymap = h->kbuf;
        h->freemap = h->fbuf;
        if (shared_memory_attached && Scnts && h->ctroff)
            h->ctrseen = get32(Scnts + h->ctroff);
    }
    h->L = L;
    // 32 fragments a page make 4 bytes of free map, and a key-map page has 1024 entries. With 5
    // data and 4 key-map pages that is 20 bytes and 4096 keys.
    h->freelen = L.dp * 4;
    h->nkeys = L.km * 1024;
    h->datastart = L.datastart;
    h->filesize = size;
    h->layoutgen = get32(h->head + HD_LAYOUTGEN);
    h->growth = get32(h->head + HD_GROWTH);
    return 0;
}

// A link count of 0 means no name refers to the file any more: it was deleted or another was
// renamed over it. -1 means the question could not be answered.
int blob_file_gone(const BlobHandle *h) {
    struct stat st;
    if (fstat(h->fd, &st) != 0)
        return -1;
    return st.st_nlink == 0 ? 1 : 0;
}

uint32_t blob_refresh(BlobHandle *h) {
    // A replaced file gets its generations moved before the copy is renamed over it, so a
    // handle opened in between holds the new generation on the old file: the generation
    // alone cannot tell that file from the live one, its link count can.
    int gone = blob_file_gone(h);
    if (gone < 0)
        return BLOB_SYSERR;
    if (h->mapbase) {
        // A shared map already shows what other processes changed, so with the same generation
        // there is nothing to load.
        if (gone || get32(h->mapbase + HD_LAYOUTGEN) != h->layoutgen)
            return blob_load(h, 1);
        return 0;
    }
    unsigned char gen[4];
    if (blob_pread_fd(h->fd, gen, 4, HD_LAYOUTGEN) != 0)
        return BLOB_SYSERR;
    // Private copies of the maps may be out of date even under the same generation, so they are
    // read again each time. The path is reopened only when the file is gone or its generation
    // moved.
    return blob_load(h, gone || get32(gen) != h->layoutgen);
}

// Records the mode and takes no lock itself. Mode 1 makes blob_unlock skip writing the head.
uint32_t blob_rlock(BlobHandle *h) {
    h->lockmode = 1;
    return 0;
}

uint32_t blob_wlock(BlobHandle *h) {
    h->lockmode = 2;
    // Clears the marks, so that blob_unlock writes the head only if it was changed after this
    // call.
    h->headdirty = h->freedirty = h->keydirty = 0;
    return 0;
}

uint32_t blob_unlock(BlobHandle *h) {
    uint32_t s = 0;
    // The key map and free map reach the file as they change; the head's counts go last.
    if (h->lockmode == 2 && !h->mapbase && h->headdirty && h->hbuf && h->L.headlen) {
        blob_bump(h->ctroff);
        if (blob_pwrite_fd(h->fd, h->hbuf, h->L.headlen, 0) != 0)
            s = BLOB_SYSERR;
    }
    // The mode and the marks are cleared even when the head could not be written; the returned
    // status is the only sign of that failure.
    h->lockmode = 0;
    h->headdirty = h->freedirty = h->keydirty = 0;
    return s;
}

// The last word is left out, since it holds the checksum. A 20-byte record takes four rounds; if
// it is all zeros, c goes 1, 2, 3, 4, so a zeroed record does not match its own zero checksum
// word. Size must be at least 4, or size - 4 wraps.
uint32_t blob_checksum(const unsigned char *rec, uint32_t size) {
    uint32_t c = 0;
    for (uint32_t i = 0; i + 4 <= size - 4; i += 4)
        c = (c ^ get32(rec + i)) + 1;
    return c;
}

int blob_set_attrs(int fd, uint32_t type) {
    if (type >= BLOB_NTYPES)
        return -1;
    const BlobInitRow &r = blobinit[type];
    if (fchmod(fd, r.mode) != 0)
        return -1;
    if (fchown(fd, id_of_user(r.owner), id_of_group(r.group)) != 0 && geteuid() == 0)
        return -1; // without root the file stays the caller's
    return 0;
}

// Reports the current errno, so it must be called before anything that could change it. The
// strings array lives on this stack frame, so a hook must not keep the pointer.
void blob_hook(uint32_t event, const char *path) {
    BlobErrorFunction f = error_hook.load();
    if (!f)
        return;
    const char *strings[2] = {strerror(errno), path};
    f(event, 1, 2, strings, 0, nullptr);
}

// Makes a new name in the directory durable, which fsync of the file alone does not promise.
// Errors are ignored.
void blob_sync_dir(const char *path) {
    std::string dir(path);
    size_t slash = dir.rfind('/');
    // "store" gives ".", "/store" gives "/", and "/a/store" gives "/a".
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

namespace {

// Calls fn(full path, suffix after the last component) for every entry of path's directory
// whose name begins with the last component.
template <class F> void each_sibling(const char *path, F fn) {
    const char *slash = strrchr(path, '/');
    // A path with no slash, or with nothing after the last one, is not searched at all, so callers
    // need a path with a directory part.
    if (!slash || !slash[1])
        return;
    std::string dir(path, size_t(slash - path));
    if (dir.empty())
        dir = "/";
    const char *base = slash + 1;
    size_t blen = strlen(base);
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        // This is a plain prefix match: for "sam" it also finds "sample" and passes "ple". The
        // callback must therefore test the suffix before it deletes anything.
        if (strncmp(e->d_name, base, blen) == 0)
            fn(dir + "/" + e->d_name, e->d_name + blen);
    }
    closedir(d);
}

bool all_digits(const char *s) {
    // An empty string does not count as digits, so a name that ends in a bare "-" is not removed
    // as a leftover.
    if (!*s)
        return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

} // namespace

void blob_remove_leftovers(const char *path) {
    each_sibling(path, [](const std::string &full, const char *rest) {
        // Matches "-" and digits only. The "-c<pid>" name BlobFileCreate works under does not
        // match, so a create in progress is left alone.
        if (rest[0] == '-' && all_digits(rest + 1))
            unlink(full.c_str());
    });
}

// Gives the same name that run_check expects in a symbolic record: key 7 of "/a/store" is
// "/a/store.7".
void blob_side_name(const char *path, uint32_t key, char *out, size_t size) {
    snprintf(out, size, "%s.%d", path, int(key));
}

extern "C" {

void BlobSetErrorFunction(BlobErrorFunction hook) {
    blob_init();
    error_hook.store(hook);
}

const char *BlobStatusMessage(uint32_t status) {
    // For a system error the text comes from errno as it is now, so ask before another call
    // changes it.
    if (status == BLOB_SYSERR)
        return strerror(errno);
    if (status >= sizeof messages / sizeof messages[0])
        return "unknown blob status";
    return messages[status];
}

NTSTATUS BlobStatusToNtStatus(uint32_t status) {
    if (status >= sizeof ntstatuses / sizeof ntstatuses[0])
        return 0xC0000001;
    return ntstatuses[status];
}

uint32_t BlobFileCreate(const char *path, uint32_t type, BLOB_HANDLE *out) {
    blob_init();
    if (out)
        *out = nullptr;
    if (!path || !out || type >= BLOB_NTYPES || !*path)
        return BLOB_BAD_ARGS;
    size_t plen = strlen(path);
    if (plen > BLOB_MAXPATH)
        return BLOB_NAME_TOO_LONG;
    const BlobInitRow &r = blobinit[type];
    uint64_t pages = 0;
    for (uint32_t p : r.pages)
        pages += p;
    size_t size = size_t(pages * BLOB_PAGE);
    // Zeroed memory already is a correct free map, as a clear bit means a free fragment.
    auto *img = static_cast<unsigned char *>(lmcalloc(1, size));
    if (!img)
        return BLOB_NO_MEMORY;
    uint32_t headlen = head_len_for(uint32_t(plen));
    uint32_t dp = r.pages[5];
    put32(img + HD_MAGIC, BLOB_MAGIC);
    put32(img + HD_TYPE, type);
    put16(img + HD_HEADLEN, uint16_t(headlen));
    put16(img + HD_NAMELEN, uint16_t(plen));
    put32(img + HD_CTL, r.pages[0]);
    put32(img + HD_KM, r.pages[1]);
    for (int i = 0; i < 3; i++) {
        put32(img + HD_HP + 4 * i, r.pages[2 + i]);
        // Starts at 1 because blob_load uses 0 in a handle to mark a cached hash area as stale.
        put32(img + HD_HGEN + 4 * i, 1);
    }
    put32(img + HD_DP, dp);
    put32(img + HD_FREE, dp * 32);
    put32(img + HD_TOTAL, dp * 32);
    put32(img + HD_LAYOUTGEN, 1);
    put32(img + HD_GROWTH, 1);
    memcpy(img + HD_NAME, path, plen + 1);
    // All ones is the value of an unused key, so the new key map names no records.
    memset(img + size_t(r.pages[0]) * BLOB_PAGE, 0xFF, size_t(r.pages[1]) * BLOB_PAGE);

    // The whole file is written under a private name and linked into place, so the path never
    // names a partial file and an existing file is left alone.
    char tmp[BLOB_MAXPATH + 32];
    snprintf(tmp, sizeof tmp, "%s-c%ld", path, long(getpid()));
    // Removes what an earlier process with the same pid may have left, which would make the
    // exclusive open below fail.
    unlink(tmp);
    int fd = open(tmp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        lmfree(img);
        return errno == EEXIST ? BLOB_EXISTS : BLOB_SYSERR;
    }
    uint32_t s = 0;
    // Attributes, contents and fsync all come before the link, so the public name appears only
    // when the data has been flushed.
    if (blob_set_attrs(fd, type) != 0 || blob_pwrite_fd(fd, img, size, 0) != 0 || fsync(fd) != 0)
        s = BLOB_SYSERR;
    lmfree(img);
    close(fd);
    if (s == 0) {
        blob_fault_point();
        // link fails if the path exists, where rename would replace the file. That makes the test
        // for an existing store and the naming of the new one a single step.
        if (link(tmp, path) != 0)
            s = errno == EEXIST ? BLOB_EXISTS : BLOB_SYSERR;
    }
    // Needed on success too: the file then keeps its public name, and its link count returns to 1.
    unlink(tmp);
    if (s != 0)
        return s;
    blob_sync_dir(path);
    blob_bump(r.counter);
    BlobHandle *h;
    // The new store is loaded like any other, so the handle starts in the mode configured for its
    // type. If this fails, the file stays in place.
    s = open_handle(path, &h);
    if (s != 0)
        return s;
    *out = h;
    return 0;
}

uint32_t BlobFileOpen(const char *path, BLOB_HANDLE *out) {
    blob_init();
    if (!out)
        return BLOB_BAD_ARGS;
    BlobHandle *h;
    uint32_t s = open_handle(path, &h);
    *out = s == 0 ? h : nullptr;
    return s;
}

// A null handle is accepted. The handle is freed here and must not be used again.
uint32_t BlobFileClose(BLOB_HANDLE h) {
    if (!h)
        return 0;
    if (h->fd >= 0)
        fsync(h->fd);
    free_handle(h);
    return 0;
}

void BlobFileDelete(const char *path) {
    blob_init();
    if (!path)
        return;
    const char *slash = strrchr(path, '/');
    if (!slash || !slash[1])
        return;
    // Handles of other processes notice the removal at their next refresh.
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        unsigned char hd[HD_LAYOUTGEN + 4];
        // The generation is written only if the file has the store's magic number, so another kind
        // of file at this path is not altered before it is removed.
        if (blob_pread_fd(fd, hd, sizeof hd, 0) == 0 && get32(hd) == BLOB_MAGIC) {
            unsigned char g[4];
            put32(g, next_gen(get32(hd + HD_LAYOUTGEN)));
            blob_pwrite_fd(fd, g, 4, HD_LAYOUTGEN);
        }
        close(fd);
    }
    each_sibling(path, [](const std::string &full, const char *rest) {
        // Takes the store itself, the name with a bare dot, and side files such as "store.7". A
        // damaged side file kept as "store.7.bad" does not match and stays.
        if (rest[0] == 0 || (rest[0] == '.' && (rest[1] == 0 || all_digits(rest + 1)))) {
            blob_fault_point();
            unlink(full.c_str());
        }
    });
}

void BlobDumpBlob(BLOB_HANDLE, int32_t) {}
void BlobDumpBlobControl(BLOB_HANDLE) {}
void BlobDumpBlobHandle(BLOB_HANDLE) {}

} // extern "C"
