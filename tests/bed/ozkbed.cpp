// The test bed: namespaces, the private installation, the daemons' start and stop, and the raw
// clients the end-to-end tests drive them with.
#include "bed/ozkbed.h"

#include "core/ipc.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "nbbed.h"
#include "secstore/acl.h"
#include "secstore/eventlog.h"
#include "secstore/reghelper.h"
#include "secstore/registry.h"
#include "secstore/share.h"
#include "svr5/stropts.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#ifndef OZKBED_CTRL
#define OZKBED_CTRL ""
#endif
#ifndef OZKBED_SRV
#define OZKBED_SRV ""
#endif
#ifndef OZKBED_FAKESRV
#define OZKBED_FAKESRV ""
#endif
#ifndef OZKBED_PSIDRV
#define OZKBED_PSIDRV ""
#endif
#ifndef OZKBED_LPBRIDGE
#define OZKBED_LPBRIDGE ""
#endif
#ifndef OZKBED_LPSCHED
#define OZKBED_LPSCHED ""
#endif
#ifndef OZKBED_PENNOX
#define OZKBED_PENNOX ""
#endif
#ifndef OZKBED_ALERTER
#define OZKBED_ALERTER ""
#endif
#ifndef OZKBED_NVALERT
#define OZKBED_NVALERT ""
#endif
#ifndef OZKBED_NETRUN
#define OZKBED_NETRUN ""
#endif
#ifndef OZKBED_REPL
#define OZKBED_REPL ""
#endif
#ifndef OZKBED_WINS
#define OZKBED_WINS ""
#endif
#ifndef OZKBED_SVCTEST
#define OZKBED_SVCTEST ""
#endif
#ifndef OZKBED_BROWSER
#define OZKBED_BROWSER ""
#endif
#ifndef OZKBED_PERMSET
#define OZKBED_PERMSET ""
#endif
#ifndef OZKBED_UD
#define OZKBED_UD ""
#endif
#ifndef OZKBED_EP
#define OZKBED_EP ""
#endif
#ifndef OZKBED_DMN
#define OZKBED_DMN ""
#endif
#ifndef OZKBED_NET
#define OZKBED_NET ""
#endif

namespace ozkbed {

// The initialisers are positional, so their order must follow the declaration of Programs: two
// swapped paths would still compile and put the wrong program in an installation. The table is
// built on the first call, and the returned reference stays good for the life of the process.
const Programs &programs() {
    static Programs p = {OZKBED_CTRL,    OZKBED_SRV,     OZKBED_FAKESRV,  NBPROVD,
                         OZKBED_MSGDATA, OZKBED_PSIDRV,  OZKBED_LPBRIDGE, OZKBED_LPSCHED,
                         OZKBED_PENNOX,  OZKBED_PERMSET, OZKBED_UD,       OZKBED_ALERTER,
                         OZKBED_NVALERT, OZKBED_NETRUN,  OZKBED_REPL,     OZKBED_WINS,
                         OZKBED_SVCTEST, OZKBED_BROWSER, OZKBED_DMN};
    return p;
}

// ---- Small helpers ------------------------------------------------------------------------

bool wait_for(const std::function<bool()> &cond, int ms) {
    // Only the sleeps count towards ms, so time spent inside cond comes on top. With ms = 25 the
    // condition is tried at about 0, 10 and 20 ms and once more after the third sleep.
    for (int waited = 0; waited < ms; waited += 10) {
        if (cond())
            return true;
        usleep(10000);
    }
    // The last try covers a change during the final sleep. With ms = 0 it is the only try, which
    // makes wait_for a plain test; run_ctrl() relies on that when it asks wait_status() for a
    // status already collected.
    return cond();
}

// A missing file and an empty one both give an empty string, and alive() takes that as "no such
// process". Reading to the end of the stream, without asking for a size first, also suits /proc
// files, which report a size of 0.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "";
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool write_file(const std::string &path, const std::string &data, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < data.size()) {
        // A write may take only part of the data, so the loop goes on from what was accepted. An
        // interrupted call is repeated; any other failure ends with the file partly written and
        // false returned.
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += size_t(n);
    }
    // The mode given to open is cut by the umask and ignored for a file that already exists, so it
    // is set again here. The scripts written with 0755 depend on it to be executable.
    fchmod(fd, mode);
    return close(fd) == 0;
}

// Turns a waitpid status into one number the way a shell does: exit(3) gives 3, death by SIGTERM
// (15) gives 143, anything else 255.
static int code_of(int st) {
    return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : 255;
}

// Runs fn in a forked copy, so whatever it opens or changes in memory is gone afterwards and only
// its exit code comes back. That code is cut to 8 bits, so a return of 256 would read as 0; -1
// means the fork failed. Output is flushed first, or text still buffered would be printed by both
// processes, and _exit keeps the parent's exit handlers from running in the child.
int in_child(const std::function<int()> &fn) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int rc = fn();
        fflush(stdout);
        fflush(stderr);
        _exit(rc);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return code_of(st);
}

// Makes each missing level in turn: "/a/b" gives "/a", then "/a/b". The test i > 0 passes over the
// leading slash. Results of mkdir are ignored because most levels exist already, so a real failure
// shows up only when the directory is used.
static void mkdirs(const std::string &p) {
    std::string cur;
    for (size_t i = 0; i <= p.size(); i++) {
        if (i == p.size() || (p[i] == '/' && i > 0)) {
            cur = p.substr(0, i);
            mkdir(cur.c_str(), 0755);
        }
    }
}

static bool lo_up() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    struct ifreq ifr = {};
    strcpy(ifr.ifr_name, "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return ok;
}

static bool private_setup() {
    // Mounts are often shared between namespaces by default. Without this step the binds that
    // prepare() lays over /etc/passwd, /etc/group and /dev/console could spread to the machine
    // outside.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        perror("ozkbed: private propagation");
        return false;
    }
    if (!lo_up()) {
        fprintf(stderr, "ozkbed: cannot bring lo up\n");
        return false;
    }
    const char host[] = "bedhost";
    sethostname(host, sizeof host - 1);
    return true;
}

