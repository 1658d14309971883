#include "core/fsize.h"

#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

// From a low soft limit both come out unlimited.
TEST(SetFsizeLimit, RaisesSoftAndHard) {
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &rl), 0);
    if (rl.rlim_max != RLIM_INFINITY)
        GTEST_SKIP() << "the hard file-size limit is already lowered";
    int st = ozktest::run_in_child([]() -> int {
        struct rlimit rl = {4096, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            return 90;
        if (set_fsize_limit() != 0)
            return 1;
        if (getrlimit(RLIMIT_FSIZE, &rl) != 0)
            return 91;
        return rl.rlim_cur == RLIM_INFINITY && rl.rlim_max == RLIM_INFINITY ? 0 : 2;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

// Without the privilege a lowered hard limit cannot be raised: the call says so.
TEST(SetFsizeLimit, RefusedWithoutPrivilege) {
    OZK_REQUIRE_ROOT();
    int st = ozktest::run_in_child([]() -> int {
        struct rlimit rl = {4096, 8192};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0 || setresuid(5555, 5555, 5555) != 0)
            return 90;
        return set_fsize_limit() == -1 ? 0 : 1;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

} // namespace
