// ozk.repl: start-up values of the service frame, the queues REGQ, EXPORTQ, PULSEQ, IMPORTQ and
// CLIENTQ with their tasks, the three mailslots, the timers of the exporter and the importer and
// the role switch.
#include "replsvc.h"

#include "replcnf.h"
#include "replcopy.h"
#include "replexp.h"
#include "replimp.h"
#include "replmsg.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsi.h"
#include "core/ntacl.h"
#include "core/ntstring.h"
#include "core/mailslot.h"
#include "core/netapi.h"
#include "core/redir.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/wksta.h"
#include "secstore/acl.h"
#include "secstore/registry.h"
#include "secstore/security.h"
#include "secstore/share.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

#include <ctype.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

namespace {

const uint32_t KEY_READ_ACCESS = 0x20019;
const uint32_t KEY_ALL_ACCESS = 0xF003F;

// Filled once by setup. The role, account and password come from this copy, while read_export
// reads the timers afresh into a local one.
ReplConfig cfg;
ReplImportConfig import_cfg;
bool set_uid = false; // this process logged on with NetWkstaSetUID for the message
ReplExporter exporter;
ReplImporter importer;
// Set by setup and repl_switch_role. The tasks test it after taking an item, since items queued
// before a switch are still delivered after it.
uint32_t role = REPL_ROLE_IMPORT;
bool import_started = false;

TaskQueue *regq = nullptr, *exportq = nullptr, *pulseq = nullptr, *importq = nullptr,
          *clientq = nullptr;
int reg_slot = -1, mas_slot = -1, cli_slot = -1;
bool mas_polled = false, cli_polled = false;
Callout *scan_timer = nullptr;

// Importer timers by id, and the items they put on CLIENTQ.
struct ClientItem {
    // For the other kinds this is the REPL_T_ number, and dir and master are used instead of msg.
    int kind = 0; // 0: a received message
    std::string dir, master;
    std::vector<unsigned char> msg;
};
struct ImportTimer {
    uint32_t id;
    ClientItem *item;
    Callout *callout;
};
// An entry owns its item until import_fire passes it to CLIENTQ or timer_cancel frees it. Callouts
// carry the id rather than a pointer, so a lookup tells whether the timer is still wanted.
std::map<uint32_t, ImportTimer> import_timers;
uint32_t next_timer_id = 1;

[[noreturn]] void fatal(const ReplFatal &f) {
    svcd_fatal(f.event, f.insert.empty() ? nullptr : f.insert.c_str(), nullptr);
}

std::string shm_text(int off, int size) {
    // Without the shared memory segment the name is empty. The length is bounded by the field size
    // because a full field may have no terminator.
    if (Scnts == nullptr)
        return "";
    return std::string((const char *)Scnts + off, strnlen((const char *)Scnts + off, (size_t)size));
}

// tm_gmtoff counts seconds east of UTC, while the checksum code wants seconds west: one hour east
// of UTC gives -3600. It is worked out anew at each call, so daylight saving is followed.
long own_zone() {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    return -tm.tm_gmtoff;
}

// A string value of a directory under Exports or Imports: 0, 2 when it has none, else the status.
int dir_value(const char *key_path, const std::string &dir, std::string *value) {
    REGISTRY_HANDLE *key = nullptr;
    // Without an open registry the directory counts as having no value.
    if (svcd_hklm() == nullptr)
        return 2;
    uint32_t st = T_RegOpenKeyEx(svcd_hklm(), key_path, 0, KEY_READ_ACCESS, &key);
    if (st != 0)
        return (int)st;
    char buf[512] = {};
    // One byte less than the buffer is offered, so the zeroed last byte stays a terminator.
    uint32_t type = 0, len = sizeof buf - 1;
    st = T_RegQueryValueEx(key, dir.c_str(), nullptr, &type, buf, &len);
    T_RegCloseKey(key);
    if (st != 0)
        return (int)st;
    // Stored data may or may not include its NUL, so the text ends at the first NUL or at the
    // returned length.
    value->assign(buf, strnlen(buf, len));
    return 0;
}

int dir_write(const char *key_path, const std::string &dir, const std::string &value) {
    REGISTRY_HANDLE *key = nullptr;
    if (svcd_hklm() == nullptr)
        return 2;
    uint32_t st = T_RegOpenKeyEx(svcd_hklm(), key_path, 0, KEY_ALL_ACCESS, &key);
    if (st != 0)
        return (int)st;
    // The stored length includes the terminating NUL.
    st = T_RegSetValueEx(key, dir.c_str(), 0, REG_SZ, value.c_str(), (uint32_t)value.size() + 1);
    T_RegCloseKey(key);
    return (int)st;
}

int exports_value(void *, const std::string &dir, std::string *value) {
    return dir_value(REPL_EXPORTS, dir, value);
}
void exports_write(void *, const std::string &dir, const std::string &value) {
    // The exporter's table has no way to return a status for this write, so a failure shows only
    // in the trace; imports_write passes its status on.
    if (int st = dir_write(REPL_EXPORTS, dir, value); st != 0)
        OZK_TRACE("repl: Exports %s not written (%d)\n", dir.c_str(), st);
}
int imports_value(void *, const std::string &dir, std::string *value) {
    return dir_value(REPL_IMPORTS, dir, value);
}
int imports_write(void *, const std::string &dir, const std::string &value) {
    return dir_write(REPL_IMPORTS, dir, value);
}
time_t clock_now(void *) {
    return time(nullptr);
}
long zone_now(void *) {
    return own_zone();
}

// ---- the share REPL$ and the ACLs of the export tree -----------------------------------------

bool share_made = false;

// Replicator, S-1-5-32-552.
struct {
    // The SID initialiser holds one sub-authority, 32. The field after it supplies the second,
    // 552, so the two must stay adjacent and the count must stay 2.
    SID sid;
    uint32_t more;
} replicator_sid_buf = {{SID_REVISION, 2, {{0, 0, 0, 0, 0, 5}}, {32}}, 552};
PSID ReplicatorSid = &replicator_sid_buf.sid;

const uint32_t FULL = 0x001F01FF, CHANGE = 0x001301BF, READ_EXECUTE = 0x001200A9;
const uint8_t INHERIT = 0x03; // object and container inherit

// The export directory's (and "scripts"'s) descriptor in place of the one in the ACL store.
bool assign_dir(const std::string &path, const ACE_TEMPLATE *aces, uint32_t count) {
    // The old descriptor is removed first, and its status is ignored because there may be none
    // yet.
    AclDeleteSD(path.c_str(), nullptr, nullptr, &SeSystemSubject);
    PSECURITY_DESCRIPTOR sd = nullptr;
    NTSTATUS st =
        NetpCreateSecurityDescriptor(aces, count, SeAliasAdminsSid, SeAliasAdminsSid, &sd);
    if (st == 0) {
        st = AclAssignSD(path.c_str(), nullptr, nullptr, &SeSystemSubject, sd, 1, &SepFileMapping,
                         0);
        // Freed whether or not the assignment worked; when the creation fails there is nothing to
        // assign.
        lmfree(sd);
    }
    if (st != 0) {
        repl_event(3212, path.c_str());
        return false;
    }
    return true;
}

// Shares the export path as REPL$ (made anew each time) and sets the ACLs of the share, the
// export directory and its "scripts"; false when the set-up failed.
bool setup_share(const std::string &export_path) {
    if (!SepVariableInitialization())
        return false;
    if (Scnts != nullptr)
        VapfUseSharedMemoryLocking = 1;
    Share_close();
    if (Share_open(SHARE_OPEN_CREATE_ON_FAIL | 2) != 1)
        svcd_fatal(6014, nullptr);
    SHAREENTRY *e = Share_se_alloc();
    if (e == nullptr) {
        repl_event(6082, "REPL$");
        return false;
    }
    bool ok = true;
    // An existing REPL$ entry is deleted so that a changed export path takes effect. If it cannot
    // be deleted, no new entry is written and the set-up fails.
    if (Share_read_sharename("REPL$", e) == 1 && Share_delete_sharename("REPL$") != 1)
        ok = false;
    if (ok) {
        // The look-up above used the same entry as its buffer, so it is cleared before the new
        // share is filled in.
        memset(e, 0, sizeof *e);
        strcpy(e->sharename, "REPL$");
        e->type = 0;
        snprintf(e->physname, sizeof e->physname, "%s", export_path.c_str());
        e->perm = 1;
        e->maxusers = 0xFFFF;
        strcpy(e->remark, "REPL MASTER");
        if (Share_write_new(e, 0) != 1) {
            repl_event(6082, "REPL$");
            ok = false;
        }
    }
    // The entry is freed and the share file closed on success and failure alike, before the result
    // is looked at.
    Share_se_free(e);
    Share_close();
    if (!ok)
        return false;
    // Set before the ACL steps, so delete_share removes the share even when one of them fails.
    share_made = true;
    if (AclOpen(0) != 0)
        svcd_fatal(3212, nullptr);
    ACE_TEMPLATE share_aces[] = {
        {0, 0, 0, FULL, &SeAliasAdminsSid},     {0, 0, 0, FULL, &SeAliasSystemOpsSid},
        {0, 0, 0, FULL, &SeAliasPowerUsersSid}, {0, 0, 0, FULL, &ReplicatorSid},
        {0, 0, 0, READ_EXECUTE, &SeWorldSid},
    };
    char acl_path[ACL_MAX_PATH + 1];
    RtlCreateShareAclPath(acl_path, "REPL$");
    // A failure here skips the directory descriptors below but still reaches AclClose.
    if (SetupFilePathSecurity(acl_path, share_aces, 5, SeAliasAdminsSid, SeAliasAdminsSid) != 0) {
        repl_event(3212, acl_path);
        ok = false;
    }
    // A server that is no domain controller (product type 3, ServerNT) has no Server Operators:
    // Power Users take their place, as in the print module's templates.
    PSID *ops = Scnts != nullptr && shm_get32(Scnts + SC_PRODUCTTYPE) == 3 ? &SeAliasPowerUsersSid
                                                                           : &SeAliasSystemOpsSid;
    ACE_TEMPLATE export_aces[] = {
        {0, 0, INHERIT, FULL, &SeAliasAdminsSid},
        {0, 0, INHERIT, CHANGE, ops},
        {0, 0, INHERIT, FULL, &SeCreatorOwnerSid},
        {0, 0, INHERIT, CHANGE, &ReplicatorSid},
    };
    ACE_TEMPLATE scripts_aces[] = {
        {0, 0, INHERIT, FULL, &SeAliasAdminsSid},   {0, 0, INHERIT, CHANGE, ops},
        {0, 0, INHERIT, READ_EXECUTE, &SeWorldSid}, {0, 0, INHERIT, FULL, &SeCreatorOwnerSid},
        {0, 0, INHERIT, CHANGE, &ReplicatorSid},
    };
    // The count given to assign_dir must match its template array. "scripts" is tried only after
    // the export directory succeeded, and a false result makes read_export stop the service.
    if (ok)
        ok = assign_dir(export_path, export_aces, 4) &&
             assign_dir(export_path + "/scripts", scripts_aces, 5);
    AclClose();
    return ok;
}

void delete_share() {
    if (!share_made)
        return;
    // Cleared first, so a second call does nothing until setup_share has made the share again.
    share_made = false;
    if (Share_open(2) == 1) {
        Share_delete_sharename("REPL$");
        Share_close();
    }
}

// The export configuration, read at start, at a switch that adds exporting, before every scan
// and every question.
void read_export() {
    ReplExportConfig ec;
    ReplFatal f = replcnf_read_export(svcd_hklm(), &ec);
    if (f.event != 0)
        fatal(f);
    // The timers are read again too: a guard over half the interval stops the service here as
    // it does at start.
    ReplConfig now;
    // The computer and domain names come from cfg, and only the timer values of the result are
    // taken over. A changed role in the registry therefore has no effect here.
    f = replcnf_read(svcd_hklm(), cfg.computer.c_str(), cfg.domain.c_str(), &now);
    if (f.event != 0)
        fatal(f);
    exporter.guard = now.guard;
    exporter.interval = now.interval;
    exporter.pulse = now.pulse;
    exporter.random = now.random;
    exporter.raw_interval = now.raw_interval;
    exporter.export_path = ec.path.unix_path;
    exporter.list = ec.list;
    // Runs after the new timers, path and list are in place, since the exporter structure is all
    // it is given.
    replexp_configure(&exporter);
    if (!setup_share(exporter.export_path))
        svcd_fatal(6096, nullptr);
}

void read_import() {
    ReplImportConfig ic;
    // Read into a local first: a configuration error ends the service before the importer's path
    // or list has changed.
    ReplFatal f = replcnf_read_import(svcd_hklm(), &ic);
    if (f.event != 0)
        fatal(f);
    importer.import_path = ic.path.unix_path;
    importer.list = ic.list;
    import_cfg = ic;
}

// ---- exporter: PULSEQ timers and the PULSE and EXPORT tasks ---------------------------------

void scan_fire(void *arg);

// A timer with arg 0 means a scan right away: request 1 goes on PULSEQ and no callout is started.
// Otherwise arg is the request that scan_fire will queue, 1 for a scan and 2 for a guard. The old
// scan_timer pointer is overwritten, so none may still be pending.
void set_timer(const ReplTimer &t) {
    if (t.arg == 0) {
        queue_put(pulseq, 1, 0);
        return;
    }
    scan_timer = callout_add(scan_fire, (void *)(intptr_t)t.arg, (int)t.delay, 0);
}

void cancel_scan() {
    if (scan_timer != nullptr)
        callout_deleteid(scan_timer);
    scan_timer = nullptr;
}

void scan_fire(void *arg) {
    // The callout that is firing is spent, so its pointer is dropped before set_timer can store a
    // new one or cancel_scan can try to delete it.
    scan_timer = nullptr;
    intptr_t kind = (intptr_t)arg;
    queue_put(pulseq, kind, 0);
    // After a guard the next timer is started here, without waiting for pulse_task to handle
    // request 2. After a scan request, pulse_task starts it from the result of replexp_scan.
    if (kind == 2)
        set_timer(replexp_after_guard(&exporter));
}

void pulse_task() {
    task_set_name("PULSE");
    for (;;) {
        intptr_t req = 0, unused = 0;
        queue_get(pulseq, &req, &unused);
        if (role == REPL_ROLE_IMPORT)
            continue; // a request queued before the switch
        // Done for each request, so changes to the registry's export settings apply from the next
        // scan or guard without a restart.
        read_export();
        if (req == 1) {
            // set_timer will overwrite scan_timer. A callout still pending would then fire as
            // well, with no pointer left to cancel it.
            cancel_scan();
            set_timer(replexp_scan(&exporter));
        } else if (req == 2) {
            replexp_guard(&exporter);
        }
    }
}

// One message of a polled mailslot, or -1 (a poll error stops polling it).
int read_slot(int fd, int events, unsigned char *buf, uint16_t size) {
    if (events & (POLLERR | POLLHUP | POLLNVAL)) {
        OZK_TRACE("repl: poll error %#x on mailslot %d\n", (unsigned)events, fd);
        fpoll_delete(fd);
        return -1;
    }
    uint16_t n = 0, next = 0, prio = 0;
    int st = DosReadMailslot(fd, (char *)buf, &n, &next, &prio, 0);
    if (st != 0) {
        // Status 95 ends the read without an event; any other failure is reported as 3212 with its
        // number. Both give -1, and polling goes on.
        if (st != 95) {
            std::string num = std::to_string(st);
            repl_event(3212, num.c_str());
        }
        return -1;
    }
    (void)size;
    return n;
}

void export_task() {
    task_set_name("EXPORT");
    static unsigned char buf[REPL_MAS_MSGSIZE];
    for (;;) {
        intptr_t fd = -1, events = 0;
        queue_get(exportq, &fd, &events);
        // The message is read before the role is tested, so one that arrived just before a switch
        // is taken out of the slot and then dropped.
        int n = read_slot((int)fd, (int)events, buf, sizeof buf);
        if (n < 0 || role == REPL_ROLE_IMPORT)
            continue;
        read_export();
        replexp_question(&exporter, buf, (size_t)n);
    }
}

// ---- importer: CLIENTQ timers and the IMPORT and CLIENT tasks ---------------------------------

void import_fire(void *arg) {
    uint32_t id = (uint32_t)(uintptr_t)arg;
    // The id is missing when the timer was cancelled or the table was cleared; its item is gone by
    // then, so nothing may be queued.
    auto it = import_timers.find(id);
    if (it == import_timers.end())
        return;
    ClientItem *item = it->second.item;
    import_timers.erase(it);
    // From here the item belongs to CLIENTQ and client_task frees it. A result of 0 means it was
    // not queued, so it must be freed here.
    if (queue_put(clientq, item->kind, (intptr_t)item) == 0)
        delete item;
}

uint32_t start_timer(ClientItem *item, uint32_t delay) {
    uint32_t id = next_timer_id++;
    // After the counter wraps, 0 is skipped because the import directory records use it for "no
    // timer".
    if (id == 0)
        id = next_timer_id++;
    Callout *c = callout_add(import_fire, (void *)(uintptr_t)id, (int)delay, 0);
    import_timers[id] = ImportTimer{id, item, c};
    return id;
}

uint32_t timer_set(void *, int kind, const std::string &dir, const std::string &master,
                   uint32_t delay) {
    ClientItem *item = new ClientItem;
    item->kind = kind;
    item->dir = dir;
    item->master = master;
    return start_timer(item, delay);
}

void timer_cancel(void *, uint32_t id) {
    auto it = import_timers.find(id);
    // An unknown id belongs to a timer that has already fired. Its item may be waiting on CLIENTQ
    // and cannot be called back from here, so replimp_timer can still receive it.
    if (it == import_timers.end())
        return;
    callout_deleteid(it->second.callout);
    delete it->second.item;
    import_timers.erase(it);
}

// The master's offset from its time of day, in seconds west of UTC. Its server answers only a
// logged-on session, and the importer logs on only to copy: a zone learnt then is kept for the
// comparisons of later messages, and a zone that changed since (daylight saving) makes one copy
// that learns it again.
std::map<std::string, long> known_zones;

bool master_zone(void *, const std::string &master, long *zone) {
    // Names are kept in upper case so that the same master written in different case shares one
    // entry.
    std::string key = master;
    for (char &c : key)
        c = char(toupper((unsigned char)c));
    time_of_day_info tod = {};
    // The zone is a signed 16-bit number of minutes, with 0xFFFF meaning unknown. 0xFFC4 is -60
    // minutes and gives -3600 seconds.
    if (NetRemoteTOD(("\\\\" + master).c_str(), (char *)&tod, sizeof tod) == 0 &&
        tod.tod_timezone != 0xFFFF) {
        *zone = (long)(int16_t)tod.tod_timezone * 60;
        known_zones[key] = *zone;
        return true;
    }
    // The master did not answer or gave no zone, so the last one learnt is used. False is returned
    // only when none was ever learnt.
    auto it = known_zones.find(key);
    if (it == known_zones.end())
        return false;
    *zone = it->second;
    return true;
}

// Before the first copy of a message: copy under the user logged on at this host (TryUser 1),
// else log on as the service account or, without one, as the computer.
int logon(void *, ReplImporter *imp, ReplImportDir *d) {
    char buf[1024];
    uint16_t needed = 0;
    unsigned st = NetWkstaGetInfo(nullptr, 10, buf, sizeof buf, &needed);
    if (st != 0) {
        std::string num = std::to_string(st);
        repl_event(3212, num.c_str());
        return 1;
    }
    const wksta_info_10 *w = (const wksta_info_10 *)buf;
    if (w->wki10_username != nullptr && w->wki10_username[0] != '\0') {
        // set_uid stays false on this path, so logoff leaves the user's own session alone.
        if (cfg.try_user)
            return 0;
        replimp_set_status(imp, d, REPL_ST_NO_SYNC);
        // The bit limits event 3216 to one per directory for as long as it stays set; the status
        // is set on each attempt.
        if (!(d->reported & REPL_EV_BUSY)) {
            d->reported |= REPL_EV_BUSY;
            repl_event(3216, w->wki10_username);
        }
        return 1;
    }
    std::string user = cfg.account.empty() ? cfg.computer : cfg.account;
    if (size_t slash = user.find('\\'); slash != std::string::npos)
        user = user.substr(slash + 1);
    const char *password = cfg.account.empty() ? "" : cfg.password.c_str();
    if (NetWkstaSetUID(nullptr, user.c_str(), password, "", 0) != 0) {
        if (!(d->reported & REPL_EV_3211)) {
            d->reported |= REPL_EV_3211;
            repl_event(3211, user.c_str(), cfg.computer.c_str());
        }
        return 1;
    }
    // Tells logoff that this log-on is the service's own and has to be ended.
    set_uid = true;
    return 0;
}

void logoff(void *) {
    // Without the flag the session belongs to the user at this host, or the log-on never
    // succeeded, and nothing is ended.
    if (set_uid)
        NetWkstaSetUID(nullptr, nullptr, nullptr, nullptr, 3);
    set_uid = false;
}

// The master's REPL$ through the redirector.
int remote_open(void *, const char *path, void **file) {
    uint16_t handle = 0, action = 0, ftype = 0;
    int st = openX(path, &handle, 0, 1, 0, &action, &ftype, 0);
    if (st != 0)
        return st;
    *file = (void *)(uintptr_t)handle;
    // The 16-bit handle itself travels in the pointer, so there is no memory to free and
    // remote_close just casts it back.
    return 0;
}
int remote_read(void *file, void *buf, uint32_t n, uint32_t *got) {
    uint16_t remaining = 0;
    return readX((uint16_t)(uintptr_t)file, buf, n, got, &remaining);
}
void remote_close(void *file) {
    closeX((uint16_t)(uintptr_t)file);
}

// Whether the server has a file under the local path open: NetFileEnum with the path in the
// client form the server lists opens in (C:\DIR\...). A server that cannot answer is
// traced and taken as having none.
bool open_files(void *, const std::string &path) {
    // The UNIX path /srv/import is asked for as C:\srv\import.
    std::string base = "C:" + path;
    for (char &c : base)
        if (c == '/')
            c = '\\';
    char buf[4096];
    uint16_t read = 0, total = 0;
    unsigned st = NetFileEnum(nullptr, base.c_str(), 0, buf, sizeof buf, &read, &total);
    // 234 means that more entries exist than the buffer holds. That is good enough, because only
    // the total is used and not the entries.
    if (st != 0 && st != 234) {
        OZK_TRACE("repl: NetFileEnum %s: %u, open files not checked\n", base.c_str(), st);
        return false;
    }
    return total > 0;
}

int copy(void *, ReplImporter *imp, ReplImportDir *d, uint32_t sum, int16_t count,
         uint32_t *got_sum, int16_t *got_count) {
    ReplCopyJob job;
    job.src = ReplSource{nullptr, &repl_redir_lister, remote_open, remote_read, remote_close};
    // For the master SRV and the directory scripts this is \\SRV\REPL$\scripts.
    job.remote = "\\\\" + d->master + "\\REPL$\\" + d->name;
    job.import_path = imp->import_path;
    job.name = d->name;
    job.extent = d->extent;
    // With no zone known for the master, its listing is read as if it were in this host's zone.
    if (!master_zone(nullptr, d->master, &job.zone))
        job.zone = own_zone();
    job.server_zone = imp->env.server_zone;
    job.expected_sum = sum;
    job.expected_count = count;
    job.guard = d->guard;
    job.master = d->master;
    // An owner or group that is not configured leaves the job's default in place; the same holds
    // for the three settings below.
    if (!import_cfg.dir_owner.empty())
        job.dir_owner = import_cfg.dir_owner;
    if (!import_cfg.dir_group.empty())
        job.dir_group = import_cfg.dir_group;
    if (!import_cfg.file_owner.empty())
        job.file_owner = import_cfg.file_owner;
    if (!import_cfg.file_group.empty())
        job.file_group = import_cfg.file_group;
    job.open_files = open_files;
    // Integrity uses the same two values as extent, 1 for file and 2 for tree, hence the
    // comparison with the extent constant.
    ReplCopyResult r = d->integrity == REPL_EXTENT_TREE ? replcopy_tree(job) : replcopy_file(job);
    for (const auto &ev : r.events)
        repl_event(ev.first, ev.second.empty() ? nullptr : ev.second.c_str());
    // Tested before the status: a tree that changed during the copy is neither success nor
    // failure. The checksum and count found are handed back only in this case.
    if (r.pending) {
        *got_sum = r.sum;
        *got_count = r.count;
        return REPL_COPY_CHANGING;
    }
    return r.status == 0 ? REPL_COPY_OK : REPL_COPY_FAILED;
}

void import_task() {
    task_set_name("IMPORT");
    static unsigned char buf[REPL_CLI_MSGSIZE];
    for (;;) {
        intptr_t fd = -1, events = 0;
        queue_get(importq, &fd, &events);
        int n = read_slot((int)fd, (int)events, buf, sizeof buf);
        if (n < 0 || role == REPL_ROLE_EXPORT)
            continue;
        // Path, list and owners are read again for each message, so the acceptance of this very
        // message follows the current registry.
        read_import();
        uint32_t delay = 0;
        if (!replimp_receive(&importer, buf, (size_t)n, &delay))
            continue;
        ClientItem *item = new ClientItem;
        // The message is copied because buf is overwritten by the next read, while the item may
        // wait for its whole delay.
        item->msg.assign(buf, buf + n);
        if (delay == 0) {
            if (queue_put(clientq, 0, (intptr_t)item) == 0)
                delete item;
        } else {
            // The item keeps kind 0, so after the delay it reaches client_task just like a message
            // queued at once.
            start_timer(item, delay);
        }
    }
}

void client_task() {
    task_set_name("CLIENT");
    for (;;) {
        intptr_t kind = 0, ptr = 0;
        queue_get(clientq, &kind, &ptr);
        ClientItem *item = (ClientItem *)ptr;
        if (item == nullptr)
            continue;
        // This single task runs messages and timer items one after the other. While the role is
        // export only, they are discarded, but the item is still freed below.
        if (role != REPL_ROLE_EXPORT) {
            if (kind == 0)
                replimp_message(&importer, item->msg.data(), item->msg.size());
            else
                replimp_timer(&importer, (int)kind, item->dir, item->master);
        }
        delete item;
    }
}

// ---- the registry task and the role switch ----------------------------------------------------

void poll_slot(int fd, TaskQueue *q, bool *polled, bool on) {
    // Does nothing for a slot that was never made or is already in the wanted state, so a role
    // switch cannot add a descriptor twice or remove it twice.
    if (fd < 0 || *polled == on)
        return;
    if (on)
        fpoll_add(fd, queue_put, q, fd, POLLIN);
    else
        fpoll_delete(fd);
    *polled = on;
}

// Once per process when importing: the start-up scan of the Imports values and the recovery of
// a swap cut short.
void start_import() {
    // Comes first because the recovery and the start-up scan below work on the import path it
    // sets. It runs again at each switch to importing, unlike the rest.
    read_import();
    if (import_started)
        return;
    import_started = true;
    // Swaps cut short are put right before replimp_startup sets the status values.
    for (const auto &ev : replcopy_recover(importer.import_path))
        repl_event(ev.first, ev.second.empty() ? nullptr : ev.second.c_str());
    replimp_startup(&importer);
}

void reg_task() {
    static unsigned char buf[REPL_REG_MSGSIZE];
    for (;;) {
        intptr_t fd = -1, events = 0;
        queue_get(regq, &fd, &events);
        int n = read_slot((int)fd, (int)events, buf, sizeof buf);
        if (n < 0)
            continue;
        uint32_t to = 0;
        // A negative result is a bad message and gives event 3212, 0 asks for nothing, and a
        // positive one means that the role in to is to be taken.
        int r = replcnf_reg_message(buf, (size_t)n, &to);
        if (r < 0)
            repl_event(3212);
        else if (r > 0)
            repl_switch_role(to);
    }
}

Task *make_task(void (*entry)(void)) {
    Task *t = task_create(entry, nullptr, 0, 0);
    if (t == nullptr)
        svcd_fatal(SVCD_EV_TASK, nullptr);
    return t;
}

TaskQueue *make_queue(const char *name) {
    TaskQueue *q = queue_alloc(name);
    if (q == nullptr)
        svcd_fatal(6096, nullptr);
    return q;
}

int make_slot(const char *name, uint16_t msgsize, uint16_t slotsize) {
    int fd = -1;
    if (DosMakeMailslot(name, msgsize, slotsize, &fd) != 0)
        svcd_fatal(SVCD_EV_MAILSLOT, name, nullptr);
    return fd;
}

int setup() {
    FSI_init();
    // Must be in place before the tasks run, since copying uses this table for file attributes.
    repl_attr_ops = repl_fsi_attr_ops;
    std::string computer = shm_text(SC_COMPUTERNAME, SC_COMPUTERNAME_SIZE);
    std::string domain = shm_text(SC_DOMAINNAME, SC_DOMAINNAME_SIZE);
    ReplFatal f = replcnf_read(svcd_hklm(), computer.c_str(), domain.c_str(), &cfg);
    if (f.event != 0)
        fatal(f);
    // From here the live role is separate from cfg.role, which keeps its start-up value.
    role = cfg.role;

    exporter.env = ReplExporterEnv{nullptr,  exports_value, exports_write,     clock_now,
                                   zone_now, own_zone(),    &repl_local_lister};
    exporter.computer = cfg.computer;
    exporter.domain = cfg.domain;
    exporter.guard = cfg.guard;
    exporter.interval = cfg.interval;
    exporter.pulse = cfg.pulse;
    exporter.random = cfg.random;
    exporter.raw_interval = cfg.raw_interval;

    importer.env =
        ReplImporterEnv{nullptr,      imports_value, imports_write,     clock_now,  timer_set,
                        timer_cancel, master_zone,   zone_now,          own_zone(), logon,
                        logoff,       copy,          &repl_local_lister};
    importer.computer = cfg.computer;
    importer.domain = cfg.domain;

    // A queue is made before the task that waits on it and before its slot is polled, as both use
    // the queue pointer at once. REGQ is polled in every role, because role changes arrive through
    // it.
    regq = make_queue("REGQ");
    make_task(reg_task);
    reg_slot = make_slot(REPL_REG_SLOT, REPL_REG_MSGSIZE, REPL_REG_SLOTSIZE);
    fpoll_add(reg_slot, queue_put, regq, reg_slot, POLLIN);
    exportq = make_queue("EXPORTQ");
    make_task(export_task);
    // The exporter and importer slots are made whatever the role, but polled only when the role
    // needs them, so a later switch merely turns polling on or off.
    mas_slot = make_slot(REPL_MAS_SLOT, REPL_MAS_MSGSIZE, REPL_MAS_SLOTSIZE);
    pulseq = make_queue("PULSEQ");
    make_task(pulse_task);
    importq = make_queue("IMPORTQ");
    make_task(import_task);
    cli_slot = make_slot(REPL_CLI_SLOT, REPL_CLI_MSGSIZE, REPL_CLI_SLOTSIZE);
    clientq = make_queue("CLIENTQ");
    make_task(client_task);

    if (role != REPL_ROLE_IMPORT) {
        // The export settings and the share are ready before questions are polled for; the first
        // scan follows one second later.
        read_export();
        poll_slot(mas_slot, exportq, &mas_polled, true);
        scan_timer = callout_add(scan_fire, (void *)(intptr_t)1, 1, 0);
    }
    if (role != REPL_ROLE_EXPORT) {
        start_import();
        poll_slot(cli_slot, importq, &cli_polled, true);
    }
    return 0;
}

void stop() {
    delete_share();
    // The items of pending importer timers are freed with their timers.
    for (auto &t : import_timers) {
        // The callout is deleted before its item is freed, so it cannot fire for an item that is
        // gone.
        callout_deleteid(t.second.callout);
        delete t.second.item;
    }
    import_timers.clear();
    for (int *fd : {&reg_slot, &mas_slot, &cli_slot}) {
        if (*fd < 0)
            continue;
        // Polling ends before the slot is deleted, and the descriptor is then set to -1 so that a
        // repeated stop passes over it.
        fpoll_delete(*fd);
        DosDeleteMailslot(*fd);
        *fd = -1;
    }
}

// The other fatal signals keep their default action.
const SvcdSignal signals[] = {
    {SIGTERM, SVCD_SIG_STOP, 2},
    {SIGHUP, SVCD_SIG_STOP, 2},
    {SIGABRT, SVCD_SIG_STOP, 2},
    {0, 0, 0},
};

} // namespace

