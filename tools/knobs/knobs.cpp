// knobs: shows, checks, lists and sets the keywords of lanman.ini for scripts, passing every
// changed keyword to the running control daemon. Built as oldknobs it works on lanman.old with
// the previous release's keyword table and sends nothing (the daemon's key ids are the current
// table's).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/stuple.h"
#ifdef OLDKNOBS
#include "oldtable.h"
#endif

namespace {

// Keys of a section past this count are dropped with a message on stderr, but the listing still
// ends with status 0.
constexpr int kMaxPerSection = 199;
// Serves as both width and precision in flush: a shorter name is padded to 30 columns and a longer
// one is cut there.
constexpr int kNameWidth = 30;

const char *prog = "knobs";

struct Keyword {
    std::string section, key;
};

// "section,keyword", or a keyword alone in the given section.
Keyword split(const char *arg, const std::string &section = "server") {
    // The first comma divides the text: "ozkserver,debug" gives section ozkserver and key debug,
    // while "debug" alone keeps the section passed in.
    const char *comma = strchr(arg, ',');
    if (!comma)
        return {section, arg};
    return {std::string(arg, size_t(comma - arg)), comma + 1};
}

void bad_keyword(const std::string &section, const std::string &key) {
    printf("Bad section: <%s> or keyword: <%s>\n", section.c_str(), key.c_str());
}

bool is_perms(const char *name) {
    size_t n = strlen(name);
    return n >= 5 && strcmp(name + n - 5, "perms") == 0;
}

// A value of the trusted-logon kind is shown to root only.
bool hidden(IniKeyId id) {
    return Ini_is_secret(id) && geteuid() != 0;
}

// Permission keywords are written in octal with a leading 0, so 509 under dirperms becomes "0775";
// other numbers stay decimal. Even a 64-bit octal value, 22 digits plus the prefix and the
// terminator, fits in 32 bytes.
std::string int_text(const char *name, long v) {
    char buf[32];
    if (is_perms(name))
        snprintf(buf, sizeof buf, "0%lo", (unsigned long)v);
    else
        snprintf(buf, sizeof buf, "%ld", v);
    return buf;
}

// A hidden value, an id without a name and a null string come out as the same empty text, so a
// caller can't tell them apart.
std::string value_text(IniKeyId id, bool def) {
    const char *name = Ini_name(id, nullptr, nullptr);
    if (hidden(id) || !name)
        return "";
    // The 0x2000 bit of an id marks a string keyword; without it the integer getters are used.
    if (id & 0x2000) {
        const char *s = def ? Ini_str_def_value(id) : Ini_str_value(id);
        return s ? s : "";
    }
    return int_text(name, def ? Ini_int_def_value(id) : Ini_int_value(id));
}

// The id of "section,keyword", or 0 after the bad-keyword message.
IniKeyId lookup(const char *arg) {
    Keyword k = split(arg);
    IniKeyId id = Ini_mkey(k.section.c_str(), k.key.c_str());
    if (id == 0)
        bad_keyword(k.section, k.key);
    return id;
}

// An unknown keyword gives status 2 here, but 255 in limit and check. The value is printed without
// a line end.
int show(const char *arg, bool def) {
    IniKeyId id = lookup(arg);
    if (id == 0)
        return 2;
    fputs(value_text(id, def).c_str(), stdout);
    return 0;
}

int limit(const char *arg, bool max) {
    IniKeyId id = lookup(arg);
    if (id == 0)
        return 255;
    printf("%d", max ? Ini_int_max_value(id) : Ini_int_min_value(id));
    return 0;
}

// Prints nothing about a rejected value: the answer is the exit status. A missing value argument
// is tested as the empty string.
int check(const char *arg, const char *value) {
    IniKeyId id = lookup(arg);
    if (id == 0)
        return 255;
    return Ini_is_valid_value(id, value ? value : "") == 0 ? 0 : 255;
}

// ---- Listing ------------------------------------------------------------------------------------

struct Listing {
    std::string section;
    std::vector<IniKeyId> keys;
    bool printed_any = false;

