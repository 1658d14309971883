// Datagrams from the network through nbprovd into the running ozk.ctrl, which routes them into
// local mailslots that the test reads.
#include "e2e_common.h"

#include "core/annc.h"
#include "core/mailslot.h"
#include "core/netbios.h"
#include "core/ozkintel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using ozkbed::Bed;
using ozkbed::Config;

namespace {

using Bytes = std::vector<unsigned char>;

// First-level encoding of a 16-byte NetBIOS name with its length byte and closing zero.
std::string encode(const char *name15, unsigned char suffix) {
    // Names shorter than 15 characters are padded with spaces and longer ones are cut at 15,
    // because the sixteenth byte belongs to the suffix. The buffer is never terminated, so it has
    // to be used by length.
    unsigned char n[16];
    memset(n, ' ', 16);
    memcpy(n, name15, strnlen(name15, 15));
    n[15] = suffix;
    // The length byte counts the 32 letters that follow, not the closing zero, so the result is 34
    // bytes whatever the name.
    std::string out(1, (char)32);
    for (int i = 0; i < 16; i++) {
        // Each byte becomes two letters, high half first: 'P' is 0x50 and gives "FA", a padding
        // space is 0x20 and gives "CA".
        out += (char)('A' + (n[i] >> 4));
        out += (char)('A' + (n[i] & 15));
    }
    out += '\0';
    return out;
}

// The mailslot SMB of a remote mailslot write.
Bytes mailslot_smb(const std::string &slot, const Bytes &data) {
    // The data starts after the slot name and its NUL, rounded up to a multiple of four: a sum of
    // 86 before the rounding would become 88. The bytes skipped stay zero from the vector's fill.
    uint32_t off = (MSSMB_NAME + (uint32_t)slot.size() + 1 + 3) & ~3u;
    Bytes b(off + data.size(), 0);
    memcpy(b.data(), "\xFFSMB", 4);
    b[MSSMB_COMMAND] = MSSMB_CMD_TRANSACTION;
    SmbTransWords w;
    memset(&w, 0, sizeof w);
    // Fourteen fixed words of a transaction request plus the three setup words below; the two
    // counts have to change together.
    w.wordcount = 17;
    // Total and in-this-message counts are equal, so the write is complete in one message. The
    // field is 16 bits wide, which limits data to 65535 bytes.
    w.tdscnt = w.dscnt = (uint16_t)data.size();
    w.dsoff = (uint16_t)off;
    w.suwcnt = 3;
    w.setup[0] = 1;
    w.setup[2] = 2;
    OZKintel_pack(&w, 9, b.data() + MSSMB_WORDS);
    memcpy(b.data() + MSSMB_NAME, slot.c_str(), slot.size() + 1);
    if (!data.empty())
        memcpy(b.data() + off, data.data(), data.size());
    return b;
}

// A direct unique datagram from PEERPC to TESTSRV<00>, sent to UDP 138 of the loopback address.
bool send_datagram(const Bytes &user) {
    std::string src = encode("PEERPC", 0), dst = encode("TESTSRV", 0);
    Bytes d = {0x10, 0x02, 0x12, 0x34, 127, 0, 0, 1, 0x04, 0x01};
    // The length covers both encoded names and the user data but not the 14 header bytes: 69 bytes
    // of user data give 34 + 34 + 69 = 137, stored high byte first as 0x00 0x89.
    size_t len = src.size() + dst.size() + user.size();
    d.push_back((unsigned char)(len >> 8));
    d.push_back((unsigned char)len);
    d.push_back(0);
    d.push_back(0);
    d.insert(d.end(), src.begin(), src.end());
    d.insert(d.end(), dst.begin(), dst.end());
    d.insert(d.end(), user.begin(), user.end());
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(138);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Success only means the local stack took the whole datagram. Whether it was routed shows up
    // later, when a mailslot is read.
    bool ok =
        sendto(s, d.data(), d.size(), 0, (struct sockaddr *)&to, sizeof to) == (ssize_t)d.size();
    close(s);
    return ok;
}

// The word goes low byte first, so word_then(0, "q") is the three bytes 00 00 71.
Bytes word_then(uint16_t w, const std::string &rest) {
    Bytes b(2 + rest.size(), 0);
    b[0] = (unsigned char)w;
    b[1] = (unsigned char)(w >> 8);
    memcpy(b.data() + 2, rest.data(), rest.size());
    return b;
}

// The next message of a mailslot within ms, or nothing.
Bytes next(int h, long ms = 3000) {
    // As large as the message size the test's mailslots are made with; raise both together.
    char b[1200];
    uint16_t got = 0, size = 0, prio = 0;
    // A timeout and any other error both come back as an empty vector, and so would a message of
    // no bytes.
    if (DosReadMailslot(h, b, &got, &size, &prio, ms) != 0)
        return {};
    return Bytes(b, b + got);
}

TEST(CtrlDatagrams, RoutedIntoLocalMailslots) {
    E2E_REQUIRE();
    e2e::in_bed(Config(), [](Bed &bed) {
        int logon = -1, browse = -1, other = -1;
        // The mailslots must exist before the first datagram goes out, or there is nothing to
        // route into.
        ASSERT_EQ(0, DosMakeMailslot("\\MAILSLOT\\NET\\NETLOGON", 1200, 8000, &logon));
        ASSERT_EQ(0, DosMakeMailslot("\\MAILSLOT\\BROWSE", 1200, 8000, &browse));
        ASSERT_EQ(0, DosMakeMailslot("\\MAILSLOT\\OTHER", 1200, 8000, &other));
        // The logon request gets the network number.
        ASSERT_TRUE(send_datagram(mailslot_smb("\\MAILSLOT\\NET\\NETLOGON", word_then(0, "q"))));
        Bytes got = next(logon);
        // Three bytes were sent, so the fourth is the one added on the way. The size check also
        // keeps the three-byte range below within bounds.
        ASSERT_EQ(4u, got.size()) << e2e::trail(bed);
        EXPECT_EQ(word_then(0, "q"), Bytes(got.begin(), got.begin() + 3));
        // Too short, then the long one, then one of 69 bytes: only the long one arrives.
        Bytes longer = mailslot_smb("\\MAILSLOT\\OTHER", Bytes(400, 'L'));
        Bytes bare = mailslot_smb("", {});
        bare.resize(69);
        ASSERT_TRUE(send_datagram(Bytes(longer.begin(), longer.begin() + 68)));
        ASSERT_TRUE(send_datagram(longer));
        ASSERT_TRUE(send_datagram(bare));
        // The long message coming out first shows that the 68-byte one before it was not
        // delivered; the silence in the next read shows the same for the 69-byte one.
        EXPECT_EQ(400u, next(other).size());
        EXPECT_TRUE(next(other, 500).empty());
        // A host announcement becomes the browser's 98-byte record with the sender's name.
        std::string text = std::string("PEERPC") + '\0' + "its comment" + '\0';
        Bytes ann = word_then(1, "");
        unsigned char fixed[8] = {0x03, 0x10, 0x00, 0x00, 4, 0, 0xB4, 0x00};
        ann.insert(ann.end(), fixed, fixed + 8);
        ann.insert(ann.end(), text.begin(), text.end());
        ASSERT_TRUE(send_datagram(mailslot_smb("\\MAILSLOT\\LANMAN", ann)));
        got = next(browse);
        ASSERT_EQ(98u, got.size());
        EXPECT_EQ("PEERPC", std::string((const char *)got.data() + 6));
        EXPECT_EQ("its comment", std::string((const char *)got.data() + 32));
        // The record's last 16 bytes start here. Only six are compared, so the test does not
        // depend on what follows the name.
        EXPECT_EQ("PEERPC", std::string((const char *)got.data() + 82, 6));
        // An announcement request makes the server announce itself to the domain's master
        // browser at once.
        DgHandle *master = Datagram_open_unique("TESTDOM", 0x1D, 2);
        // The test holds the master browser's name itself, and must do so before sending the
        // request, because the announcement is addressed to that name.
        ASSERT_NE(nullptr, master);
        ASSERT_TRUE(send_datagram(mailslot_smb("\\MAILSLOT\\LANMAN", word_then(2, ""))));
        Bytes browse_smb;
        // Each try walks all network sockets of the handle and waits up to 100 ms on each, so with
        // one socket the limit is about five seconds.
        for (int tries = 0; tries < 50 && browse_smb.empty(); tries++) {
            int pos = 0;
            while (DgPair *p = Datagram_nfd(master, &pos)) {
                struct pollfd pf = {p->fd, POLLIN, 0};
                if (poll(&pf, 1, 100) != 1)
                    continue;
                char b[2048], from[16];
                int n = nb_dgrecv(p->network, p->fd, b, sizeof b, from);
                if (n > 0)
                    browse_smb.assign(b, b + n);
            }
        }
        ASSERT_GT(browse_smb.size(), (size_t)MSSMB_NAME) << e2e::trail(bed);
        EXPECT_EQ("\\MAILSLOT\\BROWSE", std::string((const char *)browse_smb.data() + MSSMB_NAME));
        // Low byte first: bytes 0x5C 0x00 mean offset 92, counted from the start of the SMB.
        uint16_t dsoff = (uint16_t)(browse_smb[MSSMB_DSOFF] | browse_smb[MSSMB_DSOFF + 1] << 8);
        // Guarantees that the 32 fixed bytes and at least one byte of comment are there before
        // they are read.
        ASSERT_LT(dsoff + 32u, browse_smb.size());
        const unsigned char *a = browse_smb.data() + dsoff;
        EXPECT_EQ(BROWSE_HOSTANNOUNCE, a[0]);
        EXPECT_EQ("TESTSRV", std::string((const char *)a + 6));
        EXPECT_EQ(0x0Fu, a[28]);
        EXPECT_EQ(0x01u, a[29]);
        EXPECT_EQ(0x55u, a[30]);
        EXPECT_EQ(0xAAu, a[31]);
        std::string comment((const char *)a + 32);
        uint16_t dscnt = (uint16_t)(browse_smb[MSSMB_DSCNT] | browse_smb[MSSMB_DSCNT + 1] << 8);
        // The data ends exactly with the comment's NUL: a ten-character comment makes 32 + 10 + 1
        // = 43.
        EXPECT_EQ(dscnt, 32 + comment.size() + 1);
        // The service mailslot keeps status reports.
        unsigned char rec[SVCSTATUS_SIZE];
        svcstatus_build(rec, "ALERTER", 51, 0, 0, "");
        EXPECT_EQ(0, NetServiceStatus(rec, SVCSTATUS_SIZE));
        DosDeleteMailslot(logon);
        DosDeleteMailslot(browse);
        DosDeleteMailslot(other);
    });
}

} // namespace
