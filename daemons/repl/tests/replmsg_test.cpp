// Replicator messages: layouts, the 13/14 boundary, sends and their failures, the checks on
// received messages and the acceptance table.
#include "replmsg.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct Sent {
    std::string path;
    std::vector<unsigned char> data;
    uint16_t priority, msclass;
    long timeout;
};
std::vector<Sent> sent;
// What each recorded send returns. The message is stored before this is given back, so a failing
// send can still be inspected.
int send_rc = 0;
std::vector<std::pair<uint32_t, std::string>> events;

int record(const char *path, const char *data, uint16_t size, uint16_t priority, uint16_t msclass,
           long timeout) {
    sent.push_back(
        {path, std::vector<unsigned char>(data, data + size), priority, msclass, timeout});
    return send_rc;
}

// The second string is dropped, as the events checked here are told apart by the first.
void record_event(uint32_t event, const char *a, const char *) {
    events.emplace_back(event, a ? a : "");
}

// Reads a little-endian field byte by byte, so odd offsets need no aligned access. Bytes 0x5C and
// 0x01 give 348.
uint16_t u16(const std::vector<unsigned char> &m, size_t off) {
    return uint16_t(m[off] | m[off + 1] << 8);
}

class ReplMsg : public ::testing::Test {
protected:
    void SetUp() override {
        sent.clear();
        events.clear();
        send_rc = 0;
        replmsg_set_sender(record);
        replmsg_set_events(record_event);
    }
    void TearDown() override {
        replmsg_set_sender(nullptr);
        replmsg_set_events(nullptr);
    }
    // Makes entries whose values differ by index, so swapped or shifted fields show up in a round
    // trip. Entry 13 is named "D13XXXXX" with opcode 2 and extent 2. Opcodes cycle through 1 to 4
    // and extents through 1 and 2, and a name already longer than namelen is not cut.
    ReplBuilder builder(uint16_t type, int entries, size_t namelen = 8) {
        ReplBuilder b;
        replmsg_header(&b, "TESTSRV", "TESTDOM", 60, 5, 3, 120);
        replmsg_start(&b, type);
        for (int i = 0; i < entries; i++) {
            ReplPulseEntry e;
            std::string n = "D" + std::to_string(i);
            e.name = n + std::string(namelen > n.size() ? namelen - n.size() : 0, 'X');
            e.opcode = uint16_t(1 + i % 4);
            e.checksum = 0xA0000000u + uint32_t(i);
            e.count = uint16_t(i);
            e.integrity = 2;
            e.extent = uint16_t(1 + i % 2);
            replmsg_add(&b, e);
        }
        return b;
    }
};

TEST_F(ReplMsg, PulseLayoutAndRoundTrip) {
    ReplBuilder b = builder(REPL_MSG_PULSE, 3);
    auto msgs = replmsg_pack(b);
    ASSERT_EQ(msgs.size(), 1u);
    const std::vector<unsigned char> &m = msgs[0];
    // The size is fixed whatever the number of entries: 44 bytes of header, 14 for each entry from
    // there on, and the names packed against the end.
    ASSERT_EQ(m.size(), 357u);
    EXPECT_EQ(u16(m, 0), 3);
    EXPECT_STREQ((const char *)&m[2], "TESTSRV");
    EXPECT_STREQ((const char *)&m[18], "TESTDOM");
    EXPECT_EQ(u16(m, 34), 60);
    EXPECT_EQ(u16(m, 36), 5);
    // The period is sent as a product, Interval 5 times Pulse 3, and the guard time of 120 seconds
    // as 2 minutes.
    EXPECT_EQ(u16(m, 38), 15);
    EXPECT_EQ(u16(m, 40), 2);
    EXPECT_EQ(u16(m, 42), 3);
    // Names from the end backwards: the first ends at 356.
    EXPECT_EQ(u16(m, 44), 357 - 9);
    // The second entry starts at 44 + 14 = 58. Each name takes 9 bytes with its terminator, so the
    // names begin at 348, 339 and 330.
    EXPECT_EQ(u16(m, 58), 357 - 18);
    EXPECT_EQ(m[356], 0);
    EXPECT_STREQ((const char *)&m[357 - 9], "D0XXXXXX");
    // Zero between the entries and the lowest name, and after each field's name.
    for (size_t i = 44 + 3 * 14; i < 357 - 27; i++)
        ASSERT_EQ(m[i], 0) << i;
    for (size_t i = 2 + 7; i < 18; i++)
        ASSERT_EQ(m[i], 0) << i;
    ReplPulse p;
    ASSERT_TRUE(replmsg_parse_pulse(m.data(), m.size(), &p));
    EXPECT_EQ(p.header.computer, "TESTSRV");
    EXPECT_EQ(p.header.pulse_period, 15);
    ASSERT_EQ(p.entries.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        // Parsing must return the entries in the order they were added, even though their names
        // lie in the message in reverse.
        EXPECT_EQ(p.entries[i].name, b.pending[i].name);
        EXPECT_EQ(p.entries[i].opcode, b.pending[i].opcode);
        EXPECT_EQ(p.entries[i].checksum, b.pending[i].checksum);
        EXPECT_EQ(p.entries[i].count, b.pending[i].count);
        EXPECT_EQ(p.entries[i].extent, b.pending[i].extent);
    }
}

