// net accounts against scripted policy records: the switch limits, which record each switch
// touches, the age check after a length or age change, the display and the synchronisation.
#include "netfake.h"

#include "net/accounts.h"
#include "net/handlers.h"

#include "core/ini.h"
#include "core/inikeys.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The starting policy: minimum length 6, maximum age 42 days, minimum age 1 day, no forced logoff,
// history 3, and a lockout of 30 minutes with a 10-minute window after 5 tries. Stored records
// land in set0 and set3, not in m0 and m3, so a store does not change what the next command reads.
struct Script {
    user_modals_info_0 m0{6, 42 * 86400, 86400, 0xFFFFFFFF, 3, 0};
    uint16_t role = 3;
    std::string primary;
    USER_MODALS_INFO_3 m3{1800, 600, 5};
    std::vector<std::string> sets;
    user_modals_info_0 set0{};
    USER_MODALS_INFO_3 set3{};
    unsigned repl_err = 0;
} sc;

// Level 0 returns the password policy, any other level the role and the primary's name. A null
// server is logged as an empty string.
unsigned f_modals(const char *server, unsigned level, char *buf, unsigned, uint16_t *) {
    fake.calls.push_back("NetUserModalsGet " + std::string(server ? server : "") + " " +
                         std::to_string(level));
    if (level == 0) {
        memcpy(buf, &sc.m0, sizeof sc.m0);
        return 0;
    }
    // Static because the record handed back points at it after the function has returned. The next
    // call at this level overwrites it.
    static char primary[32];
    strcpy(primary, sc.primary.c_str());
    user_modals_info_1 m1{sc.role, primary};
    memcpy(buf, &m1, sizeof m1);
    return 0;
}

unsigned f_modals_set(const char *server, unsigned level, const char *buf, unsigned, int) {
    sc.sets.push_back("NetUserModalsSet " + std::string(server) + " " + std::to_string(level));
    memcpy(&sc.set0, buf, sizeof sc.set0);
    return 0;
}

// Gives out the address of the script's own record, not a copy, so the caller sees m3 as it is at
// that moment.
uint32_t f_modals32(const char *, uint32_t, void **buf) {
    *buf = &sc.m3;
    return 0;
}

uint32_t f_modals32_set(const char *server, uint32_t level, const void *buf, uint32_t *) {
    sc.sets.push_back("NetUserModalsSet32 " + std::string(server) + " " + std::to_string(level));
    memcpy(&sc.set3, buf, sizeof sc.set3);
    return 0;
}

unsigned f_repl(const char *server, uint32_t) {
    fake.calls.push_back("NetAccountsReplicate " + std::string(server));
    return sc.repl_err;
}

class NetAccounts : public testing::Test {
protected:
    std::string out;
    void SetUp() override {
        net_test_setup();
        sc = Script();
        // The tests run as a domain controller unless they set another product type themselves.
        Ini_kadd(INI_PRODUCTTYPE, "LanmanNT");
        net_api->NetUserModalsGet = f_modals;
        net_api->NetUserModalsSet = f_modals_set;
        net_api->NetUserModalsGet32 = f_modals32;
        net_api->NetUserModalsSet32 = f_modals32_set;
        net_api->NetAccountsReplicate = f_repl;
    }
    // Clears printed only after the switches are validated, so the numbers checked belong to fn. A
    // normal return, -1 from net_status, becomes 0.
    int run(const std::vector<std::string> &line, const std::function<void()> &fn) {
        net_set_line(line);
        ValidateSwitches(0, accounts_switches);
        printed.clear();
        testing::internal::CaptureStdout();
        int status = net_status(fn);
        out = testing::internal::GetCapturedStdout();
        return status == -1 ? 0 : status;
    }
};

