// Preloaded into ledgerfsck by its tests: OZKTEST_KILL_STEP=n kills the process with SIGKILL
// just before its n-th step of putting the clean copy in place (the flush of a temporary
// ".fsck." copy, the rename of one over its live name, the move of a saved copy), after
// creating the file named by OZKTEST_KILL_MARK so that the test knows the kill happened. Each
// temporary copy that is flushed is also copied, under its live name, into OZKTEST_KEEP_DIR:
// the new files the run was putting in place.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

long steps = 0;

// One step; each is named on standard error, so that a failing test shows where it stopped.
void step(const char *what, const char *path) {
    const char *limit = getenv("OZKTEST_KILL_STEP");
    if (!limit)
        return;
    fprintf(stderr, "step %ld: %s %s\n", ++steps, what, path);
    if (steps != atol(limit))
        return;
    if (const char *mark = getenv("OZKTEST_KILL_MARK")) {
        int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    raise(SIGKILL);
}

bool temporary(const char *path) {
    return path && strstr(path, "/.fsck.") != nullptr;
}

// Copies the temporary copy "<dir>/.fsck.<pid>.<name>" to "<keep>/<name>".
void keep(int fd, const char *path) {
    const char *dir = getenv("OZKTEST_KEEP_DIR");
    const char *name = strstr(path, "/.fsck.");
    if (!dir || !(name = strchr(name + 7, '.')))
        return;
    char target[4096];
    snprintf(target, sizeof target, "%s/%s", dir, name + 1);
    int out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return;
    char buf[65536];
    ssize_t n;
    for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n)
        if (write(out, buf, (size_t)n) != n)
            break;
    close(out);
}

} // namespace

extern "C" int rename(const char *from, const char *to) {
    const char *base = from ? strrchr(from, '/') : nullptr;
    bool saved = base && strstr(from, "/samsave/") &&
                 (!strncmp(base, "/Account", 8) || !strncmp(base, "/BuiltIn", 8) ||
                  !strncmp(base, "/Lsa", 4));
    if (temporary(from) || saved)
        step("rename", from);
    auto next = reinterpret_cast<int (*)(const char *, const char *)>(dlsym(RTLD_NEXT, "rename"));
    return next ? next(from, to) : -1;
}

extern "C" int fsync(int fd) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n > 0) {
        path[n] = 0;
        if (temporary(path)) {
            step("fsync", path);
            keep(fd, path);
        }
    }
    auto next = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return next ? next(fd) : -1;
}
