// The grammar: the action and slot values every production gives, the order of trial, the
// look-ahead, the numbering of the conditions and actions, the lexer and the stack limits.
#include "netfake.h"

#include <gtest/gtest.h>

#include <string.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct Seen {
    int action = -1;
    std::vector<std::string> slots;
    int count = 0;
};
Seen seen;

void hook(int number, char **slots) {
    if (seen.count++ == 0) {
        seen.action = number;
        for (int i = 1; i <= 4; ++i)
            seen.slots.push_back(slots[i] && slots[i] != (char *)1 ? slots[i] : "-");
    }
    // A handler ends the command.
    throw NetExit{0};
}

std::vector<std::string> split(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

// Parses a command line; the status it ended with (-1 when the grammar returned).
int parse(const std::string &line) {
    net_test_setup();
    seen = Seen();
    xxaction_hook = hook;
    // Words the tests use as paths and devices, classified as a server would.
    fake.path_types = {{"c:\\usr", 0x2006}, {"c:/usr", 0x2006}, {"lpt1:", 0x4010},
                       {"LPT1:", 0x4010},   {"LPT1", 0x4010},   {"\\pipe\\x", 0x2B02},
                       {"c:", 0x4000},      {"C:", 0x4000},     {"laserjet9", 0x2000}};
    net_set_line(split(line));
    return net_status([] { os2cmd(); });
}

struct Case {
    const char *line;
    int action;
    const char *s1; // expected slot 1 ("" = not checked)
};

// One line per action, in action order, with the edge cases of the order of trial.
const Case CASES[] = {
    {"access", 0, ""},
    {"access c:\\usr", 1, "c:\\usr"},
    {"access c:\\usr /DELETE", 2, "c:\\usr"},
    {"access c:\\usr /DELETE /TREE", 3, ""},
    {"access c:\\usr /TREE", 4, ""},
    {"access c:\\usr /TRAIL:YES", 5, ""},
    {"access c:\\usr /ADD /TREE", 6, ""},
    {"access c:\\usr /SUCCESS:YES /FAILURE", 7, ""},
    {"access c:\\usr /FAILURE", 8, ""},
    {"access c:\\usr fred:RW /TRAIL /ADD", 9, ""},
    {"access c:\\usr fred:RW /TRAIL /GRANT", 10, ""},
    {"access c:\\usr fred:RW /TRAIL /CHANGE", 11, ""},
    {"access c:\\usr fred:RW /ADD", 12, ""},
    {"access c:\\usr fred:RW /GRANT", 13, ""},
    {"access c:\\usr fred:RW /CHANGE", 14, ""},
    {"access c:\\usr fred /REVOKE", 15, ""},
    {"accounts /SYNCH", 16, ""},
    {"accounts", 17, ""},
    {"accounts /MINPWLEN:6", 18, ""},
    {"admin \\\\srv /c net user", 19, ""},
    {"admin", 20, ""},
    {"admin \\\\srv", 21, "\\\\srv"},
    {"admin \\\\srv pw", 22, ""},
    {"admin fred x y", 23, ""},
    {"auditing", 24, ""},
    {"auditing c:\\usr", 25, ""},
    {"auditing c:\\usr fred:SR,fw /ADD", 26, ""},
    {"auditing c:\\usr fred:SR /CHANGE", 27, ""},
    {"auditing c:\\usr fred /DELETE", 28, ""},
    {"browser /DOMAIN:X", 29, ""},
    {"computer", 30, ""},
    {"computer \\\\pc /ADD /BACKUP", 31, "\\\\pc"},
    {"computer \\\\pc /ADD", 33, ""},
    {"computer \\\\pc /DELETE /DOMAIN:x", 34, ""},
    {"computer \\\\pc /DELETE /ADD", 35, ""},
    {"config", 36, ""},
    {"config server", 37, ""},
    {"config server /SRVCOMMENT:x", 38, ""},
    {"continue PRINT=LPT1:", 39, "PRINT=LPT1"},
    {"cont server", 40, ""},
    {"continue runsrv", 41, ""},
    {"continue repl", 42, ""},
    {"continue rpl", 43, ""},
    {"continue print", 44, ""},
    {"continue workstation", 45, "WORKSTATION"},
    {"device", 46, ""},
    {"device LPT1", 47, ""},
    {"device LPT1 /DELETE", 48, ""},
    {"file", 49, "-"},
    {"files 12", 50, "12"},
    {"file 12 /CLOSE", 51, "12"},
    {"group", 52, ""},
    {"group staff", 53, "staff"},
    {"group staff /DELETE", 54, ""},
    {"group staff /DELETE /ADD", 55, ""},
    {"group staff /ADD", 56, ""},
    {"group staff /COMMENT:x", 57, ""},
    {"group staff fred /ADD", 58, ""},
    {"group staff fred /DELETE", 59, ""},
    {"helpmsg NET2182", 60, "NET2182"},
    {"help /OPTIONS", 61, ""},
    {"help", 62, ""},
    {"help user /OPTIONS", 63, ""},
    {"help user", 64, ""},
    {"localgroup", 67, ""},
    {"localgroup admins /DOMAIN:x", 68, ""},
    {"localgroup admins /DELETE", 69, ""},
    {"localgroup admins /DELETE /ADD /COMMENT:x", 70, ""},
    {"localgroup admins /ADD", 71, ""},
    {"localgroup admins /COMMENT:x", 72, ""},
    {"localgroup admins fred /ADD", 73, ""},
    {"localgroup admins fred /DELETE", 74, ""},
    {"logoff", 75, ""},
    {"logon", 76, ""},
    {"logon *", 77, "*"},
    {"logon fred pw", 78, "fred"},
    {"password", 79, ""},
    {"password \\\\srv fred old new", 80, "\\\\srv"},
    {"password fred old new", 81, "fred"},
    {"pause PRINT=LPT1", 82, ""},
    {"pause srv", 83, ""},
    {"pause netrun", 84, ""},
    {"pause replicator", 85, ""},
    {"pause ripl", 86, ""},
    {"pause print", 87, ""},
    {"pause messenger", 88, "MESSENGER"},
    {"perms", 89, ""},
    {"perms c:/usr", 90, ""},
    {"perms c:/usr /TAKE", 91, ""},
    {"perms c:/usr fred:RWX* /GRANT", 92, ""},
    {"perms c:/usr fred:Read /CHANGE", 93, ""},
    {"perms c:/usr fred /REVOKE", 94, ""},
    {"print", 95, ""},
    {"print 7", 96, "7"},
    {"print 7 /DELETE", 97, ""},
    {"print 7 /HOLD", 98, ""},
    {"print 7 /RELEASE", 99, ""},
    {"print 7 /FIRST", 100, ""},
    {"print 7 /LAST", 101, ""},
    {"print LPT1", 102, ""},
    {"print \\\\srv", 103, ""},
    {"print \\\\srv 7", 104, ""},
    {"print \\\\srv 7 /DELETE", 105, ""},
    {"print \\\\srv 7 /HOLD", 106, ""},
    {"print \\\\srv 7 /RELEASE", 107, ""},
    {"print \\\\srv\\q", 108, ""},
    {"print laserjet9", 109, "laserjet9"},
    {"print laserjet9 /PURGE", 110, ""},
    {"send /USERS", 113, ""},
    {"send /DOMAIN", 114, ""},
    {"send /BROADCAST", 115, ""},
    {"send fred hello", 116, "fred"},
    {"session", 117, ""},
    {"sessions /DELETE", 118, ""},
    {"sess \\\\pc", 119, ""},
    {"session \\\\pc /DELETE", 120, ""},
    {"share", 121, ""},
    {"share x /DELETE", 122, "x"},
    {"share \\\\a\\b\\c /DELETE", 122, ""},
    {"share x /DELETE /REMARK:y", 123, ""},
    {"share ipc$", 124, ""},
    {"share admin$ pw", 125, ""},
    {"share lp=lpt1: /PRINT", 126, ""},
    {"share lp=lpt1: /PRINT pw", 127, ""},
    {"share data=c:\\usr", 128, ""},
    {"share data=c:\\usr pw", 129, ""},
    {"share data", 130, ""},
    {"share data /PRINT", 131, ""},
    {"share data /PRINT pw", 132, ""},
    {"share data /REMARK:x", 133, ""},
    {"sid /NAME:fred", 134, ""},
    {"sid /NAME:fred /SID:x /DOMAIN:d /NAME:y", 135, ""},
    {"sid /SID:S-1-5 /DOMAIN:d", 136, ""},
    {"sid /SID:S /DOMAIN:x /SID:y", 137, ""},
    {"start", 138, ""},
    {"start server", 139, ""},
    {"start server fred", 140, ""},
    {"start netrun", 141, ""},
    {"start alerter", 142, ""},
    {"start netlogon", 143, ""},
    {"start replicator", 144, ""},
    {"start ripl", 145, ""},
    {"start ups", 146, ""},
    {"start timesource", 147, ""},
    {"start messenger", 148, "MESSENGER"},
    {"stats", 149, ""},
    {"statistics /CLEAR", 150, ""},
    {"stats server", 151, ""},
    {"stats server /CLEAR", 152, ""},
    {"status", 153, ""},
    {"stop server", 154, ""},
    {"stop replicator", 155, ""},
    {"stop ripl", 156, ""},
    {"stop netrun", 157, ""},
    {"stop netlogon", 158, ""},
    {"stop alerter", 159, ""},
    {"stop messenger", 160, "MESSENGER"},
    {"time \\\\srv /SET", 161, ""},
    {"time \\\\srv", 162, ""},
    {"time /DOMAIN /SET", 163, ""},
    {"time /DOMAIN", 164, ""},
    {"time /SET", 165, ""},
    {"time", 166, ""},
    {"trust dom /ALLOW", 167, "dom"},
    {"trust dom /ADD", 168, ""},
    {"trust dom /DISALLOW", 169, ""},
    {"trust dom /DELETE", 170, ""},
    {"trust dom pw /ALLOW", 171, ""},
    {"trust dom pw /ADD", 172, ""},
    {"trust", 173, ""},
    {"trust /DOMAIN:x", 174, ""},
    {"user", 175, ""},
    {"user fred", 176, "fred"},
    {"user fred /DELETE", 177, ""},
    {"user fred /delete /add", 178, ""},
    {"user fred /ADD", 179, ""},
    {"user fred /COMMENT:x", 180, ""},
    {"user fred pw /DELETE", 181, ""},
    {"user fred pw /ADD", 182, ""},
    {"user fred pw", 183, ""},
    {"version", 184, ""},
    {"view", 185, ""},
    {"view \\\\srv", 186, "\\\\srv"},
    {"xyz /HELP", 187, ""},
    {"xyz /help", 188, ""},
    {"xyz /Help", 189, ""},
    {"xyz /?", 190, ""},
    {"xyz", 191, ""},
    {"start a b", 191, ""},
    {"", 192, ""},
    {"/monochrome", 192, ""},
};

TEST(NetGrammar, EveryProductionGivesItsActionAndSlots) {
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.line);
        int status = parse(c.line);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(seen.action, c.action);
        EXPECT_EQ(seen.count, 1);
        if (*c.s1) {
            EXPECT_EQ(seen.slots[0], c.s1);
        }
    }
}

