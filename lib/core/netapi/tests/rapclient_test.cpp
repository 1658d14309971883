// The RAP client engine and the share and server calls over the transaction seam: requests as
// packed, replies (well-formed and hostile) as converted into native records.
#include "core/netapi.h"

#include "core/lmaccess.h"
#include "core/lmsvc.h"

#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

// What the last transaction sent, and the reply the next one gives.
struct Fake {
    int calls = 0;
    std::string server;
    Bytes params, data;
    // The reply sizes the client offered, from which tests read how much room it reserved for
    // parameters and data.
    unsigned rpsize = 0, rdsize = 0;
    // Result of the transaction itself, as distinct from the status word inside the reply
    // parameters.
    int rc = 0;
    Bytes rparams, rdata;
    std::vector<unsigned> apis;     // every call's API number
    std::vector<unsigned> statuses; // when set, the status of each call in turn
} fake;

// Stands in for the transport through rap_transact_hook. It records the request before deciding on
// the reply, so a test can inspect what was sent even when the call fails. Null and empty send
// data both end up as an empty string.
int fake_transact(const char *server, const void *params, uint16_t plen, const void *data,
                  uint16_t dlen, void *rparams, uint16_t rpsize, uint16_t *rplen, void *rdata,
                  uint16_t rdsize, uint16_t *rdlen) {
    fake.calls++;
    fake.server = server;
    fake.params.assign((const char *)params, plen);
    fake.data.assign(data ? (const char *)data : "", data ? dlen : 0);
    fake.rpsize = rpsize;
    fake.rdsize = rdsize;
    fake.apis.push_back(fake.params.size() >= 2
                            ? (unsigned char)fake.params[0] | (unsigned char)fake.params[1] << 8
                            : 0);
    // Scripted statuses overwrite the first two bytes of rparams, so reply() must have run first
    // to give those bytes a place. Once the list is used up, the last status written stays in
    // force.
    if (!fake.statuses.empty()) {
        unsigned st = fake.statuses.front();
        fake.statuses.erase(fake.statuses.begin());
        fake.rparams[0] = (char)(st & 0xFF);
        fake.rparams[1] = (char)(st >> 8);
    }
    // A failed transaction leaves the reply buffers and their lengths untouched.
    if (fake.rc)
        return fake.rc;
    // The reply is cut to the sizes the client offered, so an oversized canned reply reaches it
    // truncated.
    size_t np = std::min<size_t>(fake.rparams.size(), rpsize);
    memcpy(rparams, fake.rparams.data(), np);
    *rplen = (uint16_t)np;
    size_t nd = std::min<size_t>(fake.rdata.size(), rdsize);
    // With nothing to copy, rdata may be null, which memcpy does not accept even for a length of
    // 0.
    if (nd)
        memcpy(rdata, fake.rdata.data(), nd);
    *rdlen = (uint16_t)nd;
    return 0;
}

// Low byte first; bits above the 16th are dropped, which w32 relies on for its halves.
Bytes w16(unsigned v) {
    return Bytes{(char)(v & 0xFF), (char)(v >> 8)};
}
Bytes w32(uint32_t v) {
    return w16(v & 0xFFFF) + w16(v >> 16);
}
// Pads with NULs to exactly n bytes. A longer text is cut and then has no terminator, so expected
// values must leave room for one where the field needs it.
Bytes fixed(const std::string &s, size_t n) {
    Bytes b = s;
    b.resize(n, 0);
    return b;
}
Bytes sz(const std::string &s) {
    return s + Bytes(1, 0);
}

// The request block: api, the two descriptors, the parameters, the auxiliary descriptor.
Bytes request(unsigned api, const std::string &p, const std::string &d, const Bytes &args) {
    // An absent descriptor is written as an empty string, so its NUL is still there. Callers
    // append the auxiliary descriptor themselves, after the arguments.
    return w16(api) + sz(p) + sz(d) + args;
}

// Every test starts from a cleared fake and sends through it; the hook is removed afterwards so
// that no later test uses it by accident. A test that finds fake.calls at 0 has shown that the
// arguments were refused locally.
class RapClient : public ::testing::Test {
protected:
    void SetUp() override {
        fake = Fake{};
        rap_transact_hook = fake_transact;
    }
    void TearDown() override { rap_transact_hook = nullptr; }
    // Sets the reply that all following calls get until it is replaced. The parameters open with
    // the status and the converter, then the words for the reply letters in descriptor order. The
    // call count and the recorded request are kept, so tests that count again reset fake.calls
    // themselves.
    void reply(unsigned status, unsigned conv, const Bytes &words, const Bytes &data) {
        fake.rparams = w16(status) + w16(conv) + words;
        fake.rdata = data;
    }
};

// Two share_info_1 records on the wire with their remarks behind them.
Bytes two_shares(unsigned conv) {
    // A wire record is 13 + 1 + 2 + 4 = 20 bytes, so the remarks start at 40, and "ipc" follows
    // the 6 bytes of "files" at 46. The server's offsets are raised by the converter, which the
    // client has to subtract again.
    Bytes recs = fixed("DISK", 13) + Bytes(1, 0) + w16(0) + w32(40 + conv) + fixed("IPC$", 13) +
                 Bytes(1, 0) + w16(3) + w32(46 + conv);
    return recs + sz("files") + sz("ipc");
}

TEST_F(RapClient, ShareEnumLevel1PlacesRecordsThenRemarks) {
    // The second pass uses a non-zero converter: "files" is then announced at 40 + 0x1234 but
    // still lies at 40 in the data.
    for (unsigned conv : {0u, 0x1234u}) {
        reply(0, conv, w16(2) + w16(2), two_shares(conv));
        alignas(8) char buf[200];
        memset(buf, 0x55, sizeof buf);
        uint16_t read = 9, total = 9;
        ASSERT_EQ(NetShareEnum("\\\\SRV", 1, buf, sizeof buf, &read, &total), 0u);
        EXPECT_EQ(fake.params, request(0, "WrLeh", "B13BWz", w16(1) + w16(sizeof buf)));
        // Status, converter and the two counts for "e" and "h", 2 bytes apiece.
        EXPECT_EQ(fake.rpsize, 8u);
        EXPECT_EQ(read, 2);
        EXPECT_EQ(total, 2);
        auto *s = (share_info_1 *)buf;
        EXPECT_STREQ(s[0].shi1_netname, "DISK");
        EXPECT_EQ(s[1].shi1_type, 3);
        ASSERT_NE(s[0].shi1_remark, nullptr);
        ASSERT_NE(s[1].shi1_remark, nullptr);
        EXPECT_STREQ(s[0].shi1_remark, "files");
        EXPECT_STREQ(s[1].shi1_remark, "ipc");
        // Native records are larger than wire records where pointers take 8 bytes, so strings must
        // be moved behind the native records, not left at their wire offsets.
        for (auto *p : {s[0].shi1_remark, s[1].shi1_remark}) {
            EXPECT_GE(p, buf + 2 * sizeof(share_info_1));
            EXPECT_LT(p, buf + sizeof buf);
        }
    }
}

TEST_F(RapClient, DescriptorsTooLongNeverSend) {
    // With the API number and the two NULs these descriptors take 2 + 201 + 160 = 363 bytes. No
    // arguments are passed for the 200 letters, so the length has to be judged before an argument
    // is fetched.
    std::string p(200, 'W'), d(159, 'B');
    EXPECT_EQ(NetRemoteApi(1, p.c_str(), d.c_str(), nullptr, 0, 0, "\\\\SRV"), 2140u);
    EXPECT_EQ(fake.calls, 0);
}

TEST_F(RapClient, NullPointersSendO) {
    reply(0, 0, "", "");
    ASSERT_EQ(NetRemoteApi(50, "zb4WghiD", nullptr, nullptr, 0, 0, "\\\\SRV", (const char *)nullptr,
                           (const void *)nullptr, 7u, (void *)nullptr, (uint16_t *)nullptr,
                           (uint32_t *)nullptr, (uint32_t)0x01020304),
              0u);
    // Each null pointer turns its letter into "O" and adds no bytes, while the count behind it
    // stays: "b4" becomes "O4". The plain values 7 and 0x01020304 still travel, in order.
    EXPECT_EQ(fake.params, request(50, "OO4WOOOD", "", w16(7) + w32(0x01020304)));
    // Null receive pointers reserve no reply space either, which leaves just the status and the
    // converter.
    EXPECT_EQ(fake.rpsize, 4u);
}

