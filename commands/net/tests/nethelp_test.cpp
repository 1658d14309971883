// Help: the help file reader on small fixtures (aliases, introduction names, nested levels,
// missing syntax, missing options, long lines, a file cut at each reading point), the
// installed help file's entries, and the explanations of message numbers.
#include "netfake.h"

#include "core/ini.h"
#include "core/inikeys.h"

#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Shown {
    int status;
    std::string out, err;
};

// Runs help_help on the words with the help file text (null: the installed help file).
Shown help(const char *file, std::vector<std::string> words, int first, int mode) {
    net_test_setup();
    if (file) {
        std::string path = ozktest::root_path("help.hlp");
        ozktest::write_file(path, file);
        Ini_kadd(INI_NETHELPFILE, path.c_str());
    }
    net_set_line(words);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = net_status([&] { help_help(first, mode); });
    Shown s{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return s;
}

const char NESTED[] = "junk before\n"
                      "%USER:USERS,U\n"
                      "!INTRO\n"
                      ".1NET\n"
                      "#1 net help\n"
                      ".2USER\n"
                      "   [name]\n"
                      "   name /ADD\n"
                      "#2 user help\n"
                      "   second help line\n"
                      "$2 user options\n"
                      ":2\n"
                      ".2START\n"
                      "#2 start help\n"
                      ".3SERVER\n"
                      "   SERVER\n"
                      "#3 server help\n"
                      ":3\n"
                      ".3ALERTER\n"
                      "#3 alerter help\n"
                      ":3\n"
                      ":2\n"
                      ":1\n"
                      ".1INTRO\n"
                      "   intro syntax\n"
                      "#1 the introduction\n"
                      ":1\n";

TEST(NetHelp, ModesAndLevels) {
    Shown s = help(NESTED, {"user"}, 0, 0);
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "The syntax of this command is:\n\nNET USER [name]\n         name /ADD\n\n");
    s = help(NESTED, {"help", "users"}, 1, 1); // alias
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, "The syntax of this command is:\n\nNET USER [name]\n         name /ADD\n"
                     "\nuser help\nsecond help line\n");
    s = help(NESTED, {"help", "u"}, 1, 2);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, "The options of this command are:\n\nNET USER \nuser options\n");
    // No option text: the syntax, status 1.
    s = help(NESTED, {"start"}, 0, 2);
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.out.find("NET START [ SERVER | ALERTER ]\n"), std::string::npos);
    // A level-3 entry.
    s = help(NESTED, {"start", "server"}, 0, 1);
    EXPECT_EQ(s.status, 0);
    EXPECT_NE(s.out.find("NET START SERVER SERVER\n\nserver help\n"), std::string::npos);
    // An unknown word: NET's syntax of collected names, its help, status 1.
    s = help(NESTED, {"help", "xyz"}, 1, 1);
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.out.find("NET [ USER | START ]\n"), std::string::npos);
    EXPECT_NE(s.out.find("net help\n"), std::string::npos);
    // The introduction name starts the search at level 1 with the word itself.
    s = help(NESTED, {"intro"}, 0, 1);
    EXPECT_EQ(s.status, 0);
    EXPECT_NE(s.out.find("INTRO intro syntax\n\nthe introduction\n"), std::string::npos);
}

TEST(NetHelp, FileErrors) {
    Ini_kadd(INI_NETHELPFILE, "/nonexistent/net.hlp");
    net_test_setup();
    Ini_kadd(INI_NETHELPFILE, "/nonexistent/net.hlp");
    net_set_line({"user"});
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(net_status([] { help_help(0, 0); }), 2);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed_numbers().front(), 3710u);
    Shown s = help("", {"user"}, 0, 0);
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(printed_numbers().front(), 3711u);
    // Cut at each reading point: every prefix of the file that ends before the answer is
    // complete is reported as damaged, never read past.
    std::string full = NESTED;
    std::vector<size_t> cuts;
    for (size_t i = 0; i < full.size(); ++i)
        if (full[i] == '\n')
            cuts.push_back(i + 1);
    int damaged = 0;
    for (size_t c : cuts) {
        Shown t = help(full.substr(0, c).c_str(), {"start", "server"}, 0, 1);
        if (t.status == 2) {
            EXPECT_EQ(printed_numbers().back() == 3712u || printed_numbers().front() == 3712u,
                      true);
            ++damaged;
        }
    }
    EXPECT_GT(damaged, 10);
}

