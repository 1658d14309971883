// Access-control lists: creation, validation, queries, editing and the generic mapping.
#include <string.h>

#include "core/ntacl.h"
#include "rtlpriv.h"

using namespace rtl;

namespace rtl {

// Returns the size of the ACE at pos, or 0 if it does not fit, so callers can use the result both
// as a check and as the step to the next ACE. Testing pos >= size first keeps size - pos from
// wrapping. For a known type with two sub-authorities, need is 16 + 8 = 24, so an ACE that gives
// its size as 20 is refused.
uint32_t ace_check(const uint8_t *acl, uint32_t size, uint32_t pos) {
    if (pos >= size || size - pos < 4)
        return 0;
    const uint8_t *ace = acl + pos;
    uint32_t n = ace_size(ace);
    // The ACE must end within the ACL and hold the SID count byte at offset 9.
    if (n < 12 || n > size - pos)
        return 0;
    uint32_t sids = ace[9];
    // A known ACE carries its whole SID (mask at 4, SID at 8); others need 12 + 4 x count.
    uint32_t need = ace_type(ace) <= SYSTEM_ALARM_ACE_TYPE ? 16 + 4 * sids : 12 + 4 * sids;
    return n < need ? 0 : n;
}

// Checks each ACE from the 8-byte header on and sets end to the first byte after the last one; on
// failure end is not set. With a count of 0 end is 8 whatever the size field says, so callers must
// still compare it with the size.
bool acl_walk(const void *acl, uint32_t *end) {
    const uint8_t *a = bytes(acl);
    uint32_t size = acl_size(a), count = acl_count(a), pos = 8;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t n = ace_check(a, size, pos);
        if (!n)
            return false;
        pos += n;
    }
    *end = pos;
    return true;
}

// ACEs differ in length, so the offset is found by stepping from the first one. Those after index
// are not checked; callers that need the whole list sound call acl_walk as well.
bool acl_ace_offset(const void *acl, uint32_t index, uint32_t *offset) {
    const uint8_t *a = bytes(acl);
    uint32_t size = acl_size(a), pos = 8;
    if (index >= acl_count(a))
        return false;
    // Needs no end condition: index is below the count, so the loop stops at index or at the first
    // ACE that fails.
    for (uint32_t i = 0;; i++) {
        uint32_t n = ace_check(a, size, pos);
        if (!n)
            return false;
        if (i == index)
            break;
        pos += n;
    }
    *offset = pos;
    return true;
}

} // namespace rtl

namespace {

// The five appending operations: one ACE of the given type, flags, mask and SID at the first free
// place.
NTSTATUS append_known_ace(PACL acl, uint32_t revision, uint8_t type, uint8_t flags,
                          ACCESS_MASK mask, PSID sid) {
    // All checks come before the first write, so a refused call leaves the ACL as it was.
    if (!RtlValidSid(sid))
        return STATUS_INVALID_SID;
    if (acl_revision(acl) != ACL_REVISION || revision != ACL_REVISION)
        return STATUS_REVISION_MISMATCH;
    uint32_t end;
    if (!acl_walk(acl, &end))
        return STATUS_INVALID_ACL;
    uint32_t sidlen = sid_length(sid);
    // Four bytes of header, four of mask, then the SID. A SID with one sub-authority takes 12
    // bytes, so its ACE takes 20, and an ACL of 28 bytes has room for exactly one.
    uint32_t n = 8 + sidlen;
    uint32_t size = acl_size(acl);
    if (end > size || n > size - end)
        return STATUS_ALLOTTED_SPACE_EXCEEDED;
    uint8_t *ace = (uint8_t *)acl + end;
    ace[0] = type;
    ace[1] = flags;
    st16(ace + 2, (uint16_t)n);
    st32(ace + 4, mask);
    memmove(ace + 8, sid, sidlen);
    // Only the count changes. The size field is the capacity of the ACL, not the part in use.
    st16((uint8_t *)acl + 4, (uint16_t)(acl_count(acl) + 1));
    return STATUS_SUCCESS;
}

// Revision 2, or revision 3 holding only the ACE types revision 2 has (the layout is the
// same): the ACLs that may be validated, read and shortened. A broken revision 3 ACL is not.
bool readable_revision(const void *acl) {
    // Revision 2 passes without a look at its ACEs, so callers must still walk them.
    if (acl_revision(acl) == ACL_REVISION)
        return true;
    uint32_t end;
    if (acl_revision(acl) != ACL_REVISION3 || !acl_walk(acl, &end))
        return false;
    const uint8_t *a = bytes(acl);
    // The walk above has checked each ACE, so this pass can step by size alone.
    for (uint32_t i = 0, pos = 8; i < acl_count(a); i++) {
        if (ace_type(a + pos) > SYSTEM_ALARM_ACE_TYPE)
            return false;
        pos += ace_size(a + pos);
    }
    return true;
}

} // namespace

