// ozk.browser's start-up on the service frame: the datagram name, the mailslot, the task BROWS
// and its queue, the control-pipe channel of the enumeration requests, the network contexts and
// the names they hold, the service state and the stop; and the real calls behind br_env.
#include "browser.h"

#include "svc/svcdaemon.h"

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/annc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/lmsvc.h"
#include "core/mailslot.h"
#include "core/netapi.h"
#include "core/netbios.h"
#include "core/ntbytes.h"
#include "core/redir.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "netstub/brclient.h"
#include "netstub/netapibuf.h"
#include "netstub/winsif.h"
#include "netstub/wkclient.h"
#include "secstore/eventlog.h"
#include "secstore/reghelper.h"
#include "secstore/registry.h"
#include "svc/svcreport.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

#include <ctype.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#define BR_PARAMS "SYSTEM\\CurrentControlSet\\Services\\Browser\\Parameters"

BrEnv br_env;
BrSelf br_self;
BrowserNetwork br_nets[BR_NETWORKS];

void br_trace_browse(const char *line); // browse.cpp: the trace source "browse"

namespace {

TaskQueue *browsq = nullptr;
int slot = -1;    // \MAILSLOT\BROWSE
int ctlpipe = -1; // enumeration requests from ozk.ctrl
time_t started = 0;
struct timespec started_mono = {};
bool running = false;
int fdnet[FPOLL_MAX_FD + 1];
std::string domain;

// ---- br_env: the real calls --------------------------------------------------------------------

time_t real_now() {
    return time(nullptr);
}

uint32_t real_uptime() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    int64_t ms = (int64_t)(t.tv_sec - started_mono.tv_sec) * 1000 +
                 (t.tv_nsec - started_mono.tv_nsec) / 1000000;
    return (uint32_t)ms;
}

void real_send(int net, const char *path, unsigned char suffix, const unsigned char *data,
               int len) {
    Datagram_set_network(net);
    int rc = remotemailslot(path, (const char *)data, (uint16_t)len, 0, 1000, suffix);
    Datagram_set_network(-1);
    if (rc != 0)
        OZK_TRACE("browser: frame %d to %s not sent: %d\n", data[0], path, rc);
}

void real_relay(const unsigned char *data, int len) {
    int rc = DosWriteMailslot(MAILSLOT_RELAY, (const char *)data, (uint16_t)len, 0, 2, 1000);
    if (rc != 0)
        OZK_TRACE("browser: relay frame not written: %d\n", rc);
}

void real_announce(int net, const char *server, const char *comment, int opcode, uint32_t period_ms,
                   uint32_t type, int major, int minor) {
    Datagram_set_network(net);
    BrowseAnnounce(server, comment, opcode, period_ms, type, major, minor);
    Datagram_set_network(-1);
}

void *real_timer_add(void (*fn)(void *), void *arg, int seconds) {
    return callout_add(fn, arg, seconds, 0);
}

void real_timer_cancel(void *id) {
    callout_deleteid(static_cast<Callout *>(id));
}

// A ready descriptor goes quiet until BROWS has read it: while the task waits inside a call
// (RPC, remote administration), the loop would queue a still readable descriptor again and
// again, and the later reads would block or find nothing.
int datagram_ready(void *, intptr_t fd, intptr_t events) {
    fpoll_event((int)fd, 0);
    if (queue_put(browsq, fd, events) != 1)
        fpoll_event((int)fd, POLLIN);
    return 0;
}

// Opens a name on ctx's network (all networks when ctx is null): the number of descriptors.
int open_name(BrowserNetwork *ctx, const char *name, int suffix, bool unique, bool master) {
    if (ctx != nullptr)
        Datagram_set_network(ctx->net);
    DgHandle *h =
        unique ? Datagram_open_unique(name, suffix, 0) : Datagram_open_group(name, suffix, 0);
    int n = 0;
    int pos = 0;
    for (DgPair *p; h != nullptr && (p = Datagram_nfd(h, &pos)) != nullptr;) {
        if (p->network < 0 || p->network >= BR_NETWORKS || p->fd > FPOLL_MAX_FD)
            continue;
        if (ctx != nullptr && p->network != ctx->net)
            continue;
        fpoll_add(p->fd, datagram_ready, nullptr, p->fd, POLLIN);
        fdnet[p->fd] = p->network;
        BrowserNetwork *c = &br_nets[p->network];
        c->net = p->network;
        if (master)
            for (int &fd : c->masterfd)
                if (fd < 0 || fd == p->fd) {
                    fd = p->fd;
                    break;
                }
        n++;
    }
    Datagram_set_network(-1);
    if (n > 0)
        PostName(1, name, suffix, unique ? 1 : 2);
    return n > 0 ? n : -1;
}