TEST_F(RapClient, ReplyWordsFollowTheDescriptor) {
    // The values are packed without alignment: h at offset 4, the three g bytes at 6 and i at 9,
    // so the client cannot read them in place as a struct.
    reply(0, 0, w16(0x1111) + Bytes("\x01\x02\x03", 3) + w32(0xA0B0C0D0), "");
    uint16_t h = 0;
    unsigned char g[3] = {};
    uint32_t i = 0;
    ASSERT_EQ(NetRemoteApi(51, "hg3i", nullptr, nullptr, 0, 0, "\\\\SRV", &h, g, &i), 0u);
    EXPECT_EQ(fake.rpsize, 4u + 2 + 3 + 4);
    EXPECT_EQ(h, 0x1111);
    EXPECT_EQ(g[2], 3);
    EXPECT_EQ(i, 0xA0B0C0D0u);
}

// A record with three auxiliary records: packed back to back on the wire, each at its own
// rounded place in memory.
struct Main {
    char name[16];
    // The "N" of the descriptor: how many auxiliary records follow this one.
    uint16_t n;
};
struct Aux {
    char name[21];
};

TEST_F(RapClient, AuxiliaryRecordsPackAndUnpack) {
    // Main and the auxiliary array lie back to back; the client finds the array from the native
    // sizes passed to the call, not from the descriptors.
    alignas(8) char send[sizeof(Main) + 3 * sizeof(Aux)] = {};
    auto *m = (Main *)send;
    strcpy(m->name, "GROUP");
    m->n = 3;
    const char *names[] = {"ann", "bob", "cy"};
    for (int k = 0; k < 3; k++)
        strcpy(((Aux *)(send + sizeof(Main)))[k].name, names[k]);
    reply(0, 0, "", "");
    // "s" and "T" add nothing to the parameter block: the buffer leaves as data and its length
    // only bounds what is read. The auxiliary descriptor closes the block.
    ASSERT_EQ(NetRemoteApi(60, "sT", "B16N", "B21", sizeof(Main), sizeof(Aux), "\\\\SRV", send,
                           (unsigned)sizeof send),
              0u);
    Bytes wire =
        fixed("GROUP", 16) + w16(3) + fixed("ann", 21) + fixed("bob", 21) + fixed("cy", 21);
    EXPECT_EQ(fake.data, wire);
    EXPECT_EQ(fake.params, request(60, "sT", "B16N", "") + sz("B21"));

    // The same bytes are now used as a reply, so packing and unpacking are checked against one
    // wire image.
    reply(0, 0, w16(1), wire);
    alignas(8) char buf[200];
    uint16_t read = 0;
    ASSERT_EQ(NetRemoteApi(61, "rLe", "B16N", "B21", sizeof(Main), sizeof(Aux), "\\\\SRV", buf,
                           (unsigned)sizeof buf, &read),
              0u);
    EXPECT_EQ(read, 1);
    EXPECT_EQ(((Main *)buf)->n, 3);
    EXPECT_STREQ(((Aux *)(buf + sizeof(Main)))[2].name, "cy");
}

TEST_F(RapClient, AuxiliaryDescriptorHoldingNIsRefused) {
    char buf[64];
    // An auxiliary record with a count of its own would need a third level of records, which the
    // call refuses with 2140 before sending.
    EXPECT_EQ(NetRemoteApi(61, "rL", "B16N", "B21N", 18, 23, "\\\\SRV", buf, 64u), 2140u);
    EXPECT_EQ(fake.calls, 0);
}

TEST_F(RapClient, BufferBelowOneRecord) {
    reply(0, 0, w16(2) + w16(2), two_shares(0));
    alignas(8) char buf[sizeof(share_info_1) - 1];
    // read starts at 7 to show that the failure clears the count and does not leave the caller an
    // old one.
    uint16_t read = 7, total = 0;
    EXPECT_EQ(NetShareEnum("\\\\SRV", 1, buf, sizeof buf, &read, &total), 2123u);
    EXPECT_EQ(read, 0);
}

TEST_F(RapClient, VariableDataThatDoNotFitGiveNullPointers) {
    reply(0, 0, w16(2) + w16(2), two_shares(0));
    // Six bytes remain behind the two records. "files" alone would fill them exactly, but the two
    // remarks together need 10, and then neither is placed.
    alignas(8) char buf[2 * sizeof(share_info_1) + 6];
    uint16_t read = 0, total = 0;
    // The status is 234 although the server reported success, because the shortage arises in the
    // conversion.
    EXPECT_EQ(NetShareEnum("\\\\SRV", 1, buf, sizeof buf, &read, &total), 234u);
    EXPECT_EQ(read, 2);
    auto *s = (share_info_1 *)buf;
    EXPECT_STREQ(s[1].shi1_netname, "IPC$");
    EXPECT_EQ(s[0].shi1_remark, nullptr);
    EXPECT_EQ(s[1].shi1_remark, nullptr);
}

TEST_F(RapClient, ReceiveLengthAbove16BitsTakesTheMost) {
    reply(0, 0, w16(2) + w16(2), two_shares(0));
    std::vector<char> big(65536 + 100);
    uint16_t read = 0, total = 0;
    ASSERT_EQ(NetRemoteApi(0, "WrLeh", "B13BWz", nullptr, sizeof(share_info_1), 0, "\\\\SRV", 1u,
                           big.data(), 65536u + 100, &read, &total),
              0u);
    // The length travels as a 16-bit word, so 65636 is sent as 0xFFFF. Plain truncation would have
    // given 100.
    EXPECT_EQ(fake.params, request(0, "WrLeh", "B13BWz", w16(1) + w16(0xFFFF)));
    EXPECT_EQ(fake.rdsize, 0xFFFFu);
    EXPECT_EQ(read, 2);
}

TEST_F(RapClient, ServersBufTooSmallConvertsNothingButStoresCounts) {
    // The reply data hold two well-formed records, but with status 2123 the count of 0 is what the
    // caller gets. The total of 5 is still stored so that the caller can size its next buffer.
    reply(2123, 0, w16(0) + w16(5), two_shares(0));
    alignas(8) char buf[100];
    memset(buf, 0x55, sizeof buf);
    uint16_t read = 9, total = 0;
    EXPECT_EQ(NetRemoteApi(0, "WrLeh", "B13BWz", nullptr, sizeof(share_info_1), 0, "\\\\SRV", 1u,
                           buf, (unsigned)sizeof buf, &read, &total),
              2123u);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(total, 5);
}

TEST_F(RapClient, BadNetPathOnThisServerIsTransactConfig) {
    // A transaction failure, not a server status. Without a server name, null or empty, 53 is
    // turned into 2114; with a name it is passed on unchanged.
    fake.rc = 53;
    EXPECT_EQ(NetShareDel(nullptr, "X", 0), 2114u);
    EXPECT_EQ(NetShareDel("", "X", 0), 2114u);
    EXPECT_EQ(NetShareDel("\\\\SRV", "X", 0), 53u);
    EXPECT_EQ(fake.server, "\\\\SRV");
}

TEST_F(RapClient, ServerNames) {
    reply(0, 0, "", "");
    // Longer than 30 characters: refused rather than cut to a name that may be another's.
    std::string longest = "\\\\" + std::string(28, 'A');
    // The two backslashes and 28 letters make 30, the longest name let through; this one has 31.
    EXPECT_EQ(NetShareDel((longest + "B").c_str(), "X", 0), 2351u);
    EXPECT_EQ(fake.calls, 0);
    EXPECT_EQ(NetShareDel(longest.c_str(), "X", 0), 0u);
    EXPECT_EQ(fake.server, longest);
}

// Code-set conversion of names and strings both ways; a text that begins with 0xB1 is left.
TEST_F(RapClient, TextsAreConvertedBetweenCodeSets) {
    // The second record's name and remark begin with the pattern.
    Bytes recs = fixed("\x82t\x82", 13) + Bytes(1, 0) + w16(0) + w32(40) + fixed("\xB1\x82", 13) +
                 Bytes(1, 0) + w16(0) + w32(42);
    // The remarks follow the 40 bytes of records: the first takes 2 bytes with its NUL, so the
    // second starts at 42.
    reply(0, 0, w16(2) + w16(2), recs + Bytes("\x82\x00", 2) + Bytes("\xB1\x82\x00", 3));
    alignas(8) char buf[200];
    uint16_t read = 0, total = 0;
    ASSERT_EQ(NetShareEnum("\\\\SRV", 1, buf, sizeof buf, &read, &total), 0u);
    auto *s = (share_info_1 *)buf;
    // 0x82 on the wire is 0xE9 in the native record, in fixed fields as well as in pointed-to
    // strings.
    EXPECT_STREQ(s[0].shi1_netname, "\xE9t\xE9");
    EXPECT_STREQ(s[0].shi1_remark, "\xE9");
    // The leading 0xB1 keeps the whole text as it is, including the 0x82 that would otherwise
    // change.
    EXPECT_STREQ(s[1].shi1_netname, "\xB1\x82");
    EXPECT_STREQ(s[1].shi1_remark, "\xB1\x82");

    reply(0, 0, "", "");
    alignas(8) share_info_2 si{};
    strcpy(si.shi2_netname, "\xE9");
    char remark[] = "\xE9x";
    si.shi2_remark = remark;
    ASSERT_EQ(NetShareAdd("\\\\SRV", 2, (const char *)&si, sizeof si), 0u);
    EXPECT_EQ(fake.data.substr(0, 2), Bytes("\x82\x00", 2));
    // The level-2 wire record takes 40 bytes, so its only string starts there, converted in the
    // opposite direction.
    EXPECT_EQ(fake.data.substr(40), Bytes("\x82x\x00", 3));
}

