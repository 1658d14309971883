// The calls of a running ozk.dmn: the accounts library, the mailslots, the event log, alerts,
// the service status and the shares USERS and NETLOGON; the discovery transport and the secure
// channel's calls of the accounts library, reached through the netlogon client stubs.
#include "dmn.h"

#include "nlframe.h"

#include "core/alloc.h"
#include "core/annc.h"
#include "core/debug.h"
#include "core/mailslot.h"
#include "core/messages.h"
#include "core/netbios.h"
#include "ledger/ledger.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "netstub/netlogon.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/eventlog.h"
#include "secstore/reghelper.h"
#include "secstore/security.h"
#include "secstore/share.h"
#include "svc/alert.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace {

void free_validation(void *v) {
    lmfree(v);
}

std::string text_of(uint32_t message, const std::vector<std::string> &inserts) {
    const char *ins[10];
    unsigned n = 0;
    for (const std::string &s : inserts)
        if (n < 10)
            ins[n++] = s.c_str();
    char text[501];
    unsigned len = 0, full = 0;
    text[0] = 0;
    if (lmgetmessage(ins, n, text, sizeof text, message, -1, &len, &full, 0) != 0 && len == 0)
        snprintf(text, sizeof text, "%u", (unsigned)message);
    else
        text[len < sizeof text ? len : sizeof text - 1] = 0;
    return text;
}

void raise_alert(uint32_t message, const char **insertions) {
    std::vector<std::string> ins;
    for (unsigned i = 0; insertions != nullptr && i < 9 && insertions[i] != nullptr; i++)
        ins.push_back(insertions[i]);
    AdminAlertRaise(DMN_SERVICE, message, text_of(message, ins).c_str());
}

// ---- The calls -------------------------------------------------------------------------

int replica_source(std::string *name) {
    name->clear();
    VOR_SAMPR_DOMAIN_INFO_BUFFER *b = nullptr;
    if (VorSamrQueryInformationDomain(SeAccountDomainHandle, 6, &b) != 0 || b == nullptr)
        return -1;
    if (b->Replication.Buffer != nullptr)
        name->assign(b->Replication.Buffer, b->Replication.Length);
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, 6);
    return 0;
}

NTSTATUS user_control(const char *name, uint32_t *control) {
    SAMPR_HANDLE h = nullptr;
    NTSTATUS s = NlSamOpenNamedUser(name, &h, 0);
    if (s != 0)
        return s;
    VOR_SAMPR_USER_INFO_BUFFER *b = nullptr;
    s = VorSamrQueryInformationUser(h, 16, &b);
    if (s == 0 && b != nullptr)
        *control = b->Control;
    else if (s == 0)
        s = 0xC0000001;
    if (b != nullptr)
        SamIFree_VOR_SAMPR_USER_INFO_BUFFER(b, 16);
    VorSamrCloseHandle(&h);
    return s;
}

void touch_user(const char *name) {
    NlSamOpenNamedUser(name, nullptr, 0);
}

int write_slot(const char *name, const uint8_t *frame, uint32_t length, int network) {
    if (network >= 0)
        Datagram_set_network(network);
    return DosWriteMailslot(name, (const char *)frame, (uint16_t)length, 0, 2, -1);
}

int remote_slot(const char *name, const uint8_t *frame, uint32_t length, uint8_t type) {
    std::string path = std::string("\\\\") + name + DMN_NETLOGON_SLOT;
    return remotemailslot(path.c_str(), (const char *)frame, (uint16_t)length, 0, 1000, type);
}

int read_slot(int fd, uint8_t *buffer, uint32_t size, uint32_t *length, long ms) {
    if (size < nlf::kSlotMsgSize)
        return -1;
    uint16_t got = 0, next = 0, prio = 0;
    int rc = DosReadMailslot(fd, (char *)buffer, &got, &next, &prio, ms);
    if (rc == 0)
        *length = got;
    return rc;
}

MBSCHAR_STRING mbs(const char *s) {
    uint16_t n = (uint16_t)strlen(s);
    return MBSCHAR_STRING{n, (uint16_t)(n + 1), const_cast<char *>(s)};
}

void audit_failed(const char *user, const char *domain, const char *computer) {
    MBSCHAR_STRING u = mbs(user), d = mbs(domain), p = mbs("NTLanMan"), k = mbs("msv1_0");
    AdtAuditFailedLogon(529, &u, &d, &p, &k, 3, computer);
}

void event(uint32_t message, int type, const std::vector<std::string> &inserts) {
    const char *ins[10];
    uint16_t n = 0;
    for (const std::string &s : inserts)
        if (n < 10)
            ins[n++] = s.c_str();
    WriteSystemLog(DMN_SERVICE, message, (uint16_t)type, 0, n, n ? ins : nullptr, nullptr, 0, 0);
}

