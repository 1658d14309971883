// The role machine of one network: looking for a master at start, elections (criteria, the
// decision, the rounds), becoming and giving up master and backup, and the frames that ask for
// a role change (BecomeBackup, ResetStateRequest, LocalMasterAnnouncement).
#include "browser.h"

#include "core/ntbytes.h"

#include <string.h>
#include <strings.h>

namespace {

constexpr int kAnnReqs = 5;    // AnnouncementRequests at start, 2 s apart
constexpr int kRounds = 3;     // election rounds before winning, 1 s apart
constexpr int kLostGrace = 11; // no new election this soon after a lost one
constexpr int kRetry = 30;     // failed list retrievals are retried after this
constexpr int kMaxFailures = 5;

// The election and start timers are a context's own, apart from the six its roles use.
enum { BRT_ELECTION = BR_TIMERS, BRT_START, BRT_ALL };
void *extra[BR_NETWORKS][2];

void **slot_of(BrowserNetwork *ctx, int slot) {
    if (slot < BR_TIMERS)
        return &ctx->timers[slot];
    return &extra[ctx - br_nets][slot - BR_TIMERS];
}

bool own_name(const std::string &name) {
    return name == br_self.name;
}

void start_election(BrowserNetwork *ctx, bool send) {
    ctx->rounds = 0;
    ctx->lost_at = 0;
    ctx->estate = BR_RUNNING;
    if (send)
        br_send_election(ctx);
    br_arm(ctx, BRT_ELECTION, br_election_timer, 1);
}

// Step 1 of becoming master: false when nothing more is to be done; a refusing value ends the
// process.
bool may_serve() {
    int m = br_env.maintain();
    if (m < 0)
        return false;
    if (m == 0)
        br_env.exit_2550();
    return true;
}

void morelog(uint32_t event, BrowserNetwork *ctx) {
    if (br_self.morelog == 0)
        return;
    std::string dev = br_device(ctx);
    br_event(4, event, {br_self.name.c_str(), dev.c_str()});
}

void retry_backup(void *arg) {
    BrowserNetwork *ctx = static_cast<BrowserNetwork *>(arg);
    ctx->timers[BRT_RETRY] = nullptr;
    br_become_backup(ctx);
}

} // namespace

void br_cancel(BrowserNetwork *ctx, int slot) {
    void **id = slot_of(ctx, slot);
    if (*id != nullptr)
        br_env.timer_cancel(*id);
    *id = nullptr;
}

void br_cancel_all(BrowserNetwork *ctx) {
    for (int i = 0; i < BR_TIMERS; i++)
        br_cancel(ctx, i);
}

namespace {
struct Armed {
    BrowserNetwork *ctx;
    int slot;
    void (*fn)(void *);
};
Armed armed[BR_NETWORKS][BRT_ALL];

// A timer clears its slot before it runs, so the function may arm it again.
void fire(void *arg) {
    Armed *a = static_cast<Armed *>(arg);
    *slot_of(a->ctx, a->slot) = nullptr;
    a->fn(a->ctx);
}
} // namespace

void br_arm(BrowserNetwork *ctx, int slot, void (*fn)(void *), int seconds) {
    br_cancel(ctx, slot);
    Armed *a = &armed[ctx - br_nets][slot];
    *a = Armed{ctx, slot, fn};
    *slot_of(ctx, slot) = br_env.timer_add(fire, a, seconds);
}

uint32_t br_criteria(const BrowserNetwork *ctx) {
    uint32_t c = (br_self.role == 3 ? 0x10u : 0x20u) << 24 | 0x010Fu << 8;
    int m = br_env.maintain(), dm = br_env.domain_master();
    if (m < 0 || dm < 0)
        return c;
    if (m == 1 && !ctx->servers.empty() && !ctx->domains.empty())
        c |= 0x02;
    if (br_self.type & 0x08)
        c |= 0x80;
    if (dm == 1)
        c |= 0x08;
    if (ctx->role & BR_MASTER)
        c |= 0x04;
    else if (ctx->role & BR_BACKUP)
        c |= 0x01;
    return c;
}

bool br_wins(const BrowserNetwork *ctx, int version, uint32_t criteria, uint32_t uptime,
             const char *name) {
    if (version == 0)
        return true;
    if (version != 1)
        return false;
    uint32_t mine = br_criteria(ctx);
    if (mine != criteria)
        return mine > criteria;
    uint32_t up = br_env.uptime_ms();
    if (up != uptime)
        return up > uptime;
    return strcmp(br_self.name.c_str(), name) < 0;
}

