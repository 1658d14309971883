// The policy queries of gravok -U through the accounts library's LSA calls on the policy handle
// the library opened at start-up: the trusted domains in one batch and the primary domain.
#include "policy.h"

#include <stdexcept>

#include "core/ntacl.h"
#include "ledger/lsa.h"
#include "secstore/security.h"
#include "toolscommon/holdsig.h"

namespace gravok {
namespace {

constexpr NTSTATUS kNoMoreEntries = 0x8000001A;
constexpr NTSTATUS kUnsuccessful = 0xC0000001;
// Asks for every trust at once.
constexpr uint32_t kAllAtOnce = 0xFFFFFFFF;

std::vector<uint8_t> sid_bytes(PSID sid) {
    auto *p = static_cast<const uint8_t *>(sid);
    return std::vector<uint8_t>(p, p + RtlLengthRequiredSid(*RtlSubAuthorityCountSid(sid)));
}

// The trust enumeration's answer, freed whichever way the caller leaves.
struct TrustAnswer {
    LSAPR_TRUSTED_ENUM_BUFFER b{};
    TrustAnswer() = default;
    TrustAnswer(const TrustAnswer &) = delete;
    TrustAnswer &operator=(const TrustAnswer &) = delete;
    ~TrustAnswer() { LsaIFree_LSAPR_TRUSTED_ENUM_BUFFER(&b); }
};

struct PolicyAnswer {
    VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
    PolicyAnswer() = default;
    PolicyAnswer(const PolicyAnswer &) = delete;
    PolicyAnswer &operator=(const PolicyAnswer &) = delete;
    ~PolicyAnswer() {
        if (info)
            LsaIFree_VOR_LSAPR_POLICY_INFORMATION(PolicyPrimaryDomainInformation, info);
    }
};

} // namespace

NTSTATUS policy_trusted_domains(std::vector<TrustedDomain> &out) {
    out.clear();
    TrustAnswer answer;
    uint32_t context = 0;
    hold_signals(true);
    NTSTATUS st = VorSamrEnumerateTrustedDomains(SePolicyHandle, &context, &answer.b, kAllAtOnce);
    hold_signals(false);
    if (st == kNoMoreEntries) // no domain is trusted
        return 0;
    if (st != 0)
        return st;
    if (answer.b.EntriesRead && !answer.b.Information)
        return kUnsuccessful;
    for (uint32_t i = 0; i < answer.b.EntriesRead; i++) {
        const LSAPR_TRUST_INFORMATION &t = answer.b.Information[i];
        if (!t.Sid || !RtlValidSid(t.Sid))
            return kUnsuccessful;
        out.push_back(TrustedDomain{std::string(t.Name.Buffer ? t.Name.Buffer : "", t.Name.Length),
                                    sid_bytes(t.Sid)});
    }
    return 0;
}

NTSTATUS policy_primary_domain(std::vector<uint8_t> &sid) {
    sid.clear();
    PolicyAnswer answer;
    hold_signals(true);
    NTSTATUS st =
        VorSamrQueryInformationPolicy(SePolicyHandle, PolicyPrimaryDomainInformation, &answer.info);
    hold_signals(false);
    if (st != 0)
        return st;
    if (!answer.info)
        return kUnsuccessful;
    PSID primary = answer.info->PolicyPrimaryDomainInfo.Sid;
    if (!primary) // the server has no primary domain
        return 0;
    if (!RtlValidSid(primary))
        return kUnsuccessful;
    sid = sid_bytes(primary);
    return 0;
}

} // namespace gravok
