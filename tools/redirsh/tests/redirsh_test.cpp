// redirsh's lexer and parser over tables of command lines: token streams with the keyword and
// case rules, the command nodes of each form, and the lines that are refused.
#include "commands.h"
#include "format.h"
#include "lexer.h"
#include "msgtab.h"
#include "parser.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/messages.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

using namespace redirsh;

namespace {

// Runs f with a lexer over text and returns what went to its error stream.
template <class F> std::string with_lexer(const std::string &text, F f) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *err = open_memstream(&buf, &len);
    Lexer lx;
    lx.text = text;
    lx.from_text = true;
    lx.err = err;
    f(lx, err);
    fclose(err);
    std::string out(buf, len);
    free(buf);
    return out;
}

std::string tokens(const std::string &text, std::string *err = nullptr) {
    std::string s;
    std::string e = with_lexer(text, [&](Lexer &lx, FILE *) {
        for (int i = 0; i < 40; i++) {
            std::string v;
            int t = lx.next(&v);
            s += std::to_string(t);
            if (!v.empty())
                s += "'" + v + "'";
            s += " ";
            if (t == T_END && lx.at >= lx.text.size() && lx.pushed < 0)
                break; // the end of input, not EXIT
        }
    });
    if (err)
        *err = e;
    return s;
}

TEST(Lexer, TokensAndCaseRules) {
    struct Row {
        const char *line, *want, *err;
    } rows[] = {
        {"dir>out\n", "258'DIR>OUT' 263 264 ", ""}, // one word
        {"  \tnet  use\n", "273 274 263 264 ", ""},
        {"x:", "260'X:' 264 ", ""},
        {"1:\n", "258'1:' 263 264 ", "\tIllegal drive letter\n"},
        {"exit ;quit ; q", "264 263 264 263 264 ", ""},
        {"exit;q\n", "258'EXIT;Q' 263 264 ", ""}, // ";" does not end a word
        {"net use x: \\\\srv\\Share /delete\n", "273 274 260'X:' 257'\\\\SRV\\SHARE' 282 263 264 ",
         ""},
        {"net use lpt1 //srv/prn\n", "273 274 258'lpt1' 257'\\\\SRV\\PRN' 263 264 ", ""},
        {"DIR Sub /w\n", "268 258'Sub' 283 263 264 ", ""},
        {"dir /W\n", "268 283 263 264 ", ""},
        {"COPY A b\n", "280 258'A' 258'b' 263 264 ", ""},
        {"copy /w use\n", "280 258'\\w' 258'use' 263 264 ", ""},
        {"type a.txt > Out.txt\n", "266 258'a.txt' 271 258'Out.txt' 263 264 ", ""},
        {"cd sub ;cd\n", "275 258'sub' 263 275 263 264 ", ""},
        {"net logon tuser Secret /domain:testdom\n",
         "273 278 258'tuser' 258'Secret' 261'TESTDOM' 263 264 ", ""},
        {"help ? debug /on /off\n", "267 267 265 284 285 263 264 ", ""},
        {"a!b <in\n", "258'A!B' 272 258'in' 263 264 ", ""},
        {"!LS\n", "270 258'LS' 263 264 ", ""},
        {"net view \\\\srv\n", "273 281 259'\\\\SRV' 263 264 ", ""},
        {"\\\\a\\b\\c\n", "258'\\\\A\\B\\C' 263 264 ", ""},
        {"login chdir server logoff\n", "278 258'chdir' 258'server' 258'logoff' 263 264 ", ""},
        {"server logoff\n", "277 279 263 264 ", ""},
    };
    for (const Row &r : rows) {
        std::string err;
        EXPECT_EQ(tokens(r.line, &err), r.want) << r.line;
        EXPECT_EQ(err, r.err) << r.line;
    }
    // A word holds at most 51 characters: one more is refused, not cut.
    EXPECT_EQ(tokens("type " + std::string(51, 'a') + "\n"),
              "266 258'" + std::string(51, 'a') + "' 263 264 ");
    EXPECT_EQ(tokens("type " + std::string(52, 'a') + "\n"), "266 -2 263 264 ");
}

