// The WINS server's channel of nbprovd, opened as lib/svr5 opens it (nbdev_open, I_STR): who may
// attach, which packets of UDP 137 go to it, the responses to the requests it sent, the checks of
// its records, the loop between the channel and nbprovd's own address, and the detach. Needs root.
#include "svr5/stropts.h"
#include "svr5/xti.h"

#include "../../../lib/core/netbios/tests/nbbed.h"
#include "testsupport/support.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Bits of the flags word in a name service packet, in host order: response, recursion desired and
// broadcast. put16 and get16 turn the word to and from network order.
constexpr uint16_t F_RESPONSE = 0x8000;
constexpr uint16_t F_RD = 0x0100;
constexpr uint16_t F_B = 0x0010;
constexpr int kWaitMs = 10000; // the bound of a wait for something that must come

// Same 16-byte form as a bind takes: at most 15 characters, blanks up to there, and the suffix
// last.
std::string name16(const char *name, unsigned char suffix = 0x20) {
    std::string n(16, ' ');
    memcpy(&n[0], name, strnlen(name, 15));
    n[15] = (char)suffix;
    return n;
}

// High byte first, whatever the order of the host; 0x0107 is appended as 01 07.
void put16(Bytes &o, unsigned v) {
    o.push_back((uint8_t)(v >> 8));
    o.push_back((uint8_t)v);
}

uint16_t get16(const uint8_t *p) {
    return (uint16_t)(p[0] << 8 | p[1]);
}

// The encoded name: blank-padded with suffix 0x20, or the wildcard "*" padded with zeros.
void put_name(Bytes &o, const char *name) {
    // The wildcard must have zeros where other names have blanks. The zeros are built by count,
    // since a literal would end at the first of them.
    std::string n =
        strcmp(name, "*") == 0 ? std::string("*") + std::string(15, '\0') : name16(name);
    o.push_back(32);
    for (unsigned char c : n) {
        // Each byte becomes two letters, high half first: H is 0x48 and gives E and I, a blank is
        // 0x20 and gives C and A. With length byte and closing zero the name takes 34 bytes.
        o.push_back((uint8_t)('A' + (c >> 4)));
        o.push_back((uint8_t)('A' + (c & 15)));
    }
    o.push_back(0);
}

// A name query (NB or node status) for name.
Bytes query(uint16_t txid, const char *name, uint16_t qtype = 0x20, bool bcast = false) {
    // A 12-byte header with one question, the 34 bytes of the name, then type and class: 50 bytes.
    // The opcode bits stay 0, which is a query. Type 0x20 asks for the name's address, 0x21 for
    // the node status.
    Bytes o;
    put16(o, txid);
    put16(o, F_RD | (bcast ? F_B : 0));
    put16(o, 1);
    put16(o, 0);
    put16(o, 0);
    put16(o, 0);
    put_name(o, name);
    put16(o, qtype);
    put16(o, 1);
    return o;
}

// A registration (5), release (6), refresh (8, 9) or multi-homed registration (15) of name
// for 127.0.0.9.
Bytes claim(int op, uint16_t txid, const char *name, bool bcast = false) {
    Bytes o;
    put16(o, txid);
    // The opcode sits in bits 11 to 14. For a registration 5 << 11 is 0x2800, and with F_RD the
    // word is 0x2900.
    put16(o, (unsigned)(op << 11) | F_RD | (bcast ? F_B : 0));
    put16(o, 1);
    put16(o, 0);
    put16(o, 0);
    // One additional record follows the question; it carries the address being claimed.
    put16(o, 1);
    put_name(o, name);
    put16(o, 0x20);
    put16(o, 1);
    // C0 0C is a compression pointer to offset 12, the first byte after the header, where the
    // question's name starts. The name is so not written twice.
    o.push_back(0xC0);
    o.push_back(12);
    put16(o, 0x20);
    put16(o, 1);
    // The lifetime is a 32-bit number written as two halves, here 300 seconds. The 6 after it is
    // the data length: two bytes of name flags and four of address.
    put16(o, 0);
    put16(o, 300);
    put16(o, 6);
    put16(o, 0);
    o.insert(o.end(), {127, 0, 0, 9});
    return o;
}

