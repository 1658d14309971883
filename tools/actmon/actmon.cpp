// actmon: the full-screen activity monitor. A title line with the processor statistics and four
// boxed panels: the server's counters and three client panels that follow clients of the
// running server. This first cut has the panels, the server and client views, the movement
// keys, the client view's keys, the view list, the client choice list, the help window, the
// screen lock, the redraw and the exit.
#include "datasrc.h"

#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/messages.h"
#include "core/netbios.h"
#include "core/scnts.h"
#include "core/shmem.h"

#include <limits.h>
#include <ctype.h>
#include <menu.h>
#include <ncurses.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// ---- Messages ---------------------------------------------------------------------------------

std::vector<std::string> msg;

std::string text_of(unsigned number, const std::vector<const char *> &ins = {}) {
    char buf[1024];
    unsigned len = 0, full = 0;
    if (lmgetmessage(ins.empty() ? nullptr : ins.data(), unsigned(ins.size()), buf, sizeof buf,
                     number, -1, &len, &full, 0) != 0)
        return "";
    std::string t(buf, strnlen(buf, len));
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    return t;
}

void load_messages() {
    try {
        for (unsigned i = 0; i < 48; i++) {
            std::string t = text_of(6200 + i, {"%1"});
            if (i >= 34 && i <= 38) {
                t.resize(std::min<size_t>(t.size(), 27));
                t.append(27 - t.size(), '.');
            }
            msg.push_back(t);
        }
    } catch (...) {
        fputs("Out of memory\n", stderr);
        exit(254);
    }
}

std::string with(const std::string &fmt, const std::string &v) {
    std::string t = fmt;
    size_t at = t.find("%1");
    if (at != std::string::npos)
        t.replace(at, 2, v);
    return t;
}

// ---- Screen -----------------------------------------------------------------------------------

bool real_root;
bool colours;

// The password entry's wait for each key, 120 seconds; a test divides it by the whole number in
// OZKTEST_ACTMON_CLOCK (1-1200) so that it need not wait out the full time.
int password_wait_ms() {
    static int ms = [] {
        const char *v = getenv("OZKTEST_ACTMON_CLOCK");
        long d = v && *v ? strtol(v, nullptr, 10) : 1;
        return 120000 / int(d >= 1 && d <= 1200 ? d : 1);
    }();
    return ms;
}

void restore() {
    move(0, 0);
    clear();
    refresh();
    endwin();
}

void fatal(int sig) {
    restore();
    _exit(sig);
}

void on_signals() {
    struct sigaction ign = {}, die = {};
    ign.sa_handler = SIG_IGN;
    die.sa_handler = fatal;
    for (int s : {SIGINT, SIGPIPE, SIGQUIT})
        sigaction(s, &ign, nullptr);
    for (int s : {SIGHUP, SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGTERM,
                  SIGUSR1, SIGUSR2, SIGPWR})
        sigaction(s, &die, nullptr);
}