// An entry with an eight-character name costs 14 + 9 = 23 bytes. Thirteen of them and the header
// make 343 of the 357 bytes; a fourteenth would need 366.
TEST_F(ReplMsg, ThirteenEightCharacterNamesFitTheFourteenthOpensASecond) {
    for (int n : {13, 14, 26, 27}) {
        auto msgs = replmsg_pack(builder(REPL_MSG_SYNC, n));
        // Division rounded up: 26 entries give 38 / 13 = 2 messages, 27 give 39 / 13 = 3.
        ASSERT_EQ(msgs.size(), size_t((n + 12) / 13)) << n;
        for (size_t i = 0; i < msgs.size(); i++) {
            EXPECT_EQ(u16(msgs[i], 0), 1) << n;
            // Every message but the last is full, and the last holds the rest, for example 27 - 26
            // = 1.
            EXPECT_EQ(u16(msgs[i], 42), i + 1 < msgs.size() ? 13 : n - 13 * int(i)) << n;
        }
        if (n == 14) {
            ReplPulse p;
            ASSERT_TRUE(replmsg_parse_pulse(msgs[1].data(), msgs[1].size(), &p));
            ASSERT_EQ(p.entries.size(), 1u);
            EXPECT_EQ(p.entries[0].name, "D13XXXXX");
            // The second message starts its names from the end again, independent of how far the
            // first had filled up.
            EXPECT_EQ(u16(msgs[1], 44), 357 - 9);
        }
    }
    // A name that no message can hold is left out; the others are sent.
    ReplBuilder b = builder(REPL_MSG_SYNC, 2);
    ReplPulseEntry big = b.pending[0];
    // With its terminator the name needs 301 bytes, while a message with one entry has 357 - 44 -
    // 14 = 299 left. It is put between two normal entries to show that packing goes on after it.
    big.name = std::string(300, 'L');
    b.pending.insert(b.pending.begin() + 1, big);
    auto msgs = replmsg_pack(b);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(u16(msgs[0], 42), 2);
}

