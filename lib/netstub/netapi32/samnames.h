// What the Net API calls share on the SAM side: names handed to the SAM client as counted
// strings over the caller's own bytes, the check of a counted string the client returned, and
// the open of an account of one kind by its name.
#pragma once

#include <stdint.h>
#include <string.h>

#include "core/ntstatus.h"
#include "netstub/sam.h"

namespace netapi32 {

// text as a counted string over its own bytes; false when it is too long for one.
inline bool Counted(const char *text, MBSCHAR_STRING *s) {
    size_t len = strlen(text);
    if (len > 0xFFFE)
        return false;
    *s = {static_cast<uint16_t>(len), static_cast<uint16_t>(len + 1), const_cast<char *>(text)};
    return true;
}

// A returned counted string whose length fits its buffer.
inline bool GoodString(const MBSCHAR_STRING &s) {
    return s.Length <= s.MaximumLength && (s.Buffer || s.Length == 0);
}

// Looks name up in domain and, when it names an account of the kind use, gives its RID and,
// when handle is not null, opens it with access through open. not_found is the status for a name
// that is unknown or of another kind; 87 for a missing or overlong name; else 0 or the API
// status of the SAM failure. The handle is null on any failure.
inline uint32_t OpenByName(SAMPR_HANDLE domain, uint32_t access, const char *name, uint16_t use,
                           uint32_t not_found,
                           NTSTATUS (*open)(SAMPR_HANDLE, uint32_t, uint32_t, SAMPR_HANDLE *),
                           SAMPR_HANDLE *handle, uint32_t *rid) {
    if (handle)
        *handle = nullptr;
    MBSCHAR_STRING n;
    if (!name || !Counted(name, &n))
        return 87;
    uint32_t *rids = nullptr, *uses = nullptr;
    NTSTATUS status = C_SamLookupNamesInDomain(domain, 1, &n, &rids, &uses);
    uint32_t result = 0;
    if (status == STATUS_NONE_MAPPED)
        result = not_found;
    else if (NT_ERROR(status))
        result = NtStatusToApiStatus(status);
    else if (!rids || !uses)
        result = 2140;
    else if (uses[0] != use)
        result = not_found;
    if (result == 0 && rid)
        *rid = rids[0];
    if (result == 0 && handle) {
        status = open(domain, access, rids[0], handle);
        if (status != 0) {
            *handle = nullptr;
            result = NtStatusToApiStatus(status);
        }
    }
    C_SamFreeMemory(rids);
    C_SamFreeMemory(uses);
    return result;
}

} // namespace netapi32
