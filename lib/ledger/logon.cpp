// Network logon check: the account found by name, lock-out, the challenge responses (NTLM,
// NTLMv2, LMv2, LM, clear text) against the stored one-way forms, the account restrictions, the
// counters written back in one record update, and the session keys and flags of the result.
#include <string.h>
#include <time.h>

#include <string>

#include "core/crypto.h"
#include "core/debug.h"
#include "core/ntlm.h"
#include "ledgerpriv.h"
#include "secstore/security.h"

using namespace ledger;

namespace {

constexpr NTSTATUS kWrongPassword = 0xC000006A;
constexpr NTSTATUS kLockedOut = 0xC0000234;

// Which check accepted the client. M_NONE stays when nothing matched and becomes a wrong password,
// M_EMPTY is an account with no stored form met by no response at all, and M_VOUCHED marks a logon
// let in without a proven response. The value later picks the session keys and flags of the
// result.
enum Method { M_NONE, M_NTLM, M_NTLMV2, M_LMV2, M_LM, M_CLEAR, M_EMPTY, M_VOUCHED };

// Differences are OR-ed over all n bytes with no early exit, and the volatile accumulator keeps
// the loop from being cut short, so the time taken does not tell how many leading bytes matched.
bool same(const uint8_t *a, const uint8_t *b, size_t n) {
    volatile uint8_t d = 0;
    for (size_t i = 0; i < n; i++)
        d = d | (uint8_t)(a[i] ^ b[i]);
    return d == 0;
}

// The decrypted one-way forms, wiped on scope exit. A form may be used only when its has_ flag is
// set; otherwise its bytes mean nothing.
struct Secrets {
    uint8_t nt[16] = {}, lm[16] = {};
    bool has_nt = false, has_lm = false;
    ~Secrets() {
        explicit_bzero(nt, sizeof nt);
        explicit_bzero(lm, sizeof lm);
    }
};

// Owns a converted string and wipes it before freeing. Length counts bytes, not characters, so it
// is the right size for the wipe.
struct Utf16 {
    UNICODE_STRING s{};
    ~Utf16() {
        if (s.Buffer) {
            explicit_bzero(s.Buffer, s.Length);
            UnicodeString_Free(&s);
        }
    }
};

// HMAC-MD5 over a followed by b, as if they were one buffer; lb of 0 allows b to be null. The
// context holds key material, hence the wipe.
void hmac(const uint8_t key[16], const uint8_t *a, uint32_t la, const uint8_t *b, uint32_t lb,
          uint8_t out[16]) {
    HMACMD5_CTX c;
    HMACMD5Init(&c, key, 16);
    HMACMD5Update(&c, a, la);
    if (lb)
        HMACMD5Update(&c, b, lb);
    HMACMD5Final(&c, out);
    explicit_bzero(&c, sizeof c);
}

// NTOWFv2 keys over the user name and the domain as sent, then upper-cased, then empty; the first
// for which check(key) holds is left in key.
template <class F>
bool try_v2(const Secrets &sec, const MBSCHAR_STRING &user, const MBSCHAR_STRING &domain,
            uint8_t key[16], F check) {
    if (!sec.has_nt)
        return false;
    Utf16 u, d, du;
    if (UnicodeString_From_MbsCharString(&u.s, &user) != 0 ||
        UnicodeString_From_MbsCharString(&d.s, &domain) != 0)
        return false;
    // A failed upcase leaves an empty string, so the destructor has nothing to free and the second
    // candidate just repeats the empty-domain one.
    if (RtlUpcaseUnicodeString(&du.s, &d.s, 1) != 0)
        du.s = UNICODE_STRING{};
    UNICODE_STRING empty{0, 0, nullptr};
    const UNICODE_STRING *cands[3] = {&d.s, &du.s, &empty};
    // Each round overwrites key, and the loop stops at the first match. Whatever check computed
    // last, such as the callers' proof, therefore belongs to the key handed back.
    for (const UNICODE_STRING *c : cands) {
        if (MsvpCalculateNtlm3Owf(sec.nt, &u.s, c, key) == 0 && check(key))
            return true;
    }
    explicit_bzero(key, 16);
    return false;
}

// Session keys start as zeros and are filled only by a method that yields them. Callers must look
// at method before using them.
struct Outcome {
    Method method = M_NONE;
    uint8_t session[16] = {};
    uint8_t lmkey[8] = {};
    ~Outcome() {
        explicit_bzero(session, sizeof session);
        explicit_bzero(lmkey, sizeof lmkey);
    }
};

// The one-way forms of the empty password. An account whose LM form is the empty one while its
// NT form is not has a password too long for LM (15 characters or more): no LM response is its.
const uint8_t kEmptyLm[16] = {0xaa, 0xd3, 0xb4, 0x35, 0xb5, 0x14, 0x04, 0xee,
                              0xaa, 0xd3, 0xb4, 0x35, 0xb5, 0x14, 0x04, 0xee};
const uint8_t kEmptyNt[16] = {0x31, 0xd6, 0xcf, 0xe0, 0xd1, 0x6a, 0xe9, 0x31,
                              0xb7, 0x3c, 0x59, 0xd7, 0xe0, 0xc0, 0x89, 0xc0};

// A client that sent an NT response is judged by it alone: a wrong one is a failed logon and the
// LM response, which knows no case and nothing after the 14th character, is not tried after it.
// The LM response (LMv2, LM, clear text) decides only when the NT response is empty, or when the
// account has no NT form to check one against.
void check_responses(const LEDGER_NETWORK_LOGON *l, const Secrets &sec, Outcome &out) {
    const uint8_t *nt = l->NtResponse, *lm = l->LmResponse;
    uint32_t ntlen = nt ? l->NtResponseLength : 0, lmlen = lm ? l->LmResponseLength : 0;
    // An account without any stored form has no password, so only a client that sent no response
    // gets in. Any response leaves M_NONE and counts as a wrong password.
    if (!sec.has_nt && !sec.has_lm) {
        if (ntlen == 0 && lmlen == 0)
            out.method = M_EMPTY;
        return;
    }
    uint8_t r[24];
    if (ntlen > 0 && sec.has_nt) {
        // The length tells the two NT responses apart: exactly 24 bytes is NTLM, 48 or more is
        // NTLMv2. Any other length, such as 30, matches neither branch and ends as M_NONE.
        if (ntlen == 24) {
            SystemFunction009(l->Challenge, sec.nt, r);
            if (same(r, nt, 24)) {
                // The NTLM session key is the MD4 of the NT form, so it depends on the password
                // alone and not on the challenge.
                MD4_CTX c;
                MD4Init(&c);
                MD4Update(&c, sec.nt, 16);
                MD4Final(&c);
                memcpy(out.session, c.digest, 16);
                explicit_bzero(&c, sizeof c);
                if (sec.has_lm)
                    memcpy(out.lmkey, sec.lm, 8);
                out.method = M_NTLM;
            }
        } else if (ntlen >= 48) {
            // An NTLMv2 response is a 16-byte proof followed by the client's blob. The proof is
            // recomputed as an HMAC of the server challenge and that blob; a 60-byte response has
            // 44 bytes of blob.
            uint8_t key[16], proof[16];
            bool ok = try_v2(sec, l->UserName, l->LogonDomainName, key, [&](const uint8_t *k) {
                hmac(k, l->Challenge, 8, nt + 16, ntlen - 16, proof);
                return same(proof, nt, 16);
            });
            if (ok) {
                // The session key is the HMAC of the proof under the same key, so it changes with
                // each challenge. proof still holds the matching candidate's value here.
                hmac(key, proof, 16, nullptr, 0, out.session);
                out.method = M_NTLMV2;
                explicit_bzero(key, sizeof key);
            }
        }
        // Returning whether or not the NT response matched is what keeps a wrong one from falling
        // through to the weaker LM checks below.
        return;
    }
    // When both forms are the empty ones the password really is empty and the LM form stays
    // usable. The flag governs only the plain LM check; LMv2 works from the NT form and is tried
    // regardless.
    bool lm_form =
        sec.has_lm && !(sec.has_nt && same(sec.lm, kEmptyLm, 16) && !same(sec.nt, kEmptyNt, 16));
    // LMv2 and LM responses are both 24 bytes long, so the length cannot separate them: LMv2 is
    // tried first, then LM. A miss on both goes on to the clear-text check.
    if (lmlen == 24) {
        uint8_t key[16], proof[16];
        bool ok = try_v2(sec, l->UserName, l->LogonDomainName, key, [&](const uint8_t *k) {
            // In LMv2 the first 16 bytes are the proof and the last 8 the client challenge, which
            // takes the place of the NTLMv2 blob.
            hmac(k, l->Challenge, 8, lm + 16, 8, proof);
            return same(proof, lm, 16);
        });
        if (ok) {
            hmac(key, lm, 16, nullptr, 0, out.session);
            out.method = M_LMV2;
            explicit_bzero(key, sizeof key);
            return;
        }
        if (lm_form) {
            SystemFunction008(l->Challenge, sec.lm, r);
            if (same(r, lm, 24)) {
                // An LM logon yields only 8 key bytes; the upper half of the session key keeps the
                // zeros it was initialised with.
                memcpy(out.session, sec.lm, 8);
                memcpy(out.lmkey, sec.lm, 8);
                out.method = M_LM;
                return;
            }
        }
    }
    if ((l->ParameterControl & LEDGER_CLEARTEXT_ALLOWED) && lm) {
        // The LM field carries the password itself here. Zero padding is dropped first, so a
        // 24-byte field with 6 characters and 18 zeros is hashed as 6 characters. The cap keeps n
        // within the 16-bit lengths of the string.
        uint32_t n = lmlen;
        while (n > 0 && lm[n - 1] == 0)
            n--;
        if (n <= 0xFFFF) {
            MBSCHAR_STRING text{(uint16_t)n, (uint16_t)n, (char *)lm};
            BOOLEAN ntp = 0, lmp = 0;
            uint8_t a[16], b[16];
            if (ComputeOwfPasswords(&text, &ntp, a, &lmp, b) == 0) {
                // The NT form decides when there is one, which keeps the check case-sensitive; the
                // LM form counts only for an account without an NT form.
                bool ok = sec.has_nt ? (ntp && same(a, sec.nt, 16)) : (lmp && same(b, sec.lm, 16));
                if (ok)
                    out.method = M_CLEAR;
            }
            explicit_bzero(a, sizeof a);
            explicit_bzero(b, sizeof b);
        }
    }
}

// Seconds since Sunday 00:00 UTC of the week of t.
int64_t week_seconds(int64_t t) {
    // 1 January 1970 was a Thursday, day 4 counted from Sunday, hence the 4. For t = 259200, day 3
    // of the epoch, (3 + 4) % 7 is 0: Sunday 00:00.
    int64_t days = t / 86400;
    return ((days + 4) % 7) * 86400 + t % 86400;
}

// One bit per unit, lowest bit first: unit 10 is bit 2 of byte 1. Units past the end wrap into the
// next week, so callers may pass unit + k. Count must not be 0, because it is the divisor.
bool hour_allowed(const SAMP_ATTRIBUTE &h, uint64_t unit) {
    uint32_t units = h.Count;
    unit %= units;
    return (h.Value[unit / 8] >> (unit % 8)) & 1;
}

// 0: logon allowed now; the end of the allowed run is stored in *logoff.
bool logon_hours(const SAMP_ATTRIBUTE &h, int64_t now, int32_t *logoff) {
    *logoff = LEDGER_TIME_NEVER;
    // An account without an hours table may log on at any time and is given no logoff time.
    if (h.Count == 0 || !h.Value)
        return true;
    int64_t ws = week_seconds(now);
    // Count units divide the 604800 seconds of a week. With 168 units, Thursday 01:30 is second
    // 351000 and falls in unit 97.
    uint64_t unit = (uint64_t)ws * h.Count / 604800;
    if (!hour_allowed(h, unit))
        return false;
    // Looks ahead for the first forbidden unit, up to a full week. At k = Count it is back at the
    // current, allowed unit, so running out of the loop means no unit is forbidden and *logoff
    // stays at never.
    for (uint64_t k = 1; k <= h.Count; k++) {
        if (!hour_allowed(h, unit + k)) {
            // now - ws is the start of this week, and unit + k is left unwrapped so that the end
            // may lie in the next one. From unit 97 with 98 forbidden, the end is second 352800 of
            // the week, 1800 seconds after 01:30. An end beyond the 32-bit range is reported as
            // never.
            int64_t end = now - ws + (int64_t)((unit + k) * 604800 / h.Count);
            *logoff = end > 0x7FFFFFFE ? LEDGER_TIME_NEVER : (int32_t)end;
            return true;
        }
    }
    return true;
}

// The list is comma-separated, with blanks around a name ignored and case folded, so " WS1 , ws2"
// admits WS2. An empty list admits every workstation. With a list present, a client that gave no
// name is refused, and empty entries match nothing.
bool workstation_allowed(const SAMP_ATTRIBUTE &w, const MBSCHAR_STRING &ws) {
    if (w.Length == 0)
        return true;
    const char *p = (const char *)w.Value, *end = p + w.Length;
    while (p < end) {
        const char *q = p;
        while (q < end && *q != ',')
            q++;
        const char *a = p, *b = q;
        while (a < b && *a == ' ')
            a++;
        while (b > a && b[-1] == ' ')
            b--;
        if (b > a && ws.Buffer && (size_t)(b - a) == ws.Length &&
            upper(a, (uint32_t)(b - a)) == upper(ws.Buffer, ws.Length))
            return true;
        p = q + 1;
    }
    return false;
}

// The user record with its fixed fields changed, as one replacement.
NTSTATUS write_user(int32_t key, const Record &rec, const uint8_t *fixed) {
    // The fixed fields are the first SAMP_USER_FIXED bytes of the record, so overlaying them on a
    // copy leaves the attributes and the length as they were. Under the caller's write lock the
    // replacement joins the changes that are written when the lock ends.
    void *copy = lmmalloc(rec.length);
    if (!copy)
        return kNoMemory;
    memcpy(copy, rec.data, rec.length);
    memcpy(copy, fixed, SAMP_USER_FIXED);
    uint32_t s = jreplace(SampDefinedDomains[FILE_ACCOUNT].BlobHandle, SampUserObjectType,
                          rec.length, copy, key);
    lmfree(copy);
    return blob_status(s);
}

// Traces the refusal and hands the status back, so callers can return it directly. It undoes
// nothing: counters passed to write_user before it stay changed.
NTSTATUS refuse(const MBSCHAR_STRING &user, NTSTATUS s) {
    OZK_TRACE("ledger: logon of %.*s refused, 0x%08x\n", (int)user.Length,
              user.Buffer ? user.Buffer : "", (unsigned)s);
    return s;
}

} // namespace

