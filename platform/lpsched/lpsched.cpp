// lpsched: the LP scheduler of the host. It listens on the scheduler's socket, answers the
// messages of any number of clients, keeps the printers and classes loaded from the LP
// configuration with their status, holds the requests, and prints a released request through its
// printer's interface program or into the printer's out directory. One poll loop, no threads.
#include "lpsched.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "svr5/daemon.h"
#include "svr5/lp.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lpsched {

Daemon D;

namespace {

// Set by on_signal and read by loop. The handler does nothing but store a value, which is all an
// asynchronous signal may do here. got_stop keeps the signal's number, not just 1, because loop
// passes it to stop for the log.
volatile sig_atomic_t got_stop = 0;
volatile sig_atomic_t got_hup = 0;
volatile sig_atomic_t got_chld = 0;

void on_signal(int sig) {
    if (sig == SIGHUP)
        got_hup = 1;
    else if (sig == SIGCHLD)
        got_chld = 1;
    else
        got_stop = sig;
}

int open_log_file() {
    return svr5_daemon_log_open("lpsched", 1);
}

} // namespace

void logmsg(const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    svr5_daemon_log(D.logfd, D.foreground, "lpsched", text);
}

// The empty string is the failure value, so callers that go on to create or bind the path test for
// it first.
std::string mapped(const std::string &path) {
    char buf[4096];
    const char *p = lp_path(path.c_str(), buf, sizeof buf);
    return p ? std::string(p) : std::string();
}

bool make_dirs(const std::string &path, mode_t mode) {
    if (path.empty())
        return false;
    // Each prefix that ends before a slash, and at last the whole path, is made in turn: "/a/b"
    // gives "/a" at i = 2 and "/a/b" at i = 4. Starting at 1 keeps the leading slash from yielding
    // an empty name. Directories that already exist keep the mode they have.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/')
            continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir also says EEXIST when a plain file has the name, so the end result is checked here.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_whole(const std::string &path, const std::string &data, mode_t mode) {
    // The temporary name lies in the same directory, so the rename replaces the target in one step
    // and a reader sees the old contents or the new, not a half. O_NOFOLLOW makes the open fail
    // when the ".new" name is a symbolic link.
    std::string tmp = path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    size_t done = 0;
    // write may take only part of the data; done moves on by what was taken, and an interrupted
    // call is repeated.
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        done += n;
    }
    // Some write errors show up only at close, so it is checked before the old file is replaced.
    if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Sends at once only when nothing waits, as a direct send would otherwise overtake queued replies.
// A failure marks the connection as closing and leaves the descriptor open: loop still holds it in
// its poll list and closes it after the round.
void reply(Conn &c, const char *buf, size_t len) {
    if (c.closing)
        return;
    if (c.out.empty()) {
        ssize_t n = send(c.fd, buf, len, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == (ssize_t)len)
            return;
        // On a record socket a reply goes out whole or not at all, so a short count is treated
        // like a broken connection. Only a full socket buffer leads on to the queue.
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            c.closing = true;
            return;
        }
    }
    c.out.emplace_back(buf, len);
}

namespace {

// Sends what waits on a connection; false when it broke.
bool flush_out(Conn &c) {
    // Replies leave in the order they were queued. A full buffer is no failure: the rest stays in
    // place until poll reports the socket writable again.
    while (!c.out.empty()) {
        const std::string &m = c.out.front();
        ssize_t n = send(c.fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n != (ssize_t)m.size())
            return false;
        c.out.pop_front();
    }
    return true;
}

// Set by accept_clients when descriptors run out, and cleared by loop once accept_resume, in
// monotonic milliseconds, has passed.
bool accept_paused = false;
long long accept_resume = 0;

// The monotonic clock keeps a change of the system time from stretching or cutting the pause.
long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void accept_clients() {
    for (;;) {
        int fd = accept4(D.listenfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: stop taking calls for a while instead of spinning.
                if (!accept_paused)
                    logmsg("accept failed: %s; pausing", strerror(errno));
                accept_paused = true;
                accept_resume = now_ms() + 1000;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                logmsg("accept failed: %s", strerror(errno));
            }
            return;
        }
        // The call over the limit is accepted and then closed. Left in the backlog, it would keep
        // the listening socket readable and the poll loop spinning.
        if (D.conns.size() >= kMaxConns) {
            close(fd);
            logmsg("connection refused: %zu clients", D.conns.size());
            continue;
        }
        Conn c;
        c.fd = fd;
        // The kernel supplies these credentials, not the client; the permission checks of the
        // message handlers rest on them.
        struct ucred cr = {};
        socklen_t cl = sizeof cr;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &cl) == 0) {
            c.uid = cr.uid;
            c.gid = cr.gid;
            c.pid = cr.pid;
        } else {
            // Unknown peers get no more rights than an unknown user.
            c.uid = (uid_t)-2;
            c.gid = (gid_t)-2;
        }
        D.conns.push_back(std::move(c));
    }
}

