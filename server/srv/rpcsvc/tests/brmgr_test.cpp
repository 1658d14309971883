// The browser managers over a fake control-message layer: the browse-list answer's entries
// (the 2-byte status form, a truncated last entry), the server type's filter and list kind,
// the levels, the stopped browser, the resume handle, the other-domain role check, the
// statistics reset and query, and the fixed answers.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "browser/brsvc.h"
#include "core/alloc.h"
#include "core/nttime.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "srvsmb/entry.h"
#include "srvsmb/srvmain.h"
#include "srvtrans/srvenum.h"

namespace {

using namespace browser;
using Bytes = std::vector<unsigned char>;

struct Question {
    int code, local;
    std::string domain;
};
std::vector<Question> Asked;
Bytes Answer;
bool SendFails;
McpReply Reply;

int fake_send(int, const McpPiece *pieces, const uint32_t *) {
    if (SendFails)
        return -1;
    const unsigned char *m = static_cast<const unsigned char *>(pieces[0].data);
    Asked.push_back({m[1], m[2],
                     std::string(reinterpret_cast<const char *>(m + 3),
                                 strnlen(reinterpret_cast<const char *>(m + 3), 15))});
    return 0;
}
const McpReply *fake_reply() {
    Reply = {};
    Reply.length = int32_t(Answer.size());
    Reply.payload = Answer.data();
    return &Reply;
}

// One browse-list entry: 8 unused bytes, the name in 16, versions, type bits, the comment.
void entry(Bytes &b, const char *name, uint8_t major, uint8_t minor, uint32_t type,
           const char *comment) {
    unsigned char head[36] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    strncpy(reinterpret_cast<char *>(head + 8), name, 16);
    head[24] = major;
    head[25] = minor;
    shm_put32(head + 28, type);
    b.insert(b.end(), head, head + 36);
    b.insert(b.end(), comment, comment + strlen(comment) + 1);
}

class Browser : public ::testing::Test {
protected:
    void SetUp() override {
        sc.assign(SCNTS_SIZE, 0);
        Scnts = sc.data();
        Scnts[SC_FLAGS] = 0x04;
        srvenum_mcp = {fake_send, fake_reply};
        Asked.clear();
        Answer.clear();
        SendFails = false;
        entry(Answer, "ALPHA", 4, 10, 0x00000003, "first server");
        entry(Answer, "BETA", 5, 0, 0x00001000, "");
        entry(Answer, "GAMMA", 3, 51, 0x00000005, "third");
    }
    void TearDown() override {
        Scnts = nullptr;
        srvenum_mcp = {nullptr, nullptr};
    }
    // An enumeration at the level; the client's container (with a stale array) is replaced.
    uint32_t enumerate(uint32_t level, uint32_t type, const char *domain = nullptr,
                       uint32_t *resume = nullptr) {
        release();
        info.Level = level;
        auto *c = static_cast<SERVER_INFO_101_CONTAINER *>(
            lmcalloc(1, sizeof(SERVER_INFO_101_CONTAINER)));
        c->Buffer = static_cast<SERVER_INFO_101 *>(lmcalloc(1, sizeof(SERVER_INFO_101)));
        info.ServerInfo.Level101 = c;
        total = 0xDEAD;
        return brmgr::I_BrowserrServerEnum(nullptr, nullptr, nullptr, &info, 0xFFFFFFFF, &total,
                                           type, const_cast<char *>(domain), resume);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (info.Level == 100) {
            auto *c = info.ServerInfo.Level100;
            for (uint32_t i = 0; c && i < c->EntriesRead; i++)
                out.push_back(c->Buffer[i].sv100_name);
        } else {
            auto *c = info.ServerInfo.Level101;
            for (uint32_t i = 0; c && i < c->EntriesRead; i++)
                out.push_back(c->Buffer[i].sv101_name);
        }
        return out;
    }
    void release() {
        if (info.ServerInfo.Level101) {
            lmfree(info.ServerInfo.Level101->Buffer);
            lmfree(info.ServerInfo.Level101);
        }
        info = {};
    }
    ~Browser() override { release(); }

