// Rows 0 (XTI) and 1 (OEM driver) of the transport table against the scripted provider: the
// address rules, the posts with their type bytes and queue lengths, and the OEM handling of a
// disconnect during a send.
#include "core/netbios.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "scripted.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

using scripted::name16;
using scripted::st;

nbswitch *row(int r) {
    return &getnbswitch(nullptr)[r];
}

// A transport address in these tests is one type byte followed by the name, so a full 16-byte name
// makes 17 bytes.
std::string addr17(int type, const std::string &n) {
    return std::string(1, (char)type) + n;
}

class Transports : public ::testing::Test {
protected:
    // The state is replaced as a whole, so counters, queued answers and a bind_err left by one
    // test cannot reach the next.
    void SetUp() override {
        scripted::install("/dev/tnb", "/dev/tnb-dg");
        st() = scripted::State();
    }
};

// getname drops the type byte and yields 16 name bytes; putname does the reverse. Row 1 differs
// from row 0 in three ways: it pads short names with blanks, it turns the blanks after a lone "*"
// into zeros and back, and it keeps the type byte already in the buffer.
TEST_F(Transports, GetnameAndPutnameTables) {
    struct Row {
        int transport;
        std::string in; // address bytes
        int result;
        std::string name;
    } get_rows[] = {
        {0, addr17(0, name16("SRV")), 1, name16("SRV")},
        {0, addr17(1, name16("GRP", 0)), 1, name16("GRP", 0)},
        {0, name16("SRV"), -1, ""}, // 16 bytes: refused
        {0, "", -1, ""},
        {1, addr17(0, "*" + std::string(15, ' ')), 1, "*" + std::string(15, '\0')},
        {1, addr17(1, name16("SRV")), 1, name16("SRV")},
        {1, addr17(0, "AB"), 1, "AB" + std::string(14, ' ')},
    };
    for (auto &r : get_rows) {
        std::string a = r.in;
        struct netbuf nb = {(unsigned)a.size(), (unsigned)a.size(), &a[0]};
        char out[16];
        // The filler makes any output byte that getname fails to write show up in the comparison.
        memset(out, 'x', sizeof out);
        EXPECT_EQ(row(r.transport)->getname(-1, &nb, out), r.result) << r.transport << r.in;
        if (r.result == 1) {
            EXPECT_EQ(std::string(out, 16), r.name) << r.transport << r.in;
        }
    }
    // Row 0 overwrites the type byte, so 5 becomes 0, while row 1 leaves the 1 or 0 it finds. A
    // maxlen of 16 is refused by both rows because the address takes 17.
    struct PRow {
        int transport;
        unsigned maxlen;
        char type_before;
        std::string name;
        int result;
        std::string out;
    } put_rows[] = {
        {0, 17, 5, name16("SRV"), 1, addr17(0, name16("SRV"))},
        {0, 16, 5, name16("SRV"), -1, ""},
        {0, 32, 5, "*" + std::string(15, '\0'), 1, addr17(0, "*" + std::string(15, '\0'))},
        {1, 17, 1, "*" + std::string(15, '\0'), 1, addr17(1, "*" + std::string(15, ' '))},
        {1, 17, 0, name16("SRV", 3), 1, addr17(0, name16("SRV", 3))},
        {1, 16, 0, name16("SRV"), -1, ""},
    };
    for (auto &r : put_rows) {
        char buf[32];
        memset(buf, 0x55, sizeof buf);
        buf[0] = r.type_before;
        struct netbuf nb = {r.maxlen, 0, buf};
        std::string n = r.name;
        EXPECT_EQ(row(r.transport)->putname(-1, &nb, &n[0]), r.result) << r.transport;
        if (r.result == 1) {
            EXPECT_EQ(nb.len, 17u);
            EXPECT_EQ(std::string(buf, 17), r.out) << r.transport;
        }
    }
}

