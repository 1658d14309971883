/*
 * Exercises the movable-buffer pool behind Gc with small pools whose size is known, so that
 * refusal, reuse and compaction can be forced on purpose. Each test starts with a Pool, which
 * points Scnts at its own control block and puts the old one back at the end. Callers hold handles
 * rather than plain addresses: the pool writes the buffer's address into the caller's variable and
 * rewrites it when the buffer moves. The checks therefore compare saved raw addresses with the
 * handles, and the contents before and after a move.
 */
#include <gtest/gtest.h>

#include <random>
#include <string.h>
#include <vector>

#include "core/shmem.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/srvparam.h"

namespace {

// A pool of the given size in KB over a private control block.
struct Pool {
    std::vector<unsigned char> sc = std::vector<unsigned char>(SCNTS_SIZE);
    unsigned char *old = Scnts;
    // The pool state is reset before the size changes, so that nothing allocated under an earlier
    // control block survives into this one.
    explicit Pool(uint32_t kb) {
        gc_reset();
        Scnts = sc.data();
        shm_put32(Scnts + SC_SIZEGCBUFFERPOOLINKB, kb);
    }
    ~Pool() {
        gc_reset();
        Scnts = old;
    }
};

TEST(GcPool, TooBigAndExactFit) {
    Pool p(1);
    void *h = nullptr;
    EXPECT_EQ(Gc.alloc(1021, &h), nullptr);
    EXPECT_EQ(h, nullptr);
    void *b = Gc.alloc(1008, &h);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(h, b);
    void *h2 = nullptr;
    EXPECT_EQ(Gc.alloc(4, &h2), nullptr);
    // Two requests were refused but one failure is counted: the request for 1021 bytes is turned
    // down without touching the counter.
    EXPECT_EQ(gc_stats.failures, 1u);
}

TEST(GcPool, FreedMiddleBlockIsReused) {
    Pool p(1);
    void *a = nullptr, *b = nullptr, *c = nullptr;
    Gc.alloc(300, &a);
    Gc.alloc(300, &b);
    Gc.alloc(300, &c);
    ASSERT_TRUE(a && b && c);
    // Gc.free clears the handle, so the address is kept here for the second free and for the
    // comparison with d.
    void *mid = b;
    EXPECT_EQ(Gc.free(b), 0);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(Gc.free(mid), -1); // already free
    void *d = nullptr;
    EXPECT_EQ(Gc.alloc(300, &d), mid);
    EXPECT_EQ(gc_stats.exactfits, 1u);
}

TEST(GcPool, CompactionMovesBufferAndUpdatesHandle) {
    Pool p(1);
    void *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    Gc.alloc(200, &a);
    Gc.alloc(200, &b);
    Gc.alloc(200, &c);
    memset(c, 0x5A, 200);
    Gc.free(b);
    void *oldc = c;
    // 420 bytes fit only after c moves down into b's place.
    void *big = Gc.alloc(420, &d);
    ASSERT_NE(big, nullptr);
    EXPECT_GE(gc_stats.compactions, 1u);
    EXPECT_NE(c, oldc);
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(static_cast<unsigned char *>(c)[i], 0x5A);
    EXPECT_EQ(Gc.free(c), 0);
    (void)a;
}

TEST(GcPool, PinnedBlockStaysAndTrims) {
    Pool p(1);
    void *a = nullptr, *b = nullptr, *c = nullptr;
    Gc.alloc(200, &a);
    Gc.alloc(200, &b);
    Gc.alloc(400, &c);
    EXPECT_EQ(Gc.pin(b), 0);
    Gc.free(a);
    void *oldb = b;
    void *d = nullptr;
    EXPECT_EQ(Gc.alloc(400, &d), nullptr); // no room: b cannot move
    EXPECT_EQ(b, oldb);
    // Trims: bad sizes refused; a trimmed head moves the buffer forward.
    EXPECT_EQ(Gc.trimhead(c, 3), nullptr);
    EXPECT_EQ(Gc.trimhead(c, 400), nullptr);
    memset(c, 0, 400);
    static_cast<unsigned char *>(c)[100] = 0x77;
    void *nc = Gc.trimhead(c, 100);
    ASSERT_NE(nc, nullptr);
    // The handle follows the trim: the old byte 100 is now byte 0.
    EXPECT_EQ(nc, c);
    EXPECT_EQ(static_cast<unsigned char *>(c)[0], 0x77);
    EXPECT_EQ(Gc.trimtail(c, 100), c);
    int x;
    EXPECT_EQ(Gc.free(&x), -1);
}

TEST(GcPool, ReclaimCallbacksLimited) {
    Pool p(1);
    auto cb = [](int) { return 0; };
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(Gc.addreclaim(cb), 0);
    EXPECT_EQ(Gc.addreclaim(cb), -1);
}

// Every live handle still reaches its own pattern through allocations, trims, frees and moves.
TEST(GcPool, RandomRunKeepsEveryHandle) {
    Pool p(8);
    // The pool remembers where the handle h lives, so a Buf must not move. That is why live holds
    // pointers to heap objects and not the objects themselves.
    struct Buf {
        void *h = nullptr;
        uint32_t size = 0;
        unsigned char pat = 0;
    };
    std::vector<Buf *> live;
    std::mt19937 rng(7);
    auto verify = [&] {
        for (Buf *b : live)
            for (uint32_t i = 0; i < b->size; i++)
                ASSERT_EQ(static_cast<unsigned char *>(b->h)[i], b->pat);
    };
    for (int step = 0; step < 3000; step++) {
        int op = rng() % 10;
        if (op < 5) {
            Buf *b = new Buf;
            // Sizes are multiples of 4 from 4 to 800 bytes.
            b->size = 4 * (1 + rng() % 200);
            b->pat = uint8_t(step);
            if (Gc.alloc(b->size, &b->h)) {
                memset(b->h, b->pat, b->size);
                live.push_back(b);
            } else
                delete b;
        } else if (op < 8 && !live.empty()) {
            size_t i = rng() % live.size();
            ASSERT_EQ(Gc.free(live[i]->h), 0);
            delete live[i];
            live.erase(live.begin() + i);
        } else if (!live.empty()) {
            Buf *b = live[rng() % live.size()];
            // Trimming 16 bytes from at least 64 leaves 48 or more, so a buffer is never trimmed
            // away.
            if (b->size >= 64) {
                if (rng() % 2) {
                    ASSERT_NE(Gc.trimhead(b->h, 16), nullptr);
                } else {
                    ASSERT_EQ(Gc.trimtail(b->h, b->size - 16), b->h);
                }
                b->size -= 16;
            }
        }
        verify();
        // An ASSERT inside the lambda returns only from the lambda, so the loop has to stop here
        // itself.
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(gc_stats.compactions, 0u);
    for (Buf *b : live)
        delete b;
}

TEST(GcPoolDeath, BadMagicAborts) {
    Pool p(1);
    void *a = nullptr;
    Gc.alloc(64, &a);
    // Damages a byte in front of the buffer, where the pool keeps its own data about the block.
    static_cast<unsigned char *>(a)[-8] ^= 0xFF;
    EXPECT_DEATH(Gc.free(a), "");
}

} // namespace
