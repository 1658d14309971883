// Replaced by the server-service enumerations: this process answers every kind with no entries.
#include "srvsmb/ctlmsgs.h"

namespace {

int none(SrvEnumReply *rp, unsigned char **data) {
    *rp = SrvEnumReply{};
    *data = nullptr;
    return 0;
}

} // namespace

int SsSessionEnumLocal(const SrvEnumRequest *, SrvEnumReply *rp, unsigned char **data) {
    return none(rp, data);
}
int SsFileEnumLocal(const SrvEnumRequest *, SrvEnumReply *rp, unsigned char **data) {
    return none(rp, data);
}
int SsShareConnectionEnumLocal(const SrvEnumRequest *, SrvEnumReply *rp, unsigned char **data) {
    return none(rp, data);
}
int SsClientConnectionEnumLocal(const SrvEnumRequest *, SrvEnumReply *rp, unsigned char **data) {
    return none(rp, data);
}
