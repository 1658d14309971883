// The file-transfer frame pump: drives one already logged-on SMB connection (descriptor, UID,
// TID and FID given by the setup step) with READ_ANDX, WRITE_ANDX, READ_RAW, WRITE_RAW or
// READ_MPX requests, keeping up to N AndX requests in flight, and prints bytes, seconds and MB/s.
//   pump FD UID TID FID OP INFLIGHT TOTAL BLOCK [WRITETHROUGH [SPAN]]
// OP: readx writex readraw writeraw readmpx. Raw and multiplexed transfers run one at a time.
// With SPAN, READ_ANDX offsets start again at 0 when they reach it (a fixed request count on a
// smaller file).
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Builds SMB requests, sends them over one inherited socket and counts the bytes of the replies
// until the total is reached. Everything runs in one thread: the AndX operations keep a window of
// requests outstanding, while the raw and multiplexed ones finish an exchange before starting the
// next. main sets the descriptor and the three ids before the first request, since the helpers
// read them from these globals. A transport error or a non-zero status ends the process through
// fail, without a result line.
int fd;
uint16_t uid, tid, fid;
// Each request takes the next value, wrapping from 65535 to 0; replies are counted and not matched
// by it.
uint16_t mid = 1;

// SMB fields are little-endian; writing byte by byte works at odd addresses and on any host:
// 0x1234 becomes 34 12.
void put16(unsigned char *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const unsigned char *p) {
    // The top byte is widened to unsigned first, because as an int a value of 0x80 or more would
    // be shifted into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// Repeats because send may take only part of the data. The socket has to be blocking, as EAGAIN
// would count as failure here. MSG_NOSIGNAL turns a closed peer into an error return instead of a
// SIGPIPE that would kill the process silently.
bool send_all(const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool recv_all(void *data, size_t n) {
    char *p = static_cast<char *>(data);
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        // Zero means the peer closed the connection, which in the middle of a message is as much a
        // failure as an error.
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// One NetBIOS session message (keep-alives skipped); its body.
bool recv_message(std::vector<unsigned char> &body) {
    for (;;) {
        unsigned char h[4];
        if (!recv_all(h, 4))
            return false;
        // The length has 17 bits, the highest being the low bit of the second byte: 00 01 00 3B
        // gives 65536 + 59 = 65595.
        size_t n = size_t(h[1] & 1) << 16 | size_t(h[2]) << 8 | h[3];
        body.resize(n);
        // The body is read even for a message that is then skipped, so that the next read starts
        // on a frame header.
        if (n && !recv_all(body.data(), n))
            return false;
        if (h[0] == 0)
            return true;
    }
}

// An SMB request in its frame: header, words, ByteCount, bytes.
std::vector<unsigned char> smb(uint8_t cmd, const std::vector<uint16_t> &words, size_t nbytes,
                               const unsigned char *bytes) {
    // 32 bytes of header, one WordCount byte, the words and two bytes of ByteCount: a read with 12
    // words and no data takes 59, or 63 with the frame header.
    size_t len = 32 + 1 + 2 * words.size() + 2 + nbytes;
    std::vector<unsigned char> m(4 + len, 0);
    // The frame length is big-endian, unlike the SMB fields after it.
    m[1] = uint8_t(len >> 16);
    m[2] = uint8_t(len >> 8);
    m[3] = uint8_t(len);
    unsigned char *h = m.data() + 4;
    memcpy(h, "\xffSMB", 4);
    h[4] = cmd;
    h[9] = 0x18;
    put16(h + 10, 0x0001);
    put16(h + 24, tid);
    put16(h + 26, 1);
    put16(h + 28, uid);
    put16(h + 30, mid++);
    h[32] = uint8_t(words.size());
    for (size_t i = 0; i < words.size(); i++)
        put16(h + 33 + 2 * i, words[i]);
    // ByteCount keeps the low 16 bits: 65535 data bytes plus a pad byte make 65536, stored as 0.
    // The frame length still carries the full size.
    put16(h + 33 + 2 * words.size(), uint16_t(nbytes));
    if (nbytes)
        memcpy(h + 35 + 2 * words.size(), bytes, nbytes);
    return m;
}

double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

[[noreturn]] void fail(const char *what, uint32_t status = 0) {
    fprintf(stderr, "pump: %s (status 0x%08x)\n", what, status);
    exit(1);
}

std::vector<unsigned char> andx_request(bool write, uint64_t off, uint32_t n,
                                        const std::vector<unsigned char> &data) {
    // 0xFF in the first word says that no further command is chained. The last two words hold the
    // upper half of the 64-bit offset, and n travels in 16 bits, so counts up to 65535 are
    // described exactly.
    if (!write)
        return smb(0x2E,
                   {0x00FF, 0, fid, uint16_t(off), uint16_t(off >> 16), uint16_t(n), uint16_t(n), 0,
                    0, 0, uint16_t(off >> 32), uint16_t(off >> 48)},
                   0, nullptr);
    // One pad byte precedes the data, which then starts 32 + 1 + 28 + 2 + 1 = 64 bytes into the
    // message, the offset given in the words. data must hold at least n bytes.
    std::vector<unsigned char> b(1 + n);
    memcpy(b.data() + 1, data.data(), n);
    return smb(0x2F,
               {0x00FF, 0, fid, uint16_t(off), uint16_t(off >> 16), 0, 0, 0, uint16_t(n), 0,
                uint16_t(n), 32 + 1 + 28 + 2 + 1, uint16_t(off >> 32), uint16_t(off >> 48)},
               b.size(), b.data());
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 9) {
        fprintf(stderr,
                "usage: pump FD UID TID FID OP INFLIGHT TOTAL BLOCK [WRITETHROUGH [SPAN]]\n");
        return 2;
    }
    fd = atoi(argv[1]);
    // The setup step's socket may come non-blocking.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    // Without this a small request could wait for the acknowledgement of earlier data, and the
    // figures would include that delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uid = uint16_t(atoi(argv[2]));
    tid = uint16_t(atoi(argv[3]));
    fid = uint16_t(atoi(argv[4]));
    std::string op = argv[5];
    int inflight = atoi(argv[6]);
    uint64_t total = strtoull(argv[7], nullptr, 10);
    uint32_t block = uint32_t(strtoul(argv[8], nullptr, 10));
    int wt = argc > 9 ? atoi(argv[9]) : 0;
    uint64_t span = argc > 10 ? strtoull(argv[10], nullptr, 10) : 0;
    // A span shorter than a block would round down to zero and make the offset calculation divide
    // by zero.
    if (block == 0 || (span && span < block)) {
        fprintf(stderr, "pump: bad block or span\n");
        return 2;
    }
    std::vector<unsigned char> data(block, 0x5A), body;
    uint64_t sent = 0, done = 0;
    size_t requests = 0;
    double t0 = now();
    if (op == "readx" || op == "writex") {
        bool write = op == "writex";
        int out = 0;
        while (done < total) {
            // Fills the window, then takes one reply below, which makes room for one more request.
            // inflight must be at least 1, or the receive would wait for a reply to nothing.
            while (out < inflight && sent < total) {
                uint32_t n = uint32_t(total - sent < block ? total - sent : block);
                // The span is cut to whole blocks so that no read crosses it: span 100000 with
                // block 32768 gives 98304, and the offsets run 0, 32768, 65536, 0.
                uint64_t off = span && !write ? sent % (span - span % block) : sent;
                std::vector<unsigned char> m = andx_request(write, off, n, data);
                if (!send_all(m.data(), m.size()))
                    fail("send");
                sent += n;
                out++;
                requests++;
            }
            if (!recv_message(body) || body.size() < 35)
                fail("receive");
            // The status follows the four-byte signature and the command byte.
            if (get32(body.data() + 5))
                fail("reply", get32(body.data() + 5));
            out--;
            const unsigned char *w = body.data() + 33;
            // A write reply has its count in word 2; a read reply has the low half in word 5 and
            // the high half in word 7.
            uint32_t n = write ? get16(w + 4) : (get16(w + 10) | uint32_t(get16(w + 14)) << 16);
            if (n == 0)
                fail("short transfer");
            done += n;
        }
    } else if (op == "readraw" || op == "readmpx") {
        bool raw = op == "readraw";
        while (done < total) {
            uint32_t n = uint32_t(total - done < block ? total - done : block);
            std::vector<unsigned char> m =
                smb(raw ? 0x1A : 0x1B,
                    {fid, uint16_t(done), uint16_t(done >> 16), uint16_t(n), uint16_t(n), 0, 0, 0},
                    0, nullptr);
            if (!send_all(m.data(), m.size()))
                fail("send");
            requests++;
            if (raw) {
                if (!recv_message(body))
                    fail("receive");
                // A raw answer has no SMB header and so no status; an empty message is the one
                // sign that nothing was read.
                if (body.empty())
                    fail("empty raw message");
                done += body.size();
                continue;
            }
            uint32_t got = 0;
            // One request may bring several replies, each with its own data length in word 6 and
            // the overall count in word 2. Pieces of 4000, 4000 and 2000 for a count of 10000 end
            // the loop at the third, in whatever order they come.
            for (;;) {
                if (!recv_message(body) || body.size() < 51)
                    fail("receive");
                if (get32(body.data() + 5))
                    fail("reply", get32(body.data() + 5));
                got += get16(body.data() + 45);
                if (get16(body.data() + 37) == got)
                    break;
            }
            done += got;
        }
    } else if (op == "writeraw") {
        while (done < total) {
            uint32_t n = uint32_t(total - done < block ? total - done : block);
            // The request itself carries no data: its data length is 0 and its data offset, 59, is
            // the end of the message.
            std::vector<unsigned char> m =
                smb(0x1D,
                    {fid, uint16_t(n), 0, uint16_t(done), uint16_t(done >> 16), 0, 0,
                     uint16_t(wt ? 1 : 0), 0, 0, 0, 59},
                    0, nullptr);
            if (!send_all(m.data(), m.size()))
                fail("send");
            requests++;
            // The interim reply is the server's go-ahead, so the raw data must not be sent before
            // it.
            if (!recv_message(body) || body.size() < 35)
                fail("interim");
            if (get32(body.data() + 5))
                fail("interim", get32(body.data() + 5));
            // The data goes out behind a bare frame header, with no SMB header.
            unsigned char h[4] = {0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
            if (!send_all(h, 4) || !send_all(data.data(), n))
                fail("raw data");
            // Only a write-through request waits for a final response; otherwise the bytes count
            // as done once they are handed to the socket.
            if (wt) {
                if (!recv_message(body) || body.size() < 37 || get32(body.data() + 5))
                    fail("final response");
            }
            done += n;
        }
    } else {
        fail("unknown operation");
    }
    double secs = now() - t0;
    printf("%s inflight=%d bytes=%llu requests=%zu seconds=%.3f MB/s=%.1f\n", op.c_str(), inflight,
           (unsigned long long)done, requests, secs, double(done) / 1e6 / secs);
    return 0;
}