void alert(uint32_t message, const std::vector<std::string> &inserts) {
    AdminAlertRaise(DMN_SERVICE, message, text_of(message, inserts).c_str());
}

void report(int status, uint32_t code) {
    unsigned char rec[SVCSTATUS_SIZE];
    svcstatus_build(rec, DMN_SERVICE, status, code, (uint32_t)getpid(), nullptr);
    if (int rc = NetServiceStatus(rec, SVCSTATUS_SIZE); rc != 0)
        OZK_TRACE("NETLOGON: status %#x not sent: %d\n", status, rc);
}

// One share: kept when it exists with the path (any case), else written anew with its access.
int ensure_share(const char *name, const char *path, uint16_t perm, const char *remark,
                 const ACE_TEMPLATE *aces, uint32_t count) {
    SHAREENTRY *se = Share_se_alloc();
    if (se == nullptr) {
        event(kMsgShare, 2, {name});
        return -1;
    }
    if (Share_read_sharename(name, se) == 1 && strcasecmp(se->physname, path) == 0) {
        Share_se_free(se);
        return 0;
    }
    Share_delete_sharename(name);
    memset(se, 0, sizeof *se);
    snprintf(se->sharename, sizeof se->sharename, "%s", name);
    se->type = 0;
    snprintf(se->remark, sizeof se->remark, "%s", remark);
    se->perm = perm;
    se->maxusers = 0xFFFF;
    snprintf(se->physname, sizeof se->physname, "%s", path);
    int rc = Share_write_new(se, 0);
    Share_se_free(se);
    if (rc != 1) {
        event(kMsgShare, 2, {name});
        return -1;
    }
    SetupShareSD(name, aces, count);
    return 0;
}

int ensure_shares() {
    static bool opened = false;
    if (!opened) {
        if (Share_open(258) != 1)
            svcd_fatal(6014, nullptr);
        opened = true;
    }
    static bool read = false;
    static char scripts[1025], remark[1025], users[1025];
    if (!read) {
        REGISTRY_HANDLE *hklm = svcd_hklm();
        QvuRegQueryUnixPath(hklm, DMN_PARAMS, "scripts",
                            "/var/opt/lanman/shares/qvu/repl/export/scripts", scripts,
                            sizeof scripts - 1);
        QvuRegQueryString(hklm, "SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\Parameters",
                          "UserRemark", "Users Directory", remark, sizeof remark - 1);
        QvuRegQueryUnixPath(hklm, "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters",
                            "userpath", "/home/lanman", users, sizeof users - 1);
        read = true;
    }
    static const ACE_TEMPLATE users_aces[] = {{0, 0, 0, 0x1F01FF, &SeWorldSid}};
    static const ACE_TEMPLATE logon_aces[] = {{0, 0, 0, 0x1F01FF, &SeAliasAdminsSid},
                                              {0, 0, 0, 0x1200A9, &SeWorldSid}};
    if (ensure_share("USERS", users, 127, remark, users_aces, 1) != 0)
        return -1;
    return ensure_share("NETLOGON", scripts, 1, "Logon Scripts Directory", logon_aces, 2);
}

int serials(uint64_t serial[3], uint32_t creation[3]) {
    for (int db = 0; db < 2; db++) {
        VOR_SAMPR_DOMAIN_INFO_BUFFER *b = nullptr;
        void *h = db == 0 ? SeAccountDomainHandle : SeBuiltinDomainHandle;
        if (VorSamrQueryInformationDomain(h, 8, &b) != 0 || b == nullptr)
            return -1;
        serial[db] = (uint64_t)b->Modified.DomainModifiedCount.QuadPart;
        creation[db] = b->Modified.CreationTime.LowPart;
        SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, 8);
    }
    VOR_LSAPR_POLICY_INFORMATION *p = nullptr;
    if (VorSamrQueryInformationPolicy(SePolicyHandle, PolicyModificationInformation, &p) != 0 ||
        p == nullptr)
        return -1;
    serial[2] = (uint64_t)p->PolicyModificationInfo.ModifiedId.QuadPart;
    creation[2] = p->PolicyModificationInfo.DatabaseCreationTime.LowPart;
    LsaIFree_VOR_LSAPR_POLICY_INFORMATION(PolicyModificationInformation, p);
    return 0;
}

