// LP paths under the installation root, names, the error numbers of a broken channel, and the
// whole-file helpers of the LP files.
#include "lpint.h"
#include "svr5/lp.h"
#include "svr5/root.h"

#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

// Translates system LP paths to their place under the installation root and builds the file
// operations on that translation. The lpint file functions and lp_makedir take system paths and
// map them through lp_path, so a caller must not map a path first. The remaining helpers check
// names, fold channel errors into the LP_E codes, convert text to and from line form, and build
// malloc'd lists that freelist releases. The configured temporary directory is the only state
// changed here, and a mutex guards it.
const char *Lp_Requests = "/var/spool/lp/requests";

namespace {

// Maps a leading system directory to its replacement below the root.
struct Prefix {
    const char *sys;
    const char *under_root;
};
const Prefix prefixes[] = {{"/etc/lp", "/lp/etc"}, {"/var/spool/lp", "/lp/spool"}};

constexpr size_t max_file = 1 << 20;

// The LP temporary directory the caller configured; empty: the default under the node name.
std::mutex tmpdir_mutex;
std::string tmpdir_set;

} // namespace

// Writes the mapped path into buf and returns buf. A path under neither prefix is copied
// unchanged.
extern "C" const char *lp_path(const char *path, char *buf, size_t size) {
    if (!path || !buf || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    for (const Prefix &p : prefixes) {
        size_t n = strlen(p.sys);
        // The match must end at a slash or at the end of the path: "/etc/lp/x" becomes the root
        // plus "/lp/etc/x", while "/etc/lpx" is not taken for a path below /etc/lp.
        if (strncmp(path, p.sys, n) == 0 && (path[n] == '/' || path[n] == '\0')) {
            int len = snprintf(buf, size, "%s%s%s", svr5_root(), p.under_root, path + n);
            if (len < 0 || (size_t)len >= size) {
                errno = ENAMETOOLONG;
                return nullptr;
            }
            return buf;
        }
    }
    if (strlen(path) >= size) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    strcpy(buf, path);
    return buf;
}

extern "C" void lp_settmpdir(const char *dir) {
    std::lock_guard<std::mutex> g(tmpdir_mutex);
    tmpdir_set = dir ? dir : "";
}

// Gives the directory as a system path, not mapped, without trailing slashes.
extern "C" const char *lp_tmpdir(char *buf, size_t size) {
    std::unique_lock<std::mutex> g(tmpdir_mutex);
    // A copy is taken under the lock, so a concurrent lp_settmpdir cannot change the text while it
    // is being used below.
    std::string set = tmpdir_set;
    g.unlock();
    const char *dir = set.c_str();
    char fallback[300];
    if (!dir || !*dir) {
        struct utsname u;
        if (uname(&u) != 0)
            u.nodename[0] = '\0';
        snprintf(fallback, sizeof fallback, "/var/spool/lp/tmp/%.200s", u.nodename);
        dir = fallback;
    }
    size_t n = strlen(dir);
    // "/a/b//" becomes "/a/b"; stopping at one character keeps "/" itself.
    while (n > 1 && dir[n - 1] == '/')
        n--;
    if (n >= size) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(buf, dir, n);
    buf[n] = '\0';
    return buf;
}

// Creates each missing directory of the mapped path, from the top down.
extern "C" int lp_makedir(const char *path) {
    std::string p;
    if (!path || !lpint::mapped(path, p))
        return -1;
    // Starting at 1 skips the leading slash. For "/a/b" the loop creates "/a" at i = 2 and "/a/b"
    // at i = 4.
    for (size_t i = 1; i <= p.size(); i++) {
        if (i != p.size() && p[i] != '/')
            continue;
        std::string part = p.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    }
    // EEXIST above is also what mkdir gives for a plain file, so the final path still has to prove
    // that it is a directory.
    struct stat st;
    if (stat(p.c_str(), &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

// Returns 1 for a name usable as a single path component. The leading dot is refused, which also
// keeps names apart from the temporary files of write_whole.
extern "C" int lp_goodname(const char *name) {
    if (!name)
        return 0;
    size_t n = strlen(name);
    if (n == 0 || n > LP_NAMEMAX || name[0] == '.')
        return 0;
    // Compared as unsigned, so bytes from 0x80 up pass; as signed char they would count as below
    // the space and be refused.
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        if (*p <= ' ' || *p == '/' || *p == 0x7F)
            return 0;
    return 1;
}

// Folds the several ways a connection can fail into the LP_E codes; other numbers pass through
// unchanged.
extern "C" int lp_maperr(int e) {
    switch (e) {
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
        return LP_EGONE;
    case EBADF:
        return LP_EBADF;
    case ENXIO:
        return LP_ENXIO;
    case EIO:
        return LP_EIO;
    default:
        return e;
    }
}

// Expects a number that has been through lp_maperr: a raw EPIPE has to be mapped to LP_EGONE
// before it is tested here.
extern "C" int lp_broken(int e) {
    return e == LP_EGONE || e == LP_EBADF || e == LP_ENXIO || e == LP_EIO;
}

// Frees the strings up to the null terminator and then the array, so both must come from malloc or
// calloc.
extern "C" void freelist(char **list) {
    if (!list)
        return;
    for (char **p = list; *p; p++)
        free(*p);
    free(list);
}

namespace lpint {

bool mapped(const std::string &syspath, std::string &out) {
    char buf[4096];
    if (!lp_path(syspath.c_str(), buf, sizeof buf))
        return false;
    out = buf;
    return true;
}

int write_whole(const std::string &path, const std::string &data, mode_t mode) {
    std::string p;
    if (!mapped(path, p))
        return -1;
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "." : p.substr(0, slash);
    struct stat dst;
    if (stat(dir.c_str(), &dst) != 0) {
        // The directory is cut from the system path, not from p, because lp_makedir maps its
        // argument again.
        size_t sysslash = path.rfind('/');
        if (sysslash == std::string::npos || sysslash == 0)
            return -1;
        if (lp_makedir(path.substr(0, sysslash).c_str()) != 0)
            return -1;
    }
    // The temporary name starts with "." so that walks over the directory never see it.
    std::string tmp = dir + "/." + p.substr(slash + 1) + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    // The temporary file sits in the target's own directory because rename cannot cross file
    // systems.
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat old;
    bool replacing = stat(p.c_str(), &old) == 0;
    // mkostemp creates the file with mode 0600. fchmod ignores the umask, so a new file gets
    // exactly the mode asked for.
    int rc = fchmod(fd, replacing ? (old.st_mode & 07777) : mode);
    // The second attempt passes -1 to leave the owner alone and set only the group, which an
    // ordinary user may do for a group they belong to.
    if (rc == 0 && replacing && fchown(fd, old.st_uid, old.st_gid) != 0 &&
        fchown(fd, (uid_t)-1, old.st_gid) != 0) {
        // Not allowed to give back the old owner or group: the file keeps ours.
    }
    size_t off = 0;
    while (rc == 0 && off < data.size()) {
        ssize_t w = write(fd, data.data() + off, data.size() - off);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            rc = -1;
        } else {
            // write may take only part of the data, so the loop goes on from where it stopped.
            off += (size_t)w;
        }
    }
    // On disk before the rename, so that a power loss leaves the old file or the new one.
    if (rc == 0 && fsync(fd) != 0)
        rc = -1;
    // Keeps the first error, since the close and unlink that follow may overwrite errno.
    int saved = errno;
    if (close(fd) != 0 && rc == 0) {
        rc = -1;
        saved = errno;
    }
    // rename swaps the name in one step, so a reader opening the path finds the old contents or
    // the new, not a half-written file.
    if (rc == 0 && rename(name.data(), p.c_str()) != 0) {
        rc = -1;
        saved = errno;
    }
    if (rc != 0) {
        unlink(name.data());
        errno = saved;
        return rc;
    }
    // Syncing the directory makes the rename itself durable. A failure here is ignored because the
    // new file is already in place.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return rc;
}

// Replaces out once the file is open; on a later failure out holds what had been read so far.
int read_whole(const std::string &path, std::string &out) {
    std::string p;
    if (!mapped(path, p))
        return -1;
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        if (r == 0)
            break;
        // Tested before appending, so a file of exactly 1048576 bytes is accepted and one more
        // byte fails.
        if (out.size() + (size_t)r > max_file) {
            close(fd);
            errno = EFBIG;
            return -1;
        }
        out.append(buf, (size_t)r);
    }
    close(fd);
    return 0;
}

int remove_file(const std::string &path, bool missing_ok) {
    std::string p;
    if (!mapped(path, p))
        return -1;
    if (unlink(p.c_str()) == 0 || (missing_ok && errno == ENOENT))
        return 0;
    return -1;
}

// Escaping the backslash too keeps the result reversible: a backslash followed by the letter n
// becomes two backslashes and n, which differs from an escaped newline. text must not be null.
std::string escape(const char *text) {
    std::string out;
    for (const char *p = text; *p; p++) {
        if (*p == '\\')
            out += "\\\\";
        else if (*p == '\n')
            out += "\\n";
        else
            out += *p;
    }
    return out;
}

bool unescape(const std::string &text, std::string &out) {
    out.clear();
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps to the character after the backslash; a backslash at the very end has none and is
        // a bad escape. On failure out keeps the part decoded so far.
        if (++i == text.size())
            return false;
        if (text[i] == '\\')
            out += '\\';
        else if (text[i] == 'n')
            out += '\n';
        else
            return false;
    }
    return true;
}

// The newlines are dropped. "a\n" gives one line, "a\n\nb" gives "a", an empty line and "b", and
// empty text gives none.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> v;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            v.push_back(text.substr(start));
            break;
        }
        v.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return v;
}

