// The server's discovery transport for the accounts library: reply mailslots of the process's
// own that a controller's answer reaches and poll finds ready, and the queries sent as mailslot
// datagrams to the domain's group names (through a recording double of the datagram call).
#include "srvsmb/nlwire.h"

#include <poll.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mailslot.h"

struct Sent {
    std::string name;
    int suffix;
    std::vector<unsigned char> data;
};
static std::vector<Sent> sent;
extern "C" void Datagram_send(const char *name, int suffix, const char *data, int length) {
    sent.push_back({name, suffix, std::vector<unsigned char>(data, data + length)});
}

namespace {

const NL_DISCO_TRANSPORT &t() {
    return *srv_netlogon_transport();
}

TEST(NlWire, ReplyMailslotTakesTheAnswer) {
    char a[64], b[64];
    int fa = -1, fb = -1;
    ASSERT_EQ(t().OpenReply(a, &fa), 0);
    ASSERT_EQ(t().OpenReply(b, &fb), 0);
    EXPECT_EQ(strncmp(a, "\\MAILSLOT\\NET\\GETDC", 19), 0) << a;
    EXPECT_STRNE(a, b) << "each query has a reply mailslot of its own";
    struct pollfd p = {fa, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "nothing to read yet";
    const char answer[] = "\x0c\x00PRIMARY";
    ASSERT_EQ(DosWriteMailslot(a, answer, sizeof answer, 0, 2, 0), 0);
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    uint8_t buf[896];
    uint32_t len = 0;
    ASSERT_EQ(t().Read(fa, buf, sizeof buf, &len), 0);
    ASSERT_EQ(len, sizeof answer);
    EXPECT_EQ(memcmp(buf, answer, len), 0);
    // Empty: no message, and a buffer shorter than the library's frames is refused.
    EXPECT_NE(t().Read(fa, buf, sizeof buf, &len), 0);
    EXPECT_NE(t().Read(fa, buf, 100, &len), 0);
    t().CloseReply(fa);
    t().CloseReply(fb);
    // Closed: the name is free again and no longer written.
    EXPECT_NE(DosWriteMailslot(a, answer, sizeof answer, 0, 2, 0), 0);
}

TEST(NlWire, QueriesGoToTheDomainsNames) {
    sent.clear();
    const uint8_t frame[] = {7, 0, 'P', 'E', 'E', 'R', 0};
    ASSERT_EQ(t().Send("TESTDOM", 0x1B, frame, sizeof frame), 0);
    ASSERT_EQ(t().Send("TESTDOM", 0x1C, frame, sizeof frame), 0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].suffix, 0x1B);
    EXPECT_EQ(sent[1].suffix, 0x1C);
    EXPECT_EQ(sent[0].name.substr(0, 7), "TESTDOM");
    // The datagram is a mailslot write to \MAILSLOT\NET\NETLOGON carrying the frame.
    const std::vector<unsigned char> &d = sent[0].data;
    ASSERT_GE(d.size(), (size_t)MSSMB_FIXED + sizeof frame);
    EXPECT_STREQ(reinterpret_cast<const char *>(d.data()) + MSSMB_NAME,
                 "\\MAILSLOT\\NET\\NETLOGON");
    size_t off = d[MSSMB_DSOFF] | d[MSSMB_DSOFF + 1] << 8;
    size_t count = d[MSSMB_DSCNT] | d[MSSMB_DSCNT + 1] << 8;
    ASSERT_EQ(count, sizeof frame);
    ASSERT_LE(off + count, d.size());
    EXPECT_EQ(memcmp(d.data() + off, frame, sizeof frame), 0);
    // A name longer than a NetBIOS name, or a frame past a datagram, is not sent.
    sent.clear();
    EXPECT_NE(t().Send("ABCDEFGHIJKLMNOP", 0x1B, frame, sizeof frame), 0);
    std::vector<uint8_t> big(MAILSLOT_MAXDGRAM + 1);
    EXPECT_NE(t().Send("TESTDOM", 0x1B, big.data(), (uint32_t)big.size()), 0);
    EXPECT_TRUE(sent.empty());
}

} // namespace
