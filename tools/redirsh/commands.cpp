// The commands of redirsh.
#include "commands.h"

#include "format.h"
#include "msgtab.h"

#include "core/debug.h"
#include "core/lmaccess.h"
#include "core/messages.h"
#include "core/netapi.h"
#include "core/nmpipe.h"
#include "core/redir.h"
#include "core/wksta.h"

#include <ctype.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

namespace redirsh {

namespace {

constexpr size_t ANSWER_MAX = 1024;
// TYPE and COPY read in pieces of 60 KiB: the redirector splits each into reads of the session's
// largest size, where 2048-byte pieces would cost a round trip each.
constexpr uint16_t PIECE = 61440;

// The output file of the running command (a DOS-style handle), 0 for standard output.
uint16_t outh;

void err_text(unsigned rc) {
    fputs(error_text(rc).c_str(), stderr);
}

// Writes text to the command's output; false (the error printed) when it could not.
bool put(const std::string &s) {
    if (!outh) {
        if (fwrite(s.data(), 1, s.size(), stdout) == s.size())
            return true;
        err_text(112);
        return false;
    }
    size_t at = 0;
    while (at < s.size()) {
        uint16_t n = (uint16_t)std::min<size_t>(s.size() - at, 0xF000), done = 0;
        uint16_t rc = DosWrite(outh, s.data() + at, n, &done);
        if (rc == 0 && done != n)
            rc = 112;
        if (rc) {
            err_text(rc);
            return false;
        }
        at += n;
    }
    return true;
}

std::string chomp(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// The current directory of a drive (0: the current drive) as "%c:%s"; false with the error.
unsigned cur_dir(uint16_t drive, char *letter, std::string *dir) {
    uint16_t cur = 0;
    uint32_t map = 0;
    unsigned rc = (unsigned)DosQCurDisk(&cur, &map);
    if (rc)
        return rc;
    if (drive == 0)
        drive = cur;
    char buf[PATHFIX_SIZE];
    uint16_t len = sizeof buf;
    rc = (unsigned)DosQCurDir(drive, buf, &len);
    if (rc)
        return rc;
    *letter = (char)('A' + drive - 1);
    *dir = buf;
    return 0;
}

void cd_show(char drive) {
    char letter = 0;
    std::string dir;
    unsigned rc =
        cur_dir(drive ? (uint16_t)(toupper((unsigned char)drive) - 'A' + 1) : 0, &letter, &dir);
    if (rc) {
        err_text(rc);
        return;
    }
    char line[PATHFIX_SIZE + 8];
    snprintf(line, sizeof line, "\t%c:%s\n", letter, dir.c_str());
    put(line);
}

// The search DIR runs for a path: a directory (a drive, a root, ".", or a name that is one)
// is searched for all its entries, as the old-style search of a share needs a pattern.
std::string search_pattern(const std::string &path) {
    size_t cut = path.find_last_of("\\:");
    std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
    if (last.find_first_of("*?") != std::string::npos)
        return path;
    if (last.empty())
        return path + "*.*";
    if (last == ".")
        return path.substr(0, path.size() - 1) + "*.*";
    uint16_t attrs = 0;
    if (DosQFileMode(path.c_str(), &attrs) == 0 && (attrs & 0x10))
        return path + "\\*.*";
    return path;
}

void do_dir(const Node &n) {
    std::string path = n.path;
    bool unc = path.size() > 1 && path[0] == '\\' && path[1] == '\\';
    char drive = 0;
    if (!unc && path.size() >= 2 && path[1] == ':' && isalpha((unsigned char)path[0]))
        drive = (char)toupper((unsigned char)path[0]);
    if (path.empty())
        path = ".";
    if (!unc) {
        // The drive must be there before the search runs.
        char letter = 0;
        std::string dir;
        unsigned rc = cur_dir(drive ? (uint16_t)(drive - 'A' + 1) : 0, &letter, &dir);
        if (rc) {
            err_text(rc);
            return;
        }
        drive = letter;
    }
    std::string head = unc ? msg(41) : msgf(42, {std::string(1, drive)});
    put(chomp(head));
    std::string search = search_pattern(path);
    find_t rec;
    int rc = _dos_findfirst(search.c_str(), 8, &rec);
    if (rc == 53 || rc == 67) {
        put("\n");
        fputs(msg(rc == 53 ? 43 : 69).c_str(), stderr);
        return;
    }
    if (rc == 0) {
        std::string label;
        for (size_t i = 0;
             i < 12 && rec.name[i] && isprint((unsigned char)rec.name[i]) && rec.name[i] != ' ';
             i++)
            label += rec.name[i];
        _dos_findclose(&rec);
        put(" " + label + "\n");
    } else
        put(msg(44));
    put(msgf(45, {path}));
    bool wide = n.flag == T_WIDE;
    unsigned count = 0;
    for (rc = _dos_findfirst(search.c_str(), 0x37, &rec); rc == 0; rc = _dos_findnext(&rec)) {
        std::string name(rec.name, strnlen(rec.name, sizeof rec.name));
        unsigned attrs = (unsigned char)rec.attrib;
        std::string line = wide
                               ? dir_wide(name, attrs)
                               : dir_long(name, attrs, rec.size, rec.wr_date, rec.wr_time, msg(40));
        count++;
        if (wide && count % 4 == 0)
            line += "\n";
        if (!put(line))
            break;
    }
    _dos_findclose(&rec);
    if (wide && count % 4)
        put("\n");
    put(msgf(46, {std::to_string(count)}));
    if (!unc) {
        uint32_t info[4] = {};
        if (_dos_getdiskfree((unsigned)(drive - 'A' + 1), info) == 0) {
            unsigned long long free_bytes =
                (unsigned long long)info[2] * info[3] * (unsigned long long)info[1];
            put(msgf(47, {std::to_string(free_bytes)}));
        }
    }
    put("\n");
}

// Opens an output file (create or replace, write access); false with message 65 and the error.
bool open_output(const std::string &name) {
    uint16_t action = 0;
    uint16_t rc = DosOpen(name.c_str(), &outh, &action, 0, 0, 0x12, 0x41, 0);
    if (rc == 0)
        return true;
    outh = 0;
    fputs(msgf(65, {name}).c_str(), stderr);
    err_text(rc);
    return false;
}

// TYPE and COPY: the source in pieces to the output. COPY opens its destination only once the
// source is open, so a source that cannot be read leaves the destination as it was.
void do_type(const Node &n) {
    uint16_t h = 0, action = 0;
    uint16_t rc = DosOpen(n.path.c_str(), &h, &action, 0, 0, 0x01, 0x40, 0);
    if (rc) {
        err_text(rc);
        return;
    }
    if (n.op == OP_COPY && !open_output(n.remote)) {
        DosClose(h);
        return;
    }
    std::vector<char> buf(PIECE);
    for (;;) {
        uint16_t got = 0;
        if ((rc = DosRead(h, buf.data(), PIECE, &got)) != 0) {
            err_text(rc);
            break;
        }
        if (got == 0)
            break;
        if (!put(std::string(buf.data(), got))) {
            rc = 112;
            break;
        }
    }
    DosClose(h);
    if (n.op == OP_COPY && rc == 0)
        fputs(msg(39).c_str(), stdout);
}

std::string use_status(unsigned status) {
    switch (status) {
    case 0:
        return msg(7);
    case 1:
        return msg(8);
    case 2:
    case 3:
        return msg(9);
    case 4:
        return msg(10);
    case 5:
        return msg(11);
    default:
        return msgf(66, {std::to_string(status)});
    }
}

void use_list() {
    alignas(8) static char buf[16384];
    uint16_t read = 0, total = 0;
    int rc = NetUseEnum(nullptr, 1, buf, sizeof buf, &read, &total);
    if (rc && rc != 234) {
        err_text((unsigned)rc);
        return;
    }
    if (read == 0) {
        put(msg(12));
        return;
    }
    put(use_line(chomp(msg(4)), chomp(msg(5)), msg(6)));
    const use_info_1 *u = (const use_info_1 *)buf;
    for (unsigned i = 0; i < read; i++)
        put(use_line(u[i].ui1_local, u[i].ui1_remote ? u[i].ui1_remote : "",
                     use_status(u[i].ui1_status)));
}

void use_info(const Node &n) {
    alignas(8) char buf[2048];
    uint16_t avail = 0;
    int rc = NetUseGetInfo(nullptr, n.path.c_str(), 1, buf, sizeof buf, &avail);
    if (rc) {
        err_text((unsigned)rc);
        return;
    }
    const use_info_1 *u = (const use_info_1 *)buf;
    put(use_line(chomp(msg(4)), chomp(msg(5)), msg(6)));
    put(use_line(u->ui1_local, u->ui1_remote ? u->ui1_remote : "", use_status(u->ui1_status)));
}

void use_add(const Node &n) {
    use_info_1 u = {};
    snprintf(u.ui1_local, sizeof u.ui1_local, "%s", n.path.c_str());
    std::string remote = n.remote, pw;
    u.ui1_remote = &remote[0];
    u.ui1_password = &pw[0];
    u.ui1_asg_type = n.printer ? USE_SPOOL : USE_DISK;
    int rc = NetUseAdd(nullptr, 1, (char *)&u, sizeof u);
    if (rc) {
        err_text((unsigned)rc);
        return;
    }
    put(msgf(14, {n.path, n.remote}));
}

void use_del(const Node &n) {
    int rc = NetUseDel(nullptr, n.path.c_str(), 0);
    if (rc) {
        err_text((unsigned)rc);
        return;
    }
    put(msgf(13, {n.path}));
}

void view() {
    std::vector<char> mem(50000 + 8);
    char *buf = mem.data() + ((8 - ((uintptr_t)mem.data() & 7)) & 7);
    uint16_t read = 0, total = 0;
    unsigned rc = NetServerEnum2(nullptr, 1, buf, 50000, &read, &total, 2, nullptr);
    if (rc && rc != 234) {
        err_text(rc);
        return;
    }
    const server_info_1 *s = (const server_info_1 *)buf;
    for (unsigned i = 0; i < read && (i + 1) * sizeof *s <= 50000; i++) {
        std::string line = view_line(s[i].sv1_name, sizeof s[i].sv1_name, s[i].sv1_comment, 48);
        for (int bit = 0; bit < 8; bit++)
            if (s[i].sv1_type & (1u << bit))
                line += msg(18 + bit);
        put(line);
    }
}

// Terminal modes saved while a password is read; a signal that ends the shell puts them back.
struct termios saved_modes;
volatile sig_atomic_t modes_saved;

void restore_and_die(int sig) {
    if (modes_saved)
        tcsetattr(0, TCSADRAIN, &saved_modes);
    signal(sig, SIG_DFL);
    raise(sig);
}

const int ending_signals[] = {SIGHUP, SIGTERM, SIGQUIT, SIGINT};

// Reads the password with echo and signal keys off when the terminal allows it.
bool read_secret(FILE *in, std::string *answer, bool *toolong) {
    struct sigaction old[4], sa = {};
    bool quiet = tcgetattr(fileno(in), &saved_modes) == 0;
    if (quiet) {
        sa.sa_handler = restore_and_die;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 4; i++)
            sigaction(ending_signals[i], &sa, &old[i]);
        modes_saved = 1;
        struct termios t = saved_modes;
        t.c_lflag &= ~(tcflag_t)(ECHO | ISIG);
        tcsetattr(fileno(in), TCSADRAIN, &t);
    }
    bool ended = false;
    bool ok = read_answer(in, answer, toolong, &ended);
    if (quiet) {
        tcsetattr(fileno(in), TCSADRAIN, &saved_modes);
        modes_saved = 0;
        for (int i = 0; i < 4; i++)
            sigaction(ending_signals[i], &old[i], nullptr);
    }
    if (ended && isatty(fileno(in)) && isatty(1))
        fputs("\n", stdout);
    return ok;
}

void logon(Node &n) {
    std::string user = n.user, password = n.password;
    wipe(n.password);
    bool toolong = false, ended = false;
    if (!n.has_user) {
        std::string p = msg(16);
        if (!p.empty() && p.back() == '\n')
            p.back() = ' ';
        fputs(p.c_str(), stdout);
        fflush(stdout);
        if (!read_answer(stdin, &user, &toolong, &ended) || (user.empty() && !toolong))
            return;
        if (toolong) {
            err_text(2202);
            return;
        }
    }
    if (!n.has_password) {
        std::string p = msg(17);
        if (!p.empty() && p.back() == '\n')
            p.back() = ' ';
        fputs(p.c_str(), stdout);
        fflush(stdout);
        if (!read_secret(stdin, &password, &toolong)) {
            wipe(password);
            return;
        }
        if (toolong) {
            wipe(password);
            err_text(2203);
            return;
        }
    }
    alignas(8) char buf[1024];
    uint16_t need = 0;
    unsigned rc =
        NetWkstaSetUID2(nullptr, n.domain.empty() ? nullptr : n.domain.c_str(), user.c_str(),
                        password.c_str(), nullptr, 0, 1, buf, sizeof buf, &need);
    wipe(password);
    if (rc) {
        err_text(rc);
        return;
    }
    const user_logon_info_1 *r = (const user_logon_info_1 *)buf;
    std::string text;
    char tbuf[1024];
    unsigned len = 0, full = 0;
    if (r->usrlog1_code == 2214) {
        const char *ins[] = {user.c_str()};
        lmgetmessage(ins, 1, tbuf, sizeof tbuf, 6447, -1, &len, &full, 0);
    } else {
        // The name that validated the logon: its domain, else its computer.
        auto inside = [&](const char *p) { return p && p >= buf && p < buf + sizeof buf; };
        const char *who = inside(r->usrlog1_domain)     ? r->usrlog1_domain
                          : inside(r->usrlog1_computer) ? r->usrlog1_computer
                                                        : "";
        std::string w(who, strnlen(who, (size_t)(buf + sizeof buf - who)));
        const char *ins[] = {w.c_str(), user.c_str()};
        lmgetmessage(ins, 2, tbuf, sizeof tbuf, 4657, -1, &len, &full, 0);
    }
    text.assign(tbuf, strnlen(tbuf, sizeof tbuf));
    printf("%s\n", chomp(text).c_str());
}

void logoff() {
    alignas(8) char buf[1024];
    uint16_t need = 0;
    unsigned rc = NetWkstaSetUID2(nullptr, nullptr, "", "", nullptr, 0, 1, buf, sizeof buf, &need);
    if (rc) {
        err_text(rc);
        return;
    }
    put(msg(15));
}

void debug(Shell &sh, const Node &n) {
    if (n.flag >= 0) {
        sh.debug = n.flag == 1;
        Debug_chgstate(sh.debug ? 1 : 0);
    }
    put(msgf(64, {chomp(msg(sh.debug ? 67 : 68))}));
}

void shell_escape(const Node &n) {
    fflush(stdout);
    int rc = system(n.path.empty() ? "/bin/sh" : n.path.c_str());
    (void)rc;
}

void run(Shell &sh, Node &n) {
    OZK_TRACE("redirsh: command %d\n", (int)n.op);
    switch (n.op) {
    case OP_SELECT: {
        int rc = DosSelectDisk((uint16_t)(toupper((unsigned char)n.drive) - 'A' + 1));
        if (rc)
            err_text((unsigned)rc);
        break;
    }
    case OP_CDSHOW:
        cd_show(n.drive);
        break;
    case OP_CD: {
        int rc = DosChDir(n.path.c_str(), 0);
        if (rc)
            err_text((unsigned)rc);
        break;
    }
    case OP_DIR:
        do_dir(n);
        break;
    case OP_TYPE:
    case OP_COPY:
        do_type(n);
        break;
    case OP_USELIST:
        use_list();
        break;
    case OP_USEINFO:
        use_info(n);
        break;
    case OP_USEADD:
        use_add(n);
        break;
    case OP_USEDEL:
        use_del(n);
        break;
    case OP_VIEW:
        view();
        break;
    case OP_LOGON:
        logon(n);
        break;
    case OP_LOGOFF:
        logoff();
        break;
    case OP_HELP:
        for (int i = 48; i <= 63; i++)
            put(msg(i));
        break;
    case OP_DEBUG:
        debug(sh, n);
        break;
    case OP_EXIT:
        sh.done = true;
        break;
    case OP_SHELL:
        shell_escape(n);
        break;
    }
}

} // namespace

void wipe(std::string &s) {
    if (!s.empty())
        explicit_bzero(&s[0], s.size());
    s.clear();
}

bool read_answer(FILE *in, std::string *answer, bool *toolong, bool *ended) {
    answer->clear();
    *toolong = false;
    *ended = false;
    int c;
    while ((c = getc(in)) != EOF) {
        if (c == '\n') {
            *ended = true;
            return true;
        }
        if (answer->size() >= ANSWER_MAX) {
            *toolong = true;
            wipe(*answer);
        } else if (!*toolong)
            *answer += (char)c;
    }
    return !answer->empty() || *toolong;
}

void run_line(Shell &sh, std::vector<Node> &nodes) {
    for (size_t i = 0; i < nodes.size() && !sh.done; i++) {
        Node &n = nodes[i];
        if (n.op == OP_COPY && !n.outfile.empty())
            fputs("\tCan not redirect this command's output\n", stderr);
        else if (!n.outfile.empty() && !open_output(n.outfile))
            break;
        fflush(stdout);
        run(sh, n);
        fflush(stdout);
        if (outh) {
            DosClose(outh);
            outh = 0;
        }
    }
    for (Node &n : nodes)
        wipe(n.password);
    nodes.clear();
}

} // namespace redirsh
