// Record kinds: wire and in-memory sizes of every kind, the field moves of the kinds whose forms
// differ, the variable kind 30 and its bounded unpacking.
#include "core/ozkintel.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Checks the record conversions from outside by filling target buffers with this sentinel and
// looking at what a call changed. A table of sizes drives one test through the fixed kinds; single
// tests then follow named fields, byte order and gaps for kinds whose two forms differ. Kind 30 is
// tested apart, because its size depends on its content. The method only works if source bytes
// never equal the sentinel at the end of a record, which pattern takes care of.
constexpr unsigned char FILL = 0xEE;

// How many bytes of a sentinel-filled buffer a call wrote (the last changed byte + 1).
size_t extent(const std::vector<unsigned char> &buf) {
    // Scans from the end, so it finds an overrun or a short write but not a gap in the middle.
    size_t n = buf.size();
    while (n > 0 && buf[n - 1] == FILL)
        n--;
    return n;
}

// A source record whose every byte is set and none is FILL.
std::vector<unsigned char> pattern(size_t n) {
    // Values run from 1 to 200 and start over, so they stay below the sentinel, which is 238.
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (unsigned char)(1 + i % 200);
    return v;
}

struct Sizes {
    int kind;
    size_t wire, mem;
    bool unpacks;
};

// Kind 30 is missing because it has no fixed size. The last column is false for kinds that can
// only be packed.
const Sizes sizes[] = {
    {1, 30, 30, true},   {2, 38, 38, true},   {3, 6, 8, true},     {4, 4, 4, true},
    {5, 16, 16, true},   {6, 75, 77, true},   {7, 18, 18, true},   {8, 73, 73, true},
    {9, 37, 40, true},   {10, 12, 12, true},  {11, 2, 2, true},    {12, 6, 6, true},
    {13, 6, 6, true},    {14, 4, 4, true},    {15, 8, 8, true},    {16, 10, 10, true},
    {17, 8, 8, true},    {18, 14, 14, true},  {19, 16, 16, true},  {20, 8, 8, true},
    {21, 14, 14, true},  {22, 16, 16, true},  {23, 10, 10, true},  {24, 12, 12, true},
    {25, 8, 8, true},    {26, 8, 8, true},    {27, 8, 8, true},    {28, 8, 8, true},
    {29, 8, 8, true},    {31, 44, 46, true},  {32, 16, 18, false}, {33, 1058, 1060, false},
    {34, 14, 14, false}, {35, 26, 28, false}, {36, 81, 89, true},
};

TEST(OzkIntel, SizesOfEveryKind) {
    for (const auto &s : sizes) {
        SCOPED_TRACE(s.kind);
        // The 16 spare bytes catch a write past the end of the record without leaving the buffer.
        std::vector<unsigned char> mem = pattern(s.mem), wire(s.wire + 16, FILL);
        OZKintel_pack(mem.data(), s.kind, wire.data());
        EXPECT_EQ(extent(wire), s.wire);

        std::vector<unsigned char> src = pattern(s.wire), out(s.mem + 16, FILL);
        OZKintel_unpack(src.data(), s.kind, out.data());
        // Unpacking a pack-only kind must leave the buffer entirely alone.
        EXPECT_EQ(extent(out), s.unpacks ? s.mem : 0u);

        // The bounded form agrees and refuses one byte short of either size.
        std::vector<unsigned char> out2(s.mem + 16, FILL);
        EXPECT_EQ(OZKintel_unpack_n(src.data(), s.wire, s.kind, out2.data(), s.mem),
                  s.unpacks ? 0 : -1);
        // Compares whole buffers, so gaps between fields must be left alone by both calls too.
        EXPECT_EQ(out2, out);
        if (s.unpacks) {
            // Used for both refusals: one buffer still full of the sentinel afterwards shows that
            // neither wrote a part.
            std::vector<unsigned char> out3(s.mem + 16, FILL);
            EXPECT_EQ(OZKintel_unpack_n(src.data(), s.wire - 1, s.kind, out3.data(), s.mem), -1);
            EXPECT_EQ(OZKintel_unpack_n(src.data(), s.wire, s.kind, out3.data(), s.mem - 1), -1);
            EXPECT_EQ(extent(out3), 0u);
        }
    }
}

