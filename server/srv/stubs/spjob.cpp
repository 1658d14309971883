// Placeholders of the spooler's job-side workers (the job side of the emulation): each answers 50
// (not supported) until that unit replaces them.
#include "srvprint/spjob.h"

#include "core/messages.h"

namespace {

int not_supported() {
    SetLastError(50);
    return 0;
}

} // namespace

int SpoolerGetPrinterData(SpoolerHandle *, const char *, uint32_t *, unsigned char *, uint32_t,
                          uint32_t *) {
    return not_supported();
}

int SpoolerSetPrinterData(SpoolerHandle *, const char *, uint32_t, const unsigned char *,
                          uint32_t) {
    return not_supported();
}

int SpoolerEnumPrinterData(SpoolerHandle *, uint32_t, char *, uint32_t, uint32_t *, uint32_t *,
                           unsigned char *, uint32_t, uint32_t *) {
    return not_supported();
}

int SpoolerDeletePrinterData(SpoolerHandle *, const char *) {
    return not_supported();
}
