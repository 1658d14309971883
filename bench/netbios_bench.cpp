// NetBIOS sessions on loopback, in a private network namespace (run as root): 60-KB messages
// through nb_send/nb_recv against the same framing on raw TCP, and session set-ups through
// nbprovd from 50 parallel callers. nbprovd is taken from NBPROVD or beside the build tree.
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/netbios.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string root;
pid_t daemon_pid = -1, listener_pid = -1;

void stop_all() {
    if (listener_pid > 0)
        kill(listener_pid, SIGKILL);
    if (daemon_pid > 0)
        kill(daemon_pid, SIGTERM);
}

std::string nbprovd_path() {
    if (const char *p = getenv("NBPROVD"))
        return p;
    char exe[PATH_MAX] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) < 0)
        return "nbprovd";
    return std::string(dirname(exe)) + "/../platform/nbprovd/nbprovd";
}

// The namespace, the root and the daemon, once per run; false when not possible (not root).
bool bed() {
    static int state = 0;
    if (state)
        return state > 0;
    state = -1;
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
        return false;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr = {};
    strcpy(ifr.ifr_name, "lo");
    ioctl(s, SIOCGIFFLAGS, &ifr);
    ifr.ifr_flags |= IFF_UP;
    ioctl(s, SIOCSIFFLAGS, &ifr);
    close(s);
    char tmpl[] = "/tmp/nbbench.XXXXXX";
    if (!getenv("OZK_ROOT")) {
        if (!mkdtemp(tmpl))
            return false;
        setenv("OZK_ROOT", tmpl, 1);
    }
    root = getenv("OZK_ROOT");
    mkdir((root + "/debug").c_str(), 0755);
    std::string cmd = nbprovd_path() + " -a 127.0.0.1";
    if (system(cmd.c_str()) != 0)
        return false;
    FILE *f = fopen((root + "/.LCK.nbp").c_str(), "r");
    if (!f || fscanf(f, "%d", &daemon_pid) != 1)
        return false;
    fclose(f);
    atexit(stop_all);
    Ini_kadd(INI_NETWORK, "/dev/nbt,/dev/nbt-dg,2");
    state = 1;
    return true;
}

long rss_kb(pid_t pid) {
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %ld", &kb) == 1)
            break;
    fclose(f);
    return kb;
}

