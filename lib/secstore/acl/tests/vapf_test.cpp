// The ACL store: records by path, the hash table's geometry and upkeep, the checks at open, and
// changes interrupted by a kill or made by several processes at once.
#include "acltest.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace {

using acltest::descriptor;
using acltest::enumerate;
using acltest::mask_of;

// Stores, replaces, fetches and deletes descriptors by path, and checks the result at two levels:
// through the Vapf calls, and in the raw hash table and records read through the blob store. The
// fixture starts each test on an empty store. Raw access needs the process's own store closed, so
// tests close it, look at or damage the file, and open it again. Tests with several processes have
// the child open the store for itself and report by exit code. Masks serve as the mark of a
// record: whichever mask comes back tells which store or replace won.
class Vapf : public ::testing::Test {
protected:
    void SetUp() override {
        sectest::init_security();
        ASSERT_EQ(VapfCreate(), STATUS_SUCCESS);
    }
    void TearDown() override { VapfClose(); }
    // Adds a record and never overwrites: a path that is already there gives
    // STATUS_OBJECT_NAME_EXISTS. Changing one is the job of replace.
    NTSTATUS store(const std::string &path, ACCESS_MASK mask, uint32_t type = 0) {
        auto sd = descriptor(mask);
        return VapfStoreSD(path.c_str(), sd.data(), (uint32_t)sd.size(), type);
    }
    NTSTATUS replace(const std::string &path, ACCESS_MASK mask, uint32_t type = 0) {
        auto sd = descriptor(mask);
        return VapfReplaceSD(path.c_str(), sd.data(), (uint32_t)sd.size(), type);
    }
    // The stored mask of a path, 0 when it has no record.
    ACCESS_MASK fetch(const std::string &path, uint32_t *type = nullptr) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        uint32_t len = 0, t = 0;
        // Any failure reads as 0, not just a missing record, so tests store nonzero masks. The
        // caller's type is then left untouched.
        if (VapfFetchSD(path.c_str(), &sd, &len, &t) != STATUS_SUCCESS)
            return 0;
        EXPECT_TRUE(RtlValidSelfRelativeSDLength(sd, len));
        ACCESS_MASK m = mask_of(sd);
        lmfree(sd);
        if (type)
            *type = t;
        return m;
    }
    // The table is copied before the store is opened again, so what open itself may rebuild is not
    // in the copy. Afterwards the store is open, whatever it was before.
    acltest::Table table() {
        VapfClose();
        acltest::Table t = acltest::read_table();
        EXPECT_EQ(VapfOpen(), STATUS_SUCCESS);
        return t;
    }
};

