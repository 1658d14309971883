// Passwords of the accounts: the one-way forms of a clear password, the domain's rules (length,
// complexity, history, age, anonymous changes), storing new forms enciphered with the RID, and
// the change calls that prove the old password (one-way forms, OEM buffer, in-process forms).
#include <ctype.h>
#include <string.h>
#include <time.h>

#include <string>

#include "core/crypto.h"
#include "core/debug.h"
#include "samp.h"
#include "secstore/reghelper.h"
#include "secstore/registry.h"

using namespace ledger;

namespace {

const uint8_t kEmptyLm[16] = {0xaa, 0xd3, 0xb4, 0x35, 0xb5, 0x14, 0x04, 0xee,
                              0xaa, 0xd3, 0xb4, 0x35, 0xb5, 0x14, 0x04, 0xee};
const uint8_t kEmptyNt[16] = {0x31, 0xd6, 0xcf, 0xe0, 0xd1, 0x6a, 0xe9, 0x31,
                              0xb7, 0x3c, 0x59, 0xd7, 0xe0, 0xc0, 0x89, 0xc0};

// Registry NoLMHash under the Lsa key; 0 when it cannot be read.
bool no_lm_hash() {
    REGISTRY_HANDLE *root = nullptr, *key = nullptr;
    const char *path = "SYSTEM\\CurrentControlSet\\Control\\Lsa";
    if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &root) != 0)
        return false;
    uint32_t v = 0;
    if (T_RegOpenKeyEx(root, path, 0, 0x20019, &key) == 0) {
        QvuRegQueryDword(key, path, "NoLMHash", 0, 1, 0, &v);
        T_RegCloseKey(key);
    }
    T_RegCloseKey(root);
    return v != 0;
}

int32_t now32() {
    return (int32_t)time(nullptr);
}

std::vector<Bytes> history_of(const Bytes &v) {
    std::vector<Bytes> h;
    for (size_t i = 0; i + 16 <= v.size(); i += 16)
        h.emplace_back(v.begin() + (long)i, v.begin() + (long)i + 16);
    return h;
}

Bytes pack_history(const std::vector<Bytes> &h) {
    Bytes b;
    for (const Bytes &e : h)
        b.insert(b.end(), e.begin(), e.end());
    return b;
}

struct Wipe {
    uint8_t *p;
    size_t n;
    ~Wipe() { explicit_bzero(p, n); }
};

} // namespace

