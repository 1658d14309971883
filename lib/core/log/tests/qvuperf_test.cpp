// Performance log: off by default, written once switched on, its own file and formats.
#include "core/debug.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>
#include <regex.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

namespace {

// Whole-string match of a POSIX extended regular expression.
bool re_match(const std::string &s, const std::string &re,
              std::vector<std::string> *groups = nullptr) {
    regex_t rx;
    // Without REG_NEWLINE the anchors match just at the ends of the whole string, so a pattern may
    // span several lines, as the one for the log does.
    if (regcomp(&rx, ("^" + re + "$").c_str(), REG_EXTENDED) != 0)
        return false;
    regmatch_t m[4];
    bool ok = regexec(&rx, s.c_str(), 4, m, 0) == 0;
    if (ok && groups) {
        groups->clear();
        for (int i = 1; i < 4 && m[i].rm_so >= 0; i++)
            groups->push_back(s.substr(size_t(m[i].rm_so), size_t(m[i].rm_eo - m[i].rm_so)));
    }
    regfree(&rx);
    return ok;
}

std::string perf_path() {
    return ozktest::root_path("debug/Perf-" + std::to_string(getpid()));
}

TEST(PerfLog, OffUntilSwitchedOn) {
    mkdir(ozktest::root_path("debug").c_str(), 0755);
    struct tms t;
    clock_t real = times(&t);
    // Nothing has switched the log on, so this call must leave no file behind.
    Perf_dump("srv", 1, "open", real, t.tms_utime, t.tms_stime, 0, 0, 0);
    EXPECT_FALSE(ozktest::file_exists(perf_path()));

    PerfSetProgramName("OZK.SRV");
    PerfSetProgramName("ABCDEFGHIJKLMNOPQRST"); // 20 characters: ignored
    // Returns the state before the call: 0, off.
    EXPECT_EQ(Perf_chgstate(1), 0);
    Perf_dump("srv", 3, "open", real, t.tms_utime, t.tms_stime, 0, 0, 5);
    Perf_dump_all("srv", 4, "read", t.tms_utime, t.tms_stime, real, 6);
    // The file stays open, so what is buffered has to be written out before it is read.
    PerfFlush();
    std::string log = ozktest::read_file(perf_path());
    // The whole file is matched at once: two header lines, two blank lines and one line from each
    // dump call. The number in brackets is the last argument of the call.
    std::string want("PROGRAM NAME: OZK\\.SRV\nPERF FILE: " + perf_path() +
                     "\n\n\n"
                     "srv/3\topen\\[5\\]=[0-9]+_user:[0-9]+_sys:[0-9]+_real\n"
                     "srv/4\tread\\[6\\]=[0-9]+, utime=[0-9]+, stime=[0-9]+\n");
    EXPECT_TRUE(re_match(log, want)) << log;
    // The two logs are independent: switching this one on must not start the debug trace.
    EXPECT_FALSE(
        ozktest::file_exists(ozktest::root_path("debug/Debug-" + std::to_string(getpid()))));

    // 2 stops writing and keeps the file; 0 closes it.
    EXPECT_EQ(Perf_chgstate(2), 1);
    Perf_dump("srv", 5, "gone", real, t.tms_utime, t.tms_stime, 0, 0, 0);
    // The content must equal the earlier copy byte for byte, so "gone" was not written.
    EXPECT_EQ(ozktest::read_file(perf_path()), log);
    // State 2 reads back as 0.
    EXPECT_EQ(Perf_chgstate(1), 0);
    Perf_dump("srv", 6, "back", real, t.tms_utime, t.tms_stime, 0, 0, 0);
    Perf_stop();
    // "[0]" is the last argument of the call after switching on again.
    EXPECT_NE(ozktest::read_file(perf_path()).find("srv/6\tback[0]="), std::string::npos);
}

} // namespace