// A positive response of opcode op for name at 127.0.0.1.
Bytes answer(int op, uint16_t txid, const char *name) {
    Bytes o;
    put16(o, txid);
    // A response that is authoritative (0x0400) with recursion available (0x0080) and result code
    // 0. For opcode 0 the word is 0x8580, for 5 it is 0xAD80.
    put16(o, F_RESPONSE | (unsigned)(op << 11) | 0x0400 | F_RD | 0x0080);
    put16(o, 0);
    put16(o, 1);
    put16(o, 0);
    put16(o, 0);
    // There is no question to point back to, so the record holds the name in full.
    put_name(o, name);
    put16(o, 0x20);
    put16(o, 1);
    put16(o, 0);
    put16(o, 300);
    put16(o, 6);
    put16(o, 0);
    o.insert(o.end(), {127, 0, 0, 1});
    return o;
}

// The result is in network order, ready for sin_addr and for the address field of a channel
// record.
uint32_t ip_of(const char *a) {
    struct in_addr in;
    inet_pton(AF_INET, a, &in);
    return in.s_addr;
}

// A UDP socket at addr:0; its port in *port.
int udp_client(const char *addr, uint16_t *port) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ip_of(addr);
    if (s < 0 || bind(s, (struct sockaddr *)&sa, sizeof sa) != 0)
        return -1;
    // The bind used port 0, so the port the kernel picked has to be read back. Tests compare it
    // with the port in the channel's records.
    socklen_t l = sizeof sa;
    getsockname(s, (struct sockaddr *)&sa, &l);
    *port = ntohs(sa.sin_port);
    return s;
}

// An ASSERT in a helper returns from the helper alone. The test goes on after a failed send, and
// its next read then finds nothing.
void to_137(int s, const Bytes &p) {
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(137);
    sa.sin_addr.s_addr = ip_of("127.0.0.1");
    ASSERT_EQ(sendto(s, p.data(), p.size(), 0, (struct sockaddr *)&sa, sizeof sa),
              (ssize_t)p.size());
}

bool readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    // str_poll is used for plain sockets and for the channel's stream alike, so both readers below
    // can share this wait.
    return str_poll(&p, 1, kWaitMs) == 1;
}

// The next packet on the client socket, with its source port.
Bytes from_137(int s, uint16_t *srcport = nullptr) {
    // An empty result stands for a wait that ran out or a failed read, so callers check the size
    // before they look into the header.
    if (!readable(s))
        return {};
    uint8_t buf[2048];
    struct sockaddr_in sa = {};
    socklen_t l = sizeof sa;
    ssize_t n = recvfrom(s, buf, sizeof buf, 0, (struct sockaddr *)&sa, &l);
    if (srcport)
        *srcport = ntohs(sa.sin_port);
    return n > 0 ? Bytes(buf, buf + n) : Bytes();
}

// One packet as the channel delivers it. port is in host order, while ip stays in network order,
// so it is compared with ip_of and not with a number.
struct Rec {
    unsigned family = 0;
    uint16_t port = 0;
    uint32_t ip = 0;
    uint32_t length = 0;
    Bytes packet;
};

// The next record of the channel.
bool chan_read(int fd, Rec *r) {
    if (!readable(fd))
        return false;
    // Larger than any record the routing test lets through: 12 bytes of header and at most 576 of
    // packet, 588 together.
    uint8_t buf[1024];
    struct strbuf data = {(int)sizeof buf, 0, (char *)buf};
    int flags = 0;
    // getmsg returns 0 only when the whole message has been taken; one too long for buf gives
    // MOREDATA and counts as a failure. Fewer than 12 bytes could not hold the record header.
    if (getmsg(fd, nullptr, &data, &flags) != 0 || data.len < 12)
        return false;
    uint16_t family;
    // Family and length are copied in host order, as the two processes share one machine; the port
    // is in network order and goes through get16.
    memcpy(&family, buf, 2);
    r->family = family;
    r->port = get16(buf + 2);
    memcpy(&r->ip, buf + 4, 4);
    memcpy(&r->length, buf + 8, 4);
    r->packet.assign(buf + 12, buf + data.len);
    return true;
}

