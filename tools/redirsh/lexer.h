// The command lexer of redirsh: tokens of a DOS-style command line, with the case rules of the
// commands whose words name files and shares.
#pragma once

#include <stdio.h>

#include <string>

namespace redirsh {

// Token values: those of the grammar of the shell.
enum Token : int {
    T_TOOLONG = -2, // a word over WORD_MAX characters: refused, never cut
    T_SHARE = 257,  // \\server\share
    T_WORD = 258,
    T_SERVER = 259, // \\server
    T_DRIVE = 260,  // X:
    T_DOMAIN = 261, // /DOMAIN:name (value: the name)
    T_EOC = 263,    // newline or ";"
    T_END = 264,    // end of input, EXIT, QUIT, Q
    T_DEBUG = 265,
    T_TYPE = 266,
    T_HELP = 267,
    T_DIR = 268,
    T_BANG = 270,
    T_GT = 271,
    T_LT = 272,
    T_NET = 273,
    T_USE = 274,
    T_CD = 275,
    T_SERVERKW = 277,
    T_LOGON = 278,
    T_LOGOFF = 279,
    T_COPY = 280,
    T_VIEW = 281,
    T_DELETE = 282,
    T_WIDE = 283,
    T_ON = 284,
    T_OFF = 285,
};

constexpr size_t WORD_MAX = 51;

struct Lexer {
    // Input: the command-line text when there is one (its end is the end of input), else the
    // stream. err receives the lexer's own complaints.
    std::string text;
    bool from_text = false;
    size_t at = 0;
    FILE *in = nullptr;
    FILE *err = stderr;
    int pushed = -1;
    bool newline = false; // the last end of command was a line end (not ";")
    // Keyword recognition: off after the commands whose words keep their case; dir_first: the
    // word right after DIR; back_after: recognition comes back after this many more words.
    bool recognise = true;
    bool dir_first = false;
    int back_after = 0;

    int getch();
    void ungetch(int c);
    // The next token; value holds the word (or the domain name) of word-like tokens.
    int next(std::string *value);
    // A word's token after the keyword and case rules (rec: keywords are recognised).
    int classify(std::string &word, bool rec, std::string *value);
    // The rest of the line after "!", without its line end (which is read).
    std::string rest_of_line();
    // Drops what is left of the line (";" included), its end too; false at the end of input.
    bool skip_line();
};

} // namespace redirsh
