// Replaced by the SAM information conversions: the lock-out record's two times to NT time.
#include "core/ntstring.h"
#include "ledger/sam_info.h"

extern "C" void
Export_VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION(VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION *l) {
    NtExportTime_tToVorOldLargeIntegerInPlace(&l->LockoutDuration);
    NtExportTime_tToVorOldLargeIntegerInPlace(&l->LockoutObservationWindow);
}
