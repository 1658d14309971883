// The standard ACL set that gravok writes into a new or overwritten ACL store.
#pragma once

#include "core/ntsd.h"
#include "core/ntstatus.h"

// The self-relative descriptor of "/": owner and group Administrators and the four ACEs of the
// root directory for this server's role; lmmalloc'd.
NTSTATUS GravokRootSD(PSECURITY_DESCRIPTOR *out);

// Stores the root descriptor, then the standard set; 0 or the first failing status (the steps
// already done stay written). The ACL store must be open.
NTSTATUS GravokWriteStandardAcls(void);
