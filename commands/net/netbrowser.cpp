// net browser: lists the domains the browse masters know or, with /DOMAIN:d, the servers of
// domain d. The computer browser of the domain's controller is asked through each of the
// controller's transports and the answers are merged; when no transport answers, the LAN
// Manager server enumeration is asked instead.
#include "net/handlers.h"
#include "net/netapi_seam.h"
#include "net/netbrowser.h"
#include "net/netcmd.h"

#include "codeset/qvulang.h"
#include "core/netapi.h"
#include "core/netbios.h"
#include "rpcifs/wkssvc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

constexpr unsigned ERR_NO_MEMORY = 8;
constexpr unsigned ERR_MORE_DATA = 234;
constexpr unsigned ERR_NO_MORE_ITEMS = 259;
constexpr unsigned ERR_SERVICE_NOT_STARTED = 2184;
constexpr unsigned MSG_NO_BROWSER = 6507;
constexpr unsigned MSG_BAD_SWITCH_VALUE = 3505;
constexpr uint32_t ALL_SERVERS = 0xFFFFFFFFu, DOMAIN_ENUM = 0x80000000u;
constexpr uint32_t ONE_ANSWER = 65535;

bool answered(uint32_t err) {
    return err == 0 || err == ERR_MORE_DATA || err == ERR_NO_MORE_ITEMS;
}

// The first /DOMAIN switch's value, or null without one; a value that is no domain name ends
// the command.
char *domain_switch() {
    for (int i = 0; SwitchList[i]; ++i) {
        char *sw = SwitchList[i];
        if (strncmp(sw, "/DOMAIN", 7) != 0 || (sw[7] && sw[7] != ':'))
            continue;
        if (sw[7] != ':' || !sw[8] || !IsDomainname(sw + 8))
            ErrorExit(MSG_BAD_SWITCH_VALUE);
        return sw + 8;
    }
    return nullptr;
}

// The buffers the merged entries point into, freed when the command ends however it ends.
struct Answers {
    std::vector<void *> buffers;
    MergedList merged{nullptr, 0, 0};
    ~Answers() {
        for (void *b : buffers)
            net_api->NetApiBufferFree(b);
        mergeList_free(&merged);
    }
};

struct TransportList {
    void *buf = nullptr;
    ~TransportList() { net_api->NetApiBufferFree(buf); }
};

// Without regard to case; names differing in case only keep a fixed order beside each other.
int by_name(const void *a, const void *b) {
    const char *x = *static_cast<const char *const *>(a);
    const char *y = *static_cast<const char *const *>(b);
    int c = strcasecmp(x, y);
    return c ? c : strcmp(x, y);
}

void print_names(std::vector<const char *> &names) {
    qsort(names.data(), names.size(), sizeof names[0], by_name);
    unsigned col = 0;
    for (const char *n : names) {
        std::string copy = n;
        ClientToServerNString(copy.data(), 0);
        printf("%-24.24s ", copy.c_str());
        if (++col == 3) {
            putchar('\n');
            col = 0;
        }
    }
    if (col)
        putchar('\n');
    fflush(stdout);
}

} // namespace

extern "C" {

uint32_t mergeList(MergedList *list, const browser::SERVER_INFO_101 *entries, uint32_t count) {
    if (!count)
        return 0;
    if (!list->entries) {
        list->entries = static_cast<browser::SERVER_INFO_101 *>(
            malloc((size_t)count * sizeof(browser::SERVER_INFO_101)));
        if (!list->entries)
            ErrorExit(ERR_NO_MEMORY);
        memcpy(list->entries, entries, (size_t)count * sizeof *entries);
        list->count = list->size = count;
        return count;
    }
    if (list->size - list->count < count) {
        uint64_t want = (uint64_t)list->count + count;
        void *grown = want > UINT32_MAX
                          ? nullptr
                          : realloc(list->entries, (size_t)want * sizeof(browser::SERVER_INFO_101));
        if (!grown)
            ErrorExit(ERR_NO_MEMORY);
        list->entries = static_cast<browser::SERVER_INFO_101 *>(grown);
        list->size = (uint32_t)want;
    }
    // The names the list held before this call, looked up at once rather than entry by entry.
    std::unordered_set<std::string_view> known;
    try {
        known.reserve(list->count);
        for (uint32_t i = 0; i < list->count; ++i)
            known.insert(list->entries[i].sv101_name ? list->entries[i].sv101_name : "");
    } catch (const std::bad_alloc &) {
        ErrorExit(ERR_NO_MEMORY);
    }
    uint32_t added = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = entries[i].sv101_name ? entries[i].sv101_name : "";
        if (known.count(name))
            continue;
        list->entries[list->count++] = entries[i];
        added++;
    }
    return added;
}

void mergeList_free(MergedList *list) {
    free(list->entries);
    *list = MergedList{nullptr, 0, 0};
}

void browse_all(void) {
    const char *domain = domain_switch();
    char dc[18];
    if (unsigned err = GetDCNameForQuery(dc, sizeof dc, domain))
        ErrorExit(err);
    const uint32_t type = domain ? ALL_SERVERS : DOMAIN_ENUM;

    Answers a;
    bool any = false;
    {
        TransportList t;
        uint32_t read = 0, total = 0, resume = 0;
        uint8_t *tbuf = nullptr;
        uint32_t err =
            net_api->NetWkstaTransportEnum(dc, 0, &tbuf, 0xFFFFFFFFu, &read, &total, &resume);
        t.buf = tbuf;
        if (answered(err) && tbuf) {
            auto *tr = reinterpret_cast<wkssvc::WKSTA_TRANSPORT_INFO_0 *>(tbuf);
            for (uint32_t i = 0; i < read; ++i) {
                uint8_t *sbuf = nullptr;
                uint32_t sread = 0, stotal = 0;
                uint32_t e = net_api->I_BrowserServerEnum(dc, tr[i].wkti0_transport_name,
                                                          getozkname(), 101, &sbuf, ONE_ANSWER,
                                                          &sread, &stotal, type, nullptr, nullptr);
                if (sbuf)
                    a.buffers.push_back(sbuf);
                if (e == ERR_SERVICE_NOT_STARTED)
                    ErrorExit(MSG_NO_BROWSER);
                if (!answered(e))
                    continue;
                any = true;
                if (sbuf)
                    mergeList(&a.merged, reinterpret_cast<browser::SERVER_INFO_101 *>(sbuf), sread);
            }
        }
    }

    std::vector<const char *> names;
    if (any) {
        for (uint32_t i = 0; i < a.merged.count; ++i)
            names.push_back(a.merged.entries[i].sv101_name ? a.merged.entries[i].sv101_name : "");
    } else {
        uint16_t read = 0, total = 0;
        unsigned err =
            net_api->NetServerEnum2(dc, 1, BigBuf, NET_BIGBUFSIZE, &read, &total, type, nullptr);
        if (err == ERR_SERVICE_NOT_STARTED)
            ErrorExit(MSG_NO_BROWSER);
        if (!answered(err))
            ErrorExit(err);
        // The records lie in BigBuf: never more than it holds.
        uint32_t fit = NET_BIGBUFSIZE / sizeof(server_info_1);
        if (read > fit)
            read = (uint16_t)fit;
        auto *s = reinterpret_cast<server_info_1 *>(BigBuf);
        for (uint16_t i = 0; i < read; ++i) {
            s[i].sv1_name[15] = '\0';
            names.push_back(s[i].sv1_name);
        }
    }
    if (names.empty()) {
        PrintNL();
        InfoPrint(3683);
    } else {
        print_names(names);
    }
    InfoSuccess();
}

} // extern "C"
