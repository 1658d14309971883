// The print job calls: enumeration, information, changes, removal, pause and continue of the
// jobs of a server's queues.
#include "spoolpriv.h"

#include <string.h>

using namespace netapi;
using namespace spool;

namespace {

struct JLevel {
    const char *ddesc;
    unsigned dsize;
};

const JLevel kJob[] = {
    {kJ0, 0},
    {kJ1, sizeof(prj_info_1)},
    {kJ2, sizeof(prj_info_2)},
    {kJ3, sizeof(prj_info_3)},
};

// The in-memory record sizes of the levels for the fixed-part check.
const unsigned kJobSize[] = {sizeof(prj_info_0), sizeof(prj_info_1), sizeof(prj_info_2),
                             sizeof(prj_info_3)};

} // namespace

extern "C" {

unsigned DosPrintJobEnum(const char *server, const char *queue, unsigned level, char *buf,
                         unsigned buflen, uint16_t *read, uint16_t *total) {
    if (read)
        *read = 0;
    if (total)
        *total = 0;
    if (level > 2)
        return kBadLevel;
    unsigned rc = dl_jenum({kJob[level].ddesc, nullptr, kJob[level].dsize, 0}, server, queue, level,
                           buf, buflen, read, total);
    if (rc == kBufTooSmall) {
        if (read)
            *read = 0;
        rc = kMoreData;
    }
    return rc;
}

unsigned DosPrintJobGetInfo(const char *server, unsigned jobid, unsigned level, char *buf,
                            unsigned buflen, uint16_t *needed) {
    if (needed)
        *needed = 0;
    if (level > 3)
        return kBadLevel;
    uint16_t need = 0;
    unsigned rc = dl_jgetinfo({kJob[level].ddesc, nullptr, kJob[level].dsize, 0}, server, jobid,
                              level, buf, buflen, &need);
    if (rc != 0 && rc != kMoreData && rc != kBufTooSmall) {
        if (needed)
            *needed = need;
        return rc;
    }
    if (level == 3 && rc != kBufTooSmall) {
        unsigned d = driverdata_first(buf, buflen, level, 1, DriverCall::JobInfo);
        if (d) {
            if (needed)
                *needed = need;
            return d;
        }
    }
    need =
        (uint16_t)(need + kJobSize[level] - packed_size(kJob[level].ddesc) + (level == 3 ? 3 : 0));
    if (needed)
        *needed = need;
    if (buflen != 0 && buflen < kJobSize[level])
        return kBufTooSmall;
    if (rc == 0 && buflen < need)
        return kMoreData;
    return rc;
}

unsigned DosPrintJobSetInfo(const char *server, unsigned jobid, unsigned level, char *buf,
                            unsigned buflen, unsigned parmnum) {
    if (level != 1 && level != 3)
        return kBadLevel;
    if (parmnum > 18 || parmnum == 1 || parmnum == 2 || (parmnum >= 7 && parmnum <= 10) ||
        parmnum == 13 || parmnum == 15 || parmnum == 17 || (level == 1 && parmnum > 11))
        return kBadParameter;
    if ((parmnum == PRJ_POSITION_PARMNUM || parmnum == PRJ_PRIORITY_PARMNUM) && buflen <= 1)
        return kBufTooSmall;
    if (parmnum == 0) {
        if (!buf || buflen < kJobSize[level])
            return kBufTooSmall;
        // The status text is the server's own: never sent.
        char **status = level == 1 ? &((prj_info_1 *)buf)->prj1_statustext
                                   : &((prj_info_3 *)buf)->prj3_statustext;
        char *kept = *status;
        *status = nullptr;
        void *saved = nullptr;
        void **dd = level == 3 ? &((prj_info_3 *)buf)->prj3_driverdata : nullptr;
        unsigned rc = dd ? driverdata_copy(dd, &saved, nullptr) : 0;
        if (rc) {
            *status = kept;
            if (rc == kInternal)
                memset(buf, 0, buflen);
            return rc;
        }
        rc = dl_jsetinfo({kJob[level].ddesc, nullptr, kJob[level].dsize, 0}, server, jobid, level,
                         buf, buflen, 0);
        if (dd)
            driverdata_release(dd, saved);
        *status = kept;
        return rc;
    }
    Desc d{level == 1 ? kJSet1 : kJSet3, nullptr, 0, 0};
    if (parmnum == PRJ_DRIVERDATA_PARMNUM && buf && buflen && buf[0]) {
        void *slot = buf, *saved = nullptr;
        unsigned copylen = 0;
        unsigned rc = driverdata_copy(&slot, &saved, &copylen);
        if (rc) {
            if (rc == kInternal)
                memset(buf, 0, buflen);
            return rc;
        }
        rc = dl_jsetinfo(d, server, jobid, level, (char *)slot, copylen, parmnum);
        driverdata_release(&slot, saved);
        return rc;
    }
    return dl_jsetinfo(d, server, jobid, level, buf, buflen, parmnum);
}

unsigned DosPrintJobDel(const char *server, unsigned jobid) {
    return NetRemoteApi(81, "W", nullptr, nullptr, 0, 0, server, jobid);
}

unsigned DosPrintJobPause(const char *server, unsigned jobid) {
    return NetRemoteApi(82, "W", nullptr, nullptr, 0, 0, server, jobid);
}

unsigned DosPrintJobContinue(const char *server, unsigned jobid) {
    return NetRemoteApi(83, "W", nullptr, nullptr, 0, 0, server, jobid);
}

unsigned DosPrintJobGetId(...) {
    return kNotImplemented;
}

} // extern "C"
