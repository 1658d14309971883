// The message layer: framing of long messages across a real fork, descriptor passing, queue
// queries and flushes, non-blocking and hang-up errors, the attached path.
#include "core/ipc.h"

#include "svr5/stropts.h"
#include "testsupport/support.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Byte i is i * 7 + seed, cut to eight bits: pattern(3, 1) holds 1, 8, 15. As 7 is odd, the bytes
// repeat only after 256.
std::string pattern(int n, int seed) {
    std::string s(size_t(n), '\0');
    for (int i = 0; i < n; i++)
        s[size_t(i)] = char((i * 7 + seed) & 0xFF);
    return s;
}

// The count includes the entries "." and ".." and the directory's own descriptor, so only the
// difference between two calls means anything.
int open_fds() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d))
        n++;
    closedir(d);
    return n;
}

struct Read {
    int n, ctl, more;
};

// The reads a receiver with a buffer of room bytes sees for one message: per piece a first read
// carrying the control word, then reads of the piece's remainder without one.
std::vector<Read> expected_reads(int len, int flags, int room) {
    std::vector<Read> out;
    // With len 4097, room 32 and no flags, the first piece gives 32 bytes with word 4097, then 127
    // reads of 32 for the other 4064. The second piece gives one byte with word 1. A length of 0
    // gives no reads, just as pipe_send queues nothing for it.
    for (int left = len; left > 0;) {
        int piece = left > PIPE_PIECE ? PIPE_PIECE : left;
        int ctl = (flags & PIPE_CONTINUED) && piece == left ? -1 : left;
        int n = piece < room ? piece : room;
        // More follows if the piece does not fit, if the word is -1, or if the word announces
        // bytes beyond this read.
        int more = piece > n || ctl == -1 || ctl > n ? PIPE_MORE : 0;
        out.push_back({n, ctl, more});
        // Remainder reads report -1 until the piece is used up and 0 at its last read, even when
        // another piece comes next.
        for (int rest = piece - n; rest > 0;) {
            int k = rest < room ? rest : room;
            rest -= k;
            out.push_back({k, rest > 0 ? -1 : 0, rest > 0 ? PIPE_MORE : 0});
        }
        left -= piece;
    }
    return out;
}

// Checks every read against expected_reads, so a wrong cut, word or flag shows at the exact read
// where it happens.
TEST(Lmipc, FramingAcrossAFork) {
    // The lengths sit around the 4096-byte piece size, and 65535 is the largest count that the
    // 16-bit sent can hold.
    const int lengths[] = {0, 1, 4095, 4096, 4097, 10000, 65535};
    const int flag_set[] = {0, PIPE_CONTINUED};
    // Buffers smaller than a piece, equal to one and larger than one; the last shows that a read
    // stops at the end of a piece.
    const int rooms[] = {4, 32, 4096, 8192};
    int fds[2], err = 0;
    ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
    // The child sends every message of the table once per receive buffer, then "END".
    pid_t child = ozktest::start_child([&] {
        // Each process keeps only its own end. The parent must also drop fds[0], or the child's
        // exit would not be the last close and the final read would wait instead of failing.
        close(fds[1]);
        for (int room : rooms)
            for (int len : lengths)
                for (int fl : flag_set) {
                    std::string m = pattern(len, room + fl);
                    // Preset to 1 so that the messages of length 0 show that pipe_send really
                    // stores 0.
                    uint16_t sent = 1;
                    int e = 0;
                    if (pipe_send(fds[0], m.data(), len, &sent, fl, 0, &e) != 0 || sent != len)
                        return 1;
                }
        int e = 0;
        return pipe_send(fds[0], "END", 3, nullptr, 0, 0, &e) == 0 ? 0 : 2;
    });
    close(fds[0]);
    std::vector<char> buf(8192);
    for (int room : rooms)
        for (int len : lengths)
            for (int fl : flag_set) {
                SCOPED_TRACE("len " + std::to_string(len) + " flags " + std::to_string(fl) +
                             " room " + std::to_string(room));
                std::string got;
                for (const Read &want : expected_reads(len, fl, room)) {
                    // 99 is none of the expected values, so an output that pipe_recv leaves unset
                    // is caught.
                    int ctl = 99, more = 99, band = 99;
                    int n = pipe_recv(fds[1], buf.data(), room, &ctl, &more, &band, &err);
                    ASSERT_EQ(n, want.n);
                    EXPECT_EQ(ctl, want.ctl);
                    EXPECT_EQ(more, want.more);
                    EXPECT_EQ(band, 0);
                    got.append(buf.data(), size_t(n));
                }
                EXPECT_EQ(got, pattern(len, room + fl));
            }
    int ctl, more;
    // Getting "END" here shows that no extra message or remainder was left over from the table,
    // including the empty sends.
    ASSERT_EQ(pipe_recv(fds[1], buf.data(), 100, &ctl, &more, nullptr, &err), 3);
    EXPECT_EQ(std::string(buf.data(), 3), "END");
    EXPECT_EQ(ozktest::wait_child(child), 0);
    // The other end has closed.
    EXPECT_EQ(pipe_recv(fds[1], buf.data(), 100, &ctl, &more, nullptr, &err), -1);
    EXPECT_EQ(err, 9);
    close(fds[1]);
}

