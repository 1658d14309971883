// Rewriting one key line of lanman.ini (or of the file Ini_use_table chose). The new contents go
// to a temporary file in the root directory that replaces the file by rename, under a lock on
// <root>/.LCK.ini, so concurrent rewrites keep each other's changes and a crash leaves the old
// file or the new one. The temporary file of a writer that crashed is removed by the next one.
#include "core/debug.h"
#include "core/ini.h"
#include "core/util.h"
#include "inipriv.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
int (*ini_supd_fault)(int step);
}

namespace {

bool fault(int step) {
    if (ini_supd_fault && ini_supd_fault(step)) {
        errno = EIO;
        return true;
    }
    return false;
}

// The characters mkostemp puts in place of the X's.
constexpr const char *TEMP_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool has_crlf(const char *text) {
    return text && strpbrk(text, "\r\n") != nullptr;
}

// The output side of the copy: remembers whether the last byte written ended a line.
struct Out {
    FILE *f;
    bool at_line_start = true;
    bool failed = false;

    void put(const char *data, size_t n) {
        if (failed || n == 0)
            return;
        if (fault(INI_STEP_WRITE) || fwrite(data, 1, n, f) != n) {
            failed = true;
            return;
        }
        at_line_start = data[n - 1] == '\n';
    }
    // A line of our own always starts on a line of its own.
    void line(const char *fmt, const char *a, const char *b) {
        char buf[INI_LINESIZE + INI_MAXTEXT + 8];
        if (!at_line_start)
            put("\n", 1);
        int n = snprintf(buf, sizeof buf, fmt, a, b);
        if (n < 0 || (size_t)n >= sizeof buf) {
            failed = true;
            return;
        }
        put(buf, (size_t)n);
    }
};

// 1 when a (copied, trimmed) line of the target section is the target key's line.
bool is_key_line(char *t, const char *key) {
    char *eq = strchr(t, '=');
    if (!eq)
        return false;
    if (eq[1] == '\0')
        return strncasecmp(t, key, strlen(key)) == 0;
    *eq = '\0';
    char *k = ini_trim(t), *v = ini_trim(eq + 1);
    return *v != '\0' && strlen(k) < INI_KEYSIZE && strlen(v) < INI_VALSIZE &&
           strcasecmp(k, key) == 0;
}

// 1 when a later line would set the key again when the file is read: its exact name with a value.
bool is_overriding_line(char *t, const char *key) {
    char *eq = strchr(t, '=');
    if (!eq || eq[1] == '\0')
        return false;
    return is_key_line(t, key);
}

// Copies lanman.ini (in may be null: no file yet) to out with the one key line replaced,
// inserted at the end of its section, or appended. Later lines of the same key in a section of
// that name are dropped: the reader takes the last valid line, so a kept duplicate would undo
// the change while the call reported success.
void copy_with_key(FILE *in, Out &out, const char *section, const char *key, const char *text) {
    char chunk[INI_LINESIZE], work[INI_LINESIZE], cur[INI_SECSIZE] = "";
    bool done = false, in_target = false;
    size_t n;
    while (in && !out.failed && (n = ini_readline(in, chunk, sizeof chunk)) > 0) {
        memcpy(work, chunk, n + 1);
        char *t = ini_trim(work);
        if (*t == '[') {
            char name[INI_SECSIZE];
            if (ini_header(t, name)) {
                if (in_target && !done) {
                    out.line("%s=%s\n", key, text);
                    done = true;
                }
                memcpy(cur, name, sizeof name);
                in_target = strcasecmp(cur, section) == 0;
            }
        } else if (in_target && *t != '\0' && *t != ';' &&
                   (done ? is_overriding_line(t, key) : is_key_line(t, key))) {
            if (!done)
                out.line("%s=%s\n", key, text);
            done = true;
            continue;
        }
        out.put(chunk, n);
    }
    if (in && ferror(in))
        out.failed = true;
    if (done || out.failed)
        return;
    if (!in_target)
        out.line("[ %s ]%s", section, "\n");
    out.line("%s=%s\n", key, text);
}

// Removes the temporary files of writers that were killed before they renamed or removed theirs.
// Called with the lock held: no live writer has a temporary file then.
void remove_leftovers(const char *root) {
    DIR *d = opendir(root);
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        const char *n = e->d_name;
        if (strncmp(n, ".INI", 4) != 0 || strlen(n) != 10 || strspn(n + 4, TEMP_CHARS) != 6)
            continue;
        struct stat st;
        if (fstatat(dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            unlinkat(dirfd(d), n, 0) == 0)
            OZK_TRACE("Ini_supd: removed %s, left by a writer that died\n", n);
    }
    closedir(d);
}

bool path_of(char *buf, size_t size, const char *name) {
    return (size_t)snprintf(buf, size, "%s/%s", getozkpath(), name) < size;
}

int take_lock(const char *path) {
    if (fault(INI_STEP_LOCK))
        return -1;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int rc;
    while ((rc = fcntl(fd, F_SETLKW, &fl)) < 0 && errno == EINTR)
        ;
    if (rc < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void sync_dir(const char *root) {
    int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fault(INI_STEP_DIRSYNC) || fd < 0 || fsync(fd) < 0)
        OZK_TRACE("Ini_supd: sync of %s failed, errno %d\n", root, errno);
    if (fd >= 0)
        close(fd);
}

// Owner, group and mode for the new file: the old file's, or 0644 lanman:DOS---- for a new one.
bool set_owner(int fd, const struct stat *old) {
    uid_t uid = (uid_t)-1;
    gid_t gid = (gid_t)-1;
    mode_t mode = 0644;
    if (old) {
        uid = old->st_uid;
        gid = old->st_gid;
        mode = old->st_mode & 07777;
    } else {
        struct passwd *pw = lmgetpwnam("lanman");
        if (pw) {
            uid = pw->pw_uid;
            struct group *gr = getgrnam("DOS----");
            if (gr)
                gid = gr->gr_gid;
            else
                uid = (uid_t)-1;
        }
    }
    struct stat now;
    if (fstat(fd, &now) < 0)
        return false;
    if ((uid != (uid_t)-1 && uid != now.st_uid) || (gid != (gid_t)-1 && gid != now.st_gid)) {
        if (fault(INI_STEP_OWNER) || fchown(fd, uid, gid) < 0) {
            // Without the privilege to give the file away it stays the writer's own.
            if (errno != EPERM)
                return false;
            OZK_TRACE("Ini_supd: lanman.ini keeps the writer's owner\n");
        }
    }
    return fchmod(fd, mode) == 0;
}

} // namespace

extern "C" int Ini_supd(const char *section, const char *key, const char *text) {
    if (!section || !key || !*section || !*key)
        return -1;
    if (!text)
        text = "";
    // A line break in any of them would add lines of its own to the file.
    if (has_crlf(section) || has_crlf(key) || has_crlf(text)) {
        OZK_TRACE("Ini_supd: [%s] %s: line break refused\n", has_crlf(section) ? "?" : section,
                  has_crlf(key) ? "?" : key);
        return -1;
    }
    if (strlen(section) >= INI_LINESIZE || strlen(key) >= INI_LINESIZE ||
        strlen(text) > INI_MAXTEXT)
        return -1;

    char ini[PATH_MAX], lck[PATH_MAX], tmp[PATH_MAX];
    const char *root = getozkpath();
    if (!path_of(ini, sizeof ini, ini_file_name()) || !path_of(lck, sizeof lck, ".LCK.ini") ||
        !path_of(tmp, sizeof tmp, ".INIXXXXXX"))
        return 5;

    Fdfuncs_use(2);
    int lock = take_lock(lck);
    if (lock < 0) {
        OZK_TRACE("Ini_supd: lock %s failed, errno %d\n", lck, errno);
        return 5;
    }
    remove_leftovers(root);
    int rc = 5;
    struct stat old_st;
    FILE *in = nullptr;
    int fd = -1;
    FILE *tf = nullptr;
    bool have_old = false;

    if (fault(INI_STEP_OPEN)) {
        in = nullptr;
    } else {
        in = fopen(ini, "re");
        have_old = in && fstat(fileno(in), &old_st) == 0;
    }
    if ((!in && errno != ENOENT) || (in && !have_old)) {
        OZK_TRACE("Ini_supd: open %s failed, errno %d\n", ini, errno);
        goto out;
    }
    if (fault(INI_STEP_TEMP) || (fd = mkostemp(tmp, O_CLOEXEC)) < 0 || !(tf = fdopen(fd, "w"))) {
        OZK_TRACE("Ini_supd: temporary file %s failed, errno %d\n", tmp, errno);
        if (fd >= 0) {
            close(fd);
            unlink(tmp);
        }
        goto out;
    }
    {
        Out o{tf};
        copy_with_key(in, o, section, key, text);
        rc = -1;
        if (o.failed || fault(INI_STEP_FLUSH) || fflush(tf) != 0 ||
            !set_owner(fd, have_old ? &old_st : nullptr) || fault(INI_STEP_FSYNC) ||
            fsync(fd) < 0) {
            OZK_TRACE("Ini_supd: writing %s failed, errno %d\n", tmp, errno);
            fclose(tf);
            unlink(tmp);
            goto out;
        }
        if (fclose(tf) != 0 || fault(INI_STEP_RENAME) || rename(tmp, ini) < 0) {
            OZK_TRACE("Ini_supd: replacing %s failed, errno %d\n", ini, errno);
            unlink(tmp);
            goto out;
        }
        sync_dir(root);
        rc = 1;
    }
out:
    if (in)
        fclose(in);
    close(lock);
    return rc;
}
