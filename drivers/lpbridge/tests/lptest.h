// Test helpers of the print driver: the test root's lanman.ini and LP directories, the
// print-system interface started with the driver linked into the test, the real scheduler
// (lpsched) as a child process, and a scheduler thread of the test's own that answers as the
// test says.
#pragma once

#include "lpbridge.h"

#include "testsupport/support.h"

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lptest {

// A system LP path mapped under the test root.
inline std::string mapped(const std::string &path) {
    char buf[4096];
    const char *p = lp_path(path.c_str(), buf, sizeof buf);
    return p ? p : "";
}

// The LP temporary directory as the driver names it, and mapped.
inline std::string tmpdir() {
    char buf[1024];
    return lp_tmpdir(buf, sizeof buf);
}

// lanman.ini with tracing on and an empty psaddon directory, the debug directory and the LP
// temporary directory.
inline void write_ini(const std::string &extra = "") {
    std::filesystem::create_directories(ozktest::root_path("addon/psaddon"));
    std::filesystem::create_directories(ozktest::root_path("debug"));
    ozktest::write_file(ozktest::root_path("lanman.ini"),
                        "[ozkserver]\ndebug = yes\n[psi]\npsaddonpath = " +
                            ozktest::root_path("addon/psaddon") + "\n" + extra);
    std::filesystem::create_directories(mapped(tmpdir()));
}

// Starts the print-system interface with the driver of the test program, so that the
// interface's frees can release the driver's records.
inline void start_psi(const std::string &extra = "") {
    write_ini(extra);
    static PSI_libinit_t inits[] = {PSI_libinit, nullptr};
    PSI_init(inits);
}

using ozktest::trace_text;

// A connection of the test's own to the scheduler's socket, or -1.
inline int connect_sched() {
    std::string path = mapped(LP_FIFO);
    struct sockaddr_un su = {};
    su.sun_family = AF_UNIX;
    if (path.size() >= sizeof su.sun_path)
        return -1;
    memcpy(su.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, (struct sockaddr *)&su, sizeof su) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when something accepts connections on the scheduler's socket.
inline bool sched_answers() {
    int fd = connect_sched();
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// The real scheduler, started in the foreground on the test root.
class Lpsched {
public:
    ~Lpsched() { stop(); }
    static bool built() {
#ifdef LPSCHED_PATH
        return access(LPSCHED_PATH, X_OK) == 0;
#else
        return false;
#endif
    }
    bool start() {
#ifdef LPSCHED_PATH
        pid_ = fork();
        if (pid_ == 0) {
            execl(LPSCHED_PATH, "lpsched", "-f", (char *)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 500 && pid_ > 0; i++) {
            if (sched_answers())
                return true;
            usleep(10000);
        }
#endif
        return false;
    }
    void stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int st;
        waitpid(pid_, &st, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A scheduler thread: accepts connections on the scheduler's socket and hands every received
// message to the handler, which answers with reply() (or not, or closes the connection). The
// liveness probe (inquire class "null") is answered "no such class" unless the handler is asked
// for probes too.
class FakeSched {
public:
    // Returns false to close the connection after the message.
    using Handler = std::function<bool(int fd, int type, char *msg)>;

    ~FakeSched() { stop(); }

    bool start(Handler h, bool probes_too = false) {
        handler_ = std::move(h);
        probes_ = probes_too;
        lfd_ = mlisten(LP_FIFO);
        if (lfd_ < 0)
            return false;
        stop_ = false;
        th_ = std::thread([this] { run(); });
        return true;
    }
    void stop() {
        if (!th_.joinable())
            return;
        stop_ = true;
        th_.join();
        for (int fd : fds_)
            close(fd);
        fds_.clear();
        close(lfd_);
        unlink(mapped(LP_FIFO).c_str());
    }
    // Closes every accepted connection (as a restarted scheduler would).
    void drop_all() { drop_ = true; }

    // Encodes and sends one reply on fd.
    template <typename... A> static bool reply(int fd, short type, A... args) {
        char buf[LP_MSGMAX];
        if (putmessage(buf, type, args...) < 0)
            return false;
        return mwrite(fd, buf) == 0;
    }
    // Answers the probe the driver sends on a fresh channel.
    static bool answer_probe(int fd) {
        return reply(fd, R_INQUIRE_CLASS, (int)MNODEST, "", 0, "", 0L);
    }
    static bool is_probe(int type, char *msg) {
        char *name = nullptr;
        return type == S_INQUIRE_CLASS && getmessage(msg, S_INQUIRE_CLASS, &name) == type &&
               strcmp(name, "null") == 0;
    }

    std::atomic<int> accepted{0};
    std::atomic<int> probes{0};
    std::atomic<int> received{0}; // messages other than probes

private:
    void run() {
        while (!stop_) {
            if (drop_) {
                for (int fd : fds_)
                    close(fd);
                fds_.clear();
                drop_ = false;
            }
            std::vector<struct pollfd> p;
            p.push_back({lfd_, POLLIN, 0});
            for (int fd : fds_)
                p.push_back({fd, POLLIN, 0});
            if (poll(p.data(), p.size(), 20) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                int fd = maccept(lfd_);
                if (fd >= 0) {
                    fds_.push_back(fd);
                    accepted++;
                }
            }
            for (size_t i = 1; i < p.size(); i++) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                int fd = p[i].fd;
                char msg[LP_MSGMAX];
                bool keep = mread(fd, msg, sizeof msg) > 0;
                if (keep) {
                    int type = mtype(msg);
                    if (!probes_ && is_probe(type, msg)) {
                        probes++;
                        keep = answer_probe(fd);
                    } else {
                        received++;
                        keep = handler_(fd, type, msg);
                    }
                }
                if (!keep) {
                    close(fd);
                    fds_.erase(std::find(fds_.begin(), fds_.end(), fd));
                }
            }
        }
    }

    Handler handler_;
    bool probes_ = false;
    int lfd_ = -1;
    std::vector<int> fds_;
    std::thread th_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> drop_{false};
};

} // namespace lptest
