// ozk.netrun: the poll loop over the runs' slots, the state handlers of the slots, the start of
// a run and the service status. Signal handlers only record the signal; the loop acts on it
// between two waits (ppoll opens the mask only while it waits).
#include "netrun.h"

#include "netrunreq.h"

#include "core/annc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/messages.h"
#include "core/netapi.h"
#include "core/nmpipe.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/util.h"
#include "secstore/eventlog.h"
#include "secstore/registry.h"
#include "secstore/reghelper.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Slot states.
enum {
    S_CLOSED = 0,
    S_LISTEN = 1,
    S_CONNECTED = 2,
    S_RUNNING = 3,
    S_RUNWAIT = 4,
    S_RUNPIPE = 5,
    S_STDOUT = 6,
    S_STDERR = 7,
    S_EXITSENT = 8,
    S_DONE = 9,
};

struct Slot {
    int fd = -1;
    int state = S_CLOSED;
};

// One run: control pipe, run pipe, the child's standard input, output and error.
struct Run {
    Slot slot[NETRUN_SLOTS];
    pid_t pid = 0;
    int exitcode = 0;
    bool collected = false;
};

std::vector<Run> runs;
int maxruns = 3;
std::string runpath = "/tmp";
std::string runuser = "ozkguest";
uid_t run_uid = (uid_t)-1;
gid_t run_gid = (gid_t)-1;
std::string hz, tz;
bool stopping = false, paused = false, paused_reported = false;

volatile sig_atomic_t got_term = 0, got_pause = 0, got_continue = 0, got_child = 0;

void on_signal(int sig) {
    if (sig == SIGTERM)
        got_term = 1;
    else if (sig == SIGSYS)
        got_pause = 1;
    else if (sig == SIGUSR2)
        got_continue = 1;
    else if (sig == SIGCHLD)
        got_child = 1;
}

int report(int status, uint32_t code, bool with_pid) {
    unsigned char rec[SVCSTATUS_SIZE];
    svcstatus_build(rec, "NETRUN", status, code, with_pid ? (uint32_t)getpid() : 0, nullptr);
    int rc = NetServiceStatus(rec, SVCSTATUS_SIZE);
    if (rc != 0)
        OZK_TRACE("netrun: status %d not sent: %d\n", status, rc);
    return rc;
}

// Ends the service: the stopped record with code, then exit.
[[noreturn]] void end_service(uint32_t code, int exitcode) {
    report(NETRUN_ST_STOPPED, code, false);
    exit(exitcode);
}

void send_msg(int fd, uint8_t type, const std::string &body) {
    std::string m((const char *)netrun_signature, 8);
    m += (char)type;
    m += body;
    uint16_t n = 0;
    if (uint16_t rc = DosWrite((uint16_t)fd, m.data(), (uint16_t)m.size(), &n); rc != 0)
        OZK_TRACE("netrun: reply %u not written: %u\n", type, rc);
    _DosBufReset((uint16_t)fd);
}

std::string word(uint16_t v) {
    return std::string{(char)(v & 0xFF), (char)(v >> 8)};
}

void error_reply(Run &r, uint16_t code) {
    send_msg(r.slot[0].fd, NETRUN_ERROR, word(code));
}

void close_fd(Slot &s) {
    if (s.fd >= 0)
        close(s.fd);
    s.fd = -1;
    s.state = S_CLOSED;
}

void close_runpipe(Run &r) {
    Slot &s = r.slot[1];
    if (s.fd >= 0) {
        DosDisConnectNmPipe((uint16_t)s.fd);
        DosClose((uint16_t)s.fd);
    }
    s.fd = -1;
    s.state = S_CLOSED;
}

// Listens on the control pipe again: state 2 when a client is there already.
void listen_ctl(Run &r) {
    uint16_t rc = DosConnectNmPipe((uint16_t)r.slot[0].fd);
    r.slot[0].state = rc == 0 ? S_CONNECTED : S_LISTEN;
}