const char kMsBrowse[] = "\x01\x02__MSBROWSE__\x02";

void close_masterfds(BrowserNetwork *ctx) {
    for (int &fd : ctx->masterfd)
        if (fd >= 0) {
            fpoll_delete(fd);
            Datagram_closeit(fd);
            fdnet[fd] = -1;
            fd = -1;
        }
}

int real_open_master(BrowserNetwork *ctx) {
    if (open_name(ctx, domain.c_str(), 0x1D, true, true) < 0)
        return -1;
    if (open_name(ctx, kMsBrowse, 0x01, false, true) < 0) {
        close_masterfds(ctx);
        return -1;
    }
    return 0;
}

void real_close_master(BrowserNetwork *ctx) {
    close_masterfds(ctx);
    PostName(2, domain.c_str(), 0x1D, 1);
    PostName(2, kMsBrowse, 0x01, 2);
}

void real_queue_master(BrowserNetwork *ctx) {
    queue_put(browsq, BR_BECOME_MASTER, (intptr_t)(ctx - br_nets));
}

std::string param(const char *value, const char *dflt, int *ok) {
    char buf[256] = {};
    REGISTRY_HANDLE *k = nullptr;
    REGISTRY_HANDLE *hklm = svcd_hklm();
    *ok = 1;
    if (hklm == nullptr || T_RegOpenKeyEx(hklm, BR_PARAMS, 0, 0x20019, &k) != 0 || k == nullptr)
        return dflt;
    if ((int32_t)QvuRegQueryString(k, BR_PARAMS, value, dflt, buf, sizeof buf) < 0)
        *ok = 0;
    T_RegCloseKey(k);
    return buf;
}

int real_maintain() {
    int ok = 0;
    std::string v = param("MaintainServerList", "Yes", &ok);
    if (!ok)
        return -1;
    return strcasecmp(v.c_str(), "YES") == 0 || strcasecmp(v.c_str(), "AUTO") == 0;
}

int real_domain_master() {
    int ok = 0;
    std::string v = param("IsDomainMaster", "No", &ok);
    if (!ok)
        return -1;
    return strcasecmp(v.c_str(), "YES") == 0 || strcasecmp(v.c_str(), "TRUE") == 0 || v == "1";
}

// A retrieved list into out: the entries of the level's records inside the stub's block.
void copy_info_101(const uint8_t *block, uint32_t read, std::vector<BrRemoteEntry> *out) {
    const auto *r = reinterpret_cast<const browser::SERVER_INFO_101 *>(block);
    for (uint32_t i = 0; block != nullptr && i < read; i++) {
        if (r[i].sv101_name == nullptr)
            continue;
        BrRemoteEntry e;
        e.name.assign(r[i].sv101_name, strnlen(r[i].sv101_name, 15));
        e.major = (uint8_t)r[i].sv101_version_major;
        e.minor = (uint8_t)r[i].sv101_version_minor;
        e.type = r[i].sv101_type;
        if (r[i].sv101_comment != nullptr)
            e.comment.assign(r[i].sv101_comment, strnlen(r[i].sv101_comment, 48));
        out->push_back(e);
    }
}

