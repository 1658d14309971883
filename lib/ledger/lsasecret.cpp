// Secrets and private data: secret objects by name, their values enciphered at rest under the
// installation key, handed to a caller with a session under the session key and to in-process
// callers in the clear. Clear values are wiped as soon as they are no longer needed and never
// reach the trace.
#include <ctype.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "core/crypto.h"
#include "lsap.h"
#include "secstore/audit.h"
#include "secstore/security.h"

namespace ledger {

namespace {

constexpr uint32_t kMaxSecretName = 128;
constexpr uint32_t kMaxClear = 65536;
constexpr uint32_t kSecretCurrent = 2, kSecretOld = 3;

// Clear bytes that wipe themselves.
struct Clear {
    Bytes b;
    ~Clear() { wipe(b); }
};

NTSTATUS encipher(const uint8_t *clear, uint32_t length, const uint8_t key[16], Bytes &out) {
    CLEAR_DATA c{length, length, const_cast<uint8_t *>(clear)};
    DATA_KEY k{16, 16, const_cast<uint8_t *>(key)};
    out.assign(8 + ((length + 7) & ~7u), 0);
    CYPHER_DATA x{0, (uint32_t)out.size(), out.data()};
    NTSTATUS s = SystemFunction004(&c, &k, &x);
    if (s) {
        out.clear();
        return s;
    }
    out.resize(x.Length);
    return 0;
}

NTSTATUS decipher(const uint8_t *cipher, uint32_t length, const uint8_t key[16], Bytes &out) {
    if (length < 8)
        return kInvalidParameter;
    CYPHER_DATA x{length, length, const_cast<uint8_t *>(cipher)};
    DATA_KEY k{16, 16, const_cast<uint8_t *>(key)};
    out.assign(length, 0);
    CLEAR_DATA c{0, (uint32_t)out.size(), out.data()};
    NTSTATUS s = SystemFunction005(&x, &k, &c);
    if (s) {
        wipe(out);
        return s;
    }
    out.resize(c.Length);
    return 0;
}

NTSTATUS check_secret_name(const MBSCHAR_STRING *name) {
    return check_lsa_name(name, kMaxSecretName);
}

int32_t now() {
    return (int32_t)time(nullptr);
}

} // namespace

bool caller_has_session() {
    return AdtCurrentSubject() != &SeSystemSubject;
}

bool is_local_secret_name(const std::string &n) {
    return (!n.empty() && n[0] == '$') || strncasecmp(n.c_str(), "L$", 2) == 0 ||
           strncasecmp(n.c_str(), "_SC_", 4) == 0;
}

NTSTATUS value_in(const LSAPR_CR_CIPHER_VALUE *v, Bytes &clear, bool *present) {
    wipe(clear);
    *present = v != nullptr;
    if (!v)
        return 0;
    if (v->Length > v->MaximumLength || (v->Length && !v->Buffer))
        return kInvalidParameter;
    if (!caller_has_session()) {
        if (v->Length > kMaxClear)
            return kInvalidParameter;
        clear.assign(v->Buffer, v->Buffer + v->Length);
        return 0;
    }
    uint8_t key[16];
    if (SystemFunction029(key) != 0)
        return kUnsuccessful;
    NTSTATUS s =
        v->Length > kMaxClear + 16 ? kInvalidParameter : decipher(v->Buffer, v->Length, key, clear);
    explicit_bzero(key, sizeof key);
    if (s == 0 && clear.size() > kMaxClear) {
        wipe(clear);
        return kInvalidParameter;
    }
    return s;
}

NTSTATUS value_out(const Bytes &clear, LSAPR_CR_CIPHER_VALUE **out) {
    *out = nullptr;
    Bytes x;
    const Bytes *give = &clear;
    if (caller_has_session()) {
        uint8_t key[16];
        if (SystemFunction029(key) != 0)
            return kUnsuccessful;
        NTSTATUS s = encipher(clear.data(), (uint32_t)clear.size(), key, x);
        explicit_bzero(key, sizeof key);
        if (s)
            return s;
        give = &x;
    }
    auto *v = static_cast<LSAPR_CR_CIPHER_VALUE *>(
        lmcalloc(1, sizeof(LSAPR_CR_CIPHER_VALUE) + give->size() + 1));
    if (!v)
        return kNoMemory;
    v->Length = v->MaximumLength = (uint32_t)give->size();
    v->Buffer = reinterpret_cast<uint8_t *>(v + 1);
    if (!give->empty())
        memcpy(v->Buffer, give->data(), give->size());
    *out = v;
    return 0;
}

NTSTATUS secret_values(const Obj &o, Bytes *current, Bytes *old) {
    uint8_t key[16];
    bool need =
        (current && !o.vals[kSecretCurrent].empty()) || (old && !o.vals[kSecretOld].empty());
    if (need && lsa_key(key, false) != 0)
        return kUnsuccessful;
    NTSTATUS s = 0;
    if (current) {
        wipe(*current);
        if (!o.vals[kSecretCurrent].empty())
            s = decipher(o.vals[kSecretCurrent].data(), (uint32_t)o.vals[kSecretCurrent].size(),
                         key, *current);
    }
    if (s == 0 && old) {
        wipe(*old);
        if (!o.vals[kSecretOld].empty())
            s = decipher(o.vals[kSecretOld].data(), (uint32_t)o.vals[kSecretOld].size(), key, *old);
    }
    if (need)
        explicit_bzero(key, sizeof key);
    return s;
}

NTSTATUS put_secret_value(Obj &o, uint32_t attr, const uint8_t *clear, uint32_t length,
                          bool present) {
    wipe(o.vals[attr]);
    o.quals[attr] = 0;
    if (!present)
        return 0;
    uint8_t key[16];
    if (lsa_key(key, true) != 0)
        return kUnsuccessful;
    NTSTATUS s = encipher(clear, length, key, o.vals[attr]);
    explicit_bzero(key, sizeof key);
    if (s == 0)
        o.quals[attr] = (uint32_t)o.vals[attr].size();
    return s;
}

NTSTATUS find_secret(const MBSCHAR_STRING &name, uint32_t *iid) {
    if (SampLookupRidOrIidByNameOrSid(&name, nullptr, FILE_ACCOUNT, SampSecretObjectType, iid,
                                      nullptr) != 0)
        return kObjectNameNotFound;
    return 0;
}

namespace {

NTSTATUS new_secret(const MBSCHAR_STRING &name, Obj &o) {
    Bytes sd;
    NTSTATUS s = lsa_new_sd(HANDLE_SECRET, sd);
    uint32_t iid;
    if (s || (s = take_iid(&iid)) != 0)
        return s;
    o.init(SampSecretObjectType, FILE_ACCOUNT);
    o.id = iid;
    o.put32(SAMP_SECRET_IID, iid);
    o.vals[0] = sd;
    o.quals[0] = SAMP_SD_QUALIFIER;
    o.set_text(SAMP_SECRET_ATTR_NAME, name);
    if ((s = o.store_new()) != 0 ||
        (s = SampAddEntryByIid(FILE_ACCOUNT, iid, o.key, SampSecretObjectType)) != 0 ||
        (s = SampAddRidOrIidByNameOrSid(FILE_ACCOUNT, &name, nullptr, SampSecretObjectType, iid)) !=
            0 ||
        (s = store_flush_tables()) != 0)
        return s;
    return adjust_count(SampSecretObjectType, 1);
}

// Sets both values of a loaded secret (clear inputs) and stores it.
NTSTATUS set_values(Obj &o, const Bytes *current, const Bytes *old) {
    NTSTATUS s;
    if ((s = put_secret_value(o, kSecretCurrent, current ? current->data() : nullptr,
                              current ? (uint32_t)current->size() : 0, current != nullptr)) != 0 ||
        (s = put_secret_value(o, kSecretOld, old ? old->data() : nullptr,
                              old ? (uint32_t)old->size() : 0, old != nullptr)) != 0)
        return s;
    o.put32(SAMP_SECRET_CURRENT_SET_TIME, (uint32_t)now());
    o.put32(SAMP_SECRET_OLD_SET_TIME, (uint32_t)now());
    return o.save();
}

Delta secret_delta(const Obj &o, uint32_t type) {
    Delta d;
    d.type = type;
    d.rid = o.id;
    d.name = o.text(SAMP_SECRET_ATTR_NAME);
    return d;
}

} // namespace

NTSTATUS store_secret(const std::string &name, const Bytes *current, const Bytes *old,
                      bool create) {
    MBSCHAR_STRING n{(uint16_t)name.size(), (uint16_t)name.size(), const_cast<char *>(name.data())};
    uint32_t iid;
    Obj o;
    NTSTATUS s = find_secret(n, &iid);
    if (s == 0)
        s = load_iid(FILE_ACCOUNT, iid, SampSecretObjectType, o);
    else if (s == kObjectNameNotFound && create)
        s = new_secret(n, o);
    if (s || (s = set_values(o, current, old)) != 0)
        return s;
    return lsa_commit(secret_delta(o, DELTA_SECRET));
}

NTSTATUS delete_secret(const std::string &name) {
    MBSCHAR_STRING n{(uint16_t)name.size(), (uint16_t)name.size(), const_cast<char *>(name.data())};
    uint32_t iid;
    Obj o;
    NTSTATUS s = find_secret(n, &iid);
    if (s || (s = load_iid(FILE_ACCOUNT, iid, SampSecretObjectType, o)) != 0)
        return s;
    Delta d = secret_delta(o, DELTA_DELETE_SECRET);
    handle_close_object(HANDLE_SECRET, FILE_ACCOUNT, iid);
    if ((s = lsa_remove(o, &n, nullptr)) != 0)
        return s;
    return lsa_commit(d);
}

} // namespace ledger

