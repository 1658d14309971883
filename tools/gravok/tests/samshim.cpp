// Preloaded into gravok by its tests to stand for accounts-library answers a fixture cannot make:
// OZKTEST_EXTRA_USERS=n makes the user enumeration hand out n accounts beyond what the domain's
// counts say, and OZKTEST_PRIMARY_SID=a-b-c-d gives the server the primary domain S-1-5-a-b-c-d,
// as a member joined to that domain has.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/alloc.h"
#include "core/ntacl.h"
#include "ledger/ledger.h"
#include "ledger/sam.h"
#include "secstore/security.h"

extern "C" NTSTATUS SamIInitialize(uint32_t flag) {
    auto next = reinterpret_cast<decltype(&SamIInitialize)>(dlsym(RTLD_NEXT, "SamIInitialize"));
    NTSTATUS st = next ? next(flag) : STATUS_UNSUCCESSFUL;
    const char *text = getenv("OZKTEST_PRIMARY_SID");
    if (st != 0 || !text)
        return st;
    std::vector<uint32_t> subs;
    for (char *end = nullptr; *text; text = *end ? end + 1 : end) {
        subs.push_back(uint32_t(strtoul(text, &end, 10)));
        if (end == text)
            return STATUS_UNSUCCESSFUL;
    }
    auto *sid = static_cast<uint8_t *>(lmcalloc(1, RtlLengthRequiredSid(uint32_t(subs.size()))));
    sid[0] = 1;
    sid[1] = uint8_t(subs.size());
    sid[7] = 5;
    for (size_t i = 0; i < subs.size(); i++)
        memcpy(sid + 8 + 4 * i, &subs[i], 4);
    PolicynameDomainSid = sid;
    return st;
}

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
