// The time of day of a server.
#include "netapipriv.h"

extern "C" {

unsigned NetRemoteTOD(const char *server, char *buf, unsigned buflen) {
    return NetRemoteApi(91, "rL", "DDBBBBWWBBWB", nullptr, sizeof(time_of_day_info), 0, server, buf,
                        buflen);
}

} // extern "C"
