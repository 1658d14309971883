// STREAMS pipes over SEQPACKET records: remainders, descriptor records, the ioctls, malformed
// records from a foreign writer, and the poll wrappers.
#include "svr5/stropts.h"

#include "testsupport/support.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owns both ends for the length of a test. A failed str_pipe is only recorded by EXPECT, so the
// test body still runs. A test that closes an end early must set its entry to -1, or the
// destructor could close a number that has since been reused.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(str_pipe(fd), 0); }
    ~Pipe() {
        close(fd[0]);
        close(fd[1]);
    }
};

// An empty ctl goes down as a null pointer, meaning no control part, while the data buffer is
// passed even when its length is 0. The result is that of putpmsg, so errno can be checked after
// -1.
int put(int fd, const std::string &ctl, const std::string &data, int band = 0) {
    struct strbuf c = {int(ctl.size()), int(ctl.size()), const_cast<char *>(ctl.data())};
    struct strbuf d = {int(data.size()), int(data.size()), const_cast<char *>(data.data())};
    return putpmsg(fd, ctl.empty() ? nullptr : &c, &d, band, MSG_BAND);
}

struct Got {
    int result;
    int ctllen;
    std::string ctl;
    std::string data;
    int band;
};

// Reads one piece with at most room bytes of data and 8 bytes of control. ctllen keeps the raw
// length, so -1 (no control part) stays distinct from 0, and the sign checks keep -1 from becoming
// a huge size_t. On failure data stays empty.
Got get(int fd, int room) {
    char cb[8];
    std::string buf(size_t(room), '\0');
    struct strbuf c = {int(sizeof cb), 0, cb};
    struct strbuf d = {room, 0, buf.data()};
    int band = -1, flags = MSG_ANY;
    int r = getpmsg(fd, &c, &d, &band, &flags);
    Got g{r, c.len, c.len > 0 ? std::string(cb, size_t(c.len)) : "", "", band};
    if (r >= 0 && d.len > 0)
        g.data.assign(buf.data(), size_t(d.len));
    return g;
}

// The count includes ".", ".." and the directory's own descriptor, so only the difference between
// two calls means anything.
int open_fds() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d))
        n++;
    closedir(d);
    return n;
}

TEST(Stropts, ShortReadsKeepTheRestAsRemainder) {
    Pipe p;
    std::string data(100, 'x');
    // A running alphabet makes a wrong offset visible: byte 10 is 'K' and byte 40 is 'O'.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char('A' + i % 26);
    ASSERT_EQ(put(p.fd[0], "CTRL", data, 7), 0);
    // The 100 bytes come out as 10, 30 and 60. MOREDATA is returned while some are left, and 0
    // with the last piece.
    Got a = get(p.fd[1], 10);
    EXPECT_EQ(a.result, MOREDATA);
    EXPECT_EQ(a.ctl, "CTRL");
    EXPECT_EQ(a.data, data.substr(0, 10));
    EXPECT_EQ(a.band, 7);
    EXPECT_EQ(str_held(p.fd[1]), 1);
    Got b = get(p.fd[1], 30);
    EXPECT_EQ(b.result, MOREDATA);
    EXPECT_EQ(b.ctllen, -1); // later pieces of a record have no control part
    EXPECT_EQ(b.data, data.substr(10, 30));
    EXPECT_EQ(b.band, 7);
    Got c = get(p.fd[1], 1000);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.data, data.substr(40));
    EXPECT_EQ(str_held(p.fd[1]), 0);
}

TEST(Stropts, ReusedDescriptorNumberSeesNoStaleRemainder) {
    int fd[2];
    ASSERT_EQ(str_pipe(fd), 0);
    ASSERT_EQ(put(fd[0], "", std::string(50, 'a')), 0);
    // Leaves 45 of the 50 bytes held for this descriptor number when it is closed.
    EXPECT_EQ(get(fd[1], 5).result, MOREDATA);
    int num = fd[1];
    close(fd[0]);
    close(fd[1]);
    Pipe q; // takes the lowest numbers again
    // Either end may have received the old number, so the roles are chosen by it. If neither had,
    // the ASSERT below stops the test, which would otherwise prove nothing.
    int reader = q.fd[0] == num ? q.fd[0] : q.fd[1];
    int writer = reader == q.fd[0] ? q.fd[1] : q.fd[0];
    ASSERT_EQ(reader, num);
    EXPECT_EQ(str_held(reader), 0);
    ASSERT_EQ(put(writer, "", "fresh"), 0);
    Got g = get(reader, 100);
    EXPECT_EQ(g.result, 0);
    EXPECT_EQ(g.data, "fresh");
}

