// regcheck as a program over a registry made through the registry API and then damaged through
// the blob calls: what the check reports, what the repair keeps, and that the registry API reads
// every kept key afterwards. Writes cut short (in the registry's commit and in the repair)
// leave a registry that the repair brings back to the state before or after the change.
#include "core/alloc.h"
#include "core/ntbytes.h"
#include "regcheck.h"
#include "regtest.h"
#include "secstore/registry.h"
#include "testsupport/support.h"
#include "tooltest.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tooltest::Result;

const uint32_t L3 = REG_LOCK | REG_UNLOCK;

// The arguments go into the command line as one text, so a table row can hold several options or
// none.
Result regcheck(const std::string &args) {
    return tooltest::run(std::string(REGCHECK) + " " + args);
}

// The registry file through the blob calls, under the registry's store lock.
struct Raw {
    BLOB_HANDLE h = nullptr;
    Raw() {
        // The lock comes before the open and the destructor undoes them in reverse. The tests keep
        // a Raw in a block of its own, so that the file is closed and the lock released before the
        // program runs on the registry.
        EXPECT_EQ(BlobLockStore(REGISTRY_BLOB_TYPE, BLOB_LOCK_WRITE), 0u);
        EXPECT_EQ(BlobFileOpen(RegpFilePath(), &h), 0u);
    }
    ~Raw() {
        BlobFileClose(h);
        BlobUnlockStore(REGISTRY_BLOB_TYPE);
    }
    std::string table() {
        void *buf = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(BlobRefreshHash(h, 0, &size, &buf, nullptr, nullptr), 0u);
        // The bytes are copied into a string, so the buffer can be freed here and a test can
        // change the table in place before it hands it to put_table.
        std::string t(static_cast<char *>(buf), size);
        lmfree(buf);
        return t;
    }
    void put_table(const std::string &t, uint32_t used) {
        ASSERT_EQ(BlobWriteHash(h, 0, uint32_t(t.size()), t.data(), 0, used, 0), 0u);
    }
    uint32_t blob_of(REG_KEY_ID id) {
        std::string t = table();
        // The scan visits the entries one after another instead of probing by hash, so it finds an
        // id in whatever slot it sits. i is a byte offset behind the 8-byte header: with entries
        // of 20 bytes, offset 48 is entry 2. A tail shorter than an entry is not read.
        for (size_t i = 8; i + RHE_SIZE <= t.size(); i += RHE_SIZE) {
            REGISTRY_HASH_ENTRY e =
                RegpGetHashEntry(reinterpret_cast<const unsigned char *>(t.data()) + 8,
                                 uint32_t((i - 8) / RHE_SIZE));
            // The flags are tested along with the id because an empty entry carries id 0, which is
            // also the id of the root.
            if (e.flags == RHE_IN_USE && e.key_id == id)
                return e.blob_key;
        }
        // An id that no entry in use names gives BLOB_NOKEY.
        return BLOB_NOKEY;
    }
    std::string fetch(uint32_t blob) {
        uint32_t len = 0;
        void *data = nullptr;
        EXPECT_EQ(BlobFetch(h, int32_t(blob), &len, &data, nullptr, 0), 0u);
        std::string s(static_cast<char *>(data), len);
        BlobFree(h, data);
        return s;
    }
    REGISTRY_KEY *load(uint32_t blob) {
        std::string s = fetch(blob);
        // The caller owns the record and deletes it. A failed load is only a non-fatal failure
        // here and can leave the pointer null, so callers check it before use.
        REGISTRY_KEY *k = nullptr;
        EXPECT_EQ(REGISTRY_KEY::Load(s.data(), uint32_t(s.size()), &k), 0u);
        return k;
    }
    static std::string flat(const REGISTRY_KEY *k) {
        // The image is a head of KB_HEAD bytes followed by the record, and Store fills both. The
        // head starts as zeros, where the repair starts from the head of the key's old blob.
        std::string s(k->RequiredSize() + KB_HEAD, '\0');
        auto *b = reinterpret_cast<unsigned char *>(&s[0]);
        k->Store(b + KB_HEAD, b);
        return s;
    }
    void replace(uint32_t blob, const std::string &img) {
        // The blob key stays the same, so the id table goes on naming this blob whatever the new
        // image holds.
        ASSERT_EQ(BlobReplaceByKey(h, 0, uint32_t(img.size()), img.data(), 0, int32_t(blob)), 0u);
    }
    uint32_t store(const std::string &img) {
        uint32_t key = BLOB_NOKEY;
        // The blob gets a new key that the id table does not name. That is how the tests plant
        // duplicates and left-over copies.
        EXPECT_EQ(BlobStore(h, 0, uint32_t(img.size()), img.data(), 0, &key), 0u);
        return key;
    }
    // Loads the key of a blob, lets fn change it and writes it back under the same blob key.
    void edit(uint32_t blob, const std::function<void(REGISTRY_KEY *)> &fn) {
        REGISTRY_KEY *k = load(blob);
        ASSERT_NE(k, nullptr);
        fn(k);
        // Only the blob is rewritten. When fn changes key_id, the id table still leads from the
        // old id to this blob, which the row with id 0 depends on.
        replace(blob, flat(k));
        delete k;
    }
};

// Gives each test a root of its own with a newly created registry, and an open handle to the local
// machine key from which the helpers resolve their paths. The tests use the registry API to build
// keys, a Raw to damage them, and the program to check and repair them.
class RegCheck : public ::testing::Test {
protected:
    REGISTRY_HANDLE *hklm = nullptr;

