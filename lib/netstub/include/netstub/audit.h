// The audit policy of a server through its LSA (policy class 2, the audit events).
#pragma once

#include <stdint.h>

#include "ledger/lsa_info.h"

#ifdef __cplusplus
extern "C" {
#endif

// Level 1 only (else 124, *buffer null). *buffer is one block holding the
// LSAPR_POLICY_AUDIT_EVENTS_INFO and its options (free with NetApiBufferFree).
uint32_t NetAuditPolicyGetInfo(const char *server, uint32_t level, void **buffer);
// Level 1 only: buffer is an LSAPR_POLICY_AUDIT_EVENTS_INFO.
uint32_t NetAuditPolicySetInfo(const char *server, uint32_t level, const void *buffer);

#ifdef __cplusplus
}
#endif
