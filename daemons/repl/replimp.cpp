// Replicator importer: records, reception, messages and timer items, statuses.
#include "replimp.h"
#include "replcnf.h"

#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/debug.h"

namespace {

// Keeps local directories in step with the exporter that is master of each. replimp_receive
// filters a raw message and gives the delay for it; replimp_message then handles it and passes
// entries to update, which compares checksums and copies what differs. Each record in imp->dirs
// names its master, and answers and gone notices count only when they come from that master.
// Silence from the master leads through the no-update, ask and give-up timers, handled by
// replimp_timer, to the release of the record. Status changes are also written to the Imports
// values, which outlast the record.
const char *const WORDS[] = {"OK.RP$", "NO_MASTR.RP$", "NO_SYNC.RP$", "NEVERREP.RP$"};

bool same(const std::string &a, const std::string &b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// A null d belongs to nobody, so callers may pass the result of replimp_find straight in.
bool owned(const ReplImportDir *d, const std::string &sender) {
    return d != nullptr && same(d->master, sender);
}

void num_event(uint32_t event, long n) {
    char num[24];
    snprintf(num, sizeof num, "%ld", n);
    repl_event(event, num);
}

ReplImportValue read_value(ReplImporter *imp, const std::string &dir, int *rc) {
    std::string text;
    *rc = imp->env.imports_value(imp->env.ctx, dir, &text);
    return replimp_parse_value(*rc == 0 ? text.c_str() : nullptr);
}

void write_value(ReplImporter *imp, const ReplImportDir *d) {
    ReplImportValue v;
    v.status = d->status;
    v.master = d->master;
    v.last_update = d->last_update;
    v.lock_count = d->lock_count;
    v.lock_time = d->lock_time;
    int rc = imp->env.imports_write(imp->env.ctx, d->name, replimp_format_value(v));
    if (rc != 0)
        num_event(3220, rc);
}

// The timers are cancelled first, so that none fires later for a new record of the same name. d is
// invalid afterwards, so callers set the status before this call.
void release(ReplImporter *imp, ReplImportDir *d) {
    if (d->no_update_timer)
        imp->env.timer_cancel(imp->env.ctx, d->no_update_timer);
    if (d->guard_timer)
        imp->env.timer_cancel(imp->env.ctx, d->guard_timer);
    for (auto it = imp->dirs.begin(); it != imp->dirs.end(); ++it) {
        if (&*it == d) {
            imp->dirs.erase(it);
            return;
        }
    }
}

void set_timer(ReplImporter *imp, ReplImportDir *d, int kind) {
    // The no-update, ask and give-up timers are stages of one chain and share a slot: setting one
    // cancels the stage that was waiting. The guard wait has its own slot and can run beside them.
    uint32_t *slot = kind == REPL_T_GUARD_WAIT ? &d->guard_timer : &d->no_update_timer;
    if (*slot)
        imp->env.timer_cancel(imp->env.ctx, *slot);
    uint32_t p = d->pulse_period, delay = 0;
    // With a pulse period of 900 the no-update, ask and give-up delays are 960, 842 and 901
    // seconds. For periods of 58 or less the ask delay is 1, since the unsigned subtraction would
    // give 0 or wrap.
    switch (kind) {
    case REPL_T_NO_UPDATE:
        delay = p + 60;
        break;
    case REPL_T_ASK:
        delay = p > 58 ? p - 58 : 1;
        break;
    case REPL_T_GIVE_UP:
        delay = p + 1;
        break;
    default:
        delay = d->guard + 1;
        break;
    }
    *slot = imp->env.timer_set(imp->env.ctx, kind, d->name, d->master, delay);
}

void ask(ReplImporter *imp, const std::string &to, uint16_t type, const std::string &dir) {
    std::vector<unsigned char> q = replmsg_query(type, imp->computer, imp->domain, dir);
    replmsg_send(to, REPL_MAS_SLOT, q.data(), q.size());
}

// Copies d expecting sum and count; logs on first when this message has not.
void copy(ReplImporter *imp, ReplImportDir *d, uint32_t sum, int16_t count) {
    // One logon serves all copies of a message. end_message undoes it, so a caller must reach that
    // call after its last copy.
    if (!imp->logged_on) {
        if (imp->env.logon(imp->env.ctx, imp, d) != 0)
            return;
        imp->logged_on = true;
    }
    uint32_t got_sum = 0;
    int16_t got_count = -1;
    int rc = imp->env.copy(imp->env.ctx, imp, d, sum, count, &got_sum, &got_count);
    if (rc == REPL_COPY_OK) {
        d->sum = sum;
        d->count = count;
        d->last_update = uint32_t(imp->env.now(imp->env.ctx));
        d->reported = 0;
        d->pending_count = -1;
        replimp_set_status(imp, d, REPL_ST_OK);
        return;
    }
    if (rc == REPL_COPY_CHANGING) {
        // The first time the exporter's tree is seen changing, wait a guard time for it.
        if (d->pending_count == -1) {
            // Keeps the pair this attempt saw; after the guard time replimp_timer copies again and
            // expects it. If the tree is still changing then, the pair is dropped and a later
            // message starts over.
            d->pending_sum = got_sum;
            d->pending_count = got_count;
            set_timer(imp, d, REPL_T_GUARD_WAIT);
        } else {
            d->pending_count = -1;
        }
    }
    replimp_set_status(imp, d, REPL_ST_NO_SYNC);
}

// The local directory of an import, made when missing; false when it cannot be used.
bool local_dir(ReplImporter *imp, const std::string &path) {
    struct stat st;
    // With lstat a symbolic link is not a directory, even if it leads to one, so an import is not
    // written through a link.
    if (lstat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (errno != ENOENT) {
        num_event(3216, errno);
        return false;
    }
    if (mkdir(path.c_str(), 0775) != 0) {
        // ENOENT here means that a parent directory is missing, which has its own event.
        if (errno == ENOENT)
            repl_event(3218, path.c_str());
        else
            num_event(3216, errno);
        return false;
    }
    // The umask may have cut the mode given to mkdir, so it is set again.
    chmod(path.c_str(), 0775);
    struct passwd *pw = getpwnam("ozkadmin");
    struct group *gr = getgrnam("DOS----");
    // An id of -1 leaves that owner or group as it is when the name is unknown on this system.
    if (pw || gr)
        (void)!lchown(path.c_str(), pw ? pw->pw_uid : uid_t(-1), gr ? gr->gr_gid : gid_t(-1));
    (void)imp;
    return true;
}

void update(ReplImporter *imp, const ReplHeader &h, const ReplPulseEntry &e) {
    int rc = 0;
    ReplImportValue v = read_value(imp, e.name, &rc);
    if (rc == 2)
        return; // not imported
    std::string path = imp->import_path + "/" + e.name;
    ReplImportDir *d = replimp_find(imp, e.name);
    bool fresh = false;
    // The first exporter heard becomes the master. Status, last update and locks come from the
    // stored value, so that write_value below keeps them.
    if (d == nullptr) {
        ReplImportDir n;
        n.name = e.name;
        n.master = h.computer;
        n.integrity = e.integrity;
        n.extent = e.extent;
        // The header's periods are multiplied by 60 to compare with a clock in seconds: 5 becomes
        // 300.
        n.interval = uint32_t(h.interval) * 60;
        n.pulse_period = uint32_t(h.pulse_period) * 60;
        n.guard = uint32_t(h.guard) * 60;
        n.random = h.random;
        n.status = v.status;
        n.last_update = v.last_update;
        n.lock_count = v.lock_count;
        n.lock_time = v.lock_time;
        imp->dirs.push_front(n);
        d = &imp->dirs.front();
        write_value(imp, d);
        fresh = true;
    } else if (d->master.empty()) {
        d->master = h.computer;
    }
    d->lock_count = v.lock_count;
    d->lock_time = v.lock_time;
    if (!local_dir(imp, path))
        return;
    // A locked directory is not touched on disk. As this precedes the master check, other
    // exporters are not noted while the lock holds.
    if (d->lock_count != 0) {
        replimp_set_status(imp, d, REPL_ST_NO_SYNC);
        return;
    }
    // Another exporter offers a directory that already has a master. The master is asked once for
    // each such rival. If it confirms, replimp_message sends the rivals a collision notice; if it
    // denies, the record is released and a later offer can make a new one with another master.
    if (!same(h.computer, d->master)) {
        for (const std::string &c : d->candidates)
            if (same(c, h.computer))
                return;
        ask(imp, d->master, REPL_MSG_ARE_YOU_MASTER, d->name);
        d->candidates.push_back(h.computer);
        return;
    }
    d->integrity = e.integrity;
    d->extent = e.extent;
    d->pulse_period = uint32_t(h.pulse_period) * 60;
    d->guard = uint32_t(h.guard) * 60;
    d->random = h.random;
    bool same_sum = false;
    // A new record goes straight to copy. For a known one an equal checksum spares both the copy
    // and the logon.
    if (!fresh) {
        long z = 0;
        // The checksum must be computed with the master's zone to be comparable with the one it
        // sent; the local zone stands in when the master's cannot be had.
        if (!imp->env.master_zone(imp->env.ctx, d->master, &z))
            z = imp->env.zone(imp->env.ctx);
        uint32_t sum = 0;
        int16_t count = 0;
        if (repl_checksum(imp->env.lister, path.c_str(), d->extent, z, imp->env.server_zone, &sum,
                          &count) == 0) {
            if (count == -1)
                repl_event(3214, d->name.c_str());
            // The test for -1 is needed because as uint16_t it becomes 65535, which could equal a
            // received count.
            same_sum = count != -1 && sum == e.checksum && uint16_t(count) == e.count;
        }
    }
    if (same_sum) {
        d->last_update = uint32_t(imp->env.now(imp->env.ctx));
        d->sum = e.checksum;
        d->count = int16_t(e.count);
        replimp_set_status(imp, d, REPL_ST_OK);
    } else {
        copy(imp, d, e.checksum, int16_t(e.count));
    }
    // The logon and copy callbacks are given imp and d, so the record is looked up again and d is
    // compared, not read, before use. Setting the timer here restarts the wait for silence after
    // each offer from the master, even when the copy failed.
    if (replimp_find(imp, e.name) == d)
        set_timer(imp, d, REPL_T_NO_UPDATE);
}

void end_message(ReplImporter *imp) {
    if (imp->logged_on)
        imp->env.logoff(imp->env.ctx);
    imp->logged_on = false;
}

} // namespace

ReplImportValue replimp_parse_value(const char *value) {
    ReplImportValue v;
    if (value == nullptr)
        return v;
    std::vector<std::string> f;
    std::string cur;
    for (const char *p = value;; p++) {
        if (*p == ',' || *p == 0) {
            f.push_back(cur);
            cur.clear();
            if (*p == 0)
                break;
        } else {
            cur += *p;
        }
    }
    v.status = REPL_ST_NEVER;
    // The status is the word's index in WORDS, in any letter case: NO_SYNC.RP$ gives 2. An unknown
    // word leaves REPL_ST_NEVER.
    for (uint32_t i = 0; i < 4; i++)
        if (!f.empty() && strcasecmp(f[0].c_str(), WORDS[i]) == 0)
            v.status = i;
    if (f.size() > 1) {
        v.master = f[1];
        // The record holds the bare name, at most 15 characters; replimp_format_value puts the two
        // backslashes back.
        if (v.master.rfind("\\\\", 0) == 0)
            v.master = v.master.substr(2);
        if (v.master.size() > 15)
            v.master.resize(15);
    }
    if (f.size() < 3 || !replcnf_decimal(f[2], &v.last_update))
        v.last_update = 0;
    if (f.size() < 4 || !replcnf_decimal(f[3], &v.lock_count))
        v.lock_count = 0;
    if (f.size() < 5 || !replcnf_decimal(f[4], &v.lock_time))
        v.lock_time = 0;
    return v;
}

std::string replimp_format_value(const ReplImportValue &v) {
    char buf[96];
    // With a master of 15 characters and three ten-digit numbers the text takes 63 characters, so
    // it fits the buffer.
    snprintf(buf, sizeof buf, "%s,%s%s,%u,%u,%u", replimp_status_word(v.status),
             v.master.empty() ? "" : "\\\\", v.master.c_str(), v.last_update, v.lock_count,
             v.lock_time);
    return buf;
}

const char *replimp_status_word(uint32_t status) {
    // A status of 4 or more would read past the end of WORDS.
    return WORDS[status < 4 ? status : REPL_ST_NEVER];
}

ReplImportDir *replimp_find(ReplImporter *imp, const std::string &name) {
    for (ReplImportDir &d : imp->dirs)
        if (same(d.name, name))
            return &d;
    return nullptr;
}

void replimp_set_status(ReplImporter *imp, ReplImportDir *d, uint32_t status) {
    // Repeating another status costs no write, but OK is written each time because its callers
    // have just moved last_update, which is stored in the same value.
    if (status == d->status && status != REPL_ST_OK)
        return;
    d->status = status;
    write_value(imp, d);
}

// Sets the stored status of each existing import directory to no master and writes its other
// fields back as read. It makes no records; update does that at the first offer. A directory
// counts even if its write failed, and the result is 0 when the import path cannot be opened.
size_t replimp_startup(ReplImporter *imp) {
    size_t n = 0;
    DIR *dir = opendir(imp->import_path.c_str());
    if (!dir)
        return 0;
    while (struct dirent *de = readdir(dir)) {
        std::string name = de->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (lstat((imp->import_path + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        int rc = 0;
        ReplImportValue v = read_value(imp, name, &rc);
        if (rc == 2)
            continue;
        v.status = REPL_ST_NO_MASTER;
        int w = imp->env.imports_write(imp->env.ctx, name, replimp_format_value(v));
        if (w != 0)
            num_event(3220, w);
        n++;
    }
    closedir(dir);
    return n;
}

bool replimp_receive(ReplImporter *imp, const unsigned char *msg, size_t len, uint32_t *delay) {
    // The type takes 2 bytes, computer and domain 16 each. The buffers below have a 17th zero
    // byte, since a full field carries no terminator.
    if (len < 34)
        return false;
    uint16_t type = uint16_t(msg[0] | msg[1] << 8);
    char computer[17] = {}, domain[17] = {};
    memcpy(computer, msg + 2, 16);
    memcpy(domain, msg + 18, 16);
    if (!imp->seeded) {
        srand(unsigned(imp->env.now(imp->env.ctx)));
        imp->seeded = true;
    }
    if (!replmsg_accept(imp->list, imp->domain, computer, domain))
        return false;
    uint32_t random = len >= 36 ? uint32_t(msg[34] | msg[35] << 8) : 0;
    switch (type) {
    case REPL_MSG_SYNC:
    case REPL_MSG_GUARD: {
        // Spreads the importers so that they do not all turn to the exporter at once. With random
        // 60, r is at most 59: 57 gives a delay of 5, and 7 gives the minimum of 1.
        uint32_t r = random ? uint32_t(rand()) % random : 1;
        if (r == 0)
            r = 1;
        *delay = r / 10 ? r / 10 : 1;
        return true;
    }
    case REPL_MSG_PULSE:
    case REPL_MSG_NOT_SUPPORTED:
    case REPL_MSG_SUPPORTED:
    case REPL_MSG_NOT_MASTER:
    case REPL_MSG_MASTER:
        *delay = 0;
        return true;
    default:
        repl_event(3215);
        return false;
    }
}

void replimp_message(ReplImporter *imp, const unsigned char *msg, size_t len) {
    if (len < 2)
        return;
    uint16_t type = uint16_t(msg[0] | msg[1] << 8);
    if (type >= REPL_MSG_SYNC && type <= REPL_MSG_PULSE) {
        ReplPulse p;
        if (!replmsg_parse_pulse(msg, len, &p))
            return;
        for (const ReplPulseEntry &e : p.entries) {
            // A pulse leads to an update for each entry whatever its opcode, so an importer that
            // missed a sync message catches up. In sync and guard messages unchanged entries are
            // passed over.
            if (type == REPL_MSG_PULSE || e.opcode == REPL_OP_NEW || e.opcode == REPL_OP_CHANGED) {
                update(imp, p.header, e);
            } else if (e.opcode == REPL_OP_GONE) {
                ReplImportDir *d = replimp_find(imp, e.name);
                // Another exporter giving up a directory of the same name must not end this
                // import.
                if (owned(d, p.header.computer)) {
                    replimp_set_status(imp, d, REPL_ST_NO_MASTER);
                    release(imp, d);
                }
            }
        }
        end_message(imp);
        return;
    }
    ReplQuery q;
    if (!replmsg_parse_query(msg, len, &q))
        return;
    ReplImportDir *d = replimp_find(imp, q.dir);
    // Drops answers from a former master and answers about a directory whose record is gone.
    if (!owned(d, q.computer))
        return;
    switch (q.type) {
    case REPL_MSG_NOT_SUPPORTED:
    case REPL_MSG_NOT_MASTER:
        replimp_set_status(imp, d, REPL_ST_NO_MASTER);
        release(imp, d);
        break;
    case REPL_MSG_SUPPORTED:
        // The master still exports the directory, so the chain starts again; this cancels a
        // waiting give-up timer, which sits in the same slot.
        set_timer(imp, d, REPL_T_NO_UPDATE);
        break;
    case REPL_MSG_MASTER:
        // The candidates stay in the list afterwards, so update does not ask about the same rival
        // again.
        for (const std::string &c : d->candidates)
            ask(imp, c, REPL_MSG_COLLISION, d->name);
        set_timer(imp, d, REPL_T_NO_UPDATE);
        break;
    default:
        break;
    }
}

void replimp_timer(ReplImporter *imp, int kind, const std::string &dir, const std::string &master) {
    // Timer items carry names because the record may be gone, or made again under another master,
    // before the item is handled.
    ReplImportDir *d = replimp_find(imp, dir);
    if (d == nullptr)
        return;
    uint32_t now = uint32_t(imp->env.now(imp->env.ctx));
    bool mine = owned(d, master);
    switch (kind) {
    case REPL_T_GUARD_WAIT:
        // This timer has fired; clearing its slot first keeps set_timer and release from
        // cancelling a spent one.
        d->guard_timer = 0;
        // A success within the guard time or a cleared pair means that nothing is left to wait
        // for.
        if (mine && now - d->last_update > d->guard && d->pending_count != -1) {
            copy(imp, d, d->pending_sum, d->pending_count);
            // No message surrounds this copy, so its logon must be ended here.
            end_message(imp);
        }
        break;
    case REPL_T_NO_UPDATE:
        d->no_update_timer = 0;
        // The timer runs for the period plus 60, so testing for 59 leaves a second to spare: with
        // a period of 900, an import last updated 959 seconds ago is out of step.
        if (mine && now - d->last_update >= d->pulse_period + 59) {
            replimp_set_status(imp, d, REPL_ST_NO_SYNC);
            set_timer(imp, d, REPL_T_ASK);
        }
        break;
    case REPL_T_ASK:
        d->no_update_timer = 0;
        // An update that succeeded since then has set the status to OK, and the master need not be
        // asked.
        if (mine && d->status == REPL_ST_NO_SYNC) {
            ask(imp, d->master, REPL_MSG_IS_SUPPORTED, d->name);
            set_timer(imp, d, REPL_T_GIVE_UP);
        }
        break;
    case REPL_T_GIVE_UP:
        d->no_update_timer = 0;
        if (mine && d->status == REPL_ST_NO_SYNC) {
            // With a period of 900 this point comes 960 + 842 + 901 = 2703 seconds after the chain
            // began. Event and status use d, so they must precede release.
            repl_event(3209, d->master.c_str(), d->name.c_str());
            replimp_set_status(imp, d, REPL_ST_NO_MASTER);
        }
        release(imp, d);
        break;
    default:
        break;
    }
}