// Send buffer: each non-null pointer field carries the offset of its data, null ones 0.
TEST_F(RapClient, SendBufferPointersAreOffsets) {
    reply(0, 0, "", "");
    alignas(8) share_info_2 si{};
    strcpy(si.shi2_netname, "NEW");
    si.shi2_type = 0;
    char path[] = "C:\\X";
    si.shi2_path = path;
    si.shi2_max_uses = 0xFFFF;
    strcpy(si.shi2_passwd, "pw");
    ASSERT_EQ(NetShareAdd("\\\\SRV", 2, (const char *)&si, sizeof si), 0u);
    EXPECT_EQ(fake.params, request(3, "WsT", "B13BWzWWWzB9B", w16(2)));
    // 13 + 1 + 2 + 4 + 2 + 2 + 2 + 4 + 9 + 1 = 40 bytes. The null remark is sent as 0 and the path
    // as 40, where its text begins.
    Bytes want = fixed("NEW", 13) + Bytes(1, 0) + w16(0) + w32(0) + w16(0) + w16(0xFFFF) + w16(0) +
                 w32(40) + fixed("pw", 9) + Bytes(1, 0) + sz("C:\\X");
    EXPECT_EQ(fake.data, want);
    // Even a buffer that lacks just the trailing pad counts as too short for the record.
    EXPECT_EQ(NetShareAdd("\\\\SRV", 2, (const char *)&si, offsetof(share_info_2, shi2_pad2)),
              2123u);
    EXPECT_EQ(NetShareAdd("\\\\SRV", 1, (const char *)&si, sizeof si), 124u);
}

// A parameter number sends that field's value alone, read from the buffer's start.
TEST_F(RapClient, ParameterNumberSendsOneField) {
    reply(0, 0, "", "");
    const char comment[] = "new comment";
    // Parameter 2 is the second field of "B22z", the string. "P" puts the number itself at the end
    // of the parameters, and no record surrounds the value in the data.
    ASSERT_EQ(NetRemoteApi(102, "zWsTP", "B22z", nullptr, 32, 0, "\\\\SRV", "grp", 1u, comment,
                           (unsigned)sizeof comment, 2u),
              0u);
    EXPECT_EQ(fake.data, sz("new comment"));
    EXPECT_EQ(fake.params, request(102, "zWsTP", "B22z", sz("grp") + w16(1) + w16(2)));

    // A string value must end within the length given; with no NUL in the 4 bytes the call is
    // refused and does not read on.
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(NetRemoteApi(102, "zWsTP", "B22z", nullptr, 32, 0, "\\\\SRV", "grp", 1u, unterminated,
                           4u, 2u),
              87u);
}

TEST_F(RapClient, ShareSetInfoChecksParameterNumbers) {
    reply(0, 0, "", "");
    // Parameter numbers count the descriptor's fields, pads included. In "B13BWzWWWzB9B" the
    // 9-byte password is therefore number 9. Level 1, "B13BWz", has four fields, so 5 does not
    // exist there.
    const char pw[9] = "secret";
    EXPECT_EQ(NetShareSetInfo("\\\\SRV", "S", 1, pw, sizeof pw, 5), 87u);
    EXPECT_EQ(NetShareSetInfo("\\\\SRV", "S", 2, pw, sizeof pw, 3), 87u);
    EXPECT_EQ(NetShareSetInfo("\\\\SRV", "S", 2, pw, sizeof pw, -1), 87u);
    EXPECT_EQ(NetShareSetInfo("\\\\SRV", "S", 2, pw, 0, 9), 2123u);
    // Parameter 0 means the whole record, for which 9 bytes are too few.
    EXPECT_EQ(NetShareSetInfo("\\\\SRV", "S", 2, pw, sizeof pw, 0), 2123u);
    EXPECT_EQ(fake.calls, 0);
    ASSERT_EQ(NetShareSetInfo("\\\\SRV", "S", 2, pw, 9, 9), 0u);
    EXPECT_EQ(fake.data, fixed("secret", 9));
    EXPECT_EQ(fake.params, request(2, "zWsTP", "B13BWzWWWzB9B", sz("S") + w16(2) + w16(9)));
}

TEST_F(RapClient, ShareGetInfoChecksTheBuffer) {
    // The remark sits at 40 and takes 8 bytes, the path at 48 takes 12, which gives the total of
    // 60 the server reports.
    Bytes rec = fixed("S", 13) + Bytes(1, 0) + w16(0) + w32(40) + w16(0) + w16(1) + w16(0) +
                w32(48) + fixed("", 9) + Bytes(1, 0);
    Bytes data = rec + sz("remark!") + sz("C:\\LONGPATH");
    alignas(8) char buf[sizeof(share_info_2)];
    uint16_t need = 0;
    reply(0, 0, w16(60), data);
    // The buffer must hold the full native record even though the reply would be a success.
    EXPECT_EQ(NetShareGetInfo("\\\\SRV", "S", 2, buf, sizeof buf - 1, &need), 2123u);
    reply(234, 0, w16(60), data);
    EXPECT_EQ(NetShareGetInfo("\\\\SRV", "S", 2, buf, sizeof buf, &need), 234u);
    // The server counts wire bytes; the caller needs native ones, so the growth of the record from
    // 40 bytes to its native size is added.
    EXPECT_EQ(need, 60 + sizeof(share_info_2) - 40);
    EXPECT_EQ(((share_info_2 *)buf)->shi2_remark, nullptr);
    EXPECT_EQ(NetShareGetInfo("\\\\SRV", "S", 3, buf, sizeof buf, &need), 124u);
}

TEST_F(RapClient, ServerGetInfoKeepsOnlyPointersThatFit) {
    // The wire record takes 16 + 1 + 1 + 4 + 4 = 26 bytes and the comment with its NUL 41 more, so
    // the server asks for 67.
    Bytes rec = fixed("IMPSRV", 16) + Bytes{5, 0} + w32(3) + w32(26);
    std::string comment(40, 'c');
    reply(0, 0, w16(26 + 41), rec + sz(comment));
    alignas(8) char buf[sizeof(server_info_1) + 10];
    uint16_t need = 0;
    // The 10 spare bytes cannot take the 41-byte comment. The fixed fields are still delivered,
    // the pointer is null, and the server's success becomes 234.
    EXPECT_EQ(NetServerGetInfo("\\\\SRV", 1, buf, sizeof buf, &need), 234u);
    auto *s = (server_info_1 *)buf;
    EXPECT_STREQ(s->sv1_name, "IMPSRV");
    EXPECT_EQ(s->sv1_version_major, 5);
    EXPECT_EQ(s->sv1_type, 3u);
    EXPECT_EQ(s->sv1_comment, nullptr);

    alignas(8) char big[sizeof(server_info_1) + 64];
    reply(0, 0, w16(26 + 41), rec + sz(comment));
    ASSERT_EQ(NetServerGetInfo("\\\\SRV", 1, big, sizeof big, &need), 0u);
    EXPECT_EQ(((server_info_1 *)big)->sv1_comment, comment);
    EXPECT_EQ(need, 26 + 41 + sizeof(server_info_1) - 26);
}

TEST_F(RapClient, ServerEnum2TurnsBufTooSmallIntoMoreData) {
    // The engine passes 2123 on as it is, as ServersBufTooSmallConvertsNothingButStoresCounts
    // shows. This call maps it to 234 and keeps the counts, here 0 of 4.
    reply(2123, 0, w16(0) + w16(4), "");
    alignas(8) char buf[64];
    uint16_t read = 5, total = 0;
    EXPECT_EQ(NetServerEnum2(nullptr, 1, buf, sizeof buf, &read, &total, 3, "DOM"), 234u);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(total, 4);
    EXPECT_EQ(fake.params,
              request(104, "WrLehDz", "B16BBDz", w16(1) + w16(64) + w32(3) + sz("DOM")));
}