TEST_F(ReplMsg, SendsToEveryListItemOrTheDomain) {
    ReplBuilder b = builder(REPL_MSG_GUARD, 0);
    // A builder without entries sends nothing, not even a bare header.
    EXPECT_EQ(replmsg_flush(&b, {"PEERSRV"}, "TESTDOM"), 0u);
    EXPECT_TRUE(sent.empty());
    b = builder(REPL_MSG_GUARD, 14);
    // The result counts messages, not sends: 14 entries make 2 messages, and two destinations make
    // 4 sends. Each message goes to the whole list before the next one starts, so the third send
    // has the first one's path.
    EXPECT_EQ(replmsg_flush(&b, {"PEERSRV", "OTHERDOM"}, "TESTDOM"), 2u);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].path, "\\\\PEERSRV\\MAILSLOT\\NET\\REPL_CLI");
    EXPECT_EQ(sent[1].path, "\\\\OTHERDOM\\MAILSLOT\\NET\\REPL_CLI");
    EXPECT_EQ(sent[2].path, sent[0].path);
    for (const Sent &s : sent) {
        EXPECT_EQ(s.priority, 9);
        EXPECT_EQ(s.msclass, 2);
        EXPECT_EQ(s.timeout, 500);
        EXPECT_EQ(s.data.size(), 357u);
    }
    EXPECT_TRUE(b.pending.empty());
    sent.clear();
    b = builder(REPL_MSG_SYNC, 1);
    send_rc = 53;
    replmsg_flush(&b, {}, "TESTDOM");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "\\\\TESTDOM\\MAILSLOT\\NET\\REPL_CLI");
    ASSERT_EQ(events.size(), 1u);
    // A failed send is reported with the return code as decimal text. The empty list made the
    // domain the one destination, hence a single event.
    EXPECT_EQ(events[0], std::make_pair(3212u, std::string("53")));
}

TEST_F(ReplMsg, QueryLayoutAndChecks) {
    auto q = replmsg_query(REPL_MSG_ARE_YOU_MASTER, "PEERSRV", "TESTDOM", "dirA");
    // A 34-byte head and a 260-byte directory field. Everything after the name must be zero, so no
    // stray memory goes out with the message.
    ASSERT_EQ(q.size(), 294u);
    EXPECT_EQ(u16(q, 0), 12);
    EXPECT_STREQ((const char *)&q[34], "dirA");
    for (size_t i = 38; i < 294; i++)
        ASSERT_EQ(q[i], 0);
    ReplQuery r;
    ASSERT_TRUE(replmsg_parse_query(q.data(), q.size(), &r));
    EXPECT_EQ(r.type, 12);
    EXPECT_EQ(r.computer, "PEERSRV");
    EXPECT_EQ(r.domain, "TESTDOM");
    EXPECT_EQ(r.dir, "dirA");
    struct {
        const char *what;
        // The offset to change, or the new length when the value is -1.
        size_t at;
        int value; // -1: change the length instead
    } bad[] = {
        {"short", 293, -1},
        {"long", 295, -1},
        {"type 10", 0, 10},
        {"type 18", 0, 18},
        {"computer unterminated", 17, 'X'},
        {"domain unterminated", 33, 'X'},
        {"dir unterminated", 293, 'X'},
    };
    for (auto &c : bad) {
        std::vector<unsigned char> m = q;
        if (c.value < 0) {
            m.resize(c.at, 0);
        } else if (c.at == 17 || c.at == 33) {
            // The whole 16-byte field is filled, starting at 2 or 18, because a single X in the
            // last byte would leave the earlier terminator in place and the name would still be
            // valid.
            memset(&m[c.at - 15], 'X', 16);
        } else if (c.at == 293) {
            memset(&m[34], 'X', 260);
        } else {
            m[c.at] = uint8_t(c.value);
        }
        EXPECT_FALSE(replmsg_parse_query(m.data(), m.size(), &r)) << c.what;
    }
    // Building a query does not check the directory name; the parser does, and it refuses the
    // whole query. Slash and backslash both count as separators, whatever the platform.
    for (const char *name : {"..", ".", "", "a/b", "..\\x", "a\\b"}) {
        auto m = replmsg_query(REPL_MSG_IS_SUPPORTED, "PEERSRV", "TESTDOM", name);
        EXPECT_FALSE(replmsg_parse_query(m.data(), m.size(), &r)) << name;
    }
}