extern "C" {

// Writes only the 8-byte header; the rest of the buffer keeps its contents. The size field has 16
// bits, hence the upper limit.
NTSTATUS RtlCreateAcl(PACL acl, uint32_t length, uint32_t revision) {
    if (length < sizeof(ACL))
        return STATUS_BUFFER_TOO_SMALL;
    if (revision != ACL_REVISION || length > 0xFFFF)
        return STATUS_INVALID_PARAMETER;
    uint8_t *a = (uint8_t *)acl;
    a[0] = ACL_REVISION;
    a[1] = 0;
    st16(a + 2, (uint16_t)length);
    st16(a + 4, 0);
    st16(a + 6, 0);
    return STATUS_SUCCESS;
}

// Returns 0 only when an ACE is bad. A result of 1 with a null pointer means that the end lies
// beyond the size field. In a full ACL the pointer is not null but stands just past the last byte,
// so it alone does not show that there is room.
BOOLEAN RtlFirstFreeAce(PACL acl, void **free_ace) {
    *free_ace = nullptr;
    uint32_t end;
    if (!acl_walk(acl, &end))
        return 0;
    if (end <= acl_size(acl))
        *free_ace = (uint8_t *)acl + end;
    return 1;
}

BOOLEAN RtlValidAcl(PACL acl) {
    if (!acl || !readable_revision(acl))
        return 0;
    void *free_ace;
    return RtlFirstFreeAce(acl, &free_ace);
}

// The header must fit before its size field is read, and that size must fit the buffer before the
// walk, which goes as far as the size field allows. An ACL that claims 64 bytes in a buffer of 40
// is refused without a walk.
BOOLEAN RtlValidAclLength(PACL acl, uint32_t length) {
    if (!acl || length < sizeof(ACL))
        return 0;
    uint32_t size = acl_size(acl);
    if (size < sizeof(ACL) || size > length)
        return 0;
    return RtlValidAcl(acl);
}

NTSTATUS RtlQueryInformationAcl(PACL acl, void *info, uint32_t length, uint32_t info_class) {
    if (!readable_revision(acl))
        return STATUS_INVALID_PARAMETER;
    uint8_t *out = (uint8_t *)info;
    switch (info_class) {
    case AclRevisionInformation:
        if (length < sizeof(ACL_REVISION_INFORMATION))
            return STATUS_BUFFER_TOO_SMALL;
        st32(out, acl_revision(acl));
        return STATUS_SUCCESS;
    case AclSizeInformation: {
        if (length < sizeof(ACL_SIZE_INFORMATION))
            return STATUS_BUFFER_TOO_SMALL;
        void *free_ace;
        if (!RtlFirstFreeAce(acl, &free_ace))
            return STATUS_INVALID_PARAMETER;
        uint32_t size = acl_size(acl);
        // A null pointer counts as fully used, which makes the free part 0. An ACL of 64 bytes
        // with one ACE of 20 gives 28 used and 36 free.
        uint32_t used = free_ace ? (uint32_t)((uint8_t *)free_ace - (uint8_t *)acl) : size;
        st32(out, acl_count(acl));
        st32(out + 4, used);
        st32(out + 8, size > used ? size - used : 0);
        return STATUS_SUCCESS;
    }
    default:
        return STATUS_INVALID_INFO_CLASS;
    }
}

// Never changes the ACL: the one request that succeeds is to set the revision it already has.
NTSTATUS RtlSetInformationAcl(PACL acl, void *info, uint32_t length, uint32_t info_class) {
    if (acl_revision(acl) != ACL_REVISION)
        return STATUS_INVALID_PARAMETER;
    if (info_class != AclRevisionInformation)
        return STATUS_INVALID_INFO_CLASS;
    if (length < sizeof(ACL_REVISION_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;
    return ld32(info) == ACL_REVISION ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Inserts a packed list of ACEs before starting_index; an index at or past the count appends. An
// empty list succeeds and changes nothing.
NTSTATUS RtlAddAce(PACL acl, uint32_t revision, uint32_t starting_index, void *ace_list,
                   uint32_t list_length) {
    if (acl_revision(acl) != ACL_REVISION || revision != ACL_REVISION)
        return STATUS_INVALID_PARAMETER;
    uint32_t end;
    if (!acl_walk(acl, &end))
        return STATUS_INVALID_PARAMETER;
    // Count the list; an ACE shorter than its own header would never advance.
    const uint8_t *list = bytes(ace_list);
    uint32_t added = 0;
    for (uint32_t pos = 0; pos < list_length; added++) {
        if (list_length - pos < 4)
            return STATUS_INVALID_PARAMETER;
        uint32_t n = ace_size(list + pos);
        if (n < 8 || n > list_length - pos)
            return STATUS_INVALID_PARAMETER;
        pos += n;
    }
    uint32_t size = acl_size(acl), count = acl_count(acl);
    if (end > size || list_length > size - end)
        return STATUS_BUFFER_TOO_SMALL;
    if (count + added > 0xFFFF)
        return STATUS_INVALID_PARAMETER;
    uint32_t at = end;
    if (starting_index < count && !acl_ace_offset(acl, starting_index, &at))
        return STATUS_INVALID_PARAMETER;
    uint8_t *a = (uint8_t *)acl;
    // The tail must move up before the list is copied in, or it would be overwritten. With ACEs of
    // 20 and 24 bytes, index 1 and a list of 20, the 24 bytes at 28 move to 48 and the list goes
    // to 28.
    memmove(a + at + list_length, a + at, end - at);
    memmove(a + at, list, list_length);
    st16(a + 4, (uint16_t)(count + added));
    return STATUS_SUCCESS;
}

NTSTATUS RtlDeleteAce(PACL acl, uint32_t index) {
    if (!readable_revision(acl) || index >= acl_count(acl))
        return STATUS_INVALID_PARAMETER;
    uint32_t end, at;
    if (!acl_walk(acl, &end) || !acl_ace_offset(acl, index, &at))
        return STATUS_INVALID_PARAMETER;
    uint8_t *a = (uint8_t *)acl;
    uint32_t n = ace_size(a + at);
    // Closes the gap, then clears the bytes freed at the end. Deleting the first of two ACEs of 20
    // and 24 bytes moves 24 bytes from 28 to 8 and zeroes 32 to 51.
    memmove(a + at, a + at + n, end - at - n);
    memset(a + end - n, 0, n);
    st16(a + 4, (uint16_t)(acl_count(acl) - 1));
    return STATUS_SUCCESS;
}

// Hands out a pointer into the ACL, not a copy; a later insertion or deletion may move other bytes
// under it.
NTSTATUS RtlGetAce(PACL acl, uint32_t index, void **ace) {
    if (!readable_revision(acl))
        return STATUS_INVALID_PARAMETER;
    uint32_t at;
    if (!acl_ace_offset(acl, index, &at))
        return STATUS_INVALID_PARAMETER;
    *ace = (uint8_t *)acl + at;
    return STATUS_SUCCESS;
}

NTSTATUS RtlAddAccessAllowedAce(PACL acl, uint32_t revision, ACCESS_MASK mask, PSID sid) {
    return append_known_ace(acl, revision, ACCESS_ALLOWED_ACE_TYPE, 0, mask, sid);
}

NTSTATUS RtlAddAccessDeniedAce(PACL acl, uint32_t revision, ACCESS_MASK mask, PSID sid) {
    return append_known_ace(acl, revision, ACCESS_DENIED_ACE_TYPE, 0, mask, sid);
}

// The ACE stores its flags in one byte, so only the low eight bits are kept.
NTSTATUS RtlAddAccessAllowedAceWithFlags(PACL acl, uint32_t revision, ACCESS_MASK mask, PSID sid,
                                         uint32_t flags) {
    return append_known_ace(acl, revision, ACCESS_ALLOWED_ACE_TYPE, (uint8_t)flags, mask, sid);
}

NTSTATUS RtlAddAccessDeniedAceWithFlags(PACL acl, uint32_t revision, ACCESS_MASK mask, PSID sid,
                                        uint32_t flags) {
    return append_known_ace(acl, revision, ACCESS_DENIED_ACE_TYPE, (uint8_t)flags, mask, sid);
}

// With both switches off the ACE is still added, with no flags.
NTSTATUS RtlAddAuditAccessAce(PACL acl, uint32_t revision, ACCESS_MASK mask, PSID sid,
                              BOOLEAN audit_success, BOOLEAN audit_failure) {
    uint8_t flags = (audit_success ? SUCCESSFUL_ACCESS_ACE_FLAG : 0) |
                    (audit_failure ? FAILED_ACCESS_ACE_FLAG : 0);
    return append_known_ace(acl, revision, SYSTEM_AUDIT_ACE_TYPE, flags, mask, sid);
}

// Adds the mapped rights for each generic bit, then clears all four. If GenericRead is 0x20,
// GENERIC_READ | 0x1 becomes 0x21.
void RtlMapGenericMask(ACCESS_MASK *mask, const GENERIC_MAPPING *mapping) {
    ACCESS_MASK m = *mask;
    if (m & GENERIC_READ)
        m |= mapping->GenericRead;
    if (m & GENERIC_WRITE)
        m |= mapping->GenericWrite;
    if (m & GENERIC_EXECUTE)
        m |= mapping->GenericExecute;
    if (m & GENERIC_ALL)
        m |= mapping->GenericAll;
    *mask = m & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

// True when nothing is desired, whereas RtlAreAnyAccessesGranted is then false. For granted 3 and
// desired 5, bit 4 is lacking, so this fails, but bit 1 is shared, so the other succeeds.
BOOLEAN RtlAreAllAccessesGranted(ACCESS_MASK granted, ACCESS_MASK desired) {
    return (desired & ~granted) == 0;
}

BOOLEAN RtlAreAnyAccessesGranted(ACCESS_MASK granted, ACCESS_MASK desired) {
    return (granted & desired) != 0;
}

} // extern "C"
