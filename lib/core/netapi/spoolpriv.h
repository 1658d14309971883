// Shared pieces of the print RAP calls: the record descriptors of each level, the down-level
// reserves and the typed forms of DlRemoteAPI.
#pragma once

#include "core/lmprint.h"
#include "netapipriv.h"

namespace spool {

constexpr unsigned kNotImplemented = 120;
constexpr unsigned kInternal = 2140;
constexpr unsigned kNoApi = 2142;
constexpr unsigned kJobNotFound = 2151;

constexpr const char *kQ0 = "B13";
constexpr const char *kQ1 = "B13BWWWzzzzzWW";
constexpr const char *kQ2 = "B13BWWWzzzzzWN";
constexpr const char *kQ3 = "zWWWWzzzzWWzzl";
constexpr const char *kQ4 = "zWWWWzzzzWNzzl";
constexpr const char *kQ5 = "z";
constexpr const char *kQSet1 = "B14WWWzzzzzWW";
constexpr const char *kQSet3 = "zWWWzzzzzWWzzl";
constexpr const char *kJ0 = "W";
constexpr const char *kJ1 = "WB21BB16B10zWWzDDz";
constexpr const char *kJ2 = "WWzWWDDzz";
constexpr const char *kJ3 = "WWzWWDDzzzzzzzzzzlz";
constexpr const char *kJSet1 = "WB22B16B10zWWzDDz";
constexpr const char *kJSet3 = "WzzzzWzzzzzzzWzzzl";

// What an older server's level-1 answer lacks for a level-3 one: the string room of the old
// reserves (17 bytes a queue, 57 a job) and the growth of the native record.
constexpr unsigned grow(size_t big, size_t small) {
    return big > small ? (unsigned)(big - small) : 0;
}
constexpr unsigned kQueueReserve = 17 + grow(sizeof(prq_info_3), sizeof(prq_info_1));
constexpr unsigned kJobReserve = 57 + grow(sizeof(prj_info_3), sizeof(prj_info_1));

// The typed requests of DlRemoteAPI, one per API it handles, with the descriptors the caller
// chose for the first attempt.
struct Desc {
    const char *ddesc, *adesc;
    unsigned dsize, asize;
};
unsigned dl_qenum(const Desc &d, const char *server, unsigned level, char *buf, unsigned buflen,
                  uint16_t *read, uint16_t *total);
unsigned dl_qgetinfo(const Desc &d, const char *server, const char *queue, unsigned level,
                     char *buf, unsigned buflen, uint16_t *needed);
unsigned dl_qsetinfo(const Desc &d, const char *server, const char *queue, unsigned level,
                     char *buf, unsigned buflen, unsigned parmnum);
unsigned dl_qadd(const Desc &d, const char *server, unsigned level, char *buf, unsigned buflen);
unsigned dl_jenum(const Desc &d, const char *server, const char *queue, unsigned level, char *buf,
                  unsigned buflen, uint16_t *read, uint16_t *total);
unsigned dl_jgetinfo(const Desc &d, const char *server, unsigned jobid, unsigned level, char *buf,
                     unsigned buflen, uint16_t *needed);
unsigned dl_jsetinfo(const Desc &d, const char *server, unsigned jobid, unsigned level, char *buf,
                     unsigned buflen, unsigned parmnum);

// Packs the driver data block at *slot into a fresh copy for a request and points *slot at it;
// the caller's pointer is kept in *saved. 0, 87 for a bad length word, 2140 without memory.
unsigned driverdata_copy(void **slot, void **saved, unsigned *copylen);
void driverdata_release(void **slot, void *saved);

// Rebuilds the variable area of an answer so that each record's driver data comes first in its
// in-memory form, then the strings. 0; 2140 (buffer cleared) without memory; when the data do
// not fit or a block's length is bad, 2123 for information, 234 for an enumeration.
enum class DriverCall { QueueInfo, QueueEnum, JobInfo };
unsigned driverdata_first(char *buf, unsigned buflen, unsigned level, unsigned count,
                          DriverCall call);

} // namespace spool
