// The stop and version wake-up pipes of the RPC server's thread.
#include "wins/winspipe.h"

#include "core/debug.h"
#include "wins/ux.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

int WinsRpcStopPipe[2] = {-1, -1};
int WinsVersionPipe[2] = {-1, -1};

namespace {

uint32_t wake(int fd) {
    if (fd < 0)
        return WINS_PIPE_FAILED;
    for (;;) {
        ssize_t n = write(fd, "l", 1);
        if (n == 1)
            return 0;
        if (n < 0 && errno == EINTR)
            continue;
        return WINS_PIPE_FAILED;
    }
}

} // namespace

uint32_t rpc_stop_pipe_create(void) {
    return pipe2(WinsRpcStopPipe, O_CLOEXEC) == 0 ? 0 : WINS_PIPE_FAILED;
}

uint32_t rpc_stop_request(void) {
    return wake(WinsRpcStopPipe[1]);
}

uint32_t version_pipe_create(void) {
    if (pipe2(WinsVersionPipe, O_CLOEXEC) != 0)
        return WINS_PIPE_FAILED;
    int flags = fcntl(WinsVersionPipe[0], F_GETFL);
    if (flags < 0 || fcntl(WinsVersionPipe[0], F_SETFL, flags | O_NONBLOCK) != 0) {
        OZK_TRACE("version pipe: the read end cannot be made non-blocking (errno %d)\n", errno);
        UxExit(1);
    }
    return 0;
}

uint32_t version_pipe_wake(void) {
    return wake(WinsVersionPipe[1]);
}

void version_pipe_drain(void) {
    if (WinsVersionPipe[0] < 0)
        return;
    char c;
    for (;;) {
        ssize_t n = read(WinsVersionPipe[0], &c, 1);
        if (n == 1 || (n < 0 && errno == EINTR))
            continue;
        return;
    }
}
