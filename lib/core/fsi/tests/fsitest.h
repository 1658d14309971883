// Shared set-up of the file-system interface tests: lanman.ini with the add-on directory and the
// trace on, a stand-in shared-memory header holding the FileServiceParameters words, and small
// path and attribute helpers.
#pragma once

#include "core/fsi.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "testsupport/support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <sys/stat.h>

namespace fsitest {

// Inline, so that test files linked into one program share a single array, the one
// attach_defaults() points Scnts at.
inline unsigned char header[SCNTS_SIZE];

// off counts bytes, not words, and is not checked against the size of the header.
inline void set_word(uint32_t off, uint32_t v) {
    shm_put32(header + off, v);
}
// Fills an 8-byte field. At most 7 characters are copied over zeroes, so the text is always
// terminated and a longer one is cut.
inline void set_text(uint32_t off, const char *t) {
    memset(header + off, 0, 8);
    memcpy(header + off, t, strnlen(t, 7));
}

// The header with every default, attached as this process's segment.
inline void attach_defaults() {
    // Wipes what a test set before, so special values go in after this call. Words not listed
    // below, such as SC_USEEAS, stay 0.
    memset(header, 0, sizeof header);
    set_word(SC_MAXZEROFILLKB, 50000);
    set_word(SC_MIXEDCASESUPPORT, 1);
    set_word(SC_UNIQUESUFFIXLENGTH, 3);
    set_word(SC_NAMESPACEMAPPING, 3);
    set_word(SC_TRUNCATEDEXTENSIONS, 1);
    set_word(SC_UNIXCLOSECOUNT, 5);
    set_word(SC_UNIXDIRECTORYCHECK, 1);
    set_text(SC_MAPPINGSEPARATOR, "~");
    set_text(SC_EAFILEPREFIX, ".EA@");
    Scnts = header;
    shared_memory_attached = 1;
}

// Takes back both settings in reverse order, so the flag is not up while the pointer is null.
inline void detach() {
    shared_memory_attached = 0;
    Scnts = nullptr;
}

// lanman.ini for this test process (read once, so written before the first Ini call).
inline void write_ini(const std::string &fsi_lines = "") {
    // Parents are created before children. The mkdir results are ignored because a later test in
    // the same process finds the directories already there.
    std::string addon = ozktest::root_path("addon/fsaddon");
    mkdir(ozktest::root_path("addon").c_str(), 0755);
    mkdir(addon.c_str(), 0755);
    mkdir(ozktest::root_path("debug").c_str(), 0755);
    ozktest::write_file(ozktest::root_path("lanman.ini"),
                        "[ozkserver]\ndebug = yes\n[fsi]\nfsaddonpath = " + addon +
                            "\nfslibpath = " + ozktest::root_path("nofslib") + "\n" + fsi_lines);
}

// The ini file must exist before FSI_init(). Extra lines land in the [fsi] section, as it is the
// last one written.
inline void start(const std::string &fsi_lines = "") {
    write_ini(fsi_lines);
    FSI_init();
}

using ozktest::trace_text;

// The tests rely on 0 for an existing object and 1 for one that does not exist but can be created.
inline int resolve(const std::string &path, FSI_pathid *p, int mapmode = 0,
                   const char *mapstart = nullptr) {
    return FSI_getpathid(path.c_str(), mapstart, mapmode, p);
}

// Gives text such as "DOS-a-- 644", or an empty string if the command yields nothing. The path
// stands in single quotes, so it must not contain one.
inline std::string group_and_mode(const std::string &path) {
    std::string cmd = "stat -c '%G %a' '" + path + "'";
    FILE *f = popen(cmd.c_str(), "r");
    char buf[128] = "";
    if (f) {
        if (!fgets(buf, sizeof buf, f))
            buf[0] = '\0';
        pclose(f);
    }
    std::string s(buf);
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// Three attributes give 2 * 2 * 2 = 8 groups, and a single missing one makes this false.
inline bool have_dos_groups() {
    for (const char *g :
         {"DOS----", "DOS---h", "DOS--s-", "DOS--sh", "DOS-a--", "DOS-a-h", "DOS-as-", "DOS-ash"})
        if (!ozktest::have_group(g))
            return false;
    return true;
}

} // namespace fsitest

// A macro rather than a function, because GTEST_SKIP() returns from the function it stands in,
// which has to be the test itself.
#define FSI_REQUIRE_DOS_GROUPS()                                                                   \
    do {                                                                                           \
        if (!fsitest::have_dos_groups())                                                           \
            GTEST_SKIP() << "needs the DOS attribute groups (DOS---- ...)";                        \
    } while (0)
