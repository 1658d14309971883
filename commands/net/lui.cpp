// The net command's user-interface library: numbered messages with insertions, yes/no
// questions, password and line input, name canonicalisation, delimited lists, an in-place sort
// and small number and terminal helpers.
#include "net/netapi_seam.h"
#include "net/netcmd.h"

#include "core/alloc.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/messages.h"
#include "core/names.h"
#include "core/wksta.h"

#include <ctype.h>
#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

constexpr unsigned ERR_NOT_FOUND = 317;
constexpr unsigned ERR_MORE = 2123;
constexpr unsigned ERR_PARAM = 87;

// The insertion array FormatMessage reads: the caller's first count texts, the rest empty.
void fill_inserts(const char **ins, unsigned count, const char *out[10]) {
    for (unsigned i = 0; i < 10; ++i)
        out[i] = (ins && i < count && ins[i]) ? ins[i] : "";
}

unsigned format_from(const char *file, const char **ins, unsigned count, char *buf, unsigned size,
                     unsigned msg, unsigned *len) {
    const char *args[10];
    fill_inserts(ins, count, args);
    uint32_t flags = FORMAT_MESSAGE_FROM_HMODULE |
                     (count ? FORMAT_MESSAGE_ARGUMENT_ARRAY : FORMAT_MESSAGE_IGNORE_INSERTS);
    uint32_t n = FormatMessage(flags, file, msg, 0, buf, size, (void *)args);
    if (n == 0)
        return GetLastError() ? GetLastError() : ERR_NOT_FOUND;
    *len = n;
    return 0;
}

// Whether the message library file exists where the message reader looks for it (the reader
// itself reports a missing file as a missing message).
bool library_present(const char *file) {
    const char *dir = Ini_str_value(INI_DLL_DIR);
    std::string path =
        dir && *dir ? std::string(dir) : std::string(getozkpath()) + "/shares/qvu/system32";
    path += "/";
    path += file;
    return access(path.c_str(), R_OK) == 0;
}

// Terminal settings while a password is read raw; restored on every way out.
struct termios normterm;
volatile sig_atomic_t raw_active = 0;

