// Exact-length pipe reads and writes over stream pipes: slow writers in 1-byte pieces (blocking
// and non-blocking ends, inside and outside a task), a passed descriptor at the head, hang-ups
// mid-message, and the task status markers while a call blocks.
#include "svc/spipe.h"

#include "svc/taskmark.h"

#include "core/ipc.h"
#include "core/shmem.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// Every receive the routines make is counted on its way to the real one.
static std::atomic<long> Receives;
extern "C" int pipe_recv(int fd, void *buf, int size, int *ctlword, int *more, int *band,
                         int *err) {
    using Fn = int (*)(int, void *, int, int *, int *, int *, int *);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pipe_recv"));
    Receives++;
    return real(fd, buf, size, ctlword, more, band, err);
}

namespace {

int open_fds() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d && readdir(d))
        n++;
    if (d)
        closedir(d);
    return n;
}

struct Pipe {
    int r = -1, w = -1;
    explicit Pipe(bool nonblocking_reader = false) {
        int fds[2], err = 0;
        if (pipe_pair(fds, 0, &err) == 0) {
            r = fds[0];
            w = fds[1];
        }
        if (nonblocking_reader)
            fcntl(r, F_SETFL, O_NONBLOCK);
    }
    ~Pipe() {
        if (r >= 0)
            close(r);
        if (w >= 0)
            close(w);
    }
    void close_writer() {
        close(w);
        w = -1;
    }
};

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char('A' + i % 23);
    return s;
}

// A writer process: the text in pieces of `piece` bytes with a pause between them, then either
// closing (hang-up) or staying until killed.
pid_t slow_writer(int wfd, const std::string &text, size_t piece, int pause_us) {
    return ozktest::start_child([=] {
        int err = 0;
        for (size_t at = 0; at < text.size(); at += piece) {
            int n = int(std::min(piece, text.size() - at));
            if (pipe_send(wfd, text.data() + at, n, nullptr, 0, 0, &err) != 0)
                return 1;
            usleep(pause_us);
        }
        return 0;
    });
}

unsigned char Header[SCNTS_SIZE];

void read_count(uint32_t n) {
    shm_put32(Header + SC_MAXIPCREADCOUNT, n);
    Scnts = Header;
}

class Spipe : public ::testing::Test {
protected:
    void TearDown() override { Scnts = nullptr; }
};

TEST_F(Spipe, AssemblesAMessageFromManyShortWrites) {
    for (bool nonblocking : {false, true}) {
        Pipe p(nonblocking);
        ASSERT_GE(p.r, 0);
        std::string text = pattern(300);
        read_count(5);
        Receives = 0;
        pid_t child = slow_writer(p.w, text, 1, 500);
        std::string got(text.size(), '\0');
        EXPECT_EQ(spiperead(p.r, got.data(), int(got.size())), 0);
        EXPECT_EQ(got, text);
        EXPECT_EQ(ozktest::wait_child(child), 0);
        // Between two pieces at most the read count of tries before the wait.
        EXPECT_LE(Receives.load(), long(text.size()) * 6) << "nonblocking " << nonblocking;
    }
}

TEST_F(Spipe, ReadCountDefaultsTo50) {
    Pipe p(true);
    std::string text = pattern(40);
    for (uint32_t count : {0u, 50u}) {
        read_count(count);
        Receives = 0;
        pid_t child = slow_writer(p.w, text, 1, 2000);
        std::string got(text.size(), '\0');
        EXPECT_EQ(spiperead(p.r, got.data(), int(got.size())), 0);
        EXPECT_EQ(got, text);
        EXPECT_EQ(ozktest::wait_child(child), 0);
        EXPECT_LE(Receives.load(), long(text.size()) * 51);
    }
}

TEST_F(Spipe, PassedDescriptorAtTheHeadIsClosed) {
    Pipe p;
    int before = open_fds();
    int err = 0;
    int devnull = open("/dev/null", O_RDONLY);
    ASSERT_EQ(pipe_sendfd(p.w, devnull, &err), 0);
    close(devnull);
    ASSERT_EQ(pipe_send(p.w, "abcdef", 6, nullptr, 0, 0, &err), 0);
    char buf[6];
    EXPECT_EQ(spiperead(p.r, buf, 6), -2);
    EXPECT_EQ(open_fds(), before) << "the received descriptor is closed";
    EXPECT_EQ(spiperead(p.r, buf, 6), 0);
    EXPECT_EQ(std::string(buf, 6), "abcdef");

    // One in the middle of a message ends the read the same way.
    ASSERT_EQ(pipe_send(p.w, "xyz", 3, nullptr, 0, 0, &err), 0);
    devnull = open("/dev/null", O_RDONLY);
    ASSERT_EQ(pipe_sendfd(p.w, devnull, &err), 0);
    close(devnull);
    EXPECT_EQ(spiperead(p.r, buf, 6), -2);
    EXPECT_EQ(open_fds(), before);
}

