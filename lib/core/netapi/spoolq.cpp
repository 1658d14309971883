// The print queue calls: enumeration, information, changes, additions, removal, pause, continue
// and purge of a server's queues.
#include "spoolpriv.h"

#include <string.h>

using namespace netapi;
using namespace spool;

namespace {

struct QLevel {
    const char *ddesc, *adesc;
    unsigned dsize, asize;
};

const QLevel kQueue[] = {
    {kQ0, nullptr, 0, 0},
    {kQ1, nullptr, sizeof(prq_info_1), 0},
    {kQ2, kJ1, sizeof(prq_info_2), sizeof(prj_info_1)},
    {kQ3, nullptr, sizeof(prq_info_3), 0},
    {kQ4, kJ2, sizeof(prq_info_4), sizeof(prj_info_2)},
    {kQ5, nullptr, 0, 0},
};

Desc desc_of(unsigned level) {
    const QLevel &q = kQueue[level];
    return {q.ddesc, q.adesc, q.dsize, q.asize};
}

// The job count of a queue from a level-0 job enumeration; false when it failed.
bool queue_jobs(const char *server, const char *queue, unsigned *jobs) {
    uint16_t read = 0, total = 0;
    unsigned rc = NetRemoteApi(76, "zWrLeh", kJ0, nullptr, 0, 0, server, queue, 0u, nullptr, 0u,
                               &read, &total);
    if (rc != 0 && rc != kMoreData && rc != kBufTooSmall)
        return false;
    *jobs = total;
    return true;
}

} // namespace

extern "C" {

unsigned DosPrintQEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                       uint16_t *read, uint16_t *total) {
    if (read)
        *read = 0;
    if (total)
        *total = 0;
    if (level > 5)
        return kBadLevel;
    uint16_t got = 0;
    unsigned rc = dl_qenum(desc_of(level), server, level, buf, buflen, &got, total);
    if ((level == 3 || level == 4) && (rc == 0 || rc == kMoreData || rc == 2317)) {
        unsigned d = driverdata_first(buf, buflen, level, got, DriverCall::QueueEnum);
        if (d) {
            got = 0;
            rc = d;
        }
    }
    if (read)
        *read = got;
    if (rc == kBufTooSmall) {
        if (read)
            *read = 0;
        rc = kMoreData;
    }
    return rc;
}

unsigned DosPrintQGetInfo(const char *server, const char *queue, unsigned level, char *buf,
                          unsigned buflen, uint16_t *needed) {
    if (needed)
        *needed = 0;
    if (level > 5)
        return kBadLevel;
    uint16_t need = 0;
    unsigned rc = dl_qgetinfo(desc_of(level), server, queue, level, buf, buflen, &need);
    if (needed)
        *needed = need;
    if (level == 0 || level == 5 || (rc != 0 && rc != kMoreData && rc != kBufTooSmall))
        return rc;
    if (level >= 3 && rc != kBufTooSmall) {
        unsigned d = driverdata_first(buf, buflen, level, 1, DriverCall::QueueInfo);
        if (d)
            return d;
    }
    const QLevel &q = kQueue[level];
    unsigned add = q.dsize - packed_size(q.ddesc);
    unsigned fixed = q.dsize;
    if (level == 2) {
        unsigned jobs = 0;
        if (rc == kMoreData && buflen >= sizeof(prq_info_2))
            jobs = ((const prq_info_2 *)buf)->prq1_jobcount;
        else if (!queue_jobs(server, queue, &jobs))
            return kInternal;
        add += jobs * (q.asize - packed_size(q.adesc));
        fixed += jobs * q.asize;
    } else if (level >= 3)
        add += 3; // the driver data's alignment
    need = (uint16_t)(need + add);
    if (needed)
        *needed = need;
    if (buflen != 0 && buflen < fixed)
        return kBufTooSmall;
    if (rc == 0 && buflen < need)
        return kMoreData;
    return rc;
}

unsigned DosPrintQSetInfo(const char *server, const char *queue, unsigned level, char *buf,
                          unsigned buflen, unsigned parmnum) {
    if (level != 1 && level != 3)
        return kBadLevel;
    if (parmnum > 14 || parmnum == 1 || parmnum == 10 || parmnum == 11 ||
        (level == 1 && parmnum > 11) || (parmnum == 7 && level != 1))
        return kBadParameter;
    if ((parmnum >= 2 && parmnum <= 4) && buflen <= 1)
        return kBufTooSmall;
    if (parmnum == 0) {
        const QLevel &q = kQueue[level];
        if (!buf || buflen < q.dsize)
            return kBufTooSmall;
        if (level == 1) {
            return dl_qsetinfo({q.ddesc, nullptr, q.dsize, 0}, server, queue, level, buf, buflen,
                               0);
        }
        prq_info_3 *r = (prq_info_3 *)buf;
        void *saved = nullptr;
        unsigned rc = driverdata_copy(&r->prq3_driverdata, &saved, nullptr);
        if (rc) {
            if (rc == kInternal)
                memset(buf, 0, buflen);
            return rc;
        }
        rc = dl_qsetinfo({q.ddesc, nullptr, q.dsize, 0}, server, queue, level, buf, buflen, 0);
        driverdata_release(&r->prq3_driverdata, saved);
        return rc;
    }
    Desc d{level == 1 ? kQSet1 : kQSet3, nullptr, 0, 0};
    if (parmnum == PRQ_DRIVERDATA_PARMNUM && buf && buflen && buf[0]) {
        void *slot = buf, *saved = nullptr;
        unsigned copylen = 0;
        unsigned rc = driverdata_copy(&slot, &saved, &copylen);
        if (rc) {
            if (rc == kInternal)
                memset(buf, 0, buflen);
            return rc;
        }
        rc = dl_qsetinfo(d, server, queue, level, (char *)slot, copylen, parmnum);
        driverdata_release(&slot, saved);
        return rc;
    }
    return dl_qsetinfo(d, server, queue, level, buf, buflen, parmnum);
}

unsigned DosPrintQAdd(const char *server, unsigned level, char *buf, unsigned buflen) {
    if (level == 1) {
        if (!buf || buflen < sizeof(prq_info_1))
            return kBufTooSmall;
        if (strnlen(((const prq_info_1 *)buf)->prq1_name, 13) > 12)
            return kBadParameter;
        return dl_qadd(desc_of(1), server, 1, buf, buflen);
    }
    if (level != 3)
        return kBadLevel;
    if (!buf || buflen < sizeof(prq_info_3))
        return kBufTooSmall;
    prq_info_3 *r = (prq_info_3 *)buf;
    void *saved = nullptr;
    unsigned rc = driverdata_copy(&r->prq3_driverdata, &saved, nullptr);
    if (rc) {
        if (rc == kInternal)
            memset(buf, 0, buflen);
        return rc;
    }
    rc = dl_qadd(desc_of(3), server, 3, buf, buflen);
    driverdata_release(&r->prq3_driverdata, saved);
    return rc;
}

unsigned DosPrintQDel(const char *server, const char *queue) {
    return NetRemoteApi(73, "z", nullptr, nullptr, 0, 0, server, queue);
}

unsigned DosPrintQPause(const char *server, const char *queue) {
    return NetRemoteApi(74, "z", nullptr, nullptr, 0, 0, server, queue);
}

unsigned DosPrintQContinue(const char *server, const char *queue) {
    return NetRemoteApi(75, "z", nullptr, nullptr, 0, 0, server, queue);
}

unsigned DosPrintQPurge(const char *server, const char *queue) {
    return NetRemoteApi(103, "z", nullptr, nullptr, 0, 0, server, queue);
}

} // extern "C"
