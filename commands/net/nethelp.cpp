// Net help: syntax summaries and help texts from the help file (or the manual pages), and the
// explanations of numbered messages.
#include "net/netcmd.h"

#include "core/alloc.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/messages.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr size_t LINE_MAX_CHARS = 82; // the reader's 83-byte line buffer
constexpr size_t OPTIONS_MAX = 512;
constexpr size_t PATH_WORDS = 8;
constexpr size_t SYNTAX_WIDTH = 68;

// The help file's lines, each cut to what the line buffer holds (the rest of a longer line is
// skipped).
bool read_help_file(std::vector<std::string> &lines) {
    char path[PATH_MAX];
    lmkwpath(INI_NETHELPFILE, path);
    FILE *f = path[0] ? fopen(path, "r") : nullptr;
    if (!f)
        f = fopen("NET.HLP", "r");
    if (!f)
        return false;
    std::string cur;
    bool cutting = false;
    for (int c; (c = fgetc(f)) != EOF;) {
        if (c == '\n') {
            if (!cur.empty() && cur.back() == '\r')
                cur.pop_back();
            // A header, end, help or option line without its level digit is malformed: it
            // is skipped.
            bool marked = !cur.empty() && strchr(".:#$", cur[0]);
            if (!marked || (cur.size() >= 2 && cur[1] >= '1' && cur[1] <= '9'))
                lines.push_back(cur);
            cur.clear();
            cutting = false;
            continue;
        }
        if (cutting)
            continue;
        if (cur.size() >= LINE_MAX_CHARS) {
            cutting = true;
            continue;
        }
        cur += (char)c;
    }
    if (!cur.empty())
        lines.push_back(cur);
    fclose(f);
    return true;
}

// The level digit of a header, end marker, help or option line; 0 when it has none (such a
// line is malformed and read as text).
int level_of(const std::string &l) {
    return l.size() >= 2 && l[1] >= '1' && l[1] <= '9' ? l[1] - '0' : 0;
}

bool kind(const std::string &l, char k) {
    return !l.empty() && l[0] == k && level_of(l) > 0;
}

bool is_marker(const std::string &l) {
    return kind(l, '.') || kind(l, ':') || kind(l, '#') || kind(l, '$');
}

std::string text_of(const std::string &l) {
    return l.size() > 3 ? l.substr(3) : std::string();
}

std::string name_of(const std::string &l) {
    std::string n = l.substr(2);
    while (!n.empty() && isspace((unsigned char)n.back()))
        n.pop_back();
    while (!n.empty() && isspace((unsigned char)n.front()))
        n.erase(0, 1);
    return n;
}

[[noreturn]] void cut_file() {
    ErrorExit(3712);
}

struct Help {
    std::vector<std::string> lines;
    std::string options;
    FILE *out = stdout;
    size_t indent = 0;

    const std::string &at(size_t n) {
        if (n >= lines.size())
            cut_file();
        return lines[n];
    }

    void add_option(const std::string &name) {
        std::string add = name + " | ";
        if (options.size() + add.size() <= OPTIONS_MAX)
            options += add;
    }

    // The index after the end marker of the entry whose header is at h.
    size_t skip_body(size_t h) {
        int lv = level_of(lines[h]);
        for (size_t n = h + 1;; ++n) {
            const std::string &l = at(n);
            if (kind(l, ':') && level_of(l) == lv)
                return n + 1;
        }
    }

    // Collects the names of the headers of level lv + 1 in the body that starts at n.
    void seek_data(size_t n, int lv) {
        for (;; ++n) {
            const std::string &l = at(n);
            if (kind(l, ':') && level_of(l) <= lv)
                return;
            if (kind(l, '.') && level_of(l) == lv + 1) {
                add_option(name_of(l));
                n = skip_body(n) - 1;
            }
        }
    }

    void print_options_list() {
        std::string o = options;
        if (o.size() >= 3)
            o.erase(o.size() - 3); // the last " | "
        if (o.empty()) {
            fputs("\n", out);
            return;
        }
        std::vector<std::string> names;
        for (size_t s = 0;;) {
            size_t e = o.find(" | ", s);
            names.push_back(o.substr(s, e == std::string::npos ? e : e - s));
            if (e == std::string::npos)
                break;
            s = e + 3;
        }
        std::string line = "[ ";
        for (size_t i = 0; i < names.size(); ++i) {
            std::string piece = names[i] + (i + 1 < names.size() ? " |" : " ]");
            if (line.size() > 2 && indent + line.size() + 1 + piece.size() > SYNTAX_WIDTH) {
                fprintf(out, "%s\n%*s", line.c_str(), (int)(indent + 2), "");
                line.clear();
            } else if (line.size() > 2) {
                line += " ";
            }
            line += piece;
        }
        fprintf(out, "%s\n", line.c_str());
    }

