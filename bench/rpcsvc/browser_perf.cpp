// The browser's server enumeration over a browse list of 1000 servers, as the manager answers it
// once the control message has come back: I_BrowserrServerEnum at levels 100 and 101 for every
// type and for a type that keeps one in ten (baseline: parsing the same answer alone). The
// control-message layer is a fake that hands back the prepared answer. A plain program, never
// registered with CTest.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "browser/brsvc.h"
#include "core/alloc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "srvsmb/entry.h"
#include "srvsmb/srvmain.h"
#include "srvtrans/srvenum.h"

namespace {

using namespace browser;

std::vector<unsigned char> Answer;

int fake_send(int, const McpPiece *, const uint32_t *) {
    return 0;
}
const McpReply *fake_reply() {
    static McpReply r;
    r = McpReply{};
    r.length = int32_t(Answer.size());
    r.payload = Answer.data();
    return &r;
}

double now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

template <typename F> double median_us(int runs, F f) {
    std::vector<double> t;
    for (int i = 0; i < runs; i++) {
        double a = now_us();
        f();
        t.push_back(now_us() - a);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// 1000 entries: names SRV0000..SRV0999, comments of 15 to 38 characters, one in ten with 0x8000.
void make_answer() {
    for (int i = 0; i < 1000; i++) {
        unsigned char head[36] = {};
        snprintf(reinterpret_cast<char *>(head + 8), 16, "SRV%04d", i);
        head[24] = 4;
        head[25] = 10;
        shm_put32(head + 28, i % 10 == 0 ? 0x9003 : 0x1003);
        Answer.insert(Answer.end(), head, head + 36);
        std::string c = "server number " + std::to_string(i) + std::string(size_t(i % 21), 'x');
        Answer.insert(Answer.end(), c.begin(), c.end());
        Answer.push_back(0);
    }
}

uint32_t enumerate(uint32_t level, uint32_t type) {
    SERVER_ENUM_STRUCT info = {};
    info.Level = level;
    uint32_t total = 0;
    uint32_t st = brmgr::I_BrowserrServerEnum(nullptr, nullptr, nullptr, &info, 0xFFFFFFFF, &total,
                                              type, nullptr, nullptr);
    if (info.ServerInfo.Level101) {
        lmfree(info.ServerInfo.Level101->Buffer);
        lmfree(info.ServerInfo.Level101);
    }
    return st == 0 ? total : 0;
}

} // namespace

int main() {
    std::vector<unsigned char> sc(SCNTS_SIZE);
    Scnts = sc.data();
    Scnts[SC_FLAGS] = 0x04;
    srvenum_mcp = {fake_send, fake_reply};
    make_answer();
    const int runs = 301;
    size_t parsed = 0;
    double base = median_us(runs, [&] {
        int status;
        parsed = srvenum_parse(Answer.data(), uint32_t(Answer.size()), &status).size();
    });
    uint32_t n100 = 0, n101 = 0, nfilter = 0;
    double l100 = median_us(runs, [&] { n100 = enumerate(100, 0xFFFFFFFF); });
    double l101 = median_us(runs, [&] { n101 = enumerate(101, 0xFFFFFFFF); });
    double filt = median_us(runs, [&] { nfilter = enumerate(101, 0x8000); });
    printf("browse list of %zu entries, %zu bytes; medians of %d runs\n", parsed, Answer.size(),
           runs);
    printf("%-44s %10.1f us  1.00\n", "parse the answer (baseline)", base);
    printf("%-44s %10.1f us  %.2f  (%u records)\n", "I_BrowserrServerEnum level 100, every type",
           l100, l100 / base, n100);
    printf("%-44s %10.1f us  %.2f  (%u records)\n", "I_BrowserrServerEnum level 101, every type",
           l101, l101 / base, n101);
    printf("%-44s %10.1f us  %.2f  (%u records)\n", "I_BrowserrServerEnum level 101, type 0x8000",
           filt, filt / base, nfilter);
    Scnts = nullptr;
    return n100 == 1000 && n101 == 1000 && nfilter == 100 ? 0 : 1;
}
