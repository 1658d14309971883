// Replicator directory copy over a local directory standing for \\master\REPL$: the FILE merge,
// the TREE build and swap, locks, limits, a kill at each step of the swap with the recovery,
// and planted links and bad names that must not reach outside the import directory; the DOS
// attributes through the attribute operations.
#include "replcopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <map>
#include <strings.h>
#include <string>

#include "replmsg.h"
#include "testsupport/support.h"

namespace {

// The job's source of file data, here plain local files. A failed open is reported as error 2
// whatever the cause. The handle is a heap copy of the descriptor, which src_close closes and
// frees.
int src_open(void *, const char *path, void **file) {
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return 2;
    *file = new int(fd);
    return 0;
}
// End of file is success with a count of 0, and a short read is passed on as it is; only a failed
// read gives an error, 30.
int src_read(void *file, void *buf, uint32_t n, uint32_t *got) {
    ssize_t r = read(*(int *)file, buf, n);
    if (r < 0)
        return 30;
    *got = uint32_t(r);
    return 0;
}
void src_close(void *file) {
    close(*(int *)file);
    delete (int *)file;
}

// A lister that adds entries with bad names to what the local lister gives.
bool inject = false;
// State of one search over the wrapped lister. name owns the bytes that an injected entry points
// to, so that entry is good until the next injected one or the close. inner may stay null if the
// real search could not start.
struct Injected {
    void *inner;
    int left;
    std::string name;
};
// The next injected entry after the real ones (0), or 18.
int injected(Injected *s, FindEntry *e) {
    if (s->left <= 0)
        return 18;
    // The value before the decrement picks the name: 2 gives the one with a backslash, 1 the one
    // with slashes, after which the count is 0 and the listing ends.
    s->name = s->left-- == 2 ? "..\\evil" : "a/../../evil2";
    e->name = s->name.data();
    e->attributes = 0x20;
    e->size = 1;
    e->time = 1;
    return 0;
}
int bad_first(void *, const char *dir, FindEntry *e, void **out) {
    // The search is handed out before the inner lister is asked, so the caller has something to
    // close even if that call fails. With inject off the count is 0 and the wrapper adds nothing.
    Injected *s = new Injected{nullptr, inject ? 2 : 0, {}};
    *out = s;
    int rc = repl_local_lister.first(nullptr, dir, e, &s->inner);
    // Status 18 is the end of the real listing, and only then do the injected names follow.
    // Success and other errors go through unchanged.
    return rc == 18 ? injected(s, e) : rc;
}
int bad_next(void *search, FindEntry *e) {
    Injected *s = (Injected *)search;
    // Once the real names have run out, the inner lister is asked again on later calls and has to
    // keep answering 18 while the injected names are given out.
    int rc = s->inner ? repl_local_lister.next(s->inner, e) : 18;
    return rc == 18 ? injected(s, e) : rc;
}
void bad_close(void *search) {
    Injected *s = (Injected *)search;
    if (s->inner)
        repl_local_lister.close(s->inner);
    delete s;
}
const ReplLister bad_lister = {nullptr, bad_first, bad_next, bad_close, '/'};

bool open_flag = false;
// Stands for the question whether files of a tree are in use. The path is ignored; the test sets
// the answer in open_flag.
bool open_files(void *, const std::string &) {
    return open_flag;
}

// name -> (size, content) of a tree, with directories as "/".
std::map<std::string, std::string> snapshot(const std::string &root, const std::string &rel = "") {
    // Keys are paths relative to root. A file's value is its content, an @ and its modification
    // time, and a directory's value is its time alone, so equal maps mean equal names, contents
    // and times. The root's own time is not recorded, and a root that cannot be opened gives an
    // empty map.
    std::map<std::string, std::string> m;
    std::string dir = rel.empty() ? root : root + "/" + rel;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return m;
    while (struct dirent *de = readdir(d)) {
        std::string n = de->d_name;
        if (n == "." || n == "..")
            continue;
        std::string r = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        // lstat looks at the link itself, so a link to a directory is not walked as if it were
        // part of the tree.
        lstat((root + "/" + r).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            m[r + "/"] = std::to_string(st.st_mtime);
            auto sub = snapshot(root, r);
            m.insert(sub.begin(), sub.end());
        } else {
            m[r] = ozktest::read_file(root + "/" + r) + "@" + std::to_string(st.st_mtime);
        }
    }
    closedir(d);
    return m;
}

// master plays the exporter's share and imp the local import directory. Both are made anew for a
// test, and the global switches and the step hook are reset, since they outlive a fixture.
class ReplCopy : public ::testing::Test {
protected:
    std::string base, master, imp;
    ReplCopyJob job;
    void SetUp() override {
        base = ozktest::root_path("copy");
        ozktest::remove_tree(base);
        master = base + "/repl$";
        imp = base + "/import";
        ASSERT_EQ(system(("mkdir -p " + master + " " + imp).c_str()), 0);
        job.src = {nullptr, &repl_local_lister, src_open, src_read, src_close};
        job.import_path = imp;
        job.master = "TESTSRV";
        job.open_files = open_files;
        open_flag = false;
        inject = false;
        replcopy_step_hook = nullptr;
    }
    // Takes the expected checksum from the exporter's directory as it is at this moment. It must
    // therefore be called after the files are in place, and again when a test changes them.
    void use(const std::string &name, int extent) {
        job.name = name;
        job.remote = master + "/" + name;
        job.extent = extent;
        ASSERT_EQ(repl_checksum(&repl_local_lister, job.remote.c_str(), extent, 0, 0,
                                &job.expected_sum, &job.expected_count),
                  0);
    }
    // The fixed default time lets equal files on both sides also agree in time. It is set after
    // the write, which would otherwise leave the current time.
    void put(const std::string &path, const std::string &data, time_t t = 1600000000) {
        std::string d = path.substr(0, path.rfind('/'));
        ASSERT_EQ(system(("mkdir -p '" + d + "'").c_str()), 0);
        ASSERT_TRUE(ozktest::write_file(path, data));
        struct utimbuf u = {t, t};
        utime(path.c_str(), &u);
    }
    bool temporaries() {
        for (const char *n : {REPL_TMPFILE, REPL_TMPTREE, REPL_TMPTREEX})
            if (access((imp + "/" + n).c_str(), F_OK) == 0)
                return true;
        return false;
    }
    // What an import of the directory should look like: the exporter's tree without its top-level
    // repl.ini in whatever case. erase returns the following entry, so the loop steps on by itself
    // only when nothing was removed.
    std::map<std::string, std::string> exported(const std::string &name) {
        auto m = snapshot(master + "/" + name);
        for (auto it = m.begin(); it != m.end();)
            it = strcasecmp(it->first.c_str(), "repl.ini") == 0 ? m.erase(it) : std::next(it);
        return m;
    }
};

TEST_F(ReplCopy, FileMergeDeletesChangesAndKeepsLocalRp) {
    // One file for each outcome: keep is equal on both sides, changed differs in size and time,
    // deleted exists only locally, x.rp$ is local but stays, and repl.ini is never brought over.
    put(master + "/dirB/keep", "same");
    put(master + "/dirB/changed", "new content");
    put(master + "/dirB/repl.ini", "x");
    put(imp + "/dirB/keep", "same");
    put(imp + "/dirB/changed", "old", 1500000000);
    put(imp + "/dirB/deleted", "gone soon");
    put(imp + "/dirB/x.rp$", "local");
    use("dirB", REPL_EXTENT_FILE);
    ReplCopyResult r = replcopy_file(job);
    EXPECT_EQ(r.status, 0);
    // The sums agree although x.rp$ exists only on this side and repl.ini only on the other.
    EXPECT_EQ(r.sum, job.expected_sum);
    auto got = snapshot(imp + "/dirB");
    EXPECT_EQ(got.count("deleted"), 0u);
    // The copied file has the exporter's time and not the time of the copy; without that the next
    // comparison would see a difference.
    EXPECT_EQ(got["changed"], "new content@1600000000");
    EXPECT_EQ(got["x.rp$"], "local@1600000000");
    EXPECT_EQ(got.count("repl.ini"), 0u);
    EXPECT_FALSE(temporaries());
    // A userlock file on the exporter stops the copy.
    put(master + "/dirB/UserLock.txt", "");
    put(master + "/dirB/changed", "newer");
    // The expected sum is taken again, so it belongs to the changed directory. The refusal is
    // status 2 and the earlier content stays, which also shows that the lock is found in mixed
    // case and with an extension.
    use("dirB", REPL_EXTENT_FILE);
    r = replcopy_file(job);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(snapshot(imp + "/dirB")["changed"], "new content@1600000000");
}

TEST_F(ReplCopy, TreeCopyEqualsTheExportedTree) {
    put(master + "/dirA/top", "1", 1600000001);
    put(master + "/dirA/sub/deeper/f", "22");
    put(master + "/dirA/sub/g", "333");
    put(master + "/dirA/repl.ini", "never");
    put(imp + "/dirA/old", "old");
    use("dirA", REPL_EXTENT_TREE);
    ReplCopyResult r = replcopy_tree(job);
    EXPECT_EQ(r.status, 0);
    // Directory times are compared too. Creating entries changes a directory's time, so the copy
    // has to set it after the directory is filled. The local file old is gone because the whole
    // tree is replaced.
    EXPECT_EQ(snapshot(imp + "/dirA"), exported("dirA"));
    EXPECT_FALSE(temporaries());
    // Again with nothing changed: files are taken from L, the result is the same.
    r = replcopy_tree(job);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(imp + "/dirA"), exported("dirA"));
}