TEST(NetGrammar, EveryActionIsReachedByTheTable) {
    std::vector<bool> hit(193);
    for (const Case &c : CASES)
        hit[(size_t)c.action] = true;
    for (int a : {65, 66, 111, 112}) // load and save: see below
        hit[(size_t)a] = true;
    // computer ... /ADD /BACKUP /DOMAIN: the production before it (/ADD /BACKUP END) matches
    // every such line first.
    hit[32] = true;
    for (int a = 0; a < 193; ++a)
        EXPECT_TRUE(hit[(size_t)a]) << "action " << a;
    EXPECT_EQ(xx_naction(), 193);
}

TEST(NetGrammar, LoadAndSaveAreRefused) {
    struct {
        const char *line;
        unsigned msg;
    } cases[] = {{"load", 6456}, {"load x", 6456}, {"save", 6457}, {"save x", 6457}};
    for (auto &c : cases) {
        net_test_setup();
        net_set_line(split(c.line));
        EXPECT_EQ(net_status([] { os2cmd(); }), 2) << c.line;
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(printed[0].msg, c.msg) << c.line;
    }
}

TEST(NetGrammar, EdgeCasesOfTheOrderOfTrial) {
    // Keyword synonyms and case; an unknown word is lexed -2.
    EXPECT_EQ(parse("USERS fred"), 0);
    EXPECT_EQ(seen.action, 176);
    net_test_setup();
    net_set_line({"Users", "fred"});
    TokRec r1, r2, r3;
    Recursive = 1;
    EXPECT_EQ(lexor(&r1), 632);
    EXPECT_EQ(lexor(&r2), -2);
    EXPECT_STREQ(r2.node, "fred");
    EXPECT_EQ(lexor(&r3), -1);
    EXPECT_EQ(lexor(&r3), -1); // the end can be read again
    // The production without an action: nothing printed, the grammar returns.
    EXPECT_EQ(parse("accounts /SYNCH /MINPWLEN:6"), -1);
    EXPECT_EQ(seen.count, 0);
    EXPECT_TRUE(printed.empty());
    // A word that could be a device is one: the device production comes before the queue's.
    EXPECT_EQ(parse("print laser"), 0);
    EXPECT_EQ(seen.action, 102);
    // /ADD /BACKUP END matches before /ADD /BACKUP /DOMAIN.
    EXPECT_EQ(parse("computer \\\\pc /ADD /BACKUP /DOMAIN:x"), 0);
    EXPECT_EQ(seen.action, 31);
    // A words list of any length is accepted; unused words are ignored unless END is asked.
    EXPECT_EQ(parse("send fred a b c d e f g h i j k l m n o p q r s t u v w x y z"), 0);
    EXPECT_EQ(seen.action, 116);
}

