/*
 * Runs the server program as a child process and judges each start by its exit status and what it
 * wrote to standard error. prepare_root must come first in a test, as it builds the directory tree
 * and the ini file the start-up reads; run_srv then forks, redirects, executes the program and
 * returns both results in an SrvRun. No state passes between the tests except that tree on disk.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport/support.h"

namespace {

// status is the raw word from waitpid, so a test checks WIFEXITED before it takes WEXITSTATUS.
struct SrvRun {
    int status = -1;
    std::string err;
};

// Runs ozk.srv with the given arguments, standard input from /dev/null, as the given user.
SrvRun run_srv(std::vector<std::string> args, uid_t uid = 0) {
    std::string errfile = ozktest::root_path("stderr.txt");
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        int fd = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(fd, 2);
        // The group goes first, because after setuid to an ordinary user setgid would be refused.
        // The error file is already open by then, so that user needs no right to create it. Exit
        // codes 99 and 98 match no expected status, so a failed set-up makes the test fail.
        if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0))
            _exit(99);
        std::vector<char *> argv{const_cast<char *>("ozk.srv")};
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(OZKSRV_PATH, argv.data());
        _exit(98);
    }
    SrvRun r;
    waitpid(pid, &r.status, 0);
    r.err = ozktest::read_file(errfile);
    return r;
}

// Message libraries and a lanman.ini the start-up can read.
void prepare_root() {
    std::string cmd = "cp -r '" MSGDATA_DIR "'/. '" + ozktest::root_path("") + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string addon = ozktest::root_path("fsaddon"), psaddon = ozktest::root_path("psaddon");
    mkdir(addon.c_str(), 0755);
    mkdir(psaddon.c_str(), 0755);
    // Only the contents are copied, so the mode is set by hand afterwards.
    ozktest::write_file(psaddon + "/drv.so", ozktest::read_file(PSIDRV_PATH));
    chmod((psaddon + "/drv.so").c_str(), 0755);
    ozktest::write_file(ozktest::root_path("lanman.ini"),
                        "[ozkserver]\nlang = C.UTF-8\n[fsi]\nfsaddonpath = " + addon +
                            "\nfslibpath = " + ozktest::root_path("nofslib") +
                            "\n[psi]\npsaddonpath = " + psaddon + "\n");
    // Other users need search permission here for the run under uid 65534.
    chmod(ozktest::root_path("").c_str(), 0755);
    mkdir(ozktest::root_path("logs").c_str(), 0755);
}

const char kUsage[] = "usage: ozk.srv [ -s server_slot_number | -g ]\n";

TEST(OzkSrvStart, UsageForBadSlots) {
    prepare_root();
    // 1001 and -1 lie just outside the accepted range of 0 to 1000.
    const std::vector<std::vector<std::string>> bad = {
        {}, {"-s", "1001"}, {"-s", "-1"}, {"-g"}, {"-x"}};
    for (auto &args : bad) {
        SrvRun r = run_srv(args);
        ASSERT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(WEXITSTATUS(r.status), 1);
        EXPECT_EQ(r.err, kUsage) << (args.empty()
                                         ? ""
                                         : args[0] + " " + (args.size() > 1 ? args[1] : ""));
    }
}

// Slots 0 and 1000 pass the check; without a shared-memory segment the start-up then stops
// (message 6013) with exit status 1.
TEST(OzkSrvStart, EdgeSlotsAcceptedAndNoSegmentIsFatal) {
    OZK_REQUIRE_ROOT();
    prepare_root();
    for (const char *slot : {"0", "1000"}) {
        SrvRun r = run_srv({"-s", slot});
        ASSERT_TRUE(WIFEXITED(r.status)) << slot << " signal " << WTERMSIG(r.status) << r.err;
        EXPECT_EQ(WEXITSTATUS(r.status), 1) << slot;
        EXPECT_EQ(r.err.find("usage"), std::string::npos) << slot;
    }
}

TEST(OzkSrvStart, PrintPassNeedsRoot) {
    OZK_REQUIRE_ROOT();
    prepare_root();
    SrvRun r = run_srv({"-s", "3", "-p"}, 65534);
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    // Status 1 without the usage text shows that the arguments were accepted and the refusal came
    // later.
    EXPECT_EQ(r.err.find("usage"), std::string::npos);
}

// As root the print-queue pass runs without a shared-memory segment and ends with status 0
// (the share database is created in the installation's data directory).
TEST(OzkSrvStart, PrintPassAsRootExitsZero) {
    OZK_REQUIRE_ROOT();
    prepare_root();
    mkdir(ozktest::root_path("datafiles").c_str(), 0755);
    SrvRun r = run_srv({"-s", "3", "-p"});
    ASSERT_TRUE(WIFEXITED(r.status)) << "signal " << WTERMSIG(r.status) << r.err;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
}

} // namespace
