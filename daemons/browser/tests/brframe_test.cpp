// The browser's frames: the datagram check rows, the opcode minimum lengths, the golden bytes of
// every frame it sends, and the local mailslot's control messages and relayed datagrams.
#include "brfake.h"

#include "core/mailslot.h"
#include "core/ntbytes.h"

#include <functional>

using namespace brfake;

namespace {

std::vector<unsigned char> bytes(const unsigned char *p, int n) {
    return std::vector<unsigned char>(p, p + n);
}

std::vector<unsigned char> bytes(std::initializer_list<int> v) {
    std::vector<unsigned char> out;
    for (int b : v)
        out.push_back((unsigned char)b);
    return out;
}

std::vector<unsigned char> text(const char *s, size_t n) {
    return std::vector<unsigned char>(s, s + n);
}

// An SMB Transaction with a mailslot write of data to slot, as remotemailslot lays it out.
std::vector<unsigned char> mailslot_dg(const std::vector<unsigned char> &data,
                                       const char *slot = BR_MAILSLOT) {
    size_t nlen = strlen(slot);
    size_t dsoff = (MSSMB_NAME + nlen + 1 + 3) & ~3u;
    std::vector<unsigned char> dg(dsoff + data.size(), 0);
    memcpy(dg.data(), "\xFFSMB", 4);
    dg[MSSMB_COMMAND] = 0x25;
    dg[32] = 17;
    ozkbytes::st16(&dg[MSSMB_DSCNT], (uint16_t)data.size());
    ozkbytes::st16(&dg[MSSMB_DSOFF], (uint16_t)dsoff);
    dg[59] = 3;
    ozkbytes::st16(&dg[MSSMB_SETUP0], 1);
    memcpy(&dg[MSSMB_NAME], slot, nlen + 1);
    memcpy(&dg[dsoff], data.data(), data.size());
    return dg;
}

using FrameFixture = Fixture;

TEST_F(FrameFixture, DatagramCheckRows) {
    std::vector<unsigned char> ok = mailslot_dg(bytes({2, 0, 'X', 0}));
    struct Row {
        const char *what;
        std::function<void(std::vector<unsigned char> &)> spoil;
        int why;
        const char *trace;
    } rows[] = {
        {"valid", [](auto &) {}, 0, ""},
        {"68 bytes", [](auto &d) { d.resize(68); }, 1, "wrong size <68> -- rejected\n"},
        {"not SMB", [](auto &d) { d[1] = 'X'; }, 2, "not an SMB -- rejected!\n"},
        {"command", [](auto &d) { d[4] = 0x24; }, 3, "Command code = 36\n"},
        {"data past the end", [](auto &d) { ozkbytes::st16(&d[MSSMB_DSCNT], 200); }, 4,
         "smb_dsoff + smb_dscnt too big!\n"},
        {"not a write", [](auto &d) { ozkbytes::st16(&d[MSSMB_SETUP0], 2); }, 5,
         "Unrecognized opcode -- rejected\n"},
        {"another mailslot", [](auto &d) { d[MSSMB_NAME + 10] = 'X'; }, 6, ""},
    };
    for (const Row &r : rows) {
        std::vector<unsigned char> d = ok;
        r.spoil(d);
        int off = -1, count = -1;
        std::string trace = "unset";
        EXPECT_EQ(br_dgcheck(d.data(), (int)d.size(), &off, &count, &trace), r.why) << r.what;
        EXPECT_EQ(trace, r.trace) << r.what;
        if (r.why == 0) {
            EXPECT_EQ(off, 88);
            EXPECT_EQ(count, 4);
        }
    }
}

TEST_F(FrameFixture, RejectedDatagramCountedWithEventAndTrace) {
    std::vector<unsigned char> d(68, 0);
    memcpy(ctx->sender, "PEERSRV        ", 16);
    EXPECT_EQ(br_datagram(ctx, d.data(), 68), -1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, 0x80001F46u);
    EXPECT_EQ(events[0].type, 2); // warning, from the severity bits
    EXPECT_EQ(events[0].ins, (std::vector<std::string>{"", "PEERSRV", "TESTSRV", ""}));
    EXPECT_EQ(events[0].data.size(), 68u);
    EXPECT_EQ(counts[BRS_REJECTED], 1);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], "wrong size <68> -- rejected\n");
    // A frame to another mailslot is only dropped.
    std::vector<unsigned char> other = mailslot_dg(bytes({2, 0, 'X', 0}), "\\MAILSLOT\\LANMAN");
    EXPECT_EQ(br_datagram(ctx, other.data(), (int)other.size()), -1);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(FrameFixture, OpcodeMinimumLengths) {
    const int mins[16] = {0, 33, 3, 0, 0, 0, 0, 0, 15, 6, 7, 2, 33, 2, 2, 33};
    for (int op = 0; op < 16; op++)
        EXPECT_EQ(br_minlen(op), mins[op]) << op;
    EXPECT_EQ(br_minlen(16), 0);
    EXPECT_EQ(br_minlen(255), 0);
    // A RequestElection of 14 bytes is dropped, of 15 taken.
    std::vector<unsigned char> e = election(1, 0x20010F00, 5000, "P");
    ASSERT_EQ(e.size(), 16u);
    EXPECT_EQ(br_dispatch(ctx, e.data(), 14), -1);
    EXPECT_EQ(counts[BRS_ELECTIONS], 0);
    EXPECT_EQ(br_dispatch(ctx, e.data(), 15), 0);
    EXPECT_EQ(counts[BRS_ELECTIONS], 1);
    unsigned char unknown[40] = {5};
    EXPECT_EQ(br_dispatch(ctx, unknown, sizeof unknown), -1);
}