uint32_t repl_role(void) {
    return role;
}

void repl_switch_role(uint32_t to) {
    // The actions depend on both the old and the new role, so they are worked out before role is
    // overwritten. The new role is set before they run, so the tasks drop items left over from a
    // role that has ended.
    unsigned act = replcnf_role_switch(role, to);
    role = to;
    if (act & REPL_SW_POLL_CLI) {
        start_import();
        poll_slot(cli_slot, importq, &cli_polled, true);
    }
    if (act & REPL_SW_UNPOLL_CLI)
        poll_slot(cli_slot, importq, &cli_polled, false);
    if (act & REPL_SW_POLL_MAS)
        poll_slot(mas_slot, exportq, &mas_polled, true);
    if (act & REPL_SW_UNPOLL_MAS)
        poll_slot(mas_slot, exportq, &mas_polled, false);
    if (act & REPL_SW_READ_EXPORT)
        read_export();
    if (act & REPL_SW_CANCEL_SCAN)
        cancel_scan();
    if (act & REPL_SW_SCAN_TIMER) {
        // Any pending timer goes first, so that a single scan timer runs; the new one asks for a
        // scan after one second.
        cancel_scan();
        scan_timer = callout_add(scan_fire, (void *)(intptr_t)1, 1, 0);
    }
    OZK_TRACE("repl: role %u, actions %#x\n", (unsigned)to, act);
}

const SvcDaemon repl_daemon = {
    "OZK.REPL",  "REPLICATOR",
    "ozk.repl",  1,
    0,           SVCD_GUARD_LOCKFILE,
    ".LCK.repl", 6096,
    0,           SVCD_FLAG_REPLICATOR,
    2,           1,
    6096,        1,
    6096,        0,
    0,           nullptr,
    setup,       nullptr,
    stop,        nullptr,
    signals,
};
