// net admin: administration commands on another server, one given on the line or many at a
// prompt. A net command runs in this process against that server; one the API path cannot do,
// and any other command line, is run by the server itself (NetServerAdminCommand) and its output
// printed as it came.
#include "net/handlers.h"
#include "net/netadmin.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"

#include "core/alloc.h"
#include "core/netbios.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr unsigned CMD_SIZE = 1024;
constexpr unsigned ERR_MORE_DATA = 234;
constexpr unsigned ERR_REMOTE_ERR = 2315;
constexpr unsigned ERR_TOO_MUCH_OUTPUT = 2317;

// make_arg's copy of the line and its word vector.
char *arg_copy;
char **arg_vec;
unsigned arg_cap;

void *default_realloc(void *block, size_t size) {
    return lmrealloc(block, size);
}

void connect_admin(char *remote, char *password) {
    use_add(nullptr, remote, password, 0, 0);
}

void disconnect_admin(char *remote) {
    use_del(remote, 4096, 0);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// What one line came to: the answer of net_via_api and, when it was sent, submit_cmd's.
struct Outcome {
    int via;
    unsigned err;
    uint16_t code;
};

Outcome run_line(const char *text, const char *server) {
    Outcome o{net_via_api(text, server), 0, 0};
    if (o.via == NET_VIA_API_SEND)
        o.err = submit_cmd(text, server, nullptr, &o.code);
    return o;
}

void write_all(const char *data, size_t n) {
    while (n) {
        ssize_t w = write(1, data, n);
        if (w <= 0)
            return;
        data += w;
        n -= (size_t)w;
    }
}

// The command of a single-command form: the words from index first and the switches after
// /COMMAND, in the order they were typed, one blank between them.
std::string joined_command(int first) {
    std::vector<std::pair<int, const char *>> words;
    for (int i = first; ArgList[i]; ++i)
        words.push_back({ArgPos[i], ArgList[i]});
    for (int i = 1; SwitchList[i]; ++i)
        words.push_back({SwitchPos[i], SwitchList[i]});
    std::stable_sort(words.begin(), words.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::string text;
    for (auto &w : words) {
        if (!text.empty())
            text += ' ';
        // A word typed in quotes stays one word when the line is split again.
        const char *q = strchr(w.second, '"') ? "'" : "\"";
        bool blanks = strpbrk(w.second, " \t") != nullptr;
        if (blanks)
            text += q;
        text += w.second;
        if (blanks)
            text += q;
    }
    // The front end took /YES or /NO off the line; the command they were typed for gets them
    // back.
    if (YorN_Switch)
        text += YorN_Switch == 1 ? " /YES" : " /NO";
    return text;
}

// The single-command form: its outcome ends the command.
void run_one(const std::string &text, const char *server) {
    if (text.size() >= CMD_SIZE)
        ErrorExit(87);
    Outcome o = run_line(text.c_str(), server);
    switch (o.via) {
    case NET_VIA_API_RAN:
        return;
    case NET_VIA_API_REFUSED:
        ErrorExit(6127);
    case NET_VIA_API_TOO_MANY_WORDS:
        ErrorExit(6045);
    }
    if (o.err == 0)
        OZKNetExit(o.code);
    if (o.err == ERR_MORE_DATA || o.err == ERR_TOO_MUCH_OUTPUT) {
        ErrorPrint(o.err, 0);
        OZKNetExit(o.code);
    }
    if (o.err == ERR_REMOTE_ERR)
        ErrorExit(6438);
    ErrorExit(o.err);
}

// The prompt: each line runs and is reported; a failing line comes back here.
void run_prompt(const char *server) {
    InfoPrint(6437);
    PrintNL();
    for (;;) {
        Remshell_longjumpset = 1;
        try {
            printf("[%s] ", server);
            fflush(stdout);
            char line[CMD_SIZE + 1];
            unsigned len = 0;
            int last = 0;
            unsigned err = LUI_GetString(line, sizeof line, &len, &last);
            if (err) {
                Remshell_longjumpset = 0;
                ErrorExit(err);
            }
            if (len == 0 && (last == 0xFF || last == EOF)) {
                PrintNL();
                break;
            }
            const char *p = line;
            while (is_blank(*p))
                ++p;
            std::string word = p;
            while (!word.empty() && is_blank(word.back()))
                word.pop_back();
            if (word.empty())
                continue;
            if (strcasecmp(word.c_str(), "exit") == 0)
                break;
            Outcome o = run_line(line, server);
            if (o.via == NET_VIA_API_REFUSED)
                ErrorPrint(6127, 0);
            else if (o.via == NET_VIA_API_TOO_MANY_WORDS)
                ErrorPrint(6045, 0);
            else if (o.via == NET_VIA_API_SEND && o.err == ERR_REMOTE_ERR)
                ErrorPrint(6438, 0);
            else if (o.via == NET_VIA_API_SEND &&
                     (o.err == ERR_TOO_MUCH_OUTPUT || o.err == ERR_MORE_DATA))
                ErrorPrint(o.err, 0);
            else if (o.via == NET_VIA_API_SEND && o.err)
                ErrorExit(o.err);
        } catch (NetResume &r) {
            if (r.point != NET_REMSHELL_ENV)
                throw;
        }
    }
    Remshell_longjumpset = 0;
}

} // namespace

extern "C" {

void *(*make_arg_realloc)(void *block, size_t size) = default_realloc;
void (*net_admin_connect)(char *remote, char *password) = connect_admin;
void (*net_admin_disconnect)(char *remote) = disconnect_admin;

unsigned make_arg_capacity(void) {
    return arg_cap;
}

int make_arg(const char *text, int *count, char ***vector) {
    *count = 0;
    *vector = nullptr;
    size_t n = strlen(text);
    char *copy = (char *)make_arg_realloc(arg_copy, n + 1);
    if (!copy)
        return -2;
    arg_copy = copy;
    int words = 0;
    const char *r = text;
    char *w = arg_copy;
    for (;;) {
        while (is_blank(*r))
            ++r;
        if (!*r)
            break;
        if ((unsigned)words + 2 > arg_cap) {
            char **v = (char **)make_arg_realloc(arg_vec, (arg_cap + 10) * sizeof(char *));
            if (!v)
                return -2;
            arg_vec = v;
            arg_cap += 10;
        }
        arg_vec[words++] = w;
        while (*r && !is_blank(*r)) {
            if (*r == '"' || *r == '\'') {
                char q = *r++;
                while (*r && *r != q)
                    *w++ = *r++;
                if (!*r)
                    return -1;
                ++r;
                break;
            }
            *w++ = *r++;
        }
        *w++ = '\0';
    }
    if (words == 0)
        return -1;
    arg_vec[words] = nullptr;
    *count = words;
    *vector = arg_vec;
    return 0;
}

void reset_lists(void) {
    YorN_Switch = 0;
    for (auto &s : IStrings)
        s = nullptr;
    // A path-classification error of an earlier line would end every later syntax display.
    ParserError = 0;
    net_free_args();
}

int net_via_api(const char *text, const char *server) {
    int count = 0;
    char **words = nullptr;
    int split = make_arg(text, &count, &words);
    if (split == -2)
        ErrorExit(8);
    if (split != 0 || strcasecmp(words[0], "net") != 0)
        return NET_VIA_API_SEND;
    const char *self = getozkname();
    bool remote =
        !(server[0] == '\\' && server[1] == '\\' && self && strcasecmp(server + 2, self) == 0);
    if (remote && count > 1) {
        for (const char *w : {"login", "logon", "logoff", "logout"})
            if (strcasecmp(words[1], w) == 0)
                return NET_VIA_API_REFUSED;
    }
    if (count > 4 && strcasecmp(words[1], "send") == 0)
        return NET_VIA_API_TOO_MANY_WORDS;
    if (net_set_server(server))
        ErrorExit(2351);
    reset_lists();
    Argc = count;
    Argv = words;
    net_split_args(count, words);
    Recursive = 1;
    Admin_longjumpset = 1;
    int value = 0;
    try {
        os2cmd();
    } catch (NetResume &r) {
        if (r.point != NET_ADMIN_ENV) {
            Admin_longjumpset = 0;
            throw;
        }
        value = r.value;
    }
    Admin_longjumpset = 0;
    Recursive = 0;
    return value == 2 ? NET_VIA_API_SEND : NET_VIA_API_RAN;
}

unsigned submit_cmd(const char *text, const char *server, const char *, uint16_t *exit_code) {
    *exit_code = 0;
    if (MakeBiggerBuffer())
        return 8;
    uint16_t returned = 0, total = 0;
    unsigned err = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        returned = total = 0;
        err = net_api->NetServerAdminCommand(server, text, exit_code, BigBuf, NET_BIGBUFSIZE,
                                             &returned, &total);
        if (err != 71 && err != 2105)
            break;
    }
    if (err == 0 || err == ERR_MORE_DATA || err == ERR_TOO_MUCH_OUTPUT) {
        fflush(stdout);
        write_all(BigBuf, std::min<size_t>(returned, NET_BIGBUFSIZE));
        if (err)
            write_all("\n", 1);
    }
    ShrinkBuffer();
    return err;
}

void cleanup(int connected, char *name) {
    if (connected)
        net_admin_disconnect(name);
}

void admin_remote(void) {
    logon_autologon();
    // Nested: at the prompt or in a command forwarded from another net admin line.
    if (Admin_longjumpset || Main_longjumpset || getenv("OZKUSER"))
        ErrorExit(6127);
    std::string server = ArgList[1];
    if (server.size() >= NET_SERVERLEN)
        ErrorExit(2351);
    int i = std::max(ArgPos[1], SwitchPos[0]);
    std::string share = server + "\\ADMIN$";
    int connected = 0;
    try {
        if (i == 3) {
            net_admin_connect(share.data(), ArgList[2]);
            connected = 1;
        } else {
            uint16_t needed = 0;
            if (net_api->NetWkstaGetInfo(server.c_str(), 1, BigBuf, NET_BIGBUFSIZE, &needed) == 53)
                ErrorExit(53);
        }
        if (ArgList[i])
            run_one(joined_command(i), server.c_str());
        else
            run_prompt(server.c_str());
    } catch (...) {
        cleanup(connected, share.data());
        throw;
    }
    cleanup(connected, share.data());
}

} // extern "C"