void reset(Run &r) {
    close_runpipe(r);
    for (int i = 2; i < NETRUN_SLOTS; i++)
        close_fd(r.slot[i]);
    DosDisConnectNmPipe((uint16_t)r.slot[0].fd);
    listen_ctl(r);
    if (r.pid > 0)
        kill(-r.pid, SIGKILL); // collected by the SIGCHLD loop
    r.pid = 0;
    r.collected = false;
}

bool active(const Run &r) {
    return r.slot[0].state > S_LISTEN;
}

// The exit message once the child is collected and its three descriptors are closed.
void maybe_exit_msg(Run &r) {
    if (r.slot[0].state != S_RUNNING || !r.collected)
        return;
    for (int i = 2; i < NETRUN_SLOTS; i++)
        if (r.slot[i].fd >= 0)
            return;
    send_msg(r.slot[0].fd, NETRUN_EXIT, word((uint16_t)r.exitcode));
    r.slot[0].state = S_EXITSENT;
}

void collect() {
    got_child = 0;
    for (;;) {
        int st = 0;
        pid_t pid = waitpid(-1, &st, WNOHANG);
        if (pid <= 0)
            break;
        for (Run &r : runs) {
            if (r.pid != pid)
                continue;
            r.exitcode = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            r.pid = 0;
            r.collected = true;
            close_fd(r.slot[2]);
            maybe_exit_msg(r);
        }
    }
}

std::string share_path(const std::string &share, unsigned *err) {
    std::vector<char> buf(2048);
    uint16_t need = 0;
    unsigned rc =
        NetShareGetInfo(nullptr, share.c_str(), 2, buf.data(), (unsigned)buf.size(), &need);
    if (rc == 2123 && need > buf.size()) {
        buf.resize(need);
        rc = NetShareGetInfo(nullptr, share.c_str(), 2, buf.data(), (unsigned)buf.size(), &need);
    }
    *err = rc;
    if (rc != 0)
        return std::string();
    const share_info_2 *s = (const share_info_2 *)buf.data();
    return s->shi2_path != nullptr ? s->shi2_path : "";
}

// Request type 5: checks, the run pipe and its replies, then the child.
void start_run(Run &r, int index, const unsigned char *msg, int len) {
    if (paused) {
        error_reply(r, NETRUN_EPAUSED);
        reset(r);
        return;
    }
    NetrunRequest req;
    std::string line, dir;
    int err = netrun_parse(msg, len, &req);
    if (err == 0)
        err = netrun_cmdline(req, &line);
    if (err != 0) {
        error_reply(r, (uint16_t)err);
        reset(r);
        return;
    }
    std::vector<std::string> argv = netrun_argv(line);
    std::string program = argv.empty() ? std::string() : netrun_lookup(runpath, argv[0]);
    if (program.empty()) {
        OZK_TRACE("netrun: %s not in the run path\n", argv.empty() ? "" : argv[0].c_str());
        error_reply(r, NETRUN_ENOTFOUND);
        reset(r);
        return;
    }
    unsigned serr = 0;
    std::string base = share_path(req.share, &serr);
    if (serr != 0) {
        error_reply(r, (uint16_t)serr);
        reset(r);
        return;
    }
    if ((err = netrun_workdir(base, req.path, &dir)) != 0) {
        error_reply(r, (uint16_t)err);
        reset(r);
        return;
    }

    // The run pipe, waiting for its client.
    std::string name = netrun_runpipe(index);
    uint16_t h = 0;
    uint16_t rc = DosMakeNmPipe(name.c_str(), &h, 2, NP_NOWAIT | NP_MSG_TYPE | NP_MSG_READ | 1,
                                NETRUN_BUFSIZE, NETRUN_BUFSIZE, 0);
    if (rc == 0) {
        r.slot[1].fd = h;
        rc = DosConnectNmPipe(h);
    }
    if (rc != 233) {
        OZK_TRACE("netrun: run pipe %s: %u\n", name.c_str(), rc);
        error_reply(r, rc != 0 ? rc : 1);
        reset(r);
        return;
    }
    send_msg(r.slot[0].fd, NETRUN_PIPENAME, word(2) + name + std::string(1, '\0'));
    send_msg(r.slot[0].fd, NETRUN_STARTING, "");
    r.slot[1].state = S_RUNWAIT;

    int in[2] = {-1, -1}, out[2] = {-1, -1}, er[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(er, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1], er[0], er[1]})
            if (fd >= 0)
                close(fd);
        error_reply(r, 1);
        reset(r);
        return;
    }
    NetrunChild c;
    c.in = in[0];
    c.out = out[1];
    c.err = er[1];
    c.user = runuser;
    c.uid = run_uid;
    c.gid = run_gid;
    uint32_t kb = Scnts != nullptr ? shm_get32(Scnts + SC_MAXFILESIZEINKB) : 0;
    c.fsize = (uint64_t)kb * 1024;
    c.program = program;
    c.argv = argv;
    c.dir = dir;
    c.env = netrun_env(dir, runuser, hz, tz, runpath);
    pid_t pid = fork();
    if (pid == 0)
        netrun_child(c);
    close(in[0]);
    close(out[1]);
    close(er[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        close(er[0]);
        error_reply(r, 1);
        reset(r);
        return;
    }
    OZK_TRACE("netrun: run %c: %s in %s, pid %d\n", 'A' + index, line.c_str(), dir.c_str(),
              (int)pid);
    r.pid = pid;
    r.collected = false;
    r.exitcode = 0;
    r.slot[2] = {in[1], S_CLOSED}; // written, not polled
    r.slot[3] = {out[0], 0};       // polled from the run pipe's connection on
    r.slot[4] = {er[0], 0};
    r.slot[0].state = S_RUNNING;
    if (got_child)
        collect();
}

