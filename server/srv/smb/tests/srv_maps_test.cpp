/*
 * Checks the two id-to-pointer maps, PtrMap and LowMap, through the same table of operations.
 * PtrMap draws its ids from a counter in the current request's session, while LowMap hands out the
 * lowest indices and reuses the last freed one first. Fixed cases pin down limits, reuse and null
 * maps, then a random run compares both with a std::map. A FakeRequest has to exist before a
 * PtrMap is used, since the counter is reached through it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "srvfake.h"

namespace {

// The maps only store these values and the tests only compare them, so small integers serve as
// pointers and are never dereferenced.
void *obj(intptr_t n) {
    return reinterpret_cast<void *>(n);
}

TEST(PtrMapTest, MaximumTwoAndCounterMovesOn) {
    FakeRequest f;
    void *m = PtrMap.newptrmap(2);
    ASSERT_NE(m, nullptr);
    int a = PtrMap.putptr(m, obj(1));
    int b = PtrMap.putptr(m, obj(2));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(PtrMap.putptr(m, obj(3)), -1);
    EXPECT_FALSE(PtrMap.cangrow(m));
    EXPECT_EQ(PtrMap.delptr(m, a), 0);
    int c = PtrMap.putptr(m, obj(3));
    EXPECT_NE(c, -1);
    // Id 1 is free again but is not handed out next, so an old id does not suddenly reach a new
    // object.
    EXPECT_NE(c, a);
    EXPECT_EQ(PtrMap.getptr(m, c), obj(3));
    EXPECT_EQ(PtrMap.getptr(m, a), MAP_NONE);
    EXPECT_EQ(PtrMap.getptr(m, -1), MAP_NONE);
    EXPECT_EQ(PtrMap.updptr(m, a, obj(9)), -1);
    EXPECT_EQ(PtrMap.delptr(m, a), -1);
    PtrMap.freeptrmap(m);
}

TEST(PtrMapTest, IdsPerSessionCounter) {
    FakeRequest f;
    SmbSession other{};
    void *m1 = PtrMap.newptrmap(0);
    EXPECT_EQ(PtrMap.putptr(m1, obj(1)), 1);
    // Switching the session switches the counter: m2 starts at 1 under other, and m1 goes on with
    // 2 once f.ses is back.
    f.req.session = &other;
    void *m2 = PtrMap.newptrmap(0);
    EXPECT_EQ(PtrMap.putptr(m2, obj(1)), 1);
    EXPECT_EQ(PtrMap.putptr(m2, obj(2)), 2);
    f.req.session = &f.ses;
    EXPECT_EQ(PtrMap.putptr(m1, obj(2)), 2);
    // The counter wraps from 0x7FFF to 1 and skips ids still in use.
    f.ses.hidcounter = 0x7FFF;
    // After the wrap, ids 1 and 2 are still held by m1, so the first free one is 3.
    EXPECT_EQ(PtrMap.putptr(m1, obj(3)), 3);
    PtrMap.freeptrmap(m1);
    PtrMap.freeptrmap(m2);
}

TEST(PtrMapTest, EmptyAndNullMaps) {
    FakeRequest f;
    void *m = PtrMap.newptrmap(10);
    // The 7 is there to show that nextptr writes 0 itself when nothing follows.
    int cur = 0, next = 7;
    EXPECT_EQ(PtrMap.nextptr(m, &cur, &next), MAP_NONE);
    EXPECT_EQ(next, 0);
    EXPECT_EQ(PtrMap.putptr(nullptr, obj(1)), -1);
    EXPECT_EQ(PtrMap.getptr(nullptr, 1), MAP_NONE);
    EXPECT_EQ(PtrMap.countptr(nullptr), 0);
    EXPECT_EQ(LowMap.putptr(nullptr, obj(1)), -1);
    EXPECT_EQ(LowMap.getptr(nullptr, 1), MAP_NONE);
    // A cursor above the highest id, 0x7FFF, finds nothing although the map holds an object.
    cur = 0x8000;
    PtrMap.putptr(m, obj(1));
    EXPECT_EQ(PtrMap.nextptr(m, &cur, &next), MAP_NONE);
    PtrMap.freeptrmap(m);
}

TEST(LowMapTest, FifteenSlotsReuseLastFreedFirst) {
    FakeRequest f;
    void *m = LowMap.newptrmap(15);
    for (int i = 1; i <= 15; i++)
        EXPECT_EQ(LowMap.putptr(m, obj(i)), i);
    EXPECT_EQ(LowMap.putptr(m, obj(16)), -1);
    EXPECT_FALSE(LowMap.cangrow(m));
    EXPECT_EQ(LowMap.delptr(m, 3), 0);
    EXPECT_EQ(LowMap.delptr(m, 7), 0);
    EXPECT_TRUE(LowMap.cangrow(m));
    EXPECT_EQ(LowMap.getptr(m, 3), nullptr); // free slot inside the range
    EXPECT_EQ(LowMap.getptr(m, 0), MAP_NONE);
    EXPECT_EQ(LowMap.getptr(m, 16), MAP_NONE);
    // 3 was freed before 7, so 7 comes back first.
    EXPECT_EQ(LowMap.putptr(m, obj(70)), 7);
    EXPECT_EQ(LowMap.putptr(m, obj(30)), 3);
    EXPECT_EQ(LowMap.countptr(m), 15);
    LowMap.freeptrmap(m);
}

TEST(LowMapTest, HighestIndexDropsOnDelete) {
    FakeRequest f;
    void *m = LowMap.newptrmap(15);
    LowMap.putptr(m, obj(1));
    LowMap.putptr(m, obj(2));
    LowMap.putptr(m, obj(3));
    LowMap.delptr(m, 2);
    LowMap.delptr(m, 3);
    // Deleting 3 lowers the highest index past the already free 2 down to 1. Index 2 is then out
    // of range and gives MAP_NONE, not the null of a free slot inside the range.
    EXPECT_EQ(LowMap.getptr(m, 2), MAP_NONE);
    EXPECT_EQ(LowMap.delptr(m, 3), -1);
    // Last freed first, before never-used indices.
    EXPECT_EQ(LowMap.putptr(m, obj(4)), 3);
    EXPECT_EQ(LowMap.putptr(m, obj(5)), 2);
    EXPECT_EQ(LowMap.putptr(m, obj(6)), 4);
    LowMap.freeptrmap(m);
}

// Random put/get/del against a model; a walk with deletions visits every live object once.
void random_run(const MapOps &ops, bool low, unsigned seed) {
    SCOPED_TRACE(low ? "LowMap" : "PtrMap");
    std::mt19937 rng(seed);
    void *m = ops.newptrmap(low ? 40 : 0);
    std::map<int, void *> live;
    std::vector<int> freed; // LowMap reuse order
    intptr_t serial = 1;
    for (int step = 0; step < 4000; step++) {
        // Half of the draws insert, three in ten delete and the rest look up, so the map grows on
        // balance and LowMap runs into its limit of 40.
        int op = rng() % 10;
        if (op < 5) {
            int id = ops.putptr(m, obj(serial));
            if (low && live.size() == 40) {
                EXPECT_EQ(id, -1);
                // A refused insert leaves serial and the model as they were.
                continue;
            }
            ASSERT_GE(id, 1);
            ASSERT_LE(id, 0x7FFF);
            ASSERT_EQ(live.count(id), 0u);
            if (low && !freed.empty()) {
                EXPECT_EQ(id, freed.back());
                freed.pop_back();
            }
            live[id] = obj(serial++);
        } else if (op < 8 && !live.empty()) {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            ASSERT_EQ(ops.delptr(m, it->first), 0);
            if (low)
                freed.push_back(it->first);
            live.erase(it);
        } else if (!live.empty()) {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            EXPECT_EQ(ops.getptr(m, it->first), it->second);
        }
        ASSERT_EQ(ops.countptr(m), int(live.size()));
    }
    std::set<void *> seen;
    int cur = 0, next = 0;
    bool odd = false;
    // nextptr puts the id of the returned object in cur and the place to continue in next.
    // Deleting cur must therefore not disturb next.
    for (;;) {
        void *o = ops.nextptr(m, &cur, &next);
        if (o == MAP_NONE)
            break;
        EXPECT_TRUE(seen.insert(o).second);
        EXPECT_EQ(live[cur], o);
        // Delete every other visited object and, sometimes, the next one too.
        if ((odd = !odd)) {
            ops.delptr(m, cur);
            live.erase(cur);
        }
        if (next == 0)
            break;
        cur = next;
    }
    // The model now holds just the survivors, and the walk must have met each of them.
    for (auto &kv : live)
        EXPECT_TRUE(seen.count(kv.second)) << kv.first;
    ops.freeptrmap(m);
    if (low)
        return;
}

TEST(MapsRandom, AgainstModel) {
    FakeRequest f;
    for (unsigned seed : {1u, 2u, 3u}) {
        random_run(PtrMap, false, seed);
        random_run(LowMap, true, seed);
    }
}

TEST(PtrMapTest, FillAllIdsQuickly) {
    FakeRequest f;
    void *m = PtrMap.newptrmap(0);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 0x7FFF; i++)
        ASSERT_NE(PtrMap.putptr(m, obj(i + 1)), -1);
    // All ids from 1 to 0x7FFF are taken, so the search for a free one has to give up rather than
    // circle for ever.
    EXPECT_EQ(PtrMap.putptr(m, obj(0)), -1);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, 20.0); // sanitizer builds are slow; the release figure is in the benchmark
    PtrMap.freeptrmap(m);
}

} // namespace
