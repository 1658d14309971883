// File-system interface core: plug-in registry, path ids and the current directory, opens and
// their sharing, descriptor multiplexing, record-lock fences, removal, copy and the owner retry.
#include "fsitest.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

using namespace fsitest;

namespace {

// Exercises the interface end to end on real files below a scratch root. A test writes its
// settings and copies any add-on before start-up, then resolves names to path ids and passes those
// to the calls under test; the result, errno and FSI_errno are compared along with what is left on
// disk. Work that changes limits, capabilities or the user id runs in a child process, so the test
// process keeps its own state. Path ids describe the moment they were resolved, which is why many
// tests resolve the same name again after a change.
std::string plugin_copy(const std::string &name) {
    std::string dst = ozktest::root_path("addon/fsaddon/" + name);
    std::filesystem::copy_file(FSIPLUG_PATH, dst,
                               std::filesystem::copy_options::overwrite_existing);
    chmod(dst.c_str(), 0755);
    return dst;
}

bool loaded(const std::string &path) {
    // RTLD_NOLOAD yields a handle only when the library is already in the process, so the check
    // cannot load it itself. The handle adds a reference, which dlclose gives back.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

std::vector<std::string> registry() {
    std::vector<std::string> names;
    for (int i = 0; FSI_table[i]; i++)
        names.push_back(FSI_table[i]->name);
    return names;
}

FSI_libent *entry(const char *name) {
    for (int i = 0; FSI_table[i]; i++)
        if (strcmp(FSI_table[i]->name, name) == 0)
            return FSI_table[i];
    return nullptr;
}

std::string tree() {
    std::string t = ozktest::fresh_dir("t");
    mkdir((t + "/d1").c_str(), 0755);
    ozktest::write_file(t + "/d1/f1", "data");
    return t;
}

FSI_fid *open_path(const std::string &path, int flags = O_RDWR, int targ = 0) {
    FSI_pathid p;
    // A missing name resolves to 1, so it ends here with a null pointer just as an error does.
    if (resolve(path, &p) != 0)
        return nullptr;
    FSI_fid *f = nullptr;
    return FSI_open(&p, nullptr, flags, 0, targ, &f) == 0 ? f : nullptr;
}

// A UNIX program holding a POSIX write lock over bytes 0-99 of path until killed.
pid_t python_lock(const std::string &path) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        // The length 100 and start 0 lock bytes 0-99. The message is flushed only after lockf has
        // returned, so once the parent has read it the lock is in place.
        execl("/usr/bin/python3", "python3", "-c",
              "import fcntl,sys,time\n"
              "f=open(sys.argv[1],'r+')\n"
              "fcntl.lockf(f, fcntl.LOCK_EX, 100, 0)\n"
              "print('locked',flush=True)\n"
              "time.sleep(60)\n",
              path.c_str(), (char *)nullptr);
        _exit(127);
    }
    // With the parent's copy of the write end closed, read returns 0 if the program dies before it
    // prints, instead of waiting forever.
    close(fds[1]);
    char buf[16] = "";
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (n <= 0 || strncmp(buf, "locked", 6) != 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void stop(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Drops CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the effective set of this process.
bool drop_dac_caps() {
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the call splits the 64 capability bits over two elements. Both capabilities
    // dropped here have numbers below 32, so only the first element changes. The permitted set
    // stays as it was.
    __user_cap_data_struct d[2]{};
    if (syscall(SYS_capget, &h, d) != 0)
        return false;
    d[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    return syscall(SYS_capset, &h, d) == 0;
}

} // namespace

TEST(FsiInit, OnlyDotSoNamesLoadAndTheRegistryKeepsItsOrder) {
    write_ini();
    // Three copies of one library differ only in name: the suffix must be the last part of the
    // name and in lower case.
    std::string a = plugin_copy("a.so"), b = plugin_copy("b.so.1"), c = plugin_copy("c.SO");
    FSI_init();
    FSI_init(); // idempotent
    EXPECT_TRUE(loaded(a));
    EXPECT_FALSE(loaded(b));
    EXPECT_FALSE(loaded(c));
    // The add-on's entry comes before the built-in ones, and the names from the settings come
    // last. Order matters because the first entry of a name is the one that counts.
    std::vector<std::string> want = {"testfs", "ufs",     "vxfs", "nfs",
                                     "s5",     "unknown", "sfs",  "cdfs"};
    EXPECT_EQ(registry(), want); // "nfs:nfs" adds nothing
    ASSERT_NE(entry("sfs"), nullptr);
    EXPECT_EQ(entry("sfs")->table, &UFS_funcptrs);
    // The alias shares the UFS table and carries the alias bit. FSI_sync skips entries with that
    // bit, so one table is not flushed once per name.
    EXPECT_EQ(entry("sfs")->flags, 0x05u | FSI_ALIAS);
    EXPECT_EQ(entry("unknown")->table, &S5_funcptrs);
    EXPECT_EQ(FSI_rootid()->table, &UFS_funcptrs);
}

TEST(FsiInit, FirstNameWinsAndAnEleventhEntryIsNeverRegistered) {
    // The name x points at a table that does not exist, so no entry may appear for it.
    write_ini("fsmap = x:nosuch,sfs:vxfs\n");
    setenv("FSIPLUG_MODE", "many", 1);
    plugin_copy("many.so");
    FSI_init();
    std::vector<std::string> names = registry();
    ASSERT_EQ(names.size(), 10u);
    // The tenth entry is the last, and the null after it is what ends the walks in registry() and
    // entry().
    EXPECT_EQ(FSI_table[10], nullptr);
    EXPECT_EQ(names[0], "ufs");
    EXPECT_NE(FSI_table[0]->table, &UFS_funcptrs); // the add-on's "ufs", not the built-in
    EXPECT_EQ(std::count(names.begin(), names.end(), "ufs"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "x"), 0);
}

TEST(FsiInitDeath, FatalStartsAndCallsBeforeStart) {
    write_ini();
    FSI_pathid p;
    // The death check runs its statement in a forked child, so this process stays unstarted and
    // the next case begins from the same state. The empty pattern accepts any error output; the
    // message itself is looked for in the trace file, which outlives the child.
    EXPECT_DEATH(FSI_getpathid("/", nullptr, 0, &p), "");
    EXPECT_NE(trace_text().find("\tFSI not initialized!!!\n"), std::string::npos);

    setenv("FSIPLUG_MODE", "nonunix", 1);
    plugin_copy("nonunix.so");
    EXPECT_DEATH(FSI_init(), "");
    EXPECT_NE(trace_text().find("FSI has no real UNIX file systems!!!"), std::string::npos);
    // Cleared so that the case below fails for the absent directory and not for the add-on's mode.
    unsetenv("FSIPLUG_MODE");

    ozktest::remove_tree(ozktest::root_path("addon/fsaddon"));
    // Said on standard error as well: a tool would otherwise end with the abort alone.
    EXPECT_DEATH(FSI_init(), "Could not open .* for libraries");
    EXPECT_NE(trace_text().find("Could not open " + ozktest::root_path("addon/fsaddon") +
                                " for libraries"),
              std::string::npos);
}

TEST(FsiPathid, PathFormsWithoutMapping) {
    start();
    std::string t = tree();
    struct Row {
        std::string path;
        int result, err, fsierr;
        // Results are 0 for an existing object, 1 when only the last component is missing, and -1
        // otherwise. In the first row the doubled and trailing separators must collapse to the
        // plain path.
        std::string full;
    } rows[] = {
        {"//" + t.substr(1) + "///d1//f1//", 0, 0, 0, t + "/d1/f1"},
        {"/", 0, 0, 0, "/"},
        {t + "/d1/none", 1, 0, 0, t + "/d1/none"},
        {t + "/nodir/none", -1, ENOENT, 0, ""},
        {t + "/d1/f1/x", -1, ENOTDIR, 0, ""},
        {"relative", -1, 0, FSIE_NOCURDIR, ""},
        {"/" + std::string(1100, 'a'), -1, ENAMETOOLONG, FSIE_BUFSMALL, ""},
    };
    for (const Row &r : rows) {
        FSI_pathid p;
        // Both error values are taken in the same declaration as the call, because the
        // expectations below may run library code that changes errno.
        int got = resolve(r.path, &p), e = errno, fe = FSI_errno;
        EXPECT_EQ(got, r.result) << r.path;
        EXPECT_EQ(fe, r.fsierr) << r.path;
        if (r.result < 0) {
            EXPECT_EQ(e, r.err) << r.path;
        } else {
            EXPECT_EQ(std::string(p.fullpath), r.full);
        }
        if (r.result == 1) {
            EXPECT_EQ(p.xs.valid, 0u);
        }
    }
}

TEST(FsiPathid, DotComponentsBelowTheMapStartAreRefused) {
    start();
    std::string t = tree();
    // The path names an existing file, so a refusal can only come from the dot components and not
    // from a failed lookup.
    std::string path = t + "/d1/../d1/f1";
    FSI_pathid p;
    for (int mode : {0, 1}) {
        // The map start is a pointer into the very string that is resolved, here at the separator
        // after the tree's root, which leaves the dot components in the mapped part.
        EXPECT_EQ(resolve(path, &p, mode, path.c_str() + t.size()), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(FSI_errno, FSIE_ACCESS);
        EXPECT_EQ(resolve(t + "/d1/./f1", &p, mode), -1);
        EXPECT_EQ(FSI_errno, FSIE_ACCESS);
    }
    // Above the map start, and with nothing to map, UNIX resolves them.
    EXPECT_EQ(resolve(path, &p, 1, path.c_str() + path.size() - 3), 0);
    EXPECT_EQ(FSI_getpathid(path.c_str(), FSI_nullstr, 1, &p), 0);
}

TEST(FsiPathid, LinksLeavingTheMapRootAreRefused) {
    start();
    std::string t = ozktest::fresh_dir("links");
    std::string share = t + "/share", out = t + "/outside";
    mkdir(share.c_str(), 0755);
    mkdir((share + "/sub").c_str(), 0755);
    mkdir(out.c_str(), 0755);
    ozktest::write_file(share + "/sub/f", "in");
    ozktest::write_file(out + "/secret", "out");
    struct Link {
        // The first four links lead out of the share or to nothing. The last one climbs out and
        // comes back in, so it must be judged by where it ends and not by the steps on the way.
        std::string name, target;
    } links[] = {
        {"todir", out},
        {"tofile", out + "/secret"},
        {"up", "../.."},
        {"dangling", out + "/new"},
        {"insub", "sub"},
        {"infile", "sub/f"},
        {"roundabout", "../share/sub"},
    };
    for (const Link &l : links)
        ASSERT_EQ(symlink(l.target.c_str(), (share + "/" + l.name).c_str()), 0) << l.name;
    // The root itself reached through a link: what lies below it is still inside.
    std::string alias = t + "/alias";
    ASSERT_EQ(symlink(share.c_str(), alias.c_str()), 0);
    struct Row {
        std::string root, rel;
        int result;
    } rows[] = {
        {share, "/todir", -1},
        {share, "/todir/secret", -1},
        {share, "/todir/new", -1},
        {share, "/tofile", -1},
        {share, "/up", -1},
        {share, "/up/etc", -1},
        {share, "/dangling", -1},
        {share, "/insub/f", 0},
        {share, "/insub/new", 1},
        {share, "/infile", 0},
        {share, "/roundabout/f", 0},
        {share, "/sub/f", 0},
        {share, "/new", 1},
        {alias, "/sub/f", 0},
        {alias, "/todir/secret", -1},
        {share + "/sub", "/f", 0},
        // Roots written with a separator too many.
        {share + "/", "todir/secret", -1},
        {"/" + share, "/todir/secret", -1},
        {"/" + share, "/sub/f", 0},
        {share + "/", "insub/new", 1},
    };
    for (const Row &r : rows) {
        std::string path = r.root + r.rel;
        for (int mode : {0, 1, 2}) {
            FSI_pathid p;
            // The map start sits right after the root as written. For a root ending in a separator
            // it therefore points at the first letter of the name, with no separator before it.
            int got = resolve(path, &p, mode, path.c_str() + r.root.size());
            EXPECT_EQ(got, r.result) << path << " mode " << mode;
            // A dangling link is no object and no missing name the caller may make.
            if (r.result < 0 && r.rel != "/dangling") {
                EXPECT_EQ(errno, EACCES) << path;
                EXPECT_EQ(FSI_errno, FSIE_ACCESS) << path;
                EXPECT_EQ(p.xs.valid, 0u) << path;
            }
        }
    }
    // Paths the caller built itself (no map start) are taken as they are.
    FSI_pathid p;
    EXPECT_EQ(FSI_getpathid((share + "/tofile").c_str(), FSI_nullstr, 0, &p), 0);
    EXPECT_EQ(resolve(share + "/todir/secret", &p), 0);
}

TEST(FsiPathid, ShortPathsFollowTheCurrentDirectory) {
    start();
    std::string t = ozktest::fresh_dir("u");
    mkdir((t + "/share").c_str(), 0755);
    mkdir((t + "/sharex").c_str(), 0755);
    ozktest::write_file(t + "/share/x", "x");
    FSI_pathid share, x, sharex;
    ASSERT_EQ(resolve(t + "/share", &share), 0);
    uint32_t before = FSI_chdirIndex;
    // A real change of directory advances FSI_chdirIndex by one. Path ids carry the value they
    // were made under as their stamp, which is how a stale short path is told from a current one.
    ASSERT_EQ(FSI_chdir(&share), 0);
    EXPECT_EQ(FSI_chdirIndex, before + 1);
    EXPECT_EQ(FSI_iscurdir((t + "/share").c_str()), 0);
    EXPECT_EQ(FSI_chdir(&share), 0); // already current: no new stamp
    EXPECT_EQ(FSI_chdirIndex, before + 1);
    // Resolved again because the first result dates from before the change and its short path was
    // not made for the new directory.
    ASSERT_EQ(resolve(t + "/share", &share), 0);
    ASSERT_EQ(resolve(t + "/share/x", &x), 0);
    ASSERT_EQ(resolve(t + "/sharex", &sharex), 0);
    EXPECT_STREQ(share.shortpath, ".");
    EXPECT_STREQ(x.shortpath, "x");
    // The string \"/share\" is a prefix of \"/sharex\", but no separator follows it there, so the
    // name is not below the current directory and keeps its full path.
    EXPECT_STREQ(sharex.shortpath, sharex.fullpath);
    FSI_pathid rel;
    EXPECT_EQ(resolve("x", &rel), 0);
    EXPECT_EQ(std::string(rel.fullpath), t + "/share/x");
    // After another change the stale short path is recomputed on use.
    ASSERT_EQ(FSI_chdir(FSI_rootid()), 0);
    EXPECT_NE(x.stamp, FSI_chdirIndex);
    EXPECT_EQ(FSI_access(&x, 4), 0);
    // Seen from the root directory, the short path is the full path without its leading separator.
    EXPECT_EQ(std::string(x.shortpath), (t + "/share/x").substr(1));

    EXPECT_EQ(FSI_treetop(&x, (t + "/share").c_str()), 0);
    EXPECT_STREQ(x.below, "/x");
    // The top must end at a component boundary: \"/sha\" is a prefix of \"/share/x\" as text but
    // not one of its parent directories.
    EXPECT_EQ(FSI_treetop(&x, (t + "/sha").c_str()), -1);
    char *cwd;
    EXPECT_EQ(FSI_getcwd(&cwd), 0);
    EXPECT_STREQ(cwd, "/");
}

// Another process removes the current directory, held open as a search would, and makes it
// again with new contents: names below it, the directory itself and its opens are the new ones.
TEST(FsiPathid, CurrentDirectoryRemovedAndMadeAgain) {
    start();
    std::string t = ozktest::fresh_dir("u");
    std::string d = t + "/d";
    mkdir(d.c_str(), 0755);
    ozktest::write_file(d + "/old", "o");
    FSI_pathid before;
    ASSERT_EQ(resolve(d, &before), 0);
    ASSERT_EQ(FSI_chdir(&before), 0);
    // While this descriptor is open the removed directory's inode stays in use, so the new
    // directory cannot be given the same number and the comparisons below can tell the two apart.
    FSI_fid *held = open_path(d, O_RDONLY);
    ASSERT_NE(held, nullptr);
    std::filesystem::remove_all(d);
    mkdir(d.c_str(), 0755);
    ozktest::write_file(d + "/new", "n");
    struct stat now;
    ASSERT_EQ(stat(d.c_str(), &now), 0);

    FSI_pathid dir, name;
    // The path string equals the recorded current directory, but \".\" is now the removed one. A
    // lookup through the short path alone would report the old inode.
    ASSERT_EQ(resolve(d, &dir), 0);
    EXPECT_EQ(dir.xs.st.st_ino, now.st_ino);
    EXPECT_EQ(resolve(d + "/new", &name), 0);
    EXPECT_EQ(resolve(d + "/old", &name), 1);
    // The text of the path has not changed, yet this call must really change directory. Taking it
    // for the current one, as for a repeated FSI_chdir, would leave the process in the removed
    // directory.
    ASSERT_EQ(FSI_chdir(&dir), 0);
    struct stat here;
    ASSERT_EQ(stat(".", &here), 0);
    EXPECT_EQ(here.st_ino, now.st_ino);
    EXPECT_EQ(resolve("new", &name), 0);

    // Opened by the new path id or by one made before the removal: never the removed directory.
    for (FSI_pathid *p : {&dir, &before}) {
        FSI_fid *f = nullptr;
        ASSERT_EQ(FSI_open(p, nullptr, O_RDONLY, 0, 0, &f), 0);
        // The held record has the same path but belongs to the removed inode, so sharing it would
        // hand out the wrong directory.
        EXPECT_NE(f, held);
        struct stat fs;
        ASSERT_EQ(fstat(f->fd, &fs), 0);
        EXPECT_EQ(fs.st_ino, now.st_ino);
        EXPECT_EQ(f->xs.st.st_ino, now.st_ino);
        FSI_close(f);
    }
    FSI_close(held);
}

// Renaming a directory above the current one leaves no relative name pointing into its new
// place.
TEST(FsiPathid, RenameAboveTheCurrentDirectory) {
    start();
    std::string t = ozktest::fresh_dir("u");
    mkdir((t + "/a").c_str(), 0755);
    mkdir((t + "/a/b").c_str(), 0755);
    ozktest::write_file(t + "/a/b/x", "x");
    FSI_pathid b, a, c, x;
    ASSERT_EQ(resolve(t + "/a/b", &b), 0);
    ASSERT_EQ(FSI_chdir(&b), 0);
    ASSERT_EQ(resolve(t + "/a", &a), 0);
    ASSERT_EQ(resolve(t + "/c", &c), 1);
    // The process stays in the moved directory, which is now c/b, while the recorded path still
    // reads a/b unless the rename corrects it.
    ASSERT_EQ(FSI_rename(&a, &c), 0);
    mkdir((t + "/a").c_str(), 0755);
    mkdir((t + "/a/b").c_str(), 0755);
    // The new a/b is empty. Were the name still shortened to \"x\" it would be found in c/b, and
    // the result would be 0 instead of 1.
    EXPECT_EQ(resolve(t + "/a/b/x", &x), 1);
    EXPECT_EQ(resolve(t + "/c/b/x", &x), 0);
}

TEST(FsiPathid, FullPathOfAnOpenFileNeedsRoomForItsNul) {
    start();
    std::string t = tree();
    FSI_fid *f = open_path(t + "/d1/f1");
    ASSERT_NE(f, nullptr);
    std::string full = t + "/d1/f1";
    std::vector<char> buf(full.size() + 1);
    // The size passed covers the characters of the path but not the terminator, so it is one byte
    // short.
    EXPECT_EQ(FSI_fullpath(f, buf.data(), int(full.size())), -1);
    EXPECT_EQ(FSI_errno, FSIE_BUFSMALL);
    EXPECT_EQ(FSI_fullpath(f, buf.data(), int(buf.size())), 0);
    EXPECT_EQ(std::string(buf.data()), full);
    FSI_close(f);
}

TEST(FsiOpen, TwoOpensShareOneRecordAndTruncateOnTheSecond) {
    start();
    std::string t = tree();
    FSI_fid *a = open_path(t + "/d1/f1");
    ASSERT_NE(a, nullptr);
    // The file is already open, so the second call returns the existing record. The truncation
    // still has to happen, although no second record is made.
    FSI_fid *b = open_path(t + "/d1/f1", O_RDWR | O_TRUNC);
    ASSERT_EQ(b, a);
    EXPECT_EQ(a->refcnt, 2);
    struct stat s;
    stat((t + "/d1/f1").c_str(), &s);
    EXPECT_EQ(s.st_size, 0);
    // Closing one of two references only lowers the count; the write through the other must still
    // reach the file.
    EXPECT_EQ(FSI_close(b), 0);
    ssize_t n;
    EXPECT_EQ(FSI_write(a, "abc", 3, 0, &n), 0);
    EXPECT_EQ(ozktest::read_file(t + "/d1/f1"), "abc");
    EXPECT_EQ(FSI_close(a), 0);
    // The list head points to itself when no record is left.
    EXPECT_EQ(FidList.next, &FidList);
}

TEST(FsiOpen, ReadOnlyFileFallsBackToAReadOnlyOpen) {
    OZK_REQUIRE_ROOT();
    start();
    chmod(ozktest::root().c_str(), 0755); // the owner retry runs as another user
    std::string t = tree();
    ozktest::write_file(t + "/ro", "ro", 0444);
    bool owned = ozktest::have_user("lanman");
    // With another owner, mode 0444 refuses writing both to root without its override capabilities
    // and to the owner during the retry, so only a read-only open can succeed.
    if (owned)
        chown((t + "/ro").c_str(), getpwnam("lanman")->pw_uid, 0);
    // The lambda's result becomes the child's exit code. Each step has its own number, so a
    // failure names the step: 12 means that the descriptor was not read-only. The capabilities are
    // dropped in the child alone.
    int st = ozktest::run_in_child([&] {
        if (!drop_dac_caps())
            return 10;
        FSI_fid *f = open_path(t + "/ro", O_RDONLY);
        if (!f)
            return 11;
        if ((fcntl(f->fd, F_GETFL) & O_ACCMODE) != O_RDONLY)
            return 12;
        char buf[4];
        ssize_t n;
        if (FSI_read(f, buf, 2, 0, &n) != 0 || n != 2)
            return 13;
        return geteuid() == 0 ? 0 : 14; // the owner retry returned to root
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

TEST(FsiOpen, TemporaryFilesAreNewAndUnique) {
    start();
    std::string t = tree();
    FSI_pathid dir;
    ASSERT_EQ(resolve(t + "/d1", &dir), 0);
    // The second create starts from its own copy of the directory's path id, so it does not depend
    // on what the first call leaves in dir.
    FSI_pathid d2 = dir;
    FSI_fid *a = nullptr, *b = nullptr;
    ASSERT_EQ(FSI_create(&dir, 0644, 0, 0, 1, &a), 0);
    ASSERT_EQ(FSI_create(&d2, 0644, 0, 0, 1, &b), 0);
    EXPECT_NE(a, b);
    std::string na = a->path, nb = b->path;
    EXPECT_EQ(na.rfind(t + "/d1/ozk.", 0), 0u);
    // \"/d1/\" adds 4 characters and the generated name 10: the prefix \"ozk.\" and six more.
    EXPECT_EQ(na.size(), t.size() + 4 + 10);
    EXPECT_NE(na, nb);
    FSI_close(a);
    FSI_close(b);
    FSI_pathid none;
    ASSERT_EQ(resolve(t + "/d1/nothere", &none), 1);
    EXPECT_EQ(FSI_create(&none, 0644, 0, 0, 1, &a), -1);
    EXPECT_EQ(FSI_errno, FSIE_NOPATH);
}

TEST(FsiFences, RangesLockedByAUnixProgramRefuseTransfers) {
    start();
    attach_defaults();
    std::string t = tree();
    ozktest::write_file(t + "/locked", std::string(200, 'x'));
    // The lock has to belong to another process, because a process's own POSIX locks never
    // conflict with its requests.
    pid_t holder = python_lock(t + "/locked");
    ASSERT_GT(holder, 0);
    FSI_fid *f = open_path(t + "/locked");
    ASSERT_NE(f, nullptr);
    char buf[16];
    ssize_t n;
    set_word(SC_USEUNIXLOCKS, 1);
    EXPECT_EQ(FSI_read(f, buf, 10, 0, &n), -1);
    EXPECT_EQ(FSI_errno, FSIE_LOCKVIOL);
    EXPECT_EQ(FSI_write(f, "y", 1, 50, &n), -1);
    EXPECT_EQ(FSI_errno, FSIE_LOCKVIOL);
    // Cutting the file to 50 bytes would remove bytes 50-199, and 50-99 of them are locked.
    EXPECT_EQ(FSI_ftruncate(f, 50), -1);
    EXPECT_EQ(FSI_errno, FSIE_LOCKVIOL);
    EXPECT_EQ(FSI_read(f, buf, 10, 150, &n), 0); // outside the locked range
    EXPECT_EQ(n, 10);
    // The lock is still held here, so the same read succeeding shows that the check depends on
    // this setting.
    set_word(SC_USEUNIXLOCKS, 0);
    EXPECT_EQ(FSI_read(f, buf, 10, 0, &n), 0);
    EXPECT_EQ(n, 10);
    stop(holder);
    FSI_close(f);
}

TEST(FsiFences, OwnLocksAreOpenFileDescriptionLocks) {
    start();
    attach_defaults();
    set_word(SC_USEUNIXLOCKS, 1);
    std::string t = tree();
    FSI_fid *f = open_path(t + "/d1/f1");
    ASSERT_NE(f, nullptr);
    off_t start_at = -1;
    ASSERT_EQ(FSI_lock(f, 2, 0, 0, 4, 0, &start_at), 0);
    EXPECT_EQ(start_at, 0);
    // The pin keeps the file from being chosen when descriptors are given up: FSI_needinodes, for
    // one, passes over records with a pin count. Closing the descriptor would lose the lock.
    EXPECT_EQ(f->pincnt, 1);
    // Another descriptor of the file closed in this process keeps the lock.
    close(open((t + "/d1/f1").c_str(), O_RDONLY));
    // lslocks names the type; /proc/locks ties the lock to the file's inode.
    FILE *ls = popen("lslocks -n -o TYPE 2>/dev/null", "r");
    ASSERT_NE(ls, nullptr);
    std::string out;
    char line[512];
    while (fgets(line, sizeof line, ls))
        out += line;
    pclose(ls);
    EXPECT_NE(out.find("OFDLCK"), std::string::npos) << out;
    struct stat s;
    stat((t + "/d1/f1").c_str(), &s);
    std::string locks = ozktest::read_file("/proc/locks");
    // The inode is the last part of a device:inode field, so the colon before it and the blank
    // after it keep 12 from matching 112 or 123.
    std::string ino = ":" + std::to_string(s.st_ino) + " ";
    bool found = false;
    // For each hit the text from the start of that line up to the inode is searched, which ties
    // the lock type to this file and not to another line.
    for (size_t at = 0; (at = locks.find(ino, at)) != std::string::npos; at++) {
        size_t bol = locks.rfind('\n', at);
        std::string l = locks.substr(bol == std::string::npos ? 0 : bol + 1, at - bol);
        found = found || l.find("OFDLCK") != std::string::npos;
    }
    EXPECT_TRUE(found) << locks;
    // The child opens the file itself. A descriptor inherited over fork would share the open file
    // description that holds the lock, and no conflict would arise.
    int st = ozktest::run_in_child([&] {
        int fd = open((t + "/d1/f1").c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_len = 4;
        return fcntl(fd, F_SETLK, &fl) == -1 ? 0 : 1;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
    EXPECT_EQ(FSI_unlock(f, 0, 0, 4), 0);
    // With its only lock gone the record is unpinned and may be closed again to save descriptors.
    EXPECT_EQ(f->pincnt, 0);
    EXPECT_EQ(FSI_lock(f, 3, 0, 0, 4, 0, &start_at), -1);
    EXPECT_EQ(FSI_errno, FSIE_INVARG);
    FSI_close(f);
}

TEST(FsiMultiplex, AFileReplacedWhileClosedFailsItsNextOperations) {
    start();
    std::string t = tree();
    FSI_fid *f = open_path(t + "/d1/f1");
    ASSERT_NE(f, nullptr);
    // Only the descriptor goes: the record stays valid for the caller with fd -1, and the next
    // operation opens the file again.
    ASSERT_EQ(FSI_mpxclose(f), 0);
    EXPECT_EQ(f->fd, -1);
    char buf[8];
    ssize_t n;
    ASSERT_EQ(FSI_read(f, buf, 4, 0, &n), 0); // reopened transparently
    EXPECT_EQ(std::string(buf, 4), "data");
    FSI_mpxclose(f);
    ozktest::write_file(t + "/new", "other");
    // The rename puts a different inode under the same path while no descriptor holds the old one.
    ASSERT_EQ(rename((t + "/new").c_str(), (t + "/d1/f1").c_str()), 0);
    EXPECT_EQ(FSI_read(f, buf, 4, 0, &n), -1);
    // Asked twice because the first failure must not make the record accept the replacement: a
    // second read returning \"othe\" would be data from another file.
    EXPECT_EQ(FSI_read(f, buf, 4, 0, &n), -1);
    FSI_close(f);
}

TEST(FsiMultiplex, NeedinodesClosesByIndex) {
    start();
    std::string t = ozktest::fresh_dir("many");
    std::vector<FSI_fid *> fids;
    for (int i = 0; i < 60; i++) {
        std::string p = t + "/f" + std::to_string(i);
        ozktest::write_file(p, "x");
        FSI_fid *f = open_path(p);
        ASSERT_NE(f, nullptr);
        fids.push_back(f);
    }
    // Index 2 selects a count of 50, so 50 of the 60 open files lose their descriptors and 10 keep
    // them.
    EXPECT_EQ(FSI_needinodes(2, &UFS_funcptrs), 0);
    int closed = 0;
    for (FSI_fid *f : fids)
        closed += f->fd < 0;
    EXPECT_EQ(closed, 50);
    // The files were opened in order and not used since, and the walk starts at the front of the
    // list, so f0 to f49 are the ones closed.
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(fids[size_t(i)]->fd, -1) << "least recently used first";
    for (FSI_fid *f : fids)
        FSI_close(f);
}

TEST(FsiMultiplex, FiveHundredFilesOnSixtyFourDescriptors) {
    start();
    std::string t = ozktest::fresh_dir("five");
    for (int i = 0; i < 500; i++)
        ASSERT_TRUE(ozktest::write_file(t + "/f" + std::to_string(i), std::to_string(i)));
    int st = ozktest::run_in_child([&] {
        // With 64 descriptors for 500 open files, opens succeed only if earlier files give up
        // theirs. The limit is set in the child, as lowering the hard limit is not generally
        // reversible.
        struct rlimit rl = {64, 64};
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            return 10;
        std::vector<FSI_fid *> fids;
        for (int i = 0; i < 500; i++) {
            std::string p = t + "/f" + std::to_string(i);
            FSI_fid *f = open_path(p);
            if (!f)
                return 12;
            fids.push_back(f);
        }
        for (int i = 0; i < 500; i++) {
            char buf[8] = {};
            ssize_t n;
            // Each file holds its own number, so a record reopened on the wrong file shows up as
            // wrong data. The zeroed buffer, read one byte short, keeps the text terminated.
            if (FSI_read(fids[size_t(i)], buf, sizeof buf - 1, 0, &n) != 0 ||
                std::string(buf) != std::to_string(i))
                return 13;
        }
        if (FSI_needfds(10) != 0)
            return 14;
        int free_low = 0;
        // The range 0-59 is the one FSI_needfds counts in; F_GETFD fails on a number that is not
        // open.
        for (int d = 0; d < 60; d++)
            free_low += fcntl(d, F_GETFD) == -1;
        if (free_low < 10)
            return 15;
        // Writing to every file again shows that those closed by FSI_needfds reopen for writing
        // too.
        for (FSI_fid *f : fids) {
            ssize_t n;
            if (FSI_write(f, "z", 1, 0, &n) != 0)
                return 16;
        }
        return 0;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

TEST(FsiRemove, RmdirDeleteAndPurge) {
    start();
    std::string t = tree();
    FSI_pathid d;
    ASSERT_EQ(resolve(t + "/d1", &d), 0);
    EXPECT_EQ(FSI_rmdir(&d), -1);
    EXPECT_EQ(FSI_errno, FSIE_NOTEMPTY);
    FSI_pathid f;
    ASSERT_EQ(resolve(t + "/d1/f1", &f), 0);
    EXPECT_EQ(FSI_delete(&f), 0);
    // A successful delete clears the attributes kept in the path id, so they cannot be taken for
    // those of a living file.
    EXPECT_EQ(f.xs.valid, 0u);
    EXPECT_FALSE(ozktest::file_exists(t + "/d1/f1"));
    EXPECT_EQ(FSI_delete(&f), -1);
    EXPECT_EQ(FSI_errno, FSIE_NOFILE);
    ASSERT_EQ(resolve(t + "/d1", &d), 0);
    EXPECT_EQ(FSI_rmdir(&d), 0);
}

TEST(FsiRemove, PluginAttributeBitRefusesDelete) {
    std::string t = ozktest::fresh_dir("plug");
    // Set before FSI_init loads the add-on, so the prefix is in place from its first call. Names
    // below it then resolve to the testfs entry.
    setenv("FSIPLUG_PREFIX", t.c_str(), 1);
    write_ini();
    plugin_copy("p.so");
    FSI_init();
    ozktest::write_file(t + "/nodelete.txt", "keep");
    ozktest::write_file(t + "/other.txt", "go");
    FSI_pathid p;
    ASSERT_EQ(resolve(t + "/nodelete.txt", &p, 1), 0);
    EXPECT_STREQ(p.entry->name, "testfs");
    EXPECT_EQ(FSI_delete(&p), -1);
    EXPECT_EQ(FSI_errno, FSIE_NOTSUP);
    EXPECT_TRUE(ozktest::file_exists(t + "/nodelete.txt"));
    // The same path id serves again: the refused delete left both it and the file intact.
    EXPECT_EQ(FSI_purge(&p), 0); // purge skips the bit
    ASSERT_EQ(resolve(t + "/other.txt", &p, 1), 0);
    EXPECT_EQ(FSI_delete(&p), 0);
    ASSERT_EQ(resolve(t + "/missing.txt", &p, 1), 1);
}

TEST(FsiCopy, ExtendedAttributesToATableWithoutThemLeaveNoTarget) {
    std::string plug = ozktest::fresh_dir("plug");
    setenv("FSIPLUG_PREFIX", plug.c_str(), 1);
    write_ini();
    plugin_copy("p.so");
    FSI_init();
    attach_defaults();
    set_word(SC_USEEAS, 1);
    std::string t = tree();
    FSI_pathid src, dst;
    ASSERT_EQ(resolve(t + "/d1/f1", &src), 0);
    char name[] = "NOTE", value[] = "v";
    FSI_fea fea = {0, 4, 1, name, value, 0};
    FSI_fealist fl = {4 + 1 + 17, 0, 1, 0, &fea};
    FSI_eareq req = {nullptr, &fl};
    ASSERT_EQ(FSI_setextattr(&src, &req), 0);
    ASSERT_EQ(resolve(t + "/d1/f1", &src), 0);
    ASSERT_EQ(resolve(plug + "/copy", &dst), 1);
    // The copy asks for the attributes, which the target's table cannot store. The call must fail
    // as a whole, and a target holding only the data would hide the loss.
    EXPECT_EQ(FSI_copyfile(&src, &dst, 2, 0), -1);
    EXPECT_EQ(FSI_errno, FSIE_NOEAS);
    EXPECT_FALSE(ozktest::file_exists(plug + "/copy"));
    // Without asking for the attributes the data is copied.
    ASSERT_EQ(resolve(plug + "/copy", &dst), 1);
    EXPECT_EQ(FSI_copyfile(&src, &dst, 0, 0), 0);
    EXPECT_EQ(ozktest::read_file(plug + "/copy"), "data");
}

TEST(FsiCopy, DataAndSideFileFollowTheCopy) {
    start();
    attach_defaults();
    set_word(SC_USEEAS, 1);
    std::string t = tree();
    std::string big(5000, 'q');
    ozktest::write_file(t + "/d1/f1", big);
    FSI_pathid src, dst;
    ASSERT_EQ(resolve(t + "/d1/f1", &src), 0);
    char name[] = "K", value[] = "val";
    FSI_fea fea = {0, 1, 3, name, value, 0};
    FSI_fealist fl = {1 + 3 + 17, 0, 1, 0, &fea};
    FSI_eareq req = {nullptr, &fl};
    ASSERT_EQ(FSI_setextattr(&src, &req), 0);
    ASSERT_EQ(resolve(t + "/d1/f1", &src), 0);
    ASSERT_EQ(resolve(t + "/d1/f2", &dst), 1);
    ASSERT_EQ(FSI_copyfile(&src, &dst, 2, 0), 0);
    EXPECT_EQ(ozktest::read_file(t + "/d1/f2"), big);
    // The side file is named after its object, so the copy needs one of its own under the new name
    // with equal contents.
    EXPECT_EQ(ozktest::read_file(t + "/d1/.EA@f2"), ozktest::read_file(t + "/d1/.EA@f1"));
    ASSERT_EQ(resolve(t + "/d1/f2", &dst), 0);
    // The target now exists and the last argument asks for appending: 5000 bytes follow the first
    // 5000 instead of replacing them.
    EXPECT_EQ(FSI_copyfile(&src, &dst, 0, 1), 0); // appending
    EXPECT_EQ(ozktest::read_file(t + "/d1/f2"), big + big);
}

TEST(FsiOwner, RetriesAsOwnerReturnToRoot) {
    OZK_REQUIRE_ROOT();
    OZK_REQUIRE_USER("lanman");
    start();
    // The retry runs as lanman, who needs search permission on the scratch root to reach the file
    // at all.
    chmod(ozktest::root().c_str(), 0755);
    std::string t = tree();
    uid_t lanman = getpwnam("lanman")->pw_uid;
    chown((t + "/d1/f1").c_str(), lanman, 0);
    // Mode 0600 under another owner shuts out root once its override capabilities are gone, while
    // the owner may read and write. The open can therefore succeed only through the retry.
    chmod((t + "/d1/f1").c_str(), 0600);
    int st = ozktest::run_in_child([&] {
        if (!drop_dac_caps())
            return 10;
        FSI_pathid p;
        if (resolve(t + "/d1/f1", &p) != 0)
            return 11;
        FSI_fid *f = nullptr;
        if (FSI_open(&p, nullptr, O_RDWR, 0, 0, &f) != 0) // EACCES as root, then as lanman
            return 12;
        // The effective id is checked after each call, since a retry that left lanman's id behind
        // would make all later work run as that user.
        if (geteuid() != 0)
            return 13;
        time_t times[2] = {1000000, 2000000};
        if (FSI_utime(&p, times) != 0 || geteuid() != 0)
            return 14;
        return 0;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

TEST(FsiCalls, ArgumentChecks) {
    start();
    std::string t = tree();
    FSI_pathid p;
    ASSERT_EQ(resolve(t + "/d1/f1", &p), 0);
    // 3 is refused as an access mode, while 4 is accepted elsewhere in these tests.
    EXPECT_EQ(FSI_access(&p, 3), -1);
    EXPECT_EQ(FSI_errno, FSIE_INVARG);
    EXPECT_EQ(FSI_stat(&p, 0, 0, nullptr), -1);
    EXPECT_EQ(FSI_errno, FSIE_INVARG);
    EXPECT_EQ(FSI_stat(&p, 0, 0x2, nullptr), -1);
    EXPECT_EQ(FSI_errno, FSIE_NOTSUP);
    EXPECT_EQ(FSI_stat(&p, 2, 1, nullptr), -1);
    EXPECT_EQ(FSI_errno, FSIE_INVARG);
    FSI_fid *f = nullptr;
    // O_ACCMODE is the mask over the access bits, with the value 3, and is none of read-only,
    // write-only or read-write.
    EXPECT_EQ(FSI_open(&p, nullptr, O_ACCMODE, 0, 0, &f), -1);
    EXPECT_EQ(FSI_errno, FSIE_INVARG);
    ASSERT_EQ(FSI_open(&p, nullptr, O_RDWR, 0, 0, &f), 0);
    ssize_t n;
    char buf[4];
    // A negative offset is reported as an access error by the transfer and by the truncation
    // below, but as an invalid argument by FSI_lseek. Callers that test FSI_errno depend on the
    // difference.
    EXPECT_EQ(FSI_read(f, buf, 1, -1, &n), -1);
    EXPECT_EQ(FSI_errno, FSIE_ACCESS);
    EXPECT_EQ(FSI_lseek(f, -1, 0), -1);
    EXPECT_EQ(FSI_errno, FSIE_INVARG);
    EXPECT_EQ(FSI_ftruncate(f, -1), -1);
    EXPECT_EQ(FSI_errno, FSIE_ACCESS);
    char dirbuf[16];
    // Only 4 bytes are offered, too few for the directory path with \"/42\" and the terminator.
    EXPECT_EQ(FSI_diridfunc(2, (t + "/d1").c_str(), 1, 42, dirbuf, 4), -1);
    EXPECT_EQ(FSI_errno, FSIE_BUFSMALL);
    std::string d1 = t + "/d1";
    std::vector<char> big(d1.size() + 16);
    EXPECT_EQ(FSI_diridfunc(2, d1.c_str(), 1, 42, big.data(), int(big.size())), 0);
    EXPECT_EQ(std::string(big.data()), d1 + "/42");
    // The buffer is large enough this time, so the failure comes from the path naming a file where
    // a directory is required.
    EXPECT_EQ(FSI_diridfunc(2, (t + "/d1/f1").c_str(), 1, 42, big.data(), int(big.size())), -1);
    EXPECT_EQ(errno, ENOTDIR);
    FSI_close(f);
}
