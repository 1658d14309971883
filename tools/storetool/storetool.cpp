// storetool: looks into and repairs the blob files of the stores: a file's layout, key table,
// block map and hash areas, single records, growth, the store's check and repair, record sizes
// and shrinking. Raw reads of a store's file are made under the store's read lock, so a growth
// by the server is never half seen; one storetool runs at a time, under /tmp/storetool.lck.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/ntbytes.h"
#include "core/shmem.h"
#include "svc/extinit.h"
#include "secstore/blob.h"
#include "secstore/bloblayout.h"

namespace {

using ozkbytes::ld16;
using ozkbytes::ld32;

const char kLockFile[] = "/tmp/storetool.lck";
const size_t kPathMax = 1024;

int usage() {
    static const char *const lines[][2] = {
        {"-A", "ACL store"},
        {"-B", "Builtin accounts store"},
        {"-C", "Change log"},
        {"-D name", "SAM domain 'name'"},
        {"-E", "Share store"},
        {"-R", "Registry store"},
        {"-F filename", "BLOB file 'filename'"},
        {"-L", "LSA"},
        {nullptr, nullptr},
        {"-b", "dump block map"},
        {"-c", "check blob file"},
        {"-d #", "delete key '#'"},
        {"-G #", "grow the BLOB data portion by '#' pages"},
        {"-h #", "'#' identifies the selected hash table"},
        {"-k #", "use BLOB key '#'"},
        {"-K", "dump the BLOB key table"},
        {"-q", "shrink the BLOB file"},
        {"-S", "dump BLOB record sizes"},
        {"-s", "dump BLOB file statistics"},
        {"-t #", "use BLOB type '#'"},
        {"-v", "dump verbose information"},
        {"-1 #", "blob argument 1 is '#'"},
        {"-2 #", "blob argument 2 is '#'"},
    };
    fprintf(stderr, "usage: storetool [ -A | -B | -C | -D domainname | -E | -R | -F filename | -L "
                    "][ options ]\n");
    for (const auto &l : lines) {
        if (l[0])
            fprintf(stderr, "\t%s\t%s\n", l[0], l[1]);
        else
            fprintf(stderr, "\n");
    }
    return 2;
}

const char *type_name(uint32_t type) {
    switch (type) {
    case 0:
        return "ACL data store";
    case 1:
        return "SAM data store";
    case 2:
        return "LSA data store";
    case 4:
        return "Registry data store";
    case 5:
        return "Share data store";
    default:
        return "unknown data store";
    }
}

// The operations in the order that decides which one runs.
enum Op {
    OP_NONE,
    OP_LAYOUT,
    OP_KEYS,
    OP_BLOCKS,
    OP_GROW,
    OP_DELETE,
    OP_HASH,
    OP_FETCH,
    OP_CHECK,
    OP_SIZES,
    OP_SHRINK
};

struct Tool {
    std::string path = "/bogus_file_name";
    int type = -1;
    bool verbose = false;
    bool given[OP_SHRINK + 1] = {};
    long key = 0, grow = 0, del = 0;
    unsigned long area = 0;
    BLOB_HANDLE h = nullptr;
    int fd = -1;
    uint64_t size = 0;
    unsigned char page[BLOB_PAGE];
    // Layout from the control page, checked against the file's size.
    uint32_t ctl = 0, km = 0, hp[3] = {}, dp = 0, headlen = 0;
};

// The control page's areas must lie inside the file before any of them is read.
bool check_layout(Tool &t) {
    const unsigned char *p = t.page;
    t.headlen = ld16(p + BLOB_HD_HEADLEN);
    t.ctl = ld32(p + BLOB_HD_CTL);
    t.km = ld32(p + BLOB_HD_KM);
    for (int i = 0; i < 3; i++)
        t.hp[i] = ld32(p + BLOB_HD_HP + 4 * i);
    t.dp = ld32(p + BLOB_HD_DP);
    uint64_t pages = uint64_t(t.ctl) + t.km + t.hp[0] + t.hp[1] + t.hp[2] + t.dp;
    bool ok = t.ctl > 0 && pages * BLOB_PAGE <= t.size &&
              uint64_t(t.headlen) + uint64_t(t.dp) * 4 <= uint64_t(t.ctl) * BLOB_PAGE;
    for (int i = 0; ok && i < 3; i++)
        ok = ld32(p + BLOB_HD_HLEN + 4 * i) <= uint64_t(t.hp[i]) * BLOB_PAGE;
    if (!ok)
        fprintf(stderr, "the control page of %s does not describe a file of %llu bytes\n",
                t.path.c_str(), (unsigned long long)t.size);
    return ok;
}

// Reads len bytes at off into a new buffer; null after a message.
unsigned char *read_area(Tool &t, uint64_t off, size_t len, const char *what) {
    auto *buf = static_cast<unsigned char *>(lmmalloc(len ? len : 1));
    if (!buf) {
        fprintf(stderr, "malloc of %ld bytes failed: %s\n", long(len), strerror(errno));
        return nullptr;
    }
    if (lseek(t.fd, off_t(off), SEEK_SET) < 0) {
        fprintf(stderr, "seek to offset %ld failed:%s\n", long(off), strerror(errno));
        lmfree(buf);
        return nullptr;
    }
    ssize_t n = read(t.fd, buf, len);
    if (n != ssize_t(len)) {
        fprintf(stderr, "read of %s failed: %s\n", what, n < 0 ? strerror(errno) : "short read");
        lmfree(buf);
        return nullptr;
    }
    return buf;
}

int layout(Tool &t) {
    const unsigned char *p = t.page;
    if (t.verbose) {
        char name[BLOB_PAGE - BLOB_HD_NAME + 1];
        memcpy(name, p + BLOB_HD_NAME, sizeof name - 1);
        name[sizeof name - 1] = 0;
        printf("BLOB: %s: %s\n\n", type_name(ld32(p + BLOB_HD_TYPE)), name);
    }
    printf("FIELD\t\tPAGES\tOFFSETS\t\t\tSIZE\n");
    printf("block map\t%ld.\t%ld.\t0x%6lx\t%ld.\t0x%6lx\n", long(t.ctl), long(t.headlen),
           long(t.headlen), long(t.dp) * 4, long(t.dp) * 4);
    long off = long(t.ctl) * BLOB_PAGE, len = long(t.km) * BLOB_PAGE;
    printf("key table\t%ld.\t%ld.\t0x%6lx\t%ld.\t0x%6lx\n", long(t.km), off, off, len, len);
    off += len;
    for (int i = 0; i < 3; i++) {
        long used = ld32(p + BLOB_HD_HLEN + 4 * i);
        printf("hash table %d\t%ld.\t%ld.\t0x%6lx\t%ld.\t0x%6lx\n", i, long(t.hp[i]), off, off,
               used, used);
        off += long(t.hp[i]) * BLOB_PAGE;
    }
    len = long(t.dp) * BLOB_PAGE;
    printf("data pages\t%d.\t%ld.\t0x%6lx\t%ld.\t0x%6lx\n", int(t.dp), off, off, len, len);
    long total = ld32(p + BLOB_HD_TOTAL), nfree = ld32(p + BLOB_HD_FREE);
    printf("total fragments = %ld, free fragments = %ld (%ld%s)\n", total, nfree,
           total ? nfree * 100 / total : 0, "%");
    size_t klen = size_t(t.km) * BLOB_PAGE;
    unsigned char *keys = read_area(t, uint64_t(t.ctl) * BLOB_PAGE, klen, "key table");
    if (!keys)
        return 1;
    long nkeys = long(t.km) * BLOB_KEYS_PER_PAGE, free_keys = 0;
    for (long k = 0; k < nkeys; k++)
        free_keys += ld32(keys + 4 * k) == BLOB_KEY_FREE;
    lmfree(keys);
    printf("%d key slots free out of %d total keys (%d%%)\n", int(free_keys), int(nkeys),
           int(nkeys ? free_keys * 100 / nkeys : 0));
    if (t.verbose) {
        printf("\nstructure modification count = %ld\n", long(ld32(p + BLOB_HD_LAYOUTGEN)));
        printf("key modification count = %ld\n", long(ld32(p + BLOB_HD_GROWTH)));
        for (int i = 0; i < 3; i++)
            printf("hash table %d modification count = %ld\n", i,
                   long(ld32(p + BLOB_HD_HGEN + 4 * i)));
    }
    return 0;
}

int key_table(Tool &t) {
    unsigned char *keys =
        read_area(t, uint64_t(t.ctl) * BLOB_PAGE, size_t(t.km) * BLOB_PAGE, "key table");
    if (!keys)
        return 1;
    if (t.verbose)
        printf("Key\tOffset\n");
    uint32_t nkeys = t.km * BLOB_KEYS_PER_PAGE;
    for (uint32_t k = 0; k < nkeys; k++) {
        uint32_t off = ld32(keys + 4 * size_t(k));
        if (off == BLOB_KEY_FREE)
            continue;
        if (t.verbose)
            printf("%x\t0x%lx\n", k, long(off));
        else
            printf("%d\n", int(k));
    }
    lmfree(keys);
    return 0;
}

int block_map(Tool &t) {
    unsigned char *map = read_area(t, t.headlen, size_t(t.dp) * 4, "block map");
    if (!map)
        return 1;
    if (t.verbose)
        printf("x means fragment in use; - means fragment is free\n");
    printf("OFFSET\t\tlowest 128 byte fragment\n");
    uint64_t first = uint64_t(t.ctl) + t.km + t.hp[0] + t.hp[1] + t.hp[2];
    for (uint32_t pg = 0; pg < t.dp; pg++) {
        std::string line;
        for (uint32_t f = 0; f < BLOB_FRAGS_PER_PAGE; f++) {
            uint32_t bit = pg * BLOB_FRAGS_PER_PAGE + f;
            line += (map[bit >> 3] >> (bit & 7)) & 1 ? 'x' : '-';
            if (f % 8 == 7)
                line += "    ";
        }
        printf("0x%8lx\t%s\n", long((first + pg) * BLOB_PAGE), line.c_str());
    }
    lmfree(map);
    return 0;
}

int hash_area(Tool &t) {
    void *buf = nullptr;
    uint32_t len = 0, w1 = 0, w2 = 0;
    uint32_t s = BlobRefreshHash(t.h, uint32_t(t.area), &len, &buf, &w1, &w2);
    if (s != 0) {
        fprintf(stderr, "BlobReadHash of table %d failed with: %s\n", int(t.area),
                BlobStatusMessage(s));
        BlobFree(t.h, buf);
        return 1;
    }
    int rc = 0;
    const auto *p = static_cast<const unsigned char *>(buf);
    if (!t.verbose) {
        if (fwrite(p, 1, len, stdout) != len || fflush(stdout) != 0) {
            fprintf(stderr, "error on fwrite of hash table: %s\n", strerror(errno));
            rc = 1;
        }
    } else if (t.area == 0) {
        printf(" Rid UserAccount DisplayInfo Name   Name                 Key Type Rank\n");
        printf("     Control     Size        Length Prefix\n");
        for (uint32_t off = 0; off + 48 <= len; off += 48) {
            const unsigned char *e = p + off;
            if (ld32(e) == 0xFFFFFFFFu)
                continue;
            char prefix[21];
            memcpy(prefix, e + 16, 20);
            prefix[20] = 0;
            printf("%4d %10d %10d %5d <%20s> %4d %4d %4d\n", int(ld32(e)), int(ld32(e + 4)),
                   int(ld32(e + 8)), int(ld32(e + 12)), prefix, int(ld32(e + 36)),
                   int(ld32(e + 40)), int(ld32(e + 44)));
        }
    } else {
        printf("Hash decoding not implemented yet\n");
    }
    if (t.verbose)
        printf("hash argument 1 = %d; hash argument 2 = %d\n", int(w1), int(w2));
    BlobFree(t.h, buf);
    return rc;
}

int fetch(Tool &t) {
    uint32_t len = 0;
    void *data = nullptr;
    uint32_t s = BlobFetch(t.h, int32_t(t.key), &len, &data, nullptr, 0);
    if (s != 0) {
        fprintf(stderr, "BlobFetch of table %d failed with: %s\n", int(t.key),
                BlobStatusMessage(s));
        return 1;
    }
    int rc = 0;
    if (fwrite(data, 1, len, stdout) != len || fflush(stdout) != 0) {
        fprintf(stderr, "error on fwrite of BLOB %d: %s\n", int(t.key), strerror(errno));
        rc = 1;
    }
    BlobFree(t.h, data);
    return rc;
}

int sizes(Tool &t) {
    long count = 0, bytes = 0, longest = 0, shortest = 100000;
    for (int32_t k = 0;; k++) {
        uint32_t len = 0;
        void *data = nullptr;
        uint32_t s = BlobFetch(t.h, k, &len, &data, nullptr, 0);
        if (s == BLOB_KEY_RANGE)
            break;
        if (s == BLOB_KEY_NOT_USED)
            continue;
        if (s != 0) {
            fprintf(stderr, "BlobFetch of table %d failed with: %s\n", int(k),
                    BlobStatusMessage(s));
            return 1;
        }
        BlobFree(t.h, data);
        count++;
        bytes += len;
        longest = long(len) > longest ? long(len) : longest;
        shortest = long(len) < shortest ? long(len) : shortest;
    }
    if (count == 0)
        shortest = 0;
    printf("%ld records use %ld bytes for an average of %ld bytes per record.\n", count, bytes,
           count ? bytes / count : 0);
    printf("longest record: %ld bytes; shortest record: %ld bytes\n", longest, shortest);
    return 0;
}

int shrink(Tool &t) {
    if (Shmem_attach() == 0) {
        Shmem_detach();
        fprintf(stderr, "Stop the server before running this command.\n");
        return 1;
    }
    switch (BlobFileShrink(t.h)) {
    case 0:
        printf("The blobfile has been shrunk.\n");
        return 0;
    case 1:
        printf("The blobfile is already shrunk.  No additional space can be freed.\n");
        return 0;
    default:
        fprintf(stderr, "An error occurred while shrinking the blofile.\n");
        return 1;
    }
}

int check(Tool &t) {
    BLOB_HANDLE h = nullptr;
    uint32_t result = 0;
    uint32_t s = BlobFileOpenWithCheck(t.path.c_str(), uint32_t(t.type), &h, &result, stdout);
    fflush(stdout);
    if (s != 0) {
        fprintf(stderr, "BlobFileOpenWithCheck of file %s failed with: %s\n", t.path.c_str(),
                BlobStatusMessage(s));
        return result ? int(result) : 1;
    }
    BlobFileClose(h);
    return int(result);
}

// Opens the lock file without following a link. For root, a file there that is not a regular
// file owned by root (a link, or a file another user planted to hold the lock) is removed and
// replaced by one of its own.
int open_lock() {
    int fd = open(kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (geteuid() != 0)
        return fd;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    if (lstat(kLockFile, &st) == 0 && unlink(kLockFile) != 0 && errno != ENOENT)
        return -1;
    return open(kLockFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool parse_number(const char *s, long *out) {
    char *end;
    errno = 0;
    long v = strtol(s, &end, 0);
    if (errno || end == s || *end)
        return false;
    *out = v;
    return true;
}

int run(Tool &t, Op op) {
    // Operations that change the file hold the store's write lock, raw reads its read lock; a
    // file named with -F has no store lock and relies on the tool's own lock.
    bool writes = op == OP_GROW || op == OP_DELETE || op == OP_SHRINK || op == OP_CHECK;
    bool locked = t.type >= 0 &&
                  BlobLockStore(uint32_t(t.type), writes ? BLOB_LOCK_WRITE : BLOB_LOCK_READ) == 0;
    int rc = 0;
    if (op == OP_CHECK) {
        rc = check(t);
    } else if (uint32_t s = BlobFileOpen(t.path.c_str(), &t.h); s != 0) {
        fprintf(stderr, "error opening BLOB file %s: %s\n", t.path.c_str(), BlobStatusMessage(s));
        rc = 1;
    } else {
        struct stat st;
        t.fd = open(t.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (t.fd < 0 || fstat(t.fd, &st) != 0) {
            fprintf(stderr, "read of blob file %s failed with: %s\n", t.path.c_str(),
                    strerror(errno));
            rc = 1;
        } else if (t.size = uint64_t(st.st_size), lseek(t.fd, 0, SEEK_SET) < 0) {
            fprintf(stderr, "lseek in blob file %s failed with: %s\n", t.path.c_str(),
                    strerror(errno));
            rc = 1;
        } else if (read(t.fd, t.page, sizeof t.page) != ssize_t(sizeof t.page)) {
            fprintf(stderr, "read of blob file %s failed with: %s\n", t.path.c_str(),
                    errno ? strerror(errno) : "short read");
            rc = 1;
        } else if ((op == OP_LAYOUT || op == OP_KEYS || op == OP_BLOCKS) && !check_layout(t)) {
            rc = 1;
        } else {
            uint32_t s2;
            switch (op) {
            case OP_LAYOUT:
                rc = layout(t);
                break;
            case OP_KEYS:
                rc = key_table(t);
                break;
            case OP_BLOCKS:
                rc = block_map(t);
                break;
            case OP_GROW: {
                BlobGrowth g{};
                g.data = uint32_t(t.grow);
                if ((s2 = BlobGrowBlobFile(t.h, &g)) != 0) {
                    fprintf(stderr, "BlobGrowFile failed with: %s\n", BlobStatusMessage(s2));
                    rc = 1;
                }
                break;
            }
            case OP_DELETE:
                if ((s2 = BlobDelete(t.h, int32_t(t.del))) != 0) {
                    fprintf(stderr, "BlobDelete of key %d failed with: %s\n", int(t.del),
                            BlobStatusMessage(s2));
                    rc = 1;
                }
                break;
            case OP_HASH:
                rc = hash_area(t);
                break;
            case OP_FETCH:
                rc = fetch(t);
                break;
            case OP_SIZES:
                rc = sizes(t);
                break;
            case OP_SHRINK:
                rc = shrink(t);
                break;
            default:
                break;
            }
        }
        if (t.fd >= 0)
            close(t.fd);
        BlobFileClose(t.h);
    }
    if (locked)
        BlobUnlockStore(uint32_t(t.type));
    return rc;
}

} // namespace

int main(int argc, char **argv) {
    extinit();
    if (argc < 2)
        return usage();
    DebugSetProgramName("storetool");
    if (geteuid() != 0)
        fprintf(stderr, "You must be root to run this command.\n");
    struct rlimit rl = {2147483647, 2147483647};
    setrlimit(RLIMIT_FSIZE, &rl);

    Tool t;
    std::string data = std::string(getozkpath()) + "/datafiles/";
    auto select = [&](const std::string &path, int type) {
        t.path = path;
        t.type = type;
    };
    int c;
    long n;
    while ((c = getopt(argc, argv, "ABbCcD:d:EF:G:h:Lk:KqRSst:v1:2:?")) != -1) {
        switch (c) {
        case 'A':
            select(data + "acl", 0);
            break;
        case 'B':
            select(data + "Builtin", 1);
            break;
        case 'D':
            if (strlen(optarg) >= kPathMax)
                return usage();
            if (strcasecmp(optarg, "Builtin") == 0)
                select(data + "Builtin", 1);
            else
                select(std::string(getozkpath()) + "/domains/" + optarg, 1);
            break;
        case 'L':
            select(data + "lsa", 2);
            break;
        case 'C':
            select(data + "chglog.ozk", 3);
            break;
        case 'R':
            select(data + "registry", 4);
            break;
        case 'E':
            select(data + "share", 5);
            break;
        case 'F':
            if (strlen(optarg) >= kPathMax)
                return usage();
            select(optarg, -1);
            break;
        case 's':
            t.given[OP_LAYOUT] = true;
            break;
        case 'K':
            t.given[OP_KEYS] = true;
            break;
        case 'b':
            t.given[OP_BLOCKS] = true;
            break;
        case 'G':
            if (!parse_number(optarg, &t.grow) || t.grow < 0)
                return usage();
            t.given[OP_GROW] = true;
            break;
        case 'd':
            if (!parse_number(optarg, &t.del))
                return usage();
            t.given[OP_DELETE] = true;
            break;
        case 'h':
            if (!parse_number(optarg, &n))
                return usage();
            if (n < 0 || n > 2) {
                fprintf(stderr, "hash table index must be between 0 and %d\n", 2);
                return usage();
            }
            t.area = (unsigned long)n;
            t.given[OP_HASH] = true;
            break;
        case 'k':
            if (!parse_number(optarg, &t.key))
                return usage();
            t.given[OP_FETCH] = true;
            break;
        case 't':
            if (!parse_number(optarg, &n))
                return usage();
            t.given[OP_FETCH] = true;
            break;
        case 'c':
            t.given[OP_CHECK] = true;
            break;
        case 'S':
            t.given[OP_SIZES] = true;
            break;
        case 'q':
            t.given[OP_SHRINK] = true;
            break;
        case 'v':
            t.verbose = true;
            break;
        case '1':
        case '2':
            if (!parse_number(optarg, &n))
                return usage();
            break;
        default:
            return usage();
        }
    }
    if (optind < argc)
        return usage();
    Op op = OP_NONE;
    for (int o = OP_LAYOUT; o <= OP_SHRINK && op == OP_NONE; o++)
        if (t.given[o])
            op = Op(o);

    int lock = open_lock();
    if (lock < 0) {
        fprintf(stderr, "Failed to open lock file.\n");
        return 1;
    }
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int r;
    while ((r = fcntl(lock, F_OFD_SETLKW, &fl)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        fprintf(stderr, "Failed to lock lock file.\n");
        close(lock);
        return 1;
    }
    int rc = run(t, op);
    fl.l_type = F_UNLCK;
    fcntl(lock, F_OFD_SETLK, &fl);
    close(lock);
    return rc;
}
