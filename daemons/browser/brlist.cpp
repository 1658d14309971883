// The browse lists of a network: entries heard in announcements or copied from another browser,
// their expiry, the backups a master keeps, the announcements of the server and the domain, list
// retrieval, backup-list answers and the enumeration requests of the server processes.
#include "browser.h"

#include "core/ntbytes.h"
#include "core/annc.h"
#include "core/ozkintel.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <set>

const int br_host_periods[7] = {60, 60, 120, 240, 480, 600, 720};
const int br_domain_periods[7] = {60, 60, 300, 300, 600, 600, 900};

namespace {

constexpr int kCopiedLife = 2160;
constexpr int kRecHead = 36;
constexpr size_t kReplyStep = 1024, kReplyMax = 64 * 1024;
constexpr int kMergeDelay = 30;

void set_name(char *dst, const char *src, size_t max) {
    memset(dst, 0, 16);
    memcpy(dst, src, strnlen(src, max));
}

BrowseList::iterator lower(BrowseList &list, const char *name) {
    auto it = list.begin();
    while (it != list.end() && strncmp(it->name, name, 16) < 0)
        ++it;
    return it;
}

void insert(BrowseList &list, const BrowseEntry &e) {
    list.insert(lower(list, e.name), e);
}

std::string upper(const std::string &s) {
    std::string u = s;
    for (char &c : u)
        c = (char)toupper((unsigned char)c);
    return u;
}

void merge_from_pdc(void *arg) {
    BrowserNetwork *ctx = static_cast<BrowserNetwork *>(arg);
    if (!br_self.pdc.empty() && strcasecmp(br_self.pdc.c_str(), br_self.name.c_str()) != 0)
        br_retrieve(ctx, br_self.pdc.c_str(), BR_MERGE);
}

// Reply data: records of 36 bytes, each followed by its comment; growth in steps of 1024 up to
// the most ozk.ctrl takes.
struct Reply {
    std::vector<unsigned char> data;
    bool dedupe = false;         // names kept, for the all-networks reply
    std::set<std::string> names; // of the records so far
    size_t room = kReplyStep;
    bool full = false;
    bool add(const BrowseEntry &e) {
        size_t clen = strnlen(e.comment, sizeof e.comment - 1);
        size_t need = kRecHead + clen + 1;
        while (room - data.size() < 88 || room - data.size() < need) {
            if (room + kReplyStep > kReplyMax) {
                full = true;
                return false;
            }
            room += kReplyStep;
        }
        unsigned char r[kRecHead] = {};
        ozkbytes::st32(r + 4, e.periodicity);
        memcpy(r + 8, e.name, 16);
        r[24] = e.major;
        r[25] = e.minor;
        ozkbytes::st32(r + 28, e.type);
        ozkbytes::st16(r + 32, e.bversion);
        ozkbytes::st16(r + 34, e.signature);
        data.insert(data.end(), r, r + kRecHead);
        data.insert(data.end(), e.comment, e.comment + clen);
        data.push_back(0);
        if (dedupe)
            names.insert(std::string(e.name, strnlen(e.name, sizeof e.name)));
        return true;
    }
    bool has(const char *name) const {
        return names.count(std::string(name, strnlen(name, 16))) != 0;
    }
};

BrowseEntry from_remote(const BrRemoteEntry &r) {
    BrowseEntry e;
    set_name(e.name, r.name.c_str(), 15);
    e.major = r.major;
    e.minor = r.minor;
    e.type = r.type;
    strncpy(e.comment, r.comment.c_str(), 49);
    e.judged = br_judge(0, 0, r.type);
    return e;
}

} // namespace

uint16_t br_judge(uint16_t bversion, uint16_t signature, uint32_t type) {
    if (signature == 0xAA55)
        return bversion;
    return (type & 0x1000) ? 0 : 0x010F;
}

bool br_current_backup(const BrowseEntry &e) {
    return (e.type & BR_BACKUP) && !(e.type & BR_MASTER) && e.judged > 0x010E &&
           strncmp(e.name, br_self.name.c_str(), 16) != 0;
}

bool br_permanent_backup(const BrowseEntry &e) {
    if (!e.direct || !(e.type & BR_BACKUP))
        return false;
    if (!(e.type & (0x08 | 0x10)))
        return !(e.type & BR_POTENTIAL);
    return (e.type & 0x1000) && !(e.type & BR_MASTER);
}

bool br_candidate(const BrowseEntry &e) {
    return (e.type & BR_POTENTIAL) && !(e.type & (BR_BACKUP | BR_MASTER)) && e.judged > 0x010E &&
           strncmp(e.name, br_self.name.c_str(), 16) != 0 && e.asked <= 9;
}

