// Weak placeholders of the job side's workers: each answers 50 (not supported) until the job
// side's own definitions replace them.
#include "srvprint/spjob.h"

#include "core/messages.h"

namespace {

// Sets the error and gives the failing result in one place, so a stub cannot return 0 with a stale
// error code left by an earlier call.
int not_supported() {
    SetLastError(50);
    return 0;
}

} // namespace

// A strong definition elsewhere in the link takes the place of this weak one without a duplicate
// symbol error. The parameter types must stay equal to that definition's: with C++ linkage a
// different list names another overload, and the stub would go on answering its own callers.
__attribute__((weak)) int SpoolerSetJob(SpoolerHandle *, uint32_t, uint32_t, const void *,
                                        uint32_t) {
    return not_supported();
}

__attribute__((weak)) int SpoolerGetJob(SpoolerHandle *, uint32_t, uint32_t, unsigned char *,
                                        uint32_t, uint32_t *) {
    return not_supported();
}

// The two trailing outputs are not written, so after the 0 they still hold whatever the caller put
// there.
__attribute__((weak)) int SpoolerEnumJobs(SpoolerHandle *, uint32_t, uint32_t, uint32_t,
                                          unsigned char *, uint32_t, uint32_t *, uint32_t *) {
    return not_supported();
}

__attribute__((weak)) int SpoolerAddPrinterDriver(const char *, uint32_t,
                                                  const SpoolerDriverInfo *) {
    return not_supported();
}

// The parameters are unnamed because none is read: a null buffer or a zero size gets the same 50
// as a well-formed call, not an argument error.
__attribute__((weak)) int SpoolerEnumPrinterDrivers(const char *, const char *, uint32_t,
                                                    unsigned char *, uint32_t, uint32_t *,
                                                    uint32_t *) {
    return not_supported();
}

__attribute__((weak)) int SpoolerGetPrinterDriver(SpoolerHandle *, const char *, uint32_t,
                                                  unsigned char *, uint32_t, uint32_t *, uint32_t,
                                                  uint32_t) {
    return not_supported();
}

__attribute__((weak)) int SpoolerGetDriverDirectory(const char *, const char *, uint32_t,
                                                    unsigned char *, uint32_t, uint32_t *) {
    return not_supported();
}

__attribute__((weak)) int SpoolerDeletePrinterDriver(const char *, const char *, const char *) {
    return not_supported();
}

// The output pointer is left alone, so a caller has to test the return value before it uses the
// number there.
__attribute__((weak)) int SpoolerStartDoc(SpoolerHandle *, const SpoolerDocInfo1 *, uint32_t *) {
    return not_supported();
}

__attribute__((weak)) int SpoolerStartPage(SpoolerHandle *) {
    return not_supported();
}

// Takes no bytes and leaves the last output as it was: a write loop must stop on the returned 0,
// not on a count.
__attribute__((weak)) int SpoolerWritePrinter(SpoolerHandle *, const unsigned char *, uint32_t,
                                              uint32_t *) {
    return not_supported();
}

__attribute__((weak)) int SpoolerEndPage(SpoolerHandle *) {
    return not_supported();
}

__attribute__((weak)) int SpoolerAbortPrinter(SpoolerHandle *) {
    return not_supported();
}

__attribute__((weak)) int SpoolerEndDoc(SpoolerHandle *) {
    return not_supported();
}

__attribute__((weak)) int SpoolerAddJob(SpoolerHandle *, uint32_t, unsigned char *, uint32_t,
                                        uint32_t *) {
    return not_supported();
}

__attribute__((weak)) int SpoolerScheduleJob(SpoolerHandle *) {
    return not_supported();
}

__attribute__((weak)) int SpoolerGetPrinterData(SpoolerHandle *, const char *, uint32_t *,
                                                unsigned char *, uint32_t, uint32_t *) {
    return not_supported();
}

__attribute__((weak)) int SpoolerSetPrinterData(SpoolerHandle *, const char *, uint32_t,
                                                const unsigned char *, uint32_t) {
    return not_supported();
}

__attribute__((weak)) int SpoolerEnumPrinterData(SpoolerHandle *, uint32_t, char *, uint32_t,
                                                 uint32_t *, uint32_t *, unsigned char *, uint32_t,
                                                 uint32_t *) {
    return not_supported();
}

__attribute__((weak)) int SpoolerDeletePrinterData(SpoolerHandle *, const char *) {
    return not_supported();
}

__attribute__((weak)) int SpoolerAddForm(SpoolerHandle *, uint32_t, const void *) {
    return not_supported();
}

__attribute__((weak)) int SpoolerDeleteForm(SpoolerHandle *, const char *) {
    return not_supported();
}

__attribute__((weak)) int SpoolerGetForm(SpoolerHandle *, const char *, uint32_t, unsigned char *,
                                         uint32_t, uint32_t *) {
    return not_supported();
}

__attribute__((weak)) int SpoolerSetForm(SpoolerHandle *, const char *, uint32_t, const void *) {
    return not_supported();
}

// In a static library a strong definition does not replace this one by itself: the linker does not
// fetch an archive member for a symbol that already has a weak definition. The member must be
// linked as an object or be pulled in for another symbol.
__attribute__((weak)) int SpoolerEnumForms(SpoolerHandle *, uint32_t, unsigned char *, uint32_t,
                                           uint32_t *, uint32_t *) {
    return not_supported();
}
