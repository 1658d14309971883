// nmpipe_perf: one measured case of the named-pipe figures per run; prints "seconds=S" for the
// timed part alone.
//   nmpipe_perf raw COUNT SIZE       stream-pipe messages between two processes (the baseline)
//   nmpipe_perf pair COUNT SIZE      DosWrite / DosRead over an instance pair of two processes
//   nmpipe_perf rawrt COUNT SIZE     stream-pipe round trips to an echoing process (baseline)
//   nmpipe_perf transact NAME COUNT SIZE USER PASSWORD DOMAIN
//                                    DosTransactNmPipe round trips on a pipe opened by name
#include "core/ipc.h"
#include "core/nmpipe.h"
#include "core/wksta.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int fail(const char *what, int rc) {
    fprintf(stderr, "%s: %d\n", what, rc);
    return 1;
}

// A child process on the other end: sink (reads count messages), or echo (sends each back).
pid_t peer(int fd, int other, int count, int size, bool echo, bool dos) {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    close(other);
    std::vector<char> buf(size_t(size) + 1);
    for (int i = 0; i < count; i++) {
        int n;
        if (dos) {
            uint16_t got = 0;
            n = DosRead(uint16_t(fd), buf.data(), uint16_t(size), &got) == 0 ? got : -1;
        } else {
            int err = 0;
            n = pipe_recvmax(fd, buf.data(), size, &err);
        }
        if (n != size)
            _exit(1);
        if (echo) {
            int err = 0;
            if (pipe_send(fd, buf.data(), n, nullptr, 0, 0, &err) != 0)
                _exit(1);
        }
    }
    _exit(0);
}

int oneway(int count, int size, bool dos) {
    int fds[2], err = 0;
    if (pipe_pair(fds, 0, &err) != 0)
        return fail("pipe_pair", err);
    if (dos && DosSetNmPHandState(uint16_t(fds[1]), NP_MSG_READ) != 0)
        return fail("read mode", 0);
    pid_t pid = peer(fds[1], fds[0], count, size, false, dos);
    close(fds[1]);
    std::string msg(size_t(size), 'm');
    double t = now();
    for (int i = 0; i < count; i++) {
        if (dos) {
            uint16_t n = 0;
            uint16_t rc = DosWrite(uint16_t(fds[0]), msg.data(), uint16_t(size), &n);
            if (rc || n != size)
                return fail("DosWrite", rc);
        } else if (pipe_send(fds[0], msg.data(), size, nullptr, 0, 0, &err) != 0) {
            return fail("pipe_send", err);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    t = now() - t;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("reader", status);
    printf("seconds=%.6f\n", t);
    return 0;
}

int rawrt(int count, int size) {
    int fds[2], err = 0;
    if (pipe_pair(fds, 0, &err) != 0)
        return fail("pipe_pair", err);
    pid_t pid = peer(fds[1], fds[0], count, size, true, false);
    close(fds[1]);
    std::string msg(size_t(size), 'r');
    std::vector<char> back(size_t(size) + 1);
    double t = now();
    for (int i = 0; i < count; i++) {
        if (pipe_send(fds[0], msg.data(), size, nullptr, 0, 0, &err) != 0 ||
            pipe_recvmax(fds[0], back.data(), size, &err) != size)
            return fail("round trip", err);
    }
    t = now() - t;
    waitpid(pid, nullptr, 0);
    printf("seconds=%.6f\n", t);
    return 0;
}

int transact(const char *name, int count, int size, std::string user, std::string pw,
             std::string dom) {
    uint32_t uid = uint32_t(getuid());
    char srv[] = "";
    char ws[17];
    getwkstaname(ws);
    ws[15] = 0;
    if (logoninfo(&user[0], &uid, &pw[0], srv, &dom[0], ws, LOGON_SET) != 0)
        return fail("logon", 0);
    uint16_t h = 0, act = 0;
    uint16_t rc = DosOpen(name, &h, &act, 0, 0, 1, 0x12, 0);
    if (rc)
        return fail("DosOpen", rc);
    std::string msg(size_t(size), 't');
    std::vector<char> back(size_t(size) + 1);
    uint16_t n = 0;
    if ((rc = DosTransactNmPipe(h, msg.data(), uint16_t(size), back.data(), uint16_t(size), &n)))
        return fail("first transact", rc); // the first is not counted
    double t = now();
    for (int i = 0; i < count; i++) {
        rc = DosTransactNmPipe(h, msg.data(), uint16_t(size), back.data(), uint16_t(size), &n);
        if (rc || n != size)
            return fail("DosTransactNmPipe", rc);
    }
    t = now() - t;
    DosClose(h);
    printf("seconds=%.6f\n", t);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4)
        return 2;
    std::string c = argv[1];
    if (c == "raw" || c == "pair")
        return oneway(atoi(argv[2]), atoi(argv[3]), c == "pair");
    if (c == "rawrt")
        return rawrt(atoi(argv[2]), atoi(argv[3]));
    if (c == "transact" && argc >= 8)
        return transact(argv[2], atoi(argv[3]), atoi(argv[4]), argv[5], argv[6], argv[7]);
    return 2;
}
