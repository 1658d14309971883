// Ini_supd: one key line rewritten, every other byte kept; concurrent writers keep both changes;
// a failure or a kill at any step leaves the old file or the new one.
#include "core/ini.h"
#include "core/inikeys.h"
#include "inipriv.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <random>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using ozktest::read_file;
using ozktest::root;
using ozktest::root_path;
using ozktest::write_file;

namespace {

std::string ini_path() {
    return root_path("lanman.ini");
}

// Names in the root other than lanman.ini and its lock file (left-over temporary files).
std::vector<std::string> strays() {
    std::vector<std::string> out;
    DIR *d = opendir(root().c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n != "lanman.ini" && n != ".LCK.ini")
            out.push_back(n);
    }
    closedir(d);
    return out;
}

const char *const NOFILE = "\x01no file";

struct Golden {
    const char *what;
    const char *before; // NOFILE: lanman.ini does not exist
    const char *section, *key, *text;
    const char *after;
};

const Golden goldens[] = {
    {"replace, every other byte kept",
     "; top comment\n[server]\nmaxclients=5\r\n  junk line\n[ozkserver]\n  Debug = no  "
     "\nmicrodebug=no\n",
     "ozkserver", "debug", "yes",
     "; top comment\n[server]\nmaxclients=5\r\n  junk "
     "line\n[ozkserver]\ndebug=yes\nmicrodebug=no\n"},
    {"key name written as given", "[OZKSERVER]\nDEBUG=no\n", "OzkServer", "Debug", "yes",
     "[OZKSERVER]\nDebug=yes\n"},
    {"later lines of the key dropped", "[server]\nmaxclients=1\nx=1\nmaxclients=2\n", "server",
     "maxclients", "3", "[server]\nmaxclients=3\nx=1\n"},
    {"duplicate in a repeated section dropped",
     "[server]\nmaxclients=1\n[x]\n[SERVER]\nmaxclients=2\n", "server", "maxclients", "3",
     "[server]\nmaxclients=3\n[x]\n[SERVER]\n"},
    {"later key= and prefixed lines kept", "[ozkserver]\ndebug=no\ndebug=\ndebugdir=\n",
     "ozkserver", "debug", "yes", "[ozkserver]\ndebug=yes\ndebug=\ndebugdir=\n"},
    {"same key in another section untouched", "[server]\ndebug=no\n[ozkserver]\ngetapipe=3\n",
     "ozkserver", "debug", "yes", "[server]\ndebug=no\n[ozkserver]\ngetapipe=3\ndebug=yes\n"},
    {"insert before the next header", "[server]\nsrvservices=x\n\n[ozkserver]\ndebug=no\n",
     "server", "maxclients", "9",
     "[server]\nsrvservices=x\n\nmaxclients=9\n[ozkserver]\ndebug=no\n"},
    {"append in the last section", "[server]\n[ozkserver]\ndebug=no\n", "ozkserver", "getapipe",
     "20", "[server]\n[ozkserver]\ndebug=no\ngetapipe=20\n"},
    {"missing section appended", "[server]\nmaxclients=5\n", "fsi", "fsmap", "a:b",
     "[server]\nmaxclients=5\n[ fsi ]\nfsmap=a:b\n"},
    {"no file", NOFILE, "server", "maxclients", "7", "[ server ]\nmaxclients=7\n"},
    {"empty file", "", "server", "maxclients", "7", "[ server ]\nmaxclients=7\n"},
    {"no newline at the end", "[server]\nmaxclients=5", "server", "srvservices", "a",
     "[server]\nmaxclients=5\nsrvservices=a\n"},
    {"key= line replaced", "[ozkserver]\ndebug=\nx=1\n", "ozkserver", "debug", "yes",
     "[ozkserver]\ndebug=yes\nx=1\n"},
    {"key= line with blanks", "[ozkserver]\n  debug =   \n", "ozkserver", "debug", "yes",
     "[ozkserver]\ndebug=yes\n"},
    {"key= prefix rule, the later line dropped", "[ozkserver]\ndebugdir=\ndebug=no\n", "ozkserver",
     "debug", "yes", "[ozkserver]\ndebug=yes\n"},
    {"empty text writes key=", "[ozkserver]\ndebug=yes\n", "ozkserver", "debug", "",
     "[ozkserver]\ndebug=\n"},
    {"line without = is not the key", "[ozkserver]\ndebug\n", "ozkserver", "debug", "yes",
     "[ozkserver]\ndebug\ndebug=yes\n"},
    {"20-character header does not end the section",
     "[server]\n[abcdefghijklmnopqrst]\nmaxclients=5\n", "server", "maxclients", "6",
     "[server]\n[abcdefghijklmnopqrst]\nmaxclients=6\n"},
    {"header without ]", "[ server\nmaxclients=5\n[ozkserver]\n", "server", "maxclients", "6",
     "[ server\nmaxclients=6\n[ozkserver]\n"},
    {"commented key not replaced", "[server]\n;maxclients=5\n", "server", "maxclients", "6",
     "[server]\n;maxclients=5\nmaxclients=6\n"},
};

} // namespace

