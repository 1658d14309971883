// GoogleTest main for every unit test: each test process gets a fresh installation root in
// OZK_ROOT, so no test touches /var/opt/lanman and parallel tests never share files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

int main(int argc, char **argv) {
    char tmpl[] = "/tmp/ozktest.XXXXXX";
    bool listing = false;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--gtest_list_tests", 18) == 0)
            listing = true;
    }
    std::string root;
    if (!listing) {
        if (!mkdtemp(tmpl)) {
            perror("mkdtemp");
            return 2;
        }
        root = tmpl;
        setenv("OZK_ROOT", root.c_str(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    pid_t me = getpid();
    int rc = RUN_ALL_TESTS();
    // Forked children that return into main must not remove the parent's root.
    if (!root.empty() && getpid() == me && !getenv("OZK_KEEP_ROOT")) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return rc;
}