// The colour preferences: $HOME/usr/sadm/sysadm/pref/.colorpref, else the system's file. No file:
// no colours; a file that cannot be read: status 2.
void set_colours() {
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    std::string path = home + "/usr/sadm/sysadm/pref/.colorpref";
    if (access(path.c_str(), F_OK) != 0)
        path = "/usr/sadm/sysadm/pref/.colorpref";
    if (access(path.c_str(), F_OK) != 0)
        return;
    FILE *f = fopen(path.c_str(), "r");
    if (!f) {
        restore();
        exit(2);
    }
    struct Pref {
        const char *name;
        short colour;
    } prefs[] = {{"banner_text", COLOR_CYAN},
                 {"active_border", COLOR_RED},
                 {"inactive_border", COLOR_BLUE},
                 {"active_title_bar", COLOR_RED},
                 {"inactive_title_bar", COLOR_BLUE},
                 {"highlight_bar", COLOR_BLUE},
                 {"slk_bar", COLOR_WHITE}};
    struct Named {
        const char *name;
        short colour;
    } names[] = {{"blue", COLOR_BLUE},       {"cyan", COLOR_CYAN},     {"red", COLOR_RED},
                 {"magenta", COLOR_MAGENTA}, {"yellow", COLOR_YELLOW}, {"green", COLOR_GREEN},
                 {"white", COLOR_WHITE},     {"black", COLOR_BLACK}};
    char line[80];
    while (fgets(line, sizeof line, f)) {
        const char *eq = strchr(line, '=');
        if (!eq)
            continue;
        for (Pref &p : prefs)
            if (strncmp(line, p.name, strlen(p.name)) == 0)
                for (const Named &n : names)
                    if (strncmp(eq + 1, n.name, strlen(n.name)) == 0) {
                        p.colour = n.colour;
                        break;
                    }
    }
    fclose(f);
    if (!has_colors())
        return;
    start_color();
    short banner = prefs[0].colour;
    init_pair(1, banner, COLOR_BLACK);
    init_pair(2, prefs[1].colour, COLOR_BLACK);
    init_pair(3, prefs[2].colour, COLOR_BLACK);
    init_pair(4, banner, prefs[3].colour);
    init_pair(5, banner, prefs[4].colour);
    init_pair(6, banner, prefs[5].colour);
    colours = true;
}

chtype pair(int n) {
    return colours ? COLOR_PAIR(n) : 0;
}

void status(const std::string &t) {
    move(22, 0);
    clrtoeol();
    if (!t.empty())
        mvaddnstr(22, 0, t.c_str(), COLS);
}

// ---- Panels -----------------------------------------------------------------------------------

enum View { TITLE, SERVER, CLIENT };

struct Panel {
    WINDOW *w = nullptr;
    View view;
    std::string title;
    bool active = false;
};

Panel panels[5];
AmConn conn;
AmList clients;
std::vector<AmPanel> cps(4); // by panel; only panels with the client view use theirs
AmCpu cpu;
bool reachable;
int active = 0;
bool locked;
std::string lock_password;

size_t client_slot(int p) {
    return size_t(p);
}

void frame(Panel &p) {
    if (p.view == TITLE)
        return;
    wattrset(p.w, pair(p.active ? 2 : 3));
    box(p.w, 0, 0);
    wattrset(p.w, pair(p.active ? 4 : 5) | (p.active ? A_STANDOUT : 0));
    if (!p.title.empty())
        mvwaddnstr(p.w, 0, 1, p.title.c_str(), 38);
    wattrset(p.w, pair(1));
}

void label(WINDOW *w, int row, int col, int entry, bool heading = false) {
    wattrset(w, pair(1) | (heading ? A_UNDERLINE : 0));
    mvwaddstr(w, row, col, msg[entry].c_str());
    wattrset(w, pair(1));
}

void value(WINDOW *w, int row, int col, int width, const std::string &v) {
    mvwprintw(w, row, col, "%*s", width, "");
    mvwaddnstr(w, row, col, v.c_str(), width);
}

std::string num8(unsigned long v) {
    char b[32];
    snprintf(b, sizeof b, "%8lu", v);
    return b;
}

void server_view(Panel &p) {
    if (p.title.empty())
        p.title = with(msg[22], getozkname() ? getozkname() : "");
    werase(p.w);
    frame(p);
    label(p.w, 1, 2, 30);
    label(p.w, 1, 22, 31);
    label(p.w, 3, 2, 32, true);
    label(p.w, 3, 29, 33, true);
    for (int k = 0; k < 5; k++)
        label(p.w, 4 + k, 2, 34 + k);
    if (!reachable)
        return;
    auto W = [](uint32_t off) { return (unsigned long)shm_get32(Scnts + off); };
    value(p.w, 1, 12, 8, num8(W(SC_SMBS)));
    value(p.w, 1, 30, 8,
          num8(W(SC_SESSERRORS) + W(SC_PWVIOLATIONS) + W(SC_PERMERRORS) + W(SC_SYSERRORS)));
    const uint32_t rows[] = {SC_TOTALVCS, SC_DISKCONNS, SC_PRINTCONNS, SC_OPENFILES, SC_LOCKS};
    for (int k = 0; k < 5; k++)
        value(p.w, 4 + k, 28, 8, num8(W(rows[k])));
}

