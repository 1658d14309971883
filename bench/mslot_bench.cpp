// Datagrams per second that the running ozk.ctrl (in the test bed) routes from UDP 138 into a
// local mailslot that a reader thread drains, and how fast its listener answers a session
// request meanwhile. Root only.
#include <benchmark/benchmark.h>

#include "bed/ozkbed.h"
#include "core/mailslot.h"
#include "core/ozkintel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

// Sends bursts of one prebuilt datagram to port 138 on the loopback and counts what comes out of
// the mailslot at the other end. The benchmark starts the test bed on first use, creates the slot
// and only then the reader thread, which shares the slot handle, the received counter and the stop
// flag with it. After each burst a client session is timed on this monotonic clock. At the end the
// sender waits for the reader to catch up, stops and joins it, and then works out the rates.
double now_us() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Kept between calls of the benchmark; a failed start resets it, so that the next call tries
// again.
std::unique_ptr<ozkbed::Bed> bed;

// NetBIOS first-level encoding: the name is cut or padded with spaces to 15 bytes, the suffix is
// the 16th, and each byte becomes two letters from 'A' on, high half first. 'T' (0x54) becomes
// "FE". With the length byte 32 and the closing zero the result has 34 bytes.
std::string encode(const char *name15, unsigned char suffix) {
    unsigned char n[16];
    memset(n, ' ', 16);
    memcpy(n, name15, strnlen(name15, 15));
    n[15] = suffix;
    std::string out(1, (char)32);
    for (int i = 0; i < 16; i++) {
        out += (char)('A' + (n[i] >> 4));
        out += (char)('A' + (n[i] & 15));
    }
    out += '\0';
    return out;
}

// A direct unique datagram to TESTSRV<00> carrying a mailslot write of 64 bytes.
std::vector<unsigned char> datagram() {
    const std::string slot = "\\MAILSLOT\\BENCH";
    // Room for the slot name and its null, rounded up to a multiple of 4 so that the data starts
    // aligned: an end at 86 would move to 88.
    std::vector<unsigned char> smb((MSSMB_NAME + slot.size() + 1 + 3) & ~size_t(3), 0);
    size_t off = smb.size();
    smb.resize(off + 64, 'd');
    memcpy(smb.data(), "\xFFSMB", 4);
    smb[MSSMB_COMMAND] = MSSMB_CMD_TRANSACTION;
    SmbTransWords w;
    memset(&w, 0, sizeof w);
    w.wordcount = 17;
    // The total and the count in this message are equal, so the transaction is complete in one
    // datagram.
    w.tdscnt = w.dscnt = 64;
    w.dsoff = (uint16_t)off;
    w.suwcnt = 3;
    w.setup[0] = 1;
    w.setup[2] = 2;
    OZKintel_pack(&w, 9, smb.data() + MSSMB_WORDS);
    memcpy(smb.data() + MSSMB_NAME, slot.c_str(), slot.size() + 1);
    std::string src = encode("BENCHPC", 0), dst = encode("TESTSRV", 0);
    std::vector<unsigned char> d = {0x10, 0x02, 0x12, 0x34, 127, 0, 0, 1, 0x04, 0x01};
    size_t len = src.size() + dst.size() + smb.size();
    // High byte first; the length covers both encoded names and the SMB but not the header, so 300
    // goes out as 01 2C. The two zeros that follow are the packet offset of an unfragmented
    // datagram.
    d.push_back((unsigned char)(len >> 8));
    d.push_back((unsigned char)len);
    d.push_back(0);
    d.push_back(0);
    d.insert(d.end(), src.begin(), src.end());
    d.insert(d.end(), dst.begin(), dst.end());
    d.insert(d.end(), smb.begin(), smb.end());
    return d;
}

std::atomic<long> received{0};
std::atomic<bool> stop_reader{false};
int slot_handle = -1;

// The read has a finite timeout so that the loop gets back to the stop flag when no message comes.
// The buffer matches the 256-byte message limit the slot is created with.
void *reader(void *) {
    char b[256];
    while (!stop_reader.load()) {
        uint16_t got = 0, size = 0, prio = 0;
        if (DosReadMailslot(slot_handle, b, &got, &size, &prio, 100) == 0)
            received++;
    }
    return nullptr;
}

void BM_DatagramsIntoMailslot(benchmark::State &state) {
    if (geteuid() != 0) {
        state.SkipWithError("needs root");
        return;
    }
    if (!bed) {
        if (!ozkbed::enter()) {
            state.SkipWithError("cannot enter namespaces");
            return;
        }
        ozkbed::Config cfg;
        cfg.server = ozkbed::programs().fakesrv.empty() ? ozkbed::Config::REAL
                                                        : ozkbed::Config::FAKE;
        cfg.set_ini("ozkserver", "debug", "no");
        bed = std::make_unique<ozkbed::Bed>(cfg);
        std::string why;
        if (!bed->start(&why)) {
            state.SkipWithError(why.c_str());
            bed.reset();
            return;
        }
    }
    // The name has to be the one datagram() writes into the SMB.
    if (DosMakeMailslot("\\MAILSLOT\\BENCH", 256, 65000, &slot_handle) != 0) {
        state.SkipWithError("no mailslot");
        return;
    }
    pthread_t th;
    pthread_create(&th, nullptr, reader, nullptr);
    std::vector<unsigned char> d = datagram();
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(138);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const int burst = (int)state.range(0);
    long sent = 0;
    std::vector<double> answers;
    double t0 = now_us();
    for (auto _ : state) {
        for (int i = 0; i < burst; i++) {
            if (sendto(s, d.data(), d.size(), 0, (struct sockaddr *)&to, sizeof to) > 0)
                sent++;
            // Paced a little, so that the socket buffers in between do not decide the result.
            if (i % 50 == 49)
                usleep(1000);
        }
        // The listener meanwhile: a session request and its answer.
        double a0 = now_us();
        ozkbed::Client c("BENCHCLI");
        // 0x82 is the positive session response; other answers add no sample.
        if (c.answer == 0x82)
            answers.push_back(now_us() - a0);
    }
    long want = sent;
    // This wait is part of secs, so a lost datagram makes it run to its limit and lowers
    // routed_per_s as well.
    ozkbed::wait_for([&] { return received.load() >= want; }, 3000);
    double secs = (now_us() - t0) / 1e6;
    stop_reader = true;
    // The reader has to be gone before the slot it reads is deleted.
    pthread_join(th, nullptr);
    close(s);
    DosDeleteMailslot(slot_handle);
    state.counters["routed_per_s"] = double(received.load()) / secs;
    state.counters["lost"] = double(sent - received.load());
    if (!answers.empty()) {
        std::sort(answers.begin(), answers.end());
        // For an even count this is the upper of the two middle values: of 20 answers, the
        // eleventh.
        state.counters["listener_p50_us"] = answers[answers.size() / 2];
        state.counters["listener_max_us"] = answers.back();
    }
}
BENCHMARK(BM_DatagramsIntoMailslot)
    ->Arg(1000)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
