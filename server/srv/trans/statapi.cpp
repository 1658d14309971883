// Statistics and use calls of remote administration. The counters live in the shared control
// block, advanced by every server process; they are read and cleared without its locks.
#include "srvtrans/statapi.h"

#include <string.h>
#include <strings.h>

#include "core/scnts.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "secstore/acl.h"
#include "srvsmb/srvparam.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/transreq.h"

namespace {

constexpr uint32_t kStatsSize = 116; // NetStatisticsGet: 29 double words
constexpr uint32_t kStats2Size = 68; // NetStatisticsGet2: 17 double words
constexpr uint32_t kCounters[11] = {
    SC_FILEOPENS,    SC_DEVOPENS,   SC_JOBSQUEUED, SC_SESSIONS,  SC_AUTODISCONNECTS, SC_SESSERRORS,
    SC_PWVIOLATIONS, SC_PERMERRORS, SC_SYSERRORS,  SC_BYTESSENT, SC_BYTESRECV};
// The detailed counter ranges: (offset, bytes).
constexpr uint32_t kDetail[][2] = {
    {SC_SMBCOUNTS, 1020},   {SC_RAPCOUNTS, 852},     {SC_TUNNELTRANS, 4},
    {SC_PIPETRANS, 4},      {SC_MAILSLOTTRANS, 4},   {SC_NONRAPTRANS, 4},
    {SC_NTTRANSCOUNTS, 28}, {SC_BROWSERCOUNTS, 48},  {SC_EVENTLOGCOUNTS, 76},
    {SC_LSACOUNTS, 184},    {SC_NETLOGONCOUNTS, 80}, {SC_SAMCOUNTS, 216},
    {SC_SRVSVCCOUNTS, 164}, {SC_SVCCTLCOUNTS, 136},  {SC_WKSSVCCOUNTS, 64},
    {SC_WINREGCOUNTS, 120}, {SC_SPOOLSSCOUNTS, 296},
};

uint32_t base(const SmbRequest *req) {
    return 1u + rap_arg(req, 0);
}
uint32_t word(uint32_t off) {
    return Scnts ? shm_get32(Scnts + off) : 0;
}
bool allowed() {
    return ApiAccessCheckAndAudit("Server", "SrvsvcStatisticsInfo", 1, &SsStatisticsMapping);
}
int nomem() {
    seterror(0xC0000205, 1, 8);
    return -1;
}
// A reply of the status alone (the reply parameters packed from no cells).
int status_only(SmbRequest *req, int status) {
    if (!req->tr_reply && rap_replyalloc(req, 1) != 0)
        return nomem();
    return rap_packreply(req) < 0 ? -1 : status;
}

// Reply cells: no setup words, the parameter cells, then one record of double words.
struct Cells {
    SmbRequest *req;
    uint32_t at = 0;
    bool alloc(uint32_t records) {
        uint32_t n = 1 + req->rap_paramcells + records * req->rap_datacells;
        if (rap_replyalloc(req, n) != 0)
            return false;
        w(0);
        return true;
    }
    void w(uint16_t v) { rap_putcell(req, at++, v); }
    void d(uint32_t v) {
        w(uint16_t(v));
        w(uint16_t(v >> 16));
    }
};

uint32_t start_time() {
    return uint32_t(convert_time(1, time_t(word(SC_STATSTIME))));
}

} // namespace

extern "C" void stats_clear(void) {
    if (!Scnts)
        return;
    shm_put32(Scnts + SC_STATSTIME, shm_get32(Scnts + SC_CLOCK));
    shm_put32(Scnts + SC_SMBS, 0);
    for (uint32_t off : kCounters)
        shm_put32(Scnts + off, 0);
    for (const auto &r : kDetail)
        memset(Scnts + r[0], 0, r[1]);
}

int rap_statisticsget(SmbRequest *req) {
    if (!allowed())
        return status_only(req, 5);
    uint16_t buflen = rap_arg(req, base(req));
    Cells c{req};
    if (!c.alloc(buflen ? 1 : 0))
        return nomem();
    c.w(uint16_t(buflen ? kStatsSize : 0));
    c.w(uint16_t(kStatsSize));
    if (buflen) {
        c.d(start_time());
        c.d(word(SC_SMBS));
        for (int i = 0; i < 15; i++)
            c.d(0);
        for (uint32_t off : kCounters)
            c.d(word(off));
        c.d(0);
        req->rap_entries = 1;
    }
    int st = rap_packreply(req);
    return st < 0 ? -1 : st;
}

int rap_statisticsclear(SmbRequest *req) {
    if (!allowed())
        return status_only(req, 5);
    stats_clear();
    return status_only(req, 0);
}

int rap_statisticsget2(SmbRequest *req) {
    if (!allowed())
        return status_only(req, 5);
    uint32_t b = base(req);
    uint32_t ref = rap_arg32(req, b);
    const char *service = ref ? rap_resolvetext(req, ref) : nullptr;
    if (!service || strncasecmp(service, "SERVER", 6) != 0)
        return status_only(req, 50);
    if (rap_arg(req, b + 4) != 0)
        return status_only(req, 124);
    bool clear = rap_arg32(req, b + 5) & 0x1;
    uint16_t buflen = rap_arg(req, b + 7);
    Cells c{req};
    if (!c.alloc(buflen ? 1 : 0))
        return nomem();
    c.w(uint16_t(kStats2Size));
    if (buflen) {
        c.d(start_time());
        for (int i = 0; i < 9; i++)
            c.d(word(kCounters[i]));
        c.d(word(SC_BYTESSENT));
        c.d(0);
        c.d(word(SC_BYTESRECV));
        c.d(0);
        c.d(0);
        c.d(0);
        c.d(0);
        req->rap_entries = 1;
    }
    if (clear)
        stats_clear();
    int st = rap_packreply(req);
    return st < 0 ? -1 : st;
}

int rap_useenum(SmbRequest *req) {
    uint32_t b = base(req);
    if (rap_arg(req, b) > 1)
        return status_only(req, 124);
    Cells c{req};
    if (!c.alloc(0))
        return nomem();
    c.w(0); // total (the e item takes no cell: the packing counts the records)
    return rap_packreply(req) < 0 ? -1 : 0;
}

int rap_usegetinfo(SmbRequest *req) {
    uint32_t b = base(req);
    return status_only(req, rap_arg(req, b + 2) > 1 ? 124 : 2250);
}
