// SVR5 altzone on Linux: the local zone's daylight-saving offset from UTC in seconds, west
// positive; the standard offset (timezone) when the zone has no daylight saving. glibc keeps no
// such variable, so it is computed from the zone rules for the current year on every use (after
// tzset, so a changed TZ takes effect).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

long svr5_altzone(void);

#ifdef __cplusplus
}
#endif

#define altzone (svr5_altzone())
