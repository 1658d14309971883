#include "toolscommon/samclean.h"

#include <string>

#include "secstore/eventlog.h"
#include "toolscommon/holdsig.h"

ToolSamHandles tool_sam;

void clean_sam(NTSTATUS, int fatal, uint32_t msgno, const char *text) {
    hold_signals(1);
    for (SAMPR_HANDLE *h : {&tool_sam.user, &tool_sam.group, &tool_sam.domain, &tool_sam.server})
        if (*h) {
            SamCloseHandle(*h);
            *h = nullptr;
        }
    hold_signals(0);
    if (!fatal)
        return;
    if (msgno == 6310) {
        std::string insert = std::string(text ? text : "") + " - ";
        DisplayLMerror(1, msgno, insert.c_str(), nullptr);
    }
    DisplayLMerror(1, msgno, "", nullptr);
}
