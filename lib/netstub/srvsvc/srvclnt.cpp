// The server service client's wrappers over the srvsvc stubs: argument checks that send nothing,
// enumeration containers built on the stack, descriptors sent as self-relative copies and
// checked on the way back, and RPC failures returned as the call's status.
#include <string.h>
#include <strings.h>

#include "core/alloc.h"
#include "core/ntsd.h"
#include "core/ntstatus.h"
#include "core/ntstring.h"
#include "netstub/srvsstub.h"
#include "netstub/srvsvc.h"
#include "rpc/exception.h"

namespace {

constexpr uint32_t kInvalidParameter = 87, kInvalidLevel = 124, kNoMemory = 8,
                   kNoSecurityOnObject = 1338, kNoSuchSession = 2312;

// The stub call in an exception frame: the server's status or the raised RPC status.
template <class F> uint32_t guarded(F &&f) {
    uint32_t st = 0;
    RPC_STATUS raised = rpc_guarded([&] { st = f(); });
    return raised ? raised : st;
}

char *name(const char *text) {
    return const_cast<char *>(text);
}

bool empty(const char *text) {
    return !text || !*text;
}

// Every container of the interface: {entries read, array}.
struct AnyContainer {
    uint32_t EntriesRead;
    void *Buffer;
};
static_assert(sizeof(AnyContainer) == sizeof(srvsvc::SHARE_INFO_0_CONTAINER) &&
              offsetof(AnyContainer, Buffer) == offsetof(srvsvc::SHARE_INFO_0_CONTAINER, Buffer));

// An enumeration request of the caller's level with an empty container, and the hand-over of
// what the server put in it. The union of each enumeration structure is one container pointer
// whatever the level.
template <class S> struct Enumeration {
    S request{};
    AnyContainer container{0, nullptr};
    explicit Enumeration(uint32_t level) {
        request.Level = level;
        void *c = &container;
        static_assert(sizeof(request) == 2 * sizeof(void *));
        memcpy(reinterpret_cast<unsigned char *>(&request) + sizeof(void *), &c, sizeof c);
    }
    void hand_over(uint8_t **buffer, uint32_t *entries_read) {
        *buffer = static_cast<uint8_t *>(container.Buffer);
        *entries_read = container.Buffer ? container.EntriesRead : 0;
    }
};

// The caller's buffer pointer as the information union of a call.
template <class U> U *arm(uint8_t **buffer) {
    static_assert(sizeof(U) == sizeof(uint8_t *));
    return reinterpret_cast<U *>(buffer);
}

// A returned descriptor of length bytes, checked before the caller sees it.
NTSTATUS import_sd(unsigned char *sd, uint32_t length) {
    if (!sd || !RtlValidSelfRelativeSDLength(sd, length))
        return STATUS_INVALID_SECURITY_DESCR;
    return NtImportSecurityDescriptorInPlace(sd);
}

// The self-relative copy of a caller's descriptor (lmcalloc) and its length.
struct SelfRelative {
    unsigned char *copy = nullptr;
    uint32_t length = 0;
    ~SelfRelative() { lmfree(copy); }
};

// The security-descriptor carrier of a share record: level 502's last two fields, level 1501's
// whole record; none at other levels.
bool carrier(uint32_t level, uint8_t *buffer, uint32_t **length, unsigned char ***sd) {
    if (!buffer)
        return false;
    if (level == 502) {
        auto *r = reinterpret_cast<srvsvc::SHARE_INFO_502 *>(buffer);
        *length = &r->shi502_reserved;
        *sd = &r->shi502_security_descriptor;
        return true;
    }
    if (level == 1501) {
        auto *r = reinterpret_cast<srvsvc::SHARE_INFO_1501 *>(buffer);
        *length = &r->shi1501_reserved;
        *sd = &r->shi1501_security_descriptor;
        return true;
    }
    return false;
}

// A share record's descriptor made ready to send: 87 for one that is not valid or not
// convertible, 8 without memory, the mapped status of a failed export.
uint32_t make_copy(void *sd, bool do_export, SelfRelative *out) {
    uint32_t needed = 0;
    if (!RtlValidSecurityDescriptor(sd) ||
        RtlMakeSelfRelativeSD(sd, nullptr, &needed) != STATUS_BUFFER_TOO_SMALL)
        return kInvalidParameter;
    out->copy = static_cast<unsigned char *>(lmcalloc(1, needed));
    if (!out->copy)
        return kNoMemory;
    out->length = needed;
    if (RtlMakeSelfRelativeSD(sd, out->copy, &needed) != STATUS_SUCCESS)
        return kInvalidParameter;
    if (do_export) {
        NTSTATUS st = NtExportSecurityDescriptorInPlace(out->copy);
        if (st)
            return NtStatusToApiStatus(st);
    }
    return 0;
}

bool share_level(uint32_t level) {
    return level <= 2 || level == 502;
}

} // namespace

