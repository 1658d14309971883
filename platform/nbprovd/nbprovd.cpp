// nbprovd: the NetBIOS provider of the host. It owns TCP 139 and UDP 137 and 138, binds the names
// that local processes post on its device sockets under <root>/.nbp/ (registering them on the
// network and defending them), reads the session request of every inbound call and hands the
// call, with its TCP socket, to the endpoint listening on the called name, and carries the
// datagrams of the datagram endpoints; the XTI layer does the rest of the session in the
// receiving process. One poll loop, no threads, non-blocking sockets.
#include "nbprovd.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/netbios.h"
#include "svr5/daemon.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace nbprovd {

// State shared by the functions here and by the session, name and datagram handlers that loop()
// calls. One thread uses it, so it has no locks; the signal handler leaves it alone and sets flags
// instead.
Daemon D;

namespace {

// Set by on_signal and read by loop(). got_stop keeps the signal number, which is nonzero, so it
// serves both as the end condition of the loop and as the number that stop() logs.
volatile sig_atomic_t got_stop = 0;
volatile sig_atomic_t got_hup = 0;

void on_signal(int sig) {
    if (sig == SIGHUP)
        got_hup = 1;
    else
        got_stop = sig;
}

int open_log_file() {
    return svr5_daemon_log_open("nbprovd", 0);
}

} // namespace

// Monotonic milliseconds, so deadlines don't move when the wall clock is set. 12 s and 345678901
// ns give 12345. Values compare only with other results of this function and are no time of day.
long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// True for '*' followed by zero bytes up to kNameLen. A '*' padded with blanks does not match.
bool wildcard(const uint8_t *name) {
    if (name[0] != '*')
        return false;
    for (int i = 1; i < nbp::kNameLen; i++)
        if (name[i])
            return false;
    return true;
}

// Text beyond 511 bytes is cut, not refused.
void logmsg(const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    svr5_daemon_log(D.logfd, D.foreground, "nbprovd", text);
}

// Printable form of a 16-byte name for the log: trailing blanks and zeros of the first 15 bytes
// are dropped, other unprintable bytes become '?', and the last byte follows in hex. "FILESRV"
// padded with blanks and ending in 0x20 gives "FILESRV<20>".
std::string show_name(const uint8_t *name) {
    std::string s;
    int end = 15;
    while (end > 0 && (name[end - 1] == ' ' || name[end - 1] == 0))
        end--;
    for (int i = 0; i < end; i++)
        s += (name[i] >= 0x20 && name[i] < 0x7F) ? (char)name[i] : '?';
    char sfx[8];
    snprintf(sfx, sizeof sfx, "<%02x>", name[15]);
    return s + sfx;
}

// A cause outside the table is ignored, so the array is not written past its ends.
void count_refused(int cause) {
    if (cause >= 0 && cause < R_COUNT)
        D.refused[cause]++;
}

// At most one line a minute counting refused or malformed requests by cause, and one counting
// dropped packets and datagrams.
static void flush_counts(long long now) {
    // The time moves on only when something was logged. After a quiet spell it lies in the past,
    // so the first new count is written on the next pass of the loop.
    if (now < D.next_count_log)
        return;
    // Indexed by cause, so the order must follow the R_ values. A cause added without its text
    // here would leave a null pointer that the %s below prints. Texts occur twice because session
    // and packet causes go to separate lines.
    static const char *const what[R_COUNT] = {
        "malformed", "timed out", "over limit",   "not present",    "not listening", "no room",
        "malformed", "fragments", "not expected", "no destination", "no room"};
    std::string text[2];
    for (int i = 0; i < R_COUNT; i++) {
        if (!D.refused[i])
            continue;
        // The comparison yields 0 or 1: causes below kFirstPacketCause go to the session line, the
        // others to the packet line.
        std::string &t = text[i >= kFirstPacketCause];
        char part[64];
        snprintf(part, sizeof part, "%s%s %lu", t.empty() ? "" : ", ", what[i], D.refused[i]);
        t += part;
        D.refused[i] = 0;
    }
    if (!text[0].empty())
        logmsg("session requests refused: %s", text[0].c_str());
    if (!text[1].empty())
        logmsg("packets dropped: %s", text[1].c_str());
    if (!text[0].empty() || !text[1].empty())
        D.next_count_log = now + 60000;
}

