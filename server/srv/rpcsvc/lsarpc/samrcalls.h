// The samr managers that the LSA managers call for the handles the library shares: closing, and
// reading or setting an object's security descriptor. Declared as the samr server declares them.
#pragma once

#include <stdint.h>

#include "ledger/sam.h"

extern "C" {
uint32_t SamrCloseHandle(SAMPR_HANDLE *handle);
// The descriptor must be present, self-relative and valid (else 0xC0000079, no library call).
uint32_t SamrSetSecurityObject(SAMPR_HANDLE handle, uint32_t info,
                               SAMPR_SR_SECURITY_DESCRIPTOR *sd);
// On success *sd is a descriptor ready to send.
uint32_t SamrQuerySecurityObject(SAMPR_HANDLE handle, uint32_t info,
                                 SAMPR_SR_SECURITY_DESCRIPTOR **sd);
}