void client_view(int i) {
    Panel &p = panels[i];
    AmPanel &cp = cps[client_slot(i)];
    bool draw = am_client_update(conn, reachable, clients, cps, client_slot(i), time(nullptr),
                                 AmTitles{msg[0], msg[1], msg[10]});
    p.title = cp.title;
    werase(p.w);
    frame(p);
    label(p.w, 1, 2, 39);
    label(p.w, 2, 2, 40);
    label(p.w, 2, 26, 41);
    label(p.w, 3, 2, 42, true);
    label(p.w, 3, 20, 43, true);
    label(p.w, 3, 31, 44, true);
    if (!draw || !cp.rec)
        return;
    value(p.w, 1, 16, 23, am_request_text(cp.rec, msg[3]));
    value(p.w, 2, 21, 2, std::to_string(unsigned(cp.rec[17])));
    value(p.w, 2, 35, 2, std::to_string(unsigned(cp.rec[18])));
    int row = 4;
    for (const AmRow &r : am_rows(cp.rec, msg[4])) {
        mvwaddnstr(p.w, row, 2, r.share.c_str(), 12);
        if (!r.note.empty())
            mvwaddnstr(p.w, row, 19, r.note.c_str(), 20);
        if (!r.file.empty()) {
            if (r.highlighted)
                wattrset(p.w, pair(6) | A_STANDOUT);
            mvwaddnstr(p.w, row, 20, r.file.c_str(), 12);
            wattrset(p.w, pair(1));
            if (!r.openmode.empty())
                mvwaddnstr(p.w, row, 31, r.openmode.c_str(), 8);
        }
        row++;
    }
}

void title_line() {
    Panel &p = panels[4];
    time_t now = time(nullptr);
    if (!am_cpu_sample(cpu, now) || cpu.busy < 0)
        return;
    struct tm tm;
    localtime_r(&now, &tm);
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string v[9] = {std::to_string(cpu.busy),  std::to_string(cpu.rate1),
                        std::to_string(cpu.rate2), days[tm.tm_wday],
                        months[tm.tm_mon],         std::to_string(tm.tm_mday)};
    char hms[3][4];
    snprintf(hms[0], 4, "%02d", tm.tm_hour);
    snprintf(hms[1], 4, "%02d", tm.tm_min);
    snprintf(hms[2], 4, "%02d", tm.tm_sec);
    v[6] = hms[0];
    v[7] = hms[1];
    v[8] = hms[2];
    std::vector<const char *> ins;
    for (const std::string &s : v)
        ins.push_back(s.c_str());
    werase(p.w);
    wattrset(p.w, pair(1));
    mvwaddnstr(p.w, 0, 0, text_of(6225, ins).c_str(), 80);
}

void soft_labels() {
    for (int k = 1; k <= 8; k++)
        slk_set(k, "", 0);
    if (locked) {
        slk_set(8, msg[27].c_str(), 0);
        slk_noutrefresh();
        return;
    }
    if (real_root)
        slk_set(8, msg[15].c_str(), 0);
    slk_set(1, msg[28].c_str(), 0);
    slk_set(2, msg[29].c_str(), 0);
    slk_set(6, msg[26].c_str(), 0);
    if (panels[active].view == CLIENT && reachable && !clients.clients.empty()) {
        slk_set(3, msg[7].c_str(), 0);
        if (clients.index > 0)
            slk_set(4, msg[8].c_str(), 0);
        if (clients.index < int(clients.clients.size()))
            slk_set(5, msg[9].c_str(), 0);
    }
    slk_noutrefresh();
}

