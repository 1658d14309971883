// The server object of the SAM operation set: connect, the two domains it holds (look-up and
// enumeration), shut-down, the account domain's name, and the security calls that every kind of
// handle shares.
#include <string.h>

#include "core/debug.h"
#include "lsap.h"
#include "secstore/audit.h"

namespace ledger {

uint32_t type_of_kind(uint32_t kind) {
    switch (kind) {
    case HANDLE_SERVER:
        return SampServerObjectType;
    case HANDLE_DOMAIN:
        return SampDomainObjectType;
    case HANDLE_GROUP:
        return SampGroupObjectType;
    case HANDLE_ALIAS:
        return SampAliasObjectType;
    case HANDLE_USER:
        return SampUserObjectType;
    case HANDLE_POLICY:
        return SampPolicyObjectType;
    case HANDLE_ACCOUNT:
        return SampAccountObjectType;
    case HANDLE_TRUST:
        return SampTrustObjectType;
    case HANDLE_SECRET:
        return SampSecretObjectType;
    }
    return SampUnknownObjectType;
}

uint32_t kind_of_type(uint32_t type) {
    switch (type) {
    case SampGroupObjectType:
        return HANDLE_GROUP;
    case SampAliasObjectType:
        return HANDLE_ALIAS;
    case SampUserObjectType:
        return HANDLE_USER;
    case SampDomainObjectType:
        return HANDLE_DOMAIN;
    }
    return HANDLE_SERVER;
}

NTSTATUS begin(SAMPR_HANDLE h, uint32_t kind, uint32_t need, HandleInfo &hi) {
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    return handle_get(h, kind, need, &hi);
}

NTSTATUS load_handle_object(const HandleInfo &hi, Obj &o) {
    if (hi.kind == HANDLE_SERVER)
        return load_server(o);
    if (hi.kind == HANDLE_POLICY)
        return load_policy(o);
    if (is_lsa_kind(hi.kind)) {
        NTSTATUS s = load_iid(FILE_ACCOUNT, hi.rid, type_of_kind(hi.kind), o);
        return s == 0xC0000034 ? kInvalidHandle : s;
    }
    NTSTATUS s = load(hi.domain, hi.rid, type_of_kind(hi.kind), o);
    // An object deleted through another handle is gone for this one too.
    if (s == 0xC0000034 && hi.kind != HANDLE_DOMAIN)
        return kInvalidHandle;
    return s;
}

NTSTATUS open_child(const HandleInfo &parent, uint32_t kind, uint32_t domain, uint32_t rid,
                    const Bytes &sd, uint32_t desired, SAMPR_HANDLE *out, uint32_t *granted) {
    uint32_t g = kAllAccess;
    if (!parent.trusted) {
        NTSTATUS s = access_check(kind, sd, desired, &g);
        if (s)
            return s;
    }
    NTSTATUS s = handle_open_object(kind, domain, rid, g, out);
    if (s == 0 && granted)
        *granted = g == kAllAccess ? mapping_of(kind)->GenericAll : g;
    return s;
}

bool dup_string(MBSCHAR_STRING &out, const std::string &text) {
    out.Length = (uint16_t)text.size();
    out.MaximumLength = (uint16_t)(text.size() + 1);
    out.Buffer = static_cast<char *>(lmmalloc(text.size() + 1));
    if (!out.Buffer) {
        out.Length = out.MaximumLength = 0;
        return false;
    }
    memcpy(out.Buffer, text.data(), text.size());
    out.Buffer[text.size()] = '\0';
    return true;
}

} // namespace ledger

using namespace ledger;

