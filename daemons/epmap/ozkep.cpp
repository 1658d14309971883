// ozk.ep: the endpoint mapper. A plain program that ozk.wins starts: it holds <root>/.LCK.ep
// with its pid, serves the endpoint-mapper interface on its well-known endpoints and ends at a
// stop signal, removing the lock file.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <string>

#include "core/debug.h"
#include "core/ini.h"
#include "epmgr.h"
#include "rpc/rpc.h"
#include "tasks/fpoll.h"

namespace {

constexpr uint32_t kMaxCalls = 20;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGPWR};
constexpr int kFaultSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS};

char LockPath[4096];
bool Stopped;

// A fault still removes the lock file, then ends the process as the fault would.
void on_fault(int sig) {
    unlink(LockPath);
    signal(sig, SIG_DFL);
    raise(sig);
}

int on_stop(void *, intptr_t fd, intptr_t) {
    struct signalfd_siginfo si;
    ssize_t n = read((int)fd, &si, sizeof si); // which signal does not matter
    (void)n;
    fpoll_delete((int)fd); // the loop ends once nothing is left to wait for
    Stopped = true;
    RpcMgmtStopServerListening();
    return 0;
}

// A non-waiting write lock from 0x7FFFFFFF to the end of the file.
bool lock_from_top(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x7FFFFFFF;
    fl.l_len = 0;
    return fcntl(fd, F_SETLK, &fl) == 0;
}

bool write_pid(int fd) {
    std::string pid = std::to_string(getpid());
    return ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) == (ssize_t)pid.size();
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1) {
        fprintf(stderr, "usage:  %s\n", argv[0]);
        return 1;
    }
    if (getuid() != 0) {
        fprintf(stderr, "Only root can run the program!\n");
        return 1;
    }
    pid_t child = fork();
    if (child < 0) {
        fprintf(stderr, "Can't fork!\n");
        return 1;
    }
    if (child > 0)
        return 0;
    DebugSetProgramName("OZK.EP");
    snprintf(LockPath, sizeof LockPath, "%s/.LCK.ep", getozkpath());
    int lock = open(LockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0)
        return 1;
    if (!lock_from_top(lock))
        return errno == EAGAIN || errno == EACCES ? 0 : 1; // another ozk.ep holds it
    sigset_t stop;
    sigemptyset(&stop);
    for (int sig : kStopSignals)
        sigaddset(&stop, sig);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    for (int sig : kFaultSignals) {
        struct sigaction sa {};
        sa.sa_handler = on_fault;
        sigaction(sig, &sa, nullptr);
    }
    RpcInterfaceRecord *record = ep_server().record();
    RPC_STATUS st = RpcServerUseAllProtseqsIf(kMaxCalls, record, nullptr);
    if (st != RPC_S_OK)
        return (int)st;
    if (RpcServerRegisterIf(record, nullptr, nullptr) != RPC_S_OK)
        return 1;
    // The stop signals are read in the listen loop, once the run time has set up its poll.
    int sfd = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sfd < 0 || fpoll_add(sfd, on_stop, nullptr, sfd, POLLIN) != 0)
        return 1;
    if (!write_pid(lock))
        return 1;
    st = RpcServerListen(1, kMaxCalls, 0);
    if (Stopped) {
        unlink(LockPath);
        return 0;
    }
    return (int)st;
}
