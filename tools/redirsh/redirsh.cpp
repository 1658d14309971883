// redirsh: a DOS-style command shell over the redirector. Commands come from the command line
// (run once, no prompt) or line by line from standard input after a prompt.
#include "commands.h"
#include "lexer.h"
#include "msgtab.h"
#include "parser.h"

#include "core/debug.h"
#include "core/redir.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

using namespace redirsh;

namespace {

void help() {
    for (int i = 48; i <= 63; i++)
        fputs(msg(i).c_str(), stdout);
}

void prompt() {
    uint16_t drive = 0;
    uint32_t map = 0;
    if (DosQCurDisk(&drive, &map) != 0 || drive < 1 || drive > 26) {
        fputs(msg(1).c_str(), stdout);
        fflush(stdout);
        return;
    }
    char dir[PATHFIX_SIZE];
    uint16_t len = sizeof dir;
    std::string d = DosQCurDir(drive, dir, &len) == 0 ? dir : msg(2);
    while (!d.empty() && d.back() == '\n')
        d.pop_back();
    for (char &c : d)
        c = (char)toupper((unsigned char)c);
    printf("%c:%s> ", 'A' + drive - 1, d.c_str());
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    bool debug = false;
    int c;
    opterr = 0;
    while ((c = getopt(argc, argv, "d?")) != -1) {
        if (c == 'd')
            debug = !debug;
        else {
            help();
            return 1;
        }
    }
    Lexer lx;
    lx.in = stdin;
    // The command words become the command text; the argument strings are wiped at once so a
    // password given there cannot be read from the process's argument list.
    if (optind < argc) {
        for (int i = optind; i < argc; i++) {
            if (i > optind)
                lx.text += ' ';
            lx.text += argv[i];
        }
        lx.text += '\n';
        lx.from_text = true;
    }
    for (int i = 1; i < argc; i++)
        explicit_bzero(argv[i], strlen(argv[i]));
    if (debug)
        Debug_chgstate(1);
    msg(0);
    Shell sh;
    sh.lx = &lx;
    sh.debug = debug;
    std::vector<Node> nodes;
    while (!sh.done) {
        if (!lx.from_text)
            prompt();
        parse_line(lx, nodes, stderr);
        // What the line held (a password too) is not kept once parsed.
        if (lx.from_text)
            explicit_bzero(&lx.text[0], std::min(lx.at, lx.text.size()));
        run_line(sh, nodes);
    }
    fflush(stdout);
    uxkillconns(3);
    return sh.status;
}