void restore_on_signal(int sig) {
    if (raw_active)
        tcsetattr(0, TCSANOW, &normterm);
    raw_active = 0;
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

extern "C" {

unsigned DosGetMessageOZK(const char **ins, unsigned count, char *buf, unsigned size, unsigned msg,
                          const char *file, unsigned *len) {
    unsigned dummy;
    if (!len)
        len = &dummy;
    *len = 0;
    if (!file)
        file = "netmsg.dll";
    unsigned err = format_from(file, ins, count, buf, size, msg, len);
    if (err) {
        // A missing library stays the reported error: the caller ends the command on it.
        unsigned second = format_from("qvumsg.dll", ins, count, buf, size, msg, len);
        err = second && !library_present(file) ? 2 : second;
    }
    if (err == ERR_NOT_FOUND && size > 0) {
        snprintf(buf, size, "An internal error occurred.  Cannot find message %u\n", msg);
        *len = (unsigned)strlen(buf);
    }
    return err;
}

unsigned DosGetMessage(const char **ins, unsigned count, char *buf, unsigned size, unsigned msg,
                       const char *file, unsigned *len) {
    return DosGetMessageOZK(ins, count, buf, size, msg, file, len);
}

unsigned LUI_GetMsgIns(const char **ins, unsigned count, char *buf, unsigned size, unsigned msg,
                       unsigned *len) {
    unsigned dummy = 0;
    if (!len)
        len = &dummy;
    if (size == 0)
        return ERR_MORE;
    memset(buf, 0, size);
    unsigned err = DosGetMessage(ins, count, buf, size - 1, msg,
                                 msg < 2100 ? "kernel32.dll" : "netmsg.dll", len);
    if (*len > size - 1)
        *len = size - 1;
    buf[*len] = '\0';
    return err;
}

unsigned LUI_GetMsg(char *buf, unsigned size, unsigned msg) {
    return LUI_GetMsgIns(nullptr, 0, buf, size, msg, nullptr);
}

unsigned DosPutMessage(int fd, unsigned len, const char *text) {
    char *out = nullptr;
    // Source text, inserts left as they are, allocated result, lines of 80 columns at most.
    uint32_t n = FormatMessage(0x1000750, text, 0, 0, (char *)&out, 0, nullptr);
    if (n && out) {
        ssize_t r = write(fd, out, n);
        (void)r;
        lmfree(out);
    } else {
        ssize_t r = write(fd, text, len);
        (void)r;
    }
    return 0;
}

unsigned LUI_PrintMsgIns(const char **ins, unsigned count, unsigned msg, unsigned *len,
                         unsigned flags, int fd) {
    char buf[512];
    unsigned n = 0;
    unsigned err = LUI_GetMsgIns(ins, count, buf, sizeof buf, msg, &n);
    if (net_msg_hook)
        net_msg_hook(msg, ins, count, fd);
    if (len)
        *len = n;
    if (!err || !(flags & LUI_PMSG_ONLY_OK))
        DosPutMessage(fd, n, buf);
    if (err && (flags & LUI_PMSG_EXIT_ON_ERROR))
        OZKNetExit((int)err);
    if (flags & LUI_PMSG_TERMINATE)
        OZKNetExit(-1);
    return err;
}

unsigned LUI_PrintMsg(unsigned msg, unsigned flags, int fd) {
    return LUI_PrintMsgIns(nullptr, 0, msg, nullptr, flags, fd);
}

unsigned DosInsMessage(const char **ins, unsigned count, const char *text, unsigned, char *buf,
                       unsigned size, unsigned *len) {
    if (count > 9)
        return ERR_PARAM;
    if (!text)
        return 14;
    size_t n = 0;
    for (const char *p = text; *p;) {
        const char *piece = p;
        size_t plen = 1;
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9' && (unsigned)(p[1] - '0') <= count) {
            piece = ins[p[1] - '1'] ? ins[p[1] - '1'] : "";
            plen = strlen(piece);
            p += 2;
        } else {
            ++p;
        }
        if (n + plen + 1 > size)
            return 8;
        memcpy(buf + n, piece, plen);
        n += plen;
    }
    buf[n] = '\0';
    if (len)
        *len = (unsigned)n;
    return 0;
}

// ---- Questions and input ----------------------------------------------------------------------

unsigned LUI_YorN(unsigned msg, int def) {
    return LUI_YorNIns(nullptr, 0, msg, def);
}

unsigned LUI_YorNIns(const char **ins, unsigned count, unsigned msg, int def) {
    char deftext[20], yes[20], no[20];
    const struct {
        char *buf;
        unsigned msg;
    } loads[] = {{deftext, def ? 4340u : 4341u}, {yes, 4344}, {no, 4345}};
    for (auto &l : loads) {
        unsigned err = LUI_GetMsg(l.buf, 20, l.msg);
        if (err) {
            LUI_PrintMsg(err, LUI_PMSG_EXIT_ON_ERROR | LUI_PMSG_TERMINATE, 2);
            return err;
        }
        size_t n = strlen(l.buf); // a message text ends with its line end
        while (n && (l.buf[n - 1] == '\n' || l.buf[n - 1] == '\r'))
            l.buf[--n] = '\0';
    }
    const char *all[10];
    if (count > 8)
        count = 8;
    for (unsigned i = 0; i < count; ++i)
        all[i] = ins[i];
    all[count] = deftext;
    for (int round = 0; round < 5; ++round) {
        if (round)
            LUI_PrintMsg(3756, 0, 1);
        LUI_PrintMsgIns(all, count + 1, msg, nullptr, LUI_PMSG_EXIT_ON_ERROR, 1);
        char line[20];
        unsigned len = 0;
        int last = 0;
        unsigned err = LUI_GetString(line, sizeof line, &len, &last);
        if (!err && len == 0 && last != 0xFF && last != EOF)
            return def ? 1 : 0;
        if (last == 0xFF || last == EOF) {
            if (len == 0) {
                PrintNL();
                LUI_PrintMsg(3757, 0, 2);
                OZKNetExit(-1);
            }
        }
        if (err)
            continue;
        if (strncasecmp(line, yes, strlen(yes)) == 0 && yes[0])
            return 1;
        if (strncasecmp(line, no, strlen(no)) == 0 && no[0])
            return 0;
    }
    LUI_PrintMsg(3757, 0, 2);
    OZKNetExit(-1);
}

void rawin(void) {
    if (!isatty(0) || raw_active)
        return;
    if (tcgetattr(0, &normterm) != 0)
        return;
    struct termios t = normterm;
    t.c_iflag |= IGNBRK;
    t.c_iflag &= ~(tcflag_t)ICRNL;
    t.c_lflag &= ~(tcflag_t)(ISIG | ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    raw_active = 1;
    // A signal that ends net while the terminal is raw puts the user's settings back first.
    struct sigaction sa = {};
    sa.sa_handler = restore_on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT})
        sigaction(sig, &sa, nullptr);
    tcsetattr(0, TCSANOW, &t);
}

