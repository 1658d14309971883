// The work queues: generic insert and remove, name requests, the challenge drains and the
// response gate, and producers and consumers under load.
#include <gtest/gtest.h>

#include <atomic>
#include <semaphore.h>
#include <unistd.h>
#include <vector>

#include "wins/msgbuf.h"
#include "wins/ux.h"
#include "wins/winsevt.h"
#include "wins/winsque.h"

namespace {

// The link must stay the first member: the queues hand back the address that was inserted, and the
// tests cast it to Elem. The memory belongs to the test and must outlive its stay in a queue.
struct Elem {
    UxListEntry link;
    int value;
};

class Queues : public ::testing::Test {
protected:
    // The heads are initialised once for the suite and shared by its tests, which is why SetUp has
    // to empty them.
    static void SetUpTestSuite() {
        for (int q = 0; q < QUE_COUNT; q++)
            QueInitHead(&QueueTable[q]);
    }
    void SetUp() override {
        // Empty every queue and its event.
        for (int q = 0; q < QUE_COUNT; q++) {
            void *e = nullptr;
            while (QueRemove(q, &e) == 0) {
            }
            // Each successful wait takes a pending signal, so the loop ends with the event clear
            // and no test sees a signal from the one before.
            while (UxWaitForObject(QueueTable[q].event, 0) == 0) {
            }
        }
        QueStopResponses();
    }
    // Usable only on queues that hold nothing but Elem, because of the cast.
    static std::vector<int> drain(int q) {
        std::vector<int> v;
        void *e = nullptr;
        while (QueRemove(q, &e) == 0)
            v.push_back(static_cast<Elem *>(e)->value);
        return v;
    }
};

TEST_F(Queues, InsertSignalsAndRemoveEmptiesInOrder) {
    Elem a{{}, 1}, b{{}, 2}, c{{}, 3};
    // Starts non-null to show that a removal from an empty queue clears the pointer as well as
    // returning 1.
    void *e = &a;
    EXPECT_EQ(QueRemove(QUE_PULL, &e), 1u);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(QueInsert(&a, QUE_PULL, nullptr), 0u);
    EXPECT_EQ(QueInsert(&b, QUE_PULL, nullptr), 0u);
    // Goes in at the head, before the two appended elements, hence the order 3, 1, 2 below.
    EXPECT_EQ(QueInsertFirst(&c, QUE_PULL, nullptr), 0u);
    // Two signals merged into one.
    EXPECT_EQ(UxWaitForObject(QueueTable[QUE_PULL].event, 0), 0);
    EXPECT_EQ(UxWaitForObject(QueueTable[QUE_PULL].event, 0), UX_WAIT_TIMEOUT);
    EXPECT_EQ(drain(QUE_PULL), (std::vector<int>{3, 1, 2}));
    // A count of zero shows that the queue's lock was released on every path taken.
    EXPECT_EQ(QueueTable[QUE_PULL].lock.count, 0);
}

TEST_F(Queues, GivenHeadAndAFailingSignal) {
    QueueHead head;
    QueInitHead(&head);
    Elem a{{}, 1};
    // A given head is used in place of the table's, whose own QUE_TIMER list must stay empty.
    EXPECT_EQ(QueInsert(&a, QUE_TIMER, &head), 0u);
    EXPECT_EQ(head.list.Flink, &a.link);
    EXPECT_TRUE(UxIsListEmpty(&QueueTable[QUE_TIMER].list));
    // The element stays linked when the event cannot be signalled.
    QueueHead broken;
    QueInitHead(&broken);
    // With the write end closed, signalling fails. The insert reports that, yet the element is
    // already linked, so a caller must not release it on this result.
    close(broken.event->writefd);
    Elem b{{}, 2};
    EXPECT_EQ(QueInsertFirst(&b, QUE_TIMER, &broken), WINS_EXC_FAILURE);
    EXPECT_EQ(broken.list.Flink, &b.link);
    EXPECT_EQ(broken.lock.count, 0);
}

TEST_F(Queues, NameRequestsRoundTrip) {
    // The object pointer refers to the handle itself merely to give a recognisable value to
    // compare.
    DialogueHandle origin{42, &origin};
    char msg[4] = "abc";
    EXPECT_EQ(QuePutNameRequest(&origin, msg, 3), 0u);
    DialogueHandle got{};
    void *m = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(QueGetNameRequest(&got, &m, &len), 0u);
    EXPECT_EQ(got.Id, 42u);
    EXPECT_EQ(got.Object, &origin);
    // The message travels by pointer and is not copied, so it must stay valid until the receiver
    // is done with it.
    EXPECT_EQ(m, msg);
    EXPECT_EQ(len, 3u);
    // Made non-null again, to show that the get from an empty queue clears it.
    m = msg;
    EXPECT_EQ(QueGetNameRequest(&got, &m, &len), 1u);
    EXPECT_EQ(m, nullptr);
}

TEST_F(Queues, ChallengeKindsAndTheirCopies) {
    DialogueHandle origin{7, nullptr};
    uint32_t words[3] = {1, 2, 3};
    uint8_t record[QUE_CHALLENGE_NAME_RECORD];
    memset(record, 0x33, sizeof record);
    uint32_t linked[3] = {9, 8, 7};
    QueChallengeSource src{record, 0x44, linked};
    QueAddressList addrs{};
    addrs.count = 2;
    memset(addrs.members, 0x55, sizeof addrs.members);
    uint32_t extra[3] = {4, 5, 6};
    // The kind chooses the queue: here 1 goes to the low queue, number 4, and 4 to the high queue,
    // number 3.
    EXPECT_EQ(QuePutChallenge(10, 1, &origin, words, &src, &addrs, extra), 0u);
    EXPECT_EQ(QuePutChallenge(11, 4, &origin, words, &src, &addrs, nullptr), 0u);
    void *e = nullptr;
    ASSERT_EQ(QueRemove(QUE_CHALLENGE_LOW, &e), 0u);
    auto *c = static_cast<QueChallengeRequest *>(e);
    EXPECT_EQ(c->queue, 4u);
    EXPECT_EQ(c->kind, 1u);
    EXPECT_EQ(c->command, 10u);
    EXPECT_EQ(c->origin.Id, 7u);
    EXPECT_EQ(c->words[2], 3u);
    EXPECT_EQ(c->name_record[815], 0x33);
    EXPECT_EQ(c->record_byte, 0x44);
    EXPECT_EQ(c->linked_words[0], 9u);
    EXPECT_EQ(c->extra[1], 5u);
    EXPECT_EQ(c->addresses.count, 2u);
    EXPECT_EQ(c->addresses.members[1].bytes[19], 0x55);
    EXPECT_EQ(c->addresses.members[2].bytes[0], 0); // only the given members are copied
    EXPECT_EQ(c->address_count2, 2u);
    EXPECT_EQ(c->address_count3, 2u);
    // Whoever removes a request has to release it to the challenge heap.
    QueFree(QueChallengeHeap, c);
    ASSERT_EQ(QueRemove(QUE_CHALLENGE_HIGH, &e), 0u);
    c = static_cast<QueChallengeRequest *>(e);
    EXPECT_EQ(c->queue, 3u);
    EXPECT_EQ(c->kind, 4u);
    // The null extra pointer of the second call yields zeros.
    EXPECT_EQ(c->extra[0], 0u);
    QueFree(QueChallengeHeap, c);
}

TEST_F(Queues, DrainTakesAtMost500QueueThreeFirst) {
    // Both vectors have their full size from the start, as growth would move elements that are
    // already linked.
    std::vector<Elem> high(600), low(10);
    for (size_t i = 0; i < high.size(); i++) {
        high[i].value = int(i);
        QueInsert(&high[i], QUE_CHALLENGE_HIGH, nullptr);
    }
    for (size_t i = 0; i < low.size(); i++) {
        low[i].value = 1000 + int(i);
        QueInsert(&low[i], QUE_CHALLENGE_LOW, nullptr);
    }
    // One slot more than a full drain, filled with non-null pointers, so the null written after
    // the last element can be seen.
    std::vector<void *> out(QUE_CHALLENGE_DRAIN_MAX + 1, &out);
    uint32_t n = 0;
    struct Round {
        uint32_t count;
        int first, last;
    } rounds[] = {{500, 0, 499}, {110, 500, 1009}};
    // The first drain takes 500 of the 600 high elements and leaves the low queue alone. The
    // second takes the other 100 and then the 10 low ones, 110 in all, ending at value 1009.
    for (const Round &r : rounds) {
        std::fill(out.begin(), out.end(), &out);
        EXPECT_EQ(QueDrainChallenges(out.data(), &n), 0u);
        ASSERT_EQ(n, r.count);
        EXPECT_EQ(static_cast<Elem *>(out[0])->value, r.first);
        EXPECT_EQ(static_cast<Elem *>(out[n - 1])->value, r.last);
        EXPECT_EQ(out[n], nullptr);
        if (r.count == 500) {
            EXPECT_EQ(QueueTable[QUE_CHALLENGE_LOW].list.Flink, &low[0].link);
        }
    }
    EXPECT_EQ(QueDrainChallenges(out.data(), &n), 1u);
    EXPECT_EQ(n, 0u);
}

TEST_F(Queues, ResponsesOnlyWhileExpected) {
    DialogueHandle origin{3, nullptr};
    uint8_t *msg = msgbuf_alloc(MSGBUF_KIND_DATAGRAM, MSGBUF_PACKET_AREA);
    // Not expected: released (the sanitizer would report a leak otherwise) and not queued.
    EXPECT_EQ(QuePutChallengeResponse(&origin, msg, 50), 0u);
    void *e = nullptr;
    EXPECT_EQ(QueGetChallengeResponse(&e), 1u);
    QueExpectResponses();
    EXPECT_EQ(QueResponsesExpected, 1);
    uint8_t *msg2 = msgbuf_alloc(MSGBUF_KIND_TCP, 50);
    // The put takes over the message whether or not responses are expected; once it is queued, the
    // receiver must release both the message and the response.
    EXPECT_EQ(QuePutChallengeResponse(&origin, msg2, 50), 0u);
    ASSERT_EQ(QueGetChallengeResponse(&e), 0u);
    auto *r = static_cast<QueChallengeResponse *>(e);
    EXPECT_EQ(r->message, msg2);
    EXPECT_EQ(r->length, 50u);
    EXPECT_EQ(r->origin.Id, 3u);
    comm_free_message(r->message);
    QueFree(QueChallengeHeap, r);
    QueStopResponses();
    EXPECT_EQ(QueResponsesExpected, 0);
}

// ---- Under load ---------------------------------------------------------------------------------

constexpr int kProducers = 4;
constexpr int kPerProducer = 100000;

// The value of an element is its index in both vectors, so taken counts the removals of each one.
// The vectors are sized once, since atomics cannot be moved.
struct LoadRun {
    std::vector<Elem> elems;
    std::vector<std::atomic<int>> taken;
    std::atomic<int> producers_done{0};
    std::atomic<int> total{0};
    sem_t finished;
    LoadRun() : elems(kProducers * kPerProducer), taken(kProducers * kPerProducer) {
        sem_init(&finished, 0, 0);
    }
};
LoadRun *load;

uint32_t producer(void *arg) {
    int p = int(intptr_t(arg));
    for (int i = 0; i < kPerProducer; i++) {
        Elem &e = load->elems[size_t(p) * kPerProducer + i];
        // Gives each producer its own range: producer 2 at step 5 writes 200005.
        e.value = p * kPerProducer + i;
        QueInsert(&e, QUE_NAME_REQUEST, nullptr);
    }
    load->producers_done++;
    UxSetEvent(QueueTable[QUE_NAME_REQUEST].event); // wake the consumers for the last check
    sem_post(&load->finished);
    return 0;
}

uint32_t consumer(void *) {
    for (;;) {
        UxWaitForObject(QueueTable[QUE_NAME_REQUEST].event, UX_INFINITE);
        void *e = nullptr;
        // Signals merge, so one wake-up may stand for many elements and the queue has to be
        // emptied before the next wait.
        while (QueRemove(QUE_NAME_REQUEST, &e) == 0) {
            load->taken[size_t(static_cast<Elem *>(e)->value)]++;
            load->total++;
        }
        // True only when all 400000 have been taken. A consumer that checks earlier waits again,
        // and is woken by the other one's last signal.
        if (load->total == kProducers * kPerProducer) {
            UxSetEvent(QueueTable[QUE_NAME_REQUEST].event); // the other consumer ends too
            sem_post(&load->finished);
            return 0;
        }
    }
}

TEST_F(Queues, FourProducersTwoConsumersTakeEveryElementOnce) {
    LoadRun run;
    load = &run;
    for (int c = 0; c < 2; c++)
        ASSERT_NE(UxCreateThread(nullptr, 0, consumer, nullptr, 0, nullptr), 0u);
    for (int p = 0; p < kProducers; p++)
        ASSERT_NE(UxCreateThread(nullptr, 0, producer, (void *)intptr_t(p), 0, nullptr), 0u);
    // Six posts, one from each thread. The run lives on this stack, so all threads must be past
    // their last use of it; the inner loop repeats an interrupted wait.
    for (int k = 0; k < kProducers + 2; k++)
        while (sem_wait(&run.finished) != 0) {
        }
    EXPECT_EQ(run.total, kProducers * kPerProducer);
    int wrong = 0;
    for (auto &t : run.taken)
        wrong += t != 1;
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(UxIsListEmpty(&QueueTable[QUE_NAME_REQUEST].list));
    // The consumers are gone; what their last signals left is drained by the next SetUp.
    sem_destroy(&run.finished);
    load = nullptr;
}

} // namespace