void br_network_start(void *arg) {
    BrowserNetwork *ctx = static_cast<BrowserNetwork *>(arg);
    if (ctx->estate == BR_RUNNING)
        return;
    if (ctx->master[0] != 0) {
        if (!own_name(br_name16(ctx->master)))
            br_become_backup(ctx);
        return;
    }
    if (ctx->rounds < kAnnReqs) {
        br_send_annreq(ctx);
        ctx->rounds++;
        br_arm(ctx, BRT_START, br_network_start, 2);
        return;
    }
    start_election(ctx, false);
    if (br_self.morelog != 0) {
        std::string dev = br_device(ctx);
        br_event(-1, 0x40001F4E, {"", dev.c_str()});
    }
}

void br_election_timer(void *arg) {
    BrowserNetwork *ctx = static_cast<BrowserNetwork *>(arg);
    if (ctx->estate != BR_RUNNING)
        return;
    if (ctx->rounds > kRounds) {
        ctx->estate = BR_WON;
        br_env.queue_master(ctx);
        return;
    }
    br_send_election(ctx);
    ctx->rounds++;
    br_arm(ctx, BRT_ELECTION, br_election_timer, 1);
}

void br_recv_election(BrowserNetwork *ctx, const unsigned char *f, int len) {
    int version = f[1];
    uint32_t criteria = ozkbytes::ld32(f + 2), uptime = ozkbytes::ld32(f + 6);
    std::string name;
    br_field(f, len, 14, 15, &name);
    br_env.count(BRS_ELECTIONS);
    if (br_self.morelog != 0) {
        std::string who = name.empty() ? br_name16(ctx->sender) : name, dev = br_device(ctx);
        br_event(-1, 0x00001F4C, {"", who.c_str(), dev.c_str()}, f + 1, len - 1);
    }
    if (ctx->estate == BR_WON)
        return;
    if (criteria == 0) {
        time_t now = br_env.now();
        if (ctx->estate == BR_RUNNING || (ctx->lost_at != 0 && now - ctx->lost_at < kLostGrace))
            return;
        start_election(ctx, true);
        return;
    }
    if (own_name(name))
        return;
    bool won = br_wins(ctx, version, criteria, uptime, name.c_str());
    if (!won && (br_self.type & 0x08)) {
        unsigned char d[24];
        ozkbytes::st32(d, (uint32_t)version);
        ozkbytes::st32(d + 4, criteria);
        ozkbytes::st32(d + 8, uptime);
        ozkbytes::st32(d + 12, 1);
        ozkbytes::st32(d + 16, br_criteria(ctx));
        ozkbytes::st32(d + 20, br_env.uptime_ms());
        std::string dev = br_device(ctx);
        br_event(-1, 0x40001F5B, {"", name.c_str(), dev.c_str()}, d, sizeof d);
    }
    if (won) {
        if (ctx->estate != BR_RUNNING)
            start_election(ctx, false);
        return;
    }
    if (ctx->estate == BR_RUNNING)
        ctx->lost_at = br_env.now();
    br_cancel(ctx, BRT_ELECTION);
    if (ctx->role & BR_MASTER)
        br_stop_master(ctx);
    ctx->estate = BR_IDLE;
}

void br_become_master(BrowserNetwork *ctx) {
    ctx->estate = BR_IDLE;
    if (!may_serve())
        return;
    if (!(ctx->role & BR_MASTER)) {
        if (br_env.open_master(ctx) != 0) {
            std::string m = br_name16(ctx->master);
            br_event(-1, 0xC0001F49, {m.c_str()});
            br_env.mark_running();
            return;
        }
        memset(ctx->master, 0, sizeof ctx->master);
        memcpy(ctx->master, br_self.name.data(),
               br_self.name.size() < 15 ? br_self.name.size() : 15);
        ctx->role |= BR_MASTER;
    }
    br_env.mark_running();
    morelog(6109, ctx);
    br_cancel_all(ctx);
    ctx->hoststep = ctx->domstep = 0;
    br_domain_announce(ctx);
    br_host_announce(ctx);
    br_wins_names(ctx);
    br_arm(ctx, BRT_MASTER, br_master_duty, (int)br_self.masterupdate);
}

void br_stop_master(BrowserNetwork *ctx) {
    if (!(ctx->role & BR_MASTER))
        return;
    br_env.close_master(ctx);
    ctx->role &= ~BR_MASTER;
    br_cancel_all(ctx);
    br_announce(ctx);
    morelog(6110, ctx);
    if (ctx->role & BR_BACKUP)
        br_arm(ctx, BRT_BACKUP, br_backup_timer, (int)br_self.backupupdate);
    else
        ctx->role |= BR_POTENTIAL;
}

