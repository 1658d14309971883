// The NT-style enumerations against a running server, driven by enum32_perf.py inside the test
// bed: NetShareEnum32 level 2 of every share, or I_BrowserServerEnum level 101 of every entry of
// the browse list, each round beside its baseline on the same server and the same binding path:
// NetShareGetInfo32 level 2 of one share, or I_BrowserServerEnum of a type only one entry has.
// Rounds are interleaved (baseline, case, baseline, case ...) so that both see the same machine.
// A plain program, never registered with CTest.
//
//     enum32_perf shares|browser SERVER USER DOMAIN ROUNDS [SHARE|TYPE] < PASSWORD
//
// The logon password is the first line of standard input.
// Prints "entries=N case_us=MEDIAN base_us=MEDIAN case_min_us=N case_max_us=N" or "error=...".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/wksta.h"
#include "netstub/brclient.h"
#include "netstub/netapibuf.h"
#include "netstub/srvsvc32.h"

namespace {

double now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One call: its status and the entries it returned.
struct Result {
    uint32_t rc = 0, entries = 0;
};

Result share_enum(const char *server) {
    uint8_t *buf = nullptr;
    uint32_t read = 0, total = 0, resume = 0;
    Result r;
    r.rc = NetShareEnum32(server, 2, &buf, 0xFFFFFFFF, &read, &total, &resume);
    r.entries = read;
    NetApiBufferFree(buf);
    return r;
}

Result share_get(const char *server, const char *share) {
    uint8_t *buf = nullptr;
    Result r;
    r.rc = NetShareGetInfo32(server, share, 2, &buf);
    r.entries = buf ? 1 : 0;
    NetApiBufferFree(buf);
    return r;
}

Result browser_enum(const char *server, uint32_t type) {
    uint8_t *buf = nullptr;
    uint32_t read = 0, total = 0, resume = 0;
    Result r;
    r.rc = I_BrowserServerEnum(server, nullptr, nullptr, 101, &buf, 0xFFFFFFFF, &read, &total, type,
                               nullptr, &resume);
    r.entries = read;
    if (r.rc == 0 || r.rc == 234)
        NetApiBufferFree(buf);
    return r;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: enum32_perf shares|browser SERVER USER DOMAIN ROUNDS "
                        "[SHARE|TYPE] < PASSWORD\n");
        return 2;
    }
    std::string what = argv[1], user = argv[3], dom = argv[4];
    const char *server = argv[2];
    int rounds = atoi(argv[5]);
    std::string one = argc > 6 ? argv[6] : "";
    char line[256] = {};
    if (!fgets(line, sizeof line, stdin))
        line[0] = 0;
    line[strcspn(line, "\r\n")] = 0;
    std::string pw = line;
    explicit_bzero(line, sizeof line);
    uint32_t uid = 0;
    char srv[] = "";
    char ws[17];
    getwkstaname(ws);
    ws[15] = 0;
    int lrc = logoninfo(&user[0], &uid, &pw[0], srv, &dom[0], ws, LOGON_SET);
    explicit_bzero(&pw[0], pw.size());
    if (lrc != 0) {
        printf("error=logon_%d\n", lrc);
        return 1;
    }
    auto run_case = [&]() {
        return what == "shares" ? share_enum(server) : browser_enum(server, 0xFFFFFFFF);
    };
    auto run_base = [&]() {
        return what == "shares" ? share_get(server, one.c_str())
                                : browser_enum(server, uint32_t(strtoul(one.c_str(), nullptr, 0)));
    };
    // The first calls connect and bind: not timed.
    Result c = run_case(), b = run_base();
    if (c.rc != 0 || b.rc != 0 || b.entries != 1) {
        printf("error=first_calls case_rc=%u case_entries=%u base_rc=%u base_entries=%u\n", c.rc,
               c.entries, b.rc, b.entries);
        return 1;
    }
    std::vector<double> tc, tb;
    for (int i = 0; i < rounds; i++) {
        double t = now_us();
        Result rb = run_base();
        tb.push_back(now_us() - t);
        t = now_us();
        Result rc = run_case();
        tc.push_back(now_us() - t);
        if (rb.rc != 0 || rc.rc != 0 || rc.entries != c.entries) {
            printf("error=round_%d case_rc=%u case_entries=%u base_rc=%u\n", i, rc.rc, rc.entries,
                   rb.rc);
            return 1;
        }
    }
    printf("entries=%u case_us=%.0f base_us=%.0f case_min_us=%.0f case_max_us=%.0f\n", c.entries,
           median(tc), median(tb), *std::min_element(tc.begin(), tc.end()),
           *std::max_element(tc.begin(), tc.end()));
    return 0;
}