// Server-trust machine accounts (one trailing "$" off), then the members of SERVERS.
int backups(std::vector<std::string> *names) {
    names->clear();
    uint32_t index = 0;
    for (NTSTATUS s = 0x105; s == 0x105;) {
        uint32_t avail = 0, returned = 0;
        SAMPR_DISPLAY_INFO_BUFFER b{};
        s = VorSamrQueryDisplayInformation(SeAccountDomainHandle, 2, index, 250, 0xFFFFFFFF, &avail,
                                           &returned, &b);
        if (s != 0 && s != 0x105)
            return -1;
        auto *m = static_cast<SAMPR_DOMAIN_DISPLAY_MACHINE *>(b.Buffer);
        uint32_t from = index;
        for (uint32_t i = 0; m != nullptr && i < b.EntriesRead; i++) {
            // An entry's index is its place in the display order: the next page starts after
            // the last entry (starting at it read that entry twice, and a page of one forever).
            index = m[i].Index + 1;
            if (!(m[i].AccountControl & 0x100) || m[i].AccountName.Buffer == nullptr ||
                m[i].AccountName.Length == 0)
                continue;
            std::string n(m[i].AccountName.Buffer, m[i].AccountName.Length);
            if (n.back() == '$')
                n.pop_back();
            if (!n.empty())
                names->push_back(n);
        }
        uint32_t read = b.EntriesRead;
        SamIFree_SAMPR_DISPLAY_INFO_BUFFER(&b, 2);
        if (read == 0 || index <= from)
            break;
    }
    MBSCHAR_STRING servers = mbs("SERVERS");
    SAMPR_ULONG_ARRAY rids{}, use{};
    NTSTATUS s = VorSamrLookupNamesInDomain(SeAccountDomainHandle, 1, &servers, &rids, &use);
    bool group = s == 0 && use.Count == 1 && use.Element[0] == 2;
    uint32_t rid = s == 0 && rids.Count == 1 ? rids.Element[0] : 0;
    lmfree(rids.Element);
    lmfree(use.Element);
    if (s == 0xC0000073 || (s == 0 && !group))
        return 0;
    if (s != 0)
        return -1;
    SAMPR_HANDLE g = nullptr;
    if (VorSamrOpenGroup(SeAccountDomainHandle, 0x10, rid, &g) != 0)
        return -1;
    SAMPR_GET_MEMBERS_BUFFER *m = nullptr;
    s = VorSamrGetMembersInGroup(g, &m);
    VorSamrCloseHandle(&g);
    if (s != 0 || m == nullptr)
        return -1;
    SAMPR_RETURNED_USTRING_ARRAY ids{};
    SAMPR_ULONG_ARRAY idu{};
    if (m->MemberCount != 0)
        s = VorSamrLookupIdsInDomain(SeAccountDomainHandle, m->MemberCount, m->Members, &ids, &idu);
    for (uint32_t i = 0; s == 0 && i < ids.Count; i++)
        if (ids.Element[i].Buffer != nullptr)
            names->push_back(std::string(ids.Element[i].Buffer, ids.Element[i].Length));
    for (uint32_t i = 0; i < ids.Count; i++)
        lmfree(ids.Element[i].Buffer);
    lmfree(ids.Element);
    lmfree(idu.Element);
    lmfree(m->Members);
    lmfree(m->Attributes);
    lmfree(m);
    return s == 0 ? 0 : -1;
}

NTSTATUS deltas(uint32_t db, uint64_t *serial, uint32_t creation) {
    NLPR_MODIFIED_COUNT c{(uint32_t)*serial, (uint32_t)(*serial >> 32)};
    OLD_LARGE_INTEGER t{creation, 0};
    NTSTATUS s = NlReplicateDeltas(db, &c, &t);
    *serial = (uint64_t)c.HighPart << 32 | c.LowPart;
    return s;
}

uint32_t update_param() {
    uint32_t v = 0;
    QvuRegQueryDword(svcd_hklm(), DMN_PARAMS, "Update", 0, 0xFFFFFFFF, 0, &v);
    return v;
}

NTSTATUS secret_query(uint16_t channel, const char *domain, std::vector<uint8_t> *cur,
                      uint32_t *set_at, std::vector<uint8_t> *old) {
    LSAPR_HANDLE h = nullptr;
    NTSTATUS s = NlOpenSecret(channel, domain, 3, &h);
    if (s != 0)
        return s;
    LSAPR_CR_CIPHER_VALUE *c = nullptr, *o = nullptr;
    OLD_LARGE_INTEGER at{};
    s = LocalLsaQuerySecret(h, &c, &at, &o, nullptr);
    VorSamrCloseHandle(&h);
    cur->clear();
    old->clear();
    for (auto [v, out] : {std::pair{c, cur}, std::pair{o, old}}) {
        if (v == nullptr)
            continue;
        if (v->Buffer != nullptr) {
            out->assign(v->Buffer, v->Buffer + v->Length);
            explicit_bzero(v->Buffer, v->Length);
        }
        lmfree(v);
    }
    *set_at = at.LowPart;
    return s;
}