void br_become_backup(BrowserNetwork *ctx) {
    if (ctx->role & BR_MASTER)
        return;
    if (!may_serve())
        return;
    time_t now = br_env.now();
    if (ctx->gaveup_at != 0 && now - ctx->gaveup_at < (time_t)br_self.backuprecovery)
        return;
    if (br_retrieve(ctx, nullptr, BR_REPLACE) != 0) {
        if (++ctx->failures < kMaxFailures) {
            br_arm(ctx, BRT_RETRY, retry_backup, kRetry);
            return;
        }
        std::string dev = br_device(ctx);
        br_event(-1, 0xC0001F60, {dev.c_str()});
        return;
    }
    ctx->failures = 0;
    ctx->gaveup_at = 0;
    ctx->role |= BR_BACKUP;
    br_cancel_all(ctx);
    br_announce(ctx);
    morelog(6111, ctx);
    br_arm(ctx, BRT_BACKUP, br_backup_timer, (int)br_self.backupupdate);
    br_env.mark_running();
}

void br_backup_timer(void *arg) {
    BrowserNetwork *ctx = static_cast<BrowserNetwork *>(arg);
    if (!(ctx->role & BR_BACKUP) || (ctx->role & BR_MASTER))
        return;
    if (br_retrieve(ctx, nullptr, BR_REPLACE) == 0) {
        ctx->failures = 0;
        br_arm(ctx, BRT_BACKUP, br_backup_timer, (int)br_self.backupupdate);
        return;
    }
    if (++ctx->failures >= kMaxFailures) {
        br_send_election_zero(ctx);
        std::string dev = br_device(ctx);
        br_event(-1, 0x40001F61, {dev.c_str()});
        return;
    }
    br_arm(ctx, BRT_BACKUP, br_backup_timer, kRetry);
}

void br_give_up_backup(BrowserNetwork *ctx) {
    if (!(ctx->role & BR_BACKUP))
        return;
    ctx->gaveup_at = br_env.now();
    ctx->failures = 0;
    ctx->role &= ~BR_BACKUP;
    br_cancel_all(ctx);
    br_announce(ctx);
    morelog(6112, ctx);
    br_arm(ctx, BRT_RECOVERY, br_recovery_timer, (int)br_self.backuprecovery);
}

void br_recovery_timer(void *arg) {
    BrowserNetwork *ctx = static_cast<BrowserNetwork *>(arg);
    if (!may_serve())
        return;
    ctx->gaveup_at = 0;
    ctx->failures = 0;
    ctx->role |= BR_POTENTIAL;
    br_cancel_all(ctx);
    br_announce(ctx);
}

void br_recv_becomebackup(BrowserNetwork *ctx, const unsigned char *f, int len) {
    std::string name;
    if (!br_field(f, len, 1, 15, &name) || strcasecmp(name.c_str(), br_self.name.c_str()) != 0)
        return;
    if (ctx->role & BR_MASTER) {
        br_event(-1, 0x80001F44, {});
        return;
    }
    br_become_backup(ctx);
}

void br_recv_reset(BrowserNetwork *ctx, const unsigned char *f, int) {
    uint8_t flags = f[1];
    if (flags & 0x04) {
        br_env.stop_all();
        return;
    }
    if (flags & (0x01 | 0x02))
        br_stop_master(ctx);
    if (flags & 0x02)
        br_give_up_backup(ctx);
}

void br_recv_localmaster(BrowserNetwork *ctx, const unsigned char *f, int len) {
    if (ctx->estate == BR_RUNNING || len < 33)
        return;
    memset(ctx->master, 0, sizeof ctx->master);
    memcpy(ctx->master, f + 6, 15);
    std::string other = br_name16(ctx->master);
    if (own_name(other))
        return;
    uint32_t type = ozkbytes::ld32(f + 24);
    uint16_t bversion = ozkbytes::ld16(f + 28);
    std::string dev = br_device(ctx);
    if (br_self.type & 0x08) {
        br_retrieve(ctx, nullptr, BR_REPLACE);
        br_send_election_zero(ctx);
        br_event(-1, 0x40001F4F, {dev.c_str()});
        return;
    }
    if (ctx->role & BR_MASTER) {
        br_env.count(BRS_CONFLICTS);
        br_event(-1, 0xC0001F43, {"", other.c_str(), dev.c_str()});
        if (ctx->lost_at != 0 || (type & 0x08))
            br_stop_master(ctx);
    }
    bool accepted =
        !(type & 0x2000) && (ctx->lost_at != 0 || (bversion >= 0x010F && (type & (0x08 | 0x10))));
    if (!accepted) {
        br_retrieve(ctx, nullptr, BR_REPLACE);
        br_send_election_zero(ctx);
    }
}
