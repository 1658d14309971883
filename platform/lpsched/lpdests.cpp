// Destinations: the printers and classes loaded from the LP configuration, and their status
// (accepting or rejecting, enabled or disabled, reasons and times), kept across restarts in
// "/var/spool/lp/system/pstatus" and the class status file "/var/spool/lp/system/cstatus".
#include "lpsched.h"

#include "svr5/lp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lpsched {

namespace {

// Saved status of a destination not loaded yet.
struct Saved {
    // A class line carries no disabled flag and no disable time, so for classes those two keep
    // these defaults, and load_class does not read them.
    bool rejecting = true, disabled = true;
    time_t reject_time = 0, disable_time = 0;
    std::string reject_reason, disable_reason;
};
// Consulted only for a destination that is not in D yet, so loading a known one again keeps its
// live status.
std::map<std::string, Saved> saved_printers, saved_classes;

const char *kPstatus = "/var/spool/lp/system/pstatus";

// Reasons are kept on one line: tabs and line ends become blanks.
std::string flat(const std::string &s) {
    // A tab left in a reason would add a field and a line end would cut the record in two, and
    // read_saved drops lines whose field count is off.
    std::string o = s;
    for (char &c : o)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return o;
}

// Empty fields are kept: "a", tab, tab, "b" gives three fields, and a line ending in a tab gives
// an empty last one. A printer line with both reasons empty therefore still counts seven.
std::vector<std::string> split_tabs(const std::string &line) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t t = line.find('\t', start);
        f.push_back(line.substr(start, t == std::string::npos ? std::string::npos : t - start));
        if (t == std::string::npos)
            return f;
        start = t + 1;
    }
}

// A file that is missing or cannot be opened reads as empty, which the caller takes as no saved
// status. A symbolic link as the last part of the path is refused.
std::string read_small(const std::string &path) {
    std::string out;
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[8192];
    ssize_t n;
    // Appending stops once 4u << 20 = 4194304 bytes are held. A read error ends the loop just as
    // end of file does, keeping what was read so far.
    while ((n = read(fd, buf, sizeof buf)) > 0 && out.size() < (4u << 20))
        out.append(buf, n);
    close(fd);
    return out;
}

// Lines "name<TAB>rejecting<TAB>disabled<TAB>reject time<TAB>disable time<TAB>reject
// reason<TAB>disable reason" (the class file has no disabled, disable time or reason).
void read_saved(const std::string &path, bool printers, std::map<std::string, Saved> &into) {
    std::string text = read_small(path);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // A last line without a line end is still parsed, because pos then jumps to the end of the
        // text.
        pos = nl == std::string::npos ? text.size() : nl + 1;
        std::vector<std::string> f = split_tabs(line);
        // Lines with another field count or a bad name are skipped silently, and their
        // destinations are then loaded as new ones.
        if (f.size() != (printers ? 7u : 4u) || !lp_goodname(f[0].c_str()))
            continue;
        Saved s;
        s.rejecting = f[1] == "1";
        if (printers) {
            s.disabled = f[2] == "1";
            s.reject_time = strtol(f[3].c_str(), nullptr, 10);
            s.disable_time = strtol(f[4].c_str(), nullptr, 10);
            s.reject_reason = f[5];
            s.disable_reason = f[6];
        } else {
            s.reject_time = strtol(f[2].c_str(), nullptr, 10);
            s.reject_reason = f[3];
        }
        // If a name occurs twice, the later line wins.
        into[f[0]] = s;
    }
}

// Copies only the configuration and leaves the status fields alone, so it serves new and known
// printers alike. The strings are copied, which lets load_printer free pr right afterwards.
void fill_printer(Printer &p, const PRINTER *pr) {
    p.interface = pr->interface ? pr->interface : "";
    p.device = pr->device ? pr->device : "";
    p.type = pr->printer_type ? pr->printer_type : "";
    p.remote = pr->remote && *pr->remote;
    // Without this, each reload would append the types again.
    p.ctypes.clear();
    for (char **t = pr->content_types; t && *t; t++)
        p.ctypes.push_back(*t);
}

} // namespace

// The pointer leads into the map and stays valid until that entry is erased; adding other printers
// does not move it.
Printer *find_printer(const std::string &name) {
    auto it = D.printers.find(name);
    return it == D.printers.end() ? nullptr : &it->second;
}

Class *find_class(const std::string &name) {
    auto it = D.classes.find(name);
    return it == D.classes.end() ? nullptr : &it->second;
}