// Pins the words on the wire with and without PIPE_CONTINUED, and that the band given to the send
// comes with each of its pieces.
TEST(Lmipc, TenThousandBytesMakeThreePieces) {
    int fds[2], err = 0;
    ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
    EXPECT_GE(fds[0], 60);
    EXPECT_GE(fds[1], 60);
    std::string m = pattern(10000, 1);
    ASSERT_EQ(pipe_send(fds[0], m.data(), 10000, nullptr, PIPE_CONTINUED, 5, &err), 0);
    int size = 0;
    // The queue counts pieces, not sends: one send of 10000 bytes shows as three messages, and
    // size is that of the first.
    EXPECT_EQ(pipe_nmsg(fds[1], &size, &err), 3);
    EXPECT_EQ(size, 4096);
    const int words[] = {10000, 5904, -1};
    const int sizes[] = {4096, 4096, 1808};
    char buf[8192];
    // The buffer could hold two pieces, yet each read returns just one.
    for (int i = 0; i < 3; i++) {
        int ctl = 0, more = 0, band = 0;
        EXPECT_EQ(pipe_recv(fds[1], buf, sizeof buf, &ctl, &more, &band, &err), sizes[i]);
        EXPECT_EQ(ctl, words[i]);
        EXPECT_EQ(more, PIPE_MORE); // -1 in the last piece: a later send continues it
        EXPECT_EQ(band, 5);
    }
    // Without the flag the last word is the rest.
    ASSERT_EQ(pipe_send(fds[0], m.data(), 10000, nullptr, 0, 0, &err), 0);
    // The first two pieces are read only to reach the last one, whose word is under test.
    int ctl = 0, more = 0;
    pipe_recv(fds[1], buf, sizeof buf, &ctl, &more, nullptr, &err);
    pipe_recv(fds[1], buf, sizeof buf, &ctl, &more, nullptr, &err);
    EXPECT_EQ(pipe_recv(fds[1], buf, sizeof buf, &ctl, &more, nullptr, &err), 1808);
    EXPECT_EQ(ctl, 1808);
    EXPECT_EQ(more, 0);
    // Length 0 sends nothing.
    uint16_t sent = 7;
    EXPECT_EQ(pipe_send(fds[0], m.data(), 0, &sent, 0, 0, &err), 0);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(pipe_nmsg(fds[1], &size, &err), 0);
    close(fds[0]);
    close(fds[1]);
}

TEST(Lmipc, SmallReadsOfOnePiece) {
    int fds[2], err = 0;
    ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
    std::string m = pattern(100, 3);
    ASSERT_EQ(pipe_send(fds[0], m.data(), 100, nullptr, 0, 0, &err), 0);
    char buf[100];
    std::string got;
    const int asks[] = {4, 28, 100};
    const int moreflags[] = {PIPE_MORE, PIPE_MORE, 0};
    // The reads return 4, 28 and 68 bytes: the last asks for 100 but gets only what is left of the
    // piece.
    for (int i = 0; i < 3; i++) {
        int ctl = 0, more = -1;
        int n = pipe_recv(fds[1], buf, asks[i], &ctl, &more, nullptr, &err);
        ASSERT_GT(n, 0);
        EXPECT_EQ(more, moreflags[i]);
        got.append(buf, size_t(n));
    }
    EXPECT_EQ(got, m);
    close(fds[0]);
    close(fds[1]);
}

