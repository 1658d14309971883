// The lanman.ini keyword table and its API: defaults made once per process, the file read on the
// first value query, lookups by key id, changes with callbacks.
#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/initable.h"
#include "core/util.h"
#include "inipriv.h"

#include <ctype.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

struct IniInt {
    const char *name;
    int32_t min; // -1: no minimum
    int32_t max; // -1: no maximum
    int32_t def;
    int32_t cur;
    IniChangeFunc func;
};

struct IniStr {
    const char *name;
    uint16_t minlen;
    const char *def; // null: no default
    const char *cur; // null: no value
    IniChangeFunc func;
    bool owned;  // cur was allocated by the table
    bool secret; // never shown in a trace
};

struct IniSection {
    const char *name;
    IniInt *ints;
    int nints;
    IniStr *strs;
    int nstrs;
};

#define S(name, minlen, def)                                                                       \
    { name, minlen, def, nullptr, nullptr, false, false }
#define I(name, min, max, def)                                                                     \
    { name, min, max, def, 0, nullptr }

IniInt server_ints[] = {I("maxclients", 1, -1, 100)};
IniStr server_strs[] = {
    S("srvservices", 1, "alerter,netlogon,browser"),
    S("listenname", 0, nullptr),
    S("ProductType", 0, "LanmanNT"),
};

IniStr workstation_strs[] = {S("domain", 1, "domain")};

IniInt ozkserver_ints[] = {
    I("getapipe", 1, 1000, 10),
    I("debugsize", 1, -1, 1024),
    I("stacksize", 12000, -1, 20000),
    I("maxfilesize", 100, 4194303, 20000),
    I("maldebugmin", 1, -1, 2),
    I("malmaxptrs", 10, -1, 500),
    I("malmaxspots", 100, -1, 200),
    I("malcheck", 0, 4, 3),
    I("netmsgwait", 0, -1, 30),
    I("clispooltime", 0, -1, 20),
    I("country", 0, -1, 1),
    I("listenqlen", 1, -1, 3),
    I("Obsolete", 1, -1, 1024),
    I("reserved1", 1, 30, 0),
    I("timex", 0, -1, 0),
    I("smbdumpmax", 48, -1, 512),
    I("LMCompatibilityLevel", 0, 5, 0),
    I("protocol", 0, 65535, 0),
};
IniStr ozkserver_strs[] = {
    S("mapaclblob", 1, "yes"),
    S("listennamechk", 1, "no"),
    S("mapsamblob", 1, "no"),
    S("maplsablob", 1, "no"),
    S("mapregistryblob", 1, "no"),
    S("prebinduxredir", 1, "yes"),
    S("mapchangelogblob", 1, "no"),
    S("anncmailslot", 1, "\\\\*\\MAILSLOT\\LANMAN"),
    S("debug", 1, "no"),
    S("debugdir", 0, nullptr),
    S("debugpat", 1, "*"),
    S("network", 1, "/dev/nb,/dev/nb-dg,0,/dev/nb"),
    S("nethelpfile", 1, "/var/opt/lanman/msgfiles/net.hlp"),
    S("blobdebug", 1, "no"),
    S("malskiplist", 1, "attr.c,inplace.c"),
    S("debugsignal", 1, "no"),
    S("listenextension", 0, ""),
    S("srvstathelpfile", 1, "/var/opt/lanman/msgfiles/srvstat.hlp"),
    S("lptmpdir", 1, nullptr), // computed
    S("lmaddonpath", 1, "/var/opt/lanman/addon/lmaddon"),
    S("netaddonpath", 1, "/var/opt/lanman/addon/networks"),
    S("msgforward", 1, "no"),
    S("lang", 1, "en_US.UTF-8"),
    S("mapshareblob", 1, "yes"),
    S("nativeos", 1, nullptr), // computed
    S("nativelm", 1, "Quorvane Server 4.0 for UNIX Systems"),
    S("secsources", 1, "LSA;Security;Security Accounts Manager;Spooler"),
    S("syssources", 1, "ALERTER;BROWSER;EVENTLOG;NETLOGON;PRINT;SERVER;WORKSTATION"),
    S("appsources", 1, "Replicator"),
    S("microdebug", 1, "no"),
    S("smbdebug", 0, nullptr),
    S("Obsolete", 1, "no"),
    S("reserved2", 1, nullptr),
    S("dll_dir", 1, "/var/opt/lanman/shares/qvu/system32"),
    S("lmgetmsg_path", 1, "netmsg.dll,kernel32.dll,localspl.dll,qvumsg.dll"),
    S("cpipgroup", 1, "no"),
    {"uxredirtrustpw", 4, "KLOV", nullptr, nullptr, false, true},
};

