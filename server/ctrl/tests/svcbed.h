// A small bed for the tests of ozk.ctrl's local services: a private Scnts, server processes whose
// pipe's other end the test holds, and a poll loop pumped by the test.
#pragma once

#include "core/ipc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "mcpwork.h"
#include "slist.h"
#include "svc/ctrlmsg.h"
#include "svc/spipe.h"
#include "svr5/stropts.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace svcbed {

using Bytes = std::vector<unsigned char>;

inline long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

inline void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}
inline uint32_t get32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint16_t get16(const unsigned char *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

inline int noop(void *, intptr_t, intptr_t) {
    return 0;
}

// A server process as ozk.ctrl sees it: the record, and the other end of its pipe.
struct Srv {
    SrvProc *p;
    int end;
    int pipe;
    int32_t pid;
};

struct Msg {
    CtrlMessage h;
    Bytes payload;
};

class Bed : public ::testing::Test {
protected:
    Bytes scnts = Bytes(SCNTS_SIZE);
    unsigned char *saved_scnts = nullptr;
    int ready[2] = {-1, -1};
    int nextpid = 20000001;
    std::vector<int> ends;

    void SetUp() override {
        alarm(120);
        saved_scnts = Scnts;
        Scnts = scnts.data();
        scnts_set(SC_MINVCSPERPROC, 5);
        scnts_set(SC_MAXVCSPERPROC, 32);
        scnts_set(SC_NUMPROCSLOTS, 8);
        scnts_set(SC_VCSPERPROC, 31);
        task_create(nullptr, nullptr, 0, 1);
        ASSERT_EQ(0, mcpwork_start());
        // An always-readable descriptor keeps each pass of the poll loop short.
        ASSERT_EQ(0, pipe(ready));
        ASSERT_EQ(1, write(ready[1], "x", 1));
        fpoll_add(ready[0], noop, nullptr, 0, POLLIN);
    }
    void TearDown() override {
        slist_end_all();
        for (int fd : ends)
            close(fd);
        fpoll_delete(ready[0]);
        close(ready[0]);
        close(ready[1]);
        Scnts = saved_scnts;
        alarm(0);
    }

    // A process serving the given client names.
    Srv srv(std::vector<std::string> names = {}) {
        int fds[2], err = 0;
        EXPECT_EQ(0, pipe_pair(fds, 0, &err));
        Srv s;
        s.pid = nextpid++;
        s.p = Slist.add(s.pid, fds[0]);
        s.end = fds[1];
        s.pipe = fds[0];
        ends.push_back(fds[1]);
        fpoll_add(fds[0], mcpwork_reader, s.p, 0, POLLIN);
        for (const std::string &n : names)
            EXPECT_EQ(1, Slist.add_vcname(s.p, n.c_str(), 0, 255));
        return s;
    }

    // Callouts run only in a pass of the poll loop that saw no event: quiet() takes the
    // always-readable descriptor away for tests that wait for one, busy() puts it back.
    void quiet() { fpoll_delete(ready[0]); }
    void busy() { fpoll_add(ready[0], noop, nullptr, 0, POLLIN); }

    void pump(int rounds = 10) {
        for (int i = 0; i < rounds; i++) {
            fpoll_poll();
            task_swtch();
        }
    }
    bool pump_until(const std::function<bool()> &done, int ms = 3000) {
        long end = now_ms() + ms;
        while (!done()) {
            if (now_ms() > end)
                return false;
            pump(1);
        }
        return true;
    }
    static bool readable(int fd) {
        struct pollfd p = {fd, POLLIN, 0};
        return str_poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    }

    static void request(const Srv &s, int type, const Bytes &pl, int32_t task = 77,
                        int32_t seq = 5) {
        CtrlMessage m = {CTRLMSG_REQUEST, task, seq, type, (int32_t)pl.size(), 0, 0x1234, s.end};
        Bytes buf(CTRLMSG_SIZE);
        CtrlMessage_pack(&m, buf.data());
        buf.insert(buf.end(), pl.begin(), pl.end());
        int err = 0;
        ASSERT_EQ(0, pipe_send(s.end, buf.data(), (int)buf.size(), nullptr, 0, 0, &err));
    }
    // The next message ozk.ctrl sends to s.
    bool recv(const Srv &s, Msg *m, int ms = 3000) {
        if (!pump_until([&] { return readable(s.end); }, ms))
            return false;
        unsigned char h[CTRLMSG_SIZE];
        if (spipereadall(s.end, h, CTRLMSG_SIZE) != 0)
            return false;
        CtrlMessage_unpack(h, &m->h);
        m->payload.assign((size_t)(m->h.length > 0 ? m->h.length : 0), 0);
        return m->h.length <= 0 || spipereadall(s.end, m->payload.data(), m->h.length) == 0;
    }
    bool silent(const Srv &s, int ms = 300) {
        return !pump_until([&] { return readable(s.end); }, ms);
    }
    // A request and the payload of its reply.
    Bytes ask(const Srv &s, int type, const Bytes &pl, int ms = 3000) {
        request(s, type, pl);
        Msg m;
        EXPECT_TRUE(recv(s, &m, ms)) << "type " << type;
        EXPECT_EQ(CTRLMSG_REPLY, m.h.kind);
        EXPECT_EQ(type, m.h.type);
        return m.payload;
    }
};

} // namespace svcbed
