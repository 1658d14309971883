/*
 * Checks two things: the queue of calls that Defer keeps for a request, and the way
 * erroralert_count counts denials. The queue tests pass small integers cast to pointers, and the
 * callback appends each one to the shared vector calls, which so shows what ran and in which
 * order; each of those tests clears it first. The alert test points Scnts and Acnts at local
 * buffers and puts the old pointers back at its end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/shmem.h"
#include "srvsmb/srvparam.h"
#include "srvfake.h"
#include "testsupport/support.h"

namespace {

std::vector<intptr_t> calls;
void record(void *arg) {
    calls.push_back(reinterpret_cast<intptr_t>(arg));
}
void *arg(intptr_t n) {
    return reinterpret_cast<void *>(n);
}

TEST(Defer, FourthAddRunsQueuedFirst) {
    FakeRequest f;
    calls.clear();
    for (int i = 1; i <= 3; i++)
        EXPECT_EQ(Defer.add(&f.req, record, arg(i), 0), 0);
    EXPECT_TRUE(calls.empty());
    // Three entries fill the queue. This add runs 1, 2 and 3, then queues 4, and still answers 0.
    EXPECT_EQ(Defer.add(&f.req, record, arg(4), 0), 0);
    EXPECT_EQ(calls, (std::vector<intptr_t>{1, 2, 3}));
    Defer.run(&f.req);
    EXPECT_EQ(calls, (std::vector<intptr_t>{1, 2, 3, 4}));
    Defer.run(&f.req);
    EXPECT_EQ(calls.size(), 4u);
}

TEST(Defer, DropCallsOnlyModeOne) {
    FakeRequest f;
    calls.clear();
    Defer.add(&f.req, record, arg(1), 0);
    Defer.add(&f.req, record, arg(2), 1);
    Defer.add(&f.req, record, arg(3), 2);
    Defer.drop(&f.req);
    EXPECT_EQ(calls, (std::vector<intptr_t>{2}));
    Defer.run(&f.req);
    EXPECT_EQ(calls.size(), 1u);
}

TEST(Defer, WithoutRequest) {
    calls.clear();
    // With no request to queue on, mode 1 is called at once and answers 1; mode 0 is not called
    // and answers -1.
    EXPECT_EQ(Defer.add(nullptr, record, arg(5), 1), 1);
    EXPECT_EQ(Defer.add(nullptr, record, arg(6), 0), -1);
    EXPECT_EQ(calls, (std::vector<intptr_t>{5}));
}

// The alert itself goes to the alerter's mailslot; here the counting and the reset are checked.
TEST(AccessAlert, FifthDenialRaisesAndRestarts) {
    std::vector<unsigned char> sc(SCNTS_SIZE), ac(ACNTS_SIZE);
    unsigned char *oldsc = Scnts, *oldac = Acnts;
    Scnts = sc.data();
    Acnts = ac.data();
    shm_put32(Scnts + SC_ACCESSALERT, 5);
    // Starting 600 seconds back makes the restarted time distinguishable from the old one.
    uint32_t start = uint32_t(time(nullptr)) - 600;
    shm_put32(Acnts + SRV_AC_ACCESSTIME, start);
    for (int i = 1; i <= 4; i++) {
        erroralert_count();
        EXPECT_EQ(shm_get32(Acnts + SRV_AC_ACCESSCOUNT), uint32_t(i));
    }
    EXPECT_EQ(shm_get32(Acnts + SRV_AC_ACCESSTIME), start);
    erroralert_count();
    EXPECT_EQ(shm_get32(Acnts + SRV_AC_ACCESSCOUNT), 0u);
    EXPECT_GE(shm_get32(Acnts + SRV_AC_ACCESSTIME), start + 600);
    EXPECT_EQ(shm_get32(Scnts + SC_PERMERRORS), 5u);
    Scnts = oldsc;
    Acnts = oldac;
}

} // namespace
