// The fatal report of the accounts tools that work on one user or group: every handle the tool
// holds is closed, then the tool ends with a numbered message.
#pragma once

#include <stdint.h>

#include "core/ntstatus.h"
#include "ledger/sam.h"

// The handles of the run; a handle that is not open is null.
struct ToolSamHandles {
    SAMPR_HANDLE server, domain, user, group;
};
extern ToolSamHandles tool_sam;

// Closes the open handles of tool_sam and marks them closed. With fatal set the tool then ends
// through DisplayLMerror (message on standard error, exit status 1): message 6310 takes text
// followed by " - " as its insert, any other message none. The status is not used.
void clean_sam(NTSTATUS status, int fatal, uint32_t msgno, const char *text);
