// SVR4 file calls on Linux: typed stat and statvfs, getdents with ordinal positions, OFD record
// locks and mappings that survive a shrinking file.
#include "svr5/fs.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

struct TypeName {
    unsigned long magic;
    const char *name;
};

// Local disk and memory file systems keep UNIX owners, groups and modes: they are all "ufs".
constexpr TypeName kTypes[] = {
    {0xEF53, "ufs"},      // ext2, ext3, ext4
    {0x58465342, "ufs"},  // xfs
    {0x9123683E, "ufs"},  // btrfs
    {0x01021994, "ufs"},  // tmpfs
    {0x794C7630, "ufs"},  // overlay
    {0x2FC12FC1, "ufs"},  // zfs
    {0xF2F52010, "ufs"},  // f2fs
    {0x3153464A, "ufs"},  // jfs
    {0x52654973, "ufs"},  // reiserfs
    {0x3434, "ufs"},      // nilfs
    {0xCA451A4E, "ufs"},  // bcachefs
    {0x858458F6, "ufs"},  // ramfs
    {0x482B, "ufs"},      // hfsplus
    {0x6969, "nfs"},      // nfs
    {0x9660, "cdfs"},     // iso9660
    {0x15013346, "cdfs"}, // udf
};

void copy_type(char *out, long f_type) {
    snprintf(out, SVR5_FSTYPSZ, "%s", svr5_fstypename(f_type));
}

void fill_stat(const struct stat &s, struct svr5_stat *b) {
    b->st_dev = s.st_dev;
    b->st_ino = s.st_ino;
    b->st_mode = s.st_mode;
    b->st_nlink = uint32_t(s.st_nlink);
    b->st_uid = s.st_uid;
    b->st_gid = s.st_gid;
    b->st_rdev = s.st_rdev;
    b->st_size = s.st_size;
    b->st_atime_ = s.st_atime;
    b->st_mtime_ = s.st_mtime;
    b->st_ctime_ = s.st_ctime;
    b->st_blksize = s.st_blksize;
    b->st_blocks = s.st_blocks;
}

void fill_vfs(const struct statvfs &v, const struct statfs &f, struct svr5_statvfs *b) {
    memset(b, 0, sizeof *b);
    b->f_bsize = v.f_bsize;
    b->f_frsize = v.f_frsize;
    b->f_blocks = v.f_blocks;
    b->f_bfree = v.f_bfree;
    b->f_bavail = v.f_bavail;
    b->f_files = v.f_files;
    b->f_ffree = v.f_ffree;
    b->f_favail = v.f_favail;
    b->f_fsid = v.f_fsid;
    b->f_flag = v.f_flag;
    b->f_namemax = v.f_namemax;
    copy_type(b->f_basetype, long(f.f_type));
}

void fill_label(int fd, struct svr5_statvfs *b) {
    char label[FSLABEL_MAX + 1] = {};
    if (ioctl(fd, FS_IOC_GETFSLABEL, label) == 0) {
        size_t n = strnlen(label, SVR5_FSTRSZ - 1);
        memcpy(b->f_fstr, label, n);
        b->f_fstr[n] = '\0';
    }
}

// Per open directory: the kernel cookie at which each ordinal position starts.
struct DirState {
    uint64_t dev = 0, ino = 0;
    std::vector<int64_t> cookie{0};
    uint32_t pos = 0;
    int64_t kpos = 0; // where the kernel's position of the descriptor is
    bool ended = false;
};

std::mutex dir_mutex;
std::unordered_map<int, DirState> dirs;

struct linux_dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

DirState *dir_state(int fd) {
    struct stat s;
    if (fstat(fd, &s) != 0)
        return nullptr;
    if (!S_ISDIR(s.st_mode)) {
        errno = ENOTDIR;
        return nullptr;
    }
    DirState &d = dirs[fd];
    if (d.dev != s.st_dev || d.ino != s.st_ino) {
        d = DirState{};
        d.dev = s.st_dev;
        d.ino = s.st_ino;
    }
    return &d;
}

