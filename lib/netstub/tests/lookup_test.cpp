// Name and SID translation and the display pages against the fake SAM and LSA.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "fakesam.h"
#include "netstub/netapi32.h"
#include "sectest.h"

namespace {

class LookupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sectest::init_security(); }
    void SetUp() override { fakesam::Reset(); }
    void TearDown() override { EXPECT_EQ(fakesam::S().open_handles, 0); }
};

struct NameResult {
    uint32_t status;
    std::vector<uint8_t> sid;
    std::string domain;
    uint32_t sid_size, domain_size, use;
};

NameResult LookupName(const char *name, uint32_t sid_size = 68, uint32_t domain_size = 64) {
    NameResult r{};
    uint8_t sid[68] = {};
    char domain[64];
    memset(domain, 'Z', sizeof domain);
    r.sid_size = sid_size;
    r.domain_size = domain_size;
    r.status =
        NetLookupAccountName("TESTSRV", name, sid, &r.sid_size, domain, &r.domain_size, &r.use);
    if (r.status == 0)
        r.sid.assign(sid, sid + r.sid_size);
    r.domain.assign(domain, std::min<uint32_t>(r.domain_size, domain_size));
    return r;
}

TEST_F(LookupTest, AccountNames) {
    struct Row {
        const char *name, *sid, *domain;
        uint32_t use;
    } rows[] = {
        {"tuser", "S-1-5-21-1-2-3-1000", "TESTSRV", 1},
        {"TUSER", "S-1-5-21-1-2-3-1000", "TESTSRV", 1},
        {"Domain Users", "S-1-5-21-1-2-3-513", "TESTSRV", 2},
        {"Administrators", "S-1-5-32-544", "Builtin", 4},
    };
    for (const Row &row : rows) {
        NameResult r = LookupName(row.name);
        ASSERT_EQ(r.status, 0u) << row.name;
        EXPECT_EQ(r.sid, fakesam::SidBytes(row.sid)) << row.name;
        EXPECT_EQ(r.sid_size, r.sid.size());
        EXPECT_EQ(r.domain, row.domain);
        EXPECT_EQ(r.use, row.use);
    }
}

TEST_F(LookupTest, NamesThatAreNoAccount) {
    // A domain: 2221 with its name stored.
    NameResult r = LookupName("TESTSRV");
    EXPECT_EQ(r.status, 2221u);
    EXPECT_EQ(r.domain, "TESTSRV");
    EXPECT_EQ(r.domain_size, 7u);
    EXPECT_EQ(LookupName("nobody").status, 2221u);
    // The server names a referenced domain that is not in its list.
    for (int32_t index : {-1, 1, 7}) {
        fakesam::S().bad_index = true;
        fakesam::S().bad_domain_index = index;
        EXPECT_EQ(LookupName("tuser").status, 2221u) << index;
    }
}

TEST_F(LookupTest, ShortBuffersStoreTheSizeNeeded) {
    NameResult r = LookupName("tuser", 68, 0);
    EXPECT_EQ(r.status, 2123u);
    EXPECT_EQ(r.domain_size, 7u);
    EXPECT_EQ(r.domain, "");
    // The domain is copied before the SID is found short.
    r = LookupName("tuser", 27, 64);
    EXPECT_EQ(r.status, 2123u);
    EXPECT_EQ(r.sid_size, 28u);
    EXPECT_EQ(r.domain.substr(0, 7), "TESTSRV");
    // A buffer of exactly the name's length gets no NUL.
    r = LookupName("tuser", 68, 7);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.domain, "TESTSRV");
}

TEST_F(LookupTest, FailuresAreMapped) {
    fakesam::Fail("LsaOpenPolicy", 1, 0xC0000022);
    EXPECT_EQ(LookupName("tuser").status, 5u);
    fakesam::Fail("LsaICLookupNames", 1, 0xC0000017);
    EXPECT_EQ(LookupName("tuser").status, 8u);
    fakesam::S().account.sid[1] = 20; // a SID no server may send
    EXPECT_EQ(LookupName("tuser").status, 2140u);
}

