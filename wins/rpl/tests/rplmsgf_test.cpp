// The replication messages: golden bytes of each layout in both forms, format-then-parse round
// trips of every opcode, a table of hostile messages the parsers must refuse, and tshark's
// WINS-replication dissector reading what the formatters wrote.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dbkit.h"
#include "testsupport/support.h"
#include "wins/rplmsgf.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends x with its most significant byte first: 0x0A000001 becomes 0A 00 00 01. The shift count
// is signed so that the loop can end by going below 0.
void put32(Bytes &v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(uint8_t(x >> s));
}

// Joins the parts in the order given. Plain byte lists such as {0, 0, 0, 0} convert to Bytes, so
// expected messages can mix word lists from w() with single padding and count bytes.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes v;
    for (const Bytes &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// A 64-bit value is passed as two words, high half first: 0x100000002 is written as 1, 2.
Bytes w(std::initializer_list<uint32_t> words) {
    Bytes v;
    for (uint32_t x : words)
        put32(v, x);
    return v;
}

// A stored name of n bytes with its NUL: "N" and blanks, then 0.
Bytes name_of(uint32_t n) {
    // n must be at least 1. For n of 1 the 'N' is overwritten by the NUL, so the name is a lone 0
    // byte; for 17 it is 'N', fifteen blanks and the 0.
    Bytes v(n, ' ');
    v[0] = 'N';
    v[n - 1] = 0;
    return v;
}

// One record as handed to the formatter. With pairs empty the record carries address; otherwise it
// carries the pairs and address is not compared after parsing.
struct Rec {
    Bytes name;
    uint32_t flags, group;
    uint64_t version;
    uint32_t address;
    std::vector<NmsDbPair> pairs;
};

// The records formatted one after the other; the message up to the last end word.
Bytes records(int short_form, const std::vector<Rec> &recs) {
    // The fill byte is 0xAA rather than 0, so a padding byte the formatter failed to write would
    // show in the byte comparisons. The 400 bytes per record are a budget for the whole buffer and
    // not a limit for one record: a 239-byte name with 25 pairs takes 239 + 200 bytes before its
    // fixed fields, and short records beside it leave the room.
    Bytes buf(16 + 8 + recs.size() * 400, 0xAA);
    uint8_t *start = buf.data() + 16, *p = start;
    for (size_t i = 0; i < recs.size(); i++) {
        const Rec &r = recs[i];
        NmsDbAddress a{4, r.address, 0};
        // The returned pointer is where the next record starts, so the calls must run in record
        // order. The total count goes into each call, but the opcode and count words are written
        // just for the first record, when the last argument is true.
        p = FormatSendEntriesRecord(short_form, p, uint32_t(recs.size()), r.name.data(),
                                    uint32_t(r.name.size()), r.group, uint32_t(r.pairs.size()), &a,
                                    r.pairs.data(), r.flags, r.version, i == 0);
    }
    return Bytes(start, p);
}

// The expected bytes are spelled out here instead of being read back with the parsers, because a
// mistake made alike by formatter and parser would pass a round trip.
TEST(ReplicationMessages, GoldenBytes) {
    uint8_t b[64];
    ASSERT_EQ(FormatVersionMapRequest(b), 4u);
    EXPECT_EQ(Bytes(b, b + 4), w({0}));

    // The values are chosen so that each word of the long entry is different: highest version 1,
    // 2, start version 3, 4 and start time 5. A swapped half or field would change the expected
    // list.
    RplMapEntry e{{4, 0x0A000001, 0}, 0x100000002ull, 0x300000004ull, 5};
    WinsAddress init{4, 0x0A000009, 0};
    uint8_t m[3216];
    uint32_t n = FormatVersionMap(0, 4, m, sizeof m, &e, 1, &init);
    EXPECT_EQ(Bytes(m, m + n), w({4, 1, 0x0A000001, 1, 2, 3, 4, 5, 0x0A000009}));
    // The short entry stops after the highest version, 12 bytes instead of 24, and a null
    // initiator is written as a 0 trailer.
    n = FormatVersionMap(1, 1, m, sizeof m, &e, 1, nullptr);
    EXPECT_EQ(Bytes(m, m + n), w({1, 1, 0x0A000001, 1, 2, 0}));

    WinsAddress owner{4, 0x0A000002, 0};
    // The maximum is passed and written before the minimum. Here the maximum is 0 and the minimum
    // 0x100000002, giving the words 0, 0, 1, 2.
    n = FormatSendEntriesRequest(0, b, &owner, 0, 0x100000002ull, 0);
    EXPECT_EQ(Bytes(b, b + n), w({2, 0x0A000002, 0, 0, 1, 2, 0}));
    // The short request ends after the minimum; the long one has one more word, taken from the
    // last argument.
    n = FormatSendEntriesRequest(1, b, &owner, 7, 6, 0);
    EXPECT_EQ(Bytes(b, b + n), w({2, 0x0A000002, 0, 7, 0, 6}));

    // The response is the opcode word 7 followed by a single byte, so its length is 5 and not a
    // multiple of 4.
    EXPECT_EQ(FormatVersionUpdateResponse(b, 2), 5u);
    EXPECT_EQ(Bytes(b, b + 5), (Bytes{0, 0, 0, 7, 2}));
}

TEST(ReplicationMessages, RecordPaddingInBothForms) {
    // A 17-byte name takes 3 bytes of padding, a 16-byte one (ending on a boundary) 4.
    Rec u17{name_of(17), 0x65, 0, 0x100000002ull, 0x0A000001, {}};
    // The padding is 4 - n % 4 bytes, from 1 to 4 and not 0: 17 + 3 and 16 + 4 both end at 20. A
    // parser that rounded up in the usual way would lose its place after the 16-byte name.
    Rec g16{name_of(16), 0x01, 1, 9, 0xFFFFFFFF, {}};
    Bytes pad3 = {0, 0, 0}, pad4 = {0, 0, 0, 0};
    // In the long form the flags fill a word and the group byte starts a second one. The group
    // record's address has the same value as the end word after it, so a reader has to count its
    // way through a record and cannot search for 0xFFFFFFFF.
    Bytes want_long = cat({w({3, 2, 17}),
                           u17.name,
                           pad3,
                           w({0x65}),
                           {0, 0, 0, 0},
                           w({1, 2, 0x0A000001}),
                           w({0xFFFFFFFF, 16}),
                           g16.name,
                           pad4,
                           w({0x01}),
                           {1, 0, 0, 0},
                           w({0, 9, 0xFFFFFFFF, 0xFFFFFFFF})});
    EXPECT_EQ(records(0, {u17, g16}), want_long);
    // The short form puts the flags byte and the group byte into one word, which makes each record
    // 4 bytes shorter; the rest is unchanged.
    Bytes want_short = cat({w({3, 2, 17}),
                            u17.name,
                            pad3,
                            {0x65, 0, 0, 0},
                            w({1, 2, 0x0A000001}),
                            w({0xFFFFFFFF, 16}),
                            g16.name,
                            pad4,
                            {0x01, 1, 0, 0},
                            w({0, 9, 0xFFFFFFFF, 0xFFFFFFFF})});
    EXPECT_EQ(records(1, {u17, g16}), want_short);
    // A member record: the count byte, 3 bytes, then owner and member of each pair.
    Rec mh{name_of(18), 0x03, 0, 1, 0, {{{4, 0x0A0000F2, 0}, {4, 0x0A000005, 0}}}};
    // The count takes the place where the other records have their address. The 18-byte name gets
    // 2 bytes of padding.
    EXPECT_EQ(records(0, {mh}), cat({w({3, 1, 18}),
                                     mh.name,
                                     {0, 0},
                                     w({3}),
                                     {0, 0, 0, 0},
                                     w({0, 1}),
                                     {1, 0, 0, 0},
                                     w({0x0A0000F2, 0x0A000005}),
                                     w({0xFFFFFFFF})}));
}

TEST(ReplicationMessages, MapsRoundTripAndTheirLimits) {
    // More entries than one map may carry. The start versions have a nonzero upper half, so a
    // value cut to 32 bits would be noticed.
    std::vector<RplMapEntry> in;
    for (uint32_t i = 0; i < 150; i++)
        in.push_back({{4, 0x0A000100 + i, 0}, 1000ull + i, 0x700000000ull + i, 40 + i});
    for (int short_form : {0, 1}) {
        // The formatter writes at most 100 entries.
        Bytes m(3216);
        WinsAddress init{4, 0x0A000009, 0};
        uint32_t n = FormatVersionMap(short_form, 5, m.data(), 3216, in.data(), 150, &init);
        // The 12 bytes are opcode, count and trailer: 12 + 100 * 24 = 2412 in the long form, 12 +
        // 100 * 12 = 1212 in the short one.
        EXPECT_EQ(n, 12u + 100 * (short_form ? 12 : 24));
        EXPECT_EQ(ParseReplicationOpcode(m.data()), 5u);
        RplMapEntry out[RPL_MAP_MAX];
        uint32_t count = 0;
        WinsAddress got{};
        // The parser is given the position after the opcode, which ParseReplicationOpcode reads
        // separately from the start of the message.
        ASSERT_EQ(ParseVersionMap(short_form, m.data() + 4, m.data() + n, &count, &got, out), 0u);
        EXPECT_EQ(count, 100u);
        EXPECT_EQ(got.IpAddress, short_form ? 0u : 0x0A000009u) << "the short trailer is unread";
        for (uint32_t i = 0; i < 100; i++) {
            EXPECT_EQ(out[i].Address.IpAddress, in[i].Address.IpAddress);
            EXPECT_EQ(out[i].Highest, in[i].Highest);
            // The short form does not carry these two fields, and the parser sets both to 1 in
            // their place.
            EXPECT_EQ(out[i].StartVersion, short_form ? 1 : in[i].StartVersion);
            EXPECT_EQ(out[i].StartTime, short_form ? 1 : in[i].StartTime);
        }
    }
    // A partner announcing 150 entries, all inside the message: 100 read, the count 150.
    Bytes big = w({1, 150});
    // All 150 entries and the trailer really are present, 150 * 24 + 4 bytes after the count, so
    // the parse is not refused for running past the end and just the table limit applies.
    for (uint32_t i = 0; i < 150; i++)
        big = cat({big, w({0x0A000100 + i, 0, i + 1, 0, 1, 2})});
    big = cat({big, w({0})});
    RplMapEntry out[RPL_MAP_MAX];
    uint32_t count = 0;
    ASSERT_EQ(ParseVersionMap(0, big.data() + 4, big.data() + big.size(), &count, nullptr, out),
              0u);
    // The count reported is the partner's, not the number of entries stored. Code that walks out
    // must cap it itself or it reads beyond the array.
    EXPECT_EQ(count, 150u);
    EXPECT_EQ(out[99].Address.IpAddress, 0x0A000100u + 99);
}

TEST(ReplicationMessages, RecordsRoundTripForEveryTypeInBothForms) {
    // The owners repeat in a cycle of three while the members are all different, so an owner and
    // member exchanged in parsing would not compare equal.
    std::vector<NmsDbPair> pairs;
    for (uint32_t i = 0; i < NMSDB_MAX_MEMBERS; i++)
        pairs.push_back({{4, 0x0A0000F0 + i % 3, 0}, {4, 0x0A000010 + i, 0}});
    // The four record types are paired with name lengths at the edges: 1, 16 on a word boundary,
    // 17, and 239, one below the length the parser refuses.
    std::vector<Rec> recs = {
        {name_of(17),
         NmsDbMakeFlags(NMSDB_UNIQUE, NMSDB_ACTIVE, false, NMSDB_HNODE, false),
         0,
         0x100000002ull,
         0x0A000001,
         {}},
        {name_of(16),
         NmsDbMakeFlags(NMSDB_NORMAL_GROUP, NMSDB_TOMBSTONE, false, 0, false),
         1,
         3,
         0xFFFFFFFF,
         {}},
        {name_of(239), NmsDbMakeFlags(NMSDB_SPECIAL_GROUP, NMSDB_ACTIVE, false, 0, true), 1, 4, 0,
         pairs},
        {name_of(1),
         NmsDbMakeFlags(NMSDB_MULTIHOMED, NMSDB_RELEASED, false, NMSDB_MNODE, false),
         0,
         5,
         0,
         {pairs[0], pairs[1]}},
    };
    for (int short_form : {0, 1}) {
        Bytes m = records(short_form, recs);
        EXPECT_EQ(ParseReplicationOpcode(m.data()), 3u);
        // Each parse moves p past the record it read, end word included, so the calls share this
        // one position.
        const uint8_t *p = m.data() + 4, *end = m.data() + m.size();
        uint32_t count = 0;
        for (size_t i = 0; i < recs.size(); i++) {
            // A fresh record for each call keeps a field left from the previous one from passing
            // as parsed.
            RplRecord r{};
            ASSERT_EQ(ParseSendEntriesRecord(short_form, &p, end, &count, &r, i == 0), 0u) << i;
            const Rec &want = recs[i];
            EXPECT_EQ(Bytes(r.name, r.name + r.name_length), want.name) << i;
            // Just the low byte of the flags comes back, in both forms; anything above it is lost
            // on the way.
            EXPECT_EQ(r.flags, want.flags & 0xFF) << i;
            EXPECT_EQ(r.group, want.group) << i;
            EXPECT_EQ(r.version, want.version) << i;
            if (want.pairs.empty()) {
                EXPECT_EQ(r.address.ip, want.address) << i;
            } else {
                ASSERT_EQ(r.member_count, want.pairs.size()) << i;
                for (size_t j = 0; j < want.pairs.size(); j++) {
                    EXPECT_EQ(r.pairs[j].owner.ip, want.pairs[j].owner.ip);
                    EXPECT_EQ(r.pairs[j].member.ip, want.pairs[j].member.ip);
                }
            }
        }
        EXPECT_EQ(count, 4u);
        EXPECT_EQ(p, end) << "the message ends after the last record's end word";
    }
    // No records: the header and a count of 0.
    Bytes none = w({3, 0});
    const uint8_t *p = none.data() + 4;
    // Starts at 9 so that the 0 expected below must have been written by the parser.
    uint32_t count = 9;
    RplRecord r{};
    // An empty message is a success, not RPL_NO_RECORD. A caller has to look at the count before
    // it uses the record.
    EXPECT_EQ(ParseSendEntriesRecord(0, &p, none.data() + 8, &count, &r, 1), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(r.name_length, 0u);
}

TEST(ReplicationMessages, EndWordWhereARecordIsExpected) {
    Rec u{name_of(17), 0, 0, 1, 0x0A000001, {}};
    // The record already has its own end word; the added one stands where the next record's name
    // length would be, as if the message had stopped early.
    Bytes m = cat({records(0, {u}), w({0xFFFFFFFF})});
    const uint8_t *p = m.data() + 4, *end = m.data() + m.size();
    uint32_t count = 0;
    RplRecord r{};
    ASSERT_EQ(ParseSendEntriesRecord(0, &p, end, &count, &r, 1), 0u);
    // Created after the good parse, so the single event counted belongs to the second call.
    dbkit::EventLog log;
    const uint8_t *before = p;
    EXPECT_EQ(ParseSendEntriesRecord(0, &p, end, &count, &r, 0), RPL_NO_RECORD);
    EXPECT_EQ(log.count(RPL_EVT_UNEXPECTED), 1);
    EXPECT_EQ(p, before);
}

TEST(ReplicationMessages, HostileMessagesAreRefused) {
    Rec u{name_of(17), 0, 0, 1, 0x0A000001, {}};
    // The source of the truncated cases. Its slices begin at 4 to leave out the opcode, and the
    // last 4 bytes are the end word.
    Bytes good = records(0, {u});
    // Two kinds of refusal are kept apart. The 240-byte name and the 26 members have all their
    // bytes in the message, so the limits themselves must reject them; other cases stay within the
    // limits but claim more than the message holds, such as 3 members needing 24 bytes with 16
    // there.
    struct Case {
        const char *what;
        Bytes message; // after the opcode word
        bool map;
    } cases[] = {
        {"map count past the message", w({3, 0x0A000001, 0, 1, 0, 1, 0}), true},
        {"map count of 2^32-1", w({0xFFFFFFFF, 0x0A000001}), true},
        {"map without its trailer", w({1, 0x0A000001, 0, 1, 0, 1, 2}), true},
        {"map without a count", Bytes{0, 0}, true},
        {"record count alone", w({1}), false},
        {"name length 0", w({1, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF}), false},
        {"name length 240", cat({w({1, 240}), Bytes(260, 0)}), false},
        {"name length past the message", w({1, 100, 0, 0}), false},
        {"record cut in its version", Bytes(good.begin() + 4, good.begin() + 36), false},
        {"record without its end word", Bytes(good.begin() + 4, good.end() - 4), false},
        {"26 members",
         cat({w({1, 3}),
              {'N', ' ', 0, 0},
              w({3}),
              {0, 0, 0, 0},
              w({0, 1}),
              {26, 0, 0, 0},
              Bytes(26 * 8, 1),
              w({0xFFFFFFFF})}),
         false},
        {"members past the message",
         cat({w({1, 3}),
              {'N', ' ', 0, 0},
              w({2}),
              {1, 0, 0, 0},
              w({0, 1}),
              {3, 0, 0, 0},
              Bytes(16, 1)}),
         false},
    };
    for (const Case &c : cases) {
        for (int short_form : {0, 1}) {
            Bytes m = c.message;
            const uint8_t *p = m.data(), *end = m.data() + m.size();
            uint32_t count = 0;
            if (c.map) {
                RplMapEntry out[RPL_MAP_MAX];
                WinsAddress init{};
                if (short_form && strcmp(c.what, "map without its trailer") == 0)
                    continue; // the short form never reads it
                // The first case must fail in both forms: 24 bytes follow its count of 3, which is
                // one long entry or two short ones.
                EXPECT_EQ(ParseVersionMap(short_form, p, end, &count, &init, out),
                          WINS_EXC_COMM_FAIL)
                    << c.what << " " << short_form;
                continue;
            }
            if (short_form)
                continue; // the records' hostile bytes are long-form layouts
            RplRecord r{};
            EXPECT_EQ(ParseSendEntriesRecord(0, &p, end, &count, &r, 1), WINS_EXC_COMM_FAIL)
                << c.what;
            // A refused parse must not move the position, even though it may have read several
            // fields before it found the error.
            EXPECT_EQ(p, m.data()) << c.what << ": the position stays";
        }
    }
}

// ---- tshark -------------------------------------------------------------------------------

void le32(FILE *f, uint32_t v) {
    // Writes the value in the machine's own byte order. The capture's magic number is written the
    // same way, and readers of the format take the order from it.
    fwrite(&v, 4, 1, f);
}

// The messages as one TCP stream to port 42, each in the association envelope (length, the
// header word with 0x78 in its third byte, the context, type 3), decoded by tshark.
std::string tshark(const std::vector<Bytes> &messages, const char *filter) {
    if (access("/usr/bin/tshark", X_OK) != 0)
        return "no tshark";
    std::string path = ozktest::root_path("winsrepl.pcap");
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return "no file";
    // The capture file's header: magic, version 2.4, two zero fields, the largest packet length
    // and link type 101, raw IP. With that type the packets start at the IP header and need no
    // Ethernet frame.
    le32(f, 0xA1B2C3D4);
    le32(f, 0x00040002);
    le32(f, 0);
    le32(f, 0);
    le32(f, 65535);
    le32(f, 101);
    uint32_t seq = 1000, t = 1;
    for (const Bytes &msg : messages) {
        // The length word does not count itself: it covers the three words after it and the
        // message. A 4-byte map request gives 16 in an envelope of 20 bytes.
        Bytes env = cat({w({uint32_t(12 + msg.size()), 0x00007800, 0, 3}), msg});
        uint32_t total = 20 + 20 + uint32_t(env.size());
        // An IPv4 and a TCP header of 20 bytes each, without options. The bytes not listed are 0,
        // among them the IP checksum at 10 and 11, which has to be 0 while the sum below is
        // formed.
        uint8_t h[40] = {0x45,
                         0,
                         uint8_t(total >> 8),
                         uint8_t(total),
                         0,
                         1,
                         0x40,
                         0,
                         64,
                         6,
                         0,
                         0,
                         10,
                         77,
                         0,
                         2,
                         10,
                         77,
                         0,
                         1,
                         0x10,
                         0x01,
                         0,
                         42};
        h[24] = uint8_t(seq >> 24), h[25] = uint8_t(seq >> 16), h[26] = uint8_t(seq >> 8),
        h[27] = uint8_t(seq);
        h[32] = 0x50;
        h[33] = 0x18; // PSH, ACK
        h[34] = 0xFF;
        h[35] = 0xFF;
        // The IP header checksum: the sum of its ten 16-bit words, with carries folded back in
        // until it fits 16 bits, then inverted. The TCP checksum stays 0.
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += uint32_t(h[i] << 8 | h[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        h[10] = uint8_t(~sum >> 8);
        h[11] = uint8_t(~sum);
        // The next packet continues exactly where this one's data ends. A gap or overlap would
        // make tshark report lost or repeated segments, and the test for warnings would fail.
        seq += uint32_t(env.size());
        // The packet's own header: seconds, microseconds, bytes stored and bytes on the wire. The
        // packets are one second apart.
        le32(f, t++);
        le32(f, 0);
        le32(f, total);
        le32(f, total);
        fwrite(h, 1, 40, f);
        fwrite(env.data(), 1, env.size(), f);
    }
    // Closing writes out the buffered bytes; tshark must not start before that or it would read a
    // truncated capture.
    fclose(f);
    // The filter is quoted for the shell because it may hold || and >=, so it cannot itself
    // contain a single quote. Error output is merged in, which makes a tshark error visible to the
    // comparison with an empty string.
    std::string cmd = "tshark -n -r " + path + " -Y '" + filter + "' -V 2>&1";
    FILE *pipe = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    if (pipe)
        pclose(pipe);
    // Removes the notice tshark prints when run as root, since one caller expects no output at
    // all. If the notice has no newline, npos + 1 wraps to 0 and the length becomes huge, so the
    // erase runs to the end of the string.
    size_t at = out.find("Running as user");
    if (at != std::string::npos)
        out.erase(at, out.find('\n', at) + 1 - at);
    return out;
}

TEST(ReplicationMessages, TsharkReadsTheLongForm) {
    if (access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "no tshark";
    std::vector<Bytes> msgs;
    uint8_t b[3216];
    // The formatter runs while the arguments are evaluated, before the bytes are copied out of b.
    // That lets each message reuse the same buffer.
    msgs.emplace_back(b, b + FormatVersionMapRequest(b));
    RplMapEntry e[2] = {{{4, 0x0A000001, 0}, 0x100000002ull, 1, 5}, {{4, 0x0A000002, 0}, 77, 1, 6}};
    WinsAddress init{4, 0x0A000009, 0};
    msgs.emplace_back(b, b + FormatVersionMap(0, 1, b, sizeof b, e, 2, nullptr));
    msgs.emplace_back(b, b + FormatVersionMap(0, 4, b, sizeof b, e, 2, &init));
    WinsAddress owner{4, 0x0A000002, 0};
    msgs.emplace_back(b, b + FormatSendEntriesRequest(0, b, &owner, 0, 0x100000002ull, 0));
    std::vector<NmsDbPair> pairs = {{{4, 0x0A0000F2, 0}, {4, 0x0A000005, 0}},
                                    {{4, 0x0A0000F3, 0}, {4, 0x0A000006, 0}}};
    msgs.push_back(
        records(0, {{name_of(17),
                     NmsDbMakeFlags(NMSDB_UNIQUE, NMSDB_ACTIVE, false, NMSDB_HNODE, false),
                     0,
                     0x100000002ull,
                     0x0A000001,
                     {}},
                    {name_of(16),
                     NmsDbMakeFlags(NMSDB_NORMAL_GROUP, NMSDB_ACTIVE, false, 0, false),
                     1,
                     3,
                     0xFFFFFFFF,
                     {}},
                    {name_of(17), NmsDbMakeFlags(NMSDB_MULTIHOMED, NMSDB_ACTIVE, false, 1, false),
                     0, 4, 0, pairs}}));
    msgs.emplace_back(b, b + FormatVersionUpdateResponse(b, 0));
    // The checks look for values from different messages: 0x100000002 in decimal for a version
    // above 32 bits, the initiator of the map with opcode 4, the record count, and the last member
    // of the last record.
    std::string all = tshark(msgs, "winsrepl");
    EXPECT_NE(all.find("Max Version: 4294967298"), std::string::npos) << all;
    EXPECT_NE(all.find("Initiator: 10.0.0.9"), std::string::npos) << all;
    EXPECT_NE(all.find("Num Names: 3"), std::string::npos) << all;
    EXPECT_NE(all.find("IP Address: 10.0.0.6"), std::string::npos) << all;
    // The filter selects just packets with a decoding problem, so an empty result means that
    // tshark had none to report.
    EXPECT_EQ(tshark(msgs, "_ws.malformed || _ws.expert.severity >= warning"), "");
}

} // namespace
