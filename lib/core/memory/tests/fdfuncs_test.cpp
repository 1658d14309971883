// Error and descriptor hooks, fdmakehigh and the password lookups' retry rule.
#include "core/util.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

// Counts the C library lookups made by libozk (this definition is found before the C library's).
static int getpwnam_calls;
extern "C" struct passwd *getpwnam(const char *name) {
    using Fn = struct passwd *(*)(const char *);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getpwnam"));
    getpwnam_calls++;
    return real(name);
}

namespace {

uint32_t last_status;
int last_class, last_code, nores_kind, fd_requests, fd_calls;

void record_error(uint32_t status, int errclass, int code) {
    last_status = status;
    last_class = errclass;
    last_code = code;
}
int record_nores(int kind) {
    nores_kind = kind;
    return 42;
}
int record_fds(int n) {
    fd_requests = n;
    fd_calls++;
    return 3;
}

TEST(Hooks, CallbacksAndTheirAbsence) {
    Put_error(0xC0000034, 1, 18); // nothing registered: no effect
    EXPECT_EQ(Put_error_nores(8), 0);
    EXPECT_EQ(Fdfuncs_use(1), 0);
    EXPECT_EQ(LMSnoop(), -1);

    EXPECT_EQ(seterrfunc(record_error), record_error);
    EXPECT_EQ(seterrfunc(nullptr), nullptr); // keeps the registered one
    Put_error(0xC0000043, 1, 32);
    EXPECT_EQ(last_status, 0xC0000043u);
    EXPECT_EQ(last_class, 1);
    EXPECT_EQ(last_code, 32);

    setnrerrfunc(record_nores);
    setnrerrfunc(nullptr);
    EXPECT_EQ(Put_error_nores(8), 42);
    EXPECT_EQ(nores_kind, 8);

    setfdfuncs(record_fds);
    setfdfuncs(nullptr);
    EXPECT_EQ(Fdfuncs_use(2), 3);
    EXPECT_EQ(fd_requests, 2);
}

TEST(Fdmakehigh, MovesLowDescriptorsAboveSixty) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GT(fd, 0);
    ASSERT_LT(fd, 60);
    int high = fdmakehigh(fd);
    EXPECT_GE(high, 60);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // the low one is closed
    EXPECT_NE(fcntl(high, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(fdmakehigh(high), high);
    EXPECT_EQ(fdmakehigh(0), 0);
    EXPECT_EQ(fdmakehigh(-1), -1);
    close(high);
}

TEST(Lmgetpw, MissingUserCallsTheLibraryTwice) {
    setfdfuncs(record_fds);
    fd_calls = 0;
    getpwnam_calls = 0;
    ASSERT_EQ(access("/etc/passwd", R_OK), 0);
    EXPECT_EQ(lmgetpwnam("no-such-user-ozk"), nullptr);
    EXPECT_EQ(getpwnam_calls, 2);
    EXPECT_EQ(fd_calls, 1);
    EXPECT_EQ(fd_requests, 2);

    getpwnam_calls = 0;
    fd_calls = 0;
    struct passwd *pw = lmgetpwnam("root");
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(pw->pw_uid, 0u);
    EXPECT_EQ(getpwnam_calls, 1);
    EXPECT_EQ(fd_calls, 0);
    pw = lmgetpwuid(0);
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "root");
}

} // namespace
