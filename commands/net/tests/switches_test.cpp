// Switch validation: abbreviations, synonyms, values, ambiguity and the presence checks.
#include "netfake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Validates one switch against a table: the status it ended with (-1: accepted) and the
// switch as validation left it.
struct Result {
    int status;
    std::string sw;
    std::vector<unsigned> msgs;
};

Result validate(const char *table, const std::string &sw) {
    net_test_setup();
    net_set_line({"user", sw});
    testing::internal::CaptureStderr();
    int status = net_status([&] { ValidateSwitches(0, net_switch_table(table)); });
    testing::internal::GetCapturedStderr();
    return {status, SwitchList[0] ? SwitchList[0] : "", printed_numbers()};
}

TEST(NetSwitches, ValidationExpandsTranslatesAndRefuses) {
    struct Case {
        const char *table, *given;
        int status;
        const char *after;
        unsigned msg; // the first message, 0 for none
    } cases[] = {
        {"user_switches", "/del", -1, "/DELETE", 0},
        {"user_switches", "/d", -1, "/DELETE", 0},
        {"trust_switches", "/d", 1, "", 3507},
        {"group_switches", "/REMARK:x", -1, "/COMMENT:x", 0},
        {"group_switches", "/remark:MixedCase", -1, "/COMMENT:MixedCase", 0},
        {"start_srv_switches", "/LANGROUP:x", -1, "/DOMAIN:x", 0},
        {"start_srv_switches", "/Z:4", -1, "/SIZWORKBUF:4", 0},
        {"user_switches", "/ADD:x", 1, "", 3505},
        {"accounts_switches", "/MINPWLEN", 1, "", 3505},
        {"access_switches", "/TRAIL", -1, "/TRAIL", 0},
        {"access_switches", "/TRAIL:YES", -1, "/TRAIL:YES", 0},
        {"user_switches", "/H", 1, "", 3507},
        {"user_switches", "/HOMEDIR:x", -1, "/HOMEDIR:x", 0},
        {"user_switches", "/COM:x", -1, "/COMMENT:x", 0},
        {"user_switches", "/", 1, "", 3506},
        {"user_switches", "/xyz", 1, "", 3506},
        {"no_switches", "/DELETE", 1, "", 3506},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.given);
        Result r = validate(c.table, c.given);
        EXPECT_EQ(r.status, c.status);
        if (c.status == -1) {
            EXPECT_EQ(r.sw, c.after);
            EXPECT_TRUE(r.msgs.empty());
        } else {
            ASSERT_FALSE(r.msgs.empty());
            EXPECT_EQ(r.msgs[0], c.msg);
        }
    }
}

TEST(NetSwitches, HelpSwitchesShowTheHelpInsteadOfAnError) {
    Result help = validate("user_switches", "/help");
    EXPECT_EQ(help.status, 0); // the full help of net user
    ASSERT_FALSE(help.msgs.empty());
    EXPECT_EQ(help.msgs[0], 4381u);
    Result syntax = validate("user_switches", "/?");
    EXPECT_EQ(syntax.status, 1);
}

TEST(NetSwitches, EveryTableRowValidatesAsItselfWithItsArgumentRule) {
    const char *tables[] = {"del_only_switches",
                            "domain_only_switches",
                            "access_switches",
                            "access_audit_switches",
                            "accounts_switches",
                            "admin_fs_switches",
                            "auditing_switches",
                            "browser_switches",
                            "computer_switches",
                            "config_server_switches",
                            "device_switches",
                            "file_switches",
                            "group_switches",
                            "help_switches",
                            "localgroup_switches",
                            "perms_switches",
                            "print_switches",
                            "send_switches",
                            "share_switches",
                            "sid_switches",
                            "start_alerter_switches",
                            "start_netlogon_switches",
                            "start_netlogon_ignore_switches",
                            "start_netrun_switches",
                            "start_repl_switches",
                            "start_ripl_switches",
                            "start_srv_switches",
                            "start_ups_switches",
                            "stats_switches",
                            "time_switches",
                            "trust_switches",
                            "user_switches",
                            "user_fs_switches"};
    for (const char *t : tables) {
        for (const SwitchTab *row = net_switch_table(t); row->cmd_line; ++row) {
            SCOPED_TRACE(std::string(t) + " " + row->cmd_line);
            std::string given = row->cmd_line;
            if (row->arg_ok == ARG_REQ)
                given += ":v";
            Result r = validate(t, given);
            // A row that abbreviates a later one is still itself (an exact match wins).
            EXPECT_EQ(r.status, -1);
            std::string want = row->translation ? row->translation : row->cmd_line;
            EXPECT_EQ(r.sw, want + (row->arg_ok == ARG_REQ ? ":v" : ""));
        }
    }
}

TEST(NetSwitches, CompareAndPresence) {
    EXPECT_EQ(sw_compare("/DELETE", "/DELETE"), 0);
    EXPECT_EQ(sw_compare("/DELETE", "/DEL"), 1);
    EXPECT_EQ(sw_compare("/DELETE", "/DEL:x"), 1);
    EXPECT_EQ(sw_compare("/DELETE", "/del"), -1);
    EXPECT_EQ(sw_compare("/DELETE", "/"), -1);
    EXPECT_EQ(sw_compare("/DEL", "/DELETE"), -1);
    net_test_setup();
    net_set_line({"user", "/DEL", "/x"});
    EXPECT_TRUE(CheckSwitch("/DELETE"));
    EXPECT_TRUE(firstswitch("/DELETE"));
    EXPECT_FALSE(onlyswitch("/DELETE"));
    EXPECT_TRUE(twoswitch());
    EXPECT_FALSE(oneswitch());
    net_set_line({"user", "/del"});
    EXPECT_FALSE(CheckSwitch("/DELETE"));
    EXPECT_TRUE(oneswitch());
    net_set_line({"user"});
    EXPECT_TRUE(noswitch());
    EXPECT_TRUE(noswitch_optional("/DOMAIN"));
    net_set_line({"user", "/DOMAIN:x"});
    EXPECT_TRUE(noswitch_optional("/DOMAIN"));
    net_set_line({"user", "/ADD", "/DOMAIN:x"});
    EXPECT_TRUE(oneswitch_optional("/DOMAIN"));
    net_set_line({"user", "/ADD", "/DELETE"});
    EXPECT_FALSE(oneswitch_optional("/DOMAIN"));
}

TEST(NetSwitches, IsAdminCommand) {
    net_test_setup();
    net_set_line({"admin", "\\\\srv", "/c", "net", "user"});
    EXPECT_TRUE(IsAdminCommand());
    EXPECT_STREQ(SwitchList[0], "/C");
    net_set_line({"admin", "\\\\srv", "/x"});
    EXPECT_FALSE(IsAdminCommand());
    net_set_line({"admin", "fred", "/c"});
    EXPECT_FALSE(IsAdminCommand());
}

} // namespace
