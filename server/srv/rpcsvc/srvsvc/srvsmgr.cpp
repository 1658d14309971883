// srvsvc managers: the device operations (no devices are shared), sticky shares (none), the
// disk list, statistics, transports, the time of day and the canonicalisation routines.
#include <string.h>

#include "core/alloc.h"
#include "core/names.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/util.h"
#include "secstore/acl.h"
#include "secstore/security.h"
#include "srvsmb/srvparam.h"
#include "srvsvc.h"

time_t (*srvsvc_clock)(time_t *) = time;

namespace {

constexpr uint32_t kAccessDenied = 5, kNoMemory = 8, kNotSupported = 50, kBadDevice = 55,
                   kBadParameter = 87, kBadLevel = 124, kInvalidFunction = 1,
                   kDeviceNotInUse = 2332, kNetNameNotFound = 2310;

bool allowed(const char *object, ACCESS_MASK desired, const GENERIC_MAPPING &mapping) {
    return ApiAccessCheckAndAudit("Server", object, desired, &mapping);
}

// Values above 65535 are passed on as 65535.
uint16_t cap16(uint32_t n) {
    return n > 0xFFFF ? 0xFFFF : (uint16_t)n;
}

} // namespace

namespace srvsmgr {

uint32_t NetrCharDevEnum(char *, CHARDEV_ENUM_STRUCT *info, uint32_t, uint32_t *total,
                         uint32_t *resume) {
    if (info->Level > 1)
        return kBadLevel;
    *total = 0;
    if (resume)
        *resume = 0;
    if (info->CharDevInfo.Level0)
        info->CharDevInfo.Level0->EntriesRead = 0;
    return 0;
}

uint32_t NetrCharDevGetInfo(char *, char *, uint32_t, CHARDEV_INFO *) {
    return kBadDevice;
}

uint32_t NetrCharDevControl(char *, char *, uint32_t) {
    return kDeviceNotInUse;
}

uint32_t NetrCharDevQEnum(char *, char *, CHARDEVQ_ENUM_STRUCT *info, uint32_t, uint32_t *total,
                          uint32_t *resume) {
    if (info->Level > 1)
        return kBadLevel;
    *total = 0;
    if (resume)
        *resume = 0;
    if (info->CharDevQInfo.Level0)
        info->CharDevQInfo.Level0->EntriesRead = 0;
    return 0;
}

uint32_t NetrCharDevQGetInfo(char *, char *, char *, uint32_t, CHARDEVQ_INFO *) {
    return kBadDevice;
}

uint32_t NetrCharDevQSetInfo(char *, char *, uint32_t, CHARDEVQ_INFO *, uint32_t *parmerr) {
    if (parmerr)
        *parmerr = 0;
    return kInvalidFunction;
}

uint32_t NetrCharDevQPurge(char *, char *) {
    return kInvalidFunction;
}

uint32_t NetrCharDevQPurgeSelf(char *, char *, char *) {
    return kInvalidFunction;
}

uint32_t NetrShareDelSticky(char *, char *, uint32_t) {
    return kNetNameNotFound;
}

uint32_t NetrShareEnumSticky(char *, SHARE_ENUM_STRUCT *info, uint32_t, uint32_t *total,
                             uint32_t *resume) {
    *total = 0;
    if (resume)
        *resume = 0;
    // Every arm's container starts with its entries read; a level without an arm has none.
    if (info->Level == 0 || info->Level == 1 || info->Level == 2 || info->Level == 502)
        if (info->ShareInfo.Level0)
            info->ShareInfo.Level0->EntriesRead = 0;
    return 0;
}

uint32_t NetrServerDiskEnum(char *, uint32_t level, DISK_ENUM_CONTAINER *disks, uint32_t,
                            uint32_t *total, uint32_t *resume) {
    if (level != 0)
        return kBadLevel;
    if (!allowed("SrvsvcServerDiskEnum", 1, SsDiskMapping))
        return kAccessDenied;
    if (resume)
        *resume = 0;
    *total = 1;
    // "C:" and the empty entry that ends the list, in one zeroed block.
    auto *d = static_cast<DISK_INFO *>(lmcalloc(2, sizeof(DISK_INFO)));
    if (!d)
        return kNoMemory;
    memcpy(d[0].Disk, "C:", 3);
    lmfree(disks->Buffer);
    disks->Buffer = d;
    disks->EntriesRead = 2;
    return 0;
}

uint32_t NetrServerStatisticsGet(char *, char *, uint32_t level, uint32_t options,
                                 STAT_SERVER_0 **stats) {
    if (level != 0)
        return kBadLevel;
    if (options != 0)
        return kBadParameter;
    if (!allowed("SrvsvcStatisticsInfo", 1, SsStatisticsMapping))
        return kAccessDenied;
    auto *s = static_cast<STAT_SERVER_0 *>(lmcalloc(1, sizeof(STAT_SERVER_0)));
    if (!s)
        return kNoMemory;
    static_assert(SC_BYTESSENT == SC_FILEOPENS + 36 && SC_BYTESRECV == SC_BYTESSENT + 4,
                  "the ten statistics counters lie back to back, bytes received after them");
    s->sts0_start = srv_param(SC_STARTTIME, 0);
    uint32_t *ten[] = {&s->sts0_fopens,       &s->sts0_devopens,   &s->sts0_jobsqueued,
                       &s->sts0_sopens,       &s->sts0_stimedout,  &s->sts0_serrorout,
                       &s->sts0_pwerrors,     &s->sts0_permerrors, &s->sts0_syserrors,
                       &s->sts0_bytessent_low};
    for (uint32_t i = 0; i < 10; i++)
        *ten[i] = srv_param(SC_FILEOPENS + 4 * i, 0);
    s->sts0_bytesrcvd_low = srv_param(SC_BYTESRECV, 0);
    *stats = s;
    return 0;
}

uint32_t NetrServerTransportAdd(char *, uint32_t level, SERVER_TRANSPORT_INFO_0 *) {
    return level == 0 ? kAccessDenied : kBadLevel;
}

uint32_t NetrServerTransportEnum(char *, SERVER_XPORT_ENUM_STRUCT *info, uint32_t, uint32_t *total,
                                 uint32_t *resume) {
    if (info->Level != 0)
        return kBadLevel;
    *total = 0;
    if (resume)
        *resume = 0;
    if (info->XportInfo.Level0)
        info->XportInfo.Level0->EntriesRead = 0;
    return 0;
}

uint32_t NetrServerTransportDel(char *, uint32_t level, SERVER_TRANSPORT_INFO_0 *) {
    return level == 0 ? kAccessDenied : kBadLevel;
}

uint32_t NetrRemoteTOD(char *, TIME_OF_DAY_INFO **tod) {
    if (!tod)
        return kBadParameter;
    auto *t = static_cast<TIME_OF_DAY_INFO *>(lmcalloc(1, sizeof(TIME_OF_DAY_INFO)));
    if (!t)
        return kNoMemory;
    time_t now = srvsvc_clock(nullptr);
    struct tm utc, local;
    gmtime_r(&now, &utc);
    localtime_r(&now, &local);
    t->tod_elapsedt = (uint32_t)now;
    t->tod_hours = (uint32_t)utc.tm_hour;
    t->tod_mins = (uint32_t)utc.tm_min;
    t->tod_secs = (uint32_t)utc.tm_sec;
    t->tod_timezone = (int32_t)(lmtime(&local) / 60); // minutes, positive west of Greenwich
    t->tod_tinterval = 310;
    t->tod_day = (uint32_t)utc.tm_mday;
    t->tod_month = (uint32_t)utc.tm_mon + 1;
    t->tod_year = (uint32_t)utc.tm_year + 1900;
    t->tod_weekday = (uint32_t)utc.tm_wday;
    *tod = t;
    return 0;
}

uint32_t I_NetrServerSetServiceBits(char *, char *, uint32_t, uint32_t) {
    return kNotSupported;
}

} // namespace srvsmgr

