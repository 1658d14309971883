// ozk.srv core: id-map fill, reply assembly, the memory an idle session costs and the hand-off
// of a passed connection.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "core/ipc.h"
#include "srvsmb/ipc.h"
#include "srvsmb/sessions.h"
#include "srvsmb/smbsrv.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

namespace {

// Reports the whole length as sent without touching the data, so the cost measured is the server's
// own and not a socket's.
int fake_send(int, int, char *, int length, int) {
    return length;
}
int fake_recv(int, int, char *, int, int *) {
    return -1;
}
int fake_tsdu(int, int) {
    return 131071;
}
int fake_sync(int, int) {
    return 0;
}

void PtrMapFill(benchmark::State &state) {
    for (auto _ : state) {
        // The map is created and freed inside the loop, so each iteration fills an empty one with
        // 32767 entries, and both steps count in the time.
        void *m = PtrMap.newptrmap(0);
        for (int i = 0; i < 0x7FFF; i++)
            benchmark::DoNotOptimize(PtrMap.putptr(m, &state));
        PtrMap.freeptrmap(m);
    }
}
BENCHMARK(PtrMapFill)->Unit(benchmark::kMillisecond);

void SendReplyPieces(benchmark::State &state) {
    srv_transport = {fake_send, fake_recv, fake_tsdu, nullptr};
    outbuf_init();
    SmbSession ses{};
    SmbRequest req{};
    req.session = &ses;
    std::vector<unsigned char> piece(state.range(0), 0x5A);
    for (auto _ : state) {
        // One reply in four pieces: the first three pass 1 as the last argument and the closing
        // one passes 0. With 4096-byte pieces that is 16384 bytes per iteration, hence the factor
        // 4 below.
        for (int i = 0; i < 3; i++)
            sendreply(&req, piece.data(), uint32_t(piece.size()), 1);
        sendreply(&req, piece.data(), uint32_t(piece.size()), 0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4 * state.range(0));
}
BENCHMARK(SendReplyPieces)->Arg(100)->Arg(4096);

long rss_kib() {
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f) {
        // The second field of statm is the resident size in pages; the first is read only to reach
        // it. With 4096-byte pages, 500 pages come out as 2000 KiB. A failed open or parse gives
        // 0.
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE) / 1024;
}

// RSS growth for 100 idle sessions (session, user array, maps, search table, access cache).
void IdleSessionMemory(benchmark::State &state) {
    srv_transport = {fake_send, fake_recv, fake_tsdu, nullptr};
    for (auto _ : state) {
        long before = rss_kib();
        std::vector<SmbSession *> v;
        for (int i = 0; i < 100; i++)
            v.push_back(sesalloc(0, 100 + i, "CLIENT", "nb"));
        // Sampled before the sessions are freed, so all 100 are still live.
        long after = rss_kib();
        state.counters["KiB_per_100_sessions"] = double(after - before);
        for (SmbSession *s : v)
            if (s)
                sesfree(nullptr, s);
    }
}
// A single iteration, because the allocator may keep freed memory; a second round could reuse it
// and show little growth.
BENCHMARK(IdleSessionMemory)->Iterations(1);

// Hand-off: from the passed descriptor and its client record on the pipe to the session's
// connection in the poll set (one ipc_take); p50/p99 in microseconds.
void HandOffLatency(benchmark::State &state) {
    srv_transport = {fake_send, fake_recv, fake_tsdu, fake_sync};
    static bool ready;
    if (!ready) {
        task_create(nullptr, nullptr, 0, 1);
        task_start();
        srv_smbq = queue_alloc("SMBQ");
        srv_ipcq = queue_alloc("IPCQ");
        // An empty circular list: the head points to itself both ways.
        srv_tasks.next = srv_tasks.prev = &srv_tasks;
        ready = true;
    }
    int fds[2], err = 0;
    if (pipe_pair(fds, 0, &err) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    // The benchmark writes to fds[0] and the server side takes from fds[1].
    srv_pipefd = fds[1];
    IpcContext *ctx = ipc_newcontext();
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t sl = sizeof sa;
    bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    listen(lfd, 16);
    // Port 0 in the bind lets the kernel choose; this reads the chosen port back into sa for the
    // connects below.
    getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &sl);
    ClientRecord rec{};
    snprintf(rec.name, sizeof rec.name, "BENCHCLIENT");
    snprintf(rec.devname, sizeof rec.devname, "/dev/tcp");
    unsigned char raw[CLIENTRECORD_SIZE];
    ClientRecord_pack(&rec, raw);
    std::vector<double> us;
    for (auto _ : state) {
        int client = socket(AF_INET, SOCK_STREAM, 0);
        // The kernel completes a loopback connect through the listen backlog, so one thread can
        // connect first and accept afterwards.
        connect(client, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        int conn = accept(lfd, nullptr, nullptr);
        pipe_sendfd(fds[0], conn, &err);
        // The copy in flight keeps the connection open, so the local descriptor can go.
        close(conn);
        pipe_send(fds[0], raw, CLIENTRECORD_SIZE, nullptr, 0, 0, &err);
        // The descriptor and the record are both on the pipe by now, so the clock covers ipc_take
        // alone and no wait for the sender.
        auto t0 = std::chrono::steady_clock::now();
        ipc_take(ctx);
        auto t1 = std::chrono::steady_clock::now();
        double d = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(d);
        us.push_back(d * 1e6);
        SmbSession *s = sesfind("BENCHCLIENT", -2, -2);
        if (s) {
            // Removes the session made by this round so that sessions and poll entries do not pile
            // up. The poll entry goes before the close, since a closed descriptor number can be
            // reused at once.
            fpoll_delete(s->fd);
            close(s->fd);
            sesfree(nullptr, s);
        }
        close(client);
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        // With 2000 samples these are sorted indexes 1000 and 1980.
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[us.size() * 99 / 100];
    }
    close(lfd);
    close(fds[0]);
    close(fds[1]);
}
// Manual time keeps the connect, accept and clean-up of each round out of the result.
BENCHMARK(HandOffLatency)->UseManualTime()->Iterations(2000);

} // namespace