// A node's fields as text: the operation and what is set.
std::string show(const Node &n) {
    std::string s = std::to_string(n.op);
    auto add = [&](const char *k, const std::string &v) {
        if (!v.empty())
            s += std::string(" ") + k + "=" + v;
    };
    if (n.drive)
        s += std::string(" drive=") + n.drive;
    add("path", n.path);
    add("remote", n.remote);
    add("user", n.user);
    add("password", n.password);
    add("domain", n.domain);
    add("out", n.outfile);
    add("in", n.infile);
    if (n.flag || n.op == OP_DEBUG)
        s += " flag=" + std::to_string(n.flag);
    if (n.printer)
        s += " printer";
    return s;
}

// Every line of text parsed: the nodes of each line ("|" between lines) and the error text.
std::string parse_all(const std::string &text, std::string *err) {
    std::string s;
    *err = with_lexer(text, [&](Lexer &lx, FILE *e) {
        for (int i = 0; i < 20; i++) {
            std::vector<Node> nodes;
            parse_line(lx, nodes, e);
            for (const Node &n : nodes)
                s += show(n) + ";";
            s += "|";
            if (!nodes.empty() && nodes.back().op == OP_EXIT)
                break;
        }
    });
    return s;
}

TEST(Parser, CommandForms) {
    struct Row {
        const char *line, *want;
    } rows[] = {
        {"x:", "0 drive=X;|"},
        {"cd", "1;|"},
        {"cd d:", "1 drive=D;|"},
        {"cd D:\\Sub", "2 path=D:\\Sub;|"},
        {"dir", "3;|"},
        {"dir Sub /w", "3 path=Sub flag=283;|"},
        {"dir \\\\srv\\share", "3 path=\\\\SRV\\SHARE\\;|"},
        {"dir x: > list.txt", "3 path=X: out=list.txt;|"},
        {"type a.txt < In", "4 path=a.txt in=In;|"},
        {"copy a.txt B.txt", "5 path=a.txt remote=B.txt flag=1;|"},
        {"net use", "6;|"},
        {"net use x:", "7 drive=X path=X:;|"},
        {"net use lpt2:", "7 path=LPT2: printer;|"},
        {"net use x: \\\\testsrv\\disk", "8 drive=X path=X: remote=\\\\TESTSRV\\DISK;|"},
        {"net use lpt1 \\\\srv\\prn", "8 path=LPT1 remote=\\\\SRV\\PRN printer;|"},
        {"net use X: /delete", "9 drive=X path=X: flag=282;|"},
        {"net view", "10;|"},
        {"net logon", "11;|"},
        {"net logon /domain:dom", "11 domain=DOM;|"},
        {"net logon tuser", "11 user=tuser;|"},
        {"net logon tuser Pw /domain:d", "11 user=tuser password=Pw domain=D;|"},
        {"net logoff", "12;|"},
        {"?", "13;|"},
        {"debug /off", "14 flag=0;|"},
        {"debug /ON", "14 flag=1;|"},
        {"debug", "14 flag=-1;|"},
        {"quit", "15;|"},
        {"! ECHO HI > x", "16 path= echo hi > x;|"},
        {"!", "16;|"},
        {"\n\ncd", "||1;|"},
        {"cd ;dir ;; x:", "1;3;0 drive=X;|"},
    };
    for (const Row &r : rows) {
        std::string err;
        // The end of input closes the last line and is read again as EXIT.
        std::string want = r.want;
        if (std::string(r.line) != "quit")
            want += "15;|";
        EXPECT_EQ(parse_all(r.line, &err), want) << r.line;
        EXPECT_EQ(err, "") << r.line;
    }
    // A shell escape is cut to 100 characters.
    std::string err;
    EXPECT_EQ(parse_all("!" + std::string(150, 'A') + "\nq", &err),
              "16 path=" + std::string(100, 'a') + ";|15;|");
}

