/*
 * Exercises the mailslot code from four sides: datagrams going into the router, messages handed to
 * the relay, the announcement timer, and requests from server processes. A test builds raw SMB
 * bytes with Dgram and feeds them through route(), then reads real local mailslots to see where
 * the message landed and what was added to it. Outgoing announcements, remote writes and the clock
 * are replaced by hooks that record into globals, so nothing is sent and time moves only when a
 * test moves it. Those globals outlive a single test, so the fixtures' SetUp must install the
 * hooks and clear the counters before any check counts on them.
 */
#include "mslot.h"

#include "core/annc.h"
#include "core/mailslot.h"
#include "core/netbios.h"
#include "core/ozkintel.h"
#include "svcbed.h"
#include "testsupport/support.h"
#include "core/scnts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

using namespace svcbed;

namespace {

// Sixteen bytes: the name padded to 15 characters and one final byte. The browse checks compare
// all 16, so the padding must keep its length.
const char kFrom[] = "SENDERPC       \x20";

// A remote mailslot write as it arrives: SMB header, transaction words, name, data.
struct Dgram {
    std::string name;
    Bytes data;
    int command = 0x25;
    int opcode = 1;
    int prio = 0, cls = 2;
    int dscnt = -1; // -1: the data's size
    int dsoff = -1; // -1: after the name, aligned
    bool smb = true;