TEST_F(RapClient, ParameterDescriptorErrors) {
    uint16_t h;
    // A malformed or unknown letter gives 2140. "F361" is well formed, but "F" stands for that
    // many zero bytes in the request, which are too many, and that gives 87.
    struct Row {
        const char *pdesc;
        unsigned want;
    } rows[] = {{"h2", 2140}, {"i4", 2140}, {"X", 2140}, {"F361", 87}};
    for (const Row &r : rows)
        EXPECT_EQ(NetRemoteApi(70, r.pdesc, nullptr, nullptr, 0, 0, "\\\\SRV", &h), r.want)
            << r.pdesc;
    std::string big(400, 'x');
    // An argument too long for the request counts as a bad parameter, 87, unlike the descriptors
    // that are too long themselves.
    EXPECT_EQ(NetRemoteApi(70, "z", nullptr, nullptr, 0, 0, "\\\\SRV", big.c_str()), 87u);
    // The data descriptor is checked before sending too, so its unknown "Q" cannot surface halfway
    // through a conversion.
    EXPECT_EQ(NetRemoteApi(70, "rL", "BQ", nullptr, 0, 0, "\\\\SRV", &h, 2u), 2140u);
    EXPECT_EQ(fake.calls, 0);
}

// Replies from a hostile server: each gives a defined status and touches nothing outside the
// caller's buffer.
TEST_F(RapClient, HostileReplies) {
    // The 16 bytes in front of the remark offset; with the offset a record takes 20, so a string
    // behind a single record is at 20.
    Bytes rec1 = fixed("A", 13) + Bytes(1, 0) + w16(0);
    // read is the number of records kept even where the status is an error: three are announced,
    // the 40 bytes hold two, and the result is 2140 with read 2. Offsets are judged after the
    // converter is taken off: 10 - 100 falls before the data, 4 points into the record, 500 lies
    // past the end, and "xyz" at 20 has no NUL. Those remarks become null without failing the
    // call. Of 0xFFFF0014 just the low half counts, which is 20.
    struct Row {
        const char *what;
        Bytes rparams, rdata;
        unsigned want;
        uint16_t read;
        bool remark0; // first remark must be null
    } rows[] = {
        {"short parameters", Bytes("\0", 1), "", 2140, 0, true},
        {"status word alone", w16(5), "", 5, 0, true},
        {"success without the converter", w16(0), "", 2140, 0, true},
        {"more data without the converter", w16(234), "", 2140, 0, true},
        {"count past the data", w16(0) + w16(0) + w16(3) + w16(3), rec1 + w32(0) + rec1 + w32(0),
         2140, 2, true},
        {"offset below converter", w16(0) + w16(100) + w16(1) + w16(1), rec1 + w32(10) + sz("x"), 0,
         1, true},
        {"offset into the records", w16(0) + w16(0) + w16(1) + w16(1), rec1 + w32(4) + sz("x"), 0,
         1, true},
        {"offset past the data", w16(0) + w16(0) + w16(1) + w16(1), rec1 + w32(500) + sz("x"), 0, 1,
         true},
        {"string without NUL", w16(0) + w16(0) + w16(1) + w16(1), rec1 + w32(20) + "xyz", 0, 1,
         true},
        {"high half ignored", w16(0) + w16(0) + w16(1) + w16(1), rec1 + w32(0xFFFF0014) + sz("x"),
         0, 1, false},
        {"unknown status", w16(2221) + w16(0), "", 2221, 0, true},
    };
    for (const Row &r : rows) {
        // Set directly because some rows need a parameter block shorter than the four bytes
        // reply() writes.
        fake.rparams = r.rparams;
        fake.rdata = r.rdata;
        alignas(8) char buf[3 * sizeof(share_info_1) + 40] = {};
        uint16_t read = 0, total = 0;
        EXPECT_EQ(NetShareEnum("\\\\SRV", 1, buf, sizeof buf, &read, &total), r.want) << r.what;
        EXPECT_EQ(read, r.read) << r.what;
        // Without a converted record the zeroed buffer would show a null remark anyway, which
        // proves nothing.
        if (r.read) {
            EXPECT_EQ(((share_info_1 *)buf)->shi1_remark == nullptr, r.remark0) << r.what;
        }
    }
}

// Records past the caller's buffer: the whole records that fit are kept and counted.
TEST_F(RapClient, RecordsPastTheBuffer) {
    reply(0, 0, w16(2) + w16(2), two_shares(0));
    // Room for both wire records, not for both native ones.
    alignas(8) char buf[2 * sizeof(share_info_1) - 4];
    uint16_t read = 0, total = 0;
    EXPECT_EQ(NetShareEnum("\\\\SRV", 1, buf, sizeof buf, &read, &total), 2123u);
    // With 8-byte pointers a native record takes 24 bytes, so the 44-byte buffer has room for one,
    // although the 40 bytes of wire records did fit.
    EXPECT_EQ(read, 1);
    EXPECT_STREQ(((share_info_1 *)buf)->shi1_netname, "DISK");
}

// l blocks in a send buffer: a length below its own length word is refused.
TEST_F(RapClient, SendBlocks) {
    struct Rec {
        void *block;
    };
    reply(0, 0, "", "");
    // The block's first four bytes are its length, low byte first, and include themselves: 8 means
    // the length word and four bytes of content.
    alignas(4) unsigned char block[8] = {8, 0, 0, 0, 'a', 'b', 'c', 'd'};
    Rec r{block};
    ASSERT_EQ(NetRemoteApi(80, "sT", "l", nullptr, sizeof r, 0, "\\\\SRV", &r, (unsigned)sizeof r),
              0u);
    // The pointer shrinks to a 4-byte offset on the wire, so the record is 4 bytes long and the
    // block starts at 4.
    EXPECT_EQ(fake.data, w32(4) + Bytes((const char *)block, 8));
    block[0] = 2;
    EXPECT_EQ(NetRemoteApi(80, "sT", "l", nullptr, sizeof r, 0, "\\\\SRV", &r, (unsigned)sizeof r),
              87u);
    // The length is now 0x80000002, negative if taken as signed; it must be refused like the 2
    // before it.
    block[3] = 0x80;
    EXPECT_EQ(NetRemoteApi(80, "sT", "l", nullptr, sizeof r, 0, "\\\\SRV", &r, (unsigned)sizeof r),
              87u);
}

// Services: the install's argument run goes as opaque data, its 88-byte status reply is
// widened to the native record.
TEST_F(RapClient, ServiceInstallWidensTheStatus) {
    // Packed, this is 16 + 2 + 4 + 2 + 64 = 88 bytes, with the code directly behind the status at
    // 18. The native record aligns the code to 20.
    Bytes st =
        fixed("ALERTER", 16) + w16(0x1234) + w32(0x89ABCDEF) + w16(0x4321) + fixed("started", 64);
    reply(0, 0, st, "");
    alignas(4) char rec[sizeof(service_info_2) + 4];
    memset(rec, 0x77, sizeof rec);
    // The literal's own NUL follows the written one, so the run ends with an empty string, and all
    // 6 bytes have to be sent.
    const char args[] = "a\0bc\0";
    ASSERT_EQ(NetServiceInstall("\\\\SRV", "ALERTER", args, rec, sizeof(service_info_2)), 0u);
    EXPECT_EQ(fake.data, Bytes("a\0bc\0\0", 6));
    // "F88" reserves 88 zero bytes in the request, and "g88" brings the status back in the reply
    // parameters. Hence the reply size of 4 + 88 = 92.
    EXPECT_EQ(fake.params, request(40, "zF88sg88T", "K", sz("ALERTER") + Bytes(88, 0)));
    EXPECT_EQ(fake.rpsize, 92u);
    auto *s = (service_info_2 *)rec;
    EXPECT_STREQ(s->svci2_name, "ALERTER");
    EXPECT_EQ(s->svci2_status, 0x1234);
    EXPECT_EQ(s->svci2_code, 0x89ABCDEFu);
    EXPECT_EQ(s->svci2_pid, 0x4321);
    EXPECT_STREQ(s->svci2_text, "started");
    EXPECT_EQ(offsetof(service_info_2, svci2_text), 26u);
    // The native record ends with two bytes that the wire form does not have. They are cleared
    // over the 0x77 fill, and the byte after the record keeps it.
    EXPECT_EQ(rec[90], 0);
    EXPECT_EQ(rec[91], 0);
    EXPECT_EQ(rec[92], 0x77);

    reply(0, 0, st, "");
    ASSERT_EQ(NetServiceInstall("\\\\SRV", "ALERTER", nullptr, rec, sizeof(service_info_2)), 0u);
    // No arguments are sent as an empty run, a single NUL, rather than as no data.
    EXPECT_EQ(fake.data, Bytes(1, 0));
    fake.calls = 0;
    EXPECT_EQ(NetServiceInstall("\\\\SRV", "", args, rec, sizeof rec), 2185u);
    // The name has 16 characters, which would leave no room for the NUL in a 16-byte field.
    EXPECT_EQ(NetServiceInstall("\\\\SRV", "SIXTEEN-CHARS-XX", args, rec, sizeof rec), 2185u);
    EXPECT_EQ(NetServiceInstall("\\\\SRV", "ALERTER", args, rec, sizeof(service_info_2) - 1),
              2123u);
    EXPECT_EQ(fake.calls, 0);
}

