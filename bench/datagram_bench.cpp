// NetBIOS datagrams between processes through nbprovd, in a private network namespace (run as
// root): the start-up of a process that posts ten names, a burst of 10000 datagrams to a reader
// that keeps up, and one-datagram round trips to an echoing process. nbprovd is taken from
// NBPROVD (the environment, then the build) or beside the build tree.
#include "core/netbios.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <libgen.h>
#include <limits.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

std::string root;
bool bed_ok = false;
pid_t daemon_pid = -1, reader_pid = -1, echo_pid = -1;
int reader_report = -1; // counts from the burst reader, one int per end marker

std::string nbprovd_path() {
    if (const char *p = getenv("NBPROVD"))
        return p;
#ifdef NBPROVD
    return NBPROVD;
#else
    char exe[PATH_MAX] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) < 0)
        return "nbprovd";
    return std::string(dirname(exe)) + "/../platform/nbprovd/nbprovd";
#endif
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

// The namespace, a fresh root and the daemon; false with the reason in *why.
bool start_bed(std::string *why) {
    if (geteuid() != 0) {
        *why = "needs root";
        return false;
    }
    if (unshare(CLONE_NEWNET) != 0 || !loopback_up()) {
        *why = "cannot enter a network namespace";
        return false;
    }
    char tmpl[] = "/tmp/dgbench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        *why = "cannot make a root";
        return false;
    }
    root = tmpl;
    setenv("OZK_ROOT", tmpl, 1);
    mkdir((root + "/debug").c_str(), 0755);
    std::string cmd = nbprovd_path() + " -a 127.0.0.1";
    if (system(cmd.c_str()) != 0) {
        *why = "nbprovd failed: " + cmd;
        return false;
    }
    FILE *f = fopen((root + "/.LCK.nbp").c_str(), "r");
    bool ok = f && fscanf(f, "%d", &daemon_pid) == 1;
    if (f)
        fclose(f);
    if (!ok)
        *why = "no nbprovd lock file";
    return ok;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

void stop_pid(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

void stop_bed() {
    stop_pid(reader_pid);
    stop_pid(echo_pid);
    if (daemon_pid > 0 && kill(daemon_pid, SIGTERM) == 0)
        for (int i = 0; i < 500 && kill(daemon_pid, 0) == 0; i++)
            usleep(10000);
    if (!root.empty())
        nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

double now_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// The descriptor and network of a handle's first endpoint.
bool first_endpoint(DgHandle *h, int *fd, int *net) {
    int pos = 0;
    DgPair *p = h ? Datagram_nfd(h, &pos) : nullptr;
    if (!p)
        return false;
    *fd = p->fd;
    *net = p->network;
    return true;
}

// Waits up to ms for a datagram on fd and takes it; its length, or -1.
int recv_within(int net, int fd, char *buf, int size, int ms) {
    char from[16];
    double end = now_us() + ms * 1000.0;
    for (;;) {
        int left = (int)((end - now_us()) / 1000);
        if (left < 0)
            return -1;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            return -1;
        int n = nb_dgrecv(net, fd, buf, size, from);
        if (n > 0)
            return n;
    }
}

// A child process holding name; it writes one byte to ready when the name is open and then runs
// serve(fd, net) until killed.
template <class F> pid_t start_holder(const char *name, F serve) {
    int p[2];
    if (pipe(p) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        int fd, net;
        DgHandle *h = Datagram_open_unique(name, 0x03, 2);
        bool ok = first_endpoint(h, &fd, &net);
        if (write(p[1], ok ? "y" : "n", 1) != 1 || !ok)
            _exit(1);
        close(p[1]);
        Datagram_set_nbname(name);
        serve(fd, net);
        _exit(0);
    }
    close(p[1]);
    char c = 0;
    bool ok = read(p[0], &c, 1) == 1 && c == 'y';
    close(p[0]);
    if (!ok) {
        stop_pid(pid);
        return -1;
    }
    return pid;
}

// ---- Start-up of a process that posts ten names ---------------------------------------------

// Each iteration forks a process that opens ten names and exits; unique names are new each time,
// so every one goes through registration. Runs before any benchmark opens names in this process,
// whose table the child inherits.
void post_ten(benchmark::State &state, bool group) {
    if (!bed_ok) {
        state.SkipWithError("needs root and nbprovd");
        return;
    }
    static int serial = 0;
    long failed = 0;
    double t0 = now_us();
    for (auto _ : state) {
        int base = serial;
        serial += 10;
        pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < 10; i++) {
                std::string n = (group ? "G" : "U") + std::to_string(base + i);
                if (!(group ? Datagram_open_group(n.c_str(), 0x03, 2)
                            : Datagram_open_unique(n.c_str(), 0x03, 2)))
                    _exit(1);
            }
            _exit(0);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
            failed++;
    }
    state.counters["failed"] = (double)failed;
    state.counters["ms_per_name"] = (now_us() - t0) / 1000 / (state.iterations() * 10.0);
}

void BM_PostTenUniqueNames(benchmark::State &state) {
    post_ten(state, false);
}
BENCHMARK(BM_PostTenUniqueNames)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostTenGroupNames(benchmark::State &state) {
    post_ten(state, true);
}
BENCHMARK(BM_PostTenGroupNames)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A burst of 10000 datagrams to a reader that keeps up ------------------------------------

constexpr int kBurst = 10000;

// The reader counts datagrams and, on the end marker "E", reports the count and starts again.
void read_bursts(int fd, int net, int report) {
    char buf[2048], from[16];
    int count = 0;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, -1) <= 0)
            continue;
        int n = nb_dgrecv(net, fd, buf, sizeof buf, from);
        if (n <= 0)
            continue;
        if (n == 1 && buf[0] == 'E') {
            if (write(report, &count, sizeof count) != sizeof count)
                _exit(1);
            count = 0;
        } else
            count++;
    }
}

