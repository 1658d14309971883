// ozk.netrun as a process in the test's root and segment, the test reading the service mailslot
// in place of ozk.ctrl: an unknown option ends with status 48 and code 3057 and exit 0, a
// non-root start with its line on standard output and exit 255; a start without the pipe broker
// reports 1 with code 5121, then 48 with the pipe's failure.
#include "testsupport/support.h"

#include "core/annc.h"
#include "core/mailslot.h"
#include "core/ntbytes.h"
#include "core/shmem.h"

#include "regtest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Status {
    std::string name;
    int status = -1;
    uint32_t code = 0;
    uint32_t pid = 0;
};

class OzkNetrunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        ASSERT_EQ(0, Shmem_create(20, 10, 4, 8, 50, 2, 2, 1, 1, 1, 10));
        ASSERT_EQ(0, Shmem_attach());
        regtest::init_registry();
    }
    static void TearDownTestSuite() {
        Shmem_detach();
        Shmem_destroy();
    }
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        ASSERT_EQ(0, DosMakeMailslot(SERVICE_MAILSLOT, 400, 0, &slot));
    }
    void TearDown() override {
        if (slot >= 0)
            DosDeleteMailslot(slot);
    }
    // Runs ozk.netrun with args as uid; the exit code of the started process.
    int run(std::vector<std::string> args, uid_t uid = 0) {
        pid_t pid = fork();
        if (pid == 0) {
            int out =
                open(ozktest::root_path("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err =
                open(ozktest::root_path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            if (uid != 0 && setuid(uid) != 0)
                _exit(99);
            std::vector<char *> argv{const_cast<char *>("ozk.netrun")};
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(OZK_NETRUN, argv.data());
            _exit(98);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return ozktest::exit_code(st);
    }
    Status next_status() {
        char buf[400];
        uint16_t n = 0, next = 0, prio = 0;
        Status s;
        if (DosReadMailslot(slot, buf, &n, &next, &prio, 30000) != 0 || n != SVCSTATUS_SIZE)
            return s;
        const auto *p = reinterpret_cast<const unsigned char *>(buf);
        s.name.assign(buf, strnlen(buf, SVCSTATUS_NAMELEN));
        s.status = ozkbytes::ld16(p + SVCSTATUS_STATUS);
        s.code = ozkbytes::ld32(p + SVCSTATUS_CODE);
        s.pid = ozkbytes::ld16(p + SVCSTATUS_PID) | (uint32_t)ozkbytes::ld16(p + SVCSTATUS_PIDHIGH)
                                                        << 16;
        return s;
    }
    int slot = -1;
};

TEST_F(OzkNetrunTest, OptionsAndRootCheck) {
    EXPECT_EQ(0, run({"-x"}));
    EXPECT_NE(std::string::npos, ozktest::read_file(ozktest::root_path("stderr.txt"))
                                     .find("Usage: ozk.netrun [-v] [-p <runpath>] [-u <runuser>]"));
    Status s = next_status();
    EXPECT_EQ("NETRUN", s.name);
    EXPECT_EQ(48, s.status);
    EXPECT_EQ(3057u, s.code);
    EXPECT_EQ(0u, s.pid);

    EXPECT_EQ(255, run({}, 65534));
    EXPECT_EQ("Must be root to run this daemon\n",
              ozktest::read_file(ozktest::root_path("stdout.txt")));
}

TEST_F(OzkNetrunTest, StartingThenStoppedWithoutTheBroker) {
    EXPECT_EQ(0, run({"-u", "root"}));
    Status s = next_status();
    EXPECT_EQ(1, s.status);
    EXPECT_EQ(5121u, s.code);
    EXPECT_EQ(0u, s.pid);
    s = next_status();
    EXPECT_EQ(48, s.status);
    EXPECT_NE(0u, s.code); // the failure of the control pipe's make
    EXPECT_EQ(0u, s.pid);
}

} // namespace
