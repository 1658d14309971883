// The remote-boot database on a 10,000-line rpl.map: an add, a change and a delete (each one
// pass over the file and one replacement), a whole enumeration (the stream kept between calls),
// and as the baseline a plain copy of the file with its sync, the least a replacement costs.
#include "core/ini.h"
#include "core/rpl.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

constexpr int kLines = 10000;
std::string dir, map;

void setup() {
    if (!dir.empty())
        return;
    char tmpl[] = "/tmp/rplbench.XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("OZK_ROOT", dir.c_str(), 1);
    mkdir((dir + "/rpl").c_str(), 0755);
    FILE *f = fopen((dir + "/lanman.ini").c_str(), "w");
    fputs("[remoteboot]\n", f);
    fclose(f);
    map = dir + "/rpl/rpl.map";
    f = fopen(map.c_str(), "w");
    fputs("000000000000 ProfileLine ~ boot.cfg fit ~ ~ ~ ~ ,,, dos r1 ~ DOS ~ ~ ~ ~\n", f);
    for (int i = 0; i < kLines - 1; i++)
        fprintf(f, "02608C%06X WS%05d F dos.cnf fit S ~ ~ ~ ,,, ~ tcp ~ DOS a~comment ~ ~ ~\n", i,
                i);
    fclose(f);
    Ini_recheck();
}

RplWkstaRec record(const char *name) {
    RplWkstaRec w = {};
    strcpy(w.adapter, "02608CFFFFFF");
    snprintf(w.name, sizeof w.name, "%s", name);
    w.code2 = w.code5 = 'F';
    strcpy(w.text3, "dos.cnf");
    strcpy(w.text4, "fit");
    strcpy(w.text11, "tcp");
    strcpy(w.profile, "DOS");
    return w;
}

void BM_CopyBaseline(benchmark::State &state) {
    setup();
    std::string copy = map + ".copy";
    for (auto _ : state) {
        FILE *in = fopen(map.c_str(), "r");
        int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0)
            benchmark::DoNotOptimize(write(out, buf, n));
        fsync(out);
        close(out);
        fclose(in);
        rename(copy.c_str(), (map + ".other").c_str());
    }
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);

// An add and the delete of the same record: two passes and two replacements.
void BM_AddDelete(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        RplWkstaRec w = record("BENCHWS");
        if (RplWksta_add(&w) != 0 || RplWksta_delete("BENCHWS") != 0)
            state.SkipWithError("add or delete failed");
    }
}
BENCHMARK(BM_AddDelete)->Unit(benchmark::kMillisecond);

// A change of the last line.
void BM_Change(benchmark::State &state) {
    setup();
    char name[16];
    snprintf(name, sizeof name, "WS%05d", kLines - 2);
    for (auto _ : state) {
        RplWkstaRec w = record(name);
        if (RplWksta_setinfo(name, &w) != 0)
            state.SkipWithError("change failed");
    }
}
BENCHMARK(BM_Change)->Unit(benchmark::kMillisecond);

// Every workstation, one call each.
void BM_EnumerateAll(benchmark::State &state) {
    setup();
    for (auto _ : state) {
        RplWkstaRec w;
        int n = 0;
        for (int32_t i = 0; i >= 0; n++)
            if (RplWksta_enum(&w, &i) != 0) {
                state.SkipWithError("enumeration failed");
                break;
            }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_EnumerateAll)->Unit(benchmark::kMillisecond);

} // namespace
