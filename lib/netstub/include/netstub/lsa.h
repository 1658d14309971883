// The LSA client's privilege hook, also called by the server's lsarpc managers on every
// privilege value that crosses the interface.
#pragma once

#include "core/nttime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Adjusts a privilege value between this system's numbering and a peer's; the numberings agree,
// so the value is left as it is.
void FixUpPrivilege(LUID *luid);

#ifdef __cplusplus
}
#endif
