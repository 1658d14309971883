// Framed messages on FIFOs: priority order, whole messages only, bad frames from other writers,
// a full FIFO and a FIFO without reader.
#include "svr5/fifomsg.h"
#include "testsupport/support.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The fixture gives each test its own FIFO, with rd as the receiving end and wr as the sending
// end. Both are nonblocking, so an empty or full FIFO shows up as a result and never as a hang.
class FifoMsg : public ::testing::Test {
protected:
    std::string path;
    int rd = -1, wr = -1;

    void SetUp() override {
        path = ozktest::fresh_dir("fifo") + "/f";
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        // Opening with O_RDWR makes this descriptor a writer as well, so reads never meet end of
        // file. It must come first, because a nonblocking O_WRONLY open fails with ENXIO while the
        // FIFO has no reader.
        rd = open(path.c_str(), O_RDWR | O_NONBLOCK);
        wr = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(rd, 0);
        ASSERT_GE(wr, 0);
    }
    void TearDown() override {
        // Messages already read are held in the process under the descriptor, and close frees that
        // number for the next open, so they are dropped first.
        fifo_forget(rd);
        close(rd);
        close(wr);
    }
    std::string recv(int *prio = nullptr, size_t room = FIFOMSG_MAXBODY) {
        std::vector<char> buf(room + 1);
        ssize_t n = fifo_recv(rd, buf.data(), room, prio);
        return n < 0 ? std::string("<none>") : std::string(buf.data(), (size_t)n);
    }
};

TEST_F(FifoMsg, PriorityOrderThenArrivalOrder) {
    const struct {
        const char *body;
        int prio;
    } sent[] = {{"a0", 0}, {"b5", 5}, {"c0", 0}, {"d9", 9}, {"e5", 5}};
    for (const auto &s : sent)
        ASSERT_EQ(fifo_send(wr, s.body, strlen(s.body), s.prio), 0);
    // Only messages already taken out of the FIFO count here; the five stay in the kernel until
    // fifo_fill moves them.
    EXPECT_EQ(fifo_nmsg(rd), 0); // not read yet
    EXPECT_EQ(fifo_fill(rd), 5);
    EXPECT_EQ(fifo_nmsg(rd), 5);
    EXPECT_EQ(fifo_held(rd), 1);
    EXPECT_GE(fifo_heldcount(), 1);
    size_t len = 0;
    int prio = -1;
    char peek[8] = {};
    ASSERT_EQ(fifo_peek(rd, peek, sizeof peek, &len, &prio), 1);
    EXPECT_STREQ(peek, "d9");
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(prio, 9);
    // Priority 9 comes first, then the two fives in sending order, then the two zeros in sending
    // order.
    const char *order[] = {"d9", "b5", "e5", "a0", "c0"};
    for (const char *want : order) {
        EXPECT_EQ(recv(&prio), want);
        // The second character of a body is its priority: "d9" gives '9' - '0' = 9.
        EXPECT_EQ(prio, want[1] - '0');
    }
    EXPECT_EQ(recv(), "<none>");
    EXPECT_EQ(fifo_held(rd), 0);
}