// Checks the account's lock-out first, then the responses, then the restrictions, and only then
// counts the logon and builds the result. Field changes gather in a local copy of the fixed part
// and reach the record through write_user, at most once per call. *info is set to null once the
// arguments are accepted and, for a local account, filled only at the very end.
extern "C" NTSTATUS SampUserCheck(SAMPR_HANDLE domain, BOOLEAN uas_compatibility,
                                  BOOLEAN check_password, const LEDGER_NETWORK_LOGON *logon,
                                  const MBSCHAR_STRING *domain_name, PSID domain_sid,
                                  uint32_t level, LEDGER_USER_INFO **info) {
    (void)uas_compatibility;
    if (!logon || !info || !domain_name || !domain_sid)
        return kInvalidParameter;
    *info = nullptr;
    if (level != 2)
        return 0xC0000003;
    uint32_t d;
    NTSTATUS s = handle_check(domain, HANDLE_DOMAIN, &d);
    if (s)
        return s;
    if (d != FILE_ACCOUNT)
        return kNoSuchUser;
    const MBSCHAR_STRING &user = logon->UserName;
    if (!user.Buffer || user.Length == 0 || user.Length > SAMP_MAX_NAME)
        return kNoSuchUser;

    // Step 1: the logon domain names this server's accounts unless it is a member server's
    // primary domain, which needs pass-through.
    const MBSCHAR_STRING &ld = logon->LogonDomainName;
    // An unknown domain name is not an error: it is treated as this server's own. Pass-through is
    // chosen before the store lock is taken, so this call does not hold that lock while it runs.
    if (ld.Length > 0 && ld.Buffer && !RtlEqualMbsCharString(&ld, domain_name, 1) &&
        upper(ld.Buffer, ld.Length) != server_name() && !is_controller() &&
        PolicynameDomainName.Length > 0 && RtlEqualMbsCharString(&ld, &PolicynameDomainName, 1))
        return nl_pass_through(logon, info);

    // Logon statistics are this server's own, a backup's too.
    BackupWriteAllowed local;
    // A write lock from the start, because even a wrong password updates the record, and reading,
    // counting and writing must not interleave with another logon. It has to come after the
    // BackupWriteAllowed object, or a backup controller would refuse it to session callers.
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    uint32_t rid;
    if (SampLookupRidOrIidByNameOrSid(&user, nullptr, FILE_ACCOUNT, SampUserObjectType, &rid,
                                      nullptr) != 0)
        return refuse(user, kNoSuchUser);
    Record rec, drec;
    SAMP_RECORD dec, ddec;
    int32_t key;
    // Corruption is reported as such; any other failure to read the record looks to the client
    // like an unknown user.
    if ((s = fetch_by_rid(FILE_ACCOUNT, rid, SampUserObjectType, rec, dec, &key)) != 0)
        return s == kCorrupt ? s : refuse(user, kNoSuchUser);
    if ((s = fetch_domain(FILE_ACCOUNT, drec, ddec, nullptr)) != 0)
        return s;
    uint8_t fixed[SAMP_USER_FIXED];
    memcpy(fixed, dec.Fixed, SAMP_USER_FIXED);
    bool changed = false;
    int64_t now = (int64_t)time(nullptr);
    uint32_t uac = SampGet32(fixed, SAMP_USER_ACCOUNT_CONTROL);
    int32_t lockout = (int32_t)SampGet32(ddec.Fixed, SAMP_DOMAIN_LOCKOUT_DURATION);
    uint16_t threshold = SampGet16(ddec.Fixed, SAMP_DOMAIN_LOCKOUT_THRESHOLD);

    // Step 2: a lock-out holds for the lock-out duration after the last bad password.
    if (uac & USER_ACCOUNT_AUTO_LOCKED) {
        // The duration may be stored negative, so its magnitude is used, in 64 bits so that
        // negating INT32_MIN cannot overflow. With -1800, a logon 1000 seconds after the last bad
        // password is refused whatever the password; from 1800 seconds on the lock is lifted.
        int64_t last = (int32_t)SampGet32(fixed, SAMP_USER_LAST_BAD_PASSWORD);
        int64_t span = lockout < 0 ? -(int64_t)lockout : (int64_t)lockout;
        if (now - last < span)
            return refuse(user, kLockedOut);
        // uac has to follow the record, since the later steps test and write it. changed makes the
        // lifted lock reach the store even if a restriction refuses the logon further down.
        uac &= ~USER_ACCOUNT_AUTO_LOCKED;
        SampPut32(fixed, SAMP_USER_ACCOUNT_CONTROL, uac);
        SampPut16(fixed, SAMP_USER_BAD_PASSWORD_COUNT, 0);
        changed = true;
    }

    // Step 3: the responses.
    Outcome out;
    // The stored forms are encrypted under the account's RID. One that is not 16 bytes long or
    // fails to decrypt counts as absent, not as an error. The clear forms live only for the
    // duration of this call.
    auto judge = [&](Outcome &o) {
        Secrets sec;
        const SAMP_ATTRIBUTE &lmv = dec.Attributes[SAMP_USER_ATTR_DBCS_PWD];
        const SAMP_ATTRIBUTE &ntv = dec.Attributes[SAMP_USER_ATTR_MBSCHAR_PWD];
        if (ntv.Length == 16)
            sec.has_nt = SystemFunction027(ntv.Value, &rid, sec.nt) == 0;
        if (lmv.Length == 16)
            sec.has_lm = SystemFunction025(lmv.Value, &rid, sec.lm) == 0;
        check_responses(logon, sec, o);
    };
    if (check_password) {
        judge(out);
        if (out.method == M_NONE) {
            uint16_t bad = SampGet16(fixed, SAMP_USER_BAD_PASSWORD_COUNT);
            // Saturates, since wrapping to 0 would restart the count towards the lock-out.
            if (bad < 0xFFFF)
                bad++;
            SampPut16(fixed, SAMP_USER_BAD_PASSWORD_COUNT, bad);
            SampPut32(fixed, SAMP_USER_LAST_BAD_PASSWORD, (uint32_t)now);
            // A threshold of 0 turns lock-out off. With 5, the fifth bad password sets the flag
            // but is itself still answered as a wrong password; the next attempt gets kLockedOut.
            if (threshold > 0 && bad >= threshold)
                SampPut32(fixed, SAMP_USER_ACCOUNT_CONTROL, uac | USER_ACCOUNT_AUTO_LOCKED);
            if ((s = write_user(key, rec, fixed)) != 0)
                return s;
            return refuse(user, kWrongPassword);
        }
    } else {
        // A vouched-for client that still sent responses computed its session key from the
        // password: responses that prove it give the same key here. Others change nothing.
        Outcome proved;
        if (logon->NtResponseLength || logon->LmResponseLength)
            judge(proved);
        // Only methods that leave a session key count as proof. A clear-text or empty match has
        // none, so it stays M_VOUCHED, and a mismatch neither refuses the logon nor touches the
        // bad-password count.
        bool keyed = proved.method == M_NTLM || proved.method == M_NTLMV2 ||
                     proved.method == M_LMV2 || proved.method == M_LM;
        out.method = keyed ? proved.method : M_VOUCHED;
        if (keyed) {
            memcpy(out.session, proved.session, sizeof out.session);
            memcpy(out.lmkey, proved.lmkey, sizeof out.lmkey);
        }
    }

    // Step 4: the account's restrictions.
    NTSTATUS refusal = 0;
    int32_t expires = (int32_t)SampGet32(fixed, SAMP_USER_ACCOUNT_EXPIRES);
    int32_t pwset = (int32_t)SampGet32(fixed, SAMP_USER_PASSWORD_LAST_SET);
    // Ages are stored as negative seconds: -3628800 expires a password once it is more than 42
    // days old. Zero, positive values and INT32_MIN mean that passwords do not age.
    int32_t maxage = (int32_t)SampGet32(ddec.Fixed, SAMP_DOMAIN_MAX_PASSWORD_AGE);
    int32_t logoff = LEDGER_TIME_NEVER;
    // The first match decides the status, so the order matters. As this follows the password
    // check, a wrong password on a disabled account is still reported as a wrong password. An
    // expiry of 0 or never is no limit, and a password-set time of 0 demands a change.
    if (uac & USER_ACCOUNT_DISABLED)
        refusal = 0xC0000072;
    else if (expires != 0 && expires != LEDGER_TIME_NEVER && now >= expires)
        refusal = 0xC0000193;
    else if (pwset == 0)
        refusal = 0xC0000224;
    else if (!(uac & USER_DONT_EXPIRE_PASSWORD) && maxage < 0 && maxage != INT32_MIN &&
             now - pwset > -(int64_t)maxage)
        refusal = 0xC0000071;
    else if (!logon_hours(dec.Attributes[SAMP_USER_ATTR_LOGON_HOURS], now, &logoff))
        refusal = 0xC000006F;
    else if (!workstation_allowed(dec.Attributes[SAMP_USER_ATTR_WORKSTATIONS], logon->Workstation))
        refusal = 0xC0000070;
    else if (uac & USER_INTERDOMAIN_TRUST_ACCOUNT)
        refusal = 0xC0000198;
    else if (uac & USER_WORKSTATION_TRUST_ACCOUNT)
        refusal = 0xC0000199;
    else if (uac & USER_SERVER_TRUST_ACCOUNT)
        refusal = 0xC000019A;
    if (refusal) {
        // A refused logon counts neither as good nor as bad; the record is written only if a
        // lock-out was lifted above.
        if (changed && (s = write_user(key, rec, fixed)) != 0)
            return s;
        return refuse(user, refusal);
    }

    // Step 5: the counters of a successful logon, in one record update.
    SampPut16(fixed, SAMP_USER_BAD_PASSWORD_COUNT, 0);
    // The logon count stops at 0xFFFF and does not wrap.
    uint16_t count = SampGet16(fixed, SAMP_USER_LOGON_COUNT);
    if (count < 0xFFFF)
        SampPut16(fixed, SAMP_USER_LOGON_COUNT, (uint16_t)(count + 1));
    SampPut32(fixed, SAMP_USER_LAST_LOGON, (uint32_t)now);
    if ((s = write_user(key, rec, fixed)) != 0)
        return s;

    // Step 6: the result record.
    const SAMP_ATTRIBUTE &groups = dec.Attributes[SAMP_USER_ATTR_GROUPS];
    uint32_t sidlen = RtlLengthRequiredSid(*RtlSubAuthorityCountSid(domain_sid));
    // Everything goes into one block: the structure, the groups, the SID, then the name with its
    // terminator. The pointers inside refer to the same block, so it is freed as a whole. Groups
    // come right after the structure because the SID and the name vary in length.
    size_t size = sizeof(LEDGER_USER_INFO) +
                  (size_t)groups.Count * sizeof(LEDGER_GROUP_MEMBERSHIP) + sidlen +
                  domain_name->Length + 1;
    // Zeroed memory matters: it supplies the name's terminator and leaves keys and flags at 0 for
    // methods that set none.
    uint8_t *block = static_cast<uint8_t *>(lmcalloc(1, size));
    if (!block)
        return kNoMemory;
    LEDGER_USER_INFO *ui = reinterpret_cast<LEDGER_USER_INFO *>(block);
    uint8_t *tail = block + sizeof(LEDGER_USER_INFO);
    ui->Groups = reinterpret_cast<LEDGER_GROUP_MEMBERSHIP *>(tail);
    for (uint32_t i = 0; i < groups.Count; i++) {
        // A stored membership is 8 bytes, the RID and then the attributes, so entry 2 is read at
        // offsets 16 and 20.
        ui->Groups[i].RelativeId = SampGet32(groups.Value, 8 * i);
        ui->Groups[i].Attributes = SampGet32(groups.Value, 8 * i + 4);
    }
    tail += (size_t)groups.Count * sizeof(LEDGER_GROUP_MEMBERSHIP);
    ui->LogonDomainSid = tail;
    memcpy(tail, domain_sid, sidlen);
    tail += sidlen;
    ui->LogonDomainName.Buffer = reinterpret_cast<char *>(tail);
    if (domain_name->Length && domain_name->Buffer)
        memcpy(tail, domain_name->Buffer, domain_name->Length);
    ui->LogonDomainName.Length = domain_name->Length;
    ui->LogonDomainName.MaximumLength = (uint16_t)(domain_name->Length + 1);
    ui->GroupCount = groups.Count;
    ui->UserId = rid;
    ui->PrimaryGroupId = SampGet32(fixed, SAMP_USER_PRIMARY_GROUP);
    ui->LogoffTime = logoff;
    int32_t force = (int32_t)SampGet32(ddec.Fixed, SAMP_DOMAIN_FORCE_LOGOFF);
    // The client is to be cut off at the end of its hours only if the domain forces logoff;
    // INT32_MIN means it does not.
    ui->KickoffTime = force != INT32_MIN ? logoff : LEDGER_TIME_NEVER;
    // The v2 methods leave LmKey zero, as does NTLM for an account without an LM form. Clear-text,
    // vouched and empty logons carry no keys at all.
    switch (out.method) {
    case M_NTLM:
    case M_NTLMV2:
    case M_LMV2:
        memcpy(ui->UserSessionKey, out.session, 16);
        memcpy(ui->LmKey, out.lmkey, 8);
        break;
    case M_LM:
        memcpy(ui->UserSessionKey, out.session, 16);
        memcpy(ui->LmKey, out.lmkey, 8);
        ui->UserFlags |= LEDGER_LOGON_LM_KEY;
        break;
    case M_CLEAR:
        ui->UserFlags |= LEDGER_LOGON_CLEARTEXT;
        break;
    case M_VOUCHED:
        ui->UserFlags |= LEDGER_LOGON_NOENCRYPTION;
        break;
    default:
        break;
    }
    // RID 501 is the well-known Guest account; its logons get the flag whichever method accepted
    // them.
    if (rid == 501)
        ui->UserFlags |= LEDGER_LOGON_NOENCRYPTION;
    *info = ui;
    return 0;
}
