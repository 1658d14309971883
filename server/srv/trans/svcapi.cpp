// Services for remote administration: the per-process cache of ozk.ctrl's service table and the
// service calls that read it.
#include "srvtrans/svcapi.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/ini.h"
#include "core/mailslot.h"
#include "core/alerts.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/security.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/srvmain.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/raprecord.h"
#include "srvtrans/transreq.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"

namespace {

constexpr uint32_t kTail = 80; // zero bytes behind the copied table end the walk
constexpr uint32_t kInstallMask = 0x3;
constexpr uint32_t kPauseMask = 0xC;
constexpr uint32_t kMayStop = 0x10;
constexpr uint32_t kMayPause = 0x20;
constexpr uint32_t kTimeSource = 0x20;  // server-type bit
constexpr uint8_t kServerPaused = 0x01; // SC_FLAGS bit
constexpr int kServerKillDelay = 25;
constexpr const char kNetlogonSlot[] = "\\MAILSLOT\\NET\\NETLOGON";
// Fixed record sizes of levels 0, 1 and 2.
constexpr uint16_t kFixed[3] = {16, 24, 88};

// The cache: ozk.ctrl's answer, its records in pointer form (pointing into the block) and the
// change count it was read at.
struct Cache {
    unsigned char *block = nullptr;
    std::vector<ServiceRecord> recs;
    uint32_t gen = 0;
    bool valid = false;
} cache;

uint32_t change_count() {
    return Scnts ? shm_get32(Scnts + SC_SVCCHANGE) : 0;
}

uint32_t ld32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void st16(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void st32(unsigned char *p, uint32_t v) {
    st16(p, v);
    st16(p + 2, v >> 16);
}

uint32_t base(const SmbRequest *req) {
    return 1u + rap_arg(req, 0);
}

// A service name of 1 to 15 characters, or null.
const char *service_name(const SmbRequest *req, uint32_t at) {
    uint32_t ref = rap_arg32(req, at);
    const char *name = ref ? rap_resolvetext(req, ref) : nullptr;
    if (!name || !*name || strlen(name) > 15)
        return nullptr;
    return name;
}

int ctrl_send(int type, const void *payload, uint32_t len, const unsigned char **answer,
              uint32_t *alen) {
    *answer = nullptr;
    *alen = 0;
    McpPiece pieces[2] = {{len, payload}, {0, nullptr}};
    if (!payload || !len)
        pieces[0] = {0, nullptr};
    if (mcpsend(type, pieces, nullptr) != 0)
        return -1;
    if (!srv_mcp_wait(type))
        return 0;
    const McpReply *r = mcpreply();
    if (!r || r->length < 0 || (r->length > 0 && !r->payload))
        return -1;
    *answer = r->payload;
    *alen = uint32_t(r->length);
    return 0;
}

// Special services, handled without a program of their own.
enum Special { kOther, kNetlogon, kTimesource, kEventlog, kServer, kAlerter };

Special special(const char *name) {
    static const struct {
        const char *name;
        Special kind;
    } table[] = {{"NETLOGON", kNetlogon},
                 {"TIMESOURCE", kTimesource},
                 {"EVENTLOG", kEventlog},
                 {"SERVER", kServer},
                 {"ALERTER", kAlerter}};
    for (const auto &t : table)
        if (strcasecmp(name, t.name) == 0)
            return t.kind;
    return kOther;
}

const char *display_of(const char *name) {
    static const char *const table[][2] = {{"SERVER", "Server"},
                                           {"REPLICATOR", "Directory Replicator"},
                                           {"NETLOGON", "Net Logon"},
                                           {"ALERTER", "Alerter"},
                                           {"EVENTLOG", "EventLog"}};
    for (const auto &t : table)
        if (name && strcasecmp(name, t[0]) == 0)
            return t[1];
    return nullptr;
}

// A two-byte control code to the netlogon service's mailslot.
void netlogon_message(uint16_t code) {
    unsigned char m[2];
    st16(m, code);
    DosWriteMailslot(kNetlogonSlot, reinterpret_cast<const char *>(m), 2, 0, 2, 0);
}

void set_servertype_bit(uint32_t bit, bool on) {
    if (!Scnts)
        return;
    uint32_t t = shm_get32(Scnts + SC_SERVERTYPE);
    shm_put32(Scnts + SC_SERVERTYPE, on ? t | bit : t & ~bit);
}

void set_paused(bool on) {
    if (Scnts)
        Scnts[SC_FLAGS] =
            uint8_t(on ? Scnts[SC_FLAGS] | kServerPaused : Scnts[SC_FLAGS] & ~kServerPaused);
}

void set_eventlog_state(uint32_t v) {
    if (Scnts)
        shm_put32(Scnts + SC_EVENTLOGSTATE, v);
}

std::string real(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The program file a [services] key names under the service directory, "" when none.
std::string program_of(const char *name) {
    IniKeyId id = Ini_mkey("services", name);
    if (id == 0 || id == INI_NOKEY)
        return "";
    const char *v = Ini_str_value(id);
    if (!v || !*v)
        return "";
    return std::string(getozkpath()) + "/service/" + v;
}

// The process holding ozk.ctrl's lock, or -1.
pid_t ctrl_pid() {
    std::string path = std::string(getozkpath()) + "/.LCK.ctrl";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x7FFFFFFF;
    fl.l_len = 0;
    pid_t pid = -1;
    if (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK)
        pid = fl.l_pid;
    close(fd);
    return pid;
}

// Whether pid is a live process of the service: for SERVER the control daemon, for any other
// the program its [services] key names. A reported pid may have been reused since, and root
// must not signal an unrelated process.
bool runs_service(const char *name, uint32_t pid) {
    if (pid <= 1 || pid > uint32_t(INT_MAX))
        return false;
    if (special(name) == kServer)
        return pid_t(pid) == ctrl_pid();
    std::string prog = program_of(name);
    if (prog.empty())
        return false;
    std::string exe = real("/proc/" + std::to_string(pid) + "/exe");
    return !exe.empty() && exe == real(prog);
}

int signal_service(const ServiceRecord *s, int sig) {
    if (!runs_service(s->name, s->pid))
        return -1;
    return kill(pid_t(s->pid), sig);
}

// Pending SIGTERMs of a stopped SERVER: at most five at a time.
struct ServerKill {
    bool used;
    uint32_t pid;
    Callout *callout;
};
ServerKill server_kills[5];

void server_kill(void *arg) {
    ServerKill *k = static_cast<ServerKill *>(arg);
    if (runs_service("SERVER", k->pid))
        kill(pid_t(k->pid), SIGTERM);
    *k = ServerKill{};
}

void schedule_server_kill(uint32_t pid) {
    for (ServerKill &k : server_kills)
        if (!k.used) {
            k.used = true;
            k.pid = pid;
            k.callout = callout_add(server_kill, &k, kServerKillDelay, 0);
            if (!k.callout)
                k = ServerKill{};
            return;
        }
}

// The interrogation answer of the workstation, which has no record.
ServiceRecord workstation_record() {
    ServiceRecord r;
    svc_init(&r);
    r.name = "WORKSTATION";
    r.status = 3;
    r.pid = uint32_t(getpid());
    return r;
}

// One packed record: the 88-byte reply block of NetServiceInstall.
void install_block(unsigned char out[88], const ServiceRecord *s) {
    memset(out, 0, 88);
    snprintf(reinterpret_cast<char *>(out), 16, "%s", s->name ? s->name : "");
    st16(out + 16, s->status);
    st32(out + 18, s->code);
    st16(out + 22, s->pid);
    snprintf(reinterpret_cast<char *>(out + 24), 64, "%s", s->text ? s->text : "");
}

} // namespace

int (*svc_ctrlsend)(int type, const void *payload, uint32_t len, const unsigned char **answer,
                    uint32_t *alen) = ctrl_send;

int svc_refresh(SmbRequest *) {
    uint32_t now = change_count();
    if (cache.valid && cache.block && cache.gen == now)
        return 0;
    const unsigned char *answer = nullptr;
    uint32_t len = 0;
    if (svc_ctrlsend(_mcp_GETSVC, nullptr, 0, &answer, &len) != 0)
        return -1;
    unsigned char *block = static_cast<unsigned char *>(lmmalloc(len + kTail));
    if (!block)
        return -1;
    if (len)
        memcpy(block, answer, len);
    memset(block + len, 0, kTail);
    std::vector<ServiceRecord> recs;
    // Records follow each other by their length; a length of 0, or one that leaves the answer,
    // ends the walk.
    for (uint32_t at = 0; at + SVC_FIXED <= len;) {
        uint32_t n = ld32(block + at);
        if (n == 0 || n > len - at)
            break;
        ServiceRecord rec;
        if (svc_unpack(block + at, n, &rec) != 0)
            break;
        recs.push_back(rec);
        at += n;
    }
    lmfree(cache.block);
    cache.block = block;
    cache.recs.swap(recs);
    cache.gen = now;
    cache.valid = true;
    return 0;
}

const ServiceRecord *svc_list(SmbRequest *req) {
    if (svc_refresh(req) != 0 || cache.recs.empty())
        return nullptr;
    return &cache.recs[0];
}

const ServiceRecord *svc_find(SmbRequest *req, const char *name) {
    if (!name || svc_refresh(req) != 0)
        return nullptr;
    for (const ServiceRecord &r : cache.recs)
        if (strcasecmp(r.name, name) == 0)
            return &r;
    return nullptr;
}

int svc_total(SmbRequest *req) {
    return svc_refresh(req) != 0 ? 0 : int(cache.recs.size());
}

int svc_count(SmbRequest *req) {
    if (svc_refresh(req) != 0)
        return 0;
    int n = 0;
    for (const ServiceRecord &r : cache.recs)
        n += (r.status & kInstallMask) != 0;
    return n;
}

void svc_invalidate(void) {
    cache.valid = false;
}

int svc_update(SmbRequest *, ServiceRecord *rec) {
    if (!rec || !rec->name)
        return -1;
    // A record without a display name of its own carries its service name there once packed.
    if ((!rec->display || !*rec->display || strcmp(rec->display, rec->name) == 0) &&
        display_of(rec->name))
        rec->display = display_of(rec->name);
    unsigned char *packed = nullptr;
    if (svc_pack(rec, &packed) != 0)
        return -1;
    const unsigned char *answer = nullptr;
    uint32_t alen = 0;
    int rc = svc_ctrlsend(_mcp_SETSVC, packed, ld32(packed), &answer, &alen);
    lmfree(packed);
    if (rc != 0)
        return -1;
    cache.valid = false;
    return 0;
}

// The fetch of a record already packed (the caller keeps the packed block).
static int fetch_packed(const unsigned char *packed, ServiceRecord *out, unsigned char **block) {
    *block = nullptr;
    const unsigned char *answer = nullptr;
    uint32_t alen = 0;
    if (svc_ctrlsend(_mcp_GETSVC, packed, ld32(packed), &answer, &alen) != 0)
        return -1;
    if (alen < SVC_FIXED || !answer || ld32(answer) != alen)
        return -1;
    unsigned char *copy = static_cast<unsigned char *>(lmmalloc(alen));
    if (!copy)
        return -1;
    memcpy(copy, answer, alen);
    if (svc_unpack(copy, alen, out) != 0) {
        lmfree(copy);
        return -1;
    }
    *block = copy;
    return 0;
}

int svc_fetch(SmbRequest *, const ServiceRecord *rec, ServiceRecord *out, unsigned char **block) {
    *block = nullptr;
    unsigned char *packed = nullptr;
    if (!rec || svc_pack(rec, &packed) != 0)
        return -1;
    int rc = fetch_packed(packed, out, block);
    lmfree(packed);
    return rc;
}

int svc_start(SmbRequest *, const char *name) {
    IniKeyId id = name ? Ini_mkey("services", name) : 0;
    if (id == 0 || id == INI_NOKEY)
        return 2185;
    const char *v = Ini_str_value(id);
    if (!v || !*v)
        return 2188;
    char cmd[1025];
    int n = snprintf(cmd, sizeof cmd, "%s/service/%s", getozkpath(), v);
    if (n < 0 || size_t(n) >= sizeof cmd || access(cmd, F_OK) != 0)
        return 2188;
    return task_system(cmd, nullptr, 0, 0) == 0 ? 0 : 2140;
}

int svc_install(SmbRequest *req, const char *name) {
    if (!name || !*name || strlen(name) > 15)
        return 2185;
    if (ScAccessCheckByName(name, 0x10, 1) != 0)
        return 5;
    if (svc_refresh(req) != 0)
        return 2140;
    ServiceRecord rec;
    const ServiceRecord *found = svc_find(req, name);
    if (found && (found->status & kInstallMask) != 0)
        return 2182;
    if (found) {
        rec = *found;
    } else {
        svc_init(&rec);
        rec.name = name;
    }
    // Packed now: starting the program pauses this task, and another may refresh the cache.
    unsigned char *packed = nullptr;
    if (svc_pack(&rec, &packed) != 0)
        return 2140;
    int rc = 0;
    switch (special(name)) {
    case kNetlogon:
        netlogon_message(102);
        break;
    case kTimesource:
        set_servertype_bit(kTimeSource, true);
        break;
    case kEventlog:
        set_eventlog_state(3);
        break;
    default:
        rc = svc_start(req, name);
        break;
    }
    if (rc == 0) {
        ServiceRecord got;
        unsigned char *block = nullptr;
        rc = fetch_packed(packed, &got, &block) == 0 ? 0 : 2140;
        // ozk.ctrl answers with an empty name when no status report came within its wait: the
        // service did not respond, and the start is no success.
        if (rc == 0 && (!got.name || !*got.name))
            rc = 2186;
        lmfree(block);
        cache.valid = false;
    }
    lmfree(packed);
    return rc;
}

int svc_control(SmbRequest *req, const char *name, int opcode, int, ServiceRecord *out,
                unsigned char **owned) {
    *owned = nullptr;
    if (!name || !*name || strlen(name) > 15)
        return 2185;
    uint32_t mask = opcode == 0                  ? 0x80
                    : opcode == 1 || opcode == 2 ? 0x40
                    : opcode == 3                ? 0x20
                                                 : 0x100;
    if (ScAccessCheckByName(name, mask, 1) != 0)
        return 5;
    if (svc_refresh(req) != 0)
        return 2140;
    const ServiceRecord *found = svc_find(req, name);
    if (!found) {
        if (strcmp(name, "WORKSTATION") != 0)
            return 2184;
        if (opcode != 0)
            return 2191;
        *out = workstation_record();
        return 0;
    }
    // The cached record: changed in place before it is stored, so the answer shows the change.
    ServiceRecord *s = const_cast<ServiceRecord *>(found);
    if (opcode != 0 && (s->status & kInstallMask) == 0)
        return 2184;
    Special kind = special(s->name);
    bool sent = false;
    // A process that is gone (or never reported) loses its install state.
    auto gone = [&](int status) {
        s->status &= ~kInstallMask;
        return svc_update(req, s) != 0 ? 2140 : status;
    };
    switch (opcode) {
    case 0:
        break;
    case 1:
        if (!(s->status & kMayPause))
            return 2191;
        if ((s->status & kPauseMask) == kPauseMask)
            break;
        if (kind == kNetlogon) {
            netlogon_message(104);
            sent = true;
        } else if (kind == kServer) {
            set_paused(true);
            s->status |= kPauseMask;
            if (svc_update(req, s) != 0)
                return 2140;
        } else if (signal_service(s, SIGSYS) != 0) {
            return gone(2184);
        } else {
            sent = true;
        }
        break;
    case 2:
        if (!(s->status & kMayPause))
            return 2191;
        if ((s->status & kPauseMask) == 0)
            break;
        if (kind == kNetlogon) {
            netlogon_message(105);
            sent = true;
        } else if (kind == kServer) {
            set_paused(false);
            s->status &= ~kPauseMask;
            if (svc_update(req, s) != 0)
                return 2140;
        } else if (signal_service(s, SIGUSR2) != 0) {
            return gone(2184);
        } else {
            sent = true;
        }
        break;
    case 3:
        if (!(s->status & kMayStop))
            return 2191;
        if ((s->status & kInstallMask) == 2)
            return 2189;
        switch (kind) {
        case kNetlogon:
            netlogon_message(103);
            sent = true;
            break;
        case kEventlog:
            set_eventlog_state(0);
            s->status &= ~kInstallMask;
            svc_update(req, s);
            break;
        case kAlerter: {
            const char stop = 0x75;
            DosWriteMailslot(ALERT_MAILSLOT, &stop, 1, 0, 2, 0);
            sent = true;
            break;
        }
        case kTimesource:
            set_servertype_bit(kTimeSource, false);
            s->status &= ~kInstallMask;
            svc_update(req, s);
            break;
        case kServer:
            s->status &= ~kInstallMask;
            if (svc_update(req, s) != 0)
                return 2140;
            // Answered first: the control daemon ends the whole server.
            schedule_server_kill(s->pid);
            break;
        default:
            if (signal_service(s, SIGTERM) != 0)
                return gone(2190);
            sent = true;
            break;
        }
        break;
    default:
        return 2140;
    }
    if (sent) {
        if (svc_fetch(req, s, out, owned) != 0)
            return 2140;
    } else {
        *out = *s;
    }
    if (!out->name || !*out->name) {
        lmfree(*owned);
        *owned = nullptr;
        return 2186;
    }
    return 0;
}

int rap_serviceenum(SmbRequest *req) {
    uint32_t b = base(req);
    int level = rap_arg(req, b);
    uint16_t buflen = rap_arg(req, b + 1);
    if (level > 2)
        return rap_replystatus(req, 124);
    if (ScAccessCheckByName("ServicesActive", 4, 0) != 0)
        return rap_replystatus(req, 5);
    if (svc_refresh(req) != 0)
        return rap_replystatus(req, 2140);
    std::vector<RapRecord> recs;
    uint16_t count = 0;
    for (const ServiceRecord &s : cache.recs) {
        if ((s.status & kInstallMask) == 0)
            continue;
        count++;
        if (!buflen)
            continue;
        RapRecord r;
        r.b(s.name, 16);
        if (level >= 1) {
            r.w(uint16_t(s.status));
            r.d(s.code);
            r.w(uint16_t(s.pid));
        }
        if (level == 2)
            r.b(s.text ? s.text : "", 64);
        recs.push_back(std::move(r));
    }
    return rap_replyrecords(req, {count}, recs);
}

int rap_serviceinstall(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = service_name(req, b);
    if (!name)
        return rap_replystatus(req, 2185);
    int rc = svc_install(req, name);
    if (rc != 0)
        return rap_replystatus(req, rc);
    const ServiceRecord *s = svc_find(req, name);
    if (!s)
        return rap_replystatus(req, 2140);
    unsigned char *block = static_cast<unsigned char *>(lmmalloc(88));
    if (!block) {
        seterror(0xC0000205, 1, 8);
        return -1;
    }
    install_block(block, s);
    uint32_t ref = rap_regblock(req, block, 88);
    rc = ref ? rap_replyrecord(req, {uint16_t(ref), uint16_t(ref >> 16)}, nullptr)
             : rap_replystatus(req, 2140);
    lmfree(block);
    return rc;
}

int rap_servicecontrol(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = service_name(req, b);
    if (!name)
        return rap_replystatus(req, 87);
    int opcode = rap_arg(req, b + 2) & 0xFF;
    int arg = rap_arg(req, b + 3) & 0xFF;
    uint16_t buflen = rap_arg(req, b + 4);
    ServiceRecord s;
    unsigned char *owned = nullptr;
    int rc = svc_control(req, name, opcode, arg, &s, &owned);
    if (rc != 0)
        return rap_replystatus(req, rc);
    RapRecord r;
    r.b(name, 16);
    r.w(uint16_t(s.status));
    r.d(s.code);
    r.w(uint16_t(s.pid));
    r.b(s.text ? s.text : "", 64);
    lmfree(owned);
    return rap_replyrecord(req, {}, buflen ? &r : nullptr);
}

int rap_servicegetinfo(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = service_name(req, b);
    if (!name)
        return rap_replystatus(req, 87);
    int level = rap_arg(req, b + 2);
    uint16_t buflen = rap_arg(req, b + 3);
    if (level > 2)
        return rap_replystatus(req, 124);
    if (ScAccessCheckByName(name, level == 0 ? 0x1 : 0x4, 1) != 0)
        return rap_replystatus(req, 5);
    if (svc_refresh(req) != 0)
        return rap_replystatus(req, 2140);
    const ServiceRecord *s = svc_find(req, name);
    if (!s || (s->status & kInstallMask) == 0)
        return rap_replystatus(req, 2184);
    RapRecord r;
    r.b(s->name, 16);
    if (level >= 1) {
        r.w(uint16_t(s->status));
        r.d(s->code);
        r.w(uint16_t(s->pid));
    }
    if (level == 2)
        r.b(s->text ? s->text : "", 64);
    return rap_replyrecord(req, {kFixed[level]}, buflen ? &r : nullptr);
}