// The flags select type byte and queue: 5 gives type 0 and 6 gives type 1, both with a queue of
// 128; 9 and 10 give the same two types with queue 0. An all-blank name is bound with an empty
// address.
TEST_F(Transports, XtiPostsTypeBytesQueuesAndBlankNames) {
    struct Row {
        std::string name;
        int flags;
        std::string addr;
        unsigned qlen;
    } rows[] = {
        {name16("*SMBSERVER"), 6, addr17(1, name16("*SMBSERVER")), 128},
        {name16("SRV"), 5, addr17(0, name16("SRV")), 128},
        {name16("SRV", 0), 9, addr17(0, name16("SRV", 0)), 0},
        {name16("GRP", 0), 10, addr17(1, name16("GRP", 0)), 0},
        {std::string(16, ' '), 1, "", 0},
    };
    for (auto &r : rows) {
        // Cleared on each round so that entry 0 is the bind of this row.
        st().binds.clear();
        char n[17] = {};
        memcpy(n, r.name.data(), 16);
        int fd = row(0)->postname("/dev/tnb", n, r.flags);
        ASSERT_GE(fd, 0) << r.flags;
        EXPECT_LT(fd, 60) << "no move to a high descriptor";
        ASSERT_EQ(st().binds.size(), 1u);
        EXPECT_EQ(st().binds[0].addr, r.addr) << r.flags;
        EXPECT_EQ(st().binds[0].qlen, r.qlen) << r.flags;
        t_close(fd);
    }
    // A failed bind must still close the descriptor that postname opened, which the count of
    // closes shows.
    st().bind_err = TADDRBUSY;
    int closes = st().closes;
    char n[17] = "SRV            ";
    EXPECT_EQ(row(0)->postname("/dev/tnb", n, 5), -1);
    EXPECT_EQ(st().closes, closes + 1);
    EXPECT_EQ(row(0)->claim(0), 0);
}

TEST_F(Transports, OemPostsFlagsAndListenQueue) {
    // The listen queue comes from the ini value here, so flags 5 and 6 expect 10 rather than the
    // 128 of the XTI row.
    ASSERT_EQ(Ini_kadd(INI_LISTENQLEN, "10"), 0);
    char n[17] = "SRV";
    // Flags without a kind and not 8 alone: refused before any bind, nb_errno 0.
    nb_errno = 99;
    EXPECT_EQ(oemnbpostname("/dev/tnb", n, 4), -1);
    EXPECT_EQ(nb_errno, 0);
    EXPECT_TRUE(st().binds.empty());
    // Flag 8 alone is accepted and binds as type 1 with queue 0, unlike 4 alone, which is refused
    // above.
    struct Row {
        int flags;
        int type;
        unsigned qlen;
    } rows[] = {{8, 1, 0}, {5, 0, 10}, {6, 1, 10}, {9, 0, 0}, {10, 1, 0}};
    for (auto &r : rows) {
        st().binds.clear();
        int fd = oemnbpostname("/dev/tnb", n, r.flags);
        // This row moves its descriptor to 60 or higher, while the XTI row is expected to stay
        // below.
        ASSERT_GE(fd, 60) << r.flags;
        ASSERT_EQ(st().binds.size(), 1u);
        // The name is blank-padded.
        EXPECT_EQ(st().binds[0].addr, addr17(r.type, "SRV" + std::string(13, ' '))) << r.flags;
        EXPECT_EQ(st().binds[0].qlen, r.qlen) << r.flags;
        t_close(fd);
    }
    st().bind_err = TADDRBUSY;
    EXPECT_EQ(oemnbpostname("/dev/tnb", n, 5), -1);
    EXPECT_EQ(nb_errno, TADDRBUSY);
}

// A send that fails with TLOOK makes the driver ask t_look for the event. On T_DISCONNECT it takes
// the disconnect with one t_rcvdis and reports nb_errno 1 instead of TLOOK.
TEST_F(Transports, OemSendTakesTheDisconnect) {
    int fd = t_open("/dev/tnb", O_RDWR, nullptr);
    ASSERT_GE(fd, 0);
    st().snd_errs = {TLOOK};
    st().looks = {T_DISCONNECT};
    char data[] = "abc";
    EXPECT_EQ(oemnbsend(fd, data, 3, 0), -1);
    EXPECT_EQ(nb_errno, 1);
    EXPECT_EQ(st().rcvdis, 1);
    // Another error is reported as it is; nothing is taken.
    st().snd_errs = {TFLOW};
    EXPECT_EQ(oemnbsend(fd, data, 3, 0), -1);
    EXPECT_EQ(nb_errno, TFLOW);
    EXPECT_EQ(st().rcvdis, 1);
    // The queue of errors is used up by now, so this send succeeds and returns the full length,
    // with other flags than before.
    EXPECT_EQ(oemnbsend(fd, data, 3, 7), 3);
    // The XTI row sends nothing for a zero-length piece.
    EXPECT_EQ(row(0)->send(fd, data, 0, 1), 0);
    t_close(fd);
}

} // namespace