// Every row changes one thing in a valid message of two entries. Count 23 puts the end of the
// entries at 44 + 23 * 14 = 366, past the message; count 22 ends at 352, inside it but over the
// names, which begin at 339. Offset 50 points into the entries, and 357 is one past the last byte.
TEST_F(ReplMsg, MalformedPulsesAreDropped) {
    auto good = replmsg_pack(builder(REPL_MSG_PULSE, 2))[0];
    struct {
        const char *what;
        void (*edit)(std::vector<unsigned char> &m);
    } rows[] = {
        {"short", [](std::vector<unsigned char> &m) { m.pop_back(); }},
        {"long", [](std::vector<unsigned char> &m) { m.push_back(0); }},
        {"type 0", [](std::vector<unsigned char> &m) { m[0] = 0; }},
        {"type 4", [](std::vector<unsigned char> &m) { m[0] = 4; }},
        {"count past the end", [](std::vector<unsigned char> &m) { m[42] = 23; }},
        {"names overlap entries", [](std::vector<unsigned char> &m) { m[42] = 22; }},
        {"name offset inside entries",
         [](std::vector<unsigned char> &m) { m[44] = 50, m[45] = 0; }},
        {"name offset 357", [](std::vector<unsigned char> &m) { m[44] = 357 & 0xFF, m[45] = 1; }},
        {"name not terminated", [](std::vector<unsigned char> &m) { m[356] = 'X'; }},
        {"opcode 0", [](std::vector<unsigned char> &m) { m[46] = 0; }},
        {"opcode 5", [](std::vector<unsigned char> &m) { m[46] = 5; }},
        {"integrity 3", [](std::vector<unsigned char> &m) { m[54] = 3; }},
        {"extent 0", [](std::vector<unsigned char> &m) { m[56] = 0; }},
        {"computer unterminated", [](std::vector<unsigned char> &m) { memset(&m[2], 'C', 16); }},
    };
    ReplPulse p;
    // The unedited message has to parse, otherwise the rows below could fail for a reason other
    // than their edit.
    ASSERT_TRUE(replmsg_parse_pulse(good.data(), good.size(), &p));
    for (auto &r : rows) {
        std::vector<unsigned char> m = good;
        r.edit(m);
        EXPECT_FALSE(replmsg_parse_pulse(m.data(), m.size(), &p)) << r.what;
    }
    // An entry whose name is not one path component is left out; the others stay.
    for (const char *name : {"..\\x", "..", "a/b"}) {
        ReplBuilder b = builder(REPL_MSG_PULSE, 2);
        // The name is set in the builder directly and gets packed as it is, so the check seen here
        // is the parser's. Unlike a bad field, a bad name costs only its own entry.
        b.pending[0].name = name;
        auto m = replmsg_pack(b)[0];
        ASSERT_TRUE(replmsg_parse_pulse(m.data(), m.size(), &p)) << name;
        ASSERT_EQ(p.entries.size(), 1u) << name;
        EXPECT_EQ(p.entries[0].name, b.pending[1].name);
    }
}

// With an empty list the sender's domain must be our own, and a computer that merely bears the
// domain's name does not count. With a list, an item may match either the computer or the domain,
// and our own domain alone is no longer enough. Comparison ignores case but takes the whole name,
// so "TESTSRV2" does not match "TESTSRV".
TEST(ReplAccept, Table) {
    const std::vector<std::string> none, list = {"TESTSRV", "OTHERDOM"};
    struct {
        const std::vector<std::string> *list;
        const char *computer, *domain;
        bool accepted;
    } rows[] = {
        {&none, "PEERSRV", "TESTDOM", true},   {&none, "PEERSRV", "testdom", true},
        {&none, "PEERSRV", "OTHERDOM", false}, {&none, "TESTDOM", "ELSEWHERE", false},
        {&list, "TESTSRV", "ELSEWHERE", true}, {&list, "testsrv", "ELSEWHERE", true},
        {&list, "PEERSRV", "OTHERDOM", true},  {&list, "PEERSRV", "otherdom", true},
        {&list, "PEERSRV", "TESTDOM", false},  {&list, "TESTSRV2", "TESTDOM", false},
    };
    for (auto &r : rows)
        EXPECT_EQ(replmsg_accept(*r.list, "TESTDOM", r.computer, r.domain), r.accepted)
            << r.list->size() << " " << r.computer << " " << r.domain;
}

} // namespace
