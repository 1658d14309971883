// The share database: the hash table's growth, rebuild and tombstones, leftovers of interrupted
// changes, the Share_* calls, processes killed at every write, and many processes at once.
#include "secstore/share.h"

#include "sharemgr.h"

#include "core/crypto.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/util.h"
#include "testsupport/support.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Selects how the manager reaches the blob file. SetUp calls this before Share_open, so the open
// already sees the chosen mode.
void set_mode(bool mapped) {
    Ini_kadd(INI_MAPSHAREBLOB, mapped ? "yes" : "no");
}

// Path of the live database file. The tests below use it to check the file mode, to copy and
// restore the file, and to run the blob check.
std::string db() {
    return ozktest::root_path("datafiles/share");
}

// Builds an entry whose unset fields are zero. strncpy writes no NUL when the text fills its
// count, so the memset is what ends a 12-character name. Longer names are cut to 12.
SHAREENTRY entry(const std::string &name, uint16_t type = 0, const char *path = "/tmp") {
    SHAREENTRY e;
    memset(&e, 0, sizeof e);
    strncpy(e.sharename, name.c_str(), 12);
    e.type = type;
    strncpy(e.physname, path, 128);
    strncpy(e.remark, ("remark of " + name).c_str(), 48);
    e.maxusers = 0xFFFF;
    return e;
}

class Shares : public ::testing::TestWithParam<bool> {
protected:
    // Each case runs twice, mapped and read/write, and starts from an empty directory and a newly
    // made database. The mode has to be set before the open.
    void SetUp() override {
        set_mode(GetParam());
        ozktest::fresh_dir("datafiles");
        ASSERT_EQ(Share_open(SHARE_OPEN_CREATE), 1);
    }
    void TearDown() override { Share_close(); }
};
INSTANTIATE_TEST_SUITE_P(Mode, Shares, ::testing::Values(true, false),
                         [](const auto &i) { return i.param ? "mapped" : "readwrite"; });

// Pins the hash value itself, because slots are placed by it: a different result would make names
// in existing tables unreachable.
TEST(ShareHash, HashFun) {
    EXPECT_EQ(ShareManager::HashFun(""), 0u);
    EXPECT_EQ(ShareManager::HashFun("a"), uint32_t('A'));
    // The byte is sign-extended, so 0x80 becomes 0xFFFFFF80. That is larger than 0xFFFFFD, which
    // shows that the first character is taken without the modulus.
    EXPECT_EQ(ShareManager::HashFun("\x80"), 0xFFFFFF80u);
    uint32_t h = 'A';
    // Recomputes the hash independently, with the first letter as seed and 18 more folded in, 19
    // in all. For "AB" the step gives 66 + 65 * 256 = 16706.
    for (char c : std::string("BCDEFGHIJKLMNOPQRS"))
        h = (uint32_t(c) + h * 256u) % 0xFFFFFDu;
    EXPECT_EQ(ShareManager::HashFun("abcdefghijklmnopqrs"), h);
    EXPECT_EQ(ShareManager::HashFun("abcdefghijklmnopqrsTUVWXYZ"), h); // 19 characters count
    EXPECT_EQ(ShareManager::HashFun("Public"), ShareManager::HashFun("PUBLIC"));
}

// Share_write_new refuses a name that exists in any case, while Share_write_entry replaces the
// entry and takes over the new spelling.
TEST_P(Shares, NamesAreCaseInsensitive) {
    SHAREENTRY e = entry("Public");
    ASSERT_EQ(Share_write_new(&e, 0), 1);
    SHAREENTRY other = entry("PUBLIC", 0, "/other");
    EXPECT_EQ(Share_write_new(&other, 0), -1);
    SHAREENTRY got;
    // The refused write must leave the first entry as it was, both in spelling and in path.
    ASSERT_EQ(Share_match("public", &got), 1);
    EXPECT_STREQ(got.sharename, "Public");
    EXPECT_STREQ(got.physname, "/tmp");
    ASSERT_EQ(Share_write_entry(&other, 0), 1); // replace, with the new case
    ASSERT_EQ(Share_match("Public", &got), 1);
    EXPECT_STREQ(got.sharename, "PUBLIC");
    EXPECT_STREQ(got.physname, "/other");
    // A name longer than a share name can be, and an empty one, are plain misses (0) and not
    // errors. The result pointer may be null when just existence is asked.
    EXPECT_EQ(Share_match("averyverylongname", &got), 0);
    EXPECT_EQ(Share_match("", nullptr), 0);
    EXPECT_EQ(Share_delete_sharename("pUbLiC"), 1);
    // Deleting a missing name gives -1, unlike Share_match, which gives 0.
    EXPECT_EQ(Share_delete_sharename("public"), -1);
    EXPECT_EQ(Share_match("public", nullptr), 0);
}