TEST(NetHelp, LongLinesAndMalformedLines) {
    std::string l82 = "   " + std::string(79, 'a');
    std::string l90 = "   " + std::string(79, 'b') + "XXXXXXXX";
    std::string file = ".1NET\n.2USER\n" + l82 + "\n" + l90 + "\n" +
                       ".x not a header\n" // no level digit: skipped
                       "#2 help\n:2\n:1\n";
    Shown s = help(file.c_str(), {"user"}, 0, 0);
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.err.find(std::string(79, 'a') + "\n"), std::string::npos);
    EXPECT_NE(s.err.find(std::string(79, 'b') + "\n"), std::string::npos);
    EXPECT_EQ(s.err.find("XXX"), std::string::npos);
    EXPECT_EQ(s.err.find("not a header"), std::string::npos);
}

TEST(NetHelp, OptionsListBreaksAt68Columns) {
    std::string file = ".1NET\n";
    for (int i = 0; i < 20; ++i)
        file += ".2COMMAND" + std::to_string(i) + "\n#2 x\n:2\n";
    file += ":1\n";
    Shown s = help(file.c_str(), {}, 0, 0);
    std::istringstream in(s.err);
    int lines = 0;
    for (std::string l; std::getline(in, l);) {
        EXPECT_LE(l.size(), 68u + 4) << l;
        lines += l.find("COMMAND") != std::string::npos;
    }
    EXPECT_GT(lines, 2);
    EXPECT_NE(s.err.find("NET [ COMMAND0 | COMMAND1 |"), std::string::npos);
    EXPECT_NE(s.err.find("COMMAND19 ]\n"), std::string::npos);
}

TEST(NetHelp, ParserErrorEndsTheCommandWithIt) {
    net_test_setup();
    net_set_line({"perms"});
    ParserError = 53;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(net_status([] { help_help(0, 0); }), 2);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed_numbers().front(), 6455u);
    ParserError = 0;
}

TEST(NetHelp, InstalledHelpFileCoversEveryKeyword) {
    std::ifstream f(NET_HELP_FILE);
    std::set<std::string> level2, level3, aliases;
    std::vector<std::pair<std::string, std::string>> alias_lines;
    for (std::string l; std::getline(f, l);) {
        EXPECT_LE(l.size(), 82u) << l;
        if (l.compare(0, 2, ".2") == 0)
            level2.insert(l.substr(2));
        if (l.compare(0, 2, ".3") == 0)
            level3.insert(l.substr(2));
        if (l[0] == '%') {
            std::string canon = l.substr(1, l.find(':') - 1);
            std::string rest = l.substr(l.find(':') + 1);
            std::stringstream ss(rest);
            for (std::string a; std::getline(ss, a, ',');)
                alias_lines.push_back({canon, a});
        }
    }
    auto upper = [](std::string s) {
        for (char &c : s)
            c = (char)toupper((unsigned char)c);
        return s;
    };
    // Every keyword reaches an entry, itself or through an alias; aliases name synonyms.
    for (const KeyWord *k = KeyTab; k->word; ++k) {
        std::string w = upper(k->word);
        std::string target = w;
        for (auto &[c, a] : alias_lines)
            if (a == w)
                target = c;
        std::set<std::string> &where = k->token <= 634 ? level2 : level3;
        EXPECT_TRUE(where.count(target)) << k->word;
    }
    for (auto &[c, a] : alias_lines) {
        int tc = 0, ta = 0;
        for (const KeyWord *k = KeyTab; k->word; ++k) {
            if (upper(k->word) == c)
                tc = k->token;
            if (upper(k->word) == a)
                ta = k->token;
        }
        EXPECT_NE(ta, 0) << a;
        if (tc) {
            EXPECT_EQ(tc, ta) << c << " " << a;
        }
    }
}

struct Msg {
    int status;
    std::string out;
};

Msg helpmsg(const char *word) {
    net_test_setup();
    std::string w = word;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = net_status([&] { help_helpmsg(w.data()); });
    Msg m{status, testing::internal::GetCapturedStdout()};
    testing::internal::GetCapturedStderr();
    return m;
}

TEST(NetHelp, MessageExplanations) {
    Msg a = helpmsg("NET2182"), b = helpmsg("2182"), c = helpmsg("sys2182");
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.out, c.out);
    EXPECT_NE(a.out.find("The requested service has already been started."), std::string::npos);
    EXPECT_NE(a.out.find("EXPLANATION"), std::string::npos);
    for (const char *bad : {"10000", "abc", "NET", "2099x"}) {
        Msg m = helpmsg(bad);
        EXPECT_EQ(m.status, 2) << bad;
        EXPECT_EQ(printed_numbers().front(), 3871u) << bad;
    }
    Msg sys = helpmsg("5");
    EXPECT_EQ(sys.status, 0);
    EXPECT_EQ(sys.out, "\nAccess was refused.\n\n");
    Msg none = helpmsg("3500"); // a message without a help text
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(printed_numbers().back(), 6439u);
    Msg unknown = helpmsg("5999");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(printed_numbers().front(), 3871u);
}

} // namespace