TEST(Parser, RefusedLinesAreDroppedAndTheShellGoesOn) {
    struct Row {
        const char *line, *err;
    } rows[] = {
        {"dir>out", "Syntax error\n"},
        {"net use \\\\srv\\share", "Syntax error\n"},
        {"net use lpt10", "\tIllegal printer name\n"},
        {"net use lptx \\\\srv\\p", "\tIllegal printer name\n"},
        {"net use prn", "Syntax error\n"},
        {"1:", "\tIllegal drive letter\nSyntax error\n"},
        {"net", "Syntax error\n"},
        {"net server", "Syntax error\n"},
        {"net use x: \\\\srv\\a extra", "Syntax error\n"},
        {"type", "Syntax error\n"},
        {"copy a", "Syntax error\n"},
        {"cd a b", "Syntax error\n"},
        {"dir a b", "Syntax error\n"},
        {"help >", "Syntax error\n"},
        {"net logon a b c", "Syntax error\n"},
        {"net view \\\\srv", "Syntax error\n"},
        {"debug /w", "Syntax error\n"},
    };
    for (const Row &r : rows) {
        std::string err;
        // The refused line gives no node; the next line is read as usual.
        EXPECT_EQ(parse_all(std::string(r.line) + " ; x: more words\nnet use\n", &err), "|6;|15;|")
            << r.line;
        EXPECT_EQ(err, r.err) << r.line;
    }
    std::string err;
    EXPECT_EQ(parse_all("type " + std::string(60, 'a') + " ; cd\nhelp\n", &err), "|13;|15;|");
    EXPECT_EQ(err, "Syntax error\n");
    // A good command before the error on the same line is dropped with it.
    EXPECT_EQ(parse_all("x: ; bogus ; cd\nhelp\n", &err), "|13;|15;|");
    EXPECT_EQ(err, "Syntax error\n");
}

// A DOS date and time: day 5 of month 3 of 2024 at 13:30.
constexpr uint16_t kDate = (uint16_t)(((2024 - 1980) << 9) | (3 << 5) | 5);
constexpr uint16_t time_of(int h, int m) {
    return (uint16_t)((h << 11) | (m << 5));
}

TEST(Format, DirLines) {
    struct Row {
        const char *name;
        unsigned attrs;
        uint32_t size;
        uint16_t time;
        std::string lng, wide;
    } rows[] = {
        {"README.TXT", 0x20, 1234, time_of(13, 30), "README   TXT     1234    3-05-24   1:30p\n",
         "README   TXT   "},
        {"A.B.C", 0x20, 0, time_of(12, 30), "A        B.C        0    3-05-24  12:30a\n",
         "A        B.C   "},
        {"LONGNAMEXY.HTML", 0x01, 4294967295u, time_of(0, 5),
         "LONGNAME HTM 4294967295    3-05-24   0:05a\n", "LONGNAME HTM   "},
        {"NOEXT", 0x20, 7, time_of(23, 59),
         "NOEXT" + std::string(15, ' ') + "7    3-05-24  11:59p\n", "NOEXT" + std::string(10, ' ')},
        {"SUB", 0x10, 0, time_of(9, 0), "SUB          <DIR> \t 3-05-24   9:00a\n",
         "[SUB]          "},
        {".", 0x10, 0, time_of(9, 0), ".            <DIR> \t 3-05-24   9:00a\n", "[.]            "},
        {"..", 0x10, 0, time_of(9, 0), "..           <DIR> \t 3-05-24   9:00a\n",
         "[..]           "},
        {"VERYLONGDIRNAME", 0x10, 0, time_of(9, 0), "VERYLONG     <DIR> \t 3-05-24   9:00a\n",
         "[VERYLONGDIR   "},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(dir_long(r.name, r.attrs, r.size, kDate, r.time, "<DIR>\n"), r.lng) << r.name;
        EXPECT_EQ(dir_wide(r.name, r.attrs), r.wide) << r.name;
    }
    EXPECT_EQ(dos_time(time_of(12, 30)), " 12:30a\n");
    EXPECT_EQ(dos_time(time_of(13, 30)), "  1:30p\n");
    EXPECT_EQ(dos_date((uint16_t)((20 << 9) | (12 << 5) | 31)), "12-31-00 ");
}

TEST(Format, UseAndViewLines) {
    EXPECT_EQ(use_line("X:", "\\\\TESTSRV\\DISK", "OK\n"),
              "\tX:    \\\\TESTSRV\\DISK" + std::string(40 - 14, ' ') + " OK\n");
    EXPECT_EQ(use_line("LPT1:xx", std::string(50, 'r'), "Paused\n"),
              "\tLPT1: " + std::string(40, 'r') + " Paused\n");
    // The name field is bounded by its size even without a NUL, and the comment by its limit.
    char name[16];
    memcpy(name, "ABCDEFGHIJKLMNOP", 16);
    EXPECT_EQ(view_line(name, sizeof name, "a comment", 48),
              "\\\\ABCDEFGHIJKLMNOP                a comment\n");
    EXPECT_EQ(view_line("TESTSRV", 16, nullptr, 48), "\\\\         TESTSRV                \n");
    EXPECT_EQ(view_line("S", 16, "0123456789", 4), "\\\\               S                0123\n");
}