TEST_F(NetAccounts, SwitchLimits) {
    struct Case {
        const char *sw;
        bool ok;
        unsigned which;
        // Checks the value placed in the record. Rows that must be refused have no function, and
        // the loop leaves them before it would be called.
        std::function<bool(const user_modals_info_0 &, const USER_MODALS_INFO_3 &)> stored;
    };
    // The limits keep the seconds in range. 24855 days are 2147472000 seconds, just under 2^31,
    // and one more day goes over. 71582788 minutes are 4294967280 seconds, which still fits in 32
    // bits and stays below 0xFFFFFFFF, the value for never; one more minute would wrap.
    const Case cases[] = {
        {"/MINPWLEN:14", true, ACCOUNTS_LM,
         [](auto &m, auto &) { return m.usrmod0_min_passwd_len == 14; }},
        {"/MINPWLEN:15", false, 0, nullptr},
        {"/MAXPWAGE:UNLIMITED", true, ACCOUNTS_LM,
         [](auto &m, auto &) { return m.usrmod0_max_passwd_age == 0xFFFFFFFF; }},
        {"/MAXPWAGE:24855", true, ACCOUNTS_LM,
         [](auto &m, auto &) { return m.usrmod0_max_passwd_age == 24855u * 86400; }},
        {"/MAXPWAGE:24856", false, 0, nullptr},
        {"/MINPWAGE:UNLIMITED", false, 0, nullptr},
        {"/MINPWAGE:24855", true, ACCOUNTS_LM,
         [](auto &m, auto &) { return m.usrmod0_min_passwd_age == 24855u * 86400; }},
        {"/MINPWAGE:24856", false, 0, nullptr},
        {"/FORCELOGOFF:no", true, ACCOUNTS_LM,
         [](auto &m, auto &) { return m.usrmod0_force_logoff == 0xFFFFFFFF; }},
        {"/FORCELOGOFF:71582788", true, ACCOUNTS_LM,
         [](auto &m, auto &) { return m.usrmod0_force_logoff == 71582788u * 60; }},
        {"/FORCELOGOFF:71582789", false, 0, nullptr},
        {"/UNIQUEPW:8", true, ACCOUNTS_LM,
         [](auto &m, auto &) { return m.usrmod0_password_hist_len == 8; }},
        {"/UNIQUEPW:9", false, 0, nullptr},
        {"/LOCKOUTTHRESHOLD:NO", true, ACCOUNTS_NT,
         [](auto &, auto &l) { return l.usrmod3_lockout_threshold == 0; }},
        {"/LOCKOUTTHRESHOLD:65535", true, ACCOUNTS_NT,
         [](auto &, auto &l) { return l.usrmod3_lockout_threshold == 65535; }},
        {"/LOCKOUTTHRESHOLD:65536", false, 0, nullptr},
        {"/LOCKOUTDURATION:NO", true, ACCOUNTS_NT,
         [](auto &, auto &l) { return l.usrmod3_lockout_duration == 0xFFFFFFFF; }},
        {"/LOCKOUTWINDOW:30", true, ACCOUNTS_NT,
         [](auto &, auto &l) { return l.usrmod3_lockout_observation_window == 1800; }},
        {"/LOCKOUTWINDOW:x", false, 0, nullptr},
    };
    for (const Case &c : cases) {
        // Fresh zeroed records for each row, so a value left by an earlier switch cannot satisfy a
        // later check.
        user_modals_info_0 m0 = {};
        USER_MODALS_INFO_3 m3 = {};
        unsigned which = 0;
        int changed = 0;
        EXPECT_EQ(run({"accounts", c.sw}, [&] { CheckAndSetSwitches(&m0, &m3, &which, &changed); }),
                  c.ok ? 0 : 2)
            << c.sw;
        if (!c.ok) {
            EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3952})) << c.sw;
            continue;
        }
        EXPECT_EQ(which, c.which) << c.sw;
        EXPECT_TRUE(c.stored(m0, m3)) << c.sw;
        // Only /MINPWLEN and /MINPWAGE raise the changed flag; the first six characters tell them
        // from /MAXPWAGE and the others. accounts_change relies on this flag for its age check.
        EXPECT_EQ(changed, strncmp(c.sw, "/MINPW", 6) == 0) << c.sw;
    }
}

