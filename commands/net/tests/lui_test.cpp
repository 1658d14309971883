// The user-interface library: messages, questions and password input on a non-terminal standard
// input, list canonicalisation, the sort and the small helpers.
#include "netfake.h"

#include "core/names.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Runs fn with data as standard input and its output dropped; returns its status (NetExit) or -1.
int with_stdin(const std::string &data, const std::function<void()> &fn) {
    int status = -1;
    status_with_stdin(data, [&] { status = captured(fn).first; });
    return status;
}

TEST(NetLui, MessagesFromTheLibraryTheirNumberSelects) {
    net_test_setup();
    char buf[256];
    unsigned len = 0;
    EXPECT_EQ(LUI_GetMsgIns(nullptr, 0, buf, sizeof buf, 2, &len), 0u);
    EXPECT_STREQ(buf, "The file cannot be found.\n");
    const char *ins[] = {"/X"};
    EXPECT_EQ(LUI_GetMsgIns(ins, 1, buf, sizeof buf, 3506, &len), 0u);
    EXPECT_STREQ(buf, "/X is an unknown option.\n");
    EXPECT_EQ(len, strlen(buf));
    EXPECT_EQ(LUI_GetMsgIns(nullptr, 0, buf, sizeof buf, 6455, &len), 0u); // from qvumsg.dll
    EXPECT_STREQ(buf, "System error %1 has occurred.\n");
    EXPECT_EQ(LUI_GetMsgIns(nullptr, 0, buf, sizeof buf, 5999, &len), 317u);
    EXPECT_STREQ(buf, "An internal error occurred.  Cannot find message 5999\n");
    // A small buffer: the text is cut, never written past.
    char small[8];
    memset(small, 'x', sizeof small);
    LUI_GetMsgIns(ins, 1, small, 6, 3506, &len);
    EXPECT_EQ(small[6], 'x');
}

