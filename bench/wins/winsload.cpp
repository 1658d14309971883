// A name-service load sender on raw UDP for bench/wins/run.py: threads each with a socket of its
// own keep a window of requests outstanding at a name server and count the answers, with the time
// from each request to its final answer (a WACK only moves the request's deadline).
//
//   winsload SERVER SOURCE register PREFIX FIRST COUNT [WINDOW]
//       registers PREFIX + FIRST .. FIRST+COUNT-1 (unique <20>, at SOURCE) from one socket, at most
//       WINDOW (up to 512) at once;
//   winsload SERVER SOURCE query PREFIX COUNT SECONDS THREADS [WINDOW]
//       queries names PREFIX + 0 .. COUNT-1 in turn for SECONDS;
//   winsload SERVER SOURCE bquery NAME SUFFIX SECONDS THREADS [WINDOW]
//       queries NAME<SUFFIX> with the broadcast flag: answered by the host's provider itself.
//
// One line is printed: "sent N final N positive N lost N seconds S rate R p50_us X p99_us Y"
// (rate: final answers per second).
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum { OP_QUERY = 0, OP_REGISTER = 5, OP_WACK = 7 };

struct Job {
    in_addr server{}, source{};
    int opcode = OP_QUERY;
    bool broadcast = false;
    std::string prefix; // names are prefix + number, or the one name of bquery
    unsigned suffix = 0x20;
    long first = 0, count = 0; // the names' numbers
    double seconds = 0;        // 0: each name once
    unsigned window = 16;
};

struct Result {
    long sent = 0, final_ = 0, positive = 0, lost = 0;
    std::vector<uint32_t> latency_us;
};

std::string name_of(const Job &j, long k) {
    if (j.seconds > 0 && j.opcode == OP_QUERY && j.broadcast)
        return j.prefix;
    char num[24];
    snprintf(num, sizeof num, "%06ld", k);
    return (j.prefix + num).substr(0, 15);
}

// The request packet as nbns.py makes it: RD set, B when asked, one additional record for a
// registration.
size_t build(const Job &j, uint16_t xid, const std::string &name, uint8_t *p) {
    uint16_t flags = (uint16_t)(j.opcode << 11 | 0x0100 | (j.broadcast ? 0x0010 : 0));
    uint16_t ar = j.opcode == OP_QUERY ? 0 : 1;
    uint16_t hdr[6] = {htons(xid), htons(flags), htons(1), 0, 0, htons(ar)};
    memcpy(p, hdr, 12);
    size_t o = 12;
    p[o++] = 32;
    char raw[16];
    memset(raw, ' ', 15);
    for (size_t i = 0; i < name.size() && i < 15; i++)
        raw[i] = (char)toupper((unsigned char)name[i]);
    raw[15] = (char)j.suffix;
    for (int i = 0; i < 16; i++) {
        uint8_t c = (uint8_t)raw[i];
        p[o++] = (uint8_t)(0x41 + (c >> 4));
        p[o++] = (uint8_t)(0x41 + (c & 15));
    }
    p[o++] = 0;
    const uint8_t qtail[4] = {0, 0x20, 0, 1};
    memcpy(p + o, qtail, 4);
    o += 4;
    if (ar) {
        const uint8_t rr[16] = {0xC0, 0x0C, 0, 0x20, 0, 1, 0, 4, 0x93, 0xE0, 0, 6, 0x60, 0};
        memcpy(p + o, rr, 14);
        o += 14;
        memcpy(p + o, &j.source.s_addr, 4);
        o += 4;
    }
    return o;
}

struct Slot {
    bool busy = false;
    Clock::time_point sent, deadline;
    int tries = 0;
    long k = 0;
};