    std::vector<unsigned char> sc;
    SERVER_ENUM_STRUCT info = {};
    uint32_t total = 0;
};

TEST(BrowseList, EntriesOfTheAnswer) {
    Bytes two = {71, 0}, one = {};
    entry(one, "SRV", 1, 2, 0x10, "c");
    Bytes truncated = one;
    entry(truncated, "CUT", 1, 2, 0x10, "comment");
    truncated.resize(truncated.size() - 3); // the last comment loses its end
    Bytes badname = one;
    entry(badname, "X", 0, 0, 0, "");
    memset(badname.data() + one.size() + 8, 'N', 16); // no NUL within the name's 16 bytes
    Bytes headonly = one;
    headonly.resize(one.size() + 36);
    struct Row {
        const char *what;
        Bytes answer;
        int status;
        std::vector<std::string> names;
    } rows[] = {
        {"status form", two, 71, {}},
        {"one entry", one, 0, {"SRV"}},
        {"truncated last entry", truncated, 0, {"SRV"}},
        {"name without its NUL", badname, 0, {"SRV"}},
        {"36-byte head alone", headonly, 0, {"SRV"}},
        {"empty", {}, 0, {}},
    };
    for (const Row &r : rows) {
        int status = -1;
        std::vector<SrvenumEntry> got =
            srvenum_parse(r.answer.data(), uint32_t(r.answer.size()), &status);
        EXPECT_EQ(status, r.status) << r.what;
        std::vector<std::string> names;
        for (auto &e : got)
            names.push_back(e.name);
        EXPECT_EQ(names, r.names) << r.what;
    }
    int status;
    std::vector<SrvenumEntry> e = srvenum_parse(one.data(), uint32_t(one.size()), &status);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].major, 1);
    EXPECT_EQ(e[0].minor, 2);
    EXPECT_EQ(e[0].type, 0x10u);
    EXPECT_EQ(e[0].comment, "c");
}

TEST_F(Browser, EveryEntryAtLevel101WithTypesVersionsAndComments) {
    uint32_t resume = 77;
    ASSERT_EQ(enumerate(101, 0xFFFFFFFF, nullptr, &resume), 0u);
    EXPECT_EQ(resume, 0u);
    EXPECT_EQ(total, 3u);
    auto *c = info.ServerInfo.Level101;
    ASSERT_EQ(c->EntriesRead, 3u);
    const SERVER_INFO_101 &a = c->Buffer[0], &b = c->Buffer[1], &g = c->Buffer[2];
    EXPECT_EQ(a.sv101_platform_id, 0u);
    EXPECT_STREQ(a.sv101_name, "ALPHA");
    EXPECT_EQ(a.sv101_version_major, 4u);
    EXPECT_EQ(a.sv101_version_minor, 10u);
    EXPECT_EQ(a.sv101_type, 3u);
    EXPECT_STREQ(a.sv101_comment, "first server");
    EXPECT_EQ(b.sv101_comment, nullptr); // an empty comment stays null
    EXPECT_STREQ(g.sv101_comment, "third");
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].code, VISIBLE_SERVERS);
    EXPECT_EQ(Asked[0].local, 0);
}

TEST_F(Browser, ServerTypeFiltersAndListKind) {
    struct Row {
        uint32_t type;
        const char *domain;
        std::vector<std::string> names;
        int code;
        std::string asked_domain;
    } rows[] = {
        {0x40000000, "DOM", {"ALPHA", "BETA", "GAMMA"}, VISIBLE_SERVERS, "DOM"},
        {0, nullptr, {}, VISIBLE_SERVERS, ""},
        {0x00000004, nullptr, {"GAMMA"}, VISIBLE_SERVERS, ""},
        {0x00001001, nullptr, {"ALPHA", "BETA", "GAMMA"}, VISIBLE_SERVERS, ""},
        {0x80000000, "IGNORED", {}, VISIBLE_DOMAINS, ""},
        {0xC0000000, "IGNORED", {}, VISIBLE_DOMAINS, ""},
    };
    for (const Row &r : rows) {
        Asked.clear();
        ASSERT_EQ(enumerate(100, r.type, r.domain), 0u) << std::hex << r.type;
        EXPECT_EQ(names(), r.names) << std::hex << r.type;
        EXPECT_EQ(total, r.names.size());
        ASSERT_EQ(Asked.size(), 1u);
        EXPECT_EQ(Asked[0].code, r.code) << std::hex << r.type;
        EXPECT_EQ(Asked[0].domain, r.asked_domain) << std::hex << r.type;
    }
    // Level 100 records carry the name alone.
    ASSERT_EQ(enumerate(100, 0xFFFFFFFF), 0u);
    EXPECT_STREQ(info.ServerInfo.Level100->Buffer[2].sv100_name, "GAMMA");
    EXPECT_EQ(info.ServerInfo.Level100->Buffer[2].sv100_platform_id, 0u);
}