namespace {

const char kBuiltinName[] = "Builtin";

std::string account_domain_name() {
    Obj srv;
    if (load_server(srv) == 0)
        return srv.text(SAMP_SERVER_ATTR_DOMAIN_NAME);
    return std::string(SeAccountDomainName.Buffer ? SeAccountDomainName.Buffer : "",
                       SeAccountDomainName.Length);
}

NTSTATUS write_sd(const HandleInfo &hi, Obj &o, const Bytes &sd) {
    o.vals[0] = sd;
    o.quals[0] = SAMP_SD_QUALIFIER;
    NTSTATUS s = o.save();
    if (s || hi.kind == HANDLE_SERVER)
        return s;
    if (hi.kind == HANDLE_POLICY || is_lsa_kind(hi.kind)) {
        Delta d;
        d.rid = hi.rid;
        switch (hi.kind) {
        case HANDLE_POLICY:
            d.type = DELTA_POLICY;
            break;
        case HANDLE_ACCOUNT:
            d.type = DELTA_ACCOUNT;
            d.sid = o.vals[SAMP_ACCOUNT_ATTR_SID];
            break;
        case HANDLE_TRUST:
            d.type = DELTA_TRUST;
            d.sid = o.vals[SAMP_TRUST_ATTR_SID];
            break;
        default:
            d.type = DELTA_SECRET;
            d.name = o.text(SAMP_SECRET_ATTR_NAME);
            break;
        }
        return lsa_commit(d);
    }
    Delta d;
    d.rid = hi.rid;
    switch (hi.kind) {
    case HANDLE_DOMAIN:
        d.type = DELTA_DOMAIN;
        break;
    case HANDLE_GROUP:
        d.type = DELTA_GROUP;
        d.name = o.text(SAMP_GROUP_ATTR_NAME);
        break;
    case HANDLE_ALIAS:
        d.type = DELTA_ALIAS;
        d.name = o.text(SAMP_ALIAS_ATTR_NAME);
        break;
    default:
        d.type = DELTA_USER;
        d.name = o.text(SAMP_USER_ATTR_ACCOUNT_NAME);
        break;
    }
    return commit(hi.domain, d);
}

} // namespace

