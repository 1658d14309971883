// Allocation wrappers: failures give null and one trace line; nothing aborts.
#include "core/alloc.h"
#include "core/debug.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Huge requests must fail with null under the sanitizers too.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

std::string trace_path() {
    return ozktest::root_path("debug/Debug-" + std::to_string(getpid()));
}

void trace_on() {
    mkdir(ozktest::root_path("debug").c_str(), 0755);
    Debug_chgstate(1);
}

int count_of(const std::string &hay, const std::string &needle) {
    int n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1))
        n++;
    return n;
}

TEST(Maldebug, FailuresReturnNullAndTraceOneLine) {
    trace_on();
    EXPECT_EQ(lmmalloc(SIZE_MAX), nullptr);
    EXPECT_EQ(lmcalloc(SIZE_MAX / 2, 4), nullptr);
    void *p = lmmalloc(16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(lmrealloc(p, SIZE_MAX), nullptr);
    lmfree(p);
    EXPECT_EQ(dlmmalloc("caller.cpp", 77, SIZE_MAX - 1), nullptr);
    Debug_stop();

    std::string log = ozktest::read_file(trace_path());
    EXPECT_EQ(count_of(log, "malloc( 18446744073709551615 ) failed\n"), 1) << log;
    EXPECT_EQ(count_of(log, "calloc( 9223372036854775807, 4 ) failed\n"), 1) << log;
    EXPECT_EQ(count_of(log, "realloc( 0x"), 1) << log;
    EXPECT_EQ(count_of(log, ", 18446744073709551615 ) failed\n"), 1) << log;
    EXPECT_EQ(count_of(log, "malloc of -2 bytes failed errno=12 from caller.cpp line 77\n"), 1)
        << log;
    EXPECT_EQ(count_of(log, "maldebug.cpp"), 4) << log;
}

TEST(Maldebug, NoLineWithTracingOff) {
    mkdir(ozktest::root_path("debug").c_str(), 0755);
    EXPECT_EQ(lmmalloc(SIZE_MAX), nullptr);
    EXPECT_FALSE(ozktest::file_exists(trace_path()));
}

TEST(Maldebug, PositionedAllocators) {
    unsigned char *p = static_cast<unsigned char *>(dlmmalloc("f.cpp", 1, 64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(p[i], 0xB1);
    unsigned char *z = static_cast<unsigned char *>(dlmcalloc("f.cpp", 2, 8, 8));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(z[i], 0);
    char *s = dlmstrdup("f.cpp", 3, "text");
    EXPECT_STREQ(s, "text");
    p = static_cast<unsigned char *>(dlmrealloc("f.cpp", 4, p, 128));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[63], 0xB1);
    dlmfree("f.cpp", 5, &p);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p), uintptr_t(0xFFFDFFFDu));
    dlmfree("f.cpp", 6, &z);
    dlmfree("f.cpp", 7, &s);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s), uintptr_t(0xFFFDFFFDu));
    char *d = lmstrdup("copy");
    EXPECT_STREQ(d, "copy");
    lmfree(d);
    lmfree(nullptr);
    lmshowmalloc();
}

} // namespace
