// lpbridge scheduler channel: opening and probing the channel to the LP scheduler, single and
// multi-reply exchanges over the one message buffer, recovery from a broken or out-of-step
// channel, new request numbers and the spooler status and close operations.
#include "lpbridge.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int LP_Initialized;
int LPfds;
char *Lptmpdir;
char *Lpfile;
size_t Lpfilesize;
char Mbuf[LP_MSGSIZE];
short Status;
int Mtype;
const int Maxjobid = LP_MAXJOBID;

namespace {

// A channel was opened or asked for at least once in this process.
bool Lp_tried;

// Rounds of one exchange (each a rebuilt channel or a resynchronisation) before it gives up: a
// scheduler that keeps dropping the channel or answering out of step must not hang the process.
constexpr int kMaxRounds = 8;

// Error numbers of a broken channel that make an exchange reconnect; a multi-reply exchange
// leaves out LP_EIO.
bool broken(int e, bool single) {
    return e == LP_EGONE || e == LP_ENXIO || e == LP_EBADF || (single && e == LP_EIO);
}

void close_channel() {
    mclose();
    LPfds = 0;
}

// Opens the channel and probes it; on failure it is closed again with PSI_errno 20002.
int open_channel() {
    Lp_tried = true;
    LPfds = mneeds();
    FSI_needfds(LPfds);
    if (mopen() != 0 || check_lp_status() != 0) {
        close_channel();
        lp_seterr(LPE_NOSCHED);
        return -1;
    }
    return 0;
}

int read_tmpdir() {
    const char *dir = Ini_str_value(INI_LPTMPDIR);
    lp_settmpdir(dir);
    char def[PATH_MAX];
    if (!dir || !*dir)
        dir = lp_tmpdir(def, sizeof def);
    if (!dir)
        return -1;
    size_t size = strlen(dir) + 18;
    if (size > 1024)
        return -1;
    // An unchanged value keeps its buffers: a path an operation built in Lpfile stays valid
    // when an operation it calls reconnects.
    if (Lptmpdir && Lpfile && strcmp(Lptmpdir, dir) == 0) {
        LP_Initialized = 1;
        return 0;
    }
    char *tmp = lmstrdup(dir);
    auto *file = static_cast<char *>(lmmalloc(size));
    if (!tmp || !file) {
        lmfree(tmp);
        lmfree(file);
        return -1;
    }
    lmfree(Lptmpdir);
    lmfree(Lpfile);
    Lptmpdir = tmp;
    Lpfile = file;
    Lpfilesize = size;
    LP_Initialized = 1;
    return 0;
}

// The decimal request number of an allocate-files reply, or -1.
long reply_number(const char *text) {
    if (!text || !*text)
        return -1;
    long n = 0;
    int digits = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9' || ++digits > 9)
            return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

template <typename Fn> int mapped(const char *path, Fn fn) {
    char buf[PATH_MAX];
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    const char *real = lp_path(path, buf, sizeof buf);
    if (!real) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return fn(real);
}

} // namespace

int lp_init(void) {
    if (LP_Initialized && LPfds)
        return 0;
    if (!LPfds && open_channel() != 0)
        return -1;
    return read_tmpdir();
}

int check_lp_status(void) {
    bool fresh = false;
    if (!LPfds) {
        Lp_tried = true;
        LPfds = mneeds();
        FSI_needfds(LPfds);
        if (mopen() != 0) {
            LPfds = 0;
            lp_seterr(LPE_NOSCHED);
            return -1;
        }
        fresh = true;
    }
    if (putmessage(Mbuf, S_INQUIRE_CLASS, "null") < 0)
        return -1;
    if (msend(Mbuf) != 0 || mrecv(Mbuf, LP_MSGSIZE) < 0) {
        if (fresh) {
            close_channel();
            lp_seterr(LPE_NOSCHED);
        }
        return -1;
    }
    return 0;
}

int recover_lp(void) {
    close_channel();
    return check_lp_status() == 0 ? 0 : -1;
}

int prsendrecv(char *buf, size_t size) {
    int n = size > LP_MSGSIZE ? LP_MSGSIZE : int(size);
    if (msend(buf) == 0 && mrecv(buf, n) >= 0)
        return 0;
    if (!broken(errno, true))
        return -1;
    return recover_lp() == 0 ? -36 : -1;
}

int sync_lp_pipe(void) {
    OZK_TRACE("LP Message pipe out of sync.\n");
    OZK_TRACE("Attempting to resync\n");
    if (!LPfds || lp_Md < 0)
        return -1;
    for (;;) {
        struct pollfd p = {lp_Md, POLLIN, 0};
        int ret = poll(&p, 1, 0);
        if (ret < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            OZK_TRACE("sync_lp_pipe: bad fd revents %x, ret %d, errno %d\n", p.revents, ret, errno);
            close_channel();
            return -1;
        }
        int waiting = mpeek();
        if (waiting < 0) {
            close_channel();
            return -1;
        }
        if (waiting == 0) {
            OZK_TRACE("LP pipe resynced\n");
            return 0;
        }
        OZK_TRACE("Found stray message on LP pipe fd %d\n", lp_Md);
        char stray[LP_MSGSIZE];
        if (mrecv(stray, sizeof stray) < 0)
            return -1;
    }
}

int poll_lp(void) {
    if (!LPfds)
        return -1;
    struct pollfd p = {lp_Md, POLLIN, 0};
    int ret = lp_Md < 0 ? -1 : poll(&p, 1, 0);
    if (ret < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        recover_lp();
        return -1;
    }
    return 0;
}

int lp_exchange(const std::function<int()> &put, int reply, const std::function<int()> &get) {
    for (int round = 0;; round++) {
        Status = -1;
        if (round == kMaxRounds) {
            lp_errunset();
            return -1;
        }
        if (put() < 0)
            return -1;
        int r = prsendrecv(Mbuf, sizeof Mbuf);
        if (r == -36)
            continue;
        if (r != 0)
            return -1;
        int type = get();
        Mtype = type;
        if (type == reply)
            return 0;
        if (type < 0) {
            Status = -1;
            return 0;
        }
        if (sync_lp_pipe() != 0)
            return -1;
    }
}

int lp_multi_exchange(const std::function<int()> &put, int reply, const std::function<int()> &get,
                      const std::function<int()> &each, const std::function<void()> &restart) {
    for (int round = 0;; round++) {
        Status = -1;
        if (round == kMaxRounds) {
            restart();
            lp_errunset();
            return -1;
        }
        if (put() < 0)
            return -1;
        bool rebuild = false, resync = false, nomem = false;
        if (msend(Mbuf) != 0) {
            if (!broken(errno, false))
                return -1;
            rebuild = true;
        }
        while (!rebuild && !resync) {
            if (mrecv(Mbuf, sizeof Mbuf) < 0) {
                int e = errno;
                restart();
                if (!broken(e, false))
                    return -1;
                rebuild = true;
                break;
            }
            int type = get();
            Mtype = type;
            if (type != reply) {
                restart();
                if (type < 0) {
                    // An undecodable reply: drop what else waits so the next exchange starts in
                    // step, and fail.
                    Status = -1;
                    sync_lp_pipe();
                    return -1;
                }
                resync = true;
                break;
            }
            if (nomem) {
                if (Status == MOKMORE)
                    continue;
                return -1;
            }
            if (Status != MOK && Status != MOKMORE) {
                restart();
                return -1;
            }
            if (each() != 0) {
                restart();
                if (PSI_errno == 0)
                    lp_seterr(LPE_NOMEM);
                nomem = true;
                if (Status == MOKMORE)
                    continue;
                return -1;
            }
            if (Status == MOK)
                return 0;
        }
        if (rebuild && recover_lp() != 0) {
            Status = -1;
            lp_seterr(LPE_NOSCHED);
            return -1;
        }
        if (resync && sync_lp_pipe() != 0) {
            Status = -1;
            lp_errunset();
            return -1;
        }
    }
}

long allocfiles(int n) {
    for (int attempt = 0;; attempt++) {
        FSI_needfds(n);
        char *text = nullptr;
        if (lp_exchange([&] { return putmessage(Mbuf, S_ALLOC_FILES, n); }, R_ALLOC_FILES,
                        [&] { return getmessage(Mbuf, R_ALLOC_FILES, &Status, &text); }) != 0)
            return -1;
        if (Status == MNOSPACE || Status == MNOMEM) {
            lp_seterr(LPE_NOSPACE);
            return -1;
        }
        if (Status != MOK)
            return -1;
        long num = reply_number(text);
        if (num < 0)
            return -1;
        if (num < Maxjobid)
            return num;
        if (attempt > 0)
            return -1;
        for (int part = 0; part < 2; part++) {
            const char *path = lp_reqpath(num, part);
            if (path)
                lpfile_unlink(path);
        }
        resetlpcyc();
    }
}

int resetlpcyc(void) {
    char prog[PATH_MAX];
    if (snprintf(prog, sizeof prog, "%s/bin/setlpcyc", getozkpath()) < int(sizeof prog)) {
        // The program's path reaches the shell as an argument, never as command text.
        char sh[] = "/bin/sh", c[] = "-c", cmd[] = "exec \"$0\"";
        char *argv[] = {sh, c, cmd, prog, nullptr};
        pid_t pid;
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0) {
            int st;
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }
    }
    return recover_lp();
}