// One getdents64 from ordinal d.pos; the records are handed to fn; returns bytes read or -1.
template <typename Fn> long read_kernel(int fd, DirState &d, char *tmp, size_t size, Fn fn) {
    // A seek makes some file systems (ext4 with hashed directories) rebuild their read state.
    if (d.kpos != d.cookie[d.pos] && lseek(fd, d.cookie[d.pos], SEEK_SET) < 0)
        return -1;
    d.kpos = d.cookie[d.pos];
    long n = syscall(SYS_getdents64, fd, tmp, size);
    if (n <= 0) {
        if (n == 0)
            d.ended = true;
        return n;
    }
    bool taking = true;
    for (long off = 0; off < n;) {
        auto *e = reinterpret_cast<linux_dirent64 *>(tmp + off);
        if (e->d_reclen == 0 || off + e->d_reclen > n)
            break;
        d.kpos = e->d_off;
        off += e->d_reclen;
        if (!taking || !(taking = fn(e)))
            continue;
        if (d.pos + 1 == d.cookie.size())
            d.cookie.push_back(e->d_off);
        else
            d.cookie[d.pos + 1] = e->d_off;
        d.pos++;
    }
    return n;
}

// Mappings registered for the SIGBUS repair.
constexpr int kMaps = 4096;
struct MapSlot {
    std::atomic<uintptr_t> addr{0};
    std::atomic<size_t> len{0};
    std::atomic<int> stale{0};
};
MapSlot maps[kMaps];
struct sigaction prev_bus;
std::once_flag bus_once;

void on_sigbus(int sig, siginfo_t *info, void *ctx) {
    auto a = reinterpret_cast<uintptr_t>(info->si_addr);
    for (MapSlot &m : maps) {
        uintptr_t base = m.addr.load(std::memory_order_acquire);
        size_t len = m.len.load(std::memory_order_acquire);
        if (base == 0 || a < base || a >= base + len)
            continue;
        uintptr_t page = a & ~uintptr_t(sysconf(_SC_PAGESIZE) - 1);
        void *r = mmap(reinterpret_cast<void *>(page), base + len - page, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (r != MAP_FAILED) {
            m.stale.store(1, std::memory_order_release);
            return;
        }
        break;
    }
    if (prev_bus.sa_flags & SA_SIGINFO) {
        if (prev_bus.sa_sigaction)
            prev_bus.sa_sigaction(sig, info, ctx);
        return;
    }
    if (prev_bus.sa_handler != SIG_DFL && prev_bus.sa_handler != SIG_IGN) {
        prev_bus.sa_handler(sig);
        return;
    }
    // Default action: the fault repeats on return and ends the process.
    signal(SIGBUS, SIG_DFL);
}

void install_bus() {
    struct sigaction sa {};
    sa.sa_sigaction = on_sigbus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &prev_bus);
}

int lock_type(int type) {
    switch (type) {
    case 1:
        return F_RDLCK;
    case 2:
        return F_WRLCK;
    case 3:
        return F_UNLCK;
    default:
        return -1;
    }
}

} // namespace

extern "C" {

const char *svr5_fstypename(long f_type) {
    for (const TypeName &t : kTypes)
        if (t.magic == (unsigned long)(uint32_t)f_type)
            return t.name;
    return "unknown";
}

int svr5_stat(const char *path, struct svr5_stat *buf) {
    struct stat s;
    struct statfs f;
    if (stat(path, &s) != 0 || statfs(path, &f) != 0)
        return -1;
    fill_stat(s, buf);
    copy_type(buf->st_fstype, long(f.f_type));
    return 0;
}

int svr5_fstat(int fd, struct svr5_stat *buf) {
    struct stat s;
    struct statfs f;
    if (fstat(fd, &s) != 0 || fstatfs(fd, &f) != 0)
        return -1;
    fill_stat(s, buf);
    copy_type(buf->st_fstype, long(f.f_type));
    return 0;
}

int svr5_statvfs(const char *path, struct svr5_statvfs *buf) {
    struct statvfs v;
    struct statfs f;
    if (statvfs(path, &v) != 0 || statfs(path, &f) != 0)
        return -1;
    fill_vfs(v, f, buf);
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        fill_label(fd, buf);
        close(fd);
    }
    return 0;
}

int svr5_fstatvfs(int fd, struct svr5_statvfs *buf) {
    struct statvfs v;
    struct statfs f;
    if (fstatvfs(fd, &v) != 0 || fstatfs(fd, &f) != 0)
        return -1;
    fill_vfs(v, f, buf);
    fill_label(fd, buf);
    return 0;
}