extern "C" {

// ---- Enumerations -----------------------------------------------------------------------------

uint32_t C_NetpCharDevEnum(const char *server, uint32_t level, uint8_t **buffer, uint32_t preferred,
                           uint32_t *entries_read, uint32_t *total, uint32_t *resume) {
    Enumeration<srvsvc::CHARDEV_ENUM_STRUCT> e(level);
    uint32_t st = guarded(
        [&] { return CNetrCharDevEnum(name(server), &e.request, preferred, total, resume); });
    e.hand_over(buffer, entries_read);
    return st;
}

uint32_t C_NetpCharDevQEnum(const char *server, const char *user, uint32_t level, uint8_t **buffer,
                            uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                            uint32_t *resume) {
    Enumeration<srvsvc::CHARDEVQ_ENUM_STRUCT> e(level);
    uint32_t st = guarded([&] {
        return CNetrCharDevQEnum(name(server), name(user), &e.request, preferred, total, resume);
    });
    e.hand_over(buffer, entries_read);
    return st;
}

uint32_t C_NetpConnectionEnum(const char *server, const char *qualifier, uint32_t level,
                              uint8_t **buffer, uint32_t preferred, uint32_t *entries_read,
                              uint32_t *total, uint32_t *resume) {
    Enumeration<srvsvc::CONNECT_ENUM_STRUCT> e(level);
    uint32_t st = guarded([&] {
        return CNetrConnectionEnum(name(server), name(qualifier), &e.request, preferred, total,
                                   resume);
    });
    e.hand_over(buffer, entries_read);
    return st;
}

uint32_t C_NetpFileEnum(const char *server, const char *base_path, const char *user, uint32_t level,
                        uint8_t **buffer, uint32_t preferred, uint32_t *entries_read,
                        uint32_t *total, uint32_t *resume) {
    Enumeration<srvsvc::FILE_ENUM_STRUCT> e(level);
    uint32_t st = guarded([&] {
        return CNetrFileEnum(name(server), name(base_path), name(user), &e.request, preferred,
                             total, resume);
    });
    e.hand_over(buffer, entries_read);
    return st;
}

uint32_t C_NetpSessionEnum(const char *server, const char *client, const char *user, uint32_t level,
                           uint8_t **buffer, uint32_t preferred, uint32_t *entries_read,
                           uint32_t *total, uint32_t *resume) {
    Enumeration<srvsvc::SESSION_ENUM_STRUCT> e(level);
    uint32_t st = guarded([&] {
        return CNetrSessionEnum(name(server), name(client), name(user), &e.request, preferred,
                                total, resume);
    });
    e.hand_over(buffer, entries_read);
    return st;
}

static uint32_t share_enum(bool sticky, const char *server, uint32_t level, uint8_t **buffer,
                           uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                           uint32_t *resume) {
    *entries_read = 0;
    *total = 0;
    *buffer = nullptr;
    if (!share_level(level))
        return kInvalidLevel;
    Enumeration<srvsvc::SHARE_ENUM_STRUCT> e(level);
    uint32_t st = guarded([&] {
        return sticky ? CNetrShareEnumSticky(name(server), &e.request, preferred, total, resume)
                      : CNetrShareEnum(name(server), &e.request, preferred, total, resume);
    });
    e.hand_over(buffer, entries_read);
    return st;
}

uint32_t C_NetpShareEnum(const char *server, uint32_t level, uint8_t **buffer, uint32_t preferred,
                         uint32_t *entries_read, uint32_t *total, uint32_t *resume) {
    return share_enum(false, server, level, buffer, preferred, entries_read, total, resume);
}

uint32_t C_NetpShareEnumSticky(const char *server, uint32_t level, uint8_t **buffer,
                               uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                               uint32_t *resume) {
    return share_enum(true, server, level, buffer, preferred, entries_read, total, resume);
}

uint32_t C_NetpServerTransportEnum(const char *server, uint32_t level, uint8_t **buffer,
                                   uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                                   uint32_t *resume) {
    Enumeration<srvsvc::SERVER_XPORT_ENUM_STRUCT> e(level);
    uint32_t st = guarded([&] {
        return CNetrServerTransportEnum(name(server), &e.request, preferred, total, resume);
    });
    e.hand_over(buffer, entries_read);
    return st;
}

uint32_t C_NetpServerDiskEnum(const char *server, uint32_t level, uint8_t **buffer,
                              uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                              uint32_t *resume) {
    srvsvc::DISK_ENUM_CONTAINER disks{0, nullptr};
    uint32_t st = guarded(
        [&] { return CNetrServerDiskEnum(name(server), level, &disks, preferred, total, resume); });
    *buffer = reinterpret_cast<uint8_t *>(disks.Buffer);
    // The count includes the terminating empty entry.
    *entries_read = disks.Buffer && disks.EntriesRead ? disks.EntriesRead - 1 : 0;
    return st;
}

// ---- One record -------------------------------------------------------------------------------

uint32_t C_NetpCharDevGetInfo(const char *server, const char *device, uint32_t level,
                              uint8_t **buffer) {
    *buffer = nullptr;
    return guarded([&] {
        return CNetrCharDevGetInfo(name(server), name(device), level,
                                   arm<srvsvc::CHARDEV_INFO>(buffer));
    });
}

uint32_t C_NetpCharDevControl(const char *server, const char *device, uint32_t opcode) {
    return guarded([&] { return CNetrCharDevControl(name(server), name(device), opcode); });
}

uint32_t C_NetpCharDevQGetInfo(const char *server, const char *queue, const char *user,
                               uint32_t level, uint8_t **buffer) {
    *buffer = nullptr;
    return guarded([&] {
        return CNetrCharDevQGetInfo(name(server), name(queue), name(user), level,
                                    arm<srvsvc::CHARDEVQ_INFO>(buffer));
    });
}

uint32_t C_NetpCharDevQSetInfo(const char *server, const char *queue, uint32_t level,
                               uint8_t *buffer, uint32_t *parm_err) {
    return guarded([&] {
        return CNetrCharDevQSetInfo(name(server), name(queue), level,
                                    arm<srvsvc::CHARDEVQ_INFO>(&buffer), parm_err);
    });
}

uint32_t NetCharDevQPurge(const char *server, const char *queue) {
    return guarded([&] { return CNetrCharDevQPurge(name(server), name(queue)); });
}

uint32_t C_NetpCharDevQPurgeSelf(const char *server, const char *queue, const char *computer) {
    return guarded(
        [&] { return CNetrCharDevQPurgeSelf(name(server), name(queue), name(computer)); });
}

uint32_t C_NetpFileGetInfo(const char *server, uint32_t file_id, uint32_t level, uint8_t **buffer) {
    *buffer = nullptr;
    return guarded([&] {
        return CNetrFileGetInfo(name(server), file_id, level, arm<srvsvc::FILE_INFO>(buffer));
    });
}

uint32_t C_NetpFileClose(const char *server, uint32_t file_id) {
    return guarded([&] { return CNetrFileClose(name(server), file_id); });
}

uint32_t C_NetpSessionGetInfo(const char *server, const char *client, const char *user,
                              uint32_t level, uint8_t **buffer) {
    if (!client || !user)
        return kInvalidParameter;
    Enumeration<srvsvc::SESSION_ENUM_STRUCT> e(level);
    uint32_t total = 0;
    uint32_t st = guarded([&] {
        return CNetrSessionEnum(name(server), name(client), name(user), &e.request, 0xFFFFFFFF,
                                &total, nullptr);
    });
    *buffer = static_cast<uint8_t *>(e.container.Buffer);
    if (!*buffer && st == 0)
        return kNoSuchSession;
    return st;
}

uint32_t C_NetpSessionDel(const char *server, const char *client, const char *user) {
    return guarded([&] { return CNetrSessionDel(name(server), name(client), name(user)); });
}

// ---- Shares -----------------------------------------------------------------------------------

uint32_t C_NetpShareAdd(const char *server, uint32_t level, uint8_t *buffer, uint32_t *parm_err) {
    if (level != 2 && level != 502)
        return kInvalidLevel;
    uint32_t *length = nullptr;
    unsigned char **sd = nullptr;
    SelfRelative copy;
    bool has_carrier = carrier(level, buffer, &length, &sd);
    uint32_t saved_length = has_carrier ? *length : 0;
    unsigned char *saved_sd = has_carrier ? *sd : nullptr;
    if (has_carrier && !saved_sd) {
        *length = 0;
    } else if (has_carrier) {
        uint32_t st = make_copy(saved_sd, false, &copy);
        if (st)
            return st;
        *length = copy.length;
        *sd = copy.copy;
    }
    uint32_t st = guarded([&] {
        return CNetrShareAdd(name(server), level, arm<srvsvc::SHARE_INFO>(&buffer), parm_err);
    });
    // A record sent with a null descriptor keeps the length 0.
    if (copy.copy) {
        *length = saved_length;
        *sd = saved_sd;
    }
    return st;
}

uint32_t C_NetpShareGetInfo(const char *server, const char *share, uint32_t level,
                            uint8_t **buffer) {
    *buffer = nullptr;
    if (!share_level(level))
        return kInvalidLevel;
    if (empty(share))
        return kInvalidParameter;
    uint32_t st = guarded([&] {
        return CNetrShareGetInfo(name(server), name(share), level, arm<srvsvc::SHARE_INFO>(buffer));
    });
    if (st || level != 502 || !*buffer)
        return st;
    auto *r = reinterpret_cast<srvsvc::SHARE_INFO_502 *>(*buffer);
    if (r->shi502_security_descriptor) {
        NTSTATUS imported = import_sd(r->shi502_security_descriptor, r->shi502_reserved);
        if (imported)
            return NtStatusToApiStatus(imported);
    }
    return 0;
}

uint32_t C_NetpShareSetInfo(const char *server, const char *share, uint32_t level,
                            uint8_t *buffer) {
    uint32_t *length = nullptr;
    unsigned char **sd = nullptr;
    SelfRelative copy;
    bool has_carrier = carrier(level, buffer, &length, &sd);
    uint32_t saved_length = has_carrier ? *length : 0;
    unsigned char *saved_sd = has_carrier ? *sd : nullptr;
    if (has_carrier && !saved_sd) {
        *length = 0;
    } else if (has_carrier) {
        uint32_t st = make_copy(saved_sd, true, &copy);
        if (st)
            return st;
        *length = copy.length;
        *sd = copy.copy;
    }
    uint32_t st = guarded([&] {
        return CNetrShareSetInfo(name(server), name(share), level, arm<srvsvc::SHARE_INFO>(&buffer),
                                 nullptr);
    });
    if (has_carrier) {
        *length = saved_length;
        *sd = saved_sd;
    }
    return st;
}

uint32_t C_NetpShareDel(const char *server, const char *share, uint32_t reserved) {
    if (empty(share) || reserved)
        return kInvalidParameter;
    if (strcasecmp(share, "IPC$") != 0)
        return guarded([&] { return CNetrShareDel(name(server), name(share), reserved); });
    void *pending = nullptr;
    uint32_t st =
        guarded([&] { return CNetrShareDelStart(name(server), name(share), reserved, &pending); });
    if (st == 0)
        st = guarded([&] { return CNetrShareDelCommit(&pending); });
    return st;
}

uint32_t C_NetpShareDelSticky(const char *server, const char *share, uint32_t reserved) {
    if (empty(share) || reserved)
        return kInvalidParameter;
    return guarded([&] { return CNetrShareDelSticky(name(server), name(share), reserved); });
}

uint32_t C_NetpShareCheck(const char *server, const char *device, uint32_t *type) {
    if (empty(device) || !type)
        return kInvalidParameter;
    return guarded([&] { return CNetrShareCheck(name(server), name(device), type); });
}

// ---- Server -----------------------------------------------------------------------------------

uint32_t C_NetpServerGetInfo(const char *server, uint32_t level, uint8_t **buffer) {
    *buffer = nullptr;
    return guarded(
        [&] { return CNetrServerGetInfo(name(server), level, arm<srvsvc::SERVER_INFO>(buffer)); });
}

uint32_t C_NetpServerSetInfo(const char *server, uint32_t level, uint8_t *buffer,
                             uint32_t *parm_err) {
    return guarded([&] {
        return CNetrServerSetInfo(name(server), level, arm<srvsvc::SERVER_INFO>(&buffer), parm_err);
    });
}

uint32_t C_NetpServerStatisticsGet(const char *server, uint32_t level, uint32_t options,
                                   uint8_t **buffer) {
    *buffer = nullptr;
    char service[] = "SERVER";
    return guarded([&] {
        return CNetrServerStatisticsGet(name(server), service, level, options,
                                        reinterpret_cast<srvsvc::STAT_SERVER_0 **>(buffer));
    });
}

uint32_t C_NetpServerTransportAdd(const char *server, uint32_t level, uint8_t *buffer) {
    return guarded([&] {
        return CNetrServerTransportAdd(name(server), level,
                                       reinterpret_cast<srvsvc::SERVER_TRANSPORT_INFO_0 *>(buffer));
    });
}

uint32_t C_NetpServerTransportDel(const char *server, uint32_t level, uint8_t *buffer) {
    return guarded([&] {
        return CNetrServerTransportDel(name(server), level,
                                       reinterpret_cast<srvsvc::SERVER_TRANSPORT_INFO_0 *>(buffer));
    });
}

uint32_t C_NetpRemoteTOD(const char *server, uint8_t **buffer) {
    *buffer = nullptr;
    return guarded([&] {
        return CNetrRemoteTOD(name(server), reinterpret_cast<srvsvc::TIME_OF_DAY_INFO **>(buffer));
    });
}

// ---- File security ----------------------------------------------------------------------------

uint32_t C_NetpGetFileSecurity(const char *server, const char *share, const char *file,
                               uint32_t requested, void **sd, uint32_t *length) {
    srvsvc::ADT_SECURITY_DESCRIPTOR *carrier = nullptr;
    uint32_t st = guarded([&] {
        return CNetrpGetFileSecurity(name(server), name(share), name(file), requested, &carrier);
    });
    if (st) {
        if (carrier)
            lmfree(carrier->Buffer);
        lmfree(carrier);
        return st;
    }
    if (!carrier || !carrier->Buffer) {
        lmfree(carrier);
        return kNoSecurityOnObject;
    }
    NTSTATUS imported = import_sd(carrier->Buffer, carrier->Length);
    if (imported) {
        lmfree(carrier->Buffer);
        lmfree(carrier);
        return NtStatusToApiStatus(imported);
    }
    *sd = carrier->Buffer;
    *length = carrier->Length;
    lmfree(carrier);
    return 0;
}

uint32_t C_NetpSetFileSecurity(const char *server, const char *share, const char *file,
                               uint32_t info, void *sd) {
    if (!sd)
        return NtStatusToApiStatus(STATUS_INVALID_SECURITY_DESCR);
    uint32_t needed = 0;
    NTSTATUS sized = RtlMakeSelfRelativeSD(sd, nullptr, &needed);
    if (sized != STATUS_BUFFER_TOO_SMALL)
        return NtStatusToApiStatus(sized);
    SelfRelative copy;
    copy.copy = static_cast<unsigned char *>(lmcalloc(1, needed));
    if (!copy.copy)
        return kNoMemory;
    NTSTATUS made = RtlMakeSelfRelativeSD(sd, copy.copy, &needed);
    if (!made)
        made = NtExportSecurityDescriptorInPlace(copy.copy);
    if (made)
        return NtStatusToApiStatus(made);
    srvsvc::ADT_SECURITY_DESCRIPTOR carrier{needed, copy.copy};
    return guarded([&] {
        return CNetrpSetFileSecurity(name(server), name(share), name(file), info, &carrier);
    });
}

} // extern "C"