// Moves the calling process itself into new namespaces, where run() does the work in a child.
// There is no new PID namespace here, so /proc still shows the whole machine, and pids_of() has to
// sort processes by network namespace.
bool enter() {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS) != 0) {
        perror("ozkbed: unshare");
        return false;
    }
    // Daemons detach from the process that started them. As subreaper this process becomes their
    // parent, which is what lets reap() collect their exit statuses.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    return private_setup();
}

// Runs fn in a complete set of private namespaces and returns its exit code. Setup failures have
// codes of their own: 250 for the first fork, 201 for unshare, 202 for the second fork, 203 for
// private_setup() and 204 for /proc. A function passed in should keep clear of these values.
int run(const std::function<int()> &fn) {
    fflush(stdout);
    fflush(stderr);
    pid_t a = fork();
    if (a < 0)
        return 250;
    if (a == 0) {
        if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWPID) != 0) {
            perror("ozkbed: unshare");
            _exit(201);
        }
        // CLONE_NEWPID takes effect for children made afterwards, not for the caller, hence a
        // second fork. This child is process 1 of the new namespace: orphaned daemons become its
        // children, and the kernel kills whatever is left when it exits.
        pid_t b = fork();
        if (b < 0)
            _exit(202);
        if (b == 0) {
            if (!private_setup())
                _exit(203);
            // The inherited /proc still describes the outer PID namespace. Without a fresh mount,
            // the lookups by pid in alive(), comm_of() and pids_of() would read about unrelated
            // processes.
            if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
                perror("ozkbed: /proc");
                _exit(204);
            }
            int rc = fn();
            fflush(stdout);
            fflush(stderr);
            _exit(rc);
        }
        int st = 0;
        while (waitpid(b, &st, 0) < 0 && errno == EINTR) {
        }
        _exit(code_of(st));
    }
    int st = 0;
    while (waitpid(a, &st, 0) < 0 && errno == EINTR) {
    }
    return code_of(st);
}

// ---- Configuration ------------------------------------------------------------------------

Config::Config() {
    // root's home is the installation root: what the server and net keep in a home (the saved
    // logon, ADMIN$) stays in the bed instead of the machine's /root, shared by every bed.
    passwd = {
        "root:x:0:0:root:@ROOT@:/bin/sh",
        "lanman:x:4001:4001:LAN Manager:@ROOT@:/bin/false",
        "lmworld:x:4002:4002:LAN Manager world:/nonexistent:/bin/false",
        "bedother:x:4003:4003:not an administrator:/nonexistent:/bin/false",
        "ozkadmin:x:4004:4100:network administration:/nonexistent:/bin/false",
        "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin",
    };
    group = {
        "root:x:0:",        "lanman:x:4001:",         "lmworld:x:4002:",
        "bedother:x:4003:", "ozkadmin:x:4100:lanman", "nogroup:x:65534:",
    };
    // The position in this list sets the group id: the loop below gives entry i the id kDosGid +
    // i, so "DOS--sh", the third, gets kDosGid + 2. Reordering the names changes the ids.
    const char *dos[] = {"DOS----", "DOS---h", "DOS--sh", "DOS-a-h",
                         "DOS-ash", "DOS--s-", "DOS-as-", "DOS-a--"};
    for (int i = 0; i < 8; i++)
        group.push_back(std::string(dos[i]) + ":x:" + std::to_string(kDosGid + i) + ":");
    ini = {
        {"server", "listenname", "TESTSRV"},      {"server", "maxclients", "100"},
        {"workstation", "domain", "TESTDOM"},     {"ozkserver", "debug", "yes"},
        {"ozkserver", "lang", "C.UTF-8"},         {"ozkserver", "prebinduxredir", "no"},
        {"fsi", "fsaddonpath", "@ROOT@/fsaddon"}, {"fsi", "fslibpath", "@ROOT@/nofslib"},
        {"psi", "psaddonpath", "@ROOT@/psaddon"},
    };
}

Config &Config::set_ini(const std::string &section, const std::string &key,
                        const std::string &value) {
    // An existing row is changed in place, so one key does not end up twice in lanman.ini; an
    // unknown one is appended. Returning the object lets calls be chained.
    for (auto &row : ini) {
        if (row[0] == section && row[1] == key) {
            row[2] = value;
            return *this;
        }
    }
    ini.push_back({section, key, value});
    return *this;
}

Config &Config::drop_ini(const std::string &section, const std::string &key) {
    for (size_t i = 0; i < ini.size(); i++) {
        if (ini[i][0] == section && ini[i][1] == key) {
            ini.erase(ini.begin() + long(i));
            break;
        }
    }
    return *this;
}

Config &Config::set_dword(const std::string &path, const std::string &name, uint32_t v) {
    // Values are appended without a search for an earlier one. make_stores() writes them in this
    // order, so the last setting of a name wins.
    reg.push_back({path, name, true, v, ""});
    return *this;
}

Config &Config::set_env(const std::string &name, const std::string &value) {
    env.push_back({name, value});
    return *this;
}

static void drop_line(std::vector<std::string> &lines, const std::string &name) {
    for (size_t i = 0; i < lines.size(); i++) {
        // The colon is part of the comparison, so dropping "lan" leaves "lanman:..." alone. An
        // unknown name changes nothing.
        if (lines[i].compare(0, name.size() + 1, name + ":") == 0) {
            lines.erase(lines.begin() + long(i));
            return;
        }
    }
}

Config &Config::drop_user(const std::string &name) {
    drop_line(passwd, name);
    return *this;
}

Config &Config::drop_group(const std::string &name) {
    drop_line(group, name);
    return *this;
}

// Replaces one colon-separated field of an account line; field must be 0 to 6, with 0 the name, 2
// the uid, 3 the gid and 5 the home. Setting field 2 of lmworld to "5000" turns
// "lmworld:x:4002:4002:..." into "lmworld:x:5000:4002:...".
Config &Config::set_user_field(const std::string &name, int field, const std::string &value) {
    for (auto &line : passwd) {
        if (line.compare(0, name.size() + 1, name + ":") != 0)
            continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, ':'))
            f.push_back(part);
        // getline yields no part for an empty last field, so a line ending in a colon comes out
        // one short. Padding to seven keeps every permitted index valid.
        while (f.size() < 7)
            f.push_back("");
        f[size_t(field)] = value;
        line = f[0];
        for (size_t i = 1; i < f.size(); i++)
            line += ":" + f[i];
    }
    return *this;
}