void notrawin(void) {
    if (!raw_active)
        return;
    tcsetattr(0, TCSANOW, &normterm);
    raw_active = 0;
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT})
        signal(sig, SIG_DFL);
}

int getch(void) {
    unsigned char c;
    for (;;) {
        ssize_t n = read(0, &c, 1);
        if (n == 1)
            return c;
        if (n < 0 && errno == EINTR)
            continue;
        // End of input: the terminal gets its settings back before the command ends.
        notrawin();
        OZKNetExit(2);
    }
}

const char *LUI_PrevChar(const char *start, const char *cur, unsigned *width) {
    if (cur < start) {
        fprintf(stderr, "ASSERT: previous character before the start\n");
        abort();
    }
    if (cur == start)
        return nullptr;
    if (width)
        *width = 1;
    return cur - 1;
}

unsigned LUI_GetPasswdStr(char *buf, unsigned size, unsigned *len) {
    unsigned count = 0;
    rawin();
    for (;;) {
        int c = getch();
        // As on a terminal, also when standard input is none: CR or 0xFF ends the password.
        if (c == 13 || c == 0xFF)
            break;
        if (c == 8 || c == 127) {
            if (count == 0)
                continue;
            unsigned stored = count < size - 1 ? count : size - 1;
            unsigned w = 1;
            const char *prev = LUI_PrevChar(buf, buf + stored, &w);
            if (!prev)
                continue;
            count -= w <= count ? w : count;
            continue;
        }
        if (count < size - 1)
            buf[count] = (char)c;
        ++count;
    }
    notrawin();
    unsigned stored = count < size - 1 ? count : size - 1;
    buf[stored] = '\0';
    if (len)
        *len = stored;
    PrintNL();
    return count > size - 1 ? ERR_MORE : 0;
}

unsigned LUI_GetString(char *buf, unsigned size, unsigned *len, int *last) {
    unsigned count = 0;
    int c = 0;
    for (;;) {
        unsigned char b;
        ssize_t n = read(0, &b, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            c = 0xFF;
            break;
        }
        c = b;
        if (c == '\n' || c == 0xFF)
            break;
        if (c == '\r')
            continue;
        if (count < size - 1)
            buf[count] = (char)c;
        ++count;
    }
    unsigned stored = count < size - 1 ? count : size - 1;
    buf[stored] = '\0';
    if (len)
        *len = stored;
    if (last)
        *last = c;
    return count > size - 1 ? ERR_MORE : 0;
}

// ---- Names and logon state --------------------------------------------------------------------

unsigned LUI_CanonPassword(char *text) {
    if (I_NetNameValidate(nullptr, text, NAMETYPE_PASSWORD, 0) != 0)
        return 3727;
    for (char *p = text; *p; ++p)
        *p = (char)toupper((unsigned char)*p);
    return 0;
}

static unsigned canon_upper(char *text, unsigned type) {
    if (I_NetNameValidate(nullptr, text, type, 0) != 0)
        return 2351;
    for (char *p = text; *p; ++p)
        *p = (char)toupper((unsigned char)*p);
    return 0;
}

unsigned LUI_CanonMessagename(char *text) {
    return canon_upper(text, NAMETYPE_MESSAGE);
}

unsigned LUI_CanonMessageDest(char *text) {
    return canon_upper(text, NAMETYPE_MESSAGEDEST);
}

unsigned LUI_GetDefUsername(char *buf) {
    uid_t uid = geteuid();
    const char *name = nullptr;
    char *admin = nullptr;
    if (uid == 0) {
        admin = GetSamMessageString(8192);
        name = admin;
    } else {
        struct passwd *pw = getpwuid(uid);
        // An effective user without an account entry gets the empty name.
        name = pw ? pw->pw_name : "";
    }
    size_t i = 0;
    for (; name && name[i] && i < 20; ++i)
        buf[i] = (char)toupper((unsigned char)name[i]);
    buf[i] = '\0';
    if (admin)
        lmfree(admin);
    return 0;
}