IniInt remoteboot_ints[] = {I("maxthreads", 1, 100, 10)};
IniStr remoteboot_strs[] = {
    S("rpl1", 1, nullptr),          S("rpl2", 1, nullptr),     S("rpl3", 1, nullptr),
    S("rpl4", 1, nullptr),          S("rpl5", 1, nullptr),     S("rpl6", 1, nullptr),
    S("rpl7", 1, nullptr),          S("rpl8", 1, nullptr),     S("rpl9", 1, nullptr),
    S("rpl10", 1, nullptr),         S("rpl11", 1, nullptr),    S("rpl12", 1, nullptr),
    S("rpldir", 1, "rpl"),          S("rplchecksum", 1, "no"), S("rplfiles", 1, "RPLFILES"),
    S("forcedefaultboot", 1, "no"), S("rpllogonkbd", 1, ""),   S("binfiles", 1, ""),
    S("tmpfiles", 1, ""),
};

IniStr fsi_strs[] = {
    S("fsaddonpath", 1, "/var/opt/lanman/addon/fsaddon"),
    S("remotemounts", 0, "nfs"),
    S("fsmap", 0, "unknown:s5,nfs:nfs,sfs:vxfs,cdfs:vxfs"),
    S("fslibpath", 1, "/usr/lib/fs"),
    S("fslibname", 1, "lmfsiops.so"),
    S("fsnosupport", 0, "s5"),
};

IniStr psi_strs[] = {S("psaddonpath", 1, "/var/opt/lanman/addon/psaddon")};

IniStr services_strs[] = {
    S("server", 1, "ozk.ctrl"),
    S("alerter", 1, "ozk.alerter"),
    S("netlogon", 1, "ozk.dmn"),
    S("netrun", 1, "ozk.netrun"),
    S("remoteaccess", 1, ""),
    S("remoteboot", 1, ""),
    S("replicator", 1, "ozk.repl"),
    S("sqlserver", 1, ""),
    S("Obsolete", 1, "ozk.ctrl"),
    S("browser", 1, "ozk.browser"),
    S("ups", 1, ""),
    S("nvalert", 1, "ozk.nvalert"),
    S("snmp", 1, ""),
    S("novell", 1, ""),
    S("wins", 1, "ozk.wins"),
};

IniInt remoteaccess_ints[] = {
    I("authenticatetime", 20, 600, 120),
    I("authenticateretries", 0, 10, 2),
    I("numworkbufs", 4, 26, 12),
    I("sizworkbuf", 1024, 16384, 4400),
    I("autodisconnect", 0, 1000, 20),
    I("callbacktime", 2, 12, 3),
    I("multicastforwardrate", -1, 32767, 5),
    I("maxnames", 0, -1, 12),
    I("maxsessions", 0, -1, 20),
};
IniStr remoteaccess_strs[] = {
    S("raslannets", 4, "net1"),
    S("audit", 2, "authentications"),
    S("remotelisten", 3, "messages"),
    S("enablebroadcast", 2, "no"),
};

#undef S
#undef I

#define N(a) (int)(sizeof(a) / sizeof((a)[0]))
IniSection builtin_secs[] = {
    {"server", server_ints, N(server_ints), server_strs, N(server_strs)},
    {"workstation", nullptr, 0, workstation_strs, N(workstation_strs)},
    {"uidrules", nullptr, 0, nullptr, 0},
    {"netlogon", nullptr, 0, nullptr, 0},
    {"ozkserver", ozkserver_ints, N(ozkserver_ints), ozkserver_strs, N(ozkserver_strs)},
    {"ups", nullptr, 0, nullptr, 0},
    {"replicator", nullptr, 0, nullptr, 0},
    {"remoteboot", remoteboot_ints, N(remoteboot_ints), remoteboot_strs, N(remoteboot_strs)},
    {"fsi", nullptr, 0, fsi_strs, N(fsi_strs)},
    {"psi", nullptr, 0, psi_strs, N(psi_strs)},
    {"version", nullptr, 0, nullptr, 0},
    {"services", nullptr, 0, services_strs, N(services_strs)},
    {"remoteaccess", remoteaccess_ints, N(remoteaccess_ints), remoteaccess_strs,
     N(remoteaccess_strs)},
    {"netrun", nullptr, 0, nullptr, 0},
    {"browser", nullptr, 0, nullptr, 0},
};
#undef N

