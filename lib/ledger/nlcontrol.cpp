// Logon control and the small netlogon services: the query levels of the logon control, the
// replication triggers written to the local netlogon mailslot, the controller-name answer, the
// trusted user open of the domain daemon, the version of a logon frame, the announcement's date
// and the NETLOGON events.
#include <string.h>

#include <string>

#include "core/mailslot.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "nlp.h"
#include "secstore/audit.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"

namespace ledger {

namespace {

constexpr uint32_t kRoleBackup = 2;
constexpr uint8_t kSsiSyncDelta = 0x10;
constexpr uint32_t kReplEntry = 16; // {SyncReq'd, UpdateReq'd, pad, CreationTime, LocalModCnt}

bool attached() {
    return shared_memory_attached && Scnts;
}

// The query flags and the connection status of level 1 (a backup reports replication).
void query_flags(uint32_t *flags, uint32_t *status) {
    *flags = 0;
    *status = 0;
    if (!attached() || nl_role() != kRoleBackup)
        return;
    for (uint32_t i = 0; i < 3; i++) {
        const uint8_t *e = Scnts + SC_REPLCONTROL + kReplEntry * i;
        if (e[1])
            *flags |= NETLOGON_REPLICATION_NEEDED;
        if (e[0])
            *flags |= NETLOGON_FULL_SYNC_REPLICATION;
    }
    if (Scnts[SC_SSIFLAGS] & kSsiSyncDelta)
        *flags |= NETLOGON_REPLICATION_IN_PROGRESS;
    if (Clientsession && SampGet32(Scnts, SC_NUMCLIENTSESSION) > 0)
        *status = SampGet32(Clientsession, 8);
}

bool caller_is_admin() {
    SUBJECT_CONTEXT *s = AdtCurrentSubject();
    if (s == &SeSystemSubject || (s && s->Token && s->Token == SeSystemToken))
        return true;
    return s && s->Token && SepSidInToken(s->Token, SeAliasAdminsSid);
}

char *dup_text(const std::string &t) {
    char *p = static_cast<char *>(lmmalloc(t.size() + 1));
    if (p)
        memcpy(p, t.c_str(), t.size() + 1);
    return p;
}

uint32_t query(uint32_t level, NETLOGON_CONTROL_QUERY_INFORMATION *info) {
    uint32_t flags, status;
    query_flags(&flags, &status);
    std::string dc = nl_role() == 3 ? std::string() : "\\\\" + server_name();
    switch (level) {
    case 1: {
        auto *r = static_cast<NETLOGON_INFO_1 *>(lmcalloc(1, sizeof(NETLOGON_INFO_1)));
        if (!r)
            return 8;
        r->netlog1_flags = flags;
        r->netlog1_pdc_connection_status = status;
        info->NetlogonInfo1 = r;
        return 0;
    }
    case 2: {
        auto *r = static_cast<NETLOGON_INFO_2 *>(lmcalloc(1, sizeof(NETLOGON_INFO_2)));
        if (!r || !(r->netlog2_trusted_dc_name = dup_text(dc))) {
            lmfree(r);
            return 8;
        }
        r->netlog2_flags = flags;
        r->netlog2_pdc_connection_status = status;
        info->NetlogonInfo2 = r;
        return 0;
    }
    case 3: {
        auto *r = static_cast<NETLOGON_INFO_3 *>(lmcalloc(1, sizeof(NETLOGON_INFO_3)));
        if (!r)
            return 8;
        r->netlog3_flags = flags;
        info->NetlogonInfo3 = r;
        return 0;
    }
    case 4: {
        auto *r = static_cast<NETLOGON_INFO_4 *>(lmcalloc(1, sizeof(NETLOGON_INFO_4)));
        std::string dom(SeAccountDomainName.Buffer ? SeAccountDomainName.Buffer : "",
                        SeAccountDomainName.Length);
        if (!r || !(r->netlog4_trusted_dc_name = dup_text(dc)) ||
            !(r->netlog4_trusted_domain_name = dup_text(dom))) {
            if (r)
                lmfree(r->netlog4_trusted_dc_name);
            lmfree(r);
            return 8;
        }
        info->NetlogonInfo4 = r;
        return 0;
    }
    }
    return 124;
}

// Replicate (107) and synchronise (106) on a backup, announce (107) on a primary: the frame goes
// to the local netlogon mailslot, where the domain daemon acts on it.
uint32_t trigger(uint32_t function) {
    uint32_t role = nl_role();
    uint16_t op;
    if (function == NETLOGON_CONTROL_REPLICATE && role == kRoleBackup)
        op = 107;
    else if (function == NETLOGON_CONTROL_SYNCHRONIZE && role == kRoleBackup)
        op = 106;
    else if (function == NETLOGON_CONTROL_PDC_REPLICATE && role == 1)
        op = 107;
    else
        return 50;
    if (!caller_is_admin())
        return 5;
    char frame[2] = {(char)(op & 0xFF), (char)(op >> 8)};
    int r = DosWriteMailslot("\\MAILSLOT\\NET\\NETLOGON", frame, 2, 0, 2, 0);
    return r == 0 ? 0 : (uint32_t)r;
}

} // namespace

} // namespace ledger

