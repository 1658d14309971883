// The srvsvc client stubs over the interface's description: each passes its parameters'
// addresses to the stub kit's client frame.
#include "netstub/srvsstub.h"

#include "rpc/ndrstub.h"

extern "C" {
const RpcInterfaceRecord *const Csrvsvc_ClientIfHandle = &srvsvc::ClientRecord;
}

extern "C" uint32_t CNetrCharDevEnum(char *server, srvsvc::CHARDEV_ENUM_STRUCT *info,
                                     uint32_t preferred, uint32_t *total, uint32_t *resume) {
    void *args[] = {&server, &info, &preferred, &total, &resume, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrCharDevEnum_op, args);
}

extern "C" uint32_t CNetrCharDevGetInfo(char *server, char *device, uint32_t level,
                                        srvsvc::CHARDEV_INFO *info) {
    void *args[] = {&server, &device, &level, &info, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrCharDevGetInfo_op, args);
}

extern "C" uint32_t CNetrCharDevControl(char *server, char *device, uint32_t opcode) {
    void *args[] = {&server, &device, &opcode, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrCharDevControl_op, args);
}

extern "C" uint32_t CNetrCharDevQEnum(char *server, char *user, srvsvc::CHARDEVQ_ENUM_STRUCT *info,
                                      uint32_t preferred, uint32_t *total, uint32_t *resume) {
    void *args[] = {&server, &user, &info, &preferred, &total, &resume, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrCharDevQEnum_op, args);
}

extern "C" uint32_t CNetrCharDevQGetInfo(char *server, char *queue, char *user, uint32_t level,
                                         srvsvc::CHARDEVQ_INFO *info) {
    void *args[] = {&server, &queue, &user, &level, &info, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrCharDevQGetInfo_op, args);
}

extern "C" uint32_t CNetrCharDevQSetInfo(char *server, char *queue, uint32_t level,
                                         srvsvc::CHARDEVQ_INFO *info, uint32_t *parm_err) {
    void *args[] = {&server, &queue, &level, &info, &parm_err, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrCharDevQSetInfo_op, args);
}

extern "C" uint32_t CNetrCharDevQPurge(char *server, char *queue) {
    void *args[] = {&server, &queue, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrCharDevQPurge_op, args);
}

extern "C" uint32_t CNetrCharDevQPurgeSelf(char *server, char *queue, char *computer) {
    void *args[] = {&server, &queue, &computer, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrCharDevQPurgeSelf_op, args);
}

extern "C" uint32_t CNetrConnectionEnum(char *server, char *qualifier,
                                        srvsvc::CONNECT_ENUM_STRUCT *info, uint32_t preferred,
                                        uint32_t *total, uint32_t *resume) {
    void *args[] = {&server, &qualifier, &info, &preferred, &total, &resume, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrConnectionEnum_op, args);
}

extern "C" uint32_t CNetrFileEnum(char *server, char *base_path, char *user,
                                  srvsvc::FILE_ENUM_STRUCT *info, uint32_t preferred,
                                  uint32_t *total, uint32_t *resume) {
    void *args[] = {&server, &base_path, &user, &info, &preferred, &total, &resume, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrFileEnum_op, args);
}

extern "C" uint32_t CNetrFileGetInfo(char *server, uint32_t file_id, uint32_t level,
                                     srvsvc::FILE_INFO *info) {
    void *args[] = {&server, &file_id, &level, &info, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrFileGetInfo_op, args);
}

extern "C" uint32_t CNetrFileClose(char *server, uint32_t file_id) {
    void *args[] = {&server, &file_id, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrFileClose_op, args);
}

extern "C" uint32_t CNetrSessionEnum(char *server, char *client, char *user,
                                     srvsvc::SESSION_ENUM_STRUCT *info, uint32_t preferred,
                                     uint32_t *total, uint32_t *resume) {
    void *args[] = {&server, &client, &user, &info, &preferred, &total, &resume, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrSessionEnum_op, args);
}

extern "C" uint32_t CNetrSessionDel(char *server, char *client, char *user) {
    void *args[] = {&server, &client, &user, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrSessionDel_op, args);
}

extern "C" uint32_t CNetrShareAdd(char *server, uint32_t level, srvsvc::SHARE_INFO *info,
                                  uint32_t *parm_err) {
    void *args[] = {&server, &level, &info, &parm_err, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrShareAdd_op, args);
}

extern "C" uint32_t CNetrShareEnum(char *server, srvsvc::SHARE_ENUM_STRUCT *info,
                                   uint32_t preferred, uint32_t *total, uint32_t *resume) {
    void *args[] = {&server, &info, &preferred, &total, &resume, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrShareEnum_op, args);
}

extern "C" uint32_t CNetrShareGetInfo(char *server, char *share, uint32_t level,
                                      srvsvc::SHARE_INFO *info) {
    void *args[] = {&server, &share, &level, &info, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrShareGetInfo_op, args);
}

extern "C" uint32_t CNetrShareSetInfo(char *server, char *share, uint32_t level,
                                      srvsvc::SHARE_INFO *info, uint32_t *parm_err) {
    void *args[] = {&server, &share, &level, &info, &parm_err, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrShareSetInfo_op, args);
}

extern "C" uint32_t CNetrShareDel(char *server, char *share, uint32_t reserved) {
    void *args[] = {&server, &share, &reserved, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrShareDel_op, args);
}

extern "C" uint32_t CNetrShareDelSticky(char *server, char *share, uint32_t reserved) {
    void *args[] = {&server, &share, &reserved, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrShareDelSticky_op, args);
}

