// The in-memory SAM and LSA of the Net API tests.
#include "fakesam.h"

#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <string.h>

#include "core/alloc.h"
#include "netstub/lsa.h"
#include "netstub/sam.h"

namespace fakesam {

namespace {

State state;
enum Kind { kPolicy, kServer, kDomain };
struct Handle {
    Kind kind;
    const Domain *domain;
};

// Records the call; the injected status when this is the call to fail, else 0.
NTSTATUS Enter(const char *name) {
    state.calls.push_back(name);
    if (state.fail_call == name && --state.fail_nth == 0) {
        state.fail_call.clear();
        return state.fail_status;
    }
    return 0;
}

void *Open(Kind kind, const Domain *domain = nullptr) {
    state.open_handles++;
    return new Handle{kind, domain};
}

NTSTATUS Close(void *handle) {
    if (!handle)
        return 0xC0000008;
    state.open_handles--;
    delete static_cast<Handle *>(handle);
    return 0;
}

PSID CopySid(const std::vector<uint8_t> &bytes) {
    if (bytes.empty())
        return nullptr;
    void *sid = lmmalloc(bytes.size());
    memcpy(sid, bytes.data(), bytes.size());
    return sid;
}

MBSCHAR_STRING Text(const std::string &t) {
    char *b = static_cast<char *>(lmmalloc(t.size() + 1));
    memcpy(b, t.c_str(), t.size() + 1);
    return {static_cast<uint16_t>(t.size()), static_cast<uint16_t>(t.size() + 1), b};
}

// The referenced-domain list of one domain.
LSAPR_REFERENCED_DOMAIN_LIST *OneDomain(const Domain &d) {
    auto *list = static_cast<LSAPR_REFERENCED_DOMAIN_LIST *>(
        lmcalloc(1, sizeof(LSAPR_REFERENCED_DOMAIN_LIST)));
    list->Entries = list->MaxEntries = 1;
    list->Domains = static_cast<LSAPR_TRUST_INFORMATION *>(lmcalloc(1, sizeof *list->Domains));
    list->Domains[0].Name = Text(d.name);
    list->Domains[0].Sid = CopySid(d.sid);
    return list;
}

// Display classes: 1 normal users, 2 workstation and server trusts, 3 account-domain groups.
bool InClass(const Account &a, uint32_t info_class) {
    if (a.builtin)
        return false;
    if (info_class == 3)
        return a.use == 2;
    if (a.use != 1)
        return false;
    return info_class == 1 ? (a.control & 0x10) != 0 : (a.control & 0x180) != 0;
}

} // namespace

State &S() {
    return state;
}

void Reset() {
    state = State{};
    state.account.sid = SidBytes("S-1-5-21-1-2-3");
    state.builtin.sid = SidBytes("S-1-5-32");
    state.accounts = {
        {"Administrator", 500, 1, false, 0x210, "Built-in administrator", ""},
        {"Guest", 501, 1, false, 0x211, "", ""},
        {"tuser", 1000, 1, false, 0x10, "test user", "Test User"},
        {"Domain Users", 513, 2, false, 0x7, "All users", ""},
        {"Administrators", 544, 4, true, 0, "", ""},
    };
}

void Fail(const std::string &call, int nth, uint32_t status) {
    state.fail_call = call;
    state.fail_nth = nth;
    state.fail_status = status;
}

std::vector<uint8_t> SidBytes(const char *text) {
    // "S-1-<authority>-<sub>..." with a small authority.
    std::vector<uint8_t> out(8, 0);
    out[0] = 1;
    const char *p = text + 4;
    char *next = nullptr;
    out[7] = static_cast<uint8_t>(strtoul(p, &next, 10));
    uint8_t count = 0;
    while (*next == '-') {
        uint32_t sub = static_cast<uint32_t>(strtoul(next + 1, &next, 10));
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(sub >> (8 * i)));
        count++;
    }
    out[1] = count;
    return out;
}

} // namespace fakesam

using namespace fakesam;

