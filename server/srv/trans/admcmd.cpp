// The server administration command. The output file is made here with O_EXCL and O_NOFOLLOW
// under a random name in /tmp, mode 0600, owned by the caller's UNIX account; the child opens it
// while it is still root, takes the administration account's groups, group and user id (each
// checked) and runs the command into a pipe whose other end the filter reads.
#include "srvtrans/admcmd.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/ini.h"
#include "core/scnts.h"
#include "secstore/acl.h"
#include "srvsmb/srvparam.h"
#include "svc/srvreg.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/transreq.h"
#include "tasks/task.h"

namespace {

constexpr uint32_t kMaxOutput = 0x10000;

// What the child needs, set just before task_system forks (no task switch comes in between, and
// the child has its own copy).
struct Job {
    char out[64];
    char *cmd;
    char path[1024];
    char user[64];
    bool unixclient;
    uid_t uid;
    gid_t gid;
    char admin[64];
    uint32_t maxkb;
} job;

[[noreturn]] void fail() {
    _exit(1);
}

// Puts fd on target (closing fd), failing the child otherwise.
void move_fd(int fd, int target) {
    if (fd == target)
        return;
    if (dup2(fd, target) != target)
        fail();
    close(fd);
}

void childsetup(int, int) {
    // The file is opened while the child still may (it is owned by the caller).
    // Every descriptor is closed, so the file would become descriptor 0: move it above 2.
    int opened = open(job.out, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    int file = opened < 0 ? -1 : fcntl(opened, F_DUPFD_CLOEXEC, 3);
    if (file < 0)
        fail();
    close(opened);
    clearenv();
    if (setenv("PATH", job.path, 1) != 0 ||
        (!job.unixclient && setenv("NotAUnixClient", "yes", 1) != 0) ||
        (job.user[0] && setenv("OZKUSER", job.user, 1) != 0))
        fail();
    struct passwd *me = getpwuid(geteuid());
    if (me && me->pw_dir && chdir(me->pw_dir) != 0 && chdir("/") != 0)
        fail();
    // The administration account's supplementary groups, then its group and user id.
    if (job.admin[0] ? initgroups(job.admin, job.gid) != 0 : setgroups(0, nullptr) != 0)
        fail();
    if (setgid(job.gid) != 0 || setuid(job.uid) != 0 || getuid() != job.uid || geteuid() != job.uid)
        fail();
    int p[2];
    if (pipe(p) != 0)
        fail();
    // Keep the pipe off the standard descriptors while they are being set.
    int rd = fcntl(p[0], F_DUPFD_CLOEXEC, 3), wr = fcntl(p[1], F_DUPFD_CLOEXEC, 3);
    close(p[0]);
    close(p[1]);
    if (rd < 0 || wr < 0)
        fail();
    pid_t pid = fork();
    if (pid < 0) {
        static const char msg[] = "Cannot fork!\n\r";
        if (write(file, msg, sizeof msg - 1) < 0)
            fail();
        close(rd);
        close(wr);
        return;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        if (null < 0)
            fail();
        move_fd(null, 0);
        if (dup2(wr, 1) != 1 || dup2(wr, 2) != 2)
            fail();
        close(wr);
        close(rd);
        close(file);
        struct rlimit rl;
        rl.rlim_cur = rl.rlim_max = rlim_t(job.maxkb) * 1024;
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            fail();
        execl("/bin/sh", "sh", "-c", job.cmd, (char *)nullptr);
        _exit(127);
    }
    close(wr);
    if (dup2(rd, 0) != 0 || dup2(file, 1) != 1)
        fail();
    close(rd);
    if (lseek(1, 0, SEEK_SET) != 0)
        fail();
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0 && null != 2)
        move_fd(null, 2);
    close(file);
}

// A new output file: 0600, owned by uid and gid, under a random name. -1 on failure.
int make_output(uid_t uid, gid_t gid, char *name, size_t size) {
    for (int tries = 0; tries < 16; tries++) {
        unsigned char r[8];
        if (getrandom(r, sizeof r, 0) != sizeof r)
            return -1;
        snprintf(name, size, "/tmp/ozkadm.%02x%02x%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3],
                 r[4], r[5], r[6], r[7]);
        int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (fchown(fd, uid, gid) != 0) {
            close(fd);
            unlink(name);
            return -1;
        }
        return fd;
    }
    return -1;
}

int nomem() {
    seterror(0xC0000205, 1, 8);
    return -1;
}

// The reply: wait status, bytes returned, total; the bytes as the one raw record.
int reply(SmbRequest *req, uint16_t wait, uint32_t total, const char *data, uint32_t n,
          bool record) {
    if (rap_replyalloc(req, 1 + 3 + (record ? 2 : 0)) != 0)
        return nomem();
    rap_putcell(req, 1, wait);
    rap_putcell(req, 2, uint16_t(n));
    rap_putcell(req, 3, uint16_t(total > 0xFFFF ? 0xFFFF : total));
    req->rap_entries = 0;
    if (record) {
        uint32_t ref = n ? rap_regblock(req, data, n) : 0;
        if (n && !ref)
            return nomem();
        rap_putref(req, 4, ref);
        req->rap_rawsize = n;
        req->rap_entries = 1;
    }
    int st = rap_packreply(req);
    rap_resetblocks(req);
    return st;
}

int status_only(SmbRequest *req, int status) {
    if (rap_replyalloc(req, 1) != 0)
        return nomem();
    return rap_packreply(req) < 0 ? -1 : status;
}

} // namespace