int svr5_getdents(int fd, void *buf, size_t size) {
    std::lock_guard<std::mutex> g(dir_mutex);
    DirState *d = dir_state(fd);
    if (!d)
        return -1;
    if (size > 1 << 20)
        size = 1 << 20;
    static std::vector<char> tmp;
    if (tmp.size() < size)
        tmp.resize(size);
    auto *out = static_cast<char *>(buf);
    size_t used = 0;
    long n = read_kernel(fd, *d, tmp.data(), size, [&](linux_dirent64 *e) {
        size_t namelen = strlen(e->d_name);
        size_t rec = SVR5_DIRENT_RECLEN(namelen);
        if (used + rec > size)
            return false;
        auto *r = reinterpret_cast<svr5_dirent *>(out + used);
        memset(r, 0, rec);
        r->d_ino = e->d_ino;
        r->d_off = d->pos + 1;
        r->d_reclen = uint16_t(rec);
        memcpy(r->d_name, e->d_name, namelen + 1);
        used += rec;
        return true;
    });
    if (n < 0)
        return -1;
    return int(used);
}

long svr5_dirtell(int fd) {
    std::lock_guard<std::mutex> g(dir_mutex);
    DirState *d = dir_state(fd);
    return d ? long(d->pos) : -1;
}

long svr5_dirseek(int fd, long pos) {
    if (pos < 0 || pos > long(UINT32_MAX)) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> g(dir_mutex);
    DirState *d = dir_state(fd);
    if (!d)
        return -1;
    if (size_t(pos) < d->cookie.size()) {
        d->pos = uint32_t(pos);
        return pos;
    }
    d->pos = uint32_t(d->cookie.size() - 1);
    std::vector<char> tmp(32768);
    while (d->pos < uint32_t(pos)) {
        long n = read_kernel(fd, *d, tmp.data(), tmp.size(),
                             [&](linux_dirent64 *) { return d->pos < uint32_t(pos); });
        if (n < 0)
            return -1;
        if (n == 0)
            break;
    }
    return long(d->pos);
}

void svr5_dirforget(int fd) {
    std::lock_guard<std::mutex> g(dir_mutex);
    dirs.erase(fd);
}

int svr5_setlk(int fd, int type, int whence, off_t start, off_t len, int wait) {
    int t = lock_type(type);
    if (t < 0 || whence < 0 || whence > 2) {
        errno = EINVAL;
        return -1;
    }
    struct flock fl {};
    fl.l_type = short(t);
    fl.l_whence = short(whence);
    fl.l_start = start;
    fl.l_len = len;
    fl.l_pid = 0;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
            return 0;
        if (errno == EINTR && wait)
            continue;
        if (errno == EACCES)
            errno = EAGAIN;
        return -1;
    }
}

int svr5_getlk(int fd, int type, int whence, off_t start, off_t len) {
    int t = lock_type(type);
    if (t < 0 || t == F_UNLCK || whence < 0 || whence > 2) {
        errno = EINVAL;
        return -1;
    }
    struct flock fl {};
    fl.l_type = short(t);
    fl.l_whence = short(whence);
    fl.l_start = start;
    fl.l_len = len;
    fl.l_pid = 0;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return -1;
    return fl.l_type != F_UNLCK;
}

void *svr5_mapfile(int fd, size_t len) {
    if (len == 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::call_once(bus_once, install_bus);
    void *p = mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return nullptr;
    for (MapSlot &m : maps) {
        uintptr_t expect = 0;
        if (m.addr.load(std::memory_order_relaxed) == 0) {
            m.len.store(len, std::memory_order_relaxed);
            m.stale.store(0, std::memory_order_relaxed);
            if (m.addr.compare_exchange_strong(expect, reinterpret_cast<uintptr_t>(p),
                                               std::memory_order_release))
                return p;
        }
    }
    // No slot to guard it: a mapping the handler cannot repair is not handed out.
    munmap(p, len);
    errno = ENOMEM;
    return nullptr;
}

int svr5_mapstale(const void *addr) {
    auto a = reinterpret_cast<uintptr_t>(addr);
    for (MapSlot &m : maps)
        if (m.addr.load(std::memory_order_acquire) == a)
            return m.stale.load(std::memory_order_acquire);
    return 0;
}

int svr5_unmapfile(void *addr, size_t len) {
    auto a = reinterpret_cast<uintptr_t>(addr);
    for (MapSlot &m : maps) {
        if (m.addr.load(std::memory_order_acquire) == a) {
            m.addr.store(0, std::memory_order_release);
            break;
        }
    }
    return munmap(addr, len);
}

} // extern "C"
