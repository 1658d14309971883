// The baselines of the file-transfer figures: (a) a TCP stream copy over 127.0.0.1 in 64 KiB
// writes into a sink process, (b) a page-cache copy: pread of a warm file in 64 KiB blocks and
// pwrite of the same amount to a new file beside it. Prints MB/s and the CPU seconds per GiB of
// the sending side (and, for the stream, of the receiving side). The stream's sockets are set as
// the SMB connection's are (TCP_NODELAY, the kernel's buffer sizes), and with SENDCPU and RECVCPU
// the sender and the sink run each on its own CPU, as the server and its client do. (c) for small
// transfers, a TCP request/answer exchange: 64-byte requests each answered with SIZE bytes, one at
// a time on one connection.
//   baseline tcp BYTES [SENDCPU RECVCPU [FROMFILE]]
//   baseline cache FILE
//   baseline pingpong COUNT SIZE
#include <arpa/inet.h>
#include <sched.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = 65536;

double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double cpu() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void report(const char *what, double bytes, double secs, double cpusecs) {
    printf("%s bytes=%.0f seconds=%.3f MB/s=%.1f cpu_s_per_GiB=%.3f\n", what, bytes, secs,
           bytes / 1e6 / secs, cpusecs / (bytes / double(1 << 30)));
}

// Pins the calling process onto one CPU; a negative number leaves it where it is.
void on_cpu(int n) {
    if (n < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(n, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        perror("sched_setaffinity");
}

int tcp(unsigned long long total, int sendcpu, int recvcpu, const char *from) {
    int one = 1;
    // With FROM, the bytes are the file's, written from its mapping: like a server's, they come
    // from memory rather than from a block that stays in the processor's cache.
    const char *src = nullptr;
    size_t srclen = 0;
    if (from) {
        int fd = open(from, O_RDONLY);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < off_t(kBlock)) {
            perror(from);
            return 1;
        }
        srclen = size_t(st.st_size) / kBlock * kBlock;
        void *m = mmap(nullptr, srclen, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
        close(fd);
        if (m == MAP_FAILED) {
            perror("mmap");
            return 1;
        }
        src = static_cast<const char *>(m);
    }
    int l = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    if (l < 0 || bind(l, (struct sockaddr *)&a, sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, (struct sockaddr *)&a, &al) != 0) {
        perror("listen");
        return 1;
    }
    pid_t sink = fork();
    if (sink == 0) {
        on_cpu(recvcpu);
        int c = accept(l, nullptr, nullptr);
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<char> b(kBlock);
        while (read(c, b.data(), b.size()) > 0) {
        }
        _exit(0);
    }
    on_cpu(sendcpu);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, (struct sockaddr *)&a, sizeof a) != 0) {
        perror("connect");
        return 1;
    }
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> b(kBlock, 'x');
    double t0 = now(), c0 = cpu();
    unsigned long long done = 0;
    while (done < total) {
        const char *p = src ? src + done % srclen : b.data();
        ssize_t w = write(s, p, kBlock);
        if (w <= 0)
            break;
        done += (unsigned long long)w;
    }
    close(s);
    double secs = now() - t0, sent = cpu() - c0;
    waitpid(sink, nullptr, 0);
    // The sink's CPU too: the receiving side of the stream, to set beside an SMB write's server.
    struct rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    double recv = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                  double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    printf("tcp bytes=%.0f seconds=%.3f MB/s=%.1f cpu_s_per_GiB=%.3f recv_cpu_s_per_GiB=%.3f\n",
           double(done), secs, double(done) / 1e6 / secs, sent / (double(done) / double(1 << 30)),
           recv / (double(done) / double(1 << 30)));
    return 0;
}

bool full(int fd, char *p, size_t n, bool out) {
    while (n > 0) {
        ssize_t r = out ? write(fd, p, n) : read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

int pingpong(unsigned long count, size_t size) {
    constexpr size_t kRequest = 64;
    int l = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    if (l < 0 || bind(l, (struct sockaddr *)&a, sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, (struct sockaddr *)&a, &al) != 0) {
        perror("listen");
        return 1;
    }
    int one = 1;
    pid_t peer = fork();
    if (peer == 0) {
        int c = accept(l, nullptr, nullptr);
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<char> q(kRequest), b(size, 'y');
        while (full(c, q.data(), q.size(), false) && full(c, b.data(), b.size(), true)) {
        }
        _exit(0);
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, (struct sockaddr *)&a, sizeof a) != 0) {
        perror("connect");
        return 1;
    }
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> q(kRequest, 'q'), b(size);
    double t0 = now(), c0 = cpu();
    unsigned long done = 0;
    for (; done < count; done++)
        if (!full(s, q.data(), q.size(), true) || !full(s, b.data(), b.size(), false))
            break;
    double secs = now() - t0;
    close(s);
    waitpid(peer, nullptr, 0);
    printf("pingpong requests=%lu size=%zu seconds=%.3f req/s=%.0f MB/s=%.1f cpu_s_per_GiB=%.3f\n",
           done, size, secs, double(done) / secs, double(done * size) / 1e6 / secs,
           (cpu() - c0) / (double(done * size) / double(1 << 30)));
    return 0;
}

int cache(const char *path) {
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        perror(path);
        return 1;
    }
    std::vector<char> b(kBlock);
    for (off_t o = 0; o < st.st_size; o += kBlock) // warm the cache
        if (pread(fd, b.data(), b.size(), o) <= 0)
            break;
    double t0 = now(), c0 = cpu();
    off_t o = 0;
    for (; o < st.st_size; o += kBlock)
        if (pread(fd, b.data(), b.size(), o) <= 0)
            break;
    report("pread", double(o), now() - t0, cpu() - c0);
    std::string out = std::string(path) + ".copy";
    int w = open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    t0 = now();
    c0 = cpu();
    off_t p = 0;
    for (; p < o; p += kBlock)
        if (pwrite(w, b.data(), b.size(), p) <= 0)
            break;
    report("pwrite", double(p), now() - t0, cpu() - c0);
    close(w);
    unlink(out.c_str());
    close(fd);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if ((argc == 3 || argc == 5 || argc == 6) && strcmp(argv[1], "tcp") == 0)
        return tcp(strtoull(argv[2], nullptr, 10), argc >= 5 ? atoi(argv[3]) : -1,
                   argc >= 5 ? atoi(argv[4]) : -1, argc == 6 ? argv[5] : nullptr);
    if (argc == 3 && strcmp(argv[1], "cache") == 0)
        return cache(argv[2]);
    if (argc == 4 && strcmp(argv[1], "pingpong") == 0)
        return pingpong(strtoul(argv[2], nullptr, 10), strtoul(argv[3], nullptr, 10));
    fprintf(
        stderr,
        "usage: baseline tcp BYTES [SENDCPU RECVCPU [FROMFILE]] | baseline cache FILE | baseline "
        "pingpong COUNT SIZE\n");
    return 2;
}
