// The statistics calls of a server.
#include "netapipriv.h"

#include <strings.h>

using namespace netapi;

extern "C" {

unsigned NetStatisticsGet(const char *server, char *buf, unsigned buflen, uint16_t *returned,
                          uint16_t *available) {
    unsigned rc =
        NetRemoteApi(89, "rLeh", "B", nullptr, 1, 0, server, buf, buflen, returned, available);
    return rc ? rc : 0;
}

unsigned NetStatisticsGet2(const char *server, const char *service, uint32_t reserved,
                           unsigned level, uint32_t options, char *buf, unsigned buflen,
                           uint16_t *available) {
    const char *desc;
    if (service && strcasecmp(service, "SERVER") == 0)
        desc = "B68";
    else if (service && strcasecmp(service, "WORKSTATION") == 0)
        desc = "B120";
    else
        return kNotSupported;
    return NetRemoteApi(122, "zDWDrLh", desc, nullptr, 1, 0, server, service, reserved, level,
                        options, buf, buflen, available);
}

unsigned NetStatisticsClear(const char *server) {
    return NetRemoteApi(90, "", "", nullptr, 0, 0, server);
}

} // extern "C"