TEST_F(ReplCopy, TreeHeldOpenOrUserLockedIsNotSwapped) {
    put(master + "/dirA/f", "new");
    put(imp + "/dirA/f", "old");
    use("dirA", REPL_EXTENT_TREE);
    auto before = snapshot(imp + "/dirA");
    open_flag = true;
    ReplCopyResult r = replcopy_tree(job);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(snapshot(imp + "/dirA"), before);
    // A refused copy must take back its own lock file, or the tree would seem to be in the middle
    // of a swap.
    EXPECT_NE(access((imp + "/dirA/" REPL_LOCKFILE).c_str(), F_OK), 0);
    EXPECT_FALSE(temporaries());
    open_flag = false;
    // A userlock in the local tree blocks the swap just as open files do. The snapshot is taken
    // again because the lock file is itself part of the tree.
    put(imp + "/dirA/userlock", "");
    before = snapshot(imp + "/dirA");
    EXPECT_EQ(replcopy_tree(job).status, 2);
    EXPECT_EQ(snapshot(imp + "/dirA"), before);
    EXPECT_FALSE(temporaries());
}

TEST_F(ReplCopy, DepthAndLengthLimits) {
    std::string p = master + "/deep";
    // The file ends up 32 directories below the exported one, which is too deep: the copy stops
    // with event 3214 and leaves no half-built tree.
    for (int i = 0; i < 32; i++)
        p += "/d";
    put(p + "/f", "x");
    use("deep", REPL_EXTENT_TREE);
    ReplCopyResult r = replcopy_tree(job);
    EXPECT_EQ(r.status, 2);
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events[0].first, 3214u);
    EXPECT_FALSE(temporaries());
    // A local path of 1025 characters.
    std::string longimp = imp;
    // The path is to have 1020 characters, so that /dirL brings it to 1025. The loop adds 201 at a
    // time and stops between 818 and 1018, so the last component has 1 to 201 characters and stays
    // a legal file name.
    while (longimp.size() + 1 + 200 < 1024 - 5)
        longimp += "/" + std::string(200, 'i');
    longimp += "/" + std::string(1025 - 5 - longimp.size() - 1, 'j');
    ASSERT_EQ(system(("mkdir -p " + longimp).c_str()), 0);
    put(master + "/dirL/f", "x");
    use("dirL", REPL_EXTENT_FILE);
    job.import_path = longimp;
    ASSERT_EQ((longimp + "/dirL").size(), 1025u);
    r = replcopy_file(job);
    EXPECT_EQ(r.status, 2);
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events[0].first, 3208u);
    // The event text begins with the error number, here 206 for a name that is too long.
    EXPECT_EQ(r.events[0].second.substr(0, 4), "206 ");
}