struct SidResult {
    uint32_t status;
    std::string name, domain;
    uint32_t use;
};

SidResult LookupSid(const char *text, uint32_t name_size = 64, uint32_t domain_size = 64) {
    std::vector<uint8_t> sid = fakesam::SidBytes(text);
    char name[64] = {}, domain[64] = {};
    SidResult r{};
    r.status = NetLookupAccountSid("\\\\TESTSRV", sid.data(), name, &name_size, domain,
                                   &domain_size, &r.use);
    r.name = r.status == 0 ? std::string(name, name_size) : std::to_string(name_size);
    r.domain = r.status == 0 ? std::string(domain, domain_size) : std::to_string(domain_size);
    return r;
}

TEST_F(LookupTest, Sids) {
    SidResult r = LookupSid("S-1-5-32-544");
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.name, "Administrators");
    EXPECT_EQ(r.domain, "Builtin");
    EXPECT_EQ(r.use, 4u);
    r = LookupSid("S-1-5-21-1-2-3-1000");
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.name, "tuser");
    EXPECT_EQ(r.domain, "TESTSRV");
    // The domain itself, an unknown account.
    EXPECT_EQ(LookupSid("S-1-5-21-1-2-3").status, 2221u);
    EXPECT_EQ(LookupSid("S-1-5-21-1-2-3-4444").status, 2221u);
    // Short buffers.
    r = LookupSid("S-1-5-32-544", 3, 64);
    EXPECT_EQ(r.status, 2123u);
    EXPECT_EQ(r.name, "14");
    r = LookupSid("S-1-5-32-544", 64, 0);
    EXPECT_EQ(r.status, 2123u);
    EXPECT_EQ(r.domain, "7");
    // A SID that is none.
    std::vector<uint8_t> bad = fakesam::SidBytes("S-1-5-32-544");
    bad[1] = 16;
    uint32_t a = 64, b = 64, use = 0;
    char n[64], d[64];
    EXPECT_EQ(NetLookupAccountSid(nullptr, bad.data(), n, &a, d, &b, &use), 87u);
}

