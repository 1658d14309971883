// Replaced by the samr managers: closing a handle and its security object, straight to the
// accounts library with the descriptor checks the samr managers make.
#include "core/ntsd.h"
#include "core/ntstring.h"
#include "ledger/sam.h"

extern "C" {

uint32_t SamrCloseHandle(SAMPR_HANDLE *handle) {
    return VorSamrCloseHandle(handle);
}

uint32_t SamrSetSecurityObject(SAMPR_HANDLE handle, uint32_t info,
                               SAMPR_SR_SECURITY_DESCRIPTOR *sd) {
    if (!sd || !sd->SecurityDescriptor ||
        !RtlValidSelfRelativeSDLength(sd->SecurityDescriptor, sd->Length) ||
        NtImportSecurityDescriptorInPlace(sd->SecurityDescriptor) != 0)
        return 0xC0000079;
    return VorSamrSetSecurityObject(handle, info, sd);
}

uint32_t SamrQuerySecurityObject(SAMPR_HANDLE handle, uint32_t info,
                                 SAMPR_SR_SECURITY_DESCRIPTOR **sd) {
    NTSTATUS st = VorSamrQuerySecurityObject(handle, info, sd);
    if (st == 0 && *sd && (*sd)->SecurityDescriptor)
        NtExportSecurityDescriptorInPlace((*sd)->SecurityDescriptor);
    return st;
}

} // extern "C"
