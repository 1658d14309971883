// Add-on modules: which files of the directory load (in the order readdir gives), modules
// without the entry, a veto of event 2, the context word in and outside a task, paths too long
// for the buffer; and setlimits. Every scenario runs in a child: loading happens once a process.
#include "svc/lmaddon.h"

#include "tasks/task.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

struct Note {
    std::string module; // file name without the directory
    int event;
    uintptr_t context;
};
static std::vector<Note> Notes;

// Called by the fixture modules for every call they get.
extern "C" __attribute__((visibility("default"))) void addon_note(const char *path, int event,
                                                                  uintptr_t context) {
    std::string p = path ? path : "";
    size_t slash = p.rfind('/');
    Notes.push_back({slash == std::string::npos ? p : p.substr(slash + 1), event, context});
}

namespace {

std::string fixture(const char *kind) {
    return ozktest::read_file(std::string(ADDON_DIR) + "/addon_" + kind + ".so");
}

void put(const std::string &dir, const std::string &name, const std::string &data,
         mode_t mode = 0755) {
    ASSERT_TRUE(ozktest::write_file(dir + "/" + name, data, mode));
    chmod((dir + "/" + name).c_str(), mode);
}

// Names of the directory in readdir order.
std::vector<std::string> order(const std::string &dir) {
    std::vector<std::string> v;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *de = d ? readdir(d) : nullptr)
        if (strcmp(de->d_name, ".") && strcmp(de->d_name, ".."))
            v.push_back(de->d_name);
    if (d)
        closedir(d);
    return v;
}

bool ends_so(const std::string &n) {
    return n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0;
}

void use_dir(const std::string &dir) {
    ASSERT_TRUE(ozktest::write_file(ozktest::root_path("lanman.ini"),
                                    "[ozkserver]\nlmaddonpath = " + dir + "\n"));
}

std::vector<std::string> modules_of(int event) {
    std::vector<std::string> v;
    for (const Note &n : Notes)
        if (n.event == event)
            v.push_back(n.module);
    return v;
}

