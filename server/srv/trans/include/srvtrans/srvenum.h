// The servers and domains visible on the network, as ozk.ctrl keeps them: the _mcp_VISIBLESRVS
// question and NetServerEnum (94) and NetServerEnum2 (104).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "srvsmb/upcalls.h"

struct McpPiece;
struct McpReply;
struct SmbRequest;

// List codes of _mcp_VISIBLESRVS.
#define VISIBLE_SERVERS 1
#define VISIBLE_DOMAINS 12

// The control-message calls the enumeration makes: srvenum_mcp, declared with the SMB core's
// tables.

extern "C" {
// Asks ozk.ctrl; the answer is left in the task's control-message reply. 0, or 2140 when the
// question cannot be sent.
int send_visiblesrvs(SmbRequest *req, int code, int local, const char *domain);
}

int rap_serverenum(SmbRequest *req);
int rap_serverenum2(SmbRequest *req);

// The list code, local flag and type filter of a NetServerEnum2 server type: 0, or 1 for a type
// the server does not list.
int srvenum_decode(uint32_t type, int *code, int *local, uint32_t *filter);

// One entry of a _mcp_VISIBLESRVS answer.
struct SrvenumEntry {
    std::string name, comment;
    uint8_t major, minor;
    uint32_t type;
};
// The entries of an answer of len bytes, in answer order; a 2-byte answer is a status, left in
// *status (0 otherwise). The walk ends at an entry whose name is not NUL-terminated within its
// 16 bytes or whose comment does not end inside the answer.
std::vector<SrvenumEntry> srvenum_parse(const unsigned char *p, uint32_t len, int *status);
// The same over the task's control-message reply.
std::vector<SrvenumEntry> srvenum_reply(int *status);
