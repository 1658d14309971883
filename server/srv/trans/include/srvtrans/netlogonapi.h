// Remote administration of the down-level netlogon calls a LAN Manager backup controller makes:
// NetServerReqChallenge (126), NetServerAuthenticate (127), NetServerPasswordSet (128),
// NetAccountDeltas (129), NetAccountSync (130) and I_NetAccountsReplicate (212).
#pragma once

#include <stdint.h>

#include "ledger/netlogon.h"

struct SmbRequest;

int rap_serverreqchallenge(SmbRequest *req);
int rap_serverauthenticate(SmbRequest *req);
int rap_serverpasswordset(SmbRequest *req);
int rap_accountdeltas(SmbRequest *req);
int rap_accountsync(SmbRequest *req);
int rap_accountsreplicate(SmbRequest *req);

// The 24-byte record identifier: the primary's name, the domain's creation time (down-level
// seconds) and the serial number of the last change the caller holds.
struct NlRecordId {
    char primary[16];
    uint32_t created;
    uint32_t serial;
};

// The synchronisation packer over the busy session: packs the run from reference into out,
// counting entries in *entries and the total in *total, setting *next and *rid. 0 (all packed),
// 234 (more follows), 2123, 2249 or -1.
int nl_syncpack(SERVER_SESSION *session, NL_UAS_BUFFER *out, uint32_t reference, uint32_t *entries,
                uint32_t *total, uint32_t *next, NlRecordId *rid);
// The deltas packer: at most count entries after rid->serial into out, rid->serial moved to the
// last one packed. 0, 234, 2123, 2249 or -1.
int nl_deltapack(SERVER_SESSION *session, NL_UAS_BUFFER *out, uint32_t count, uint32_t *entries,
                 NlRecordId *rid);