TEST(Stropts, DescriptorRecordsKeepTheirPlace) {
    Pipe p;
    // Taken before tmp is opened. Since tmp and the received descriptor are both closed again, an
    // equal count at the end shows that no copy leaked.
    int fds0 = open_fds();
    int tmp = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(put(p.fd[0], "", "D1"), 0);
    ASSERT_EQ(str_ioctl(p.fd[0], I_SENDFD, tmp), 0);
    ASSERT_EQ(put(p.fd[0], "", "D2"), 0);
    close(tmp);

    struct strrecvfd rf;
    // Each call refuses the other kind of record at the head of the queue and leaves it there: D1
    // is still readable after this failure, and the descriptor after the failed get.
    EXPECT_EQ(str_ioctl(p.fd[1], I_RECVFD, &rf), -1); // data first
    EXPECT_EQ(errno, EBADMSG);
    EXPECT_EQ(get(p.fd[1], 10).data, "D1");
    Got blocked = get(p.fd[1], 10);
    EXPECT_EQ(blocked.result, -1);
    EXPECT_EQ(errno, EBADMSG);
    int size = -1;
    // The return value counts queued records, here the descriptor and D2. size is the data length
    // of the first one, 0 for a descriptor.
    EXPECT_EQ(str_ioctl(p.fd[1], I_NREAD, &size), 2); // the descriptor is still queued
    EXPECT_EQ(size, 0);
    ASSERT_EQ(str_ioctl(p.fd[1], I_RECVFD, &rf), 0);
    EXPECT_EQ(rf.uid, getuid());
    struct stat st;
    ASSERT_EQ(fstat(rf.fd, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(fcntl(rf.fd, F_GETFD) & FD_CLOEXEC);
    close(rf.fd);
    EXPECT_EQ(get(p.fd[1], 10).data, "D2");
    EXPECT_EQ(open_fds(), fds0);
}

TEST(Stropts, NreadPeekFlushAndBand) {
    Pipe p;
    int fds0 = open_fds();
    int size = -1;
    EXPECT_EQ(str_ioctl(p.fd[1], I_NREAD, &size), 0);
    EXPECT_EQ(size, 0);
    ASSERT_EQ(put(p.fd[0], "WXYZ", "first", 3), 0);
    ASSERT_EQ(put(p.fd[0], "", "second"), 0);
    for (int i = 0; i < 3; i++) {
        int d = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(str_ioctl(p.fd[0], I_SENDFD, d), 0);
        close(d);
    }
    // Two messages and three descriptors make 5 records. size is also 5, but from "first" alone,
    // without its 4 control bytes.
    EXPECT_EQ(str_ioctl(p.fd[1], I_NREAD, &size), 5);
    EXPECT_EQ(size, 5);
    int band = -1;
    EXPECT_EQ(str_ioctl(p.fd[1], I_GETBAND, &band), 0);
    EXPECT_EQ(band, 3);

    char cb[4], db[3];
    // Room for 3 data bytes, so the peek shows only "fir" of "first".
    struct strpeek pk = {{4, 0, cb}, {3, 0, db}, 0};
    EXPECT_EQ(str_ioctl(p.fd[1], I_PEEK, &pk), 1);
    EXPECT_EQ(pk.ctlbuf.len, 4);
    EXPECT_EQ(std::string(cb, 4), "WXYZ");
    EXPECT_EQ(std::string(db, 3), "fir");
    EXPECT_EQ(str_ioctl(p.fd[1], I_NREAD, &size), 5); // peeks take nothing
    // Descriptors still in the queue are not in this process's table, so the count matches fds0
    // with three of them waiting.
    EXPECT_EQ(open_fds(), fds0);                      // and duplicate no descriptor

    EXPECT_EQ(get(p.fd[1], 2).result, MOREDATA); // leaves a remainder
    // The remainder "rst" still counts as one record, so the total stays 5 while size drops to 3.
    EXPECT_EQ(str_ioctl(p.fd[1], I_NREAD, &size), 5);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(str_ioctl(p.fd[1], I_FLUSH, FLUSHR), 0);
    EXPECT_EQ(str_ioctl(p.fd[1], I_NREAD, &size), 0);
    EXPECT_EQ(str_held(p.fd[1]), 0);
    EXPECT_EQ(open_fds(), fds0); // passed descriptors dropped
    EXPECT_EQ(str_ioctl(p.fd[1], I_FLUSH, FLUSHW), 0);
}

TEST(Stropts, ForeignRecordsAreDroppedWithEproto) {
    Pipe p;
    struct Case {
        const char *what;
        std::string rec;
    };
    // The lengths are given because the records contain zero bytes, where a plain C string would
    // end. The literals are split so that letters such as "abc" are not read as part of the hex
    // escape.
    const Case cases[] = {
        {"shorter than the header", std::string("\x01\x00", 2)},
        {"unknown kind", std::string("\x07\x00\x00\x00"
                                     "abc",
                                     7)},
        {"control length 3", std::string("\x01\x00\x03\x02"
                                         "abcdef",
                                         10)},
        {"control longer than the record", std::string("\x01\x00\x04\x02"
                                                       "ab",
                                                       6)},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(send(p.fd[0], c.rec.data(), c.rec.size(), 0), ssize_t(c.rec.size()));
        // A good record follows each bad one. Reading it next shows that the error consumed
        // exactly the bad record and left the pipe usable.
        ASSERT_EQ(put(p.fd[0], "", "good"), 0);
        Got g = get(p.fd[1], 16);
        EXPECT_EQ(g.result, -1) << c.what;
        EXPECT_EQ(errno, EPROTO) << c.what;
        EXPECT_EQ(get(p.fd[1], 16).data, "good") << c.what;
    }
}

TEST(Stropts, EndOfFileAndRefusedSends) {
    Pipe p;
    EXPECT_EQ(put(p.fd[0], "abc", "x"), -1); // control length 3 is not ours
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(put(p.fd[0], "", ""), 0); // nothing to send
    close(p.fd[0]);
    p.fd[0] = -1;
    // End of file reads as result 0 with no control part and no data, not as an error.
    Got g = get(p.fd[1], 16);
    EXPECT_EQ(g.result, 0);
    EXPECT_EQ(g.ctllen, -1);
    EXPECT_EQ(g.data, "");
    EXPECT_EQ(put(p.fd[1], "", "x"), -1);
    EXPECT_EQ(errno, EPIPE);
}

TEST(Stropts, IsastreamOnlyForPipes) {
    Pipe p;
    EXPECT_EQ(isastream(p.fd[0]), 1);
    int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string fifo = ozktest::root_path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // O_RDWR lets a FIFO open without waiting for a peer on Linux.
    int ff = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    int file = open(ozktest::root().c_str(), O_RDONLY | O_CLOEXEC);
    int size;
    for (int fd : {tcp, ff, file}) {
        EXPECT_EQ(isastream(fd), 0);
        EXPECT_EQ(str_ioctl(fd, I_NREAD, &size), -1);
        EXPECT_EQ(errno, EINVAL);
        close(fd);
    }
}

TEST(Stropts, PollCountsRemaindersAsReadable) {
    Pipe p;
    struct pollfd pf = {p.fd[1], POLLIN, 0};
    EXPECT_EQ(str_poll(&pf, 1, 0), 0);
    ASSERT_EQ(put(p.fd[0], "", "0123456789"), 0);
    // The other 6 bytes are now held outside the socket, so plain poll reports nothing while
    // str_poll must return 1.
    EXPECT_EQ(get(p.fd[1], 4).result, MOREDATA); // socket queue now empty
    pf.revents = 0;
    EXPECT_EQ(poll(&pf, 1, 0), 0);
    pf.revents = 0;
    EXPECT_EQ(str_poll(&pf, 1, 5000), 1);
    EXPECT_TRUE(pf.revents & POLLIN);
    pf.revents = 0;
    struct timespec ts = {5, 0};
    EXPECT_EQ(str_ppoll(&pf, 1, &ts, nullptr), 1);
    EXPECT_EQ(get(p.fd[1], 100).data, "456789");
    pf.revents = 0;
    EXPECT_EQ(str_poll(&pf, 1, 0), 0);
}

TEST(Stropts, AttachedPathOpenAndCredentials) {
    std::string path = ozktest::root_path("node");
    int s = str_socket();
    ASSERT_EQ(fattach(s, path.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u); // bound under umask 0177
    // One thread plays both sides, so the open has to complete before str_accept is called.
    int c = str_open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(c, 0);
    EXPECT_TRUE(fcntl(c, F_GETFL) & O_NONBLOCK);
    int a = str_accept(s);
    ASSERT_GE(a, 0);
    uid_t uid;
    pid_t pid;
    // Both ends belong to this process, hence its own uid and pid. The group is not asked for.
    ASSERT_EQ(str_peercred(a, &uid, nullptr, &pid), 0);
    EXPECT_EQ(uid, getuid());
    EXPECT_EQ(pid, getpid());
    close(a);
    close(c);
    close(s);
    // Nobody listening behind a stale node: refused at once.
    EXPECT_EQ(str_open(path.c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    // Detaching removes the node itself, which turns the error from ECONNREFUSED into ENOENT.
    EXPECT_EQ(fdetach(path.c_str()), 0);
    EXPECT_EQ(str_open(path.c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