extern "C" {

uint32_t NetprPathType(char *, char *path, uint32_t *type, uint32_t flags) {
    return (uint32_t)WI_NetPathType(nullptr, path, type, flags);
}

uint32_t NetprPathCanonicalize(char *, char *path, unsigned char *out, uint32_t outlen,
                               char *prefix, uint32_t *type, uint32_t flags) {
    return (uint32_t)I_NetPathCanonicalize(nullptr, path, reinterpret_cast<char *>(out),
                                           cap16(outlen), prefix, type, flags);
}

uint32_t NetprPathCompare(char *, char *path1, char *path2, uint32_t type, uint32_t flags) {
    return (uint32_t)WI_NetPathCompare(nullptr, path1, path2, type, flags);
}

uint32_t NetprNameValidate(char *, char *name, uint32_t type, uint32_t flags) {
    return (uint32_t)WI_NetNameValidate(nullptr, name, (uint16_t)type, flags);
}

// The out buffer is a wide-character array that travels unconverted: the canonical name goes
// into it as multibyte bytes, and the rest stays zero as the stub allocated it.
uint32_t NetprNameCanonicalize(char *, char *name, unsigned char *out, uint32_t outlen,
                               uint32_t type, uint32_t flags) {
    return (uint32_t)WI_NetNameCanonicalize(nullptr, name, reinterpret_cast<char *>(out),
                                            cap16(outlen), (uint16_t)type, flags);
}

uint32_t NetprNameCompare(char *, char *name1, char *name2, uint32_t type, uint32_t flags) {
    return (uint32_t)WI_NetNameCompare(nullptr, name1, name2, (uint16_t)type, flags);
}

} // extern "C"