// The display pages of each level, cut by the server: every entry once, in display order, each
// record's next index its own.
TEST_F(LookupTest, DisplayPages) {
    auto &acc = fakesam::S().accounts;
    acc.push_back({"WS1$", 1100, 1, false, 0x80, "", ""});
    acc.push_back({"SRV1$", 1101, 1, false, 0x100, "server", ""});
    for (int i = 0; i < 40; i++)
        acc.push_back({"u" + std::to_string(100 + i), 2000u + i, 1, false, 0x10,
                       std::string(1000, 'c'), "Full " + std::to_string(i)});
    acc.push_back({"Staff", 1200, 2, false, 0x7, "the staff", ""});
    fakesam::S().display_cut = 7;

    std::vector<std::string> users;
    uint32_t index = 0, status = 234;
    while (status == 234) {
        uint32_t returned = 0;
        void *buffer = nullptr;
        status =
            NetQueryDisplayInformation("TESTSRV", 1, index, 100, 0xFFFFFFFF, &returned, &buffer);
        ASSERT_TRUE(status == 0 || status == 234) << status;
        ASSERT_TRUE(returned == 0 || buffer);
        auto *r = static_cast<NET_DISPLAY_USER *>(buffer);
        for (uint32_t i = 0; i < returned; i++) {
            EXPECT_EQ(r[i].usri1_next_index, index + i);
            users.push_back(r[i].usri1_name);
            if (users.back() == "tuser") {
                EXPECT_STREQ(r[i].usri1_comment, "test user");
                EXPECT_STREQ(r[i].usri1_full_name, "Test User");
                EXPECT_EQ(r[i].usri1_user_id, 1000u);
                EXPECT_EQ(r[i].usri1_flags, 0x201u);
            } else if (users.back() == "u105") {
                EXPECT_EQ(std::string(r[i].usri1_comment), std::string(1000, 'c'));
                EXPECT_STREQ(r[i].usri1_full_name, "Full 5");
            } else if (users.back() == "Administrator") {
                EXPECT_EQ(r[i].usri1_flags, 0x10201u);
            }
        }
        if (returned)
            index = r[returned - 1].usri1_next_index + 1;
        lmfree(buffer);
    }
    ASSERT_EQ(users.size(), 43u);
    for (size_t i = 1; i < users.size(); i++)
        EXPECT_LT(strcasecmp(users[i - 1].c_str(), users[i].c_str()), 0);

    uint32_t returned = 9;
    void *buffer = reinterpret_cast<void *>(1);
    ASSERT_EQ(NetQueryDisplayInformation("TESTSRV", 2, 0, 10, 0xFFFFFFFF, &returned, &buffer), 0u);
    ASSERT_EQ(returned, 2u);
    auto *m = static_cast<NET_DISPLAY_MACHINE *>(buffer);
    EXPECT_STREQ(m[0].usri2_name, "SRV1$");
    EXPECT_STREQ(m[0].usri2_comment, "server");
    EXPECT_EQ(m[0].usri2_flags, 0x2001u);
    EXPECT_STREQ(m[1].usri2_name, "WS1$");
    EXPECT_EQ(m[1].usri2_flags, 0x1001u);
    lmfree(buffer);
    ASSERT_EQ(NetQueryDisplayInformation("TESTSRV", 3, 0, 10, 0xFFFFFFFF, &returned, &buffer), 0u);
    ASSERT_EQ(returned, 2u);
    auto *g = static_cast<NET_DISPLAY_GROUP *>(buffer);
    EXPECT_STREQ(g[0].grpi3_name, "Domain Users");
    EXPECT_EQ(g[0].grpi3_attributes, 7u);
    EXPECT_EQ(g[0].grpi3_group_id, 513u);
    EXPECT_STREQ(g[1].grpi3_comment, "the staff");
    EXPECT_EQ(g[1].grpi3_next_index, 1u);
    lmfree(buffer);
}

TEST_F(LookupTest, DisplayEdges) {
    uint32_t returned = 9;
    void *buffer = reinterpret_cast<void *>(1);
    // Past the end: success, nothing.
    EXPECT_EQ(NetQueryDisplayInformation("TESTSRV", 1, 50, 10, 1000, &returned, &buffer), 0u);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(buffer, nullptr);
    for (uint32_t level : {0u, 4u, 5u})
        EXPECT_EQ(NetQueryDisplayInformation("TESTSRV", level, 0, 10, 1000, &returned, &buffer),
                  124u);
    fakesam::Fail("C_SamQueryDisplayInformation", 1, 0xC0000022);
    EXPECT_EQ(NetQueryDisplayInformation("TESTSRV", 1, 0, 10, 1000, &returned, &buffer), 5u);
    EXPECT_EQ(buffer, nullptr);
    // An entry without a name: 2140 and nothing handed out.
    fakesam::S().accounts[2].name.clear();
    EXPECT_EQ(NetQueryDisplayInformation("TESTSRV", 1, 0, 10, 1000, &returned, &buffer), 2140u);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(returned, 0u);
}

TEST_F(LookupTest, DisplayIndex) {
    uint32_t index = 99;
    EXPECT_EQ(NetGetDisplayInformationIndex("TESTSRV", 1, "g", &index), 0u);
    EXPECT_EQ(index, 1u); // Administrator, Guest, tuser
    EXPECT_EQ(NetGetDisplayInformationIndex("TESTSRV", 1, "T", &index), 0u);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(NetGetDisplayInformationIndex("TESTSRV", 4, "T", &index), 124u);
    EXPECT_EQ(NetGetDisplayInformationIndex("TESTSRV", 1, nullptr, &index), 87u);
}

} // namespace