unsigned LUI_GetLogonState(unsigned *state, char *name) {
    *state = 0;
    char info[512];
    uint16_t needed = 0;
    if (net_api->NetWkstaGetInfo(Curr_server, 10, info, sizeof info, &needed) != 0)
        return 0;
    wksta_info_10 rec;
    memcpy(&rec, info, sizeof rec);
    if (rec.wki10_username && *rec.wki10_username) {
        *state |= 2;
        if (name) {
            strncpy(name, rec.wki10_username, 20);
            name[20] = '\0';
        }
    }
    return 0;
}

// ---- Lists ------------------------------------------------------------------------------------

unsigned FixupAPIListElement(char *element, char **end, char *bufend, char sep) {
    size_t n = (size_t)(*end - element);
    if (memchr(element, sep, n)) {
        if (*end + 3 > bufend)
            return ERR_MORE;
        memmove(element + 1, element, n);
        element[0] = '"';
        element[n + 1] = '"';
        *end += 2;
    }
    if (*end + 1 > bufend)
        return ERR_MORE;
    *(*end)++ = sep;
    return 0;
}

unsigned WI_NetListCanonicalize(const char *server, const char *input, unsigned length,
                                const char *delims, char *out, unsigned outsize, unsigned *count,
                                uint32_t *types, unsigned ntypes, unsigned flags) {
    if (flags > 4095)
        return ERR_PARAM;
    unsigned form = flags & 0x300;
    if (form == 0)
        return ERR_PARAM;
    unsigned etype = flags & 0xFF;
    bool canon = flags & INLC_FLAGS_CANONICALIZE;
    bool lenient = flags & INLC_FLAGS_MULTIPLE_DELIMITERS;
    char sep = form == OUTLIST_TYPE_NULL_NULL ? '\0' : form == OUTLIST_TYPE_API ? ',' : ';';
    auto isdelim = [&](char c) { return c && strchr(delims, c) != nullptr; };
    const char *p = input, *end = input + length;
    char *o = out, *oend = out + outsize;
    unsigned n = 0;
    *count = 0;
    bool first = true;
    while (p < end && isdelim(*p)) {
        if (!lenient)
            return ERR_PARAM;
        ++p;
    }
    while (p < end) {
        if (!first) {
            // One delimiter between elements, or a run of them when tolerated.
            if (!isdelim(*p))
                return ERR_PARAM;
            ++p;
            while (p < end && isdelim(*p)) {
                if (!lenient)
                    return ERR_PARAM;
                ++p;
            }
            if (p >= end) {
                if (!lenient)
                    return ERR_PARAM;
                break;
            }
        }
        first = false;
        const char *s = p;
        size_t elen;
        if (*p == '"') {
            const char *q = (const char *)memchr(p + 1, '"', (size_t)(end - p - 1));
            if (!q || q == p + 1)
                return ERR_PARAM;
            s = p + 1;
            elen = (size_t)(q - s);
            p = q + 1;
        } else {
            while (p < end && !isdelim(*p))
                ++p;
            elen = (size_t)(p - s);
        }
        char elem[1024];
        if (elen >= sizeof elem)
            return ERR_PARAM;
        memcpy(elem, s, elen);
        elem[elen] = '\0';
        char *start = o;
        if (etype == NAMETYPE_PATH) {
            uint32_t t = 0;
            if (n >= ntypes)
                return 2362;
            if (canon) {
                char cbuf[1024];
                int r = I_NetPathCanonicalize(server, elem, cbuf, sizeof cbuf, nullptr, &t, 0);
                if (r)
                    return (unsigned)r;
                strcpy(elem, cbuf);
            } else {
                int r = net_api->I_NetPathType(server, elem, &t, 0);
                if (r)
                    return (unsigned)r;
            }
            if (types)
                types[n] = t;
        } else if (etype != 0) {
            if (canon) {
                char cbuf[1024];
                int r = I_NetNameCanonicalize(server, elem, cbuf, sizeof cbuf, (uint16_t)etype, 0);
                if (r)
                    return (unsigned)r;
                strcpy(elem, cbuf);
            } else {
                int r = I_NetNameValidate(server, elem, etype, 0);
                if (r)
                    return (unsigned)r;
            }
        }
        size_t len = strlen(elem);
        if ((size_t)(oend - o) < len)
            return ERR_MORE;
        memcpy(o, elem, len);
        o += len;
        unsigned r = FixupAPIListElement(start, &o, oend, sep);
        if (r)
            return r;
        ++n;
    }
    // Terminate: the NUL-separated form ends with an empty element, the others replace their
    // last separator.
    if (form == OUTLIST_TYPE_NULL_NULL) {
        if (o >= oend)
            return ERR_MORE;
        *o = '\0';
    } else {
        if (n == 0) {
            if (o >= oend)
                return ERR_MORE;
            *o = '\0';
        } else {
            o[-1] = '\0';
        }
    }
    *count = n;
    return 0;
}