// Works on ShareManager directly so that slot counts and state bytes can be checked. The table
// grows when twice the used count reaches the number of slots.
TEST(ShareTable, GrowthRebuildAndTombstones) {
    ozktest::fresh_dir("datafiles");
    ShareManager m{};
    ASSERT_EQ(m.Create(), 0u);
    EXPECT_EQ(m.Entries(), 283u);
    // Inserts straight into the table (the keys need no blobs here).
    {
        // The table calls are made with the write lock held. The inner block ends the lock before
        // m.Close().
        WriteLock lock(m);
        for (uint32_t i = 0; i < 141; i++)
            ASSERT_EQ(m.AddHashEntry(("s" + std::to_string(i)).c_str(), i), 0u);
        ASSERT_EQ(m.AddHashEntry("s141", 141), 0u); // made at 141 in use: 282 < 283
        EXPECT_EQ(m.Entries(), 283u);
        EXPECT_EQ(m.Used(), 142u);
        ASSERT_EQ(m.AddHashEntry("s142", 142), 0u); // made at 142: 284 >= 283 grows first
        // Growth goes from n to 2n + 1 slots: 2 * 283 + 1 = 567.
        EXPECT_EQ(m.Entries(), 567u);
        // A 16-byte header, 567 slots of 12 bytes (6804) and 4 more bytes make 6824.
        EXPECT_EQ(m.control_size, 6824u);
        EXPECT_EQ(m.Used(), 143u);
    }
    m.Close();
    ASSERT_EQ(m.Create(), 0u);
    {
        // The 142nd table write since the rebuild rebuilds first: changes 0 is written.
        WriteLock lock(m);
        // Starts from the count that Create left behind, so the loop reaches 141 however many
        // table writes Create made itself.
        uint32_t writes = m.Changes();
        for (; writes < 141; writes++)
            ASSERT_EQ(m.WriteHash(), 0u);
        EXPECT_EQ(m.Changes(), 141u);
        ASSERT_EQ(m.WriteHash(), 0u);
        EXPECT_EQ(m.Changes(), 0u);
    }
    {
        // Deleting the last slot of a probe run clears the tombstones before it.
        WriteLock lock(m);
        // "AAA" hashes to 0x414141. With 283 slots the mask is 282, which gives 256, so the three
        // entries lie in slots 256, 257 and 258. The same name is added three times on purpose, to
        // force one probe run.
        uint32_t h = ShareManager::HashFun("AAA");
        uint32_t start = (h & (m.Entries() - 1)) % m.Entries();
        for (uint32_t i = 0; i < 3; i++)
            ASSERT_EQ(m.AddHashEntry("AAA", 100 + i), 0u);
        // Reads the state byte that begins a slot: 0 is free and 1 is a tombstone. The modulus
        // follows a run that wraps past the end of the table.
        auto state = [&](uint32_t i) {
            const unsigned char *s = m.control + 16 + 12 * ((start + i) % m.Entries());
            return uint32_t(s[0]);
        };
        // The first two deletes must leave tombstones, because a lookup has to keep probing past
        // them to reach the third entry. Once that one goes, nothing lies beyond and all three
        // slots can become free.
        m.DeleteHashEntry(int32_t(start));
        m.DeleteHashEntry(int32_t((start + 1) % m.Entries()));
        EXPECT_EQ(state(0), 1u);
        EXPECT_EQ(state(1), 1u);
        m.DeleteHashEntry(int32_t((start + 2) % m.Entries()));
        EXPECT_EQ(state(0), 0u);
        EXPECT_EQ(state(1), 0u);
        EXPECT_EQ(state(2), 0u);
    }
    m.Close();
}

