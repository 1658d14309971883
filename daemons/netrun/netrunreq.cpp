// ozk.netrun's requests: layout checks, the command line and its program (run without a shell,
// found only in the run path), the working directory and the child's start.
#include "netrunreq.h"

#include "svc/closefds.h"

#include <ctype.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

const unsigned char netrun_signature[8] = {0x01, 0x03, 0x05, 0x07, 0x05, 0x03, 0x01, 0x01};

namespace {

uint16_t ld16(const unsigned char *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

// The NUL-terminated text at off inside len bytes.
bool text_at(const unsigned char *msg, int len, int off, std::string *out) {
    if (off < 0 || off >= len)
        return false;
    const void *nul = memchr(msg + off, 0, (size_t)(len - off));
    if (nul == nullptr)
        return false;
    out->assign((const char *)msg + off, (size_t)((const unsigned char *)nul - msg - off));
    return true;
}

} // namespace

bool netrun_header_ok(const unsigned char *msg, int len) {
    return len >= NETRUN_HDRSIZE && memcmp(msg, netrun_signature, 8) == 0;
}

int netrun_parse(const unsigned char *msg, int len, NetrunRequest *out) {
    *out = NetrunRequest{};
    if (len < 29)
        return NETRUN_EBADREQ;
    uint16_t count = ld16(msg + 15);
    int cmd = NETRUN_HDRSIZE + ld16(msg + 19), share = NETRUN_HDRSIZE + ld16(msg + 25),
        path = NETRUN_HDRSIZE + ld16(msg + 27);
    if (!text_at(msg, len, cmd, &out->command) || !text_at(msg, len, share, &out->share) ||
        !text_at(msg, len, path, &out->path))
        return NETRUN_EBADREQ;
    if (count > 1) {
        if (!text_at(msg, len, cmd + (int)out->command.size() + 1, &out->arguments))
            return NETRUN_EBADREQ;
        out->has_arguments = true;
    }
    return 0;
}

int netrun_cmdline(const NetrunRequest &r, std::string *line) {
    std::string name = r.command;
    if (name.empty())
        return NETRUN_EACCESS;
    for (char ch : name)
        if (!isalnum((unsigned char)ch) && ch != '.' && ch != '_' && ch != '-')
            return NETRUN_EACCESS;
    size_t dot = name.find('.');
    if (dot != std::string::npos && name.compare(dot, 4, ".exe") == 0)
        name.replace(dot, 4, "    ");
    *line = name;
    if (r.has_arguments && !r.arguments.empty())
        *line += " " + r.arguments;
    return 0;
}

std::vector<std::string> netrun_argv(const std::string &line) {
    std::vector<std::string> argv;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos)
            end = line.size();
        if (end > at)
            argv.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return argv;
}

int netrun_workdir(const std::string &sharepath, const std::string &below, std::string *dir) {
    std::string d = sharepath;
    if (d.size() >= 2 && toupper((unsigned char)d[0]) == 'C' && d[1] == ':')
        d.erase(0, 2);
    if (!below.empty()) {
        // Each part of the path below the share, at "\" or "/": "." and ".." would leave it.
        size_t at = 0;
        while (at <= below.size()) {
            size_t end = below.find_first_of("\\/", at);
            if (end == std::string::npos)
                end = below.size();
            std::string part = below.substr(at, end - at);
            if (part == "." || part == "..")
                return NETRUN_EACCESS;
            at = end + 1;
        }
        d += "\\" + below;
    }
    for (char &ch : d)
        if (ch == '\\')
            ch = '/';
    *dir = d;
    return 0;
}

std::string netrun_lookup(const std::string &runpath, const std::string &name) {
    size_t at = 0;
    while (at <= runpath.size()) {
        size_t end = runpath.find(':', at);
        if (end == std::string::npos)
            end = runpath.size();
        std::string dirname = runpath.substr(at, end - at);
        at = end + 1;
        if (dirname.empty() || dirname[0] != '/')
            continue;
        std::string path = dirname + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0)
            return path;
    }
    return std::string();
}

std::string netrun_crlf(const char *data, size_t n) {
    std::string out;
    out.reserve(n + n / 8);
    for (size_t i = 0; i < n; i++) {
        if (data[i] == '\n')
            out += '\r';
        out += data[i];
    }
    return out;
}

std::string netrun_nocr(const char *data, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++)
        if (data[i] != '\r')
            out += data[i];
    return out;
}

int netrun_signal(uint16_t code) {
    switch (code) {
    case 1:
    case 4:
        return SIGINT;
    case 2:
        return SIGPIPE;
    case 3:
        return SIGKILL;
    case 5:
    case 6:
    case 7:
        return SIGUSR1;
    default:
        return 0;
    }
}

std::vector<std::string> netrun_env(const std::string &dir, const std::string &user,
                                    const std::string &hz, const std::string &tz,
                                    const std::string &runpath) {
    return {"HOME=" + dir, "LOGNAME=" + user, "HZ=" + hz,
            "TZ=" + tz,    "TERM=ansi",       "PATH=" + runpath};
}

void netrun_child(const NetrunChild &c) {
    if (dup2(c.in, 0) < 0 || dup2(c.out, 1) < 0 || dup2(c.err, 2) < 0)
        _exit(255);
    closefds(3);
    for (int sig : {SIGUSR1, SIGUSR2, SIGCHLD, SIGHUP, SIGPIPE, SIGTERM, SIGSYS})
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setpgid(0, 0);
    // The run account's own groups, not root's.
    if (c.uid == (uid_t)-1 || c.gid == (gid_t)-1 || initgroups(c.user.c_str(), c.gid) != 0 ||
        setgid(c.gid) != 0 || getgid() != c.gid || getegid() != c.gid)
        _exit(254);
    if (c.fsize != 0) {
        struct rlimit rl;
        rl.rlim_cur = rl.rlim_max = (rlim_t)c.fsize;
        setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (setuid(c.uid) != 0 || getuid() != c.uid || geteuid() != c.uid)
        _exit(253);
    if (chdir(c.dir.c_str()) != 0) {
        std::string lower = c.dir;
        for (char &ch : lower)
            ch = (char)tolower((unsigned char)ch);
        if (chdir(lower.c_str()) != 0)
            _exit(252);
    }
    std::vector<char *> argv, env;
    for (const std::string &a : c.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : c.env)
        env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);
    execve(c.program.c_str(), argv.data(), env.data());
    _exit(252);
}