unsigned I_NetListCanonicalize(const char *server, const char *list, const char *delims, char *out,
                               unsigned outsize, unsigned *count, uint32_t *types, unsigned ntypes,
                               unsigned flags) {
    std::string joined;
    const char *input = list;
    size_t length = 0;
    if (!delims || !*delims) {
        // A sequence of NUL-terminated elements ended by an empty one, taken as comma-separated.
        for (const char *p = list; *p; p += strlen(p) + 1) {
            if (!joined.empty())
                joined += '\n';
            joined += p;
        }
        input = joined.c_str();
        length = joined.size();
        delims = "\n";
    } else {
        length = strlen(list);
    }
    if ((flags & 0xFF) == NAMETYPE_PATH && types && ntypes) {
        types[0] = 0;
        types[ntypes - 1] = 0;
    }
    return WI_NetListCanonicalize(server, input, (unsigned)length, delims, out, outsize, count,
                                  types, ntypes, flags);
}

char *I_NetListTraverse(void *, char **cursor, unsigned) {
    if (!cursor || !*cursor || !**cursor)
        return nullptr;
    char *e = *cursor;
    *cursor = e + strlen(e) + 1;
    return e;
}

namespace {
constexpr const char LIST_DELIMS[] = " \t;,";
constexpr unsigned LIST_TYPES = 64;
} // namespace

unsigned LUI_ListCompare(const char *server, const char *l1, const char *l2, unsigned type,
                         int *equal) {
    char a[260], b[260];
    unsigned na = 0, nb = 0;
    uint32_t ta[LIST_TYPES], tb[LIST_TYPES];
    unsigned flags =
        OUTLIST_TYPE_NULL_NULL | INLC_FLAGS_CANONICALIZE | INLC_FLAGS_MULTIPLE_DELIMITERS | type;
    unsigned err =
        I_NetListCanonicalize(server, l1, LIST_DELIMS, a, sizeof a, &na, ta, LIST_TYPES, flags);
    if (!err)
        err =
            I_NetListCanonicalize(server, l2, LIST_DELIMS, b, sizeof b, &nb, tb, LIST_TYPES, flags);
    if (err)
        return err;
    *equal = 0;
    if (na != nb)
        return 0;
    char *c1 = a;
    for (char *e1; (e1 = I_NetListTraverse(nullptr, &c1, 0));) {
        bool found = false;
        char *c2 = b;
        for (char *e2; !found && (e2 = I_NetListTraverse(nullptr, &c2, 0));)
            found = type == NAMETYPE_PATH
                        ? I_NetPathCompare(server, e1, e2, 0, 1) == 0
                        : I_NetNameCompare(server, e1, e2, (uint16_t)type, 1) == 0;
        if (!found)
            return 0;
    }
    *equal = 1;
    return 0;
}

unsigned LUI_ListMember(const char *server, const char *item, const char *list, unsigned type,
                        int *member) {
    char a[260];
    unsigned na = 0;
    uint32_t ta[LIST_TYPES];
    unsigned err =
        I_NetListCanonicalize(server, list, LIST_DELIMS, a, sizeof a, &na, ta, LIST_TYPES,
                              OUTLIST_TYPE_NULL_NULL | INLC_FLAGS_MULTIPLE_DELIMITERS | type);
    if (err)
        return err;
    *member = 0;
    char *c = a;
    for (char *e; (e = I_NetListTraverse(nullptr, &c, 0));) {
        bool eq = type == NAMETYPE_PATH ? I_NetPathCompare(server, item, e, 0, 0) == 0
                                        : I_NetNameCompare(server, item, e, (uint16_t)type, 0) == 0;
        if (eq) {
            *member = 1;
            break;
        }
    }
    return 0;
}