// The table and file in use: the built-in ones unless Ini_use_table chose others.
IniSection *secs = builtin_secs;
int NSECS = (int)(sizeof builtin_secs / sizeof builtin_secs[0]);
const char *ini_file = "lanman.ini";

constexpr const char *OBSOLETE = "Obsolete";
constexpr const char *DEFAULT_ROOT = "/var/opt/lanman";

const char *const yes_words[] = {"yes", "y", "si", "da", "oui", "nai", "ya"};

bool defaults_ready;
// 0 not read, 1 being read (nested queries answer from the table as it is), 2 read.
int file_state;
// The file as it was read (identity, size, times), and the keys it set.
struct FileMark {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime, ctime;
    bool operator==(const FileMark &o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};
FileMark file_mark;
bool file_marked;
std::vector<IniKeyId> *file_keys; // while the file is applied: the keys it sets
std::vector<IniKeyId> &keys_read = *new std::vector<IniKeyId>;
IniErrFunc err_func;
char lptmpdir[256];
char nativeos[32];
// Serialises the one-time stages in a threaded process; recursive for queries made from inside
// the file stage (the trace reading its keys).
pthread_mutex_t stage_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

inline IniKeyId int_id(int sec, int idx) {
    return (IniKeyId)(0x4000 | (sec << 8) | idx);
}
inline IniKeyId str_id(int sec, int idx) {
    return (IniKeyId)(0x2000 | (sec << 8) | idx);
}

inline IniInt *int_key(IniKeyId id) {
    unsigned sec = (id >> 8) & 0x1F, idx = id & 0xFF;
    if (id == 0 || (id & 0x2000) || sec >= (unsigned)NSECS || idx >= (unsigned)secs[sec].nints)
        return nullptr;
    return &secs[sec].ints[idx];
}

inline IniStr *str_key(IniKeyId id) {
    unsigned sec = (id >> 8) & 0x1F, idx = id & 0xFF;
    if (!(id & 0x2000) || sec >= (unsigned)NSECS || idx >= (unsigned)secs[sec].nstrs)
        return nullptr;
    return &secs[sec].strs[idx];
}

int find_section(const char *name) {
    if (!name)
        return -1;
    for (int s = 0; s < NSECS; s++)
        if (strcasecmp(secs[s].name, name) == 0)
            return s;
    return -1;
}

// Key of one section by name, integer keys first; "Obsolete" is never found.
IniKeyId find_key(int sec, const char *key) {
    if (sec < 0 || !key || strcasecmp(key, OBSOLETE) == 0)
        return 0;
    for (int i = 0; i < secs[sec].nints; i++)
        if (strcasecmp(secs[sec].ints[i].name, key) == 0)
            return int_id(sec, i);
    for (int i = 0; i < secs[sec].nstrs; i++)
        if (strcasecmp(secs[sec].strs[i].name, key) == 0)
            return str_id(sec, i);
    return 0;
}

void stage_enter() {
    if (GetUseThread())
        pthread_mutex_lock(&stage_lock);
}

void stage_leave(bool locked) {
    if (locked)
        pthread_mutex_unlock(&stage_lock);
}

void cut_copy(char *dst, size_t room, const char *src, size_t max) {
    size_t n = strnlen(src, max < room - 1 ? max : room - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Compiled-in paths under "/var/opt/lanman" follow the installation root of this process.
const char *rooted(const char *def) {
    size_t n = strlen(DEFAULT_ROOT);
    if (!def || strncmp(def, DEFAULT_ROOT, n) != 0 || (def[n] != '/' && def[n] != '\0'))
        return def;
    const char *root = getozkpath();
    if (strcmp(root, DEFAULT_ROOT) == 0)
        return def;
    size_t len = strlen(root) + strlen(def + n) + 1;
    char *text = (char *)lmmalloc(len);
    if (!text)
        return def;
    snprintf(text, len, "%s%s", root, def + n);
    return text;
}

// The defaults of [ozkserver] that depend on the machine, for a table that has the key.
void set_computed(const char *key, const char *value) {
    int s = find_section("ozkserver");
    if (IniStr *k = str_key(find_key(s, key)))
        k->def = value;
}

void setup_defaults() {
    bool locked = GetUseThread();
    stage_enter();
    if (!defaults_ready) {
        struct utsname u;
        if (uname(&u) == 0) {
            snprintf(lptmpdir, sizeof lptmpdir, "/var/spool/lp/tmp/%.237s", u.nodename);
            snprintf(nativeos, sizeof nativeos, "UNIX %.9s %.9s", u.release, u.version);
        } else {
            snprintf(lptmpdir, sizeof lptmpdir, "/var/spool/lp/tmp/");
            snprintf(nativeos, sizeof nativeos, "UNIX");
        }
        set_computed("lptmpdir", lptmpdir);
        set_computed("nativeos", nativeos);
        for (int s = 0; s < NSECS; s++) {
            for (int i = 0; i < secs[s].nints; i++)
                secs[s].ints[i].cur = secs[s].ints[i].def;
            for (int i = 0; i < secs[s].nstrs; i++) {
                IniStr *k = &secs[s].strs[i];
                k->def = rooted(k->def);
                k->cur = k->def;
                k->owned = false;
            }
        }
        defaults_ready = true;
    }
    stage_leave(locked);
}

inline void ini_setup() {
    if (__builtin_expect(!defaults_ready, 0))
        setup_defaults();
}

FileMark mark_of(const struct stat &st) {
    return FileMark{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool same_text(const char *a, const char *b);

// A key the file no longer sets goes back to its default.
void restore_default(IniKeyId id) {
    if (IniInt *k = int_key(id)) {
        int32_t old = k->cur;
        k->cur = k->def;
        if (old != k->def && k->func)
            k->func((IniKeyId)(id | 0x4000), -1);
    } else if (IniStr *k = str_key(id)) {
        if (same_text(k->cur, k->def))
            return;
        if (k->owned)
            lmfree((void *)k->cur);
        k->cur = k->def;
        k->owned = false;
        if (k->func)
            k->func(id, -1);
    }
}

// Applies lanman.ini to the table (the whole file; keys of an earlier reading that it no longer
// sets go back to their defaults) and keeps what the file was. The caller holds the stage lock.
void apply_file(bool again) {
    file_state = 1;
    int debug_state = Debug_getstate();
    Fdfuncs_use(1);
    FILE *f = Ini_open();
    if (!f) {
        file_state = again ? 2 : 0;
        return;
    }
    struct stat st;
    file_marked = fstat(fileno(f), &st) == 0;
    if (file_marked)
        file_mark = mark_of(st);
    std::vector<IniKeyId> keys;
    file_keys = &keys;
    char line[INI_LINESIZE], sec[INI_SECSIZE] = "", key[INI_KEYSIZE], val[INI_VALSIZE];
    while (Ini_nextline(f, sec, key, val, line) == 1)
        Ini_sadd(sec, key, val);
    file_keys = nullptr;
    Ini_close(f);
    for (IniKeyId id : keys_read)
        if (std::find(keys.begin(), keys.end(), id) == keys.end())
            restore_default(id);
    keys_read.swap(keys);
    file_state = 2;
    // The trace may have read its keys while the file was half applied.
    if (debug_state == -1)
        Debug_chgstate(-1);
}

void read_file() {
    ini_setup();
    bool locked = GetUseThread();
    stage_enter();
    if (file_state == 0)
        apply_file(false);
    stage_leave(locked);
}

inline void ini_load() {
    if (__builtin_expect(file_state != 2, 0))
        read_file();
}

bool same_text(const char *a, const char *b) {
    return strcasecmp(a ? a : "", b ? b : "") == 0;
}

// The C library's decimal conversion, held to 32 bits.
int32_t decimal(const char *text) {
    long v = strtol(text, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return (int32_t)v;
}

bool int_refused(const IniInt *k, int32_t v) {
    return (k->min != -1 && v < k->min && v != -1) || (k->max != -1 && v > k->max);
}

// The integer forms of lanman.ini: "unlimited", x<hex>, 0<octal>, else decimal.
int32_t int_from_text(const char *text) {
    if (strcasecmp(text, "unlimited") == 0)
        return -1;
    uint32_t v = 0;
    if (text[0] == 'x' || text[0] == 'X') {
        for (const char *p = text + 1;; p++) {
            int d;
            if (*p >= '0' && *p <= '9')
                d = *p - '0';
            else if (*p >= 'a' && *p <= 'f')
                d = *p - 'a' + 10;
            else if (*p >= 'A' && *p <= 'F')
                d = *p - 'A' + 10;
            else
                break;
            v = v * 16 + (uint32_t)d;
        }
        return (int32_t)v;
    }
    if (text[0] == '0') {
        for (const char *p = text + 1; *p >= '0' && *p <= '9'; p++)
            v = v * 8 + (uint32_t)(*p - '0');
        return (int32_t)v;
    }
    return decimal(text);
}

} // namespace

size_t ini_readline(FILE *file, char *buf, size_t size) {
    size_t n = 0;
    while (n + 1 < size) {
        int c = getc_unlocked(file);
        if (c == EOF)
            break;
        buf[n++] = (char)c;
        if (c == '\n')
            break;
    }
    buf[n] = '\0';
    return n;
}

char *ini_trim(char *text) {
    while (*text == ' ' || *text == '\t' || *text == '\n')
        text++;
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\n'))
        text[--n] = '\0';
    return text;
}

int ini_header(char *line, char *name) {
    char *t = ini_trim(line + 1);
    char *close = strchr(t, ']');
    if (close)
        *close = '\0';
    t = ini_trim(t);
    size_t n = strlen(t);
    if (n < 1 || n >= INI_SECSIZE)
        return 0;
    memcpy(name, t, n + 1);
    return 1;
}

extern "C" {

int Ini_recheck(void) {
    ini_setup();
    char path[PATH_MAX];
    struct stat st;
    if ((size_t)snprintf(path, sizeof path, "%s/lanman.ini", getozkpath()) >= sizeof path ||
        stat(path, &st) != 0)
        return 0;
    bool locked = GetUseThread();
    stage_enter();
    int changed = 0;
    if (file_state == 0 || (file_state == 2 && !(file_marked && mark_of(st) == file_mark))) {
        apply_file(file_state == 2);
        changed = 1;
    }
    stage_leave(locked);
    return changed;
}

int Ini_int_value(IniKeyId id) {
    ini_load();
    const IniInt *k = int_key(id);
    return k ? k->cur : 0;
}

const char *Ini_str_value(IniKeyId id) {
    ini_load();
    const IniStr *k = str_key(id);
    return k ? k->cur : nullptr;
}

int Ini_yes_value(IniKeyId id) {
    const char *text = Ini_str_value(id);
    if (!text)
        return 0;
    for (const char *w : yes_words)
        if (strcasecmp(text, w) == 0)
            return 1;
    return 0;
}

int Ini_int_def_value(IniKeyId id) {
    ini_setup();
    const IniInt *k = int_key(id);
    return k ? k->def : 0;
}

int Ini_int_min_value(IniKeyId id) {
    ini_setup();
    const IniInt *k = int_key(id);
    return k ? k->min : 0;
}

int Ini_int_max_value(IniKeyId id) {
    ini_setup();
    const IniInt *k = int_key(id);
    return k ? k->max : 0;
}

const char *Ini_str_def_value(IniKeyId id) {
    ini_setup();
    const IniStr *k = str_key(id);
    return k ? k->def : nullptr;
}

const char *Ini_name(IniKeyId id, const char **section, const char **key) {
    ini_setup();
    const char *name = nullptr;
    if (const IniInt *k = int_key(id))
        name = k->name;
    else if (const IniStr *s = str_key(id))
        name = s->name;
    if (section)
        *section = name ? secs[(id >> 8) & 0x1F].name : nullptr;
    if (key)
        *key = name;
    return name;
}

IniKeyId Ini_mkey(const char *section, const char *key) {
    ini_setup();
    return find_key(find_section(section), key);
}

int Ini_is_valid_section(const char *name) {
    return find_section(name) >= 0;
}

int Ini_is_valid_keyword(const char *name) {
    if (!name)
        return 0;
    for (int s = 0; s < NSECS; s++) {
        for (int i = 0; i < secs[s].nints; i++)
            if (strcasecmp(secs[s].ints[i].name, name) == 0)
                return 1;
        for (int i = 0; i < secs[s].nstrs; i++)
            if (strcasecmp(secs[s].strs[i].name, name) == 0)
                return 1;
    }
    return 0;
}

int Ini_is_valid_value(IniKeyId id, const char *text) {
    ini_setup();
    if (!text)
        text = "";
    if (const IniInt *k = int_key(id)) {
        if (strcasecmp(text, "unlimited") == 0)
            return 0;
        return int_refused(k, decimal(text)) ? -1 : 0;
    }
    if (const IniStr *k = str_key(id))
        return strlen(text) < k->minlen ? -1 : 0;
    return -1;
}

int Ini_is_secret(IniKeyId id) {
    const IniStr *k = str_key(id);
    return k && k->secret;
}

const char *Ini_get_keyword(const char *section, const char *value) {
    ini_load();
    int s = find_section(section);
    if (s < 0 || !value)
        return nullptr;
    for (int i = 0; i < secs[s].nstrs; i++)
        if (secs[s].strs[i].cur && strcmp(secs[s].strs[i].cur, value) == 0)
            return secs[s].strs[i].name;
    return nullptr;
}

int Ini_sec_getall(const char *section, char *buf, int size, int *needed, int skip_empty) {
    ini_load();
    int s = find_section(section);
    if (needed)
        *needed = 0;
    if (s < 0)
        return 0;
    size_t room = (buf && size > 0) ? (size_t)size : 0, used = 0, total = 0;
    char num[16];
    auto put = [&](const char *name, const char *value) {
        size_t nlen = strlen(name), vlen = strlen(value), len = nlen + 1 + vlen + 1;
        total += len;
        if (len > room - used)
            return;
        char *p = buf + used;
        for (size_t i = 0; i < nlen; i++)
            p[i] = (char)toupper((unsigned char)name[i]);
        p[nlen] = '=';
        memcpy(p + nlen + 1, value, vlen + 1);
        used += len;
    };
    for (int i = 0; i < secs[s].nints; i++) {
        snprintf(num, sizeof num, "%d", secs[s].ints[i].cur);
        put(secs[s].ints[i].name, num);
    }
    // A secret (the trusted-logon password) goes to root callers only; others get no entry.
    bool show_secrets = geteuid() == 0;
    for (int i = 0; i < secs[s].nstrs; i++) {
        const char *v = secs[s].strs[i].cur ? secs[s].strs[i].cur : "";
        if ((skip_empty && !*v) || (secs[s].strs[i].secret && !show_secrets))
            continue;
        put(secs[s].strs[i].name, v);
    }
    if (needed)
        *needed = total > INT_MAX ? INT_MAX : (int)total;
    return (int)used;
}

FILE *Ini_open(void) {
    char path[PATH_MAX];
    if ((size_t)snprintf(path, sizeof path, "%s/%s", getozkpath(), ini_file) >= sizeof path)
        return nullptr;
    return fopen(path, "re");
}

void Ini_close(FILE *file) {
    if (file)
        fclose(file);
}

int Ini_nextline(FILE *file, char *sec, char *key, char *val, char *line) {
    if (!file)
        return -1;
    while (ini_readline(file, line, INI_LINESIZE) > 0) {
        char *t = ini_trim(line);
        if (*t == '\0' || *t == ';')
            continue;
        if (*t == '[') {
            ini_header(t, sec);
            continue;
        }
        if (sec[0] == '\0') {
            if (err_func)
                err_func("", t, nullptr);
            continue;
        }
        char *eq = strchr(t, '=');
        if (!eq || eq[1] == '\0')
            continue;
        *eq = '\0';
        char *k = ini_trim(t), *v = ini_trim(eq + 1);
        size_t klen = strlen(k);
        if (klen == 0 || *v == '\0' || klen >= INI_KEYSIZE)
            continue;
        memcpy(key, k, klen + 1);
        cut_copy(val, INI_VALSIZE, v, INI_VALSIZE - 1);
        return 1;
    }
    return -1;
}

int Ini_kadd(IniKeyId id, const char *text) {
    ini_setup();
    if (id == INI_NOKEY)
        return 0;
    if (!text)
        text = "";
    if (IniInt *k = int_key(id)) {
        int32_t v = int_from_text(text);
        if (int_refused(k, v)) {
            OZK_TRACE("Ini_kadd: %s = %s refused\n", k->name, text);
            return -1;
        }
        int32_t old = k->cur;
        k->cur = v;
        if (v != old && k->func)
            k->func((IniKeyId)(id | 0x4000), -1);
        return 0;
    }
    IniStr *k = str_key(id);
    if (!k)
        return -1;
    size_t len = strlen(text);
    if (len > INI_MAXTEXT || len < k->minlen) {
        OZK_TRACE("Ini_kadd: %s = %s refused\n", k->name, k->secret ? "(hidden)" : text);
        return -1;
    }
    if (same_text(k->cur, text))
        return 0;
    char *copy = nullptr;
    if (len > 0 && !(copy = lmstrdup(text)))
        return -1;
    if (k->owned)
        lmfree((void *)k->cur);
    k->cur = copy;
    k->owned = copy != nullptr;
    if (k->func)
        k->func(id, -1);
    return 0;
}

int Ini_sadd(const char *section, const char *key, const char *text) {
    ini_setup();
    int s = find_section(section);
    if (s < 0)
        return -1;
    IniKeyId id = find_key(s, key);
    if (id == 0)
        return err_func ? err_func(section, key, nullptr) : -1;
    if (Ini_kadd(id, text) < 0)
        return err_func ? err_func(section, key, text) : -1;
    if (file_keys)
        file_keys->push_back(id);
    return 0;
}

int Ini_kupd(IniKeyId id, const char *text) {
    const char *section, *key;
    if (!Ini_name(id, &section, &key))
        return -1;
    return Ini_supd(section, key, text);
}

void Ini_errfunc(IniErrFunc func) {
    err_func = func;
}

void Ini_set_func(IniKeyId id, IniChangeFunc func) {
    ini_setup();
    if (IniInt *k = int_key(id))
        k->func = func;
    else if (IniStr *s = str_key(id))
        s->func = func;
}

void Ini_set_all_funcs(IniChangeFunc func) {
    ini_setup();
    for (int s = 0; s < NSECS; s++) {
        for (int i = 0; i < secs[s].nints; i++)
            if (strcmp(secs[s].ints[i].name, OBSOLETE) != 0)
                secs[s].ints[i].func = func;
        for (int i = 0; i < secs[s].nstrs; i++)
            if (strcmp(secs[s].strs[i].name, OBSOLETE) != 0)
                secs[s].strs[i].func = func;
    }
}

// Calls the callback of every key, or only of those that differ from their defaults.
static void call_funcs(int arg, bool changed_only) {
    ini_setup();
    for (int s = 0; s < NSECS; s++) {
        for (int i = 0; i < secs[s].nints; i++) {
            const IniInt *k = &secs[s].ints[i];
            if (k->func && (!changed_only || k->cur != k->def))
                k->func(int_id(s, i), arg);
        }
        for (int i = 0; i < secs[s].nstrs; i++) {
            const IniStr *k = &secs[s].strs[i];
            if (k->func && (!changed_only || !same_text(k->cur, k->def)))
                k->func(str_id(s, i), arg);
        }
    }
}

void Ini_call_funcs(int arg) {
    call_funcs(arg, true);
}

void Ini_call_all_funcs(int arg) {
    call_funcs(arg, false);
}

int Ini_use_table(const IniSectionDef *table, int nsections, const char *file) {
    if (defaults_ready || file_state != 0 || !table || nsections < 1 || nsections > 32 || !file ||
        !*file || strchr(file, '/'))
        return -1;
    for (int s = 0; s < nsections; s++)
        if (!table[s].name || table[s].nints < 0 || table[s].nints > 256 || table[s].nstrs < 0 ||
            table[s].nstrs > 256)
            return -1;
    IniSection *t = (IniSection *)lmcalloc((size_t)nsections, sizeof *t);
    if (!t)
        return -1;
    for (int s = 0; s < nsections; s++) {
        t[s].name = table[s].name;
        t[s].nints = table[s].nints;
        t[s].nstrs = table[s].nstrs;
        t[s].ints = (IniInt *)lmcalloc((size_t)t[s].nints + 1, sizeof(IniInt));
        t[s].strs = (IniStr *)lmcalloc((size_t)t[s].nstrs + 1, sizeof(IniStr));
        if (!t[s].ints || !t[s].strs)
            return -1;
        for (int i = 0; i < t[s].nints; i++) {
            const IniIntDef &d = table[s].ints[i];
            t[s].ints[i] = IniInt{d.name ? d.name : "", d.min, d.max, d.def, 0, nullptr};
        }
        for (int i = 0; i < t[s].nstrs; i++) {
            const IniStrDef &d = table[s].strs[i];
            t[s].strs[i] =
                IniStr{d.name ? d.name : "", d.minlen, d.def, nullptr, nullptr, false, false};
        }
    }
    secs = t;
    NSECS = nsections;
    ini_file = file;
    return 0;
}

const char *ini_file_name() {
    return ini_file;
}

} // extern "C"