TEST(IniSupd, GoldenFiles) {
    for (const Golden &g : goldens) {
        unlink(ini_path().c_str());
        if (g.before != NOFILE) {
            ASSERT_TRUE(write_file(ini_path(), g.before)) << g.what;
        }
        EXPECT_EQ(Ini_supd(g.section, g.key, g.text), 1) << g.what;
        EXPECT_EQ(read_file(ini_path()), g.after) << g.what;
        EXPECT_TRUE(strays().empty()) << g.what;
    }
}

TEST(IniSupd, BytesKeptAroundTheChange) {
    // Long lines, null bytes and binary bytes are copied exactly.
    std::string before = "[ozkserver]\n" + std::string(2000, 'L') + "\n" +
                         std::string("a\0b=c\n\xff\xfe\x80\n", 10) + "debug=no\n" +
                         std::string(700, '=') + "\n[server]\n";
    ASSERT_TRUE(write_file(ini_path(), before));
    EXPECT_EQ(Ini_supd("ozkserver", "debug", "yes"), 1);
    std::string after = before;
    after.replace(after.find("debug=no"), 8, "debug=yes");
    EXPECT_EQ(read_file(ini_path()), after);

    // Random bytes: nothing matches, so the file gains only the appended lines.
    std::string junk;
    std::mt19937 rng(7);
    for (int i = 0; i < 100000; i++)
        junk += (char)(rng() & 0xFF);
    ASSERT_TRUE(write_file(ini_path(), junk));
    EXPECT_EQ(Ini_supd("server", "maxclients", "5"), 1);
    std::string got = read_file(ini_path());
    ASSERT_GE(got.size(), junk.size());
    EXPECT_EQ(got.substr(0, junk.size()), junk);
    EXPECT_EQ(got.substr(got.size() - 25), "\n[ server ]\nmaxclients=5\n");
}

