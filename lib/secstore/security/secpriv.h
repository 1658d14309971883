// Byte access to SIDs, ACLs and ACEs, which may sit at any alignment inside stored or received
// data, and the shared-memory words the security code reads.
#pragma once

#include <stdint.h>
#include <string.h>

#include "core/ntacl.h"

namespace sec {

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
inline uint32_t round4(uint32_t n) {
    return (n + 3) & ~3u;
}
inline uint32_t sid_length(const void *sid) {
    return 8 + 4 * (uint32_t)bytes(sid)[1];
}
inline uint16_t acl_size(const void *acl) {
    return ld16(bytes(acl) + 2);
}
inline uint16_t acl_count(const void *acl) {
    return ld16(bytes(acl) + 4);
}
inline uint8_t ace_type(const void *ace) {
    return bytes(ace)[0];
}
inline uint8_t ace_flags(const void *ace) {
    return bytes(ace)[1];
}
inline uint16_t ace_size(const void *ace) {
    return ld16(bytes(ace) + 2);
}
inline uint32_t ace_mask(const void *ace) {
    return ld32(bytes(ace) + 4);
}
inline bool known_type(const void *ace) {
    return ace_type(ace) <= 3;
}

// Walks the ACEs of an ACL, at most AceCount of them and never past the ACL's size; stops at the
// first ACE that SepValidateAce refuses.
struct AceWalk {
    const uint8_t *acl;
    uint32_t pos = 8, left;
    explicit AceWalk(const void *a) : acl(bytes(a)), left(a ? acl_count(a) : 0) {}
    const uint8_t *next();
};

// Bytes in use of an ACL: up to the end of its last valid ACE.
uint32_t acl_used(const void *acl);

// Shared-memory words, or the values a process without the segment uses.
uint32_t scnts_word(uint32_t offset, uint32_t fallback);
bool scnts_attached();

constexpr uint32_t kScntsClock = 8;
constexpr uint32_t kScntsGroupChange = 80;
constexpr uint32_t kScntsNewFileSD = 4528;
constexpr uint32_t kScntsNewDirSD = 4532;
constexpr uint32_t kScntsHashFsync = 4564;
constexpr uint32_t kScntsGroupInterval = 4572;
constexpr uint32_t kScntsRole = 4964;

} // namespace sec
