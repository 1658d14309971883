// The per-file checking phases and the membership cross-checks over a database provisioned by
// the accounts library: a clean database of either role has no problem; each damage made in the
// loaded context or its tables counts exactly the rows it should.
#include <string.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fsck.h"
#include "previous_release.h"
#include "tooltest.h"
#include "ledger_fixture.h"
#include "secstore/security.h"
#include "testsupport/support.h"

using namespace fsck;

namespace {

// Builds a fresh database in a child process, loads its three files into memory, damages the
// loaded objects or hash table bytes, and compares the problem counts of the checking phases with
// an exact expected table. Db owns the three open files and runs the per-file phases on them;
// cross-file tests then settle an Identity and call cross_file_phases on the same contexts. Counts
// gather in the global Problems until reset_problems, so where that call stands decides what a
// test measures. Later tests also run the upgrade and the writers, which find their output through
// global blob handles, and finally the program itself.
struct Db {
    bool controller;
    FileContext files[3];
    explicit Db(bool dc) : controller(dc) {}
    // Sets the library's global domain indexes first: Builtin is 0 and the account domain is 1,
    // the same numbers that file_phases and write_domain are given. A failed open returns at once,
    // and the handles opened so far are closed by the destructor.
    bool load() {
        SampDefinedDomainsCount = 2;
        SampAccountDomainIndex = 1;
        SampBuiltinDomainIndex = 0;
        for (int f = 0; f < 3; f++) {
            FileContext &fc = files[f];
            fc.kind = f == kLsaFile ? kRootFile : kDomainFile;
            std::string p = live_path((FileId)f, controller);
            if (BlobFileOpen(p.c_str(), &fc.handle) != 0)
                return false;
            read_file(fc, false, nullptr);
        }
        return true;
    }
    FileContext &account() { return files[kAccountFile]; }
    FileContext &builtin() { return files[kBuiltinFile]; }
    FileContext &lsa() { return files[kLsaFile]; }
    // The second argument is the domain index; the LSA file belongs to no domain and passes -1. A
    // failed ASSERT leaves only this helper, so the calling test still runs on to its own
    // comparisons.
    void phases(bool verbose = false) {
        ASSERT_EQ(file_phases(account(), 1, verbose), 0u);
        ASSERT_EQ(file_phases(builtin(), 0, verbose), 0u);
        ASSERT_EQ(file_phases(lsa(), -1, verbose), 0u);
    }
    ~Db() {
        // A handle is null where load stopped early, so it is tested before closing.
        for (FileContext &fc : files)
            if (fc.handle)
                BlobFileClose(fc.handle);
        // The global domain table must not keep pointing at closed blobs, because the next Db in
        // the same process works with the same table.
        SampDefinedDomains[0].BlobHandle = SampDefinedDomains[1].BlobHandle = nullptr;
    }
};

class FsckCheck : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        // Removes what an earlier test left, so that provisioning starts from nothing and each
        // test sees the same RIDs, IIDs and counts.
        for (const char *d : {"datafiles", "domains"})
            ozktest::remove_tree(ozktest::root_path(d));
        bool dc = GetParam();
        // Provisioning runs in a child so that the state it builds up in the library ends with
        // that process; just the files it wrote carry over. A test failure recorded in the child
        // is invisible here, so it is turned into exit status 1.
        ASSERT_EQ(ozktest::run_in_child([dc] {
                      fixture::provision(dc);
                      return ::testing::Test::HasFailure() ? 1 : 0;
                  }),
                  0);
        // The child wrote lanman.ini of this role; this process may have read another's.
        Ini_recheck();
        // What the child initialised stayed in the child, so this process needs its own set-up
        // before it uses the security variables.
        ASSERT_TRUE(SepVariableInitialization());
        reset_problems();
    }
};

// Flattens the global problem table to its counts in row order, so that one comparison with only()
// also catches a count in a row that the test did not expect.
std::vector<uint32_t> rows() {
    std::vector<uint32_t> v;
    for (const ProblemRow &r : Problems)
        v.push_back(r.count);
    return v;
}

// Builds a complete expected table: kRowCount zeros with the named rows filled in. For example,
// only({{kBadRid, 1}, {kBadEntry, 2}}) demands 1 and 2 in those rows and 0 elsewhere, and only({})
// demands no problem at all. A row named twice keeps the last number.
std::vector<uint32_t> only(std::initializer_list<std::pair<int, uint32_t>> counts) {
    std::vector<uint32_t> v(kRowCount, 0);
    for (auto [row, n] : counts)
        v[row] = n;
    return v;
}

