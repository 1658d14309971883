// The workstation client calls: each runs its stub inside an RPC exception frame, so an
// RPC-layer failure comes back as 50 with the caller's outputs as they were, and hands what the
// stub allocated over only when the server answered 0 (lists also on 234).
#include "netstub/wkclient.h"

#include "core/alloc.h"
#include "netstub/wksstub.h"
#include "rpc/exception.h"

namespace {

constexpr uint32_t kRpcFailed = 50, kBadLevel = 124, kInvalidParameter = 87, kMoreData = 234;

char *text(const char *t) {
    return const_cast<char *>(t);
}

template <class F> uint32_t Guarded(F &&call) {
    uint32_t result = kRpcFailed;
    RPC_STATUS raised = rpc_guarded([&] { result = call(); });
    return raised ? kRpcFailed : result;
}

// The information levels of the workstation union.
bool WkstaLevel(uint32_t level) {
    if (level == 100 || level == 101 || level == 102 || level == 502)
        return true;
    for (uint32_t i = 0; i < wkssvc::ValueLevelCount; i++)
        if (wkssvc::ValueLevels[i] == level)
            return true;
    return false;
}

// A list's container, the stub's replacement of it freed with whatever the caller does not take.
template <class C> struct Reply {
    C own{};
    C *container = &own;
    ~Reply() {
        if (container) {
            lmfree(container->Buffer);
            if (container != &own)
                lmfree(container);
        }
    }
    uint32_t HandOver(uint32_t result, uint8_t **buffer, uint32_t *entries_read) {
        if (result != 0 && result != kMoreData)
            return result;
        if (!container || (container->EntriesRead && !container->Buffer))
            return kRpcFailed;
        *buffer = reinterpret_cast<uint8_t *>(container->Buffer);
        *entries_read = container->EntriesRead;
        container->Buffer = nullptr;
        return result;
    }
};

// A record the stub allocated: the caller's on 0, freed otherwise (and after a raise).
uint32_t Record(uint32_t result, void *record, uint8_t **buffer) {
    if (result == 0 && !record)
        result = kRpcFailed;
    if (result == 0)
        *buffer = static_cast<uint8_t *>(record);
    else
        lmfree(record);
    return result;
}

} // namespace

