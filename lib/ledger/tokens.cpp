// Token helpers: the alias SIDs of a token's SIDs from the membership records, the privilege
// words and system access from the LSA accounts, and the UNIX ids of the SIDs.
#include <pwd.h>
#include <string.h>

#include "ledgerpriv.h"
#include "secstore/security.h"

using namespace ledger;

namespace {

constexpr NTSTATUS kTooManySids = 0xC000015A;

bool listed(const SID_AND_ATTRIBUTES *sids, uint32_t n, PSID sid) {
    for (uint32_t i = 0; i < n; i++)
        if (sids[i].Sid && RtlEqualSid(sids[i].Sid, sid))
            return true;
    return false;
}

long uid_of(const char *name) {
    struct passwd pw, *res = nullptr;
    char buf[2048];
    if (getpwnam_r(name, &pw, buf, sizeof buf, &res) != 0 || !res)
        return -1;
    return (long)res->pw_uid;
}

} // namespace

extern "C" {

NTSTATUS AddAliasSidsToTokenSids(SID_AND_ATTRIBUTES *sids, uint32_t flag, uint32_t *count,
                                 uint32_t *owner_index, BOOLEAN *administrators,
                                 BOOLEAN *server_operators) {
    (void)flag;
    if (!sids || !count || *count > SE_MAX_TOKEN_SIDS)
        return kInvalidParameter;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    uint32_t n0 = *count, n = n0;
    for (uint32_t i = 0; i < n0; i++) {
        if (!sids[i].Sid || !RtlValidSid(sids[i].Sid))
            continue;
        for (uint32_t d = 0; d < 2; d++) {
            uint32_t iid;
            if (SampLookupRidOrIidByNameOrSid(nullptr, sids[i].Sid, d, SampMembershipObjectType,
                                              &iid, nullptr) != 0)
                continue;
            Record rec;
            SAMP_RECORD dec;
            if (fetch_by_iid(d, iid, SampMembershipObjectType, rec, dec, nullptr) != 0)
                continue;
            const SAMP_ATTRIBUTE &l = dec.Attributes[SAMP_MEMBERSHIP_ATTR_RID_LIST];
            for (uint32_t k = 0; k < l.Count; k++) {
                PSID alias = intern_sid_rid(domain_sid(d), SampGet32(l.Value, 4 * k));
                if (!alias)
                    return kNoMemory;
                if (listed(sids, n, alias))
                    continue;
                if (n >= SE_MAX_TOKEN_SIDS)
                    return kTooManySids;
                sids[n].Sid = alias;
                sids[n].Attributes =
                    SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
                n++;
            }
        }
    }
    *count = n;
    uint32_t owner = 0;
    bool admins = false, srvops = false;
    for (uint32_t i = 0; i < n; i++) {
        if (!sids[i].Sid)
            continue;
        if (!admins && RtlEqualSid(sids[i].Sid, SeAliasAdminsSid)) {
            admins = true;
            owner = i;
        }
        if (RtlEqualSid(sids[i].Sid, SeAliasSystemOpsSid))
            srvops = true;
    }
    if (owner_index)
        *owner_index = owner;
    if (administrators)
        *administrators = admins;
    if (server_operators)
        *server_operators = srvops;
    return 0;
}

} // extern "C"

namespace {

// The privileges an LSA account record holds: (LUID, attributes) entries, 12 bytes each.
LUID account_privilege(const SAMP_ATTRIBUTE &p, uint32_t k) {
    LUID luid;
    luid.LowPart = SampGet32(p.Value, 8 + 12 * k);
    luid.HighPart = (int32_t)SampGet32(p.Value, 12 + 12 * k);
    return luid;
}

// Calls visit with the decoded LSA account record of each SID that has one, under one read lock
// of the store, until visit answers true.
template <typename Visit>
NTSTATUS each_account(uint32_t count, const SID_AND_ATTRIBUTES *sids, Visit visit) {
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    for (uint32_t i = 0; i < count; i++) {
        if (!sids[i].Sid || !RtlValidSid(sids[i].Sid))
            continue;
        uint32_t iid;
        if (SampLookupRidOrIidByNameOrSid(nullptr, sids[i].Sid, FILE_ACCOUNT, SampAccountObjectType,
                                          &iid, nullptr) != 0)
            continue;
        Record rec;
        SAMP_RECORD dec;
        if (fetch_by_iid(FILE_ACCOUNT, iid, SampAccountObjectType, rec, dec, nullptr) != 0)
            continue;
        if (visit(dec))
            break;
    }
    return 0;
}

} // namespace

