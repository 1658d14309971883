// Remote administration of the down-level netlogon calls: the secure-channel set-up of a LAN
// Manager backup controller, its machine-password change, the full account synchronisation in
// chunks, the incremental account deltas and the replication trigger. The sessions, the change
// log and the down-level record packers are the accounts library's; this unit keeps the
// synchronisation position in the channel's session, fits the records into the client's buffer
// and builds the replies.
#include "srvtrans/netlogonapi.h"

#include <string.h>

#include <atomic>
#include <string>

#include "core/alloc.h"
#include "core/mailslot.h"
#include "core/ntstatus.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "ledger/sam.h"
#include "secstore/security.h"
#include "srvsmb/smbsrv.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/transreq.h"

namespace {

constexpr NTSTATUS kMoreEntries = 0x105;
constexpr NTSTATUS kNoMoreEntries = 0x8000001A;
constexpr NTSTATUS kAccessDenied = 0xC0000022;
constexpr NTSTATUS kNoSuchUser = 0xC0000064;
constexpr NTSTATUS kNoSuchGroup = 0xC0000066;
constexpr NTSTATUS kNotFound = 0xC0000034;
constexpr NTSTATUS kBadDelta = 0xC0000134;
constexpr uint32_t kEnumBatch = 1024;
constexpr uint32_t kManyGroups = 251;
constexpr uint32_t kEventManyGroups = 5739;
constexpr uint32_t kDone = 0xFFFFFFFF;
constexpr uint32_t kBuiltinGroups = 3;

std::atomic<bool> many_groups_logged{false};

int nomem(int line) {
    puterror("srvssiapi.c", line, "ERRDOS", "ERRnomem", 1, 8);
    return -1;
}

uint32_t base(const SmbRequest *req) {
    return 1u + rap_arg(req, 0);
}

int status_only(SmbRequest *req, int status) {
    if (rap_replyalloc(req, 1) != 0)
        return nomem(__LINE__);
    return rap_packreply(req) < 0 ? -1 : status;
}

const char *text_arg(const SmbRequest *req, uint32_t cell) {
    uint32_t ref = rap_arg32(req, cell);
    return ref ? rap_resolvetext(req, ref) : nullptr;
}

// A fixed-size block of the parameters (b items); null when the client sent a null pointer.
const unsigned char *block_arg(const SmbRequest *req, uint32_t cell, uint32_t len) {
    uint32_t ref = rap_arg32(req, cell);
    return ref ? rap_resolve(req, ref, len) : nullptr;
}

uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

NETLOGON_AUTHENTICATOR auth_of(const unsigned char *p) {
    NETLOGON_AUTHENTICATOR a{};
    memcpy(a.Credential.data, p, 8);
    a.Timestamp = get32(p + 8);
    return a;
}
void auth_put(unsigned char *p, const NETLOGON_AUTHENTICATOR &a) {
    memcpy(p, a.Credential.data, 8);
    put32(p + 8, a.Timestamp);
}

void rid_put(unsigned char *p, const NlRecordId &r) {
    memcpy(p, r.primary, 16);
    put32(p + 16, r.created);
    put32(p + 20, r.serial);
}

void own_name(char out[16]) {
    memset(out, 0, 16);
    if (Scnts)
        memcpy(out, Scnts + SC_COMPUTERNAME, strnlen((const char *)Scnts + SC_COMPUTERNAME, 15));
}

// One reply parameter in descriptor order: a g block, an h word or an i double word.
struct Param {
    const unsigned char *block; // null: a word
    uint32_t len;
    uint32_t word;
    bool dword;
};
// Sends the reply parameters and the one raw record of datalen bytes (none when 0).
int send(SmbRequest *req, std::initializer_list<Param> params, const unsigned char *data,
         uint32_t datalen) {
    // The parameter blocks are copied into one pool registered with the request.
    std::string pool;
    for (const Param &p : params)
        if (p.block)
            pool.append(reinterpret_cast<const char *>(p.block), p.len);
    uint32_t cells = 1;
    for (const Param &p : params)
        cells += p.block || p.dword ? 2 : 1;
    cells += 2; // the record
    uint32_t pref = 0, dref = 0;
    if (!pool.empty() && !(pref = rap_regblock(req, pool.data(), uint32_t(pool.size()))))
        return nomem(__LINE__);
    if (datalen && !(dref = rap_regblock(req, data, datalen))) {
        rap_resetblocks(req);
        return nomem(__LINE__);
    }
    if (rap_replyalloc(req, cells) != 0) {
        rap_resetblocks(req);
        return nomem(__LINE__);
    }
    uint32_t at = 1, off = 0;
    for (const Param &p : params) {
        if (p.block) {
            rap_putref(req, at, pref + off);
            off += p.len;
            at += 2;
        } else if (p.dword) {
            rap_putcell(req, at++, uint16_t(p.word));
            rap_putcell(req, at++, uint16_t(p.word >> 16));
        } else {
            rap_putcell(req, at++, uint16_t(p.word));
        }
    }
    rap_putref(req, at, dref);
    req->rap_rawsize = datalen;
    req->rap_entries = datalen ? 1 : 0;
    req->rap_auxcount = 0;
    int st = rap_packreply(req);
    rap_resetblocks(req);
    return st;
}

// The channel of a replication call: an authenticated down-level server channel of the computer
// whose authenticator follows its credential and which no other call is using. On success the
// session is marked busy (given back by NlUnlockServerSession) and *ret holds the return
// authenticator.
SERVER_SESSION *claim(const char *computer, const NETLOGON_AUTHENTICATOR &auth,
                      NETLOGON_AUTHENTICATOR *ret) {
    NlLockServerSessions();
    SERVER_SESSION *s = computer ? NlFindNamedServerSession(computer) : nullptr;
    // A busy session is refused before its credential moves: the caller's chain stays whole.
    if (!s || s->State != NL_SESSION_AUTHENTICATED || s->ChannelType != UasServerSecureChannel ||
        s->Busy || NlCheckAuthenticator(s, &auth, ret) != 0) {
        NlUnlockServerSessions();
        return nullptr;
    }
    s->Busy = 1;
    NlUnlockServerSessions();
    return s;
}

struct Batch {
    SAMPR_ENUMERATION_BUFFER *b = nullptr;
    ~Batch() {
        for (uint32_t i = 0; b && b->Buffer && i < b->EntriesRead; i++)
            lmfree(b->Buffer[i].Name.Buffer);
        if (b)
            lmfree(b->Buffer);
        lmfree(b);
    }
};

// One phase of accounts read in batches from the session's position. pack packs one account;
// 0x105 when it does not fit. Returns 0 when the phase is done, kMoreEntries when an account did
// not fit (position kept), -1 on an enumeration failure, else the packer's status.
template <typename Enum, typename Pack>
NTSTATUS walk(SERVER_SESSION *s, Enum enumerate, Pack pack, uint32_t *entries) {
    for (;;) {
        uint32_t ctx = s->EnumPosition, n = 0;
        Batch batch;
        NTSTATUS e = enumerate(&ctx, &batch.b, &n);
        if (e == kNoMoreEntries)
            return 0;
        if (e != 0 && e != kMoreEntries)
            return NTSTATUS(-1);
        uint32_t got = batch.b ? batch.b->EntriesRead : 0;
        if (got == 0)
            return e == 0 ? 0 : NTSTATUS(-1);
        for (; s->BatchIndex < got; s->BatchIndex++) {
            NTSTATUS p = pack(batch.b->Buffer[s->BatchIndex].RelativeId);
            if (p)
                return p;
            ++*entries;
        }
        if (e == 0)
            return 0;
        s->EnumPosition = ctx;
        s->BatchIndex = 0;
    }
}

void next_phase(SERVER_SESSION *s, uint8_t phase) {
    s->SyncPhase = phase;
    s->EnumPosition = 0;
    s->BatchIndex = 0;
}

int mapped(NTSTATUS s) {
    return s == NTSTATUS(-1) ? -1 : int(NtStatusToApiStatus(s));
}

} // namespace

