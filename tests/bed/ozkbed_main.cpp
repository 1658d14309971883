// ozkbed run [--ini SECTION:KEY=VALUE]... [--reg KEYPATH:NAME=dword:N|sz:TEXT|multi:A,B]...
//            [--capture] [--lp] [--peer [--peer-ini S:K=V]... [--peer-reg ...]...] [--peer-idle]
//            [--peer-role member|bdc]
//            [--wins ADDR] [--peer-wins ADDR] -- COMMAND [ARG]...
// Runs COMMAND against the real ozk.ctrl and ozk.srv in namespaces of their own: a private
// root $T/root, private account files, the accounts of TESTDOM with user tuser (its password in
// BED_PASSWORD), nbprovd on 127.0.0.1; with --lp the print driver lpbridge and the LP scheduler
// lpsched instead of the test print driver. The run fails when COMMAND does, when a sanitizer wrote
// a log, when a Debug file says "INSANE" or when an ozk.srv is left at the stop. Exit 77 without
// root. $T/artifacts keeps the Debug files, the event dumps, the console file and the capture.
// --peer adds the peer host PEERSRV (domain PEERDOM, root $T/peer/root) in namespaces of its own
// behind the veth pair nbv0 10.77.0.1 - nbv1 10.77.0.2 (BED_PEER_ROOT, BED_PEER_PID for
// nsenter -t PID -n -m -u -i); the bed host's nbprovd then also listens on 10.77.0.1, each
// host's nbhosts names the other, --capture also captures nbv0 and the peer's files go to
// $T/artifacts/peer.
// Each host sees a bound copy of /etc/hosts naming it by its node name (bedhost, peerhost), so
// a program that takes its address from its host name finds the bed's. --wins and --peer-wins
// give the bed host's or the peer's nbprovd the name server ADDR (-w ADDR). --peer-role member or
// bdc makes the peer a member server (ServerNT) or a backup controller (LanmanNT) of TESTDOM
// (BED_PEER_ROLE); the script joins it with bed.peer_join() once both servers run.
// --peer-idle makes the peer's namespaces and the veth pair of --peer and starts nothing there
// (BED_PEER_IDLE=1): a script's own peer program owns UDP 137/138 and TCP 139 of 10.77.0.2
// (bed.peer_run starts it there).
#include "bed/ozkbed.h"
#include "bed/peerns.h"

#include "secstore/share.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifndef OZKBED_LEDGERCTL
#define OZKBED_LEDGERCTL ""
#endif
#ifndef OZKBED_LMCLI
#define OZKBED_LMCLI ""
#endif
#ifndef OZKBED_RPCCLI
#define OZKBED_RPCCLI ""
#endif
#ifndef OZKBED_NLTOOL
#define OZKBED_NLTOOL ""
#endif
#ifndef OZKBED_BEDTOOL
#define OZKBED_BEDTOOL ""
#endif