extern "C" {

NTSTATUS VorSamrConnect(SAMPR_HANDLE *server, uint32_t access) {
    if (!server)
        return kInvalidParameter;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj srv;
    if ((s = load_server(srv)) != 0)
        return s;
    HandleInfo none;
    return open_child(none, HANDLE_SERVER, 0, 0, srv.vals[SAMP_SERVER_ATTR_SD], access, server,
                      nullptr);
}

NTSTATUS VorSamrShutdownSamServer(SAMPR_HANDLE server) {
    HandleInfo hi;
    return begin(server, HANDLE_SERVER, SAM_SERVER_SHUTDOWN, hi);
}

NTSTATUS VorSamrLookupDomainInSamServer(SAMPR_HANDLE server, const MBSCHAR_STRING *name,
                                        PSID *sid) {
    HandleInfo hi;
    NTSTATUS s = begin(server, HANDLE_SERVER, SAM_SERVER_LOOKUP_DOMAIN, hi);
    if (s)
        return s;
    if (!sid || (s = check_name(name)) != 0)
        return kInvalidParameter;
    *sid = nullptr;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    std::string acct = account_domain_name();
    MBSCHAR_STRING a{(uint16_t)acct.size(), (uint16_t)acct.size(), acct.data()};
    MBSCHAR_STRING b{(uint16_t)strlen(kBuiltinName), (uint16_t)strlen(kBuiltinName),
                     (char *)kBuiltinName};
    PSID found = RtlEqualMbsCharString(name, &a, 1)   ? domain_sid(FILE_ACCOUNT)
                 : RtlEqualMbsCharString(name, &b, 1) ? domain_sid(FILE_BUILTIN)
                                                      : nullptr;
    if (!found)
        return kNoSuchDomain;
    Bytes v = sid_bytes(found);
    *sid = lmmalloc(v.size());
    if (!*sid)
        return kNoMemory;
    memcpy(*sid, v.data(), v.size());
    return 0;
}

NTSTATUS VorSamrEnumerateDomainsInSamServer(SAMPR_HANDLE server, uint32_t *context,
                                            SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                            uint32_t *count) {
    HandleInfo hi;
    NTSTATUS s = begin(server, HANDLE_SERVER, SAM_SERVER_ENUMERATE_DOMAINS, hi);
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    std::vector<EnumEntry> all = {{0, account_domain_name()}, {0, kBuiltinName}};
    return enum_batch(all, context, preferred, buffer, count);
}

NTSTATUS VorSamrSetAccountDomainName(SAMPR_HANDLE server, const MBSCHAR_STRING *name) {
    HandleInfo hi;
    NTSTATUS s = begin(server, HANDLE_SERVER, SAM_SERVER_INITIALIZE, hi);
    if (s)
        return s;
    if ((s = check_name(name)) != 0 || name->Length > 15)
        return kInvalidParameter;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj srv;
    if ((s = load_server(srv)) != 0)
        return s;
    srv.set_text(SAMP_SERVER_ATTR_DOMAIN_NAME, *name);
    if ((s = srv.save()) != 0)
        return s;
    char *text = static_cast<char *>(lmmalloc(name->Length + 1u));
    if (!text)
        return kNoMemory;
    memcpy(text, name->Buffer, name->Length);
    text[name->Length] = '\0';
    char *old = SeAccountDomainName.Buffer;
    SeAccountDomainName.Buffer = text;
    SeAccountDomainName.Length = name->Length;
    SeAccountDomainName.MaximumLength = (uint16_t)(name->Length + 1);
    lmfree(old);
    return 0;
}

NTSTATUS VorSamrQuerySecurityObject(SAMPR_HANDLE h, uint32_t info,
                                    SAMPR_SR_SECURITY_DESCRIPTOR **out) {
    HandleInfo hi;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    if ((s = handle_peek(h, &hi)) != 0)
        return kInvalidHandle;
    if (!out)
        return kInvalidParameter;
    *out = nullptr;
    ACCESS_MASK need;
    SeQuerySecurityAccessMask(info, &need);
    if ((hi.granted & need) != need)
        return kAccessDenied;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj o;
    if ((s = load_handle_object(hi, o)) != 0)
        return s;
    PSECURITY_DESCRIPTOR sd = (PSECURITY_DESCRIPTOR)o.vals[0].data();
    if (o.vals[0].empty() || !RtlValidSecurityDescriptor(sd))
        return kCorrupt;
    uint32_t len = 0;
    SeQuerySecurityDescriptorInfo(nullptr, info, nullptr, &len, &sd);
    SAMPR_SR_SECURITY_DESCRIPTOR *r =
        static_cast<SAMPR_SR_SECURITY_DESCRIPTOR *>(lmcalloc(1, sizeof *r));
    uint8_t *buf = static_cast<uint8_t *>(lmcalloc(1, len ? len : 1));
    if (!r || !buf) {
        lmfree(r);
        lmfree(buf);
        return kNoMemory;
    }
    if ((s = SeQuerySecurityDescriptorInfo(nullptr, info, buf, &len, &sd)) != 0) {
        lmfree(r);
        lmfree(buf);
        return s;
    }
    r->Length = len;
    r->SecurityDescriptor = buf;
    *out = r;
    return 0;
}

NTSTATUS VorSamrSetSecurityObject(SAMPR_HANDLE h, uint32_t info,
                                  const SAMPR_SR_SECURITY_DESCRIPTOR *sd) {
    HandleInfo hi;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    if ((s = handle_peek(h, &hi)) != 0)
        return kInvalidHandle;
    if (!sd || !sd->SecurityDescriptor || sd->Length < SECURITY_DESCRIPTOR_MIN_LENGTH ||
        !(SampGet16(sd->SecurityDescriptor, 2) & SE_SELF_RELATIVE) ||
        !RtlValidSecurityDescriptor((PSECURITY_DESCRIPTOR)sd->SecurityDescriptor) ||
        RtlLengthSecurityDescriptor((PSECURITY_DESCRIPTOR)sd->SecurityDescriptor) > sd->Length)
        return kInvalidSecurityDescr;
    info &= OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
            SACL_SECURITY_INFORMATION;
    if (!info)
        return kInvalidParameter;
    ACCESS_MASK need;
    SeSetSecurityAccessMask(info, &need);
    if ((hi.granted & need) != need) {
        if ((need & ~hi.granted) == SAM_ACCESS_SYSTEM_SECURITY) {
            SUBJECT_CONTEXT *sub = AdtCurrentSubject();
            if (!sub || !SepSinglePrivilegeCheck(sub->Token, SE_LM_SECURITY))
                return kPrivilegeNotHeld;
        }
        return kAccessDenied;
    }
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj o;
    if ((s = load_handle_object(hi, o)) != 0)
        return s;
    PSECURITY_DESCRIPTOR cur = lmmalloc(o.vals[0].size());
    if (!cur)
        return kNoMemory;
    memcpy(cur, o.vals[0].data(), o.vals[0].size());
    Bytes mod(sd->SecurityDescriptor, sd->SecurityDescriptor + sd->Length);
    s = SeSetSecurityDescriptorInfo(nullptr, AdtCurrentSubject(), info,
                                    (PSECURITY_DESCRIPTOR)mod.data(), &cur, mapping_of(hi.kind));
    if (s) {
        lmfree(cur);
        return s;
    }
    const uint8_t *p = static_cast<const uint8_t *>(cur);
    Bytes merged(p, p + RtlLengthSecurityDescriptor(cur));
    lmfree(cur);
    return write_sd(hi, o, merged);
}

} // extern "C"
