// The net front end: start-up, the words and switches of the command line, the target server,
// message output, confirmations, password prompts and the ways the command ends.
#include "svc/extinit.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/netbios.h"
#include "netstub/netapibuf.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

extern "C" {

char **ArgList;
int *ArgPos;
char *SwitchList[NET_MAXSWITCHES + 1];
int SwitchPos[NET_MAXSWITCHES + 1];
int YorN_Switch;
char Curr_server[NET_SERVERLEN];
int Argc;
char **Argv;
const char *IStrings[10];
static const char stars[] = "***";
const char *StarStrings[10] = {stars, stars, stars, stars, stars,
                               stars, stars, stars, stars, nullptr};
uint16_t LastError;
char *MsgBuffer;
char *Buffer;
char *BigBuffer;
char *BigBuf;
int Admin_logon_assumed;
int Recursive;
int Main_longjumpset;
int Admin_longjumpset;
int Remshell_longjumpset;

} // extern "C"

namespace {

// The command line's own copies of the arguments: the original argument bytes are wiped so that
// passwords typed on the line never show in the process's argument list.
std::vector<std::string> arg_copies;
std::vector<char *> arg_vector;
// The texts of the server fix-ups; a deque keeps each where it is as more are added.
std::deque<std::string> fixups;

void wipe_args(int argc, char **argv) {
    arg_copies.assign(argv, argv + argc);
    arg_vector.clear();
    for (auto &a : arg_copies)
        arg_vector.push_back(a.data());
    arg_vector.push_back(nullptr);
    for (int i = 1; i < argc; ++i)
        memset(argv[i], 0, strlen(argv[i]));
}

void print_text(int fd, const char *text) {
    ssize_t r = write(fd, text, strlen(text));
    (void)r;
}

} // namespace