namespace ledger {

NTSTATUS forms_of_clear(const MBSCHAR_STRING &pw, PasswordForms &f) {
    BOOLEAN ntp = 0, lmp = 0;
    NTSTATUS s = ComputeOwfPasswords(&pw, &ntp, f.ntowf, &lmp, f.lmowf);
    if (s && s != 0x4000000D)
        return s;
    f.nt = ntp;
    f.lm = lmp && pw.Length <= 14 && !no_lm_hash();
    if (!f.lm)
        explicit_bzero(f.lmowf, 16);
    return 0;
}

NTSTATUS check_clear_rules(const Obj &dom, const Obj &user, const MBSCHAR_STRING &pw,
                           bool check_length) {
    if (check_length && pw.Length < dom.u16(SAMP_DOMAIN_MIN_PASSWORD_LENGTH))
        return kPasswordRestriction;
    if (!(dom.u32(SAMP_DOMAIN_PASSWORD_PROPERTIES) & DOMAIN_PASSWORD_COMPLEX))
        return 0;
    bool up = false, low = false, digit = false, other = false;
    for (uint32_t i = 0; i < pw.Length; i++) {
        unsigned char c = (unsigned char)pw.Buffer[i];
        if (c < 0x80 && isupper(c))
            up = true;
        else if (c < 0x80 && islower(c))
            low = true;
        else if (c < 0x80 && isdigit(c))
            digit = true;
        else
            other = true;
    }
    if ((int)up + (int)low + (int)digit + (int)other < 3)
        return kPasswordRestriction;
    std::string name = upper(user.text(SAMP_USER_ATTR_ACCOUNT_NAME).c_str(),
                             (uint32_t)user.vals[SAMP_USER_ATTR_ACCOUNT_NAME].size());
    std::string text = upper(pw.Buffer, pw.Length);
    bool found = name.size() >= 3 && text.find(name) != std::string::npos;
    explicit_bzero(text.data(), text.size());
    return found ? kPasswordRestriction : 0;
}

void stored_forms(const Obj &user, PasswordForms &f) {
    uint32_t rid = user.id;
    const Bytes &nt = user.vals[SAMP_USER_ATTR_MBSCHAR_PWD];
    const Bytes &lm = user.vals[SAMP_USER_ATTR_DBCS_PWD];
    f.nt = nt.size() == 16 && SystemFunction027(nt.data(), &rid, f.ntowf) == 0;
    f.lm = lm.size() == 16 && SystemFunction025(lm.data(), &rid, f.lmowf) == 0;
}

NTSTATUS store_password(const Obj &dom, Obj &user, const PasswordForms &given, bool expired) {
    uint32_t rid = user.id;
    PasswordForms f;
    f.nt = given.nt;
    f.lm = given.lm;
    memcpy(f.ntowf, given.ntowf, 16);
    memcpy(f.lmowf, given.lmowf, 16);
    // The LM form a client computes for a password too long for LM is the empty password's:
    // kept only when the password is the empty one.
    if (f.lm && same16(f.lmowf, kEmptyLm) && !(f.nt && same16(f.ntowf, kEmptyNt)))
        f.lm = false;
    uint8_t nt[16] = {}, lm[16] = {};
    Wipe w1{nt, 16}, w2{lm, 16};
    if (f.nt)
        SystemFunction026(f.ntowf, &rid, nt);
    if (f.lm)
        SystemFunction024(f.lmowf, &rid, lm);
    uint32_t hlen = dom.u16(SAMP_DOMAIN_PASSWORD_HISTORY_LENGTH);
    std::vector<Bytes> nth = history_of(user.vals[SAMP_USER_ATTR_NT_HISTORY]);
    std::vector<Bytes> lmh = history_of(user.vals[SAMP_USER_ATTR_LM_HISTORY]);
    if (hlen) {
        Bytes n(nt, nt + 16), l(lm, lm + 16);
        size_t from = nth.size() > hlen ? nth.size() - hlen : 0;
        for (size_t i = from; f.nt && i < nth.size(); i++)
            if (same16(nth[i].data(), nt))
                return kPasswordRestriction;
        from = lmh.size() > hlen ? lmh.size() - hlen : 0;
        for (size_t i = from; f.lm && !f.nt && i < lmh.size(); i++)
            if (same16(lmh[i].data(), lm))
                return kPasswordRestriction;
        if (f.nt)
            nth.push_back(n);
        if (f.lm)
            lmh.push_back(l);
    }
    while (nth.size() > hlen)
        nth.erase(nth.begin());
    while (lmh.size() > hlen)
        lmh.erase(lmh.begin());
    user.vals[SAMP_USER_ATTR_NT_HISTORY] = pack_history(nth);
    user.quals[SAMP_USER_ATTR_NT_HISTORY] = (uint32_t)nth.size();
    user.vals[SAMP_USER_ATTR_LM_HISTORY] = pack_history(lmh);
    user.quals[SAMP_USER_ATTR_LM_HISTORY] = (uint32_t)lmh.size();
    user.vals[SAMP_USER_ATTR_MBSCHAR_PWD] = f.nt ? Bytes(nt, nt + 16) : Bytes();
    user.vals[SAMP_USER_ATTR_DBCS_PWD] = f.lm ? Bytes(lm, lm + 16) : Bytes();
    user.put32(SAMP_USER_PASSWORD_LAST_SET, expired ? 0 : (uint32_t)now32());
    return 0;
}

} // namespace ledger

