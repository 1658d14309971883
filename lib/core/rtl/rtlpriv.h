// Byte access to SIDs, ACLs and descriptors, which may sit at any alignment inside received data,
// and the ACE walk shared by the ACL, descriptor and inheritance code.
#pragma once

#include <stdint.h>
#include <string.h>

#include "core/ntacl.h"

namespace rtl {

inline uint16_t ld16(const void *p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
inline uint32_t ld32(const void *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void st16(void *p, uint16_t v) {
    memcpy(p, &v, 2);
}
inline void st32(void *p, uint32_t v) {
    memcpy(p, &v, 4);
}

inline const uint8_t *bytes(const void *p) {
    return (const uint8_t *)p;
}

// ACL header fields.
inline uint8_t acl_revision(const void *acl) {
    return bytes(acl)[0];
}
inline uint16_t acl_size(const void *acl) {
    return ld16(bytes(acl) + 2);
}
inline uint16_t acl_count(const void *acl) {
    return ld16(bytes(acl) + 4);
}

// ACE header fields.
inline uint8_t ace_type(const void *ace) {
    return bytes(ace)[0];
}
inline uint8_t ace_flags(const void *ace) {
    return bytes(ace)[1];
}
inline uint16_t ace_size(const void *ace) {
    return ld16(bytes(ace) + 2);
}

inline uint32_t sid_length(const void *sid) {
    return 8 + 4 * (uint32_t)bytes(sid)[1];
}

// Checks the ACE at byte offset pos of an ACL of acl_size bytes: it must start and end within the
// ACL and be large enough for its SID (a known ACE holds its whole SID). Returns its size, 0 when
// the ACE breaks the ACL.
uint32_t ace_check(const uint8_t *acl, uint32_t size, uint32_t pos);

// Walks AceCount ACEs. False on a broken ACL; else *end is the offset just past the last ACE.
bool acl_walk(const void *acl, uint32_t *end);

// Offset of ACE number index (index < AceCount) after checking it and every ACE before it.
bool acl_ace_offset(const void *acl, uint32_t index, uint32_t *offset);

} // namespace rtl