    void SetUp() override {
        // The program refuses to run for any other user, so the tests cannot work without root
        // either.
        OZK_REQUIRE_ROOT();
        tooltest::install_root(REG_MSG_DLL_DIR, {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"},
                               {"datafiles"}, "");
        // A fatal failure inside install_root returns only from that call, so SetUp has to stop by
        // itself.
        if (HasFatalFailure())
            return;
        // With 0 the registry is created, as for -N; the enumeration passes 1 and reports a
        // failure when there is none.
        ASSERT_EQ(RegInit(0), 0u);
        ASSERT_EQ(T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm), 0u);
    }
    void TearDown() override {
        // TearDown also runs after a SetUp that stopped early, when the handle is still null.
        if (hklm)
            T_RegCloseKey(hklm);
    }

    void make(const char *path, const char *value = nullptr, const char *data = nullptr) {
        REGISTRY_HANDLE *h = nullptr;
        uint32_t disp = 0;
        // Keys on the way to the last one are created as well: a test makes SOFTWARE\F\K1 without
        // making SOFTWARE\F first.
        ASSERT_EQ(
            T_RegCreateKeyEx(hklm, path, 0, nullptr, 0, REG_KEY_ALL_ACCESS, nullptr, &h, &disp), 0u)
            << path;
        if (value) {
            // The length counts the closing NUL: "0123" is passed as 5 bytes, which the dump shows
            // as 10 bytes of UTF-16.
            EXPECT_EQ(T_RegSetValueEx(h, value, 0, REG_SZ, data, uint32_t(strlen(data) + 1)), 0u);
        }
        T_RegCloseKey(h);
    }
    REG_KEY_ID id_of(const char *path) {
        REGISTRY_HANDLE *h = nullptr;
        // A path that cannot be opened gives an id of all one bits, which tests compare against to
        // show that a key is gone.
        if (T_RegOpenKeyEx(hklm, path, 0, REG_KEY_ALL_ACCESS, &h) != 0)
            return ~0ull;
        REG_KEY_ID id = h->key_id;
        T_RegCloseKey(h);
        return id;
    }
    // SOFTWARE\T with A (B, B\C, D) and E, each key with one value.
    void make_tree() {
        // Parents come before their children, and ids grow in the order of creation, so the
        // enumeration test expects the paths in just this order.
        make("SOFTWARE\\T");
        make("SOFTWARE\\T\\A", "a", "1");
        make("SOFTWARE\\T\\A\\B", "b", "2");
        make("SOFTWARE\\T\\A\\B\\C", "c", "3");
        make("SOFTWARE\\T\\A\\D", "d", "4");
        make("SOFTWARE\\T\\E", "e", "5");
    }
};

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    // getline yields nothing after the last newline, so text that ends in one gives no empty last
    // line.
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

// The lines of a tree dump or path list whose path is neither one of gone nor below one.
std::string without(const std::string &text, const std::vector<std::string> &gone) {
    std::string out;
    for (const std::string &l : lines(text)) {
        // A path list has no " [", and substr with npos then takes the whole line, so one function
        // serves both kinds of text.
        std::string path = l.substr(0, l.find(" ["));
        bool drop = false;
        // The backslash after g keeps siblings apart: with ...\T\A gone, ...\T\A\B is dropped too,
        // but a key ...\T\AB would stay. A row therefore names only the topmost key that goes.
        for (const std::string &g : gone)
            drop |= path == g || path.compare(0, g.size() + 1, g + "\\") == 0;
        if (!drop)
            out += l + "\n";
    }
    return out;
}

// The check writes its findings to stderr, so this is compared with err and not with out.
const char kClean[] = "No registry corruption was detected.\n";
const std::string kT = "\\Registry\\Machine\\SOFTWARE\\T";

// ---- Command line ----------------------------------------------------------------------------

