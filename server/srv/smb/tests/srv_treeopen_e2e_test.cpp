// smbclient against the real ozk.ctrl and ozk.srv in the command-line bed: a logon, a tree
// connect to the disk share and a clean exit; an unknown share is refused by name.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// Runs the shell script inside a fresh bed: its exit status and output.
int in_bed(const std::string &script, std::string *out) {
    std::string cmd = std::string("'") + OZKBED_PATH + "' run -- sh -c '" + script + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[1024];
    while (fgets(buf, sizeof buf, p))
        *out += buf;
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST(TreeOpenEndToEnd, SmbclientConnectsToTheDiskShare) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    if (access("/usr/bin/smbclient", X_OK) != 0)
        GTEST_SKIP() << "no smbclient";
    // Each client line prints its exit code; the unknown share must name the refusal. Without a
    // configuration smbclient starts at SMB2, which this server does not speak.
    std::string script =
        "smbclient -s /dev/null --option=\"client min protocol=NT1\" "
        "--option=\"client use spnego=no\" -p 139 -I 127.0.0.1 "
        "-U \"tuser%$BED_PASSWORD\" //TESTSRV/disk -c exit; echo disk=$?; "
        "smbclient -s $T/client.conf -p 139 -I 127.0.0.1 -n CLIENT01 -W TESTDOM "
        "-U \"tuser%$BED_PASSWORD\" //TESTSRV/disk -c exit; echo conf=$?; "
        "smbclient -s $T/client.conf -p 139 -I 127.0.0.1 -n CLIENT01 -W TESTDOM "
        "-U \"tuser%$BED_PASSWORD\" //TESTSRV/nosuch -c exit; echo nosuch=$?; true";
    std::string out;
    int rc = in_bed(script, &out);
    if (rc == 77)
        GTEST_SKIP() << "the bed cannot run here: " << out;
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("disk=0"), std::string::npos) << out;
    EXPECT_NE(out.find("conf=0"), std::string::npos) << out;
    EXPECT_NE(out.find("tree connect failed: NT_STATUS_BAD_NETWORK_NAME"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("nosuch=0"), std::string::npos) << out;
}

} // namespace