// An empty type counts as "simple", and a printer without a type list takes only that. A list
// holding just "postscript" refuses an empty type, while one with "any" takes whatever comes.
bool accepts_type(const Printer &p, const std::string &ctype) {
    const std::string t = ctype.empty() ? std::string("simple") : ctype;
    if (p.ctypes.empty())
        return t == "simple";
    for (auto &c : p.ctypes)
        if (c == t || c == "any")
            return true;
    return false;
}

// On false, D is unchanged. "all" is refused because getprinter uses that word to walk through the
// printers, so it cannot name one.
bool load_printer(const std::string &name) {
    if (!lp_goodname(name.c_str()) || name == "all")
        return false;
    PRINTER *pr = getprinter(name.c_str());
    if (!pr)
        return false;
    Printer *p = find_printer(name);
    if (!p) {
        Printer n;
        n.name = name;
        auto s = saved_printers.find(name);
        if (s != saved_printers.end()) {
            n.rejecting = s->second.rejecting;
            n.disabled = s->second.disabled;
            n.reject_time = s->second.reject_time;
            n.disable_time = s->second.disable_time;
            n.reject_reason = s->second.reject_reason;
            n.disable_reason = s->second.disable_reason;
        } else {
            n.reject_time = n.disable_time = time(nullptr);
            n.reject_reason = n.disable_reason = "new printer";
        }
        // p must point at the copy stored in the map, since fill_printer below writes through it
        // and n ends with this block.
        p = &(D.printers[name] = n);
    }
    fill_printer(*p, pr);
    freeprinter(pr);
    return true;
}

// Works like load_printer: a known class keeps its status and only its member list is replaced.
bool load_class(const std::string &name) {
    if (!lp_goodname(name.c_str()) || name == "all")
        return false;
    CLASS *cl = getclass(name.c_str());
    if (!cl)
        return false;
    Class *c = find_class(name);
    if (!c) {
        Class n;
        n.name = name;
        auto s = saved_classes.find(name);
        if (s != saved_classes.end()) {
            n.rejecting = s->second.rejecting;
            n.reject_time = s->second.reject_time;
            n.reject_reason = s->second.reject_reason;
        } else {
            n.reject_time = time(nullptr);
            n.reject_reason = "new destination";
        }
        c = &(D.classes[name] = n);
    }
    // Members are stored by name without looking them up; schedule passes over names that
    // find_printer does not know.
    c->members.clear();
    for (char **m = cl->members; m && *m; m++)
        c->members.push_back(*m);
    freeclass(cl);
    return true;
}

void load_all_destinations() {
    // The saved status has to be read before the loads below, which look it up for each
    // destination they add.
    read_saved(mapped(kPstatus), true, saved_printers);
    read_saved(mapped(LP_CSTATUS), false, saved_classes);
    std::vector<std::string> names;
    // All names are gathered before the first load, so that the lookups by name do not fall into
    // the middle of this walk.
    while (PRINTER *pr = getprinter("all")) {
        if (pr->name)
            names.push_back(pr->name);
        freeprinter(pr);
    }
    for (auto &n : names)
        load_printer(n);
    names.clear();
    while (CLASS *cl = getclass("all")) {
        if (cl->name)
            names.push_back(cl->name);
        freeclass(cl);
    }
    for (auto &n : names)
        load_class(n);
    save_printer_status();
    save_class_status();
}

void save_printer_status() {
    std::string text;
    for (auto &kv : D.printers) {
        const Printer &p = kv.second;
        // The field order must match read_saved. An accepting, enabled printer lp1 with both times
        // 100 and no reasons gives lp1, 0, 0, 100, 100 and two empty fields.
        text += p.name + "\t" + (p.rejecting ? "1" : "0") + "\t" + (p.disabled ? "1" : "0") + "\t" +
                std::to_string((long long)p.reject_time) + "\t" +
                std::to_string((long long)p.disable_time) + "\t" + flat(p.reject_reason) + "\t" +
                flat(p.disable_reason) + "\n";
    }
    std::string path = mapped(kPstatus);
    // A failed write is only logged; the status in memory stays in force.
    if (path.empty() || !write_whole(path, text, 0644))
        logmsg("cannot write %s: %s", kPstatus, strerror(errno));
}

void save_class_status() {
    std::string text;
    for (auto &kv : D.classes) {
        const Class &c = kv.second;
        // Four fields here, the count read_saved expects when it is not reading printers.
        text += c.name + "\t" + (c.rejecting ? "1" : "0") + "\t" +
                std::to_string((long long)c.reject_time) + "\t" + flat(c.reject_reason) + "\n";
    }
    std::string path = mapped(LP_CSTATUS);
    if (path.empty() || !write_whole(path, text, 0644))
        logmsg("cannot write %s: %s", LP_CSTATUS, strerror(errno));
}

} // namespace lpsched
