// The labels and single texts the display subcommands print, loaded from the message file.
#pragma once

#include "net/netcmd.h"

#include <string>

// Messages loaded by GetMessageList, freed when the list goes out of scope; width is the longest
// label plus the five columns the displays leave before their values.
struct Labels {
    MsgListEntry *list;
    unsigned count;
    int width;
    Labels(MsgListEntry *l, unsigned n) : list(l), count(n) {
        unsigned longest = 0;
        if (unsigned err = GetMessageList(n, l, &longest))
            ErrorExit(err);
        width = (int)longest + 5;
    }
    Labels(const Labels &) = delete;
    Labels &operator=(const Labels &) = delete;
    ~Labels() { FreeMessageList(count, list); }
    const char *operator[](unsigned i) const { return list[i].msg_text ? list[i].msg_text : ""; }
};

// One message's text without its line end; empty when the message is missing.
std::string message_text(unsigned msg);

// Prints names three to a line, each as prefix and 25 columns of the name (a null one empty),
// and ends a last partial line.
void print_in_threes(const char *const *names, size_t count, const char *prefix = "");