TEST_F(RapClient, ServiceControlAndQueries) {
    Bytes st = fixed("SRV", 16) + w16(3) + w32(5) + w16(6) + fixed("t", 64);
    reply(0, 0, "", st);
    alignas(4) char rec[sizeof(service_info_2)];
    ASSERT_EQ(NetServiceControl("\\\\SRV", "SERVER", 0x102, 0x1FF, rec, sizeof rec), 0u);
    // Opcode and argument are cut to their low byte before they are widened to words: 0x102 goes
    // as 2 and 0x1FF as 0xFF.
    EXPECT_EQ(fake.params,
              request(41, "zWWrL", "B16WDWB64", sz("SERVER") + w16(2) + w16(0xFF) + w16(92)));
    EXPECT_EQ(((service_info_2 *)rec)->svci2_code, 5u);
    EXPECT_EQ(NetServiceControl("\\\\SRV", "SERVER", 1, 0, rec, sizeof rec - 1), 2123u);

    // The level-1 record is the level-2 one without its text, so the first 16 + 2 + 4 + 2 = 24
    // bytes serve.
    reply(0, 0, w16(1) + w16(1), st.substr(0, 24));
    alignas(4) char buf[64];
    uint16_t read = 0, total = 0;
    ASSERT_EQ(NetServiceEnum("\\\\SRV", 1, buf, sizeof buf, &read, &total), 0u);
    EXPECT_EQ(fake.params, request(39, "WrLeh", "B16WDW", w16(1) + w16(64)));
    EXPECT_EQ(((service_info_1 *)buf)->svci1_pid, 6);
    EXPECT_EQ(NetServiceEnum("\\\\SRV", 3, buf, sizeof buf, &read, &total), 124u);
    uint16_t need = 9;
    EXPECT_EQ(NetServiceGetInfo("\\\\SRV", "X", 5, buf, sizeof buf, &need), 124u);
    // A refused level still clears the size, so the preset 9 cannot be taken for an answer.
    EXPECT_EQ(need, 0);
}

// Accounts: the argument checks answer before anything is sent.
TEST_F(RapClient, UserAddChecksAndFallsBack) {
    alignas(8) user_info_2 u{};
    strcpy(u.usri2_name, "NEWUSER");
    // 15 characters would fit a 16-byte field with a NUL, yet the call refuses them with 87.
    strcpy(u.usri2_password, "fifteen-chars-x");
    EXPECT_EQ(NetUserAdd("\\\\SRV", 2, (const char *)&u, sizeof u), 87u);
    EXPECT_EQ(NetUserAdd("\\\\SRV", 2, (const char *)&u, sizeof u - 1), 2123u);
    // 21 characters leave no room for a NUL in the 21-byte wire field; 20 is the longest name that
    // can be sent.
    strcpy(u.usri2_name, "twenty-one-characters");
    EXPECT_EQ(NetUserAdd("\\\\SRV", 1, (const char *)&u, sizeof u), 2202u);
    EXPECT_EQ(fake.calls, 0);

    strcpy(u.usri2_name, "NEWUSER");
    // Clears the rest of the longer password, since the 16-byte field is compared as a whole
    // below.
    memset(u.usri2_password, 0, sizeof u.usri2_password);
    strcpy(u.usri2_password, "pw");
    reply(0, 0, "", "");
    // The first request, API 113, is answered with 2142, which makes the client repeat the call as
    // API 54. The expected parameters and data below are those of the second request, because the
    // fake keeps the last one.
    fake.statuses = {2142, 0};
    ASSERT_EQ(NetUserAdd("\\\\SRV", 2, (const char *)&u, sizeof u), 0u);
    EXPECT_EQ(fake.apis, (std::vector<unsigned>{113, 54}));
    EXPECT_EQ(fake.params, request(54, "WsTW", "B21BB16DWzzWzDzzzzDDDDWb21WWzWW", w16(2) + w16(0)));
    // The password travels in its field of the packed record.
    EXPECT_EQ(fake.data.substr(22, 16), fixed("pw", 16));
}

TEST_F(RapClient, PasswordSetFallsBack) {
    reply(0, 0, "", "");
    // As with NetUserAdd, 2142 to the newer API 115 leads to a second request, here API 58, with
    // both passwords in 16-byte fields.
    fake.statuses = {2142, 0};
    ASSERT_EQ(NetUserPasswordSet("\\\\SRV", "bob", "old", "newer"), 0u);
    EXPECT_EQ(fake.apis, (std::vector<unsigned>{115, 58}));
    EXPECT_EQ(fake.params, request(58, "zb16b16W", "",
                                   sz("bob") + fixed("old", 16) + fixed("newer", 16) + w16(0)));
    EXPECT_EQ(NetUserPasswordSet("\\\\SRV", "bob", "old", "fifteen-chars-x"), 86u);
    // Still the two calls from before: the 15-character new password was refused locally.
    EXPECT_EQ(fake.calls, 2);
}

TEST_F(RapClient, UserSetInfoFieldChecks) {
    reply(0, 0, "", "");
    char hours[21] = {};
    // The numbers count the fields of the level-2 descriptor: 5 is a word, 7 a string, 17 a double
    // word and 20 the 21 bytes of hours. A value shorter than its field gives 2123: 20 bytes for
    // the hours, 1 for the word, 3 for the double word, none for the string. Field 4 is refused
    // with 87, as is 20 at level 1, while the unsupported level 3 gives 124.
    struct Row {
        unsigned level;
        int parm;
        unsigned len;
        unsigned want;
    } rows[] = {
        {2, 20, 20, 2123}, {2, 4, 4, 87},  {1, 20, 21, 87}, {2, 5, 1, 2123},
        {2, 17, 3, 2123},  {3, 5, 2, 124}, {2, 7, 0, 2123},
    };
    for (const Row &r : rows)
        EXPECT_EQ(NetUserSetInfo("\\\\SRV", "bob", r.level, hours, r.len, r.parm), r.want)
            << r.level << "/" << r.parm;
    // Long enough for a string but without a NUL, so the answer is 87 and not 2123.
    const char nonul[3] = {'a', 'b', 'c'};
    EXPECT_EQ(NetUserSetInfo("\\\\SRV", "bob", 2, nonul, 3, 7), 87u);
    EXPECT_EQ(fake.calls, 0);
    ASSERT_EQ(NetUserSetInfo("\\\\SRV", "bob", 2, hours, 21, 20), 0u);
    EXPECT_EQ(fake.data, Bytes(21, 0));
    EXPECT_EQ(fake.params, request(57, "zWsTPW", "B21BB16DWzzWzDzzzzDDDDWb21WWzWW",
                                   sz("bob") + w16(2) + w16(20) + w16(0)));
}

TEST_F(RapClient, ModalsSetRangeChecks) {
    user_modals_info_0 m{};
    m.usrmod0_min_passwd_len = 6;
    m.usrmod0_max_passwd_age = 100;
    // A minimum age above the maximum, 200 over 100, is refused. It is then lowered to 50 so that
    // the next refusal can come from the history length alone.
    m.usrmod0_min_passwd_age = 200;
    EXPECT_EQ(NetUserModalsSet("\\\\SRV", 0, (const char *)&m, sizeof m, 0), 87u);
    m.usrmod0_min_passwd_age = 50;
    m.usrmod0_password_hist_len = 9;
    EXPECT_EQ(NetUserModalsSet("\\\\SRV", 0, (const char *)&m, sizeof m, 0), 87u);
    // Limits also apply when a single field is set by number, where no full record is there to
    // check.
    uint16_t fifteen = 15, role = 4;
    EXPECT_EQ(NetUserModalsSet("\\\\SRV", 0, (const char *)&fifteen, 2, 1), 87u);
    EXPECT_EQ(NetUserModalsSet("\\\\SRV", 0, (const char *)&fifteen, 2, 6), 87u);
    EXPECT_EQ(NetUserModalsSet("\\\\SRV", 1, (const char *)&role, 2, 1), 87u);
    EXPECT_EQ(NetUserModalsSet("\\\\SRV", 2, (const char *)&role, 2, 1), 124u);
    EXPECT_EQ(fake.calls, 0);
}