TEST_F(Browser, StatusesBeforeAndFromTheBrowser) {
    // Level 102 and a stopped browser are answered before any question is sent.
    EXPECT_EQ(enumerate(102, 0xFFFFFFFF), 124u);
    EXPECT_EQ(total, 0u);
    Scnts[SC_FLAGS] = 0;
    EXPECT_EQ(enumerate(101, 0xFFFFFFFF), 2184u);
    EXPECT_TRUE(Asked.empty());
    Scnts[SC_FLAGS] = 0x04;
    SendFails = true;
    EXPECT_EQ(enumerate(101, 0xFFFFFFFF), 2140u);
    SendFails = false;
    // A 2-byte answer is the status, and the client's structure stays as sent.
    Answer = {71, 0};
    EXPECT_EQ(enumerate(101, 0xFFFFFFFF), 71u);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(info.ServerInfo.Level101->EntriesRead, 0u);
    Answer.clear();
    EXPECT_EQ(enumerate(101, 0xFFFFFFFF), 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(info.ServerInfo.Level101->EntriesRead, 0u);
    // The Ex form takes the same road.
    Answer.clear();
    entry(Answer, "ONE", 1, 1, 1, "x");
    info.Level = 101;
    ASSERT_EQ(brmgr::I_BrowserrServerEnumEx(nullptr, nullptr, nullptr, &info, 0, &total, 1, nullptr,
                                            const_cast<char *>("ZZZ")),
              0u);
    EXPECT_EQ(names(), std::vector<std::string>{"ONE"});
}

TEST_F(Browser, OtherDomainsNeedThePrimaryRole) {
    info.Level = 100;
    EXPECT_EQ(brmgr::I_BrowserrQueryOtherDomains(nullptr, &info, &total), 2226u);
    shm_put32(Scnts + SC_SERVERROLE, 0x10);
    EXPECT_EQ(brmgr::I_BrowserrQueryOtherDomains(nullptr, &info, &total), 2226u);
    shm_put32(Scnts + SC_SERVERROLE, 0x08);
    info.Level = 101;
    EXPECT_EQ(brmgr::I_BrowserrQueryOtherDomains(nullptr, &info, &total), 124u);
    info.Level = 100;
    total = 9;
    EXPECT_EQ(brmgr::I_BrowserrQueryOtherDomains(nullptr, &info, &total), 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(info.ServerInfo.Level100, nullptr);
}

TEST_F(Browser, StatisticsResetThenQueried) {
    unsigned char *a = Scnts + SC_BROWSERSTATS;
    memset(a, 0x5A, SC_BROWSERSTATS_SIZE);
    shm_put32(a, 1000000000);
    BROWSER_STATISTICS *s = nullptr;
    ASSERT_EQ(brmgr::I_BrowserrQueryStatistics(nullptr, &s), 0u);
    LARGE_INTEGER t;
    RtlSecondsSince1970ToTime(1000000000, &t);
    EXPECT_EQ(s->StatisticsStartTime, uint64_t(t.QuadPart));
    EXPECT_EQ(s->NumberOfServerAnnouncements, 0x5A5A5A5A5A5A5A5Aull);
    EXPECT_EQ(s->Counts[14], 0x5A5A5A5Au);
    EXPECT_EQ(s->NumberOfMissedGetBrowserServerListRequests, 0x5A5A5A5A5A5A5A5Aull);
    lmfree(s);

    brmgr::ProcessStart = 1700000000;
    ASSERT_EQ(brmgr::I_BrowserrResetStatistics(nullptr), 0u);
    EXPECT_EQ(shm_get32(a), 1700000000u);
    EXPECT_EQ(a[SC_BROWSERSTATS_SIZE - 1], 0);
    EXPECT_EQ(Scnts[SC_BROWSERSTATS + SC_BROWSERSTATS_SIZE], 0); // nothing past the area
    ASSERT_EQ(brmgr::I_BrowserrQueryStatistics(nullptr, &s), 0u);
    RtlSecondsSince1970ToTime(1700000000, &t);
    EXPECT_EQ(s->StatisticsStartTime, uint64_t(t.QuadPart));
    EXPECT_EQ(s->NumberOfServerAnnouncements, 0u);
    EXPECT_EQ(s->NumberOfDomainAnnouncements, 0u);
    for (uint32_t c : s->Counts)
        EXPECT_EQ(c, 0u);
    EXPECT_EQ(s->NumberOfMissedGetBrowserServerListRequests, 0u);
    lmfree(s);
}

TEST(BrowserFixed, AnswersOfTheOtherOperations) {
    EXPECT_EQ(brmgr::I_BrowserrDebugCall(nullptr, 1, 2), 50u);
    EXPECT_EQ(brmgr::I_BrowserrDebugTrace(nullptr, const_cast<char *>("x")), 50u);
    EXPECT_EQ(brmgr::I_BrowserrSetNetlogonState(nullptr, nullptr, nullptr, 0), 50u);
    BROWSER_EMULATED_DOMAIN_CONTAINER ed = {};
    EXPECT_EQ(brmgr::I_BrowserrQueryEmulatedDomains(nullptr, &ed), 50u);
    EXPECT_EQ(brmgr::I_BrowserrResetNetlogonState(nullptr), 0u);
    EXPECT_EQ(brmgr::NetrBrowserStatisticsClear(nullptr), 0u);
    BROWSER_STATISTICS_STRUCT st = {};
    st.Level = 100;
    EXPECT_EQ(brmgr::NetrBrowserStatisticsGet(nullptr, 100, &st), 0u);
    EXPECT_EQ(st.Level, 100u);
    EXPECT_EQ(st.Statistics.Level100, nullptr);
}

} // namespace