extern "C" {

NTSTATUS LsaOpenPolicy(const char *server, LSA_OBJECT_ATTRIBUTES *attributes, uint32_t,
                       LSAPR_HANDLE *policy) {
    *policy = nullptr;
    state.servers.push_back(server ? server : "");
    if (NTSTATUS s = Enter("LsaOpenPolicy"))
        return s;
    const lsarpc::SECURITY_QUALITY_OF_SERVICE *q =
        attributes ? attributes->SecurityQualityOfService : nullptr;
    if (!q || q->Length != 12 || q->ImpersonationLevel != 2 || q->ContextTrackingMode != 1 ||
        q->EffectiveOnly != 0)
        return 0xC000000D;
    *policy = Open(kPolicy);
    return 0;
}

NTSTATUS LsaClose(LSAPR_HANDLE *handle) {
    Enter("LsaClose");
    NTSTATUS s = Close(*handle);
    *handle = nullptr;
    return s;
}

NTSTATUS LsaFreeMemory(void *buffer) {
    lmfree(buffer);
    return 0;
}

NTSTATUS LsaQueryInformationPolicy(LSAPR_HANDLE, uint32_t info_class,
                                   VOR_LSAPR_POLICY_INFORMATION **buffer) {
    *buffer = nullptr;
    if (NTSTATUS s = Enter("LsaQueryInformationPolicy"))
        return s;
    if (info_class != 5)
        return 0xC0000003;
    // Node by node, as the accounts library's free releases it.
    const Domain &d = state.account;
    auto *info = static_cast<VOR_LSAPR_POLICY_INFORMATION *>(
        lmcalloc(1, sizeof(VOR_LSAPR_POLICY_INFORMATION)));
    char *name = static_cast<char *>(lmmalloc(d.name.size() + 1));
    memcpy(name, d.name.c_str(), d.name.size() + 1);
    info->PolicyAccountDomainInfo.DomainName = {static_cast<uint16_t>(d.name.size()),
                                                static_cast<uint16_t>(d.name.size() + 1), name};
    info->PolicyAccountDomainInfo.DomainSid = CopySid(d.sid);
    *buffer = info;
    return 0;
}

NTSTATUS C_SamFreeMemory(void *buffer) {
    lmfree(buffer);
    return 0;
}

NTSTATUS C_SamConnect(const MBSCHAR_STRING *server, SAMPR_HANDLE *handle, uint32_t, void *) {
    *handle = nullptr;
    state.servers.push_back(server ? std::string(server->Buffer, server->Length) : "");
    if (NTSTATUS s = Enter("C_SamConnect"))
        return s;
    *handle = Open(kServer);
    return 0;
}

NTSTATUS C_SamCloseHandle(SAMPR_HANDLE handle) {
    Enter("C_SamCloseHandle");
    return Close(handle);
}

NTSTATUS C_SamLookupDomainInSamServer(SAMPR_HANDLE, const MBSCHAR_STRING *name, PSID *sid) {
    *sid = nullptr;
    if (NTSTATUS s = Enter("C_SamLookupDomainInSamServer"))
        return s;
    std::string n(name->Buffer, name->Length);
    for (const Domain *d : {&state.account, &state.builtin})
        if (strcasecmp(d->name.c_str(), n.c_str()) == 0) {
            *sid = CopySid(d->sid);
            return 0;
        }
    return 0xC00000DF;
}

NTSTATUS C_SamOpenDomain(SAMPR_HANDLE, uint32_t, PSID sid, SAMPR_HANDLE *domain) {
    *domain = nullptr;
    if (NTSTATUS s = Enter("C_SamOpenDomain"))
        return s;
    for (const Domain *d : {&state.account, &state.builtin})
        if (!d->sid.empty() && RtlEqualSid(sid, const_cast<uint8_t *>(d->sid.data()))) {
            *domain = Open(kDomain, d);
            return 0;
        }
    return 0xC00000DF;
}

NTSTATUS LsaICLookupNames(LSAPR_HANDLE, uint32_t count, const MBSCHAR_STRING *names,
                          LSAPR_REFERENCED_DOMAIN_LIST **domains, LSA_TRANSLATED_SID **sids,
                          uint32_t, uint32_t *mapped) {
    *domains = nullptr;
    *sids = nullptr;
    if (NTSTATUS s = Enter("LsaICLookupNames"))
        return s;
    if (count != 1)
        return 0xC000000D;
    std::string n(names[0].Buffer, names[0].Length);
    auto *out = static_cast<LSA_TRANSLATED_SID *>(lmcalloc(1, sizeof(LSA_TRANSLATED_SID)));
    for (const Domain *d : {&state.account, &state.builtin})
        if (strcasecmp(d->name.c_str(), n.c_str()) == 0) {
            *out = {3, 0, 0};
            *domains = OneDomain(*d);
        }
    for (const Account &a : state.accounts)
        if (!*domains && strcasecmp(a.name.c_str(), n.c_str()) == 0) {
            *out = {a.use, a.rid, 0};
            *domains = OneDomain(a.builtin ? state.builtin : state.account);
        }
    if (!*domains) {
        lmfree(out);
        return 0xC0000073;
    }
    if (state.bad_index)
        out->DomainIndex = state.bad_domain_index;
    *sids = out;
    *mapped = 1;
    return 0;
}

NTSTATUS LsaICLookupSids(LSAPR_HANDLE, uint32_t count, PSID *sids,
                         LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_NAME **names,
                         uint32_t, uint32_t *mapped) {
    *domains = nullptr;
    *names = nullptr;
    if (NTSTATUS s = Enter("LsaICLookupSids"))
        return s;
    if (count != 1)
        return 0xC000000D;
    auto *sid = static_cast<SID *>(sids[0]);
    auto *out = static_cast<LSAPR_TRANSLATED_NAME *>(lmcalloc(1, sizeof(LSAPR_TRANSLATED_NAME)));
    for (const Domain *d : {&state.account, &state.builtin}) {
        if (RtlEqualSid(sid, const_cast<uint8_t *>(d->sid.data()))) {
            *out = {3, Text(d->name), 0};
            *domains = OneDomain(*d);
            break;
        }
        if (sid->SubAuthorityCount == 0 || d->sid.size() != 8 + 4 * (sid->SubAuthorityCount - 1u) ||
            memcmp(d->sid.data() + 2, reinterpret_cast<uint8_t *>(sid) + 2, 6) != 0 ||
            memcmp(d->sid.data() + 8, sid->SubAuthority, d->sid.size() - 8) != 0)
            continue;
        uint32_t rid = sid->SubAuthority[sid->SubAuthorityCount - 1];
        for (const Account &a : state.accounts)
            if (a.rid == rid && a.builtin == (d == &state.builtin)) {
                *out = {a.use, Text(a.name), 0};
                *domains = OneDomain(*d);
            }
    }
    if (!*domains) {
        lmfree(out);
        return 0xC0000073;
    }
    if (state.bad_index)
        out->DomainIndex = state.bad_domain_index;
    *names = out;
    *mapped = 1;
    return 0;
}

NTSTATUS C_SamQueryDisplayInformation(SAMPR_HANDLE, uint32_t info_class, uint32_t index,
                                      uint32_t entries, uint32_t, uint32_t *total_available,
                                      uint32_t *total_returned, uint32_t *returned, void **buffer) {
    *returned = 0;
    *buffer = nullptr;
    if (NTSTATUS s = Enter("C_SamQueryDisplayInformation"))
        return s;
    std::vector<const Account *> list;
    for (const Account &a : state.accounts)
        if (InClass(a, info_class))
            list.push_back(&a);
    std::sort(list.begin(), list.end(), [](const Account *a, const Account *b) {
        return strcasecmp(a->name.c_str(), b->name.c_str()) < 0;
    });
    *total_available = static_cast<uint32_t>(list.size());
    if (index >= list.size())
        return 0x8000001A;
    uint32_t n = std::min<uint32_t>(
        {entries, state.display_cut, static_cast<uint32_t>(list.size() - index)});
    size_t size = info_class == 1   ? sizeof(SAMPR_DOMAIN_DISPLAY_USER)
                  : info_class == 2 ? sizeof(SAMPR_DOMAIN_DISPLAY_MACHINE)
                                    : sizeof(SAMPR_DOMAIN_DISPLAY_GROUP);
    void *batch = lmcalloc(n ? n : 1, size);
    for (uint32_t i = 0; i < n; i++) {
        const Account &a = *list[index + i];
        if (info_class == 1)
            static_cast<SAMPR_DOMAIN_DISPLAY_USER *>(batch)[i] = {
                index + i, a.rid, a.control, Text(a.name), Text(a.comment), Text(a.full_name)};
        else if (info_class == 2)
            static_cast<SAMPR_DOMAIN_DISPLAY_MACHINE *>(batch)[i] = {index + i, a.rid, a.control,
                                                                     Text(a.name), Text(a.comment)};
        else
            static_cast<SAMPR_DOMAIN_DISPLAY_GROUP *>(batch)[i] = {index + i, a.rid, a.control,
                                                                   Text(a.name), Text(a.comment)};
    }
    *total_returned = n * static_cast<uint32_t>(size);
    *returned = n;
    *buffer = batch;
    return index + n < list.size() ? 0x105 : 0;
}

NTSTATUS C_SamGetDisplayEnumerationIndex(SAMPR_HANDLE, uint32_t info_class,
                                         const MBSCHAR_STRING *prefix, uint32_t *index) {
    if (NTSTATUS s = Enter("C_SamGetDisplayEnumerationIndex"))
        return s;
    std::string p(prefix->Buffer, prefix->Length);
    uint32_t i = 0;
    std::vector<std::string> names;
    for (const Account &a : state.accounts)
        if (InClass(a, info_class))
            names.push_back(a.name);
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    while (i < names.size() && strcasecmp(names[i].c_str(), p.c_str()) < 0)
        i++;
    if (i == names.size())
        return 0x8000001A;
    *index = i;
    return 0;
}

} // extern "C"
