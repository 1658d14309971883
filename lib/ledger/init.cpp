// Start-up of the accounts library: the files opened under the store lock, the domain globals of
// the security library filled, the trusted handles opened; the netlogon role, the challenge, the
// password-violation counter and the time conversion.
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include <map>
#include <mutex>
#include <string>

#include "core/debug.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "ledgerpriv.h"
#include "secstore/security.h"

namespace ledger {

namespace {

// Held by SamIInitialize for its whole run, so a second thread asking for start-up waits and then
// gets the stored result.
std::mutex init_mu;
bool init_done;
// Holds the outcome once init_done is set. A failure is kept too, so later calls return the same
// status and start-up isn't tried again.
NTSTATUS init_result;
// Indexed by FILE_BUILTIN and FILE_ACCOUNT. Entries are null until load_globals copies the SIDs
// in.
PSID domain_sids[2];

PSID copy_sid(const void *value, uint32_t length) {
    PSID p = lmmalloc(length);
    if (p)
        memcpy(p, value, length);
    return p;
}

// Adds a terminator the stored value lacks: 5 bytes take a block of 6 with p[5] zero. An empty
// value gives an empty string, so null means only that memory ran out.
char *copy_text(const uint8_t *value, uint32_t length) {
    char *p = static_cast<char *>(lmmalloc(length + 1));
    if (p) {
        if (length)
            memcpy(p, value, length);
        p[length] = '\0';
    }
    return p;
}

// Needs the store lock, which SamIInitialize holds around the call. The first failing step ends
// it, and its status becomes the result of start-up.
NTSTATUS load_globals() {
    Record rec[3];
    SAMP_RECORD dec[3];
    NTSTATUS s;
    // The domain objects decide the format: a previous-release database must be upgraded first.
    for (uint32_t d = 0; d < 2; d++) {
        int32_t key = key_by_rid(d, 0);
        if (key == BLOB_INVALID_KEY)
            return kCorrupt;
        if ((s = fetch(SampDefinedDomains[d].BlobHandle, key, SampDomainObjectType, rec[d])) != 0)
            return s;
        // Probed ahead of decoding, so another record format is reported as a revision mismatch
        // and not as whatever decoding it would return.
        if (SampProbeRecordVersion(SampDomainObjectType, rec[d].data, rec[d].length) !=
            SAMP_REVISION_CURRENT)
            return kRevisionMismatch;
        if ((s = SampDecodeRecord(SampDomainObjectType, rec[d].data, rec[d].length, &dec[d])) != 0)
            return s;
    }
    // The server object's key is read from the first root entry below, so an empty table can't be
    // used.
    if (SampRootTable.EntryCount == 0)
        return kCorrupt;
    int32_t skey = (int32_t)SampGet32(SampRootTable.Entries, 0);
    if ((s = fetch(SampRootBlobHandle, skey, SampServerObjectType, rec[2])) != 0)
        return s;
    if (SampGet32(rec[2].data, 0) != SAMP_SERVER_REVISION)
        return kRevisionMismatch;
    if ((s = SampDecodeRecord(SampServerObjectType, rec[2].data, rec[2].length, &dec[2])) != 0)
        return s;
    Record prec;
    SAMP_RECORD pdec;
    if ((s = fetch_by_iid(FILE_ACCOUNT, SAMP_POLICY_IID, SampPolicyObjectType, prec, pdec,
                          nullptr)) != 0)
        return s;

    for (uint32_t d = 0; d < 2; d++) {
        const SAMP_ATTRIBUTE &a = dec[d].Attributes[SAMP_DOMAIN_ATTR_SID];
        // The globals need copies of their own, as rec and dec end with this function.
        if (!(domain_sids[d] = copy_sid(a.Value, a.Length)))
            return kNoMemory;
    }
    SeBuiltinDomainSid = domain_sids[FILE_BUILTIN];
    SeAccountDomainSid = domain_sids[FILE_ACCOUNT];
    const SAMP_ATTRIBUTE &n = dec[2].Attributes[SAMP_SERVER_ATTR_DOMAIN_NAME];
    SeAccountDomainName.Buffer = copy_text(n.Value, n.Length);
    SeAccountDomainName.Length = (uint16_t)n.Length;
    // Counts the terminator, which Length leaves out.
    SeAccountDomainName.MaximumLength = (uint16_t)(n.Length + 1);
    SeUasCompatibilityRequired = dec[FILE_ACCOUNT].Fixed[SAMP_DOMAIN_UAS_COMPATIBILITY] != 0;
    const SAMP_ATTRIBUTE &pn = pdec.Attributes[SAMP_POLICY_ATTR_PRIMARY_NAME];
    PolicynameDomainName.Buffer = copy_text(pn.Value, pn.Length);
    PolicynameDomainName.Length = (uint16_t)pn.Length;
    PolicynameDomainName.MaximumLength = (uint16_t)(pn.Length + 1);
    const SAMP_ATTRIBUTE &ps = pdec.Attributes[SAMP_POLICY_ATTR_PRIMARY_SID];
    // A policy record without a primary SID is accepted and leaves the pointer null.
    PolicynameDomainSid = ps.Length ? copy_sid(ps.Value, ps.Length) : nullptr;
    if (!SeAccountDomainName.Buffer || !PolicynameDomainName.Buffer)
        return kNoMemory;
    // Evaluation stops at the first handle that fails: s keeps its status and the later ones
    // aren't opened.
    if ((s = handle_open(HANDLE_SERVER, 0, &SeServerHandle)) != 0 ||
        (s = handle_open(HANDLE_DOMAIN, FILE_ACCOUNT, &SeAccountDomainHandle)) != 0 ||
        (s = handle_open(HANDLE_DOMAIN, FILE_BUILTIN, &SeBuiltinDomainHandle)) != 0 ||
        (s = handle_open(HANDLE_POLICY, FILE_ACCOUNT, &SePolicyHandle)) != 0)
        return s;
    return 0;
}

} // namespace

PSID domain_sid(uint32_t d) {
    return d < 2 ? domain_sids[d] : nullptr;
}
bool initialized() {
    return init_done && init_result == 0;
}
NTSTATUS ensure_initialized() {
    return initialized() ? 0 : SamIInitialize(0);
}

// ---- Interned SIDs -----------------------------------------------------------------------

namespace {
std::mutex intern_mu;
std::map<std::string, PSID> *interned;
} // namespace

// Gives equal SIDs one shared pointer, so the caller must not free it. Entries are never removed,
// which keeps returned pointers valid for the life of the process.
PSID intern_sid(PSID sid) {
    if (!sid)
        return nullptr;
    uint32_t len = RtlLengthRequiredSid(*RtlSubAuthorityCountSid(sid));
    // The key is the SID's raw bytes, built with an explicit length because they can contain
    // zeros.
    std::string k(static_cast<const char *>(sid), len);
    std::lock_guard<std::mutex> g(intern_mu);
    if (!interned)
        interned = new std::map<std::string, PSID>;
    auto it = interned->find(k);
    if (it != interned->end())
        return it->second;
    PSID p = copy_sid(sid, len);
    // A failed copy isn't recorded, so a later call tries again.
    if (p)
        (*interned)[k] = p;
    return p;
}

// Builds the account SID on the stack and interns it. With 4 sub-authorities in the domain, 24
// bytes are copied, the count becomes 5 and the rid goes in at offset 24, making 28 bytes. The
// domain must not be null; one with no room for another sub-authority gives null.
PSID intern_sid_rid(PSID domain, uint32_t rid) {
    uint8_t n = *RtlSubAuthorityCountSid(domain);
    if (n >= SID_MAX_SUB_AUTHORITIES)
        return nullptr;
    uint8_t buf[8 + 4 * SID_MAX_SUB_AUTHORITIES];
    uint32_t len = RtlLengthRequiredSid(n);
    memcpy(buf, domain, len);
    buf[1] = (uint8_t)(n + 1);
    SampPut32(buf, len, rid);
    return intern_sid(buf);
}

} // namespace ledger