const char *lp_reqpath(long reqno, int which) {
    if (!Lpfile || !Lptmpdir)
        return nullptr;
    int n = snprintf(Lpfile, Lpfilesize, "%s/%ld-%d", Lptmpdir, reqno, which);
    return n >= 0 && size_t(n) < Lpfilesize ? Lpfile : nullptr;
}

int lpfile_stat(const char *path, struct stat *st) {
    return mapped(path, [&](const char *p) { return stat(p, st); });
}

int lpfile_chown(const char *path, uid_t uid, gid_t gid) {
    return mapped(path, [&](const char *p) { return chown(p, uid, gid); });
}

int lpfile_unlink(const char *path) {
    return mapped(path, [&](const char *p) { return unlink(p); });
}

int lpfile_link(const char *from, const char *to) {
    char buf[PATH_MAX];
    if (!from) {
        errno = EINVAL;
        return -1;
    }
    const char *real = lp_path(from, buf, sizeof buf);
    if (!real) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return mapped(to, [&](const char *p) { return link(real, p); });
}

int lp_get_spooler_status(void) {
    if (!LPfds && Lp_tried) {
        return open_channel() == 0 ? 0 : 1;
    }
    if (poll_lp() == -1) {
        // No channel yet, or a broken one that poll_lp tried to rebuild: the next probe finds
        // the channel open or tries to open it.
        if (!LPfds && !Lp_tried)
            check_lp_status();
        return 4;
    }
    for (int round = 0; round < kMaxRounds; round++) {
        if (putmessage(Mbuf, S_INQUIRE_CLASS, "nuldevice") < 0) {
            lp_errunset();
            return 2;
        }
        int r = prsendrecv(Mbuf, sizeof Mbuf);
        if (r == 0)
            return 0;
        if (r != -36)
            return 2;
    }
    return 2;
}

int lp_close_spooler(void) {
    close_channel();
    return 0;
}
