/*
 * Checks the table of remote-administration calls and the steps around a call: the contents of
 * each row, the rewriting of descriptors, the access rule, the dispatch and the short reply that
 * carries a status alone. Api builds a request and swaps the global transport and the counter
 * block Scnts for its own, then puts them back when it is destroyed. Tests run one step on it and
 * then look at the return value, the counters and the bytes caught by fake_send. Those bytes go
 * through the global wire, which points to the Api built last, so use one Api at a time.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "srvfake.h"
#include "srvtrans/prapi.h"
#include "srvtrans/accessapi.h"
#include "srvtrans/admcmd.h"
#include "srvtrans/canonapi.h"
#include "srvtrans/rapapi.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/fileapi.h"
#include "srvtrans/groupapi.h"
#include "srvtrans/netlogonapi.h"
#include "srvtrans/rplapi.h"
#include "srvtrans/sesapi.h"
#include "srvtrans/shareapi.h"
#include "srvtrans/srvenum.h"
#include "srvtrans/srvinfo.h"
#include "srvtrans/statapi.h"
#include "srvtrans/svcapi.h"
#include "srvtrans/userapi.h"
#include "srvtrans/wkstaapi.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Put together byte by byte, low byte first, because the fields read here often lie at odd
// offsets, such as smb + 33.
uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const unsigned char *p) {
    return get16(p) | uint32_t(get16(p + 2)) << 16;
}

// Records the messages a session sends.
struct Wire {
    std::vector<Bytes> messages;
    Bytes partial;
};
Wire *wire;
// A set low bit in flags says that more of the same message follows: pieces are joined in partial
// until a send without it completes the message. The full length is returned, so the sender does
// not see a short send.
int fake_send(int, int, char *data, int length, int flags) {
    wire->partial.insert(wire->partial.end(), data, data + length);
    if (!(flags & 1)) {
        wire->messages.push_back(wire->partial);
        wire->partial.clear();
    }
    return length;
}
int fake_recv(int, int, char *, int, int *) {
    return -1;
}
int fake_tsdu(int, int) {
    return 131071;
}

// A remote-administration request of a session whose user is anonymous or not, with a private
// statistics block in place of the shared segment.
struct Api : FakeRequest {
    Wire w;
    // Member initializers run before the constructor body, so this and savedscnts hold the
    // previous globals by the time the body replaces them.
    SrvTransport saved = srv_transport;
    unsigned char *savedscnts = Scnts;
    // Starts zeroed for each Api, which lets the tests expect a counter to be exactly 1 after one
    // call.
    std::vector<unsigned char> scnts = std::vector<unsigned char>(SCNTS_SIZE);
    unsigned char request[64] = {0xFF, 'S', 'M', 'B', 0x25};
    SesUser user{};
    TransRequest tr{};

    explicit Api(uint16_t api, bool anon = false) {
        wire = &w;
        srv_transport = {fake_send, fake_recv, fake_tsdu, nullptr};
        outbuf_init();
        Scnts = scnts.data();
        // Copied before the loop below numbers the request, so the reply header holds the SMB
        // mark, the command and zeros. Bit 0x80 of byte 9 is the SMB flag that marks a response.
        memcpy(reply, request, 32);
        reply[9] |= 0x80;
        // Bytes 5 to 51 get their own index as value, so a request byte that turns up in a reply
        // tells where it came from; the last 12 stay zero.
        for (int i = 0; i < 52; i++)
            if (i >= 5)
                request[i] = uint8_t(i);
        req.request = request;
        req.recvlen = sizeof request;
        ses.caps |= 0x40;
        ses.maxbuf = 4356;
        ses.maxmsg = 65535;
        strcpy(ses.clientname, "CLIENT01");
        user.flags = anon ? SES_USER_ANON : 0;
        ses.curuser = &user;
        tr.api = api;
        tr.flags = TR_SMB;
        req.tr_req = &tr;
    }
    ~Api() {
        // The reply buffers belong to the request and are released here, so a test has to allocate
        // them with lmcalloc and must not free them itself.
        lmfree(req.tr_param);
        lmfree(req.tr_data);
        srv_transport = saved;
        outbuf_reset();
        Scnts = savedscnts;
    }
    uint32_t counter(uint32_t off) const { return get32(scnts.data() + off); }
    // The SMB of the one response sent, after any transport header.
    const unsigned char *smb(size_t *len) const {
        // No message and more than one both give null, so a test that reads the reply also fails
        // on a second one.
        if (w.messages.size() != 1)
            return nullptr;
        const Bytes &m = w.messages[0];
        // The mark is looked for at offsets 0 to 4, which covers a bare SMB and one behind a
        // 4-byte transport header. The length is counted from the mark.
        for (size_t i = 0; i + 4 <= m.size() && i <= 4; i++)
            if (memcmp(m.data() + i, "\xffSMB", 4) == 0) {
                *len = m.size() - i;
                return m.data() + i;
            }
        return nullptr;
    }
    // Its parameter words.
    std::vector<uint16_t> sent_params() const {
        std::vector<uint16_t> out;
        size_t len = 0;
        const unsigned char *m = smb(&len);
        if (!m || len < 55)
            return out;
        // The parameter words start at 33, after the 32-byte header and the word count byte. Word
        // 3 is ParameterCount and word 4 ParameterOffset, which counts from the start of the SMB,
        // hence m + offset below.
        uint16_t count = get16(m + 33 + 6), offset = get16(m + 33 + 8);
        // Stops at the end of the message even if the count claims more, and drops an odd last
        // byte. A count of 2 gives one word.
        for (uint32_t i = 0; i + 1 < count && offset + i + 1 < len; i += 2)
            out.push_back(get16(m + offset + i));
        return out;
    }
};

// Walks the descriptor item by item with rap_itemsize. An item that does not move the cursor
// counts as invalid too, or the loop would not end. The empty descriptor is valid, which rows 90
// and 213 need.
bool valid_desc(const char *d) {
    while (*d) {
        const char *before = d;
        if (rap_itemsize(&d, nullptr) == -2 || d == before)
            return false;
    }
    return true;
}

TEST(RapTable, RowsNamesFlagsAndHandlers) {
    // Compared in both directions: a row that has RAP_ANON without being listed here fails just
    // like a listed row without it.
    std::set<int> anon = {58, 104, 115, 126, 127, 128, 129, 130, 133, 209, 210, 214};
    // Calls whose row must not be rap_unsupported. 214 is the one number here that is in neither
    // map below, so its row is expected to hold rap_notserved.
    std::set<int> served = {
        0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,
        21,  35,  39,  40,  41,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,
        55,  56,  57,  58,  59,  63,  65,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,
        78,  81,  82,  83,  84,  85,  86,  89,  90,  91,  92,  94,  96,  103, 104, 106, 107,
        108, 109, 110, 111, 112, 113, 114, 115, 119, 120, 121, 122, 124, 125, 126, 127, 128,
        129, 130, 131, 132, 133, 136, 137, 138, 139, 140, 141, 146, 147, 159, 186, 187, 188,
        189, 190, 191, 192, 193, 194, 195, 196, 197, 212, 214};
    // The print rows name the print handlers.
    const std::map<int, RapHandler> print = {
        {69, rap_printq_enum},       {70, rap_printq_getinfo}, {71, rap_printq_setinfo},
        {72, rap_printq_add},        {73, rap_printq_del},     {74, rap_printq_pause},
        {75, rap_printq_continue},   {76, rap_printjob_enum},  {77, rap_printjob_getinfo},
        {78, rap_printjob_setinfo},  {81, rap_printjob_del},   {82, rap_printjob_pause},
        {83, rap_printjob_continue}, {84, rap_printdest_enum}, {85, rap_printdest_getinfo},
        {86, rap_printdest_control}, {103, rap_printq_purge},  {147, rap_printjob_setinfo}};
    // Rows whose handlers are built.
    const std::map<int, RapHandler> built = {{16, rap_serveradmincommand},
                                             {13, rap_servergetinfo},
                                             {14, rap_serversetinfo},
                                             {15, rap_serverdiskenum},
                                             {63, rap_wkstagetinfo},
                                             {91, rap_remotetod},
                                             {65, rap_useenum},
                                             {68, rap_usegetinfo},
                                             {89, rap_statisticsget},
                                             {90, rap_statisticsclear},
                                             {122, rap_statisticsget2},
                                             {94, rap_serverenum},
                                             {104, rap_serverenum2},
                                             {136, canon_pathtype},
                                             {137, canon_path},
                                             {138, canon_pathcompare},
                                             {139, canon_namevalidate},
                                             {140, canon_name},
                                             {141, canon_namecompare},
                                             {1, rap_sharegetinfo},
                                             {2, rap_sharesetinfo},
                                             {3, rap_shareadd},
                                             {4, rap_sharedel},
                                             {5, rap_sharecheck},
                                             {7, rap_sessiongetinfo},
                                             {0, rap_shareenum},
                                             {6, rap_sessionenum},
                                             {9, conn_enum},
                                             {10, file_enum},
                                             {112, file_enum2},
                                             {186, rplapi_wkstaenum},
                                             {187, rplapi_wkstagetinfo},
                                             {188, rplapi_wkstasetinfo},
                                             {189, rplapi_wkstaadd},
                                             {190, rplapi_wkstadel},
                                             {191, rplapi_profileenum},
                                             {192, rplapi_profilegetinfo},
                                             {193, rplapi_profilesetinfo},
                                             {194, rplapi_profileadd},
                                             {195, rplapi_profiledel},
                                             {196, rplapi_profileclone},
                                             {197, rplapi_configenum},
                                             {11, file_getinfo16},
                                             {12, file_close16},
                                             {21, chardev_enum},
                                             {92, netbios_enum},
                                             {124, file_getinfo32},
                                             {125, file_close32},
                                             {8, rap_sessiondel},
                                             {39, rap_serviceenum},
                                             {40, rap_serviceinstall},
                                             {41, rap_servicecontrol},
                                             {96, rap_servicegetinfo},
                                             {120, handle_getinfo},
                                             {121, handle_setinfo},
                                             {132, wksta_logon},
                                             {133, wksta_logoff},
                                             {53, user_enum},
                                             {54, user_add},
                                             {55, user_del},
                                             {56, user_getinfo},
                                             {57, user_setinfo},
                                             {58, user_passwordset},
                                             {109, user_setgroups},
                                             {111, user_modalsset},
                                             {115, user_passwordset2},
                                             {113, user_add2},
                                             {114, user_setinfo2},
                                             {59, user_getgroups},
                                             {110, user_modalsget},
                                             {131, user_enum2},
                                             {146, user_validate2},
                                             {159, user_checkresponse},
                                             {47, group_enum},
                                             {48, group_add},
                                             {49, group_del},
                                             {50, group_adduser},
                                             {51, group_deluser},
                                             {52, group_getusers},
                                             {106, group_getinfo},
                                             {107, group_setinfo},
                                             {108, group_setusers},
                                             {126, rap_serverreqchallenge},
                                             {127, rap_serverauthenticate},
                                             {128, rap_serverpasswordset},
                                             {129, rap_accountdeltas},
                                             {130, rap_accountsync},
                                             {212, rap_accountsreplicate},
                                             {43, access_get},
                                             {44, access_set},
                                             {45, access_add},
                                             {46, access_del},
                                             {35, msg_send},
                                             {119, getdcname}};
    int blanks = 0, named = 0;
    for (int api = 0; api < RAP_NAPI; api++) {
        const RapApiEntry *e = rap_apientry(unsigned(api));
        ASSERT_NE(e, nullptr);
        ASSERT_NE(e->pdesc, nullptr) << api;
        EXPECT_TRUE(valid_desc(e->pdesc)) << api << " " << e->pdesc;
        EXPECT_GE(rap_replysize(e->pdesc), 0) << api;
        EXPECT_EQ(rap_desccheck(e->pdesc, e->pdesc), 0) << api;
        EXPECT_EQ((e->flags & RAP_ANON) != 0, anon.count(api) == 1) << api;
        EXPECT_EQ(e->flags & ~uint32_t(RAP_ENUM | RAP_GETINFO | RAP_ANON), 0u) << api;
        // The first match wins: 42, then the print map, then the built map, then the served set.
        // Giving a row a new handler therefore means changing its map entry here as well.
        RapHandler want = api == 42           ? rap_accessenum
                          : print.count(api)  ? print.at(api)
                          : built.count(api)  ? built.at(api)
                          : served.count(api) ? rap_notserved
                                              : rap_unsupported;
        EXPECT_EQ(e->handler, want) << api;
        ASSERT_NE(rap_apinames[api], nullptr);
        size_t n = strlen(rap_apinames[api]);
        named += n > 0;
        // Names that end in a space count as data to be kept; exactly three are expected, so
        // trimming one fails the test.
        blanks += n > 0 && rap_apinames[api][n - 1] == ' ';
    }
    // RAP_NAPI is the first index past the table.
    EXPECT_EQ(rap_apientry(RAP_NAPI), nullptr);
    EXPECT_EQ(blanks, 3);
    EXPECT_STREQ(rap_apinames[0], "share enum");
    EXPECT_STREQ(rap_apinames[104], "Server Enum II");
    EXPECT_STREQ(rap_apinames[161], "Access Check");
    EXPECT_STREQ(rap_apinames[213], "");
    EXPECT_STREQ(rap_apitable[0].pdesc, "WrLeh");
    EXPECT_EQ(rap_apitable[0].flags, uint32_t(RAP_ENUM));
    EXPECT_STREQ(rap_apitable[129].pdesc, "zb12g12b24WWrLehg24");
    EXPECT_STREQ(rap_apitable[213].pdesc, "");
    EXPECT_STREQ(rap_apitable[90].pdesc, "");
    EXPECT_GT(named, 150);
}

// For the calls that need it, the 'e' before a final 'h' or at the end becomes 'h', and the data
// descriptor becomes 'K' or a run of 'D'. Call 16 turns zhrLeh and B into zhrLhh and K, so the
// handler fills that word itself. Call 137 has no 'e', so only its data descriptor changes; call 0
// keeps both.
TEST(RapDescFixup, BothModes) {
    struct Row {
        uint16_t api;
        const char *pdesc, *ddesc;
        const char *pout, *dout;
    } rows[] = {
        {16, "zhrLeh", "B", "zhrLhh", "K"},
        {89, "rLeh", "B16", "rLhh", "DDDDDDDDDDDDDDDDDDDDDDDDDDDDD"},
        {118, "zzrLeh", "z", "zzrLhh", "K"},
        {129, "zb12g12b24WWrLehg24", "B", "zb12g12b24WWrLhhg24", "K"},
        {130, "zb12g12DWrLehig24", "B", "zb12g12DWrLhhig24", "K"},
        {135, "zeWrLeW", "B", "zeWrLeW", "B"}, // the last 'e' is not before 'h'
        {117, "zzzrLe", "B", "zzzrLh", "K"},
        {122, "zDWDrLh", "B", "zDWDrLh", "DDDDDDDDDDDDDDDDD"},
        {137, "zrLziDD", "z", "zrLziDD", "K"},
        {140, "zrLWD", "z", "zrLWD", "K"},
        {0, "WrLeh", "B13BWz", "WrLeh", "B13BWz"},
    };
    for (const Row &r : rows)
        for (int mode = 0; mode < 2; mode++) {
            TransRequest tr{};
            tr.api = r.api;
            tr.pdesc = lmstrdup(r.pdesc);
            tr.ddesc = lmstrdup(r.ddesc);
            // The record starts as owner of two heap strings; after the call ownddesc tells
            // whether ddesc still is one.
            tr.ownpdesc = tr.ownddesc = 1;
            ASSERT_EQ(trans_descfixup(&tr, mode), 0);
            EXPECT_STREQ(tr.pdesc, r.pout) << r.api << " mode " << mode;
            EXPECT_STREQ(tr.ddesc, r.dout) << r.api << " mode " << mode;
            // Copy mode leaves owned copies only; the record frees what it owns.
            if (mode == 0) {
                EXPECT_EQ(tr.ownddesc, 1) << r.api;
            }
            // Freed in both modes, so pdesc has to be heap memory after the fixup too. ddesc may
            // have been replaced by a string the record does not own, and freeing that would
            // corrupt the heap.
            lmfree(tr.pdesc);
            if (tr.ownddesc)
                lmfree(tr.ddesc);
        }
}

// An anonymous user gets through on rows marked RAP_ANON, such as 58, 104 and 115, or when the
// session carries SES_VOUCHED. 0xFFFF stands for a transaction that is no remote-administration
// call: it passes and is counted apart.
TEST(RapPrecheck, AnonymousRuleAndCounters) {
    struct Row {
        uint16_t api;
        bool anon, vouched, allowed;
    } rows[] = {
        {0, true, false, false},  {0, false, false, true},   {0, true, true, true},
        {58, true, false, true},  {104, true, false, true},  {115, true, false, true},
        {13, true, false, false}, {212, true, false, false}, {0xFFFF, true, false, true},
    };
    for (const Row &r : rows) {
        Api a(r.api, r.anon);
        if (r.vouched)
            a.ses.flags |= SES_VOUCHED;
        EXPECT_EQ(rap_precheck(&a.req, r.api), r.allowed ? 0 : -1) << r.api;
        if (r.api == 0xFFFF) {
            EXPECT_EQ(a.counter(SC_NONRAPTRANS), 1u);
        } else {
            // One 32-bit counter for each call number, so call 13 is counted at SC_RAPCOUNTS + 52.
            // The refused calls are counted as well.
            EXPECT_EQ(a.counter(SC_RAPCOUNTS + 4u * r.api), 1u) << r.api;
            EXPECT_EQ(a.counter(SC_NONRAPTRANS), 0u);
        }
        if (r.allowed) {
            EXPECT_TRUE(a.w.messages.empty()) << r.api;
        } else {
            // A return of -1 means that the refusal has already been sent, as a reply with the
            // single status word 5.
            EXPECT_EQ(a.sent_params(), std::vector<uint16_t>{5}) << r.api;
        }
    }
    // A session with no user yet counts as anonymous.
    Api none(0);
    none.ses.curuser = nullptr;
    EXPECT_EQ(rap_precheck(&none.req, 0), -1);
}

// The handler's status comes back through the pointer while rap_dispatch itself returns 0. Of
// these rows only 42, which has a handler of its own, leaves SC_SYSERRORS alone.
TEST(RapDispatch, StatusesOfUnservedApis) {
    struct Row {
        uint16_t api;
        int status;
        bool logged;
    } rows[] = {
        {24, 2337, true},  {117, 2142, true}, {118, 2142, true}, {134, 2142, true},
        {211, 2142, true}, {17, 50, true},    {160, 50, true},   {42, 50, false},
    };
    for (const Row &r : rows) {
        Api a(r.api);
        a.tr.maxparam = 8;
        a.req.tr_param = static_cast<unsigned char *>(lmcalloc(1, 8));
        a.req.tr_paramlen = 8;
        // Filled with a pattern so that the check for zeros below proves that the dispatch clears
        // the whole parameter block before it is sent.
        memset(a.req.tr_param, 0xEE, 8);
        // A value that no row expects, so a dispatch that does not write the status is noticed.
        int status = -7;
        EXPECT_EQ(rap_dispatch(&a.req, &status), 0) << r.api;
        EXPECT_EQ(status, r.status) << r.api;
        EXPECT_EQ(a.counter(SC_SYSERRORS), r.logged ? 1u : 0u) << r.api;
        EXPECT_EQ(a.req.rwords[TRW_TOTALPARAM], 8) << r.api;
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(a.req.tr_param[i], 0) << r.api;
        // Here the dispatch sends nothing; the reply is left to its caller.
        EXPECT_TRUE(a.w.messages.empty());
    }
}

// A relayed call ends inside rap_dispatch: it sends the status word itself and returns -1, so the
// caller must not reply again. 213 still has a row in the table, yet it is answered like 300, and
// no system error is counted.
TEST(RapDispatch, RelayedAboveTheTableGetsStatusOnly) {
    for (uint16_t api : {213, 214, 300}) {
        Api a(api);
        a.tr.flags = TR_RELAYED;
        int status = 0;
        EXPECT_EQ(rap_dispatch(&a.req, &status), -1) << api;
        EXPECT_EQ(a.sent_params(), std::vector<uint16_t>{2142}) << api;
        EXPECT_EQ(a.counter(SC_SYSERRORS), 0u);
    }
}

TEST(RapStatusReply, OnlyTheStatusWord) {
    Api a(0);
    a.req.tr_param = static_cast<unsigned char *>(lmcalloc(1, 100));
    a.req.tr_paramlen = 100;
    // Left over from a reply that was being built. The short reply must announce no data whatever
    // stands here.
    a.req.rwords[TRW_TOTALDATA] = 77;
    a.req.rwords[TRW_CONVERTER] = 5;
    ASSERT_EQ(rap_statusreply(&a.req, 2123), 0);
    size_t len = 0;
    const unsigned char *smb = a.smb(&len);
    ASSERT_NE(smb, nullptr);
    // Header 32, word count byte 1, ten words 20, byte count 2, status 2 and pad 1 make 58 bytes.
    ASSERT_EQ(len, 32u + 1 + 20 + 2 + 2 + 1); // one pad byte: the room after it is even
    EXPECT_EQ(smb[32], 10);
    EXPECT_EQ(get16(smb + 33), 2); // TotalParameterCount
    EXPECT_EQ(get16(smb + 35), 0); // TotalDataCount
    EXPECT_EQ(get16(smb + 39), 2); // ParameterCount
    EXPECT_EQ(get16(smb + 45), 0); // DataCount
    // The status word and the pad byte; the words end at 53, so the status lies at 55.
    EXPECT_EQ(get16(smb + 53), 3); // byte count
    EXPECT_EQ(get16(smb + 55), 2123);
    // The reply cuts the parameter length from 100 to the one word it sent.
    EXPECT_EQ(a.req.tr_paramlen, 2u);
}

} // namespace
