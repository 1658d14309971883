// pipesrv: a pipe server program for the tests. It registers over a code-1 channel, makes one
// instance of a pipe, confirms and connects it, and echoes every message of its client back,
// until the client hangs up. The channel records are written by hand. SIGTERM makes it return
// from main at its next wait, so that a test can stop it at any moment, even while it is leaving.
//
//   pipesrv NAME [OPENMODE [PIPEMODE]]
//
// Exit status: 0 after the client hung up, 2 usage, 3 no channel, 4 make refused (the result is
// printed), 5 connect failed, 6 stopped by SIGTERM.
#include "core/ipc.h"

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

volatile sig_atomic_t stopped = 0;

void on_term(int) {
    stopped = 1;
}

// Waits at most ms for fd to be readable, in short slices so that a SIGTERM is seen at once:
// 1 readable, 0 not in time, -1 stopped.
int wait_in(int fd, int ms) {
    for (;;) {
        if (stopped)
            return -1;
        int slice = ms < 100 ? ms : 100;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, slice) == 1)
            return 1;
        ms -= slice;
        if (ms <= 0)
            return stopped ? -1 : 0;
    }
}

void put16(unsigned char *p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

bool send_rec(int fd, const unsigned char *rec, int n) {
    int err = 0;
    return pipe_send(fd, rec, n, nullptr, 0, 0, &err) == 0;
}

// The next record of the channel (at most 64 bytes), waiting at most ms.
int recv_rec(int fd, unsigned char *rec, int ms) {
    if (wait_in(fd, ms) != 1)
        return -1;
    int err = 0;
    return pipe_recvmax(fd, rec, 64, &err);
}

int take_fd(int fd, int ms) {
    if (wait_in(fd, ms) != 1)
        return -1;
    int err = 0;
    return pipe_recvfd(fd, &err);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || strlen(argv[1]) > 40)
        return 2;
    const char *name = argv[1];
    unsigned omode = argc > 2 ? (unsigned)strtoul(argv[2], nullptr, 0) : 2;
    unsigned pmode = argc > 3 ? (unsigned)strtoul(argv[3], nullptr, 0) : 0x05FF;
    setvbuf(stdout, nullptr, _IONBF, 0);
    struct sigaction sa = {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
    int chan = getapipe(CPS_NMPIPE);
    if (chan < 0)
        return 3;

    unsigned char rec[64] = {};
    rec[0] = 2;
    put16(rec + 1, omode);
    put16(rec + 3, pmode);
    size_t nlen = strlen(name);
    memcpy(rec + 13, name, nlen + 1);
    if (!send_rec(chan, rec, (int)(13 + nlen + 1)))
        return 3;
    unsigned char ans[64];
    if (recv_rec(chan, ans, 5000) != 2 || ans[0] != 2) {
        printf("make: no answer\n");
        return 4;
    }
    if (ans[1] != 0) {
        printf("make: %d\n", ans[1]);
        return 4;
    }
    int data = take_fd(chan, 5000);
    if (data < 0)
        return 4;

    unsigned char confirm[3] = {12};
    put16(confirm + 1, (unsigned)data);
    unsigned char conn[64] = {3, 0, 0};
    put16(conn + 3, (unsigned)data);
    memcpy(conn + 5, name, nlen + 1);
    if (!send_rec(chan, confirm, 3) || !send_rec(chan, conn, (int)(5 + nlen + 1)))
        return 5;
    printf("listening\n");

    // The connect notice: {3, 0, no-descriptor flag, strings, words}, then maybe a new end.
    int n = recv_rec(chan, ans, 30000);
    if (stopped)
        return 6;
    if (n < 3 || ans[0] != 3 || ans[1] != 0)
        return 5;
    if (ans[2] == 0) {
        int fresh = take_fd(chan, 5000);
        if (fresh < 0)
            return stopped ? 6 : 5;
        close(data);
        data = fresh;
    }
    printf("connected %s\n", n > 3 ? (const char *)ans + 3 : "");

    // A message longer than one piece arrives in several; it is echoed once it is whole.
    std::vector<unsigned char> msg(65536);
    int got = 0;
    for (;;) {
        int w = wait_in(data, 30000);
        if (w < 0)
            return 6;
        if (w == 0)
            return 0;
        int err = 0, ctl = 0, more = 0;
        int n =
            pipe_recv(data, msg.data() + got, (int)msg.size() - got, &ctl, &more, nullptr, &err);
        if (n < 0 && err == 11)
            continue;
        if (n <= 0 && !more)
            return 0;
        got += n;
        if (more && got < (int)msg.size())
            continue;
        if (pipe_send(data, msg.data(), got, nullptr, 0, 0, &err) != 0)
            return 0;
        got = 0;
    }
}