// A record to the channel: the device header (family, port, address, length field) and packet.
void chan_send(int fd, const char *ip, uint16_t port, const Bytes &p, uint16_t family = AF_INET,
               long length = -1) {
    Bytes rec(12);
    memcpy(&rec[0], &family, 2);
    rec[2] = (uint8_t)(port >> 8);
    rec[3] = (uint8_t)port;
    uint32_t a = ip_of(ip);
    memcpy(&rec[4], &a, 4);
    // By default the length field tells the truth. A length of 0 or more replaces it, so that a
    // test can send a record whose field does not match its data.
    uint32_t len = length < 0 ? (uint32_t)p.size() : (uint32_t)length;
    memcpy(&rec[8], &len, 4);
    rec.insert(rec.end(), p.begin(), p.end());
    struct strbuf data = {0, (int)rec.size(), (char *)rec.data()};
    // One putmsg is one record, as message boundaries are kept on the stream. Success here means
    // that the stream has taken it, not that nbprovd has accepted it.
    ASSERT_EQ(putmsg(fd, nullptr, &data, 0), 0) << strerror(errno);
}

// Opens path and attaches it; the stream, or -1 with errno in *err. *own gets the answered
// address.
int attach(int *err, uint32_t *own = nullptr, const char *path = "/dev/nb-dg") {
    int fd = nbdev_open(path, O_RDWR);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    uint8_t a[4] = {};
    // The four bytes of a serve as the answer buffer, in which nbprovd's own address comes back.
    // The timeout of -1 waits without limit.
    struct strioctl io = {NB_IOC_NSATTACH, -1, 4, (char *)a};
    if (str_ioctl(fd, I_STR, &io) != 0) {
        *err = errno;
        close(fd);
        return -1;
    }
    *err = 0;
    if (own)
        memcpy(own, a, 4);
    // The caller owns the stream. Closing it is what detaches the channel.
    return fd;
}

// A listening name of this process on /dev/nbt, which nbprovd answers for.
int hold_name(const char *name) {
    int fd = t_open("/dev/nbt", O_RDWR, nullptr);
    if (fd < 0)
        return -1;
    std::string n = name16(name);
    struct t_bind req = {};
    req.addr = {16, 16, &n[0]};
    // A queue above 0 makes it a listening name, which needs privilege. The name is held for as
    // long as the returned endpoint is open.
    req.qlen = 4;
    if (t_bind(fd, &req, nullptr) != 0) {
        t_close(fd);
        return -1;
    }
    return fd;
}

// Waits until the log holds text.
bool logged(const std::string &text) {
    // 1000 tries of 10 ms make the 10 seconds of kWaitMs. The whole log is searched, so a text
    // that an earlier event has already written matches at once.
    for (int i = 0; i < kWaitMs / 10; i++) {
        if (nbbed::log_text().find(text) != std::string::npos)
            return true;
        usleep(10 * 1000);
    }
    return false;
}

// Fixture that starts the daemon for each test and stops it after. Without root the body is
// skipped but TearDown still runs, hence the second check there.
class Channel : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ozktest::is_root())
            GTEST_SKIP() << "needs root";
        std::string why;
        ASSERT_TRUE(nbbed::start_bed(&why)) << why;
    }
    void TearDown() override {
        if (ozktest::is_root())
            nbbed::stop_nbprovd();
        if (HasFailure())
            fprintf(stderr, "nbprovd log:\n%s\n", nbbed::log_text().c_str());
    }
};

