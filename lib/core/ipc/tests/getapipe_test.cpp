// The control-pipe client against the fake control daemon: the pipe codes, the counter codes,
// unknown codes, a missing daemon and the root-only codes.
#include "core/ipc.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/shmem.h"
#include "testsupport/fakectrl.h"
#include "testsupport/support.h"

#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// One echo round trip on a channel the daemon handed out.
bool echoes(int fd) {
    int err = 0;
    if (pipe_send(fd, "ping!", 5, nullptr, 0, 0, &err) != 0)
        return false;
    char buf[16];
    return pipe_recv(fd, buf, sizeof buf, nullptr, nullptr, nullptr, &err) == 5;
}

uint32_t word(uint32_t off) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(Scnts + off)).load();
}

// Waits up to 2 s for a header word to reach a value (the daemon bumps after answering).
bool reaches(uint32_t off, uint32_t v) {
    for (int i = 0; i < 200 && word(off) != v; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return word(off) == v;
}

class Getapipe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Ini_kadd(INI_GETAPIPE, "1"), 0);
        ASSERT_EQ(Shmem_create(10, 5, 4, 4, 16, 2, 2, 1, 1, 1, 5), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        daemon = ozktest::start_fakectrl();
        ASSERT_GT(daemon, 0);
    }
    void TearDown() override {
        ozktest::stop_fakectrl(daemon);
        Shmem_destroy();
    }
    pid_t daemon = -1;
};

TEST_F(Getapipe, ServiceCodes) {
    for (int code : {1, 2, 4, 5, 6, 9}) {
        int fd = getapipe(code);
        ASSERT_GE(fd, 0) << code;
        EXPECT_TRUE(echoes(fd)) << code;
        close(fd);
    }
    // The counter codes answer with a byte: -1, while the counts rise.
    const uint32_t counters[] = {SC_ACLMODCOUNT, SC_USRMODCOUNT, SC_GRPMODCOUNT};
    const int codes[] = {3, 7, 8};
    for (int i = 0; i < 3; i++) {
        uint32_t before = word(counters[i]);
        EXPECT_EQ(getapipe(codes[i]), -1);
        EXPECT_TRUE(reaches(counters[i], before + 1)) << codes[i];
    }
}

// The daemon closes each connection as soon as it has answered: the answer is read, never lost
// to the hang-up that follows it.
TEST_F(Getapipe, AnswerFollowedByHangUpIsRead) {
    for (int i = 0; i < 300; i++) {
        int fd = getapipe(CPS_NMPIPE);
        ASSERT_GE(fd, 0) << i;
        if (i % 50 == 0) {
            EXPECT_TRUE(echoes(fd)) << i;
        }
        close(fd);
    }
}

TEST_F(Getapipe, UnknownCodeTimesOut) {
    auto t0 = Clock::now();
    EXPECT_EQ(getapipe(42), -1);
    auto took = Clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
}

TEST_F(Getapipe, RootOnlyCodesRefusedToOthers) {
    OZK_REQUIRE_ROOT();
    OZK_REQUIRE_USER("lmworld");
    // The daemon's own node is open to all here, so only its credential check can refuse.
    ozktest::stop_fakectrl(daemon);
    chmod(ozktest::root().c_str(), 0711);
    daemon = ozktest::start_fakectrl("", 0666);
    ASSERT_GT(daemon, 0);
    struct passwd *pw = getpwnam("lmworld");
    int st = ozktest::run_in_child([pw] {
        if (setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
            return 10;
        for (int code : {4, 5, 6})
            if (getapipe(code) != -1)
                return code;
        int fd = getapipe(1);
        if (fd < 0)
            return 20;
        if (!echoes(fd))
            return 21;
        return 0;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

TEST(GetapipeNoDaemon, MissingPathOrStaleNodeFailAtOnce) {
    ASSERT_EQ(Ini_kadd(INI_GETAPIPE, "5"), 0);
    auto t0 = Clock::now();
    EXPECT_EQ(getapipe(1), -1); // no node
    std::string path = ozktest::root_path(CTRLPIPE_NAME);
    int err = 0;
    int s = pipe_create(path.c_str(), nullptr, nullptr, 0660, 0, &err);
    ASSERT_GE(s, 0);
    close(s); // the node stays, nobody listens
    EXPECT_EQ(getapipe(1), -1);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
}

} // namespace