TEST_F(ReplCopy, KillAtEachStepOfTheSwap) {
    for (int k = 1; k <= 5; k++) {
        // Both sides are built again for each step, because the previous round left either the old
        // or the new tree behind.
        ozktest::remove_tree(imp);
        mkdir(imp.c_str(), 0755);
        ozktest::remove_tree(master);
        put(master + "/dirA/f", "newer"); // a size of its own: equal entries are taken from L
        put(master + "/dirA/s/g", "new g");
        put(imp + "/dirA/f", "old");
        put(imp + "/dirA/s/h", "old h");
        use("dirA", REPL_EXTENT_TREE);
        auto old_tree = snapshot(imp + "/dirA");
        auto new_tree = exported("dirA");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The copy runs in a child so that SIGKILL stops it with no cleanup at all, leaving the
        // disk as a crash would at that step.
        if (pid == 0) {
            // The hook is a plain function pointer, which a lambda with captures cannot become. A
            // static can be used without capture.
            static int at;
            at = k;
            replcopy_step_hook = [](int s) {
                if (s == at)
                    raise(SIGKILL);
            };
            replcopy_tree(job);
            // Reached only if step k never came. The parent then sees a normal exit and fails at
            // WIFSIGNALED, so a swap with fewer steps does not pass unnoticed.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << k;
        // The parent did not run this copy, so the recovery has only what is on disk to go by.
        auto events = replcopy_recover(imp);
        EXPECT_TRUE(events.empty()) << k;
        auto now = snapshot(imp + "/dirA");
        EXPECT_TRUE(now == old_tree || now == new_tree) << "step " << k;
        // Killed at steps 1 to 3, the recovery returns to the old tree; from step 4 on the new
        // tree is in place and stays. A mixture of the two is wrong in either case.
        EXPECT_EQ(now, k >= 4 ? new_tree : old_tree) << "step " << k;
        EXPECT_FALSE(temporaries()) << k;
        EXPECT_NE(access((imp + "/dirA/" REPL_LOCKFILE).c_str(), F_OK), 0) << k;
    }
}

TEST_F(ReplCopy, RecoveryKeepsASavedTreeItCannotPlace) {
    // The saved tree has no lock file, so nothing tells where it belongs. The recovery reports it
    // with event 3206 and removes neither it nor the new tree, since the saved one may be the last
    // copy.
    put(imp + "/" REPL_TMPTREEX "/f", "only copy");
    put(imp + "/" REPL_TMPTREE "/g", "new");
    auto events = replcopy_recover(imp);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(3206u, imp + "/" REPL_TMPTREEX));
    EXPECT_EQ(access((imp + "/" REPL_TMPTREEX "/f").c_str(), F_OK), 0);
    EXPECT_EQ(access((imp + "/" REPL_TMPTREE).c_str(), F_OK), 0);
    // A lock naming a place outside the import directory is not followed either.
    put(imp + "/" REPL_TMPTREEX "/" REPL_LOCKFILE, base + "/elsewhere");
    events = replcopy_recover(imp);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_NE(access((base + "/elsewhere").c_str(), F_OK), 0);
    // With the right path it is moved back, and only then are the temporaries removed.
    put(imp + "/" REPL_TMPTREEX "/" REPL_LOCKFILE, imp + "/dirA");
    // The lock file's content is the path the saved tree came from. Here it lies directly in the
    // import directory, so the tree is moved back there.
    events = replcopy_recover(imp);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(ozktest::read_file(imp + "/dirA/f"), "only copy");
    EXPECT_FALSE(temporaries());
}