namespace {

int usage() {
    fprintf(stderr, "usage: ozkbed run [--ini SECTION:KEY=VALUE]... "
                    "[--reg KEYPATH:NAME=dword:N|sz:TEXT|multi:A,B]... [--initial-reg] [--capture] "
                    "[--lp] [--peer [--peer-ini ...]... [--peer-reg ...]...] [--peer-idle] "
                    "[--peer-role member|bdc] [--wins ADDR] "
                    "[--peer-wins ADDR] -- COMMAND [ARG]...\n");
    return 2;
}

// A password of letters and digits from getrandom.
std::string random_password(size_t n) {
    static const char set[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::string out;
    while (out.size() < n) {
        unsigned char b[32];
        if (getrandom(b, sizeof b, 0) != ssize_t(sizeof b))
            continue;
        for (unsigned char c : b)
            if (out.size() < n && c < 232) // 232 = 4 * 58: no bias
                out += set[c % (sizeof set - 1)];
    }
    return out;
}

bool parse_ini(const std::string &a, std::vector<std::string> *row) {
    size_t colon = a.find(':'), eq = a.find('=');
    if (colon == std::string::npos || eq == std::string::npos || colon == 0 || eq < colon + 2)
        return false;
    *row = {a.substr(0, colon), a.substr(colon + 1, eq - colon - 1), a.substr(eq + 1)};
    return true;
}

bool parse_reg(const std::string &a, ozkbed::RegValue *v) {
    size_t eq = a.find('=');
    if (eq == std::string::npos)
        return false;
    size_t colon = a.rfind(':', eq);
    if (colon == std::string::npos || colon == 0 || colon + 1 >= eq)
        return false;
    v->path = a.substr(0, colon);
    v->name = a.substr(colon + 1, eq - colon - 1);
    std::string val = a.substr(eq + 1);
    if (val.compare(0, 6, "dword:") == 0) {
        char *end = nullptr;
        errno = 0;
        unsigned long n = strtoul(val.c_str() + 6, &end, 0);
        if (errno || end == val.c_str() + 6 || *end || n > 0xFFFFFFFFul)
            return false;
        v->is_dword = true;
        v->dword = uint32_t(n);
        return true;
    }
    if (val.compare(0, 3, "sz:") == 0 || val.compare(0, 6, "multi:") == 0) {
        v->is_dword = false;
        v->is_multi = val[0] == 'm';
        v->dword = 0;
        v->text = val.substr(v->is_multi ? 6 : 3);
        return true;
    }
    return false;
}

// Runs args (output appended to out_file when given); its exit code.
int run_prog(const std::vector<std::string> &args, const std::string &out_file = "") {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (!out_file.empty()) {
            int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
        }
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

// An empty read-only directory over /var/opt/lanman (or over the nearest directory above it
// that exists), so that a path that ignores OZK_ROOT fails.
bool hide_default_root(const std::string &empty) {
    mkdir(empty.c_str(), 0555);
    const char *over = nullptr;
    for (const char *p : {"/var/opt/lanman", "/var/opt", "/var"}) {
        struct stat st;
        if (stat(p, &st) == 0 && S_ISDIR(st.st_mode)) {
            over = p;
            break;
        }
    }
    if (!over || mount(empty.c_str(), over, nullptr, MS_BIND, nullptr) != 0)
        return false;
    return mount(nullptr, over, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

std::string client_conf(const std::vector<std::string> &extra) {
    std::string c = "[global]\n"
                    "    client min protocol = NT1\n"
                    "    client max protocol = NT1\n"
                    "    client use spnego = no\n";
    for (auto &l : extra)
        c += "    " + l + "\n";
    return c;
}

bool write_client_confs(const std::string &t) {
    struct {
        const char *name;
        std::vector<std::string> extra;
    } variants[] = {
        {"", {}},
        {"ntlmv1", {"client ntlmv2 auth = no"}},
        {"lm", {"client ntlmv2 auth = no", "client lanman auth = yes"}},
        {"sign", {"client signing = required"}},
    };
    for (auto &v : variants) {
        std::string file =
            t + (*v.name ? std::string("/client-") + v.name + ".conf" : "/client.conf");
        if (!ozkbed::write_file(file, client_conf(v.extra)))
            return false;
    }
    return true;
}

// type: 0 disk, 3 IPC (no path).
bool add_share(const std::string &name, const std::string &path, uint16_t type) {
    return ozkbed::in_child([&] {
               if (Share_open(SHARE_OPEN_CREATE_ON_FAIL) != 1)
                   return 1;
               SHAREENTRY e;
               memset(&e, 0, sizeof e);
               strncpy(e.sharename, name.c_str(), SHARE_MAXNAME);
               strncpy(e.physname, path.c_str(), sizeof e.physname - 1);
               e.type = type;
               e.maxusers = 0xFFFF;
               int r = Share_write_new(&e, 0);
               Share_close();
               return r == 1 ? 0 : 2;
           }) == 0;
}

bool copy_tree(const std::string &from, const std::string &to) {
    return run_prog({"cp", "-r", from, to}) == 0;
}

// Files under dir whose name starts with prefix.
std::vector<std::string> files_with(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            out.push_back(dir + "/" + e->d_name);
    closedir(d);
    return out;
}

void dump_events(ozkbed::Bed &bed, const char *log, const std::string &file) {
    std::string text;
    for (const ozkbed::Event &e : bed.events(log)) {
        text += std::to_string(e.id) + "\t" + std::to_string(e.type);
        for (auto &s : e.strings)
            text += "\t" + s;
        text += "\n";
    }
    ozkbed::write_file(file, text);
}

struct Options {
    std::vector<std::vector<std::string>> ini;
    std::vector<ozkbed::RegValue> reg;
    bool capture = false;
    bool lp = false;
    bool peer = false;
    bool peer_idle = false;   // --peer-idle: the peer's namespaces, nothing started there
    std::string peer_role;    // --peer-role: member or bdc of TESTDOM (bed.peer_join() joins it)
    bool initial_reg = false; // scripts/initial.reg loaded with keldor
    std::vector<std::vector<std::string>> peer_ini;
    std::vector<ozkbed::RegValue> peer_reg;
    std::string wins, peer_wins; // -w of the bed host's and the peer's nbprovd
    std::vector<std::string> command;
};

// Binds a copy of /etc/hosts holding lines over /etc/hosts of the calling mount namespace.
bool bind_hosts(const std::string &dir, const std::string &lines) {
    std::string copy = dir + "/hosts";
    std::string text = lines + "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n";
    if (!ozkbed::write_file(copy, text) ||
        mount(copy.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        fprintf(stderr, "ozkbed: cannot bind %s over /etc/hosts\n", copy.c_str());
        return false;
    }
    return true;
}

// True when a sanitizer log holds nothing but LeakSanitizer's note that it could not read a
// thread's registers (a thread caught while exiting on a loaded machine): the leak check went on
// and would have reported in the same log, so the note alone is no fault.
bool lsan_notes_only(const std::string &text) {
    static const char kNote[] = "Unable to get registers from thread ";
    auto digits = [](const std::string &l, size_t at) {
        size_t e = at;
        while (e < l.size() && l[e] >= '0' && l[e] <= '9')
            e++;
        return e > at ? e : std::string::npos;
    };
    size_t at = 0;
    bool any = false;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty())
            continue;
        // "==PID==Unable to get registers from thread TID."
        size_t p = line.compare(0, 2, "==") == 0 ? digits(line, 2) : std::string::npos;
        if (p == std::string::npos || line.compare(p, 2, "==") != 0 ||
            line.compare(p + 2, sizeof kNote - 1, kNote) != 0)
            return false;
        p = digits(line, p + 2 + sizeof kNote - 1);
        if (p == std::string::npos || line.substr(p) != ".")
            return false;
        any = true;
    }
    return any;
}

// One host of the bed: the installation under dir (root dir/root), its server's name and domain.
struct Host {
    std::string dir, name, domain;
    std::vector<std::string> nbprovd_args;
    std::string probe_addr;
    std::vector<std::string> nbhosts; // "ADDRESS NAME" lines naming the other host
    const std::vector<std::vector<std::string>> *ini;
    const std::vector<ozkbed::RegValue> *reg;
    bool lp;
    bool initial_reg = false;
};

ozkbed::Config host_config(const Host &h) {
    ozkbed::Config cfg;
    cfg.server = ozkbed::Config::REAL;
    cfg.accounts = false; // ledgerctl makes them below
    cfg.passwd.push_back("ozkadmin:x:4004:4100:LAN Manager administrator:/nonexistent:/bin/false");
    cfg.passwd.push_back("ozkguest:x:4005:4005:LAN Manager guest:/nonexistent:/bin/false");
    // tuser's home is where bed.py's tuser_home() makes it: net keeps the saved logon there.
    cfg.passwd.push_back("tuser:x:4006:4006:test user:" + h.dir + "/home/tuser:/bin/sh");
    cfg.group.push_back("ozkguest:x:4005:");
    cfg.group.push_back("tuser:x:4006:");
    cfg.set_ini("server", "listenname", h.name);
    cfg.set_ini("workstation", "domain", h.domain);
    for (auto &row : *h.ini)
        cfg.set_ini(row[0], row[1], row[2]);
    // The installation's registry values the server's behaviour depends on (scripts/initial.reg):
    // it signs for clients that ask, and its buffers take 64 KiB messages. The script's --reg
    // values come after and win.
    cfg.set_dword("SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters",
                  "EnableSecuritySignature", 1);
    cfg.set_dword("SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\Parameters",
                  "MaxMessageSize", 65535);
    cfg.reg.insert(cfg.reg.end(), h.reg->begin(), h.reg->end());
    cfg.lp = h.lp;
    cfg.nbprovd_args = h.nbprovd_args;
    cfg.probe_addr = h.probe_addr;
    cfg.probe_name = h.name;
    return cfg;
}

// The installation of a host up to the start of ozk.ctrl: root, accounts (tuser with password),
// standard ACLs, IPC$ and the disk share, nbhosts. *admin_pw the administrator's password file.
bool provision(ozkbed::Bed &bed, const Host &h, const std::string &password,
               std::string *admin_pw) {
    const std::string &t = h.dir;
    std::string why;
    if (!bed.prepare(&why)) {
        fprintf(stderr, "ozkbed: %s: %s\n", h.name.c_str(), why.c_str());
        return false;
    }
    if (!hide_default_root(t + "/bed/empty")) {
        fprintf(stderr, "ozkbed: cannot hide /var/opt/lanman: %s\n", strerror(errno));
        return false;
    }

    // The accounts, made the way an administrator makes them.
    std::string ledgerctl = OZKBED_LEDGERCTL;
    std::string apw = t + "/bed/admin.pw", upw = t + "/bed/tuser.pw";
    std::string log = t + "/bed/ledgerctl.out";
    *admin_pw = apw;
    // A member server (lanman.ini's ProductType ServerNT) gets a member's accounts database;
    // the ledger refuses a role other than the one lanman.ini gives.
    std::string role = "-d";
    for (auto &row : *h.ini)
        if (row[0] == "server" && row[1] == "ProductType" && row[2] == "ServerNT")
            role = "-m";
    if (!ozkbed::write_file(apw, random_password(16) + "\n", 0600) ||
        !ozkbed::write_file(upw, password + "\n", 0600) ||
        run_prog({ledgerctl, "provision", role, "--password-file", apw}, log) != 0 ||
        run_prog({ledgerctl, "useradd", "tuser", "-u", "tuser"}, log) != 0 ||
        run_prog({ledgerctl, "passwd", "tuser", "--password-file", upw}, log) != 0) {
        fprintf(stderr, "ozkbed: %s: the accounts could not be made:\n%s", h.name.c_str(),
                ozkbed::read_file(log).c_str());
        return false;
    }
    unlink(upw.c_str());
#ifdef OZKBED_GRAVOK
    // The standard ACLs an installation writes (shares and their files open to Everyone).
    if (run_prog({OZKBED_GRAVOK, "-O"}, t + "/bed/gravok.out") != 0) {
        fprintf(stderr, "ozkbed: %s: the standard ACLs could not be written:\n%s", h.name.c_str(),
                ozkbed::read_file(t + "/bed/gravok.out").c_str());
        return false;
    }
#endif
#ifdef OZKBED_KELDOR
    // The installation's initial registry, loaded as an installation loads it; the script's
    // --reg values are written again after it, so that they win as they do over the bed's own.
    if (h.initial_reg) {
        std::string out = t + "/bed/keldor.out";
        bool ok =
            run_prog({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", OZKBED_KELDOR, OZKBED_INITIAL_REG},
                     out) == 0;
        for (auto &v : *h.reg) {
            if (!ok)
                break;
            std::string value = v.is_dword   ? "dword:" + std::to_string(v.dword)
                                : v.is_multi ? "multi:" + v.text
                                             : "sz:" + v.text;
            ok = run_prog({OZKBED_BEDTOOL, "reg", "set", v.path, v.name, value}, out) == 0;
        }
        if (!ok) {
            fprintf(stderr, "ozkbed: %s: the initial registry could not be loaded:\n%s",
                    h.name.c_str(), ozkbed::read_file(out).c_str());
            return false;
        }
    }
#endif

    std::string disk = t + "/shares/disk";
    run_prog({"mkdir", "-p", disk});
    chmod((t + "/shares").c_str(), 0755);
    chmod(disk.c_str(), 01777);
    std::string hosts;
    for (auto &l : h.nbhosts)
        hosts += l + "\n";
    if (!add_share("IPC$", "", 3) || !add_share("disk", disk, 0) ||
        (!hosts.empty() && !ozkbed::write_file(bed.path("nbhosts"), hosts))) {
        fprintf(stderr, "ozkbed: %s: cannot add the shares or write nbhosts\n", h.name.c_str());
        return false;
    }
    return true;
}

// Starts ozk.ctrl and waits until the server takes sessions; false with a message when not.
bool start_server(ozkbed::Bed &bed, const Host &h) {
    int code = bed.run_ctrl();
    if (code != 0) {
        fprintf(stderr, "ozkbed: %s: ozk.ctrl returned %d: %s\n", h.name.c_str(), code,
                bed.ctrl_output().c_str());
        return false;
    }
    if (!bed.ready()) {
        fprintf(stderr, "ozkbed: %s: the server did not become ready (VCs %u, clients %u)\n",
                h.name.c_str(), bed.scnts(SC_TOTALVCS), bed.scnts(SC_CLIENTS));
        return false;
    }
    bed.detach();
    return true;
}

// The stop of a host: event dumps, the daemons stopped, Debug files and the console kept in art;
// false when a daemon was left or a Debug file says INSANE.
bool finish_host(ozkbed::Bed &bed, const std::string &art) {
    bool ok = true;
    mkdir(art.c_str(), 0755);
    // Event dumps first, while the logs are there; then the stop.
    dump_events(bed, "System", art + "/events-System.txt");
    dump_events(bed, "Security", art + "/events-Security.txt");
    std::string left = bed.stop(5000);
    if (!left.empty()) {
        fprintf(stderr, "ozkbed: stop: %s\n", left.c_str());
        ok = false;
    }
    copy_tree(bed.path("debug"), art + "/debug");
    ozkbed::write_file(art + "/console", bed.console());
    ozkbed::write_file(art + "/ctrl.out", bed.ctrl_output());
    if (bed.debug_text().find("INSANE") != std::string::npos) {
        fprintf(stderr, "ozkbed: a Debug file says INSANE\n");
        ok = false;
    }
    return ok;
}

// The bed's /etc/init.d/kz_srv, which net start server and net stop server run: the server's own
// init script, then on start the bed's ready rule, as bedtool ctrl start waits for it. Bound over
// the file, or over a file of a tmpfs on /etc/init.d where the machine has none.
bool bind_init_script(const std::string &t) {
    const std::string copy = t + "/kz_srv";
    const std::string text = "#!/bin/sh\n"
                             "# The bed's init script: the server's own, then on start the bed's "
                             "ready rule.\n"
                             "\"" OZKBED_KZ_SRV "\" \"$@\" || exit $?\n"
                             "[ \"${1:-}\" != start ] || exec \"" OZKBED_BEDTOOL "\" ctrl ready\n";
    const char *target = "/etc/init.d/kz_srv";
    bool ok = ozkbed::write_file(copy, text) && chmod(copy.c_str(), 0755) == 0;
    if (ok && access(target, F_OK) != 0) {
        mkdir("/etc/init.d", 0755);
        int fd = -1;
        ok = mount("tmpfs", "/etc/init.d", "tmpfs", 0, "mode=0755") == 0 &&
             (fd = open(target, O_WRONLY | O_CREAT | O_CLOEXEC, 0755)) >= 0;
        if (fd >= 0)
            close(fd);
    }
    if (!ok || mount(copy.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
        fprintf(stderr, "ozkbed: cannot bind the init script over %s\n", target);
        return false;
    }
    return true;
}

// The peer host PEERSRV: a process of its own in network, mount, IPC and UTS namespaces of its
// own, joined to the bed host by nbv0 (10.77.0.1) - nbv1 (10.77.0.2). It installs and starts its
// server, says 'r' on its status pipe (or 'f'), and stops it once the bed host closes its stop
// pipe.
struct Peer {
    pid_t pid = -1;
    int status = -1, stop = -1;
};

int peer_main(const Options &o, const std::string &t, const std::string &password, int status,
              int go) {
    auto say = [&](char c) { return write(status, &c, 1) == 1; };
    if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        sethostname("peerhost", 8) != 0 || system("ip link set lo up") != 0 || !say('n'))
        return 1;
    char c = 0;
    if (read(go, &c, 1) != 1 || c != 'g')
        return 1;
    std::string addr = std::string("ip addr add ") + ozkbed::kPeer + "/24 brd + dev nbv1";
    if (system(addr.c_str()) != 0 || system("ip link set nbv1 up") != 0) {
        say('f');
        return 1;
    }
    std::string dir = t + "/peer";
    mkdir(dir.c_str(), 0755);
    if (!bind_hosts(dir,
                    std::string(ozkbed::kPeer) + " peerhost\n" + ozkbed::kLocal + " bedhost\n")) {
        say('f');
        return 1;
    }
    if (o.peer_idle) {
        // Nothing of ours runs here: the script's own programs serve until the bed host stops.
        if (!say('r'))
            return 1;
        while (read(go, &c, 1) > 0) {
        }
        return 0;
    }
    setenv("OZK_ROOT", dir.c_str(), 1); // the Bed's top; OZK_ROOT becomes $T/peer/root
    Host h = {dir,           "PEERSRV",
              "PEERDOM",     {"-v", "-a", ozkbed::kPeer},
              ozkbed::kPeer, {std::string(ozkbed::kLocal) + " TESTSRV"},
              &o.peer_ini,   &o.peer_reg,
              false};
    if (!o.peer_wins.empty()) {
        h.nbprovd_args.push_back("-w");
        h.nbprovd_args.push_back(o.peer_wins);
    }
    ozkbed::Bed bed(host_config(h));
    std::string apw;
    bool ok = provision(bed, h, password, &apw) && start_server(bed, h);
    unlink(apw.c_str());
    if (!say(ok ? 'r' : 'f'))
        ok = false;
    // Serves until the bed host closes its end.
    while (ok && read(go, &c, 1) > 0) {
    }
    ok = finish_host(bed, t + "/artifacts/peer") && ok;
    return ok ? 0 : 1;
}

// Starts the peer host; false with a message when it could not.
bool start_peer(const Options &o, const std::string &t, const std::string &password, Peer *p) {
    int up[2], down[2];
    if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0)
        return false;
    fflush(stdout);
    fflush(stderr);
    p->pid = fork();
    if (p->pid == 0) {
        close(up[0]);
        close(down[1]);
        _exit(peer_main(o, t, password, up[1], down[0]));
    }
    close(up[1]);
    close(down[0]);
    p->status = up[0];
    p->stop = down[1];
    char c = 0;
    if (p->pid < 0 || read(p->status, &c, 1) != 1 || c != 'n') {
        fprintf(stderr, "ozkbed: the peer's namespaces could not be made\n");
        return false;
    }
    std::string h = std::to_string(p->pid);
    if (system(("ip link add nbv0 type veth peer name nbv1 netns " + h).c_str()) != 0 ||
        system((std::string("ip addr add ") + ozkbed::kLocal + "/24 brd + dev nbv0").c_str()) !=
            0 ||
        system("ip link set nbv0 up") != 0) {
        fprintf(stderr, "ozkbed: the veth pair nbv0 - nbv1 could not be made\n");
        return false;
    }
    c = 'g';
    if (write(p->stop, &c, 1) != 1 || read(p->status, &c, 1) != 1 || c != 'r') {
        fprintf(stderr, "ozkbed: the peer host PEERSRV did not start\n");
        return false;
    }
    return true;
}

int bed_main(const Options &o, const std::string &t) {
    const std::string art = t + "/artifacts";
    // 14 characters: the longest password that still has an LM form, for the LM logons. Both
    // hosts give tuser the same.
    std::string password = random_password(14);
    mkdir(art.c_str(), 0755);
    Peer peer;
    int rc = 0;
    if (o.peer && !start_peer(o, t, password, &peer))
        rc = 1;
    Host h = {t,      "TESTSRV", "TESTDOM", {"-v", "-a", "127.0.0.1"}, "127.0.0.1", {},
              &o.ini, &o.reg,    o.lp};
    h.initial_reg = o.initial_reg;
    if (o.peer) {
        h.nbprovd_args = {"-v", "-a", "127.0.0.1", "-a", ozkbed::kLocal};
        h.nbhosts = {std::string(ozkbed::kPeer) + " PEERSRV"};
    }
    if (!o.wins.empty()) {
        h.nbprovd_args.push_back("-w");
        h.nbprovd_args.push_back(o.wins);
    }
    // With the peer the bed host's own address is the one the peer reaches.
    if (rc == 0 && !bind_hosts(t, o.peer ? std::string(ozkbed::kLocal) + " bedhost\n" +
                                               ozkbed::kPeer + " peerhost\n"
                                         : std::string("127.0.0.1 bedhost\n")))
        rc = 1;
    if (rc == 0 && !bind_init_script(t))
        rc = 1;
    // The script's --ini listenname or domain wins over the defaults.
    for (auto &row : *h.ini) {
        if (row[0] == "server" && row[1] == "listenname")
            h.name = row[2];
        if (row[0] == "workstation" && row[1] == "domain")
            h.domain = row[2];
    }
    ozkbed::Bed bed(host_config(h));
    std::string apw;
    if (rc == 0 && !provision(bed, h, password, &apw))
        rc = 1;
    if (rc == 0 && !write_client_confs(t)) {
        fprintf(stderr, "ozkbed: cannot write the client files\n");
        rc = 1;
    }
    if (rc != 0) {
        if (peer.stop >= 0)
            close(peer.stop);
        if (peer.pid > 0)
            bed.wait_status(peer.pid, 30000);
        return rc;
    }

    pid_t capture = -1;
    if (o.capture) {
        fflush(stdout);
        fflush(stderr);
        capture = fork();
        if (capture == 0) {
            int fd = open((art + "/tshark.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            std::string cap = art + "/capture.pcapng";
            if (o.peer)
                execlp("tshark", "tshark", "-q", "-i", "lo", "-i", "nbv0", "-w", cap.c_str(),
                       (char *)nullptr);
            else
                execlp("tshark", "tshark", "-q", "-i", "lo", "-w", cap.c_str(), (char *)nullptr);
            _exit(127);
        }
        // tshark reports the interface once it captures; a loaded machine starts it slowly.
        ozkbed::wait_for(
            [&] {
                return ozkbed::read_file(art + "/tshark.out").find("Capturing") !=
                       std::string::npos;
            },
            30000);
    }

    if (!start_server(bed, h))
        rc = 1;

    if (rc == 0) {
        setenv("T", t.c_str(), 1);
        setenv("BED_PASSWORD", password.c_str(), 1);
        std::string admin = ozkbed::read_file(apw);
        while (!admin.empty() && (admin.back() == '\n' || admin.back() == '\r'))
            admin.pop_back();
        setenv("BED_ADMIN_PASSWORD", admin.c_str(), 1);
        setenv("BED_BEDTOOL", OZKBED_BEDTOOL, 1);
        setenv("BED_LMCLI", OZKBED_LMCLI, 1);
        setenv("BED_RPCCLI", OZKBED_RPCCLI, 1);
        setenv("BED_NLTOOL", OZKBED_NLTOOL, 1);
        if (o.peer) {
            setenv("BED_PEER_ROOT", (t + "/peer/root").c_str(), 1);
            setenv("BED_PEER_PID", std::to_string(peer.pid).c_str(), 1);
            if (!o.peer_role.empty())
                setenv("BED_PEER_ROLE", o.peer_role.c_str(), 1);
            if (o.peer_idle)
                setenv("BED_PEER_IDLE", "1", 1);
        }
        // The administration tools the scripts run, by their build paths.
        for (auto [var, prog] : {std::pair{"BED_PENNOX", ozkbed::programs().pennox},
                                 std::pair{"BED_PERMSET", ozkbed::programs().permset}})
            if (!prog.empty())
                setenv(var, prog.c_str(), 1);
        static const std::pair<const char *, const char *> tools[] = {
#include "bedtools.inc"
            {nullptr, nullptr}};
        for (auto [var, prog] : tools)
            if (var)
                setenv(var, prog, 1);
        fflush(stdout);
        fflush(stderr);
        pid_t cmd = fork();
        if (cmd == 0) {
            std::vector<char *> argv;
            for (auto &a : o.command)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            fprintf(stderr, "ozkbed: cannot run %s: %s\n", argv[0], strerror(errno));
            _exit(127);
        }
        int st = cmd > 0 ? bed.wait_status(cmd, 24 * 3600 * 1000) : -1;
        unsetenv("BED_PASSWORD");
        unsetenv("BED_ADMIN_PASSWORD");
        if (st < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            fprintf(stderr, "ozkbed: %s failed (%s %d)\n", o.command[0].c_str(),
                    st >= 0 && WIFSIGNALED(st) ? "signal" : "exit",
                    st < 0            ? -1
                    : WIFSIGNALED(st) ? WTERMSIG(st)
                                      : WEXITSTATUS(st));
            rc = st >= 0 && WIFEXITED(st) && WEXITSTATUS(st) == 77 ? 77 : 1;
        }
    }

    if (!finish_host(bed, art))
        rc = 1;
    if (peer.pid > 0) {
        // Closing its end stops the peer; it keeps its files in artifacts/peer.
        close(peer.stop);
        int st = bed.wait_status(peer.pid, 30000);
        if (st < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            fprintf(stderr, "ozkbed: the peer host PEERSRV did not stop cleanly\n");
            rc = 1;
        }
    }
    if (capture > 0) {
        kill(capture, SIGINT);
        bed.wait_status(capture, 5000);
    }
    for (auto &f : files_with(art, "sanitizer")) {
        std::string text = ozkbed::read_file(f);
        if (lsan_notes_only(text))
            continue;
        // An empty log was opened by a process killed before its report was written.
        fprintf(stderr, "ozkbed: sanitizer log %s:\n%s\n", f.c_str(),
                text.empty() ? "(empty: its process was killed while it wrote)"
                             : text.substr(0, 8000).c_str());
        rc = 1;
    }
    return rc;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || strcmp(argv[1], "run") != 0)
        return usage();
    Options o;
    int i = 2;
    for (; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--") {
            i++;
            break;
        }
        if (a == "--capture") {
            o.capture = true;
        } else if (a == "--lp") {
            o.lp = true;
        } else if (a == "--peer") {
            o.peer = true;
        } else if (a == "--peer-idle") {
            o.peer = o.peer_idle = true;
        } else if (a == "--wins" && i + 1 < argc) {
            o.wins = argv[++i];
        } else if (a == "--peer-role" && i + 1 < argc &&
                   (std::string(argv[i + 1]) == "member" || std::string(argv[i + 1]) == "bdc")) {
            o.peer = true;
            o.peer_role = argv[++i];
            o.peer_ini.push_back(
                {"server", "ProductType", o.peer_role == "bdc" ? "LanmanNT" : "ServerNT"});
            o.peer_ini.push_back({"workstation", "domain", "TESTDOM"});
        } else if (a == "--peer-wins" && i + 1 < argc) {
            o.peer_wins = argv[++i];
        } else if (a == "--peer-ini" && i + 1 < argc) {
            std::vector<std::string> row;
            if (!parse_ini(argv[++i], &row)) {
                fprintf(stderr, "ozkbed: bad --peer-ini %s\n", argv[i]);
                return 2;
            }
            o.peer_ini.push_back(row);
        } else if (a == "--peer-reg" && i + 1 < argc) {
            ozkbed::RegValue v;
            if (!parse_reg(argv[++i], &v)) {
                fprintf(stderr, "ozkbed: bad --peer-reg %s\n", argv[i]);
                return 2;
            }
            o.peer_reg.push_back(v);
        } else if (a == "--initial-reg") {
            o.initial_reg = true;
        } else if (a == "--ini" && i + 1 < argc) {
            std::vector<std::string> row;
            if (!parse_ini(argv[++i], &row)) {
                fprintf(stderr, "ozkbed: bad --ini %s\n", argv[i]);
                return 2;
            }
            o.ini.push_back(row);
        } else if (a == "--reg" && i + 1 < argc) {
            ozkbed::RegValue v;
            if (!parse_reg(argv[++i], &v)) {
                fprintf(stderr, "ozkbed: bad --reg %s\n", argv[i]);
                return 2;
            }
            o.reg.push_back(v);
        } else {
            return usage();
        }
    }
    for (; i < argc; i++)
        o.command.push_back(argv[i]);
    if (o.command.empty() || (!o.peer && (!o.peer_ini.empty() || !o.peer_reg.empty())))
        return usage();
    if (geteuid() != 0) {
        fprintf(stderr, "ozkbed: needs root; skipped\n");
        return 77;
    }
    if (ozkbed::programs().ctrl.empty() || ozkbed::programs().srv.empty()) {
        fprintf(stderr, "ozkbed: ozk.ctrl or ozk.srv is not part of this build; skipped\n");
        return 77;
    }
    char tmpl[] = "/tmp/ozkbed.XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("ozkbed: mkdtemp");
        return 1;
    }
    std::string t = tmpl;
    chmod(t.c_str(), 0755);
    mkdir((t + "/artifacts").c_str(), 0755);
    // Sanitizer reports go to files the run looks for at its end.
    std::string san = "log_path=" + t + "/artifacts/sanitizer";
    for (const char *var : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char *old = getenv(var);
        setenv(var, (old && *old ? std::string(old) + ":" + san : san).c_str(), 1);
    }
    setenv("OZK_ROOT", t.c_str(), 1); // the bed's own directory; OZK_ROOT becomes $T/root
    setenv("TZ", "UTC", 1);
    int rc = ozkbed::run([&] { return bed_main(o, t); });
    // The administrator password never outlives the run; a passed run keeps only artifacts/.
    unlink((t + "/bed/admin.pw").c_str());
    unlink((t + "/peer/bed/admin.pw").c_str());
    if (rc == 0 || rc == 77)
        run_prog({"rm", "-rf", t + "/root", t + "/bed", t + "/shares", t + "/peer"});
    fprintf(stderr, "ozkbed: %s; artifacts in %s/artifacts\n", rc == 0 ? "passed" : "failed",
            t.c_str());
    return rc;
}