TEST(NetLui, PrintFlagsEndTheCommand) {
    net_test_setup();
    testing::internal::CaptureStderr();
    EXPECT_EQ(net_status([] { LUI_PrintMsg(5999, LUI_PMSG_EXIT_ON_ERROR, 2); }), 317);
    EXPECT_EQ(net_status([] { LUI_PrintMsg(3500, LUI_PMSG_TERMINATE, 2); }), -1 & 0xFFFFFFFF);
    EXPECT_EQ(net_status([] { LUI_PrintMsg(5999, LUI_PMSG_ONLY_OK, 2); }), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cannot find message 5999"), std::string::npos);
    EXPECT_NE(err.find("The command completed successfully."), std::string::npos);
}

TEST(NetLui, DosInsMessage) {
    const char *ins[] = {"a", "bb", "ccc"};
    char buf[64];
    unsigned len = 0;
    EXPECT_EQ(DosInsMessage(ins, 2, "%1-%2-%3", 0, buf, sizeof buf, &len), 0u);
    EXPECT_STREQ(buf, "a-bb-%3");
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(DosInsMessage(ins, 10, "%1", 0, buf, sizeof buf, &len), 87u);
    EXPECT_EQ(DosInsMessage(ins, 3, "%1%2%3", 0, buf, 6, &len), 8u);
}

TEST(NetLui, YesOrNo) {
    struct Case {
        const char *input;
        int def;
        int status; // -1: returned
        int answer;
    } cases[] = {
        {"\n", 1, -1, 1},
        {"\n", 0, -1, 0},
        {"yes\n", 0, -1, 1},
        {"n\n", 1, -1, 0},
        {"No way\n", 1, -1, 0},
        {"x\ny\n", 0, -1, 1},
        {"", 1, 255, 0},
        {"a\nb\nc\nd\ne\n", 1, 255, 0},
        {"a very long answer indeed\ny\n", 0, -1, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.input);
        net_test_setup();
        int answer = -7;
        testing::internal::CaptureStderr();
        int status = with_stdin(c.input, [&] { answer = (int)LUI_YorN(4350, c.def); });
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(status & 0xFF, c.status & 0xFF);
        if (c.status == -1) {
            EXPECT_EQ(answer, c.answer);
        } else {
            EXPECT_EQ(printed.back().msg, 3757u);
        }
    }
    // Five invalid answers: 3756 before rounds two to five.
    net_test_setup();
    testing::internal::CaptureStderr();
    with_stdin("a\nb\nc\nd\ne\n", [] { LUI_YorN(4350, 1); });
    testing::internal::GetCapturedStderr();
    int again = 0;
    for (auto &p : printed)
        again += p.msg == 3756;
    EXPECT_EQ(again, 4);
}

TEST(NetLui, PasswordInput) {
    struct Case {
        const char *input;
        unsigned size;
        unsigned err;
        const char *got;
    } cases[] = {
        {"secret\r", 15, 0, "secret"},
        {"\bsecret\r", 15, 0, "secret"},
        {"secrex\bt\r", 15, 0, "secret"},
        {"abc\xff", 15, 0, "abc"},
        {"0123456789abcdef\r", 15, 2123, "0123456789abcd"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.input);
        net_test_setup();
        char buf[16];
        unsigned len = 0, err = 99;
        with_stdin(c.input, [&] { err = LUI_GetPasswdStr(buf, c.size, &len); });
        EXPECT_EQ(err, c.err);
        EXPECT_STREQ(buf, c.got);
    }
    // End of input ends the command with status 2.
    char buf[16];
    unsigned len;
    EXPECT_EQ(with_stdin("abc", [&] { LUI_GetPasswdStr(buf, 15, &len); }), 2);
}

TEST(NetLui, ListCanonicalisation) {
    net_test_setup();
    char out[64];
    unsigned count = 0;
    uint32_t types[8];
    const char *d = " \t;,";
    EXPECT_EQ(I_NetListCanonicalize(nullptr, "a,,b", d, out, sizeof out, &count, nullptr, 0,
                                    OUTLIST_TYPE_API),
              87u);
    EXPECT_EQ(I_NetListCanonicalize(nullptr, "a,,b", d, out, sizeof out, &count, nullptr, 0,
                                    OUTLIST_TYPE_API | INLC_FLAGS_MULTIPLE_DELIMITERS),
              0u);
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(out, "a,b");
    // Output forms; quotes around an element holding the separator.
    struct Form {
        unsigned flags;
        const char *in;
        std::string want;
        unsigned err;
    } forms[] = {
        {OUTLIST_TYPE_NULL_NULL, "a b", std::string("a\0b\0\0", 5), 0},
        {OUTLIST_TYPE_SEMI, "a b", "a;b", 0},
        {OUTLIST_TYPE_API, "\"a,b\" c", "\"a,b\",c", 0},
        {OUTLIST_TYPE_API, "\"\" c", "", 87},
        {OUTLIST_TYPE_API, "\"a c", "", 87},
        {OUTLIST_TYPE_API, ",a", "", 87},
        {OUTLIST_TYPE_API, "a,", "", 87},
        {0x400, "a", "", 87},
        {0x1000 | OUTLIST_TYPE_API, "a", "", 87},
        {OUTLIST_TYPE_API | NAMETYPE_USER, "fred,bad/name", "", 2351},
        {OUTLIST_TYPE_API | NAMETYPE_USER, "fred bob", "fred,bob", 0},
        {OUTLIST_TYPE_API | NAMETYPE_USER | INLC_FLAGS_CANONICALIZE, "fred bob", "FRED,BOB", 0},
    };
    for (auto &f : forms) {
        SCOPED_TRACE(f.in);
        memset(out, 0x55, sizeof out);
        unsigned err =
            I_NetListCanonicalize(nullptr, f.in, d, out, sizeof out, &count, nullptr, 0, f.flags);
        if (f.err == 2351) {
            EXPECT_NE(err, 0u);
        } else {
            EXPECT_EQ(err, f.err);
        }
        if (!f.err) {
            EXPECT_EQ(std::string(out, f.want.size()), f.want);
        }
    }
    // Paths: types in the array; more elements than entries give 2362; full output 2123.
    fake.path_types = {{"c:\\x", 0x2006}, {"lpt1", 0x4010}};
    EXPECT_EQ(I_NetListCanonicalize(nullptr, "c:\\x lpt1", d, out, sizeof out, &count, types, 8,
                                    OUTLIST_TYPE_NULL_NULL | NAMETYPE_PATH),
              0u);
    EXPECT_EQ(types[0], 0x2006u);
    EXPECT_EQ(types[1], 0x4010u);
    EXPECT_EQ(I_NetListCanonicalize(nullptr, "c:\\x lpt1", d, out, sizeof out, &count, types, 1,
                                    OUTLIST_TYPE_NULL_NULL | NAMETYPE_PATH),
              2362u);
    EXPECT_EQ(
        I_NetListCanonicalize(nullptr, "abcdef", d, out, 4, &count, nullptr, 0, OUTLIST_TYPE_API),
        2123u);
    EXPECT_EQ(I_NetListCanonicalize(nullptr, "", d, out, 0, &count, nullptr, 0, OUTLIST_TYPE_API),
              2123u);
    // A NUL-separated input when the delimiters are empty.
    EXPECT_EQ(I_NetListCanonicalize(nullptr, std::string("x\0y\0\0", 5).c_str(), "", out,
                                    sizeof out, &count, nullptr, 0, OUTLIST_TYPE_API),
              0u);
    EXPECT_STREQ(out, "x,y");
    char *cur = nullptr;
    char list[] = "p\0q\0";
    cur = list;
    EXPECT_STREQ(I_NetListTraverse(nullptr, &cur, 0), "p");
    EXPECT_STREQ(I_NetListTraverse(nullptr, &cur, 0), "q");
    EXPECT_EQ(I_NetListTraverse(nullptr, &cur, 0), nullptr);
}

TEST(NetLui, ListPrepareCompareAndMember) {
    net_test_setup();
    char out[64];
    unsigned count = 0;
    EXPECT_EQ(LUI_ListPrepare(nullptr, "a;b;a", out, sizeof out, NAMETYPE_USER, &count), 0u);
    // The first occurrence wins, order kept; the core's canonical user name is upper case.
    EXPECT_STREQ(out, "A,B");
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(LUI_ListPrepare(nullptr, "a;b;a", out, 3, NAMETYPE_USER, &count), 2123u);
    int eq = -1;
    EXPECT_EQ(LUI_ListCompare(nullptr, "fred,bob", "BOB FRED", NAMETYPE_USER, &eq), 0u);
    EXPECT_EQ(eq, 1);
    EXPECT_EQ(LUI_ListCompare(nullptr, "fred", "bob fred", NAMETYPE_USER, &eq), 0u);
    EXPECT_EQ(eq, 0);
    int member = -1;
    EXPECT_EQ(LUI_ListMember(nullptr, "BOB", "fred;bob", NAMETYPE_USER, &member), 0u);
    EXPECT_EQ(member, 1);
    EXPECT_EQ(LUI_ListMember(nullptr, "amy", "fred;bob", NAMETYPE_USER, &member), 0u);
    EXPECT_EQ(member, 0);
}

TEST(NetLui, SearchLists) {
    net_test_setup();
    char buf[64];
    SearchList list[4] = {{"ALL", 9}};
    MessageData data[] = {{4344, 1}, {4345, 0}, {0, 0}};
    unsigned used = 0;
    EXPECT_EQ(ILUI_setup_list(buf, sizeof buf, 1, &used, data, list), 0u);
    EXPECT_EQ(used, 4u); // "Y", "N" and their ends
    int16_t v = -1;
    EXPECT_EQ(ILUI_traverse_slist("y", list, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ILUI_traverse_slist("all", list, &v), 0);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(ILUI_traverse_slist("maybe", list, &v), -1);
    EXPECT_EQ(ILUI_setup_list(buf, 2, 1, &used, data, list), 2123u);
}

int cmp_int(const void *a, const void *b) {
    return *(const int *)a - *(const int *)b;
}

TEST(NetLui, SortAndNumbers) {
    std::vector<int> v = {5, 3, 9, 1, 1, 8, 2, 7, 0, 6, 4};
    EXPECT_EQ(NetISort(v.data(), (unsigned)v.size(), sizeof(int), cmp_int), 0u);
    EXPECT_EQ(v, (std::vector<int>{0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    std::vector<int> one = {4};
    EXPECT_EQ(NetISort(one.data(), 1, sizeof(int), cmp_int), 0u);
    EXPECT_EQ(NetISort(one.data(), 0, sizeof(int), cmp_int), 0u);
    char big[2 * 513] = {2, 1};
    EXPECT_EQ(NetISort(big, 2, 513, cmp_int), 87u);
    EXPECT_EQ(big[0], 2);
    char buf[40];
    EXPECT_STREQ(itoa(-255, buf, 16), "-ff");
    EXPECT_STREQ(itoa(0, buf, 10), "0");
    EXPECT_STREQ(ul_to_a(4294967295ul, buf, 10), "4294967295");
    EXPECT_STREQ(ul_to_a(12, buf, 16), "??");
    EXPECT_EQ(DosGetCtryInfo(), 50u);
    net_test_setup();
    DosSleep(2500);
    EXPECT_EQ(sleeps, 3u);
    DosSleep(0);
    EXPECT_EQ(sleeps, 4u);
}

TEST(NetLui, Names) {
    net_test_setup();
    char pw[] = "secret";
    EXPECT_EQ(LUI_CanonPassword(pw), 0u);
    EXPECT_STREQ(pw, "SECRET");
    char name[] = "fred";
    EXPECT_EQ(LUI_CanonMessagename(name), 0u);
    EXPECT_STREQ(name, "FRED");
    char bad[] = "a/b\\c:*";
    EXPECT_EQ(LUI_CanonMessagename(bad), 2351u);
    char user[21];
    EXPECT_EQ(LUI_GetDefUsername(user), 0u);
    if (geteuid() == 0) {
        EXPECT_STREQ(user, "ADMINISTRATOR");
    }
    unsigned state = 9;
    fake.wk_user = "FRED";
    EXPECT_EQ(LUI_GetLogonState(&state, user), 0u);
    EXPECT_EQ(state, 2u);
    EXPECT_STREQ(user, "FRED");
    fake.wksta_err = 2138;
    EXPECT_EQ(LUI_GetLogonState(&state, user), 0u);
    EXPECT_EQ(state, 0u);
}

} // namespace