BrowseEntry *br_find(BrowseList &list, const char *name) {
    for (BrowseEntry &e : list)
        if (strncmp(e.name, name, 16) == 0)
            return &e;
    return nullptr;
}

void br_record_entry(BrowseList &list, const BrowseEntry &in, uint32_t mask, bool judge) {
    BrowseEntry *e = br_find(list, in.name);
    if (e != nullptr && !(in.type & mask)) {
        list.erase(list.begin() + (e - list.data()));
        return;
    }
    if (!(in.type & mask))
        return;
    BrowseEntry n = in;
    n.direct = 1;
    n.judged = judge ? br_judge(in.bversion, in.signature, in.type) : 0;
    n.expiry = br_env.now() + 3 * (time_t)in.periodicity;
    if (e != nullptr) {
        n.asked = e->asked;
        *e = n;
        return;
    }
    if (br_env.trace != nullptr)
        br_env.trace(("\tsave annoucement for: " + std::string(n.name) + "\n").c_str());
    insert(list, n);
}

void br_record(BrowserNetwork *ctx, const unsigned char *f, int len) {
    unsigned char wire[BROWSE_ANNOUNCE_MAX + 1] = {};
    memcpy(wire, f, len < BROWSE_ANNOUNCE_MAX ? (size_t)len : BROWSE_ANNOUNCE_MAX);
    BrowseAnnounceRecord rec;
    OZKintel_unpack(wire, 36, &rec);
    BrowseEntry e;
    e.periodicity = rec.periodicity / 1000;
    set_name(e.name, rec.servername, 15);
    e.major = rec.osmajor;
    e.minor = rec.osminor;
    e.type = rec.type;
    e.bversion = (uint16_t)(rec.browserversion & 0xFFFF);
    e.signature = (uint16_t)(rec.browserversion >> 16);
    memcpy(e.comment, rec.comment, 48);
    if (f[0] == 12)
        br_record_entry(ctx->domains, e, 0x80000000u, false);
    else
        br_record_entry(ctx->servers, e, 0x00000002u, true);
}

void br_copy(BrowseList &list, const std::vector<BrRemoteEntry> &in) {
    for (const BrRemoteEntry &r : in) {
        if (r.name.empty())
            continue;
        BrowseEntry n = from_remote(r);
        n.expiry = br_env.now() + kCopiedLife;
        BrowseEntry *e = br_find(list, n.name);
        if (e == nullptr) {
            insert(list, n);
            continue;
        }
        if (e->direct)
            continue;
        e->major = n.major;
        e->minor = n.minor;
        e->type = n.type;
        memcpy(e->comment, n.comment, sizeof e->comment);
        e->expiry = n.expiry;
    }
}

void br_expire(BrowseList &list, int *total, int *current, int *permanent) {
    time_t now = br_env.now();
    int t = 0, c = 0, p = 0;
    for (auto it = list.begin(); it != list.end();) {
        if (it->expiry < now) {
            if (br_env.trace != nullptr)
                br_env.trace(("\trm anncmnt " + std::string(it->name) + "\n").c_str());
            it = list.erase(it);
            continue;
        }
        if (it->direct) {
            t++;
            c += br_current_backup(*it);
            p += br_permanent_backup(*it);
        }
        ++it;
    }
    if (total != nullptr)
        *total = t;
    if (current != nullptr)
        *current = c;
    if (permanent != nullptr)
        *permanent = p;
}

void br_host_announce(void *arg) {
    BrowserNetwork *ctx = static_cast<BrowserNetwork *>(arg);
    if (br_self.hidden != 0)
        return;
    int period = br_host_periods[ctx->hoststep];
    uint32_t type = br_self.type | ctx->role | ((br_self.type & 0x08) ? 0x00080000u : 0);
    int opcode = (ctx->role & BR_MASTER) ? 15 : 1;
    br_env.announce(ctx->net, br_self.name.c_str(), br_self.comment.c_str(), opcode,
                    (uint32_t)period * 1000, type, br_self.major, br_self.minor);
    if (br_env.extra_names != nullptr)
        for (const std::string &n : br_env.extra_names())
            br_env.announce(ctx->net, n.c_str(), br_self.comment.c_str(), 1,
                            (uint32_t)period * 1000, type, br_self.major, br_self.minor);
    br_env.count(BRS_SERVERANNOUNCE);
    if (ctx->hoststep < 6)
        ctx->hoststep++;
    br_arm(ctx, BRT_HOST, br_host_announce, period);
}

void br_domain_announce(void *arg) {
    BrowserNetwork *ctx = static_cast<BrowserNetwork *>(arg);
    if (!(ctx->role & BR_MASTER))
        return;
    int period = br_domain_periods[ctx->domstep];
    uint32_t type = (br_self.type & 0x08) ? 0x80000808u : 0x80000800u;
    br_env.announce(ctx->net, upper(br_self.domain).c_str(), br_self.name.c_str(), 12,
                    (uint32_t)period * 1000, type, 3, 10);
    br_env.count(BRS_DOMAINANNOUNCE);
    if (ctx->domstep < 6)
        ctx->domstep++;
    br_arm(ctx, BRT_DOMAIN, br_domain_announce, period);
}