char *admcmd_trim(char *cmd) {
    if (!cmd)
        return nullptr;
    cmd += strspn(cmd, " \t\n");
    if (!*cmd)
        return nullptr;
    size_t n = strlen(cmd);
    while (n && strchr(" \t\n", cmd[n - 1]))
        cmd[--n] = 0;
    for (char *p = cmd; *p && *p != ' '; p++)
        if (*p == '\\')
            *p = '/';
    return cmd;
}

void admcmd_escape(const char *cmd, char *out) {
    bool net = strncmp(cmd, "net", 3) == 0 || strncmp(cmd, "NET", 3) == 0;
    for (const char *p = cmd; *p; p++) {
        if (*p == '\\' || (net && (*p == '?' || *p == '*')))
            *out++ = '\\';
        *out++ = *p;
    }
    *out = 0;
}

int rap_serveradmincommand(SmbRequest *req) {
    uint32_t b = 1u + rap_arg(req, 0);
    uint32_t ref = rap_arg32(req, b);
    const char *given = ref ? rap_resolvetext(req, ref) : nullptr;
    uint16_t buflen = rap_arg(req, b + 2);
    char *copy = given ? lmstrdup(given) : nullptr;
    if (given && !copy)
        return status_only(req, 2119);
    char *cmd = admcmd_trim(copy);
    if (!ApiAccessCheckAndAudit("At", "At", 1, &AtGlobalInformationMapping)) {
        lmfree(copy);
        return status_only(req, 5);
    }
    // Without a known administration account nothing runs (never as root).
    uint32_t uid = srv_param(SC_ADMINUID, 0xFFFFFFFF), gid = srv_param(SC_ADMINGID, 0xFFFFFFFF);
    if (!cmd || uid == 0xFFFFFFFF || gid == 0xFFFFFFFF || uid == 0) {
        lmfree(copy);
        return status_only(req, 2315);
    }
    char *escaped = static_cast<char *>(lmmalloc(2 * strlen(cmd) + 1));
    if (!escaped) {
        lmfree(copy);
        return status_only(req, 2119);
    }
    admcmd_escape(cmd, escaped);
    lmfree(copy);
    SmbSession *s = req->session;
    const SECURITY_TOKEN *t = s && s->curuser ? s->curuser->ctx.Token : nullptr;
    uid_t owner = t ? uid_t(t->Uid) : uid_t(0);
    gid_t group = t ? gid_t(t->Gid) : gid_t(0);
    Job j{};
    int fd = make_output(owner, group, j.out, sizeof j.out);
    if (fd < 0) {
        lmfree(escaped);
        return status_only(req, 2316);
    }
    j.cmd = escaped;
    snprintf(j.path, sizeof j.path, "%s", srvreg_netadminpath());
    if (t && t->AccountName.Buffer)
        snprintf(j.user, sizeof j.user, "%.*s", int(t->AccountName.Length), t->AccountName.Buffer);
    j.unixclient =
        s && s->dialect && s->dialect->name && strncmp(s->dialect->name, "UNIX SERVER", 11) == 0;
    j.uid = uid_t(uid);
    j.gid = gid_t(gid);
    struct passwd pw, *res = nullptr;
    char pwbuf[2048];
    if (getpwuid_r(j.uid, &pw, pwbuf, sizeof pwbuf, &res) == 0 && res)
        snprintf(j.admin, sizeof j.admin, "%s", res->pw_name);
    j.maxkb = srv_param(SC_MAXFILESIZEINKB, 200000);
    char shell[1200];
    snprintf(shell, sizeof shell, "exec %s/bin/ud -d -z", getozkpath());
    job = j;
    int wait = task_system(shell, childsetup, 0, 0);
    job = Job{};
    lmfree(escaped);
    int rc;
    struct stat st;
    if (wait == -1 || fstat(fd, &st) != 0) {
        rc = status_only(req, 2315);
    } else {
        uint32_t total = uint32_t(st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : st.st_size);
        uint32_t n = total <= kMaxOutput && total <= buflen ? total : buflen;
        if (n > kMaxOutput)
            n = kMaxOutput;
        char *data = n ? static_cast<char *>(lmmalloc(n)) : nullptr;
        if (n && !data) {
            rc = nomem();
        } else if (n && pread(fd, data, n, 0) != ssize_t(n)) {
            rc = status_only(req, 2315);
        } else {
            rc = reply(req, uint16_t(wait), total, data, n, buflen != 0);
            if (rc >= 0 && total > buflen)
                rc = 234;
            else if (rc >= 0 && total > kMaxOutput)
                rc = 2317;
        }
        lmfree(data);
    }
    close(fd);
    unlink(j.out);
    return rc;
}
