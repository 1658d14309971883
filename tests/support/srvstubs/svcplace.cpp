// Placeholders of the service cache and service operations (srvadmin), for programs that link
// the service-control managers without them: the table cannot be had. ozk.srv takes srvadmin
// whole; this library is for test and bench programs only.
#include "srvtrans/svcapi.h"

int svc_refresh(SmbRequest *) {
    return -1;
}
const ServiceRecord *svc_find(SmbRequest *, const char *) {
    return nullptr;
}
const ServiceRecord *svc_list(SmbRequest *) {
    return nullptr;
}
int svc_total(SmbRequest *) {
    return 0;
}
int svc_update(SmbRequest *, ServiceRecord *) {
    return -1;
}
int svc_install(SmbRequest *, const char *) {
    return 2140;
}
int svc_control(SmbRequest *, const char *, int, int, ServiceRecord *, unsigned char **) {
    return 2140;
}
