// net accounts' switch check, which the unit tests reach.
#pragma once

#include "core/lmaccess.h"
#include "netstub/netapi32.h"

extern "C" {

// The records a change wants: the LAN Manager policy record, the NT-style lockout record.
#define ACCOUNTS_LM 1
#define ACCOUNTS_NT 2

// Validates the switches of SwitchList and stores their values into the two records; which
// says the records they touch, length_or_age whether the minimum length or age changed. A
// switch without a value ends the command with 3505, a value out of range with 3952.
void CheckAndSetSwitches(user_modals_info_0 *m0, USER_MODALS_INFO_3 *m3, unsigned *which,
                         int *length_or_age);

} // extern "C"
