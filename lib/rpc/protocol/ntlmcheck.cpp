// The accounts library's side of NTLMSSP binds, which the programs that accept them install at
// start-up: the run time's challenge, response check and token calls.
#include "rpc/ntlmcheck.h"

#include "secstore/security.h"

namespace {

NTSTATUS check(const LEDGER_NETWORK_LOGON *logon, LEDGER_USER_INFO **info) {
    return SampUserCheck(SeAccountDomainHandle, SeUasCompatibilityRequired, 1, logon,
                         &SeAccountDomainName, SeAccountDomainSid, 2, info);
}

int token(const LEDGER_USER_INFO *info, const char *user, const char *domain, LOGON_TOKEN *lt,
          NTSTATUS *st) {
    return LedgerBuildLogonToken(info, user, domain, 0, lt, st);
}

const RPC_NTLMSSP_CHECK LedgerCheck = {NlComputeChallenge, check, token};

} // namespace

extern "C" void RpcNtlmsspUseLedger(void) {
    RpcServerSetNtlmsspCheck(&LedgerCheck);
}