TEST_F(FrameFixture, GoldenBytesOfSentFrames) {
    unsigned char f[64];
    int n = br_build_annreq("TESTSRV", f);
    EXPECT_EQ(bytes(f, n), bytes({2, 0, 'T', 'E', 'S', 'T', 'S', 'R', 'V', 0}));
    n = br_build_election(1, 0x20010F02, 0x01020304, "TESTSRV", f);
    EXPECT_EQ(bytes(f, n), bytes({8, 1, 0x02, 0x0F, 0x01, 0x20, 0x04, 0x03, 0x02, 0x01, 0,
                                  0, 0, 0,    'T',  'E',  'S',  'T',  'S',  'R',  'V',  0}));
    n = br_build_election_zero(f);
    std::vector<unsigned char> zero(21, 0);
    zero[0] = 8;
    EXPECT_EQ(bytes(f, n), zero);
    n = br_build_backuplist(0xAABBCCDD, {"TESTSRV", "PEERSRV"}, f, sizeof f);
    EXPECT_EQ(bytes(f, n), bytes({10,  2,   0xDD, 0xCC, 0xBB, 0xAA, 'T', 'E', 'S', 'T', 'S',
                                  'R', 'V', 0,    'P',  'E',  'E',  'R', 'S', 'R', 'V', 0}));
    n = br_build_becomebackup("ABCDEFGHIJKLMNOPQ", f); // cut to 15
    EXPECT_EQ(bytes(f, n), text("\x0B"
                                "ABCDEFGHIJKLMNO\0",
                                17));
    n = br_build_masterannounce("TESTSRV", f);
    EXPECT_EQ(bytes(f, n), text("\x0DTESTSRV\0", 9));
    n = br_build_reset(0x02, f);
    EXPECT_EQ(bytes(f, n), bytes({14, 2}));
}