char *dup(const std::string &s) {
    char *p = (char *)malloc(s.size() + 1);
    if (p)
        memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

char **duplist(const std::vector<std::string> &v) {
    // calloc leaves the unfilled slots null, so the list is terminated at every step and freelist
    // can release a half-built one.
    char **list = (char **)calloc(v.size() + 1, sizeof(char *));
    if (!list)
        return nullptr;
    for (size_t i = 0; i < v.size(); i++) {
        if (!(list[i] = dup(v[i]))) {
            freelist(list);
            return nullptr;
        }
    }
    return list;
}

// A null list counts as empty.
size_t listlen(char *const *list) {
    size_t n = 0;
    while (list && list[n])
        n++;
    return n;
}

// Accepts digits with an optional leading minus, so a plus sign, spaces or trailing text fail.
// Leading zeros are allowed: "007" gives 7. out is written only on success.
bool number(const std::string &text, long lo, long hi, long &out) {
    // Twenty characters are enough for the lowest 64-bit value, -9223372036854775808.
    if (text.empty() || text.size() > 20)
        return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    for (size_t j = i; j < text.size(); j++)
        if (text[j] < '0' || text[j] > '9')
            return false;
    // strtol sets errno only on overflow, so it is cleared first. Without the ERANGE test a
    // clamped result could pass when hi is LONG_MAX.
    errno = 0;
    long v = strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

} // namespace lpint