int nl_syncpack(SERVER_SESSION *s, NL_UAS_BUFFER *out, uint32_t reference, uint32_t *entries,
                uint32_t *total, uint32_t *next, NlRecordId *rid) {
    *entries = *total = *next = 0;
    if (!out || !out->Buffer || !out->Size)
        return 2123;
    VOR_SAMPR_DOMAIN_INFO_BUFFER *g = nullptr;
    if (VorSamrQueryInformationDomain(SeAccountDomainHandle, 2, &g) != 0)
        return -1;
    uint32_t groups = g->General.GroupCount;
    *total = 2 * g->General.UserCount + groups + 1 + kBuiltinGroups;
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(g, 2);
    if (groups > kManyGroups && !many_groups_logged.exchange(true))
        NlpWriteEventlog(kEventManyGroups, 2, nullptr, 0, nullptr, 0);

    VOR_SAMPR_DOMAIN_INFO_BUFFER *m = nullptr;
    if (VorSamrQueryInformationDomain(SeAccountDomainHandle, 8, &m) != 0)
        return -1;
    own_name(rid->primary);
    rid->created = timeconvert(m->Modified.CreationTime.LowPart, 0, 0);
    rid->serial = uint32_t(m->Modified.DomainModifiedCount.QuadPart);
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(m, 8);

    if (reference == 0) {
        s->InSync = 1;
        s->NextReference = 1;
        next_phase(s, NL_SYNC_GROUPS);
        NTSTATUS p = NlPackUasDomain(out);
        if (p == kMoreEntries)
            return 2123;
        if (p)
            return mapped(p);
        ++*entries;
    } else if (!s->InSync || reference != s->NextReference) {
        return 2249;
    } else {
        s->NextReference++;
    }

    // Groups and the built-in groups must fit the first answer; users go in chunks.
    if (s->SyncPhase == NL_SYNC_GROUPS) {
        NTSTATUS p = walk(
            s,
            [](uint32_t *ctx, SAMPR_ENUMERATION_BUFFER **b, uint32_t *n) {
                return VorSamrEnumerateGroupsInDomain(SeAccountDomainHandle, ctx, b, kEnumBatch, n);
            },
            [&](uint32_t r) { return NlPackUasGroup(r, out); }, entries);
        if (p == kMoreEntries)
            return 2123;
        if (p)
            return mapped(p);
        next_phase(s, NL_SYNC_BUILTIN);
    }
    if (s->SyncPhase == NL_SYNC_BUILTIN) {
        for (; s->BatchIndex < kBuiltinGroups; s->BatchIndex++) {
            NTSTATUS p = NlPackUasBuiltinGroup(s->BatchIndex, out);
            if (p == kMoreEntries)
                return 2123;
            if (p)
                return mapped(p);
            ++*entries;
        }
        next_phase(s, NL_SYNC_USERS);
    }
    if (s->SyncPhase == NL_SYNC_USERS) {
        NTSTATUS p = walk(
            s,
            [](uint32_t *ctx, SAMPR_ENUMERATION_BUFFER **b, uint32_t *n) {
                return VorSamrEnumerateUsersInDomain(SeAccountDomainHandle, ctx, 0, b, kEnumBatch,
                                                     n);
            },
            [&](uint32_t r) {
                // A user goes with its group list or not at all.
                uint32_t before = out->Used;
                NTSTATUS u = NlPackUasUser(r, s, out);
                if (u == 0)
                    u = NlPackUasUserGroupMember(r, out);
                if (u == 0)
                    ++*entries; // the group list is an entry of its own
                if (u) {
                    explicit_bzero(out->Buffer + before, out->Used - before);
                    out->Used = before;
                }
                return u;
            },
            entries);
        if (p == kMoreEntries) {
            // Nothing packed at all: the client's buffer can never hold this user.
            if (*entries == 0)
                return 2123;
            *next = s->NextReference;
            return 234;
        }
        if (p)
            return mapped(p);
        next_phase(s, NL_SYNC_DONE);
    }
    s->InSync = 0;
    *next = kDone;
    return 0;
}