TEST_F(ReplCopy, PlantedLinksAreNotFollowed) {
    std::string outside = base + "/outside";
    put(outside, "precious");
    put(master + "/dirB/b", "from master");
    put(master + "/dirB/c", "c");
    mkdir((imp + "/dirB").c_str(), 0755);
    // One link waits at the name of the temporary file and one at the name of an imported file.
    // Opening either for writing would overwrite the file outside.
    ASSERT_EQ(symlink(outside.c_str(), (imp + "/" REPL_TMPFILE).c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (imp + "/dirB/b").c_str()), 0);
    use("dirB", REPL_EXTENT_FILE);
    EXPECT_EQ(replcopy_file(job).status, 0);
    EXPECT_EQ(ozktest::read_file(outside), "precious");
    // Reading dirB/b now gives the exporter's data while the outside file is unchanged, so the
    // link was replaced by a real file.
    EXPECT_EQ(ozktest::read_file(imp + "/dirB/b"), "from master");
    // A link to a directory outside, deleted with its tree, leaves that directory alone; a
    // planted repllock.rp$ link is replaced, not written through.
    put(outside + ".d/keep", "kept");
    put(master + "/dirT/f", "t");
    mkdir((imp + "/dirT").c_str(), 0755);
    ASSERT_EQ(symlink((outside + ".d").c_str(), (imp + "/dirT/link").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (imp + "/dirT/" REPL_LOCKFILE).c_str()), 0);
    use("dirT", REPL_EXTENT_TREE);
    // The swap discards the old dirT with both links in it. Deleting a tree must remove a link as
    // an entry and not go into the directory it points to.
    EXPECT_EQ(replcopy_tree(job).status, 0);
    EXPECT_EQ(ozktest::read_file(outside), "precious");
    EXPECT_EQ(ozktest::read_file(outside + ".d/keep"), "kept");
    EXPECT_EQ(repl_delete_tree(imp + "/dirT"), 0);
    EXPECT_EQ(ozktest::read_file(outside + ".d/keep"), "kept");
}

