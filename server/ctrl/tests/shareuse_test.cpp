/*
 * Checks the counts of share uses kept in the global Shareuse object, by share name and process.
 * An entry holds a total and an array of pid and uses pairs, where pid 0 marks a free slot and pid
 * -1 the end. The tests change entries through Shareuse's calls, then read the pairs and total
 * directly, so they depend on that layout.
 */
#include "shareuse.h"

#include "slist.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

class ShareuseTest : public ::testing::Test {
protected:
    void SetUp() override { Shareuse.init(); }
    void TearDown() override { Shareuse.init(); }
    // Pass a real pid: 0 would match a free slot.
    static int32_t uses_of(ShareUse *e, int32_t pid) {
        for (SharePair *p = e->pairs; p->pid != -1; p++)
            if (p->pid == pid)
                return p->uses;
        return 0;
    }
    static int free_pairs(ShareUse *e) {
        int n = 0;
        for (SharePair *p = e->pairs; p->pid != -1; p++)
            n += p->pid == 0;
        return n;
    }
};

TEST_F(ShareuseTest, FreedPairIsReusedByAThirdProcess) {
    ShareUse *e = Shareuse.create("DATA", 100);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(Shareuse.addref(e, 100), 0);
    ASSERT_EQ(Shareuse.addref(e, 200), 0);
    EXPECT_EQ(e->total, 3);
    // Process 100 has two uses, one from create and one from addref, so the second unref frees its
    // slot. unref returns 0 while the total stays above zero and -1 when it ends at zero.
    EXPECT_EQ(Shareuse.unref(e, 100), 0);
    EXPECT_EQ(Shareuse.unref(e, 100), 0);
    EXPECT_EQ(e->total, 1);
    EXPECT_EQ(e->pairs[0].pid, 0); // freed
    EXPECT_EQ(e->pairs[1].pid, 200);
    ASSERT_EQ(Shareuse.addref(e, 300), 0);
    EXPECT_EQ(e->pairs[0].pid, 300);
    EXPECT_EQ(e->pairs[0].uses, 1);
    EXPECT_EQ(Shareuse.unref(e, 200), 0);
    EXPECT_EQ(Shareuse.unref(e, 300), -1); // last use gone
    EXPECT_EQ(e->total, 0);
}

TEST_F(ShareuseTest, DropProcessLeavesAnEntryWithNoUses) {
    ShareUse *a = Shareuse.create("A", 10);
    ShareUse *b = Shareuse.create("B", 20);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Shareuse.addref(a, 10);
    Shareuse.addref(b, 10);
    // A drops from 2 uses to 0 and B from 2 to 1, yet both entries stay listed.
    Shareuse.drop_process(10);
    EXPECT_EQ(Shareuse.count(), 2);
    EXPECT_EQ(Shareuse.find("A"), a);
    EXPECT_EQ(a->total, 0);
    EXPECT_EQ(uses_of(a, 10), 0);
    EXPECT_EQ(b->total, 1);
    EXPECT_EQ(uses_of(b, 20), 1);
    // The listing still shows A, with 0 uses.
    int seen = 0;
    for (ShareUse *e = Shareuse.next(nullptr); e != nullptr; e = Shareuse.next(e)) {
        if (strcmp(e->name, "A") == 0) {
            EXPECT_EQ(e->total, 0);
        }
        seen++;
    }
    EXPECT_EQ(seen, 2);
}

TEST_F(ShareuseTest, DropProcessThroughTheListHook) {
    shareuse_attach();
    ShareUse *e = Shareuse.create("PRN", 7);
    ASSERT_NE(slist_shareuse_drop, nullptr);
    slist_shareuse_drop(7);
    EXPECT_EQ(e->total, 0);
    // The hook is a global that outlives the test, so it is cleared by hand.
    slist_shareuse_drop = nullptr;
}

TEST_F(ShareuseTest, UsesOfAbsentNameIsZero) {
    EXPECT_EQ(Shareuse.uses("NOSUCH"), 0);
    Shareuse.create("Data", 1);
    EXPECT_EQ(Shareuse.uses("DATA"), 0); // case-sensitive
    EXPECT_EQ(Shareuse.uses("Data"), 1);
    EXPECT_EQ(Shareuse.find("Dat"), nullptr);
}

TEST_F(ShareuseTest, ArrayGrowsByTenKeepingEveryPair) {
    ShareUse *e = Shareuse.create("BIG", 1);
    for (int32_t pid = 2; pid <= 25; pid++)
        ASSERT_EQ(Shareuse.addref(e, pid), 0);
    Shareuse.addref(e, 5);
    EXPECT_EQ(e->total, 26);
    int n = 0;
    while (e->pairs[n].pid != -1)
        n++;
    // 25 pids need three blocks of ten: 30 slots, 5 of them free, then the end mark. The second
    // use by pid 5 raises its count without taking a slot, hence the total of 26.
    EXPECT_EQ(n, 30);
    EXPECT_EQ(free_pairs(e), 5);
    for (int32_t pid = 1; pid <= 25; pid++)
        EXPECT_EQ(uses_of(e, pid), pid == 5 ? 2 : 1) << pid;
}

TEST_F(ShareuseTest, ListOrderDeleteAndCount) {
    ShareUse *a = Shareuse.create("A", 1);
    ShareUse *b = Shareuse.create("B", 1);
    ShareUse *c = Shareuse.create("C", 1);
    EXPECT_EQ(Shareuse.next(nullptr), c); // newest first
    EXPECT_EQ(Shareuse.next(c), b);
    EXPECT_EQ(Shareuse.next(a), nullptr);
    Shareuse.del(b);
    EXPECT_EQ(Shareuse.count(), 2);
    // With the middle entry gone, its neighbours must be linked to each other.
    EXPECT_EQ(Shareuse.next(c), a);
    EXPECT_EQ(Shareuse.find("B"), nullptr);
    Shareuse.nop();
}

TEST_F(ShareuseTest, BadInputChangesNothing) {
    EXPECT_EQ(Shareuse.create("THIRTEENCHARS", 1), nullptr);
    EXPECT_EQ(Shareuse.create("TWELVECHARSX", 1) != nullptr, true);
    EXPECT_EQ(Shareuse.create("Z", 0), nullptr);
    EXPECT_EQ(Shareuse.create("Z", -1), nullptr);
    EXPECT_EQ(Shareuse.count(), 1);
    ShareUse *e = Shareuse.find("TWELVECHARSX");
    // As pids, 0 and -1 would read as a free slot and the end of the array.
    EXPECT_EQ(Shareuse.addref(e, 0), -1);
    EXPECT_EQ(Shareuse.addref(e, -1), -1);
    EXPECT_EQ(e->total, 1);
    // A disconnect from a process without uses never drives the total below 0.
    EXPECT_EQ(Shareuse.unref(e, 99), -1);
    EXPECT_EQ(Shareuse.unref(e, 99), -1);
    EXPECT_EQ(e->total, 0);
    // Pid 99 had no pair, yet the total fell from 1 to 0 while pid 1 kept its use, so total and
    // pairs can differ after such a call.
    EXPECT_EQ(uses_of(e, 1), 1);
}

} // namespace