extern "C" uint32_t CNetrShareCheck(char *server, char *device, uint32_t *type) {
    void *args[] = {&server, &device, &type, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrShareCheck_op, args);
}

extern "C" uint32_t CNetrServerGetInfo(char *server, uint32_t level, srvsvc::SERVER_INFO *info) {
    void *args[] = {&server, &level, &info, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrServerGetInfo_op, args);
}

extern "C" uint32_t CNetrServerSetInfo(char *server, uint32_t level, srvsvc::SERVER_INFO *info,
                                       uint32_t *parm_err) {
    void *args[] = {&server, &level, &info, &parm_err, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrServerSetInfo_op, args);
}

extern "C" uint32_t CNetrServerDiskEnum(char *server, uint32_t level,
                                        srvsvc::DISK_ENUM_CONTAINER *disks, uint32_t preferred,
                                        uint32_t *total, uint32_t *resume) {
    void *args[] = {&server, &level, &disks, &preferred, &total, &resume, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrServerDiskEnum_op, args);
}

extern "C" uint32_t CNetrServerStatisticsGet(char *server, char *service, uint32_t level,
                                             uint32_t options, srvsvc::STAT_SERVER_0 **stats) {
    void *args[] = {&server, &service, &level, &options, &stats, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrServerStatisticsGet_op, args);
}

extern "C" uint32_t CNetrServerTransportAdd(char *server, uint32_t level,
                                            srvsvc::SERVER_TRANSPORT_INFO_0 *transport) {
    void *args[] = {&server, &level, &transport, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrServerTransportAdd_op, args);
}

extern "C" uint32_t CNetrServerTransportEnum(char *server, srvsvc::SERVER_XPORT_ENUM_STRUCT *info,
                                             uint32_t preferred, uint32_t *total,
                                             uint32_t *resume) {
    void *args[] = {&server, &info, &preferred, &total, &resume, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrServerTransportEnum_op, args);
}

extern "C" uint32_t CNetrServerTransportDel(char *server, uint32_t level,
                                            srvsvc::SERVER_TRANSPORT_INFO_0 *transport) {
    void *args[] = {&server, &level, &transport, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrServerTransportDel_op, args);
}

extern "C" uint32_t CNetrRemoteTOD(char *server, srvsvc::TIME_OF_DAY_INFO **tod) {
    void *args[] = {&server, &tod, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrRemoteTOD_op, args);
}

extern "C" uint32_t I_CNetrServerSetServiceBits(char *server, char *transport, uint32_t bits,
                                                uint32_t update) {
    void *args[] = {&server, &transport, &bits, &update, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::I_NetrServerSetServiceBits_op, args);
}

extern "C" uint32_t NetprPathType(char *server, char *path, uint32_t *type, uint32_t flags) {
    void *args[] = {&server, &path, &type, &flags, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetprPathType_op, args);
}

extern "C" uint32_t NetprPathCanonicalize(char *server, char *path, unsigned char *out,
                                          uint32_t outlen, char *prefix, uint32_t *type,
                                          uint32_t flags) {
    void *args[] = {&server, &path, &out, &outlen, &prefix, &type, &flags, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetprPathCanonicalize_op, args);
}

extern "C" uint32_t NetprPathCompare(char *server, char *path1, char *path2, uint32_t type,
                                     uint32_t flags) {
    void *args[] = {&server, &path1, &path2, &type, &flags, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetprPathCompare_op, args);
}

extern "C" uint32_t NetprNameValidate(char *server, char *name, uint32_t type, uint32_t flags) {
    void *args[] = {&server, &name, &type, &flags, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetprNameValidate_op, args);
}

extern "C" uint32_t NetprNameCanonicalize(char *server, char *name, unsigned char *out,
                                          uint32_t outlen, uint32_t type, uint32_t flags) {
    void *args[] = {&server, &name, &out, &outlen, &type, &flags, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetprNameCanonicalize_op, args);
}

extern "C" uint32_t NetprNameCompare(char *server, char *name1, char *name2, uint32_t type,
                                     uint32_t flags) {
    void *args[] = {&server, &name1, &name2, &type, &flags, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetprNameCompare_op, args);
}

extern "C" uint32_t CNetrShareEnumSticky(char *server, srvsvc::SHARE_ENUM_STRUCT *info,
                                         uint32_t preferred, uint32_t *total, uint32_t *resume) {
    void *args[] = {&server, &info, &preferred, &total, &resume, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrShareEnumSticky_op, args);
}

extern "C" uint32_t CNetrShareDelStart(char *server, char *share, uint32_t reserved,
                                       void **handle) {
    void *args[] = {&server, &share, &reserved, &handle, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrShareDelStart_op, args);
}

extern "C" uint32_t CNetrShareDelCommit(void **handle) {
    void *args[] = {&handle, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrShareDelCommit_op, args);
}

extern "C" uint32_t CNetrpGetFileSecurity(char *server, char *share, char *file, uint32_t info,
                                          srvsvc::ADT_SECURITY_DESCRIPTOR **sd) {
    void *args[] = {&server, &share, &file, &info, &sd, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrpGetFileSecurity_op, args);
}

extern "C" uint32_t CNetrpSetFileSecurity(char *server, char *share, char *file, uint32_t info,
                                          srvsvc::ADT_SECURITY_DESCRIPTOR *sd) {
    void *args[] = {&server, &share, &file, &info, &sd, nullptr};
    return ndrstub::call(srvsvc::stubs(), srvsvc::NetrpSetFileSecurity_op, args);
}
