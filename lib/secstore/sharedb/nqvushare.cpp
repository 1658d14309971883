// The Share_* calls: one share manager per process behind a C interface with small integer
// results. Share passwords are hashed on their way in; every write of a print queue moves the
// printer-share change counter in the shared memory.
#include "sharemgr.h"

#include "core/alloc.h"
#include "core/crypto.h"
#include "core/ini.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/util.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

ShareManager manager;

int result_of(NTSTATUS r, NTSTATUS none) {
    return r == 0 ? 1 : r == none ? 0 : -1;
}

bool attach() {
    return shared_memory_attached || Shmem_attach() == 0;
}

std::atomic_ref<uint32_t> printer_counter() {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(Scnts + SC_PRINTCHANGE));
}

void bump_printer_counter() {
    if (!attach() || !Scnts)
        return;
    auto c = printer_counter();
    uint32_t v = c.load(std::memory_order_relaxed), n;
    do
        n = v + 1 == 0 ? 1 : v + 1;
    while (!c.compare_exchange_weak(v, n, std::memory_order_relaxed));
}

void hash_password(SHAREENTRY *e) {
    char clear[sizeof e->passwd];
    memcpy(clear, e->passwd, sizeof clear);
    clear[sizeof clear - 1] = 0;
    const char *h = libozkFunction001(clear, nullptr);
    memset(clear, 0, sizeof clear);
    if (!h)
        return;
    memset(e->passwd, 0, sizeof e->passwd);
    strncpy(e->passwd, h, sizeof e->passwd - 1);
    e->passwd_encrypted = 1;
}

// Moves a damaged database and its side files aside under "<name>.damaged-<seconds>".
void set_aside(const std::string &path) {
    std::string suffix = ".damaged-" + std::to_string(long(time(nullptr)));
    size_t slash = path.rfind('/');
    std::string dir = path.substr(0, slash), base = path.substr(slash + 1);
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.compare(0, base.size(), base) != 0)
            continue;
        std::string rest = n.substr(base.size());
        bool side = rest.size() > 1 && rest[0] == '.' &&
                    rest.find_first_not_of("0123456789", 1) == std::string::npos;
        if (rest.empty() || side) {
            std::string full = dir + "/" + n;
            rename(full.c_str(), (full + suffix).c_str());
        }
    }
    closedir(d);
}

// Open with 0x100: a new database only when there is none, or when the file cannot be used.
int open_or_replace() {
    std::string path = ShareManager::Path();
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? result_of(manager.Create(), 0) : -1;
    if (BlobLockStore(5, BLOB_LOCK_WRITE) != 0)
        return -1;
    BLOB_HANDLE h = nullptr;
    uint32_t result = 0;
    uint32_t s = BlobFileOpenWithCheck(path.c_str(), 5, &h, &result, nullptr);
    bool damaged = result == 3;
    if (s == 0) {
        uint32_t size = 0, w1, w2;
        void *buf = nullptr;
        if (BlobRefreshHash(h, ShareManager::blob_hash, &size, &buf, &w1, &w2) == 0)
            damaged = size < 16 || (static_cast<unsigned char *>(buf)[0] |
                                    static_cast<unsigned char *>(buf)[1] << 8 |
                                    static_cast<unsigned char *>(buf)[2] << 16 |
                                    static_cast<unsigned char *>(buf)[3] << 24) != 1;
        lmfree(buf);
        BlobFileClose(h);
    }
    int r;
    if (damaged) {
        set_aside(path);
        r = result_of(manager.Create(), 0);
    } else if (s == 0) {
        r = result_of(manager.Open(), 0);
    } else {
        r = -1;
    }
    BlobUnlockStore(5);
    return r;
}

} // namespace

extern "C" {

SHAREENTRY *Share_se_alloc(void) {
    return static_cast<SHAREENTRY *>(lmcalloc(1, sizeof(SHAREENTRY)));
}

void Share_se_free(SHAREENTRY *entry) {
    if (entry)
        lmfree(entry);
}

int Share_open(int flags) {
    if (flags & SHARE_OPEN_CREATE)
        return result_of(manager.Create(), 0);
    if (manager.Open() == 0)
        return 1;
    if (!(flags & SHARE_OPEN_CREATE_ON_FAIL))
        return -1;
    return open_or_replace();
}

NTSTATUS Share_close(void) {
    return manager.Close();
}

int Share_match(const char *name, SHAREENTRY *entry) {
    if (!manager.IsOpen())
        return -1;
    return result_of(manager.Fetch(name, entry, nullptr, nullptr, 1), STATUS_OBJECT_NAME_NOT_FOUND);
}

int Share_read_sharename(const char *name, SHAREENTRY *entry) {
    return Share_match(name, entry);
}

int Share_read_next(SHAREENTRY *entry) {
    if (!manager.IsOpen() || !entry)
        return -1;
    return result_of(manager.Enum(entry), STATUS_NO_MORE_ENTRIES);
}

int Share_read_next_printer(SHAREENTRY *entry) {
    int r;
    while ((r = Share_read_next(entry)) == 1)
        if (entry->type == 1 && !(entry->perm & (SHARE_PERM_UNSHARED | SHARE_PERM_PENDDEL)))
            return 1;
    return r;
}

int Share_read_physname(const char *path, SHAREENTRY *entry) {
    if (!path)
        return -1;
    int r;
    while ((r = Share_read_next(entry)) == 1)
        if (strcmpi(entry->physname, path) == 0)
            return 1;
    return r;
}

int Share_write_entry(SHAREENTRY *entry, int hash) {
    if (!manager.IsOpen() || !entry)
        return -1;
    Share_sanitize(entry);
    if (entry->passwd[0] && hash)
        hash_password(entry);
    NTSTATUS r = manager.Replace(entry);
    if (r == STATUS_OBJECT_NAME_NOT_FOUND)
        r = manager.Store(entry);
    if (entry->type == 1)
        bump_printer_counter();
    return r == 0 ? 1 : -1;
}

int Share_write_new(SHAREENTRY *entry, int hash) {
    if (!manager.IsOpen() || !entry)
        return -1;
    Share_sanitize(entry);
    if (entry->passwd[0]) {
        if (hash)
            hash_password(entry);
        else
            entry->passwd_encrypted = 0;
    }
    NTSTATUS r = manager.Store(entry);
    if (entry->type == 1)
        bump_printer_counter();
    return r == 0 ? 1 : -1;
}

int Share_delete_sharename(const char *name) {
    if (!manager.IsOpen())
        return -1;
    return manager.Delete(name) == 0 ? 1 : -1;
}

int Share_enum(void *buffer, int size, uint32_t *resume, int *count) {
    if (count)
        *count = -1;
    if (!buffer || !resume || !count || size < SHAREENTRY_SIZE)
        return -1;
    int capacity = size / SHAREENTRY_SIZE, n = 0, r = 0;
    SHAREENTRY e;
    memset(&e, 0, sizeof e);
    e.resume_key = *resume;
    while (n < capacity) {
        if ((r = Share_read_next(&e)) != 1)
            break;
        memcpy(static_cast<unsigned char *>(buffer) + size_t(n) * SHAREENTRY_SIZE, &e,
               SHAREENTRY_SIZE);
        n++;
    }
    if (r == -1)
        return -1;
    *resume = e.resume_key;
    *count = n;
    return n > 0 ? 0 : -1;
}

int Share_printer_info_changed(uint32_t *counter) {
    if (!counter || !attach() || !Scnts)
        return 1;
    uint32_t v = printer_counter().load(std::memory_order_relaxed);
    if (v == *counter)
        return 0;
    *counter = v;
    return 1;
}

} // extern "C"
