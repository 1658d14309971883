// net time against a scripted time of day: the computer, the domain controller and the time
// source, and /SET with its question, /YES, /NO and a caller without the right.
#include "netfake.h"

#include "net/handlers.h"
#include "net/luitime.h"

#include "core/netapi.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Runs the time handlers against fake entries in net_api that take their answers from one global
// record, ts, and log what they were asked. A test fills ts, calls a handler through net_status,
// then checks the messages in printed, the servers in tod_calls and the clock values in set. SetUp
// renews ts and installs the fakes before each test, so a test sees only its own calls. A clock
// change that reaches f_settime is recorded and not carried out.
struct TimeScript {
    unsigned tod_err = 0;
    uint32_t elapsed = 0;
    uint32_t msecs = 0;
    std::vector<std::string> tod_calls;
    std::vector<std::string> sources; // servers of type 32
    std::vector<struct timespec> set;
    int set_errno = 0;
} ts;

unsigned f_tod(const char *server, char *buf, unsigned buflen) {
    // Logged before the scripted error is looked at, so tod_calls also shows queries that fail.
    ts.tod_calls.push_back(server);
    if (ts.tod_err)
        return ts.tod_err;
    if (buflen < 24)
        return 2123;
    time_of_day_info t = {};
    t.tod_elapsedt = ts.elapsed;
    t.tod_msecs = ts.msecs;
    memcpy(buf, &t, sizeof t);
    return 0;
}

unsigned f_enum(const char *, unsigned level, char *buf, unsigned, uint16_t *read, uint16_t *total,
                uint32_t type, const char *) {
    fake.calls.push_back("NetServerEnum2 " + std::to_string(level) + " " + std::to_string(type));
    for (size_t i = 0; i < ts.sources.size(); ++i) {
        // The zeroed record and the limit of one byte less than the field keep sv0_name terminated
        // even when a long name is cut.
        server_info_0 s = {};
        strncpy(s.sv0_name, ts.sources[i].c_str(), sizeof s.sv0_name - 1);
        memcpy(buf + i * sizeof s, &s, sizeof s);
    }
    *read = *total = (uint16_t)ts.sources.size();
    return 0;
}

int f_settime(clockid_t clock, const struct timespec *t) {
    EXPECT_EQ(clock, CLOCK_REALTIME);
    // Follows the clock_settime convention of -1 with the reason in errno; a refused time is not
    // added to set.
    if (ts.set_errno) {
        errno = ts.set_errno;
        return -1;
    }
    ts.set.push_back(*t);
    return 0;
}

class NetTime : public testing::Test {
protected:
    void SetUp() override {
        net_test_setup();
        ts = TimeScript();
        // The zone is fixed so that the expected text reads 12:00 PM wherever the test runs.
        setenv("TZ", "UTC", 1);
        tzset();
        net_api->NetRemoteTOD = f_tod;
        // Kept for TearDown, because net_api outlives the test and f_enum would otherwise go on
        // answering later callers.
        saved_enum = net_api->NetServerEnum2;
        net_api->NetServerEnum2 = f_enum;
        net_api->clock_settime = f_settime;
        ts.elapsed = 1782475200; // 2026-06-26 12:00:00 UTC
        ts.msecs = 250;
        net_set_line({"time"});
    }
    void TearDown() override { net_api->NetServerEnum2 = saved_enum; }
    unsigned (*saved_enum)(const char *, unsigned, char *, unsigned, uint16_t *, uint16_t *,
                           uint32_t, const char *) = nullptr;
};

TEST_F(NetTime, ShowsTheComputersTime) {
    char srv[] = "\\\\TESTSRV";
    // net_status gives -1 when the handler returns by itself and the command's exit status when
    // the handler ends the command, here 2 for a failure.
    EXPECT_EQ(net_status([&] { time_display_server(srv, 0); }), -1);
    ASSERT_EQ(printed_numbers(), (std::vector<unsigned>{3910, 3500}));
    EXPECT_EQ(printed[0].ins, (std::vector<std::string>{"\\\\TESTSRV", "06/26/26 12:00 PM"}));
    EXPECT_TRUE(ts.set.empty());
    // Its error ends the command.
    printed.clear();
    ts.tod_err = 53;
    EXPECT_EQ(net_status([&] { time_display_server(srv, 0); }), 2);
}

TEST_F(NetTime, DomainControllerAndTimeSource) {
    fake.dc_name = "\\\\TESTSRV";
    EXPECT_EQ(net_status([] { time_display_dc(0); }), -1);
    EXPECT_EQ(ts.tod_calls, (std::vector<std::string>{"\\\\TESTSRV"}));
    EXPECT_EQ(fake.calls.back(), "NetGetDCName \\\\SRV -");
    // No controller: 3913 naming the domain asked for, or the workstation's.
    fake.dc_err = 2453;
    printed.clear();
    net_set_line({"time", "/DOMAIN:SALES"});
    EXPECT_EQ(net_status([] { time_display_dc(0); }), 2);
    ASSERT_EQ(printed_numbers().front(), 3913u);
    EXPECT_EQ(printed[0].ins[0], "SALES");
    printed.clear();
    net_set_line({"time", "/DOMAIN"});
    EXPECT_EQ(net_status([] { time_display_dc(0); }), 2);
    EXPECT_EQ(printed[0].ins[0], "DOM");
    // The first time source; none gives 3912.
    printed.clear();
    ts.tod_calls.clear();
    ts.sources = {"TIMESRC", "OTHER"};
    EXPECT_EQ(net_status([] { time_display_rts(0); }), -1);
    // The enumeration gives bare names, so the handler adds the two backslashes; OTHER is not
    // asked once the first source has answered.
    EXPECT_EQ(ts.tod_calls, (std::vector<std::string>{"\\\\TIMESRC"}));
    EXPECT_EQ(fake.calls.back(), "NetServerEnum2 0 32");
    ts.sources.clear();
    printed.clear();
    EXPECT_EQ(net_status([] { time_display_rts(0); }), 2);
    EXPECT_EQ(printed_numbers().front(), 3912u);
}

TEST_F(NetTime, SetTakesTheTimeOver) {
    char srv[] = "\\\\TESTSRV";
    // /NO: the time without a question, nothing set.
    YorN_Switch = 2;
    EXPECT_EQ(net_status([&] { time_display_server(srv, 1); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3910}));
    EXPECT_TRUE(ts.set.empty());
    // /YES: set from the elapsed seconds and milliseconds, then success.
    printed.clear();
    YorN_Switch = 1;
    EXPECT_EQ(net_status([&] { time_display_server(srv, 1); }), -1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3910, 3500}));
    ASSERT_EQ(ts.set.size(), 1u);
    EXPECT_EQ(ts.set[0].tv_sec, 1782475200);
    // The 250 milliseconds of the script become 250 * 1000000 = 250000000 nanoseconds.
    EXPECT_EQ(ts.set[0].tv_nsec, 250000000);
    // Without the right: 5.
    printed.clear();
    // The query still succeeds, so 3910 comes first; the refused clock call then shows as 6455
    // with EPERM turned into 5.
    ts.set_errno = EPERM;
    EXPECT_EQ(net_status([&] { time_display_server(srv, 1); }), 2);
    EXPECT_EQ(printed_numbers().front(), 3910u);
    EXPECT_EQ(printed[1].msg, 6455u);
    EXPECT_EQ(printed[1].ins[0], "5");
}

} // namespace