extern "C" {

unsigned net_set_server(const char *unc) {
    // Two backslashes and a computer name of at most 15 characters.
    if (strlen(unc) > 17)
        return 2351;
    strcpy(Curr_server, unc);
    active_server = Curr_server;
    return 0;
}

void OZKFixSrvName(int argc, char **argv, int slot) {
    static const char *const cmds[] = {"admin",    "view", "password", "print", "session",
                                       "sessions", "sess", "time",     "who"};
    if (argc <= slot || argc < 2 || !argv[1] || !argv[slot])
        return;
    bool listed = false;
    for (const char *c : cmds)
        listed = listed || strcasecmp(argv[1], c) == 0;
    const char *a = argv[slot];
    if (!listed || a[0] != '\\' || a[1] == '\\')
        return;
    // Each fix-up gets a text of its own, so a later one never changes an earlier one.
    std::string fixed = "\\" + std::string(a);
    if (fixed.size() > 31)
        fixed.resize(31);
    fixups.push_back(fixed);
    argv[slot] = fixups.back().data();
}

int is_rem_admin(const char *sw, const char *next) {
    return sw && next && (strcasecmp(sw, "/c") == 0 || strcasecmp(sw, "/command") == 0) &&
           strcasecmp(next, "net") == 0;
}

int OZKAdjustAdminCmd(int argc, char **argv) {
    if (argc > 4 && strcasecmp(argv[1], "admin") == 0 && argv[2][0] != '/' &&
        is_rem_admin(argv[3], argv[4]))
        return 4;
    return 0;
}

void net_split_args(int argc, char **argv) {
    net_free_args();
    ArgList = (char **)lmcalloc((size_t)argc + 1, sizeof(char *));
    ArgPos = (int *)lmmalloc(((size_t)argc + 1) * sizeof(int));
    if (!ArgList || !ArgPos)
        ErrorExit(6133);
    for (int i = 0; i <= argc; ++i)
        ArgPos[i] = -1;
    net_free_switches();
    for (int i = 0; i <= NET_MAXSWITCHES; ++i) {
        SwitchList[i] = nullptr;
        SwitchPos[i] = -1;
    }
    YorN_Switch = 0;
    int words = 0, switches = 0;
    for (int i = 1; i < argc; ++i) {
        char *a = argv[i];
        int pos = i - 1;
        if (a[0] == '/') {
            size_t n = strlen(a);
            if (n > 1 && n <= 4 && strncasecmp(a, "/YES", n) == 0) {
                if (YorN_Switch == 2)
                    ErrorExit(3510);
                YorN_Switch = 1;
            } else if (n > 1 && n <= 3 && strncasecmp(a, "/NO", n) == 0) {
                if (YorN_Switch == 1)
                    ErrorExit(3510);
                YorN_Switch = 2;
            } else if (switches < NET_MAXSWITCHES) {
                SwitchList[switches] = a;
                SwitchPos[switches++] = pos;
            }
        } else {
            ArgList[words] = a;
            ArgPos[words++] = pos;
        }
    }
}

void net_free_args(void) {
    lmfree(ArgList);
    lmfree(ArgPos);
    ArgList = nullptr;
    ArgPos = nullptr;
}

void net_startup(void) {
    DebugSetProgramName("NET command");
    if (!SetServerLocale()) {
        InfoPrint(6546);
        PrintNL();
    }
    if (!MsgBuffer)
        MsgBuffer = (char *)lmmalloc(NET_MSGBUFSIZE);
    if (!Buffer)
        Buffer = (char *)lmmalloc(NET_MSGBUFSIZE);
    if (!BigBuffer)
        BigBuffer = (char *)lmmalloc(NET_BIGBUFSIZE);
    BigBuf = BigBuffer;
    if (!MsgBuffer || !Buffer || !BigBuffer)
        ErrorExit(6133);
    // The logon take-over reads the target through active_server, which is always Curr_server.
    active_server = Curr_server;
    Admin_logon_assumed = net_api->OZKLogonContinue();
    if (Admin_logon_assumed == -1)
        ErrorExit(6133);
}

void net_wipe_args(void) {
    for (auto &a : arg_copies)
        memset(a.data(), 0, a.size());
}

char **net_take_args(int argc, char **argv) {
    wipe_args(argc, argv);
    return arg_vector.data();
}

int net_main(int argc, char **argv) {
    argv = net_take_args(argc, argv);
    net_startup();
    if (argc > 2)
        OZKFixSrvName(argc, argv, 2);
    int c = argc;
    char **v = argv;
    bool forwarded = false;
    if (OZKAdjustAdminCmd(c, v) == 4) {
        if (net_set_server(v[2]))
            ErrorExit(2351);
        c -= 4;
        v += 4;
        if (c > 2)
            OZKFixSrvName(c, v, 2);
        forwarded = true;
        // A failure of the forwarded command comes back here.
        Main_longjumpset = 1;
    } else {
        std::string self = std::string("\\\\") + getozkname();
        if (net_set_server(self.c_str()))
            ErrorExit(2351);
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    auto run = [](int n, char **words) {
        Argc = n;
        Argv = words;
        net_split_args(n, words);
        extinit();
        os2cmd();
        net_free_args();
    };
    if (forwarded) {
        try {
            run(c, v);
            Main_longjumpset = 0;
            return 0;
        } catch (NetResume &r) {
            if (r.point != NET_MAIN_ENV)
                throw;
        }
        // The forwarded command failed: the whole line runs again as the admin subcommand,
        // which sends it to the server.
        Main_longjumpset = 0;
        net_free_args();
        Recursive = 1;
        for (auto &s : IStrings)
            s = nullptr;
        c = argc;
        v = argv;
    }
    run(c, v);
    return 0;
}

void *os2cmd(void) {
    xxinit();
    return xx_parser(0, 0, 0);
}

// ---- Messages ---------------------------------------------------------------------------------

unsigned GetMsgIns(const char **ins, unsigned count, char *buf, unsigned size, unsigned msg,
                   unsigned *len) {
    unsigned err = LUI_GetMsgIns(ins, count, buf, size, msg, len);
    if (err == 2) {
        fflush(stdout);
        print_text(2, buf);
        throw NetExit{2};
    }
    return err;
}

unsigned GetMsg(char *buf, unsigned size, unsigned msg) {
    return GetMsgIns(nullptr, 0, buf, size, msg, nullptr);
}

void PrintMsg(int fd, unsigned msg, const char **ins, unsigned count) {
    char buf[NET_MSGBUFSIZE];
    unsigned len = 0;
    if (net_msg_hook)
        net_msg_hook(msg, ins, count, fd);
    unsigned err = GetMsgIns(ins, count, buf, sizeof buf, msg, &len);
    if (fd == 1)
        fflush(stdout);
    ssize_t r = write(err ? 2 : fd, buf, len);
    (void)r;
}

void InfoPrint(unsigned msg) {
    PrintMsg(1, msg, IStrings, 0);
}

void InfoPrintIns(unsigned msg, unsigned count) {
    PrintMsg(1, msg, IStrings, count);
}

void InfoPrintInsTxt(unsigned msg, const char *text) {
    IStrings[0] = text;
    InfoPrintIns(msg, 1);
}

void InfoSuccess(void) {
    InfoPrint(3500);
}

void ErrorPrint(unsigned msg, unsigned count) {
    LastError = (uint16_t)msg;
    if (Main_longjumpset) {
        Main_longjumpset = 0;
        throw NetResume{NET_MAIN_ENV, 1};
    }
    if (Admin_longjumpset && msg == 0) {
        Admin_longjumpset = 0;
        throw NetResume{NET_ADMIN_ENV, 2};
    }
    unsigned sysmsg = 0;
    char num[12];
    // Insertions are cut to 240 characters in copies of their own (the originals may be
    // constant texts).
    char cut[9][241];
    const char *ins[10] = {};
    if (count > 9)
        count = 9;
    for (unsigned i = 0; i < count; ++i) {
        const char *s = IStrings[i] ? IStrings[i] : "";
        snprintf(cut[i], sizeof cut[i], "%s", s);
        ins[i] = cut[i];
    }
    if (msg < 2100) {
        snprintf(num, sizeof num, "%u", msg);
        ins[0] = num;
        count = 1;
        sysmsg = msg;
        msg = 6455;
    }
    PrintMsg(2, msg, ins, count);
    if (sysmsg)
        PrintMsg(2, sysmsg, StarStrings, 9);
}

void ErrorExit(unsigned msg) {
    ErrorExitIns(msg, 0);
}

void ErrorExitIns(unsigned msg, unsigned count) {
    if (msg == 1722)
        msg = 53;
    PrintNL();
    ErrorPrint(msg, count);
    NetcmdExit(2);
}

void ErrorExitInsTxt(unsigned msg, const char *text) {
    IStrings[0] = text;
    ErrorExitIns(msg, 1);
}

void EmptyExit(void) {
    PrintNL();
    InfoPrint(3683);
    NetcmdExit(0);
}

void NetcmdExit(int status) {
    if (LastError > 2099) {
        unsigned len = 0;
        unsigned err = GetHelpMsg(StarStrings, 9, MsgBuffer ? MsgBuffer : Buffer, NET_MSGBUFSIZE,
                                  LastError, &len);
        if (err != 2 && err != 30 && err != 317 && MsgBuffer) {
            char num[12];
            snprintf(num, sizeof num, "%u", (unsigned)LastError);
            const char *ins[1] = {num};
            PrintMsg(2, 3514, ins, 1);
        }
    }
    net_free_args();
    OZKNetExit(status);
}

void OZKNetExit(int status) {
    if (Admin_longjumpset) {
        Admin_longjumpset = 0;
        throw NetResume{NET_ADMIN_ENV, 1};
    }
    if (Remshell_longjumpset) {
        Remshell_longjumpset = 0;
        throw NetResume{NET_REMSHELL_ENV, 1};
    }
    fflush(stdout);
    throw NetExit{status};
}

void PrintLine(void) {
    fputs("-------------------------------------------------------------------------------\n",
          stdout);
}

void PrintDot(void) {
    fputs(".", stdout);
    fflush(stdout);
}

void PrintNL(void) {
    fputs("\n", stdout);
    fflush(stdout);
}

unsigned GetMessageList(unsigned count, MsgListEntry *list, unsigned *longest) {
    unsigned max = 0;
    for (unsigned i = 0; i < count; ++i) {
        char *t = (char *)lmmalloc(128);
        if (!t)
            return 8;
        unsigned err = LUI_GetMsg(t, 128, list[i].msg_number);
        if (err) {
            lmfree(t);
            return err;
        }
        size_t n = strlen(t);
        while (n && (t[n - 1] == '\n' || t[n - 1] == '\r'))
            t[--n] = '\0';
        char *s = (char *)lmrealloc(t, n + 1);
        list[i].msg_text = s ? s : t;
        if (n > max)
            max = (unsigned)n;
    }
    if (longest)
        *longest = max;
    return 0;
}

void FreeMessageList(unsigned count, MsgListEntry *list) {
    for (unsigned i = 0; i < count; ++i) {
        lmfree(list[i].msg_text);
        list[i].msg_text = nullptr;
    }
}

// ---- Confirmation and passwords ---------------------------------------------------------------

int YorN(unsigned msg, int def) {
    return YorNIns(msg, def, 0);
}

int YorNIns(unsigned msg, int def, unsigned count) {
    if (YorN_Switch)
        return YorN_Switch == 1 ? -1 : 0;
    unsigned r = LUI_YorNIns(IStrings, count, msg, def);
    if (r != 0 && r != 1)
        ErrorExit(r);
    return (int)r;
}

void ReadPass(char *buf, unsigned maxlen, int confirm, unsigned prompt, unsigned count, int canon) {
    if (maxlen > 14) {
        fputs("ASSERT:  asking for too long a password\n", stdout);
        NetcmdExit(3);
    }
    char second[16];
    for (int attempt = 0; attempt < 3; ++attempt) {
        InfoPrintIns(prompt ? prompt : 4360, count);
        unsigned len = 0;
        if (LUI_GetPasswdStr(buf, maxlen + 1, &len) || (canon && LUI_CanonPassword(buf))) {
            memset(buf, 0, maxlen + 1);
            InfoPrint(3727);
            continue;
        }
        if (!confirm)
            return;
        InfoPrint(4361);
        bool ok = LUI_GetPasswdStr(second, maxlen + 1, &len) == 0 &&
                  (!canon || LUI_CanonPassword(second) == 0);
        bool same = ok && strcmp(buf, second) == 0;
        memset(second, 0, sizeof second);
        if (same)
            return;
        memset(buf, 0, maxlen + 1);
        InfoPrint(ok ? 3728 : 3727);
    }
    ErrorExit(3734);
}

} // extern "C"