int nl_deltapack(SERVER_SESSION *s, NL_UAS_BUFFER *out, uint32_t count, uint32_t *entries,
                 NlRecordId *rid) {
    *entries = 0;
    NL_CHANGE_LOG_ENTRY *e = nullptr;
    NTSTATUS st = NlFindChangeLogEntry(rid->serial, &e);
    if (st == kNotFound)
        return 2249;
    if (st)
        return -1;
    int result = 0;
    while (e && *entries < count) {
        uint32_t before = out->Used;
        NTSTATUS p;
        switch (e->DeltaType) {
        case 1:
            p = NlPackUasDomain(out);
            break;
        case 2:
            p = NlPackUasGroup(e->ObjectRid, out);
            break;
        case 5:
            p = NlPackUasUser(e->ObjectRid, s, out);
            break;
        case 8:
            p = NlPackUasGroupMember(e->ObjectRid, out);
            break;
        case 9:
        case 10:
        case 11:
        case 12:
            p = NlPackUasHeader(255, 3, out);
            break;
        default:
            if (e->DeltaType >= 1 && e->DeltaType <= 12)
                p = e->ObjectName ? NlPackUasDelete(e->ObjectName, out) : kNoSuchUser;
            else
                p = kBadDelta;
            break;
        }
        if (p == kMoreEntries) {
            out->Used = before;
            if (*entries)
                result = 234;
            else if (!s->BufferTooSmallOnce) {
                s->BufferTooSmallOnce = 1;
                result = 2123;
            } else {
                result = 2249;
            }
            break;
        }
        if (p) {
            out->Used = before;
            result = p == kNoSuchUser || p == kNoSuchGroup || p == kBadDelta ? 2249 : -1;
            break;
        }
        ++*entries;
        rid->serial = uint32_t(e->SerialNumber);
        uint64_t at = e->SerialNumber;
        NlFreeChangeLogEntry(e);
        e = nullptr;
        if (*entries < count) {
            st = NlFindChangeLogEntry(at, &e);
            if (st && st != kNotFound) {
                result = -1;
                break;
            }
        }
    }
    if (e)
        NlFreeChangeLogEntry(e);
    if (result != 2123)
        s->BufferTooSmallOnce = 0;
    return result;
}