TEST(IniSupd, RefusedInput) {
    const std::string before = "[ozkserver]\ndebug=no\n";
    ASSERT_TRUE(write_file(ini_path(), before));
    struct Case {
        const char *section, *key, *text;
    };
    const Case cases[] = {
        {"ozkserver", "debug", "yes\nevil=1"},
        {"ozkserver", "debug", "yes\r"},
        {"ozkserver", "de\nbug", "yes"},
        {"ozkserver", "debug\r", "yes"},
        {"ozk\nserver", "debug", "yes"},
        {"ozkserver", "", "yes"},
        {nullptr, "debug", "yes"},
        {"ozkserver", nullptr, "yes"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Ini_supd(c.section, c.key, c.text), -1);
    EXPECT_EQ(Ini_kupd(INI_DEBUG, "a\nb"), -1);
    EXPECT_EQ(Ini_kupd(0, "yes"), -1);
    EXPECT_EQ(Ini_kupd(0x2425, "yes"), -1);
    EXPECT_EQ(read_file(ini_path()), before);
    EXPECT_TRUE(strays().empty());
    // Text ends at its null byte; the table in memory is not changed by a rewrite.
    EXPECT_EQ(Ini_kupd(INI_DEBUG, std::string("yes\0\nx=1", 8).c_str()), 1);
    EXPECT_EQ(read_file(ini_path()), "[ozkserver]\ndebug=yes\n");
    EXPECT_EQ(Ini_kupd(INI_GETAPIPE, "5"), 1);
    EXPECT_EQ(read_file(ini_path()), "[ozkserver]\ndebug=yes\ngetapipe=5\n");
}

TEST(IniSupd, MemoryUnchanged) {
    ASSERT_TRUE(write_file(ini_path(), "[ozkserver]\ndebug=no\n"));
    EXPECT_STREQ(Ini_str_value(INI_DEBUG), "no");
    EXPECT_EQ(Ini_supd("ozkserver", "debug", "yes"), 1);
    EXPECT_STREQ(Ini_str_value(INI_DEBUG), "no");
}

TEST(IniSupd, ModeAndOwnerKept) {
    ASSERT_TRUE(write_file(ini_path(), "[server]\n", 0600));
    ASSERT_EQ(chmod(ini_path().c_str(), 0640), 0);
    struct stat st;
    bool chowned = false;
    if (ozktest::is_root() && ozktest::have_user("lanman")) {
        ASSERT_EQ(chown(ini_path().c_str(), getpwnam("lanman")->pw_uid, 0), 0);
        chowned = true;
    }
    ASSERT_EQ(stat(ini_path().c_str(), &st), 0);
    EXPECT_EQ(Ini_supd("server", "maxclients", "3"), 1);
    struct stat now;
    ASSERT_EQ(stat(ini_path().c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(now.st_uid, st.st_uid);
    EXPECT_EQ(now.st_gid, st.st_gid);
    EXPECT_NE(now.st_ino, st.st_ino); // replaced, not rewritten in place
    if (!chowned)
        GTEST_SKIP() << "owner change needs root and the user lanman";
}

TEST(IniSupd, NewFileOwner) {
    OZK_REQUIRE_ROOT();
    OZK_REQUIRE_USER("lanman");
    if (!ozktest::have_group("DOS----"))
        GTEST_SKIP() << "needs the UNIX group DOS----";
    mode_t old = umask(077);
    EXPECT_EQ(Ini_supd("server", "maxclients", "3"), 1);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(ini_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, getpwnam("lanman")->pw_uid);
    EXPECT_EQ(st.st_gid, getgrnam("DOS----")->gr_gid);
}

TEST(IniSupd, RootNotWritable) {
    std::string saved = root();
    std::string sub = ozktest::fresh_dir("gone");
    setenv("OZK_ROOT", (sub + "/missing").c_str(), 1);
    EXPECT_EQ(Ini_supd("server", "maxclients", "3"), 5);
    setenv("OZK_ROOT", saved.c_str(), 1);
}

// Two processes rewrite different keys 200 times each; after every rewrite the writer finds its
// own latest value in the file, and at the end both last values are there.
TEST(IniSupd, ConcurrentWriters) {
    ASSERT_TRUE(write_file(ini_path(), "[server]\nmaxclients=1\n[ozkserver]\ngetapipe=1\n"));
    auto writer = [](const char *section, const char *key) {
        return [section, key]() -> int {
            for (int i = 1; i <= 200; i++) {
                std::string v = std::to_string(i);
                if (Ini_supd(section, key, v.c_str()) != 1)
                    return 1;
                std::string text = read_file(ini_path());
                if (text.find(std::string(key) + "=" + v + "\n") == std::string::npos)
                    return 2;
            }
            return 0;
        };
    };
    pid_t a = ozktest::start_child(writer("server", "maxclients"));
    pid_t b = ozktest::start_child(writer("ozkserver", "getapipe"));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(ozktest::wait_child(a), 0);
    EXPECT_EQ(ozktest::wait_child(b), 0);
    EXPECT_EQ(read_file(ini_path()), "[server]\nmaxclients=200\n[ozkserver]\ngetapipe=200\n");
    EXPECT_TRUE(strays().empty());
}

namespace {
int fail_step, fail_count, seen;
int fail_at(int step) {
    if (step != fail_step)
        return 0;
    return ++seen == fail_count;
}
int kill_at(int step) {
    if (++seen == fail_count)
        raise(SIGKILL);
    (void)step;
    return 0;
}
} // namespace

// A hook fails each step in turn (each write of a line too): the result tells, and the file is
// the old one (or the new one once the rename is done); no temporary file is left.
TEST(IniSupd, FailEachStep) {
    const std::string before = "[server]\nmaxclients=1\n; a\n; b\n; c\n[ozkserver]\ndebug=no\n";
    const std::string after = "[server]\nmaxclients=2\n; a\n; b\n; c\n[ozkserver]\ndebug=no\n";
    bool root_owner = ozktest::is_root() && ozktest::have_user("lanman");
    struct Case {
        int step, count, rc;
        bool changed;
    };
    std::vector<Case> cases = {{INI_STEP_LOCK, 1, 5, false},   {INI_STEP_OPEN, 1, 5, false},
                               {INI_STEP_TEMP, 1, 5, false},   {INI_STEP_FLUSH, 1, -1, false},
                               {INI_STEP_FSYNC, 1, -1, false}, {INI_STEP_RENAME, 1, -1, false},
                               {INI_STEP_DIRSYNC, 1, 1, true}};
    for (int w = 1; w <= 7; w++)
        cases.push_back({INI_STEP_WRITE, w, -1, false});
    cases.push_back({INI_STEP_WRITE, 8, 1, true}); // there are only 7 lines
    if (root_owner)
        cases.push_back({INI_STEP_OWNER, 1, -1, false});
    for (const Case &c : cases) {
        ASSERT_TRUE(write_file(ini_path(), before));
        if (root_owner) {
            ASSERT_EQ(chown(ini_path().c_str(), getpwnam("lanman")->pw_uid, 0), 0);
        }
        fail_step = c.step;
        fail_count = c.count;
        seen = 0;
        ini_supd_fault = fail_at;
        int rc = Ini_supd("server", "maxclients", "2");
        ini_supd_fault = nullptr;
        EXPECT_EQ(rc, c.rc) << "step " << c.step << " #" << c.count;
        EXPECT_EQ(read_file(ini_path()), c.changed ? after : before)
            << "step " << c.step << " #" << c.count;
        EXPECT_TRUE(strays().empty()) << "step " << c.step << " #" << c.count;
    }
    // The lock is free again after every failure.
    EXPECT_EQ(Ini_supd("server", "maxclients", "2"), 1);
}

// The writer is killed at every step it passes, and then at random moments: the file is always
// the old one or the new one, and the next writer is not blocked.
TEST(IniSupd, KilledWriter) {
    const std::string before = "[server]\nmaxclients=1\n[ozkserver]\ndebug=no\n";
    const std::string after = "[server]\nmaxclients=2\n[ozkserver]\ndebug=no\n";
    for (int n = 1; n <= 30; n++) {
        ASSERT_TRUE(write_file(ini_path(), before));
        int status = ozktest::run_in_child([n] {
            seen = 0;
            fail_count = n;
            ini_supd_fault = kill_at;
            return Ini_supd("server", "maxclients", "2") == 1 ? 0 : 1;
        });
        std::string got = read_file(ini_path());
        EXPECT_TRUE(got == before || got == after) << "kill at hook call " << n;
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(got, after);
            break;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }

    std::mt19937 rng(11);
    const std::string versions[] = {before, after};
    for (int round = 0; round < 40; round++) {
        ASSERT_TRUE(write_file(ini_path(), before));
        pid_t pid = ozktest::start_child([] {
            for (int i = 0;; i++)
                Ini_supd("server", "maxclients", i % 2 ? "1" : "2");
            return 0;
        });
        ASSERT_GT(pid, 0);
        usleep(200 + rng() % 3000);
        kill(pid, SIGKILL);
        ozktest::wait_child(pid);
        std::string got = read_file(ini_path());
        EXPECT_TRUE(got == versions[0] || got == versions[1]) << "round " << round << ": " << got;
    }
    EXPECT_EQ(Ini_supd("server", "maxclients", "3"), 1);
    EXPECT_EQ(read_file(ini_path()), "[server]\nmaxclients=3\n[ozkserver]\ndebug=no\n");
    EXPECT_TRUE(strays().empty());
}

// A writer killed while its temporary file exists leaves it behind; the next update removes it
// and nothing else of the root.
TEST(IniSupd, NextUpdateRemovesAKilledWritersTemporaryFile) {
    ASSERT_TRUE(write_file(ini_path(), "[server]\nmaxclients=1\n"));
    const std::vector<std::string> others = {".INIshort", ".INIabc12!", "INIabcdef", ".INIabcdefg"};
    for (const std::string &o : others)
        ASSERT_TRUE(write_file(root() + "/" + o, "not ours"));
    int status = ozktest::run_in_child([] {
        ini_supd_fault = [](int step) {
            if (step == INI_STEP_FSYNC)
                raise(SIGKILL);
            return 0;
        };
        return Ini_supd("server", "maxclients", "2");
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::vector<std::string> left = strays();
    ASSERT_EQ(left.size(), others.size() + 1);
    EXPECT_EQ(read_file(ini_path()), "[server]\nmaxclients=1\n");
    EXPECT_EQ(Ini_supd("server", "maxclients", "3"), 1);
    EXPECT_EQ(read_file(ini_path()), "[server]\nmaxclients=3\n");
    left = strays();
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = others;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    for (const std::string &o : others)
        unlink((root() + "/" + o).c_str());
}
