// ozk.dmn start-up and service control: the daemon's values on the service frame, its
// mailslots and tasks, the netlogon start sequence (locating the primary, entry 0 of the client
// sessions, the secure channel, the trust list, the query for a second primary, the shares, the
// relay request and the server-type bit) and the service filter of the control messages
// 102-105 that ozk.srv writes to \MAILSLOT\NET\NETLOGON.
#include "dmn.h"

#include "nlframe.h"

#include "core/annc.h"
#include "core/debug.h"
#include "core/mailslot.h"
#include "core/netbios.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "secstore/security.h"
#include "svc/svc_listed.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

#include <ctype.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

Dmn dmn;
DmnCalls dmn_calls;

namespace {

TaskQueue *logonq = nullptr;

std::string upper(std::string s) {
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

std::string field(const unsigned char *p, size_t n) {
    return std::string((const char *)p, strnlen((const char *)p, n));
}

uint32_t type_bit(uint32_t role) {
    return role == kRolePrimary ? kTypePrimary : role == kRoleBackup ? kTypeBackup : kTypeMember;
}

void type_set(uint32_t bit) {
    if (Scnts != nullptr)
        __atomic_fetch_or(reinterpret_cast<uint32_t *>(Scnts + SC_SERVERTYPE), bit,
                          __ATOMIC_SEQ_CST);
}

void type_clear(uint32_t bit) {
    if (Scnts != nullptr)
        __atomic_fetch_and(reinterpret_cast<uint32_t *>(Scnts + SC_SERVERTYPE), ~bit,
                           __ATOMIC_SEQ_CST);
}

// The netlogon-paused bit follows the pause state.
void paused_bit_copy() {
    if (dmn_paused())
        svcd_flag_set(SVCD_FLAG_NETLOGON_PAUSED);
    else
        svcd_flag_clear(SVCD_FLAG_NETLOGON_PAUSED);
}

uint32_t logon_query() {
    uint32_t v = Scnts != nullptr ? shm_get32(Scnts + SC_LOGONQUERY) : 0;
    return v != 0 ? v : 900;
}

// The timers that stop and pause cancel.
void cancel_timers() {
    dmn_calls.cancel(kTimerLogonQuery);
    dmn_calls.cancel(kTimerRepl);
    dmn_calls.cancel(kTimerAnnounce);
}

void report(uint32_t code = 0) {
    dmn_calls.report(dmn.status, code);
}

// A failure of locating the primary: alert and event, type error for 3096 and 3097.
void locate_failed(uint32_t msg) {
    int type = msg == kMsgNoController || msg == kMsgOtherPrimary ? 1 : 2;
    char text[16];
    snprintf(text, sizeof text, "%u", (unsigned)msg);
    dmn_calls.alert(msg, {text});
    dmn_calls.event(msg, type, {text});
}

} // namespace

// ---- Shared memory -----------------------------------------------------------------------------

namespace {

// The SSI flags: the shared word, or a private one without the shared memory.
uint32_t private_ssi = 0;

uint32_t *ssi_word() {
    return Scnts != nullptr ? reinterpret_cast<uint32_t *>(Scnts + SC_SSIFLAGS) : &private_ssi;
}

} // namespace

uint32_t dmn_ssi(void) {
    return __atomic_load_n(ssi_word(), __ATOMIC_SEQ_CST);
}

void dmn_ssi_set(uint32_t bits) {
    __atomic_fetch_or(ssi_word(), bits, __ATOMIC_SEQ_CST);
}

void dmn_ssi_clear(uint32_t bits) {
    __atomic_fetch_and(ssi_word(), ~bits, __ATOMIC_SEQ_CST);
}

std::string dmn_primary(void) {
    char name[16];
    NlGetPrimaryName(name);
    return std::string(name, strnlen(name, 16));
}

CLIENT_SESSION *dmn_entry0(void) {
    return NlClientSessionEntry(0);
}

// ---- Start-up values ---------------------------------------------------------------------------

std::string dmn_datagram_name(const char *node) {
    std::string n(node != nullptr ? node : "");
    if (n.size() > 9)
        n.resize(9);
    return upper(n) + "#DMN";
}

bool dmn_running(void) {
    return (dmn.status & kStInstallMask) == kStRunning;
}

bool dmn_paused(void) {
    return (dmn.status & kStPauseMask) == kStPaused;
}

NTSTATUS dmn_channel_setup(const std::string &primary) {
    CLIENT_SESSION *e = dmn_entry0();
    if (e == nullptr)
        return 0xC000005E;
    std::string unc = "\\\\" + primary;
    if (unc.size() >= sizeof e->PrimaryName)
        return 0xC000000D;
    NlSetWriterClientSession(e);
    memset(e->PrimaryName, 0, sizeof e->PrimaryName);
    memcpy(e->PrimaryName, unc.data(), unc.size());
    NTSTATUS s = dmn_calls.session_setup(e);
    NlResetWriterClientSession(e);
    return s;
}

uint32_t dmn_locate_primary(void) {
    NlClearPrimaryName();
    uint32_t role = 0;
    if (dmn_calls.role(&role) != 0)
        return kMsgNoPrimary;
    dmn.role = role;
    std::string recorded;
    if (role != kRoleMember) {
        if (dmn_calls.replica_source(&recorded) != 0 || recorded.size() > 15)
            return kMsgNoPrimary;
        // A database made on this server names the server itself until a replication brings
        // the primary's: no primary is recorded yet.
        if (role == kRoleBackup && strcasecmp(recorded.c_str(), dmn.server.c_str()) == 0)
            recorded.clear();
    }
    char found[16] = {};
    uint32_t kind = 0;
    bool got = dmn_calls.getdc(dmn.domain.c_str(), found, 0, &kind) == 0;
    std::string name(found, strnlen(found, 16));
    if (got && role != kRolePrimary) {
        if (kind != 2)
            return kMsgNoController;
        if (recorded.empty() || strcasecmp(recorded.c_str(), name.c_str()) != 0)
            dmn_ssi_set(kSsiSyncNeeded);
        if (recorded.empty() && role != kRoleMember)
            dmn_ssi_set(kSsiNewAcc);
        if (dmn_calls.set_primary(name.c_str(), 0) == 0)
            return kMsgNoPrimary;
    } else if (got) {
        // Another server answers as the domain's primary.
        if (strcasecmp(recorded.empty() ? dmn.server.c_str() : recorded.c_str(), name.c_str()))
            return kMsgOtherPrimary;
        if (dmn_calls.set_primary(name.c_str(), 0) == 0)
            return kMsgNoPrimary;
    } else if (role == kRolePrimary) {
        if (dmn_calls.set_primary(dmn.server.c_str(), 0) == 0)
            return kMsgNoPrimary;
    } else {
        if (recorded.empty() && role != kRoleMember)
            dmn_ssi_set(kSsiSyncNeeded | kSsiNewAcc);
        dmn_ssi_set(kSsiDeferAuth);
        if (role == kRoleBackup) {
            dmn_calls.event(kMsgNoController, 2, {});
        } else {
            std::string account = dmn.server + "$";
            NL_GETDC_REQUEST q = {2, account.c_str(), dmn.domain.c_str(),
                                  dmn.sid.empty() ? nullptr : (PSID)dmn.sid.data()};
            char answer[18] = {};
            if (dmn_calls.getdc2(&q, answer, 0) == 0) {
                std::string a(answer, strnlen(answer, 18));
                if (a.compare(0, 2, "\\\\") == 0)
                    a.erase(0, 2);
                if (dmn_calls.set_primary(a.c_str(), 0) != 0)
                    dmn_ssi_clear(kSsiDeferAuth);
            }
        }
    }
    if (role == kRoleBackup)
        dmn_calls.probe_secret(6, dmn.domain.c_str());
    return 0;
}

int dmn_query_primary(void) {
    std::vector<uint8_t> q = nlf::primary_query(dmn.server, DMN_NETLOGON_SLOT);
    std::string to = upper(dmn.domain);
    const uint8_t first[] = {0x1B}, later[] = {0x1B, 0x1C, 0x00};
    int rc = 0;
    for (int round = 0; round < 3; round++) {
        const uint8_t *types = round == 0 ? first : later;
        int n = round == 0 ? 1 : 3;
        rc = 0;
        for (int i = 0; i < n; i++)
            if (int s = dmn_calls.remote_slot(to.c_str(), q.data(), (uint32_t)q.size(), types[i]))
                rc = s;
        uint8_t buf[nlf::kSlotMsgSize];
        uint32_t len = 0;
        while (dmn.slot >= 0 && dmn_calls.read_slot(dmn.slot, buf, sizeof buf, &len, 1000) == 0) {
            uint32_t n2 = len;
            if (len < 2 || (buf[0] | buf[1] << 8) != nlf::kPrimaryResponse)
                continue;
            NetpLogonGetMessageVersion(buf, &n2);
            nlf::PrimaryResponse r;
            if (!nlf::parse_primary_response(buf, n2, &r))
                continue;
            std::string who = r.nt && !r.unicode_primary.empty() ? r.unicode_primary : r.primary;
            dmn_calls.alert(kMsgSecondPrimary, {who});
            dmn_calls.event(kMsgSecondPrimary, 2, {who});
            return 1;
        }
    }
    return rc;
}

void dmn_trigger_announcements(void) {
    const uint8_t two[2] = {nlf::kCtlStart, 0};
    std::string lanman = "\\\\" + dmn.server + "\\MAILSLOT\\LANMAN";
    DosWriteMailslot(lanman.c_str(), (const char *)two, 2, 0, 2, 1000);
    DosWriteMailslot("\\MAILSLOT\\BROWSE", (const char *)two, 1, 0, 2, 1000);
}

void dmn_relay_request(void) {
    uint32_t delay = Scnts != nullptr ? shm_get32(Scnts + SC_RELOGONDELAY) : 2;
    std::vector<uint8_t> f = nlf::relay_request(dmn.domain, delay * 1000, dmn.server);
    std::string lanman = "\\\\" + dmn.server + "\\MAILSLOT\\LANMAN";
    DosWriteMailslot(lanman.c_str(), (const char *)f.data(), (uint16_t)f.size(), 0, 2, 1000);
}

uint32_t dmn_start_sequence(void) {
    // 1.
    if (uint32_t msg = dmn_locate_primary(); msg != 0) {
        locate_failed(msg);
        return kMsgNoPrimary << 16 | msg;
    }
    // 2.
    CLIENT_SESSION *e = dmn_entry0();
    if (e == nullptr)
        return kMsgStartFailed << 16;
    std::string account = dmn.server + "$";
    uint16_t channel = dmn.role == kRoleMember ? 2 : 6;
    if (NlInitClientSession(e, channel, dmn.domain.c_str(), account.c_str(),
                            dmn.sid.empty() ? nullptr : (PSID)dmn.sid.data()) != 0)
        return kMsgStartFailed << 16;
    // 3.
    if (dmn.role != kRolePrimary && !(dmn_ssi() & kSsiDeferAuth) &&
        (int32_t)dmn_channel_setup(dmn_primary()) < 0)
        return kMsgNoChannel << 16;
    // 4.
    if (int32_t s = (int32_t)dmn_calls.trust_list(); s < 0) {
        char text[16];
        snprintf(text, sizeof text, "0x%08x", (unsigned)s);
        dmn_calls.event(kMsgTrustList, 2, {text});
        return kMsgStartFailed << 16;
    }
    // 5.
    if (dmn.role == kRolePrimary && dmn_query_primary() != 0)
        return kMsgStartFailed << 16;
    // 6.
    if (dmn_calls.ensure_shares() != 0)
        return kMsgStartFailed << 16;
    // 7.
    srand((unsigned)getpid());
    if (dmn.role == kRoleBackup &&
        (dmn_calls.update_param() != 0 || (dmn_ssi() & kSsiSyncNeeded))) {
        dmn_force_all(true);
        dmn_ssi_clear(kSsiSyncNeeded);
    }
    if (dmn.role == kRolePrimary) {
        dmn_startup_announce();
        dmn_change_announce(true);
    }
    dmn_calls.arm(kTimerLogonQuery, (int)logon_query());
    if (dmn.role != kRoleMember)
        dmn_relay_request();
    // 8.
    dmn.started_type = type_bit(dmn.role);
    type_set(dmn.started_type);
    dmn_trigger_announcements();
    // 9.
    if (dmn.role == kRoleBackup) {
        if (dmn_ssi() & kSsiNewAcc) {
            for (int db = 0; db < 3; db++) {
                ReplEntry e;
                e.sync_reqd = e.update_reqd = 1;
                dmn_repl_put(db, e);
            }
            dmn_ssi_set(kSsiSyncDelta);
            dmn_calls.arm(kTimerRepl, 10);
        } else if (dmn_read_serials() == 0) {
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
    return 0;
}

bool dmn_filter(uint16_t opcode) {
    switch (opcode) {
    case nlf::kCtlStart:
        if ((dmn.status & kStInstallMask) == 0) {
            dmn.status = (uint16_t)((dmn.status & ~kStInstallMask) | kStPending);
            report(kStartPendingCode);
            uint32_t code = dmn_start_sequence();
            if (code != 0) {
                dmn.status &= (uint16_t)~kStInstallMask;
                report(code);
                return false;
            }
            dmn.status |= kStRunning;
        }
        paused_bit_copy();
        report();
        return false;
    case nlf::kCtlStop:
        if (dmn_running()) {
            type_clear(dmn.started_type);
            dmn.started_type = 0;
            dmn_trigger_announcements();
            dmn.status &= (uint16_t) ~(kStInstallMask | kStPauseMask);
            svcd_flag_clear(SVCD_FLAG_NETLOGON_PAUSED);
        } else {
            paused_bit_copy();
        }
        report();
        return false;
    case nlf::kCtlPause:
        if (dmn_running()) {
            cancel_timers();
            dmn.status |= kStPaused;
            svcd_flag_set(SVCD_FLAG_NETLOGON_PAUSED);
        } else {
            paused_bit_copy();
        }
        report();
        return false;
    case nlf::kCtlContinue:
        if (dmn_paused()) {
            dmn_calls.arm(kTimerLogonQuery, (int)logon_query());
            if (dmn.role == kRolePrimary)
                dmn_change_announce(true);
            dmn.status &= (uint16_t)~kStPauseMask;
            svcd_flag_clear(SVCD_FLAG_NETLOGON_PAUSED);
        } else {
            paused_bit_copy();
        }
        report();
        return false;
    default:
        break;
    }
    if (!dmn_running())
        return false;
    if (!dmn_paused())
        return true;
    switch (opcode) {
    case nlf::kPrimaryStart:
    case nlf::kChangeAnnounce:
    case nlf::kCtlFullSync:
    case nlf::kCtlPartial:
    case nlf::kCtlAnnounce:
        return true;
    case nlf::kLogonRequest:
    case nlf::kPrimaryQuery:
    case nlf::kSamLogon:
        return dmn.role == kRolePrimary;
    default:
        return false;
    }
}

// ---- The daemon on the service frame -------------------------------------------------------

namespace {

TaskQueue *replq = nullptr;
Callout *timers[kTimers] = {};

void on_timer(void *arg) {
    int t = (int)(intptr_t)arg;
    timers[t] = nullptr;
    if (t == kTimerAnnounce)
        dmn_change_announce(false);
    else if (t == kTimerRepl)
        dmn_repl_timer();
    else
        dmn_logon_query();
}

void repl_task() {
    task_set_name("REPL");
    for (;;) {
        intptr_t v = 0, w = 0;
        queue_get(replq, &v, &w);
        dmn_repl_run();
    }
}

void logon_task() {
    task_set_name("LOGON");
    static uint8_t buf[nlf::kSlotMsgSize + 1];
    for (;;) {
        intptr_t fd = -1, events = 0;
        queue_get(logonq, &fd, &events);
        if (fd < 0)
            continue;
        if (events & (POLLERR | POLLHUP | POLLNVAL)) {
            fpoll_delete((int)fd);
            DosDeleteMailslot((int)fd);
            if (fd == dmn.slot)
                dmn.slot = -1;
            if (fd == dmn.ntslot)
                dmn.ntslot = -1;
            continue;
        }
        uint16_t n = 0, next = 0, prio = 0;
        int rc = DosReadMailslot((int)fd, (char *)buf, &n, &next, &prio, 0);
        if (rc == 121 || rc == 95)
            continue;
        if (rc != 0) {
            char text[16];
            snprintf(text, sizeof text, "%d", rc);
            dmn_calls.event(kMsgRead, 2, {text});
            continue;
        }
        dmn_message(buf, n);
    }
}

void delete_slots() {
    for (int *s : {&dmn.slot, &dmn.ntslot})
        if (*s >= 0) {
            fpoll_delete(*s);
            DosDeleteMailslot(*s);
            *s = -1;
        }
}

int setup() {
    struct utsname u;
    if (uname(&u) == 0)
        Datagram_set_nbname(dmn_datagram_name(u.nodename).c_str());
    if (Scnts != nullptr)
        memset(Scnts + SC_REPLCONTROL, 0, SC_REPLCONTROL_SIZE);
    if (DosMakeMailslot(DMN_NETLOGON_SLOT, nlf::kSlotMsgSize, nlf::kSlotSize, &dmn.slot) != 0)
        svcd_fatal(SVCD_EV_MAILSLOT, DMN_NETLOGON_SLOT, nullptr);
    if (DosMakeMailslot(DMN_NTLOGON_SLOT, nlf::kSlotMsgSize, nlf::kSlotSize, &dmn.ntslot) != 0) {
        DosDeleteMailslot(dmn.slot);
        dmn.slot = -1;
        svcd_fatal(SVCD_EV_MAILSLOT, DMN_NETLOGON_SLOT, nullptr);
    }
    logonq = queue_alloc("LOGONQ");
    if (logonq == nullptr) {
        delete_slots();
        svcd_event(SVCD_LOG, 2, 6081, nullptr);
        return 0;
    }
    if (task_create(logon_task, nullptr, 0, 0) == nullptr) {
        delete_slots();
        svcd_event(SVCD_LOG, 2, SVCD_EV_QUEUE, nullptr);
        return 0;
    }
    replq = queue_alloc("REPLQ");
    if (replq == nullptr) {
        delete_slots();
        svcd_event(SVCD_LOG, 2, 6333, nullptr);
        return 0;
    }
    return 0;
}

int ready() {
    if (Scnts != nullptr) {
        dmn.server = upper(field(Scnts + SC_COMPUTERNAME, SC_COMPUTERNAME_SIZE));
    }
    if (PolicynameDomainName.Buffer != nullptr)
        dmn.domain = upper(std::string(PolicynameDomainName.Buffer, PolicynameDomainName.Length));
    if (PolicynameDomainSid != nullptr) {
        const uint8_t *s = static_cast<const uint8_t *>(PolicynameDomainSid);
        dmn.sid.assign(s, s + 8 + 4 * s[1]);
    }
    // The REPL task once the accounts library tells the role; none on a member server.
    uint32_t role = kRoleMember;
    if (replq != nullptr && GetNetlogonRole(&role) == 0 && role != kRoleMember &&
        task_create(repl_task, nullptr, 0, 0) == nullptr) {
        delete_slots();
        svcd_event(SVCD_LOG, 2, SVCD_EV_QUEUE, nullptr);
    }
    for (int s : {dmn.slot, dmn.ntslot})
        if (s >= 0)
            fpoll_add(s, queue_put, logonq, s, POLLIN);
    if (svc_listed(DMN_SERVICE) == 0) {
        if (dmn_start_sequence() == 0) {
            dmn.status = (uint16_t)((dmn.status & ~kStInstallMask) | kStRunning);
            svcd_flag_clear(SVCD_FLAG_NETLOGON_PAUSED);
            report();
        }
    }
    return 0;
}

void stop() {
    if (dmn.started_type != 0) {
        type_clear(dmn.started_type);
        dmn.started_type = 0;
    }
    dmn.status &= (uint16_t)~kStInstallMask;
    if (dmn.slot >= 0 || dmn.ntslot >= 0)
        report();
    delete_slots();
}

} // namespace

void dmn_real_arm(int timer, int seconds) {
    if (timer < 0 || timer >= kTimers)
        return;
    if (timers[timer] != nullptr)
        callout_deleteid(timers[timer]);
    timers[timer] = callout_add(on_timer, (void *)(intptr_t)timer, seconds, 0);
}

void dmn_real_cancel(int timer) {
    if (timer < 0 || timer >= kTimers || timers[timer] == nullptr)
        return;
    callout_deleteid(timers[timer]);
    timers[timer] = nullptr;
}

void dmn_real_queue_repl(void) {
    if (replq != nullptr)
        queue_put(replq, 4096, 0);
}

namespace {

const SvcdSignal signals[] = {
    {SIGTERM, SVCD_SIG_STOP, 0},
    {SIGHUP, SVCD_SIG_IGNORE, 0},
    {0, 0, 0},
};

} // namespace

const SvcDaemon dmn_daemon = {
    "OZK.DMN", DMN_SERVICE, "ozk.dmn", 0,       0,       SVCD_GUARD_BIT, nullptr, 0, 0,
    0,         2,           1,         6002,    1,       6013,           1,       1, nullptr,
    setup,     ready,       stop,      nullptr, signals,
};