TEST_F(RapClient, AccessAddressing) {
    reply(0, 0, w16(4), "");
    alignas(8) char buf[sizeof(access_info_1) + 2 * sizeof(access_list)];
    uint16_t need = 0;
    // The resource names a server but nothing on it, hence 2222. In the next call the server name
    // lacks its backslashes, hence 2351.
    EXPECT_EQ(NetAccessGetInfo(nullptr, "\\\\SRV", 1, buf, sizeof buf, &need), 2222u);
    EXPECT_EQ(NetAccessGetInfo("SRV", "C:\\X", 1, buf, sizeof buf, &need), 2351u);
    EXPECT_EQ(fake.calls, 0);
    // The head takes 4 + 2 + 2 bytes and the entry 24, so the name's offset is 32.
    Bytes rec =
        w32(32) + w16(0) + w16(1) + fixed("BOB", 21) + Bytes(1, 0) + w16(0x1F) + sz("C:\\X");
    reply(0, 0, w16(300), rec);
    ASSERT_EQ(NetAccessGetInfo(nullptr, "\\\\OTHER\\C:\\X", 1, buf, sizeof buf, &need), 0u);
    // With no server argument the target comes from the resource itself. The request still carries
    // the resource whole, server part included.
    EXPECT_EQ(fake.server, "\\\\OTHER");
    auto *a = (access_info_1 *)buf;
    EXPECT_EQ(a->acc1_count, 1);
    EXPECT_STREQ(a->acc1_resource_name, "C:\\X");
    auto *e = (access_list *)(buf + sizeof(access_info_1));
    EXPECT_STREQ(e->acl_ugname, "BOB");
    EXPECT_EQ(e->acl_access, 0x1F);
    // The server's 300 is raised because the native form, with its longer names, needs more room
    // than the wire form.
    EXPECT_EQ(need, 300 + 236);
    EXPECT_EQ(fake.params,
              request(43, "zWrLh", "zWN", sz("\\\\OTHER\\C:\\X") + w16(1) + w16(sizeof buf)) +
                  sz("B21BW"));

    // A buffer that holds the widened entry but not the name behind it.
    reply(0, 0, w16(300), rec);
    // The fill makes sure that the null pointer below was written by the call.
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(NetAccessGetInfo(nullptr, "C:\\X", 1, buf,
                               sizeof(access_info_1) + sizeof(access_list), &need),
              234u);
    EXPECT_EQ(a->acc1_resource_name, nullptr);
    EXPECT_STREQ(e->acl_ugname, "BOB");
}

// Level-1 lists leave as 24-byte "B21BW" entries and come back widened into access_list.
Bytes wire_entry(const std::string &name, unsigned rights) {
    // 21 + 1 + 2 = 24 bytes, so a name may have 20 characters besides its NUL.
    return fixed(name, 21) + Bytes(1, 0) + w16(rights);
}

TEST_F(RapClient, AccessListsTravelNarrowed) {
    alignas(8) char rec[sizeof(access_info_1) + 2 * sizeof(access_list)] = {};
    auto *a = (access_info_1 *)rec;
    auto *e = (access_list *)(rec + sizeof(access_info_1));
    char resource[] = "C:\\X";
    a->acc1_resource_name = resource;
    a->acc1_attr = 1;
    a->acc1_count = 2;
    strcpy(e[0].acl_ugname, "ALICE");
    e[0].acl_access = 0x09;
    strcpy(e[1].acl_ugname, "TWENTY-CHARACTERS-XX");
    e[1].acl_access = 0x8003;
    // The head's 8 bytes and two 24-byte entries put the resource name at 56.
    Bytes wire = w32(56) + w16(1) + w16(2) + wire_entry("ALICE", 0x09) +
                 wire_entry("TWENTY-CHARACTERS-XX", 0x8003) + sz("C:\\X");

    reply(0, 0, "", "");
    // The length passed is larger than rec; what is sent ends with the two counted entries and the
    // name, so the record's count sets the extent.
    ASSERT_EQ(NetAccessSetInfo(nullptr, "C:\\X", 1, rec, 65535, 0), 0u);
    EXPECT_EQ(fake.data, wire);
    EXPECT_EQ(fake.params,
              request(44, "zWsTP", "zWN", sz("C:\\X") + w16(1) + w16(0)) + sz("B21BW"));
    ASSERT_EQ(NetAccessAdd(nullptr, 1, rec, sizeof rec), 0u);
    EXPECT_EQ(fake.data, wire);
    EXPECT_EQ(fake.params, request(45, "WsT", "zWN", w16(1)) + sz("B21BW"));

    // The attribute alone goes as its value.
    uint16_t attr = 0x30;
    // Parameter 2 of "zWN" is the attribute word, so no list is needed or read.
    ASSERT_EQ(NetAccessSetInfo(nullptr, "C:\\X", 1, (const char *)&attr, 2, 2), 0u);
    EXPECT_EQ(fake.data, w16(0x30));

    // Refused before sending: a name the wire cannot carry, unterminated, a short buffer.
    fake.calls = 0;
    // One character more than the wire field can hold with its NUL; cutting it could address
    // another account.
    strcpy(e[1].acl_ugname, "TWENTY-ONE-CHARACTERS");
    EXPECT_EQ(NetAccessSetInfo(nullptr, "C:\\X", 1, rec, sizeof rec, 0), 87u);
    memset(e[1].acl_ugname, 'N', sizeof e[1].acl_ugname);
    EXPECT_EQ(NetAccessAdd(nullptr, 1, rec, sizeof rec), 87u);
    strcpy(e[1].acl_ugname, "BOB");
    // One byte short of the two entries that acc1_count announces. The next call does not even
    // cover the head.
    EXPECT_EQ(NetAccessSetInfo(nullptr, "C:\\X", 1, rec, sizeof rec - 1, 0), 2123u);
    EXPECT_EQ(NetAccessAdd(nullptr, 1, rec, sizeof(access_info_1) - 1), 2123u);
    EXPECT_EQ(fake.calls, 0);
}

TEST_F(RapClient, AccessEnumWidensEachRecord) {
    // Two records (one entry, two entries), their names behind them.
    Bytes recs = w32(88) + w16(0) + w16(1) + wire_entry("BOB", 0x01) + w32(93) + w16(0) + w16(2) +
                 wire_entry("ANN", 0x8003) + wire_entry("CY", 0x7F);
    // 8 + 24 for the first record and 8 + 48 for the second. The names start right behind, at 88
    // and, 5 bytes later, at 93.
    ASSERT_EQ(recs.size(), 88u);
    recs += sz("C:\\A") + sz("C:\\B");
    alignas(8) char buf[2000];
    uint16_t read = 0, total = 0;
    reply(0, 0, w16(2) + w16(2), recs);
    ASSERT_EQ(NetAccessEnum(nullptr, "C:\\", 1, 1, buf, sizeof buf, &read, &total), 0u);
    EXPECT_EQ(read, 2);
    EXPECT_EQ(total, 2);
    // The second record starts at the next multiple of 8.
    const size_t second = 280;
    auto *a = (access_info_1 *)buf;
    auto *b = (access_info_1 *)(buf + second);
    auto *be = (access_list *)(buf + second + sizeof(access_info_1));
    EXPECT_STREQ(a->acc1_resource_name, "C:\\A");
    EXPECT_STREQ(((access_list *)(buf + sizeof(access_info_1)))->acl_ugname, "BOB");
    ASSERT_EQ(b->acc1_count, 2);
    EXPECT_STREQ(b->acc1_resource_name, "C:\\B");
    EXPECT_STREQ(be[0].acl_ugname, "ANN");
    EXPECT_EQ(be[0].acl_access, 0x8003);
    EXPECT_STREQ(be[1].acl_ugname, "CY");
    EXPECT_EQ(be[1].acl_access, 0x7F);
    // Names are placed behind the last native record, so the first record's name lies beyond the
    // second record's entries.
    EXPECT_GE(a->acc1_resource_name,
              buf + second + sizeof(access_info_1) + 2 * sizeof(access_list));

    // Room for the first record only: it is read, the listing is incomplete.
    reply(0, 0, w16(2) + w16(2), recs);
    // 320 bytes hold the first widened record and its name, but the second would start at 280 and
    // does not fit. The status is 234, and the record that was read is complete.
    ASSERT_EQ(NetAccessEnum(nullptr, "C:\\", 1, 1, buf, 320, &read, &total), 234u);
    EXPECT_EQ(read, 1);
    EXPECT_STREQ(a->acc1_resource_name, "C:\\A");
}

TEST_F(RapClient, AccessCheckComparesBits) {
    // The server answers with the rights held, 0x01, and is not told which are wanted, so the
    // client makes the comparison. Wanting 0x03 leaves bit 0x02 uncovered and the result is 5;
    // 0x01 is covered and gives 0. The call itself succeeds both times.
    reply(0, 0, w16(0x01), "");
    uint16_t result = 9;
    EXPECT_EQ(NetAccessCheck(nullptr, "bob", "C:\\X", 0x03, &result), 0u);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(NetAccessCheck(nullptr, "bob", "C:\\X", 0x01, &result), 0u);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fake.params, request(105, "zzh", "", sz("bob") + sz("C:\\X")));
}