// Output of the child to a pipe in pieces of at most 1024 bytes, line feeds as CR LF.
void forward(Run &r, int from, int to) {
    char buf[NETRUN_BUFSIZE];
    ssize_t n = read(r.slot[from].fd, buf, sizeof buf);
    if (n <= 0) {
        close_fd(r.slot[from]);
        maybe_exit_msg(r);
        return;
    }
    std::string text = netrun_crlf(buf, (size_t)n);
    int fd = r.slot[to].fd;
    for (size_t at = 0; at < text.size() && fd >= 0; at += NETRUN_BUFSIZE) {
        uint16_t len = (uint16_t)std::min<size_t>(NETRUN_BUFSIZE, text.size() - at), w = 0;
        if (DosWrite((uint16_t)fd, text.data() + at, len, &w) != 0)
            break;
    }
    if (fd >= 0)
        _DosBufReset((uint16_t)fd);
}

void close_stdin(Run &r) {
    close_fd(r.slot[2]);
    maybe_exit_msg(r);
}

// The run pipe's data to the child's standard input, while the pipe has some. A read that only
// completes the connection (232) brings nothing; an empty message or a closed pipe ends the input.
void runpipe_input(Run &r) {
    int fd = r.slot[1].fd;
    unsigned char buf[NETRUN_BUFSIZE];
    for (;;) {
        uint16_t n = 0;
        uint16_t rc = DosRead((uint16_t)fd, buf, sizeof buf, &n);
        if (rc == 232)
            return;
        if ((rc != 0 && rc != 234) || n == 0) {
            if (rc != 0 && rc != 234)
                OZK_TRACE("netrun: run pipe read: %u\n", rc);
            close_stdin(r);
            return;
        }
        if (buf[0] == 0x04) {
            close_stdin(r);
            return;
        }
        std::string text = netrun_nocr((const char *)buf, n);
        if (r.slot[2].fd >= 0 && !text.empty() &&
            write(r.slot[2].fd, text.data(), text.size()) != (ssize_t)text.size())
            close_stdin(r);
        uint16_t nread = 0, avail[2] = {0, 0}, state = 0;
        if (rc != 234 &&
            (DosPeekNmPipe((uint16_t)fd, nullptr, 0, &nread, avail, &state) != 0 || avail[0] == 0))
            return;
    }
}