using namespace ledger;

namespace {

NTSTATUS open_secret(LSAPR_HANDLE policy, const MBSCHAR_STRING *name, uint32_t access,
                     LSAPR_HANDLE *out, bool create) {
    if (!out)
        return kInvalidParameter;
    *out = nullptr;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, create ? POLICY_CREATE_SECRET : 0, hi);
    if (s)
        return s;
    if ((s = check_secret_name(name)) != 0)
        return s;
    StoreLock lk(create);
    if ((s = lk.status()) != 0)
        return s;
    uint32_t iid;
    Obj o;
    s = find_secret(*name, &iid);
    if (create) {
        if (s == 0)
            return kObjectNameCollision;
        if ((s = new_secret(*name, o)) != 0 || (s = lsa_commit(secret_delta(o, DELTA_SECRET))) != 0)
            return s;
        // The creator gets what it asked for.
        uint32_t g =
            hi.trusted
                ? kAllAccess
                : (access & SAM_MAXIMUM_ALLOWED ? mapping_of(HANDLE_SECRET)->GenericAll : access);
        if (g != kAllAccess)
            RtlMapGenericMask(&g, mapping_of(HANDLE_SECRET));
        return handle_open_object(HANDLE_SECRET, FILE_ACCOUNT, o.id, g, out);
    }
    if (s || (s = load_iid(FILE_ACCOUNT, iid, SampSecretObjectType, o)) != 0)
        return s;
    return lsa_open_child(hi, HANDLE_SECRET, iid, o.vals[0], access, out);
}

