// The workstation log-on, log-off and information calls over the transaction seam: the checks
// of NetWkstaSetUID2 in their order, a validated log-on at this server (no datagram) and what
// its remote answer decides, the log-off's codes, NetWkstaSetUID's log-off first, and the local
// and remote NetWkstaGetInfo.
#include "core/ini.h"
#include "core/netapi.h"
#include "core/netbios.h"
#include "core/wksta.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct Call {
    unsigned api;
    std::string server, params;
};

struct Fake {
    std::vector<Call> calls;
    std::vector<unsigned> statuses; // one per call; 50 once they run out
} fake;

int fake_transact(const char *server, const void *params, uint16_t plen, const void *, uint16_t,
                  void *rparams, uint16_t rpsize, uint16_t *rplen, void *, uint16_t,
                  uint16_t *rdlen) {
    const unsigned char *p = (const unsigned char *)params;
    fake.calls.push_back({p[0] | (unsigned)p[1] << 8, server, std::string((const char *)p, plen)});
    unsigned st = 50;
    if (!fake.statuses.empty()) {
        st = fake.statuses.front();
        fake.statuses.erase(fake.statuses.begin());
    }
    unsigned char r[6] = {(unsigned char)st, (unsigned char)(st >> 8), 0, 0, 0, 0};
    size_t n = rpsize < sizeof r ? rpsize : sizeof r;
    memcpy(rparams, r, n);
    *rplen = (uint16_t)n;
    *rdlen = 0;
    return 0;
}

std::string state_user() {
    char u[LOGON_USERLEN], s[LOGON_SRVLEN];
    logoninfo(u, nullptr, nullptr, s, nullptr, nullptr, LOGON_GET);
    return u;
}
std::string state_server() {
    char s[LOGON_SRVLEN];
    logoninfo(nullptr, nullptr, nullptr, s, nullptr, nullptr, LOGON_GET);
    return s;
}
void clear_state() {
    char none[1] = "";
    uint32_t zero = 0;
    logoninfo(none, &zero, none, none, none, none, LOGON_SET);
}
void set_state(const char *user, const char *server) {
    uint32_t uid = 1;
    char none[1] = "", pw[] = "pw";
    logoninfo(const_cast<char *>(user), &uid, pw, const_cast<char *>(server), none, none,
              LOGON_SET);
}

class Wksta : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ozktest::write_file(ozktest::root_path("lanman.ini"),
                                        "[server]\nProductType = LanmanServer\n"
                                        "[workstation]\ndomain = BEDDOM\n"));
        Ini_recheck();
        fake = Fake{};
        rap_transact_hook = fake_transact;
        clear_state();
        own = getozkname();
    }
    void TearDown() override {
        rap_transact_hook = nullptr;
        clear_state();
    }
    std::string own;
    alignas(8) char buf[1024];
    uint16_t need = 0;
};

