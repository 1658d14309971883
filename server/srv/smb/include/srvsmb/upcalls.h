// The entry points of the layers above the SMB core that the core calls: the transaction layer
// (server/srv/trans) and the print-file commands (server/srv/print). Each layer defines its
// table; the core calls through them and includes none of those layers' headers.
#pragma once

#include <stdint.h>

#include "srvsmb/smbwork.h"

struct IpcContext;
struct McpPiece;
struct McpReply;
struct SmbSession;

// The command-table rows of the transactions: TRANSACTION, TRANSACTION2 and NT TRANSACT with
// their secondaries, NT CREATE ANDX, NT CANCEL and the extended commands (0xFF).
struct SmbTransCommands {
    SmbHandler trans, transsecondary, trans2, trans2secondary, nttrans, nttranssecondary, ntcreate,
        ntcancel, extended;
};
extern const SmbTransCommands smb_transcommands;

// The release of a session's pending transactions: every one when the session ends (req may be
// null), those of one user id when it logs off. Defined beside the transactions' buffers, so
// the session code links without the transaction routes.
struct SmbTransRelease {
    void (*all)(SmbRequest *req, SmbSession *s);
    void (*user)(SmbSession *s, uint16_t uid);
};
extern const SmbTransRelease smb_transrelease;

// The IPC task's handler of the remote-administration requests ozk.ctrl relays from other
// server processes (_mcp_TRANSALL, _mcp_TRANSONE).
extern int (*const smb_transrelay)(IpcContext *ctx);

// The command-table rows of the print-file commands (OPEN, WRITE and CLOSE PRINT FILE, GET PRINT
// QUEUE) and the IOCTL with its secondary, and whether a print queue, named by a tree's root, is
// paused or in error (the activity monitor's print uses).
struct SmbPrintCommands {
    SmbHandler openprint, writeprint, closeprint, printqueue, ioctl, ioctlsecondary;
    int (*queuehalted)(const char *name);
};
extern const SmbPrintCommands smb_printcommands;

// The control-message calls of the enumeration of visible servers (server/srv/trans). ozk.srv's
// start-up installs mcpsend and mcpreply; a program without the control pipe links the
// enumeration without the IPC unit, and it answers 2140.
struct SrvenumMcp {
    int (*send)(int type, const McpPiece *pieces, const uint32_t *param);
    const McpReply *(*reply)(void);
};
extern SrvenumMcp srvenum_mcp;