using namespace ledger;

extern "C" {

uint32_t VorNetrLogonControl2(uint32_t function, uint32_t level,
                              const NETLOGON_CONTROL_DATA_INFORMATION *data,
                              NETLOGON_CONTROL_QUERY_INFORMATION *info) {
    (void)data;
    if (!info)
        return 87;
    info->NetlogonInfo1 = nullptr;
    if (level < 1 || level > 4)
        return 124;
    uint32_t r = 0;
    if (function != NETLOGON_CONTROL_QUERY && (r = trigger(function)) != 0)
        return r;
    return query(level, info);
}

uint32_t VorNetrLogonControl(uint32_t function, uint32_t level,
                             NETLOGON_CONTROL_QUERY_INFORMATION *info) {
    return VorNetrLogonControl2(function, level, nullptr, info);
}

void NlFreeControlQuery(uint32_t level, NETLOGON_CONTROL_QUERY_INFORMATION *info) {
    if (!info || !info->NetlogonInfo1)
        return;
    if (level == 2)
        lmfree(info->NetlogonInfo2->netlog2_trusted_dc_name);
    if (level == 4) {
        lmfree(info->NetlogonInfo4->netlog4_trusted_dc_name);
        lmfree(info->NetlogonInfo4->netlog4_trusted_domain_name);
    }
    lmfree(info->NetlogonInfo1);
    info->NetlogonInfo1 = nullptr;
}

uint32_t VorNetrGetAnyDCName(const char *domain, char **name) {
    if (!name)
        return 87;
    *name = nullptr;
    if (ensure_initialized() != 0)
        return 1355;
    bool ours = !domain || !*domain;
    if (!ours) {
        size_t n = strnlen(domain, SAMP_MAX_NAME + 1);
        if (n > SAMP_MAX_NAME)
            return 1355;
        MBSCHAR_STRING d{(uint16_t)n, (uint16_t)(n + 1), (char *)domain};
        ours = RtlEqualMbsCharString(&d, &SeAccountDomainName, 1) ||
               (PolicynameDomainName.Length && RtlEqualMbsCharString(&d, &PolicynameDomainName, 1));
    }
    if (!ours || nl_role() == 3)
        return 1355;
    return (*name = dup_text("\\\\" + server_name())) ? 0 : 8;
}

NTSTATUS NlSamOpenNamedUser(const char *name, SAMPR_HANDLE *handle, uint32_t flags) {
    (void)flags;
    if (handle)
        *handle = nullptr;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    if (!name)
        return kNoSuchUser;
    size_t n = strnlen(name, SAMP_MAX_NAME + 1);
    if (n == 0 || n > SAMP_MAX_NAME)
        return kNoSuchUser;
    MBSCHAR_STRING m{(uint16_t)n, (uint16_t)(n + 1), (char *)name};
    uint32_t *rids = nullptr, *use = nullptr;
    s = SamLookupNamesInDomain(SeAccountDomainHandle, 1, &m, &rids, &use);
    uint32_t rid = 0;
    bool user = s == 0 && rids && use && use[0] == SidTypeUser;
    if (user)
        rid = rids[0];
    lmfree(rids);
    lmfree(use);
    if (!user)
        return kNoSuchUser;
    if (!handle)
        return 0;
    return SamOpenUser(SeAccountDomainHandle, USER_READ_GENERAL | USER_READ_ACCOUNT, rid, handle);
}

uint32_t NetpLogonGetMessageVersion(const void *frame, uint32_t *length) {
    if (!frame || !length)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(frame);
    uint32_t n = *length;
    if (n >= 8 && p[n - 4] == 0xFF && p[n - 3] == 0xFF && p[n - 2] == 0xFF && p[n - 1] == 0xFF) {
        *length = n - 8;
        return 2;
    }
    if (n >= 2 && p[n - 2] == 0xFF && p[n - 1] == 0xFF) {
        *length = n - 2;
        return 1;
    }
    return 0;
}

uint32_t timeconvert(uint32_t t, uint32_t flag, uint32_t value) {
    (void)value;
    return flag == 0 ? (uint32_t)convert_time(1, (time_t)t) : t;
}

void NlpWriteEventlog(uint32_t event_id, uint16_t type, const void *data, uint32_t data_length,
                      const char **insertions, uint32_t count) {
    WriteSystemLog("NETLOGON", event_id, type, 0, (uint16_t)(count > 16 ? 16 : count), insertions,
                   data, data_length, 0);
}

} // extern "C"