TEST_F(Wksta, SetUID2ChecksInOrder) {
    std::string dom16(16, 'D');
    struct Row {
        const char *reserved, *domain, *password;
        unsigned force, want;
    } rows[] = {
        {"r", dom16.c_str(), "p", 0, 87},             // the domain first
        {"r", "DOM", "password-of-15c", 0, 87},       // then the reserved argument
        {nullptr, "DOM", "password-of-15c", 4, 2203}, // then the password
        {nullptr, "DOM", "pw", 4, 87},                // then the force
    };
    for (const Row &r : rows)
        EXPECT_EQ(NetWkstaSetUID2(r.reserved, r.domain, "u", r.password, nullptr, r.force, 1, buf,
                                  sizeof buf, &need),
                  r.want);
    EXPECT_EQ(NetWkstaSetUID2(nullptr, nullptr, "", "", nullptr, 0, 1, buf, sizeof buf, &need),
              2201u);
    set_state("ANN", "");
    EXPECT_EQ(NetWkstaSetUID2(nullptr, nullptr, "bob", "", nullptr, 0, 1, buf, sizeof buf, &need),
              2200u);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Wksta, LogonToThisServerIsValidatedByItsAnswer) {
    // The domain is this server's own name and ProductType is not LanmanNT: no search, RAP 132
    // to this server, whose refusal clears the state.
    fake.statuses = {50};
    EXPECT_EQ(NetWkstaSetUID2(nullptr, own.c_str(), "tuser", "secret", nullptr, 0, 1, buf,
                              sizeof buf, &need),
              50u);
    ASSERT_EQ(fake.calls.size(), 1u);
    const Call &c = fake.calls[0];
    EXPECT_EQ(c.api, 132u);
    EXPECT_EQ(c.server, "\\\\" + own);
    std::string head = std::string("\x84\0OOWb54WrLh\0WB21BWDWWDDDDDDDzzzD\0", 34);
    ASSERT_EQ(c.params.compare(0, head.size(), head), 0);
    // Two null texts go as O and leave nothing; then the level and the 54-byte record.
    std::string rec = c.params.substr(head.size() + 2, 54);
    EXPECT_EQ(rec.substr(0, 6), std::string("TUSER\0", 6));
    EXPECT_EQ(rec.substr(22, 7), std::string("secret\0", 7));
    char ws[17];
    getwkstaname(ws);
    std::string w(ws, strnlen(ws, 15));
    while (!w.empty() && w.back() == ' ')
        w.pop_back();
    EXPECT_EQ(rec.substr(38, w.size()), w);
    EXPECT_EQ(state_user(), "");

    // An answer of 0: logged on, the state with this server.
    fake = Fake{};
    fake.statuses = {0};
    EXPECT_EQ(NetWkstaSetUID2(nullptr, own.c_str(), "tuser", "secret", nullptr, 0, 1, buf,
                              sizeof buf, &need),
              0u);
    EXPECT_EQ(state_user(), "TUSER");
    EXPECT_EQ(state_server(), "\\\\" + own);
}

TEST_F(Wksta, LogoffCodes) {
    struct Row {
        const char *server;
        unsigned status, want, code;
    } rows[] = {
        {"\\\\LOGSRV", 0, 0, 0},
        {"\\\\LOGSRV", 2142, 0, 2217},
        {"\\\\LOGSRV", 5, 2454, 5},
        {"", 0, 0, 2214},
    };
    for (const Row &r : rows) {
        fake = Fake{};
        fake.statuses = {r.status};
        set_state("ANN", r.server);
        EXPECT_EQ(NetWkstaSetUID2(nullptr, nullptr, "", "", nullptr, 0, 1, buf, sizeof buf, &need),
                  r.want)
            << r.status;
        EXPECT_EQ(((user_logoff_info_1 *)buf)->usrlogf1_code, r.code) << r.status;
        EXPECT_EQ(state_user(), "");
        ASSERT_EQ(fake.calls.size(), r.server[0] ? 1u : 0u);
        if (r.server[0]) {
            EXPECT_EQ(fake.calls[0].api, 133u);
            EXPECT_EQ(fake.calls[0].server, r.server);
            std::string head("\x85\0OOWb38WrLh\0WDW\0", 17);
            EXPECT_EQ(fake.calls[0].params.compare(0, head.size(), head), 0);
            EXPECT_EQ(fake.calls[0].params.substr(head.size() + 2, 4), std::string("ANN\0", 4));
        }
    }
    EXPECT_EQ(NetWkstaLogoff2("ANN", nullptr, 0, 2, buf, sizeof buf, &need), 87u);
    EXPECT_EQ(NetWkstaLogoff2("ANN", nullptr, 0, 1, buf, sizeof(user_logoff_info_1) - 1, &need),
              2123u);
}

TEST_F(Wksta, SetUIDLogsTheOldUserOffFirst) {
    set_state("ANN", "\\\\LOGSRV");
    fake.statuses = {0, 0};
    EXPECT_EQ(NetWkstaSetUID(nullptr, "bob", "pw", nullptr, 0), 0u);
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].api, 133u);
    EXPECT_EQ(fake.calls[0].server, "\\\\LOGSRV");
    EXPECT_EQ(fake.calls[1].api, 132u);
    EXPECT_EQ(state_user(), "BOB");
    EXPECT_EQ(NetWkstaSetUID("\\\\X", "bob", "pw", nullptr, 0), 87u);
    EXPECT_EQ(NetWkstaSetUID(nullptr, std::string(21, 'u').c_str(), "pw", nullptr, 0), 2202u);
    EXPECT_EQ(NetWkstaSetUID(nullptr, "bob", "password-of-15c", nullptr, 0), 2203u);
    clear_state();
    EXPECT_EQ(NetWkstaSetUID(nullptr, "", "", nullptr, 0), 2201u);
}

