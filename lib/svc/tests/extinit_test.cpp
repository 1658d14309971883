// Owner-account lookup against private account files: each case runs in a child with its own
// mount namespace and a test /etc/passwd bound over the real one.
#include "svc/extinit.h"

#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"

#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Puts text over /etc/passwd for this process (and its children) only; account lookups read
// nothing but that file.
bool private_passwd(const std::string &text) {
    static int n = 0;
    std::string file =
        ozktest::root_path("passwd." + std::to_string(getpid()) + "." + std::to_string(n++));
    if (!ozktest::write_file(file, text))
        return false;
    if (n == 1) {
        if (unshare(CLONE_NEWNS) != 0)
            return false;
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        std::string nss = ozktest::root_path("nsswitch." + std::to_string(getpid()));
        if (!ozktest::write_file(nss, "passwd: files\ngroup: files\n") ||
            mount(nss.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
            return false;
    }
    return mount(file.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
}

// A directory that other users can reach, so that they see it exists.
std::string home_dir(const char *name) {
    chmod(ozktest::root().c_str(), 0755);
    return ozktest::fresh_dir(name);
}

struct Case {
    const char *what;
    const char *passwd; // "%H" stands for an existing directory
    uid_t run_as;       // real user id during the lookup
    int result;
    const char *owner;
    int uid, gid;
    bool home_found; // OZKpath is the existing directory, else "."
};

const Case cases[] = {
    {"lanman present, home exists",
     "root:x:0:0:root:/root:/bin/sh\nlanman:x:4321:4322::%H:/bin/sh\n", 0, 0, "lanman", 4321, 4322,
     true},
    {"lanman is used whoever runs",
     "tester:x:5555:5556::/:/bin/sh\nlanman:x:4321:4322::%H:/bin/sh\n", 5555, 0, "lanman", 4321,
     4322, true},
    {"lanman with a missing home", "lanman:x:4321:4322::/nonexistent/home:/bin/sh\n", 0, 0,
     "lanman", 4321, 4322, false},
    {"no lanman: the caller's account",
     "root:x:0:0:root:%H:/bin/sh\ntester:x:5555:5556::%H:/bin/sh\n", 5555, 0, "tester", 5555, 5556,
     true},
    {"caller without an entry: user id 0", "root:x:0:7::%H:/bin/sh\n", 5557, 0, "root", 0, 7, true},
    {"no account at all", "tester:x:5555:5556::/:/bin/sh\n", 5557, -1, "lanman", 0, 0, false},
};

std::string fill(const char *text, const std::string &home) {
    std::string s = text;
    for (size_t at; (at = s.find("%H")) != std::string::npos;)
        s.replace(at, 2, home);
    return s;
}

TEST(Extinit, LookupTable) {
    OZK_REQUIRE_ROOT();
    std::string home = home_dir("home");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int st = ozktest::run_in_child([&]() -> int {
            if (!private_passwd(fill(c.passwd, home)))
                return 90;
            if (c.run_as != 0 && setresuid(c.run_as, c.run_as, 0) != 0)
                return 91;
            int r = extinit();
            if (r != c.result)
                return 1;
            if (OZKinitted != (r == 0 ? 1 : 0))
                return 2;
            if (strcmp(OZKowner, c.owner) != 0)
                return 3;
            if (r == 0 && (OZKuid != c.uid || OZKgid != c.gid))
                return 4;
            if (strcmp(OZKpath, c.home_found ? home.c_str() : ".") != 0)
                return 5;
            return 0;
        });
        EXPECT_EQ(ozktest::exit_code(st), 0);
    }
}

// A second call after success looks nothing up; after a failure it tries again.
TEST(Extinit, OnceAfterSuccessRetryAfterFailure) {
    OZK_REQUIRE_ROOT();
    std::string home = home_dir("home2");
    int st = ozktest::run_in_child([&]() -> int {
        if (!private_passwd("nobody2:x:5555:5556::/:/bin/sh\n"))
            return 90;
        if (setresuid(5557, 5557, 0) != 0)
            return 91;
        if (extinit() != -1 || OZKinitted != 0)
            return 1;
        if (seteuid(0) != 0 || !private_passwd("lanman:x:4321:4322::" + home + ":/bin/sh\n"))
            return 92;
        if (extinit() != 0 || OZKuid != 4321 || strcmp(OZKpath, home.c_str()) != 0)
            return 2;
        // The account changes: the kept values stay.
        if (!private_passwd("lanman:x:1111:1112::/:/bin/sh\n"))
            return 93;
        if (extinit() != 0 || OZKuid != 4321 || OZKgid != 4322 || strcmp(OZKowner, "lanman") != 0)
            return 3;
        return 0;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

// The lookup pauses the trace but keeps its file: lines written before it stay.
TEST(Extinit, TraceLinesBeforeTheLookupStay) {
    std::string dir = ozktest::fresh_dir("trace");
    int st = ozktest::run_in_child([&]() -> int {
        if (Ini_kadd(INI_DEBUG, "yes") != 0 || Ini_kadd(INI_DEBUGDIR, dir.c_str()) != 0)
            return 90;
        OZK_TRACE("before the lookup\n");
        extinit();
        OZK_TRACE("after the lookup\n");
        Debug_flush();
        std::string text = ozktest::read_file(dir + "/Debug-" + std::to_string(getpid()));
        if (text.find("before the lookup") == std::string::npos)
            return 1;
        return text.find("after the lookup") == std::string::npos ? 2 : 0;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

} // namespace
