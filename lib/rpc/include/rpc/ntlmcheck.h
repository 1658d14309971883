// The accounts calls of NTLMSSP binds: the challenge of a negotiate message, the check of an
// authenticate message's responses and the caller's token. The run time links no accounts
// library; a program that accepts NTLMSSP binds installs these calls at start-up, and without
// them an authenticated bind is refused as of an unknown authentication service.
#pragma once

#include <stdint.h>

#include "ledger/ledger.h"
#include "ledger/logontoken.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RPC_NTLMSSP_CHECK {
    // Eight bytes of challenge.
    void (*challenge)(uint8_t challenge[8]);
    // The responses against the account domain: 0 with the caller's record in *info (one
    // lmmalloc block), else the failure.
    NTSTATUS (*check)(const LEDGER_NETWORK_LOGON *logon, LEDGER_USER_INFO **info);
    // The token of a checked caller: LOGON_TOKEN_OK with *token, else the failure.
    int (*token)(const LEDGER_USER_INFO *info, const char *user, const char *domain,
                 LOGON_TOKEN *token, NTSTATUS *status);
} RPC_NTLMSSP_CHECK;

// Installs the calls (the table is kept, not copied); null takes them away.
void RpcServerSetNtlmsspCheck(const RPC_NTLMSSP_CHECK *check);

// Installs the accounts library's calls: the ntlmcheck library, which the serving programs link.
void RpcNtlmsspUseLedger(void);

#ifdef __cplusplus
}
#endif
