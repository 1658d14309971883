// The command lexer of redirsh.
#include "lexer.h"

#include <ctype.h>
#include <string.h>

namespace redirsh {

namespace {

struct Keyword {
    const char *text;
    int token;
};

const Keyword keywords[] = {
    {"NET", T_NET},         {"USE", T_USE},     {"CD", T_CD},       {"CHDIR", T_CD},
    {"SERVER", T_SERVERKW}, {"LOGON", T_LOGON}, {"LOGIN", T_LOGON}, {"LOGOFF", T_LOGOFF},
    {"COPY", T_COPY},       {"VIEW", T_VIEW},   {"DEBUG", T_DEBUG}, {"TYPE", T_TYPE},
    {"HELP", T_HELP},       {"?", T_HELP},      {"DIR", T_DIR},     {"/DELETE", T_DELETE},
    {"/W", T_WIDE},         {"/ON", T_ON},      {"/OFF", T_OFF},    {"EXIT", T_END},
    {"QUIT", T_END},        {"Q", T_END},
};

std::string upper(std::string s) {
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

bool is_alnum(char c) {
    return isalnum((unsigned char)c) != 0;
}

} // namespace

int Lexer::getch() {
    if (pushed >= 0) {
        int c = pushed;
        pushed = -1;
        return c;
    }
    if (from_text)
        return at < text.size() ? (unsigned char)text[at++] : EOF;
    return in ? getc(in) : EOF;
}

void Lexer::ungetch(int c) {
    if (c != EOF)
        pushed = c;
}

int Lexer::next(std::string *value) {
    value->clear();
    int c;
    do
        c = getch();
    while (c == ' ' || c == '\t');
    if (c == EOF) {
        recognise = true;
        return T_END;
    }
    if (c == '\n' || c == ';') {
        newline = c == '\n';
        recognise = true;
        dir_first = false;
        back_after = 0;
        return T_EOC;
    }
    if (c == '!')
        return T_BANG;
    if (c == '>' || c == '<') {
        recognise = false;
        dir_first = false;
        back_after = 0;
        return c == '>' ? T_GT : T_LT;
    }
    std::string w;
    bool toolong = false;
    while (c != EOF && c != ' ' && c != '\t' && c != '\n') {
        if (w.size() < WORD_MAX)
            w += (char)c;
        else
            toolong = true;
        c = getch();
    }
    ungetch(c);
    if (toolong)
        return T_TOOLONG;
    bool was_dir_first = dir_first;
    bool rec = recognise && !was_dir_first;
    dir_first = false;
    if (was_dir_first && upper(w) == "/W")
        return T_WIDE;
    if (was_dir_first)
        back_after = 1; // the path of DIR keeps its case; recognition comes back after it
    int t = classify(w, rec, value);
    if (t != T_USE && back_after > 0 && --back_after == 0)
        recognise = true;
    return t;
}

int Lexer::classify(std::string &w, bool rec, std::string *value) {
    if (rec) {
        std::string u = upper(w);
        for (const Keyword &k : keywords)
            if (u == k.text) {
                switch (k.token) {
                case T_DIR:
                    recognise = false;
                    dir_first = true;
                    break;
                case T_USE:
                    recognise = false;
                    back_after = 1; // the device word keeps its case
                    break;
                case T_LOGON:
                case T_CD:
                case T_TYPE:
                case T_COPY:
                    recognise = false;
                    break;
                }
                return k.token;
            }
        w = u;
    }
    if (w.size() >= 8 && upper(w.substr(0, 8)) == "/DOMAIN:") {
        *value = upper(w.substr(8));
        return T_DOMAIN;
    }
    if (w.size() == 2 && w[1] == ':') {
        if (isalpha((unsigned char)w[0])) {
            *value = upper(w);
            return T_DRIVE;
        }
        fputs("\tIllegal drive letter\n", err);
    }
    for (char &ch : w)
        if (ch == '/')
            ch = '\\';
    if (w.size() > 2 && w[0] == '\\' && w[1] == '\\' && is_alnum(w[2])) {
        size_t more = 0;
        for (size_t i = 2; i < w.size(); i++)
            more += w[i] == '\\';
        if (more <= 1) {
            *value = upper(w);
            return more ? T_SHARE : T_SERVER;
        }
    }
    *value = w;
    return T_WORD;
}

std::string Lexer::rest_of_line() {
    std::string s;
    int c;
    while ((c = getch()) != EOF && c != '\n')
        s += (char)c;
    recognise = true;
    dir_first = false;
    back_after = 0;
    return s;
}

bool Lexer::skip_line() {
    int c;
    while ((c = getch()) != EOF && c != '\n') {
    }
    recognise = true;
    dir_first = false;
    back_after = 0;
    return c != EOF;
}

} // namespace redirsh
