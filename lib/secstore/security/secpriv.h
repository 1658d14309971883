// Byte access to SIDs, ACLs and ACEs, which may sit at any alignment inside stored or received
// data, and the shared-memory words the security code reads.
#pragma once

#include <stdint.h>
#include <string.h>

#include "core/ntacl.h"
#include "core/ntbytes.h"
#include "core/scnts.h"

namespace sec {

using ozkbytes::ace_flags;
using ozkbytes::ace_mask;
using ozkbytes::ace_size;
using ozkbytes::ace_type;
using ozkbytes::acl_count;
using ozkbytes::acl_size;
using ozkbytes::bytes;
using ozkbytes::ld16;
using ozkbytes::ld32;
using ozkbytes::sid_length;
using ozkbytes::st16;
using ozkbytes::st32;

inline uint32_t round4(uint32_t n) {
    return (n + 3) & ~3u;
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

} // namespace sec
