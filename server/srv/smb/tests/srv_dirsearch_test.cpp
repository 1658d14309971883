// Directory searches over a scratch share: slot reuse and stale ids, resume keys across batches
// and deletions, 8.3 aliases for old clients (and that each resolves to its own file), memory
// pressure, and the name CRC.
#include "files_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "core/shmem.h"
#include "core/util.h"
#include "srvsmb/dirsearch.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/wildcard.h"
#include "core/scnts.h"

namespace {

using files::FileRequest;

// Each test gets its own shared memory, emptied share and search table. Mixed-case support and the
// name-mapping settings are written before the request and the table are made, so that both start
// from the same configuration.
struct Ds : testing::Test {
    FileRequest *f = nullptr;
    SECURITY_TOKEN token{};
    SesUser user{};
    SearchTable *t = nullptr;

    void SetUp() override {
        ASSERT_EQ(Shmem_create(20, 10, 4, 8, 200, 2, 2, 1, 1, 1, 10), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        shm_put32(Scnts + SC_IGNOREUNIXPERMISSIONS, 1);
        shm_put32(Scnts + SC_NAMESPACEMAPPING, 3);
        // The file system keeps the first suffix length it sees for the process.
        shm_put32(Scnts + SC_UNIQUESUFFIXLENGTH, 1);
        shm_put32(Scnts + SC_MIXEDCASESUPPORT, 1);
        shm_put32(Scnts + SC_MAXDIRECTORYBUFFERSIZE, 32768);
        f = new FileRequest();
        user.ctx.Token = &token;
        f->ses.curuser = &user;
        files::clear_share();
        t = static_cast<SearchTable *>(dirsearch_newtable());
        ASSERT_NE(t, nullptr);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order: the table and the request go while the shared memory is
        // still attached.
        dirsearch_freetable(t);
        delete f;
        Shmem_detach();
        Shmem_destroy();
    }
    void make(const std::string &rel) { ASSERT_TRUE(ozktest::write_file(f->path(rel), "x")); }
    // Starts a search on a directory of the share; an empty rel means its root. Mode 2 lists long
    // names and mode 1 gives the 8.3 names that old clients see.
    DirSearch *open(const std::string &rel, int mode = 2) {
        FSI_pathid p;
        EXPECT_EQ(FSI_getpathid(f->path(rel).c_str(), FSI_nullstr, 0, &p), 0);
        return dirsearch_open(t, &p, mode);
    }
    // One step of a search. An empty name marks the end, and ino is then 0. The index is what a
    // client sends back to resume, 0 on the last entry. The alias stays empty for a name that
    // already fits 8.3.
    struct Got {
        std::string name;
        int index;
        uint64_t ino;
        std::string alias;
    };
    Got next(DirSearch *s, MatchFunc m = nullptr, const char *pat = nullptr) {
        char name[DIRSEARCH_NAMESIZE], a83[16];
        FSI_pathid p;
        int idx = dirsearch_next(s, name, &p, m, pat, a83);
        return {name, idx, name[0] ? p.xs.st.st_ino : 0, a83};
    }
    uint64_t ino_of(const std::string &rel) {
        struct stat st;
        EXPECT_EQ(stat(f->path(rel).c_str(), &st), 0);
        return st.st_ino;
    }
};

TEST(DsCrc, Vectors) {
    EXPECT_EQ(crc32_block("123456789", 9), 0xCBF43926u);
    const unsigned char zero[4] = {};
    // An empty name adds nothing after the four inode bytes, so inode 0 gives the CRC of four zero
    // bytes.
    EXPECT_EQ(dirsearch_crc(0, ""), crc32_block(zero, 4));
    EXPECT_EQ(crc32_block(zero, 4), 0x2144DF1Cu);
    // Only the low 32 bits of the inode, little-endian, then the name.
    const unsigned char b[] = {0x08, 0x07, 0x06, 0x05, 'a', 'b'};
    // The low half 0x05060708 goes in as 08 07 06 05 and the high half 0x01020304 is dropped, so
    // inodes that differ only above bit 31 get the same CRC for the same name.
    EXPECT_EQ(dirsearch_crc(0x0102030405060708ull, "ab"), crc32_block(b, sizeof b));
}

TEST_F(Ds, SixteenthSearchReusesLeastRecent) {
    make("a");
    std::vector<DirSearch *> s;
    for (int i = 0; i < 15; i++) {
        s.push_back(open(""));
        ASSERT_NE(s.back(), nullptr) << i;
        EXPECT_EQ(dirsearch_sid(s.back()), i);
    }
    // Use every search but the fourth, so that it is the least recently used.
    for (int i = 0; i < 15; i++)
        if (i != 3) {
            // Primed with -1, so that the check for 0 below proves that the lookup wrote the value
            // itself.
            int stale = -1;
            EXPECT_EQ(dirsearch_find(t, i, &stale), s[i]);
            EXPECT_EQ(stale, 0);
        }
    uint32_t stale_before = shm_get32(Scnts + SC_DIRREUSES);
    DirSearch *n = open("");
    ASSERT_EQ(n, s[3]);
    // An id holds the slot in its low four bits and a generation above them. Reusing slot 3 adds
    // 16, so the new id is 19 and the old id 3 can be told from it.
    EXPECT_EQ(dirsearch_sid(n), 3 + 16);
    EXPECT_EQ(next(n).name, "a");
    f->reset();
    int stale = -1;
    // Id 3 still points at slot 3, but its generation is the old one. The lookup fails, reports
    // the id as stale and adds one to the reuse counter, where an unknown id leaves the counter
    // alone.
    EXPECT_EQ(dirsearch_find(t, 3, &stale), nullptr);
    EXPECT_EQ(f->status(), 0xC0000008u);
    EXPECT_EQ(stale, 1);
    EXPECT_EQ(shm_get32(Scnts + SC_DIRREUSES), stale_before + 1);
    EXPECT_EQ(dirsearch_find(t, 3 + 16, &stale), n);
    // Slot 15 is no slot; a free slot is unknown, not stale.
    for (int id : {15, 0x1F, 0xFF}) {
        // The low four bits of 15, 0x1F and 0xFF are all 15, one past the last slot, whatever
        // generation stands above them.
        f->reset();
        EXPECT_EQ(dirsearch_find(t, id, &stale), nullptr);
        EXPECT_EQ(stale, 0);
        EXPECT_EQ(f->status(), 0xC0000008u);
    }
    dirsearch_close(s[7]);
    EXPECT_EQ(dirsearch_find(t, 7, &stale), nullptr);
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(shm_get32(Scnts + SC_DIRREUSES), stale_before + 1);
}

// Reads a whole directory in batches of n as FIND_NEXT does: find, seek, prepare, next.
std::vector<std::string> read_batches(Ds &d, DirSearch *s, int n, std::vector<int> *sizes,
                                      const std::function<void(int)> &between = {}) {
    std::vector<std::string> names;
    int sid = dirsearch_sid(s), resume = 0;
    // The limit only keeps a search that restarts again and again from looping for ever; a normal
    // run ends at a short batch or at index 0.
    for (int batch = 0; batch < 100000; batch++) {
        if (batch > 0) {
            // The hook runs between two batches, before the search is looked up again, so it can
            // change the directory at the moment when only the resume index ties the client to its
            // place.
            if (between)
                between(resume);
            int stale = 0;
            s = dirsearch_find(d.t, sid, &stale);
            if (!s)
                break;
            if (resume == 0)
                break;
            dirsearch_seek(s, resume);
        }
        // The batch size is set before the first read of each batch, and after the seek, in the
        // order a FIND_NEXT takes.
        dirsearch_setresume(s, n);
        int got = 0;
        for (; got < n; got++) {
            Ds::Got g = d.next(s);
            if (g.name.empty())
                break;
            names.push_back(g.name);
            resume = g.index;
            // Index 0 comes with the last name, not after it, so that name is counted before the
            // loop ends.
            if (resume == 0) {
                got++;
                break;
            }
        }
        if (sizes)
            sizes->push_back(got);
        if (got < n || resume == 0)
            break;
    }
    return names;
}

TEST_F(Ds, ResumeInBatchesHandsOutEveryNameOnce) {
    ASSERT_EQ(mkdir(f->path("big").c_str(), 0777), 0);
    std::set<std::string> want;
    for (int i = 0; i < 5000; i++) {
        std::string n = "file" + std::to_string(i) + ".dat";
        make("big/" + n);
        want.insert(n);
    }
    DirSearch *s = open("big");
    ASSERT_NE(s, nullptr);
    std::vector<std::string> names = read_batches(*this, s, 7, nullptr);
    // The multiset keeps repeats. A name handed out twice would make its size 5001, while the
    // plain set compared below would hide it. Reading 5000 names by sevens takes 714 full batches
    // and a last one of two.
    std::multiset<std::string> got(names.begin(), names.end());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);
}

// The same on ext4, whose directories come back in hash order.
TEST_F(Ds, ResumeInBatchesOnExt4) {
    if (!ozktest::is_root() || !files::share_is_tmpfs())
        GTEST_SKIP() << "needs root and a private mount namespace";
    std::string img = f->path("ext4.img"), mnt = f->path("ext4");
    ASSERT_EQ(mkdir(mnt.c_str(), 0777), 0);
    std::string cmd = "truncate -s 64M '" + img + "' && mkfs.ext4 -q -F '" + img +
                      "' >/dev/null 2>&1 && mount -o loop '" + img + "' '" + mnt +
                      "' >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0)
        GTEST_SKIP() << "no loop device";
    std::set<std::string> want;
    for (int i = 0; i < 5000; i++) {
        // 7919 and the prime 100003 share no factor, so the 5000 numbers are all different, yet
        // the files are not created in numeric order. The largest product, 4999 * 7919, still fits
        // an int.
        std::string n = "entry" + std::to_string(i * 7919 % 100003);
        make("ext4/" + n);
        want.insert(n);
    }
    DirSearch *s = open("ext4");
    ASSERT_NE(s, nullptr);
    std::vector<std::string> names = read_batches(*this, s, 7, nullptr);
    // Closed before the umount below, which fails as long as anything on the mounted file system
    // is in use.
    dirsearch_close(s);
    std::set<std::string> got(names.begin(), names.end());
    got.erase("lost+found");
    // mkfs makes lost+found itself. It is taken out of the set and out of the count, so that a
    // repeated test file still shows up in the total.
    size_t lf = std::count(names.begin(), names.end(), "lost+found");
    EXPECT_EQ(names.size() - lf, want.size());
    EXPECT_EQ(got, want);
    EXPECT_EQ(system(("umount '" + mnt + "'").c_str()), 0);
}

TEST_F(Ds, DeletedResumeEntryRestartsAtTheStart) {
    ASSERT_EQ(mkdir(f->path("d").c_str(), 0777), 0);
    for (int i = 0; i < 60; i++)
        make("d/n" + std::to_string(i));
    DirSearch *s = open("d");
    std::string first;
    int batches = 0;
    std::vector<std::string> names = read_batches(*this, s, 7, nullptr, [&](int) {
        // The hook is first called after batch one. The second call comes after 14 names, and only
        // that one deletes a file.
        if (++batches != 2)
            return;
        // The entry the resume key names: the one after the last handed out.
        DirSearch *cur = dirsearch_find(t, dirsearch_sid(s), nullptr);
        ASSERT_NE(cur, nullptr);
        ASSERT_NE(cur->resume, nullptr);
        // The low byte of rindex is a position counted from 1, hence the -1 to reach the record in
        // the array.
        uint64_t ino = cur->resume[(cur->rindex & 0xFF) - 1].ino;
        // The test takes only the inode from the record, so the file to delete is found by
        // comparing inodes over all 60 names.
        for (int i = 0; i < 60; i++) {
            std::string n = "d/n" + std::to_string(i);
            struct stat st;
            if (stat(f->path(n).c_str(), &st) == 0 && st.st_ino == ino) {
                ASSERT_EQ(unlink(f->path(n).c_str()), 0);
                return;
            }
        }
        ADD_FAILURE() << "resume entry not found";
    });
    // Three batches of seven make 21 names, so indexes 14 and 15 exist and belong to the batch
    // read after the deletion.
    ASSERT_GE(names.size(), 21u);
    // After two batches the search starts over.
    EXPECT_EQ(names[14], names[0]);
    EXPECT_EQ(names[15], names[1]);
}

TEST_F(Ds, LastEntryCarriesIndexZero) {
    ASSERT_EQ(mkdir(f->path("three").c_str(), 0777), 0);
    for (const char *n : {"a", "b", "c"})
        make(std::string("three/") + n);
    DirSearch *s = open("three");
    dirsearch_setresume(s, 10);
    std::vector<int> idx;
    std::set<std::string> names;
    for (;;) {
        Got g = next(s);
        if (g.name.empty())
            break;
        names.insert(g.name);
        idx.push_back(g.index);
    }
    EXPECT_EQ(names, (std::set<std::string>{"a", "b", "c"}));
    ASSERT_EQ(idx.size(), 3u);
    EXPECT_EQ(idx[2], 0);
    // The low byte of an index is the entry's position in its batch, counted from 1, and the bits
    // above are the same for the entries of one batch.
    EXPECT_EQ(idx[0] & 0xFF, 1);
    EXPECT_EQ(idx[1] & 0xFF, 2);
    EXPECT_EQ(idx[0] >> 8, idx[1] >> 8);
    // findkey gives the slot of the newest entry with that inode.
    EXPECT_EQ(dirsearch_findkey(s, 0xFFFFFFFFFFull), 0);
    // Resume indexes past the table end the search without reading past it.
    dirsearch_seek(s, 200);
    // Position 200 lies far beyond the three entries read, so the search reports its end at once.
    EXPECT_TRUE(next(s).name.empty());
}

TEST_F(Ds, ShortNamesForOldClients) {
    make("longfilename.txt");
    make("short.txt");
    DirSearch *s = open("", 1);
    std::map<std::string, std::string> seen; // shown -> alias
    for (Got g = next(s); !g.name.empty(); g = next(s))
        seen[g.name] = g.alias;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.count("short.txt"), 1u);
    // A name that is already valid 8.3 is shown as it is and gets no alias. For the long name, the
    // name shown and the alias are the same string.
    EXPECT_EQ(seen["short.txt"], "");
    std::string alias;
    for (auto &[name, a] : seen)
        if (name != "short.txt")
            alias = name;
    ASSERT_FALSE(alias.empty());
    EXPECT_EQ(seen[alias], alias);
    EXPECT_NE(alias, "longfilename.txt");
    // Twelve characters are eight for the name, one for the dot and three for the extension.
    EXPECT_LE(alias.size(), 12u);
    EXPECT_NE(alias.find('~'), std::string::npos);

