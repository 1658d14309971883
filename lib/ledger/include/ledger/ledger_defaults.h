// The default objects of a new accounts database: the 12 default security descriptors and a
// current-format record of each default object (the domain objects, the default groups, aliases
// and users, the policy, the LSA accounts with the default privileges, the memberships of the
// default accounts and the server object), made from one set of inputs. Provisioning stores
// these records; the database checker recreates missing objects from them, so both agree.
#pragma once

#include <stdint.h>

#include "core/ntacl.h"
#include "core/ntstatus.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SAMP_DEFAULT_DESCRIPTORS 12

// One default descriptor: self-relative, lmmalloc'd. Row 8 (the Administrator) holds the offset
// of the last sub-authority of its last ACE's SID, the place of the user's RID.
typedef struct _SAMP_DEFAULT_DESCRIPTOR {
    uint32_t Length;
    uint8_t *Descriptor;
    uint32_t RidOffset;
    uint32_t HasUserRid;
} SAMP_DEFAULT_DESCRIPTOR;

// The 12 rows (server, Builtin domain, account domain, aliases, Users and Guests, Replicator,
// Domain Admins, other groups, Administrator, Guest, policy, LSA accounts) for a controller or
// a member server whose account domain SID is domain. 0 or a failure status.
NTSTATUS SampBuildDefaultDescriptors(BOOLEAN controller, PSID domain,
                                     SAMP_DEFAULT_DESCRIPTOR rows[SAMP_DEFAULT_DESCRIPTORS]);
void SampFreeDefaultDescriptors(SAMP_DEFAULT_DESCRIPTOR rows[SAMP_DEFAULT_DESCRIPTORS]);

// The inputs of the default records, with their descriptors built once.
typedef struct _SAMP_DEFAULTS SAMP_DEFAULTS;
// server: this server's name (the Replica and ReplicaSource); account_domain: the server
// object's AccountDomainName; primary_name and primary_sid (null: none): the policy's primary
// domain; role 2 or 3.
NTSTATUS SampCreateDefaults(BOOLEAN controller, PSID domain, const char *server,
                            const char *account_domain, const char *primary_name, PSID primary_sid,
                            int32_t creation_time, uint32_t role, SAMP_DEFAULTS **out);
void SampFreeDefaults(SAMP_DEFAULTS *d);

// Each makes one lmmalloc'd current-format record (freed with lmfree). 0xC000000D for an
// object that has no default.
NTSTATUS SampDefaultDomainRecord(const SAMP_DEFAULTS *d, BOOLEAN builtin, void **record,
                                 uint32_t *length);
// Groups 512, 513, 514.
NTSTATUS SampDefaultGroupRecord(const SAMP_DEFAULTS *d, uint32_t rid, void **record,
                                uint32_t *length);
// Aliases 544 to 552.
NTSTATUS SampDefaultAliasRecord(const SAMP_DEFAULTS *d, uint32_t rid, void **record,
                                uint32_t *length);
// Users 500 (with the NT one-way form of its password) and 501 (admin_ntowf unused).
NTSTATUS SampDefaultUserRecord(const SAMP_DEFAULTS *d, uint32_t rid, const uint8_t *admin_ntowf,
                               void **record, uint32_t *length);
NTSTATUS SampDefaultPolicyRecord(const SAMP_DEFAULTS *d, void **record, uint32_t *length);
// The LSA account of a builtin alias (RID 544, 547 to 551) or of Everyone (RID 0).
NTSTATUS SampDefaultAccountRecord(const SAMP_DEFAULTS *d, uint32_t alias, void **record,
                                  uint32_t *length);
// The membership of a default account of the account domain (RID 500, 501, 512, 513, 514).
NTSTATUS SampDefaultMembershipRecord(const SAMP_DEFAULTS *d, uint32_t rid, void **record,
                                     uint32_t *length);
NTSTATUS SampDefaultServerRecord(const SAMP_DEFAULTS *d, void **record, uint32_t *length);
// The text of an accounts message (names and comments of the default objects), lmmalloc'd.
char *SampDefaultText(uint32_t id);

#ifdef __cplusplus
}
#endif