// ---- Bed ----------------------------------------------------------------------------------

Bed::Bed(const Config &c) : cfg(c) {
    // The variable is read before it is replaced. With OZK_ROOT=/x the bed's own files go to
    // /x/bed and the installation to /x/root, and /x/root is what this process and every program
    // it starts see from then on.
    const char *t = getenv("OZK_ROOT");
    if (t && *t) {
        top = t;
    } else {
        char tmpl[] = "/tmp/ozkbed.XXXXXX";
        top = mkdtemp(tmpl) ? tmpl : "/tmp/ozkbed";
    }
    root = top + "/root";
    setenv("OZK_ROOT", root.c_str(), 1);
    setenv("TZ", "UTC", 1);
}

Bed::~Bed() {
    detach();
}

static std::string subst_root(const std::string &s, const std::string &root) {
    std::string out = s;
    // The search starts again from the beginning after each replacement, so root must not itself
    // contain the marker or the loop would not end.
    for (size_t at; (at = out.find("@ROOT@")) != std::string::npos;)
        out.replace(at, 6, root);
    return out;
}

bool Bed::write_accounts() {
    std::string p, g;
    for (auto &l : cfg.passwd)
        p += subst_root(l, root) + "\n";
    for (auto &l : cfg.group)
        g += l + "\n";
    // The bound files are rewritten in place, so a later change shows through the bind.
    return write_file(top + "/bed/passwd", p) && write_file(top + "/bed/group", g);
}

bool Bed::write_ini() {
    // Rows may be in any order, so the sections are collected first, in order of first appearance,
    // and each is then written once with all its rows. Rows for server, workstation and server
    // again give one [server] block with both of its keys, followed by [workstation].
    std::string text, section;
    std::vector<std::string> sections;
    for (auto &row : cfg.ini) {
        bool seen = false;
        for (auto &s : sections)
            seen = seen || s == row[0];
        if (!seen)
            sections.push_back(row[0]);
    }
    for (auto &s : sections) {
        text += "[" + s + "]\n";
        for (auto &row : cfg.ini)
            if (row[0] == s)
                text += row[1] + " = " + subst_root(row[2], root) + "\n";
    }
    return write_file(path("lanman.ini"), text);
}

bool Bed::install() {
    const Programs &pr = programs();
    // The old entry is removed first because symlink does not replace an existing name. An empty
    // source path gives false, so the callers that need a program test the result, while optional
    // ones are skipped or left unchecked.
    auto link = [&](const std::string &from, const std::string &to) {
        unlink(to.c_str());
        return !from.empty() && symlink(from.c_str(), to.c_str()) == 0;
    };
    if (!link(pr.nbprovd, path("bin/nbprovd")))
        return false;
    if (!pr.ctrl.empty())
        link(pr.ctrl, path("bin/ozk.ctrl"));
    // The configured kind of server decides which program stands behind the one name bin/ozk.srv.
    // If it is FAKE or REAL and the link cannot be made, the installation fails; for any other
    // setting nothing is linked there.
    if (cfg.server == Config::FAKE && !link(pr.fakesrv, path("bin/ozk.srv")))
        return false;
    if (cfg.server == Config::REAL && !link(pr.srv, path("bin/ozk.srv")))
        return false;
    if (!pr.pennox.empty())
        link(pr.pennox, path("bin/pennox"));
    if (!pr.ud.empty())
        link(pr.ud, path("bin/ud"));
    // net, where the commands the server runs for remote administration find it. They run with
    // a cleared environment, so a small script names this host's installation root.
    if (*OZKBED_NET)
        write_file(path("bin/net"),
                   "#!/bin/sh\nOZK_ROOT='" + root + "' exec '" OZKBED_NET "' \"$@\"\n", 0755);
    // The endpoint mapper, at the path ozk.wins starts it from.
    if (*OZKBED_EP)
        link(OZKBED_EP, path("bin/ozk.ep"));
    // The service daemons, where lanman.ini's [services] values name them.
    mkdirs(path("service"));
    for (const auto &[prog, name] : {std::pair{&pr.alerter, "ozk.alerter"},
                                     {&pr.nvalert, "ozk.nvalert"},
                                     {&pr.netrun, "ozk.netrun"},
                                     {&pr.repl, "ozk.repl"},
                                     {&pr.wins, "ozk.wins"},
                                     {&pr.svctest, "svctest"},
                                     {&pr.browser, "ozk.browser"},
                                     {&pr.dmn, "ozk.dmn"}})
        if (!prog->empty())
            link(*prog, path(std::string("service/") + name));
    // The lpsched bridge and the plain test driver exclude each other: with cfg.lp set only
    // lpbridge.so goes into psaddon, otherwise drv.so if there is one. Both are written as real
    // copies, not as links.
    if (cfg.lp) {
        if (pr.lpbridge.empty() || !link(pr.lpsched, path("bin/lpsched")))
            return false;
        write_file(path("psaddon/lpbridge.so"), read_file(pr.lpbridge), 0755);
        // The job-done command the server hands to each request: it logs its arguments.
        mkdirs(top + "/artifacts");
        write_file(path("bin/jobdonmsg"),
                   "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + top + "/artifacts/jobdonmsg.log'\n",
                   0755);
    } else if (!pr.psidrv.empty()) {
        write_file(path("psaddon/drv.so"), read_file(pr.psidrv), 0755);
    }
    // The "/." makes cp copy the contents of the message directory into the root and not the
    // directory itself. The single quotes allow blanks in the paths, but not a quote character.
    std::string cmd = "cp -r '" + pr.msgdata + "'/. '" + root + "'";
    return system(cmd.c_str()) == 0;
}