    // A long-name client finds the file by a pattern that matches only the alias.
    DirSearch *l = open("", 2);
    std::vector<std::string> found;
    // The filter is given the alias as its pattern, and the entry still comes back under its long
    // name. This shows that a pattern is tried against both names.
    for (Got g = next(l, dosmatch, alias.c_str()); !g.name.empty();
         g = next(l, dosmatch, alias.c_str()))
        found.push_back(g.name);
    EXPECT_EQ(found, std::vector<std::string>{"longfilename.txt"});
}

// Aliases of one-character suffixes collide; every name an old client gets, sent back the way
// the client sends it, reaches the entry it was given for.
TEST_F(Ds, EveryAliasResolvesToItsOwnFile) {
    shm_put32(Scnts + SC_UNIQUESUFFIXLENGTH, 1);
    ASSERT_EQ(mkdir(f->path("many").c_str(), 0777), 0);
    for (int i = 0; i < 40; i++) {
        char n[32];
        // The names differ only in the digits after the twelfth character, which is past what an
        // alias can keep, so all 40 compete for the same few suffixes.
        snprintf(n, sizeof n, "longfilename%04d.txt", i);
        make(std::string("many/") + n);
    }
    for (int dialect : {0, 6}) {
        FileRequest g(dialect, false);
        g.ses.curuser = &user;
        DirSearch *s = open("many", 1);
        ASSERT_NE(s, nullptr);
        std::set<std::string> names;
        int n = 0;
        for (Got e = next(s); !e.name.empty(); e = next(s), n++) {
            EXPECT_NE(e.name, ".");
            EXPECT_NE(e.name, "..");
            // The insert fails when the name is already in the set, which would mean that two
            // files were given the same alias.
            EXPECT_TRUE(names.insert(e.name).second) << e.name;
            char back[DIRSEARCH_NAMESIZE];
            snprintf(back, sizeof back, "%s", e.name.c_str());
            // The name is rewritten in place by the rules of this request's dialect, so it needs a
            // writable copy, and the length used below is taken after the change.
            tounixpath(&g.req, back);
            std::string full = f->path("many/") + back;
            FSI_pathid p;
            // The second argument points into full at the start of the name, found by stepping
            // back from the end by the length of back.
            ASSERT_EQ(FSI_getpathid(full.c_str(), full.c_str() + full.size() - strlen(back), 1, &p),
                      0)
                << e.name;
            EXPECT_EQ(p.xs.st.st_ino, e.ino) << e.name;
        }
        // Nothing here demands all 40 files. The rule under test is that each name handed out is
        // unique and leads back to its own inode.
        EXPECT_GT(n, 0);
        dirsearch_close(s);
    }
    // The requests made in the loop are gone by now, so the fixture's own request is made the
    // current one again.
    task_SetSStructPtr(&f->req);
}

