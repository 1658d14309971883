// Shared steps of the end-to-end tests of ozk.ctrl: each test body runs inside a fresh test bed
// (a forked child with namespaces of its own); its failures are printed there and fail the test.
#pragma once

#include "bed/ozkbed.h"
#include "core/shmem.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>

#define E2E_REQUIRE()                                                                              \
    do {                                                                                           \
        if (geteuid() != 0)                                                                        \
            GTEST_SKIP() << "needs root";                                                          \
        if (ozkbed::programs().ctrl.empty())                                                       \
            GTEST_SKIP() << "ozk.ctrl is not part of this build";                                  \
    } while (0)

namespace e2e {

// The last lines of the daemons' trace files and the console, for a failure message.
inline std::string trail(ozkbed::Bed &bed) {
    std::string d = bed.debug_text();
    if (d.size() > 4000)
        d = d.substr(d.size() - 4000);
    return "\n--- ozk.ctrl output:\n" + bed.ctrl_output() + "\n--- console:\n" + bed.console() +
           "\n--- trace tail:\n" + d;
}

inline int failed_parts() {
    const ::testing::TestResult *r =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); i++)
        n += r->GetTestPartResult(i).failed() ? 1 : 0;
    return n;
}

// Runs body in a bed made from cfg; with start, ozk.ctrl is running and accepting when body
// begins and is stopped (and checked to stop cleanly) afterwards.
inline void in_bed(const ozkbed::Config &cfg, const std::function<void(ozkbed::Bed &)> &body,
                   bool start = true) {
    int rc = ozkbed::run([&] {
        // The child inherits the failures of earlier rows: count only its own.
        int before = failed_parts();
        auto failed = [&] { return failed_parts() > before; };
        ozkbed::Bed bed(cfg);
        std::string why;
        if (start ? !bed.start(&why) : !bed.prepare(&why)) {
            ADD_FAILURE() << why << trail(bed);
            return 1;
        }
        body(bed);
        std::string left = bed.stop();
        EXPECT_EQ(left, "") << trail(bed);
        if (failed())
            fprintf(stdout, "%s\n", trail(bed).c_str());
        return failed() ? 1 : 0;
    });
    EXPECT_EQ(rc, 0) << "the failures inside the bed are listed above";
}

// The server process that Clientname shows with exactly n clients (its Procstat slot in *slot),
// or -1.
inline pid_t process_with_clients(ozkbed::Bed &bed, uint32_t n, int *slot = nullptr) {
    for (int s = 1; s < bed.procslots(); s++) {
        uint32_t pid = bed.procstat_pid(s);
        if (pid == 0)
            continue;
        uint32_t names = 0;
        for (uint32_t i = 0; i < bed.scnts(SC_NUMCLIENTNAMES); i++)
            if (shm_get32(Clientname + i * CLIENTNAME_SIZE + 20) == pid)
                names++;
        if (names == n) {
            if (slot)
                *slot = s;
            return pid_t(pid);
        }
    }
    return -1;
}

// The hex text of a byte string.
inline std::string hex(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string unhex(const std::string &h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// The value of "key=" in a fakesrv log line ("" when absent).
inline std::string field(const std::string &line, const std::string &key) {
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    at += key.size() + 2;
    size_t end = line.find(' ', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

} // namespace e2e