extern "C" {

uint32_t NetWkstaGetInfo32(const char *server, uint32_t level, uint8_t **buffer) {
    if (!buffer)
        return kInvalidParameter;
    *buffer = nullptr;
    if (!WkstaLevel(level))
        return kBadLevel;
    wkssvc::WKSTA_INFO info{};
    uint32_t result = Guarded([&] { return CNetrWkstaGetInfo(text(server), level, &info); });
    return Record(result, info.WkstaInfo100, buffer);
}

uint32_t NetWkstaSetInfo32(const char *server, uint32_t level, uint8_t *buffer,
                           uint32_t *parm_err) {
    if (!buffer)
        return kInvalidParameter;
    if (!WkstaLevel(level))
        return kBadLevel;
    wkssvc::WKSTA_INFO info{};
    info.WkstaInfo100 = reinterpret_cast<wkssvc::WKSTA_INFO_100 *>(buffer);
    uint32_t got = parm_err ? *parm_err : 0;
    uint32_t result = Guarded(
        [&] { return CNetrWkstaSetInfo(text(server), level, &info, parm_err ? &got : nullptr); });
    if (result != kRpcFailed && parm_err)
        *parm_err = got;
    return result;
}

uint32_t NetWkstaUserEnum(const char *server, uint32_t level, uint8_t **buffer, uint32_t preferred,
                          uint32_t *entries_read, uint32_t *total, uint32_t *resume) {
    if (level != 0 && level != 1)
        return kBadLevel;
    if (!buffer || !entries_read || !total)
        return kInvalidParameter;
    // The two levels' containers have one layout: a count and an array pointer.
    Reply<wkssvc::WKSTA_USER_INFO_1_CONTAINER> reply;
    wkssvc::WKSTA_USER_ENUM_STRUCT info{level, {}};
    info.WkstaUserInfo.Level1 = reply.container;
    uint32_t got_total = 0, got_resume = resume ? *resume : 0;
    uint32_t result = Guarded([&] {
        return CNetrWkstaUserEnum(text(server), &info, preferred, &got_total,
                                  resume ? &got_resume : nullptr);
    });
    reply.container = info.WkstaUserInfo.Level1;
    if (result == kRpcFailed)
        return result;
    result = reply.HandOver(result, buffer, entries_read);
    if (result == 0 || result == kMoreData) {
        *total = got_total;
        if (resume)
            *resume = got_resume;
    }
    return result;
}

uint32_t NetWkstaUserGetInfo(const char *reserved, uint32_t level, uint8_t **buffer) {
    if (reserved || !buffer)
        return kInvalidParameter;
    if (level != 0 && level != 1 && level != 1101)
        return kBadLevel;
    wkssvc::WKSTA_USER_INFO info{};
    uint32_t result = Guarded([&] { return CNetrWkstaUserGetInfo(nullptr, level, &info); });
    return Record(result, info.UserInfo0, buffer);
}

uint32_t NetWkstaUserSetInfo(const char *reserved, uint32_t level, uint8_t *buffer,
                             uint32_t *parm_err) {
    if (reserved || !buffer)
        return kInvalidParameter;
    if (level != 0 && level != 1 && level != 1101)
        return kBadLevel;
    wkssvc::WKSTA_USER_INFO info{};
    info.UserInfo0 = reinterpret_cast<wkssvc::WKSTA_USER_INFO_0 *>(buffer);
    uint32_t got = parm_err ? *parm_err : 0;
    uint32_t result = Guarded(
        [&] { return CNetrWkstaUserSetInfo(nullptr, level, &info, parm_err ? &got : nullptr); });
    if (result != kRpcFailed && parm_err)
        *parm_err = got;
    return result;
}

uint32_t NetWkstaTransportEnum(const char *server, uint32_t level, uint8_t **buffer,
                               uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                               uint32_t *resume) {
    if (level != 0)
        return kBadLevel;
    if (!buffer || !entries_read || !total)
        return kInvalidParameter;
    Reply<wkssvc::WKSTA_TRANSPORT_INFO_0_CONTAINER> reply;
    wkssvc::WKSTA_TRANSPORT_ENUM_STRUCT info{0, {}};
    info.WkstaTransportInfo.Level0 = reply.container;
    uint32_t got_total = 0, got_resume = resume ? *resume : 0;
    uint32_t result = Guarded([&] {
        return CNetrWkstaTransportEnum(text(server), &info, preferred, &got_total,
                                       resume ? &got_resume : nullptr);
    });
    reply.container = info.WkstaTransportInfo.Level0;
    if (result == kRpcFailed)
        return result;
    result = reply.HandOver(result, buffer, entries_read);
    if (result == 0 || result == kMoreData) {
        *total = got_total;
        if (resume)
            *resume = got_resume;
    }
    return result;
}

uint32_t NetWkstaTransportAdd(const char *server, uint32_t level, uint8_t *buffer,
                              uint32_t *parm_err) {
    if (level != 0)
        return kBadLevel;
    if (!buffer)
        return kInvalidParameter;
    auto *record = reinterpret_cast<wkssvc::WKSTA_TRANSPORT_INFO_0 *>(buffer);
    uint32_t got = parm_err ? *parm_err : 0;
    uint32_t result = Guarded([&] {
        return CNetrWkstaTransportAdd(text(server), level, record, parm_err ? &got : nullptr);
    });
    if (result != kRpcFailed && parm_err)
        *parm_err = got;
    return result;
}

uint32_t NetWkstaTransportDel(const char *server, const char *transport, uint32_t force) {
    return Guarded([&] { return CNetrWkstaTransportDel(text(server), text(transport), force); });
}

uint32_t NetWkstaStatisticsGet(const char *server, uint32_t level, uint32_t options,
                               uint8_t **buffer) {
    if (level != 0)
        return kBadLevel;
    if (options != 0 || !buffer)
        return kInvalidParameter;
    char service[] = "LanmanWorkstation";
    wkssvc::STAT_WORKSTATION_0 *stats = nullptr;
    uint32_t result =
        Guarded([&] { return CNetrWorkstationStatisticsGet(text(server), service, 0, 0, &stats); });
    return Record(result, stats, buffer);
}

} // extern "C"
