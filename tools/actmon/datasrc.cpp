// The activity monitor's data sources over the shared segment and the activity-monitor channel.
#include "datasrc.h"

#include "core/ipc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "toolscommon/opnames.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// Ties a connection, a client list and a set of panels to the shared segment, and keeps separate
// processor statistics read from a stat file. A free panel takes a name from the sorted snapshot,
// sends a start request for it, and looks for its record on this and later passes until it binds
// or the wait runs out. A bound panel holds a pointer into the segment, not a copy, so
// am_client_update must be told when the server is unreachable to make it forget that pointer.
// Panels are checked against one another before a start or stop request goes out, because two may
// concern the same client.
uint32_t count_of(uint32_t off) {
    return Scnts ? shm_get32(Scnts + off) : 0;
}

// A text field of n bytes with its NUL added.
std::string field(const unsigned char *p, size_t n) {
    // A name may fill its field to the last byte without a NUL, so the scan is bounded by n as
    // well.
    size_t len = 0;
    while (len < n && p[len])
        len++;
    return std::string(reinterpret_cast<const char *>(p), len);
}

// Signal 0 only tests for existence. A process of another user fails with EPERM and still counts
// as alive; only ESRCH means it is gone. Pid 0 is refused first, since kill would take it as the
// caller's own process group.
bool alive(uint32_t pid) {
    return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno != ESRCH);
}

} // namespace

// Puts the connection back to its initial state, so a second call does nothing and am_request
// refuses to send.
void am_drop(AmConn &c) {
    if (c.attached)
        Shmem_detach();
    if (c.chan >= 0)
        close(c.chan);
    c.attached = false;
    c.chan = -1;
    c.ctime = 0;
}

bool am_connect(AmConn &c) {
    if (c.attached) {
        // The same creation time proves that the attachment still belongs to the current segment.
        // Any other value gives up both the attachment and the channel before new ones are made.
        if (Scnts && shm_get32(Scnts + SC_CTIME) == c.ctime)
            return true;
        am_drop(c);
    }
    if (Shmem_attach() != 0)
        return false;
    if (c.chan >= 0)
        close(c.chan);
    c.chan = getapipe(CPS_ACTMON);
    if (c.chan < 0) {
        // The attachment is undone here because attached is still false, so am_drop would not
        // detach it later.
        Shmem_detach();
        return false;
    }
    c.attached = true;
    c.ctime = shm_get32(Scnts + SC_CTIME);
    return true;
}

void am_snapshot(AmList &l) {
    l.clients.clear();
    uint32_t n = Clientname ? count_of(SC_NUMCLIENTNAMES) : 0;
    for (uint32_t i = 0; i < n; i++) {
        const unsigned char *r = Clientname + size_t(i) * CLIENTNAME_SIZE;
        uint32_t pid = shm_get32(r + 20);
        // Unused slots have an empty name and are skipped, not taken as the end of the table.
        if (r[0] && alive(pid))
            l.clients.push_back(AmClient{field(r, 16), pid});
    }
    std::sort(l.clients.begin(), l.clients.end(),
              [](const AmClient &a, const AmClient &b) { return a.name < b.name; });
    // An empty list gives last = -1 and the index becomes 0; with 3 clients an index of 7 becomes
    // 2.
    int last = int(l.clients.size()) - 1;
    if (l.index > last)
        l.index = last < 0 ? 0 : last;
    if (l.index < 0)
        l.index = 0;
}

bool am_request(AmConn &c, int command, const std::string &name) {
    if (name.empty() || c.chan < 0)
        return false;
    unsigned char m[20] = {};
    m[0] = uint8_t(command);
    // The name starts at byte 4 of the zeroed message. Copying at most 15 bytes leaves byte 19
    // zero, so the name is terminated even when it is cut.
    memcpy(m + 4, name.data(), std::min<size_t>(name.size(), 15));
    int err = 0;
    unsigned char a[20];
    if (pipe_send(c.chan, m, sizeof m, nullptr, 0, 0, &err) != 0 ||
        pipe_recvmax(c.chan, a, sizeof a, &err) != int(sizeof a)) {
        // After a failed exchange a late answer could be taken for that of the next request, so
        // the channel is not used again.
        am_drop(c);
        return false;
    }
    return true;
}

const unsigned char *am_find(const std::string &name) {
    uint32_t n = Clientinfo ? count_of(SC_NUMCISTRUCTS) : 0;
    for (uint32_t i = 0; i < n; i++) {
        const unsigned char *r = Clientinfo + size_t(i) * CLIENTINFO_SIZE;
        if (r[19] && field(r, 16) == name)
            return r;
    }
    return nullptr;
}