    // Lays out header, name and data as the fields say, even when they contradict each other, so
    // that a test can spoil one field at a time. The buffer covers at least the fixed header,
    // whatever dsoff says.
    Bytes build() const {
        // The data starts at the next multiple of 4 after the name's NUL. The fixed part is 69
        // bytes, so a 15-character name ends with its NUL at 85 and the data goes to 88.
        int off = dsoff >= 0 ? dsoff : (MSSMB_NAME + (int)name.size() + 1 + 3) & ~3;
        Bytes b((size_t)(off > MSSMB_NAME ? off : MSSMB_NAME) + data.size(), 0);
        memcpy(b.data(), smb ? "\xFFSMB" : "\xFFSMC", 4);
        b[MSSMB_COMMAND] = (unsigned char)command;
        SmbTransWords w;
        memset(&w, 0, sizeof w);
        w.wordcount = 17;
        // Only the count in the header changes with dscnt; the bytes appended are still those of
        // data. That lets a datagram claim more than it carries.
        w.dscnt = (uint16_t)(dscnt >= 0 ? dscnt : (int)data.size());
        w.tdscnt = w.dscnt;
        w.dsoff = (uint16_t)off;
        w.suwcnt = 3;
        w.setup[0] = (uint16_t)opcode;
        w.setup[1] = (uint16_t)prio;
        w.setup[2] = (uint16_t)cls;
        OZKintel_pack(&w, 9, b.data() + MSSMB_WORDS);
        // A name that does not fit before the buffer's end is left out. This happens when dsoff
        // puts the data at MSSMB_NAME and there is too little data to make room.
        if (!name.empty() && b.size() >= MSSMB_NAME + name.size() + 1)
            memcpy(b.data() + MSSMB_NAME, name.c_str(), name.size() + 1);
        if (!data.empty())
            memcpy(b.data() + off, data.data(), data.size());
        return b;
    }
};

// The word goes low byte first, as on the wire: word_then(18, "x") gives 12 00 78 in hex.
Bytes word_then(uint16_t w, const std::string &rest = "") {
    Bytes b = {(unsigned char)w, (unsigned char)(w >> 8)};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// A LANMAN sub-header of hdr bytes: opcode, for 103 the network byte, then the name at nameoff.
Bytes lanman_sub(uint16_t op, int hdr, int nameoff, const std::string &name, const std::string &msg,
                 int net = 0) {
    // The header starts as zeros, so a name shorter than its field is NUL-terminated without
    // further work.
    Bytes b((size_t)hdr, 0);
    b[0] = (unsigned char)op;
    b[1] = (unsigned char)(op >> 8);
    if (op == 103)
        b[2] = (unsigned char)net;
    // A longer name is clipped to hdr - nameoff bytes and then has no NUL inside the header. The
    // rows where the name fills its field depend on this. nameoff must not exceed hdr.
    memcpy(b.data() + nameoff, name.data(),
           name.size() < (size_t)(hdr - nameoff) ? name.size() : (size_t)(hdr - nameoff));
    b.insert(b.end(), msg.begin(), msg.end());
    return b;
}

// Works on a copy and needs at least one byte. Used on a sub-header with an empty message, it
// gives a datagram exactly one byte shorter than the header.
Bytes chop(Bytes b) {
    b.pop_back();
    return b;
}

unsigned char buf[MSLOT_BUFSIZE];

int route(const Bytes &d, int net = 3, const char *group = nullptr) {
    // Bytes behind the datagram become 0xEE, not zero, so a read past its end cannot find a NUL
    // there by luck.
    memset(buf, 0xEE, sizeof buf);
    // The copy stops at MSLOT_RECV but the length passed on is the real one, so an oversized
    // datagram reaches the router with its true size.
    memcpy(buf, d.data(), d.size() < MSLOT_RECV ? d.size() : MSLOT_RECV);
    return mslot_route(buf, (int)d.size(), net, kFrom, group);
}

int announces = 0, lmannounces = 0;
uint32_t last_period = 0;
std::string last_comment;
// Takes the place of the browser announcement. It keeps the period and comment for the timer test
// and checks that each call is a host announcement.
int fake_browse(const char *, const char *comment, int opcode, uint32_t period, uint32_t, int,
                int) {
    EXPECT_EQ(BROWSE_HOSTANNOUNCE, opcode);
    announces++;
    last_period = period;
    last_comment = comment;
    return 0;
}
void fake_lm(const char *, const char *, int hidden, int, uint32_t, int, int) {
    EXPECT_EQ(0, hidden);
    lmannounces++;
}
// Tests move this forward and nothing sets it back, so a later test starts at whatever time an
// earlier one left. Check waits and differences, not fixed times.
time_t clock_now = 1000000;
time_t fake_now() {
    return clock_now;
}
int print_ticks = 0;

class Mslot : public Bed {
protected:
    std::map<std::string, int> slots;

    // The base fixture must be up before the mailslot code is installed on it. The hooks go in
    // before the first pump, so even leftover work calls the fakes.
    void SetUp() override {
        Bed::SetUp();
        mslot_install();
        mslot_set_domain("OURDOM");
        mslot_browse_announce = fake_browse;
        mslot_lm_announce = fake_lm;
        mslot_now = fake_now;
        mslot_timer_reset();
        mcpwork_print_tick = [] { print_ticks++; };
        pump(10); // ticks queued by an earlier test
        // Cleared after the pump; the other way round, ticks left by an earlier test would be
        // counted in this one.
        announces = lmannounces = print_ticks = 0;
        for (const char *n :
             {"\\MAILSLOT\\NET\\NETLOGON", "\\MAILSLOT\\NET\\NTLOGON", "\\MAILSLOT\\BROWSE",
              "\\MAILSLOT\\TEMP\\REPLY", "\\MAILSLOT\\OTHER"}) {
            // The 1200 given here is also the size of the read buffer in take(); change them
            // together, or a large message may no longer fit the buffer.
            int h = -1;
            ASSERT_EQ(0, DosMakeMailslot(n, 1200, 8000, &h)) << n;
            slots[n] = h;
        }
    }
    void TearDown() override {
        // The timer and the print hook are cleared and the mailslots deleted while the base
        // fixture still stands.
        mslot_timer_reset();
        mcpwork_print_tick = nullptr;
        for (auto &s : slots)
            DosDeleteMailslot(s.second);
        Bed::TearDown();
    }
    // Every message waiting on a mailslot, emptied.
    std::vector<Bytes> take(const std::string &name) {
        // The name must be one that SetUp made: slots[name] would quietly add an unknown name with
        // handle 0. Reads use a time-out of 0, so an empty mailslot ends the loop at once, as does
        // any other read error.
        std::vector<Bytes> out;
        for (;;) {
            char b[1200];
            uint16_t got = 0, next = 0, prio = 0;
            if (DosReadMailslot(slots[name], b, &got, &next, &prio, 0) != 0)
                break;
            out.emplace_back(b, b + got);
        }
        return out;
    }
    // Nothing waits on any of the mailslots.
    bool all_empty() {
        bool empty = true;
        for (auto &s : slots)
            empty = take(s.first).empty() && empty;
        return empty;
    }
};

TEST_F(Mslot, DatagramsThatAreDropped) {
    // The unspoiled datagram has to arrive first; otherwise the rejections below would prove
    // nothing about the change each variant makes.
    Dgram good;
    good.name = "\\MAILSLOT\\OTHER";
    good.data = word_then(7, "hello");
    ASSERT_EQ(0, route(good.build()));
    ASSERT_EQ(1u, take("\\MAILSLOT\\OTHER").size());

    Dgram notsmb = good, cmd = good, op = good, beyond = good, noterm = good;
    notsmb.smb = false;
    cmd.command = 0x32;
    op.opcode = 2;
    // The data is 7 bytes, a word and "hello"; the header claims 8, one byte past the datagram's
    // end.
    beyond.dscnt = (int)good.data.size() + 1;
    Bytes full = good.build();
    // One byte short of the 69-byte fixed part.
    Bytes shortcut(full.begin(), full.begin() + 68);
    // The name runs to the datagram's end without its NUL.
    Dgram longname;
    longname.name = "\\MAILSLOT\\OTHER";
    longname.dsoff = MSSMB_NAME;
    // build() has no room for the name here and returns the bare 69 bytes. The resize to 84 and
    // the copy then add the 15 characters without a NUL.
    Bytes unterminated = longname.build();
    unterminated.resize(MSSMB_NAME + 15);
    memcpy(unterminated.data() + MSSMB_NAME, "\\MAILSLOT\\OTHER", 15);
    (void)noterm;
    struct Row {
        const char *what;
        Bytes d;
    } rows[] = {
        {"68 bytes", shortcut},
        {"not an SMB", notsmb.build()},
        {"command 0x32", cmd.build()},
        {"setup word 2", op.build()},
        {"data beyond the datagram", beyond.build()},
        {"name without its end", unterminated},
        {"more than 1024 bytes", Bytes(1100, 0)},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(-1, route(r.d)) << r.what;
        EXPECT_TRUE(all_empty()) << r.what;
    }
}

// The router must go by the received length and not by what the buffer still holds. If it read on,
// it would find the previous datagram's name at byte 69 and deliver to \MAILSLOT\OTHER.
TEST_F(Mslot, AShortDatagramDoesNotTakeThePreviousName) {
    Dgram longer;
    longer.name = "\\MAILSLOT\\OTHER";
    longer.data = Bytes(300, 'L');
    ASSERT_EQ(0, route(longer.build()));
    ASSERT_EQ(1u, take("\\MAILSLOT\\OTHER").size());
    // 69 bytes: the header and nothing else, routed with the empty name.
    Dgram bare;
    bare.dsoff = MSSMB_NAME;
    Bytes d = bare.build();
    ASSERT_EQ(69u, d.size());
    // The receive buffer still holds the long datagram behind the 69 bytes.
    memcpy(buf, longer.build().data(), longer.build().size());
    // Copied by hand and not through route(), whose 0xEE fill would wipe out the old name this
    // test needs behind the 69 bytes.
    memcpy(buf, d.data(), d.size());
    mslot_route(buf, 69, 3, kFrom, nullptr);
    EXPECT_TRUE(all_empty());
}

TEST_F(Mslot, RoutingTable) {
    std::string from(kFrom, 16);
    // want is compared only when target is set, and target must be one of the mailslots SetUp
    // made. The lower-case name row shows two rules at once: the mailslot is still found, but the
    // logon handling goes by exact spelling, so opcode 0 gets no network byte there. The LANMAN
    // 100 row loses its whole sub-header, and just "answer" is delivered.
    struct Row {
        const char *what;
        std::string name;
        Bytes data;
        const char *group;
        std::string target; // empty: nothing anywhere
        Bytes want;
    } rows[] = {
        {"logon request gets the network", "\\MAILSLOT\\NET\\NETLOGON", word_then(0, "req"),
         nullptr, "\\MAILSLOT\\NET\\NETLOGON",
         [] {
             Bytes b = word_then(0, "req");
             // The network number that the loop passes to route(), added behind the request.
             b.push_back(3);
             return b;
         }()},
        {"opcode 18 on NTLOGON too", "\\MAILSLOT\\NET\\NTLOGON", word_then(18, "x"), nullptr,
         "\\MAILSLOT\\NET\\NTLOGON",
         [] {
             Bytes b = word_then(18, "x");
             b.push_back(3);
             return b;
         }()},
        {"other logon opcodes unchanged", "\\MAILSLOT\\NET\\NETLOGON", word_then(7, "q"), nullptr,
         "\\MAILSLOT\\NET\\NETLOGON", word_then(7, "q")},
        {"our domain in another case", "\\MAILSLOT\\NET\\NETLOGON", word_then(7, "q"), "ourdom",
         "\\MAILSLOT\\NET\\NETLOGON", word_then(7, "q")},
        {"another domain's descriptor",
         "\\MAILSLOT\\NET\\NETLOGON",
         word_then(0, "q"),
         "THEIRDOM",
         "",
         {}},
        {"another domain on NTLOGON",
         "\\MAILSLOT\\NET\\NTLOGON",
         word_then(0, "q"),
         "THEIRDOM",
         "",
         {}},
        {"browse traffic gets 17 bytes", "\\MAILSLOT\\BROWSE", word_then(9, "b"), nullptr,
         "\\MAILSLOT\\BROWSE",
         [&] {
             Bytes b = word_then(9, "b");
             b.push_back(3);
             // One network byte and the 16 bytes of the sender's name make the 17; the message
             // grows from 3 bytes to 20.
             b.insert(b.end(), from.begin(), from.end());
             return b;
         }()},
        {"other names as they are", "\\MAILSLOT\\OTHER", word_then(0, "z"), "THEIRDOM",
         "\\MAILSLOT\\OTHER", word_then(0, "z")},
        {"names compare exactly", "\\mailslot\\net\\netlogon", word_then(0, "z"), nullptr,
         "\\MAILSLOT\\NET\\NETLOGON", word_then(0, "z")},
        {"LANMAN 3", "\\MAILSLOT\\LANMAN", word_then(3, "r"), nullptr, "\\MAILSLOT\\NET\\NETLOGON",
         word_then(3, "r")},
        {"LANMAN 4", "\\MAILSLOT\\LANMAN", word_then(4, "r"), nullptr, "\\MAILSLOT\\NET\\NETLOGON",
         word_then(4, "r")},
        {"LANMAN 13", "\\MAILSLOT\\LANMAN", word_then(13), nullptr, "\\MAILSLOT\\NET\\NETLOGON",
         word_then(13)},
        {"LANMAN 14", "\\MAILSLOT\\LANMAN", word_then(14), nullptr, "\\MAILSLOT\\NET\\NETLOGON",
         word_then(14)},
        {"LANMAN 22", "\\MAILSLOT\\LANMAN", word_then(22), nullptr, "\\MAILSLOT\\NET\\NETLOGON",
         word_then(22)},
        {"LANMAN unknown type", "\\MAILSLOT\\LANMAN", word_then(5), nullptr, "", {}},
        {"LANMAN 100", "\\MAILSLOT\\LANMAN",
         lanman_sub(100, MSLOT_HDR100, 2, "\\MAILSLOT\\TEMP\\REPLY", "answer"), nullptr,
         "\\MAILSLOT\\TEMP\\REPLY", Bytes{'a', 'n', 's', 'w', 'e', 'r'}},
        {"LANMAN 100 cut short",
         "\\MAILSLOT\\LANMAN",
         chop(lanman_sub(100, MSLOT_HDR100, 2, "\\MAILSLOT\\TEMP\\REPLY", "")),
         nullptr,
         "",
         {}},
        {"LANMAN 100 name fills its header",
         "\\MAILSLOT\\LANMAN",
         lanman_sub(100, MSLOT_HDR100, 2, "\\MAILSLOT\\TEMP\\REPLY" + std::string(30, 'X'), "m"),
         nullptr,
         "",
         {}},
        {"LANMAN 100 to a remote name",
         "\\MAILSLOT\\LANMAN",
         lanman_sub(100, MSLOT_HDR100, 2, "\\\\PEER\\MAILSLOT\\X", "m"),
         nullptr,
         "",
         {}},
        {"LANMAN 100 with ..",
         "\\MAILSLOT\\LANMAN",
         lanman_sub(100, MSLOT_HDR100, 2, "\\MAILSLOT\\..\\..\\x", "m"),
         nullptr,
         "",
         {}},
        // A relay frame from the network is never taken, whatever it names.
        {"LANMAN 103 from the network",
         "\\MAILSLOT\\LANMAN",
         lanman_sub(103, MSLOT_HDR103, 3, "\\MAILSLOT\\TEMP\\REPLY", "msg", 1),
         nullptr,
         "",
         {}},
        {"LANMAN 103 cut short",
         "\\MAILSLOT\\LANMAN",
         chop(lanman_sub(103, MSLOT_HDR103, 3, "\\MAILSLOT\\TEMP\\REPLY", "")),
         nullptr,
         "",
         {}},
        {"dot-dot names", "\\MAILSLOT\\..\\..\\x", word_then(1), nullptr, "", {}},
        {"remote names", "\\\\PEER\\MAILSLOT\\OTHER", word_then(1), nullptr, "", {}},
    };
    struct stat before;
    // A file of this name may already lie outside the test root, so its presence is noted now and
    // compared after the rows, rather than required to be absent.
    bool outside = stat(ozktest::root_path("../x").c_str(), &before) == 0;
    for (const Row &r : rows) {
        Dgram d;
        d.name = r.name;
        d.data = r.data;
        // The result is not looked at, since the table mixes delivered and dropped datagrams; the
        // mailslots decide.
        route(d.build(), 3, r.group);
        if (!r.target.empty()) {
            std::vector<Bytes> got = take(r.target);
            ASSERT_EQ(1u, got.size()) << r.what;
            EXPECT_EQ(r.want, got[0]) << r.what;
        }
        // The target was emptied just above, so this catches a second copy sent to another
        // mailslot, and for rows without a target any delivery at all.
        EXPECT_TRUE(all_empty()) << r.what;
    }
    struct stat st;
    EXPECT_NE(0, stat(ozktest::root_path("x").c_str(), &st));
    EXPECT_EQ(outside, stat(ozktest::root_path("../x").c_str(), &st) == 0);
}

struct RemoteWrite {
    int net;
    std::string name;
    Bytes data;
};
std::vector<RemoteWrite> remote_writes;
// Copies name and data, so they can be checked after the relay has returned. The 0 reports
// success, which mslot_relay() passes on as its own result in the rows that are sent.
int fake_remote(int net, const char *name, const unsigned char *data, int len) {
    remote_writes.push_back({net, name, Bytes(data, data + len)});
    return 0;
}

class Relay : public Mslot {
protected:
    int saved_nws = 0;
    void SetUp() override {
        Mslot::SetUp();
        remote_writes.clear();
        mslot_remote_write = fake_remote;
        saved_nws = maxnws;
        // Networks 0 and 1 exist, 2 does not; the row for a network not configured relies on this.
        // The old value is kept because maxnws is a global shared with other tests.
        maxnws = 2;
    }
    void TearDown() override {
        maxnws = saved_nws;
        // Closes the relay even when a test stopped early at a failed assertion.
        mslot_relay_close();
        Mslot::TearDown();
    }
};

// A forged relay frame from any host sends nothing, whichever mailslot it names.
TEST_F(Relay, ForgedFramesFromTheNetworkSendNothing) {
    for (const char *target : {"\\\\PYPEER\\MAILSLOT\\BROWSE", "\\\\VICTIM\\MAILSLOT\\OTHER",
                               "\\\\*\\MAILSLOT\\BROWSE"}) {
        Dgram d;
        d.name = "\\MAILSLOT\\LANMAN";
        // The first target on network 1 is one that RelayMessagesTable expects to be sent. It is
        // refused here because it came in through mslot_route() and not through the relay
        // mailslot.
        d.data = lanman_sub(103, MSLOT_HDR103, 3, target, "\x0a\x01frame", 1);
        EXPECT_EQ(-1, route(d.build(), 1)) << target;
        EXPECT_TRUE(remote_writes.empty()) << target;
        EXPECT_TRUE(all_empty()) << target;
    }
}

// Calls mslot_relay() directly with what a local process would write. To be sent, a message needs
// type 103, a configured network, a frame, and a terminated remote name that has a host of 1 to 15
// characters, no wildcard, and the browse mailslot in any case. The frame goes out without its
// sub-header.
TEST_F(Relay, RelayMessagesTable) {
    const std::string frame = "\x0a\x01\x04\x03\x02\x01TESTSRV";
    struct Row {
        const char *what;
        Bytes msg;
        bool sent;
        int net;
        std::string name;
    } rows[] = {
        {"to a requester's browse mailslot",
         lanman_sub(103, MSLOT_HDR103, 3, "\\\\PYPEER\\MAILSLOT\\BROWSE", frame, 1), true, 1,
         "\\\\PYPEER\\MAILSLOT\\BROWSE"},
        {"a name of 15 characters, another case",
         lanman_sub(103, MSLOT_HDR103, 3, "\\\\ABCDEFGHIJKLMNO\\mailslot\\browse", frame), true, 0,
         "\\\\ABCDEFGHIJKLMNO\\mailslot\\browse"},
        {"16 characters",
         lanman_sub(103, MSLOT_HDR103, 3, "\\\\ABCDEFGHIJKLMNOP\\MAILSLOT\\BROWSE", frame), false,
         0, ""},
        {"another remote mailslot",
         lanman_sub(103, MSLOT_HDR103, 3, "\\\\PYPEER\\MAILSLOT\\OTHER", frame), false, 0, ""},
        {"a local mailslot", lanman_sub(103, MSLOT_HDR103, 3, "\\MAILSLOT\\BROWSE", frame), false,
         0, ""},
        {"a wildcard", lanman_sub(103, MSLOT_HDR103, 3, "\\\\*\\MAILSLOT\\BROWSE", frame), false, 0,
         ""},
        {"no name", lanman_sub(103, MSLOT_HDR103, 3, "\\\\\\MAILSLOT\\BROWSE", frame), false, 0,
         ""},
        {"a network not configured",
         lanman_sub(103, MSLOT_HDR103, 3, "\\\\PYPEER\\MAILSLOT\\BROWSE", frame, 2), false, 0, ""},
        {"type 100", lanman_sub(100, MSLOT_HDR103, 3, "\\\\PYPEER\\MAILSLOT\\BROWSE", frame), false,
         0, ""},
        {"no frame", lanman_sub(103, MSLOT_HDR103, 3, "\\\\PYPEER\\MAILSLOT\\BROWSE", ""), false, 0,
         ""},
        {"the name fills its field",
         lanman_sub(103, MSLOT_HDR103, 3, "\\\\PYPEER\\MAILSLOT\\BROWSE" + std::string(20, 'X'),
                    frame),
         false, 0, ""},
        {"cut short", Bytes{103, 0, 1, '\\'}, false, 0, ""},
    };
    for (const Row &r : rows) {
        remote_writes.clear();
        EXPECT_EQ(r.sent ? 0 : -1, mslot_relay(r.msg.data(), (int)r.msg.size())) << r.what;
        // Has to be an ASSERT: the lines below index the first entry.
        ASSERT_EQ(r.sent ? 1u : 0u, remote_writes.size()) << r.what;
        if (r.sent) {
            EXPECT_EQ(r.net, remote_writes[0].net) << r.what;
            EXPECT_EQ(r.name, remote_writes[0].name) << r.what;
            EXPECT_EQ(Bytes(frame.begin(), frame.end()), remote_writes[0].data) << r.what;
        }
        EXPECT_TRUE(all_empty()) << r.what;
    }
}

// The relay mailslot lives in a directory of root's alone; a message written there is sent.
TEST_F(Relay, TheRelayMailslotIsRootsAlone) {
    // Changing the directory's owner, and owning it as uid 0 in the first place, takes root.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    std::string dir = ozktest::root_path("mailslot/" MAILSLOT_RELAY_DIR);
    ASSERT_GE(mslot_relay_open(), 0);
    struct stat st;
    // lstat, so that a symbolic link in the directory's place would be judged itself and not by
    // what it points to.
    ASSERT_EQ(0, lstat(dir.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_EQ(0u, st.st_uid);
    Bytes msg = lanman_sub(103, MSLOT_HDR103, 3, "\\\\PYPEER\\MAILSLOT\\BROWSE", "frame", 1);
    ASSERT_EQ(0, DosWriteMailslot(MAILSLOT_RELAY, (const char *)msg.data(), (uint16_t)msg.size(), 0,
                                  2, 0));
    // Writing only queues the message; this call takes it from the mailslot and sends it on.
    mslot_relay_read();
    ASSERT_EQ(1u, remote_writes.size());
    EXPECT_EQ("\\\\PYPEER\\MAILSLOT\\BROWSE", remote_writes[0].name);
    EXPECT_EQ((Bytes{'f', 'r', 'a', 'm', 'e'}), remote_writes[0].data);
    mslot_relay_close();
    // A directory others may enter leaves the relay off.
    ASSERT_EQ(0, chmod(dir.c_str(), 0755));
    EXPECT_EQ(-1, mslot_relay_open());
    // The mode is put right again so that the owner is the one thing wrong when the next open is
    // refused.
    ASSERT_EQ(0, chmod(dir.c_str(), 0700));
    ASSERT_EQ(0, chown(dir.c_str(), 1, 1));
    EXPECT_EQ(-1, mslot_relay_open());
}

// A LANMAN announcement with opcode 1 is rewritten as a 98-byte record for the browse mailslot:
// opcode at 0, period at 2, name at 6, version at 22, type at 24, comment at 32, network at 81 and
// the sender's 16 bytes at 82. Names are cut to 15 characters and comments to 48, each leaving
// room for its NUL.
TEST_F(Mslot, HostAnnouncementsBecomeBrowserRecords) {
    struct Row {
        std::string name, comment;
        std::string want_name, want_comment;
    } rows[] = {
        {"PEERSRV", "a short comment", "PEERSRV", "a short comment"},
        {"PEERSRV", std::string(50, 'c'), "PEERSRV", std::string(48, 'c')},
        {"VERYLONGSERVERNAME", "", "VERYLONGSERVERN", ""},
    };
    for (const Row &r : rows) {
        // The NULs are appended as characters, because a string literal would end at them.
        std::string text = r.name + '\0' + r.comment + '\0';
        Bytes data = word_then(1);
        unsigned char fixed[8] = {0x03, 0x98, 0x00, 0x00, 4, 2, 0xB4, 0x00}; // type, 4.2, 180 s
        data.insert(data.end(), fixed, fixed + 8);
        data.insert(data.end(), text.begin(), text.end());
        Dgram d;
        d.name = "\\MAILSLOT\\LANMAN";
        d.data = data;
        ASSERT_EQ(0, route(d.build(), 2));
        std::vector<Bytes> got = take("\\MAILSLOT\\BROWSE");
        ASSERT_EQ(1u, got.size());
        ASSERT_EQ(98u, got[0].size());
        const Bytes &b = got[0];
        EXPECT_EQ(1, b[0]);
        // The announcement gives the period in seconds, 0xB4 or 180; the record holds
        // milliseconds.
        EXPECT_EQ(180000u, get32(b.data() + 2));
        EXPECT_EQ(r.want_name, std::string((const char *)b.data() + 6));
        EXPECT_EQ(4, b[22]);
        EXPECT_EQ(2, b[23]);
        EXPECT_EQ(0x9803u, get32(b.data() + 24));
        EXPECT_EQ(r.want_comment, std::string((const char *)b.data() + 32));
        EXPECT_EQ(2, b[81]);
        EXPECT_EQ(std::string(kFrom, 16), std::string((const char *)b.data() + 82, 16));
        EXPECT_TRUE(all_empty());
    }
}

TEST_F(Mslot, TimerAnnouncesOnItsSchedule) {
    scnts_set(SC_SRVANNOUNCE, 180);
    // Ten minutes is well beyond the 120-second limit on a wait, so the print check does not
    // shorten the waits tested below.
    scnts_set(SC_CHECKPRINTQUEUESINMINUTES, 10);
    // Eleven characters and the NUL.
    memcpy(Scnts + SC_SRVCOMMENT, "the comment", 12);
    mslot_timer(1);
    EXPECT_EQ(1, announces);
    EXPECT_EQ(180000u, last_period);
    EXPECT_EQ("the comment", last_comment);
    EXPECT_EQ(0, lmannounces);
    EXPECT_EQ(60, mslot_next_wait()); // the second announcement comes after 60 s
    EXPECT_EQ((int32_t)clock_now, scnts_get(SC_CLOCK));
    clock_now += 30;
    mslot_timer(0);
    EXPECT_EQ(1, announces);
    EXPECT_EQ(30, mslot_next_wait());
    clock_now += 30;
    mslot_timer(0);
    EXPECT_EQ(2, announces);
    EXPECT_EQ(120, mslot_next_wait()); // 180 s, but never more than 120
    clock_now += 120;
    mslot_timer(0);
    // The second announcement came at 60 s, so the third is due at 240 s. The clock now stands at
    // 180 s, which leaves 60.
    EXPECT_EQ(2, announces);
    EXPECT_EQ(60, mslot_next_wait());
    // An announcement request announces at once.
    Dgram req;
    req.name = "\\MAILSLOT\\LANMAN";
    req.data = word_then(2);
    route(req.build());
    EXPECT_EQ(3, announces);
    // With LmAnnounce the host announcement goes too; the no-announcement bit stops only the
    // browser's.
    scnts_set(SC_LMANNOUNCE, 1);
    mslot_timer(1);
    EXPECT_EQ(4, announces);
    EXPECT_EQ(1, lmannounces);
    Scnts[SC_FLAGS] |= 0x04;
    mslot_timer(1);
    EXPECT_EQ(4, announces);
    EXPECT_EQ(2, lmannounces);
}

// A hidden server sends neither kind of announcement, yet print ticks and the auto-disconnect
// message to server processes go on. With announcements out of the way, the 60-second wait comes
// from the one-minute print check.
TEST_F(Mslot, HiddenServersStillTickAndDisconnect) {
    Srv a = srv({"PC1"}), b = srv();
    scnts_set(SC_HIDDEN, 1);
    scnts_set(SC_LMANNOUNCE, 1);
    scnts_set(SC_CHECKPRINTQUEUESINMINUTES, 1);
    scnts_set(SC_AUTODISCONNECT, 15);
    int relays_a = 0, relays_b = 0;
    // Reads everything waiting at one process's end and adds it to that process's count, checking
    // that each message is an empty _mcp_AUTODISC.
    auto count = [&](const Srv &s, int &n) {
        Msg m;
        while (readable(s.end) && recv(s, &m, 100)) {
            EXPECT_EQ(_mcp_AUTODISC, m.h.type);
            EXPECT_EQ(0, m.h.length);
            n++;
        }
    };
    mslot_timer(1);
    pump(10);
    EXPECT_EQ(0, announces);
    EXPECT_EQ(0, lmannounces);
    EXPECT_EQ(1, print_ticks);
    EXPECT_EQ(60, mslot_next_wait());
    count(a, relays_a);
    count(b, relays_b);
    EXPECT_EQ(1, relays_a); // the first run relays
    EXPECT_EQ(1, relays_b);
    // Later runs count; the sixth counted one relays again, well before 15 minutes.
    for (int i = 1; i <= 12; i++) {
        clock_now += 60;
        mslot_timer(0);
        // Lets the queued work reach the processes' pipes; counting before this would miss it.
        pump(5);
        count(a, relays_a);
        count(b, relays_b);
        // Whole-number division: 1 for runs 1 to 5, 2 from run 6, 3 at run 12.
        EXPECT_EQ(1 + i / 6, relays_a) << i;
    }
    EXPECT_EQ(3, relays_b);
    // One tick from the first run and one from each of the 12 that follow.
    EXPECT_EQ(13, print_ticks);
    EXPECT_EQ(0, announces);
    // _mcp_AUTODISC from a server process goes to every process.
    request(a, _mcp_AUTODISC, {});
    pump(20);
    count(a, relays_a);
    count(b, relays_b);
    EXPECT_EQ(4, relays_b);
    EXPECT_EQ(4, relays_a);
}

TEST_F(Mslot, NoDomainsGiveAnEmptyAnswer) {
    Srv a = srv();
    // SetUp has set OURDOM as the server's own domain, and even so it is not listed in the answer.
    EXPECT_TRUE(ask(a, _mcp_GETDOMAINS, {}).empty());
}

} // namespace