void activate(int i, bool on) {
    panels[i].active = on;
    frame(panels[i]);
    wnoutrefresh(panels[i].w);
}

void pass() {
    bool was = conn.attached;
    reachable = am_connect(conn);
    // The status line is cleared when the connection is made, and says so while there is none;
    // other messages stay until then.
    if (!reachable)
        status(msg[12]);
    else if (!was)
        status("");
    if (reachable)
        am_snapshot(clients);
    for (int i = 0; i < 4; i++) {
        if (panels[i].view == SERVER)
            server_view(panels[i]);
        else
            client_view(i);
    }
    title_line();
    soft_labels();
    wnoutrefresh(stdscr);
    for (Panel &p : panels)
        wnoutrefresh(p.w);
    doupdate();
}

// Reads a password after the prompt without echo: each key within 120 seconds, Enter ends it,
// F6 or a time-out abandons it, the erase and kill characters edit it, an 80th character shows
// message 18 for 4 seconds and abandons it. False when abandoned.
bool read_password(int prompt, std::string &out) {
    out.clear();
    status(msg[prompt]);
    for (int k = 1; k <= 8; k++)
        slk_set(k, "", 0);
    slk_set(6, msg[26].c_str(), 0);
    slk_noutrefresh();
    curs_set(1);
    doupdate();
    bool done = false, ok = false;
    while (!done) {
        wtimeout(stdscr, password_wait_ms());
        int key = wgetch(stdscr);
        if (key == ERR || key == KEY_F(6)) {
            done = true;
        } else if (key == '\n' || key == '\r' || key == KEY_ENTER) {
            done = ok = true;
        } else if (key == erasechar() || key == KEY_BACKSPACE || key == 127 || key == 8) {
            if (!out.empty())
                out.pop_back();
        } else if (key == killchar()) {
            out.clear();
        } else if (key >= 0 && key < 256 && isprint(key)) {
            if (out.size() >= 79) {
                beep();
                status(msg[18]);
                refresh();
                napms(4000);
                done = true;
            } else {
                out.push_back(char(key));
            }
        } else {
            beep();
        }
    }
    curs_set(0);
    if (!ok)
        explicit_bzero(out.data(), out.size());
    return ok;
}

void set_stop_signals(void (*fn)(int)) {
    struct sigaction a = {};
    a.sa_handler = fn;
    sigaction(SIGINT, &a, nullptr);
    sigaction(SIGTERM, &a, nullptr);
}

void banner(bool on) {
    move(21, 0);
    clrtoeol();
    if (on) {
        attrset(pair(4) | A_STANDOUT);
        mvprintw(21, 0, "%*s", COLS, "");
        mvaddnstr(21, std::max(0, int(COLS - msg[11].size()) / 2), msg[11].c_str(), COLS);
        attrset(A_NORMAL);
    }
}

// F8 and F11: lock with a password typed twice; while locked, the same password unlocks.
void lock_key() {
    if (!real_root) {
        beep();
        return;
    }
    std::string p1, p2;
    if (!locked) {
        if (!read_password(16, p1) || !read_password(19, p2)) {
            status("");
        } else if (p1 != p2) {
            beep();
            status(msg[47]);
        } else {
            lock_password = p1;
            locked = true;
            banner(true);
            status("");
            set_stop_signals(SIG_IGN);
        }
    } else if (read_password(16, p1)) {
        if (p1 == lock_password) {
            locked = false;
            explicit_bzero(lock_password.data(), lock_password.size());
            lock_password.clear();
            banner(false);
            set_stop_signals(fatal);
        } else {
            beep();
        }
        status("");
    } else {
        status("");
    }
    explicit_bzero(p1.data(), p1.size());
    explicit_bzero(p2.data(), p2.size());
}