TEST_F(FrameFixture, RelayFrameLayout) {
    unsigned char resp[16];
    int rn = br_build_backuplist(7, {"TESTSRV"}, resp, sizeof resp);
    unsigned char out[128];
    int n = br_build_relay(0, "CLIENT01", resp, rn, out, sizeof out);
    ASSERT_EQ(n, 38 + rn);
    std::vector<unsigned char> want(38, 0);
    want[0] = 103;
    const char path[] = "\\\\CLIENT01\\MAILSLOT\\BROWSE";
    memcpy(&want[3], path, sizeof path - 1);
    want.insert(want.end(), resp, resp + rn);
    EXPECT_EQ(bytes(out, n), want);
    // The name field holds 34 characters and its NUL at most.
    n = br_build_relay(1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", resp, rn, out, sizeof out);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[37], 0);
    EXPECT_EQ(br_build_relay(0, "C", resp, rn, out, 38 + rn - 1), 0);
}

TEST_F(FrameFixture, BackupListAnsweredByRelayOrDatagram) {
    ctx->role |= BR_MASTER;
    unsigned char req[6] = {9, 4, 1, 2, 3, 4};
    // Through the local mailslot: the frame, the network and the sender's name.
    std::vector<unsigned char> msg(req, req + 6);
    msg.push_back(0);
    const char who[17] = "CLIENT01       \x00";
    msg.insert(msg.end(), who, who + 16);
    br_local(msg.data(), (int)msg.size());
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0][0], 103);
    EXPECT_EQ(std::string((const char *)&relayed[0][3]), "\\\\CLIENT01\\MAILSLOT\\BROWSE");
    EXPECT_EQ(relayed[0][38], 10);
    EXPECT_EQ(ozkbytes::ld32(&relayed[0][40]), 0x04030201u);
    EXPECT_TRUE(sent.empty());
    // Straight from the network: a datagram to the requester's mailslot.
    std::vector<unsigned char> dg = mailslot_dg(std::vector<unsigned char>(req, req + 6));
    memcpy(ctx->sender, who, 16);
    ctx->via_mailslot = 0;
    EXPECT_EQ(br_datagram(ctx, dg.data(), (int)dg.size()), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "\\\\CLIENT01\\MAILSLOT\\BROWSE");
    EXPECT_EQ(sent[0].suffix, 0x00u);
    EXPECT_EQ(sent[0].data[0], 10);
    EXPECT_EQ(relayed.size(), 1u);
    // A relayed message shorter than 18 bytes is dropped.
    br_local(msg.data() + msg.size() - 17, 17);
    EXPECT_EQ(relayed.size(), 1u);
}

TEST_F(FrameFixture, NonMasterMissesBackupList) {
    unsigned char req[6] = {9, 4, 1, 2, 3, 4};
    EXPECT_EQ(br_dispatch(ctx, req, 6), 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(has_event(0xC0001F62));
    EXPECT_EQ(counts[BRS_MISSEDBACKUP], 1);
}

TEST_F(FrameFixture, LocalControlMessagesAnnounceAtOnce) {
    unsigned char d[] = {100, 'n', 'e', 'w', 0};
    br_local(d, sizeof d); // not running yet: ignored
    EXPECT_TRUE(anns.empty());
    running = 1;
    ctx->hoststep = 3;
    br_local(d, sizeof d);
    ASSERT_EQ(anns.size(), 1u);
    EXPECT_EQ(anns[0].opcode, 1);
    EXPECT_EQ(anns[0].period_ms, 240000u); // the step is kept
    // Hidden: no host announcement at all.
    br_self.hidden = 1;
    unsigned char e[] = {101, 'y', 'e', 's', 0};
    br_local(e, sizeof e);
    EXPECT_EQ(anns.size(), 1u);
}

TEST_F(FrameFixture, Local102OnControllerForcesElection) {
    running = 1;
    br_self.type = 0x08;
    memcpy(ctx->master, "PEERSRV", 7);
    unsigned char m[] = {102};
    br_local(m, 1);
    EXPECT_EQ(fetches, (std::vector<std::string>{"\\\\PEERSRV:servers", "\\\\PEERSRV:domains"}));
    ASSERT_EQ(count_sent(8), 1);
    EXPECT_EQ(sent.back().data.size(), 21u);
    EXPECT_EQ(sent.back().suffix, 0x1Eu);
}

TEST_F(FrameFixture, NamesReadInsideTheFrame) {
    std::string out;
    const unsigned char f[] = {11, 'A', 'B'};
    EXPECT_FALSE(br_field(f, 3, 1, 15, &out)); // no NUL inside the frame
    const unsigned char g[] = {11, 'A', 'B', 0};
    EXPECT_TRUE(br_field(g, 4, 1, 15, &out));
    EXPECT_EQ(out, "AB");
    std::vector<unsigned char> h(20, 'N');
    h[0] = 11;
    h[19] = 0;
    EXPECT_FALSE(br_field(h.data(), 20, 1, 15, &out)); // 18 characters: longer than 15
    EXPECT_FALSE(br_field(g, 4, 4, 15, &out));
}

} // namespace