unsigned LUI_ListPrepare(const char *server, const char *list, char *out, unsigned outsize,
                         unsigned type, unsigned *count) {
    char a[512], uniq[512];
    unsigned na = 0;
    uint32_t ta[LIST_TYPES];
    unsigned err = I_NetListCanonicalize(
        server, list, LIST_DELIMS, a, sizeof a, &na, ta, LIST_TYPES,
        OUTLIST_TYPE_NULL_NULL | INLC_FLAGS_CANONICALIZE | INLC_FLAGS_MULTIPLE_DELIMITERS | type);
    if (err)
        return err;
    // The first occurrence of each element, in order, as a NUL-separated list.
    char *u = uniq;
    uniq[0] = '\0';
    char *c = a;
    for (char *e; (e = I_NetListTraverse(nullptr, &c, 0));) {
        bool dup = false;
        char *c2 = uniq;
        for (char *e2; !dup && (e2 = I_NetListTraverse(nullptr, &c2, 0));)
            dup = type == NAMETYPE_PATH ? I_NetPathCompare(server, e, e2, 0, 1) == 0
                                        : I_NetNameCompare(server, e, e2, (uint16_t)type, 1) == 0;
        if (dup)
            continue;
        size_t len = strlen(e);
        memcpy(u, e, len + 1);
        u += len + 1;
        *u = '\0';
    }
    return I_NetListCanonicalize(server, uniq, "", out, outsize, count, nullptr, 0,
                                 OUTLIST_TYPE_API);
}

unsigned ILUI_setup_list(char *buf, unsigned size, unsigned first, unsigned *used,
                         const MessageData *data, SearchList *list) {
    unsigned total = 0;
    unsigned i = first;
    for (; data->msg_number; ++data, ++i) {
        unsigned len = 0;
        if (size - total < 2)
            return ERR_MORE;
        if (LUI_GetMsgIns(nullptr, 0, buf + total, size - total, data->msg_number, &len))
            return ERR_MORE;
        while (len && (buf[total + len - 1] == '\n' || buf[total + len - 1] == '\r'))
            buf[total + --len] = '\0';
        list[i].s_str = buf + total;
        list[i].val = data->val;
        total += len + 1;
    }
    list[i].s_str = nullptr;
    if (used)
        *used = total;
    return 0;
}

int ILUI_traverse_slist(const char *word, const SearchList *list, int16_t *val) {
    for (; list->s_str; ++list)
        if (strcasecmp(word, list->s_str) == 0) {
            *val = list->val;
            return 0;
        }
    return -1;
}

// ---- Other helpers ----------------------------------------------------------------------------

unsigned NetISort(void *base, unsigned count, unsigned size,
                  int (*cmp)(const void *, const void *)) {
    if (size > 512)
        return ERR_PARAM;
    char tmp[512];
    char *a = (char *)base;
    unsigned gap = 1;
    while (gap < count)
        gap = gap * 2 + 1;
    for (gap = (gap - 1) / 2; gap > 0; gap = (gap - 1) / 2) {
        for (unsigned i = gap; i < count; ++i) {
            memcpy(tmp, a + (size_t)i * size, size);
            unsigned j = i;
            while (j >= gap && cmp(tmp, a + (size_t)(j - gap) * size) < 0) {
                memcpy(a + (size_t)j * size, a + (size_t)(j - gap) * size, size);
                j -= gap;
            }
            memcpy(a + (size_t)j * size, tmp, size);
        }
    }
    return 0;
}

char *reverse(char *text) {
    size_t n = strlen(text);
    for (size_t i = 0; i < n / 2; ++i) {
        char c = text[i];
        text[i] = text[n - 1 - i];
        text[n - 1 - i] = c;
    }
    return text;
}

char *itoa(int value, char *buf, int base) {
    unsigned long v = value < 0 ? (unsigned long)(-(long)value) : (unsigned long)value;
    char *p = buf;
    do {
        int d = (int)(v % (unsigned)base);
        *p++ = (char)(d < 10 ? '0' + d : 'a' + d - 10);
        v /= (unsigned)base;
    } while (v);
    if (value < 0)
        *p++ = '-';
    *p = '\0';
    return reverse(buf);
}

void DosSleep(unsigned ms) {
    net_sleep(ms / 1000 + 1);
}

unsigned DosGetCtryInfo(void) {
    return 50;
}

char *ul_to_a(unsigned long value, char *buf, int base) {
    if (base == 10)
        sprintf(buf, "%lu", value);
    else
        strcpy(buf, "??");
    return buf;
}

} // extern "C"