TEST(OzkIntel, KindsOutsideTheRangeWriteNothing) {
    std::vector<unsigned char> src = pattern(64), out(64, FILL);
    // 0 and 37 are the nearest values on either side of the valid range.
    for (int kind : {0, 37, -1, 1000}) {
        OZKintel_pack(src.data(), kind, out.data());
        OZKintel_unpack(src.data(), kind, out.data());
        EXPECT_EQ(OZKintel_unpack_n(src.data(), 64, kind, out.data(), 64), -1);
        EXPECT_EQ(extent(out), 0u);
    }
}

TEST(OzkIntel, Kind9TransactionWords) {
    SmbTransWords w;
    memset(&w, 0, sizeof w);
    w.wordcount = 17;
    w.tdscnt = 0x1234;
    w.flags = 0xBEEF;
    w.timeout = 0x11223344;
    w.dsoff = 0x0058;
    w.suwcnt = 3;
    w.setup[0] = 1;
    w.setup[1] = 7;
    w.setup[2] = 2;
    w.bcc = 0x0102;
    unsigned char wire[37];
    OZKintel_pack(&w, 9, wire);
    EXPECT_EQ(wire[0], 17);
    EXPECT_EQ(wire[3] | wire[4] << 8, 0x1234);
    EXPECT_EQ(wire[11] | wire[12] << 8, 0xBEEF);
    // The lowest byte comes first: 0x44 at 13, up to 0x11 at 16.
    EXPECT_EQ(wire[13], 0x44);
    EXPECT_EQ(wire[16], 0x11);
    EXPECT_EQ(wire[25] | wire[26] << 8, 0x58);
    EXPECT_EQ(wire[27], 3);
    EXPECT_EQ(wire[29], 1);
    EXPECT_EQ(wire[31], 7);
    EXPECT_EQ(wire[33], 2);
    EXPECT_EQ(wire[35] | wire[36] << 8, 0x0102);
    SmbTransWords back;
    // Needed for the comparison of whole structures below: unpacking doesn't write the gap bytes,
    // so they must be zero in both.
    memset(&back, 0, sizeof back);
    OZKintel_unpack(wire, 9, &back);
    EXPECT_EQ(memcmp(&back, &w, sizeof w), 0);
}

TEST(OzkIntel, Kind36BrowserAnnouncement) {
    BrowseAnnounceRecord b;
    memset(&b, 0, sizeof b);
    b.opcode = 1;
    b.updatecount = 0;
    b.periodicity = 720000;
    strcpy(b.servername, "OZKSRV");
    b.osmajor = 4;
    b.osminor = 0;
    b.type = 0x00011203;
    b.browserversion = 0xAA55010F;
    strcpy(b.comment, "comment");
    unsigned char wire[81];
    OZKintel_pack(&b, 36, wire);
    EXPECT_EQ(wire[0], 1);
    EXPECT_EQ(wire[1], 0);
    // 720000 fits in three bytes, so the fourth, at 5, isn't needed here.
    EXPECT_EQ(wire[2] | wire[3] << 8 | wire[4] << 16, 720000);
    EXPECT_STREQ((const char *)wire + 6, "OZKSRV");
    EXPECT_EQ(wire[22], 4);
    // The version number with its lowest byte first.
    const unsigned char ver[] = {0x0F, 0x01, 0x55, 0xAA};
    EXPECT_EQ(memcmp(wire + 28, ver, 4), 0);
    EXPECT_STREQ((const char *)wire + 32, "comment");
    BrowseAnnounceRecord back;
    // Zeroed like b, because the gaps in this record aren't unpacked either.
    memset(&back, 0, sizeof back);
    OZKintel_unpack(wire, 36, &back);
    EXPECT_EQ(memcmp(&back, &b, sizeof b), 0);
}

TEST(OzkIntel, Kind6OpcodeAndHostAnnouncement) {
    HostAnnounce h;
    memset(&h, 0, sizeof h);
    h.opcode = 0x0001;
    h.body.type = 0x0000A003;
    h.body.major = 4;
    h.body.minor = 2;
    h.body.periodicity = 0x3039;
    strcpy(h.body.text, "SRV");
    unsigned char wire[75];
    OZKintel_pack(&h, 6, wire);
    EXPECT_EQ(wire[0], 1);
    EXPECT_EQ(wire[1], 0);
    // The body is one block of 73 bytes in both forms; it only moves up to follow the two-byte
    // opcode directly.
    EXPECT_EQ(memcmp(wire + 2, &h.body, 73), 0);
}

