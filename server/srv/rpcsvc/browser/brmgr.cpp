// The browser managers. A server enumeration asks ozk.ctrl for the browse list (_mcp_VISIBLESRVS)
// and turns the answer's entries into SERVER_INFO_100 or 101 records; the statistics record is
// the 92-byte area of the shared control block, read and cleared field by field without a lock;
// the netlogon, debug and emulated-domain operations have fixed answers.
#include <string.h>

#include <string>
#include <type_traits>
#include <vector>

#include "brsvc.h"
#include "core/alloc.h"
#include "core/nttime.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "srvsmb/smbsrv.h"
#include "srvtrans/srvenum.h"

namespace brmgr {

uint32_t ProcessStart;

namespace {

constexpr uint32_t kNoMemory = 8;
constexpr uint32_t kNotSupported = 50;
constexpr uint32_t kBadLevel = 124;
constexpr uint32_t kNoBrowser = 2140;
constexpr uint32_t kBrowserStopped = 2184;
constexpr uint32_t kNotPrimary = 2226;

constexpr uint32_t kEveryEntry = 0x40000000;
constexpr uint8_t kBrowserRunning = 0x04;
constexpr uint32_t kPrimaryController = 0x08;

bool browser_running() {
    return Scnts && (Scnts[SC_FLAGS] & kBrowserRunning);
}

uint64_t get64(const unsigned char *p) {
    return shm_get32(p) | uint64_t(shm_get32(p + 4)) << 32;
}

// Bytes a string takes in the records' block, its terminator included.
size_t room(const std::string &s) {
    return s.size() + 1;
}

// The records of the taken entries and their strings in one zeroed block (the array pointer is
// allocate-all-nodes, so the stub frees it whole).
template <class R> R *records(const std::vector<const SrvenumEntry *> &taken, bool comments) {
    size_t n = sizeof(R) * taken.size();
    for (const SrvenumEntry *e : taken)
        n += room(e->name) + (comments && !e->comment.empty() ? room(e->comment) : 0);
    char *block = static_cast<char *>(lmcalloc(1, n ? n : 1));
    if (!block)
        return nullptr;
    R *r = reinterpret_cast<R *>(block);
    char *at = block + sizeof(R) * taken.size();
    auto put = [&at](const std::string &s) {
        char *t = at;
        memcpy(t, s.c_str(), s.size() + 1);
        at += room(s);
        return t;
    };
    for (size_t i = 0; i < taken.size(); i++) {
        const SrvenumEntry &e = *taken[i];
        if constexpr (std::is_same_v<R, SERVER_INFO_101>) {
            r[i].sv101_name = put(e.name);
            r[i].sv101_version_major = e.major;
            r[i].sv101_version_minor = e.minor;
            r[i].sv101_type = e.type;
            if (comments && !e.comment.empty())
                r[i].sv101_comment = put(e.comment);
        } else {
            r[i].sv100_name = put(e.name);
        }
    }
    return r;
}

// Replaces the container the client sent (freed with its array) by a new one over the records.
template <class C, class R> uint32_t fill(C **slot, R *array, uint32_t n) {
    auto *c = static_cast<C *>(lmcalloc(1, sizeof(C)));
    if (!c) {
        lmfree(array);
        return kNoBrowser;
    }
    if (*slot) {
        lmfree((*slot)->Buffer);
        lmfree(*slot);
    }
    c->EntriesRead = n;
    c->Buffer = array;
    *slot = c;
    return 0;
}

uint32_t server_enum(SERVER_ENUM_STRUCT *info, uint32_t *total, uint32_t type, char *domain) {
    *total = 0;
    if (!browser_running())
        return kBrowserStopped;
    if (info->Level != 100 && info->Level != 101)
        return kBadLevel;
    bool domains = type == 0x80000000 || type == 0xC0000000;
    if (send_visiblesrvs(srv_curreq(), domains ? VISIBLE_DOMAINS : VISIBLE_SERVERS, 0,
                         domains ? nullptr : domain) != 0)
        return kNoBrowser;
    int status = 0;
    std::vector<SrvenumEntry> list = srvenum_reply(&status);
    if (status)
        return uint32_t(status);
    std::vector<const SrvenumEntry *> taken;
    for (const SrvenumEntry &e : list)
        if (type == kEveryEntry || (type & e.type) != 0)
            taken.push_back(&e);
    uint32_t n = uint32_t(taken.size()), st;
    if (info->Level == 100) {
        SERVER_INFO_100 *r = records<SERVER_INFO_100>(taken, false);
        st = r ? fill(&info->ServerInfo.Level100, r, n) : kNoBrowser;
    } else {
        SERVER_INFO_101 *r = records<SERVER_INFO_101>(taken, true);
        st = r ? fill(&info->ServerInfo.Level101, r, n) : kNoBrowser;
    }
    if (st == 0)
        *total = n;
    return st;
}

} // namespace

uint32_t I_BrowserrServerEnum(char *server, char *transport, char *client, SERVER_ENUM_STRUCT *info,
                              uint32_t prefmax, uint32_t *total, uint32_t type, char *domain,
                              uint32_t *resume) {
    uint32_t st = I_BrowserrServerEnumEx(server, transport, client, info, prefmax, total, type,
                                         domain, nullptr);
    if (resume)
        *resume = 0;
    return st;
}

uint32_t I_BrowserrDebugCall(char *, uint32_t, uint32_t) {
    return kNotSupported;
}

uint32_t I_BrowserrQueryOtherDomains(char *, SERVER_ENUM_STRUCT *info, uint32_t *total) {
    if (!Scnts || !(shm_get32(Scnts + SC_SERVERROLE) & kPrimaryController))
        return kNotPrimary;
    if (info->Level != 100)
        return kBadLevel;
    // No list of other domains is kept: the structure goes back as the client sent it.
    *total = 0;
    return 0;
}

uint32_t I_BrowserrResetNetlogonState(char *) {
    return 0;
}

uint32_t I_BrowserrDebugTrace(char *, char *) {
    return kNotSupported;
}

uint32_t I_BrowserrQueryStatistics(char *, BROWSER_STATISTICS **stats) {
    auto *s = static_cast<BROWSER_STATISTICS *>(lmcalloc(1, sizeof(BROWSER_STATISTICS)));
    if (!s)
        return kNoMemory;
    if (Scnts) {
        const unsigned char *a = Scnts + SC_BROWSERSTATS;
        LARGE_INTEGER t;
        RtlSecondsSince1970ToTime(int32_t(shm_get32(a)), &t);
        s->StatisticsStartTime = uint64_t(t.QuadPart);
        s->NumberOfServerAnnouncements = get64(a + 8);
        s->NumberOfDomainAnnouncements = get64(a + 16);
        for (int i = 0; i < 15; i++)
            s->Counts[i] = shm_get32(a + 24 + 4 * i);
        s->NumberOfMissedGetBrowserServerListRequests = get64(a + 84);
    }
    *stats = s;
    return 0;
}

uint32_t I_BrowserrResetStatistics(char *) {
    if (Scnts) {
        memset(Scnts + SC_BROWSERSTATS, 0, SC_BROWSERSTATS_SIZE);
        shm_put32(Scnts + SC_BROWSERSTATS, ProcessStart);
    }
    return 0;
}

uint32_t NetrBrowserStatisticsClear(char *) {
    return 0;
}

uint32_t NetrBrowserStatisticsGet(char *, uint32_t, BROWSER_STATISTICS_STRUCT *) {
    return 0;
}

uint32_t I_BrowserrSetNetlogonState(char *, char *, char *, uint32_t) {
    return kNotSupported;
}

uint32_t I_BrowserrQueryEmulatedDomains(char *, BROWSER_EMULATED_DOMAIN_CONTAINER *) {
    return kNotSupported;
}

uint32_t I_BrowserrServerEnumEx(char *, char *, char *, SERVER_ENUM_STRUCT *info, uint32_t,
                                uint32_t *total, uint32_t type, char *domain, char *) {
    return server_enum(info, total, type, domain);
}

} // namespace brmgr
