// The name server's transport alone (commbed) over nbprovd in a private network namespace (run
// as root): name queries through nbprovd's WINS channel answered by commbed's stand-in, with the
// p99 round trip; association data echoed on loopback; a 3,000,000-byte frame each way; 300
// connections accepted and started. Baselines measured in the same run: a UDP and a TCP echo
// thread in this process on loopback. nbprovd and commbed come from NBPROVD and COMMBED (the
// environment, then the build).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::string root;
bool bed_ok = false;
pid_t daemon_pid = -1, commbed_pid = -1;

std::string program(const char *env, const char *built) {
    const char *p = getenv(env);
    return p ? p : built;
}

bool loopback_up() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    struct ifreq ifr = {};
    strcpy(ifr.ifr_name, "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return ok;
}

double now_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// The namespace, a fresh root, nbprovd and commbed (ready once it has printed its first line).
bool start_bed(std::string *why) {
    if (geteuid() != 0) {
        *why = "needs root";
        return false;
    }
    if (unshare(CLONE_NEWNET) != 0 || !loopback_up()) {
        *why = "cannot enter a network namespace";
        return false;
    }
    char tmpl[] = "/tmp/commbench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        *why = "cannot make a root";
        return false;
    }
    root = tmpl;
    setenv("OZK_ROOT", tmpl, 1);
    mkdir((root + "/debug").c_str(), 0755);
    std::string cmd = program("NBPROVD", NBPROVD) + " -a 127.0.0.1";
    if (system(cmd.c_str()) != 0) {
        *why = "nbprovd failed: " + cmd;
        return false;
    }
    FILE *f = fopen((root + "/.LCK.nbp").c_str(), "r");
    bool ok = f && fscanf(f, "%d", &daemon_pid) == 1;
    if (f)
        fclose(f);
    if (!ok) {
        *why = "no nbprovd lock file";
        return false;
    }
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0)
        return false;
    std::string cb = program("COMMBED", COMMBED);
    commbed_pid = fork();
    if (commbed_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(out[0]);
        close(in[1]);
        execl(cb.c_str(), cb.c_str(), "WINSTEST#20", (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    close(in[0]);
    // in[1] stays open: commbed runs while its input does.
    char line[128] = {};
    size_t n = 0;
    while (n < sizeof line - 1 && read(out[0], line + n, 1) == 1 && line[n] != '\n')
        n++;
    if (strncmp(line, "ready ", 6) != 0) {
        *why = "commbed failed: " + std::string(line);
        return false;
    }
    // It writes a record for every query: a thread reads and drops them, so it never blocks.
    std::thread([fd = out[0]]() {
        char buf[4096];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    }).detach();
    return true;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

void stop_bed() {
    if (commbed_pid > 0) {
        kill(commbed_pid, SIGKILL);
        waitpid(commbed_pid, nullptr, 0);
    }
    if (daemon_pid > 0 && kill(daemon_pid, SIGTERM) == 0)
        for (int i = 0; i < 500 && kill(daemon_pid, 0) == 0; i++)
            usleep(10000);
    if (!root.empty())
        nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

Bytes name_query(uint16_t txid) {
    Bytes q = {uint8_t(txid >> 8), uint8_t(txid), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 32};
    const char name[] = "WINSTEST       ";
    for (int i = 0; i < 16; i++) {
        uint8_t c = i < 15 ? uint8_t(name[i]) : 0x20;
        q.push_back(uint8_t('A' + (c >> 4)));
        q.push_back(uint8_t('A' + (c & 15)));
    }
    q.insert(q.end(), {0, 0, 0x20, 0, 1});
    return q;
}

// One request and its answer on a connected UDP socket; false after a second without it.
bool udp_round(int s, const Bytes &req, uint16_t txid) {
    if (send(s, req.data(), req.size(), 0) != ssize_t(req.size()))
        return false;
    for (;;) {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1)
            return false;
        uint8_t buf[1024];
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n >= 2 && (buf[0] << 8 | buf[1]) == txid)
            return true;
    }
}

void latencies(benchmark::State &state, std::vector<double> &us) {
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// ---- Name queries ------------------------------------------------------------------------------

void BM_QueryThroughChannel(benchmark::State &state) {
    if (!bed_ok) {
        state.SkipWithError("needs root, nbprovd and commbed");
        return;
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = loopback(137);
    connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to);
    std::vector<double> us;
    long lost = 0;
    uint16_t txid = 1;
    for (auto _ : state) {
        txid = uint16_t(txid + 1 ? txid + 1 : 1);
        Bytes q = name_query(txid);
        double t0 = now_us();
        if (!udp_round(s, q, txid))
            lost++;
        us.push_back(now_us() - t0);
    }
    close(s);
    latencies(state, us);
    state.counters["lost"] = double(lost);
    state.SetItemsProcessed(state.iterations());
}

// The baseline: the same packets to an echo thread of this process.
void BM_BaselineUdpEcho(benchmark::State &state) {
    int srv = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = loopback(0);
    bind(srv, reinterpret_cast<sockaddr *>(&at), sizeof at);
    socklen_t l = sizeof at;
    getsockname(srv, reinterpret_cast<sockaddr *>(&at), &l);
    std::thread echo([srv]() {
        uint8_t buf[1024];
        for (;;) {
            sockaddr_in from;
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(srv, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n <= 0 || (n == 1 && buf[0] == 0xFF))
                return;
            sendto(srv, buf, size_t(n), 0, reinterpret_cast<sockaddr *>(&from), fl);
        }
    });
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    connect(s, reinterpret_cast<sockaddr *>(&at), sizeof at);
    std::vector<double> us;
    uint16_t txid = 1;
    for (auto _ : state) {
        txid = uint16_t(txid + 1 ? txid + 1 : 1);
        Bytes q = name_query(txid);
        double t0 = now_us();
        udp_round(s, q, txid);
        us.push_back(now_us() - t0);
    }
    uint8_t stop = 0xFF;
    send(s, &stop, 1, 0);
    echo.join();
    close(s);
    close(srv);
    latencies(state, us);
    state.SetItemsProcessed(state.iterations());
}

// ---- Associations ------------------------------------------------------------------------------

void put32(Bytes &b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

uint32_t get32(const Bytes &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A frame: the length, then an association message of size bytes.
Bytes frame(uint32_t context, uint32_t type, size_t size, std::vector<uint32_t> words = {}) {
    Bytes b(4 + size, 0);
    put32(b, 0, uint32_t(size));
    b[4 + 2] = 0x78;
    put32(b, 8, context);
    put32(b, 12, type);
    for (size_t i = 0; i < words.size(); i++)
        put32(b, 16 + 4 * i, words[i]);
    return b;
}

bool send_all(int s, const uint8_t *p, size_t n) {
    while (n) {
        ssize_t w = send(s, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool recv_all(int s, uint8_t *p, size_t n) {
    while (n) {
        ssize_t r = recv(s, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// The body of the next frame.
bool read_frame(int s, Bytes *body) {
    uint8_t l[4];
    if (!recv_all(s, l, 4))
        return false;
    body->resize(uint32_t(l[0]) << 24 | uint32_t(l[1]) << 16 | uint32_t(l[2]) << 8 | l[3]);
    return recv_all(s, body->data(), body->size());
}

int tcp_connect(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = loopback(port);
    if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        close(s);
        return -1;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

// Starts an association on s; the server's context, 0 when refused.
uint32_t start(int s) {
    Bytes f = frame(0, 0, 41, {0x5150, 0x00010001, 0});
    Bytes r;
    if (!send_all(s, f.data(), f.size()) || !read_frame(s, &r) || r.size() < 16)
        return 0;
    return get32(r, 12);
}

// Data of size bytes echoed on an association (or by the baseline's echo thread).
void echo_rounds(benchmark::State &state, int s, uint32_t context, size_t size) {
    Bytes f = frame(context, 3, size);
    Bytes r;
    std::vector<double> us;
    long bad = 0;
    for (auto _ : state) {
        double t0 = now_us();
        if (!send_all(s, f.data(), f.size()) || !read_frame(s, &r) || r.size() != size)
            bad++;
        us.push_back(now_us() - t0);
    }
    latencies(state, us);
    state.counters["bad"] = double(bad);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size) * 2);
}

void BM_AssociationEcho(benchmark::State &state) {
    if (!bed_ok) {
        state.SkipWithError("needs root, nbprovd and commbed");
        return;
    }
    int s = tcp_connect(42);
    uint32_t context = s >= 0 ? start(s) : 0;
    if (!context) {
        state.SkipWithError("no association");
        return;
    }
    echo_rounds(state, s, context, size_t(state.range(0)));
    close(s);
}

// The baseline: frames echoed by a thread of this process.
void BM_BaselineTcpEcho(benchmark::State &state) {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = loopback(0);
    bind(l, reinterpret_cast<sockaddr *>(&at), sizeof at);
    listen(l, 1);
    socklen_t al = sizeof at;
    getsockname(l, reinterpret_cast<sockaddr *>(&at), &al);
    std::thread echo([l]() {
        int c = accept(l, nullptr, nullptr);
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Bytes body;
        while (read_frame(c, &body)) {
            Bytes out(4 + body.size());
            put32(out, 0, uint32_t(body.size()));
            memcpy(out.data() + 4, body.data(), body.size());
            if (!send_all(c, out.data(), out.size()))
                break;
        }
        close(c);
    });
    int s = tcp_connect(ntohs(at.sin_port));
    echo_rounds(state, s, 1, size_t(state.range(0)));
    close(s);
    echo.join();
    close(l);
}

// 300 connections accepted and each association started; the iteration then stops them all and
// waits for the server to close them (not timed).
void BM_ThreeHundredConnections(benchmark::State &state) {
    if (!bed_ok) {
        state.SkipWithError("needs root, nbprovd and commbed");
        return;
    }
    long refused = 0;
    for (auto _ : state) {
        std::vector<std::pair<int, uint32_t>> conns;
        for (int i = 0; i < 300; i++) {
            int s = tcp_connect(42);
            uint32_t c = s >= 0 ? start(s) : 0;
            if (!c)
                refused++;
            conns.push_back({s, c});
        }
        state.PauseTiming();
        for (auto &c : conns) {
            if (c.first < 0)
                continue;
            Bytes stop = frame(c.second, 2, 40);
            send_all(c.first, stop.data(), stop.size());
            uint8_t b;
            while (recv(c.first, &b, 1, 0) > 0) {
            }
            close(c.first);
        }
        state.ResumeTiming();
    }
    state.counters["refused"] = double(refused);
}

} // namespace

BENCHMARK(BM_QueryThroughChannel)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BaselineUdpEcho)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AssociationEcho)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BaselineTcpEcho)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AssociationEcho)->Arg(3000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaselineTcpEcho)->Arg(3000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreeHundredConnections)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
    std::string why;
    bed_ok = start_bed(&why);
    if (!bed_ok)
        fprintf(stderr, "wins_comm_bench: %s; the transport benchmarks are skipped\n", why.c_str());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        stop_bed();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_bed();
    return 0;
}
