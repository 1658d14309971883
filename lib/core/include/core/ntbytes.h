// Little-endian words and the header fields of SIDs, ACLs and ACEs, read byte-wise: records in
// received data and stored files may sit at any alignment.
#pragma once

#include <stdint.h>
#include <string.h>

namespace ozkbytes {

inline uint16_t ld16(const void *p) {
    const uint8_t *b = (const uint8_t *)p;
    return (uint16_t)(b[0] | b[1] << 8);
}
inline uint32_t ld32(const void *p) {
    const uint8_t *b = (const uint8_t *)p;
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}
inline uint64_t ld64(const void *p) {
    return (uint64_t)ld32(p) | (uint64_t)ld32((const uint8_t *)p + 4) << 32;
}
inline void st16(void *p, uint16_t v) {
    uint8_t *b = (uint8_t *)p;
    b[0] = (uint8_t)v;
    b[1] = (uint8_t)(v >> 8);
}
inline void st32(void *p, uint32_t v) {
    uint8_t *b = (uint8_t *)p;
    for (int i = 0; i < 4; i++)
        b[i] = (uint8_t)(v >> (8 * i));
}
inline void st64(void *p, uint64_t v) {
    st32(p, (uint32_t)v);
    st32((uint8_t *)p + 4, (uint32_t)(v >> 32));
}
inline const uint8_t *bytes(const void *p) {
    return (const uint8_t *)p;
}

// A SID's length from its sub-authority count.
inline uint32_t sid_length(const void *sid) {
    return 8 + 4 * (uint32_t)bytes(sid)[1];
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
// ACE header fields and the mask that follows them.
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

} // namespace ozkbytes
