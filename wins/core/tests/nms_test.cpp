// The name server's process: workers that serve handed-off datagrams, follow the worker count
// and end with the server, the pause, and the stop of the endpoint mapper.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/ini.h"
#include "nmskit.h"
#include "testsupport/support.h"

namespace {

using namespace nmskit;

const uint32_t A = 0x0A000005;

int32_t counted() {
    UxLockHolder hold(&WinsThreadCountLock);
    return WinsCountedThreads;
}

class Workers : public Served {
protected:
    static void SetUpTestSuite() {
        Served::SetUpTestSuite();
        MscCreateEvent(nullptr, 1, &WinsTermEvt);
        MscCreateEvent(nullptr, 0, &WinsMainTermEvt);
    }
    void SetUp() override {
        Served::SetUp();
        CnfInitTimePause = 0;
        MscReset(WinsTermEvt);
        while (UxWaitForObject(WinsMainTermEvt, 0) == 0) {
        }
        baseline = counted();
    }
    void TearDown() override {
        stop();
        Served::TearDown();
    }
    void begin(uint32_t configured) {
        ASSERT_EQ(CreateWorkerThreads(configured, WorkerThread), 0u);
        ASSERT_TRUE(ozktest::wait_until([&] {
            return counted() ==
                   baseline + int32_t(NmsWorkerThreadsFor(configured ? configured : 0));
        }));
    }
    // Stops every worker and waits for the last one to tell the main thread.
    void stop() {
        MscSignal(WinsTermEvt);
        EXPECT_TRUE(ozktest::wait_until([&] { return counted() == baseline; }, 6000));
        MscReset(WinsTermEvt);
    }
    // A query handed off as the datagram receiver does; true once a worker answered it.
    bool served(uint16_t xid) {
        Request q;
        q.xid = xid;
        std::vector<uint8_t> b = q.bytes();
        DialogueHandle d = dialogue(xid);
        HandOffDatagram(&d, datagram(b, A), NMS_PACKET_MAX);
        return ozktest::wait_until(
            [&] {
                std::lock_guard<std::mutex> hold(transport.lock);
                for (const Sent &s : transport.sent)
                    if (s.kind == Sent::REPLY && s.dialogue.Id == xid)
                        return true;
                return false;
            },
            10000);
    }
    int32_t baseline = 0;
};

TEST_F(Workers, ThreadsForTheConfiguredCount) {
    EXPECT_EQ(NmsWorkerThreadsFor(1), 1u);
    EXPECT_EQ(NmsWorkerThreadsFor(4), 3u);
    EXPECT_EQ(NmsWorkerThreadsFor(0), uint32_t(lm_numcpus()));
    EXPECT_EQ(NmsWorkerThreadsFor(100), uint32_t(WINS_CNF_MAX_WORKERS - 1));
}

TEST_F(Workers, HandedOffRequestsAreServedAndAnswersGoToTheChallenges) {
    begin(4);
    for (uint16_t i = 1; i <= 20; i++)
        ASSERT_TRUE(served(i)) << i;
    EXPECT_EQ(NmsStats.RequestsReceived, 20u);
    // An answer (R bit) waits for a challenge batch only while one expects answers.
    std::vector<uint8_t> answer = Request{}.bytes();
    answer[2] |= 0x80;
    HandOffDatagram(&CommDatagramInitiator, datagram(answer, A), NMS_PACKET_MAX);
    void *e = nullptr;
    EXPECT_NE(QueGetChallengeResponse(&e), 0u);
    QueExpectResponses();
    HandOffDatagram(&CommDatagramInitiator, datagram(answer, A), NMS_PACKET_MAX);
    QueStopResponses();
    ASSERT_EQ(QueGetChallengeResponse(&e), 0u);
    comm_free_message(static_cast<QueChallengeResponse *>(e)->message);
    QueFree(QueChallengeHeap, e);
    EXPECT_EQ(NmsStats.RequestsReceived, 20u);
}

TEST_F(Workers, PausedServerDropsRequestsUnanswered) {
    begin(2);
    for (int how = 0; how < 2; how++) {
        if (how == 0)
            CnfInitTimePause = 1;
        else
            NmsSetServerState(WINS_SERVER_PAUSED);
        std::vector<uint8_t> b = Request{}.bytes();
        DialogueHandle d = dialogue(50);
        HandOffDatagram(&d, datagram(b, A), NMS_PACKET_MAX);
        std::vector<Sent> s = transport.take();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].kind, Sent::END);
        CnfInitTimePause = 0;
        NmsSetServerState(WINS_SERVER_STEADY);
    }
    EXPECT_EQ(NmsStats.RequestsReceived, 0u);
    EXPECT_TRUE(served(51));
}