    void flush() {
        if (keys.empty())
            return;
        // strcmp orders by byte, so capitals come before small letters: ProductType precedes
        // listenname.
        std::sort(keys.begin(), keys.end(), [](IniKeyId a, IniKeyId b) {
            return strcmp(Ini_name(a, nullptr, nullptr), Ini_name(b, nullptr, nullptr)) < 0;
        });
        if (printed_any)
            putchar('\n');
        printf("[ %s ]\n", section.c_str());
        for (IniKeyId id : keys)
            printf("%-*.*s = %s\n", kNameWidth, kNameWidth, Ini_name(id, nullptr, nullptr),
                   value_text(id, true).c_str());
        keys.clear();
        printed_any = true;
    }
};
Listing listing;

void list_key(IniKeyId id, int) {
    const char *section = nullptr, *key = nullptr;
    if (!Ini_name(id, &section, &key) || !section || !*section || !*key)
        return;
    // A change of section prints the keys collected so far. This relies on the keys of a section
    // arriving together; a section met again later would get a second heading.
    if (listing.section != section) {
        listing.flush();
        listing.section = section;
    }
    if (listing.keys.size() >= size_t(kMaxPerSection)) {
        fprintf(stderr, "Internal error: [ %s ] too big\n", section);
        return;
    }
    listing.keys.push_back(id);
}

int list_all() {
    Ini_set_all_funcs(list_key);
    Ini_call_all_funcs(0);
    listing.flush();
    Ini_set_all_funcs(nullptr);
    return 0;
}

// ---- Setting ------------------------------------------------------------------------------------

int tuple_fd = -1;
std::vector<IniKeyId> changed;
// Set once refuse has printed the message, so that set_all doesn't print it again for the same
// argument.
bool reported;

void note_change(IniKeyId id, int) {
    changed.push_back(id);
}

int refuse(const char *section, const char *key, const char *) {
    bad_keyword(section ? section : "", key ? key : "");
    reported = true;
    return -1;
}

int set_all(int argc, char **argv) {
    Ini_int_value(INI_MAXCLIENTS); // the file is read before any change is noted
#ifndef OLDKNOBS
    tuple_fd = getapipe(4);
#endif
    // Without a pipe no callback is installed, so changed stays empty, nothing is sent and the
    // file is still updated.
    if (tuple_fd >= 0)
        Ini_set_all_funcs(note_change);
    Ini_errfunc(refuse);
    int status = 0;
    std::string section = "server";
    // Walks argv itself, since -s takes many settings but getopt hands over one. With "-v -s a=1"
    // the walk starts at "-s", which has no "=" and is skipped.
    for (int i = 2; i < argc; i++) {
        const char *eq = strchr(argv[i], '=');
        if (!eq)
            continue;
        std::string name(argv[i], size_t(eq - argv[i])), value;
        for (const char *p = eq + 1; *p; p++)
            if (*p != '\n')
                value += *p;
        Keyword k = split(name.c_str(), section);
        // The section carries over to the next argument even if this setting fails:
        // "ozkserver,debug=yes" followed by "debugpat=*" sets both in ozkserver.
        section = k.section;
        reported = false;
        changed.clear();
        if (Ini_sadd(k.section.c_str(), k.key.c_str(), value.c_str()) != 0) {
            if (!reported)
                bad_keyword(k.section, k.key);
            status = 255;
            continue;
        }
        if (Ini_supd(k.section.c_str(), k.key.c_str(), value.c_str()) != 1) {
            printf("Error occured when trying to update lanman.ini\n");
            status = 255;
            continue;
        }
        // The daemon hears of a change only once the file holds it.
        for (IniKeyId id : changed)
            if (ozkstuple(tuple_fd, id) != 0)
                OZK_TRACE("%s: tuple of 0x%x not sent\n", prog, id);
    }
    if (tuple_fd >= 0)
        close(tuple_fd);
    // One failed argument is enough for 255, while a tuple that could not be sent leaves the
    // status alone.
    return status;
}

int usage(const char *name) {
    printf("\nUsage:\n");
    printf("  %s [-v] # turn on debugging for this command\n", name);
    printf("  %s [-v] -g \"section,keyword\"  #display current value of keyword\n", name);
    printf("  %s [-v] -d \"section,keyword\"  #display default value of keyword\n", name);
    printf("  %s [-v] -s \"section,keyword=value\"[ \"section,keyword=value\" ...]\n"
           "\t#set value of keyword\n",
           name);
    printf("  %s [-v] -p  #display default values of all keywords\n", name);
    printf("  %s [-v] -l section,keyword value\n\t#check validity of keyword; returns 0 if valid\n",
           name);
    printf("  %s [-a] section,keyword  #display maximum value of keyword\n", name);
    printf("  %s [-i] section,keyword  #display minimum value of keyword\n", name);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
#ifdef OLDKNOBS
    prog = "oldknobs";
    if (Ini_use_table(old_table, old_table_sections, "lanman.old") != 0) {
        fprintf(stderr, "%s: the previous keyword table cannot be used\n", prog);
        return 255;
    }
#endif
    // Silences getopt's own messages: an unknown option or a missing argument comes back as '?'
    // and is ignored by the default case.
    opterr = 0;
    int c;
    // The first operation returns from inside the loop, so -v has an effect only when it stands
    // before it.
    while ((c = getopt(argc, argv, "g:s:d:l:vpi:a:?")) != -1) {
        switch (c) {
        case 'g':
            return show(optarg, false);
        case 'd':
            return show(optarg, true);
        case 's':
            return set_all(argc, argv);
        case 'p':
            return list_all();
        case 'l':
            // The value is the argument after the keyword.
            return check(optarg, optind < argc ? argv[optind] : nullptr);
        case 'i':
            return limit(optarg, false);
        case 'a':
            return limit(optarg, true);
        case 'v':
            Debug_chgstate(1);
            break;
        default:
            break;
        }
    }
    return usage(argv[0]);
}