TEST_F(RapClient, ValidateRefusesLongNamesLate) {
    alignas(8) char rec[sizeof(user_logon_info_1)] = {};
    // One buffer serves both directions: the input lies over the start of the record that receives
    // the answer.
    auto *in = (user_validate_in *)rec;
    memcpy(in->uv_name, "twenty-one-characters", 21);
    strcpy(in->uv_password, "pw");
    EXPECT_EQ(NetUserValidate2("\\\\SRV", 1, rec, sizeof rec, 0, nullptr), 5u);
    // The refusal is also stored in the record, as a server's would be, so callers that look only
    // there see it.
    EXPECT_EQ(((user_logon_info_1 *)rec)->usrlog1_code, 5);
    EXPECT_EQ(fake.calls, 0);

    // The previous call left its answer in the buffer, which has to be cleared before it serves as
    // input again.
    memset(rec, 0, sizeof rec);
    strcpy(in->uv_name, "bob");
    strcpy(in->uv_password, "pw");
    char ws[] = "ws1";
    in->uv_workstation = ws;
    // 78 bytes is the packed size of the reply descriptor, counting each "z" as 4.
    reply(0, 0, w16(78), Bytes(78, 0));
    uint16_t need = 0;
    EXPECT_EQ(NetUserValidate2("\\\\SRV", 1, rec, sizeof rec, 0, &need), 0u);
    // Name at 0, password at 22 and workstation at 46, all in upper case although they were given
    // in lower case.
    Bytes block(62, 0);
    block.replace(0, 3, "BOB");
    block.replace(22, 2, "PW");
    block.replace(46, 3, "WS1");
    EXPECT_EQ(fake.params,
              request(146, "Wb62WWrLhWW", "WB21BWDWWDDDDDDDzzzD",
                      w16(1) + block + w16(62) + w16(1) + w16(sizeof rec) + w16(0) + w16(0)));
}

TEST_F(RapClient, MemberListsGoAsHeadAndEntries) {
    reply(0, 0, "", "");
    char entries[2 * 21] = {};
    strcpy(entries, "ADMINS");
    strcpy(entries + 21, "USERS");
    ASSERT_EQ(NetUserSetGroups("\\\\SRV", "bob", 0, entries, sizeof entries, 2), 0u);
    // The client builds the head itself from the user name and the count argument; the caller
    // passes just the 21-byte entries.
    EXPECT_EQ(fake.data,
              fixed("bob", 21) + Bytes(1, 0) + w16(2) + fixed("ADMINS", 21) + fixed("USERS", 21));
    EXPECT_EQ(fake.params, request(109, "zWsTW", "B21BN", sz("bob") + w16(0) + w16(2)) + sz("B21"));
    // Three entries need 63 bytes and the buffer has 42.
    EXPECT_EQ(NetUserSetGroups("\\\\SRV", "bob", 0, entries, sizeof entries, 3), 2123u);
    EXPECT_EQ(NetUserSetGroups("\\\\SRV", "twenty-one-characters", 0, entries, 42, 2), 2221u);
    EXPECT_EQ(NetGroupSetInfo("\\\\SRV", "twenty-one-characters", 1, entries, 5, 2), 2220u);
    ASSERT_EQ(NetGroupSetInfo("\\\\SRV", "grp", 1, "note", 5, 2), 0u);
    EXPECT_EQ(fake.data, sz("note"));
    // Name and pad are joined as "B22" here, so the comment is field 2. NetGroupGetInfo uses
    // "B21Bz", where it would be field 3.
    EXPECT_EQ(fake.params, request(107, "zWsTP", "B22z", sz("grp") + w16(1) + w16(2)));
}