using namespace ledger;

extern "C" {

NTSTATUS SamIInitialize(uint32_t flag) {
    (void)flag; // the store lock works with and without the shared memory
    std::lock_guard<std::mutex> g(init_mu);
    if (init_done)
        return init_result;
    if (!SepVariableInitialization()) {
        init_done = true;
        return init_result = kNoMemory;
    }
    NTSTATUS s;
    {
        // The inner block ends the store lock before the result is traced and recorded.
        StoreLock lk(false);
        s = lk.status();
        if (s == 0)
            s = load_globals();
    }
    if (s)
        OZK_TRACE("ledger: start-up failed, status 0x%08x\n", (unsigned)s);
    init_done = true;
    init_result = s;
    return s;
}

NTSTATUS SampCtrlInitialize(void) {
    return SamIInitialize(shared_memory_attached ? 1 : 0);
}
NTSTATUS SampSrvInitialize(void) {
    return SamIInitialize(shared_memory_attached ? 1 : 0);
}
NTSTATUS SampDmnInitialize(void) {
    return SamIInitialize(shared_memory_attached ? 1 : 0);
}
void SampLoadNotificationPackages(void) {}

// Returns 0 on success and 1 on failure. The stored role is translated, not passed on: 3 becomes
// 1, 2 stays 2, and any other value fails with *role untouched. A machine that isn't a controller
// gets 3 without the store being read.
uint32_t GetNetlogonRole(uint32_t *role) {
    if (!role)
        return 1;
    if (!is_controller()) {
        *role = 3;
        return 0;
    }
    // Comes before the lock below, as start-up takes a store lock of its own.
    if (ensure_initialized() != 0)
        return 1;
    StoreLock lk(false);
    if (lk.status())
        return 1;
    Record rec;
    SAMP_RECORD dec;
    if (fetch_by_iid(FILE_ACCOUNT, SAMP_POLICY_IID, SampPolicyObjectType, rec, dec, nullptr))
        return 1;
    uint32_t r = SampGet32(dec.Fixed, SAMP_POLICY_SERVER_ROLE);
    if (r == 3)
        *role = 1;
    else if (r == 2)
        *role = 2;
    else
        return 1;
    return 0;
}

NTSTATUS SamIConnect(SAMPR_HANDLE *server, uint32_t access, uint32_t trusted) {
    (void)access;
    (void)trusted;
    if (!server)
        return kInvalidParameter;
    // The first connection may run start-up itself; if that fails, its status is returned and
    // *server isn't written.
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    return handle_open(HANDLE_SERVER, 0, server);
}

NTSTATUS VorSamrCloseHandle(SAMPR_HANDLE *handle) {
    return handle_close(handle);
}

void NlComputeChallenge(uint8_t challenge[8]) {
    size_t got = 0;
    while (got < 8) {
        // May return fewer bytes than asked or be interrupted, so the loop goes on from what it
        // has until all 8 are filled.
        ssize_t n = getrandom(challenge + got, 8 - got, 0);
        if (n > 0)
            got += (size_t)n;
    }
}

void LogPasswdViolation(void) {
    if (!Scnts)
        return;
    uint32_t *w = reinterpret_cast<uint32_t *>(Scnts + SC_PWVIOLATIONS);
    // Atomic, so that simultaneous violations are each counted; relaxed order is enough because no
    // other data depends on the counter.
    __atomic_add_fetch(w, 1u, __ATOMIC_RELAXED);
}

// A nonzero direction turns UNIX time into local time, zero the reverse. A time that localtime_r
// can't convert comes back unchanged.
time_t convert_time(int direction, time_t t) {
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return t;
    if (direction)
        return t + tm.tm_gmtoff;
    // The offset in force at the UNIX time the local value stands for.
    time_t guess = t - tm.tm_gmtoff;
    if (localtime_r(&guess, &tm))
        return t - tm.tm_gmtoff;
    return guess;
}

} // extern "C"
