// Placeholder of the policy queries until the accounts library has its trusted-domain
// enumeration and its primary-domain query: no domain is trusted, and the primary domain is the
// one the library read from the policy record at start-up. Replacing this unit with one that
// makes those two calls changes nothing else in gravok.
#include "policy.h"

#include "core/ntacl.h"
#include "secstore/security.h"

namespace gravok {

NTSTATUS policy_trusted_domains(std::vector<TrustedDomain> &out) {
    out.clear();
    return 0;
}

NTSTATUS policy_primary_domain(std::vector<uint8_t> &sid) {
    sid.clear();
    if (PolicynameDomainSid && RtlValidSid(PolicynameDomainSid)) {
        auto *p = static_cast<const uint8_t *>(PolicynameDomainSid);
        sid.assign(p, p + RtlLengthRequiredSid(*RtlSubAuthorityCountSid(PolicynameDomainSid)));
    }
    return 0;
}

} // namespace gravok
