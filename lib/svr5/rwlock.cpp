// Reader/writer locks over OFD byte locks of the lock file under the installation root.
#include "svr5/rwlock.h"

#include "svr5/root.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Address of slot 0 as set by rw_setbase. While it is null the pointer calls fail with EINVAL,
// though the slot-number calls work.
std::atomic<unsigned char *> base{nullptr};

// This thread's holds, oldest first: (slot, descriptor of its own open file description).
thread_local std::vector<std::pair<int, int>> holds;

// Turns a lock's address into its slot, or -1 if it lies below the base, between two slots or past
// the last one.
int slot_of(rwlock_t *p) {
    unsigned char *b = base.load(std::memory_order_acquire);
    auto *a = reinterpret_cast<unsigned char *>(p);
    if (!b || a < b)
        return -1;
    size_t d = size_t(a - b);
    if (d % sizeof(rwlock_t) != 0 || d / sizeof(rwlock_t) >= RW_NSLOTS)
        return -1;
    return int(d / sizeof(rwlock_t));
}

// Each hold opens the lock file anew, since OFD locks belong to the open file description: two
// threads then exclude each other as two processes do. A thread that holds a slot for reading must
// release it before asking for writing, or it waits on itself.
int take(int slot, short type) {
    if (slot < 0 || slot >= RW_NSLOTS)
        return EINVAL;
    int fd = rw_openfile();
    if (fd < 0)
        return errno;
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = slot;
    fl.l_len = 1;
    while (fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
        if (errno == EINTR)
            continue;
        int e = errno;
        close(fd);
        return e;
    }
    holds.emplace_back(slot, fd);
    return 0;
}

// Searches from the newest hold, so nested read holds unwind in reverse order. The list is per
// thread, so the thread that locked must also unlock; another gets EPERM.
int release(int slot) {
    for (size_t i = holds.size(); i-- > 0;) {
        if (holds[i].first == slot) {
            int fd = holds[i].second;
            holds.erase(holds.begin() + long(i));
            close(fd); // the last descriptor of the description drops its lock
            return 0;
        }
    }
    return EPERM;
}

} // namespace

extern "C" {

int rw_openfile(void) {
    std::string path = std::string(svr5_root()) + "/" + RW_LOCKFILE;
    int fd;
    do
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void rw_setbase(void *slot0) {
    base.store(static_cast<unsigned char *>(slot0), std::memory_order_release);
}

int rw_rdlock_slot(int slot) {
    return take(slot, F_RDLCK);
}
int rw_wrlock_slot(int slot) {
    return take(slot, F_WRLCK);
}
int rw_unlock_slot(int slot) {
    if (slot < 0 || slot >= RW_NSLOTS)
        return EINVAL;
    return release(slot);
}

int rw_rdlock(rwlock_t *rwlp) {
    return take(slot_of(rwlp), F_RDLCK);
}
int rw_wrlock(rwlock_t *rwlp) {
    return take(slot_of(rwlp), F_WRLCK);
}
int rw_unlock(rwlock_t *rwlp) {
    int s = slot_of(rwlp);
    return s < 0 ? EINVAL : release(s);
}

} // extern "C"
