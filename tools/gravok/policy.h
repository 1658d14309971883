// What gravok asks of the accounts database's policy: the domains it trusts and its primary
// domain, asked of the accounts library's LSA calls with the stop signals held.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "core/ntstatus.h"

namespace gravok {

struct TrustedDomain {
    std::string name;
    std::vector<uint8_t> sid; // the SID's bytes
};

// Every domain the policy trusts, all at once; 0 or the library's status.
NTSTATUS policy_trusted_domains(std::vector<TrustedDomain> &out);
// The primary domain's SID (empty when the server has none); 0 or the library's status.
NTSTATUS policy_primary_domain(std::vector<uint8_t> &sid);

} // namespace gravok