NTSTATUS query_secret(LSAPR_HANDLE secret, LSAPR_CR_CIPHER_VALUE **current,
                      OLD_LARGE_INTEGER *current_set, LSAPR_CR_CIPHER_VALUE **old,
                      OLD_LARGE_INTEGER *old_set, bool local) {
    if (current)
        *current = nullptr;
    if (old)
        *old = nullptr;
    HandleInfo hi;
    NTSTATUS s = begin(secret, HANDLE_SECRET, SECRET_QUERY_VALUE, hi);
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj o;
    if ((s = load_handle_object(hi, o)) != 0)
        return s;
    bool session = !local && caller_has_session();
    if (session && is_local_secret_name(o.text(SAMP_SECRET_ATTR_NAME)))
        return kAccessDenied;
    uint8_t probe[16];
    if (session && SystemFunction029(probe) != 0)
        return kUnsuccessful;
    explicit_bzero(probe, sizeof probe);
    Clear cur, prev;
    if ((s = secret_values(o, current ? &cur.b : nullptr, old ? &prev.b : nullptr)) != 0)
        return s;
    auto give = [&](const Clear &c, uint32_t attr, LSAPR_CR_CIPHER_VALUE **out) -> NTSTATUS {
        if (o.vals[attr].empty())
            return 0;
        if (!local)
            return value_out(c.b, out);
        // In-process: the clear value whoever the caller is.
        auto *v = static_cast<LSAPR_CR_CIPHER_VALUE *>(
            lmcalloc(1, sizeof(LSAPR_CR_CIPHER_VALUE) + c.b.size() + 1));
        if (!v)
            return kNoMemory;
        v->Length = v->MaximumLength = (uint32_t)c.b.size();
        v->Buffer = reinterpret_cast<uint8_t *>(v + 1);
        if (!c.b.empty())
            memcpy(v->Buffer, c.b.data(), c.b.size());
        *out = v;
        return 0;
    };
    if (current && (s = give(cur, kSecretCurrent, current)) != 0)
        return s;
    if (old && (s = give(prev, kSecretOld, old)) != 0) {
        if (current) {
            LsaIFree_LSAPR_CR_CIPHER_VALUE(*current);
            *current = nullptr;
        }
        return s;
    }
    if (current_set)
        *current_set = {o.u32(SAMP_SECRET_CURRENT_SET_TIME), 0};
    if (old_set)
        *old_set = {o.u32(SAMP_SECRET_OLD_SET_TIME), 0};
    return 0;
}

