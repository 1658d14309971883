// The NT-style server-service calls: each makes the server name a UNC name and hands the rest,
// unchanged, to the server service client's wrapper, whose result it returns.
#include "netstub/srvsvc32.h"

#include "core/alloc.h"
#include "core/ntstatus.h"
#include "netstub/netapi32.h"
#include "netstub/srvsvc.h"
#include "withunc.h"

namespace {

using netapi32::WithUnc;

} // namespace

extern "C" {

uint32_t NetConnectionEnum32(const char *server, const char *qualifier, uint32_t level,
                             uint8_t **buffer, uint32_t preferred, uint32_t *entries_read,
                             uint32_t *total, uint32_t *resume) {
    return WithUnc(server, [&](const char *unc) {
        return C_NetpConnectionEnum(unc, qualifier, level, buffer, preferred, entries_read, total,
                                    resume);
    });
}

uint32_t NetFileClose32(const char *server, uint32_t file_id) {
    return WithUnc(server, [&](const char *unc) { return C_NetpFileClose(unc, file_id); });
}

uint32_t NetFileEnum32(const char *server, const char *base_path, const char *user, uint32_t level,
                       uint8_t **buffer, uint32_t preferred, uint32_t *entries_read,
                       uint32_t *total, uint32_t *resume) {
    return WithUnc(server, [&](const char *unc) {
        return C_NetpFileEnum(unc, base_path, user, level, buffer, preferred, entries_read, total,
                              resume);
    });
}

uint32_t NetFileGetInfo32(const char *server, uint32_t file_id, uint32_t level, uint8_t **buffer) {
    return WithUnc(server,
                   [&](const char *unc) { return C_NetpFileGetInfo(unc, file_id, level, buffer); });
}

uint32_t NetServerGetInfo32(const char *server, uint32_t level, uint8_t **buffer) {
    return WithUnc(server,
                   [&](const char *unc) { return C_NetpServerGetInfo(unc, level, buffer); });
}

uint32_t NetServerSetInfo32(const char *server, uint32_t level, uint8_t *buffer,
                            uint32_t *parm_err) {
    return WithUnc(
        server, [&](const char *unc) { return C_NetpServerSetInfo(unc, level, buffer, parm_err); });
}

uint32_t NetServerDiskEnum32(const char *server, uint32_t level, uint8_t **buffer,
                             uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                             uint32_t *resume) {
    return WithUnc(server, [&](const char *unc) {
        return C_NetpServerDiskEnum(unc, level, buffer, preferred, entries_read, total, resume);
    });
}

uint32_t NetSessionDel32(const char *server, const char *client, const char *user) {
    return WithUnc(server, [&](const char *unc) { return C_NetpSessionDel(unc, client, user); });
}

uint32_t NetSessionEnum32(const char *server, const char *client, const char *user, uint32_t level,
                          uint8_t **buffer, uint32_t preferred, uint32_t *entries_read,
                          uint32_t *total, uint32_t *resume) {
    return WithUnc(server, [&](const char *unc) {
        return C_NetpSessionEnum(unc, client, user, level, buffer, preferred, entries_read, total,
                                 resume);
    });
}

uint32_t NetSessionGetInfo32(const char *server, const char *client, const char *user,
                             uint32_t level, uint8_t **buffer) {
    return WithUnc(server, [&](const char *unc) {
        return C_NetpSessionGetInfo(unc, client, user, level, buffer);
    });
}

uint32_t NetShareAdd32(const char *server, uint32_t level, uint8_t *buffer, uint32_t *parm_err) {
    return WithUnc(server,
                   [&](const char *unc) { return C_NetpShareAdd(unc, level, buffer, parm_err); });
}

uint32_t NetShareCheck32(const char *server, const char *device, uint32_t *type) {
    return WithUnc(server, [&](const char *unc) { return C_NetpShareCheck(unc, device, type); });
}

uint32_t NetShareDel32(const char *server, const char *share, uint32_t reserved) {
    return WithUnc(server, [&](const char *unc) { return C_NetpShareDel(unc, share, reserved); });
}

uint32_t NetShareEnum32(const char *server, uint32_t level, uint8_t **buffer, uint32_t preferred,
                        uint32_t *entries_read, uint32_t *total, uint32_t *resume) {
    return WithUnc(server, [&](const char *unc) {
        return C_NetpShareEnum(unc, level, buffer, preferred, entries_read, total, resume);
    });
}

uint32_t NetShareGetInfo32(const char *server, const char *share, uint32_t level,
                           uint8_t **buffer) {
    return WithUnc(server,
                   [&](const char *unc) { return C_NetpShareGetInfo(unc, share, level, buffer); });
}

uint32_t NetShareSetInfo32(const char *server, const char *share, uint32_t level, uint8_t *buffer,
                           uint32_t *) {
    return WithUnc(server,
                   [&](const char *unc) { return C_NetpShareSetInfo(unc, share, level, buffer); });
}

} // extern "C"