TEST_F(Workers, WorkerThatRaisesKeepsServing) {
    begin(2);
    dbkit::EventLog log;
    transport.raise_once = 1;
    Request q;
    std::vector<uint8_t> b = q.bytes();
    DialogueHandle d = dialogue(60);
    HandOffDatagram(&d, datagram(b, A), NMS_PACKET_MAX);
    EXPECT_TRUE(ozktest::wait_until([&] { return log.count(NMS_EVT_WORKER_FAILED) == 1; }));
    EXPECT_TRUE(served(61));
    EXPECT_EQ(counted(), baseline + 1);
}

TEST_F(Workers, WorkerCountFollowsTheConfiguration) {
    WinsCnf.LogDetailedEvents = 1;
    dbkit::EventLog log;
    begin(4);
    EXPECT_EQ(NmsWorkerCount(), 3u);
    struct Step {
        uint32_t configured, threads;
    } steps[] = {{1, 1}, {6, 5}, {4, 3}};
    for (const Step &s : steps) {
        NmsSetWorkerTarget(s.configured);
        EXPECT_TRUE(ozktest::wait_until([&] {
            return NmsWorkerCount() == s.threads && counted() == baseline + int32_t(s.threads);
        })) << s.configured;
        EXPECT_TRUE(served(uint16_t(70 + s.configured)));
    }
    EXPECT_EQ(log.count(NMS_EVT_WORKER_REMOVED), 2 + 2);
    EXPECT_EQ(log.count(NMS_EVT_WORKER_ADDED), 4);
    WinsCnf.LogDetailedEvents = 0;
}

TEST_F(Workers, StartAndStopFiftyTimes) {
    for (int i = 0; i < 50; i++) {
        begin(4);
        ASSERT_TRUE(served(uint16_t(100 + i))) << i;
        MscSignal(WinsTermEvt);
        // The last worker out wakes the main thread.
        ASSERT_EQ(UxWaitForObject(WinsMainTermEvt, 6000), 0) << i;
        ASSERT_TRUE(ozktest::wait_until([&] { return counted() == baseline; }, 6000)) << i;
        MscReset(WinsTermEvt);
        transport.take();
    }
}

class EndpointMapper : public ::testing::Test {
protected:
    std::string lock_path = std::string(getozkpath()) + "/.LCK.ep";
    std::string ep_path = std::string(getozkpath()) + "/bin/ozk.ep";
    void TearDown() override { unlink(lock_path.c_str()); }

    // A sleeping child; with hold it takes the lock from 0x7FFFFFFF and writes its pid, then
    // becomes the program at exe.
    pid_t sleeper(bool hold, const std::string &exe) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            if (hold) {
                int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
                struct flock fl {};
                fl.l_type = F_WRLCK;
                fl.l_whence = SEEK_SET;
                fl.l_start = 0x7FFFFFFF;
                if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0)
                    _exit(2);
                std::string text = std::to_string(getpid());
                if (write(fd, text.data(), text.size()) != ssize_t(text.size()))
                    _exit(2);
            }
            // The lock is the process's and stays with it through exec.
            if (write(ready[1], "r", 1) != 1)
                _exit(2);
            execl(exe.c_str(), "ozk.ep", "1000", nullptr);
            _exit(127);
        }
        close(ready[1]);
        char c;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        // exec has happened once /proc shows the new program.
        EXPECT_TRUE(ozktest::wait_until([&] {
            char buf[4096] = {};
            ssize_t n =
                readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
            char want[4096] = {};
            return n > 0 && realpath(exe.c_str(), want) && std::string(buf, size_t(n)) == want;
        }));
        return pid;
    }
    // True when the child is still running (not ended by a signal).
    bool alive(pid_t pid) {
        int status = 0;
        return waitpid(pid, &status, WNOHANG) == 0;
    }
    void end(pid_t pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

TEST_F(EndpointMapper, OnlyTheLiveHolderRunningOzkEpIsStopped) {
    mkdir((std::string(getozkpath()) + "/bin").c_str(), 0755);
    ASSERT_TRUE(ozktest::write_file(ep_path, ozktest::read_file("/bin/sleep"), 0755));
    // No lock file: nothing to do.
    StopEndpointMapper();
    // A stale file that names a sleeping process: nobody holds the lock, the process lives.
    pid_t stale = sleeper(false, "/bin/sleep");
    ASSERT_TRUE(ozktest::write_file(lock_path, std::to_string(stale)));
    StopEndpointMapper();
    EXPECT_TRUE(alive(stale));
    end(stale);
    // The holder is not ozk.ep.
    pid_t other = sleeper(true, "/bin/sleep");
    StopEndpointMapper();
    EXPECT_TRUE(alive(other));
    end(other);
    // The holder is ozk.ep: it gets SIGTERM.
    pid_t ep = sleeper(true, ep_path);
    StopEndpointMapper();
    int status = 0;
    ASSERT_EQ(waitpid(ep, &status, 0), ep);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

} // namespace
