// The table through which net reaches the Net API, filled with the real calls.
#include "net/netapi_seam.h"

#include "core/lmaccess.h"
#include "core/lmprint.h"
#include "core/lmsvc.h"
#include "core/names.h"
#include "core/netbios.h"
#include "core/netapi.h"
#include "core/redir.h"
#include "core/wksta.h"
#include "netstub/netapi32.h"
#include "netstub/netapibuf.h"
#include "netstub/srvsvc32.h"

#include <unistd.h>

namespace {

// The NT-style session and connection enumerations of the RPC client library, on the server
// net acts on (this server while none is named).
const char *target_server() {
    return active_server && *active_server ? active_server : nullptr;
}

uint32_t sessions_on_target(const char *client, const char *user, uint32_t level, void **buf,
                            uint32_t prefmax, uint32_t *read, uint32_t *total, uint32_t *resume) {
    return NetSessionEnum32(target_server(), client, user, level, reinterpret_cast<uint8_t **>(buf),
                            prefmax, read, total, resume);
}

uint32_t connections_on_target(const char *qualifier, uint32_t level, void **buf, uint32_t prefmax,
                               uint32_t *read, uint32_t *total, uint32_t *resume) {
    return NetConnectionEnum32(target_server(), qualifier, level, reinterpret_cast<uint8_t **>(buf),
                               prefmax, read, total, resume);
}

// The domain-controller lookup of the accounts library is not linked yet: none is found.
int getdc_not_linked(const char *, char *name, int, int *available) {
    if (name)
        name[0] = '\0';
    if (available)
        *available = 0;
    return 1;
}

void sleep_seconds(unsigned s) {
    while (s)
        s = sleep(s);
}

// clang-format off
const NetApiSeam real_calls = {
    OZKLogonContinue, NetApiBufferFree,  NetWkstaGetInfo,  NetUserModalsGet,
    NetGetDCName,     NetServerEnum2,    NetServerGetInfo, NetShareGetInfo,
    uxkillconns,      NetLookupAccountName, I_NetPathType,
    // Services, print destinations and the time of day.
    NetServiceInstall, NetServiceControl, NetServiceEnum, NetConfigGetAll, NetSessionEnum,
    DosPrintDestControl, DosPrintDestEnum, NetRemoteTOD, clock_settime,
    // Sessions.
    sessions_on_target, connections_on_target, NetSessionGetInfo, NetSessionDel,
    nb_connect_name,
    // Logon, logoff and messages.
    NetWkstaSetUID2, NetMessageBufferSend, NetGroupGetUsers, NetUserPasswordSet, I_NetNameValidate,
    logon_set, getdc_not_linked,
    // Statistics and server settings.
    NetStatisticsGet2, NetServerSetInfo,
};
// clang-format on
NetApiSeam in_use = real_calls;

} // namespace

extern "C" {

NetApiSeam *net_api = &in_use;
NetMsgHook net_msg_hook;
void (*net_sleep)(unsigned seconds) = sleep_seconds;

const NetApiSeam *net_api_real(void) {
    return &real_calls;
}

} // extern "C"
