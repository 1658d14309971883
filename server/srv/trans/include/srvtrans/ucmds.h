// The \UCMDS tunnel: a whole SMB carried as the data of a TRANSACTION, run against the share named
// in its header bytes 10 to 21, its reply returned as the transaction's reply data.
#pragma once

struct SmbRequest;

// Bytes of a carried SMB at least: header, word count and byte count.
#define UCMDS_MINSMB 35

extern "C" {
// The "\UCMDS" route of trans_dispatch: 0 with *status 0 and the carried reply in the reply data
// (TotalDataCount its length), *status 65 when no tunnel context can be made, or -1 with the SMB
// error set (a reply data buffer too small for an error reply).
int ucmds_tunnel(SmbRequest *req, int *status);
}
