// Printer drivers over the spooler bed and a scratch print$ tree of driver files made by
// tests/bed/pever.py: the version an install picks, the directories and copies it makes, the
// registry it writes, the DRIVER_INFO levels, the result cache, deletion, the driver directory
// and the down-level driver; file names that would leave the tree are refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "sp_bed.h"
#include "srvfake.h"
#include "srvspool/spjob.h"
#include "srvspool/spmgr.h"
#include "srvspool/spool.h"

// The print events the workers write, recorded in place of the event log's writer.
struct Event {
    uint16_t type;
    uint32_t id;
    // The texts passed after the event id, in call order.
    std::vector<std::string> strings;
};
// The list grows across tests, so a test that reads it clears it first.
std::vector<Event> events;

// Takes the name and C linkage of the event writer the workers call, so their events land in the
// list above.
extern "C" void WriteSystemPrintLog(uint16_t type, uint32_t event_id, ...) {
    Event e{type, event_id, {}};
    va_list ap;
    va_start(ap, event_id);
    // The argument list has no count: a null pointer ends it, and every caller must pass one.
    while (const char *s = va_arg(ap, const char *))
        e.strings.emplace_back(s);
    va_end(ap);
    events.push_back(e);
}

namespace {

namespace fs = std::filesystem;

// Relative to HKLM and without a trailing backslash, so callers add the separator themselves.
const char kEnvs[] = "System\\CurrentControlSet\\Control\\Print\\Environments";

// Reads a little-endian word. The top byte is widened before the shift so that it cannot run into
// the sign bit of an int. The caller must keep at + 3 inside the buffer.
uint32_t u32(const std::vector<unsigned char> &b, size_t at) {
    return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}
// Reads one UTF-16 string of a packed answer. The field holds an offset counted from the start of
// the entry, not of the buffer, and zero means that there is no string. With entry 0 and field 4,
// the word at byte 4 says where the text starts.
std::string str(const std::vector<unsigned char> &b, size_t entry, size_t field) {
    uint32_t off = u32(b, entry + field);
    if (!off)
        return "(absent)";
    std::string s;
    // Stops at the terminator or at the end of the buffer, and keeps the low byte of each
    // character.
    for (size_t at = entry + off; at + 1 < b.size() && (b[at] || b[at + 1]); at += 2)
        s += char(b[at]);
    return s;
}
// Like str, but for a list of strings that ends with an empty one. The list must end within the
// buffer. A zero offset gives an empty vector.
std::vector<std::string> multi(const std::vector<unsigned char> &b, size_t entry, size_t field) {
    std::vector<std::string> out;
    uint32_t off = u32(b, entry + field);
    if (!off)
        return out;
    size_t at = entry + off;
    while (b[at] || b[at + 1]) {
        std::string s;
        for (; b[at] || b[at + 1]; at += 2)
            s += char(b[at]);
        out.push_back(s);
        // Steps over the terminator of this string; if two more zero bytes follow, the list is
        // done.
        at += 2;
    }
    return out;
}

// Deletes a key with everything below it, subkeys first. A key that does not exist is not an
// error, so it can run before the first install.
void wipe_key(REGISTRY_HANDLE *parent, const std::string &name) {
    REGISTRY_HANDLE *k = nullptr;
    if (T_RegOpenKeyEx(parent, name.c_str(), 0, REG_KEY_ALL_ACCESS, &k) != 0)
        return;
    for (;;) {
        // One byte more than the length passed in, to leave room for the terminator written at
        // sub[n].
        char sub[261];
        uint32_t n = 260;
        // Index 0 each time: the subkey wiped in the last pass is gone and the next one has taken
        // its place.
        if (T_RegEnumKeyEx(k, 0, sub, &n, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        sub[n] = 0;
        wipe_key(k, sub);
    }
    // The key's own handle is closed before the key is deleted through its parent.
    T_RegCloseKey(k);
    T_RegDeleteKey(parent, name.c_str());
}

// Turns a registry value into text so that one comparison covers every type. "(no key)" and "(no
// value)" tell a missing key from a missing value, and an empty string means that the value exists
// and is empty.
std::string reg_text(const std::string &path, const char *value) {
    REGISTRY_HANDLE *k = nullptr;
    if (T_RegOpenKeyEx(srvreg_hklm(), path.c_str(), 0, 0x20019, &k) != 0)
        return "(no key)";
    char buf[600] = {};
    // One byte is held back, so the zeroed buffer always ends in a terminator.
    uint32_t type = 0, size = sizeof buf - 1;
    uint32_t rc = T_RegQueryValueEx(k, value, nullptr, &type, buf, &size);
    T_RegCloseKey(k);
    if (rc)
        return "(no value)";
    if (type == REG_DWORD)
        return std::to_string(buf[0] | buf[1] << 8);
    // The length is passed on because the text contains zeros. A list of "dep.dll" and "ui.dll"
    // reads "dep.dll|ui.dll||": one bar ends each name and the last one ends the list.
    if (type == REG_MULTI_SZ) {
        std::string s(buf, size);
        for (char &c : s)
            if (!c)
                c = '|';
        return s;
    }
    return buf;
}

// Adds to the bed a second environment and an empty upload directory for each environment. Every
// test starts without installed drivers and without registry keys for Q1 and Q2.
struct SpDriver : spbed::Bed {
    FakeRequest fr;
    // nt and w40 are where clients drop their files; an install moves them into a numbered
    // directory below, such as nt + "/2".
    std::string root, nt, w40;
    // This hides the base function of the same name, so the base one has to be called explicitly,
    // and first, since the lines below need its registry and spooler globals.
    static void SetUpTestSuite() {
        spbed::Bed::SetUpTestSuite();
        // The local file system only: no add-on file-system libraries.
        std::string none = ozktest::fresh_dir("fsaddon");
        Ini_kadd(INI_FSADDONPATH, none.c_str());
        Ini_kadd(INI_FSLIBPATH, (none + "/nolib").c_str());
        // Runs after both paths are set, so that it starts with those settings.
        FSI_init();
        // A "Windows 4.0" environment beside the bed's one, known to the spooler.
        std::string env = std::string(kEnvs) + "\\Windows 4.0";
        spbed::make_key(env);
        ASSERT_EQ(QvuRegSetString(srvreg_hklm(), env.c_str(), "Directory", "WIN40"), 0u);
        // SpoolerInitialize has already run, so the environment is linked in by hand at the head
        // of the list. The entry and its open key belong to the globals from here on and are not
        // freed by the suite.
        auto *e = new SpoolerEnvironment{};
        e->name = "Windows 4.0";
        e->directory = "WIN40";
        ASSERT_EQ(T_RegOpenKeyEx(srvreg_hklm(), env.c_str(), 0, 0x20019, &e->key), 0u);
        e->next = SpoolerGetGlobals()->environments;
        SpoolerGetGlobals()->environments = e;
    }
    void SetUp() override {
        spbed::Bed::SetUp();
        root = SpoolerGetGlobals()->driver_root;
        nt = root + "/W32X86";
        w40 = root + "/WIN40";
        // Files of an earlier test would count as uploads or as installed copies, so both trees
        // start empty.
        fs::remove_all(nt);
        fs::remove_all(w40);
        fs::create_directories(nt);
        fs::create_directories(w40);
        for (const char *env : {"Windows NT x86", "Windows 4.0"}) {
            std::string e = std::string(kEnvs) + "\\" + env;
            REGISTRY_HANDLE *k = nullptr;
            ASSERT_EQ(T_RegOpenKeyEx(srvreg_hklm(), e.c_str(), 0, REG_KEY_ALL_ACCESS, &k), 0u);
            wipe_key(k, "Drivers"); // as installed: no "Drivers" key until a driver is added
            T_RegCloseKey(k);
        }
        // This drops the "Printer Driver" and "ChangeID" values that an earlier test left on the
        // two printers.
        wipe_key(SpoolerGetGlobals()->printers_key, "Q1");
        wipe_key(SpoolerGetGlobals()->printers_key, "Q2");
        spbed::add_queue({"Q1", {"P1"}});
    }
    void TearDown() override {
        // The result cache hangs on the fake session. It is freed here and the pointer cleared
        // before fr itself is destroyed.
        lmfree(fr.ses.spoolcache);
        fr.ses.spoolcache = nullptr;
        spbed::Bed::TearDown();
    }
    // A driver file with a version resource (file OS, high words of file and product version).
    void pe(const std::string &path, uint32_t os, uint32_t file_ms, uint32_t product_ms,
            int cut = -1) {
        // The path stands in single quotes on the shell command line, so it must not contain one
        // itself.
        std::string cmd = "/usr/bin/python3 " PEVER_PY " '" + path + "' " + std::to_string(os) +
                          " " + std::to_string(file_ms) + " " + std::to_string(product_ms);
        // A negative cut leaves the argument out and the file whole.
        if (cut >= 0)
            cmd += " " + std::to_string(cut);
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    // Each file holds its own name, so a test can tell an uploaded file from one it wrote with
    // other contents.
    void upload(const std::string &dir, const std::vector<std::string> &names) {
        for (const std::string &n : names)
            ASSERT_TRUE(ozktest::write_file(dir + "/" + n, "contents of " + n));
    }
    // Installs a driver with fixed data and configuration files. deps is a list of zero-terminated
    // names closed by an empty one; a literal such as "dep.dll\0" gets its closing zero from the
    // compiler.
    int add(const char *env, const char *name, const char *driver, const char *deps = nullptr,
            uint32_t level = 3) {
        SpoolerDriverInfo d = {0,        name,    env,  driver,  "data.dat",
                               "ui.dll", nullptr, deps, nullptr, nullptr};
        // Cleared so that an error shown by a failing test comes from this call.
        SetLastError(0);
        return SpoolerAddPrinterDriver(nullptr, level, &d);
    }
    // For "Version-2" of the NT environment the path ends in "\Windows NT x86\Drivers\Version-2";
    // the drivers are subkeys of it.
    std::string version_key(const char *env, const char *version) {
        return std::string(kEnvs) + "\\" + env + "\\Drivers\\" + version;
    }
    // Makes a printer use a driver by writing its registry key directly, creating the key if
    // needed. This is enough for Q2, which has no queue behind it.
    void use_driver(const char *printer, const char *driver) {
        REGISTRY_HANDLE *k = nullptr;
        ASSERT_EQ(T_RegCreateKeyEx(SpoolerGetGlobals()->printers_key, printer, 0, nullptr, 0,
                                   REG_KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  0u);
        // The size counts the terminator.
        ASSERT_EQ(
            T_RegSetValueEx(k, "Printer Driver", 0, REG_SZ, driver, uint32_t(strlen(driver) + 1)),
            0u);
        T_RegCloseKey(k);
    }
};

// The version an NT driver file installs under, the directories made and the files moved.
TEST_F(SpDriver, InstallPicksTheVersionOfTheFile) {
    // The file version's high word is 2 and the product version's is 4. They differ, so the driver
    // installs under 2, the file's number.
    pe(nt + "/drv.dll", 0x40004, 2, 4);
    upload(nt, {"data.dat", "ui.dll", "dep.dll"});
    events.clear();
    // "ui.dll" is both the configuration file and a dependent file. It stays in the dependent list
    // although it is moved only once.
    ASSERT_EQ(add(nullptr, "HP Two", "DRV.DLL", "dep.dll\0ui.dll\0"), 1) << GetLastError();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 0x80000014u);
    EXPECT_EQ(events[0].type, 2);
    // The event carries the driver name, the environment, the version key and the three main
    // files; the dependent file "dep.dll" is not among them.
    EXPECT_EQ(events[0].strings, (std::vector<std::string>{"HP Two", "Windows NT x86", "Version-2",
                                                           "drv.dll", "data.dat", "ui.dll"}));
    std::string key = version_key("Windows NT x86", "Version-2");
    EXPECT_EQ(reg_text(key, "Directory"), "2");
    EXPECT_EQ(reg_text(key, "MajorVersion"), "2");
    EXPECT_EQ(reg_text(key, "MinorVersion"), "0");
    EXPECT_EQ(reg_text(key + "\\HP Two", "Driver"), "drv.dll"); // lower case: no mixed case
    EXPECT_EQ(reg_text(key + "\\HP Two", "Version"), "2");
    EXPECT_EQ(reg_text(key + "\\HP Two", "Dependent Files"), "dep.dll|ui.dll||");
    // A help file passed as null is stored as an empty value, not left out.
    EXPECT_EQ(reg_text(key + "\\HP Two", "Help File"), "");
    // The files are moved, not copied: each is in the version directory and gone from the upload
    // directory.
    for (const char *f : {"drv.dll", "data.dat", "ui.dll", "dep.dll"}) {
        EXPECT_TRUE(fs::exists(nt + "/2/" + f)) << f;
        EXPECT_FALSE(fs::exists(nt + "/" + f)) << f;
    }
    struct stat st {};
    ASSERT_EQ(stat((nt + "/2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0775u);

    // Equal file and product versions, another OS, no resource, a cut resource: version 0.
    struct Case {
        uint32_t os, file_ms, product_ms;
        int cut;
    } cases[] = {{0x40004, 3, 3, -1}, {0x10001, 2, 4, -1}, {0x40004, 2, 4, 60}};
    int i = 0;
    for (const Case &c : cases) {
        // The file is made again for each case because the previous install moved it away.
        pe(nt + "/drv.dll", c.os, c.file_ms, c.product_ms, c.cut);
        upload(nt, {"data.dat", "ui.dll"});
        std::string name = "Zero " + std::to_string(i++);
        ASSERT_EQ(add(nullptr, name.c_str(), "drv.dll"), 1);
        EXPECT_EQ(reg_text(version_key("Windows NT x86", "Version-0") + "\\" + name, "Version"),
                  "0")
            << name;
    }
    upload(nt, {"drv.dll", "data.dat", "ui.dll"}); // not a PE image at all
    ASSERT_EQ(add(nullptr, "Not PE", "drv.dll"), 1);
    EXPECT_EQ(reg_text(version_key("Windows NT x86", "Version-0") + "\\Not PE", "Version"), "0");

    // Windows 4.0 drivers are version 0 whatever their files say.
    pe(w40 + "/drv.dll", 0x40004, 2, 4);
    // The same numbers gave version 2 in the NT environment, so the difference comes from the
    // environment alone.
    upload(w40, {"data.dat", "ui.dll"});
    ASSERT_EQ(add("Windows 4.0", "HP Two", "drv.dll"), 1);
    EXPECT_EQ(reg_text(version_key("Windows 4.0", "Version-0") + "\\HP Two", "Version"), "0");
    EXPECT_TRUE(fs::exists(w40 + "/0/drv.dll"));
}

// With MixedCaseSupport set, the names keep the case the client gave them.
TEST_F(SpDriver, MixedCaseNamesAreKept) {
    // With a local block as the shared segment, the switch can be set for this test only.
    std::vector<unsigned char> segment(8192, 0);
    unsigned char *saved = Scnts;
    Scnts = segment.data();
    shm_put32(Scnts + SC_MIXEDCASESUPPORT, 1);
    upload(nt, {"DRV.DLL", "data.dat", "ui.dll"});
    int ok = add(nullptr, "HP", "DRV.DLL");
    // Restored before the first ASSERT, which could otherwise return with Scnts pointing at the
    // destroyed block.
    Scnts = saved;
    ASSERT_EQ(ok, 1) << GetLastError();
    EXPECT_EQ(reg_text(version_key("Windows NT x86", "Version-0") + "\\HP", "Driver"), "DRV.DLL");
    EXPECT_TRUE(fs::exists(nt + "/0/DRV.DLL"));
    // The first test sent the same "DRV.DLL" without the switch and got a lower-case name.
    EXPECT_FALSE(fs::exists(nt + "/0/drv.dll"));
}

// Installs the same driver three times to show which copy wins when the version directory already
// holds a file, and what happens when an upload is absent.
TEST_F(SpDriver, CopyKeepsNewerDestinationsAndDeletesUploads) {
    upload(nt, {"drv.dll", "data.dat", "ui.dll"});
    ASSERT_EQ(add(nullptr, "HP", "drv.dll"), 1) << GetLastError();
    // A newer file in the version directory stays; the older upload goes all the same.
    ASSERT_TRUE(ozktest::write_file(nt + "/0/data.dat", "newer"));
    upload(nt, {"drv.dll", "data.dat", "ui.dll"});
    // Sets access and modification time to 1000 seconds after the epoch, well before the installed
    // copy was written.
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, (nt + "/data.dat").c_str(), old, 0);
    ASSERT_EQ(add(nullptr, "HP", "drv.dll"), 1);
    EXPECT_EQ(ozktest::read_file(nt + "/0/data.dat"), "newer");
    EXPECT_FALSE(fs::exists(nt + "/data.dat"));
    // A missing upload leaves the installed file as it is.
    upload(nt, {"drv.dll"});
    // The data and configuration files are missing from this upload, yet the install succeeds with
    // the copies already in place.
    ASSERT_EQ(add(nullptr, "HP", "drv.dll"), 1);
    EXPECT_EQ(ozktest::read_file(nt + "/0/ui.dll"), "contents of ui.dll");
}

// Replacing a driver raises "ChangeID" of the printers that use it, and only theirs.
TEST_F(SpDriver, ReplaceBumpsChangeIdsOfItsPrinters) {
    // Only Q1 uses the driver that is replaced; Q2 is there to show that other printers are left
    // alone.
    use_driver("Q1", "HP");
    use_driver("Q2", "Other");
    upload(nt, {"drv.dll", "data.dat", "ui.dll"});
    ASSERT_EQ(add(nullptr, "HP", "drv.dll"), 1);
    std::string printers = "System\\CurrentControlSet\\Control\\Print\\Printers\\";
    EXPECT_EQ(reg_text(printers + "Q1", "ChangeID"), "(no value)"); // a new driver: no bump
    ASSERT_EQ(add(nullptr, "HP", "drv.dll"), 1);
    ASSERT_EQ(add(nullptr, "HP", "drv.dll"), 1);
    // Three installs are one new driver and two replacements, so the count is 2.
    EXPECT_EQ(reg_text(printers + "Q1", "ChangeID"), "2");
    EXPECT_EQ(reg_text(printers + "Q2", "ChangeID"), "(no value)");
}

// Sends each bad name once as the data file and once as a dependent file, expecting 87 every time,
// and then checks that neither the disk nor the registry has changed.
TEST_F(SpDriver, FileNamesThatLeaveTheTreeAreRefused) {
    struct stat before {
    }, after{};
    ASSERT_EQ(stat("/etc/passwd", &before), 0);
    upload(nt, {"drv.dll", "data.dat", "ui.dll"});
    const std::string overlong(300, 'f');
    // Covers climbing paths, both kinds of separator, the two dot names, an empty name and one of
    // 300 characters.
    const char *bad[] = {"../../../../etc/passwd", "a/b", "a\\b", "..", ".", "", overlong.c_str()};
    for (const char *b : bad) {
        SpoolerDriverInfo d = {0,        "HP",    nullptr, "drv.dll", b,
                               "ui.dll", nullptr, nullptr, nullptr,   nullptr};
        EXPECT_EQ(SpoolerAddPrinterDriver(nullptr, 3, &d), 0) << b;
        EXPECT_EQ(GetLastError(), 87u) << b;
        d.data_file = "data.dat";
        // An empty first name would simply end the list, so ".." takes its place. The result is
        // the bad name, then "x", then the closing zero that c_str supplies.
        std::string deps = std::string(b[0] ? b : "..") + '\0' + "x" + '\0';
        d.dependent_files = deps.c_str();
        EXPECT_EQ(SpoolerAddPrinterDriver(nullptr, 3, &d), 0) << "dependent " << b;
        EXPECT_EQ(GetLastError(), 87u) << "dependent " << b;
    }
    // The driver name becomes a registry key, so a backslash in it would add a level; it is
    // refused like a bad file name.
    SpoolerDriverInfo key = {0,        "HP\\Evil", nullptr, "drv.dll", "data.dat",
                             "ui.dll", nullptr,    nullptr, nullptr,   nullptr};
    EXPECT_EQ(SpoolerAddPrinterDriver(nullptr, 3, &key), 0);
    EXPECT_EQ(GetLastError(), 87u);
    ASSERT_EQ(stat("/etc/passwd", &after), 0);
    // Modification time and size are compared with those taken before the loop, as the first bad
    // name points at this file.
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_TRUE(fs::exists(nt + "/drv.dll")); // nothing was copied or deleted
    // The refusals came before any version key was made.
    EXPECT_EQ(reg_text(version_key("Windows NT x86", "Version-0"), "Directory"), "(no key)");
    // The datatype rule and the access check.
    SpoolerDriverInfo emf = {0,        "HP",    nullptr, "drv.dll", "data.dat",
                             "ui.dll", nullptr, nullptr, nullptr,   "EMF"};
    EXPECT_EQ(SpoolerAddPrinterDriver(nullptr, 3, &emf), 0);
    EXPECT_EQ(GetLastError(), 1804u);
    spbed::access.administer = false;
    EXPECT_EQ(add(nullptr, "HP", "drv.dll"), 0);
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_EQ(add("Windows 95", "HP", "drv.dll"), 0);
    EXPECT_EQ(GetLastError(), 5u); // access comes before the environment
    spbed::access.administer = true;
    EXPECT_EQ(add("Windows 95", "HP", "drv.dll"), 0);
    EXPECT_EQ(GetLastError(), 1805u);
}

// DRIVER_INFO levels: sizes against the packed bytes, the fields of a bare level-3 entry, and
// GetPrinterDriver2's version pick for a client of version -1.
TEST_F(SpDriver, InfoLevelsAndVersionPick) {
    // Two rounds install "HP" as version 2 and then as version 3; the plain file uploaded after
    // the loop adds version 0.
    for (auto [fms, pms] : {std::pair{2u, 4u}, {3u, 4u}}) {
        pe(nt + "/drv.dll", 0x40004, fms, pms);
        upload(nt, {"data.dat", "ui.dll"});
        ASSERT_EQ(add(nullptr, "HP", "drv.dll"), 1);
    }
    upload(nt, {"drv.dll", "data.dat", "ui.dll"});
    ASSERT_EQ(add(nullptr, "HP", "drv.dll"), 1); // version 0
    use_driver("Q1", "HP");
    SpoolerDefaults defs = {nullptr, nullptr, 0, 0x8};
    SpoolerContextHandle *ctx = nullptr;
    ASSERT_EQ(SpoolerOpenPrinter("Q1", &defs, nullptr, 0, &ctx), 1);
    const std::string p = SpoolerGetGlobals()->server_name + "\\print$\\W32X86\\2\\";
    const uint32_t P = uint32_t(p.size());
    uint32_t needed = 0;
    std::vector<unsigned char> b(2048, 0xEE);
    // ~0u is the client version -1. The answer is version 2 although 3 is installed too.
    ASSERT_EQ(SpoolerGetPrinterDriver(ctx->handle, nullptr, 3, b.data(), 2048, &needed, ~0u, ~0u),
              1);
    // 40 + 2 (S + 0 + 0 + 0 + 0): S = 3P + driver + data + configuration + name + environment + 5.
    uint32_t S = 3 * P + 7 + 8 + 6 + 2 + 14 + 5;
    EXPECT_EQ(needed, 40 + 2 * S);
    EXPECT_EQ(u32(b, 0), 2u);
    EXPECT_EQ(str(b, 0, 4), "HP");
    EXPECT_EQ(str(b, 0, 8), "Windows NT x86");
    EXPECT_EQ(str(b, 0, 12), p + "drv.dll");
    EXPECT_EQ(str(b, 0, 16), p + "data.dat");
    EXPECT_EQ(str(b, 0, 20), p + "ui.dll");
    // add passed null for these four optional fields, so their offsets stay zero and they take no
    // string space.
    for (size_t f : {24, 28, 32, 36})
        EXPECT_EQ(u32(b, f), 0u) << "field at " << f;
    for (uint32_t level : {1u, 2u}) {
        ASSERT_EQ(
            SpoolerGetPrinterDriver(ctx->handle, nullptr, level, b.data(), 2048, &needed, 2, 0), 1);
        // Level 1 is a single offset and "HP" with its terminator: 4 + 6 = 10 bytes. Level 2 has
        // the same strings as level 3 behind a fixed part of 24 bytes instead of 40.
        EXPECT_EQ(needed, level == 1 ? 4 + 2 * 3 : 24 + 2 * S);
    }
    // An exact client version wins; version 1 falls to 0; no driver for the printer: 1797.
    ASSERT_EQ(SpoolerGetPrinterDriver(ctx->handle, nullptr, 2, b.data(), 2048, &needed, 3, 0), 1);
    EXPECT_EQ(u32(b, 0), 3u);
    ASSERT_EQ(SpoolerGetPrinterDriver(ctx->handle, nullptr, 2, b.data(), 2048, &needed, 1, 0), 1);
    EXPECT_EQ(u32(b, 0), 0u);
    // needed still holds the size from the call before, so this buffer is exactly one byte too
    // small.
    EXPECT_EQ(SpoolerGetPrinterDriver(ctx->handle, nullptr, 2, b.data(), needed - 1, &needed, 1, 0),
              0);
    EXPECT_EQ(GetLastError(), 122u);
    use_driver("Q1", "Unknown");
    EXPECT_EQ(SpoolerGetPrinterDriver(ctx->handle, nullptr, 2, b.data(), 2048, &needed, 1, 0), 0);
    EXPECT_EQ(GetLastError(), 1797u);
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
}

// A first call with too small a buffer reports the size, and the retry must get the answer that
// size was computed for, even if a driver was installed in between.
TEST_F(SpDriver, EnumRetryGetsTheAnswerOfTheFirstCall) {
    // Both start at 7 so that the zeros below must have been written by the call.
    uint32_t none = 7, count = 7;
    ASSERT_EQ(SpoolerEnumPrinterDrivers(nullptr, nullptr, 3, nullptr, 0, &none, &count), 1);
    EXPECT_EQ(none, 0u); // no version yet: no drivers
    EXPECT_EQ(count, 0u);
    upload(nt, {"drv.dll", "data.dat", "ui.dll", "dep.dll"});
    ASSERT_EQ(add(nullptr, "HP", "drv.dll", "dep.dll\0"), 1);
    uint32_t needed = 0, returned = 0;
    unsigned char small[16];
    EXPECT_EQ(SpoolerEnumPrinterDrivers(nullptr, nullptr, 3, small, 16, &needed, &returned), 0);
    EXPECT_EQ(GetLastError(), 122u);
    upload(nt, {"drv.dll", "data.dat", "ui.dll"});
    ASSERT_EQ(add(nullptr, "Later", "drv.dll"), 1);
    // Sized exactly by the first call; an answer that included "Later" would not fit.
    std::vector<unsigned char> b(needed);
    ASSERT_EQ(SpoolerEnumPrinterDrivers(nullptr, nullptr, 3, b.data(), needed, &needed, &returned),
              1);
    ASSERT_EQ(returned, 1u); // built by the first call, before "Later" was added
    EXPECT_EQ(str(b, 0, 4), "HP");
    const std::string p = SpoolerGetGlobals()->server_name + "\\print$\\W32X86\\0\\";
    // Dependent files come back as full share paths, not as the bare names that were stored.
    EXPECT_EQ(multi(b, 0, 28), std::vector<std::string>{p + "dep.dll"});
    b.assign(4096, 0);
    // A call at another level with a large buffer sees both drivers, "Later" included.
    ASSERT_EQ(SpoolerEnumPrinterDrivers(nullptr, nullptr, 1, b.data(), 4096, &needed, &returned),
              1);
    EXPECT_EQ(returned, 2u);
    // Two entries of 4 bytes, plus "HP" in 6 bytes and "Later" in 12, each with its terminator: 26
    // in all.
    EXPECT_EQ(needed, 4 + 6 + 4 + 12u);
}

// A printer that names the driver blocks its deletion with 3001. Once no printer does, only the
// registry entry is removed.
TEST_F(SpDriver, DeleteRefusesADriverInUse) {
    upload(nt, {"drv.dll", "data.dat", "ui.dll"});
    ASSERT_EQ(add(nullptr, "HP", "drv.dll"), 1);
    use_driver("Q1", "HP");
    std::string key = version_key("Windows NT x86", "Version-0") + "\\HP";
    EXPECT_EQ(SpoolerDeletePrinterDriver(nullptr, nullptr, "HP"), 0);
    EXPECT_EQ(GetLastError(), 3001u);
    EXPECT_EQ(reg_text(key, "Driver"), "drv.dll");
    // Q1 now names another driver, which releases "HP" even though "Other" was never installed.
    use_driver("Q1", "Other");
    EXPECT_EQ(SpoolerDeletePrinterDriver(nullptr, nullptr, "HP"), 1);
    EXPECT_EQ(reg_text(key, "Driver"), "(no key)");
    EXPECT_TRUE(fs::exists(nt + "/0/drv.dll")); // files stay
    // A second delete finds nothing and gives 1797, while an empty name is a bad parameter (87)
    // and a foreign server name gives 123.
    EXPECT_EQ(SpoolerDeletePrinterDriver(nullptr, nullptr, "HP"), 0);
    EXPECT_EQ(GetLastError(), 1797u);
    EXPECT_EQ(SpoolerDeletePrinterDriver(nullptr, nullptr, ""), 0);
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_EQ(SpoolerDeletePrinterDriver("\\\\ELSEWHERE", nullptr, "HP"), 0);
    EXPECT_EQ(GetLastError(), 123u);
}

// Asks for the directory while it is missing: a call refused for its buffer size must not create
// it, and the first successful one must.
TEST_F(SpDriver, DriverDirectoryIsMadeOnce) {
    fs::remove_all(nt);
    const std::string unc = SpoolerGetGlobals()->server_name + "\\print$\\W32X86";
    uint32_t needed = 0;
    std::vector<unsigned char> b(512, 0xEE);
    EXPECT_EQ(SpoolerGetDriverDirectory(nullptr, nullptr, 1, b.data(), 4, &needed), 0);
    EXPECT_EQ(GetLastError(), 122u);
    // Two bytes per character, terminator included.
    EXPECT_EQ(needed, 2 * (unc.size() + 1));
    EXPECT_FALSE(fs::exists(nt));
    ASSERT_EQ(SpoolerGetDriverDirectory(nullptr, nullptr, 1, b.data(), 512, &needed), 1);
    std::string got;
    for (size_t at = 0; b[at] || b[at + 1]; at += 2)
        got += char(b[at]);
    EXPECT_EQ(got, unc);
    struct stat st {};
    ASSERT_EQ(stat(nt.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The directory made here gets the same mode as the version directories of an install.
    EXPECT_EQ(st.st_mode & 0777, 0775u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_gid, atr_to_grp(0));
    spbed::access.administer = false; // enumerate access is enough
    // The directory exists by now, and asking again still succeeds.
    EXPECT_EQ(SpoolerGetDriverDirectory(nullptr, nullptr, 1, b.data(), 512, &needed), 1);
    EXPECT_EQ(SpoolerGetDriverDirectory(nullptr, "Windows 95", 1, b.data(), 512, &needed), 0);
    EXPECT_EQ(GetLastError(), 1805u);
}

// The down-level driver of a queue: version 0 of "Windows 4.0", at most 20 dependent files.
TEST_F(SpDriver, DownLevelDriver) {
    std::string deps;
    std::vector<std::string> names;
    // Two names more than the limit, so that the cut can be seen.
    for (int i = 0; i < 22; i++) {
        names.push_back("d" + std::to_string(i) + ".dll");
        // Each name brings its own terminator, and c_str adds the empty one that ends the list.
        deps += names.back() + '\0';
    }
    upload(w40, {"drv.dll", "data.dat", "ui.dll"});
    upload(w40, names);
    ASSERT_EQ(add("Windows 4.0", "HP", "drv.dll", deps.c_str()), 1);
    SpoolerDriverCopy *c = nullptr;
    char *dir = nullptr;
    // Q1 names no driver yet, so the lookup fails with 1797 although "HP" is installed.
    EXPECT_EQ(SpoolerGetDownLevelDriver("Q1", &c, &dir), 0);
    EXPECT_EQ(GetLastError(), 1797u);
    use_driver("Q1", "HP");
    ASSERT_EQ(SpoolerGetDownLevelDriver("Q1", &c, &dir), 1);
    EXPECT_EQ(c->version, 0);
    EXPECT_STREQ(c->driver_name, "HP");
    EXPECT_STREQ(c->driver_file, "drv.dll");
    EXPECT_STREQ(c->data_file, "data.dat");
    EXPECT_STREQ(c->config_file, "ui.dll");
    // The directory is the share path of version 0, without a trailing backslash or file name.
    EXPECT_EQ(std::string(dir), SpoolerGetGlobals()->server_name + "\\print$\\WIN40\\0");
    // Of the 22 names the first 20 are kept, in the order given.
    ASSERT_EQ(c->dependents, 20);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(c->dependent[i], names[size_t(i)]);
    // The copy and the directory string are released together by this one call.
    SpoolerFreeDriverCopy(c, dir);
}

} // namespace