int rap_serverreqchallenge(SmbRequest *req) {
    uint32_t b = base(req);
    const char *computer = text_arg(req, b);
    const unsigned char *cc = block_arg(req, b + 2, 8);
    NETLOGON_CREDENTIAL client{}, server{};
    if (!cc)
        return status_only(req, 2140);
    memcpy(client.data, cc, 8);
    if (VorNetrServerReqChallenge(nullptr, computer, &client, &server) != 0)
        return status_only(req, 2140);
    int st = send(req, {{server.data, 8, 0, false}}, nullptr, 0);
    explicit_bzero(&server, sizeof server);
    return st;
}

int rap_serverauthenticate(SmbRequest *req) {
    uint32_t b = base(req);
    const char *computer = text_arg(req, b);
    const unsigned char *cred = block_arg(req, b + 2, 8);
    NETLOGON_CREDENTIAL client{}, server{};
    if (!cred || !computer)
        return status_only(req, 2140);
    memcpy(client.data, cred, 8);
    NTSTATUS s = VorNetrServerAuthenticate(nullptr, computer, UasServerSecureChannel, computer,
                                           &client, &server);
    if (s == kAccessDenied) {
        puterror("srvssiapi.c", __LINE__, "ERRDOS", "ERRnoaccess", 1, 5);
        return -1;
    }
    if (s)
        return status_only(req, 2140);
    return send(req, {{server.data, 8, 0, false}}, nullptr, 0);
}

int rap_serverpasswordset(SmbRequest *req) {
    uint32_t b = base(req);
    const char *computer = text_arg(req, b);
    const unsigned char *a = block_arg(req, b + 2, 12);
    const unsigned char *pw = block_arg(req, b + 4, 16);
    if (!a || !pw || !computer || !SeUasCompatibilityRequired)
        return status_only(req, 5);
    NETLOGON_AUTHENTICATOR auth = auth_of(a), ret{};
    uint8_t pass[16];
    memcpy(pass, pw, 16);
    NTSTATUS s = VorNetrServerPasswordSet(nullptr, computer, UasServerSecureChannel, computer,
                                          &auth, &ret, pass);
    explicit_bzero(pass, sizeof pass);
    if (s == kNoSuchUser)
        return status_only(req, 2221);
    if (s == kAccessDenied)
        return status_only(req, 5);
    if (s)
        return status_only(req, 2140);
    unsigned char r[12];
    auth_put(r, ret);
    return send(req, {{r, 12, 0, false}}, nullptr, 0);
}

int rap_accountsync(SmbRequest *req) {
    uint32_t b = base(req);
    const char *computer = text_arg(req, b);
    const unsigned char *a = block_arg(req, b + 2, 12);
    uint32_t reference = rap_arg32(req, b + 4);
    uint32_t buflen = rap_arg(req, b + 7);
    if (!a || !SeUasCompatibilityRequired)
        return status_only(req, 5);
    NETLOGON_AUTHENTICATOR ret{};
    SERVER_SESSION *s = claim(computer, auth_of(a), &ret);
    if (!s)
        return status_only(req, 5);
    if (!req->tr_data) {
        NlUnlockServerSession(s);
        return nomem(__LINE__);
    }
    uint32_t size = buflen < req->tr_datalen ? buflen : req->tr_datalen;
    NL_UAS_BUFFER out{size ? static_cast<uint8_t *>(lmcalloc(1, size)) : nullptr, size, 0};
    if (size && !out.Buffer) {
        NlUnlockServerSession(s);
        return nomem(__LINE__);
    }
    uint32_t entries = 0, total = 0, next = 0;
    NlRecordId rid{};
    int st = nl_syncpack(s, &out, reference, &entries, &total, &next, &rid);
    NlUnlockServerSession(s);
    int rc;
    if (st == -1) {
        rc = nomem(__LINE__);
    } else {
        if (st != 0 && st != 234) {
            entries = next = 0;
            out.Used = 0;
        }
        unsigned char r[12], id[24];
        auth_put(r, ret);
        rid_put(id, rid);
        rc = send(req,
                  {{r, 12, 0, false},
                   {nullptr, 0, entries, false},
                   {nullptr, 0, total > 0xFFFF ? 0xFFFF : total, false},
                   {nullptr, 0, next, true},
                   {id, 24, 0, false}},
                  out.Buffer, out.Used);
        if (rc >= 0 && st)
            rc = st;
    }
    if (out.Buffer)
        explicit_bzero(out.Buffer, out.Size);
    lmfree(out.Buffer);
    return rc;
}

