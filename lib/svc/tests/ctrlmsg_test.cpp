/*
 * Checks the byte layout of control messages, client records and refusal replies, along with the
 * sequence, flag and name-cleaning rules that go with them. Expected bytes are written out or
 * built by hand, not taken from the packing code, so a mistake made alike in pack and unpack still
 * shows. Output buffers are often filled with 0xAA first, which exposes bytes the code under test
 * leaves unwritten. The tests share no state and can run in any order.
 */
#include "svc/ctrlmsg.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

TEST(CtrlMessage, PacksLittleEndianFieldByField) {
    CtrlMessage m = {CTRLMSG_REQUEST, 7, 65000, _mcp_TRANSONE, 0x01020304, -1, 0x11223344, 9};
    unsigned char b[CTRLMSG_SIZE];
    CtrlMessage_pack(&m, b);
    // Each field takes four bytes, low byte first: 65000 is 0xFDE8 and becomes E8 FD 00 00, and -1
    // becomes four FF bytes.
    const unsigned char want[CTRLMSG_SIZE] = {
        0xFE, 0xFF, 0xFF, 0xFF, 7,    0,    0,    0,    0xE8, 0xFD, 0,    0,    7, 0, 0, 0,
        0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x44, 0x33, 0x22, 0x11, 9, 0, 0, 0};
    EXPECT_EQ(0, memcmp(b, want, sizeof b));
    CtrlMessage u;
    CtrlMessage_unpack(b, &u);
    EXPECT_EQ(0, memcmp(&m, &u, sizeof m));
}

// 65000 is the last number before the wrap, and a zero or negative start also leads to 1.
TEST(CtrlMessage, SequenceWrapsToOneNeverZero) {
    EXPECT_EQ(2, CtrlMessage_nextseq(1));
    EXPECT_EQ(1, CtrlMessage_nextseq(65000));
    EXPECT_EQ(1, CtrlMessage_nextseq(0));
    EXPECT_EQ(1, CtrlMessage_nextseq(-5));
}

// The three answers are independent: _mcp_OPENPIPE sets only the server wait. srv_mcp_send can
// also give 2, so the values are compared as numbers, not as true or false. Types outside the
// range, such as -1 and 1000, must give 0.
TEST(CtrlMessage, FlagTables) {
    struct Row {
        int type, ctrl_reply, srv_wait, srv_send;
    } rows[] = {
        {_mcp_DROPAVC, 0, 0, 0},
        {_mcp_CANILINK, 1, 1, 0},
        {_mcp_ADMCLOSE, 1, 1, 1},
        {_mcp_OPENPIPE, 0, 1, 0},
        {_mcp_ECHO, 0, 1, 1},
        {_mcp_RPCENUM, 1, 1, 2},
        {_mcp_GETALLLINKS, 1, 1, 0},
        {37, 0, 0, 0},
        {38, 0, 0, 0},
        {-1, 0, 0, 0},
        {1000, 0, 0, 0},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.ctrl_reply, ctrl_mcp_reply(r.type)) << r.type;
        EXPECT_EQ(r.srv_wait, srv_mcp_wait(r.type)) << r.type;
        EXPECT_EQ(r.srv_send, srv_mcp_send(r.type)) << r.type;
    }
}

// raw16 must hold at least 16 bytes, because that many are copied whatever its length.
std::string clean(const std::string &raw16) {
    unsigned char raw[16];
    memcpy(raw, raw16.data(), 16);
    char out[17];
    ClientRecord_cleanname(raw, out);
    EXPECT_EQ('\0', out[16]);
    return out;
}

