// Log file opening and the time text cache of the debug trace and the performance log.
#include "logfile.h"

#include "core/ini.h"
#include "core/inikeys.h"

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

FILE *log_open(const char *path, char *vbuf) {
    // O_NONBLOCK: a FIFO planted at the path must not hang the open.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) < 0) {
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