// The other browser's list: over the browser interface on each of its transports (level 101),
// and over the remote administration protocol (level 1) when no transport answered.
uint32_t real_fetch(BrowserNetwork *ctx, const char *server, uint32_t filter,
                    std::vector<BrRemoteEntry> *out) {
    out->clear();
    ux_set_nwnum(ctx->net);
    uint8_t *transports = nullptr;
    uint32_t nt = 0, tt = 0;
    bool answered = false;
    uint32_t rc = NetWkstaTransportEnum(server, 0, &transports, 0xFFFFFFFFu, &nt, &tt, nullptr);
    if (rc == 0 || rc == 234) {
        const auto *t = reinterpret_cast<const wkssvc::WKSTA_TRANSPORT_INFO_0 *>(transports);
        for (uint32_t i = 0; transports != nullptr && i < nt; i++) {
            uint8_t *block = nullptr;
            uint32_t read = 0, total = 0;
            uint32_t st = I_BrowserServerEnum(
                server, t[i].wkti0_transport_name ? t[i].wkti0_transport_name : "", nullptr, 101,
                &block, 0xFFFFFFFFu, &read, &total, filter, domain.c_str(), nullptr);
            if (st == 0 || st == 234) {
                copy_info_101(block, read, out);
                if (!answered || st == 234)
                    rc = st;
                answered = true;
            }
            if (block != nullptr)
                NetApiBufferFree(block);
        }
    }
    if (transports != nullptr)
        NetApiBufferFree(transports);
    if (answered) {
        ux_set_nwnum(-1);
        return rc;
    }
    alignas(server_info_1) static char buf[4096];
    uint16_t read = 0, total = 0;
    rc = NetServerEnum2(server, 1, buf, sizeof buf, &read, &total, filter, domain.c_str());
    ux_set_nwnum(-1);
    if (rc != 0 && rc != 234)
        return rc;
    // Level 1 comes back as server_info_1 records, their comments inside buf.
    const server_info_1 *r = reinterpret_cast<const server_info_1 *>(buf);
    for (int i = 0; i < read && (size_t)(i + 1) * sizeof *r <= sizeof buf; i++) {
        BrRemoteEntry e;
        e.name.assign(r[i].sv1_name, strnlen(r[i].sv1_name, sizeof r[i].sv1_name));
        e.major = r[i].sv1_version_major;
        e.minor = r[i].sv1_version_minor;
        e.type = r[i].sv1_type;
        const char *c = r[i].sv1_comment;
        if (c != nullptr && c >= buf && c < buf + sizeof buf)
            e.comment.assign(c, strnlen(c, (size_t)(buf + sizeof buf - c)));
        out->push_back(e);
    }
    return rc;
}

// The name server's browser names: from the server "WinsServer" names (read once), else from
// the local one at 127.0.0.1 while the service "WINS" runs; none otherwise.
std::vector<std::string> real_wins_names() {
    static bool read = false;
    static std::string configured;
    if (!read) {
        int ok = 0;
        configured = param("WinsServer", "", &ok);
        read = true;
    }
    std::string address = configured;
    if (address.empty()) {
        alignas(service_info_2) char st[sizeof(service_info_2)] = {};
        if (NetServiceControl(nullptr, "WINS", 0, 0, st, sizeof st) != 0)
            return {};
        service_info_2 r;
        memcpy(&r, st, sizeof r);
        if ((r.svci2_status & 0x3) != 3)
            return {};
        address = "127.0.0.1";
    }
    winsif::WINSIF_HANDLE h{1, address.data(), nullptr};
    winsif::WINSINTF_BROWSER_NAMES_T names{};
    std::vector<std::string> out;
    NTSTATUS rc = C_WinsGetBrowserNames(&h, &names);
    for (uint32_t i = 0; names.pInfo != nullptr && i < names.EntriesRead; i++) {
        const char *n = names.pInfo[i].pName;
        if (rc == 0 && n != nullptr)
            out.emplace_back(n, strnlen(n, 16));
        lmfree(names.pInfo[i].pName);
    }
    lmfree(names.pInfo);
    if (rc != 0)
        OZK_TRACE("browser: no browser names from the name server %s: %#x\n", address.c_str(),
                  (unsigned)rc);
    return out;
}

void real_event(const char *source, int type, uint32_t event, const char *const *ins, int n,
                const void *data, int datalen) {
    WriteSystemLog(source, event, (uint16_t)type, 0, (uint16_t)n, n ? ins : nullptr, data,
                   (uint32_t)datalen, 0);
}

