// The command parser of redirsh.
#include "parser.h"

#include <ctype.h>
#include <string.h>

namespace redirsh {

namespace {

struct Line {
    Lexer &lx;
    FILE *err;
    int tok = 0;
    std::string val;
    void advance() { tok = lx.next(&val); }
    // The last word may be a password: not left behind in freed memory.
    ~Line() {
        if (!val.empty())
            explicit_bzero(&val[0], val.size());
    }
};

bool terminator(int t) {
    return t == T_EOC || t == T_END || t == T_GT || t == T_LT;
}

std::string lower_cut(const std::string &s) {
    std::string o;
    for (char c : s) {
        if (o.size() >= 100)
            break;
        o += (char)tolower((unsigned char)c);
    }
    return o;
}

// The device of NET USE: a drive, or a printer word; else a message and false.
bool device(Line &l, Node &n, bool *illegal) {
    *illegal = false;
    if (l.tok == T_DRIVE) {
        n.drive = l.val[0];
        n.path = l.val;
        return true;
    }
    if (l.tok != T_WORD)
        return false;
    if (printer_word(l.val)) {
        n.printer = true;
        n.path.clear();
        for (char c : l.val)
            n.path += (char)toupper((unsigned char)c);
        return true;
    }
    if (strncasecmp(l.val.c_str(), "lpt", 3) == 0)
        *illegal = true;
    return false;
}

// One simple command from the current token; false on a syntax error (illegal: the message
// was printed already).
bool simple(Line &l, Node &n, bool *illegal) {
    *illegal = false;
    switch (l.tok) {
    case T_DRIVE:
        n.op = OP_SELECT;
        n.drive = l.val[0];
        l.advance();
        return true;
    case T_END:
        n.op = OP_EXIT;
        l.advance();
        return true;
    case T_HELP:
        n.op = OP_HELP;
        l.advance();
        return true;
    case T_DEBUG:
        n.op = OP_DEBUG;
        n.flag = -1;
        l.advance();
        if (l.tok == T_ON || l.tok == T_OFF) {
            n.flag = l.tok == T_ON ? 1 : 0;
            l.advance();
        }
        return true;
    case T_CD:
        l.advance();
        if (terminator(l.tok)) {
            n.op = OP_CDSHOW;
            return true;
        }
        if (l.tok == T_DRIVE) {
            n.op = OP_CDSHOW;
            n.drive = l.val[0];
        } else if (l.tok == T_WORD) {
            n.op = OP_CD;
            n.path = l.val;
        } else
            return false;
        l.advance();
        return true;
    case T_TYPE:
        l.advance();
        if (l.tok != T_WORD)
            return false;
        n.op = OP_TYPE;
        n.path = l.val;
        l.advance();
        return true;
    case T_COPY:
        l.advance();
        if (l.tok != T_WORD)
            return false;
        n.path = l.val;
        l.advance();
        if (l.tok != T_WORD)
            return false;
        n.op = OP_COPY;
        n.remote = l.val;
        n.flag = 1;
        l.advance();
        return true;
    case T_DIR:
        n.op = OP_DIR;
        l.advance();
        if (l.tok == T_WORD || l.tok == T_DRIVE) {
            n.path = l.val;
            l.advance();
        } else if (l.tok == T_SHARE) {
            n.path = l.val + "\\";
            l.advance();
        }
        if (l.tok == T_WIDE) {
            n.flag = T_WIDE;
            l.advance();
        }
        return true;
    case T_NET:
        l.advance();
        switch (l.tok) {
        case T_VIEW:
            n.op = OP_VIEW;
            l.advance();
            return true;
        case T_LOGOFF:
            n.op = OP_LOGOFF;
            l.advance();
            return true;
        case T_LOGON:
            n.op = OP_LOGON;
            l.advance();
            if (l.tok == T_WORD) {
                n.user = l.val;
                n.has_user = true;
                l.advance();
                if (l.tok == T_WORD) {
                    n.password = l.val;
                    n.has_password = true;
                    l.advance();
                }
            }
            if (l.tok == T_DOMAIN) {
                n.domain = l.val;
                l.advance();
            }
            return true;
        case T_USE:
            l.advance();
            if (terminator(l.tok)) {
                n.op = OP_USELIST;
                return true;
            }
            if (!device(l, n, illegal))
                return false;
            l.advance();
            if (terminator(l.tok)) {
                n.op = OP_USEINFO;
                return true;
            }
            if (l.tok == T_SHARE) {
                n.op = OP_USEADD;
                n.remote = l.val;
            } else if (l.tok == T_DELETE) {
                n.op = OP_USEDEL;
                n.flag = T_DELETE;
            } else
                return false;
            l.advance();
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

} // namespace

bool printer_word(const std::string &w) {
    if (w.size() != 4 && !(w.size() == 5 && w[4] == ':'))
        return false;
    return strncasecmp(w.c_str(), "LPT", 3) == 0 && isdigit((unsigned char)w[3]);
}

void parse_line(Lexer &lx, std::vector<Node> &nodes, FILE *err) {
    nodes.clear();
    Line l{lx, err, 0, {}};
    // Commands separated by ";" wait until the line ends; an error drops them all.
    for (;;) {
        l.advance();
        if (l.tok == T_EOC) {
            if (lx.newline)
                return;
            continue;
        }
        if (l.tok == T_BANG) {
            Node n;
            n.op = OP_SHELL;
            n.path = lower_cut(lx.rest_of_line());
            nodes.push_back(n);
            return;
        }
        Node n;
        bool illegal = false;
        bool ok = simple(l, n, &illegal);
        if (ok && (l.tok == T_GT || l.tok == T_LT)) {
            int which = l.tok;
            l.advance();
            if (l.tok != T_WORD)
                ok = false;
            else {
                (which == T_GT ? n.outfile : n.infile) = l.val;
                l.advance();
            }
        }
        // The end of input also ends a line; it is read again as the next command.
        if (ok && (l.tok == T_EOC || l.tok == T_END)) {
            nodes.push_back(n);
            if (l.tok == T_END || lx.newline || n.op == OP_EXIT)
                return;
            continue;
        }
        nodes.clear();
        fputs(illegal ? "\tIllegal printer name\n" : "Syntax error\n", err);
        if (!(l.tok == T_EOC && lx.newline) && l.tok != T_END)
            lx.skip_line();
        return;
    }
}

} // namespace redirsh