int rap_accountdeltas(SmbRequest *req) {
    uint32_t b = base(req);
    const char *computer = text_arg(req, b);
    const unsigned char *a = block_arg(req, b + 2, 12);
    const unsigned char *idin = block_arg(req, b + 4, 24);
    uint16_t count = rap_arg(req, b + 6);
    uint32_t buflen = rap_arg(req, b + 8);
    if (!a || !idin || !SeUasCompatibilityRequired)
        return status_only(req, 5);
    if (buflen == 0)
        return status_only(req, 2123);
    if (count == 0)
        return status_only(req, 0);
    NETLOGON_AUTHENTICATOR ret{};
    SERVER_SESSION *s = claim(computer, auth_of(a), &ret);
    if (!s)
        return status_only(req, 5);
    NlRecordId rid{};
    memcpy(rid.primary, idin, 16);
    rid.created = get32(idin + 16);
    rid.serial = get32(idin + 20);

    VOR_SAMPR_DOMAIN_INFO_BUFFER *m = nullptr;
    if (VorSamrQueryInformationDomain(SeAccountDomainHandle, 8, &m) != 0) {
        NlUnlockServerSession(s);
        return nomem(__LINE__);
    }
    uint64_t modified = uint64_t(m->Modified.DomainModifiedCount.QuadPart);
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(m, 8);
    unsigned char r[12], id[24];
    auth_put(r, ret);
    if (modified <= rid.serial) {
        // The credential has moved on: the answer carries the return authenticator.
        NlUnlockServerSession(s);
        rid_put(id, rid);
        int rc = send(
            req,
            {{r, 12, 0, false}, {nullptr, 0, 0, false}, {nullptr, 0, 0, false}, {id, 24, 0, false}},
            nullptr, 0);
        return rc < 0 ? rc : modified == rid.serial ? 2248 : 2249;
    }
    uint64_t avail = modified - rid.serial;
    uint32_t want = avail < count ? uint32_t(avail) : count;
    uint32_t size = buflen < req->tr_datalen ? buflen : req->tr_datalen;
    NL_UAS_BUFFER out{static_cast<uint8_t *>(lmcalloc(1, size ? size : 1)), size, 0};
    if (!out.Buffer || !req->tr_data) {
        NlUnlockServerSession(s);
        lmfree(out.Buffer);
        return nomem(__LINE__);
    }
    uint32_t entries = 0;
    int st = nl_deltapack(s, &out, want, &entries, &rid);
    NlUnlockServerSession(s);
    int rc;
    if (st == -1) {
        rc = nomem(__LINE__);
    } else {
        if (st != 0 && st != 234) {
            entries = 0;
            out.Used = 0;
        }
        rid_put(id, rid);
        rc = send(req,
                  {{r, 12, 0, false},
                   {nullptr, 0, entries, false},
                   {nullptr, 0, avail > 0xFFFF ? 0xFFFF : uint32_t(avail), false},
                   {id, 24, 0, false}},
                  out.Buffer, out.Used);
        if (rc >= 0 && st)
            rc = st;
    }
    explicit_bzero(out.Buffer, out.Size);
    lmfree(out.Buffer);
    return rc;
}

int rap_accountsreplicate(SmbRequest *req) {
    uint32_t type = Scnts ? shm_get32(Scnts + SC_SERVERTYPE) : 0;
    uint32_t role = Scnts ? shm_get32(Scnts + SC_DOMAINROLE) : 0;
    // ozk.ctrl keeps the controller role in the role word, not in the type bits.
    uint16_t msg;
    if ((type & 0x10) || role == 2)
        msg = 107;
    else if ((type & 0x8) || role == 1)
        msg = 108;
    else
        return status_only(req, 2455);
    const char data[2] = {char(msg & 0xFF), char(msg >> 8)};
    DosWriteMailslot("\\MAILSLOT\\NET\\NETLOGON", data, 2, 0, 2, 0);
    return status_only(req, 0);
}
