// Placeholders of the remote-administration share and service calls (srvadmin), for programs
// that link the transaction code without them: the call is not served (50). ozk.srv links
// srvadmin; this library is for test and bench programs only.
#include "srvtrans/shareapi.h"
#include "srvtrans/fileapi.h"
#include "srvtrans/rplapi.h"
#include "srvtrans/sesapi.h"
#include "srvtrans/svcapi.h"

int rap_shareenum(SmbRequest *) {
    return 50;
}
int rap_sharegetinfo(SmbRequest *) {
    return 50;
}
int rap_sharesetinfo(SmbRequest *) {
    return 50;
}
int rap_shareadd(SmbRequest *) {
    return 50;
}
int rap_sharedel(SmbRequest *) {
    return 50;
}
int rap_sharecheck(SmbRequest *) {
    return 50;
}
int rap_serviceenum(SmbRequest *) {
    return 50;
}
int rap_serviceinstall(SmbRequest *) {
    return 50;
}
int rap_servicecontrol(SmbRequest *) {
    return 50;
}
int rap_servicegetinfo(SmbRequest *) {
    return 50;
}
int rap_sessionenum(SmbRequest *) {
    return 50;
}
int rap_sessiongetinfo(SmbRequest *) {
    return 50;
}
int rap_sessiondel(SmbRequest *) {
    return 50;
}
int ses_delete(const char *, int) {
    return 50;
}
int file_close(SmbRequest *, uint32_t, uint8_t) {
    return 50;
}
int file_getinfo16(SmbRequest *) {
    return 50;
}
int file_getinfo32(SmbRequest *) {
    return 50;
}
int file_close16(SmbRequest *) {
    return 50;
}
int file_close32(SmbRequest *) {
    return 50;
}
int file_enum(SmbRequest *) {
    return 50;
}
int file_enum2(SmbRequest *) {
    return 50;
}
int conn_enum(SmbRequest *) {
    return 50;
}
int chardev_enum(SmbRequest *) {
    return 50;
}
int netbios_enum(SmbRequest *) {
    return 50;
}
int rplapi_wkstaenum(SmbRequest *) {
    return 50;
}
int rplapi_wkstagetinfo(SmbRequest *) {
    return 50;
}
int rplapi_wkstasetinfo(SmbRequest *) {
    return 50;
}
int rplapi_wkstaadd(SmbRequest *) {
    return 50;
}
int rplapi_wkstadel(SmbRequest *) {
    return 50;
}
int rplapi_profileenum(SmbRequest *) {
    return 50;
}
int rplapi_profilegetinfo(SmbRequest *) {
    return 50;
}
int rplapi_profilesetinfo(SmbRequest *) {
    return 50;
}
int rplapi_profileadd(SmbRequest *) {
    return 50;
}
int rplapi_profiledel(SmbRequest *) {
    return 50;
}
int rplapi_profileclone(SmbRequest *) {
    return 50;
}
int rplapi_configenum(SmbRequest *) {
    return 50;
}