TEST_F(ReplCopy, BadListedNamesAreDropped) {
    put(master + "/dirB/ok", "ok");
    // The expected sum is taken with the ordinary lister, before the injecting one is put in, so
    // it covers the real file only.
    use("dirB", REPL_EXTENT_FILE);
    job.src.lister = &bad_lister;
    inject = true;
    mkdir((imp + "/dirB").c_str(), 0755);
    replcopy_file(job);
    EXPECT_EQ(ozktest::read_file(imp + "/dirB/ok"), "ok");
    // Seen from dirB, ..\evil would land here if the backslash were taken as a separator. The last
    // check makes sure it was not created under its literal name either.
    EXPECT_NE(access((imp + "/evil").c_str(), F_OK), 0);
    EXPECT_NE(access((base + "/evil2").c_str(), F_OK), 0);
    EXPECT_NE(access((imp + "/dirB/..\\evil").c_str(), F_OK), 0);
}

// DOS attributes as a file-system interface would keep them: by inode, so that they follow a
// file through its renames; the value refuse_attrs cannot be given.
std::map<ino_t, uint32_t> fake_attrs;
uint32_t refuse_attrs = 0;
// lstat gives a link its own number. A path that does not exist gives 0.
ino_t inode(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
// A file with no recorded value gets the plain default for its kind, 0x10 or 0x20.
int fake_get(const char *path, bool dir, uint32_t *a) {
    auto it = fake_attrs.find(inode(path));
    *a = it != fake_attrs.end() ? it->second : (dir ? 0x10 : 0x20);
    return 0;
}
// A refusal comes before anything is stored, so the earlier value stays. For a directory the 0x10
// bit is added even if the caller left it out.
int fake_set(const char *path, uint32_t a, bool dir) {
    if (refuse_attrs != 0 && a == refuse_attrs)
        return 5;
    fake_attrs[inode(path)] = dir ? (a | 0x10) : a;
    return 0;
}

// The copy gives files and directories the exporter's attributes, so the copy's checksum (which
// counts them) is the exporter's; attributes that cannot be set are error 31 and the file is not
// kept, while the FILE merge goes on with the others.
TEST_F(ReplCopy, AttributesFollowTheExporter) {
    repl_attr_ops = {fake_get, fake_set};
    // Inode numbers are used again after files are deleted, so old entries could attach themselves
    // to new files.
    fake_attrs.clear();
    refuse_attrs = 0;
    put(master + "/dirA/hidden", "h");
    put(master + "/dirA/plain", "p");
    put(master + "/dirA/sub/system", "s");
    // The attributes are in place before use() is called, because the checksum counts them.
    fake_attrs[inode(master + "/dirA/hidden")] = 0x22;
    fake_attrs[inode(master + "/dirA/sub")] = 0x12;
    fake_attrs[inode(master + "/dirA/sub/system")] = 0x25;
    use("dirA", REPL_EXTENT_TREE);
    ReplCopyResult r = replcopy_tree(job);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fake_attrs[inode(imp + "/dirA/hidden")], 0x22u);
    // The exporter's file had no recorded value, yet the copy has one: indexing the map gives 0
    // for a missing entry, so 0x20 shows that the copy set it.
    EXPECT_EQ(fake_attrs[inode(imp + "/dirA/plain")], 0x20u);
    EXPECT_EQ(fake_attrs[inode(imp + "/dirA/sub")], 0x12u);
    EXPECT_EQ(fake_attrs[inode(imp + "/dirA/sub/system")], 0x25u);
    uint32_t sum = 0;
    int16_t count = 0;
    // The imported tree is summed independently of the copy's own result and must match the
    // exporter in both sum and count.
    ASSERT_EQ(repl_checksum(&repl_local_lister, (imp + "/dirA").c_str(), REPL_EXTENT_TREE, 0, 0,
                            &sum, &count),
              0);
    EXPECT_EQ(sum, job.expected_sum);
    EXPECT_EQ(count, job.expected_count);

    put(master + "/dirB/first", "1");
    put(master + "/dirB/refused", "2");
    put(master + "/dirB/last", "3");
    ASSERT_EQ(mkdir((imp + "/dirB").c_str(), 0755), 0);
    use("dirB", REPL_EXTENT_FILE);
    refuse_attrs = 0x21;
    fake_attrs[inode(master + "/dirB/refused")] = 0x21;
    r = replcopy_file(job);
    EXPECT_EQ(r.status, 2);
    // The files other than the refused one arrive whatever the order of the listing, so the error
    // neither ends the merge nor undoes what was done.
    EXPECT_EQ(ozktest::read_file(imp + "/dirB/first"), "1");
    EXPECT_EQ(ozktest::read_file(imp + "/dirB/last"), "3");
    EXPECT_NE(access((imp + "/dirB/refused").c_str(), F_OK), 0);
    // The events are searched and not taken by position, since the merge may report others; the
    // text must start with error number 31.
    bool reported = false;
    for (auto &e : r.events)
        reported = reported || (e.first == 3208 && e.second.rfind("31 ", 0) == 0);
    EXPECT_TRUE(reported);
    EXPECT_FALSE(temporaries());
    refuse_attrs = 0;
    // The operations are global, so they are taken out again for the tests that follow in this
    // process.
    repl_attr_ops = {nullptr, nullptr};
}

} // namespace
