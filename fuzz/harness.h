// The common frame of the fuzz targets: a private installation root, a reader of the input's
// bytes, and a drive of the task library's event loop on a virtual clock, so that a target runs
// the server's own tasks, queues and timers without ever sleeping.
//
// A target defines a bed (a struct with init() and one_input(data, size)) and
//     extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
//         return fuzz::entry<MyBed>(data, size);
//     }
// The same object runs under libFuzzer and under replay.cpp: a crash found by one replays with
// the other, since nothing the target does depends on real time.
#pragma once

#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "spindle_priv.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"

namespace fuzz {

using Bytes = std::vector<unsigned char>;

// The input, read front to back; a read past the end yields zeros and empty records.
struct Input {
    const uint8_t *p;
    size_t n;

    size_t left() const { return n; }
    uint8_t byte() {
        if (!n)
            return 0;
        n--;
        return *p++;
    }
    uint16_t u16() {
        uint16_t lo = byte();
        return uint16_t(lo | byte() << 8);
    }
    // Up to len bytes (fewer at the end of the input).
    Bytes take(size_t len) {
        len = len < n ? len : n;
        Bytes b(p, p + len);
        p += len;
        n -= len;
        return b;
    }
    // One record {flags, u16 length, bytes} into data (its storage is reused); false when
    // fewer than 3 bytes are left.
    bool record(uint8_t *flags, Bytes *data) {
        if (n < 3)
            return false;
        *flags = byte();
        size_t len = u16();
        len = len < n ? len : n;
        data->assign(p, p + len);
        p += len;
        n -= len;
        return true;
    }
};

// The event loop on a virtual clock. Descriptors registered with fake() are ready when their
// callback says so (the target's fake transports); the rest of the loop's descriptors get a real
// poll that never waits. Time moves only in pause() and expire().
struct Loop {
    using Ready = short (*)(void *arg);
    struct Fake {
        int fd;
        Ready ready;
        void *arg;
    };
    // A fixed start keeps the virtual times of a replay the same as the fuzzer's.
    static constexpr time_t kEpoch = 1700000000;
    // A drive stops after this many rounds of the loop (a livelock, not a run to the end).
    static constexpr int kMaxRounds = 1000;

    static inline time_t now = kEpoch;
    static inline std::vector<Fake> fakes;
    static inline bool busy;  // the last wait delivered something, or something was due
    static inline int budget; // seconds the waits may still let pass

    // The loop waits only while it has a descriptor (the server always has its control pipe):
    // one that is never ready keeps the timers running when the target has none.
    static void install() {
        fpoll_test_hooks([] { return now; }, wait);
        int keep[2];
        if (pipe(keep) != 0 || fpoll_add(keep[0], never, nullptr, 0, POLLIN) != 0)
            abort();
        fake(
            keep[0], [](void *) { return short(0); }, nullptr);
    }
    // Each input starts at the same virtual time, so it runs alone as it ran in a campaign.
    static void restart() { now = kEpoch; }
    static void fake(int fd, Ready ready, void *arg) {
        unfake(fd);
        fakes.push_back(Fake{fd, ready, arg});
    }
    static void unfake(int fd) {
        for (size_t i = 0; i < fakes.size(); i++)
            if (fakes[i].fd == fd) {
                fakes.erase(fakes.begin() + long(i));
                return;
            }
    }

    // Runs the tasks and delivers the loop's events until every task waits and nothing is ready
    // or due. No virtual time passes.
    static void run() {
        for (int i = 0; i < kMaxRounds; i++) {
            task_swtch();
            busy = false;
            fpoll_poll();
            if (!busy && !task_yielded)
                break;
        }
        task_swtch();
    }
    // Lets seconds of virtual time pass as the loop waits: the timers that fall due fire in order
    // and the tasks they wake run.
    static void pause(int seconds) {
        time_t end = now + seconds;
        budget = seconds;
        run();
        budget = 0;
        now = end; // the rest of the pause passes with nothing due
        run();
    }
    // Runs every pending timer out, as if the client went quiet for good: at most limit seconds
    // of virtual time.
    static void expire(int limit) {
        budget = limit;
        run();
        budget = 0;
    }

private:
    static int never(void *, intptr_t, intptr_t) { return 0; }
    static const Fake *find(int fd) {
        for (const Fake &f : fakes)
            if (f.fd == fd)
                return &f;
        return nullptr;
    }
    static int wait(struct pollfd *fds, nfds_t nfds, int timeout_ms, const sigset_t *) {
        // Kept between calls, so a wait allocates nothing once the tables have grown.
        static std::vector<struct pollfd> real;
        static std::vector<nfds_t> where;
        real.clear();
        where.clear();
        int ready = 0;
        for (nfds_t i = 0; i < nfds; i++) {
            fds[i].revents = 0;
            if (fds[i].fd < 0)
                continue;
            if (const Fake *f = find(fds[i].fd)) {
                fds[i].revents = short(f->ready(f->arg) & (fds[i].events | POLLHUP | POLLERR));
                ready += fds[i].revents != 0;
            } else {
                real.push_back(fds[i]);
                where.push_back(i);
            }
        }
        if (!real.empty() && poll(real.data(), real.size(), 0) > 0) {
            for (size_t k = 0; k < real.size(); k++) {
                fds[where[k]].revents = real[k].revents;
                ready += real[k].revents != 0;
            }
        }
        if (ready > 0 || timeout_ms == 0) {
            busy = true;
            return ready;
        }
        if (timeout_ms > 0 && budget > 0) {
            // The wait runs out: the clock moves to the next deadline (whole seconds).
            int secs = (timeout_ms + 999) / 1000;
            if (secs > budget)
                secs = budget;
            now += secs;
            budget -= secs;
            busy = true;
        }
        return 0;
    }
};

// A private installation root for the whole process, removed at exit. It goes in OZK_FUZZ_TMP,
// else /dev/shm when there is one (the server's files on a memory file system: no journal, no
// sync to a disk), else /tmp.
inline void private_root(const char *prefix) {
    static std::string root;
    if (!root.empty())
        return;
    const char *dir = getenv("OZK_FUZZ_TMP");
    std::error_code ec;
    if (!dir || !*dir)
        dir = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(dir) + "/" + prefix + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        abort();
    root = buf.data();
    setenv("OZK_ROOT", root.c_str(), 1);
    setenv("TZ", "UTC", 1);
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
}

// The entry point's body: the bed is made once (under a private root, with the virtual loop)
// and then runs each input.
template <class Bed> int entry(const uint8_t *data, size_t size, const char *prefix = "ozkfuzz") {
    static Bed *bed;
    if (!bed) {
        private_root(prefix);
        Loop::install();
        bed = new Bed();
        bed->init();
    }
    Loop::restart();
    bed->one_input(data, size);
    return 0;
}

} // namespace fuzz
