// The audit and error-log calls: this system keeps neither log, so every call is refused.
#include "core/netapi.h"

extern "C" {

#define OZK_UNSUPPORTED(name)                                                                      \
    unsigned name(...) {                                                                           \
        return 50;                                                                                 \
    }
OZK_UNSUPPORTED(NetAuditRead)
OZK_UNSUPPORTED(WAuditRead)
OZK_UNSUPPORTED(NetAuditClear)
OZK_UNSUPPORTED(WAuditClear)
OZK_UNSUPPORTED(NetAuditOpen)
OZK_UNSUPPORTED(NetAuditWrite)
OZK_UNSUPPORTED(NetErrorLogRead)
OZK_UNSUPPORTED(WErrorLogRead)
OZK_UNSUPPORTED(NetErrorLogWrite)
OZK_UNSUPPORTED(NetErrorLogOpen)
OZK_UNSUPPORTED(NetErrorLogClear)
OZK_UNSUPPORTED(WErrorClear)
#undef OZK_UNSUPPORTED

unsigned audlog_open(...) {
    return 65;
}

const char *getaudname(void) {
    return "";
}
const char *geterrname(void) {
    return "";
}
const char *OZKerrfile(void) {
    return "";
}

} // extern "C"