extern "C" {

NTSTATUS SamIGetPrivilegesAndSystemAccessForSids(uint32_t count, const SID_AND_ATTRIBUTES *sids,
                                                 uint16_t privileges[7], uint32_t *access,
                                                 uint32_t level) {
    (void)level;
    if ((!sids && count) || !privileges || !access)
        return kInvalidParameter;
    memset(privileges, 0, 7 * sizeof(uint16_t));
    *access = 0;
    return each_account(count, sids, [&](const SAMP_RECORD &dec) {
        *access |= SampGet32(dec.Fixed, SAMP_ACCOUNT_SYSTEM_ACCESS);
        const SAMP_ATTRIBUTE &p = dec.Attributes[SAMP_ACCOUNT_ATTR_PRIVILEGE];
        for (uint32_t k = 0; k < p.Count; k++) {
            int row = LuidPrivilegeToIndex(account_privilege(p, k));
            if (row < 0)
                continue;
            uint32_t lm = SePrivileges[row].LmPrivilege;
            if (lm < SE_LM_PRIVILEGES)
                privileges[lm] = 3;
        }
        return false;
    });
}

NTSTATUS SamISidsHoldPrivilege(uint32_t count, const SID_AND_ATTRIBUTES *sids, LUID privilege,
                               BOOLEAN *held) {
    if ((!sids && count) || !held)
        return kInvalidParameter;
    *held = 0;
    return each_account(count, sids, [&](const SAMP_RECORD &dec) {
        const SAMP_ATTRIBUTE &p = dec.Attributes[SAMP_ACCOUNT_ATTR_PRIVILEGE];
        for (uint32_t k = 0; k < p.Count; k++) {
            LUID luid = account_privilege(p, k);
            if (luid.LowPart == privilege.LowPart && luid.HighPart == privilege.HighPart)
                *held = 1;
        }
        return *held != 0;
    });
}

NTSTATUS GetMappedUnixUidsForSids(const SID_AND_ATTRIBUTES *sids, uint32_t count, uint32_t **uids) {
    if (!uids || (!sids && count))
        return kInvalidParameter;
    *uids = nullptr;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    uint32_t *out = static_cast<uint32_t *>(lmmalloc((count ? count : 1) * sizeof(uint32_t)));
    if (!out)
        return kNoMemory;
    StoreLock lk(false);
    if ((s = lk.status()) != 0) {
        lmfree(out);
        return s;
    }
    for (uint32_t i = 0; i < count; i++) {
        out[i] = (uint32_t)-1;
        PSID sid = sids[i].Sid;
        if (!sid || !RtlValidSid(sid))
            continue;
        int32_t key = SampLookupSidUName(sid, nullptr);
        if (key != BLOB_INVALID_KEY) {
            Record rec;
            char name[21];
            if (fetch(SampRootBlobHandle, key, SampSidUNameObjectType, rec) == 0 &&
                SampDecodeSidUName(rec.data, rec.length, name, nullptr) == 0) {
                long u = uid_of(name);
                if (u >= 0)
                    out[i] = (uint32_t)u;
            }
        } else if (RtlEqualSid(sid, SeWorldSid)) {
            long u = uid_of("lmworld");
            if (u >= 0)
                out[i] = (uint32_t)u;
        }
    }
    *uids = out;
    return 0;
}

} // extern "C"
