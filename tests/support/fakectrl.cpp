// The fake control daemon: a poll loop over the attached control pipe, the connections waiting
// for their request and the echo channels it handed out.
#include "testsupport/fakectrl.h"
#include "testsupport/support.h"

#include "core/debug.h"
#include "core/ipc.h"
#include "core/shmem.h"
#include "svr5/stropts.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ozktest {

namespace {

enum class Kind { request, silent, echo };

void serve_request(int conn, std::map<int, Kind> &fds) {
    unsigned char code = 0;
    int err = 0;
    int n = pipe_recv(conn, &code, 1, nullptr, nullptr, nullptr, &err);
    if (n < 0 && err == 11)
        return; // not yet
    if (n != 1) {
        fds.erase(conn);
        close(conn);
        return;
    }
    uid_t uid = uid_t(-1);
    pipe_peercred(conn, &uid, nullptr);
    switch (code) {
    case CPS_TUPLES:
    case CPS_CLIENT:
    case CPS_AUTOADMIN:
        if (uid != 0) {
            fds.erase(conn);
            close(conn);
            return;
        }
        [[fallthrough]];
    case CPS_NMPIPE:
    case CPS_ACTMON:
    case CPS_BROWSER: {
        int pp[2];
        if (pipe_pair(pp, 0, &err) == 0) {
            fcntl(pp[0], F_SETFL, O_NONBLOCK); // the client's end stays blocking
            if (pipe_sendfd(conn, pp[1], &err) == 0)
                fds[pp[0]] = Kind::echo;
            else
                close(pp[0]);
            close(pp[1]);
        }
        // Closed at once, as a daemon is free to: the client reads the answer before the hang-up.
        fds.erase(conn);
        close(conn);
        return;
    }
    case CPS_ACLMOD:
    case CPS_USRMOD:
    case CPS_GRPMOD: {
        unsigned char zero = 0;
        pipe_send(conn, &zero, 1, nullptr, 0, 0, &err);
        if (Shmem_attach() == 0) {
            uint32_t off = code == CPS_ACLMOD   ? SC_ACLMODCOUNT
                           : code == CPS_USRMOD ? SC_USRMODCOUNT
                                                : SC_GRPMODCOUNT;
            long v = long(Shmem_bump(off, 1));
            OZK_TRACE(code == CPS_ACLMOD   ? "Update ACL modcount to %ld\n"
                      : code == CPS_USRMOD ? "Update USR modcount to %ld\n"
                                           : "Update Scnts grpmodcount to %ld\n",
                      v);
        }
        fds.erase(conn);
        close(conn);
        return;
    }
    default:
        OZK_TRACE("unrecognized service code %d\n", code);
        fds[conn] = Kind::silent;
        return;
    }
}

void echo(int fd, std::map<int, Kind> &fds) {
    char buf[PIPE_PIECE];
    int ctl = 0, more = 0, band = 0, err = 0;
    int n = pipe_recv(fd, buf, sizeof buf, &ctl, &more, &band, &err);
    if (n < 0 && err == 11)
        return;
    if (n < 0 || pipe_send(fd, buf, n, nullptr, 0, band, &err) != 0) {
        fds.erase(fd);
        close(fd);
    }
}

int run_daemon(const std::string &path, int mode) {
    signal(SIGPIPE, SIG_IGN);
    int err = 0;
    int ls = pipe_create(path.c_str(), "ozkadmin", "ozkadmin", mode, 1, &err);
    if (ls < 0)
        return 2;
    std::map<int, Kind> fds;
    for (;;) {
        std::vector<pollfd> p;
        p.push_back({ls, POLLIN, 0});
        for (auto &[fd, kind] : fds)
            p.push_back({fd, POLLIN, 0});
        if (str_poll(p.data(), p.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return 3;
        }
        if (p[0].revents & POLLIN) {
            int c = str_accept(ls);
            if (c >= 0) {
                fcntl(c, F_SETFL, O_NONBLOCK);
                fds[c] = Kind::request;
            }
        }
        for (size_t i = 1; i < p.size(); i++) {
            if (!p[i].revents)
                continue;
            int fd = p[i].fd;
            auto it = fds.find(fd);
            if (it == fds.end())
                continue;
            Kind k = it->second;
            if (k == Kind::request && (p[i].revents & POLLIN)) {
                serve_request(fd, fds);
            } else if (k == Kind::echo && (p[i].revents & POLLIN)) {
                echo(fd, fds);
            } else if (p[i].revents & (POLLHUP | POLLERR | POLLNVAL | POLLIN)) {
                if (k == Kind::silent && (p[i].revents & POLLIN) && !(p[i].revents & POLLHUP)) {
                    pipe_flush(fd, 1);
                    continue;
                }
                fds.erase(fd);
                close(fd);
            }
        }
    }
}

} // namespace

pid_t start_fakectrl(const std::string &where, int mode) {
    std::string path = where.empty() ? root_path(CTRLPIPE_NAME) : where;
    unlink(path.c_str());
    unlink((path + CTRLPIPE_LOCK_SUFFIX).c_str()); // its reappearance tells the pipe is ready
    pid_t pid = start_child([path, mode] { return run_daemon(path, mode); });
    if (pid < 0)
        return -1;
    for (int i = 0; i < 500; i++) {
        if (file_exists(path + CTRLPIPE_LOCK_SUFFIX))
            return pid;
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return -1;
        usleep(10000);
    }
    stop_fakectrl(pid);
    return -1;
}

void stop_fakectrl(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    wait_child(pid);
}

} // namespace ozktest
