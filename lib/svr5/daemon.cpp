// Start-up and log of the host daemons: readiness pipe, lock file, detaching, time-stamped log.
#include "svr5/daemon.h"

#include "svr5/root.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int svr5_daemon_log_open(const char *name, int make_dir) {
    std::string dir = std::string(svr5_root()) + "/debug";
    if (make_dir)
        mkdir(dir.c_str(), 0755);
    std::string p = dir + "/" + name + ".log";
    int fd =
        open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    return fd;
}

void svr5_daemon_log_replace(int *logfd, int fd) {
    if (fd < 0)
        return;
    if (*logfd >= 0)
        close(*logfd);
    *logfd = fd;
}

void svr5_daemon_log(int logfd, int to_stderr, const char *name, const char *text) {
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    char line[640];
    int n = snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d %s[%d]: %s\n",
                     tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     name, (int)getpid(), text);
    if (n < 0)
        return;
    if (n >= (int)sizeof line)
        n = sizeof line - 1;
    if (logfd >= 0 && write(logfd, line, n) < 0) {
    }
    if (to_stderr && write(2, line, n) < 0) {
    }
}

void svr5_daemon_report(int readyfd, const char *name, char kind, const char *text) {
    if (readyfd >= 0) {
        std::string m = std::string(1, kind) + text;
        if (write(readyfd, m.data(), m.size()) < 0) {
        }
    } else if (kind == 'R') {
        fprintf(stderr, "%s\n", text);
    } else {
        fprintf(stderr, "%s: %s\n", name, text);
    }
}

int svr5_daemon_lock(const char *path, const char *name, int readyfd) {
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &fl) == 0)
        return fd;
    struct flock q = {};
    q.l_type = F_WRLCK;
    q.l_whence = SEEK_SET;
    fcntl(fd, F_GETLK, &q);
    char text[80];
    snprintf(text, sizeof text, "%s already running (pid %d)", name, (int)q.l_pid);
    svr5_daemon_report(readyfd, name, 'R', text);
    return -2;
}

void svr5_daemon_signals(void (*handler)(int), const int *sigs, int count) {
    signal(SIGPIPE, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    for (int i = 0; i < count; i++)
        sigaddset(&mask, sigs[i]);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < count; i++)
        sigaction(sigs[i], &sa, nullptr);
}

int svr5_daemon_run(const char *name, int foreground, int (*start)(int readyfd), void (*loop)(void),
                    void (*child_init)(void)) {
    if (foreground) {
        int r = start(-1);
        if (r)
            return r == 2 ? 0 : 1;
        loop();
        return 0;
    }
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        fprintf(stderr, "%s: pipe: %s\n", name, strerror(errno));
        return 1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "%s: fork: %s\n", name, strerror(errno));
        return 1;
    }
    if (pid > 0) {
        close(p[1]);
        char buf[600];
        ssize_t n, got = 0;
        while ((n = read(p[0], buf + got, sizeof buf - 1 - got)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                got += n;
        buf[got] = 0;
        if (got == 0)
            return 0;
        if (buf[0] == 'R')
            fprintf(stderr, "%s\n", buf + 1);
        else
            fprintf(stderr, "%s: %s\n", name, buf + 1);
        return buf[0] == 'R' ? 0 : 1;
    }
    close(p[0]);
    if (child_init)
        child_init();
    int r = start(p[1]);
    if (r)
        _exit(r == 2 ? 0 : 1);
    setsid();
    if (chdir("/") != 0) {
    }
    int dn = open("/dev/null", O_RDWR);
    if (dn >= 0) {
        dup2(dn, 0);
        dup2(dn, 1);
        dup2(dn, 2);
        if (dn > 2)
            close(dn);
    }
    close(p[1]);
    loop();
    return 0;
}
