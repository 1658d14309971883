// The in-memory SAM and LSA of the Net API tests.
#include "fakesam.h"

#include <stdlib.h>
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

} // namespace

State &S() {
    return state;
}

void Reset() {
    state = State{};
    state.account.sid = SidBytes("S-1-5-21-1-2-3");
    state.builtin.sid = SidBytes("S-1-5-32");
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

} // extern "C"