TEST(NetGrammar, TheNumberingOfTheConditions) {
    // The check of each condition number, from the table of conditions.
    std::vector<std::string> want(146);
    auto set = [&](const std::string &what, std::initializer_list<int> ks) {
        for (int k : ks)
            want[(size_t)k] = what;
    };
    set("ValidateSwitches:access_switches", {0});
    set("ValidateSwitches:access_audit_switches", {6});
    set("ValidateSwitches:accounts_switches", {11});
    set("ValidateSwitches:admin_fs_switches", {15});
    set("ValidateSwitches:auditing_switches", {16});
    set("ValidateSwitches:browser_switches", {21});
    set("ValidateSwitches:computer_switches", {23});
    set("ValidateSwitches:no_switches", {26, 29, 43, 53, 58, 90, 98, 102, 103, 113, 114});
    set("ValidateSwitches:config_server_switches", {28});
    set("ValidateSwitches:device_switches", {30});
    set("ValidateSwitches:file_switches", {34});
    set("ValidateSwitches:group_switches", {37});
    set("ValidateSwitches:help_switches", {44});
    set("ValidateSwitches:localgroup_switches", {47});
    set("ValidateSwitches:domain_only_switches", {54, 55});
    set("ValidateSwitches:perms_switches", {59});
    set("ValidateSwitches:print_switches", {65});
    set("ValidateSwitches:send_switches", {75});
    set("ValidateSwitches:del_only_switches", {80});
    set("ValidateSwitches:share_switches", {83});
    set("ValidateSwitches:sid_switches", {87});
    set("ValidateSwitches:start_srv_switches", {91});
    set("ValidateSwitches:start_netrun_switches", {92});
    set("ValidateSwitches:start_alerter_switches", {93});
    set("ValidateSwitches:start_netlogon_switches", {94});
    set("ValidateSwitches:start_repl_switches", {95});
    set("ValidateSwitches:start_ripl_switches", {96});
    set("ValidateSwitches:start_ups_switches", {97});
    set("ValidateSwitches:stats_switches", {99});
    set("ValidateSwitches:time_switches", {104});
    set("ValidateSwitches:trust_switches", {107});
    set("ValidateSwitches:user_switches", {109});
    set("ValidateSwitches:user_fs_switches", {115});
    set("noswitch", {1,  2,  13, 17, 18, 27, 31, 32, 35, 36, 38, 39,  56,  57,  60,  61,  66,
                     67, 69, 70, 71, 73, 74, 79, 81, 82, 84, 86, 100, 101, 106, 108, 110, 111});
    set("oneswitch", {3,  4,  5,  7,  9,  10, 12, 19, 20, 33, 40, 41,  42,
                      45, 46, 62, 63, 64, 68, 72, 76, 77, 78, 85, 105, 112});
    set("twoswitch", {8});
    set("IsAdminCommand", {14});
    set("noswitch_optional", {22, 48, 49});
    set("oneswitch_optional", {24, 25, 50, 51, 52, 88, 89});
    const char *preds[] = {"IsComputerName",
                           "IsComputerNameShare",
                           "IsDeviceName",
                           "IsResource",
                           "IsResourceOZK",
                           "IsAccessSetting",
                           "IsPathname",
                           "IsPathnameOZK",
                           "IsPathnameOrUNC",
                           "IsPathnameOrUNCOZK",
                           "IsNumber",
                           "IsNumber",
                           "IsNetname",
                           "IsMsgid",
                           "IsUsername",
                           "IsUsernamePrompt",
                           "IsMsgname",
                           "IsPassword",
                           "IsSharePassword",
                           "IsShareAssignment",
                           "IsAnyShareAssign",
                           "IsAdminShare",
                           "IsPrintDest",
                           "IsGroupname",
                           "IsDomainname",
                           "IsNtAliasname",
                           "IsQualifiedUsername",
                           "IsPermsSetting",
                           "IsRemoteResource",
                           "IsAuditingSetting"};
    for (int i = 0; i < 30; ++i)
        want[(size_t)(116 + i)] = preds[i];
    ASSERT_EQ(xx_ncond(), 146);
    for (int k = 0; k < 146; ++k)
        EXPECT_EQ(xx_cond_name(k), want[(size_t)k]) << "condition " << k;
}