TEST_F(FifoMsg, LimitsAndCuts) {
    std::string big(FIFOMSG_MAXBODY, 'x');
    EXPECT_EQ(fifo_send(wr, big.data(), big.size(), 0), 0);
    errno = 0;
    EXPECT_EQ(fifo_send(wr, big.data(), big.size() + 1, 0), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(fifo_send(wr, "x", 1, 10), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(recv(), big);
    // A read with less room takes the first bytes; the rest of that message is gone.
    ASSERT_EQ(fifo_send(wr, "0123456789", 10, 0), 0);
    ASSERT_EQ(fifo_send(wr, "next", 4, 0), 0);
    EXPECT_EQ(recv(nullptr, 4), "0123");
    EXPECT_EQ(recv(), "next");
}

TEST_F(FifoMsg, BadFramesAreDroppedAndReadingGoesOn) {
    // Bytes that are no frame, then a frame header that promises more than it brings, then a
    // header with an oversized length and one with a bad priority.
    const unsigned char junk[] = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    // The two fixed bytes are followed by a length and a priority, two bytes each, low byte first.
    // Here the length says 100 and only two body bytes follow.
    const unsigned char shortframe[] = {0x4D, 0x53, 100, 0, 0, 0, 'a', 'b'};
    const unsigned char huge[] = {0x4D, 0x53, 0xFF, 0xFF, 0, 0, 'z'};
    const unsigned char badprio[] = {0x4D, 0x53, 1, 0, 10, 0, 'q'};
    // The pairs hold pointers, not arrays, so each needs its byte count beside it.
    for (auto [data, n] : {std::pair{junk, sizeof junk}, std::pair{shortframe, sizeof shortframe},
                           std::pair{huge, sizeof huge}, std::pair{badprio, sizeof badprio}}) {
        ASSERT_EQ(write(wr, data, n), (ssize_t)n);
        EXPECT_EQ(recv(), "<none>");
        ASSERT_EQ(fifo_send(wr, "good", 4, 3), 0);
        EXPECT_EQ(recv(), "good");
    }
    // A good message already queued survives a bad frame that follows it.
    ASSERT_EQ(fifo_send(wr, "kept", 4, 1), 0);
    // Filling now puts "kept" in the process's queue before the junk reaches the FIFO.
    EXPECT_EQ(fifo_fill(rd), 1);
    ASSERT_EQ(write(wr, junk, sizeof junk), (ssize_t)sizeof junk);
    EXPECT_EQ(recv(), "kept");
    EXPECT_EQ(recv(), "<none>");
}

TEST_F(FifoMsg, FullFifoRefusesWholeMessages) {
    std::string body(1000, 'm');
    int sent = 0;
    for (;;) {
        body[0] = char('A' + sent % 26);
        if (fifo_send(wr, body.data(), body.size(), 0) != 0) {
            EXPECT_EQ(errno, EAGAIN);
            break;
        }
        sent++;
        // This bound ends the loop if fifo_send should never refuse.
        ASSERT_LT(sent, 100000);
    }
    ASSERT_GT(sent, 10);
    // A lost, cut or reordered message would break the size or the cycling letter, as message 27
    // must start with 'B' again.
    for (int i = 0; i < sent; i++) {
        std::string got = recv();
        ASSERT_EQ(got.size(), body.size()) << i;
        EXPECT_EQ(got[0], char('A' + i % 26));
    }
    EXPECT_EQ(recv(), "<none>");
}

TEST_F(FifoMsg, NoReaderIsEpipeWithoutSignal) {
    std::string p2 = ozktest::fresh_dir("fifo2") + "/g";
    ASSERT_EQ(mkfifo(p2.c_str(), 0600), 0);
    // The reader has to exist while w is opened; closing it afterwards leaves a writer with nobody
    // at the other end.
    int r = open(p2.c_str(), O_RDONLY | O_NONBLOCK);
    int w = open(p2.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(w, 0);
    close(r);
    errno = 0;
    // A plain write here raises SIGPIPE, which by default ends the process, so reaching the next
    // line is part of the check.
    EXPECT_EQ(fifo_send(w, "x", 1, 0), -1);
    EXPECT_EQ(errno, EPIPE);
    close(w);
}

TEST_F(FifoMsg, ThousandMixedPrioritiesDrainInOrder) {
    // Room for about sixty messages at a time; refill between drains.
    int last_prio = 10, sent = 0, got = 0;
    std::vector<int> seq_of_prio(10, -1);
    while (got < 1000) {
        for (int k = 0; k < 50 && sent < 1000; k++, sent++) {
            char msg[16];
            // Seven and ten share no factor, so ten sends in a row use each priority once: 0, 7,
            // 4, 1, 8, 5, 2, 9, 6, 3.
            int prio = (sent * 7) % 10;
            int len = snprintf(msg, sizeof msg, "%d", sent);
            ASSERT_EQ(fifo_send(wr, msg, (size_t)len, prio), 0);
        }
        // Priorities fall only within one drain; the next batch starts high again.
        last_prio = 10;
        int prio;
        std::string m;
        while ((m = recv(&prio)) != "<none>") {
            EXPECT_LE(prio, last_prio);
            last_prio = prio;
            int seq = std::stoi(m);
            // Within one priority the numbers rise across batches too: priority 7 gets 1, 11, 21.
            // The start value -1 lets message 0 pass.
            EXPECT_GT(seq, seq_of_prio[prio]);
            seq_of_prio[prio] = seq;
            got++;
        }
    }
    EXPECT_EQ(got, 1000);
}

} // namespace
