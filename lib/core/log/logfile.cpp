// Log file opening and the time text cache of the debug trace and the performance log.
#include "logfile.h"

#include "core/ini.h"
#include "core/inikeys.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ozklog {

bool log_path(char *buf, size_t size, const char *name) {
    const char *dir = Ini_str_value(INI_DEBUGDIR);
    int n;
    if (!dir || strlen(dir) >= 1008)
        n = snprintf(buf, size, "%s/debug/%s-%ld", getozkpath(), name, long(getpid()));
    else
        n = snprintf(buf, size, "%s%s%s-%ld", dir, *dir ? "/" : "", name, long(getpid()));
    return n > 0 && size_t(n) < size;
}

namespace {

// A log file this process may truncate and write: a regular file of one link, owned by the
// process's own user or by root. A hard link to another file, or a file someone else planted,
// is not.
bool own_log_file(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           (st.st_uid == geteuid() || st.st_uid == 0);
}

// Opens the log path without following a link; O_NONBLOCK, so a FIFO planted there cannot hang
// the open. With fresh the file must be new. -1 on failure, or for a file that is not ours.
int open_checked(const char *path, bool fresh) {
    int fl = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (fresh ? O_EXCL : 0);
    int fd = open(path, fl, 0644);
    if (fd >= 0 && !own_log_file(fd)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

} // namespace

FILE *log_open(const char *path, char *vbuf) {
    int fd = open_checked(path, false);
    // Whatever else is found under the name (a link, a file of another user, a FIFO) is
    // removed from the debug directory and a fresh file made in its place; the thing it
    // pointed at is never opened for writing.
    for (int tries = 0; fd < 0 && tries < 3; tries++) {
        if (errno != EPERM && errno != EACCES && errno != ELOOP && errno != ENXIO &&
            errno != EEXIST)
            return nullptr;
        if (unlink(path) != 0 && errno != ENOENT)
            return nullptr;
        fd = open_checked(path, true);
    }
    if (fd < 0 || ftruncate(fd, 0) < 0) {
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    if (fd < 3) {
        int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        if (high < 0)
            return nullptr;
        fd = high;
    }
    FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        return nullptr;
    }
    setvbuf(f, vbuf, _IOLBF, 1024);
    return f;
}

const char *ctime_text(time_t t) {
    // Per thread, so lines written without the lock (try form) never see a half-made text.
    thread_local time_t last = time_t(-1);
    thread_local char text[32] = "??? ??? ?? ??:??:?? ????\n";
    if (t != last) {
        if (ctime_r(&t, text))
            last = t;
        else
            memcpy(text, "??? ??? ?? ??:??:?? ????\n", 26);
    }
    return text;
}

} // namespace ozklog