// Ends a burst: what the reader counted, or -1. The end marker is sent again when it was lost
// itself.
int burst_count() {
    int count = -1;
    for (int tries = 0; tries < 5 && count < 0; tries++) {
        Datagram_send("BREADER", 0x03, "E", 1);
        struct pollfd p = {reader_report, POLLIN, 0};
        if (poll(&p, 1, 2000) == 1 && read(reader_report, &count, sizeof count) != sizeof count)
            count = -1;
    }
    return count;
}

void BM_DatagramBurst(benchmark::State &state) {
    if (!bed_ok) {
        state.SkipWithError("needs root and nbprovd");
        return;
    }
    int size = (int)state.range(0);
    if (reader_pid < 0) {
        int p[2];
        if (pipe(p) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        int w = p[1];
        reader_pid = start_holder("BREADER", [w](int fd, int net) { read_bursts(fd, net, w); });
        close(p[1]);
        reader_report = p[0];
        if (reader_pid < 0) {
            state.SkipWithError("reader did not start");
            return;
        }
        Datagram_set_nbname("BSENDER");
    }
    // One count out of the timing: the first send to a name finds where it lives.
    if (burst_count() < 0) {
        state.SkipWithError("reader gave no count");
        return;
    }
    std::string data(size, 'b');
    long lost = 0, sent = 0;
    double t0 = now_us();
    for (auto _ : state) {
        for (int i = 0; i < kBurst; i++)
            Datagram_send("BREADER", 0x03, data.data(), size);
        int count = burst_count();
        if (count < 0) {
            state.SkipWithError("reader gave no count");
            return;
        }
        sent += kBurst;
        lost += kBurst - count;
    }
    state.SetItemsProcessed(sent);
    state.SetBytesProcessed(sent * size);
    state.counters["lost"] = (double)lost;
    state.counters["us_per_dgram"] = (now_us() - t0) / (double)sent;
}

// ---- Round trips to an echoing process ------------------------------------------------------

void BM_DatagramRoundTrip(benchmark::State &state) {
    if (!bed_ok) {
        state.SkipWithError("needs root and nbprovd");
        return;
    }
    int size = (int)state.range(0);
    static int fd = -1, net = 0;
    if (echo_pid < 0) {
        echo_pid = start_holder("ECHOER", [](int efd, int enet) {
            char buf[2048];
            for (;;) {
                int n = recv_within(enet, efd, buf, sizeof buf, 60000);
                if (n > 0)
                    Datagram_send("PINGER", 0x03, buf, n);
            }
        });
        if (echo_pid < 0 || !first_endpoint(Datagram_open_unique("PINGER", 0x03, 2), &fd, &net)) {
            state.SkipWithError("echo pair did not start");
            return;
        }
    }
    Datagram_set_nbname("PINGER");
    std::string data(size, 'r');
    char buf[2048];
    long lost = 0;
    Datagram_send("ECHOER", 0x03, data.data(), size); // out of the timing, as for the burst
    recv_within(net, fd, buf, sizeof buf, 1000);
    for (auto _ : state) {
        Datagram_send("ECHOER", 0x03, data.data(), size);
        while (recv_within(net, fd, buf, sizeof buf, 1000) != size) {
            lost++;
            Datagram_send("ECHOER", 0x03, data.data(), size);
        }
    }
    state.counters["lost"] = (double)lost;
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_DatagramBurst)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatagramRoundTrip)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv) {
    // The namespace and the daemon come first, before the library starts any thread.
    std::string why;
    bed_ok = start_bed(&why);
    if (!bed_ok)
        fprintf(stderr, "datagram_bench: %s; the benchmarks are skipped\n", why.c_str());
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
