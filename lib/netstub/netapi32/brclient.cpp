// The browser client calls: each runs its stub inside an RPC exception frame, so an RPC-layer
// failure comes back as 50 with the caller's outputs as they were, and hands the stub's list
// over only when the server answered 0 or 234.
#include "netstub/brclient.h"

#include "core/alloc.h"
#include "netstub/browstub.h"
#include "rpc/exception.h"

namespace {

constexpr uint32_t kRpcFailed = 50, kBadLevel = 124, kInvalidParameter = 87, kMoreData = 234;

char *text(const char *t) {
    return const_cast<char *>(t);
}

// The stub's status, or 50 when the RPC layer raised.
template <class F> uint32_t Guarded(F &&call) {
    uint32_t result = kRpcFailed;
    RPC_STATUS raised = rpc_guarded([&] { result = call(); });
    return raised ? kRpcFailed : result;
}

// A container the call hands the stub; the stub may replace it and fills its array. Whatever
// the caller does not take is freed.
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
    // On 0 or 234 the array and its count go to the caller; an array missing for its count is
    // an answer that cannot be used (50).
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

uint32_t ServerEnum(const char *server, const char *transport, const char *client, uint32_t level,
                    uint8_t **buffer, uint32_t preferred, uint32_t *entries_read, uint32_t *total,
                    uint32_t type, const char *domain, uint32_t *resume, const char *first,
                    bool ex) {
    if (level != 100 && level != 101)
        return kBadLevel;
    if (!buffer || !entries_read || !total)
        return kInvalidParameter;
    // The two levels' containers have one layout: a count and an array pointer.
    Reply<browser::SERVER_INFO_101_CONTAINER> reply;
    browser::SERVER_ENUM_STRUCT info{level, {}};
    info.ServerInfo.Level101 = reply.container;
    uint32_t got_total = 0, got_resume = resume ? *resume : 0;
    uint32_t result = Guarded([&] {
        return ex ? CI_BrowserrServerEnumEx(text(server), text(transport), text(client), &info,
                                            preferred, &got_total, type, text(domain), text(first))
                  : CI_BrowserrServerEnum(text(server), text(transport), text(client), &info,
                                          preferred, &got_total, type, text(domain),
                                          resume ? &got_resume : nullptr);
    });
    reply.container = info.ServerInfo.Level101;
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

} // namespace

extern "C" {

uint32_t I_BrowserServerEnum(const char *server, const char *transport, const char *client,
                             uint32_t level, uint8_t **buffer, uint32_t preferred,
                             uint32_t *entries_read, uint32_t *total, uint32_t type,
                             const char *domain, uint32_t *resume) {
    return ServerEnum(server, transport, client, level, buffer, preferred, entries_read, total,
                      type, domain, resume, nullptr, false);
}

uint32_t I_BrowserServerEnumEx(const char *server, const char *transport, const char *client,
                               uint32_t level, uint8_t **buffer, uint32_t preferred,
                               uint32_t *entries_read, uint32_t *total, uint32_t type,
                               const char *domain, const char *first) {
    return ServerEnum(server, transport, client, level, buffer, preferred, entries_read, total,
                      type, domain, nullptr, first, true);
}

uint32_t I_BrowserQueryOtherDomains(const char *server, uint8_t **buffer, uint32_t *entries_read,
                                    uint32_t *total) {
    if (!buffer || !entries_read || !total)
        return kInvalidParameter;
    Reply<browser::SERVER_INFO_101_CONTAINER> reply;
    browser::SERVER_ENUM_STRUCT info{100, {}};
    info.ServerInfo.Level101 = reply.container;
    uint32_t got_total = 0;
    uint32_t result =
        Guarded([&] { return CI_BrowserrQueryOtherDomains(text(server), &info, &got_total); });
    reply.container = info.ServerInfo.Level101;
    if (result == kRpcFailed)
        return result;
    result = reply.HandOver(result, buffer, entries_read);
    if (result == 0 || result == kMoreData)
        *total = got_total;
    return result;
}

uint32_t I_BrowserResetNetlogonState(const char *server) {
    return Guarded([&] { return CI_BrowserrResetNetlogonState(text(server)); });
}

uint32_t I_BrowserQueryStatistics(const char *server, browser::BROWSER_STATISTICS **statistics) {
    if (!statistics)
        return kInvalidParameter;
    browser::BROWSER_STATISTICS *got = nullptr;
    uint32_t result = Guarded([&] { return CI_BrowserrQueryStatistics(text(server), &got); });
    if (result == 0 && got) {
        *statistics = got;
        return 0;
    }
    lmfree(got);
    return result == 0 ? kRpcFailed : result;
}

uint32_t I_BrowserResetStatistics(const char *server) {
    return Guarded([&] { return CI_BrowserrResetStatistics(text(server)); });
}

uint32_t NetBrowserStatisticsGet(const char *server, uint32_t level, uint8_t **buffer) {
    if (!buffer)
        return kInvalidParameter;
    *buffer = nullptr;
    if (level != 100 && level != 101)
        return kBadLevel;
    Reply<browser::BROWSER_STATISTICS_101_CONTAINER> reply;
    browser::BROWSER_STATISTICS_STRUCT info{level, {}};
    info.Statistics.Level101 = reply.container;
    uint32_t result =
        Guarded([&] { return CNetrBrowserStatisticsGet(text(server), level, &info); });
    reply.container = info.Statistics.Level101;
    if (result == kRpcFailed)
        return result;
    uint32_t entries = 0;
    return reply.HandOver(result, buffer, &entries);
}

} // extern "C"