void ctl_input(Run &r, int index, short revents) {
    Slot &s = r.slot[0];
    unsigned char buf[NETRUN_BUFSIZE];
    uint16_t n = 0, rc = 0;
    switch (s.state) {
    case S_LISTEN:
        if (stopping) {
            DosDisConnectNmPipe((uint16_t)s.fd);
            return;
        }
        rc = DosConnectNmPipe((uint16_t)s.fd);
        if (rc == 0)
            s.state = S_CONNECTED;
        else if (rc != 233) {
            DosDisConnectNmPipe((uint16_t)s.fd);
            listen_ctl(r);
        }
        return;
    case S_CONNECTED:
        rc = DosRead((uint16_t)s.fd, buf, sizeof buf, &n);
        if (rc == 232 && !(revents & POLLHUP))
            return; // the connection came, no request yet
        if ((rc != 0 && rc != 234) || n == 0 || !netrun_header_ok(buf, n)) {
            reset(r);
            return;
        }
        if (buf[NETRUN_TYPE] == NETRUN_REQUEST) {
            start_run(r, index, buf, n);
            return;
        }
        error_reply(r, 1);
        reset(r);
        return;
    case S_RUNNING:
        rc = DosRead((uint16_t)s.fd, buf, sizeof buf, &n);
        if (rc == 232 && !(revents & POLLHUP))
            return;
        if ((rc != 0 && rc != 234) || n == 0) {
            reset(r); // the client went away
            return;
        }
        if (n >= 11 && r.pid > 0)
            if (int sig = netrun_signal((uint16_t)(buf[9] | buf[10] << 8)); sig != 0)
                kill(-r.pid, sig);
        return;
    case S_EXITSENT: {
        uint16_t nread = 0, avail[2] = {0, 0}, st = 0;
        if (r.slot[1].fd < 0 ||
            DosPeekNmPipe((uint16_t)r.slot[1].fd, nullptr, 0, &nread, avail, &st) != 0) {
            close_runpipe(r);
            s.state = S_DONE;
        }
        rc = DosRead((uint16_t)s.fd, buf, sizeof buf, &n);
        if ((rc != 0 && rc != 234 && rc != 232) || (revents & POLLHUP) || s.state == S_DONE)
            reset(r);
        return;
    }
    default:
        reset(r);
    }
}

void slot_input(Run &r, int index, int i, short revents) {
    Slot &s = r.slot[i];
    if (s.state == S_CLOSED) {
        close_fd(s);
        return;
    }
    if (i == 0) {
        ctl_input(r, index, revents);
        return;
    }
    if (i == 1 && s.state == S_RUNWAIT) {
        uint16_t rc = DosConnectNmPipe((uint16_t)s.fd);
        if (rc == 233)
            return;
        if (rc != 0) {
            reset(r);
            return;
        }
        uint16_t state = 0;
        DosQNmPHandState((uint16_t)s.fd, &state);
        DosSetNmPHandState((uint16_t)s.fd, (uint16_t)(state & ~NP_NOWAIT & 0xFF00));
        s.state = S_RUNPIPE;
        r.slot[3].state = S_STDOUT;
        r.slot[4].state = S_STDERR;
        if (revents & POLLIN)
            runpipe_input(r);
        return;
    }
    if (i == 1) {
        runpipe_input(r);
        if (revents & POLLHUP)
            close_runpipe(r);
        return;
    }
    if (s.state == S_STDOUT)
        forward(r, 3, 1);
    else if (s.state == S_STDERR)
        forward(r, 4, 0);
}