void br_announce(BrowserNetwork *ctx) {
    ctx->hoststep = 0;
    br_announce_now(ctx);
}

void br_announce_now(BrowserNetwork *ctx) {
    br_cancel(ctx, BRT_HOST);
    br_host_announce(ctx);
}

void br_recv_annreq(BrowserNetwork *ctx) {
    if (ctx->role & BR_MASTER)
        br_announce_now(ctx);
}

void br_master_duty(void *arg) {
    BrowserNetwork *ctx = static_cast<BrowserNetwork *>(arg);
    if (!(ctx->role & BR_MASTER))
        return;
    int total = 0, current = 0, permanent = 0;
    br_expire(ctx->servers, &total, &current, &permanent);
    if (br_env.uptime_ms() / 1000 > 900) {
        int needed = (total + 31) / 32;
        if (permanent < needed && current < needed) {
            int ask = needed - current;
            for (BrowseEntry &e : ctx->servers) {
                if (ask <= 0)
                    break;
                if (br_current_backup(e) && e.judged < 0x010F) {
                    br_send_reset(ctx, br_name16(e.name).c_str(), 0x02);
                    continue;
                }
                if (!br_candidate(e))
                    continue;
                br_send_becomebackup(ctx, br_name16(e.name).c_str());
                e.asked++;
                ask--;
            }
        } else if (permanent >= needed && needed < current) {
            for (BrowseEntry &e : ctx->servers)
                if ((e.type & BR_POTENTIAL) && (e.type & BR_BACKUP) &&
                    strncmp(e.name, br_self.name.c_str(), 16) != 0)
                    br_send_reset(ctx, br_name16(e.name).c_str(), 0x02);
        }
    }
    br_expire(ctx->domains, nullptr, nullptr, nullptr);
    br_wins_names(ctx);
    br_send_masterannounce(ctx);
    if (!(br_self.type & 0x08))
        br_arm(ctx, BRT_RETRY, merge_from_pdc, kMergeDelay);
    br_arm(ctx, BRT_MASTER, br_master_duty, (int)br_self.masterupdate);
}

int br_retrieve(BrowserNetwork *ctx, const char *server, int mode) {
    std::string target = server != nullptr ? std::string(server) : br_name16(ctx->master);
    if (target.empty())
        return -1;
    bool local = (mode & BR_LOCALONLY) != 0, events = (mode & (BR_LOCALONLY | BR_REPLACE)) != 0;
    std::string unc = "\\\\" + target, dev = br_device(ctx);
    std::vector<BrRemoteEntry> servers, domains;
    uint32_t rc = br_env.fetch(ctx, unc.c_str(), local ? 0x40000000u : 0xFFFFFFFFu, &servers);
    uint32_t event = 0x80001F55;
    if (rc == 0 || rc == 234) {
        rc = br_env.fetch(ctx, unc.c_str(), local ? 0xC0000000u : 0x80000000u, &domains);
        event = 0x80001F56;
    }
    if (rc != 0 && rc != 234) {
        if (events) {
            unsigned char d[4];
            ozkbytes::st32(d, rc);
            br_event(-1, event, {unc.c_str(), dev.c_str()}, d, 4);
        }
        return (int)rc;
    }
    if (mode & BR_REPLACE) {
        ctx->servers.clear();
        ctx->domains.clear();
    }
    br_copy(ctx->servers, servers);
    br_copy(ctx->domains, domains);
    if (br_self.morelog != 0) {
        std::string n = std::to_string(servers.size() + domains.size()),
                    total = std::to_string(ctx->servers.size() + ctx->domains.size());
        br_event(-1, 0x00001F59, {unc.c_str(), dev.c_str(), n.c_str(), total.c_str()});
    }
    return 0;
}

void br_wins_names(BrowserNetwork *ctx) {
    if (br_env.wins_names == nullptr)
        return;
    for (const std::string &raw : br_env.wins_names()) {
        char n[16] = {};
        memcpy(n, raw.data(), raw.size() < 15 ? raw.size() : 15);
        if (n[14] == ' ') {
            for (int i = 13; i >= 1; i--)
                if (n[i] != ' ' && n[i] != 0) {
                    memset(n + i + 1, 0, (size_t)(15 - i - 1));
                    break;
                }
        }
        BrowseEntry e;
        memcpy(e.name, n, 15);
        e.periodicity = 900;
        e.type = 0x80001000u;
        br_record_entry(ctx->domains, e, 0x80000000u, false);
    }
}

