#include "svc/svc_listed.h"

#include "svc/closefds.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

TEST(SvcListed, DefaultAndConfiguredLists) {
    EXPECT_EQ(0, svc_listed("alerter"));
    EXPECT_EQ(0, svc_listed("NETLOGON"));
    EXPECT_EQ(-1, svc_listed("wins"));
    ASSERT_EQ(0, Ini_kadd(INI_SRVSERVICES, "  Browser,   wins,ups"));
    struct Row {
        const char *name;
        int want;
    } rows[] = {{"browser", 0}, {"WINS", 0}, {"ups", 0},  {"alerter", -1},
                {"win", -1},    {"", -1},    {"ups,", -1}};
    for (const Row &r : rows)
        EXPECT_EQ(r.want, svc_listed(r.name)) << r.name;
    EXPECT_EQ(-1, svc_listed(nullptr));
}

TEST(Closefds, ClosesEverythingFromFirstUp) {
    int rc = ozktest::run_in_child([] {
        struct rlimit rl = {1048576, 1048576};
        setrlimit(RLIMIT_NOFILE, &rl); // may fail without the right: the close is one call anyway
        int hi = dup2(0, 5000) == 5000 ? 5000 : dup(0);
        int mid = open("/dev/null", O_RDONLY);
        closefds(3);
        if (fcntl(hi, F_GETFD) != -1 || fcntl(mid, F_GETFD) != -1)
            return 1;
        return fcntl(2, F_GETFD) != -1 ? 0 : 2;
    });
    EXPECT_EQ(0, ozktest::exit_code(rc));
}

} // namespace
