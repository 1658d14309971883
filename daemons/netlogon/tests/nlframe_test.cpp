// The logon mailslot frames against golden bytes (packed independently with Python's struct
// from the layouts), and the parsers over frames cut or bent at every field.
#include "nlframe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> hex(const std::string &h) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back((uint8_t)std::stoi(h.substr(i, 2), nullptr, 16));
    return b;
}

std::vector<uint8_t> domain_sid() {
    return hex("010400000000000515000000010000000200000003000000");
}

nlf::ChangeAnnounce announcement() {
    nlf::ChangeAnnounce a;
    a.serial_low = 0x105;
    a.date = 0x1234;
    a.pulse = 60;
    a.random = 30;
    a.primary = "TESTSRV";
    a.domain = "TESTDOM";
    a.dbs = {{0, 0x105, nlf::nt_time(1000)},
             {1, 7, nlf::nt_time(2000)},
             {2, 0x100000001ull, nlf::nt_time(3000)}};
    return a;
}

const char kChange[] =
    "0a0005010000341200003c0000001e000000544553545352560054455354444f4d00540045005300540053005200"
    "56000000540045005300540044004f004d0000000300000000000000050100000000000000644a29e1b19d010100"
    "000007000000000000000048567de3b19d01020000000100000001000000002c62d1e5b19d011800000000000104"
    "0000000000051500000001000000020000000300000001000000ffffffff";