    void print_syntax(size_t h) {
        size_t n = h + 1;
        if (is_marker(at(n))) {
            print_options_list();
            return;
        }
        bool first = true;
        for (; !is_marker(at(n)); ++n) {
            if (!first)
                fprintf(out, "%*s", (int)indent, "");
            fprintf(out, "%s\n", text_of(lines[n]).c_str());
            first = false;
        }
    }

    // Prints the help ('#') or option ('$') text of the entry at h; the count of lines printed.
    int print_text(size_t h, char k) {
        int lv = level_of(lines[h]);
        for (size_t n = h + 1;; ++n) {
            const std::string &l = at(n);
            if (kind(l, ':') && level_of(l) <= lv)
                return 0;
            if (kind(l, '.') && level_of(l) > lv) {
                n = skip_body(n) - 1;
                continue;
            }
            if (kind(l, k) && level_of(l) == lv) {
                fputs("\n", out);
                int count = 0;
                fprintf(out, "%s\n", text_of(l).c_str());
                for (++n; !is_marker(at(n)); ++n) {
                    fprintf(out, "%s\n", text_of(lines[n]).c_str());
                    ++count;
                }
                return count + 1;
            }
        }
    }

    // validate_entry: a level-2 header named word from n on.
    bool has_entry(size_t n, const std::string &word) {
        for (; n < lines.size(); ++n)
            if (kind(lines[n], '.') && level_of(lines[n]) == 2 &&
                strcasecmp(name_of(lines[n]).c_str(), word.c_str()) == 0)
                return true;
        return false;
    }
};

std::string lower(std::string s) {
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// Replaces the process by the manual page program for page name, when the page is installed;
// returns when it is not (or the program cannot be run).
void show_manual_page(const std::string &name) {
    std::string dir = std::string(getozkpath()) + "/man";
    std::string page = dir + "/man1/" + name + ".1";
    struct stat st;
    if (stat(page.c_str(), &st) != 0)
        return;
    fputs("\n", stdout);
    fflush(stdout);
    const char *argv[] = {"man", "-M", dir.c_str(), "1", name.c_str(), nullptr};
    execv("/usr/bin/man", (char *const *)argv);
}

unsigned format_help(const char *lib, const char **ins, char *buf, unsigned size, unsigned msg,
                     unsigned *len) {
    const char *args[10];
    for (unsigned i = 0; i < 10; ++i)
        args[i] = ins && ins[i] ? ins[i] : "";
    uint32_t n = FormatMessage(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, lib,
                               msg, 0, buf, size, (void *)args);
    if (!n)
        return GetLastError() ? GetLastError() : 317;
    if (len)
        *len = n;
    return 0;
}

} // namespace