std::string am_request_text(const unsigned char *rec, const std::string &transaction_text) {
    const char *name;
    std::string text;
    if (rec[16] == 0x25) {
        // The call number is stored low byte first and 0xFFFF stands for no call. Only the low
        // byte selects the name: 0x0169 looks up 0x69.
        uint16_t call = uint16_t(rec[24] | rec[25] << 8);
        if (call == 0xFFFF)
            text = transaction_text;
        else if ((name = rap_name(call & 0xFF)))
            text = name;
    } else if ((name = smb_name(rec[16]))) {
        text = name;
    }
    return text.substr(0, 23);
}

std::string am_openmode_text(uint16_t mode) {
    static const char *const access[] = {"R/", "W/", "RW/"};
    static const char *const sharing[] = {"CMP", "DRW", "DW", "DR", "DN"};
    std::string t;
    // The low four bits hold the access and the next three the sharing mode. Mode 0x12 gives
    // access 2 and sharing 1, hence "RW/DRW"; a value beyond its table adds nothing, so 0x53 gives
    // an empty text.
    if ((mode & 0xF) < 3)
        t += access[mode & 0xF];
    if (((mode >> 4) & 7) < 5)
        t += sharing[(mode >> 4) & 7];
    return t;
}

std::vector<AmRow> am_rows(const unsigned char *rec, const std::string &marked_text) {
    std::vector<AmRow> rows;
    for (int k = 0; k < 5; k++) {
        // The five entries of 32 bytes start at offset 40: share name at 0, file name at 13, open
        // mode at 26 and flags at 28.
        const unsigned char *e = rec + 40 + 32 * k;
        AmRow r{field(e, 13), "", "", false, ""};
        if (r.share.empty())
            continue;
        // Bits 1 and 2 of the flags give the kind. Bit 0x10 counts only for kind 1, and bit 0x08
        // only for kind 3.
        int kind = (e[28] >> 1) & 3;
        if (kind == 1 && (e[28] & 0x10))
            r.note = marked_text;
        if (kind == 3) {
            r.file = field(e + 13, 13);
            r.highlighted = (e[28] & 0x08) != 0;
            uint16_t mode = uint16_t(e[26] | e[27] << 8);
            if (mode)
                r.openmode = am_openmode_text(mode);
        }
        rows.push_back(r);
    }
    return rows;
}

namespace {

std::string record_name(const unsigned char *rec) {
    return field(rec, 16);
}

// The name up to its first blank.
std::string first_word(const std::string &n) {
    return n.substr(0, n.find(' '));
}

std::string with_name(const std::string &fmt, const std::string &name) {
    std::string t = fmt;
    size_t at = t.find("%1");
    if (at != std::string::npos)
        t.replace(at, 2, name);
    return t;
}

// Passes false for waiting, so a panel that merely waits for the name does not hold the start
// request back.
void start(AmConn &c, const std::vector<AmPanel> &panels, size_t k, const std::string &name) {
    if (!am_elsewhere(panels, k, name, false))
        am_request(c, 0, name);
}

} // namespace

bool am_elsewhere(const std::vector<AmPanel> &panels, size_t k, const std::string &name,
                  bool waiting) {
    for (size_t i = 0; i < panels.size(); i++) {
        if (i == k)
            continue;
        if (panels[i].rec && record_name(panels[i].rec) == name)
            return true;
        if (waiting && panels[i].waiting && panels[i].wait_name == name)
            return true;
    }
    return false;
}

void am_release(AmConn &c, std::vector<AmPanel> &panels, size_t k) {
    AmPanel &p = panels[k];
    // The name is taken before the fields are cleared, because the stop request below still needs
    // it.
    std::string name = p.rec ? record_name(p.rec) : p.waiting ? p.wait_name : "";
    p.rec = nullptr;
    p.waiting = p.pinned = false;
    p.wait_name.clear();
    p.title.clear();
    if (!name.empty() && !am_elsewhere(panels, k, name, true))
        am_request(c, 1, name);
}

