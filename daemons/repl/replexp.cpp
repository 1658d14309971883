// Replicator exporter: records, scan, guard check, pulse and answers.
#include "replexp.h"
#include "replcnf.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "core/debug.h"
#include "core/names.h"

namespace {

// Watches the subdirectories of the export path and tells importers which ones are new, changed,
// unchanged or gone. A scan lists the path, runs check on each name against its record in x->dirs
// and queues entries in x->msg. When a guard time is set, a changed directory of TREE integrity is
// held back as pending until the guard check finds the same checksum again. Scan, guard check and
// pulse share x->msg and each start and flush it, so they must run one after the other. A record
// lasts until a scan no longer marks it seen.
bool same_name(const std::string &a, const std::string &b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The subdirectories of the export path in listing order; 0 or the lister's status.
int subdirs(const ReplExporter *x, std::vector<std::string> *out) {
    FindEntry e = {};
    void *search = nullptr;
    int rc = x->env.lister->first(x->env.lister->ctx, x->export_path.c_str(), &e, &search);
    while (rc == 0) {
        if ((e.attributes & 0x10) && e.name && strcmp(e.name, ".") != 0 &&
            strcmp(e.name, "..") != 0)
            out->emplace_back(e.name);
        rc = x->env.lister->next(search, &e);
    }
    if (search)
        x->env.lister->close(search);
    // Status 18 is the normal end of a listing. With another status the names gathered so far stay
    // in out, so the caller must look at the result before using them.
    return rc == 18 ? 0 : rc;
}

void announce(ReplExporter *x, ReplExportDir *d, uint16_t opcode, uint32_t sum, int16_t count) {
    // What goes out becomes the baseline for later comparisons, and pending_count -1 takes the
    // directory off the guard check's list.
    d->announced_sum = sum;
    d->announced_count = count;
    d->last_change = uint32_t(x->env.now(x->env.ctx));
    d->pending_count = -1;
    ReplPulseEntry e;
    e.name = d->name;
    e.opcode = opcode;
    e.checksum = sum;
    e.count = uint16_t(count);
    e.integrity = d->integrity;
    e.extent = d->extent;
    replmsg_add(&x->msg, e);
}

// Checks one directory in scan or guard mode. Returns 0, or the lister's status when the
// directory could not be read (3: it is gone).
int check(ReplExporter *x, const std::string &name, bool guard_mode) {
    std::string text;
    int rc = x->env.exports_value(x->env.ctx, name, &text);
    if (rc == 2)
        return 0; // not exported
    // A status other than 0 and 2 leads to the null text and so to the defaults: the directory is
    // still exported, without a lock.
    ReplExportValue v = replexp_parse_value(rc == 0 ? text.c_str() : nullptr);
    ReplExportDir *d = replexp_find(x, name);
    uint16_t opcode = REPL_OP_CHANGED;
    if (d == nullptr) {
        if (v.lock_count != 0)
            return 0;
        ReplExportDir n;
        n.name = name;
        n.integrity = v.integrity;
        n.extent = v.extent;
        // The list keeps its elements in place, so d stays valid when further records are pushed
        // in front of it.
        x->dirs.push_front(n);
        d = &x->dirs.front();
        // Stores the canonical form: a value of just "tree" is written back as "TREE,TREE,0,0".
        x->env.exports_write(x->env.ctx, name, replexp_format_value(v));
        opcode = REPL_OP_NEW;
    }
    d->lock_count = v.lock_count;
    d->lock_time = v.lock_time;
    if (d->lock_count != 0)
        return 0;
    uint32_t sum = 0;
    int16_t count = 0;
    std::string path = x->export_path + x->env.lister->sep + name;
    long z = x->env.zone(x->env.ctx);
    rc = repl_checksum(x->env.lister, path.c_str(), d->extent, z, x->env.server_zone, &sum, &count);
    if (rc != 0) {
        // Leaves seen unset, so that a scan drops the record and announces the directory gone,
        // without an error event.
        if (rc == 3)
            return rc;
        // Unreadable: it stays as it was announced, with one event until it is readable again.
        d->seen = true;
        if (!d->unreadable) {
            char num[12];
            snprintf(num, sizeof num, "%d", rc);
            repl_event(3216, num);
            d->unreadable = true;
        }
        return rc;
    }
    d->unreadable = false;
    d->seen = true;
    // A count of -1 also marks "nothing announced" and "nothing pending", so this result must not
    // be stored; the directory stays seen and keeps its old announcement.
    if (count == -1) {
        repl_event(3214, name.c_str());
        return 0;
    }
    time_t now = x->env.now(x->env.ctx);
    if (guard_mode) {
        // Two equal results a guard time apart count as settled. If they differ nothing is sent,
        // and the next scan compares afresh with the announced pair.
        if (sum == d->pending_sum && count == d->pending_count)
            announce(x, d, d->announced_count == -1 ? REPL_OP_NEW : opcode, sum, count);
        return 0;
    }
    // The last test covers a clock that was set back: last_change would lie in the future, so the
    // directory is announced again with the present time.
    if (sum != d->announced_sum || count != d->announced_count || now < time_t(d->last_change)) {
        // The announced pair stays untouched while the new one waits, so a pulse in between still
        // carries the old checksum.
        if (d->integrity == REPL_EXTENT_TREE && x->guard != 0) {
            d->pending_sum = sum;
            d->pending_count = count;
            x->guard_pending = true;
        } else {
            announce(x, d, d->announced_count == -1 ? REPL_OP_NEW : opcode, sum, count);
        }
    }
    return 0;
}

// Lists the export path; false (with its event) when it cannot be read.
bool export_root(ReplExporter *x, std::vector<std::string> *names) {
    int rc = subdirs(x, names);
    if (rc == 0)
        return true;
    char num[12];
    snprintf(num, sizeof num, "%d", rc);
    if (rc == 3)
        repl_event(3219, num);
    else if (rc != 108)
        repl_event(3216, num);
    return false;
}

} // namespace

ReplExportValue replexp_parse_value(const char *value) {
    ReplExportValue v;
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
    // Any word but FILE counts as TREE here, whereas a null value keeps FILE as its integrity.
    v.integrity =
        f.size() > 0 && strcasecmp(f[0].c_str(), "FILE") == 0 ? REPL_EXTENT_FILE : REPL_EXTENT_TREE;
    v.extent =
        f.size() > 1 && strcasecmp(f[1].c_str(), "FILE") == 0 ? REPL_EXTENT_FILE : REPL_EXTENT_TREE;
    if (f.size() < 1)
        v.integrity = REPL_EXTENT_FILE;
    // A missing or non-decimal field counts as 0: "TREE,TREE,x,5" gives lock count 0 and lock time
    // 5.
    if (f.size() < 3 || !replcnf_decimal(f[2], &v.lock_count))
        v.lock_count = 0;
    if (f.size() < 4 || !replcnf_decimal(f[3], &v.lock_time))
        v.lock_time = 0;
    return v;
}

std::string replexp_format_value(const ReplExportValue &v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s,%s,%u,%u", v.integrity == REPL_EXTENT_FILE ? "FILE" : "TREE",
             v.extent == REPL_EXTENT_FILE ? "FILE" : "TREE", v.lock_count, v.lock_time);
    return buf;
}

