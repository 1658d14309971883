// The spooler's bridge to the print model: error mapping and port names.
#include <gtest/gtest.h>

#include "srvprint/spool.h"

namespace {

TEST(SpModel, PrintErrorsMapToWin32) {
    struct Case {
        uint32_t lm, win;
    } cases[] = {
        {2150, 1801}, {2151, 1801}, {2152, 1796}, {2153, 1802}, {2154, 1802}, {2155, 61},
        {2156, 61},   {2157, 61},   {2160, 1798}, {2165, 14},   {2166, 1797}, {2167, 1804},
        {2168, 1798}, {2140, 1906}, {2158, 1906}, {2159, 1906}, {2161, 1906}, {2162, 1906},
        {2163, 1906}, {2164, 1906}, {2318, 1906}, {2341, 1906}, {2342, 1906}, {6050, 1906},
        {0, 1906},    {87, 1906},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SpoolerMapPrintError(c.lm), c.win) << c.lm;
}

TEST(SpModel, JoinDestNames) {
    EXPECT_EQ(SpoolerJoinDestNames({}), "");
    EXPECT_EQ(SpoolerJoinDestNames({"P1"}), "P1");
    EXPECT_EQ(SpoolerJoinDestNames({"ozknul", "P1", "P2"}), "FILE:,P1,P2");
    // Only the exact null-device name is renamed.
    EXPECT_EQ(SpoolerJoinDestNames({"OZKNUL"}), "OZKNUL");
}

} // namespace