namespace {

// A wrong old password counts as a bad password (and may lock the account).
NTSTATUS bad_password(const Obj &dom, Obj &user) {
    uint16_t bad = user.u16(SAMP_USER_BAD_PASSWORD_COUNT);
    if (bad < 0xFFFF)
        bad++;
    user.put16(SAMP_USER_BAD_PASSWORD_COUNT, bad);
    user.put32(SAMP_USER_LAST_BAD_PASSWORD, (uint32_t)now32());
    uint16_t threshold = dom.u16(SAMP_DOMAIN_LOCKOUT_THRESHOLD);
    if (threshold && bad >= threshold)
        user.put32(SAMP_USER_ACCOUNT_CONTROL,
                   user.u32(SAMP_USER_ACCOUNT_CONTROL) | USER_ACCOUNT_AUTO_LOCKED);
    NTSTATUS s = user.save();
    return s ? s : kWrongPassword;
}

// The rules of a change that every form shares: anonymous callers and the minimum age.
NTSTATUS change_rules(const Obj &dom, const Obj &user) {
    if ((dom.u32(SAMP_DOMAIN_PASSWORD_PROPERTIES) & DOMAIN_PASSWORD_NO_ANON_CHANGE) &&
        caller_is_anonymous())
        return kAccessDenied;
    int32_t min_age = (int32_t)dom.u32(SAMP_DOMAIN_MIN_PASSWORD_AGE);
    int32_t last = (int32_t)user.u32(SAMP_USER_PASSWORD_LAST_SET);
    if (min_age < 0 && last != 0 && (int64_t)now32() - last < -(int64_t)min_age)
        return kPasswordRestriction;
    return 0;
}

// The stored forms to prove against; an account without any has the empty password.
void old_forms(const Obj &user, PasswordForms &f) {
    stored_forms(user, f);
    if (!f.nt && !f.lm) {
        f.nt = f.lm = true;
        memcpy(f.ntowf, kEmptyNt, 16);
        memcpy(f.lmowf, kEmptyLm, 16);
    }
}

NTSTATUS finish_change(const HandleInfo &hi, const Obj &dom, Obj &user, const PasswordForms &f) {
    NTSTATUS s = store_password(dom, user, f, false);
    if (s)
        return s;
    user.put16(SAMP_USER_BAD_PASSWORD_COUNT, 0);
    if ((s = user.save()) != 0)
        return s;
    Delta d;
    d.type = DELTA_USER;
    d.rid = user.id;
    d.name = user.text(SAMP_USER_ATTR_ACCOUNT_NAME);
    d.immediate = true;
    return commit(hi.domain, d);
}

// Remote: encrypted as the interface defines; local: clear one-way forms; local LM pair: the
// downlevel change's old LM form encrypted with the new one and the new with the old.
enum ChangeForm { CHANGE_REMOTE, CHANGE_LOCAL, CHANGE_LOCAL_LM_PAIR };

// In-process changes give the one-way forms in clear; remote ones encrypted as the interface
// defines. LM-only changes from in-process callers drop the NT form.
NTSTATUS change(SAMPR_HANDLE h, bool lm_present, const uint8_t *lm_a, const uint8_t *lm_b,
                bool nt_present, const uint8_t *nt_a, const uint8_t *nt_b, bool nt_cross,
                const uint8_t *nt_cross_v, bool lm_cross, const uint8_t *lm_cross_v,
                ChangeForm form) {
    HandleInfo hi;
    NTSTATUS s = begin(h, HANDLE_USER, USER_CHANGE_PASSWORD, hi);
    if (s)
        return s;
    if ((!lm_present && !nt_present) || (lm_present && (!lm_a || !lm_b)) ||
        (nt_present && (!nt_a || !nt_b)) || (nt_cross && !nt_cross_v) || (lm_cross && !lm_cross_v))
        return kInvalidParameter;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj dom, user;
    if ((s = load(hi.domain, 0, SampDomainObjectType, dom)) != 0 ||
        (s = load_handle_object(hi, user)) != 0)
        return s;
    if ((s = change_rules(dom, user)) != 0)
        return s;
    PasswordForms old, now;
    old_forms(user, old);
    uint8_t check[16];
    Wipe w{check, 16};
    bool proved = false;
    if (form == CHANGE_LOCAL_LM_PAIR) {
        if (!old.lm)
            return bad_password(dom, user);
        SystemFunction013(lm_b, old.lmowf, now.lmowf);
        SystemFunction013(lm_a, now.lmowf, check);
        if (!same16(check, old.lmowf))
            return bad_password(dom, user);
        now.lm = true; // the NT form goes: it would still be the old password's
        return finish_change(hi, dom, user, now);
    }
    if (form == CHANGE_LOCAL) {
        if (nt_present && old.nt)
            proved = same16(nt_a, old.ntowf);
        else if (lm_present && old.lm)
            proved = same16(lm_a, old.lmowf);
        if (!proved)
            return bad_password(dom, user);
        now.nt = nt_present;
        if (nt_present)
            memcpy(now.ntowf, nt_b, 16);
        now.lm = lm_present;
        if (lm_present)
            memcpy(now.lmowf, lm_b, 16);
        return finish_change(hi, dom, user, now);
    }
    if (nt_present && old.nt) {
        SystemFunction015(nt_b, old.ntowf, now.ntowf);
        SystemFunction015(nt_a, now.ntowf, check);
        if (!same16(check, old.ntowf))
            return bad_password(dom, user);
        now.nt = true;
        if (lm_cross) {
            SystemFunction013(lm_cross_v, now.ntowf, now.lmowf);
            now.lm = true;
        } else if (lm_present && old.lm) {
            SystemFunction013(lm_b, old.lmowf, now.lmowf);
            SystemFunction013(lm_a, now.lmowf, check);
            now.lm = same16(check, old.lmowf);
        }
        return finish_change(hi, dom, user, now);
    }
    if (!lm_present || !old.lm)
        return bad_password(dom, user);
    // LM proof: an account with an NT form needs the new NT form too.
    if (old.nt && !nt_cross)
        return kNtCrossRequired;
    SystemFunction013(lm_b, old.lmowf, now.lmowf);
    SystemFunction013(lm_a, now.lmowf, check);
    if (!same16(check, old.lmowf))
        return bad_password(dom, user);
    now.lm = true;
    if (nt_cross) {
        SystemFunction015(nt_cross_v, now.lmowf, now.ntowf);
        now.nt = true;
    }
    return finish_change(hi, dom, user, now);
}

} // namespace

