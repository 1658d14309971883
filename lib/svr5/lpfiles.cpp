// LP files: request files, printer configurations with their comment, alert and allow list,
// class files and the default destination.
#include "lpint.h"
#include "svr5/lp.h"

#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Turns C structures into small text files of the LP tree and back. Request and printer readers
// load a whole file through lpint, match each line against a heading and copy the values into
// malloc'd fields; writers build the complete text first and hand it over in one write. Tables of
// headings and member pointers drive the parsing and freeing of string fields. The exported calls
// other than the free functions run inside guarded and report failure as -1 or null with errno.
// The walks behind the name "all" are kept between calls and shared by the whole process.
int ignprinter = 0;

namespace {

using lpint::dup;
using lpint::escape;

// These are system paths, not yet placed under the root. Code here that touches a directory or
// node itself passes the path through lpint::mapped first.
const char printers_dir[] = "/etc/lp/printers";
const char classes_dir[] = "/etc/lp/classes";
const char default_file[] = "/etc/lp/default";

// Runs fn, turning a memory failure of the string work into -1 (or null) with ENOMEM.
template <class T, class F> T guarded(T failed, F fn) {
    try {
        // What fn returns passes through unchanged, including its own failures with the errno they
        // set.
        return fn();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return failed;
    }
}

// Used by the calls that change something. "all" is refused because getprinter and getclass take
// it as the word for a walk, so a record of that name could not be read back by name.
bool writable_name(const char *name) {
    if (!lp_goodname(name) || strcmp(name, "all") == 0) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Leaves "all" alone: getprinter and getclass have already branched off to the walk before they
// ask.
bool readable_name(const char *name) {
    if (!lp_goodname(name)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// The system path of a request file name.
bool request_path(const char *file, std::string &out) {
    if (!file || !*file) {
        errno = EINVAL;
        return false;
    }
    if (file[0] == '/') {
        std::string p = file;
        // The added slash lets one search also catch a final "..": "/a/.." becomes "/a/../" and is
        // refused, while "/a/..b" passes.
        std::string with_slash = p + "/";
        if (with_slash.find("/../") != std::string::npos) {
            errno = EINVAL;
            return false;
        }
        out = p;
        return true;
    }
    // A relative name must be a single component, so that it stays directly inside the directory
    // from lp_tmpdir; "job-1" becomes that directory plus "/job-1".
    if (strchr(file, '/') || strcmp(file, ".") == 0 || strcmp(file, "..") == 0) {
        errno = EINVAL;
        return false;
    }
    char dir[1024];
    if (!lp_tmpdir(dir, sizeof dir))
        return false;
    out = std::string(dir) + "/" + file;
    return true;
}

// A value after a heading: one blank after it is part of the heading.
std::string after(const std::string &line, size_t n) {
    // "Device: x" and "Device:x" both give "x". With two blanks the second one belongs to the
    // value.
    if (line.size() > n && line[n] == ' ')
        n++;
    return line.substr(n);
}

// Names of a directory that can be printers or classes, sorted; false with errno.
bool dir_names(const char *sysdir, std::vector<std::string> &names) {
    std::string p;
    if (!lpint::mapped(sysdir, p))
        return false;
    DIR *d = opendir(p.c_str());
    if (!d)
        return false;
    names.clear();
    while (struct dirent *e = readdir(d))
        if (lp_goodname(e->d_name) && strcmp(e->d_name, "all") != 0)
            names.push_back(e->d_name);
    closedir(d);
    // Sorting makes the order of a walk independent of the order in which the directory returns
    // its entries.
    std::sort(names.begin(), names.end());
    return true;
}

// The state of an "all" walk: the names listed when it began and the next one to read.
struct Walk {
    // Tells a walk in progress from one not yet begun, which an empty name list alone could not.
    bool active = false;
    std::vector<std::string> names;
    size_t next = 0;
    void reset() {
        active = false;
        names.clear();
        next = 0;
    }
};

// One step of a walk: the next record read by read_one, or null (ENOENT at the end). Entries
// that vanished, lack their file or are of the wrong kind (a file where a printer directory
// belongs, a directory where a class file belongs) are skipped.
template <class R> R *walk_step(Walk &w, const char *sysdir, R *(*read_one)(const char *)) {
    if (!w.active) {
        if (!dir_names(sysdir, w.names)) {
            // The errno of the failed listing is saved because reset may change it.
            int e = errno;
            w.reset();
            errno = e;
            return nullptr;
        }
        w.active = true;
        w.next = 0;
    }
    while (w.next < w.names.size()) {
        // The position moves on before the read, so a record is not returned twice and a skipped
        // entry is not tried again. The name is a copy and does not depend on the list.
        std::string name = w.names[w.next++];
        if (R *r = read_one(name.c_str()))
            return r;
        // Any other error, such as EINVAL from a line that does not parse, ends the walk. The next
        // "all" call then lists the directory afresh and starts from the first name.
        if (errno != ENOENT && errno != ENOTDIR && errno != EISDIR) {
            int e = errno;
            w.reset();
            errno = e;
            return nullptr;
        }
    }
    // Resetting at the end makes the call after the final null begin a new walk.
    w.reset();
    errno = ENOENT;
    return nullptr;
}

// There is one position for printers and one for classes, so two loops over "all" of the same kind
// would share it. Reading a single record by name does not move it.
Walk printer_walk, class_walk;

std::string printer_file(const char *name, const char *file) {
    return std::string(printers_dir) + "/" + name + "/" + file;
}

// Reads an optional file: true with found false when it does not exist.
bool read_optional(const std::string &path, std::string &text, bool &found) {
    if (lpint::read_whole(path, text) == 0) {
        found = true;
        return true;
    }
    found = false;
    // Only ENOENT counts as a legitimate absence; with any other error the caller must fail rather
    // than treat the file as empty.
    return errno == ENOENT;
}

// --- request files ---

const struct {
    // parse_request and freerequest both go through this table, so a string field listed here is
    // read and released. request_text names its fields one by one and needs its own line for a new
    // one. Case matters: 'f' is the form but 'F' a file, 'S' the charset but 's' the outcome.
    char heading;
    char *REQUEST::*field;
} request_strings[] = {
    {'D', &REQUEST::destination}, {'f', &REQUEST::form},  {'a', &REQUEST::alert},
    {'O', &REQUEST::options},     {'p', &REQUEST::pages}, {'S', &REQUEST::charset},
    {'T', &REQUEST::title},       {'Y', &REQUEST::modes}, {'t', &REQUEST::input_type},
    {'U', &REQUEST::user},
};

// The order is also a precedence: request_text writes the first entry whose bit is set, so
// immediate comes before hold, and hold before resume.
const struct {
    unsigned short bit;
    const char *word;
} handlings[] = {{ACT_IMMEDIATE, "immediate"}, {ACT_HOLD, "hold"}, {ACT_RESUME, "resume"}};

void line(std::string &out, char heading, const char *value) {
    // Null leaves no line and so reads back as null. An empty string writes the heading and a
    // blank, two characters, which still pass the length test in parse_request and give an empty
    // string again.
    if (!value)
        return;
    out += heading;
    out += ' ';
    out += escape(value);
    out += '\n';
}

// Copies, priority and outcome are written whatever their value; the other fields only when set.
// The order of the lines matters to the reader only for repeated headings such as F.
std::string request_text(const REQUEST *r) {
    std::string out;
    out += "C " + std::to_string(r->copies) + "\n";
    line(out, 'D', r->destination);
    for (char **f = r->file_list; f && *f; f++)
        line(out, 'F', *f);
    line(out, 'f', r->form);
    for (const auto &h : handlings) {
        // At most one H line is written. Bits of actions outside this table have no line in the
        // file.
        if (r->actions & h.bit) {
            line(out, 'H', h.word);
            break;
        }
    }
    line(out, 'a', r->alert);
    line(out, 'O', r->options);
    out += "P " + std::to_string(r->priority) + "\n";
    line(out, 'p', r->pages);
    line(out, 'S', r->charset);
    line(out, 'T', r->title);
    line(out, 'Y', r->modes);
    line(out, 't', r->input_type);
    line(out, 'U', r->user);
    out += "s " + std::to_string(r->outcome) + "\n";
    return out;
}

// Fills r from the text of a request file; false (EINVAL or ENOMEM) on a line that does not
// parse.
bool parse_request(const std::string &text, REQUEST *r) {
    std::vector<std::string> files;
    bool have_files = false;
    for (const std::string &l : lpint::lines(text)) {
        // Blank lines and lines without a blank in second place are ignored. A heading known to
        // none of the branches below is ignored too, though its value must still unescape.
        if (l.size() < 2 || l[1] != ' ')
            continue;
        std::string value;
        if (!lpint::unescape(l.substr(2), value)) {
            errno = EINVAL;
            return false;
        }
        long n;
        char h = l[0];
        if (h == 'C' || h == 'P') {
            // The bounds are those of a short, so the cast below cannot change the number; "40000"
            // is refused instead of wrapping.
            if (!lpint::number(value, -32768, 32767, n)) {
                errno = EINVAL;
                return false;
            }
            (h == 'C' ? r->copies : r->priority) = (short)n;
            continue;
        }
        if (h == 's') {
            if (!lpint::number(value, 0, 65535, n)) {
                errno = EINVAL;
                return false;
            }
            r->outcome = (unsigned short)n;
            continue;
        }
        if (h == 'H') {
            bool known = false;
            for (const auto &hd : handlings) {
                if (value == hd.word) {
                    // Clearing the handling bits first makes the last H line win: "hold" followed
                    // by "resume" leaves only resume.
                    r->actions = (unsigned short)((r->actions & ~ACT_HANDLING) | hd.bit);
                    known = true;
                }
            }
            if (!known) {
                errno = EINVAL;
                return false;
            }
            continue;
        }
        if (h == 'F') {
            files.push_back(value);
            have_files = true;
            continue;
        }
        for (const auto &s : request_strings) {
            if (s.heading != h)
                continue;
            // A repeated heading replaces the earlier value. The field is null the first time
            // because getrequest allocates with calloc, and null again if dup fails, so
            // freerequest can release a half-filled request.
            free(r->*s.field);
            if (!(r->*s.field = dup(value))) {
                errno = ENOMEM;
                return false;
            }
        }
    }
    // Without F lines file_list stays null, which request_text accepts. The list is built only
    // here because the number of files is known only after the last line.
    if (have_files && !(r->file_list = lpint::duplist(files))) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

// --- printers ---

const struct {
    // Parsing, writing and freeing all loop over this table, so one entry covers a string field
    // completely. The colon is part of the heading and keeps the prefix comparison exact.
    const char *heading;
    char *PRINTER::*field;
} printer_strings[] = {
    {"Device:", &PRINTER::device},       {"Fault:", &PRINTER::fault_rec},
    {"Interface:", &PRINTER::interface}, {"Printer type:", &PRINTER::printer_type},
    {"Remote:", &PRINTER::remote},       {"Stty:", &PRINTER::stty},
};

bool bad_value() {
    errno = EINVAL;
    return false;
}

bool parse_configuration(const std::string &text, PRINTER *p) {
    for (const std::string &l : lpint::lines(text)) {
        std::string raw, value;
        if (l.compare(0, 7, "Banner:") == 0) {
            value = after(l, 7);
            unsigned short bits = 0;
            // The suffix is cut off before the word is checked: "off:Always" sets both bits,
            // "on:Always" only BAN_ALWAYS, and ":Always" alone leaves an empty word and is
            // refused.
            if (value.size() >= 7 && value.compare(value.size() - 7, 7, ":Always") == 0) {
                bits |= BAN_ALWAYS;
                value.erase(value.size() - 7);
            }
            if (value == "off")
                bits |= BAN_OFF;
            else if (value != "on")
                return bad_value();
            // Without a Banner line the bits stay 0 from calloc, which configuration_text writes
            // as "on".
            p->banner = bits;
            continue;
        }
        if (l.compare(0, 14, "Content types:") == 0) {
            std::vector<std::string> types;
            raw = after(l, 14);
            size_t start = 0;
            // The list is split at commas before each piece is unescaped. For "a,b" the commas are
            // found at 1 and then at the end, 3, giving "a" and "b". "a,,b" is refused for its
            // empty piece, while "a," is accepted because the loop stops at the end of the text.
            while (start < raw.size()) {
                size_t comma = raw.find(',', start);
                if (comma == std::string::npos)
                    comma = raw.size();
                if (!lpint::unescape(raw.substr(start, comma - start), value) || value.empty())
                    return bad_value();
                types.push_back(value);
                start = comma + 1;
            }
            // A second line of this kind replaces the list of the first instead of adding to it.
            freelist(p->content_types);
            if (!(p->content_types = lpint::duplist(types))) {
                errno = ENOMEM;
                return false;
            }
            continue;
        }
        for (const auto &s : printer_strings) {
            size_t n = strlen(s.heading);
            if (l.compare(0, n, s.heading) != 0)
                continue;
            if (!lpint::unescape(after(l, n), value))
                return bad_value();
            free(p->*s.field);
            if (!(p->*s.field = dup(value))) {
                errno = ENOMEM;
                return false;
            }
        }
    }
    return true;
}

// Expects a zeroed or already valid FALERT, since it frees the old command. Headings that are
// missing leave their fields as they were.
bool parse_alert(const std::string &text, FALERT *a) {
    for (const std::string &l : lpint::lines(text)) {
        std::string value;
        long n;
        if (l.compare(0, 8, "Command:") == 0) {
            if (!lpint::unescape(after(l, 8), value))
                return bad_value();
            free(a->command);
            if (!(a->command = dup(value))) {
                errno = ENOMEM;
                return false;
            }
        } else if (l.compare(0, 6, "Count:") == 0) {
            // The bounds are those of a 32-bit int, so the cast keeps the value.
            if (!lpint::number(after(l, 6), -2147483647L - 1, 2147483647L, n))
                return bad_value();
            a->count = (int)n;
        } else if (l.compare(0, 9, "Interval:") == 0) {
            if (!lpint::number(after(l, 9), -2147483647L - 1, 2147483647L, n))
                return bad_value();
            a->interval = (int)n;
        }
    }
    return true;
}

PRINTER *read_printer(const char *name) {
    std::string text;
    // The configuration file is what makes a directory a printer. When it is missing, the ENOENT
    // left here lets walk_step pass over the entry.
    if (lpint::read_whole(printer_file(name, "configuration"), text) != 0)
        return nullptr;
    // Zeroed memory keeps the fields not yet read null, so freeprinter can release the structure
    // from any failure below.
    PRINTER *p = (PRINTER *)calloc(1, sizeof *p);
    if (!p) {
        errno = ENOMEM;
        return nullptr;
    }
    bool ok = (p->name = dup(name)) != nullptr;
    if (!ok)
        errno = ENOMEM;
    ok = ok && parse_configuration(text, p);
    bool found;
    // ok guards each step, so found is looked at only after read_optional has set it and errno
    // keeps the first failure.
    if (ok && (ok = read_optional(printer_file(name, "comment"), text, found)) && found) {
        // Takes off just the one newline that putprinter adds, so a description that itself ends
        // in a newline comes back unchanged.
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (!(p->description = dup(text))) {
            errno = ENOMEM;
            ok = false;
        }
    }
    if (ok && (ok = read_optional(printer_file(name, "alert"), text, found)) && found)
        ok = parse_alert(text, &p->fault_alert);
    if (!ok) {
        // Freeing may change errno, which the caller and walk_step rely on.
        int e = errno;
        freeprinter(p);
        errno = e;
        return nullptr;
    }
    return p;
}

bool configuration_text(const PRINTER *p, std::string &out) {
    out = "Banner: ";
    out += (p->banner & BAN_OFF) ? "off" : "on";
    if (p->banner & BAN_ALWAYS)
        out += ":Always";
    out += "\n";
    if (p->content_types) {
        out += "Content types: ";
        for (char **t = p->content_types; *t; t++) {
            // A comma separates the types and the parser refuses an empty one, so such values
            // could not be read back. Failing here happens before putprinter has written any file.
            if (!**t || strchr(*t, ','))
                return bad_value();
            if (t != p->content_types)
                out += ",";
            out += escape(*t);
        }
        out += "\n";
    }
    for (const auto &s : printer_strings) {
        // A null field gets no line and an empty one gets its heading alone, so the two stay
        // distinct when read again.
        if (const char *v = p->*s.field)
            out += std::string(s.heading) + " " + escape(v) + "\n";
    }
    return true;
}

// Writes an optional file, or removes it when text is null.
int put_optional(const std::string &path, const std::string *text) {
    // Removing the file when there is nothing to store keeps an old comment or alert from showing
    // up again at the next read.
    if (!text)
        return lpint::remove_file(path, true);
    return lpint::write_whole(path, *text, 0644);
}

// Any failure, of the mapping or of stat, counts as no such printer.
bool printer_exists(const char *name) {
    std::string p;
    struct stat st;
    if (!lpint::mapped(printer_file(name, "configuration"), p))
        return false;
    return stat(p.c_str(), &st) == 0;
}

std::vector<std::string> nonempty_lines(const std::string &text) {
    std::vector<std::string> v;
    for (const std::string &l : lpint::lines(text))
        if (!l.empty())
            v.push_back(l);
    return v;
}

// --- classes ---

CLASS *read_class(const char *name) {
    std::string text;
    if (lpint::read_whole(std::string(classes_dir) + "/" + name, text) != 0)
        return nullptr;
    CLASS *c = (CLASS *)calloc(1, sizeof *c);
    // The tests run in order and stop at the first null, so freeclass gets either null or a
    // structure whose unset fields are null. Each of these steps fails only for want of memory,
    // hence the single errno.
    if (!c || !(c->name = dup(name)) || !(c->members = lpint::duplist(nonempty_lines(text)))) {
        freeclass(c);
        errno = ENOMEM;
        return nullptr;
    }
    return c;
}

} // namespace

extern "C" {

// The caller owns the result and releases it with freerequest.
REQUEST *getrequest(const char *file) {
    return guarded<REQUEST *>(nullptr, [&]() -> REQUEST * {
        std::string path, text;
        if (!request_path(file, path) || lpint::read_whole(path, text) != 0)
            return nullptr;
        REQUEST *r = (REQUEST *)calloc(1, sizeof *r);
        if (!r) {
            errno = ENOMEM;
            return nullptr;
        }
        if (!parse_request(text, r)) {
            int e = errno;
            freerequest(r);
            errno = e;
            return nullptr;
        }
        return r;
    });
}

int putrequest(const char *file, const REQUEST *req) {
    return guarded(-1, [&]() {
        std::string path;
        if (!req) {
            errno = EINVAL;
            return -1;
        }
        if (!request_path(file, path))
            return -1;
        // Requests are written with mode 0640, not readable by others, unlike the 0644 of the
        // remaining files.
        return lpint::write_whole(path, request_text(req), 0640);
    });
}

// Every field goes to free, so a caller who replaces a string in the structure must store malloc'd
// memory.
void freerequest(REQUEST *r) {
    if (!r)
        return;
    for (const auto &s : request_strings)
        free(r->*s.field);
    freelist(r->file_list);
    free(r);
}

PRINTER *getprinter(const char *name) {
    return guarded<PRINTER *>(nullptr, [&]() -> PRINTER * {
        // A null name abandons a walk before its end, so that the next "all" begins with the first
        // printer.
        if (!name) {
            printer_walk.reset();
            errno = ENOENT;
            return nullptr;
        }
        // With printers lp1 and lp2, successive calls return lp1, lp2 and then null with ENOENT.
        if (strcmp(name, "all") == 0)
            return walk_step(printer_walk, printers_dir, read_printer);
        if (!readable_name(name))
            return nullptr;
        return read_printer(name);
    });
}

int putprinter(const char *name, const PRINTER *p) {
    return guarded(-1, [&]() {
        if (!writable_name(name))
            return -1;
        std::string conf;
        if (!p) {
            errno = EINVAL;
            return -1;
        }
        if (!configuration_text(p, conf))
            return -1;
        std::string comment, alert;
        if (p->description)
            comment = std::string(p->description) + "\n";
        const FALERT &a = p->fault_alert;
        // An alert with nothing set has no file and reads back as zeros. Once one field is set,
        // both numbers are written: a count of 5 alone gives "Count: 5" and "Interval: 0".
        bool have_alert = a.command || a.count || a.interval;
        if (a.command)
            alert = "Command: " + escape(a.command) + "\n";
        alert += "Count: " + std::to_string(a.count) + "\nInterval: " + std::to_string(a.interval) +
                 "\n";
        // The first failure stops the sequence, so -1 can come back with the configuration already
        // replaced and the comment or alert still the old one.
        if (lpint::write_whole(printer_file(name, "configuration"), conf, 0644) != 0 ||
            put_optional(printer_file(name, "comment"), p->description ? &comment : nullptr) != 0 ||
            put_optional(printer_file(name, "alert"), have_alert ? &alert : nullptr) != 0)
            return -1;
        return 0;
    });
}

int delprinter(const char *name) {
    return guarded(-1, [&]() {
        if (!writable_name(name))
            return -1;
        // The configuration goes first: from then on getprinter and the walk no longer find the
        // printer, whatever happens to the other files.
        if (lpint::remove_file(printer_file(name, "configuration"), false) != 0)
            return -1;
        for (const char *f : {"comment", "alert", "users.allow"})
            if (lpint::remove_file(printer_file(name, f), true) != 0)
                return -1;
        std::string dir;
        if (lpint::mapped(std::string(printers_dir) + "/" + name, dir))
            rmdir(dir.c_str());
        return 0;
    });
}

void freeprinter(PRINTER *p) {
    if (!p)
        return;
    free(p->name);
    freelist(p->content_types);
    for (const auto &s : printer_strings)
        free(p->*s.field);
    free(p->description);
    free(p->fault_alert.command);
    free(p);
}

// Adds to the allow list and never removes from it. With ann and bob stored, adding bob and cy
// writes ann, bob, cy.
int allow_user_printer(char **users, const char *printer) {
    return guarded(-1, [&]() {
        if (!writable_name(printer))
            return -1;
        // Keeps an allow list from being created for a printer that has no configuration.
        if (!printer_exists(printer)) {
            errno = ENOENT;
            return -1;
        }
        std::string path = printer_file(printer, "users.allow"), text;
        bool found;
        if (!read_optional(path, text, found))
            return -1;
        std::vector<std::string> list = nonempty_lines(text);
        for (char **u = users; u && *u; u++) {
            // The file holds one name per line, so a newline would make two entries and an empty
            // name would vanish on reading. The return comes before the write, so none of the
            // names given are added.
            if (!**u || strchr(*u, '\n')) {
                errno = EINVAL;
                return -1;
            }
            if (std::find(list.begin(), list.end(), *u) == list.end())
                list.push_back(*u);
        }
        std::string out;
        for (const std::string &u : list)
            out += u + "\n";
        return lpint::write_whole(path, out, 0644);
    });
}

// A printer without the file gives a list with no names, not null; null means an error. The
// printer itself is not checked for existence.
char **get_allowed_users(const char *printer) {
    return guarded<char **>(nullptr, [&]() -> char ** {
        if (!readable_name(printer))
            return nullptr;
        std::string text;
        bool found;
        if (!read_optional(printer_file(printer, "users.allow"), text, found))
            return nullptr;
        char **list = lpint::duplist(nonempty_lines(text));
        if (!list)
            errno = ENOMEM;
        return list;
    });
}

CLASS *getclass(const char *name) {
    return guarded<CLASS *>(nullptr, [&]() -> CLASS * {
        // Works as getprinter does, with a position of its own, so walks over classes and printers
        // can be interleaved.
        if (!name) {
            class_walk.reset();
            errno = ENOENT;
            return nullptr;
        }
        if (strcmp(name, "all") == 0)
            return walk_step(class_walk, classes_dir, read_class);
        if (!readable_name(name))
            return nullptr;
        return read_class(name);
    });
}

int putclass(const char *name, const CLASS *c) {
    return guarded(-1, [&]() {
        if (!writable_name(name))
            return -1;
        if (!c) {
            errno = EINVAL;
            return -1;
        }
        std::string out;
        for (char **m = c->members; m && *m; m++) {
            // Members are written without escaping, so only names that pass lp_goodname may go in.
            // Whether a printer of that name exists is not checked.
            if (!lp_goodname(*m)) {
                errno = EINVAL;
                return -1;
            }
            out += std::string(*m) + "\n";
        }
        // A null or empty member list writes an empty file: the class exists without members.
        return lpint::write_whole(std::string(classes_dir) + "/" + name, out, 0644);
    });
}

int delclass(const char *name) {
    return guarded(-1, [&]() {
        if (!writable_name(name))
            return -1;
        return lpint::remove_file(std::string(classes_dir) + "/" + name, false);
    });
}

void freeclass(CLASS *c) {
    if (!c)
        return;
    free(c->name);
    freelist(c->members);
    free(c);
}

char *getdefault(void) {
    return guarded<char *>(nullptr, [&]() -> char * {
        std::string text;
        if (lpint::read_whole(default_file, text) != 0)
            return nullptr;
        std::vector<std::string> l = lpint::lines(text);
        // An empty file or an empty first line means the same as no file: no default, ENOENT.
        // Lines after the first are ignored.
        if (l.empty() || l[0].empty()) {
            errno = ENOENT;
            return nullptr;
        }
        char *d = dup(l[0]);
        if (!d)
            errno = ENOMEM;
        return d;
    });
}

int putdefault(const char *dest) {
    return guarded(-1, [&]() {
        // Only the form of the name is checked, not that a printer or class of that name exists.
        if (!writable_name(dest))
            return -1;
        return lpint::write_whole(default_file, std::string(dest) + "\n", 0644);
    });
}

int deldefault(void) {
    // Passes true, as put_optional does for files that may be absent, where delclass passes false.
    return guarded(-1, [&]() { return lpint::remove_file(default_file, true); });
}

} // extern "C"