// Runs the scenario in a child; its assertions count there.
void in_child(void (*fn)()) {
    int st = ozktest::run_in_child([fn] {
        fn();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

TEST(Lmaddon, FirstTenSuitableModulesInDirectoryOrder) {
    in_child([] {
        std::string dir = ozktest::fresh_dir("addons");
        std::string plain = fixture("plain");
        ASSERT_FALSE(plain.empty());
        for (int i = 0; i < 11; i++)
            put(dir, "m" + std::to_string(i) + ".so", plain);
        put(dir, "x.so", plain);
        put(dir, "x.so.1", plain);
        put(dir, "y.so.bak", plain);
        put(dir, "noexec.so", plain, 0644);
        put(dir, "readme.txt", "text");
        use_dir(dir);
        std::vector<std::string> expected;
        for (const std::string &n : order(dir))
            if (ends_so(n) && n != "noexec.so" && expected.size() < 10)
                expected.push_back(n);
        intptr_t args[1] = {1};
        EXPECT_EQ(lmaddon_call(LMADDON_START, args), 1);
        EXPECT_EQ(modules_of(LMADDON_LOAD), expected);
        EXPECT_EQ(modules_of(LMADDON_START), expected);
        for (const Note &n : Notes)
            EXPECT_EQ(n.context, 0u) << "outside a task";
        // x.so.1 was never opened; x.so was when it came among the first ten.
        EXPECT_EQ(dlopen((dir + "/x.so.1").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
        // Loading happens once.
        Notes.clear();
        EXPECT_EQ(lmaddon_call(LMADDON_START, args), 1);
        EXPECT_TRUE(modules_of(LMADDON_LOAD).empty());
        EXPECT_EQ(modules_of(LMADDON_START).size(), 10u);
    });
}

TEST(Lmaddon, ExactSoLoadsVersionedSoDoesNot) {
    in_child([] {
        std::string dir = ozktest::fresh_dir("addons");
        put(dir, "x.so", fixture("plain"));
        put(dir, "x.so.1", fixture("plain"));
        use_dir(dir);
        EXPECT_EQ(lmaddon_call(LMADDON_START, nullptr), 1);
        EXPECT_EQ(modules_of(LMADDON_LOAD), std::vector<std::string>{"x.so"});
    });
}

TEST(Lmaddon, ModuleWithoutEntryIsClosedAndNotCounted) {
    in_child([] {
        std::string dir = ozktest::fresh_dir("addons");
        for (int i = 0; i < 11; i++)
            put(dir, "m" + std::to_string(i) + ".so", "placeholder");
        // The first in directory order has no entry; the ten after it all load.
        std::vector<std::string> names = order(dir);
        put(dir, names[0], fixture("nosym"));
        for (size_t i = 1; i < names.size(); i++)
            put(dir, names[i], fixture("plain"));
        use_dir(dir);
        EXPECT_EQ(lmaddon_call(LMADDON_START, nullptr), 1);
        std::vector<std::string> rest(names.begin() + 1, names.end());
        EXPECT_EQ(modules_of(LMADDON_LOAD), rest);
        EXPECT_EQ(dlopen((dir + "/" + names[0]).c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    });
}

TEST(Lmaddon, VetoOfEventTwoStopsTheCall) {
    in_child([] {
        std::string dir = ozktest::fresh_dir("addons");
        put(dir, "a.so", "x");
        put(dir, "b.so", "x");
        std::vector<std::string> names = order(dir);
        put(dir, names[0], fixture("veto"));
        put(dir, names[1], fixture("plain"));
        use_dir(dir);
        EXPECT_EQ(lmaddon_call(LMADDON_NEWSMB, nullptr), 0);
        EXPECT_EQ(modules_of(LMADDON_NEWSMB), std::vector<std::string>{names[0]});
        EXPECT_EQ(lmaddon_call(LMADDON_ENDSMB, nullptr), 1);
        EXPECT_EQ(modules_of(LMADDON_ENDSMB), names);
    });
}

TEST(Lmaddon, ContextWordInsideATask) {
    in_child([] {
        std::string dir = ozktest::fresh_dir("addons");
        for (const char *n : {"a.so", "b.so", "c.so"})
            put(dir, n, fixture("plain"));
        use_dir(dir);
        static std::vector<std::string> names;
        names = order(dir);
        static Task *me;
        task_create(nullptr, nullptr, 0, 1);
        task_create(
            [] {
                me = task_get_taskid();
                lmaddon_call(LMADDON_ENDSMB, nullptr);
            },
            nullptr, 0, 0);
        task_start();
        ASSERT_NE(me, nullptr);
        std::vector<Note> calls;
        for (const Note &n : Notes)
            if (n.event == LMADDON_ENDSMB)
                calls.push_back(n);
        ASSERT_EQ(calls.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            EXPECT_EQ(calls[i].module, names[i]);
            EXPECT_EQ(calls[i].context, reinterpret_cast<uintptr_t>(me) + 12 + 4 * i);
        }
    });
}

TEST(Lmaddon, NothingLoadedGivesOne) {
    in_child([] {
        use_dir(ozktest::root_path("no-such-directory"));
        EXPECT_EQ(lmaddon_call(LMADDON_NEWSMB, nullptr), 1);
        EXPECT_EQ(lmaddon_call(LMADDON_ENDSMB, nullptr), 1);
    });
    in_child([] {
        use_dir(ozktest::fresh_dir("empty"));
        EXPECT_EQ(lmaddon_call(LMADDON_NEWSMB, nullptr), 1);
    });
}

TEST(Lmaddon, PathsTooLongForTheBufferAreSkipped) {
    in_child([] {
        // lanman.ini values stop at 512 characters, so the directory gets its length from a long
        // installation root: about 1000 characters in all.
        std::string root = ozktest::root();
        while (root.size() < 700)
            root += "/" + std::string(std::min<size_t>(200, 700 - root.size() + 1), 'r');
        std::string rel = std::string(200, 'a') + "/" + std::string(89, 'b');
        std::string dir = root + "/" + rel;
        ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
        setenv("OZK_ROOT", root.c_str(), 1);
        ASSERT_TRUE(
            ozktest::write_file(root + "/lanman.ini", "[ozkserver]\nlmaddonpath = " + rel + "\n"));
        size_t room = 1024 - dir.size() - 1; // name characters that fit with the NUL
        ASSERT_GT(room, 3u);
        std::string fits = std::string(room - 3, 'f') + ".so";
        std::string too_long = std::string(room - 2, 'g') + ".so";
        put(dir, fits, fixture("plain"));
        put(dir, too_long, fixture("plain"));
        EXPECT_EQ(lmaddon_call(LMADDON_START, nullptr), 1);
        EXPECT_EQ(modules_of(LMADDON_LOAD), std::vector<std::string>{fits});
    });
}

TEST(Setlimits, FilesAndCore) {
    for (int core : {0, 1}) {
        int st = ozktest::run_in_child([core] {
            struct rlimit rl;
            getrlimit(RLIMIT_NOFILE, &rl);
            if (rl.rlim_max > 1024) {
                rl.rlim_cur = 1024;
                setrlimit(RLIMIT_NOFILE, &rl);
            }
            setlimits(core);
            struct rlimit f, c;
            getrlimit(RLIMIT_NOFILE, &f);
            getrlimit(RLIMIT_CORE, &c);
            if (f.rlim_cur != f.rlim_max)
                return 2;
            if (core == 0 && (c.rlim_cur != 0 || c.rlim_max != 0))
                return 3;
            if (core == 1 && ozktest::is_root() &&
                (c.rlim_cur != RLIM_INFINITY || c.rlim_max != RLIM_INFINITY))
                return 4;
            if (core == 1 && c.rlim_cur != c.rlim_max)
                return 5;
            return 0;
        });
        EXPECT_EQ(ozktest::exit_code(st), 0) << "core " << core;
    }
}

} // namespace