TEST(NlFrame, BuildsEveryFrameAsTheGoldenBytes) {
    struct Case {
        const char *name;
        std::vector<uint8_t> got;
        const char *want;
    } cases[] = {
        {"lm logon ok", nlf::lm_logon_response(6, "TESTSRV"), "06005c5c5445535453525600ffff"},
        {"sam logon ok", nlf::sam_logon_response(19, "TESTSRV", "alice", "TESTDOM"),
         "13005c005c005400450053005400530052005600000061006c006900630065000000540045005300540044"
         "004f004d00000001000000ffffffff"},
        {"primary query", nlf::primary_query("TESTSRV", "\\MAILSLOT\\NET\\NETLOGON"),
         "070054455354535256005c4d41494c534c4f545c4e45545c4e45544c4f474f4e0000540045005300540053"
         "005200560000000100000"
         "0ffffffff"},
        {"primary response nt", nlf::primary_response_nt("TESTSRV", "TESTDOM"),
         "0c00544553545352560054004500530054005300520056000000540045005300540044004f004d00000001"
         "000000ffffffff"},
        {"primary response lm", nlf::primary_response_lm("TESTSRV"), "0c005445535453525600"},
        {"primary start", nlf::primary_start("TESTSRV", "TESTDOM"),
         "0800544553545352560054004500530054005300520056000000540045005300540044004f004d00000001"
         "000000ffffffff"},
        {"change announcement", nlf::change_announce(announcement(), domain_sid()), kChange},
        {"relay request", nlf::relay_request("TESTDOM", 2000, "TESTSRV"),
         "64005c5c54455354444f4d5c4d41494c534c4f545c4c414e4d414e0000000000000000000004"
         "00d0070000010000005c4d41494c534c4f545c4e45545c4e45544c4f474f4e005c5c5445535453525600"
         "01000000ffffffff"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, hex(c.want)) << c.name;
}

TEST(NlFrame, SamResponseNamesAreLimited) {
    // 32 bytes of UTF-16 for the server and the domain, 42 for the user.
    std::vector<uint8_t> f = nlf::sam_logon_response(19, "S", std::string(30, 'u'), "D");
    // opcode; "\\S" and its NUL; 21 units of user and a NUL; "D" and its NUL; tokens.
    EXPECT_EQ(f.size(), 2u + 8 + 44 + 4 + 8);
}

TEST(NlFrame, ParsesTheChangeAnnouncementItBuilds) {
    std::vector<uint8_t> f = hex(kChange);
    nlf::ChangeAnnounce a;
    ASSERT_TRUE(nlf::parse_change_announce(f.data(), (uint32_t)f.size() - 8, &a));
    EXPECT_EQ(a.serial_low, 0x105u);
    EXPECT_EQ(a.pulse, 60u);
    EXPECT_EQ(a.random, 30u);
    EXPECT_EQ(a.primary, "TESTSRV");
    EXPECT_EQ(a.unicode_domain, "TESTDOM");
    ASSERT_EQ(a.dbs.size(), 3u);
    EXPECT_EQ(a.dbs[2].serial, 0x100000001ull);
    EXPECT_EQ(nlf::unix_seconds(a.dbs[1].creation), 2000u);
    EXPECT_EQ(a.sid, domain_sid());
}

// A SAM logon request as a client packs it: the SID at the next 4-aligned offset.
std::vector<uint8_t> sam_request(const std::string &user, const std::vector<uint8_t> &sid,
                                 uint32_t sid_field) {
    nlf::Writer w;
    w.u16(18);
    w.u16(1);
    w.unicode("WKS1");
    w.unicode(user);
    w.ascii("\\MAILSLOT\\NET\\GETDC123");
    w.u32(0x10);
    w.u32(sid_field);
    if (sid_field != 0) {
        w.align4();
        w.bytes(sid.data(), (uint32_t)sid.size());
    }
    return w.data();
}

TEST(NlFrame, SamLogonRequestFields) {
    std::vector<uint8_t> f = sam_request("alice", domain_sid(), 24);
    nlf::SamLogonRequest r;
    ASSERT_TRUE(nlf::parse_sam_logon(f.data(), (uint32_t)f.size(), &r));
    EXPECT_EQ(r.computer, "WKS1");
    EXPECT_EQ(r.user, "alice");
    EXPECT_EQ(r.mailslot, "\\MAILSLOT\\NET\\GETDC123");
    EXPECT_EQ(r.allowable, 0x10u);
    EXPECT_EQ(r.sid, domain_sid());
    // Every cut of the frame inside a field is refused.
    for (uint32_t n = 0; n < f.size(); n++)
        EXPECT_FALSE(nlf::parse_sam_logon(f.data(), n, &r)) << "cut at " << n;
}

TEST(NlFrame, SamLogonRequestSidRules) {
    std::vector<uint8_t> sid = domain_sid();
    struct Case {
        const char *name;
        std::vector<uint8_t> frame;
        bool ok;
    } cases[] = {
        {"no sid", sam_request("bob", {}, 0), true},
        {"size field not 8 + 4 x count", sam_request("bob", sid, 20), false},
        {"size field above 68", sam_request("bob", std::vector<uint8_t>(72, 1), 72), false},
        {"bad revision",
         sam_request("bob", hex("020400000000000515000000010000000200000003000000"), 24), false},
    };
    for (const Case &c : cases) {
        nlf::SamLogonRequest r;
        EXPECT_EQ(nlf::parse_sam_logon(c.frame.data(), (uint32_t)c.frame.size(), &r), c.ok)
            << c.name;
    }
}

TEST(NlFrame, StringsMustEndInsideTheMessage) {
    // An odd-length Unicode tail and an ASCII name without its NUL.
    std::vector<uint8_t> q = hex("0700414243");
    nlf::PrimaryQuery pq;
    EXPECT_FALSE(nlf::parse_primary_query(q.data(), (uint32_t)q.size(), &pq));
    // The Unicode computer name of a query is read only when it fits.
    std::vector<uint8_t> lm = hex("070041420058595a0041");
    ASSERT_TRUE(nlf::parse_primary_query(lm.data(), (uint32_t)lm.size(), &pq));
    EXPECT_EQ(pq.computer, "AB");
    EXPECT_EQ(pq.mailslot, "XYZ");
    EXPECT_EQ(pq.unicode_computer, "");
    std::vector<uint8_t> s = hex("16000200570031000000"
                                 "44004f004d000000"
                                 "0000000000000000"
                                 "61000000");
    nlf::UserList ul;
    // Two entries announced, the second one cut: the first is kept.
    ASSERT_TRUE(nlf::parse_user_list(s.data(), (uint32_t)s.size(), &ul));
    EXPECT_EQ(ul.computer, "W1");
    EXPECT_EQ(ul.domain, "DOM");
    EXPECT_EQ(ul.users, std::vector<std::string>{"a"});
}

TEST(NlFrame, PrimaryStartDomainOnlyWhenMoreThanEightBytesFollow) {
    std::vector<uint8_t> f = nlf::primary_start("PDC", "TESTDOM");
    nlf::PrimaryStart p;
    ASSERT_TRUE(nlf::parse_primary_start(f.data(), (uint32_t)f.size() - 8, &p));
    EXPECT_EQ(p.primary, "PDC");
    EXPECT_EQ(p.domain, "TESTDOM");
    nlf::Writer w;
    w.u16(8);
    w.ascii("PDC");
    w.unicode("PDC");
    w.bytes("\0\0\0\0\0\0\0\0", 8);
    ASSERT_TRUE(nlf::parse_primary_start(w.data().data(), w.size(), &p));
    EXPECT_EQ(p.domain, "");
}

TEST(NlFrame, ChangeAnnouncementWithFewerThanThreeDatabasesIsRefused) {
    nlf::ChangeAnnounce a = announcement();
    a.dbs.pop_back();
    std::vector<uint8_t> f = nlf::change_announce(a, domain_sid());
    nlf::ChangeAnnounce got;
    EXPECT_FALSE(nlf::parse_change_announce(f.data(), (uint32_t)f.size() - 8, &got));
    std::vector<uint8_t> full = hex(kChange);
    for (uint32_t n = 0; n + 8 < full.size(); n++)
        EXPECT_FALSE(nlf::parse_change_announce(full.data(), n, &got)) << "cut at " << n;
}

TEST(NlFrame, UserTouchFrames) {
    std::vector<uint8_t> f = hex("0d0000000000573100616c69636500444f4d00");
    nlf::UserTouch t;
    ASSERT_TRUE(nlf::parse_user_touch(f.data(), (uint32_t)f.size(), &t));
    EXPECT_EQ(t.computer, "W1");
    EXPECT_EQ(t.user, "alice");
    EXPECT_EQ(t.domain, "DOM");
    EXPECT_FALSE(nlf::parse_user_touch(f.data(), (uint32_t)f.size() - 1, &t));
}

} // namespace