std::vector<std::string> br_backup_names(BrowserNetwork *ctx, int count) {
    std::vector<std::string> out;
    if (count <= 0)
        return out;
    out.push_back(br_self.name);
    for (int pass = 0; pass < 2; pass++)
        for (const BrowseEntry &e : ctx->servers) {
            if ((int)out.size() >= count)
                return out;
            if (!br_current_backup(e) || ((e.type & 0x2000) && !(e.type & 0x1000)))
                continue;
            bool controller = (e.type & (0x08 | 0x10)) != 0;
            if (controller == (pass == 0))
                out.push_back(br_name16(e.name));
        }
    return out;
}

void br_recv_backupreq(BrowserNetwork *ctx, const unsigned char *f, int) {
    br_env.count(BRS_BACKUPLISTS);
    if (!(ctx->role & BR_MASTER)) {
        br_event(-1, 0xC0001F62, {});
        br_env.count(BRS_MISSEDBACKUP);
        return;
    }
    unsigned char resp[512];
    int n =
        br_build_backuplist(ozkbytes::ld32(f + 2), br_backup_names(ctx, f[1]), resp, sizeof resp);
    std::string requester = br_name16(ctx->sender);
    if (ctx->via_mailslot) {
        unsigned char relay[600];
        int r = br_build_relay(ctx->net, requester.c_str(), resp, n, relay, sizeof relay);
        br_env.relay(relay, r);
        return;
    }
    std::string path = "\\\\" + requester + BR_MAILSLOT;
    br_env.send(ctx->net, path.c_str(), 0x00, resp, n);
}

void br_recv_masterannounce(BrowserNetwork *ctx, const unsigned char *f, int len) {
    std::string name;
    if (!(br_self.type & 0x08) || !br_field(f, len, 1, 15, &name) || name.empty() ||
        strcasecmp(name.c_str(), br_self.name.c_str()) == 0)
        return;
    br_retrieve(ctx, name.c_str(), BR_MERGE | BR_LOCALONLY);
}

std::vector<unsigned char> br_enum_reply(const unsigned char *req, int len) {
    std::vector<unsigned char> out;
    if (len != 28)
        return out;
    out.assign(req, req + 28);
    br_env.count(BRS_ENUMS);
    Reply reply;
    char domain[17];
    memcpy(domain, req + 3, 17);
    bool valid = memchr(domain, 0, 17) != nullptr;
    if (valid && br_env.to_server != nullptr)
        br_env.to_server(domain, (int)strlen(domain));
    bool servers = req[1] == 1, local = req[2] != 0;
    bool foreign = valid && domain[0] != 0 && strcasecmp(domain, br_self.domain.c_str()) != 0;
    int net = req[0];
    auto finish = [&]() {
        if (reply.full)
            br_event(2, 6023, {});
        ozkbytes::st32(out.data() + 20, (uint32_t)reply.data.size());
        out.insert(out.end(), reply.data.begin(), reply.data.end());
        return out;
    };
    if (!valid)
        return finish();
    if (net == '*') {
        if (foreign)
            return finish();
        reply.dedupe = true;
        for (BrowserNetwork &c : br_nets) {
            if (c.net < 0)
                continue;
            for (const BrowseEntry &e : servers ? c.servers : c.domains)
                if (!reply.has(e.name) && !reply.add(e))
                    return finish();
        }
        return finish();
    }
    if (net > 5 || br_nets[net].net != net)
        return finish();
    BrowserNetwork *ctx = &br_nets[net];
    if (!(ctx->role & BR_MASTER)) {
        if (local) {
            unsigned char v[2];
            ozkbytes::st16(v, 71);
            reply.data.assign(v, v + 2);
            return finish();
        }
        if (!(ctx->role & BR_BACKUP))
            br_become_backup(ctx);
    }
    if (foreign) {
        BrowseEntry *d = br_find(ctx->domains, upper(domain).substr(0, 15).c_str());
        if (d == nullptr)
            return finish();
        std::string master;
        if (!br_field((const unsigned char *)d->comment, sizeof d->comment, 0, 15, &master) ||
            master.empty())
            return finish();
        std::vector<BrRemoteEntry> got;
        std::string unc = "\\\\" + master;
        uint32_t rc = br_env.fetch(ctx, unc.c_str(), servers ? 0xFFFFFFFFu : 0x80000000u, &got);
        if (rc != 0 && rc != 234)
            return finish();
        BrowseList tmp;
        br_copy(tmp, got);
        for (const BrowseEntry &e : tmp)
            if (!reply.add(e))
                break;
        return finish();
    }
    for (const BrowseEntry &e : servers ? ctx->servers : ctx->domains) {
        if (local && !e.direct)
            continue;
        if (!reply.add(e))
            break;
    }
    return finish();
}
