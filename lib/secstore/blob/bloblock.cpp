// Store locks: an OFD lock on the lock-file byte of the type's reader/writer lock slot (the same
// byte the segment's reader/writer locks use, so holders with and without the segment exclude
// each other) and an in-process mutex for the threads of one process. The kernel drops the lock
// of a holder that dies.
#include "blobint.h"

#include "core/ini.h"
#include "svr5/rwlock.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Slot {
    std::mutex mu;
    int fd = -1;
    pid_t pid = 0; // process that opened fd
};
Slot slots[RW_NSLOTS];

struct Hold {
    int count = 0;
    uint32_t mode = 0;
    pid_t pid = 0;
};
thread_local Hold holds[RW_NSLOTS];

std::once_flag atfork_once;

// A child starts with free mutexes; its inherited descriptors belong to the parent's locks.
void child_reset() {
    for (Slot &s : slots)
        new (&s.mu) std::mutex;
}

// Slot of the reader/writer lock guarding a blob type.
int slot_of(uint32_t type) {
    switch (type) {
    case 0:
        return 1; // ACL store
    case 5:
        return 2; // share database
    case 4:
        return 3; // registry
    default:
        return 0; // the accounts layer
    }
}

int open_lockfile() {
    std::string path = std::string(getozkpath()) + "/" + RW_LOCKFILE;
    int fd;
    do
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        struct passwd pw, *res = nullptr;
        char buf[1024];
        if (getpwnam_r("lanman", &pw, buf, sizeof buf, &res) == 0 && res &&
            fchown(fd, res->pw_uid, res->pw_gid) != 0) {
            // Without root the file stays the caller's.
        }
        fchmod(fd, 0660);
        return fd;
    }
    do
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

extern "C" {

uint32_t BlobLockStore(uint32_t type, uint32_t mode) {
    if (type >= BLOB_NTYPES || (mode != BLOB_LOCK_READ && mode != BLOB_LOCK_WRITE))
        return BLOB_BAD_ARGS;
    std::call_once(atfork_once, [] { pthread_atfork(nullptr, nullptr, child_reset); });
    int k = slot_of(type);
    Hold &hd = holds[k];
    pid_t me = getpid();
    if (hd.pid != me)
        hd = Hold{};
    if (hd.count > 0) {
        if (mode == BLOB_LOCK_WRITE && hd.mode == BLOB_LOCK_READ)
            return BLOB_BAD_ARGS; // no upgrade inside a read hold
        hd.count++;
        return 0;
    }
    Slot &sl = slots[k];
    sl.mu.lock();
    if (sl.fd >= 0 && sl.pid != me) {
        close(sl.fd); // the parent's description; its lock stays the parent's
        sl.fd = -1;
    }
    if (sl.fd < 0) {
        sl.fd = open_lockfile();
        sl.pid = me;
        if (sl.fd < 0) {
            sl.mu.unlock();
            return BLOB_SYSERR;
        }
    }
    struct flock fl {};
    fl.l_type = mode == BLOB_LOCK_WRITE ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = k;
    fl.l_len = 1;
    while (fcntl(sl.fd, F_OFD_SETLKW, &fl) != 0) {
        if (errno == EINTR)
            continue;
        sl.mu.unlock();
        return BLOB_SYSERR;
    }
    hd.count = 1;
    hd.mode = mode;
    hd.pid = me;
    return 0;
}

uint32_t BlobUnlockStore(uint32_t type) {
    if (type >= BLOB_NTYPES)
        return BLOB_BAD_ARGS;
    int k = slot_of(type);
    Hold &hd = holds[k];
    if (hd.pid != getpid() || hd.count == 0)
        return BLOB_BAD_ARGS;
    if (--hd.count > 0)
        return 0;
    Slot &sl = slots[k];
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = k;
    fl.l_len = 1;
    uint32_t s = fcntl(sl.fd, F_OFD_SETLK, &fl) == 0 ? 0 : BLOB_SYSERR;
    hd = Hold{};
    sl.mu.unlock();
    return s;
}

uint32_t BlobStoreLockHeld(uint32_t type) {
    if (type >= BLOB_NTYPES)
        return 0;
    const Hold &hd = holds[slot_of(type)];
    return hd.pid == getpid() && hd.count > 0 ? hd.mode : 0;
}

} // extern "C"
