// The peer host of a bed: a second network namespace (and, when asked, mount, IPC and UTS ones)
// behind the veth pair nbv0 (the bed host, kLocal) and nbv1 (the peer, kPeer). Its holder process
// keeps the namespaces; run() and output() run commands in them. Needs root.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ozkbed {

constexpr const char *kLocal = "10.77.0.1";
constexpr const char *kPeer = "10.77.0.2";
constexpr const char *kBroadcast = "10.77.0.255";

struct PeerNs {
    pid_t holder = -1;
    bool up = false;
    int flags = CLONE_NEWNET;

    // Call from inside the bed host's network namespace; false when the pair cannot be made.
    // extra adds CLONE_NEWNS, CLONE_NEWIPC or CLONE_NEWUTS to the peer's network namespace.
    bool start(int extra = 0) {
        flags = CLONE_NEWNET | extra;
        int p[2];
        if (pipe(p) != 0)
            return false;
        fflush(stdout);
        fflush(stderr);
        holder = fork();
        if (holder == 0) {
            close(p[0]);
            char c = enter(flags) ? 'y' : 'n';
            if (write(p[1], &c, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        close(p[1]);
        char c = 0;
        bool ok = holder > 0 && read(p[0], &c, 1) == 1 && c == 'y';
        close(p[0]);
        if (!ok)
            return false;
        std::string h = std::to_string(holder);
        up = system(("ip link add nbv0 type veth peer name nbv1 netns " + h).c_str()) == 0 &&
             system((std::string("ip addr add ") + kLocal + "/24 brd + dev nbv0").c_str()) == 0 &&
             system("ip link set nbv0 up") == 0 &&
             run(std::string("ip addr add ") + kPeer + "/24 brd + dev nbv1") == 0 &&
             run("ip link set nbv1 up") == 0;
        return up;
    }
    // The nsenter prefix that enters every namespace of the peer.
    std::string prefix() const {
        std::string p = "nsenter -t " + std::to_string(holder) + " -n";
        if (flags & CLONE_NEWNS)
            p += " -m";
        if (flags & CLONE_NEWUTS)
            p += " -u";
        if (flags & CLONE_NEWIPC)
            p += " -i";
        return p + " ";
    }
    int run(const std::string &cmd) const { return system((prefix() + cmd).c_str()); }
    // The output of a command there.
    std::string output(const std::string &cmd) const {
        FILE *f = popen((prefix() + cmd + " 2>&1").c_str(), "r");
        if (!f)
            return "";
        std::string out;
        char buf[1024];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        pclose(f);
        return out;
    }
    void stop() {
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
            holder = -1;
        }
    }
    ~PeerNs() { stop(); }

private:
    // In the holder: the new namespaces, loopback up, mounts private, the host name "peerhost".
    static bool enter(int flags) {
        if (unshare(flags) != 0)
            return false;
        if ((flags & CLONE_NEWNS) &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        if (flags & CLONE_NEWUTS) {
            const char host[] = "peerhost";
            if (sethostname(host, sizeof host - 1) != 0)
                return false;
        }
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
};

} // namespace ozkbed