TEST(NetGrammar, EveryActionEntryIsFollowedByReturn) {
    net_test_setup();
    net_set_line({});
    xxinit();
    int actions = 0;
    for (int i = 0; i < XXsize; ++i)
        if (XXtype[i] == XX_ACTION) {
            EXPECT_EQ(XXvalues[i], actions++);
            ASSERT_LT(i + 1, XXsize);
            EXPECT_EQ(XXtype[i + 1], XX_RETURN);
        }
}

// A small table of its own shows the engine's rules.
TEST(NetEngine, FirstMatchWinsAndAReturnedRuleIsNotReentered) {
    // 0: CALL 6 (sub-rule), TOKEN 632, ACTION 0, RETURN; ALT at 4 is the second top
    // alternative: 4 ALT 10? Written out entry by entry below.
    const signed char types[] = {XX_ALT,    XX_CALL,   XX_TOKEN,
                                 XX_ACTION, XX_RETURN,             // 0-4: sub then "user"
                                 XX_ACTION, XX_RETURN,             // 5-6: fallback action 1
                                 XX_ALT,    XX_ANY,    XX_RETURN,  // 7-9: sub: any word ...
                                 XX_ANY,    XX_ANY,    XX_RETURN}; // 10-12: ... or two words
    const int16_t values[] = {5, 7, 632, 0, 0, 1, 0, 10, 0, 0, 0, 0, 0};
    net_test_setup();
    seen = Seen();
    xxaction_hook = hook;
    // "x user": the sub-rule takes x, then user matches: action 0.
    net_set_line({"x", "user"});
    xxinit();
    xx_use_table(types, values, (int)sizeof types);
    EXPECT_EQ(net_status([] { xx_parser(0, 0, 0); }), 0);
    EXPECT_EQ(seen.action, 0);
    // "x y user": the sub-rule returned after x; its second alternative (two words) is never
    // tried, so the top rule falls to action 1.
    seen = Seen();
    net_set_line({"x", "y", "user"});
    xxinit();
    EXPECT_EQ(net_status([] { xx_parser(0, 0, 0); }), 0);
    EXPECT_EQ(seen.action, 1);
    xx_use_table(nullptr, nullptr, 0);
}

