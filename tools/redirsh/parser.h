// The command parser of redirsh: one line of tokens into command nodes, accepting exactly the
// shell's grammar; a syntax error drops the line.
#pragma once

#include "lexer.h"

#include <string>
#include <vector>

namespace redirsh {

enum Op {
    OP_SELECT,  // X:
    OP_CDSHOW,  // CD, CD X:
    OP_CD,      // CD path
    OP_DIR,     // DIR [path] [/W]
    OP_TYPE,    // TYPE file
    OP_COPY,    // COPY source destination
    OP_USELIST, // NET USE
    OP_USEINFO, // NET USE device
    OP_USEADD,  // NET USE device \\server\share
    OP_USEDEL,  // NET USE device /DELETE
    OP_VIEW,    // NET VIEW
    OP_LOGON,   // NET LOGON [user [password]] [/DOMAIN:name]
    OP_LOGOFF,  // NET LOGOFF
    OP_HELP,    // HELP, ?
    OP_DEBUG,   // DEBUG [/ON | /OFF]
    OP_EXIT,    // EXIT, QUIT, Q, end of input
    OP_SHELL,   // ! [command]
};

struct Node {
    Op op;
    char drive = 0;
    std::string path;   // path, file, source, device or shell command
    std::string remote; // share, destination
    std::string user, password, domain;
    std::string outfile, infile;
    bool has_user = false, has_password = false;
    int flag = 0;         // T_DELETE, T_WIDE, 1 for COPY, the DEBUG request (-1 show, 1 on, 0 off)
    bool printer = false; // the device of a NET USE is LPTn
};

// Parses the next line into nodes (none for an empty line; at the end of input one OP_EXIT). A
// syntax error prints "Syntax error" (or the illegal-name text) on err, drops the rest of the
// line and leaves nodes empty.
void parse_line(Lexer &lx, std::vector<Node> &nodes, FILE *err);

// A printer device word: LPT and one digit, optionally ":" (case ignored).
bool printer_word(const std::string &w);

} // namespace redirsh