// A pop-up list titled title: the chosen item, or -1 when F6 (or, with escape, Escape) leaves it.
int popup(const std::string &title, const std::vector<std::string> &items, bool escape) {
    std::vector<ITEM *> its;
    size_t width = title.size();
    for (const std::string &t : items) {
        its.push_back(new_item(t.c_str(), ""));
        width = std::max(width, t.size());
    }
    its.push_back(nullptr);
    MENU *m = new_menu(its.data());
    int rows = std::min(int(items.size()), 14);
    set_menu_format(m, rows, 1);
    set_menu_mark(m, "");
    WINDOW *w = newwin(rows + 4, int(width) + 4, std::max(0, (20 - rows) / 2),
                       std::max(0, (76 - int(width)) / 2));
    WINDOW *sub = derwin(w, rows, int(width), 2, 2);
    keypad(w, TRUE);
    set_menu_win(m, w);
    set_menu_sub(m, sub);
    wattrset(w, pair(2));
    box(w, 0, 0);
    wattrset(w, pair(4) | A_STANDOUT);
    mvwaddnstr(w, 0, 1, title.c_str(), int(width) + 2);
    wattrset(w, pair(1));
    post_menu(m);
    for (int k = 1; k <= 8; k++)
        slk_set(k, "", 0);
    slk_set(6, msg[26].c_str(), 0);
    slk_noutrefresh();
    int chosen = -2;
    while (chosen == -2) {
        wnoutrefresh(w);
        doupdate();
        int key = wgetch(w), r = E_OK;
        switch (key) {
        case KEY_DOWN:
        case 14: // Ctrl-N
            r = menu_driver(m, REQ_NEXT_ITEM);
            break;
        case KEY_UP:
        case 16: // Ctrl-P
            r = menu_driver(m, REQ_PREV_ITEM);
            break;
        case KEY_LEFT:
            r = menu_driver(m, REQ_LEFT_ITEM);
            break;
        case KEY_RIGHT:
            r = menu_driver(m, REQ_RIGHT_ITEM);
            break;
        case KEY_HOME:
            r = menu_driver(m, REQ_FIRST_ITEM);
            break;
        case KEY_LL:
            r = menu_driver(m, REQ_LAST_ITEM);
            break;
        case '\n':
        case '\r':
        case KEY_ENTER:
            chosen = item_index(current_item(m));
            break;
        case KEY_F(6):
            chosen = -1;
            break;
        case 27:
            if (escape)
                chosen = -1;
            else
                beep();
            break;
        default:
            beep();
        }
        if (r != E_OK)
            beep();
    }
    unpost_menu(m);
    free_menu(m);
    for (ITEM *it : its)
        if (it)
            free_item(it);
    delwin(sub);
    delwin(w);
    touchwin(stdscr);
    for (Panel &p : panels)
        touchwin(p.w);
    return chosen;
}

// Releases the clients of every unpinned client panel but skip, so that they are assigned afresh.
void release_unpinned(int skip) {
    for (int i = 0; i < 4; i++)
        if (i != skip && panels[i].view == CLIENT && !cps[size_t(i)].pinned)
            am_release(conn, cps, size_t(i));
}

// F2: the view list of the active panel.
void view_list() {
    int c = popup(msg[17], {msg[45], msg[46]}, false);
    if (c < 0)
        return;
    View v = c == 0 ? SERVER : CLIENT;
    Panel &p = panels[active];
    if (v == p.view)
        return;
    activate(active, false);
    if (p.view == CLIENT)
        am_release(conn, cps, size_t(active));
    cps[size_t(active)] = AmPanel();
    p.view = v;
    p.title.clear();
    werase(p.w);
    release_unpinned(active);
    activate(active, true);
}

