// Client of the control pipe: one connection per request, serialised across processes and
// threads by a whole-file lock on the companion lock file.
#include "core/ipc.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "svr5/stropts.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

int lock_whole(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    int r;
    do
        r = fcntl(fd, type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW, &fl);
    while (r != 0 && errno == EINTR);
    return r;
}

} // namespace

extern "C" int getapipe(int code) {
    std::string path = std::string(getozkpath()) + "/" + CTRLPIPE_NAME;
    int err = 0;
    int fd = pipe_attach(path.c_str(), O_RDWR, &err);
    if (fd < 0)
        return -1;
    // Absent lock file: go on without it.
    std::string lck = path + CTRLPIPE_LOCK_SUFFIX;
    int lf = open(lck.c_str(), O_RDWR | O_CLOEXEC);
    if (lf >= 0 && lock_whole(lf, F_WRLCK) != 0) {
        close(lf);
        close(fd);
        return -1;
    }
    auto done = [&](int result) {
        if (lf >= 0) {
            lock_whole(lf, F_UNLCK);
            close(lf);
        }
        close(fd);
        return result;
    };
    unsigned char c = (unsigned char)code;
    if (pipe_send(fd, &c, 1, nullptr, 0, 0, &err) != 0)
        return done(-1);
    int secs = Ini_int_value(INI_GETAPIPE);
    int timeout = secs < 0 ? -1 : secs * 1000;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int r = str_poll(&p, 1, timeout);
        if (r < 0 && errno == EINTR)
            continue; // restarted with the full time-out
        // The daemon may close right after it answers: what it sent is read all the same.
        if (r != 1 || !(p.revents & POLLIN))
            return done(-1);
        break;
    }
    int nfd;
    for (;;) {
        nfd = pipe_recvfd(fd, &err);
        if (nfd >= 0 || err != EINTR)
            break;
    }
    return done(nfd < 0 ? -1 : nfd);
}
