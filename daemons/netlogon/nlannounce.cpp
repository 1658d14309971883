// Change announcements and account-database replication: the primary announces the serial
// numbers of SAM, BUILTIN and LSA to its backups every Pulse seconds; a backup compares an
// announcement with its own serials and, after a random delay, has the REPL task pull a partial
// or full synchronisation of each database that differs; the local requests 106-108.
#include "dmn.h"

#include "nlframe.h"

#include "core/debug.h"
#include "core/scnts.h"
#include "core/shmem.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

constexpr NTSTATUS kSyncRequired = 0xC0000134;
constexpr int kRetrySeconds = 300;
constexpr int kNewAccDelay = 10;

// The block: three 16-byte records (sync required, update required, a spare byte, then the
// creation time at 4 and the modification count at 8); a private copy without shared memory.
uint8_t private_block[48];

uint8_t *block() {
    return Scnts != nullptr ? Scnts + SC_REPLCONTROL : private_block;
}

uint32_t shm_param(uint32_t off, uint32_t def) {
    uint32_t v = Scnts != nullptr ? shm_get32(Scnts + off) : 0;
    return v != 0 ? v : def;
}

bool same(const std::string &a, const std::string &b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string upper(std::string s) {
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

void mark_full(int db) {
    ReplEntry e;
    e.sync_reqd = e.update_reqd = 1;
    dmn_repl_put(db, e);
}

} // namespace

ReplEntry dmn_repl_get(int db) {
    const uint8_t *p = block() + 16 * db;
    ReplEntry e;
    e.sync_reqd = p[0];
    e.update_reqd = p[1];
    e.creation = (uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24;
    for (int i = 7; i >= 0; i--)
        e.serial = e.serial << 8 | p[8 + i];
    return e;
}

void dmn_repl_put(int db, const ReplEntry &e) {
    uint8_t *p = block() + 16 * db;
    p[0] = e.sync_reqd;
    p[1] = e.update_reqd;
    for (int i = 0; i < 4; i++)
        p[4 + i] = (uint8_t)(e.creation >> (8 * i));
    for (int i = 0; i < 8; i++)
        p[8 + i] = (uint8_t)(e.serial >> (8 * i));
}

int dmn_read_serials(void) {
    uint64_t serial[3] = {};
    uint32_t creation[3] = {};
    if (dmn_calls.serials(serial, creation) != 0)
        return -1;
    for (int db = 0; db < 3; db++) {
        ReplEntry e = dmn_repl_get(db);
        e.serial = serial[db];
        e.creation = creation[db];
        dmn_repl_put(db, e);
    }
    return 0;
}

void dmn_change_announce(bool direct) {
    // 1.
    if (dmn_read_serials() != 0)
        return;
    // 2.
    nlf::ChangeAnnounce a;
    ReplEntry sam = dmn_repl_get(0);
    a.serial_low = (uint32_t)sam.serial;
    a.date = timeconvert(sam.creation, 0, 0);
    a.pulse = shm_param(SC_PULSE, 300);
    a.random = shm_param(SC_RANDOMIZE, 30);
    a.primary = dmn.server;
    a.domain = dmn.domain;
    for (int db = 0; db < 3; db++) {
        ReplEntry e = dmn_repl_get(db);
        a.dbs.push_back({(uint32_t)db, e.serial, nlf::nt_time(e.creation)});
    }
    std::vector<uint8_t> f = nlf::change_announce(a, dmn.sid);
    if (!f.empty()) {
        // 3.
        std::vector<std::string> backups;
        if (dmn_calls.backups(&backups) == 0)
            for (const std::string &b : backups)
                dmn_calls.remote_slot(upper(b).c_str(), f.data(), (uint32_t)f.size(), 0x00);
        // 4.
        std::string all = std::string("\\\\*") + DMN_NETLOGON_SLOT;
        dmn_calls.write_slot(all.c_str(), f.data(), (uint32_t)f.size(), -1);
    }
    // 5.
    if (direct)
        dmn_calls.cancel(kTimerAnnounce);
    dmn_calls.arm(kTimerAnnounce, (int)a.pulse);
}

void dmn_startup_announce(void) {
    std::vector<uint8_t> f = nlf::primary_start(dmn_primary(), dmn.domain);
    std::string to = "\\\\" + dmn.domain + DMN_NETLOGON_SLOT;
    if (!f.empty())
        dmn_calls.write_slot(to.c_str(), f.data(), (uint32_t)f.size(), -1);
}

void dmn_force_all(bool now) {
    for (int db = 0; db < 3; db++) {
        if (now)
            dmn_calls.force_sync((uint32_t)db);
        mark_full(db);
    }
    dmn_ssi_set(kSsiSyncDelta);
    dmn_calls.queue_repl();
}

bool dmn_follow_primary(const std::string &name) {
    // The channel to the announced name must come up before it is recorded: any host can send
    // the frame. On failure entry 0 is put back as it was.
    CLIENT_SESSION *e = dmn_entry0();
    std::string unc = "\\\\" + name;
    if (e == nullptr || name.empty() || unc.size() >= sizeof e->PrimaryName)
        return false;
    NlSetWriterClientSession(e);
    CLIENT_SESSION saved;
    memcpy(&saved, e, sizeof saved);
    memset(e->PrimaryName, 0, sizeof e->PrimaryName);
    memcpy(e->PrimaryName, unc.data(), unc.size());
    bool ok = (int32_t)dmn_calls.session_setup(e) >= 0;
    if (!ok) {
        // Everything but the lock, which this process holds.
        memcpy(e, &saved, offsetof(CLIENT_SESSION, Lock));
        memcpy(reinterpret_cast<uint8_t *>(e) + offsetof(CLIENT_SESSION, PrimaryName),
               reinterpret_cast<const uint8_t *>(&saved) + offsetof(CLIENT_SESSION, PrimaryName),
               sizeof(CLIENT_SESSION) - offsetof(CLIENT_SESSION, PrimaryName));
    }
    NlResetWriterClientSession(e);
    if (!ok)
        return false;
    if (dmn_calls.set_primary(name.c_str(), 0) == 0)
        return false;
    dmn_ssi_clear(kSsiDeferAuth);
    return true;
}

namespace {

void foreign(uint32_t msg, const std::vector<std::string> &ins) {
    dmn_calls.alert(msg, ins);
    dmn_calls.event(msg, 1, ins);
}

// A backup's comparison of an announcement with its own serials.
void compare(const uint8_t *frame, uint32_t length) {
    // 1.
    if (dmn_ssi() & kSsiSyncDelta)
        return;
    // 2.
    nlf::ChangeAnnounce a;
    if (!nlf::parse_change_announce(frame, length, &a) || !same(a.unicode_domain, dmn.domain) ||
        same(a.unicode_primary, dmn.server) || a.sid.empty())
        return;
    // 3.
    if (a.sid != dmn.sid) {
        foreign(5511, {a.unicode_primary, dmn.domain, dmn.server});
        return;
    }
    // 4.
    for (int db = 0; db < 3; db++)
        dmn_repl_put(db, ReplEntry{});
    if (dmn_read_serials() != 0)
        return;
    // 5.
    bool any = false;
    for (int db = 0; db < 3; db++) {
        ReplEntry e = dmn_repl_get(db);
        const nlf::DbEntry &d = a.dbs[db];
        if (e.serial == 0 || e.creation == 0 || e.creation != nlf::unix_seconds(d.creation)) {
            e.sync_reqd = e.update_reqd = 1;
        } else if (d.serial != e.serial) {
            e.update_reqd = 1;
        }
        any |= e.update_reqd != 0;
        dmn_repl_put(db, e);
    }
    // 6. A random value of 0 waits one second.
    if (any) {
        uint32_t r = a.random != 0 ? (uint32_t)rand() % a.random : 0;
        dmn_ssi_set(kSsiSyncDelta);
        dmn_calls.arm(kTimerRepl, (int)r + 1);
    }
}

void change_received(const uint8_t *frame, uint32_t length) {
    nlf::ChangeAnnounce h;
    if (!nlf::parse_change_header(frame, length, &h) || !same(h.domain, dmn.domain))
        return;
    if (dmn.role == kRolePrimary) {
        if (!same(h.primary, dmn.server))
            foreign(5512, {h.primary, dmn.server, dmn.domain});
        return;
    }
    CLIENT_SESSION *e = dmn_entry0();
    if (e != nullptr && e->State == NL_CLIENT_UP && same(h.primary, dmn_primary())) {
        compare(frame, length);
        return;
    }
    if (dmn_follow_primary(h.primary))
        dmn_force_all(true);
}

void start_received(const uint8_t *frame, uint32_t length) {
    if (dmn.role == kRolePrimary)
        return;
    nlf::PrimaryStart p;
    if (!nlf::parse_primary_start(frame, length, &p))
        return;
    if (!p.domain.empty() && !same(p.domain, dmn.domain))
        return;
    std::string name = !p.unicode_primary.empty() ? p.unicode_primary : p.primary;
    CLIENT_SESSION *e = dmn_entry0();
    if (e != nullptr && e->State == NL_CLIENT_UP && same(name, dmn_primary()) &&
        NlTimeToReauthenticate(e) == 0)
        return;
    dmn_follow_primary(name);
}

} // namespace

void dmn_announcement(uint16_t opcode, const uint8_t *frame, uint32_t length) {
    switch (opcode) {
    case nlf::kPrimaryStart:
        start_received(frame, length);
        break;
    case nlf::kPrimaryFailed:
        if (dmn.role == kRolePrimary) {
            dmn_startup_announce();
            dmn_change_announce(true);
        }
        break;
    case nlf::kChangeAnnounce:
        change_received(frame, length);
        break;
    default:
        break;
    }
}

void dmn_local_request(uint16_t opcode) {
    if (dmn.role == kRolePrimary) {
        dmn_change_announce(true);
        return;
    }
    if (dmn.role != kRoleBackup)
        return;
    if (opcode == nlf::kCtlFullSync) {
        dmn_calls.cancel(kTimerRepl);
        dmn_force_all(false);
    } else if (opcode == nlf::kCtlPartial) {
        if (dmn_read_serials() != 0)
            return;
        dmn_calls.cancel(kTimerRepl);
        for (int db = 0; db < 3; db++) {
            ReplEntry e = dmn_repl_get(db);
            e.update_reqd = 1;
            e.sync_reqd = 0;
            dmn_repl_put(db, e);
        }
        dmn_ssi_set(kSsiSyncDelta);
        dmn_calls.queue_repl();
    }
}

void dmn_repl_timer(void) {
    dmn_ssi_set(kSsiSyncDelta);
    dmn_calls.queue_repl();
}

void dmn_repl_run(void) {
    // 1.
    if (!(dmn_ssi() & kSsiSyncDelta))
        return;
    CLIENT_SESSION *e = dmn_entry0();
    if (e == nullptr) {
        dmn_ssi_clear(kSsiSyncDelta);
        return;
    }
    // 2.
    if ((dmn_ssi() & kSsiNewAcc) && !(dmn_ssi() & kSsiDeferAuth)) {
        OZK_TRACE("NETLOGON: new machine account: its password is changed\n");
        dmn_calls.password_check(e);
        dmn_ssi_clear(kSsiNewAcc);
    }
    // 3.
    if (e->State == NL_CLIENT_UP || (int32_t)dmn_channel_setup(dmn_primary()) >= 0) {
        for (int db = 0; db < 3; db++) {
            ReplEntry r = dmn_repl_get(db);
            if (r.update_reqd) {
                NTSTATUS s;
                if (r.sync_reqd) {
                    s = dmn_calls.sync((uint32_t)db);
                } else {
                    uint64_t serial = r.serial;
                    s = dmn_calls.deltas((uint32_t)db, &serial, r.creation);
                    if (s == kSyncRequired) {
                        r.sync_reqd = 1;
                        r.creation = 0;
                        r.serial = 0;
                        dmn_repl_put(db, r);
                        s = dmn_calls.sync((uint32_t)db);
                    }
                }
                if (s != 0) {
                    OZK_TRACE("NETLOGON: database %d not replicated: %#x\n", db, (unsigned)s);
                    dmn_ssi_clear(kSsiSyncDelta);
                    dmn_calls.force_sync((uint32_t)db);
                    mark_full(db);
                    dmn_calls.arm(kTimerRepl, kRetrySeconds);
                    return;
                }
            }
            dmn_repl_put(db, ReplEntry{});
        }
        std::string unc(e->PrimaryName, strnlen(e->PrimaryName, sizeof e->PrimaryName));
        if (unc.compare(0, 2, "\\\\") == 0)
            unc.erase(0, 2);
        dmn_calls.set_primary(unc.c_str(), 1);
    }
    // 4.
    dmn_ssi_clear(kSsiSyncDelta);
}