TEST_F(NetAccounts, ChangesTouchOnlyTheirRecords) {
    ASSERT_EQ(run({"accounts", "/LOCKOUTTHRESHOLD:NO"}, [] { accounts_change(); }), 0);
    EXPECT_EQ(sc.sets, (std::vector<std::string>{"NetUserModalsSet32 \\\\SRV 3"}));
    EXPECT_EQ(sc.set3.usrmod3_lockout_threshold, 0u);
    // The duration was not on the line, so it must come back as it was read. A store writes the
    // whole record, and a handler that skipped the read would reset the neighbouring fields.
    EXPECT_EQ(sc.set3.usrmod3_lockout_duration, 1800u);

    sc.sets.clear();
    ASSERT_EQ(run({"accounts", "/MINPWLEN:8", "/FORCELOGOFF:10"}, [] { accounts_change(); }), 0);
    // Two switches of the same record lead to a single store, and the lockout record is not
    // written at all.
    EXPECT_EQ(sc.sets, (std::vector<std::string>{"NetUserModalsSet \\\\SRV 0"}));
    EXPECT_EQ(sc.set0.usrmod0_min_passwd_len, 8);
    EXPECT_EQ(sc.set0.usrmod0_force_logoff, 600u);
    EXPECT_EQ(sc.set0.usrmod0_max_passwd_age, 42u * 86400);

    // A minimum age above the maximum after an age change: nothing stored.
    sc.sets.clear();
    // 50 days is above the maximum of 42. The lockout window is valid and lives in the other
    // record, yet it is not stored either, so the check must come before both stores.
    EXPECT_EQ(run({"accounts", "/MINPWAGE:50", "/LOCKOUTWINDOW:5"}, [] { accounts_change(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3816}));
    EXPECT_TRUE(sc.sets.empty());
    // The maximum alone is stored even below the minimum.
    sc.m0.usrmod0_min_passwd_age = 10 * 86400;
    // With a minimum of 10 days, a maximum of 1 is accepted because /MAXPWAGE does not raise the
    // changed flag.
    ASSERT_EQ(run({"accounts", "/MAXPWAGE:1"}, [] { accounts_change(); }), 0);
    EXPECT_EQ(sc.set0.usrmod0_max_passwd_age, 86400u);
    // An unlimited maximum is never below the minimum.
    sc.m0.usrmod0_max_passwd_age = 0xFFFFFFFF;
    EXPECT_EQ(run({"accounts", "/MINPWAGE:24855"}, [] { accounts_change(); }), 0);

    // A 2138 from the workstation query is reported to the user as 2227, here and in the display.
    fake.wksta_err = 2138;
    EXPECT_EQ(run({"accounts", "/MINPWLEN:8"}, [] { accounts_change(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{2227}));
}

TEST_F(NetAccounts, Display) {
    ASSERT_EQ(run({"accounts"}, [] { accounts_display(); }), 0);
    const char *rows[] = {"Force user logoff how long after time expires?:",
                          "Minimum password age (days):",
                          "Maximum password age (days):",
                          "Minimum password length:",
                          "Length of password history maintained:",
                          "Lockout threshold:",
                          "Lockout duration (minutes):",
                          "Lockout observation window (minutes):",
                          "Computer role:"};
    const char *values[] = {"Never", "1", "42", "6", "3", "5", "30", "10", "PRIMARY"};
    // The column where the values start, counted from the beginning of the line: 54.
    const int width = 49 + 5;
    size_t pos = 0;
    for (int i = 0; i < 9; ++i) {
        std::string line =
            std::string(rows[i]) + std::string(width - strlen(rows[i]), ' ') + values[i] + "\n";
        // Each search starts at the row found before, so the rows must also come in this order.
        // ASSERT stops the test here because a position that was not found is no use as the next
        // starting point.
        size_t at = out.find(line, pos);
        ASSERT_NE(at, std::string::npos) << line << out;
        pos = at;
    }
    EXPECT_EQ(out.find("Primary Domain controller"), std::string::npos);

    // A backup names its primary; a primary role on a member server shows MEMBER.
    sc.role = 2;
    sc.primary = "TESTSRV";
    sc.m0.usrmod0_password_hist_len = 0;
    sc.m3.usrmod3_lockout_threshold = 0;
    ASSERT_EQ(run({"accounts"}, [] { accounts_display(); }), 0);
    EXPECT_NE(out.find("BACKUP\n"), std::string::npos);
    EXPECT_NE(out.find("\\\\TESTSRV\n"), std::string::npos);
    // The label has 38 characters, so 16 spaces follow it. A history length of 0 is shown as None,
    // not as a number.
    EXPECT_NE(out.find("maintained:" + std::string(width - 38, ' ') + "None\n"), std::string::npos)
        << out;
    // Role 3 again, which read PRIMARY above: the product type decides that it now reads MEMBER.
    // An empty primary name shows as (unknown).
    sc.role = 3;
    sc.primary = "";
    Ini_kadd(INI_PRODUCTTYPE, "ServerNT");
    ASSERT_EQ(run({"accounts"}, [] { accounts_display(); }), 0);
    EXPECT_NE(out.find("MEMBER\n"), std::string::npos);
    EXPECT_NE(out.find("(unknown)\n"), std::string::npos) << out;

    fake.wksta_err = 2138;
    EXPECT_EQ(run({"accounts"}, [] { accounts_display(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{2227}));
}

// On a domain controller the request goes to its own server name. With the product type ServerNT
// the command ends with 6553 before any logged call, so the type has to be checked first.
TEST_F(NetAccounts, Synch) {
    ASSERT_EQ(run({"accounts", "/SYNCH"}, [] { accounts_synch(); }), 0);
    EXPECT_EQ(fake.calls.back(), "NetAccountsReplicate \\\\SRV");
    Ini_kadd(INI_PRODUCTTYPE, "ServerNT");
    fake.calls.clear();
    EXPECT_EQ(run({"accounts", "/SYNCH"}, [] { accounts_synch(); }), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6553}));
    EXPECT_TRUE(fake.calls.empty());
}

} // namespace