void real_mark_running() {
    if (running)
        return;
    running = true;
    svcd_flag_set(SVCD_FLAG_BROWSER);
    svc_report("BROWSER", 19);
}

[[noreturn]] void real_exit_2550() {
    SrvErrorLogWrite(2550, nullptr, 0, nullptr, 0);
    const char *ins[2] = {"Computer Browser", "2550"};
    WriteSystemLog("Service Control Manager", 0x80001B70, EVENTLOG_ERROR_TYPE, 0, 2, ins, nullptr,
                   0, 0);
    svcd_stop();
    exit(1);
}

void real_stop_all() {
    svcd_stop();
    exit(0);
}

int real_running() {
    return running;
}

void real_count(int which) {
    if (Scnts == nullptr)
        return;
    unsigned char *a = Scnts + SC_BROWSERSTATS;
    auto add64 = [](unsigned char *p) { ozkbytes::st64(p, ozkbytes::ld64(p) + 1); };
    if (which == BRS_SERVERANNOUNCE)
        add64(a + 8);
    else if (which == BRS_DOMAINANNOUNCE)
        add64(a + 16);
    else if (which == BRS_MISSEDBACKUP)
        add64(a + 84);
    else if (which >= 0 && which < 15)
        shm_put32(a + 24 + 4 * which, shm_get32(a + 24 + 4 * which) + 1);
}

std::string scnts_text(uint32_t off, int size) {
    return std::string((const char *)Scnts + off, strnlen((const char *)Scnts + off, (size_t)size));
}

void real_refresh() {
    if (Scnts == nullptr)
        return;
    br_self.name = scnts_text(SC_COMPUTERNAME, SC_COMPUTERNAME_SIZE);
    br_self.comment = scnts_text(SC_SRVCOMMENT, SC_SRVCOMMENT_SIZE);
    br_self.domain = domain;
    br_self.type = shm_get32(Scnts + SC_SERVERTYPE);
    br_self.role = shm_get32(Scnts + SC_DOMAINROLE);
    br_self.hidden = shm_get32(Scnts + SC_HIDDEN);
    br_self.morelog = shm_get32(Scnts + SC_MORELOG);
    auto word = [](uint32_t off, uint32_t dflt) {
        uint32_t v = shm_get32(Scnts + off);
        return v != 0 ? v : dflt;
    };
    br_self.masterupdate = word(SC_MASTERUPDATE, 720);
    br_self.backupupdate = word(SC_BACKUPUPDATE, 720);
    br_self.backuprecovery = word(SC_BACKUPRECOVERY, 1800);
    br_self.major = (int)word(SC_MAJORVERSION, 4);
    br_self.minor = (int)shm_get32(Scnts + SC_MINORVERSION);
}

std::vector<std::string> real_extra_names() {
    std::vector<std::string> out;
    int count = 0;
    char **list = getextraozknames(&count);
    for (int i = 0; list != nullptr && i < count; i++)
        if (list[i] != nullptr)
            out.push_back(list[i]);
    if (list != nullptr)
        free_name_list(list);
    return out;
}

void env_install() {
    br_env = BrEnv{real_now,          real_uptime,       real_send,         real_relay,
                   real_announce,     real_timer_add,    real_timer_cancel, real_open_master,
                   real_close_master, real_queue_master, real_maintain,     real_domain_master,
                   real_fetch,        real_wins_names,   real_event,        real_mark_running,
                   real_count,        real_exit_2550,    real_stop_all,     real_running,
                   real_refresh,      br_trace_browse,   real_extra_names,  ClientToServerNString};
}

// ---- The BROWS task ----------------------------------------------------------------------------

void close_channel(int fd) {
    fpoll_delete(fd);
    if (fd == slot) {
        DosDeleteMailslot(slot);
        slot = -1;
    } else if (fd == ctlpipe) {
        close(ctlpipe);
        ctlpipe = -1;
    } else {
        Datagram_closeit(fd);
        fdnet[fd] = -1;
    }
}