extern "C" {

NTSTATUS VorSamrChangePasswordUser(SAMPR_HANDLE user, uint32_t lm_present,
                                   const uint8_t *old_lm_with_new_lm,
                                   const uint8_t *new_lm_with_old_lm, uint32_t nt_present,
                                   const uint8_t *old_nt_with_new_nt,
                                   const uint8_t *new_nt_with_old_nt, uint32_t nt_cross_present,
                                   const uint8_t *new_nt_with_new_lm, uint32_t lm_cross_present,
                                   const uint8_t *new_lm_with_new_nt) {
    return change(user, lm_present != 0, old_lm_with_new_lm, new_lm_with_old_lm, nt_present != 0,
                  old_nt_with_new_nt, new_nt_with_old_nt, nt_cross_present != 0, new_nt_with_new_lm,
                  lm_cross_present != 0, new_lm_with_new_nt, CHANGE_REMOTE);
}

NTSTATUS SamiChangePasswordUser(SAMPR_HANDLE user, BOOLEAN lm_present, const uint8_t *old_lm,
                                const uint8_t *new_lm, BOOLEAN nt_present, const uint8_t *old_nt,
                                const uint8_t *new_nt) {
    return change(user, lm_present, old_lm, new_lm, nt_present, old_nt, new_nt, false, nullptr,
                  false, nullptr, CHANGE_LOCAL);
}

NTSTATUS SamiLmChangePasswordUser(SAMPR_HANDLE user, const uint8_t *old_with_new,
                                  const uint8_t *new_with_old) {
    HandleInfo hi;
    NTSTATUS s = begin(user, HANDLE_USER, USER_CHANGE_PASSWORD, hi);
    if (s)
        return s;
    if (!old_with_new)
        return 0xC00000EF;
    if (!new_with_old)
        return 0xC00000F0;
    return change(user, true, old_with_new, new_with_old, false, nullptr, nullptr, false, nullptr,
                  false, nullptr, CHANGE_LOCAL_LM_PAIR);
}

NTSTATUS VorSamrOemChangePasswordUser2(const MBSCHAR_STRING *server, const MBSCHAR_STRING *name,
                                       const SAMPR_ENCRYPTED_USER_PASSWORD *new_password,
                                       const uint8_t old_lm_with_new_lm[16]) {
    (void)server;
    if (!name || !new_password || !old_lm_with_new_lm || check_name(name) != 0)
        return kInvalidParameter;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj dom, user;
    if ((s = load(FILE_ACCOUNT, 0, SampDomainObjectType, dom)) != 0)
        return s;
    if (dom.u32(SAMP_DOMAIN_PASSWORD_PROPERTIES) & DOMAIN_PASSWORD_NO_CLEAR_CHANGE)
        return kAccessDenied;
    uint32_t rid;
    if (SampLookupRidOrIidByNameOrSid(name, nullptr, FILE_ACCOUNT, SampUserObjectType, &rid,
                                      nullptr) != 0 ||
        load(FILE_ACCOUNT, rid, SampUserObjectType, user) != 0)
        return kNoSuchUser;
    if ((s = change_rules(dom, user)) != 0)
        return s;
    PasswordForms old;
    old_forms(user, old);
    if (!old.lm)
        return bad_password(dom, user);
    uint8_t buf[516], check[16];
    Wipe w1{buf, sizeof buf}, w2{check, 16};
    memcpy(buf, new_password->Buffer, sizeof buf);
    RC4_KEYSTRUCT rc4;
    SystemFunction033(&rc4, 16, old.lmowf);
    SystemFunction032(&rc4, sizeof buf, buf);
    explicit_bzero(&rc4, sizeof rc4);
    uint32_t len = SampGet32(buf, 512);
    if (len > 512)
        return kInvalidParameter;
    MBSCHAR_STRING pw{(uint16_t)len, (uint16_t)len, (char *)buf + 512 - len};
    PasswordForms now;
    if ((s = forms_of_clear(pw, now)) != 0)
        return s;
    // The proof is the old LM form encrypted with the new one.
    uint8_t new_lm[16];
    Wipe w3{new_lm, 16};
    char *lmtext = nullptr;
    NTSTATUS ls = CalculateLmPassword(&pw, &lmtext);
    if ((ls && ls != 0x4000000D) || !lmtext)
        return ls ? ls : kNoMemory;
    SystemFunction006(lmtext, new_lm);
    explicit_bzero(lmtext, 15);
    lmfree(lmtext);
    SystemFunction013(old_lm_with_new_lm, new_lm, check);
    if (!same16(check, old.lmowf))
        return bad_password(dom, user);
    if ((s = check_clear_rules(dom, user, pw, true)) != 0)
        return s;
    HandleInfo hi;
    hi.domain = FILE_ACCOUNT;
    return finish_change(hi, dom, user, now);
}

NTSTATUS VorSamrGetUserDomainPasswordInformation(SAMPR_HANDLE user,
                                                 USER_DOMAIN_PASSWORD_INFORMATION *info) {
    HandleInfo hi;
    NTSTATUS s = begin(user, HANDLE_USER, 0, hi);
    if (s)
        return s;
    if (!info)
        return kInvalidParameter;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj dom;
    if ((s = load(hi.domain, 0, SampDomainObjectType, dom)) != 0)
        return s;
    info->MinPasswordLength = dom.u16(SAMP_DOMAIN_MIN_PASSWORD_LENGTH);
    info->PasswordProperties = dom.u32(SAMP_DOMAIN_PASSWORD_PROPERTIES);
    return 0;
}

} // extern "C"
