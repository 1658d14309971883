// The token of a network logon: what session setup and authenticated RPC binds build from the
// validation record of a good SampUserCheck.
#pragma once

#include "ledger/ledger.h"
#include "secstore/security.h"

#ifdef __cplusplus
extern "C" {
#endif

// Where the build stopped; the caller turns it into its own refusal.
enum {
    LOGON_TOKEN_OK = 0,
    LOGON_TOKEN_NO_UNIX = 1, // no UNIX account maps to the user SID
    LOGON_TOKEN_SIDS = 2,    // the SID list or its privileges failed (status says why)
    LOGON_TOKEN_MAPPING = 3, // UNIX ids of the groups or the primary group SID failed
    LOGON_TOKEN_CREATE = 4,  // the token itself failed (status says why)
};

typedef struct _LOGON_TOKEN {
    SECURITY_TOKEN *Token; // privileges and logon keys stored; the caller frees it
    LUID AuthenticationId;
    uint32_t SystemAccess; // OR of the LSA accounts' system access for the SID list
    BOOLEAN Administrators;
    BOOLEAN ServerOperators;
    uint32_t Uid, Gid;
} LOGON_TOKEN;

// Builds the token of `info`'s user: UNIX account through the SID map and the password file, SID
// list (user, groups, standard SIDs marked authenticated, aliases), the seven privilege words,
// mapped uids, primary group, and the record's user session key and LM key. `user` and `domain`
// are the names the token carries; `vouched` is passed to the alias lookup. On failure nothing
// is left allocated and *status holds the status of the failing call.
int LedgerBuildLogonToken(const LEDGER_USER_INFO *info, const char *user, const char *domain,
                          uint32_t vouched, LOGON_TOKEN *out, NTSTATUS *status);

#ifdef __cplusplus
}
#endif