// A TCP pair through port 139: a is the caller's end, b the listener's.
bool tcp_pair(int *a, int *b) {
    static int port_user = 0;
    int l = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(139);
    sa.sin_addr.s_addr = htonl(0x7f000002 + port_user++);
    if (bind(l, (struct sockaddr *)&sa, sizeof sa) != 0 || listen(l, 1) != 0)
        return false;
    *a = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(*a, (struct sockaddr *)&sa, sizeof sa) != 0)
        return false;
    *b = accept(l, nullptr, nullptr);
    close(l);
    setsockopt(*a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(*b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return *b >= 0;
}

constexpr int kMsg = 60 * 1024;

void BM_NbSendRecv60K(benchmark::State &state) {
    if (!bed()) {
        state.SkipWithError("needs root");
        return;
    }
    int a, b;
    if (!tcp_pair(&a, &b) || nb_sync(0, a) != 0 || nb_sync(0, b) != 0) {
        state.SkipWithError("no session");
        return;
    }
    std::string data(kMsg, 'd');
    std::string buf(kMsg, 0);
    for (auto _ : state) {
        if (nb_send(0, a, &data[0], kMsg, 0) != kMsg) {
            state.SkipWithError("send failed");
            break;
        }
        int got = 0, flags = 1;
        while (flags == 1) {
            int n = nb_recv(0, b, &buf[got], kMsg - got, &flags);
            if (n < 0) {
                state.SkipWithError("recv failed");
                return;
            }
            got += n;
            if (flags == 1 && n == 0) {
                struct pollfd p = {b, POLLIN, 0};
                poll(&p, 1, 1000);
            }
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kMsg);
    nb_close(0, a);
    nb_close(0, b);
}
BENCHMARK(BM_NbSendRecv60K);

void BM_RawTcp60K(benchmark::State &state) {
    if (!bed()) {
        state.SkipWithError("needs root");
        return;
    }
    int a, b;
    if (!tcp_pair(&a, &b)) {
        state.SkipWithError("no pair");
        return;
    }
    std::string data(kMsg, 'd');
    std::string buf(kMsg, 0);
    for (auto _ : state) {
        unsigned char h[4] = {0, 0, (unsigned char)(kMsg >> 8), (unsigned char)kMsg};
        struct iovec iov[2] = {{h, 4}, {&data[0], (size_t)kMsg}};
        if (writev(a, iov, 2) != 4 + kMsg) {
            state.SkipWithError("writev failed");
            break;
        }
        unsigned char rh[4];
        if (recv(b, rh, 4, MSG_WAITALL) != 4 || recv(b, &buf[0], kMsg, MSG_WAITALL) != kMsg) {
            state.SkipWithError("recv failed");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kMsg);
    close(a);
    close(b);
}
BENCHMARK(BM_RawTcp60K);

// A listener process on TESTSRV that accepts every call and drops the session at once.
bool start_listener() {
    if (listener_pid > 0)
        return true;
    int p[2];
    if (pipe(p) != 0)
        return false;
    listener_pid = fork();
    if (listener_pid == 0) {
        char name[17] = "TESTSRV         ";
        name[15] = 0x20;
        int net = 0;
        int l = nb_postname(name, 5, &net);
        if (write(p[1], l >= 0 ? "y" : "n", 1) != 1 || l < 0)
            _exit(1);
        for (;;) {
            char caller[16];
            int seq;
            int nfd = nb_listen(0, l, caller, &seq);
            if (nfd < 0)
                continue;
            nb_accept(0, l, nfd, caller, seq);
            nb_close(0, nfd);
        }
    }
    char c = 0;
    bool ok = read(p[0], &c, 1) == 1 && c == 'y';
    close(p[0]);
    close(p[1]);
    return ok;
}

// The bed and the listener process are made before any benchmark thread runs (a fork beside
// running threads could copy a held lock).
const bool listener_ready = bed() && start_listener();

void BM_SessionSetup(benchmark::State &state) {
    static long rss_before;
    if (!listener_ready) {
        state.SkipWithError("needs root and nbprovd");
        return;
    }
    if (state.thread_index() == 0)
        rss_before = rss_kb(daemon_pid);
    // Each caller thread has a source address of its own (nbprovd limits half-open calls per
    // source).
    std::string req(4 + 68, '\0');
    req[0] = (char)0x81;
    req[3] = 68;
    auto encode = [](const char *n15, unsigned char sfx, char *out) {
        unsigned char n[16];
        memset(n, ' ', 16);
        memcpy(n, n15, strlen(n15));
        n[15] = sfx;
        out[0] = 32;
        for (int i = 0; i < 16; i++) {
            out[1 + 2 * i] = (char)('A' + (n[i] >> 4));
            out[2 + 2 * i] = (char)('A' + (n[i] & 15));
        }
        out[33] = 0;
    };
    encode("TESTSRV", 0x20, &req[4]);
    encode("CALLER", 0, &req[38]);
    struct sockaddr_in from = {}, to = {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000a00 + state.thread_index() + 1);
    to.sin_family = AF_INET;
    to.sin_port = htons(139);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A caller refused for want of room in the listener's queue calls again; only accepted
    // set-ups count as iterations.
    long refused = 0, failed = 0;
    for (auto _ : state) {
        for (int attempt = 0; attempt < 1000; attempt++) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            bind(s, (struct sockaddr *)&from, sizeof from);
            unsigned char ans[4] = {};
            bool ok = connect(s, (struct sockaddr *)&to, sizeof to) == 0 &&
                      send(s, req.data(), req.size(), MSG_NOSIGNAL) == (ssize_t)req.size() &&
                      recv(s, ans, 4, MSG_WAITALL) == 4;
            struct linger lg = {1, 0};
            setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            close(s);
            if (ok && ans[0] == 0x82)
                break;
            if (ok && ans[0] == 0x83) {
                refused++;
                usleep(1000);
            } else
                failed++;
        }
    }
    state.counters["refused"] = benchmark::Counter((double)refused);
    state.counters["failed"] = benchmark::Counter((double)failed);
    state.counters["setups"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    if (state.thread_index() == 0)
        state.counters["nbprovd_rss_growth_kb"] = (double)(rss_kb(daemon_pid) - rss_before);
}
BENCHMARK(BM_SessionSetup)->Threads(50)->Iterations(2000)->UseRealTime();

} // namespace