// The own address when -a gave none: the first IPv4 address of an interface that is up and not
// the loopback, else 127.0.0.1; and the broadcast address of the own address's interface.
static void choose_addresses(bool bcast_given) {
    // Without an interface list both searches below find nothing and the defaults set before them
    // stay.
    struct ifaddrs *ifs = nullptr;
    if (getifaddrs(&ifs) != 0)
        ifs = nullptr;
    if (!D.addr_given) {
        D.own.s_addr = htonl(INADDR_LOOPBACK);
        for (struct ifaddrs *i = ifs; i; i = i->ifa_next) {
            // An interface can come without an address, so the null test must stand first. The
            // test for 127 also skips loopback addresses put on an interface that lacks the
            // loopback flag.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
                (i->ifa_flags & IFF_LOOPBACK) ||
                (ntohl(((struct sockaddr_in *)i->ifa_addr)->sin_addr.s_addr) >> 24) == 127)
                continue;
            D.own = ((struct sockaddr_in *)i->ifa_addr)->sin_addr;
            break;
        }
    }
    if (!bcast_given) {
        D.bcast.s_addr = htonl(0x7FFFFFFF);
        for (struct ifaddrs *i = ifs; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET ||
                ((struct sockaddr_in *)i->ifa_addr)->sin_addr.s_addr != D.own.s_addr)
                continue;
            if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr)
                D.bcast = ((struct sockaddr_in *)i->ifa_broadaddr)->sin_addr;
            else if (i->ifa_netmask && !(i->ifa_flags & IFF_LOOPBACK))
                D.bcast.s_addr =
                    D.own.s_addr | ~((struct sockaddr_in *)i->ifa_netmask)->sin_addr.s_addr;
            break;
        }
    }
    if (ifs)
        freeifaddrs(ifs);
}

// The names only privileged processes may bind as unique datagram names: the server's name, the
// listen name, the node name and the domain, each blank-padded to 15 bytes.
static void collect_server_names() {
    // Skips null and empty values, uppercases, cuts to 15 bytes and drops duplicates.
    // "fileserver01.example" becomes "FILESERVER01.EX". The entries have no terminator or suffix
    // byte, so they compare with the first 15 bytes of a name.
    auto add = [](const char *v) {
        if (!v || !*v)
            return;
        std::string n(15, ' ');
        for (size_t i = 0; i < 15 && v[i]; i++)
            n[i] = (char)toupper((unsigned char)v[i]);
        for (auto &s : D.server_names)
            if (s == n)
                return;
        D.server_names.push_back(n);
    };
    add(getozkname());
    add(Ini_str_value(INI_LISTENNAME));
    struct utsname u;
    if (uname(&u) == 0)
        add(u.nodename);
    add(Ini_str_value(INI_DOMAIN));
}

