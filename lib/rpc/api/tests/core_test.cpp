// Run-time core: initialisation, stub allocation, exception frames (nested, without a frame,
// across tasks), message buffers and RpcPoll inside and outside tasks.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/alloc.h"
#include "rpc/exception.h"
#include "rpc/rpcint.h"
#include "rpcpriv.h"
#include "rpctest.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"
#include "testsupport/support.h"

// Huge requests must fail with null under the sanitizers too.
extern "C" const char *__asan_default_options() {
    // AddressSanitizer calls this function by its name at start-up. The first option makes an
    // oversized request return null instead of ending the process, and the second sets the limit
    // at 256 MB, which the 1 << 40 and 512 MB requests below exceed.
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

namespace {

// The task bodies capture nothing, so they report through file-level variables such as this one.
// It carries over from test to test, and a test that records steps clears it first.
std::vector<std::string> Trace;

void rec(const std::string &s) {
    Trace.push_back(s);
}

std::string trace() {
    std::string out;
    for (const std::string &s : Trace)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

using rpctest::run_tasks;
using rpctest::spawn;

TEST(RpcInit, SeedsFromPidAndSecondsOnce) {
    // Initialisation happens once per process, and an earlier test may already have triggered it,
    // so this runs in a child. The time hook and the changed clock sequence also stay there. Each
    // failing step has its own exit code, from 10 to 13, because the parent sees only that number.
    int status = ozktest::run_in_child([] {
        rpc::set_time_hook([](struct timeval *tv) {
            tv->tv_sec = 1700000000;
            tv->tv_usec = 0;
            return 0;
        });
        if (__rpc_is_initialized)
            return 10;
        UUID u;
        UuidCreate(&u); // any public entry point initialises
        if (!__rpc_is_initialized)
            return 11;
        uint16_t seq = rpc_g_clock_sequence;
        // Repeats the expected calculation: seed with the process id xor the seconds, then keep
        // the low 14 bits of the first random number, a value from 0 to 16383. The hook's fixed
        // second makes the seed predictable, and getpid must be called in the child, whose id was
        // used.
        srand((unsigned)getpid() ^ 1700000000u);
        if (seq != (rand() & 0x3FFF))
            return 12;
        // 7 is a mark: if the second initialisation did its work again, the sequence would be
        // overwritten.
        rpc_g_clock_sequence = 7;
        rpc__initialize_runtime(); // later calls do nothing
        return rpc_g_clock_sequence == 7 ? 0 : 13;
    });
    EXPECT_EQ(ozktest::exit_code(status), 0);
}

TEST(RpcAllocate, ZeroedOrRaisesOutOfMemory) {
    unsigned char *p = nullptr;
    // rpc_guarded gives 0 when the body runs to its end and the raised status when it does not.
    // midl_allocate reports failure by raising, so p is checked through the status and not against
    // null.
    RPC_STATUS st = rpc_guarded([&] { p = static_cast<unsigned char *>(midl_allocate(64)); });
    ASSERT_EQ(st, 0);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(p[i], 0) << i;
    lmfree(p);
    st = rpc_guarded([&] {
        // One tebibyte, far above the sanitizer limit set at the top. The raise leaves the body at
        // this point, so the next line must not add to the trace.
        midl_allocate((size_t)1 << 40);
        rec("not reached");
    });
    EXPECT_EQ(st, RPC_S_OUT_OF_MEMORY);
    EXPECT_EQ(trace(), "");
}

// ---- Exception frames -----------------------------------------------------------------------

TEST(RpcException, NestedBlocksCatchInnerFirstThenOuter) {
    Trace.clear();
    // The frame of the inner block is already gone when its rpc_guarded returns. That is why 1727,
    // raised right after it, goes to the outer block and not back into the inner one.
    RPC_STATUS outer = rpc_guarded([] {
        RPC_STATUS inner = rpc_guarded([] {
            RpcRaiseException(1726);
            rec("after raise");
        });
        rec("inner " + std::to_string(inner));
        RpcRaiseException(1727); // from the inner block's handler
        rec("after second raise");
    });
    rec("outer " + std::to_string(outer));
    EXPECT_EQ(trace(), "inner 1726 outer 1727");
    // Every frame is gone: a raise now has no effect.
    RpcRaiseException(5);
    // Null means that no frame is left: both blocks removed theirs although each was left by a
    // raise and not by a normal return.
    EXPECT_EQ(rpc__exception_leave(), nullptr);
}

TEST(RpcException, RaiseWithoutFrameReturns) {
    Trace.clear();
    // Without a frame the raise simply returns. Code after RpcRaiseException can therefore run,
    // and callers must not count on it ending the function.
    RpcRaiseException(1766);
    rec("continued");
    EXPECT_EQ(trace(), "continued");
}

TEST(RpcException, SetAndLeaveKeepTheLinks) {
    // Set returns the frame that was on top before, leave returns the one on top afterwards. The
    // frames are linked by address and live on this stack, so they must be taken off before the
    // test returns.
    RpcExceptionFrame a, b;
    EXPECT_EQ(rpc__exception_set(&a), nullptr);
    EXPECT_EQ(rpc__exception_set(&b), &a);
    EXPECT_EQ(rpc__exception_leave(), &a);
    EXPECT_EQ(rpc__exception_leave(), nullptr);
    EXPECT_EQ(rpc__exception_leave(), nullptr); // empty: nothing
}

TEST(RpcException, OtherExceptionsPassAndDropTheFrame) {
    // A C++ exception that is no RPC raise travels on to the caller, but the frame has to be
    // removed on the way. If it stayed, the next raise would jump into a stack frame that no
    // longer exists.
    EXPECT_THROW(rpc_guarded([] { throw std::runtime_error("x"); }), std::runtime_error);
    RpcRaiseException(5); // no frame left behind
    SUCCEED();
}

// Two tasks interleaved by task_pause: each raise lands in its own task's block, with and
// without an RpcTaskContext; a task without frames is not unwound into another's.
struct TaskRaise {
    bool with_context;
};

class RpcExceptionTasks : public ::testing::TestWithParam<TaskRaise> {};

// File-level, so that B's body can name A when it wakes it without capturing anything.
Task *TA, *TB;
RpcTaskContext CtxA, CtxB;
bool WithContext;

// The trace pins the switching. A enters its block and pauses, leaving a frame behind; B's raise
// of 7 finds no frame of its own and returns. B enters its block and wakes A, whose 1001 lands in
// A's block although B's was entered later. Then B goes on and catches its own 1002.
TEST_P(RpcExceptionTasks, RaiseNeverCrossesTasks) {
    Trace.clear();
    WithContext = GetParam().with_context;
    TA = spawn([] {
        if (WithContext)
            task_SetRpcM(&CtxA);
        RPC_STATUS st = rpc_guarded([] {
            rec("A in");
            // A stays paused until B enables it, so its frame is in place during B's first raise.
            task_pause(); // B runs meanwhile
            RpcRaiseException(1001);
        });
        rec("A caught " + std::to_string(st));
    });
    TB = spawn([] {
        if (WithContext)
            task_SetRpcM(&CtxB);
        RpcRaiseException(7); // A's frame is no frame of B's
        rec("B no frame");
        RPC_STATUS st = rpc_guarded([] {
            rec("B in");
            task_enable(TA);
            // Enabling A only makes it ready to run; this switch lets it run while B is still
            // inside its own block.
            task_swtch();
            RpcRaiseException(1002);
        });
        rec("B caught " + std::to_string(st));
    });
    run_tasks();
    EXPECT_EQ(trace(), "A in B no frame B in A caught 1001 B caught 1002");
}

INSTANTIATE_TEST_SUITE_P(Stacks, RpcExceptionTasks,
                         ::testing::Values(TaskRaise{true}, TaskRaise{false}),
                         [](const ::testing::TestParamInfo<TaskRaise> &info) {
                             return std::string(info.param.with_context ? "TaskContext"
                                                                        : "SharedStack");
                         });

// ---- Message buffers ------------------------------------------------------------------------

uint32_t trailer(RpcMsgBuffer *b) {
    uint32_t v;
    // The word is found from the start of the area plus the capacity, not from data, which may
    // have been moved on. memcpy reads it without any assumption about alignment or type.
    memcpy(&v, rpc__msg_area(b) + b->capacity, 4);
    return v;
}

TEST(RpcMsgBuffer, CapacityAlignmentAndGuards) {
    // The lengths lie on and around multiples of 4. 5 gives (5 + 3) / 4 * 4 = 8 and 24 stays 24.
    // For 0 the capacity is 0, and the trailing guard sits right at the start of the area.
    for (uint32_t len : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 23u, 24u, 1432u, 4097u, 8208u}) {
        RpcMsgBuffer *b = rpc__msg_alloc(len);
        ASSERT_NE(b, nullptr) << len;
        EXPECT_EQ(b->capacity, (len + 3) / 4 * 4) << len;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b->data) % 8, 0u) << len;
        EXPECT_EQ(b->data, rpc__msg_area(b));
        EXPECT_EQ(b->length, 0u);
        EXPECT_EQ(b->guard, RPC_MSG_LIVE);
        EXPECT_EQ(trailer(b), RPC_MSG_LIVE);
        memset(b->data, 0x5A, b->capacity); // the whole capacity is usable (ASan checks)
        rpc__msg_free(b);
    }
}

// What the release routine saw of each block it freed.
std::vector<std::pair<uint32_t, uint32_t>> Released;

// The hook replaces the release, so it has to free the block itself. It copies the guards first
// because they cannot be read once the block is gone.
void recording_release(void *block) {
    auto *b = static_cast<RpcMsgBuffer *>(block);
    Released.push_back({b->guard, trailer(b)});
    lmfree(block);
}

TEST(RpcMsgBuffer, GuardsSayFreedBeforeRelease) {
    Released.clear();
    rpc::set_msg_release_hook(recording_release);
    rpc__msg_free(rpc__msg_alloc(10));
    RpcMsgBuffer *b = rpc__msg_alloc(8);
    RpcMsgBuffer *n = rpc__msg_realloc(b, 64); // the old block goes
    ASSERT_NE(n, nullptr);
    rpc__msg_free(n);
    // Back to the normal release, so that later tests neither record nor depend on this routine.
    rpc::set_msg_release_hook(nullptr);
    // Three blocks: the one of 10 bytes, the old buffer given up by the growth from 8 to 64, and
    // the new one.
    ASSERT_EQ(Released.size(), 3u);
    for (auto &g : Released) {
        EXPECT_EQ(g.first, RPC_MSG_FREED);
        EXPECT_EQ(g.second, RPC_MSG_FREED);
    }
}

struct ReallocCase {
    const char *name;
    uint32_t alloc;   // initial length asked for
    uint32_t advance; // bytes the data pointer was moved on
    uint32_t valid;   // valid bytes at the data pointer
    uint32_t request;
    bool same;         // the same buffer comes back
    bool at_start;     // its data begins at the aligned start
    uint32_t capacity; // of the result
};

// The request is rounded up to 4 and compared with what is left behind the data pointer. With
// capacity 64 and an advance of 4, 60 bytes are left: 60 fits in place, while 62 becomes 64 and
// the data moves back to the start. When even the whole capacity is too small, a new buffer is
// made, as with 17 over 16, which gives 20.
const ReallocCase kRealloc[] = {
    {"FitsWhereItIs", 64, 8, 16, 56, true, false, 64},
    {"AdvancedBy24SameCapacityMovesBack", 64, 24, 16, 64, true, true, 64},
    {"FitsExactlyAfterAdvance", 64, 4, 10, 60, true, false, 64},
    {"RoundsTheRequestUpThenMovesBack", 64, 4, 10, 62, true, true, 64},
    {"GrowsIntoANewBuffer", 16, 4, 10, 100, false, true, 100},
    {"GrowsRoundedToFour", 16, 0, 16, 17, false, true, 20},
};

class RpcMsgRealloc : public ::testing::TestWithParam<ReallocCase> {};

TEST_P(RpcMsgRealloc, KeepsTheValidBytes) {
    const ReallocCase &c = GetParam();
    RpcMsgBuffer *b = rpc__msg_alloc(c.alloc);
    ASSERT_NE(b, nullptr);
    // The filler covers the whole area before the valid bytes are written, so bytes copied beyond
    // them can be recognised in the new buffer.
    memset(rpc__msg_area(b), 0xAA, b->capacity);
    b->data += c.advance;
    for (uint32_t i = 0; i < c.valid; i++)
        b->data[i] = (unsigned char)(i + 1);
    b->length = c.valid;
    // Saved now, since b may already be released after the realloc. For the same reason the
    // comparison with r below uses only the pointer value.
    unsigned char *old_data = b->data;
    RpcMsgBuffer *r = rpc__msg_realloc(b, c.request);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r == b, c.same);
    EXPECT_EQ(r->capacity, c.capacity);
    EXPECT_EQ(r->data == rpc__msg_area(r), c.at_start);
    if (c.same && !c.at_start) {
        EXPECT_EQ(r->data, old_data);
    }
    EXPECT_EQ(r->length, c.valid);
    for (uint32_t i = 0; i < c.valid; i++)
        EXPECT_EQ(r->data[i], (unsigned char)(i + 1)) << i;
    if (!c.same) { // only the valid bytes were copied: the rest is not the old filler
        // The index stays inside the grown buffers: 10 of 100 bytes in one case, 16 of 20 in the
        // other.
        EXPECT_NE(r->data[c.valid], 0xAA);
    }
    EXPECT_EQ(r->guard, RPC_MSG_LIVE);
    EXPECT_EQ(trailer(r), RPC_MSG_LIVE);
    rpc__msg_free(r);
}

INSTANTIATE_TEST_SUITE_P(Cases, RpcMsgRealloc, ::testing::ValuesIn(kRealloc),
                         [](const ::testing::TestParamInfo<ReallocCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(RpcMsgBuffer, FailedGrowthLeavesTheOldBuffer) {
    RpcMsgBuffer *b = rpc__msg_alloc(16);
    memcpy(b->data, "abcdefgh", 8);
    b->length = 8;
    // 512 MB is twice the sanitizer limit. 0xFFFFFFF0 is 16 below the 32-bit limit, so a size
    // computed in 32 bits with a header added could wrap to a small one; the request must fail
    // instead.
    for (uint32_t huge : {512u << 20, 0xFFFFFFF0u}) {
        // On failure the caller still owns the old buffer, which is why the loop can try again
        // with b and free it at the end.
        EXPECT_EQ(rpc__msg_realloc(b, huge), nullptr);
        EXPECT_EQ(b->guard, RPC_MSG_LIVE);
        EXPECT_EQ(b->length, 8u);
        EXPECT_EQ(memcmp(b->data, "abcdefgh", 8), 0);
    }
    rpc__msg_free(b);
}

// ---- RpcPoll --------------------------------------------------------------------------------

int Pipe[2];
// Set inside a task and read after run_tasks, when the task's own stack is no longer there.
int PollResult;
short Revents;

TEST(RpcPoll, InATaskWaitsForReadinessWhileOthersRun) {
    ASSERT_EQ(pipe(Pipe), 0);
    Trace.clear();
    spawn([] {
        // The entry with descriptor -1 is passed over, as poll does, and is not counted: the
        // result is 1 for the pipe alone.
        struct pollfd p[2] = {{-1, POLLIN, 0}, {Pipe[0], POLLIN, 0}};
        rec("wait");
        PollResult = RpcPoll(p, 2, -1);
        Revents = p[1].revents;
        rec("woke");
    });
    spawn([] {
        rec("write");
        EXPECT_EQ(write(Pipe[1], "x", 1), 1);
    });
    run_tasks();
    // The first task waits without a time limit, so "write" can follow "wait" only if the waiting
    // task gave up control.
    EXPECT_EQ(trace(), "wait write woke");
    EXPECT_EQ(PollResult, 1);
    EXPECT_TRUE(Revents & POLLIN);
    // The registration is gone again: the loop has nothing left to poll.
    EXPECT_EQ(fpoll_poll(), 0);
    close(Pipe[0]);
    close(Pipe[1]);
}

// Fake clock for the event loop: each wait that finds nothing moves it on by its timeout.
time_t Now = 1000000;
std::vector<int> Waits;

TEST(RpcPoll, OneMillisecondWaitsUpToOneSecond) {
    ASSERT_EQ(pipe(Pipe), 0);
    fpoll_test_hooks([] { return Now; },
                     [](struct pollfd *, nfds_t, int ms, const sigset_t *) {
                         // The fake wait finds nothing and moves the clock on in whole seconds,
                         // rounded up: 1000 ms adds 1. Without that step the timeout would never
                         // be reached and the loop would go on for ever.
                         Waits.push_back(ms);
                         if (ms > 0)
                             Now += (ms + 999) / 1000;
                         return 0;
                     });
    spawn([] {
        struct pollfd p = {Pipe[0], POLLIN, 0};
        PollResult = RpcPoll(&p, 1, 1);
    });
    // A value RpcPoll is not expected to return, so the 0 below shows that the task really ran and
    // timed out.
    PollResult = -7;
    run_tasks();
    // The hooks are removed before the checks, so a failing ASSERT cannot leave the fake clock in
    // place for later tests.
    fpoll_test_hooks(nullptr, nullptr);
    EXPECT_EQ(PollResult, 0);
    ASSERT_FALSE(Waits.empty());
    // The event loop counts in seconds, so a timeout of 1 ms becomes a first wait of 1000 ms.
    EXPECT_EQ(Waits[0], 1000);
    close(Pipe[0]);
    close(Pipe[1]);
}

TEST(RpcPoll, FailedRegistrationUndoesTheOthers) {
    ASSERT_EQ(pipe(Pipe), 0);
    PollResult = 0;
    spawn([] {
        struct pollfd p[3] = {
            {Pipe[0], POLLIN, 0}, {Pipe[1], POLLOUT, 0}, {FPOLL_MAX_FD + 1, POLLIN, 0}};
        // The third descriptor is above the limit and cannot be registered. The call must then
        // return -1 at once: with a timeout of -1 a wait on the other two might not end.
        PollResult = RpcPoll(p, 3, -1);
    });
    run_tasks();
    EXPECT_EQ(PollResult, -1);
    EXPECT_EQ(fpoll_poll(), 0); // nothing of the first two is left registered
    close(Pipe[0]);
    close(Pipe[1]);
}

TEST(RpcPoll, OutsideTasksBlocksInPoll) {
    ASSERT_EQ(pipe(Pipe), 0);
    struct pollfd p = {Pipe[0], POLLIN, 0};
    EXPECT_EQ(RpcPoll(&p, 1, 0), 0);
    ASSERT_EQ(write(Pipe[1], "x", 1), 1);
    // The byte is already in the pipe, so even an unlimited wait returns at once.
    EXPECT_EQ(RpcPoll(&p, 1, -1), 1);
    EXPECT_TRUE(p.revents & POLLIN);
    // The count of 3 must not be believed when the array is null; the timeout of 0 makes the call
    // return straight away.
    EXPECT_EQ(RpcPoll(nullptr, 3, 0), 0); // a null array counts as none
    close(Pipe[0]);
    close(Pipe[1]);
}

} // namespace