TEST_F(Spipe, HangUpMidMessage) {
    for (bool nonblocking : {false, true}) {
        for (int which = 0; which < 2; which++) {
            Pipe p(nonblocking);
            read_count(3);
            int err = 0;
            ASSERT_EQ(pipe_send(p.w, "abc", 3, nullptr, 0, 0, &err), 0);
            p.close_writer();
            char buf[10];
            Receives = 0;
            int rc = which == 0 ? spiperead(p.r, buf, 10) : spipereadall(p.r, buf, 10);
            EXPECT_EQ(rc, -1) << (which ? "spipereadall" : "spiperead") << " nb " << nonblocking;
            EXPECT_LT(Receives.load(), 20) << "no retrying for ever";
        }
    }
}

TEST_F(Spipe, ReadAllTakesPiecesAndZeroLengths) {
    Pipe p;
    std::string text = pattern(10000); // three pieces of the message layer
    int err = 0;
    ASSERT_EQ(pipe_send(p.w, text.data(), int(text.size()), nullptr, 0, 0, &err), 0);
    std::string got(text.size(), '\0');
    EXPECT_EQ(spipereadall(p.r, got.data(), int(got.size())), 0);
    EXPECT_EQ(got, text);
    EXPECT_EQ(spipereadall(p.r, nullptr, 0), 0);
    EXPECT_EQ(spiperead(p.r, nullptr, 0), 0);
    EXPECT_EQ(spiperead(p.r, got.data(), -1), -1);
    EXPECT_EQ(spipereadall(p.r, got.data(), -1), -1);
    EXPECT_EQ(spipewrite(p.w, "12", 2), 0);
    char two[2];
    EXPECT_EQ(spiperead(p.r, two, 2), 0);
    EXPECT_EQ(std::string(two, 2), "12");
}