bool am_client_update(AmConn &c, bool reachable, AmList &l, std::vector<AmPanel> &panels, size_t k,
                      time_t now, const AmTitles &t) {
    AmPanel &p = panels[k];
    if (!reachable) {
        p = AmPanel();
        return false;
    }
    if (!p.rec) {
        if (p.waiting) {
            p.rec = am_find(p.wait_name);
        } else {
            am_snapshot(l);
            // Searches from the shared index to the end, then lowers the index by one and tries
            // again until a client is free or the index is 0. With ALPHA and BETA, index 1 and
            // BETA taken, the second round finds ALPHA.
            for (;;) {
                for (size_t i = size_t(l.index); i < l.clients.size(); i++) {
                    const std::string &n = l.clients[i].name;
                    bool taken = false;
                    // A name counts as taken when another panel waits for it or a panel shows it,
                    // so two automatic panels do not pick the same client.
                    for (size_t j = 0; j < panels.size(); j++)
                        taken |= (j != k && panels[j].waiting && panels[j].wait_name == n) ||
                                 (panels[j].rec && record_name(panels[j].rec) == n);
                    if (taken)
                        continue;
                    start(c, panels, k, n);
                    p.waiting = true;
                    p.wait_name = n;
                    p.wait_since = now;
                    p.rec = am_find(n);
                    break;
                }
                if (p.waiting || l.index == 0)
                    break;
                l.index--;
            }
        }
        // A wait begun at 100 survives 109 and ends at 110. The panel is then free, and its next
        // pass searches the list again.
        if (!p.rec && p.waiting && now - p.wait_since > 9)
            am_release(c, panels, k);
    }
    if (p.rec) {
        p.title = with_name(p.pinned ? t.pinned : t.automatic, first_word(record_name(p.rec)));
        p.waiting = false;
        // wait_name is kept after binding to notice a record that has been reused for another
        // client. When it is empty, only an empty record name releases the panel.
        std::string n = record_name(p.rec);
        if (n.empty() || (!p.wait_name.empty() && n != p.wait_name)) {
            am_release(c, panels, k);
            return false;
        }
    } else if (p.waiting && p.title.empty()) {
        p.title = t.waiting + " " + first_word(p.wait_name);
    }
    // Draws when bytes 17 and 18 are both zero or the first connection entry has a share name.
    return p.rec && ((p.rec[17] == 0 && p.rec[18] == 0) || p.rec[40] != 0);
}

bool am_parse_stat(const std::string &text, AmCpu &s) {
    std::istringstream in(text);
    std::string line;
    bool cpu = false, ctxt = false, intr = false;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string key;
        f >> key;
        // Matches the summary line only; "cpu0" and the like are different keys. Fields 3 and 4,
        // counted from 0, make up the idle time.
        if (key == "cpu") {
            uint64_t v, total = 0, idle = 0;
            for (int i = 0; f >> v; i++) {
                total += v;
                if (i == 3 || i == 4)
                    idle += v;
            }
            s.total = total;
            s.idle = idle;
            cpu = true;
        } else if (key == "ctxt") {
            ctxt = bool(f >> s.ctxt);
        } else if (key == "intr") {
            intr = bool(f >> s.intr);
        }
    }
    return cpu && ctxt && intr;
}

bool am_cpu_sample(AmCpu &cpu, time_t now, const char *path) {
    // A refused call leaves the old sample untouched, so the interval keeps growing until it
    // exceeds 4 seconds.
    if (cpu.dead || (cpu.have && now - cpu.when <= 4))
        return false;
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    AmCpu s;
    if (!f.is_open() || !am_parse_stat(text.str(), s)) {
        cpu.dead = true;
        return false;
    }
    bool computed = false;
    // Requiring a larger total avoids a division by zero and a wrapped difference. Otherwise the
    // new sample is stored and the earlier statistics stay.
    if (cpu.have && s.total > cpu.total) {
        uint64_t dt = s.total - cpu.total, di = s.idle - cpu.idle;
        // If idle went backwards, the unsigned difference wraps to a huge value; min limits it to
        // dt and the result is 0, not a negative percentage.
        cpu.busy = int(100 - 100 * std::min(di, dt) / dt);
        long secs = long(now - cpu.when);
        cpu.rate1 = (unsigned long)(s.ctxt - cpu.ctxt);
        cpu.rate2 = (unsigned long)(s.intr - cpu.intr);
        if (secs > 0) {
            cpu.rate1 /= (unsigned long)secs;
            cpu.rate2 /= (unsigned long)secs;
        }
        computed = true;
    }
    cpu.total = s.total;
    cpu.idle = s.idle;
    cpu.ctxt = s.ctxt;
    cpu.intr = s.intr;
    cpu.when = now;
    cpu.have = true;
    return computed;
}