extern "C" {

unsigned GetHelpMsg(const char **ins, unsigned, char *buf, unsigned size, unsigned msg,
                    unsigned *len) {
    if (len)
        *len = 0;
    unsigned err = format_help("neth.dll", ins, buf, size, msg, len);
    if (err)
        err = format_help("qvuneth.dll", ins, buf, size, msg, len);
    return err;
}

void PrintHelpMessage(int fd, unsigned msg, const char **ins, unsigned) {
    char buf[NET_MSGBUFSIZE];
    unsigned len = 0;
    unsigned err = GetHelpMsg(ins, 0, buf, sizeof buf, msg, &len);
    if (err == 30 || err == 2 || err == 317) {
        char num[12];
        snprintf(num, sizeof num, "%u", msg);
        const char *i[1] = {num};
        PrintMsg(fd, 6439, i, 1);
        return;
    }
    fflush(stdout);
    ssize_t r = write(err ? 2 : fd, buf, len);
    (void)r;
}

void help_help_f(int first, int mode) {
    help_help(first, mode);
}

void help_help(int first, int mode) {
    if (ParserError)
        ErrorExit(ParserError);
    if (Main_longjumpset) {
        Main_longjumpset = 0;
        throw NetResume{NET_MAIN_ENV, 2};
    }
    if (Admin_longjumpset) {
        Admin_longjumpset = 0;
        throw NetResume{NET_ADMIN_ENV, 2};
    }
    // net helpmsg with one word that is no message number: that word is refused as such
    // rather than answered with the syntax.
    if (mode == 0 && ArgList && ArgList[0] && strcasecmp(ArgList[0], "helpmsg") == 0 &&
        ArgList[1] && !ArgList[2] && !SwitchList[0])
        ErrorExitInsTxt(3871, ArgList[1]);
    Help h;
    if (mode == 0) {
        fflush(stdout);
        h.out = stderr;
    }
    std::vector<std::string> words;
    for (int i = first; ArgList && i >= 0 && ArgList[i] && words.size() < PATH_WORDS; ++i)
        words.push_back(ArgList[i]);
    if (!read_help_file(h.lines))
        ErrorExit(3710);
    if (h.lines.empty())
        ErrorExit(3711);
    size_t n = 0;
    while (n < h.lines.size() &&
           !(h.lines[n][0] == '%' || h.lines[n][0] == '!' || kind(h.lines[n], '.')))
        ++n;
    // Alias and introduction lines, up to the first entry header.
    std::vector<std::string> path(words);
    std::vector<bool> open(words.size(), true);
    std::vector<std::string> intros;
    for (;; ++n) {
        const std::string &l = h.at(n);
        if (kind(l, '.'))
            break;
        if (l[0] == '%') {
            size_t colon = l.find(':');
            if (colon == std::string::npos)
                continue;
            std::string canon = l.substr(1, colon - 1);
            std::string rest = l.substr(colon + 1);
            for (size_t s = 0; s <= rest.size();) {
                size_t e = rest.find(',', s);
                std::string alias = rest.substr(s, e == std::string::npos ? e : e - s);
                while (!alias.empty() && isspace((unsigned char)alias.back()))
                    alias.pop_back();
                while (!alias.empty() && isspace((unsigned char)alias.front()))
                    alias.erase(0, 1);
                for (size_t i = 0; i < words.size(); ++i)
                    if (open[i] && strcasecmp(words[i].c_str(), alias.c_str()) == 0) {
                        path[i] = canon;
                        open[i] = false;
                        break;
                    }
                if (e == std::string::npos)
                    break;
                s = e + 1;
            }
        } else if (l[0] == '!') {
            intros.push_back(name_of(" " + l));
        }
    }
    bool intro = false;
    for (const std::string &i : intros)
        intro = intro || (!words.empty() && strcasecmp(words[0].c_str(), i.c_str()) == 0);
    if (!intro)
        path.insert(path.begin(), "NET");
    if (mode != 0 && !getenv("QVNETHLP")) {
        if (intro)
            show_manual_page("net");
        else if (path.size() > 1 && h.has_entry(n, path[1]))
            show_manual_page("net-" + lower(path[1]));
    }
    fflush(stdout);
    fflush(h.out);
    PrintMsg(fileno(h.out), mode == 2 ? 4382 : 4381, nullptr, 0);
    fputs("\n", h.out);
    // Descend the entries along the help path.
    int lv = 1;
    size_t i = 0;
    long reached = -1;
    bool missing = false;
    for (;;) {
        const std::string &l = h.at(n);
        if (kind(l, '.') && level_of(l) == lv) {
            std::string name = name_of(l);
            if (i < path.size() && strcasecmp(name.c_str(), path[i].c_str()) == 0) {
                fprintf(h.out, "%s ", name.c_str());
                h.indent += name.size() + 1;
                h.options.clear();
                reached = (long)n;
                ++i;
                ++lv;
                ++n;
                if (i == path.size()) {
                    h.seek_data(n, lv - 1);
                    break;
                }
                continue;
            }
            h.add_option(name);
            n = h.skip_body(n);
            continue;
        }
        if ((kind(l, '.') && level_of(l) < lv) || (kind(l, ':') && level_of(l) < lv)) {
            missing = true;
            break;
        }
        ++n;
    }
    if (reached < 0)
        cut_file();
    size_t e = (size_t)reached;
    int status = 0;
    if (mode == 0) {
        h.print_syntax(e);
        fputs("\n", h.out);
        status = 1;
    } else if (mode == 1) {
        h.print_syntax(e);
        h.print_text(e, '#');
        status = missing ? 1 : 0;
    } else {
        if (h.print_text(e, '$') == 0) {
            h.print_syntax(e);
            status = 1;
        }
    }
    fflush(h.out);
    NetcmdExit(status);
}

void help_helpmsg(char *word) {
    const char *digits = word;
    if (strncasecmp(word, "NET", 3) == 0 || strncasecmp(word, "SYS", 3) == 0)
        digits = word + 3;
    unsigned num = 0;
    if (!IsNumber((char *)digits) || n_atou(digits, &num) || num > 9999)
        ErrorExitInsTxt(3871, word);
    PrintNL();
    if (num < 2100) {
        char *text = nullptr;
        uint32_t flags = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                         FORMAT_MESSAGE_IGNORE_INSERTS;
        uint32_t len = FormatMessage(flags, "kernel32.dll", num, 0, (char *)&text, 1024, nullptr);
        if (!len)
            len = FormatMessage(flags, "qvumsg.dll", num, 0, (char *)&text, 1024, nullptr);
        if (!len || !text)
            ErrorExitInsTxt(3871, word);
        fwrite(text, 1, len, stdout);
        fputs("\n", stdout);
        lmfree(text);
        NetcmdExit(0);
    }
    unsigned len = 0;
    unsigned err = GetMsgIns(StarStrings, 9, MsgBuffer, NET_MSGBUFSIZE, num, &len);
    if (err == 317)
        ErrorExitInsTxt(3871, word);
    if (err) {
        fwrite(MsgBuffer, 1, len, stdout);
        LastError = (uint16_t)err;
        NetcmdExit(2);
    }
    fwrite(MsgBuffer, 1, len, stdout);
    fputs("\n", stdout);
    fflush(stdout);
    PrintHelpMessage(1, num, StarStrings, 9);
    NetcmdExit(0);
}

} // extern "C"
