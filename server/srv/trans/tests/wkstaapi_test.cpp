/*
 * Drives the workstation logon and logoff, handle, controller-name and message-send handlers
 * through RapCall and checks the status, size and bytes they answer. The suite provisions one
 * accounts database and creates its user once; each test then gets its own zeroed Scnts area and a
 * token that carries that user's SID. A request is packed by block and params, passed with its
 * descriptors to the handler, and the reply is read back at fixed offsets. Tests change the
 * token's SID or the Scnts fields before a call to change who asks or which role the server has.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/ntacl.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "ledger/ledger_types.h"
#include "ledger/sam.h"
#include "ledger_fixture.h"
#include "secstore/security.h"
#include "rapcall.h"
#include "srvfake.h"
#include "srvtrans/accounts.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/wkstaapi.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds the value byte by byte, low byte first, so the field may lie at an odd offset and the
// host's byte order does not matter: 0x01 0x02 gives 0x0201.
uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const unsigned char *p) {
    return get16(p) | uint32_t(get16(p + 2)) << 16;
}

// The descriptor fixes the offsets used in the logon test. W takes 2 bytes, B 1, D 4 and z 4: the
// name is at 2, the lone B at 23, the privilege at 24, the seven D fields run from 34 to 61, the
// texts stand at 62, 66 and 70, and the last D at 74 ends the fixed part at 78.
constexpr char kLogonData[] = "WB21BWDWWDDDDDDDzzzD";
// Fixed part of 2 + 4 + 2 = 8 bytes, with fields at 0, 2 and 6.
constexpr char kLogoffData[] = "WDW";

// A logon (54 bytes) or logoff (38 bytes) block: the user name at 0, the workstation at 38 or 22.
Bytes block(const std::string &user, const std::string &ws, bool logon) {
    Bytes b(logon ? 54 : 38, 0);
    // At most 21 characters are copied, so byte 21 stays zero and a long name cannot run into the
    // fields behind it.
    memcpy(b.data(), user.data(), std::min<size_t>(user.size(), 21));
    memcpy(b.data() + (logon ? 38 : 22), ws.data(), std::min<size_t>(ws.size(), 16));
    return b;
}

// The parameters "zzWb..WrL": two empty texts, the level, the block, its length, the receive
// length.
Bytes params(uint16_t level, const Bytes &blk, uint16_t buflen) {
    Bytes p = {0, 0};
    p.push_back(uint8_t(level));
    p.push_back(uint8_t(level >> 8));
    for (uint8_t c : blk) // (an insert trips GCC 12's stringop-overread check at -O2)
        p.push_back(c);
    // Only the low byte of the block length is stored and the high byte is fixed at zero, which
    // holds for the 54 and 38 byte blocks but not for one above 255 bytes.
    p.push_back(uint8_t(blk.size()));
    p.push_back(0);
    p.push_back(uint8_t(buflen));
    p.push_back(uint8_t(buflen >> 8));
    return p;
}

// The accounts database of controller TESTDOM with one enabled user "wuser"; the session is
// wuser's from workstation "WKS01".
class Wksta : public ::testing::Test {
protected:
    // Filled once for the suite and read by each test's SetUp to build the session SID, so the
    // user has to exist before the first test runs.
    static inline uint32_t rid = 0;
    static void SetUpTestSuite() {
        fixture::provision(true);
        ASSERT_EQ(SamIInitialize(0), 0u);
        UserRecord r{};
        r.name = "wuser";
        r.password = "Wuser-pw1";
        r.priv = 1;
        r.flags = 0x201;
        r.script_path = "logon.cmd";
        r.acct_expires = 0xFFFFFFFF;
        r.max_storage = 0xFFFFFFFF;
        ASSERT_EQ(acc_useradd(1, &r), 0);
        ASSERT_EQ(acc_finduser(SeAccountDomainHandle, 0, "wuser", nullptr, &rid), 0);
    }

    // Holds the global pointer as it was before this test; TearDown puts it back before the scnts
    // vector it was pointed at is destroyed.
    unsigned char *savedscnts = Scnts;
    std::vector<unsigned char> scnts = std::vector<unsigned char>(SCNTS_SIZE);
    PSID usersid = nullptr;
    SID_AND_ATTRIBUTES sa{};
    // The session reaches its user through a chain of pointers: user.ctx.Token to token,
    // token.Sids to sa, sa.Sid to usersid. Replacing sa.Sid is therefore enough to change who is
    // calling.
    SECURITY_TOKEN token{};
    SesUser user{};

    void SetUp() override {
        Scnts = scnts.data();
        // Eight bytes are the seven letters and their terminator.
        memcpy(Scnts + SC_COMPUTERNAME, "TESTSRV", 8);
        ASSERT_EQ(RtlBuildExtendedSid(&usersid, SeAccountDomainSid, rid), 0u);
        sa.Sid = usersid;
        token.SidCount = 1;
        token.Sids = &sa;
        user.ctx.Token = &token;
    }
    void TearDown() override {
        Scnts = savedscnts;
        lmfree(usersid);
    }

    using Call = RapCall;
    // The 54 in the parameter descriptor has to agree with the size of the block that is built for
    // a logon.
    Call logon(uint16_t level, const std::string &u, const std::string &ws, uint16_t buflen = 400) {
        return Call(&user, 132, "zzWb54WrLh", kLogonData, params(level, block(u, ws, true), buflen),
                    wksta_logon);
    }
};

TEST_F(Wksta, LogonOfTheSessionsOwnUserAndWorkstation) {
    Call c = logon(1, "wuser", "WKS01");
    ASSERT_EQ(c.status, 0);
    std::string domain(SeAccountDomainName.Buffer, SeAccountDomainName.Length);
    // The total is the fixed part plus each text with its terminator. The server name gives 9 + 1
    // and the script 9 + 1, so a seven-letter domain would make 78 + 10 + 8 + 10 = 106.
    EXPECT_EQ(c.total(),
              78 + strlen("\\\\TESTSRV") + 1 + domain.size() + 1 + strlen("logon.cmd") + 1);
    Bytes s = c.stream();
    ASSERT_GE(s.size(), 78u);
    EXPECT_EQ(get16(s.data()), 0);                                       // code
    EXPECT_STREQ(reinterpret_cast<const char *>(s.data() + 2), "wuser"); // effective name
    EXPECT_EQ(get16(s.data() + 24), 1);                                  // priv: user
    EXPECT_EQ(get32(s.data() + 26), 0u);                                 // operator flags
    EXPECT_EQ(get16(s.data() + 30), 0);                                  // number of logons
    EXPECT_EQ(get32(s.data() + 42), 0xFFFFFFFFu);                        // logoff: never
    EXPECT_EQ(get32(s.data() + 46), 0xFFFFFFFFu);                        // kickoff: never
    // The password was set in the suite's setup, so its age in seconds must be under one day; an
    // absolute time in this field would fail here.
    EXPECT_LT(get32(s.data() + 50), 86400u);                             // password age: just set
    EXPECT_EQ(c.text(s, 62), "\\\\TESTSRV");
    EXPECT_EQ(c.text(s, 66), domain);
    EXPECT_EQ(c.text(s, 70), "logon.cmd");
    EXPECT_EQ(get32(s.data() + 74), 0xFFFFFFFFu); // reserved
}

TEST_F(Wksta, LogonRefusals) {
    struct Case {
        uint16_t level;
        const char *user, *ws;
        int status;
    } cases[] = {
        {0, "wuser", "WKS01", 124},
        {2, "wuser", "WKS01", 124},
        {1, "wuser", "wks01", 5}, // workstation differs only in case
        {1, "wuser", "OTHER", 5},
        {1, "Administrator", "WKS01", 5},
        {1, "nosuchuser", "WKS01", 5},
        {1, "", "WKS01", 5},
        {1, "wuserwuserwuserwuserX", "WKS01", 5}, // 21 characters: cut to 20, no such user
    };
    // A refusal must also leave the data empty, so that no part of a logon reply goes out with the
    // error.
    for (const Case &k : cases) {
        Call c = logon(k.level, k.user, k.ws);
        EXPECT_EQ(c.status, k.status) << k.level << " " << k.user << " " << k.ws;
        EXPECT_EQ(c.datalen(), 0u) << k.user;
    }
}

TEST_F(Wksta, LogonWithoutReceiveBufferGivesTheSizeOnly) {
    // A receive length of zero is not an error: the caller still learns the size needed, which
    // exceeds 78 because the texts count too.
    Call c = logon(1, "wuser", "WKS01", 0);
    ASSERT_EQ(c.status, 0);
    EXPECT_GT(c.total(), 78);
    EXPECT_EQ(c.datalen(), 0u);
}

TEST_F(Wksta, LogonOfAnotherSessionUserIsRefused) {
    // The session belongs to the Administrator: wuser's name does not pass.
    lmfree(usersid);
    // Cleared so that TearDown does not free the old SID a second time if building the new one
    // fails and the assertion leaves the test.
    usersid = nullptr;
    ASSERT_EQ(RtlBuildExtendedSid(&usersid, SeAccountDomainSid, 500), 0u);
    sa.Sid = usersid;
    EXPECT_EQ(logon(1, "wuser", "WKS01").status, 5);
    Call c = logon(1, "Administrator", "WKS01");
    EXPECT_EQ(c.status, 0);
    EXPECT_FALSE(wksta_sameuser(&c.req, "wuser"));
    EXPECT_TRUE(wksta_sameuser(&c.req, "Administrator"));
}

TEST_F(Wksta, LogoffRecordsTheTime) {
    // Reads the stored time straight from the accounts database, not from the reply. Only the low
    // half is returned, and a failed query counts as zero.
    auto last_logoff = [] {
        SAMPR_HANDLE u = nullptr;
        EXPECT_EQ(VorSamrOpenUser(SeAccountDomainHandle, USER_READ_LOGON, rid, &u), 0u);
        VOR_SAMPR_USER_INFO_BUFFER *info = nullptr;
        EXPECT_EQ(VorSamrQueryInformationUser(u, 21, &info), 0u);
        uint32_t t = info ? info->All.LastLogoff.LowPart : 0;
        SamIFree_VOR_SAMPR_USER_INFO_BUFFER(info, 21);
        VorSamrCloseHandle(&u);
        return t;
    };
    struct Case {
        uint16_t level;
        const char *user, *ws;
        int status;
    } refused[] = {
        {0, "wuser", "WKS01", 124},
        {1, "wuser", "WKS02", 5},
        {1, "Administrator", "WKS01", 5},
    };
    // Taken before the refused calls and compared after them: a refusal must not touch the stored
    // logoff time.
    uint32_t before = last_logoff();
    for (const Case &k : refused) {
        Call c(&user, 133, "zzWb38WrLh", kLogoffData,
               params(k.level, block(k.user, k.ws, false), 100), wksta_logoff);
        EXPECT_EQ(c.status, k.status) << k.user;
    }
    EXPECT_EQ(last_logoff(), before);
    Call c(&user, 133, "zzWb38WrLh", kLogoffData, params(1, block("wuser", "WKS01", false), 100),
           wksta_logoff);
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(c.total(), 8);
    Bytes s = c.stream();
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(get16(s.data()), 0);
    EXPECT_EQ(get32(s.data() + 2), 0u);
    EXPECT_EQ(get16(s.data() + 6), 0);
    EXPECT_NE(last_logoff(), 0u);
}

TEST_F(Wksta, HandleCallsAnswerZero) {
    // Two words and the receive length of 100, each low byte first.
    Bytes get = {1, 0, 2, 0, 100, 0};
    EXPECT_EQ(Call(&user, 120, "WWrLh", "", get, handle_getinfo).status, 0);
    Bytes set = {1, 0, 2, 0, 0, 0};
    EXPECT_EQ(
        Call(&user, 121, "WWsTP", "W", set, handle_setinfo, uint16_t(400), Bytes{7, 0}).status, 0);
}

TEST_F(Wksta, DomainControllerName) {
    // Packs the domain text and the receive length. An empty string and a null pointer give the
    // same single zero byte.
    auto dc = [&](const char *domain, uint16_t buflen = 100) {
        Bytes p;
        if (domain)
            p.insert(p.end(), domain, domain + strlen(domain) + 1);
        else
            p.push_back(0);
        p.push_back(uint8_t(buflen));
        p.push_back(uint8_t(buflen >> 8));
        return Call(&user, 119, "zrL", "B18", p, getdcname);
    };
    memcpy(Scnts + SC_DOMAINNAME, "TESTDOM", 8);
    // A member server does not look for its domain's controller; a backup answers as the
    // primary does.
    shm_put32(Scnts + SC_DOMAINROLE, 3);
    // The role is read at call time, so the order counts: each dc call answers for the role stored
    // just before it, and role 1 stays in force for the rest of the test.
    EXPECT_EQ(dc("").status, 2453);
    shm_put32(Scnts + SC_DOMAINROLE, 2);
    EXPECT_EQ(dc("").status, 0);
    shm_put32(Scnts + SC_DOMAINROLE, 1);
    // An empty name stands for the server's own domain, and the own name is accepted in either
    // case.
    for (const char *own : {"", "TESTDOM", "testdom"}) {
        Call c = dc(own);
        ASSERT_EQ(c.status, 0) << own;
        EXPECT_STREQ(reinterpret_cast<const char *>(c.stream().data()), "\\\\TESTSRV") << own;
    }
    EXPECT_EQ(dc("", 0).status, 0);
    EXPECT_EQ(dc("", 0).datalen(), 0u);
    // A lone asterisk has an error of its own, while malformed names and a well-formed foreign
    // domain all end as 2453.
    struct Case {
        const char *domain;
        int status;
    } cases[] = {{"*", 87}, {":", 2453}, {"BAD/DOM", 2453}, {"OTHERDOM", 2453}};
    for (const Case &k : cases)
        EXPECT_EQ(dc(k.domain).status, k.status) << k.domain;
}

// No descriptor grants the caller "WkstaMessageSend": refused before anything is looked at.
TEST_F(Wksta, MessageNeedsTheSendRight) {
    for (const std::string &to : {std::string("PEER"), std::string(16, 'm')}) {
        // The parameters carry just the recipient and its terminator; the message text travels
        // apart as the send data. The short and the 16-character recipient must be refused alike.
        Bytes p(to.begin(), to.end());
        p.push_back(0);
        EXPECT_EQ(Call(&user, 35, "zsT", "", p, msg_send, 0, Bytes{'h', 'i'}).status, 5) << to;
    }
}

} // namespace
