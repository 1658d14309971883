// Preloaded into gravok by its tests to stand for an accounts-library answer a fixture cannot
// make: OZKTEST_EXTRA_USERS=n makes the user enumeration hand out n accounts beyond what the
// domain's counts say; OZKTEST_TRUST_STATUS=x makes the trust enumeration fail with status x.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"
#include "core/ntacl.h"
#include "ledger/ledger.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"

extern "C" NTSTATUS VorSamrEnumerateUsersInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                                  uint32_t filter,
                                                  SAMPR_ENUMERATION_BUFFER **buffer,
                                                  uint32_t preferred, uint32_t *count) {
    auto next = reinterpret_cast<decltype(&VorSamrEnumerateUsersInDomain)>(
        dlsym(RTLD_NEXT, "VorSamrEnumerateUsersInDomain"));
    NTSTATUS st = next ? next(domain, context, filter, buffer, preferred, count) : 0xC0000001;
    const char *extra = getenv("OZKTEST_EXTRA_USERS");
    if (st != 0 || !extra || !*buffer)
        return st;
    // The last answer grows by the extra accounts, laid out as the library lays its answers.
    SAMPR_ENUMERATION_BUFFER *b = *buffer;
    uint32_t n = b->EntriesRead, more = uint32_t(atoi(extra));
    auto *entries =
        static_cast<SAMPR_RID_ENUMERATION *>(lmcalloc(n + more, sizeof(SAMPR_RID_ENUMERATION)));
    if (!entries)
        return 0xC000009A;
    if (n)
        memcpy(entries, b->Buffer, n * sizeof *entries);
    for (uint32_t i = 0; i < more; i++) {
        entries[n + i].RelativeId = 60000 + i;
        entries[n + i].Name.Buffer = static_cast<char *>(lmcalloc(1, 1));
    }
    lmfree(b->Buffer);
    b->Buffer = entries;
    b->EntriesRead = n + more;
    *count = n + more;
    return st;
}

extern "C" NTSTATUS VorSamrEnumerateTrustedDomains(LSAPR_HANDLE policy, uint32_t *context,
                                                   LSAPR_TRUSTED_ENUM_BUFFER *buffer,
                                                   uint32_t preferred) {
    const char *status = getenv("OZKTEST_TRUST_STATUS");
    if (status && *status) {
        buffer->EntriesRead = 0;
        buffer->Information = nullptr;
        return NTSTATUS(strtoul(status, nullptr, 16));
    }
    auto next = reinterpret_cast<decltype(&VorSamrEnumerateTrustedDomains)>(
        dlsym(RTLD_NEXT, "VorSamrEnumerateTrustedDomains"));
    return next ? next(policy, context, buffer, preferred) : 0xC0000001;
}