// F3: the client choice list of a client panel.
void choose_client() {
    am_snapshot(clients);
    if (clients.clients.empty()) {
        status(msg[5]);
        beep();
        refresh();
        napms(3000);
        status("");
        return;
    }
    std::vector<std::string> items = {msg[2]};
    for (const AmClient &c : clients.clients)
        items.push_back(c.name);
    int c = popup(msg[6], items, true);
    if (c < 0)
        return;
    AmPanel &cp = cps[size_t(active)];
    std::string bound = cp.rec ? std::string(reinterpret_cast<const char *>(cp.rec),
                                             strnlen(reinterpret_cast<const char *>(cp.rec), 16))
                               : "";
    if (c > 0 && items[size_t(c)] == bound) {
        cp.pinned = true;
        cp.title = with(msg[0], bound.substr(0, bound.find(' ')));
        return;
    }
    am_release(conn, cps, size_t(active));
    if (c == 0)
        return;
    const std::string &name = items[size_t(c)];
    cp.waiting = cp.pinned = true;
    cp.wait_name = name;
    cp.wait_since = time(nullptr);
    for (int i = 0; i < 4; i++) {
        AmPanel &o = cps[size_t(i)];
        bool same =
            (o.waiting && o.wait_name == name) ||
            (o.rec && strncmp(reinterpret_cast<const char *>(o.rec), name.c_str(), 16) == 0);
        if (i != active && panels[i].view == CLIENT && !o.pinned && same)
            am_release(conn, cps, size_t(i));
    }
    am_request(conn, 0, name);
    werase(panels[active].w);
}

// The help window: 16 x 78 in the middle of the screen, 14 lines of the help file a page, lines
// that begin with "#" skipped and long lines cut at the window.
void help() {
    char path[PATH_MAX];
    lmkwpath(INI_SRVSTATHELPFILE, path);
    FILE *f = fopen(path, "r");
    if (!f) {
        status(msg[21]);
        refresh();
        return;
    }
    WINDOW *w = newwin(16, 78, (LINES - 16) / 2, (COLS - 78) / 2);
    keypad(w, TRUE);
    int page = 0;
    for (bool open = true; open;) {
        rewind(f);
        std::vector<std::string> lines;
        char buf[4096];
        bool more = false;
        for (int n = 0; fgets(buf, sizeof buf, f);) {
            size_t len = strlen(buf);
            bool whole = len > 0 && buf[len - 1] == '\n';
            if (whole)
                buf[--len] = '\0';
            // The rest of a line longer than the buffer is skipped.
            for (int c; !whole && (c = fgetc(f)) != EOF && c != '\n';) {
            }
            if (buf[0] == '#')
                continue;
            if (n >= (page + 1) * 14) {
                more = true;
                break;
            }
            if (n++ >= page * 14)
                lines.push_back(std::string(buf).substr(0, 76));
        }
        werase(w);
        wattrset(w, pair(2));
        box(w, 0, 0);
        wattrset(w, pair(4) | A_STANDOUT);
        mvwaddnstr(w, 0, std::max(1, int(78 - msg[20].size()) / 2), msg[20].c_str(), 76);
        wattrset(w, pair(1));
        for (size_t k = 0; k < lines.size(); k++)
            mvwaddnstr(w, 1 + int(k), 1, lines[k].c_str(), 76);
        for (int k = 1; k <= 8; k++)
            slk_set(k, "", 0);
        if (page > 0)
            slk_set(2, msg[8].c_str(), 0);
        if (more)
            slk_set(3, msg[9].c_str(), 0);
        slk_set(6, msg[26].c_str(), 0);
        slk_noutrefresh();
        wnoutrefresh(w);
        doupdate();
        int key = wgetch(w);
        switch (key) {
        case '\n':
        case '\r':
        case KEY_ENTER:
        case KEY_DOWN:
        case KEY_F(3):
        case KEY_NPAGE:
            if (more)
                page++;
            else
                beep();
            break;
        case KEY_UP:
        case KEY_F(2):
        case KEY_PPAGE:
            if (page > 0)
                page--;
            else
                beep();
            break;
        case KEY_HOME:
            page = 0;
            break;
        case 12:
        case ' ':
            clearok(curscr, TRUE);
            break;
        case KEY_F(6):
            open = false;
            break;
        default:
            beep();
        }
    }
    fclose(f);
    delwin(w);
    touchwin(stdscr);
    for (Panel &p : panels)
        touchwin(p.w);
}

