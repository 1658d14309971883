// Bytes per second through the data path of a brokered named pipe (a stream pipe pair with the
// message layer, as the pipe server program and ozk.srv use it) against a raw socketpair. The
// serving side runs in a thread that echoes nothing back: it drains every message.
#include <benchmark/benchmark.h>

#include "core/ipc.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

struct Drain {
    int fd;
    bool msg;
};

void *drain_main(void *arg) {
    Drain *d = static_cast<Drain *>(arg);
    std::vector<char> buf(65536);
    for (;;) {
        int n;
        if (d->msg) {
            int ctl = 0, more = 0, band = 0, err = 0;
            n = pipe_recv(d->fd, buf.data(), (int)buf.size(), &ctl, &more, &band, &err);
        } else {
            n = (int)read(d->fd, buf.data(), buf.size());
        }
        if (n <= 0)
            return nullptr;
    }
}

void run(benchmark::State &state, bool msg) {
    int fds[2], err = 0;
    if (msg ? pipe_pair(fds, 0, &err) != 0 : socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    Drain d = {fds[1], msg};
    pthread_t t;
    pthread_create(&t, nullptr, drain_main, &d);
    std::vector<char> data((size_t)state.range(0), 'x');
    for (auto _ : state) {
        if (msg) {
            if (pipe_send(fds[0], data.data(), (int)data.size(), nullptr, 0, 0, &err) != 0)
                state.SkipWithError("send failed");
        } else {
            size_t at = 0;
            while (at < data.size()) {
                ssize_t w = write(fds[0], data.data() + at, data.size() - at);
                if (w <= 0) {
                    state.SkipWithError("write failed");
                    break;
                }
                at += (size_t)w;
            }
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
    shutdown(fds[0], SHUT_RDWR);
    close(fds[0]);
    pthread_join(t, nullptr);
    close(fds[1]);
}

void BM_BrokeredPipe(benchmark::State &state) {
    run(state, true);
}
void BM_RawSocketpair(benchmark::State &state) {
    run(state, false);
}

} // namespace

BENCHMARK(BM_BrokeredPipe)->Arg(1024)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RawSocketpair)->Arg(1024)->Arg(4096)->Arg(65536)->UseRealTime();
