// A private test bed for NetBIOS tests: the calling test process moves into a network namespace
// of its own (loopback up) and starts nbprovd there under its private root, so port 139 is its
// own; a second namespace joined by a veth pair holds a peer host. Needs root.
#pragma once

#include "../../../../tests/bed/include/bed/peerns.h"
#include "testsupport/support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace nbbed {

inline bool enter_netns() {
    if (unshare(CLONE_NEWNET) != 0)
        return false;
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

// Runs nbprovd with args; its exit code, and its stderr in *err.
inline int run_nbprovd(const std::vector<std::string> &args, std::string *err = nullptr) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 2);
        std::vector<char *> av;
        av.push_back(const_cast<char *>(NBPROVD));
        for (auto &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execv(NBPROVD, av.data());
        _exit(127);
    }
    close(p[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        text.append(buf, n);
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (err)
        *err = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

inline pid_t daemon_pid() {
    std::string t = ozktest::read_file(ozktest::root_path(".LCK.nbp"));
    return t.empty() ? -1 : (pid_t)atoi(t.c_str());
}

inline bool gone(pid_t pid) {
    for (int i = 0; i < 500; i++) {
        if (kill(pid, 0) != 0)
            return true;
        // A stopped daemon that is our child is a zombie until reaped.
        waitpid(pid, nullptr, WNOHANG);
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return false;
}

inline bool stop_nbprovd(int sig = SIGTERM) {
    pid_t pid = daemon_pid();
    if (pid <= 0 || kill(pid, sig) != 0)
        return false;
    return gone(pid);
}

inline std::string log_text() {
    return ozktest::read_file(ozktest::root_path("debug/nbprovd.log"));
}

// Enters a fresh namespace and starts the daemon; false (with the reason in *why) when it fails.
inline bool start_bed(std::string *why,
                      const std::vector<std::string> &args = {"-v", "-a", "127.0.0.1"}) {
    if (!enter_netns()) {
        *why = "cannot enter a network namespace";
        return false;
    }
    mkdir(ozktest::root_path("debug").c_str(), 0755);
    std::string err;
    int rc = run_nbprovd(args, &err);
    if (rc != 0) {
        *why = "nbprovd failed: " + err;
        return false;
    }
    return true;
}

// A TCP connection to addr:139, optionally from a given local address.
inline int tcp_connect(const char *addr, const char *from = nullptr, int port = 139) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
        struct sockaddr_in l = {};
        l.sin_family = AF_INET;
        inet_pton(AF_INET, from, &l.sin_addr);
        if (bind(s, (struct sockaddr *)&l, sizeof l) != 0) {
            close(s);
            return -1;
        }
    }
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr, &a.sin_addr);
    if (connect(s, (struct sockaddr *)&a, sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// First-level encoding of a 16-byte name, with the length byte and the closing zero.
inline std::string encode(const char *name15, unsigned char suffix) {
    unsigned char n[16];
    memset(n, ' ', 16);
    memcpy(n, name15, strnlen(name15, 15));
    n[15] = suffix;
    std::string out(1, (char)32);
    for (int i = 0; i < 16; i++) {
        out += (char)('A' + (n[i] >> 4));
        out += (char)('A' + (n[i] & 15));
    }
    out += '\0';
    return out;
}

inline std::string session_request(const std::string &called, const std::string &calling) {
    std::string body = called + calling;
    std::string h = {(char)0x81, 0, (char)(body.size() >> 8), (char)(body.size() & 0xFF)};
    return h + body;
}

// Reads what the peer answers within ms; "" when it closed without a byte or said nothing.
inline std::string read_answer(int s, int ms = 3000, size_t want = 5) {
    std::string out;
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[64];
    while (out.size() < want) {
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

// The peer host is the bed's own (tests/bed).
using ozkbed::kBroadcast;
using ozkbed::kLocal;
using ozkbed::kPeer;
using ozkbed::PeerNs;

} // namespace nbbed
