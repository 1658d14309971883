// SESSION_SETUP_ANDX and LOGOFF_ANDX: logon through the accounts library, the user's token,
// signing start, the VC numbers of a client across server processes.
#pragma once

#include <stdint.h>

#include "srvsmb/smbsrv.h"
#include "core/scnts.h"

void smb_sesssetup(SmbRequest *req);
void smb_logoff(SmbRequest *req);
int logon_user(SmbRequest *req, const char *account, const unsigned char *lm, uint32_t lmlen,
               const unsigned char *nt, uint32_t ntlen, const char *domain, int vouched,
               int signing);
// Records the client's VC number; 1 when it reported VC 0 afresh, so its older VCs are to be
// dropped once its logon has succeeded.
int vc_check(SmbRequest *req);
// Drops the VCs of the request's client other than its own (the records of this and of other
// server processes).
void vc_dropolder(SmbRequest *req);
void vc_dropold(SmbRequest *req, unsigned char *record);
// Leaves the session's current user entry as a refused logon does: no token, UID 0.
void forget_entry(SmbSession *s);

// How a refused logon is reported: the audit event, the status and the DOS error.
struct LogonRefusal {
    uint32_t event;
    uint32_t status;
    int errclass; // 0: class 2 with errcode, or class 1 code 5 for dialect levels up to 2
    int errcode;
};
LogonRefusal logon_refusal(uint32_t status);