// Builds by hand the states that an interrupted change or a damaged header leaves on disk, then
// checks what a lookup or the next open makes of them.
TEST(ShareTable, LeftoversAndDamage) {
    set_mode(true);
    ozktest::fresh_dir("datafiles");
    ShareManager m{};
    ASSERT_EQ(m.Create(), 0u);
    // An orphan blob (a table write lost) is found by the scan and added in memory.
    SHAREENTRY e = entry("orphan");
    uint32_t key;
    {
        // RawStore writes the blob without giving it a table slot, the state left when a process
        // dies between the two writes.
        WriteLock lock(m);
        ASSERT_EQ(m.RawStore(&e, &key), 0u);
    }
    SHAREENTRY got;
    // With a last argument of 0, Fetch trusts the table and misses the orphan. With 1 it also
    // scans the blobs, and after that the plain lookup finds it too.
    EXPECT_EQ(m.Fetch("orphan", &got, nullptr, nullptr, 0), STATUS_OBJECT_NAME_NOT_FOUND);
    uint32_t k2;
    EXPECT_EQ(m.Fetch("ORPHAN", &got, &k2, nullptr, 1), 0u);
    EXPECT_EQ(k2, key);
    EXPECT_EQ(m.Fetch("orphan", nullptr, nullptr, nullptr, 0), 0u);
    // A second blob of a stored name, and a blob too short to be a share.
    ASSERT_EQ(m.Store(&(e = entry("twice"))), 0u);
    {
        // Puts both leftovers in place behind the table's back: a duplicate that has no slot, and
        // a 10-byte blob that cannot hold an entry.
        WriteLock lock(m);
        ASSERT_EQ(m.RawStore(&e, &k2), 0u);
        uint32_t sk;
        ASSERT_EQ(BlobStore(m.handle, 0, 10, "short blob", 0, &sk), 0u);
    }
    m.Close();
    // Open gives the orphan a slot and removes the second copy.
    ASSERT_EQ(m.Open(), 0u);
    EXPECT_EQ(m.Fetch("orphan", nullptr, nullptr, nullptr, 0), 0u);
    int n = 0;
    // A resume key of 0 starts the enumeration from the beginning; Enum moves it on in the same
    // structure.
    got.resume_key = 0;
    while (m.Enum(&got) == 0)
        n += strcmp(got.sharename, "twice") == 0;
    EXPECT_EQ(n, 1);
    // One slot for "orphan" and one for "twice". The short blob is not counted as a share.
    EXPECT_EQ(m.Used(), 2u);
    // entries/used that disagree with the area are corrected and written back.
    {
        WriteLock lock(m);
        // Damages the header counts and leaves the slots alone, so the open can work out the true
        // values from the area itself.
        m.control[12] = 77;
        m.control[8] = 200;
        ASSERT_EQ(m.WriteHash(), 0u);
    }
    m.Close();
    ASSERT_EQ(m.Open(), 0u);
    EXPECT_EQ(m.Entries(), 283u);
    EXPECT_EQ(m.Used(), 2u);
    // A table version other than 1 refuses the open.
    {
        WriteLock lock(m);
        m.control[0] = 2;
        ASSERT_EQ(m.WriteHash(), 0u);
    }
    m.Close();
    // A refused open must also leave the manager closed, not half open.
    EXPECT_EQ(m.Open(), STATUS_UNKNOWN_REVISION);
    EXPECT_FALSE(m.IsOpen());
    // Share_open(0x100): the damaged file is set aside and an empty one made.
    EXPECT_EQ(Share_open(0), -1);
    // A plain open fails on the damaged file. With the create-on-fail flag the call succeeds, and
    // "twice" is gone because the new file is empty.
    EXPECT_EQ(Share_open(SHARE_OPEN_CREATE_ON_FAIL), 1);
    EXPECT_EQ(Share_match("twice", nullptr), 0);
    Share_close();
    // The rest of the file name is not fixed, so a prefix is searched for: rfind with position 0
    // matches just at the start.
    bool aside = false;
    for (auto &d : std::filesystem::directory_iterator(ozktest::root_path("datafiles")))
        aside |= d.path().filename().string().rfind("share.damaged-", 0) == 0;
    EXPECT_TRUE(aside);
}

