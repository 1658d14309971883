// The descriptor-release callback, asked before opens that may meet a full descriptor table, and
// the move of descriptors above the range the C library's streams need.
#include "core/util.h"

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int kHighFd = 60;
FdFunc fdfunc;
} // namespace

extern "C" {

FdFunc setfdfuncs(FdFunc fn) {
    if (fn)
        fdfunc = fn;
    return fn;
}

int Fdfuncs_use(int n) {
    return fdfunc ? fdfunc(n) : 0;
}

int fdmakehigh(int fd) {
    if (fd <= 0 || fd >= kHighFd)
        return fd;
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0)
        return fd;
    int high = fcntl(fd, (flags & FD_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, kHighFd);
    if (high < 0)
        return fd;
    close(fd);
    return high;
}

} // extern "C"
