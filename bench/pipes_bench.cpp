// Stream pipes between two processes: 1-byte round trips and throughput in 4096-byte pieces.
#include "core/ipc.h"

#include <benchmark/benchmark.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child that echoes every message (1 byte) or swallows them (sink) until the pipe closes.
pid_t start_peer(int fd, int other, bool echo) {
    pid_t pid = fork();
    if (pid == 0) {
        close(other);
        char buf[PIPE_PIECE];
        int err = 0;
        for (;;) {
            int n = pipe_recv(fd, buf, sizeof buf, nullptr, nullptr, nullptr, &err);
            if (n < 0)
                _exit(0);
            if (echo && pipe_send(fd, buf, n, nullptr, 0, 0, &err) != 0)
                _exit(0);
        }
    }
    return pid;
}

void BM_RoundTrip1Byte(benchmark::State &state) {
    int fds[2], err = 0;
    pipe_pair(fds, 0, &err);
    pid_t peer = start_peer(fds[1], fds[0], true);
    close(fds[1]);
    char c = 'x', buf[16];
    for (auto _ : state) {
        pipe_send(fds[0], &c, 1, nullptr, 0, 0, &err);
        pipe_recv(fds[0], buf, sizeof buf, nullptr, nullptr, nullptr, &err);
    }
    close(fds[0]);
    waitpid(peer, nullptr, 0);
}
BENCHMARK(BM_RoundTrip1Byte)->UseRealTime();

void BM_Throughput(benchmark::State &state) {
    int fds[2], err = 0;
    pipe_pair(fds, 0, &err);
    pid_t peer = start_peer(fds[1], fds[0], false);
    close(fds[1]);
    static char msg[1 << 20];
    for (auto _ : state)
        pipe_send(fds[0], msg, sizeof msg, nullptr, 0, 0, &err);
    pipe_ping(fds[0]); // the reader has caught up
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof msg));
    close(fds[0]);
    waitpid(peer, nullptr, 0);
}
BENCHMARK(BM_Throughput)->UseRealTime();

} // namespace