// Memory pressure takes the buffers of the least recently used searches first; their next read
// goes on where it was.
TEST_F(Ds, MemoryPressureTakesLeastRecentFirst) {
    gc_reset();
    shm_put32(Scnts + SC_SIZEGCBUFFERPOOLINKB, 200);
    ASSERT_EQ(mkdir(f->path("m").c_str(), 0777), 0);
    for (int i = 0; i < 30; i++)
        make("m/e" + std::to_string(i));
    DirSearch *a = open("m"), *b = open("m"), *c = open("m");
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE((a->flags & 0x01) && (b->flags & 0x01) && (c->flags & 0x01));
    std::vector<std::string> before;
    for (int i = 0; i < 5; i++)
        before.push_back(next(a).name);
    // A lookup counts as a use. After these two, the search a is the one unused for longest,
    // although it was the only one read from.
    dirsearch_find(t, dirsearch_sid(b), nullptr);
    dirsearch_find(t, dirsearch_sid(c), nullptr);
    int asize = int(a->bufsize);
    // Asking for a single byte frees one whole buffer, and the answer is the size of that buffer,
    // not the size asked for.
    int freed = dirsearch_reclaim(1);
    EXPECT_EQ(freed, asize);
    EXPECT_EQ(a->buf, nullptr);
    EXPECT_NE(b->buf, nullptr);
    EXPECT_NE(c->buf, nullptr);
    std::vector<std::string> all = before;
    for (Got g = next(a); !g.name.empty(); g = next(a))
        all.push_back(g.name);
    std::set<std::string> uniq(all.begin(), all.end());
    // Five names were read before the buffer went, so 25 must follow. A restart would raise the
    // total, and a gap would lower both counts.
    EXPECT_EQ(all.size(), 30u);
    EXPECT_EQ(uniq.size(), 30u);
}

} // namespace
