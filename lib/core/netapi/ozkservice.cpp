// The service calls of a server: install, control, information and enumeration.
#include "core/lmsvc.h"

#include "netapipriv.h"

#include <stddef.h>
#include <string.h>

using namespace netapi;

namespace {

const Level kService[] = {
    {0, "B16", sizeof(service_info_0)},
    {1, "B16WDW", sizeof(service_info_1)},
    {2, "B16WDWB64", sizeof(service_info_2)},
};
constexpr size_t kWireStatus = 88;

// Widens an 88-byte wire status record in place into the native record.
void widen_status(char *rec) {
    char wire[kWireStatus];
    memcpy(wire, rec, sizeof wire);
    service_info_2 s;
    memset(&s, 0, sizeof s);
    memcpy(s.svci2_name, wire, 16);
    memcpy(&s.svci2_status, wire + 16, 2);
    memcpy(&s.svci2_code, wire + 18, 4);
    memcpy(&s.svci2_pid, wire + 22, 2);
    memcpy(s.svci2_text, wire + 24, 64);
    memcpy(rec, &s, sizeof s);
}

} // namespace

extern "C" {

unsigned NetServiceInstall(const char *server, const char *service, const char *args, char *status,
                           unsigned length) {
    if (!service || !*service || strlen(service) > 15)
        return NERR_BadServiceName;
    if (!status || length < sizeof(service_info_2))
        return kBufTooSmall;
    // The run's length with its closing empty string.
    size_t n = 0;
    if (args)
        while (args[n])
            n += strlen(args + n) + 1;
    n++;
    if (n > 65535)
        return kBadParameter;
    const char *run = args ? args : "";
    unsigned rc = NetRemoteApi(40, "zF88sg88T", "K", nullptr, sizeof(service_info_2), 0, server,
                               service, run, status, (unsigned)n);
    if (rc == 0)
        widen_status(status);
    return rc;
}

unsigned NetServiceControl(const char *server, const char *service, unsigned opcode, unsigned arg,
                           char *status, unsigned length) {
    if (length < sizeof(service_info_2))
        return kBufTooSmall;
    return NetRemoteApi(41, "zWWrL", "B16WDWB64", nullptr, sizeof(service_info_2), 0, server,
                        service, opcode & 0xFF, arg & 0xFF, status, length);
}

unsigned NetServiceGetInfo(const char *server, const char *service, unsigned level, char *buf,
                           unsigned buflen, uint16_t *needed) {
    if (needed)
        *needed = 0;
    const Level *l = find_level(kService, level);
    if (!l)
        return kBadLevel;
    return NetRemoteApi(96, "zWrLh", l->desc, nullptr, l->size, 0, server, service, level, buf,
                        buflen, needed);
}

unsigned NetServiceEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                        uint16_t *read, uint16_t *total) {
    if (read)
        *read = 0;
    if (total)
        *total = 0;
    const Level *l = find_level(kService, level);
    if (!l)
        return kBadLevel;
    return NetRemoteApi(39, "WrLeh", l->desc, nullptr, l->size, 0, server, level, buf, buflen, read,
                        total);
}

} // extern "C"