void run(const Job &j, long from, long to, long start, Result *r, const std::atomic<bool> *stop) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr = j.source;
    // Room for a whole window of answers at once: a burst of 500 WACKs overflows the default.
    int room = 4 << 20;
    if (s >= 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    if (s < 0 || bind(s, (sockaddr *)&me, sizeof me) != 0) {
        perror("winsload: bind");
        exit(2);
    }
    sockaddr_in to_addr{};
    to_addr.sin_family = AF_INET;
    to_addr.sin_port = htons(137);
    to_addr.sin_addr = j.server;
    // The transaction id is the slot's index plus a generation, so a late answer to an earlier
    // use of the slot is told apart.
    std::vector<Slot> slots(j.window);
    std::vector<uint16_t> gen(j.window, 0);
    long next = start;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(j.seconds));
    uint8_t pkt[600];
    auto send_slot = [&](unsigned i) {
        Slot &sl = slots[i];
        uint16_t xid = (uint16_t)((gen[i] << 9) | i);
        size_t n = build(j, xid, name_of(j, sl.k), pkt);
        sendto(s, pkt, n, 0, (sockaddr *)&to_addr, sizeof to_addr);
        sl.deadline = Clock::now() + std::chrono::seconds(3);
        sl.tries++;
    };
    auto fill = [&](unsigned i) {
        bool more = j.seconds > 0 ? Clock::now() < end && !stop->load() : next < to;
        if (!more)
            return;
        Slot &sl = slots[i];
        sl.busy = true;
        sl.tries = 0;
        sl.k = j.seconds > 0 ? from + (next++ - from) % (to - from) : next++;
        gen[i] = (uint16_t)((gen[i] + 1) & 0x7F);
        sl.sent = Clock::now();
        r->sent++;
        send_slot(i);
    };
    for (unsigned i = 0; i < j.window; i++)
        fill(i);
    for (;;) {
        bool any = false;
        for (auto &sl : slots)
            any |= sl.busy;
        if (!any)
            break;
        pollfd pfd{s, POLLIN, 0};
        poll(&pfd, 1, 50);
        uint8_t buf[1024];
        ssize_t n;
        while ((n = recv(s, buf, sizeof buf, MSG_DONTWAIT)) >= 12) {
            uint16_t xid = (uint16_t)(buf[0] << 8 | buf[1]);
            uint16_t flags = (uint16_t)(buf[2] << 8 | buf[3]);
            unsigned i = xid & 511;
            if (!(flags & 0x8000) || i >= j.window || !slots[i].busy || (xid >> 9) != gen[i])
                continue;
            int op = (flags >> 11) & 15;
            if (op == OP_WACK) {
                slots[i].deadline = Clock::now() + std::chrono::seconds(10);
                continue;
            }
            auto now = Clock::now();
            r->final_++;
            if ((flags & 15) == 0)
                r->positive++;
            r->latency_us.push_back(
                (uint32_t)std::chrono::duration_cast<std::chrono::microseconds>(now - slots[i].sent)
                    .count());
            slots[i].busy = false;
            fill(i);
        }
        auto now = Clock::now();
        for (unsigned i = 0; i < j.window; i++) {
            Slot &sl = slots[i];
            if (!sl.busy || now < sl.deadline)
                continue;
            if (sl.tries < 3 && (j.seconds == 0 || now < end)) {
                send_slot(i);
            } else {
                r->lost++;
                sl.busy = false;
                fill(i);
            }
        }
    }
    close(s);
}

int usage() {
    fprintf(stderr, "usage: winsload SERVER SOURCE register PREFIX FIRST COUNT [WINDOW]\n"
                    "       winsload SERVER SOURCE query PREFIX COUNT SECONDS THREADS [WINDOW]\n"
                    "       winsload SERVER SOURCE bquery NAME SUFFIX SECONDS THREADS [WINDOW]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 6)
        return usage();
    Job j;
    if (inet_pton(AF_INET, argv[1], &j.server) != 1 || inet_pton(AF_INET, argv[2], &j.source) != 1)
        return usage();
    std::string mode = argv[3];
    j.prefix = argv[4];
    unsigned threads = 1;
    int wi;
    if (mode == "register" && argc >= 7) {
        j.opcode = OP_REGISTER;
        j.first = atol(argv[5]);
        j.count = atol(argv[6]);
        wi = 7;
    } else if ((mode == "query" || mode == "bquery") && argc >= 8) {
        j.broadcast = mode == "bquery";
        if (j.broadcast) {
            j.suffix = (unsigned)strtoul(argv[5], nullptr, 0);
            j.count = 1;
        } else {
            j.count = atol(argv[5]);
        }
        j.seconds = atof(argv[6]);
        threads = (unsigned)atoi(argv[7]);
        wi = 8;
    } else {
        return usage();
    }
    if (argc > wi)
        j.window = (unsigned)atoi(argv[wi]);
    if (j.window < 1 || j.window > 512 || threads < 1 || threads > 64 || j.count < 1)
        return usage();

    std::vector<Result> res(threads);
    std::vector<std::thread> ts;
    std::atomic<bool> stop{false};
    auto t0 = Clock::now();
    for (unsigned t = 0; t < threads; t++) {
        // A time-bounded run: every thread walks all the names from its own place; a counted
        // run: the names are split between the threads.
        long from = j.first, to = j.first + j.count, start = from + j.count * t / threads;
        if (j.seconds == 0) {
            from = j.first + j.count * t / threads;
            to = j.first + j.count * (t + 1) / threads;
            start = from;
        }
        ts.emplace_back(run, std::cref(j), from, to, start, &res[t], &stop);
    }
    for (auto &t : ts)
        t.join();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    Result all;
    for (auto &r : res) {
        all.sent += r.sent;
        all.final_ += r.final_;
        all.positive += r.positive;
        all.lost += r.lost;
        all.latency_us.insert(all.latency_us.end(), r.latency_us.begin(), r.latency_us.end());
    }
    std::sort(all.latency_us.begin(), all.latency_us.end());
    auto pct = [&](double q) {
        return all.latency_us.empty()
                   ? 0u
                   : all.latency_us[std::min(all.latency_us.size() - 1,
                                             (size_t)(q * all.latency_us.size()))];
    };
    printf("sent %ld final %ld positive %ld lost %ld seconds %.3f rate %.1f p50_us %u p99_us %u\n",
           all.sent, all.final_, all.positive, all.lost, secs, all.final_ / secs, pct(0.50),
           pct(0.99));
    return 0;
}
