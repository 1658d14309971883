// Placeholders of the remote-administration share and service calls (srvadmin), for programs
// that link the transaction code without them: the call is not served (50). Weak, so that
// ozk.srv, which takes srvadmin whole, gets the real handlers.
#include "srvtrans/shareapi.h"
#include "srvtrans/svcapi.h"

__attribute__((weak)) int rap_sharegetinfo(SmbRequest *) {
    return 50;
}
__attribute__((weak)) int rap_shareadd(SmbRequest *) {
    return 50;
}
__attribute__((weak)) int rap_sharedel(SmbRequest *) {
    return 50;
}
__attribute__((weak)) int rap_sharecheck(SmbRequest *) {
    return 50;
}
__attribute__((weak)) int rap_servicegetinfo(SmbRequest *) {
    return 50;
}