TEST_P(FsckCheck, CleanDatabaseHasNoProblem) {
    Db db(GetParam());
    ASSERT_TRUE(db.load());
    EXPECT_EQ(db.account().version, SAMP_REVISION_CURRENT);
    // The phases run in verbose mode, where a finding would be printed, so empty output is a
    // second proof beside the zero counts.
    testing::internal::CaptureStdout();
    db.phases(true);
    // The check of groups against users is made for a controller's database; the alias check below
    // is made for both roles.
    if (GetParam()) {
        EXPECT_EQ(cross_check_groups(db.account(), true), 0u);
        EXPECT_EQ(cross_check_groups(db.builtin(), true), 0u);
    }
    cross_check_aliases(db.account(), true);
    cross_check_aliases(db.builtin(), true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(rows(), only({}));
    EXPECT_EQ(db.account().lists[SampUserObjectType].size(), 2u);
    EXPECT_EQ(db.lsa().lists[SampServerObjectType].size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Roles, FsckCheck, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Controller" : "Member"; });

// A separate fixture class is needed because a suite's parameters apply to all of its tests. This
// one is instantiated with true alone, so its tests can rely on a controller's objects.
class FsckDamage : public FsckCheck {};
INSTANTIATE_TEST_SUITE_P(Controller, FsckDamage, ::testing::Values(true));

// One damage per case, made in a freshly loaded database before the per-file phases.
TEST_P(FsckDamage, ValidationRules) {
    // The expected table covers the knock-on effects too. A user dropped for a bad RID still has
    // its entry in the ID table and its entry in the name table, and nothing claims them any more,
    // so kBadEntry rises by 2. A null after means that the counts are the whole test.
    struct Case {
        const char *what;
        std::function<void(Db &)> damage;
        std::vector<uint32_t> expect;
        std::function<void(Db &)> after;
    };
    // Object lists are indexed by type, and the tests often use the bare number: 0 server, 1
    // domain, 2 group, 3 alias, 4 user, 5 policy.
    auto user = [](Db &db, uint32_t rid) { return find_by_rid(db.account(), 4, rid); };
    Case cases[] = {
        {"NextRid 999",
         [](Db &db) { db.account().lists[1].front()->set32(SAMP_DOMAIN_NEXT_RID, 999); },
         // The removed domain object leaves its table entry unclaimed.
         only({{kMiscellaneous, 1}, {kBadEntry, 1}}),
         [](Db &db) { EXPECT_TRUE(db.account().lists[1].empty()); }},
        {"LogonHours of 84 units",
         [user](Db &db) {
             Object *u = user(db, 500);
             u->qual[SAMP_USER_ATTR_LOGON_HOURS] = 84;
             u->val[SAMP_USER_ATTR_LOGON_HOURS].resize(10);
         },
         only({{kMiscellaneous, 1}}),
         [user](Db &db) {
             Object *u = user(db, 500);
             // The bad value is replaced and the user stays. The restored 168 units are one bit
             // for each hour of a week, which takes 168 / 8 = 21 bytes.
             EXPECT_EQ(u->qual[SAMP_USER_ATTR_LOGON_HOURS], 168u);
             EXPECT_EQ(u->val[SAMP_USER_ATTR_LOGON_HOURS], Bytes(21, 0));
         }},
        {"user RID not below NextRid",
         [user](Db &db) { user(db, 501)->set32(SAMP_USER_RID, 1000); },
         only({{kBadRid, 1}, {kBadEntry, 2}}), nullptr},
        {"invalid descriptor",
         [](Db &db) { find_by_rid(db.account(), 2, 514)->val[0].assign(8, 0xEE); },
         only({{kBadSd, 1}, {kBadEntry, 2}}), nullptr},
        {"three users with one RID",
         [](Db &db) {
             auto &l = db.account().lists[4];
             // The reference stays valid while the list grows: push_back may move the unique_ptrs,
             // but the Object they point to does not move.
             const Object &admin = *l.back(); // 500 sorts last
             // Two copies and the original make three users with RID 500. One is kept and still
             // claims the table entries, so the result is two duplicates and no unclaimed entry.
             for (int i = 0; i < 2; i++)
                 l.push_back(std::make_unique<Object>(admin));
         },
         only({{kDuplicate, 2}}), nullptr},
        {"unknown LUID",
         [](Db &db) {
             // The account as a whole is expected to go, not just the unknown privilege, which is
             // why two unclaimed entries come with the one bad LUID.
             db.account().lists[SampAccountObjectType].front()->privileges.front().low = 999;
         },
         only({{kBadLuid, 1}, {kBadEntry, 2}}), nullptr},
        {"Builtin domain SID of an account domain",
         [](Db &db) {
             db.builtin().lists[1].front()->val[SAMP_DOMAIN_ATTR_SID] =
                 db.account().lists[1].front()->val[SAMP_DOMAIN_ATTR_SID];
         },
         only({{kBadSid, 1}}), [](Db &db) { EXPECT_TRUE(db.builtin().lists[1].empty()); }},
        {"MaximumLogSize 4096",
         [](Db &db) {
             db.account().lists[SampPolicyObjectType].front()->set32(SAMP_POLICY_MAXIMUM_LOG_SIZE,
                                                                     4096);
         },
         only({{kMiscellaneous, 1}}),
         [](Db &db) {
             // A log size that is too small is corrected in place: 4096 becomes 20480, one problem
             // is counted and the policy object survives.
             EXPECT_EQ(db.account().lists[SampPolicyObjectType].front()->u32(
                           SAMP_POLICY_MAXIMUM_LOG_SIZE),
                       20480u);
         }},
        {"invalid SID in an alias member list",
         [](Db &db) {
             Object *a = find_by_rid(db.builtin(), 3, 544);
             ASSERT_EQ(a->sids.size(), 2u);
             Bytes bad = a->sids[0];
             bad[0] = 7; // revision
             // The list becomes good, bad, good. The check is expected to leave one member, so the
             // list is cut at the bad SID and the valid member behind it goes too, while just one
             // problem is counted.
             a->sids.insert(a->sids.begin() + 1, bad);
         },
         only({{kBadSid, 1}}),
         [](Db &db) { EXPECT_EQ(find_by_rid(db.builtin(), 3, 544)->sids.size(), 1u); }},
        // The name is found through the other-to-ID table: the older user keeps it.
        {"two users with one name",
         [](Db &db) {
             auto &l = db.account().lists[4];
             auto copy = std::make_unique<Object>(*l.back());
             // RID 900 has no entry in the hash tables, so dropping this copy leaves nothing
             // unclaimed and kDuplicate is the only row to rise.
             copy->set32(SAMP_USER_RID, 900);
             // Upper case makes the two names differ byte by byte, so they count as duplicates
             // only if names are compared without regard to case.
             for (uint8_t &c : copy->val[SAMP_USER_ATTR_ACCOUNT_NAME])
                 c = (uint8_t)toupper(c);
             // The copy goes in front of the original, so a check that simply kept the first user
             // of a name would keep the wrong one.
             l.insert(l.begin(), std::move(copy));
         },
         only({{kDuplicate, 1}}),
         [user](Db &db) {
             EXPECT_EQ(db.account().lists[4].size(), 2u);
             EXPECT_NE(user(db, 500), nullptr);
         }},
        // The policy keeps IID 1; the account takes the next free IID and is looked for there.
        {"an account with the policy's IID",
         [](Db &db) {
             db.account().lists[SampAccountObjectType].front()->set32(SAMP_ACCOUNT_IID, 1);
         },
         only({{kBadIid, 1}, {kBadEntry, 2}, {kNotInTable, 1}, {kWrongId, 1}}),
         [](Db &db) {
             FileContext &a = db.account();
             // The domain's NEXT_IID still reads as the value just handed out: giving the account
             // a new IID does not advance the stored counter at this point.
             EXPECT_EQ(a.lists[SampAccountObjectType].front()->id(),
                       a.lists[1].front()->u32(SAMP_DOMAIN_NEXT_IID));
             EXPECT_EQ(a.lists[SampPolicyObjectType].size(), 1u);
         }},
    };
    // Each case loads the provisioned files again. That is enough to undo the case before it,
    // because damage and corrections are made to the loaded copy and not written back.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Db db(true);
        ASSERT_TRUE(db.load());
        // Drops the counts of the previous case and any made while reading, so the table holds
        // what the phases find after the damage.
        reset_problems();
        c.damage(db);
        db.phases();
        EXPECT_EQ(rows(), c.expect);
        if (c.after)
            c.after(db);
    }
}

TEST_P(FsckDamage, SecretsDifferingInCaseAreDuplicates) {
    Db db(true);
    ASSERT_TRUE(db.load());
    FileContext &fc = db.account();
    // The secret is built by hand with four empty value slots. Everything but the name and the IID
    // is the same in both copies, and the IIDs 990 and 991 differ, so the name alone can make them
    // duplicates.
    Object s;
    s.type = SampSecretObjectType;
    s.fixed.assign(SAMP_SECRET_FIXED, 0);
    s.val.assign(4, Bytes());
    s.qual.assign(4, 0);
    s.val[0] = fc.lists[1].front()->val[0];
    s.val[1] = Bytes{'k', 'e', 'y'};
    s.set32(SAMP_SECRET_IID, 990);
    fc.lists[SampSecretObjectType].push_back(std::make_unique<Object>(s));
    s.val[1] = Bytes{'K', 'E', 'Y'};
    s.set32(SAMP_SECRET_IID, 991);
    fc.lists[SampSecretObjectType].push_back(std::make_unique<Object>(s));
    reset_problems();
    // Runs the two steps directly instead of phases(), because the new secrets have no hash table
    // entries and the table checks would have more to report than the duplicate.
    validate(fc, false);
    remove_duplicates(fc, false);
    EXPECT_EQ(rows(), only({{kDuplicate, 1}}));
    EXPECT_EQ(fc.lists[SampSecretObjectType].size(), 1u);
}

// A RID-to-key entry's field changed: one row each.
TEST_P(FsckDamage, HashEntryFields) {
    struct Case {
        const char *what;
        uint32_t off;
        uint32_t value;
        int row;
        uint32_t by_name; // the library's name lookup reads the name from this entry too
    } cases[] = {
        {"key", SAMP_RID_ENTRY_KEY, 4000, kWrongKey, 0},
        {"type", SAMP_RID_ENTRY_TYPE, SampGroupObjectType, kWrongType, 0},
        {"control", SAMP_RID_ENTRY_UAC, 0x80, kWrongControl, 0},
        {"display size", SAMP_RID_ENTRY_DISPLAY_SIZE, 3, kWrongDisplaySize, 0},
        {"name length", SAMP_RID_ENTRY_NAME_LENGTH, 2, kWrongNameLength, 1},
        {"prefix", SAMP_RID_ENTRY_PREFIX, 0x41414141, kWrongPrefix, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Db db(true);
        ASSERT_TRUE(db.load());
        reset_problems();
        // area[0] of a domain file is the RID-to-key table, an array of fixed-size entries: entry
        // i starts at SAMP_RID_ENTRY_SIZE * i.
        HashArea &a = db.account().area[0];
        bool done = false;
        for (uint32_t i = 0; i < a.entries && !done; i++) {
            uint8_t *e = a.data.data() + SAMP_RID_ENTRY_SIZE * i;
            // The type is compared as well as the RID, so that a slot of another type holding the
            // same number is not changed by mistake.
            if (SampGet32(e, SAMP_RID_ENTRY_TYPE) == SampUserObjectType &&
                SampGet32(e, SAMP_RID_ENTRY_RID) == 501) {
                SampPut32(e, c.off, c.value);
                done = true;
            }
        }
        // Without an entry for user 501 the damage would not have been made, and the counts below
        // would mean nothing.
        ASSERT_TRUE(done);
        db.phases();
        EXPECT_EQ(Problems[c.row].count, 1u);
        // A wrong type moves the entry out of its rank class as well; a name that the entry no
        // longer matches is not found by name, and the name entry stays unclaimed.
        EXPECT_EQ(Problems[kNotInTable].count, c.by_name);
        EXPECT_EQ(Problems[kBadEntry].count, c.by_name);
        // Takes the expected rows off the total; by_name stands for one count in kNotInTable and
        // one in kBadEntry, hence the factor 2. For the name length case, without rank problems,
        // that is 3 - 1 - 0 - 2 * 1 = 0. The rank row is left out of the comparison for each case,
        // whatever its count.
        uint32_t others =
            problems_found() - Problems[c.row].count - Problems[kWrongRank].count - 2 * c.by_name;
        EXPECT_EQ(others, 0u);
    }
    // A user entry whose prefix differs only in case passes.
    Db db(true);
    ASSERT_TRUE(db.load());
    reset_problems();
    HashArea &a = db.account().area[0];
    // Changes the prefix of every user entry in the table, not just one, and expects no problem in
    // any row.
    for (uint32_t i = 0; i < a.entries; i++) {
        uint8_t *e = a.data.data() + SAMP_RID_ENTRY_SIZE * i;
        if (SampGet32(e, SAMP_RID_ENTRY_TYPE) == SampUserObjectType)
            for (int k = 0; k < SAMP_NAME_PREFIX; k++)
                e[SAMP_RID_ENTRY_PREFIX + k] = (uint8_t)toupper(e[SAMP_RID_ENTRY_PREFIX + k]);
    }
    db.phases();
    EXPECT_EQ(rows(), only({}));
}

// Copies the live RID-to-key entry of a RID into a never-used slot, changed by fn.
void copy_entry(HashArea &a, uint32_t rid, const std::function<void(uint8_t *)> &fn) {
    const uint8_t *from = nullptr;
    // Slot types below HASH_ENTRY_FREED are live objects, so freed and never-used slots are passed
    // over even if an old RID is still in them. The loop does not stop at a match; the last one is
    // used.
    for (uint32_t i = 0; i < a.entries; i++) {
        const uint8_t *e = a.data.data() + SAMP_RID_ENTRY_SIZE * i;
        if (SampGet32(e, SAMP_RID_ENTRY_RID) == rid &&
            SampGet32(e, SAMP_RID_ENTRY_TYPE) < HASH_ENTRY_FREED)
            from = e;
    }
    ASSERT_TRUE(from);
    // Searches from the end of the table. The decrement inside the condition makes the unsigned
    // index run from entries - 1 down to 0 without wrapping below zero in the body.
    for (uint32_t i = a.entries; i-- > 0;) {
        uint8_t *e = a.data.data() + SAMP_RID_ENTRY_SIZE * i;
        if (SampGet32(e, SAMP_RID_ENTRY_TYPE) == HASH_ENTRY_NEVER_USED) {
            memcpy(e, from, SAMP_RID_ENTRY_SIZE);
            // fn runs after the copy, so it changes fields of a complete, valid entry and the rest
            // stays as in the source.
            fn(e);
            return;
        }
    }
    FAIL() << "no free slot";
}

// Overwrites the rank in a user's entry and leaves entries of other types alone. In the undamaged
// table user 500 has rank 0 and user 501 has rank 1, following name order.
void set_rank(HashArea &a, uint32_t rid, int32_t rank) {
    for (uint32_t i = 0; i < a.entries; i++) {
        uint8_t *e = a.data.data() + SAMP_RID_ENTRY_SIZE * i;
        if (SampGet32(e, SAMP_RID_ENTRY_RID) == rid &&
            SampGet32(e, SAMP_RID_ENTRY_TYPE) == SampUserObjectType)
            SampPut32(e, SAMP_RID_ENTRY_RANK, (uint32_t)rank);
    }
}

TEST_P(FsckDamage, UnclaimedDuplicateAndRankedEntries) {
    struct Case {
        const char *what;
        std::function<void(Db &)> damage;
        std::vector<uint32_t> expect;
    } cases[] = {
        {"an entry no object claims",
         [](Db &db) {
             copy_entry(db.account().area[0], 512, [](uint8_t *e) {
                 // No object has RID 4242, so the entry cannot be claimed. Its domain type keeps
                 // it out of the users' rank class, which leaves kBadEntry as the only row to
                 // rise.
                 SampPut32(e, SAMP_RID_ENTRY_RID, 4242);
                 SampPut32(e, SAMP_RID_ENTRY_TYPE, SampDomainObjectType);
                 SampPut32(e, SAMP_RID_ENTRY_RANK, (uint32_t)-1);
             });
         },
         only({{kBadEntry, 1}})},
        {"a second entry for one RID",
         [](Db &db) { copy_entry(db.account().area[0], 0, [](uint8_t *) {}); },
         only({{kDupEntry, 1}})},
        {"ranks 0, 0 in a class of two", [](Db &db) { set_rank(db.account().area[0], 501, 0); },
         only({{kWrongRank, 1}})},
        {"ranks out of name order",
         [](Db &db) {
             // Both entries are wrong after the swap, yet one problem is expected: a class whose
             // ranks are not right counts once, not once for each entry.
             set_rank(db.account().area[0], 500, 1);
             set_rank(db.account().area[0], 501, 0);
         },
         only({{kWrongRank, 1}})},
        {"a rank outside its class", [](Db &db) { set_rank(db.account().area[0], 501, 2); },
         only({{kWrongRank, 1}})},
        {"root table without its entry", [](Db &db) { db.lsa().area[0] = HashArea(); },
         only({{kWrongKey, 1}})},
        {"root table with another key",
         [](Db &db) { SampPut32(db.lsa().area[0].data.data(), 0, 77); }, only({{kWrongKey, 1}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Db db(true);
        ASSERT_TRUE(db.load());
        reset_problems();
        c.damage(db);
        db.phases();
        EXPECT_EQ(rows(), c.expect);
    }
}

TEST_P(FsckDamage, GroupUserCrossCheck) {
    Db db(true);
    ASSERT_TRUE(db.load());
    db.phases();
    FileContext &fc = db.account();
    // The counts start again after the per-file phases, and the new group is added after them too,
    // so its lack of hash table entries is not reported.
    reset_problems();
    // A group listing a user that does not exist, a user listing a group that does not list
    // him, and a primary group that was deleted while 513 stays in the user's groups.
    add_rid(find_by_rid(fc, 2, 512)->rids, 1005);
    auto g = std::make_unique<Object>(*find_by_rid(fc, 2, 514));
    g->set32(SAMP_GROUP_RID, 1010);
    // The copy brings the members of group 514 with it; clearing them makes 1010 a group that
    // exists but does not list the Administrator.
    g->rids.clear();
    insert_object(fc, std::move(g));
    Object *admin = find_by_rid(fc, 4, 500);
    add_group(*admin, 1010, 7);
    admin->set32(SAMP_USER_PRIMARY_GROUP, 1020);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cross_check_groups(fc, true), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    // The order of the lines shows that users are checked against groups before groups are checked
    // against users.
    EXPECT_EQ(out, "User 500 is not a member of Group 1010.\n"
                   "Group 512 has a nonexistent member, User 1005.\n");
    // Three things were damaged but two are counted. The deleted primary group 1020 is replaced by
    // 513, which the user still belongs to, without a count or a message.
    EXPECT_EQ(rows(), only({{kBadLink, 2}}));
    EXPECT_EQ(admin->u32(SAMP_USER_PRIMARY_GROUP), 513u);
    EXPECT_FALSE(has_group(*admin, 1010));
    EXPECT_FALSE(has_rid(find_by_rid(fc, 2, 512)->rids, 1005));
    EXPECT_TRUE(find_by_rid(fc, 2, 1010)->rids.empty());
}

TEST_P(FsckDamage, AliasMembershipCrossCheckAndMigration) {
    Db db(true);
    ASSERT_TRUE(db.load());
    db.phases();
    FileContext &fc = db.builtin();
    reset_problems();
    // The Domain Users membership loses alias 545: the alias drops the member, then the
    // membership is checked against the alias as changed.
    Object *users = find_by_rid(fc, 3, 545);
    ASSERT_EQ(users->sids.size(), 1u);
    Bytes d513 = users->sids[0];
    Object *m = find_membership(fc, d513);
    ASSERT_TRUE(m);
    m->rids.clear();
    m->rids.push_back(599); // no such alias
    cross_check_aliases(fc, false);
    // Alias 545 lists the SID but the membership does not list 545, which is one bad link; the
    // membership lists alias 599, which does not exist, which is the second. Both are dropped, so
    // both lists end up empty.
    EXPECT_EQ(rows(), only({{kBadLink, 2}}));
    EXPECT_TRUE(users->sids.empty());
    EXPECT_TRUE(m->rids.empty());
    // The pair check puts both links back.
    pair_alias_sid(fc, 545, d513, false);
    EXPECT_EQ(users->sids, std::vector<Bytes>{d513});
    EXPECT_EQ(m->rids, std::vector<uint32_t>{545});
    // The counts were not reset since the cross-check: its 2, plus 1 for each side of the link
    // that the pair check restored, make 4.
    EXPECT_EQ(Problems[kBadLink].count, 4u);
    // Migration moves the members of 548 into 551 and their memberships with them.
    Object *acct = find_by_rid(fc, 3, 548);
    // The link is made on both sides by hand, in the alias and in the membership, since migration
    // has to move both.
    add_sid(*acct, d513);
    add_rid(m->rids, 548);
    ASSERT_EQ(migrate_members(fc, *acct, 551, false), 0u);
    EXPECT_TRUE(acct->sids.empty());
    EXPECT_TRUE(has_sid(*find_by_rid(fc, 3, 551), d513));
    // 548 has been replaced by 551 in the membership, and the older link to 545 is untouched.
    EXPECT_EQ(m->rids, (std::vector<uint32_t>{545, 551}));
    // A target that does not exist leaves the members and fails.
    add_sid(*acct, d513);
    EXPECT_EQ(migrate_members(fc, *acct, 547, false), kFailure);
    EXPECT_EQ(acct->sids.size(), 1u);
}

} // namespace

namespace {

// The identity the run flow settles for the loaded database.
Identity identity(Db &db, bool dc, bool delete_operators = false) {
    Identity id;
    id.controller = dc;
    id.delete_operators = delete_operators;
    id.server = dc ? "TESTPDC" : "TESTSRV";
    id.primary_name = "TESTDOM";
    id.account_name = dc ? "TESTDOM" : "TESTSRV";
    // The account domain object must still be loaded, since front() of an empty list is undefined.
    // Tests that empty the lists therefore build the identity first.
    id.account_sid = db.account().lists[1].front()->val[SAMP_DOMAIN_ATTR_SID];
    // On a controller the account domain is the primary domain, so both SIDs are the same; on a
    // member server the primary SID stays empty.
    if (dc)
        id.primary_sid = id.account_sid;
    return id;
}

// Password callback handed to cross_file_phases, so that a run needs no input. The size is written
// out because an array parameter is really a pointer, and sizeof would give the pointer's size.
bool zero_password(uint8_t owf[16]) {
    memset(owf, 0, 16);
    return true;
}

class FsckDefaults : public FsckCheck {};
INSTANTIATE_TEST_SUITE_P(Roles, FsckDefaults, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Controller" : "Member"; });

TEST_P(FsckDefaults, CleanDatabaseNeedsNothing) {
    Db db(GetParam());
    ASSERT_TRUE(db.load());
    db.phases();
    Identity id = identity(db, GetParam());
    ASSERT_EQ(cross_file_phases(db.files, id, false, zero_password), 0u);
    EXPECT_EQ(rows(), only({}));
    // identity() does not set the role; cross_file_phases settles it from the database. The
    // provisioned value is 3, the primary role, on a member server as well.
    EXPECT_EQ(id.role, 3u);
}

TEST_P(FsckDefaults, EmptyFilesGetEveryDefaultObject) {
    bool dc = GetParam();
    Db db(dc);
    ASSERT_TRUE(db.load());
    db.phases();
    Identity id = identity(db, dc);
    // What a clean database holds, to compare with what is made from nothing.
    size_t want[3][11];
    // Takes the expected sizes from the database just checked instead of fixed numbers, so the
    // same test serves both roles.
    for (int f = 0; f < 3; f++)
        for (int t = 0; t < 11; t++)
            want[f][t] = db.files[f].lists[t].size();
    for (FileContext &fc : db.files)
        for (auto &l : fc.lists)
            l.clear();
    // Must come after the per-file phases and before the cross-file ones, so that kMissing counts
    // just the objects made from nothing.
    reset_problems();
    ASSERT_EQ(cross_file_phases(db.files, id, false, zero_password), 0u);
    size_t made = 0;
    for (int f = 0; f < 3; f++)
        for (int t = 0; t < 11; t++) {
            EXPECT_EQ(db.files[f].lists[t].size(), want[f][t]) << f << " " << t;
            made += want[f][t];
        }
    // Each object that had to be made counts once as missing, so the row equals the total number
    // of objects in a clean database.
    EXPECT_EQ(Problems[kMissing].count, made);
    EXPECT_EQ(Problems[kBadLink].count, 0u); // the made objects link each other already
}

TEST_P(FsckDamage, DomainUsersMembershipIsRemade) {
    Db db(true);
    ASSERT_TRUE(db.load());
    db.phases();
    Identity id = identity(db, true);
    // Fills in the well-known SIDs of the identity; id.d513 must not be used before this call.
    build_domain_sids(id);
    remove_object(db.builtin(), find_membership(db.builtin(), id.d513));
    // Both sides of the link are taken away. The membership then counts as a missing object and
    // the member that alias 545 lacks as a bad link, one each.
    drop_sid(*find_by_rid(db.builtin(), 3, 545), id.d513);
    reset_problems();
    ASSERT_EQ(cross_file_phases(db.files, id, false, zero_password), 0u);
    EXPECT_EQ(rows(), only({{kMissing, 1}, {kBadLink, 1}}));
    Object *m = find_membership(db.builtin(), id.d513);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id(), 2u);
    EXPECT_EQ(m->rids, std::vector<uint32_t>{545});
    EXPECT_TRUE(has_sid(*find_by_rid(db.builtin(), 3, 545), id.d513));
}

TEST_P(FsckDamage, RoleAndCreationTime) {
    struct Case {
        const char *what;
        std::function<void(Db &)> damage;
        std::vector<uint32_t> expect;
        // The role that must come out. Where policy and domain disagree the policy wins, so the
        // first case ends with 2; the other cases do not touch the role and stay at 3.
        uint32_t role;
    };
    time_t now = time(nullptr);
    Case cases[] = {
        {"policy says backup, domain says primary",
         [](Db &db) { db.account().lists[5].front()->set32(SAMP_POLICY_SERVER_ROLE, 2); },
         only({{kBadRole, 2}}), 2},
        {"policy creation time 0 on a primary",
         [](Db &db) { db.account().lists[5].front()->set32(SAMP_POLICY_CREATION_TIME, 0); },
         only({{kMiscellaneous, 1}}), 3},
        {"Builtin creation time a day ahead",
         [now](Db &db) {
             // 86400 seconds is beyond the hour of clock difference that is tolerated, so this
             // time counts as a problem.
             db.builtin().lists[1].front()->set32(SAMP_DOMAIN_CREATION_TIME,
                                                  (uint32_t)(now + 86400));
         },
         only({{kMiscellaneous, 1}}), 3},
        {"Builtin creation time half an hour ahead",
         [now](Db &db) {
             // 1800 seconds is within the tolerated hour of 3600, so a time slightly in the future
             // is accepted without a count.
             db.builtin().lists[1].front()->set32(SAMP_DOMAIN_CREATION_TIME,
                                                  (uint32_t)(now + 1800));
         },
         only({}), 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Db db(true);
        ASSERT_TRUE(db.load());
        db.phases();
        Identity id = identity(db, true);
        // The damage is made after the per-file phases, so the cross-file phases are the first to
        // see it and the counts are theirs alone.
        c.damage(db);
        reset_problems();
        ASSERT_EQ(cross_file_phases(db.files, id, false, zero_password), 0u);
        EXPECT_EQ(rows(), c.expect);
        EXPECT_EQ(id.role, c.role);
        // Whichever object was damaged, the policy and both domain objects must end with one
        // creation time. That holds for the half-hour case too, where the times are brought
        // together without counting a problem.
        int32_t t = db.account().lists[5].front()->s32(SAMP_POLICY_CREATION_TIME);
        EXPECT_EQ(db.account().lists[1].front()->s32(SAMP_DOMAIN_CREATION_TIME), t);
        EXPECT_EQ(db.builtin().lists[1].front()->s32(SAMP_DOMAIN_CREATION_TIME), t);
        EXPECT_LE(t, (int32_t)now + 3600);
    }
}

class FsckMember : public FsckCheck {};
INSTANTIATE_TEST_SUITE_P(Member, FsckMember, ::testing::Values(false));

TEST_P(FsckMember, ControllerOnlyMembershipsAreRemovedUncounted) {
    Db db(false);
    ASSERT_TRUE(db.load());
    db.phases();
    Identity id = identity(db, false);
    build_domain_sids(id);
    // A Domain Admins membership (and its link in alias 544) on a member server.
    auto m = std::make_unique<Object>(*find_membership(db.builtin(), id.d500));
    m->val[SAMP_MEMBERSHIP_ATTR_SID] = id.d512;
    // The copied object still has the IID of the membership it came from, so it gets one of its
    // own before it is inserted.
    m->set32(SAMP_MEMBERSHIP_IID, 7);
    insert_object(db.builtin(), std::move(m));
    // With this the link is complete on both sides, so the database is consistent and the server's
    // role is the only ground for the removal.
    add_sid(*find_by_rid(db.builtin(), 3, 544), id.d512);
    reset_problems();
    ASSERT_EQ(cross_file_phases(db.files, id, false, zero_password), 0u);
    EXPECT_EQ(rows(), only({}));
    EXPECT_FALSE(find_membership(db.builtin(), id.d512));
    EXPECT_FALSE(has_sid(*find_by_rid(db.builtin(), 3, 544), id.d512));
}

TEST_P(FsckMember, DeleteOperatorsMovesTheirMembersIntoPowerUsers) {
    Db db(false);
    ASSERT_TRUE(db.load());
    db.phases();
    Identity id = identity(db, false, true);
    build_domain_sids(id);
    // An Account Operators alias with the Guest as member, its LSA account and UNIX name.
    auto a = std::make_unique<Object>(*find_by_rid(db.builtin(), 3, 551));
    a->set32(SAMP_ALIAS_RID, 548);
    // Replaces the members copied from alias 551, so the Guest is the only one to be migrated.
    a->sids = {id.d501};
    insert_object(db.builtin(), std::move(a));
    // The other half of the link: the Guest's membership has to list 548, as the alias lists the
    // Guest.
    add_rid(find_membership(db.builtin(), id.d501)->rids, 548);
    auto acct = std::make_unique<Object>(*find_account(db.account(), builtin_alias_sid(551)));
    acct->val[SAMP_ACCOUNT_ATTR_SID] = builtin_alias_sid(548);
    db.account().lists[SampAccountObjectType].push_back(std::move(acct));
    auto un = std::make_unique<Object>(*find_siduname(db.lsa(), builtin_alias_sid(551)));
    un->sid = builtin_alias_sid(548);
    db.lsa().lists[SampSidUNameObjectType].push_back(std::move(un));
    reset_problems();
    ASSERT_EQ(cross_file_phases(db.files, id, false, zero_password), 0u);
    EXPECT_EQ(rows(), only({}));
    EXPECT_FALSE(find_by_rid(db.builtin(), 3, 548));
    EXPECT_FALSE(find_account(db.account(), builtin_alias_sid(548)));
    EXPECT_FALSE(find_siduname(db.lsa(), builtin_alias_sid(548)));
    EXPECT_TRUE(has_sid(*find_by_rid(db.builtin(), 3, 547), id.d501));
    // 548 has become 547 in the Guest's membership, and the 546 that was there before remains. The
    // alias, its account and its UNIX name are gone, and none of it counts as a problem.
    EXPECT_EQ(find_membership(db.builtin(), id.d501)->rids, (std::vector<uint32_t>{546, 547}));
}

} // namespace

namespace {

// Writes a domain context into a new blob file as domain 1 and reads it back.
void write_and_read(FileContext &fc, FileContext &back, const char *name) {
    std::string path = ozktest::root_path(name);
    BLOB_HANDLE h = nullptr;
    ASSERT_EQ(BlobFileCreate(path.c_str(), 1, &h), 0u);
    // write_domain is given a domain index, not a handle, and finds its output through this global
    // table. The slot must be set before the call and is cleared once the data is written.
    SampDefinedDomains[1].BlobHandle = h;
    ASSERT_EQ(write_domain(fc, 1, nullptr), 0u);
    SampDefinedDomains[1].BlobHandle = nullptr;
    // The reader takes over the handle that was written to, so the blob is read back without being
    // closed and opened again.
    back.handle = h;
    read_file(back, false, nullptr);
}

TEST_P(FsckDamage, WriterRaisesNextIdsAndRebuildsLists) {
    Db db(true);
    ASSERT_TRUE(db.load());
    db.phases();
    FileContext &fc = db.account();
    Object &dom = *fc.lists[1].front();
    dom.set32(SAMP_DOMAIN_NEXT_RID, 900); // below the floor of 1000
    // Already above every IID in use, so the writer must keep it, whereas the 900 set above has to
    // be raised to 1000.
    dom.set32(SAMP_DOMAIN_NEXT_IID, 5000);
    Object *admin = find_by_rid(fc, 4, 500);
    // Set after the phases have run, so the writer is the one that has to put this right; the
    // value read back is 168 units and 21 bytes.
    admin->qual[SAMP_USER_ATTR_LOGON_HOURS] = 84;
    // A trust whose servers are listed out of order.
    Object t;
    t.type = SampTrustObjectType;
    t.fixed.assign(SAMP_TRUST_FIXED, 0);
    t.set32(SAMP_TRUST_IID, 20);
    t.val.assign(4, Bytes());
    t.qual.assign(4, 0);
    t.val[0] = dom.val[0];
    t.val[1] = Bytes{'T', 'R'};
    t.val[2] = sid_with_rid(dom.val[SAMP_DOMAIN_ATTR_SID], 7);
    t.servers = {{3, 3, Bytes{'d', 'c', '2'}}, {3, 3, Bytes{'D', 'C', '1'}}};
    // Puts the servers in name order before writing, DC1 before dc2; the order read back is
    // checked below.
    sort_inner(t);
    fc.lists[SampTrustObjectType].push_back(std::make_unique<Object>(t));
    FileContext back;
    write_and_read(fc, back, "written");
    reset_problems();
    // The trust was added to the object list alone, without a hash table entry. A clean result on
    // the data read back shows that the writer builds the tables from the objects.
    ASSERT_EQ(file_phases(back, 1, false), 0u);
    EXPECT_EQ(rows(), only({}));
    Object &d = *back.lists[1].front();
    EXPECT_EQ(d.u32(SAMP_DOMAIN_NEXT_RID), 1000u);
    EXPECT_EQ(d.u32(SAMP_DOMAIN_NEXT_IID), 5000u);
    // The test never sets this field: the writer derives it from the one trust in the list.
    EXPECT_EQ(d.u32(SAMP_DOMAIN_TRUST_COUNT), 1u);
    Object *u = find_by_rid(back, 4, 500);
    EXPECT_EQ(u->qual[SAMP_USER_ATTR_LOGON_HOURS], 168u);
    EXPECT_EQ(u->val[SAMP_USER_ATTR_LOGON_HOURS], Bytes(21, 0));
    ASSERT_EQ(back.lists[SampTrustObjectType].size(), 1u);
    const Object &tr = *back.lists[SampTrustObjectType].front();
    ASSERT_EQ(tr.servers.size(), 2u);
    EXPECT_EQ(tr.servers[0].name, (Bytes{'D', 'C', '1'}));
    EXPECT_EQ(tr.servers[1].name, (Bytes{'d', 'c', '2'}));
    EXPECT_EQ(back.lists[SampUserObjectType].size(), 2u);
}

TEST_P(FsckDamage, WriterRefusesALongUnixName) {
    Db db(true);
    ASSERT_TRUE(db.load());
    db.phases();
    // 21 characters is too long for the record. The write must fail as a whole instead of storing
    // a shortened name.
    db.lsa().lists[SampSidUNameObjectType].front()->unix_name = std::string(21, 'x');
    std::string path = ozktest::root_path("lsa.new");
    BLOB_HANDLE h = nullptr;
    ASSERT_EQ(BlobFileCreate(path.c_str(), 2, &h), 0u);
    // write_lsa writes to this global handle. The test created the blob itself, outside Db, so it
    // also clears the global and closes the handle.
    SampRootBlobHandle = h;
    EXPECT_EQ(write_lsa(db.lsa(), nullptr), kFailure);
    SampRootBlobHandle = nullptr;
    BlobFileClose(h);
}

TEST_P(FsckDamage, PreviousReleaseCountsComeFromMemberships) {
    Db db(true);
    ASSERT_TRUE(db.load());
    db.phases();
    Identity id = identity(db, true);
    build_domain_sids(id);
    FileContext &a = db.account(), &b = db.builtin();
    // Marking the contexts as previous-release makes upgrade() compute the admin counts; with the
    // current version it keeps the stored ones.
    a.version = b.version = db.lsa().version = SAMP_REVISION_PREVIOUS;
    // The Administrator is directly in 544 and in Domain Admins (512 in 544) and Domain Users;
    // a membership of another domain's SID changes nothing.
    auto foreign = std::make_unique<Object>(*find_membership(b, id.d500));
    Bytes other = id.d500;
    // A SID has 8 bytes of header and then 4 bytes for each subauthority, so byte 12 begins the
    // second one, the first part that tells domains apart. The RID remains 500, so code that
    // compared just the RID would wrongly count this membership for the Administrator.
    other[12] ^= 1;
    foreign->val[SAMP_MEMBERSHIP_ATTR_SID] = other;
    foreign->set32(SAMP_MEMBERSHIP_IID, 9);
    insert_object(b, std::move(foreign));
    find_by_rid(a, 2, 513)->fixed[SAMP_GROUP_ADMIN_COUNT] = 5; // recomputed, not kept
    upgrade(a, b, db.lsa());
    EXPECT_EQ(a.version, SAMP_REVISION_CURRENT);
    EXPECT_EQ(find_by_rid(a, 2, 512)->fixed[SAMP_GROUP_ADMIN_COUNT], 1);
    EXPECT_EQ(find_by_rid(a, 2, 513)->fixed[SAMP_GROUP_ADMIN_COUNT], 0);
    // One for the direct membership in 544 and one through group 512, which is itself in 544;
    // group 513 is not in 544 and adds nothing, so 1 + 1 + 0 = 2.
    EXPECT_EQ(find_by_rid(a, 4, 500)->u16(SAMP_USER_ADMIN_COUNT), 2u);
    EXPECT_EQ(find_by_rid(a, 4, 501)->u16(SAMP_USER_ADMIN_COUNT), 0u);
    Object &policy = *a.lists[SampPolicyObjectType].front();
    // The upgrade fills the policy's primary domain fields from the other objects: the SID from
    // the account domain, the name from the server object in the LSA file.
    EXPECT_EQ(policy.val[SAMP_POLICY_ATTR_PRIMARY_SID], id.account_sid);
    EXPECT_EQ(policy.val[SAMP_POLICY_ATTR_PRIMARY_NAME],
              db.lsa().lists[0].front()->val[SAMP_SERVER_ATTR_DOMAIN_NAME]);
}

TEST_P(FsckDamage, CurrentFormatUpgradeKeepsCounts) {
    Db db(true);
    ASSERT_TRUE(db.load());
    db.phases();
    FileContext &a = db.account();
    // No membership leads to a count of 7, so finding it unchanged afterwards proves that nothing
    // was recomputed.
    find_by_rid(a, 4, 500)->set16(SAMP_USER_ADMIN_COUNT, 7);
    upgrade(a, db.builtin(), db.lsa());
    EXPECT_EQ(find_by_rid(a, 4, 500)->u16(SAMP_USER_ADMIN_COUNT), 7u);
    EXPECT_TRUE(find_by_rid(a, 2, 512)->admin_group);
    EXPECT_EQ(db.lsa().lists[0].front()->u32(SAMP_SERVER_REVISION_LEVEL), SAMP_SERVER_REVISION);
}

} // namespace

namespace {

TEST_P(FsckDamage, RemovedBuiltinDomainObjectIsCountedTwice) {
    Db db(true);
    ASSERT_TRUE(db.load());
    db.builtin().lists[1].front()->val[SAMP_DOMAIN_ATTR_SID] =
        db.account().lists[1].front()->val[SAMP_DOMAIN_ATTR_SID];
    // Stands before the per-file phases and is not repeated after them, so both counts are kept:
    // the object removed for its bad SID, then the same object found missing and made again.
    reset_problems();
    db.phases();
    Identity id = identity(db, true);
    ASSERT_EQ(cross_file_phases(db.files, id, false, zero_password), 0u);
    EXPECT_EQ(rows(), only({{kBadSid, 1}, {kMissing, 1}}));
    ASSERT_EQ(db.builtin().lists[1].size(), 1u);
    // identity() leaves builtin_sid unset; it is filled in during the cross-file phases, so it can
    // be compared only after them.
    EXPECT_EQ(db.builtin().lists[1].front()->val[SAMP_DOMAIN_ATTR_SID], id.builtin_sid);
}

} // namespace

namespace {

TEST_P(FsckDamage, PreviousReleaseDatabaseIsUpgradedByRepair) {
    // A previous-release database made from a provisioned one, without hash tables.
    ASSERT_NO_FATAL_FAILURE(write_previous_release(true));
    // It reads as previous-release, every object decodes, and the counts come back.
    Db old(true);
    ASSERT_TRUE(old.load());
    EXPECT_EQ(old.account().version, SAMP_REVISION_PREVIOUS);
    EXPECT_EQ(old.lsa().version, SAMP_REVISION_PREVIOUS);
    EXPECT_EQ(old.account().lists[SampUserObjectType].size(), 2u);
    EXPECT_EQ(old.lsa().lists[SampSidUNameObjectType].size(), 11u);
    EXPECT_TRUE(find_by_rid(old.account(), 2, 512)->admin_group);
    // The previous format has no primary domain SID in the policy, so it reads as empty until
    // upgrade() fills it in.
    EXPECT_TRUE(old.account().lists[5].front()->val[SAMP_POLICY_ATTR_PRIMARY_SID].empty());
    // The checks find only the missing tables; the upgrade and the writer make a current
    // database that checks clean.
    reset_problems();
    old.phases();
    // The missing tables raise other rows, so the whole table is not compared here; what matters
    // is that every record had a valid size and packing.
    EXPECT_EQ(Problems[kBadSize].count + Problems[kBadPacking].count, 0u);
    Identity id = identity(old, true);
    ASSERT_EQ(cross_file_phases(old.files, id, false, zero_password), 0u);
    upgrade(old.account(), old.builtin(), old.lsa());
    EXPECT_EQ(find_by_rid(old.account(), 4, 500)->u16(SAMP_USER_ADMIN_COUNT), 2u);
    BLOB_HANDLE h[3];
    // The objects are already in memory, so the old files can be replaced. The LSA file is created
    // with type 2 and the two domain files with type 1.
    for (int f = 0; f < 3; f++) {
        std::string path = live_path((FileId)f, true);
        BlobFileDelete(path.c_str());
        ASSERT_EQ(BlobFileCreate(path.c_str(), f == kLsaFile ? 2 : 1, &h[f]), 0u);
    }
    // The new handles must be in place before the writers run, in the same slots that load()
    // names: 1 for the account domain and 0 for Builtin.
    SampDefinedDomains[1].BlobHandle = h[kAccountFile];
    SampDefinedDomains[0].BlobHandle = h[kBuiltinFile];
    SampRootBlobHandle = h[kLsaFile];
    EXPECT_EQ(write_domain(old.account(), 1, nullptr), 0u);
    EXPECT_EQ(write_domain(old.builtin(), 0, nullptr), 0u);
    EXPECT_EQ(write_lsa(old.lsa(), nullptr), 0u);
    SampRootBlobHandle = nullptr;
    for (BLOB_HANDLE x : h)
        BlobFileClose(x);
    // Reading the files again into a second Db tests what really reached the disk and not the
    // corrected objects in memory.
    Db fresh(true);
    ASSERT_TRUE(fresh.load());
    EXPECT_EQ(fresh.account().version, SAMP_REVISION_CURRENT);
    reset_problems();
    fresh.phases();
    Identity id2 = identity(fresh, true);
    ASSERT_EQ(cross_file_phases(fresh.files, id2, false, zero_password), 0u);
    EXPECT_EQ(rows(), only({}));
    Object &policy = *fresh.account().lists[SampPolicyObjectType].front();
    EXPECT_EQ(policy.val[SAMP_POLICY_ATTR_PRIMARY_SID], id2.account_sid);
    EXPECT_EQ(policy.val[SAMP_POLICY_ATTR_PRIMARY_NAME],
              (Bytes{'T', 'E', 'S', 'T', 'D', 'O', 'M'}));
}

} // namespace

namespace {

// The same database through the program: -s counts what the old files lack (their hash tables)
// and fails; -r upgrades it and writes the current format, after which -s finds nothing, the
// dump shows the current revision and the Administrator's AdminCount of 2, and the layer opens
// the result and adds a user.
TEST_P(FsckDamage, PreviousReleaseDatabaseRepairedByTheProgram) {
    auto prog = [](const std::string &args) {
        return tooltest::run(std::string(LEDGERFSCK) + " " + args);
    };
    // The file-system interface of the program looks for its add-ons here.
    ASSERT_EQ(system(("mkdir -p " + tooltest::quote(ozktest::root_path("addon/fsaddon"))).c_str()),
              0);
    ASSERT_NO_FATAL_FAILURE(write_previous_release(true));
    tooltest::Result s = prog("-s");
    EXPECT_EQ(s.status, 255) << s.err;
    EXPECT_NE(s.out.find("objects were not found in the hash table.\n"), std::string::npos)
        << s.out;
    // Makes sure the current revision is not shown before the repair, so that finding it
    // afterwards proves that the repair changed it.
    EXPECT_EQ(prog("-a").out.find("\t\tRevision:  65538\n"), std::string::npos);
    tooltest::Result r = prog("-r");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nA clean copy of the SAM database has been written.\n"),
              std::string::npos)
        << r.out;
    // The whole output is compared, so any extra message from the verbose run fails the test.
    EXPECT_EQ(prog("-s -v").out, "\nNo corruption was detected in the SAM database.\n");
    std::string a = prog("-a").out;
    // rfind with position 0 can match at the start of the text only, so this demands that the dump
    // begins with these lines.
    EXPECT_EQ(a.rfind("PRINTING DOMAIN RECORDS:\n\n\t\tRevision:  65538\n", 0), 0u)
        << a.substr(0, 80);
    EXPECT_NE(a.find("\t\tAdminCount:  2\n"), std::string::npos);
    // Runs in a child so that the library's state and open files are gone before the program
    // checks the database again. That last check covers the library's own changes to the rebuilt
    // tables.
    EXPECT_EQ(ozktest::run_in_child([] { return LedgerAddUser("bob", "daemon", nullptr); }), 0);
    EXPECT_EQ(prog("-s").status, 0);
}

} // namespace
