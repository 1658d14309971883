#include "procparams.h"

#include <gtest/gtest.h>

namespace {

TEST(ProcParams, SizingTable) {
    struct Row {
        const char *dist;
        int maxclients, regmin, regmax, wantmin, wantmax;
    } rows[] = {
        {VCDIST_DEFAULT, 100, 0, 0, 5, 32},
        {VCDIST_DEFAULT, 5000, 0, 0, 10, 101},
        {VCDIST_DEFAULT, 100, 8, 4, 5, 32}, // Max below Min: both dropped
        {VCDIST_DEFAULT, 99, 0, 0, 4, 28},  // row 85
        {VCDIST_DEFAULT, 1, 0, 0, 2, 12},
        {VCDIST_DEFAULT, 100, 7, 0, 5, 32}, // Max 0 is below Min 7: both dropped
        {VCDIST_DEFAULT, 100, 7, 40, 7, 40},
        {VCDIST_DEFAULT, 100, 0, 50, 5, 50},
        {"1,2,12 20,0,20 35,2,24", 25, 0, 0, 2, 12}, // the "20,0,20" row is skipped
        {"1,2,12;20,3,20:35,2,24\t50,3,28", 25, 0, 0, 3, 20},
        {"1,2,12 20,3,2 35,2,24", 25, 0, 0, 2, 12}, // max below min: skipped
        {"1,2,12 1,5,40 35,2,24", 25, 0, 0, 2, 12}, // clients not rising: skipped
        {"1,2,12 junk 35,2,24", 40, 0, 0, 2, 24},
        {"", 100, 0, 0, 0, 1},
        // maxclients 0: no row; MaxVCPerProc is raised to 1 so the segment can be sized.
        {VCDIST_DEFAULT, 0, 0, 0, 0, 1},
        {VCDIST_DEFAULT, 0, 3, 6, 3, 6},
    };
    for (const Row &r : rows) {
        int mn = r.regmin, mx = r.regmax;
        procparams_size(r.dist, r.maxclients, &mn, &mx);
        EXPECT_EQ(r.wantmin, mn) << r.dist << " / " << r.maxclients;
        EXPECT_EQ(r.wantmax, mx) << r.dist << " / " << r.maxclients;
    }
}

TEST(ProcParams, RowChoiceWithoutMend) {
    int mn, mx;
    vcdist_choose(VCDIST_DEFAULT, 0, &mn, &mx);
    EXPECT_EQ(0, mn);
    EXPECT_EQ(0, mx);
    vcdist_choose(VCDIST_DEFAULT, 1000, &mn, &mx);
    EXPECT_EQ(10, mn);
    EXPECT_EQ(101, mx);
}

TEST(ProcParams, DefaultsAndSegment) {
    ProcParams p;
    procparams_defaults(&p);
    EXPECT_EQ(100, p.MaxClients);
    EXPECT_EQ(1, p.MaxVCs);
    EXPECT_EQ(128, p.NumHashTables);
    EXPECT_EQ(300, p.MaxLockTimeInSeconds);
}

} // namespace