TEST(MessageTable, NumbersTextsAndInserts) {
    Ini_kadd(INI_DLL_DIR, REDIRSH_MSG_DLL_DIR);
    EXPECT_EQ(msg_number(0), 6136u);
    EXPECT_EQ(msg_number(63), 6199u);
    EXPECT_EQ(msg_number(64), 6275u);
    EXPECT_EQ(msg_number(68), 6279u);
    EXPECT_EQ(msg_number(69), 6281u);
    // Every row in a role of the shell has its text, ended by its line end.
    for (int i = 0; i < NMSG; i++) {
        if (i >= 26 && i <= 38)
            continue; // no role
        EXPECT_FALSE(msg(i).empty()) << i;
        EXPECT_EQ(msg(i).back(), '\n') << i;
    }
    EXPECT_EQ(msg(-1), "");
    EXPECT_EQ(msg(NMSG), "");
    EXPECT_EQ(msgf(14, {"X:", "\\\\TESTSRV\\DISK"}), "X: is now connected to \\\\TESTSRV\\DISK.\n");
    EXPECT_EQ(msgf(64, {msg(67).substr(0, msg(67).size() - 1)}), "The debug trace is on.\n");
    // An insert that was not given stays as written.
    EXPECT_EQ(msgf(14, {"X:"}), "X: is now connected to %2.\n");
    EXPECT_EQ(error_text(2), "The file cannot be found.\n");
    EXPECT_EQ(error_text(64999), "Error 64999 occurred.\n");
}

// NET LOGON's answers: one line of at most 1024 characters; a longer one is discarded to its end
// (never cut) and the next line is read whole.
TEST(Answers, BoundedLines) {
    struct Row {
        std::string input;
        bool ok, toolong, ended;
        std::string answer, next;
    } rows[] = {
        {"bob\nrest\n", true, false, true, "bob", "rest"},
        {std::string(1024, 'p') + "\nrest\n", true, false, true, std::string(1024, 'p'), "rest"},
        {std::string(1025, 'p') + "\nrest\n", true, true, true, "", "rest"},
        {std::string(5000, 'p') + "\n", true, true, true, "", ""},
        {"\nrest\n", true, false, true, "", "rest"},
        {"tail", true, false, false, "tail", ""},
        {"", false, false, false, "", ""},
    };
    for (const Row &r : rows) {
        FILE *in = fmemopen((void *)r.input.data(), r.input.size() ? r.input.size() : 1, "r");
        if (r.input.empty())
            fgetc(in); // an empty stream: at its end at once
        std::string answer = "old", next;
        bool toolong = false, ended = false;
        EXPECT_EQ(read_answer(in, &answer, &toolong, &ended), r.ok) << r.input.substr(0, 20);
        EXPECT_EQ(toolong, r.toolong) << r.input.substr(0, 20);
        EXPECT_EQ(ended, r.ended) << r.input.substr(0, 20);
        EXPECT_EQ(answer, r.answer) << r.input.substr(0, 20);
        bool t2 = false, e2 = false;
        read_answer(in, &next, &t2, &e2);
        EXPECT_EQ(next, r.next) << r.input.substr(0, 20);
        fclose(in);
    }
    std::string secret = "Secret1";
    wipe(secret);
    EXPECT_TRUE(secret.empty());
}

// The logon texts of the network message library: the validating name and the user, and the
// standalone form with the user alone.
TEST(MessageTable, LogonTexts) {
    Ini_kadd(INI_DLL_DIR, REDIRSH_MSG_DLL_DIR);
    char buf[512];
    unsigned len = 0, full = 0;
    const char *two[] = {"TESTDOM", "tuser"};
    ASSERT_EQ(lmgetmessage(two, 2, buf, sizeof buf, 4657, -1, &len, &full, 0), 0u);
    EXPECT_STREQ(buf, "tuser is logged on; the logon was validated by TESTDOM.\n");
    const char *one[] = {"tuser"};
    ASSERT_EQ(lmgetmessage(one, 1, buf, sizeof buf, 6447, -1, &len, &full, 0), 0u);
    EXPECT_EQ(std::string(buf).find("tuser is logged on by a standalone server"), 0u);
}

} // namespace