NTSTATUS set_secret(LSAPR_HANDLE secret, const LSAPR_CR_CIPHER_VALUE *current,
                    const LSAPR_CR_CIPHER_VALUE *old, bool local) {
    HandleInfo hi;
    NTSTATUS s = begin(secret, HANDLE_SECRET, SECRET_SET_VALUE, hi);
    if (s)
        return s;
    Clear cur, prev;
    bool has_cur = false, has_old = false;
    if (local) {
        for (const LSAPR_CR_CIPHER_VALUE *v : {current, old})
            if (v && (v->Length > v->MaximumLength || (v->Length && !v->Buffer) ||
                      v->Length > kMaxClear))
                return kInvalidParameter;
        if ((has_cur = current != nullptr))
            cur.b.assign(current->Buffer, current->Buffer + current->Length);
        if ((has_old = old != nullptr))
            prev.b.assign(old->Buffer, old->Buffer + old->Length);
    } else if ((s = value_in(current, cur.b, &has_cur)) != 0 ||
               (s = value_in(old, prev.b, &has_old)) != 0) {
        return s;
    }
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj o;
    if ((s = load_handle_object(hi, o)) != 0 ||
        (s = set_values(o, has_cur ? &cur.b : nullptr, has_old ? &prev.b : nullptr)) != 0)
        return s;
    return lsa_commit(secret_delta(o, DELTA_SECRET));
}

} // namespace