// The client view's paging keys: every unpinned panel that shows or waits for a client is
// released, the list index moved by one for each.
bool page(int step, bool to_end, bool to_start) {
    am_snapshot(clients);
    int n = int(clients.clients.size());
    if (!to_end && !to_start &&
        ((step < 0 && clients.index <= 0) || (step > 0 && clients.index >= n)))
        return false;
    for (size_t k = 0; k < cps.size(); k++) {
        if (cps[k].pinned || (!cps[k].rec && !cps[k].waiting))
            continue;
        am_release(conn, cps, k);
        clients.index = std::max(0, std::min(n, clients.index + step));
    }
    if (to_start)
        clients.index = 0;
    if (to_end)
        clients.index = n;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    real_root = getuid() == 0;
    if (nice(500) == -1) {
        // Already at the lowest priority.
    }
    int c;
    while ((c = getopt(argc, argv, "d")) != -1)
        if (c == 'd')
            Debug_chgstate(1);
    load_messages();
    ESCDELAY = 25;
    slk_init(0);
    initscr();
    on_signals();
    keypad(stdscr, TRUE);
    noecho();
    cbreak();
    curs_set(0);
    set_colours();
    if (LINES < 23 || COLS < 80) {
        restore();
        fprintf(stderr, "%s\n", msg[LINES < 23 ? 13 : 14].c_str());
        return 1;
    }
    const int geom[5][4] = {
        {10, 40, 1, 0}, {10, 40, 1, 40}, {10, 40, 11, 0}, {10, 40, 11, 40}, {1, 80, 0, 0}};
    for (int i = 0; i < 5; i++) {
        panels[i].w = newwin(geom[i][0], geom[i][1], geom[i][2], geom[i][3]);
        panels[i].view = i == 0 ? SERVER : i == 4 ? TITLE : CLIENT;
        keypad(panels[i].w, TRUE);
    }
    am_cpu_sample(cpu, time(nullptr));
    activate(0, true);
    for (;;) {
        pass();
        WINDOW *w = panels[active].w;
        wtimeout(w, 2000);
        int key = wgetch(w);
        if (key == ERR)
            continue;
        int next = active;
        if (key == KEY_F(8) || key == KEY_F(11)) {
            lock_key();
            continue;
        }
        if (locked)
            continue;
        switch (key) {
        case '\t':
        case KEY_RIGHT:
            next = (active + 1) % 4;
            break;
        case KEY_LEFT:
        case KEY_BTAB:
            next = (active + 3) % 4;
            break;
        case KEY_DOWN:
            if (active + 2 < 4)
                next = active + 2;
            else
                beep();
            break;
        case KEY_UP:
            if (active - 2 >= 0)
                next = active - 2;
            else
                beep();
            break;
        case 12: // Ctrl-L
        case ' ':
            clearok(curscr, TRUE);
            break;
        case KEY_F(1):
        case KEY_F(10):
            help();
            break;
        case KEY_F(2):
            view_list();
            break;
        case KEY_F(3):
            if (panels[active].view == CLIENT && reachable && !clients.clients.empty())
                choose_client();
            else
                beep();
            break;
        case KEY_F(6):
            restore();
            am_drop(conn);
            return 0;
        case KEY_F(4):
        case KEY_F(5):
        case KEY_F(9):
        case KEY_HOME:
        case KEY_END:
            if (panels[active].view != CLIENT || !page(key == KEY_F(4)                     ? -1
                                                       : key == KEY_HOME || key == KEY_END ? 0
                                                                                           : 1,
                                                       key == KEY_END, key == KEY_HOME))
                beep();
            break;
        default:
            beep();
            break;
        }
        if (next != active) {
            activate(active, false);
            active = next;
            activate(active, true);
        }
    }
}