// One row per call: the request as sent, for fixed arguments.
TEST_F(RapClient, GoldenRequests) {
    alignas(8) static char buf[512];
    uint16_t a = 0, b = 0;
    // Distinct bytes, so that the FileEnum2 row shows the resume key is sent whole and in order.
    unsigned char resume[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint16_t cmdres = 0;
    struct Row {
        const char *what;
        std::function<unsigned()> call;
        Bytes want;
    } rows[] = {
        {"SessionEnum 10", [&] { return NetSessionEnum("\\\\S", 10, buf, 100, &a, &b); },
         request(6, "WrLeh", "zzDD", w16(10) + w16(100))},
        {"SessionGetInfo 2", [&] { return NetSessionGetInfo("\\\\S", "\\\\C", 2, buf, 100, &a); },
         request(7, "zWrLh", "zzWWWDDDz", sz("\\\\C") + w16(2) + w16(100))},
        {"SessionDel", [&] { return NetSessionDel("\\\\S", "\\\\C", 0); },
         request(8, "zW", "", sz("\\\\C") + w16(0))},
        {"ConnectionEnum 1",
         [&] { return NetConnectionEnum("\\\\S", "DISK", 1, buf, 100, &a, &b); },
         request(9, "zWrLeh", "WWWWDzz", sz("DISK") + w16(1) + w16(100))},
        {"FileEnum 3", [&] { return NetFileEnum("\\\\S", "C:\\", 3, buf, 100, &a, &b); },
         request(10, "zWrLeh", "DWWzz", sz("C:\\") + w16(3) + w16(100))},
        {"FileGetInfo 1", [&] { return NetFileGetInfo("\\\\S", 0x10007, 1, buf, 100, &a); },
         request(11, "WWrLh", "WWWzz", w16(7) + w16(1) + w16(100))},
        {"FileClose", [&] { return NetFileClose("\\\\S", 9); }, request(12, "W", "", w16(9))},
        {"ServerSetInfo 1 comment", [&] { return NetServerSetInfo("\\\\S", 1, "hi", 3, 5); },
         request(14, "WsTP", "B16BBDz", w16(1) + w16(5))},
        {"ServerDiskEnum", [&] { return NetServerDiskEnum("\\\\S", 0, buf, 100, &a, &b); },
         request(15, "WrLeh", "B3", w16(0) + w16(100))},
        {"ServerAdminCommand",
         [&] { return NetServerAdminCommand("\\\\S", "dir", &cmdres, buf, 100, &a, &b); },
         request(16, "zhrLeh", "B", sz("dir") + w16(100))},
        {"ProfileSave", [&] { return NetProfileSave("\\\\S", "P", 7, 3); },
         request(87, "zDW", "", sz("P") + w32(7) + w16(3))},
        {"ProfileLoad", [&] { return NetProfileLoad("\\\\S", "P", 7, buf, 100, 0); },
         request(88, "zDrLD", "WDzD", sz("P") + w32(7) + w16(100) + w32(0))},
        {"StatisticsGet", [&] { return NetStatisticsGet("\\\\S", buf, 100, &a, &b); },
         request(89, "rLeh", "B", w16(100))},
        {"StatisticsClear", [&] { return NetStatisticsClear("\\\\S"); }, request(90, "", "", "")},
        {"RemoteTOD", [&] { return NetRemoteTOD("\\\\S", buf, sizeof(time_of_day_info)); },
         request(91, "rL", "DDBBBBWWBBWB", w16(sizeof(time_of_day_info)))},
        {"BiosEnum 1", [&] { return NetBiosEnum("\\\\S", 1, buf, 100, &a, &b); },
         request(92, "WrLeh", "B17B9BBWWDWWW", w16(1) + w16(100))},
        {"BiosGetInfo 0", [&] { return NetBiosGetInfo("\\\\S", "NET1", 0, buf, 100, &a); },
         request(93, "zWrLh", "B17", sz("NET1") + w16(0) + w16(100))},
        {"ServerEnum 0", [&] { return NetServerEnum("\\\\S", 0, buf, 100, &a, &b); },
         request(94, "WrLeh", "B16", w16(0) + w16(100))},
        {"FileEnum2",
         [&] { return NetFileEnum2("\\\\S", "C:\\", "bob", 1, buf, 100, &a, &b, resume); },
         request(112, "zzWrLehb8g8", "WWWzz",
                 sz("C:\\") + sz("bob") + w16(1) + w16(100) + Bytes("\1\2\3\4\5\6\7\10", 8))},
        {"ConfigGet2",
         [&] { return NetConfigGet2("\\\\S", nullptr, "server", "maxusers", buf, 100, &a); },
         request(117, "OzzrLe", "B", sz("server") + sz("maxusers") + w16(100))},
        {"ConfigGetAll2",
         [&] { return NetConfigGetAll2("\\\\S", nullptr, "server", buf, 100, &a, &b); },
         request(118, "OzrLeh", "B", sz("server") + w16(100))},
        {"GetDCName", [&] { return NetGetDCName("\\\\S", "DOM", buf, 100); },
         request(119, "zrL", "B18", sz("DOM") + w16(100))},
        {"StatisticsGet2 server",
         [&] { return NetStatisticsGet2("\\\\S", "server", 0, 0, 1, buf, 100, &a); },
         request(122, "zDWDrLh", "B68", sz("server") + w32(0) + w16(0) + w32(1) + w16(100))},
        {"StatisticsGet2 workstation",
         [&] { return NetStatisticsGet2("\\\\S", "Workstation", 0, 0, 0, buf, 100, &a); },
         request(122, "zDWDrLh", "B120", sz("Workstation") + w32(0) + w16(0) + w32(0) + w16(100))},
        {"FileGetInfo2", [&] { return NetFileGetInfo2("\\\\S", 0x10007, 3, buf, 100, &a); },
         request(124, "DWrLh", "DWWzz", w32(0x10007) + w16(3) + w16(100))},
        {"FileClose2", [&] { return NetFileClose2("\\\\S", 0x10007); },
         request(125, "D", "", w32(0x10007))},
        {"LogonEnum 2", [&] { return NetLogonEnum("\\\\S", 2, buf, 100, &a, &b); },
         request(134, "WrLeh", "B21BzzzD", w16(2) + w16(100))},
        {"UserEnum 10", [&] { return NetUserEnum("\\\\S", 10, buf, 100, &a, &b); },
         request(53, "WrLeh", "B21Bzzz", w16(10) + w16(100))},
        {"UserDel", [&] { return NetUserDel("\\\\S", "bob"); }, request(55, "z", "", sz("bob"))},
        {"UserGetInfo 11", [&] { return NetUserGetInfo("\\\\S", "bob", 11, buf, 200, &a); },
         request(56, "zWrLh", "B21BzzzWDDzzDDWWzWzDWb21W", sz("bob") + w16(11) + w16(200))},
        {"UserGetGroups", [&] { return NetUserGetGroups("\\\\S", "bob", 0, buf, 100, &a, &b); },
         request(59, "zWrLeh", "B21", sz("bob") + w16(0) + w16(100))},
        {"UserModalsGet 1", [&] { return NetUserModalsGet("\\\\S", 1, buf, 100, &a); },
         request(110, "WrLh", "Wz", w16(1) + w16(100))},
        {"UserEnum2 201",
         [&] {
             // Receives the resume value for "i"; it comes back in the reply and adds nothing to
             // the request, unlike the 5 passed in.
             uint32_t next = 0;
             return I_NetUserEnum2("\\\\S", 201, buf, 200, 5, &next, &a, &b);
         },
         request(131, "WrLDieh", "B21BB16DWzzWzDzzzzDDDDWb21WWzWW", w16(201) + w16(200) + w32(5))},
        {"UserPwCheck",
         [&] {
             // Only the first byte of each array is set; the rest are zero, and the request
             // carries both at full length.
             static const unsigned char b24[24] = {1}, b8[8] = {2};
             return NetUserPwCheck("\\\\S", "bob", b24, b8);
         },
         request(159, "zb24b8", "",
                 sz("bob") + Bytes(1, 1) + Bytes(23, 0) + Bytes(1, 2) + Bytes(7, 0))},
        {"AccountsReplicate", [&] { return NetAccountsReplicate("\\\\S", 3); },
         request(212, "D", "", w32(3))},
        {"GroupEnum 1", [&] { return NetGroupEnum("\\\\S", 1, buf, 100, &a, &b); },
         request(47, "WrLeh", "B21Bz", w16(1) + w16(100))},
        {"GroupDel", [&] { return NetGroupDel("\\\\S", "g"); }, request(49, "z", "", sz("g"))},
        {"GroupAddUser", [&] { return NetGroupAddUser("\\\\S", "g", "u"); },
         request(50, "zz", "", sz("g") + sz("u"))},
        {"GroupDelUser", [&] { return NetGroupDelUser("\\\\S", "g", "u"); },
         request(51, "zz", "", sz("g") + sz("u"))},
        {"GroupGetUsers", [&] { return NetGroupGetUsers("\\\\S", "g", 0, buf, 100, &a, &b); },
         request(52, "zWrLeh", "B21", sz("g") + w16(0) + w16(100))},
        {"GroupGetInfo 1", [&] { return NetGroupGetInfo("\\\\S", "g", 1, buf, 100, &a); },
         request(106, "zWrLh", "B21Bz", sz("g") + w16(1) + w16(100))},
        {"AccessDel", [&] { return NetAccessDel("\\\\S", "C:\\X"); },
         request(46, "z", "", sz("C:\\X"))},
        {"AccessEnum 1", [&] { return NetAccessEnum("\\\\S", "C:\\", 1, 1, buf, 100, &a, &b); },
         request(42, "zWWrLeh", "zWN", sz("C:\\") + w16(1) + w16(1) + w16(100)) + sz("B21BW")},
        {"ServiceGetInfo 2", [&] { return NetServiceGetInfo("\\\\S", "SERVER", 2, buf, 100, &a); },
         request(96, "zWrLh", "B16WDWB64", sz("SERVER") + w16(2) + w16(100))},
    };
    for (const Row &r : rows) {
        // 64 zero bytes give every call a success status and enough reply words, whatever its
        // descriptor asks for.
        reply(0, 0, Bytes(64, 0), "");
        // Otherwise a call that sends nothing would be compared with the previous row's request.
        fake.params.clear();
        // The result is ignored; the rows check just the request. They also show the older calls
        // narrowing values: FileGetInfo sends 0x10007 as the word 7, while FileGetInfo2 sends all
        // 32 bits.
        r.call();
        EXPECT_EQ(fake.params, r.want) << r.what;
    }
    // Arguments refused before anything is sent.
    fake.calls = 0;
    // The client name must have two backslashes, at most 15 characters after them, and a third
    // argument of 0. The three calls break one rule each.
    EXPECT_EQ(NetSessionDel("\\\\S", "\\\\SIXTEEN-CHARS-XX", 0), 87u);
    EXPECT_EQ(NetSessionDel("\\\\S", "\\\\C", 1), 87u);
    EXPECT_EQ(NetSessionDel("\\\\S", "C", 0), 87u);
    // The reply descriptor is picked by service name, "B68" for the server and "B120" for the
    // workstation; this name has none, hence 50.
    EXPECT_EQ(NetStatisticsGet2("\\\\S", "Redirector", 0, 0, 0, buf, 100, &a), 50u);
    EXPECT_EQ(NetProfileLoad("\\\\S", "P", 0, buf, sizeof(profile_load_info) - 1, 0), 2123u);
    EXPECT_EQ(NetProfileLoad("\\\\S", "P", 0, buf, 100, 1), 87u);
    EXPECT_EQ(NetBiosEnum("\\\\S", 2, buf, 100, &a, &b), 124u);
    EXPECT_EQ(NetServerSetInfo("\\\\S", 2, buf, sizeof(server_info_2) - 1, 0), 2123u);
    EXPECT_EQ(NetServerSetInfo("\\\\S", 0, buf, 100, 0), 124u);
    // A non-null second argument gives 87, a level other than 0 gives 124, and a server name
    // without backslashes gives 2351.
    EXPECT_EQ(NetConfigSet("\\\\S", "x", "server", 0, 0, buf, 8, 0), 87u);
    EXPECT_EQ(NetConfigSet("\\\\S", nullptr, "server", 1, 0, buf, 8, 0), 124u);
    EXPECT_EQ(NetConfigSet("S", nullptr, "server", 0, 0, buf, 8, 0), 2351u);
    EXPECT_EQ(fake.calls, 0);
}

// The native server records keep the wire order of their descriptors.
TEST(RapRecords, ServerInfoLayout) {
    // name, versions, pad, type, comment, three times, two counts, alerts, seven words.
    EXPECT_EQ(offsetof(server_info_2, sv2_guestacct), 16u + 2 + 2 + 4 + 8 + 12 + 4 + 8 + 14);
    // Level 3 begins with the whole of level 2 and adds its own fields behind it.
    EXPECT_EQ(offsetof(server_info_3, sv3_auditedevents), sizeof(server_info_2));
    // "DDBBBBWWBB" comes before the year: 8 + 4 + 4 + 2 = 18.
    EXPECT_EQ(offsetof(time_of_day_info, tod_year), 18u);
    // "B17B9BBWW" comes before it: 17 + 9 + 1 + 1 + 2 + 2 = 32.
    EXPECT_EQ(offsetof(netbios_info_1, nb1_net_bandwidth), 32u);
}

// Reply data under an opaque descriptor stay as they came, at most the receive length.
TEST_F(RapClient, OpaqueReplyDataAreCopied) {
    reply(0, 0, "", Bytes("\x10\x00\x20\x00zzzz", 8));
    char buf[6] = {};
    // The reply has 8 bytes and the buffer 6. Opaque data have no records to count, so the call
    // succeeds with the first 6.
    ASSERT_EQ(NetRemoteApi(99, "rL", "K", nullptr, 0, 0, "\\\\SRV", buf, 6u), 0u);
    EXPECT_EQ(Bytes(buf, 6), Bytes("\x10\x00\x20\x00zz", 6));
    EXPECT_EQ(fake.rdsize, 6u);
}

} // namespace