// Reads and serves one message of the connection; false when it is to be closed.
bool conn_ready(Conn &c) {
    // MSG_TRUNC makes recv return the record's true length even when the buffer cut it, so a
    // record of 3000 bytes gives n = 3000 and is refused below. The extra byte leaves room for a
    // zero after a record of the full 2048.
    char buf[kMsgMax + 1];
    ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0)
        return false;
    if ((size_t)n > kMsgMax) {
        logmsg("message of %zd bytes from pid %d refused", n, (int)c.pid);
        return false;
    }
    // Clears what follows the record, so that at least one zero byte stands behind it while it is
    // decoded.
    memset(buf + n, 0, sizeof buf - n);
    if (!serve(c, buf, (size_t)n)) {
        logmsg("malformed message from pid %d, connection closed", (int)c.pid);
        return false;
    }
    // A handler can succeed while its reply fails; closing then ends the connection here.
    return !c.closing;
}

// Takes the directory names and binds the socket; 0 ready, 1 start error, 2 already running.
int start_error(int pipefd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Puts the same text in the log and on the pipe to the starting process. It returns 1 so that
// start can return its result directly.
int start_error(int pipefd, const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    logmsg("%s", text);
    svr5_daemon_report(pipefd, "lpsched", 'E', text);
    return 1;
}

int start(int pipefd) {
    std::string root = getozkpath();
    std::string lck = root + "/.LCK.lpsched";
    // The lock comes before all other steps: the socket file is removed further down, and without
    // the lock that could take it from a scheduler already running.
    D.lockfd = svr5_daemon_lock(lck.c_str(), "lpsched", pipefd);
    if (D.lockfd == -2)
        return 2;
    if (D.lockfd < 0)
        return start_error(pipefd, "cannot open %s: %s", lck.c_str(), strerror(errno));

    struct utsname u;
    D.node = uname(&u) == 0 ? u.nodename : "localhost";
    char tmp[1024];
    lp_settmpdir(Ini_str_value(INI_LPTMPDIR));
    D.tmpdir = lp_tmpdir(tmp, sizeof tmp) ? tmp : "/var/spool/lp/tmp/" + D.node;
    while (D.tmpdir.size() > 1 && D.tmpdir.back() == '/')
        D.tmpdir.pop_back();

    // The LP directories, not writable by others: request and data files are made in the
    // temporary directory under names others could guess.
    const std::string dirs[] = {"/etc/lp/printers",
                                "/etc/lp/classes",
                                "/var/spool/lp/fifos",
                                "/var/spool/lp/system",
                                "/var/spool/lp/out",
                                "/var/spool/lp/requests/" + D.node,
                                D.tmpdir};
    for (auto &d : dirs) {
        std::string m = mapped(d);
        if (m.empty() || !make_dirs(m, 0755))
            return start_error(pipefd, "cannot make %s: %s", m.empty() ? d.c_str() : m.c_str(),
                               m.empty() ? "path too long" : strerror(errno));
    }

    D.sock_path = mapped("/var/spool/lp/fifos/FIFO");
    struct sockaddr_un su = {};
    su.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, hence >= and the + 1 in the copy.
    if (D.sock_path.empty() || D.sock_path.size() >= sizeof su.sun_path)
        return start_error(pipefd, "socket path too long under %s", root.c_str());
    memcpy(su.sun_path, D.sock_path.c_str(), D.sock_path.size() + 1);
    D.listenfd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (D.listenfd < 0)
        return start_error(pipefd, "socket: %s", strerror(errno));
    // bind fails on a name that exists, and a socket file outlives a process that ended without
    // stop.
    if (unlink(D.sock_path.c_str()) != 0 && errno != ENOENT)
        return start_error(pipefd, "cannot remove %s: %s", D.sock_path.c_str(), strerror(errno));
    // The mask makes the socket file appear with mode 0600; the chmod below opens it to others.
    // errno is kept aside before the mask is put back.
    mode_t old = umask(0177);
    int r = bind(D.listenfd, (struct sockaddr *)&su, sizeof su);
    int e = errno;
    umask(old);
    if (r != 0)
        return start_error(pipefd, "cannot bind %s: %s", D.sock_path.c_str(), strerror(e));
    // From here on the socket file belongs to this process, and stop removes it.
    D.bound = true;
    // Every local process may talk to the scheduler, as with the public FIFO.
    chmod(D.sock_path.c_str(), 0666);

    // Printers, classes and requests are in place before listen, so the first client already meets
    // the full state.
    load_all_destinations();
    reload_requests();

    if (listen(D.listenfd, 128) != 0)
        return start_error(pipefd, "listen: %s", strerror(errno));
    char pid[32];
    int n = snprintf(pid, sizeof pid, "%d\n", (int)getpid());
    // The file is emptied first, as a longer old number would leave digits behind the new one.
    if (ftruncate(D.lockfd, 0) != 0 || pwrite(D.lockfd, pid, n, 0) != n)
        return start_error(pipefd, "cannot write %s: %s", lck.c_str(), strerror(errno));
    logmsg("starting: root %s, socket %s, %zu printers, %zu classes, %zu requests", root.c_str(),
           D.sock_path.c_str(), D.printers.size(), D.classes.size(), D.requests.size());
    return 0;
}

void stop(int sig) {
    for (auto &c : D.conns)
        close(c.fd);
    D.conns.clear();
    if (D.listenfd >= 0)
        close(D.listenfd);
    if (D.bound)
        unlink(D.sock_path.c_str());
    stop_children();
    logmsg("stopping on signal %d", sig);
}

// Several children may end behind one pending SIGCHLD, so this collects until none is left;
// WNOHANG keeps it from waiting for those still running.
void reap() {
    for (;;) {
        int status;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0)
            return;
        child_ended(pid, status);
    }
}