// Returns a non-blocking socket on all local addresses, or -1 with errno for the caller's message.
static int bind_udp(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Without this option the kernel refuses sends to a broadcast address.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // Asks for 1 MiB so that bursts can queue while the loop is busy elsewhere. The kernel may
    // grant less, and that does not stop the start.
    int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
        // close() may change errno, so the cause of the failure is kept across it.
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// A device socket under the root, mode 0666; -1 with errno.
static int bind_device(const std::string &path, bool *bound) {
    struct sockaddr_un su = {};
    su.sun_family = AF_UNIX;
    // The test is >= because the terminating zero must fit too: a sun_path of 108 bytes takes a
    // path of at most 107.
    if (path.size() >= sizeof su.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(su.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A socket file left by an earlier run would make bind() fail with EADDRINUSE. Removing it
    // relies on start() already holding the lock; otherwise the socket of a running daemon would
    // be taken away.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    // The node is created with mode 0600 and opened to everyone by the chmod after the bind. The
    // umask belongs to the whole process, so it is put back at once, on failure too.
    mode_t old = umask(0177);
    int r = bind(fd, (struct sockaddr *)&su, sizeof su);
    int e = errno;
    umask(old);
    if (r != 0) {
        close(fd);
        errno = e;
        return -1;
    }
    *bound = true;
    chmod(path.c_str(), 0666);
    if (listen(fd, 128) != 0) {
        e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Sends the text both to the log and through the pipe to the starting process. Returns 1 so that
// start() can return the call directly.
static int start_error(int pipefd, const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    logmsg("%s", text);
    svr5_daemon_report(pipefd, "nbprovd", 'E', text);
    return 1;
}

// Steps (1)-(4) of the start; 0 when ready, 1 on a start error, 2 when another daemon runs.
static int start(int pipefd) {
    // The lock comes first, as what follows replaces socket files and the pid text. The device
    // sockets come after the network ports, so local processes find them only once the ports are
    // held.
    std::string root = getozkpath();
    std::string lck = root + "/" + nbp::kLock;
    D.lockfd = svr5_daemon_lock(lck.c_str(), "nbprovd", pipefd);
    if (D.lockfd == -2)
        return 2;
    if (D.lockfd < 0)
        return start_error(pipefd, "cannot open %s: %s", lck.c_str(), strerror(errno));

    // Without -a there is one listener, on 0.0.0.0.
    std::vector<struct in_addr> binds = D.addrs;
    if (binds.empty())
        binds.push_back({htonl(INADDR_ANY)});
    for (const struct in_addr &at : binds) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return start_error(pipefd, "cannot bind TCP port 139: %s", strerror(errno));
        D.tcpfds.push_back(fd);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(139);
        sa.sin_addr = at;
        if (bind(fd, (struct sockaddr *)&sa, sizeof sa) != 0 || listen(fd, 128) != 0)
            return start_error(pipefd, "cannot bind TCP port 139: %s (address %s)", strerror(errno),
                               ip_text(at.s_addr).c_str());
    }

    std::string dir = root + "/" + nbp::kDir;
    // A directory from an earlier run is fine; what else may have that name is checked next.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return start_error(pipefd, "cannot make %s: %s", dir.c_str(), strerror(errno));
    struct stat st;
    // lstat does not follow links, so a symbolic link in this place is refused even when it points
    // to a directory.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return start_error(pipefd, "%s is not a directory", dir.c_str());
    D.udp138 = bind_udp(138);
    if (D.udp138 < 0)
        return start_error(pipefd, "cannot bind UDP port 138: %s", strerror(errno));
    D.udp137 = bind_udp(137);
    if (D.udp137 < 0)
        return start_error(pipefd, "cannot bind UDP port 137: %s", strerror(errno));

    // mkdir's mode is reduced by the umask, and an existing directory may have another mode. Other
    // users need search permission here to reach the sockets.
    chmod(dir.c_str(), 0755);
    D.session_path = dir + "/" + nbp::kSession;
    D.sessfd = bind_device(D.session_path, &D.bound_session);
    if (D.sessfd < 0)
        return start_error(pipefd, "cannot bind %s: %s", D.session_path.c_str(), strerror(errno));
    D.dgram_path = dir + "/" + nbp::kDatagram;
    D.dgfd = bind_device(D.dgram_path, &D.bound_dgram);
    if (D.dgfd < 0)
        return start_error(pipefd, "cannot bind %s: %s", D.dgram_path.c_str(), strerror(errno));

    char pid[32];
    int n = snprintf(pid, sizeof pid, "%d\n", (int)getpid());
    // Truncated first, so a shorter pid leaves no digits of a longer one: "4711" over "12345"
    // would otherwise keep a stray end. The descriptor stays open, as it is the one the lock was
    // taken on.
    if (ftruncate(D.lockfd, 0) != 0 || pwrite(D.lockfd, pid, n, 0) != n)
        return start_error(pipefd, "cannot write %s: %s", lck.c_str(), strerror(errno));
    std::string a;
    for (const struct in_addr &at : binds)
        a += (a.empty() ? "" : " ") + ip_text(at.s_addr);
    logmsg("starting: root %s, address %s, own %s, broadcast %s%s%s, sockets %s and %s",
           root.c_str(), a.c_str(), ip_text(D.own.s_addr).c_str(), ip_text(D.bcast.s_addr).c_str(),
           D.has_wins ? ", WINS " : "", D.has_wins ? ip_text(D.wins.s_addr).c_str() : "",
           D.session_path.c_str(), D.dgram_path.c_str());
    return 0;
}

static void stop(int sig) {
    // Must come before the UDP sockets are closed and the name table is cleared below.
    ns_release_all();
    for (int fd : D.tcpfds)
        close(fd);
    D.tcpfds.clear();
    if (D.udp137 >= 0)
        close(D.udp137);
    if (D.udp138 >= 0)
        close(D.udp138);
    for (auto &h : D.halfopen)
        close(h.fd);
    D.halfopen.clear();
    for (auto &c : D.conns)
        if (c.fd >= 0)
            close(c.fd);
    D.conns.clear();
    D.names.clear();
    if (D.sessfd >= 0)
        close(D.sessfd);
    // The file is removed only if this process bound it.
    if (D.bound_session)
        unlink(D.session_path.c_str());
    if (D.dgfd >= 0)
        close(D.dgfd);
    if (D.bound_dgram)
        unlink(D.dgram_path.c_str());
    // The counts of the last minute are not lost with the daemon.
    D.next_count_log = 0;
    // With the time set to 0 the one-minute limit cannot hold the last counts back.
    flush_counts(now_ms());
    logmsg("stopping on signal %d", sig);
}

static void loop() {
    // pf and who run in parallel: who[i] tells what pf[i] is. Both are rebuilt on each pass
    // because the handlers change the tables.
    std::vector<struct pollfd> pf;
    // -1 tcp, -2 session socket, -3 datagram socket, -4 UDP 137, -5 UDP 138, >= 0 conn index,
    // <= -10 half-open
    std::vector<int> who;
    // The mask used during the wait. Signals are blocked elsewhere, and ppoll lifts the block and
    // waits in one step, so a signal arriving after the got_stop test still interrupts the wait.
    sigset_t none;
    sigemptyset(&none);
    while (!got_stop) {
        if (got_hup) {
            got_hup = 0;
            // Done here and not in the signal handler, where opening files and logging would be
            // out of place.
            svr5_daemon_log_replace(&D.logfd, open_log_file());
        }
        long long now = now_ms();
        // Timers run before the poll set is built, so an entry they drop is not polled.
        session_timeouts(now);
        long long due = ns_timers(now);
        flush_counts(now);
        pf.clear();
        who.clear();
        // During an accept pause the listeners are left out. A pending connection that isn't
        // accepted would keep them readable, and the loop would spin.
        if (D.accept_pause_until <= now) {
            if (D.accept_pause_until) {
                D.accept_pause_until = 0;
                D.emfile_logged = false;
            }
            for (int fd : D.tcpfds) {
                pf.push_back({fd, POLLIN, 0});
                who.push_back(-1);
            }
            pf.push_back({D.sessfd, POLLIN, 0});
            who.push_back(-2);
            pf.push_back({D.dgfd, POLLIN, 0});
            who.push_back(-3);
        }
        pf.push_back({D.udp137, POLLIN, 0});
        who.push_back(-4);
        pf.push_back({D.udp138, POLLIN, 0});
        who.push_back(-5);
        for (size_t i = 0; i < D.conns.size(); i++) {
            pf.push_back({D.conns[i].fd, POLLIN, 0});
            who.push_back((int)i);
        }
        for (size_t i = 0; i < D.halfopen.size(); i++) {
            pf.push_back({D.halfopen[i].fd, POLLIN, 0});
            // Index 0 becomes -10 and index 3 becomes -13, clear of the fixed codes -1 to -5.
            who.push_back(-10 - (int)i);
        }
        // The wait ends at the earliest of the name timers, the end of an accept pause, the
        // half-open deadlines and the next count line, and after 60 seconds at the latest.
        long long wake = now + 60000;
        if (due < wake)
            wake = due;
        if (D.accept_pause_until && D.accept_pause_until < wake)
            wake = D.accept_pause_until;
        for (auto &h : D.halfopen)
            if (h.deadline < wake)
                wake = h.deadline;
        // A time already past must not count: it stays in the past while nothing is being counted,
        // and would turn every wait into zero.
        if (D.next_count_log > now && D.next_count_log < wake)
            wake = D.next_count_log;
        long long ms = wake - now;
        if (ms < 0)
            ms = 0;
        // 1500 ms become 1 s and 500000000 ns.
        struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000};
        int r = ppoll(pf.data(), pf.size(), &ts, &none);
        if (r < 0) {
            // A signal arrived; the top of the loop looks at the flags.
            if (errno == EINTR)
                continue;
            logmsg("poll failed: %s", strerror(errno));
            // Keeps a lasting error from filling the log.
            sleep(1);
            continue;
        }
        // Half-open calls and connections are handled by descriptor, as the handlers may
        // remove entries; collect first.
        std::vector<int> ready_half, ready_conn, ready_tcp;
        bool sess_ready = false, dg_ready = false, ns_ready = false, dgm_ready = false;
        for (size_t i = 0; i < pf.size(); i++) {
            // Errors and hangups are reported even though only POLLIN was asked for; they go to
            // the same handlers as data.
            if (!pf[i].revents)
                continue;
            if (who[i] == -1)
                ready_tcp.push_back(pf[i].fd);
            else if (who[i] == -2)
                sess_ready = true;
            else if (who[i] == -3)
                dg_ready = true;
            else if (who[i] == -4)
                ns_ready = true;
            else if (who[i] == -5)
                dgm_ready = true;
            else if (who[i] >= 0)
                ready_conn.push_back(pf[i].fd);
            else
                ready_half.push_back(pf[i].fd);
        }
        // Accepting comes last. A new socket may get the number of one just closed, and an entry
        // still waiting in these lists would then reach the wrong connection.
        for (int fd : ready_half)
            halfopen_ready(fd);
        for (int fd : ready_conn)
            conn_ready(fd);
        if (ns_ready)
            ns_packet();
        if (dgm_ready)
            dg_packet();
        // The flag tells accept_local which device socket the client came through: true for
        // datagrams.
        if (sess_ready)
            accept_local(D.sessfd, false);
        if (dg_ready)
            accept_local(D.dgfd, true);
        for (int fd : ready_tcp)
            accept_tcp(fd);
    }
    stop(got_stop);
}

static int usage() {
    fprintf(stderr, "usage: nbprovd [-f] [-v] [-a IPv4]... [-b IPv4] [-w IPv4]\n");
    return 1;
}

} // namespace nbprovd

using namespace nbprovd;

// The detached child writes its log through a descriptor of its own.
static void reopen_log() {
    if (D.logfd >= 0)
        close(D.logfd);
    D.logfd = open_log_file();
}

// Options come first, as the address choice depends on them; then addresses, names, signals and
// log are set up before svr5_daemon_run gets the start, loop and log functions.
int main(int argc, char **argv) {
    bool bcast_given = false;
    int c;
    while ((c = getopt(argc, argv, "fva:b:w:")) != -1) {
        switch (c) {
        case 'f':
            D.foreground = true;
            break;
        case 'v':
            D.verbose = true;
            break;
        case 'a': {
            // Each -a adds a TCP 139 listener; the own address is the first that is not loopback
            // (the first given when all are).
            struct in_addr at;
            if (inet_pton(AF_INET, optarg, &at) != 1) {
                fprintf(stderr, "nbprovd: bad address %s\n", optarg);
                return 1;
            }
            bool own_loopback = !D.addr_given || (ntohl(D.own.s_addr) >> 24) == 127;
            if (!D.addr_given || (own_loopback && (ntohl(at.s_addr) >> 24) != 127))
                D.own = at;
            D.addr_given = true;
            // Refused here with a clear message, before a second bind to the same address could
            // fail in start().
            for (const struct in_addr &seen : D.addrs)
                if (seen.s_addr == at.s_addr) {
                    fprintf(stderr, "nbprovd: address %s given twice\n", optarg);
                    return 1;
                }
            D.addrs.push_back(at);
            break;
        }
        case 'b':
            if (inet_pton(AF_INET, optarg, &D.bcast) != 1) {
                fprintf(stderr, "nbprovd: bad address %s\n", optarg);
                return 1;
            }
            bcast_given = true;
            break;
        case 'w':
            if (inet_pton(AF_INET, optarg, &D.wins) != 1) {
                fprintf(stderr, "nbprovd: bad address %s\n", optarg);
                return 1;
            }
            D.has_wins = true;
            break;
        default:
            return usage();
        }
    }
    // The program takes no operands, so leftover words are an error.
    if (optind != argc)
        return usage();
    choose_addresses(bcast_given);
    collect_server_names();
    struct passwd *pw = getpwnam("lanman");
    // -1 stands for a host without this account. The wider signed type keeps it apart from real
    // user ids where long has 64 bits.
    D.lanman_uid = pw ? (long)pw->pw_uid : -1;

    // Stop and reopen signals are held except inside the poll wait.
    const int sigs[] = {SIGTERM, SIGINT, SIGHUP};
    svr5_daemon_signals(on_signal, sigs, 3);

    // Opened before the run, since start() already logs its errors.
    D.logfd = open_log_file();
    return svr5_daemon_run("nbprovd", D.foreground, start, loop, reopen_log);
}
