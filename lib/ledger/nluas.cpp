// Packers of the down-level (UAS) record run that LAN Manager backup controllers replicate:
// the domain's modals, groups, the three built-in groups, users with their LM one-way form
// enciphered under the channel key, membership lists, headers and deletions.
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "core/crypto.h"
#include "nlp.h"
#include "secstore/security.h"

namespace ledger {

namespace {

constexpr uint32_t kForever = 0xFFFFFFFFu;
constexpr uint32_t kName = 21;

// One record under construction: the fixed part, then its texts.
struct Rec {
    Bytes fixed, texts;
    std::vector<std::pair<uint32_t, std::string>> refs; // offset in fixed, text

    void u8(uint8_t v) { fixed.push_back(v); }
    void u16(uint16_t v) {
        fixed.push_back((uint8_t)v);
        fixed.push_back((uint8_t)(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; i++)
            fixed.push_back((uint8_t)(v >> (8 * i)));
    }
    // A fixed-width name: at most width - 1 bytes, NUL-padded.
    void name(const std::string &t, uint32_t width = kName) {
        size_t n = std::min<size_t>(t.size(), width - 1);
        fixed.insert(fixed.end(), t.begin(), t.begin() + n);
        fixed.insert(fixed.end(), width - n, 0);
    }
    void bytes(const uint8_t *p, uint32_t n) { fixed.insert(fixed.end(), p, p + n); }
    void text(const std::string &t) {
        refs.push_back({(uint32_t)fixed.size(), t});
        u32(0);
    }
    // Appends {length, kind, 0} + fixed + texts; 0x105 when it does not fit.
    NTSTATUS emit(uint8_t kind, NL_UAS_BUFFER *out) {
        uint32_t at = 4 + (uint32_t)fixed.size();
        for (auto &r : refs) {
            SampPut32(fixed.data(), r.first, at);
            texts.insert(texts.end(), r.second.begin(), r.second.end());
            texts.push_back(0);
            at += (uint32_t)r.second.size() + 1;
        }
        if (at > 0xFFFF)
            return kInvalidParameter;
        if (!out || !out->Buffer || out->Used > out->Size || out->Size - out->Used < at)
            return kMoreEntries;
        uint8_t *p = out->Buffer + out->Used;
        SampPut16(p, 0, (uint16_t)at);
        p[2] = kind;
        p[3] = 0;
        memcpy(p + 4, fixed.data(), fixed.size());
        if (!texts.empty())
            memcpy(p + 4 + fixed.size(), texts.data(), texts.size());
        out->Used += at;
        explicit_bzero(fixed.data(), fixed.size());
        return 0;
    }
};

// A stored age (negative seconds, the most negative for never) in down-level seconds.
uint32_t age(uint32_t stored) {
    int32_t v = (int32_t)stored;
    if (v == INT32_MIN)
        return kForever;
    return v < 0 ? (uint32_t)(-(int64_t)v) : (uint32_t)v;
}

uint32_t down_time(uint32_t t) {
    return t == 0 || t == (uint32_t)LEDGER_TIME_NEVER ? kForever : t;
}

// LAN Manager account flags of an account-control word.
uint16_t uas_flags(uint32_t uac) {
    uint16_t f = 0x1; // logon script runs
    if (uac & USER_ACCOUNT_DISABLED)
        f |= 0x2;
    if (uac & USER_HOME_DIRECTORY_REQUIRED)
        f |= 0x8;
    if (uac & USER_ACCOUNT_AUTO_LOCKED)
        f |= 0x10;
    if (uac & USER_PASSWORD_NOT_REQUIRED)
        f |= 0x20;
    if (uac & USER_TEMP_DUPLICATE_ACCOUNT)
        f |= 0x100;
    if (uac & USER_NORMAL_ACCOUNT)
        f |= 0x200;
    if (uac & USER_INTERDOMAIN_TRUST_ACCOUNT)
        f |= 0x800;
    if (uac & USER_WORKSTATION_TRUST_ACCOUNT)
        f |= 0x1000;
    if (uac & USER_SERVER_TRUST_ACCOUNT)
        f |= 0x2000;
    return f;
}

// The library started, then the store lock (members are made in this order).
struct Locked {
    NTSTATUS init = ensure_initialized();
    StoreLock lk{false};
    NTSTATUS status() const { return init ? init : lk.status(); }
};

// A membership list: the owner's name and the names of the RIDs, "B21BN" then "B21" entries.
NTSTATUS pack_list(uint8_t kind, const std::string &owner, const std::vector<std::string> &names,
                   NL_UAS_BUFFER *out) {
    Rec r;
    r.name(owner);
    r.u8(0);
    r.u16((uint16_t)names.size());
    for (const std::string &n : names)
        r.name(n);
    return r.emit(kind, out);
}

const uint32_t kBuiltinRids[3] = {545, 544, 546};
const char *const kBuiltinNames[3] = {"USERS", "ADMINS", "GUESTS"};

} // namespace

} // namespace ledger

using namespace ledger;

extern "C" {

NTSTATUS NlPackUasDomain(NL_UAS_BUFFER *out) {
    Locked l;
    NTSTATUS s = l.status();
    if (s)
        return s;
    Obj dom;
    if ((s = load(FILE_ACCOUNT, 0, SampDomainObjectType, dom)) != 0)
        return s;
    Rec r;
    r.u16(dom.u16(SAMP_DOMAIN_MIN_PASSWORD_LENGTH));
    r.u32(age(dom.u32(SAMP_DOMAIN_MAX_PASSWORD_AGE)));
    r.u32(age(dom.u32(SAMP_DOMAIN_MIN_PASSWORD_AGE)));
    r.u32(age(dom.u32(SAMP_DOMAIN_FORCE_LOGOFF)));
    r.u16(dom.u16(SAMP_DOMAIN_PASSWORD_HISTORY_LENGTH));
    r.u16(0);
    uint32_t role = nl_role();
    r.u16((uint16_t)(role == 1 ? 3 : role == 2 ? 2 : 1));
    r.text(server_name());
    return r.emit(NL_UAS_DOMAIN, out);
}

NTSTATUS NlPackUasGroup(uint32_t rid, NL_UAS_BUFFER *out) {
    Locked l;
    NTSTATUS s = l.status();
    if (s)
        return s;
    Obj g;
    if (load(FILE_ACCOUNT, rid, SampGroupObjectType, g) != 0)
        return kNoSuchGroup;
    Rec r;
    r.name(g.text(SAMP_GROUP_ATTR_NAME));
    r.u8(0);
    r.text(g.text(SAMP_GROUP_ATTR_COMMENT));
    return r.emit(NL_UAS_GROUP, out);
}

NTSTATUS NlPackUasBuiltinGroup(uint32_t index, NL_UAS_BUFFER *out) {
    if (index > 2)
        return kInvalidParameter;
    Locked l;
    NTSTATUS s = l.status();
    if (s)
        return s;
    Obj a;
    std::string comment;
    if (load(FILE_BUILTIN, kBuiltinRids[index], SampAliasObjectType, a) == 0)
        comment = a.text(SAMP_ALIAS_ATTR_COMMENT);
    Rec r;
    r.name(kBuiltinNames[index]);
    r.u8(0);
    r.text(comment);
    return r.emit(NL_UAS_GROUP, out);
}

NTSTATUS NlPackUasUser(uint32_t rid, const SERVER_SESSION *session, NL_UAS_BUFFER *out) {
    if (!session)
        return kInvalidParameter;
    Locked l;
    NTSTATUS s = l.status();
    if (s)
        return s;
    Obj u;
    if (load(FILE_ACCOUNT, rid, SampUserObjectType, u) != 0)
        return kNoSuchUser;
    uint32_t now = (uint32_t)time(nullptr);
    uint32_t pwset = u.u32(SAMP_USER_PASSWORD_LAST_SET);
    uint32_t uac = u.u32(SAMP_USER_ACCOUNT_CONTROL);
    // The LM form enciphered under the channel key; never in clear nor RID-enciphered only.
    uint8_t lm[16] = {}, enc[16] = {};
    const Bytes &stored = u.vals[SAMP_USER_ATTR_DBCS_PWD];
    if (stored.size() == 16 && SystemFunction025(stored.data(), &rid, lm) == 0)
        nl_encrypt16(lm, session->SessionKey, enc);
    explicit_bzero(lm, sizeof lm);
    // Privilege from the built-in aliases of the user and of its groups.
    std::vector<uint32_t> aliases =
        alias_rids_of(FILE_BUILTIN, intern_sid_rid(domain_sid(FILE_ACCOUNT), rid));
    for (const RidAttr &g : groups_of(u))
        for (uint32_t a :
             alias_rids_of(FILE_BUILTIN, intern_sid_rid(domain_sid(FILE_ACCOUNT), g.rid)))
            aliases.push_back(a);
    uint32_t priv = 1, auth = 0;
    AliasMemberToPriv((uint32_t)aliases.size(), aliases.data(), &priv, &auth);
    const Bytes &hours = u.vals[SAMP_USER_ATTR_LOGON_HOURS];
    uint8_t h21[21];
    memset(h21, 0xFF, sizeof h21);
    if (!hours.empty())
        memcpy(h21, hours.data(), std::min<size_t>(hours.size(), 21));

    Rec r;
    r.name(u.text(SAMP_USER_ATTR_ACCOUNT_NAME));
    r.u8(0);
    r.bytes(enc, 16);
    explicit_bzero(enc, sizeof enc);
    r.u32(pwset && now > pwset ? now - pwset : 0);
    r.u16((uint16_t)priv);
    r.text(u.text(SAMP_USER_ATTR_HOME_DIRECTORY));
    r.text(u.text(SAMP_USER_ATTR_ADMIN_COMMENT));
    r.u16(uas_flags(uac));
    r.text(u.text(SAMP_USER_ATTR_SCRIPT_PATH));
    r.u32(auth);
    r.text(u.text(SAMP_USER_ATTR_FULL_NAME));
    r.text(u.text(SAMP_USER_ATTR_USER_COMMENT));
    r.text(u.text(SAMP_USER_ATTR_PARAMETERS));
    r.text(u.text(SAMP_USER_ATTR_WORKSTATIONS));
    r.u32(u.u32(SAMP_USER_LAST_LOGON));
    r.u32(u.u32(SAMP_USER_LAST_LOGOFF));
    r.u32(down_time(u.u32(SAMP_USER_ACCOUNT_EXPIRES)));
    r.u32(kForever); // max_storage
    r.u16(168);
    r.bytes(h21, 21);
    r.u16(u.u16(SAMP_USER_BAD_PASSWORD_COUNT));
    r.u16(u.u16(SAMP_USER_LOGON_COUNT));
    r.text("\\\\*");
    r.u16(u.u16(SAMP_USER_COUNTRY_CODE));
    r.u16(u.u16(SAMP_USER_CODE_PAGE));
    return r.emit(NL_UAS_USER, out);
}

NTSTATUS NlPackUasUserGroupMember(uint32_t rid, NL_UAS_BUFFER *out) {
    Locked l;
    NTSTATUS s = l.status();
    if (s)
        return s;
    Obj u;
    if (load(FILE_ACCOUNT, rid, SampUserObjectType, u) != 0)
        return kNoSuchUser;
    std::vector<std::string> names;
    for (const RidAttr &g : groups_of(u)) {
        Obj go;
        if (load(FILE_ACCOUNT, g.rid, SampGroupObjectType, go) == 0)
            names.push_back(go.text(SAMP_GROUP_ATTR_NAME));
    }
    return pack_list(NL_UAS_USER_GROUPS, u.text(SAMP_USER_ATTR_ACCOUNT_NAME), names, out);
}

NTSTATUS NlPackUasGroupMember(uint32_t rid, NL_UAS_BUFFER *out) {
    Locked l;
    NTSTATUS s = l.status();
    if (s)
        return s;
    Obj g;
    if (load(FILE_ACCOUNT, rid, SampGroupObjectType, g) != 0)
        return kNoSuchGroup;
    std::vector<std::string> names;
    for (uint32_t m : rids_of(g.vals[SAMP_GROUP_ATTR_MEMBERS], 4)) {
        Obj u;
        if (load(FILE_ACCOUNT, m, SampUserObjectType, u) == 0)
            names.push_back(u.text(SAMP_USER_ATTR_ACCOUNT_NAME));
    }
    return pack_list(NL_UAS_GROUP_MEMBERS, g.text(SAMP_GROUP_ATTR_NAME), names, out);
}

NTSTATUS NlPackUasHeader(uint8_t first, uint8_t second, NL_UAS_BUFFER *out) {
    Rec r;
    r.u8(first);
    r.u8(second);
    return r.emit(NL_UAS_HEADER, out);
}

NTSTATUS NlPackUasDelete(const char *name, NL_UAS_BUFFER *out) {
    if (!name)
        return kNoSuchUser;
    Rec r;
    r.name(std::string(name, strnlen(name, SAMP_MAX_NAME)));
    return r.emit(NL_UAS_DELETE, out);
}

} // extern "C"