TEST_F(Wksta, GetInfoHere) {
    set_state("ANN", "\\\\LOGSRV");
    std::string root = std::string("C:") + getozkpath();
    for (char &c : root)
        c = c == '/' ? '\\' : (char)toupper((unsigned char)c);
    struct Row {
        unsigned level, fixed;
        size_t strings; // bytes of the strings with their NULs
    } rows[] = {
        {0, sizeof(wksta_info_0), root.size() + 1 + own.size() + 1 + 4 + 7 + 9 + 1},
        {1, sizeof(wksta_info_1), root.size() + 1 + own.size() + 1 + 4 + 7 + 9 + 1 + 1 + 1},
        {10, sizeof(wksta_info_10), own.size() + 1 + 4 + 7 + 1 + 1},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(NetWkstaGetInfo(nullptr, r.level, buf, r.fixed - 1, &need), 2123u) << r.level;
        EXPECT_EQ(need, r.fixed + r.strings) << r.level;
        memset(buf, 0x55, sizeof buf);
        EXPECT_EQ(NetWkstaGetInfo(nullptr, r.level, buf, r.fixed + r.strings - 1, &need), 234u);
        if (r.level == 10) {
            auto *w = (wksta_info_10 *)buf;
            EXPECT_EQ(w->wki10_computername, nullptr);
            EXPECT_EQ(w->wki10_oth_domains, nullptr);
            EXPECT_EQ(w->wki10_ver_major, 4);
        } else {
            auto *w = (wksta_info_0 *)buf;
            EXPECT_EQ(w->wki0_root, nullptr);
            EXPECT_EQ(w->wki0_logon_server, nullptr);
        }
        ASSERT_EQ(NetWkstaGetInfo(nullptr, r.level, buf, r.fixed + r.strings, &need), 0u);
        if (r.level == 10) {
            auto *w = (wksta_info_10 *)buf;
            EXPECT_EQ(w->wki10_computername, own);
            EXPECT_STREQ(w->wki10_username, "ANN");
            EXPECT_STREQ(w->wki10_langroup, "BEDDOM");
            EXPECT_EQ(w->wki10_ver_major, 4);
            EXPECT_EQ(w->wki10_ver_minor, 0);
            EXPECT_STREQ(w->wki10_oth_domains, "");
            EXPECT_EQ(w->wki10_computername, buf + r.fixed);
        } else {
            auto *w = (wksta_info_0 *)buf;
            EXPECT_EQ(w->wki0_root, root);
            EXPECT_EQ(w->wki0_root, buf + r.fixed);
            EXPECT_EQ(w->wki0_computername, own);
            EXPECT_STREQ(w->wki0_username, "ANN");
            EXPECT_STREQ(w->wki0_langroup, "BEDDOM");
            EXPECT_STREQ(w->wki0_logon_server, "\\\\LOGSRV");
            EXPECT_STREQ(w->wki0_wrkheuristics, "");
            EXPECT_EQ(w->wki0_ver_major, 4);
        }
    }
    EXPECT_EQ(NetWkstaGetInfo(nullptr, 2, buf, sizeof buf, &need), 124u);
    EXPECT_EQ(NetWkstaSetInfo(nullptr, 0), 50u);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Wksta, GetInfoOfAnotherServerIsRap63) {
    struct Row {
        unsigned level;
        const char *desc;
    } rows[] = {
        {0, "WDzzzzBBDWDWWWWWWWWWWWWWWWWWWWzzW"},
        {1, "WDzzzzBBDWDWWWWWWWWWWWWWWWWWWWzzWzzW"},
        {10, "zzzBBzz"},
    };
    for (const Row &r : rows) {
        fake = Fake{};
        EXPECT_EQ(NetWkstaGetInfo("\\\\PEERSRV", r.level, buf, sizeof buf, &need), 50u);
        ASSERT_EQ(fake.calls.size(), 1u);
        std::string head = std::string("\x3f\0WrLh\0", 7) + r.desc + std::string(1, '\0');
        EXPECT_EQ(fake.calls[0].params.compare(0, head.size(), head), 0) << r.level;
        EXPECT_EQ(fake.calls[0].server, "\\\\PEERSRV");
    }
}

} // namespace
