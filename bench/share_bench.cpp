// Share database: Share_match over 1000 shares in each mode.
#include "secstore/share.h"

#include "core/ini.h"
#include "core/inikeys.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// Rebuilds the 1000 shares for the requested mode on each call, while the scratch root is made
// once and reused.
void setup(bool mapped) {
    static std::string root = [] {
        char tmpl[] = "/tmp/sharebench.XXXXXX";
        std::string d = mkdtemp(tmpl);
        setenv("OZK_ROOT", d.c_str(), 1);
        mkdir((d + "/datafiles").c_str(), 0755);
        return d;
    }();
    // Written before the close and reopen, so that the database is opened under the new setting.
    Ini_kadd(INI_MAPSHAREBLOB, mapped ? "yes" : "no");
    Share_close();
    Share_open(SHARE_OPEN_CREATE);
    for (int i = 0; i < 1000; i++) {
        SHAREENTRY e;
        memset(&e, 0, sizeof e);
        snprintf(e.sharename, sizeof e.sharename, "share%d", i);
        strcpy(e.physname, "/srv/data");
        Share_write_new(&e, 0);
    }
}

void BM_ShareMatch(benchmark::State &state) {
    bool mapped = state.range(0) != 0;
    setup(mapped);
    SHAREENTRY e;
    char name[16];
    int i = 0;
    for (auto _ : state) {
        // Names are stored in lower case and looked up in upper case, so each hit depends on
        // matching without regard to case. The index returns to 0 after 999, and formatting the
        // name is part of the measured time.
        snprintf(name, sizeof name, "SHARE%d", i++ % 1000);
        if (Share_match(name, &e) != 1)
            state.SkipWithError("not found");
    }
    state.SetLabel(mapped ? "mapped" : "read/write");
}
BENCHMARK(BM_ShareMatch)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace
