// Task queues: order, flushing, waking the newest waiter, waits that find the queue empty, and
// queue_put as an fpoll handler.
#include "tasks/queue.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <string>
#include <utility>
#include <vector>

#include "spindle_priv.h"
#include "tasks/fpoll.h"
#include "tasks/task.h"

namespace {

// Task entries append here as they run, so the order of the strings is the order in which the
// tasks got the processor.
std::vector<std::string> Trace;

void rec(const std::string &s) {
    Trace.push_back(s);
}

// Joins the entries with single spaces and no leading one, so two records read as "B:5:50 A:6:60".
std::string trace() {
    std::string out;
    for (const std::string &s : Trace)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

// Global because the task entries are lambdas without captures, passed as plain function pointers,
// and have no other way to reach the fixture's queue.
TaskQueue *Q;

// Reads the list from head along next without taking anything, so a test can check the pairs and
// still rely on the semaphore count.
std::vector<std::pair<intptr_t, intptr_t>> contents(const TaskQueue *q) {
    std::vector<std::pair<intptr_t, intptr_t>> out;
    for (QueueNode *n = q->head; n; n = n->next)
        out.emplace_back(n->value1, n->value2);
    return out;
}

using Pairs = std::vector<std::pair<intptr_t, intptr_t>>;

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        Trace.clear();
        // Makes the main thread the scheduler task; the last argument 1 marks this kind of create,
        // and it needs no entry function.
        task_create(nullptr, nullptr, 0, 1);
        Q = queue_alloc("SMBQ");
        ASSERT_NE(Q, nullptr);
    }
};

TEST_F(QueueTest, FlushRemovesEveryPairOfTheKey) {
    queue_put(Q, 1, 10);
    queue_put(Q, 2, 20);
    queue_put(Q, 1, 30);
    queue_flush(Q, 1);
    EXPECT_EQ(contents(Q), (Pairs{{2, 20}}));
    // Three puts raised the count to 3 and the flush removed two pairs, so it must be 1. A count
    // left at 3 would promise pairs that are no longer there.
    EXPECT_EQ(task_sem_val(Q->sem), 1);
    intptr_t a = 0, b = 0;
    EXPECT_EQ(queue_get(Q, &a, &b), 1);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 20);
    EXPECT_EQ(task_sem_val(Q->sem), 0);
}

TEST_F(QueueTest, FlushWithAnUnknownKeyChangesNothing) {
    queue_put(Q, 1, 10);
    queue_put(Q, 2, 20);
    queue_flush(Q, 9);
    EXPECT_EQ(contents(Q), (Pairs{{1, 10}, {2, 20}}));
    EXPECT_EQ(task_sem_val(Q->sem), 2);
}

TEST_F(QueueTest, PutWakesTheNewestWaiter) {
    task_create(
        [] {
            intptr_t a, b;
            queue_get(Q, &a, &b);
            rec("A:" + std::to_string(a) + ":" + std::to_string(b));
        },
        nullptr, 0, 0);
    task_create(
        [] {
            intptr_t a, b;
            queue_get(Q, &a, &b);
            rec("B:" + std::to_string(a) + ":" + std::to_string(b));
        },
        nullptr, 0, 0);
    // Both tasks run until they block in queue_get, A first and then B. A negative count is the
    // number of waiters, hence -2.
    task_start();
    EXPECT_EQ(task_sem_val(Q->sem), -2);
    queue_put(Q, 5, 50);
    // queue_put only makes a waiter runnable; the pair is recorded once the scheduler task
    // switches away and lets it run.
    task_swtch();
    EXPECT_EQ(trace(), "B:5:50");
    EXPECT_EQ(task_sem_val(Q->sem), -1);
    queue_put(Q, 6, 60);
    task_swtch();
    EXPECT_EQ(trace(), "B:5:50 A:6:60");
    EXPECT_EQ(task_sem_val(Q->sem), 0);
}

TEST_F(QueueTest, NullCellsStillTakeThePair) {
    queue_put(Q, 7, 70);
    queue_put(Q, 8, 80);
    // Null result pointers discard the values, but the pair is still removed and the call still
    // returns 1.
    EXPECT_EQ(queue_get(Q, nullptr, nullptr), 1);
    EXPECT_EQ(contents(Q), (Pairs{{8, 80}}));
}

TEST_F(QueueTest, PointersComeBackIntact) {
    static int object;
    static const char *text = "CALLQ";
    queue_put(Q, (intptr_t)&object, (intptr_t)text);
    intptr_t a = 0, b = 0;
    queue_get(Q, &a, &b);
    EXPECT_EQ(reinterpret_cast<int *>(a), &object);
    EXPECT_EQ(reinterpret_cast<const char *>(b), text);
}

TEST_F(QueueTest, NamesAndTheSemaphoreName) {
    EXPECT_STREQ(Q->name, "SMBQ");
    static TaskQueue *anon, *q; // queues live as long as the process
    anon = queue_alloc(nullptr);
    ASSERT_NE(anon, nullptr);
    EXPECT_STREQ(anon->name, "NoName");
    // The default text belongs to the queue alone; the semaphore gets the caller's null.
    EXPECT_EQ(anon->sem->name, nullptr);
    // Static, because the semaphore holds this very pointer and the queue is never freed, so the
    // text has to last as long.
    static char name[] = "IPCQ";
    q = queue_alloc(name);
    EXPECT_EQ(q->sem->name, name) << "the semaphore shows the caller's text";
    EXPECT_NE(q->name, name) << "the queue keeps a copy";
}

// A reader woken for a pair that was flushed away, or by task_signal, waits again.
TEST_F(QueueTest, WaitThatFindsTheQueueEmptyWaitsAgain) {
    static Task *reader;
    reader = task_create(
        [] {
            // The group key is what lets task_signal(9, 1) below reach this reader.
            task_set_gid(9);
            intptr_t a, b;
            queue_get(Q, &a, &b);
            rec(std::to_string(a) + ":" + std::to_string(b));
        },
        nullptr, 0, 0);
    task_start();
    queue_put(Q, 1, 1); // releases the reader, which has not run yet
    queue_flush(Q, 1);
    task_swtch();
    EXPECT_EQ(reader->state, TASK_SEMWAIT);
    EXPECT_EQ(task_sem_val(Q->sem), -1);
    // The signal ends the semaphore wait inside queue_get, which finds no pair and waits again, so
    // the count returns to -1 and nothing is recorded.
    task_signal(9, 1);
    task_swtch();
    EXPECT_EQ(reader->state, TASK_SEMWAIT) << "task_signal does not end a queue_get";
    EXPECT_EQ(task_sem_val(Q->sem), -1);
    queue_put(Q, 2, 22);
    task_swtch();
    EXPECT_EQ(trace(), "2:22");
    EXPECT_EQ(task_sem_val(Q->sem), 0);
}

// Registered directly as the handler, queue_put queues (descriptor, returned events).
TEST_F(QueueTest, PutAsAnFpollHandlerQueuesDescriptorAndEvents) {
    constexpr int fd = 321;
    // Replaces the clock with a constant and the wait with a function that marks the entry for fd
    // ready. The descriptor is therefore never opened here.
    fpoll_test_hooks([] { return (time_t)5000; },
                     [](struct pollfd *fds, nfds_t n, int, const sigset_t *) {
                         for (nfds_t i = 0; i < n; i++)
                             if (fds[i].fd == fd)
                                 fds[i].revents = POLLIN | POLLHUP;
                         return 1;
                     });
    ASSERT_EQ(fpoll_add(fd, queue_put, Q, fd, POLLIN), 0);
    fpoll_poll();
    // POLLHUP was not asked for at registration, yet it has to reach the queue along with POLLIN.
    EXPECT_EQ(contents(Q), (Pairs{{fd, POLLIN | POLLHUP}}));
}

// Many pairs through one queue reuse the nodes: order holds across refills of the free list.
TEST_F(QueueTest, OrderHoldsAcrossManyPairs) {
    // Each round drains the queue before the next one starts, so later rounds can run on recycled
    // nodes. Storing i with -i exposes swapped or mismatched halves of a pair.
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 25; i++)
            ASSERT_EQ(queue_put(Q, i, -i), 1);
        for (int i = 0; i < 25; i++) {
            intptr_t a, b;
            queue_get(Q, &a, &b);
            ASSERT_EQ(a, i);
            ASSERT_EQ(b, -i);
        }
    }
    EXPECT_EQ(Q->head, nullptr);
}

} // namespace
