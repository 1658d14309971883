// The commands of redirsh: each parsed node run through the redirector and the Net API, its
// output going to standard output or to the node's output file.
#pragma once

#include "parser.h"

#include <stdio.h>

#include <string>

namespace redirsh {

struct Shell {
    Lexer *lx = nullptr;
    FILE *in = stdin; // where NET LOGON reads its answers
    bool debug = false;
    bool done = false;
    int status = 0;
};

// Runs the nodes of one line in order: the output file of each is opened first (a failure
// prints message 65 and the error text and drops the rest of the line).
void run_line(Shell &sh, std::vector<Node> &nodes);

// Reads one answer of at most 1024 characters from in up to its line end; false at the end of
// input. *toolong: the line was longer (the rest was discarded); *ended: a line end was read.
bool read_answer(FILE *in, std::string *answer, bool *toolong, bool *ended);

// Overwrites a string's characters with zero bytes and empties it.
void wipe(std::string &s);

} // namespace redirsh