namespace {

// The keys and values of the print spooler: the server values, the Printers key, the two
// environments and the Providers values.
bool print_tree(REGISTRY_HANDLE *hklm) {
    const std::string print = "SYSTEM\\CurrentControlSet\\Control\\Print";
    struct Dword {
        const char *key, *name;
        uint32_t v;
    } dwords[] = {
        {"", "PortThreadPriority", 0},  {"", "SchedulerThreadPriority", 0},
        {"", "BeepEnabled", 0},         {"", "MajorVersion", 2},
        {"", "MinorVersion", 0},        {"\\Providers", "EventLog", 7},
        {"\\Providers", "NetPopup", 0},
    };
    // Each key is a suffix of the Print key: an empty one puts the value on Print itself,
    // "\\Providers" on the key below it. The first failure ends the tree, which make_stores()
    // reports as step 6.
    for (const Dword &d : dwords)
        if (QvuRegSetDword(hklm, (print + d.key).c_str(), d.name, d.v) != 0)
            return false;
    struct Text {
        const char *key, *name, *v;
    } texts[] = {
        {"\\Printers", "DefaultSpoolDirectory", "/var/opt/lanman/spool"},
        {"\\Environments\\Windows NT x86", "Directory", "W32X86"},
        {"\\Environments\\Windows 4.0", "Directory", "WIN40"},
    };
    for (const Text &t : texts)
        if (QvuRegSetString(hklm, (print + t.key).c_str(), t.name, t.v) != 0)
            return false;
    return true;
}

// The environments' directories below it are left to the server, which makes them with the
// uploading administrator's ownership when a client first asks for the driver directory.
bool print_share(const std::string &dir) {
    mkdirs(dir);
    if (Share_open(SHARE_OPEN_CREATE_ON_FAIL) != 1)
        return false;
    SHAREENTRY e;
    memset(&e, 0, sizeof e);
    // An entry that is already there is kept as it is; a new one is written only when the lookup
    // does not find it. The structure is cleared again before that, so nothing the failed read put
    // there gets into the new entry.
    bool ok = Share_read_sharename("print$", &e) == 1;
    if (!ok) {
        memset(&e, 0, sizeof e);
        strcpy(e.sharename, "print$");
        snprintf(e.physname, sizeof e.physname, "%s", dir.c_str());
        e.type = 0;
        e.maxusers = 0xFFFF;
        ok = Share_write_new(&e, 0) == 1;
    }
    Share_close();
    return ok;
}

} // namespace

// Fills the registry, the accounts database, the access control store and the share file in a
// child process, so this process keeps no library state or open files from it. The child's return
// value becomes the step number in *why: 1 to 3 and 6 are the registry, 4 the accounts, 5 the
// access control store, 7 the print$ share, and -1 a failed fork.
bool Bed::make_stores(std::string *why) {
    int rc = in_child([&] {
        if (cfg.registry || !cfg.reg.empty()) {
            if (RegInit(0) != 0)
                return 1;
            REGISTRY_HANDLE *hklm = nullptr;
            if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm) != 0)
                return 2;
            // The print spooler's tree, without which the server process does not start
            // (scripts/initial.reg writes the same); the script's values come after and win.
            if (cfg.server == Config::REAL && !print_tree(hklm))
                return 6;
            for (auto &v : cfg.reg) {
                const char *path = v.path.c_str(), *name = v.name.c_str();
                NTSTATUS st = v.is_dword ? QvuRegSetDword(hklm, path, name, v.dword)
                              : v.is_multi
                                  ? QvuRegSetMultiString(hklm, path, name, ',', v.text.c_str())
                                  : QvuRegSetString(hklm, path, name, v.text.c_str());
                if (st != 0)
                    return 3;
            }
            T_RegCloseKey(hklm);
        }
        if (cfg.accounts) {
            uint8_t nt[16];
            for (int i = 0; i < 16; i++)
                nt[i] = uint8_t(random());
            // The role must be the one lanman.ini's ProductType gives (default LanmanNT).
            int role = LEDGER_ROLE_CONTROLLER;
            for (auto &row : cfg.ini)
                if (row[0] == "server" && row[1] == "ProductType" && row[2] == "ServerNT")
                    role = LEDGER_ROLE_MEMBER;
            if (LedgerProvision(role, nt) != 0)
                return 4;
        }
        if (cfg.acl) {
            if (AclOpen(2) != 0)
                return 5;
            AclClose();
        }
        // The printer-driver share print$ with its two environment directories.
        if (cfg.server == Config::REAL && !print_share(path("shares/print")))
            return 7;
        return 0;
    });
    if (rc != 0)
        *why = "the stores could not be made (step " + std::to_string(rc) + ")";
    // Without a registry wanted, what the library made for the other stores goes.
    if (rc == 0 && !cfg.registry)
        unlink(path("datafiles/registry").c_str());
    return rc == 0;
}

// Must run after enter() or inside run(): the mounts below cover /etc/passwd and /etc/group of the
// current mount namespace. The order matters. The account files must exist before they are bound,
// and the binds come before the stores and daemons, so that these see the bed's accounts. A
// failure returns at once and undoes nothing.
bool Bed::prepare(std::string *why) {
    // Only the root and the bed directory are cleared. The artifacts directory beside them is
    // kept, so jobdonmsg.log there goes on growing when the same top directory is used again.
    std::string cmd = "rm -rf '" + root + "' '" + top + "/bed'";
    if (system(cmd.c_str()) != 0) {
        *why = "cannot clear the root";
        return false;
    }
    for (const char *d : {"bin", "debug", "logs", "datafiles", "fsaddon", "psaddon", "shares/disk"})
        mkdirs(path(d));
    mkdirs(top + "/bed");
    // A directory from mkdtemp has mode 0700, which would keep programs running as lanman or
    // another bed account from reaching anything below it.
    chmod(root.c_str(), 0755);
    chmod(top.c_str(), 0755);
    // The owner account writes the event logs when it runs a program itself.
    if (chown(path("logs").c_str(), kLanmanUid, kLanmanGid) != 0) {
        *why = "cannot hand logs/ to the owner account";
        return false;
    }
    if (!write_accounts()) {
        *why = "cannot write the account files";
        return false;
    }
    // An ordinary file is bound over /dev/console, so whatever is written to the console can be
    // read back through console().
    write_file(top + "/bed/console", "", 0600);
    struct {
        std::string from;
        const char *to;
    } binds[] = {{top + "/bed/passwd", "/etc/passwd"},
                 {top + "/bed/group", "/etc/group"},
                 {top + "/bed/console", "/dev/console"}};
    for (auto &b : binds) {
        if (mount(b.from.c_str(), b.to, nullptr, MS_BIND, nullptr) != 0) {
            *why = std::string("cannot bind over ") + b.to + ": " + strerror(errno);
            return false;
        }
    }
    if (!install()) {
        *why = "cannot install the programs";
        return false;
    }
    if (!write_ini()) {
        *why = "cannot write lanman.ini";
        return false;
    }
    if (!make_stores(why))
        return false;
    if (cfg.start_nbprovd) {
        std::string err;
        int rc = nbbed::run_nbprovd(cfg.nbprovd_args, &err);
        if (rc != 0) {
            *why = "nbprovd failed: " + err;
            return false;
        }
    }
    // lpsched returns once its socket listens.
    if (cfg.lp && system(("'" + path("bin/lpsched") + "'").c_str()) != 0) {
        *why = "lpsched failed to start";
        return false;
    }
    return true;
}