void read_mailslot() {
    static char buf[BR_MSGSIZE];
    uint16_t n = 0, next = 0, prio = 0;
    if (DosReadMailslot(slot, buf, &n, &next, &prio, 0) != 0) {
        real_count(BRS_MAILSLOTERRORS);
        return;
    }
    real_refresh();
    br_local((const unsigned char *)buf, n);
}

void read_request() {
    unsigned char req[64];
    int err = 0;
    int n = pipe_recvmax(ctlpipe, req, sizeof req, &err);
    // Nothing yet, or a message too long to be a request (taken whole and dropped).
    if (n < 0 && (err == EAGAIN || err == EMSGSIZE))
        return;
    if (n <= 0) {
        close_channel(ctlpipe);
        return;
    }
    if (n != 28) {
        OZK_TRACE("browser: enumeration request of %d bytes ignored\n", n);
        return;
    }
    real_refresh();
    std::vector<unsigned char> reply = br_enum_reply(req, n);
    if (pipe_send(ctlpipe, reply.data(), (int)reply.size(), nullptr, 0, 0, &err) != 0)
        close_channel(ctlpipe);
}

void read_datagram(int fd) {
    static unsigned char buf[BR_RECVSIZE];
    int net = fdnet[fd];
    if (net < 0 || net >= BR_NETWORKS)
        return;
    BrowserNetwork *ctx = &br_nets[net];
    int n = nb_dgrecv(net, fd, (char *)buf, sizeof buf, ctx->sender);
    if (n < 0) {
        OZK_TRACE("\tdgrecv() error: deleting fd\n");
        real_count(BRS_RECVERRORS);
        close_channel(fd);
        std::string dev = br_device(ctx);
        br_event(2, 6033, {dev.c_str()});
        return;
    }
    ctx->via_mailslot = 0;
    real_refresh();
    br_datagram(ctx, buf, n);
}

void brows_task() {
    task_set_name("BROWS");
    for (;;) {
        intptr_t v1 = -1, v2 = 0;
        queue_get(browsq, &v1, &v2);
        if (v1 == BR_BECOME_MASTER) {
            if (v2 >= 0 && v2 < BR_NETWORKS) {
                real_refresh();
                br_become_master(&br_nets[v2]);
            }
            continue;
        }
        int fd = (int)v1;
        if (v2 & (POLLERR | POLLHUP | POLLNVAL)) {
            close_channel(fd);
            continue;
        }
        if (fd == slot)
            read_mailslot();
        else if (fd == ctlpipe)
            read_request();
        else
            read_datagram(fd);
        fpoll_event(fd, POLLIN); // nothing when the descriptor was closed meanwhile
    }
}

void network_start(void *arg) {
    real_refresh();
    br_network_start(arg);
}

int setup() {
    env_install();
    for (int &n : fdnet)
        n = -1;
    const char *d = Ini_str_value(INI_DOMAIN);
    domain = d != nullptr && *d != '\0' ? d : "domain";
    for (char &c : domain)
        c = (char)toupper((unsigned char)c);
    // A browser already running: this one leaves quietly.
    if (svcd_flag_test(SVCD_FLAG_BROWSER))
        exit(1);
    struct utsname u;
    std::string node = uname(&u) == 0 ? u.nodename : "";
    node = node.substr(0, 9);
    for (char &c : node)
        c = (char)toupper((unsigned char)c);
    Datagram_set_nbname((node + "#BROW").c_str());
    real_refresh();

    if (DosMakeMailslot(BR_MAILSLOT, BR_MSGSIZE, 0, &slot) != 0)
        svcd_fatal(SVCD_EV_MAILSLOT, BR_MAILSLOT, nullptr);
    browsq = queue_alloc("BROWSQ");
    if (browsq == nullptr) {
        DosDeleteMailslot(slot);
        slot = -1;
        svcd_fatal(6023, nullptr);
    }
    if (task_create(brows_task, nullptr, 0, 0) == nullptr) {
        DosDeleteMailslot(slot);
        slot = -1;
        svcd_fatal(SVCD_EV_QUEUE, nullptr);
    }
    fpoll_add(slot, datagram_ready, nullptr, slot, POLLIN);
    ctlpipe = getapipe(CPS_BROWSER);
    if (ctlpipe < 0) {
        DosDeleteMailslot(slot);
        slot = -1;
        svcd_fatal(6019, nullptr);
    }
    fpoll_add(ctlpipe, datagram_ready, nullptr, ctlpipe, POLLIN);

    for (BrowserNetwork &c : br_nets)
        c = BrowserNetwork{};
    if (open_name(nullptr, domain.c_str(), 0x1E, false, false) < 0)
        svcd_fatal(6039, domain.c_str(), nullptr);
    started = time(nullptr);
    clock_gettime(CLOCK_MONOTONIC, &started_mono);
    if (Scnts != nullptr)
        shm_put32(Scnts + SC_BROWSERSTATS, (uint32_t)started);
    for (BrowserNetwork &c : br_nets)
        if (c.net >= 0) {
            c.role = BR_POTENTIAL;
            callout_add(network_start, &c, 2, 0);
        }
    return 0;
}