NTSTATUS secret_set(uint16_t channel, const char *domain, const std::vector<uint8_t> &cur,
                    const std::vector<uint8_t> &old) {
    LSAPR_HANDLE h = nullptr;
    NTSTATUS s = NlOpenSecret(channel, domain, 3, &h);
    if (s != 0)
        return s;
    LSAPR_CR_CIPHER_VALUE c{(uint32_t)cur.size(), (uint32_t)cur.size(),
                            const_cast<uint8_t *>(cur.data())};
    LSAPR_CR_CIPHER_VALUE o{(uint32_t)old.size(), (uint32_t)old.size(),
                            const_cast<uint8_t *>(old.data())};
    s = LocalLsaSetSecret(h, &c, old.empty() ? nullptr : &o);
    VorSamrCloseHandle(&h);
    return s;
}

NTSTATUS password_set(CLIENT_SESSION *e, const uint8_t enc[16], NETLOGON_AUTHENTICATOR *auth,
                      NETLOGON_AUTHENTICATOR *ret) {
    std::string primary(e->PrimaryName, strnlen(e->PrimaryName, sizeof e->PrimaryName));
    std::string account(e->AccountName, strnlen(e->AccountName, sizeof e->AccountName));
    uint8_t copy[16];
    memcpy(copy, enc, 16);
    NTSTATUS s = I_NetServerPasswordSet(primary.c_str(), account.c_str(), e->ChannelType,
                                        dmn.server.c_str(), auth, ret, copy);
    explicit_bzero(copy, sizeof copy);
    return s;
}

void new_password(uint16_t units[8]) {
    for (int i = 0; i < 8;) {
        uint16_t u = 0xFFFF;
        if (getrandom(&u, sizeof u, 0) != (ssize_t)sizeof u)
            continue;
        if (u != 0xFFFF)
            units[i++] = u;
    }
}

uint32_t now() {
    return (uint32_t)time(nullptr);
}

void event_status(uint32_t message, NTSTATUS status, const std::vector<std::string> &inserts) {
    const char *ins[10];
    uint16_t n = 0;
    for (const std::string &s : inserts)
        if (n < 10)
            ins[n++] = s.c_str();
    uint8_t data[4] = {(uint8_t)status, (uint8_t)(status >> 8), (uint8_t)(status >> 16),
                       (uint8_t)(status >> 24)};
    WriteSystemLog(DMN_SERVICE, message, 1, 0, n, n ? ins : nullptr, data, 4, 0);
}

uint32_t role(uint32_t *r) {
    return GetNetlogonRole(r);
}

NTSTATUS probe_secret(uint16_t channel, const char *domain) {
    LSAPR_HANDLE secret = nullptr;
    NTSTATUS s = NlOpenSecret(channel, domain, 3, &secret);
    if (s == 0 && secret != nullptr)
        VorSamrCloseHandle(&secret);
    return s;
}

uint32_t trust_list() {
    return NlInitTrustList();
}

} // namespace

void dmn_use_real_calls(void) {
    NL_CLIENT_CALLS c{};
    c.ReqChallenge = I_NetServerReqChallenge;
    c.Authenticate2 = I_NetServerAuthenticate2;
    c.DatabaseDeltas = I_NetDatabaseDeltas;
    c.DatabaseSync = I_NetDatabaseSync;
    c.LogonSamLogon = I_NetLogonSamLogon;
    c.FreeDeltas = NlFreeDeltaArray;
    c.FreeValidation = free_validation;
    NlSetClientCalls(&c);
    NlSetDiscoveryTransport(NlMailslotTransport());
    NlSetAlertRaiser(raise_alert);
    DmnCalls d = {};
    d.role = role;
    d.getdc = getdc;
    d.getdc2 = getdc2;
    d.set_primary = NlSetPrimaryName;
    d.session_setup = NlSessionSetup;
    d.trust_list = trust_list;
    d.probe_secret = probe_secret;
    d.replica_source = replica_source;
    d.user_control = user_control;
    d.touch_user = touch_user;
    d.write_slot = write_slot;
    d.remote_slot = remote_slot;
    d.read_slot = read_slot;
    d.audit_failed = audit_failed;
    d.event = event;
    d.alert = alert;
    d.report = report;
    d.ensure_shares = ensure_shares;
    d.serials = serials;
    d.backups = backups;
    d.sync = NlSynchronize;
    d.deltas = deltas;
    d.force_sync = NlForceStartupSync;
    d.arm = dmn_real_arm;
    d.cancel = dmn_real_cancel;
    d.queue_repl = dmn_real_queue_repl;
    d.update_param = update_param;
    d.password_check = dmn_password_check;
    d.secret_query = secret_query;
    d.secret_set = secret_set;
    d.password_set = password_set;
    d.new_password = new_password;
    d.now = now;
    d.event_status = event_status;
    dmn_calls = d;
}
