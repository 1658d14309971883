// The primary domain controller's identity for -p: the name and SID of its account domain, asked
// over LSA (open the policy, query the account domain information, close).
#include <string>

#include "core/ntacl.h"
#include "fsck.h"
#include "ledger/lsa.h"
#include "netstub/lsa.h"

namespace fsck {

NTSTATUS primary_identity(const char *primary, std::string &name, Bytes &sid) {
    // The server is named with two leading backslashes; a name given with them keeps them.
    std::string server = primary;
    if (server.compare(0, 2, "\\\\") != 0)
        server = "\\\\" + server;
    LSA_OBJECT_ATTRIBUTES oa{};
    oa.Length = sizeof oa;
    LSAPR_HANDLE policy = nullptr;
    NTSTATUS st = LsaOpenPolicy(server.c_str(), &oa, 0x801, &policy);
    if (st != 0)
        return st;
    VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
    st = LsaQueryInformationPolicy(policy, PolicyAccountDomainInformation, &info);
    if (st == 0) {
        const LSAPR_POLICY_ACCOUNT_DOM_INFO *d = info ? &info->PolicyAccountDomainInfo : nullptr;
        // An answer without a valid domain SID or name names no domain to take.
        if (!d || !d->DomainSid || !RtlValidSid(d->DomainSid) || !d->DomainName.Buffer ||
            d->DomainName.Length == 0) {
            st = 0xC0000001;
        } else {
            name.assign(d->DomainName.Buffer, d->DomainName.Length);
            const uint8_t *p = static_cast<const uint8_t *>(d->DomainSid);
            sid.assign(p, p + RtlLengthRequiredSid(p[1]));
        }
    }
    if (info)
        LsaIFree_VOR_LSAPR_POLICY_INFORMATION(PolicyAccountDomainInformation, info);
    LsaClose(&policy);
    return st;
}

} // namespace fsck
