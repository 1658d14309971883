// In-place converters the RPC layers apply to records they receive and send.
#include <string.h>

#include <initializer_list>

#include "core/ntacl.h"
#include "core/nttime.h"
#include "core/ntsd.h"
#include "core/ntstring.h"

extern "C" {

NTSTATUS NtImpExpPrivateDataInPlace(void *) {
    return STATUS_SUCCESS;
}

NTSTATUS NtImportSecurityDescriptorInPlace(void *sd) {
    if (!sd)
        return STATUS_INVALID_SECURITY_DESCR;
    uint16_t control;
    memcpy(&control, (const uint8_t *)sd + 2, 2);
    if (!(control & SE_SELF_RELATIVE) || !RtlValidSecurityDescriptor(sd))
        return STATUS_INVALID_SECURITY_DESCR;
    // A valid revision 3 ACL holds only revision 2's ACE types: it is kept as revision 2.
    for (auto get : {RtlGetDaclSecurityDescriptor, RtlGetSaclSecurityDescriptor}) {
        BOOLEAN present = 0, defaulted = 0;
        PACL acl = nullptr;
        if (get(sd, &present, &acl, &defaulted) != STATUS_SUCCESS || !present || !acl)
            continue;
        uint8_t *revision = (uint8_t *)acl; // the ACL may sit at any alignment
        if (*revision == ACL_REVISION3)
            *revision = ACL_REVISION;
    }
    return STATUS_SUCCESS;
}

NTSTATUS NtExportSecurityDescriptorInPlace(void *sd) {
    if (sd)
        (void)RtlValidSecurityDescriptor(sd);
    return STATUS_SUCCESS;
}

int32_t NtImportVorLargeIntegerToTime_tInPlace(void *time) {
    LARGE_INTEGER t;
    memcpy(&t, time, sizeof t);
    int32_t seconds = RtlTimeToSecondsSince1970(&t);
    memcpy(time, &seconds, 4);
    return seconds;
}

int32_t NtImportVorOldLargeIntegerToTime_tInPlace(void *time) {
    return NtImportVorLargeIntegerToTime_tInPlace(time);
}

NTSTATUS NtExportTime_tToVorLargeIntegerInPlace(void *time) {
    int32_t seconds;
    memcpy(&seconds, time, 4);
    LARGE_INTEGER t;
    RtlSecondsSince1970ToTime(seconds, &t);
    memcpy(time, &t, sizeof t);
    return STATUS_SUCCESS;
}

NTSTATUS NtExportTime_tToVorOldLargeIntegerInPlace(void *time) {
    return NtExportTime_tToVorLargeIntegerInPlace(time);
}

} // extern "C"
