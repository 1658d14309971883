// Printer drivers: the files under the share "print$" (an upload directory per environment, a
// directory per driver version) and their descriptions under the environment keys; installing,
// listing, reading and deleting them, and the down-level driver of a queue.
#include "srvspool/spjob.h"
#include "srvspool/spool.h"

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/fsi.h"
#include "core/messages.h"
#include "core/util.h"
#include "secstore/eventlog.h"
#include "srvsmb/reqctx.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/srvparam.h"
#include "svc/srvreg.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

namespace {

void le16(unsigned char *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void le32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

const char kWin40[] = "Windows 4.0";
const uint32_t kFixed[4] = {0, 4, 24, 40};
const uint32_t kReadAccess = 0x20019, kAllAccess = 0x2001F;
// Down-level answers carry at most this many dependent files.
const size_t kMaxDownLevelDeps = 20;

struct Driver {
    uint32_t version = 0;
    std::string name, driver, data, config, help, monitor, datatype;
    std::vector<std::string> deps;
    std::string deps_block; // the multi-string as stored, with its terminators
};

struct Version {
    std::string key, directory;
    uint32_t major = 0, minor = 0;
    std::vector<Driver> drivers;
    REGISTRY_HANDLE *hkey = nullptr;
};

struct Versions {
    std::vector<Version> list; // by descending major version, equal ones in load order
    ~Versions() {
        for (Version &v : list)
            if (v.hkey)
                T_RegCloseKey(v.hkey);
    }
};

bool fail(uint32_t err) {
    SetLastError(err);
    return false;
}

uint32_t read_text(REGISTRY_HANDLE *key, const char *name, std::string *out, bool required,
                   bool *ok) {
    char buf[261];
    uint32_t type = 0, size = 260;
    uint32_t rc = T_RegQueryValueEx(key, name, nullptr, &type, buf, &size);
    if (rc != 0) {
        if (required)
            *ok = false;
        return rc;
    }
    if (type != REG_SZ) {
        *ok = false;
        return 13;
    }
    buf[size < 260 ? size : 260] = 0;
    *out = buf;
    return 0;
}

bool read_dword(REGISTRY_HANDLE *key, const char *name, uint32_t *out) {
    uint32_t type = 0, v = 0, size = 4;
    if (T_RegQueryValueEx(key, name, nullptr, &type, &v, &size) != 0 || type != REG_DWORD ||
        size != 4)
        return false;
    *out = v;
    return true;
}

// The names of a multi-string of size bytes; false when its double NUL is not inside them.
bool split_multi(const char *block, uint32_t size, std::vector<std::string> *out) {
    out->clear();
    if (size == 0)
        return true;
    if (size < 2 || block[size - 1] != 0 || block[size - 2] != 0)
        return size == 1 && block[0] == 0;
    for (uint32_t at = 0; at < size && block[at];) {
        size_t n = strnlen(block + at, size - at);
        out->emplace_back(block + at, n);
        at += uint32_t(n) + 1;
    }
    return true;
}

// One driver key; false when it is skipped.
bool load_driver(REGISTRY_HANDLE *vkey, const char *name, Driver *d) {
    REGISTRY_HANDLE *k = nullptr;
    if (T_RegOpenKeyEx(vkey, name, 0, kReadAccess, &k) != 0)
        return false;
    bool ok = true;
    d->name = name;
    read_text(k, "Configuration File", &d->config, true, &ok);
    read_text(k, "Data File", &d->data, true, &ok);
    read_text(k, "Driver", &d->driver, true, &ok);
    read_text(k, "Datatype", &d->datatype, false, &ok);
    read_text(k, "Help File", &d->help, false, &ok);
    read_text(k, "Monitor", &d->monitor, false, &ok);
    char block[261];
    uint32_t type = 0, size = 260;
    if (T_RegQueryValueEx(k, "Dependent Files", nullptr, &type, block, &size) == 0) {
        if (type != REG_MULTI_SZ || size > 260 || !split_multi(block, size, &d->deps))
            ok = false;
        else
            d->deps_block.assign(block, size);
    }
    ok &= read_dword(k, "Version", &d->version);
    T_RegCloseKey(k);
    return ok;
}

void load_drivers(Version *v) {
    if (!v->hkey)
        return;
    for (uint32_t i = 0;; i++) {
        char name[261];
        uint32_t n = 260;
        if (T_RegEnumKeyEx(v->hkey, i, name, &n, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        name[n < 260 ? n : 260] = 0;
        Driver d;
        if (load_driver(v->hkey, name, &d))
            v->drivers.insert(v->drivers.begin(), std::move(d));
    }
}

void insert_version(Versions *vs, Version &&v) {
    auto at = vs->list.begin();
    while (at != vs->list.end() && at->major >= v.major)
        ++at;
    vs->list.insert(at, std::move(v));
}

// The version keys of an environment; false with the last error when there are none.
bool load_versions(const SpoolerEnvironment *env, Versions *vs, bool with_drivers) {
    REGISTRY_HANDLE *drivers = nullptr;
    uint32_t rc = T_RegOpenKeyEx(env->key, "Drivers", 0, kReadAccess, &drivers);
    if (rc != 0)
        return fail(rc);
    for (uint32_t i = 0;; i++) {
        char name[261];
        uint32_t n = 260;
        if (T_RegEnumKeyEx(drivers, i, name, &n, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        name[n < 260 ? n : 260] = 0;
        Version v;
        if (T_RegOpenKeyEx(drivers, name, 0, kReadAccess, &v.hkey) != 0)
            continue;
        bool ok = true;
        ok &= read_text(v.hkey, "Directory", &v.directory, true, &ok) == 0;
        ok &= read_dword(v.hkey, "MajorVersion", &v.major);
        ok &= read_dword(v.hkey, "MinorVersion", &v.minor);
        if (!ok) {
            T_RegCloseKey(v.hkey);
            continue;
        }
        v.key = name;
        if (with_drivers)
            load_drivers(&v);
        insert_version(vs, std::move(v));
    }
    T_RegCloseKey(drivers);
    if (vs->list.empty())
        return fail(2);
    return true;
}

// The version for a requested major version: the exact one, else (unless exact) the first not
// above it.
Version *pick_version(Versions *vs, uint32_t major, bool exact) {
    Version *below = nullptr;
    for (Version &v : vs->list) {
        if (v.major == major)
            return &v;
        if (!exact && !below && v.major <= major)
            below = &v;
    }
    return below;
}

const Driver *find_driver(const Version &v, const char *name) {
    for (const Driver &d : v.drivers)
        if (d.name == name)
            return &d;
    return nullptr;
}

const char *environment_name(const char *env) {
    return env && *env ? env : SPOOLER_DEFAULT_ENVIRONMENT;
}

SpoolerEnvironment *lookup_environment(const char *env) {
    SpoolerEnvironment *e = SpoolerFindEnvironment(environment_name(env));
    if (!e)
        SetLastError(1805);
    return e;
}

bool access_ok(uint32_t desired) {
    char user[300];
    if (!SpoolerAccessCheck(0, desired, SpoolerCallerName(user, sizeof user), "/print", nullptr,
                            nullptr, nullptr))
        return fail(5);
    return true;
}

bool mixed_case() {
    return srv_param(SC_MIXEDCASESUPPORT, 0) != 0;
}

void lower(std::string *s) {
    for (char &c : *s)
        c = char(tolower(static_cast<unsigned char>(c)));
}

// "\\SERVER\print$\ENV\VERSION\"
std::string unc_prefix(const SpoolerGlobals *g, const SpoolerEnvironment *e, const Version &v) {
    return g->server_name + "\\" + g->driver_share + "\\" + e->directory + "\\" + v.directory +
           "\\";
}

// A name a client gives for one file: one path component.
bool file_component(const char *s) {
    if (!s || !*s || strcmp(s, ".") == 0 || strcmp(s, "..") == 0)
        return false;
    return !strpbrk(s, "/\\");
}

// ---- DRIVER_INFO packing ----------------------------------------------------------------------

struct Strings {
    std::string path, data, config, help;
    std::vector<std::string> deps;
};

Strings unc_strings(const Driver &d, const std::string &p) {
    Strings s;
    s.path = p + d.driver;
    s.data = p + d.data;
    s.config = d.config.empty() ? "" : p + d.config;
    s.help = d.help.empty() ? "" : p + d.help;
    for (const std::string &f : d.deps)
        s.deps.push_back(p + f);
    return s;
}

uint64_t text(const std::string &s) {
    return SpoolerStringSize(s.c_str());
}

uint64_t info_size(const Driver &d, const std::string &p, const char *env, uint32_t level) {
    if (level == 1)
        return kFixed[1] + text(d.name);
    Strings s = unc_strings(d, p);
    uint64_t n = kFixed[level] + text(d.name) + SpoolerStringSize(env) + text(s.path) +
                 text(s.data) + text(s.config);
    if (level == 3) {
        if (!s.help.empty())
            n += text(s.help);
        if (!d.monitor.empty())
            n += text(d.monitor);
        if (!d.datatype.empty())
            n += text(d.datatype);
        if (!s.deps.empty()) {
            for (const std::string &f : s.deps)
                n += text(f);
            n += 2;
        }
    }
    return n;
}

const char *or_null(const std::string &s) {
    return s.empty() ? nullptr : s.c_str();
}

unsigned char *pack_info(const Driver &d, const std::string &p, const char *env, uint32_t level,
                         unsigned char *at, unsigned char *end, const unsigned char *floor) {
    memset(at, 0, kFixed[level]);
    if (level == 1) {
        const char *s[] = {d.name.c_str()};
        static const int offsets[] = {0, -1};
        return SpoolerPackStrings(s, at, offsets, end, floor);
    }
    Strings u = unc_strings(d, p);
    const char *s[] = {d.name.c_str(),     env,
                       u.path.c_str(),     u.data.c_str(),
                       or_null(u.config),  or_null(u.help),
                       or_null(d.monitor), or_null(d.datatype)};
    static const int offsets2[] = {4, 8, 12, 16, 20, -1};
    static const int offsets3[] = {4, 8, 12, 16, 20, 24, 32, 36, -1};
    if (!(end = SpoolerPackStrings(s, at, level == 2 ? offsets2 : offsets3, end, floor)))
        return nullptr;
    if (level == 3 && !u.deps.empty()) {
        std::vector<std::vector<uint16_t>> wide;
        uint64_t bytes = 2;
        for (const std::string &f : u.deps) {
            std::vector<uint16_t> w(f.size() + 1);
            uint32_t n = 0;
            if (MbsCharToUnicodeString(f.c_str(), w.data(), uint32_t(2 * w.size()), &n) != 0) {
                SetLastError(122);
                return nullptr;
            }
            w.resize(n / 2);
            bytes += 2 * w.size() + 2;
            wide.push_back(std::move(w));
        }
        end -= reinterpret_cast<uintptr_t>(end) & 1;
        if (end < floor || uint64_t(end - floor) < bytes) {
            SetLastError(122);
            return nullptr;
        }
        end -= bytes;
        unsigned char *q = end;
        for (const auto &w : wide) {
            for (uint16_t c : w) {
                le16(q, c);
                q += 2;
            }
            le16(q, 0);
            q += 2;
        }
        le16(q, 0);
        le32(at + 28, uint32_t(end - at));
    }
    le32(at, d.version);
    return end;
}

// ---- Installing ---------------------------------------------------------------------------------

uid_t caller_uid() {
    SmbRequest *req = srv_curreq();
    SUBJECT_CONTEXT *subj = req && req->session ? subject_of(req) : nullptr;
    return subj && subj->Token ? uid_t(subj->Token->Uid) : geteuid();
}

bool exists_dir(const std::string &path) {
    FSI_pathid pid;
    return FSI_getpathid(path.c_str(), FSI_nullstr, 0, &pid) >= 0 && pid.xs.valid &&
           S_ISDIR(pid.xs.st.st_mode);
}

// Creates a directory with mode 0775, the caller's user and the group of no DOS attributes.
bool make_dir(const std::string &path) {
    FSI_pathid pid;
    int result = 0;
    if (FSI_getpathid(path.c_str(), FSI_nullstr, 0, &pid) < 0 ||
        FSI_mkdir(&pid, 0775, caller_uid(), atr_to_grp(0), &result) != 0)
        return false;
    // The process's umask must not narrow the mode the directory is meant to have.
    FSI_pathid again;
    if (FSI_getpathid(path.c_str(), FSI_nullstr, 0, &again) >= 0)
        FSI_chmod(&again, 0775);
    return true;
}

// The upload directory of an environment, made when missing; the case found is kept.
bool upload_directory(const SpoolerGlobals *g, SpoolerEnvironment *e, std::string *out) {
    std::string stored = e->directory, upper = stored, low = stored;
    for (char &c : upper)
        c = char(toupper(static_cast<unsigned char>(c)));
    lower(&low);
    for (const std::string *d : {&stored, &upper, &low})
        if (exists_dir(g->driver_root + "/" + *d)) {
            e->directory = *d;
            *out = g->driver_root + "/" + *d;
            return true;
        }
    *out = g->driver_root + "/" + stored;
    return make_dir(*out) || fail(5);
}

// The version of a driver file: its file version's high 32 bits when the file is a 32-bit NT
// image whose file and product versions differ there, else 0.
uint32_t file_version(const std::string &path) {
    void *data = nullptr;
    uint32_t size = 0;
    if (LoadResourceSized(path.c_str(), 16, 0, 0, &data, &size) != 0 || !data)
        return 0;
    const auto *r = static_cast<const unsigned char *>(data);
    uint32_t version = 0;
    // VS_VERSIONINFO: three words, "VS_VERSION_INFO" in UTF-16, then the fixed information at
    // the next 4-byte boundary (offset 40), 52 bytes starting with its signature.
    const uint32_t at = 40;
    if (size >= at + 52 && get32(r + at) == 0xFEEF04BDu) {
        uint32_t file_ms = get32(r + at + 8), product_ms = get32(r + at + 16);
        uint32_t os = get32(r + at + 32);
        if (os == 0x40004 && product_ms != file_ms)
            version = file_ms;
    }
    lmfree(data);
    return version;
}

bool write_text(REGISTRY_HANDLE *k, const char *name, const std::string &v, uint32_t *first) {
    uint32_t rc = T_RegSetValueEx(k, name, 0, REG_SZ, v.c_str(), uint32_t(v.size() + 1));
    if (rc && !*first)
        *first = rc;
    return rc == 0;
}

// Makes the version directory and, when it had to be made, the version's key.
bool prepare_version(const SpoolerGlobals *g, const SpoolerEnvironment *e,
                     const std::string &upload, Version *v) {
    std::string dir = upload + "/" + v->directory;
    if (exists_dir(dir))
        return true;
    if (!make_dir(dir))
        return fail(5);
    std::string path = g->environments_key + "\\" + e->name + "\\Drivers\\" + v->key;
    REGISTRY_HANDLE *k = nullptr;
    uint32_t rc = T_RegCreateKeyEx(srvreg_hklm(), path.c_str(), 0, nullptr, 0, kAllAccess, nullptr,
                                   &k, nullptr);
    if (rc != 0)
        return fail(rc);
    uint32_t first = 0;
    write_text(k, "Directory", v->directory, &first);
    for (auto [name, value] : {std::pair{"MajorVersion", v->major}, {"MinorVersion", v->minor}}) {
        uint32_t r = T_RegSetValueEx(k, name, 0, REG_DWORD, &value, 4);
        if (r && !first)
            first = r;
    }
    if (v->hkey)
        T_RegCloseKey(v->hkey);
    v->hkey = k;
    return first == 0 || fail(first);
}

// Moves the uploaded files into the version directory: a missing or older destination is
// replaced (a failed copy is ignored), and every upload that exists is deleted.
void install_files(const std::string &upload, const std::string &version_dir,
                   const std::vector<std::string> &files) {
    for (const std::string &f : files) {
        std::string src = upload + "/" + f, dst = version_dir + "/" + f;
        FSI_pathid s, d;
        if (FSI_getpathid(src.c_str(), FSI_nullstr, 0, &s) < 0 || !s.xs.valid)
            continue;
        if (FSI_getpathid(dst.c_str(), FSI_nullstr, 0, &d) >= 0) {
            bool older = !d.xs.valid || d.xs.st.st_mtime_ < s.xs.st.st_mtime_;
            if (older && FSI_copyfile(&s, &d, 3, 0) == 0) {
                FSI_pathid copied;
                if (FSI_getpathid(dst.c_str(), FSI_nullstr, 0, &copied) >= 0) {
                    const time_t times[2] = {s.xs.st.st_atime_, s.xs.st.st_mtime_};
                    FSI_utime(&copied, times);
                    FSI_chown(&copied, s.xs.st.st_uid, s.xs.st.st_gid);
                }
            }
        }
        FSI_pathid again;
        if (FSI_getpathid(src.c_str(), FSI_nullstr, 0, &again) >= 0 && again.xs.valid)
            FSI_delete(&again);
    }
}

// Raises "ChangeID" of every printer that uses the driver.
uint32_t bump_change_ids(const char *driver) {
    SpoolerGlobals *g = SpoolerGetGlobals();
    if (!g || !g->printers_key)
        return 0;
    for (uint32_t i = 0;; i++) {
        char name[13];
        uint32_t n = sizeof name;
        if (T_RegEnumKeyEx(g->printers_key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != 0)
            return 0;
        REGISTRY_HANDLE *k = nullptr;
        if (T_RegOpenKeyEx(g->printers_key, name, 0, kAllAccess, &k) != 0)
            continue;
        std::string uses;
        bool ok = true;
        if (read_text(k, "Printer Driver", &uses, true, &ok) == 0 && ok && uses == driver) {
            uint32_t id = 0;
            if (!read_dword(k, "ChangeID", &id))
                id = 0;
            id++;
            uint32_t rc = T_RegSetValueEx(k, "ChangeID", 0, REG_DWORD, &id, 4);
            if (rc) {
                T_RegCloseKey(k);
                return rc;
            }
        }
        T_RegCloseKey(k);
    }
}

bool driver_in_use(const char *driver) {
    SpoolerGlobals *g = SpoolerGetGlobals();
    if (!g || !g->printers_key)
        return false;
    for (uint32_t i = 0;; i++) {
        char name[13];
        uint32_t n = sizeof name;
        if (T_RegEnumKeyEx(g->printers_key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != 0)
            return false;
        REGISTRY_HANDLE *k = nullptr;
        if (T_RegOpenKeyEx(g->printers_key, name, 0, kReadAccess, &k) != 0)
            continue;
        std::string uses;
        bool ok = true;
        bool same = read_text(k, "Printer Driver", &uses, true, &ok) == 0 && ok && uses == driver;
        T_RegCloseKey(k);
        if (same)
            return true;
    }
}

// The printer's "Printer Driver" value, or false with 1797.
bool printer_driver_name(const char *printer, std::string *out) {
    SpoolerGlobals *g = SpoolerGetGlobals();
    REGISTRY_HANDLE *k = nullptr;
    if (!g || !g->printers_key || !printer || !*printer ||
        T_RegOpenKeyEx(g->printers_key, printer, 0, kReadAccess, &k) != 0)
        return fail(1797);
    bool ok = true;
    uint32_t rc = read_text(k, "Printer Driver", out, true, &ok);
    T_RegCloseKey(k);
    if (rc || !ok || out->empty())
        return fail(1797);
    return true;
}

char *copy(const std::string &s) {
    return lmstrdup(s.c_str());
}

} // namespace

int SpoolerGetDriverDirectory(const char *server, const char *environment, uint32_t level,
                              unsigned char *buffer, uint32_t size, uint32_t *needed) {
    (void)level; // level 1, checked by the manager
    SpoolerGlobals *g = SpoolerGetGlobals();
    if (!g)
        return fail(1906);
    if (!SpoolerIsLocalServer(server, g))
        return 0;
    SpoolerEnvironment *e = lookup_environment(environment);
    if (!e || !access_ok(0x2))
        return 0;
    std::string upload;
    try {
        std::string unc = g->server_name + "\\" + g->driver_share + "\\" + e->directory;
        uint64_t need = SpoolerStringSize(unc.c_str());
        *needed = uint32_t(need);
        if (!buffer || size < need)
            return fail(122);
        if (!upload_directory(g, e, &upload))
            return 0;
        unc = g->server_name + "\\" + g->driver_share + "\\" + e->directory;
        std::vector<uint16_t> w(unc.size() + 1);
        uint32_t bytes = 0;
        if (MbsCharToUnicodeString(unc.c_str(), w.data(), uint32_t(2 * w.size()), &bytes) != 0 ||
            bytes + 2 > size)
            return fail(87);
        for (uint32_t k = 0; k < bytes / 2; k++)
            le16(buffer + 2 * k, w[k]);
        le16(buffer + bytes, 0);
    } catch (...) {
        return fail(14);
    }
    return 1;
}

int SpoolerAddPrinterDriver(const char *server, uint32_t level, const SpoolerDriverInfo *info) {
    SpoolerGlobals *g = SpoolerGetGlobals();
    if (!g)
        return fail(1906);
    if (!SpoolerIsLocalServer(server, g))
        return 0;
    if (level != 2 && level != 3)
        return fail(124);
    const char *env_name = environment_name(info->environment);
    // Every file name is one path component and the driver name a key name: nothing is read,
    // copied or deleted outside the upload and version directories.
    if (!info->name || !*info->name || strchr(info->name, '\\') || strlen(info->name) > 259)
        return fail(87);
    std::vector<std::string> deps;
    if (level == 3 && info->dependent_files) {
        // The stubs hand the multi-string as one block ending with an empty name.
        for (const char *p = info->dependent_files; *p; p += strlen(p) + 1)
            deps.emplace_back(p);
    }
    {
        std::vector<const char *> names = {info->driver_path, info->data_file, info->config_file};
        if (level == 3 && info->help_file && *info->help_file)
            names.push_back(info->help_file);
        for (const std::string &d : deps)
            names.push_back(d.c_str());
        for (const char *n : names)
            if (!file_component(n) || strlen(n) > 259)
                return fail(87);
    }
    if (level == 3 && info->default_datatype && *info->default_datatype &&
        strcmp(env_name, kWin40) != 0 && strcmp(info->default_datatype, "RAW") != 0)
        return fail(1804);
    if (!access_ok(0x1))
        return 0;
    SpoolerEnvironment *e = lookup_environment(env_name);
    if (!e)
        return 0;
    uint32_t rc = 0;
    try {
        bool mixed = mixed_case();
        // The upload directory in the case it has on disk; the client's file names are lower
        // case there unless the server keeps mixed case.
        std::string upload;
        if (!upload_directory(g, e, &upload))
            return 0;
        std::string driver_file = info->driver_path;
        if (!mixed)
            lower(&driver_file);
        uint32_t version = 0;
        if (strcmp(env_name, kWin40) != 0)
            version = file_version(upload + "/" + driver_file);
        Versions vs;
        if (!load_versions(e, &vs, false))
            vs.list.clear();
        Version *v = pick_version(&vs, version, true);
        if (!v) {
            Version n;
            n.key = "Version-" + std::to_string(version);
            n.directory = std::to_string(version);
            n.major = version;
            insert_version(&vs, std::move(n));
            v = pick_version(&vs, version, true);
        }
        if (!prepare_version(g, e, upload, v))
            return 0;
        // The file list: driver, data and configuration file, then help and dependent files.
        std::vector<std::string> files = {info->driver_path, info->data_file, info->config_file};
        Driver d;
        d.name = info->name;
        d.version = version;
        if (level == 3) {
            d.help = info->help_file ? info->help_file : "";
            d.monitor = info->monitor ? info->monitor : "";
            d.datatype = info->default_datatype ? info->default_datatype : "";
            if (!d.help.empty())
                files.push_back(d.help);
        }
        for (std::string &f : files)
            if (!mixed)
                lower(&f);
        for (std::string dep : deps) {
            if (!mixed)
                lower(&dep);
            bool seen = false;
            for (const std::string &f : files)
                seen |= f == dep;
            if (!seen)
                files.push_back(dep);
            d.deps.push_back(dep);
        }
        if (!mixed)
            lower(&d.help);
        install_files(upload, upload + "/" + v->directory, files);

        // The description under the version key.
        bool replaced = false;
        if (!v->hkey) {
            rc = 2; // a version directory made outside the spooler has no key
        } else {
            REGISTRY_HANDLE *k = nullptr;
            uint32_t disp = 0;
            rc = T_RegCreateKeyEx(v->hkey, d.name.c_str(), 0, nullptr, 0, kAllAccess, nullptr, &k,
                                  &disp);
            if (rc == 0) {
                replaced = disp == 2; // opened, not created
                uint32_t first = 0;
                write_text(k, "Configuration File", files[2], &first);
                write_text(k, "Data File", files[1], &first);
                write_text(k, "Datatype", d.datatype, &first);
                std::string block;
                for (const std::string &f : d.deps)
                    block += f + '\0';
                block += '\0';
                if (d.deps.empty())
                    block.assign(2, '\0');
                uint32_t r = T_RegSetValueEx(k, "Dependent Files", 0, REG_MULTI_SZ, block.data(),
                                             uint32_t(block.size()));
                if (r && !first)
                    first = r;
                write_text(k, "Driver", files[0], &first);
                write_text(k, "Help File", d.help, &first);
                write_text(k, "Monitor", d.monitor, &first);
                r = T_RegSetValueEx(k, "Version", 0, REG_DWORD, &version, 4);
                if (r && !first)
                    first = r;
                T_RegCloseKey(k);
                rc = first;
            }
        }
        if (rc == 0 && replaced)
            rc = bump_change_ids(d.name.c_str());
        WriteSystemPrintLog(2, 0x80000014, d.name.c_str(), env_name, v->key.c_str(),
                            files[0].c_str(), files[1].c_str(), files[2].c_str(), (char *)nullptr);
    } catch (...) {
        return fail(14);
    }
    return rc == 0 || fail(rc);
}

int SpoolerEnumPrinterDrivers(const char *server, const char *environment, uint32_t level,
                              unsigned char *buffer, uint32_t size, uint32_t *needed,
                              uint32_t *returned) {
    *needed = *returned = 0;
    SpoolerGlobals *g = SpoolerGetGlobals();
    if (!g)
        return fail(1906);
    if (!SpoolerIsLocalServer(server, g) || !access_ok(0x2))
        return 0;
    if (level < 1 || level > 3)
        return fail(124);
    const char *env_name = environment_name(environment);
    // The parked answer is the one built for this level and environment.
    SpoolerCacheKey key = {level, env_name, 0, 0};
    if (size) {
        uint32_t saved = GetLastError();
        SetLastError(123);
        if (SpoolerCacheFetch(nullptr, SPOOLER_CACHE_DRIVERS, &key, size, buffer, needed, returned))
            return 1;
        if (GetLastError() == 122)
            return 0;
        SetLastError(saved);
    }
    SpoolerEnvironment *e = lookup_environment(env_name);
    if (!e)
        return 0;
    try {
        // An environment without any version yet has no drivers to list.
        Versions vs;
        if (!load_versions(e, &vs, true))
            vs.list.clear();
        uint64_t need = 0;
        uint32_t count = 0;
        for (const Version &v : vs.list) {
            std::string p = unc_prefix(g, e, v);
            for (const Driver &d : v.drivers) {
                need += info_size(d, p, env_name, level);
                count++;
            }
        }
        if (need > 0xFFFFFFFFu)
            return fail(14);
        *needed = uint32_t(need);
        unsigned char *out = buffer;
        bool fits = (buffer || need == 0) && size >= need;
        if (!fits && !SpoolerCacheStore(nullptr, SPOOLER_CACHE_DRIVERS, &key, uint32_t(need), &out))
            return fail(122);
        unsigned char *end = out + need;
        const unsigned char *floor = out + uint64_t(count) * kFixed[level];
        uint32_t i = 0;
        for (const Version &v : vs.list) {
            std::string p = unc_prefix(g, e, v);
            for (const Driver &d : v.drivers) {
                if (!(end = pack_info(d, p, env_name, level, out + i * kFixed[level], end, floor)))
                    return fail(122);
                i++;
            }
        }
        if (!fits) {
            SpoolerCacheSetCount(nullptr, SPOOLER_CACHE_DRIVERS, &key, count);
            return fail(122);
        }
        *returned = count;
    } catch (...) {
        return fail(14);
    }
    return 1;
}

int SpoolerGetPrinterDriver(SpoolerHandle *h, const char *environment, uint32_t level,
                            unsigned char *buffer, uint32_t size, uint32_t *needed,
                            uint32_t client_major, uint32_t client_minor) {
    *needed = 0;
    if (client_major == 0xFFFFFFFFu && client_minor == 0xFFFFFFFFu)
        client_major = 2;
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    if (level < 1 || level > 3)
        return fail(124);
    SpoolerGlobals *g = SpoolerGetGlobals();
    try {
        std::string driver;
        if (!printer_driver_name(h->printer->name.c_str(), &driver))
            return 0;
        const char *env_name = environment_name(environment);
        SpoolerEnvironment *e = lookup_environment(env_name);
        if (!e)
            return 0;
        // Every handle, opened with a server prefix or not, gets the same lookup.
        Versions vs;
        if (!load_versions(e, &vs, false))
            return fail(1797);
        Version *v = pick_version(&vs, client_major, false);
        Driver d;
        if (!v || !load_driver(v->hkey, driver.c_str(), &d))
            return fail(1797);
        std::string p = unc_prefix(g, e, *v);
        uint64_t need = info_size(d, p, env_name, level);
        *needed = uint32_t(need);
        if (!buffer || size < need)
            return fail(122);
        if (!pack_info(d, p, env_name, level, buffer, buffer + need, buffer + kFixed[level]))
            return 0;
    } catch (...) {
        return fail(14);
    }
    return 1;
}

int SpoolerDeletePrinterDriver(const char *server, const char *environment, const char *driver) {
    SpoolerGlobals *g = SpoolerGetGlobals();
    const char *env_name = environment_name(environment);
    if (!g)
        return fail(1906);
    if (!SpoolerIsLocalServer(server, g))
        return 0;
    if (!driver || !*driver || strchr(driver, '\\'))
        return fail(87);
    if (!access_ok(0x1))
        return 0;
    SpoolerEnvironment *e = lookup_environment(env_name);
    if (!e)
        return 0;
    try {
        Versions vs;
        if (!load_versions(e, &vs, true))
            return fail(1797);
        bool known = false;
        for (const Version &v : vs.list)
            known |= find_driver(v, driver) != nullptr;
        if (!known)
            return fail(1797);
        if (driver_in_use(driver))
            return fail(3001);
        std::string base = g->environments_key + "\\" + e->name + "\\Drivers\\";
        uint32_t rc = 0;
        for (const Version &v : vs.list) {
            if (!find_driver(v, driver)) {
                rc = 0;
                continue;
            }
            REGISTRY_HANDLE *k = nullptr;
            rc = T_RegOpenKeyEx(srvreg_hklm(), (base + v.key).c_str(), 0, kAllAccess, &k);
            if (rc == 0) {
                rc = T_RegDeleteKey(k, driver);
                T_RegCloseKey(k);
            }
        }
        return rc == 0 || fail(rc);
    } catch (...) {
        return fail(14);
    }
}

int SpoolerGetDownLevelDriver(const char *printer, SpoolerDriverCopy **out, char **directory) {
    *out = nullptr;
    *directory = nullptr;
    SpoolerGlobals *g = SpoolerGetGlobals();
    SpoolerEnvironment *e = SpoolerFindEnvironment(kWin40);
    if (!g || !e)
        return fail(1805);
    try {
        std::string driver;
        if (!printer_driver_name(printer, &driver))
            return 0;
        Versions vs;
        if (!load_versions(e, &vs, false))
            return fail(1797);
        Version *v = pick_version(&vs, 0, false);
        Driver d;
        if (!v || !load_driver(v->hkey, driver.c_str(), &d))
            return fail(1797);
        const Version &first = vs.list.front();
        std::string unc =
            g->server_name + "\\" + g->driver_share + "\\" + e->directory + "\\" + first.directory;
        auto *c = static_cast<SpoolerDriverCopy *>(lmcalloc(1, sizeof(SpoolerDriverCopy)));
        if (!c)
            return fail(14);
        c->version = 0;
        c->driver_name = copy(d.name);
        c->data_file = copy(d.data);
        c->monitor = copy(d.monitor);
        c->driver_file = copy(d.driver);
        c->datatype = copy(d.datatype);
        c->help_file = copy(d.help);
        c->config_file = copy(d.config);
        bool ok = c->driver_name && c->data_file && c->monitor && c->driver_file && c->datatype &&
                  c->help_file && c->config_file;
        if (!d.deps.empty()) {
            c->deps_block = static_cast<char *>(lmmalloc(d.deps_block.size() + 1));
            ok &= c->deps_block != nullptr;
            if (c->deps_block) {
                memcpy(c->deps_block, d.deps_block.data(), d.deps_block.size());
                c->deps_block[d.deps_block.size()] = 0;
                for (const char *p = c->deps_block; *p && c->dependents < kMaxDownLevelDeps &&
                                                    p < c->deps_block + d.deps_block.size();
                     p += strlen(p) + 1)
                    c->dependent[c->dependents++] = p;
            }
        }
        char *dir = copy(unc);
        if (!ok || !dir) {
            lmfree(dir);
            SpoolerFreeDriverCopy(c, nullptr);
            return fail(14);
        }
        *out = c;
        *directory = dir;
    } catch (...) {
        return fail(14);
    }
    return 1;
}

void SpoolerFreeDriverCopy(SpoolerDriverCopy *c, char *directory) {
    if (c) {
        for (char *s : {c->driver_name, c->data_file, c->monitor, c->driver_file, c->datatype,
                        c->help_file, c->config_file, c->deps_block})
            lmfree(s);
        lmfree(c);
    }
    lmfree(directory);
}
