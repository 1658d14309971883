// A fake world for the browser's units: a clock that the test moves, timers that fire when it
// passes their due time, and records of every frame, announcement and event.
#pragma once

#include "browser.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace brfake {

struct Sent {
    int net;
    std::string path;
    unsigned suffix;
    std::vector<unsigned char> data;
};
struct Ann {
    int net;
    std::string server, comment;
    int opcode;
    uint32_t period_ms, type;
    int major, minor;
    time_t at;
};
struct Ev {
    int type;
    uint32_t event;
    std::vector<std::string> ins;
    std::vector<unsigned char> data;
};
struct Timer {
    void (*fn)(void *);
    void *arg;
    time_t due;
    long seq;
};

inline time_t clock_s = 1000000;
inline uint32_t up_ms = 0;
inline std::vector<Sent> sent;
inline std::vector<std::vector<unsigned char>> relayed;
inline std::vector<Ann> anns;
inline std::vector<Ev> events;
inline std::map<long, Timer> timers;
inline long seq = 0;
inline int maintain_v = 1, dommaster_v = 0, open_rc = 0;
inline int queued = 0, running = 0, stopped_all = 0, exits = 0;
inline std::vector<std::string> opened, closed;
inline std::map<std::string, std::vector<BrRemoteEntry>> lists; // "\\SERVER" + filter kind
inline uint32_t fetch_rc = 0;
inline std::vector<std::string> fetches;
inline std::vector<std::string> wins;
inline std::map<int, long> counts;
inline std::vector<std::string> traces;

inline time_t now() {
    return clock_s;
}
inline uint32_t uptime() {
    return up_ms;
}
inline void send(int net, const char *path, unsigned char suffix, const unsigned char *d, int n) {
    sent.push_back(Sent{net, path, suffix, std::vector<unsigned char>(d, d + n)});
}
inline void relay(const unsigned char *d, int n) {
    relayed.emplace_back(d, d + n);
}
inline void announce(int net, const char *s, const char *c, int op, uint32_t p, uint32_t t, int ma,
                     int mi) {
    anns.push_back(Ann{net, s, c, op, p, t, ma, mi, clock_s});
}
inline void *timer_add(void (*fn)(void *), void *arg, int seconds) {
    long id = ++seq;
    timers[id] = Timer{fn, arg, clock_s + seconds, id};
    return reinterpret_cast<void *>(id);
}
inline void timer_cancel(void *id) {
    timers.erase(reinterpret_cast<long>(id));
}
inline int open_master(BrowserNetwork *c) {
    opened.push_back(std::to_string(c->net));
    return open_rc;
}
inline void close_master(BrowserNetwork *c) {
    closed.push_back(std::to_string(c->net));
}
inline void queue_master(BrowserNetwork *) {
    queued++;
}
inline int maintain() {
    return maintain_v;
}
inline int domain_master() {
    return dommaster_v;
}
inline uint32_t fetch(BrowserNetwork *, const char *server, uint32_t filter,
                      std::vector<BrRemoteEntry> *out) {
    std::string key = std::string(server) +
                      ((filter & 0x80000000u) && filter != 0xFFFFFFFFu ? ":domains" : ":servers");
    fetches.push_back(key);
    if (fetch_rc != 0)
        return fetch_rc;
    *out = lists[key];
    return 0;
}
inline std::vector<std::string> wins_names() {
    return wins;
}
inline void event(const char *, int type, uint32_t ev, const char *const *ins, int n,
                  const void *data, int len) {
    Ev e{type, ev, {}, {}};
    for (int i = 0; i < n; i++)
        e.ins.push_back(ins[i]);
    if (data != nullptr)
        e.data.assign((const unsigned char *)data, (const unsigned char *)data + len);
    events.push_back(e);
}
inline void mark_running() {
    running = 1;
}
inline void count(int which) {
    counts[which]++;
}
struct Exit2550 {};
[[noreturn]] inline void exit_2550() {
    exits++;
    throw Exit2550{};
}
inline void stop_all() {
    stopped_all++;
}
inline int is_running() {
    return running;
}
inline void trace(const char *line) {
    traces.push_back(line);
}

// Runs every timer due by the clock, in due order.
inline void run_due() {
    for (;;) {
        auto best = timers.end();
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (it->second.due <= clock_s &&
                (best == timers.end() || it->second.due < best->second.due))
                best = it;
        if (best == timers.end())
            return;
        Timer t = best->second;
        timers.erase(best);
        t.fn(t.arg);
    }
}

// Moves the clock one second at a time, running timers as they fall due.
inline void advance(int seconds) {
    for (int i = 0; i < seconds; i++) {
        clock_s++;
        up_ms += 1000;
        run_due();
    }
}

inline int count_sent(int opcode) {
    int n = 0;
    for (const Sent &s : sent)
        n += !s.data.empty() && s.data[0] == opcode;
    return n;
}

inline bool has_event(uint32_t ev) {
    for (const Ev &e : events)
        if (e.event == ev)
            return true;
    return false;
}

struct Fixture : ::testing::Test {
    void SetUp() override {
        clock_s = 1000000;
        up_ms = 0;
        sent.clear();
        relayed.clear();
        anns.clear();
        events.clear();
        timers.clear();
        maintain_v = 1;
        dommaster_v = 0;
        open_rc = 0;
        queued = running = stopped_all = exits = 0;
        opened.clear();
        closed.clear();
        lists.clear();
        fetch_rc = 0;
        fetches.clear();
        wins.clear();
        counts.clear();
        traces.clear();
        br_env =
            BrEnv{now,          uptime,      send,         relay,        announce, timer_add,
                  timer_cancel, open_master, close_master, queue_master, maintain, domain_master,
                  fetch,        wins_names,  event,        mark_running, count,    exit_2550,
                  stop_all,     is_running,  nullptr,      trace,        nullptr,  nullptr};
        br_self = BrSelf{};
        br_self.name = "TESTSRV";
        br_self.domain = "TESTDOM";
        br_self.comment = "the test server";
        for (BrowserNetwork &c : br_nets)
            c = BrowserNetwork{};
        ctx = &br_nets[0];
        ctx->net = 0;
        ctx->role = BR_POTENTIAL;
    }
    BrowserNetwork *ctx = nullptr;
};

// An announcement frame (opcode 1, 12 or 15) as BrowseAnnounce builds it.
inline std::vector<unsigned char> announcement(int opcode, const char *name, uint32_t period_s,
                                               uint32_t type, const char *comment = "",
                                               uint32_t bver = 0xAA55010F) {
    std::vector<unsigned char> f(32 + strlen(comment) + 1, 0);
    f[0] = (unsigned char)opcode;
    uint32_t p = period_s * 1000;
    memcpy(&f[2], &p, 4);
    memcpy(&f[6], name, strlen(name) < 15 ? strlen(name) : 15);
    f[22] = 4;
    memcpy(&f[24], &type, 4);
    memcpy(&f[28], &bver, 4);
    memcpy(&f[32], comment, strlen(comment));
    return f;
}

// A RequestElection frame.
inline std::vector<unsigned char> election(int version, uint32_t criteria, uint32_t uptime,
                                           const char *name) {
    std::vector<unsigned char> f(15 + strlen(name), 0);
    br_build_election(version, criteria, uptime, name, f.data());
    return f;
}

} // namespace brfake
