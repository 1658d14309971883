// NetLogviewEventLogDetail over 10,000 records (the message library chosen by log and source,
// the record's strings as insertions, the parameter texts of msobjs.dll expanded for the System
// and Security logs), against the generated message libraries; beside it, in the same run, the
// baseline of FormatMessage alone of the same messages and insertions. Good: above 20,000
// records a second.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/messages.h"
#include "netstub/elfapi.h"

namespace {

constexpr int kRecords = 10000;

void put16(std::vector<uint8_t> &r, size_t at, uint16_t v) {
    r[at] = uint8_t(v);
    r[at + 1] = uint8_t(v >> 8);
}

void put32(std::vector<uint8_t> &r, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        r[at + i] = uint8_t(v >> (8 * i));
}

// An event record in the read layout: the fixed 56 bytes, source, computer, strings, length.
std::vector<uint8_t> Record(uint32_t id, const char *source,
                            const std::vector<std::string> &strings) {
    std::vector<uint8_t> r(56);
    auto put = [&](const std::string &t) {
        r.insert(r.end(), t.begin(), t.end());
        r.push_back(0);
    };
    put(source);
    put("TESTSRV");
    uint32_t offset = uint32_t(r.size());
    for (const std::string &s : strings)
        put(s);
    while (r.size() % 4)
        r.push_back(0);
    r.resize(r.size() + 4);
    put32(r, 0, uint32_t(r.size()));
    put32(r, 20, id);
    put16(r, 26, uint16_t(strings.size()));
    put32(r, 36, offset);
    put32(r, r.size() - 4, uint32_t(r.size()));
    return r;
}

// One kind of record of the mix: its log, library, id and strings.
struct Kind {
    const char *log, *library, *source;
    uint32_t id;
    std::vector<std::string> strings;
};

const std::vector<Kind> &Kinds() {
    static const std::vector<Kind> kinds = {
        {"System", "netmsg.dll", "SERVER", 3002, {"\\PIPE\\SRVSVC", "5", "a read failed"}},
        {"Security",
         "msaudite.dll",
         "Security",
         560,
         {"Security", "File", "C:\\SHARE\\DOC.TXT", "-", "", "", "", "", "", "", "", "", "",
          "%%1537 %%1538"}},
        {"System", "alertraise.dll", "BROWSER", 0x40001F62, {"\\Device\\NetBT_nbv0"}},
    };
    return kinds;
}

// The installation root the message libraries are found from: lanman.ini naming them.
struct Root {
    std::string dir;
    Root() {
        char tmpl[] = "/tmp/elfdetail_bench.XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        setenv("OZK_ROOT", dir.c_str(), 1);
        if (FILE *ini = fopen((dir + "/lanman.ini").c_str(), "w")) {
            fprintf(ini, "[ozkserver]\ndll_dir = %s\n", MSG_DLL_DIR);
            fclose(ini);
        }
    }
    ~Root() {
        unlink((dir + "/lanman.ini").c_str());
        rmdir(dir.c_str());
    }
};

void BM_BaselineFormatMessage10000(benchmark::State &state) {
    Root root;
    std::vector<std::vector<const char *>> args;
    for (const Kind &k : Kinds()) {
        std::vector<const char *> a(20, "");
        for (size_t i = 0; i < k.strings.size(); i++)
            a[i] = k.strings[i].c_str();
        args.push_back(a);
    }
    char text[2048];
    for (auto _ : state) {
        for (int i = 0; i < kRecords; i++) {
            size_t k = size_t(i) % Kinds().size();
            uint32_t n = FormatMessage(0x38FF, Kinds()[k].library, Kinds()[k].id, 0, text,
                                       sizeof text, args[k].data());
            if (n == 0)
                state.SkipWithError("FormatMessage found no text");
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_BaselineFormatMessage10000)->Unit(benchmark::kMillisecond);

void BM_DetailOf10000Records(benchmark::State &state) {
    Root root;
    std::vector<std::vector<uint8_t>> records;
    std::vector<void *> details;
    for (const Kind &k : Kinds()) {
        records.push_back(Record(k.id, k.source, k.strings));
        void *d = nullptr;
        NetElfOpenEventLogDetail(k.log, &d);
        details.push_back(d);
    }
    char text[2048];
    uint32_t length = 0, full = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRecords; i++) {
            size_t k = size_t(i) % records.size();
            uint32_t rc = NetLogviewEventLogDetail(details[k], records[k].data(), text, sizeof text,
                                                   nullptr, &length, &full);
            if (rc != 0)
                state.SkipWithError("a detail failed");
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    for (void *&d : details)
        NetElfCloseEventLogDetail(&d);
}
BENCHMARK(BM_DetailOf10000Records)->Unit(benchmark::kMillisecond);

} // namespace