// Starts ozk.ctrl, as root or as the given uid, and returns the exit code of the process started
// here, not of the daemon it leaves behind; that one is for daemon_status(). The result is -1 when
// the fork fails or the process is still running after ms. Codes 126 and 127 mean that changing
// the ids or the exec failed.
int Bed::run_ctrl(uid_t uid, int ms) {
    std::string out = top + "/bed/ctrl.out";
    std::string prog = path("bin/ozk.ctrl");
    // Processes that ended earlier are collected now and the mark is set behind them, so
    // daemon_status() looks only at what ends after this start.
    reap();
    mark_ = ended.size();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Output is appended, so ctrl_output() holds the text of every start since prepare() last
        // cleared the directory.
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        for (auto &e : cfg.env)
            setenv(e.first.c_str(), e.second.c_str(), 1);
        // The uid is given up last, since without root the two group calls would be refused.
        if (uid != 0) {
            gid_t g = uid; // the private account files give every user a group of its own id
            if (setgroups(1, &g) != 0 || setgid(g) != 0 || setuid(uid) != 0)
                _exit(126);
        }
        char *argv[] = {const_cast<char *>("ozk.ctrl"), nullptr};
        execv(prog.c_str(), argv);
        _exit(127);
    }
    starter_ = pid;
    // The first call waits and leaves the status in ended; the second, with no waiting time, only
    // fetches it. The raw value is turned into an exit code here: a status of 256 becomes 1.
    return wait_status(pid, ms) >= 0 ? code_of(wait_status(pid, 0)) : -1;
}

bool Bed::ready(int ms) {
    // A probe that got no answer yet is waited for, not given up: a connection closed while the
    // daemon still takes it would come back as a VC of its own later.
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    // What remains of ms on a clock that changes of the system time do not disturb. Each probe
    // gets the whole remainder as its timeout, so the retries together stay close to ms.
    auto left = [&] {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return ms - int((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000);
    };
    bool ok = false;
    while (!ok && left() > 0) {
        int fd = -1;
        int a = session("BEDPROBE", &fd, cfg.probe_name, std::max(left(), 1), cfg.probe_addr);
        // 0x82 is the positive session response of the NetBIOS session service. Refusals, timeouts
        // and failed connections all lead to another try after 20 ms.
        ok = a == 0x82;
        if (fd >= 0)
            ::close(fd);
        if (!ok)
            usleep(20000);
    }
    if (!ok)
        return false;
    // The probe was counted as an accepted session (so its VC was added) and its VC has gone
    // again once the counts are back at 0.
    if (!attach())
        return true;
    // The counts get at least 3 seconds, even if the probes used up nearly all of ms. When scnts()
    // has no segment it returns all ones, which cannot pass for the zeros awaited here.
    return wait_for(
        [&] {
            return scnts(SC_SESSIONS) >= 1 && scnts(SC_TOTALVCS) == 0 && scnts(SC_CLIENTS) == 0;
        },
        std::max(left(), 3000));
}

// Takes the bed from nothing to a server that accepts sessions. Neither a failure here nor the
// destructor ends the processes already started, so stop() is needed in both cases.
bool Bed::start(std::string *why) {
    if (!prepare(why))
        return false;
    int rc = run_ctrl();
    if (rc != 0) {
        *why = "ozk.ctrl returned " + std::to_string(rc) + ": " + read_file(top + "/bed/ctrl.out");
        return false;
    }
    if (!ready()) {
        *why = "no session accepted for TESTSRV, or its VC not dropped again (VCs " +
               std::to_string(scnts(SC_TOTALVCS)) + ", clients " +
               std::to_string(scnts(SC_CLIENTS)) + ", sessions " +
               std::to_string(scnts(SC_SESSIONS)) + "); daemon pid " + std::to_string(ctrl_pid());
        return false;
    }
    return true;
}

// The process holding a write lock on the file from start on, or -1.
static pid_t lock_holder(const std::string &file, off_t start) {
    int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // F_GETLK takes no lock: it asks what would stand in the way of one, and the kernel answers
    // with the holder's pid, or F_UNLCK for none. A length of 0 means up to the end of the file,
    // however far it grows.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = 0;
    pid_t pid = -1;
    if (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK)
        pid = fl.l_pid;
    close(fd);
    return pid;
}

pid_t Bed::ctrl_pid() const {
    // The daemon is found by the lock it holds and not by the file's contents. The kernel drops
    // locks when a process ends, so a file left over from an earlier daemon gives -1.
    return lock_holder(root + "/.LCK.ctrl", 0x7FFFFFFF);
}

static std::string comm_of(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The name may itself contain brackets, so it runs from the first "(" to the last ")": "12 (a)
    // b) S 1" gives "a) b". The kernel cuts the name to 15 characters, which limits what can be
    // compared with it.
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return "";
    return stat.substr(open + 1, close - open - 1);
}

// Collects every child that has ended, whoever was interested in it. A later waitpid for such a
// pid would find nothing, so its status has to be looked up in ended, as wait_status() does.
void Bed::reap() {
    for (;;) {
        // Peek first: the name of a zombie can still be read.
        siginfo_t si = {};
        // When children exist but none has ended, waitid succeeds and leaves si_pid at 0; that is
        // why si is cleared in each round.
        if (waitid(P_ALL, 0, &si, WEXITED | WNOHANG | WNOWAIT) != 0 || si.si_pid == 0)
            return;
        std::string comm = comm_of(si.si_pid);
        int st = 0;
        if (waitpid(si.si_pid, &st, 0) != si.si_pid)
            return;
        ended.push_back({si.si_pid, st, comm});
    }
}

// Returns the raw wait status of the daemon from the latest run_ctrl(), or -1 if none ended within
// ms. The starter has the same program name and is excluded by its pid. This depends on the
// orphaned daemon having become a child of this process, as enter() and run() arrange.
int Bed::daemon_status(int ms) {
    int status = -1;
    wait_for(
        [&] {
            reap();
            for (size_t i = mark_; i < ended.size(); i++) {
                const Ended &e = ended[i];
                if (e.comm == "ozk.ctrl" && e.pid != starter_) {
                    status = e.status;
                    return true;
                }
            }
            return false;
        },
        ms);
    return status;
}

std::string Bed::ctrl_output() {
    return read_file(top + "/bed/ctrl.out");
}

bool Bed::alive(pid_t pid) {
    reap();
    for (auto &e : ended)
        if (e.pid == pid)
            return false;
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty())
        return false;
    // The state letter stands two characters after the last ")" and the parent's pid two further
    // on. In "57 (ozk.srv) Z 12" these are "Z" and 12, so the process counts as alive only if 12
    // is this process.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z')
        return true;
    // A zombie child of this process is not gone until it is reaped with its status: a thread
    // group leader shows 'Z' while its other threads still exit, before it can be waited for.
    return close + 4 < stat.size() && atoi(stat.c_str() + close + 4) == getpid();
}