void replexp_configure(ReplExporter *x) {
    replmsg_header(&x->msg, x->computer, x->domain, x->random, x->raw_interval, x->pulse, x->guard);
}

// The pointer leads into x->dirs and holds until a scan erases that record.
ReplExportDir *replexp_find(ReplExporter *x, const std::string &name) {
    for (ReplExportDir &d : x->dirs)
        if (same_name(d.name, name))
            return &d;
    return nullptr;
}

ReplTimer replexp_scan(ReplExporter *x) {
    x->guard_pending = false;
    x->scan_start = x->env.now(x->env.ctx);
    replexp_configure(x);
    ReplTimer next;
    next.arg = 1;
    next.delay = x->interval;
    std::vector<std::string> names;
    // If the path cannot be listed the comparison is skipped as a whole; otherwise no record would
    // be marked seen and all announced directories would go out as gone.
    if (export_root(x, &names)) {
        for (ReplExportDir &d : x->dirs)
            d.seen = false;
        replmsg_start(&x->msg, REPL_MSG_SYNC);
        for (const std::string &n : names)
            check(x, n, false);
        for (auto it = x->dirs.begin(); it != x->dirs.end();) {
            if (it->seen) {
                ++it;
                continue;
            }
            // Importers were not told of a record without an announcement, so it is dropped
            // silently.
            if (it->announced_count != -1) {
                ReplPulseEntry e;
                e.name = it->name;
                e.opcode = REPL_OP_GONE;
                e.checksum = it->announced_sum;
                e.count = uint16_t(it->announced_count);
                e.integrity = it->integrity;
                e.extent = it->extent;
                replmsg_add(&x->msg, e);
            }
            it = x->dirs.erase(it);
        }
        replmsg_flush(&x->msg, x->list, x->domain);
    }
    // The guard timer takes the place of the scan timer for this round; replexp_after_guard then
    // gives the rest of the interval.
    if (x->guard_pending && x->guard != 0) {
        next.arg = 2;
        next.delay = x->guard;
    }
    // With pulse 3 this runs at scans 3, 6 and 9. It must follow the flush, because the pulse
    // starts x->msg anew.
    if (x->pulse != 0 && ++x->scans % x->pulse == 0)
        replexp_pulse(x);
    return next;
}