TEST_F(RegCheck, CommandLineTable) {
    // main prints the usage with status 0 for -? and for an unknown option, which getopt also
    // returns as '?'. It gives 255 when no action is named, as with -L alone, or when an operand
    // is left: for "-C extra", optind is 2 and argc is 3. Repeating -E only sets the same flag
    // again.
    struct Row {
        const char *args;
        int status;
        bool usage;
    } rows[] = {
        {"", 255, true},   {"-?", 0, true},  {"-x", 0, true},     {"-C extra", 255, true},
        {"-L", 255, true}, {"-C", 0, false}, {"-L -E", 0, false}, {"-E -E", 0, false},
    };
    for (const Row &r : rows) {
        Result res = regcheck(r.args);
        EXPECT_EQ(res.status, r.status) << r.args;
        // Only a part of stderr is searched for, since getopt prints a message of its own before
        // the usage for an unknown option.
        EXPECT_EQ(res.err.find("usage:  ") != std::string::npos, r.usage) << r.args << res.err;
    }
    // The user check comes before the options are read, so even a valid -C ends with this one
    // message.
    Result nr = tooltest::run("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                              std::string(REGCHECK) + " -C");
    EXPECT_EQ(nr.status, 255);
    EXPECT_EQ(nr.err, "You must be root to run this command.\n");
}

TEST_F(RegCheck, ActionsRunInTheirOwnOrder) {
    // A root without a registry: -D and -C succeed only when -N ran before them.
    ozktest::remove_tree(RegpFilePath());
    // main only sets flags while it reads the options and then runs create, dump, enumerate,
    // repair and check in that fixed order, so the order typed here, with -N last, makes no
    // difference.
    Result r = regcheck("-C -D -N");
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 matches only at the start, so this tests a prefix: the dump is the
    // first thing on stdout.
    EXPECT_EQ(r.out.rfind("REGISTRY HASH TABLE:\n\n", 0), 0u);
    EXPECT_EQ(r.err, kClean);
}

TEST_F(RegCheck, FailedLockSkipsTheActionsThatNeedIt) {
    // The store locks live in one lock file under the root; a directory there cannot be locked.
    std::string lockfile = ozktest::root_path(".LCK.shmrw");
    ozktest::remove_tree(lockfile);
    // Taking any store lock now fails, while reading the registry without a lock still works.
    ASSERT_EQ(mkdir(lockfile.c_str(), 0700), 0);
    struct Row {
        const char *args;
        int status;
        std::string err;
    } rows[] = {
        // -R's lock fails; -C, which runs without it, is skipped too.
        {"-R -C", 255, "Failed to lock the registry.\n"},
        {"-L -C", 255, "Failed to lock the registry.\n"},
        // Without -L the check needs no lock.
        {"-C", 0, kClean},
    };
    for (const Row &r : rows) {
        Result res = regcheck(r.args);
        EXPECT_EQ(res.status, r.status) << r.args;
        // The whole of stderr is compared: after a failed lock neither a finding nor the clean
        // message may follow. The 255 comes from last_lock_failed, since a skipped action itself
        // counts as a success.
        EXPECT_EQ(res.err, r.err) << r.args;
        EXPECT_EQ(res.out, "") << r.args;
    }
    ozktest::remove_tree(lockfile);
}

// ---- Enumeration and dump --------------------------------------------------------------------

TEST_F(RegCheck, EnumerateListsPathsInIdOrder) {
    make_tree();
    Result r = regcheck("-E");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> v = lines(r.out);
    ASSERT_FALSE(v.empty());
    // The root has id 0 and sorts first; its path is one backslash and its name.
    EXPECT_EQ(v[0], "\\Registry");
    std::vector<std::string> t;
    // The registry holds other keys from its creation, so only the lines that start with T's path
    // are compared.
    for (const std::string &l : v)
        if (l.compare(0, kT.size(), kT) == 0)
            t.push_back(l);
    EXPECT_EQ(t, (std::vector<std::string>{kT, kT + "\\A", kT + "\\A\\B", kT + "\\A\\B\\C",
                                           kT + "\\A\\D", kT + "\\E"}));
}

TEST_F(RegCheck, DumpFormats) {
    make("SOFTWARE\\T", "abc", "0123");
    // The dump also covers the keys made with the registry, so the test looks for fragments and
    // does not compare the whole text.
    Result r = regcheck("-D");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("    HASH TABLE STATISTICS:\n        ClaimedTableLength:         "),
              std::string::npos);
    EXPECT_NE(r.out.find("        KeyName:                    Registry\n"), std::string::npos);
    EXPECT_NE(r.out.find("        KeyId:                      ((HIGH) 0, (LOW) 0)\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("                SE_SELF_RELATIVE\n"), std::string::npos);
    EXPECT_NE(r.out.find("                    AceType:        ACCESS_ALLOWED_ACE_TYPE\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("            HASH_ENTRY_IN_USE\n"), std::string::npos);
    // Name "abc": one short line; data "0123" stored in UTF-16 with its NUL: 8 bytes, then 2.
    EXPECT_NE(r.out.find("                Name:\n"
                         "                    00000000    61 62 63                   abc\n"
                         "                Data:\n"
                         "                    00000000    30 00 31 00 32 00 33 00    0.1.2.3.\n"
                         "                    00000008    00 00                      ..\n"
                         "                NameLength:         3\n"
                         "                DataLength:         10\n"
                         "                Type:               1\n"),
              std::string::npos)
        << r.out;
}

TEST_F(RegCheck, DumpFailsForAnyKeyLeftOutAndPrintsTheRest) {
    for (const char *which : {"middle", "last"}) {
        SCOPED_TRACE(which);
        // Each placement starts from a new registry, so the damage of the first does not reach the
        // second.
        ozktest::remove_tree(RegpFilePath());
        ASSERT_EQ(RegInit(0), 0u);
        make_tree();
        // A spoiled copy of a key stored as a new blob is the last in file order; a spoiled key
        // in place of A's blob is in the middle.
        std::string bad;
        {
            Raw raw;
            uint32_t a = raw.blob_of(id_of("SOFTWARE\\T\\A"));
            bad = raw.fetch(a);
            // An array offset of 0xFFFF makes the record fail its own checks, so load_keys keeps
            // the blob in the table without a key record.
            uint32_t off = 0xFFFF;
            memcpy(&bad[KB_SUBKEY_ARRAY], &off, 4);
            if (std::string(which) == "last")
                raw.store(bad);
            else
                raw.replace(a, bad);
        }
        Result r = regcheck("-D");
        // One unreadable record is enough for a failing status, although the dump goes on to the
        // end.
        EXPECT_EQ(r.status, 255);
        // A is not in this list because its only record is the spoiled one when the damage is in
        // the middle. B, C and D below it must still be printed.
        for (const char *name : {"Registry", "Machine", "SOFTWARE", "T", "B", "C", "D", "E"})
            EXPECT_NE(r.out.find(std::string("        KeyName:                    ") + name + "\n"),
                      std::string::npos)
                << name;
    }
}

// ---- Check and repair ------------------------------------------------------------------------

struct Damage {
    const char *name;
    // Makes the damage through an open Raw. The function turns a path below the local machine key
    // into an id.
    std::function<void(RegCheck *, Raw &, std::function<REG_KEY_ID(const char *)>)> apply;
    std::vector<std::string> report; // lines of -C after the heading
    std::vector<std::string> gone;   // paths the repair drops
};

TEST_F(RegCheck, CorruptionTable) {
    const char *A = "SOFTWARE\\T\\A";
    // The last row sets this only when its damage is applied, after the rows and their texts have
    // been built. That is why its report line holds a %zu that is filled in later.
    size_t planted = 0; // the length of a planted id table
    std::vector<Damage> rows = {
        {"a key its parent does not list",
         [&](RegCheck *, Raw &raw, auto id) {
             // B still names A as its parent but A no longer lists it. C is still listed by B, so
             // the count is 1; the repair nevertheless drops C with B, because C's chain of
             // parents runs through a dropped key.
             raw.edit(raw.blob_of(id(A)), [](REGISTRY_KEY *k) {
                 const char *n[] = {"B"};
                 k->subkeys.DeleteSubkeys(n, 1);
             });
         },
         {"\t1 Keys were not listed as subkeys by their parents."},
         {kT + "\\A\\B"}},
        {"two keys with one id, the table naming neither",
         [&](RegCheck *, Raw &raw, auto id) {
             uint32_t d = raw.blob_of(id("SOFTWARE\\T\\A\\D"));
             // The image is read before the blob is deleted. Both copies have the same id and
             // D_DUPLICATE is one of the repair's drop bits, so it does not choose between them: D
             // goes, and A's descriptor of it is pruned.
             std::string img = raw.fetch(d);
             raw.store(img);
             raw.store(img);
             ASSERT_EQ(BlobDelete(raw.h, int32_t(d)), 0u);
         },
         {"\t1 Keys did not have hash table entries.", "\t2 Keys had duplicate ID's."},
         {kT + "\\A\\D"}},
        {"a sub-key descriptor naming a missing id",
         [&](RegCheck *, Raw &raw, auto id) {
             // No record has this id, so find_key gives -1 and the repair prunes the descriptor. A
             // itself stays, since a bad sub-key is not among the drop bits.
             raw.edit(raw.blob_of(id(A)), [](REGISTRY_KEY *k) {
                 SUBKEY_DESCRIPTOR d("Ghost", "", 0x7777000000000000ull);
                 k->subkeys.AddSubkeys(&d, 1);
             });
         },
         {"\t1 Keys listed nonexistent subkeys."},
         {}},
        {"a wrong sub-key name",
         [&](RegCheck *, Raw &raw, auto id) {
             REG_KEY_ID d = id("SOFTWARE\\T\\A\\D");
             // The descriptor keeps D's id but changes the name, so the damage counts twice: D is
             // not listed under its own name, and A has a wrong one. Not being listed drops D, and
             // the descriptor Dx, which then leads to no kept key, is pruned.
             raw.edit(raw.blob_of(id(A)), [d](REGISTRY_KEY *k) {
                 const char *n[] = {"D"};
                 k->subkeys.DeleteSubkeys(n, 1);
                 SUBKEY_DESCRIPTOR x("Dx", "", d);
                 k->subkeys.AddSubkeys(&x, 1);
             });
         },
         {"\t1 Keys were not listed as subkeys by their parents.",
          "\t1 Keys had wrong subkey names."},
         {kT + "\\A\\D"}},
        {"a sub-key that is another key's child",
         [&](RegCheck *, Raw &raw, auto id) {
             REG_KEY_ID c = id("SOFTWARE\\T\\A\\B\\C");
             // C now has descriptors in both B and E while its parent id names B. Only the one in
             // E is wrong, so no key is lost.
             raw.edit(raw.blob_of(id("SOFTWARE\\T\\E")), [c](REGISTRY_KEY *k) {
                 SUBKEY_DESCRIPTOR x("C", "", c);
                 k->subkeys.AddSubkeys(&x, 1);
             });
         },
         {"\t1 Keys listed subkeys that weren't really subkeys."},
         {}},
        {"a key with id 0 and a parent",
         [&](RegCheck *, Raw &raw, auto id) {
             // Three findings follow from one changed field: A lists an id that no record has, D
             // has the root's id together with a parent, and the id table's entry for D's old id
             // leads to no matching key.
             raw.edit(raw.blob_of(id("SOFTWARE\\T\\A\\D")), [](REGISTRY_KEY *k) { k->key_id = 0; });
         },
         {"\t1 Keys listed nonexistent subkeys.", "\t1 Keys had inconsistent representations.",
          "\t1 Dead entries were found in the hash table."},
         {kT + "\\A\\D"}},
        {"a dead id-table entry",
         [&](RegCheck *, Raw &raw, auto) {
             // The entry is written into the string behind the 8-byte header, in the slot that the
             // registry's own probing finds free. No key has the id, and because the repair builds
             // its table from the kept keys alone, the entry vanishes without any key being
             // dropped.
             std::string t = raw.table();
             auto *e = reinterpret_cast<unsigned char *>(&t[8]);
             uint32_t n = uint32_t((t.size() - 8) / RHE_SIZE), slot;
             ASSERT_EQ(
                 REGISTRY_TRANSACTION::FindFreeHashTableEntry(e, n, 0x5555000000000000ull, &slot),
                 0u);
             RegpPutHashEntry(e, slot, {0x5555000000000000ull, 1, 0xFFFFFFFFu, RHE_IN_USE});
             raw.put_table(t, 0);
         },
         {"\t1 Dead entries were found in the hash table."},
         {}},
        {"a copy left by an interrupted change",
         [&](RegCheck *, Raw &raw, auto id) {
             uint32_t d = raw.blob_of(id("SOFTWARE\\T\\A\\D"));
             REGISTRY_KEY *k = raw.load(d);
             ASSERT_NE(k, nullptr);
             VALUE_DESCRIPTOR v("d", "changed", 8, REG_SZ);
             k->values.SetValueValues(&v, 1);
             // The changed copy is stored as a new blob while the id table still names the old
             // one. The copy is therefore the left-over, and the tree after the repair must show
             // the old value.
             raw.store(Raw::flat(k));
             delete k;
         },
         {"\t1 Key records were left over from an interrupted change."},
         {}},
        {"an id table of a length without whole entries",
         [&](RegCheck *, Raw &raw, auto) {
             // Three extra bytes leave a remainder after the last whole entry, so read_ids counts
             // 0 entries. Having no id-table entry is not a drop bit, so the repair keeps every
             // key and writes a new table.
             std::string t = raw.table() + "xyz";
             planted = t.size();
             raw.put_table(t, 0);
         },
         {"\tThe hash table's length of %zu bytes does not hold whole entries."},
         {}},
    };
    for (const Damage &row : rows) {
        SCOPED_TRACE(row.name);
        ozktest::remove_tree(RegpFilePath());
        ASSERT_EQ(RegInit(0), 0u);
        make_tree();
        // The paths and the tree are recorded before the damage; what the repair must give back is
        // worked out from them.
        Result before = regcheck("-E");
        ASSERT_EQ(before.status, 0);
        std::string tree = regtest::dump_tree();
        {
            Raw raw;
            // id_of uses the registry API, so a row looks up its ids before its damage is in
            // place.
            row.apply(this, raw, [this](const char *p) { return id_of(p); });
        }
        // A failed ASSERT in a row or in Raw::edit returns only from that function; without this
        // test the row would go on with damage half made.
        if (HasFatalFailure())
            return;
        Result c = regcheck("-C");
        // Finding corruption is not a failure of the check, so the status stays 0 and the findings
        // are only in the text.
        EXPECT_EQ(c.status, 0);
        std::vector<std::string> got = lines(c.err);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], "The following registry corruption was detected:");
        // Sets make the comparison independent of the order of the findings; a finding too many or
        // too few still fails. The heading, compared above, is left out.
        std::set<std::string> g(got.begin() + 1, got.end()), want;
        for (const std::string &l : row.report) {
            char buf[128];
            // Just one row's text has a conversion; for the others the extra argument is ignored
            // and the line comes out as it is.
            snprintf(buf, sizeof buf, l.c_str(), planted);
            want.insert(buf);
        }
        // "Keys did not have hash table entries" follows from a broken table: every key.
        if (std::string(row.name).find("length") != std::string::npos)
            g.erase(*std::find_if(g.begin(), g.end(), [](const std::string &l) {
                return l.find("did not have hash table entries") != std::string::npos;
            }));
        EXPECT_EQ(g, want);

        Result r = regcheck("-R");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "The registry was restored.\n");
        EXPECT_EQ(regcheck("-C").err, kClean);
        // The repair keeps the ids of the keys, so the remaining paths appear in the same order as
        // before.
        EXPECT_EQ(regcheck("-E").out, without(before.out, row.gone));
        EXPECT_EQ(regtest::dump_tree(), without(tree, row.gone));
    }
}

TEST_F(RegCheck, StrayDescriptorIsPrunedAndTheChildStays) {
    make_tree();
    // The id is looked up before the damage, so that the end of the test can show the key has kept
    // it.
    REG_KEY_ID c = id_of("SOFTWARE\\T\\A\\B\\C");
    {
        Raw raw;
        raw.edit(raw.blob_of(id_of("SOFTWARE\\T\\E")), [c](REGISTRY_KEY *k) {
            SUBKEY_DESCRIPTOR x("C", "", c);
            k->subkeys.AddSubkeys(&x, 1);
        });
    }
    ASSERT_EQ(regcheck("-R").status, 0);
    // E's stray descriptor must be gone without the record of C going with it: the repair compares
    // the parent id in C's record with the id of the key that lists it.
    EXPECT_EQ(id_of("SOFTWARE\\T\\E\\C"), ~0ull);
    EXPECT_EQ(id_of("SOFTWARE\\T\\A\\B\\C"), c);
}

// ---- The repair's figures --------------------------------------------------------------------

class RepairFigures : public ::testing::Test {
protected:
    void SetUp() override {
        // No registry is created and no handle is opened here, because make_file writes the whole
        // file itself. The number of keys is then exactly known, which the expected table sizes
        // depend on.
        OZK_REQUIRE_ROOT();
        tooltest::install_root(REG_MSG_DLL_DIR, {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"},
                               {"datafiles"}, "");
    }
    // A registry file of a root with the given sub-key ids and no other keys.
    void make_file(const std::vector<REG_KEY_ID> &ids) {
        ozktest::remove_tree(RegpFilePath());
        BLOB_HANDLE h;
        ASSERT_EQ(BlobFileCreate(RegpFilePath(), REGISTRY_BLOB_TYPE, &h), 0u);
        // 64 empty entries, room for every key of the rows.
        unsigned char table[8 + 64 * RHE_SIZE];
        // An empty entry has id 0 like the root's entry, so the flags are what tells the two
        // apart.
        for (uint32_t i = 0; i < 64; i++)
            RegpPutHashEntry(table + 8, i, {0, BLOB_NOKEY, 0xFFFFFFFFu, 0});
        REG_KEY_ID next = REG_FIRST_KEY_ID;
        auto put = [&](REGISTRY_KEY *k) {
            // The blob is stored first because the table entry needs the blob key that the store
            // returns.
            std::string img = Raw::flat(k);
            uint32_t key = BLOB_NOKEY, slot;
            ASSERT_EQ(BlobStore(h, 0, uint32_t(img.size()), img.data(), 0, &key), 0u);
            ASSERT_EQ(REGISTRY_TRANSACTION::FindFreeHashTableEntry(table + 8, 64, k->key_id, &slot),
                      0u);
            RegpPutHashEntry(table + 8, slot, {k->key_id, key, 0xFFFFFFFFu, RHE_IN_USE});
        };
        REGISTRY_KEY root("Registry", "", 0, 0, nullptr, 0, 0);
        for (REG_KEY_ID id : ids) {
            // The name comes from the low 16 bits of the id, so 0x100000001 becomes K1. Names stay
            // distinct as long as the ids differ in those bits.
            std::string name = "K" + std::to_string(id & 0xFFFF);
            SUBKEY_DESCRIPTOR d(name.c_str(), "", id);
            root.subkeys.AddSubkeys(&d, 1);
            REGISTRY_KEY k(name.c_str(), "", id, 0, nullptr, 0, 0);
            put(&k);
            // Keeps next above every id used, whatever their order: ids up to 0x100000007 give
            // 0x100000008.
            next = id >= next ? id + 1 : next;
        }
        // The root is stored last, because its image has to hold the descriptors that the loop
        // adds.
        put(&root);
        ozkbytes::st64(table, next);
        // The count given with the table includes the root, hence the 1.
        ASSERT_EQ(BlobWriteHash(h, 0, sizeof table, table, 0, uint32_t(ids.size() + 1), 0), 0u);
        BlobFileClose(h);
    }
    std::string table(uint32_t *used) {
        BLOB_HANDLE h;
        EXPECT_EQ(BlobFileOpen(RegpFilePath(), &h), 0u);
        void *buf = nullptr;
        uint32_t size = 0;
        // The used count is the second of the two words stored with the table, where the repair
        // puts its number of kept keys.
        EXPECT_EQ(BlobRefreshHash(h, 0, &size, &buf, nullptr, used), 0u);
        std::string t(static_cast<char *>(buf), size);
        lmfree(buf);
        BlobFileClose(h);
        return t;
    }
};

TEST_F(RepairFigures, NextIdAndTableSize) {
    // The repair starts with 16 entries and doubles while there are fewer than two per kept key;
    // the size is 8 + 20 * entries. 8 keys need 16 entries and 328 bytes. 9 keys need 18, so 32
    // entries and 648 bytes. 17 keys need 34, so 64 entries and 1288 bytes.
    struct Row {
        uint32_t children;
        uint32_t size;
        uint64_t next;
    } rows[] = {
        {0, 328, 0x100000001ull},
        {7, 328, 0x100000008ull},   // 8 kept keys: 16 entries
        {8, 648, 0x100000009ull},   // 9 kept keys: 32 entries
        {16, 1288, 0x100000011ull}, // 17: 64 entries
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.children);
        std::vector<REG_KEY_ID> ids;
        // Ids start one above REG_FIRST_KEY_ID. The repair begins its search for the largest id at
        // REG_FIRST_KEY_ID itself, so a root alone still gives 0x100000001 as the next id.
        for (uint32_t i = 1; i <= r.children; i++)
            ids.push_back(REG_FIRST_KEY_ID + i);
        make_file(ids);
        Result res = regcheck("-R");
        ASSERT_EQ(res.status, 0) << res.err;
        uint32_t used = 0;
        std::string t = table(&used);
        EXPECT_EQ(t.size(), r.size);
        // The root is kept as well, so the count is one more than the children.
        EXPECT_EQ(used, r.children + 1);
        EXPECT_EQ(ozkbytes::ld64(reinterpret_cast<const unsigned char *>(t.data())), r.next);
        EXPECT_EQ(regcheck("-C").err, kClean);
    }
}

// ---- Writes cut short ------------------------------------------------------------------------

// Copies of the registry file: taken and put back whole, while nothing else uses it.
std::string save_file() {
    return ozktest::read_file(RegpFilePath());
}
void restore_file(const std::string &img) {
    std::string tmp = std::string(RegpFilePath()) + ".restore";
    ASSERT_TRUE(ozktest::write_file(tmp, img, 0600));
    // The rename replaces the registry file in one step, so no half-written file ever stands under
    // its name.
    ASSERT_EQ(rename(tmp.c_str(), RegpFilePath()), 0);
}

TEST_F(RegCheck, CommitCutShortRepairsToBeforeOrAfter) {
    for (int i = 1; i <= 5; i++)
        make(("SOFTWARE\\F\\K" + std::to_string(i)).c_str(), "v", "old");
    std::string image = save_file();
    std::string before = regtest::dump_tree();
    // One commit that sets a value on four keys and creates a key under the fifth.
    auto change = [this] {
        // The lambda returns a different number for each step that can fail, so the child's exit
        // code tells a failed call from a cut.
        REGISTRY_HANDLE *k[5];
        for (int i = 0; i < 5; i++) {
            std::string p = "SOFTWARE\\F\\K" + std::to_string(i + 1);
            if (T_RegOpenKeyEx(hklm, p.c_str(), 0, REG_KEY_ALL_ACCESS, &k[i]) != 0)
                return 2;
        }
        MBSCHAR_STRING name, path;
        RtlInitMbsCharString(&name, "v");
        RtlInitMbsCharString(&path, "N");
        // Only the first call locks and only the key creation after the loop unlocks, so all five
        // changes belong to one transaction. With a lock for each call there would be trees
        // between before and after.
        for (int i = 0; i < 4; i++)
            if (InternalRegSetValue(i == 0 ? REG_LOCK : 0, k[i], &name, REG_SZ, "new", 4) != 0)
                return 3;
        REGISTRY_HANDLE *n = nullptr;
        if (InternalRegCreateKey(REG_UNLOCK, nullptr, k[4], &path, nullptr, 0, REG_KEY_ALL_ACCESS,
                                 nullptr, &n, nullptr) != 0)
            return 4;
        return 0;
    };
    // A run with limit 0 must reach its end and gives the tree after the change. Code 5 means that
    // no blob call was counted, in which case the loop below would have nothing to cut. The change
    // runs in a child so that a cut ends only that process.
    ASSERT_EQ(ozktest::run_in_child([&] {
                  BlobFaultSetLimit(0);
                  int r = change();
                  return r ? r : BlobFaultCalls() > 0 ? 0 : 5;
              }),
              0);
    std::string after = regtest::dump_tree();
    ASSERT_NE(before, after);
    int cut_before = 0, cut_after = 0;
    // Each round cuts the change at a later call than the round before, until the limit is high
    // enough for the child to finish, which ends the loop.
    for (long limit = 1;; limit++) {
        SCOPED_TRACE(limit);
        restore_file(image);
        int st = ozktest::run_in_child([&] {
            BlobFaultSetLimit(limit);
            return change();
        });
        int code = ozktest::exit_code(st);
        // A cut child must end with the fault's own code; any other value is a change that failed
        // instead of being cut.
        ASSERT_TRUE(code == 0 || code == BLOB_FAULT_EXIT) << code;
        Result r = regcheck("-R");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(regcheck("-C").err, kClean);
        std::string now = regtest::dump_tree();
        EXPECT_TRUE(now == before || now == after) << now;
        if (code == 0) {
            // A change that was not cut must show in full; the old tree is acceptable only after a
            // cut.
            EXPECT_EQ(now, after);
            break;
        }
        (now == before ? cut_before : cut_after)++;
    }
    // Cuts before the id table is written give the old tree, cuts after it the new one.
    EXPECT_GT(cut_before, 0);
    // Both counts must rise, otherwise the limits did not reach across the write of the id table.
    EXPECT_GT(cut_after, 0);
}

TEST_F(RegCheck, RepairCutShortGivesTheRepairsResult) {
    make_tree();
    // Damage that the repair must mend: a key its parent does not list, and a left-over copy.
    {
        Raw raw;
        raw.edit(raw.blob_of(id_of("SOFTWARE\\T\\A")), [](REGISTRY_KEY *k) {
            const char *n[] = {"B"};
            k->subkeys.DeleteSubkeys(n, 1);
        });
        // An exact copy of E's record under a new blob key: the id table names the first one, so
        // this one is the left-over.
        raw.store(raw.fetch(raw.blob_of(id_of("SOFTWARE\\T\\E"))));
    }
    std::string image = save_file();
    // One repair without a cut gives the tree and the paths that every later round has to reach. B
    // and C are already gone from them.
    ASSERT_EQ(regcheck("-R").status, 0);
    std::string repaired = regtest::dump_tree();
    std::string paths = regcheck("-E").out;
    for (long limit = 1;; limit++) {
        SCOPED_TRACE(limit);
        restore_file(image);
        int st = ozktest::run_in_child([&] {
            BlobFaultSetLimit(limit);
            // The repair is called as a function and not as a program, because the fault limit is
            // set inside the child process.
            return regcheck::check(true, true) ? 0 : 1;
        });
        int code = ozktest::exit_code(st);
        ASSERT_TRUE(code == 0 || code == BLOB_FAULT_EXIT) << code;
        Result c = regcheck("-C");
        // A cut repair may leave damage or left-over copies, so only the status is tested here;
        // the check has to get through the file in any state.
        EXPECT_EQ(c.status, 0);
        // The second repair starts from whatever the cut left and must still end with the same
        // keys as the uninterrupted one.
        Result r = regcheck("-R");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(regcheck("-C").err, kClean);
        EXPECT_EQ(regcheck("-E").out, paths);
        EXPECT_EQ(regtest::dump_tree(), repaired);
        if (code == 0)
            break;
    }
}

// Every file of the registry (the blob file, its side files, any commit mark), by name.
using Files = std::map<std::string, std::string>;
Files save_files() {
    Files f;
    std::string dir = ozktest::root_path("datafiles");
    DIR *d = opendir(dir.c_str());
    // A directory that cannot be opened gives an empty map. Only names that begin with "registry"
    // are taken.
    while (struct dirent *e = d ? readdir(d) : nullptr)
        if (strncmp(e->d_name, "registry", 8) == 0)
            f[e->d_name] = ozktest::read_file(dir + "/" + e->d_name);
    if (d)
        closedir(d);
    return f;
}
void restore_files(const Files &f) {
    std::string dir = ozktest::root_path("datafiles");
    // Files that came into being after the copy was taken are removed first; a side file or commit
    // mark from an earlier round would otherwise be seen by the next one.
    for (auto &[name, data] : save_files())
        if (!f.count(name))
            unlink((dir + "/" + name).c_str());
    for (auto &[name, data] : f) {
        // The temporary name does not begin with "registry", so save_files never takes it for a
        // file of the registry.
        std::string tmp = dir + "/restore.tmp";
        ASSERT_TRUE(ozktest::write_file(tmp, data, 0600));
        ASSERT_EQ(rename(tmp.c_str(), (dir + "/" + name).c_str()), 0);
    }
}

// A process killed at any write of a change leaves nothing for the check to find once the next
// process has locked the registry: that lock removes what the cut-short commit left, the tree
// holds every acknowledged step and at most the one under way, and a key created afterwards gets
// an id of its own.
TEST_F(RegCheck, NextLockClearsACommitCutShort) {
    make("SOFTWARE\\S", "v", "old");
    make("SOFTWARE\\S\\Gone", "g", "1");
    const std::string big(6000, 'x');
    // Opens or creates the key, calls fn on it and closes the handle whatever fn returned. The
    // result is true only when both the open and fn succeeded, which is what counts as an
    // acknowledged step.
    auto with_key = [this](const char *path, const std::function<uint32_t(REGISTRY_HANDLE *)> &fn,
                           bool create = false) {
        REGISTRY_HANDLE *h = nullptr;
        uint32_t e = create ? T_RegCreateKeyEx(hklm, path, 0, nullptr, 0, REG_KEY_ALL_ACCESS,
                                               nullptr, &h, nullptr)
                            : T_RegOpenKeyEx(hklm, path, 0, REG_KEY_ALL_ACCESS, &h);
        if (e != 0)
            return false;
        e = fn(h);
        T_RegCloseKey(h);
        return e == 0;
    };
    using Step = std::function<bool()>;
    // For a step that consists of creating the key and nothing more.
    auto nothing = [](REGISTRY_HANDLE *) { return 0u; };
    struct Change {
        const char *name;
        std::vector<Step> steps;
    } changes[] = {
        {"create a key, then set its value",
         {[&] { return with_key("SOFTWARE\\S\\New", nothing, true); },
          [&] {
              return with_key("SOFTWARE\\S\\New", [](REGISTRY_HANDLE *h) {
                  return T_RegSetValueEx(h, "n", 0, REG_SZ, "new", 4);
              });
          }}},
        {"set a value kept in a side file", {[&] {
             return with_key("SOFTWARE\\S", [&](REGISTRY_HANDLE *h) {
                 return T_RegSetValueEx(h, "big", 0, REG_BINARY, big.data(), uint32_t(big.size()));
             });
         }}},
        {"delete a key", {[&] {
             return with_key("SOFTWARE\\S",
                             [](REGISTRY_HANDLE *h) { return T_RegDeleteKey(h, "Gone"); });
         }}},
    };
    // The child notes its progress in a file because its memory is lost when a cut ends it.
    const std::string acked = ozktest::root_path("acked");
    // Runs the steps in a child, which notes each acknowledged one; the child's exit code.
    auto run = [&](const Change &c, long limit) {
        // A note from an earlier run must not count for this one: a child cut in its first step
        // writes none, and its count has to be 0.
        unlink(acked.c_str());
        return ozktest::exit_code(ozktest::run_in_child([&] {
            BlobFaultSetLimit(limit);
            for (size_t i = 0; i < c.steps.size(); i++) {
                // A step that fails without a cut gives 2, which the callers' assertions reject.
                if (!c.steps[i]())
                    return 2;
                ozktest::write_file(acked, std::to_string(i + 1));
            }
            return 0;
        }));
    };
    const Files image = save_files();
    for (auto &c : changes) {
        SCOPED_TRACE(c.name);
        restore_files(image);
        // The tree after each number of steps.
        std::vector<std::string> trees{regtest::dump_tree()};
        for (size_t i = 0; i < c.steps.size(); i++) {
            // Each step runs alone and without a cut on top of the previous ones, so trees[i] is
            // the state after i steps.
            Change one{c.name, {c.steps[i]}};
            ASSERT_EQ(run(one, 0), 0);
            trees.push_back(regtest::dump_tree());
            // Neighbouring trees must differ, or the comparison below could not tell whether a
            // step took effect.
            ASSERT_NE(trees[i + 1], trees[i]);
        }
        int kills = 0;
        for (long limit = 1;; limit++) {
            SCOPED_TRACE(limit);
            // Bounds the loop in case the change never gets to its end.
            ASSERT_LT(limit, 500);
            restore_files(image);
            int code = run(c, limit);
            ASSERT_TRUE(code == 0 || code == BLOB_FAULT_EXIT) << code;
            size_t done = size_t(atoi(ozktest::read_file(acked).c_str()));
            // The next process's first lock, as at its start.
            ASSERT_EQ(ozktest::exit_code(ozktest::run_in_child([] {
                          // The child inherits the parent's transaction object. A new one gives it
                          // the state of a process that has not locked the registry yet, so that
                          // the lock has to do the clearing.
                          delete CurrentRegistryTransaction;
                          CurrentRegistryTransaction = new REGISTRY_TRANSACTION();
                          if (RegpLockRegistry() != 0)
                              return 1;
                          return RegpUnlockRegistry(0) == 0 ? 0 : 2;
                      })),
                      0);
            // No repair runs before this check: the lock and unlock alone must have left the file
            // without left-over copies or dead entries.
            Result r = regcheck("-C");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, kClean);
            std::string now = regtest::dump_tree();
            // A step can be on disk though the cut came before it was noted, so one tree further
            // is accepted. Of two steps, done = 1 allows trees[1] or trees[2]; done = 2 allows
            // only trees[2], and the size test keeps the index in range.
            EXPECT_TRUE(now == trees[done] || (done < c.steps.size() && now == trees[done + 1]))
                << done << " steps acknowledged\n"
                << now;
            // If the next id had fallen back to one already in use, this key would share it and
            // the check would report duplicates.
            make("SOFTWARE\\S\\Later", "l", "1");
            EXPECT_EQ(regcheck("-C").err, kClean);
            if (code == 0) {
                EXPECT_EQ(done, c.steps.size());
                break;
            }
            kills++;
        }
        // Requires several cuts for each change; a loop that finished at once would have tested
        // nothing.
        EXPECT_GT(kills, 3);
    }
}

} // namespace