// Gives the raw wait status if the process was a collected child, and -1 if it is still there
// after ms. For a process of another parent 0 means merely that it has gone, not that it
// succeeded.
int Bed::wait_status(pid_t pid, int ms) {
    int status = -1;
    wait_for(
        [&] {
            reap();
            for (auto &e : ended) {
                if (e.pid == pid) {
                    status = e.status;
                    return true;
                }
            }
            // Not a child of this process: it has ended when /proc no longer shows it.
            if (!alive(pid)) {
                status = 0;
                return true;
            }
            return false;
        },
        ms);
    return status;
}

// Ends the daemons in turn and returns a text of complaints, empty when all went as expected. Each
// wait has its own limit of ms, so the whole can take several times as long.
std::string Bed::stop(int ms) {
    std::string what;
    pid_t pid = ctrl_pid();
    if (pid > 0) {
        kill(pid, SIGTERM);
        if (wait_status(pid, ms) < 0) {
            what += "ozk.ctrl did not end on SIGTERM; ";
            kill(pid, SIGKILL);
            wait_status(pid, 2000);
        }
    }
    // The server processes get no signal from here. They are expected to go once ozk.ctrl has
    // ended, and those still left are counted in the result.
    if (!wait_for([&] { return server_pids().empty(); }, ms))
        what += std::to_string(server_pids().size()) + " ozk.srv left; ";
    // The logon daemon of the bed's network, started by the init script (net start server) or by
    // a test, goes with the server.
    for (pid_t p : pids_of("ozk.dmn")) {
        if (kill(p, SIGTERM) != 0)
            continue;
        if (wait_status(p, ms) < 0)
            what += "ozk.dmn did not end; ";
    }
    // nbprovd is found by the pid written in its lock file, lpsched by the lock it holds. The test
    // for a pid above 0 matters because kill with 0 or -1 addresses a whole group, or every
    // process it may signal. A number left over from a dead process makes kill fail, and no
    // complaint follows.
    std::string t = read_file(path(".LCK.nbp"));
    pid_t nbp = t.empty() ? -1 : pid_t(atoi(t.c_str()));
    if (nbp > 0 && kill(nbp, SIGTERM) == 0 && wait_status(nbp, ms) < 0)
        what += "nbprovd did not end; ";
    pid_t lp = lock_holder(path(".LCK.lpsched"), 0);
    if (lp > 0 && kill(lp, SIGTERM) == 0 && wait_status(lp, ms) < 0)
        what += "lpsched did not end; ";
    return what;
}

static std::string netns_of(const std::string &pid) {
    char buf[64];
    // The link text names the namespace, so two processes share a network exactly when their texts
    // are equal. readlink adds no terminating NUL, hence the length in the string's constructor.
    ssize_t n = readlink(("/proc/" + pid + "/ns/net").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

// Finds running processes by name within this network namespace, so beds side by side on one
// machine do not count each other's daemons. Zombies are left out, and ended children are
// collected first.
std::vector<pid_t> Bed::pids_of(const std::string &comm) {
    reap();
    std::vector<pid_t> out;
    std::string mine = netns_of("self");
    DIR *d = opendir("/proc");
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9' || netns_of(e->d_name) != mine)
            continue;
        std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
            continue;
        if (stat.substr(open + 1, close - open - 1) == comm && stat[close + 2] != 'Z')
            out.push_back(pid_t(atoi(e->d_name)));
    }
    closedir(d);
    return out;
}

pid_t Bed::ppid_of(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    int ppid = -1;
    char state;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
        return -1;
    return ppid;
}

// Unlike pids_of(), this does not call reap(), which would remove the very zombies being looked
// for when the parent is this process.
std::vector<pid_t> Bed::zombies_of(pid_t parent) {
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
        size_t close = stat.rfind(')');
        int ppid = -1;
        char state = 0;
        if (close != std::string::npos &&
            sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && state == 'Z' &&
            ppid == parent)
            out.push_back(pid_t(atoi(e->d_name)));
    }
    closedir(d);
    return out;
}

std::string Bed::cmdline_of(pid_t pid) {
    // The arguments are separated and ended by NUL bytes, so "a\0b\0" becomes "a b". A zombie has
    // no command line left and gives an empty string.
    std::string c = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (char &ch : c)
        if (ch == 0)
            ch = ' ';
    while (!c.empty() && c.back() == ' ')
        c.pop_back();
    return c;
}

bool Bed::attach() {
    // Both flags are tested because the library's own may have been cleared by a detach made
    // elsewhere; the segment is then attached again. scnts() and its neighbours call this on each
    // use, so nobody has to attach beforehand.
    if (attached_ && shared_memory_attached)
        return true;
    attached_ = Shmem_attach() == 0;
    return attached_;
}

void Bed::detach() {
    if (attached_ && shared_memory_attached)
        Shmem_detach();
    attached_ = false;
}