TEST(NetEngine, AltBeforeATokenLooksAhead) {
    // ALT whose next entry is a TOKEN other than the current one jumps without pushing: with a
    // one-record or-stack budget used up, only the look-ahead lets the parse go on.
    std::vector<signed char> types;
    std::vector<int16_t> values;
    // 88 ALT entries that each push (followed by ANY-less COND-free chains would fail), then a
    // chain of ALT+TOKEN pairs that must not push.
    for (int i = 0; i < 88; ++i) {
        types.push_back(XX_ALT);
        values.push_back(0); // never taken: the parse succeeds before failing back
    }
    // ALT TOKEN 600 ...; the current token is 632, so each jumps straight on.
    for (int i = 0; i < 5; ++i) {
        int here = (int)types.size();
        types.push_back(XX_ALT);
        values.push_back((int16_t)(here + 2));
        types.push_back(XX_TOKEN);
        values.push_back(600);
    }
    types.push_back(XX_ACTION);
    values.push_back(7);
    types.push_back(XX_RETURN);
    values.push_back(0);
    net_test_setup();
    seen = Seen();
    xxaction_hook = hook;
    net_set_line({"user"});
    xxinit();
    xx_use_table(types.data(), values.data(), (int)types.size());
    EXPECT_EQ(net_status([] { xx_parser(0, 0, 0); }), 0);
    EXPECT_EQ(seen.action, 7);
    xx_use_table(nullptr, nullptr, 0);
}