TEST_F(Channel, AttachNeedsRootAndIsOneAtATime) {
    int e;
    EXPECT_LT(nbdev_open("/dev/tcp", O_RDWR), 0);
    EXPECT_EQ(errno, ENOENT);
    int pp[2];
    // A stream that is no nbprovd device refuses the attach with EINVAL. The same errno comes from
    // a real device for a command it does not know, tried next.
    ASSERT_EQ(str_pipe(pp), 0);
    struct strioctl io = {NB_IOC_NSATTACH, -1, 0, nullptr};
    EXPECT_EQ(str_ioctl(pp[0], I_STR, &io), -1);
    EXPECT_EQ(errno, EINVAL);
    close(pp[0]);
    close(pp[1]);
    int dev = nbdev_open("/dev/nb-dg", O_RDWR);
    ASSERT_GE(dev, 0);
    io.ic_cmd = 0x4E41;
    EXPECT_EQ(str_ioctl(dev, I_STR, &io), -1);
    EXPECT_EQ(errno, EINVAL);
    close(dev);

    // Lets uid 1000 pass through the test root to the session socket, so that the refusal comes
    // from nbprovd's credential check and not from the file system.
    chmod(ozktest::root().c_str(), 0755);
    int st = ozktest::run_in_child([&]() {
        if (setuid(1000) != 0)
            return 10;
        int err;
        // EACCES is asked for by value, since an attach that failed for another reason would prove
        // nothing about credentials. Exit code 10 stands for a setuid that failed.
        return attach(&err) < 0 && err == EACCES ? 0 : 1;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
    EXPECT_TRUE(logged("WINS channel refused for credentials: uid 1000"));

    // A connection holding a name is no channel: the record is a bad one.
    int named = t_open("/dev/nbt-dg", O_RDWR, nullptr);
    ASSERT_GE(named, 0);
    std::string n = name16("DGNAME", 0x03);
    struct t_bind req = {};
    req.addr = {16, 16, &n[0]};
    ASSERT_EQ(t_bind(named, &req, nullptr), 0) << t_errno;
    io = {NB_IOC_NSATTACH, 5, 0, nullptr};
    EXPECT_EQ(str_ioctl(named, I_STR, &io), -1);
    t_close(named);

    uint32_t own = 0;
    int ch = attach(&e, &own);
    ASSERT_GE(ch, 0) << strerror(e);
    EXPECT_EQ(own, ip_of("127.0.0.1"));
    EXPECT_TRUE(logged("WINS channel attached: pid " + std::to_string(getpid())));
    // The second attach uses the other datagram device and comes from the same process. It is
    // still EBUSY, so the limit is one channel for the daemon, not one per device or process.
    EXPECT_LT(attach(&e, nullptr, "/dev/nbt-dg"), 0);
    EXPECT_EQ(e, EBUSY);
    EXPECT_TRUE(logged("WINS channel refused for pid"));

    close(ch);
    // nbprovd learns of the close in its own time. Waiting for this line keeps the next attach
    // from finding the old channel still in place.
    EXPECT_TRUE(logged("WINS channel detached: pid " + std::to_string(getpid())));
    ch = attach(&e, nullptr, "/dev/nbt-dg");
    EXPECT_GE(ch, 0) << strerror(e);
    close(ch);
}

// Each row is sent from a client; after it a unicast registration (which only the channel takes)
// must be the channel's next record, so a row that reached it shows up first.
TEST_F(Channel, RoutesRequestsByOpcodeTypeAndBroadcast) {
    int held = hold_name("HELD");
    ASSERT_GE(held, 0);
    int e;
    int ch = attach(&e);
    ASSERT_GE(ch, 0) << strerror(e);
    uint16_t cport;
    int cl = udp_client("127.0.0.1", &cport);
    ASSERT_GE(cl, 0);

    // The query itself is 50 bytes and resize fills up with zeros. 576 is the longest packet the
    // channel is given; one byte more is dropped and nbprovd does not answer it either.
    Bytes pad576 = query(0x0107, "OTHER");
    pad576.resize(576);
    Bytes pad577 = query(0x0108, "OTHER");
    pad577.resize(577);
    Bytes wack = claim(7, 0x0109, "OTHER");
    // channel and answered are never both true, as a packet goes to one side. Opcode 7 and the 577
    // bytes have neither, and for them the mark alone must arrive.
    struct {
        const char *what;
        Bytes pkt;
        bool channel;  // reaches the channel
        bool answered; // nbprovd answers the client
    } rows[] = {
        {"query of a held name", query(0x0101, "HELD"), true, false},
        {"query of another name", query(0x0102, "OTHER"), true, false},
        {"broadcast query", query(0x0103, "HELD", 0x20, true), false, true},
        {"node status", query(0x0104, "HELD", 0x21), false, true},
        {"broadcast node status", query(0x0105, "*", 0x21, true), false, true},
        {"registration", claim(5, 0x0110, "OTHER"), true, false},
        {"release", claim(6, 0x0111, "OTHER"), true, false},
        {"refresh", claim(8, 0x0112, "OTHER"), true, false},
        {"refresh (9)", claim(9, 0x0113, "OTHER"), true, false},
        {"multi-homed registration", claim(15, 0x0114, "OTHER"), true, false},
        {"broadcast registration of a held name", claim(5, 0x0115, "HELD", true), false, true},
        {"opcode 7", wack, false, false},
        {"576 bytes", pad576, true, false},
        {"577 bytes", pad577, false, false},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        to_137(cl, r.pkt);
        if (r.answered) {
            Bytes a = from_137(cl);
            ASSERT_GE(a.size(), 12u);
            EXPECT_TRUE(get16(&a[2]) & F_RESPONSE);
            // The answer is matched by transaction id, as an answer left over from an earlier row
            // would carry another one.
            EXPECT_EQ(get16(&a[0]), get16(&r.pkt[0]));
        }
        // Sent from the same socket after the row's packet, so it comes behind it. If a row were
        // wrongly routed, its packet would be read where the mark is expected, and no wait for
        // silence is needed.
        Bytes mark = claim(5, 0x7777, "MARK");
        to_137(cl, mark);
        Rec rec;
        if (r.channel) {
            ASSERT_TRUE(chan_read(ch, &rec));
            EXPECT_EQ(rec.packet, r.pkt);
            EXPECT_EQ(rec.family, (unsigned)AF_INET);
            EXPECT_EQ(rec.port, cport);
            EXPECT_EQ(rec.ip, ip_of("127.0.0.1"));
            EXPECT_EQ(rec.length, r.pkt.size());
        }
        ASSERT_TRUE(chan_read(ch, &rec));
        EXPECT_EQ(rec.packet, mark);
    }
    // Nothing the channel took was answered by nbprovd: the next packet is the node status answer.
    to_137(cl, query(0x0200, "HELD", 0x21));
    Bytes a = from_137(cl);
    ASSERT_GE(a.size(), 12u);
    EXPECT_EQ(get16(&a[0]), 0x0200);
    close(cl);
    close(ch);
    t_close(held);
}

TEST_F(Channel, ResponsesFollowTheRequestsTheChannelSent) {
    int e;
    int ch = attach(&e);
    ASSERT_GE(ch, 0) << strerror(e);
    uint16_t cport, oport;
    int cl = udp_client("127.0.0.1", &cport);
    int other = udp_client("127.0.0.2", &oport);
    ASSERT_GE(cl, 0);
    ASSERT_GE(other, 0);

    // A challenge of the WINS server leaves from UDP 137.
    Bytes q = query(0x1111, "OWNED");
    chan_send(ch, "127.0.0.1", cport, q);
    uint16_t src = 0;
    EXPECT_EQ(from_137(cl, &src), q);
    EXPECT_EQ(src, 137);
    chan_send(ch, "127.0.0.2", oport, query(0x1212, "OWNED"));
    // Reading the packet here also makes sure that the request has been sent before a response to
    // it is tried.
    ASSERT_EQ(from_137(other).size(), q.size());

    struct {
        const char *what;
        int from; // 0 cl, 1 other
        Bytes pkt;
        bool channel;
    } rows[] = {
        {"answer to the challenge", 0, answer(0, 0x1111, "OWNED"), true},
        {"a second answer with the same id", 0, answer(0, 0x1111, "OWNED"), true},
        {"the same id from another address", 1, answer(0, 0x1111, "OWNED"), false},
        {"an id the channel never sent", 0, answer(0, 0x2222, "OWNED"), false},
        {"the other address's own id", 1, answer(0, 0x1212, "OWNED"), true},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        to_137(r.from ? other : cl, r.pkt);
        Bytes mark = claim(5, 0x7777, "MARK");
        // The mark always leaves from cl, also when the row came from the other address; it is a
        // request and needs no earlier id to be routed.
        to_137(cl, mark);
        Rec rec;
        if (r.channel) {
            ASSERT_TRUE(chan_read(ch, &rec));
            EXPECT_EQ(rec.packet, r.pkt);
            EXPECT_EQ(rec.ip, ip_of(r.from ? "127.0.0.2" : "127.0.0.1"));
            EXPECT_EQ(rec.port, r.from ? oport : cport);
        }
        ASSERT_TRUE(chan_read(ch, &rec));
        EXPECT_EQ(rec.packet, mark);
    }
    close(other);
    close(cl);
    close(ch);
}

// Every bad record is dropped and the channel stays: the good record after it is the client's
// next packet.
TEST_F(Channel, RecordsOfTheChannelAreChecked) {
    int e;
    int ch = attach(&e);
    ASSERT_GE(ch, 0) << strerror(e);
    uint16_t cport;
    int cl = udp_client("127.0.0.1", &cport);
    ASSERT_GE(cl, 0);
    // The packet is well formed, 62 bytes long, so in the rows that use it the record header is
    // the one thing wrong.
    Bytes p = answer(0, 0x3000, "ANSWER");
    Bytes big(577, 0);
    Bytes huge(700, 0);
    Bytes full(576, 0);
    // Id 0x3001 and the response bit make the zero-filled packet look like a response. It is the
    // longest that may be sent, next to the 577 bytes that are refused.
    full[0] = 0x30;
    full[1] = 0x01;
    full[2] = 0x80;

    // The length field has to match the data exactly: for the 62 bytes of p both 63 and 61 are
    // refused. A length of -1 leaves the field correct, so the other rows fail for their own
    // reason.
    struct {
        const char *what;
        Bytes pkt;
        uint16_t family;
        long length;
        bool sent;
    } rows[] = {
        {"IPv6 family", p, AF_INET6, -1, false},
        {"family 0", p, 0, -1, false},
        {"length above the data", p, AF_INET, (long)p.size() + 1, false},
        {"length below the data", p, AF_INET, (long)p.size() - 1, false},
        {"577 bytes", big, AF_INET, -1, false},
        {"700 bytes, longer than a read", huge, AF_INET, -1, false},
        {"shorter than a header", Bytes(11, 0), AF_INET, -1, false},
        {"576 bytes", full, AF_INET, -1, true},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        chan_send(ch, "127.0.0.1", cport, r.pkt, r.family, r.length);
        if (r.sent) {
            EXPECT_EQ(from_137(cl), r.pkt);
        }
        // Its own id, 0x3333, sets it apart from the rows. A bad record that slipped through would
        // be read first and would not compare equal; a closed channel would give an empty packet.
        Bytes good = answer(0, 0x3333, "GOOD");
        chan_send(ch, "127.0.0.1", cport, good);
        EXPECT_EQ(from_137(cl), good);
    }
    // A control part is no packet of the channel.
    char c4[4] = {1, 2, 3, 4};
    struct strbuf ctl = {0, 4, c4};
    struct strbuf data = {0, (int)p.size(), (char *)p.data()};
    // The putmsg succeeds, as the stream carries control parts. That the message was dropped shows
    // in the next packet at the client being the good one.
    ASSERT_EQ(putmsg(ch, &ctl, &data, 0), 0);
    Bytes good = answer(0, 0x3334, "GOOD");
    chan_send(ch, "127.0.0.1", cport, good);
    EXPECT_EQ(from_137(cl), good);
    close(cl);
    close(ch);
}

TEST_F(Channel, OwnAddressLoopsBetweenChannelAndNbprovd) {
    int held = hold_name("HELD");
    ASSERT_GE(held, 0);
    int e;
    int ch = attach(&e);
    ASSERT_GE(ch, 0) << strerror(e);
    // The channel's query and node status to this host's own address: nbprovd answers the
    // channel, as from its own address and port 137.
    for (uint16_t qtype : {0x20, 0x21}) {
        SCOPED_TRACE(qtype);
        // Both queries ask about the same name and differ in id and type, so an answer to the
        // first cannot pass for one to the second.
        Bytes q = query(qtype == 0x20 ? 0x4000 : 0x4001, "HELD", qtype);
        chan_send(ch, "127.0.0.1", 137, q);
        Rec rec;
        ASSERT_TRUE(chan_read(ch, &rec));
        ASSERT_GE(rec.packet.size(), 12u);
        EXPECT_EQ(get16(&rec.packet[0]), get16(&q[0]));
        // While a channel is attached, queries from clients go to it. If its own query came back
        // the same way, this record would be the query, with the response bit clear.
        EXPECT_TRUE(get16(&rec.packet[2]) & F_RESPONSE);
        EXPECT_EQ(rec.ip, ip_of("127.0.0.1"));
        EXPECT_EQ(rec.port, 137);
    }
    close(ch);
    t_close(held);
    ASSERT_TRUE(logged("WINS channel detached"));

    // With -w naming its own address, nbprovd registers its names with the channel.
    ASSERT_TRUE(nbbed::stop_nbprovd(SIGTERM));
    std::string err;
    ASSERT_EQ(nbbed::run_nbprovd({"-v", "-a", "127.0.0.1", "-w", "127.0.0.1"}, &err), 0) << err;
    // The channel is attached before the name is bound, so that it is there to receive the
    // registration.
    ch = attach(&e);
    ASSERT_GE(ch, 0) << strerror(e);
    int bound = -1;
    // The bind may wait for the registration to be answered, and the answer comes from this
    // thread, so the two have to run side by side.
    std::thread binder([&]() { bound = hold_name("WREG"); });
    Rec rec;
    bool got = chan_read(ch, &rec);
    if (got) {
        EXPECT_EQ(rec.ip, ip_of("127.0.0.1"));
        EXPECT_EQ(rec.port, 137);
        ASSERT_GE(rec.packet.size(), 12u);
        EXPECT_EQ((get16(&rec.packet[2]) >> 11) & 15, 5);
        // A registration to a WINS server is a unicast request, so neither the response bit nor
        // the broadcast bit may be set. The line above takes the opcode out of the same word:
        // 0x2900 >> 11 is 5.
        EXPECT_FALSE(get16(&rec.packet[2]) & (F_RESPONSE | F_B));
        // Plays the WINS server: a positive response of opcode 5 with the id of the request, sent
        // as from the own address and port 137.
        chan_send(ch, "127.0.0.1", 137, answer(5, get16(&rec.packet[0]), "WREG"));
    }
    // bound is written by the other thread and may be read only after the join. The join also
    // comes before got is asserted, since leaving with a joinable thread would terminate the
    // program.
    binder.join();
    ASSERT_TRUE(got);
    EXPECT_GE(bound, 0);
    EXPECT_TRUE(logged("registered WREG<20> unique with WINS"));
    t_close(bound);
    close(ch);
}

TEST_F(Channel, DetachRestoresNbprovdAnswers) {
    int held = hold_name("HELD");
    ASSERT_GE(held, 0);
    uint16_t cport;
    int cl = udp_client("127.0.0.1", &cport);
    ASSERT_GE(cl, 0);
    int e;
    int ch = attach(&e);
    ASSERT_GE(ch, 0) << strerror(e);
    Bytes q = query(0x5000, "HELD");
    to_137(cl, q);
    Rec rec;
    ASSERT_TRUE(chan_read(ch, &rec));
    EXPECT_EQ(rec.packet, q);
    close(ch);
    // Until nbprovd has noticed the close it may still hand queries to the channel, so the second
    // query waits for this line.
    ASSERT_TRUE(logged("WINS channel detached"));
    // The new id makes sure that the answer read below belongs to this query and not to 0x5000,
    // which went to the channel and was never answered.
    q = query(0x5001, "HELD");
    to_137(cl, q);
    Bytes a = from_137(cl);
    ASSERT_GE(a.size(), 12u);
    EXPECT_EQ(get16(&a[0]), 0x5001);
    EXPECT_TRUE(get16(&a[2]) & F_RESPONSE);
    close(cl);
    t_close(held);
}

} // namespace
