// Byte access to SIDs, ACLs and descriptors, which may sit at any alignment inside received data,
// and the ACE walk shared by the ACL, descriptor and inheritance code.
#pragma once

#include <stdint.h>
#include <string.h>

#include "core/ntacl.h"
#include "core/ntbytes.h"

namespace rtl {

using ozkbytes::ace_flags;
using ozkbytes::ace_size;
using ozkbytes::ace_type;
using ozkbytes::acl_count;
using ozkbytes::acl_revision;
using ozkbytes::acl_size;
using ozkbytes::bytes;
using ozkbytes::ld16;
using ozkbytes::ld32;
using ozkbytes::sid_length;
using ozkbytes::st16;
using ozkbytes::st32;

// Checks the ACE at byte offset pos of an ACL of acl_size bytes: it must start and end within the
// ACL and be large enough for its SID (a known ACE holds its whole SID). Returns its size, 0 when
// the ACE breaks the ACL.
uint32_t ace_check(const uint8_t *acl, uint32_t size, uint32_t pos);

// Walks AceCount ACEs. False on a broken ACL; else *end is the offset just past the last ACE.
bool acl_walk(const void *acl, uint32_t *end);

// Offset of ACE number index (index < AceCount) after checking it and every ACE before it.
bool acl_ace_offset(const void *acl, uint32_t index, uint32_t *offset);

} // namespace rtl