TEST(Lmipc, FullNonBlockingPipeReportsPiecesSent) {
    int fds[2], err = 0;
    ASSERT_EQ(pipe_pair(fds, 1, &err), 0);
    std::string m = pattern(10000, 2);
    uint16_t sent = 0;
    int r = 0;
    // The limit only keeps the loop from running for ever if the pipe should never fill up.
    for (int i = 0; i < 10000 && r == 0; i++)
        r = pipe_send(fds[0], m.data(), 10000, &sent, 0, 0, &err);
    ASSERT_EQ(r, -1);
    EXPECT_EQ(err, 11);
    // The pipe can fill before any of the three pieces, so sent is 0, 4096 or 8192, never part of
    // a piece.
    EXPECT_EQ(sent % PIPE_PIECE, 0);
    EXPECT_LT(sent, 10000);
    char buf[16];
    close(fds[0]);
    // The reader drops what has piled up; with the writer closed, the next read then meets the
    // hang-up at once.
    EXPECT_EQ(pipe_flush(fds[1], 1), 0);
    EXPECT_EQ(pipe_recv(fds[1], buf, sizeof buf, nullptr, nullptr, nullptr, &err), -1);
    EXPECT_EQ(err, 9);
    close(fds[1]);
    // Reading an empty non-blocking pipe would block.
    ASSERT_EQ(pipe_pair(fds, 1, &err), 0);
    EXPECT_EQ(pipe_recv(fds[1], buf, sizeof buf, nullptr, nullptr, nullptr, &err), -1);
    EXPECT_EQ(err, 11);
    EXPECT_EQ(pipe_setatr(fds[1], 0, &err), 0);
    EXPECT_FALSE(fcntl(fds[1], F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(pipe_setatr(fds[1], 1, &err), 0);
    EXPECT_TRUE(fcntl(fds[1], F_GETFL) & O_NONBLOCK);
    close(fds[0]);
    close(fds[1]);
}

// Data and descriptors share one queue and keep their order. Asking for the wrong kind fails with
// EBADMSG and takes nothing, so the right call still finds its message.
TEST(Lmipc, DescriptorsAcrossProcessesInOrder) {
    int fds[2], err = 0;
    ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
    pid_t child = ozktest::start_child([&] {
        close(fds[0]);
        char buf[64];
        int e = 0;
        // D, FD, D, FD: data meets a descriptor with EBADMSG and leaves it, and the other way.
        for (int round = 0; round < 2; round++) {
            // The data message is first in the queue, so the request for a descriptor must fail
            // and leave "D" for the read that follows.
            if (pipe_recvfd(fds[1], &e) != -1 || e != EBADMSG)
                return 10;
            int n = pipe_recv(fds[1], buf, sizeof buf, nullptr, nullptr, nullptr, &e);
            if (n != 2 || buf[0] != 'D')
                return 11;
            if (pipe_recv(fds[1], buf, sizeof buf, nullptr, nullptr, nullptr, &e) != -1 ||
                e != EBADMSG)
                return 12;
            int fd = pipe_recvfd(fds[1], &e);
            if (fd < 0)
                return 13;
            n = int(read(fd, buf, sizeof buf));
            close(fd);
            if (n != 5 || memcmp(buf, round ? "file1" : "file0", 5) != 0)
                return 14;
        }
        return 0;
    });
    close(fds[1]);
    for (int round = 0; round < 2; round++) {
        std::string path = ozktest::root_path("f" + std::to_string(round));
        ASSERT_TRUE(ozktest::write_file(path, round ? "file1" : "file0"));
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // Length 2 takes in the terminating zero, hence the child's check for n equal to 2.
        ASSERT_EQ(pipe_send(fds[0], "D", 2, nullptr, 0, 0, &err), 0);
        ASSERT_EQ(pipe_sendfd(fds[0], fd, &err), 0);
        // The sender closes its copy at once, perhaps before the child has received it; the queued
        // descriptor must stay usable on its own.
        close(fd);
    }
    EXPECT_EQ(ozktest::wait_child(child), 0);
    close(fds[0]);
}

TEST(Lmipc, QueueQueriesAndFlushLeakNothing) {
    int fds[2], err = 0;
    ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
    // Taken after the pair exists, so later counts differ only by descriptors that a query or a
    // flush left open.
    int before = open_fds();
    ASSERT_EQ(pipe_send(fds[0], "hello", 5, nullptr, 0, 2, &err), 0);
    int d = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(pipe_sendfd(fds[0], d, &err), 0);
    // The same descriptor is sent twice, and each send makes a message of its own.
    ASSERT_EQ(pipe_sendfd(fds[0], d, &err), 0);
    close(d);
    ASSERT_EQ(pipe_send(fds[0], "x", 1, nullptr, 0, 0, &err), 0);
    int size = 0;
    // Two data messages and two descriptors make four; size speaks only of "hello", the first.
    EXPECT_EQ(pipe_nmsg(fds[1], &size, &err), 4);
    EXPECT_EQ(size, 5);
    char buf[16] = {};
    int l1 = 0, l2 = 0, band = 0;
    EXPECT_EQ(pipe_peekipc(fds[1], buf, sizeof buf, &l1, &l2, &band, &err), 5);
    EXPECT_EQ(l1, 5);
    EXPECT_EQ(l2, 5);
    EXPECT_EQ(band, 2);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // Peeking took nothing: the count is still four.
    EXPECT_EQ(pipe_nmsg(fds[1], &size, &err), 4);
    EXPECT_EQ(open_fds(), before);
    EXPECT_EQ(pipe_flush(fds[1], 1), 0);
    EXPECT_EQ(pipe_nmsg(fds[1], &size, &err), 0);
    EXPECT_EQ(pipe_peekipc(fds[1], buf, sizeof buf, &l1, &l2, nullptr, &err), 0);
    // The flush threw away two passed descriptors, and neither may stay open in this process.
    EXPECT_EQ(open_fds(), before);
    EXPECT_EQ(pipe_pingcheck(fds[1], &err), 0);
    close(fds[0]);
    close(fds[1]);
}

// Checks pipe_isipc against a socket of another family, a FIFO and a plain file, all of which must
// give 0.
TEST(Lmipc, IsipcOnlyForOurPipes) {
    int fds[2], err = 0;
    ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
    EXPECT_EQ(pipe_isipc(fds[0]), 1);
    int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string fifo = ozktest::root_path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened for both reading and writing so that the open does not wait for another process at
    // the other end.
    int ff = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_TRUE(ozktest::write_file(ozktest::root_path("plain"), "x"));
    int file = open(ozktest::root_path("plain").c_str(), O_RDONLY | O_CLOEXEC);
    for (int fd : {tcp, ff, file}) {
        EXPECT_EQ(pipe_isipc(fd), 0);
        close(fd);
    }
    close(fds[0]);
    close(fds[1]);
}

TEST(Lmipc, BoundedReceiveRefusesLongMessages) {
    int fds[2], err = 0;
    ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
    std::string big = pattern(5000, 9);
    ASSERT_EQ(pipe_send(fds[0], big.data(), 5000, nullptr, 0, 0, &err), 0);
    // Queued behind the long message before anything is read, so the second receive shows where
    // the refusal left the queue.
    ASSERT_EQ(pipe_send(fds[0], "short", 5, nullptr, 0, 0, &err), 0);
    char buf[64];
    // 5000 bytes are two pieces, 4096 and 904. Both must be thrown away, the second too, or the
    // next call would return 904 bytes of pattern or fail again.
    EXPECT_EQ(pipe_recvmax(fds[1], buf, 64, &err), -1);
    EXPECT_EQ(err, EMSGSIZE);
    EXPECT_EQ(pipe_recvmax(fds[1], buf, 64, &err), 5); // the long one went whole
    EXPECT_EQ(std::string(buf, 5), "short");
    // A message of several pieces that fits the buffer arrives whole.
    ASSERT_EQ(pipe_send(fds[0], big.data(), 5000, nullptr, 0, 0, &err), 0);
    std::vector<char> room(6000);
    EXPECT_EQ(pipe_recvmax(fds[1], room.data(), int(room.size()), &err), 5000);
    EXPECT_EQ(std::string(room.data(), 5000), big);
    close(fds[0]);
    close(fds[1]);
}

// A peer that writes its reply and exits at once: the reader takes the whole reply before it
// sees the hang-up. The rounds vary what the peer left unread (a request it never took makes the
// kernel report a reset ahead of the reply), how the reply is cut (one piece, a piece read in
// small parts, several pieces, a passed descriptor after it) and whether the peer is gone before
// the reader looks.
TEST(Lmipc, ReplyThenExitIsNeverLost) {
    const std::string file = ozktest::root_path("passed");
    ASSERT_TRUE(ozktest::write_file(file, "passed"));
    char buf[16384];
    for (int i = 0; i < 1000; i++) {
        // The conditions have different periods so that they mix: shape runs through its three
        // values every six rounds and gone_first flips every six. Round 9 has a request left
        // unread, shape 1, the peer gone first and a passed descriptor. Descriptors come only in
        // odd rounds, so always together with an unread request.
        const bool unread = i & 1;
        const int shape = (i >> 1) % 3; // 0 short, 1 read in parts of 64 bytes, 2 three pieces
        const bool gone_first = (i / 6) % 2;
        const bool passes = i % 10 == 9;
        const int len = shape == 0 ? 5 : shape == 1 ? 300 : 10000;
        const std::string reply = pattern(len, i);
        SCOPED_TRACE("round " + std::to_string(i));
        int fds[2], err = 0;
        ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
        ASSERT_EQ(pipe_send(fds[0], "request", 7, nullptr, 0, 0, &err), 0);
        // The child reads only the first request, so this one is still in its queue when it exits.
        if (unread) {
            ASSERT_EQ(pipe_send(fds[0], "never read", 10, nullptr, 0, 0, &err), 0);
        }
        pid_t child = ozktest::start_child([&] {
            close(fds[0]);
            char req[16];
            int e = 0;
            if (pipe_recv(fds[1], req, sizeof req, nullptr, nullptr, nullptr, &e) != 7)
                return 1;
            if (pipe_send(fds[1], reply.data(), len, nullptr, 0, 0, &e) != 0)
                return 2;
            if (passes) {
                int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || pipe_sendfd(fds[1], fd, &e) != 0)
                    return 3;
            }
            return 0;
        });
        close(fds[1]);
        // The child has to finish without a reader here, so the whole reply must fit in the pipe;
        // otherwise its send would block and this wait would never end.
        if (gone_first) {
            ASSERT_EQ(ozktest::wait_child(child), 0);
        }
        // Waiting for the reply: readable, and no hang-up while it is there.
        struct pollfd p = {fds[0], POLLIN, 0};
        ASSERT_EQ(str_poll(&p, 1, -1), 1);
        // Compared for equality, not tested by bit: POLLHUP must stay hidden while data is
        // waiting, even if the child has already gone.
        EXPECT_EQ(p.revents, POLLIN);
        std::string got;
        if (shape == 1) {
            int more = PIPE_MORE;
            // 300 bytes in parts of 64 take five reads, four full ones and a last of 44. The reply
            // is a single piece, so more falls to 0 exactly at its end.
            while (more) {
                int n = pipe_recv(fds[0], buf, 64, nullptr, &more, nullptr, &err);
                ASSERT_GT(n, 0) << "err " << err;
                got.append(buf, size_t(n));
                if (more) {
                    // A time-out of 0 requires the held remainder to count as readable right now,
                    // although the kernel's own queue may be empty.
                    p.revents = 0;
                    ASSERT_EQ(str_poll(&p, 1, 0), 1);
                    EXPECT_EQ(p.revents, POLLIN); // a remainder is still to be read
                }
            }
        } else {
            // Short replies and those of three pieces go through pipe_recvmax, which must join
            // 4096, 4096 and 1808 bytes into one reply.
            int n = pipe_recvmax(fds[0], buf, sizeof buf, &err);
            ASSERT_EQ(n, len) << "err " << err;
            got.assign(buf, size_t(n));
        }
        EXPECT_EQ(got, reply);
        if (passes) {
            // With the reply taken, the descriptor is next: a data read refuses it with EBADMSG,
            // and pipe_recvfd must still get it.
            EXPECT_EQ(pipe_recv(fds[0], buf, sizeof buf, nullptr, nullptr, nullptr, &err), -1);
            EXPECT_EQ(err, EBADMSG);
            int fd = pipe_recvfd(fds[0], &err);
            ASSERT_GE(fd, 0) << "err " << err;
            EXPECT_EQ(read(fd, buf, sizeof buf), 6);
            close(fd);
        }
        // The child must be gone before the next poll, which does not wait; otherwise the hang-up
        // might not be there yet.
        if (!gone_first) {
            ASSERT_EQ(ozktest::wait_child(child), 0);
        }
        // Then the hang-up.
        p.revents = 0;
        ASSERT_EQ(str_poll(&p, 1, 0), 1);
        EXPECT_TRUE(p.revents & POLLHUP);
        EXPECT_EQ(pipe_recv(fds[0], buf, sizeof buf, nullptr, nullptr, nullptr, &err), -1);
        EXPECT_EQ(err, 9);
        close(fds[0]);
        // Stops at the first bad round, so one fault is not reported up to a thousand times.
        if (HasFatalFailure() || HasNonfatalFailure())
            break;
    }
}

TEST(Lmipc, PingWaitsForTheReader) {
    int fds[2], err = 0;
    ASSERT_EQ(pipe_pair(fds, 0, &err), 0);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(pipe_send(fds[0], "queued", 6, nullptr, 0, 0, &err), 0);
    pid_t child = ozktest::start_child([&] {
        // The delay keeps the messages queued while the parent is in pipe_ping. The parent checks
        // for only 250 ms, since the child may start its sleep before t0 is taken.
        usleep(300000);
        char buf[16];
        int e;
        for (int i = 0; i < 3; i++)
            if (pipe_recv(fds[1], buf, sizeof buf, nullptr, nullptr, nullptr, &e) != 6)
                return 1;
        // The child stays alive with its ends open, so pipe_ping can return only because the
        // messages were read, not because the reader left.
        pause();
        return 0;
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pipe_ping(fds[0]), 0);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    int size;
    // The parent still holds fds[1], the same end that the child read from, and can therefore look
    // at its queue.
    EXPECT_EQ(pipe_nmsg(fds[1], &size, &err), 0);
    kill(child, SIGKILL);
    ozktest::wait_child(child);
    close(fds[0]);
    close(fds[1]);
}

TEST(Lmipc, CreateAttachAndPeerCredentials) {
    std::string path = ozktest::root_path(CTRLPIPE_NAME);
    int err = 0;
    int s = pipe_create(path.c_str(), "lanman", "sys", 0660, 0, &err);
    ASSERT_GE(s, 0) << err;
    EXPECT_GE(s, 60);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_TRUE(ozktest::file_exists(path + CTRLPIPE_LOCK_SUFFIX));
    struct passwd *pw = getpwnam("lanman");
    struct group *gr = getgrnam("sys");
    // Ownership is checked only as root and where both names exist; in other cases pipe_create
    // leaves the node's owner as it is and still succeeds.
    if (ozktest::is_root() && pw && gr) {
        EXPECT_EQ(st.st_uid, pw->pw_uid);
        EXPECT_EQ(st.st_gid, gr->gr_gid);
    }
    pid_t child = ozktest::start_child([&] {
        int e = 0;
        int c = pipe_attach(path.c_str(), O_RDWR, &e);
        if (c < 0)
            return 1;
        // Keeps the connecting process alive until its credentials have been read and compared.
        pause();
        return 0;
    });
    int a = str_accept(s);
    ASSERT_GE(a, 0);
    // A value unlikely to be the real user id, so the check fails if pipe_peercred stores nothing.
    uid_t uid = 12345;
    pid_t pid = 0;
    ASSERT_EQ(pipe_peercred(a, &uid, &pid), 0);
    EXPECT_EQ(uid, getuid());
    EXPECT_EQ(pid, child);
    kill(child, SIGKILL);
    ozktest::wait_child(child);
    close(a);
    // Closing the socket leaves its node in the file system, which is the stale case tested next.
    close(s);
    // A stale node and a missing path fail at once.
    EXPECT_EQ(pipe_attach(path.c_str(), O_RDWR, &err), -1);
    EXPECT_EQ(err, ECONNREFUSED);
    // With the node gone, the same call must report ENOENT instead of ECONNREFUSED.
    unlink(path.c_str());
    EXPECT_EQ(pipe_attach(path.c_str(), O_RDWR, &err), -1);
    EXPECT_EQ(err, ENOENT);
}

} // namespace