TEST(OzkIntel, Kind31WidensTheFirstField) {
    unsigned char wire[44];
    for (int i = 0; i < 44; i++)
        wire[i] = (unsigned char)(i + 1);
    ReplMessage m;
    // Set to nonzero bytes so that the opcode test proves the clearing: without it the value would
    // be 0xCCCC0201, not 0x0201.
    memset(&m, 0xCC, sizeof m);
    OZKintel_unpack(wire, 31, &m);
    EXPECT_EQ(m.opcode, 0x0201u);
    EXPECT_EQ(memcmp(m.names, wire + 2, 32), 0);
    // Wire bytes 42 and 43 hold 43 and 44, as each byte is its index plus one.
    EXPECT_EQ(m.words[4], 43 | 44 << 8);
}

TEST(OzkIntel, Kind33UnpackLeavesTheRecord) {
    std::vector<unsigned char> wire = pattern(1058), out(1060, FILL);
    OZKintel_unpack(wire.data(), 33, out.data());
    EXPECT_EQ(extent(out), 0u);
}

TEST(OzkIntel, Kind30DriverData) {
    // Length 44: packed as 41 with one driver byte.
    std::vector<unsigned char> mem(60, 0);
    // The other three bytes of the length are zero already, so the low byte alone sets it.
    mem[0] = 44;
    mem[4] = 9;
    memcpy(mem.data() + 8, "LaserJet", 8);
    // Driver data starts at 40. The values run from 200 to 219 and so never match the sentinel.
    for (int i = 40; i < 60; i++)
        mem[i] = (unsigned char)(0xA0 + i);
    std::vector<unsigned char> wire(80, FILL);
    OZKintel_pack(mem.data(), 30, wire.data());
    EXPECT_EQ(extent(wire), 41u);
    EXPECT_EQ(wire[0], 41);
    EXPECT_EQ(wire[40], 0xA0 + 40);

    // Length 60: 20 driver bytes, and back.
    mem[0] = 60;
    // Without a fresh fill, bytes of the first packing could hide a short write by the second.
    std::fill(wire.begin(), wire.end(), FILL);
    OZKintel_pack(mem.data(), 30, wire.data());
    EXPECT_EQ(extent(wire), 60u);
    EXPECT_EQ(wire[0], 60);
    std::vector<unsigned char> back(80, FILL);
    EXPECT_EQ(OZKintel_unpack_n(wire.data(), 60, 30, back.data(), 60), 0);
    EXPECT_EQ(extent(back), 60u);
    EXPECT_EQ(memcmp(back.data(), mem.data(), 60), 0);

    // The unbounded call writes nothing for kind 30; a short arrival or room writes nothing.
    std::vector<unsigned char> none(80, FILL);
    OZKintel_unpack(wire.data(), 30, none.data());
    EXPECT_EQ(extent(none), 0u);
    // The record needs 60 bytes: first too few arrive, then the room is one short, and last not
    // even the length is complete.
    EXPECT_EQ(OZKintel_unpack_n(wire.data(), 50, 30, none.data(), 80), -1);
    EXPECT_EQ(OZKintel_unpack_n(wire.data(), 60, 30, none.data(), 59), -1);
    EXPECT_EQ(OZKintel_unpack_n(wire.data(), 3, 30, none.data(), 80), -1);
    EXPECT_EQ(extent(none), 0u);

    // A wire length of 41 or less carries one driver byte.
    std::vector<unsigned char> small(41, 0);
    small[0] = 7;
    small[40] = 0x5A;
    std::vector<unsigned char> out(64, FILL);
    EXPECT_EQ(OZKintel_unpack_n(small.data(), 41, 30, out.data(), 41), 0);
    EXPECT_EQ(extent(out), 41u);
    // The length comes back as 7, not raised to 41, though 41 bytes were copied.
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[40], 0x5A);
}

} // namespace
