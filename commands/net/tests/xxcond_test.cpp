// The word predicates: accepted and refused words, and the words as the predicates leave them.
#include "netfake.h"

#include <gtest/gtest.h>

#include <string>

namespace {

typedef int (*Pred)(char *);

struct Case {
    Pred pred;
    const char *name;
    const char *word;
    int accepted;
    const char *after; // the word afterwards (null: unchanged)
};

#define P(x) x, #x

TEST(NetPredicates, AcceptRefuseAndLeaveTheWord) {
    net_test_setup();
    fake.path_types = {{"LPT1:", 0x4010},
                       {"lpt1", 0x4010},
                       {"c:\\usr", 0x2006},
                       {"c:", 0x4000},
                       {"\\pipe\\x", 0x2B02}};
    const Case cases[] = {
        {P(IsNumber), "2182", 1, nullptr},
        {P(IsNumber), "", 0, nullptr},
        {P(IsNumber), "12a", 0, nullptr},
        {P(IsMsgid), "NET2182", 1, nullptr},
        {P(IsMsgid), "2182", 1, nullptr},
        {P(IsMsgid), "NET", 0, nullptr},
        {P(IsMsgid), "abc", 0, nullptr},
        {P(IsMsgid), "12", 1, nullptr},
        {P(IsUsername), "fred", 1, nullptr},
        {P(IsUsername), "*", 0, nullptr},
        {P(IsUsernamePrompt), "*", 1, nullptr},
        {P(IsPassword), "*", 1, nullptr},
        {P(IsMsgname), "*", 1, nullptr},
        {P(IsSharePassword), "*", 1, nullptr},
        {P(IsSharePassword), "abcdefgh", 1, nullptr},
        {P(IsSharePassword), "abcdefghi", 0, nullptr},
        {P(IsAdminShare), "ipc$", 1, nullptr},
        {P(IsAdminShare), "Admin$", 1, nullptr},
        {P(IsAdminShare), "c$", 0, nullptr},
        {P(IsComputerName), "\\\\srv", 1, nullptr},
        {P(IsComputerName), "\\\\srv\\share", 0, nullptr},
        {P(IsComputerNameShare), "\\\\srv\\share", 1, nullptr},
        {P(IsComputerNameShare), "\\\\srv\\share\\dir", 0, nullptr},
        {P(IsComputerNameShare), "\\\\srv", 0, nullptr},
        {P(IsDeviceName), "LPT1:", 1, "LPT1"},
        {P(IsDeviceName), "c:", 1, "c:"},
        {P(IsPrintDest), "PRINT=LPT1:", 1, "PRINT=LPT1"},
        {P(IsPrintDest), "print=lpt1", 1, "print=lpt1"},
        {P(IsPrintDest), "PRINT=", 0, nullptr},
        {P(IsPrintDest), "LPT1:", 0, nullptr},
        {P(IsResource), "\\PIPE", 1, nullptr},
        {P(IsResource), "\\print", 1, nullptr},
        {P(IsResource), "c:\\usr", 1, nullptr},
        {P(IsResource), "\\pipe\\x", 1, nullptr},
        {P(IsQualifiedUsername), "DOM\\fred", 1, "DOM\\fred"},
        {P(IsQualifiedUsername), "fred", 1, nullptr},
        {P(IsAccessSetting), "fred:RWC", 1, "fred:RWC"},
        {P(IsAccessSetting), "fred:y", 1, "fred:y"},
        {P(IsAccessSetting), "fred:RWZ", 0, "fred:RWZ"},
        {P(IsAccessSetting), "fred", 0, nullptr},
        {P(IsPermsSetting), "fred:RWX*", 1, "fred:RWX*"},
        {P(IsPermsSetting), "fred:Read*", 0, "fred:Read*"},
        {P(IsPermsSetting), "fred:Read", 1, "fred:Read"},
        {P(IsPermsSetting), "fred:fullcontrol", 1, nullptr},
        {P(IsPermsSetting), "fred:rw:rwx", 1, "fred:rw:rwx"},
        {P(IsPermsSetting), "fred:rw:rwz", 0, "fred:rw:rwz"},
        {P(IsPermsSetting), "fred:N", 1, nullptr},
        {P(IsAuditingSetting), "fred:SR,fw", 1, "fred:SR,fw"},
        {P(IsAuditingSetting), "fred:SR,XX", 0, "fred:SR,XX"},
        {P(IsShareAssignment), "data=c:\\usr", 1, "data=c:\\usr"},
        {P(IsShareAssignment), "lp=lpt1", 1, "lp=lpt1"},
        {P(IsShareAssignment), "data", 0, nullptr},
        {P(IsAnyShareAssign), "lp=lpt1", 1, "lp=lpt1"},
        {P(IsAnyShareAssign), "lp=", 0, "lp="},
        {P(IsRemoteResource), "d:/usr", 0, nullptr},
        {P(IsRemoteResource), "c:\\usr\\", 1, "c:\\usr\\"},
        {P(IsRemoteResource), "\\\\srv", 0, nullptr},
        {P(IsRemoteResource), "\\COMM", 1, nullptr},
        {P(IsGroupname), "staff", 1, nullptr},
        {P(IsGroupname), "bad/name", 0, nullptr},
        {P(IsNtAliasname), "Power Users", 1, nullptr},
        {P(IsNtAliasname), "bad/name", 0, nullptr},
        {P(IsDomainname), "DOM", 1, nullptr},
        {P(IsDomainname), "bad/dom", 0, nullptr},
        {P(IsNetname), "data", 1, nullptr},
        {P(IsNetname), "bad/name", 0, nullptr},
        {P(IsNtUsername), "fred", 1, nullptr},
        {P(IsNtUsername), "bad/name", 0, nullptr},
        {P(IsPathname), "c:\\usr", 1, nullptr},
        {P(IsPathname), "\\\\srv\\x", 0, nullptr},
        {P(IsPathnameOrUNC), "\\\\srv\\x", 1, nullptr},
        {P(IsPathnameOZK), "lpt1", 1, nullptr},
        {P(IsPathnameOZK), "\\\\srv\\x", 0, nullptr},
        {P(IsPathnameOrUNCOZK), "lpt1", 1, nullptr},
        {P(IsResourceOZK), "c:\\usr", 1, nullptr},
        {P(IsResourceOZK), "\\\\srv", 0, nullptr},
        {P(IsMsgname), "fred", 1, nullptr},
        {P(IsPassword), "pw", 1, nullptr},
        {P(IsSidString), "S-1-5-32", 1, nullptr},
        {P(IsSidString), "X-1", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.word);
        std::string w = c.word;
        EXPECT_EQ(c.pred(w.data()) != 0, c.accepted != 0);
        EXPECT_STREQ(w.c_str(), c.after ? c.after : c.word);
    }
}

TEST(NetPredicates, RemoteResourceClassifiesTheDriveCPath) {
    net_test_setup();
    fake.path_types = {{"c:/usr", 0x2006}};
    std::string w = "c:/usr";
    EXPECT_TRUE(IsRemoteResource(w.data()));
    EXPECT_EQ(ParserError, 0u);
    // A classification error is kept for the help display.
    std::string bad = "c:/\x01";
    EXPECT_FALSE(IsRemoteResource(bad.data()));
    EXPECT_NE(ParserError, 0u);
    ParserError = 0;
}

TEST(NetPredicates, ConditionsDispatchByNumber) {
    net_test_setup();
    net_set_line({"user", "/ADD", "/DELETE"});
    char *slots[2] = {nullptr, nullptr};
    EXPECT_FALSE(xxcondition(1, slots)); // noswitch
    EXPECT_FALSE(xxcondition(3, slots)); // oneswitch
    EXPECT_TRUE(xxcondition(8, slots));  // twoswitch
    std::string n = "2182";
    slots[0] = n.data();
    EXPECT_TRUE(xxcondition(126, slots)); // IsNumber
    EXPECT_TRUE(xxcondition(129, slots)); // IsMsgid
    EXPECT_FALSE(xxcondition(146, slots));
}

} // namespace