uint32_t Bed::scnts(uint32_t off) {
    // All ones stands for "no segment", since 0 is an ordinary count that callers wait for.
    return attach() ? shm_get32(Scnts + off) : 0xFFFFFFFFu;
}

uint32_t Bed::procstat_pid(int slot) {
    // The pid is the first word of the slot's record. The slot is not checked, so it must lie from
    // 0 to below procslots(); 0 also stands for "no segment".
    return attach() ? shm_get32(Procstat + size_t(slot) * PROCSTAT_SIZE) : 0;
}

int Bed::procslots() {
    return attach() ? int(shm_get32(Scnts + SC_NUMPROCSLOTS)) : 0;
}

static std::string from_utf16(const std::string &buf, size_t at, size_t end, size_t *next) {
    std::string s;
    // Keeps the low byte of each two-byte unit, which is enough for ASCII text. The bytes 41 00 42
    // 00 00 00 at offset 56 give "AB" and leave *next at 62, just behind the terminator. Reading
    // stops at end even if the terminator is absent.
    while (at + 1 < end && (buf[at] || buf[at + 1])) {
        s += buf[at];
        at += 2;
    }
    *next = at + 2;
    return s;
}

// Records of one event-log file laid out as the library writes them.
static std::vector<Event> parse_records(const std::string &f, size_t first, bool skip_header) {
    std::vector<Event> out;
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        memcpy(&v, f.data() + at, 4);
        return v;
    };
    for (size_t at = first; at + 8 <= f.size();) {
        uint32_t len = u32(at);
        // A length too small to hold itself and the signature, or one reaching past the data, ends
        // the parse. A length of 0 would otherwise keep the loop at the same place.
        if (len < 8 || at + len > f.size())
            break;
        // A log file opens with a header block that bears the same "LfLe" mark as a record. When a
        // whole file is parsed that first block is passed over; data from the library holds
        // records from the first byte.
        if ((!skip_header || at > first) && len >= 56 &&
            memcmp(f.data() + at + 4, "LfLe", 4) == 0) {
            Event ev;
            // The upper half of an event id carries severity and facility, so only the message
            // number is kept: 0xC0000BB8 becomes 0x0BB8, or 3000.
            ev.id = u32(at + 20) & 0xFFFF;
            uint16_t type, nstr;
            memcpy(&type, f.data() + at + 24, 2);
            memcpy(&nstr, f.data() + at + 26, 2);
            ev.type = type;
            size_t q = at + 56; // the source name follows the fixed part
            ev.source = from_utf16(f, q, at + len, &q);
            // The string offset counts from the start of the record, not of the file. Each call
            // moves p to the next string, and the loop ends early if the count promises more than
            // the record holds.
            size_t p = at + u32(at + 36);
            for (int i = 0; i < nstr && p < at + len; i++)
                ev.strings.push_back(from_utf16(f, p, at + len, &p));
            out.push_back(ev);
        }
        at += len;
    }
    return out;
}

