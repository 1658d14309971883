// The FileServiceParameters words as the file-system interface reads them: from the attached
// shared-memory header, else the defaults that apply without the segment.
#include "fsipriv.h"

#include "core/shmem.h"

#include <string.h>

namespace {

struct Word {
    uint32_t offset;
    int noshm; // value while the segment is not attached
    int min, max;
};

constexpr Word kWords[] = {
    {SC_MAXZEROFILLKB, 50000, 0, INT32_MAX},
    {SC_MIXEDCASESUPPORT, 1, 0, INT32_MAX},
    {SC_UNIQUESUFFIXLENGTH, 3, 0, 7},
    {SC_NAMESPACEMAPPING, 3, 0, 3},
    {SC_TRUNCATEDEXTENSIONS, 1, 0, INT32_MAX},
    {SC_UNIXCLOSECOUNT, 5, 0, 20},
    {SC_USEUNIXLOCKS, 0, INT32_MIN, INT32_MAX},
    {SC_USENFSLOCKS, 0, INT32_MIN, INT32_MAX},
    {SC_NFSMOUNTASROOTUSER, 0, INT32_MIN, INT32_MAX},
    {SC_UNIXDIRECTORYCHECK, 1, 0, 2},
    {SC_UNIXGROUPS, 0, INT32_MIN, INT32_MAX},
    {SC_UNIXQUOTAS, 0, INT32_MIN, INT32_MAX},
    {SC_USEEAS, 0, INT32_MIN, INT32_MAX},
};

// A text word of at most 7 characters; fallback when it is empty or the segment is absent.
const char *text_word(uint32_t offset, char *copy, const char *fallback) {
    if (!fsi_shm())
        return fallback;
    memcpy(copy, Scnts + offset, 7);
    copy[7] = '\0';
    return copy[0] ? copy : fallback;
}

} // namespace

int fsi_shm(void) {
    return shared_memory_attached && Scnts;
}

int fsi_conf(uint32_t offset) {
    for (const Word &w : kWords) {
        if (w.offset != offset)
            continue;
        if (!fsi_shm())
            return w.noshm;
        // Another process wrote the header: keep the words inside their ranges.
        auto v = int32_t(shm_get32(Scnts + offset));
        if (v < w.min)
            v = w.min;
        if (v > w.max)
            v = w.max;
        return v;
    }
    return 0;
}

const char *fsi_mapsep(void) {
    static char copy[8];
    return text_word(SC_MAPPINGSEPARATOR, copy, "~");
}

const char *fsi_eaprefix(void) {
    static char copy[8];
    return text_word(SC_EAFILEPREFIX, copy, ".EA@");
}

void fsi_bump(uint32_t offset) {
    if (fsi_shm())
        Shmem_bump(offset, 1);
}