void replexp_guard(ReplExporter *x) {
    x->guard_pending = false;
    replexp_configure(x);
    std::vector<std::string> names;
    // Serves as a test that the path is readable; the names are not used. On failure the pending
    // records are left for the next scan.
    if (!export_root(x, &names))
        return;
    replmsg_start(&x->msg, REPL_MSG_GUARD);
    std::vector<std::string> waiting;
    for (const ReplExportDir &d : x->dirs)
        if (d.pending_count != -1)
            waiting.push_back(d.name);
    for (const std::string &n : waiting)
        check(x, n, true);
    replmsg_flush(&x->msg, x->list, x->domain);
}

void replexp_pulse(ReplExporter *x) {
    replmsg_start(&x->msg, REPL_MSG_PULSE);
    for (const ReplExportDir &d : x->dirs) {
        // With interval 300 and a scan begun at 10000, a directory changed at 9700 or later is
        // left out and one changed at 9699 is repeated. The signed 64-bit types keep the
        // subtraction from wrapping below zero.
        if (d.announced_count == -1 ||
            int64_t(d.last_change) >= int64_t(x->scan_start) - x->interval)
            continue;
        ReplPulseEntry e;
        e.name = d.name;
        e.opcode = REPL_OP_UNCHANGED;
        e.checksum = d.announced_sum;
        e.count = uint16_t(d.announced_count);
        e.integrity = d.integrity;
        e.extent = d.extent;
        replmsg_add(&x->msg, e);
    }
    replmsg_flush(&x->msg, x->list, x->domain);
}

ReplTimer replexp_after_guard(const ReplExporter *x) {
    ReplTimer t;
    // Guard 120 and interval 300 leave 180 seconds, which keeps scans 300 apart. A guard longer
    // than the interval would wrap the unsigned subtraction.
    if (x->guard >= x->interval) {
        t.arg = 0;
        return t;
    }
    t.arg = 1;
    t.delay = x->interval - x->guard;
    return t;
}

void replexp_question(ReplExporter *x, const unsigned char *msg, size_t len) {
    ReplQuery q;
    if (!replmsg_parse_query(msg, len, &q))
        return;
    if (!replmsg_accept(x->list, x->domain, q.computer, q.domain))
        return;
    // Known means that a record exists, so a directory is denied until a scan has made its record.
    bool known = replexp_find(x, q.dir) != nullptr;
    uint16_t answer = 0;
    switch (q.type) {
    case REPL_MSG_IS_SUPPORTED:
        answer = known ? REPL_MSG_SUPPORTED : REPL_MSG_NOT_SUPPORTED;
        break;
    case REPL_MSG_ARE_YOU_MASTER:
        answer = known ? REPL_MSG_MASTER : REPL_MSG_NOT_MASTER;
        break;
    // A collision notice becomes an event and gets no reply.
    case REPL_MSG_COLLISION:
        repl_event(3207, q.dir.c_str(), q.computer.c_str());
        return;
    default:
        repl_event(3215);
        return;
    }
    std::vector<unsigned char> m = replmsg_query(answer, x->computer, x->domain, q.dir);
    replmsg_send(q.computer, REPL_CLI_SLOT, m.data(), m.size());
}