void loop() {
    std::vector<struct pollfd> pf;
    sigset_t none;
    sigemptyset(&none);
    // Requests reloaded at the start can begin printing without waiting for a first event.
    schedule();
    while (!got_stop) {
        if (got_hup) {
            got_hup = 0;
            reset_numbering();
            svr5_daemon_log_replace(&D.logfd, open_log_file());
        }
        if (got_chld) {
            got_chld = 0;
            reap();
            schedule();
        }
        pf.clear();
        struct timespec pause = {0, 0}, *timeout = nullptr;
        if (accept_paused) {
            long long left = accept_resume - now_ms();
            if (left <= 0) {
                accept_paused = false;
            } else {
                // With 250 ms left this gives 0 seconds and 250000000 nanoseconds.
                pause.tv_sec = left / 1000;
                pause.tv_nsec = (left % 1000) * 1000000;
                timeout = &pause;
            }
        }
        // The listening socket stays first; while accepting pauses it is not watched.
        pf.push_back({D.listenfd, (short)(accept_paused ? 0 : POLLIN), 0});
        for (auto &c : D.conns)
            pf.push_back({c.fd, (short)(c.out.empty() ? POLLIN : POLLOUT), 0});
        // ppoll lifts the signal block and waits in one step. A signal that came after the flags
        // were tested is still pending then, and ends the wait with EINTR; the loop returns to the
        // top and sees its flag.
        int r = ppoll(pf.data(), pf.size(), timeout, &none);
        if (r < 0) {
            if (errno != EINTR) {
                logmsg("poll failed: %s", strerror(errno));
                sleep(1);
            }
            continue;
        }
        // pf[i + 1] is D.conns[i]: nothing is added or removed until every one was served.
        std::vector<int> drop;
        for (size_t i = 0; i + 1 < pf.size(); i++) {
            short ev = pf[i + 1].revents;
            if (!ev)
                continue;
            Conn &c = D.conns[i];
            bool keep;
            // A connection with replies waiting is not read, so a client that sends without
            // receiving cannot make its queue grow. With nothing waiting, errors and hangups are
            // left for recv to find.
            if (!c.out.empty())
                keep = (ev & POLLOUT) ? flush_out(c) : !(ev & (POLLERR | POLLHUP));
            else
                keep = conn_ready(c);
            if (!keep)
                drop.push_back(c.fd);
        }
        // Removal goes by descriptor, because each erase shifts the indexes behind it.
        for (int fd : drop) {
            for (size_t i = 0; i < D.conns.size(); i++)
                if (D.conns[i].fd == fd) {
                    close(fd);
                    D.conns.erase(D.conns.begin() + i);
                    break;
                }
        }
        // New clients come after the removals: the places just freed count for the limit, and the
        // pairing of pf with D.conns is no longer needed.
        if (pf[0].revents)
            accept_clients();
        // The messages served may have queued a request or enabled a printer; the handlers leave
        // starting the work to this call.
        schedule();
    }
    stop(got_stop);
}

int usage() {
    fprintf(stderr, "usage: lpsched [-f]\n");
    return 1;
}

} // namespace

} // namespace lpsched

using namespace lpsched;

int main(int argc, char **argv) {
    int c;
    while ((c = getopt(argc, argv, "f")) != -1) {
        if (c == 'f')
            D.foreground = true;
        else
            return usage();
    }
    if (optind != argc)
        return usage();
    // Stop, reset and child signals are held except inside the poll wait.
    const int sigs[] = {SIGTERM, SIGINT, SIGHUP, SIGCHLD};
    svr5_daemon_signals(on_signal, sigs, 4);

    // The log is opened before the daemon runs, since start already writes to it.
    D.logfd = open_log_file();
    return svr5_daemon_run("lpsched", D.foreground, start, loop, nullptr);
}
