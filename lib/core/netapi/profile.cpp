// The profile calls: saving and loading a server's profile.
#include "netapipriv.h"

using namespace netapi;

extern "C" {

unsigned NetProfileSave(const char *server, const char *name, uint32_t value, unsigned flags) {
    return NetRemoteApi(87, "zDW", nullptr, nullptr, 0, 0, server, name, value, flags);
}

unsigned NetProfileLoad(const char *server, const char *name, uint32_t value, char *buf,
                        unsigned buflen, uint32_t reserved) {
    if (buflen < sizeof(profile_load_info))
        return kBufTooSmall;
    if (reserved)
        return kBadParameter;
    return NetRemoteApi(88, "zDrLD", "WDzD", nullptr, sizeof(profile_load_info), 0, server, name,
                        value, buf, buflen, (uint32_t)0);
}

} // extern "C"