// 1500 is the smallest buffer size accepted here. A smaller one gives -1 with count -1, while the
// end of the list gives -1 with count 0, so callers can tell the two apart.
TEST_P(Shares, EnumAndPrinters) {
    SHAREENTRY buf[3];
    uint32_t resume = 0;
    int count = 5;
    EXPECT_EQ(Share_enum(buf, 1500, &resume, &count), -1);
    EXPECT_EQ(count, 0);
    // One disk share and four of type 1 that differ in perm. The printer listing below must leave
    // out those with 0x0100 and 0x4000 but keep the one with 0x0400.
    struct {
        const char *name;
        uint16_t type, perm;
    } rows[] = {{"disk", 0, 0},
                {"lp1", 1, 0},
                {"lpun", 1, 0x0100},
                {"lpdel", 1, 0x4000},
                {"lp2", 1, 0x0400}};
    for (auto &r : rows) {
        SHAREENTRY e = entry(r.name, r.type, r.name);
        e.perm = r.perm;
        ASSERT_EQ(Share_write_new(&e, 0), 1);
    }
    EXPECT_EQ(Share_enum(buf, 1499, &resume, &count), -1);
    EXPECT_EQ(count, -1);
    std::vector<std::string> names;
    for (;;) {
        // The resume key has to grow with each entry returned and stay put at the end; otherwise a
        // caller's loop would repeat entries or never finish.
        uint32_t before = resume;
        int r = Share_enum(buf, 1500, &resume, &count);
        if (r != 0) {
            EXPECT_EQ(count, 0);
            EXPECT_EQ(resume, before);
            break;
        }
        // A size of 1500 yields one entry per call, although the array has room for three.
        EXPECT_EQ(count, 1);
        EXPECT_GT(resume, before);
        names.push_back(buf[0].sharename);
    }
    EXPECT_EQ(names.size(), 5u);
    std::vector<std::string> printers;
    SHAREENTRY e = entry("");
    e.resume_key = 0;
    while (Share_read_next_printer(&e) == 1)
        printers.push_back(e.sharename);
    // Entries need not come back in the order they were written, so the names are sorted before
    // the comparison.
    std::sort(printers.begin(), printers.end());
    EXPECT_EQ(printers, (std::vector<std::string>{"lp1", "lp2"}));
    e.resume_key = 0;
    // The lookup by physical name ignores case and also finds the share that the printer listing
    // skipped.
    ASSERT_EQ(Share_read_physname("LPDEL", &e), 1);
    EXPECT_STREQ(e.sharename, "lpdel");
    // Share_open(0x200) empties the database.
    Share_close();
    ASSERT_EQ(Share_open(SHARE_OPEN_CREATE), 1);
    EXPECT_EQ(Share_match("disk", nullptr), 0);
}