extern "C" {

NTSTATUS VorSamrCreateSecret(LSAPR_HANDLE policy, const MBSCHAR_STRING *name, uint32_t access,
                             LSAPR_HANDLE *secret) {
    return open_secret(policy, name, access, secret, true);
}

NTSTATUS VorSamrOpenSecret(LSAPR_HANDLE policy, const MBSCHAR_STRING *name, uint32_t access,
                           LSAPR_HANDLE *secret) {
    return open_secret(policy, name, access, secret, false);
}

NTSTATUS VorSamrSetSecret(LSAPR_HANDLE secret, const LSAPR_CR_CIPHER_VALUE *current,
                          const LSAPR_CR_CIPHER_VALUE *old) {
    return set_secret(secret, current, old, false);
}

NTSTATUS VorSamrQuerySecret(LSAPR_HANDLE secret, LSAPR_CR_CIPHER_VALUE **current,
                            OLD_LARGE_INTEGER *current_set, LSAPR_CR_CIPHER_VALUE **old,
                            OLD_LARGE_INTEGER *old_set) {
    return query_secret(secret, current, current_set, old, old_set, false);
}

NTSTATUS LocalLsaQuerySecret(LSAPR_HANDLE secret, LSAPR_CR_CIPHER_VALUE **current,
                             OLD_LARGE_INTEGER *current_set, LSAPR_CR_CIPHER_VALUE **old,
                             OLD_LARGE_INTEGER *old_set) {
    return query_secret(secret, current, current_set, old, old_set, true);
}

NTSTATUS LocalLsaSetSecret(LSAPR_HANDLE secret, const LSAPR_CR_CIPHER_VALUE *current,
                           const LSAPR_CR_CIPHER_VALUE *old) {
    return set_secret(secret, current, old, true);
}

NTSTATUS VorSamrStorePrivateData(LSAPR_HANDLE policy, const MBSCHAR_STRING *key,
                                 const LSAPR_CR_CIPHER_VALUE *data) {
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, POLICY_CREATE_SECRET, hi);
    if (s)
        return s;
    if ((s = check_secret_name(key)) != 0)
        return s;
    Clear v;
    bool present = false;
    if ((s = value_in(data, v.b, &present)) != 0)
        return s;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    std::string name = text_of(*key);
    // Without the trusted handle the secret's own descriptor decides.
    uint32_t iid;
    if (!hi.trusted && find_secret(*key, &iid) == 0) {
        Obj o;
        uint32_t g;
        if ((s = load_iid(FILE_ACCOUNT, iid, SampSecretObjectType, o)) != 0 ||
            (s = access_check(HANDLE_SECRET, o.vals[0], present ? SECRET_SET_VALUE : SAM_DELETE,
                              &g)) != 0)
            return s;
    }
    if (!present)
        return delete_secret(name);
    return store_secret(name, &v.b, &v.b, true);
}

NTSTATUS VorSamrRetrievePrivateData(LSAPR_HANDLE policy, const MBSCHAR_STRING *key,
                                    LSAPR_CR_CIPHER_VALUE **data) {
    if (!data)
        return kInvalidParameter;
    *data = nullptr;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, POLICY_GET_PRIVATE_INFORMATION, hi);
    if (s)
        return s;
    if ((s = check_secret_name(key)) != 0)
        return s;
    if (caller_has_session() && is_local_secret_name(text_of(*key)))
        return kAccessDenied;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    uint32_t iid;
    Obj o;
    if ((s = find_secret(*key, &iid)) != 0 ||
        (s = load_iid(FILE_ACCOUNT, iid, SampSecretObjectType, o)) != 0)
        return s;
    uint32_t g;
    if (!hi.trusted && (s = access_check(HANDLE_SECRET, o.vals[0], SECRET_QUERY_VALUE, &g)) != 0)
        return s;
    Clear v;
    if ((s = secret_values(o, &v.b, nullptr)) != 0)
        return s;
    return value_out(v.b, data);
}

void LsaIFree_LSAPR_CR_CIPHER_VALUE(LSAPR_CR_CIPHER_VALUE *value) {
    if (!value)
        return;
    if (value->Buffer == reinterpret_cast<uint8_t *>(value + 1))
        explicit_bzero(value->Buffer, value->MaximumLength);
    explicit_bzero(value, sizeof *value);
    lmfree(value);
}

} // extern "C"