// NULs count as blanks and trailing blanks are dropped, but one character stays, so an all-blank
// name gives a single space. A nonblank last byte keeps everything before it. The explicit lengths
// keep embedded NULs in the strings.
TEST(ClientRecord, NameCleaning) {
    struct Row {
        std::string raw, want;
    } rows[] = {
        {std::string("CLIENT1        ") + '\0', "CLIENT1"},
        {std::string(16, ' '), " "},
        {std::string(16, '\0'), " "},
        {std::string("AB\0\0CD         ", 15) + '\0', "AB  CD"},
        {std::string("CLIENT1        X"), "CLIENT1        X"},
        {std::string("CLIENT1\0\0\0\0\0\0\0\0\x03", 16), "CLIENT1        \x03"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.want, clean(r.raw));
}

TEST(ClientRecord, PackLayoutAndDeviceCut) {
    ClientRecord r = {};
    strcpy(r.name, "CLIENT1");
    memset(r.devname, 'D', CLIENTRECORD_DEVLEN);
    r.netnum = 3;
    r.negread = 1;
    r.dialect_pos = 4;
    r.dialect_index = 5;
    r.ripl = 1;
    r.pid = 0xBEEF;
    r.mid = 0x1234;
    unsigned char b[CLIENTRECORD_SIZE];
    memset(b, 0xAA, sizeof b);
    ClientRecord_pack(&r, b);
    EXPECT_EQ(0, memcmp(b, "CLIENT1\0\0\0\0\0\0\0\0\0\0", 17));
    for (int i = 17; i < 67; i++)
        EXPECT_EQ('D', b[i]) << i;
    EXPECT_EQ(0, b[67]);
    EXPECT_EQ(3, b[68]);
    EXPECT_EQ(1, b[72]);
    EXPECT_EQ(4, b[73]);
    EXPECT_EQ(5, b[74]);
    EXPECT_EQ(1, b[76]);
    for (int i = 80; i < 84; i++)
        EXPECT_EQ(0, b[i]);
    EXPECT_EQ(0xEF, b[84]);
    EXPECT_EQ(0x12, b[87]);
    ClientRecord u;
    ASSERT_EQ(-1, ClientRecord_unpack(b, &u)); // device name fills all 50 bytes: no NUL
    // Byte 66 is the last of the device field (17 + 49), so a NUL there leaves 49 characters and
    // unpacking succeeds.
    b[66] = 0;
    ASSERT_EQ(0, ClientRecord_unpack(b, &u));
    EXPECT_STREQ("CLIENT1", u.name);
    EXPECT_EQ(49u, strlen(u.devname));
    EXPECT_EQ(0xBEEF, u.pid);
    memset(b, 'N', 17);
    EXPECT_EQ(-1, ClientRecord_unpack(b, &u)); // name not terminated
}

// Flags go in bytes 10 and 11 only if the request reaches that far. Bytes 24 to 31 get distinct
// values, so a shifted copy in the reply would show.
std::string negotiate_request(uint16_t flags2, int len) {
    std::string r(len, '\0');
    if (len >= 12) {
        r[10] = (char)(flags2 & 0xFF);
        r[11] = (char)(flags2 >> 8);
    }
    for (int i = 24; i < 32 && i < len; i++)
        r[i] = (char)(0x30 + i);
    return r;
}

TEST(Refusal, Matrix) {
    struct Row {
        uint32_t status;
        int cls, code;
        uint16_t flags2;
        int len;
    } rows[] = {
        {0xC00000CF, 2, 4, 0x4000, 40},  {0xC00000CF, 2, 4, 0, 40},
        {0xC00000D0, 2, 89, 0xC801, 40}, {0xC00000D0, 2, 89, 0x0001, 40},
        {0xC00000D0, 2, 89, 0x4000, 31}, {0xC00000D0, 2, 89, 0x4000, 11},
        {0xC00000D0, 2, 89, 0x4000, 0},
    };
    for (const Row &r : rows) {
        std::string req = negotiate_request(r.flags2, r.len);
        unsigned char out[REFUSAL_SIZE];
        memset(out, 0xAA, sizeof out);
        ctrl_refusal(out, (const unsigned char *)req.data(), r.len, r.status, r.cls, r.code);
        unsigned char want[REFUSAL_SIZE] = {0xFF, 'S', 'M', 'B', 0x72};
        // The status form needs both the 0x4000 bit and a request long enough to hold the flags.
        // 0xC00000D0 is then stored as D0 00 00 C0; otherwise class 2 and code 89 give 02 00 59
        // 00.
        bool nt = r.len >= 12 && (r.flags2 & 0x4000);
        if (nt) {
            want[5] = (unsigned char)r.status;
            want[6] = (unsigned char)(r.status >> 8);
            want[7] = (unsigned char)(r.status >> 16);
            want[8] = (unsigned char)(r.status >> 24);
            want[11] = 0x40;
        } else {
            want[5] = (unsigned char)r.cls;
            want[7] = (unsigned char)r.code;
        }
        want[9] = 0x80;
        // A 31-byte request still gets the status form, but these eight bytes stay zero because
        // they are copied only when all are present.
        if (r.len >= 32)
            for (int i = 24; i < 32; i++)
                want[i] = (unsigned char)(0x30 + i);
        want[32] = 1;
        want[33] = want[34] = 0xFF;
        EXPECT_EQ(0, memcmp(out, want, sizeof want)) << r.len << " " << r.flags2;
    }
}

// In the second reply, byte 8 would be 0xC0 if the status form had carried over from the first
// call.
TEST(Refusal, NtThenDosCarriesNoStatus) {
    std::string nt = negotiate_request(0x4000, 40), dos = negotiate_request(0, 40);
    unsigned char a[REFUSAL_SIZE], b[REFUSAL_SIZE];
    ctrl_refusal(a, (const unsigned char *)nt.data(), 40, 0xC00000D0, 2, 89);
    ctrl_refusal(b, (const unsigned char *)dos.data(), 40, 0xC00000D0, 2, 89);
    EXPECT_EQ(0x40, a[11]);
    EXPECT_EQ(0, b[10]);
    EXPECT_EQ(0, b[11]);
    EXPECT_EQ(2, b[5]);
    EXPECT_EQ(89, b[7]);
    EXPECT_EQ(0, b[8]);
}

} // namespace