void signals_run() {
    if (got_child)
        collect();
    if (got_term) {
        got_term = 0;
        if (!stopping) {
            stopping = true;
            if (report(NETRUN_ST_STOPPING, NETRUN_CODE_STARTING, false) != 0)
                end_service(NETRUN_CODE_FAILED, 1);
        }
    }
    if (got_pause) {
        got_pause = 0;
        if (!paused) {
            paused = true;
            paused_reported = false;
            if (report(NETRUN_ST_PAUSING, 0, true) != 0)
                end_service(NETRUN_CODE_FAILED, 1);
        }
    }
    if (got_continue) {
        got_continue = 0;
        if (paused) {
            paused = false;
            if (report(NETRUN_ST_RUNNING, 0, true) != 0)
                end_service(NETRUN_CODE_FAILED, 1);
        }
    }
}

void handlers_install() {
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGSYS, SIGUSR2, SIGCHLD})
        sigaction(sig, &sa, nullptr);
}

[[noreturn]] void usage(const char *prog) {
    fprintf(stderr, "Usage: %s [-v] [-p <runpath>] [-u <runuser>]\n", prog);
    end_service(NETRUN_CODE_FAILED, 0);
}

void detach() {
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork1 failed");
        end_service(NETRUN_CODE_FAILED, 1);
    }
    if (pid > 0)
        exit(0);
    if (setpgid(0, 0) != 0) {
        perror("setpgrp failed");
        end_service(NETRUN_CODE_FAILED, 1);
    }
    signal(SIGHUP, SIG_IGN);
    pid = fork();
    if (pid < 0) {
        perror("fork2 failed");
        end_service(NETRUN_CODE_FAILED, 1);
    }
    if (pid > 0)
        exit(0);
    if (chdir("/tmp") != 0)
        OZK_TRACE("netrun: no /tmp\n");
    umask(0);
    signal(SIGUSR1, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    setenv("PATH", "/bin:/usr/bin", 1);
}

void read_config() {
    if (RegInit(1) != 0)
        LMerror(1, 6500, (char *)nullptr);
    REGISTRY_HANDLE *hklm = nullptr;
    if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm) != 0)
        LMerror(1, 6500, (char *)nullptr);
    // Without the parameters key the defaults hold.
    REGISTRY_HANDLE *params = nullptr;
    T_RegOpenKeyEx(hklm, NETRUN_PARAMS, 0, 0x20019, &params);
    uint32_t n = 3;
    QvuRegQueryDword(params, NETRUN_PARAMS, "MaxRuns", 1, 10, 3, &n);
    maxruns = (int)(n < 1 ? 1 : n > 10 ? 10 : n);
    char path[1025] = {};
    if (NTSTATUS st =
            QvuRegQueryString(params, NETRUN_PARAMS, "RunPath", "/tmp", path, sizeof path);
        st != 0)
        OZK_TRACE("netrun: RunPath: %#x\n", (unsigned)st);
    if (params != nullptr)
        T_RegCloseKey(params);
    runpath = path[0] ? path : "/tmp";
    for (char &ch : runpath)
        if (ch == '\\')
            ch = '/';
}

} // namespace

std::string netrun_runpipe(int run) {
    return std::string(NETRUN_RUNPIPE) + (char)('A' + run);
}

