// The NT-style Net API's domain calls: machine accounts (the computer name and "$") in a
// server's account domain, the two halves of a trust between domains, and the netlogon service
// of a server asked to replicate or fully synchronise its account database.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/ntacl.h"

#ifdef __cplusplus
extern "C" {
#endif

// The account NAME$ of a workstation (type 1, account control 0x80) or server (type 2, 0x100),
// its password the name's first 14 characters in lower case. 2351 for a name of more than 15
// characters, 6120 for another type (nothing made); a failure after the creation deletes the
// account again.
uint32_t NetDomainComputerAdd(const char *server, const char *computer, uint32_t type);
// Deletes NAME$: 1317 when it is no machine account; a server account whose computer is the
// primary controller of this very domain (its own LSA says so): 1373.
uint32_t NetDomainComputerDel(const char *server, const char *computer);

// I_NetLogonControl on the server's UNC name with function 3 (replicate) or 4 (synchronise) at
// query level 1; its answer is freed. The result is I_NetLogonControl's.
uint32_t NetDomainSyncServer(const char *server);
uint32_t NetDomainSyncDomain(const char *server);

// ---- Trusts ---------------------------------------------------------------------------------
// The trusted side keeps an interdomain trust account (the trusting domain's name and "$") with
// the trust password; the trusting side an LSA trusted-domain object (the trusted domain's name
// and SID) and the secret "G$$" + name holding the same password.

typedef struct _TRUST_INFO_0 {
    char *trui0_name;
} TRUST_INFO_0;
typedef struct _TRUST_INFO_1 {
    char *trui1_name;
    PSID trui1_sid; // the domain's SID, or the trust account's own SID for a permitted domain
} TRUST_INFO_1;
#ifdef __cplusplus
static_assert(sizeof(TRUST_INFO_0) == 8 && sizeof(TRUST_INFO_1) == 16, "trust records");
#endif

// Makes DOMAIN$ with account control 0x40 and the password; 6428 for the server's own domain.
// A failure after the creation deletes the account again.
uint32_t NetTrustAddPermittedToTrustDomain(const char *server, const char *domain,
                                           const char *password);
// Removes DOMAIN$ from the account domain's aliases and deletes it: 1355 when it is no
// interdomain trust account, the lookup's 2220 when there is none.
uint32_t NetTrustDelPermittedToTrustDomain(const char *server, const char *domain);
// Levels 0 and 1 (else 124). 234 with a resume handle keeps the enumeration state behind it for
// the next call; a null resume handle takes what fits and frees the state.
uint32_t NetTrustEnumPermittedToTrustDomains(const char *server, uint32_t level, void **buffer,
                                             uint32_t pref_max, uint32_t *entries_read,
                                             uint32_t *total_entries, uintptr_t *resume_handle);
// Finds the trusted domain's controller, checks the trust account TRUSTED\OWN$ there with the
// password, reads the domain's SID from the controller's LSA and creates the secret and the
// trusted-domain object on the server. 0 when the other side permits the trust; 6506 when it
// does not (yet), with the objects made; 86 for a wrong password and 6428 for the server's own
// domain, with nothing made. The caller's network logon is the same afterwards on every path.
uint32_t NetTrustAddTrustedDomain(const char *server, const char *domain, const char *password);
// Deletes the trusted-domain object (2 when none has the name) and then the secret, whose
// failure replaces the result (one that went with the object is no failure).
uint32_t NetTrustDelTrustedDomain(const char *server, const char *domain);
uint32_t NetTrustEnumTrustedDomains(const char *server, uint32_t level, void **buffer,
                                    uint32_t pref_max, uint32_t *entries_read,
                                    uint32_t *total_entries, uintptr_t *resume_handle);

#ifdef __cplusplus
}
#endif