TEST_F(Vapf, OneDescriptorPerPathWhateverTheCase) {
    ASSERT_EQ(store("/a/B", 0x1, 7), STATUS_SUCCESS);
    EXPECT_EQ(store("/A/b", 0x2), STATUS_OBJECT_NAME_EXISTS);
    uint32_t type = 0;
    EXPECT_EQ(fetch("/A/b", &type), 0x1u);
    EXPECT_EQ(type, 7u);
    // Only case is ignored: with a slash at the end it is another path.
    EXPECT_EQ(fetch("/a/b/"), 0u);
    EXPECT_EQ(replace("/A/B", 0x4, 9), STATUS_SUCCESS);
    EXPECT_EQ(fetch("/a/B", &type), 0x4u);
    EXPECT_EQ(type, 9u);
    // Replacing never creates a record, while deleting a path that has none counts as success.
    EXPECT_EQ(replace("/nothing", 0x4), STATUS_OBJECT_NAME_NOT_FOUND);
    PSECURITY_DESCRIPTOR sd;
    uint32_t len, t;
    EXPECT_EQ(VapfFetchSD("/nothing", &sd, &len, &t), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(VapfDeleteSD("/nothing"), STATUS_SUCCESS);
    EXPECT_EQ(VapfDeleteSD("/A/B"), STATUS_SUCCESS);
    EXPECT_EQ(fetch("/a/B"), 0u);
    EXPECT_TRUE(enumerate().empty());
    // Other processes see the changes.
    ASSERT_EQ(store("/shared", 0x8), STATUS_SUCCESS);
    int st = ozktest::run_in_child([] {
        // The child drops the store it inherited and opens its own, so the change really comes
        // from another process. The parent then reads it without opening again.
        VapfClose();
        if (VapfOpen() != STATUS_SUCCESS)
            return 1;
        auto sd = descriptor(0x10);
        return VapfReplaceSD("/SHARED", sd.data(), (uint32_t)sd.size(), 0) == 0 ? 0 : 2;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
    EXPECT_EQ(fetch("/shared"), 0x10u);
}

TEST_F(Vapf, BadInput) {
    // 1024 characters is the longest path accepted, the slash included.
    std::string longest(1024, 'x'), too_long(1025, 'x');
    longest[0] = too_long[0] = '/';
    EXPECT_EQ(store(longest, 0x1), STATUS_SUCCESS);
    EXPECT_EQ(fetch(longest), 0x1u);
    EXPECT_EQ(store(too_long, 0x1), STATUS_NAME_TOO_LONG);
    EXPECT_EQ(replace(too_long, 0x1), STATUS_NAME_TOO_LONG);
    EXPECT_EQ(fetch(too_long), 0u);
    auto sd = descriptor(0x1);
    // The length is 4 less than the descriptor needs, so its last part would lie outside. Below,
    // the first byte, the revision, is 2 instead of 1.
    EXPECT_EQ(VapfStoreSD("/short", sd.data(), (uint32_t)sd.size() - 4, 0),
              STATUS_INVALID_SECURITY_DESCR);
    sd[0] = 2;
    EXPECT_EQ(VapfStoreSD("/bad", sd.data(), (uint32_t)sd.size(), 0),
              STATUS_INVALID_SECURITY_DESCR);
    // The refused calls left no record behind, and the path comes back as it was given.
    EXPECT_EQ(enumerate(), std::vector<std::string>{longest});
}

TEST_F(Vapf, TableGeometryGrowthAndRebuild) {
    acltest::Table t = table();
    ASSERT_EQ(t.bytes.size(), 40960u);
    EXPECT_EQ(t.version(), 2);
    // A 16-byte header and 12 bytes per slot: 16 + 12 * 3412 = 40960, with nothing left over.
    EXPECT_EQ(t.slots(), 3412u);
    EXPECT_EQ(t.used(), 0u);
    // An empty slot has key 0xFFFFFFFF and length 0xFFFF. The same key with another length is a
    // deleted entry.
    EXPECT_EQ(t.key(0), 0xFFFFFFFFu);
    EXPECT_EQ(t.len(3411), 0xFFFF);

    // Creating the table was the first write transaction.
    EXPECT_EQ(t.writes(), 1u);
    // 1704 stores and the creation make 1705 writes, one short of half the slot count, 3412 / 2 =
    // 1706.
    for (int i = 0; i < 1704; i++)
        ASSERT_EQ(store("/p" + std::to_string(i), 0x1), STATUS_SUCCESS) << i;
    t = table();
    EXPECT_EQ(t.writes(), 1705u);
    EXPECT_EQ(t.used(), 1704u);
    ASSERT_EQ(store("/p1704", 0x1), STATUS_SUCCESS);
    t = table();
    EXPECT_EQ(t.writes(), 0u) << "rebuilt at the 1706th write";
    EXPECT_EQ(t.bytes.size(), 40960u);
    // Now 1706 slots are used, exactly half, which the table still bears. The next store would
    // make it 1707 and doubles the table instead.
    ASSERT_EQ(store("/p1705", 0x1), STATUS_SUCCESS);
    t = table();
    EXPECT_EQ(t.writes(), 1u);
    EXPECT_EQ(t.used(), 1706u);
    EXPECT_EQ(t.bytes.size(), 40960u);
    ASSERT_EQ(store("/p1706", 0x1), STATUS_SUCCESS);
    t = table();
    EXPECT_EQ(t.bytes.size(), 81920u);
    // (81920 - 16) / 12 gives 6825 slots, with 4 bytes left over at the end.
    EXPECT_EQ(t.slots(), 6825u);
    EXPECT_EQ(t.used(), 1707u);
    // The start slot depends on the slot count, so growth moves the entries. A sample of every
    // 101st path, asked for in the other case, shows that they are still found.
    for (int i = 0; i <= 1706; i += 101)
        EXPECT_EQ(fetch("/P" + std::to_string(i)), 0x1u) << i;
}

TEST_F(Vapf, DeletedRunsAreCleared) {
    // Three paths with one start slot take three slots in a row (without wrapping round).
    std::map<uint32_t, std::vector<std::string>> by_start;
    std::vector<std::string> run;
    // Tries path after path until three share a start slot. The 3412 must be the slot count of a
    // new table, or the computed starts would not be those of the store.
    for (int i = 0; run.empty(); i++) {
        std::string p = "/c" + std::to_string(i);
        uint32_t start = acltest::start_slot(acltest::path_hash(p), 3412);
        auto &v = by_start[start];
        v.push_back(p);
        // start + 2 must still be a slot, so that the tests on neighbouring slots below need not
        // handle the wrap to slot 0.
        if (v.size() == 3 && start + 2 < 3412)
            run = v;
    }
    uint32_t start = acltest::start_slot(acltest::path_hash(run[0]), 3412);
    for (auto &p : run)
        ASSERT_EQ(store(p, 0x1), STATUS_SUCCESS);
    // Closes and reopens the store at each call, so every look is at what the file holds.
    auto slot_len = [&](uint32_t i) { return table().len(i); };
    ASSERT_NE(slot_len(start + 2), 0xFFFF);
    // The middle entry must not become empty: a search for run[2] begins at the same start and
    // would stop there.
    ASSERT_EQ(VapfDeleteSD(run[1].c_str()), STATUS_SUCCESS);
    EXPECT_NE(slot_len(start + 1), 0xFFFF) << "a used slot follows: the entry stays deleted";
    EXPECT_EQ(fetch(run[2]), 0x1u) << "the search passes the deleted entry";
    // After the last entry of the run comes an empty slot, so nothing is searched for beyond it
    // and it becomes empty at once.
    ASSERT_EQ(VapfDeleteSD(run[2].c_str()), STATUS_SUCCESS);
    EXPECT_EQ(slot_len(start + 2), 0xFFFF);
    ASSERT_EQ(VapfDeleteSD(run[0].c_str()), STATUS_SUCCESS);
    acltest::Table t = table();
    // With the first entry gone too, no deleted entries of the run remain: they are turned back
    // into empty slots and do not pile up.
    EXPECT_EQ(t.len(start), 0xFFFF);
    EXPECT_EQ(t.len(start + 1), 0xFFFF);
    EXPECT_EQ(t.used(), 0u);
}

TEST_F(Vapf, SearchStopsAfterOneTurn) {
    ASSERT_EQ(store("/kept", 0x1), STATUS_SUCCESS);
    VapfClose();
    // Every slot a deleted entry: nothing stops a search but the turn.
    acltest::Table t = acltest::read_table();
    for (uint32_t i = 0; i < t.slots(); i++) {
        // Key 0xFFFFFFFF with length 5 is a deleted entry, as only length 0xFFFF means empty. The
        // used count in the header is set to 0 to match.
        uint32_t key = 0xFFFFFFFF;
        memcpy(&t.bytes[16 + 12 * i], &key, 4);
        t.bytes[20 + 12 * i] = 5;
        t.bytes[21 + 12 * i] = 0;
    }
    memset(&t.bytes[12], 0, 4);
    BLOB_HANDLE h = nullptr;
    ASSERT_EQ(BlobFileOpen(acltest::store_path().c_str(), &h), 0u);
    ASSERT_EQ(BlobWriteHash(h, 0, (uint32_t)t.bytes.size(), t.bytes.data(), 0, 0, 0), 0u);
    BlobFileClose(h);
    ASSERT_EQ(VapfOpen(), STATUS_SUCCESS);
    // The record of /kept is still in the file, but no slot names it any more. Both fetches must
    // end without meeting an empty slot.
    EXPECT_EQ(fetch("/kept"), 0u);
    EXPECT_EQ(fetch("/other"), 0u);
    // Storing must work although the table has no empty slot to offer.
    EXPECT_EQ(store("/new", 0x2), STATUS_SUCCESS);
    EXPECT_EQ(fetch("/new"), 0x2u);
}

// The blob check's result for the store file (the process's store must be closed).
uint32_t blob_check() {
    BLOB_HANDLE h = nullptr;
    // Starts at 99 so that a result the check never wrote is not taken for the 0 that means no
    // damage.
    uint32_t result = 99;
    EXPECT_EQ(BlobFileOpenWithCheck(acltest::store_path().c_str(), 0, &h, &result, nullptr), 0u);
    BlobFileClose(h);
    return result;
}

// A table of the first version (probes from hash AND (slots - 1)) is read as it is, and rebuilt
// in the current version at open or at the first change; the blob check passes on both.
TEST_F(Vapf, OldTablesAreReadAndRebuilt) {
    std::vector<std::string> paths;
    for (int i = 0; i < 300; i++)
        paths.push_back("/old/p" + std::to_string(i));
    for (size_t i = 0; i < paths.size(); i++)
        ASSERT_EQ(store(paths[i], 0x100 + i), STATUS_SUCCESS);
    auto all_there = [&](const char *when) {
        for (size_t i = 0; i < paths.size(); i++)
            if (fetch(paths[i]) != 0x100 + i)
                return ::testing::AssertionFailure() << when << ": " << paths[i];
        // Paths without a record have to be missed as well: the probe must end properly among the
        // deleted entries of the old table.
        if (fetch("/old/p300") != 0 || fetch("/old") != 0)
            return ::testing::AssertionFailure() << when << ": a path never stored";
        return ::testing::AssertionSuccess();
    };
    // Leaves the store closed, as the raw helpers need it. The caller decides how to open it.
    auto rewrite_old = [&] {
        VapfClose();
        ASSERT_TRUE(acltest::write_old_table(acltest::store_path()));
        acltest::Table t = acltest::read_table();
        ASSERT_EQ(t.version(), 1);
        ASSERT_EQ(t.used(), 300u);
        EXPECT_EQ(blob_check(), 0u);
    };
    // writes: the write transactions since the rebuild.
    auto rebuilt = [&](const char *when, uint32_t writes) {
        // The old table carries write counter 17, so a counter of 0 or 1 can only come from a
        // rebuild.
        acltest::Table t = table();
        EXPECT_EQ(t.version(), 2) << when;
        EXPECT_EQ(t.writes(), writes) << when;
        EXPECT_EQ(t.used(), 300u) << when;
        EXPECT_EQ(t.slots(), 3412u) << when;
        // The old table has a deleted entry in front of each used one. A rebuild drops them, so a
        // slot with key 0xFFFFFFFF must be truly empty.
        for (uint32_t i = 0; i < t.slots(); i++)
            EXPECT_TRUE(t.key(i) != 0xFFFFFFFF || t.len(i) == 0xFFFF) << when << ": deleted " << i;
    };

    // Open rebuilds.
    rewrite_old();
    ASSERT_EQ(VapfOpen(), STATUS_SUCCESS);
    EXPECT_TRUE(all_there("after open"));
    rebuilt("open", 0);
    // The order of enumeration is not part of the test, so both lists are sorted before they are
    // compared.
    auto listed = enumerate();
    std::sort(listed.begin(), listed.end());
    auto expected = paths;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    VapfClose();
    EXPECT_EQ(blob_check(), 0u);

    // So does open with check, which drops nothing.
    rewrite_old();
    char *buf = nullptr;
    size_t size = 0;
    FILE *report = open_memstream(&buf, &size);
    ASSERT_EQ(VapfOpenWithCheck(0, report), STATUS_SUCCESS);
    fclose(report);
    // The records were sound and merely stood in an old table, so the check must have nothing to
    // delete.
    EXPECT_EQ(std::string(buf, size).find("Deleting"), std::string::npos) << buf;
    free(buf);
    EXPECT_TRUE(all_there("after open with check"));
    rebuilt("open with check", 1); // the check's own write

    // An old table another process writes while this one has the store open is probed as it
    // is; the first change here rebuilds it.
    int st = ozktest::run_in_child([] {
        VapfClose();
        return acltest::write_old_table(acltest::store_path()) ? 0 : 1;
    });
    ASSERT_EQ(ozktest::exit_code(st), 0);
    // Fetching must recognise the old version from the table itself, since this process last saw a
    // version 2 table. Probing with the new start slots would miss paths.
    EXPECT_TRUE(all_there("old table written by another process"));
    ASSERT_EQ(store("/old/p300", 0x7), STATUS_SUCCESS);
    EXPECT_EQ(fetch("/old/p300"), 0x7u);
    // Takes the count back to 300, which rebuilt expects.
    ASSERT_EQ(VapfDeleteSD("/old/p300"), STATUS_SUCCESS);
    EXPECT_TRUE(all_there("after changes"));
    rebuilt("first change", 1); // the store rebuilt, the delete counted

    // A version this code does not know is refused and left as it is.
    VapfClose();
    ASSERT_TRUE(acltest::write_old_table(acltest::store_path(), 3));
    acltest::Table before = acltest::read_table();
    EXPECT_EQ(VapfOpen(), STATUS_UNKNOWN_REVISION);
    VapfClose();
    // Compares the whole hash area, so a refused open may not even touch the write counter.
    EXPECT_EQ(acltest::read_table().bytes, before.bytes);
    ASSERT_TRUE(acltest::write_old_table(acltest::store_path()));
    ASSERT_EQ(VapfOpen(), STATUS_SUCCESS);
    EXPECT_TRUE(all_there("old again"));
}

// Another process grows the table, deletes and replaces: this one's copy follows at its next
// lock, and its own changes reach the other.
TEST_F(Vapf, TableChangedByAnotherProcess) {
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(store("/mine/" + std::to_string(i), 0x1), STATUS_SUCCESS);
    ASSERT_EQ(fetch("/mine/0"), 0x1u);
    int st = ozktest::run_in_child([] {
        VapfClose();
        if (VapfOpen() != STATUS_SUCCESS)
            return 1;
        auto sd = descriptor(0x2);
        // The child's 2000 paths on top of the parent's 50 pass the 1706 that the first table
        // bears, so it grows while the parent still has its copy of the small one.
        for (int i = 0; i < 2000; i++) {
            std::string p = "/theirs/" + std::to_string(i);
            if (VapfStoreSD(p.c_str(), sd.data(), (uint32_t)sd.size(), 0) != STATUS_SUCCESS)
                return 2;
        }
        auto sd4 = descriptor(0x4);
        // Even numbers are deleted, and the odd number after each is replaced through an
        // upper-case path.
        for (int i = 0; i < 50; i += 2)
            if (VapfDeleteSD(("/mine/" + std::to_string(i)).c_str()) != STATUS_SUCCESS ||
                VapfReplaceSD(("/MINE/" + std::to_string(i + 1)).c_str(), sd4.data(),
                              (uint32_t)sd4.size(), 0) != STATUS_SUCCESS)
                return 3;
        return 0;
    });
    ASSERT_EQ(ozktest::exit_code(st), 0);
    // The parent has not opened the store again: its next lock must bring in the larger table.
    for (int i = 0; i < 2000; i++)
        ASSERT_EQ(fetch("/theirs/" + std::to_string(i)), 0x2u) << i;
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(fetch("/mine/" + std::to_string(i)), i % 2 ? 0x4u : 0u) << i;
    // A change based on the parent's old copy would undo the child's work. The mask 0x8, unlike
    // the first 0x1, lets the second child tell that this store arrived.
    ASSERT_EQ(store("/mine/0", 0x8), STATUS_SUCCESS);
    st = ozktest::run_in_child([] {
        VapfClose();
        if (VapfOpen() != STATUS_SUCCESS)
            return 1;
        PSECURITY_DESCRIPTOR sd = nullptr;
        uint32_t len = 0, type = 0;
        if (VapfFetchSD("/mine/0", &sd, &len, &type) != STATUS_SUCCESS)
            return 2;
        int r = mask_of(sd) == 0x8 ? 0 : 3;
        lmfree(sd);
        return r;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
    acltest::Table t = table();
    EXPECT_EQ(t.version(), 2);
    EXPECT_EQ(t.bytes.size(), 81920u);
    // 2000 of the child's paths, 25 odd ones of the parent's, and /mine/0 stored again.
    EXPECT_EQ(t.used(), 2026u);
}

// Adds a raw record to the store file behind the table's back.
uint32_t raw_record(uint16_t version, uint16_t plen, const std::vector<uint8_t> &sd,
                    const std::string &path) {
    // Layout: version, path length, descriptor length, then the descriptor and the path with its
    // NUL, both padded to 4. A path of 5 characters takes (5 + 4) & ~3 = 8 bytes. The vector
    // starts as zeros, which supplies the NUL and the padding.
    std::vector<uint8_t> r(8 + ((sd.size() + 3) & ~size_t(3)) + ((path.size() + 4) & ~size_t(3)));
    memcpy(&r[0], &version, 2);
    // The path length is the caller's, not taken from path, so that a record can lie about it.
    memcpy(&r[2], &plen, 2);
    uint32_t sdlen = (uint32_t)sd.size();
    memcpy(&r[4], &sdlen, 4);
    memcpy(&r[8], sd.data(), sd.size());
    memcpy(&r[8 + ((sd.size() + 3) & ~size_t(3))], path.data(), path.size());
    BLOB_HANDLE h = nullptr;
    EXPECT_EQ(BlobFileOpen(acltest::store_path().c_str(), &h), 0u);
    uint32_t key = 0;
    // Stores the blob without a word to the hash table, so no slot leads to it.
    EXPECT_EQ(BlobStore(h, 0, (uint32_t)r.size(), r.data(), 0, &key), 0u);
    BlobFileClose(h);
    return key;
}

TEST_F(Vapf, OpenWithCheckRebuildsAndDropsDamage) {
    ASSERT_EQ(store("/keep", 0x1), STATUS_SUCCESS);
    ASSERT_EQ(store("/also", 0x2), STATUS_SUCCESS);
    VapfClose();
    auto good = descriptor(0x4);
    auto bad_sd = good;
    bad_sd[0] = 7;
    // One kind of damage per record: an unknown version, a path length beyond the 1024 limit, a
    // length of 3 that ends on a letter instead of the NUL, and a descriptor of revision 7. The
    // fifth is sound but repeats /keep in another case, and the last is merely missing from the
    // table.
    uint32_t k_version = raw_record(2, 5, good, "/vers");
    uint32_t k_long = raw_record(1, 2000, good, "/long");
    uint32_t k_nul = raw_record(1, 3, good, "/nonul");
    uint32_t k_sd = raw_record(1, 6, bad_sd, "/badsd");
    uint32_t k_dup = raw_record(1, 5, good, "/KEEP");
    raw_record(1, 7, good, "/orphan");
    // A record the table does not name is not enumerated and not found before the check.
    ASSERT_EQ(VapfOpen(), STATUS_SUCCESS);
    EXPECT_EQ(fetch("/orphan"), 0u);
    auto before = enumerate();
    std::sort(before.begin(), before.end());
    EXPECT_EQ(before, (std::vector<std::string>{"/also", "/keep"}));
    VapfClose();

    char *buf = nullptr;
    size_t size = 0;
    FILE *report = open_memstream(&buf, &size);
    ASSERT_EQ(VapfOpenWithCheck(0, report), STATUS_SUCCESS);
    fclose(report);
    std::string text(buf, size);
    free(buf);
    auto has = [&](const std::string &line) { return text.find(line) != std::string::npos; };
    EXPECT_TRUE(has("Checking all pathnames in ACL store...\n")) << text;
    for (uint32_t k : {k_version, k_long, k_nul})
        EXPECT_TRUE(has("Pathname of BLOB " + std::to_string(k) +
                        " is invalid.\n\tDeleting BLOB key " + std::to_string(k) + ".\n"))
            << k << "\n"
            << text;
    // A damaged descriptor of a sound path is kept for the checker: it is listed, reads as an
    // invalid descriptor (never as the parent's), and is replaced in place.
    EXPECT_TRUE(has("Security Descriptor for pathname </badsd> is invalid.\n")) << text;
    EXPECT_FALSE(has("\tDeleting BLOB key " + std::to_string(k_sd) + ".\n")) << text;
    EXPECT_TRUE(has("\tDeleting BLOB key " + std::to_string(k_dup) + ".\n")) << text;
    EXPECT_EQ(fetch("/keep"), 0x1u) << "the record the old table named stays";
    EXPECT_EQ(fetch("/orphan"), 0x4u) << "a valid record gets a slot";
    auto after = enumerate();
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (std::vector<std::string>{"/also", "/badsd", "/keep", "/orphan"}));
    PSECURITY_DESCRIPTOR sd = nullptr;
    uint32_t len = 0, type = 0;
    EXPECT_EQ(VapfFetchSD("/badsd", &sd, &len, &type), STATUS_INVALID_SECURITY_DESCR);
    // This call hands out the stored bytes without judging them, so the damaged descriptor can be
    // looked at, down to its revision byte 7.
    ASSERT_EQ(VapfFetchStoredSD("/badsd", &sd, &len), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>((uint8_t *)sd, (uint8_t *)sd + len), bad_sd);
    lmfree(sd);
    // The damaged record still holds its path, so a store is refused and only a replace mends it.
    EXPECT_EQ(store("/BADSD", 0x8), STATUS_OBJECT_NAME_EXISTS);
    ASSERT_EQ(replace("/badsd", 0x8), STATUS_SUCCESS);
    EXPECT_EQ(fetch("/badsd"), 0x8u);
    VAPF_STORE_STATISTICS stats{};
    ASSERT_EQ(VapfStoreStatistics(&stats), STATUS_SUCCESS);
    EXPECT_EQ(stats.Records, 4u);
    EXPECT_EQ(VapfDeleteSD("/badsd"), STATUS_SUCCESS);
    VapfClose();
    BLOB_HANDLE h = nullptr;
    ASSERT_EQ(BlobFileOpen(acltest::store_path().c_str(), &h), 0u);
    uint32_t pos = 0, n = 0;
    // Counts the blobs in the file and not the slots: the dropped records are really gone, leaving
    // /also, /keep and /orphan.
    while (BlobEnum(h, &pos) != BLOB_NOKEY)
        n++;
    BlobFileClose(h);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(VapfOpen(), STATUS_SUCCESS);
}

// The figures of the store follow its records: a record takes fragments, its deletion gives
// them back, and the free count never passes the total.
TEST_F(Vapf, StoreStatistics) {
    VAPF_STORE_STATISTICS empty{}, two{}, one{};
    ASSERT_EQ(VapfStoreStatistics(&empty), STATUS_SUCCESS);
    EXPECT_EQ(empty.Records, 0u);
    EXPECT_GT(empty.TotalFragments, 0u);
    // The hash table does not count as used fragments: an empty store has them all free.
    EXPECT_EQ(empty.FreeFragments, empty.TotalFragments);
    struct stat sb;
    ASSERT_EQ(stat(acltest::store_path().c_str(), &sb), 0);
    EXPECT_EQ(empty.FileSize, uint64_t(sb.st_size));
    ASSERT_EQ(store("/a", 0x1), STATUS_SUCCESS);
    ASSERT_EQ(store("/b", 0x2), STATUS_SUCCESS);
    ASSERT_EQ(VapfStoreStatistics(&two), STATUS_SUCCESS);
    EXPECT_EQ(two.Records, 2u);
    EXPECT_LT(two.FreeFragments, empty.FreeFragments);
    ASSERT_EQ(VapfDeleteSD("/a"), STATUS_SUCCESS);
    ASSERT_EQ(VapfStoreStatistics(&one), STATUS_SUCCESS);
    EXPECT_EQ(one.Records, 1u);
    EXPECT_GT(one.FreeFragments, two.FreeFragments);
    EXPECT_LE(one.FreeFragments, one.TotalFragments);
    VapfClose();
    // A closed store gives the blob layer's bad-handle error, translated to an NTSTATUS, and no
    // stale figures.
    EXPECT_EQ(VapfStoreStatistics(&one), BlobStatusToNtStatus(BLOB_BAD_HANDLE));
    ASSERT_EQ(VapfOpen(), STATUS_SUCCESS);
}

TEST_F(Vapf, OpenWithCheckCreatesOnlyWhatIsMissingOrUnusable) {
    VapfClose();
    std::string path = acltest::store_path();
    unlink(path.c_str());
    // The first argument is the create flag. With 0 a missing file is an error, and none may
    // appear on the way.
    EXPECT_EQ(VapfOpenWithCheck(0, nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(ozktest::file_exists(path));
    ASSERT_EQ(VapfOpenWithCheck(1, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(store("/x", 0x1), STATUS_SUCCESS);
    VapfClose();

    // An unusable file: moved aside, then a new store.
    std::string junk(8192, 'J');
    ASSERT_TRUE(ozktest::write_file(path, junk));
    EXPECT_EQ(VapfOpenWithCheck(0, nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ozktest::read_file(path), junk) << "without the create flag nothing changes";
    ASSERT_EQ(VapfOpenWithCheck(1, nullptr), STATUS_SUCCESS);
    // The new store begins empty: the record of /x went with the file that the junk overwrote.
    EXPECT_EQ(fetch("/x"), 0u);
    int aside = 0;
    std::string dir = ozktest::root_path("datafiles");
    for (const char *suffix : {".damaged-"}) {
        // Counts the names that are acl.damaged- and digits. grep -c prints a number even when
        // nothing matches, so the scan below has something to read.
        std::string cmd = "ls '" + dir + "' | grep -c '^acl" + suffix + "[0-9]*$'";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_EQ(fscanf(p, "%d", &aside), 1);
        pclose(p);
    }
    // Just one, from the junk. Creating the store when the file was missing moved nothing aside.
    EXPECT_EQ(aside, 1);
}

// Runs op in a child that is killed (exit 77) before its n-th change of the store file, for
// n = 1, 2, ... until the op completes; check sees the store after each attempt.
void crash_each_change(const std::function<void()> &prepare, const std::function<int()> &op,
                       const std::function<void(bool completed)> &check) {
    // The bound of 200 ends the loop if the op never gets through, for example because the limit
    // is hit at every n.
    for (long n = 1; n < 200; n++) {
        prepare();
        VapfClose();
        int st = ozktest::run_in_child([&] {
            if (VapfOpen() != STATUS_SUCCESS)
                return 3;
            // Set after the open, so that the count covers the changes made by op alone.
            BlobFaultSetLimit(n);
            int r = op();
            BlobFaultSetLimit(0);
            return r;
        });
        int code = ozktest::exit_code(st);
        // Any other code means that the child's open or op failed without being killed, which is
        // an error and not a crash to recover from.
        ASSERT_TRUE(code == 0 || code == BLOB_FAULT_EXIT) << "n " << n << " code " << code;
        // The state is judged twice, after a plain open and after an open with check. A plain open
        // must be enough to recover, and the check must not alter the outcome.
        ASSERT_EQ(VapfOpen(), STATUS_SUCCESS);
        check(code == 0);
        VapfClose();
        ASSERT_EQ(VapfOpenWithCheck(0, nullptr), STATUS_SUCCESS);
        check(code == 0);
        if (code == 0)
            return;
    }
    FAIL() << "the operation never completed";
}

TEST_F(Vapf, KilledAtAnyChange) {
    auto count = [](const std::string &p) {
        auto all = enumerate();
        return std::count(all.begin(), all.end(), p);
    };
    auto reset = [&] {
        VapfClose();
        // Creating over the store of the attempt before empties it, or the stores below would meet
        // existing paths.
        ASSERT_EQ(VapfCreate(), STATUS_SUCCESS);
        for (int i = 0; i < 5; i++)
            ASSERT_EQ(store("/other" + std::to_string(i), 0x100), STATUS_SUCCESS);
        ASSERT_EQ(store("/old", 0x1), STATUS_SUCCESS);
    };
    auto others_intact = [&] {
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(fetch("/other" + std::to_string(i)), 0x100u);
    };
    crash_each_change(
        reset, [&] { return store("/new", 0x2) == 0 ? 0 : 1; },
        [&](bool done) {
            ACCESS_MASK m = fetch("/new");
            // Half-done states are ruled out: the new mask, or nothing if the child was killed.
            // Once op has completed, nothing is no longer accepted.
            EXPECT_TRUE(m == 0x2 || (!done && m == 0)) << m;
            // Fetch goes by the path and enumeration lists the records, and the two must agree.
            EXPECT_EQ(count("/new"), m ? 1 : 0);
            others_intact();
        });
    crash_each_change(
        reset, [&] { return replace("/old", 0x2) == 0 ? 0 : 1; },
        [&](bool done) {
            ACCESS_MASK m = fetch("/old");
            EXPECT_TRUE(m == 0x2 || (!done && m == 0x1)) << m;
            // A replace may leave the old or the new descriptor, but never none and never two.
            EXPECT_EQ(count("/old"), 1);
            others_intact();
        });
    crash_each_change(
        reset, [&] { return VapfDeleteSD("/old") == 0 ? 0 : 1; },
        [&](bool done) {
            ACCESS_MASK m = fetch("/old");
            // A killed delete leaves the old record whole or gone.
            EXPECT_TRUE(m == 0 || (!done && m == 0x1)) << m;
            EXPECT_EQ(count("/old"), m ? 1 : 0);
            others_intact();
        });
}

TEST_F(Vapf, TwoProcessesStoreOnePath) {
    // Closed before the children are started, so each opens the store for itself.
    VapfClose();
    for (int round = 0; round < 10; round++) {
        std::string path = "/race" + std::to_string(round);
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t kids[2];
        for (int i = 0; i < 2; i++) {
            kids[i] = ozktest::start_child([&, i] {
                // The pipe is the starting signal: read returns 0 once no write end is open. A
                // child that kept its own copy would wait for ever.
                close(go[1]);
                if (VapfOpen() != STATUS_SUCCESS)
                    return 3;
                char c;
                if (read(go[0], &c, 1) != 0)
                    return 4;
                NTSTATUS st = store(path, 0x10u << i);
                return st == STATUS_SUCCESS ? 0 : st == STATUS_OBJECT_NAME_EXISTS ? 1 : 2;
            });
        }
        close(go[0]);
        // The parent's write end is the last to go and lets both children run at about the same
        // time.
        close(go[1]);
        int codes[2] = {ozktest::wait_child(kids[0]), ozktest::wait_child(kids[1])};
        // 0 is the winner and 1 the process that found the path taken, so a proper race adds up to
        // 1. Two winners would give 0, two refusals 2.
        EXPECT_EQ(codes[0] + codes[1], 1) << codes[0] << " " << codes[1];
        ASSERT_EQ(VapfOpen(), STATUS_SUCCESS);
        auto all = enumerate();
        EXPECT_EQ(std::count(all.begin(), all.end(), path), 1);
        VapfClose();
    }
    ASSERT_EQ(VapfOpenWithCheck(0, nullptr), STATUS_SUCCESS);
    // One record for each of the 10 rounds, counted after the check has gone through the store.
    EXPECT_EQ(enumerate().size(), 10u);
}

} // namespace
