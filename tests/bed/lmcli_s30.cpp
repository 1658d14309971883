// lmcli's commands for the messenger, the workstation log-on calls, the print RAP calls and the
// remote-boot database, in the result format of lmcli.cpp.
#include "core/netapi.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

std::string arg(const std::vector<std::string> &a, size_t i, const char *def = "") {
    if (i >= a.size())
        return def;
    return a[i] == "-" ? "" : a[i];
}
long num(const std::vector<std::string> &a, size_t i, long def = 0) {
    return i < a.size() ? strtol(a[i].c_str(), nullptr, 0) : def;
}
void out(long rc, const std::string &rest = "") {
    printf("rc=%ld%s%s\n", rc, rest.empty() ? "" : " ", rest.c_str());
    fflush(stdout);
}

// A text argument: "@N" is N bytes of a repeating pattern "0123456789", else the word itself.
std::string text_of(const std::string &w) {
    if (w.size() > 1 && w[0] == '@') {
        std::string s;
        long n = strtol(w.c_str() + 1, nullptr, 0);
        for (long i = 0; i < n; i++)
            s += (char)('0' + i % 10);
        return s;
    }
    return w;
}

} // namespace

// One call of this block; false when the command is not one of its own.
bool lmcli_s30(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    if (c == "msg") { // msg SERVER RECIPIENT TEXT: "-" for no server
        std::string server = arg(a, 1), to = arg(a, 2), text = text_of(arg(a, 3));
        out(NetMessageBufferSend(server.empty() ? nullptr : server.c_str(), to.c_str(),
                                 text.c_str(), (unsigned)text.size()));
        return true;
    }
    (void)num;
    return false;
}