int netrun_main(int argc, char **argv) {
    DebugSetProgramName("OZK.NETRUN");
    int verbose = 0;
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "vp:u:")) != -1;) {
        if (c == 'v')
            verbose++;
        else if (c == 'u')
            runuser = optarg;
        else if (c != 'p') // the run path comes from the registry
            usage(argv[0]);
    }
    if (optind < argc)
        usage(argv[0]);
    if (getuid() != 0) {
        printf("Must be root to run this daemon\n");
        end_service(NETRUN_CODE_FAILED, 255);
    }
    detach();
    Debug_chgstate(verbose || Ini_yes_value(INI_DEBUG) ? 1 : 0);
    if (const char *lang = Ini_str_value(INI_LANG); lang != nullptr && *lang != '\0')
        setlocale(LC_CTYPE, lang);
    const char *h = getenv("HZ");
    hz = h != nullptr && *h ? h : std::to_string(sysconf(_SC_CLK_TCK));
    const char *z = getenv("TZ");
    tz = z != nullptr ? z : "";

    if (Shmem_attach() != 0)
        exit(1);
    read_config();

    // Signals wait blocked; ppoll opens them.
    sigset_t block, open;
    sigemptyset(&block);
    for (int sig : {SIGTERM, SIGSYS, SIGUSR2, SIGCHLD})
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &open);
    for (int sig : {SIGTERM, SIGSYS, SIGUSR2, SIGCHLD})
        sigdelset(&open, sig);
    if (report(NETRUN_ST_STARTING, NETRUN_CODE_STARTING, false) != 0)
        exit(1);
    handlers_install();

    struct passwd *pw = lmgetpwnam(runuser.c_str());
    if (pw == nullptr) {
        printf("getpwnam for %s failed\n", runuser.c_str());
        end_service(NETRUN_CODE_FAILED, 254);
    }
    run_uid = pw->pw_uid;
    run_gid = pw->pw_gid;

    runs.assign((size_t)maxruns, Run{});
    for (Run &r : runs) {
        uint16_t hd = 0;
        uint16_t rc = DosMakeNmPipe(NETRUN_PIPE, &hd, 2,
                                    (uint16_t)(NP_NOWAIT | NP_MSG_TYPE | NP_MSG_READ | maxruns),
                                    NETRUN_BUFSIZE, NETRUN_BUFSIZE, 0);
        if (rc != 0) {
            OZK_TRACE("netrun: control pipe: %u\n", rc);
            end_service(rc, 1);
        }
        r.slot[0].fd = hd;
        rc = DosConnectNmPipe(hd);
        if (rc != 0 && rc != 233)
            end_service(rc, 1);
        r.slot[0].state = rc == 0 ? S_CONNECTED : S_LISTEN;
    }
    if (report(NETRUN_ST_RUNNING, 0, true) != 0)
        end_service(NETRUN_CODE_FAILED, 1);
    OZK_TRACE("netrun: %d runs, %zu poll entries, run path %s\n", maxruns,
              runs.size() * NETRUN_SLOTS, runpath.c_str());

    std::vector<struct pollfd> fds(runs.size() * NETRUN_SLOTS);
    for (;;) {
        for (size_t k = 0; k < runs.size(); k++)
            for (int i = 0; i < NETRUN_SLOTS; i++) {
                const Slot &s = runs[k].slot[i];
                bool polled = s.fd >= 0 && s.state != S_CLOSED;
                fds[k * NETRUN_SLOTS + (size_t)i] = {polled ? s.fd : -1, POLLIN, 0};
            }
        int n = ppoll(fds.data(), fds.size(), nullptr, &open);
        if (n < 0 && errno != EINTR) {
            OZK_TRACE("netrun: poll: %d\n", errno);
            break;
        }
        signals_run();
        for (size_t k = 0; n > 0 && k < runs.size(); k++)
            for (int i = 0; i < NETRUN_SLOTS; i++) {
                short ev = fds[k * NETRUN_SLOTS + (size_t)i].revents;
                Slot &s = runs[k].slot[i];
                if (ev == 0 || s.fd != fds[k * NETRUN_SLOTS + (size_t)i].fd)
                    continue;
                if (ev & (POLLIN | POLLHUP)) {
                    slot_input(runs[k], (int)k, i, ev);
                    // After a hang-up a child's descriptor that is still open is done too.
                    if ((ev & POLLHUP) && i >= 3 && s.fd >= 0 && !(ev & POLLIN)) {
                        close_fd(s);
                        maybe_exit_msg(runs[k]);
                    }
                } else {
                    reset(runs[k]);
                }
            }
        signals_run();
        bool any = false;
        for (const Run &r : runs)
            any = any || active(r);
        if (stopping && !any)
            break;
        if (paused && !any && !paused_reported) {
            paused_reported = true;
            if (report(NETRUN_ST_PAUSED, 0, true) != 0)
                end_service(NETRUN_CODE_FAILED, 1);
        }
    }
    end_service(0, 0);
}