// The markers seen from another process (the status record is a shared mapping) while the call
// blocks, and cleared afterwards.
TEST_F(Spipe, MarkersWhileBlocked) {
    auto *lps = static_cast<unsigned char *>(
        mmap(nullptr, TASK_LPS_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(lps, MAP_FAILED);
    task_SetLPS(lps);
    unsigned char *slot = task_QueryThisPerTaskPtr();
    ASSERT_NE(slot, nullptr);
    slot[TASKMARK_FLAGS] = TK_IPC;
    // The other process records what it saw at offsets 100 and 101 of the record.
    auto watch = [slot, lps](int wait, int fd, int other, bool drain) {
        return ozktest::start_child([=] {
            if (drain)
                close(other); // the end of the pipe must close when the parent closes it
            auto flags = [&] {
                return std::atomic_ref<unsigned char>(slot[TASKMARK_FLAGS]).load();
            };
            for (int i = 0; i < 5000 && (flags() & 0xF0) != wait; i++)
                usleep(1000);
            usleep(20000);
            lps[100] = flags();
            lps[101] = std::atomic_ref<unsigned char>(slot[TASKMARK_STATE]).load();
            int err = 0;
            if (!drain)
                return pipe_send(fd, "wxyz", 4, nullptr, 0, 0, &err) == 0 ? 0 : 1;
            std::vector<char> sink(1 << 16);
            while (pipe_recv(fd, sink.data(), int(sink.size()), nullptr, nullptr, nullptr, &err) >
                   0) {
            }
            return 0;
        });
    };

    Pipe p;
    pid_t child = watch(TW_PIPEREAD, p.w, p.r, false);
    char buf[4];
    EXPECT_EQ(spiperead(p.r, buf, 4), 0);
    EXPECT_EQ(ozktest::wait_child(child), 0);
    EXPECT_EQ(lps[100], TW_PIPEREAD | TK_IPC);
    EXPECT_EQ(lps[101] & 0x0F, TIO_PIPEREAD);
    EXPECT_EQ(slot[TASKMARK_FLAGS], TK_IPC) << "wait state cleared, kind kept";
    EXPECT_EQ(slot[TASKMARK_STATE] & 0x0F, TIO_NONE);

    // A write larger than the pipe holds blocks in spipewrite until the other side drains it.
    lps[100] = lps[101] = 0;
    std::string big(4 << 20, 'b');
    child = watch(TW_PIPEWRITE, p.r, p.w, true);
    EXPECT_EQ(spipewrite(p.w, big.data(), int(big.size())), 0);
    p.close_writer();
    EXPECT_EQ(ozktest::wait_child(child), 0);
    EXPECT_EQ(lps[100], TW_PIPEWRITE | TK_IPC);
    EXPECT_EQ(lps[101] & 0x0F, TIO_PIPEWRITE);
    EXPECT_EQ(slot[TASKMARK_FLAGS], TK_IPC);
    EXPECT_EQ(slot[TASKMARK_STATE] & 0x0F, TIO_NONE);
    task_SetLPS(nullptr);
    munmap(lps, TASK_LPS_SIZE);
}

// Inside a task the wait goes through the poll loop: the task pauses with wait state 0x70 while
// the scheduler polls the pipe; a hang-up there ends the read with -1.
struct TaskRun {
    int fd = -1;
    int len = 0;
    std::string got;
    int rc = 99;
    bool done = false;
};
TaskRun Reader;

TEST_F(Spipe, InsideATask) {
    static unsigned char lps[TASK_LPS_SIZE];
    task_SetLPS(lps);
    task_create(nullptr, nullptr, 0, 1);
    for (int registered = 0; registered < 2; registered++) {
        for (bool hangup : {false, true}) {
            Pipe p(true);
            read_count(2);
            if (registered)
                fpoll_add(p.r, nullptr, nullptr, 0, POLLIN);
            std::string text = pattern(60);
            pid_t child = slow_writer(p.w, hangup ? text.substr(0, 20) : text, 1, 1000);
            if (hangup)
                p.close_writer();
            Reader = TaskRun{};
            Reader.fd = p.r;
            Reader.len = int(text.size());
            Reader.got.assign(text.size(), '\0');
            Task *t = task_create(
                [] {
                    Reader.rc = spiperead(Reader.fd, Reader.got.data(), Reader.len);
                    Reader.done = true;
                },
                nullptr, 0, 0);
            ASSERT_NE(t, nullptr);
            task_start();
            unsigned char *slot = task_QueryPerTaskPtr(t);
            bool saw_wait = false;
            for (int loops = 0; !Reader.done && loops < 100000; loops++) {
                if (slot && (slot[TASKMARK_FLAGS] & 0xF0) == TW_PIPEREAD &&
                    (slot[TASK_LPS_STATE] & 0xF0) == TASK_SLOT_PAUSED)
                    saw_wait = true;
                if (fpoll_poll() <= 0)
                    break;
                task_swtch();
            }
            ASSERT_TRUE(Reader.done) << "registered " << registered << " hangup " << hangup;
            EXPECT_TRUE(saw_wait);
            if (hangup) {
                EXPECT_EQ(Reader.rc, -1);
            } else {
                EXPECT_EQ(Reader.rc, 0);
                EXPECT_EQ(Reader.got, text);
            }
            EXPECT_EQ(ozktest::wait_child(child), 0);
            if (registered)
                fpoll_delete(p.r);
        }
    }
    task_SetLPS(nullptr);
}

// A message arriving in two parts a second apart on a blocking pipe: while the reader's task
// waits for the second part, the scheduler goes on serving another descriptor (a heartbeat
// every 20 ms), never held up inside a receive.
TaskRun Halves;
int64_t LastBeat = 0, LongestGap = 0;

int64_t now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int beat(void *, intptr_t fd, intptr_t) {
    char b[64];
    int err = 0;
    pipe_recv(int(fd), b, sizeof b, nullptr, nullptr, nullptr, &err);
    int64_t t = now_ms();
    LongestGap = std::max(LongestGap, t - LastBeat);
    LastBeat = t;
    return 0;
}

TEST_F(Spipe, BlockingPipeInATaskHoldsUpNoOne) {
    static unsigned char lps[TASK_LPS_SIZE];
    task_SetLPS(lps);
    task_create(nullptr, nullptr, 0, 1);
    Pipe p, hb;
    read_count(50);
    std::string text = pattern(64);
    pid_t writer = ozktest::start_child([&] {
        int err = 0;
        if (pipe_send(p.w, text.data(), 20, nullptr, 0, 0, &err) != 0)
            return 1;
        usleep(1000000);
        return pipe_send(p.w, text.data() + 20, 44, nullptr, 0, 0, &err) == 0 ? 0 : 1;
    });
    pid_t beater = ozktest::start_child([&] {
        int err = 0;
        for (int i = 0; i < 100; i++) {
            if (pipe_send(hb.w, "b", 1, nullptr, 0, 0, &err) != 0)
                return 0;
            usleep(20000);
        }
        return 0;
    });
    ASSERT_EQ(fpoll_add(hb.r, beat, nullptr, hb.r, POLLIN), 0);
    Halves = TaskRun{};
    Halves.fd = p.r;
    Halves.len = int(text.size());
    Halves.got.assign(text.size(), '\0');
    LongestGap = 0;
    ASSERT_NE(task_create(
                  [] {
                      Halves.rc = spiperead(Halves.fd, Halves.got.data(), Halves.len);
                      Halves.done = true;
                  },
                  nullptr, 0, 0),
              nullptr);
    LastBeat = now_ms();
    task_start();
    for (int loops = 0; !Halves.done && loops < 100000; loops++) {
        if (fpoll_poll() <= 0)
            break;
        task_swtch();
    }
    ASSERT_TRUE(Halves.done);
    // The beat after the end of the read shows a hold-up inside it.
    int64_t last = LastBeat;
    while (LastBeat == last && fpoll_poll() > 0) {
    }
    EXPECT_EQ(Halves.rc, 0);
    EXPECT_EQ(Halves.got, text);
    EXPECT_LT(LongestGap, 500) << "the scheduler was held up";
    fpoll_delete(hb.r);
    EXPECT_EQ(ozktest::wait_child(writer), 0);
    kill(beater, SIGKILL);
    ozktest::wait_child(beater);
    task_SetLPS(nullptr);
}

} // namespace