// The second argument of Share_write_new decides how the password is kept: 1 encrypts it, 0 stores
// it as given.
TEST_P(Shares, Passwords) {
    SHAREENTRY e = entry("secret");
    strcpy(e.passwd, "pw1234");
    ASSERT_EQ(Share_write_new(&e, 1), 1);
    SHAREENTRY got;
    ASSERT_EQ(Share_match("secret", &got), 1);
    EXPECT_EQ(strlen(got.passwd), 13u);
    EXPECT_EQ(got.passwd_encrypted, 1);
    // Encrypting the clear text again with the stored value as salt must reproduce the stored
    // value, which ties it to "pw1234".
    EXPECT_STREQ(libozkFunction001("pw1234", got.passwd), got.passwd);
    SHAREENTRY c = entry("clear");
    strcpy(c.passwd, "open");
    // Set on purpose to disagree with the 0 passed below. The call's argument wins, and the flag
    // reads back as 0.
    c.passwd_encrypted = 1;
    ASSERT_EQ(Share_write_new(&c, 0), 1);
    ASSERT_EQ(Share_match("clear", &got), 1);
    EXPECT_STREQ(got.passwd, "open");
    EXPECT_EQ(got.passwd_encrypted, 0);
    struct stat st;
    // The file can hold passwords in clear, as the entry above shows, so nobody but its owner may
    // have access.
    ASSERT_EQ(stat(db().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The change counter lives in the shared segment, so the test makes and attaches one first.
// Writing a printer share bumps the counter; writing a disk share does not.
TEST_P(Shares, PrinterCounter) {
    ASSERT_EQ(Shmem_create(20, 10, 4, 4, 10, 2, 2, 1, 1, 1, 10), 0);
    ASSERT_EQ(Shmem_attach(), 0);
    uint32_t *ctr = reinterpret_cast<uint32_t *>(Scnts + SC_PRINTCHANGE);
    *ctr = 0xFFFFFFFE;
    // A caller keeps its own copy and compares. Share_printer_info_changed gives 0 while the two
    // agree; on a difference it gives 1 and brings the copy up to date.
    uint32_t mine = *ctr;
    EXPECT_EQ(Share_printer_info_changed(&mine), 0);
    SHAREENTRY e = entry("lp", 1);
    ASSERT_EQ(Share_write_entry(&e, 0), 1);
    EXPECT_EQ(*ctr, 0xFFFFFFFFu);
    ASSERT_EQ(Share_write_entry(&e, 0), 1);
    // The counter skips 0 when it wraps: 0xFFFFFFFE, 0xFFFFFFFF, then 1.
    EXPECT_EQ(*ctr, 1u);
    EXPECT_EQ(Share_printer_info_changed(&mine), 1);
    EXPECT_EQ(mine, 1u);
    SHAREENTRY d = entry("disk", 0);
    ASSERT_EQ(Share_write_entry(&d, 0), 1);
    EXPECT_EQ(*ctr, 1u);
    Shmem_detach();
    Shmem_destroy();
}

// Oversized values in an entry are cut and not refused: the unterminated remark reads back as 48
// characters and a preset count of 100000 as 304. An empty name is refused.
TEST_P(Shares, HostileBlobsAndEntries) {
    SHAREENTRY e = entry("plain");
    memset(e.remark, 'r', sizeof e.remark); // no NUL in the field
    e.preset_cnt = 100000;
    ASSERT_EQ(Share_write_new(&e, 0), 1);
    SHAREENTRY got;
    ASSERT_EQ(Share_match("plain", &got), 1);
    EXPECT_EQ(strlen(got.remark), 48u);
    EXPECT_EQ(got.preset_cnt, 304u);
    SHAREENTRY noname = entry("");
    EXPECT_EQ(Share_write_new(&noname, 0), -1);
}

// ---- Killed at every write ---------------------------------------------------------------------

TEST_P(Shares, KilledAtEveryWrite) {
    // For each operation, a child is killed at write 1, 2, 3 and so on until one run finishes.
    // After each kill the parent checks that other shares are untouched and that the changed one
    // is wholly old or wholly new.
    std::map<std::string, std::string> model; // name -> physname
    for (int i = 0; i < 30; i++) {
        std::string n = "share" + std::to_string(i);
        SHAREENTRY e = entry(n, 0, ("/p" + std::to_string(i)).c_str());
        ASSERT_EQ(Share_write_new(&e, 0), 1);
        model[n] = e.physname;
    }
    // Closed before the file is copied and before children are started, so that each process works
    // through an open of its own.
    Share_close();
    struct Op {
        const char *name, *share, *newpath; // newpath null: delete
    } ops[] = {{"store", "fresh", "/fresh"},
               {"replace", "share3", "/moved"},
               {"delete", "share7", nullptr}};
    std::string path = db();
    for (const Op &o : ops) {
        SCOPED_TRACE(o.name);
        // Every value of n starts again from this copy, so a kill never builds on what an earlier
        // one left.
        std::string image = ozktest::read_file(path);
        std::string oldp = model.count(o.share) ? model[o.share] : "";
        for (long n = 1;; n++) {
            ASSERT_LT(n, 500);
            ASSERT_TRUE(ozktest::write_file(path, image, 0600));
            int st = ozktest::run_in_child([&] {
                if (Share_open(0) != 1)
                    return 3;
                // Set after the open and cleared before the close, so that n counts the writes of
                // the operation alone.
                BlobFaultSetLimit(n);
                SHAREENTRY e = entry(o.share, 0, o.newpath ? o.newpath : "");
                int r = o.newpath ? Share_write_entry(&e, 0) : Share_delete_sharename(o.share);
                BlobFaultSetLimit(0);
                Share_close();
                return r == 1 ? 0 : 4;
            });
            int code = ozktest::exit_code(st);
            // Codes 3 (open failed) and 4 (operation failed) are real errors. Otherwise the child
            // either finished or died at the planned write.
            ASSERT_TRUE(code == 0 || code == BLOB_FAULT_EXIT) << n << " " << code;
            // Pass 0 opens the database just as the child left it. Pass 1 runs the blob file check
            // first and then repeats the same tests on what pass 0 left.
            for (int pass = 0; pass < 2; pass++) {
                SCOPED_TRACE("n " + std::to_string(n) + " pass " + std::to_string(pass));
                if (pass == 1) {
                    // The check is made under the store's write lock, and the file is closed
                    // before the lock is given up.
                    ASSERT_EQ(BlobLockStore(5, BLOB_LOCK_WRITE), 0u);
                    BLOB_HANDLE h;
                    uint32_t result;
                    ASSERT_EQ(BlobFileOpenWithCheck(path.c_str(), 5, &h, &result, nullptr), 0u);
                    EXPECT_LE(result, 1u);
                    BlobFileClose(h);
                    BlobUnlockStore(5);
                }
                ASSERT_EQ(Share_open(0), 1);
                SHAREENTRY got;
                for (auto &[name, p] : model) {
                    if (name == o.share)
                        continue;
                    ASSERT_EQ(Share_match(name.c_str(), &got), 1) << name;
                    EXPECT_STREQ(got.physname, p.c_str()) << name;
                }
                int r = Share_match(o.share, &got);
                if (r == 1) {
                    // The path must be exactly the old or the new one, never a mixture.
                    bool ok = got.physname == oldp ||
                              (o.newpath && got.physname == std::string(o.newpath));
                    EXPECT_TRUE(ok) << got.physname;
                } else {
                    // The share may be missing after a store that did not take effect, or after a
                    // delete. A replace must keep one of its two versions at every moment.
                    EXPECT_EQ(r, 0);
                    EXPECT_TRUE(oldp.empty() || !o.newpath) << "a replace lost both entries";
                }
                int listed = 0;
                got.resume_key = 0;
                // Enumeration has to agree with the lookup: one entry if it was found, none if
                // not. Two would mean that the old and the new blob both survived.
                while (Share_read_next(&got) == 1)
                    listed += strcmpi(got.sharename, o.share) == 0;
                EXPECT_EQ(listed, r == 1 ? 1 : 0);
                Share_close();
            }
            if (code == 0)
                break;
        }
        // The last run was not killed, so the file now holds the finished change. The model
        // follows, and the next operation starts from this state.
        if (o.newpath)
            model[o.share] = o.newpath;
        else
            model.erase(o.share);
    }
    // Leaves the database open, as it was after SetUp, for the Share_close in TearDown.
    ASSERT_EQ(Share_open(0), 1);
}

// ---- Many processes
// ---------------------------------------------------------------------------------

TEST_P(Shares, EightProcesses) {
    // The parent closes first, so that no child inherits an open database.
    Share_close();
    ASSERT_EQ(Shmem_create(20, 10, 4, 4, 10, 2, 2, 1, 1, 1, 10), 0);
    const int procs = 8, ops = 2000;
    std::vector<pid_t> kids;
    for (int p = 0; p < procs; p++) {
        kids.push_back(ozktest::start_child([p] {
            // Even-numbered children attach the shared segment and odd ones do not, so both kinds
            // of process change the same file at once.
            if (p % 2 == 0 && Shmem_attach() != 0)
                return 2;
            if (Share_open(0) != 1)
                return 3;
            // A fixed seed per process repeats the same operations on every run; just the
            // interleaving differs.
            std::mt19937 g(uint32_t(p * 7919 + 1));
            std::map<std::string, std::string> mine;
            for (int i = 0; i < ops; i++) {
                // The process number is part of the name, so no two children touch the same share
                // and each can predict every result exactly. With 150 names for 2000 operations,
                // names are often replaced, deleted and added again.
                std::string n = "p" + std::to_string(p) + "n" + std::to_string(g() % 150);
                std::string path = "/x" + std::to_string(g());
                SHAREENTRY e = entry(n, 0, path.c_str());
                SHAREENTRY got;
                // Half the operations write, a quarter delete and a quarter look up. Each failure
                // has its own exit code, which shows up in the parent's wait.
                switch (g() % 4) {
                case 0:
                case 1:
                    if (Share_write_entry(&e, 0) != 1)
                        return 4;
                    mine[n] = path;
                    break;
                case 2:
                    if (Share_delete_sharename(n.c_str()) != (mine.count(n) ? 1 : -1))
                        return 5;
                    mine.erase(n);
                    break;
                default: {
                    int r = Share_match(n.c_str(), &got);
                    if (r != (mine.count(n) ? 1 : 0) || (r == 1 && mine[n] != got.physname))
                        return 6;
                }
                }
            }
            // The final content of this process's names, for the parent.
            std::string out;
            // One "name=path" line per share. The parent cannot see the child's map, so a file
            // carries it over.
            for (auto &[n, v] : mine)
                out += n + "=" + v + "\n";
            ozktest::write_file(ozktest::root_path("model" + std::to_string(p)), out);
            Share_close();
            return 0;
        }));
    }
    // All children must have ended before the model files are read and the database is listed.
    for (pid_t k : kids)
        EXPECT_EQ(ozktest::wait_child(k), 0);
    std::map<std::string, std::string> model;
    for (int p = 0; p < procs; p++) {
        std::string m = ozktest::read_file(ozktest::root_path("model" + std::to_string(p)));
        size_t pos = 0;
        while (pos < m.size()) {
            // For "p0n5=/x12" and a line end, eq is 4 and eol is 9, which gives the name at 0 to 3
            // and a path of 9 - 4 - 1 = 4 characters.
            size_t eol = m.find('\n', pos), eq = m.find('=', pos);
            model[m.substr(pos, eq - pos)] = m.substr(eq + 1, eol - eq - 1);
            pos = eol + 1;
        }
    }
    ASSERT_EQ(Share_open(0), 1);
    SHAREENTRY got;
    got.resume_key = 0;
    std::map<std::string, std::string> listed;
    while (Share_read_next(&got) == 1)
        listed[got.sharename] = got.physname;
    // Comparing whole maps catches lost, extra and mixed-up entries alike. The message gives the
    // sizes, not the full contents.
    EXPECT_TRUE(listed == model) << listed.size() << " listed, " << model.size() << " in the model";
    Share_close();
    BLOB_HANDLE h;
    // Starts at a value the check must overwrite, so that the 0 expected below cannot be a
    // leftover.
    uint32_t result = 9;
    ASSERT_EQ(BlobLockStore(5, BLOB_LOCK_WRITE), 0u);
    ASSERT_EQ(BlobFileOpenWithCheck(db().c_str(), 5, &h, &result, nullptr), 0u);
    EXPECT_EQ(result, 0u);
    BlobFileClose(h);
    BlobUnlockStore(5);
    Shmem_destroy();
    // Opened again because TearDown closes the database.
    ASSERT_EQ(Share_open(0), 1);
}

} // namespace