TEST(NetEngine, StackLimitsEndTheCommandWithThePanicText) {
    struct Table {
        std::vector<signed char> t;
        std::vector<int16_t> v;
    };
    // 90 pushes; 61 tokens into the value slots; a rule that calls itself 60 deep; 21 words.
    Table ors, slots, calls, toks;
    for (int i = 0; i < 90; ++i) {
        ors.t.push_back(XX_ALT);
        ors.v.push_back(0);
    }
    ors.t.push_back(XX_RETURN);
    ors.v.push_back(0);
    for (int i = 0; i < 61; ++i) {
        slots.t.push_back(XX_TOKEN);
        slots.v.push_back(-1);
    }
    slots.t.push_back(XX_RETURN);
    slots.v.push_back(0);
    calls.t = {XX_TOKEN, XX_CALL, XX_RETURN};
    calls.v = {-1, 0, 0};
    for (int i = 0; i < 25; ++i) {
        toks.t.push_back(XX_ANY);
        toks.v.push_back(0);
    }
    toks.t.push_back(XX_RETURN);
    toks.v.push_back(0);
    std::vector<std::string> words(25, "w");
    for (Table *t : {&ors, &slots, &calls, &toks}) {
        net_test_setup();
        net_set_line(t == &toks ? words : std::vector<std::string>{});
        xxinit();
        xx_use_table(t->t.data(), t->v.data(), (int)t->t.size());
        testing::internal::CaptureStderr();
        int status = net_status([] { xx_parser(0, 0, 0); });
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 2);
        EXPECT_EQ(err, "PANIC: expression too complex, please simplify;");
        xx_use_table(nullptr, nullptr, 0);
    }
}

} // namespace