// Reads a log through the library in a child process, so this process does not open the log
// itself, and passes the raw records back over a pipe. If the child cannot open the log or write
// its data, the log file is parsed directly.
std::vector<Event> Bed::events(const char *log) {
    int p[2];
    if (pipe(p) != 0)
        return {};
    std::string file =
        path(std::string("logs/") + (strcmp(log, "Security") == 0      ? "secevent.evt"
                                     : strcmp(log, "Application") == 0 ? "appevent.evt"
                                                                       : "sysevent.evt"));
    std::string got;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        ELF_LOG_HANDLE *h = nullptr;
        if (AdtOpenEL(nullptr, log, "", 1, 1, &h, 1) != 0)
            _exit(1);
        std::vector<uint8_t> buf(0x10000);
        for (;;) {
            uint32_t n = 0, need = 0;
            // Any result other than 0 ends the loop, the one for the end of the log included, and
            // the child still exits with 0.
            if (read_event_log(1, h, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0,
                               uint32_t(buf.size()), buf.data(), &n, &need) != 0)
                break;
            if (write(p[1], buf.data(), n) != ssize_t(n))
                _exit(2);
        }
        AdtCloseEL(&h);
        _exit(0);
    }
    // Unless the parent closes its own copy of the write end, the read below would never see the
    // end of the data. The pipe is emptied before waitpid because the child would block on a full
    // pipe and not exit.
    close(p[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        got.append(buf, size_t(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0)
        return parse_records(got, 0, false);
    // The library could not open the log (no segment, say): read the file itself.
    return parse_records(read_file(file), 0, true);
}

bool Bed::has_event(uint32_t msgno, const char *log) {
    // Each call reads the whole log anew, so it can be used as a condition for wait_for(). Event
    // ids are cut to 16 bits, so msgno must be given without severity bits.
    for (auto &e : events(log))
        if (e.id == msgno)
            return true;
    return false;
}

std::string Bed::console() {
    return read_file(top + "/bed/console");
}

std::string Bed::debug_text() {
    std::string all;
    DIR *d = opendir(path("debug").c_str());
    if (!d)
        return all;
    // The files are joined in directory order, so the text is not in order of time across them.
    while (struct dirent *e = readdir(d)) {
        if (strncmp(e->d_name, "Debug-", 6) == 0)
            all += read_file(path("debug/") + e->d_name);
    }
    closedir(d);
    return all;
}

PipeAnswer Bed::ctrlpipe(unsigned char code, uid_t uid, gid_t gid, int ms) {
    PipeAnswer a;
    // The peer's credentials are taken at connect time from the effective ids.
    gid_t groups[1] = {kOzkadminGid};
    if (uid != 0) {
        bool admin = gid == kOzkadminGid;
        // For the administrators' group the membership is supplementary and the effective gid is
        // the uid, so the peer has to look at the group list; any other gid is set directly with
        // no further groups. The effective uid goes last on the way down and comes back first,
        // because the group calls need root.
        if (setgroups(admin ? 1 : 0, groups) != 0 || setegid(admin ? uid : gid) != 0 ||
            seteuid(uid) != 0)
            return a;
    }
    int err = 0;
    int fd = pipe_attach(path(CTRLPIPE_NAME).c_str(), O_RDWR, &err);
    if (uid != 0) {
        // Going on with the wrong ids would spoil everything the process does later, so it stops
        // at once.
        if (seteuid(0) != 0 || setegid(0) != 0 || setgroups(0, nullptr) != 0)
            abort();
    }
    a.connected = fd >= 0;
    if (!a.connected || pipe_send(fd, &code, 1, nullptr, 0, 0, &err) != 0) {
        if (fd >= 0)
            close(fd);
        return a;
    }
    struct pollfd pf = {fd, POLLIN, 0};
    if (str_poll(&pf, 1, ms) == 1) {
        if (pf.revents & POLLIN) {
            // The answer is either a passed descriptor or plain data, and the descriptor is tried
            // first. If one arrives in a.fd it stays open for the caller. A hangup with nothing to
            // read sets nbytes to 0, while a timeout leaves the answer's initial values.
            a.fd = pipe_recvfd(fd, &err);
            if (a.fd < 0) {
                char buf[256];
                int ctl = 0, more = 0, band = 0;
                int n = pipe_recv(fd, buf, sizeof buf, &ctl, &more, &band, &err);
                a.nbytes = n < 0 ? 0 : n;
                if (n > 0)
                    a.data.assign(buf, size_t(n));
            }
        } else {
            a.nbytes = 0;
        }
    }
    close(fd);
    return a;
}

std::vector<std::string> Bed::fakesrv_log(int slot) {
    std::vector<std::string> lines;
    std::stringstream ss(read_file(path("fakesrv." + std::to_string(slot) + ".log")));
    std::string l;
    while (std::getline(ss, l))
        lines.push_back(l);
    return lines;
}

std::vector<int> Bed::fakesrv_slots() {
    std::vector<int> out;
    DIR *d = opendir(root.c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        int slot;
        char tail[8];
        // "fakesrv.3.log" gives slot 3 and "log". The width 7 leaves room for the NUL in tail, and
        // a longer ending fails the comparison. Slots come in directory order, not sorted.
        if (sscanf(e->d_name, "fakesrv.%d.%7s", &slot, tail) == 2 && strcmp(tail, "log") == 0)
            out.push_back(slot);
    }
    closedir(d);
    return out;
}

// ---- Raw clients --------------------------------------------------------------------------

int tcp139() {
    return nbbed::tcp_connect("127.0.0.1");
}

int session(const std::string &calling, int *fd, const std::string &called, int ms,
            const std::string &addr) {
    *fd = nbbed::tcp_connect(addr.c_str());
    // The result is -1 if connecting, sending or reading the answer fails, else the first byte of
    // the answer. *fd can be open in both cases, and closing it is up to the caller.
    if (*fd < 0)
        return -1;
    std::string req = nbbed::session_request(nbbed::encode(called.c_str(), 0x20),
                                             nbbed::encode(calling.c_str(), 0x20));
    if (send(*fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size()))
        return -1;
    std::string a = nbbed::read_answer(*fd, ms, 4);
    return a.size() < 4 ? -1 : (unsigned char)a[0];
}

// Builds a negotiate message with one dialect behind its 4-byte length header. The whole SMB is 32
// bytes of header, 1 of word count, 2 of byte count and 12 of dialect, 47 in all, so the message
// starts 00 00 00 2F.
std::string negotiate_request(uint16_t flags2, const unsigned char ids[8], size_t cut) {
    std::string smb(32, '\0');
    smb[0] = char(0xFF);
    smb[1] = 'S';
    smb[2] = 'M';
    smb[3] = 'B';
    smb[4] = 0x72;
    smb[9] = 0x18;
    smb[10] = char(flags2 & 0xFF);
    smb[11] = char(flags2 >> 8);
    // The eight bytes fill offsets 24 to 31, the last of the header: the tree, process, user and
    // multiplex ids, two bytes each.
    memcpy(&smb[24], ids, 8);
    const char dialects[] = "\x02NT LM 0.12";
    std::string body(dialects, sizeof dialects); // with its NUL
    smb += '\0';                                 // word count
    smb += char(body.size() & 0xFF);
    smb += char(body.size() >> 8);
    smb += body;
    // The cut comes before the length header is made, so the outer length matches what is sent
    // while the inner byte count still says 12. The receiver thus gets a complete message with a
    // truncated SMB in it. A cut of 0, or of 47 and more, changes nothing.
    if (cut && cut < smb.size())
        smb.resize(cut);
    std::string msg = {0, 0, char(smb.size() >> 8), char(smb.size() & 0xFF)};
    return msg + smb;
}

std::string read_message(int fd, int ms) {
    std::string out;
    // First just the 4-byte header is wanted; once it is in, want grows by the length it carries,
    // 17 bits with the top one in the second byte. 00 00 00 2F gives 4 + 47 = 51. No byte beyond
    // the message is read, so a following one stays queued, and a message of length 0 returns its
    // header alone.
    size_t want = 4;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (out.size() < want) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long left =
            ms - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
        struct pollfd pf = {fd, POLLIN, 0};
        // The limit covers the whole message, not each piece. A timeout, an error or a connection
        // closed halfway gives an empty string, and the part already read is dropped.
        if (left <= 0 || poll(&pf, 1, int(left)) != 1)
            return "";
        char buf[512];
        ssize_t n = recv(fd, buf, std::min(sizeof buf, want - out.size()), 0);
        if (n <= 0)
            return "";
        out.append(buf, size_t(n));
        if (out.size() == 4 && want == 4)
            want = 4 + ((size_t((unsigned char)out[1]) & 1) << 16) +
                   (size_t((unsigned char)out[2]) << 8) + (unsigned char)out[3];
    }
    return out;
}

// Data that arrives first is read and thrown away until the end shows up, so a message still
// wanted must be read before this call. A reset counts as closed; false means the connection was
// still open after ms.
bool closed_within(int fd, int ms) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long left =
            ms - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
        struct pollfd pf = {fd, POLLIN, 0};
        if (left <= 0 || poll(&pf, 1, int(left)) != 1)
            return false;
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
}

Client::Client(const std::string &name, const std::string &called) {
    // answer keeps the result of session(): the first byte of the server's reply, or -1. A refused
    // client may still hold an open descriptor, which the destructor closes.
    answer = session(name, &fd, called);
}

Client::~Client() {
    close();
}

void Client::close() {
    // Forgetting the number after closing makes a second call harmless. Otherwise the destructor
    // could close a descriptor opened since then under the same number.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace ozkbed