void stop() {
    for (BrowserNetwork &c : br_nets) {
        if (c.net < 0)
            continue;
        if (c.role & BR_MASTER) {
            br_send_election_zero(&c);
            std::string dev = br_device(&c);
            br_event(4, 0x40001F61, {dev.c_str()});
        } else {
            c.role &= ~(BR_POTENTIAL | BR_BACKUP);
            br_announce_now(&c);
        }
    }
    if (slot >= 0) {
        fpoll_delete(slot);
        DosDeleteMailslot(slot);
        slot = -1;
    }
    if (ctlpipe >= 0) {
        fpoll_delete(ctlpipe);
        close(ctlpipe);
        ctlpipe = -1;
    }
    if (running)
        svcd_flag_clear(SVCD_FLAG_BROWSER);
    running = false;
    PostName(2, domain.c_str(), 0x1E, 2);
    PostName(2, domain.c_str(), 0x1D, 1);
    PostName(2, kMsBrowse, 0x01, 2);
}

const SvcdSignal signals[] = {
    {SIGTERM, SVCD_SIG_STOP_RESEND, 0}, {SIGHUP, SVCD_SIG_IGNORE, 0},
    {SIGABRT, SVCD_SIG_STOP_RESEND, 0}, {SIGILL, SVCD_SIG_STOP_RESEND, 0},
    {SIGTRAP, SVCD_SIG_STOP_RESEND, 0}, {SIGFPE, SVCD_SIG_STOP_RESEND, 0},
    {SIGBUS, SVCD_SIG_STOP_RESEND, 0},  {SIGSEGV, SVCD_SIG_STOP_RESEND, 0},
    {SIGSYS, SVCD_SIG_STOP_RESEND, 0},  {0, 0, 0},
};

} // namespace

extern const SvcDaemon browser_daemon = {
    "OZK.BROWSER",
    "BROWSER",
    "ozk.browser",
    0,
    0,
    SVCD_GUARD_BIT,
    nullptr,
    0,
    0,
    0, // the running bit goes on with the first role (real_mark_running)
    2,
    0,
    0,
    1,
    6013,
    1,
    0,
    nullptr,
    setup,
    nullptr,
    stop,
    nullptr,
    signals,
};

void br_event(int type, uint32_t event, std::initializer_list<const char *> ins, const void *data,
              int datalen) {
    const char *v[10];
    int n = 0;
    for (const char *s : ins)
        if (n < 10)
            v[n++] = s;
    if (type < 0) {
        static const int kTypes[4] = {0, EVENTLOG_INFORMATION_TYPE, EVENTLOG_WARNING_TYPE,
                                      EVENTLOG_ERROR_TYPE};
        type = kTypes[event >> 30];
    }
    br_env.event("BROWSER", type, event, v, n, data, datalen);
}

std::string br_device(const BrowserNetwork *ctx) {
    if (ctx->net < 0 || ctx->net >= NB_MAXNETWORKS || ctx->net >= maxnws ||
        nws[ctx->net].ddev == nullptr)
        return "";
    return nws[ctx->net].ddev;
}
